/*
 * Implements reachability monitors from Linux routing state. For the Internet, the route-based
 * monitor reads its flags on demand by looking for an up, running interface that carries a default
 * route in /proc/net. For an address or a resolved host name, it asks the kernel for a route with
 * a UDP connect that sends nothing. Changes come from a netlink watcher thread through
 * statusMayHaveChanged, which hops to the main thread like startNotifier and stopNotifier, and
 * posts only when the status differs from the last one posted. A factory guarded by a mutex lets
 * tests replace the Internet monitor.
 */
#include "pulse/http/reachability.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/notification_center.h"
#include "pulse/util/dispatcher_util.h"

namespace tlm {
namespace {

// Guards gInternetFactory, which tests may set from any thread while monitors are being created.
std::mutex gFactoryLock;
std::function<std::shared_ptr<Reachability>()> gInternetFactory;

// Flags of an interface when it is up and running: reachable, plus cellular for "wwan*" names.
std::optional<std::uint32_t> flagsForInterface(const std::string& name) {
  // Loopback never counts as a way out, and an empty name cannot be queried.
  if (name.empty() || name == "lo") return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  ifreq request{};
  // At most IFNAMSIZ-1 bytes go into the zeroed request, so the name stays terminated even when it
  // is too long.
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  const bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  const auto flags = static_cast<unsigned>(request.ifr_flags);
  // An interface that is up but not running counts as unusable, just like one that is down.
  if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0) return std::nullopt;
  std::uint32_t result = reachability_flags::kReachable;
  if (name.rfind("wwan", 0) == 0) result |= reachability_flags::kIsWWAN;
  return result;
}

// Interfaces that carry a default route of the main table, IPv4 then IPv6.
std::vector<std::string> defaultRouteInterfaces() {
  std::vector<std::string> names;
  {
    // Each row holds interface, destination, gateway, flags in hex, refcount, use, metric and
    // mask. A default route has a zero destination and mask and the up bit 0x1 set.
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string iface, destination, gateway, mask;
      unsigned flags = 0, refCount = 0, use = 0, metric = 0;
      // Switches to hexadecimal only for the flags field, then back to decimal for the counters
      // that follow.
      fields >> iface >> destination >> gateway >> std::hex >> flags >> std::dec >> refCount >> use >> metric >> mask;
      if (destination == "00000000" && mask == "00000000" && (flags & 0x1) != 0) names.push_back(iface);
    }
  }
  {
    // The IPv6 table has no header line. The destination and source are 32 hex digits with a hex
    // prefix length, and the interface name comes last.
    std::ifstream in("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string destination, destLength, source, sourceLength, nextHop, metric, refCount, use, flags, iface;
      fields >> destination >> destLength >> source >> sourceLength >> nextHop >> metric >> refCount >> use >> flags >>
          iface;
      // An empty flags field, from a blank or short line, is read as 0. This keeps an empty string
      // out of stoul and rejects the row.
      const unsigned long routeFlags = std::stoul(flags.empty() ? "0" : flags, nullptr, 16);
      // RTF_UP set, RTF_REJECT (0x200) clear.
      if (destination == std::string(32, '0') && destLength == "00" && (routeFlags & 0x1) != 0 &&
          (routeFlags & 0x200) == 0)
        names.push_back(iface);
    }
  }
  return names;
}

