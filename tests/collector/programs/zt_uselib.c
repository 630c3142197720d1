// Calls the shared library's loop zt_lib_walk(buf, 1024) `calls` times.
#include <stdlib.h>
#include <string.h>

#include "kernels.h"

int main(int argc, char** argv) {
  const long calls = argc > 1 ? atol(argv[1]) : 1;
  long* buf = malloc(8192);
  memset(buf, 0, 8192);
  long sum = 0;
  for (long c = 0; c < calls; ++c) sum += zt_lib_walk(buf, 1024);
  free(buf);
  return (int)sum;
}
