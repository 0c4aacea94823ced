#include "ui/collection_view.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTest>

#include "ui/focus_ring.h"
#include "ui/menu.h"
#include "ui/scroll_view.h"
#include "ui/view_controller.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

// A notch of the wheel: the desktop's lines, 20 points each. Pinned here, not read from the code
// under test.
double desktopNotch() { return QApplication::wheelScrollLines() * 20.0; }

class TextCell : public CollectionViewCell {
 public:
  TextCell() : label(new QLabel(this)) {}
  void prepareForReuse() override {
    ++prepared;
    label->clear();
  }
  void didEnterReuseQueue() override { ++queued; }
  QLabel* label;
  int prepared = 0;
  int queued = 0;
};

// A model of strings per section, with a call log of the delegate.
class CollectionModel : public CollectionViewDataSource, public CollectionViewDelegate {
 public:
  std::vector<std::vector<QString>> items;
  int made = 0;
  int displayed = 0;
  QStringList calls;
  std::map<int, int> headers;
  bool movable = true;
  std::function<IndexPath(const IndexPath&, const IndexPath&)> redirect;

  int numberOfSections(CollectionView&) override { return static_cast<int>(items.size()); }
  int numberOfItems(CollectionView&, int section) override { return static_cast<int>(items[section].size()); }
  CollectionViewCell* cellForItem(CollectionView& view, const IndexPath& ip) override {
    auto* cell = static_cast<TextCell*>(view.dequeueCell("text", ip));
    cell->label->setText(items[ip.section][ip.item]);
    return cell;
  }
  QWidget* headerForSection(CollectionView&, int section) override { return new QLabel(QString("Header %1").arg(section)); }
  bool canMoveItem(CollectionView&, const IndexPath&) override { return movable; }
  void moveItem(CollectionView&, const IndexPath& from, const IndexPath& to) override {
    calls << QString("move %1.%2 -> %3.%4").arg(from.section).arg(from.item).arg(to.section).arg(to.item);
    QString moved = items[from.section][from.item];
    items[from.section].erase(items[from.section].begin() + from.item);
    items[to.section].insert(items[to.section].begin() + to.item, moved);
  }
  void willDisplay(CollectionView&, CollectionViewCell&, const IndexPath&) override { ++displayed; }
  void didEndDisplaying(CollectionView&, CollectionViewCell&, const IndexPath&) override { --displayed; }
  int headerSize(CollectionView&, int section) override { return headers.count(section) ? headers[section] : 0; }
  IndexPath targetForMove(CollectionView& view, const IndexPath& from, const IndexPath& proposed) override {
    return redirect ? redirect(from, proposed) : CollectionViewDelegate::targetForMove(view, from, proposed);
  }
  // Selections and menus, in the order the view asks.
  QStringList selections;
  void didSelect(CollectionView&, const IndexPath& ip) override { selections << QString("select %1").arg(ip.item); }
  void didDeselect(CollectionView&, const IndexPath& ip) override { selections << QString("deselect %1").arg(ip.item); }
  std::shared_ptr<Menu> contextMenu(CollectionView& view, const IndexPath& ip, const QPoint&) override {
    // What the menu's item would act on: the item the view holds selected when the menu opens.
    const auto selected = view.indexPathsForSelectedItems();
    selections << QString("menu %1 over %2 selected").arg(ip.item).arg(selected.size());
    return Menu::make("", {MenuAction::make(items[ip.section][ip.item], "trash", [](MenuAction&) {})});
  }
};

// `count` items titled by their index.
std::vector<QString> numbered(int count) {
  std::vector<QString> items;
  for (int i = 0; i < count; ++i) items.push_back(QString::number(i));
  return items;
}

