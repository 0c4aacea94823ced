#pragma once
// A watcher of the system's memory pressure: its handler runs on a chosen queue each time the
// pressure reaches one of the levels of its event mask.
//
// On Linux the levels come from the kernel's pressure-stall triggers on "/proc/pressure/memory":
// the warning level is "some" memory stall of 150 ms within 2 s, the critical level a "full"
// stall of 150 ms within 2 s (2 s windows are what the kernel grants unprivileged processes).
// Where the kernel refuses a trigger (no PSI, no permission) that level never fires; the source
// otherwise behaves the same. Tests fire levels by hand.
//
// Life: create, setEventHandler, resume; cancel stops it for good (no handler is queued after
// cancel returns). Any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch_queue.h"

namespace platform {

class MemoryPressureSource : public std::enable_shared_from_this<MemoryPressureSource> {
 public:
  using EventMask = std::uint32_t;
  static constexpr EventMask kNormal = 1;
  static constexpr EventMask kWarning = 2;
  static constexpr EventMask kCritical = 4;
  static constexpr const char* kPressurePath = "/proc/pressure/memory";

  // Watches the levels of `mask` once resumed; the handler runs on `queue`.
  static std::shared_ptr<MemoryPressureSource> create(EventMask mask, std::shared_ptr<DispatchQueue> queue);
  ~MemoryPressureSource();
  MemoryPressureSource(const MemoryPressureSource&) = delete;
  MemoryPressureSource& operator=(const MemoryPressureSource&) = delete;

  void setEventHandler(std::function<void()> handler);
  // Starts watching; a second call does nothing.
  void resume();
  void cancel();
  bool isCancelled() const { return cancelled_.load(); }
  EventMask mask() const { return mask_; }
  // The level of the last event handed to the handler (0 before any).
  EventMask data() const { return data_.load(); }
  // The levels the kernel accepted a trigger for (0 before resume, or where it refused all).
  EventMask watchedLevels() const { return watched_.load(); }

  // Delivers `level` as if the kernel had reported it (ignored when not in the mask, before
  // resume or after cancel).
  void fireForTesting(EventMask level);
  // The trigger file to use instead of kPressurePath (none: the real one); for new sources.
  static void setPressurePathForTesting(const char* path);

 private:
  MemoryPressureSource(EventMask mask, std::shared_ptr<DispatchQueue> queue);
  void deliver(EventMask level);
  void watch(int warningFd, int criticalFd, int wakeFd);

  const EventMask mask_;
  const std::shared_ptr<DispatchQueue> queue_;
  mutable std::mutex lock_;
  std::function<void()> handler_;
  bool resumed_ = false;
  std::atomic<bool> cancelled_{false};
  std::atomic<EventMask> data_{0};
  std::atomic<EventMask> watched_{0};
  int wakeFd_ = -1;
  std::thread watcher_;
};

}  // namespace platform
