#include "zm_heap.h"

#include "pub_tool_aspacemgr.h"
#include "pub_tool_debuginfo.h"
#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_libcprint.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_replacemalloc.h"
#include "pub_tool_stacktrace.h"
#include "pub_tool_threadstate.h"
#include "pub_tool_tooliface.h"
#include "pub_tool_vki.h"
#include "pub_tool_wordfm.h"
#include "zm_access.h"
#include "zm_places.h"
#include "zm_regions.h"

/* ---- sites ---- */

/* The allocation functions, as sites name them. */
typedef enum { FN_MALLOC, FN_CALLOC, FN_REALLOC, FN_MEMALIGN, FN_NEW, FN_VEC_NEW, FN_MMAP } AllocFn;
static const HChar* const fn_name[] = {"malloc", "calloc", "realloc", "memalign",
                                       "new",    "new[]",  "mmap"};

/* Frames kept of an allocation callstack. */
#define SITE_FRAMES 8
#define SITE_BUCKETS 4096

typedef struct Site {
  struct Site* next;
  UInt fn;
  UInt n;
  Addr ips[SITE_FRAMES];
  ZmObject* object;
} Site;

static Site* site_bucket[SITE_BUCKETS];

static Bool in_preload(Addr ip) {
  const DebugInfo* di = VG_(find_DebugInfo)(VG_(current_DiEpoch)(), ip);
  const HChar* path = di ? VG_(DebugInfo_get_filename)(di) : NULL;
  return path && VG_(strstr)(path, "/vgpreload_") != NULL;
}

/* posix_memalign, aligned_alloc and valloc reach the tool as memalign: the
   replacement function the program called says which it was. */
static const HChar* memalign_name(Addr ip) {
  const HChar* fn = NULL;
  if (!VG_(get_fnname)(VG_(current_DiEpoch)(), ip, &fn)) return "memalign";
  for (const HChar* const* n =
           (const HChar* const[]){"posix_memalign", "aligned_alloc", "valloc", NULL};
       *n; ++n)
    if (VG_(strstr)(fn, *n)) return *n;
  return "memalign";
}

static ZmObject* new_site_object(AllocFn fn, const Addr* ips, UInt n, Addr first_ip) {
  const HChar* name = fn == FN_MEMALIGN ? memalign_name(first_ip) : fn_name[fn];
  ZmObject* o = zm_object_new(fn == FN_MMAP ? ZM_OBJ_MMAP : ZM_OBJ_HEAP, name);
  o->frames = n;
  o->frame_address = VG_(malloc)("zemlo.site.frames", (n ? n : 1) * sizeof(ULong));
  o->frame_module = VG_(malloc)("zemlo.site.modules", (n ? n : 1) * sizeof(UInt));
  const DiEpoch ep = VG_(current_DiEpoch)();
  for (UInt i = 0; i < n; ++i) {
    /* Return addresses, as region callstacks keep them; the call is the
       byte before. */
    const Addr at = ips[i] + 1;
    zm_regions_module_relative(at, &o->frame_address[i], &o->frame_module[i]);
    const UInt m = o->frame_module[i];
    zm_frames_add(m, o->frame_address[i], ips[i], m ? zm_regions_module_path(m) : NULL);
    const HChar* file = NULL;
    UInt line = 0;
    if (!o->file && VG_(get_filename_linenum)(ep, ips[i], &file, NULL, &line) && file) {
      o->file = VG_(strdup)("zemlo.site.file", file);
      o->line = line;
    }
  }
  return o;
}

/* The site of an allocation the running thread makes now, with `skip`
   frames of the allocator itself at the top (besides the preload's). */
