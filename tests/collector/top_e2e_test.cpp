// zemloclient top on a file the real collector wrote: a program whose two
// loops make accesses the test knows in advance (one walks words in a row,
// the other steps by 4 KiB), answered in text, CSV and JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "collected.h"

namespace zemlo::testing {
namespace {

TEST(TopOfARealRun, RanksTheLoopsWithTheFiguresTheProgramMade) {
  TempDir dir;
  const std::string binary = test_program("zt_prog_pie");
  const CommandResult scanned =
      run_command({ZEMLO_CLIENT, "scan", binary, "zt_walks", dir / "loops.txt"});
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  // 3 calls, each reading 1024 words in a row, then 512 words 4096 bytes
  // apart.
  const Collected got =
      collect(dir / "result", dir / "loops.txt", {binary, "walk", "3", "1024", "512", "4096"},
              "--lines=yes --strides=yes");
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_FALSE(got.result_file.empty()) << got.run.err;

  const CommandResult json_run = run_client({"top", got.result_file, "--json"});
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  EXPECT_EQ(json_run.err, "");
  const nlohmann::json json = nlohmann::json::parse(json_run.out);
  EXPECT_EQ(json["inclusive"], true);
  EXPECT_EQ(json["blocks_below_root"], 2);
  const nlohmann::json& run = json["run"];
  const nlohmann::json& blocks = json["blocks"];
  ASSERT_EQ(blocks.size(), 2u);

  struct Expected {
    const char* name;  // as the report shows it: without the "s " of the file
    uint64_t accesses, lines;
    int64_t step;
    uint64_t stepped;  // accesses that took that step after an equal one (or a unit step)
  };
  const Expected expected[] = {
      {"loop 0 in zt_walks", 3 * 1024, 1024 * 8 / 64, 8, 3 * 1023},
      {"loop 1 in zt_walks", 3 * 512, 512, 4096, 3 * 510},
  };
  const uint64_t run_accesses = run["accesses"];
  uint64_t children = 0;
  for (size_t i = 0; i < 2; ++i) {
    const nlohmann::json& block = blocks[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(block["rank"], i + 1);
    EXPECT_TRUE(block["name"].get<std::string>().starts_with(e.name)) << block["name"];
    EXPECT_EQ(block["accesses"], e.accesses);
    EXPECT_EQ(block["instances"], 3);
    EXPECT_EQ(block["accesses_per_instance"], e.accesses / 3.0);
    EXPECT_EQ(block["reads"], e.accesses);
    EXPECT_EQ(block["read_bytes"], 8 * e.accesses);
    EXPECT_EQ(block["writes"], 0);
    EXPECT_EQ(block["lines"], e.lines);
    EXPECT_EQ(block["lines_exact"], true);
    EXPECT_EQ(block["working_set_bytes"], 64 * e.lines);
    EXPECT_EQ(block["stride_none"], 3);
    EXPECT_EQ(block["top_strides"][0]["step"], e.step);
    EXPECT_EQ(block["top_strides"][0]["accesses"], e.stepped);
    EXPECT_NEAR(block["access_share"].get<double>(), 100.0 * e.accesses / run_accesses, 1e-4);
    // Neither loop holds another: all of its accesses are its own.
    EXPECT_EQ(block["own_accesses"], e.accesses);
    EXPECT_EQ(block["function"], "zt_walks");
    children += e.accesses;
  }
  // The root stands for the whole run, and keeps what its loops did not do.
  EXPECT_EQ(run["access_share"], 100.0);
  EXPECT_EQ(run["own_accesses"], run_accesses - children);
  uint64_t root_hits = 0;
  for (const auto& map : got.root->maps()) root_hits += map->hits();
  EXPECT_EQ(run_accesses, root_hits);

  // The text and the CSV show the same blocks in the same order.
  const CommandResult text = run_client({"top", got.result_file});
  ASSERT_EQ(text.status, 0) << text.err;
  const size_t first = text.out.find(expected[0].name), second = text.out.find(expected[1].name);
  EXPECT_NE(first, std::string::npos) << text.out;
  EXPECT_NE(second, std::string::npos) << text.out;
  EXPECT_LT(first, second) << text.out;
  const CommandResult csv = run_client({"top", got.result_file, "--csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4) << csv.out;  // header, run, 2
  EXPECT_LT(csv.out.find(expected[0].name), csv.out.find(expected[1].name)) << csv.out;
}

}  // namespace
}  // namespace zemlo::testing
