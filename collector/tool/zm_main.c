/* zemlo: a Valgrind tool that records, for the whole run, for every loop
   of a loop definitions file and for every region the program marks, how
   often the program touched each part of memory (hit maps per access
   width), its reads and writes (and, as options, its lines and strides:
   zm_figures.h), how many instructions it executed and how often each
   block was entered.

   Instrumentation, per superblock:
   - instructions are counted inline: one add to a global counter before
     every side exit, before every loop event and at the end;
   - every load and store of 1 to 32 bytes appends its address (and, with
     --strides, its site) to the buffer of its kind and width without
     calling out (zm_access.h), or, with a few of the same width near it in
     the same run of code, one entry for all of them to the group buffer of
     the width; accesses of other sizes call a helper;
   - before the instruction at a loop's begin address, an inline check
     compares the loop with the innermost open block and calls out only when
     they differ (a new instance); before an exit address one helper closes
     the instances of the loops that end there;
   - at the end of superblocks that jump to a computed address (returns,
     longjmp) an inline check closes instances whose stack frame is gone;
   - a superblock that ends in a client request calls a helper that takes
     back the stores of the request's own words (zm_regions.h). */
#include "libvex_guest_offsets.h"
#include "pub_tool_basics.h"
#include "pub_tool_clientstate.h"
#include "pub_tool_debuginfo.h"
#include "pub_tool_libcassert.h"
#include "pub_tool_libcbase.h"
#include "pub_tool_libcfile.h"
#include "pub_tool_libcprint.h"
#include "pub_tool_libcproc.h"
#include "pub_tool_machine.h"
#include "pub_tool_mallocfree.h"
#include "pub_tool_options.h"
#include "pub_tool_threadstate.h"
#include "pub_tool_tooliface.h"
#include "zm_access.h"
#include "zm_blocks.h"
#include "zm_heap.h"
#include "zm_hitmap.h"
#include "zm_loops.h"
#include "zm_objects.h"
#include "zm_regions.h"
#include "zm_result.h"

/* Valgrind's core option behind --read-inline-info; tools are not given a
   header for it. */
extern Bool VG_(clo_read_inline_info);
/* The name given with --tool. */
extern const HChar* VG_(clo_toolname);

/* The tool's second name: the same tool, with Valgrind's replacement
   allocator preloaded (vgpreload_zemloobj-<platform>.so exists only for
   it), and data objects on by default. */
#define ZM_OBJECTS_TOOL_NAME "zemloobj"

/* ---- options ---- */

static const HChar* clo_zca = NULL;
static const HChar* clo_result_dir = ".";
static const HChar* clo_result_name = NULL;
static const HChar* clo_run_list = NULL;
static Long clo_map_side = 64;
static Long clo_result_pid = 0;
static Long clo_rank = -1;
static Long clo_callstack_depth = 16;
static Bool clo_lines = False;
static Bool clo_strides = False;
static Int clo_objects = -1; /* -1: as the tool's name says */
static Long clo_object_blocks = 1000000;

static Bool zm_process_cmd_line_option(const HChar* arg) {
  const HChar* objects = NULL;
  if VG_STR_CLO (arg, "--zca", clo_zca) {
  } else if VG_STR_CLO (arg, "--result-dir", clo_result_dir) {
  } else if VG_STR_CLO (arg, "--result-name", clo_result_name) {
  } else if VG_BINT_CLO (arg, "--result-pid", clo_result_pid, 1, 0x7fffffff) {
  } else if VG_BINT_CLO (arg, "--rank", clo_rank, 0, 0x7fffffff) {
  } else if VG_STR_CLO (arg, "--run-list", clo_run_list) {
  } else if VG_BINT_CLO (arg, "--map-side", clo_map_side, 2, 1024) {
  } else if VG_BINT_CLO (arg, "--callstack-depth", clo_callstack_depth, 0, 256) {
  } else if VG_BOOL_CLO (arg, "--lines", clo_lines) {
  } else if VG_BOOL_CLO (arg, "--strides", clo_strides) {
  } else if VG_STR_CLO (arg, "--objects", objects) {
    if (VG_(strcmp)(objects, "yes") == 0)
      clo_objects = 1;
    else if (VG_(strcmp)(objects, "no") == 0)
      clo_objects = 0;
    else
      VG_(fmsg_bad_option)(arg, "--objects takes yes or no\n");
  } else if VG_BINT_CLO (arg, "--object-blocks", clo_object_blocks, 0, 100000000) {
  } else {
    return False;
  }
  return True;
}

