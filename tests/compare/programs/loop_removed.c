/* Two builds of one program for the matching tests. The second
 * (-DSECOND_BUILD) has no loops in `middle` and one loop fewer in `first`;
 * the preprocessor keeps every other loop on its line, and `scan '*'`
 * numbers the loops of the file in order, so the loops after the removed
 * ones get other numbers and other addresses. The `for` lines of the
 * removed loops carry the comment "removed". */
#include <stdio.h>

#define N 256

double a[N], b[N], c[N][N];

__attribute__((noinline)) double first(void) {
  double sum = 0;
  for (int i = 0; i < N; ++i) sum += a[i];
#ifndef SECOND_BUILD
  for (int i = 0; i < N; ++i) sum += b[i] * 2; /* removed */
#endif
  for (int i = 0; i < N; ++i) sum += a[i] * b[i];
  return sum;
}

__attribute__((noinline)) double middle(void) {
  double sum = 0;
#ifndef SECOND_BUILD
  for (int i = 0; i < N; ++i)                   /* removed */
    for (int j = 0; j < N; ++j) sum += c[i][j]; /* removed */
#endif
  return sum;
}

__attribute__((noinline)) double last(void) {
  double sum = 0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) sum += c[j][i];
  for (int i = 0; i < N; ++i) sum -= b[i];
  return sum;
}

int main(void) {
  for (int i = 0; i < N; ++i) a[i] = b[i] = i;
  printf("%g\n", first() + middle() + last());
  return 0;
}
