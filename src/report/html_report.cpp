#include "report/html_report.h"

#include <iostream>

namespace zemlo {

int run_html(const std::string&, const std::string&) {
  std::cerr << "zemloclient: the html command is not available in this build\n";
  return 1;
}

}  // namespace zemlo
