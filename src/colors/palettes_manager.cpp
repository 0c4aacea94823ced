/*
 * Keeps the person's palettes as one archive file each in the palettes folder, named after the
 * palette. Public calls take what they need from the palette right away (a copy, its archive, its
 * name, its linked file), queue the file work on the shared document queue, and run every
 * completion on the main queue. Names are compared after NFC composition and are kept unique
 * against the two built-in palettes, the stored palettes and the files present, and new files are
 * written only under a free name. A link table maps a loaded or renamed palette object to its
 * file, so saves, removals and renames reach that file even after a name change.
 */
#include "colors/palettes_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "documents/document_queue.h"
#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/left_temporaries.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"

namespace fs = std::filesystem;

namespace velto {

namespace {

constexpr const char* kLoadFailure = "Could not load palette: ";
constexpr const char* kMissingPalette = "Missing palette";
constexpr const char* kAddFailure = "Could not add palette: ";
constexpr const char* kSaveFailure = "Could not save palette: ";
constexpr const char* kRemoveFailure = "Could not remove the palette: ";
constexpr const char* kInstallFailure = "Could not install user palette: ";
// A larger file fails to read and is logged as a load failure.
constexpr std::size_t kMaxPaletteFileBytes = std::size_t{16} << 20;
// The domain of writeNew's failure to archive a palette, which is not logged.
constexpr const char* kArchiveFailureDomain = "velto.palette.archive";

// The canonical composition of `text`; text ICU cannot take keeps its bytes.
std::string canonical(const std::string& text) {
  // ASCII text is already composed, so it skips ICU.
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; })) return text;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return text;
  // A decomposed "é" (e plus a combining accent) and the precomposed one give the same key, so the
  // two names count as one.
  const icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string out;
  normal.toUTF8String(out);
  return out;
}

// A palette's name is its file's name: a separator or NUL would put the file elsewhere or cut
// its name, so each becomes "-" in the stored palette.
std::string fileSafeName(std::string name) {
  // For example "A/B" is stored as "A-B".
  std::replace(name.begin(), name.end(), '/', '-');
  std::replace(name.begin(), name.end(), '\0', '-');
  return name;
}

fs::path paletteFile(const fs::path& folder, const std::string& name) {
  return folder / (name + "." + kPaletteFileExtension);
}

// Whether an item of the folder may be one of the person's palettes. A hidden one is none (the
// temporary of a palette being written, or what an earlier run left of a write), unless it is
// named as the store names a palette's file: a palette's name may begin with ".".
bool mayBePalette(const fs::path& item) {
  const std::string name = item.filename().string();
  // A palette named ".Warm" lives in ".Warm." plus the extension and counts; any other hidden name
  // is skipped.
  return !name.starts_with('.') || name.ends_with(std::string(".") + kPaletteFileExtension);
}

// A palette file's name is the palette's: a name taken meanwhile is chosen again by the caller
// (or, for the bundled palette, not at all), never counted on by the file layer.
std::optional<fs::path> noOtherName(const fs::path&) { return std::nullopt; }

// Runs `block` on the main queue.
template <typename Block>
void onMain(Block block) {
  platform::MainQueue::shared()->async(std::move(block));
}

std::mutex sharedMutex;
PalettesManager* sharedManager = nullptr;  // guarded by sharedMutex; never destroyed

// Instances a test reset put aside: queued operations and completions may still point at them, so
// they stay alive, and reachable from here, so that a leak checker reports only real leaks.
std::vector<std::unique_ptr<PalettesManager>>& retiredManagers() {
  // Never destroyed, so the retired instances it owns stay valid for the life of the process.
  static auto* retired = new std::vector<std::unique_ptr<PalettesManager>>();
  return *retired;
}

}  // namespace

// The first call makes the instance and queues the bundled palette's install before any caller can
// queue work through it.
PalettesManager& PalettesManager::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedManager) {
    sharedManager = new PalettesManager();
    PalettesManager* manager = sharedManager;
    manager->operationQueue().addOperation([manager] { manager->installBundledPalette(); });
  }
  return *sharedManager;
}

void PalettesManager::resetSharedForTesting() {
  std::lock_guard lock(sharedMutex);
  // Kept alive, not deleted; the next shared() makes a new instance.
  if (sharedManager != nullptr) retiredManagers().emplace_back(sharedManager);
  sharedManager = nullptr;
}

