// js/figures.js: what the report pages show beside the block tree, from the
// result file's string records: the run, and per block its measured
// figures, its place in the code and its callstack symbolized frame by
// frame. js/data.js keeps its fixed format; the pages read this file too.
//
//   zemlo_figures({
//   "run":{"<field>":"<value>",...},
//   "blocks":{
//   "<id>":{"figures":{...},"place":{...},"callstack":[{...},...]},
//   ...
//   }});
//
// "run" holds the zrun record's fields (`records`); a block's "figures" its
// zbst fields and "place" its zloc fields, both without "block" (the records
// the loader hung on the block); "callstack" one object per entry of the
// block's callstack, innermost first:
// "module" (the module's path, from zmod, or its number when no zmod names
// it), "address" ("0x..." relative to the module) and, where a zfrm record
// names that frame, its "function", "file" and "line". Every value is a JSON
// string; a block with none of these has no entry. Blocks that share an id
// share an entry: the block met later in the depth-first walk leaves it, as
// with the pictures.
#pragma once

#include <filesystem>
#include <string>

#include "model/block.h"
#include "model/result_records.h"
#include "reportfolder/report_log.h"

namespace zemlo {

std::string make_figures_js(const Block& root, const RunRecords& records);

// Writes js/figures.js into `js_dir`.
void write_figures_js(const Block& root, const RunRecords& records,
                      const std::filesystem::path& js_dir, ReportLog& log);

}  // namespace zemlo
