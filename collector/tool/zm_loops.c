#include "zm_loops.h"

#include <elf.h> /* types and constants only */

#include "pub_tool_debuginfo.h"
#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_libcfile.h"
#include "pub_tool_libcprint.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_vki.h"
#include "zm_loopfile.h"
#include "zm_places.h"

/* Lines about single modules and loops written to the log at the end, at
   most, before a count of the rest. */
#define ZM_UNUSED_LINES 20

/* What a file is, whatever path names it: its device and inode, and the
   build ID its ELF notes carry. */
#define ZM_BUILD_ID_MAX 64
typedef struct {
  Bool exists;
  ULong dev, ino;
  UInt build_id_length; /* 0: none */
  UChar build_id[ZM_BUILD_ID_MAX];
} ZmFileId;

/* A module of the file, as the process sees it. */
typedef struct {
  const HChar* path;      /* as written (the reader's copy) */
  const HChar* file_name; /* points into path */
  UInt next_same_name;    /* the next module with this file name, or ZM_NO_LOOP */
  ZmFileId* id;           /* of the file at its path when the run began; NULL: none */
  UInt matched_object;    /* stamp of the last object it was matched with */
  Bool loaded;
  /* Load bases its definitions were placed at: an object loaded again at
     the same place adds nothing. */
  Addr* bases;
  UInt n_bases;
} ZmModule;

typedef struct {
  ULong number;
  Bool ran;
  HChar* name;    /* made when its block is first made */
  ZmPlace* place; /* made with the name */
  /* Where its begin was first placed, for its name. */
  Bool placed;
  UInt module;
  ULong rel;
  Addr at;
} ZmLoop;

/* From the latches file beside the loop file (written by scan): the
   address that names a loop, its latch, for the loop of that number that
   begins at `head`. */
typedef struct {
  ULong number, head, latch;
} ZmLatch;

static ZmLatch* latches; /* ascending by number */
static UInt n_latches;

/* An object already looked at. */
typedef struct {
  const DebugInfo* di;
  Addr text_avma;
} ZmSeen;

static ZmLoopFile file;
static ZmLoop* loops;
static ZmModule* modules;
static UInt* name_buckets; /* file name -> first module, ZM_NO_LOOP when none */
static UInt name_mask;
static ZmSeen* seen;
static UInt n_seen, cap_seen;
/* The modules whose file exists, for matching objects by identity. */
static UInt* existing;
static UInt n_existing;
static Bool any_build_id;
/* The paths of the objects the process loaded (text only), for naming the
   loaded modules closest to one that was never loaded. */
static HChar** objects;
static UInt n_objects, cap_objects;
static UInt last_epoch = ~0U;

/* Run-time address -> events, open addressing. */
static Addr* addr_keys;
static ZmLoopEvent** addr_events;
static UInt addr_used, addr_mask;

static void* lf_alloc(size_t size) { return VG_(malloc)("zemlo.loopfile", size); }
static void* lf_resize(void* p, size_t size) { return VG_(realloc)("zemlo.loopfile", p, size); }
static void lf_release(void* p) { VG_(free)(p); }

UInt zm_loops_count(void) { return file.n_loops; }
UInt zm_loops_module_count(void) { return file.n_modules; }

UInt zm_loop_kept(UInt loop) {
  tl_assert(loop < file.n_loops);
  return zm_loopfile_kept(&file, loop);
}

void zm_loops_mark_ran(UInt loop) { loops[zm_loop_kept(loop)].ran = True; }
Bool zm_loops_ran(UInt loop) { return loops[zm_loop_kept(loop)].ran; }
Bool zm_loops_module_loaded(UInt module) {
  tl_assert(module < file.n_modules);
  return modules[module].loaded;
}

/* The latch named for loop `number` beginning at module-relative `head`,
   or NULL: a latches file left from a scan of other code names other
   heads. */
