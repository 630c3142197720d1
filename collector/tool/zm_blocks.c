#include "zm_blocks.h"

#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_threadstate.h"
#include "zm_access.h"

UWord zm_cur_top_key;
Addr zm_cur_top_sp = ~(Addr)0;
ULong zm_icount;

/* One open instance of a block on a thread's stack. */
typedef struct {
  ZmBlock* block;
  Addr sp;
  ULong icount_at_entry; /* the thread's own instruction count then */
  ULong instance;        /* a number no other instance has */
} ZmFrame;

typedef struct {
  ZmFrame* frames;
  UInt depth;
  UInt capacity;
  /* Instructions this thread executed before it last started running; while
     it runs, add zm_icount - start_mark. */
  ULong icount_done;
  ULong start_mark;
  ULong root_instance; /* the thread's time in the root, as an instance */
} ZmThread;

static ZmBlock* root;
static UInt next_id = 1;
static ZmThread* threads;
static ThreadId running = VG_INVALID_THREADID;
/* Instance numbers: 1 is the root while no thread runs. */
static ULong last_instance = 1;

static ZmBlock* new_block(ZmBlock* parent, ZmKind kind, UWord key, const HChar* name) {
  /* Block ids are 32 bits in the result file. */
  tl_assert(next_id != 0);
  ZmBlock* b = VG_(calloc)("zemlo.block", 1, sizeof(ZmBlock));
  b->parent = parent;
  b->id = next_id++;
  b->kind = kind;
  b->key = key;
  b->name = VG_(strdup)("zemlo.block.name", name);
  zm_figures_clear(&b->figures);
  if (parent) {
    if (parent->last_child)
      parent->last_child->next_sibling = b;
    else
      parent->first_child = b;
    parent->last_child = b;
  }
  return b;
}

static void count_into(ZmBlock* b, ThreadId tid, ULong instance) {
  const ZmAccessTarget t = {b->hits, &b->figures, tid, instance};
  zm_access_retarget(&t);
}

void zm_blocks_init(UInt map_side) {
  zm_hit_set_side(map_side);
  root = new_block(NULL, ZM_KIND_UNKNOWN, 0, "root");
  threads = VG_(calloc)("zemlo.threads", VG_N_THREADS, sizeof(ZmThread));
  count_into(root, VG_INVALID_THREADID, 1);
}

ZmBlock* zm_root(void) { return root; }

UInt zm_block_count(void) { return next_id - 1; }

/* The stack of a thread Valgrind names; frames[0, depth) are open. */
static ZmThread* thread_of(ThreadId tid) {
  tl_assert(tid < VG_N_THREADS);
  ZmThread* t = &threads[tid];
  tl_assert(t->depth <= t->capacity);
  return t;
}

static ULong thread_icount(ThreadId tid) {
  const ZmThread* t = thread_of(tid);
  return tid == running ? t->icount_done + (zm_icount - t->start_mark) : t->icount_done;
}

/* Refreshes the hot-path globals from the running thread's stack, and
   has the accesses from now on counted into its innermost block (the
   buffered ones still count into the block that was innermost so far). */
static void publish(void) {
  ZmThread* t = running == VG_INVALID_THREADID ? NULL : thread_of(running);
  if (t && t->depth > 0) {
    const ZmFrame* top = &t->frames[t->depth - 1];
    zm_cur_top_key = top->block->key;
    zm_cur_top_sp = top->sp;
    count_into(top->block, running, top->instance);
  } else {
    zm_cur_top_key = 0;
    zm_cur_top_sp = ~(Addr)0;
    if (t && t->root_instance == 0) t->root_instance = ++last_instance;
    count_into(root, running, t ? t->root_instance : 1);
  }
}

void zm_thread_starts(ThreadId tid) {
  tl_assert(tid > 0 && tid < VG_N_THREADS);
  running = tid;
  threads[tid].start_mark = zm_icount;
  publish();
}

void zm_thread_stops(ThreadId tid) {
  zm_access_flush();
  if (tid == running) {
    threads[tid].icount_done += zm_icount - threads[tid].start_mark;
    running = VG_INVALID_THREADID;
  }
}

static ZmBlock* find_child(ZmBlock* parent, UWord key) {
  for (ZmBlock* c = parent->first_child; c; c = c->next_sibling) {
    if (c->key == key) return c;
  }
  return NULL;
}

void zm_enter_block(ThreadId tid, ZmKind kind, UWord key, const HChar* name, Addr sp) {
  tl_assert(key != 0);
  ZmThread* t = thread_of(tid);
  ZmBlock* parent = t->depth > 0 ? t->frames[t->depth - 1].block : root;
  ZmBlock* b = find_child(parent, key);
  if (!b) b = new_block(parent, kind, key, name);
  tl_assert(b->parent == parent);
  if (t->depth == t->capacity) {
    tl_assert(t->capacity < 0x40000000u);
    t->capacity = t->capacity ? 2 * t->capacity : 16;
    t->frames = VG_(realloc)("zemlo.frames", t->frames, t->capacity * sizeof(ZmFrame));
  }
  tl_assert(t->depth < t->capacity);
  ZmFrame* f = &t->frames[t->depth++];
  f->block = b;
  f->sp = sp;
  f->icount_at_entry = thread_icount(tid);
  f->instance = ++last_instance;
  b->instances++;
  if (tid == running) publish();
}

