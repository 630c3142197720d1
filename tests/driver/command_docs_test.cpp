// The man page, the bash completion and the user documentation agree with the
// command table: the generated files as the build made them, the completion
// run in a real bash against the staged program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_table.h"
#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

using testing::read_file;
using testing::run_command;
using testing::TempDir;

const std::string kPackaging = ZEMLO_BINARY_DIR "/packaging";

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// What the completion offers for the last of `words` (the word being typed),
// in the folder `dir`, the program's path standing first.
std::set<std::string> complete(const std::vector<std::string>& words, const std::string& dir) {
  std::string script = "cd " + quoted(dir) + " && source " +
                       quoted(kPackaging + "/zemloclient.bash-completion") + " && COMP_WORDS=(" +
                       quoted(ZEMLO_CLIENT);
  for (const std::string& word : words) script += " " + quoted(word);
  script += ") && COMP_CWORD=" + std::to_string(words.size()) +
            " && _zemloclient && printf '%s\\n' \"${COMPREPLY[@]}\"";
  const auto result = run_command({"/bin/bash", "--norc", "-c", script});
  EXPECT_EQ(result.status, 0) << result.err;
  std::set<std::string> offered = lines_of(result.out);
  offered.erase("");
  // Nothing is offered twice (a program in two folders of PATH, say); with
  // nothing to offer, printf prints one empty line.
  const size_t lines = std::count(result.out.begin(), result.out.end(), '\n');
  EXPECT_EQ(lines, std::max<size_t>(offered.size(), 1)) << result.out;
  return offered;
}

TEST(CommandDocs, CompletionOffersEveryCommandWord) {
  TempDir dir;
  std::set<std::string> expected = {"--help", "--version"};
  for (const Command& command : command_table()) expected.emplace(command.word);
  EXPECT_EQ(complete({""}, dir.path()), expected);
  EXPECT_EQ(complete({"p"}, dir.path()), std::set<std::string>{"plothmap"});
}

bool has_argument(const Command& command, ArgumentKind kind) {
  for (const Argument& argument : command.arguments) {
    if (argument.kind == kind) return true;
  }
  return false;
}

// A result file whose blocks 7 and 9 below the root have hit maps, and
// block 8 none.
void write_result_file(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  tools::ResultFileWriter writer(out);
  tools::BlockSpec root;
  root.id = 1;
  root.name = "root";
  root.maps.push_back(tools::MapSpec{2, 4, 0, {1, 2, 3, 4}, {}, {}});
  writer.add_block(root);
  for (const uint32_t id : {7u, 8u, 9u}) {
    tools::BlockSpec block;
    block.id = id;
    block.parent_id = 1;
    block.name = "s block";
    if (id == 7) {
      block.maps.push_back(tools::MapSpec{2, 8, 0, {1, 2, 3, 4}, {}, {}});
      block.maps.push_back(tools::MapSpec{2, 64, 0, {4, 3, 2, 1}, {}, {}});
    }
    if (id == 9) block.maps.push_back(tools::MapSpec{2, 16, 0, {0, 0, 0, 1}, {}, {}});
    writer.add_block(block, 6);
  }
}

