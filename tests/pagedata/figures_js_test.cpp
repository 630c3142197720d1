// js/figures.js as the pages get it, from the records a result file holds
// about its run and its blocks.
#include "pagedata/figures_js.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "model/result_file.h"
#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "support/tree_builder.h"

namespace zemlo {
namespace {

using testing::make_block;

// The records about the run, and those hung on each block, as the loader
// makes them from a file the test writer wrote.
ResultFile file_of(const std::function<void(tools::ResultFileWriter&)>& write) {
  std::ostringstream out;
  tools::ResultFileWriter writer(out);
  write(writer);
  const std::string bytes = out.str();
  return ResultFile::from_bytes(bytes.data(), bytes.size());
}

tools::BlockSpec block_spec(uint32_t id, uint32_t parent, std::string name) {
  tools::BlockSpec made;
  made.id = id;
  made.parent_id = parent;
  made.name = std::move(name);
  return made;
}

TEST(FiguresJs, HoldsTheRunAndWhatIsKnownOfEachBlock) {
  ResultFile file = file_of([](tools::ResultFileWriter& w) {
    w.add_string("zrun", "tool=zemlo 1.0\ninclusive=1");
    w.add_string("zmod", "1 /bin/app");
    w.add_string("zmod", "2 /lib/libc.so.6");
    w.add_string("zfrm", "module=1\naddress=0x10\nfunction=main\nfile=app.c\nline=9\nx=y");
    w.add_string("zfrm", "function=g");  // about no frame
    w.add_block(block_spec(1, 0, "root"));
    w.add_string("zbst", "block=1\nloads=10\nstride-top=8:5,-4:1");
    tools::BlockSpec task = block_spec(2, 1, "t work");
    task.type = Task;
    // Symbolized; of a known module only; of a module no zmod names.
    task.callstack = {{0x10, 1}, {0x20, 2}, {0x30, 9}};
    w.add_block(task);
    w.add_string("zloc", "block=0x2\nsymbol=_Z1fv \"q\" \\\nfile=f.c");
    w.add_block(block_spec(3, 1, "s quiet"));
  });
  ASSERT_TRUE(file.loaded());
  const Block* root = &file.root();
  const RunRecords& records = file.records();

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

TEST(FiguresJs, BlocksSharingAnIdShareTheLaterOnesEntry) {
  auto root = make_block(1, Site, "root");
  root->add_child(make_block(4, Task, "t a")).set_callstack({{0x1, 0}});
  root->add_child(make_block(4, Task, "t b")).set_callstack({{0x2, 0}});
  EXPECT_EQ(make_figures_js(*root, {}),
            "zemlo_figures({\n\"run\":{},\n\"blocks\":{\n"
            "\"4\":{\"callstack\":[{\"module\":\"0\",\"address\":\"0x2\"}]}\n}});\n");
}

// Each block shows the records that came after its own record, even where
// another block has its id; the later block in the walk leaves the entry.
TEST(FiguresJs, BlocksSharingAnIdShowTheLaterOnesOwnRecords) {
  const ResultFile file = file_of([](tools::ResultFileWriter& w) {
    w.add_block(block_spec(1, 0, "root"));
    w.add_block(block_spec(4, 1, "s a"));
    w.add_string("zbst", "block=4\nloads=1");
    w.add_block(block_spec(4, 1, "s b"));
    w.add_string("zloc", "block=4\nline=2");
  });
  EXPECT_EQ(make_figures_js(file.root(), file.records()),
            "zemlo_figures({\n\"run\":{},\n\"blocks\":{\n"
            "\"4\":{\"place\":{\"line\":\"2\"}}\n}});\n");
}

}  // namespace
}  // namespace zemlo
