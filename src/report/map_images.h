// The report's per-map pictures: one PNG per hit map in the "hmaps" folder.
#pragma once

#include <filesystem>

#include "model/block.h"
#include "report/image_names.h"
#include "report/picture_jobs.h"
#include "report/report_log.h"

namespace zemlo {

// Draws every hit map of `block` and of all blocks below it bottom-up on a
// transparent background and saves it in `hmaps_dir`, recording each name in
// `names`. A hit map of side 0 has no picture but is named all the same, so
// data.js names it and the pages show a placeholder. Pictures that cannot be
// saved are reported to `log`.
void write_map_images(const Block& block, const std::filesystem::path& hmaps_dir,
                      ImageNameTable& names, ReportLog& log);

// The same, as jobs appended to `jobs` for run_picture_jobs; the names are
// recorded at once.
void add_map_picture_jobs(const Block& block, const std::filesystem::path& hmaps_dir,
                          ImageNameTable& names, std::vector<PictureJob>& jobs);

}  // namespace zemlo
