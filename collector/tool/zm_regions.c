#include "zm_regions.h"

#include "pub_tool_aspacemgr.h"
#include "pub_tool_debuginfo.h"
#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_libcprint.h"
#include "pub_tool_machine.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_stacktrace.h"
#include "pub_tool_threadstate.h"
#include "pub_tool_vki.h"
#include "zm_access.h"
#include "zm_blocks.h"
#include "zm_loops.h"
#include "zm_places.h"

/* The requests annotated programs send: only the codes and kinds of the
   header, none of its code. */
#define ZEMLO_ANNOTATE_DISABLE
#include "zemlo/annotate.h"

/* Longest name kept; a longer one is cut there. */
#define ZM_NAME_MAX 1024

static UInt callstack_depth = 16;

void zm_regions_set_callstack_depth(UInt depth) { callstack_depth = depth; }

/* One region of the program: a kind, a place and a name. Its address is
   the block key (aligned, so its low bits never clash with loop keys). */
typedef struct ZmRegion {
  struct ZmRegion* next;
  ZmKind kind;
  Addr place;
  HChar* name; /* as given, without the kind prefix */
  HChar* block_name;
  ZmPlace* where; /* the place symbolized */
} ZmRegion;

#define ZM_REGION_BUCKETS 1024
static ZmRegion* buckets[ZM_REGION_BUCKETS];

static UInt hash_region(ZmKind kind, Addr place, const HChar* name) {
  UWord h = (UWord)kind * 31u + (UWord)place;
  for (const HChar* p = name; *p; ++p) h = h * 131u + (UChar)*p;
  return (UInt)(h ^ (h >> 17)) % ZM_REGION_BUCKETS;
}

/* Copies the client's NUL-terminated name into buf, a page at a time so
   that a bad pointer gives "(unreadable name)" instead of a crash. */
static void copy_client_name(Addr from, HChar* buf, SizeT size) {
  SizeT n = 0;
  Addr checked_to = from;
  while (n + 1 < size) {
    const Addr at = from + n;
    if (at >= checked_to) {
      const Addr page_end = VG_PGROUNDDN(at) + VKI_PAGE_SIZE;
      if (!VG_(am_is_valid_for_client)(at, page_end - at, VKI_PROT_READ)) {
        if (n == 0)
          VG_(strcpy)(buf, "(unreadable name)");
        else
          buf[n] = 0;
        return;
      }
      checked_to = page_end;
    }
    const HChar c = *(const HChar*)at;
    if (c == 0) break;
    buf[n++] = c;
  }
  buf[n] = 0;
}

/* Modules named by callstacks, numbered from 1 in order of first use; the
   result file lists them (see zm_regions_module_path). */
typedef struct {
  HChar* path;
  Bool has_base;
  Addr base;
} ZmCallModule;

static ZmCallModule* modules;
static UInt n_modules;

UInt zm_regions_module_count(void) { return n_modules; }
const HChar* zm_regions_module_path(UInt number) { return modules[number - 1].path; }

/* The module's number, from 1; its load base is read once. */
static UInt module_number(const DebugInfo* di, const HChar* path) {
  for (UInt i = 0; i < n_modules; ++i) {
    if (VG_(strcmp)(modules[i].path, path) == 0) return i + 1;
  }
  modules = VG_(realloc)("zemlo.modules", modules, (n_modules + 1) * sizeof(ZmCallModule));
  ZmCallModule* m = &modules[n_modules++];
  m->path = VG_(strdup)("zemlo.module.path", path);
  m->has_base = zm_module_load_base(di, &m->base);
  return n_modules;
}

void zm_regions_module_relative(Addr a, ULong* rel, UInt* module) {
  zm_regions_module_relative_in(VG_(find_DebugInfo)(VG_(current_DiEpoch)(), a), a, rel, module);
}

void zm_regions_module_relative_in(const DebugInfo* di, Addr a, ULong* rel, UInt* module) {
  *rel = a;
  *module = 0;
  const HChar* path = di ? VG_(DebugInfo_get_filename)(di) : NULL;
  if (!path) return;
  const UInt number = module_number(di, path);
  if (!modules[number - 1].has_base) return;
  *rel = a - modules[number - 1].base;
  *module = number;
}

/* `place` is the address after the request (from the header) or the
   return address (from the library): the code that begins the region lies
   just before it. */
static ZmRegion* find_or_add_region(ZmKind kind, Addr place, const HChar* name) {
  const UInt h = hash_region(kind, place, name);
  for (ZmRegion* r = buckets[h]; r; r = r->next) {
    if (r->kind == kind && r->place == place && VG_(strcmp)(r->name, name) == 0) return r;
  }
  ZmRegion* r = VG_(malloc)("zemlo.region", sizeof(ZmRegion));
  r->kind = kind;
  r->place = place;
  r->name = VG_(strdup)("zemlo.region.name", name);
  ULong rel;
  UInt module;
  zm_regions_module_relative(place, &rel, &module);
  r->where = zm_place_new(place - 1, module ? zm_regions_module_path(module) : NULL, rel);
  /* The two-character prefix that the reports strip again, and where the
     region begins in the source, when the module says. */
  HChar source[512];
  zm_place_source(r->where, source, sizeof(source));
  const SizeT len = VG_(strlen)(name) + VG_(strlen)(source) + 3;
  r->block_name = VG_(malloc)("zemlo.region.block_name", len);
  VG_(snprintf)(r->block_name, len, "%s %s%s", kind == ZM_KIND_TASK ? "t" : "s", name, source);
  r->next = buckets[h];
  buckets[h] = r;
  return r;
}

/* The callstack of a block's first instance, innermost first: the region's
   place, then the return addresses of the calls that lead to it. */