// Every argument of every command, typed from nothing after the arguments
// before it: the completion offers what its kind says. Block ids and address
// sizes come from a result file, function names from a binary, given as the
// first argument.
TEST(CommandDocs, CompletionOffersWhatEachArgumentIs) {
  TempDir dir;
  fs::create_directories(dir / "a-folder");
  std::ofstream(dir / "a-file") << "x";
  write_result_file(dir / "r.zres");
  for (const Command& command : command_table()) {
    for (size_t i = 0; i < command.arguments.size(); ++i) {
      const Argument& argument = command.arguments[i];
      SCOPED_TRACE(std::string(command.word) + " " + std::string(argument.name));
      std::vector<std::string> words = {std::string(command.word)};
      for (size_t before = 0; before < i; ++before) {
        const Argument& earlier = command.arguments[before];
        if (earlier.kind == ArgumentKind::kSeparator) {
          words.push_back("--");
        } else if (earlier.kind == ArgumentKind::kBlockId) {
          words.push_back("7");
        } else if (before == 0 && has_argument(command, ArgumentKind::kFunction)) {
          words.push_back(ZEMLO_CLIENT);
        } else if (before == 0 && has_argument(command, ArgumentKind::kBlockId)) {
          words.push_back("r.zres");
        } else {
          words.push_back("a-file");
        }
      }
      // An option is typed from its dash.
      words.push_back(argument.kind == ArgumentKind::kOption ? "-" : "");
      const std::set<std::string> offered = complete(words, dir.path());
      switch (argument.kind) {
        case ArgumentKind::kOption:
          for (const std::string& word : option_words(argument)) {
            EXPECT_TRUE(offered.count(word)) << word << " not offered";
          }
          break;
        case ArgumentKind::kFiles:
        case ArgumentKind::kFile:
        case ArgumentKind::kOutputFile:
        case ArgumentKind::kProgram:
        case ArgumentKind::kProgramArguments:
          EXPECT_TRUE(offered.count("a-file")) << "no file offered";
          break;
        case ArgumentKind::kFolder:
          EXPECT_TRUE(offered.count("a-folder")) << "no folder offered";
          EXPECT_FALSE(offered.count("a-file")) << "a file offered for a folder";
          break;
        case ArgumentKind::kSeparator:
          EXPECT_TRUE(offered.count("--")) << "no -- offered";
          break;
        case ArgumentKind::kText:
          EXPECT_EQ(offered, std::set<std::string>{});
          break;
        case ArgumentKind::kBlockId:
          EXPECT_EQ(offered, (std::set<std::string>{"7", "9"}));
          break;
        case ArgumentKind::kAddressSize:
          EXPECT_EQ(offered, (std::set<std::string>{"8", "64"}));
          break;
        case ArgumentKind::kFunction:
          EXPECT_TRUE(offered.count("main")) << "the program's main not offered";
          break;
      }
    }
  }
}

// What is typed so far narrows what the files offer; a file that is not
// there offers nothing, and says nothing.
TEST(CommandDocs, CompletionNarrowsByWhatIsTyped) {
  TempDir dir;
  write_result_file(dir / "r.zres");
  EXPECT_EQ(complete({"plothmap", "r.zres", "9"}, dir.path()), std::set<std::string>{"9"});
  EXPECT_EQ(complete({"plothmap", "r.zres", "9", ""}, dir.path()), std::set<std::string>{"16"});
  EXPECT_EQ(complete({"plothmap", "r.zres", "9", "3"}, dir.path()), std::set<std::string>{});
  // Not a block below the root with that id: every address size of the file.
  EXPECT_EQ(complete({"plothmap", "r.zres", "x", ""}, dir.path()),
            (std::set<std::string>{"4", "8", "16", "64"}));
  EXPECT_EQ(complete({"plothmap", "missing.zres", ""}, dir.path()), std::set<std::string>{});
  const std::set<std::string> functions = complete({"scan", ZEMLO_CLIENT, "mai"}, dir.path());
  EXPECT_TRUE(functions.count("main"));
  for (const std::string& name : functions) EXPECT_TRUE(name.starts_with("mai")) << name;
  // Options stand anywhere and take no position; files take every word
  // after them.
  EXPECT_EQ(complete({"diff", "--f"}, dir.path()), std::set<std::string>{"--fail-above="});
  EXPECT_EQ(complete({"top", "r.zres", "-"}, dir.path()),
            (std::set<std::string>{"--csv", "--json"}));
  EXPECT_EQ(complete({"top", "--json", "r.zres", "--c"}, dir.path()),
            std::set<std::string>{"--csv"});
  EXPECT_EQ(complete({"merge", "r.zres", "-"}, dir.path()), std::set<std::string>{"--by-input"});
  EXPECT_TRUE(complete({"diff", "--csv", "r.zres", ""}, dir.path()).count("r.zres"));
  EXPECT_TRUE(complete({"merge", "--by-input", "out.zres", "r.zres", "r.zres", ""}, dir.path())
                  .count("r.zres"));
  EXPECT_EQ(complete({"diff", "r.zres", "r.zres", ""}, dir.path()), std::set<std::string>{});
  const auto direct = run_command({ZEMLO_CLIENT, "--complete", "block-ids", "missing.zres", ""});
  EXPECT_EQ(direct.status, 0);
  EXPECT_EQ(direct.out + direct.err, "");
}

// scan is offered the names a user types: C++ names demangled, without
// parameters, clone suffixes or "(anonymous namespace)::", each once.
TEST(CommandDocs, CompletionOffersFunctionsByTheirSourceNames) {
  TempDir dir;
  const std::string program = std::string(ZEMLO_TEST_PROGRAMS_DIR) + "/names_gcc_O2_pie";
  const std::set<std::string> names = complete({"scan", program, "geometry::"}, dir.path());
  for (const char* name :
       {"geometry::scale", "geometry::detail::accumulate", "geometry::Grid::sum"}) {
    EXPECT_TRUE(names.count(name)) << name << " not offered";
  }
  for (const std::string& name : names) EXPECT_TRUE(name.starts_with("geometry::")) << name;
  EXPECT_EQ(complete({"scan", program, "_Z"}, dir.path()), std::set<std::string>{});
  EXPECT_EQ(complete({"scan", program, "hid"}, dir.path()), std::set<std::string>{"hidden"});
  EXPECT_EQ(complete({"scan", program, "strided"}, dir.path()), std::set<std::string>{"strided"});
}

