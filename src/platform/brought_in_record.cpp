/*
 * Reads the record's stamps once when it is built. It keeps a working list, stamps_, and a
 * snapshot, read_, of what the file holds, and save touches the disk only when the two differ.
 * Each stamp is stored as four whitespace-separated numbers on its own line, and the file is
 * deleted when the list becomes empty.
 */
#include "platform/brought_in_record.h"

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/container.h"

namespace fs = std::filesystem;

namespace platform {

BroughtInRecord::BroughtInRecord(const std::string& name) : file_(Container::applicationSupport() / name) {
  // The read is capped at kMaxBytes. A missing or unreadable file leaves the record empty.
  auto bytes = FileManager::defaultManager().readFile(file_, kMaxBytes);
  if (!bytes) return;
  std::istringstream lines(std::string(bytes->begin(), bytes->end()));
  FileStamp stamp;
  // Every loaded stamp is marked as existing.
  stamp.exists = true;
  while (lines >> stamp.device >> stamp.inode >> stamp.size >> stamp.modifiedNs) stamps_.push_back(stamp);
  // The snapshot matches what was loaded, so a save with no changes writes nothing.
  read_ = stamps_;
}

bool BroughtInRecord::holds(const FileStamp& stamp) const {
  return std::find(stamps_.begin(), stamps_.end(), stamp) != stamps_.end();
}

void BroughtInRecord::add(const FileStamp& stamp) {
  // Prevents duplicates, so drop and keepOnly never have to handle repeats.
  if (!holds(stamp)) stamps_.push_back(stamp);
}

void BroughtInRecord::drop(const FileStamp& stamp) { std::erase(stamps_, stamp); }

void BroughtInRecord::keepOnly(const std::vector<FileStamp>& seen) {
  std::erase_if(stamps_, [&](const FileStamp& stamp) { return std::find(seen.begin(), seen.end(), stamp) == seen.end(); });
}

Result<void> BroughtInRecord::save() {
  // The comparison is element by element and in order, so an unchanged record costs no disk
  // access.
  if (stamps_ == read_) return {};
  auto& files = FileManager::defaultManager();
  if (stamps_.empty()) {
    // ENOENT is accepted, because a file that is already gone is the outcome wanted.
    if (auto removed = files.removeItem(file_); !removed && removed.error().code != ENOENT) return removed.error();
    read_.clear();
    return {};
  }
  std::string text;
  for (const FileStamp& stamp : stamps_) {
    text += std::to_string(stamp.device) + " " + std::to_string(stamp.inode) + " " + std::to_string(stamp.size) + " " +
            std::to_string(stamp.modifiedNs) + "\n";
  }
  // The folder must exist before the atomic write can place the file.
  if (auto made = files.createDirectory(file_.parent_path(), true); !made) return made.error();
  if (auto written = files.writeAtomically(file_, Data(text.begin(), text.end())); !written) return written.error();
  // The snapshot moves only after a successful write, so a failed save still differs next time and
  // is tried again.
  read_ = stamps_;
  return {};
}

}  // namespace platform
