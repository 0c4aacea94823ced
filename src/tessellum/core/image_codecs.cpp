/*
 * Keeps the installed codecs in one process-wide slot behind a mutex and reads import files under
 * a size limit. A file is decoded into a canvas through whichever codecs are installed when the
 * call starts.
 */
#include "tessellum/core/image_codecs.h"

#include <fstream>
#include <mutex>
#include <utility>

#include "tessellum/core/canvas.h"

namespace vl {

namespace {
// Function-local statics are built on first use, so installed() works even when called during
// static initialisation.
std::mutex& codecsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<const ImageCodecs>& codecsSlot() {
  static std::shared_ptr<const ImageCodecs> slot;
  return slot;
}
}  // namespace

std::shared_ptr<const ImageCodecs> ImageCodecs::installed() {
  std::lock_guard lock(codecsMutex());
  // Returns a copy of the pointer under the lock, so the caller keeps those codecs alive even if
  // another thread installs new ones.
  return codecsSlot();
}

void ImageCodecs::install(std::shared_ptr<const ImageCodecs> codecs) {
  std::shared_ptr<const ImageCodecs> old;
  {
    std::lock_guard lock(codecsMutex());
    // The swap happens under the lock; the old implementation's destructor runs only after the
    // lock is released.
    old = std::exchange(codecsSlot(), std::move(codecs));
  }
  // `old` is released here, outside the lock.
}

std::optional<Data> readFileBounded(const std::filesystem::path& path, std::uintmax_t limit) {
  std::error_code error;
  // The size is checked before opening, so a file over the limit is never read; a file that grows
  // afterwards is read only up to the checked size.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    Data bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read, from a file that shrank or a read error, gives none rather than a partly
    // filled buffer.
    if (std::size_t(in.gcount()) != bytes.size()) return std::nullopt;
    return bytes;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
}

std::shared_ptr<Canvas> Canvas::initWithContentsOfURL(const std::filesystem::path& path) {
  // The codecs are fetched once, so the whole import uses one implementation even if another is
  // installed meanwhile.
  const auto codecs = ImageCodecs::installed();
  if (!codecs) return nullptr;
  const auto bytes = readFileBounded(path, kMaxImportFileBytes);
  if (!bytes) return nullptr;
  const auto image = codecs->decodeImage(*bytes);
  if (!image) return nullptr;
  return initWithBitmapImage(*image);
}

}  // namespace vl
