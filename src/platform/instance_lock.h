#pragma once
// One instance of the program per data root: a lock (flock) on the data root folder itself, held
// for the instance's whole life and let go by the system when its process ends, however it ends.
// No name inside the data root can take it away: a lock file removed, moved or replaced while the
// instance runs (a person tidying dot files, a sync tool restoring the folder) leaves the lock
// where it is. The holder also locks the file kFileName in it, which is all that Velto versions
// before this one lock (and all that a file system without locks on folders takes), and writes
// there who it is (its process id and when it started) and where it takes launches: the full
// path of its socket, so that a launch finds it whatever its own temporary folder (a terminal's
// TMPDIR) and whatever a temporary-folder cleaner did to the name it would compute; or that it
// takes none, and why. What it says is put back while it runs, when the file at the name goes or
// is changed (and tried again at any change in the data root folder while it could not be written). Whatever else lies at the name (a symbolic link a dot-file manager made, a folder, a
// FIFO) is never followed, read or waited on. Any thread.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class InstanceLock {
 public:
  static constexpr const char* kFileName = ".velto-instance.lock";

  // Takes the lock on `root` (made when missing) without waiting, and says in the lock file that
  // this process holds it and has not said yet where it takes launches. Null when another process
  // holds it (a Velto before this version, too); `error` then stays empty. Null with `error` set
  // when the data root can be locked neither as a folder nor through its lock file (a data root
  // that refuses files, on a file system without locks on folders).
  static std::unique_ptr<InstanceLock> take(const std::filesystem::path& root, std::string* error = nullptr);

  // What the holder wrote.
  struct Holder {
    pid_t process = 0;
    // When it started (platform::RunId); none in the two-line form of earlier versions.
    std::optional<std::uint64_t> started;
    // The full path of its socket; empty while it has not said (it is starting) and when it takes
    // no launches.
    std::string socket;
    // Why it takes no launches, in words that follow "it" ("only writes a screenshot"); empty
    // otherwise.
    std::string refusal;
    // Whether this run of the holder has ended (platform::processHasEnded): what it wrote is an
    // earlier holder's, whose successor has not written yet or cannot.
    bool hasEnded() const;
  };
  // Read from the file on `root`, never waiting; none when the file is missing, empty, half
  // written, not one of the holder's, or not a regular file at all.
  static std::optional<Holder> holder(const std::filesystem::path& root);
  // Whether another process holds the lock on `root` now.
  static bool isHeld(const std::filesystem::path& root);
  // What keeps any holder from writing in the lock file of `root`, in words: what lies at the
  // name when it is no regular file ("“…/.velto-instance.lock” is a symbolic link, not a file"),
  // a file this user may not write, a data root whose disk is full. Empty when nothing does.
  // `forGood`: set when it is what lies at the name, which no holder ever writes over.
  static std::string whyNothingCanBeSaid(const std::filesystem::path& root, bool* forGood = nullptr);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Says where this instance takes launches: its run (this process's, unless a test's child
  // holds the lock it took) and `socket`, in place of what the file held. False, with `why` set
  // (as whyNothingCanBeSaid says it), when it cannot be written; it is tried again at the next
  // change in the data root folder, and a new reason why not is logged.
  bool announce(const std::string& socket, std::string* why = nullptr);
  bool announceFor(pid_t process, const std::string& socket, std::string* why = nullptr);
  // Says that this instance takes no launches and why, in words that follow "it" ("only writes a
  // screenshot"), so that a launch tells its person at once.
  bool refuse(const std::string& reason, std::string* why = nullptr);

 private:
  struct State;
  explicit InstanceLock(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool say(pid_t process, const std::string& second, const std::string& third, std::string* why);
  std::shared_ptr<State> state_;
};

}  // namespace platform
