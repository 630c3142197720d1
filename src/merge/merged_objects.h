// The data objects of a merge: the inputs' objects added up by identity
// (object_names.h), so that a heap site or a global of several processes
// is one object of the merged file, whatever id each input gave it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/result_records.h"

namespace zemlo {

// A merged block's accesses by object, by merged id.
struct MergedBlockObjects {
  bool any = false;  // some input gave the block counts by object
  std::map<uint64_t, ObjectCount> counts;
  uint64_t objects_left_out = 0;
};

class MergedObjects {
 public:
  // Adds the objects of an input whose records are `records` and whose
  // module numbers are `modules` in the merged file; the zfrm records of
  // their allocation callstacks go into `frames` (as the merged file
  // writes them, by merged module number and address). Returns the
  // merged id of each of the input's object ids.
  std::map<uint64_t, uint64_t> add_input(
      const RunRecords& records, const std::map<uint64_t, uint64_t>& modules,
      std::map<std::pair<uint64_t, uint64_t>, std::vector<RecordField>>& frames);

  // The merged objects, merged id - 1.
  const std::vector<DataObject>& objects() const { return objects_; }

 private:
  std::map<std::string, uint64_t> by_identity_;
  std::vector<DataObject> objects_;
};

// Adds an input block's counts to `into`, its object ids made merged ones.
void add_block_objects(MergedBlockObjects& into, const BlockObjects& counts,
                       const std::map<uint64_t, uint64_t>& merged_ids);

// The text of the zobj record of `object`.
std::string object_record_text(const DataObject& object);

// The texts of the zobc records of block `id`: one, or more where its lines
// do not fit in one record.
std::vector<std::string> object_counts_texts(uint32_t id, const MergedBlockObjects& objects);

}  // namespace zemlo
