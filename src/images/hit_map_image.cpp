#include "images/hit_map_image.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <span>

namespace zemlo {

namespace {

// The image library sizes its buffers with int arithmetic (width × height ×
// 4 for the alpha channel at most), so larger pictures are refused up front.
constexpr uint64_t kMaxPixels = INT_MAX / 4;

// Writes `size` bytes to the file at `path`, created or truncated, and closes
// it. True only when every byte was written and the close succeeded: a full
// disk shows up in a short write, or only at the close on file systems that
// write back late. A regular file that could not be written completely is
// removed, so no truncated picture is left behind looking like a saved one.
bool write_whole_file(const char* path, const unsigned char* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // close is not retried on EINTR: on Linux the descriptor is gone either way.
  if (close(fd) != 0) ok = false;
  if (!ok && regular) unlink(path);
  return ok;
}

}  // namespace

wxImage draw_hit_map(const HitMap& map, const MapCounters& counters, Orientation orientation,
                     bool transparent_background) {
  const size_t side = map.side();
  wxImage image;
  if (side == 0 || static_cast<uint64_t>(side) * side > kMaxPixels) return image;
  if (counters.side != side || counters.cells.size() != side * side) return image;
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
  const std::span<const uint64_t> cells = counters.cells;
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

  // The library reports failures (libpng errors) as log messages on standard
  // error; callers report in their own words, from the result. It also does
  // not check its own writes to a file, so the picture is encoded in memory
  // and written here, where every write and the close are checked. The path
  // goes to the file system as the bytes it is.
  wxMemoryOutputStream encoded;
  {
    wxLogNull no_log;
    if (!view.SaveFile(encoded, wxBITMAP_TYPE_PNG) || !encoded.IsOk()) return false;
  }
  const wxStreamBuffer* buffer = encoded.GetOutputStreamBuffer();
  return write_whole_file(path.c_str(), static_cast<const unsigned char*>(buffer->GetBufferStart()),
                          static_cast<size_t>(encoded.GetLength()));
}

void init_image_handlers() {
  // A second wxInitAllImageHandlers logs a message per duplicate handler.
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) != nullptr) return;
  wxLogNull no_log;
  wxInitAllImageHandlers();
}

void release_image_handlers() { wxImage::CleanUpHandlers(); }

}  // namespace zemlo