static void zm_print_usage(void) {
  VG_(printf)
  ("    --zca=<file>              loop definitions file: the loops to record\n"
   "    --result-dir=<folder>     folder of the result file [.]\n"
   "    --result-name=<name>      name of the result file of the process\n"
   "                              --result-pid names (others are named after\n"
   "                              their program) [the program's file name]\n"
   "    --result-pid=<pid>        the process --result-name is for\n"
   "    --rank=<n>                MPI rank: files are <name>-r<n>-<pid>.zres\n"
   "    --run-list=<file>         an existing file each process appends its\n"
   "                              result file to (brax reads it)\n"
   "    --map-side=<2..1024>      side of every hit map, a power of two [64]\n"
   "    --callstack-depth=<0..256> callstack entries kept for a task or site [16]\n"
   "    --lines=no|yes            working set in lines, written and shared lines [no]\n"
   "    --strides=no|yes          stride profile of every block [no]\n"
   "    --objects=no|yes          accesses per data object: globals, heap\n"
   "                              allocation sites, stacks, mappings [yes under\n"
   "                              --tool=zemloobj, which replaces the allocator]\n"
   "    --object-blocks=<n>       live heap blocks kept apart at most [1000000]\n");
}

static void zm_print_debug_usage(void) { VG_(printf)("    (none)\n"); }

/* ---- this process ---- */

static Int parent_pid;
static Bool forked;

/* ---- helpers called from instrumented code ---- */

/* 1 + the position of the thread's innermost open instance of block
   `key`; 0 when there is none, or when `stop_at_loops` and another loop
   was opened above it. */
static UInt open_instance(ThreadId tid, UWord key, Bool stop_at_loops) {
  for (UInt i = zm_frame_depth(tid); i > 0; --i) {
    const UWord k = zm_frame_block(tid, i - 1)->key;
    if (k == key) return i;
    if (stop_at_loops && ZM_KEY_IS_LOOP(k)) return 0;
  }
  return 0;
}

static VG_REGPARM(2) void zm_loop_begin(UWord loop, Addr sp) {
  const ThreadId tid = VG_(get_running_tid)();
  /* A frame left since (longjmp) closes its instances first. */
  zm_unwind_to_sp(tid, sp);
  /* A loop merged since this code was translated counts as the other. */
  loop = zm_loop_kept(loop);
  const UWord key = ZM_KEY_LOOP(loop);
  if (zm_cur_top_key == key) return;
  /* The head of a loop open in this very frame is the next round of its
     instance. Loops opened inside it that were not left through an exit of
     the loop file (one that names none) end here, and the regions begun
     inside them with them; regions begun directly in the round stay open.
     Without this, two such loops would nest in each other on every round. */
  const UInt at = open_instance(tid, key, False);
  if (at > 0 && zm_frame_sp(tid, at - 1) == sp) {
    UInt inner = at;
    while (inner < zm_frame_depth(tid) && !ZM_KEY_IS_LOOP(zm_frame_block(tid, inner)->key)) ++inner;
    if (inner < zm_frame_depth(tid)) {
      HChar by[1100];
      VG_(snprintf)(by, sizeof(by), "the head of %s", zm_loop_name(loop) + 2);
      zm_regions_closing(tid, inner, by);
      zm_leave_from(tid, inner);
    }
    return;
  }
  /* Regions begun in an iteration and still open: the head starts the
     next iteration of the same instance, inside which they stay open. */
  if (open_instance(tid, key, True)) return;
  zm_enter_block(tid, ZM_KIND_SITE, key, zm_loop_name(loop), sp);
  ZmBlock* b = zm_top_block(tid);
  tl_assert(b->key == key);
  if (!b->place) b->place = zm_loop_place(loop);
}

/* Ends the thread's instance of `loop`, and every region opened inside it. */
static void end_loop(ThreadId tid, UInt loop) {
  const UWord key = ZM_KEY_LOOP(loop);
  const UInt at = open_instance(tid, key, False);
  if (at == 0) return;
  if (at < zm_frame_depth(tid)) {
    HChar by[1100];
    VG_(snprintf)(by, sizeof(by), "the exit of %s", zm_loop_name(loop) + 2);
    zm_regions_closing(tid, at, by);
  }
  const Bool left = zm_leave_block(tid, key);
  tl_assert(left);
}

/* Every loop that ends at this address: one call, however many they are. */
static VG_REGPARM(1) void zm_loop_ends(const ZmLoopEvent* at) {
  const ThreadId tid = VG_(get_running_tid)();
  for (const ZmLoopEnd* e = at->ends; e; e = e->next) end_loop(tid, zm_loop_kept(e->loop));
}

static VG_REGPARM(1) void zm_frames_left(Addr sp) { zm_unwind_to_sp(VG_(get_running_tid)(), sp); }

/* ---- instrumentation ---- */

typedef struct {
  IRSB* out;
  IRType word;
  Int offset_sp;
  /* Per access width: the temp holding the next free buffer position, or
     IRTemp_INVALID when it must be loaded; whether it moved since it was
     last stored. */
  IRTemp pos[ZM_SLOTS];
  Bool moved[ZM_SLOTS];
  /* The value last stored to zm_icount in this superblock: helpers read
     the counter but never change it, so it need not be loaded again. */
  IRTemp icount;
} ZmIR;

static IRExpr* load_word(ZmIR* ir, const void* addr) {
  IRTemp t = newIRTemp(ir->out->tyenv, ir->word);
  addStmtToIRSB(ir->out,
                IRStmt_WrTmp(t, IRExpr_Load(Iend_LE, ir->word, mkIRExpr_HWord((HWord)addr))));
  return IRExpr_RdTmp(t);
}