static ZmObject* site_of(ThreadId tid, AllocFn fn, UInt skip) {
  Addr ips[SITE_FRAMES + 4];
  const UInt got = VG_(get_StackTrace)(tid, ips, SITE_FRAMES + 4, NULL, NULL, 0);
  UInt first = skip < got ? skip : got;
  while (first < got && first < 4 && in_preload(ips[first])) ++first;
  /* The replacement function the program called (posix_memalign calls
     memalign's within the preload). */
  const Addr top = first > 0 ? ips[first - 1] : got ? ips[0] : 0;
  UInt n = got - first;
  if (n > SITE_FRAMES) n = SITE_FRAMES;
  const Addr* frames = ips + first;
  /* Past the first frame, one in no module ends the callstack: the
     unwinder's guesses below the program's start. */
  const DiEpoch ep = VG_(current_DiEpoch)();
  for (UInt i = 1; i < n; ++i) {
    if (!VG_(find_DebugInfo)(ep, frames[i])) {
      n = i;
      break;
    }
  }
  UWord h = fn * 0x9E3779B97F4A7C15ULL + n;
  for (UInt i = 0; i < n; ++i) h = (h ^ frames[i]) * 0x100000001B3ULL;
  /* A memalign site's name comes from the function called: it is part of
     the site. */
  if (fn == FN_MEMALIGN) h ^= top;
  Site** head = &site_bucket[(h ^ (h >> 29)) & (SITE_BUCKETS - 1)];
  for (Site* s = *head; s; s = s->next) {
    if (s->fn != fn || s->n != n) continue;
    if (VG_(memcmp)(s->ips, frames, n * sizeof(Addr)) != 0) continue;
    if (fn == FN_MEMALIGN && VG_(strcmp)(s->object->name, memalign_name(top)) != 0) continue;
    return s->object;
  }
  Site* s = VG_(malloc)("zemlo.site", sizeof(Site));
  s->fn = fn;
  s->n = n;
  VG_(memcpy)(s->ips, frames, n * sizeof(Addr));
  s->object = new_site_object(fn, frames, n, top);
  s->next = *head;
  *head = s;
  return s->object;
}

/* ---- live blocks ---- */

typedef struct {
  Addr start;
  SizeT size; /* the interval is at least one byte, also for malloc(0) */
  SizeT requested;
  ZmObject* site;
  Bool mmap;
} Block;

static WordFM* blocks; /* Block* -> nothing, by overlapping ranges */
static ULong max_blocks;
static ULong live_blocks;
static Bool seen;
static ULong refused_frees, failed_allocations, blocks_not_kept, partly_unmapped;

static Word cmp_blocks(UWord a, UWord b) {
  const Block* x = (const Block*)a;
  const Block* y = (const Block*)b;
  if (x->start + x->size <= y->start) return -1;
  if (y->start + y->size <= x->start) return 1;
  return 0;
}

static Block* block_overlapping(Addr lo, Addr hi) {
  if (!blocks) return NULL;
  Block key = {lo, hi - lo, 0, NULL, False};
  UWord k = 0, v = 0;
  if (!VG_(lookupFM)(blocks, &k, &v, (UWord)&key)) return NULL;
  return (Block*)k;
}

ZmObject* zm_heap_find(Addr a, Addr* lo, Addr* hi) {
  const Block* b = block_overlapping(a, a + 1);
  if (!b) return NULL;
  *lo = b->start;
  *hi = b->start + b->size;
  return b->site;
}

Bool zm_heap_overlap(Addr lo, Addr hi, Addr* block_lo, Addr* block_hi) {
  const Block* b = block_overlapping(lo, hi);
  if (!b) return False;
  *block_lo = b->start;
  *block_hi = b->start + b->size;
  return True;
}

/* Takes a block out of the table: its site no longer has its bytes live. */
static void forget(Block* b) {
  UWord k = 0, v = 0;
  VG_(delFromFM)(blocks, &k, &v, (UWord)b);
  tl_assert((Block*)k == b);
  b->site->live_bytes -= b->requested;
  VG_(free)(b);
  live_blocks--;
}

