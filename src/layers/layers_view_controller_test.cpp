// The layer list in the test window over a real canvas with an undo manager: rows against the
// core's notifications, thumbnails and their debounce, menus, reordering, the editor's commands,
// the side setting and adding a layer from a picture.
#include "layers/layers_view_controller.h"

#include <QApplication>
#include <algorithm>
#include <fstream>
#include <set>
#include <QDir>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "documents/testing/recording_telemetry.h"
#include "platform/dispatch_semaphore.h"
#include "platform/log.h"
#include "platform/testing/build_path.h"
#include "platform/undo_manager.h"
#include "platform/user_defaults.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/ui/qt_conversions.h"
#include "ui/menu.h"
#include "ui/system_color.h"
#include "ui/testing/picker_responder.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Context menus open as the application's active popup; the result is null when no popup is open
// or the popup is not a QMenu.
QMenu* openLayersPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// Keeps the visible, non-separator titles in menu order; a null menu gives an empty list, so a
// comparison fails instead of crashing.
QStringList texts(QMenu* menu) {
  QStringList out;
  if (menu == nullptr) return out;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator() && action->isVisible()) out << action->text();
  }
  return out;
}

// The first colour fills the canvas's initial layer and each further colour is pasted as a solid
// layer above it, so layers()[i] has colours[i] and the last colour is the top layer, shown in row
// 0.
std::shared_ptr<vl::Canvas> colouredCanvas(vl::Size size, const std::vector<vl::Color>& colours) {
  auto canvas = vl::Canvas::initWithSize(size, colours.front());
  for (std::size_t i = 1; i < colours.size(); ++i) {
    canvas->pasteLayerWithImage(*vl::testing::solidImage(size, colours[i]), [] { return true; });
  }
  return canvas;
}

class LayersListTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    ui::testing::UiFixture::SetUp();
    undo = platform::UndoManager::create();
    // Undo grouping no longer waits for an event-loop turn, so an undo() straight after a canvas
    // change reverts that change.
    undo->setGroupsByEvent(false);
    canvas = colouredCanvas({16, 16}, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}});
    canvas->setUndoManager(undo);
    list = std::make_shared<LayersViewController>();
    root = std::make_shared<ui::ViewController>();
    window().setRootViewController(root);
    root->addChild(list);
    // The list sits inside the root's view in the test window at 240 x 600, so its cells are laid
    // out, visible and can be clicked.
    list->view()->setParent(root->view());
    list->view()->setGeometry(0, 0, 240, 600);
    list->view()->show();
    drain();
    // The view is loaded and drained before the canvas is set; settle() then lets the three
    // initial thumbnail jobs finish.
    list->setCanvas(canvas);
    settle();
  }
  void TearDown() override {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    drain();
    list.reset();
    drain();
    ui::testing::UiFixture::TearDown();
  }
  // Lets thumbnail jobs finish and their results come back.
  void settle() {
    // A finished job hands its result back to main, so queue and main are alternated; one pass of
    // each is not always enough, and twenty passes bound the wait.
    for (int i = 0; i < 20; ++i) {
      drain();
      list->thumbnailQueue().sync([] {});
    }
    drain();
  }
  ui::TableView* table() { return list->tableView(); }
  // Section 1 holds the layer rows; section 0 holds only the add row.
  int rows() { return table()->numberOfItems(1); }
  LayerTableViewCell* cell(int row) { return qobject_cast<LayerTableViewCell*>(table()->cellForItem({1, row})); }
  // The table logs this line when a row insert or delete disagrees with the data source's counts;
  // the checks expect it never to appear.
  bool invalidBatchLogged() {
    for (const QString& line : logLines()) {
      if (line.contains("Invalid batch update")) return true;
    }
    return false;
  }
  QMenu* rightClickRow(int row) {
    auto* c = table()->cellForItem({1, row});
    QTest::mouseClick(c, Qt::RightButton, {}, QPoint(c->width() / 2, c->height() / 2));
    drain();
    return openLayersPopup();
  }
  void closePopups() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    drain();
  }
  // The notification is posted with this canvas as sender, so the list's observers receive it, and
  // tests can send user info the core itself would never produce.
  void post(const char* name, platform::UserInfo info) {
    platform::NotificationCenter::defaultCenter().post(name, canvas.get(), std::move(info));
  }

  std::shared_ptr<platform::UndoManager> undo;
  std::shared_ptr<vl::Canvas> canvas;
  std::shared_ptr<LayersViewController> list;
  std::shared_ptr<ui::ViewController> root;
};

