/*
 * Drives the background chooser the way the app presents it. Each test uses a fixture window whose
 * root controller presents a navigation controller with the chooser's hosting controller first.
 * The library gets two user backgrounds, Sky and Flat, through a separate manager before the
 * chooser opens. Tests work it by taps, menus, keys and the editing sheet, then check the tiles,
 * the library's files, notifications and recorded telemetry events. The helpers reach the chooser
 * and its sheet through the controllers, so sheet() and sheetNavigation() return null once the
 * sheet is dismissed. TearDown dismisses anything still shown and restores the feature level, so
 * no test affects the next.
 */
#include "backgrounds/backgrounds_popover_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <fstream>
#include <iterator>

#include "backgrounds/background_editing_view.h"
#include "backgrounds/background_editors.h"
#include "backgrounds/background_library.h"
#include "backgrounds/background_transfer.h"
#include "backgrounds/background_views.h"
#include "backgrounds/testing/screenshots.h"
#include "documents/testing/recording_telemetry.h"
#include "platform/application.h"
#include "tessellum/core/background_manager.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/application_host.h"
#include "ui/bar_button_item.h"
#include "ui/focus_ring.h"
#include "ui/menu.h"
#include "ui/navigation_controller.h"
#include "ui/share_sheet.h"
#include "ui/testing/picker_responder.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// A kind the sheet does not know: a flat background that reports kind 7.
class OddBackground : public vl::MonotoneBackground {
 public:
  // No editor handles kind 7, so the sheet shows its unsupported-type notice for it.
  std::int64_t type() const override { return 7; }
};

std::vector<std::string> namesOf(const std::vector<std::shared_ptr<vl::Background>>& list) {
  std::vector<std::string> names;
  // A background without a name becomes "", so the result stays index-aligned with the input.
  for (const auto& b : list) names.push_back(b->name().value_or(""));
  return names;
}

QStringList titlesOf(const std::shared_ptr<ui::Menu>& menu) {
  QMenu shown;
  // Builds the ui::Menu into a temporary QMenu, so the titles read are the ones the user would
  // see.
  ui::fillQMenu(&shown, *menu);
  QStringList titles;
  for (QAction* action : shown.actions())
    if (!action->isSeparator()) titles << action->text();
  return titles;
}

// Runs the entry of that title of `menu`; false when there is none.
bool choose(const std::shared_ptr<ui::Menu>& menu, const QString& title) {
  QMenu shown;
  ui::fillQMenu(&shown, *menu);
  for (QAction* action : shown.actions()) {
    // The first top-level action with that exact text is triggered. Nested submenus are not
    // searched.
    if (action->text() == title) {
      action->trigger();
      return true;
    }
  }
  return false;
}

