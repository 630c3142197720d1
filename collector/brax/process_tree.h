// The processes of a run: brax is their subreaper, so every process the
// application starts stays below brax even when its parent ends first.
#pragma once

#include <sys/types.h>

#include <vector>

namespace brax {

// Makes orphaned descendants children of this process instead of init's.
void become_subreaper();

// Every process below `root` now, from /proc (each before its children).
std::vector<pid_t> descendants(pid_t root);

}  // namespace brax
