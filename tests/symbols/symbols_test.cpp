// The symbol layer on programs compiled by the build, checked against nm,
// readelf and objdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "elf_facts.h"
#include "support/files.h"
#include "support/run_command.h"
#include "symbols/eh_frame.h"
#include "symbols/elf_file.h"
#include "symbols/no_return.h"

namespace zemlo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::test_program;
using testing::write_file;

// An opened file, or the status that kept it from opening.
struct Opened {
  // Held by pointer, so that Opened can be returned by value while the ElfFile itself stays where
  // it is.
  std::unique_ptr<ElfFile> file = std::make_unique<ElfFile>();
  LoadStatus status = LoadStatus::kOk;
};

// Returns the file even when opening fails, because the failure tests go on to ask it for its
// failure_reason. The library is initialised before each open, so init_elf_library has to bear
// repeated calls.
Opened open(const std::string& path) {
  EXPECT_TRUE(init_elf_library());
  Opened opened;
  opened.status = opened.file->open(path);
  return opened;
}

// The first function symbol named `name`.
std::optional<FunctionSymbol> find_symbol(const ElfFile& file, const std::string& name) {
  for (const FunctionSymbol& symbol : file.function_symbols()) {
    if (symbol.name == name) return symbol;
  }
  return std::nullopt;
}

// An unknown name fails the test but still returns, with an empty list, so callers assert the size
// before they index the result.
std::vector<AddressRange> ranges_of(ElfFile& file, const std::string& name) {
  const auto symbol = find_symbol(file, name);
  EXPECT_TRUE(symbol) << name;
  return symbol ? file.function_ranges(symbol->value, symbol->size) : std::vector<AddressRange>{};
}

// The bytes of [address, address + size) of the file, read through its
// section headers.
std::string bytes_by_sections(const std::string& path, uint64_t address, uint64_t size) {
  const auto offset = testing::file_offset_by_sections(path, address);
  // An address outside the loaded sections gives an empty string, which cannot equal the bytes of
  // a function that has any.
  if (!offset) return "";
  return read_file(path).substr(*offset, size);
}

// One row of the parameterised tests: a compiled program and the facts about it that do not come
// from nm or readelf.
struct ProgramCase {
  const char* program;
  bool is_64bit;
  uint64_t image_start;  // where the loader places the first segment at link time
};

// Fixed-address programs start at the linker's default base; the others at 0.
const ProgramCase kPrograms[] = {
    {"sample-64-pie-O0", true, 0},
    {"sample-64-pie-O2", true, 0},
    {"sample-64-nopie-O0", true, 0x400000},
    {"sample-64-nopie-O2", true, 0x400000},
    {"sample-32-pie-O0", false, 0},
    {"sample-32-pie-O2", false, 0},
    {"sample-32-nopie-O0", false, 0x8048000},
    {"sample-32-nopie-O2", false, 0x8048000},
    {"sample-nodebug", true, 0},
    {"libsample.so", true, 0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProgramCase. Failures then show the program's name instead of the raw bytes of the struct.
void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.program; }

// Holds no state; it ties each TEST_P below to the rows of kPrograms.
class ProgramAddresses : public ::testing::TestWithParam<ProgramCase> {};

// Two kinds of address meet here. nm and function_ranges speak of link-time addresses, while
// bytes_at wants module addresses, counted from the start of the image; module_address turns the
// first into the second.
TEST_P(ProgramAddresses, OneRangePerFunctionWithAddressesAndBytesOfNmAndTheSections) {
  const std::string path = test_program(GetParam().program);
  Opened opened = open(path);
  ASSERT_EQ(opened.status, LoadStatus::kOk) << load_status_text(opened.status);
  ElfFile& file = *opened.file;
  EXPECT_EQ(file.is_64bit(), GetParam().is_64bit);

  for (const char* name : {"sum", "scale", "apply", "main"}) {
    SCOPED_TRACE(name);
    const auto nm = testing::nm_code_symbol(path, name);
    ASSERT_TRUE(nm.has_value());
    const std::vector<AddressRange> ranges = ranges_of(file, name);
    // Must be an ASSERT, since the next lines index the first range.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].start, nm->address);
    EXPECT_EQ(ranges[0].end, nm->address + nm->size);
    const uint64_t address = file.module_address(nm->address);
    // In a fixed-address program 0x401136 becomes 0x1136, as the image starts at 0x400000; in a
    // position-independent one the address stays as it is.
    EXPECT_EQ(address, nm->address - GetParam().image_start);
    const uint8_t* bytes = file.bytes_at(address, nm->size);
    ASSERT_NE(bytes, nullptr);
    // Built with an explicit length, because machine code may hold zero bytes that would end a C
    // string early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), nm->size),
              bytes_by_sections(path, nm->address, nm->size));
  }
}

