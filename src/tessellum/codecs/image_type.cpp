/*
 * Finds the format by scanning a fixed table of ten identifiers with the registry's own
 * comparison; the first match wins, and the result keeps the table's spelling of the identifier
 * rather than the caller's.
 */
#include "tessellum/codecs/image_type.h"

#include <array>

namespace vl {

std::optional<ImageType> ImageType::withType(const platform::UTType& type) {
  namespace t = platform::types;
  static constexpr std::array<std::pair<const char*, ImageFormat>, 10> kTypes{{
      {t::kVeltoImage, ImageFormat::vlim},
      {t::kPNG, ImageFormat::png},
      {t::kJPEG, ImageFormat::jpeg},
      {t::kHEIC, ImageFormat::heic},
      {t::kGIF, ImageFormat::gif},
      {t::kBMP, ImageFormat::bmp},
      {t::kTIFF, ImageFormat::tiff},
      {t::kSVG, ImageFormat::svg},
      {t::kICO, ImageFormat::ico},
      {t::kPhotoshop, ImageFormat::psd},
  }};
  for (const auto& [identifier, format] : kTypes)
    if (platform::TypeRegistry::equal(type.identifier, identifier)) return ImageType(format, identifier);
  return std::nullopt;
}

}  // namespace vl
