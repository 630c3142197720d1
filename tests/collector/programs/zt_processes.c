/* Programs of several processes and deep nests, for the collector's tests.
 * The first argument picks what it does:
 *
 *   fork <nr> <before> <child> <after>
 *       work(before), then the raw system call <nr> (three digits: 057 is
 *       fork on x86-64, 231 exit_group, which ends the program right there,
 *       after exactly the instructions a fork would have followed); the
 *       child does work(child) and ends with a raw exit_group, the parent
 *       waits for it and does work(after). The code up to the system call
 *       is the same for both numbers, so the run with 231 counts what the
 *       run with 057 executed before its fork.
 *   deep <levels>
 *       a site begun in each of <levels> nested calls: a tree that deep.
 *   write <bytes>
 *       writes <bytes> to standard output (a program whose output is
 *       limited by the same file-size limit as the tool's result file).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <zemlo/annotate.h>

static volatile long sink;

static void __attribute__((noinline)) work(long n) {
  for (long i = 0; i < n; ++i) sink += i;
}

#if defined(__x86_64__)
static long raw_syscall1(long nr, long arg) {
  long result;
  __asm__ volatile("syscall" : "=a"(result) : "a"(nr), "D"(arg) : "rcx", "r11", "memory");
  return result;
}
#endif

static void __attribute__((noinline)) deep(long levels) {
  if (levels == 0) return;
  zemlo_site_begin("level");
  deep(levels - 1);
  zemlo_site_end();
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
#if defined(__x86_64__)
  if (!strcmp(argv[1], "fork") && argc == 6) {
    const long nr = atol(argv[2]);
    const long before = atol(argv[3]), child = atol(argv[4]), after = atol(argv[5]);
    work(before);
    const long pid = raw_syscall1(nr, 0);
    if (pid == 0) {
      work(child);
      raw_syscall1(231, 0);
    }
    waitpid((int)pid, NULL, 0);
    work(after);
    return 0;
  }
#endif
  if (!strcmp(argv[1], "deep")) {
    deep(atol(argv[2]));
    return 0;
  }
  if (!strcmp(argv[1], "write")) {
    for (long i = 0; i < atol(argv[2]); ++i) putchar('x');
    return 0;
  }
  return 2;
}
