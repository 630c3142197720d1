#include "report/map_images.h"

#include "images/hit_map_image.h"
#include "model/block_walk.h"

namespace zemlo {

void write_map_images(const Block& block, const velkut::path_t& hmaps_dir, ImageNameTable& names,
                      ReportLog& log) {
  for_each_block_depth_first(block, [&](const Block& current) {
    for (const auto& map : current.maps()) {
      const std::string name = map_image_name(current.id(), map->addr_size());
      names[{current.id(), map->addr_size()}] = name;
      // A map without cells has no picture; data.js still names it, and the
      // pages show a placeholder where the picture is missing.
      if (map->side() == 0) continue;
      const wxImage image = draw_hit_map(*map, Orientation::BottomUp, true);
      const std::string path = velkut::join(hmaps_dir, name).as_string(true);
      if (!save_png(image, path)) log.failed_to_save_picture(path);
    }
  });
}

}  // namespace zemlo
