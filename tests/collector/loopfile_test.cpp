// The loop definitions reader that the tool and brax share
// (collector/tool/zm_loopfile.c): what it makes of well-formed, odd and
// hostile files, read whole and in pieces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "zm_loopfile.h"

namespace {

void* resize(void* p, size_t size) { return std::realloc(p, size); }
const ZmLfMemory kMemory = {std::malloc, resize, std::free};

// The reader's tables in a few words:
//   modules  the module paths, "|" between them
//   loops    each loop's number in hexadecimal, ">kept" when merged
//   defs     "<module>:<address>:<b|e><loop number>", sorted as the reader
//            sorts them
std::string modules_of(const ZmLoopFile& f) {
  std::string out;
  for (uint32_t i = 0; i < f.n_modules; ++i) out += (i ? "|" : "") + std::string(f.modules[i].path);
  return out;
}

std::string loops_of(const ZmLoopFile& f) {
  std::ostringstream out;
  out << std::hex;
  for (uint32_t i = 0; i < f.n_loops; ++i) {
    out << (i ? " " : "") << f.loops[i].number;
    if (f.loops[i].kept != i) out << ">" << f.loops[f.loops[i].kept].number;
  }
  return out.str();
}

std::string defs_of(const ZmLoopFile& f) {
  std::ostringstream out;
  out << std::hex;
  for (uint32_t i = 0; i < f.n_defs; ++i) {
    const ZmLfDef& d = f.defs[i];
    out << (i ? " " : "") << d.module << ":" << d.address << ":" << (d.is_begin ? "b" : "e")
        << f.loops[d.loop].number;
  }
  return out.str();
}

struct Reading {
  ZmLoopFile file;
  Reading() { zm_loopfile_init(&file, &kMemory); }
  ~Reading() { zm_loopfile_free(&file); }
};

// Reads `text` in pieces of `piece` bytes (0: whole).
void read_text(ZmLoopFile& f, const std::string& text, size_t piece) {
  if (piece == 0) piece = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += piece)
    ASSERT_EQ(zm_loopfile_feed(&f, text.data() + at, std::min(piece, text.size() - at)), 0);
  ASSERT_EQ(zm_loopfile_finish(&f), 0);
}

struct Case {
  const char* name;
  std::string text;
  const char* modules;
  const char* loops;
  const char* defs;
  uint32_t merged = 0;
  uint32_t bad_lines = 0;
  uint32_t first_bad_line = 0;
  bool refused = false;
};

class LoopFileTest : public ::testing::TestWithParam<Case> {};

TEST_P(LoopFileTest, TablesAreTheSameReadWholeOrInPieces) {
  const Case& c = GetParam();
  for (size_t piece : {0, 1, 7, 64}) {
    SCOPED_TRACE(piece);
    Reading r;
    read_text(r.file, c.text, piece);
    EXPECT_EQ(modules_of(r.file), c.modules);
    EXPECT_EQ(loops_of(r.file), c.loops);
    EXPECT_EQ(defs_of(r.file), c.defs);
    EXPECT_EQ(r.file.merged_loops, c.merged);
    EXPECT_EQ(r.file.bad_lines, c.bad_lines);
    EXPECT_EQ(r.file.first_bad_line, c.first_bad_line);
    EXPECT_EQ(zm_loopfile_is_refused(&r.file) != 0, c.refused);
  }
}

const std::string kScanned =
    "loop_begin \"bin/app\" 0x5d0 0\n"
    "loop_end \"bin/app\" 0x600 0\n"
    "loop_end \"bin/app\" 0x618 0\n"
    "\n"
    "loop_begin \"bin/app\" 0x5e4 1\n"
    "loop_end \"bin/app\" 0x5f8 1\n"
    "\n";

