#include "zm_loopfile.h"

/* Invariants: Valgrind's tl_assert inside the tool, which has no C library;
   elsewhere (brax, the tests, the fuzz target) a check that stays in
   optimised builds too, as tl_assert does. */
#ifdef ZM_IN_VALGRIND
#include "pub_tool_basics.h"
#include "pub_tool_libcassert.h"
#define ZM_LF_ASSERT(condition) tl_assert(condition)
#else
#include <stdio.h>
#include <stdlib.h>
#define ZM_LF_ASSERT(condition) \
  ((condition) ? (void)0 : zm_lf_assert_failed(#condition, __FILE__, __LINE__))
static void zm_lf_assert_failed(const char* condition, const char* file, int line) {
  fprintf(stderr, "%s:%d: loop file invariant broken: %s\n", file, line, condition);
  abort();
}
#endif

/* ---- one line ---- */

static int starts_with(const char* s, size_t n, const char* prefix, size_t k) {
  if (n < k) return 0;
  for (size_t i = 0; i < k; ++i)
    if (s[i] != prefix[i]) return 0;
  return 1;
}

/* Reads a hexadecimal number filling [s, end) exactly: 1 to 16 digits. */
static int parse_hex(const char* s, const char* end, uint64_t* out) {
  if (s >= end || end - s > 16) return 0;
  uint64_t v = 0;
  for (; s < end; ++s) {
    const char c = *s;
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = (unsigned)(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = (unsigned)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = (unsigned)(c - 'A' + 10);
    else
      return 0;
    v = v * 16 + digit;
  }
  *out = v;
  return 1;
}

int zm_loopfile_parse_line(const char* line, size_t length, ZmLoopLine* out) {
  if (length > 0 && line[length - 1] == '\r') --length;
  size_t pos;
  if (length > 11 && starts_with(line, length, "loop_begin ", 11)) {
    out->is_begin = 1;
    pos = 11;
  } else if (length > 9 && starts_with(line, length, "loop_end ", 9)) {
    out->is_begin = 0;
    pos = 9;
  } else {
    return 0;
  }
  /* ... "<path>" 0x<address> <number>: the last two blanks. */
  size_t sp2 = length - 1;
  while (sp2 > pos && line[sp2] != ' ') --sp2;
  size_t sp1 = sp2 - 1;
  while (sp1 > pos && line[sp1] != ' ') --sp1;
  if (sp2 <= pos || sp1 <= pos + 1 || line[pos] != '"' || line[sp1 - 1] != '"') return 0;
  /* The path lies between the quotes, the number after the last blank. */
  ZM_LF_ASSERT(pos + 1 < sp1 && sp1 < sp2 && sp2 < length);
  if (!parse_hex(line + sp2 + 1, line + length, &out->number)) return 0;
  if (sp2 - sp1 < 4 || line[sp1 + 1] != '0' || line[sp1 + 2] != 'x') return 0;
  if (!parse_hex(line + sp1 + 3, line + sp2, &out->address)) return 0;
  out->path = line + pos + 1;
  out->path_length = sp1 - 1 - (pos + 1);
  return 1;
}

/* ---- tables ---- */

static void copy_bytes(char* to, const char* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

static int same_bytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return 0;
  return 1;
}

/* FNV-1a, then a final mix so that the low bits index well. */
static uint64_t hash_bytes(const char* s, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)s[i]) * 0x100000001b3ull;
  return h ^ (h >> 29);
}

static uint64_t hash_number(uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  return v ^ (v >> 33);
}

/* Room for `n` items of `size` bytes, or NULL (also when the size does not
   fit a size_t, as it may not in the 32-bit tool). */
static void* alloc_array(ZmLoopFile* lf, uint32_t n, size_t size) {
  if (n > (size_t)-1 / size) return NULL;
  return lf->mem.alloc((size_t)n * size);
}

/* The array, doubled when it is full, or NULL (the array is unchanged). */
static void* room_for_one(ZmLoopFile* lf, void* array, uint32_t used, uint32_t* capacity,
                          size_t size) {
  if (used < *capacity) return array;
  if (*capacity >= 0x7fffffffu) return NULL;
  const uint32_t cap = *capacity ? 2 * *capacity : 64;
  if (cap > (size_t)-1 / size) return NULL;
  void* p = lf->mem.resize(array, (size_t)cap * size);
  if (p) *capacity = cap;
  return p;
}

static uint32_t* new_slots(ZmLoopFile* lf, uint32_t count) {
  uint32_t* slots = alloc_array(lf, count, sizeof(uint32_t));
  if (slots)
    for (uint32_t i = 0; i < count; ++i) slots[i] = 0;
  return slots;
}

/* Makes the slot table twice as large when it is half full. `key_of` gives
   the hash of an entry. */
static int rehash(ZmLoopFile* lf, uint32_t** slots, uint32_t* mask, uint32_t entries,
                  uint64_t (*key_of)(const ZmLoopFile*, uint32_t)) {
  if (*slots && ((uint64_t)entries + 1) * 2 <= (uint64_t)*mask + 1) return 1;
  uint64_t count = *slots ? 2 * ((uint64_t)*mask + 1) : 256;
  while (count < 2 * ((uint64_t)entries + 1)) count *= 2;
  if (count > 0x80000000u) return 0;
  uint32_t* fresh = new_slots(lf, (uint32_t)count);
  if (!fresh) return 0;
  /* At most half the slots are taken: every probe ends on a free one. */
  ZM_LF_ASSERT((count & (count - 1)) == 0 && 2 * ((uint64_t)entries + 1) <= count);
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t s = (uint32_t)key_of(lf, i) & (count - 1);
    while (fresh[s]) s = (s + 1) & (count - 1);
    fresh[s] = i + 1;
  }
  if (*slots) lf->mem.release(*slots);
  *slots = fresh;
  *mask = count - 1;
  return 1;
}

