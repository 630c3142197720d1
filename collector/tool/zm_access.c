/*
 * Counts the program's memory accesses in batches. Instrumented code appends to a slot through
 * zm_access_next; a flush adds the slot's entries to the hit table and figures of the one static
 * target and rewinds the slot. Entries do not say which block they belong to, so a change of
 * target has to flush first. Accesses of odd sizes skip the buffers and go straight into the same
 * target. Groups are shared, permanent descriptions that group entries point to.
 */
#include "zm_access.h"

#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_threadstate.h"
#include "zm_objects.h"

/* Must keep the same shape as zm_access_site: one constant distance, zm_access_site_offset, leads
   from an address to its site. */
Addr zm_access_buffer[ZM_BUFFERS][ZM_ACCESS_BUFFER];
ZmSite* zm_access_site[ZM_BUFFERS][ZM_ACCESS_BUFFER];
Addr zm_group_buffer[ZM_WIDTHS][2 * ZM_ACCESS_BUFFER];
/* Written out in slot order for 12 access and 6 group slots. If ZM_KINDS or ZM_WIDTHS changes,
   this list must follow, since a slot left out would start as NULL. */
Addr* zm_access_next[ZM_SLOTS] = {zm_access_buffer[0], zm_access_buffer[1],  zm_access_buffer[2],
                                  zm_access_buffer[3], zm_access_buffer[4],  zm_access_buffer[5],
                                  zm_access_buffer[6], zm_access_buffer[7],  zm_access_buffer[8],
                                  zm_access_buffer[9], zm_access_buffer[10], zm_access_buffer[11],
                                  zm_group_buffer[0],  zm_group_buffer[1],   zm_group_buffer[2],
                                  zm_group_buffer[3],  zm_group_buffer[4],   zm_group_buffer[5]};

/* The mark is the last position from which `words` more words still fit: for 3 words in an access
   buffer it is index 1021, and a next pointer above that has too little room. */
Addr* zm_access_room_mark(UInt slot, UInt words) {
  tl_assert(slot < ZM_SLOTS);
  if (slot < ZM_BUFFERS) {
    tl_assert(words <= ZM_ACCESS_BUFFER);
    return &zm_access_buffer[slot][ZM_ACCESS_BUFFER - words];
  }
  tl_assert(words <= 2 * ZM_ACCESS_BUFFER);
  return &zm_group_buffer[slot - ZM_BUFFERS][2 * ZM_ACCESS_BUFFER - words];
}

/* Groups by a hash of their offsets. */
#define GROUP_HASH 4096
static ZmGroup* groups[GROUP_HASH];

/* Equal groups yield the same pointer, whatever order the offsets are given in. Only the number of
   loads is kept, not which offsets are loads. */
const ZmGroup* zm_access_group(const Long* given, UInt n, UInt loads) {
  tl_assert(n > 0 && n <= ZM_GROUP_MAX && loads <= n);
  /* In ascending order: the count splits a group at a unit's end. */
  Long offset[ZM_GROUP_MAX];
  /* Insertion sort into a copy; equal offsets are kept, so 8, 0, 8 becomes 0, 8, 8 and each access
     still counts. */
  for (UInt k = 0; k < n; ++k) {
    UInt at = k;
    for (; at > 0 && offset[at - 1] > given[k]; --at) offset[at] = offset[at - 1];
    offset[at] = given[k];
  }
  UWord h = n * 0x10001ULL + loads;
  for (UInt k = 0; k < n; ++k) h = h * 0x100000001B3ULL + (UWord)offset[k];
  /* A collision only lengthens the chain, because the search compares count, loads and offsets in
     full. */
  ZmGroup** head = &groups[(h ^ (h >> 17)) & (GROUP_HASH - 1)];
  for (ZmGroup* g = *head; g; g = g->next)
    if (g->n == n && g->loads == loads && VG_(memcmp)(g->offset, offset, n * sizeof(Long)) == 0)
      return g;
  ZmGroup* g = VG_(malloc)("zemlo.group", sizeof(ZmGroup) + n * sizeof(Long));
  g->n = n;
  g->loads = loads;
  g->lo = offset[0];
  g->hi = offset[n - 1];
  for (UInt k = 0; k < n; ++k) g->offset[k] = offset[k];
  g->next = *head;
  *head = g;
  return g;
}

