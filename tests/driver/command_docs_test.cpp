// The man page, the bash completion and the user documentation agree with the
// command table: the generated files as the build made them, the completion
// run in a real bash against the staged program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_table.h"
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
  return offered;
}

TEST(CommandDocs, CompletionOffersEveryCommandWord) {
  TempDir dir;
  std::set<std::string> expected = {"--help", "--version"};
  for (const Command& command : command_table()) expected.emplace(command.word);
  EXPECT_EQ(complete({""}, dir.path()), expected);
  EXPECT_EQ(complete({"p"}, dir.path()), std::set<std::string>{"plothmap"});
}

// Every argument of every command, typed from nothing after the arguments
// before it: the completion offers what its kind says.
TEST(CommandDocs, CompletionOffersWhatEachArgumentIs) {
  TempDir dir;
  fs::create_directories(dir / "a-folder");
  std::ofstream(dir / "a-file") << "x";
  for (const Command& command : command_table()) {
    for (size_t i = 0; i < command.arguments.size(); ++i) {
      const Argument& argument = command.arguments[i];
      SCOPED_TRACE(std::string(command.word) + " " + std::string(argument.name));
      std::vector<std::string> words = {std::string(command.word)};
      for (size_t before = 0; before < i; ++before) {
        const Argument& earlier = command.arguments[before];
        words.push_back(earlier.kind == ArgumentKind::kSeparator ? "--" : "a-file");
      }
      words.push_back("");
      const std::set<std::string> offered = complete(words, dir.path());
      switch (argument.kind) {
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
        case ArgumentKind::kAddressSize:
        case ArgumentKind::kFunction:
          // Read from the files named before: CompletionReadsTheNamedFiles.
          break;
      }
    }
  }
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
