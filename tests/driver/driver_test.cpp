#include "driver/driver.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/hints.h"
#include "support/run_command.h"

namespace zemlo {
namespace {

// What the last command entry point was called with.
struct Call {
  std::string command;
  std::vector<std::string> args;
};
Call last_call;
constexpr int kCommandResult = 42;

int fake_collect(const std::string& folder, const std::string& loops, int count, char** words) {
  last_call = {"collect", {folder, loops}};
  for (int i = 0; i < count; ++i) last_call.args.push_back(words[i]);
  return kCommandResult;
}
int fake_summary(const std::string& file) {
  last_call = {"summary", {file}};
  return kCommandResult;
}
int fake_plothmap(const std::string& file, uint64_t id, int32_t addr, const std::string& out) {
  last_call = {"plothmap", {file, std::to_string(id), std::to_string(addr), out}};
  return kCommandResult;
}
int fake_html(const std::string& file, const std::string& folder) {
  last_call = {"html", {file, folder}};
  return kCommandResult;
}
int fake_scan(const std::string& a, const std::string& b, const std::string& c) {
  last_call = {"scan", {a, b, c}};
  return kCommandResult;
}
int fake_dbscan(const std::string& a, const std::string& b, const std::string& c) {
  last_call = {"dbscan", {a, b, c}};
  return kCommandResult;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::vector<std::string> words) {
  last_call = {};
  words.insert(words.begin(), "zemloclient");
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  const CommandEntryPoints fakes{fake_collect, fake_summary, fake_plothmap,
                                 fake_html,    fake_scan,    fake_dbscan};
  const int status = dispatch(static_cast<int>(words.size()), argv.data(), fakes, out, err);
  return {status, out.str(), err.str()};
}

std::string usage() {
  std::ostringstream out;
  print_usage(out);
  return out.str();
}

TEST(DriverTest, UsageTextIsExact) {
  const std::string expected =
      "Usage: zemloclient <command> <command options>\n"
      "\nCommands:\n"
      "          collect <result folder> [loop definitions] -- <app> [app args] - Collect data for "
      "specified application\n"
      "          summary <result file> - print summary information for specified result file\n"
      "          plothmap <result file> <block id> <address size> <output png file> - print memory "
      "hit map into PNG picture\n"
      "          html <result file> <output folder> - generate HTML report for given result file\n"
      "          scan <binary file> <function name> <output loops definition file> - scan binary "
      "file and function for loops.\n"
      "          dbscan <database file> <function name> <output loops definition file> - scan "
      "database for loops in specified function\n"
      "                                                                                  and "
      "create loops definition file.\n";
  EXPECT_EQ(usage(), expected);
}

struct DriverCase {
  std::vector<std::string> words;
  int status;
  bool prints_usage;
  std::string err;
  Call call;  // command "" when no entry point may run
};

void PrintTo(const DriverCase& c, std::ostream* os) {
  for (const auto& word : c.words) *os << "'" << word << "' ";
}

class DriverCases : public ::testing::TestWithParam<DriverCase> {};

TEST_P(DriverCases, DispatchesAsExpected) {
  const DriverCase& c = GetParam();
  const Outcome outcome = run(c.words);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.out, c.prints_usage ? usage() : "");
  // The explanations the driver adds (lines beginning "zemloclient: ") are
  // tested with the hints; here only its own messages count.
  EXPECT_EQ(testing::without_hints(outcome.err), c.err);
  EXPECT_EQ(last_call.command, c.call.command);
  EXPECT_EQ(last_call.args, c.call.args);
}

const std::string kNoApp = "No application to run\n";
const std::string kBadCount = "Incorrect number of arguments\n";

INSTANTIATE_TEST_SUITE_P(
    Table, DriverCases,
    ::testing::Values(
        // No command word, and words that are not commands.
        DriverCase{{}, 1, true, "", {}}, DriverCase{{"help"}, 0, true, "", {}},
        DriverCase{{"SUMMARY", "r.bin"}, 0, true, "", {}},
        DriverCase{{"summaryx", "r.bin"}, 0, true, "", {}}, DriverCase{{""}, 0, true, "", {}},
        // Argument counts.
        DriverCase{{"summary"}, 1, true, "", {}},
        DriverCase{{"summary", "a", "b"}, 1, true, "", {}},
        DriverCase{{"html", "a"}, 1, true, "", {}},
        DriverCase{{"plothmap", "a", "1", "8"}, 1, true, "", {}},
        DriverCase{{"scan", "a", "b"}, 1, true, kBadCount, {}},
        DriverCase{{"dbscan", "a", "b", "c", "d"}, 1, true, kBadCount, {}},
        // Commands that run, with their arguments passed on.
        DriverCase{{"summary", "r.bin"}, kCommandResult, false, "", {"summary", {"r.bin"}}},
        DriverCase{{"html", "r.bin", "out"}, kCommandResult, false, "", {"html", {"r.bin", "out"}}},
        DriverCase{{"scan", "a.out", "main", "l.txt"},
                   kCommandResult,
                   false,
                   "",
                   {"scan", {"a.out", "main", "l.txt"}}},
        DriverCase{{"dbscan", "d.db", "f", "l.txt"},
                   kCommandResult,
                   false,
                   "",
                   {"dbscan", {"d.db", "f", "l.txt"}}},
        // plothmap numbers: strtoull and atol leniency.
        DriverCase{{"plothmap", "r.bin", "17", "8", "o.png"},
                   kCommandResult,
                   false,
                   "",
                   {"plothmap", {"r.bin", "17", "8", "o.png"}}},
        DriverCase{{"plothmap", "r.bin", "abc", "8x", "o.png"},
                   kCommandResult,
                   false,
                   "",
                   {"plothmap", {"r.bin", "0", "8", "o.png"}}},
        DriverCase{{"plothmap", "r", "0x10", " -3", "o"},
                   kCommandResult,
                   false,
                   "",
                   {"plothmap", {"r", "0", "-3", "o"}}},
        DriverCase{{"plothmap", "r", "-1", "4294967304", "o"},
                   kCommandResult,
                   false,
                   "",
                   {"plothmap", {"r", "18446744073709551615", "8", "o"}}},
        DriverCase{{"plothmap", "r", "99999999999999999999999", "+7", "o"},
                   kCommandResult,
                   false,
                   "",
                   {"plothmap", {"r", "18446744073709551615", "7", "o"}}},
        // collect argument splitting.
        DriverCase{{"collect"}, 2, false, kNoApp, {}},
        DriverCase{{"collect", "out"}, 2, false, kNoApp, {}},
        DriverCase{{"collect", "out", "app"}, 2, false, kNoApp, {}},
        DriverCase{{"collect", "out", "loops", "app"}, 2, false, kNoApp, {}},
        DriverCase{{"collect", "--", "app"}, 2, false, kNoApp, {}},
        DriverCase{{"collect", "out", "--", "app", "a", "b"},
                   kCommandResult,
                   false,
                   "",
                   {"collect", {"out", "", "app", "a", "b"}}},
        DriverCase{{"collect", "out", "loops.txt", "--", "app"},
                   kCommandResult,
                   false,
                   "",
                   {"collect", {"out", "loops.txt", "app"}}},
        DriverCase{{"collect", "out", "loops.txt", "extra", "--", "app"},
                   kCommandResult,
                   false,
                   "",
                   {"collect", {"out", "loops.txt", "app"}}},
        DriverCase{{"collect", "out", "--"}, kCommandResult, false, "", {"collect", {"out", ""}}},
        DriverCase{{"collect", "--", "x", "--", "app"},
                   kCommandResult,
                   false,
                   "",
                   {"collect", {"--", "x", "app"}}},
        DriverCase{{"collect", "out", "--", "app", "--", "x"},
                   kCommandResult,
                   false,
                   "",
                   {"collect", {"out", "", "app", "--", "x"}}}));

TEST(DriverTest, ReturnsTheCommandResultUnchanged) {
  // Negative results reach the process as they are; the system keeps the low 8 bits.
  auto failing = [](const std::string&) { return -1; };
  CommandEntryPoints commands{fake_collect, failing,   fake_plothmap,
                              fake_html,    fake_scan, fake_dbscan};
  std::string word0 = "zemloclient", word1 = "summary", word2 = "r";
  char* argv[] = {word0.data(), word1.data(), word2.data(), nullptr};
  std::ostringstream out, err;
  EXPECT_EQ(dispatch(3, argv, commands, out, err), -1);
}

TEST(DriverHints, SuggestsTheCommandATypoMeant) {
  const std::vector<std::string> commands{"collect", "summary", "plothmap",
                                          "html",    "scan",    "dbscan"};
  const std::pair<const char*, const char*> cases[] = {
      {"summry", "summary"},
      {"sumary", "summary"},
      {"SUMMARY", "summary"},
      {"plotmap", "plothmap"},
      {"htlm", "html"},
      {"dbcsan", "dbscan"},
      {"colect", "collect"},
      {"sacn", "scan"},
      {"xyz", ""},
      {"report", ""},
      {"h", ""},
      {"", ""},
  };
  for (const auto& [word, meant] : cases) EXPECT_EQ(closest_command(word, commands), meant) << word;
}

}  // namespace
}  // namespace zemlo