class CollectionViewTest : public testing::UiFixture {
 protected:
  void SetUp() override {
    testing::UiFixture::SetUp();
    view = new CollectionView(&window());
    view->setGeometry(0, 0, kWindowWidth, kWindowHeight);
    view->setDataSource(&model);
    view->setDelegate(&model);
    view->registerCell("text", [this] {
      ++model.made;
      return new TextCell();
    });
  }
  void load(std::vector<std::vector<QString>> items, FlowLayout layout = {}) {
    model.items = std::move(items);
    view->setLayout(layout);
    view->show();
    view->reloadData();
    drain();
  }
  // A hundred 220 x 272 items: many more rows than the window shows.
  void loadTallGrid() {
    FlowLayout layout;
    layout.itemSize = QSize(220, 272);
    load({numbered(100)}, layout);
  }
  // Every displayed cell shows its model item, and all of a small model is displayed.
  void expectMatches() {
    size_t total = 0;
    for (size_t s = 0; s < model.items.size(); ++s) {
      ASSERT_EQ(view->numberOfItems(static_cast<int>(s)), static_cast<int>(model.items[s].size()));
      for (size_t i = 0; i < model.items[s].size(); ++i, ++total) {
        auto* cell = static_cast<TextCell*>(view->cellForItem({static_cast<int>(s), static_cast<int>(i)}));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->label->text(), model.items[s][i]);
      }
    }
    EXPECT_EQ(view->indexPathsForVisibleItems().size(), total);
  }
  CollectionModel model;
  CollectionView* view = nullptr;
};

TEST_F(CollectionViewTest, ScrollingReusesCellsAndPairsDisplayCalls) {
  loadTallGrid();
  // 1024 wide: four columns; 768 high: three rows meet the viewport, plus one below.
  EXPECT_LE(model.made, 16);
  size_t most = 0;
  for (int y = 0; y <= view->contentSize().height(); y += 137) {
    view->setContentOffset({0, y});
    EXPECT_EQ(model.displayed, static_cast<int>(view->indexPathsForVisibleItems().size()));
    most = std::max(most, view->indexPathsForVisibleItems().size());
  }
  view->setContentOffset({0, view->contentSize().height()});
  // At most the rows meeting the viewport (five at most) plus one row either side.
  EXPECT_LE(most, 28u);
  EXPECT_LE(model.made, static_cast<int>(most));
  int prepared = 0;
  for (const IndexPath& ip : view->indexPathsForVisibleItems()) {
    auto* cell = static_cast<TextCell*>(view->cellForItem(ip));
    EXPECT_EQ(cell->label->text(), QString::number(ip.item));
    prepared += cell->prepared;
  }
  EXPECT_GT(prepared, 0);
  EXPECT_EQ(view->cellForItem({0, 0}), nullptr);  // off screen: no cell
  EXPECT_EQ(view->indexPathsForVisibleItems().back(), (IndexPath{0, 99}));
}

// A cell out of sight is told so once it waits for reuse, and prepared when it serves again: a
// cell waiting has been told once more than it was prepared, one on screen as often.
TEST_F(CollectionViewTest, CellsOutOfSightAreToldTheyWaitForReuse) {
  loadTallGrid();
  for (int y = 0; y <= view->contentSize().height(); y += 137) view->setContentOffset({0, y});
  int waiting = 0;
  for (TextCell* cell : view->viewport()->findChildren<TextCell*>()) {
    if (cell->isVisible()) {
      EXPECT_EQ(cell->queued, cell->prepared);
    } else {
      EXPECT_EQ(cell->queued, cell->prepared + 1);
      ++waiting;
    }
  }
  EXPECT_GT(waiting, 0);
}

