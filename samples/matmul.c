/* The demo's program: a blocked matrix multiply of doubles and the loops
   around it, small enough to run under the collector in a few seconds.
   scripts/demo.sh builds it, finds its loops with `zemloclient scan`,
   collects, and writes the summary and the HTML report. */
#include <stdio.h>
#include <stdlib.h>

enum { N = 192, BLOCK = 32 };

static void fill(double* m, int seed) {
  for (int i = 0; i < N * N; ++i) m[i] = (double)((i * seed) % 17) / 16.0;
}

/* Row by row: the inner loop walks b down a column, a cache line per step. */
static void multiply_naive(const double* a, const double* b, double* c) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double sum = 0;
      for (int k = 0; k < N; ++k) sum += a[i * N + k] * b[k * N + j];
      c[i * N + j] = sum;
    }
}

/* Blocked: each BLOCK x BLOCK tile of b is reused while it is in cache. */
static void multiply_blocked(const double* a, const double* b, double* c) {
  for (int i = 0; i < N * N; ++i) c[i] = 0;
  for (int kk = 0; kk < N; kk += BLOCK)
    for (int jj = 0; jj < N; jj += BLOCK)
      for (int i = 0; i < N; ++i)
        for (int k = kk; k < kk + BLOCK; ++k) {
          const double x = a[i * N + k];
          for (int j = jj; j < jj + BLOCK; ++j) c[i * N + j] += x * b[k * N + j];
        }
}

int main(void) {
  double* a = malloc(sizeof(double) * N * N);
  double* b = malloc(sizeof(double) * N * N);
  double* c = malloc(sizeof(double) * N * N);
  double* d = malloc(sizeof(double) * N * N);
  if (a == NULL || b == NULL || c == NULL || d == NULL) return 1;
  fill(a, 3);
  fill(b, 5);
  multiply_naive(a, b, c);
  multiply_blocked(a, b, d);
  double difference = 0;
  for (int i = 0; i < N * N; ++i) difference += c[i] > d[i] ? c[i] - d[i] : d[i] - c[i];
  printf("c[%d] = %f, blocked differs by %g\n", N * N / 2, c[N * N / 2], difference);
  free(a);
  free(b);
  free(c);
  free(d);
  return 0;
}
