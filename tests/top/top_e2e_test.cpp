// The real zemloclient top: its three forms read back (the CSV by a reader
// of RFC 4180, the JSON by nlohmann/json), and its failures as the other
// commands give them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/run_command.h"
#include "top_test_support.h"

namespace zemlo {
namespace {

using testing::run_client;

// The records of a CSV text: fields split at commas outside quotes, a
// quoted field's "" read as ".
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
        records.back().back() += '"';
        ++at;
      } else if (c == '"') {
        quoted = false;
      } else {
        records.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
      ++at;
      records.emplace_back(1);
    } else {
      records.back().back() += c;
    }
  }
  if (records.back() == std::vector<std::string>(1)) records.pop_back();
  return records;
}

class TopCommand : public ::testing::Test {
 protected:
  TopCommand() { testing::write_file(path_, testing::top_run_bytes()); }
  testing::TempDir dir_;
  const std::string path_ = dir_ / "run.zres";
};

TEST_F(TopCommand, TextOnATerminalOrNot) {
  const auto result = run_client({"top", path_});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.starts_with(path_ + ": 3 of 3 blocks below the root")) << result.out;
  EXPECT_NE(result.out.find("  2 loop, \"a\"  work (app.c:12)\n"), std::string::npos) << result.out;
  const auto two = run_client({"top", path_, "2"});
  EXPECT_EQ(std::count(two.out.begin(), two.out.end(), '\n'), 5);  // header, columns, run, 2
}

TEST_F(TopCommand, CsvReadsBackAsTheTable) {
  const auto result = run_client({"top", "--csv", path_, "2"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const auto records = read_csv(result.out);
  ASSERT_EQ(records.size(), 4u);  // header, run, 2 blocks
  const std::vector<std::string>& header = records[0];
  for (const auto& record : records) EXPECT_EQ(record.size(), header.size());
  auto field = [&](size_t row, const std::string& name) {
    const auto column = std::find(header.begin(), header.end(), name);
    EXPECT_NE(column, header.end()) << name;
    return records[row][static_cast<size_t>(column - header.begin())];
  };
  EXPECT_EQ(field(1, "rank"), "0");
  EXPECT_EQ(field(1, "accesses"), "1000");
  EXPECT_EQ(field(2, "name"), "loop, \"a\"");
  EXPECT_EQ(field(2, "own_access_share"), "45");
  EXPECT_EQ(field(2, "top_strides"), "8:300,-4096:150");
  EXPECT_EQ(field(2, "address"), "0x1a2b");
  EXPECT_EQ(field(3, "lines"), "5");
  EXPECT_EQ(field(3, "lines_exact"), "0");
  EXPECT_EQ(field(3, "reads"), "");
}

TEST_F(TopCommand, JsonReadsBackAsTheTable) {
  const auto result = run_client({"top", path_, "--json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const nlohmann::json json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json["file"], path_);
  EXPECT_EQ(json["inclusive"], true);
  EXPECT_EQ(json["blocks_below_root"], 3);
  EXPECT_EQ(json["run"]["accesses"], 1000);
  EXPECT_EQ(json["run"]["own_access_share"], 10.0);
  const auto& blocks = json["blocks"];
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0]["id"], 2);
  EXPECT_EQ(blocks[0]["type"], "site");
  EXPECT_EQ(blocks[0]["name"], "loop, \"a\"");
  EXPECT_EQ(blocks[0]["own_accesses"], 450);
  EXPECT_EQ(blocks[0]["accesses_per_line"], 60.0);
  EXPECT_EQ(blocks[0]["top_strides"][1]["step"], -4096);
  EXPECT_EQ(blocks[0]["top_strides"][1]["accesses"], 150);
  EXPECT_EQ(blocks[0]["lines_exact"], true);
  EXPECT_EQ(blocks[0]["function"], "work");
  EXPECT_EQ(blocks[1]["name"], "b");
  EXPECT_EQ(blocks[1]["lines_exact"], false);
  EXPECT_TRUE(blocks[1]["reads"].is_null());
  EXPECT_TRUE(blocks[2]["accesses_per_instance"].is_null());
}

// As summary: the command's own line and why on standard error, status 1;
// a count that is not one is a wrong command line; what the file could not
// show follows the table.
TEST_F(TopCommand, FailuresAsTheOtherCommandsGiveThem) {
  // Files that are not result files: why goes with the command's line.
  const std::string missing = dir_ / "missing.zres";
  const std::string text = dir_ / "notes.txt";
  testing::write_file(text, "hello, world\n");
  const std::string folder = dir_.path();
  const std::pair<std::string, std::string> unloadable[] = {
      {missing, "no such file"},
      {text,
       "not a result file, or one of version 25960, which is not supported (versions 0 "
       "and 1 are)"},
      {folder, "it is a folder, not a result file"},
  };
  for (const auto& [path, why] : unloadable) {
    const auto load = run_client({"top", path, "--json"});
    EXPECT_EQ(load.status, 1) << path;
    EXPECT_EQ(load.out, "");
    EXPECT_EQ(load.err,
              "Failed to load file: " + path + "\nzemloclient: " + path + ": " + why + "\n");
  }

  const auto usage = run_client({});
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"top"}, {"top", path_, "0"}, {"top", path_, "x"}, {"top", path_, "--csv", "--json"}}) {
    const auto wrong = run_client(words);
    EXPECT_EQ(wrong.status, 1) << words.size();
    EXPECT_EQ(wrong.out, usage.out);
  }

  testing::write_file(path_, testing::top_run_bytes(true, false));
  const auto noted = run_client({"top", path_, "1"});
  EXPECT_EQ(noted.status, 0);
  EXPECT_NE(noted.out.find("loop"), std::string::npos);
  EXPECT_EQ(noted.err, "zemloclient: " + path_ +
                           " ends without the record that closes a complete result file: it was "
                           "cut short, and the result may be incomplete\n");
}

// How many blocks to show: every whole number from 1 up to 2^64 - 1 is a
// count (all blocks, when the file has fewer); a larger one is said to be
// too large, never taken for something else.
struct CountCase {
  const char* count;
  int status;
  const char*
      says;  // on standard error, after "zemloclient: top: how many blocks to show, '<n>', "
};

void PrintTo(const CountCase& c, std::ostream* out) { *out << c.count; }

class TopCount : public TopCommand, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TopCount, IsAWholeNumberThatFits) {
  const CountCase& c = GetParam();
  const auto result = run_client({"top", path_, c.count, "--csv"});
  EXPECT_EQ(result.status, c.status) << result.err;
  if (c.status == 0) {
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, run_client({"top", path_, "1000", "--csv"}).out);
  } else {
    EXPECT_NE(result.err.find(std::string("zemloclient: top: how many blocks to show, '") +
                              c.count + "', " + c.says + "\n"),
              std::string::npos)
        << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, TopCount,
                         ::testing::Values(CountCase{"18446744073709551615", 0, ""},
                                           CountCase{"18446744073709551616", 1,
                                                     "is too large (at most 18446744073709551615)"},
                                           CountCase{"99999999999999999999999999", 1,
                                                     "is too large (at most 18446744073709551615)"},
                                           CountCase{"-1", 1, "is not a whole number from 1 up"},
                                           CountCase{"1e3", 1, "is not a whole number from 1 up"}));

}  // namespace
}  // namespace zemlo
