#include "zm_objects.h"

#include "pub_tool_aspacemgr.h"
#include "pub_tool_debuginfo.h"
#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_libcprint.h"
#include "pub_tool_machine.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_threadstate.h"
#include "zm_access.h"
#include "zm_figures.h"
#include "zm_heap.h"
#include "zm_regions.h"

Bool zm_objects_on = False;

/* Valgrind's core walks a module's symbol table for its own tools; tools
   are not given a header for it. On x86 and amd64 a symbol has one
   address. */
typedef struct {
  Addr main;
} ZmSymAvmas;
extern Int VG_(DebugInfo_syms_howmany)(const DebugInfo* di);
extern void VG_(DebugInfo_syms_getidx)(const DebugInfo* di, Int idx, ZmSymAvmas* avmas, UInt* size,
                                       const HChar** pri_name, const HChar*** sec_names,
                                       Bool* isText, Bool* isIFunc, Bool* isGlobal);
extern void VG_(demangle)(Bool do_cxx_demangling, Bool do_z_demangling, const HChar* orig,
                          const HChar** result);

/* ---- the objects ---- */

static ZmObject** objects;
static UInt n_objects, cap_objects;
static ZmObject* other; /* "other objects", made when first needed */

ZmObject* zm_object_new(ZmObjKind kind, const HChar* name) {
  if (n_objects == cap_objects) {
    cap_objects = cap_objects ? 2 * cap_objects : 256;
    objects = VG_(realloc)("zemlo.objects", objects, cap_objects * sizeof(ZmObject*));
  }
  ZmObject* o = VG_(calloc)("zemlo.object", 1, sizeof(ZmObject));
  o->id = n_objects + 1;
  o->kind = kind;
  o->name = VG_(strdup)("zemlo.object.name", name);
  objects[n_objects++] = o;
  return o;
}

UInt zm_objects_total(void) { return n_objects; }

void zm_object_add_range(ZmObject* o, Addr lo, Addr hi) {
  if (lo >= hi) return;
  if (!o->ranges)
    o->ranges = VG_(malloc)("zemlo.object.ranges", ZM_OBJECT_RANGES * sizeof(*o->ranges));
  /* Ranges that overlap become one; that one may reach others. */
  UInt merged = o->n_ranges;
  for (UInt i = 0; i < o->n_ranges; ++i) {
    Addr* r = o->ranges[i];
    if (!(lo < r[1] && r[0] < hi)) continue;
    if (r[0] < lo) lo = r[0];
    if (r[1] > hi) hi = r[1];
    if (merged == o->n_ranges) {
      merged = i;
      continue;
    }
    /* Absorbed: the last takes its place and is looked at again. */
    o->ranges[i][0] = o->ranges[o->n_ranges - 1][0];
    o->ranges[i][1] = o->ranges[o->n_ranges - 1][1];
    --o->n_ranges;
    --i;
  }
  if (merged < o->n_ranges) {
    o->ranges[merged][0] = lo;
    o->ranges[merged][1] = hi;
    return;
  }
  if (o->n_ranges < ZM_OBJECT_RANGES) {
    o->ranges[o->n_ranges][0] = lo;
    o->ranges[o->n_ranges][1] = hi;
    o->n_ranges++;
    return;
  }
  /* Full: it takes the place of the smallest when it is larger. */
  UInt smallest = 0;
  for (UInt i = 1; i < o->n_ranges; ++i)
    if (o->ranges[i][1] - o->ranges[i][0] < o->ranges[smallest][1] - o->ranges[smallest][0])
      smallest = i;
  if (hi - lo > o->ranges[smallest][1] - o->ranges[smallest][0]) {
    o->ranges[smallest][0] = lo;
    o->ranges[smallest][1] = hi;
  }
}

static ZmObject* other_object(void) {
  if (!other) other = zm_object_new(ZM_OBJ_OTHER, "other objects");
  return other;
}

/* ---- stacks ---- */

static ZmObject** stack_of; /* per thread slot */
/* The threads that ran and have not exited, whose stacks are looked at. */
static ThreadId* live_threads;
static UInt n_live_threads;
static Bool* is_live_thread;

void zm_objects_thread_runs(ThreadId tid) {
  if (is_live_thread[tid]) return;
  zm_access_flush();
  is_live_thread[tid] = True;
  live_threads[n_live_threads++] = tid;
  zm_objects_changed();
}

void zm_objects_thread_exit(ThreadId tid) {
  if (!is_live_thread[tid]) return;
  zm_access_flush();
  is_live_thread[tid] = False;
  for (UInt i = 0; i < n_live_threads; ++i) {
    if (live_threads[i] != tid) continue;
    live_threads[i] = live_threads[--n_live_threads];
    break;
  }
  zm_objects_changed();
}

