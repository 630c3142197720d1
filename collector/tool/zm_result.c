/* The result file (docs/result-format.md): a 2-byte version, the run's
   string records ("zrun" first, the "zmod" modules), one plain data record
   per block, parents before children (depth first, children in the order
   they were first entered), and "zend" last, so that a reader can tell a
   complete file from a cut one.  The root block is named "root" and has
   parent 0.

   How a block's accesses become its hit maps (one map per access width):

   - A block's tables count accesses per unit of 2^g bytes.  Let G be the
     largest g among its tables.  The touched addresses are cut into chunks
     of side x 2^b bytes, with b >= G the smallest exponent for which the
     touched chunks number at most `side`.
   - Row i of every map of the block is the i-th touched chunk in ascending
     address order (gaps of untouched chunks, such as the space between heap
     and stack, are skipped); rows after the last touched chunk are empty.
   - An access at address a counts in row chunk(a) and column
     (a >> b) mod side: each cell covers 2^b bytes.
   - edge_list_1[i] = first address of row i's chunk (0 for empty rows);
     edge_list_2[j] = j x 2^b, the offset of column j within a chunk.
   - All maps of a block share rows and b, and every map's scale_shift is
     log2 of the block's largest access width, so the combined picture of a
     block is the exact sum of its maps. */
#include "zm_result.h"

#include "format/result_format.h"
#include "format/run_list.h"
#include "zm_loops.h"
#include "zm_objects.h"
#include "zm_places.h"
#include "zm_regions.h"

#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_libcfile.h"
#include "pub_tool_libcprint.h"
#include "pub_tool_libcproc.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_vki.h"

/* Not in Valgrind's kernel headers; the same on x86-64 and i386. */
#define ZM_O_NOFOLLOW 0400000

typedef struct {
  UChar* data;
  SizeT used;
  SizeT capacity;
} ZmBuf;

static void reserve(ZmBuf* b, SizeT more) {
  if (b->used + more <= b->capacity) return;
  SizeT cap = b->capacity ? b->capacity : 4096;
  while (cap < b->used + more) cap *= 2;
  b->data = VG_(realloc)("zemlo.result.buf", b->data, cap);
  b->capacity = cap;
}

static void put(ZmBuf* b, ULong v, UInt bytes) {
  reserve(b, bytes);
  b->used = zres_put(b->data + b->used, v, bytes) - b->data;
}

/* The common layout of a block's maps: cells of 2^b bytes and the touched
   chunks (side x 2^b bytes) in ascending order, at most `side` of them. */
typedef struct {
  UInt b;
  UInt rows;
  UWord* chunks;
} ZmLayout;

static Int cmp_word(const void* a, const void* b) {
  const UWord x = *(const UWord*)a, y = *(const UWord*)b;
  return x < y ? -1 : x > y ? 1 : 0;
}

/* The sorted union of the tables' chunks; the tables must share a shift. */
static UInt union_chunks(ZmHitTable* const* tables, UInt n, UWord* out) {
  UInt k = 0;
  for (UInt i = 0; i < n; ++i) {
    /* `out` has room for n x side chunks. */
    tl_assert(tables[i]->shift == tables[0]->shift && tables[i]->rows <= zm_hit_side());
    for (UInt r = 0; r < tables[i]->rows; ++r) out[k++] = tables[i]->chunks[r];
  }
  VG_(ssort)(out, k, sizeof(UWord), cmp_word);
  UInt u = 0;
  for (UInt i = 0; i < k; ++i)
    if (u == 0 || out[u - 1] != out[i]) out[u++] = out[i];
  return u;
}

/* Brings every table of the block to one granularity at which all their
   chunks together fit `side` rows.  Each table holds at most `side` chunks
   at its own granularity, so this only merges what no map could show
   apart. */
static void make_layout(ZmHitTable* const* tables, UInt n, UInt side, ZmLayout* lay) {
  tl_assert(n > 0 && n <= ZM_WIDTHS);
  UInt b = 0;
  for (UInt i = 0; i < n; ++i)
    if (tables[i]->shift > b) b = tables[i]->shift;
  lay->chunks = VG_(malloc)("zemlo.result.chunks", (SizeT)n * side * sizeof(UWord));
  for (;;) {
    for (UInt i = 0; i < n; ++i) zm_hit_coarsen_to(tables[i], b);
    b = tables[0]->shift; /* the coarsest possible stops there */
    lay->rows = union_chunks(tables, n, lay->chunks);
    if (lay->rows <= side || b >= 8 * sizeof(Addr) - 1 - zm_side_log2) break;
    ++b;
  }
  for (UInt i = 0; i < n; ++i) tl_assert(tables[i]->shift == b);
  lay->b = b;
}

