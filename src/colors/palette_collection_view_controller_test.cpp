/*
 * Drives the palette grid as a child of the window's root controller and checks what a user sees
 * and what is left behind: the shown swatches, the palette file saved under the palettes folder,
 * telemetry events, presented alerts and log lines. The fixture installs a test bundle and creates
 * the palettes folder before each test, and closes popups and dismisses any presented controller
 * afterwards. show() is the usual way in: it wires the recording delegate, attaches the view and
 * runs the appearance transition, then keeps the controller in grid_ for the swatch and screen
 * helpers.
 */
#include "colors/palette_collection_view_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "colors/testing/colors_fixture.h"
#include "export/review_prompt.h"
#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/log.h"
#include "platform/file_manager.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"
#include "ui/alert_controller.h"
#include "ui/share_sheet.h"
#include "ui/testing/picker_responder.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

constexpr vl::Color kRed{255, 0, 0, 255};
constexpr vl::Color kBlue{0, 0, 255, 255};
constexpr vl::Color kGreen{0, 255, 0, 255};

// Sixteen opaque colours, used by the non-compact screenshot and checked pixel by pixel against
// the drawn swatches.
const std::vector<vl::Color> kPico8 = {
    {0, 0, 0, 255},       {29, 43, 83, 255},    {126, 37, 83, 255},   {0, 135, 81, 255},
    {171, 82, 54, 255},   {95, 87, 79, 255},    {194, 195, 199, 255}, {255, 241, 232, 255},
    {255, 0, 77, 255},    {255, 163, 0, 255},   {255, 236, 39, 255},  {0, 228, 54, 255},
    {41, 173, 255, 255},  {131, 118, 156, 255}, {255, 119, 168, 255}, {255, 204, 170, 255}};

// Records what the grid asks of its delegate, so tests can check both the order of calls and the
// picked colours.
class CollectionRecordingDelegate : public PaletteCollectionViewControllerDelegate {
 public:
  void updateRecentsPalette(PaletteCollectionViewController& controller) override {
    // The suffix says whether the hosted screen had already appeared when the call came; a missing
    // hosting controller also counts as "before".
    calls.push_back(std::string("update") + (controller.hostingController() != nullptr &&
                                                     controller.hostingController()->hasAppeared()
                                                 ? " after"
                                                 : " before"));
  }
  void forwardPickedColor(vl::Color color) override { picked.push_back(color); }
  std::vector<std::string> calls;
  std::vector<vl::Color> picked;
};

class PaletteCollectionViewControllerTest : public velto::testing::ColorsFixture {
 protected:
  void SetUp() override {
    ColorsFixture::SetUp();
    platform::Bundle::Config config;
    config.identifier = "com.Velto.test";
    config.info.set("CFBundleVersion", platform::plist::Value("42"));
    platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(config));
    // Saves from the grid land in this folder, and stored() reads them back from there.
    fs::create_directories(platform::Container::palettes());
    // A fresh root each test gives show() a parent view and a controller that can present alerts
    // and sheets.
    root_ = std::make_shared<ui::ViewController>();
    window().setRootViewController(root_);
    drain();
  }
  void TearDown() override {
    // Popups go first, so that no menu from one test is still open when the next one starts.
    closeMenus();
    if (root_->presentedViewController()) root_->dismiss(false);
    drain();
    platform::Bundle::setMainForTesting(nullptr);
    ColorsFixture::TearDown();
  }

  // The grid as a child of the window's root, at `size`.
  std::shared_ptr<PaletteCollectionViewController> show(std::shared_ptr<vl::Palette> palette, bool compact,
                                                        QSize size = QSize(300, 260)) {
    // Both the controller and its view model get the same delegate before the appearance
    // transition, so the call made while the view appears is already recorded.
    auto grid = std::make_shared<PaletteCollectionViewController>(std::move(palette), compact);
    grid->setDelegate(delegate_);
    grid->viewModel().setDelegate(delegate_);
    root_->addChild(grid);
    grid->view()->setParent(root_->view());
    grid->view()->setGeometry(QRect(QPoint(0, 0), size));
    grid->view()->show();
    grid->beginAppearanceTransition(true, false);
    grid->endAppearanceTransition();
    drain();
    // Each call replaces grid_, so screen() and swatch() always refer to the most recent grid.
    grid_ = grid;
    return grid;
  }
  PaletteColorCollectionView& screen() { return *grid_->screen(); }
  PaletteSwatchCell* swatch(int item) {
    // Returns null when the item has no cell or the cell is not a swatch.
    return qobject_cast<PaletteSwatchCell*>(screen().collectionView()->cellForItem({0, item}));
  }
  std::vector<vl::Color> shownColors() {
    std::vector<vl::Color> colors;
    // Reads the colours from the cells, so it reports what is drawn rather than what the palette
    // holds.
    for (int i = 0; i < screen().collectionView()->numberOfItems(0); ++i) colors.push_back(swatch(i)->wrapper().color);
    return colors;
  }
  std::shared_ptr<vl::Palette> stored(const std::string& name) const {
    // Reads at most 1 << 20 = 1,048,576 bytes and yields null when the file is missing or cannot
    // be decoded.
    auto bytes = platform::FileManager::defaultManager().readFile(
        platform::Container::palettes() / (name + ".vlpalette"), 1 << 20);
    return bytes ? vl::NSerializer::unarchivePaletteFromData(*bytes, true) : nullptr;
  }
  QString topAlertMessage() {
    auto* alert = dynamic_cast<ui::AlertController*>(grid_->hostingController()->presentedViewController());
    // Empty when nothing is presented or when the presented controller is not an alert.
    return alert ? alert->message() : QString();
  }

  std::shared_ptr<ui::ViewController> root_;
  std::shared_ptr<PaletteCollectionViewController> grid_;
  std::shared_ptr<CollectionRecordingDelegate> delegate_ = std::make_shared<CollectionRecordingDelegate>();
};

