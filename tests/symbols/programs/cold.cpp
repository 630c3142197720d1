// GCC moves the unlikely path of checked_sum into a separate part,
// checked_sum.cold, at another address.
#include <cstdio>
#include <stdexcept>
extern "C" __attribute__((noinline)) int checked_sum(const int* values, int count) {
  int total = 0;
  for (int i = 0; i < count; ++i) {
    if (__builtin_expect(values[i] < 0, 0)) {
      std::fprintf(stderr, "negative value %d at %d\n", values[i], i);
      throw std::runtime_error("negative value");
    }
    total += values[i];
  }
  return total;
}
int main(int argc, char**) {
  int v[3] = {argc, 2, 3};
  return checked_sum(v, 3) > 100;
}
