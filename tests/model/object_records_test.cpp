// The data objects of a run and each block's accesses by object, read from
// files the test writer makes: every field, counts spread over several
// records, and hostile records passed over without touching the rest.
#include "model/object_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "model/result_file.h"
#include "resultwriter/result_writer.h"
#include "written_file.h"

namespace zemlo {
namespace {

using tools::BlockSpec;
using tools::ObjectCountSpec;
using tools::ObjectSpec;
using tools::ResultFileWriter;

using testing::block;
using testing::file_of;

// at() throws when the root has no children, so a file that loaded wrongly fails the test rather
// than reading past the list. The block belongs to the file and must not outlive it.
const Block& child(const ResultFile& file) { return *file.root().children().at(0); }

TEST(ObjectRecords, EveryFieldAndCountsOverSeveralRecords) {
  const ResultFile file = file_of([](ResultFileWriter& w) {
    w.add_string("zmod", "1 /bin/app");
    w.add_string("zfrm", "module=1\naddress=0x40\nfunction=main\nfile=m.cpp\nline=98");
    ObjectSpec global = tools::object_spec(1, "global", "A");
    global.module = 1;
    global.address = 0x2000;
    global.size = 800;
    global.file = "m.cpp";
    global.line = 5;
    w.add_object(global);
    ObjectSpec heap = tools::object_spec(2, "heap", "malloc");
    // Frames are written as module:address pairs in hexadecimal, separated by commas, and come
    // back in the same order as {1, 0x40} and {1, 0x80}.
    heap.frames = "1:0x40,1:0x80";
    heap.file = "m.cpp";
    heap.line = 98;
    heap.size = 4096;
    heap.allocations = 3;
    heap.bytes = 12288;
    heap.peak_bytes = 8192;
    w.add_object(heap);
    // Where it lay: an optional field, its ranges sorted as read.
    w.add_string("zobj", "object=3\nkind=mmap\nname=mmap\nranges=0x3000-0x3100,0x1000-0x1010");
    // Start and end are equal, so the range covers nothing and is dropped, while the object itself
    // is kept.
    w.add_string("zobj", "object=4\nkind=mmap\nname=mmap\nranges=0x3000-0x3000");
    ObjectSpec stack = tools::object_spec(7, "stack", "stack of thread 1");
    stack.thread = 1;
    w.add_object(stack);
    w.add_block(block(1, 0, "root"));
    w.add_block(block(2, 1, "s loop"));
    // The numbers after the object id are loads, stores, bytes loaded and bytes stored.
    ObjectCountSpec b = tools::count_spec(2, 10, 5, 80, 40);
    b.lines = 3;
    b.stride_top = "8:9,-16:2";
    // Object 2 is written before 1, and object 1 comes again in the next record.
    w.add_object_counts(2, {b, tools::count_spec(1, 4, 0, 32, 0)});
    // The same block again: its counts add to those before.
    w.add_object_counts(2, {tools::count_spec(1, 4, 1, 32, 8), tools::count_spec(7, 1, 1, 8, 8)},
                        2);
  });
  ASSERT_TRUE(file.loaded());
  const auto& objects = file.records().objects;
  // Objects are looked up by the id in the file and not by position: the five are 1, 2, 3, 4 and
  // 7.
  ASSERT_EQ(objects.size(), 5u);
  using Range = std::pair<uint64_t, uint64_t>;
  EXPECT_EQ(objects.at(3).ranges, (std::vector<Range>{{0x1000, 0x1010}, {0x3000, 0x3100}}));
  EXPECT_TRUE(objects.at(4).ranges.empty());  // an empty range is no range
  EXPECT_EQ(objects.at(4).kind, ObjectKind::kMmap);
  const DataObject& a = objects.at(1);
  EXPECT_EQ(a.kind, ObjectKind::kGlobal);
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.module, 1u);
  EXPECT_EQ(a.address, 0x2000u);
  EXPECT_EQ(a.size, 800u);
  EXPECT_EQ(a.line, 5u);
  const DataObject& b = objects.at(2);
  EXPECT_EQ(b.kind, ObjectKind::kHeap);
  EXPECT_EQ(b.frames, (std::vector<ObjectFrame>{{1, 0x40}, {1, 0x80}}));
  EXPECT_EQ(b.allocations, 3u);
  EXPECT_EQ(b.bytes, 12288u);
  EXPECT_EQ(b.peak_bytes, 8192u);
  EXPECT_EQ(objects.at(7).thread, 1u);

  ASSERT_NE(child(file).objects(), nullptr);
  const BlockObjects& counts = *child(file).objects();
  EXPECT_EQ(counts.objects_left_out, 2u);
  // Object 2 has 10 + 5 accesses, object 1 has 8 + 1 over both records and object 7 has 1 + 1, so
  // they rank 2, 1, 7. Bytes would give the same order: 120, 72 and 16.
  const std::vector<const ObjectCount*> ranked = ranked_counts(counts);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0]->object, 2u);
  EXPECT_EQ(ranked[0]->lines, 3u);
  EXPECT_EQ(ranked[0]->stride_top, (std::vector<StrideCount>{{8, 9}, {-16, 2}}));
  EXPECT_EQ(ranked[1]->object, 1u);
  // Both records give object 1 four loads of 32 bytes in all, hence 8 loads and 64 bytes; the one
  // store comes from the second record.
  EXPECT_EQ(ranked[1]->loads, 8u);
  EXPECT_EQ(ranked[1]->stores, 1u);
  EXPECT_EQ(ranked[1]->load_bytes, 64u);
  EXPECT_EQ(ranked[1]->store_bytes, 8u);
  EXPECT_EQ(ranked[2]->object, 7u);
  // No counts were written for the root, and a block without counts has a null pointer rather than
  // an empty list.
  EXPECT_EQ(file.root().objects(), nullptr);
  // Dropping the empty range of object 4 does not count as passing over its record.
  EXPECT_EQ(file.notes().object_records_passed_over, 0u);
  EXPECT_EQ(file.notes().object_counts_passed_over, 0u);
}