static IRExpr* get_sp(ZmIR* ir) {
  IRTemp t = newIRTemp(ir->out->tyenv, ir->word);
  addStmtToIRSB(ir->out, IRStmt_WrTmp(t, IRExpr_Get(ir->offset_sp, ir->word)));
  return IRExpr_RdTmp(t);
}

static IRExpr* compare(ZmIR* ir, IROp op64, IROp op32, IRExpr* a, IRExpr* b) {
  IRTemp t = newIRTemp(ir->out->tyenv, Ity_I1);
  addStmtToIRSB(ir->out, IRStmt_WrTmp(t, IRExpr_Binop(ir->word == Ity_I64 ? op64 : op32, a, b)));
  return IRExpr_RdTmp(t);
}

/* zm_icount += n */
static void flush_count(ZmIR* ir, UInt* pending) {
  if (*pending == 0) return;
  IRExpr* where = mkIRExpr_HWord((HWord)&zm_icount);
  if (ir->icount == IRTemp_INVALID) {
    ir->icount = newIRTemp(ir->out->tyenv, Ity_I64);
    addStmtToIRSB(ir->out, IRStmt_WrTmp(ir->icount, IRExpr_Load(Iend_LE, Ity_I64, where)));
  }
  IRTemp sum = newIRTemp(ir->out->tyenv, Ity_I64);
  addStmtToIRSB(ir->out, IRStmt_WrTmp(sum, IRExpr_Binop(Iop_Add64, IRExpr_RdTmp(ir->icount),
                                                        IRExpr_Const(IRConst_U64(*pending)))));
  addStmtToIRSB(ir->out, IRStmt_Store(Iend_LE, where, IRExpr_RdTmp(sum)));
  ir->icount = sum;
  *pending = 0;
}

static void add_call(ZmIR* ir, Int regparms, const HChar* name, void* fn, IRExpr** args,
                     IRExpr* guard) {
  IRDirty* d = unsafeIRDirty_0_N(regparms, name, VG_(fnptr_to_fnentry)(fn), args);
  if (guard) d->guard = guard;
  addStmtToIRSB(ir->out, IRStmt_Dirty(d));
}

/* Access buffering.  At the start of a superblock, every buffer it uses
   gets room for all its accesses (a call empties the buffer if needed).
   Each access then stores its address at the next position, kept in a temp;
   the position is written back to memory before anything that may leave
   the superblock or call a helper ("sync"), and read again after a call. */

static IRExpr* word_const(ZmIR* ir, UWord v) {
  return ir->word == Ity_I64 ? IRExpr_Const(IRConst_U64(v)) : IRExpr_Const(IRConst_U32((UInt)v));
}

static IRExpr* binop(ZmIR* ir, IROp op64, IROp op32, IRExpr* a, IRExpr* b) {
  IRTemp t = newIRTemp(ir->out->tyenv, ir->word);
  addStmtToIRSB(ir->out, IRStmt_WrTmp(t, IRExpr_Binop(ir->word == Ity_I64 ? op64 : op32, a, b)));
  return IRExpr_RdTmp(t);
}

/* One memory access of a statement. */
typedef struct {
  IRExpr* addr;
  UInt size;
  IRExpr* guard; /* NULL: always */
  UInt kind;     /* ZM_LOAD or ZM_STORE */
} ZmAccessIR;

static UInt access(ZmAccessIR* out, IRExpr* addr, Int size, IRExpr* guard, UInt kind) {
  if (size <= 0) return 0;
  out->addr = addr;
  out->size = (UInt)size;
  out->guard = guard;
  out->kind = kind;
  return 1;
}

/* The memory accesses of a statement, in the order they happen (at most
   two). A read-modify-write is a load and a store; so is a compare-and-swap,
   whether it writes or not. */
static UInt accesses_of(IRStmt* st, IRTypeEnv* tyenv, ZmAccessIR* out) {
  switch (st->tag) {
    case Ist_WrTmp: {
      IRExpr* data = st->Ist.WrTmp.data;
      if (data->tag != Iex_Load) return 0;
      return access(out, data->Iex.Load.addr, sizeofIRType(data->Iex.Load.ty), NULL, ZM_LOAD);
    }
    case Ist_Store:
      return access(out, st->Ist.Store.addr, sizeofIRType(typeOfIRExpr(tyenv, st->Ist.Store.data)),
                    NULL, ZM_STORE);
    case Ist_StoreG: {
      IRStoreG* sg = st->Ist.StoreG.details;
      return access(out, sg->addr, sizeofIRType(typeOfIRExpr(tyenv, sg->data)), sg->guard,
                    ZM_STORE);
    }
    case Ist_LoadG: {
      IRLoadG* lg = st->Ist.LoadG.details;
      IRType loaded = Ity_INVALID, widened = Ity_INVALID;
      typeOfIRLoadGOp(lg->cvt, &widened, &loaded);
      return access(out, lg->addr, sizeofIRType(loaded), lg->guard, ZM_LOAD);
    }
    case Ist_Dirty: {
      IRDirty* d = st->Ist.Dirty.details;
      UInt n = 0;
      if (d->mFx == Ifx_Read || d->mFx == Ifx_Modify)
        n += access(out + n, d->mAddr, d->mSize, NULL, ZM_LOAD);
      if (d->mFx == Ifx_Write || d->mFx == Ifx_Modify)
        n += access(out + n, d->mAddr, d->mSize, NULL, ZM_STORE);
      return n;
    }
    case Ist_CAS: {
      IRCAS* cas = st->Ist.CAS.details;
      Int size = sizeofIRType(typeOfIRExpr(tyenv, cas->dataLo));
      if (cas->dataHi) size *= 2;
      const UInt n = access(out, cas->addr, size, NULL, ZM_LOAD);
      return n + access(out + n, cas->addr, size, NULL, ZM_STORE);
    }
    case Ist_LLSC:
      if (st->Ist.LLSC.storedata == NULL)
        return access(out, st->Ist.LLSC.addr,
                      sizeofIRType(typeOfIRTemp(tyenv, st->Ist.LLSC.result)), NULL, ZM_LOAD);
      return access(out, st->Ist.LLSC.addr,
                    sizeofIRType(typeOfIRExpr(tyenv, st->Ist.LLSC.storedata)), NULL, ZM_STORE);
    default:
      return 0;
  }
}