TEST_F(PaletteCollectionViewControllerTest, CompactModeDropsTheOuterPadding) {
  struct Case {
    bool compact;
    int side;
    int below;
  };
  // The expected offsets 8 and 10 match kGridPadding and kButtonPadding; a compact grid starts at
  // 0 on the left and leaves 0 below the button.
  for (const Case c : {Case{true, 0, 0}, Case{false, 8, 10}}) {
    SCOPED_TRACE(c.compact);
    auto grid = show(vl::Palette::initWithColorArray({kRed, kBlue}, "Pad", false), c.compact);
    QWidget* view = grid->view();
    const QRect first = swatch(0)->geometry();
    EXPECT_EQ(swatch(0)->mapTo(view, QPoint(0, 0)).x(), c.side);
    // The top inset stays at 8 in both modes; only the side and bottom padding depend on
    // compactness.
    EXPECT_EQ(first.top(), 8);
    EXPECT_EQ(first.size(), QSize(34, 34));
    // QRect::right() is left + width - 1, so this difference is the free gap between two swatches,
    // which must equal kSwatchSpacing.
    EXPECT_EQ(swatch(1)->geometry().left() - first.right() - 1, 4);  // no spread of spare width
    QToolButton* button = screen().menuButton();
    const QPoint at = button->mapTo(view, QPoint(0, 0));
    EXPECT_EQ(at.x(), c.side);
    EXPECT_EQ(view->height() - (at.y() + button->height()), c.below);
    grid->removeFromParent();
    // The view is deleted by hand so that the next case's grid does not lay out on top of the old
    // one.
    delete grid->view();
  }
}

TEST_F(PaletteCollectionViewControllerTest, EmptyTextAndMenuFollowTheKindOfPalette) {
  show(vl::Palette::initWithColorArray({}, "Empty", false), true);
  EXPECT_TRUE(screen().emptyLabel()->isVisible());
  EXPECT_EQ(screen().emptyLabel()->text(), "This palette is empty. Tap + to add the current color.");
  QMenu* menu = openMenu(screen().menuButton());
  EXPECT_EQ(titles(menu), QStringList({"Sort By", "Remove Duplicate Colors", "Share"}));
  EXPECT_EQ(titles(submenu(menu, "Sort By")),
            QStringList({"Hue Ascending", "Hue Descending", "Saturation Ascending", "Saturation Descending",
                         "Brightness Ascending", "Brightness Descending"}));
  EXPECT_EQ(titles(submenu(menu, "Share")),
            QStringList({"Adobe Color Table", "GIMP Palette", "JASC Palette", "RIFF Palette", "Velto Palette"}));
  closeMenus();
  drain();

  grid_->removeFromParent();
  // A palette built with the last flag set to true shows no empty text and offers only Share.
  show(vl::Palette::initWithColorArray({}, "System", true), true);
  EXPECT_FALSE(screen().emptyLabel()->isVisible());
  EXPECT_EQ(titles(openMenu(screen().menuButton())), QStringList({"Share"}));
}