// Packed columns centred: the columns that fit stand in the middle, a short section's items line
// up with a full one's, and each header spans the band of the columns.
TEST_F(CollectionViewTest, CentredColumnsLineUpAcrossSectionsAndHeadersFollowThem) {
  FlowLayout layout;
  layout.itemSize = QSize(220, 50);
  layout.sectionInset = QMargins(28, 0, 28, 0);
  layout.spreadsSpareWidth = false;
  layout.centersColumns = true;
  model.headers = {{0, 30}, {1, 30}};
  load({numbered(2), numbered(9)}, layout);
  for (int width : {300, 700, 1024, 1500}) {
    SCOPED_TRACE(width);
    view->resize(width, kWindowHeight);
    drain();
    const int viewport = view->viewport()->width();
    const int available = viewport - 56;
    const int fitting = std::max(1, (available + 10) / 230);
    const int band = std::max(0, (available - (fitting * 230 - 10)) / 2);
    EXPECT_EQ(view->itemRect({0, 0}).x(), 28 + band);
    EXPECT_EQ(view->itemRect({1, 0}).x(), 28 + band);
    if (fitting > 1) {
      EXPECT_EQ(view->itemRect({0, 1}).x(), 28 + band + 230);
      EXPECT_EQ(view->itemRect({1, 1}).x(), 28 + band + 230);
    }
    // The spare width on either side of the fitting columns differs by a pixel at most.
    EXPECT_LE(std::abs(band - (viewport - (28 + band + fitting * 230 - 10) - 28)), 1);
    for (int section : {0, 1}) {
      EXPECT_EQ(view->headerRect(section).x(), band);
      EXPECT_EQ(view->headerRect(section).width(), viewport - 2 * band);
    }
  }
}

TEST_F(CollectionViewTest, BatchUpdatesFollowTheIndexRules) {
  struct Case {
    const char* name;
    std::vector<std::vector<QString>> after;
    std::function<void(CollectionView&)> record;
  } cases[] = {
      {"delete 2 + insert 0", {{"x", "a", "b", "d", "e"}, {"p", "q"}},
       [](CollectionView& v) { v.deleteItems({{0, 2}}); v.insertItems({{0, 0}}); }},
      {"move 1 -> 3", {{"a", "c", "d", "b", "e"}, {"p", "q"}}, [](CollectionView& v) { v.moveItem({0, 1}, {0, 3}); }},
      {"reload 0", {{"A", "b", "c", "d", "e"}, {"p", "q"}}, [](CollectionView& v) { v.reloadItems({{0, 0}}); }},
      {"delete last + insert at new end", {{"a", "b", "c", "d", "z"}, {"p", "q"}},
       [](CollectionView& v) { v.deleteItems({{0, 4}}); v.insertItems({{0, 4}}); }},
      {"two sections", {{"b", "c", "d", "e"}, {"p", "a", "q", "r"}},
       [](CollectionView& v) { v.moveItem({0, 0}, {1, 1}); v.insertItems({{1, 3}}); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    load({{"a", "b", "c", "d", "e"}, {"p", "q"}});
    std::map<QString, CollectionViewCell*> before;
    for (const IndexPath& ip : view->indexPathsForVisibleItems()) {
      before[model.items[ip.section][ip.item]] = view->cellForItem(ip);
    }
    bool finished = false;
    view->performBatchUpdates([&] {
      model.items = c.after;
      c.record(*view);
    }, [&](bool f) { finished = f; });
    drain();
    EXPECT_TRUE(finished);
    expectMatches();
    // Items that stayed keep their cells; a reloaded item is asked for anew.
    for (const auto& [text, cell] : before) {
      for (const IndexPath& ip : view->indexPathsForVisibleItems()) {
        if (model.items[ip.section][ip.item] == text) {
          EXPECT_EQ(view->cellForItem(ip), cell) << text.toStdString();
        }
      }
    }
    EXPECT_TRUE(logLines().isEmpty());
  }
}

TEST_F(CollectionViewTest, BatchThatDoesNotAddUpReloadsTheSectionAndLogsOnce) {
  load({{"a", "b", "c"}, {"p"}});
  std::optional<bool> finished;
  view->performBatchUpdates([&] {
    model.items[0] = {"a", "b", "c", "d", "e"};  // two added, one announced
    model.items[1] = {};
    view->insertItems({{0, 3}});
    view->deleteItems({{1, 0}});
  }, [&](bool f) { finished = f; });
  EXPECT_FALSE(finished.has_value());  // completions are asynchronous
  drain();
  ASSERT_TRUE(finished.has_value());
  EXPECT_FALSE(*finished);
  expectMatches();
  ASSERT_EQ(logLines().size(), 1);
  EXPECT_TRUE(logLines()[0].contains(
      "Invalid batch update in section 0 (before 3, deleted 0, inserted 1, now 5); reloading the section"));

  // An index out of range, or one both deleted and moved, is refused the same way.
  view->performBatchUpdates([&] {
    model.items[0] = {"a", "b", "c", "d"};
    view->deleteItems({{0, 9}});
    view->moveItem({0, 1}, {0, 0});
    view->deleteItems({{0, 1}});
  });
  drain();
  expectMatches();
  EXPECT_EQ(logLines().size(), 2);
}

TEST_F(CollectionViewTest, SelectionWhileEditingAndAfterDelete) {
  load({{"a", "b", "c", "d"}});
  view->tapItem({0, 0});
  view->tapItem({0, 1});
  EXPECT_EQ(view->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 1}}));
  view->setAllowsMultipleSelectionDuringEditing(true);
  view->setEditing(true);
  view->tapItem({0, 3});
  view->tapItem({0, 2});
  EXPECT_EQ(view->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 1}, {0, 2}, {0, 3}}));
  EXPECT_TRUE(view->cellForItem({0, 2})->isSelected());
  view->performBatchUpdates([&] {
    model.items[0].erase(model.items[0].begin() + 2);
    view->deleteItems({{0, 2}});
  });
  drain();
  EXPECT_EQ(view->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 1}, {0, 2}}));
  EXPECT_TRUE(view->cellForItem({0, 2})->isSelected());
  EXPECT_FALSE(view->cellForItem({0, 0})->isSelected());
}

