// A ResultFile loads the tree, keeps its file open and hands out the counters
// of a block's maps on request, checked against what loading found.
#include "model/result_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "model/result_loader.h"
#include "model/summary.h"
#include "resultwriter/result_writer.h"
#include "support/files.h"

namespace zemlo {
namespace {

using tools::BlockSpec;
using tools::MapSpec;

BlockSpec block_with_maps(uint32_t id, uint32_t parent, const std::string& name, uint64_t seed) {
  BlockSpec block;
  block.id = id;
  block.parent_id = parent;
  block.name = name;
  for (uint16_t side : {3, 0, 5}) {
    MapSpec map{side, static_cast<uint16_t>(side * 2 + 1), 1, {}, {}, {}};
    for (size_t i = 0; i < size_t{side} * side; ++i) map.cells.push_back((i * seed) % 11);
    map.edge_list_1.assign(side, 1 + seed);
    map.edge_list_2.assign(side, 2 + seed);
    block.maps.push_back(map);
  }
  return block;
}

std::string bytes_of(const std::vector<BlockSpec>& blocks, int level) {
  std::ostringstream out;
  tools::ResultFileWriter writer(out);
  for (const BlockSpec& block : blocks) writer.add_block(block, level);
  return out.str();
}

// What with_maps hands out for `block`, copied; nullopt for a null entry.
struct Copied {
  uint32_t side = 0;
  std::vector<uint64_t> cells, edge_list_1, edge_list_2;
  bool operator==(const Copied&) const = default;
};
std::vector<std::optional<Copied>> copies(const ResultFile& file, const Block& block) {
  std::vector<std::optional<Copied>> out;
  int calls = 0;
  file.with_maps(block, [&](std::span<const MapCounters* const> counters) {
    ++calls;
    for (const MapCounters* c : counters) {
      if (!c) {
        out.emplace_back();
        continue;
      }
      out.push_back(Copied{c->side,
                           {c->cells.begin(), c->cells.end()},
                           {c->edge_list_1.begin(), c->edge_list_1.end()},
                           {c->edge_list_2.begin(), c->edge_list_2.end()}});
    }
  });
  EXPECT_EQ(calls, 1);
  return out;
}

Copied copied(const HitMap& held) {
  const MapCounters c = held.counters();
  return {c.side,
          {c.cells.begin(), c.cells.end()},
          {c.edge_list_1.begin(), c.edge_list_1.end()},
          {c.edge_list_2.begin(), c.edge_list_2.end()}};
}

class ResultFileTest : public ::testing::TestWithParam<int> {
 protected:
  testing::TempDir dir_;
  const std::string path_ = dir_ / "r.zres";
  const std::vector<BlockSpec> blocks_{block_with_maps(1, 0, "root", 3),
                                       block_with_maps(2, 1, "a", 7)};
};

// The counters handed out are those a load that holds them finds, for a
// regular file, for bytes in memory and for a pipe.
TEST_P(ResultFileTest, HandsOutTheCountersAHeldLoadFinds) {
  const std::string bytes = bytes_of(blocks_, GetParam());
  testing::write_file(path_, bytes);
  Block held;
  ASSERT_TRUE(load_result_bytes(held, bytes.data(), bytes.size()));
  std::ostringstream held_text;
  print_block(held_text, held);

  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { testing::write_file(fifo, bytes); });
  ResultFile from_pipe = ResultFile::open(fifo);
  writer.join();
  ResultFile files[] = {ResultFile::open(path_), ResultFile::from_bytes(bytes.data(), bytes.size()),
                        std::move(from_pipe)};
  for (const ResultFile& file : files) {
    ASSERT_TRUE(file.loaded()) << file.failure();
    std::ostringstream text;
    print_block(text, file.root());
    EXPECT_EQ(text.str(), held_text.str());
    ASSERT_EQ(file.root().children().size(), 1u);
    const Block* blocks[] = {&file.root(), file.root().children()[0].get()};
    for (const Block* block : blocks) {
      const Block& twin = block == &file.root() ? held : *held.children()[0];
      const auto all = copies(file, *block);
      ASSERT_EQ(all.size(), 3u);
      for (size_t m = 0; m < 3; ++m) {
        SCOPED_TRACE("block " + std::to_string(block->id()) + " map " + std::to_string(m));
        EXPECT_FALSE(block->maps()[m]->holds_counters());  // the tree keeps no counters
        ASSERT_TRUE(twin.maps()[m]->holds_counters());
        EXPECT_EQ(all[m], copied(*twin.maps()[m]));
      }
    }
  }
}

// A load may hold the counters of the first blocks, within the bytes it is
// given, and leave the rest in the file: either way the same counters come
// out, read once for the blocks it holds.
TEST_P(ResultFileTest, HoldsTheCountersOfTheFirstBlocksWithinItsBytes) {
  const std::string bytes = bytes_of(blocks_, GetParam());
  testing::write_file(path_, bytes);
  Block held;
  ASSERT_TRUE(load_result_bytes(held, bytes.data(), bytes.size()));
  // Each block's maps take (9 + 6 + 25 + 10) counters of 8 bytes.
  constexpr uint64_t kOneBlock = (9 + 6 + 25 + 10) * 8;
  for (const uint64_t budget : {kOneBlock, 2 * kOneBlock}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    const ResultFile file = ResultFile::open(path_, budget);
    ASSERT_TRUE(file.loaded());
    ASSERT_EQ(file.root().children().size(), 1u);
    const Block* blocks[] = {&file.root(), file.root().children()[0].get()};
    const Block* twins[] = {&held, held.children()[0].get()};
    for (size_t b = 0; b < 2; ++b) {
      const bool holds = b == 0 || budget == 2 * kOneBlock;
      EXPECT_EQ(blocks[b]->maps()[0]->holds_counters(), holds) << "block " << b;
      const auto all = copies(file, *blocks[b]);
      ASSERT_EQ(all.size(), 3u);
      for (size_t m = 0; m < 3; ++m) EXPECT_EQ(all[m], copied(*twins[b]->maps()[m]));
    }
  }
}

// A file changed after loading cannot give counters that disagree with what
// was shown: the maps whose counters changed have none.
TEST_P(ResultFileTest, AChangedFileGivesNoCountersForWhatChanged) {
  testing::write_file(path_, bytes_of(blocks_, GetParam()));
  const ResultFile file = ResultFile::open(path_);
  ASSERT_TRUE(file.loaded());
  std::vector<BlockSpec> changed = blocks_;
  changed[1].maps[2].cells[0] += 1;  // block 2's third map only
  testing::write_file(path_, bytes_of(changed, GetParam()));
  const Block& block = *file.root().children()[0];
  const auto after_change = copies(file, block);
  ASSERT_EQ(after_change.size(), 3u);
  EXPECT_TRUE(after_change[0]);
  EXPECT_TRUE(after_change[1]);  // side 0: nothing to read
  EXPECT_FALSE(after_change[2]);
  // The file stays open with the tree: a removed file still reads.
  std::remove(path_.c_str());
  EXPECT_TRUE(copies(file, file.root())[0]);
  // A record that is no longer there gives nothing, but use is still called.
  Block elsewhere;
  elsewhere.add_map(std::make_unique<HitMap>(2, 1, 0, 0, 0));
  elsewhere.set_record_offset(1000);
  EXPECT_EQ(copies(file, elsewhere), std::vector<std::optional<Copied>>{std::nullopt});
}

// What `use` throws comes out of with_maps, after the reader has let the
// record go.
TEST_P(ResultFileTest, WhatUseThrowsComesOut) {
  testing::write_file(path_, bytes_of(blocks_, GetParam()));
  const ResultFile file = ResultFile::open(path_);
  EXPECT_THROW(file.with_maps(file.root(), [](auto) { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_TRUE(copies(file, file.root())[0]);
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, ResultFileTest, ::testing::Values(0, 6));

// Why a file could not be loaded comes from the one opening and the reader's
// code, in a user's words; the tree is the empty root.
TEST(ResultFileFailure, SaysWhy) {
  testing::TempDir dir;
  testing::write_file(dir / "one-byte", std::string(1, '\1'));
  testing::write_file(dir / "version-2", std::string("\2\0", 2));
  testing::write_file(dir / "text", "hello");
  struct Case {
    std::string path;
    std::string failure;
  };
  const Case cases[] = {
      {dir / "missing", "no such file"},
      {dir.path(), "it is a folder, not a result file"},
      {dir / "one-byte", "it is too short to be a result file (1 byte)"},
      {dir / "version-2",
       "not a result file, or one of version 2, which is not supported (versions 0 and 1 are)"},
      {dir / "text",
       "not a result file, or one of version 25960, which is not supported (versions 0 and 1 "
       "are)"},
  };
  for (const Case& c : cases) {
    const ResultFile file = ResultFile::open(c.path);
    EXPECT_FALSE(file.loaded()) << c.path;
    EXPECT_EQ(file.failure(), c.failure);
    EXPECT_EQ(file.path(), c.path);
    EXPECT_TRUE(file.root().children().empty());
    EXPECT_EQ(file.root().name(), "");
  }
  const ResultFile empty = ResultFile::from_bytes("", 0);
  EXPECT_EQ(empty.failure(), "it is too short to be a result file (0 bytes)");
}

// A complete file cut anywhere is never shown without a word: every prefix of
// one, down to its version alone, gets at least one note.
TEST(ResultFileNotes, EveryCutOfACompleteFileIsNoted) {
  std::ostringstream out;
  tools::ResultFileWriter writer(out);
  writer.add_string("zrun", "tool=zemlo 1.0\ninclusive=1\n");
  writer.add_block(block_with_maps(1, 0, "root", 3), 6);
  writer.add_string("zbst", "block=1\nloads=5\n");
  writer.add_block(block_with_maps(2, 1, "s a", 7));
  writer.add_string("zend", "blocks=2");
  const std::string bytes = out.str();
  for (size_t size = 2; size <= bytes.size(); ++size) {
    const ResultFile file = ResultFile::from_bytes(bytes.data(), size);
    ASSERT_TRUE(file.loaded());
    std::ostringstream notes;
    print_load_notes(file.notes(), "r.zres", notes);
    if (size == bytes.size()) {
      EXPECT_EQ(notes.str(), "");
    } else {
      EXPECT_NE(notes.str(), "") << "cut after " << size << " of " << bytes.size() << " bytes";
    }
  }
}

// A tree made in memory hands out the counters its maps hold.
TEST(ResultFileInMemory, HandsOutHeldCounters) {
  auto root = std::make_unique<Block>();
  root->add_map(std::make_unique<HitMap>(std::vector<uint64_t>{1, 2, 3, 4},
                                         std::vector<uint64_t>{5, 6}, std::vector<uint64_t>{7, 8},
                                         8, 0));
  root->add_map(std::make_unique<HitMap>());
  const ResultFile file(std::move(root));
  EXPECT_TRUE(file.loaded());
  const auto counters = copies(file, file.root());
  ASSERT_EQ(counters.size(), 2u);
  EXPECT_EQ(counters[0], (Copied{2, {1, 2, 3, 4}, {5, 6}, {7, 8}}));
  EXPECT_EQ(counters[1], Copied{});
}

}  // namespace
}  // namespace zemlo
