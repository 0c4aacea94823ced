#pragma once
// Observable objects for the declarative screens: an object announces "will change" before any of
// its published values changes, and each published value also reports its new value.
#include <functional>
#include <utility>

#include "platform/notification_center.h"

namespace platform {

// Subscriptions may be added and removed from any thread; handlers run on the thread that
// announces the change (the owner's thread, normally the main thread).
class Observable {
 public:
  Observable() = default;
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;
  virtual ~Observable() = default;

  // Calls `handler` each time the object is about to change.
  [[nodiscard]] ObserverToken onWillChange(std::function<void()> handler);

  // Announces a change that is about to happen. Published values call it themselves.
  void objectWillChange();

 private:
  NotificationCenter subscribers_;
};

// A value of an Observable that announces its owner's change before it is set and hands the new
// value to its own subscribers after. Read and written on the owner's thread.
template <typename T>
class Published {
 public:
  Published(Observable& owner, T initial) : owner_(owner), value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const T& get() const { return value_; }
  operator const T&() const { return value_; }  // NOLINT: reads like the value it holds

  void set(T value) {
    owner_.objectWillChange();
    value_ = std::move(value);
    subscribers_.post(kDidSet);
  }
  Published& operator=(T value) {
    set(std::move(value));
    return *this;
  }

  // Calls `handler` with the new value after each set.
  [[nodiscard]] ObserverToken sink(std::function<void(const T&)> handler) {
    return subscribers_.addObserver(
        kDidSet, nullptr, [this, handler = std::move(handler)](const Notification&) { handler(value_); });
  }

 private:
  static constexpr char kDidSet[] = "didSet";

  Observable& owner_;
  T value_;
  NotificationCenter subscribers_;
};

}  // namespace platform