TEST(LayerRows, IndexFunctions) {
  struct Case { std::int64_t value, n; std::optional<std::int64_t> index, row; };
  // With n = 3, row 0 maps to index 2 and back, and row 2 to index 0; the middle maps to itself.
  // An empty list, 3 and -1 are out of range and give nullopt both ways.
  for (const Case& c : {Case{0, 3, 2, 2}, Case{2, 3, 0, 0}, Case{1, 3, 1, 1}, Case{0, 0, {}, {}},
                        Case{3, 3, {}, {}}, Case{-1, 3, {}, {}}}) {
    EXPECT_EQ(layerIndexForRow(c.value, c.n), c.index) << c.value << "/" << c.n;
    EXPECT_EQ(rowForLayerIndex(c.value, c.n), c.row) << c.value << "/" << c.n;
  }
}

TEST_F(LayersListTest, RowsFollowTheCoresNotificationsAndUndo) {
  ASSERT_EQ(rows(), 3);
  // The thumbnails identify the rows: row r shows layer n-1-r.
  auto rowsMatchLayers = [&] {
    settle();
    const auto layers = canvas->layers();
    if (rows() != int(layers.size())) return false;
    for (int r = 0; r < rows(); ++r) {
      auto* c = cell(r);
      // Rows whose cells are not loaded are skipped, and a row is compared only once its layer has
      // a cached thumbnail.
      if (c == nullptr) continue;
      const auto cached = list->thumbnailCache().object(layers[layers.size() - 1 - std::size_t(r)]);
      if (cached && c->thumbnailView()->image() != *cached) return false;
    }
    return !invalidBatchLogged();
  };
  struct Step { const char* name; std::function<void()> act; int expectedRows; };
  // Merging layers()[1] down folds it into index 0, so four layers become three; a move keeps the
  // count.
  const std::vector<Step> steps = {
      {"add", [&] { canvas->addNewLayer(); }, 4},
      {"undo add", [&] { undo->undo(); }, 3},
      {"remove", [&] { canvas->removeLayerAtIndex(1); }, 2},
      {"undo remove", [&] { undo->undo(); }, 3},
      {"duplicate", [&] { canvas->duplicateLayerAtIndex(0); }, 4},
      {"merge down", [&] { canvas->mergeDownLayer(*canvas->layers()[1]); }, 3},
      {"move", [&] { canvas->moveLayerAtIndex(2, 0); }, 3},
      {"undo move", [&] { undo->undo(); }, 3},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(rows(), step.expectedRows) << step.name;
    EXPECT_TRUE(rowsMatchLayers()) << step.name;
  }

  // The added layer is selected on the next turn.
  canvas->addNewLayer();
  drain();
  const auto selected = table()->indexPathsForSelectedItems();
  ASSERT_EQ(selected.size(), 1u);
  // Row = n - 1 - index: with four layers, an active index of 3 must be row 0 and an active index
  // of 0 must be row 3.
  EXPECT_EQ(selected.front(), (ui::IndexPath{1, int(*rowForLayerIndex(canvas->indexOfActiveLayer(), 4))}));

  // Removing index 0 of four deletes the last row; the rows above keep their cells.
  std::vector<LayerTableViewCell*> before{cell(0), cell(1), cell(2)};
  canvas->removeLayerAtIndex(0);
  EXPECT_EQ(rows(), 3);
  // The same cell objects in rows 0 to 2 show that the bottom row was deleted rather than the
  // table being reloaded.
  EXPECT_EQ((std::vector<LayerTableViewCell*>{cell(0), cell(1), cell(2)}), before);
  // Missing or mistyped values do nothing.
  post(vl::CanvasRemovedLayerNotificationName, {{vl::LayerIndexKey, std::int64_t{0}}});
  post(vl::CanvasRemovedLayerNotificationName, {{vl::LayerIndexKey, std::string("0")}, {vl::LayerCountKey, std::int64_t{3}}});
  post(vl::CanvasAddedLayerNotificationName, {{vl::LayerIndexKey, 1}});  // int, not std::int64_t
  // Had any of them been acted on, the row count would change or the table would log a rejected
  // batch.
  EXPECT_EQ(rows(), 3);
  EXPECT_FALSE(invalidBatchLogged());
}

