#include "zm_hitmap.h"

#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_mallocfree.h"

#define ZM_FIRST_SLOTS 64

static UInt max_units = 64 * 64;

void zm_hit_set_limit(UInt limit) { max_units = limit < 1 ? 1 : limit; }

static UWord* new_units(UInt slots) {
  UWord* units = VG_(malloc)("zemlo.hit.units", slots * sizeof(UWord));
  for (UInt i = 0; i < slots; ++i) units[i] = ZM_EMPTY_UNIT;
  return units;
}

static void reset_cache(ZmHitTable* t) {
  t->last_unit = ZM_EMPTY_UNIT;
  t->last_count = NULL;
}

ZmHitTable* zm_hit_new(void) {
  ZmHitTable* t = VG_(malloc)("zemlo.hit.table", sizeof(ZmHitTable));
  t->shift = ZM_FIRST_SHIFT;
  t->used = 0;
  t->mask = ZM_FIRST_SLOTS - 1;
  t->units = new_units(ZM_FIRST_SLOTS);
  t->counts = VG_(calloc)("zemlo.hit.counts", ZM_FIRST_SLOTS, sizeof(ULong));
  reset_cache(t);
  return t;
}

void zm_hit_free(ZmHitTable* t) {
  if (!t) return;
  VG_(free)(t->units);
  VG_(free)(t->counts);
  VG_(free)(t);
}

static inline UInt slot_of(UWord unit, UInt mask) {
#if VG_WORDSIZE == 8
  return (UInt)((unit * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
#else
  return (UInt)(unit * 0x9E3779B9U) & mask;
#endif
}

/* Finds the slot of unit, inserting it with a zero count when missing.  The
   table must have a free slot. */
static UInt find_or_insert(ZmHitTable* t, UWord unit) {
  UInt s = slot_of(unit, t->mask);
  while (t->units[s] != unit) {
    if (t->units[s] == ZM_EMPTY_UNIT) {
      t->units[s] = unit;
      t->counts[s] = 0;
      ++t->used;
      return s;
    }
    s = (s + 1) & t->mask;
  }
  return s;
}

/* Rebuilds the table with `slots` slots at granularity `shift` (>= the
   current one), merging units that fall together. */
static void rebuild(ZmHitTable* t, UInt slots, UInt shift) {
  UWord* old_units = t->units;
  ULong* old_counts = t->counts;
  const UInt old_slots = t->mask + 1;
  const UInt coarser = shift - t->shift;
  t->units = new_units(slots);
  t->counts = VG_(calloc)("zemlo.hit.counts", slots, sizeof(ULong));
  t->mask = slots - 1;
  t->used = 0;
  t->shift = shift;
  for (UInt i = 0; i < old_slots; ++i) {
    if (old_units[i] == ZM_EMPTY_UNIT) continue;
    const UInt s = find_or_insert(t, old_units[i] >> coarser);
    t->counts[s] += old_counts[i];
  }
  VG_(free)(old_units);
  VG_(free)(old_counts);
  reset_cache(t);
}

/* Makes room for one more unit: more slots while the table may still grow,
   a coarser granularity once it holds as many units as a map can show. */
static void make_room(ZmHitTable* t) {
  const UInt slots = t->mask + 1;
  while (t->used >= max_units && t->shift < 8 * sizeof(Addr) - 1) {
    rebuild(t, slots, t->shift + 1);
  }
  if ((t->used + 1) * 4 > slots * 3) rebuild(t, slots * 2, t->shift);
}

void zm_hit_add_slow(ZmHitTable* t, Addr a, ULong n) {
  UWord unit = a >> t->shift;
  UInt s = slot_of(unit, t->mask);
  while (t->units[s] != unit && t->units[s] != ZM_EMPTY_UNIT) s = (s + 1) & t->mask;
  if (t->units[s] == ZM_EMPTY_UNIT) {
    make_room(t);
    unit = a >> t->shift;
    s = find_or_insert(t, unit);
  }
  t->counts[s] += n;
  t->last_unit = unit;
  t->last_count = &t->counts[s];
}

void zm_hit_merge(ZmHitTable* dst, ZmHitTable* src) {
  if (src->shift > dst->shift) rebuild(dst, dst->mask + 1, src->shift);
  const UInt slots = src->mask + 1;
  for (UInt i = 0; i < slots; ++i) {
    if (src->units[i] == ZM_EMPTY_UNIT) continue;
    /* Back to the first address of the unit; dst may coarsen meanwhile. */
    zm_hit_add_slow(dst, (Addr)(src->units[i] << src->shift), src->counts[i]);
  }
  reset_cache(dst);
}
