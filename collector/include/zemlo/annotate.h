/*
 * zemlo/annotate.h: mark regions of a program for the zemlo memory-trace tool.
 *
 *   zemlo_task_begin("decode");    ...   zemlo_task_end();
 *   zemlo_site_begin("hash join"); ...   zemlo_site_end();
 *
 * Each begin opens a block of kind Task or Site in the result file; the
 * matching end closes it. Regions nest with each other and with the loops of
 * a loop definitions file as they nest at run time. A region begun with the
 * same name at the same place in the code is the same block each time: its
 * instances are counted. The name is copied when begin is called, so it may
 * live on the stack.
 *
 * The calls are Valgrind client requests: a handful of register rotations
 * that do nothing on a real processor, so an annotated program runs at full
 * speed outside the tool. Under the tool the same instructions report the
 * region. No library is needed: include this header and call the functions.
 * Programs that cannot include it (other languages) call the same functions
 * in the runtime library libqelnotify.so; define ZEMLO_ANNOTATE_EXTERN before
 * including this header to declare them instead of defining them inline.
 *
 * C++ code may use the scope guards zemlo::task_scope and zemlo::site_scope,
 * which end their region when they leave scope, also by an exception.
 *
 * On other processors than x86-64 and i386 (or compilers without GNU inline
 * assembly), and when ZEMLO_ANNOTATE_DISABLE is defined, every call compiles
 * to nothing.
 */
#ifndef ZEMLO_ANNOTATE_H
#define ZEMLO_ANNOTATE_H

/* Request codes: the tool's two-letter base 'Z','M' in the top half, as
 * Valgrind expects of a tool's own requests. Part of the interface between
 * annotated programs and the tool: never renumber. */
#define ZEMLO_REQUEST_BASE ((unsigned int)(('Z' & 0xff) << 24 | ('M' & 0xff) << 16))
#define ZEMLO_REQUEST_REGION_BEGIN (ZEMLO_REQUEST_BASE + 1) /* kind, name, caller */
#define ZEMLO_REQUEST_REGION_END (ZEMLO_REQUEST_BASE + 2)   /* kind */

/* A request hands the tool a block of ZEMLO_REQUEST_WORDS words, as
 * Valgrind's request protocol has it; the header stores the first
 * ZEMLO_REQUEST_STORED (the code and three arguments) and the tool reads
 * only those. */
#define ZEMLO_REQUEST_WORDS 6
#define ZEMLO_REQUEST_STORED 4

/* Kinds, as the result file stores them. */
#define ZEMLO_KIND_SITE 0
#define ZEMLO_KIND_TASK 1

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(ZEMLO_ANNOTATE_DISABLE)
#if defined(__x86_64__)
#define ZEMLO__PREAMBLE                   \
  "rolq $3,  %%rdi ; rolq $13, %%rdi\n\t" \
  "rolq $61, %%rdi ; rolq $51, %%rdi\n\t"
#define ZEMLO__MARKER "xchgq %%rbx,%%rbx"
#else
#define ZEMLO__PREAMBLE                   \
  "roll $3,  %%edi ; roll $13, %%edi\n\t" \
  "roll $29, %%edi ; roll $19, %%edi\n\t"
#define ZEMLO__MARKER "xchgl %%ebx,%%ebx"
#endif
/* Sends one request with three arguments; outside the tool the sequence
 * leaves every register as it was. */
static __inline__ __attribute__((always_inline)) void zemlo__request(unsigned long request,
                                                                     unsigned long a1,
                                                                     unsigned long a2,
                                                                     unsigned long a3) {
  /* The tool reads the first four words; the rest of the block that the
   * request protocol hands over is never looked at. The "memory" clobber
   * below makes the compiler store them before the marker. */
  unsigned long args[ZEMLO_REQUEST_WORDS];
  unsigned long result = 0;
  args[0] = request;
  args[1] = a1;
  args[2] = a2;
  args[3] = a3;
  __asm__ volatile(ZEMLO__PREAMBLE ZEMLO__MARKER
                   : "=d"(result)
                   : "a"(&args[0]), "0"(result)
                   : "cc", "memory");
  (void)result;
}
#else
static __inline__ void zemlo__request(unsigned long request, unsigned long a1, unsigned long a2,
                                      unsigned long a3) {
  (void)request;
  (void)a1;
  (void)a2;
  (void)a3;
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef ZEMLO_ANNOTATE_EXTERN
void zemlo_task_begin(const char* name);
void zemlo_task_end(void);
void zemlo_site_begin(const char* name);
void zemlo_site_end(void);
#else
/* Inlined into the caller, so the tool takes the place of the request
 * instruction itself as the region's place in the code (caller 0). */
static __inline__ __attribute__((always_inline)) void zemlo_task_begin(const char* name) {
  zemlo__request(ZEMLO_REQUEST_REGION_BEGIN, ZEMLO_KIND_TASK, (unsigned long)name, 0);
}
static __inline__ __attribute__((always_inline)) void zemlo_task_end(void) {
  zemlo__request(ZEMLO_REQUEST_REGION_END, ZEMLO_KIND_TASK, 0, 0);
}
static __inline__ __attribute__((always_inline)) void zemlo_site_begin(const char* name) {
  zemlo__request(ZEMLO_REQUEST_REGION_BEGIN, ZEMLO_KIND_SITE, (unsigned long)name, 0);
}
static __inline__ __attribute__((always_inline)) void zemlo_site_end(void) {
  zemlo__request(ZEMLO_REQUEST_REGION_END, ZEMLO_KIND_SITE, 0, 0);
}
#endif

#ifdef __cplusplus
} /* extern "C" */

namespace zemlo {
/* Begins a task for as long as the object lives. */
class task_scope {
 public:
  explicit task_scope(const char* name) { zemlo_task_begin(name); }
  ~task_scope() { zemlo_task_end(); }
  task_scope(const task_scope&) = delete;
  task_scope& operator=(const task_scope&) = delete;
};
/* Begins a site for as long as the object lives. */
class site_scope {
 public:
  explicit site_scope(const char* name) { zemlo_site_begin(name); }
  ~site_scope() { zemlo_site_end(); }
  site_scope(const site_scope&) = delete;
  site_scope& operator=(const site_scope&) = delete;
};
}  // namespace zemlo
#endif

#endif /* ZEMLO_ANNOTATE_H */
