/*
 * Checks how command words become calls without running the real commands. The entry points in a
 * copy of the command table are swapped for fakes that store their arguments in the global
 * `last_call` and return a fixed status. `run` clears that record, builds an argument vector and
 * calls `dispatch` with string streams. The tests then compare the outcome and the record, which
 * must be read before the next `run`. Other tests check the rows of the real table and call the
 * hint functions directly.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "driver/hints.h"
#include "model/command_options.h"
#include "support/run_command.h"

namespace zemlo {
namespace {

// What the last command entry point was called with.
struct Call {
  // Empty when no entry point has run since the record was cleared, "?" for a fake chosen by its
  // signature alone.
  std::string command;
  std::vector<std::string> args;
};
Call last_call;
// The cases expect 0, 1 or 2 from the driver itself, so a status of 42 shows that a fake's result
// was passed on.
constexpr int kCommandResult = 42;

// The loop definitions keep their place even when none were given: `collect out -- app` is
// recorded as {"out", "", "app"}, so the program's words start at index 2.
int fake_collect(const std::string& folder, const std::string& loops, int count, char** words) {
  last_call = {"collect", {folder, loops}};
  for (int i = 0; i < count; ++i) last_call.args.push_back(words[i]);
  return kCommandResult;
}
int fake_summary(const std::string& file) {
  last_call = {"summary", {file}};
  return kCommandResult;
}
// The numbers arrive converted, so the record shows what parsing and narrowing made of the words:
// "8x" is recorded as "8" and "abc" as "0".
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

int fake_top(const std::vector<std::string>& words) {
  last_call = {"top", words};
  return kCommandResult;
}

// Other commands' entry points, by what they take: the command is named by
// the arguments alone.
int fake_text1(const std::string& a) {
  last_call = {"?", {a}};
  return kCommandResult;
}
int fake_text2(const std::string& a, const std::string& b) {
  last_call = {"?", {a, b}};
  return kCommandResult;
}
int fake_text3(const std::string& a, const std::string& b, const std::string& c) {
  last_call = {"?", {a, b, c}};
  return kCommandResult;
}

int fake_words(const std::vector<std::string>& words) {
  last_call = {"?", words};
  return kCommandResult;
}

// The real command table with the entry points replaced by fakes.
std::vector<Command> with_fakes(std::span<const Command> real) {
  // A copy, so the real table stays as it is and tests can change, erase or add rows.
  std::vector<Command> table(real.begin(), real.end());
  for (Command& command : table) {
    if (command.word == "collect") {
      command.run = fake_collect;
    } else if (command.word == "summary") {
      command.run = fake_summary;
    } else if (command.word == "plothmap") {
      command.run = fake_plothmap;
    } else if (command.word == "html") {
      command.run = fake_html;
    } else if (command.word == "scan") {
      command.run = fake_scan;
    } else if (command.word == "dbscan") {
      command.run = fake_dbscan;
    } else if (command.word == "top") {
      command.run = fake_top;
    } else {
      // For the remaining words, such as diff and merge, the type held in the variant picks the
      // fake. The row keeps the kind of entry point it had and gets its arguments in the same
      // form.
      command.run = std::visit(
          [](auto run) -> EntryPoint {
            using Entry = decltype(run);
            // Each instantiation keeps just the return that matches its type, so a new alternative
            // in EntryPoint needs a line of its own here.
            if constexpr (std::is_same_v<Entry, TextEntry1>) return fake_text1;
            if constexpr (std::is_same_v<Entry, TextEntry2>) return fake_text2;
            if constexpr (std::is_same_v<Entry, TextEntry3>) return fake_text3;
            if constexpr (std::is_same_v<Entry, PlothmapEntry>) return fake_plothmap;
            if constexpr (std::is_same_v<Entry, CollectEntry>) return fake_collect;
            if constexpr (std::is_same_v<Entry, WordsEntry>) return fake_words;
          },
          command.run);
    }
  }
  return table;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::vector<std::string> words, std::span<const Command> table) {
  // Without this, a case that expects no call would see the record of an earlier one.
  last_call = {};
  // Stands in for the program name. It goes in before the pointers are taken, because inserting
  // can move the strings and leave earlier pointers dangling.
  words.insert(words.begin(), "zemloclient");
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  // Ends the vector as main's argv ends; the count passed to dispatch leaves this entry out.
  argv.push_back(nullptr);
  std::ostringstream out, err;
  const int status = dispatch(static_cast<int>(words.size()), argv.data(), table, out, err);
  return {status, out.str(), err.str()};
}

Outcome run(std::vector<std::string> words) {
  return run(std::move(words), with_fakes(command_table()));
}

std::string usage() {
  std::ostringstream out;
  print_usage(out);
  return out.str();
}

std::string help_of(const std::string& word) {
  for (const Command& command : command_table()) {
    if (command.word != word) continue;
    std::ostringstream out;
    print_command_help(command, out);
    return out.str();
  }
  // Returned as text, so that the caller's comparison fails and shows the word.
  return "no such command: " + word;
}

TEST(DriverTest, UsageTextIsExact) {
  // Spelled out in full, so that a changed space or line break fails. The compiler joins the
  // pieces; one without "\n" at its end runs on in the next. Rows such as top, diff and merge are
  // in the table but not in this text.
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

// What a case prints on standard output.
enum Output {
  kNothing,
  kUsage,
  kHelp,  // the help of the command words[0] names
  kVersion,
};

struct DriverCase {
  std::vector<std::string> words;
  // 42 when a fake ran. Otherwise 0 for help, the version or an unknown word, 1 for no word or a
  // wrong count, 2 for collect without a program.
  int status;
  Output output;
  std::string err;
  Call call;  // command "" when no entry point may run
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a case. The quotes
// make an empty word and the blank in " -3" visible.
void PrintTo(const DriverCase& c, std::ostream* os) {
  for (const auto& word : c.words) *os << "'" << word << "' ";
}

class DriverCases : public ::testing::TestWithParam<DriverCase> {};

TEST_P(DriverCases, DispatchesAsExpected) {
  const DriverCase& c = GetParam();
  const Outcome outcome = run(c.words);
  EXPECT_EQ(outcome.status, c.status);
  switch (c.output) {
    case kNothing:
      EXPECT_EQ(outcome.out, "");
      break;
    case kUsage:
      EXPECT_EQ(outcome.out, usage());
      break;
    case kHelp:
      EXPECT_EQ(outcome.out, help_of(c.words[0]));
      break;
    case kVersion:
      EXPECT_EQ(outcome.out, "zemloclient " ZEMLO_VERSION "\n");
      break;
  }
  // The explanations the driver adds (lines beginning "zemloclient: ") are
  // tested with the hints; here only its own messages count.
  EXPECT_EQ(testing::without_hints(outcome.err), c.err);
  // Where the case gives `{}` as its call, this checks that no entry point ran.
  EXPECT_EQ(last_call.command, c.call.command);
  EXPECT_EQ(last_call.args, c.call.args);
}

// collect takes its first word as the folder, even "--", and looks for the separator after it. So
// `collect -- app` gives this message, while `collect -- x -- app` runs with folder "--" and loops
// "x". A separator with nothing behind it is accepted: `collect out --` runs with no program
// words.
const std::string kNoApp = "No application to run\n";
// Expected from scan and dbscan; summary, html and plothmap answer a wrong count with the usage
// text alone.
const std::string kBadCount = "Incorrect number of arguments\n";

// The plothmap rows fix how numbers are read. "0x10" stops at the x and gives 0. A block id of
// "-1" wraps to 18446744073709551615, and one too large for 64 bits is held at that same maximum.
// The address size 4294967304 is 2^32 + 8, and its low 32 bits give 8. Command words are matched
// with their case, so "SUMMARY" is unknown: it gets the usage text with status 0, while an empty
// command line gets the same text with status 1.
INSTANTIATE_TEST_SUITE_P(
    Table, DriverCases,
    ::testing::Values(
        // No command word, and words that are not commands.
        DriverCase{{}, 1, kUsage, "", {}}, DriverCase{{"help"}, 0, kUsage, "", {}},
        DriverCase{{"SUMMARY", "r.bin"}, 0, kUsage, "", {}},
        DriverCase{{"summaryx", "r.bin"}, 0, kUsage, "", {}}, DriverCase{{""}, 0, kUsage, "", {}},
        DriverCase{{"--help"}, 0, kUsage, "", {}},
        DriverCase{{"-V"}, 0, kUsage, "zemloclient " ZEMLO_VERSION "\n", {}},
        // The version alone, on standard output.
        DriverCase{{"--version"}, 0, kVersion, "", {}},
        DriverCase{{"--version", "x"}, 0, kVersion, "", {}},
        // A command's help: its word and --help or -h, nothing else.
        DriverCase{{"summary", "--help"}, 0, kHelp, "", {}},
        DriverCase{{"plothmap", "-h"}, 0, kHelp, "", {}},
        DriverCase{{"collect", "--help"}, 0, kHelp, "", {}},
        DriverCase{{"scan", "--help"}, 0, kHelp, "", {}},
        DriverCase{{"summary", "--help", "x"}, 1, kUsage, "", {}},
        DriverCase{
            {"summary", "./--help"}, kCommandResult, kNothing, "", {"summary", {"./--help"}}},
        DriverCase{{"html", "r.bin", "--help"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"html", {"r.bin", "--help"}}},
        DriverCase{{"collect", "out", "--", "app", "--help"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"collect", {"out", "", "app", "--help"}}},
        // Argument counts.
        DriverCase{{"summary"}, 1, kUsage, "", {}},
        DriverCase{{"summary", "a", "b"}, 1, kUsage, "", {}},
        DriverCase{{"html", "a"}, 1, kUsage, "", {}},
        DriverCase{{"plothmap", "a", "1", "8"}, 1, kUsage, "", {}},
        DriverCase{{"scan", "a", "b"}, 1, kUsage, kBadCount, {}},
        DriverCase{{"dbscan", "a", "b", "c", "d"}, 1, kUsage, kBadCount, {}},
        // Commands that run, with their arguments passed on.
        DriverCase{{"summary", "r.bin"}, kCommandResult, kNothing, "", {"summary", {"r.bin"}}},
        DriverCase{
            {"html", "r.bin", "out"}, kCommandResult, kNothing, "", {"html", {"r.bin", "out"}}},
        DriverCase{{"scan", "a.out", "main", "l.txt"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"scan", {"a.out", "main", "l.txt"}}},
        DriverCase{{"dbscan", "d.db", "f", "l.txt"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"dbscan", {"d.db", "f", "l.txt"}}},
        // Commands that take every word check them themselves.
        DriverCase{{"diff", "a.zres", "--csv", "b.zres"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"?", {"a.zres", "--csv", "b.zres"}}},
        DriverCase{{"merge"}, kCommandResult, kNothing, "", {"?", {}}},
        DriverCase{{"merge", "--help"}, 0, kHelp, "", {}},
        // plothmap numbers: strtoull and atol leniency.
        DriverCase{{"plothmap", "r.bin", "17", "8", "o.png"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"plothmap", {"r.bin", "17", "8", "o.png"}}},
        DriverCase{{"plothmap", "r.bin", "abc", "8x", "o.png"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"plothmap", {"r.bin", "0", "8", "o.png"}}},
        DriverCase{{"plothmap", "r", "0x10", " -3", "o"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"plothmap", {"r", "0", "-3", "o"}}},
        DriverCase{{"plothmap", "r", "-1", "4294967304", "o"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"plothmap", {"r", "18446744073709551615", "8", "o"}}},
        DriverCase{{"plothmap", "r", "99999999999999999999999", "+7", "o"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"plothmap", {"r", "18446744073709551615", "7", "o"}}},
        // top reads its own words (tests/top has how), every one of them.
        DriverCase{{"top", "r.zres"}, kCommandResult, kNothing, "", {"top", {"r.zres"}}},
        DriverCase{{"top", "--json", "r.zres", "5"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"top", {"--json", "r.zres", "5"}}},
        DriverCase{{"top", "--help"}, 0, kHelp, "", {}},
        DriverCase{{"top"}, kCommandResult, kNothing, "", {"top", {}}},
        // collect argument splitting.
        DriverCase{{"collect"}, 2, kNothing, kNoApp, {}},
        DriverCase{{"collect", "out"}, 2, kNothing, kNoApp, {}},
        DriverCase{{"collect", "out", "app"}, 2, kNothing, kNoApp, {}},
        DriverCase{{"collect", "out", "loops", "app"}, 2, kNothing, kNoApp, {}},
        DriverCase{{"collect", "--", "app"}, 2, kNothing, kNoApp, {}},
        DriverCase{{"collect", "out", "--", "app", "a", "b"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"collect", {"out", "", "app", "a", "b"}}},
        DriverCase{{"collect", "out", "loops.txt", "--", "app"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"collect", {"out", "loops.txt", "app"}}},
        DriverCase{{"collect", "out", "loops.txt", "extra", "--", "app"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"collect", {"out", "loops.txt", "app"}}},
        DriverCase{
            {"collect", "out", "--"}, kCommandResult, kNothing, "", {"collect", {"out", ""}}},
        DriverCase{{"collect", "--", "x", "--", "app"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"collect", {"--", "x", "app"}}},
        DriverCase{{"collect", "out", "--", "app", "--", "x"},
                   kCommandResult,
                   kNothing,
                   "",
                   {"collect", {"out", "", "app", "--", "x"}}}));

// A command that takes its own words asks for the usage text with
// kShowUsage, after saying why itself: the driver answers as for a wrong count.
TEST(DriverTest, CommandsOfOwnWordsAskForTheUsageText) {
  std::vector<Command> table = with_fakes(command_table());
  // Naming the type makes the lambda a WordsEntry, so the row is dispatched as a command that
  // takes its own words.
  const WordsEntry wrong_words = [](const std::vector<std::string>&) { return kShowUsage; };
  for (Command& command : table) {
    if (command.word == "top") command.run = wrong_words;
  }
  const Outcome outcome = run({"top", "r", "0"}, table);
  // kShowUsage is a request to the driver, which answers with the usage text and status 1.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, usage());
  EXPECT_EQ(testing::without_hints(outcome.err), "");
}

TEST(DriverTest, ReturnsTheCommandResultUnchanged) {
  // Negative results reach the process as they are; the system keeps the low 8 bits.
  std::vector<Command> table = with_fakes(command_table());
  for (Command& command : table) {
    // The driver's own statuses in the cases are 0, 1 and 2, so a -1 must have come from here.
    if (command.word == "summary") command.run = [](const std::string&) { return -1; };
  }
  EXPECT_EQ(run({"summary", "r"}, table).status, -1);
}

// A command added after the usage text was fixed: named in one line on
// standard error after it, and run, helped and counted like the others.
TEST(DriverTest, CommandsOutsideTheUsageTextAreNamedAfterIt) {
  // The usage text's commands, and two more.
  std::vector<Command> table = with_fakes(command_table());
  // Drops the table's later commands, so that the line expected below depends only on the two rows
  // added here.
  std::erase_if(table, [](const Command& command) { return !command.in_usage_text; });
  for (const char* word : {"top", "merge"}) {
    // The rows leave `in_usage_text` at its default, which must place them outside the usage text.
    // One argument is listed because fake_text1 takes one.
    table.push_back(Command{.word = word,
                            .arguments = {{"<result file>", ArgumentKind::kFile, "a result file"}},
                            .summary = "not shown",
                            .description = "Shows the top.",
                            .example = "top r.zres",
                            .run = fake_text1});
  }
  const std::string more =
      "zemloclient: more commands: top, merge (zemloclient <command> --help)\n";
  const Outcome none = run({}, table);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, usage());
  EXPECT_EQ(none.err, more);

  // Standard error is compared with its hints here, so their order counts: first the line of
  // further commands, then the suggestion. 'top' is suggested, so added rows are candidates too.
  const Outcome unknown = run({"tpo"}, table);
  EXPECT_EQ(unknown.status, 0);
  EXPECT_EQ(unknown.out, usage());
  EXPECT_EQ(unknown.err, more + "zemloclient: unknown command 'tpo' (did you mean 'top'?)\n");

  const Outcome wrong_count = run({"scan", "a"}, table);
  EXPECT_EQ(wrong_count.status, 1);
  EXPECT_EQ(wrong_count.out, usage());
  EXPECT_EQ(wrong_count.err, "Incorrect number of arguments\n" + more);

  const Outcome top = run({"top", "r.zres"}, table);
  EXPECT_EQ(top.status, kCommandResult);
  EXPECT_EQ(top.out + top.err, "");
  EXPECT_EQ(last_call.args, std::vector<std::string>{"r.zres"});

  // One word is a valid count for this row, yet `--help` is answered with the help and not passed
  // on as a file.
  const Outcome help = run({"top", "--help"}, table);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out,
            "Usage: zemloclient top <result file>\n\nShows the top.\n\nArguments:\n"
            "  <result file>  a result file\n\nExample:\n  zemloclient top r.zres\n");
  // fake_text1 takes one word, so the driver refuses an empty list. The real top takes a word list
  // and is called even without words.
  EXPECT_EQ(run({"top"}, table).status, 1);
}

// What every row must hold for the usage text, the help, the man page and the
// completion to be made from it.
TEST(CommandTable, EveryRowIsComplete) {
  std::set<std::string_view> words;
  bool past_usage_text = false;
  for (const Command& command : command_table()) {
    SCOPED_TRACE(std::string(command.word));
    EXPECT_TRUE(words.insert(command.word).second) << "a second row for the word";
    EXPECT_FALSE(command.word.starts_with("-")) << "options are not commands";
    // The usage text's commands come first, in its order.
    if (!command.in_usage_text) past_usage_text = true;
    // Fails for a usage text row that follows one outside it: with the flags true, false, true,
    // the third row fails.
    EXPECT_FALSE(command.in_usage_text && past_usage_text);
    EXPECT_FALSE(command.summary.empty());
    EXPECT_FALSE(command.description.empty());
    // The help and the man page put "zemloclient " before the example, so it has to start with the
    // command word itself.
    EXPECT_TRUE(command.example.starts_with(std::string(command.word) + " "));
    for (const Argument& argument : command.arguments) {
      EXPECT_FALSE(argument.name.empty());
      EXPECT_FALSE(argument.help.empty()) << argument.name;
    }
    const std::optional<size_t> count = fixed_argument_count(command);
    if (count) {
      // The help shows the argument list while the driver calls the entry point, so an argument
      // added to just one of them fails here.
      EXPECT_EQ(*count, command.arguments.size()) << "the entry point takes another count";
    }
  }
}

TEST(DriverHints, SuggestsTheCommandATypoMeant) {
  // A fixed list, so that new rows in the command table cannot change the answers.
  const std::vector<std::string> commands{"collect", "summary", "plothmap",
                                          "html",    "scan",    "dbscan"};
  // Lost letters, swapped neighbours and capitals still find their command. An empty second string
  // means no suggestion: "h" begins html but gets none.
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

TEST(DriverHints, ExplainPlothmapNumbersThatAreNotWhatTheyLookLike) {
  // Ends the messages about text that is not a decimal number, as with a file name given where the
  // block id belongs.
  const std::string order =
      "; the arguments are: plothmap <result file> <block id> <address size> <output png file>\n";
  // Each case is a block id, an address size and the exact message. "+17", " 8" and "-0" give
  // none, since they read as the numbers they look like. " -7" wraps to 2^64 - 7, which is
  // 18446744073709551609.
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{"17", "8"}, ""},
      {{"+17", " 8"}, ""},
      {{"-0", "8"}, ""},
      {{"-1", "8"},
       "zemloclient: the block id '-1' is negative and is read as 18446744073709551615; block ids "
       "are 0 or more\n"},
      {{" -7", "8"},
       "zemloclient: the block id ' -7' is negative and is read as 18446744073709551609; block ids "
       "are 0 or more\n"},
      {{"out.png", "8"},
       "zemloclient: the block id 'out.png' is not a decimal number and is read as 0" + order},
      {{"7", "8x"},
       "zemloclient: the address size '8x' is not a decimal number and is read as its leading "
       "digits" +
           order},
  };
  for (const auto& [numbers, expected] : cases) {
    std::ostringstream err;
    explain_plothmap_numbers(numbers[0], numbers[1], err);
    EXPECT_EQ(err.str(), expected) << numbers[0] << " " << numbers[1];
  }
}

}  // namespace
}  // namespace zemlo