/* Closes the top `n` instances of the thread. */
static void pop(ThreadId tid, UInt n) {
  ZmThread* t = thread_of(tid);
  tl_assert(n <= t->depth);
  const ULong now = thread_icount(tid);
  for (; n > 0; --n) {
    ZmFrame* f = &t->frames[--t->depth];
    tl_assert(now >= f->icount_at_entry);
    f->block->instructions += now - f->icount_at_entry;
  }
  if (tid == running) publish();
}

Bool zm_leave_block(ThreadId tid, UWord key) {
  const ZmThread* t = thread_of(tid);
  for (UInt i = t->depth; i > 0; --i) {
    if (t->frames[i - 1].block->key == key) {
      pop(tid, t->depth - (i - 1));
      return True;
    }
  }
  return False;
}

void zm_unwind_to_sp(ThreadId tid, Addr sp) {
  const ZmThread* t = thread_of(tid);
  UInt n = 0;
  /* The stack grows down: a frame whose entry SP is below the current SP
     has been popped. */
  while (n < t->depth && t->frames[t->depth - 1 - n].sp < sp) ++n;
  if (n > 0) pop(tid, n);
}

void zm_leave_all(ThreadId tid) { pop(tid, thread_of(tid)->depth); }

ZmBlock* zm_top_block(ThreadId tid) {
  const ZmThread* t = thread_of(tid);
  return t->depth > 0 ? t->frames[t->depth - 1].block : root;
}

UInt zm_frame_depth(ThreadId tid) { return thread_of(tid)->depth; }

ZmBlock* zm_frame_block(ThreadId tid, UInt i) {
  const ZmThread* t = thread_of(tid);
  tl_assert(i < t->depth);
  return t->frames[i].block;
}

Addr zm_frame_sp(ThreadId tid, UInt i) {
  const ZmThread* t = thread_of(tid);
  tl_assert(i < t->depth);
  return t->frames[i].sp;
}

void zm_leave_from(ThreadId tid, UInt i) {
  const ZmThread* t = thread_of(tid);
  tl_assert(i <= t->depth);
  pop(tid, t->depth - i);
}

ZmBlock* zm_next_block(ZmBlock* b) {
  if (b->first_child) return b->first_child;
  for (; b; b = b->parent) {
    if (b->next_sibling) return b->next_sibling;
  }
  return NULL;
}

/* The walks below follow the links of the tree, never recursion: a program
   may nest blocks as deep as its stack allows. */

static ZmBlock* deepest_first(ZmBlock* b) {
  while (b->first_child) b = b->first_child;
  return b;
}

/* The block after `b` in an order where every block comes after all its
   descendants. */
static ZmBlock* next_after_descendants(ZmBlock* b) {
  return b->next_sibling ? deepest_first(b->next_sibling) : b->parent;
}

/* Adds what a block recorded (its own and, already, its descendants') to its
   parent. */
static void fold_into_parent(ZmBlock* b) {
  ZmBlock* p = b->parent;
  for (UInt w = 0; w < ZM_WIDTHS; ++w) {
    if (!b->hits[w]) continue;
    if (!p->hits[w]) p->hits[w] = zm_hit_new();
    zm_hit_merge(p->hits[w], b->hits[w]);
  }
  zm_figures_fold(&p->figures, &b->figures);
}

void zm_blocks_finish(void) {
  zm_access_flush();
  for (ThreadId tid = 1; tid < VG_N_THREADS; ++tid) {
    if (threads[tid].depth > 0) zm_leave_all(tid);
    tl_assert(threads[tid].depth == 0);
  }
  root->instances = 1;
  root->instructions = zm_icount;
  /* Runs of steps still open count in their blocks before the fold. */
  zm_strides_finish_runs();
  for (ZmBlock* b = deepest_first(root); b != root; b = next_after_descendants(b))
    fold_into_parent(b);
  zm_figures_settle(&root->figures);
}

void zm_blocks_forked(ThreadId tid) {
  tl_assert(tid < VG_N_THREADS);
  /* What is buffered was done before the fork. */
  zm_access_flush();
  zm_strides_forget_runs();
  next_id = 1;
  root = new_block(NULL, ZM_KIND_UNKNOWN, 0, "root");
  zm_icount = 0;
  for (ThreadId t = 0; t < VG_N_THREADS; ++t) {
    threads[t].icount_done = 0;
    threads[t].start_mark = 0;
    threads[t].root_instance = 0;
    /* Only the thread that forked goes on in the child. */
    if (t != tid) threads[t].depth = 0;
  }
  ZmThread* t = thread_of(tid);
  for (UInt i = 0; i < t->depth; ++i) {
    ZmBlock* old = t->frames[i].block;
    ZmBlock* parent = i > 0 ? t->frames[i - 1].block : root;
    ZmBlock* b = find_child(parent, old->key);
    if (!b) {
      b = new_block(parent, old->kind, old->key, old->name);
      b->place = old->place;
      b->callstack_depth = old->callstack_depth;
      b->callstack_pc = old->callstack_pc;
      b->callstack_module = old->callstack_module;
    }
    tl_assert(b->parent == parent);
    b->instances++;
    t->frames[i].block = b;
    t->frames[i].icount_at_entry = 0;
    t->frames[i].instance = ++last_instance;
  }
  publish();
}
