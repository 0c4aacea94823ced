#pragma once
// Keeps a file from being removed for as long as it lives: immutable (chattr +i, which takes
// root, whom no permission stops), or in a folder that refuses removals (as anyone else); `ok()`
// tells whether it worked. Test helper.
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "platform/testing/wait.h"

namespace platform::testing {

class Unremovable {
 public:
  explicit Unremovable(const std::filesystem::path& file) : file_(file) {
    immutable_ = runChildProcess({"chattr", "+i", file.string()}) == 0;
    if (!immutable_ && ::geteuid() != 0) {
      std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::remove);
      readOnly_ = true;
    }
  }
  ~Unremovable() { release(); }
  Unremovable(const Unremovable&) = delete;
  Unremovable& operator=(const Unremovable&) = delete;
  bool ok() const { return immutable_ || readOnly_; }
  void release() {
    if (std::exchange(immutable_, false)) runChildProcess({"chattr", "-i", file_.string()});
    if (std::exchange(readOnly_, false))
      std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
  }

 private:
  std::filesystem::path file_;
  bool immutable_ = false;
  bool readOnly_ = false;
};

}  // namespace platform::testing