TEST_F(CollectionViewTest, AContextMenuSelectsItsItemFirstOnlyWhenSoSet) {
  load({numbered(4)});
  auto closeMenus = [this] {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    drain();
  };
  auto rightClick = [&](int item) {
    QWidget* cell = view->cellForItem({0, item});
    QTest::mouseClick(cell, Qt::RightButton, {}, cell->rect().center());
    drain();
    EXPECT_NE(QApplication::activePopupWidget(), nullptr) << item;
    closeMenus();
  };
  auto hold = [&](int item) {
    QWidget* cell = view->cellForItem({0, item});
    QTest::mousePress(cell, Qt::LeftButton, {}, cell->rect().center());
    clock().advance(std::chrono::milliseconds(int(kMenuHoldSeconds * 1000) + 1));
    drain();
    EXPECT_NE(QApplication::activePopupWidget(), nullptr) << item;
    closeMenus();
    QTest::mouseRelease(cell, Qt::LeftButton, {}, cell->rect().center());
    drain();
  };
  auto selected = [this] { return view->indexPathsForSelectedItems(); };
  view->tapItem({0, 0});
  model.selections.clear();

  // By default the menu opens over the selection as it stands.
  rightClick(2);
  EXPECT_EQ(model.selections, QStringList{"menu 2 over 1 selected"});
  EXPECT_EQ(selected(), (std::vector<IndexPath>{{0, 0}}));

  // Set, a right click and a hold select their item first, as a tap would.
  view->setSelectsItemForContextMenu(true);
  model.selections.clear();
  rightClick(2);
  hold(3);
  EXPECT_EQ(model.selections, (QStringList{"deselect 0", "select 2", "menu 2 over 1 selected", "deselect 2",
                                           "select 3", "menu 3 over 1 selected"}));
  EXPECT_EQ(selected(), (std::vector<IndexPath>{{0, 3}}));
  EXPECT_TRUE(view->cellForItem({0, 3})->isSelected());
  EXPECT_FALSE(view->cellForItem({0, 2})->isSelected());

  // A multiple selection keeps an item it holds (a tap would take it out) and takes in another.
  view->setAllowsMultipleSelectionDuringEditing(true);
  view->setEditing(true);
  model.selections.clear();
  rightClick(3);
  rightClick(1);
  EXPECT_EQ(model.selections, (QStringList{"menu 3 over 1 selected", "select 1", "menu 1 over 2 selected"}));
  EXPECT_EQ(selected(), (std::vector<IndexPath>{{0, 1}, {0, 3}}));
}