static uint64_t module_key(const ZmLoopFile* lf, uint32_t i) { return lf->modules[i].hash; }
static uint32_t find_or_add_module(ZmLoopFile* lf, const char* path, size_t length);
static uint64_t number_key(const ZmLoopFile* lf, uint32_t i) {
  return hash_number(lf->loops[i].number);
}

static uint32_t module_index(ZmLoopFile* lf, const char* path, size_t length) {
  /* The lines of a group mostly name one module. */
  if (lf->n_modules > 0) {
    ZM_LF_ASSERT(lf->last_module < lf->n_modules);
    const ZmLfModule* last = &lf->modules[lf->last_module];
    if (last->length == length && same_bytes(last->path, path, length)) return lf->last_module;
  }
  const uint32_t found = find_or_add_module(lf, path, length);
  if (found != ZM_LF_NONE) lf->last_module = found;
  return found;
}

static uint32_t find_or_add_module(ZmLoopFile* lf, const char* path, size_t length) {
  const uint64_t h = hash_bytes(path, length);
  if (!rehash(lf, &lf->module_slots, &lf->module_mask, lf->n_modules, module_key))
    return ZM_LF_NONE;
  uint32_t s = (uint32_t)h & lf->module_mask;
  for (; lf->module_slots[s]; s = (s + 1) & lf->module_mask) {
    ZM_LF_ASSERT(lf->module_slots[s] <= lf->n_modules);
    const ZmLfModule* m = &lf->modules[lf->module_slots[s] - 1];
    if (m->hash == h && m->length == length && same_bytes(m->path, path, length))
      return lf->module_slots[s] - 1;
  }
  ZmLfModule* modules =
      room_for_one(lf, lf->modules, lf->n_modules, &lf->cap_modules, sizeof(ZmLfModule));
  if (!modules) return ZM_LF_NONE;
  lf->modules = modules;
  char* copy = lf->mem.alloc(length + 1);
  if (!copy) return ZM_LF_NONE;
  copy_bytes(copy, path, length);
  copy[length] = 0;
  ZmLfModule* m = &lf->modules[lf->n_modules];
  m->path = copy;
  m->length = (uint32_t)length;
  m->file_name = 0;
  for (size_t i = 0; i < length; ++i)
    if (path[i] == '/') m->file_name = (uint32_t)i + 1;
  m->hash = h;
  m->first_def = m->n_defs = m->n_loops = 0;
  lf->module_slots[s] = ++lf->n_modules;
  return lf->n_modules - 1;
}

static uint32_t loop_index(ZmLoopFile* lf, uint64_t number) {
  /* Writers never decrease the number from one group to the next: while
     they do not, a number is either the last one or a new one, and no
     index of numbers is needed. */
  const uint32_t n = lf->n_loops;
  if (n > 0 && lf->loops[n - 1].number == number) return n - 1;
  uint32_t s = 0;
  if (lf->number_slots || (n > 0 && number < lf->loops[n - 1].number)) {
    if (!rehash(lf, &lf->number_slots, &lf->number_mask, n, number_key)) return ZM_LF_NONE;
    for (s = (uint32_t)hash_number(number) & lf->number_mask; lf->number_slots[s];
         s = (s + 1) & lf->number_mask) {
      ZM_LF_ASSERT(lf->number_slots[s] <= n);
      if (lf->loops[lf->number_slots[s] - 1].number == number) return lf->number_slots[s] - 1;
    }
  }
  ZmLfLoop* loops = room_for_one(lf, lf->loops, n, &lf->cap_loops, sizeof(ZmLfLoop));
  if (!loops) return ZM_LF_NONE;
  lf->loops = loops;
  ZmLfLoop* l = &lf->loops[n];
  l->number = number;
  l->kept = n;
  l->begin_module = ZM_LF_NONE;
  l->begin_address = 0;
  if (lf->number_slots) lf->number_slots[s] = n + 1;
  return lf->n_loops++;
}

