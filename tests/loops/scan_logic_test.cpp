// add_loop_entries and the writing of the entries, on a small hand-built set
// of loops and blocks standing in for the control-flow layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <utility>

#include "loops/scan.h"
#include "support/files.h"

namespace zemlo {
namespace {

using testing::read_file;
using testing::TempDir;

using DUNEL::kNoAddress;
using DUNEL::SymMgrObjectPtr;

// References handed out by the fakes and not yet released, over all of them.
int live_references = 0;

// A reference count that begins at one, the creator's own, which the adopt calls below hand to a
// smart pointer. The last release deletes the object, so it must come from new.
template <class Interface>
class FakeCounted : public Interface {
 public:
  FakeCounted() { ++live_references; }
  void addRef() override {
    ++references_;
    ++live_references;
  }
  void release() override {
    --live_references;
    if (--references_ == 0) delete this;
  }
  int references() const { return references_; }

 private:
  int references_ = 1;
};

class FakeValues final : public FakeCounted<DUNEL::IValueIterator> {
 public:
  explicit FakeValues(std::vector<uint64_t> values) : values_(std::move(values)) {}
  // Past the end this returns false and leaves *value untouched.
  bool current(uint64_t* value) override {
    if (position_ >= values_.size()) return false;
    *value = values_[position_];
    return true;
  }
  void next() override { ++position_; }

 private:
  std::vector<uint64_t> values_;
  size_t position_ = 0;
};

// FakeLoop and FakeLoops refer to each other, so current() is defined once FakeLoop is complete:
// only then can its pointer convert to ILoop*.
class FakeLoop;

class FakeLoops final : public FakeCounted<DUNEL::ILoopIterator> {
 public:
  // The iterator holds a copy of the list but does not own the loops, which must outlive it.
  explicit FakeLoops(std::vector<FakeLoop*> loops) : loops_(std::move(loops)) {}
  DUNEL::ILoop* current() override;
  void next() override { ++position_; }

 private:
  std::vector<FakeLoop*> loops_;
  size_t position_ = 0;
};

// A loop covering the addresses [low, high) of each span, and those of its
// nested loops.
class FakeLoop final : public DUNEL::ILoop {
 public:
  uint64_t head = 0;
  // Half-open ranges: with {0x104, 0x120}, 0x11f is inside and 0x120 is outside.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  std::vector<uint64_t> block_keys;
  std::vector<uint64_t> further_exits;
  std::vector<FakeLoop*> nested;

  uint64_t getHeadAddress() const override { return head; }
  // The head gets no special treatment: it is inside only when a span covers it. Nested loops are
  // searched recursively, one call per level.
  bool contains(uint64_t address) const override {
    for (auto [low, high] : spans) {
      if (low <= address && address < high) return true;
    }
    for (const FakeLoop* inner : nested) {
      if (inner->contains(address)) return true;
    }
    return false;
  }
  SymMgrObjectPtr<DUNEL::ILoopIterator> getNestedLoops() override {
    return SymMgrObjectPtr<DUNEL::ILoopIterator>::adopt(new FakeLoops(nested));
  }
  SymMgrObjectPtr<DUNEL::IValueIterator> getBlockKeys() override {
    return SymMgrObjectPtr<DUNEL::IValueIterator>::adopt(new FakeValues(block_keys));
  }
  SymMgrObjectPtr<DUNEL::IValueIterator> getExitAddresses() override {
    return SymMgrObjectPtr<DUNEL::IValueIterator>::adopt(new FakeValues(further_exits));
  }
};

// A null pointer marks the end of the iteration.
DUNEL::ILoop* FakeLoops::current() {
  return position_ < loops_.size() ? loops_[position_] : nullptr;
}

// The address after the block is last + size. kNoAddress as target or last stands for a block
// without a jump or without a fall-through.
class FakeBlock final : public DUNEL::IBasicBlock {
 public:
  FakeBlock(uint64_t target, uint64_t last, uint8_t size)
      : target_(target), last_(last), size_(size) {}
  uint64_t getBranchTarget() const override { return target_; }
  uint64_t getLastInstructionAddress() const override { return last_; }
  uint8_t getLastInstructionSize() const override { return size_; }

 private:
  uint64_t target_;
  uint64_t last_;
  uint8_t size_;
};

class FakeAnalyzer final : public FakeCounted<DUNEL::IBasicBlockAnalyzer> {
 public:
  std::map<uint64_t, FakeBlock> blocks;
  // Gives null for an unknown key. The pointer goes into the map, whose elements stay in place as
  // others are added.
  DUNEL::IBasicBlock* getBlock(uint64_t key) override {
    auto found = blocks.find(key);
    return found == blocks.end() ? nullptr : &found->second;
  }
};

class AddLoopEntries : public ::testing::Test {
 protected:
  AddLoopEntries() : analyzer_(SymMgrObjectPtr<FakeAnalyzer>::adopt(new FakeAnalyzer)) {}
  // Runs after each test and checks that the code under test gave back what it was handed: only
  // the fixture's own reference to the analyzer may remain.
  ~AddLoopEntries() override {
    const FakeAnalyzer* analyzer = analyzer_.get();
    EXPECT_EQ(analyzer->references(), 1) << "a reference to the analyzer was not dropped";
    // The fixture's reference is part of live_references, so it has to go before that count can be
    // zero.
    analyzer_.reset();
    EXPECT_EQ(live_references, 0) << "an iteration was not released";
  }

