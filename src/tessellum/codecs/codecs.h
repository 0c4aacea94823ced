#pragma once
// Picture file formats for the drawing core: decoding any still picture into an RGBA8 image, PNG
// encoding, and the installation of both behind vl::ImageCodecs. Every call here is safe on any
// thread and never throws; foreign bytes that cannot be read give null.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "tessellum/core/image.h"
#include "tessellum/core/values.h"

namespace vl {

// The file formats the codecs know, by their leading bytes.
enum class ImageFormat { vlim, png, jpeg, heic, gif, bmp, tiff, svg, ico, psd };

// The format whose signature the bytes start with; none when no readable format matches.
std::optional<ImageFormat> detectImageFormat(const std::uint8_t* bytes, std::size_t size);

// A PNG, GIF (first frame on its logical screen), JPEG, HEIC, TIFF (first directory), BMP, ICO (its
// largest entry) or PSD (its composite), chosen by the leading bytes; straight RGBA8. Null for any
// other bytes, a fault, or a side above kMaxSide.
std::shared_ptr<const Image> decodeImageData(const Data& bytes);
std::shared_ptr<const Image> decodeImageData(const std::uint8_t* bytes, std::size_t size);

// RGBA8 non-interlaced PNG; none on failure.
std::optional<Data> encodePNGData(const Image& image);

// Installs these codecs as the drawing core's vl::ImageCodecs. Idempotent; any thread.
void installCodecs();

}  // namespace vl
