/*
 * Checks a grid's keyboard handling by typing keys to the window and reading where the focus ring
 * is drawn. typeKey sends one key through the window and drains. ringedItem turns the ring's
 * geometry back into an item index. walkGridKeys first does one full round of Tab and checks that
 * the grid is a single stop. It then types a table of key rows, each starting from Home, and
 * checks which item the ring lands on.
 */
#include "ui/testing/grid_keys.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>

#include "ui/focus_ring.h"
#include "ui/testing/ui_fixture.h"

namespace ui::testing {

namespace {

// More Tabs than any screen has stops: a round that never comes back is a failure, not a hang.
constexpr int kMostTabStops = 64;

// Key names for failure messages; any key not in the table prints as "?".
const char* keyName(int key) {
  switch (key) {
    case Qt::Key_Right: return "Right";
    case Qt::Key_Left: return "Left";
    case Qt::Key_Down: return "Down";
    case Qt::Key_Up: return "Up";
    case Qt::Key_Home: return "Home";
    case Qt::Key_End: return "End";
    case Qt::Key_PageDown: return "Page Down";
    case Qt::Key_PageUp: return "Page Up";
    default: return "?";
  }
}

}  // namespace

void typeKey(Window& window, int key, Qt::KeyboardModifiers modifiers) {
  // The key goes to the QWindow, so Qt routes it to whichever widget has focus.
  QTest::keyClick(window.windowHandle(), Qt::Key(key), modifiers);
  drain();
}

int ringedItem(Window& window, QWidget* grid, const std::vector<QWidget*>& items) {
  const FocusRing& ring = window.focusRing();
  if (ring.target() != grid) return -1;
  // The ring is expected to sit exactly kWidth plus kGap outside the item on every side: an item
  // at (10, 20), 100 by 80, with margin m gives (10−m, 20−m, 100+2m, 80+2m).
  const int margin = FocusRing::kWidth + FocusRing::kGap;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const QRect around =
        QRect(items[i]->mapTo(&window, QPoint(0, 0)), items[i]->size()).adjusted(-margin, -margin, margin, margin);
    if (ring.geometry() == around) return static_cast<int>(i);
  }
  return -1;
}

::testing::AssertionResult walkGridKeys(Window& window, QWidget* grid, const std::vector<QWidget*>& items) {
  const int n = static_cast<int>(items.size());
  // This also guarantees that items[0] exists, so columns is at least 1 and the divisions in row
  // and column are defined.
  if (n == 0) return ::testing::AssertionFailure() << "the grid has no items";
  const auto isItem = [&](const QWidget* widget) {
    return std::any_of(items.begin(), items.end(),
                       [&](const QWidget* item) { return item == widget || item->isAncestorOf(widget); });
  };

  // One round of Tab: the grid once, never an item, never what the grid is in (its scroll area).
  std::vector<QWidget*> round;
  int gridStops = 0;
  for (int i = 0; i < kMostTabStops; ++i) {
    typeKey(window, Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    // The round ends when focus comes back to the first stop it saw.
    if (!round.empty() && focus == round.front()) break;
    round.push_back(focus);
    if (focus != nullptr && isItem(focus)) return ::testing::AssertionFailure() << "Tab stopped on an item";
    if (focus != nullptr && focus != grid && focus->isAncestorOf(grid)) {
      return ::testing::AssertionFailure() << "Tab stopped on " << focus->metaObject()->className()
                                           << ", which holds the grid";
    }
    if (focus == grid) {
      ++gridStops;
      // Every time Tab reaches the grid, the ring must be on item 0; -1 here means the ring is
      // missing or on no item.
      if (const int at = ringedItem(window, grid, items); at != 0) {
        return ::testing::AssertionFailure() << "Tab to the grid rings item " << at << ", not the first";
      }
    }
  }
  // A round that never closes fills all 64 slots.
  if (round.size() >= static_cast<std::size_t>(kMostTabStops)) {
    return ::testing::AssertionFailure() << "Tab never came round to where it started";
  }
  if (gridStops != 1) {
    return ::testing::AssertionFailure() << "a round of Tab stops " << gridStops << " times in the grid";
  }
  // The round leaves focus back on its first stop, so at most one more round of Tab is typed to
  // reach the grid.
  for (std::size_t i = 0; i < round.size() && QApplication::focusWidget() != grid; ++i) typeKey(window, Qt::Key_Tab);
  if (QApplication::focusWidget() != grid) return ::testing::AssertionFailure() << "Tab no longer reaches the grid";

  // The grid as it is laid out: as many columns as items on the first row.
  const int columns = static_cast<int>(
      std::count_if(items.begin(), items.end(), [&](const QWidget* item) { return item->y() == items[0]->y(); }));
  const auto row = [&](int index) { return index / columns; };
  const auto column = [&](int index) { return index % columns; };
  // With a single item, the second item is item 0 itself.
  const int second = std::min(1, n - 1);
  // A row down from the second item: the one below, else on a short last row its last item.
  const int belowSecond = second + columns < n ? second + columns : (row(second) < row(n - 1) ? n - 1 : second);
  struct Row {
    const char* name;
    std::vector<int> keys;  // typed after Home
    std::function<bool(int)> lands;
  };
  // Up from the last item: with 7 items in 3 columns, 6 goes to 3; on a single row it stays on the
  // last item.
  const Row rows[] = {
      {"Right steps on", {Qt::Key_Right}, [&](int at) { return at == second; }},
      {"Left steps back", {Qt::Key_Right, Qt::Key_Left}, [&](int at) { return at == 0; }},
      {"Down keeps the column", {Qt::Key_Right, Qt::Key_Down}, [&](int at) { return at == belowSecond; }},
      {"Up keeps the column", {Qt::Key_End, Qt::Key_Up},
       [&](int at) { return at == (n - 1 >= columns ? n - 1 - columns : n - 1); }},
      {"End goes to the last", {Qt::Key_End}, [&](int at) { return at == n - 1; }},
      {"Home goes to the first", {Qt::Key_End, Qt::Key_Home}, [&](int at) { return at == 0; }},
      {"Page Down goes rows down in the column", {Qt::Key_PageDown},
       [&](int at) { return n <= columns ? at == 0 : (column(at) == 0 && row(at) > 0); }},
      {"Page Up goes rows up in the column", {Qt::Key_End, Qt::Key_PageUp},
       [&](int at) {
         // Page Up on a single row stays on the last item; otherwise it must keep the last item's
         // column on any earlier row.
         return row(n - 1) == 0 ? at == n - 1 : (column(at) == column(n - 1) && row(at) < row(n - 1));
       }},
  };
  for (const Row& r : rows) {
    // Each row starts from Home, so no row depends on where the one before it left the ring.
    typeKey(window, Qt::Key_Home);
    std::string keys = "Home";
    for (int key : r.keys) {
      typeKey(window, key);
      keys += std::string(", ") + keyName(key);
    }
    const int at = ringedItem(window, grid, items);
    if (QApplication::focusWidget() != grid) {
      return ::testing::AssertionFailure() << r.name << ": after " << keys << " the grid no longer has the keyboard";
    }
    if (at < 0 || !r.lands(at)) {
      return ::testing::AssertionFailure() << r.name << ": after " << keys << " the ring is on item " << at << " of "
                                           << n << " in " << columns << " columns";
    }
  }
  // Typing Home again leaves the ring on item 0, whatever the last row did.
  typeKey(window, Qt::Key_Home);
  return ::testing::AssertionSuccess();
}

}  // namespace ui::testing
