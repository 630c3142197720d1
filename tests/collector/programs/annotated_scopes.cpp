// C++ scope guards: a site left by an exception is closed by its guard, so
// the task around it ends with no region left open.
//   t run         1 instance
//     s attempt   4 instances; the third throws out of it
#include <zemlo/annotate.h>
#include <cstdio>
#include <stdexcept>

static volatile long sink;

static void attempt(int i) {
  zemlo::site_scope site("attempt");
  for (int k = 0; k < 10; ++k) sink += k;
  if (i == 2) throw std::runtime_error("third attempt fails");
}

int main() {
  zemlo::task_scope task("run");
  int failed = 0;
  for (int i = 0; i < 4; ++i) {
    try {
      attempt(i);
    } catch (const std::exception&) {
      ++failed;
    }
  }
  std::printf("%d failed\n", failed);
  return 0;
}