TEST_F(PaletteCollectionViewControllerTest, RightClickDeletesOnlyFromUserPalettes) {
  // With the flag set to true, a right click opens no popup at all.
  show(vl::Palette::initWithColorArray({kRed, kBlue}, "System", true), false);
  QTest::mouseClick(swatch(0), Qt::RightButton);
  drain();
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  grid_->removeFromParent();

  auto palette = vl::Palette::initWithColorArray({kRed, kBlue, kGreen}, "Mine", false);
  show(palette, false);
  QTest::mouseClick(swatch(1), Qt::RightButton);
  drain();
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_EQ(titles(menu), QStringList({"Delete"}));
  ASSERT_TRUE(choose(menu, "Delete"));
  // settle() lets the delete finish and save before the file is read back.
  settle();
  EXPECT_EQ(shownColors(), (std::vector<vl::Color>{kRed, kGreen}));
  ASSERT_TRUE(stored("Mine"));
  EXPECT_EQ(stored("Mine")->colors().colors(), (std::vector<vl::Color>{kRed, kGreen}));
  EXPECT_EQ(telemetry().events(), std::vector<std::string>({"DeletePaletteColor"}));

  // A held press opens the same menu, and its release is no pick.
  QTest::mousePress(swatch(0), Qt::LeftButton, {}, QPoint(10, 10));
  // 600 ms on the fixture's clock is long enough for the held press to count as a hold.
  clock().advance(std::chrono::milliseconds(600));
  drain();
  EXPECT_EQ(titles(qobject_cast<QMenu*>(QApplication::activePopupWidget())), QStringList({"Delete"}));
  closeMenus();
  // The release comes after the menu is closed, and it must not be reported as a pick.
  QTest::mouseRelease(swatch(0), Qt::LeftButton, {}, QPoint(10, 10));
  drain();
  EXPECT_TRUE(delegate_->picked.empty());
}

TEST_F(PaletteCollectionViewControllerTest, ASwatchClickGoesToTheDelegateOnly) {
  auto palette = vl::Palette::initWithColorArray({kRed, kBlue}, "Pick", false);
  show(palette, true);
  tap(swatch(1));
  EXPECT_EQ(delegate_->picked, std::vector<vl::Color>({kBlue}));
  // A click forwards the colour but leaves no selection in the collection view.
  EXPECT_TRUE(screen().collectionView()->indexPathsForSelectedItems().empty());

  grid_->removeFromParent();
  delegate_ = std::make_shared<CollectionRecordingDelegate>();
  // This grid gets no delegate and no appearance transition; a click then changes neither the
  // palette nor telemetry.
  auto grid = std::make_shared<PaletteCollectionViewController>(palette, false);  // no delegate
  grid_ = grid;
  root_->addChild(grid);
  grid->view()->setParent(root_->view());
  grid->view()->setGeometry(0, 0, 300, 260);
  grid->view()->show();
  drain();
  tap(swatch(0));
  EXPECT_EQ(palette->colors().colors(), (std::vector<vl::Color>{kRed, kBlue}));
  EXPECT_TRUE(telemetry().events().empty());
}

TEST_F(PaletteCollectionViewControllerTest, RemoveDuplicatesShowsTheCount) {
  struct Case {
    std::vector<vl::Color> colors;
    QString message;
  };
  // The count is colours minus distinct colours: {R,B} gives 0; {R,B,R} gives 1, in the singular;
  // {R,R,R,B,B} gives 2 extra reds + 1 extra blue = 3.
  for (const auto& c : {Case{{kRed, kBlue}, "0 duplicate colors were removed."},
                        Case{{kRed, kBlue, kRed}, "1 duplicate color was removed."},
                        Case{{kRed, kRed, kRed, kBlue, kBlue}, "3 duplicate colors were removed."}}) {
    SCOPED_TRACE(c.message.toStdString());
    show(vl::Palette::initWithColorArray(c.colors, "Dup", false), false);
    ASSERT_TRUE(choose(openMenu(screen().menuButton()), "Remove Duplicate Colors"));
    drain();
    EXPECT_EQ(topAlertMessage(), c.message);
    EXPECT_TRUE(alertAction("OK"));
    drain();
    EXPECT_EQ(grid_->hostingController()->presentedViewController(), nullptr);
    // Pressing OK must also clear the published flag, or the alert would show again on the next
    // refresh.
    EXPECT_FALSE(screen().state().showDuplicateColorsAlert.get());
    EXPECT_EQ(shownColors(), (std::vector<vl::Color>{kRed, kBlue}));
    grid_->removeFromParent();
  }
}

