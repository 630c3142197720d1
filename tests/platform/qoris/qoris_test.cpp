// The symbol layer on programs compiled by the build, checked against nm and
// readelf.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "elf_facts.h"
#include "platform/qoris/no_return.h"
#include "platform/qoris/qoris.h"
#include "support/files.h"
#include "support/run_command.h"

namespace QORIS {
namespace {

using zemlo::testing::read_file;
using zemlo::testing::TempDir;
using zemlo::testing::test_program;
using zemlo::testing::write_file;

// Members are destroyed in reverse order, so the module is let go before the manager that loaded
// it. After a failed load the module is null and status tells why.
struct Loaded {
  SymMgrObjectPtr<ISymbolManager> manager;
  SymMgrObjectPtr<IModule> module;
  status_t status = STATUS_OK;
};

// Loads with base 0, so the addresses of the points are relative to the module. The helpers that
// return a value use EXPECT, because gtest's ASSERT macros return from the function without one.
Loaded load(const std::string& path) {
  Loaded loaded;
  EXPECT_EQ(ISymbolManager::create(&loaded.manager), STATUS_OK);
  loaded.status = loaded.manager->loadSymbolsFromModule(path.c_str(), 0, &loaded.module, 0, 0, "");
  return loaded;
}

SymMgrObjectPtr<ISymbolIterator> all_functions(IModule& module) {
  SymMgrObjectPtr<ISymbolIterator> symbols;
  EXPECT_EQ(module.getSymbols(&symbols, kAllFunctions, 0, 0), STATUS_OK);
  return symbols;
}

// Gives the first entry of that name in table order, or null if there is none; callers have to
// check before they use it. The entry goes on living after the iterator that yielded it is gone.
SymMgrObjectPtr<ISymbolEntry> find_entry(IModule& module, const std::string& name) {
  SymMgrObjectPtr<ISymbolIterator> symbols = all_functions(module);
  for (symbols->reset(); SymMgrObjectPtr<ISymbolEntry> entry = symbols->current();
       symbols->next()) {
    if (name == entry->getSymbol()->getName()) return entry;
  }
  return {};
}

// Plain copies of what a range and its two points report, so that tests can compare numbers after
// the range objects are released.
struct RangeFacts {
  uint64_t address = 0;  // module-relative start
  // Display addresses are those of the link, the ones nm prints; they do not move with the load
  // base.
  uint64_t display_start = 0;
  uint64_t display_end = 0;
  uint64_t offset_start = 0;
  uint64_t offset_end = 0;
  uint64_t size = 0;
};

// Keeps the order in which the ranges are yielded, which the tests on split functions rely on. The
// iterator is used as handed out, without a reset.
std::vector<RangeFacts> ranges_of(ISymbolEntry& entry) {
  std::vector<RangeFacts> facts;
  SymMgrObjectPtr<IRangeIterator> ranges = entry.getSymbol()->getRanges();
  for (; SymMgrObjectPtr<IRange> range = ranges->current(); ranges->next()) {
    SymMgrObjectPtr<IRangePoint> start = range->getStart();
    SymMgrObjectPtr<IRangePoint> end = range->getEnd();
    // Positional: the order has to match the fields of RangeFacts. All six are 64-bit numbers, so
    // the compiler would not notice a swap.
    facts.push_back({start->address(), start->displayAddress(), end->displayAddress(),
                     start->fileOffset(), end->fileOffset(), range->getSize()});
  }
  return facts;
}

struct ProgramCase {
  const char* program;
  arch_t arch;
  uint64_t image_start;  // where the loader places the first segment at link time
};

// Fixed-address programs start at the linker's default base; the others at 0.
const ProgramCase kPrograms[] = {
    {"sample-64-pie-O0", ARCH_X86_64, 0},
    {"sample-64-pie-O2", ARCH_X86_64, 0},
    {"sample-64-nopie-O0", ARCH_X86_64, 0x400000},
    {"sample-64-nopie-O2", ARCH_X86_64, 0x400000},
    {"sample-32-pie-O0", ARCH_X86, 0},
    {"sample-32-pie-O2", ARCH_X86, 0},
    {"sample-32-nopie-O0", ARCH_X86, 0x8048000},
    {"sample-32-nopie-O2", ARCH_X86, 0x8048000},
    {"sample-nodebug", ARCH_X86_64, 0},
    {"libsample.so", ARCH_X86_64, 0},
};

// gtest finds this by argument-dependent lookup and prints the program name as the parameter,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.program; }

class ProgramAddresses : public testing::TestWithParam<ProgramCase> {};

// Runs once for each entry of kPrograms. The expected values come from nm and the section table,
// not from the layer under test, so both sides are worked out independently.
TEST_P(ProgramAddresses, OneRangePerFunctionWithAddressesOfNmAndOffsetsOfTheSections) {
  const std::string path = test_program(GetParam().program);
  Loaded loaded = load(path);
  ASSERT_EQ(loaded.status, STATUS_OK) << toUString(loaded.status);
  EXPECT_EQ(loaded.module->getArch(), GetParam().arch);

  for (const char* name : {"sum", "scale", "apply", "main"}) {
    SCOPED_TRACE(name);
    const auto nm = zemlo::testing::nm_code_symbol(path, name);
    ASSERT_TRUE(nm.has_value());
    // The offset comes from the section that holds the address, so it also checks how the layer
    // maps addresses to places in the file.
    const auto offset = zemlo::testing::file_offset_by_sections(path, nm->address);
    ASSERT_TRUE(offset.has_value());
    SymMgrObjectPtr<ISymbolEntry> entry = find_entry(*loaded.module.get(), name);
    ASSERT_TRUE(entry);

    const std::vector<RangeFacts> ranges = ranges_of(*entry.get());
    ASSERT_EQ(ranges.size(), 1u);
    const RangeFacts& range = ranges[0];
    EXPECT_EQ(range.display_start, nm->address);
    // The end is exclusive, the first address after the function, so end minus start equals the
    // size.
    EXPECT_EQ(range.display_end, nm->address + nm->size);
    EXPECT_EQ(range.size, nm->size);
    // Module-relative means counted from the first segment: with image start 0x400000, a function
    // nm shows at 0x401200 is expected at 0x1200. For position-independent programs the two
    // numbers are equal.
    EXPECT_EQ(range.address, nm->address - GetParam().image_start);
    EXPECT_EQ(range.offset_start, *offset);
    EXPECT_EQ(range.offset_end, *offset + nm->size);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramAddresses, testing::ValuesIn(kPrograms),
                         [](const auto& info) {
                           std::string name = info.param.program;
                           // gtest allows only letters, digits and underscores in the name of a
                           // parameterised test, so "libsample.so" becomes "libsample_so".
                           for (char& c : name) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(Symbols, AreTheDefinedFunctionsOfSymtabThenDynsymInTableOrder) {
  for (const char* program : {"sample-64-pie-O0", "sample-32-nopie-O2", "libsample.so",
                              "libsample-stripped.so", "cold-64", "split"}) {
    SCOPED_TRACE(program);
    const std::string path = test_program(program);
    const std::vector<std::string> expected = zemlo::testing::defined_function_names(path);
    // An empty list on both sides would compare equal and prove nothing.
    ASSERT_FALSE(expected.empty());
    Loaded loaded = load(path);
    ASSERT_EQ(loaded.status, STATUS_OK);
    SymMgrObjectPtr<ISymbolIterator> symbols = all_functions(*loaded.module.get());
    // Twice: reset must start the walk over.
    for (int round = 0; round < 2; ++round) {
      std::vector<std::string> names;
      symbols->reset();
      for (; SymMgrObjectPtr<ISymbolEntry> entry = symbols->current(); symbols->next()) {
        names.push_back(entry->getSymbol()->getName());
      }
      // Compares whole vectors, so the order and repeated names count as well as the set of names.
      EXPECT_EQ(names, expected);
      symbols->next();  // past the end stays at the end
      EXPECT_FALSE(symbols->current());
    }
  }
}

TEST(Symbols, FilterChoosesTablesAndKinds) {
  Loaded loaded = load(test_program("libsample.so"));
  ASSERT_EQ(loaded.status, STATUS_OK);
  // Counts the symbols a filter lets through, with a new iterator for each call, so the counts do
  // not affect one another.
  auto count = [&](uint32_t filter) {
    SymMgrObjectPtr<ISymbolIterator> symbols;
    EXPECT_EQ(loaded.module->getSymbols(&symbols, filter, 0, 0), STATUS_OK);
    int found = 0;
    for (symbols->reset(); symbols->current(); symbols->next()) ++found;
    return found;
  };
  const int all = count(kAllFunctions);
  const int statics = count(SYMBOLS_STATIC | SYMBOLS_FUNCTIONS);
  const int dynamics = count(SYMBOLS_DYNAMIC | SYMBOLS_FUNCTIONS);
  EXPECT_GT(statics, 0);
  EXPECT_GT(dynamics, 0);
  // A function listed in both tables is counted twice: the full walk is one table after the other,
  // without merging.
  EXPECT_EQ(all, statics + dynamics);
  EXPECT_EQ(count(SYMBOLS_STATIC | SYMBOLS_DYNAMIC), 0);  // no kind chosen
  EXPECT_EQ(count(SYMBOLS_FUNCTIONS), 0);                 // no table chosen
  SymMgrObjectPtr<ISymbolIterator> symbols;
  // The argument after the filter has to be 0; another value is refused, not ignored.
  EXPECT_EQ(loaded.module->getSymbols(&symbols, kAllFunctions, 1, 0), STATUS_INVALID_ARGUMENT);
}

// GCC puts the unlikely path of checked_sum into checked_sum.cold; DWARF
// gives both parts, the one holding the symbol's address first.
TEST(Ranges, OfASplitFunctionComeFromDwarfStartingWithTheSymbolsOwnPart) {
  for (const char* program : {"cold-64", "cold-32"}) {
    SCOPED_TRACE(program);
    const std::string path = test_program(program);
    const auto hot = zemlo::testing::nm_code_symbol(path, "checked_sum");
    const auto cold = zemlo::testing::nm_code_symbol(path, "checked_sum.cold");
    // Both symbols must exist before they are dereferenced; without a separate cold part the
    // program would not exercise split ranges at all.
    ASSERT_TRUE(hot && cold);
    Loaded loaded = load(path);
    ASSERT_EQ(loaded.status, STATUS_OK);

    SymMgrObjectPtr<ISymbolEntry> hot_entry = find_entry(*loaded.module.get(), "checked_sum");
    ASSERT_TRUE(hot_entry);
    std::vector<RangeFacts> ranges = ranges_of(*hot_entry.get());
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].display_start, hot->address);
    EXPECT_EQ(ranges[0].size, hot->size);
    EXPECT_EQ(ranges[1].display_start, cold->address);
    EXPECT_EQ(ranges[1].size, cold->size);
    // Compares a number with an optional, so a missing section offset fails the check too.
    EXPECT_EQ(ranges[1].offset_start, zemlo::testing::file_offset_by_sections(path, cold->address));

    SymMgrObjectPtr<ISymbolEntry> cold_entry = find_entry(*loaded.module.get(), "checked_sum.cold");
    ASSERT_TRUE(cold_entry);
    ranges = ranges_of(*cold_entry.get());
    // Asked through the cold symbol, the same function gives the same two parts, now with the cold
    // one in front.
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].display_start, cold->address);
    EXPECT_EQ(ranges[1].display_start, hot->address);
  }
}

TEST(Ranges, FollowDwarfOrderAfterTheEntryPartAndFallBackToTheSymbol) {
  const std::string path = test_program("split");
  Loaded loaded = load(path);
  ASSERT_EQ(loaded.status, STATUS_OK);
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;
  };
  // Sizes are in bytes, in the order expected from the layer: five_then_six has a part of 5 bytes
  // followed by one of 6, and tiny has a single range of 3.
  for (const Case& c :
       {Case{"five_then_six", {5, 6}}, Case{"all_small", {5, 3}}, Case{"tiny", {3}}}) {
    SCOPED_TRACE(c.name);
    const auto nm = zemlo::testing::nm_code_symbol(path, c.name);
    ASSERT_TRUE(nm);
    SymMgrObjectPtr<ISymbolEntry> entry = find_entry(*loaded.module.get(), c.name);
    ASSERT_TRUE(entry);
    const std::vector<RangeFacts> ranges = ranges_of(*entry.get());
    std::vector<uint64_t> sizes;
    for (const RangeFacts& range : ranges) sizes.push_back(range.size);
    EXPECT_EQ(sizes, c.sizes);
    // However the remaining parts are ordered, the one that starts at the symbol's own address has
    // to lead.
    EXPECT_EQ(ranges[0].display_start, nm->address);
  }
}

