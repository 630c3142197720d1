/* Tasks and sites around code of known length, for the collector's tests.
 *
 *   t phase            entered once
 *     s step           entered 3 times from one place: one block, 3 instances
 *       spin(100)
 *     s tail           entered once; reads a 4 KiB buffer, 8 bytes at a time
 *       spin(1000), walk(buffer)
 *   s solo             entered once, outside the task
 *     spin(10)
 *
 * spin(n) runs exactly 2n + 1 instructions (a mov, then n rounds of dec and
 * jnz) and touches no memory; walk runs 512 loads of 8 bytes. The program
 * prints the buffer's address and a total that does not depend on the
 * annotations, so that annotated and plain builds can be compared.
 *
 * With the argument "unbalanced" the program also calls zemlo_site_end()
 * with no site open and exits inside the open task: the tool logs both and
 * keeps the tree whole. */
#include <stdio.h>
#include <string.h>
#include <zemlo/annotate.h>

static unsigned long total;
static unsigned long buffer[512] __attribute__((aligned(4096)));

static void spin(unsigned n) {
  __asm__ volatile(
      "mov %0, %%ecx\n\t"
      "1: dec %%ecx\n\t"
      "jnz 1b\n\t"
      :
      : "r"(n)
      : "ecx", "cc");
  total += n;
}

static unsigned long walk(const unsigned long* p) {
  unsigned long sum = 0;
  for (int i = 0; i < 512; ++i) __asm__ volatile("add (%1), %0" : "+r"(sum) : "r"(p + i));
  return sum;
}

int main(int argc, char** argv) {
  int unbalanced = argc > 1 && strcmp(argv[1], "unbalanced") == 0;
  for (int i = 0; i < 512; ++i) buffer[i] = i;
  printf("buffer %p\n", (void*)buffer);
  if (unbalanced) zemlo_site_end(); /* nothing is open */
  zemlo_task_begin("phase");
  for (int i = 0; i < 3; i++) {
    zemlo_site_begin("step");
    spin(100);
    zemlo_site_end();
  }
  zemlo_site_begin("tail");
  spin(1000);
  total += walk(buffer);
  zemlo_site_end();
  if (unbalanced) {
    printf("total %lu\n", total);
    fflush(stdout);
    return 0; /* leaves "phase" open */
  }
  zemlo_task_end();

  zemlo_site_begin("solo");
  spin(10);
  zemlo_site_end();
  printf("total %lu\n", total);
  return 0;
}