std::map<std::string, platform::Data> libraryFiles() {
  std::map<std::string, platform::Data> files;
  // Every regular file under the folder is keyed by its path relative to the folder. Two snapshots
  // compare equal only if no file was added, removed or changed in content.
  for (const auto& entry : fs::recursive_directory_iterator(backgroundsDirectory())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().lexically_relative(backgroundsDirectory()).string()] =
        platform::Data(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

class BackgroundsPopoverViewTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    root_ = std::make_shared<ui::ViewController>();
    window().setRootViewController(root_);
    // The root controller is set up and the queue drained before the library is touched, so the
    // chooser presented later starts from a settled window.
    drain();
    auto library = makeBackgroundManager();
    sky_ = vl::MonotoneBackground::initWithName("Sky", {90, 160, 250, 255});
    // Both backgrounds are added before any chooser exists, so they follow the built-in entries
    // and Flat ends the list.
    library->addBackground(sky_, nullptr);
    library->addBackground(vl::MonotoneBackground::initWithName("Flat", {10, 10, 10, 255}), nullptr);
  }
  void TearDown() override {
    if (root_->presentedViewController()) {
      // Dismissal without animation, followed by a drain, leaves nothing presented for the next
      // test.
      root_->dismiss(false);
      drain();
    }
    // Two tests lower the level to 15; resetting it here keeps the lower level from reaching the
    // next test.
    platform::Application::shared().setFeatureLevelForTesting(platform::Application::kFeatureLevel);
    UiFixture::TearDown();
  }

  // Presents the chooser as the editor and the animation preview do.
  void presentChooser(BackgroundsPopoverView::PickedBackgroundHandler handler = {}) {
    // The handler may be empty; WithoutAHandlerATapOnlyRecordsTheEvent relies on that.
    navigation_ = BackgroundsPopoverView::makePresentedController(std::move(handler));
    root_->present(navigation_, true);
    drain();
  }
  ui::HostingController& chooserHost() {
    // The chooser is the navigation controller's first, root view controller.
    return static_cast<ui::HostingController&>(*navigation_->viewControllers().front());
  }
  BackgroundsPopoverView& chooser() { return static_cast<BackgroundsPopoverView&>(chooserHost().screen()); }
  ui::NavigationController* sheetNavigation() {
    // The editing sheet is presented by the chooser's hosting controller; this is null when no
    // sheet is shown.
    return dynamic_cast<ui::NavigationController*>(chooserHost().presentedViewController());
  }
  BackgroundEditingView* sheet() {
    auto* navigation = sheetNavigation();
    if (!navigation) return nullptr;
    auto* hosting = dynamic_cast<ui::HostingController*>(navigation->topViewController());
    return hosting ? dynamic_cast<BackgroundEditingView*>(&hosting->screen()) : nullptr;
  }
  void openSheet(EditingState state) {
    // Setting editingState is what presents the sheet; the drain lets the presentation finish.
    chooser().state().editingState = std::move(state);
    drain();
  }
  BackgroundPreviewView* tileNamed(const std::string& name) {
    for (auto* tile : chooser().tiles())
      if (tile->background()->name() == name) return tile;
    return nullptr;
  }
  std::shared_ptr<vl::Background> libraryNamed(const std::string& name) {
    // Reads the library through the model's manager, separately from the tiles on screen.
    for (const auto& b : chooser().viewModel()->manager()->allBackgrounds())
      if (b->name() == name) return b;
    return nullptr;
  }

  std::shared_ptr<ui::ViewController> root_;
  std::shared_ptr<ui::NavigationController> navigation_;
  std::shared_ptr<vl::MonotoneBackground> sky_;
  // Collects the telemetry events the chooser records, so tests can count and order them.
  testing::RecordingTelemetry telemetry_;
  // Answers the share sheet in advance with an activity and a destination.
  ui::testing::PickerResponder responder_;
};

TEST_F(BackgroundsPopoverViewTest, PresentedAsAPageSheetWithAllBackgroundsInOrder) {
  presentChooser();
  EXPECT_EQ(navigation_->modalPresentationStyle(), ui::ModalPresentationStyle::pageSheet);
  EXPECT_EQ(navigation_->barStyle(), ui::BarStyle::black);
  EXPECT_EQ(chooserHost().title(), "Backgrounds");
  EXPECT_EQ(chooser().cancelItem()->tint(), QColor(Qt::white));
  EXPECT_EQ(chooser().addItem()->tint(), QColor(Qt::white));
  EXPECT_EQ(chooser().addItem()->symbolName(), "plus");
  EXPECT_EQ(chooser().addItem()->view()->accessibleName(), "Add");

  const auto all = chooser().viewModel()->manager()->allBackgrounds();
  const auto tiles = chooser().tiles();
  ASSERT_EQ(tiles.size(), all.size());
  // There is one tile per library entry, in the manager's order, each showing that same background
  // object.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(tiles[i]->background(), all[i]) << i;
  // Flat was added last in SetUp, so it ends the list.
  EXPECT_EQ(namesOf(all).back(), "Flat");
}

TEST_F(BackgroundsPopoverViewTest, BeforeTheFirstLoadOnlyTheHelpTextShows) {
  auto hosting = std::make_shared<ui::HostingController>(
      std::make_unique<BackgroundsPopoverView>(std::make_shared<BackgroundsPopoverViewModel>(), nullptr));
  // view() builds the screen but never makes it appear, so startObserving() never runs and the
  // list stays empty.
  hosting->view();  // built, never on screen
  drain();
  auto& screen = static_cast<BackgroundsPopoverView&>(hosting->screen());
  EXPECT_TRUE(screen.tiles().empty());
  EXPECT_TRUE(screen.helpLabel()->text().startsWith("Select a background to be drawn under the canvas"));
  EXPECT_TRUE(screen.helpLabel()->wordWrap());
}