/* Newest stores looked at by zm_access_take_back_stores, per buffer. */
#define TAKE_BACK_WINDOW 8

static ZmAccessTarget target;

/* The struct is copied, so the caller's may be a local. The flush must come before the copy, or
   buffered accesses would count for the new block. */
void zm_access_retarget(const ZmAccessTarget* t) {
  tl_assert(t->hits && t->figures && t->instance != 0);
  zm_access_flush();
  target = *t;
  if (t->tid != VG_INVALID_THREADID) zm_figures_thread(t->figures, t->tid);
}

/* The new table is stored through target.hits, in the block's own array, so it outlives the
   target. A width without accesses stays NULL there. */
static ZmHitTable* table_of(UInt width) {
  if (UNLIKELY(!target.hits[width])) target.hits[width] = zm_hit_new();
  return target.hits[width];
}

static void count_hits(UInt width, const Addr* a, UWord n) {
  ZmHitTable* t = table_of(width);
  /* zm_hit_n, with the table's shift and the side in registers until the
     slow path may change the shift: read from memory, they would be
     loaded again after every add (a counter might alias them). */
  const UInt side_log2 = zm_side_log2;
  const UWord mask = ((UWord)1 << side_log2) - 1;
  UInt shift = t->shift;
  for (UWord i = 0; i < n; ++i) {
    /* With shift 6 and side_log2 8, address 0x12345 is unit 0x48D: chunk 4, cell 0x8D of that
       chunk's row. */
    const UWord chunk = a[i] >> (shift + side_log2);
    const UWord slot = chunk & (ZM_ROW_CACHE - 1);
    ULong* row;
    if (LIKELY(t->cache_chunk[slot] == chunk)) {
      row = t->cache_row[slot];
    } else {
      row = zm_hit_find_row(t, a[i]);
      /* The row just found fits the table's present shift, so the cell index below must use that
         one too. */
      shift = t->shift;
    }
    row[(a[i] >> shift) & mask]++;
  }
}

/* Counts the group buffer of a width: an entry is the value and its
   group. */
static void flush_groups(UInt width) {
  Addr* const start = zm_group_buffer[width];
  const UWord words = zm_access_next[ZM_GROUP_SLOT(width)] - start;
  if (words == 0) return;
  tl_assert(words <= 2 * ZM_ACCESS_BUFFER && words % 2 == 0);
  tl_assert(target.hits);
  ZmHitTable* t = table_of(width);
  /* As count_hits, with a whole group added to its cell at once. */
  const UInt side_log2 = zm_side_log2;
  const UWord mask = ((UWord)1 << side_log2) - 1;
  UInt shift = t->shift;
  ULong n = 0, loads = 0;
  for (UWord i = 0; i < words; i += 2) {
    const Addr value = start[i];
    const ZmGroup* g = (const ZmGroup*)start[i + 1];
    n += g->n;
    loads += g->loads;
    const Addr lo = value + (Addr)g->lo;
    const Addr hi = value + (Addr)g->hi;
    /* With shift 6, value 0x1038 and offsets 0, 8, 16, the first access falls in unit 0x40 and the
       other two in 0x41, so `first` stays 1. The loop needs no bound, as the largest offset is
       known to lie in another unit. */
    if (UNLIKELY(lo >> shift != hi >> shift)) {
      /* A group spans less than the finest unit, so it ends in the next
         unit: the accesses before the end count in the first. */
      UInt first = 1;
      while ((value + (Addr)g->offset[first]) >> shift == lo >> shift) ++first;
      zm_hit_n(t, lo, first);
      zm_hit_n(t, hi, g->n - first);
      shift = t->shift;
      continue;
    }
    const UWord chunk = lo >> (shift + side_log2);
    const UWord slot = chunk & (ZM_ROW_CACHE - 1);
    ULong* row;
    if (LIKELY(t->cache_chunk[slot] == chunk)) {
      row = t->cache_row[slot];
    } else {
      /* A coarser table keeps the group within one unit. */
      row = zm_hit_find_row(t, lo);
      shift = t->shift;
    }
    row[(lo >> shift) & mask] += g->n;
  }
  ZmFigures* f = target.figures;
  /* A group of three accesses with one load at width index 3 adds 8 bytes loaded and 16 stored. */
  f->accesses[ZM_LOAD] += loads;
  f->bytes[ZM_LOAD] += loads << width;
  f->accesses[ZM_STORE] += n - loads;
  f->bytes[ZM_STORE] += (n - loads) << width;
  zm_access_next[ZM_GROUP_SLOT(width)] = start;
}