TEST_F(LayersListTest, ThumbnailsAreDebouncedSkipToolChangesAndDropResultsOfAReplacedCanvas) {
  // Three renders at set-up, each cached under its live layer.
  EXPECT_EQ(list->renderCount(), 3);
  EXPECT_EQ(list->thumbnailCache().count(), 3u);
  const auto top = canvas->layers()[2];

  const int before = list->renderCount();
  // Ten posts 40 ms apart end at t = 400 ms, still under the 500 ms kRefreshDelay, so nothing
  // renders yet.
  for (int i = 0; i < 10; ++i) {
    post(vl::CanvasChangedNotificationName, {{vl::CanvasLayerKey, vl::kCanvasLayerPixels}, {vl::LayerKey, top}});
    clock().advance(40ms);
    drain();
  }
  EXPECT_EQ(list->renderCount(), before);
  // Another 460 ms reaches t = 860 ms, exactly 500 ms after the last post at 360 ms; the ten posts
  // together give one render.
  clock().advance(460ms);
  drain();
  EXPECT_EQ(list->renderCount(), before + 1);

  // The tool layer: a console line and no render.
  platform::log::Capture console;
  // kCanvasLayerPreview marks the tool's layer; its changes are logged and skipped.
  post(vl::CanvasChangedNotificationName, {{vl::CanvasLayerKey, vl::kCanvasLayerPreview}, {vl::LayerKey, top}});
  clock().advance(1s);
  drain();
  EXPECT_EQ(list->renderCount(), before + 1);
  EXPECT_TRUE(console.contains("Avoiding layer refresh for auxilliary canvas layer"));

  // Refresh-all renders every layer.
  post(vl::CanvasChangedNotificationName, {{vl::CanvasLayerKey, vl::kCanvasLayerPixels}, {vl::ShouldRefreshAllLayersKey, true}});
  clock().advance(500ms);
  drain();
  // Refresh-all queues one render per layer, so the three layers take the count from before + 1 to
  // before + 4.
  EXPECT_EQ(list->renderCount(), before + 4);
  settle();

  // A hidden layer's thumbnail is dimmed; the centre is the layer's colour.
  canvas->layers()[1]->setVisible(false);
  // Setting the same canvas again reloads the rows, so row 1 (index 1, the green layer) shows as
  // hidden.
  list->setCanvas(canvas);
  settle();
  EXPECT_DOUBLE_EQ(cell(1)->thumbnailView()->opacity(), 0.5);
  EXPECT_DOUBLE_EQ(cell(0)->thumbnailView()->opacity(), 1.0);
  ASSERT_TRUE(cell(0)->thumbnailView()->image());
  // Row 0 is the top, blue layer; the thumbnail's centre pixel carries its solid colour.
  EXPECT_EQ(cell(0)->thumbnailView()->image()->pixel(8, 8), (vl::Color{0, 0, 255, 255}));

  // A result in flight when the canvas is replaced is dropped; the old canvas's changes render
  // nothing.
  platform::DispatchSemaphore gate(0);
  // The gate blocks the queue, so the render scheduled next cannot run until after the canvas
  // switch.
  list->thumbnailQueue().async([&gate] { gate.wait(); });
  post(vl::CanvasChangedNotificationName, {{vl::CanvasLayerKey, vl::kCanvasLayerPixels}, {vl::LayerKey, top}});
  clock().advance(500ms);
  drain();
  auto other = colouredCanvas({8, 8}, {{9, 9, 9, 255}});
  list->setCanvas(other);
  // Switching canvases empties the cache at once.
  EXPECT_EQ(list->thumbnailCache().count(), 0u);
  gate.signal();
  settle();
  // The top layer's render, computed for the older canvas, is discarded once it finishes; only the
  // new canvas's single layer gets cached.
  EXPECT_FALSE(list->thumbnailCache().object(top).has_value());
  EXPECT_EQ(list->thumbnailCache().count(), 1u);  // the new canvas's one layer
  const int afterSwitch = list->renderCount();
  // After the switch the list no longer follows the old canvas, so its change causes no render
  // even after a full second.
  post(vl::CanvasChangedNotificationName, {{vl::CanvasLayerKey, vl::kCanvasLayerPixels}, {vl::LayerKey, top}});
  clock().advance(1s);
  drain();
  EXPECT_EQ(list->renderCount(), afterSwitch);
}

