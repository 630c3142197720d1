#include "images/plothmap.h"

#include <iostream>

namespace zemlo {

int run_plothmap(const std::string&, uint64_t, int32_t, const std::string&) {
  std::cerr << "zemloclient: the plothmap command is not available in this build\n";
  return 1;
}

}  // namespace zemlo
