// The summary's worked example, once for the model and end-to-end tests: a
// task block "root" with one 2 × 2 hit map and one child site, and the exact
// text summary prints for it.
#pragma once

#include <vector>

#include "resultwriter/result_writer.h"

namespace zemlo::testing {

inline std::vector<tools::BlockSpec> worked_example_blocks() {
  tools::BlockSpec root;
  root.id = 1;
  root.type = 1;
  root.name = "root";
  root.instances = 1;
  root.instructions = 500;
  root.maps.push_back(tools::MapSpec{2, 8, 3, {40, 0, 0, 2}, {}, {}});
  tools::BlockSpec child;
  child.id = 2;
  child.parent_id = 1;
  child.name = "s loop";
  return {root, child};
}

inline constexpr const char* kWorkedExampleSummary =
    "Block ID:                       1\n"
    "Block type:                     Task\n"
    "Block name:                     root\n"
    "Block instances:                1\n"
    "Instruction count:              500\n"
    "Callstack depth:                0\n"
    "Hit maps:                       1\n"
    "  - map #0:\n"
    "           address size = 8\n"
    "           hits         = 42\n"
    "\n\n"
    "Block ID:                       2\n"
    "Block type:                     Site\n"
    "Block name:                     s loop\n"
    "Block instances:                0\n"
    "Instruction count:              0\n"
    "Callstack depth:                0\n"
    "Hit maps:                       0\n"
    "\n\n";

}  // namespace zemlo::testing
