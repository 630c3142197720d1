// The program the collector's tests run under the real collector. The first
// argument picks what it does:
//   nest <calls> <outer> <inner>      zt_nest(outer, inner), `calls` times
//   walk <calls> [<n_seq> <n_stride> <stride>]
//                                     zt_walks over a buffer aligned to
//                                     4 KiB (by default 64 KiB: 8192 words
//                                     in a row, then 256 words 256 bytes
//                                     apart); prints the buffer's address
//   fill <calls> <n>                  zt_fill of n words of a buffer aligned
//                                     to 4 KiB; prints its address
//   gather <calls> <n> <words> <seed> zt_gather over a buffer of `words`
//                                     words with n indexes drawn by
//                                     zt_next_index; prints both addresses
//   share <n>                         2 threads alive at once, each
//                                     zt_poke(n) on its own word of one
//                                     64-byte line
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
static long line[8] __attribute__((aligned(64)));
static long pokes;
static pthread_barrier_t both_started;

// The random indexes of `gather`: a 64-bit linear congruential generator
// (Knuth's MMIX constants), its high bits taken modulo `words`. The tests
// draw the same sequence.
static unsigned long long zt_state;
static long zt_next_index(long words) {
  zt_state = zt_state * 6364136223846793005ULL + 1442695040888963407ULL;
  return (long)((zt_state >> 33) % (unsigned long long)words);
}

static void* poke_thread(void* word) {
  /* Both threads live at once, as threads that share data do. */
  pthread_barrier_wait(&both_started);
  zt_poke((long*)word, pokes);
  return NULL;
}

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
    const long n_seq = argc > 5 ? atol(argv[3]) : 8192;
    const long n_stride = argc > 5 ? atol(argv[4]) : 256;
    const long stride = argc > 5 ? atol(argv[5]) : 256;
    long bytes = n_seq * (long)sizeof(long);
    if (n_stride * stride > bytes) bytes = n_stride * stride;
    bytes = (bytes + 4095) / 4096 * 4096;
    long* buf = aligned_alloc(4096, bytes);
    memset(buf, 1, bytes);
    printf("%p\n", (void*)buf);
    for (long c = 0; c < n; ++c) zt_walks(buf, n_seq, n_stride, stride);
    free(buf);
  } else if (!strcmp(mode, "fill") && argc == 4) {
    const long words = atol(argv[3]);
    long* buf = aligned_alloc(4096, (words * sizeof(long) + 4095) / 4096 * 4096);
    printf("buffer %p\n", (void*)buf);
    for (long c = 0; c < n; ++c) zt_fill(buf, words);
    free(buf);
  } else if (!strcmp(mode, "gather") && argc == 6) {
    const long count = atol(argv[3]), words = atol(argv[4]);
    zt_state = strtoull(argv[5], NULL, 10);
    long* buf = aligned_alloc(4096, (words * sizeof(long) + 4095) / 4096 * 4096);
    long* index = aligned_alloc(4096, (count * sizeof(long) + 4095) / 4096 * 4096);
    memset(buf, 0, words * sizeof(long));
    for (long i = 0; i < count; ++i) index[i] = zt_next_index(words);
    printf("buffer %p\nindex %p\n", (void*)buf, (void*)index);
    for (long c = 0; c < n; ++c) zt_gather(buf, index, count);
    free(index);
    free(buf);
  } else if (!strcmp(mode, "share")) {
    pokes = n;
    printf("line %p\n", (void*)line);
    pthread_t threads[2];
    pthread_barrier_init(&both_started, NULL, 2);
    for (int t = 0; t < 2; ++t) pthread_create(&threads[t], NULL, poke_thread, &line[t]);
    for (int t = 0; t < 2; ++t) pthread_join(threads[t], NULL);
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