/* The thread's stack, [*lo, *hi); False when Valgrind knows none. */
static Bool stack_range(ThreadId tid, Addr* lo, Addr* hi) {
  const Addr max = VG_(thread_get_stack_max)(tid);
  const SizeT size = VG_(thread_get_stack_size)(tid);
  if (max == 0 || size == 0) return False;
  *hi = max + 1;
  *lo = *hi - size;
  return True;
}

static ZmObject* stack_object(ThreadId tid) {
  if (!stack_of[tid]) {
    HChar name[40];
    VG_(snprintf)(name, sizeof(name), "stack of thread %u", (UInt)tid);
    stack_of[tid] = zm_object_new(ZM_OBJ_STACK, name);
    stack_of[tid]->thread = tid;
  }
  return stack_of[tid];
}

/* ---- globals: the data symbols of each module ---- */

typedef struct {
  Addr lo, hi;
  Int index; /* in the module's symbol table */
  ZmObject* object;
} Global;

typedef struct {
  const DebugInfo* di;
  Addr text; /* with di, to tell a module from a later one at the same place */
  Addr lo, hi;
  Global* globals;
  UInt n;
} Module;

static Module* modules; /* ascending by lo */
static UInt n_modules;
static Bool modules_stale = True;

static Int cmp_global(const void* a, const void* b) {
  const Global* x = a;
  const Global* y = b;
  return x->lo < y->lo ? -1 : x->lo > y->lo ? 1 : x->hi > y->hi ? -1 : x->hi < y->hi;
}

static Int cmp_module(const void* a, const void* b) {
  const Module* x = a;
  const Module* y = b;
  return x->lo < y->lo ? -1 : x->lo > y->lo;
}

static void read_module(Module* m) {
  const Int n = VG_(DebugInfo_syms_howmany)(m->di);
  m->globals = VG_(malloc)("zemlo.globals", (n > 0 ? n : 1) * sizeof(Global));
  m->n = 0;
  for (Int i = 0; i < n; ++i) {
    ZmSymAvmas at = {0};
    UInt size = 0;
    const HChar* name = NULL;
    Bool text = True, ifunc = False, global = False;
    VG_(DebugInfo_syms_getidx)(m->di, i, &at, &size, &name, NULL, &text, &ifunc, &global);
    if (text || size == 0 || at.main == 0 || !name) continue;
    Global* g = &m->globals[m->n++];
    g->lo = at.main;
    g->hi = at.main + size;
    g->index = i;
    g->object = NULL;
  }
  VG_(ssort)(m->globals, m->n, sizeof(Global), cmp_global);
  /* Aliases and symbols inside others: the first (largest) of those that
     begin at an address holds it. */
  UInt kept = 0;
  for (UInt i = 0; i < m->n; ++i) {
    if (kept > 0 && m->globals[i].lo < m->globals[kept - 1].hi) continue;
    m->globals[kept++] = m->globals[i];
  }
  m->n = kept;
  m->lo = kept ? m->globals[0].lo : 0;
  m->hi = kept ? m->globals[kept - 1].hi : 0;
}

/* Brings the module list in line with Valgrind's: modules loaded since
   are read, those unloaded are dropped (their objects stay). */
static void refresh_modules(void) {
  modules_stale = False;
  UInt count = 0;
  for (const DebugInfo* di = VG_(next_DebugInfo)(NULL); di; di = VG_(next_DebugInfo)(di)) ++count;
  Module* fresh = VG_(calloc)("zemlo.modules", count ? count : 1, sizeof(Module));
  UInt n = 0;
  for (const DebugInfo* di = VG_(next_DebugInfo)(NULL); di; di = VG_(next_DebugInfo)(di)) {
    const Addr text = VG_(DebugInfo_get_text_avma)(di);
    UInt old = 0;
    while (old < n_modules && !(modules[old].di == di && modules[old].text == text)) ++old;
    if (old < n_modules) {
      fresh[n] = modules[old];
      modules[old].globals = NULL;
    } else {
      fresh[n].di = di;
      fresh[n].text = text;
      read_module(&fresh[n]);
    }
    if (fresh[n].n == 0) {
      VG_(free)(fresh[n].globals);
      continue;
    }
    ++n;
  }
  for (UInt i = 0; i < n_modules; ++i) VG_(free)(modules[i].globals);
  VG_(free)(modules);
  VG_(ssort)(fresh, n, sizeof(Module), cmp_module);
  modules = fresh;
  n_modules = n;
}

