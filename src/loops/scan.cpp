#include "loops/scan.h"

#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "loops/loop_definitions_file.h"
#include "platform/qoris/arch.h"
#include "platform/qoris/qoris.h"

namespace zemlo {

namespace {

using DUNEL::IBasicBlockAnalyzer;
using DUNEL::ILoop;
using DUNEL::ILoopIterator;
using DUNEL::kNoAddress;
using QORIS::SymMgrObjectPtr;

// The machine code of the function to analyse.
struct FunctionCode {
  std::vector<uint8_t> bytes;
  QORIS::arch_t arch = QORIS::ARCH_UNKNOWN;
  uint64_t start_address = 0;  // where the symbol layer places the first byte
  // The module the code comes from, which knows more about it (which calls
  // never return, what its jump tables hold).
  SymMgrObjectPtr<QORIS::IModule> module;
  // All ranges of the function's code, the analysed one included.
  std::vector<DUNEL::CodeRange> function_ranges;
};

void print_not_found(const std::string& function_name) {
  std::cerr << "Function " << function_name << " wasn't found\n";
}

// The first entry whose symbol is named exactly `name`.
SymMgrObjectPtr<QORIS::ISymbolEntry> find_symbol(QORIS::ISymbolIterator& symbols,
                                                 const std::string& name) {
  for (;;) {
    SymMgrObjectPtr<QORIS::ISymbolEntry> entry = symbols.current();
    if (!entry) return {};
    if (name == entry->getSymbol()->getName()) return entry;
    symbols.next();
  }
}

// A C++ name as the source spells it; `mangled` itself when it is not one.
std::string demangled(const char* mangled) {
  int status = 0;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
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
void print_demangled_matches(QORIS::ISymbolIterator& symbols, const std::string& name) {
  constexpr int kShown = 10;
  std::vector<std::string> matches;
  symbols.reset();
  for (; SymMgrObjectPtr<QORIS::ISymbolEntry> entry = symbols.current(); symbols.next()) {
    const char* mangled = entry->getSymbol()->getName();
    const std::string readable = demangled(mangled);
    if (readable == mangled) continue;
    if (readable == name || without_parameters(readable) == name) {
      matches.push_back(std::string(mangled) + "  " + readable);
    }
  }
  if (matches.empty()) return;
  std::cerr << "zemloclient: names must match a symbol exactly; these are named " << name
            << " in the source:\n";
  for (int i = 0; i < static_cast<int>(matches.size()) && i < kShown; ++i) {
    std::cerr << "zemloclient:   " << matches[i] << "\n";
  }
  if (matches.size() > kShown) {
    std::cerr << "zemloclient:   and " << matches.size() - kShown << " more\n";
  }
}

// Why `path` cannot be read, when it cannot: "no such file" and the like.
std::string unreadable_reason(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

// The two ends of the symbol's first range larger than 5 bytes: shorter
// ones are too small to hold a loop, and a split function's entry part may
// be just a jump. Those passed over are printed.
bool choose_range(QORIS::ISymbol& symbol, SymMgrObjectPtr<QORIS::IRangePoint>* start,
                  SymMgrObjectPtr<QORIS::IRangePoint>* end) {
  SymMgrObjectPtr<QORIS::IRangeIterator> ranges = symbol.getRanges();
  if (!ranges) return false;
  for (;; ranges->next()) {
    SymMgrObjectPtr<QORIS::IRange> range = ranges->current();
    if (!range) return false;
    *start = range->getStart();
    *end = range->getEnd();
    if (!*start || !*end) continue;
    const uint64_t size = range->getSize();
    if (size > 5) return true;
    std::cout << "Range: " << (*start)->displayAddress() << " - " << (*end)->displayAddress()
              << "\n"
              << "Size: " << size << "\n";
    start->reset();
    end->reset();
  }
}

// Every range of the symbol's code, as the analysis sees addresses: a jump
// table may send execution into any of them.
std::vector<DUNEL::CodeRange> all_ranges(QORIS::ISymbol& symbol) {
  std::vector<DUNEL::CodeRange> ranges;
  SymMgrObjectPtr<QORIS::IRangeIterator> iterator = symbol.getRanges();
  for (; iterator; iterator->next()) {
    SymMgrObjectPtr<QORIS::IRange> range = iterator->current();
    if (!range) break;
    SymMgrObjectPtr<QORIS::IRangePoint> start = range->getStart();
    SymMgrObjectPtr<QORIS::IRangePoint> end = range->getEnd();
    if (start && end) ranges.push_back({start->address(), end->address()});
  }
  return ranges;
}

// The head and exits of one loop, without the loops nested in it.
LoopEntry loop_entry(ILoop& loop, DUNEL::ICFG& graph) {
  LoopEntry entry;
  entry.head = loop.getHeadAddress();
  std::vector<uint64_t>& exits = entry.exits;
  uint64_t value;
  if (SymMgrObjectPtr<DUNEL::IValueIterator> keys = loop.getBlockKeys()) {
    for (; keys->current(&value); keys->next()) {
      DUNEL::IBasicBlock* block = graph.getBlock(value);
      if (block == nullptr) continue;
      // A jump back to the head continues the loop even where the analysis
      // does not count the head as inside.
      const uint64_t target = block->getBranchTarget();
      if (target != kNoAddress && !loop.contains(target) && target != entry.head) {
        exits.push_back(target);
      }
      const uint64_t last = block->getLastInstructionAddress();
      if (last != kNoAddress) {
        const uint64_t fall_through = last + block->getLastInstructionSize();
        if (!loop.contains(fall_through)) exits.push_back(fall_through);
      }
    }
  }
  if (SymMgrObjectPtr<DUNEL::IValueIterator> further = loop.getExitAddresses()) {
    for (; further->current(&value); further->next()) {
      if (value != entry.head) exits.push_back(value);
    }
  }
  std::sort(exits.begin(), exits.end());
  exits.erase(std::unique(exits.begin(), exits.end()), exits.end());
  return entry;
}

std::vector<LoopEntry> find_loop_entries(const FunctionCode& code) {
  std::vector<LoopEntry> entries;
  const auto size = static_cast<uint32_t>(code.bytes.size());
  SymMgrObjectPtr<IBasicBlockAnalyzer> analyzer =
      code.module
          ? IBasicBlockAnalyzer::createInModule(code.module.get(), code.bytes.data(), size,
                                                code.start_address, code.function_ranges.data(),
                                                static_cast<uint32_t>(code.function_ranges.size()))
          : IBasicBlockAnalyzer::create(code.arch, code.bytes.data(), size, code.start_address, 0);
  if (!analyzer) return entries;
  SymMgrObjectPtr<DUNEL::ILoopAnalyzer> loop_analyzer =
      DUNEL::ILoopAnalyzer::create(analyzer.get(), analyzer.get());
  if (!loop_analyzer) return entries;
  SymMgrObjectPtr<ILoopIterator> loops = loop_analyzer->getLoops();
  for (; loops && loops->current() != nullptr; loops->next()) {
    add_loop_entries(entries, loops->current(), analyzer);
  }
  return entries;
}

// Finds `function_name` (exactly, case-sensitive) among the module's
// function symbols, chooses its first code range larger than 5 bytes and
// reads that range from the file. Prints what it finds and why it fails.
bool read_function_code(const std::string& binary_file, const std::string& function_name,
                        FunctionCode* code) {
  SymMgrObjectPtr<QORIS::ISymbolManager> manager;
  QORIS::status_t status = QORIS::ISymbolManager::create(&manager);
  if (status != QORIS::STATUS_OK) {
    std::cout << "ISymbolManager::create() returns status = " << QORIS::toUString(status) << "\n";
    return false;
  }
  SymMgrObjectPtr<QORIS::IModule> module;
  status = manager->loadSymbolsFromModule(binary_file.c_str(), 0, &module, 0, 0, "");
  if (status != QORIS::STATUS_OK) {
    std::cout << "symbolManager->loadSymbolsFromModule returns status = "
              << QORIS::toUString(status) << "\n";
    std::cout.flush();
    const std::string reason = unreadable_reason(binary_file);
    if (!reason.empty())
      std::cerr << "zemloclient: cannot read " << binary_file << ": " << reason << "\n";
    return false;
  }
  if (!module) return false;

  SymMgrObjectPtr<QORIS::ISymbolIterator> symbols;
  module->getSymbols(&symbols, QORIS::kAllFunctions, 0, 0);
  SymMgrObjectPtr<QORIS::ISymbolEntry> entry;
  if (symbols) {
    symbols->reset();
    entry = find_symbol(*symbols.get(), function_name);
  }
  if (!entry) {
    print_not_found(function_name);
    if (symbols) print_demangled_matches(*symbols.get(), function_name);
    return false;
  }
  QORIS::ISymbol& symbol = *entry->getSymbol();
  std::cout << "Found required function: " << symbol.getName() << "\n";

  SymMgrObjectPtr<QORIS::IRangePoint> start;
  SymMgrObjectPtr<QORIS::IRangePoint> end;
  if (!choose_range(symbol, &start, &end)) {
    print_not_found(function_name);
    return false;
  }
  const uint64_t start_address = start->address();
  // Deliberately 32 bits, as the command has always read them: a function
  // more than 4 GiB into its file, or larger than 4 GiB, is read from the
  // wrapped offset. Executables that large do not occur in practice, and
  // the loop file's addresses come from the symbol layer, not from these.
  const uint32_t file_offset = static_cast<uint32_t>(start->fileOffset());
  const uint32_t length = static_cast<uint32_t>(end->fileOffset() - start->fileOffset());

  // The symbol layer read this file a moment ago, so failing to open it again
  // is a race with its removal; the command then ends with status 1 without a
  // message of its own, as it always has.
  std::ifstream file(binary_file, std::ios::in | std::ios::binary);
  if (!file.is_open()) return false;
  // A short read leaves the rest zero: the analysis then sees padding, not
  // stale memory.
  code->bytes.assign(length, 0);
  file.seekg(file_offset, std::ios::beg);
  file.read(reinterpret_cast<char*>(code->bytes.data()), length);
  code->arch = module->getArch();
  code->start_address = start_address;
  code->module = module;
  code->function_ranges = all_ranges(symbol);
  return true;
}

}  // namespace

void add_loop_entries(std::vector<LoopEntry>& entries, ILoop* loop,
                      SymMgrObjectPtr<IBasicBlockAnalyzer> analyzer) {
  // Loops can nest as deep as the code allows, so the nesting is walked
  // with an explicit stack of iterations rather than by recursion.
  struct Level {
    SymMgrObjectPtr<ILoopIterator> loops;
    bool current_done = false;
  };
  entries.push_back(loop_entry(*loop, *analyzer.get()));
  std::vector<Level> levels;
  levels.push_back({loop->getNestedLoops()});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.loops && level.current_done) level.loops->next();
    ILoop* inner = level.loops ? level.loops->current() : nullptr;
    if (inner == nullptr) {
      levels.pop_back();
      continue;
    }
    level.current_done = true;
    entries.push_back(loop_entry(*inner, *analyzer.get()));
    levels.push_back({inner->getNestedLoops()});
  }
}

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
  FunctionCode code;
  if (!read_function_code(binary_file, function_name, &code)) return 1;
  return write_loop_definitions(binary_file, find_loop_entries(code), output_file);
}

}  // namespace zemlo
