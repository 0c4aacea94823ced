// The last place for unsaved changes: the temporary recovery folder outside the data root
// (temporary_recovery_folder.h), which quitting writes into when nothing under the data root takes
// them, and from which the next launch brings them into the recovery folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "platform/container.h"
#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/file_names.h"
#include "platform/left_temporaries.h"
#include "platform/log.h"
#include "platform/private_folder.h"
#include "platform/temporary_recovery_folder.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// The copies that came in from the temporary recovery folder but could not be removed from it, so
// that none comes in again at the next launch: by their stamps (the file itself, its size and its
// modification time), one a line, in a file of the data root's own. A copy is recorded only after
// it has landed in the recovery folder, so a crash between the two brings it in twice at worst,
// never not at all.
class BroughtIn {
 public:
  BroughtIn() : file_(Container::applicationSupport() / "Temporary copies brought in") {
    auto bytes = FileManager::defaultManager().readFile(file_, kMaxBytes);
    if (!bytes) return;
    std::istringstream lines(std::string(bytes->begin(), bytes->end()));
    FileStamp stamp;
    stamp.exists = true;
    while (lines >> stamp.device >> stamp.inode >> stamp.size >> stamp.modifiedNs) stamps_.push_back(stamp);
    read_ = stamps_;
  }

  bool holds(const FileStamp& stamp) const { return std::find(stamps_.begin(), stamps_.end(), stamp) != stamps_.end(); }
  void add(const FileStamp& stamp) {
    if (!holds(stamp)) stamps_.push_back(stamp);
  }
  void drop(const FileStamp& stamp) { stamps_.erase(std::remove(stamps_.begin(), stamps_.end(), stamp), stamps_.end()); }
  // Keeps only the stamps of `seen`: a recorded copy that is gone needs no record.
  void keepOnly(const std::vector<FileStamp>& seen) {
    std::erase_if(stamps_, [&](const FileStamp& stamp) { return std::find(seen.begin(), seen.end(), stamp) == seen.end(); });
  }
  // Writes the record when it changed (removes it when empty).
  Result<void> save() {
    if (stamps_ == read_) return {};
    auto& files = FileManager::defaultManager();
    if (stamps_.empty()) {
      if (auto removed = files.removeItem(file_); !removed && removed.error().code != ENOENT) return removed.error();
      read_.clear();
      return {};
    }
    std::string text;
    for (const FileStamp& stamp : stamps_) {
      text += std::to_string(stamp.device) + " " + std::to_string(stamp.inode) + " " + std::to_string(stamp.size) +
              " " + std::to_string(stamp.modifiedNs) + "\n";
    }
    if (auto made = files.createDirectory(file_.parent_path(), true); !made) return made.error();
    if (auto written = files.writeAtomically(file_, Data(text.begin(), text.end())); !written) return written.error();
    read_ = stamps_;
    return {};
  }
  const fs::path& file() const { return file_; }

 private:
  static constexpr std::size_t kMaxBytes = 1 << 20;
  fs::path file_;
  std::vector<FileStamp> stamps_;
  std::vector<FileStamp> read_;
};

}  // namespace

fs::path Document::temporaryRecoveryFolder() { return temporary_recovery::primaryFolder(); }

Result<fs::path> Document::keepInTemporaryFolder(const Data& bytes, const fs::path& fileURL) {
  auto folder = temporary_recovery::openForWriting();
  if (!folder) return folder.error();
  return folder->writeToFreeName(
      fittingName(fileURL.stem().string() + kRecoveredSuffix, fileURL.extension().string(), nameLimitIn(folder->path())),
      bytes);
}

