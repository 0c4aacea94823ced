#pragma once
// Small controls the screens share: stepper, text field, segmented control, switch, form row,
// activity indicator, colour well, the FlowBox layout and edge pinning. Each shows its state
// itself: the selected segment is filled, a switch is a track that is tinted when on, and a
// disabled control (or a row whose control is disabled) draws in the palette's disabled colours
// with no hover or press highlight. GUI thread only.
#include <QCheckBox>
#include <QColor>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QColorDialog>

#include <functional>
#include <vector>

#include "ui/alert_controller.h"  // KeyboardType and its input-method hints

class QLabel;
class QTimer;
class QToolButton;
class QAbstractButton;

namespace ui {

// A value between a minimum and a maximum, changed by steps; clamps, never wraps. Its buttons
// are clicked, never tabbed to: Tab goes from the field beside it to the next field.
class Stepper : public QWidget {
  Q_OBJECT
 public:
  explicit Stepper(QWidget* parent = nullptr);
  double value() const { return value_; }
  void setValue(double value);  // clamped; no signal
  double minimumValue() const { return min_; }
  double maximumValue() const { return max_; }
  void setRange(double minimum, double maximum);
  double stepValue() const { return step_; }
  void setStepValue(double step) { step_ = step > 0 ? step : step_; }
  bool autorepeat() const { return autorepeat_; }
  void setAutorepeat(bool autorepeat);
  // As a tap on "+" or "-" would: changes the value and signals when it moved.
  void increment();
  void decrement();
  QToolButton* plusButton() const { return plus_; }
  QToolButton* minusButton() const { return minus_; }

 signals:
  void valueChanged(double value);

 private:
  void stepBy(double delta);
  void refresh();
  double value_ = 0, min_ = 0, max_ = 100, step_ = 1;
  bool autorepeat_ = true;
  QToolButton* minus_;
  QToolButton* plus_;
};

// A line edit that posts kTextDidChangeNotification (object: the field) on the default
// notification centre for user edits only, never for setText.
class TextField : public QLineEdit {
  Q_OBJECT
 public:
  static constexpr const char* kTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
  explicit TextField(QWidget* parent = nullptr);
  KeyboardType keyboardType() const { return keyboardType_; }
  void setKeyboardType(KeyboardType type);
  // Recorded only: the desktop has no autocorrection.
  bool autocorrection() const { return autocorrection_; }
  void setAutocorrection(bool on) { autocorrection_ = on; }

 private:
  KeyboardType keyboardType_ = KeyboardType::standard;
  bool autocorrection_ = true;
};

// Segments of which at most one is selected (-1 = none); the selected one is filled. Each
// segment is as wide as its title asks, with room to spare shared out evenly.
class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 28;        // pixels, the height it asks for
  static constexpr int kCornerRadius = 7;   // pixels, of the track and the selected segment's fill
  explicit SegmentedControl(const QStringList& titles = {}, QWidget* parent = nullptr);
  void setTitles(const QStringList& titles);
  int count() const { return static_cast<int>(buttons_.size()); }
  int selectedIndex() const { return selected_; }
  void setSelectedIndex(int index);  // no signal
  // A tap on the selected segment clears the selection.
  void setAllowsDeselection(bool allows) { allowsDeselection_ = allows; }
  QAbstractButton* segment(int index) const;

 signals:
  // Once per user change, on release inside a segment.
  void valueChanged(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void tapped(int index);
  void refresh();
  std::vector<QAbstractButton*> buttons_;
  int selected_ = -1;
  bool allowsDeselection_ = false;
};

// An on/off switch: a rounded track, tinted when on, and a knob on the side of its state. A click
// anywhere on it toggles it; Space does when it has the focus.
class Switch : public QCheckBox {
  Q_OBJECT
 public:
  static constexpr QSize kTrackSize{40, 24};  // pixels
  explicit Switch(QWidget* parent = nullptr);
  bool isOn() const { return isChecked(); }
  void setOn(bool on) { setChecked(on); }
  // The track's colour when on: Appearance::switchOnTint when the switch was made, unless set.
  QColor onTint() const { return onTint_; }
  void setOnTint(const QColor& tint);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  QColor onTint_;
};

// A row of a form: its title on the leading side, its control on the trailing side. The title
// follows the control's enabled state, so a control that cannot be used now reads so across the
// whole row.
class FormRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMinimumHeight = 44;  // pixels
  FormRow(const QString& title, QWidget* control, QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }
  QWidget* control() const { return control_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* title_;
  QPointer<QWidget> control_;
};

// A spinner; hidden while stopped.
class ActivityIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit ActivityIndicator(QWidget* parent = nullptr);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  QSize sizeHint() const override { return {20, 20}; }
  // The spokes' colour (system grey unless set).
  QColor color() const { return color_; }
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool animating_ = false;
  int phase_ = 0;
  QTimer* timer_;
  QColor color_;
};

// A colour swatch; a click (or Space, when Tab went to it) picks its colour with the program's
// colour picker (see setPicker), else with a non-modal colour dialog with alpha. Colours keep
// their exact 8-bit channels.
class ColorWell : public QWidget {
  Q_OBJECT
 public:
  // Shows the program's own colour picker for the well, which hands every colour picked to
  // pickColor(). Process-wide; set once by the application, GUI thread.
  using Picker = std::function<void(ColorWell& well)>;
  static void setPicker(Picker picker);

  explicit ColorWell(QWidget* parent = nullptr);
  QColor color() const { return color_; }
  void setColor(const QColor& color);  // no signal
  // As the user picking it: stores the colour and signals when it changed.
  void pickColor(const QColor& color);
  // The open dialog, if any (made on click when no picker is set).
  QColorDialog* dialog() const { return dialog_; }
  // What a click does: the picker, else the dialog.
  void openDialog();
  QSize sizeHint() const override { return {32, 32}; }

 signals:
  void colorChanged(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QColor color_{Qt::white};
  QPointer<QColorDialog> dialog_;
};

// Adaptive columns: as many as fit at the minimum width, each at most the maximum width, laid
// from the leading edge; rows as high as their tallest item.
class FlowBox : public QLayout {
  Q_OBJECT
 public:
  FlowBox(int minimumWidth, int maximumWidth, int spacing, QWidget* parent = nullptr);
  ~FlowBox() override;
  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  // Moves the item at `from` to `to` (kept widgets reorder without being rebuilt).
  void moveItem(int from, int to);
  int columnsFor(int width) const;

 signals:
  // A widget became an item of the box (addWidget, addItem); it is whole by then, its class's
  // constructor done.
  void widgetAdded(QWidget* widget);

 private:
  int arrange(const QRect& rect, bool apply) const;
  std::vector<QLayoutItem*> items_;
  int minWidth_, maxWidth_, spacing_;
};

// Keeps `view` on `other`'s rectangle inset by `inset` on every side, following `other`'s moves
// and resizes. `view` is a child or a sibling of `other`.
void pinEdges(QWidget* view, QWidget* other, int inset = 0);

// Marks a control that Space presses as a click does (a colour well): once the keyboard went to
// it, Space is the control's wherever the pointer rests (over a scroll area a held Space pans) and
// whatever key command has Space. Buttons and pop-up lists need no mark.
void setPressedBySpace(QWidget* control);
bool isPressedBySpace(const QWidget* widget);

}  // namespace ui
