/*
 * Keeps the figures of one block and writes them as text. They start cleared, gather counts during
 * the run, and are then folded child into parent. Settling replaces the line set by plain counts,
 * after which no more lines can be added and the text can be written. Thread and line sets are
 * made on first use, so blocks that never need them hold NULL.
 */
#include "zm_figures.h"

#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_libcprint.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_threadstate.h"
#include "zm_objects.h"

Bool zm_lines_on = False;
Bool zm_strides_on = False;

/* Rounds up to whole 64-bit words: 500 threads take 8. */
static UInt thread_words(void) { return (VG_N_THREADS + 63) / 64; }

void zm_figures_init(UInt page_bound) {
  /* Lines keep their first thread in 16 bits. */
  tl_assert(VG_N_THREADS < 65536);
  zm_lines_set_page_bound(page_bound);
}

/* Overwrites the pointers without freeing what they point to, so it suits new memory; figures in
   use go through zm_figures_reset. */
void zm_figures_clear(ZmFigures* f) {
  VG_(memset)(f, 0, sizeof(*f));
  zm_steps_init(&f->steps);
}

void zm_figures_reset(ZmFigures* f) {
  zm_steps_free(&f->steps);
  zm_lines_free(f->lines);
  VG_(free)(f->threads);
  zm_objects_free(f->objects);
  zm_figures_clear(f);
}

/* Thread 70 is bit 6 of word 1. Marking a thread again changes nothing. */
void zm_figures_thread(ZmFigures* f, ThreadId tid) {
  tl_assert(tid < VG_N_THREADS);
  if (!f->threads) f->threads = VG_(calloc)("zemlo.figures.threads", thread_words(), sizeof(ULong));
  f->threads[tid / 64] |= 1ULL << (tid % 64);
}

ZmLineSet* zm_figures_lines(ZmFigures* f) {
  tl_assert(!f->settled);
  if (!f->lines) f->lines = zm_lines_new();
  return f->lines;
}

/* A second call must return early: with the line set gone it would take the branch for no lines
   and could turn a lower bound into an exact count. */
void zm_figures_settle(ZmFigures* f) {
  if (f->settled) return;
  if (f->lines) {
    f->counts = zm_lines_counts(f->lines);
    zm_lines_free(f->lines);
    f->lines = NULL;
  } else {
    f->counts.exact = True;
  }
  if (f->lines_inexact) f->counts.exact = False;
  /* An object's line count that is a lower bound makes the block's
     figures say so too (the zobc lines carry no mark of their own). */
  if (!zm_objects_lines_exact(f->objects)) f->counts.exact = False;
  /* A block touches at least as many lines as any one of its children, so a child's count of 1000
     lifts a merged count of 900 to 1000. */
  if (f->counts.lines < f->lines_floor) f->counts.lines = f->lines_floor;
  f->settled = True;
}

/* The child must already hold its own descendants' figures, and the parent must not be settled
   yet. */
void zm_figures_fold(ZmFigures* parent, ZmFigures* child) {
  tl_assert(!parent->settled);
  for (UInt k = 0; k < ZM_KINDS; ++k) {
    parent->accesses[k] += child->accesses[k];
    parent->bytes[k] += child->bytes[k];
  }
  for (UInt c = 0; c < ZM_STRIDE_CLASSES; ++c) parent->stride[c] += child->stride[c];
  zm_steps_merge(&parent->steps, &child->steps);
  if (child->threads) {
    for (UInt w = 0; w < thread_words(); ++w) {
      if (!child->threads[w]) continue;
      if (!parent->threads)
        parent->threads = VG_(calloc)("zemlo.figures.threads", thread_words(), sizeof(ULong));
      parent->threads[w] |= child->threads[w];
    }
  }
  if (child->objects) zm_objects_fold(&parent->objects, child->objects);
  /* Has to come before the child is settled, which frees its line set. */
  if (child->lines) zm_lines_merge(zm_figures_lines(parent), child->lines);
  zm_figures_settle(child);
  /* The largest child count is taken, not the sum, as children may touch the same lines. */
  if (child->counts.lines > parent->lines_floor) parent->lines_floor = child->counts.lines;
  if (!child->counts.exact) parent->lines_inexact = True;
}

static ULong thread_count(const ZmFigures* f) {
  ULong n = 0;
  if (f->threads) {
    for (UInt w = 0; w < thread_words(); ++w) n += __builtin_popcountll(f->threads[w]);
  }
  return n;
}

/* Appends to buf at *used, never past size - 1. */
static void add(HChar* buf, Int size, Int* used, const HChar* format, ...) {
  /* Once the buffer is full, further calls add nothing. With size 10 and 6 used, a text of 7 is
     cut and `used` stops at 9, the place of the terminating zero. */
  if (*used >= size - 1) return;
  va_list args;
  va_start(args, format);
  const Int n = VG_(vsnprintf)(buf + *used, size - *used, format, args);
  va_end(args);
  *used += n < size - 1 - *used ? n : size - 1 - *used;
}

Int zm_figures_text(const ZmFigures* f, UInt block_id, HChar* buf, Int size) {
  tl_assert(f->settled && size > 0);
  Int used = 0;
  buf[0] = 0;
  add(buf, size, &used, "block=%u\n", block_id);
  add(buf, size, &used, "loads=%llu\n", f->accesses[ZM_LOAD]);
  add(buf, size, &used, "load-bytes=%llu\n", f->bytes[ZM_LOAD]);
  add(buf, size, &used, "stores=%llu\n", f->accesses[ZM_STORE]);
  add(buf, size, &used, "store-bytes=%llu\n", f->bytes[ZM_STORE]);
  if (zm_lines_on) {
    add(buf, size, &used, "lines=%llu\n", f->counts.lines);
    add(buf, size, &used, "lines-exact=%d\n", f->counts.exact ? 1 : 0);
  }
  if (zm_strides_on) {
    add(buf, size, &used, "stride-unit=%llu\n", f->stride[ZM_STRIDE_UNIT]);
    add(buf, size, &used, "stride-constant=%llu\n", f->stride[ZM_STRIDE_CONSTANT]);
    add(buf, size, &used, "stride-irregular=%llu\n", f->stride[ZM_STRIDE_IRREGULAR]);
    add(buf, size, &used, "stride-none=%llu\n", f->stride[ZM_STRIDE_NONE]);
    ZmStep top[3];
    /* Fewer than three steps may come back; with none, the value after "stride-top=" is empty. Two
       might read "8:120,-8:40", each a step and its count. */
    const UInt n = zm_steps_top(&f->steps, top, 3);
    add(buf, size, &used, "stride-top=");
    for (UInt i = 0; i < n; ++i)
      add(buf, size, &used, "%s%lld:%llu", i ? "," : "", (Long)top[i].step, top[i].count);
    add(buf, size, &used, "\n");
    add(buf, size, &used, "stride-top-exact=%d\n",
        f->steps.exact && zm_objects_steps_exact(f->objects) ? 1 : 0);
  }
  /* Written without a newline; the line figures that may follow bring their own in front, so the
     complete text ends without one either way. */
  add(buf, size, &used, "threads=%llu", thread_count(f));
  if (zm_lines_on) {
    add(buf, size, &used, "\nshared-lines=%llu\n", f->counts.shared);
    add(buf, size, &used, "shared-written-lines=%llu", f->counts.shared_written);
  }
  return used;
}
