// The string records about a run as the report reads them, and js/figures.js
// as the pages get them.
#include "report/figures_js.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "report/run_records.h"
#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "tree_builder.h"

namespace zemlo {
namespace {

using testing::make_block;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Only the first "=" splits a line: "function=ns::f<a=b>" gives the name "function" and the value
// "ns::f<a=b>". The last line counts without a newline too.
TEST(RunRecords, FieldsKeepTheirOrderAndTheRestOfTheLine) {
  // A value runs to the end of its line, "=" and blanks included; a line
  // without a name and "=" is passed over.
  EXPECT_EQ(
      parse_record_fields("block=7\nfunction=ns::f<a=b>\nfile=my file.c\nbroken\n=x\n"
                          "line=12")
          .fields,
      (Fields{{"block", "7"}, {"function", "ns::f<a=b>"}, {"file", "my file.c"}, {"line", "12"}}));
  EXPECT_EQ(parse_record_fields("").fields, Fields{});
}

TEST(RunRecords, NumbersAreDecimalOrHexadecimalAfter0x) {
  // The whole text has to be digits, with no sign or blank. 0x1f is 16 + 15 = 31. The largest
  // 64-bit value still fits, and one more gives nothing instead of wrapping round to 0.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"42", 42},
      {"0x1f", 31},
      {"0X10", 16},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"12a", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_record_number(text), expected) << text;
}

TEST(RunRecords, FilesEachRecordByWhatItIsAbout) {
  RunRecords records;
  // The key picks the map and the number inside the text picks the entry. "block=0x5" and
  // "block=5" are the same block, so its figures and its place both end up under 5. A module's
  // path starts after the first blank and may hold more of them. Records without a usable number,
  // or with an unknown key, add nothing.
  const std::pair<const char*, const char*> added[] = {
      {"zmod", "1 /bin/my prog"},
      {"zmod", "no-number"},
      {"zrun", "tool=zemlo 1.0\ninclusive=1"},
      {"zbst", "block=0x5\nloads=3"},
      {"zbst", "loads=9"},  // about no block
      {"zloc", "block=5\nfile=a.c"},
      {"zfrm", "module=1\naddress=0x10\nfunction=f"},
      {"zfrm", "function=g"},  // about no frame
      {"zend", "blocks=3"},
      {"xyzw", "block=5\nloads=1"},
  };
  for (const auto& [key, text] : added) add_run_record(records, key, text);
  EXPECT_EQ(records.modules, (std::map<uint64_t, std::string>{{1, "/bin/my prog"}}));
  EXPECT_TRUE(records.inclusive());
  ASSERT_EQ(records.block_figures.size(), 1u);
  // The map key is the parsed number, but the fields keep the text as written, here "0x5".
  EXPECT_EQ(records.block_figures.at(5).fields, (Fields{{"block", "0x5"}, {"loads", "3"}}));
  ASSERT_EQ(records.block_places.size(), 1u);
  EXPECT_EQ(*records.block_places.at(5).find("file"), "a.c");
  ASSERT_EQ(records.frames.size(), 1u);
  EXPECT_EQ(*records.frames.at({1, 0x10}).find("function"), "f");

  // Only inclusive=1 says that counts nest.
  for (const char* run : {"inclusive=0", "tool=zemlo", "inclusive=1 "}) {
    // The records still hold inclusive=1 from above, so the first round also shows that a later
    // zrun wins. The last text fails because its value keeps the trailing blank and so differs
    // from "1".
    add_run_record(records, "zrun", run);
    EXPECT_FALSE(records.inclusive()) << run;
  }
}

// A block's entry is put together from its zbst figures, its zloc place and the callstack in the
// tree. Block 3 has none of these and gets no entry. The "block" field is left out, as the entry's
// key already says it, and so is the frame's unknown field x.
TEST(FiguresJs, HoldsTheRunAndWhatIsKnownOfEachBlock) {
  RunRecords records;
  add_run_record(records, "zrun", "tool=zemlo 1.0\ninclusive=1");
  add_run_record(records, "zmod", "1 /bin/app");
  add_run_record(records, "zmod", "2 /lib/libc.so.6");
  add_run_record(records, "zfrm", "module=1\naddress=0x10\nfunction=main\nfile=app.c\nline=9\nx=y");
  add_run_record(records, "zbst", "block=1\nloads=10\nstride-top=8:5,-4:1");
  // Quotes and a final backslash test the escaping: written raw, the backslash would swallow the
  // closing quote of the string.
  add_run_record(records, "zloc", "block=2\nsymbol=_Z1fv \"q\" \\\nfile=f.c");

  auto root = make_block(1, Site, "root");
  Block& task = root->add_child(make_block(2, Task, "t work"));
  // Symbolized; of a known module only; of a module no zmod names.
  task.set_callstack({{0x10, 1}, {0x20, 2}, {0x30, 9}});
  root->add_child(make_block(3, Site, "s quiet"));

  EXPECT_EQ(
      make_figures_js(*root, records),
      "zemlo_figures({\n"
      "\"run\":{\"tool\":\"zemlo 1.0\",\"inclusive\":\"1\"},\n"
      "\"blocks\":{\n"
      "\"1\":{\"figures\":{\"loads\":\"10\",\"stride-top\":\"8:5,-4:1\"}},\n"
      "\"2\":{\"place\":{\"symbol\":\"_Z1fv \\\"q\\\" \\\\\",\"file\":\"f.c\"},"
      "\"callstack\":["
      "{\"module\":\"/bin/app\",\"address\":\"0x10\",\"function\":\"main\",\"file\":\"app.c\","
      "\"line\":\"9\"},"
      "{\"module\":\"/lib/libc.so.6\",\"address\":\"0x20\"},"
      "{\"module\":\"9\",\"address\":\"0x30\"}]}\n"
      "}});\n");
}

TEST(FiguresJs, WithoutRecordsTheRunAndBlocksAreEmpty) {
  auto root = make_block(1, Site, "root");
  root->add_child(make_block(2, Site, "s loop"));
  EXPECT_EQ(make_figures_js(*root, {}), "zemlo_figures({\n\"run\":{},\n\"blocks\":{\n}});\n");
}

// The tree may repeat an id, but the output has one entry per id: the second block's address 0x2
// replaces 0x1. No zmod names module 0, so its number stands in for the path.
TEST(FiguresJs, BlocksSharingAnIdShareTheLaterOnesEntry) {
  auto root = make_block(1, Site, "root");
  root->add_child(make_block(4, Task, "t a")).set_callstack({{0x1, 0}});
  root->add_child(make_block(4, Task, "t b")).set_callstack({{0x2, 0}});
  EXPECT_EQ(make_figures_js(*root, {}),
            "zemlo_figures({\n\"run\":{},\n\"blocks\":{\n"
            "\"4\":{\"callstack\":[{\"module\":\"0\",\"address\":\"0x2\"}]}\n}});\n");
}

TEST(RunRecords, AreReadFromARegularFileOnly) {
  testing::TempDir temp;
  const std::string path = temp / "result.zres";
  {
    // The stream closes with this inner scope, so the file is complete before it is read below.
    std::ofstream out(path, std::ios::binary);
    tools::ResultFileWriter writer(out);
    writer.add_string("zrun", "inclusive=1\n");
    tools::BlockSpec root;
    root.id = 1;
    root.name = "root";
    writer.add_block(root, 6);
    // Written after a block, so the reader has to get past the block's data to find it.
    writer.add_string("zbst", "block=1\nlines=64\n");
  }
  const RunRecords records = read_run_records(path);
  EXPECT_TRUE(records.inclusive());
  EXPECT_EQ(*records.block_figures.at(1).find("lines"), "64");

  // A named pipe is not opened a second time (nobody would write it), and
  // what cannot be read gives nothing.
  const std::string pipe = temp / "pipe";
  // Asserted, because without the pipe the next check would pass merely for a missing file.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for reading normally waits for a writer, so a mistake here would hang the test
  // instead of failing it.
  EXPECT_FALSE(read_run_records(pipe).inclusive());
  EXPECT_TRUE(read_run_records(temp / "missing").block_figures.empty());
}

}  // namespace
}  // namespace zemlo
