#include "zm_loops.h"

#include <elf.h> /* types and constants only */

#include "pub_tool_debuginfo.h"
#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_libcfile.h"
#include "pub_tool_libcprint.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_vki.h"
#include "zm_places.h"

/* One line of the file. */
typedef struct {
  UInt module;
  UInt loop;
  Bool is_begin;
  ULong rel; /* module-relative address */
} ZmDef;

typedef struct {
  ULong number;
  HChar* name;    /* made when a begin address of the loop is first placed */
  ZmPlace* place; /* made with the name */
} ZmLoop;

typedef struct {
  HChar* path;
  const HChar* file_name; /* points into path */
} ZmModule;

/* An object already looked at. */
typedef struct {
  const DebugInfo* di;
  Addr text_avma;
} ZmSeen;

static ZmDef* defs;
static UInt n_defs, cap_defs;
static ZmLoop* loops;
static UInt n_loops, cap_loops;
static ZmModule* modules;
static UInt n_modules, cap_modules;
static ZmSeen* seen;
static UInt n_seen, cap_seen;
static UInt last_epoch = ~0U;

/* Run-time address -> events, open addressing. */
static Addr* addr_keys;
static ZmLoopEvent** addr_events;
static UInt addr_used, addr_mask;

#define GROW(arr, n, cap, what)                                                 \
  do {                                                                          \
    if ((n) == (cap)) {                                                         \
      (cap) = (cap) ? 2 * (cap) : 16;                                           \
      (arr) = VG_(realloc)("zemlo.loops." what, (arr), (cap) * sizeof(*(arr))); \
    }                                                                           \
  } while (0)

UInt zm_loop_count(void) { return n_loops; }
ULong zm_loop_number(UInt loop) { return loops[loop].number; }

const HChar* zm_loop_name(UInt loop) {
  static HChar fallback[64];
  if (loops[loop].name) return loops[loop].name;
  VG_(snprintf)(fallback, sizeof(fallback), "s loop %llx", loops[loop].number);
  return fallback;
}

const ZmPlace* zm_loop_place(UInt loop) { return loops[loop].place; }

static UInt module_index(const HChar* path, Int len) {
  for (UInt i = 0; i < n_modules; ++i) {
    if (VG_(strlen)(modules[i].path) == (SizeT)len && VG_(strncmp)(modules[i].path, path, len) == 0)
      return i;
  }
  GROW(modules, n_modules, cap_modules, "modules");
  ZmModule* m = &modules[n_modules];
  m->path = VG_(malloc)("zemlo.loops.path", len + 1);
  VG_(memcpy)(m->path, path, len);
  m->path[len] = 0;
  const HChar* slash = VG_(strrchr)(m->path, '/');
  m->file_name = slash ? slash + 1 : m->path;
  return n_modules++;
}

static UInt loop_index(ULong number) {
  /* Writers never decrease the number from one group to the next. */
  if (n_loops > 0 && loops[n_loops - 1].number == number) return n_loops - 1;
  for (UInt i = 0; i < n_loops; ++i) {
    if (loops[i].number == number) return i;
  }
  GROW(loops, n_loops, cap_loops, "loops");
  loops[n_loops].number = number;
  loops[n_loops].name = NULL;
  loops[n_loops].place = NULL;
  return n_loops++;
}

