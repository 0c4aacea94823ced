/*
 * Tests TableView against a two-section data source: the fixture builds a 400 by 600 table whose
 * section 0 rows are 50 tall and section 1 rows 73, with a title on section 1 only. Each test
 * drives the table with mouse or key events and drains the queue before it checks. Rows applies
 * every move to its own lists and logs it as "from.section.from.item>to.section.to.item", so the
 * cells dequeued afterwards show the new order and the test can see which moves were asked for.
 */
#include "ui/table_view.h"

#include <QPushButton>
#include <QTest>

#include "ui/menu.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

// Four items in section 0 and two in section 1; only section 0 lets its rows move.
class Rows : public CollectionViewDataSource {
 public:
  std::vector<std::vector<QString>> items{{"a", "b", "c", "d"}, {"p", "q"}};
  QStringList moves;
  int numberOfSections(CollectionView&) override { return static_cast<int>(items.size()); }
  int numberOfItems(CollectionView&, int section) override { return static_cast<int>(items[section].size()); }
  CollectionViewCell* cellForItem(CollectionView& view, const IndexPath& ip) override {
    // The cast holds because SetUp registers "row" to make DefaultCell.
    auto* cell = static_cast<DefaultCell*>(view.dequeueCell("row", ip));
    cell->textLabel()->setText(items[ip.section][ip.item]);
    return cell;
  }
  bool canMoveItem(CollectionView&, const IndexPath& ip) override { return ip.section == 0; }
  void moveItem(CollectionView&, const IndexPath& from, const IndexPath& to) override {
    moves << QString("%1.%2>%3.%4").arg(from.section).arg(from.item).arg(to.section).arg(to.item);
    QString moved = items[from.section][from.item];
    items[from.section].erase(items[from.section].begin() + from.item);
    // The destination counts in the list after the erase: 0.0>0.2 on a,b,c,d erases a, leaving
    // b,c,d, then inserts at 2, giving b,c,a,d.
    items[to.section].insert(items[to.section].begin() + to.item, moved);
  }
};

class TableViewTest : public testing::UiFixture {
 protected:
  void SetUp() override {
    testing::UiFixture::SetUp();
    table = new TableView(&window());
    table->setGeometry(0, 0, 400, 600);
    table->registerCell("row", [] { return new DefaultCell(); });
    table->setDataSource(&rows);
    table->setRowHeightProvider([](int section) { return section == 0 ? 50 : 73; });
    table->setSectionTitleProvider([](int section) { return section == 1 ? QString("Layers") : QString(); });
    table->show();
    table->reloadData();
    drain();
  }
  void drag(const IndexPath& from, const IndexPath& to, QPoint grab) {
    CollectionViewCell* cell = table->cellForRow(from);
    // itemRect is in content coordinates, so the content offset is taken off to get viewport
    // coordinates, which are then mapped into the cell that receives every event.
    const QPoint target = table->itemRect(to).center() - table->contentOffset();
    QTest::mousePress(cell, Qt::LeftButton, {}, grab);
    // The drag passes a point 10 pixels above the destination's centre before it ends on that
    // centre.
    QTest::mouseMove(cell, cell->mapFrom(table->viewport(), target + QPoint(0, -10)));
    QTest::mouseMove(cell, cell->mapFrom(table->viewport(), target));
    QTest::mouseRelease(cell, Qt::LeftButton, {}, cell->mapFrom(table->viewport(), target));
    drain();
  }
  Rows rows;
  TableView* table = nullptr;
};

TEST_F(TableViewTest, FullWidthRowsPerSectionHeightsAndTitles) {
  // The second row of section 0 starts at 1 × 50.
  EXPECT_EQ(table->itemRect({0, 1}), QRect(0, 50, 400, 50));
  // Section 0's title is empty, so it has no header.
  EXPECT_EQ(table->headerRect(0).height(), 0);
  EXPECT_EQ(table->headerRect(1).height(), TableView::kSectionTitleHeight);
  // Four rows of 50 give 200, and the 28-pixel title header puts the row at 228.
  EXPECT_EQ(table->itemRect({1, 0}), QRect(0, 200 + TableView::kSectionTitleHeight, 400, 73));
  auto* title = table->viewport()->findChild<QLabel*>("sectionTitle");
  ASSERT_NE(title, nullptr);
  // The title "Layers" is shown in capitals.
  EXPECT_EQ(title->text(), "LAYERS");
  EXPECT_EQ(static_cast<DefaultCell*>(table->cellForRow({1, 1}))->textLabel()->text(), "q");

  // A negative top inset tucks the first 20 pixels under the top edge.
  table->setContentInset(QMargins(0, -20, 0, 0));
  // The negative inset moves both the item rect and the placed cell up by 20.
  EXPECT_EQ(table->itemRect({0, 0}).top(), -20);
  EXPECT_EQ(table->cellForRow({0, 0})->geometry().top(), -20);
}

