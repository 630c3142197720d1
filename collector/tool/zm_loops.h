/* The loops to watch, read from a loop definitions file, and where their
   begin and end addresses lie in the running process.

   The file lists, per group, the loop's begin address and its exits as
   module-relative addresses (link-time address minus the start of the
   module's first loadable segment, rounded down to that segment's
   alignment).  When a module shows up in the process, its groups are turned
   into run-time addresses by the module's load base.  A module of the file
   matches a loaded object whose path equals the path as written, or the
   path as written taken from the starting folder, or else whose file name
   equals the file name of the path as written.

   Loops are identified by their loop number: groups with the same number
   are places of the same loop and feed the same block. */
#ifndef ZM_LOOPS_H
#define ZM_LOOPS_H

#include "pub_tool_basics.h"
#include "pub_tool_debuginfo.h"

typedef struct ZmLoopEvent {
  UInt loop;                /* index into the loop table */
  Bool is_begin;            /* loop_begin, else loop_end */
  struct ZmLoopEvent* next; /* next event at the same run-time address */
} ZmLoopEvent;

/* Reads the file; returns False (after a message) when it cannot be read. */
Bool zm_loops_load(const HChar* path);

/* Number of loops (distinct loop numbers) read. */
UInt zm_loop_count(void);

/* Loop number as written in the file, the block name of the loop and its
   place in the code (NULL until a begin address of the loop is placed). */
ULong zm_loop_number(UInt loop);
const HChar* zm_loop_name(UInt loop);
const struct ZmPlace* zm_loop_place(UInt loop);

/* Looks at objects loaded since the last call and places the groups of the
   modules that match them.  Cheap when nothing was loaded. */
void zm_loops_refresh(void);

/* Where a loaded module's first loadable segment lies: the base that
   module-relative addresses are counted from. False when the module's
   program headers cannot be read. */
Bool zm_module_load_base(const DebugInfo* di, Addr* base);

/* The events at a run-time address, or NULL. */
const ZmLoopEvent* zm_loops_at(Addr a);

#endif