TEST_F(CollectionViewTest, DragMovesTheCellThenTellsTheDataSourceOnce) {
  FlowLayout layout;
  layout.itemSize = QSize(100, 100);
  load({{"a", "b", "c", "d", "e"}, {"p", "q"}}, layout);
  auto drag = [&](const IndexPath& from, const IndexPath& to) {
    CollectionViewCell* cell = view->cellForItem(from);
    const QPoint target = view->itemRect(to).center() - view->contentOffset();
    QTest::mousePress(cell, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(cell, cell->mapFrom(view->viewport(), (target + cell->geometry().center()) / 2));
    QTest::mouseMove(cell, cell->mapFrom(view->viewport(), target));
    QTest::mouseRelease(cell, Qt::LeftButton, {}, cell->mapFrom(view->viewport(), target));
    drain();
  };
  CollectionViewCell* moving = view->cellForItem({0, 1});
  drag({0, 1}, {0, 3});
  EXPECT_EQ(model.calls, QStringList{"move 0.1 -> 0.3"});
  EXPECT_EQ(view->cellForItem({0, 3}), moving);
  expectMatches();

  // A redirect sends drops in section 0 back to its start.
  model.redirect = [](const IndexPath&, const IndexPath& proposed) {
    return proposed.section == 0 ? IndexPath{0, 0} : proposed;
  };
  drag({1, 1}, {0, 2});
  EXPECT_EQ(model.calls.back(), "move 1.1 -> 0.0");
  expectMatches();
}

TEST_F(CollectionViewTest, EmptySectionShowsNoHeaderAndZeroHeaderTakesNoSpace) {
  model.headers = {{0, 40}, {1, 40}, {2, 0}};
  FlowLayout layout;
  layout.itemSize = QSize(100, 100);
  load({{"a"}, {}, {"p"}}, layout);
  EXPECT_EQ(view->itemRect({0, 0}).top(), 40);
  EXPECT_TRUE(view->headerRect(1).isEmpty());
  EXPECT_EQ(view->itemRect({2, 0}).top(), view->itemRect({0, 0}).bottom() + 1);
  QStringList headers;
  for (auto* label : view->viewport()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (label->isVisible()) headers << label->text();
  }
  EXPECT_EQ(headers, QStringList{"Header 0"});
}

TEST_F(CollectionViewTest, HorizontalRowCentresScrolledItem) {
  FlowLayout layout;
  layout.itemSize = QSize(100, 100);
  layout.horizontal = true;
  load({numbered(50)}, layout);
  view->scrollToItem({0, 30});
  const QRect rect = view->itemRect({0, 30}).translated(-view->contentOffset());
  EXPECT_NEAR(rect.center().x(), kWindowWidth / 2, 1);
  ASSERT_NE(view->cellForItem({0, 30}), nullptr);
}

// Lists and grids scroll at the desktop's step (a notch: wheelScrollLines() lines of 20 points) and
// pan with a middle drag, as every scroll view does; Ctrl+wheel is not theirs.
TEST_F(CollectionViewTest, WheelAndMiddleDragAtTheDesktopStep) {
  loadTallGrid();
  const double notch = desktopNotch();
  wheel({500, 300}, {0, -120});
  EXPECT_EQ(view->contentOffset().y(), notch);
  wheel({500, 300}, {0, -120}, Qt::ControlModifier);
  EXPECT_EQ(view->contentOffset().y(), notch);
  QTest::mousePress(&window(), Qt::MiddleButton, Qt::NoModifier, {500, 400});
  QTest::mouseMove(&window(), {500, 300});
  QTest::mouseRelease(&window(), Qt::MiddleButton, Qt::NoModifier, {500, 300});
  drain();
  EXPECT_EQ(view->contentOffset().y(), notch + 100);
}

// A row that only scrolls sideways takes a plain turn of the wheel sideways; a drag moves it the
// way the pointer goes, so an up-and-down drag leaves it where it is.
TEST_F(CollectionViewTest, ASidewaysRowTurnsTheWheelSidewaysButNotADrag) {
  FlowLayout layout;
  layout.itemSize = QSize(100, 100);
  layout.horizontal = true;
  load({numbered(50)}, layout);
  wheel({500, 50}, {0, -120});
  EXPECT_EQ(view->contentOffset(), QPoint(int(desktopNotch()), 0));
  const auto middleDrag = [&](QPoint from, QPoint to) {
    QTest::mousePress(&window(), Qt::MiddleButton, Qt::NoModifier, from);
    QTest::mouseMove(&window(), to);
    QTest::mouseRelease(&window(), Qt::MiddleButton, Qt::NoModifier, to);
    drain();
  };
  middleDrag({500, 50}, {500, 10});
  EXPECT_EQ(view->contentOffset(), QPoint(int(desktopNotch()), 0));
  middleDrag({500, 50}, {470, 50});
  EXPECT_EQ(view->contentOffset(), QPoint(int(desktopNotch()) + 30, 0));
}

// The keyboard's item moves as in a desktop file view: along the items with Left and Right, a row
// of the section's columns with Up and Down (into the next section from its edge rows, onto the
// last item past a short last row, onto the nearest item above in a column a short row lacks),
// to the ends with Home and End, and it stays at an edge. A Tab into the view puts it on the first
// item, and every item it goes to is scrolled into sight.
TEST_F(CollectionViewTest, TheKeyboardMovesThroughTheItemsAsAFileViewDoes) {
  FlowLayout layout;
  layout.itemSize = QSize(220, 200);  // four columns at 1024; three rows of 210 in 768
  model.headers = {{0, 30}, {1, 30}};
  load({numbered(6), numbered(9)}, layout);  // rows of 4 + 2, and 4 + 4 + 1
  EXPECT_EQ(view->focusedItem(), std::nullopt);
  pressKey(Qt::Key_Tab);
  ASSERT_TRUE(view->hasFocus());
  EXPECT_EQ(view->focusedItem(), (IndexPath{0, 0}));
  struct Step {
    int key;
    IndexPath to;
  };
  const Step steps[] = {
      {Qt::Key_Right, {0, 1}}, {Qt::Key_Down, {0, 5}}, {Qt::Key_Down, {1, 1}}, {Qt::Key_Down, {1, 5}},
      {Qt::Key_Down, {1, 8}},  {Qt::Key_Down, {1, 8}}, {Qt::Key_Up, {1, 4}},   {Qt::Key_Up, {1, 0}},
      {Qt::Key_Up, {0, 4}},    {Qt::Key_Left, {0, 3}}, {Qt::Key_Right, {0, 4}}, {Qt::Key_Right, {0, 5}},
      {Qt::Key_Right, {1, 0}}, {Qt::Key_Left, {0, 5}}, {Qt::Key_End, {1, 8}},   {Qt::Key_Right, {1, 8}},
      {Qt::Key_Up, {1, 4}},    {Qt::Key_Right, {1, 5}}, {Qt::Key_Right, {1, 6}}, {Qt::Key_Right, {1, 7}},
      {Qt::Key_Up, {1, 3}},    {Qt::Key_Up, {0, 3}},   {Qt::Key_Home, {0, 0}},  {Qt::Key_Up, {0, 0}},
      {Qt::Key_Left, {0, 0}},
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << index++ << " to " << step.to.section << "." << step.to.item);
    pressKey(step.key);
    ASSERT_EQ(view->focusedItem(), step.to);
    const QRect shown = view->itemRect(step.to).translated(-view->contentOffset());
    EXPECT_TRUE(view->viewport()->rect().contains(shown)) << "scrolled into sight";
  }
  // The top row comes with its section's title.
  EXPECT_EQ(view->contentOffset().y(), 0);
}

