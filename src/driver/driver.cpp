#include "driver/driver.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collect/collect.h"
#include "driver/hints.h"
#include "driver/picture_module.h"
#include "loops/dbscan.h"
#include "loops/scan.h"
#include "model/summary.h"

namespace zemlo {

CommandEntryPoints real_entry_points() {
  return {run_collect, run_summary, run_plothmap_module, run_html_module, run_scan, run_dbscan};
}

void print_usage(std::ostream& out) {
  out << "Usage: zemloclient <command> <command options>\n"
      << "\nCommands:\n"
      << "          collect <result folder> [loop definitions] -- <app> [app args] - Collect "
         "data for specified application\n"
      << "          summary <result file> - print summary information for specified result "
         "file\n"
      << "          plothmap <result file> <block id> <address size> <output png file> - print "
         "memory hit map into PNG picture\n"
      << "          html <result file> <output folder> - generate HTML report for given result "
         "file\n"
      << "          scan <binary file> <function name> <output loops definition file> - scan "
         "binary file and function for loops.\n"
      << "          dbscan <database file> <function name> <output loops definition file> - "
         "scan database for loops in specified function\n"
      << std::string(82, ' ') << "and create loops definition file.\n";
}

namespace {

// argv[2] is always the result folder, even when it reads "--"; collect
// checks its own argument count because its words are split at "--".
int run_collect_words(int argc, char** argv, const CommandEntryPoints& commands,
                      std::ostream& err) {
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
  return commands.collect(argv[2], loop_definitions, static_cast<int>(app_words.size()),
                          app_words.data());
}

int run_plothmap_words(int, char** argv, const CommandEntryPoints& commands, std::ostream& err) {
  // Lenient by design: text that is not a number converts to 0, and an
  // address size is narrowed to 32 bits. Said on standard error, as that is
  // what arguments in the wrong order look like.
  explain_plothmap_numbers(argv[3], argv[4], err);
  const uint64_t block_id = std::strtoull(argv[3], nullptr, 10);
  const int32_t addr_size = static_cast<int32_t>(std::atol(argv[4]));
  return commands.plothmap(argv[2], block_id, addr_size, argv[5]);
}

// What a wrong argument count prints before the usage text.
enum class WrongCount { kUsageOnly, kIncorrectThenUsage };

// One row per command word, matched in this order. `arg_count` is the whole
// argument count (program path and command word included); kOwnCount leaves
// the check to the command's adapter.
struct Command {
  static constexpr int kOwnCount = -1;
  const char* word;
  int arg_count;
  WrongCount wrong_count;
  int (*run)(int argc, char** argv, const CommandEntryPoints& commands, std::ostream& err);
};

constexpr Command kCommands[] = {
    {"collect", Command::kOwnCount, WrongCount::kUsageOnly, run_collect_words},
    {"summary", 3, WrongCount::kUsageOnly,
     [](int, char** argv, const CommandEntryPoints& c, std::ostream&) {
       return c.summary(argv[2]);
     }},
    {"plothmap", 6, WrongCount::kUsageOnly, run_plothmap_words},
    {"html", 4, WrongCount::kUsageOnly,
     [](int, char** argv, const CommandEntryPoints& c, std::ostream&) {
       return c.html(argv[2], argv[3]);
     }},
    {"scan", 5, WrongCount::kIncorrectThenUsage,
     [](int, char** argv, const CommandEntryPoints& c, std::ostream&) {
       return c.scan(argv[2], argv[3], argv[4]);
     }},
    {"dbscan", 5, WrongCount::kIncorrectThenUsage,
     [](int, char** argv, const CommandEntryPoints& c, std::ostream&) {
       return c.dbscan(argv[2], argv[3], argv[4]);
     }},
};

}  // namespace

int dispatch(int argc, char** argv, const CommandEntryPoints& commands, std::ostream& out,
             std::ostream& err) {
  if (argc < 2) {
    print_usage(out);
    return 1;
  }
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.word) != 0) continue;
    if (command.arg_count != Command::kOwnCount && argc != command.arg_count) {
      if (command.wrong_count == WrongCount::kIncorrectThenUsage) {
        err << "Incorrect number of arguments\n";
      }
      print_usage(out);
      return 1;
    }
    return command.run(argc, argv, commands, err);
  }
  // Deliberate: a word that is not a command (`help`, `--help`) is a request
  // for the usage text, not a mistake, so it ends with status 0; the end-to-end
  // tests and callers probing the program that way depend on it.
  print_usage(out);
  out.flush();
  std::vector<std::string> words;
  for (const Command& command : kCommands) words.push_back(command.word);
  explain_unknown_word(argv[1], words, err);
  return 0;
}

}  // namespace zemlo
