// A progress line for long runs: written on standard error only when that is
// a terminal, rewritten in place, and erased at the end. Output meant for
// scripts (standard output, or standard error sent to a file) never sees it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zemlo {

class ProgressLine {
 public:
  // `label` starts the line ("html", "zemlo_resultgen"). `enabled` decides
  // whether anything is written at all; by default, whether standard error is
  // a terminal.
  explicit ProgressLine(std::string label);
  ProgressLine(std::string label, bool enabled);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Erases the line.
  ~ProgressLine();

  bool enabled() const { return enabled_; }

  // Shows `text` after the label, at most ten times a second: call it as
  // often as convenient. `force` writes it at once.
  void show(const std::string& text, bool force = false);
  // Erases the line, leaving the cursor at the start of an empty line.
  void finish();

 private:
  std::string label_;
  bool enabled_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

bool stderr_is_terminal();

// "<done> of <total> <what>", the usual piece of a progress line.
std::string count_of(uint64_t done, uint64_t total, const char* what);

}  // namespace zemlo
