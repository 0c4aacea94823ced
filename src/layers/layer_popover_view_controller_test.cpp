// The layer properties popover over a real canvas with an undo manager, opened from the layer
// list's more button in the test window: loading, every control's effect, the blend menu, the
// list's answer to visibility, the name, undo steps and presentation.
#include "layers/layer_popover_view_controller.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTest>

#include <set>

#include "documents/testing/recording_telemetry.h"
#include "layers/layers_view_controller.h"
#include "platform/notification_center.h"
#include "platform/testing/build_path.h"
#include "platform/undo_manager.h"
#include "platform/user_defaults.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/menu.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

// The blend menu opens as a real popup, so the active popup widget is that menu; this is null when
// no popup is open or the popup is not a QMenu.
QMenu* openPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// The fixture is a three-layer 16 x 16 canvas with its own undo manager, shown in a layers list
// inside the test window's root view controller.
class LayerPopoverTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    ui::testing::UiFixture::SetUp();
    undo = platform::UndoManager::create();
    undo->setGroupsByEvent(false);
    canvas = vl::testing::threeLayerCanvas({16, 16});
    canvas->setUndoManager(undo);
    root = std::make_shared<ui::ViewController>();
    window().setRootViewController(root);
    list = std::make_shared<LayersViewController>();
    root->addChild(list);
    list->view()->setParent(root->view());
    list->view()->setGeometry(0, 0, 240, 600);
    list->view()->show();
    // setCanvas reloads the table and schedules a thumbnail for each layer; drain lets that queued
    // work finish before a test starts.
    list->setCanvas(canvas);
    drain();
  }
  void TearDown() override {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    drain();
    // The first drain runs queued work while the list is alive. The second lets thumbnail jobs,
    // which hold the list strongly, release it before the base teardown.
    list.reset();
    drain();
    ui::testing::UiFixture::TearDown();
  }
  // Opens the popover from the row's more button, as a click does, once the row is shown and the
  // last popover has gone (both may wait for work on other threads on a busy machine).
  LayerPopoverViewController* openFor(int row) {
    LayerTableViewCell* cell = nullptr;
    if (!pumpUntil([&] {
          // Section 1 is the layer section, and row 0 shows the top layer.
          cell = qobject_cast<LayerTableViewCell*>(list->tableView()->cellForItem({1, row}));
          // The wait also covers the last popover being gone, since the list has a single
          // presented controller.
          return cell != nullptr && list->presentedViewController() == nullptr;
        })) {
      return nullptr;
    }
    tap(cell->moreButton());
    // If the popover never appears, this returns null, which the callers check with ASSERT_NE.
    pumpUntil([&] { return list->presentedViewController() != nullptr; });
    return dynamic_cast<LayerPopoverViewController*>(list->presentedViewController());
  }
  // Undoing everything and then redoing the same number of steps counts the steps and leaves the
  // canvas as it was: three undone, three redone, returns 3.
  int undoSteps() {
    int steps = 0;
    while (undo->canUndo()) {
      undo->undo();
      ++steps;
    }
    for (int i = 0; i < steps; ++i) undo->redo();
    return steps;
  }
  std::shared_ptr<platform::UndoManager> undo;
  std::shared_ptr<vl::Canvas> canvas;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<LayersViewController> list;
};

TEST_F(LayerPopoverTest, LoadsTheLayerAsItIs) {
  // Rows: 0 "Top", 1 the middle (37.5, blend 26), 2 the hidden bottom.
  auto* bottom = openFor(2);
  ASSERT_NE(bottom, nullptr);
  // The bottom row is index 0, so there is nothing to merge into; with three layers, delete is
  // allowed.
  EXPECT_FALSE(bottom->mergeButton->isEnabled());
  EXPECT_TRUE(bottom->deleteButton->isEnabled());
  // The switch is on for a shown layer, so the hidden bottom reads off and the middle reads on.
  EXPECT_FALSE(bottom->hiddenSwitch->isOn());
  bottom->dismiss(false);
  drain();

  auto* middle = openFor(1);
  ASSERT_NE(middle, nullptr);
  // 37.5 survives the slider's tenths as 375 steps divided by 10.
  EXPECT_DOUBLE_EQ(middle->opacitySlider->value(), 37.5);
  // The fixture's blend number 26 is titled Darker Color in the menu.
  EXPECT_EQ(middle->blendModeButton->text(), "Darker Color");
  EXPECT_TRUE(middle->mergeButton->isEnabled());
  EXPECT_TRUE(middle->hiddenSwitch->isOn());
  EXPECT_EQ(middle->nameField->text().toStdString(), canvas->layers()[1]->name());
  middle->dismiss(false);
  drain();

  // This one-layer canvas is never presented; calling view() loads the view, which creates the
  // outlets.
  auto single = vl::Canvas::initWithSize({4, 4}, {0, 0, 0, 0});
  auto alone = LayerPopoverViewController::create(single->layers()[0], single);
  alone->view();
  // With a single layer, neither delete nor merge is possible.
  EXPECT_FALSE(alone->deleteButton->isEnabled());
  EXPECT_FALSE(alone->mergeButton->isEnabled());
}

