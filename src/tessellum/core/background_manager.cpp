/*
 * Keeps the presets in memory and mirrors the library folder as a list of entries, each a file
 * name, its stat stamp and the background read from it, or null. Listing, naming and adding first
 * run refresh, which keeps an entry whose stamp still matches and reads only new or changed files,
 * so other managers' writes show up while unchanged objects keep their identity. Saving goes
 * through write, which stats the file again afterwards so this manager's own change is not read
 * back. Recycling moves a file into a numbered subfolder, and trimRecycled then cuts that
 * subfolder down to the newest kMaxRecycled.
 */
#include "tessellum/core/background_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "platform/file_manager.h"
#include "platform/notification_center.h"
#include "platform/uuid.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/serializer.h"

namespace vl {

namespace {

namespace fs = std::filesystem;

// Width of the order prefix of a library file name, so that sorting by name sorts by order.
constexpr int kOrderDigits = 8;
// Width of the sequence prefix put before a file name when it moves into the recycled folder.
constexpr int kRecycleDigits = 16;
// The largest file worth reading: a kMaxSide² image that did not compress, plus room for the
// rest of the record.
const std::size_t kMaxFileBytes = *rgbaByteCount(kMaxSide, kMaxSide) * 65 / 64 + (1u << 20);

// The number a name starts with ("00000012-…" gives 12), or none.
std::optional<std::uint64_t> leadingNumber(const std::string& name, int digits) {
  // The prefix must be followed at once by '-'. For example, with digits 8, "00000012-abc" passes
  // and "0000012-abc" fails because its ninth character is not '-'.
  if (name.size() <= std::size_t(digits) || name[std::size_t(digits)] != '-') return std::nullopt;
  // Each of the first `digits` characters must be a decimal digit, or the name has no number.
  std::uint64_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = name[std::size_t(i)];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
  }
  return value;
}

// Left-pads with zeros: 12 with 8 digits gives "00000012". A value with more digits than `digits`
// comes back unpadded.
std::string padded(std::uint64_t value, int digits) {
  std::string text = std::to_string(value);
  if (text.size() < std::size_t(digits)) text.insert(0, std::size_t(digits) - text.size(), '0');
  return text;
}

// The name must be strictly longer than the extension, so a file named just ".vlbgnd" does not
// count.
bool hasExtension(const std::string& name, const std::string& extension) {
  return name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

// Built afresh for each manager, so no two managers share preset objects. The order here is the
// order allBackgrounds lists them in.
std::vector<std::shared_ptr<Background>> makePresets() {
  std::vector<std::shared_ptr<Background>> presets;
  auto slashed = SlashyBackground::init();
  slashed->setName("Slashed");
  presets.push_back(slashed);
  auto checks = CheckeredBackground::init();
  checks->setName("Checkerboard");
  presets.push_back(checks);
  presets.push_back(MonotoneBackground::initWithName("White", Color{255, 255, 255, 255}));
  presets.push_back(MonotoneBackground::initWithName("Black", Color{0, 0, 0, 255}));
  presets.push_back(MonotoneBackground::initWithName("Gray", Color{0x80, 0x80, 0x80, 255}));
  // The flag marks these objects as presets. addBackground stores a copy of any flagged object
  // instead of the object itself.
  for (auto& preset : presets) preset->setBuiltIn(true);
  return presets;
}

}  // namespace

// The constructor does not touch the folder. The first listing happens in initWithPresetsURL's
// refresh.
BackgroundManager::BackgroundManager(fs::path folder) : folder_(std::move(folder)), presets_(makePresets()) {}

// Builds the manager and reads the folder once, so entries_ matches the disk before any caller
// sees it.
std::shared_ptr<BackgroundManager> BackgroundManager::initWithPresetsURL(fs::path folder) {
  return detail::guarded([&] {
    auto manager = std::make_shared<BackgroundManager>(std::move(folder));
    manager->refresh();
    return manager;
  });
}

std::optional<BackgroundManager::FileStamp> BackgroundManager::stampOf(const std::string& fileName) const {
  struct stat info {};
  // Uses stat, which follows links. A name that is missing or is not a regular file (for example a
  // directory with the library extension) gets no stamp and is left out of the listing.
  if (::stat((folder_ / fileName).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Inode, size and both timestamps at nanosecond precision together decide "unchanged". An atomic
  // replacement gets a new inode even when size and mtime match.
  return FileStamp{std::uint64_t(info.st_ino), std::uint64_t(info.st_size),
                   std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                   std::int64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

void BackgroundManager::refresh() {
  auto listing = platform::FileManager::defaultManager().contentsOfDirectory(folder_, /*skipsHiddenFiles=*/true);
  // A folder that cannot be listed, including one not yet made, drops every entry, leaving only
  // the presets.
  if (!listing) {
    entries_.clear();
    return;
  }
  // Pointers into the old entries_, looked up by file name. They stay valid because entries_ is
  // only replaced at the end.
  std::unordered_map<std::string, Entry*> known;
  for (Entry& entry : entries_) known.emplace(entry.fileName, &entry);
  std::vector<Entry> fresh;
  for (const fs::path& path : *listing) {
    std::string name = path.filename().string();
    if (!hasExtension(name, kFileExtension)) continue;
    const auto stamp = stampOf(name);
    if (!stamp) continue;
    // A matching stamp moves the old entry over whole, background object included, so callers keep
    // the same pointer across listings.
    if (auto it = known.find(name); it != known.end() && it->second->stamp == *stamp) {
      fresh.push_back(std::move(*it->second));
      continue;
    }
    Entry entry{std::move(name), *stamp, nullptr};
    // An unreadable file is remembered as such, so it is not read again until it changes.
    if (auto bytes = platform::FileManager::defaultManager().readFile(path, kMaxFileBytes)) {
      // Only the native record is accepted here (allowLegacy false). On failure the entry keeps a
      // null background.
      entry.background = NSerializer::unarchiveBackgroundFromData(*bytes, /*allowLegacy=*/false);
      // A stored background without a name, or with an empty one, is listed as "Untitled". The
      // name is not made unique and the file is not rewritten.
      if (entry.background && (!entry.background->name() || entry.background->name()->empty())) {
        entry.background->setName(kUntitled);
      }
    }
    fresh.push_back(std::move(entry));
  }
  entries_ = std::move(fresh);  // the listing is sorted by name, so by order number
}

// Entries with a null background (unreadable files) are skipped, so they take no index in the
// returned list.
std::vector<std::shared_ptr<Background>> BackgroundManager::allBackgrounds() {
  return detail::guarded([&] {
    refresh();
    std::vector<std::shared_ptr<Background>> all = presets_;
    for (const Entry& entry : entries_) {
      if (entry.background) all.push_back(entry.background);
    }
    return all;
  });
}

// Refreshes first so names written by other managers count. A background with no name matches
// nothing, because an empty optional never equals a string.
bool BackgroundManager::hasBackgroundWithName(const std::string& name) {
  return detail::guarded([&] {
    refresh();
    const auto named = [&](const std::shared_ptr<Background>& b) { return b && b->name() == name; };
    return std::any_of(presets_.begin(), presets_.end(), named) ||
           std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return named(e.background); });
  });
}

// Only sets the name and does not reserve it. Two backgrounds named before either is added can get
// the same name.
void BackgroundManager::applyUniqueName(std::optional<std::string> name, Background& background) {
  detail::guarded([&] {
    const std::string base = name && !name->empty() ? *name : std::string(kUntitled);
    std::string candidate = base;
    // Counting starts at 2. If "Sky" and "Sky 2" exist, the candidates tried are "Sky", "Sky 2",
    // "Sky 3", and "Sky 3" is taken. Each check calls hasBackgroundWithName, which rereads the
    // folder.
    for (std::uint64_t n = 2; hasBackgroundWithName(candidate); ++n) candidate = base + " " + std::to_string(n);
    background.setName(std::move(candidate));
  });
}

// Matches by object identity, not by content or name.
std::vector<BackgroundManager::Entry>::iterator BackgroundManager::find(const Background* background) {
  return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.background.get() == background; });
}

bool BackgroundManager::isPreset(const Background* background) const {
  return std::any_of(presets_.begin(), presets_.end(), [&](const auto& p) { return p.get() == background; });
}

// One past the highest order number in the list; file names without a valid prefix count as 0.
// With entries 00000003-… and 00000007-… the result is 00000008-<uuid>.vlbgnd, and an empty
// library gives 00000001.
std::string BackgroundManager::newFileName() const {
  std::uint64_t last = 0;
  for (const Entry& entry : entries_) last = std::max(last, leadingNumber(entry.fileName, kOrderDigits).value_or(0));
  return padded(last + 1, kOrderDigits) + "-" + platform::Uuid::random().string() + kFileExtension;
}

bool BackgroundManager::write(std::string& fileName, const Background& background, FileStamp& stamp, bool isNew) {
  const auto& files = platform::FileManager::defaultManager();
  // No bytes (for example an image of a size no reader accepts) goes straight to the alert.
  auto bytes = NSerializer::archivedDataWithBackground(background);
  if (bytes) {
    (void)files.createDirectory(folder_, /*withIntermediates=*/true);  // usually there already
    bool landed = false;
    if (isNew) {
      // A new file never replaces one another program put under its name meanwhile.
      if (auto written = files.writeToFreeName(folder_ / fileName, *bytes)) {
        // The free name may differ from the one asked for, so the caller's fileName is updated to
        // the name the file really took.
        fileName = written->filename().string();
        landed = true;
      }
    } else {
      // An existing entry's file is replaced whole, under the same name.
      landed = files.writeAtomically(folder_ / fileName, *bytes).ok();
    }
    if (landed) {
      // The stamp is taken from the file just written, so the next refresh treats it as unchanged
      // and keeps this object.
      if (auto written = stampOf(fileName)) {
        stamp = *written;
        return true;
      }
    }
  }
  detail::reportAlert("Could Not Save Background", "The background could not be saved to the library.");
  return false;
}

// Every notification names this manager as its object.
void BackgroundManager::post(const char* name) { platform::NotificationCenter::defaultCenter().post(name, this); }

void BackgroundManager::addBackground(std::shared_ptr<Background> background, std::shared_ptr<Background> old) {
  // A null background does nothing and posts nothing.
  if (!background) return;
  detail::guarded([&] {
    refresh();
    auto same = find(background.get());
    // The Updated path needs both the same object as `old` and an existing entry. The same object
    // that is not in the list, such as a preset, falls through and is added as new.
    if (old.get() == background.get() && same != entries_.end()) {
      if (!background->name() || background->name()->empty()) applyUniqueName(std::nullopt, *background);
      FileStamp stamp;
      std::string fileName = same->fileName;
      if (!write(fileName, *background, stamp, false)) return;
      // The write may have run after a refresh that moved or replaced entries_, so the entry is
      // looked up again before its stamp is stored.
      same = find(background.get());  // applyUniqueName may have reread the folder
      if (same != entries_.end()) same->stamp = stamp;
      post(BackgroundManagerBackgroundUpdatedNotificationName);
      return;
    }
    // The library keeps the object it is given, unless that object already has another place
    // (a preset, or an entry of this library): then it keeps a user copy of it.
    std::shared_ptr<Background> stored = background;
    // Copying keeps one object from holding two places. Without it, re-adding an entry's own
    // object as new would point two entries at one object.
    if (background->isBuiltIn() || isPreset(background.get()) || same != entries_.end()) stored = background->copy();
    // Clears the flag also on copies of presets, so the stored object is a user background.
    stored->setBuiltIn(false);
    if (!stored->name() || stored->name()->empty()) applyUniqueName(std::nullopt, *stored);

    // An `old` that is not one of this library's entries (a preset, or unknown) gives end, and the
    // background is added as a new file.
    auto replaced = old ? find(old.get()) : entries_.end();
    const bool replacing = replaced != entries_.end();
    std::string fileName = replacing ? replaced->fileName : newFileName();
    FileStamp stamp;
    if (!write(fileName, *stored, stamp, !replacing)) return;
    // Looked up by the name the file really took, which write may have changed for a new file.
    auto slot = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.fileName == fileName; });
    if (slot != entries_.end()) {
      slot->background = stored;
      slot->stamp = stamp;
    } else {
      entries_.push_back(Entry{fileName, stamp, stored});
      // A new file usually has the highest order number. Sorting keeps entries_ ordered by name
      // even if a free name lands elsewhere.
      std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.fileName < b.fileName; });
    }
    post(replacing ? BackgroundManagerBackgroundReplacedNotificationName : BackgroundManagerBackgroundAddedNotificationName);
  });
}