// A hostile or damaged record: what it leaves of the good object 1 (loads of
// block 2) and what the notes count.
struct HostileCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> records;  // after object 1, before zend
  uint64_t loads = 0;                                        // of object 1 in block 2
  size_t objects = 1;
  // This counts records skipped as a whole. A bad line inside a zobc record that names an existing
  // block goes into the next field instead.
  uint64_t records_passed_over = 0;
  uint64_t counts_passed_over = 0;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileObjects : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileObjects, PassedOverWithoutHarm) {
  const HostileCase& c = GetParam();
  const ResultFile file = file_of([&](ResultFileWriter& w) {
    w.add_string("zobj", "object=1\nkind=global\nname=A");
    w.add_block(block(1, 0, "root"));
    w.add_block(block(2, 1, "s loop"));
    // Block 2 starts with 5 loads of object 1, so a case that expects 5 says the records after it
    // changed nothing there.
    w.add_string("zobc", "block=2\n1=5 0 40 0");
    for (const auto& [key, text] : c.records) w.add_string(key, text);
  });
  ASSERT_TRUE(file.loaded());
  EXPECT_EQ(file.records().objects.size(), c.objects);
  // In the duplicate case a later record calls object 1 "B"; the name shows that the first one
  // stayed.
  EXPECT_EQ(file.records().objects.at(1).name, "A");
  ASSERT_NE(child(file).objects(), nullptr);
  const auto& counts = child(file).objects()->counts;
  const auto one = std::find_if(counts.begin(), counts.end(),
                                [](const ObjectCount& count) { return count.object == 1; });
  ASSERT_NE(one, counts.end());
  EXPECT_EQ(one->loads, c.loads);
  EXPECT_EQ(file.notes().object_records_passed_over, c.records_passed_over);
  EXPECT_EQ(file.notes().object_counts_passed_over, c.counts_passed_over);
  // Every count that is kept must lead to a known object, so code that follows the id from a count
  // finds its record.
  for (const ObjectCount& count : counts)
    EXPECT_TRUE(file.records().objects.contains(count.object));
}

// HugeNumbersSaturate adds UINT64_MAX to the 5 loads and stays at that maximum instead of wrapping
// to 4; 2^64 in its second record does not fit and is passed over. MalformedLines has eight bad
// lines and then a good one, which still counts: 5 + 1 = 6. CountsBeforeTheirObject ends with two
// objects but loses the count, since object 3 was unknown when the line was read. NoSuchBlock
// names a block that is absent, then none, so both records are skipped whole.
INSTANTIATE_TEST_SUITE_P(
    Records, HostileObjects,
    ::testing::Values(
        HostileCase{"DuplicateIdKeepsTheFirst", {{"zobj", "object=1\nkind=heap\nname=B"}}, 5, 1, 1},
        HostileCase{"UnknownKind", {{"zobj", "object=2\nkind=register\nname=B"}}, 5, 1, 1},
        HostileCase{
            "IdZeroOrNone", {{"zobj", "object=0\nkind=heap"}, {"zobj", "kind=heap"}}, 5, 1, 2},
        HostileCase{"HugeId", {{"zobj", "object=99999999999999999999999\nkind=heap"}}, 5, 1, 1},
        HostileCase{"UnknownObjectId", {{"zobc", "block=2\n9=1 1 8 8"}}, 5, 1, 0, 1},
        HostileCase{"CountsBeforeTheirObject",
                    {{"zobc", "block=2\n3=1 1 8 8"}, {"zobj", "object=3\nkind=heap"}},
                    5,
                    2,
                    0,
                    1},
        HostileCase{"HugeNumbersSaturate",
                    {{"zobc", "block=2\n1=18446744073709551615 0 0 0"},
                     {"zobc", "block=2\n1=18446744073709551616 0 0 0"}},
                    UINT64_MAX,
                    1,
                    0,
                    1},
        HostileCase{"MalformedLines",
                    {{"zobc",
                      "block=2\n1=1 2 3\n1=1 2 3 4 5\n1=-1 0 0 0\nx=1 1 1 1\n0=1 1 1 1\n"
                      "lines-x=3\nstride-top-1=zz\nobjects-left-out=many\n1=1 0 0 0"}},
                    6,
                    1,
                    0,
                    8},
        HostileCase{
            "NoSuchBlock", {{"zobc", "block=77\n1=1 1 1 1"}, {"zobc", "1=1 1 1 1"}}, 5, 1, 2}),
    [](const auto& info) { return info.param.name; });

TEST(ObjectRecords, AFileWithoutThemHasNone) {
  const ResultFile file = file_of([](ResultFileWriter& w) {
    w.add_block(block(1, 0, "root"));
    w.add_block(block(2, 1, "s loop"));
    // A block record of another kind must not create object counts. The last check shows that zbst
    // is a key the reader knows.
    w.add_string("zbst", "block=2\nloads=3");
  });
  ASSERT_TRUE(file.loaded());
  EXPECT_TRUE(file.records().objects.empty());
  EXPECT_EQ(child(file).objects(), nullptr);
  EXPECT_TRUE(file.records().unknown.empty());
}

}  // namespace
}  // namespace zemlo