static const ZmLatch* latch_of(ULong number, ULong head) {
  UInt lo = 0, hi = n_latches;
  while (lo < hi) {
    const UInt mid = lo + (hi - lo) / 2;
    if (latches[mid].number < number)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (; lo < n_latches && latches[lo].number == number; ++lo)
    if (latches[lo].head == head) return &latches[lo];
  return NULL;
}

/* "s loop <n> in <function> at <file>:<line> (<module>+0x<address>)", the
   number in hexadecimal as the loop file writes it; without line
   information there is no " at ...", without a symbol no " in ...". The
   function and line are those of the loop's latch when the latches file
   names it (a rotated loop's head carries the line of its body), else of
   its head. */
static void name_loop(UInt loop, const ZmModule* m, ULong rel, Addr at) {
  if (loops[loop].name) return;
  const DebugInfo* di = VG_(find_DebugInfo)(VG_(current_DiEpoch)(), at);
  const HChar* object = di ? VG_(DebugInfo_get_filename)(di) : NULL;
  const ZmLatch* latch = latch_of(loops[loop].number, rel);
  const Addr latch_at = latch ? at - (Addr)rel + (Addr)latch->latch : at;
  ZmPlace* p = zm_place_new_from(at, latch_at, object ? object : m->path, rel);
  HChar source[512];
  zm_place_source(p, source, sizeof(source));
  HChar in[1100] = "";
  if (p->function) VG_(snprintf)(in, sizeof(in), " in %s", p->function);
  HChar buf[2048];
  VG_(snprintf)
  (buf, sizeof(buf), "s loop %llx%s%s (%s+0x%llx)", loops[loop].number, in, source, m->file_name,
   rel);
  loops[loop].name = VG_(strdup)("zemlo.loops.name", buf);
  loops[loop].place = p;
}

/* Names the loop once its begin has been placed. */
static void name_placed(UInt loop) {
  ZmLoop* l = &loops[loop];
  if (!l->name && l->placed) name_loop(loop, &modules[l->module], l->rel, l->at);
}

const HChar* zm_loop_name(UInt loop) {
  static HChar fallback[64];
  name_placed(loop);
  if (loops[loop].name) return loops[loop].name;
  VG_(snprintf)(fallback, sizeof(fallback), "s loop %llx", loops[loop].number);
  return fallback;
}

const ZmPlace* zm_loop_place(UInt loop) {
  name_placed(loop);
  return loops[loop].place;
}

/* ---- reading the file ---- */

static UInt hash_name(const HChar* s) {
  UInt h = 2166136261u;
  for (; *s; ++s) h = (h ^ (UChar)*s) * 16777619u;
  return h ^ (h >> 15);
}

static void file_id_of(const HChar* path, Bool with_build_id, ZmFileId* id);

/* Runtime tables over what the reader made. */
static void make_tables(void) {
  loops = VG_(calloc)("zemlo.loops", file.n_loops ? file.n_loops : 1, sizeof(ZmLoop));
  for (UInt i = 0; i < file.n_loops; ++i) loops[i].number = file.loops[i].number;
  modules =
      VG_(calloc)("zemlo.loops.modules", file.n_modules ? file.n_modules : 1, sizeof(ZmModule));
  UInt buckets = 16;
  while (buckets < 2 * file.n_modules) buckets *= 2;
  name_buckets = VG_(malloc)("zemlo.loops.names", buckets * sizeof(UInt));
  for (UInt i = 0; i < buckets; ++i) name_buckets[i] = ZM_NO_LOOP;
  name_mask = buckets - 1;
  for (UInt i = 0; i < file.n_modules; ++i) {
    ZmModule* m = &modules[i];
    m->path = file.modules[i].path;
    m->file_name = m->path + file.modules[i].file_name;
    UInt* head = &name_buckets[hash_name(m->file_name) & name_mask];
    m->next_same_name = *head;
    *head = i;
  }
  /* Relative paths are taken from the folder the run starts in, as the
     user typed them there. */
  existing =
      VG_(malloc)("zemlo.loops.existing", (file.n_modules ? file.n_modules : 1) * sizeof(UInt));
  ZmFileId id;
  for (UInt i = 0; i < file.n_modules; ++i) {
    if (file.modules[i].n_defs == 0) continue;
    file_id_of(modules[i].path, True, &id);
    if (!id.exists) continue;
    modules[i].id = VG_(malloc)("zemlo.loops.id", sizeof(ZmFileId));
    *modules[i].id = id;
    existing[n_existing++] = i;
    any_build_id = any_build_id || id.build_id_length > 0;
  }
}

static void log_merges(const HChar* path) {
  if (file.merged_loops == 0) return;
  VG_(umsg)
  ("zemlo: %s: %u loops begin where an earlier loop begins; each is counted as that loop:\n", path,
   file.merged_loops);
  UInt shown = 0;
  for (UInt i = 0; i < file.n_loops && shown < ZM_UNUSED_LINES; ++i) {
    if (file.loops[i].kept == i) continue;
    VG_(umsg)
    ("zemlo:   loop %llx is counted as loop %llx\n", (ULong)file.loops[i].number,
     (ULong)file.loops[file.loops[i].kept].number);
    ++shown;
  }
  if (file.merged_loops > shown) VG_(umsg)("zemlo:   and %u more\n", file.merged_loops - shown);
}

/* A lowercase hexadecimal number of at most 16 digits at *p, after "0x"
   when `prefixed`; moves *p past it. */
static Bool parse_hex(const HChar** p, const HChar* end, Bool prefixed, ULong* out) {
  const HChar* c = *p;
  if (prefixed) {
    if (end - c < 2 || c[0] != '0' || c[1] != 'x') return False;
    c += 2;
  }
  ULong v = 0;
  Int digits = 0;
  for (; c < end; ++c, ++digits) {
    const HChar h = *c;
    const Int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
    if (d < 0) break;
    if (digits == 16) return False;
    v = v << 4 | (ULong)d;
  }
  if (digits == 0) return False;
  *p = c;
  *out = v;
  return True;
}

/* One line of the latches file: "<number> 0x<head> 0x<latch>", all in
   hexadecimal. False for anything else. */
static Bool parse_latch(const HChar* line, const HChar* end, ZmLatch* out) {
  const HChar* c = line;
  if (!parse_hex(&c, end, False, &out->number) || c == end || *c++ != ' ') return False;
  if (!parse_hex(&c, end, True, &out->head) || c == end || *c++ != ' ') return False;
  return parse_hex(&c, end, True, &out->latch) && c == end;
}

static Int cmp_latch(const void* a, const void* b) {
  const ZmLatch* x = a;
  const ZmLatch* y = b;
  return x->number < y->number ? -1 : x->number > y->number ? 1 : 0;
}

/* Reads "<path>.latches" when there is one; lines it cannot read are
   passed over, and a file too long for the loops of the loop file ends
   early. */
static void load_latches(const HChar* path) {
  const SizeT len = VG_(strlen)(path) + sizeof(".latches");
  HChar* name = VG_(malloc)("zemlo.latches.path", len);
  VG_(snprintf)(name, len, "%s.latches", path);
  SysRes r = VG_(open)(name, VKI_O_RDONLY, 0);
  if (sr_isError(r)) {
    VG_(free)(name);
    return;
  }
  const Int fd = sr_Res(r);
  enum { kChunk = 1 << 16, kLine = 128 };
  HChar* chunk = VG_(malloc)("zemlo.latches.chunk", kChunk);
  HChar line[kLine];
  Int line_len = 0; /* -1: the current line is too long to be one */
  UInt cap = 0, bad = 0;
  Int n;
  while ((n = VG_(read)(fd, chunk, kChunk)) > 0 && n_latches < file.n_loops) {
    for (Int i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        if (line_len >= 0 && line_len < kLine)
          line[line_len++] = chunk[i];
        else
          line_len = -1;
        continue;
      }
      ZmLatch l;
      if (line_len > 0 && line[0] != '#') {
        if (parse_latch(line, line + line_len, &l) && n_latches < file.n_loops) {
          if (n_latches == cap) {
            cap = cap ? 2 * cap : 64;
            latches = VG_(realloc)("zemlo.latches", latches, cap * sizeof(ZmLatch));
          }
          latches[n_latches++] = l;
        } else {
          ++bad;
        }
      } else if (line_len < 0) {
        ++bad;
      }
      line_len = 0;
    }
  }
  VG_(free)(chunk);
  VG_(close)(fd);
  if (n_latches > 1) VG_(ssort)(latches, n_latches, sizeof(ZmLatch), cmp_latch);
  VG_(umsg)("zemlo: %u loops named by their latch from '%s'\n", n_latches, name);
  if (bad > 0) VG_(umsg)("zemlo: %s: %u lines passed over\n", name, bad);
  VG_(free)(name);
}

