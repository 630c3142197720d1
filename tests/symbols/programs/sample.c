/* Functions whose symbols and code ranges the tests check. */
int sum(const int* values, int count) {
  int total = 0;
  for (int i = 0; i < count; ++i) total += values[i];
  return total;
}

static int scale(int value, int times) {
  int result = 0;
  while (times-- > 0) result += value;
  return result;
}

int apply(int value) { return scale(value, value & 7); }

int main(int argc, char** argv) {
  (void)argv;
  int values[4] = {argc, 2, 3, 4};
  return sum(values, 4) + apply(argc) > 1000;
}