static UInt row_of(const ZmLayout* lay, UWord chunk) {
  UInt lo = 0, hi = lay->rows;
  while (lo < hi) {
    const UInt mid = (lo + hi) / 2;
    if (lay->chunks[mid] < chunk)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

static void put_map(ZmBuf* out, const ZmHitTable* t, UInt width, UInt scale_shift,
                    const ZmLayout* lay, UInt side, ULong* cells) {
  VG_(memset)(cells, 0, (SizeT)side * side * sizeof(ULong));
  tl_assert(t->shift == lay->b);
  for (UInt r = 0; r < t->rows; ++r) {
    const UInt row = row_of(lay, t->chunks[r]);
    /* Every chunk of the block's tables is in the layout; only at the
       coarsest granularity may it lie past the map's rows. */
    tl_assert(row < lay->rows && lay->chunks[row] == t->chunks[r]);
    if (row >= side) continue;
    VG_(memcpy)(&cells[(SizeT)row * side], &t->cells[(SizeT)r * side], side * sizeof(ULong));
  }
  reserve(out, zres_map_size(side));
  UChar* p = zres_put_map_head(out->data + out->used, side, 1u << width, scale_shift);
  VG_(memcpy)(p, cells, (SizeT)side * side * sizeof(ULong)); /* little-endian host */
  p += (SizeT)side * side * sizeof(ULong);
  for (UInt i = 0; i < side; ++i)
    p = zres_put(p, i < lay->rows ? ((ULong)lay->chunks[i] << zm_side_log2) << lay->b : 0, 8);
  for (UInt j = 0; j < side; ++j) p = zres_put(p, (ULong)j << lay->b, 8);
  out->used = p - out->data;
}

static void put_block(ZmBuf* out, ZmBlock* blk, UInt side, ULong* cells) {
  const SizeT header = out->used;
  reserve(out, ZRES_RECORD_HEADER_BYTES);
  /* The stored size is filled in below, once the maps are written. */
  zres_put_record_header(out->data + header, ZRES_RECORD_DATA, ZRES_RECORD_VERSION, 0, 0);
  out->used += ZRES_RECORD_HEADER_BYTES;
  const SizeT start = out->used;

  SizeT name_len = VG_(strlen)(blk->name);
  if (name_len > ZRES_NAME_MAX) name_len = ZRES_NAME_MAX;
  reserve(out, zres_block_head_size(name_len) + (SizeT)blk->callstack_depth * ZRES_ENTRY_BYTES + 1);
  UChar* p = zres_put_block_head(out->data + out->used, blk->id, blk->parent ? blk->parent->id : 0,
                                 (UChar)blk->kind, blk->name, name_len, blk->instances,
                                 blk->instructions, blk->callstack_depth);
  for (UInt i = 0; i < blk->callstack_depth; ++i)
    p = zres_put_entry(p, blk->callstack_pc[i], blk->callstack_module[i]);
  out->used = p - out->data;

  ZmHitTable* tables[ZM_WIDTHS];
  UInt widths[ZM_WIDTHS];
  UInt maps = 0;
  for (UInt w = 0; w < ZM_WIDTHS; ++w) {
    if (blk->hits[w] && blk->hits[w]->rows > 0) {
      tables[maps] = blk->hits[w];
      widths[maps++] = w;
    }
  }
  put(out, maps, 1);
  if (maps > 0) {
    ZmLayout lay;
    make_layout(tables, maps, side, &lay);
    for (UInt m = 0; m < maps; ++m)
      put_map(out, tables[m], widths[m], widths[maps - 1], &lay, side, cells);
    VG_(free)(lay.chunks);
  }
  zres_put(out->data + header + 4, out->used - start, 4);
}

/* Writes everything; returns 0 or the error number of the failed write. */
static Int write_all(Int fd, const UChar* p, SizeT n) {
  while (n > 0) {
    const Int chunk = n > (1 << 30) ? (1 << 30) : (Int)n;
    const Int w = VG_(write)(fd, p, chunk);
    if (w < 0) return -w;
    if (w == 0) return VKI_EIO;
    p += w;
    n -= w;
  }
  return 0;
}

/* Creates a new file at `path`, or at `path` with "-2", "-3", ... before its
   ".zres" ending when it exists.  `path` must have room for 16 more bytes.
   Returns the descriptor, or minus the error number. */
static Int create_new(HChar* path) {
  const SizeT len = VG_(strlen)(path);
  const Bool has_ending = len >= 5 && VG_(strcmp)(path + len - 5, ".zres") == 0;
  const SizeT stem = has_ending ? len - 5 : len;
  HChar stem_text[stem + 1];
  VG_(memcpy)(stem_text, path, stem);
  stem_text[stem] = 0;
  for (UInt n = 1; n < 10000; ++n) {
    if (n > 1) VG_(sprintf)(path, "%s-%u%s", stem_text, n, has_ending ? ".zres" : "");
    SysRes r = VG_(open)(path, VKI_O_WRONLY | VKI_O_CREAT | VKI_O_EXCL | ZM_O_NOFOLLOW, 0644);
    if (!sr_isError(r)) return sr_Res(r);
    if (sr_Err(r) != VKI_EEXIST) return -(Int)sr_Err(r);
  }
  return -VKI_EEXIST;
}

/* A string record of the first `n` bytes of `text` (cut at the format's
   limit). */
static void put_string(ZmBuf* out, const HChar key[4], const HChar* text, SizeT n) {
  if (n > ZRES_STRING_MAX) n = ZRES_STRING_MAX;
  reserve(out, ZRES_RECORD_HEADER_BYTES + zres_string_payload_size(n));
  out->used = zres_put_string_record(out->data + out->used, key, text, n) - out->data;
}

static void put_string_record(ZmBuf* out, const char key[4], const HChar* text) {
  put_string(out, key, text, VG_(strlen)(text));
}

/* The text of a string record of fields: "<name>=<value>" lines. */
typedef struct {
  HChar text[ZRES_STRING_MAX + 1];
  SizeT used;
} ZmFields;

static void add_field(ZmFields* f, const HChar* name, const HChar* format, ...) {
  const SizeT room = sizeof(f->text) - f->used;
  const SizeT start = f->used;
  f->used += VG_(snprintf)(f->text + f->used, room, "%s=", name);
  if (f->used >= sizeof(f->text)) f->used = sizeof(f->text) - 1;
  const SizeT value = f->used;
  va_list vargs;
  va_start(vargs, format);
  f->used += VG_(vsnprintf)(f->text + f->used, sizeof(f->text) - f->used, format, vargs);
  va_end(vargs);
  /* One field, one line, whatever the value holds; a field cut short by
     the record's size limit is left out. */
  if (f->used + 1 >= sizeof(f->text)) {
    f->used = start;
    f->text[start] = 0;
    return;
  }
  for (SizeT i = value; i < f->used; ++i)
    if (f->text[i] == '\n' || f->text[i] == '\r') f->text[i] = ' ';
  f->text[f->used++] = '\n';
  f->text[f->used] = 0;
}

static void put_run_record(ZmBuf* out, const ZmRun* run, UInt side) {
  static ZmFields f;
  f.used = 0;
  f.text[0] = 0;
  add_field(&f, "tool", "zemlo %s", ZEMLO_VERSION);
  add_field(&f, "pid", "%d", run->pid);
  add_field(&f, "parent-pid", "%d", run->parent_pid);
  if (run->rank >= 0) add_field(&f, "rank", "%lld", run->rank);
  add_field(&f, "program", "%s", run->program);
  add_field(&f, "started", "%s", run->forked ? "fork" : "exec");
  add_field(&f, "map-side", "%u", side);
  add_field(&f, "inclusive", "1");
  put_string_record(out, ZRES_KEY_RUN, f.text);
}

/* One string record per module that callstack entries name, key "zmod",
   text "<number> <path>": the meaning of an entry's value32; then one
   "zfrm" record per distinct frame of those callstacks. */
static void put_module_records(ZmBuf* out) {
  HChar text[8192];
  for (UInt m = 1; m <= zm_regions_module_count(); ++m) {
    VG_(snprintf)(text, sizeof(text), "%u %s", m, zm_regions_module_path(m));
    put_string_record(out, ZRES_KEY_MODULE, text);
  }
  for (UInt f = 0; f < zm_frames_count(); ++f)
    put_string(out, ZRES_KEY_FRAME, text, zm_frame_text(f, text, sizeof(text)));
}

/* One "zobj" record per data object (with --objects), after the modules
   and frames they name and before the blocks that count them. */
static void put_object_records(ZmBuf* out) {
  static HChar text[ZRES_STRING_MAX + 1];
  for (UInt i = 0; i < zm_objects_total(); ++i)
    put_string(out, ZRES_KEY_OBJECT, text, zm_object_text(i, text, sizeof(text)));
}

/* A block's figures ("zbst"), its accesses per object ("zobc", as many
   records as its lines need) and its place in the code ("zloc"), after
   its data record. */
static void put_block_strings(ZmBuf* out, ZmBlock* blk) {
  HChar text[8192];
  zm_figures_settle(&blk->figures);
  put_string(out, ZRES_KEY_STATS, text,
             zm_figures_text(&blk->figures, blk->id, text, sizeof(text)));
  if (zm_objects_on) {
    static HChar lines[ZRES_STRING_MAX + 1];
    Int n;
    for (UInt part = 0;
         (n = zm_objects_block_text(blk->figures.objects, blk->id, part, lines, sizeof(lines))) > 0;
         ++part)
      put_string(out, ZRES_KEY_OBJECT_COUNTS, lines, n);
  }
  if (blk->place)
    put_string(out, ZRES_KEY_PLACE, text, zm_place_text(blk->place, blk->id, text, sizeof(text)));
}

/* The blocks in depth-first order, each as its data record and its string
   records. Returns 0 or the error number of the first failed write;
   `blocks` counts the data records written. */
static Int put_tree(ZmBuf* out, Int fd, ZmBlock* root, UInt side, UInt* blocks) {
  ULong* cells = VG_(malloc)("zemlo.result.cells", (SizeT)side * side * sizeof(ULong));
  Int error = 0;
  *blocks = 0;
  for (ZmBlock* b = root; b && error == 0; b = zm_next_block(b)) {
    out->used = 0;
    put_block(out, b, side, cells);
    /* One record, whose stored size fits its 32 bits. */
    tl_assert(out->used >= ZRES_RECORD_HEADER_BYTES + ZRES_BLOCK_MIN_BYTES &&
              out->used - ZRES_RECORD_HEADER_BYTES <= 0xffffffffu);
    put_block_strings(out, b);
    error = write_all(fd, out->data, out->used);
    if (error == 0) ++*blocks;
  }
  VG_(free)(cells);
  return error;
}

const HChar* zm_error_text(Int error) {
  switch (error) {
    case VKI_ENOSPC:
      return "No space left on device";
    case VKI_EFBIG:
      return "File too large";
    case VKI_EIO:
      return "Input/output error";
    case VKI_EACCES:
      return "Permission denied";
    case VKI_EROFS:
      return "Read-only file system";
    case VKI_ENOENT:
      return "No such file or directory";
    case VKI_ENOTDIR:
      return "Not a directory";
    case VKI_EEXIST:
      return "File exists";
    default:
      return "error";
  }
}

const HChar* zm_write_result(ZmBlock* root, const ZmRun* run, UInt side, Int* error) {
  static HChar* path;
  VG_(free)(path);
  const SizeT room = VG_(strlen)(run->folder) + VG_(strlen)(run->name) + 64;
  path = VG_(malloc)("zemlo.result.path", room);
  if (run->rank >= 0)
    VG_(sprintf)(path, "%s/%s-r%lld-%d.zres", run->folder, run->name, run->rank, run->pid);
  else
    VG_(sprintf)(path, "%s/%s-%d.zres", run->folder, run->name, run->pid);

  const Int fd = create_new(path);
  if (fd < 0) {
    *error = -fd;
    VG_(umsg)
    ("zemlo: cannot create the result file '%s': %s (error %d)\n", path, zm_error_text(*error),
     *error);
    return path;
  }
  ZmBuf out = {NULL, 0, 0};
  put(&out, ZRES_FILE_VERSION, ZRES_VERSION_BYTES);
  put_run_record(&out, run, side);
  put_module_records(&out);
  if (zm_objects_on) put_object_records(&out);
  *error = write_all(fd, out.data, out.used);
  UInt blocks = 0;
  if (*error == 0) *error = put_tree(&out, fd, root, side, &blocks);
  if (*error == 0) {
    tl_assert(blocks == zm_block_count());
    HChar text[32];
    VG_(snprintf)(text, sizeof(text), "blocks=%u\n", blocks);
    out.used = 0;
    put_string_record(&out, ZRES_KEY_END, text);
    *error = write_all(fd, out.data, out.used);
  }
  VG_(free)(out.data);
  VG_(close)(fd);
  if (*error != 0) {
    /* A file cut short must not pass for a result. */
    VG_(unlink)(path);
    VG_(umsg)
    ("zemlo: failed to write the result file '%s': %s (error %d); the partial file was "
     "removed\n",
     path, zm_error_text(*error), *error);
  }
  return path;
}

/* ---- what the launcher learns of this process ---- */

typedef struct {
  HChar* text;
  SizeT used, capacity;
} ZmText;

static void text_add(ZmText* t, const HChar* format, ...) {
  for (;;) {
    const SizeT room = t->capacity - t->used;
    va_list vargs;
    va_start(vargs, format);
    const UInt n = room ? VG_(vsnprintf)(t->text + t->used, room, format, vargs) : 0;
    va_end(vargs);
    if (room > 0 && n + 1 < room) {
      t->used += n;
      return;
    }
    t->capacity = t->capacity ? 2 * t->capacity : 4096;
    t->text = VG_(realloc)("zemlo.report", t->text, t->capacity);
  }
}

/* "%" and line breaks are written as "%25", "%0a", "%0d". */
static void text_add_path(ZmText* t, const HChar* path) {
  for (const HChar* p = path; *p; ++p) {
    if (zrun_escaped(*p))
      text_add(t, "%c%02x", ZRUN_ESCAPE, (UInt)(UChar)*p);
    else
      text_add(t, "%c", *p);
  }
}

/* The indexes for which `is_set` holds, as ranges "a-b,c,..." ("none"). */
static void text_add_ranges(ZmText* t, UInt count, Bool (*is_set)(UInt)) {
  Bool any = False;
  for (UInt i = 0; i < count;) {
    if (!is_set(i)) {
      ++i;
      continue;
    }
    UInt j = i;
    while (j + 1 < count && is_set(j + 1)) ++j;
    if (any) text_add(t, "%c", ZRUN_RANGE_SEPARATOR);
    if (j == i)
      text_add(t, "%u", i);
    else
      text_add(t, "%u%c%u", i, ZRUN_RANGE_DASH, j);
    any = True;
    i = j + 1;
  }
  if (!any) text_add(t, ZRUN_NO_RANGES);
}

void zm_report_run(const HChar* list, Int pid, const HChar* result_path, Int error) {
  SysRes r = VG_(open)(list, VKI_O_WRONLY | VKI_O_APPEND | ZM_O_NOFOLLOW, 0);
  if (sr_isError(r)) {
    VG_(umsg)
    ("zemlo: cannot tell the launcher about this process: '%s': %s\n", list,
     zm_error_text(sr_Err(r)));
    return;
  }
  const Int fd = sr_Res(r);
  struct vg_stat st;
  ZmText t = {NULL, 0, 0};
  if (VG_(fstat)(fd, &st) == 0 && VKI_S_ISREG(st.mode)) {
    if (error == 0)
      text_add(&t, ZRUN_WORD_RESULT " %d " ZRUN_STATE_OK " ", pid);
    else
      text_add(&t, ZRUN_WORD_RESULT " %d " ZRUN_STATE_FAILED " %d ", pid, error);
    text_add_path(&t, result_path ? result_path : "");
    text_add(&t, "\n");
    if (zm_loops_module_count() > 0) {
      text_add(&t, ZRUN_WORD_LOADED " %d ", pid);
      text_add_ranges(&t, zm_loops_module_count(), zm_loops_module_loaded);
      text_add(&t, "\n" ZRUN_WORD_RAN " %d ", pid);
      text_add_ranges(&t, zm_loops_count(), zm_loops_ran);
      text_add(&t, "\n");
      /* What it loaded instead, for naming what comes closest. */
      const UInt mapped = zm_loops_some_module_unloaded() ? zm_loops_object_count() : 0;
      for (UInt i = 0; i < mapped; ++i) {
        text_add(&t, ZRUN_WORD_MAPPED " %d ", pid);
        text_add_path(&t, zm_loops_object(i));
        text_add(&t, "\n");
      }
    }
    /* One write: the lines of processes that end together do not mix. */
    const Int failed = write_all(fd, (const UChar*)t.text, t.used);
    if (failed)
      VG_(umsg)("zemlo: cannot tell the launcher about this process: %s\n", zm_error_text(failed));
  }
  VG_(free)(t.text);
  VG_(close)(fd);
}