Bool zm_loops_load(const HChar* path) {
  /* Not blocked by a FIFO: only a regular file is read. */
  SysRes r = VG_(open)(path, VKI_O_RDONLY | VKI_O_NONBLOCK, 0);
  if (sr_isError(r)) {
    VG_(fmsg)("zemlo: cannot read the loop definitions file '%s'\n", path);
    return False;
  }
  const Int fd = sr_Res(r);
  struct vg_stat st;
  if (VG_(fstat)(fd, &st) != 0 || !VKI_S_ISREG(st.mode) || st.size < 0 ||
      (ULong)st.size > ZM_LF_MAX_FILE_BYTES) {
    VG_(close)(fd);
    VG_(fmsg)
    ("zemlo: the loop definitions file '%s' is not a regular file of at most %llu bytes\n", path,
     (ULong)ZM_LF_MAX_FILE_BYTES);
    return False;
  }
  const ZmLfMemory mem = {lf_alloc, lf_resize, lf_release};
  zm_loopfile_init(&file, &mem);
  enum { kChunk = 1 << 20 };
  HChar* chunk = VG_(malloc)("zemlo.loops.chunk", kChunk);
  Int n = 0;
  ULong left = (ULong)st.size;
  while (left > 0 && (n = VG_(read)(fd, chunk, left < kChunk ? (Int)left : kChunk)) > 0) {
    zm_loopfile_feed(&file, chunk, n);
    left -= (ULong)n;
  }
  VG_(free)(chunk);
  VG_(close)(fd);
  zm_loopfile_finish(&file);
  if (n < 0) {
    VG_(fmsg)("zemlo: cannot read the loop definitions file '%s'\n", path);
    return False;
  }
  if (zm_loopfile_is_refused(&file)) {
    VG_(fmsg)
    ("zemlo: %s:%u: not a loop_begin or loop_end line, and no line of the file is one: "
     "it is not a loop definitions file\n",
     path, file.first_bad_line);
    return False;
  }
  if (file.bad_lines > 0) {
    VG_(umsg)
    ("zemlo: %s:%u: not a loop_begin or loop_end line; %u such lines skipped in all\n", path,
     file.first_bad_line, file.bad_lines);
  }
  make_tables();
  load_latches(path);
  log_merges(path);
  VG_(umsg)
  ("zemlo: %u loops, %u addresses in %u modules from '%s'\n", file.n_loops - file.merged_loops,
   file.n_defs, file.n_modules, path);
  return True;
}

