/*
 * Tests for the colour picker, which is presented as a popover from a button inside the test
 * window. SetUp builds the root controller and the anchor button. writePalette puts palette files
 * where the library lists them, and present wires a delegate to the picker. The helpers click a
 * mode segment, open a library row or send a key, then let events settle. The tests check what the
 * delegate is told by the editor and by a grid, and which library rows come from the delegate's
 * palettes. They also check the buttons for each screen on top, the stack across mode switches,
 * Ctrl-digit switching, the timed cut-out search and the screenshots.
 */
#include "colors/color_picker_view_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "colors/testing/colors_fixture.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"
#include "ui/alert_controller.h"
#include "ui/menu.h"
#include "ui/table_view.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// The colour every picker here starts with; it differs from kRed and kTeal, so a report of a
// swatch can be told apart from the start.
constexpr vl::Color kStart{200, 100, 50, 255};
constexpr vl::Color kRed{255, 0, 0, 255};
// Its hue is 180, which the editor check after the grid pick expects.
constexpr vl::Color kTeal{0, 128, 128, 255};

// Keeps every reported colour, in order. It answers none of the palette queries, so the library
// sees neither a recents palette nor a document palette.
class RecordingPickerDelegate : public ColorPickerViewControllerDelegate {
 public:
  // Each report is appended, so the size of picked counts the reports.
  void colorPickerViewControllerDidPickColor(vl::Color color) override { picked.push_back(color); }
  std::vector<vl::Color> picked;
};

// Also answers both palette queries, with whatever the test stores in recents and document; both
// stay null until set.
class FullPickerDelegate : public RecordingPickerDelegate {
 public:
  std::shared_ptr<vl::RecentsPalette> recentsPaletteForColorPickerViewController() override { return recents; }
  std::shared_ptr<vl::Palette> documentPaletteForColorPickerViewController() override { return document; }
  std::shared_ptr<vl::RecentsPalette> recents;
  std::shared_ptr<vl::Palette> document;
};

// Counts the navigation delegate's calls.
class CountingPicker : public ColorPickerViewController {
 public:
  // The constructor is private, so a counting picker can only be made here, owned by a shared_ptr.
  static std::shared_ptr<CountingPicker> make(vl::Color color) {
    return std::shared_ptr<CountingPicker>(new CountingPicker(color));
  }
  // Counts each navigation show and then forwards it, so the picker's own handling of the back
  // button still runs.
  void didShowViewController(ui::NavigationController& navigation, ui::ViewController& controller,
                             bool animated) override {
    ++shows;
    ColorPickerViewController::didShowViewController(navigation, controller, animated);
  }
  int shows = 0;

 private:
  explicit CountingPicker(vl::Color color) : ColorPickerViewController(color) {}
};

// A widget whose class name says it is the popover's cut-out shadow.
class UICutoutShadowView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
};

// Each test gets a window whose root controller holds the anchor button, plus a palettes folder.
// The picker and its delegate are kept in fields so both live for the whole test.
class ColorPickerViewControllerTest : public velto::testing::ColorsFixture {
 protected:
  // The palettes folder must exist before writePalette writes into it. The anchor gets a fixed
  // geometry so the popover has a definite source rectangle.
  void SetUp() override {
    ColorsFixture::SetUp();
    fs::create_directories(platform::Container::palettes());
    root_ = std::make_shared<ui::ViewController>();
    window().setRootViewController(root_);
    anchor_ = new QPushButton("Swatch", root_->view());
    anchor_->setGeometry(40, 40, 60, 30);
    anchor_->show();
    drain();
  }
  // Menus close first. Dismissal then repeats until nothing is presented, because an alert may be
  // stacked over the popover and each dismiss removes one level.
  void TearDown() override {
    closeMenus();
    while (root_->presentedViewController()) {
      root_->dismiss(false);
      drain();
    }
    picker_.reset();
    ColorsFixture::TearDown();
  }

