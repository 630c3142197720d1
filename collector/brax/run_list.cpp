/*
 * Turns the text list of a run into a RunList, line by line. The first word of a line decides how
 * the rest is read: as a process's result, as index ranges or as a mapped path. Flags are only
 * ever raised, so the lines of several processes add up to their union.
 */
#include "run_list.h"

#include <cstdlib>
#include <set>
#include <sstream>

#include "format/run_list.h"

namespace brax {

namespace {

std::string decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape takes two hex digits: followed by 20 it becomes a blank. One that is cut short or
    // has another character there is copied as it stands.
    if (text[i] == ZRUN_ESCAPE && i + 2 < text.size()) {
      const std::string hex = text.substr(i + 1, 2);
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Sets the flags of "a-b,c" (or "none") that lie below flags.size().
void set_ranges(const std::string& ranges, std::vector<bool>& flags) {
  std::istringstream in(ranges);
  std::string range;
  while (std::getline(in, range, ZRUN_RANGE_SEPARATOR)) {
    char* end = nullptr;
    const unsigned long first = std::strtoul(range.c_str(), &end, 10);
    if (end == range.c_str()) continue;
    unsigned long last = first;
    if (*end == ZRUN_RANGE_DASH) last = std::strtoul(end + 1, nullptr, 10);
    // With 4 flags, "0-2,5" sets 0, 1 and 2; the size test drops 5 and also bounds a huge last.
    for (unsigned long i = first; i <= last && i < flags.size(); ++i) flags[i] = true;
  }
}

}  // namespace

RunList parse_run_list(const std::string& text, size_t modules, size_t loops) {
  RunList list;
  list.modules_loaded.assign(modules, false);
  list.loops_ran.assign(loops, false);
  std::istringstream lines(text);
  std::string line;
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string word, state;
    long pid = 0;
    if (!(in >> word >> pid)) continue;
    if (word == ZRUN_WORD_RESULT && in >> state) {
      ProcessResult result;
      result.pid = pid;
      result.written = state == ZRUN_STATE_OK;
      // A failed result has its error number before the path; a line with another state is
      // skipped.
      if (!result.written && !(state == ZRUN_STATE_FAILED && in >> result.error)) continue;
      in.get();  // the blank before the path
      std::string path;
      // Takes the rest of the line, so a path with blanks stays whole.
      std::getline(in, path);
      result.path = decoded(path);
      list.results.push_back(result);
    } else if (word == ZRUN_WORD_LOADED && in >> state) {
      set_ranges(state, list.modules_loaded);
    } else if (word == ZRUN_WORD_RAN && in >> state) {
      set_ranges(state, list.loops_ran);
    } else if (word == ZRUN_WORD_MAPPED) {
      in.get();  // the blank before the path
      std::string path;
      std::getline(in, path);
      path = decoded(path);
      if (!path.empty() && seen.insert(path).second) list.mapped.push_back(path);
    }
  }
  return list;
}

}  // namespace brax