/* ---- placing the definitions of a loaded object ---- */

static inline UInt addr_slot(Addr a) {
#if VG_WORDSIZE == 8
  return (UInt)((a * 0x9E3779B97F4A7C15ULL) >> 32) & addr_mask;
#else
  return (UInt)(a * 0x9E3779B9U) & addr_mask;
#endif
}

static void addr_grow(void) {
  Addr* old_keys = addr_keys;
  ZmLoopEvent** old_events = addr_events;
  const UInt old_slots = addr_keys ? addr_mask + 1 : 0;
  tl_assert(old_slots < 0x80000000u);
  const UInt slots = old_slots ? 2 * old_slots : 256;
  addr_keys = VG_(calloc)("zemlo.loops.addrs", slots, sizeof(Addr));
  addr_events = VG_(calloc)("zemlo.loops.events", slots, sizeof(ZmLoopEvent*));
  addr_mask = slots - 1;
  for (UInt i = 0; i < old_slots; ++i) {
    if (!old_events[i]) continue;
    UInt s = addr_slot(old_keys[i]);
    while (addr_events[s]) s = (s + 1) & addr_mask;
    addr_keys[s] = old_keys[i];
    addr_events[s] = old_events[i];
  }
  VG_(free)(old_keys);
  VG_(free)(old_events);
}

/* Events and ends are made in chunks and never move: translations hold
   their addresses. */
typedef struct {
  UChar* next;
  UInt left;
} ZmPool;

static void* pool_take(ZmPool* pool, SizeT size) {
  enum { kChunk = 4096 };
  if (pool->left == 0) {
    pool->next = VG_(malloc)("zemlo.loops.pool", kChunk * size);
    pool->left = kChunk;
  }
  --pool->left;
  void* item = pool->next;
  pool->next += size;
  return item;
}

static ZmLoopEvent* new_event(void) {
  static ZmPool pool;
  ZmLoopEvent* ev = pool_take(&pool, sizeof(ZmLoopEvent));
  ev->begin = ZM_NO_LOOP;
  ev->ends = ev->last_end = NULL;
  return ev;
}

static ZmLoopEnd* new_end(UInt loop) {
  static ZmPool pool;
  ZmLoopEnd* e = pool_take(&pool, sizeof(ZmLoopEnd));
  e->loop = loop;
  e->next = NULL;
  return e;
}

