/* Data objects of known addresses for the collector's tests.

     zt_objects kernels      a global array, two heap sites, an address
                             freed and allocated again by a third site, a
                             stack array, an anonymous mmap, a block that
                             one thread allocates
                             and fills and another reads; every loop is a
                             leaf function zo_* of its own, and the program
                             prints each object's address ("<name> <hex>")
     zt_objects bad          frees a block twice and a pointer it never
                             allocated, asks for 2^40 and 2^63 bytes and
                             for an alignment of 1 GiB
     zt_objects many <n> <live>
                             allocates n blocks of 16 bytes, keeping the
                             last <live> of them, and writes each once
     zt_objects crowd        writes g_hot[0], then 300 globals once each,
                             then reads and writes each element of g_hot
                             once: more objects than a block counts apart
                             arrive before the hot array's loop
     zt_objects walk         one loop reads every fourth element of
                             g_walk_a (a step of 32 bytes) and writes every
                             element of g_walk_b (8 bytes), 1,024 times,
                             both arrays on 64-byte boundaries */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define N 1024

double g_table[N];

__attribute__((noinline)) void zo_fill(double* a, double* b, int n) {
  for (int i = 0; i < n; ++i) {
    a[i] = g_table[i] * 2;
    b[i] += a[i];
  }
}

__attribute__((noinline)) void zo_reuse(long* c, int n) {
  for (int i = 0; i < n; ++i) c[i] = c[i] + i;
}

__attribute__((noinline)) double zo_stack(volatile double* s, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    s[i] = g_table[i];
    sum += s[i / 2];
  }
  return sum;
}

__attribute__((noinline)) void zo_mapped(char* m, int n) {
  for (int i = 0; i < n; i += 64) m[i] = (char)i;
}

__attribute__((noinline)) void zo_thread_fill(int* t, int n) {
  for (int i = 0; i < n; ++i) t[i] = i;
}

__attribute__((noinline)) long zo_thread_read(const int* t, int n) {
  long sum = 0;
  for (int i = 0; i < n; ++i) sum += t[i];
  return sum;
}

static void* thread_main(void* arg) {
  int* t = malloc(N * sizeof(int)); /* site T */
  zo_thread_fill(t, N);
  return t;
}

/* Not inlined: its stack array is its own. */
__attribute__((noinline)) static double with_stack_array(void) {
  volatile double s[256];
  printf("stack %p\n", (void*)s);
  return zo_stack(s, 256);
}

static int kernels(void) {
  for (int i = 0; i < N; ++i) g_table[i] = i;
  printf("global %p\n", (void*)g_table);
  double* a = malloc(N * sizeof(double)); /* site A */
  double* b = calloc(N, sizeof(double));  /* site B */
  printf("a %p\nb %p\n", (void*)a, (void*)b);
  zo_fill(a, b, N);
  free(a);
  /* The next block of the same size takes a's place, in either allocator;
     the ones that do not are kept until the end. */
  long* tries[64];
  int n_tries = 0;
  long* c = NULL;
  while (n_tries < 64) {
    c = malloc(N * sizeof(double)); /* site C */
    if ((void*)c == (void*)a) break;
    tries[n_tries++] = c;
    c = NULL;
  }
  printf("c %p\nreused %d\n", (void*)c, c != NULL);
  if (c) {
    memset(c, 0, N * sizeof(long));
    zo_reuse(c, N);
  }
  const double s = with_stack_array();
  char* m =
      mmap(NULL, 1 << 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); /* site M */
  printf("m %p\n", (void*)m);
  zo_mapped(m, 1 << 16);
  munmap(m, 1 << 16);
  pthread_t thread;
  pthread_create(&thread, NULL, thread_main, NULL);
  int* t = NULL;
  pthread_join(thread, (void**)&t);
  printf("t %p\n", (void*)t);
  const long sum = zo_thread_read(t, N);
  for (int i = 0; i < n_tries; ++i) free(tries[i]);
  free(b);
  free(c);
  free(t);
  return s > 0 && sum > 0 ? 0 : 1;
}

