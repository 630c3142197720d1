#include "loops/loop_definitions_file.h"

#include <charconv>
#include <iostream>

namespace zemlo {

namespace {
void append_hex(std::string& out, uint64_t value) {
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
  out.append(digits, result.ptr);
}
}  // namespace

bool LoopDefinitionsFile::create(const std::string& path) {
  path_ = path;
  stream_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!stream_.is_open()) {
    // "Filed" is the established text; tests and users' scripts match it.
    std::cerr << "Filed to create loop definitions file: " << path << "\n";
    return false;
  }
  return true;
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
}

void LoopDefinitionsFile::write_loop_group(const std::string& module_path, uint64_t begin_address,
                                           const std::vector<LoopExit>& exits,
                                           uint64_t loop_number) {
  write_line("loop_begin", module_path, begin_address, loop_number);
  for (const LoopExit& exit : exits)
    write_line("loop_end", exit.module_path, exit.address, loop_number);
  stream_.put('\n');
}

bool LoopDefinitionsFile::close() {
  stream_.close();
  if (stream_.fail()) {
    std::cerr << "Failed to write loop definitions file: " << path_ << "\n";
    return false;
  }
  return true;
}

}  // namespace zemlo
