#include "zm_lines.h"

#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_threadstate.h"

#define ZM_NO_PAGE (~(UWord)0)
#define LINES_PER_PAGE (1u << (ZM_PAGE_SHIFT - ZM_LINE_SHIFT))

typedef struct {
  UWord page;    /* address >> ZM_PAGE_SHIFT; ZM_NO_PAGE when the slot is free */
  ULong lines;   /* bit l: line l of the page was touched */
  ULong written; /* bit l: line l was written */
  UInt owner;    /* the thread that touched the page first */
  UInt share;    /* 0, or 1 + index into the set's shares */
} ZmPage;

/* The threads of a page that two or more threads touched. */
typedef struct {
  UShort first[LINES_PER_PAGE]; /* the thread that touched each line first */
  ULong shared;                 /* lines that another thread touched too */
} ZmShare;

typedef struct {
  UWord page;
  ZmPage* entry;
} ZmCached;

struct ZmLineSet {
  ZmPage* slots; /* open addressing, at most half full */
  UInt capacity; /* a power of two */
  UInt used;
  ZmShare* shares;
  UInt n_shares, cap_shares;
  Bool exact;
  /* The pages of all sets of its kind, and the most they may keep. */
  UInt* pool;
  UInt pool_max;
  /* Pages that the thread cache_tid alone has touched, so that an access
     only sets bits in them, direct-mapped by the page's low bits. */
  ThreadId cache_tid;
  ZmCached* cache;
  UInt cache_mask;
  /* Lines the same thread has lately been found to have touched (recent[0])
     and written (recent[1]) already, direct-mapped by the line's low bits:
     most accesses go to such lines and need not look for their page. */
  UWord* recent[2];
  UInt recent_mask;
  /* Both grow with the set, up to ZM_PAGE_CACHE and ZM_RECENT_LINES, so
     that a block touching a few pages has a small set. */
};

static UInt page_bound = 4096;
static UInt total_pages; /* in all sets */

/* Where the bits of pages that are not kept go. */
static ZmPage sink;

void zm_lines_set_page_bound(UInt pages) {
  tl_assert(pages > 0);
  page_bound = pages;
}
UInt zm_lines_page_bound(void) { return page_bound; }

static void clear_cache(ZmLineSet* s) {
  for (UInt i = 0; i <= s->cache_mask; ++i) s->cache[i].page = ZM_NO_PAGE;
  for (UInt i = 0; i <= s->recent_mask; ++i) s->recent[0][i] = s->recent[1][i] = ZM_NO_PAGE;
}

static UInt at_most(UInt n, UInt max) { return n < max ? n : max; }

/* Sizes the caches for the set's capacity and empties them. */
static void size_caches(ZmLineSet* s) {
  const UInt cache = at_most(s->capacity, ZM_PAGE_CACHE);
  const UInt recent = at_most(4 * s->capacity, ZM_RECENT_LINES);
  if (!s->cache || cache != s->cache_mask + 1) {
    VG_(free)(s->cache);
    s->cache = VG_(malloc)("zemlo.lines.cache", cache * sizeof(ZmCached));
    s->cache_mask = cache - 1;
  }
  if (!s->recent[0] || recent != s->recent_mask + 1) {
    for (UInt k = 0; k < 2; ++k) {
      VG_(free)(s->recent[k]);
      s->recent[k] = VG_(malloc)("zemlo.lines.recent", recent * sizeof(UWord));
    }
    s->recent_mask = recent - 1;
  }
  clear_cache(s);
}

static void grow(ZmLineSet* s);

ZmLineSet* zm_lines_new(void) { return zm_lines_new_pooled(&total_pages, ZM_LINES_TOTAL_PAGES); }

ZmLineSet* zm_lines_new_pooled(UInt* pool, UInt pool_max) {
  ZmLineSet* s = VG_(calloc)("zemlo.lines.set", 1, sizeof(ZmLineSet));
  s->exact = True;
  s->pool = pool;
  s->pool_max = pool_max;
  s->cache_tid = VG_INVALID_THREADID;
  grow(s);
  return s;
}

void zm_lines_free(ZmLineSet* s) {
  if (!s) return;
  tl_assert(*s->pool >= s->used);
  *s->pool -= s->used;
  VG_(free)(s->slots);
  VG_(free)(s->shares);
  VG_(free)(s->cache);
  VG_(free)(s->recent[0]);
  VG_(free)(s->recent[1]);
  VG_(free)(s);
}