static int bad(void) {
  /* volatile: the compiler would drop a block that is only freed. */
  char* volatile p = malloc(64);
  p[0] = 1;
  free(p);
  free(p); /* twice */
  static char not_ours[64];
  char* volatile never = not_ours + 16;
  free(never); /* never allocated */
  void* volatile huge = malloc((size_t)1 << 40);
  printf("huge %p\n", huge);
  /* Sizes and alignments no allocator can give. */
  void* volatile huger = malloc(SIZE_MAX / 2);
  void* volatile aligned = aligned_alloc((size_t)1 << 30, 64);
  printf("huger %p\naligned %p\n", huger, aligned);
  char* volatile q = malloc(32);
  q[0] = 2;
  free(q);
  return 0;
}

/* 300 globals of their own: g_crowd_100 ... g_crowd_399. */
#define CROWD_10(p) \
  CROWD(p##0)       \
  CROWD(p##1)       \
  CROWD(p##2) CROWD(p##3) CROWD(p##4) CROWD(p##5) CROWD(p##6) CROWD(p##7) CROWD(p##8) CROWD(p##9)
#define CROWD_100(p) \
  CROWD_10(p##0)     \
  CROWD_10(p##1)     \
  CROWD_10(p##2)     \
  CROWD_10(p##3)     \
  CROWD_10(p##4) CROWD_10(p##5) CROWD_10(p##6) CROWD_10(p##7) CROWD_10(p##8) CROWD_10(p##9)
#define CROWD(n) long g_crowd_##n;
CROWD_100(1)
CROWD_100(2)
CROWD_100(3)
#undef CROWD

long g_hot[N];

__attribute__((noinline)) void zo_hot(long* h, int n) {
  for (int i = 0; i < n; ++i) h[i] = h[i] + 1;
}

static int crowd(void) {
  g_hot[0] = 1;
#define CROWD(n) g_crowd_##n = n;
  CROWD_100(1)
  CROWD_100(2)
  CROWD_100(3)
#undef CROWD
  zo_hot(g_hot, N);
  printf("hot %p\n", (void*)g_hot);
  return 0;
}

_Alignas(64) long g_walk_a[4 * N];
_Alignas(64) long g_walk_b[N];

/* volatile: one load and one store of 8 bytes per round. */
__attribute__((noinline)) void zo_walk(const volatile long* a, volatile long* b, int n) {
  for (int i = 0; i < n; ++i) b[i] = a[4 * i];
}

static int walk(void) {
  zo_walk(g_walk_a, g_walk_b, N);
  printf("walk_a %p\nwalk_b %p\n", (void*)g_walk_a, (void*)g_walk_b);
  return 0;
}

static int many(long n, long live) {
  char** keep = calloc((size_t)live, sizeof(char*));
  if (!keep) return 1;
  for (long i = 0; i < n; ++i) {
    char** slot = &keep[i % live];
    free(*slot);
    *slot = malloc(16);
    (*slot)[0] = (char)i;
  }
  for (long i = 0; i < live; ++i) free(keep[i]);
  free(keep);
  printf("allocated %ld\n", n);
  return 0;
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc >= 2 && strcmp(argv[1], "kernels") == 0) return kernels();
  if (argc >= 2 && strcmp(argv[1], "bad") == 0) return bad();
  if (argc >= 2 && strcmp(argv[1], "crowd") == 0) return crowd();
  if (argc >= 2 && strcmp(argv[1], "walk") == 0) return walk();
  if (argc >= 4 && strcmp(argv[1], "many") == 0) return many(atol(argv[2]), atol(argv[3]));
  fprintf(stderr, "usage: zt_objects kernels | bad | crowd | walk | many <n> <live>\n");
  return 2;
}
