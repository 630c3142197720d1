// Files the report pages read besides js/data.js, written beside it:
//
//  - js/tree.js: the same block tree as one JSON text inside a JavaScript
//    string literal. A page opened from the disk cannot fetch data.js as
//    data; running data.js as a script makes the browser compile a huge
//    object literal, while a string literal is only scanned and JSON.parse
//    reads it many times faster and without a nesting limit.
//  - js/maps/block-<id>.js, one per block with hit maps: every map's exact
//    counters, side, address size, scale shift and edge lists, so the pages
//    draw the maps themselves and show exact counts, from the disk too (a
//    page may run local scripts but may not read the pixels of local
//    pictures).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/block.h"
#include "model/result_file.h"
#include "report/report_log.h"

namespace zemlo {

// js/tree.js for the text of js/data.js: "var hmap_data_json = '", the
// object that data.js assigns, escaped for a single-quoted literal, "';\n".
std::string make_tree_js(std::string_view data_js);

// "block-" + id + ".js", the name of a block's file in js/maps.
std::string block_maps_file_name(uint64_t block_id);

// The text of js/maps/block-<id>.js for a block with hit maps: a call
//   zemlo_block_maps("<id>",[<map>,...]);
// with one line per map, in stored order:
//   {"addr_size":A,"side":N,"scale_shift":S,"hits":"H","max":"M",
//    "edge_list_1":"e,e,...","edge_list_2":"e,e,...","dense":"v,v,..."}
// Counters and edge values are decimal texts, so 64-bit values stay exact.
// "dense" lists all side × side cells in stored order (cell (i, j) at
// i × side + j) with zeros left empty; a map whose non-zero cells are
// shorter to list has "sparse":"g:v,g:v,..." instead, g the number of cells
// passed over since the previous cell listed (for the first, its position).
// The counters come from `file`; the text is empty when they cannot be had
// any more (the file changed since it was loaded).
std::string make_block_maps_js(const ResultFile& file, const Block& block);

// Writes `text` as the file `name` in `folder`; a failure goes to `log`.
void write_page_file(const std::filesystem::path& folder, const std::string& name,
                     const std::string& text, ReportLog& log);

// Writes js/tree.js into `js_dir` and the file of every block with hit maps
// under `root` into `js_dir`/maps, holding the counters of one block at a
// time. Blocks that share an id share a file: the block met later in the
// depth-first walk leaves it, as with the pictures.
void write_page_data(const ResultFile& file, const Block& root, std::string_view data_js,
                     const std::filesystem::path& js_dir, ReportLog& log);

}  // namespace zemlo