/* Groups (zm_access.h). The plan says, for every access of the
   superblock (two per statement at most), how it is recorded: alone
   (NULL), as the first of a group (the group: the entry is made there), or
   as a later member of a group already recorded (AS_MEMBER). A group is
   made of accesses of one width, none guarded, whose addresses are one
   temp (or a constant) plus constants, between one exit or loop event and
   the next: the accesses of such a run of code happen together, so
   recording them at the first changes no count. (Only when one of them
   faults are the members after it counted though they were not made.) */
#define AS_MEMBER ((const ZmGroup*)1)
#define MAX_CANDIDATES ZM_GROUP_MAX
/* A group spans less than the finest unit of a table (zm_access.c). */
#define GROUP_SPAN (1 << ZM_FIRST_SHIFT)

typedef struct {
  const ZmGroup** plan; /* 2 per statement */
  IRTemp* base;         /* per access: its address's temp, or IRTemp_INVALID: a constant */
  IRTemp* temp_base;    /* per temp: the temp it is a constant away from */
  Long* temp_offset;
  UInt candidate[MAX_CANDIDATES]; /* accesses of the current run (2 * statement + k) */
  UInt key[MAX_CANDIDATES];       /* their widths */
  UInt kind[MAX_CANDIDATES];
  Long offset[MAX_CANDIDATES];
  UInt candidates;
} ZmPlan;

/* Makes the groups of the run of code that ends here. */
static void plan_run(ZmPlan* p) {
  Long offsets[MAX_CANDIDATES];
  UInt members[MAX_CANDIDATES];
  for (UInt c = 0; c < p->candidates; ++c) {
    const UInt first = p->candidate[c];
    if (p->plan[first] != NULL) continue; /* in a group already */
    UInt n = 0, loads = 0;
    Long lo = p->offset[c], hi = p->offset[c];
    for (UInt d = c; d < p->candidates; ++d) {
      const UInt other = p->candidate[d];
      if (p->key[d] != p->key[c] || p->base[other] != p->base[first] || p->plan[other] != NULL)
        continue;
      /* Within one line, so that a group mostly falls in one unit: accesses
         far apart (globals, all constants to VEX) would each need a cell of
         their own anyway. */
      const Long o = p->offset[d];
      if ((ULong)(o > hi ? o : hi) - (ULong)(o < lo ? o : lo) >= GROUP_SPAN) continue;
      if (o < lo) lo = o;
      if (o > hi) hi = o;
      members[n] = other;
      offsets[n++] = p->offset[d];
      if (p->kind[d] == ZM_LOAD) ++loads;
    }
    if (n < 2) continue;
    p->plan[first] = zm_access_group(offsets, n, loads);
    for (UInt m = 1; m < n; ++m) p->plan[members[m]] = AS_MEMBER;
  }
  p->candidates = 0;
}

static Bool is_word_op(IRExpr* e, IROp op64, IROp op32) {
  return e->tag == Iex_Binop && (e->Iex.Binop.op == op64 || e->Iex.Binop.op == op32) &&
         e->Iex.Binop.arg2->tag == Iex_Const;
}

static Long const_value(IRExpr* e) {
  const IRConst* c = e->Iex.Const.con;
  switch (c->tag) {
    case Ico_U64:
      return (Long)c->Ico.U64;
    case Ico_U32:
      return (Long)c->Ico.U32;
    default:
      return 0;
  }
}

/* Plans the superblock's accesses (and gives, per access, the temp its
   group's value is in), and counts the words each slot needs. */
