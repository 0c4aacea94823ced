#pragma once
// The background library: built-in presets plus the user's backgrounds, one file each in a
// folder that several managers may share. Main thread only.
//
// Folder layout: "<8-digit order>-<uuid>.vlbgnd" per user background, holding exactly the
// bytes NSerializer::archivedDataWithBackground gives; the order number sorts the list and a
// replacement keeps the file's name. Recycled files move to ".Recycled" (the newest
// kMaxRecycled are kept). A manager rereads the folder when its listing or a file changed
// since its last look, so changes made through another manager show at the next
// allBackgrounds(); objects whose file did not change keep their identity.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessellum/core/background.h"

namespace vl {

inline constexpr const char* BackgroundManagerBackgroundAddedNotificationName =
    "VLBackgroundManagerBackgroundAddedNotificationName";
inline constexpr const char* BackgroundManagerBackgroundRemovedNotificationName =
    "VLBackgroundManagerBackgroundRemovedNotificationName";
inline constexpr const char* BackgroundManagerBackgroundUpdatedNotificationName =
    "VLBackgroundManagerBackgroundUpdatedNotificationName";
inline constexpr const char* BackgroundManagerBackgroundReplacedNotificationName =
    "VLBackgroundManagerBackgroundReplacedNotificationName";

class BackgroundManager {
 public:
  static constexpr const char* kFileExtension = ".vlbgnd";
  static constexpr const char* kRecycledFolder = ".Recycled";
  static constexpr std::size_t kMaxRecycled = 20;
  static constexpr const char* kUntitled = "Untitled";

  // Never null. A missing or unreadable folder gives the presets only (the folder is made at
  // the first add).
  static std::shared_ptr<BackgroundManager> initWithPresetsURL(std::filesystem::path folder);

  // Presets first, then the user's backgrounds in their order.
  std::vector<std::shared_ptr<Background>> allBackgrounds();
  // Exact and case-sensitive, over presets and user backgrounds.
  bool hasBackgroundWithName(const std::string& name);
  // `old` null: a new user background at the end (a nameless one is named "Untitled", made
  // unique). `old` another user background: `background` takes its file and place. `old` the
  // same object: its file is rewritten. `old` a preset or unknown: added as new. Posts Added,
  // Replaced or Updated with this manager as object; nothing when the file cannot be written
  // (the alert handler hears of it).
  void addBackground(std::shared_ptr<Background> background, std::shared_ptr<Background> old);
  // Moves a user background's file to ".Recycled" and posts Removed; presets and unknown
  // objects: nothing.
  void recycleBackground(const Background& background);
  // Names `background` with a name no background of the library has: `name` (none or empty:
  // "Untitled"), else "name 2", "name 3", …
  void applyUniqueName(std::optional<std::string> name, Background& background);

  const std::filesystem::path& folder() const { return folder_; }

  explicit BackgroundManager(std::filesystem::path folder);  // use initWithPresetsURL

 private:
  // What identifies a file's content without reading it.
  struct FileStamp {
    std::uint64_t inode = 0, size = 0;
    std::int64_t mtimeNs = 0, ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Entry {
    std::string fileName;
    FileStamp stamp;
    std::shared_ptr<Background> background;  // null: the file could not be read
  };

  void refresh();
  std::vector<Entry>::iterator find(const Background* background);
  bool isPreset(const Background* background) const;
  std::optional<FileStamp> stampOf(const std::string& fileName) const;
  // Writes the background over its entry's file, or, when `isNew`, as a new file that replaces
  // nothing (then `fileName` becomes the name it really took).
  bool write(std::string& fileName, const Background& background, FileStamp& stamp, bool isNew);
  std::string newFileName() const;
  void trimRecycled() const;
  void post(const char* name);

  std::filesystem::path folder_;
  std::vector<std::shared_ptr<Background>> presets_;
  // Sorted by file name, which sorts by order number.
  std::vector<Entry> entries_;
};

}  // namespace vl