// The FDE ranges readelf decodes from the file's .eh_frame, ascending.
std::vector<std::pair<uint64_t, uint64_t>> readelf_fdes(const std::string& path) {
  // An FDE line carries its range as "pc=1060..1082", hexadecimal and with the end exclusive.
  // Lines of other entries lack " FDE " or the range and are passed over.
  const testing::CommandResult frames =
      testing::run_command({"/usr/bin/readelf", "--debug-dump=frames", path});
  std::vector<std::pair<uint64_t, uint64_t>> fdes;
  std::istringstream lines(frames.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t pc = line.find(" FDE ");
    const size_t at = line.find("pc=");
    // When "pc=" was not found, this search starts at npos and finds nothing, so the check can
    // wait for the next line.
    const size_t dots = line.find("..", at);
    if (pc == std::string::npos || at == std::string::npos || dots == std::string::npos) continue;
    // The 3 skips "pc=": with "pc=1060..1082" at position 0 the dots are at 7, which leaves 7 - 0
    // - 3 = 4 digits.
    const uint64_t start = std::stoull(line.substr(at + 3, dots - at - 3), nullptr, 16);
    const uint64_t end = std::stoull(line.substr(dots + 2), nullptr, 16);
    // Empty ranges are left out, so the lists compared with this one must not hold any either.
    if (end > start) fdes.push_back({start, end});
  }
  // readelf follows the order of the table. Sorting by start means the comparison also demands
  // ascending ranges from unwind_functions.
  std::sort(fdes.begin(), fdes.end());
  return fdes;
}

// A stripped file's functions come from its unwind table: every FDE that
// readelf decodes, and the same whole or stripped.
TEST_P(ProgramAddresses, UnwindFunctionsAreTheFdesReadelfDecodes) {
  const std::string path = test_program(GetParam().program);
  Opened opened = open(path);
  ASSERT_EQ(opened.status, LoadStatus::kOk);
  std::vector<std::pair<uint64_t, uint64_t>> ours;
  for (const AddressRange& range : opened.file->unwind_functions())
    ours.push_back({range.start, range.end});
  const auto fdes = readelf_fdes(path);
  EXPECT_FALSE(fdes.empty());
  // Comparing whole lists catches a missing, extra, repeated or misplaced range alike.
  EXPECT_EQ(ours, fdes);
  TempDir dir;
  const std::string stripped = dir / "stripped";
  // strip writes to a new file, so the program that other tests share keeps its symbols. A failed
  // strip has to stop the test here, before the output is opened.
  ASSERT_EQ(testing::run_command({"/usr/bin/strip", "--strip-all", "-o", stripped, path}).status,
            0);
  Opened bare = open(stripped);
  ASSERT_EQ(bare.status, LoadStatus::kOk);
  // Shows that the symbols are really gone, so the ranges below cannot have come from them.
  EXPECT_FALSE(bare.file->has_symbol_table());
  std::vector<std::pair<uint64_t, uint64_t>> after_strip;
  for (const AddressRange& range : bare.file->unwind_functions())
    after_strip.push_back({range.start, range.end});
  // Compared with the FDEs of the unstripped file: .eh_frame is loaded at run time, so strip
  // leaves it and its addresses in place.
  EXPECT_EQ(after_strip, fdes);
}

