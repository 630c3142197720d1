#include "loops/loop_definitions_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>

#include "files/output_place.h"

namespace zemlo {

namespace {
void append_hex(std::string& out, uint64_t value) {
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
  out.append(digits, result.ptr);
}

// The system's reason for a failure with `error`, as its own line.
void print_reason(const std::string& path, int error) {
  if (error != 0) std::cerr << "zemloclient: " << path << ": " << std::strerror(error) << "\n";
}
}  // namespace

LoopDefinitionsFile::~LoopDefinitionsFile() {
  if (stream_.is_open()) discard();
}

bool LoopDefinitionsFile::create(const std::string& path) {
  path_ = path;
  replacement_.reset();
  write_error_ = 0;
  // A FIFO, a socket or a device (or a link to one) is never written: it
  // would block, or feed another program or a piece of hardware.
  if (const std::string refusal = files::special_output_refusal(path, files::Links::Follow);
      !refusal.empty()) {
    // "Filed" is the established text; tests and users' scripts match it.
    std::cerr << "Filed to create loop definitions file: " << path << "\n";
    std::cerr << "zemloclient: " << refusal << "; nothing was written\n";
    return false;
  }
  // A file with several names is written in place, so that every name
  // shows the new loops; so is one whose folder takes no new file, and the
  // end of a link that leads nowhere yet.
  struct stat existing {};
  const bool shared =
      ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_nlink > 1;
  if (!shared) {
    std::string problem;
    int error = 0;
    if (std::optional<files::ReplacingFile> made =
            files::ReplacingFile::create(path, files::Links::Follow, problem, error)) {
      replacement_.emplace(std::move(*made));
    }
    if (replacement_) {
      stream_.open(replacement_->temporary(), std::ios::out | std::ios::trunc | std::ios::binary);
      if (!stream_.is_open()) replacement_.reset();
    }
  }
  if (!replacement_) stream_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!stream_.is_open()) {
    const int error = errno;
    std::cerr << "Filed to create loop definitions file: " << path << "\n";
    print_reason(path, error);
    return false;
  }
  return true;
}

void LoopDefinitionsFile::discard() {
  stream_.close();
  replacement_.reset();
}

void LoopDefinitionsFile::write_line(const char* keyword, const std::string& module_path,
                                     uint64_t address, uint64_t loop_number) {
  line_.clear();
  line_ += keyword;
  line_ += " \"";
  line_ += module_path;
  line_ += "\" 0x";
  append_hex(line_, address);
  line_ += ' ';
  append_hex(line_, loop_number);
  line_ += '\n';
  stream_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  // The stream forgets why; errno tells it right after the write that failed.
  if (!stream_ && write_error_ == 0) write_error_ = errno;
}

void LoopDefinitionsFile::write_loop_group(const std::string& module_path, uint64_t begin_address,
                                           const std::vector<LoopExit>& exits,
                                           uint64_t loop_number) {
  write_line("loop_begin", module_path, begin_address, loop_number);
  for (const LoopExit& exit : exits)
    write_line("loop_end", exit.module_path, exit.address, loop_number);
  stream_.put('\n');
  if (!stream_ && write_error_ == 0) write_error_ = errno;
}

bool LoopDefinitionsFile::close() {
  stream_.close();
  bool written = !stream_.fail();
  int error = write_error_ != 0 ? write_error_ : errno;
  if (written && replacement_) written = replacement_->commit(error);
  replacement_.reset();
  if (!written) {
    std::cerr << "Failed to write loop definitions file: " << path_ << "\n";
    print_reason(path_, error);
    return false;
  }
  return true;
}

}  // namespace zemlo
