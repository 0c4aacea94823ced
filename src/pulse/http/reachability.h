#pragma once
// Network reachability monitors. A monitor answers whether its target (the Internet as a whole,
// an address or a host name) can be reached, and once its notifier is started posts
// kReachabilityChangedNotification (object: the monitor) on the default notification centre, on
// the main thread: once at start, then at each change of its status.
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tlm {

enum class NetworkStatus : int { notReachable = 0, reachableViaLocalNetwork = 1, reachableViaCellular = 2 };

inline constexpr std::string_view kReachabilityChangedNotification = "kTLNetworkReachabilityChangedNotification";

namespace reachability_flags {
inline constexpr std::uint32_t kReachable = 0x2;
inline constexpr std::uint32_t kConnectionRequired = 0x4;
inline constexpr std::uint32_t kConnectionOnTraffic = 0x8;
inline constexpr std::uint32_t kInterventionRequired = 0x10;
inline constexpr std::uint32_t kConnectionOnDemand = 0x20;
inline constexpr std::uint32_t kIsWWAN = 0x40000;
}  // namespace reachability_flags

class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  virtual ~Reachability() = default;

  // Monitor of the Internet connection (the fake installed by a test, if any).
  static std::shared_ptr<Reachability> reachabilityForInternetConnection();
  // Monitor of one address; none for an unusable address.
  static std::shared_ptr<Reachability> reachabilityWithAddress(const sockaddr* address, socklen_t length);
  // Monitor of a host name, resolved at each read; none for an empty name.
  static std::shared_ptr<Reachability> reachabilityWithHostName(std::string hostName);
  // Test seam: `reachabilityForInternetConnection` returns what the factory makes. Null restores.
  static void setInternetMonitorFactoryForTesting(std::function<std::shared_ptr<Reachability>()> factory);

  static NetworkStatus networkStatusForFlags(std::uint32_t flags);

  // Any thread; the work happens on the main thread (at once when called there, otherwise
  // queued to the main queue). Starting posts the notification once right away.
  void startNotifier();
  void stopNotifier();

  // Any thread.
  NetworkStatus currentReachabilityStatus() const;
  bool connectionRequired() const;

 protected:
  // The flags word now; none when it cannot be read. Any thread.
  virtual std::optional<std::uint32_t> readFlags() const = 0;
  // Main thread. Begin / end watching for changes; a watcher reports through statusMayHaveChanged.
  virtual void startWatching() {}
  virtual void stopWatching() {}
  // Any thread. Posts the notification on the main thread when the status differs from the
  // last one posted and the notifier is running.
  void statusMayHaveChanged();
  // Main thread. Posts unconditionally and remembers the status.
  void postChanged();

 private:
  std::atomic<bool> notifying_{false};
  std::atomic<int> lastPosted_{-1};
};

}  // namespace tlm
