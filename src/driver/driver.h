// The command-line driver: recognises the command word, checks the argument
// count, converts the arguments and runs exactly one command.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace zemlo {

// The entry point of every command. The driver calls them through this
// struct so tests can pass fakes and watch what it passes.
//
// Adding a command: a member here, its function in real_entry_points(), one
// row in the command table of driver.cpp (word, argument count, what a wrong
// count prints, an adapter from argv to the entry point), and its line in
// print_usage.
struct CommandEntryPoints {
  int (*collect)(const std::string& result_folder, const std::string& loop_definitions_file,
                 int app_word_count, char** app_words);
  int (*summary)(const std::string& result_file);
  int (*plothmap)(const std::string& result_file, uint64_t block_id, int32_t addr_size,
                  const std::string& output_file);
  int (*html)(const std::string& result_file, const std::string& output_folder);
  int (*scan)(const std::string& binary_file, const std::string& function_name,
              const std::string& output_file);
  int (*dbscan)(const std::string& database_file, const std::string& function_name,
                const std::string& output_file);
};

// The real commands.
CommandEntryPoints real_entry_points();

void print_usage(std::ostream& out);

// Runs the command named by argv[1] and returns the process exit status. The
// driver's own messages go to `out` (usage) and `err` (errors).
int dispatch(int argc, char** argv, const CommandEntryPoints& commands, std::ostream& out,
             std::ostream& err);

}  // namespace zemlo