// Page Up and Page Down move by the rows the view shows whole; a page past the end stops at the
// last row.
TEST_F(CollectionViewTest, PagesMoveByTheRowsInSight) {
  loadTallGrid();  // four columns of 272 + 10; two whole rows in 768
  view->setFocus(Qt::TabFocusReason);
  drain();
  ASSERT_EQ(view->focusedItem(), (IndexPath{0, 0}));
  for (int expected : {8, 16, 24}) {
    pressKey(Qt::Key_PageDown);
    EXPECT_EQ(view->focusedItem(), (IndexPath{0, expected}));
  }
  pressKey(Qt::Key_PageUp);
  EXPECT_EQ(view->focusedItem(), (IndexPath{0, 16}));
  const QRect shown = view->itemRect({0, 16}).translated(-view->contentOffset());
  EXPECT_TRUE(view->viewport()->rect().contains(shown));
  pressKey(Qt::Key_End);
  for (int i = 0; i < 3; ++i) pressKey(Qt::Key_PageDown);
  EXPECT_EQ(view->focusedItem(), (IndexPath{0, 99}));
  EXPECT_EQ(view->contentOffset().y(), view->contentSize().height() - view->viewport()->height());
}

// The window's focus ring goes round the keyboard's item, not the whole view, follows it as it
// moves and scrolls, and shows nowhere while the item is out of sight. The item follows its
// content through batch updates; when that goes, the keyboard is on the item now in its place.
TEST_F(CollectionViewTest, TheFocusRingMarksTheKeyboardsItemAndFollowsIt) {
  loadTallGrid();
  pressKey(Qt::Key_Tab);
  pressKey(Qt::Key_Right);
  drain();
  FocusRing& ring = window().focusRing();
  auto ringAround = [&](const IndexPath& ip) {
    const QRect item = view->itemRect(ip).translated(-view->contentOffset());
    const QRect inWindow(view->viewport()->mapTo(&window(), item.topLeft()), item.size());
    const int margin = FocusRing::kWidth + FocusRing::kGap;
    return inWindow.adjusted(-margin, -margin, margin, margin);
  };
  EXPECT_EQ(ring.target(), view);
  EXPECT_EQ(ring.geometry(), ringAround({0, 1}));
  pressKey(Qt::Key_Down);
  drain();
  EXPECT_EQ(ring.geometry(), ringAround({0, 5}));
  view->setContentOffset({0, 2000});
  drain();
  EXPECT_FALSE(ring.isVisible()) << "out of sight";
  EXPECT_FALSE(view->showsFocusedItem());
  view->setContentOffset({0, 0});
  drain();
  EXPECT_EQ(ring.geometry(), ringAround({0, 5}));

  // Two items come in before it: it goes with its item.
  model.items[0].insert(model.items[0].begin(), {"new a", "new b"});
  view->insertItems({{0, 0}, {0, 1}});
  EXPECT_EQ(view->focusedItem(), (IndexPath{0, 7}));
  // Its item goes: the one after it takes its place.
  model.items[0].erase(model.items[0].begin() + 7);
  view->deleteItems({{0, 7}});
  EXPECT_EQ(view->focusedItem(), (IndexPath{0, 7}));
  drain();
  EXPECT_EQ(ring.geometry(), ringAround({0, 7}));
  // Every item goes: on none, and the ring is round the view again.
  model.items[0].clear();
  view->reloadData();
  drain();
  EXPECT_EQ(view->focusedItem(), std::nullopt);
  EXPECT_EQ(ring.target(), view);
}