  // Archives a palette with the given name and colours and writes it as <name>.vlpalette in the
  // palettes folder. The library lists such files in section 0, where openRow(0, name) finds them.
  void writePalette(const std::string& name, std::vector<vl::Color> colors) {
    const auto bytes = *vl::NSerializer::archivedDataWithPalette(*vl::Palette::initWithColorArray(colors, name, false));
    std::ofstream(platform::Container::palettes() / (name + ".vlpalette"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Presents the picker as a popover from the anchor, as the document side's presenter does.
  void present(std::shared_ptr<ColorPickerViewController> picker,
               std::shared_ptr<ColorPickerViewControllerDelegate> delegate) {
    // The fixture holds the delegate, so recorder() can reach it after presentation.
    delegate_ = std::move(delegate);
    picker_ = std::move(picker);
    picker_->setDelegate(delegate_);
    picker_->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
    picker_->popoverPresentation().sourceView = anchor_;
    // Presented without animation, then settled, so the popover is on screen when the test goes
    // on.
    root_->present(picker_, false);
    settle();
  }
  // A fresh picker starting at kStart; the default delegate only records picks.
  void present(std::shared_ptr<ColorPickerViewControllerDelegate> delegate = std::make_shared<RecordingPickerDelegate>()) {
    present(ColorPickerViewController::create(kStart), std::move(delegate));
  }
  // static_cast holds because every delegate passed in is a RecordingPickerDelegate or derives
  // from it.
  RecordingPickerDelegate& recorder() { return static_cast<RecordingPickerDelegate&>(*delegate_); }
  // Segment 0 is colour mode and segment 1 is the palettes library.
  void clickSegment(int index) {
    QTest::mouseClick(picker_->segmentedControl()->segment(index), Qt::LeftButton);
    settle();
  }
  ui::TableView& libraryTable() { return *picker_->palettesViewController()->tableView(); }
  // Titles of section 1 in table order, so a test can check both which rows exist and their order.
  QStringList systemRows() {
    QStringList rows;
    for (int i = 0; i < libraryTable().numberOfItems(1); ++i) rows << picker_->palettesViewController()->paletteTitle({1, i});
    return rows;
  }
  // Index of the first row in the section with that title, or -1 if there is none.
  int rowNamed(int section, const QString& title) {
    for (int i = 0; i < libraryTable().numberOfItems(section); ++i)
      if (picker_->palettesViewController()->paletteTitle({section, i}) == title) return i;
    return -1;
  }
  // Fails the test when the row is missing. Otherwise it scrolls the row into view before asking
  // for its cell and tapping it.
  void openRow(int section, const QString& title) {
    const int row = rowNamed(section, title);
    ASSERT_GE(row, 0) << title.toStdString();
    libraryTable().scrollToItem({section, row});
    drain();
    tap(libraryTable().cellForRow({section, row}));
    settle();
  }
  // Null whenever the top of the palettes stack is not a palette grid, for example the library
  // list itself.
  PaletteCollectionViewController* grid() {
    return dynamic_cast<PaletteCollectionViewController*>(picker_->palettesNavController()->topViewController());
  }
  // Sends Ctrl plus the key to the focused widget, or to the window when nothing has focus.
  void key(Qt::Key key) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window();
    QTest::keyClick(target, key, Qt::ControlModifier);
    settle();
  }

  std::shared_ptr<ui::ViewController> root_;
  QPushButton* anchor_ = nullptr;
  std::shared_ptr<ColorPickerViewController> picker_;
  std::shared_ptr<ColorPickerViewControllerDelegate> delegate_;
};

// Presenting with no further action leaves the picker in colour mode, showing the editor.
TEST_F(ColorPickerViewControllerTest, EditorChangesAndGridPicksReachTheDelegateOnceEach) {
  writePalette("Mine", {kRed, kTeal});
  present();
  EXPECT_EQ(picker_->currentMode(), SelectedPickerMode::color);
  EXPECT_EQ(picker_->currentController(), picker_->colorViewController().get());
  auto& editor = *picker_->colorViewController();
  SaturationValueView* square = editor.saturationValueView();
  // Both points lie inside the square's content rectangle, mapped into window coordinates because
  // the mouse events go to the window.
  const QPoint from = square->mapTo(&window(), square->contentRect().topLeft() + QPoint(20, 20));
  const QPoint to = square->mapTo(&window(), square->contentRect().topLeft() + QPoint(100, 150));
  QTest::mousePress(&window(), Qt::LeftButton, {}, from);
  QTest::mouseMove(&window(), to);
  QTest::mouseRelease(&window(), Qt::LeftButton, {}, to);
  drain();
  // One drag gives three reports (press, move, release), and none of them closes the popover.
  ASSERT_EQ(recorder().picked.size(), 3u);
  // Stepper 3 is the third channel row. Two presses give two more reports, five in all, and the
  // two new colours differ.
  QTest::mouseClick(editor.stepper(3)->plusButton(), Qt::LeftButton);
  drain();
  QTest::mouseClick(editor.stepper(3)->plusButton(), Qt::LeftButton);
  drain();
  ASSERT_EQ(recorder().picked.size(), 5u);
  EXPECT_EQ(recorder().picked.back(), editor.color());
  EXPECT_EQ(picker_->color(), editor.color());
  EXPECT_NE(recorder().picked[3], recorder().picked[4]);
  EXPECT_EQ(ui::testing::presented(window()).size(), 2);  // the popover stays

  // A swatch in a grid: one report, and the editor takes the colour.
  clickSegment(1);
  // Item 1 of Mine is kTeal, the second colour written. Tapping it adds exactly one report and
  // leaves the picker in palettes mode.
  openRow(0, "Mine");
  ASSERT_TRUE(grid());
  tap(grid()->screen()->collectionView()->cellForItem({0, 1}));
  ASSERT_EQ(recorder().picked.size(), 6u);
  EXPECT_EQ(recorder().picked.back(), kTeal);
  EXPECT_EQ(picker_->currentMode(), SelectedPickerMode::palettes);
  clickSegment(0);
  // Back in colour mode, the square, the alpha strip, the hue strip and the first field (hue in
  // HSB) all show the picked teal, with hue 180.
  EXPECT_EQ(editor.saturationValueView()->color(), kTeal);
  EXPECT_EQ(editor.alphaView()->color(), kTeal);
  EXPECT_EQ(editor.hueView()->hue(), 180);
  EXPECT_EQ(editor.colorField(1)->text(), "180");

  // Done closes the popover and reports nothing.
  picker_->save();
  settle();
  // After save no controller is presented over the root, and the report count is unchanged at six.
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(recorder().picked.size(), 6u);
}

TEST_F(ColorPickerViewControllerTest, TheLibraryGetsTheDelegatesPalettes) {
  // Neither optional operation: no Recents row, an always listed Document row, "System" behind it.
  present();
  clickSegment(1);
  // With no answer from the delegate there is no recents palette. The document query gives an
  // engaged optional that holds a null pointer.
  EXPECT_EQ(picker_->recentsPaletteForPalettesTableViewController(), nullptr);
  ASSERT_TRUE(picker_->documentPaletteForPalettesTableViewController().has_value());
  EXPECT_EQ(*picker_->documentPaletteForPalettesTableViewController(), nullptr);
  // Without recents, the rows are exactly the document row and then the two built-in palettes, in
  // that order.
  EXPECT_EQ(systemRows(), QStringList({"Document", "8-bit", "Grayscale"}));
  openRow(1, "Document");
  ASSERT_TRUE(grid());
  EXPECT_EQ(grid()->viewModel().palette.get()->name(), "System");
  // The first popover is dismissed, so the next present starts from the root again.
  root_->dismiss(false);
  settle();

  // A small canvas only serves as the argument to colorWasUsed, which puts kTeal into the recents
  // palette.
  auto canvas = vl::Canvas::initWithSize({2, 2}, {0, 0, 0, 0});
  auto full = std::make_shared<FullPickerDelegate>();
  full->recents = vl::RecentsPalette::initWithObservationHandler([](const vl::Canvas&) { return true; });
  full->recents->colorWasUsed(*canvas, kTeal);
  present(full);
  clickSegment(1);
  // With recents, its row comes first, ahead of the document row.
  EXPECT_EQ(systemRows(), QStringList({"Recents", "Document", "8-bit", "Grayscale"}));
  openRow(1, "Recents");
  ASSERT_TRUE(grid());
  // The grid shows the very palette object that the recents palette holds, compared by pointer.
  EXPECT_EQ(grid()->viewModel().palette.get(), full->recents->palette());
}

TEST_F(ColorPickerViewControllerTest, ButtonsFollowTheScreenOnTop) {
  writePalette("Mine", {kRed});
  present();
  // One screen to reach, with its expected back-button visibility, add-button enablement and
  // whether the add button carries a menu.
  struct State {
    const char* what;
    std::function<void()> reach;
    bool back;
    bool addEnabled;
    bool menu;
  };
  // The steps run in order, each starting from the screen the previous one left. The system grid
  // entry therefore goes back to the library before opening 8-bit.
  const std::vector<State> states = {
      {"colour mode", [] {}, false, true, false},
      {"library", [&] { clickSegment(1); }, false, true, true},
      {"user grid", [&] { openRow(0, "Mine"); }, true, true, false},
      {"system grid",
       [&] {
         picker_->goBack();
         settle();
         openRow(1, "8-bit");
       },
       true, false, false},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.what);
    state.reach();
    EXPECT_EQ(picker_->backButton()->isVisible(), state.back);
    EXPECT_EQ(picker_->addButton()->isEnabled(), state.addEnabled);
    // The add button's menu is found as a child object with that name.
    EXPECT_EQ(picker_->addButton()->findChild<QObject*>("ui.buttonMenu") != nullptr, state.menu);
  }

  // On a user grid a click adds the picker's colour, and the file holds it.
  picker_->goBack();
  settle();
  openRow(0, "Mine");
  picker_->setColor(kTeal);
  tap(picker_->addButton());
  settle();
  // Reads the file back from disk, up to 1 MiB. The new colour comes after the existing red, so
  // adding appends.
  auto bytes = platform::FileManager::defaultManager().readFile(platform::Container::palettes() / "Mine.vlpalette", 1 << 20);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(vl::NSerializer::unarchivePaletteFromData(*bytes, true)->colors().colors(),
            (std::vector<vl::Color>{kRed, kTeal}));

  // On the library the menu's "New Palette" opens the name alert.
  picker_->goBack();
  settle();
  // On the library the add button opens a menu of exactly these two items, in this order.
  QMenu* menu = openMenu(picker_->addButton());
  EXPECT_EQ(titles(menu), QStringList({"New Palette", "Import from Files"}));
  ASSERT_TRUE(choose(menu, "New Palette"));
  settle();
  // The name alert is presented by the palettes view controller, not by the picker.
  auto* alert = dynamic_cast<ui::AlertController*>(picker_->palettesViewController()->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), "New Palette");
}