TEST_F(LayersListTest, ContextMenusOfferWhatTheRowAllowsAndStaleActionsDoNothing) {
  // Row 2 is layer index 0, which has nothing below it to merge into.
  EXPECT_EQ(texts(rightClickRow(2)), (QStringList{"Hide", "Duplicate", "Delete"}));  // bottom: no merge
  closePopups();
  canvas->layers()[1]->setVisible(false);
  QMenu* menu = rightClickRow(1);
  EXPECT_EQ(texts(menu), (QStringList{"Show", "Duplicate", "Merge Down", "Delete"}));
  closePopups();
  EXPECT_EQ(list->makeMenu({0, 0}), nullptr);  // the add row has none

  // An action whose row vanished after opening (an undo) does nothing.
  canvas->addNewLayer();
  // Row 3 of four is layer index 0; after the undo only three rows remain, so row 3 is out of
  // range and each action finds no layer.
  auto stale = list->makeMenu({1, 3});  // the bottom row of four
  undo->undo();
  ASSERT_EQ(canvas->countOfLayers(), 3);
  for (const auto& element : stale->children) {
    // std::get expects every child to be an action and would throw on any other element, so this
    // menu holds no submenus.
    auto action = std::get<std::shared_ptr<ui::MenuAction>>(element);
    action->handler(*action);
  }
  EXPECT_EQ(canvas->countOfLayers(), 3);

  // Actions act on the row's layer.
  auto menuTop = list->makeMenu({1, 0});
  auto find = [](const std::shared_ptr<ui::Menu>& m, const QString& title) {
    for (const auto& element : m->children) {
      auto action = std::get<std::shared_ptr<ui::MenuAction>>(element);
      if (action->title == title) return action;
    }
    return std::shared_ptr<ui::MenuAction>();
  };
  auto hide = find(menuTop, "Hide");
  hide->handler(*hide);
  EXPECT_FALSE(canvas->layers()[2]->visible());
  auto merge = find(menuTop, "Merge Down");
  merge->handler(*merge);
  EXPECT_EQ(canvas->countOfLayers(), 2);

  // One layer: no "Delete".
  auto single = colouredCanvas({4, 4}, {{1, 2, 3, 255}});
  list->setCanvas(single);
  settle();
  // With one layer, row 0 is also the bottom row, so neither Merge Down nor Delete is offered.
  EXPECT_EQ(texts(rightClickRow(0)), (QStringList{"Hide", "Duplicate"}));
}

