/*
 * Watches the kernel's memory-pressure triggers and hands each reported level to the source's
 * queue. resume opens one trigger file per masked level and starts a thread that polls them
 * together with an eventfd. cancel writes to that eventfd to end the poll, and the destructor
 * joins the thread. The thread holds only a weak reference and calls deliver, which records the
 * level and queues the handler. The queued block checks cancelled_ again, so cancel also drops
 * events already queued.
 */
#include "platform/memory_pressure_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

namespace {

// Shared by every source; the override is read only at resume, so changing it affects only sources
// resumed afterwards.
std::mutex& pathLock() {
  static std::mutex lock;
  return lock;
}
std::string& pathOverride() {
  static std::string path;
  return path;
}

// A pressure-stall trigger: the open file the kernel signals (POLLPRI), or -1 when refused.
int openTrigger(const std::string& path, const char* spec) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const std::size_t length = std::strlen(spec) + 1;  // the kernel reads the terminating NUL too
  if (::write(fd, spec, length) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::shared_ptr<MemoryPressureSource> MemoryPressureSource::create(EventMask mask, std::shared_ptr<DispatchQueue> queue) {
  return std::shared_ptr<MemoryPressureSource>(new MemoryPressureSource(mask, std::move(queue)));
}

MemoryPressureSource::MemoryPressureSource(EventMask mask, std::shared_ptr<DispatchQueue> queue)
    : mask_(mask), queue_(queue ? std::move(queue) : DispatchQueue::main()) {}

MemoryPressureSource::~MemoryPressureSource() {
  cancel();
  if (watcher_.joinable()) {
    // The watcher's weak.lock() may hold the last reference, so the destructor can run on the
    // watcher thread; a thread cannot join itself, hence detach.
    if (watcher_.get_id() == std::this_thread::get_id()) watcher_.detach();
    else watcher_.join();
  }
  // Closed only after the join, so a joined watcher never polls a closed descriptor.
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void MemoryPressureSource::setPressurePathForTesting(const char* path) {
  std::lock_guard guard(pathLock());
  pathOverride() = path ? path : "";
}

void MemoryPressureSource::setEventHandler(std::function<void()> handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

void MemoryPressureSource::resume() {
  std::lock_guard guard(lock_);
  // resume after cancel, or a second resume, opens nothing.
  if (resumed_ || cancelled_) return;
  resumed_ = true;
  std::string path;
  {
    std::lock_guard pathGuard(pathLock());
    path = pathOverride().empty() ? kPressurePath : pathOverride();
  }
  const int warningFd = (mask_ & kWarning) ? openTrigger(path, "some 150000 2000000") : -1;
  const int criticalFd = (mask_ & kCritical) ? openTrigger(path, "full 150000 2000000") : -1;
  // Counts only the triggers the kernel accepted: with mask 6 and the "full" write refused, this
  // is 2.
  watched_ = (warningFd >= 0 ? kWarning : 0) | (criticalFd >= 0 ? kCritical : 0);
  if (warningFd < 0 && criticalFd < 0) return;  // nothing the kernel will report: no thread
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    if (warningFd >= 0) ::close(warningFd);
    if (criticalFd >= 0) ::close(criticalFd);
    watched_ = 0;
    return;
  }
  // The thread holds only a weak reference: the source's owner decides its life.
  std::weak_ptr<MemoryPressureSource> weak = weak_from_this();
  // Copied so the thread never reads the member.
  const int wakeFd = wakeFd_;
  watcher_ = std::thread([weak, warningFd, criticalFd, wakeFd] {
    // poll ignores entries whose fd is -1, so a refused level simply never reports.
    pollfd fds[3] = {{wakeFd, POLLIN, 0}, {warningFd, POLLPRI, 0}, {criticalFd, POLLPRI, 0}};
    for (;;) {
      const int ready = ::poll(fds, 3, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Any event on the eventfd means cancel wrote to it: stop watching.
      if (fds[0].revents != 0) break;
      EventMask level = 0;
      for (int i = 1; i < 3; ++i) {
        // A pressure trigger reports POLLPRI only; anything else (an error, or a file that is
        // no trigger) takes that file out of the watch.
        if (fds[i].revents & ~POLLPRI) fds[i].fd = -1;
        else if (fds[i].revents & POLLPRI) level |= (i == 1 ? kWarning : kCritical);
      }
      if (level == 0) {
        // Both triggers are dropped, so nothing can ever report and the thread ends.
        if (fds[1].fd < 0 && fds[2].fd < 0) break;
        continue;
      }
      const auto self = weak.lock();
      if (!self) break;
      // Both levels in one wakeup (level 6) report kCritical only.
      self->deliver((level & kCritical) ? kCritical : kWarning);
    }
    if (warningFd >= 0) ::close(warningFd);
    if (criticalFd >= 0) ::close(criticalFd);
  });
}

void MemoryPressureSource::cancel() {
  std::lock_guard guard(lock_);
  // exchange makes a second cancel do nothing; clearing handler_ leaves queued blocks nothing to
  // run.
  if (cancelled_.exchange(true)) return;
  handler_ = nullptr;
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
  }
}

void MemoryPressureSource::fireForTesting(EventMask level) {
  {
    std::lock_guard guard(lock_);
    if (!resumed_) return;
  }
  deliver(level);
}

void MemoryPressureSource::deliver(EventMask level) {
  // A level outside the mask is dropped: mask 6 ignores kNormal (1).
  if (!(level & mask_) || cancelled_) return;
  data_ = level;
  std::weak_ptr<MemoryPressureSource> weak = weak_from_this();
  queue_->async([weak] {
    const auto self = weak.lock();
    if (!self || self->cancelled_) return;
    std::function<void()> handler;
    {
      std::lock_guard guard(self->lock_);
      // Copied under the lock and called outside it, so the handler may call setEventHandler or
      // cancel without deadlocking.
      handler = self->handler_;
    }
    if (handler) handler();
  });
}

}  // namespace platform