TEST_F(TableViewTest, OnlyTheLeadingHandleStartsAReorderAndItMirrorsInRightToLeft) {
  table->setEditing(true);
  drain();
  TableViewCell* cell = table->cellForRow({0, 0});
  ASSERT_TRUE(cell->reorderHandle()->isVisible());
  // Section 1 rows cannot move, so they get no handle even while editing.
  EXPECT_FALSE(table->cellForRow({1, 0})->reorderHandle()->isVisible());  // not movable
  // In left-to-right the handle lies in the left half of the 400-wide row.
  EXPECT_LT(cell->reorderHandle()->geometry().center().x(), 200);

  // The point (300, 25) is on the right of the 50-tall row, well away from the handle.
  drag({0, 0}, {0, 2}, QPoint(300, 25));  // pressed off the handle: nothing moves
  EXPECT_TRUE(rows.moves.isEmpty());
  drag({0, 0}, {0, 2}, cell->reorderHandle()->geometry().center());
  EXPECT_EQ(rows.moves, QStringList{"0.0>0.2"});
  EXPECT_EQ(static_cast<DefaultCell*>(table->cellForRow({0, 2}))->textLabel()->text(), "a");

  table->setSemanticLayoutDirection(Qt::RightToLeft);
  drain();
  cell = table->cellForRow({0, 0});
  // After the switch to right-to-left, the handle lies in the right half.
  EXPECT_GT(cell->reorderHandle()->geometry().center().x(), 200);
  table->setEditing(false);
  // This is checked without a drain: turning editing off hides the handle at once.
  EXPECT_FALSE(cell->reorderHandle()->isVisible());
}

TEST_F(TableViewTest, DeleteOnASelectedRowRunsTheDestructiveAction) {
  QStringList ran;
  table->setTrailingActionsProvider([&](const IndexPath& ip) {
    return std::vector<std::shared_ptr<MenuAction>>{
        MenuAction::make("Rename", {}, [&ran, ip](MenuAction&) { ran << QString("rename %1").arg(ip.item); }),
        MenuAction::make("Delete", {}, [&ran, ip](MenuAction&) { ran << QString("delete %1").arg(ip.item); },
                         kMenuElementDestructive)};
  });
  table->setFocus();
  QTest::keyClick(table, Qt::Key_Delete);
  // Delete with no selected row runs no action.
  EXPECT_TRUE(ran.isEmpty());  // nothing selected
  table->tapItem({0, 2});
  QTest::keyClick(table, Qt::Key_Delete);
  // Only the destructive action runs, and it runs for the tapped row; Rename never runs.
  EXPECT_EQ(ran, QStringList{"delete 2"});
  table->setEditingStyle(CellEditingStyle::none);
  // With editing style none, Delete does nothing, even though row 2 is still selected.
  QTest::keyClick(table, Qt::Key_Delete);
  EXPECT_EQ(ran.size(), 1);
}

TEST_F(TableViewTest, LeftwardSwipeRevealsTrailingActions) {
  QStringList ran;
  table->setTrailingActionsProvider([&](const IndexPath& ip) {
    return std::vector<std::shared_ptr<MenuAction>>{MenuAction::make(
        "Delete", {}, [&ran, ip](MenuAction&) { ran << QString("delete %1").arg(ip.item); }, kMenuElementDestructive)};
  });
  TableViewCell* cell = table->cellForRow({0, 1});
  QTest::mousePress(cell, Qt::LeftButton, {}, QPoint(350, 25));
  QTest::mouseMove(cell, QPoint(300, 27));
  // The swipe moves 340 pixels to the left, from x 350 to x 10, with the height nearly unchanged.
  QTest::mouseMove(cell, QPoint(10, 27));  // a full swipe only reveals
  QTest::mouseRelease(cell, Qt::LeftButton, {}, QPoint(10, 27));
  drain();
  EXPECT_TRUE(ran.isEmpty());
  EXPECT_TRUE(table->indexPathsForSelectedItems().empty());  // the swipe was no tap
  ASSERT_NE(cell->swipeActionsView(), nullptr);
  EXPECT_GT(cell->swipeActionsView()->geometry().left(), 200);  // trailing side
  auto* button = cell->swipeActionsView()->findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  drain();
  EXPECT_EQ(ran, QStringList{"delete 1"});
  // Running an action hides the revealed buttons again.
  EXPECT_EQ(cell->swipeActionsView(), nullptr);
}

TEST_F(TableViewTest, BeginAndEndUpdatesAreABatch) {
  bool finished = false;
  table->beginUpdates();
  // The data source changes first, then insertItems reports the change inside the batch.
  rows.items[0].insert(rows.items[0].begin(), "new");
  table->insertItems({{0, 0}});
  table->endUpdates([&](bool f) { finished = f; });
  drain();
  EXPECT_TRUE(finished);
  EXPECT_EQ(static_cast<DefaultCell*>(table->cellForRow({0, 0}))->textLabel()->text(), "new");
  // The old first row "a" moves down to index 1.
  EXPECT_EQ(static_cast<DefaultCell*>(table->cellForRow({0, 1}))->textLabel()->text(), "a");
}

}  // namespace
}  // namespace ui
