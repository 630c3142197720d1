// Functions as C++ names them: namespaces, overloads, a member function, a
// template, a function of an anonymous namespace and a static function that
// the compiler may specialise into a clone. Each holds one loop.
#include <cstdio>
#include <cstdlib>

namespace geometry {

__attribute__((noinline)) double scale(double* v, int n, double f) {
  for (int i = 0; i < n; ++i) v[i] *= f;
  return v[0];
}

__attribute__((noinline)) int scale(int* v, int n, int f) {
  for (int i = 0; i < n; ++i) v[i] *= f;
  return v[0];
}

namespace detail {
__attribute__((noinline)) long accumulate(const int* v, int n) {
  long s = 0;
  for (int i = 0; i < n; ++i) s += v[i] * (i & 3);
  return s;
}
}  // namespace detail

struct Grid {
  __attribute__((noinline)) long sum() const {
    long s = 0;
    for (int i = 0; i < 64; ++i) s += cells[i] ^ i;
    return s;
  }
  int cells[64];
};

}  // namespace geometry

namespace {
__attribute__((noinline)) int hidden(int* v, int n) {
  int s = 0;
  for (int i = n; i > 0; --i) s += v[i - 1] * i;
  return s;
}
}  // namespace

template <class T>
__attribute__((noinline)) T total(const T* v, int n) {
  T s = 0;
  for (int i = 0; i < n; ++i) s += v[i];
  return s;
}

// Called with a constant stride only: GCC makes a specialised copy of it.
static __attribute__((noinline)) long strided(const int* v, int n, int stride) {
  long s = 0;
  for (int i = 0; i < n; i += stride) s += v[i];
  return s;
}

int main(int argc, char** argv) {
  static int values[64];
  static double reals[64];
  geometry::Grid grid{};
  const int n = argc > 1 ? std::atoi(argv[1]) : 16;
  for (int i = 0; i < 64; ++i) values[i] = grid.cells[i] = i, reals[i] = i;
  std::printf("%f %d %ld %ld %d %d %f %ld %ld\n", geometry::scale(reals, n, 1.5),
              geometry::scale(values, n, 3), geometry::detail::accumulate(values, n), grid.sum(),
              hidden(values, n), total(values, n), total(reals, n), strided(values, n, 4),
              strided(values + 1, n - 1, 4));
  return 0;
}
