/* Writing the result file, and telling the launcher what was written. */
#ifndef ZM_RESULT_H
#define ZM_RESULT_H

#include "pub_tool_basics.h"
#include "zm_blocks.h"

/* The process whose result is written: its file's name and its "zrun"
   record (docs/result-format.md). */
typedef struct {
  const HChar* folder;  /* the result folder */
  const HChar* name;    /* what the file is named after: the program's name */
  const HChar* program; /* the program's path */
  Int pid, parent_pid;
  Long rank; /* the MPI rank the launcher gave, or -1 */
  Bool forked;
} ZmRun;

/* Writes the tree under `root` into a new file (bringing each block's hit
   tables to their common layout on the way), named
   "<folder>/<name>-<pid>.zres", or "<folder>/<name>-r<rank>-<pid>.zres"
   with a rank.  An existing file is never replaced: the name gets "-2",
   "-3", ... before ".zres" instead.  Returns the path (valid until the next
   call); `error` is 0, or the error number when the file could not be
   written completely, in which case it was removed. */
const HChar* zm_write_result(ZmBlock* root, const ZmRun* run, UInt side, Int* error);

/* Appends this process's lines to the launcher's run list (a file brax
   made): its result file and whether it was written, and, with a loop
   file, the file's modules it loaded and the loops that ran. */
void zm_report_run(const HChar* list, Int pid, const HChar* result_path, Int error);

/* A few words for an error number. */
const HChar* zm_error_text(Int error);

#endif
