/* Reading a loop definitions file into tables: its modules, its loops and
   their begin and end addresses.

   Plain freestanding C with no library calls, so that one reader serves the
   tool inside Valgrind's core (which has no C library), brax (which checks
   the file before the run and names the loops that never ran after it) and
   the fuzz target. Memory comes from the caller's allocation functions.

   The file is text: groups of one `loop_begin` line, `loop_end` lines and an
   empty line, each line `loop_begin "<module path>" 0x<address> <number>`
   (or `loop_end`), the number in hexadecimal. The path is not escaped, so a
   line is read from its end: number, address, then the closing quote.

   What the reader makes of it:
   - modules are told apart by their path as written;
   - loops by their number: groups with one number are places of one loop;
   - loops that begin at the same address of the same module are one loop
     (the one that appears first keeps its number; the others are counted in
     `merged_loops`): two loops at one address would otherwise nest in each
     other on every iteration;
   - a definition written twice is kept once;
   - the definitions are sorted by module, then address, ends before begins,
     so each module's definitions are one run of the array. */
#ifndef ZM_LOOPFILE_H
#define ZM_LOOPFILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZM_LF_NONE 0xffffffffu
/* A longer line is not a loop line (paths are at most a few KiB). */
#define ZM_LF_MAX_LINE 65536
/* The largest loop definitions file read: some ten million loops, far
   more than any program has, and few enough lines for the 32-bit counts.
   Only a regular file is read, and only as far as its size when it was
   opened, so that a device, a FIFO or a file that keeps growing cannot
   keep a reader busy for ever. */
#define ZM_LF_MAX_FILE_BYTES (1ull << 30)

/* One loop_begin or loop_end line. `path` points into the line. */
typedef struct {
  int is_begin;
  const char* path;
  size_t path_length;
  uint64_t address;
  uint64_t number;
} ZmLoopLine;

/* Parses one line, without its "\n" (a "\r" before it is allowed). Returns 1
   for a loop_begin or loop_end line, 0 for anything else. */
int zm_loopfile_parse_line(const char* line, size_t length, ZmLoopLine* out);

/* The caller's memory. `alloc` and `resize` return NULL when there is no
   memory; the reader then stops and reports it. */
typedef struct {
  void* (*alloc)(size_t size);
  void* (*resize)(void* p, size_t size);
  void (*release)(void* p);
} ZmLfMemory;

typedef struct {
  char* path; /* as written, NUL-terminated */
  uint32_t length;
  uint32_t file_name; /* offset of the file name (after the last '/') */
  uint64_t hash;
  uint32_t first_def, n_defs; /* its definitions in ZmLoopFile.defs */
  uint32_t n_loops;           /* distinct loops that begin in it */
} ZmLfModule;

typedef struct {
  uint64_t number;
  uint32_t kept; /* the loop it was merged into; itself when it was not */
  /* Its first begin (by module, then address); ZM_LF_NONE when it has no
     loop_begin line. */
  uint32_t begin_module;
  uint64_t begin_address;
} ZmLfLoop;

typedef struct {
  uint64_t address; /* module-relative */
  uint32_t module;
  union {
    struct {
      uint32_t loop : 31; /* after zm_loopfile_finish, always a kept loop */
      uint32_t is_begin : 1;
    };
    uint32_t order; /* both as one number: ends first, then by loop */
  };
} ZmLfDef;

typedef struct ZmLoopFile {
  ZmLfMemory mem;
  ZmLfModule* modules;
  uint32_t n_modules, cap_modules;
  ZmLfLoop* loops;
  uint32_t n_loops, cap_loops;
  ZmLfDef* defs;
  uint32_t n_defs, cap_defs;

  uint32_t lines;          /* lines read, an unfinished last one included */
  uint32_t loop_lines;     /* of those, loop_begin and loop_end lines */
  uint32_t bad_lines;      /* non-empty lines that are not */
  uint32_t first_bad_line; /* line number (from 1) of the first; 0: none */
  uint32_t merged_loops;   /* loops merged into an earlier one */
  int out_of_memory;

  /* While reading: the unfinished line, and path -> module and number ->
     loop indexes (open addressing, index + 1 in each slot, 0 when free). */
  char* carry;
  size_t carry_used;
  int carry_too_long;
  uint32_t* module_slots;
  uint32_t module_mask;
  uint32_t* number_slots; /* made only once a number is smaller than the last */
  uint32_t number_mask;
  uint32_t last_module;
} ZmLoopFile;

void zm_loopfile_init(ZmLoopFile* lf, const ZmLfMemory* mem);

/* Reads the next `size` bytes of the file; lines may be cut anywhere
   between calls. Returns 0, or -1 when out of memory. */
int zm_loopfile_feed(ZmLoopFile* lf, const char* bytes, size_t size);

/* Reads the last line (if the file does not end with "\n"), merges loops
   that share a begin address, drops repeated definitions and sorts them.
   Returns 0, or -1 when out of memory. */
int zm_loopfile_finish(ZmLoopFile* lf);

/* True when the file has lines but none of them is a loop line: it is not a
   loop definitions file (an empty file is one without loops). */
int zm_loopfile_is_refused(const ZmLoopFile* lf);

void zm_loopfile_free(ZmLoopFile* lf);

/* The loop that `loop` was merged into (itself when it was not): follows
   and shortens the chain of `kept` links, so that a merge made later (the
   tool merges loops of two modules that name one object) is seen too. */
uint32_t zm_loopfile_kept(ZmLoopFile* lf, uint32_t loop);

/* Sorts definitions by module, address, ends before begins, then loop,
   using `scratch` (room for n). */
void zm_loopfile_sort(ZmLfDef* defs, uint32_t n, ZmLfDef* scratch);

/* How far apart two module paths are, for naming the loaded modules that
   come closest to one that was never loaded: the edit distance of their
   file names (the part after the last '/', at most the first
   ZM_LF_NAME_MAX bytes of each), then, among equal ones, of nothing else:
   the caller keeps the first. */
#define ZM_LF_NAME_MAX 255
uint32_t zm_loopfile_name_distance(const char* a, const char* b);

/* The (at most) ZM_LF_CLOSEST paths of `paths` closest to `path` by
   zm_loopfile_name_distance, nearest first, equal ones in their order:
   their indexes in `closest`; returns how many. */
#define ZM_LF_CLOSEST 3
uint32_t zm_loopfile_closest(const char* path, const char* const* paths, uint32_t n,
                             uint32_t closest[ZM_LF_CLOSEST]);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
