// What the end-to-end tests of diff and merge share: reading back what the
// commands wrote, and the programs they are run on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/block.h"
#include "reference_merge.h"
#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "support/run_command.h"

namespace zemlo::testing {

// Whether the collector's tool was built beside the staged program.
bool collector_built();

// A program of tests/test_programs.cmake.
std::string compiled_program(const std::string& name);

// Scans `function` of each of the compiled programs `builds` (a loop file
// in `dir`) and collects the program with it into the folder of its name
// in `dir`, with `tool_options`: the result files, in the order of
// `builds`, empty where a step failed (a test failure says which).
std::vector<std::string> collect_builds(const std::string& dir,
                                        const std::vector<std::string>& builds,
                                        const std::string& function,
                                        const std::string& tool_options = "");

// A fixture of two builds collected once for all the tests of a suite
// (collect_builds): `Builds` names them (kFirst, kSecond), the function to
// scan (kFunction) and the tool's options (kOptions). Tests skip where the
// collector is not built.
template <typename Builds>
class CollectedBuilds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!collector_built()) return;
    dir_ = new TempDir;
    const std::vector<std::string> files = collect_builds(
        dir_->path(), {Builds::kFirst, Builds::kSecond}, Builds::kFunction, Builds::kOptions);
    first_ = files[0];
    second_ = files[1];
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!collector_built()) GTEST_SKIP() << "the collector is not built (no valgrind package)";
    ASSERT_FALSE(first_.empty());
    ASSERT_FALSE(second_.empty());
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string first_;
  static inline std::string second_;
};

// Runs a program found on PATH.
CommandResult run_from_path(const std::vector<std::string>& argv);

// The records of a CSV text (RFC 4180), each as its fields.
std::vector<std::vector<std::string>> parse_csv(const std::string& text);

// A map that holds its counters, as a plain map.
PlainMap plain_map(const HitMap& map);

// The hits of all of a block's maps.
uint64_t hits_of(const Block& block);

// The block's figures record (zbst) of the result file `path`, as its fields
// without "block"; empty when it has none.
std::map<std::string, std::string> figures_of(const std::string& path, const Block& block);

// The stored and plain sizes of every data record of a result file.
std::vector<std::pair<uint32_t, uint32_t>> data_record_sizes(const std::string& path);

// Writes a result file of `blocks`, after string records of `records`
// (key, text), and an end record when they hold a run record.
void write_result(const std::string& path, const std::vector<tools::BlockSpec>& blocks,
                  const std::vector<std::pair<std::string, std::string>>& records = {});

// The block at `path` of names below `root` (root itself for none).
const Block* block_at(const Block& root, const std::vector<std::string>& path);

}  // namespace zemlo::testing
