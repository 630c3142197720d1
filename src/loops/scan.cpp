#include "loops/scan.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cfg/code_loops.h"
#include "loops/loop_definitions_file.h"
#include "symbols/elf_file.h"
#include "symbols/file_code_context.h"

namespace zemlo {

namespace {

// The machine code of the function to analyse.
struct FunctionCode {
  const uint8_t* bytes = nullptr;  // in the mapped file
  uint64_t size = 0;
  uint64_t start_address = 0;  // module-relative address of the first byte
  // All ranges of the function's code, the analysed one included.
  std::vector<AddressRange> function_ranges;
};

void print_not_found(const std::string& function_name) {
  std::cerr << "Function " << function_name << " wasn't found\n";
}

// A C++ name as the source spells it; `mangled` itself when it is not one.
std::string demangled(const std::string& mangled) {
  int status = 0;
  char* text = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !text) return mangled;
  std::string result = text;
  std::free(text);
  return result;
}

// A name without its parameter list: "ns::f(int) const" gives "ns::f".
std::string without_parameters(const std::string& name) {
  const auto open = name.find('(');
  return open == std::string::npos ? name : name.substr(0, open);
}

// Lists, on standard error, the functions whose source-level name is
// `name`: what a user who typed "ns::f" is looking for.
void print_demangled_matches(const std::vector<FunctionSymbol>& symbols, const std::string& name) {
  constexpr size_t kShown = 10;
  std::vector<std::string> matches;
  for (const FunctionSymbol& symbol : symbols) {
    const std::string mangled(symbol.name);
    const std::string readable = demangled(mangled);
    if (readable == mangled) continue;
    if (readable == name || without_parameters(readable) == name) {
      matches.push_back(mangled + "  " + readable);
    }
  }
  if (matches.empty()) return;
  std::cerr << "zemloclient: names must match a symbol exactly; these are named " << name
            << " in the source:\n";
  for (size_t i = 0; i < matches.size() && i < kShown; ++i) {
    std::cerr << "zemloclient:   " << matches[i] << "\n";
  }
  if (matches.size() > kShown) {
    std::cerr << "zemloclient:   and " << matches.size() - kShown << " more\n";
  }
}

// The symbol's first range larger than 5 bytes: shorter ones are too small
// to hold a loop, and a split function's entry part may be just a jump.
// Those passed over are printed.
const AddressRange* choose_range(const std::vector<AddressRange>& ranges) {
  for (const AddressRange& range : ranges) {
    const uint64_t size = range.end - range.start;
    if (size > 5) return &range;
    std::cout << "Range: " << range.start << " - " << range.end << "\n"
              << "Size: " << size << "\n";
  }
  return nullptr;
}

// Finds `function_name` (exactly, case-sensitive) among the module's
// function symbols, the first in .symtab then .dynsym, and chooses its first
// code range larger than 5 bytes. Prints what it finds and why it fails.
bool read_function_code(ElfFile& file, const std::string& binary_file,
                        const std::string& function_name, FunctionCode* code) {
  if (!init_elf_library()) {
    std::cout << "ISymbolManager::create() returns status = "
              << "libelf cannot read this ELF version\n";
    return false;
  }
  const LoadStatus status = file.open(binary_file);
  if (status != LoadStatus::kOk) {
    std::cout << "symbolManager->loadSymbolsFromModule returns status = "
              << load_status_text(status) << "\n";
    std::cout.flush();
    std::cerr << "zemloclient: cannot " << (status == LoadStatus::kCannotOpen ? "read " : "scan ")
              << binary_file << ": " << file.failure_reason(status) << "\n";
    return false;
  }

  const std::vector<FunctionSymbol> symbols = file.function_symbols();
  auto symbol = std::find_if(symbols.begin(), symbols.end(),
                             [&](const FunctionSymbol& s) { return s.name == function_name; });
  if (symbol == symbols.end()) {
    print_not_found(function_name);
    print_demangled_matches(symbols, function_name);
    return false;
  }
  std::cout << "Found required function: " << symbol->name << "\n";

  code->function_ranges = file.function_ranges(symbol->value, symbol->size);
  const AddressRange* range = choose_range(code->function_ranges);
  if (range == nullptr) {
    print_not_found(function_name);
    return false;
  }
  code->start_address = file.module_address(range->start);
  code->size = range->end - range->start;
  // The range lies in the file's image, so its bytes are there.
  code->bytes = file.bytes_at(code->start_address, code->size);
  return code->bytes != nullptr;
}

std::vector<LoopEntry> find_loop_entries(ElfFile& file, const FunctionCode& code) {
  std::vector<LoopEntry> entries;
  // Larger code than an offset of the analysis can hold is not analysed.
  if (code.size > UINT32_MAX) return entries;
  const FileCodeContext context(file, code.function_ranges);
  find_code_loops(file.is_64bit() ? Arch::kX86_64 : Arch::kX86, code.bytes,
                  static_cast<uint32_t>(code.size), code.start_address, &context, entries);
  return entries;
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

int run_scan(const std::string& binary_file, const std::string& function_name,
             const std::string& output_file) {
  ElfFile file;
  FunctionCode code;
  if (!read_function_code(file, binary_file, function_name, &code)) return 1;
  return write_loop_definitions(binary_file, find_loop_entries(file, code), output_file);
}

}  // namespace zemlo
