// Starts one child program, echoes its command line and waits for it.
#pragma once

#include <string>
#include <vector>

namespace zemlo {

// Runs `words[0]` with `words` as its whole argument vector, after printing
// "Running brax:" and the words joined by spaces to standard output. The child
// inherits this process's environment and current folder. While it runs,
// SIGTERM, SIGINT, SIGHUP and SIGQUIT sent to this process by another one are
// passed on to the child.
//
// Returns the child's exit status; 128 + the signal number when a signal ended
// it; 127 when it could not be started; -1 when no child could be created.
int run_process(const std::vector<std::string>& words);

}  // namespace zemlo
