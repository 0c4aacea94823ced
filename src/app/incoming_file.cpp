/*
 * Dispatches a file arriving from outside by its lowercased extension, looked up in kRoutes. When
 * that fails, it judges why from the file itself. importIncomingFile hands native documents to
 * DocumentManager, queues picture imports on the document queue, and installs palettes and
 * backgrounds itself. Every answer goes through complete, which passes on the made path or the
 * error importNotRead gives for the file. diagnoseIncomingFile walks the same table: a gone name
 * first, then the extension, the document decoder, the size limits and, for pictures, the leading
 * bytes and the header's sides.
 */
#include "app/incoming_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "backgrounds/background_library.h"
#include "colors/palette_import.h"
#include "colors/palettes_manager.h"
#include "documents/document_model.h"
#include "documents/telemetry.h"
#include "platform/file_manager.h"
#include "platform/notification_center.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/background.h"
#include "tessellum/core/background_manager.h"
#include "tessellum/core/image_codecs.h"
#include "tessellum/core/palettes/palette_formats.h"
#include "tessellum/core/serializer.h"

#include <QImageReader>

#include <fstream>

namespace fs = std::filesystem;

namespace velto {

namespace {

// Usage events, sent only once a palette or background file has been read; the palette one goes
// out before the store is asked, so it counts even when the store then fails.
constexpr const char* kInstallPaletteEvent = "InstallPaletteFromFile";
constexpr const char* kInstallBackgroundEvent = "InstallBackgroundFromFile";
// A background file holds at most one picture of the core's largest side.
constexpr std::size_t kMaxBackgroundFileBytes = std::size_t{512} << 20;

// gif and png have routes of their own because they go to the animated importer; the other picture
// extensions share image.
enum class Route { document, gif, png, image, palette, background };

struct Entry {
  const char* extension;
  Route route;
};

// In the order they are tested.
constexpr std::array<Entry, 17> kRoutes{{
    {"vli", Route::document},  {"vla", Route::document},    {"gif", Route::gif},      {"png", Route::png},
    {"jpeg", Route::image},    {"jpg", Route::image},       {"heic", Route::image},   {"tif", Route::image},
    {"tiff", Route::image},    {"bmp", Route::image},       {"ico", Route::image},    {"psd", Route::image},
    {"gpl", Route::palette},   {"act", Route::palette},     {"pal", Route::palette},  {"vlpalette", Route::palette},
    {"vlbgnd", Route::background},
}};

// Takes the last extension only: "Moving.Png" gives "png", "a.tar.GZ" gives "gz", and "picture"
// gives "", which matches no entry. tolower gets an unsigned char, as it requires for bytes above
// 127.
std::string lowercasedExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// What came of `url`: `made`, or none (judged from the file).
void complete(const ImportCompletion& completion, const fs::path& url, std::optional<fs::path> made) {
  // Without a completion nothing is judged or called.
  if (!completion) return;
  if (made) {
    completion(std::move(*made));
  } else {
    completion(importNotRead(url));
  }
}

// An unreadable palette answers before returning, with handled rather than palette; a readable one
// answers later on main, after the store's change notification.
IncomingFileResult installPalette(const fs::path& url, ImportCompletion completion) {
  auto palette = importPalette(url);
  if (!palette) {
    complete(completion, url, std::nullopt);
    return IncomingFileResult::handled;
  }
  Analytics::trackEvent(kInstallPaletteEvent);
  // The store answers on main, after its change notification.
  PalettesManager::shared().addPalette(std::move(palette), true,
                                       [url, completion = std::move(completion)](std::optional<fs::path> made) {
                                         complete(completion, url, std::move(made));
                                       });
  return IncomingFileResult::palette;
}

IncomingFileResult installBackground(const fs::path& url, const ImportCompletion& completion) {
  // A failed read and a failed unarchive end the same way: one answer with none, result handled.
  auto bytes = platform::FileManager::defaultManager().readFile(url, kMaxBackgroundFileBytes);
  auto background = bytes ? vl::NSerializer::unarchiveBackgroundFromData(*bytes, true) : nullptr;
  if (!background) {
    complete(completion, url, std::nullopt);
    return IncomingFileResult::handled;
  }
  // Renamed before it is stored so it never replaces one of the same name: a second "Sky" becomes
  // "Sky 2".
  auto manager = makeBackgroundManager();
  manager->applyUniqueName(background->name(), *background);
  // The library announces what it stored and stays silent when its write failed; the caller may
  // remove the incoming file once a URL comes back, so success is only reported when it is one.
  bool added = false;
  // The observer listens to this manager only and lives just around addBackground, so added flips
  // only if the library posts while addBackground runs; it is removed before returning because the
  // lambda holds a reference to a local.
  platform::ObserverBag observers;
  observers += platform::NotificationCenter::defaultCenter().addObserver(
      vl::BackgroundManagerBackgroundAddedNotificationName, manager.get(),
      [&added](const platform::Notification&) { added = true; });
  manager->addBackground(background, nullptr);
  observers.removeAll();
  if (!added) {
    complete(completion, url, std::nullopt);
    return IncomingFileResult::handled;
  }
  Analytics::trackEvent(kInstallBackgroundEvent);
  // The incoming file itself is the answer; the caller may then remove it.
  complete(completion, url, url);
  return IncomingFileResult::background;
}

// A pointer into the static table, or null for an extension it lacks.
const Entry* routeOf(const fs::path& url) {
  const std::string extension = lowercasedExtension(url);
  const auto entry = std::find_if(kRoutes.begin(), kRoutes.end(),
                                  [&](const Entry& e) { return extension == e.extension; });
  return entry == kRoutes.end() ? nullptr : &*entry;
}

// Enough leading bytes for every signature the codecs know.
constexpr std::size_t kSignatureBytes = 64;

// Checks in order of cost: the size alone, then at most 64 leading bytes, then the header's
// declared sides; a picture passing all three still failed, so it is damaged, as a PNG cut at 40
// bytes is.
IncomingFileFailure diagnosePicture(const fs::path& url, std::uintmax_t size) {
  if (size > vl::kMaxImportFileBytes) return IncomingFileFailure::tooLarge;
  std::vector<std::uint8_t> head(kSignatureBytes);
  std::ifstream in(url, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // gcount is below 64 for a shorter file and 0 when nothing could be read, so the signature test
  // sees only bytes really read.
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  if (!vl::detectImageFormat(head.data(), head.size())) return IncomingFileFailure::notAPicture;
  // The header's sides, where Qt's readers know the format; they read no pixels for this.
  QImageReader reader(QString::fromStdString(url.string()));
  const QSize declared = reader.size();
  // An invalid size (a format Qt cannot read, a broken header) skips this test; a PNG declaring
  // kMaxSide + 1 by 2 ends here as tooLarge.
  if (declared.isValid() && (declared.width() > vl::kMaxSide || declared.height() > vl::kMaxSide)) {
    return IncomingFileFailure::tooLarge;
  }
  return IncomingFileFailure::damaged;
}

}  // namespace

IncomingFileFailure diagnoseIncomingFile(const fs::path& url) {
  // Missing only when its name is gone: a file the disk fails to let it look at is still there.
  if (platform::FileManager::nameIsGoneAt(url, true)) return IncomingFileFailure::missing;
  const Entry* entry = routeOf(url);
  if (entry == nullptr) return IncomingFileFailure::unknownKind;
  if (entry->route == Route::document) {
    // Read as the import read it: the document decoder within the document's bounds.
    auto model = readDocumentFile(url);
    // The decoder accepts the file, so the import failed at copying it.
    if (model) return IncomingFileFailure::notCopied;
    const platform::Error& error = model.error();
    // Only the file layer's EFBIG counts as too large; any other refusal of the decoder is
    // damaged.
    return error.domain == platform::kFileErrorDomain && error.code == EFBIG ? IncomingFileFailure::tooLarge
                                                                             : IncomingFileFailure::damaged;
  }
  std::error_code error;
  const std::uintmax_t size = fs::file_size(url, error);
  // The name is there (checked above) but its size cannot be read: damaged.
  if (error) return IncomingFileFailure::damaged;
  switch (entry->route) {
    case Route::palette:
      // A .vlpalette is never judged too large here; the other palette formats are, when beyond
      // kMaxPaletteFileBytes.
      return lowercasedExtension(url) != "vlpalette" && size > vl::kMaxPaletteFileBytes ? IncomingFileFailure::tooLarge
                                                                                        : IncomingFileFailure::damaged;
    case Route::background:
      return size > kMaxBackgroundFileBytes ? IncomingFileFailure::tooLarge : IncomingFileFailure::damaged;
    default: return diagnosePicture(url, size);
  }
}

IncomingFileFailure diagnoseIncomingFile(const fs::path& url, const platform::Error& importError,
                                         std::string* diskReason) {
  // Any error outside the file layer, or a file whose name is gone, is judged from the file alone,
  // and diskReason is left untouched.
  if (importError.domain != platform::kFileErrorDomain || platform::FileManager::nameIsGoneAt(url, true))
    return diagnoseIncomingFile(url);
  // ENOSPC gives "No space left on device"; a null diskReason just skips this.
  if (diskReason != nullptr) *diskReason = std::strerror(static_cast<int>(importError.code));
  return IncomingFileFailure::notWritten;
}

IncomingFileResult importIncomingFile(const fs::path& url, ImportCompletion completion) {
  const Entry* entry = routeOf(url);
  // notHandled leaves the completion uncalled.
  if (entry == nullptr) return IncomingFileResult::notHandled;

  auto& documents = DocumentManager::shared();
  switch (entry->route) {
    case Route::document:
      documents.importDocument(url, std::move(completion));
      return IncomingFileResult::handled;
    case Route::gif:
    case Route::png: {
      const AnimatedImporter importer = entry->route == Route::gif ? AnimatedImporter::gif : AnimatedImporter::png;
      // The completion moves into the queued operation, which then lends it to the importer by
      // reference.
      documents.queue().addOperation([url, importer, completion = std::move(completion)] {
        DocumentManager::shared().importAnimatedImage(url, importer, completion);
      });
      return IncomingFileResult::handled;
    }
    case Route::image:
      documents.queue().addOperation(
          [url, completion = std::move(completion)] { DocumentManager::shared().importImage(url, completion); });
      return IncomingFileResult::handled;
    case Route::palette: return installPalette(url, std::move(completion));
    // The background is installed before this returns, so the completion is only borrowed.
    case Route::background: return installBackground(url, completion);
  }
  return IncomingFileResult::notHandled;
}

}  // namespace velto
