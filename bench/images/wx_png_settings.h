// Saving a picture through the image library with chosen PNG writer settings,
// for comparing settings in the benchmarks. zemloclient itself always saves
// with the one choice in save_png.
#pragma once

#include <wx/image.h>
#include <wx/string.h>

namespace zemlo::bench {

// How the PNG writer compresses. -1 leaves a field at the library's default.
// `filter` takes libpng's PNG_FILTER_* bits, `strategy` zlib's Z_* strategies.
struct PngSettings {
  int compression_level = -1;
  int strategy = -1;
  int filter = -1;
  int buffer_size = -1;
};

// Saves `image` as a PNG file at `path` with `settings`. False when the image
// is invalid or the file cannot be written.
bool save_png_with(const wxImage& image, const wxString& path, const PngSettings& settings);

}  // namespace zemlo::bench