TEST_F(BackgroundsPopoverViewTest, TapsAndCancelReachTheHandlerAfterTheEvent) {
  std::vector<std::shared_ptr<vl::Background>> picked;
  std::vector<std::size_t> eventsSeen;
  int calls = 0;
  presentChooser([&](std::shared_ptr<vl::Background> background) {
    ++calls;
    picked.push_back(background);
    // Records the event count when the handler runs, to show the event was logged before the call.
    eventsSeen.push_back(telemetry_.eventCount("ChangedBackground"));
  });
  auto* tile = tileNamed("Sky");
  ASSERT_TRUE(tile);
  tap(tile);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(picked[0], tile->background());
  EXPECT_EQ(eventsSeen[0], 1u);  // recorded before the handler ran

  tap(chooser().cancelItem()->view());
  ASSERT_EQ(calls, 2);
  // Cancel calls the handler with null and logs no ChangedBackground event.
  EXPECT_EQ(picked[1], nullptr);
  EXPECT_EQ(telemetry_.eventCount("ChangedBackground"), 1u);

  // A right click opens the context menu and is no tap.
  QTest::mouseClick(tile, Qt::RightButton);
  drain();
  EXPECT_EQ(calls, 2);
  // Closes the context menu the right click opened, if any, before the next step.
  if (auto* popup = QApplication::activePopupWidget()) popup->close();
  drain();

  // Nor is a press held until the context menu opens.
  QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(50, 50));
  // Holds the left button down for 600 ms on the fixture clock, long enough here for the press to
  // open the context menu.
  clock().advance(std::chrono::milliseconds(600));
  drain();
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(menu);
  QStringList titles;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) titles << action->text();
  EXPECT_EQ(titles, QStringList({"Edit", "Share", "Delete"}));
  menu->close();
  // The release after the menu closes must not count as a tap: calls and events stay unchanged.
  QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(50, 50));
  drain();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(telemetry_.eventCount("ChangedBackground"), 1u);
}

TEST_F(BackgroundsPopoverViewTest, WithoutAHandlerATapOnlyRecordsTheEvent) {
  presentChooser();
  tap(chooser().tiles().front());
  tap(chooser().cancelItem()->view());
  // With no handler, the tile tap still logs its one event, and Cancel logs nothing.
  EXPECT_EQ(telemetry_.events(), std::vector<std::string>({"ChangedBackground"}));
}

TEST_F(BackgroundsPopoverViewTest, MenusFollowTheKindAndTheFeatureLevel) {
  presentChooser();
  auto preset = chooser().tiles().front()->background();
  ASSERT_TRUE(preset->isBuiltIn());
  // A built-in background can only be shared, not edited or deleted.
  EXPECT_EQ(titlesOf(chooser().contextMenu(preset)), QStringList({"Share"}));
  EXPECT_EQ(titlesOf(chooser().contextMenu(tileNamed("Sky")->background())), QStringList({"Edit", "Share", "Delete"}));
  EXPECT_EQ(titlesOf(chooser().addMenu()), QStringList({"Flat", "Checkerboard", "Slashed", "Image"}));

  // At level 15, Image leaves the add menu and Share leaves every context menu, so a preset's menu
  // becomes empty.
  platform::Application::shared().setFeatureLevelForTesting(15);
  // The bar item's own menu must give the same three kinds at this level.
  EXPECT_EQ(titlesOf(chooser().addItem()->menu()), QStringList({"Flat", "Checkerboard", "Slashed"}));
  EXPECT_TRUE(titlesOf(chooser().contextMenu(preset)).isEmpty());
  EXPECT_EQ(titlesOf(chooser().contextMenu(tileNamed("Sky")->background())), QStringList({"Edit", "Delete"}));
}

TEST_F(BackgroundsPopoverViewTest, DeleteRecyclesAtOnceWithoutAnEvent) {
  presentChooser();
  const std::size_t before = chooser().tiles().size();
  ASSERT_TRUE(choose(chooser().contextMenu(tileNamed("Sky")->background()), "Delete"));
  drain();
  // Delete takes the tile away right after the drain, with no confirmation step.
  EXPECT_EQ(chooser().tiles().size(), before - 1);
  EXPECT_FALSE(tileNamed("Sky"));
  EXPECT_TRUE(telemetry_.events().empty());
  const fs::path recycled = backgroundsDirectory() / vl::BackgroundManager::kRecycledFolder;
  ASSERT_TRUE(fs::is_directory(recycled));
  // Recycling moves Sky into the recycled folder as exactly one entry; it does not erase it.
  EXPECT_EQ(std::distance(fs::directory_iterator(recycled), fs::directory_iterator()), 1);
}