// Watches rtnetlink for link, route and address changes on its own thread and asks its monitor
// to re-read. Stopped and joined by its owner.
class NetlinkWatcher {
 public:
  explicit NetlinkWatcher(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
  ~NetlinkWatcher() { stop(); }
  void start() {
    // A second start is a no-op while the thread is running.
    if (thread_.joinable()) return;
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // On any setup failure both descriptors are closed and no thread starts, so the monitor never
    // reports changes.
    if (socket_ < 0 || stopFd_ < 0) return closeFds();
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Joins the link, route and address groups for both families, since any of them can change
    // which interface is usable.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return closeFds();
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      // Writing to the eventfd makes it readable, which wakes the blocked poll so the thread
      // returns and join does not hang.
      [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
      thread_.join();
    }
    // Runs even when no thread was started, to release descriptors left by a failed start.
    // closeFds resets both to -1, so a second stop does nothing.
    closeFds();
  }

 private:
  // Watcher thread.
  void run() {
    std::vector<char> buffer(16384);
    while (true) {
      // Waits with no timeout on both the netlink socket and the stop eventfd. A stop request wins
      // over a pending netlink message.
      pollfd fds[2] = {{socket_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        // Reads one datagram without blocking and does not parse it. Any message just triggers a
        // new read of the flags.
        const auto n = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // EAGAIN, ENOBUFS and EINTR still lead to a new read of the flags. Any other error ends
        // the thread for good.
        if (n < 0 && errno != EAGAIN && errno != ENOBUFS && errno != EINTR) return;
        onChange_();
      }
    }
  }
  void closeFds() {
    if (socket_ >= 0) ::close(socket_);
    if (stopFd_ >= 0) ::close(stopFd_);
    socket_ = stopFd_ = -1;
  }
  std::function<void()> onChange_;
  int socket_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

// The real monitor: a default route (Internet), or a route lookup to an address or host name.
class RouteReachability final : public Reachability {
 public:
  enum class Kind { internet, address, hostName };
  RouteReachability(Kind kind, sockaddr_storage address, socklen_t length, std::string host)
      : kind_(kind), address_(address), length_(length), host_(std::move(host)) {}
  // Stops and joins the watcher thread before the other members go, because its callback uses this
  // object.
  ~RouteReachability() override { watcher_.stop(); }

 protected:
  std::optional<std::uint32_t> readFlags() const override {
    switch (kind_) {
      case Kind::internet: {
        // Uses the first default-route interface that is up and running. With none, the flags are
        // 0, which means not reachable rather than unknown.
        for (const auto& name : defaultRouteInterfaces())
          if (auto flags = flagsForInterface(name)) return flags;
        return 0u;
      }
      case Kind::address: return routeTo(reinterpret_cast<const sockaddr*>(&address_), length_);
      case Kind::hostName: {
        addrinfo hints{};
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        // The service string only fills in the port of the results. A resolution failure gives
        // flags 0.
        if (::getaddrinfo(host_.c_str(), "80", &hints, &found) != 0 || found == nullptr) return 0u;
        std::uint32_t flags = 0;
        // Tries each resolved address until one has a route. The flags stay 0 if none does.
        for (auto* it = found; it != nullptr && flags == 0; it = it->ai_next) flags = routeTo(it->ai_addr, it->ai_addrlen);
        ::freeaddrinfo(found);
        return flags;
      }
    }
    // Reached only for a Kind value outside the enumerators.
    return std::nullopt;
  }
  void startWatching() override { watcher_.start(); }
  void stopWatching() override { watcher_.stop(); }

 private:
  // A UDP connect makes the kernel look up the route without sending anything.
  static std::uint32_t routeTo(const sockaddr* address, socklen_t length) {
    // The socket uses the target's own family, so IPv4 and IPv6 targets each get their own route
    // lookup.
    const int fd = ::socket(address->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_storage target{};
    // Copies at most sizeof target bytes, so a larger length cannot overrun the local storage.
    std::memcpy(&target, address, std::min<std::size_t>(length, sizeof target));
    // Port 0 cannot be connected to; any port serves for the lookup.
    if (target.ss_family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
      if (v4->sin_port == 0) v4->sin_port = htons(9);
      // An unspecified IPv4 address is replaced by a fixed concrete one, so the kernel is asked
      // for a real route.
      if (v4->sin_addr.s_addr == INADDR_ANY) v4->sin_addr.s_addr = htonl(0x08080808);
    } else if (target.ss_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
      if (v6->sin6_port == 0) v6->sin6_port = htons(9);
    }
    // connect on an unconnected UDP socket only selects a route and a local address. Success means
    // a route exists.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&target), length) == 0;
    ::close(fd);
    return ok ? reachability_flags::kReachable : 0;
  }

  Kind kind_;
  sockaddr_storage address_;
  socklen_t length_;
  std::string host_;
  // The callback runs on the watcher thread. statusMayHaveChanged then moves the work to the main
  // thread.
  NetlinkWatcher watcher_{[this] { statusMayHaveChanged(); }};
};

}  // namespace

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  {
    std::lock_guard lock(gFactoryLock);
    // The factory runs under the lock, so it must not call setInternetMonitorFactoryForTesting
    // itself.
    if (gInternetFactory) return gInternetFactory();
  }
  return std::make_shared<RouteReachability>(RouteReachability::Kind::internet, sockaddr_storage{}, 0, "");
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr* address, socklen_t length) {
  // Returns null instead of a monitor for a null, empty or oversized address, or for a family
  // other than IPv4 or IPv6.
  if (address == nullptr || length == 0 || length > sizeof(sockaddr_storage)) return nullptr;
  if (address->sa_family != AF_INET && address->sa_family != AF_INET6) return nullptr;
  sockaddr_storage copy{};
  // The address is copied, so the caller's sockaddr need not outlive the monitor.
  std::memcpy(&copy, address, length);
  return std::make_shared<RouteReachability>(RouteReachability::Kind::address, copy, length, "");
}

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(std::string hostName) {
  if (hostName.empty()) return nullptr;
  return std::make_shared<RouteReachability>(RouteReachability::Kind::hostName, sockaddr_storage{}, 0,
                                             std::move(hostName));
}

void Reachability::setInternetMonitorFactoryForTesting(std::function<std::shared_ptr<Reachability>()> factory) {
  std::lock_guard lock(gFactoryLock);
  gInternetFactory = std::move(factory);
}

NetworkStatus Reachability::networkStatusForFlags(std::uint32_t flags) {
  using namespace reachability_flags;
  // Precedence runs: not reachable, then cellular, then on-demand or on-traffic without
  // intervention, and finally connection-required decides. For example, 0x2 alone is local network
  // and 0x6 is not reachable.
  if ((flags & kReachable) == 0) return NetworkStatus::notReachable;
  if ((flags & kIsWWAN) != 0) return NetworkStatus::reachableViaCellular;
  if ((flags & (kConnectionOnDemand | kConnectionOnTraffic)) != 0 && (flags & kInterventionRequired) == 0)
    return NetworkStatus::reachableViaLocalNetwork;
  return (flags & kConnectionRequired) == 0 ? NetworkStatus::reachableViaLocalNetwork : NetworkStatus::notReachable;
}

NetworkStatus Reachability::currentReachabilityStatus() const {
  const auto flags = readFlags();
  // Flags that cannot be read count as not reachable.
  return flags ? networkStatusForFlags(*flags) : NetworkStatus::notReachable;
}

bool Reachability::connectionRequired() const {
  const auto flags = readFlags();
  return flags && (*flags & reachability_flags::kConnectionRequired) != 0;
}

void Reachability::startNotifier() {
  // A weak pointer keeps a queued block from holding the monitor alive, and the block does nothing
  // if the monitor is gone. The monitor must be owned by a shared_ptr, or weak_from_this is empty.
  std::weak_ptr<Reachability> weak = weak_from_this();
  DispatcherUtil::performBlockOnMainThread([weak] {
    auto self = weak.lock();
    // exchange makes a repeated start a no-op. Only the first start begins watching and posts the
    // initial notification.
    if (!self || self->notifying_.exchange(true)) return;
    self->startWatching();
    self->postChanged();
  });
}

void Reachability::stopNotifier() {
  std::weak_ptr<Reachability> weak = weak_from_this();
  DispatcherUtil::performBlockOnMainThread([weak] {
    auto self = weak.lock();
    // Stopping a monitor that is not notifying does nothing, so stopWatching runs only after a
    // matching start.
    if (!self || !self->notifying_.exchange(false)) return;
    self->stopWatching();
  });
}

void Reachability::statusMayHaveChanged() {
  std::weak_ptr<Reachability> weak = weak_from_this();
  DispatcherUtil::performBlockOnMainThread([weak] {
    auto self = weak.lock();
    if (!self || !self->notifying_) return;
    // Compares with the last posted status, so netlink events that change nothing visible post
    // nothing. lastPosted_ starts at -1, which matches no status.
    if (static_cast<int>(self->currentReachabilityStatus()) != self->lastPosted_.load()) self->postChanged();
  });
}

void Reachability::postChanged() {
  // Records the status being announced, which statusMayHaveChanged later compares against.
  lastPosted_ = static_cast<int>(currentReachabilityStatus());
  platform::NotificationCenter::defaultCenter().post(std::string(kReachabilityChangedNotification), this);
}

}  // namespace tlm