  // Adds the entries of the outermost loops, one call each, as run_scan does.
  std::vector<zemlo::LoopEntry> entries_of(const std::vector<FakeLoop*>& outermost) {
    std::vector<zemlo::LoopEntry> entries;
    for (FakeLoop* loop : outermost) {
      // Each call receives a reference of its own. Without the addRef, the temporary pointer would
      // release the fixture's reference when the call ends.
      zemlo::add_loop_entries(entries, loop,
                              SymMgrObjectPtr<DUNEL::IBasicBlockAnalyzer>::adopt(
                                  (analyzer_->addRef(), analyzer_.get())));
    }
    return entries;
  }

  // Makes a loop covering 16 bytes from its head, so loop(0x200) ends before 0x210. The fixture
  // owns it through a unique_ptr, so the returned pointer stays valid as loops_ grows.
  FakeLoop* loop(uint64_t head, std::vector<FakeLoop*> nested = {}) {
    loops_.push_back(std::make_unique<FakeLoop>());
    FakeLoop* made = loops_.back().get();
    made->head = head;
    made->spans = {{head, head + 0x10}};
    made->nested = std::move(nested);
    return made;
  }

  // Keys are shared by all loops of a test. emplace keeps the first block stored under a key, so
  // each call needs a new one.
  void add_block(FakeLoop* loop, uint64_t key, uint64_t target, uint64_t last, uint8_t size) {
    analyzer_->blocks.emplace(key, FakeBlock(target, last, size));
    loop->block_keys.push_back(key);
  }

  SymMgrObjectPtr<FakeAnalyzer> analyzer_;
  std::vector<std::unique_ptr<FakeLoop>> loops_;
};

TEST_F(AddLoopEntries, KeepsExitsOutsideTheLoopByTheRulesForEachKindOfAddress) {
  FakeLoop* l = loop(0x100);
  l->spans = {{0x104, 0x120}};  // the head itself is not counted as inside
  // Jumps back to the head and within the loop are no exits; a jump out and
  // the fall-through past the loop's end are.
  add_block(l, 1, 0x100, 0x11e, 2);
  // Without a last instruction there is no fall-through, whatever the size says; only the jump to
  // 0x200 counts.
  add_block(l, 2, 0x200, kNoAddress, 9);
  add_block(l, 3, 0x110, 0x10c, 4);
  add_block(l, 4, kNoAddress, kNoAddress, 0);
  l->block_keys.push_back(99);  // a key without a block
  // Further exits: the head is dropped, nothing else is tested.
  l->further_exits = {0x100, 0x150, 0x110, 0x200};

  const std::vector<zemlo::LoopEntry> entries = entries_of({l});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].head, 0x100u);
  // 0x120 is the fall-through 0x11e + 2, just past the span. 0x110 comes from the further exits
  // although it lies inside the loop, and 0x200, found twice, appears once. The result is in
  // ascending order.
  EXPECT_EQ(entries[0].exits, (std::vector<uint64_t>{0x110, 0x120, 0x150, 0x200}));
}

TEST_F(AddLoopEntries, KeepsAFallThroughOntoTheHeadWhenTheLoopDoesNotContainIt) {
  FakeLoop* l = loop(0x100);
  l->spans = {{0x104, 0x120}};
  // The fall-through is 0xfc + 4 = 0x100, the head, which lies below the span. A jump there would
  // be dropped, but a fall-through is judged by contains alone.
  add_block(l, 1, kNoAddress, 0xfc, 4);
  const std::vector<zemlo::LoopEntry> entries = entries_of({l});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].exits, (std::vector<uint64_t>{0x100}));
}

TEST_F(AddLoopEntries, CountsAddressesInsideNestedLoopsAsInside) {
  FakeLoop* inner = loop(0x300);
  FakeLoop* outer = loop(0x200, {inner});
  add_block(outer, 1, 0x304, 0x20e, 2);  // jumps into the inner loop
  add_block(outer, 2, 0x400, 0x2fe, 2);  // falls through into the inner loop
  add_block(inner, 3, 0x500, kNoAddress, 0);
  // The outer loop lists the inner loop's block as well, which is why 0x500 is an exit of both
  // loops.
  outer->block_keys.push_back(3);

  const std::vector<zemlo::LoopEntry> entries = entries_of({outer});
  ASSERT_EQ(entries.size(), 2u);
  // From the outer loop's own blocks, 0x20e + 2 = 0x210 and the jump to 0x400 leave; 0x304 and
  // 0x2fe + 2 = 0x300 fall in the inner loop.
  EXPECT_EQ(entries[0].exits, (std::vector<uint64_t>{0x210, 0x400, 0x500}));
  EXPECT_EQ(entries[1].exits, (std::vector<uint64_t>{0x500}));
}