TEST(Objects, OutliveTheManagerModuleAndIterationThatMadeThem) {
  // Declared outside the inner block, so that they are still held when the manager and the module
  // in it are released.
  SymMgrObjectPtr<IRange> range;
  SymMgrObjectPtr<ISymbolEntry> entry;
  {
    Loaded loaded = load(test_program("sample-64-pie-O2"));
    ASSERT_EQ(loaded.status, STATUS_OK);
    entry = find_entry(*loaded.module.get(), "sum");
    ASSERT_TRUE(entry);
    // The range iterator is a temporary and is gone after this statement, which leaves the range
    // as the only thing kept from the iteration.
    range = entry->getSymbol()->getRanges()->current();
  }
  ASSERT_TRUE(range);
  EXPECT_STREQ(entry->getSymbol()->getName(), "sum");
  // Objects are dropped one by one from here: the range has to work without its entry, and the end
  // point without its range. Each must hold on to what it reads from.
  entry.reset();
  SymMgrObjectPtr<IRangePoint> end = range->getEnd();
  range.reset();
  EXPECT_GT(end->displayAddress(), 0u);
}

TEST(Load, BaseIsAddedToModuleRelativeAddresses) {
  const std::string path = test_program("sample-64-nopie-O0");
  SymMgrObjectPtr<ISymbolManager> manager;
  ASSERT_EQ(ISymbolManager::create(&manager), STATUS_OK);
  SymMgrObjectPtr<IModule> module;
  ASSERT_EQ(manager->loadSymbolsFromModule(path.c_str(), 0x10000, &module, 0, 0, ""), STATUS_OK);
  SymMgrObjectPtr<ISymbolEntry> entry = find_entry(*module.get(), "sum");
  ASSERT_TRUE(entry);
  const auto nm = zemlo::testing::nm_code_symbol(path, "sum");
  // The link-time start 0x400000 is taken off and the base put on: nm's 0x401200 would become
  // 0x11200.
  EXPECT_EQ(ranges_of(*entry.get())[0].address, nm->address - 0x400000 + 0x10000);
}