static inline UInt page_slot(UWord page, UInt capacity) {
#if VG_WORDSIZE == 8
  return (UInt)((page * 0x9E3779B97F4A7C15ULL) >> 32) & (capacity - 1);
#else
  return (UInt)(page * 0x9E3779B9U) & (capacity - 1);
#endif
}

static void grow(ZmLineSet* s) {
  ZmPage* old = s->slots;
  const UInt old_capacity = s->capacity;
  s->capacity = old_capacity ? 2 * old_capacity : 16;
  s->slots = VG_(malloc)("zemlo.lines.slots", (SizeT)s->capacity * sizeof(ZmPage));
  for (UInt i = 0; i < s->capacity; ++i) s->slots[i].page = ZM_NO_PAGE;
  for (UInt i = 0; i < old_capacity; ++i) {
    if (old[i].page == ZM_NO_PAGE) continue;
    UInt k = page_slot(old[i].page, s->capacity);
    while (s->slots[k].page != ZM_NO_PAGE) k = (k + 1) & (s->capacity - 1);
    s->slots[k] = old[i];
  }
  VG_(free)(old);
  /* The cached entries moved. */
  size_caches(s);
}

/* The entry of `page`, added for thread `tid` when missing; NULL when the
   page is not kept (the set is then inexact). */
static ZmPage* find_or_add(ZmLineSet* s, UWord page, ThreadId tid) {
  UInt k = page_slot(page, s->capacity);
  while (s->slots[k].page != ZM_NO_PAGE) {
    if (s->slots[k].page == page) return &s->slots[k];
    k = (k + 1) & (s->capacity - 1);
  }
  if (s->used >= page_bound || *s->pool >= s->pool_max) {
    s->exact = False;
    return NULL;
  }
  if (2 * (s->used + 1) > s->capacity) grow(s);
  k = page_slot(page, s->capacity);
  while (s->slots[k].page != ZM_NO_PAGE) k = (k + 1) & (s->capacity - 1);
  ZmPage* e = &s->slots[k];
  e->page = page;
  e->lines = e->written = 0;
  e->owner = tid;
  e->share = 0;
  ++s->used;
  ++*s->pool;
  return e;
}

static ZmShare* share_of(ZmLineSet* s, ZmPage* e) {
  if (e->share) return &s->shares[e->share - 1];
  if (s->n_shares == s->cap_shares) {
    s->cap_shares = s->cap_shares ? 2 * s->cap_shares : 8;
    s->shares = VG_(realloc)("zemlo.lines.shares", s->shares, s->cap_shares * sizeof(ZmShare));
  }
  ZmShare* sh = &s->shares[s->n_shares++];
  /* Every line touched so far was touched by the page's owner. */
  for (UInt l = 0; l < LINES_PER_PAGE; ++l) sh->first[l] = (UShort)e->owner;
  sh->shared = 0;
  e->share = s->n_shares;
  return sh;
}

/* Touches one line whose page is not in the cache. */
static void touch_slow(ZmLineSet* s, UWord line, ThreadId tid, Bool store) {
  const UWord page = line >> (ZM_PAGE_SHIFT - ZM_LINE_SHIFT);
  ZmPage* e = find_or_add(s, page, tid);
  /* After find_or_add: the cache may have grown. */
  const UInt slot = page & s->cache_mask;
  if (!e) {
    /* Later accesses to the page land in the sink at once. */
    s->cache[slot].page = page;
    s->cache[slot].entry = &sink;
    return;
  }
  const UInt l = line & (LINES_PER_PAGE - 1);
  const ULong bit = 1ULL << l;
  if (e->owner == tid && !e->share) {
    s->cache[slot].page = page;
    s->cache[slot].entry = e;
  } else {
    ZmShare* sh = share_of(s, e);
    if (!(e->lines & bit))
      sh->first[l] = (UShort)tid;
    else if (sh->first[l] != tid)
      sh->shared |= bit;
  }
  e->lines |= bit;
  if (store) e->written |= bit;
}

static inline void touch(ZmLineSet* s, UWord line, ThreadId tid, Bool store) {
  const UWord page = line >> (ZM_PAGE_SHIFT - ZM_LINE_SHIFT);
  const UInt slot = page & s->cache_mask;
  if (LIKELY(s->cache[slot].page == page)) {
    ZmPage* e = s->cache[slot].entry;
    const ULong bit = 1ULL << (line & (LINES_PER_PAGE - 1));
    e->lines |= bit;
    if (store) e->written |= bit;
  } else {
    touch_slow(s, line, tid, store);
  }
}

