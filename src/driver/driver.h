// The command-line driver: recognises the command word, checks the argument
// count, converts the arguments and runs exactly one command, a row of the
// command table (command_table.h).
#pragma once

#include <ostream>
#include <span>

#include "driver/command_table.h"

namespace zemlo {

// The usage text: the header and the line of every command that is in it.
void print_usage(std::span<const Command> commands, std::ostream& out);
void print_usage(std::ostream& out);

// What `zemloclient <command> --help` prints: the command's synopsis, what it
// does, its arguments and an example.
void print_command_help(const Command& command, std::ostream& out);

// Runs the command of `commands` named by argv[1] and returns the process exit
// status. The driver's own messages go to `out` (usage, help, version) and
// `err` (errors and explanations).
int dispatch(int argc, char** argv, std::span<const Command> commands, std::ostream& out,
             std::ostream& err);

}  // namespace zemlo
