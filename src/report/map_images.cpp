#include "report/map_images.h"

#include "images/hit_map_image.h"
#include "model/block_walk.h"

namespace zemlo {

void add_map_picture_jobs(const Block& block, const std::filesystem::path& hmaps_dir,
                          ImageNameTable& names, std::vector<PictureJob>& jobs) {
  for_each_block_depth_first(block, [&](const Block& current) {
    for (const auto& map : current.maps()) {
      const std::string name = map_image_name(current.id(), map->addr_size());
      names[{current.id(), map->addr_size()}] = name;
      // A map without cells has no picture; data.js still names it, and the
      // pages show a placeholder where the picture is missing.
      if (map->side() == 0) continue;
      const HitMap* drawn = map.get();
      PictureJob job;
      job.path = (hmaps_dir / name).string();
      // The picture (3 bytes a pixel and the mask's alpha) and the counters.
      job.memory = uint64_t{drawn->side()} * drawn->side() * (4 + sizeof(uint64_t));
      job.run = [drawn, path = job.path] {
        const wxImage image = draw_hit_map(*drawn, Orientation::BottomUp, true);
        return PictureOutcome{!save_png(image, path), {}};
      };
      jobs.push_back(std::move(job));
    }
  });
}

void write_map_images(const Block& block, const std::filesystem::path& hmaps_dir,
                      ImageNameTable& names, ReportLog& log) {
  std::vector<PictureJob> jobs;
  add_map_picture_jobs(block, hmaps_dir, names, jobs);
  run_picture_jobs(jobs, log);
}

}  // namespace zemlo
