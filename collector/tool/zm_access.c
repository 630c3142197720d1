#include "zm_access.h"

#include "zm_blocks.h"

Addr zm_access_buffer[ZM_WIDTHS][ZM_ACCESS_BUFFER];
Addr* zm_access_next[ZM_WIDTHS] = {zm_access_buffer[0], zm_access_buffer[1], zm_access_buffer[2],
                                   zm_access_buffer[3], zm_access_buffer[4], zm_access_buffer[5]};

VG_REGPARM(1) void zm_access_flush_width(UWord width) {
  const UWord n = zm_access_next[width] - zm_access_buffer[width];
  if (n == 0) return;
  ZmBlock* b = zm_cur_block;
  if (UNLIKELY(!b->hits[width])) b->hits[width] = zm_hit_new();
  ZmHitTable* t = b->hits[width];
  const Addr* a = zm_access_buffer[width];
  /* zm_hit_n, with the table's shift in a register until the slow path
     may change it. */
  const UWord mask = (1u << zm_side_log2) - 1;
  UInt shift = t->shift;
  for (UWord i = 0; i < n; ++i) {
    const UWord chunk = a[i] >> (shift + zm_side_log2);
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
  zm_access_next[width] = zm_access_buffer[width];
}

void zm_access_flush(void) {
  for (UWord w = 0; w < ZM_WIDTHS; ++w) zm_access_flush_width(w);
}
