// js/objects.js: the data objects of the run for the report pages, written
// only where the result file names them (a report of a file without them
// has no such file and shows what it showed before).
//
//   zemlo_objects({
//   "objects":{"<id>":{"name","kind","label","site","callstack":[..],"size",
//     "allocations","bytes","peak_bytes","ranges":[["0x<begin>","0x<end>"],..]},..},
//   "blocks":{"<block id>":{"left_out":"<n>",
//     "counts":[["<object id>","<loads>","<stores>","<load bytes>","<store bytes>"],..]},..}
//   });
//
// Numbers are decimal texts, so that 64-bit counts stay exact; a figure the
// file does not give is left out. A block's counts are ordered by accesses,
// most first. Blocks that share an id share an entry: the one met later in
// the depth-first walk, as in js/figures.js.
#pragma once

#include <filesystem>
#include <string>

#include "model/block.h"
#include "model/result_records.h"
#include "reportfolder/report_log.h"

namespace zemlo {

std::string make_objects_js(const Block& root, const RunRecords& records);

// Writes js/objects.js into `js_dir` when `records` names data objects.
void write_objects_js(const Block& root, const RunRecords& records,
                      const std::filesystem::path& js_dir, ReportLog& log);

}  // namespace zemlo
