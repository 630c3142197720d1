/* The result file: a 2-byte version (1), then one plain data record per
   block, parents before children (depth first, children in the order they
   were first entered).  The root block is named "root" and has parent 0.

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

#include "zemlo/result_format.h"
#include "zm_places.h"
#include "zm_regions.h"

#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_libcfile.h"
#include "pub_tool_libcprint.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_vki.h"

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
  for (UInt i = 0; i < n; ++i)
    for (UInt r = 0; r < tables[i]->rows; ++r) out[k++] = tables[i]->chunks[r];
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
  for (UInt r = 0; r < t->rows; ++r) {
    const UInt row = row_of(lay, t->chunks[r]);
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

static Bool write_all(Int fd, const UChar* p, SizeT n) {
  while (n > 0) {
    const Int chunk = n > (1 << 30) ? (1 << 30) : (Int)n;
    const Int w = VG_(write)(fd, p, chunk);
    if (w <= 0) return False;
    p += w;
    n -= w;
  }
  return True;
}

/* Creates a new file at `path`, or at `path` with "-2", "-3", ... before its
   ".zres" ending when it exists.  `path` must have room for 16 more bytes. */
static Int create_new(HChar* path) {
  const SizeT len = VG_(strlen)(path);
  const Bool has_ending = len >= 5 && VG_(strcmp)(path + len - 5, ".zres") == 0;
  const SizeT stem = has_ending ? len - 5 : len;
  HChar stem_text[stem + 1];
  VG_(memcpy)(stem_text, path, stem);
  stem_text[stem] = 0;
  for (UInt n = 1; n < 10000; ++n) {
    if (n > 1) VG_(sprintf)(path, "%s-%u%s", stem_text, n, has_ending ? ".zres" : "");
    SysRes r = VG_(open)(path, VKI_O_WRONLY | VKI_O_CREAT | VKI_O_EXCL, 0644);
    if (!sr_isError(r)) return sr_Res(r);
    if (sr_Err(r) != VKI_EEXIST) return -1;
  }
  return -1;
}

static void put_string(ZmBuf* out, const HChar key[4], const HChar* text, SizeT n) {
  if (n > ZRES_STRING_MAX) n = ZRES_STRING_MAX;
  reserve(out, ZRES_RECORD_HEADER_BYTES + zres_string_payload_size(n));
  out->used = zres_put_string_record(out->data + out->used, key, text, n) - out->data;
}

/* One string record per module that callstack entries name, key "zmod",
   text "<number> <path>": the meaning of an entry's value32; then one
   "zfrm" record per distinct frame of those callstacks. */
static void put_module_records(ZmBuf* out) {
  HChar text[8192];
  for (UInt m = 1; m <= zm_regions_module_count(); ++m) {
    VG_(snprintf)(text, sizeof(text), "%u %s", m, zm_regions_module_path(m));
    put_string(out, ZRES_KEY_MODULE, text, VG_(strlen)(text));
  }
  for (UInt f = 0; f < zm_frames_count(); ++f)
    put_string(out, ZRES_KEY_FRAME, text, zm_frame_text(f, text, sizeof(text)));
}

/* A block's figures ("zbst") and its place in the code ("zloc"), after
   its data record. */
static void put_block_strings(ZmBuf* out, ZmBlock* blk) {
  HChar text[8192];
  zm_figures_settle(&blk->figures);
  put_string(out, ZRES_KEY_STATS, text,
             zm_figures_text(&blk->figures, blk->id, text, sizeof(text)));
  if (blk->place)
    put_string(out, ZRES_KEY_PLACE, text, zm_place_text(blk->place, blk->id, text, sizeof(text)));
}

static void put_tree(ZmBuf* out, Int fd, ZmBlock* blk, UInt side, ULong* cells, Bool* ok) {
  out->used = 0;
  put_block(out, blk, side, cells);
  put_block_strings(out, blk);
  if (*ok && !write_all(fd, out->data, out->used)) *ok = False;
  for (ZmBlock* c = blk->first_child; c; c = c->next_sibling) put_tree(out, fd, c, side, cells, ok);
}

const HChar* zm_write_result(ZmBlock* root, const HChar* exact_path, const HChar* folder,
                             const HChar* program, Int pid, UInt side) {
  static HChar* path;
  VG_(free)(path);
  const SizeT room =
      (exact_path ? VG_(strlen)(exact_path) : VG_(strlen)(folder) + VG_(strlen)(program) + 32) + 32;
  path = VG_(malloc)("zemlo.result.path", room);
  if (exact_path)
    VG_(strcpy)(path, exact_path);
  else
    VG_(sprintf)(path, "%s/%s-%d.zres", folder, program, pid);

  const Int fd = create_new(path);
  if (fd < 0) {
    VG_(umsg)("zemlo: cannot create the result file '%s'\n", path);
    return NULL;
  }
  ZmBuf out = {NULL, 0, 0};
  ULong* cells = VG_(malloc)("zemlo.result.cells", (SizeT)side * side * sizeof(ULong));
  Bool ok = True;
  put(&out, ZRES_FILE_VERSION, ZRES_VERSION_BYTES);
  put_module_records(&out);
  ok = write_all(fd, out.data, out.used);
  put_tree(&out, fd, root, side, cells, &ok);
  VG_(free)(cells);
  VG_(free)(out.data);
  VG_(close)(fd);
  if (!ok) {
    VG_(umsg)("zemlo: failed to write the result file '%s'\n", path);
    return NULL;
  }
  return path;
}
