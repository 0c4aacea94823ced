/*
 * Implements the core's value helpers: overlap and union of rectangles, a sorted index set, boxing
 * rectangles and sizes for notifications, an overflow-checked RGBA byte count, and the
 * process-wide alert handler. The handler sits in a function-local static guarded by its own
 * mutex; RegisterAlertHandler replaces it, and reportAlert copies it under the lock before calling
 * it outside.
 */
#include "tessellum/core/values.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace vl {

Rect Rect::intersect(const Rect& other) const {
  // Edges are compared as 64-bit values so origin plus size cannot overflow: {0,0,10,10} with
  // {5,5,10,10} gives x0 5, x1 10 and so {5,5,5,5}.
  const std::int64_t x0 = std::max(minX(), other.minX());
  const std::int64_t y0 = std::max(minY(), other.minY());
  const std::int64_t x1 = std::min(maxX(), other.maxX());
  const std::int64_t y1 = std::min(maxY(), other.maxY());
  if (isEmpty() || other.isEmpty() || x1 <= x0 || y1 <= y0) return Rect{};
  return Rect{{std::int32_t(x0), std::int32_t(y0)}, {std::int32_t(x1 - x0), std::int32_t(y1 - y0)}};
}

Rect Rect::unite(const Rect& other) const {
  if (isEmpty()) return other;
  if (other.isEmpty()) return *this;
  const std::int64_t x0 = std::min(minX(), other.minX());
  const std::int64_t y0 = std::min(minY(), other.minY());
  const std::int64_t x1 = std::max(maxX(), other.maxX());
  const std::int64_t y1 = std::max(maxY(), other.maxY());
  // Sizes are capped at the largest int32, so uniting rectangles at far-apart extremes gives a
  // clipped rectangle.
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  return Rect{{std::int32_t(x0), std::int32_t(y0)},
              {std::int32_t(std::min(x1 - x0, kMax)), std::int32_t(std::min(y1 - y0, kMax))}};
}

IndexSet::IndexSet(std::initializer_list<std::int64_t> indices) {
  for (std::int64_t i : indices) add(i);
}

IndexSet IndexSet::range(std::int64_t first, std::int64_t count) {
  IndexSet set;
  // Ascending consecutive values are already sorted and unique, so they are appended without add's
  // search; a count of zero or less gives an empty set.
  for (std::int64_t i = 0; i < count; ++i) set.indices_.push_back(first + i);
  return set;
}

void IndexSet::add(std::int64_t index) {
  auto it = std::lower_bound(indices_.begin(), indices_.end(), index);
  // Inserting at the lower bound keeps the vector sorted, which contains relies on for its binary
  // search; duplicates are ignored.
  if (it == indices_.end() || *it != index) indices_.insert(it, index);
}

bool IndexSet::contains(std::int64_t index) const {
  return std::binary_search(indices_.begin(), indices_.end(), index);
}

std::any valueWithRect(Rect rect) { return rect; }
std::any valueWithSize(Size size) { return size; }

std::optional<Rect> veltoRectValue(const std::any& value) {
  if (const Rect* r = std::any_cast<Rect>(&value)) return *r;
  return std::nullopt;
}

std::optional<Size> veltoSizeValue(const std::any& value) {
  if (const Size* s = std::any_cast<Size>(&value)) return *s;
  return std::nullopt;
}

namespace {
std::mutex& alertMutex() {
  static std::mutex m;
  return m;
}
AlertHandler& alertHandler() {
  static AlertHandler handler;
  return handler;
}
}  // namespace

void RegisterAlertHandler(AlertHandler handler) {
  std::lock_guard lock(alertMutex());
  alertHandler() = std::move(handler);
}

platform::Error makeError(long code, std::string description) {
  return platform::Error{kErrorDomain, code, std::move(description), nullptr};
}

std::optional<std::size_t> rgbaByteCount(std::int64_t width, std::int64_t height) {
  if (width < 0 || height < 0) return std::nullopt;
  // Bounding w times h by a quarter of size_t's range keeps the final multiply by 4 from wrapping.
  constexpr std::uint64_t kLimit = std::numeric_limits<std::size_t>::max() / 4;
  const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
  // The division test avoids computing an overflowing product; a height of 0 skips it and gives 0
  // bytes.
  if (h != 0 && w > kLimit / h) return std::nullopt;
  return std::size_t(w * h * 4);
}

namespace detail {

// Any thread: the handler is copied under the lock and called outside it, so a handler that
// registers another one does not deadlock.
void reportAlert(const std::string& title, const std::string& message) {
  AlertHandler handler;
  {
    std::lock_guard lock(alertMutex());
    handler = alertHandler();
  }
  // With no handler registered the alert is dropped.
  if (!handler) return;
  try {
    handler(title, message);
  } catch (...) {
    // The handler belongs to the application; nothing it throws may leave the core.
  }
}

void reportOutOfMemory() {
  reportAlert("Not Enough Memory", "There is not enough memory to complete this operation.");
}

}  // namespace detail
}  // namespace vl
