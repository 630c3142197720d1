#include "zm_places.h"

#include "pub_tool_debuginfo.h"
#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_libcprint.h"
#include "pub_tool_mallocfree.h"

/* Valgrind's core exports the symbol name as the module has it, not
   demangled; tools are not given a header for it. */
extern Bool VG_(get_fnname_raw)(DiEpoch ep, Addr a, const HChar** buf);

static HChar* copy(const HChar* s) { return s ? VG_(strdup)("zemlo.place", s) : NULL; }

/* ---- short function names ---- */

/* The position of the bracket that opens the one closing at `close`,
   scanning back over nested brackets; -1 when there is none. */
static Int opening_bracket(const HChar* s, Int close) {
  Int depth = 0;
  for (Int i = close; i >= 0; --i) {
    const HChar c = s[i];
    if (c == ')' || c == '>' || c == ']' || c == '}') ++depth;
    if (c == '(' || c == '<' || c == '[' || c == '{') {
      if (--depth == 0) return i;
    }
  }
  return -1;
}

void zm_short_function_name(const HChar* demangled, HChar* buf, Int size) {
  tl_assert(size > 0);
  VG_(strncpy)(buf, demangled, size - 1);
  buf[size - 1] = 0;
  /* C++ clones: "f(int) [clone .constprop.0] [clone .isra.0]". */
  HChar* clone = VG_(strstr)(buf, " [clone ");
  if (clone) *clone = 0;
  Int end = VG_(strlen)(buf);
  if (end == 0 || buf[0] == '(') return; /* "(below main)" and the like */
  Int last_close = end - 1;
  while (last_close >= 0 && buf[last_close] != ')') --last_close;
  if (last_close < 0) {
    /* A C name: clones are "f.constprop.0", "f.part.0", "f.cold"; a
       version ("f@@GLIBC_2.34") is not part of the name either. */
    for (HChar* c = buf + 1; *c; ++c) {
      if (*c == '@' || (*c == '.' && ((c[1] >= 'a' && c[1] <= 'z') || c[1] == '_'))) {
        *c = 0;
        break;
      }
    }
    return;
  }
  /* The parameter list and what follows it (const, &, noexcept). */
  const Int open = opening_bracket(buf, last_close);
  if (open <= 0) return;
  buf[open] = 0;
  /* A return type in front ("void f<int>"): what follows the last space
     outside brackets, unless that space belongs to an operator's name. */
  Int depth = 0, space = -1;
  for (Int i = 0; i < open; ++i) {
    const HChar c = buf[i];
    if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == '>' || c == ']' || c == '}') --depth;
    if (c == ' ' && depth == 0) space = i;
  }
  if (space > 0 && !(space >= 8 && VG_(strncmp)(buf + space - 8, "operator", 8) == 0))
    VG_(memmove)(buf, buf + space + 1, VG_(strlen)(buf + space + 1) + 1);
}

/* ---- places ---- */

/* The annotation header's own code, inlined into the program's. */
static Bool in_annotation_header(const HChar* file) {
  const HChar* slash = VG_(strrchr)(file, '/');
  return VG_(strcmp)(slash ? slash + 1 : file, "annotate.h") == 0;
}

/* Reads "0x...: <function> (<file>:<line>)", as VG_(describe_IP) describes
   one inlined call at an address; False when it names no source line. */
static Bool parse_described(const HChar* text, HChar* function, Int fsize, HChar* file, Int size,
                            UInt* line) {
  const HChar* colon = VG_(strstr)(text, ": ");
  const HChar* open = NULL;
  for (const HChar* p = text; (p = VG_(strstr)(p, " (")) != NULL; ++p) open = p;
  const SizeT len = VG_(strlen)(text);
  if (!colon || !open || open < colon || len < 2 || text[len - 1] != ')') return False;
  const HChar* sep = NULL;
  for (const HChar* p = open + 2; p < text + len - 1; ++p) {
    if (*p == ':') sep = p;
  }
  if (!sep || sep + 1 >= text + len - 1) return False;
  const Int flen = (Int)(open - (colon + 2));
  const Int nlen = (Int)(sep - (open + 2));
  if (flen <= 0 || flen >= fsize || nlen <= 0 || nlen >= size) return False;
  VG_(memcpy)(function, colon + 2, flen);
  function[flen] = 0;
  VG_(memcpy)(file, open + 2, nlen);
  file[nlen] = 0;
  *line = (UInt)VG_(strtoll10)(sep + 1, NULL);
  return True;
}

