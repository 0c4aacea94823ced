#pragma once
// Delayed calls on the main queue, remembered under (target, selector name, argument), so a
// caller can cancel the previous request before making a new one: the debounce pattern
// "cancel previous requests, then perform after 0.5 s".
//
// Targets and arguments are compared by identity (their address); null means "none". The call
// itself should hold only weak references to the target, and a target calls cancelAll(this) in
// its destructor, after which none of its calls runs.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dispatch_queue.h"

namespace platform {

class PerformRequests {
 public:
  PerformRequests();
  PerformRequests(const PerformRequests&) = delete;
  PerformRequests& operator=(const PerformRequests&) = delete;
  ~PerformRequests();

  static PerformRequests& shared();
  static void setForTesting(std::shared_ptr<PerformRequests> requests);
  // Cancels everything pending in the installed instance and puts back the process's own.
  static void resetForTesting();

  // Any thread. Runs `call` on the main queue once `delay` has passed on Clock::shared().
  void perform(const void* target, std::string_view selector, const void* argument, Duration delay,
               std::function<void()> call);
  // Any thread. Cancels the pending requests with exactly this target, selector and argument.
  void cancel(const void* target, std::string_view selector, const void* argument);
  // Any thread. Cancels every pending request of `target`; once it returns none of them runs.
  void cancelAll(const void* target);
  // Pending requests of `target`.
  std::size_t pendingCount(const void* target) const;

 private:
  struct Request {
    std::uint64_t id;
    std::string selector;
    const void* argument;
    CancelHandle handle;
  };

  // Shared with the queued calls, which hold it weakly: a call that outlives its instance finds
  // nothing and does nothing.
  struct Table {
    std::mutex mutex;
    std::unordered_map<const void*, std::vector<Request>> requests;
    std::uint64_t lastId = 0;
  };

  // Runs on the main queue when request `id` of `target` is due.
  static void fire(const std::weak_ptr<Table>& table, const void* target, std::uint64_t id,
                   const std::function<void()>& call);
  // Removes every request and cancels them.
  void clear();

  std::shared_ptr<Table> table_;
};

}  // namespace platform
