// zemloclient: collects memory traces and reports on them. See driver.h for
// how a command line becomes one command.
#include <iostream>

#include "driver/driver.h"

int main(int argc, char** argv) {
  return zemlo::dispatch(argc, argv, zemlo::real_entry_points(), std::cout, std::cerr);
}