// Return, Enter and Space act on the keyboard's item as a tap does, once per press, while the ring
// shows it: never after the mouse was used since (the ring is gone), until a key moves the
// keyboard again. Space is the item's even with the pointer over the view, where a held Space
// would pan; in a multiple selection it toggles the item.
TEST_F(CollectionViewTest, ReturnAndSpaceActOnTheMarkedItemAsATap) {
  loadTallGrid();
  // The pointer rests over the view.
  QTest::mouseMove(&window(), {500, 300});
  drain();
  pressKey(Qt::Key_Tab);
  pressKey(Qt::Key_Right);
  ASSERT_TRUE(view->showsFocusedItem());
  pressKey(Qt::Key_Return);
  EXPECT_EQ(model.selections, QStringList({"select 1"}));
  // Space as the platform hands it over: to the window first.
  QTest::keyClick(window().windowHandle(), Qt::Key_Space);
  drain();
  EXPECT_EQ(model.selections, QStringList({"select 1", "select 1"}));
  // A key held down acts once: its repeats do nothing.
  for (bool repeated : {false, true, true}) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), repeated);
    QApplication::sendEvent(view, &press);
  }
  drain();
  EXPECT_EQ(model.selections, QStringList({"select 1", "select 1", "select 1"}));

  // A click on another item: the keyboard goes there, but shows nowhere until a key moves it.
  model.selections.clear();
  tap(view->cellForItem({0, 2}));
  EXPECT_EQ(view->focusedItem(), (IndexPath{0, 2}));
  EXPECT_FALSE(view->showsFocusedItem());
  pressKey(Qt::Key_Return);
  QTest::keyClick(window().windowHandle(), Qt::Key_Space);
  drain();
  EXPECT_EQ(model.selections, QStringList({"deselect 1", "select 2"})) << "the click alone";
  // The keyboard in use again without moving in the view (another view's key, Ctrl+Down): the
  // ring is round the whole view, no item is marked, and Return and Space act on none.
  QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier);
  drain();
  EXPECT_EQ(window().focusRing().target(), view);
  EXPECT_TRUE(window().focusRing().geometry().contains(QRect(view->mapTo(&window(), QPoint()), view->size())));
  pressKey(Qt::Key_Return);
  EXPECT_EQ(model.selections, QStringList({"deselect 1", "select 2"}));
  pressKey(Qt::Key_Right);
  pressKey(Qt::Key_Enter);
  EXPECT_EQ(model.selections, QStringList({"deselect 1", "select 2", "deselect 2", "select 3"}));

  // Editing with a multiple selection: Space toggles the item in and out.
  model.selections.clear();
  view->setAllowsMultipleSelectionDuringEditing(true);
  view->setEditing(true);
  pressKey(Qt::Key_Right);
  QTest::keyClick(window().windowHandle(), Qt::Key_Space);
  drain();
  QTest::keyClick(window().windowHandle(), Qt::Key_Space);
  drain();
  EXPECT_EQ(model.selections, QStringList({"select 4", "deselect 4"}));
}

