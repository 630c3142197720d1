#include "process_tree.h"

#include <dirent.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "files.h"

namespace brax {

void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

namespace {

// The parent of `pid` from /proc/<pid>/stat: "pid (name) state ppid ...";
// the name may hold blanks and parentheses, so the fields after the last
// ")" are read. -1 when the process is gone.
pid_t parent_of(const std::string& pid) {
  // Read with plain reads: a process that ends meanwhile makes them fail.
  std::string stat;
  if (!read_file("/proc/" + pid + "/stat", stat, 4096)) return -1;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  long parent = -1;
  fields >> state >> parent;
  return static_cast<pid_t>(parent);
}

}  // namespace

std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      const pid_t parent = parent_of(entry->d_name);
      if (parent > 0) children.emplace(parent, static_cast<pid_t>(pid));
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return found;
}

}  // namespace brax