TEST_F(LayerPopoverTest, ControlsChangeTheLayerThroughTheCoreAndOnlyMergeDeleteDuplicateClose) {
  struct Case {
    const char* control;
    std::function<void(vl::Canvas&, vl::Layer&)> expected;  // the same change made directly
    bool closes;
  };
  // Each button's tool tip is paired with the same change made directly on the core: Rotate 90°
  // matches a core rotation of 270, Rotate 270° one of 90, and 180 matches 180.
  const std::vector<Case> cases = {
      {"Rotate 90°", [](vl::Canvas& c, vl::Layer& l) { c.rotateLayer(l, 270); }, false},
      {"Rotate 180°", [](vl::Canvas& c, vl::Layer& l) { c.rotateLayer(l, 180); }, false},
      {"Rotate 270°", [](vl::Canvas& c, vl::Layer& l) { c.rotateLayer(l, 90); }, false},
      {"Flip Horizontally", [](vl::Canvas& c, vl::Layer& l) { c.flipLayerHorizontally(l); }, false},
      {"Flip Vertically", [](vl::Canvas& c, vl::Layer& l) { c.flipLayerVertically(l); }, false},
      {"Merge Down", [](vl::Canvas& c, vl::Layer& l) { c.mergeDownLayer(l); }, true},
      {"Duplicate", [](vl::Canvas& c, vl::Layer&) { c.duplicateLayerAtIndex(1); }, true},
      {"Delete", [](vl::Canvas& c, vl::Layer& l) { c.removeLayer(l); }, true},
  };
  for (const Case& c : cases) {
    // An asymmetric 3 x 2 pattern in a 4 x 4 canvas, on top of a second layer.
    auto make = [] {
      // Two identical canvases are built, one shown in the list and one changed directly as the
      // reference.
      auto cv = vl::Canvas::initWithSize({4, 4}, {0, 0, 0, 0});
      cv->pasteLayerWithImage(*vl::testing::patternImage({3, 2}, 7), [] { return false; });
      return cv;
    };
    auto shown = make();
    auto reference = make();
    // layers()[1] is the pasted layer, the top one, which row 0 shows.
    c.expected(*reference, *reference->layers()[1]);
    list->setCanvas(shown);
    drain();
    auto* popover = openFor(0);
    ASSERT_NE(popover, nullptr) << c.control;
    ASSERT_NE(popover->buttonNamed(c.control), nullptr) << c.control;
    tap(popover->buttonNamed(c.control));
    // The wait covers both the pixels and the presentation, since a closing popover goes away only
    // after the change.
    pumpUntil([&] {
      return vl::testing::sameCanvas(*reference, *shown) &&
             presented().contains("velto.LayerPopoverViewController") == !c.closes;
    });
    EXPECT_TRUE(vl::testing::sameCanvas(*reference, *shown)) << c.control;
    EXPECT_EQ(presented().contains("velto.LayerPopoverViewController"), !c.closes) << c.control;
    // Transforms leave the popover open; it is dismissed so that the next case's openFor, which
    // waits for no presented controller, can go on.
    if (!c.closes) {
      list->presentedViewController()->dismiss(false);
      drain();
    }
  }
}

