// The text of the report's "js/data.js": the block tree as one script
// variable, with every value between double quotes.
#pragma once

#include <string>
#include <string_view>

#include "model/block.h"
#include "model/text_forms.h"
#include "report/image_names.h"

namespace zemlo {

// Appends the block object of `block`, with its whole subtree, to `out`. Each
// hit map names its picture from `names`, or "" when it has none.
void write_block_json(std::string& out, const Block& block, const ImageNameTable& names);

// The whole of data.js for the tree under `root`.
std::string make_data_js(const Block& root, const ImageNameTable& names);

}  // namespace zemlo
