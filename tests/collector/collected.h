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
// file it left (`loops` empty: no loop definitions file). `tool_options`
// reach the tool through VALGRIND_OPTS.
Collected collect(const std::string& folder, const std::string& loops,
                  const std::vector<std::string>& app, const std::string& tool_options = "");

// The string records of a result file, key and text, in file order.
std::vector<std::pair<std::string, std::string>> string_records(const std::string& path);

// The text of the first record with `key` as its fields ("<name>=<value>"
// lines); empty when there is none.
std::map<std::string, std::string> record_fields(const std::string& path, const std::string& key);

// The first child whose name starts with `prefix`, or null.
const Block* child_named(const Block& parent, const std::string& prefix);

// The block's map of that address size, or null.
const HitMap* map_of(const Block& block, uint32_t addr_size);

// A region's block name without the " at <file>:<line>" the tool adds when
// the program has line information.
std::string without_source(const std::string& name);

// The number (from 1) of the first line of the test program's source file
// `file` (in programs/) that contains `text`; 0 when none does.
int source_line(const std::string& file, const std::string& text);

// The string records of a result file with key `key`, in file order, each
// as its fields ("<name>=<value>" lines; "zmod" records have none).
using Fields = std::map<std::string, std::string>;
std::vector<Fields> string_records(const std::string& result_file, const char key[4]);

// The record among `records` whose field "block" is the block's id.
const Fields* record_of(const std::vector<Fields>& records, const Block& block);

}  // namespace zemlo::testing
