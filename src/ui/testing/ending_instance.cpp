#include "ui/testing/ending_instance.h"

#include <QDir>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/instance_lock.h"
#include "platform/testing/wait.h"
#include "ui/single_instance.h"

namespace ui::testing {

namespace {

// Child process: reads exactly `count` bytes, false when the connection ends first.
bool readAll(int fd, unsigned char* into, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t got = ::read(fd, into + done, count - done);
    if (got <= 0) return false;
    done += std::size_t(got);
  }
  return true;
}

// Child process: reads a launch's whole frame, its length first.
bool readFrame(int fd) {
  unsigned char header[SingleInstance::kHeaderBytes];
  if (!readAll(fd, header, sizeof header)) return false;
  std::uint32_t length = 0;
  for (unsigned char byte : header) length = (length << 8) | byte;
  unsigned char body[1024];
  while (length > 0) {
    const std::size_t part = length < sizeof body ? length : sizeof body;
    if (!readAll(fd, body, part)) return false;
    length -= std::uint32_t(part);
  }
  return true;
}

}  // namespace

EndingInstance::EndingInstance(const QString& name, Behaviour behaviour, const std::filesystem::path& dataRoot) {
  // Where the launch looks for the name (the socket folder of QLocalSocket), made before the fork:
  // the child calls only what is safe after it in a process with threads.
  const QByteArray path = (QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + name).toLocal8Bit();
  ::unlink(path.constData());
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
  // The lock is taken here and held by the child's copies of its descriptors (a lock belongs to
  // the open file, which the fork shares); what it says is written here too, naming the child.
  std::unique_ptr<platform::InstanceLock> lock;
  if (!dataRoot.empty()) lock = platform::InstanceLock::take(dataRoot);
  const bool locked = dataRoot.empty() || lock != nullptr;
  if (::pipe(report_) != 0 || ::pipe(go_) != 0) return;
  process_ = ::fork();
  if (process_ != 0) {
    if (lock != nullptr && process_ > 0) lock->announceFor(process_, address.sun_path);
    ::close(report_[1]);
    ::close(go_[0]);
    return;
  }
  const auto say = [this](char what) { (void)!::write(report_[1], &what, 1); };
  if (!locked) {
    say(kNoLock);
    ::_exit(6);
  }
  // It listens itself: a launch sees its process id as the instance's.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0)
    ::_exit(3);
  say(kListening);
  int connection = -1;
  if (behaviour.accepts) {
    connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0 || !readFrame(connection)) ::_exit(4);
    say(kRead);
  } else {
    pollfd pending = {listener, POLLIN, 0};
    if (::poll(&pending, 1, -1) != 1) ::_exit(5);
    say(kPending);
  }
  if (behaviour.answersQuitting) {
    const char quitting[] = "quitting\n";
    if (::write(connection, quitting, sizeof quitting - 1) != ssize_t(sizeof quitting - 1)) ::_exit(8);
    say(kToldQuitting);
    char go = 0;
    (void)!::read(go_[0], &go, 1);
  }
  if (behaviour.stopsListening) {
    if (connection >= 0) ::close(connection);
    ::close(listener);
    ::unlink(address.sun_path);
    say(kClosed);
    char go = 0;
    (void)!::read(go_[0], &go, 1);
  }
  while (behaviour.waitsToBeKilled) ::pause();
  ::_exit(0);
}

EndingInstance::~EndingInstance() {
  if (process_ > 0 && !reaped_) {
    ::kill(process_, SIGKILL);
    int status = 0;
    platform::testing::waitForChild(process_, &status);
  }
  for (int fd : {report_[0], go_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

char EndingInstance::said() {
  char what = 0;
  pollfd readable = {report_[0], POLLIN, 0};
  if (::poll(&readable, 1, platform::testing::kRealTimeLimitMs) != 1 || ::read(report_[0], &what, 1) != 1) return 0;
  return what;
}

void EndingInstance::letEnd() { (void)!::write(go_[1], "g", 1); }

void EndingInstance::kill() { ::kill(process_, SIGKILL); }

bool EndingInstance::hasEnded() {
  int status = 0;
  reaped_ = reaped_ || ::waitpid(process_, &status, WNOHANG) == process_;
  return reaped_;
}

}  // namespace ui::testing