static ZmObject* global_object(Module* m, Global* g) {
  if (g->object) return g->object;
  const HChar* raw = NULL;
  ZmSymAvmas at = {0};
  UInt size = 0;
  Bool text, ifunc, global;
  VG_(DebugInfo_syms_getidx)(m->di, g->index, &at, &size, &raw, NULL, &text, &ifunc, &global);
  const HChar* name = raw;
  VG_(demangle)(True, False, raw, &name);
  g->object = zm_object_new(ZM_OBJ_GLOBAL, name ? name : raw);
  g->object->size = g->hi - g->lo;
  zm_regions_module_relative_in(m->di, g->lo, &g->object->address, &g->object->module);
  zm_object_add_range(g->object, g->lo, g->hi);
  return g->object;
}

/* The global holding `a`; otherwise narrows [*lo, *hi) to the gap between
   symbols that holds it. */
static ZmObject* find_global(Addr a, Addr* lo, Addr* hi) {
  if (modules_stale) refresh_modules();
  UInt l = 0, h = n_modules;
  while (l < h) {
    const UInt mid = (l + h) / 2;
    if (modules[mid].lo <= a)
      l = mid + 1;
    else
      h = mid;
  }
  if (l == 0) {
    if (n_modules && modules[0].lo < *hi) *hi = modules[0].lo;
    return NULL;
  }
  Module* m = &modules[l - 1];
  if (a >= m->hi) {
    if (m->hi > *lo) *lo = m->hi;
    if (l < n_modules && modules[l].lo < *hi) *hi = modules[l].lo;
    return NULL;
  }
  l = 0;
  h = m->n;
  while (l < h) {
    const UInt mid = (l + h) / 2;
    if (m->globals[mid].lo <= a)
      l = mid + 1;
    else
      h = mid;
  }
  tl_assert(l > 0);
  Global* g = &m->globals[l - 1];
  if (a < g->hi) {
    *lo = g->lo;
    *hi = g->hi;
    return global_object(m, g);
  }
  if (g->hi > *lo) *lo = g->hi;
  if (l < m->n && m->globals[l].lo < *hi) *hi = m->globals[l].lo;
  return NULL;
}

/* ---- mappings ---- */

#define MAPPING_BUCKETS 256
typedef struct Mapping {
  struct Mapping* next;
  ZmObject* object;
} Mapping;
static Mapping* mapping_bucket[MAPPING_BUCKETS];

static ZmObject* mapping_object(const HChar* name) {
  UWord h = 5381;
  for (const HChar* c = name; *c; ++c) h = h * 33 + (UChar)*c;
  Mapping** head = &mapping_bucket[h % MAPPING_BUCKETS];
  for (Mapping* m = *head; m; m = m->next)
    if (VG_(strcmp)(m->object->name, name) == 0) return m->object;
  Mapping* m = VG_(malloc)("zemlo.mapping", sizeof(Mapping));
  m->object = zm_object_new(ZM_OBJ_MAPPING, name);
  m->next = *head;
  *head = m;
  return m->object;
}

static ZmObject* find_mapping(Addr a, Addr* lo, Addr* hi) {
  const NSegment* seg = VG_(am_find_nsegment)(a);
  const HChar* name = "[anon]";
  if (seg) {
    if (seg->start > *lo) *lo = seg->start;
    if (seg->end + 1 != 0 && seg->end + 1 < *hi) *hi = seg->end + 1;
    const HChar* file = seg->kind == SkFileC ? VG_(am_get_filename)(seg) : NULL;
    if (file)
      name = file;
    else if (seg->isCH)
      name = "[heap]";
  }
  ZmObject* o = mapping_object(name);
  if (o->module == 0 && seg && seg->kind == SkFileC) {
    /* A loaded module's file: its number, as its globals have. */
    for (const DebugInfo* di = VG_(next_DebugInfo)(NULL); di; di = VG_(next_DebugInfo)(di)) {
      const HChar* path = VG_(DebugInfo_get_filename)(di);
      if (!path || VG_(strcmp)(path, name) != 0) continue;
      ULong rel;
      zm_regions_module_relative_in(di, seg->start, &rel, &o->module);
      break;
    }
  }
  return o;
}

/* ---- looking an address up ---- */

/* What was found lately: the last few objects (most recent first), and
   per 64-byte line (direct mapped) the object found there, each with its
   range. A line's entry holds while its generation is the current one;
   every change of the objects starts a new generation. A few large arrays
   stay among the last; many small objects in their lines. */
typedef struct {
  Addr lo, hi; /* [lo, hi); empty: lo == hi */
  ZmObject* object;
  UWord generation;
} Found;
#define FOUND_LINES 4096
#define RECENT 4
static Found recent[RECENT];
static Found by_line[FOUND_LINES];
static UWord generation = 1;

