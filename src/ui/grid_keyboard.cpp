#include "ui/grid_keyboard.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLayoutItem>
#include <QScrollArea>

#include <algorithm>

#include "ui/controls.h"
#include "ui/focus_ring.h"

namespace ui {

GridKeyboard* GridKeyboard::install(QWidget* holder, FlowBox* box, Action act) {
  return new GridKeyboard(holder, box, std::move(act));
}

GridKeyboard::GridKeyboard(QWidget* holder, FlowBox* box, Action act)
    : QObject(holder), holder_(holder), box_(box), act_(std::move(act)) {
  setObjectName(QStringLiteral("ui.gridKeyboard"));
  holder->installEventFilter(this);
  keepScrollAreaOffTheTabChain();
  for (int i = 0; i < count(); ++i) keepOffTheTabChain(itemAt(i));
  beATabStopWhileItHasItems();
  // Each later item as the box takes it, whole: when it joins the holder (ChildAdded) it may still
  // be in its base's constructor, before its own class sets its focus policy.
  connect(box, &FlowBox::widgetAdded, this, [this](QWidget* item) {
    keepOffTheTabChain(item);
    beATabStopWhileItHasItems();
  });
}

void GridKeyboard::beATabStopWhileItHasItems() {
  // An empty grid has nothing for the keyboard to be on: Tab passes it by.
  if (holder_ != nullptr) holder_->setFocusPolicy(count() > 0 ? Qt::StrongFocus : Qt::NoFocus);
}

void GridKeyboard::keepScrollAreaOffTheTabChain() {
  // The grid is the Tab stop, not the area it scrolls in: neither Tab nor a click in the area puts
  // the keyboard on a widget whose keys and ring are not the grid's.
  if (QScrollArea* area = enclosingScrollArea()) area->setFocusPolicy(Qt::NoFocus);
}

void GridKeyboard::keepOffTheTabChain(QWidget* item) {
  // The grid is the one Tab stop: an item that would take the keyboard itself (a button) gets it
  // neither from Tab nor from a click, so the arrows stay the grid's.
  if (item != nullptr) item->setFocusPolicy(Qt::NoFocus);
}

QScrollArea* GridKeyboard::enclosingScrollArea() const {
  for (QWidget* w = holder_ != nullptr ? holder_->parentWidget() : nullptr; w != nullptr; w = w->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
  }
  return nullptr;
}

int GridKeyboard::count() const { return box_ != nullptr ? box_->count() : 0; }

QWidget* GridKeyboard::itemAt(int index) const {
  QLayoutItem* item = box_ != nullptr ? box_->itemAt(index) : nullptr;
  return item != nullptr ? item->widget() : nullptr;
}

int GridKeyboard::indexOf(const QWidget* item) const {
  if (item == nullptr) return -1;
  for (int i = 0; i < count(); ++i) {
    if (itemAt(i) == item) return i;
  }
  return -1;
}

int GridKeyboard::columns() const {
  if (box_ == nullptr) return 1;
  return std::max(1, box_->columnsFor(box_->contentsRect().width()));
}

std::optional<int> GridKeyboard::indexForKey(int key) const {
  const int n = count();
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      break;
    default:
      return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  if (key == Qt::Key_Home) return 0;
  if (key == Qt::Key_End) return n - 1;
  const int at = indexOf(current_);
  if (at < 0) return 0;
  const int cols = columns();
  // The items run from the trailing edge in a right-to-left layout: Left goes on, Right back.
  const bool rtl = holder_ != nullptr && holder_->layoutDirection() == Qt::RightToLeft;
  auto down = [&](int from) {
    if (from + cols < n) return from + cols;
    // A short last row below without this column: its last item, as a file view goes.
    if (from / cols < (n - 1) / cols) return n - 1;
    return from;
  };
  auto up = [&](int from) { return from >= cols ? from - cols : from; };
  // A page: as many rows as the enclosing scroll area shows whole, at least one.
  auto rowsOfAPage = [&] {
    QScrollArea* area = enclosingScrollArea();
    QWidget* item = itemAt(at);
    const int pitch = n > cols && itemAt(cols) != nullptr && itemAt(0) != nullptr
                          ? itemAt(cols)->y() - itemAt(0)->y()
                          : (item != nullptr ? item->height() : 0);
    if (area == nullptr || pitch <= 0) return 1;
    return std::max(1, area->viewport()->height() / pitch);
  };
  int to = at;
  switch (key) {
    case Qt::Key_Left: to = rtl ? std::min(n - 1, at + 1) : std::max(0, at - 1); break;
    case Qt::Key_Right: to = rtl ? std::max(0, at - 1) : std::min(n - 1, at + 1); break;
    case Qt::Key_Up: to = up(at); break;
    case Qt::Key_Down: to = down(at); break;
    case Qt::Key_PageUp:
      for (int page = rowsOfAPage(); page > 0; --page) to = up(to);
      break;
    case Qt::Key_PageDown:
      for (int page = rowsOfAPage(); page > 0; --page) to = down(to);
      break;
    default: break;
  }
  return to;
}

void GridKeyboard::setCurrent(QWidget* item) {
  if (current_ == item) return;
  if (current_ != nullptr) current_->removeEventFilter(this);
  current_ = item;
  // Its moves and resizes (a relayout) move the ring with it.
  if (current_ != nullptr) current_->installEventFilter(this);
}

void GridKeyboard::moveTo(int index) {
  QWidget* item = itemAt(index);
  if (item == nullptr) return;
  setCurrent(item);
  index_ = index;
  shown_ = true;
  if (QScrollArea* area = enclosingScrollArea()) {
    // The first row comes with what stands above the grid (its heading, a help text).
    if (index < columns()) area->ensureVisible(0, 0, 0, 0);
    const int margin = FocusRing::kWidth + FocusRing::kGap;
    area->ensureWidgetVisible(item, margin, margin);
  }
  updatePart();
}

void GridKeyboard::keepOnAnItem() {
  if (current_ != nullptr && indexOf(current_) >= 0) {
    index_ = indexOf(current_);
    updatePart();
    return;
  }
  if (index_ < 0) return;
  const int n = count();
  setCurrent(n > 0 ? itemAt(std::clamp(index_, 0, n - 1)) : nullptr);
  index_ = current_ != nullptr ? indexOf(current_) : -1;
  updatePart();
}

void GridKeyboard::updatePart() {
  if (holder_ == nullptr) return;
  if (current_ == nullptr || !shown_) {
    clearFocusPart(holder_);
    return;
  }
  setFocusPart(holder_, current_->geometry());
}

bool GridKeyboard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != holder_) {
    // The current item moved or changed size.
    if (watched == current_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) updatePart();
    return false;
  }
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
      const int code = key->key();
      if (code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Space) {
        // Only on the item the person sees ringed; outside a window with a ring, the keyboard
        // shows nowhere else.
        const bool ringed = FocusRing::of(holder_) == nullptr || ringsFocusPartOf(holder_);
        if (current_ == nullptr || !shown_ || !holder_->hasFocus() || !ringed) return false;
        key->accept();
        // A key held down acts once.
        if (!key->isAutoRepeat() && act_) act_(current_);
        return true;
      }
      if (const auto to = indexForKey(code)) {
        key->accept();
        moveTo(*to);
        return true;
      }
      return false;
    }
    case QEvent::FocusIn: {
      // Tabbed to: the keyboard shows on its item at once, the first when it was on none.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
        keepOnAnItem();
        moveTo(current_ != nullptr ? indexOf(current_) : 0);
      }
      return false;
    }
    case QEvent::Show:
      // Put in a scroll area (itself or what holds it) after it was given its keyboard: it is
      // shown there before Tab can reach it.
      keepScrollAreaOffTheTabChain();
      return false;
    case QEvent::LayoutRequest:
      // Items added, removed or moved come with a relayout.
      beATabStopWhileItHasItems();
      keepOnAnItem();
      return false;
    case QEvent::ChildRemoved:
      beATabStopWhileItHasItems();
      keepOnAnItem();
      return false;
    case QEvent::Resize:
      keepOnAnItem();
      return false;
    default:
      return false;
  }
}

}  // namespace ui
