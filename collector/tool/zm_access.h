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

/* Groups. Accesses of one width whose addresses are one value plus
   constants (a[i], a[i+1], ...; the fields of a struct; a prologue's
   pushes; the load and the store of a read-modify-write) and that one
   straight run of code makes together are appended as one entry of two
   words: the value and the group. Counting such an entry finds one cell
   and adds the whole group to it when the group lies within one unit of
   the table, which is most of the time; the loads and stores of the group
   count in the block's figures as such. A third to a half of the accesses
   of a compressor come in groups. Used only while --lines and --strides
   are off: they look at every access apart. */
typedef struct ZmGroup {
  struct ZmGroup* next; /* the next group of the same hash */
  UInt n;               /* accesses */
  UInt loads;           /* of which loads; the others are stores */
  Long lo, hi;          /* smallest and largest offset, less than a line apart */
  Long offset[];        /* n offsets from the value, ascending */
} ZmGroup;
/* The most accesses of a group: two per statement of the longest run of
   code VEX makes, with room to spare. */
#define ZM_GROUP_MAX 256
extern Addr zm_group_buffer[ZM_WIDTHS][2 * ZM_ACCESS_BUFFER];

/* The slots: the access buffers, then the group buffer of each width. */
#define ZM_SLOTS (ZM_BUFFERS + ZM_WIDTHS)
#define ZM_GROUP_SLOT(width) (ZM_BUFFERS + (width))
/* The next free word of each slot. */
extern Addr* zm_access_next[ZM_SLOTS];

/* The first word past the room a slot has for `words` more words. */
Addr* zm_access_room_mark(UInt slot, UInt words);

/* The one group of these offsets and loads, made on first use; it lives
   as long as the tool (translations that use it may be made again). */
const ZmGroup* zm_access_group(const Long* offset, UInt n, UInt loads);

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

/* Counts the buffered accesses of one slot, or of all. */
VG_REGPARM(1) void zm_access_flush_buffer(UWord slot);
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