TEST_F(ColorPickerViewControllerTest, TheStackSurvivesModeSwitchesAndBackFades) {
  writePalette("Mine", {kRed});
  // A counting picker, so the test can see how many times the palettes stack reports a shown
  // controller.
  auto picker = CountingPicker::make(kStart);
  auto* counting = picker.get();
  present(picker, std::make_shared<RecordingPickerDelegate>());
  clickSegment(1);
  // The count is taken after the library shows, so only the pushes and pops below are counted.
  const int before = counting->shows;
  openRow(0, "Mine");
  auto* opened = grid();
  ASSERT_TRUE(opened);
  EXPECT_EQ(counting->shows, before + 1);
  // Colour mode hides the back button. Coming back to palettes shows the same grid object, so the
  // stack was kept.
  clickSegment(0);
  EXPECT_FALSE(picker_->backButton()->isVisible());
  clickSegment(1);
  EXPECT_EQ(grid(), opened);
  EXPECT_TRUE(picker_->backButton()->isVisible());
  // Tapping back pops to the library, hides the button and gives one more show, two since the
  // baseline.
  tap(picker_->backButton());
  settle();
  EXPECT_EQ(picker_->palettesNavController()->topViewController(), picker_->palettesViewController().get());
  EXPECT_FALSE(picker_->backButton()->isVisible());
  EXPECT_EQ(counting->shows, before + 2);
}