void PalettesManager::setFileManagerForTesting(const platform::FileManager* files) {
  std::lock_guard lock(mutex_);
  files_ = files;
}

const platform::FileManager& PalettesManager::files() const {
  std::lock_guard lock(mutex_);
  // With no override, the default file manager.
  return files_ ? *files_ : platform::FileManager::defaultManager();
}

platform::OperationQueue& PalettesManager::operationQueue() const { return DocumentQueue::shared(); }

std::optional<fs::path> PalettesManager::palettesDirectory() const {
  const fs::path documents = platform::Container::documents();
  // Making the documents folder decides whether there is a place for palettes. add, duplicate,
  // rename and the install make the palettes folder itself; savePalette writes into it without
  // making it.
  if (!files().createDirectory(documents, true)) return std::nullopt;
  return platform::Container::palettes();
}

std::vector<PalettesManager::UserPalette> PalettesManager::readUserPaletteFiles() const {
  std::vector<UserPalette> palettes;
  auto folder = palettesDirectory();
  if (!folder) return palettes;
  auto items = files().contentsOfDirectory(*folder, false);
  if (!items) return palettes;
  for (const auto& item : *items) {
    if (!mayBePalette(item)) continue;
    auto bytes = files().readFile(item, kMaxPaletteFileBytes);
    // A file that cannot be read or unarchived is logged and skipped, and the other files are
    // still listed.
    if (!bytes) {
      platform::log::out(kLoadFailure + bytes.error().description);
      continue;
    }
    auto palette = vl::NSerializer::unarchivePaletteFromData(*bytes, true);
    if (!palette) {
      platform::log::out(kMissingPalette);
      continue;
    }
    palettes.push_back({item, std::move(palette)});
  }
  std::vector<std::pair<std::string, UserPalette>> keyed;
  keyed.reserve(palettes.size());
  // Keys are computed once per palette, not in every comparison.
  for (auto& palette : palettes) keyed.emplace_back(canonical(palette.palette->name()), std::move(palette));
  // UTF-8 bytes order as their code points do.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  palettes.clear();
  // Equal keys keep the folder's listing order, because the sort is stable.
  for (auto& [key, palette] : keyed) palettes.push_back(std::move(palette));
  return palettes;
}

std::vector<std::shared_ptr<vl::Palette>> PalettesManager::readUserPalettes() const {
  std::vector<std::shared_ptr<vl::Palette>> palettes;
  for (auto& entry : readUserPaletteFiles()) palettes.push_back(std::move(entry.palette));
  return palettes;
}

// Free among all stored palettes, none excepted.
std::string PalettesManager::uniquePaletteName(const std::string& name) const { return uniqueName(name, std::nullopt); }

// With ownFile, neither the palette in that file nor the file itself counts as taken, so a palette
// can keep its own name. For example, with "Warm" and "Warm 2" taken, "Warm" gives "Warm 3".
std::string PalettesManager::uniqueName(const std::string& name, const std::optional<fs::path>& ownFile) const {
  // The built-in palettes' names are never free.
  std::set<std::string> taken{canonical(vl::Palette::eightBitPalette()->name()),
                              canonical(vl::Palette::grayscalePalette()->name())};
  for (const auto& entry : readUserPaletteFiles()) {
    if (ownFile && entry.file == *ownFile) continue;
    taken.insert(canonical(entry.palette->name()));
  }
  const auto folder = palettesDirectory();
  // A file of that name also takes the name, whatever palette it holds.
  auto isFree = [&](const std::string& candidate) {
    if (taken.contains(canonical(candidate))) return false;
    if (!folder) return true;
    const fs::path file = paletteFile(*folder, candidate);
    return (ownFile && file == *ownFile) || !files().fileExists(file);
  };
  if (isFree(name)) return name;
  // Numbering starts at 2, so the first alternative to "Warm" is "Warm 2".
  for (std::uint64_t counter = 2;; ++counter) {
    std::string candidate = name + " " + std::to_string(counter);
    if (isFree(candidate)) return candidate;
  }
}

