#pragma once
// The new-document sheet: the width and height of a new image or animation (number fields with
// steppers), its fill colour (the colour wheel) and a live preview of the canvas over the slashed
// pattern. It reports the choice to its delegate once its dismissal has finished.
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>

#include "colors/color_picker_view_controller.h"
#include "colors/color_wheel_view.h"
#include "documents/document_format.h"
#include "platform/notification_center.h"
#include "tessellum/core/values.h"
#include "ui/view_controller.h"

namespace ui {
class BarButtonItem;
class Stepper;
class TextField;
}  // namespace ui

namespace vl {
class NewImageView;
}

namespace velto {

class DocumentSizeViewControllerDelegate {
 public:
  virtual ~DocumentSizeViewControllerDelegate() = default;
  // Once the sheet has gone. The keys typed since Create are held until this returns: a delegate
  // that brings the next screen holds them on for it (ui::beginKeyHandover).
  virtual void createDocument(vl::Size size, vl::Color color, DocumentFormat type) = 0;
};

// One side as typed: the decimal digits of the text, read as a number; nothing usable, below 1, or
// 2,147,483,647 and above gives 1; above vl::kMaxSide gives vl::kMaxSide.
std::int32_t documentSideFromText(const QString& text);

class DocumentSizeViewController : public ui::ViewController,
                                   public ColorWheelViewDelegate,
                                   public ColorPickerViewControllerDelegate {
  Q_OBJECT
 public:
  static std::shared_ptr<DocumentSizeViewController> create(std::weak_ptr<DocumentSizeViewControllerDelegate> delegate,
                                                             DocumentFormat type);
  ~DocumentSizeViewController() override;

  // The size read from the two fields now.
  vl::Size size() const;
  DocumentFormat type() const { return type_; }

  void create();
  void cancel();
  // Return or Enter creates, Escape cancels.
  bool handlePresentedKey(int key) override;
  // Presents the colour picker anchored at the wheel.
  void colorWheelViewWasTapped(ColorWheelView& wheel) override;
  // A colour from the picker: the wheel and the preview take it at once.
  void colorPickerViewControllerDidPickColor(vl::Color color) override;

  ui::TextField* widthField() const { return widthField_; }
  ui::TextField* heightField() const { return heightField_; }
  ui::Stepper* widthStepper() const { return widthStepper_; }
  ui::Stepper* heightStepper() const { return heightStepper_; }
  ColorWheelView* colorWheel() const { return colorWheel_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QPushButton* createButton() const { return createButton_; }
  QWidget* previewViewContainer() const { return previewContainer_; }
  vl::NewImageView* previewView() const { return previewView_; }

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  DocumentSizeViewController(std::weak_ptr<DocumentSizeViewControllerDelegate> delegate, DocumentFormat type);
  void didChangeSize();
  void stepped(ui::Stepper* stepper, ui::TextField* field);

  std::weak_ptr<DocumentSizeViewControllerDelegate> delegate_;
  DocumentFormat type_;
  std::weak_ptr<DocumentSizeViewController> self_;
  QPointer<QWidget> previewContainer_;
  QPointer<ui::TextField> widthField_, heightField_;
  QPointer<ui::Stepper> widthStepper_, heightStepper_;
  QPointer<ColorWheelView> colorWheel_;
  QPointer<QPushButton> cancelButton_, createButton_;
  QPointer<vl::NewImageView> previewView_;
  platform::ObserverBag observers_;
};

}  // namespace velto
