// Writes a merged tree as a result file: the run record, the modules and
// frames its callstacks name, every block (depth first, ids from 1 for the
// root, each data record followed by its zbst and zloc records) and the end
// record, as the collector orders them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merge/merged_tree.h"
#include "merge/result_writer.h"

namespace zemlo {

// The side of the widest maps of the tree; 0 when it has none.
uint32_t largest_side(const MergedBlock& root);

// Writes everything but the run record's fields, which `run` holds. False
// with `problem` set when a block does not fit in a record.
bool write_merged_tree(ResultWriter& writer, const MergedTree& tree,
                       const std::vector<RecordField>& run, std::string& problem);

}  // namespace zemlo
