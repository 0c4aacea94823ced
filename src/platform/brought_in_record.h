#pragma once
// What came into the library from a folder it is to leave (the temporary recovery folder, the
// recovery folder, the Inbox) but could not be removed from there, so that it does not come in
// again at every launch (likewise what could not come in and could not be moved out of the Inbox,
// so that it is said once): by the files' stamps (the file itself, its size and its modification time), one a
// line, in a file of the data root's own under Library/Application Support. A file is recorded only after it
// has come in, so a crash between the two brings it in twice at worst, never not at all. One
// record a place; the caller keeps its readers and writers one at a time. Any thread; the calls
// block on the disk.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_manager.h"
#include "platform/result.h"

namespace platform {

class BroughtInRecord {
 public:
  // The record `name` in Library/Application Support, as it is on disk now (none read: empty).
  explicit BroughtInRecord(const std::string& name);

  bool empty() const { return stamps_.empty(); }
  bool holds(const FileStamp& stamp) const;
  void add(const FileStamp& stamp);
  void drop(const FileStamp& stamp);
  // Keeps only the stamps of `seen`: a recorded file that is gone needs no record.
  void keepOnly(const std::vector<FileStamp>& seen);
  // Writes the record when it changed (removes its file when it is empty).
  Result<void> save();
  const std::filesystem::path& file() const { return file_; }

 private:
  // No record comes near this: a line for each file that could not be removed.
  static constexpr std::size_t kMaxBytes = 1 << 20;
  std::filesystem::path file_;
  std::vector<FileStamp> stamps_;
  std::vector<FileStamp> read_;
};

}  // namespace platform
