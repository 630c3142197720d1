/* Memory hit tables: how often each part of the address space was touched
   by one block, for one access width.

   A table counts accesses per unit of 2^shift bytes (shift starts at 6, one
   64-byte line) in an open-addressing hash table of touched units.  Its
   size is bounded by the map it will become, not by the program's
   footprint: a map of side S has S x S cells, so once a table holds more
   than S x S distinct units no map of this granularity can show them and
   the table halves its granularity (shift + 1), merging pairs of units.
   That loses nothing the final map could show.

   Turning a block's tables into maps (zm_layout_*) is described in
   zm_result.c. */
#ifndef ZM_HITMAP_H
#define ZM_HITMAP_H

#include "pub_tool_basics.h"

/* Access widths with a map of their own: 1, 2, 4, 8, 16, 32 bytes. */
#define ZM_WIDTHS 6
#define ZM_FIRST_SHIFT 6
#define ZM_EMPTY_UNIT (~(UWord)0)

typedef struct ZmHitTable {
  UWord last_unit;   /* one-entry cache of the last unit hit */
  ULong* last_count; /* its counter */
  UInt shift;        /* granularity: one counter per 2^shift bytes */
  UInt used;         /* distinct units held */
  UInt mask;         /* slots - 1; slots is a power of two */
  UWord* units;      /* ZM_EMPTY_UNIT marks a free slot */
  ULong* counts;
} ZmHitTable;

/* The largest number of distinct units a table keeps (side x side). */
void zm_hit_set_limit(UInt max_units);

ZmHitTable* zm_hit_new(void);
void zm_hit_free(ZmHitTable* t);

/* Slow path of zm_hit: finds or inserts the unit, growing or coarsening. */
void zm_hit_add_slow(ZmHitTable* t, Addr a, ULong n);

static inline void zm_hit(ZmHitTable* t, Addr a) {
  const UWord unit = a >> t->shift;
  if (LIKELY(unit == t->last_unit)) {
    ++*t->last_count;
    return;
  }
  zm_hit_add_slow(t, a, 1);
}

/* Adds every count of src into dst (coarsening either as needed). */
void zm_hit_merge(ZmHitTable* dst, ZmHitTable* src);

/* Width index of an access of `size` bytes: sizes 1, 2, 4, 8, 16, 32 have
   their own map; any other size counts in the map of the next larger of
   these widths, and sizes above 32 in the 32-byte map. */
static inline UInt zm_width_index(UInt size) {
  if (size <= 1) return 0;
  if (size <= 2) return 1;
  if (size <= 4) return 2;
  if (size <= 8) return 3;
  if (size <= 16) return 4;
  return 5;
}

#endif
