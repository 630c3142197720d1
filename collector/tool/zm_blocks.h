/* The block context tree and the per-thread stacks of active blocks.

   Every block the tool records (the loops of the loop definitions file,
   and the tasks and sites the program marks) lives in one context tree
   under the "root" block, as a profiler's call tree does: a block entered while another is
   active becomes a child of that block, so the same loop entered under two
   different enclosing blocks has a node (and counts) under each.

   Each client thread has its own stack of active block instances.  The
   tree itself is shared by all threads: counts of a node are the sums over
   every thread that entered it.

   The small API that every source of blocks uses:

     zm_enter_block(tid, kind, key, name, sp)
         Opens an instance of the block identified by `key` under the block
         on top of thread `tid`'s stack (the root when the stack is empty).
         `key` must be unique per block across all sources: loops use
         ZM_KEY_LOOP(n); annotations may use keys with other low bits or
         aligned pointers.  `name` is copied when the node is first made.
         `sp` is the client stack pointer at entry: an instance whose
         frame is later left (longjmp, exceptions) is closed by
         zm_unwind_to_sp.
     zm_leave_block(tid, key)
         Closes the innermost open instance with `key`, and every instance
         opened above it.  Returns False (and changes nothing) when no
         instance with `key` is open on that thread.
     zm_unwind_to_sp(tid, sp)
         Closes every instance whose entry stack pointer lies below `sp`
         (its frame has been popped).
     zm_leave_all(tid)
         Closes every open instance of the thread (thread exit, program end).

   The instrumented code reads the globals below to skip helper calls that
   would change nothing; they always describe the running thread. */
#ifndef ZM_BLOCKS_H
#define ZM_BLOCKS_H

#include "format/result_format.h"
#include "pub_tool_basics.h"
#include "zm_figures.h"
#include "zm_hitmap.h"

/* A block's kind is its type in the result file. */
typedef enum {
  ZM_KIND_SITE = ZRES_TYPE_SITE,
  ZM_KIND_TASK = ZRES_TYPE_TASK,
  ZM_KIND_UNKNOWN = ZRES_TYPE_UNKNOWN
} ZmKind;

/* Keys of loop blocks: low bits 01. Regions use aligned pointers. */
#define ZM_KEY_LOOP(n) ((((UWord)(n)) << 2) | 1)
#define ZM_KEY_IS_LOOP(key) (((key)&3) == 1)
#define ZM_LOOP_OF_KEY(key) ((UInt)((key) >> 2))

struct ZmPlace;

typedef struct ZmBlock {
  struct ZmBlock* parent;
  struct ZmBlock* first_child;
  struct ZmBlock* last_child;
  struct ZmBlock* next_sibling;
  UInt id; /* 1 for the root, then in order of creation */
  ZmKind kind;
  UWord key;
  HChar* name;
  ULong instances;
  ULong instructions; /* inclusive of nested blocks */
  /* Memory hit tables, one per access width (ZM_WIDTHS).  During the run a
     block records only the accesses made while it is the innermost block;
     zm_blocks_finish makes them inclusive before the result is written. */
  ZmHitTable* hits[ZM_WIDTHS];
  /* Reads, writes, lines, strides and threads, made inclusive by the same
     fold. */
  ZmFigures figures;
  /* Where the block is in the program's code (loops and regions), or NULL. */
  const struct ZmPlace* place;
  /* Callstack of the block's first instance (regions only; see
     zm_regions.h): module-relative code addresses, innermost first, and
     their module numbers. */
  UInt callstack_depth;
  ULong* callstack_pc;
  UInt* callstack_module;
} ZmBlock;

/* Hot-path state of the running thread. */
extern UWord zm_cur_top_key; /* the innermost open block's key; 0 when only the root is open */
extern Addr zm_cur_top_sp;   /* its entry stack pointer; ~0 when none */
extern ULong zm_icount;      /* instructions executed by all threads */

void zm_blocks_init(UInt map_side);
ZmBlock* zm_root(void);

void zm_enter_block(ThreadId tid, ZmKind kind, UWord key, const HChar* name, Addr sp);
Bool zm_leave_block(ThreadId tid, UWord key);
void zm_unwind_to_sp(ThreadId tid, Addr sp);
void zm_leave_all(ThreadId tid);

/* The innermost open block of thread `tid` (the root when none is open),
   also while the thread is not running client code, as during a client
   request. */
ZmBlock* zm_top_block(ThreadId tid);

/* Thread `tid`'s open instances: how many, and the block of the i-th from
   the outermost (0) up. */
UInt zm_frame_depth(ThreadId tid);
ZmBlock* zm_frame_block(ThreadId tid, UInt i);
/* The client stack pointer at the entry of the thread's i-th open instance
   (counted from the outermost, 0). */
Addr zm_frame_sp(ThreadId tid, UInt i);
/* Closes the thread's open instances from the i-th up. */
void zm_leave_from(ThreadId tid, UInt i);

/* Scheduling: the thread that runs client code from now on / stops. */
void zm_thread_starts(ThreadId tid);
void zm_thread_stops(ThreadId tid);

/* End of the run: closes every thread's instances, fills the root's
   counts and makes the hit tables inclusive of nested blocks. */
void zm_blocks_finish(void);

/* Number of nodes in the tree, the root included. */
UInt zm_block_count(void);

/* The block after `b` in depth-first order (parents before children,
   children in the order they were first entered), or NULL after the last:
   for (b = zm_root(); b; b = zm_next_block(b)) visits the whole tree
   without recursion. */
ZmBlock* zm_next_block(ZmBlock* b);

/* In a child made by fork, before it runs: its counts start now.  The
   parent's tree is left behind (freeing it would copy every page of it into
   the child); a new root holds what the child does, and the instances open
   on the forking thread go on in new blocks under it, entered once each. */
void zm_blocks_forked(ThreadId tid);

#endif