// Each try names and archives `copy` again, so the stored bytes always carry the file's name. Only
// a file-domain EEXIST leads to another try, and there are at most 100 tries in all; any other
// result is returned as it is.
platform::Result<fs::path> PalettesManager::writeNew(const fs::path& folder, vl::Palette& copy,
                                                     const std::function<std::string()>& chooseName) const {
  // A palette's name is in its file as well as in the file's name, so a name another program
  // takes while the file is written is chosen again, the bytes with it; never one it replaces.
  constexpr int kMaxTries = 100;
  for (int tries = 1;; ++tries) {
    copy.setName(chooseName());
    auto data = vl::NSerializer::archivedDataWithPalette(copy);
    // Not in the file domain, so callers do not log it.
    if (!data) return platform::Error{kArchiveFailureDomain, 0, "the palette could not be archived", nullptr};
    // noOtherName makes a taken name fail the write rather than move it to another file name.
    auto written = files().writeToFreeName(paletteFile(folder, copy.name()), *data, noOtherName);
    if (written || written.error().domain != platform::kFileErrorDomain || written.error().code != EEXIST ||
        tries == kMaxTries) {
      return written;
    }
  }
}

// Writes `copy` under a unique form of its file-safe name, which writeNew also sets on `copy`. It
// gives the written file, or null when there is no folder or the write fails.
std::optional<fs::path> PalettesManager::add(vl::Palette& copy, bool notifyWhenDone) const {
  auto folder = palettesDirectory();
  if (!folder) return std::nullopt;
  // It may exist already; a write into a folder that could not be made fails below.
  (void)files().createDirectory(*folder, true);
  const std::string wanted = fileSafeName(copy.name());
  auto written = writeNew(*folder, copy, [&] { return uniquePaletteName(wanted); });
  if (!written) {
    if (written.error().domain == platform::kFileErrorDomain) {
      platform::log::out(kAddFailure + written.error().description);
    }
    return std::nullopt;
  }
  if (notifyWhenDone) {
    // The notification is posted on the main queue, after the file is written.
    onMain([] { platform::NotificationCenter::defaultCenter().post(kPalettesDidChangeNotification, nullptr); });
  }
  return *written;
}

void PalettesManager::addPalette(std::shared_ptr<vl::Palette> palette, bool notifyWhenDone, UrlCompletion completion) {
  // Every completion, the early one included, runs later on the main queue and never inside
  // addPalette.
  auto finish = [completion = std::move(completion)](std::optional<fs::path> url) mutable {
    onMain([completion = std::move(completion), url = std::move(url)] {
      if (completion) completion(url);
    });
  };
  // One consistent state of a palette main may go on editing, taken before the call returns.
  auto copy = palette ? palette->copy() : nullptr;
  // A null palette, or a copy that fails, completes with null and queues no file work.
  if (!copy) {
    finish(std::nullopt);
    return;
  }
  operationQueue().addOperation([this, copy = std::move(copy), notifyWhenDone, finish = std::move(finish)]() mutable {
    finish(add(*copy, notifyWhenDone));
  });
}

void PalettesManager::loadUserPalettes(PalettesCompletion completion) {
  operationQueue().addOperation([this, completion = std::move(completion)]() mutable {
    auto entries = readUserPaletteFiles();
    std::vector<std::shared_ptr<vl::Palette>> palettes;
    palettes.reserve(entries.size());
    for (auto& entry : entries) {
      // Links each loaded object to the file it came from, so later saves reach that file even
      // after the palette's name changes.
      link(entry.palette, entry.file);
      palettes.push_back(std::move(entry.palette));
    }
    onMain([completion = std::move(completion), palettes = std::move(palettes)]() mutable {
      if (completion) completion(std::move(palettes));
    });
  });
}

