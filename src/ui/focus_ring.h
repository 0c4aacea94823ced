#pragma once
// The one focus ring of a window: a blue outline around the widget that has the keyboard, shown
// while the keyboard is what the user works with (from a Tab, Shift+Tab or arrow key until the
// next mouse press or touch), as desktop toolkits show focus. It follows the widget's moves and
// resizes, is clipped to what its scroll areas show, and lies above every presentation. GUI
// thread only.
#include <QPointer>
#include <QWidget>

namespace ui {

class FocusRing : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 2;  // pixels of the outline
  static constexpr int kGap = 1;    // pixels between the widget and the outline

  explicit FocusRing(QWidget* window);
  ~FocusRing() override;

  // The widget ringed now, if the ring shows.
  QWidget* target() const { return isVisible() ? target_.data() : nullptr; }
  // Whether the ring is for `widget` now: it has the keyboard, got there as a control Tab stops at,
  // and the keyboard is in use. Answers at once, before the ring has moved there.
  bool ringsFocusOf(const QWidget* widget) const;
  // Whether the keyboard is the user's current input (the ring shows on focus).
  bool keyboardActive() const { return keyboardActive_; }
  // The ring of the window `widget` is in; none outside a window that has one.
  static FocusRing* of(const QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void setNeedsUpdate();
  void update();

  QPointer<QWidget> window_;
  QPointer<QWidget> target_;
  bool keyboardActive_ = false;
  bool pending_ = false;
};

// A widget whose keyboard is on one part of it (a grid's current item) says where that part is, in
// its own coordinates: while the widget has the keyboard the ring goes round that part instead of
// the whole widget, and shows nowhere while the part is out of sight (an empty rect). Set it again
// whenever the part moves; clearFocusPart gives the ring the whole widget back.
void setFocusPart(QWidget* widget, const QRect& part);
void clearFocusPart(QWidget* widget);
// Whether the ring shows on a part of `widget` now: the keyboard is in use on an item the widget
// holds, so Space, like Return, is that item's (before a held Space pans the view under the
// pointer).
bool ringsFocusPartOf(const QWidget* widget);

}  // namespace ui