static const ZmGroup** plan_accesses(IRSB* in, Bool grouping, UInt* count, IRTemp** bases) {
  for (UInt b = 0; b < ZM_SLOTS; ++b) count[b] = 0;
  ZmPlan p;
  const Int temps = in->tyenv->types_used;
  p.plan = VG_(calloc)("zemlo.plan", 2 * in->stmts_used + 2, sizeof(ZmGroup*));
  p.base = VG_(calloc)("zemlo.plan", 2 * in->stmts_used + 2, sizeof(IRTemp));
  p.temp_base = VG_(malloc)("zemlo.plan", (temps + 1) * sizeof(IRTemp));
  p.temp_offset = VG_(calloc)("zemlo.plan", temps + 1, sizeof(Long));
  p.candidates = 0;
  for (Int t = 0; t < temps; ++t) p.temp_base[t] = t;
  for (Int i = 0; grouping && i < in->stmts_used; ++i) {
    IRStmt* st = in->stmts[i];
    if (!st) continue;
    if (st->tag == Ist_Exit || (st->tag == Ist_IMark && zm_loops_at((Addr)st->Ist.IMark.addr))) {
      plan_run(&p);
      continue;
    }
    if (st->tag == Ist_WrTmp) {
      IRExpr* e = st->Ist.WrTmp.data;
      const IRTemp t = st->Ist.WrTmp.tmp;
      if (e->tag == Iex_RdTmp) {
        p.temp_base[t] = p.temp_base[e->Iex.RdTmp.tmp];
        p.temp_offset[t] = p.temp_offset[e->Iex.RdTmp.tmp];
      } else if ((is_word_op(e, Iop_Add64, Iop_Add32) || is_word_op(e, Iop_Sub64, Iop_Sub32)) &&
                 e->Iex.Binop.arg1->tag == Iex_RdTmp) {
        const IRTemp from = e->Iex.Binop.arg1->Iex.RdTmp.tmp;
        const Long c = const_value(e->Iex.Binop.arg2);
        const Bool add = e->Iex.Binop.op == Iop_Add64 || e->Iex.Binop.op == Iop_Add32;
        p.temp_base[t] = p.temp_base[from];
        /* In the guest's modular arithmetic, as its addresses are. */
        const ULong sum = (ULong)p.temp_offset[from] + (add ? (ULong)c : -(ULong)c);
        p.temp_offset[t] = (Long)sum;
      }
    }
    ZmAccessIR acc[2];
    const UInt n = accesses_of(st, in->tyenv, acc);
    for (UInt k = 0; k < n; ++k) {
      if (acc[k].guard || !zm_access_buffered(acc[k].size) || p.candidates == MAX_CANDIDATES)
        continue;
      const UInt at = 2 * (UInt)i + k;
      IRExpr* a = acc[k].addr;
      if (a->tag == Iex_RdTmp) {
        p.base[at] = p.temp_base[a->Iex.RdTmp.tmp];
        p.offset[p.candidates] = p.temp_offset[a->Iex.RdTmp.tmp];
      } else if (a->tag == Iex_Const) {
        p.base[at] = IRTemp_INVALID;
        p.offset[p.candidates] = const_value(a);
      } else {
        continue;
      }
      p.candidate[p.candidates] = at;
      p.kind[p.candidates] = acc[k].kind;
      p.key[p.candidates++] = zm_width_index(acc[k].size);
    }
  }
  if (grouping) plan_run(&p);
  /* The words each slot needs: one per access alone, two per group. */
  for (Int i = 0; i < in->stmts_used; ++i) {
    if (!in->stmts[i]) continue;
    ZmAccessIR acc[2];
    const UInt n = accesses_of(in->stmts[i], in->tyenv, acc);
    for (UInt k = 0; k < n; ++k) {
      if (!zm_access_buffered(acc[k].size)) continue;
      const UInt width = zm_width_index(acc[k].size);
      const ZmGroup* g = p.plan[2 * i + k];
      if (g == NULL)
        count[ZM_BUFFER_OF(acc[k].kind, width)]++;
      else if (g != AS_MEMBER)
        count[ZM_GROUP_SLOT(width)] += 2;
    }
  }
  VG_(free)(p.temp_base);
  VG_(free)(p.temp_offset);
  *bases = p.base;
  return p.plan;
}

static void reserve_room(ZmIR* ir, const UInt* count) {
  for (UInt b = 0; b < ZM_SLOTS; ++b) {
    ir->pos[b] = IRTemp_INVALID;
    ir->moved[b] = False;
    if (count[b] == 0) continue;
    IRExpr* next = load_word(ir, &zm_access_next[b]);
    IRExpr* no_room = compare(ir, Iop_CmpLT64U, Iop_CmpLT32U,
                              mkIRExpr_HWord((HWord)zm_access_room_mark(b, count[b])), next);
    add_call(ir, 1, "zm_access_flush_buffer", zm_access_flush_buffer,
             mkIRExprVec_1(mkIRExpr_HWord(b)), no_room);
  }
}

static void sync_positions(ZmIR* ir) {
  for (UInt b = 0; b < ZM_SLOTS; ++b) {
    if (!ir->moved[b]) continue;
    addStmtToIRSB(ir->out, IRStmt_Store(Iend_LE, mkIRExpr_HWord((HWord)&zm_access_next[b]),
                                        IRExpr_RdTmp(ir->pos[b])));
    ir->moved[b] = False;
  }
}