static void cache_event(Addr a, ZmLoopEvent* ev) {
  if (!addr_keys || (addr_used + 1) * 2 > addr_mask + 1) addr_grow();
  UInt s = addr_slot(a);
  while (addr_events[s]) s = (s + 1) & addr_mask;
  addr_keys[s] = a;
  addr_events[s] = ev;
  ++addr_used;
}

static ZmLoopEvent* cached_event(Addr a) {
  if (!addr_keys) return NULL;
  for (UInt s = addr_slot(a); addr_events[s]; s = (s + 1) & addr_mask)
    if (addr_keys[s] == a) return addr_events[s];
  return NULL;
}

/* A module of the file placed at an object's load base: its definitions
   lie in [lo, hi] at run time. */
typedef struct {
  UInt module;
  Addr base, lo, hi;
} ZmPlaced;

static ZmPlaced* placed;
static UInt n_placed, cap_placed;
static Addr placed_lo = ~(Addr)0, placed_hi;

/* A begin placed where another loop begins: the loop is counted as that
   one from now on. */
static void merge_at(UInt loop, UInt into, Addr at) {
  static UInt logged;
  file.loops[loop].kept = into;
  if (logged++ < ZM_UNUSED_LINES) {
    VG_(umsg)
    ("zemlo: loop %llx begins where loop %llx begins (0x%lx): counted as loop %llx\n",
     loops[loop].number, loops[into].number, (UWord)at, loops[into].number);
  }
}

static void add_def(ZmLoopEvent* ev, const ZmLfDef* d, const ZmPlaced* p, Addr at) {
  if (!d->is_begin) {
    for (const ZmLoopEnd* e = ev->ends; e; e = e->next)
      if (e->loop == d->loop) return;
    ZmLoopEnd* e = new_end(d->loop);
    if (ev->last_end)
      ev->last_end->next = e;
    else
      ev->ends = e;
    ev->last_end = e;
    return;
  }
  const UInt loop = zm_loop_kept(d->loop);
  if (ev->begin == ZM_NO_LOOP) {
    ev->begin = loop;
    if (!loops[loop].placed) {
      loops[loop].placed = True;
      loops[loop].module = p->module;
      loops[loop].rel = d->address;
      loops[loop].at = at;
    }
  } else if (zm_loop_kept(ev->begin) != loop) {
    merge_at(loop, zm_loop_kept(ev->begin), at);
  }
}

/* The events at `a` from the definitions of every placed module there, or
   NULL. Made when code at `a` is first translated, so that a file of a
   million loops costs only what the program runs. */
static ZmLoopEvent* make_event(Addr a) {
  ZmLoopEvent* ev = NULL;
  for (UInt i = 0; i < n_placed; ++i) {
    const ZmPlaced* p = &placed[i];
    if (a < p->lo || a > p->hi) continue;
    const ZmLfModule* m = &file.modules[p->module];
    const ZmLfDef* defs = &file.defs[m->first_def];
    const ULong rel = a - p->base;
    UInt lo = 0, hi = m->n_defs;
    while (lo < hi) {
      const UInt mid = lo + (hi - lo) / 2;
      if (defs[mid].address < rel)
        lo = mid + 1;
      else
        hi = mid;
    }
    for (; lo < m->n_defs && defs[lo].address == rel; ++lo) {
      if (!ev) ev = new_event();
      add_def(ev, &defs[lo], p, a);
    }
  }
  if (ev) cache_event(a, ev);
  return ev;
}

const ZmLoopEvent* zm_loops_at(Addr a) {
  if (n_placed == 0 || a < placed_lo || a > placed_hi) return NULL;
  const ZmLoopEvent* ev = cached_event(a);
  return ev ? ev : make_event(a);
}

/* The GNU build ID among the notes of `fd` at [offset, offset + size). */
static void read_build_id(Int fd, ULong offset, ULong size, ZmFileId* id) {
  UChar notes[4096];
  if (size > sizeof(notes)) size = sizeof(notes);
  if (VG_(lseek)(fd, offset, VKI_SEEK_SET) < 0) return;
  const Int got = VG_(read)(fd, notes, (Int)size);
  if (got <= 0) return;
  /* Each note: name size, descriptor size, type, then the name and the
     descriptor, each padded to 4 bytes. */
  for (ULong at = 0; at + 12 <= (ULong)got;) {
    UInt head[3];
    VG_(memcpy)(head, notes + at, sizeof(head));
    const ULong name = at + 12;
    const ULong desc = name + ((head[0] + 3ULL) & ~3ULL);
    const ULong next = desc + ((head[1] + 3ULL) & ~3ULL);
    if (next > (ULong)got) return;
    if (head[2] == NT_GNU_BUILD_ID && head[0] == 4 && VG_(memcmp)(notes + name, "GNU", 4) == 0 &&
        head[1] > 0 && head[1] <= ZM_BUILD_ID_MAX) {
      VG_(memcpy)(id->build_id, notes + desc, head[1]);
      id->build_id_length = head[1];
      return;
    }
    at = next;
  }
}

