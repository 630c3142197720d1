#include "driver/driver.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "collect/collect.h"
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

int dispatch_collect(int argc, char** argv, const CommandEntryPoints& commands, std::ostream& err) {
  // argv[2] is always the result folder, even when it reads "--".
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

}  // namespace

int dispatch(int argc, char** argv, const CommandEntryPoints& commands, std::ostream& out,
             std::ostream& err) {
  if (argc < 2) {
    print_usage(out);
    return 1;
  }
  const std::string command = argv[1];
  if (command == "collect") return dispatch_collect(argc, argv, commands, err);

  if (command == "summary" || command == "plothmap" || command == "html") {
    const int wanted = command == "summary" ? 3 : command == "plothmap" ? 6 : 4;
    if (argc != wanted) {
      print_usage(out);
      return 1;
    }
    if (command == "summary") return commands.summary(argv[2]);
    if (command == "html") return commands.html(argv[2], argv[3]);
    // Lenient by design: text that is not a number converts to 0, and an
    // address size is narrowed to 32 bits.
    const uint64_t block_id = std::strtoull(argv[3], nullptr, 10);
    const int32_t addr_size = static_cast<int32_t>(std::atol(argv[4]));
    return commands.plothmap(argv[2], block_id, addr_size, argv[5]);
  }

  if (command == "scan" || command == "dbscan") {
    if (argc != 5) {
      err << "Incorrect number of arguments\n";
      print_usage(out);
      return 1;
    }
    return command == "scan" ? commands.scan(argv[2], argv[3], argv[4])
                             : commands.dbscan(argv[2], argv[3], argv[4]);
  }

  print_usage(out);
  return 0;
}

}  // namespace zemlo
