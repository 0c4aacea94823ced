#include "ui/grid_keyboard.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

#include "ui/controls.h"
#include "ui/focus_ring.h"
#include "ui/testing/grid_keys.h"
#include "ui/testing/ui_fixture.h"
#include "ui/window.h"

namespace ui {
namespace {

// Ten items of 50 points, 10 apart, in a grid three columns wide in a scroll area that shows two
// rows whole: rows [0 1 2] [3 4 5] [6 7 8] [9].
class GridKeyboardTest : public testing::UiFixture {
 protected:
  void build(Qt::LayoutDirection direction = Qt::LeftToRight) {
    area_ = new QScrollArea(&window());
    area_->setFrameShape(QFrame::NoFrame);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setWidgetResizable(true);
    area_->setGeometry(0, 0, 200, 130);
    holder_ = new QWidget;
    holder_->setLayoutDirection(direction);
    box_ = new FlowBox(50, 50, 10, holder_);
    for (int i = 0; i < 10; ++i) {
      auto* item = new QWidget;
      item->setFixedHeight(50);
      box_->addWidget(item);
      items_.push_back(item);
    }
    area_->setWidget(holder_);
    area_->show();
    keyboard_ = GridKeyboard::install(holder_, box_, [this](QWidget* item) { acted_.push_back(item); });
    holder_->setFocus(Qt::OtherFocusReason);
    drain();
  }
  void TearDown() override {
    delete area_;
    area_ = nullptr;
    items_.clear();
    acted_.clear();
    UiFixture::TearDown();
  }
  void type(int key, bool autoRepeat = false) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(holder_, &press);
    drain();
  }
  int current() const {
    for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
      if (items_[i] == keyboard_->currentItem()) return i;
    }
    return -1;
  }

  QScrollArea* area_ = nullptr;
  QWidget* holder_ = nullptr;
  FlowBox* box_ = nullptr;
  GridKeyboard* keyboard_ = nullptr;
  std::vector<QWidget*> items_;
  std::vector<QWidget*> acted_;
};

