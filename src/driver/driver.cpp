#include "driver/driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "driver/completion.h"
#include "driver/hints.h"
#include "driver/version.h"
#include "model/command_options.h"

namespace zemlo {

namespace {

// Where a command's description starts on its line of the usage text.
std::string usage_line_head(const Command& command) {
  return std::string(10, ' ') + std::string(command.word) + " " + synopsis(command) + " - ";
}

// The words of the commands that the usage text does not show.
std::string more_commands(std::span<const Command> commands) {
  std::string words;
  for (const Command& command : commands) {
    if (command.in_usage_text) continue;
    if (!words.empty()) words += ", ";
    words += command.word;
  }
  return words;
}

// The usage text on `out`, then, on `err`, the commands it does not show.
void show_usage(std::span<const Command> commands, std::ostream& out, std::ostream& err) {
  print_usage(commands, out);
  const std::string more = more_commands(commands);
  if (more.empty()) return;
  out.flush();
  err << "zemloclient: more commands: " << more << " (zemloclient <command> --help)\n";
}

// `text` broken into lines of at most `width` characters at spaces, each
// line starting with `indent`.
std::string wrapped(std::string_view text, size_t width, std::string_view indent) {
  std::string out;
  std::string line(indent);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += word;
    start = end + 1;
  }
  return out + line + "\n";
}

bool is_help_word(const char* word) {
  return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0;
}

int wrong_count(const Command& command, std::span<const Command> commands, std::ostream& out,
                std::ostream& err) {
  if (command.says_incorrect_count) err << "Incorrect number of arguments\n";
  show_usage(commands, out, err);
  return 1;
}

// argv[2] is always the result folder, even when it reads "--".
int run_collect_words(CollectEntry run, int argc, char** argv, std::ostream& err) {
  int separator = -1;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      separator = i;
      break;
    }
  }
  if (argc <= 3 || separator < 0) {
    err << "No application to run\n";
    return 2;
  }
  // Words between the loop definitions file and "--" are ignored.
  const std::string loop_definitions = separator >= 4 ? argv[3] : "";
  std::vector<char*> app_words(argv + separator + 1, argv + argc);
  return run(argv[2], loop_definitions, static_cast<int>(app_words.size()), app_words.data());
}

int run_plothmap_words(PlothmapEntry run, char** argv, std::ostream& err) {
  // Lenient by design: text that is not a number converts to 0, and an
  // address size is narrowed to 32 bits. Said on standard error, as that is
  // what arguments in the wrong order look like.
  explain_plothmap_numbers(argv[3], argv[4], err);
  const uint64_t block_id = std::strtoull(argv[3], nullptr, 10);
  const int32_t addr_size = static_cast<int32_t>(std::atol(argv[4]));
  return run(argv[2], block_id, addr_size, argv[5]);
}

template <typename... Text>
int run_text_words(int (*run)(const Text&...), char** argv) {
  return [&]<size_t... I>(std::index_sequence<I...>) { return run(std::string(argv[2 + I])...); }
  (std::index_sequence_for<Text...>{});
}

int run_command(const Command& command, int argc, char** argv, std::span<const Command> commands,
                std::ostream& out, std::ostream& err) {
  const std::optional<size_t> count = fixed_argument_count(command);
  if (count && static_cast<size_t>(argc) != 2 + *count) {
    return wrong_count(command, commands, out, err);
  }
  return std::visit(
      [&](auto run) {
        using Entry = decltype(run);
        if constexpr (std::is_same_v<Entry, CollectEntry>) {
          return run_collect_words(run, argc, argv, err);
        } else if constexpr (std::is_same_v<Entry, PlothmapEntry>) {
          return run_plothmap_words(run, argv, err);
        } else if constexpr (std::is_same_v<Entry, WordsEntry>) {
          const int status = run(std::vector<std::string>(argv + 2, argv + argc));
          return status == kShowUsage ? wrong_count(command, commands, out, err) : status;
        } else {
          return run_text_words(run, argv);
        }
      },
      command.run);
}

}  // namespace

void print_usage(std::span<const Command> commands, std::ostream& out) {
  out << "Usage: zemloclient <command> <command options>\n"
      << "\nCommands:\n";
  for (const Command& command : commands) {
    if (!command.in_usage_text) continue;
    const std::string head = usage_line_head(command);
    std::string_view summary = command.summary;
    out << head;
    for (size_t end; (end = summary.find('\n')) != std::string_view::npos;) {
      out << summary.substr(0, end) << "\n" << std::string(head.size(), ' ');
      summary.remove_prefix(end + 1);
    }
    out << summary << "\n";
  }
}

void print_usage(std::ostream& out) { print_usage(command_table(), out); }

void print_command_help(const Command& command, std::ostream& out) {
  out << "Usage: zemloclient " << command.word << " " << synopsis(command) << "\n\n"
      << wrapped(command.description, 79, "") << "\nArguments:\n";
  size_t name_width = 0;
  for (const Argument& argument : command.arguments) {
    name_width = std::max(name_width, argument.name.size());
  }
  for (const Argument& argument : command.arguments) {
    out << "  " << argument.name << std::string(name_width - argument.name.size() + 2, ' ')
        << argument.help << "\n";
  }
  out << "\nExample:\n  zemloclient " << command.example << "\n";
}

int dispatch(int argc, char** argv, std::span<const Command> commands, std::ostream& out,
             std::ostream& err) {
  if (argc < 2) {
    show_usage(commands, out, err);
    return 1;
  }
  for (const Command& command : commands) {
    if (command.word != argv[1]) continue;
    // The word alone after the command asks for its help; a file of that
    // name is still reachable as ./--help.
    if (argc == 3 && is_help_word(argv[2])) {
      print_command_help(command, out);
      return 0;
    }
    return run_command(command, argc, argv, commands, out, err);
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    out << "zemloclient " << ZEMLO_VERSION << "\n";
    return 0;
  }
  // For the bash completion only: not in the usage text.
  if (std::strcmp(argv[1], kCompleteOption) == 0) return print_completions(argc - 2, argv + 2, out);
  // Deliberate: a word that is not a command (`help`, `--help`) is a request
  // for the usage text, not a mistake, so it ends with status 0; the end-to-end
  // tests and callers probing the program that way depend on it.
  show_usage(commands, out, err);
  out.flush();
  std::vector<std::string> words;
  for (const Command& command : commands) words.emplace_back(command.word);
  explain_unknown_word(argv[1], words, err);
  return 0;
}

}  // namespace zemlo
