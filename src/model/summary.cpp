/*
 * Prints a block tree as text in a fixed layout. run_summary opens the file, returns 1 when
 * loaded_or_reported is false, and otherwise lets print_block walk the tree, with print_one adding
 * each visited block to one shared TextBuffer. The buffer writes out its remainder when
 * print_block returns, so the load notes come after the complete summary.
 */
#include "model/summary.h"

#include <iostream>

#include "model/block_walk.h"
#include "model/decimal_text.h"
#include "model/result_file.h"

namespace zemlo {

namespace {

// Collects the report in a string and hands it to the stream in large pieces:
// one stream call per line would dominate the time on big trees.
class TextBuffer {
 public:
  // The room beyond kFlushSize is for the block that crosses the limit, because fullness is
  // checked only after a whole block; a longer block just makes the string grow.
  explicit TextBuffer(std::ostream& out) : out_(out) { text_.reserve(kFlushSize + 4096); }
  // Writes what has gathered since the last flush; without it, a report shorter than kFlushSize
  // would never reach the stream.
  ~TextBuffer() { flush(); }

  TextBuffer& operator<<(std::string_view text) {
    text_ += text;
    return *this;
  }
  TextBuffer& operator<<(uint64_t value) {
    append_decimal(text_, value);
    return *this;
  }
  void flush_if_full() {
    if (text_.size() >= kFlushSize) flush();
  }
  void flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  static constexpr size_t kFlushSize = 64 * 1024;
  std::ostream& out_;
  std::string text_;
};

// Indexed by shown_type().
constexpr std::string_view kTypeLines[] = {
    "Block type:                     Site\n",
    "Block type:                     Task\n",
    "Block type:                     Unknown\n",
};

void print_one(TextBuffer& out, const Block& block) {
  out << "Block ID:                       " << block.id() << "\n";
  // The index is not checked, so shown_type must return 0, 1 or 2; a further type needs its own
  // line in the table.
  out << kTypeLines[shown_type(block.type())];
  out << "Block name:                     " << block.name() << "\n";
  out << "Block instances:                " << block.instances() << "\n";
  out << "Instruction count:              " << block.instructions() << "\n";
  out << "Callstack depth:                " << uint64_t{block.callstack().size()} << "\n";
  out << "Hit maps:                       " << uint64_t{block.maps().size()} << "\n";
  uint64_t position = 0;
  for (const auto& map : block.maps()) {
    out << "  - map #" << position++ << ":\n";
    out << "           address size = " << uint64_t{map->addr_size()} << "\n";
    out << "           hits         = " << map->hits() << "\n";
  }
  out << "\n\n";
  out.flush_if_full();
}

}  // namespace

void print_block(std::ostream& stream, const Block& block) {
  TextBuffer out(stream);
  for_each_block_depth_first(block, [&](const Block& current) { print_one(out, current); });
}

int run_summary(const std::string& result_file) {
  const ResultFile file = ResultFile::open(result_file);
  if (!loaded_or_reported(file, std::cerr)) return 1;
  print_block(std::cout, file.root());
  // Said after the summary, where a reader of the output looks last.
  std::cout.flush();
  print_load_notes(file.notes(), result_file, std::cerr);
  // Load notes do not change the status: a file that opened but had records passed over still
  // gives 0.
  return 0;
}

}  // namespace zemlo