// The keys go over the grid as over a desktop file view's.
TEST_F(GridKeyboardTest, TheKeysMoveOverTheItemsAsOverAFileView) {
  struct Row {
    const char* name;
    Qt::LayoutDirection direction;
    std::vector<int> keys;
    int at;
  };
  const Row rows[] = {
      {"the first key lands on the first item", Qt::LeftToRight, {Qt::Key_Down}, 0},
      {"Right steps on, across rows", Qt::LeftToRight, {Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}, 3},
      {"Left stops at the first", Qt::LeftToRight, {Qt::Key_Home, Qt::Key_Left}, 0},
      {"Right stops at the last", Qt::LeftToRight, {Qt::Key_End, Qt::Key_Right}, 9},
      {"Down keeps the column", Qt::LeftToRight, {Qt::Key_Home, Qt::Key_Right, Qt::Key_Down}, 4},
      {"Down onto a short last row takes its last item", Qt::LeftToRight,
       {Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, 9},
      {"Down on the last row stays", Qt::LeftToRight, {Qt::Key_End, Qt::Key_Down}, 9},
      {"Up keeps the column", Qt::LeftToRight, {Qt::Key_End, Qt::Key_Up}, 6},
      {"Up on the first row stays", Qt::LeftToRight, {Qt::Key_Home, Qt::Key_Right, Qt::Key_Up}, 1},
      {"a page down is the two rows the area shows", Qt::LeftToRight, {Qt::Key_Home, Qt::Key_PageDown}, 6},
      {"a page up is the two rows the area shows", Qt::LeftToRight, {Qt::Key_End, Qt::Key_PageUp}, 3},
      {"right to left, Left steps on", Qt::RightToLeft, {Qt::Key_Home, Qt::Key_Left, Qt::Key_Left}, 2},
      {"right to left, Right steps back", Qt::RightToLeft, {Qt::Key_Home, Qt::Key_Left, Qt::Key_Left, Qt::Key_Right}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    build(row.direction);
    for (int key : row.keys) type(key);
    EXPECT_EQ(current(), row.at);
    // The ring goes round that item, and the area shows it whole.
    const QVariant part = holder_->property("ui.focusPart");
    ASSERT_TRUE(part.isValid());
    EXPECT_EQ(part.toRect(), items_[row.at]->geometry());
    const QRect shown(items_[row.at]->mapTo(area_->viewport(), QPoint()), items_[row.at]->size());
    EXPECT_TRUE(area_->viewport()->rect().contains(shown));
    EXPECT_TRUE(acted_.empty());
    TearDown();
    SetUp();
  }
}

// Return and Space act on the ringed item as a click does, once for a key held down; a removed
// item gives the keyboard to the one now at its place.
TEST_F(GridKeyboardTest, ReturnAndSpaceActOnTheRingedItemOnly) {
  build();
  // No item ringed yet: the keys are not the grid's.
  type(Qt::Key_Return);
  EXPECT_TRUE(acted_.empty());
  type(Qt::Key_Right);
  type(Qt::Key_Right);
  ASSERT_TRUE(ringsFocusPartOf(holder_));
  type(Qt::Key_Return);
  type(Qt::Key_Space);
  type(Qt::Key_Space, true);
  EXPECT_EQ(acted_, (std::vector<QWidget*>{items_[1], items_[1]}));

  delete items_[1];
  drain();
  EXPECT_EQ(keyboard_->currentItem(), items_[2]);
  EXPECT_EQ(holder_->property("ui.focusPart").toRect(), items_[2]->geometry());
  type(Qt::Key_Return);
  EXPECT_EQ(acted_.back(), items_[2]);
}

// Neither the grid's items (buttons, which would take Tab and clicks themselves) nor the scroll
// area the grid is in are Tab stops, however the grid and its items came there: the grid is the
// one stop, and a click in the area leaves the keyboard off the area.
TEST_F(GridKeyboardTest, TheGridIsTheOneTabStopOfItsScrollArea) {
  enum class Order {
    inTheAreaFirst,    // the grid shown in its area, with its items, when given its keyboard
    areaAfter,         // the keyboard first, then the items, then the grid into an area
    movedIntoAnArea,   // shown outside any area with its keyboard and items, then what holds it
                       // moved into one (a panel of a small window)
  };
  struct Row {
    const char* name;
    Order order;
    bool itemsMadeInTheGrid;  // made with the grid as their parent, then added to the box
  };
  const Row rows[] = {
      {"in its area from the start", Order::inTheAreaFirst, false},
      {"put in an area after it was given its keyboard", Order::areaAfter, false},
      {"items made in the grid after it was given its keyboard", Order::areaAfter, true},
      {"moved into an area once shown", Order::movedIntoAnArea, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* page = new QWidget(&window());
    page->setGeometry(0, 0, 200, 130);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* holder = new QWidget;
    auto* box = new FlowBox(50, 50, 10, holder);
    column->addWidget(holder);
    std::vector<QWidget*> items;
    auto addItems = [&] {
      for (int i = 0; i < 10; ++i) {
        auto* item = row.itemsMadeInTheGrid ? new QPushButton(holder) : new QPushButton;
        item->setFixedHeight(50);
        box->addWidget(item);
        items.push_back(item);
      }
    };
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    auto putInTheArea = [&] {
      area->setParent(&window());
      area->setGeometry(0, 0, 200, 130);
      area->setWidget(page);
      area->show();
    };
    switch (row.order) {
      case Order::inTheAreaFirst:
        addItems();
        putInTheArea();
        drain();
        GridKeyboard::install(holder, box, [](QWidget*) {});
        break;
      case Order::areaAfter:
        GridKeyboard::install(holder, box, [](QWidget*) {});
        addItems();
        drain();
        putInTheArea();
        break;
      case Order::movedIntoAnArea:
        page->show();
        GridKeyboard::install(holder, box, [](QWidget*) {});
        drain();
        addItems();
        drain();
        putInTheArea();
        break;
    }
    drain();
    ASSERT_TRUE(holder->isVisible());
    EXPECT_TRUE(testing::walkGridKeys(window(), holder, items));
    // A click in the area below the grid.
    QWidget* before = QApplication::focusWidget();
    area->widget()->setMinimumHeight(holder->height() + 200);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    drain();
    QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, QPoint(100, area->viewport()->height() - 10));
    drain();
    EXPECT_NE(QApplication::focusWidget(), area);
    EXPECT_EQ(QApplication::focusWidget(), before);
    delete area;
    drain();
  }
}

// An empty grid has nothing for the keyboard to be on: Tab passes it by until it has an item, and
// again once its last item has gone.
TEST_F(GridKeyboardTest, TabPassesAnEmptyGridBy) {
  auto* page = new QWidget(&window());
  page->setGeometry(0, 0, 200, 200);
  auto* column = new QVBoxLayout(page);
  auto* first = new QPushButton(QStringLiteral("First"));
  auto* holder = new QWidget;
  auto* box = new FlowBox(50, 50, 10, holder);
  auto* last = new QPushButton(QStringLiteral("Last"));
  column->addWidget(first);
  column->addWidget(holder);
  column->addWidget(last);
  GridKeyboard::install(holder, box, [](QWidget*) {});
  page->show();
  drain();
  const auto tabFromFirst = [&] {
    first->setFocus(Qt::OtherFocusReason);
    drain();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    drain();
    return QApplication::focusWidget();
  };
  EXPECT_EQ(tabFromFirst(), last) << "Tab stopped on an empty grid";
  auto* item = new QPushButton(QStringLiteral("Item"));
  box->addWidget(item);
  drain();
  EXPECT_EQ(tabFromFirst(), holder) << "Tab passed a grid with an item by";
  delete item;
  drain();
  EXPECT_EQ(tabFromFirst(), last) << "Tab stopped on a grid whose last item went";
  delete page;
  drain();
}

}  // namespace
}  // namespace ui