void zm_objects_changed(void) {
  VG_(memset)(recent, 0, sizeof(recent));
  generation++;
}

void zm_objects_modules_changed(void) {
  modules_stale = True;
  zm_objects_changed();
}

/* The object at `a`, with the largest range around it known to hold only
   that object (within the line of `a` for mappings). */
static ZmObject* find_slow(Addr a, Addr* lo, Addr* hi) {
  *lo = a & ~(Addr)63;
  *hi = *lo + 64;
  for (UInt t = 0; t < n_live_threads; ++t) {
    const ThreadId tid = live_threads[t];
    Addr s_lo, s_hi;
    if (!stack_range(tid, &s_lo, &s_hi)) continue;
    if (a >= s_lo && a < s_hi) {
      *lo = s_lo;
      *hi = s_hi;
      ZmObject* o = stack_object(tid);
      zm_object_add_range(o, s_lo, s_hi);
      return o;
    }
    if (s_hi <= a && s_hi > *lo) *lo = s_hi;
    if (s_lo > a && s_lo < *hi) *hi = s_lo;
  }
  ZmObject* o = zm_heap_find(a, lo, hi);
  if (o) return o;
  /* Blocks near it in the same line keep the range off. */
  Addr b_lo, b_hi;
  while (*hi - *lo > 1 && zm_heap_overlap(*lo, *hi, &b_lo, &b_hi)) {
    if (b_hi <= a)
      *lo = b_hi;
    else
      *hi = b_lo;
  }
  o = find_global(a, lo, hi);
  if (o) return o;
  return find_mapping(a, lo, hi);
}

/* The slot of `recent` that holds `a`: one of the last few, or the one
   taken in turn for what the table by line or the slow path finds. */
static UInt next_taken;
static UInt find_slot(Addr a) {
  for (UInt i = 0; i < RECENT; ++i)
    if (a - recent[i].lo < recent[i].hi - recent[i].lo) return i;
  const UInt i = next_taken;
  next_taken = (next_taken + 1) % RECENT;
  Found* f = &by_line[(a >> 6) & (FOUND_LINES - 1)];
  if (f->generation != generation || a - f->lo >= f->hi - f->lo) {
    f->object = find_slow(a, &f->lo, &f->hi);
    f->generation = generation;
  }
  recent[i] = *f;
  return i;
}

static ZmObject* find(Addr a) { return recent[find_slot(a)].object; }

/* ---- per-block counts ---- */

/* An object's steps and lines in one block (--strides, --lines). */
typedef struct {
  ZmSteps steps;
  ZmLineSet* set; /* NULL once settled, or when no set could be had */
  ULong lines;    /* at least this many lines (what settled sets came to) */
  Bool lines_exact;
} Extra;

typedef struct {
  UInt object; /* 0: empty slot */
  ULong accesses[ZM_KINDS];
  ULong bytes[ZM_KINDS];
  Extra* extra; /* NULL: neither option, or "other objects" */
} Count;

/* The pages and the sets of all objects' line sets. */
static UInt object_pages, object_line_sets;

static Extra* new_extra(void) {
  Extra* x = VG_(calloc)("zemlo.objects.extra", 1, sizeof(Extra));
  zm_steps_init_bounded(&x->steps, ZM_OBJECT_STEPS);
  x->lines_exact = True;
  if (zm_lines_on) {
    if (object_line_sets < ZM_OBJECT_LINE_SETS) {
      x->set = zm_lines_new_pooled(&object_pages, ZM_OBJECT_LINES_PAGES);
      object_line_sets++;
    } else {
      x->lines_exact = False;
    }
  }
  return x;
}

/* Turns the line set into its count and lets it go. */
static void settle_extra(Extra* x) {
  if (!x || !x->set) return;
  const ZmLineCounts counts = zm_lines_counts(x->set);
  if (counts.lines > x->lines) x->lines = counts.lines;
  if (!counts.exact) x->lines_exact = False;
  zm_lines_free(x->set);
  x->set = NULL;
  object_line_sets--;
}

static void free_extra(Extra* x) {
  if (!x) return;
  settle_extra(x);
  zm_steps_free(&x->steps);
  VG_(free)(x);
}

static ULong extra_lines(const Extra* x, Bool* exact) {
  ULong lines = x->lines;
  *exact = x->lines_exact;
  if (x->set) {
    const ZmLineCounts counts = zm_lines_counts(x->set);
    if (counts.lines > lines) lines = counts.lines;
    if (!counts.exact) *exact = False;
  }
  return lines;
}

