/*
 * Classifies each memory access by its distance from the previous address at the same site, and
 * tallies how often each distance recurs. zm_site_of finds or creates a site's state;
 * zm_strides_count passes accesses through it, adding to the caller's class totals at once but
 * holding step counts back in the site as a run. A run reaches its step table when the step or
 * instance changes, so zm_strides_finish_runs has to come before the tables are read.
 */
#include "zm_strides.h"

#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_mallocfree.h"

/* While `run` is nonzero, `steps` must point to a live table: the run is written there later,
   possibly during an access of another instance. */
struct ZmSite {
  Addr last;      /* the previous address, in `instance` */
  Word step;      /* the step before; the access size when there was none */
  ULong instance; /* 0: never used */
  ULong run;      /* unit or constant accesses with `step` not yet in `steps` */
  ZmSteps* steps; /* the table of the block `instance` belongs to */
  Addr guest;
  UInt ordinal;
  struct ZmSite* next; /* in its hash chain */
};

/* ---- the sites ---- */

#define SITE_BUCKETS (1u << 16)
#define SITES_PER_CHUNK 4096

static ZmSite** buckets;
/* Sites are carved out of chunks of SITES_PER_CHUNK; the chunks are kept
   for the walk over all sites at the end. */
static ZmSite** chunks;
/* Starting with a "full" chunk makes the first new site allocate one. */
static UInt n_chunks, cap_chunks, used_in_chunk = SITES_PER_CHUNK;

static inline UInt site_bucket(Addr guest, UInt ordinal) {
  const UWord h = (UWord)guest * 31u + ordinal;
#if VG_WORDSIZE == 8
  return (UInt)((h * 0x9E3779B97F4A7C15ULL) >> 40) & (SITE_BUCKETS - 1);
#else
  return (UInt)((h * 0x9E3779B9U) >> 12) & (SITE_BUCKETS - 1);
#endif
}

ZmSite* zm_site_of(Addr guest, UInt ordinal) {
  if (!buckets) buckets = VG_(calloc)("zemlo.sites.buckets", SITE_BUCKETS, sizeof(ZmSite*));
  const UInt b = site_bucket(guest, ordinal);
  for (ZmSite* s = buckets[b]; s; s = s->next) {
    if (s->guest == guest && s->ordinal == ordinal) return s;
  }
  if (used_in_chunk == SITES_PER_CHUNK) {
    if (n_chunks == cap_chunks) {
      cap_chunks = cap_chunks ? 2 * cap_chunks : 16;
      chunks = VG_(realloc)("zemlo.sites.chunks", chunks, cap_chunks * sizeof(ZmSite*));
    }
    /* Only the array of chunk pointers is reallocated, so a ZmSite pointer stays valid as sites
       are added. Zeroed memory gives new sites instance 0 and no run. */
    chunks[n_chunks++] = VG_(calloc)("zemlo.sites", SITES_PER_CHUNK, sizeof(ZmSite));
    used_in_chunk = 0;
  }
  ZmSite* s = &chunks[n_chunks - 1][used_in_chunk++];
  s->guest = guest;
  s->ordinal = ordinal;
  s->next = buckets[b];
  buckets[b] = s;
  return s;
}

/* ---- step tables ---- */

static inline UInt step_slot(Word step, UInt capacity) {
#if VG_WORDSIZE == 8
  return (UInt)(((UWord)step * 0x9E3779B97F4A7C15ULL) >> 32) & (capacity - 1);
#else
  return (UInt)((UWord)step * 0x9E3779B9U) & (capacity - 1);
#endif
}

void zm_steps_init(ZmSteps* s) { zm_steps_init_bounded(s, ZM_STEPS_MAX); }

void zm_steps_init_bounded(ZmSteps* s, UInt max) {
  tl_assert(max > 0 && max <= ZM_STEPS_MAX);
  s->slots = NULL;
  s->capacity = s->used = 0;
  s->exact = True;
  s->max = max;
}

void zm_steps_free(ZmSteps* s) {
  VG_(free)(s->slots);
  s->slots = NULL;
  s->capacity = s->used = 0;
}

static void grow_steps(ZmSteps* s) {
  ZmStep* old = s->slots;
  const UInt old_capacity = s->capacity;
  /* Capacity stays a power of two, which the masks in step_slot and the probing rely on. */
  s->capacity = old_capacity ? 2 * old_capacity : 16;
  s->slots = VG_(calloc)("zemlo.steps", s->capacity, sizeof(ZmStep));
  for (UInt i = 0; i < old_capacity; ++i) {
    if (old[i].count == 0) continue;
    UInt k = step_slot(old[i].step, s->capacity);
    while (s->slots[k].count != 0) k = (k + 1) & (s->capacity - 1);
    s->slots[k] = old[i];
  }
  VG_(free)(old);
}

