// Format detection by leading bytes, the decoding entry point, and the codecs' installation
// behind the drawing core's ImageCodecs.
#include <cstring>
#include <string_view>

#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/psd_serializer.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/image_codecs.h"

namespace vl {

namespace {

// The size check comes first, so memcmp never reads past a buffer shorter than the prefix; the sv
// literals keep their embedded zero bytes, so those count in the prefix length.
bool startsWith(const std::uint8_t* bytes, std::size_t size, std::string_view prefix) {
  return size >= prefix.size() && std::memcmp(bytes, prefix.data(), prefix.size()) == 0;
}

// Compares the four bytes at `brand` with each listed brand; the caller must make sure four bytes
// can be read there.
bool isHEIFBrand(const std::uint8_t* brand) {
  for (const char* known : {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"})
    if (std::memcmp(brand, known, 4) == 0) return true;
  return false;
}

// Holds no state and forwards to the free functions, so that the drawing core reaches these codecs
// through its ImageCodecs interface.
class Codecs final : public ImageCodecs {
 public:
  std::optional<Data> encodePNG(const Image& image) const override { return encodePNGData(image); }
  std::shared_ptr<const Image> decodeImage(const Data& bytes) const override { return decodeImageData(bytes); }
};

}  // namespace

namespace codecs {

// Hands the decoded RGBA buffer over by move.
ImagePtr makeImage(Size size, Data&& rgba) { return Image::create(size, std::move(rgba)); }

}  // namespace codecs

// The first matching prefix wins; the order of the tests is the order of preference.
std::optional<ImageFormat> detectImageFormat(const std::uint8_t* bytes, std::size_t size) {
  using namespace std::string_view_literals;
  if (startsWith(bytes, size, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::png;
  if (startsWith(bytes, size, "\xFF\xD8\xFF"sv)) return ImageFormat::jpeg;
  if (startsWith(bytes, size, "GIF87a"sv) || startsWith(bytes, size, "GIF89a"sv)) return ImageFormat::gif;
  if (startsWith(bytes, size, "8BPS"sv)) return ImageFormat::psd;
  if (startsWith(bytes, size, "II*\0"sv) || startsWith(bytes, size, "MM\0*"sv) || startsWith(bytes, size, "II+\0"sv) ||
      startsWith(bytes, size, "MM\0+"sv))
    return ImageFormat::tiff;
  // Two letters alone match too much, so a BMP also needs at least 18 bytes.
  if (startsWith(bytes, size, "BM"sv) && size >= 18) return ImageFormat::bmp;
  // Both bytes 4 and 5 zero is refused, which keeps buffers that merely start with zeros from
  // being taken as icons.
  if ((startsWith(bytes, size, "\0\0\1\0"sv) || startsWith(bytes, size, "\0\0\2\0"sv)) && size >= 6 &&
      (bytes[4] | bytes[5]) != 0)
    return ImageFormat::ico;
  // Twelve bytes cover both the four-byte box type at offset 4 and the brand read at offsets 8 to
  // 11.
  if (size >= 12 && std::memcmp(bytes + 4, "ftyp", 4) == 0 && isHEIFBrand(bytes + 8)) return ImageFormat::heic;
  return std::nullopt;
}

// Unrecognised leading bytes give null without calling any reader.
std::shared_ptr<const Image> decodeImageData(const std::uint8_t* bytes, std::size_t size) {
  const auto format = detectImageFormat(bytes, size);
  if (!format) return nullptr;
  switch (*format) {
    case ImageFormat::png: return codecs::decodePNG(bytes, size);
    case ImageFormat::jpeg: return codecs::decodeJPEG(bytes, size);
    case ImageFormat::gif: return codecs::decodeGIF(bytes, size);
    case ImageFormat::tiff: return codecs::decodeTIFF(bytes, size);
    case ImageFormat::heic: return codecs::decodeHEIF(bytes, size);
    case ImageFormat::bmp: return codecs::decodeBMP(bytes, size);
    case ImageFormat::ico: return codecs::decodeICO(bytes, size);
    case ImageFormat::psd: {
      // A Photoshop document is read as a whole canvas and then flattened to one image.
      const auto canvas = PSDSerializer::canvasWithData(bytes, size);
      return canvas ? canvas->createImageRep() : nullptr;
    }
    // These formats have no still-image reader here and fall through to null.
    case ImageFormat::vlim:
    case ImageFormat::svg: break;
  }
  return nullptr;
}

std::shared_ptr<const Image> decodeImageData(const Data& bytes) { return decodeImageData(bytes.data(), bytes.size()); }

// Deflate level 6, with the PNG colour storage chosen from the pixels.
std::optional<Data> encodePNGData(const Image& image) { return codecs::encodePNG(image, 6); }

// The function-local static is created once, on the first call; later calls install the same
// instance again.
void installCodecs() {
  static const auto codecs = std::make_shared<const Codecs>();
  ImageCodecs::install(codecs);
}

}  // namespace vl