/* After a helper call the buffers may have been emptied. */
static void forget_positions(ZmIR* ir) {
  for (UInt b = 0; b < ZM_SLOTS; ++b) ir->pos[b] = IRTemp_INVALID;
}

static void add_access(ZmIR* ir, const ZmAccessIR* acc, ZmSite* site) {
  if (!zm_access_buffered(acc->size)) {
    /* Rare sizes, made by helpers (x87, fxsave): counted at once. */
    add_call(ir, 3, "zm_access_odd", zm_access_odd,
             mkIRExprVec_3(acc->addr, mkIRExpr_HWord(((HWord)acc->size << 1) | acc->kind),
                           mkIRExpr_HWord((HWord)site)),
             acc->guard);
    return;
  }
  const UInt b = ZM_BUFFER_OF(acc->kind, zm_width_index(acc->size));
  IRExpr* pos;
  if (ir->pos[b] == IRTemp_INVALID) {
    pos = load_word(ir, &zm_access_next[b]);
  } else {
    pos = IRExpr_RdTmp(ir->pos[b]);
  }
  /* A guarded access that does not happen writes the slot all the same, but
     does not advance: the next access overwrites it. */
  addStmtToIRSB(ir->out, IRStmt_Store(Iend_LE, pos, acc->addr));
  if (site) {
    IRExpr* site_pos =
        binop(ir, Iop_Add64, Iop_Add32, pos, word_const(ir, zm_access_site_offset()));
    addStmtToIRSB(ir->out, IRStmt_Store(Iend_LE, site_pos, mkIRExpr_HWord((HWord)site)));
  }
  IRExpr* step = word_const(ir, sizeof(Addr));
  if (acc->guard) {
    IRTemp t = newIRTemp(ir->out->tyenv, ir->word);
    addStmtToIRSB(ir->out, IRStmt_WrTmp(t, IRExpr_ITE(acc->guard, word_const(ir, sizeof(Addr)),
                                                      word_const(ir, 0))));
    step = IRExpr_RdTmp(t);
  }
  IRExpr* next = binop(ir, Iop_Add64, Iop_Add32, pos, step);
  ir->pos[b] = next->Iex.RdTmp.tmp;
  ir->moved[b] = True;
}

/* A group's entry: the value its offsets are from, and the group. */
static void add_group(ZmIR* ir, UInt width, IRTemp base, const ZmGroup* g) {
  const UInt slot = ZM_GROUP_SLOT(width);
  IRExpr* pos = ir->pos[slot] == IRTemp_INVALID ? load_word(ir, &zm_access_next[slot])
                                                : IRExpr_RdTmp(ir->pos[slot]);
  IRExpr* value = base == IRTemp_INVALID ? mkIRExpr_HWord(0) : IRExpr_RdTmp(base);
  addStmtToIRSB(ir->out, IRStmt_Store(Iend_LE, pos, value));
  IRExpr* second = binop(ir, Iop_Add64, Iop_Add32, pos, word_const(ir, sizeof(Addr)));
  addStmtToIRSB(ir->out, IRStmt_Store(Iend_LE, second, mkIRExpr_HWord((HWord)g)));
  IRExpr* next = binop(ir, Iop_Add64, Iop_Add32, pos, word_const(ir, 2 * sizeof(Addr)));
  ir->pos[slot] = next->Iex.RdTmp.tmp;
  ir->moved[slot] = True;
}

/* A superblock that ends in a client request: the program has just stored
   the request's words on its stack for the tool. */
static void add_request_check(ZmIR* ir) {
#if defined(VGA_amd64)
  const Int offset_args = OFFSET_amd64_RAX;
#else
  const Int offset_args = OFFSET_x86_EAX;
#endif
  IRTemp args = newIRTemp(ir->out->tyenv, ir->word);
  addStmtToIRSB(ir->out, IRStmt_WrTmp(args, IRExpr_Get(offset_args, ir->word)));
  add_call(ir, 1, "zm_regions_before_request", zm_regions_before_request,
           mkIRExprVec_1(IRExpr_RdTmp(args)), NULL);
}

/* One call for all the loops that end at an address (there may be
   thousands), then the check for the one that begins there. */
static void add_loop_events(ZmIR* ir, const ZmLoopEvent* ev) {
  if (ev->ends) {
    IRExpr* top = load_word(ir, &zm_cur_top_key);
    IRExpr* open = compare(ir, Iop_CmpNE64, Iop_CmpNE32, top, mkIRExpr_HWord(0));
    add_call(ir, 1, "zm_loop_ends", zm_loop_ends, mkIRExprVec_1(mkIRExpr_HWord((HWord)ev)), open);
  }
  if (ev->begin != ZM_NO_LOOP) {
    IRExpr* top = load_word(ir, &zm_cur_top_key);
    IRExpr* differs =
        compare(ir, Iop_CmpNE64, Iop_CmpNE32, top, mkIRExpr_HWord(ZM_KEY_LOOP(ev->begin)));
    add_call(ir, 2, "zm_loop_begin", zm_loop_begin,
             mkIRExprVec_2(mkIRExpr_HWord(ev->begin), get_sp(ir)), differs);
  }
}

