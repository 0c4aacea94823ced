#pragma once
// The process-wide cache of authentication tickets by ticket key. The Event Collector ingestion
// reads it on the channel queue while the authentication provider writes it from its own thread,
// so it has its own mutex, a leaf lock: nothing is called while it is held.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tlm {

class TicketCache {
 public:
  // Created on first use; any thread.
  static std::shared_ptr<TicketCache> sharedInstance();
  // Drops the shared instance (tests; the telemetry fixture calls it).
  static void resetSharedInstance();

  std::optional<std::string> ticketFor(const std::string& key) const;
  void setTicket(std::string ticket, const std::string& key);
  void clearCache();

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> tickets_;
};

}  // namespace tlm