static void record_callstack(ThreadId tid, ZmBlock* b, Addr place, Bool from_library) {
  if (callstack_depth == 0 || b->callstack_depth > 0) return;
  enum { kMax = 256 };
  Addr ips[kMax + 1];
  const UInt want = (callstack_depth < kMax ? callstack_depth : kMax) + 1;
  UInt n = VG_(get_StackTrace)(tid, ips, want, NULL, NULL, 0);
  /* ips[0] is the request instruction, ips[1..] the last byte of each call
     instruction. A request from the runtime library starts one frame
     further out, where the place is already the return address. */
  UInt first = from_library ? 2 : 1;
  UInt depth = 1 + (n > first ? n - first : 0);
  if (depth > callstack_depth) depth = callstack_depth;
  b->callstack_pc = VG_(malloc)("zemlo.callstack.pc", depth * sizeof(ULong));
  b->callstack_module = VG_(malloc)("zemlo.callstack.module", depth * sizeof(UInt));
  for (UInt i = 0; i < depth; ++i) {
    /* The entry is the address after the request or a return address; its
       code (the request, or the call) lies just before it. */
    const Addr at = i == 0 ? place : ips[first + i - 1] + 1;
    const Addr code = at - 1;
    zm_regions_module_relative(at, &b->callstack_pc[i], &b->callstack_module[i]);
    const UInt m = b->callstack_module[i];
    zm_frames_add(m, b->callstack_pc[i], code, m ? zm_regions_module_path(m) : NULL);
  }
  b->callstack_depth = depth;
}

static const HChar* kind_word(ZmKind kind) { return kind == ZM_KIND_TASK ? "task" : "site"; }

/* The region of the i-th open instance of the thread, or NULL for a loop.
   The open regions are the thread's open instances that are not loops:
   whatever closes an instance (an end, a loop's exit, the thread's end)
   closes its region. */
static ZmRegion* region_at(ThreadId tid, UInt i) {
  const ZmBlock* b = zm_frame_block(tid, i);
  return ZM_KEY_IS_LOOP(b->key) ? NULL : (ZmRegion*)b->key;
}

void zm_regions_closing(ThreadId tid, UInt from, const HChar* by) {
  for (UInt i = zm_frame_depth(tid); i > from; --i) {
    const ZmRegion* r = region_at(tid, i - 1);
    if (r) VG_(umsg)
    ("zemlo: thread %u: %s \"%s\" closed by %s\n", (UInt)tid, kind_word(r->kind), r->name, by);
  }
}

static void begin_region(ThreadId tid, ZmKind kind, Addr name_ptr, Addr caller) {
  HChar name[ZM_NAME_MAX];
  copy_client_name(name_ptr, name, sizeof(name));
  const Addr place = caller ? caller : VG_(get_IP)(tid);
  ZmRegion* r = find_or_add_region(kind, place, name);
  /* Never closed by the stack pointer: see the header. */
  zm_enter_block(tid, kind, (UWord)r, r->block_name, ~(Addr)0);
  ZmBlock* b = zm_top_block(tid);
  tl_assert(b->key == (UWord)r);
  b->place = r->where;
  record_callstack(tid, b, place, caller != 0);
}

static void end_region(ThreadId tid, ZmKind kind) {
  UInt i = zm_frame_depth(tid);
  while (i > 0 && !(region_at(tid, i - 1) && region_at(tid, i - 1)->kind == kind)) --i;
  if (i == 0) {
    VG_(umsg)
    ("zemlo: thread %u ended a %s with none open; ignored\n", (UInt)tid, kind_word(kind));
    return;
  }
  ZmRegion* r = region_at(tid, i - 1);
  HChar by[ZM_NAME_MAX + 64];
  VG_(snprintf)(by, sizeof(by), "the end of the enclosing %s \"%s\"", kind_word(kind), r->name);
  zm_regions_closing(tid, i, by);
  /* Closes the region and whatever was opened inside it. */
  const Bool closed = zm_leave_block(tid, (UWord)r);
  tl_assert(closed);
}

Bool zm_regions_client_request(ThreadId tid, UWord* arg, UWord* ret) {
  if ((arg[0] & 0xffff0000u) != ZEMLO_REQUEST_BASE) return False;
  const ZmKind kind = arg[1] == ZEMLO_KIND_TASK ? ZM_KIND_TASK : ZM_KIND_SITE;
  switch (arg[0]) {
    case ZEMLO_REQUEST_REGION_BEGIN:
      begin_region(tid, kind, arg[2], arg[3]);
      break;
    case ZEMLO_REQUEST_REGION_END:
      end_region(tid, kind);
      break;
    default:
      VG_(umsg)("zemlo: unknown request 0x%lx ignored\n", arg[0]);
      break;
  }
  *ret = 0;
  return True;
}

void zm_regions_thread_exit(ThreadId tid) {
  for (UInt i = zm_frame_depth(tid); i > 0; --i) {
    const ZmRegion* r = region_at(tid, i - 1);
    if (r) VG_(umsg)
    ("zemlo: thread %u exited inside %s \"%s\"; closed there\n", (UInt)tid, kind_word(r->kind),
     r->name);
  }
}

VG_REGPARM(1) void zm_regions_before_request(Addr args) {
  /* The words of a request of ours, stored by the program for the tool:
     not the program's own accesses. Valgrind reads the same words next. */
  if (!VG_(am_is_valid_for_client)(args, sizeof(UWord), VKI_PROT_READ)) return;
  if ((*(const UWord*)args & 0xffff0000u) != ZEMLO_REQUEST_BASE) return;
  zm_access_take_back_stores(args, args + ZEMLO_REQUEST_WORDS * sizeof(UWord),
                             ZEMLO_REQUEST_STORED * sizeof(UWord));
}