TEST_F(ColorPickerViewControllerTest, ControlDigitsSwitchTheMode) {
  present();
  // Ctrl+2 selects palettes and Ctrl+1 selects colour, and the segmented control follows both
  // times.
  key(Qt::Key_2);
  EXPECT_EQ(picker_->currentMode(), SelectedPickerMode::palettes);
  EXPECT_EQ(picker_->segmentedControl()->selectedIndex(), 1);
  key(Qt::Key_1);
  EXPECT_EQ(picker_->currentMode(), SelectedPickerMode::color);
  EXPECT_EQ(picker_->segmentedControl()->selectedIndex(), 0);
  // Raw value 1 maps to palettes; 2 is outside the modes and gives nullopt.
  EXPECT_EQ(selectedPickerModeFromRaw(1), SelectedPickerMode::palettes);
  EXPECT_EQ(selectedPickerModeFromRaw(2), std::nullopt);
}

TEST_F(ColorPickerViewControllerTest, TheCutoutSearchRetriesOnTheClock) {
  present();
  auto searching = [&] {
    int n = 0;
    for (const auto& line : logLines())
      if (line.contains("Searching for cut out again")) ++n;
    return n;
  };
  // Collects console log lines from here on, so clear() can restart the count for each round.
  platform::log::Capture capture;
  auto consoleCount = [&](const std::string& text) {
    int n = 0;
    for (const auto& line : capture.texts(platform::log::Stream::console))
      if (line == text) ++n;
    return n;
  };
  (void)searching;
  // No cut-out view exists yet. Twenty 1 ms ticks are enough for the search to run out; it must
  // log ten retries and no find.
  picker_->searchForCutout(ColorPickerViewController::kCutoutRetries, window());
  for (int i = 0; i < 20; ++i) {
    clock().advance(std::chrono::milliseconds(1));
    drain();
  }
  EXPECT_EQ(consoleCount("Searching for cut out again"), 10);
  EXPECT_EQ(consoleCount("Found cut out"), 0);

  // Beside the picker's view: hidden and found.
  QWidget* parent = picker_->view()->parentWidget();
  ASSERT_TRUE(parent);
  auto* beside = new UICutoutShadowView(parent);
  beside->show();
  capture.clear();
  picker_->searchForCutout(3, window());
  clock().advance(std::chrono::milliseconds(1));
  drain();
  EXPECT_TRUE(beside->isHidden());
  EXPECT_EQ(consoleCount("Found cut out"), 1);
  delete beside;

  // In another branch: not hidden, retried.
  auto* elsewhere = new UICutoutShadowView(anchor_);
  elsewhere->show();
  capture.clear();
  picker_->searchForCutout(2, window());
  for (int i = 0; i < 4; ++i) {
    clock().advance(std::chrono::milliseconds(1));
    drain();
  }
  EXPECT_FALSE(elsewhere->isHidden());
  EXPECT_EQ(consoleCount("Searching for cut out again"), 2);

  // A picker gone between rounds stops the search.
  capture.clear();
  // The search is started, then the popover is dismissed and the picker released. No retry is
  // logged after that.
  picker_->searchForCutout(5, window());
  root_->dismiss(false);
  drain();
  picker_.reset();
  for (int i = 0; i < 10; ++i) {
    clock().advance(std::chrono::milliseconds(1));
    drain();
  }
  EXPECT_EQ(consoleCount("Searching for cut out again"), 0);
}

