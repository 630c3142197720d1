// The program the collector's tests run under the real collector. The first
// argument picks what it does:
//   nest <calls> <outer> <inner>      zt_nest(outer, inner), `calls` times
//   walk <calls>                      zt_walks over a 64 KiB buffer aligned
//                                     to 4 KiB: 8192 words in a row, then
//                                     256 words 256 bytes apart; prints the
//                                     buffer's address
//   threads <calls> <outer> <inner>   4 threads, each doing `nest`
//   longjmp <n> <k>                   zt_loop_calls(n) left by longjmp at
//                                     i == k, then zt_loop_calls(n, zt_noop)
//   exit3 <n>                         exit(3) from inside zt_loop_calls(n)
//   abort <n>                         abort() from inside zt_loop_calls(n)
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernels.h"

static long calls, outer, inner, stop_at;
static jmp_buf back;

static void* nest_thread(void* unused) {
  (void)unused;
  for (long c = 0; c < calls; ++c) zt_nest(outer, inner);
  return NULL;
}

static void leave_at_k(long i) {
  if (i == stop_at) longjmp(back, 1);
}
static void exit_now(long i) {
  (void)i;
  exit(3);
}
static void abort_now(long i) {
  (void)i;
  abort();
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* mode = argv[1];
  const long n = atol(argv[2]);
  if (!strcmp(mode, "nest") && argc == 5) {
    calls = n;
    outer = atol(argv[3]);
    inner = atol(argv[4]);
    nest_thread(NULL);
  } else if (!strcmp(mode, "walk")) {
    long* buf = aligned_alloc(4096, 65536);
    memset(buf, 1, 65536);
    printf("%p\n", (void*)buf);
    for (long c = 0; c < n; ++c) zt_walks(buf, 8192, 256, 256);
    free(buf);
  } else if (!strcmp(mode, "threads") && argc == 5) {
    calls = n;
    outer = atol(argv[3]);
    inner = atol(argv[4]);
    pthread_t threads[4];
    for (int t = 0; t < 4; ++t) pthread_create(&threads[t], NULL, nest_thread, NULL);
    for (int t = 0; t < 4; ++t) pthread_join(threads[t], NULL);
  } else if (!strcmp(mode, "longjmp") && argc == 4) {
    stop_at = atol(argv[3]);
    if (setjmp(back) == 0) zt_loop_calls(n, leave_at_k);
    zt_loop_calls(n, zt_noop);
  } else if (!strcmp(mode, "exit3")) {
    zt_loop_calls(n, exit_now);
  } else if (!strcmp(mode, "abort")) {
    zt_loop_calls(n, abort_now);
  } else {
    return 2;
  }
  return 0;
}
