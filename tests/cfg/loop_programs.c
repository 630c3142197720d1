/* Loops as C programmers write them. The comments mark each function and the
   first and last line of each of its loops, and the lines inside a loop body
   where execution may leave it (EXIT); the tests read them to know which loops
   there are, how deep each lies and which lines belong to it. */
#include <stdio.h>

__attribute__((noinline)) int work(int x) { return x * 3 + 1; }

// FUNCTION no_loop
int no_loop(int a) {
  if (a > 3) return work(a);
  return a + 1;
}

// FUNCTION one_loop
int one_loop(int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) {  // LOOP-BEGIN
    s += work(i);
  }  // LOOP-END
  return s;
}

// FUNCTION two_loops
int two_loops(int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) {  // LOOP-BEGIN
    s += work(i);
  }  // LOOP-END
  s *= 3;
  for (int i = n; i > 0; i -= 2) {  // LOOP-BEGIN
    s -= work(i);
  }  // LOOP-END
  return s;
}

// FUNCTION nest3
int nest3(int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) {  // LOOP-BEGIN
    s += work(i);
    for (int j = 0; j < i; ++j) {  // LOOP-BEGIN
      s ^= work(j);
      for (int k = j; k < i; ++k) {  // LOOP-BEGIN
        s += work(k);
      }  // LOOP-END
    }  // LOOP-END
  }  // LOOP-END
  return s;
}

// FUNCTION break_return
int break_return(const int* a, int n, int key) {
  int s = 0;
  for (int i = 0; i < n; ++i) {  // LOOP-BEGIN
    if (a[i] == key) return i;  // EXIT
    if (a[i] < 0) break;  // EXIT
    s += work(a[i]);
  }  // LOOP-END
  return -s;
}

// FUNCTION continue_latches
int continue_latches(int n) {
  int i = 0, s = 0;
  while (i < n) {  // LOOP-BEGIN
    if (work(i) & 1) {
      i += 2;
      continue;
    }
    s += work(i);
    ++i;
  }  // LOOP-END
  return s;
}

// FUNCTION goto_middle
int goto_middle(int n, int skip) {
  int i = 0, s = 0;
  if (skip) goto middle;
  while (i < n) {  // LOOP-BEGIN
    s += work(i);
  middle:
    s += work(i + 100);
    ++i;
  }  // LOOP-END
  return s;
}

// FUNCTION switch_loop
int switch_loop(const int* a, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) {  // LOOP-BEGIN
    switch (a[i]) {
      case 0: s += work(1); break;
      case 1: s -= work(2); break;
      case 2: s ^= work(3); break;
      case 3: s += work(4) * 2; break;
      case 4: s -= work(5) * 3; break;
      case 5: s += 7; break;
      default: s += work(a[i]); break;
    }
  }  // LOOP-END
  return s;
}

// FUNCTION calls_loop
int calls_loop(int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) {  // LOOP-BEGIN
    s += work(i);
    s ^= work(s);
    printf("%d\n", s);
  }  // LOOP-END
  return s;
}

int main(int argc, char** argv) {
  (void)argv;
  int a[8] = {0, 1, 2, 3, 4, 5, -1, 9};
  int s = no_loop(argc) + one_loop(argc) + two_loops(argc) + nest3(argc) +
          break_return(a, 8, argc) + continue_latches(argc) + goto_middle(argc, argc & 1) +
          switch_loop(a, 8) + calls_loop(argc);
  return s & 1;
}
