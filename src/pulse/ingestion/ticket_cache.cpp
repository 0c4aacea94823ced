#include "pulse/ingestion/ticket_cache.h"

namespace tlm {

namespace {
std::mutex sharedLock;
std::shared_ptr<TicketCache> sharedCache;
}  // namespace

std::shared_ptr<TicketCache> TicketCache::sharedInstance() {
  std::lock_guard guard(sharedLock);
  if (!sharedCache) sharedCache = std::make_shared<TicketCache>();
  return sharedCache;
}

void TicketCache::resetSharedInstance() {
  std::lock_guard guard(sharedLock);
  sharedCache.reset();
}

std::optional<std::string> TicketCache::ticketFor(const std::string& key) const {
  std::lock_guard guard(lock_);
  const auto it = tickets_.find(key);
  return it == tickets_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void TicketCache::setTicket(std::string ticket, const std::string& key) {
  std::lock_guard guard(lock_);
  tickets_[key] = std::move(ticket);
}

void TicketCache::clearCache() {
  std::lock_guard guard(lock_);
  tickets_.clear();
}

}  // namespace tlm