std::vector<fs::path> Document::bringInTemporaryCopies(
    const std::function<bool(const fs::path& name)>& isDocument,
    const std::function<bool(const fs::path& name, const Data& bytes)>& isWhole) {
  // From now on this run finds the folder by the canonical path found here, without asking the
  // data root's disk again.
  temporary_recovery::rememberDataRoot();
  std::vector<fs::path> brought;
  BroughtIn record;
  std::vector<FileStamp> seen;
  bool listedAll = true;
  auto& files = FileManager::defaultManager();
  const fs::path recovered = recoveryFolder();
  for (const fs::path& place : temporary_recovery::folders()) {
    auto folder = PrivateFolder::open(place, false);
    if (!folder) {
      // None there: the usual case. One that is not private may hold anything but what quitting
      // kept.
      if (!(folder.error().domain == kFileErrorDomain && folder.error().code == ENOENT))
        log::system("Left what may be kept in " + place.string() + ": " + reasonForFailure(folder.error()),
                    log::kLevelError);
      continue;
    }
    auto names = folder->regularFiles(true);
    if (!names) {
      listedAll = false;
      log::system("Could not look into " + place.string() + ": " + reasonForFailure(names.error()),
                  log::kLevelError);
      continue;
    }
    for (const std::string& name : *names) {
      // A hidden one is a copy's marked temporary (written, maybe whole, never put under its name:
      // the copy hung or was killed), once the run that wrote it has ended; no other hidden item is
      // quitting's.
      fs::path forName = name;
      const bool temporary = name.front() == '.';
      if (temporary) {
        const auto read = readTemporaryName(name);
        if (!read || read->kind != TemporaryKind::written || isRunningWriter(*read)) continue;
        forName = read->file;
      }
      const FileStamp stamp = folder->stampOf(name);
      const auto removeLeft = [&] {
        if (folder->removeFile(name, &stamp))
          log::out("Removed what an earlier run left of a write: " + (place / name).string());
      };
      if (!isDocument(forName)) {
        // An older build cut the name it was for short, extension and all: one that holds a whole
        // document stays, as no name to bring it in under is known.
        if (temporary) {
          auto bytes = folder->readFile(name, kMaxFileBytes);
          if (bytes && isWhole && !isWhole(forName, *bytes)) {
            removeLeft();
          } else {
            log::out("Left what an earlier run left of a write, which may hold a whole document: " +
                     (place / name).string());
          }
        }
        continue;
      }
      seen.push_back(stamp);
      if (record.holds(stamp)) {
        // It came in at an earlier launch: only its removal is left to do.
        if (folder->removeFile(name, &stamp)) record.drop(stamp);
        continue;
      }
      auto bytes = folder->readFile(name, kMaxFileBytes);
      if (bytes && temporary && isWhole && !isWhole(forName, *bytes)) {
        // Cut short: it holds nothing whole.
        removeLeft();
        continue;
      }
      auto made = bytes ? files.createDirectory(recovered, true) : Result<void>(bytes.error());
      auto moved = made ? files.writeToFreeName(recovered / forName, *bytes) : Result<fs::path>(made.error());
      if (!moved) {
        log::system("Could not bring " + (place / name).string() + " into " + recovered.string() + ": " +
                        reasonForFailure(moved.error()) + ". It stays there.",
                    log::kLevelError);
        continue;
      }
      log::system("Brought " + (place / name).string() + " into " + moved->string());
      brought.push_back(*moved);
      // Written and synced where it goes: only then does it leave the temporary folder, or, when it
      // cannot, is it recorded as brought in.
      if (auto removed = folder->removeFile(name, &stamp); !removed) {
        record.add(stamp);
        log::system("Could not remove " + (place / name).string() + ": " + reasonForFailure(removed.error()) +
                        ". It came in and does not come in again.",
                    log::kLevelError);
      }
    }
    // Emptied, it goes; anything left in it keeps it (a folder the name leads to instead is not
    // this one, and stays unless empty).
    ::rmdir(place.c_str());
  }
  if (listedAll) record.keepOnly(seen);
  if (auto saved = record.save(); !saved)
    log::system("Could not record what came in from the temporary folder in " + record.file().string() + ": " +
                    reasonForFailure(saved.error()) + ". It may come in again.",
                log::kLevelError);
  return brought;
}

}  // namespace platform