void zm_loopfile_init(ZmLoopFile* lf, const ZmLfMemory* mem) {
  char* p = (char*)lf;
  for (size_t i = 0; i < sizeof(*lf); ++i) p[i] = 0;
  lf->mem = *mem;
}

static void take_line(ZmLoopFile* lf, const char* line, size_t length, int too_long) {
  if (lf->lines < 0xffffffffu) ++lf->lines;
  ZmLoopLine parsed;
  if (!too_long && zm_loopfile_parse_line(line, length, &parsed)) {
    const uint32_t module = module_index(lf, parsed.path, parsed.path_length);
    const uint32_t loop = module == ZM_LF_NONE ? ZM_LF_NONE : loop_index(lf, parsed.number);
    ZmLfDef* defs = loop == ZM_LF_NONE
                        ? NULL
                        : room_for_one(lf, lf->defs, lf->n_defs, &lf->cap_defs, sizeof(ZmLfDef));
    if (!defs) {
      lf->out_of_memory = 1;
      return;
    }
    lf->defs = defs;
    /* A definition holds its loop in 31 bits; room_for_one stops there. */
    ZM_LF_ASSERT(module < lf->n_modules && loop < lf->n_loops && loop < 0x80000000u);
    ZmLfDef* d = &lf->defs[lf->n_defs++];
    d->address = parsed.address;
    d->module = module;
    d->loop = loop;
    d->is_begin = parsed.is_begin ? 1 : 0;
    ++lf->loop_lines;
    return;
  }
  /* An empty line ends a group; a lone "\r" counts as empty too. */
  if (!too_long && (length == 0 || (length == 1 && line[0] == '\r'))) return;
  if (lf->bad_lines++ == 0) lf->first_bad_line = lf->lines;
}

/* Appends to the unfinished line; a line longer than ZM_LF_MAX_LINE is only
   counted. */
static int carry_bytes(ZmLoopFile* lf, const char* bytes, size_t n) {
  if (lf->carry_too_long) return 0;
  if (lf->carry_used + n > ZM_LF_MAX_LINE) {
    lf->carry_too_long = 1;
    return 0;
  }
  if (!lf->carry) {
    lf->carry = lf->mem.alloc(ZM_LF_MAX_LINE);
    if (!lf->carry) {
      lf->out_of_memory = 1;
      return -1;
    }
  }
  ZM_LF_ASSERT(lf->carry_used + n <= ZM_LF_MAX_LINE);
  copy_bytes(lf->carry + lf->carry_used, bytes, n);
  lf->carry_used += n;
  return 0;
}

int zm_loopfile_feed(ZmLoopFile* lf, const char* bytes, size_t size) {
  size_t start = 0;
  while (start < size && !lf->out_of_memory) {
    size_t end = start;
    while (end < size && bytes[end] != '\n') ++end;
    if (end == size) {
      /* The line goes on in the next call. */
      if (carry_bytes(lf, bytes + start, end - start) != 0) return -1;
      break;
    }
    if (lf->carry_used > 0 || lf->carry_too_long) {
      if (carry_bytes(lf, bytes + start, end - start) != 0) return -1;
      take_line(lf, lf->carry, lf->carry_used, lf->carry_too_long);
      lf->carry_used = 0;
      lf->carry_too_long = 0;
    } else {
      take_line(lf, bytes + start, end - start, end - start > ZM_LF_MAX_LINE);
    }
    start = end + 1;
  }
  return lf->out_of_memory ? -1 : 0;
}

/* ---- merging, sorting ---- */

static int same_def(const ZmLfDef* a, const ZmLfDef* b) {
  return a->module == b->module && a->address == b->address && a->order == b->order;
}

/* The bytes of a definition's sort key (module, address, order), least
   significant first, as offsets into the definition (a little-endian
   machine: the tool runs on x86 only). */