static void merge_extra(Count* into, const Count* from) {
  Extra* x = into->extra;
  const Extra* y = from->extra;
  if (!x || !y) return;
  zm_steps_merge(&x->steps, &y->steps);
  if (!y->lines_exact) x->lines_exact = False;
  if (y->lines > x->lines) x->lines = y->lines;
  if (y->set) {
    if (x->set)
      zm_lines_merge(x->set, y->set);
    else
      x->lines_exact = False;
  }
}

/* Objects folded into "other objects" are remembered by id in a bitmap of
   this many bits (the count is exact up to that many objects). */
#define LEFT_OUT_BITS 65536

struct ZmObjCounts {
  UInt used, slots; /* slots: a power of two, at most 2 * ZM_OBJECTS_COUNTED */
  Count* slot;
  Count other;     /* accesses of the objects left out */
  UChar* left_out; /* bitmap, made when the first object is left out */
  Count* last;     /* the entry counted last */
};

static ZmObjCounts* new_counts(void) {
  ZmObjCounts* c = VG_(calloc)("zemlo.objects.counts", 1, sizeof(ZmObjCounts));
  c->slots = 8;
  c->slot = VG_(calloc)("zemlo.objects.slots", c->slots, sizeof(Count));
  return c;
}

static Count* probe(Count* slot, UInt slots, UInt id) {
  UInt i = (id * 2654435761u) & (slots - 1);
  while (slot[i].object != 0 && slot[i].object != id) i = (i + 1) & (slots - 1);
  return &slot[i];
}

static void grow(ZmObjCounts* c) {
  const UInt slots = c->slots * 2;
  Count* slot = VG_(calloc)("zemlo.objects.slots", slots, sizeof(Count));
  for (UInt i = 0; i < c->slots; ++i)
    if (c->slot[i].object) *probe(slot, slots, c->slot[i].object) = c->slot[i];
  VG_(free)(c->slot);
  c->slot = slot;
  c->slots = slots;
  c->last = NULL;
}

static void add_count(Count* to, const Count* from) {
  for (UInt k = 0; k < ZM_KINDS; ++k) {
    to->accesses[k] += from->accesses[k];
    to->bytes[k] += from->bytes[k];
  }
}

static void mark_left_out(ZmObjCounts* c, UInt id) {
  if (!c->left_out) c->left_out = VG_(calloc)("zemlo.objects.left_out", LEFT_OUT_BITS / 8, 1);
  c->left_out[(id % LEFT_OUT_BITS) / 8] |= 1 << (id % 8);
}

static Bool is_left_out(const UChar* left_out, UInt id) {
  return left_out && (left_out[(id % LEFT_OUT_BITS) / 8] & (1 << (id % 8)));
}

/* Moves the entry at `victim` into "other objects" for good: its line
   would not be exact any more. */
static void evict(ZmObjCounts* c, Count* victim) {
  add_count(&c->other, victim);
  mark_left_out(c, victim->object);
  free_extra(victim->extra);
  victim->extra = NULL;
  victim->object = 0;
  c->used--;
  /* Open addressing: the entries after it are placed again. */
  Count* slot = c->slot;
  c->slot = VG_(calloc)("zemlo.objects.slots", c->slots, sizeof(Count));
  for (UInt i = 0; i < c->slots; ++i)
    if (slot[i].object) *probe(c->slot, c->slots, slot[i].object) = slot[i];
  VG_(free)(slot);
  c->last = NULL;
}

static ULong total(const Count* c);

/* The entry of object `id`, made when missing. A full table makes room by
   moving its least accessed object into "other objects", so that objects
   arriving late and accessed often are counted apart; an object once moved
   stays there, so every entry has counted its object since its first
   access. */
static Count* entry(ZmObjCounts* c, UInt id) {
  if (other && id == other->id) return &c->other;
  Count* e = probe(c->slot, c->slots, id);
  if (e->object == id) return e;
  if (is_left_out(c->left_out, id)) return &c->other;
  if (c->used == ZM_OBJECTS_COUNTED) {
    other_object();
    Count* least = NULL;
    for (UInt i = 0; i < c->slots; ++i)
      if (c->slot[i].object && (!least || total(&c->slot[i]) < total(least))) least = &c->slot[i];
    evict(c, least);
  }
  if (2 * (c->used + 1) > c->slots) grow(c);
  e = probe(c->slot, c->slots, id);
  e->object = id;
  if (zm_lines_on || zm_strides_on) e->extra = new_extra();
  /* More than the file names apart: "other objects" will be written, and
     it must be known before the first block is. */
  if (++c->used > ZM_OBJECTS_PER_BLOCK) other_object();
  return e;
}

static inline Count* entry_cached(ZmObjCounts* c, UInt id) {
  /* An object left out is looked up each time; that is rare. */
  if (c->last && c->last->object == id) return c->last;
  Count* e = entry(c, id);
  if (e != &c->other) c->last = e;
  return e;
}

