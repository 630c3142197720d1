/* Fuzz target for the tool's loop definitions reader (collector/tool/
   zm_loopfile.c), built as plain C over the C library's allocator. The input
   is fed in pieces whose sizes come from its first byte, so that lines cut
   between calls are read too; every invariant that the tool and brax rely on
   is then checked. */
#include <stdint.h>
#include <stdlib.h>

#include "zm_loopfile.h"

static void* resize(void* p, size_t size) { return realloc(p, size); }

static void check(int holds) {
  if (!holds) abort();
}

static void check_tables(const ZmLoopFile* lf) {
  uint64_t defs_in_modules = 0;
  for (uint32_t m = 0; m < lf->n_modules; ++m) {
    const ZmLfModule* mod = &lf->modules[m];
    check(mod->file_name <= mod->length && mod->path[mod->length] == 0);
    check(mod->n_defs == 0 || (uint64_t)mod->first_def + mod->n_defs <= lf->n_defs);
    for (uint32_t i = 0; i < mod->n_defs; ++i) check(lf->defs[mod->first_def + i].module == m);
    defs_in_modules += mod->n_defs;
  }
  check(defs_in_modules == lf->n_defs);
  for (uint32_t i = 0; i < lf->n_loops; ++i) {
    const ZmLfLoop* l = &lf->loops[i];
    check(l->kept <= i && lf->loops[l->kept].kept == l->kept);
    check(l->begin_module == ZM_LF_NONE || l->begin_module < lf->n_modules);
  }
  for (uint32_t i = 0; i < lf->n_defs; ++i) {
    const ZmLfDef* d = &lf->defs[i];
    check(d->module < lf->n_modules && d->loop < lf->n_loops && d->is_begin <= 1);
    check(lf->loops[d->loop].kept == d->loop);
    if (i == 0) continue;
    const ZmLfDef* p = &lf->defs[i - 1];
    /* Sorted, no definition twice, and one loop per begin address. */
    check(p->module < d->module || (p->module == d->module && p->address <= d->address));
    if (p->module == d->module && p->address == d->address) {
      check(p->is_begin <= d->is_begin);
      check(p->is_begin != d->is_begin || p->loop < d->loop);
      check(!(p->is_begin && d->is_begin));
    }
  }
  check(lf->loop_lines + lf->bad_lines <= lf->lines);
  check((lf->bad_lines == 0) == (lf->first_bad_line == 0));
}

/* The modules closest to each module among the file's paths, as brax
   names them beside one never loaded: at most three, nearest first. */
static void check_closest(const ZmLoopFile* lf) {
  const char* paths[64];
  const uint32_t n = lf->n_modules < 64 ? lf->n_modules : 64;
  for (uint32_t m = 0; m < n; ++m) paths[m] = lf->modules[m].path;
  for (uint32_t m = 0; m < n; ++m) {
    uint32_t closest[ZM_LF_CLOSEST];
    const uint32_t found = zm_loopfile_closest(paths[m], paths, n, closest);
    check(found == (n < ZM_LF_CLOSEST ? n : ZM_LF_CLOSEST));
    /* A path is nearest to itself. */
    check(found == 0 || zm_loopfile_name_distance(paths[m], paths[closest[0]]) == 0);
    for (uint32_t i = 0; i < found; ++i) {
      check(closest[i] < n);
      if (i > 0)
        check(zm_loopfile_name_distance(paths[m], paths[closest[i - 1]]) <=
              zm_loopfile_name_distance(paths[m], paths[closest[i]]));
    }
  }
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ZmLfMemory mem = {malloc, resize, free};
  ZmLoopFile lf;
  zm_loopfile_init(&lf, &mem);
  const size_t piece = size > 0 ? 1 + data[0] : 1;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    if (zm_loopfile_feed(&lf, (const char*)data + at, n) != 0) break;
  }
  if (zm_loopfile_finish(&lf) == 0) {
    check_tables(&lf);
    check_closest(&lf);
  }
  zm_loopfile_free(&lf);
  return 0;
}
