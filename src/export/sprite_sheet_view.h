#pragma once
// The export sheet's "Export Sprite Sheet" page: the animation's non-skipped frames laid out in
// rows as one picture, previewed at one point per pixel in a grey centering area, rebuilt on the
// main thread at every change of the limit switch, the frames-per-row field or the scale field.
// "Export" hands the picture as a PNG to the share sheet, a popover from the button. Main thread.
#include <QLabel>
#include <QPushButton>
#include "ui/centering_scroll_view.h"
#include "ui/controls.h"
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "ui/view_controller.h"



namespace vl {
class Animation;
class Image;
}  // namespace vl

namespace velto {

class SpriteSheetViewController : public ui::ViewController {
  Q_OBJECT
 public:
  static constexpr const char* kErrorTitle = "Error";
  static constexpr const char* kErrorMessage =
      "Could not create a sprite sheet. Please make sure there is at least one non-skipped frame.";
  static constexpr const char* kErrorDismiss = "Dismiss";
  static constexpr const char* kSuggestedName = "Sprite Sheet";

  explicit SpriteSheetViewController(std::shared_ptr<vl::Animation> animation);

  // Outlets, connected by loadView; tests may disconnect one with nullptr.
  ui::CenteringScrollView* scrollView() const { return scrollView_; }
  void setScrollView(ui::CenteringScrollView* view) { scrollView_ = view; }
  ui::Switch* limitSwitch() const { return limitSwitch_; }
  void setLimitSwitch(ui::Switch* control) { limitSwitch_ = control; }
  QLabel* limitLabel() const { return limitLabel_; }
  void setLimitLabel(QLabel* label) { limitLabel_ = label; }
  ui::TextField* limitField() const { return limitField_; }
  void setLimitField(ui::TextField* field) { limitField_ = field; }
  ui::TextField* scaleField() const { return scaleField_; }
  void setScaleField(ui::TextField* field) { scaleField_ = field; }
  QPushButton* exportButton() const { return exportButton_; }
  void setExportButton(QPushButton* button) { exportButton_ = button; }

  // Actions.
  void updateLimit();
  void updateScale();
  void exportSpriteSheet();

  // The values passed to the core: 0 with the switch off or missing; else the field read as a
  // 64-bit integer, 1 when it does not read. The scale is at least 1.
  std::int64_t maxFramesPerRow() const;
  std::int32_t scale() const;
  void updateSpriteSheet();
  void updateImageView();

  const std::shared_ptr<const vl::Image>& currentImage() const { return currentImage_; }
  // Made on first use; owned by the scroll view once it is its centering view.
  QWidget* imageView();

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  std::shared_ptr<vl::Animation> animation_;
  std::shared_ptr<const vl::Image> currentImage_;
  QPointer<ui::CenteringScrollView> scrollView_;
  QPointer<ui::Switch> limitSwitch_;
  QPointer<QLabel> limitLabel_;
  QPointer<ui::TextField> limitField_;
  QPointer<ui::TextField> scaleField_;
  QPointer<QPushButton> exportButton_;
  QPointer<QWidget> imageView_;
};

// The declarative wrapper the export sheet pushes: makes the controller once, never updates it.
class SpriteSheetView {
 public:
  explicit SpriteSheetView(std::shared_ptr<vl::Animation> animation) : animation_(std::move(animation)) {}
  std::shared_ptr<SpriteSheetViewController> controller();

 private:
  std::shared_ptr<vl::Animation> animation_;
  std::shared_ptr<SpriteSheetViewController> controller_;
};

}  // namespace velto
