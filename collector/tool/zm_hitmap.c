#include "zm_hitmap.h"

#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_mallocfree.h"

UInt zm_side_log2 = 6;
static UInt side = 64;

void zm_hit_set_side(UInt s) {
  /* The index masks slots with 2 x side - 1 and rows with side - 1. */
  tl_assert(s >= 2 && s <= 1024 && (s & (s - 1)) == 0);
  side = s;
  zm_side_log2 = 0;
  while ((1u << zm_side_log2) < s) ++zm_side_log2;
}

UInt zm_hit_side(void) { return side; }

/* The coarsest granularity: every address in one of two chunks. */
static UInt max_shift(void) { return 8 * sizeof(Addr) - 1 - zm_side_log2; }

static inline UInt index_slot(UWord chunk) {
#if VG_WORDSIZE == 8
  return (UInt)((chunk * 0x9E3779B97F4A7C15ULL) >> 32) & (2 * side - 1);
#else
  return (UInt)(chunk * 0x9E3779B9U) & (2 * side - 1);
#endif
}

static void clear_cache(ZmHitTable* t) {
  for (UInt i = 0; i < ZM_ROW_CACHE; ++i) {
    t->cache_chunk[i] = ZM_NO_CHUNK;
    t->cache_row[i] = NULL;
  }
}

static void clear_index(ZmHitTable* t) {
  for (UInt i = 0; i < 2 * side; ++i) t->index_chunk[i] = ZM_NO_CHUNK;
  clear_cache(t);
}

ZmHitTable* zm_hit_new(void) {
  ZmHitTable* t = VG_(calloc)("zemlo.hit.table", 1, sizeof(ZmHitTable));
  t->shift = ZM_FIRST_SHIFT;
  t->index_chunk = VG_(malloc)("zemlo.hit.index", 2 * side * sizeof(UWord));
  t->index_row = VG_(malloc)("zemlo.hit.index", 2 * side * sizeof(UInt));
  clear_index(t);
  return t;
}

/* Adds a row for `chunk`; the table must have fewer than `side` rows. */
static ULong* add_row(ZmHitTable* t, UWord chunk, UInt slot) {
  tl_assert(t->rows < side && slot < 2 * side);
  tl_assert(t->index_chunk[slot] == ZM_NO_CHUNK);
  if (t->rows == t->capacity) {
    t->capacity = t->capacity ? 2 * t->capacity : 4;
    if (t->capacity > side) t->capacity = side;
    t->chunks = VG_(realloc)("zemlo.hit.chunks", t->chunks, t->capacity * sizeof(UWord));
    t->cells = VG_(realloc)("zemlo.hit.cells", t->cells, (SizeT)t->capacity * side * sizeof(ULong));
    /* The remembered rows moved with the counters. */
    clear_cache(t);
  }
  const UInt row = t->rows++;
  tl_assert(row < t->capacity);
  t->chunks[row] = chunk;
  VG_(memset)(&t->cells[(SizeT)row * side], 0, side * sizeof(ULong));
  t->index_chunk[slot] = chunk;
  t->index_row[slot] = row;
  return &t->cells[(SizeT)row * side];
}

/* Rebuilds the table at granularity shift + 1. */
static void coarsen(ZmHitTable* t) {
  /* Past the coarsest granularity a chunk index would lose its top bit. */
  tl_assert(t->shift < max_shift());
  const UInt rows = t->rows, old_shift = t->shift;
  UWord* chunks = t->chunks;
  ULong* cells = t->cells;
  t->chunks = NULL;
  t->cells = NULL;
  t->rows = t->capacity = 0;
  t->shift = old_shift + 1;
  clear_index(t);
  for (UInt r = 0; r < rows; ++r) {
    for (UInt c = 0; c < side; ++c) {
      const ULong n = cells[(SizeT)r * side + c];
      if (n) zm_hit_n(t, (Addr)(((chunks[r] << zm_side_log2) | c) << old_shift), n);
    }
  }
  /* Pairs of units merged: never more rows than before. */
  tl_assert(t->rows <= rows);
  VG_(free)(chunks);
  VG_(free)(cells);
}

ULong* zm_hit_find_row(ZmHitTable* t, Addr a) {
  for (;;) {
    const UWord chunk = a >> (t->shift + zm_side_log2);
    /* At most `side` of the 2 x side slots are taken: the probe ends. */
    tl_assert(t->rows <= side);
    UInt s = index_slot(chunk);
    while (t->index_chunk[s] != ZM_NO_CHUNK && t->index_chunk[s] != chunk)
      s = (s + 1) & (2 * side - 1);
    ULong* row;
    if (t->index_chunk[s] == chunk) {
      tl_assert(t->index_row[s] < t->rows && t->chunks[t->index_row[s]] == chunk);
      row = &t->cells[(SizeT)t->index_row[s] * side];
    } else if (t->rows < side || t->shift >= max_shift()) {
      row = add_row(t, chunk, s);
    } else {
      coarsen(t);
      continue;
    }
    t->cache_chunk[chunk & (ZM_ROW_CACHE - 1)] = chunk;
    t->cache_row[chunk & (ZM_ROW_CACHE - 1)] = row;
    return row;
  }
}

void zm_hit_coarsen_to(ZmHitTable* t, UInt shift) {
  while (t->shift < shift && t->shift < max_shift()) coarsen(t);
}

void zm_hit_merge(ZmHitTable* dst, const ZmHitTable* src) {
  /* A coarse unit added to a finer table would land in its first cell. */
  zm_hit_coarsen_to(dst, src->shift);
  tl_assert(dst->shift >= src->shift);
  for (UInt r = 0; r < src->rows; ++r) {
    for (UInt c = 0; c < side; ++c) {
      const ULong n = src->cells[(SizeT)r * side + c];
      if (n) zm_hit_n(dst, (Addr)(((src->chunks[r] << zm_side_log2) | c) << src->shift), n);
    }
  }
}
