/* Memory hit tables: how often each part of the address space was touched
   by one block, for one access width.

   A table is a hit map in the making.  It counts accesses per unit of
   2^shift bytes (shift starts at 6, one 64-byte line); `side` consecutive
   units form a chunk, and the table holds one row of `side` counters per
   touched chunk, at most `side` rows.  A final map of the same side can
   show no more than `side` chunks either, so when a new chunk arrives and
   all rows are taken, no map at this granularity could show the table:
   it halves its granularity (shift + 1), merging pairs of units, which
   loses nothing a map can show.  A table therefore never holds more than
   side x side counters, whatever the program's footprint.

   Turning a block's tables into maps is described in zm_result.c. */
#ifndef ZM_HITMAP_H
#define ZM_HITMAP_H

#include "pub_tool_basics.h"

/* Access widths with a map of their own: 1, 2, 4, 8, 16, 32 bytes. */
#define ZM_WIDTHS 6
#define ZM_FIRST_SHIFT 6
#define ZM_NO_CHUNK (~(UWord)0)
/* Entries of a table's row cache, a power of two. */
#define ZM_ROW_CACHE 64

typedef struct ZmHitTable {
  UInt shift;    /* one counter per 2^shift bytes */
  UInt rows;     /* chunks held */
  UInt capacity; /* rows with room in `chunks` and `cells` */
  /* Rows hit lately, direct-mapped by the chunk's low bits: a program's
     busy chunks are mostly neighbours (arrays, hash tables, the stack), so
     they rarely share an entry, and most accesses find their row here
     without the search of the index. */
  UWord cache_chunk[ZM_ROW_CACHE];
  ULong* cache_row[ZM_ROW_CACHE];
  UWord* chunks;      /* chunk index of each row, in order of arrival */
  ULong* cells;       /* rows x side counters */
  UWord* index_chunk; /* chunk -> row, open addressing over 2 x side slots */
  UInt* index_row;
} ZmHitTable;

/* The map side: a power of two from 2 to 1024. */
void zm_hit_set_side(UInt side);
UInt zm_hit_side(void);
extern UInt zm_side_log2;

ZmHitTable* zm_hit_new(void);

/* Slow path of zm_hit_n: finds or adds the row of a's chunk (coarsening the
   table when it is full) and puts it in the row cache. */
ULong* zm_hit_find_row(ZmHitTable* t, Addr a);

static inline void zm_hit_n(ZmHitTable* t, Addr a, ULong n) {
  const UWord chunk = a >> (t->shift + zm_side_log2);
  const UInt slot = chunk & (ZM_ROW_CACHE - 1);
  ULong* row = LIKELY(t->cache_chunk[slot] == chunk) ? t->cache_row[slot] : zm_hit_find_row(t, a);
  row[(a >> t->shift) & ((1u << zm_side_log2) - 1)] += n;
}

/* Halves the table's granularity until its shift is at least `shift`. */
void zm_hit_coarsen_to(ZmHitTable* t, UInt shift);

/* Adds every count of src into dst (coarsening dst as needed). */
void zm_hit_merge(ZmHitTable* dst, const ZmHitTable* src);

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
