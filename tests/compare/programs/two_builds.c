/* Two builds of one program for diff's tests. The second (-DSECOND_BUILD)
 * walks the grid column by column instead of row by row, and runs one loop
 * more after the others. The preprocessor keeps every loop on its line in
 * both builds, so the loops keep their source lines and numbers. */
#include <stdio.h>

#define N 64
#ifdef SECOND_BUILD
#define CELL(i, j) grid[j][i]
#define EXTRA 1
#else
#define CELL(i, j) grid[i][j]
#define EXTRA 0
#endif

/* Not static, so that the compiler cannot take them for constants. */
double grid[N][N] __attribute__((aligned(64)));
double same[4096] __attribute__((aligned(64)));
double extra[1024] __attribute__((aligned(64)));

__attribute__((noinline)) double work(void) {
  double sum = 0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) sum += CELL(i, j);
  for (int k = 0; k < 4096; ++k) sum += same[k];
  if (EXTRA)
    for (int k = 0; k < 1024; ++k) sum += extra[k];
  return sum;
}

int main(void) {
  printf("%g\n", work());
  return 0;
}
