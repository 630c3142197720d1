/*
 * format/run_list.h: the lines of the run list, a file the launcher brax
 * makes in the result folder before the run and names to the tool
 * (--run-list). Every process of the run appends its lines when it ends (the
 * tool's zm_report_run), and brax reads them after the run (parse_run_list):
 *
 *   result <pid> ok <path>
 *   result <pid> failed <error number> <path>    (the partial file was removed)
 *   loaded <pid> <ranges>      the loop file's modules it loaded
 *   ran <pid> <ranges>         the loop file's loops that ran in it
 *   mapped <pid> <path>        an object it loaded, when it did not load
 *                              every module of the loop file
 *
 * <ranges> is "none" or indexes and ranges "0-4,7"; "%" and line breaks in
 * <path> are written as "%25", "%0a", "%0d".
 *
 * Plain C with no library calls, so that the tool can include it inside
 * Valgrind's core, which has no C library.
 */
#ifndef ZEMLO_RUN_LIST_H
#define ZEMLO_RUN_LIST_H

#define ZRUN_WORD_RESULT "result"
#define ZRUN_WORD_LOADED "loaded"
#define ZRUN_WORD_RAN "ran"
#define ZRUN_WORD_MAPPED "mapped"
#define ZRUN_STATE_OK "ok"
#define ZRUN_STATE_FAILED "failed"
#define ZRUN_NO_RANGES "none"
#define ZRUN_RANGE_SEPARATOR ','
#define ZRUN_RANGE_DASH '-'

/* The escape character of a path; it is followed by two hexadecimal digits. */
#define ZRUN_ESCAPE '%'

/* Whether a path's character is written escaped. */
static inline int zrun_escaped(char c) { return c == ZRUN_ESCAPE || c == '\n' || c == '\r'; }

#endif /* ZEMLO_RUN_LIST_H */
