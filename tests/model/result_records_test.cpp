// The string records the tool writes about the run and its blocks, read from
// files the test writer makes: every field, what a reader does not know, and
// which block a record about a block lands on.
#include "model/result_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "model/result_file.h"
#include "resultwriter/result_writer.h"
#include "written_file.h"

namespace zemlo {
namespace {

using tools::BlockSpec;
using tools::ResultFileWriter;

using testing::block;
using testing::file_of;

TEST(ResultRecords, EveryFieldOfEveryRecord) {
  const ResultFile file = file_of([](ResultFileWriter& w) {
    w.add_string("zmod", "1 /usr/bin/app with space");
    w.add_string("zrun",
                 "tool=zemlo 0.1.0\npid=4242\nparent-pid=1\nrank=3\nprogram=/usr/bin/app\n"
                 "started=fork\nmap-side=0x40\ninclusive=1\ncolour=blue=green\nnot a field");
    w.add_block(block(1, 0, "root"));
    w.add_string("zbst",
                 "block=1\nloads=10\nload-bytes=80\nstores=5\nstore-bytes=20\nlines=7\n"
                 "lines-exact=0\nstride-unit=6\nstride-constant=4\nstride-irregular=3\n"
                 "stride-none=2\nstride-top=4096:10,-8:3,1:1\nthreads=2\nshared-lines=1\n"
                 "shared-written-lines=1\nfuture=42");
    w.add_block(block(2, 1, "s loop"), 6);
    w.add_string("zloc",
                 "block=2\nfunction=ns::f\nsymbol=_ZN2ns1fEv\nmodule=/usr/bin/app\n"
                 "address=0x1a2b\nfile=f.cpp\nline=12");
    w.add_string("zfrm", "module=1\naddress=0x40\nfunction=main\nfile=m.cpp\nline=3");
    w.add_string("zxyz", "what=ever");
    w.add_string("zend", "blocks=2\nchecksum=abc");
  });
  ASSERT_TRUE(file.loaded());
  const RunRecords& records = file.records();
  ASSERT_TRUE(records.run);
  const RunInfo& run = *records.run;
  EXPECT_EQ(run.tool, "zemlo 0.1.0");
  EXPECT_EQ(run.pid, 4242u);
  EXPECT_EQ(run.parent_pid, 1u);
  EXPECT_EQ(run.rank, 3u);
  EXPECT_EQ(run.program, "/usr/bin/app");
  EXPECT_EQ(run.started, "fork");
  EXPECT_EQ(run.map_side, 64u);
  EXPECT_EQ(run.inclusive, true);
  EXPECT_EQ(run.fields.size(), 9u);  // all of them, the one without '=' left out
  EXPECT_EQ(run.fields.back(), (RecordField{"colour", "blue=green"}));
  EXPECT_EQ(records.modules, (std::map<uint64_t, std::string>{{1, "/usr/bin/app with space"}}));
  ASSERT_EQ(records.frames.size(), 1u);
  const Frame& frame = records.frames.at({1, 0x40});
  EXPECT_EQ(frame.function, "main");
  EXPECT_EQ(frame.file, "m.cpp");
  EXPECT_EQ(frame.line, 3u);
  ASSERT_TRUE(records.end);
  EXPECT_EQ(records.end->blocks, 2u);
  EXPECT_EQ(records.end->fields, (std::vector<RecordField>{{"blocks", "2"}, {"checksum", "abc"}}));
  EXPECT_EQ(records.unknown,
            (std::vector<std::pair<std::string, std::string>>{{"zxyz", "what=ever"}}));

  const BlockFigures* figures = file.root().figures();
  ASSERT_NE(figures, nullptr);
  EXPECT_EQ(figures->loads, 10u);
  EXPECT_EQ(figures->load_bytes, 80u);
  EXPECT_EQ(figures->stores, 5u);
  EXPECT_EQ(figures->store_bytes, 20u);
  EXPECT_EQ(figures->lines, 7u);
  EXPECT_EQ(figures->lines_exact, false);
  EXPECT_EQ(figures->stride_unit, 6u);
  EXPECT_EQ(figures->stride_constant, 4u);
  EXPECT_EQ(figures->stride_irregular, 3u);
  EXPECT_EQ(figures->stride_none, 2u);
  EXPECT_EQ(figures->stride_top, (std::vector<StrideCount>{{4096, 10}, {-8, 3}, {1, 1}}));
  EXPECT_EQ(figures->threads, 2u);
  EXPECT_EQ(figures->shared_lines, 1u);
  EXPECT_EQ(figures->shared_written_lines, 1u);
  EXPECT_EQ(*find_field(figures->fields, "future"), "42");
  EXPECT_EQ(*find_field(figures->fields, "stride-top"), "4096:10,-8:3,1:1");
  EXPECT_EQ(file.root().place(), nullptr);

  const Block& loop = *file.root().children().at(0);
  EXPECT_EQ(loop.figures(), nullptr);
  const BlockPlace* place = loop.place();
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(place->function, "ns::f");
  EXPECT_EQ(place->symbol, "_ZN2ns1fEv");
  EXPECT_EQ(place->module, "/usr/bin/app");
  EXPECT_EQ(place->address, 0x1a2bu);
  EXPECT_EQ(place->file, "f.cpp");
  EXPECT_EQ(place->line, 12u);
  EXPECT_EQ(place->fields.size(), 7u);
}

// A value that cannot be read leaves its field unmeasured; the field stays as
// it was written.
TEST(ResultRecords, ValuesThatCannotBeReadAreKeptAsWritten) {
  struct Case {
    std::string field;
    std::function<bool(const BlockFigures&)> unmeasured;
  };
  const Case cases[] = {
      {"loads=-1", [](const BlockFigures& f) { return !f.loads; }},
      {"loads= 1", [](const BlockFigures& f) { return !f.loads; }},
      {"loads=18446744073709551616", [](const BlockFigures& f) { return !f.loads; }},
      {"loads=0x", [](const BlockFigures& f) { return !f.loads; }},
      {"loads=12a", [](const BlockFigures& f) { return !f.loads; }},
      {"loads=", [](const BlockFigures& f) { return !f.loads; }},
      {"lines-exact=2", [](const BlockFigures& f) { return !f.lines_exact; }},
      {"stride-top=4096", [](const BlockFigures& f) { return f.stride_top.empty(); }},
      {"stride-top=4096:1,x:2", [](const BlockFigures& f) { return f.stride_top.empty(); }},
      {"stride-top=9223372036854775808:1",
       [](const BlockFigures& f) { return f.stride_top.empty(); }},
  };
  for (const Case& c : cases) {
    const AboutBlock<BlockFigures> about = parse_block_figures("block=0x3\n" + c.field);
    EXPECT_EQ(about.block, 3u) << c.field;
    EXPECT_TRUE(c.unmeasured(about.what)) << c.field;
    ASSERT_EQ(about.what.fields.size(), 2u) << c.field;
    EXPECT_EQ(about.what.fields[1].name + "=" + about.what.fields[1].value, c.field);
  }
  EXPECT_EQ(parse_block_figures("stride-top=-9223372036854775808:1").what.stride_top,
            (std::vector<StrideCount>{{INT64_MIN, 1}}));
  EXPECT_FALSE(parse_block_figures("loads=1").block);
  // A value runs to the end of its line, '=' and blanks included; a line
  // without a name and '=' is passed over.
  EXPECT_EQ(parse_fields("function=ns::f<a=b>\nfile=my file.c\nbroken\n=x\nline=12"),
            (std::vector<RecordField>{
                {"function", "ns::f<a=b>"}, {"file", "my file.c"}, {"line", "12"}}));
  EXPECT_EQ(parse_number("0X10"), 16u);
  EXPECT_EQ(parse_number("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(parse_module("nopath"));
  // Only inclusive=1 says that counts nest.
  EXPECT_EQ(parse_run("inclusive=1").inclusive, true);
  EXPECT_EQ(parse_run("inclusive=0").inclusive, false);
  EXPECT_FALSE(parse_run("inclusive=1 ").inclusive);
}

// A record about a block lands on the block last made from a record with that
// id, as the reader links children to parents: a later block of the same id
// takes the records after it, a block that is left out takes none (not even
// the earlier block of its id gets them), a block waiting for its parent
// keeps its own, and a root named again starts without the figures of the
// one before.
TEST(ResultRecords, RecordsAboutABlockFollowTheBlockTheReaderLinked) {
  const ResultFile file = file_of([](ResultFileWriter& w) {
    w.add_block(block(1, 0, "root"));
    w.add_string("zbst", "block=1\nloads=100");
    w.add_block(block(2, 1, "a"));
    w.add_string("zbst", "block=2\nloads=1");
    w.add_block(block(2, 1, "b"));  // the same id again
    w.add_string("zbst", "block=2\nloads=2");
    w.add_block(block(3, 1, "c"));
    w.add_string("zbst", "block=3\nloads=3");
    w.add_block(block(3, 0, "stray"));  // parent 0: left out
    w.add_string("zbst", "block=3\nloads=30");
    w.add_block(block(5, 4, "d"));  // waits for block 4
    w.add_string("zloc", "block=5\nfunction=d");
    w.add_block(block(4, 1, "e"));
    w.add_string("zbst", "block=99\nloads=99");  // no such block
    w.add_block(block(1, 0, "root"));            // the root again
  });
  ASSERT_TRUE(file.loaded());
  const Block& root = file.root();
  EXPECT_EQ(root.figures(), nullptr);
  std::map<std::string, std::optional<uint64_t>> loads;
  std::map<std::string, std::string> functions;
  std::function<void(const Block&)> walk = [&](const Block& b) {
    loads[b.name()] = b.figures() ? b.figures()->loads : std::nullopt;
    if (b.place()) functions[b.name()] = b.place()->function;
    for (const auto& child : b.children()) walk(*child);
  };
  walk(root);
  EXPECT_EQ(loads, (std::map<std::string, std::optional<uint64_t>>{{"root", std::nullopt},
                                                                   {"a", 1},
                                                                   {"b", 2},
                                                                   {"c", 3},
                                                                   {"d", std::nullopt},
                                                                   {"e", std::nullopt}}));
  EXPECT_EQ(functions, (std::map<std::string, std::string>{{"d", "d"}}));
}

}  // namespace
}  // namespace zemlo