static Bool is_hex(HChar c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/* Reads a hexadecimal number filling [s, end) exactly. */
static Bool parse_hex(const HChar* s, const HChar* end, ULong* out) {
  if (s == end || end - s > 16) return False;
  ULong v = 0;
  for (; s < end; ++s) {
    if (!is_hex(*s)) return False;
    const HChar c = *s;
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  *out = v;
  return True;
}

/* `loop_begin "<path>" 0x<address> <number>`.  The path is not escaped, so
   the line is read from its end: number, address, then the closing quote. */
static Bool parse_line(const HChar* line, Int len) {
  Bool is_begin;
  Int pos;
  if (len > 11 && VG_(strncmp)(line, "loop_begin ", 11) == 0) {
    is_begin = True;
    pos = 11;
  } else if (len > 9 && VG_(strncmp)(line, "loop_end ", 9) == 0) {
    is_begin = False;
    pos = 9;
  } else {
    return False;
  }
  Int sp2 = len - 1;
  while (sp2 > pos && line[sp2] != ' ') --sp2;
  Int sp1 = sp2 - 1;
  while (sp1 > pos && line[sp1] != ' ') --sp1;
  if (sp1 <= pos + 1 || line[pos] != '"' || line[sp1 - 1] != '"') return False;
  ULong number, rel;
  if (!parse_hex(line + sp2 + 1, line + len, &number)) return False;
  if (sp2 - sp1 < 4 || line[sp1 + 1] != '0' || line[sp1 + 2] != 'x') return False;
  if (!parse_hex(line + sp1 + 3, line + sp2, &rel)) return False;
  GROW(defs, n_defs, cap_defs, "defs");
  ZmDef* d = &defs[n_defs++];
  d->module = module_index(line + pos + 1, sp1 - 1 - (pos + 1));
  d->loop = loop_index(number);
  d->is_begin = is_begin;
  d->rel = rel;
  return True;
}

Bool zm_loops_load(const HChar* path) {
  SysRes r = VG_(open)(path, VKI_O_RDONLY, 0);
  if (sr_isError(r)) {
    VG_(umsg)("zemlo: cannot open the loop definitions file '%s'\n", path);
    return False;
  }
  const Int fd = sr_Res(r);
  struct vg_stat st;
  if (VG_(fstat)(fd, &st) != 0 || st.size < 0 || st.size > 256 * 1024 * 1024) {
    VG_(umsg)("zemlo: cannot read the loop definitions file '%s'\n", path);
    VG_(close)(fd);
    return False;
  }
  const Int size = (Int)st.size;
  HChar* text = VG_(malloc)("zemlo.loops.text", size + 1);
  Int got = 0;
  while (got < size) {
    const Int n = VG_(read)(fd, text + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  VG_(close)(fd);
  text[got] = 0;

  UInt bad = 0, line_no = 0;
  for (Int start = 0; start < got;) {
    Int end = start;
    while (end < got && text[end] != '\n') ++end;
    ++line_no;
    Int len = end - start;
    if (len > 0 && text[start + len - 1] == '\r') --len;
    if (len > 0 && !parse_line(text + start, len)) {
      if (bad < 5) VG_(umsg)("zemlo: %s:%u: not a loop_begin or loop_end line\n", path, line_no);
      ++bad;
    }
    start = end + 1;
  }
  VG_(free)(text);
  if (bad > 5) VG_(umsg)("zemlo: %s: %u lines skipped in all\n", path, bad);
  VG_(umsg)
  ("zemlo: %u loops, %u addresses in %u modules from '%s'\n", n_loops, n_defs, n_modules, path);
  return True;
}

/* ---- placing the groups of a loaded module ---- */

static inline UInt addr_slot(Addr a) {
#if VG_WORDSIZE == 8
  return (UInt)((a * 0x9E3779B97F4A7C15ULL) >> 32) & addr_mask;
#else
  return (UInt)(a * 0x9E3779B9U) & addr_mask;
#endif
}

static void addr_insert(Addr a, ZmLoopEvent* ev);

static void addr_grow(void) {
  Addr* old_keys = addr_keys;
  ZmLoopEvent** old_events = addr_events;
  const UInt old_slots = addr_keys ? addr_mask + 1 : 0;
  const UInt slots = old_slots ? 2 * old_slots : 256;
  addr_keys = VG_(calloc)("zemlo.loops.addrs", slots, sizeof(Addr));
  addr_events = VG_(calloc)("zemlo.loops.events", slots, sizeof(ZmLoopEvent*));
  addr_mask = slots - 1;
  addr_used = 0;
  for (UInt i = 0; i < old_slots; ++i) {
    if (old_events[i]) {
      /* Keep the chain as it is. */
      UInt s = addr_slot(old_keys[i]);
      while (addr_events[s]) s = (s + 1) & addr_mask;
      addr_keys[s] = old_keys[i];
      addr_events[s] = old_events[i];
      ++addr_used;
    }
  }
  VG_(free)(old_keys);
  VG_(free)(old_events);
}

static void addr_insert(Addr a, ZmLoopEvent* ev) {
  if (!addr_keys || (addr_used + 1) * 2 > addr_mask + 1) addr_grow();
  UInt s = addr_slot(a);
  while (addr_events[s] && addr_keys[s] != a) s = (s + 1) & addr_mask;
  if (!addr_events[s]) {
    addr_keys[s] = a;
    addr_events[s] = ev;
    ++addr_used;
    return;
  }
  /* Ends before begins at one address: leaving one loop and entering the
     next at the same instruction must close the first one first. */
  ZmLoopEvent** link = &addr_events[s];
  if (ev->is_begin) {
    while (*link) link = &(*link)->next;
  } else {
    while (*link && !(*link)->is_begin) link = &(*link)->next;
  }
  ev->next = *link;
  *link = ev;
}

const ZmLoopEvent* zm_loops_at(Addr a) {
  if (!addr_keys) return NULL;
  UInt s = addr_slot(a);
  while (addr_events[s]) {
    if (addr_keys[s] == a) return addr_events[s];
    s = (s + 1) & addr_mask;
  }
  return NULL;
}

/* Where the first loadable segment of the ELF file starts, rounded down to
   its alignment, as a link-time address. */
static Bool first_load_vaddr(const HChar* path, ULong* out) {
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
      for (UInt i = 0; i < phnum && !ok; ++i) {
        union {
          Elf64_Phdr p64;
          Elf32_Phdr p32;
        } p;
        if (VG_(lseek)(fd, phoff + (ULong)i * phentsize, VKI_SEEK_SET) < 0) break;
        if (VG_(read)(fd, &p, is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr)) <= 0) break;
        const UInt type = is64 ? p.p64.p_type : p.p32.p_type;
        if (type != PT_LOAD) continue;
        const ULong vaddr = is64 ? p.p64.p_vaddr : p.p32.p_vaddr;
        const ULong align = is64 ? p.p64.p_align : p.p32.p_align;
        *out = (align > 1 && (align & (align - 1)) == 0) ? vaddr & ~(align - 1) : vaddr;
        ok = True;
      }
    }
  }
  VG_(close)(fd);
  return ok;
}

/* "a/./b/../c" -> "a/c", in place. */
static void normalize_path(HChar* p) {
  HChar* out = p;
  const HChar* in = p;
  const Bool absolute = *in == '/';
  if (absolute) *out++ = *in++;
  HChar* base = out;
  while (*in) {
    const HChar* end = in;
    while (*end && *end != '/') ++end;
    const Int len = end - in;
    if (len == 0 || (len == 1 && in[0] == '.')) {
      /* skip */
    } else if (len == 2 && in[0] == '.' && in[1] == '.' && out > base) {
      --out;
      while (out > base && out[-1] != '/') --out;
      if (out > base) --out;
      *out = 0;
    } else {
      if (out > base) *out++ = '/';
      VG_(memmove)(out, in, len);
      out += len;
    }
    in = *end ? end + 1 : end;
  }
  *out = 0;
}

static Bool module_matches(const ZmModule* m, const HChar* object) {
  if (VG_(strcmp)(m->path, object) == 0) return True;
  const HChar* wd = VG_(get_startup_wd)();
  if (m->path[0] != '/' && wd) {
    const SizeT len = VG_(strlen)(wd) + 1 + VG_(strlen)(m->path) + 1;
    HChar* full = VG_(malloc)("zemlo.loops.full", len);
    VG_(snprintf)(full, len, "%s/%s", wd, m->path);
    normalize_path(full);
    const Bool same = VG_(strcmp)(full, object) == 0;
    VG_(free)(full);
    if (same) return True;
  }
  const HChar* slash = VG_(strrchr)(object, '/');
  return VG_(strcmp)(m->file_name, slash ? slash + 1 : object) == 0;
}

/* "s loop <n> in <function> at <file>:<line> (<module>+0x<address>)", the
   number in hexadecimal as the loop file writes it; without line
   information there is no " at ...", without a symbol no " in ...". */
static void name_loop(UInt loop, const ZmModule* m, const HChar* object, ULong rel, Addr at) {
  if (loops[loop].name) return;
  ZmPlace* p = zm_place_new(at, object, rel);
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

Bool zm_module_load_base(const DebugInfo* di, Addr* base) {
  ULong first_load;
  if (!first_load_vaddr(VG_(DebugInfo_get_filename)(di), &first_load)) return False;
  *base = (Addr)(first_load + VG_(DebugInfo_get_text_bias)(di));
  return True;
}

static void place_module(UInt module, const DebugInfo* di) {
  const HChar* object = VG_(DebugInfo_get_filename)(di);
  Addr base;
  if (!zm_module_load_base(di, &base)) {
    VG_(umsg)
    ("zemlo: cannot read the program headers of '%s'; its loops are not watched\n", object);
    return;
  }
  UInt placed = 0;
  for (UInt i = 0; i < n_defs; ++i) {
    if (defs[i].module != module) continue;
    const Addr at = base + (Addr)defs[i].rel;
    ZmLoopEvent* ev = VG_(malloc)("zemlo.loops.event", sizeof(ZmLoopEvent));
    ev->loop = defs[i].loop;
    ev->is_begin = defs[i].is_begin;
    ev->next = NULL;
    addr_insert(at, ev);
    if (ev->is_begin) name_loop(ev->loop, &modules[module], object, defs[i].rel, at);
    ++placed;
  }
  VG_(umsg)
  ("zemlo: '%s' matches '%s' loaded at 0x%lx: %u addresses placed\n", modules[module].path, object,
   (UWord)base, placed);
}

static Bool already_seen(const DebugInfo* di) {
  const Addr avma = VG_(DebugInfo_get_text_avma)(di);
  for (UInt i = 0; i < n_seen; ++i) {
    if (seen[i].di == di && seen[i].text_avma == avma) return True;
  }
  GROW(seen, n_seen, cap_seen, "seen");
  seen[n_seen].di = di;
  seen[n_seen].text_avma = avma;
  ++n_seen;
  return False;
}

void zm_loops_refresh(void) {
  if (n_defs == 0) return;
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
    for (UInt m = 0; m < n_modules; ++m) {
      if (module_matches(&modules[m], object)) place_module(m, di);
    }
  }
  VG_(free)(all);
}