void zm_steps_add(ZmSteps* s, Word step, ULong count) {
  /* A count of 0 marks an empty slot, so an entry stored with it would be lost yet still raise
     `used`. */
  if (count == 0) return;
  if (s->capacity > 0) {
    UInt k = step_slot(step, s->capacity);
    while (s->slots[k].count != 0) {
      if (s->slots[k].step == step) {
        s->slots[k].count += count;
        return;
      }
      k = (k + 1) & (s->capacity - 1);
    }
  }
  /* A full table goes on counting the steps it holds; a new step is dropped and `exact` records
     the loss. */
  if (s->used >= s->max) {
    s->exact = False;
    return;
  }
  /* At most half the slots are filled, so probing meets an empty one: with 16 slots, the ninth
     step grows the table to 32. */
  if (2 * (s->used + 1) > s->capacity) grow_steps(s);
  UInt k = step_slot(step, s->capacity);
  while (s->slots[k].count != 0) k = (k + 1) & (s->capacity - 1);
  s->slots[k].step = step;
  s->slots[k].count = count;
  ++s->used;
}

void zm_steps_merge(ZmSteps* into, const ZmSteps* from) {
  if (!from->exact) into->exact = False;
  for (UInt i = 0; i < from->capacity; ++i) {
    if (from->slots[i].count) zm_steps_add(into, from->slots[i].step, from->slots[i].count);
  }
}

/* Ties go to the smaller step, so the ranking does not depend on slot order. */
static Bool before(const ZmStep* a, const ZmStep* b) {
  return a->count > b->count || (a->count == b->count && a->step < b->step);
}

UInt zm_steps_top(const ZmSteps* s, ZmStep* top, UInt max) {
  tl_assert(max > 0);
  UInt n = 0;
  for (UInt i = 0; i < s->capacity; ++i) {
    const ZmStep* c = &s->slots[i];
    if (c->count == 0) continue;
    /* Insertion into the short sorted list; a full list drops its last. */
    UInt k;
    if (n < max) {
      k = n++;
    } else {
      if (!before(c, &top[max - 1])) continue;
      k = max - 1;
    }
    while (k > 0 && before(c, &top[k - 1])) {
      top[k] = top[k - 1];
      --k;
    }
    top[k] = *c;
  }
  return n;
}

/* ---- classifying ---- */

static inline void end_run(ZmSite* s) {
  if (s->run) zm_steps_add(s->steps, s->step, s->run);
  s->run = 0;
}

/* For 8-byte accesses at 0, 8, 16, 48, 80, 112 the classes are none, unit, unit, irregular,
   constant, constant, and the table ends with step 8 twice and step 32 twice. A new step other
   than the access size is irregular until it repeats, and that first occurrence stays out of the
   table. */
void zm_strides_count(ULong* classes, ZmSteps* steps, ULong instance, const Addr* addrs,
                      ZmSite* const* sites, UWord n, UWord size, Word* step_of) {
  tl_assert(instance != 0);
  ULong unit = 0, constant = 0, irregular = 0, none = 0;
  for (UWord i = 0; i < n; ++i) {
    ZmSite* s = sites[i];
    const Addr a = addrs[i];
    Word counted = ZM_NO_STEP;
    if (UNLIKELY(s->instance != instance)) {
      /* Must come before `steps` is replaced: the pending run belongs to the old instance's table. */
      end_run(s);
      s->instance = instance;
      s->steps = steps;
      s->step = (Word)size; /* no step yet: only a unit step matches it */
      ++none;
    } else {
      const Word step = (Word)(a - s->last);
      if (LIKELY(step == s->step)) {
        if (step == (Word)size)
          ++unit;
        else
          ++constant;
        ++s->run;
        counted = step;
      } else {
        end_run(s);
        s->step = step;
        if (step == (Word)size) {
          ++unit;
          s->run = 1;
          counted = step;
        } else {
          ++irregular;
        }
      }
    }
    s->last = a;
    if (step_of) step_of[i] = counted;
  }
  classes[ZM_STRIDE_UNIT] += unit;
  classes[ZM_STRIDE_CONSTANT] += constant;
  classes[ZM_STRIDE_IRREGULAR] += irregular;
  classes[ZM_STRIDE_NONE] += none;
}

/* Calls fn on every site. */
static void for_each_site(void (*fn)(ZmSite*)) {
  for (UInt c = 0; c < n_chunks; ++c) {
    const UInt used = c + 1 == n_chunks ? used_in_chunk : SITES_PER_CHUNK;
    for (UInt i = 0; i < used; ++i) fn(&chunks[c][i]);
  }
}

/* Drops the pending run uncounted. Instance 0 matches no caller's instance, so the site's next
   access starts afresh. */
static void forget(ZmSite* s) {
  s->run = 0;
  s->instance = 0;
  s->steps = NULL;
}

/* Keeps each site's instance, address and step, so counting can continue afterwards. */
void zm_strides_finish_runs(void) { for_each_site(end_run); }
void zm_strides_forget_runs(void) { for_each_site(forget); }