TEST_F(LayerPopoverTest, SliderSwitchAndStaleLayers) {
  auto* popover = openFor(0);
  ASSERT_NE(popover, nullptr);
  // Index 2 of three layers is the top layer, row 0.
  const auto top = canvas->layers()[2];
  // A drag of twenty steps is one undo step and ends at 80.0.
  const int before = undoSteps();
  // The values run from 89.5 at i = 1 down to 80.0 at i = 20, in steps of 0.5.
  for (int i = 1; i <= 20; ++i) popover->opacitySlider->setValue(80.0 + (20 - i) * 0.5);
  EXPECT_DOUBLE_EQ(top->opacity(), 80.0);
  EXPECT_EQ(undoSteps(), before + 1);

  // The switch hides the layer; the list dims the row at once; the popover stays.
  tap(popover->hiddenSwitch);
  EXPECT_FALSE(top->visible());
  auto* cell = qobject_cast<LayerTableViewCell*>(list->tableView()->cellForItem({1, 0}));
  // The list hears the visibility change and dims the row to 0.5 at once.
  EXPECT_DOUBLE_EQ(cell->thumbnailView()->opacity(), 0.5);
  EXPECT_TRUE(presented().contains("velto.LayerPopoverViewController"));

  // Duplicating a layer removed behind the popover does nothing and leaves it open.
  canvas->removeLayer(*top);
  // The popover's layer is no longer in the canvas, so the count stays at 2.
  popover->duplicate();
  EXPECT_EQ(canvas->countOfLayers(), 2);
  EXPECT_TRUE(presented().contains("velto.LayerPopoverViewController"));
  popover->dismiss(false);
  drain();

  // Delete after the canvas went down to one layer behind the popover leaves that layer.
  auto* second = openFor(0);
  // The second popover is on the remaining upper layer; removing index 0 leaves that layer alone,
  // and deleting it would empty the canvas.
  canvas->removeLayerAtIndex(0);
  ASSERT_EQ(canvas->countOfLayers(), 1);
  second->deleteLayer();
  drain();
  EXPECT_EQ(canvas->countOfLayers(), 1);

  // Every change is undone by the canvas's undo manager.
  while (undo->canUndo()) undo->undo();
  EXPECT_EQ(canvas->countOfLayers(), 3);
  EXPECT_EQ(canvas->layers()[2], top);
  EXPECT_TRUE(top->visible());
  EXPECT_DOUBLE_EQ(top->opacity(), 100.0);
}

TEST_F(LayerPopoverTest, BlendMenuGroupsEventAndCheckMark) {
  // The recorder collects every telemetry event sent while it is in scope.
  velto::testing::RecordingTelemetry telemetry;
  auto* popover = openFor(1);
  ASSERT_NE(popover, nullptr);
  tap(popover->blendModeButton);
  QMenu* menu = openPopup();
  ASSERT_NE(menu, nullptr);
  QStringList titles;
  int separators = 0;
  QString checked;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      ++separators;
    } else {
      titles << action->text();
      if (action->isChecked()) checked = action->text();
    }
  }
  EXPECT_EQ(titles, (QStringList{"Normal", "Darken", "Multiply", "Color Burn", "Darker Color", "Lighten", "Screen",
                                 "Color Dodge", "Lighter Color", "Overlay", "Soft Light", "Hard Light", "Difference",
                                 "Exclusion", "Hue", "Saturation", "Color", "Luminosity"}));
  // Six groups give five separators between them.
  EXPECT_EQ(separators, 5);
  EXPECT_EQ(checked, "Darker Color");
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  // The menu image is saved under the test output's screenshots folder.
  ASSERT_TRUE(grab(menu).save(folder.filePath("layer-popover-blend-menu.png")));

  // The event goes first, then the layer changes: when the canvas tells of the change, the event
  // has been sent.
  const auto middle = canvas->layers()[1];
  std::vector<std::size_t> eventsAtChange;
  // At each canvas change, the observer records how many SelectBlendMode events have been sent so
  // far.
  platform::ObserverToken changes = platform::NotificationCenter::defaultCenter().addObserver(
      vl::CanvasChangedNotificationName, canvas.get(),
      [&](const platform::Notification&) { eventsAtChange.push_back(telemetry.eventCount("SelectBlendMode")); });
  for (QAction* action : menu->actions()) {
    if (action->text() == "Hue") action->trigger();
  }
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  drain();
  ASSERT_EQ(telemetry.calls().size(), 1u);
  EXPECT_EQ(telemetry.events(), std::vector<std::string>{"SelectBlendMode"});
  // Hue is blend number 12, sent as the string "12".
  EXPECT_EQ(telemetry.calls()[0].properties, (velto::TelemetryProperties{{"mode", "12"}}));
  ASSERT_FALSE(eventsAtChange.empty());
  EXPECT_EQ(eventsAtChange.front(), 1u) << "the layer changed before the event was sent";
  EXPECT_EQ(middle->blendMode(), 12);
  EXPECT_EQ(popover->blendModeButton->text(), "Hue");
  tap(popover->blendModeButton);
  menu = openPopup();
  ASSERT_NE(menu, nullptr);
  QStringList checkedNow;
  for (QAction* action : menu->actions()) {
    if (action->isChecked()) checkedNow << action->text();
  }
  EXPECT_EQ(checkedNow, QStringList{"Hue"});
  for (QAction* action : menu->actions()) {
    if (action->text() == "Lighter Color") action->trigger();
  }
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  drain();
  // Lighter Color is blend number 27, and a second event is sent.
  EXPECT_EQ(middle->blendMode(), 27);
  EXPECT_EQ(telemetry.eventCount("SelectBlendMode"), 2u);
}

