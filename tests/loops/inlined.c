/* A static kernel that the compiler inlines into main when optimizing, as
   benchmark suites are written: the kernel's loops then exist only inside
   main. */
#include <stdio.h>
#include <stdlib.h>

#define N 96

static double a[N][N], b[N][N], c[N][N];

static void init(int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      a[i][j] = (double)(i * j % n) / n;
      b[i][j] = (double)(i + j) / n;
      c[i][j] = 0;
    }
}

static void kernel_gemm(int n, double alpha, double beta) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) c[i][j] *= beta;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j) c[i][j] += alpha * a[i][k] * b[k][j];
  }
}

int main(int argc, char** argv) {
  const int n = argc > 1 ? atoi(argv[1]) : N;
  init(n);
  kernel_gemm(n, 1.5, 1.2);
  double s = 0;
  for (int i = 0; i < n; ++i) s += c[i][i];
  printf("%f\n", s);
  return 0;
}
