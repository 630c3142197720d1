// Loops of hand-written functions whose labels say where each loop begins and
// ends, in i386 and x86-64 builds of the same source.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "elf_symbols.h"
#include "loop_scan.h"
#include "symbols/elf_file.h"
#include "symbols/file_code_context.h"

namespace zemlo {
namespace {

using testing::ElfSymbols;
using testing::scan_code;
using testing::ScanResult;

struct ExpectedLoop {
  uint64_t head = 0;
  int depth = -1;
  std::set<uint64_t> exits;
};

// Reads <function>__loop<k>_d<depth> and _exit_<x> labels.
std::vector<ExpectedLoop> expected_loops(const ElfSymbols& elf, const std::string& function,
                                         uint64_t shift) {
  std::map<int, ExpectedLoop> loops;
  std::string prefix = function + "__loop";
  for (const std::string& name : elf.names_starting_with(prefix)) {
    size_t number_end = name.find('_', prefix.size());
    int k = std::stoi(name.substr(prefix.size(), number_end - prefix.size()));
    std::string kind = name.substr(number_end + 1);
    uint64_t address = *elf.address_of(name) + shift;
    if (kind.rfind("d", 0) == 0) {
      loops[k].head = address;
      loops[k].depth = std::stoi(kind.substr(1));
    } else if (kind.rfind("exit_", 0) == 0) {
      loops[k].exits.insert(address);
    }
  }
  std::vector<ExpectedLoop> ordered;
  for (auto& [k, loop] : loops) ordered.push_back(loop);
  return ordered;
}

void expect_loops(const ScanResult& result, const std::vector<ExpectedLoop>& expected) {
  ASSERT_EQ(result.loops.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("loop " + std::to_string(i));
    EXPECT_EQ(result.loops[i].head, expected[i].head);
    EXPECT_EQ(result.loops[i].depth, expected[i].depth);
    EXPECT_EQ(result.loops[i].exits, expected[i].exits);
  }
}

struct ShapeBuild {
  const char* object;
  Arch arch;
  uint64_t shift;  // added to every address, to place the code elsewhere
};

void PrintTo(const ShapeBuild& build, std::ostream* out) { *out << build.object; }

class LoopShapes : public ::testing::TestWithParam<ShapeBuild> {};

TEST_P(LoopShapes, LoopsHeadsAndExitsMatchTheLabels) {
  const char* const kFunctions[] = {"straight",     "one_loop",     "two_loops",   "nest3",
                                    "break_return", "latches",      "goto_middle", "goto_top",
                                    "switch_loop",  "calls_loop",   "jumps_out",   "entry_loop",
                                    "self_loop",    "after_return", "middle_exit", "return_path"};
  ElfSymbols elf;
  ASSERT_TRUE(elf.load(GetParam().object));
  for (const char* function : kFunctions) {
    SCOPED_TRACE(function);
    auto code = elf.function(function);
    ASSERT_TRUE(code);
    ScanResult result =
        scan_code(GetParam().arch, code->bytes.data(), static_cast<uint32_t>(code->bytes.size()),
                  code->address + GetParam().shift);
    ASSERT_TRUE(result.analyzed);
    expect_loops(result, expected_loops(elf, function, GetParam().shift));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, LoopShapes,
                         ::testing::Values(ShapeBuild{CFG_SHAPES_32, Arch::kX86, 0},
                                           ShapeBuild{CFG_SHAPES_64, Arch::kX86_64, 0},
                                           ShapeBuild{CFG_SHAPES_64, Arch::kX86_64, 0x7ffff7a00000},
                                           ShapeBuild{CFG_SHAPES_32, Arch::kX86, 0x08048000}));

// The same labels in linked executables, analysed with what the symbol
// layer knows about the module: the PLT entry of abort, the jump tables'
// bytes and, for i386 position-independent code, the GOT.
class ModuleShapes : public ::testing::TestWithParam<const char*> {};

TEST_P(ModuleShapes, CallsThatNeverReturnAndSwitchTablesAreFollowed) {
  ElfSymbols elf;
  ASSERT_TRUE(elf.load(GetParam()));
  ASSERT_TRUE(init_elf_library());
  ElfFile file;
  ASSERT_EQ(file.open(GetParam()), LoadStatus::kOk);
  const Arch arch = file.is_64bit() ? Arch::kX86_64 : Arch::kX86;
  for (const char* function : {"fails_in_loop", "table_loop"}) {
    SCOPED_TRACE(function);
    auto code = elf.function(function);
    ASSERT_TRUE(code);
    // Labels are link-time addresses; the analysis works module-relative.
    const uint64_t address = file.module_address(code->address);
    const uint8_t* bytes = file.bytes_at(address, code->bytes.size());
    ASSERT_NE(bytes, nullptr);
    EXPECT_TRUE(std::equal(code->bytes.begin(), code->bytes.end(), bytes));
    const uint32_t size = static_cast<uint32_t>(code->bytes.size());
    const FileCodeContext context(file, {{code->address, code->address + size}});
    ScanResult result = scan_code(arch, bytes, size, address, &context);
    ASSERT_TRUE(result.analyzed);
    std::vector<ExpectedLoop> expected = expected_loops(elf, function, address - code->address);
    ASSERT_EQ(expected.size(), 1u);
    expect_loops(result, expected);
    // Without the module the table's cases are never decoded, so the loop is
    // not seen, and the failing check runs on into the loop.
    ScanResult alone = scan_code(arch, bytes, size, address);
    if (std::string(function) == "table_loop") {
      EXPECT_TRUE(alone.loops.empty());
    } else {
      ASSERT_EQ(alone.loops.size(), 1u);
      EXPECT_NE(alone.loops[0].exits, expected[0].exits);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ModuleShapes,
                         ::testing::ValuesIn(std::vector<const char*>{CFG_MODULE_SHAPES}));

}  // namespace
}  // namespace zemlo
