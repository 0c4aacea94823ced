#pragma once
// One instance of the program per data root: a lock (flock) on kFileName inside the data root,
// held for the instance's whole life and let go by the system when its process ends, however it
// ends. The holder writes into the file its process id and the full path of the socket it takes
// launches on, so that a launch finds the holder's socket whatever its own temporary folder (a
// terminal's TMPDIR) and whatever a temporary-folder cleaner did to the name it would compute.
// Any thread.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class InstanceLock {
 public:
  static constexpr const char* kFileName = ".velto-instance.lock";

  // Takes the lock on `root` (made when missing) without waiting. Null when another process holds
  // it; `error` then stays empty. Null with `error` set when the lock file can be neither made nor
  // opened (a data root that refuses files).
  static std::unique_ptr<InstanceLock> take(const std::filesystem::path& root, std::string* error = nullptr);

  // What the holder wrote: its process id and the full path of its socket.
  struct Holder {
    pid_t process = 0;
    std::string socket;
  };
  // Read from the file on `root`; none when the file is missing, empty, half written or not one
  // of the holder's (an earlier holder's file whose new holder has not written yet reads as that
  // earlier one: the caller checks that the process still runs).
  static std::optional<Holder> holder(const std::filesystem::path& root);
  // Whether another process holds the lock on `root` now.
  static bool isHeld(const std::filesystem::path& root);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Says where this instance takes launches: this process's id and `socket`, in place of what
  // the file held. False when the file cannot be written.
  bool announce(const std::string& socket);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