// The archive is made now, on the caller's thread, so each save writes the state at the time of
// its call. A null palette or a failed archive only calls `done`.
void PalettesManager::savePalette(const std::shared_ptr<vl::Palette>& palette, std::function<void()> done) {
  auto finish = [done = std::move(done)]() mutable {
    onMain([done = std::move(done)] {
      if (done) done();
    });
  };
  std::optional<platform::Data> data;
  if (palette) data = vl::NSerializer::archivedDataWithPalette(*palette);
  if (!data) {
    finish();
    return;
  }
  std::string name = fileSafeName(palette->name());
  // An unlinked palette saves to the file of its file-safe name, so "A/B" goes to "A-B" plus the
  // extension.
  std::optional<fs::path> file = linkedFile(palette.get());
  operationQueue().addOperation([this, data = std::move(*data), name = std::move(name), file = std::move(file),
                                 finish = std::move(finish)]() mutable {
    if (auto folder = palettesDirectory()) {
      const fs::path target = file ? *file : paletteFile(*folder, name);
      // A failure is logged, and `done` still runs.
      if (auto written = files().writeAtomically(target, data); !written) {
        platform::log::out(kSaveFailure + written.error().description);
      }
    }
    finish();
  });
}

// The name gets " Copy" once: "Warm" becomes "Warm Copy", and "Warm Copy 2" is cut back to "Warm
// Copy". Then " 2", " 3" and so on are appended while a file of that name exists. Unlike add, only
// files count here, not the names held inside them.
void PalettesManager::duplicate(vl::Palette& copy) const {
  auto folder = palettesDirectory();
  if (!folder) return;
  (void)files().createDirectory(*folder, true);
  const std::string name = fileSafeName(copy.name());
  constexpr std::string_view kCopy = " Copy";
  const auto at = name.find(kCopy);
  const std::string base = at == std::string::npos ? name + std::string(kCopy) : name.substr(0, at + kCopy.size());
  auto written = writeNew(*folder, copy, [&] {
    std::string name = base;
    for (std::uint64_t counter = 2; files().fileExists(paletteFile(*folder, name)); ++counter) {
      name = base + " " + std::to_string(counter);
    }
    return name;
  });
  if (!written && written.error().domain == platform::kFileErrorDomain) {
    platform::log::out(kSaveFailure + written.error().description);
  }
}

void PalettesManager::duplicatePalette(const std::shared_ptr<vl::Palette>& palette, std::function<void()> done) {
  auto finish = [done = std::move(done)]() mutable {
    onMain([done = std::move(done)] {
      if (done) done();
    });
  };
  auto copy = palette ? palette->copy() : nullptr;
  if (!copy) {
    finish();
    return;
  }
  // The duplicate is a user palette even when the original is a system one.
  copy->setIsSystemPalette(false);
  operationQueue().addOperation([this, copy = std::move(copy), finish = std::move(finish)]() mutable {
    duplicate(*copy);
    finish();
  });
}

// Removes the linked file, or else the file of the palette's file-safe name. Every failure is
// logged, a missing file included.
void PalettesManager::removePalette(const std::shared_ptr<vl::Palette>& palette, std::function<void(bool)> done) {
  auto finish = [done = std::move(done)](bool removed) mutable {
    onMain([done = std::move(done), removed] {
      if (done) done(removed);
    });
  };
  if (!palette) {
    finish(false);
    return;
  }
  std::string name = fileSafeName(palette->name());
  std::optional<fs::path> file = linkedFile(palette.get());
  // Only the address is kept, as the link key; the operation does not keep the palette alive.
  const vl::Palette* key = palette.get();
  operationQueue().addOperation([this, name = std::move(name), file = std::move(file), key,
                                 finish = std::move(finish)]() mutable {
    auto folder = palettesDirectory();
    if (!folder) {
      finish(false);
      return;
    }
    const fs::path target = file ? *file : paletteFile(*folder, name);
    auto removed = files().removeItem(target);
    if (!removed) platform::log::out(kRemoveFailure + removed.error().description);
    // A file that is already gone counts as removed, and its link is dropped as well.
    const bool gone = removed.ok() || removed.error().code == ENOENT;
    if (gone) unlink(key);
    finish(gone);
  });
}