// A right click or a hold on a row that is not the selected one makes its layer the active one
// before the menu opens, so the menu's item acts on the highlighted layer.
TEST_F(LayersListTest, ARowsMenuSelectsItsLayerFirstAndActsOnIt) {
  struct Case {
    const char* how;
    const char* item;
    int row;
  };
  // Rows 2 and 1 differ from the selected row 0, the active top layer at index 2; the row-1 cases
  // act on the green layer.
  const Case cases[] = {{"right click", "Delete", 2}, {"hold", "Hide", 1}, {"right click", "Duplicate", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.item);
    // Each case gets a fresh canvas, so an earlier case's edit does not change the next case's
    // rows.
    canvas = colouredCanvas({16, 16}, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}});
    canvas->setUndoManager(undo);
    list->setCanvas(canvas);
    settle();
    ASSERT_EQ(canvas->indexOfActiveLayer(), 2);
    ASSERT_EQ(table()->indexPathsForSelectedItems(), (std::vector<ui::IndexPath>{{1, 0}}));
    // Row r shows layer 2 - r.
    const auto clicked = canvas->layers()[std::size_t(2 - c.row)];
    auto* target = table()->cellForItem({1, c.row});
    ASSERT_NE(target, nullptr);
    const QPoint centre(target->width() / 2, target->height() / 2);
    if (std::string(c.how) == "hold") {
      QTest::mousePress(target, Qt::LeftButton, {}, centre);
      // 600 ms on the test clock keeps the press down past the hold threshold, so the menu opens
      // without a release.
      clock().advance(600ms);
    } else {
      QTest::mouseClick(target, Qt::RightButton, {}, centre);
    }
    drain();
    QMenu* menu = openLayersPopup();
    ASSERT_NE(menu, nullptr);
    // The menu opens over the active, highlighted row.
    EXPECT_EQ(canvas->activeLayer(), clicked);
    EXPECT_EQ(table()->indexPathsForSelectedItems(), (std::vector<ui::IndexPath>{{1, c.row}}));
    EXPECT_TRUE(cell(c.row)->isSelected());
    EXPECT_FALSE(cell(0)->isSelected());
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == c.item) chosen = action;
    }
    ASSERT_NE(chosen, nullptr);
    chosen->trigger();
    closePopups();
    // The held press is released only after the menu's action, so no press is left pending for the
    // next case.
    if (std::string(c.how) == "hold") QTest::mouseRelease(target, Qt::LeftButton, {}, centre);
    settle();
    const auto layers = canvas->layers();
    const auto count = [&](const std::shared_ptr<vl::Layer>& layer) {
      return std::count(layers.begin(), layers.end(), layer);
    };
    if (std::string(c.item) == "Delete") {
      EXPECT_EQ(layers.size(), 2u);
      EXPECT_EQ(count(clicked), 0);
    } else if (std::string(c.item) == "Hide") {
      EXPECT_FALSE(clicked->visible());
      for (const auto& other : layers) EXPECT_EQ(other->visible(), other != clicked);
    } else {
      EXPECT_EQ(layers.size(), 4u);
      EXPECT_EQ(count(clicked), 1);
      // The copy sits above the layer it was made of.
      const auto at = std::find(layers.begin(), layers.end(), clicked) - layers.begin();
      ASSERT_LT(std::size_t(at + 1), layers.size());
      EXPECT_NE(layers[std::size_t(at + 1)], clicked);
    }
    EXPECT_FALSE(invalidBatchLogged());
  }
}

TEST_F(LayersListTest, DraggingTheTopHandleToTheBottomMovesOnceAndASectionZeroDropSnapsBack) {
  const auto order = canvas->layers();
  // The drag grabs the reorder handle and moves to 10 px above the target before landing on it, so
  // the drag is under way before the drop point; the target is converted from content to viewport
  // coordinates.
  auto drag = [&](int fromRow, const ui::IndexPath& to) {
    LayerTableViewCell* c = cell(fromRow);
    const QPoint grab = c->reorderHandle()->geometry().center();
    const QPoint target = table()->itemRect(to).center() - table()->contentOffset();
    QTest::mousePress(c, Qt::LeftButton, {}, grab);
    QTest::mouseMove(c, c->mapFrom(table()->viewport(), target + QPoint(0, -10)));
    QTest::mouseMove(c, c->mapFrom(table()->viewport(), target));
    QTest::mouseRelease(c, Qt::LeftButton, {}, c->mapFrom(table()->viewport(), target));
    drain();
  };
  int setLayers = 0;
  // Counting set-layers notifications shows whether a drop changes the order in one step.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      vl::CanvasSetLayersNotificationName, canvas.get(), [&](const platform::Notification&) { ++setLayers; });
  drag(0, {1, 2});
  EXPECT_EQ(setLayers, 1);
  // The top layer, order[2], dropped on the bottom row becomes index 0.
  EXPECT_EQ(canvas->layers(), (std::vector{order[2], order[0], order[1]}));
  // A drop on the add section is redirected back to the starting row, and no further order change
  // is posted.
  drag(0, {0, 0});  // into the add section: back where it started
  EXPECT_EQ(setLayers, 1);
  // One undo restores the original order, so the whole drag was registered as a single step.
  undo->undo();
  EXPECT_EQ(canvas->layers(), order);
  EXPECT_EQ(rows(), 3);
}

