// zemloclient: collects memory traces and reports on them. See driver.h for
// how a command line becomes one command, and command_table.cpp for the
// commands.
#include <iostream>

#include "driver/driver.h"

int main(int argc, char** argv) {
  return zemlo::dispatch(argc, argv, zemlo::command_table(), std::cout, std::cerr);
}
