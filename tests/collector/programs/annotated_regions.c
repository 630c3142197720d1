/* Tasks and sites around loops of known length, for the collector's tests.
 *
 *   t phase            entered once
 *     s step           entered 3 times from one place: one block, 3 instances
 *       spin(100)
 *     s tail           entered once
 *       spin(1000)
 *   s solo             entered once, outside the task
 *     spin(10)
 *
 * spin(n) runs exactly 2n + 1 instructions (a mov, then n rounds of dec and
 * jnz), so the difference between two regions' instruction counts is known
 * exactly whatever the compiler puts around them. With the argument
 * "unbalanced" the program also calls zemlo_site_end() with no site open and
 * exits inside an open task: the tool must log both and keep the tree whole. */
#include <string.h>
#include <zemlo/annotate.h>

static void spin(unsigned n) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile(
      "mov %0, %%ecx\n\t"
      "1: dec %%ecx\n\t"
      "jnz 1b\n\t"
      :
      : "r"(n)
      : "ecx", "cc");
#else
  for (volatile unsigned i = 0; i < n; i++) {
  }
#endif
}

int main(int argc, char** argv) {
  int unbalanced = argc > 1 && strcmp(argv[1], "unbalanced") == 0;
  if (unbalanced) zemlo_site_end(); /* nothing is open */
  zemlo_task_begin("phase");
  for (int i = 0; i < 3; i++) {
    zemlo_site_begin("step");
    spin(100);
    zemlo_site_end();
  }
  zemlo_site_begin("tail");
  spin(1000);
  zemlo_site_end();
  if (unbalanced) return 0; /* leaves "phase" open */
  zemlo_task_end();

  zemlo_site_begin("solo");
  spin(10);
  zemlo_site_end();
  return 0;
}