// Debian installs the symbols and debug information of its stripped
// libraries apart, under /usr/lib/debug/.build-id/ (libc6-dbg, which
// Valgrind wants): they stand in for what strip removed.
TEST(SeparateDebugFile, GivesAStrippedLibraryItsSymbolsAndLines) {
  const std::string libc = "/lib/x86_64-linux-gnu/libc.so.6";
  // Without these paths there is nothing to test. The debug folder may also exist for other
  // packages alone, hence the second skip once the library is open.
  if (!std::filesystem::exists(libc) || !std::filesystem::exists("/usr/lib/debug/.build-id")) {
    GTEST_SKIP() << "no libc with its debug file installed (libc6-dbg)";
  }
  Opened opened = open(libc);
  ASSERT_EQ(opened.status, LoadStatus::kOk);
  ElfFile& file = *opened.file;
  if (file.separate_debug_file().empty()) GTEST_SKIP() << "libc6-dbg is not installed";
  // rfind from position 0 matches at the very start or not at all, so this tests for a prefix.
  EXPECT_EQ(file.separate_debug_file().rfind("/usr/lib/debug/.build-id/", 0), 0u);
  EXPECT_TRUE(file.has_symbol_table());
  // A static function, which only the full symbol table names.
  const auto symbol = find_symbol(file, "msort_with_tmp.part.0");
  ASSERT_TRUE(symbol);
  ASSERT_NE(file.dwarf(), nullptr);
  SourcePlace place;
  ASSERT_TRUE(file.lines().place(symbol->value, true, place));
  EXPECT_EQ(std::filesystem::path(place.file).filename(), "msort.c");
  ASSERT_FALSE(place.functions.empty());
  // The debug information gives the name in the source, without the .part.0 that the symbol
  // carries.
  EXPECT_EQ(place.functions.back(), "msort_with_tmp");
}

// A section cut anywhere gives the FDEs wholly before the cut, in order: a
// length or pointer past the end is never followed.
TEST(UnwindTable, CutAnywhereGivesTheEntriesBeforeTheCut) {
  // One program of each word size, since is_64bit is passed to the reader and both settings need
  // covering.
  for (const char* program : {"sample-64-pie-O2", "sample-32-nopie-O2"}) {
    SCOPED_TRACE(program);
    const std::string path = test_program(program);
    std::optional<testing::SectionHeader> eh_frame;
    for (const testing::SectionHeader& header : testing::section_headers(path)) {
      if (header.name == ".eh_frame") eh_frame = header;
    }
    ASSERT_TRUE(eh_frame);
    const std::string file = read_file(path);
    // Keeps the iterators that the lambda below forms inside the file's bytes.
    ASSERT_LE(eh_frame->offset + eh_frame->size, file.size());
    const bool is_64bit = std::string(program).find("-64-") != std::string::npos;
    // Each cut gets a copy of its own size, so that a read past it is one
    // that AddressSanitizer sees.
    auto ranges = [&](size_t size) {
      std::vector<uint8_t> bytes(file.begin() + eh_frame->offset,
                                 file.begin() + eh_frame->offset + size);
      // The section's address stays the same for each cut, since pointers in .eh_frame may be
      // relative to their own position and would otherwise decode to other ranges.
      return eh_frame_ranges(bytes.data(), bytes.size(), eh_frame->address, is_64bit);
    };
    const std::vector<AddressRange> whole = ranges(eh_frame->size);
    // With several entries, cuts fall between entries as well as inside them.
    ASSERT_GT(whole.size(), 2u);
    size_t previous = 0;
    // Runs from an empty section to the whole one, both included, a byte at a time.
    for (size_t cut = 0; cut <= eh_frame->size; ++cut) {
      const std::vector<AddressRange> part = ranges(cut);
      // This bound also keeps whole[i] below in range. ASSERT stops at the first bad cut instead
      // of reporting the same failure for each later one.
      ASSERT_LE(part.size(), whole.size()) << cut;
      // One more byte can complete an entry but must not lose one, so the count may not fall from
      // cut to cut.
      ASSERT_GE(part.size(), previous) << cut;
      for (size_t i = 0; i < part.size(); ++i) {
        ASSERT_EQ(part[i].start, whole[i].start) << cut;
        ASSERT_EQ(part[i].end, whole[i].end) << cut;
      }
      previous = part.size();
    }
    // The last cut is the full section, so the count must have grown to all of its entries.
    EXPECT_EQ(previous, whole.size());
  }
}

