#include "collect/collect.h"

#include <iostream>

namespace zemlo {

int run_collect(const std::string&, const std::string&, int, char**) {
  std::cerr << "zemloclient: the collect command is not available in this build\n";
  return 1;
}

}  // namespace zemlo
