#pragma once
// Pen and pointer interactions of a view. The desktop has no pen double-tap: a tablet pen's barrel
// button press (a tablet press whose button is not the tip) stands in for it. The pointer
// interaction hides the pointer over its view while it is enabled. GUI thread only.
#include <QCursor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace ui {

// The system's choice of what a pen double-tap does, numbered as the settings number them.
enum class PencilPreferredAction { ignore = 0, switchEraser = 1, switchPrevious = 2, showColorPalette = 3 };

class PencilInteraction {
 public:
  // Kept alive by `view` until it is destroyed.
  static std::shared_ptr<PencilInteraction> create(QWidget* view);
  static std::vector<std::shared_ptr<PencilInteraction>> interactionsOf(const QWidget* view);

  QWidget* view() const { return view_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  std::function<void(PencilInteraction&)> onTap;

  // Runs onTap as the pen's button would (when enabled).
  void tap();

  static PencilPreferredAction preferredTapAction();
  static void setPreferredTapActionForTesting(PencilPreferredAction action);

 private:
  PencilInteraction() = default;
  QPointer<QWidget> view_;
  bool enabled_ = true;
};

class PointerInteraction {
 public:
  // Kept alive by `view` until it is destroyed; starts enabled, so the pointer is hidden.
  static std::shared_ptr<PointerInteraction> create(QWidget* view);

  bool isEnabled() const { return enabled_; }
  // Enabled: the pointer is blank over the view; disabled: the view's cursor is restored.
  void setEnabled(bool enabled);

 private:
  PointerInteraction() = default;
  QPointer<QWidget> view_;
  bool enabled_ = false;
  bool hadCursor_ = false;
  QCursor savedCursor_;
};

}  // namespace ui
