// The `summary` command: prints every block of a result file as text.
#pragma once

#include <ostream>
#include <string>

#include "model/block.h"

namespace zemlo {

// Prints `block` and, depth first, every block below it.
void print_block(std::ostream& out, const Block& block);

int run_summary(const std::string& result_file);

}  // namespace zemlo