TEST_F(BackgroundsPopoverViewTest, ShareSavesABackgroundFile) {
  presentChooser();
  responder_.chooseActivity(ui::ShareSheetController::kSaveToFileActivity);
  // The responder picks "save to file" and the destination before Share asks, so no dialog waits
  // for input.
  responder_.chooseDestination(dataRoot() / "Sky");
  auto sky = tileNamed("Sky")->background();
  ASSERT_TRUE(choose(chooser().contextMenu(sky), "Share"));
  const fs::path file = dataRoot() / "Sky.vlbgnd";
  // The file appears some time after the menu action, so the test pumps events until it exists.
  // The saved name is the destination with ".vlbgnd" added.
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(file); }));
  drain();
  std::ifstream in(file, std::ios::binary);
  auto back = importBackgroundTransfer(platform::Data(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(back.ok());
  // Importing the saved file must give back a background equal to Sky.
  EXPECT_TRUE(vl::testing::sameBackground(sky.get(), back->get()));
}

TEST_F(BackgroundsPopoverViewTest, ChangesThroughAnotherManagerShowInTheOpenGrid) {
  presentChooser();
  const std::size_t before = chooser().tiles().size();
  auto other = makeBackgroundManager();
  auto moon = vl::CheckeredBackground::init();
  moon->setName("Moon");
  other->addBackground(moon, nullptr);
  drain();
  // The open grid reloads from the notification alone, with no action in the chooser.
  ASSERT_EQ(chooser().tiles().size(), before + 1);
  EXPECT_EQ(chooser().tiles().back()->nameLabel()->fullText(), "Moon");
  // A second entry of the same identity keeps its own tile.
  auto twin = vl::CheckeredBackground::init();
  twin->setName("Moon");
  other->addBackground(twin, nullptr);
  // The list is captured before recycling, because each recycle changes the library.
  auto all = other->allBackgrounds();
  drain();
  // Tiles and the model's list must match one for one, even with two entries named Moon.
  EXPECT_EQ(chooser().tiles().size(), chooser().viewModel()->backgrounds().size());
  for (const auto& b : all)
    if (b->name() == "Moon") other->recycleBackground(*b);
  drain();
  EXPECT_EQ(chooser().tiles().size(), before);
}

TEST_F(BackgroundsPopoverViewTest, SaveIsEnabledOnlyForANameNoOtherBackgroundHas) {
  presentChooser();
  struct Case {
    bool adding;
    std::optional<std::string> originalName;
    QString typed;
    bool enabled;
  };
  // Save is off for an empty name or one already in the library, built in (White) or user (Sky,
  // Flat). Three spaces count as a name. The original's own name is allowed, whether adding with
  // an original named Flat or editing Sky. The check is case-sensitive, so "sky" passes when
  // editing.
  const std::vector<Case> cases = {
      {true, std::nullopt, "", false},    {true, std::nullopt, "   ", true},  {true, std::nullopt, "Sky", false},
      {true, std::nullopt, "White", false}, {true, std::nullopt, "Moon", true}, {true, std::nullopt, "Flat", false},
      {true, "Flat", "Flat", true},        {false, "Sky", "Sky", true},       {false, "Sky", "Flat", false},
      {false, "Sky", "sky", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString() + (c.adding ? " adding" : " editing"));
    std::shared_ptr<vl::Background> original;
    if (c.adding) {
      original = vl::MonotoneBackground::init();
      original->setName(c.originalName);
    } else {
      original = libraryNamed(*c.originalName);
    }
    ASSERT_TRUE(original);
    // Adding works on a new object; editing works on a copy of the library entry, so changes stay
    // off the library until saved.
    auto background = c.adding ? std::shared_ptr<vl::Background>(vl::MonotoneBackground::init()) : original->copy();
    openSheet(EditingState{background, original, c.adding});
    ASSERT_TRUE(sheet());
    if (!c.adding) {
      // The editing sheet opens with the original's name already filled in.
      EXPECT_EQ(sheet()->nameField()->text(), QString::fromStdString(*original->name()));
    }
    sheet()->nameField()->setText(c.typed);
    EXPECT_EQ(sheet()->saveItem()->isEnabled(), c.enabled);
    EXPECT_EQ(sheet()->saveItem()->title(), c.adding ? "Add" : "Save");
    sheet()->cancel();
    drain();
    // Cancel must dismiss the sheet before the next case opens one.
    ASSERT_FALSE(sheetNavigation());
  }
}

TEST_F(BackgroundsPopoverViewTest, SavingAnEditReplacesInPlaceAndAddingAppends) {
  presentChooser();
  int replaced = 0, added = 0;
  platform::ObserverBag bag;
  auto& center = platform::NotificationCenter::defaultCenter();
  // Counts the library's replaced and added notifications separately, to tell an edit from an add.
  bag += center.addObserver(vl::BackgroundManagerBackgroundReplacedNotificationName, nullptr,
                            [&](const platform::Notification&) { ++replaced; });
  bag += center.addObserver(vl::BackgroundManagerBackgroundAddedNotificationName, nullptr,
                            [&](const platform::Notification&) { ++added; });
  auto names = namesOf(chooser().viewModel()->manager()->allBackgrounds());
  // Sky's index is noted so the test can check that the saved edit stays at that position.
  const auto skyAt = std::find(names.begin(), names.end(), "Sky") - names.begin();

  ASSERT_TRUE(choose(chooser().contextMenu(tileNamed("Sky")->background()), "Edit"));
  drain();
  ASSERT_TRUE(sheet());
  EXPECT_EQ(sheetNavigation()->topViewController()->title(), "Edit Background");
  auto* editor = dynamic_cast<MonotoneBackgroundView*>(sheet()->editor());
  ASSERT_TRUE(editor);
  editor->colorWell()->openDialog();
  editor->colorWell()->dialog()->setCurrentColor(QColor(1, 2, 3, 255));
  editor->colorWell()->dialog()->close();
  // Saving the edit dismisses the sheet and clears editingState, as the next checks require.
  sheet()->saveItem()->trigger();
  drain();
  EXPECT_FALSE(sheetNavigation());
  EXPECT_FALSE(chooser().state().editingState.get());
  auto all = chooser().viewModel()->manager()->allBackgrounds();
  // The names and their order are unchanged, so the edit replaced Sky in place and added nothing.
  EXPECT_EQ(namesOf(all), names);
  auto stored = std::dynamic_pointer_cast<vl::MonotoneBackground>(all[skyAt]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->color(), (vl::Color{1, 2, 3, 255}));
  EXPECT_EQ(replaced, 1);
  // A saved edit logs EditedBackground, not AddedBackground.
  EXPECT_EQ(telemetry_.events(), std::vector<std::string>({"EditedBackground"}));

  ASSERT_TRUE(choose(chooser().addMenu(), "Checkerboard"));
  drain();
  ASSERT_TRUE(sheet());
  EXPECT_EQ(sheetNavigation()->topViewController()->title(), "Add Background");
  EXPECT_TRUE(sheet()->nameField()->text().isEmpty());
  // A new sheet starts with an empty name, so Save stays off until a name is typed.
  EXPECT_FALSE(sheet()->saveItem()->isEnabled());
  sheet()->nameField()->setText("Moon");
  sheet()->saveItem()->trigger();
  drain();
  EXPECT_FALSE(sheetNavigation());
  EXPECT_EQ(added, 1);
  // An added background goes to the end of the library and of the grid.
  EXPECT_EQ(namesOf(chooser().viewModel()->manager()->allBackgrounds()).back(), "Moon");
  EXPECT_EQ(chooser().tiles().back()->nameLabel()->fullText(), "Moon");
  EXPECT_EQ(telemetry_.events(), std::vector<std::string>({"EditedBackground", "AddedBackground"}));
}

TEST_F(BackgroundsPopoverViewTest, CancelAndEscapeLeaveTheLibraryAlone) {
  auto library = makeBackgroundManager();
  auto picture = vl::ImageBackground::init();
  picture->setName("Photo");
  picture->setImage(vl::testing::patternImage({6, 4}, 2));
  library->addBackground(picture, nullptr);
  presentChooser();
  const auto files = libraryFiles();
  // Takes a snapshot of both the files on disk and Photo's tile pixels, so Cancel can be checked
  // for leaving everything as it was.
  const QImage tileBefore = grab(tileNamed("Photo"));

  ASSERT_TRUE(choose(chooser().contextMenu(tileNamed("Photo")->background()), "Edit"));
  drain();
  auto* editor = dynamic_cast<ImageBackgroundView*>(sheet()->editor());
  ASSERT_TRUE(editor);
  editor->resizeModePicker()->setCurrentIndex(2);
  editor->colorWell()->openDialog();
  editor->colorWell()->dialog()->setCurrentColor(QColor(200, 0, 0, 255));
  editor->colorWell()->dialog()->close();
  // Changes the image on the sheet's working copy directly, the one part the editor's controls are
  // not used for.
  std::dynamic_pointer_cast<vl::ImageBackground>(chooser().state().editingState.get()->background)
      ->setImage(vl::testing::solidImage({2, 2}, {0, 255, 0, 255}));
  sheet()->cancelItem()->trigger();
  drain();
  EXPECT_FALSE(sheetNavigation());
  // After Cancel the library's files are byte for byte the same, and the tile draws as before.
  EXPECT_EQ(libraryFiles(), files);
  EXPECT_EQ(grab(tileNamed("Photo")), tileBefore);

  // Escape is the user's dismissal: the same cleared state, and "+" opens a new sheet.
  ASSERT_TRUE(choose(chooser().contextMenu(tileNamed("Sky")->background()), "Edit"));
  drain();
  ASSERT_TRUE(sheet());
  sheet()->nameField()->setText("Renamed");
  // Escape dismisses the sheet as the user would, without going through the sheet's Cancel.
  pressEscape();
  drain();
  EXPECT_FALSE(sheetNavigation());
  EXPECT_FALSE(chooser().state().editingState.get());
  EXPECT_EQ(libraryFiles(), files);
  // Choosing Flat opens a new sheet, which shows the earlier state was fully cleared.
  ASSERT_TRUE(choose(chooser().addMenu(), "Flat"));
  drain();
  EXPECT_TRUE(sheet());
  // Neither Cancel nor Escape logs any event.
  EXPECT_TRUE(telemetry_.events().empty());
}

TEST_F(BackgroundsPopoverViewTest, EachKindGetsItsEditorOrAText) {
  presentChooser();
  struct Case {
    std::shared_ptr<vl::Background> background;
    const char* editor;
  };
  const std::vector<Case> cases = {
      {vl::MonotoneBackground::init(), "velto::MonotoneBackgroundView"},
      {vl::CheckeredBackground::init(), "velto::DuotoneBackgroundView"},
      {vl::SlashyBackground::init(), "velto::DuotoneBackgroundView"},
      {vl::ImageBackground::init(), "velto::ImageBackgroundView"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.editor);
    // Every case is an add, with a copy standing as the original.
    openSheet(EditingState{c.background, c.background->copy(), true});
    ASSERT_TRUE(sheet() && sheet()->editor());
    // The editor is told apart by its Qt class name: checkerboard and slashed share the two-colour
    // editor.
    EXPECT_STREQ(sheet()->editor()->metaObject()->className(), c.editor);
    // The sheet's preview is 96 × 96 whatever the kind.
    EXPECT_EQ(sheet()->preview()->size(), QSize(96, 96));
    sheet()->cancel();
    drain();
  }

  platform::Application::shared().setFeatureLevelForTesting(15);
  // At level 15 an image background gets a notice and no editor.
  openSheet(EditingState{vl::ImageBackground::init(), vl::ImageBackground::init(), true});
  ASSERT_TRUE(sheet() && sheet()->notice());
  EXPECT_FALSE(sheet()->editor());
  EXPECT_EQ(sheet()->notice()->text(), "Please upgrade to iOS 16 to add or edit image backgrounds");
  sheet()->cancel();
  drain();

  auto odd = std::make_shared<OddBackground>();
  openSheet(EditingState{odd, std::make_shared<OddBackground>(), true});
  ASSERT_TRUE(sheet() && sheet()->notice());
  EXPECT_EQ(sheet()->notice()->text(), "Unsupported background type");
  sheet()->nameField()->setText("Odd one");
  // A kind with no editor can still be saved once it has a new name.
  EXPECT_TRUE(sheet()->saveItem()->isEnabled());
  sheet()->save();
  drain();
  EXPECT_FALSE(sheetNavigation());
  // The odd kind goes into the library under its typed name.
  EXPECT_TRUE(libraryNamed("Odd one"));
}

// The whole path by clicks: "+", "Flat", a name, a colour, "Add", the new tile, a tap.
TEST_F(BackgroundsPopoverViewTest, AddingByClicksThenPickingTheNewTile) {
  std::shared_ptr<vl::Background> picked;
  presentChooser([&](std::shared_ptr<vl::Background> background) { picked = background; });
  // Tapping "+" shows its menu as the active popup.
  tap(chooser().addItem()->view());
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(menu);
  QAction* flat = nullptr;
  for (QAction* action : menu->actions())
    if (action->text() == "Flat") flat = action;
  ASSERT_TRUE(flat);
  flat->trigger();
  // The menu is closed after the trigger, so no popup is left open behind the sheet.
  menu->close();
  drain();
  ASSERT_TRUE(sheet());
  sheet()->nameField()->setFocus();
  // The name is typed key by key into the focused field, not set with setText.
  QTest::keyClicks(sheet()->nameField(), "Moon");
  drain();
  auto* editor = dynamic_cast<MonotoneBackgroundView*>(sheet()->editor());
  ASSERT_TRUE(editor);
  tap(editor->colorWell());
  ASSERT_TRUE(editor->colorWell()->dialog());
  editor->colorWell()->dialog()->setCurrentColor(QColor(30, 30, 60, 255));
  editor->colorWell()->dialog()->close();
  drain();
  // (48, 48) is the centre of the 96 × 96 preview, which must already show the chosen colour.
  EXPECT_EQ(grab(sheet()->preview()).pixelColor(48, 48), QColor(30, 30, 60));
  ASSERT_TRUE(sheet()->saveItem()->isEnabled());
  tap(sheet()->saveItem()->view());
  drain();
  ASSERT_FALSE(sheetNavigation());
  auto* tile = chooser().tiles().back();
  EXPECT_EQ(tile->nameLabel()->fullText(), "Moon");
  tap(tile);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->name(), "Moon");
  // The add is logged first, then the pick from the new tile.
  EXPECT_EQ(telemetry_.events(), std::vector<std::string>({"AddedBackground", "ChangedBackground"}));
}

