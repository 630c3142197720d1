#include "model/summary.h"

#include <iostream>

namespace zemlo {

void print_block(std::ostream&, const Block&) {}

int run_summary(const std::string&) {
  std::cerr << "zemloclient: the summary command is not available in this build\n";
  return 1;
}

}  // namespace zemlo
