#include "wx_png_settings.h"

#include <wx/log.h>

namespace zemlo::bench {

bool save_png_with(const wxImage& image, const wxString& path, const PngSettings& settings) {
  if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0) return false;
  // The options go on a second image over the same pixels, as save_png does,
  // so the cost measured is the product's.
  wxImage view(image.GetWidth(), image.GetHeight(), image.GetData(), true);
  if (image.HasAlpha()) view.SetAlpha(image.GetAlpha(), true);
  if (image.HasMask()) {
    view.SetMaskColour(image.GetMaskRed(), image.GetMaskGreen(), image.GetMaskBlue());
    view.SetMask(true);
  }
  if (settings.compression_level >= 0)
    view.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, settings.compression_level);
  if (settings.strategy >= 0)
    view.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_STRATEGY, settings.strategy);
  if (settings.filter >= 0) view.SetOption(wxIMAGE_OPTION_PNG_FILTER, settings.filter);
  if (settings.buffer_size > 0)
    view.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_BUFFER_SIZE, settings.buffer_size);
  wxLogNull no_log;
  return view.SaveFile(path, wxBITMAP_TYPE_PNG);
}

}  // namespace zemlo::bench
