#include "tessellum/core/tools/tool.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/undo_manager.h"
#include "tessellum/core/animation.h"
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

namespace {

// The canvases given a tool state since their states were last looked at: the only ones that can
// hold a pending one. Main thread, like every tool call.
std::vector<std::weak_ptr<Canvas>>& notedCanvases() {
  static std::vector<std::weak_ptr<Canvas>> canvases;
  return canvases;
}

// The states whose end runs now: the step their end registers (a text applied) asks for what is
// pending to end first, which must not end them a second time.
std::vector<const ToolState*>& endingStates() {
  static std::vector<const ToolState*> states;
  return states;
}

// Told by an undo manager before it begins a step: the typing on its canvases becomes a step of
// its own first, whichever command registers the new one (the document's grid and background
// included, which no canvas edit precedes).
void endPendingToolStatesBeforeStep(platform::UndoManager& undoManager) { endPendingToolStates(undoManager); }

}  // namespace

void endOtherToolState(const Tool* tool, Canvas& canvas) {
  auto state = canvas.toolState();
  if (!state || state->tool() == tool) return;
  auto& ending = endingStates();
  if (std::find(ending.begin(), ending.end(), state.get()) != ending.end()) return;
  ending.push_back(state.get());
  state->end(canvas);
  ending.erase(std::find(ending.begin(), ending.end(), state.get()));
  if (canvas.toolState() == state) canvas.setToolState(nullptr);
}

void endToolState(Canvas& canvas) { endOtherToolState(nullptr, canvas); }

void endPendingToolState(Canvas& canvas) {
  auto state = canvas.toolState();
  if (state && !state->isGestureUnderWay()) endToolState(canvas);
}

void endPendingToolStates(const platform::UndoManager& undoManager) {
  std::vector<std::shared_ptr<Canvas>> canvases;
  for (const auto& weak : std::exchange(notedCanvases(), {})) {
    if (auto canvas = weak.lock(); canvas && canvas->toolState()) canvases.push_back(std::move(canvas));
  }
  for (const auto& canvas : canvases) {
    if (canvas->undoManager().get() == &undoManager) endPendingToolState(*canvas);
    // Still held: a canvas of another document, or a gesture under way.
    if (canvas->toolState()) detail::notePendingToolState(*canvas);
  }
}

void endPendingToolStates(Animation& animation) {
  for (const auto& canvas : animation.canvases()) {
    if (canvas) endPendingToolState(*canvas);
  }
}

bool hasPendingToolStep(const platform::UndoManager& undoManager) {
  return std::any_of(notedCanvases().begin(), notedCanvases().end(), [&](const std::weak_ptr<Canvas>& weak) {
    auto canvas = weak.lock();
    auto state = canvas ? canvas->toolState() : nullptr;
    return state && !state->isGestureUnderWay() && state->makesStepWhenEnded() &&
           canvas->undoManager().get() == &undoManager;
  });
}

namespace detail {

void notePendingToolState(Canvas& canvas) {
  // From the first state on that may be pending, every new step on a manager ends it first.
  platform::UndoManager::setStepWillBeginHandler(&endPendingToolStatesBeforeStep);
  auto& noted = notedCanvases();
  std::erase_if(noted, [](const std::weak_ptr<Canvas>& weak) {
    auto canvas = weak.lock();
    return !canvas || !canvas->toolState();
  });
  auto self = canvas.weak_from_this();
  if (self.expired()) return;  // not shared: nothing outlives the caller's use of it
  const bool known = std::any_of(noted.begin(), noted.end(), [&](const std::weak_ptr<Canvas>& weak) {
    return !weak.owner_before(self) && !self.owner_before(weak);
  });
  if (!known) noted.push_back(std::move(self));
}

}  // namespace detail

}  // namespace vl
