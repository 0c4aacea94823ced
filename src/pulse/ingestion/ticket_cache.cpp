/*
 * Holds authentication tickets in a map keyed by ticket key, taking the mutex for each call. The
 * shared instance comes from a file-local holder, and resetSharedInstance drops it.
 */
#include "pulse/ingestion/ticket_cache.h"

#include "pulse/context/shared_instance.h"

namespace tlm {

namespace {
SharedInstance<TicketCache> sharedCache;
}  // namespace

std::shared_ptr<TicketCache> TicketCache::sharedInstance() { return sharedCache.get(); }

void TicketCache::resetSharedInstance() { sharedCache.reset(); }

std::optional<std::string> TicketCache::ticketFor(const std::string& key) const {
  std::lock_guard guard(lock_);
  const auto it = tickets_.find(key);
  // Returns a copy of the stored ticket, so the caller keeps no reference into the map once the
  // lock is released.
  return it == tickets_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void TicketCache::setTicket(std::string ticket, const std::string& key) {
  std::lock_guard guard(lock_);
  // A later write for the same key replaces the earlier ticket.
  tickets_[key] = std::move(ticket);
}

void TicketCache::clearCache() {
  std::lock_guard guard(lock_);
  tickets_.clear();
}

}  // namespace tlm