TEST_F(LayersListTest, CommandsActOnTheSelectedRowEvenOutOfView) {
  list->setCanvas(nullptr);
  auto single = colouredCanvas({4, 4}, {{1, 2, 3, 255}});
  list->setCanvas(single);
  settle();
  table()->selectItem({1, 0});
  // Deleting the only layer is refused, so the count stays 1.
  list->deleteSelectedLayer();
  EXPECT_EQ(single->countOfLayers(), 1);

  // Twelve layers in a 600-point list: the bottom row is out of view.
  auto tall = colouredCanvas({4, 4}, {{1, 2, 3, 255}});
  // One layer plus eleven makes twelve: 50 + 12 × 73 = 926 points of rows, more than the 600-point
  // list shows from the top.
  for (int i = 0; i < 11; ++i) tall->addNewLayer();
  // Making index 0 active selects the bottom row, 11.
  tall->activateLayer(*tall->layers()[0]);
  list->setCanvas(tall);
  settle();
  table()->setContentOffset(QPoint(0, 0));
  drain();
  ASSERT_EQ(table()->indexPathsForSelectedItems().front(), (ui::IndexPath{1, 11}));
  // Row 11 has no loaded cell, yet the command acts on it, because commands go by the selection.
  ASSERT_EQ(cell(11), nullptr);
  list->toggleSelectedLayerVisibility();
  EXPECT_FALSE(tall->layers()[0]->visible());

  table()->deselectItem({1, 11});
  // With nothing selected, the three commands change neither visibility nor count.
  list->toggleSelectedLayerVisibility();
  list->duplicateSelectedLayer();
  list->deleteSelectedLayer();
  EXPECT_FALSE(tall->layers()[0]->visible());
  EXPECT_EQ(tall->countOfLayers(), 12);
}

TEST_F(LayersListTest, TheSideSettingMirrorsRows) {
  auto* c = cell(0);
  // With the side setting unset, the rows lay out right to left and the reorder handle sits on the
  // left.
  EXPECT_EQ(table()->semanticLayoutDirection(), Qt::RightToLeft);
  // 52 points from the leading handle, 3 from the top, as tall as the row allows (66 at 73) but
  // never over the more button: in the 160-point list it gives way to the button.
  const QRect more(c->moreButton()->mapTo(c, QPoint()), c->moreButton()->size());
  const QRect thumb = c->thumbnailView()->geometry();
  EXPECT_EQ(thumb.topLeft(), QPoint(52, 3));
  EXPECT_EQ(thumb.width(), thumb.height());
  // Height is 73 - 3 - 4 = 66; the width is the smaller of 66 and the room between the 52-point
  // inset and the more button, less the 4-point gap.
  EXPECT_EQ(thumb.width(), std::min(66, more.left() - 4 - 52));
  EXPECT_FALSE(thumb.intersects(more));
  EXPECT_LT(c->reorderHandle()->geometry().center().x(), c->width() / 2);

  platform::UserDefaults::standard().set("LayersRightSide", true);
  platform::NotificationCenter::defaultCenter().post("LayersRightSideChanged");
  drain();
  EXPECT_EQ(table()->semanticLayoutDirection(), Qt::LeftToRight);
  // Mirrored, the thumbnail's right edge sits 52 points in from the cell's right side.
  EXPECT_EQ(c->thumbnailView()->geometry().right() + 1, c->width() - 52);
  EXPECT_FALSE(c->thumbnailView()->geometry().intersects(QRect(c->moreButton()->mapTo(c, QPoint()), c->moreButton()->size())));
  EXPECT_GT(c->reorderHandle()->geometry().center().x(), c->width() / 2);
}

