#include "zm_access.h"

#include "zm_blocks.h"

Addr zm_access_buffer[ZM_WIDTHS][ZM_ACCESS_BUFFER];
UWord zm_access_used[ZM_WIDTHS];

VG_REGPARM(1) void zm_access_flush_width(UWord width) {
  const UWord n = zm_access_used[width];
  if (n == 0) return;
  ZmBlock* b = zm_cur_block;
  if (UNLIKELY(!b->hits[width])) b->hits[width] = zm_hit_new();
  ZmHitTable* t = b->hits[width];
  const Addr* a = zm_access_buffer[width];
  /* zm_hit, with the table's fields in registers until the slow path may
     change them. */
  UInt shift = t->shift, mask = t->mask;
  ZmHitSlot* slots = t->slots;
  for (UWord i = 0; i < n; ++i) {
    const UWord unit = a[i] >> shift;
    ZmHitSlot* s = &slots[zm_hit_slot_of(unit, mask)];
    if (LIKELY(s->unit == unit)) {
      s->count++;
      continue;
    }
    zm_hit_add_slow(t, a[i], 1);
    shift = t->shift;
    mask = t->mask;
    slots = t->slots;
  }
  zm_access_used[width] = 0;
}

void zm_access_flush(void) {
  for (UWord w = 0; w < ZM_WIDTHS; ++w) zm_access_flush_width(w);
}
