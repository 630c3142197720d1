/* Places in the program's code, symbolized while the run goes on (a
   module may be unloaded before the end): the function, the symbol, the
   module and the source line of a loop's head, of a region's begin, and of
   every frame of the callstacks kept for regions. The result file carries
   them as `zloc` records (one per loop or region block) and `zfrm` records
   (one per distinct frame), so that a report needs no binary.

   Line information comes from Valgrind's own reader
   (VG_(get_filename_linenum)); a module without it has places without a
   file and line. */
#ifndef ZM_PLACES_H
#define ZM_PLACES_H

#include "pub_tool_basics.h"

typedef struct ZmPlace {
  HChar* function; /* demangled, without parameter list or clone suffix; NULL: unknown */
  HChar* symbol;   /* the symbol as the module names it; NULL: unknown */
  HChar* module;   /* the module's path; NULL: no module */
  ULong address;   /* relative to the module's load base (run-time address without module) */
  HChar* file;     /* the source file as the line table names it; NULL: no line information */
  UInt line;
  /* The functions `function`'s code was inlined into, innermost first,
     separated by ';' ("kernel_2mm;main"); NULL: not inlined. */
  HChar* inlined_into;
} ZmPlace;

/* Symbolizes the code at run-time address `at`, which is `address` in
   `module` (NULL: none). The strings are copied. */
ZmPlace* zm_place_new(Addr at, const HChar* module, ULong address);

/* The same, with the source line, function and inline chain of the code at
   run-time address `source` (a loop's latch, which carries its `for` line),
   the symbol still of `at`. */
ZmPlace* zm_place_new_from(Addr at, Addr source, const HChar* module, ULong address);

/* " at <file name>:<line>" when the place has line information, else "":
   the part of a block's name that says where it is in the source. */
void zm_place_source(const ZmPlace* p, HChar* buf, Int size);

/* The name of a function as a reader looks for it: the demangled name
   without its parameter list, qualifiers, return type and clone suffix
   ("ns::f(int) const [clone .constprop.0]" -> "ns::f", "f.part.0" -> "f").
   Writes into buf (cut at size - 1). */
void zm_short_function_name(const HChar* demangled, HChar* buf, Int size);

/* The `zloc` text of a block at place p. */
Int zm_place_text(const ZmPlace* p, UInt block_id, HChar* buf, Int size);

/* Frames of callstacks: `module` is a module number of the `zmod` records
   (0: none), `address` relative to it; `at` is where to look the code up
   (for a return address, the call before it). Each distinct (module,
   address) is kept once. */
void zm_frames_add(UInt module, ULong address, Addr at, const HChar* module_path);
UInt zm_frames_count(void);
/* The `zfrm` text of frame i. */
Int zm_frame_text(UInt i, HChar* buf, Int size);

#endif
