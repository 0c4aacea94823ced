#pragma once
// The platform's store of secrets: generic-password items, each a value under a service and an
// account, kept in files only the current user can read (a folder of mode 0700 with one folder
// per service and one file of mode 0600 per account). The folder lies apart from every other
// data folder, so a copy of a database never carries the keys that protect its contents.
//
// A plain file system has no "readable after first unlock, this device only" protection: the
// user's file permissions are the only guard.
//
// Thread-safe: every operation may be called from any thread. Adding is atomic against other
// processes too (the file appears by a rename that never replaces).
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data.h"

namespace platform {

class KeyStore {
 public:
  // The statuses every operation answers with.
  static constexpr int kSuccess = 0;
  static constexpr int kDuplicateItem = -25299;
  static constexpr int kItemNotFound = -25300;
  // The files could not be read or written (permissions, a full disk, a name too long).
  static constexpr int kIoError = -36;

  // "<data root>/Library/KeyStore", read from the data root at each call.
  static std::filesystem::path defaultFolder();

  // The process's store, in the default folder of the current data root.
  static KeyStore& shared();

  // A store in `folder`; an empty path means the default folder, looked up at each call.
  explicit KeyStore(std::filesystem::path folder = {});
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // Stores a new item: kSuccess, kDuplicateItem when the account already holds one, kIoError.
  int add(std::string_view service, std::string_view account, const Data& value);
  // Reads an item into `value` (when given): kSuccess, kItemNotFound, kIoError.
  int copy(std::string_view service, std::string_view account, Data* value) const;
  // Deletes an item: kSuccess, kItemNotFound, kIoError.
  int remove(std::string_view service, std::string_view account);
  // Deletes every item of the service: kSuccess, kItemNotFound when it held none, kIoError.
  int clear(std::string_view service);

  // Removes what ended runs left of their adds in the store's folders (the process was killed
  // while it wrote an item): the file layer's marked temporaries whose writer ended
  // (platform::removeLeftTemporaries); a running instance's writes and every other item stay. Only in the process of the program that
  // owns the data root. Any thread; blocks on the disk. The paths removed.
  std::vector<std::filesystem::path> removeLeftTemporaries();

  // A name as it appears on disk: letters, digits, "-", "_" and non-leading "." stay, every other
  // byte becomes "%XX"; the empty name is "=". No encoded name is ".", ".." or holds a "/".
  static std::string encodeName(std::string_view name);

  // The file of an item (for tests that check where and how it is kept).
  std::filesystem::path itemPath(std::string_view service, std::string_view account) const;

 private:
  std::filesystem::path folder() const;
  // The service's folder, made (mode 0700, as is the store's) when missing; none on failure.
  std::optional<std::filesystem::path> serviceFolder(std::string_view service) const;

  std::filesystem::path folder_;
  mutable std::mutex lock_;
};

}  // namespace platform