/* Reads the program headers of the ELF file at `path`: where its first
   loadable segment starts, rounded down to its alignment, as a link-time
   address (`first_load`, when not NULL), and its build ID (into `id`, when
   not NULL). False when it is no ELF file or has no loadable segment. */
static Bool read_elf(const HChar* path, ULong* first_load, ZmFileId* id) {
  SysRes r = VG_(open)(path, VKI_O_RDONLY, 0);
  if (sr_isError(r)) return False;
  const Int fd = sr_Res(r);
  Bool ok = False;
  union {
    Elf64_Ehdr e64;
    Elf32_Ehdr e32;
  } h;
  if (VG_(read)(fd, &h, sizeof(h)) >= (Int)sizeof(Elf32_Ehdr) &&
      VG_(memcmp)(h.e64.e_ident, ELFMAG, SELFMAG) == 0) {
    const Bool is64 = h.e64.e_ident[EI_CLASS] == ELFCLASS64;
    const ULong phoff = is64 ? h.e64.e_phoff : h.e32.e_phoff;
    const UInt phnum = is64 ? h.e64.e_phnum : h.e32.e_phnum;
    const UInt phentsize = is64 ? h.e64.e_phentsize : h.e32.e_phentsize;
    if (phentsize >= (is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr)) && phnum < 65535) {
      for (UInt i = 0; i < phnum; ++i) {
        union {
          Elf64_Phdr p64;
          Elf32_Phdr p32;
        } p;
        if (VG_(lseek)(fd, phoff + (ULong)i * phentsize, VKI_SEEK_SET) < 0) break;
        if (VG_(read)(fd, &p, is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr)) <= 0) break;
        const UInt type = is64 ? p.p64.p_type : p.p32.p_type;
        if (type == PT_NOTE && id && id->build_id_length == 0) {
          read_build_id(fd, is64 ? p.p64.p_offset : p.p32.p_offset,
                        is64 ? p.p64.p_filesz : p.p32.p_filesz, id);
          continue;
        }
        if (type != PT_LOAD || ok) continue;
        const ULong vaddr = is64 ? p.p64.p_vaddr : p.p32.p_vaddr;
        const ULong align = is64 ? p.p64.p_align : p.p32.p_align;
        if (first_load)
          *first_load = (align > 1 && (align & (align - 1)) == 0) ? vaddr & ~(align - 1) : vaddr;
        ok = True;
        if (!id) break;
      }
    }
  }
  VG_(close)(fd);
  return ok;
}

static void file_id_of(const HChar* path, Bool with_build_id, ZmFileId* id) {
  VG_(memset)(id, 0, sizeof(*id));
  struct vg_stat st;
  if (sr_isError(VG_(stat)(path, &st)) || !VKI_S_ISREG(st.mode)) return;
  id->exists = True;
  id->dev = st.dev;
  id->ino = st.ino;
  if (with_build_id) read_elf(path, NULL, id);
}

Bool zm_module_load_base(const DebugInfo* di, Addr* base) {
  ULong first_load;
  if (!read_elf(VG_(DebugInfo_get_filename)(di), &first_load, NULL)) return False;
  *base = (Addr)(first_load + VG_(DebugInfo_get_text_bias)(di));
  return True;
}

/* Whether module `m` is the object: the same file (device and inode), the
   same build ID, or, where neither tells, the same file name (a loop file
   made on another machine, a copy of the program without a build ID). */
static Bool is_module(const ZmModule* m, const ZmFileId* object, Bool same_name) {
  const ZmFileId* id = m->id;
  if (!id) return same_name;
  if (object->exists && id->dev == object->dev && id->ino == object->ino) return True;
  if (id->build_id_length > 0 && object->build_id_length > 0)
    return id->build_id_length == object->build_id_length &&
           VG_(memcmp)(id->build_id, object->build_id, id->build_id_length) == 0;
  return same_name;
}

