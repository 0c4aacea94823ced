#include "tessellum/core/tools/tool.h"

#include <map>

#include "tessellum/core/canvas.h"

namespace vl {

namespace {

// The registered colour-used observers by id. Main thread only, like every caller.
struct ColorUsedRegistry {
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, ColorUsedObserver> observers;
};

ColorUsedRegistry& colorUsedRegistry() {
  static ColorUsedRegistry registry;
  return registry;
}

}  // namespace

Color Tool::colorForCanvas(const Canvas&, Rect* pointBox) const {
  if (pointBox) *pointBox = Rect{};
  return color_;
}

ColorUsedToken& ColorUsedToken::operator=(ColorUsedToken&& other) noexcept {
  if (this != &other) {
    remove();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ColorUsedToken::remove() {
  if (id_ == 0) return;
  colorUsedRegistry().observers.erase(id_);
  id_ = 0;
}

ColorUsedToken addColorUsedObserver(ColorUsedObserver observer) {
  if (!observer) return ColorUsedToken{};
  ColorUsedRegistry& registry = colorUsedRegistry();
  const std::uint64_t id = registry.nextId++;
  registry.observers.emplace(id, std::move(observer));
  return ColorUsedToken{id};
}

namespace detail {

void notifyColorUsed(const Canvas& canvas, Color color) {
  // A copy: an observer may add or remove observers while it runs.
  const auto observers = colorUsedRegistry().observers;
  for (const auto& [id, observer] : observers) observer(canvas, color);
}

}  // namespace detail

}  // namespace vl

namespace vl {

void endOtherToolState(const Tool* tool, Canvas& canvas) {
  auto state = canvas.toolState();
  if (!state || state->tool() == tool) return;
  state->end(canvas);
  if (canvas.toolState() == state) canvas.setToolState(nullptr);
}

void endToolState(Canvas& canvas) { endOtherToolState(nullptr, canvas); }

}  // namespace vl