// GoogleTest allows letters, digits and underscores in these names, so sample-64-pie-O0 becomes
// sample_64_pie_O0. The results must stay distinct from each other, which matters when a program
// is added.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramAddresses, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) {
                           std::string name = info.param.program;
                           for (char& c : name) {
                             // The cast is needed because isalnum is undefined for a negative
                             // char.
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Duplicates count: a function that stands in both tables is expected twice, once for each.
TEST(Symbols, AreTheDefinedFunctionsOfSymtabThenDynsymInTableOrder) {
  for (const char* program : {"sample-64-pie-O0", "sample-32-nopie-O2", "libsample.so",
                              "libsample-stripped.so", "cold-64", "split"}) {
    SCOPED_TRACE(program);
    const std::string path = test_program(program);
    const std::vector<std::string> expected = testing::defined_function_names(path);
    // Without this, a readelf that printed nothing would agree with a symbol layer that found
    // nothing.
    ASSERT_FALSE(expected.empty());
    Opened opened = open(path);
    ASSERT_EQ(opened.status, LoadStatus::kOk);
    std::vector<std::string> names;
    for (const FunctionSymbol& symbol : opened.file->function_symbols()) {
      names.emplace_back(symbol.name);
    }
    EXPECT_EQ(names, expected);
  }
}

// GCC puts the unlikely path of checked_sum into checked_sum.cold; DWARF
// gives both parts, the one holding the symbol's address first.
TEST(Ranges, OfASplitFunctionComeFromDwarfStartingWithTheSymbolsOwnPart) {
  for (const char* program : {"cold-64", "cold-32"}) {
    SCOPED_TRACE(program);
    const std::string path = test_program(program);
    const auto hot = testing::nm_code_symbol(path, "checked_sum");
    const auto cold = testing::nm_code_symbol(path, "checked_sum.cold");
    ASSERT_TRUE(hot && cold);
    Opened opened = open(path);
    ASSERT_EQ(opened.status, LoadStatus::kOk);

    // The symbol's own size covers just the hot part, so the second range has to come from the
    // debug information.
    std::vector<AddressRange> ranges = ranges_of(*opened.file, "checked_sum");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].start, hot->address);
    EXPECT_EQ(ranges[0].end - ranges[0].start, hot->size);
    EXPECT_EQ(ranges[1].start, cold->address);
    EXPECT_EQ(ranges[1].end - ranges[1].start, cold->size);

    // Asked through the cold symbol, the same two parts come back the other way round: the first
    // range is the one that holds the address asked for.
    ranges = ranges_of(*opened.file, "checked_sum.cold");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].start, cold->address);
    EXPECT_EQ(ranges[1].start, hot->address);
  }
}

TEST(Ranges, FollowDwarfOrderAfterTheEntryPartAndFallBackToTheSymbol) {
  const std::string path = test_program("split");
  Opened opened = open(path);
  ASSERT_EQ(opened.status, LoadStatus::kOk);
  struct Case {
    const char* name;
    // The expected length of each range in bytes, in the order returned, with the entry part
    // first.
    std::vector<uint64_t> sizes;
  };
  for (const Case& c :
       {Case{"five_then_six", {5, 6}}, Case{"all_small", {5, 3}}, Case{"tiny", {3}}}) {
    SCOPED_TRACE(c.name);
    const auto nm = testing::nm_code_symbol(path, c.name);
    ASSERT_TRUE(nm);
    const std::vector<AddressRange> ranges = ranges_of(*opened.file, c.name);
    std::vector<uint64_t> sizes;
    for (const AddressRange& range : ranges) sizes.push_back(range.end - range.start);
    EXPECT_EQ(sizes, c.sizes);
    ASSERT_FALSE(ranges.empty());
    // The sizes alone would not show which part came first; the symbol's address does.
    EXPECT_EQ(ranges[0].start, nm->address);
  }
}

// Files that are no x86 executable or library, made from a real one where a
// header field is what makes the difference.
class LoadFailure : public ::testing::Test {
 protected:
  // Called while the table of cases is being built, so the files exist before the loop opens them.
  // They live as long as directory_, that is, for one test.
  std::string make_file(const std::string& name, std::string bytes) {
    write_file(directory_ / name, bytes);
    return directory_ / name;
  }
  // Overwrites the machine field, two bytes at offset 18, low byte first: 183 is stored as b7 00.
  // The text is taken by value, so the caller's copy stays intact, and it must be at least 20
  // bytes long.
  static std::string with_machine(std::string elf, uint16_t machine) {
    elf[18] = static_cast<char>(machine & 0xff);
    elf[19] = static_cast<char>(machine >> 8);
    return elf;
  }
  TempDir directory_;
};

