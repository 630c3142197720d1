#include "images/hit_map_image.h"

#include <png.h>
#include <wx/log.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <span>

namespace zemlo {

namespace {

// The image library sizes its buffers with int arithmetic (width × height ×
// 4 for the alpha channel at most), so larger pictures are refused up front.
constexpr uint64_t kMaxPixels = INT_MAX / 4;

}  // namespace

wxImage draw_hit_map(const HitMap& map, Orientation orientation, bool transparent_background) {
  const size_t side = map.side();
  wxImage image;
  if (side == 0 || static_cast<uint64_t>(side) * side > kMaxPixels) return image;
  if (!image.Create(static_cast<int>(side), static_cast<int>(side), true)) return image;
  if (transparent_background) {
    image.SetMask(true);
    image.SetMaskColour(0, 0, 0);
  }
  const uint64_t max = map.max_cell();
  if (max == 0) return image;

  // Cells are read in storage order (row i, column j) and written straight
  // into the RGB buffer: cell (i, j) is pixel (x = i, y), so one row of cells
  // fills one column of pixels. Only hit cells are written; the rest stay
  // black from Create.
  unsigned char* const pixels = image.GetData();
  const size_t row_bytes = side * 3;
  const std::span<const uint64_t> cells = map.cells();
  for (size_t i = 0; i < side; ++i) {
    const uint64_t* row = cells.data() + i * side;
    unsigned char* column = pixels + i * 3;
    for (size_t j = 0; j < side; ++j) {
      const uint64_t value = row[j];
      if (value == 0) continue;
      const size_t y = orientation == Orientation::TopDown ? j : side - 1 - j;
      const Rgb colour = hit_colour(value, max);
      unsigned char* pixel = column + y * row_bytes;
      pixel[0] = colour.red;
      pixel[1] = colour.green;
      pixel[2] = colour.blue;
    }
  }
  return image;
}

bool save_png(const wxImage& image, const std::string& path) {
  // An invalid or empty image would only make the library assert.
  if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0) return false;

  // The writer reads its settings from options stored in the image. Setting
  // them on the caller's image would change it, and on a plain copy would
  // clone every pixel; a second image over the same pixel buffer costs
  // nothing and leaves the caller's image as it was.
  wxImage view(image.GetWidth(), image.GetHeight(), image.GetData(), true);
  if (image.HasAlpha()) view.SetAlpha(image.GetAlpha(), true);
  const bool with_alpha = image.HasMask() || image.HasAlpha();
  if (image.HasMask()) {
    view.SetMaskColour(image.GetMaskRed(), image.GetMaskGreen(), image.GetMaskBlue());
    view.SetMask(true);
  }
  // Measured on mostly black pictures with scattered hits (bench/images):
  // libpng's per-row filter choice ends up close to no filter at all, after
  // paying for trying every filter on every row.
  view.SetOption(wxIMAGE_OPTION_PNG_FILTER, PNG_FILTER_NONE);
  // Run-length matching is the fastest zlib strategy and, for RGB, also gives
  // files a few percent smaller than the default level. With an alpha byte a
  // pixel its files come out about a tenth larger, so RGBA keeps the default
  // level and strategy, which are then smaller than libpng's defaults.
  if (!with_alpha) {
    view.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, 1);
    view.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_STRATEGY, Z_RLE);
  }
  // One IDAT chunk and one write per 256 KiB instead of per 8 KiB.
  view.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_BUFFER_SIZE, 256 << 10);

  // The library reports failures (a file that cannot be created, libpng
  // errors) as log messages on standard error; callers report in their own
  // words, from the result.
  wxLogNull no_log;
  return view.SaveFile(wxString(path.c_str(), wxConvUTF8), wxBITMAP_TYPE_PNG);
}

void init_image_handlers() {
  // A second wxInitAllImageHandlers logs a message per duplicate handler.
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) != nullptr) return;
  wxLogNull no_log;
  wxInitAllImageHandlers();
}

void release_image_handlers() { wxImage::CleanUpHandlers(); }

}  // namespace zemlo