static void add_frames_check(ZmIR* ir) {
  IRExpr* top_sp = load_word(ir, &zm_cur_top_sp);
  IRExpr* sp = get_sp(ir);
  IRExpr* left = compare(ir, Iop_CmpLT64U, Iop_CmpLT32U, top_sp, sp);
  add_call(ir, 1, "zm_frames_left", zm_frames_left, mkIRExprVec_1(sp), left);
}

static IRSB* zm_instrument(VgCallbackClosure* closure, IRSB* in, const VexGuestLayout* layout,
                           const VexGuestExtents* vge, const VexArchInfo* archinfo_host,
                           IRType gWordTy, IRType hWordTy) {
  if (gWordTy != hWordTy) VG_(tool_panic)("host and guest word sizes differ");
  zm_loops_refresh();

  ZmIR ir;
  ir.out = deepCopyIRSBExceptStmts(in);
  ir.word = gWordTy;
  ir.offset_sp = layout->offset_SP;
  ir.icount = IRTemp_INVALID;
  IRTypeEnv* tyenv = in->tyenv;
  Int i = 0;
  /* Statements before the first instruction mark set up the superblock. */
  for (; i < in->stmts_used && in->stmts[i]->tag != Ist_IMark; ++i)
    addStmtToIRSB(ir.out, in->stmts[i]);
  /* Groups need every access counted the same way: the working set and
     the strides look at each access apart. The words a client request
     stores for the tool are taken back from the access buffers alone. */
  const Bool grouping =
      !zm_lines_on && !zm_strides_on && !zm_objects_on && in->jumpkind != Ijk_ClientReq;
  UInt count[ZM_SLOTS];
  IRTemp* bases;
  const ZmGroup** plan = plan_accesses(in, grouping, count, &bases);
  reserve_room(&ir, count);

  UInt pending = 0;
  Addr guest = 0;   /* the current guest instruction */
  UInt ordinal = 0; /* its accesses so far */
  for (; i < in->stmts_used; ++i) {
    IRStmt* st = in->stmts[i];
    if (!st || st->tag == Ist_NoOp) continue;
    switch (st->tag) {
      case Ist_IMark: {
        guest = (Addr)st->Ist.IMark.addr;
        ordinal = 0;
        const ZmLoopEvent* ev = zm_loops_at(guest);
        if (ev) {
          /* Counts must be exact when a block opens or closes here. */
          flush_count(&ir, &pending);
          sync_positions(&ir);
          add_loop_events(&ir, ev);
          forget_positions(&ir);
        }
        ++pending;
        break;
      }
      case Ist_Exit:
        flush_count(&ir, &pending);
        sync_positions(&ir);
        break;
      default: {
        ZmAccessIR acc[2];
        const UInt n = accesses_of(st, tyenv, acc);
        for (UInt k = 0; k < n; ++k) {
          const ZmGroup* g = plan[2 * i + k];
          if (g == AS_MEMBER) continue;
          if (g) {
            add_group(&ir, zm_width_index(acc[k].size), bases[2 * i + k], g);
            continue;
          }
          add_access(&ir, &acc[k], zm_strides_on ? zm_site_of(guest, ordinal++) : NULL);
        }
        break;
      }
    }
    addStmtToIRSB(ir.out, st);
  }
  flush_count(&ir, &pending);
  sync_positions(&ir);
  if (in->jumpkind == Ijk_ClientReq) add_request_check(&ir);
  if (in->next->tag != Iex_Const) add_frames_check(&ir);
  VG_(free)(plan);
  VG_(free)(bases);
  return ir.out;
}

/* ---- threads ---- */

static void zm_start_client_code(ThreadId tid, ULong blocks_done) {
  zm_thread_starts(tid);
  if (zm_objects_on) zm_objects_thread_runs(tid);
}
static void zm_stop_client_code(ThreadId tid, ULong blocks_done) { zm_thread_stops(tid); }
static void zm_thread_exit(ThreadId tid) {
  zm_regions_thread_exit(tid);
  zm_leave_all(tid);
  if (zm_objects_on) zm_objects_thread_exit(tid);
}

/* ---- memory the program maps (objects on) ---- */

static void zm_new_mem_mmap(Addr a, SizeT len, Bool rr, Bool ww, Bool xx, ULong di_handle) {
  zm_access_flush();
  zm_objects_modules_changed();
  zm_heap_mmap(VG_(get_running_tid)(), a, len);
}

static void zm_die_mem_munmap(Addr a, SizeT len) {
  zm_access_flush();
  zm_heap_munmap(a, len);
  zm_objects_modules_changed();
}

/* ---- start and end ---- */

/* A child made by fork counts from here; its file is its own. */
static void zm_forked(ThreadId tid) {
  parent_pid = VG_(getppid)();
  forked = True;
  /* The open regions are the frames of the block layer, which keeps the
     forking thread's alone. */
  zm_blocks_forked(tid);
}

