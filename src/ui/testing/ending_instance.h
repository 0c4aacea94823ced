#pragma once
// A running instance in a process of its own (forked), for the tests of a launch whose instance
// ends without answering: it listens under a single-instance name and ends without answering
// whatever a launch hands it. It tells the test what it has done: listening; then, once a
// launch's connection has come, that it has read the whole message, or (`accepts` false) that the
// connection waits unread in the system, as it does while an instance is busy quitting; with
// `answersQuitting`, that it has answered the launch that it is quitting (keeping the connection),
// after which it runs until the test lets it end; with `stopsListening`, that it has closed the
// connection and its socket, after which it runs until the test lets it end. It ends by itself,
// or (`waitsToBeKilled`) runs until the test kills it. Given a data root, it holds the root's lock
// (platform::InstanceLock, taken before the fork) for its life, its process id and socket said
// there, as an instance does. Test helper; the test's thread that made it.
#include <QString>

#include <sys/types.h>

#include <filesystem>

namespace ui::testing {

class EndingInstance {
 public:
  struct Behaviour {
    bool accepts = true;
    bool stopsListening = false;
    bool waitsToBeKilled = false;
    bool answersQuitting = false;
  };
  // What it says.
  static constexpr char kListening = 'L';
  static constexpr char kRead = 'R';
  static constexpr char kPending = 'P';
  static constexpr char kClosed = 'C';
  static constexpr char kToldQuitting = 'Q';
  static constexpr char kNoLock = 'N';

  EndingInstance(const QString& name, Behaviour behaviour, const std::filesystem::path& dataRoot = {});
  // Kills it when it still runs, and reaps it.
  ~EndingInstance();
  EndingInstance(const EndingInstance&) = delete;
  EndingInstance& operator=(const EndingInstance&) = delete;

  pid_t process() const { return process_; }
  // The next thing it says, waited for up to the tests' hang guard; 0 when it ended without it.
  char said();
  // Lets one that stopped listening end.
  void letEnd();
  void kill();
  // Whether it has ended, reaping it; false while it still runs.
  bool hasEnded();

 private:
  pid_t process_ = -1;
  bool reaped_ = false;
  int report_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

}  // namespace ui::testing
