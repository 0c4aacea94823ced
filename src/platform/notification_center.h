#pragma once
// The notification centre: named notifications from any thread to observers filtered by name and
// sender identity, delivered synchronously on the posting thread or through an observer's
// executor.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

using UserInfo = std::unordered_map<std::string, std::any>;

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender's identity; only compared, never dereferenced
  UserInfo userInfo;

  // The user-info value under `key` when it holds a T, else null.
  template <typename T>
  const T* value(const std::string& key) const {
    auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
  }
};

using NotificationHandler = std::function<void(const Notification&)>;
// Runs the closure it is given, now or later, on a thread of its choosing (a queue's `async`).
using Executor = std::function<void(std::function<void()>)>;

namespace detail {
struct NotificationObserver;
class NotificationRegistry;
}  // namespace detail

// Keeps one observer registered while it lives. Removing it (destruction, assignment or
// `remove()`) takes the observer out and waits until a delivery to it in progress on another
// thread has returned; a delivery on the calling thread (removal from inside the handler) is not
// waited for. After `remove()` returns the handler never starts again, not even a delivery already
// handed to an executor. Two threads must not remove observers that each other's handlers are
// running on: each would wait for the other.
class ObserverToken {
 public:
  ObserverToken() = default;
  ObserverToken(ObserverToken&& other) noexcept = default;
  ObserverToken& operator=(ObserverToken&& other) noexcept;
  ObserverToken(const ObserverToken&) = delete;
  ObserverToken& operator=(const ObserverToken&) = delete;
  ~ObserverToken();

  void remove();
  bool isActive() const { return observer_ != nullptr; }

 private:
  friend class NotificationCenter;
  ObserverToken(std::weak_ptr<detail::NotificationRegistry> registry,
                std::shared_ptr<detail::NotificationObserver> observer);

  std::weak_ptr<detail::NotificationRegistry> registry_;
  std::shared_ptr<detail::NotificationObserver> observer_;
};

// The observers of one owner, removed together when it goes. Used by its owner's thread only.
class ObserverBag {
 public:
  ObserverBag() = default;
  ObserverBag(ObserverBag&&) noexcept = default;
  ObserverBag& operator=(ObserverBag&&) noexcept = default;
  ~ObserverBag() { removeAll(); }

  void add(ObserverToken token) { tokens_.push_back(std::move(token)); }
  ObserverBag& operator+=(ObserverToken token) {
    add(std::move(token));
    return *this;
  }
  void removeAll();
  std::size_t size() const { return tokens_.size(); }

 private:
  std::vector<ObserverToken> tokens_;
};

class NotificationCenter {
 public:
  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide centre, created on first use.
  static NotificationCenter& defaultCenter();
  // Test seams: install a centre, or a fresh one. Only while no other thread uses the old centre.
  static void setForTesting(std::shared_ptr<NotificationCenter> center);
  static void resetForTesting();

  // Registers `handler` for notifications named `name` (empty: any name) sent by `object` (null:
  // any sender). Without an executor the handler runs on the posting thread, inside `post`; with
  // one, each delivery is handed to the executor. Observers run in registration order; the same
  // handler registered twice runs twice. Any thread.
  [[nodiscard]] ObserverToken addObserver(std::string name, const void* object, NotificationHandler handler,
                                          Executor executor = nullptr);

  // Delivers to the matching observers in registration order, without holding the centre's lock,
  // so a handler may post, add and remove observers. Any thread. `name` must not be empty.
  void post(std::string name, const void* object = nullptr, UserInfo userInfo = {});
  void post(Notification notification);

 private:
  std::shared_ptr<detail::NotificationRegistry> registry_;
};

}  // namespace platform