/* Places module `m` of the file at the object's load base; its events are
   made when its code is translated. */
static void place_module(UInt m, const HChar* object, Addr base) {
  ZmModule* mod = &modules[m];
  mod->loaded = True;
  const ZmLfModule* lm = &file.modules[m];
  /* An object loaded again at the same place adds nothing. */
  Bool again = False;
  for (UInt i = 0; i < mod->n_bases; ++i) again = again || mod->bases[i] == base;
  VG_(umsg)
  ("zemlo: '%s' matches '%s' loaded at 0x%lx: %u addresses placed\n", mod->path, object,
   (UWord)base, again ? 0 : lm->n_defs);
  if (again || lm->n_defs == 0) return;
  mod->bases = VG_(realloc)("zemlo.loops.bases", mod->bases, (mod->n_bases + 1) * sizeof(Addr));
  mod->bases[mod->n_bases++] = base;
  if (n_placed == cap_placed) {
    cap_placed = cap_placed ? 2 * cap_placed : 16;
    placed = VG_(realloc)("zemlo.loops.placed", placed, cap_placed * sizeof(ZmPlaced));
  }
  ZmPlaced* p = &placed[n_placed++];
  p->module = m;
  p->base = base;
  p->lo = base + (Addr)file.defs[lm->first_def].address;
  p->hi = base + (Addr)file.defs[lm->first_def + lm->n_defs - 1].address;
  if (p->lo < placed_lo) placed_lo = p->lo;
  if (p->hi > placed_hi) placed_hi = p->hi;
}

static UInt first_module_named(const HChar* object);

/* Places every module of the file that is the object (is_module), each
   once, whatever path named it. */
static void place_object(const DebugInfo* di) {
  static UInt stamp;
  static UInt* matched;
  static UInt cap_matched;
  const HChar* object = VG_(DebugInfo_get_filename)(di);
  ZmFileId id;
  file_id_of(object, any_build_id, &id);
  ++stamp;
  UInt n = 0;
  const UInt named = first_module_named(object);
  for (UInt pass = 0; pass < 2; ++pass) {
    /* The modules of the object's file name, then those whose file exists. */
    UInt m = pass == 0 ? named : (n_existing ? existing[0] : ZM_NO_LOOP);
    for (UInt i = 0; m != ZM_NO_LOOP;) {
      const Bool same_name =
          pass == 0 && VG_(strcmp)(modules[m].file_name, modules[named].file_name) == 0;
      if (same_name && !is_module(&modules[m], &id, True)) {
        VG_(umsg)
        ("zemlo: '%s' has the file name of '%s' but another build ID: its loops are not "
         "placed there\n",
         object, modules[m].path);
      } else if (modules[m].matched_object != stamp && is_module(&modules[m], &id, same_name)) {
        modules[m].matched_object = stamp;
        if (n == cap_matched) {
          cap_matched = cap_matched ? 2 * cap_matched : 16;
          matched = VG_(realloc)("zemlo.loops.matched", matched, cap_matched * sizeof(UInt));
        }
        matched[n++] = m;
      }
      m = pass == 0 ? modules[m].next_same_name : (++i < n_existing ? existing[i] : ZM_NO_LOOP);
    }
  }
  if (n == 0) return;
  Addr base;
  if (!zm_module_load_base(di, &base)) {
    VG_(umsg)
    ("zemlo: cannot read the program headers of '%s'; its loops are not watched\n", object);
    return;
  }
  for (UInt i = 0; i < n; ++i) place_module(matched[i], object, base);
}

static Bool already_seen(const DebugInfo* di) {
  const Addr avma = VG_(DebugInfo_get_text_avma)(di);
  for (UInt i = 0; i < n_seen; ++i) {
    if (seen[i].di == di && seen[i].text_avma == avma) return True;
  }
  if (n_seen == cap_seen) {
    cap_seen = cap_seen ? 2 * cap_seen : 16;
    seen = VG_(realloc)("zemlo.loops.seen", seen, cap_seen * sizeof(ZmSeen));
  }
  seen[n_seen].di = di;
  seen[n_seen].text_avma = avma;
  ++n_seen;
  return False;
}