void BackgroundManager::recycleBackground(const Background& background) {
  detail::guarded([&] {
    // Presets and objects that are not entries are not in entries_, so nothing moves and nothing
    // is posted.
    auto entry = find(&background);
    if (entry == entries_.end()) return;
    const auto& files = platform::FileManager::defaultManager();
    const fs::path recycled = folder_ / kRecycledFolder;
    (void)files.createDirectory(recycled, /*withIntermediates=*/true);
    std::uint64_t last = 0;
    // The next sequence number is one past the highest in the recycled folder: with files
    // 0000000000000004-… there, the new one takes 0000000000000005-<original name>.
    if (auto listing = files.contentsOfDirectory(recycled, true)) {
      for (const fs::path& path : *listing) {
        last = std::max(last, leadingNumber(path.filename().string(), kRecycleDigits).value_or(0));
      }
    }
    const fs::path source = folder_ / entry->fileName;
    auto moved = files.moveItem(source, recycled / (padded(last + 1, kRecycleDigits) + "-" + entry->fileName));
    // A file another library recycled already is gone from this one's list all the same.
    if (!moved && files.fileExists(source)) {
      detail::reportAlert("Could Not Delete Background", "The background could not be moved out of the library.");
      return;
    }
    entries_.erase(entry);
    // Trimming runs after each recycle, so the folder never grows past kMaxRecycled plus one
    // between calls.
    trimRecycled();
    post(BackgroundManagerBackgroundRemovedNotificationName);
  });
}

void BackgroundManager::trimRecycled() const {
  const auto& files = platform::FileManager::defaultManager();
  const fs::path recycled = folder_ / kRecycledFolder;
  auto listing = files.contentsOfDirectory(recycled, true);
  if (!listing) return;
  std::vector<std::pair<std::uint64_t, fs::path>> numbered;
  for (const fs::path& path : *listing) {
    // Only names with a 16-digit sequence prefix are counted. Other files in the folder are never
    // removed.
    if (auto number = leadingNumber(path.filename().string(), kRecycleDigits)) numbered.emplace_back(*number, path);
  }
  // At or under the limit nothing is deleted.
  if (numbered.size() <= kMaxRecycled) return;
  std::sort(numbered.begin(), numbered.end());
  // Sorted by ascending number, the oldest come first. With 23 numbered files, i runs 0 to 2 and
  // the three lowest go, leaving 20. A failed removal is ignored.
  for (std::size_t i = 0; i + kMaxRecycled < numbered.size(); ++i) (void)files.removeItem(numbered[i].second);
}

}  // namespace vl
