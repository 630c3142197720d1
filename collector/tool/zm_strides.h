/* Stride profiles: for each memory instruction, the step from its previous
   address in the same instance of the innermost block.

   Every access of the program belongs to an access site: one load or store
   of one guest instruction (an instruction that reads and writes has two).
   Every translation of the instruction shares the site, so the site sees
   the instruction's addresses in the order they were made. An access is

     none        the site's first access in this instance,
     unit        a step equal to the access's size,
     constant    another step equal to the site's step before,
     irregular   any other step (also the first step that is not unit).

   The instance is a number the block layer gives every open instance of a
   block on a thread (and every thread's time in the root): an access made
   in another instance than the site's previous one starts again at none.

   Per block, unit and constant accesses are also counted per step, so that
   the most frequent steps can be named ("this loop walks B by 4096
   bytes"). A site counts a run of equal steps itself and adds the run to
   its block's table when the run ends, so the table is not searched per
   access. A block's step table holds at most ZM_STEPS_MAX steps; steps that
   arrive when it is full are not counted and the table is marked inexact.

   Sites are kept for the whole run; there is one per load or store of each
   guest instruction that was translated. */
#ifndef ZM_STRIDES_H
#define ZM_STRIDES_H

#include "pub_tool_basics.h"

enum { ZM_STRIDE_UNIT, ZM_STRIDE_CONSTANT, ZM_STRIDE_IRREGULAR, ZM_STRIDE_NONE, ZM_STRIDE_CLASSES };

#define ZM_STEPS_MAX 1024

typedef struct {
  Word step;
  ULong count; /* 0: a free slot */
} ZmStep;

/* A block's accesses per step. */
typedef struct {
  ZmStep* slots;
  UInt capacity; /* a power of two, at least twice `used` */
  UInt used;
  Bool exact; /* False: steps were left out when the table was full */
  UInt max;   /* the most steps it keeps: ZM_STEPS_MAX unless made smaller */
} ZmSteps;

/* What zm_strides_count says of an access that is neither unit nor
   constant. */
#define ZM_NO_STEP ((Word)1 << (8 * sizeof(Word) - 1))

typedef struct ZmSite ZmSite;

/* The site of the `ordinal`-th load or store of the guest instruction at
   `guest`, made on first use. */
ZmSite* zm_site_of(Addr guest, UInt ordinal);

/* Classifies n accesses of `size` bytes made in `instance`, with their
   sites, into class counts and `steps`. When `step_of` is not NULL, it
   receives each access's step when the access is unit or constant, else
   ZM_NO_STEP (for counts per data object). */
void zm_strides_count(ULong* classes, ZmSteps* steps, ULong instance, const Addr* addrs,
                      ZmSite* const* sites, UWord n, UWord size, Word* step_of);

/* Adds every site's unfinished run to its block's steps. Call before the
   tables are read or folded. */
void zm_strides_finish_runs(void);

/* Drops every site's unfinished run and previous address, as if no access
   had been made yet (a process made by fork starts its counts anew). */
void zm_strides_forget_runs(void);

void zm_steps_init(ZmSteps* s);
/* A table that keeps at most `max` steps. */
void zm_steps_init_bounded(ZmSteps* s, UInt max);
void zm_steps_add(ZmSteps* s, Word step, ULong count);
void zm_steps_merge(ZmSteps* into, const ZmSteps* from);
void zm_steps_free(ZmSteps* s);

/* Up to `max` most frequent steps, most frequent first (equal counts:
   smaller step first); returns how many. */
UInt zm_steps_top(const ZmSteps* s, ZmStep* top, UInt max);

#endif