static void keep(ThreadId tid, Addr p, SizeT n, AllocFn fn, UInt skip) {
  ZmObject* site = site_of(tid, fn, skip);
  site->allocations++;
  site->bytes += n;
  if (n > site->size) site->size = n;
  if (live_blocks >= max_blocks) {
    blocks_not_kept++;
    return;
  }
  /* What is buffered was done before the block existed. */
  zm_access_flush();
  Block* b = VG_(malloc)("zemlo.heap.block", sizeof(Block));
  b->start = p;
  b->size = n ? n : 1;
  b->requested = n;
  b->site = site;
  b->mmap = fn == FN_MMAP;
  /* Ranges of blocks never overlap: anything in the way is gone. */
  Block* old;
  while ((old = block_overlapping(b->start, b->start + b->size)) != NULL) forget(old);
  VG_(addToFM)(blocks, (UWord)b, 0);
  live_blocks++;
  site->live_bytes += n;
  if (site->live_bytes > site->peak_bytes) site->peak_bytes = site->live_bytes;
  zm_object_add_range(site, b->start, b->start + b->size);
  zm_objects_changed();
}

static void retire(Addr p) {
  Block* b = block_overlapping(p, p + 1);
  if (!b || b->start != p) return;
  zm_access_flush();
  forget(b);
  zm_objects_changed();
}

/* ---- the replacement allocator ---- */

/* The tag in the redzone before a block of ours: its address mixed with a
   constant while it is live, and its size. */
#define REDZONE 16
#define LIVE_TAG 0x5a656d6c6f4f626aULL

static void put_tag(void* p, SizeT n) {
  UWord* tag = (UWord*)((Addr)p - REDZONE);
  tag[0] = (UWord)p ^ (UWord)LIVE_TAG;
  tag[1] = n;
}

static Bool is_live(void* p) {
  const Addr t = (Addr)p - REDZONE;
  if ((Addr)p < REDZONE || (Addr)p % sizeof(UWord) != 0) return False;
  if (!VG_(am_is_valid_for_client)(t, REDZONE, VKI_PROT_READ | VKI_PROT_WRITE)) return False;
  return ((const UWord*)t)[0] == ((UWord)p ^ (UWord)LIVE_TAG);
}

/* Valgrind's arena stops the run on an alignment beyond this (or not a
   power of two) and on a size near the end of the address space: such a
   request fails instead, as it would with the C library. */
#define MAX_ALIGN (16 * 1024 * 1024)

static void* allocate(ThreadId tid, SizeT align, SizeT n, AllocFn fn, Bool zero) {
  seen = True;
  if (n > ((SizeT)-1) / 4 || align > MAX_ALIGN || (align & (align - 1)) != 0) {
    failed_allocations++;
    return NULL;
  }
  void* p = VG_(cli_malloc)(align, n);
  if (!p) {
    failed_allocations++;
    return NULL;
  }
  if (zero) VG_(memset)(p, 0, n);
  put_tag(p, n);
  if (zm_objects_on) keep(tid, (Addr)p, n, fn, 0);
  return p;
}

static void release(ThreadId tid, void* p) {
  seen = True;
  if (!p) return;
  if (!is_live(p)) {
    /* Freed twice, or never allocated here: freeing it would break the
       allocator. */
    if (refused_frees++ < 10) {
      VG_(umsg)("zemlo: thread %u freed %p, which is not a live heap block: left alone\n", tid, p);
      VG_(get_and_pp_StackTrace)(tid, 8);
    }
    return;
  }
  if (zm_objects_on) retire((Addr)p);
  ((UWord*)((Addr)p - REDZONE))[0] = 0;
  VG_(cli_free)(p);
}

