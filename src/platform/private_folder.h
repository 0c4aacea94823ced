#pragma once
// A folder of this user's own inside a folder others share (the system's temporary folder): made
// so that only this user may enter it, and used only while it is a real folder (never a symbolic
// link) that this user owns and no one else may enter. Everything in it is reached through the
// descriptor of the folder checked, never through its path again, so a folder or a link put in
// its place meanwhile is never followed. Any thread; the calls block on the disk.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/data.h"
#include "platform/file_manager.h"
#include "platform/result.h"

namespace platform {

// The error of a folder that is not private: a symbolic link, another user's, or one others may
// enter. Its description says which.
inline constexpr const char* kPrivateFolderErrorDomain = "platform.PrivateFolder";
inline constexpr long kNotPrivateFolder = 1;

class PrivateFolder {
 public:
  // The folder at `path`, made (0700, the folder above it must be there) when it is missing and
  // `create` says so. Fails with ENOENT when it is missing and not to be made, with
  // kNotPrivateFolder when it is not private, or with the file system's error.
  static Result<PrivateFolder> open(const std::filesystem::path& path, bool create);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` as a new file named `wanted`, or, when an item has that name, as the first of
  // "<stem> 2<ext>", "<stem> 3<ext>"... that names none: FileManager::writeToFreeName, inside the
  // folder checked (a marked temporary of the file layer's first, synced, then placed without
  // replacing anything). Where it went.
  Result<std::filesystem::path> writeToFreeName(const std::string& wanted, const Data& bytes) const;
  // The path that reaches the folder checked through its descriptor (/proc/self/fd/<n>), for the
  // file layer's calls; its own path where the system gives no such path.
  std::filesystem::path throughDescriptor() const;
  // The stamp of the item named `name` in it (a link is not followed); the empty one when none, one
  // with its lookError when the look failed otherwise.
  FileStamp stampOf(const std::string& name) const;
  // The names of the regular files in it (no folders, links or other items; none whose name
  // starts with "." unless `hidden` says so), sorted by their bytes. An error when one of them
  // could not be looked at (it may be a file).
  Result<std::vector<std::string>> regularFiles(bool hidden = false) const;
  // A regular file of it, whole; refuses (EFBIG) one larger than `maxBytes`, and any other item.
  Result<Data> readFile(const std::string& name, std::size_t maxBytes) const;
  // Removes the file named `name`, only while it is still the one `stamp` describes (when given):
  // an item put at its name meanwhile stays, and so does one that cannot be looked at.
  Result<void> removeFile(const std::string& name, const FileStamp* stamp = nullptr) const;

 private:
  PrivateFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace platform
