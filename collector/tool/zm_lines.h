/* Line sets: which 64-byte lines one block touched, which of them were
   written, and which were touched by more than one thread.

   A set keeps one entry per touched 4 KiB page: a bit per line of the page
   for "touched" and for "written", and the thread that touched the page
   first. Only when a second thread touches a page does the page get a
   thread per line, so that lines touched by two or more threads (sharing
   and false-sharing candidates) can be told from lines that two threads
   merely have in one page.

   Memory is bounded: a set holds at most zm_lines_page_bound() pages, and
   all sets together at most ZM_LINES_TOTAL_PAGES. A page that arrives when
   either bound is reached is not kept: the set is then no longer exact and
   its count of lines is a lower bound (the lines of the pages it kept).

   Counting is fast for the common case: a direct-mapped cache of the pages
   the running thread owns alone finds the entry of most accesses without a
   search. */
#ifndef ZM_LINES_H
#define ZM_LINES_H

#include "pub_tool_basics.h"

#define ZM_LINE_SHIFT 6
#define ZM_PAGE_SHIFT 12
/* Pages kept by all sets together: 2^22 pages, 16 GiB of data, at most
   256 MiB of tables. */
#define ZM_LINES_TOTAL_PAGES (1u << 22)
/* Entries of a set's page cache, a power of two. A walk down a column of a
   matrix touches one page per row: 512 entries keep every page of a walk
   over up to 512 rows. */
#define ZM_PAGE_CACHE 512
/* Entries of a set's filters of lines already recorded, a power of two. */
#define ZM_RECENT_LINES 1024

typedef struct ZmLineSet ZmLineSet;

/* The most pages one set keeps (default: side x side of the hit maps). */
void zm_lines_set_page_bound(UInt pages);
UInt zm_lines_page_bound(void);

ZmLineSet* zm_lines_new(void);
/* A set whose pages count in `*pool` instead, which keeps at most
   `pool_max` of them in all its sets (for sets of another purpose, so
   that they cannot take the blocks' pages). */
ZmLineSet* zm_lines_new_pooled(UInt* pool, UInt pool_max);
void zm_lines_free(ZmLineSet* s);

/* Counts n accesses of `size` bytes (at most 64) by thread `tid`: every
   line that a byte of an access lies in is touched, and written if
   `store`. */
void zm_lines_count(ZmLineSet* s, ThreadId tid, const Addr* addrs, UWord n, UInt size, Bool store);

/* One access of any size. */
void zm_lines_count_one(ZmLineSet* s, ThreadId tid, Addr a, UWord size, Bool store);

/* Adds every line of `from` to `into`, with its threads and writes. */
void zm_lines_merge(ZmLineSet* into, const ZmLineSet* from);

typedef struct {
  ULong lines;          /* distinct lines touched */
  ULong shared;         /* lines touched by two or more threads */
  ULong shared_written; /* of those, lines that some thread wrote */
  Bool exact;           /* False: the set left pages out, so these are lower bounds */
} ZmLineCounts;

ZmLineCounts zm_lines_counts(const ZmLineSet* s);

#endif
