// The text of the report's "js/data.js": the block tree as one script
// variable, with every value between double quotes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "model/block.h"
#include "model/text_forms.h"
#include "pagedata/image_names.h"
#include "reportfolder/report_log.h"

namespace zemlo {

// Appends the block object of `block`, with its whole subtree, to `out`. Each
// hit map names its picture from `names`, or "" when it has none. With
// `drain`, `out` is handed to it whenever it holds 64 KiB or more, and
// `drain` empties it: a tree of any size is written in pieces.
void write_block_json(std::string& out, const Block& block, const ImageNameTable& names,
                      const std::function<void(std::string&)>& drain = {});

// The whole of data.js for the tree under `root`.
std::string make_data_js(const Block& root, const ImageNameTable& names);

// Writes js/data.js (make_data_js) and js/tree.js (make_tree_js of it) into
// `js_dir` as the tree is walked, holding a piece of them at a time: neither
// file's text is ever whole in memory.
void write_tree_files(const Block& root, const ImageNameTable& names,
                      const std::filesystem::path& js_dir, ReportLog& log);

}  // namespace zemlo
