#include "terminal/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace zemlo {

namespace {
constexpr auto kInterval = std::chrono::milliseconds(100);

// Written with one write() each, so the line is never interleaved with a
// partial line of the program's own buffered output on the same terminal.
void write_all(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) return;  // a progress line is never worth an error
    done += static_cast<size_t>(written);
  }
}
}  // namespace

ProgressLine::ProgressLine(std::string label)
    : ProgressLine(std::move(label), stderr_is_terminal()) {}

ProgressLine::ProgressLine(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::show(const std::string& text, bool force) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && shown_ && now - last_ < kInterval) return;
  last_ = now;
  shown_ = true;
  // Carriage return, the new text, then "erase to the end of the line" for
  // whatever a longer earlier text left behind.
  write_all("\r" + label_ + ": " + text + "\x1b[K");
}

void ProgressLine::finish() {
  if (!enabled_ || !shown_) return;
  shown_ = false;
  write_all("\r\x1b[K");
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::string count_of(uint64_t done, uint64_t total, const char* what) {
  return std::to_string(done) + " of " + std::to_string(total) + " " + what;
}

}  // namespace zemlo