// The chooser from the keyboard alone, as the library's grid: the grid has the keyboard as the
// sheet comes, the first arrow rings the first tile, the arrows move the ring (a row down is the
// tile below), Return and Space pick the ringed tile as a click does, and Tab goes round Cancel,
// "+" and the grid, whose ring comes back on the tile it was on, never on the grid as a whole.
TEST_F(BackgroundsPopoverViewTest, TheKeyboardAloneRingsAndPicksATile) {
  // Applies the app's own look, so the focus ring is drawn as in the app and in the screenshot.
  ui::ApplicationHost::applyLook();
  std::vector<std::shared_ptr<vl::Background>> picked;
  presentChooser([&](std::shared_ptr<vl::Background> background) { picked.push_back(background); });
  const auto tiles = chooser().tiles();
  ASSERT_GE(tiles.size(), 4u);
  // The grid is the tiles' common parent, and it must have focus as soon as the sheet is shown.
  QWidget* grid = tiles.front()->parentWidget();
  ASSERT_TRUE(grid->hasFocus());
  // A key as the platform hands it over: to the window, which passes it to what has the keyboard.
  auto type = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The key goes to the window handle, not to a widget, so the window's own routing decides who
    // gets it.
    QTest::keyClick(window().windowHandle(), Qt::Key(key), modifiers);
    drain();
  };
  auto ringedTile = [&](std::size_t index) -> ::testing::AssertionResult {
    ui::FocusRing& ring = window().focusRing();
    const int margin = ui::FocusRing::kWidth + ui::FocusRing::kGap;
    // The ring must sit on the grid and surround the tile, grown by kWidth + kGap on each side.
    const QRect around = testing::rectIn(tiles[index], &window()).adjusted(-margin, -margin, margin, margin);
    if (!ring.isVisible() || ring.target() != grid || ring.geometry() != around) {
      return ::testing::AssertionFailure() << "the ring is " << (ring.isVisible() ? "elsewhere" : "hidden");
    }
    return ::testing::AssertionSuccess();
  };

  // The first Right only rings tile 0. Two more Rights move to tile 2, and Left comes back to 1.
  type(Qt::Key_Right);
  ASSERT_TRUE(ringedTile(0));
  type(Qt::Key_Right);
  type(Qt::Key_Right);
  type(Qt::Key_Left);
  ASSERT_TRUE(ringedTile(1));
  // The tile below: one row on, when the sheet is wide enough for more than one column.
  const int columns = tiles[1]->y() == tiles[0]->y()
                          ? static_cast<int>(std::count_if(tiles.begin(), tiles.end(),
                                                           [&](QWidget* tile) { return tile->y() == tiles[0]->y(); }))
                          : 1;
  // Down is tried only when a tile exists one row below tile 1.
  if (static_cast<std::size_t>(1 + columns) < tiles.size()) {
    type(Qt::Key_Down);
    ASSERT_TRUE(ringedTile(1 + columns));
    type(Qt::Key_Up);
  }
  ASSERT_TRUE(ringedTile(1));
  EXPECT_TRUE(testing::saveScreenshot(grab(&window()), "background-chooser-keyboard.png"));
  // Return picks the ringed tile as a click would, logging the same event.
  type(Qt::Key_Return);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0], tiles[1]->background());
  EXPECT_EQ(telemetry_.eventCount("ChangedBackground"), 1u);
  type(Qt::Key_End);
  // End rings the last tile, and Space picks it.
  ASSERT_TRUE(ringedTile(tiles.size() - 1));
  type(Qt::Key_Space);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[1], tiles.back()->background());

  // Tab goes round the bar's items and the grid; in the grid the ring is on its tile again.
  std::vector<QWidget*> stops;
  // Three Tabs from the grid visit Cancel, then "+", then the grid again; each stop is read from
  // the focus widget.
  for (int i = 0; i < 3; ++i) {
    type(Qt::Key_Tab);
    stops.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(stops, (std::vector<QWidget*>{chooser().cancelItem()->view(), chooser().addItem()->view(), grid}));
  // Back in the grid, the ring returns to the tile it was last on, not to the grid as a whole.
  EXPECT_TRUE(ringedTile(tiles.size() - 1));
  type(Qt::Key_Home);
  EXPECT_TRUE(ringedTile(0));
  // Tab and Home move the ring but pick nothing.
  EXPECT_EQ(picked.size(), 2u);
}