TEST_F(LayersListTest, APictureBecomesALayerAndTheAddMenuOffersBothItems) {
  velto::testing::RecordingTelemetry telemetry;
  const auto dir = dataRoot() / "pictures";
  std::filesystem::create_directories(dir);
  QImage picture(32, 16, QImage::Format_RGBA8888);
  picture.fill(QColor(10, 20, 30));
  picture.setPixelColor(31, 15, QColor(200, 100, 50));
  ASSERT_TRUE(picture.save(QString::fromStdString((dir / "wide.png").string())));
  {
    // A file with a picture's extension but no picture in it.
    std::ofstream bad(dir / "bad.png");
    bad << "not a picture";
  }
  ui::testing::PickerResponder responder;

  responder.cancel(ui::PickerKind::image);
  list->addLayerFromPhotosLibrary();
  drain();
  // Cancelling adds no layer.
  EXPECT_EQ(canvas->countOfLayers(), 3);
  EXPECT_EQ(presented().size(), 1);

  responder.chooseURLs(ui::PickerKind::image, {dir / "bad.png"});
  list->addLayerFromPhotosLibrary();
  drain();
  // A file that does not decode adds nothing, and the picker stays on screen for another choice.
  EXPECT_EQ(canvas->countOfLayers(), 3);
  EXPECT_TRUE(presented().contains("UIImagePickerController"));
  responder.chooseURLs(ui::PickerKind::image, {dir / "wide.png"});
  auto* picker = dynamic_cast<ui::ImagePickerController*>(list->presentedViewController());
  ASSERT_NE(picker, nullptr);
  // The choice goes through the picker that is still presented.
  picker->pick(dir / "wide.png");
  drain();
  EXPECT_EQ(canvas->countOfLayers(), 4);
  // Scaled to fit the 16 x 16 canvas: 16 x 8, centred.
  EXPECT_EQ(canvas->activeLayer()->pixel(0, 8), (vl::Color{10, 20, 30, 255}));
  EXPECT_EQ(canvas->activeLayer()->pixel(0, 0).a, 0);
  EXPECT_FALSE(presented().contains("UIImagePickerController"));

  // A 0.5 s hold on the add button opens its menu.
  auto* add = qobject_cast<AddLayerTableViewCell*>(table()->cellForItem({0, 0}));
  ASSERT_NE(add, nullptr);
  QTest::mousePress(add->addButton(), Qt::LeftButton);
  clock().advance(500ms);
  drain();
  EXPECT_EQ(texts(openLayersPopup()), (QStringList{"New Layer", "Add Layer from Photos Library"}));
  closePopups();
  // Releasing after the menu was shown and closed adds no layer; a plain click then adds one.
  QTest::mouseRelease(add->addButton(), Qt::LeftButton);
  drain();
  EXPECT_EQ(canvas->countOfLayers(), 4);
  QTest::mouseClick(add->addButton(), Qt::LeftButton);
  drain();
  EXPECT_EQ(canvas->countOfLayers(), 5);
}

