// How objects are named and known again in another run: the identity of
// each kind, unchanged by the ids and module numbers a file gives, and
// different where the object differs.
#include "objects/object_names.h"

#include <gtest/gtest.h>

#include <set>

#include "model/result_file.h"
#include "objects_test_support.h"

namespace zemlo {
namespace {

// Keyed by label, so two objects sharing a label would collapse into one entry; the size check in
// the test below is what shows that none was lost.
std::map<std::string, std::string> identities_by_label(const ResultFile& file) {
  std::map<std::string, std::string> out;
  for (const auto& [id, object] : file.records().objects)
    out[object_label(object, file.records())] = object_identity(object, file.records());
  return out;
}

// The second run gives /bin/gemm module 2 instead of 1, object ids 14 down to 11 instead of 1 to
// 4, and triple counts. Equal maps therefore mean that none of these numbers reaches a label or an
// identity.
TEST(ObjectNames, IdentityHoldsAcrossNumberings) {
  const std::string one = testing::objects_run_bytes();
  const std::string two = testing::objects_run_bytes(true, 3);
  const ResultFile first = ResultFile::from_bytes(one.data(), one.size());
  const ResultFile second = ResultFile::from_bytes(two.data(), two.size());
  const auto a = identities_by_label(first);
  const auto b = identities_by_label(second);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a, b);
  // Equal maps would also result if all objects had one and the same identity, so the identities
  // must differ among themselves too.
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
  // Only the first frame has a record. Lacking a file and line, it is shown by its function, while
  // 0x99 falls back to the module's path plus the address.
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
  // Differs from global in the module alone, so the identity has to take the module in.
  DataObject same_name = global;
  same_name.module = 2;
  EXPECT_NE(object_identity(global, records), object_identity(same_name, records));
  EXPECT_EQ(object_label(global, records), "table (global)");
  DataObject other;
  other.kind = ObjectKind::kOther;
  other.name = "other objects";
  EXPECT_EQ(object_label(other, records), "other objects");
}

TEST(ObjectNames, StaticsOfOneNameInOneModuleStayApart) {
  RunRecords records;
  records.modules = {{1, "/lib/libc.so.6"}};
  // Adds globals alike in name and module, leaving the address as the only thing besides the id
  // that tells them apart.
  auto global = [&](uint64_t id, uint64_t address) {
    DataObject object;
    object.id = id;
    object.kind = ObjectKind::kGlobal;
    object.name = "buffer";
    object.module = 1;
    object.address = address;
    records.objects[id] = object;
  };
  global(7, 0x3000);
  global(3, 0x1000);
  global(5, 0x2000);
  const std::map<uint64_t, std::string> identities = object_identities(records);
  // The lowest address keeps the identity a lone global of that name has.
  EXPECT_EQ(identities.at(3), object_identity(records.objects.at(3), records));
  EXPECT_EQ(std::set<std::string>({identities.at(3), identities.at(5), identities.at(7)}).size(),
            3u);
  // Another run that numbers them otherwise knows them again.
  RunRecords other = records;
  other.objects.clear();
  for (const auto& [id, object] : records.objects) {
    DataObject renumbered = object;
    // Id 3 becomes 97 and 7 becomes 93, so ids now fall as addresses rise. Telling the duplicates
    // apart by id order instead of address order would swap the first and last identities.
    renumbered.id = 100 - id;
    other.objects[renumbered.id] = renumbered;
  }
  const std::map<uint64_t, std::string> again = object_identities(other);
  for (const uint64_t id : {3, 5, 7}) EXPECT_EQ(identities.at(id), again.at(100 - id));
}

}  // namespace
}  // namespace zemlo