/* An empty slot returns before the target is checked, which lets the first zm_access_retarget
   flush while there is no target yet. */
VG_REGPARM(1) void zm_access_flush_buffer(UWord b) {
  tl_assert(b < ZM_SLOTS);
  if (b >= ZM_BUFFERS) {
    flush_groups((UInt)(b - ZM_BUFFERS));
    return;
  }
  Addr* const start = zm_access_buffer[b];
  const UWord n = zm_access_next[b] - start;
  if (n == 0) return;
  tl_assert(n <= ZM_ACCESS_BUFFER);
  tl_assert(target.hits);
  /* Undoes ZM_BUFFER_OF: with six widths, b = 8 gives kind 1 and width index 2, accesses of 4
     bytes. */
  const UInt kind = b / ZM_WIDTHS, width = b % ZM_WIDTHS;
  const UWord size = 1u << width;
  count_hits(width, start, n);
  ZmFigures* f = target.figures;
  f->accesses[kind] += n;
  f->bytes[kind] += (ULong)n << width;
  if (zm_lines_on)
    zm_lines_count(zm_figures_lines(f), target.tid, start, n, size, kind == ZM_STORE);
  /* The objects' step tables need each access's step. */
  static Word step_of[ZM_ACCESS_BUFFER];
  const Bool object_steps = zm_objects_on && zm_strides_on;
  /* Has to run before zm_objects_count, which reads the steps this call writes to step_of. */
  if (zm_strides_on)
    zm_strides_count(f->stride, &f->steps, target.instance, start, zm_access_site[b], n, size,
                     object_steps ? step_of : NULL);
  if (zm_objects_on)
    zm_objects_count(&f->objects, target.tid, start, object_steps ? step_of : NULL, n, kind, width);
  zm_access_next[b] = start;
}

void zm_access_flush(void) {
  for (UWord b = 0; b < ZM_SLOTS; ++b) zm_access_flush_buffer(b);
}

/* A 10-byte access of kind 1 arrives as 21. No flush is needed first, because the buffered
   accesses belong to the same target. */
VG_REGPARM(3) void zm_access_odd(Addr a, UWord size_kind, ZmSite* site) {
  const UWord size = size_kind >> 1;
  const UInt kind = size_kind & 1;
  tl_assert(size > 0 && target.hits);
  zm_hit_n(table_of(zm_width_index(size)), a, 1);
  ZmFigures* f = target.figures;
  f->accesses[kind]++;
  f->bytes[kind] += size;
  if (zm_lines_on) zm_lines_count_one(zm_figures_lines(f), target.tid, a, size, kind == ZM_STORE);
  Word step = ZM_NO_STEP;
  if (site) zm_strides_count(f->stride, &f->steps, target.instance, &a, &site, 1, size, &step);
  if (zm_objects_on) zm_objects_count_one(&f->objects, target.tid, a, size, kind, step);
}

/* Goes from the widest stores to the narrowest, newest first, and drops a store only if its whole
   size fits in what is left of `bytes`. Stores already flushed are out of reach. */
void zm_access_take_back_stores(Addr lo, Addr hi, UWord bytes) {
  for (UInt w = ZM_WIDTHS; w > 0 && bytes > 0; --w) {
    const UInt b = ZM_BUFFER_OF(ZM_STORE, w - 1);
    const UWord size = 1u << (w - 1);
    Addr* const start = zm_access_buffer[b];
    UWord n = zm_access_next[b] - start;
    tl_assert(n <= ZM_ACCESS_BUFFER);
    const UWord oldest = n > TAKE_BACK_WINDOW ? n - TAKE_BACK_WINDOW : 0;
    /* Walking down keeps the index valid after a removal: the entries that moved have already been
       looked at. */
    for (UWord i = n; i > oldest && bytes >= size; --i) {
      const Addr a = start[i - 1];
      if (a < lo || a >= hi) continue;
      /* Close the gap: the accesses after it move down by one. */
      for (UWord k = i; k < n; ++k) {
        start[k - 1] = start[k];
        zm_access_site[b][k - 1] = zm_access_site[b][k];
      }
      --n;
      bytes -= size;
    }
    zm_access_next[b] = start + n;
  }
}