static const unsigned char kKeyByte[16] = {
    offsetof(ZmLfDef, order) + 0,   offsetof(ZmLfDef, order) + 1,   offsetof(ZmLfDef, order) + 2,
    offsetof(ZmLfDef, order) + 3,   offsetof(ZmLfDef, address) + 0, offsetof(ZmLfDef, address) + 1,
    offsetof(ZmLfDef, address) + 2, offsetof(ZmLfDef, address) + 3, offsetof(ZmLfDef, address) + 4,
    offsetof(ZmLfDef, address) + 5, offsetof(ZmLfDef, address) + 6, offsetof(ZmLfDef, address) + 7,
    offsetof(ZmLfDef, module) + 0,  offsetof(ZmLfDef, module) + 1,  offsetof(ZmLfDef, module) + 2,
    offsetof(ZmLfDef, module) + 3};

/* Least-significant-digit radix sort, a byte at a time: linear in n, and
   only the bytes in which keys differ are sorted on (not the high bytes of
   addresses, nor the module of a file of one module). */
void zm_loopfile_sort(ZmLfDef* defs, uint32_t n, ZmLfDef* scratch) {
  if (n < 2) return;
  unsigned char differs[16] = {0};
  const unsigned char* first = (const unsigned char*)&defs[0];
  for (uint32_t i = 1; i < n; ++i) {
    const unsigned char* d = (const unsigned char*)&defs[i];
    for (unsigned p = 0; p < 16; ++p) differs[p] |= d[kKeyByte[p]] ^ first[kKeyByte[p]];
  }
  ZmLfDef* from = defs;
  ZmLfDef* to = scratch;
  for (unsigned p = 0; p < 16; ++p) {
    if (!differs[p]) continue;
    const unsigned at = kKeyByte[p];
    uint32_t count[256];
    for (unsigned b = 0; b < 256; ++b) count[b] = 0;
    for (uint32_t i = 0; i < n; ++i) ++count[((const unsigned char*)&from[i])[at]];
    uint32_t start = 0;
    for (unsigned b = 0; b < 256; ++b) {
      const uint32_t c = count[b];
      count[b] = start;
      start += c;
    }
    ZM_LF_ASSERT(start == n);
    for (uint32_t i = 0; i < n; ++i) to[count[((const unsigned char*)&from[i])[at]]++] = from[i];
    ZmLfDef* t = from;
    from = to;
    to = t;
  }
  if (from != defs)
    for (uint32_t i = 0; i < n; ++i) defs[i] = from[i];
}

uint32_t zm_loopfile_kept(ZmLoopFile* lf, uint32_t loop) {
  ZmLfLoop* loops = lf->loops;
  ZM_LF_ASSERT(loop < lf->n_loops);
  uint32_t root = loop;
  while (loops[root].kept != root) {
    ZM_LF_ASSERT(loops[root].kept < lf->n_loops);
    root = loops[root].kept;
  }
  while (loops[loop].kept != root) {
    const uint32_t next = loops[loop].kept;
    loops[loop].kept = root;
    loop = next;
  }
  return root;
}

/* Sorts and drops repeated definitions, each resolved to its kept loop. */
static void sort_unique(ZmLoopFile* lf, ZmLfDef* scratch) {
  for (uint32_t i = 0; i < lf->n_defs; ++i)
    lf->defs[i].loop = zm_loopfile_kept(lf, lf->defs[i].loop);
  zm_loopfile_sort(lf->defs, lf->n_defs, scratch);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < lf->n_defs; ++i)
    if (kept == 0 || !same_def(&lf->defs[kept - 1], &lf->defs[i])) lf->defs[kept++] = lf->defs[i];
  lf->n_defs = kept;
}

