/*
 * Validates image sizes and builds images; create refuses any size or byte count the checks reject
 * and turns an allocation failure into null after reporting it.
 */
#include "tessellum/core/image.h"

namespace vl {

bool Image::isValidSize(Size size) {
  return size.width >= 1 && size.height >= 1 && size.width <= kMaxImageSide &&
         size.height <= kMaxImageSide && std::int64_t{size.width} * size.height <= kMaxImagePixels;
}

std::shared_ptr<const Image> Image::create(Size size, Data bytes) {
  if (!isValidSize(size)) return nullptr;
  // For example, a 2 × 2 image needs exactly 16 bytes; 15 or 17 give null.
  if (bytes.size() != std::size_t(size.width) * std::size_t(size.height) * 4) return nullptr;
  try {
    return std::make_shared<const Image>(size, std::move(bytes));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

Size CGImageGetVeltoSize(const Image& image) { return image.size(); }

}  // namespace vl