TEST_F(AddLoopEntries, NumbersLoopsDepthFirstEachBeforeTheLoopsInsideIt) {
  FakeLoop* l2 = loop(0x30);
  FakeLoop* l1 = loop(0x20, {l2});
  FakeLoop* l3 = loop(0x40);
  FakeLoop* l0 = loop(0x10, {l1, l3});
  FakeLoop* l4 = loop(0x50);
  std::vector<uint64_t> heads;
  for (const zemlo::LoopEntry& entry : entries_of({l0, l4})) heads.push_back(entry.head);
  EXPECT_EQ(heads, (std::vector<uint64_t>{0x10, 0x20, 0x30, 0x40, 0x50}));
}

TEST_F(AddLoopEntries, WalksNestingDeeperThanRecursionCould) {
  const uint64_t depth = 200000;
  FakeLoop* innermost = loop(depth);
  // Builds from the inside out, with heads from depth - 1 down to 0, so the variable ends up
  // holding the outermost loop. No loop has blocks or further exits, so there is no exit address
  // to look up through the recursive contains.
  for (uint64_t head = depth; head-- > 0;) innermost = loop(head, {innermost});
  const std::vector<zemlo::LoopEntry> entries = entries_of({innermost});
  ASSERT_EQ(entries.size(), depth + 1);
  EXPECT_EQ(entries.front().head, 0u);
  EXPECT_EQ(entries.back().head, depth);
}

class WriteLoopDefinitions : public ::testing::Test {
 protected:
  TempDir directory_;
  // Initialised from directory_, which must therefore be declared first.
  std::string output_ = directory_ / "loops.txt";
};

TEST_F(WriteLoopDefinitions, WritesOneGroupPerEntryNumberedByPosition) {
  const std::vector<zemlo::LoopEntry> entries = {{0x5d0, {0x600, 0x618}}, {0x5e4, {0x5f8}}};
  ASSERT_EQ(zemlo::write_loop_definitions("bin/app", entries, output_), 0);
  EXPECT_EQ(read_file(output_),
            "loop_begin \"bin/app\" 0x5d0 0\n"
            "loop_end \"bin/app\" 0x600 0\n"
            "loop_end \"bin/app\" 0x618 0\n"
            "\n"
            "loop_begin \"bin/app\" 0x5e4 1\n"
            "loop_end \"bin/app\" 0x5f8 1\n"
            "\n");
}

TEST_F(WriteLoopDefinitions, NumbersInHexadecimalFromTheEleventhLoopOn) {
  std::vector<zemlo::LoopEntry> entries(17);
  // Heads equal positions, so address and number must show the same digits: entry 10 reads 0xa a
  // and entry 16 reads 0x10 10. Without exits, a group is its loop_begin line and the empty line.
  for (uint64_t i = 0; i < entries.size(); ++i) entries[i].head = i;
  ASSERT_EQ(zemlo::write_loop_definitions("a b\"c", entries, output_), 0);
  const std::string text = read_file(output_);
  // The quote inside the module name is written as it is, without escaping.
  EXPECT_NE(text.find("\n\nloop_begin \"a b\"c\" 0x9 9\n\nloop_begin \"a b\"c\" 0xa a\n\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n\nloop_begin \"a b\"c\" 0x10 10\n\n"), std::string::npos);
}

TEST_F(WriteLoopDefinitions, WithoutLoopsLeavesAnEmptyFileAndWithoutAFolderNone) {
  // The temporary stream closes at the end of this statement, so the old content is in the file
  // before the call that must remove it.
  std::ofstream(output_) << "old content";
  EXPECT_EQ(zemlo::write_loop_definitions("app", {}, output_), 0);
  EXPECT_TRUE(std::filesystem::exists(output_));
  EXPECT_EQ(std::filesystem::file_size(output_), 0u);

  const std::string missing = directory_ / "missing/loops.txt";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(zemlo::write_loop_definitions("app", {{1, {2}}}, missing), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Filed to create loop definitions file: " + missing + "\nzemloclient: " + missing +
                ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(WriteLoopDefinitions, AWriteThatDoesNotReachTheDiskFails) {
  ::testing::internal::CaptureStderr();
  // /dev/full opens normally but refuses data. With so little text the error may surface only when
  // buffered output is flushed or closed, so a successful open is not enough to return 0.
  EXPECT_EQ(zemlo::write_loop_definitions("app", {{1, {2}}}, "/dev/full"), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to write loop definitions file: /dev/full\nzemloclient: /dev/full: No space "
            "left on device\n");
}

}  // namespace
}  // namespace zemlo
