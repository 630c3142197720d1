// Feeds arbitrary files to the symbol layer: opening, listing every function,
// reading the ranges and bytes of each, and reading the functions, inlined
// copies and names of the debug information, the functions of the unwind
// table and the source places of addresses must neither crash nor read out
// of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "symbols/elf_file.h"

namespace {

// The layer reads files by path, so each input goes through one file, which
// goes away when the fuzzer exits.
class InputFile {
 public:
  InputFile() {
    char name[] = "/tmp/symbols_fuzzer_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    path_ = name;
  }
  ~InputFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& input_path() {
  static const InputFile file;
  return file.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zemlo;
  FILE* file = std::fopen(input_path().c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  if (!init_elf_library()) std::abort();
  ElfFile elf;
  const LoadStatus status = elf.open(input_path());
  if (load_status_text(status) == nullptr) std::abort();
  if (status != LoadStatus::kOk) {
    if (elf.failure_reason(status).empty()) std::abort();
    return 0;
  }

  uint64_t sink = elf.is_64bit();
  int listed = 0;
  for (const FunctionSymbol& symbol : elf.function_symbols()) {
    for (char c : symbol.name) sink += c;
    // Ranges cost a DWARF search each; a few symbols reach every path.
    if (++listed > 32) continue;
    for (const AddressRange& range : elf.function_ranges(symbol.value, symbol.size)) {
      if (range.end < range.start) std::abort();
      const uint64_t size = range.end - range.start;
      const uint8_t* bytes = elf.bytes_at(elf.module_address(range.start), size);
      // A range lies in the file's image (an empty one may end it).
      if (bytes == nullptr && size > 0) std::abort();
      for (uint64_t i = 0; i < size; i += 64) sink += bytes[i];
      sink += elf.never_returns(elf.module_address(range.start));
    }
  }
  sink += elf.global_offset_table().value_or(0);
  // What scan reads of the debug information for names and for '*'.
  if (Dwarf* dwarf = elf.dwarf()) {
    for (const DwarfNames& names : dwarf_function_names(dwarf)) sink += names.name.size();
    sink += dwarf_inlined_copies(dwarf, [](const DwarfNames&) { return true; }).size();
    sink += elf.index_debug_functions().size();
    for (const FunctionSymbol& symbol : elf.function_symbols()) {
      sink += elf.function_ranges(symbol.value, symbol.size).size();
    }
  }
  // What scan reads for a stripped file, and for the places of loops.
  int placed = 0;
  for (const AddressRange& range : elf.unwind_functions()) {
    if (range.end < range.start || !elf.in_file_image(range)) std::abort();
    if (++placed > 32) continue;
    SourcePlace place;
    sink += elf.lines().place(range.start, true, place) + place.functions.size();
  }
  if (sink == 42) std::puts("");  // keeps the reads from being optimised away
  return 0;
}
