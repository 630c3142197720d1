// Touches `GiB` gibibytes (default 4): one 8-byte store per 64-byte line,
// then one load per line. For the peak-memory comparison of the collector.
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const size_t gib = argc > 1 ? strtoul(argv[1], NULL, 10) : 4;
  const size_t bytes = gib << 30;
  long* p = malloc(bytes);
  if (!p) return 1;
  const size_t words = bytes / sizeof(long);
  for (size_t i = 0; i < words; i += 8) p[i] = (long)i;
  long sum = 0;
  for (size_t i = 0; i < words; i += 8) sum += p[i];
  printf("%ld\n", sum);
  free(p);
  return 0;
}
