#include "zm_hitmap.h"

#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_mallocfree.h"

#define ZM_FIRST_SLOTS 64

static UInt max_units = 64 * 64;

void zm_hit_set_limit(UInt limit) { max_units = limit < 1 ? 1 : limit; }

static ZmHitSlot* new_slots(UInt n) {
  ZmHitSlot* slots = VG_(malloc)("zemlo.hit.slots", n * sizeof(ZmHitSlot));
  for (UInt i = 0; i < n; ++i) {
    slots[i].unit = ZM_EMPTY_UNIT;
    slots[i].count = 0;
  }
  return slots;
}

ZmHitTable* zm_hit_new(void) {
  ZmHitTable* t = VG_(malloc)("zemlo.hit.table", sizeof(ZmHitTable));
  t->shift = ZM_FIRST_SHIFT;
  t->used = 0;
  t->mask = ZM_FIRST_SLOTS - 1;
  t->slots = new_slots(ZM_FIRST_SLOTS);
  return t;
}

void zm_hit_free(ZmHitTable* t) {
  if (!t) return;
  VG_(free)(t->slots);
  VG_(free)(t);
}

/* Finds the slot of unit, inserting it with a zero count when missing.  The
   table must have a free slot. */
static ZmHitSlot* find_or_insert(ZmHitTable* t, UWord unit) {
  UInt s = zm_hit_slot_of(unit, t->mask);
  while (t->slots[s].unit != unit) {
    if (t->slots[s].unit == ZM_EMPTY_UNIT) {
      t->slots[s].unit = unit;
      t->slots[s].count = 0;
      ++t->used;
      break;
    }
    s = (s + 1) & t->mask;
  }
  return &t->slots[s];
}

/* Rebuilds the table with `n` slots at granularity `shift` (>= the current
   one), merging units that fall together. */
static void rebuild(ZmHitTable* t, UInt n, UInt shift) {
  ZmHitSlot* old = t->slots;
  const UInt old_n = t->mask + 1;
  const UInt coarser = shift - t->shift;
  t->slots = new_slots(n);
  t->mask = n - 1;
  t->used = 0;
  t->shift = shift;
  for (UInt i = 0; i < old_n; ++i) {
    if (old[i].unit == ZM_EMPTY_UNIT) continue;
    find_or_insert(t, old[i].unit >> coarser)->count += old[i].count;
  }
  VG_(free)(old);
}

/* Makes room for one more unit: more slots while the table may still grow,
   a coarser granularity once it holds as many units as a map can show. */
static void make_room(ZmHitTable* t) {
  const UInt n = t->mask + 1;
  while (t->used >= max_units && t->shift < 8 * sizeof(Addr) - 1) {
    rebuild(t, n, t->shift + 1);
  }
  if ((t->used + 1) * 4 > n * 3) rebuild(t, n * 2, t->shift);
}

void zm_hit_add_slow(ZmHitTable* t, Addr a, ULong count) {
  UWord unit = a >> t->shift;
  UInt s = zm_hit_slot_of(unit, t->mask);
  while (t->slots[s].unit != unit && t->slots[s].unit != ZM_EMPTY_UNIT) s = (s + 1) & t->mask;
  ZmHitSlot* slot = &t->slots[s];
  if (slot->unit == ZM_EMPTY_UNIT) {
    make_room(t);
    unit = a >> t->shift;
    slot = find_or_insert(t, unit);
  }
  slot->count += count;
}

void zm_hit_merge(ZmHitTable* dst, ZmHitTable* src) {
  if (src->shift > dst->shift) rebuild(dst, dst->mask + 1, src->shift);
  const UInt n = src->mask + 1;
  for (UInt i = 0; i < n; ++i) {
    if (src->slots[i].unit == ZM_EMPTY_UNIT) continue;
    /* Back to the first address of the unit; dst may coarsen meanwhile. */
    zm_hit_add_slow(dst, (Addr)(src->slots[i].unit << src->shift), src->slots[i].count);
  }
}
