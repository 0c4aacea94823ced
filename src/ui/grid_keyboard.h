#pragma once
// The keyboard of a grid of widgets that a FlowBox lays out, as the collection view has it
// (collection_view_keyboard.cpp): the widget holding the box is one Tab stop while it has items,
// and the window's focus ring goes round one of its items rather than the whole grid. Tab shows
// it on the item the keyboard was on (the first the first time); the arrows, Home, End, Page Up
// and Page Down move it, scrolling an enclosing scroll area to it; Return and Space act on the
// ringed item as a click on it does. Items that would take the keyboard themselves (buttons) are
// kept off the Tab chain, and so is the scroll area the grid is in. GUI thread only.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace ui {

class FlowBox;

class GridKeyboard : public QObject {
  Q_OBJECT
 public:
  using Action = std::function<void(QWidget* item)>;

  // Makes `holder` (the widget `box` lays out) a Tab stop whose keys act on its items, `act` on the
  // item Return or Space chose. Owned by `holder`.
  static GridKeyboard* install(QWidget* holder, FlowBox* box, Action act);

  // The item the keyboard is on, if any; the ring shows there while the holder has the keyboard
  // and the keyboard is in use.
  QWidget* currentItem() const { return current_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  GridKeyboard(QWidget* holder, FlowBox* box, Action act);

  // The nearest scroll area the holder is in, if any: it scrolls the keyboard's item into view.
  QScrollArea* enclosingScrollArea() const;
  int count() const;
  QWidget* itemAt(int index) const;
  int indexOf(const QWidget* item) const;
  int columns() const;
  // Where `key` takes the keyboard from the current item; none for a key that is no move.
  std::optional<int> indexForKey(int key) const;
  // The keyboard on the item at `index`, shown there and scrolled into view.
  void moveTo(int index);
  // After the items changed: the keyboard stays on its item, else on the one now at its place.
  void keepOnAnItem();
  void setCurrent(QWidget* item);
  void updatePart();
  void keepScrollAreaOffTheTabChain();
  // The holder is a Tab stop while it has items, none while it is empty.
  void beATabStopWhileItHasItems();
  void keepOffTheTabChain(QWidget* item);

  QPointer<QWidget> holder_;
  QPointer<FlowBox> box_;
  Action act_;
  QPointer<QWidget> current_;
  int index_ = -1;       // the current item's place, kept for when it goes
  bool shown_ = false;   // the keyboard moved onto the item (Tab or a key), so the ring is there
};

}  // namespace ui
