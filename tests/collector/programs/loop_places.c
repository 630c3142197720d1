/* Loops as gcc -O2 rotates them, each `for` marked with the function it is
   written in ("for: <function>"): a static kernel that main inlines, whose
   nest's heads carry the line of the next inner loop; a function called
   through a pointer (never inlined) with a loop whose head carries a call
   inlined from another function; and a loop of main itself. The tests
   compare the places scan and the collector give each loop with the marks. */
#include <stdio.h>
#include <stdlib.h>

#define N 64

static double a[N][N], b[N][N], c[N][N];

static inline double scaled(double x, int n) { return x * 2.0 / n; }

static void kernel(int n) {
  for (int i = 0; i < n; ++i) {   /* for: kernel */
    for (int j = 0; j < n; ++j) { /* for: kernel */
      double sum = c[i][j];
      for (int k = 0; k < n; ++k) /* for: kernel */
        sum += a[i][k] * b[k][j];
      c[i][j] = sum;
    }
  }
}

__attribute__((noinline)) static void fill(int n) {
  for (int i = 0; i < n; ++i) {   /* for: fill */
    for (int j = 0; j < n; ++j) { /* for: fill */
      a[i][j] = scaled((double)(i ^ j), n);
      b[i][j] = scaled((double)(i + j), n);
    }
  }
}

int main(int argc, char** argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 24;
  if (n < 1 || n > N) return 2;
  fill(n);
  kernel(n);
  double s = 0;
  for (int i = 0; i < n; ++i) s += c[i][(i * 7) % n]; /* for: main */
  printf("%f\n", s);
  return 0;
}