TEST_F(LoadFailure, GivesAStatusThatNamesTheProblemAndAReasonInUsersWords) {
  const std::string elf64 = read_file(test_program("sample-64-pie-O0"));
  const std::string elf32 = read_file(test_program("sample-32-pie-O0"));
  // A 64-bit ELF header takes 64 bytes, so the cut at 40 further down ends inside it.
  ASSERT_GT(elf64.size(), 64u);
  struct Case {
    std::string path;
    LoadStatus status;
    const char* text;
    const char* reason;  // a part of the explanation
  };
  // The machine number is judged together with the file's class: 3 is i386 but is refused in a
  // 64-bit file, and 62 is x86-64 but is refused in a 32-bit one. 0x7777 is the 30583 of the
  // expected reason.
  const Case cases[] = {
      {directory_ / "missing", LoadStatus::kCannotOpen, "cannot open file", "no such file"},
      {directory_.path(), LoadStatus::kCannotOpen, "cannot open file", "it is a folder"},
      {"/dev/null", LoadStatus::kCannotOpen, "cannot open file", "not a regular file"},
      {make_file("empty", ""), LoadStatus::kNotElf, "not an ELF file", "ELF header"},
      {make_file("text", "int main() { return 0; }\n"), LoadStatus::kNotElf, "not an ELF file",
       "ELF header"},
      {make_file("truncated", elf64.substr(0, 40)), LoadStatus::kNotElf, "not an ELF file",
       "ELF header"},
      {make_file("aarch64", with_machine(elf64, 183)), LoadStatus::kOtherMachine,
       "not an x86-64 or i386 ELF file", "a program for AArch64"},
      {make_file("class64-i386", with_machine(elf64, 3)), LoadStatus::kOtherMachine,
       "not an x86-64 or i386 ELF file", "a program for i386"},
      {make_file("x32", with_machine(elf32, 62)), LoadStatus::kOtherMachine,
       "not an x86-64 or i386 ELF file", "x32"},
      {make_file("unknown-machine", with_machine(elf64, 0x7777)), LoadStatus::kOtherMachine,
       "not an x86-64 or i386 ELF file", "ELF machine 30583"},
      {test_program("sample.o"), LoadStatus::kNotExecutable, "not an executable or shared library",
       "object file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Opened opened = open(c.path);
    EXPECT_EQ(opened.status, c.status);
    EXPECT_STREQ(load_status_text(opened.status), c.text);
    // Looks for a fragment, so the rest of the explanation can be reworded without touching the
    // table.
    EXPECT_NE(opened.file->failure_reason(opened.status).find(c.reason), std::string::npos)
        << opened.file->failure_reason(opened.status);
  }
}

// A version after '@' does not matter, but the name before it must fit whole: abort_handler is not
// abort. Mangled std::__throw_ functions count too, though _ZSt__throw_, which lacks the length
// that mangling puts before a name, does not.
TEST(NoReturn, NamesAreTheRuntimesFunctionsThatNeverComeBack) {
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
    Opened opened = open(path);
    ASSERT_EQ(opened.status, LoadStatus::kOk);
    std::istringstream lines(testing::run_command({"/usr/bin/objdump", "-d", path}).out);
    int entries = 0, never_return = 0;
    for (std::string line; std::getline(lines, line);) {
      // "0000000000001070 <__cxa_throw@plt>:"
      const size_t open = line.find(" <"), at = line.find("@plt>:");
      if (open == std::string::npos || at == std::string::npos) continue;
      // Skips the two characters of " <" and stops before "@plt>:", which leaves __cxa_throw in
      // the example.
      const std::string name = line.substr(open + 2, at - open - 2);
      // objdump prints link-time addresses, while never_returns takes module addresses.
      const uint64_t address =
          opened.file->module_address(std::stoull(line.substr(0, open), nullptr, 16));
      // never_returns gets just the address and must find the function behind the entry itself;
      // objdump's name gives the expected answer. Equality checks both directions, so an ordinary
      // function marked as never returning fails too.
      EXPECT_EQ(opened.file->never_returns(address), is_no_return_name(name)) << name;
      ++entries;
      never_return += is_no_return_name(name);
    }
    // If objdump's output did not parse, the loop would check nothing and pass.
    EXPECT_GT(entries, 0);
    if (std::string(program).rfind("cold", 0) == 0) {
      EXPECT_EQ(never_return, 2);  // __cxa_throw and _Unwind_Resume
    }
  }
}