TEST_F(PaletteCollectionViewControllerTest, ShareWritesThePaletteAndCountsTowardsTheReview) {
  auto palette = vl::Palette::initWithColorArray({kRed, kBlue}, "Shared", false);
  show(palette, false);
  ui::testing::PickerResponder responder;
  platform::log::Capture capture;
  auto reviewLines = [&] {
    std::vector<std::string> lines;
    for (const auto& line : capture.outTexts())
      if (line.starts_with("Review: ")) lines.push_back(line);
    return lines;
  };

  // A cancelled sheet writes nothing, goes away and runs no review step.
  responder.cancel(ui::PickerKind::shareActivity);
  QMenu* menu = openMenu(screen().menuButton());
  ASSERT_TRUE(choose(submenu(menu, "Share"), "GIMP Palette"));
  settle();
  EXPECT_EQ(screen().state().sharingItem.get(), nullptr);
  EXPECT_EQ(grid_->hostingController()->presentedViewController(), nullptr);
  EXPECT_TRUE(reviewLines().empty());

  // Three completed saves: the file each time, the count printed, then the Feedback alert 1.0 s
  // after the third.
  palette->addColor(kGreen);  // changed since the grid opened: the writer reads the same object
  for (int share = 1; share <= 3; ++share) {
    SCOPED_TRACE(share);
    const fs::path file = dataRoot() / ("Shared " + std::to_string(share) + ".vlpalette");
    responder.chooseActivity(ui::ShareSheetController::kSaveToFileActivity);
    // The destination has no extension, and the test looks for the stem plus ".vlpalette", so the
    // save adds the extension for the format.
    responder.chooseDestination(file.parent_path() / file.stem());
    menu = openMenu(screen().menuButton());
    ASSERT_TRUE(choose(submenu(menu, "Share"), "Velto Palette"));
    const auto calls = telemetry().calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().name, "SelectedPaletteExport");
    EXPECT_EQ(calls.back().properties, (TelemetryProperties{{"format", "velto"}}));
    // The test waits for both conditions, because the file may appear before the sheet's
    // completion clears sharingItem.
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(file) && screen().state().sharingItem.get() == nullptr; }));
    settle();
    auto bytes = platform::FileManager::defaultManager().readFile(file, 1 << 20);
    ASSERT_TRUE(bytes);
    auto back = vl::NSerializer::unarchivePaletteFromData(*bytes, true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->colors().colors(), (std::vector<vl::Color>{kRed, kBlue, kGreen}));
    // Each completed save adds one to the count in the log line: 1, then 2, then 3.
    EXPECT_EQ(reviewLines().back(), "Review: process completed " + std::to_string(share) + " time(s)");
  }
  EXPECT_EQ(grid_->hostingController()->presentedViewController(), nullptr);
  // The alert is due 1.0 s after the third save, so 999 ms is one millisecond too early.
  clock().advance(std::chrono::milliseconds(999));
  drain();
  EXPECT_EQ(grid_->hostingController()->presentedViewController(), nullptr);
  clock().advance(std::chrono::milliseconds(1));
  drain();
  // Its share was chosen with a click at this same moment: the question waits for a quiet moment
  // after it.
  EXPECT_EQ(grid_->hostingController()->presentedViewController(), nullptr);
  // Together with the 1000 ms already spent, the clock has now moved kQuietBeforePrompt past the
  // third save in total.
  clock().advance(ReviewPrompt::kQuietBeforePrompt - std::chrono::milliseconds(1000));
  drain();
  auto* alert = dynamic_cast<ui::AlertController*>(grid_->hostingController()->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), "Feedback");
  EXPECT_TRUE(screen().state().showRatingAlert.get());
  // Answering "No" clears showRatingAlert, so the alert is not raised again from the state.
  EXPECT_TRUE(alertAction("No"));
  drain();
  EXPECT_FALSE(screen().state().showRatingAlert.get());
}

TEST_F(PaletteCollectionViewControllerTest, EachShareItemReportsItsFormat) {
  show(vl::Palette::initWithColorArray({kRed}, "F", false), true);
  ui::testing::PickerResponder responder;
  const std::vector<std::pair<QString, std::string>> items = {{"Adobe Color Table", "adobe"},
                                                              {"GIMP Palette", "gimp"},
                                                              {"JASC Palette", "jasc"},
                                                              {"RIFF Palette", "riff"},
                                                              {"Velto Palette", "velto"}};
  for (const auto& [title, format] : items) {
    SCOPED_TRACE(format);
    // Each share is cancelled, so only the telemetry of the choice is checked and no file is
    // written.
    responder.cancel(ui::PickerKind::shareActivity);
    ASSERT_TRUE(choose(submenu(openMenu(screen().menuButton()), "Share"), title));
    settle();
    EXPECT_EQ(telemetry().calls().back().properties, (TelemetryProperties{{"format", format}}));
  }
  // One SelectedPaletteExport event for each of the five formats.
  EXPECT_EQ(telemetry().eventCount("SelectedPaletteExport"), 5u);
}