TEST_F(BackgroundsPopoverViewTest, Screenshots) {
  ui::ApplicationHost::applyLook();
  auto library = makeBackgroundManager();
  auto checks = vl::CheckeredBackground::init();
  checks->setName("Mint checks");
  checks->setColor({150, 230, 200, 255});
  library->addBackground(checks, nullptr);
  auto picture = vl::ImageBackground::init();
  picture->setName("Reference");
  picture->setImage(vl::testing::patternImage({12, 8}, 3));
  // Smoothing is turned off so the small image's pixels stay sharp in the tile.
  picture->setAllowSmoothing(false);
  library->addBackground(picture, nullptr);
  presentChooser();

  QImage shot = grab(&window());
  EXPECT_TRUE(testing::saveScreenshot(shot, "background-chooser.png"));
  EXPECT_TRUE(testing::hasInk(shot, testing::rectIn(navigation_->titleLabel(), &window())));
  EXPECT_TRUE(testing::hasInk(shot, testing::rectIn(chooser().helpLabel(), &window())));
  // Every tile name except Black must leave ink in the shot.
  for (auto* tile : chooser().tiles()) {
    SCOPED_TRACE(tile->nameLabel()->fullText().toStdString());
    if (tile->nameLabel()->fullText() == "Black") continue;
    EXPECT_TRUE(testing::hasInk(shot, testing::rectIn(tile->nameLabel(), &window())));
  }

  struct Sheet {
    const char* file;
    EditingState state;
    QStringList titles;
  };
  // Flat and slashed sheets are adds. The checkerboard and image sheets edit copies of the library
  // entries added above. Each list gives the editor's field labels that must appear on screen.
  const std::vector<Sheet> sheets = {
      {"background-sheet-flat.png", {vl::MonotoneBackground::init(), vl::MonotoneBackground::init(), true},
       {"Background Color"}},
      {"background-sheet-checkerboard.png", {checks->copy(), libraryNamed("Mint checks"), false},
       {"Foreground Color", "Background Color"}},
      {"background-sheet-slashed.png", {vl::SlashyBackground::init(), vl::SlashyBackground::init(), true},
       {"Foreground Color", "Background Color"}},
      {"background-sheet-image.png", {picture->copy(), libraryNamed("Reference"), false},
       {"Color", "Resize Mode", "Allow Smoothing"}},
  };
  for (const auto& s : sheets) {
    SCOPED_TRACE(s.file);
    openSheet(s.state);
    ASSERT_TRUE(sheet());
    shot = grab(&window());
    EXPECT_TRUE(testing::saveScreenshot(shot, s.file));
    EXPECT_TRUE(testing::hasInk(shot, testing::rectIn(sheetNavigation()->titleLabel(), &window())));
    // The sheet's title follows isAdding: "Add Background" for an add, "Edit Background" for an
    // edit.
    EXPECT_EQ(sheetNavigation()->titleLabel()->text(), s.state.isAdding ? "Add Background" : "Edit Background");
    EXPECT_TRUE(testing::hasInk(shot, testing::rectIn(sheet()->nameField(), &window())));
    for (const auto& title : s.titles) {
      auto* label = sheet()->editor()->titleLabel(title);
      ASSERT_TRUE(label) << title.toStdString();
      EXPECT_TRUE(testing::hasInk(shot, testing::rectIn(label, &window()))) << title.toStdString();
    }
    sheet()->cancel();
    drain();
  }
}

}  // namespace
}  // namespace velto
