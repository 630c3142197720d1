/* Heap blocks and anonymous mmaps, each counted for its allocation site.

   The program's malloc, calloc, realloc, memalign (and posix_memalign,
   aligned_alloc, valloc), new, new[] and their frees are Valgrind's
   replacement allocator: the preload library `vgpreload_zemloobj-<platform>.so`
   sends every call here, so it is loaded only under the tool name
   `zemloobj` (brax picks it for --objects=yes). Under the tool name `zemlo`
   nothing is replaced and the program keeps its own allocator.

   As in DHAT, the live blocks sit in an interval tree whose comparator
   takes overlapping ranges as equal; a freed block leaves the tree and its
   accesses stay with its site, so a later block at the same address counts
   for its own site. Sites are merged by allocation callstack.

   Whatever the program does, the tool's memory stays bounded: at most
   --object-blocks live blocks are kept in the tree (the accesses of the
   others count in the mapping that holds them), and a free of a pointer
   that is not a live block of ours (twice, or never allocated) is left
   alone and counted. A block carries a tag in the redzone before it, so
   that a free is checked without the tree. */
#ifndef ZM_HEAP_H
#define ZM_HEAP_H

#include "pub_tool_basics.h"
#include "zm_objects.h"

/* Registers the allocator with Valgrind (before the options are read). */
void zm_heap_pre_clo_init(void);
/* Starts keeping blocks (objects on); `max_blocks` live blocks at most. */
void zm_heap_init(ULong max_blocks);

/* The site of the live block or mmap holding `a`, with the block's range
   [*lo, *hi); NULL when none does. */
ZmObject* zm_heap_find(Addr a, Addr* lo, Addr* hi);
/* Whether any live block or mmap overlaps [lo, hi); if so its range. */
Bool zm_heap_overlap(Addr lo, Addr hi, Addr* block_lo, Addr* block_hi);

/* Anonymous mmaps made and memory unmapped by the program. */
void zm_heap_mmap(ThreadId tid, Addr a, SizeT len);
void zm_heap_munmap(Addr a, SizeT len);

/* Whether the program's allocator was replaced (any call arrived). */
Bool zm_heap_seen(void);
/* What the log says at the end: frees refused, allocations failed,
   blocks not kept. */
void zm_heap_report(void);

#endif
