#include "loops/scan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "loops/loop_definitions_file.h"
#include "loops/scan_by_name.h"
#include "loops/scan_code.h"
#include "loops/scan_everything.h"
#include "symbols/elf_file.h"

namespace zemlo {

namespace {

void print_not_found(const std::string& function_name) {
  std::cerr << "Function " << function_name << " wasn't found\n";
}

// Opens the binary file, or says on standard output why it cannot, in the
// command's own words, and then on standard error in plain ones.
bool open_binary(ElfFile& file, const std::string& binary_file) {
  if (!init_elf_library()) {
    std::cout << "ISymbolManager::create() returns status = "
              << "libelf cannot read this ELF version\n";
    return false;
  }
  const LoadStatus status = file.open(binary_file);
  if (status == LoadStatus::kOk) return true;
  std::cout << "symbolManager->loadSymbolsFromModule returns status = " << load_status_text(status)
            << "\n";
  std::cout.flush();
  std::cerr << "zemloclient: cannot " << (status == LoadStatus::kCannotOpen ? "read " : "scan ")
            << binary_file << ": " << file.failure_reason(status) << "\n";
  return false;
}

// The loops of the function whose symbol is named exactly `function_name`,
// letter case included: the first such symbol of .symtab, then .dynsym, and
// its first code range larger than 5 bytes. Prints what it finds; nothing
// when that range does not exist.
std::optional<std::vector<LoopEntry>> loops_of_symbol(ElfFile& file, const FunctionSymbol& symbol,
                                                      const std::string& function_name) {
  std::cout << "Found required function: " << symbol.name << "\n";
  const std::vector<AddressRange> ranges = file.function_ranges(symbol.value, symbol.size);
  const AddressRange* range = range_to_scan(ranges, true);
  if (range == nullptr) {
    print_not_found(function_name);
    return std::nullopt;
  }
  std::vector<LoopEntry> entries;
  add_range_loops(file, *range, ranges, {}, entries);
  return entries;
}

std::optional<std::vector<LoopEntry>> find_loops(ElfFile& file, const std::string& binary_file,
                                                 const std::string& function_name) {
  const std::vector<FunctionSymbol> symbols = file.function_symbols();
  auto exact = std::find_if(symbols.begin(), symbols.end(), [&](const FunctionSymbol& symbol) {
    return symbol.name == function_name;
  });
  if (exact != symbols.end()) return loops_of_symbol(file, *exact, function_name);
  const std::string module = std::filesystem::path(binary_file).filename();
  if (function_name == "*") return loops_of_every_function(file, symbols, module);
  if (std::optional<AddressRange> unwound = unwind_function_named(file, module, function_name)) {
    std::cerr << "zemloclient: scanning " << function_name
              << " (a function without a symbol, from the unwind table)\n";
    std::vector<LoopEntry> entries;
    if (unwound->end - unwound->start > 5) add_range_loops(file, *unwound, {*unwound}, {}, entries);
    return entries;
  }
  std::optional<std::vector<LoopEntry>> found = loops_by_source_name(file, symbols, function_name);
  if (!found) {
    print_not_found(function_name);
    explain_not_found(file, symbols, function_name);
  }
  return found;
}

// "zemloclient: loop <n> in <function> at <file>:<line>" for each loop, as
// the collector names its block; without line information the loop's module
// address instead.
void print_places(const std::string& binary_file, const std::vector<LoopEntry>& entries,
                  const std::vector<LoopPlace>& places) {
  const std::string module = std::filesystem::path(binary_file).filename();
  for (size_t i = 0; i < entries.size(); ++i) {
    const LoopPlace& place = places[i];
    std::cerr << "zemloclient: loop " << std::hex << i << std::dec;
    if (!place.has_line) {
      std::cerr << " (" << module << "+0x" << std::hex << entries[i].head << std::dec << ")\n";
      continue;
    }
    if (!place.source.functions.empty() && !place.source.functions.front().empty())
      std::cerr << " in " << place.source.functions.front();
    std::cerr << " at " << std::filesystem::path(place.source.file).filename().string() << ":"
              << place.source.line << "\n";
  }
}

// Beside a loop definitions file that is a regular file, the latch of each
// loop whose place is its latch rather than its head, for the collector to
// name the loop by (the loop definitions file itself keeps its format). A
// stale one from an earlier scan is removed.
void write_latches(const std::string& output_file, const std::vector<LoopEntry>& entries,
                   const std::vector<LoopPlace>& places) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(output_file, error)) return;
  const std::string path = loop_latches_path(output_file);
  const bool any = std::any_of(places.begin(), places.end(),
                               [&](const LoopPlace& place) { return place.has_line; });
  if (!any) {
    if (std::filesystem::is_regular_file(path, error)) std::filesystem::remove(path, error);
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "# loop number, begin address, the jump back that names the loop\n" << std::hex;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (places[i].has_line)
      out << i << " 0x" << entries[i].head << " 0x" << places[i].address << "\n";
  }
  out.close();
  if (!out) {
    std::cerr << "zemloclient: cannot write " << path
              << ": the collector will name the loops by their heads\n";
    std::filesystem::remove(path, error);
  }
}

}  // namespace

int write_loop_definitions(const std::string& binary_file, const std::vector<LoopEntry>& entries,
                           const std::string& output_file) {
  LoopDefinitionsFile file;
  if (!file.create(output_file)) return 1;
  std::vector<LoopExit> exits;
  for (size_t number = 0; number < entries.size(); ++number) {
    exits.clear();
    for (uint64_t address : entries[number].exits) exits.push_back({binary_file, address});
    file.write_loop_group(binary_file, entries[number].head, exits, number);
  }
  // A file cut short by a full disk must not pass for a complete one.
  return file.close() ? 0 : 1;
}

std::string loop_latches_path(const std::string& loop_file) { return loop_file + ".latches"; }

int run_scan(const std::string& binary_file, const std::string& function_name,
             const std::string& output_file) {
  ElfFile file;
  if (!open_binary(file, binary_file)) return 1;
  if (!file.separate_debug_file().empty()) {
    std::cerr << "zemloclient: " << binary_file
              << " is stripped; its symbols and debug information come from "
              << file.separate_debug_file() << "\n";
  }
  const std::optional<std::vector<LoopEntry>> entries =
      find_loops(file, binary_file, function_name);
  if (!entries) return 1;
  // Every function's loops would be too many lines to read.
  const bool say_places = function_name != "*";
  std::vector<LoopPlace> places;
  places.reserve(entries->size());
  for (const LoopEntry& entry : *entries) places.push_back(loop_place(file, entry, say_places));
  const int status = write_loop_definitions(binary_file, *entries, output_file);
  if (status != 0) return status;
  if (say_places) print_places(binary_file, *entries, places);
  write_latches(output_file, *entries, places);
  return 0;
}

}  // namespace zemlo
