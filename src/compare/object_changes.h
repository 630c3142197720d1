// What diff says of the data objects of a matched block: each object of
// either file's block, matched by identity (object_names.h), with its
// accesses, reads and writes before and after. Only files with data
// objects have any; a diff of files without them reads as before.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compare/block_matching.h"
#include "model/result_records.h"

namespace zemlo {

struct ObjectChange {
  std::string name;   // as the later file names it, where it has the object
  std::string label;  // and as a table shows it (object_label)
  ObjectKind kind = ObjectKind::kOther;
  std::optional<ObjectCount> before;  // nothing where that block did not touch it
  std::optional<ObjectCount> after;
};

// The files' records, where either names data objects: diff shows them
// then; and the identity of each file's objects (object_identities).
struct DiffObjects {
  const RunRecords* before = nullptr;
  const RunRecords* after = nullptr;
  std::map<uint64_t, std::string> before_identities;
  std::map<uint64_t, std::string> after_identities;
};

DiffObjects diff_objects(const RunRecords& before, const RunRecords& after);

// The objects of `pair`'s blocks, the largest change in accesses first.
std::vector<ObjectChange> object_changes(const BlockPair& pair, const DiffObjects& objects);

// Text: the rows of the block's objects, below the table of its measures
// (`out` ends with the table's blank line, which stays last).
void append_object_changes_text(std::string& out, const DiffObjects& objects,
                                const BlockPair& pair);

// JSON: ,"objects":[{"name","label","kind","before":{..},"after":{..},
// "change"},..]
// for a matched block; nothing without data objects.
void append_object_changes_json(std::string& out, const DiffObjects& objects,
                                const BlockPair& pair);

}  // namespace zemlo
