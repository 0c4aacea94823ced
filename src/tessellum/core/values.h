#pragma once
// Value types shared by every part of the drawing core: colours, sizes, points, rectangles,
// index sets, boxed values and the alert handler. Everything here is safe on any thread.
#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/data.h"
#include "platform/error.h"

namespace vl {

using Data = platform::Data;

// The largest side of any canvas the core creates, resizes, imports, slices or crops.
constexpr std::int32_t kMaxSide = 10240;
// "No index", as answered by index lookups.
constexpr std::int64_t NotFound = -1;
// Domain of every platform::Error the core fills.
inline constexpr const char* kErrorDomain = "VLErrorDomain";

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;

  // Red in the low byte, alpha in the high byte.
  constexpr std::uint32_t word() const {
    return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
  }
  static constexpr Color fromWord(std::uint32_t w) {
    return Color{static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                 static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
  }
  constexpr bool operator==(const Color&) const = default;
};

struct Size {
  std::int32_t width = 0, height = 0;
  constexpr bool operator==(const Size&) const = default;
};

struct Point {
  std::int32_t x = 0, y = 0;
  constexpr bool operator==(const Point&) const = default;
};

// The hover point that means "none".
inline constexpr Point kNoPoint{-1, -1};

struct Rect {
  Point origin;
  Size size;

  constexpr bool operator==(const Rect&) const = default;
  constexpr std::int64_t minX() const { return origin.x; }
  constexpr std::int64_t minY() const { return origin.y; }
  constexpr std::int64_t maxX() const { return std::int64_t{origin.x} + size.width; }
  constexpr std::int64_t maxY() const { return std::int64_t{origin.y} + size.height; }
  // A rectangle without area (a side of zero or less) is empty.
  constexpr bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
  // The common part; an empty rectangle at the origin when they do not overlap.
  Rect intersect(const Rect& other) const;
  // The smallest rectangle holding both; an empty operand does not count.
  Rect unite(const Rect& other) const;
  bool contains(Point p) const {
    return !isEmpty() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
};

struct HSVColor {
  std::uint16_t hue = 0;        // 0...360 degrees
  std::uint8_t saturation = 0;  // 0...100
  std::uint8_t value = 0;       // 0...100
  std::uint8_t alpha = 0;
  constexpr bool operator==(const HSVColor&) const = default;
};

// The platform colour at the core's boundary: sRGB components 0...1.
struct PlatformColor {
  double r = 0, g = 0, b = 0, a = 0;
  constexpr bool operator==(const PlatformColor&) const = default;
};

// A sorted set of unique indices.
class IndexSet {
 public:
  IndexSet() = default;
  IndexSet(std::initializer_list<std::int64_t> indices);
  static IndexSet range(std::int64_t first, std::int64_t count);

  void add(std::int64_t index);
  bool contains(std::int64_t index) const;
  std::size_t count() const { return indices_.size(); }
  bool empty() const { return indices_.empty(); }
  const std::vector<std::int64_t>& indices() const { return indices_; }
  auto begin() const { return indices_.begin(); }
  auto end() const { return indices_.end(); }
  bool operator==(const IndexSet&) const = default;

 private:
  std::vector<std::int64_t> indices_;
};

// Boxed values carried in notification user info.
std::any valueWithRect(Rect rect);
std::any valueWithSize(Size size);
// Empty for a missing value or one of another type.
std::optional<Rect> veltoRectValue(const std::any& value);
std::optional<Size> veltoSizeValue(const std::any& value);

// The application's alert sink; the last handler registered wins. The core calls it from
// whatever thread met the problem.
using AlertHandler = std::function<void(std::string title, std::string message)>;
void RegisterAlertHandler(AlertHandler handler);

// An Error in the core's domain.
platform::Error makeError(long code, std::string description);

// Pixel byte size of width x height RGBA8, or empty when a side is negative or it overflows.
std::optional<std::size_t> rgbaByteCount(std::int64_t width, std::int64_t height);

// True when both sides are 1...kMaxSide.
constexpr bool isValidCanvasSize(Size s) {
  return s.width >= 1 && s.height >= 1 && s.width <= kMaxSide && s.height <= kMaxSide;
}

namespace detail {
// Reports an out-of-memory to the alert handler ("Not Enough Memory"). Any thread.
void reportOutOfMemory();
void reportAlert(const std::string& title, const std::string& message);
}  // namespace detail

}  // namespace vl

template <>
struct std::hash<vl::Color> {
  std::size_t operator()(const vl::Color& c) const noexcept { return std::hash<std::uint32_t>{}(c.word()); }
};
template <>
struct std::hash<vl::Size> {
  std::size_t operator()(const vl::Size& s) const noexcept {
    return std::hash<std::uint64_t>{}(std::uint64_t(std::uint32_t(s.width)) << 32 | std::uint32_t(s.height));
  }
};
template <>
struct std::hash<vl::Point> {
  std::size_t operator()(const vl::Point& p) const noexcept {
    return std::hash<std::uint64_t>{}(std::uint64_t(std::uint32_t(p.x)) << 32 | std::uint32_t(p.y));
  }
};
template <>
struct std::hash<vl::Rect> {
  std::size_t operator()(const vl::Rect& r) const noexcept {
    return std::hash<vl::Point>{}(r.origin) * 31 + std::hash<vl::Size>{}(r.size);
  }
};
