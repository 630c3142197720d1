#include "loops/scan.h"

#include <iostream>

namespace zemlo {

int run_scan(const std::string&, const std::string&, const std::string&) {
  std::cerr << "zemloclient: the scan command is not available in this build\n";
  return 1;
}

}  // namespace zemlo
