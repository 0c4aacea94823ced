#pragma once
// The hexadecimal keypad of the colour editor: a label showing "#" and the digits typed (at most
// eight, RRGGBBAA), sixteen digit keys and a delete key. The colour changes when the sixth digit
// arrives (six name an opaque colour) and again at the eighth (the opacity); finishing the entry
// (Return, or the keypad left) shows the colour again, and Escape takes the typing back. A colour shown on the keypad is selected, as a
// text field's value is when the field takes the keyboard: the first digit typed replaces it and
// Backspace clears it; a click on the label selects it again. Main thread.
#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "tessellum/core/values.h"
#include "ui/view_controller.h"

namespace velto {

class HexViewControllerDelegate {
 public:
  virtual ~HexViewControllerDelegate() = default;
  virtual void hexViewControllerDidChangeColor(vl::Color color) = 0;
};

class HexViewController : public ui::ViewController {
  Q_OBJECT

 public:
  // The digit keys' titles, in their order on the keypad.
  static constexpr char kDigits[] = "0123456789ABCDEF";

  HexViewController() = default;
  static std::shared_ptr<HexViewController> create() { return std::make_shared<HexViewController>(); }

  QString nibName() const { return QStringLiteral("HexView"); }
  QString typeName() const override { return QStringLiteral("velto.HexViewController"); }

  void setDelegate(std::weak_ptr<HexViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  const QString& hexColor() const { return hexColor_; }
  // Shows the colour's eight upper-case digits, RRGGBBAA, selected. It is the keypad's colour,
  // which Escape and a finished entry of no digits come back to.
  void setColor(vl::Color color);
  vl::Color color() const { return color_; }
  // The shown digits are selected: the next key replaces them.
  bool isSelected() const { return selected_; }
  // Selects the shown digits (a click on the label does).
  void selectAll();

  // A key: replaces the selected digits, else appends its title unless eight digits are there;
  // the sixth makes the opaque colour, the eighth the colour with its opacity.
  void press(QAbstractButton* sender);
  // The delete key: clears the selected digits, else drops the last one; the colour stays.
  void deleteChar(QObject* sender);
  // A digit typed on the keyboard (either case): presses its key; anything else does nothing.
  void pressDigit(QChar digit);

  // Return, or the keypad left: six hexadecimal digits are the opaque colour they name (taken as
  // the sixth was typed); the colour's own digits, or none, change nothing and show the colour
  // again. False, with the digits kept, when they name no colour (one
  // to five, seven, or six that are not all hexadecimal): the caller says so.
  bool finishEntry();
  // Escape: the digits typed go; the keypad shows its colour's own value again, selected.
  void cancelEntry();
  // Whether the keypad holds digits typed since it last showed its colour.
  bool isTyping() const { return !selected_ && hexColor_ != digitsOf(color_); }
  // The colour's eight upper-case digits.
  static QString digitsOf(vl::Color color);

  QLabel* labelField() const { return labelField_; }
  const std::vector<QAbstractButton*>& keys() const { return keys_; }
  QAbstractButton* deleteKey() const { return deleteKey_; }

  // The colour of eight digits: a pair that is not two hexadecimal digits gives 0 for red, green
  // and blue and 255 for alpha.
  static vl::Color colorFromDigits(const QString& digits);
  // The opaque colour of six hexadecimal digits; none for anything else.
  static std::optional<vl::Color> opaqueColorFromDigits(const QString& digits);

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  void setHexColor(QString text);
  void setSelected(bool selected);

  QPointer<QLabel> labelField_;
  std::vector<QAbstractButton*> keys_;
  QAbstractButton* deleteKey_ = nullptr;
  std::weak_ptr<HexViewControllerDelegate> delegate_;
  QString hexColor_;
  bool selected_ = false;
  vl::Color color_{0, 0, 0, 255};
};

}  // namespace velto