/* The function an inlined call names in VG_(describe_IP)'s text
   ("0x...: <function> (<file>:<line>)" or "(in <object>)"); False when the
   text has none. */
static Bool parse_function(const HChar* text, HChar* function, Int fsize) {
  const HChar* colon = VG_(strstr)(text, ": ");
  const HChar* open = NULL;
  for (const HChar* p = text; (p = VG_(strstr)(p, " (")) != NULL; ++p) open = p;
  if (!colon || !open || open < colon) return False;
  const Int flen = (Int)(open - (colon + 2));
  if (flen <= 0 || flen >= fsize) return False;
  VG_(memcpy)(function, colon + 2, flen);
  function[flen] = 0;
  return VG_(strcmp)(function, "???") != 0;
}

/* Appends the short name of each function the cursor's further levels
   name, ';' between them, to p->inlined_into. */
static void find_inlined_into(ZmPlace* p, DiEpoch ep, Addr at, InlIPCursor* cursor) {
  HChar chain[2048];
  Int used = 0;
  chain[0] = 0;
  while (VG_(next_IIPC)(cursor)) {
    HChar name[1024], short_name[1024];
    if (!parse_function(VG_(describe_IP)(ep, at, cursor), name, sizeof(name))) continue;
    zm_short_function_name(name, short_name, sizeof(short_name));
    const Int n =
        VG_(snprintf)(chain + used, sizeof(chain) - used, "%s%s", used ? ";" : "", short_name);
    if (n >= (Int)sizeof(chain) - used) break; /* cut at a whole name */
    used += n;
  }
  if (used > 0) p->inlined_into = copy(chain);
}

/* The source line of the code at `at` and the function it is in: where the
   compiler inlined code, the function it was inlined from ("kernel" inlined
   into "main") and the functions it was inlined into, and for the
   annotation header's own code the program's call of it. `function` is left
   empty when the line information names none. */
static void find_source(ZmPlace* p, DiEpoch ep, Addr at, HChar* function, Int fsize) {
  function[0] = 0;
  const HChar* file = NULL;
  const HChar* dir = NULL;
  UInt line = 0;
  if (!VG_(get_filename_linenum)(ep, at, &file, &dir, &line) || !file || !*file) return;
  /* The inlined calls at `at`, innermost first: one when nothing was
     inlined there. */
  InlIPCursor* cursor = VG_(new_IIPC)(ep, at);
  HChar name[1024];
  UInt level = 0, l = 0;
  Bool found = False;
  do {
    if (!parse_described(VG_(describe_IP)(ep, at, cursor), function, fsize, name, sizeof(name), &l))
      break;
    if (!in_annotation_header(name)) {
      found = True;
      break;
    }
    ++level;
  } while (VG_(next_IIPC)(cursor));
  if (found) find_inlined_into(p, ep, at, cursor);
  VG_(delete_IIPC)(cursor);
  if (!found) {
    function[0] = 0;
    if (level > 0 || in_annotation_header(file)) return;
  }
  if (VG_(strcmp)(function, "???") == 0) function[0] = 0;
  if (level > 0) {
    p->file = copy(name);
    p->line = l;
  } else if (file[0] != '/' && dir && *dir) {
    /* The file with its folder, as far as the line table tells it. */
    const SizeT len = VG_(strlen)(dir) + 1 + VG_(strlen)(file) + 1;
    p->file = VG_(malloc)("zemlo.place.file", len);
    VG_(snprintf)(p->file, len, "%s/%s", dir, file);
    p->line = line;
  } else {
    p->file = copy(file);
    p->line = line;
  }
}

ZmPlace* zm_place_new_from(Addr at, Addr source, const HChar* module, ULong address) {
  ZmPlace* p = VG_(calloc)("zemlo.place", 1, sizeof(ZmPlace));
  const DiEpoch ep = VG_(current_DiEpoch)();
  p->module = copy(module);
  p->address = address;
  HChar function[1024];
  find_source(p, ep, source, function, sizeof(function));
  const HChar* name = NULL;
  if (function[0] || (VG_(get_fnname)(ep, source, &name) && name && *name)) {
    HChar short_name[1024];
    zm_short_function_name(function[0] ? function : name, short_name, sizeof(short_name));
    p->function = copy(short_name);
  }
  if (VG_(get_fnname_raw)(ep, at, &name) && name && *name) p->symbol = copy(name);
  return p;
}