// After "--" a program is offered once, though it is in two folders of PATH
// (/bin and /usr/bin are one folder on Debian).
TEST(CommandDocs, CompletionOffersAProgramOnce) {
  TempDir dir;
  const std::set<std::string> offered = complete({"collect", "out", "--", "bas"}, dir.path());
  EXPECT_TRUE(offered.count("bash"));
}

// The man page's source lists every command with its arguments, what it
// does and an example, and the page made from it names every command.
TEST(CommandDocs, ManPageListsEveryCommand) {
  const std::string source = read_file(kPackaging + "/zemloclient.1.scd");
  EXPECT_EQ(source.find('@'), std::string::npos) << "a marker was not filled in";
  const bool have_page = fs::exists(kPackaging + "/zemloclient.1");
  const std::string page = have_page ? read_file(kPackaging + "/zemloclient.1") : "";
  for (const Command& command : command_table()) {
    SCOPED_TRACE(std::string(command.word));
    std::string synopsis_line = "*" + std::string(command.word) + "*";
    for (const Argument& argument : command.arguments) {
      synopsis_line += argument.kind == ArgumentKind::kSeparator
                           ? " *" + std::string(argument.name) + "*"
                           : " _" + std::string(argument.name) + "_";
    }
    EXPECT_NE(source.find("\n" + synopsis_line + "\n\t"), std::string::npos) << synopsis_line;
    EXPECT_NE(source.find("Example: *zemloclient " + std::string(command.example) + "*"),
              std::string::npos);
    if (have_page) {
      EXPECT_NE(page.find("\\fB" + std::string(command.word) + "\\fR"), std::string::npos);
    }
  }
}

// docs/development.md's layout table names every folder of src/ and
// common/, and each folder it names in its first column exists.
TEST(CommandDocs, LayoutTableNamesEveryFolder) {
  const std::string text = read_file(ZEMLO_SOURCE_DIR "/docs/development.md");
  std::set<std::string> named;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `")) continue;
    const std::string first = line.substr(2, line.find(" |", 2) - 2);
    for (size_t open = first.find('`'); open != std::string::npos;
         open = first.find('`', first.find('`', open + 1) + 1)) {
      const size_t close = first.find('`', open + 1);
      if (close == std::string::npos) break;
      std::string folder = first.substr(open + 1, close - open - 1);
      if (folder.ends_with('/')) folder.pop_back();
      named.insert(folder);
    }
  }
  for (const char* top : {"src", "common"}) {
    for (const auto& entry : fs::directory_iterator(std::string(ZEMLO_SOURCE_DIR "/") + top)) {
      if (!entry.is_directory()) continue;
      const std::string folder = std::string(top) + "/" + entry.path().filename().string();
      EXPECT_TRUE(named.count(folder)) << folder << " has no row in the layout table";
    }
  }
  for (const std::string& folder : named) {
    EXPECT_TRUE(fs::is_directory(ZEMLO_SOURCE_DIR "/" + folder)) << folder << " does not exist";
  }
}

// Every command is described for users: its synopsis, as the usage text
// writes it, appears in docs/. The README's list names no command that is
// not one, nor one with other arguments.
TEST(CommandDocs, UserDocsHaveEveryCommand) {
  std::string docs;
  for (const auto& entry : fs::directory_iterator(ZEMLO_SOURCE_DIR "/docs")) {
    if (entry.path().extension() == ".md") docs += read_file(entry.path());
  }
  std::set<std::string> synopses;
  for (const Command& command : command_table()) {
    const std::string line = "zemloclient " + std::string(command.word) + " " + synopsis(command);
    synopses.insert(line);
    EXPECT_NE(docs.find(line), std::string::npos) << line << " is in no page of docs/";
  }
  for (const std::string& line : lines_of(read_file(ZEMLO_SOURCE_DIR "/README.md"))) {
    if (!line.starts_with("zemloclient ") || line.find('<') == std::string::npos) continue;
    EXPECT_TRUE(synopses.count(line)) << "README.md: " << line;
  }
}

}  // namespace
}  // namespace zemlo
