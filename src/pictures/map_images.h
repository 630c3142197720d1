// The report's per-map pictures: one PNG per hit map in the "hmaps" folder.
#pragma once

#include <filesystem>

#include "model/block.h"
#include "model/result_file.h"

#include "pagedata/image_names.h"
#include "reportfolder/report_log.h"

namespace zemlo {

// Draws every hit map of `block` and of all blocks below it bottom-up on a
// transparent background, from the counters `file` hands out, and saves it in
// `hmaps_dir`, recording each name in `names`. A hit map of side 0 has no
// picture but is named all the same, so data.js names it and the pages show a
// placeholder. Pictures that cannot be saved, or whose counters cannot be had
// any more, are reported to `log`. The pictures are made on every core.
void write_map_images(const ResultFile& file, const Block& block,
                      const std::filesystem::path& hmaps_dir, ImageNameTable& names,
                      ReportLog& log);

}  // namespace zemlo
