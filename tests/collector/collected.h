// Shared steps of the collector's end-to-end tests: run the real
// `zemloclient collect` on a test program and load the result file it left.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/block.h"
#include "support/files.h"
#include "support/run_command.h"

namespace zemlo::testing {

// The path of a test program built for the collector's tests.
std::string test_program(const std::string& name);

// The result files (*.zres) in `folder`.
std::vector<std::string> result_files(const std::string& folder);

// The tool's logs in `folder` (zemlo-<pid>.log, one per process), one after
// the other.
std::string tool_logs(const std::string& folder);

struct Collected {
  CommandResult run;
  std::unique_ptr<Block> root = std::make_unique<Block>();
  std::string result_file;  // empty unless the run left exactly one
};

// Runs `collect <folder> [<loops>] -- <app...>` and loads the one result
// file it left (`loops` empty: no loop definitions file).
Collected collect(const std::string& folder, const std::string& loops,
                  const std::vector<std::string>& app);

// The string records of a result file, key and text, in file order.
std::vector<std::pair<std::string, std::string>> string_records(const std::string& path);

// The text of the first record with `key` as its fields ("<name>=<value>"
// lines); empty when there is none.
std::map<std::string, std::string> record_fields(const std::string& path, const std::string& key);

// The first child whose name starts with `prefix`, or null.
const Block* child_named(const Block& parent, const std::string& prefix);

// The block's map of that address size, or null.
const HitMap* map_of(const Block& block, uint32_t addr_size);

}  // namespace zemlo::testing