static void zm_post_clo_init(void) {
  if ((clo_map_side & (clo_map_side - 1)) != 0)
    VG_(fmsg_bad_option)("--map-side", "the map side must be a power of two (2 to 1024)\n");
  zm_lines_on = clo_lines;
  zm_strides_on = clo_strides;
  const Bool objects_tool = VG_(strcmp)(VG_(clo_toolname), ZM_OBJECTS_TOOL_NAME) == 0;
  zm_objects_on = clo_objects < 0 ? objects_tool : clo_objects == 1;
  if (zm_objects_on) {
    if (!objects_tool) VG_(umsg)
    ("zemlo: --objects=yes under --tool=%s: the program keeps its own allocator, so "
     "heap blocks count in the mappings that hold them (--tool=" ZM_OBJECTS_TOOL_NAME
     " replaces it)\n",
     VG_(clo_toolname));
    zm_objects_init();
    zm_heap_init((ULong)clo_object_blocks);
    VG_(track_new_mem_mmap)(zm_new_mem_mmap);
    VG_(track_die_mem_munmap)(zm_die_mem_munmap);
  }
  /* A block's line set keeps as many pages as its hit maps have cells. */
  zm_figures_init((UInt)(clo_map_side * clo_map_side));
  zm_blocks_init((UInt)clo_map_side);
  zm_regions_set_callstack_depth((UInt)clo_callstack_depth);
  parent_pid = VG_(getppid)();
  VG_(atfork)(NULL, NULL, zm_forked);
  if (clo_zca && !zm_loops_load(clo_zca)) VG_(exit)(1);
}

/* The program's path, from the folder it was started in when relative. */
static const HChar* program_path(void) {
  static HChar* path;
  const HChar* exe = VG_(args_the_exename) ? VG_(args_the_exename) : "program";
  const HChar* wd = VG_(get_startup_wd)();
  if (exe[0] == '/' || !wd) return exe;
  while (exe[0] == '.' && exe[1] == '/') exe += 2;
  if (!path) {
    const SizeT n = VG_(strlen)(wd) + VG_(strlen)(exe) + 2;
    path = VG_(malloc)("zemlo.program", n);
    VG_(snprintf)(path, n, "%s/%s", wd, exe);
  }
  return path;
}

static void zm_fini(Int exitcode) {
  zm_blocks_finish(); /* counts what is still buffered */
  for (ZmBlock* b = zm_root(); b; b = zm_next_block(b))
    if (ZM_KEY_IS_LOOP(b->key)) zm_loops_mark_ran(ZM_LOOP_OF_KEY(b->key));
  zm_loops_log_unused();
  if (zm_objects_on) zm_objects_report();

  const HChar* exe = program_path();
  const HChar* slash = VG_(strrchr)(exe, '/');
  ZmRun run;
  run.folder = clo_result_dir;
  run.program = exe;
  run.pid = VG_(getpid)();
  run.parent_pid = parent_pid;
  run.rank = clo_rank;
  run.forked = forked;
  /* The started process's file is named as the launcher says (a script's
     after the script, though it is the program it starts with exec that
     ends); every other process's after its own program. */
  run.name = clo_result_name && run.pid == clo_result_pid ? clo_result_name
             : slash                                      ? slash + 1
                                                          : exe;
  Int error = 0;
  const HChar* path = zm_write_result(zm_root(), &run, (UInt)clo_map_side, &error);
  if (clo_run_list) zm_report_run(clo_run_list, run.pid, path, error);
  if (error == 0) {
    VG_(umsg)
    ("zemlo: %llu instructions, %u blocks; result file: %s\n", zm_root()->instructions,
     zm_block_count(), path);
  }
}

static void zm_pre_clo_init(void) {
  VG_(details_name)("zemlo");
  VG_(details_version)(ZEMLO_VERSION);
  VG_(details_description)("memory hit maps of loops");
  VG_(details_copyright_author)("Copyright (C) the zemloclient authors; GPL-2.0-or-later");
  VG_(details_bug_reports_to)("the zemloclient project");
  VG_(details_avg_translation_sizeB)(300);

  /* Following branches into one superblock lets VEX merge a loop's exit
     test over two iterations and run the second one's instructions under
     a condition; counting instruction marks would then be wrong.  One
     superblock per straight run of code keeps the counts exact. */
  VG_(clo_vex_control).guest_chase = False;

  /* Regions begun through zemlo/annotate.h are inlined into the caller: the
     caller's line is known only from the inlined calls' information, which
     Valgrind reads for a few of its own tools by default. The option
     --read-inline-info=no still turns it off. */
  VG_(clo_read_inline_info) = True;

  VG_(basic_tool_funcs)(zm_post_clo_init, zm_instrument, zm_fini);
  VG_(needs_command_line_options)(zm_process_cmd_line_option, zm_print_usage, zm_print_debug_usage);
  VG_(track_start_client_code)(zm_start_client_code);
  VG_(track_stop_client_code)(zm_stop_client_code);
  VG_(track_pre_thread_ll_exit)(zm_thread_exit);
  VG_(needs_client_requests)(zm_regions_client_request);
  /* Replaces the allocator only where the preload library sends calls:
     under the tool's second name. */
  zm_heap_pre_clo_init();
}

VG_DETERMINE_INTERFACE_VERSION(zm_pre_clo_init)
