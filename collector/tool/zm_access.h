/* Access buffers: the instrumented code appends the address of every load
   and store of 1, 2, 4, 8, 16 or 32 bytes to the buffer of its kind and
   width (*zm_access_next[b]++ = address), without calling out; with
   strides on it also puts the access's site at the same index of
   zm_access_site. A helper counts a full buffer into the target: the hit
   table of its width and the figures of the block the block layer named.
   Accesses of other sizes (x87, fxsave: rare, and made by helpers anyway)
   are counted at once by zm_access_odd.

   The access layer knows nothing of blocks: the block layer hands it the
   tables to count into (zm_access_retarget) whenever the innermost block
   or the running thread changes. Everything in the buffers belongs to the
   target at the time, so retargeting counts the buffers first. */
#ifndef ZM_ACCESS_H
#define ZM_ACCESS_H

#include "pub_tool_basics.h"
#include "zm_figures.h"
#include "zm_hitmap.h"

#define ZM_ACCESS_BUFFER 1024
#define ZM_BUFFERS (ZM_KINDS * ZM_WIDTHS)
/* The buffer of loads (ZM_LOAD) or stores (ZM_STORE) of one width index. */
#define ZM_BUFFER_OF(kind, width) ((kind)*ZM_WIDTHS + (width))

extern Addr zm_access_buffer[ZM_BUFFERS][ZM_ACCESS_BUFFER];
extern ZmSite* zm_access_site[ZM_BUFFERS][ZM_ACCESS_BUFFER];
/* The next free slot of each buffer. */
extern Addr* zm_access_next[ZM_BUFFERS];

/* Bytes from an address slot to the site slot of the same access. */
static inline HWord zm_access_site_offset(void) {
  return (HWord)zm_access_site - (HWord)zm_access_buffer;
}

/* Whether an access of `size` bytes goes through the buffers. */
static inline Bool zm_access_buffered(UWord size) {
  return size == 1 || size == 2 || size == 4 || size == 8 || size == 16 || size == 32;
}

/* What buffered accesses count into. */
typedef struct {
  ZmHitTable** hits;  /* ZM_WIDTHS tables, each made on first use */
  ZmFigures* figures; /* the same block's figures */
  ThreadId tid;       /* the thread that makes the accesses */
  ULong instance;     /* the open instance of that block on that thread */
} ZmAccessTarget;

/* Counts what is buffered into the old target, then counts into `t`. */
void zm_access_retarget(const ZmAccessTarget* t);

/* Counts the buffered accesses of one buffer, or of all. */
VG_REGPARM(1) void zm_access_flush_buffer(UWord buffer);
void zm_access_flush(void);

/* Counts one access of any size at once: `size_kind` is the size in bytes
   shifted left by one, or'ed with the kind. `site` is NULL with strides
   off. */
VG_REGPARM(3) void zm_access_odd(Addr a, UWord size_kind, ZmSite* site);

/* Takes back the newest buffered stores that lie within [lo, hi), at most
   `bytes` bytes of them, from the last few of each store buffer: stores
   that the tool itself asked the program to make. */
void zm_access_take_back_stores(Addr lo, Addr hi, UWord bytes);

#endif