static void remember_object(const HChar* path) {
  /* Valgrind's own objects in the process are none of the program's. */
  const HChar* slash = VG_(strrchr)(path, '/');
  if (VG_(strncmp)(slash ? slash + 1 : path, "vgpreload_", 10) == 0) return;
  for (UInt i = 0; i < n_objects; ++i)
    if (VG_(strcmp)(objects[i], path) == 0) return;
  if (n_objects == cap_objects) {
    cap_objects = cap_objects ? 2 * cap_objects : 16;
    objects = VG_(realloc)("zemlo.loops.objects", objects, cap_objects * sizeof(HChar*));
  }
  objects[n_objects++] = VG_(strdup)("zemlo.loops.objects", path);
}

UInt zm_loops_object_count(void) { return n_objects; }
const HChar* zm_loops_object(UInt i) {
  tl_assert(i < n_objects);
  return objects[i];
}

Bool zm_loops_some_module_unloaded(void) {
  for (UInt m = 0; m < file.n_modules; ++m)
    if (!modules[m].loaded && file.modules[m].n_loops > 0) return True;
  return False;
}

/* The first module of the file with the object's file name, or ZM_NO_LOOP. */
static UInt first_module_named(const HChar* object) {
  const HChar* slash = VG_(strrchr)(object, '/');
  const HChar* name = slash ? slash + 1 : object;
  for (UInt m = name_buckets[hash_name(name) & name_mask]; m != ZM_NO_LOOP;
       m = modules[m].next_same_name) {
    if (VG_(strcmp)(modules[m].file_name, name) == 0) return m;
  }
  return ZM_NO_LOOP;
}

void zm_loops_refresh(void) {
  if (file.n_defs == 0) return;
  const DiEpoch ep = VG_(current_DiEpoch)();
  if (ep.n == last_epoch) return;
  last_epoch = ep.n;
  /* Queries reorder the object list, so take a copy of it first. */
  UInt n = 0;
  for (const DebugInfo* di = VG_(next_DebugInfo)(NULL); di; di = VG_(next_DebugInfo)(di)) ++n;
  const DebugInfo** all = VG_(malloc)("zemlo.loops.dis", (n + 1) * sizeof(DebugInfo*));
  n = 0;
  for (const DebugInfo* di = VG_(next_DebugInfo)(NULL); di; di = VG_(next_DebugInfo)(di))
    all[n++] = di;
  for (UInt i = 0; i < n; ++i) {
    const DebugInfo* di = all[i];
    const HChar* object = VG_(DebugInfo_get_filename)(di);
    const Addr avma = VG_(DebugInfo_get_text_avma)(di);
    if (!object || VG_(DebugInfo_get_text_size)(di) == 0) continue;
    /* Objects unloaded since are kept for older epochs: only live ones. */
    if (VG_(find_DebugInfo)(ep, avma) != di) continue;
    if (already_seen(di)) continue;
    remember_object(object);
    place_object(di);
  }
  VG_(free)(all);
}

/* ---- the end of the run ---- */

void zm_loops_log_unused(void) {
  UInt shown = 0, more = 0;
  for (UInt m = 0; m < file.n_modules; ++m) {
    if (modules[m].loaded || file.modules[m].n_loops == 0) continue;
    if (shown++ < ZM_UNUSED_LINES) {
      VG_(umsg)
      ("zemlo: no module named \"%s\" was loaded in this process: its %u loops were not "
       "watched\n",
       modules[m].path, file.modules[m].n_loops);
      UInt closest[ZM_LF_CLOSEST];
      const UInt n =
          zm_loopfile_closest(modules[m].path, (const char* const*)objects, n_objects, closest);
      for (UInt i = 0; i < n; ++i)
        VG_(umsg)("zemlo:   a loaded module close to it: %s\n", objects[closest[i]]);
    } else {
      ++more;
    }
  }
  if (more > 0) VG_(umsg)("zemlo: and %u more modules were not loaded\n", more);
  shown = more = 0;
  for (UInt i = 0; i < file.n_loops; ++i) {
    const ZmLfLoop* l = &file.loops[i];
    if (l->kept != i || l->begin_module == ZM_LF_NONE || !modules[l->begin_module].loaded ||
        zm_loops_ran(i))
      continue;
    if (shown++ < ZM_UNUSED_LINES) {
      VG_(umsg)
      ("zemlo: loop %llx (\"%s\"+0x%llx) never ran in this process\n", (ULong)l->number,
       modules[l->begin_module].path, (ULong)l->begin_address);
    } else {
      ++more;
    }
  }
  if (more > 0) VG_(umsg)("zemlo: and %u more loops never ran\n", more);
}
