// Jacobi relaxation of a 1024 x 1024 grid of doubles with a 5-point
// stencil: the benchmark's 2-D stencil kernel. stencil() holds the loop
// nest the benchmark watches.
#include <stdio.h>
#include <stdlib.h>

enum { N = 1024, STEPS = 20 };

__attribute__((noinline)) void stencil(const double* in, double* out) {
  for (int i = 1; i < N - 1; ++i)
    for (int j = 1; j < N - 1; ++j)
      out[i * N + j] = 0.2 * (in[i * N + j] + in[(i - 1) * N + j] + in[(i + 1) * N + j] +
                              in[i * N + j - 1] + in[i * N + j + 1]);
}

int main(void) {
  double* a = calloc((size_t)N * N, sizeof(double));
  double* b = calloc((size_t)N * N, sizeof(double));
  if (!a || !b) return 1;
  for (int i = 0; i < N; ++i) a[i * N] = b[i * N] = 1.0; /* a hot left edge */
  for (int s = 0; s < STEPS; ++s) {
    stencil(a, b);
    double* t = a;
    a = b;
    b = t;
  }
  printf("%f\n", a[N / 2 * N + 3]);
  free(a);
  free(b);
  return 0;
}
