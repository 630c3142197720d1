/* The figures of one block besides its hit maps: reads and writes, the
   working set in lines, the stride profile and the threads. The result
   file carries them in the block's `zbst` record (docs/result-format.md).

   During the run a block's figures hold what happened while it was the
   innermost block; zm_figures_fold adds a nested block's figures to its
   parent's at the end, as the hit tables are folded, so that every block's
   figures include its nested blocks. */
#ifndef ZM_FIGURES_H
#define ZM_FIGURES_H

#include "pub_tool_basics.h"
#include "zm_lines.h"
#include "zm_strides.h"

enum { ZM_LOAD = 0, ZM_STORE = 1, ZM_KINDS = 2 };

typedef struct {
  ULong accesses[ZM_KINDS];
  ULong bytes[ZM_KINDS];
  ULong stride[ZM_STRIDE_CLASSES];
  ZmSteps steps;
  ZmLineSet* lines; /* NULL until the block touches memory, and once settled */
  ULong* threads;   /* bit t: thread t ran inside the block; NULL: none yet */
  /* What the lines of nested blocks, folded in, came to: the block has at
     least as many lines as any of them, even where its own set is full. */
  ULong lines_floor;
  Bool lines_inexact; /* a nested block's set was inexact */
  Bool settled;
  ZmLineCounts counts;         /* once settled */
  struct ZmObjCounts* objects; /* accesses per data object (--objects); NULL: none */
} ZmFigures;

/* Options. */
void zm_figures_init(UInt page_bound);
extern Bool zm_lines_on;   /* lines, written and shared lines */
extern Bool zm_strides_on; /* the stride profile */

/* Makes f empty (for a new block). */
void zm_figures_clear(ZmFigures* f);

/* Lets go of what f holds and makes it empty: for a process made by fork,
   whose counts start at the fork (call zm_strides_forget_runs too). */
void zm_figures_reset(ZmFigures* f);

/* The running thread `tid` runs inside the block. */
void zm_figures_thread(ZmFigures* f, ThreadId tid);

/* The block's line set, made on first use. */
ZmLineSet* zm_figures_lines(ZmFigures* f);

/* One step of the fold: adds `child`'s figures to `parent`'s and lets the
   child's line set go (its counts are kept). The child's own nested blocks
   must have been folded into it before. */
void zm_figures_fold(ZmFigures* parent, ZmFigures* child);

/* Turns the line set into counts and lets it go; idempotent. */
void zm_figures_settle(ZmFigures* f);

/* The `zbst` text of a settled block: "block=<id>\nloads=...". Returns
   the length written (cut at `size` - 1). */
Int zm_figures_text(const ZmFigures* f, UInt block_id, HChar* buf, Int size);

#endif
