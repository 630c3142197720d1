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

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "model/block.h"
#include "model/result_file.h"
#include "reportfolder/report_log.h"

namespace zemlo {

// Appends `text` escaped for a single-quoted JavaScript string literal.
void append_single_quoted(std::string& out, std::string_view text);

// "var <variable> = '" + `json` escaped for a single-quoted literal + "';\n":
// a script that hands a page a JSON text, which JSON.parse reads many times
// faster than a browser compiles the same object as a script.
std::string make_json_string_js(std::string_view variable, std::string_view json);

// The same for texts of any size: "var <variable> = [\n'...',\n'...'\n].join('');\n",
// `json` cut into literals of at most `chunk_size` bytes (never inside a
// UTF-8 character). A browser compiles one literal of a hundred megabytes
// many times slower than the same bytes in pieces.
std::string make_json_chunks_js(std::string_view variable, std::string_view json,
                                size_t chunk_size = size_t{1} << 20);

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

// One map as a line of a maps file (make_block_maps_js): its figures, edge
// lists and side × side cells in stored order.
struct MapObject {
  uint32_t addr_size = 0;
  uint32_t side = 0;
  uint32_t scale_shift = 0;
  uint64_t hits = 0;
  uint64_t max = 0;
  std::span<const uint64_t> edge_list_1;
  std::span<const uint64_t> edge_list_2;
  std::span<const uint64_t> cells;
};
void append_map_object(std::string& out, const MapObject& map);

// Appends `"<id>":<entry>` for every entry, one a line, in order of id: the
// block-by-id objects of the page data files.
void append_entries_by_id(std::string& out, const std::map<uint64_t, std::string>& entries);

// Writes `text` as the file `name` in `folder`; a failure goes to `log`.
void write_page_file(const std::filesystem::path& folder, const std::string& name,
                     const std::string& text, ReportLog& log);

// Writes the file of every block with hit maps under `root` into `maps_dir`
// (created when there is one), holding the counters of one block at a time.
// Blocks that share an id share a file: the block met later in the
// depth-first walk leaves it, as with the pictures.
void write_block_maps_files(const ResultFile& file, const Block& root,
                            const std::filesystem::path& maps_dir, ReportLog& log);

// Writes js/tree.js into `js_dir` and the maps files of the blocks under
// `root` into `js_dir`/maps (write_block_maps_files).
void write_page_data(const ResultFile& file, const Block& root, std::string_view data_js,
                     const std::filesystem::path& js_dir, ReportLog& log);

}  // namespace zemlo
