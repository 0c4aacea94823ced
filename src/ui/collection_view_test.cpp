#include "ui/collection_view.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "ui/menu.h"
#include "ui/scroll_view.h"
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

}  // namespace
}  // namespace ui