// A list in a dialog: Return on the item the keyboard marks is that item's, never the dialog's
// default action; once the mouse was used (no mark shows), Return is the dialog's again.
TEST_F(CollectionViewTest, InADialogReturnActsOnTheMarkedItemBeforeTheDefaultAction) {
  class ListPanel : public ViewController {
   public:
    explicit ListPanel(CollectionModel& model) : model_(model) {}
    void loadView() override {
      auto* root = new QWidget();
      auto* column = new QVBoxLayout(root);
      list = new CollectionView(root);
      list->setFixedSize(480, 240);
      FlowLayout layout;
      layout.itemSize = QSize(100, 100);
      list->setLayout(layout);
      list->setDataSource(&model_);
      list->setDelegate(&model_);
      list->registerCell("text", [] { return new TextCell(); });
      done = new QPushButton("Done", root);
      done->setDefault(true);
      QObject::connect(done, &QPushButton::clicked, root, [this] { ++dones; });
      column->addWidget(list);
      column->addWidget(done);
      setView(root);
    }
    CollectionModel& model_;
    CollectionView* list = nullptr;
    QPushButton* done = nullptr;
    int dones = 0;
  };
  model.items = {numbered(6)};
  auto root = std::make_shared<ViewController>();
  window().setRootViewController(root);
  auto panel = std::make_shared<ListPanel>(model);
  panel->setModalPresentationStyle(ModalPresentationStyle::formSheet);
  root->present(panel, false);
  drain();
  pressKey(Qt::Key_Tab);
  ASSERT_TRUE(panel->list->hasFocus());
  pressKey(Qt::Key_Right);
  ASSERT_TRUE(panel->list->showsFocusedItem());
  pressKey(Qt::Key_Return);
  EXPECT_EQ(model.selections, QStringList({"select 1"}));
  EXPECT_EQ(panel->dones, 0);
  EXPECT_EQ(root->presentedViewController(), panel.get());
  tap(panel->list->viewport(), QPoint(470, 230));  // beside the items
  pressKey(Qt::Key_Return);
  EXPECT_EQ(model.selections, QStringList({"select 1"}));
  EXPECT_EQ(panel->dones, 1);
}

}  // namespace
}  // namespace ui