/* Adds n accesses to one object's entry. */
static void add_run(Count* e, ThreadId tid, const Addr* a, const Word* step_of, UWord n, UInt kind,
                    UInt width) {
  e->accesses[kind] += n;
  e->bytes[kind] += (ULong)n << width;
  Extra* x = e->extra;
  if (!x) return;
  if (x->set) zm_lines_count(x->set, tid, a, n, 1u << width, kind == ZM_STORE);
  if (!step_of) return;
  /* Equal steps in a row are added at once. */
  Word step = ZM_NO_STEP;
  ULong run = 0;
  for (UWord i = 0; i < n; ++i) {
    if (step_of[i] != step) {
      if (run && step != ZM_NO_STEP) zm_steps_add(&x->steps, step, run);
      step = step_of[i];
      run = 0;
    }
    ++run;
  }
  if (run && step != ZM_NO_STEP) zm_steps_add(&x->steps, step, run);
}

void zm_objects_count(ZmObjCounts** c, ThreadId tid, const Addr* a, const Word* step_of, UWord n,
                      UInt kind, UInt width) {
  if (!*c) *c = new_counts();
  ZmObjCounts* t = *c;
  /* Runs of accesses within the range of one of the last objects are
     counted at once, into its entry, which is kept per slot of `recent`
     while the table stays where it is. */
  Count* slot_entry[RECENT] = {NULL};
  const Count* table = t->slot;
  UInt at = 0;
  Addr lo = recent[0].lo;
  Addr span = recent[0].hi - recent[0].lo;
  ULong run = 0;
  UWord first = 0; /* the run's first access */
  for (UWord i = 0; i < n; ++i) {
    if (LIKELY(a[i] - lo < span)) {
      ++run;
      continue;
    }
    if (run) {
      Count* e = slot_entry[at];
      if (!e) {
        e = entry(t, recent[at].object->id);
        if (t->slot != table) {
          VG_(memset)(slot_entry, 0, sizeof(slot_entry));
          table = t->slot;
        }
        slot_entry[at] = e;
      }
      add_run(e, tid, a + first, step_of ? step_of + first : NULL, run, kind, width);
    }
    const UInt before = next_taken;
    at = find_slot(a[i]);
    /* A slot taken anew holds another object. */
    if (next_taken != before) slot_entry[at] = NULL;
    lo = recent[at].lo;
    span = recent[at].hi - recent[at].lo;
    run = 1;
    first = i;
  }
  if (run) {
    Count* e = entry(t, recent[at].object->id);
    add_run(e, tid, a + first, step_of ? step_of + first : NULL, run, kind, width);
  }
}

void zm_objects_count_one(ZmObjCounts** c, ThreadId tid, Addr a, UWord size, UInt kind, Word step) {
  if (!*c) *c = new_counts();
  Count* e = entry_cached(*c, find(a)->id);
  e->accesses[kind]++;
  e->bytes[kind] += size;
  Extra* x = e->extra;
  if (!x) return;
  if (x->set) zm_lines_count_one(x->set, tid, a, size, kind == ZM_STORE);
  if (step != ZM_NO_STEP) zm_steps_add(&x->steps, step, 1);
}

void zm_objects_fold(ZmObjCounts** parent, const ZmObjCounts* child) {
  if (!child) return;
  if (!*parent) *parent = new_counts();
  ZmObjCounts* p = *parent;
  if (child->left_out) {
    /* What the child moved into "other objects" is not in the parent's
       line of the object either. */
    for (UInt i = 0; i < p->slots; ++i)
      if (p->slot[i].object && is_left_out(child->left_out, p->slot[i].object)) {
        evict(p, &p->slot[i]);
        i = (UInt)-1; /* the table was rebuilt */
      }
    if (!p->left_out) p->left_out = VG_(calloc)("zemlo.objects.left_out", LEFT_OUT_BITS / 8, 1);
    for (UInt i = 0; i < LEFT_OUT_BITS / 8; ++i) p->left_out[i] |= child->left_out[i];
  }
  for (UInt i = 0; i < child->slots; ++i) {
    const Count* from = &child->slot[i];
    if (!from->object) continue;
    Count* into = entry(p, from->object);
    add_count(into, from);
    merge_extra(into, from);
    /* The child's lines are counted now: its set goes. */
    settle_extra(from->extra);
  }
  add_count(&p->other, &child->other);
  p->last = NULL;
}

void zm_objects_free(ZmObjCounts* c) {
  if (!c) return;
  for (UInt i = 0; i < c->slots; ++i)
    if (c->slot[i].object) free_extra(c->slot[i].extra);
  VG_(free)(c->slot);
  VG_(free)(c->left_out);
  VG_(free)(c);
}