TEST_F(ColorPickerViewControllerTest, Screenshots) {
  // Eight colours, so the grid screenshot has a full row of swatches to show.
  writePalette("PICO-8", {{0, 0, 0, 255}, {29, 43, 83, 255}, {126, 37, 83, 255}, {0, 135, 81, 255},
                          {171, 82, 54, 255}, {95, 87, 79, 255}, {194, 195, 199, 255}, {255, 241, 232, 255}});
  present();
  struct Shot {
    const char* file;
    std::function<void()> reach;
    bool back;
  };
  // Each shot names its output file, the step that reaches its screen, and whether the back button
  // should show there.
  for (const auto& shot : {Shot{"color_picker_colors.png", [] {}, false},
                           Shot{"color_picker_library.png", [&] { clickSegment(1); }, false},
                           Shot{"color_picker_grid.png", [&] { openRow(0, "PICO-8"); }, true}}) {
    SCOPED_TRACE(shot.file);
    shot.reach();
    QImage image = grab(&window());
    ASSERT_TRUE(image.save(QString::fromStdString((outputFolder() / shot.file).string())));
    EXPECT_EQ(picker_->backButton()->isVisible(), shot.back);
    // The grabbed image is in device pixels, so widget rectangles are scaled by this ratio before
    // sampling.
    const qreal ratio = image.devicePixelRatio();
    // Samples every second pixel of the widget's area. Three or more distinct colours mean it
    // painted more than a plain fill and a border.
    auto check = [&](QWidget* widget) {
      ASSERT_TRUE(widget && widget->isVisible());
      const QRect area(widget->mapTo(&window(), QPoint(0, 0)) * ratio, widget->size() * ratio);
      QSet<QRgb> seen;
      for (int y = area.top(); y < area.bottom(); y += 2)
        for (int x = area.left(); x < area.right(); x += 2) seen.insert(image.pixel(x, y));
      EXPECT_GT(seen.size(), 2);
    };
    EXPECT_EQ(picker_->segmentedControl()->segment(0)->text(), "Colors");
    EXPECT_EQ(picker_->segmentedControl()->segment(1)->text(), "Palettes");
    check(picker_->segmentedControl()->segment(0));
    check(picker_->segmentedControl()->segment(1));
    check(picker_->containerView());
    // The library header exists only on the library list, not on a grid. It is matched without
    // regard to case, since the header may show in capitals.
    if (picker_->currentMode() == SelectedPickerMode::palettes && !shot.back) {
      QLabel* header = nullptr;
      for (auto* label : libraryTable().findChildren<QLabel*>())
        if (label->text().compare("User Palettes", Qt::CaseInsensitive) == 0) header = label;
      check(header);
    }
  }
}

}  // namespace
}  // namespace velto

#include "color_picker_view_controller_test.moc"
