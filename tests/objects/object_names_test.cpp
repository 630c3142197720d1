// How objects are named and known again in another run: the identity of
// each kind, unchanged by the ids and module numbers a file gives, and
// different where the object differs.
#include "objects/object_names.h"

#include <gtest/gtest.h>

#include "model/result_file.h"
#include "objects_test_support.h"

namespace zemlo {
namespace {

std::map<std::string, std::string> identities_by_label(const ResultFile& file) {
  std::map<std::string, std::string> out;
  for (const auto& [id, object] : file.records().objects)
    out[object_label(object, file.records())] = object_identity(object, file.records());
  return out;
}

TEST(ObjectNames, IdentityHoldsAcrossNumberings) {
  const std::string one = testing::objects_run_bytes();
  const std::string two = testing::objects_run_bytes(true, 3);
  const ResultFile first = ResultFile::from_bytes(one.data(), one.size());
  const ResultFile second = ResultFile::from_bytes(two.data(), two.size());
  const auto a = identities_by_label(first);
  const auto b = identities_by_label(second);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a, b);
  std::set<std::string> distinct;
  for (const auto& [label, identity] : a) distinct.insert(identity);
  EXPECT_EQ(distinct.size(), 4u);
}

TEST(ObjectNames, SitesWithoutLinesAndGlobalsOfOtherModules) {
  RunRecords records;
  records.modules = {{1, "/bin/app"}, {2, "/lib/libm.so"}};
  Frame make;
  make.module = 1;
  make.address = 0x10;
  make.function = "make";
  records.frames[{1, 0x10}] = make;
  DataObject heap;
  heap.kind = ObjectKind::kHeap;
  heap.name = "new[]";
  heap.frames = {{1, 0x10}, {1, 0x99}};
  EXPECT_EQ(object_site(heap, records), "make");
  EXPECT_EQ(object_callstack(heap, records), (std::vector<std::string>{"make", "/bin/app+0x99"}));
  EXPECT_EQ(object_label(heap, records), "new[] make");
  DataObject unsymbolized = heap;
  unsymbolized.frames = {{2, 0x20}};
  EXPECT_EQ(object_site(unsymbolized, records), "/lib/libm.so+0x20");
  EXPECT_NE(object_identity(heap, records), object_identity(unsymbolized, records));

  DataObject global;
  global.kind = ObjectKind::kGlobal;
  global.name = "table";
  global.module = 1;
  DataObject same_name = global;
  same_name.module = 2;
  EXPECT_NE(object_identity(global, records), object_identity(same_name, records));
  EXPECT_EQ(object_label(global, records), "table (global)");
  DataObject other;
  other.kind = ObjectKind::kOther;
  other.name = "other objects";
  EXPECT_EQ(object_label(other, records), "other objects");
}

}  // namespace
}  // namespace zemlo
