/* Data objects: which global, heap allocation site, stack or mapping each
   access touched (the tool option --objects=yes).

   Every address is attributed to the object live there when the access
   was counted, looked up in this order:
     1. the last few objects found, then the object found last in the
        access's 64-byte line, each with the address range it covers
        (forgotten whenever an object appears or goes);
     2. the stacks of the live threads ("stack of thread <n>");
     3. the live heap blocks and anonymous mmaps (zm_heap.h), each counted
        for its allocation site;
     4. the data symbols of the loaded modules (their symbol tables);
     5. else the mapping that holds the address: its file, [heap] (the
        program's break) or [anon].
   The access buffers are counted before any object appears or goes, so
   that an address freed and allocated again counts for the block live at
   the time of each access.

   Accesses are counted one by one (not in groups, zm_access.h): a group
   may span two objects.

   Each block keeps the accesses per object in a table of at most
   ZM_OBJECTS_COUNTED objects; when another object arrives at a full
   table, the least accessed one moves into "other objects" for good (so
   that every object counted apart is exact). The result file names the
   ZM_OBJECTS_PER_BLOCK most accessed of them apart and adds the rest to
   "other objects", and the block says how many objects were folded in.
   Counting four times as many as are written keeps a program's hot
   objects apart even when they arrive after the dynamic loader's many
   small ones with a single access so far: a full table would otherwise
   have to guess between them. Like the other figures, a block's table holds
   what happened while it was the innermost block until zm_objects_fold
   makes it inclusive. */
#ifndef ZM_OBJECTS_H
#define ZM_OBJECTS_H

#include "pub_tool_basics.h"

extern Bool zm_objects_on;

typedef enum {
  ZM_OBJ_GLOBAL,
  ZM_OBJ_HEAP,
  ZM_OBJ_MMAP,
  ZM_OBJ_STACK,
  ZM_OBJ_MAPPING,
  ZM_OBJ_OTHER
} ZmObjKind;

typedef struct ZmObject {
  UInt id; /* from 1, in order of creation */
  ZmObjKind kind;
  HChar* name;
  UInt module;   /* global, mapping: zmod number, 0: none */
  ULong address; /* global: module-relative start */
  ULong size;    /* global: its size; heap, mmap: the largest block */
  /* heap, mmap: the allocation callstack, innermost first */
  UInt frames;
  ULong* frame_address;
  UInt* frame_module;
  HChar* file; /* heap, mmap: the first frame with line information */
  UInt line;
  ULong allocations, bytes, live_bytes, peak_bytes;
  UInt thread; /* stack */
  /* global, heap, mmap, stack: address ranges [lo, hi) it occupied, at most
     ZM_OBJECT_RANGES (made with the first) */
  UInt n_ranges;
  Addr (*ranges)[2];
} ZmObject;

/* The most address ranges an object keeps: overlapping ones are merged,
   and beyond that many the largest are kept (about 40 bytes each in the
   result file). */
#define ZM_OBJECT_RANGES 16

/* The object occupied [lo, hi). */
void zm_object_add_range(ZmObject* o, Addr lo, Addr hi);

/* The most objects a block names apart in the result file. */
#define ZM_OBJECTS_PER_BLOCK 128
/* The most objects a block counts apart while the program runs (40 bytes
   each, in a table of twice as many slots). */
#define ZM_OBJECTS_COUNTED (4 * ZM_OBJECTS_PER_BLOCK)

/* With --strides=yes, every object counted apart in a block keeps its own
   table of steps of at most this many steps (steps arriving when it is
   full are not counted in it, and the block's stride-top-exact becomes 0).
   With --lines=yes, it keeps its own set of lines (zm_lines.h, at most as
   many pages as a block's set); all these sets together keep at most
   ZM_OBJECT_LINES_PAGES pages, and at most ZM_OBJECT_LINE_SETS sets live
   at once. An object's line count that lost pages to these bounds, or
   whose object had no set, is a lower bound, and the block's lines-exact
   becomes 0. */
#define ZM_OBJECT_STEPS 16
#define ZM_OBJECT_LINES_PAGES (1u << 20)
#define ZM_OBJECT_LINE_SETS 16384

void zm_objects_init(void);

/* A new object of that kind, numbered; its fields are the caller's to
   fill. */
ZmObject* zm_object_new(ZmObjKind kind, const HChar* name);

/* Objects appeared or went: the cached ranges are forgotten. The access
   buffers must have been counted before (zm_access_flush). */
void zm_objects_changed(void);

/* Modules were loaded or unloaded: their symbols are read again. */
void zm_objects_modules_changed(void);

/* Thread `tid` runs (its stack is looked at from now on) / exits. */
void zm_objects_thread_runs(ThreadId tid);
void zm_objects_thread_exit(ThreadId tid);

/* Per-block counts. */
typedef struct ZmObjCounts ZmObjCounts;

/* False when a per-object table or line set of the block left something
   out (see above). */
Bool zm_objects_lines_exact(const ZmObjCounts* c);
Bool zm_objects_steps_exact(const ZmObjCounts* c);

/* Counts n accesses of one kind (ZM_LOAD, ZM_STORE) of 2^width bytes
   made by thread `tid`; `step_of` (with --strides=yes) holds each
   access's step as zm_strides_count gave it. */
void zm_objects_count(ZmObjCounts** c, ThreadId tid, const Addr* a, const Word* step_of, UWord n,
                      UInt kind, UInt width);
/* Counts one access of any size, with its step (ZM_NO_STEP: none). */
void zm_objects_count_one(ZmObjCounts** c, ThreadId tid, Addr a, UWord size, UInt kind, Word step);
/* Adds `child`'s counts to `*parent` (made when missing). */
void zm_objects_fold(ZmObjCounts** parent, const ZmObjCounts* child);
void zm_objects_free(ZmObjCounts* c);

/* ---- the result file ---- */

UInt zm_objects_total(void);
/* The `zobj` text of object `i` (0-based). */
Int zm_object_text(UInt i, HChar* buf, Int size);
/* The `zobc` texts of a block, one after the other: call with part 0,
   1, ... until it returns 0. Each text fits one string record. */
Int zm_objects_block_text(const ZmObjCounts* c, UInt block_id, UInt part, HChar* buf, Int size);

/* End of the run: what could not be attributed, in the log. */
void zm_objects_report(void);

#endif