TEST_F(PaletteCollectionViewControllerTest, ASortMovesTheSameCellsAndAppearanceAsksTheDelegateFirst) {
  show(vl::Palette::initWithColorArray({kRed, kGreen, kBlue}, "Sort", false), false);
  // By the end of show() the delegate has been asked exactly once, before the screen appeared.
  EXPECT_EQ(delegate_->calls, std::vector<std::string>({"update before"}));
  std::map<std::string, PaletteSwatchCell*> before;
  for (int i = 0; i < 3; ++i) before[swatch(i)->wrapper().id()] = swatch(i);
  QMenu* menu = openMenu(screen().menuButton());
  ASSERT_TRUE(choose(submenu(menu, "Sort By"), "Hue Descending"));
  settle();
  // Pure red, green and blue have hues 0°, 120° and 240°, so sorting by hue in descending order
  // gives blue, green, red.
  EXPECT_EQ(shownColors(), (std::vector<vl::Color>{kBlue, kGreen, kRed}));
  // The same cell object must hold each id after the sort, which shows the refresh moved cells
  // instead of making new ones.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(before[swatch(i)->wrapper().id()], swatch(i));
  EXPECT_EQ(stored("Sort")->colors().colors(), (std::vector<vl::Color>{kBlue, kGreen, kRed}));
  EXPECT_EQ(telemetry().events(), std::vector<std::string>({"SortPaletteColors"}));
}

TEST_F(PaletteCollectionViewControllerTest, Screenshots) {
  struct Shot {
    const char* file;
    std::vector<vl::Color> colors;
    bool compact;
  };
  for (const auto& shot : {Shot{"palette_grid_pico8.png", kPico8, false}, Shot{"palette_grid_empty.png", {}, true}}) {
    SCOPED_TRACE(shot.file);
    auto grid = show(vl::Palette::initWithColorArray(shot.colors, "Shot", false), shot.compact);
    ui::setBackgroundColor(grid->view(), QColor(28, 28, 30));
    grid->view()->setAutoFillBackground(true);
    drain();
    QImage image = grab(grid->view());
    ASSERT_FALSE(image.isNull());
    const fs::path out = outputFolder() / shot.file;
    ASSERT_TRUE(image.save(QString::fromStdString(out.string())));
    const qreal ratio = image.devicePixelRatio();
    auto pixel = [&](QWidget* w, QPoint p) {
      // Widget points are scaled by the image's device pixel ratio to reach the matching pixels on
      // high-density screens.
      const QPoint at = w->mapTo(grid->view(), p) * ratio;
      return image.pixelColor(at);
    };
    for (int i = 0; i < static_cast<int>(shot.colors.size()); ++i) {
      auto* cell = swatch(i);
      ASSERT_TRUE(cell);
      const vl::Color c = shot.colors[i];
      // Point (17, 17) is the centre of a 34-point swatch and must be the plain colour; (0, 17)
      // lies on the left edge, in the white border.
      EXPECT_EQ(pixel(cell, QPoint(17, 17)), QColor(c.r, c.g, c.b)) << i;
      EXPECT_EQ(pixel(cell, QPoint(0, 17)), QColor(Qt::white)) << i;
    }
    if (shot.colors.empty()) {
      QLabel* label = screen().emptyLabel();
      ASSERT_TRUE(label->isVisible());
      const QRect area(label->mapTo(grid->view(), QPoint(0, 0)) * ratio, label->size() * ratio);
      QSet<QRgb> seen;
      // Sampling every second pixel, more than two distinct values show that text was drawn over
      // the plain background.
      for (int y = area.top(); y < area.bottom(); y += 2)
        for (int x = area.left(); x < area.right(); x += 2) seen.insert(image.pixel(x, y));
      EXPECT_GT(seen.size(), 2);
    }
    const QRect button(screen().menuButton()->mapTo(grid->view(), QPoint(0, 0)), screen().menuButton()->size());
    // The menu button must lie fully inside the view, even for the compact grid with no padding.
    EXPECT_TRUE(grid->view()->rect().contains(button));
    grid->removeFromParent();
    delete grid->view();
  }
}

}  // namespace
}  // namespace velto
