#pragma once
// The palette store: the one owner of the user's palette files, one native palette archive per
// palette in <data root>/Documents/Palettes (always the local folder, also while documents live
// in the cloud), named "<palette name>.vlpalette". There is no index: the folder is the list.
// Every file operation runs as an operation of the document queue, so palette files are touched
// one operation at a time, in request order, never alongside document file work.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/document_manager.h"
#include "platform/operation_queue.h"

namespace vl {
class Palette;
}

namespace velto {

// Posted on the main queue, no object and no user info, when the user's palettes changed. Others
// may post it too, to make the palette list refresh.
inline constexpr const char* kPalettesDidChangeNotification = "palettesManagerPalettesDidChangeNotification";
inline constexpr const char* kPaletteFileExtension = "vlpalette";

class PalettesManager {
 public:
  // Made on first use and kept for the life of the process. Holds no state but its queue.
  static PalettesManager& shared();
  // DocumentQueue::shared().
  platform::OperationQueue& operationQueue() const;

  // Any thread. Stores a copy of the palette under the first name no built-in or user palette
  // has; the palette given is never changed. The copy is taken on a global queue, the file is
  // written by an operation of the document queue, and the completion runs on the main queue with
  // the file written, or none (a null palette, no folder, a failed write: "Could not add
  // palette: " and the reason on standard output). With `notifyWhenDone`, a written file is
  // announced by kPalettesDidChangeNotification, queued on main before the completion.
  void addPalette(std::shared_ptr<vl::Palette> palette, bool notifyWhenDone, UrlCompletion completion);

  // The operations below run inside operations of the document queue only.

  // <data root>/Documents/Palettes, the Documents folder made when missing; none when it cannot
  // be. The Palettes folder itself is not made here.
  std::optional<std::filesystem::path> palettesDirectory() const;
  // Every palette the folder holds, by name (canonically composed, then code point by code
  // point; stable). Items that cannot be read print "Could not load palette: " and the reason,
  // items that are no palette print "Missing palette"; both are skipped. No folder: none.
  std::vector<std::shared_ptr<vl::Palette>> readUserPalettes() const;
  // `name` when no built-in (8-bit, grayscale) or user palette has it (canonically equal names
  // are equal), else the first free "name 2", "name 3"... Reads the folder on every call.
  std::string uniquePaletteName(const std::string& name) const;

  PalettesManager(const PalettesManager&) = delete;
  PalettesManager& operator=(const PalettesManager&) = delete;

 private:
  PalettesManager() = default;
  // The block of addPalette, on the copy.
  std::optional<std::filesystem::path> add(vl::Palette& copy, bool notifyWhenDone) const;
};

}  // namespace velto
