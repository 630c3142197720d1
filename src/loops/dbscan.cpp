#include "loops/dbscan.h"

#include <iostream>

namespace zemlo {

int run_dbscan(const std::string&, const std::string&, const std::string&) {
  std::cerr << "zemloclient: the dbscan command is not available in this build\n";
  return 1;
}

}  // namespace zemlo
