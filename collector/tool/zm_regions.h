/* Regions that the program marks itself: tasks and sites begun and ended
   through client requests (zemlo/annotate.h, libqelnotify.so).

   A region is identified by its kind, its place in the code (the caller of
   the runtime library, or the request instruction of the inlined header)
   and its name: the same name begun at the same place is the same block, so
   its instances add up. Regions open and close blocks through the block
   API of zm_blocks.h, so they nest with loops and with each other as they
   nest at run time. They are never closed by the stack-pointer rule that
   closes loops left by longjmp: a program may begin a task in one function
   and end it in another.

   The open regions of a thread are its open block instances that are not
   loops: an end closes the innermost open region of its kind and whatever
   was opened inside it; a loop's exit closes the loop and every region
   opened inside it. Regions closed that way, an end with no open region of
   its kind, and a thread that exits inside regions are written to the
   tool's log; the tree stays whole. */
#ifndef ZM_REGIONS_H
#define ZM_REGIONS_H

#include "pub_tool_basics.h"
#include "pub_tool_debuginfo.h"

/* Options. */
void zm_regions_set_callstack_depth(UInt depth);

/* Valgrind's client-request hook: True when the request was ours. */
Bool zm_regions_client_request(ThreadId tid, UWord* arg, UWord* ret);

/* The thread is about to exit: logs its open regions (which the block
   layer then closes). */
void zm_regions_thread_exit(ThreadId tid);

/* Logs the open regions of thread `tid` above its `from` outermost open
   instances, which something else (`by`) is about to close. */
void zm_regions_closing(ThreadId tid, UInt from, const HChar* by);

/* Called by the superblock that ends in a client request, with the request's
   words: takes the stores of those words back from the access buffers when
   the request is ours, so that the annotations do not measure themselves. */
VG_REGPARM(1) void zm_regions_before_request(Addr args);

/* Modules named by callstack entries: value32 of an entry is the module's
   number, from 1 (0: no module). */
UInt zm_regions_module_count(void);
const HChar* zm_regions_module_path(UInt number);
/* A code address as the loop definitions file writes it: relative to its
   module's load base, with the module's number (which the result file
   lists); module 0 and the address itself when no module holds it. */
void zm_regions_module_relative(Addr a, ULong* rel, UInt* module);
/* The same for any address of the module `di` (data too); NULL: none. */
void zm_regions_module_relative_in(const DebugInfo* di, Addr a, ULong* rel, UInt* module);

#endif
