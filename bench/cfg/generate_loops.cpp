// Writes the C source of one large function full of loops, nested up to three
// deep, with breaks, continues and early returns, for the analysis benchmark.
//   generate_loops <output.c> <groups>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate_loops <output.c> <groups>\n");
    return 2;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  long groups = std::atol(argv[2]);
  std::fprintf(out, "int touch(int);\n");
  std::fprintf(out, "int big_loops(int *a, int n) {\n  int s = 0;\n");
  for (long g = 0; g < groups; ++g) {
    switch (g % 4) {
      case 0:
        std::fprintf(out,
                     "  for (int i = 0; i < n; ++i) { s += a[i] * %ld; if (s > %ld) break; }\n",
                     g + 3, g * 7 + 100);
        break;
      case 1:
        std::fprintf(
            out,
            "  for (int i = 0; i < n; ++i)\n"
            "    for (int j = i; j < n; ++j) { if (a[j] & %ld) continue; s ^= a[i] + j; }\n",
            (g & 15) + 1);
        break;
      case 2:
        std::fprintf(out,
                     "  for (int i = 0; i < n; ++i)\n"
                     "    for (int j = 0; j < i; ++j)\n"
                     "      for (int k = j; k < i; ++k) s += touch(a[k] + %ld);\n",
                     g);
        break;
      default:
        std::fprintf(
            out, "  { int i = n; while (i-- > 0) { if (a[i] == %ld) return s; s += i; } }\n", g);
        break;
    }
  }
  std::fprintf(out, "  return s;\n}\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