static void use_cache_for(ZmLineSet* s, ThreadId tid) {
  if (s->cache_tid == tid) return;
  clear_cache(s);
  s->cache_tid = tid;
}

/* Touches a line unless it is known to be recorded already. */
static inline void touch_new(ZmLineSet* s, UInt kind, UWord line, ThreadId tid, Bool store) {
  if (LIKELY(s->recent[kind][line & s->recent_mask] == line)) return;
  touch(s, line, tid, store);
  /* A page the set did not keep, or one two threads touch, is looked at
     again each time. (The caches may have grown in touch.) */
  const UWord page = line >> (ZM_PAGE_SHIFT - ZM_LINE_SHIFT);
  const ZmCached* c = &s->cache[page & s->cache_mask];
  if (c->page == page && c->entry != &sink) s->recent[kind][line & s->recent_mask] = line;
}

void zm_lines_count(ZmLineSet* s, ThreadId tid, const Addr* addrs, UWord n, UInt size, Bool store) {
  tl_assert(size >= 1 && size <= (1u << ZM_LINE_SHIFT));
  use_cache_for(s, tid);
  const UInt kind = store ? 1 : 0;
  for (UWord i = 0; i < n; ++i) {
    const Addr a = addrs[i];
    const UWord line = a >> ZM_LINE_SHIFT;
    touch_new(s, kind, line, tid, store);
    if (UNLIKELY((a & ((1u << ZM_LINE_SHIFT) - 1)) + size > (1u << ZM_LINE_SHIFT)))
      touch_new(s, kind, line + 1, tid, store);
  }
}

void zm_lines_count_one(ZmLineSet* s, ThreadId tid, Addr a, UWord size, Bool store) {
  if (size == 0) return;
  use_cache_for(s, tid);
  const UWord first = a >> ZM_LINE_SHIFT, last = (a + size - 1) >> ZM_LINE_SHIFT;
  for (UWord line = first; line <= last; ++line) touch(s, line, tid, store);
}

static UInt first_thread(const ZmLineSet* s, const ZmPage* e, UInt l) {
  return e->share ? s->shares[e->share - 1].first[l] : e->owner;
}

void zm_lines_merge(ZmLineSet* into, const ZmLineSet* from) {
  if (!from->exact) into->exact = False;
  for (UInt i = 0; i < from->capacity; ++i) {
    const ZmPage* f = &from->slots[i];
    if (f->page == ZM_NO_PAGE) continue;
    ZmPage* e = find_or_add(into, f->page, f->owner);
    if (!e) continue;
    if (e->lines == 0) {
      /* New here: the page as it is. */
      e->lines = f->lines;
      e->written = f->written;
      if (f->share) {
        ZmShare copy = from->shares[f->share - 1];
        *share_of(into, e) = copy;
      }
      continue;
    }
    if (!e->share && !f->share && e->owner == f->owner) {
      e->lines |= f->lines;
      e->written |= f->written;
      continue;
    }
    ZmShare* sh = share_of(into, e);
    if (f->share) sh->shared |= from->shares[f->share - 1].shared;
    for (UInt l = 0; l < LINES_PER_PAGE; ++l) {
      const ULong bit = 1ULL << l;
      if (!(f->lines & bit)) continue;
      const UInt t = first_thread(from, f, l);
      if (!(e->lines & bit))
        sh->first[l] = (UShort)t;
      else if (sh->first[l] != t)
        sh->shared |= bit;
    }
    e->lines |= f->lines;
    e->written |= f->written;
  }
  /* Entries moved or changed owner state: look them up again. */
  clear_cache(into);
}

ZmLineCounts zm_lines_counts(const ZmLineSet* s) {
  ZmLineCounts c = {0, 0, 0, s->exact};
  for (UInt i = 0; i < s->capacity; ++i) {
    const ZmPage* e = &s->slots[i];
    if (e->page == ZM_NO_PAGE) continue;
    c.lines += __builtin_popcountll(e->lines);
    if (e->share) {
      const ULong shared = s->shares[e->share - 1].shared;
      c.shared += __builtin_popcountll(shared);
      c.shared_written += __builtin_popcountll(shared & e->written);
    }
  }
  return c;
}
