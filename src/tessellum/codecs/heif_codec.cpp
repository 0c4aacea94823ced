// HEIC through libheif (x265 to write, libde265 to read). libheif answers every call with an
// error code, checked each time; its objects are released by small owners.
#include <libheif/heif.h>

#include <cstring>
#include <mutex>

#include "tessellum/codecs/formats.h"
#include "tessellum/core/huge_pages.h"

namespace vl::codecs {

namespace {

constexpr int kHeifQuality = 100;

// Every entry point calls this first, and `std::call_once` makes `heif_init` run once per process
// even when decodes and encodes start on several threads at the same time.
void initializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

// Owns one libheif object and releases it when the scope ends, so each early `return` in the
// codecs frees whatever was made so far. Callers fill `object` directly, often through
// `&owner.object` as a libheif out-parameter. Copying is deleted so that two owners never release
// the same object.
template <typename T, void (*Release)(T*)>
struct HeifOwner {
  T* object = nullptr;
  HeifOwner() = default;
  HeifOwner(const HeifOwner&) = delete;
  HeifOwner& operator=(const HeifOwner&) = delete;
  ~HeifOwner() {
    if (object) Release(object);
  }
};
using ContextOwner = HeifOwner<heif_context, heif_context_free>;
void releaseHandle(heif_image_handle* handle) { heif_image_handle_release(handle); }
using HandleOwner = HeifOwner<heif_image_handle, releaseHandle>;
void releaseImage(heif_image* image) { heif_image_release(image); }
using ImageOwner = HeifOwner<heif_image, releaseImage>;
void releaseEncoder(heif_encoder* encoder) { heif_encoder_release(encoder); }
using EncoderOwner = HeifOwner<heif_encoder, releaseEncoder>;

bool ok(const heif_error& error) { return error.code == heif_error_Ok; }

// ANDs every alpha byte, the fourth byte of each RGBA pixel. The result stays 0xff only if every
// alpha is 255: a single pixel with alpha 254 turns it into 0xfe. An image with no pixels counts
// as opaque.
bool isOpaque(const Image& image) {
  const std::size_t n = std::size_t(image.width()) * std::size_t(image.height());
  const std::uint8_t* p = image.bytes();
  std::uint8_t all = 0xff;
  for (std::size_t i = 0; i < n; ++i) all &= p[i * 4 + 3];
  return all == 0xff;
}

// libheif's write callback appends the produced bytes to the `Data` passed as userdata. An
// allocation failure is returned as a libheif error, so no C++ exception passes back through
// libheif.
heif_error writeToData(heif_context*, const void* bytes, size_t size, void* userdata) {
  auto* out = static_cast<Data*>(userdata);
  try {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    out->insert(out->end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
  } catch (const std::bad_alloc&) {
    return heif_error{heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
  }
}

}  // namespace

ImagePtr decodeHEIF(const std::uint8_t* bytes, std::size_t size) {
  initializeOnce();
  ContextOwner context;
  context.object = heif_context_alloc();
  if (!context.object) return nullptr;
  // libheif refuses larger images while it parses, before any pixel is decoded.
  heif_context_set_maximum_image_size_limit(context.object, kMaxSide);
  if (!ok(heif_context_read_from_memory_without_copy(context.object, bytes, size, nullptr))) return nullptr;
  HandleOwner handle;
  if (!ok(heif_context_get_primary_image_handle(context.object, &handle.object))) return nullptr;
  // The declared size is checked before decoding, so an oversized canvas is refused before any
  // pixel memory is spent.
  const Size declared{heif_image_handle_get_width(handle.object), heif_image_handle_get_height(handle.object)};
  if (!isValidCanvasSize(declared)) return nullptr;
  ImageOwner image;
  // Default decoding options: the file's rotation, mirroring and crop are applied.
  if (!ok(heif_decode_image(handle.object, &image.object, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)))
    return nullptr;
  // The decoded size is checked again because rotation can swap width and height and a crop can
  // shrink the picture.
  const Size decoded{heif_image_get_width(image.object, heif_channel_interleaved),
                     heif_image_get_height(image.object, heif_channel_interleaved)};
  if (!isValidCanvasSize(decoded)) return nullptr;
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.object, heif_channel_interleaved, &stride);
  // Each source row must hold at least width × 4 bytes, or the row copy below would read past the
  // plane. For example, a width of 100 needs a stride of at least 400.
  if (!plane || stride < decoded.width * 4) return nullptr;
  try {
    // Rows are copied into a tightly packed buffer, dropping any padding that libheif leaves past
    // width × 4 bytes in each row.
    Data rgba = detail::largeBuffer(std::size_t(decoded.width) * std::size_t(decoded.height) * 4);
    for (std::int32_t y = 0; y < decoded.height; ++y)
      std::memcpy(rgba.data() + std::size_t(y) * decoded.width * 4, plane + std::size_t(y) * std::size_t(stride),
                  std::size_t(decoded.width) * 4);
    return makeImage(decoded, std::move(rgba));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::optional<Data> encodeHEIF(const Image& image) {
  initializeOnce();
  ContextOwner context;
  context.object = heif_context_alloc();
  if (!context.object) return std::nullopt;
  EncoderOwner encoder;
  if (!ok(heif_context_get_encoder_for_format(context.object, heif_compression_HEVC, &encoder.object)))
    return std::nullopt;
  if (!ok(heif_encoder_set_lossy_quality(encoder.object, kHeifQuality))) return std::nullopt;
  // Full-resolution chroma: pixel art's hard colour edges do not survive 4:2:0.
  heif_encoder_set_parameter_string(encoder.object, "chroma", "444");
  // An opaque picture is stored without an alpha plane: no second picture to encode, and a
  // reader shows it as it is rather than over a backdrop.
  const bool opaque = isOpaque(image);
  // The number of bytes per pixel in the libheif plane, used both for the stride check and for the
  // opaque copy.
  const int channels = opaque ? 3 : 4;
  ImageOwner picture;
  if (!ok(heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                            opaque ? heif_chroma_interleaved_RGB : heif_chroma_interleaved_RGBA, &picture.object)))
    return std::nullopt;
  if (!ok(heif_image_add_plane(picture.object, heif_channel_interleaved, image.width(), image.height(), 8)))
    return std::nullopt;
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(picture.object, heif_channel_interleaved, &stride);
  // The stride check guards the writes below: each destination row must fit width × channels
  // bytes.
  if (!plane || stride < image.width() * channels) return std::nullopt;
  for (std::int32_t y = 0; y < image.height(); ++y) {
    std::uint8_t* out = plane + std::size_t(y) * std::size_t(stride);
    const std::uint8_t* in = image.bytes() + std::size_t(y) * image.stride();
    if (!opaque) {
      std::memcpy(out, in, image.stride());
      continue;
    }
    // In the opaque case the alpha byte is dropped by copying the first three bytes of each pixel.
    // For x = 2 this reads bytes 8–10 of the source row and writes bytes 6–8 of the destination
    // row.
    for (std::int32_t x = 0; x < image.width(); ++x) std::memcpy(out + std::size_t(x) * 3, in + std::size_t(x) * 4, 3);
  }
  HandleOwner handle;
  // Encoding adds the picture to the context; the returned handle is only held so that it is
  // released.
  if (!ok(heif_context_encode_image(context.object, picture.object, encoder.object, nullptr, &handle.object)))
    return std::nullopt;
  try {
    Data out;
    // A version-1 writer whose callback gathers the whole file into `out`.
    heif_writer writer{1, writeToData};
    if (!ok(heif_context_write(context.object, &writer, &out))) return std::nullopt;
    return out;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
}

}  // namespace vl::codecs
