#pragma once
// The output types of the image writer, made from the platform's type identifiers.
#include <optional>
#include <string>

#include "platform/type_registry.h"
#include "tessellum/codecs/codecs.h"

namespace vl {

class ImageType {
 public:
  // The native image document, PNG, JPEG, HEIC, GIF, BMP, TIFF, SVG, ICO or Photoshop type (any
  // case); none for any other type. Any thread.
  static std::optional<ImageType> withType(const platform::UTType& type);

  ImageFormat format() const { return format_; }
  // The identifier of the type, as the registry spells it.
  const std::string& identifier() const { return identifier_; }

 private:
  ImageType(ImageFormat format, std::string identifier) : format_(format), identifier_(std::move(identifier)) {}
  ImageFormat format_;
  std::string identifier_;
};

}  // namespace vl
