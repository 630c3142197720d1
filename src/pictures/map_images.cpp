#include "pictures/map_images.h"

#include <vector>

#include "images/hit_map_image.h"
#include "model/block_walk.h"
#include "pictures/picture_jobs.h"

namespace zemlo {

void write_map_images(const ResultFile& file, const Block& block,
                      const std::filesystem::path& hmaps_dir, ImageNameTable& names,
                      ReportLog& log) {
  std::vector<PictureJob> jobs;
  for_each_block_depth_first(block, [&](const Block& current) {
    const auto& maps = current.maps();
    for (size_t index = 0; index < maps.size(); ++index) {
      const HitMap& map = *maps[index];
      const std::string name = map_image_name(current.id(), map.addr_size());
      names[{current.id(), map.addr_size()}] = name;
      // A map without cells has no picture; data.js still names it, and the
      // pages show a placeholder where the picture is missing.
      if (map.side() == 0) continue;
      PictureJob job;
      job.path = (hmaps_dir / name).string();
      // The block's record as it is read, and the picture (3 bytes a pixel
      // and the mask's alpha).
      job.memory = counter_bytes(current) + uint64_t{map.side()} * map.side() * 4;
      job.run = [&file, &current, index, path = job.path] {
        // Drawn while the block's record is read; a file changed since it
        // was loaded gives no counters, and no picture.
        wxImage image;
        file.with_maps(current, [&](std::span<const MapCounters* const> counters) {
          if (counters[index])
            image =
                draw_hit_map(*current.maps()[index], *counters[index], Orientation::BottomUp, true);
        });
        return save_outcome([&] { return save_png(image, path); });
      };
      jobs.push_back(std::move(job));
    }
  });
  PicturePoolOptions options;
  options.what = "hit map pictures";
  run_picture_jobs(jobs, log, options);
}

}  // namespace zemlo
