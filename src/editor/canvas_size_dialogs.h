#pragma once
// The resize and scale dialogs: a new size for one canvas or every frame of an animation, by
// adding or cutting pixels around an anchor (resize) or by scaling the picture (scale). Each
// change of all the canvases is one undo step. GUI thread only.

#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>
#include <vector>

#include "editor/math_text_field.h"
#include "tessellum/core/canvas.h"
#include "tessellum/ui/canvas_anchor_view.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

namespace platform {
class UndoManager;
}

namespace velto {

// A size field's value: base 10 into 64 bits with an optional sign; none for empty or unparsable
// text. A missing field counts as "1".
std::optional<std::int64_t> sizeFieldValue(const QString* text);

// What the two dialogs share: the width and height rows and the action button.
class CanvasSizeViewController : public ui::ViewController {
  Q_OBJECT
 public:
  MathTextField* widthField() const { return widthField_; }
  MathTextField* heightField() const { return heightField_; }
  ui::Stepper* widthStepper() const { return widthStepper_; }
  ui::Stepper* heightStepper() const { return heightStepper_; }
  QPushButton* actionButton() const { return actionButton_; }
  const std::vector<std::shared_ptr<vl::Canvas>>& canvases() const { return canvases_; }
  // The size the fields give, or none when a field is unusable or a side lies outside
  // 1...kMaxSide.
  std::optional<vl::Size> typedSize() const;
  // In a navigation controller: Cancel on the left, the action on the right, the own button hidden.
  void configureForNavigation();
  void cancel();
  virtual void perform() = 0;

 protected:
  CanvasSizeViewController(std::vector<std::shared_ptr<vl::Canvas>> canvases,
                           std::shared_ptr<platform::UndoManager> undoManager, QString actionTitle);
  void buildRows(class QGridLayout* layout);
  virtual void widthEdited() {}
  virtual void heightEdited() {}
  void closeDialog();

  std::vector<std::shared_ptr<vl::Canvas>> canvases_;
  std::shared_ptr<platform::UndoManager> undoManager_;
  QString actionTitle_;
  QPointer<MathTextField> widthField_;
  QPointer<MathTextField> heightField_;
  QPointer<ui::Stepper> widthStepper_;
  QPointer<ui::Stepper> heightStepper_;
  QPointer<QPushButton> actionButton_;
};

class ResizeCanvasViewController : public CanvasSizeViewController {
  Q_OBJECT
 public:
  ResizeCanvasViewController(std::vector<std::shared_ptr<vl::Canvas>> canvases,
                             std::shared_ptr<platform::UndoManager> undoManager);
  QString typeName() const override { return QStringLiteral("velto.ResizeCanvasViewController"); }
  vl::CanvasAnchorView* anchorView() const { return anchorView_; }
  void perform() override;

 protected:
  void loadView() override;

 private:
  QPointer<vl::CanvasAnchorView> anchorView_;
};

class ScaleCanvasViewController : public CanvasSizeViewController {
  Q_OBJECT
 public:
  // Null for an empty list.
  static std::shared_ptr<ScaleCanvasViewController> create(std::vector<std::shared_ptr<vl::Canvas>> canvases,
                                                           std::shared_ptr<platform::UndoManager> undoManager);
  QString typeName() const override { return QStringLiteral("velto.ScaleCanvasViewController"); }
  ui::Switch* proportionsSwitch() const { return proportionsSwitch_; }
  ui::SegmentedControl* algorithmControl() const { return algorithmControl_; }
  void perform() override;

 protected:
  ScaleCanvasViewController(std::vector<std::shared_ptr<vl::Canvas>> canvases,
                            std::shared_ptr<platform::UndoManager> undoManager);
  void loadView() override;
  void widthEdited() override;
  void heightEdited() override;

 private:
  double widthToHeight_ = 1, heightToWidth_ = 1;
  QPointer<ui::Switch> proportionsSwitch_;
  QPointer<ui::SegmentedControl> algorithmControl_;
};

}  // namespace velto