ZmPlace* zm_place_new(Addr at, const HChar* module, ULong address) {
  return zm_place_new_from(at, at, module, address);
}

void zm_place_source(const ZmPlace* p, HChar* buf, Int size) {
  tl_assert(size > 0);
  buf[0] = 0;
  if (!p || !p->file) return;
  const HChar* slash = VG_(strrchr)(p->file, '/');
  VG_(snprintf)(buf, size, " at %s:%u", slash ? slash + 1 : p->file, p->line);
}

/* Appends "<name>=<value>\n" to buf at *used (line breaks in the value
   become spaces), never past size - 1. */
static void add_field(HChar* buf, Int size, Int* used, const HChar* name, const HChar* value) {
  if (!value) return;
  const Int start = *used;
  if (start >= size - 1) return;
  const Int n = VG_(snprintf)(buf + start, size - start, "%s%s=%s", start ? "\n" : "", name, value);
  *used = n < size - 1 - start ? start + n : size - 1;
  for (Int i = start + 1; i < *used; ++i) {
    if (buf[i] == '\n' || buf[i] == '\r') buf[i] = ' ';
  }
}

static void add_number(HChar* buf, Int size, Int* used, const HChar* name, const HChar* format,
                       ULong value) {
  HChar text[32];
  VG_(snprintf)(text, sizeof(text), format, value);
  add_field(buf, size, used, name, text);
}

static void add_file_line(HChar* buf, Int size, Int* used, const ZmPlace* p) {
  add_field(buf, size, used, "file", p->file);
  if (p->file) add_number(buf, size, used, "line", "%llu", p->line);
}

Int zm_place_text(const ZmPlace* p, UInt block_id, HChar* buf, Int size) {
  tl_assert(size > 0);
  Int used = 0;
  buf[0] = 0;
  add_number(buf, size, &used, "block", "%llu", block_id);
  add_field(buf, size, &used, "function", p->function);
  add_field(buf, size, &used, "symbol", p->symbol);
  add_field(buf, size, &used, "module", p->module);
  add_number(buf, size, &used, "address", "0x%llx", p->address);
  add_file_line(buf, size, &used, p);
  add_field(buf, size, &used, "inlined-into", p->inlined_into);
  return used;
}

/* ---- callstack frames ---- */

typedef struct {
  UInt module;
  UInt next; /* 1 + the next frame in the same bucket; 0: none */
  ZmPlace* place;
} ZmFrameEntry;

#define FRAME_BUCKETS 1024
static ZmFrameEntry* frames;
static UInt n_frames, cap_frames;
static UInt frame_bucket[FRAME_BUCKETS]; /* 1 + the first frame; 0: none */

void zm_frames_add(UInt module, ULong address, Addr at, const HChar* module_path) {
  const UInt b = (UInt)((address * 0x9E3779B97F4A7C15ULL + module) >> 40) & (FRAME_BUCKETS - 1);
  for (UInt i = frame_bucket[b]; i; i = frames[i - 1].next) {
    if (frames[i - 1].module == module && frames[i - 1].place->address == address) return;
  }
  if (n_frames == cap_frames) {
    cap_frames = cap_frames ? 2 * cap_frames : 64;
    frames = VG_(realloc)("zemlo.frames.table", frames, cap_frames * sizeof(ZmFrameEntry));
  }
  frames[n_frames].module = module;
  frames[n_frames].next = frame_bucket[b];
  frames[n_frames].place = zm_place_new(at, module_path, address);
  frame_bucket[b] = ++n_frames;
}

UInt zm_frames_count(void) { return n_frames; }

Int zm_frame_text(UInt i, HChar* buf, Int size) {
  tl_assert(i < n_frames && size > 0);
  Int used = 0;
  buf[0] = 0;
  add_number(buf, size, &used, "module", "%llu", frames[i].module);
  add_number(buf, size, &used, "address", "0x%llx", frames[i].place->address);
  add_field(buf, size, &used, "function", frames[i].place->function);
  add_file_line(buf, size, &used, frames[i].place);
  return used;
}
