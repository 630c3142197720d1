/* Loops as optimizing compilers lay them out: parts of a loop after the
   function's return, a loop left from the middle of its body straight into
   the function's epilogue, a switch compiled to a jump table, calls that
   never return, and a loop split into a vector loop and a scalar remainder. The
   comments mark each function, the first and last line of each loop, and the
   lines inside a loop body where execution may leave it (EXIT). A loop marked
   MAY-SPLIT may be compiled into two loops at one level, both within its
   lines: a vector or unrolled loop and the loop for the remaining iterations. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

// FUNCTION triangle_sqrt
double triangle_sqrt(const double* a, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) {  // LOOP-BEGIN
    const double* row = a + (long)i * n;
    for (int j = 0; j <= i; ++j) {  // LOOP-BEGIN MAY-SPLIT
      s += sqrt(row[j]);
    }  // LOOP-END
  }    // LOOP-END
  return s;
}

// FUNCTION rotated_nest
double rotated_nest(const double* a, int n) {
  double s = 0;
  int i = 0;
  for (;;) {  // LOOP-BEGIN
    const double* row = a + (long)i * n;
    for (int j = 0; j <= i; ++j) {  // LOOP-BEGIN MAY-SPLIT
      s += sqrt(row[j]);
    }  // LOOP-END
    if (++i >= n) break;
    s *= 0.5;
  }  // LOOP-END
  return s;
}

// FUNCTION interpret
long interpret(const unsigned char* code, long* stack) {
  long acc = 0;
  int pc = 0, sp = 0;
  for (;;) {  // LOOP-BEGIN
    switch (code[pc++]) {
      case 0:
        return acc;  // EXIT
      case 1:
        acc += code[pc++];
        break;
      case 2:
        acc -= code[pc++];
        break;
      case 3:
        acc *= code[pc++];
        break;
      case 4:
        stack[sp++] = acc;
        break;
      case 5:
        acc = stack[--sp];
        break;
      case 6:
        if (acc)
          pc = code[pc];
        else
          ++pc;
        break;
      case 7:
        acc = -acc;
        break;
      case 8:
        acc ^= code[pc++];
        break;
      case 9:
        acc <<= 1;
        break;
      default:
        abort();  // EXIT
    }
  }  // LOOP-END
}

// FUNCTION checked_sum
int checked_sum(const int* a, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) {  // LOOP-BEGIN
    if (a[i] < 0) abort();       // EXIT
    s += a[i];
  }  // LOOP-END
  return s;
}

// FUNCTION scale_add
void scale_add(float* restrict out, const float* restrict a, const float* restrict b, int n) {
  for (int i = 0; i < n; ++i) {  // LOOP-BEGIN MAY-SPLIT
    out[i] = a[i] * 2.0f + b[i];
  }  // LOOP-END
}

int main(int argc, char** argv) {
  (void)argv;
  double d[16] = {1, 4, 9, 16};
  unsigned char code[] = {1, 5, 4, 9, 3, 2, 8, 1, 7, 0};
  long stack[8];
  int v[4] = {1, 2, 3, argc};
  float f[8] = {1, 2, 3, 4, 5, 6, 7, 8}, g[8];
  scale_add(g, f, f, argc + 6);
  printf("%f %f %ld %d %f\n", triangle_sqrt(d, argc + 2), rotated_nest(d, argc + 3),
         interpret(code, stack), checked_sum(v, 4), g[0]);
  return 0;
}
