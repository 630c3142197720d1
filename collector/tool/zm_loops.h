/* The loops to watch, read from a loop definitions file (zm_loopfile.h),
   and where their begin and end addresses lie in the running process.

   The file lists, per group, the loop's begin address and its exits as
   module-relative addresses (link-time address minus the start of the
   module's first loadable segment, rounded down to that segment's
   alignment).  When an object that is a module of the file is loaded, that
   module's definitions are turned into run-time addresses by the object's
   load base.  An object is the module when it is the same file (device and
   inode of the module's path when the run began: a symlink, /lib for
   /usr/lib and a relative path all name it), or has the same build ID (a
   copy); where neither can tell, when it has the module's file name.

   Loops are identified by their loop number: groups with the same number
   are places of the same loop and feed the same block.  Loops that begin at
   one address are one loop (the reader merges them within a module; two
   modules of the file that both name the loaded object are merged here). */
#ifndef ZM_LOOPS_H
#define ZM_LOOPS_H

#include "pub_tool_basics.h"
#include "pub_tool_debuginfo.h"

#define ZM_NO_LOOP 0xffffffffu

typedef struct ZmLoopEnd {
  UInt loop;
  struct ZmLoopEnd* next;
} ZmLoopEnd;

/* The loop events at one run-time address: ends are handled before the
   begin, so that leaving one loop and entering the next at the same
   instruction closes the first one first.  Never moves once made, so the
   instrumented code may hold its address. */
typedef struct ZmLoopEvent {
  UInt begin;      /* the loop that begins here, or ZM_NO_LOOP */
  ZmLoopEnd* ends; /* the loops that end here, or NULL */
  ZmLoopEnd* last_end;
} ZmLoopEvent;

/* Reads the file; returns False (after a message) when it cannot be read
   or holds no loop line at all. */
Bool zm_loops_load(const HChar* path);

/* The loop a loop was merged into (itself when it was not): the one whose
   block counts it. */
UInt zm_loop_kept(UInt loop);

/* The block name of a (kept) loop and its place in the code (NULL until a
   begin address of the loop is placed). */
const HChar* zm_loop_name(UInt loop);
const struct ZmPlace* zm_loop_place(UInt loop);

/* Looks at objects loaded since the last call and places the definitions
   of the modules that match them.  Cheap when nothing was loaded. */
void zm_loops_refresh(void);

/* Where a loaded module's first loadable segment lies: the base that
   module-relative addresses are counted from. False when the module's
   program headers cannot be read. */
Bool zm_module_load_base(const DebugInfo* di, Addr* base);

/* The events at a run-time address, or NULL. */
const ZmLoopEvent* zm_loops_at(Addr a);

/* ---- at the end of the run ---- */

/* Loops and modules as the file numbers them (the reader's order, the same
   in every process and in brax). */
UInt zm_loops_count(void);
UInt zm_loops_module_count(void);
/* Marks a loop (and every loop merged into it) as having run. */
void zm_loops_mark_ran(UInt loop);
Bool zm_loops_ran(UInt loop);
Bool zm_loops_module_loaded(UInt module);

/* The objects this process loaded (those with code), by path. */
UInt zm_loops_object_count(void);
const HChar* zm_loops_object(UInt i);
/* Whether a module of the file with loops was not loaded. */
Bool zm_loops_some_module_unloaded(void);

/* Writes to the log the modules of the file that this process never loaded
   (each with the loaded objects whose file names come closest)
   and the loops whose begin address it never reached (a bounded number of
   lines, then how many more). */
void zm_loops_log_unused(void);

#endif
