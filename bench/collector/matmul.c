// 512 x 512 matrix multiply of doubles: the benchmark's small, memory-bound
// program. matmul() holds the loop nest the benchmark watches.
#include <stdio.h>
#include <stdlib.h>

enum { N = 512 };

__attribute__((noinline)) void matmul(const double* a, const double* b, double* c) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double sum = 0;
      for (int k = 0; k < N; ++k) sum += a[i * N + k] * b[k * N + j];
      c[i * N + j] = sum;
    }
}

int main(void) {
  double* a = malloc(sizeof(double) * N * N);
  double* b = malloc(sizeof(double) * N * N);
  double* c = malloc(sizeof(double) * N * N);
  for (int i = 0; i < N * N; ++i) {
    a[i] = (double)(i % 7);
    b[i] = (double)(i % 5);
  }
  matmul(a, b, c);
  printf("%f\n", c[N * N / 2 + 3]);
  free(a);
  free(b);
  free(c);
  return 0;
}
