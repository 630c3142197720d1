/* Access buffers: the instrumented code appends the address of every load
   and store to a buffer per access width (*zm_access_next[w]++ = address),
   without calling out; a helper
   counts a full buffer into the hit tables of the innermost open block.

   Everything in the buffers belongs to the block that is innermost at the
   time, so the buffers are emptied (zm_access_flush) before that block
   changes: when a block opens or closes and when a thread stops running. */
#ifndef ZM_ACCESS_H
#define ZM_ACCESS_H

#include "pub_tool_basics.h"
#include "zm_hitmap.h"

#define ZM_ACCESS_BUFFER 1024

extern Addr zm_access_buffer[ZM_WIDTHS][ZM_ACCESS_BUFFER];
/* The next free slot of each buffer. */
extern Addr* zm_access_next[ZM_WIDTHS];

/* Counts the buffered accesses of one width, or of all widths. */
VG_REGPARM(1) void zm_access_flush_width(UWord width);
void zm_access_flush(void);

#endif
