#pragma once
// The colour editor: one colour edited four ways that stay in step (the saturation/value square
// with the hue and alpha strips; three number rows showing HSB or RGB; an alpha row; the
// hexadecimal keypad, which replaces the rows in hex mode). Every edit reports the new colour to
// the delegate at once, exactly once; a colour pushed in from outside (`setColor`, then
// `updateColorViews()`) shows everywhere and reports nothing. Main thread.
#include <QLabel>
#include <QPointer>

#include <memory>

#include "colors/color_controls.h"
#include "colors/hex_view_controller.h"
#include "tessellum/core/values.h"
#include "ui/controls.h"
#include "ui/scroll_view.h"
#include "ui/view_controller.h"

namespace velto {

// The dynamic property "tag" of the number rows' views.
inline constexpr int kNumberRowTag = 93;

class ColorViewControllerDelegate {
 public:
  virtual ~ColorViewControllerDelegate() = default;
  virtual void colorViewControllerDidChangeColor(vl::Color color) = 0;
};

// The editor's scroll view: a drag that starts on a colour control edits the colour.
class ColorScrollView : public ui::ScrollView {
  Q_OBJECT

 public:
  explicit ColorScrollView(QWidget* parent = nullptr);
  bool touchesShouldCancel(QWidget* contentView) override;
};

class ColorViewController : public ui::ViewController,
                            public SaturationValueViewDelegate,
                            public HueViewDelegate,
                            public AlphaViewDelegate,
                            public HexViewControllerDelegate {
  Q_OBJECT

 public:
  static constexpr int kWidth = 240;
  static constexpr int kRowHeight = 32;

  ColorViewController() = default;
  static std::shared_ptr<ColorViewController> create() { return std::make_shared<ColorViewController>(); }
  QString typeName() const override { return QStringLiteral("velto.ColorViewController"); }

  void setDelegate(std::weak_ptr<ColorViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  vl::Color color() const { return color_; }
  // Stores the colour; `updateColorViews()` shows it.
  void setColor(vl::Color color) { color_ = color; }

  // Pushes the colour into the three controls, then the rows (or the keypad).
  void updateColorViews();
  void updateAlphaView();
  // Rewrites the rows (or the keypad's text) for the chosen mode.
  void updateFields();

  // Actions.
  void switchColorMode(QObject* sender);
  void step1(QObject* sender);
  void step2(QObject* sender);
  void step3(QObject* sender);
  void stepAlpha(QObject* sender);

  void saturationValueViewDidChangeColor(vl::Color color) override;
  void hueViewDidChangeHue(int hue) override;
  void alphaViewDidChangeAlpha(int alpha) override;
  void hexViewControllerDidChangeColor(vl::Color color) override;

  // Outlets.
  SaturationValueView* saturationValueView() const { return saturationValueView_; }
  HueView* hueView() const { return hueView_; }
  AlphaView* alphaView() const { return alphaView_; }
  ui::SegmentedControl* colorModePicker() const { return colorModePicker_; }
  QLabel* label(int row) const;  // 1...3
  ui::TextField* colorField(int row) const;
  ui::Stepper* stepper(int row) const;
  ui::Stepper* alphaStepper() const { return alphaStepper_; }
  ui::TextField* alphaField() const { return alphaField_; }
  QWidget* scrollViewContentView() const { return scrollViewContentView_; }
  ColorScrollView* scrollView() const { return scrollView_; }
  // The keypad, made on first need.
  HexViewController& hexVC();
  bool hasHexVC() const { return hexVC_ != nullptr; }
  // Whether the keypad is in place of the rows (hexadecimal mode).
  bool showsKeypad() const;

  // While the keypad shows, the keyboard types on it: 0-9 and A-F press their keys, Backspace
  // the delete key.
  std::vector<std::shared_ptr<ui::KeyCommand>> keyCommands() const override;
  // Return while the keypad shows: its entry is finished (six digits become the opaque colour).
  // False when the digits name no colour: an alert says so and the keypad keeps them.
  bool finishKeypadEntry();
  // Escape while the keypad shows: the typing is taken back.
  void cancelKeypadEntry();

 protected:
  void loadView() override;
  void viewDidLoad() override;
  // The keypad is left with the picker (closing, or its palettes mode).
  void viewWillDisappear(bool animated) override;

 private:
  // The keypad is left: its entry is finished; digits that name no colour are said and dropped,
  // so it opens on the colour's own value next time.
  void leaveKeypad();
  void sayNoColor(const QString& digits, bool dropped);
  void pushSquare();
  void pushHue();
  void finishChange();
  bool isRGB() const;
  // The HSB-or-RGB content height: the scroll view's height.
  int rowsContentHeight() const;

  QPointer<SaturationValueView> saturationValueView_;
  QPointer<HueView> hueView_;
  QPointer<AlphaView> alphaView_;
  QPointer<ui::SegmentedControl> colorModePicker_;
  QPointer<QLabel> labels_[3];
  QPointer<ui::TextField> colorFields_[3];
  QPointer<ui::Stepper> steppers_[3];
  QPointer<ui::Stepper> alphaStepper_;
  QPointer<ui::TextField> alphaField_;
  QPointer<QWidget> scrollViewContentView_;
  QPointer<ColorScrollView> scrollView_;
  std::shared_ptr<HexViewController> hexVC_;
  std::weak_ptr<ColorViewControllerDelegate> delegate_;
  vl::Color color_{0, 0, 0, 255};
};

}  // namespace velto
