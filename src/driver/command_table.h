// The commands of zemloclient, one row each: the one place that knows them.
// The driver dispatches through it and prints the usage text and each
// command's help from it; tools/commanddocs makes the man page's command list
// and the bash completion from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zemlo {

// What an argument is: what the completion offers for it.
enum class ArgumentKind {
  kFile,         // an existing file
  kFolder,       // a folder
  kOutputFile,   // a file to write
  kBlockId,      // a block of the result file given as the command's first argument
  kAddressSize,  // a hit map of that block, by its address size
  kFunction,     // a function of the binary given as the command's first argument
  kSeparator,    // the word "--"
  kProgram,      // a program to run
  kProgramArguments,
  kText,    // anything; nothing to offer
  kFiles,   // one or more existing files: this word and the words after it
  kOption,  // an option that may stand anywhere; its name lists its words
};

struct Argument {
  std::string_view name;  // as the synopsis writes it: "<result file>", "[app args]", "--"
  ArgumentKind kind;
  std::string_view help;  // one line for the command's help
};

// The command entry points, by the arguments they take; the driver converts
// the command line to them. A command of text arguments takes exactly that
// many words.
using TextEntry1 = int (*)(const std::string&);
using TextEntry2 = int (*)(const std::string&, const std::string&);
using TextEntry3 = int (*)(const std::string&, const std::string&, const std::string&);
// plothmap: result file, block id, address size, output file.
using PlothmapEntry = int (*)(const std::string&, uint64_t, int32_t, const std::string&);
// collect: result folder, loop definitions file ("" for none), and the
// application's words (its path first), split at "--".
using CollectEntry = int (*)(const std::string&, const std::string&, int, char**);
// Every word after the command word, options among them: the command checks
// them itself (model/command_options.h), and returns kShowUsage for words
// that do not fit its synopsis.
using WordsEntry = int (*)(const std::vector<std::string>&);
using EntryPoint =
    std::variant<TextEntry1, TextEntry2, TextEntry3, PlothmapEntry, CollectEntry, WordsEntry>;

struct Command {
  std::string_view word;
  std::vector<Argument> arguments;
  // The description on the command's line of the usage text. A "\n" goes on
  // with the next line under the description's first column.
  std::string_view summary;
  // One of the usage text's own lines. Commands that are not are named in one
  // line on standard error after the usage text.
  bool in_usage_text = false;
  // On a wrong number of arguments, "Incorrect number of arguments" before
  // the usage text (otherwise the usage text alone).
  bool says_incorrect_count = false;
  // What the command does and how it ends: for its help and the man page.
  std::string_view description;
  std::string_view example;  // the words after "zemloclient"
  EntryPoint run;
};

// The real commands, in the order the command word is matched.
std::span<const Command> command_table();

// The arguments' names joined by spaces, as the usage text shows them.
std::string synopsis(const Command& command);

// The words of an option argument, from its name: "[--csv|--json]" gives
// --csv and --json, "[--fail-above=<percent>]" gives --fail-above=.
std::vector<std::string> option_words(const Argument& argument);

// The number of words the command takes after its word, from its entry
// point; none for collect, whose words are split at "--", and for the
// commands that take every word.
std::optional<size_t> fixed_argument_count(const Command& command);

}  // namespace zemlo
