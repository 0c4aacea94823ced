#pragma once
// The drawing core's door to picture file formats. The core itself knows no foreign format: the
// codecs library installs an implementation at start-up (vl::installCodecs()), and the core's
// file import and clipboard calls reach image bytes through it. Without one installed, those calls
// answer null / nothing.
#include <filesystem>
#include <memory>
#include <optional>

#include "tessellum/core/image.h"
#include "tessellum/core/values.h"

namespace vl {

class ImageCodecs {
 public:
  virtual ~ImageCodecs() = default;
  // PNG bytes of the image; none on failure. Any thread.
  virtual std::optional<Data> encodePNG(const Image& image) const = 0;
  // Any still picture format the implementation reads (first frame); null for anything else or
  // any fault. Any thread.
  virtual std::shared_ptr<const Image> decodeImage(const Data& bytes) const = 0;

  // The implementation in use; null until one is installed. Safe on any thread.
  static std::shared_ptr<const ImageCodecs> installed();
  // Replaces the implementation (null uninstalls). Any thread; callers already holding the old
  // one keep it alive until they are done.
  static void install(std::shared_ptr<const ImageCodecs> codecs);
};

// The largest picture file the core reads into memory for an import (bytes).
inline constexpr std::uintmax_t kMaxImportFileBytes = std::uintmax_t{1} << 30;

// Reads a whole file of at most `limit` bytes; none when it cannot be read or is larger.
std::optional<Data> readFileBounded(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace vl