int zm_loopfile_finish(ZmLoopFile* lf) {
  if (lf->carry_used > 0 || lf->carry_too_long) {
    take_line(lf, lf->carry, lf->carry_used, lf->carry_too_long);
    lf->carry_used = 0;
    lf->carry_too_long = 0;
  }
  if (lf->out_of_memory) return -1;
  ZmLfDef* scratch = lf->n_defs ? alloc_array(lf, lf->n_defs, sizeof(ZmLfDef)) : NULL;
  if (lf->n_defs && !scratch) {
    lf->out_of_memory = 1;
    return -1;
  }
  sort_unique(lf, scratch);

  /* Begins at one address of one module are adjacent now: their loops
     become the earliest of them. */
  for (uint32_t i = 1; i < lf->n_defs; ++i) {
    const ZmLfDef* a = &lf->defs[i - 1];
    const ZmLfDef* b = &lf->defs[i];
    if (!a->is_begin || !b->is_begin || a->module != b->module || a->address != b->address)
      continue;
    const uint32_t ra = zm_loopfile_kept(lf, a->loop), rb = zm_loopfile_kept(lf, b->loop);
    if (ra == rb) continue;
    if (ra < rb)
      lf->loops[rb].kept = ra;
    else
      lf->loops[ra].kept = rb;
    ++lf->merged_loops;
  }
  if (lf->merged_loops > 0) sort_unique(lf, scratch);
  if (scratch) lf->mem.release(scratch);

  for (uint32_t i = 0; i < lf->n_loops; ++i) lf->loops[i].kept = zm_loopfile_kept(lf, i);
  /* Each module's run of definitions, each loop's first begin, and how many
     loops begin in each module (a loop may begin at several places of one
     module: `stamp` marks the loops counted for the current one). */
  uint32_t* stamp = lf->n_loops ? new_slots(lf, lf->n_loops) : NULL;
  if (lf->n_loops && !stamp) {
    lf->out_of_memory = 1;
    return -1;
  }
  for (uint32_t i = 0; i < lf->n_defs; ++i) {
    const ZmLfDef* d = &lf->defs[i];
    /* Sorted by module, every definition's loop one that was kept. */
    ZM_LF_ASSERT(d->module < lf->n_modules && d->loop < lf->n_loops);
    ZM_LF_ASSERT(lf->loops[d->loop].kept == d->loop);
    ZM_LF_ASSERT(i == 0 || lf->defs[i - 1].module <= d->module);
    ZmLfModule* m = &lf->modules[d->module];
    if (m->n_defs++ == 0) m->first_def = i;
    ZM_LF_ASSERT(m->first_def + m->n_defs == i + 1);
    if (!d->is_begin) continue;
    ZmLfLoop* l = &lf->loops[d->loop];
    if (l->begin_module == ZM_LF_NONE) {
      l->begin_module = d->module;
      l->begin_address = d->address;
    }
    if (stamp[d->loop] != d->module + 1) {
      stamp[d->loop] = d->module + 1;
      ++m->n_loops;
    }
  }
  if (stamp) lf->mem.release(stamp);
  return 0;
}

int zm_loopfile_is_refused(const ZmLoopFile* lf) {
  return lf->loop_lines == 0 && lf->bad_lines > 0;
}

void zm_loopfile_free(ZmLoopFile* lf) {
  for (uint32_t i = 0; i < lf->n_modules; ++i) lf->mem.release(lf->modules[i].path);
  void* owned[] = {lf->modules, lf->loops, lf->defs, lf->carry, lf->module_slots, lf->number_slots};
  for (size_t i = 0; i < sizeof(owned) / sizeof(owned[0]); ++i)
    if (owned[i]) lf->mem.release(owned[i]);
  const ZmLfMemory mem = lf->mem;
  zm_loopfile_init(lf, &mem);
}

/* ---- names ---- */

static const char* file_name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') name = p + 1;
  return name;
}

static size_t bounded_length(const char* s) {
  size_t n = 0;
  while (n < ZM_LF_NAME_MAX && s[n]) ++n;
  return n;
}

uint32_t zm_loopfile_name_distance(const char* a, const char* b) {
  a = file_name_of(a);
  b = file_name_of(b);
  const size_t na = bounded_length(a), nb = bounded_length(b);
  /* One row of the table, on the stack: no memory from the caller. */
  uint32_t row[ZM_LF_NAME_MAX + 1];
  for (size_t j = 0; j <= nb; ++j) row[j] = (uint32_t)j;
  for (size_t i = 1; i <= na; ++i) {
    uint32_t diagonal = row[0];
    row[0] = (uint32_t)i;
    for (size_t j = 1; j <= nb; ++j) {
      const uint32_t above = row[j];
      uint32_t best = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      if (above + 1 < best) best = above + 1;
      if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
      diagonal = above;
      row[j] = best;
    }
  }
  return row[nb];
}

uint32_t zm_loopfile_closest(const char* path, const char* const* paths, uint32_t n,
                             uint32_t closest[ZM_LF_CLOSEST]) {
  uint32_t distance[ZM_LF_CLOSEST];
  uint32_t found = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t d = zm_loopfile_name_distance(path, paths[i]);
    /* Insertion into the short sorted list; a tie stays behind. */
    uint32_t at = found;
    while (at > 0 && distance[at - 1] > d) --at;
    if (at >= ZM_LF_CLOSEST) continue;
    if (found < ZM_LF_CLOSEST) ++found;
    for (uint32_t k = found - 1; k > at; --k) {
      distance[k] = distance[k - 1];
      closest[k] = closest[k - 1];
    }
    distance[at] = d;
    closest[at] = i;
  }
  return found;
}
