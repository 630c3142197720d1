#include "zm_access.h"

#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_threadstate.h"

Addr zm_access_buffer[ZM_BUFFERS][ZM_ACCESS_BUFFER];
ZmSite* zm_access_site[ZM_BUFFERS][ZM_ACCESS_BUFFER];
Addr* zm_access_next[ZM_BUFFERS] = {
    zm_access_buffer[0], zm_access_buffer[1], zm_access_buffer[2],  zm_access_buffer[3],
    zm_access_buffer[4], zm_access_buffer[5], zm_access_buffer[6],  zm_access_buffer[7],
    zm_access_buffer[8], zm_access_buffer[9], zm_access_buffer[10], zm_access_buffer[11]};

/* Newest stores looked at by zm_access_take_back_stores, per buffer. */
#define TAKE_BACK_WINDOW 8

static ZmAccessTarget target;

void zm_access_retarget(const ZmAccessTarget* t) {
  tl_assert(t->hits && t->figures && t->instance != 0);
  zm_access_flush();
  target = *t;
  if (t->tid != VG_INVALID_THREADID) zm_figures_thread(t->figures, t->tid);
}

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
    const UWord chunk = a[i] >> (shift + side_log2);
    const UWord slot = chunk & (ZM_ROW_CACHE - 1);
    ULong* row;
    if (LIKELY(t->cache_chunk[slot] == chunk)) {
      row = t->cache_row[slot];
    } else {
      row = zm_hit_find_row(t, a[i]);
      shift = t->shift;
    }
    row[(a[i] >> shift) & mask]++;
  }
}

VG_REGPARM(1) void zm_access_flush_buffer(UWord b) {
  tl_assert(b < ZM_BUFFERS);
  Addr* const start = zm_access_buffer[b];
  const UWord n = zm_access_next[b] - start;
  if (n == 0) return;
  tl_assert(n <= ZM_ACCESS_BUFFER);
  tl_assert(target.hits);
  const UInt kind = b / ZM_WIDTHS, width = b % ZM_WIDTHS;
  const UWord size = 1u << width;
  count_hits(width, start, n);
  ZmFigures* f = target.figures;
  f->accesses[kind] += n;
  f->bytes[kind] += (ULong)n << width;
  if (zm_lines_on)
    zm_lines_count(zm_figures_lines(f), target.tid, start, n, size, kind == ZM_STORE);
  if (zm_strides_on)
    zm_strides_count(f->stride, &f->steps, target.instance, start, zm_access_site[b], n, size);
  zm_access_next[b] = start;
}

void zm_access_flush(void) {
  for (UWord b = 0; b < ZM_BUFFERS; ++b) zm_access_flush_buffer(b);
}

VG_REGPARM(3) void zm_access_odd(Addr a, UWord size_kind, ZmSite* site) {
  const UWord size = size_kind >> 1;
  const UInt kind = size_kind & 1;
  tl_assert(size > 0 && target.hits);
  zm_hit_n(table_of(zm_width_index(size)), a, 1);
  ZmFigures* f = target.figures;
  f->accesses[kind]++;
  f->bytes[kind] += size;
  if (zm_lines_on) zm_lines_count_one(zm_figures_lines(f), target.tid, a, size, kind == ZM_STORE);
  if (site) zm_strides_count(f->stride, &f->steps, target.instance, &a, &site, 1, size);
}

void zm_access_take_back_stores(Addr lo, Addr hi, UWord bytes) {
  for (UInt w = ZM_WIDTHS; w > 0 && bytes > 0; --w) {
    const UInt b = ZM_BUFFER_OF(ZM_STORE, w - 1);
    const UWord size = 1u << (w - 1);
    Addr* const start = zm_access_buffer[b];
    UWord n = zm_access_next[b] - start;
    tl_assert(n <= ZM_ACCESS_BUFFER);
    const UWord oldest = n > TAKE_BACK_WINDOW ? n - TAKE_BACK_WINDOW : 0;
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