// A symbol table whose section header claims far more entries than the file
// holds (a cut or forged file): the walks for functions that never return
// end at the table's data instead of trying every claimed index.
TEST(NoReturn, SymbolTableLargerThanItsFileIsWalkedOnlyAsFarAsItsData) {
  std::string elf = read_file(test_program("sample-64-pie-O0"));
  ASSERT_GT(elf.size(), 64u);
  // Reads a little-endian number of up to 8 bytes; the bytes not copied stay zero. This relies on
  // the test running on a little-endian machine.
  auto field = [&](size_t at, size_t size) {
    uint64_t value = 0;
    std::memcpy(&value, elf.data() + at, size);
    return value;
  };
  // From the 64-bit ELF header: the file offset of the section header table, the size of one entry
  // and the number of entries.
  const uint64_t table = field(0x28, 8), entry = field(0x3A, 2), count = field(0x3C, 2);
  int patched = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t header = table + i * entry;
    // A 64-bit section header is 0x40 bytes long, so this covers the read of the type and the
    // write of the size below.
    ASSERT_LE(header + 0x40, elf.size());
    const uint64_t type = field(header + 4, 4);
    if (type != 2 /* SHT_SYMTAB */ && type != 11 /* SHT_DYNSYM */) continue;
    // At 24 bytes a symbol, 2^40 bytes claim some 45 billion entries, so a walk over each of them
    // would show as a test that does not finish.
    const uint64_t claimed = uint64_t{1} << 40;
    std::memcpy(elf.data() + header + 0x20, &claimed, sizeof claimed);
    ++patched;
  }
  // Both .symtab and .dynsym must carry the false size, or one of the walks would go untested.
  ASSERT_EQ(patched, 2);
  TempDir directory;
  const std::string path = directory / "forged";
  write_file(path, elf);
  Opened opened = open(path);
  ASSERT_EQ(opened.status, LoadStatus::kOk);
  // Address 0 of the module is where its ELF header lies, not a PLT entry, so the answer is no.
  EXPECT_FALSE(opened.file->never_returns(opened.file->module_address(0)));
}

TEST(ModuleData, BytesAreTheFilesBytesOfLoadedSegmentsOnly) {
  const std::string path = test_program("sample-32-pie-O2");
  Opened opened = open(path);
  ASSERT_EQ(opened.status, LoadStatus::kOk);
  ElfFile& file = *opened.file;
  const auto sum = testing::nm_code_symbol(path, "sum");
  ASSERT_TRUE(sum);
  const uint8_t* bytes = file.bytes_at(file.module_address(sum->address), sum->size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), sum->size),
            bytes_by_sections(path, sum->address, sum->size));
  // Past every segment, or running off one: nothing.
  EXPECT_EQ(file.bytes_at(0x7fffff00, 4), nullptr);
  // Adding this size to the address wraps round to one less than the address, so a check of the
  // end alone would let the range pass.
  EXPECT_EQ(file.bytes_at(file.module_address(sum->address), ~uint64_t{0}), nullptr);
  // The GOT is where the linker's symbol says.
  std::istringstream symbols(testing::run_command({"/usr/bin/nm", path}).out);
  std::optional<uint64_t> got;
  for (std::string line; std::getline(symbols, line);) {
    // Compares the last 22 characters, the length of the symbol's name with the space before it.
    // The size test comes first because the subtraction would wrap on a shorter line.
    if (line.size() > 22 && line.compare(line.size() - 22, 22, " _GLOBAL_OFFSET_TABLE_") == 0) {
      // stoull reads the address at the start of the line and stops at the space after it.
      got = std::stoull(line, nullptr, 16);
    }
  }
  ASSERT_TRUE(got);
  // global_offset_table gives a module address, so nm's link-time value is converted first; an
  // empty result would fail the comparison as well.
  EXPECT_EQ(file.global_offset_table(), file.module_address(*got));
}

}  // namespace
}  // namespace zemlo