// Files that are no x86 executable or library, made from a real one where a
// header field is what makes the difference.
class LoadFailure : public testing::Test {
 protected:
  // The bytes travel as a std::string with its length, so the zero bytes of an ELF header are
  // kept. Returns the path of the new file.
  std::string make_file(const std::string& name, std::string bytes) {
    write_file(directory_ / name, bytes);
    return directory_ / name;
  }
  // The machine is a 16-bit field at offset 18 of the ELF header, in 32-bit and 64-bit files
  // alike, stored here low byte first: 183 becomes 0xb7, 0x00. Needs at least 20 bytes of input.
  static std::string with_machine(std::string elf, uint16_t machine) {
    elf[18] = static_cast<char>(machine & 0xff);
    elf[19] = static_cast<char>(machine >> 8);
    return elf;
  }
  TempDir directory_;
};

TEST_F(LoadFailure, GivesAStatusThatNamesTheProblem) {
  const std::string elf64 = read_file(test_program("sample-64-pie-O0"));
  const std::string elf32 = read_file(test_program("sample-32-pie-O0"));
  // An ELF64 header is 64 bytes long, so the cut to 40 bytes further down ends inside the header.
  ASSERT_GT(elf64.size(), 64u);
  struct Case {
    std::string path;
    status_t status;
    const char* text;
  };
  // The last two patched headers carry machine numbers that are accepted elsewhere, i386 in a
  // 64-bit file and x86-64 in a 32-bit one: class and machine have to agree. The object file is
  // left unpatched and is refused for its type alone.
  const Case cases[] = {
      {directory_ / "missing", STATUS_CANNOT_OPEN_FILE, "cannot open file"},
      {directory_.path(), STATUS_CANNOT_OPEN_FILE, "cannot open file"},
      {make_file("empty", ""), STATUS_NOT_ELF, "not an ELF file"},
      {make_file("text", "int main() { return 0; }\n"), STATUS_NOT_ELF, "not an ELF file"},
      {make_file("truncated", elf64.substr(0, 40)), STATUS_NOT_ELF, "not an ELF file"},
      {make_file("aarch64", with_machine(elf64, 183)), STATUS_UNSUPPORTED_MACHINE,
       "not an x86-64 or i386 ELF file"},
      {make_file("class64-i386", with_machine(elf64, 3)), STATUS_UNSUPPORTED_MACHINE,
       "not an x86-64 or i386 ELF file"},
      {make_file("x32", with_machine(elf32, 62)), STATUS_UNSUPPORTED_MACHINE,
       "not an x86-64 or i386 ELF file"},
      {test_program("sample.o"), STATUS_UNSUPPORTED_FILE_TYPE,
       "not an executable or shared library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Loaded loaded = load(c.path);
    EXPECT_EQ(loaded.status, c.status);
    EXPECT_STREQ(toUString(loaded.status), c.text);
    // A failed load must leave the caller's pointer null.
    EXPECT_FALSE(loaded.module);
  }
}

TEST(Load, RejectsArgumentsItDoesNotKnow) {
  const std::string path = test_program("sample-64-pie-O0");
  SymMgrObjectPtr<ISymbolManager> manager;
  ASSERT_EQ(ISymbolManager::create(&manager), STATUS_OK);
  SymMgrObjectPtr<IModule> module;
  // Each call breaks one argument and leaves the others valid, so the refusal can only come from
  // that one.
  EXPECT_EQ(manager->loadSymbolsFromModule(path.c_str(), 0, &module, 1, 0, ""),
            STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(manager->loadSymbolsFromModule(path.c_str(), 0, &module, 0, 0, "/usr/lib/debug"),
            STATUS_INVALID_ARGUMENT);
  EXPECT_FALSE(module);
  // An unknown code still gets a text, not null, so callers can print any status.
  EXPECT_STREQ(toUString(12345), "unknown status");
}

TEST(NoReturn, NamesAreTheRuntimesFunctionsThatNeverComeBack) {
  // Names match whole, so abort_handler and atexit are not taken for abort and exit, while a
  // version after @ is ignored. The mangled throw helpers carry the length of their name, as the
  // 20 in front of __throw_length_error; without a length the name does not count.
  const std::pair<const char*, bool> cases[] = {
      {"abort", true},
      {"exit", true},
      {"__stack_chk_fail", true},
      {"__stack_chk_fail_local", true},
      {"__cxa_throw", true},
      {"_Unwind_Resume", true},
      {"__assert_fail", true},
      {"longjmp", true},
      {"abort@GLIBC_2.2.5", true},
      {"_ZSt20__throw_length_errorPKc", true},
      {"_ZSt9terminatev", true},
      {"", false},
      {"abort_handler", false},
      {"atexit", false},
      {"__cxa_allocate_exception", false},
      {"_ZSt4cout", false},
      {"_ZSt__throw_", false},
  };
  for (auto [name, never_returns] : cases)
    EXPECT_EQ(is_no_return_name(name), never_returns) << name;
}

// The PLT entries objdump names, checked one by one: those of functions
// that never return, and only those, are known as such, through .plt's jumps
// on x86-64 and, in i386 position-independent code, through the GOT.
TEST(NoReturn, PltEntriesOfFunctionsThatNeverReturn) {
  for (const char* program : {"cold-64", "cold-32", "sample-64-pie-O2", "sample-32-nopie-O2"}) {
    SCOPED_TRACE(program);
    const std::string path = test_program(program);
    SymMgrObjectPtr<ISymbolManager> manager;
    ASSERT_EQ(ISymbolManager::create(&manager), STATUS_OK);
    SymMgrObjectPtr<IModule> module;
    ASSERT_EQ(manager->loadSymbolsFromModule(path.c_str(), 0, &module, 0, 0, ""), STATUS_OK);
    std::istringstream lines(zemlo::testing::run_command({"/usr/bin/objdump", "-d", path}).out);
    int entries = 0, never_return = 0;
    for (std::string line; std::getline(lines, line);) {
      // "0000000000001070 <__cxa_throw@plt>:"
      const size_t open = line.find(" <"), at = line.find("@plt>:");
      // Keeps only the headings of PLT entries. A call to one shows its name without the colon
      // after the bracket and is passed over.
      if (open == std::string::npos || at == std::string::npos) continue;
      // In the line above, " <" is at 16 and "@plt>:" at 29, so 11 characters from 18 on give
      // __cxa_throw.
      const std::string name = line.substr(open + 2, at - open - 2);
      // objdump prints link-time addresses in hexadecimal, while the module is asked by its own
      // addresses; the two differ for programs linked at a fixed base.
      const uint64_t address =
          module->moduleAddress(std::stoull(line.substr(0, open), nullptr, 16));
      // Checked in both directions: an entry of an ordinary function must not be reported either.
      EXPECT_EQ(module->isNoReturnFunction(address), is_no_return_name(name)) << name;
      ++entries;
      never_return += is_no_return_name(name);
    }
    // If objdump's output stopped matching the pattern, no entry would be checked and the loop
    // would pass without testing anything.
    EXPECT_GT(entries, 0);
    if (std::string(program).rfind("cold", 0) == 0) {
      EXPECT_EQ(never_return, 2);  // __cxa_throw and _Unwind_Resume
    }
  }
}

TEST(ModuleData, ReadBytesGivesTheFilesBytesOfLoadedSegmentsOnly) {
  const std::string path = test_program("sample-32-pie-O2");
  SymMgrObjectPtr<ISymbolManager> manager;
  ASSERT_EQ(ISymbolManager::create(&manager), STATUS_OK);
  SymMgrObjectPtr<IModule> module;
  ASSERT_EQ(manager->loadSymbolsFromModule(path.c_str(), 0, &module, 0, 0, ""), STATUS_OK);
  const auto sum = zemlo::testing::nm_code_symbol(path, "sum");
  ASSERT_TRUE(sum);
  const auto offset = zemlo::testing::file_offset_by_sections(path, sum->address);
  ASSERT_TRUE(offset);
  // Reads the same bytes straight from the file at the offset taken from the section table,
  // without going through the module.
  std::ifstream file(path, std::ios::binary);
  std::vector<char> expected(sum->size);
  file.seekg(static_cast<std::streamoff>(*offset));
  file.read(expected.data(), static_cast<std::streamsize>(expected.size()));
  std::vector<char> bytes(sum->size);
  ASSERT_TRUE(module->readBytes(module->moduleAddress(sum->address), bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, expected);
  // Past every segment, or running off one: nothing.
  EXPECT_FALSE(module->readBytes(0x7fffff00, bytes.data(), 4));
  // With this size, address plus size wraps around 64 bits, so a bounds check on the plain sum
  // could let it through. It has to fail before the small buffer is written.
  EXPECT_FALSE(module->readBytes(module->moduleAddress(sum->address), bytes.data(), ~uint64_t{0}));
  // The GOT is where the linker's symbol says.
  std::istringstream symbols(zemlo::testing::run_command({"/usr/bin/nm", path}).out);
  std::optional<uint64_t> got;
  for (std::string line; std::getline(symbols, line);) {
    // The symbol name with its leading space is 22 characters; a longer line has the address and
    // type in front of it.
    if (line.size() > 22 && line.compare(line.size() - 22, 22, " _GLOBAL_OFFSET_TABLE_") == 0) {
      // Parsing stops at the first character that is no hexadecimal digit, the space after the
      // address.
      got = std::stoull(line, nullptr, 16);
    }
  }
  ASSERT_TRUE(got);
  // nm gives the link-time address, so it is converted before the comparison.
  EXPECT_EQ(module->getGlobalOffsetTable(), module->moduleAddress(*got));
}

}  // namespace
}  // namespace QORIS