// The list at 160 x 600 over red, green (hidden) and blue layers, the top one selected, in both
// directions, with a row's menu and the add menu open. PNGs go to test-output/screenshots in
// the build tree.
// A layer's thumbnail stands on the checkerboard: its dark pixels show against the squares, and
// its transparent ones show the squares, never the dark list.
TEST_F(LayersListTest, ThumbnailsStandOnTheCheckerboard) {
  // Near-black on the left half, transparent on the right.
  platform::Data bytes(16 * 16 * 4, 0);
  // The bytes start zeroed, so every pixel is transparent; the left 8 columns become opaque (20,
  // 20, 20).
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      std::uint8_t* p = bytes.data() + (y * 16 + x) * 4;
      p[0] = p[1] = p[2] = 20, p[3] = 255;
    }
  }
  list->setCanvas(vl::Canvas::initWithBitmapImage(*vl::Image::create({16, 16}, std::move(bytes))));
  settle();
  auto* c = cell(0);
  ASSERT_NE(c, nullptr);
  const QImage shot = grab(list->view());
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(shot.save(folder.filePath("layer-list-checkerboard.png")));
  // The image's drawn rectangle inside the thumbnail view, moved into the list view's coordinates
  // to match the screenshot.
  const QRect picture = c->thumbnailView()->functionalRect().toAlignedRect().translated(
      c->mapTo(list->view(), c->thumbnailView()->pos()));
  ASSERT_GT(picture.width(), 20);
  const auto at = [&](int x, int y) { return shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio()); };
  std::set<QRgb> right;
  // Samples every third pixel, 2 in from the edges, so the thumbnail's border is not sampled.
  for (int y = picture.top() + 2; y < picture.bottom(); y += 3) {
    EXPECT_EQ(at(picture.left() + picture.width() / 4, y), QColor(20, 20, 20)) << y;
    for (int x = picture.center().x() + 2; x < picture.right(); x += 3) right.insert(at(x, y).rgba());
  }
  // The transparent half must show only the two checker colours, never the list's background.
  EXPECT_EQ(right, (std::set<QRgb>{vl::NSImageView::kCheckerLight, vl::NSImageView::kCheckerDark}));
}

TEST_F(LayersListTest, Screenshots) {
  auto shots = colouredCanvas({32, 32}, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}});
  shots->layers()[1]->setVisible(false);
  list->view()->setGeometry(0, 0, 160, 600);
  list->setCanvas(shots);
  settle();
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  const QColor background(0x14, 0x14, 0x14);
  for (const bool rightSide : {false, true}) {
    platform::UserDefaults::standard().set("LayersRightSide", rightSide);
    platform::NotificationCenter::defaultCenter().post("LayersRightSideChanged");
    drain();
    const QImage shot = grab(list->view());
    ASSERT_TRUE(shot.save(folder.filePath(rightSide ? "layer-list-ltr.png" : "layer-list-rtl.png")));
    // Top row blue, bottom row red; the hidden green row at 0.5 opacity over the 0x14 background
    // gives (10, 137, 10).
    const std::vector<QColor> expected{QColor(0, 0, 255),
                                       QColor((0 + 0x14) / 2, (255 + 0x14) / 2, (0 + 0x14) / 2),
                                       QColor(255, 0, 0)};
    for (int row = 0; row < 3; ++row) {
      auto* c = cell(row);
      const QPoint centre = c->mapTo(list->view(), c->thumbnailView()->geometry().center());
      const QColor got = shot.pixelColor(centre * shot.devicePixelRatio());
      EXPECT_NEAR(got.red(), expected[row].red(), 2) << row;
      EXPECT_NEAR(got.green(), expected[row].green(), 2) << row;
      EXPECT_NEAR(got.blue(), expected[row].blue(), 2) << row;
    }
    // The selected top row is gray 4 beside its thumbnail; the others the table's colour.
    const QPoint selectedSpot = cell(0)->mapTo(list->view(), QPoint(cell(0)->width() / 2, 1));
    EXPECT_EQ(shot.pixelColor(selectedSpot), ui::SystemColor::systemGray4());
    const QPoint plainSpot = cell(1)->mapTo(list->view(), QPoint(cell(1)->width() / 2, 1));
    EXPECT_EQ(shot.pixelColor(plainSpot), background);
  }

  QMenu* menu = rightClickRow(1);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(texts(menu), (QStringList{"Show", "Duplicate", "Merge Down", "Delete"}));
  ASSERT_TRUE(grab(menu).save(folder.filePath("layer-list-row-menu.png")));
  closePopups();
  auto* add = qobject_cast<AddLayerTableViewCell*>(table()->cellForItem({0, 0}));
  // A right click on the add button opens the same add menu as a hold.
  QTest::mouseClick(add->addButton(), Qt::RightButton);
  drain();
  menu = openLayersPopup();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(texts(menu), (QStringList{"New Layer", "Add Layer from Photos Library"}));
  ASSERT_TRUE(grab(menu).save(folder.filePath("layer-list-add-menu.png")));
  closePopups();
}

}  // namespace
}  // namespace velto
