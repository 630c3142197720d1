#include "images/hit_map_image.h"

namespace zemlo {

wxImage draw_hit_map(const HitMap& map, Orientation orientation, bool transparent_background) {
  const uint32_t side = map.side();
  wxImage image;
  if (side == 0) return image;
  image.Create(static_cast<int>(side), static_cast<int>(side), true);
  if (transparent_background) {
    image.SetMask(true);
    image.SetMaskColour(0, 0, 0);
  }
  const uint64_t max = map.max_cell();
  for (uint32_t i = 0; i < side; ++i) {
    for (uint32_t j = 0; j < side; ++j) {
      const uint64_t value = map.cell(i, j);
      if (value == 0) continue;
      const Rgb colour = hit_colour(value, max);
      const uint32_t y = orientation == Orientation::TopDown ? j : side - 1 - j;
      image.SetRGB(static_cast<int>(i), static_cast<int>(y), colour.red, colour.green, colour.blue);
    }
  }
  return image;
}

bool save_png(const wxImage& image, const std::string& path) {
  if (!image.IsOk()) return false;
  return image.SaveFile(wxString(path.c_str(), wxConvUTF8), wxBITMAP_TYPE_PNG);
}

void init_image_handlers() { wxInitAllImageHandlers(); }

}  // namespace zemlo