TEST_F(LayerPopoverTest, NameIsAppliedAtTheEndOfEditingAndOnAnOutsideClick) {
  auto* popover = openFor(0);
  ASSERT_NE(popover, nullptr);
  const auto top = canvas->layers()[2];
  const int before = undoSteps();
  popover->nameField->setFocus();
  popover->nameField->selectAll();
  QTest::keyClicks(popover->nameField, "Sky");
  drain();
  // Typing alone does not rename the layer; the name is applied only when editing ends.
  EXPECT_EQ(top->name(), "Top");  // still editing
  // A click outside ends editing and dismisses the popover; the rename adds one undo step.
  tapOutside();
  pumpUntil([&] { return !presented().contains("velto.LayerPopoverViewController"); });
  EXPECT_EQ(top->name(), "Sky");
  EXPECT_FALSE(presented().contains("velto.LayerPopoverViewController"));
  EXPECT_EQ(undoSteps(), before + 1);

  popover = openFor(0);
  ASSERT_NE(popover, nullptr);
  popover->nameField->setFocus();
  popover->nameField->selectAll();
  QTest::keyClick(popover->nameField, Qt::Key_Backspace);
  QTest::keyClick(popover->nameField, Qt::Key_Return);
  drain();
  // Return ends editing, and an empty name is applied as typed, adding a second undo step.
  EXPECT_EQ(top->name(), "");
  EXPECT_EQ(undoSteps(), before + 2);
}

TEST_F(LayerPopoverTest, ArrowFollowsTheListsDirection) {
  auto* popover = openFor(0);
  ASSERT_NE(popover, nullptr);
  // By default the list runs right to left, so the arrow points left and the panel opens to the
  // right of the more button.
  EXPECT_EQ(popover->popoverPresentation().arrowDirection(), unsigned(ui::kPopoverArrowLeft));
  // Beside the button: the panel starts right of the more button.
  auto* cell = qobject_cast<LayerTableViewCell*>(list->tableView()->cellForItem({1, 0}));
  const QRect button(cell->moreButton()->mapTo(&window(), QPoint(0, 0)), cell->moreButton()->size());
  const QRect panel(popover->view()->mapTo(&window(), QPoint(0, 0)), popover->view()->size());
  EXPECT_GE(panel.left(), button.right());
  popover->dismiss(false);
  drain();

  // Setting the right-side default and posting its notification flips the list's direction; a
  // popover opened after that asks for a right arrow.
  platform::UserDefaults::standard().set("LayersRightSide", true);
  platform::NotificationCenter::defaultCenter().post("LayersRightSideChanged");
  drain();
  popover = openFor(0);
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(popover->popoverPresentation().arrowDirection(), unsigned(ui::kPopoverArrowRight));
}

TEST_F(LayerPopoverTest, Screenshot) {
  auto middle = canvas->layers()[1];
  middle->setName("Sky");
  middle->setVisible(true);
  auto* popover = openFor(1);
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(popover->nameField->text(), "Sky");
  EXPECT_EQ(popover->blendModeButton->text(), "Darker Color");
  const QImage shot = grab(&window());
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  ASSERT_TRUE(shot.save(folder.filePath("layer-popover.png")));
  // All three closing actions show as visible buttons whose text matches their tool tip.
  for (const char* title : {"Merge Down", "Duplicate", "Delete"}) {
    auto* button = popover->buttonNamed(title);
    ASSERT_NE(button, nullptr) << title;
    EXPECT_TRUE(button->isVisible()) << title;
    EXPECT_EQ(button->text(), title);
  }
  // The panel is not one flat colour.
  const QImage panel = grab(popover->view());
  std::set<QRgb> colours;
  for (int y = 0; y < panel.height(); y += 3) {
    for (int x = 0; x < panel.width(); x += 3) colours.insert(panel.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 10u);
}

}  // namespace
}  // namespace velto