/* ---- start ---- */

void zm_objects_init(void) {
  stack_of = VG_(calloc)("zemlo.objects.stacks", VG_N_THREADS, sizeof(ZmObject*));
  live_threads = VG_(calloc)("zemlo.objects.threads", VG_N_THREADS, sizeof(ThreadId));
  is_live_thread = VG_(calloc)("zemlo.objects.threads", VG_N_THREADS, sizeof(Bool));
  zm_objects_changed();
}

/* ---- the result file ---- */

static void add(HChar* buf, Int size, Int* used, const HChar* format, ...) {
  if (*used >= size - 1) return;
  va_list args;
  va_start(args, format);
  const Int n = VG_(vsnprintf)(buf + *used, size - *used, format, args);
  va_end(args);
  *used += n < size - 1 - *used ? n : size - 1 - *used;
}

static const HChar* kind_word(ZmObjKind kind) {
  switch (kind) {
    case ZM_OBJ_GLOBAL:
      return "global";
    case ZM_OBJ_HEAP:
      return "heap";
    case ZM_OBJ_MMAP:
      return "mmap";
    case ZM_OBJ_STACK:
      return "stack";
    case ZM_OBJ_MAPPING:
      return "mapping";
    default:
      return "other";
  }
}

/* A value of one line: line breaks become spaces. */
static void add_value(HChar* buf, Int size, Int* used, const HChar* name, const HChar* value) {
  add(buf, size, used, "%s=", name);
  for (const HChar* c = value; *c && *used < size - 2; ++c)
    buf[(*used)++] = (*c == '\n' || *c == '\r') ? ' ' : *c;
  buf[*used] = 0;
  add(buf, size, used, "\n");
}

static Int cmp_range(const void* a, const void* b) {
  const Addr* x = a;
  const Addr* y = b;
  return x[0] < y[0] ? -1 : x[0] > y[0];
}

Int zm_object_text(UInt i, HChar* buf, Int size) {
  tl_assert(i < n_objects && size > 0);
  const ZmObject* o = objects[i];
  Int used = 0;
  buf[0] = 0;
  add(buf, size, &used, "object=%u\nkind=%s\n", o->id, kind_word(o->kind));
  add_value(buf, size, &used, "name", o->name);
  if ((o->kind == ZM_OBJ_GLOBAL || o->kind == ZM_OBJ_MAPPING) && o->module)
    add(buf, size, &used, "module=%u\n", o->module);
  if (o->kind == ZM_OBJ_GLOBAL) add(buf, size, &used, "address=0x%llx\n", o->address);
  if (o->kind == ZM_OBJ_GLOBAL || o->kind == ZM_OBJ_HEAP || o->kind == ZM_OBJ_MMAP)
    add(buf, size, &used, "size=%llu\n", o->size);
  if (o->kind == ZM_OBJ_HEAP || o->kind == ZM_OBJ_MMAP) {
    add(buf, size, &used, "frames=");
    for (UInt f = 0; f < o->frames; ++f)
      add(buf, size, &used, "%s%u:0x%llx", f ? "," : "", o->frame_module[f], o->frame_address[f]);
    add(buf, size, &used, "\n");
    if (o->file) {
      add_value(buf, size, &used, "file", o->file);
      add(buf, size, &used, "line=%u\n", o->line);
    }
    add(buf, size, &used, "allocations=%llu\nbytes=%llu\npeak-bytes=%llu\n", o->allocations,
        o->bytes, o->peak_bytes);
  }
  if (o->kind == ZM_OBJ_STACK) add(buf, size, &used, "thread=%u\n", o->thread);
  if (o->n_ranges) {
    Addr sorted[ZM_OBJECT_RANGES][2];
    VG_(memcpy)(sorted, o->ranges, o->n_ranges * sizeof(sorted[0]));
    VG_(ssort)(sorted, o->n_ranges, sizeof(sorted[0]), cmp_range);
    add(buf, size, &used, "ranges=");
    for (UInt r = 0; r < o->n_ranges; ++r)
      add(buf, size, &used, "%s0x%lx-0x%lx", r ? "," : "", sorted[r][0], sorted[r][1]);
    add(buf, size, &used, "\n");
  }
  /* No trailing line break. */
  if (used > 0 && buf[used - 1] == '\n') buf[--used] = 0;
  return used;
}

static ULong total(const Count* c) { return c->accesses[ZM_LOAD] + c->accesses[ZM_STORE]; }

static Int cmp_counts(const void* a, const void* b) {
  const Count* x = a;
  const Count* y = b;
  if (total(x) != total(y)) return total(x) > total(y) ? -1 : 1;
  return x->object < y->object ? -1 : x->object > y->object;
}

