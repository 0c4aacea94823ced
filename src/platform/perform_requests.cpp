/*
 * Keeps a table of delayed main-queue calls keyed by target address; each entry holds an id, a
 * selector name, an argument address and the queue's cancel handle. perform adds an entry and
 * queues a block that holds the table only weakly. When the block runs, fire removes the entry by
 * id and makes the call only if the entry was still there, so cancel, cancelAll and clear need
 * only take entries out and cancel their handles. shared() returns the instance installed for
 * tests if there is one, otherwise one made for the process.
 */
#include "platform/perform_requests.h"

#include <algorithm>

namespace platform {
namespace {

std::mutex gSharedMutex;
// Heap-allocated and never freed, so the slot stays usable however late in process teardown
// shared() is called.
std::shared_ptr<PerformRequests>& sharedSlot() {
  static auto* slot = new std::shared_ptr<PerformRequests>();
  return *slot;
}
std::shared_ptr<PerformRequests>& processInstance() {
  // Leaked on purpose: requests may still fire while the process ends.
  static auto* instance = new std::shared_ptr<PerformRequests>(std::make_shared<PerformRequests>());
  return *instance;
}

}  // namespace

PerformRequests::PerformRequests() : table_(std::make_shared<Table>()) {}

PerformRequests::~PerformRequests() { clear(); }

void PerformRequests::clear() {
  // Swapping under the lock empties the table at once. The handles are cancelled after the lock is
  // released, so the queue's cancel never runs while the table mutex is held.
  std::unordered_map<const void*, std::vector<Request>> removed;
  {
    std::lock_guard lock(table_->mutex);
    removed.swap(table_->requests);
  }
  for (auto& [target, list] : removed) {
    for (auto& request : list) request.handle.cancel();
  }
}

PerformRequests& PerformRequests::shared() {
  std::lock_guard lock(gSharedMutex);
  // The returned reference is to whichever instance is installed at the moment of the call.
  return sharedSlot() ? *sharedSlot() : *processInstance();
}

void PerformRequests::setForTesting(std::shared_ptr<PerformRequests> requests) {
  std::lock_guard lock(gSharedMutex);
  sharedSlot() = std::move(requests);
}

void PerformRequests::resetForTesting() {
  std::shared_ptr<PerformRequests> installed;
  {
    std::lock_guard lock(gSharedMutex);
    // A moved-from shared_ptr is null, so afterwards shared() falls back to the process instance.
    installed = std::move(sharedSlot());
  }
  processInstance()->clear();
  if (installed) installed->clear();
}

void PerformRequests::perform(const void* target, std::string_view selector, const void* argument,
                              Duration delay, std::function<void()> call) {
  // The lock is held across after() and the push. A block that becomes due at once on another
  // thread waits in fire until its entry is in the list.
  std::lock_guard lock(table_->mutex);
  // Ids start at 1 and count up per instance. fire finds its entry by this id, so two requests
  // with the same key stay distinct.
  const std::uint64_t id = ++table_->lastId;
  CancelHandle handle =
      DispatchQueue::main()->after(delay, [table = std::weak_ptr<Table>(table_), target, id,
                                           call = std::move(call)] { fire(table, target, id, call); });
  table_->requests[target].push_back(Request{id, std::string(selector), argument, std::move(handle)});
}

void PerformRequests::fire(const std::weak_ptr<Table>& weakTable, const void* target, std::uint64_t id,
                           const std::function<void()>& call) {
  auto table = weakTable.lock();
  // The instance has been destroyed and its table is gone, so nothing runs.
  if (!table) return;
  {
    std::lock_guard lock(table->mutex);
    auto it = table->requests.find(target);
    if (it == table->requests.end()) return;
    auto& list = it->second;
    auto request = std::find_if(list.begin(), list.end(), [id](const Request& r) { return r.id == id; });
    // Cancelled after its block was queued: the lookup fails and nothing runs.
    if (request == list.end()) return;
    list.erase(request);
    if (list.empty()) table->requests.erase(it);
  }
  // The call is made outside the lock, so it can perform or cancel again on this instance without
  // locking the non-recursive mutex twice.
  call();
}

void PerformRequests::cancel(const void* target, std::string_view selector, const void* argument) {
  std::vector<CancelHandle> handles;
  {
    std::lock_guard lock(table_->mutex);
    auto it = table_->requests.find(target);
    if (it == table_->requests.end()) return;
    auto& list = it->second;
    std::erase_if(list, [&](Request& r) {
      // The selector is compared by content and the argument by address, so two equal strings at
      // different addresses do not match.
      if (r.selector != selector || r.argument != argument) return false;
      handles.push_back(r.handle);
      return true;
    });
    // An empty list is removed, so the map does not keep the target.
    if (list.empty()) table_->requests.erase(it);
  }
  for (auto& handle : handles) handle.cancel();
}

void PerformRequests::cancelAll(const void* target) {
  std::vector<Request> removed;
  {
    std::lock_guard lock(table_->mutex);
    auto it = table_->requests.find(target);
    if (it == table_->requests.end()) return;
    removed = std::move(it->second);
    table_->requests.erase(it);
  }
  for (auto& request : removed) request.handle.cancel();
}

std::size_t PerformRequests::pendingCount(const void* target) const {
  std::lock_guard lock(table_->mutex);
  auto it = table_->requests.find(target);
  return it == table_->requests.end() ? 0 : it->second.size();
}

}  // namespace platform
