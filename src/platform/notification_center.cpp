#include "platform/notification_center.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/singleton.h"

namespace platform {
namespace detail {

struct NotificationObserver {
  NotificationObserver(std::uint64_t sequence, std::string name, const void* object,
                       NotificationHandler handler, Executor executor)
      : sequence(sequence),
        name(std::move(name)),
        object(object),
        handler(std::move(handler)),
        executor(std::move(executor)) {}

  const std::uint64_t sequence;  // registration order
  const std::string name;        // empty: any name
  const void* const object;
  // Set once; cleared (under `mutex`) only when removed and no delivery runs it any more.
  NotificationHandler handler;
  const Executor executor;

  std::mutex mutex;
  std::condition_variable idle;
  bool removed = false;                     // guarded by mutex
  std::vector<std::thread::id> delivering;  // guarded by mutex: one entry per running delivery
};

namespace {

// Drops the handler (and whatever it captured) once the observer is removed and nothing runs it.
// Called with the observer's lock held; the handler is destroyed by the caller after unlocking.
NotificationHandler takeHandlerIfDone(NotificationObserver& observer) {
  if (observer.removed && observer.delivering.empty()) return std::move(observer.handler);
  return nullptr;
}

// Runs on the posting thread or on the executor's thread.
void deliver(NotificationObserver& observer, const Notification& notification) {
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(observer.mutex);
    if (observer.removed) return;
    observer.delivering.push_back(self);
  }
  // Undoes the bookkeeping even when the handler throws.
  struct Finish {
    NotificationObserver& observer;
    std::thread::id self;
    ~Finish() {
      NotificationHandler dropped;
      {
        std::lock_guard lock(observer.mutex);
        auto& list = observer.delivering;
        list.erase(std::find(list.begin(), list.end(), self));
        dropped = takeHandlerIfDone(observer);
      }
      observer.idle.notify_all();
    }
  } finish{observer, self};
  observer.handler(notification);
}

}  // namespace

class NotificationRegistry {
 public:
  using ObserverList = std::vector<std::shared_ptr<NotificationObserver>>;

  std::shared_ptr<NotificationObserver> add(std::string name, const void* object, NotificationHandler handler,
                                            Executor executor) {
    std::lock_guard lock(mutex_);
    auto observer = std::make_shared<NotificationObserver>(nextSequence_++, std::move(name), object,
                                                           std::move(handler), std::move(executor));
    if (observer->name.empty()) {
      anyName_.push_back(observer);
    } else {
      byName_[observer->name].push_back(observer);
    }
    return observer;
  }

  void remove(const NotificationObserver* observer) {
    std::lock_guard lock(mutex_);
    if (observer->name.empty()) {
      erase(anyName_, observer);
      return;
    }
    auto listIt = byName_.find(observer->name);
    if (listIt == byName_.end()) return;
    erase(listIt->second, observer);
    if (listIt->second.empty()) byName_.erase(listIt);
  }

  // The observers `notification` goes to, in registration order. Costs one hash lookup when no
  // observer listens to any name.
  void collect(const Notification& notification, ObserverList& out) {
    std::lock_guard lock(mutex_);
    auto it = byName_.find(notification.name);
    if (it != byName_.end()) appendMatching(it->second, notification.object, out);
    if (anyName_.empty()) return;
    const auto named = static_cast<std::ptrdiff_t>(out.size());
    appendMatching(anyName_, notification.object, out);
    std::inplace_merge(out.begin(), out.begin() + named, out.end(),
                       [](const auto& a, const auto& b) { return a->sequence < b->sequence; });
  }

 private:
  static void appendMatching(const ObserverList& list, const void* object, ObserverList& out) {
    for (const auto& observer : list) {
      if (observer->object == nullptr || observer->object == object) out.push_back(observer);
    }
  }
  static void erase(ObserverList& list, const NotificationObserver* observer) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& o) { return o.get() == observer; }),
               list.end());
  }

  std::mutex mutex_;
  std::uint64_t nextSequence_ = 0;
  std::unordered_map<std::string, ObserverList> byName_;
  ObserverList anyName_;
};

}  // namespace detail

// ObserverToken

ObserverToken::ObserverToken(std::weak_ptr<detail::NotificationRegistry> registry,
                             std::shared_ptr<detail::NotificationObserver> observer)
    : registry_(std::move(registry)), observer_(std::move(observer)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
  if (this != &other) {
    remove();
    registry_ = std::move(other.registry_);
    observer_ = std::move(other.observer_);
  }
  return *this;
}

ObserverToken::~ObserverToken() { remove(); }

// Any thread; blocks while another thread runs this observer's handler.
void ObserverToken::remove() {
  if (!observer_) return;
  auto observer = std::move(observer_);
  if (auto registry = registry_.lock()) registry->remove(observer.get());
  registry_.reset();
  const auto self = std::this_thread::get_id();
  NotificationHandler dropped;
  {
    std::unique_lock lock(observer->mutex);
    observer->removed = true;
    observer->idle.wait(lock, [&] {
      return std::all_of(observer->delivering.begin(), observer->delivering.end(),
                         [&](std::thread::id id) { return id == self; });
    });
    dropped = detail::takeHandlerIfDone(*observer);
  }
}

void ObserverBag::removeAll() {
  // Last in, first out, as members of an object are destroyed.
  while (!tokens_.empty()) {
    ObserverToken token = std::move(tokens_.back());
    tokens_.pop_back();
  }
}

// NotificationCenter

namespace {

auto& defaultCenterSlot() {
  static Singleton slot([] { return std::make_shared<NotificationCenter>(); });
  return slot;
}

}  // namespace

NotificationCenter::NotificationCenter() : registry_(std::make_shared<detail::NotificationRegistry>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() { return defaultCenterSlot().get(); }

void NotificationCenter::setForTesting(std::shared_ptr<NotificationCenter> center) {
  defaultCenterSlot().set(std::move(center));
}

void NotificationCenter::resetForTesting() { setForTesting(std::make_shared<NotificationCenter>()); }

ObserverToken NotificationCenter::addObserver(std::string name, const void* object,
                                              NotificationHandler handler, Executor executor) {
  assert(handler);
  auto observer = registry_->add(std::move(name), object, std::move(handler), std::move(executor));
  return ObserverToken(registry_, std::move(observer));
}

void NotificationCenter::post(std::string name, const void* object, UserInfo userInfo) {
  post(Notification{std::move(name), object, std::move(userInfo)});
}

void NotificationCenter::post(Notification notification) {
  assert(!notification.name.empty());
  detail::NotificationRegistry::ObserverList targets;
  registry_->collect(notification, targets);
  if (targets.empty()) return;
  // Executors may run their deliveries after this call returns: they share one copy.
  std::shared_ptr<const Notification> shared;
  for (auto& observer : targets) {
    if (!observer->executor) {
      detail::deliver(*observer, notification);
      continue;
    }
    if (!shared) shared = std::make_shared<const Notification>(notification);
    observer->executor([observer, shared] { detail::deliver(*observer, *shared); });
  }
}

}  // namespace platform
