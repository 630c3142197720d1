/* Regions and loops together, for the collector's tests. The first argument
 * picks what the program does:
 *
 *   quiet   a site entered 200 times around code that touches no memory:
 *           what the site's block holds comes from the requests alone
 *   exit    work(6, 2) twice, then a long spin outside any loop: work's loop
 *           begins the task "inside" in its third round, and the task is
 *           still open when the loop is left (work ends it after the loop)
 *
 * spin(n) runs 2n + 1 instructions and touches no memory. */
#include <stdio.h>
#include <string.h>
#include <zemlo/annotate.h>

static void spin(unsigned n) {
  __asm__ volatile(
      "mov %0, %%ecx\n\t"
      "1: dec %%ecx\n\t"
      "jnz 1b\n\t"
      :
      : "r"(n)
      : "ecx", "cc");
}

__attribute__((noinline)) void work(int rounds, int open_at) {
  for (int i = 0; i < rounds; ++i) {
    if (i == open_at) zemlo_task_begin("inside");
    spin(10);
  }
  spin(1000);
  zemlo_task_end();
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (strcmp(argv[1], "quiet") == 0) {
    for (int i = 0; i < 200; ++i) {
      zemlo_site_begin("quiet");
      spin(5);
      zemlo_site_end();
    }
  } else if (strcmp(argv[1], "exit") == 0) {
    work(6, 2);
    work(6, 2);
    spin(100000);
  } else {
    return 2;
  }
  puts("done");
  return 0;
}