// Works on a copy taken now and never changes the live palette's name. The completion gets the
// stored name, which may be newName with a number appended, or null on failure.
void PalettesManager::renamePalette(const std::shared_ptr<vl::Palette>& palette, std::string newName,
                                    std::function<void(std::optional<std::string>)> completion) {
  auto finish = [completion = std::move(completion)](std::optional<std::string> name) mutable {
    onMain([completion = std::move(completion), name = std::move(name)] {
      if (completion) completion(name);
    });
  };
  auto copy = palette ? palette->copy() : nullptr;
  if (!copy) {
    finish(std::nullopt);
    return;
  }
  std::optional<fs::path> file = linkedFile(palette.get());
  std::weak_ptr<vl::Palette> weak = palette;
  operationQueue().addOperation([this, copy = std::move(copy), file = std::move(file), weak = std::move(weak),
                                 newName = fileSafeName(std::move(newName)), finish = std::move(finish)]() mutable {
    auto folder = palettesDirectory();
    if (!folder) {
      finish(std::nullopt);
      return;
    }
    (void)files().createDirectory(*folder, true);
    // `own` is the linked file or, without a link, the file of the palette's current name;
    // uniqueName excludes it, so renaming to the current name keeps it.
    const fs::path own = file ? *file : paletteFile(*folder, fileSafeName(copy->name()));
    copy->setName(uniqueName(newName, own));
    platform::Result<fs::path> written = paletteFile(*folder, copy->name());
    // For example, renaming "Warm" to "Warm" gives "Warm" again and rewrites the same file.
    if (*written == own) {
      // Its own file under the same name: saved over it.
      auto data = vl::NSerializer::archivedDataWithPalette(*copy);
      if (!data) {
        finish(std::nullopt);
        return;
      }
      if (auto saved = files().writeAtomically(own, *data); !saved) written = saved.error();
    } else {
      // A new name goes to a new file first, and the old file is removed only after that write
      // succeeds, so a failure leaves the palette in its old file.
      written = writeNew(*folder, *copy, [&] { return uniqueName(newName, own); });
    }
    if (!written) {
      if (written.error().domain == platform::kFileErrorDomain) {
        platform::log::out(kAddFailure + written.error().description);
      }
      finish(std::nullopt);
      return;
    }
    const fs::path target = *written;
    // A failure to remove the old file is logged, but the rename still completes with the new
    // name.
    if (target != own && files().fileExists(own)) {
      if (auto removed = files().removeItem(own); !removed) {
        platform::log::out(kRemoveFailure + removed.error().description);
      }
    }
    // Links again only if the caller's palette still exists.
    if (auto palette = weak.lock()) link(palette, target);
    finish(copy->name());
  });
}

// The defaults flag is set after a copy attempt, or when the folder already holds anything that
// may be a palette. It stays unset when the resource or the folder is missing, so a later
// process's first shared() tries again.
void PalettesManager::installBundledPalette() const {
  auto& defaults = platform::UserDefaults::standard();
  if (defaults.boolean(kDidInstallUserPaletteKey)) return;
  const auto resource = platform::Bundle::main()->resource(kBundledPaletteName, kPaletteFileExtension);
  if (!resource) return;
  const auto folder = palettesDirectory();
  if (!folder) return;
  (void)files().createDirectory(*folder, true);
  const auto items = files().contentsOfDirectory(*folder, false);
  if (items && std::any_of(items->begin(), items->end(), mayBePalette)) {
    defaults.set(kDidInstallUserPaletteKey, true);
    return;
  }
  // Copied beside its place, then moved in: never a torn file, never over an item that appeared.
  auto copied = files().copyToFreeName(*resource, paletteFile(*folder, kBundledPaletteName), noOtherName);
  // A failed copy is logged, and the flag is still set, so there is no second attempt.
  if (!copied) platform::log::system(kInstallFailure + copied.error().description);
  defaults.set(kDidInstallUserPaletteKey, true);
}

std::optional<fs::path> PalettesManager::linkedFile(const vl::Palette* palette) const {
  std::lock_guard lock(mutex_);
  auto found = links_.find(palette);
  // An entry whose palette has died, and whose address now belongs to another palette, does not
  // match, because the weak pointer must lock to this very object.
  if (found == links_.end() || found->second.palette.lock().get() != palette) return std::nullopt;
  return found->second.file;
}

void PalettesManager::link(const std::shared_ptr<vl::Palette>& palette, fs::path file) const {
  std::lock_guard lock(mutex_);
  // Expired entries are dropped on each link, so the table does not grow with dead palettes.
  std::erase_if(links_, [](const auto& entry) { return entry.second.palette.expired(); });
  links_[palette.get()] = Link{palette, std::move(file)};
}

void PalettesManager::unlink(const vl::Palette* palette) const {
  std::lock_guard lock(mutex_);
  links_.erase(palette);
}

}  // namespace velto