INSTANTIATE_TEST_SUITE_P(
    Files, LoopFileTest,
    ::testing::Values(
        Case{"as_scan_writes_it", kScanned, "bin/app", "0 1",
             "0:5d0:b0 0:5e4:b1 0:5f8:e1 0:600:e0 0:618:e0"},
        Case{"empty_file_has_no_loops", "", "", "", ""},
        Case{"blank_lines_only", "\n\n\r\n", "", "", ""},
        Case{"groups_with_one_number_are_one_loop",
             "loop_begin \"a\" 0x10 5\nloop_end \"a\" 0x20 5\n\n"
             "loop_begin \"b\" 0x10 5\nloop_end \"b\" 0x30 5\n\n",
             "a|b", "5", "0:10:b5 0:20:e5 1:10:b5 1:30:e5"},
        Case{"two_numbers_at_one_begin_are_merged",
             kScanned + "loop_begin \"bin/app\" 0x5d0 2\nloop_end \"bin/app\" 0x700 2\n\n",
             "bin/app", "0 1 2>0", "0:5d0:b0 0:5e4:b1 0:5f8:e1 0:600:e0 0:618:e0 0:700:e0", 1},
        Case{"merging_is_transitive",
             "loop_begin \"m\" 0xa 0\n\nloop_begin \"m\" 0xa 1\nloop_begin \"m\" 0xb 1\n\n"
             "loop_begin \"m\" 0xb 2\nloop_end \"m\" 0xc 2\n\n",
             "m", "0 1>0 2>0", "0:a:b0 0:b:b0 0:c:e0", 2},
        Case{"numbers_out_of_order_find_their_loop",
             "loop_begin \"m\" 0x10 5\n\nloop_begin \"m\" 0x20 3\n\nloop_begin \"m\" 0x30 5\n\n"
             "loop_end \"m\" 0x40 3\nloop_begin \"m\" 0x50 9\n\n",
             "m", "5 3 9", "0:10:b5 0:20:b3 0:30:b5 0:40:e3 0:50:b9"},
        Case{"a_line_written_twice_is_kept_once",
             "loop_begin \"m\" 0x1 0\nloop_end \"m\" 0x2 0\nloop_end \"m\" 0x2 0\n"
             "loop_begin \"m\" 0x1 0\n\n",
             "m", "0", "0:1:b0 0:2:e0"},
        Case{"blanks_and_quotes_in_a_path_and_crlf",
             "loop_begin \"my dir/\"odd\" name\" 0xABC ff\r\nloop_end \"x\" 0x0 ff\r\n\r\n",
             "my dir/\"odd\" name|x", "ff", "0:abc:bff 1:0:eff"},
        Case{"a_c_source_is_refused_at_its_first_line",
             "#include <stdio.h>\n\nint main() { return 0; }\n", "", "", "", 0, 2, 1, true},
        Case{"bad_lines_among_loops_are_counted",
             "loop_begin \"m\" 0x1 0\nloop_begin m 0x2 1\nloop_end \"m\" 2 0\n"
             "loop_end \"m\" 0x12345678901234567 0\nloop_begin \"m\" 0x3\n"
             "loop_begin \"m\" 0x4 g\nloop_begin \"m\" 0x5 1\n",
             "m", "0 1", "0:1:b0 0:5:b1", 0, 5, 2},
        Case{"the_last_line_needs_no_line_break", "loop_begin \"m\" 0x1 0", "m", "0", "0:1:b0"},
        Case{"a_line_longer_than_the_limit_is_bad",
             "loop_begin \"" + std::string(ZM_LF_MAX_LINE, 'p') +
                 "\" 0x1 0\nloop_begin \"m\" 0x2 1\n",
             "m", "1", "0:2:b1", 0, 1, 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Each module's definitions are one run of the sorted array; each loop
// knows its first begin, and each module how many loops begin in it.
TEST(LoopFileTablesTest, ModulesHoldTheirRunOfDefinitions) {
  Reading r;
  read_text(r.file,
            "loop_begin \"b\" 0x30 0\nloop_end \"a\" 0x40 0\n\n"
            "loop_begin \"a\" 0x10 1\nloop_begin \"a\" 0x20 1\nloop_end \"a\" 0x50 1\n\n"
            "loop_begin \"a\" 0x60 2\n\nloop_end \"c\" 0x1 3\n",
            0);
  const ZmLoopFile& f = r.file;
  ASSERT_EQ(f.n_modules, 3u);
  for (uint32_t m = 0; m < f.n_modules; ++m)
    for (uint32_t i = 0; i < f.modules[m].n_defs; ++i)
      EXPECT_EQ(f.defs[f.modules[m].first_def + i].module, m);
  EXPECT_EQ(f.modules[0].n_loops, 1u);  // b: loop 0
  EXPECT_EQ(f.modules[1].n_loops, 2u);  // a: loops 1 (twice) and 2
  EXPECT_EQ(f.modules[2].n_loops, 0u);  // c: only an end
  EXPECT_EQ(f.loops[1].begin_module, 1u);
  EXPECT_EQ(f.loops[1].begin_address, 0x10u);
  EXPECT_EQ(f.loops[3].begin_module, ZM_LF_NONE);
}

// Files far larger than any real one stay linear: 200,000 loops over 20,000
// modules, and 5,000 loops that all begin and end at one address.
TEST(LoopFileTablesTest, ManyLoopsModulesAndLoopsAtOneAddress) {
  std::string text;
  for (int i = 0; i < 200000; ++i) {
    const std::string module = "\"lib" + std::to_string(i % 20000) + ".so\" ";
    std::ostringstream group;
    group << std::hex << "loop_begin " << module << "0x" << i << " " << i << "\nloop_end " << module
          << "0x" << i + 1 << " " << i << "\n\n";
    text += group.str();
  }
  Reading many;
  read_text(many.file, text, 0);
  EXPECT_EQ(many.file.n_modules, 20000u);
  EXPECT_EQ(many.file.n_loops, 200000u);
  EXPECT_EQ(many.file.n_defs, 400000u);

  text.clear();
  for (int i = 0; i < 5000; ++i) {
    std::ostringstream group;
    group << std::hex << "loop_begin \"m\" 0x100 " << i << "\nloop_end \"m\" 0x200 " << i << "\n\n";
    text += group.str();
  }
  Reading shared;
  read_text(shared.file, text, 0);
  EXPECT_EQ(shared.file.merged_loops, 4999u);
  EXPECT_EQ(defs_of(shared.file), "0:100:b0 0:200:e0");
}

// The loaded modules named beside one that was never loaded: nearest file
// name first (folders do not count), ties in their order, at most three;
// names longer than the bound are compared by their first bytes.
TEST(LoopFileNamesTest, ClosestLoadedModules) {
  EXPECT_EQ(zm_loopfile_name_distance("/lib/libbz2.so.1.0", "/usr/lib/libbz2.so.1.0.4"), 2u);
  EXPECT_EQ(zm_loopfile_name_distance("a/app", "b/app"), 0u);
  EXPECT_EQ(zm_loopfile_name_distance("", "abc"), 3u);
  const std::string long_a(1000, 'x'), long_b = std::string(300, 'x') + "y";
  EXPECT_EQ(zm_loopfile_name_distance(long_a.c_str(), long_b.c_str()), 0u);

  const char* const loaded[] = {"/usr/bin/app", "/usr/lib/libc.so.6", "/usr/lib/libbz2.so.1.0.4",
                                "/usr/lib/ld-linux-x86-64.so.2", "/opt/libbz2.so.1.0.8"};
  uint32_t closest[ZM_LF_CLOSEST];
  ASSERT_EQ(zm_loopfile_closest("/lib/libbz2.so.1.0", loaded, 5, closest), 3u);
  EXPECT_EQ(closest[0], 2u);
  EXPECT_EQ(closest[1], 4u);
  EXPECT_EQ(closest[2], 1u);
  ASSERT_EQ(zm_loopfile_closest("x", loaded, 1, closest), 1u);
  EXPECT_EQ(closest[0], 0u);
  EXPECT_EQ(zm_loopfile_closest("x", loaded, 0, closest), 0u);
}

}  // namespace
