#pragma once
// A list that signal handlers walk without locks while ordinary threads change it.
//
// Writers (set-up side, ordinary threads) serialise on a mutex, fill a node completely, then
// publish it with a full barrier and a compare-and-swap on the link readers follow. Readers
// (any context, signal handlers included) raise the reader count, follow atomically loaded
// links and lower the count; they never lock. A node removed while a reader may hold it goes to
// a free list instead of being freed, and a free node is reused only when no reader is active,
// so a reader never sees its node's memory change or disappear under it.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

template <typename T>
class crash_async_list {
 public:
  struct node {
    T value;
    node* prev;
    std::atomic<node*> next;
    node* free_next;  // link on the free list; `next` stays intact for a reader still on the node
  };

  // Constant-initialised: usable in static storage before any constructor has run.
  constexpr crash_async_list() = default;
  crash_async_list(const crash_async_list&) = delete;
  crash_async_list& operator=(const crash_async_list&) = delete;

  // At exit: frees every node, linked or free.
  ~crash_async_list() {
    node* n = head_.load(std::memory_order_acquire);
    while (n != nullptr) {
      node* next = n->next.load(std::memory_order_relaxed);
      destroy(n);
      n = next;
    }
    while (free_ != nullptr) {
      node* next = free_->free_next;
      destroy(free_);
      free_ = next;
    }
  }

  // Set-up side: adds `value` at the tail. False when no memory is left.
  bool nasync_append(const T& value) {
    std::lock_guard<std::mutex> lock(writer_);
    node* n = take_node(value);
    if (n == nullptr) return false;
    n->prev = tail_;
    // The sequentially consistent exchange below publishes the node: it releases every write
    // made to it above, which readers acquire when they load the link.
    if (tail_ == nullptr) {
      node* expected = nullptr;
      head_.compare_exchange_strong(expected, n, std::memory_order_seq_cst);
    } else {
      node* expected = nullptr;
      tail_->next.compare_exchange_strong(expected, n, std::memory_order_seq_cst);
    }
    tail_ = n;
    return true;
  }

  // Set-up side: adds `value` at the head. False when no memory is left.
  bool nasync_prepend(const T& value) {
    std::lock_guard<std::mutex> lock(writer_);
    node* n = take_node(value);
    if (n == nullptr) return false;
    node* old_head = head_.load(std::memory_order_acquire);
    n->prev = nullptr;
    n->next.store(old_head, std::memory_order_relaxed);
    // Published by the exchange below, which releases the writes above.
    head_.compare_exchange_strong(old_head, n, std::memory_order_seq_cst);
    if (old_head != nullptr) {
      old_head->prev = n;
    } else {
      tail_ = n;
    }
    return true;
  }

  // Set-up side: removes the first node whose value `matches`. False when none does.
  template <typename Predicate>
  bool nasync_remove_first(Predicate matches) {
    std::lock_guard<std::mutex> lock(writer_);
    for (node* n = head_.load(std::memory_order_acquire); n != nullptr; n = n->next.load(std::memory_order_acquire)) {
      if (!matches(n->value)) continue;
      unlink(n);
      return true;
    }
    return false;
  }

  // Set-up side: removes every node.
  void nasync_remove_all() {
    std::lock_guard<std::mutex> lock(writer_);
    while (node* n = head_.load(std::memory_order_acquire)) unlink(n);
  }

  // Any context: starts (true) or ends (false) a walk.
  void set_reading(bool reading) {
    if (reading) {
      readers_.fetch_add(1, std::memory_order_seq_cst);
    } else {
      readers_.fetch_sub(1, std::memory_order_seq_cst);
    }
  }

  // Any context, inside set_reading(true)/(false): the node after `current`, or the head when
  // `current` is null.
  node* next(node* current) const {
    if (current == nullptr) return head_.load(std::memory_order_acquire);
    return current->next.load(std::memory_order_acquire);
  }

  // For tests: nodes waiting on the free list.
  std::size_t free_count_for_testing() {
    std::lock_guard<std::mutex> lock(writer_);
    std::size_t count = 0;
    for (node* n = free_; n != nullptr; n = n->free_next) ++count;
    return count;
  }

 private:
  node* take_node(const T& value) {
    // Writer lock held. A free node may still be under a reader that was active when it was
    // removed; reuse it only when nobody reads.
    node* n = nullptr;
    if (free_ != nullptr && readers_.load(std::memory_order_seq_cst) == 0) {
      n = free_;
      free_ = n->free_next;
      n->value = value;
    } else {
      void* memory = std::malloc(sizeof(node));
      if (memory == nullptr) return nullptr;
      n = new (memory) node{value, nullptr, {nullptr}, nullptr};
    }
    n->prev = nullptr;
    n->next.store(nullptr, std::memory_order_relaxed);
    n->free_next = nullptr;
    return n;
  }

  void unlink(node* n) {
    // Writer lock held.
    node* next = n->next.load(std::memory_order_acquire);
    if (n->prev == nullptr) {
      node* expected = n;
      head_.compare_exchange_strong(expected, next, std::memory_order_seq_cst);
    } else {
      n->prev->next.store(next, std::memory_order_seq_cst);
    }
    if (next != nullptr) {
      next->prev = n->prev;
    } else {
      tail_ = n->prev;
    }
    if (readers_.load(std::memory_order_seq_cst) > 0) {
      n->free_next = free_;
      free_ = n;
    } else {
      destroy(n);
    }
  }

  static void destroy(node* n) {
    n->~node();
    std::free(n);
  }

  std::mutex writer_;
  std::atomic<node*> head_{nullptr};
  node* tail_ = nullptr;
  std::atomic<int> readers_{0};
  node* free_ = nullptr;
};
