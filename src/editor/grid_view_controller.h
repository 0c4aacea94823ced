#pragma once
// The grid dialog: whether the pixel grid shows, whether it is isometric, its unit width and
// height and its colour. Every change shows on the canvas at once; when the dialog goes away,
// by any road, everything done while it was open becomes one undo step. GUI thread only.

#include <QPointer>

#include <memory>

#include "colors/color_picker_view_controller.h"
#include "colors/color_wheel_view.h"
#include "editor/math_text_field.h"
#include "tessellum/core/grid.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

namespace velto {

class GridViewControllerDelegate {
 public:
  virtual ~GridViewControllerDelegate() = default;
  virtual void applyGrid(const vl::Grid& grid, bool registeringUndo) = 0;
};

// The unit side a size field's text gives: base 10 with an optional sign; empty or unparsable
// text, a value below 1 or one beyond 32 bits gives 1.
std::int32_t gridUnitSide(const QString* text);

class GridViewController : public ui::ViewController,
                           public ColorWheelViewDelegate,
                           public ColorPickerViewControllerDelegate {
  Q_OBJECT
 public:
  GridViewController(vl::Grid grid, std::weak_ptr<GridViewControllerDelegate> delegate);
  QString typeName() const override { return QStringLiteral("velto.GridViewController"); }

  const vl::Grid& grid() const { return grid_; }
  ColorWheelView* colorWheel() const { return colorWheel_; }
  ui::Switch* toggleSwitch() const { return toggleSwitch_; }
  ui::Switch* isometricSwitch() const { return isometricSwitch_; }
  MathTextField* widthField() const { return widthField_; }
  MathTextField* heightField() const { return heightField_; }

  void sizeChanged();
  void toggleGrid();
  void toggleIsometric();
  void cancel();
  void pickColor(vl::Color color);
  // The colour picker a wheel tap presented last (a new one at each tap), for tests.
  std::shared_ptr<ColorPickerViewController> colorPicker() const { return colorPicker_.lock(); }

  // ColorWheelViewDelegate
  void colorWheelViewWasTapped(ColorWheelView& wheel) override;
  // ColorPickerViewControllerDelegate
  void colorPickerViewControllerDidPickColor(vl::Color color) override { pickColor(color); }

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

 private:
  void apply();
  vl::Grid grid_;
  std::weak_ptr<GridViewControllerDelegate> delegate_;
  QPointer<ColorWheelView> colorWheel_;
  QPointer<ui::Switch> toggleSwitch_;
  QPointer<ui::Switch> isometricSwitch_;
  QPointer<MathTextField> widthField_;
  QPointer<MathTextField> heightField_;
  std::weak_ptr<ColorPickerViewController> colorPicker_;
};

}  // namespace velto