static ULong left_out_count(const ZmObjCounts* c) {
  ULong n = 0;
  for (UInt i = 0; i < LEFT_OUT_BITS / 8; ++i) n += __builtin_popcount(c->left_out[i]);
  return n;
}

Int zm_objects_block_text(const ZmObjCounts* c, UInt block_id, UInt part, HChar* buf, Int size) {
  if (!c) return 0;
  /* The lines, most accesses first; "other objects" among them. */
  Count* lines = VG_(malloc)("zemlo.objects.lines", (c->used + 1) * sizeof(Count));
  UInt n = 0;
  for (UInt i = 0; i < c->slots; ++i)
    if (c->slot[i].object && total(&c->slot[i]) > 0) lines[n++] = c->slot[i];
  if (total(&c->other) > 0) {
    lines[n] = c->other;
    lines[n++].object = other_object()->id;
  }
  VG_(ssort)(lines, n, sizeof(Count), cmp_counts);
  /* Beyond the most accessed ZM_OBJECTS_PER_BLOCK, the objects are
     written as part of "other objects" (each line stays exact). */
  ULong written_left_out = 0;
  if (n > ZM_OBJECTS_PER_BLOCK + 1) {
    Count rest = c->other;
    rest.object = other_object()->id;
    UInt kept = 0;
    for (UInt i = 0; i < n; ++i) {
      if (lines[i].object == rest.object) continue;
      if (kept < ZM_OBJECTS_PER_BLOCK) {
        lines[kept++] = lines[i];
        continue;
      }
      add_count(&rest, &lines[i]);
      written_left_out++;
    }
    lines[kept++] = rest;
    n = kept;
    VG_(ssort)(lines, n, sizeof(Count), cmp_counts);
  }
  /* Whole lines only: a part ends before the line that would not fit. */
  Int used = 0;
  UInt this_part = 0, i = 0;
  Bool wrote = False;
  HChar line[512];
  while (i < n || (!wrote && n > 0)) {
    used = 0;
    buf[0] = 0;
    add(buf, size, &used, "block=%u\n", block_id);
    const Int head = used;
    for (; i < n; ++i) {
      const Count* e = &lines[i];
      Int len = 0;
      line[0] = 0;
      add(line, sizeof(line), &len, "%u=%llu %llu %llu %llu\n", e->object, e->accesses[ZM_LOAD],
          e->accesses[ZM_STORE], e->bytes[ZM_LOAD], e->bytes[ZM_STORE]);
      if (e->extra && zm_lines_on) {
        Bool exact;
        add(line, sizeof(line), &len, "lines-%u=%llu\n", e->object, extra_lines(e->extra, &exact));
      }
      if (e->extra && zm_strides_on) {
        ZmStep top[3];
        const UInt steps = zm_steps_top(&e->extra->steps, top, 3);
        if (steps > 0) add(line, sizeof(line), &len, "stride-top-%u=", e->object);
        for (UInt k = 0; k < steps; ++k)
          add(line, sizeof(line), &len, "%s%lld:%llu%s", k ? "," : "", (Long)top[k].step,
              top[k].count, k + 1 == steps ? "\n" : "");
      }
      if (used + len >= size - 40 && used > head) break;
      add(buf, size, &used, "%s", line);
    }
    wrote = True;
    if (i == n && (c->left_out || written_left_out))
      add(buf, size, &used, "objects-left-out=%llu\n",
          (c->left_out ? left_out_count(c) : 0) + written_left_out);
    if (this_part++ == part) {
      VG_(free)(lines);
      if (used > 0 && buf[used - 1] == '\n') buf[--used] = 0;
      return used;
    }
  }
  VG_(free)(lines);
  return 0;
}

Bool zm_objects_lines_exact(const ZmObjCounts* c) {
  if (!c) return True;
  for (UInt i = 0; i < c->slots; ++i) {
    if (!c->slot[i].object || !c->slot[i].extra) continue;
    Bool exact;
    extra_lines(c->slot[i].extra, &exact);
    if (!exact) return False;
  }
  return True;
}

Bool zm_objects_steps_exact(const ZmObjCounts* c) {
  if (!c) return True;
  for (UInt i = 0; i < c->slots; ++i)
    if (c->slot[i].object && c->slot[i].extra && !c->slot[i].extra->steps.exact) return False;
  return True;
}

void zm_objects_report(void) {
  zm_heap_report();
  if (!zm_heap_seen()) VG_(umsg)
  ("zemlo: the program allocated nothing through malloc or new that the tool saw (a program "
   "linked statically keeps its own allocator: its heap counts in its mappings)\n");
}
