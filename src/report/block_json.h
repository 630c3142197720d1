// The text of the report's "js/data.js": the block tree as one script
// variable, with every value between double quotes.
#pragma once

#include <string>
#include <string_view>

#include "model/block.h"
#include "report/image_names.h"

namespace zemlo {

// A block's name as the report shows it: without a leading kind prefix, which
// is t, s or i followed by a space, when the name is longer than the prefix.
std::string_view display_name(std::string_view name);

// Appends `text` to `out` as the content of a JSON string: '"' and '\' get a
// backslash, every byte below 0x20 becomes \u00xx (lowercase hex), and all
// other bytes are copied as they are.
void append_json_string_content(std::string& out, std::string_view text);

// Appends the block object of `block`, with its whole subtree, to `out`. Each
// hit map names its picture from `names`, or "" when it has none.
void write_block_json(std::string& out, const Block& block, const ImageNameTable& names);

// The whole of data.js for the tree under `root`.
std::string make_data_js(const Block& root, const ImageNameTable& names);

}  // namespace zemlo
