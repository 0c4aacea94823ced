#include "colors/palettes_manager.h"

#include <algorithm>
#include <set>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "documents/document_queue.h"
#include "platform/container.h"
#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"

namespace fs = std::filesystem;

namespace velto {

namespace {

constexpr const char* kLoadFailure = "Could not load palette: ";
constexpr const char* kMissingPalette = "Missing palette";
constexpr const char* kAddFailure = "Could not add palette: ";
constexpr std::size_t kMaxPaletteFileBytes = std::size_t{16} << 20;

// The canonical composition of `text`; text ICU cannot take keeps its bytes.
std::string canonical(const std::string& text) {
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; })) return text;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return text;
  const icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string out;
  normal.toUTF8String(out);
  return out;
}

// A palette's name is its file's name: a separator or NUL would put the file elsewhere or cut
// its name, so each becomes "-" in the stored palette.
std::string fileSafeName(std::string name) {
  std::replace(name.begin(), name.end(), '/', '-');
  std::replace(name.begin(), name.end(), '\0', '-');
  return name;
}

}  // namespace

PalettesManager& PalettesManager::shared() {
  static PalettesManager* manager = new PalettesManager();  // never destroyed, like its queue
  return *manager;
}

platform::OperationQueue& PalettesManager::operationQueue() const { return DocumentQueue::shared(); }

std::optional<fs::path> PalettesManager::palettesDirectory() const {
  const fs::path documents = platform::Container::documents();
  if (!platform::FileManager::defaultManager().createDirectory(documents, true)) return std::nullopt;
  return platform::Container::palettes();
}

std::vector<std::shared_ptr<vl::Palette>> PalettesManager::readUserPalettes() const {
  std::vector<std::shared_ptr<vl::Palette>> palettes;
  auto folder = palettesDirectory();
  if (!folder) return palettes;
  auto items = platform::FileManager::defaultManager().contentsOfDirectory(*folder, false);
  if (!items) return palettes;
  for (const auto& item : *items) {
    auto bytes = platform::FileManager::defaultManager().readFile(item, kMaxPaletteFileBytes);
    if (!bytes) {
      platform::log::out(kLoadFailure + bytes.error().description);
      continue;
    }
    auto palette = vl::NSerializer::unarchivePaletteFromData(*bytes, true);
    if (!palette) {
      platform::log::out(kMissingPalette);
      continue;
    }
    palettes.push_back(std::move(palette));
  }
  std::vector<std::pair<std::string, std::shared_ptr<vl::Palette>>> keyed;
  keyed.reserve(palettes.size());
  for (auto& palette : palettes) keyed.emplace_back(canonical(palette->name()), std::move(palette));
  // UTF-8 bytes order as their code points do.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  palettes.clear();
  for (auto& [key, palette] : keyed) palettes.push_back(std::move(palette));
  return palettes;
}

std::string PalettesManager::uniquePaletteName(const std::string& name) const {
  std::set<std::string> taken{canonical(vl::Palette::eightBitPalette()->name()),
                              canonical(vl::Palette::grayscalePalette()->name())};
  for (const auto& palette : readUserPalettes()) taken.insert(canonical(palette->name()));
  if (!taken.contains(canonical(name))) return name;
  for (std::uint64_t counter = 2;; ++counter) {
    std::string candidate = name + " " + std::to_string(counter);
    if (!taken.contains(canonical(candidate))) return candidate;
  }
}

std::optional<fs::path> PalettesManager::add(vl::Palette& copy, bool notifyWhenDone) const {
  auto folder = palettesDirectory();
  if (!folder) return std::nullopt;
  // It may exist already; a write into a folder that could not be made fails below.
  (void)platform::FileManager::defaultManager().createDirectory(*folder, true);
  copy.setName(uniquePaletteName(fileSafeName(copy.name())));
  auto data = vl::NSerializer::archivedDataWithPalette(copy);
  if (!data) return std::nullopt;
  const fs::path file = *folder / (copy.name() + "." + kPaletteFileExtension);
  auto written = platform::FileManager::defaultManager().writeAtomically(file, *data);
  if (!written) {
    platform::log::out(kAddFailure + written.error().description);
    return std::nullopt;
  }
  if (notifyWhenDone) {
    platform::MainQueue::shared()->async(
        [] { platform::NotificationCenter::defaultCenter().post(kPalettesDidChangeNotification, nullptr); });
  }
  return file;
}

void PalettesManager::addPalette(std::shared_ptr<vl::Palette> palette, bool notifyWhenDone, UrlCompletion completion) {
  auto finish = [completion = std::move(completion)](std::optional<fs::path> url) mutable {
    platform::MainQueue::shared()->async([completion = std::move(completion), url = std::move(url)] {
      if (completion) completion(url);
    });
  };
  platform::DispatchQueue::global(platform::QoS::utility)
      ->async([this, palette = std::move(palette), notifyWhenDone, finish = std::move(finish)]() mutable {
        // On a global queue: the copy is one consistent state of a palette main may be editing.
        auto copy = palette ? palette->copy() : nullptr;
        if (!copy) {
          finish(std::nullopt);
          return;
        }
        operationQueue().addOperation(
            [this, copy = std::move(copy), notifyWhenDone, finish = std::move(finish)]() mutable {
              finish(add(*copy, notifyWhenDone));
            });
      });
}

}  // namespace velto
