#pragma once
// The palette store: the one owner of the user's palette files, one native palette archive per
// palette in <data root>/Documents/Palettes (always the local folder, also while documents live
// in the cloud), named "<palette name>.vlpalette". There is no index: the folder is the list.
//
// Every file operation is one operation of the document queue, queued before the call returns,
// so palette files are touched one operation at a time, in the order the calls were made,
// interleaved with document file work. What an operation needs of the palette (a copy, its
// archive, its name) is taken on the caller's thread during the call, so a change made to the
// palette after the call is written only by a later save. Every operation completes exactly
// once, on the main queue, also when it fails; failures are printed and turn into an empty
// result.
//
// New files are written to a temporary file in the folder (a hidden one, never listed) and moved
// into place without ever replacing an item; saves replace a palette's own file atomically.
// No crash leaves a torn file.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/document_manager.h"
#include "platform/data.h"
#include "platform/operation_queue.h"
#include "platform/result.h"

namespace platform {
class FileManager;
}

namespace vl {
class Palette;
}

namespace velto {

// Posted on the main queue, no object and no user info, when the user's palettes changed. Others
// may post it too, to make the palette list refresh.
inline constexpr const char* kPalettesDidChangeNotification = "palettesManagerPalettesDidChangeNotification";
inline constexpr const char* kPaletteFileExtension = "vlpalette";
// The user default set once the first-run palette was installed (or found unnecessary).
inline constexpr const char* kDidInstallUserPaletteKey = "DidInstallUserPalette";
// The bundled palette installed on first run: resource "PICO-8.vlpalette".
inline constexpr const char* kBundledPaletteName = "PICO-8";

class PalettesManager {
 public:
  using PalettesCompletion = std::function<void(std::vector<std::shared_ptr<vl::Palette>>)>;

  // Made on first use and kept for the life of the process. Making it queues the first-run
  // installation as its first operation.
  static PalettesManager& shared();
  // The next shared() makes a new store, which queues the installation again. The old one stays
  // alive (operations already queued may still use it).
  static void resetSharedForTesting();
  // The file manager every file operation goes through; nullptr restores the default one.
  void setFileManagerForTesting(const platform::FileManager* files);

  // DocumentQueue::shared().
  platform::OperationQueue& operationQueue() const;

  // Any thread. Stores a copy of the palette under the first name no built-in or user palette
  // has (a "/" or NUL in the name becomes "-"); the palette given is never changed. Completes
  // with the file written, or none (a null palette, no folder, a failed write: "Could not add
  // palette: " and the reason on standard output). With `notifyWhenDone`, a written file is
  // announced by kPalettesDidChangeNotification, posted before the completion runs.
  void addPalette(std::shared_ptr<vl::Palette> palette, bool notifyWhenDone, UrlCompletion completion);
  // Every user palette, by name (see readUserPalettes), as new objects on every call. The store
  // remembers which file each object came from, so saves and removals act on that file.
  void loadUserPalettes(PalettesCompletion completion);
  // Writes the palette's current state over its own file (the file it was loaded from or renamed
  // to, else the file of its name), never adding a number. "Could not save palette: " on failure.
  void savePalette(const std::shared_ptr<vl::Palette>& palette, std::function<void()> done = {});
  // Stores a copy that is never a system palette, named "<name> Copy", "<name> Copy 2"... (a name
  // holding " Copy" restarts from the text up to it). "Could not save palette: " on failure.
  void duplicatePalette(const std::shared_ptr<vl::Palette>& palette, std::function<void()> done = {});
  // Removes the palette's own file. Completes with true when no file remains (removed now, or
  // already missing), false otherwise; a failure prints "Could not remove the palette: ".
  void removePalette(const std::shared_ptr<vl::Palette>& palette, std::function<void(bool removed)> done = {});
  // Stores the palette under the first free form of `newName` (its own file does not count as
  // taken): the new file is written before the old one is removed, so a failure keeps the old
  // file. Completes with the stored name (the object is then linked to the new file; its name is
  // the caller's to set), or none ("Could not add palette: " and the reason).
  void renamePalette(const std::shared_ptr<vl::Palette>& palette, std::string newName,
                     std::function<void(std::optional<std::string> storedName)> completion);

  // The operations below run inside operations of the document queue only.

  // <data root>/Documents/Palettes, the Documents folder made when missing; none when it cannot
  // be. The Palettes folder itself is not made here.
  std::optional<std::filesystem::path> palettesDirectory() const;
  // Every palette the folder holds (a hidden item is none, unless it is named as a palette's file
  // is: "<name>.vlpalette"), by name (canonically composed, then code point by code point; stable). Items that cannot be read print "Could not load palette: " and the reason,
  // items that are no palette print "Missing palette"; both are skipped. No folder: none.
  std::vector<std::shared_ptr<vl::Palette>> readUserPalettes() const;
  // `name` when no built-in (8-bit, grayscale) or user palette has it and no file of that name
  // exists (canonically equal names are equal), else the first free "name 2", "name 3"... Reads
  // the folder on every call.
  std::string uniquePaletteName(const std::string& name) const;
  // The first-run installation of the bundled palette into a folder without palettes (the hidden
  // items readUserPalettes skips do not count).
  void installBundledPalette() const;

  PalettesManager(const PalettesManager&) = delete;
  PalettesManager& operator=(const PalettesManager&) = delete;

 private:
  struct UserPalette {
    std::filesystem::path file;
    std::shared_ptr<vl::Palette> palette;
  };
  struct Link {
    std::weak_ptr<vl::Palette> palette;
    std::filesystem::path file;
  };

  PalettesManager() = default;

  const platform::FileManager& files() const;
  std::vector<UserPalette> readUserPaletteFiles() const;
  // uniquePaletteName, not counting the palette stored in `ownFile`.
  std::string uniqueName(const std::string& name, const std::optional<std::filesystem::path>& ownFile) const;
  // Writes `copy` as a new file in `folder` under the name `chooseName` gives (set on `copy`),
  // written beside that name and then put there without replacing anything; when another program
  // takes the name meanwhile, under the name `chooseName` gives next. The file written, or why
  // not (a file error, or a failure to archive the palette in a domain of its own).
  platform::Result<std::filesystem::path> writeNew(const std::filesystem::path& folder, vl::Palette& copy,
                                                   const std::function<std::string()>& chooseName) const;
  // The block of addPalette, on the copy.
  std::optional<std::filesystem::path> add(vl::Palette& copy, bool notifyWhenDone) const;
  void duplicate(vl::Palette& copy) const;

  // The file the store last saw `palette` in, if it saw it.
  std::optional<std::filesystem::path> linkedFile(const vl::Palette* palette) const;
  void link(const std::shared_ptr<vl::Palette>& palette, std::filesystem::path file) const;
  void unlink(const vl::Palette* palette) const;

  mutable std::mutex mutex_;
  const platform::FileManager* files_ = nullptr;           // guarded by mutex_; null: default
  mutable std::map<const vl::Palette*, Link> links_;       // guarded by mutex_
};

}  // namespace velto