static void* zm_malloc(ThreadId tid, SizeT n) {
  return allocate(tid, VG_(clo_alignment), n, FN_MALLOC, False);
}
static void* zm_new(ThreadId tid, SizeT n) {
  return allocate(tid, VG_(clo_alignment), n, FN_NEW, False);
}
static void* zm_new_aligned(ThreadId tid, SizeT n, SizeT align) {
  return allocate(tid, align, n, FN_NEW, False);
}
static void* zm_vec_new(ThreadId tid, SizeT n) {
  return allocate(tid, VG_(clo_alignment), n, FN_VEC_NEW, False);
}
static void* zm_vec_new_aligned(ThreadId tid, SizeT n, SizeT align) {
  return allocate(tid, align, n, FN_VEC_NEW, False);
}
static void* zm_memalign(ThreadId tid, SizeT align, SizeT n) {
  return allocate(tid, align, n, FN_MEMALIGN, False);
}
static void* zm_calloc(ThreadId tid, SizeT count, SizeT size) {
  if (size != 0 && count > ((SizeT)-1) / size) {
    seen = True;
    failed_allocations++;
    return NULL;
  }
  return allocate(tid, VG_(clo_alignment), count * size, FN_CALLOC, True);
}
static void zm_free(ThreadId tid, void* p) { release(tid, p); }
static void zm_free_aligned(ThreadId tid, void* p, SizeT align) { release(tid, p); }

static void* zm_realloc(ThreadId tid, void* p, SizeT n) {
  if (!p) return allocate(tid, VG_(clo_alignment), n, FN_REALLOC, False);
  if (n == 0) {
    release(tid, p);
    return NULL;
  }
  seen = True;
  if (!is_live(p)) {
    refused_frees++;
    return NULL;
  }
  void* q = allocate(tid, VG_(clo_alignment), n, FN_REALLOC, False);
  if (!q) return NULL;
  const SizeT old = ((const UWord*)((Addr)p - REDZONE))[1];
  VG_(memcpy)(q, p, old < n ? old : n);
  release(tid, p);
  return q;
}

static SizeT zm_usable_size(ThreadId tid, void* p) {
  return p && is_live(p) ? VG_(cli_malloc_usable_size)(p) : 0;
}

void zm_heap_pre_clo_init(void) {
  VG_(needs_malloc_replacement)
  (zm_malloc, zm_new, zm_new_aligned, zm_vec_new, zm_vec_new_aligned, zm_memalign, zm_calloc,
   zm_free, zm_free, zm_free_aligned, zm_free, zm_free_aligned, zm_realloc, zm_usable_size,
   REDZONE);
}

void zm_heap_init(ULong max) {
  max_blocks = max;
  blocks = VG_(newFM)(VG_(malloc), "zemlo.heap.blocks", VG_(free), cmp_blocks);
}

/* ---- mmap ---- */

void zm_heap_mmap(ThreadId tid, Addr a, SizeT len) {
  if (!blocks || len == 0) return;
  const NSegment* seg = VG_(am_find_nsegment)(a);
  if (!seg || seg->kind != SkAnonC) return;
  /* The innermost frame is the system call in the C library's mmap. */
  keep(tid, a, len, FN_MMAP, 1);
}

void zm_heap_munmap(Addr a, SizeT len) {
  if (!blocks || len == 0) return;
  Block* b;
  while ((b = block_overlapping(a, a + len)) != NULL) {
    /* Unmapping part of a mapping ends all of it. */
    if (b->start < a || b->start + b->size > a + len) partly_unmapped++;
    zm_access_flush();
    forget(b);
  }
  zm_objects_changed();
}

Bool zm_heap_seen(void) { return seen; }

void zm_heap_report(void) {
  if (refused_frees) VG_(umsg)
  ("zemlo: %llu frees of pointers that were not live heap blocks were left alone\n", refused_frees);
  if (failed_allocations)
    VG_(umsg)("zemlo: %llu allocations failed (out of memory or too large)\n", failed_allocations);
  if (blocks_not_kept) VG_(umsg)
  ("zemlo: %llu heap blocks arrived while %llu were live and were not kept: their "
   "accesses count in the mapping that holds them\n",
   blocks_not_kept, max_blocks);
  if (partly_unmapped) VG_(umsg)
  ("zemlo: %llu mmaps were unmapped in part: their accesses after that count in "
   "their mappings\n",
   partly_unmapped);
}
