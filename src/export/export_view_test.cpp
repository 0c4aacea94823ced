// The export sheet presented as the browser and the editor present it: its tiles, events, shares
// through the share sheet, the review prompt over it, and the pages it pushes.
#include "export/export_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "documents/testing/recording_telemetry.h"
#include "export/image_sequence_view.h"
#include "export/review_prompt.h"
#include "export/sprite_sheet_view.h"
#include "export/testing/models.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/testing/recording_application_services.h"
#include "platform/user_defaults.h"
#include "tessellum/codecs/testing/peers.h"
#include "ui/alert_controller.h"
#include "ui/bar_button_item.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/share_sheet.h"
#include "ui/system_color.h"
#include "ui/testing/grid_keys.h"
#include "ui/testing/picker_responder.h"
#include "ui/application_host.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vl::testing::runPeer;

class ExportViewTest : public ui::testing::UiFixture {
 protected:
  // Sets the root view controller before any sheet is presented on it, then swaps in recording
  // application services and a test main bundle, so that review requests are counted and no real
  // store is reached.
  void SetUp() override {
    UiFixture::SetUp();
    root_ = std::make_shared<ui::ViewController>();
    window().setRootViewController(root_);
    drain();
    services_ = std::make_shared<platform::testing::RecordingApplicationServices>();
    // The earlier services are kept so TearDown can put them back; without this, the recording
    // services would carry over into later tests in the same process.
    previous_ = platform::Application::shared().services();
    platform::Application::shared().setServices(services_);
    // Gives the code under test a main bundle with a fixed identifier and a CFBundleVersion of
    // "42" to read, instead of the test runner's own bundle.
    platform::Bundle::Config config;
    config.identifier = "com.Velto.test";
    config.info.set("CFBundleVersion", platform::plist::Value("42"));
    platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(config));
  }
  // Undoes SetUp in reverse order, before the base fixture tears the window down.
  void TearDown() override {
    platform::Application::shared().setServices(previous_);
    platform::Bundle::setMainForTesting(nullptr);
    UiFixture::TearDown();
  }

  // Presents the sheet exactly as the browser and editor do, through makePresentedController, then
  // returns the ExportView held by the navigation controller's first page. An empty url falls back
  // to ".../Walk Cycle.vla", so suggestedName() gives "Walk Cycle", the base name the save
  // destinations below use.
  ExportView* present(DocumentModel model, fs::path url = {}) {
    if (url.empty()) url = dataRoot() / "Walk Cycle.vla";
    sheet_ = ExportView::makePresentedController(std::move(model), url);
    root_->present(sheet_, true);
    drain();
    // The cast is not checked: this relies on makePresentedController returning a
    // NavigationController whose first controller is a HostingController with an ExportView
    // screen.
    auto* navigation = dynamic_cast<ui::NavigationController*>(sheet_.get());
    rootPage_ = dynamic_cast<ui::HostingController*>(navigation->viewControllers().front().get());
    return static_cast<ExportView*>(&rootPage_->screen());
  }
  // Names are collected in tiles() order, formats first and then specials, so the comparisons also
  // check the order.
  std::vector<std::string> tileNames(ExportView* view) {
    std::vector<std::string> names;
    for (auto* tile : view->tiles()) names.push_back(tile->name().toStdString());
    return names;
  }
  // Returns the first tile with that name, or nullptr if there is none; TilesByDocument relies on
  // nullptr for an entry that draws nothing.
  ExportCellView* tile(ExportView* view, const std::string& name) {
    for (auto* t : view->tiles())
      if (t->name().toStdString() == name) return t;
    return nullptr;
  }
  // Moves the fake clock and then drains, so every timer due by the new time has fired before the
  // test checks anything.
  void advance(platform::Duration d) {
    clock().advance(d);
    drain();
  }

  std::shared_ptr<ui::ViewController> root_;
  std::shared_ptr<ui::ViewController> sheet_;
  // Raw pointer into sheet_'s navigation stack; it is only valid while sheet_ stays presented.
  ui::HostingController* rootPage_ = nullptr;
  testing::RecordingTelemetry telemetry_;
  // Answers pickers and share sheets with whatever the test queued beforehand (cancel, an
  // activity, a destination).
  ui::testing::PickerResponder responder_;
  std::shared_ptr<platform::testing::RecordingApplicationServices> services_;
  std::shared_ptr<platform::ApplicationServices> previous_;
};

TEST_F(ExportViewTest, TilesByDocument) {
  struct Case {
    const char* name;
    DocumentModel model;
    std::vector<std::string> tiles;
  };
  // An image gets ten formats and no special pages. The two animations differ in frame count and
  // size, and only the 2-frame 512x512 one lists "Sprite Sheet"; both list "Image Sequence" last.
  const Case cases[] = {
      {"image", testing::canvasModel({8, 8}), {"vli", "png", "jpg", "heic", "gif", "bmp", "tiff", "svg", "ico", "psd"}},
      {"animation 512", testing::animationModel(2, {512, 512}),
       {"vla", "gif", "png", "mov", "mp4", "Sprite Sheet", "Image Sequence"}},
      {"animation 513x10", testing::animationModel(1, {513, 10}), {"vla", "gif", "png", "mov", "mp4", "Image Sequence"}},
  };
  // Each case presents a fresh sheet and dismisses it without animation at the end, so the next
  // present starts from the bare root.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* view = present(c.model);
    EXPECT_EQ(tileNames(view), c.tiles);
    EXPECT_EQ(sheet_->effectivePresentationStyle(), ui::ModalPresentationStyle::pageSheet);
    // Tiles must be square (heightForWidth returns the width) and between 100 and 140 points wide
    // at the window's size.
    for (auto* t : view->tiles()) {
      EXPECT_EQ(t->width(), t->height());
      EXPECT_GE(t->width(), 100);
      EXPECT_LE(t->width(), 140);
    }
    root_->dismiss(false);
    drain();
  }

  // A hand-made special entry without an animation model draws nothing.
  auto* view = present(testing::animationModel(1, {8, 8}));
  // The 1-frame 8x8 animation must already have at least one special entry, because front() is
  // read to copy its type.
  auto specials = view->state().specialExports.get();
  // The new entry has the sprite-sheet special type but a null model, and the check below expects
  // no tile to be made for it.
  specials.push_back(Export{platform::Uuid::random(), "Broken", specials.front().type, nullptr, SpecialExportType::spriteSheet});
  view->state().specialExports.set(specials);
  drain();
  EXPECT_EQ(tile(view, "Broken"), nullptr);
}

TEST_F(ExportViewTest, FormatTilesSendTheirEventBeforeTheShareSheet) {
  struct Row {
    bool image;
    const char* tile;
    const char* event;
    const char* format;
  };
  // "png" appears twice: an image sends ExportType for it, an animation sends ExportAnimation. The
  // event depends on the kind of document, not only on the format.
  const Row rows[] = {{true, "png", "ExportType", "public.png"},
                      {true, "psd", "ExportType", "com.adobe.photoshop-image"},
                      {false, "mov", "ExportMovie", "public.quicktime-movie"},
                      {false, "mp4", "ExportMovie", "public.mpeg-4"},
                      {false, "vla", "ExportAnimation", "com.Velto.vlan"},
                      {false, "gif", "ExportAnimation", "com.compuserve.gif"},
                      {false, "png", "ExportAnimation", "public.png"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.image ? "image " : "animation ") + row.tile);
    auto* view = present(row.image ? DocumentModel(testing::canvasModel({8, 8}))
                                   : DocumentModel(testing::animationModel(2, {8, 8})));
    // Clearing the telemetry means the single expected call can only come from this tap. The
    // queued cancel closes the share sheet on its own.
    telemetry_.clear();
    responder_.cancel(ui::PickerKind::shareActivity);
    ExportCellView* cell = tile(view, row.tile);
    ASSERT_NE(cell, nullptr);
    // Qt calls slots in the order they were connected, and the sheet connected its handler when it
    // built the tile. So this lambda runs just after it, before any share sheet is shown.
    QObject::connect(cell, &QAbstractButton::clicked, cell, [&] {
      // Runs after the sheet's own handler: the event is there, the share sheet not yet.
      EXPECT_EQ(telemetry_.events().size(), 1u);
    });
    tap(cell);
    const auto calls = telemetry_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, row.event);
    ASSERT_TRUE(calls[0].properties);
    EXPECT_EQ(*calls[0].properties, (TelemetryProperties{{"format", row.format}}));
    drain();
    // The cancelled share has to clear sharingItem; otherwise the next tile could not start a
    // share.
    EXPECT_FALSE(view->state().sharingItem.get()) << "the cancelled share sheet cleared it";
    root_->dismiss(false);
    drain();
  }
}

// The count starts at 1: the png save makes it 2, the cancelled gif leaves it at 2, and the bmp
// copy makes it 3, which is the share that leads to the review alert.
TEST_F(ExportViewTest, ShareSavesTheFileCountsAndPromptsOnTheThirdShare) {
  VL_REQUIRE_PEER("identify");
  platform::UserDefaults::standard().set("processCompleted", platform::plist::Value(1));
  auto* view = present(testing::canvasModel({24, 16}));
  const fs::path folder = dataRoot() / "out";
  fs::create_directories(folder);
  // The destination has no extension, but the file is expected at "Walk Cycle.png", so the
  // format's extension is added to the chosen name.
  responder_.chooseActivity(ui::ShareSheetController::kSaveToFileActivity);
  responder_.chooseDestination(folder / "Walk Cycle");
  tap(tile(view, "png"));
  // The count only goes up once the share has finished, so the test pumps until it changes rather
  // than checking straight after the tap.
  ASSERT_TRUE(pumpUntil([&] { return platform::UserDefaults::standard().integer("processCompleted") == 2; }));
  // identify prints format, width and height; "PNG 24 16" matches the 24x16 canvas.
  EXPECT_EQ(runPeer("identify -format '%m %w %h' " + vl::testing::quoted(folder / "Walk Cycle.png")), "PNG 24 16");

  // A cancelled share changes nothing; the next tile opens a share sheet again.
  responder_.cancel(ui::PickerKind::shareActivity);
  tap(tile(view, "gif"));
  drain();
  EXPECT_EQ(platform::UserDefaults::standard().integer("processCompleted"), 2);
  responder_.chooseActivity(ui::ShareSheetController::kCopyActivity);
  tap(tile(view, "bmp"));
  ASSERT_TRUE(pumpUntil([&] { return platform::UserDefaults::standard().integer("processCompleted") == 3; }));
  drain();
  // The three advances add up to exactly kQuietBeforePrompt after the third share finished (999 ms
  // + 1 ms + the rest). No prompt comes before that point.
  advance(999ms);
  EXPECT_EQ(telemetry_.eventCount("PromptedForReview"), 0u);
  advance(1ms);
  // The tile was clicked at this same moment: the question waits for a quiet moment after it.
  EXPECT_EQ(telemetry_.eventCount("PromptedForReview"), 0u);
  advance(ReviewPrompt::kQuietBeforePrompt - 1000ms);
  auto* alert = dynamic_cast<ui::AlertController*>(window().topmostViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Feedback");
  // The alert must be presented by the navigation controller when the page has one, or else by the
  // page itself, so that it sits over the whole sheet.
  EXPECT_EQ(alert->presentingViewController(), rootPage_->navigationController() ? static_cast<ui::ViewController*>(rootPage_->navigationController()) : rootPage_);
  const auto out = fs::path(::testing::TempDir()) / "export_sheet_review.png";
  EXPECT_TRUE(grab(&window()).save(QString::fromStdString(out.string())));
  // "Yes" records the positive event and clears showRatingAlert. The review request itself is only
  // checked after another 500 ms.
  ASSERT_TRUE(alertAction("Yes"));
  drain();
  EXPECT_EQ(telemetry_.eventCount("PromptedForReviewPositive"), 1u);
  EXPECT_FALSE(view->state().showRatingAlert.get());
  advance(500ms);
  EXPECT_EQ(services_->reviewRequests, 1);
}

// The third share starts the prompt's wait, but the sheet is closed 500 ms into it. One second
// later nothing has been presented, no prompt event was sent, and "lastVersionForReview" is still
// unset.
TEST_F(ExportViewTest, ClosingTheSheetBeforeThePromptLosesNothing) {
  platform::UserDefaults::standard().set("processCompleted", platform::plist::Value(2));
  auto* view = present(testing::canvasModel({8, 8}));
  responder_.chooseActivity(ui::ShareSheetController::kCopyActivity);
  tap(tile(view, "png"));
  ASSERT_TRUE(pumpUntil([&] { return platform::UserDefaults::standard().integer("processCompleted") == 3; }));
  drain();
  advance(500ms);
  root_->dismiss(false);
  drain();
  advance(1s);
  EXPECT_EQ(presented().size(), 1);
  EXPECT_EQ(telemetry_.eventCount("PromptedForReview"), 0u);
  EXPECT_FALSE(platform::UserDefaults::standard().object("lastVersionForReview"));
}

// The prompt never comes over a share: a tile tapped as the delay runs out keeps its share sheet
// (no alert over it, no refused presentation), and an alert raised in the same turn as the tap
// waits until that sheet has gone.
TEST_F(ExportViewTest, ThePromptNeverInterruptsAShare) {
  // Starting at 6 makes the png share the 7th, the share that starts the prompt's wait in this
  // test.
  platform::UserDefaults::standard().set("processCompleted", platform::plist::Value(6));
  auto* view = present(testing::canvasModel({8, 8}));
  platform::log::Capture capture;
  // Looks through the captured log for the message written when a presentation is refused because
  // another one is in progress.
  const auto refused = [&] {
    for (const auto& line : capture.lines())
      if (line.text.find("while a presentation is in progress") != std::string::npos) return true;
    return false;
  };
  responder_.chooseActivity(ui::ShareSheetController::kCopyActivity);
  tap(tile(view, "png"));
  ASSERT_TRUE(pumpUntil([&] { return platform::UserDefaults::standard().integer("processCompleted") == 7; }));
  drain();
  // The gif tile is tapped 1 ms before the wait would end, with no answer queued, so its share
  // sheet stays open across that moment.
  advance(999ms);
  tap(tile(view, "gif"));  // the 8th export, left open: no answer queued
  advance(1ms);
  auto* share = dynamic_cast<ui::ShareSheetController*>(window().topmostViewController());
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(telemetry_.eventCount("PromptedForReview"), 0u);
  EXPECT_FALSE(refused());
  // Five seconds after the share sheet is cancelled, the export sheet is topmost again, so no
  // alert came up in that time.
  share->cancel();
  drain();
  advance(5s);
  EXPECT_EQ(window().topmostViewController(), sheet_.get());

  // Raised in the very turn a tile is tapped: the share sheet first, the alert once it has gone.
  tap(tile(view, "bmp"));
  // Sets the flag in the same turn as the tap, before draining. The share sheet still wins, and
  // the alert only appears after it is cancelled.
  view->state().showRatingAlert.set(true);
  drain();
  share = dynamic_cast<ui::ShareSheetController*>(window().topmostViewController());
  ASSERT_NE(share, nullptr);
  EXPECT_FALSE(refused());
  share->cancel();
  drain();
  auto* alert = dynamic_cast<ui::AlertController*>(window().topmostViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Feedback");
  EXPECT_FALSE(refused());
  // "No" also clears showRatingAlert, just as "Yes" does in the third-share test.
  ASSERT_TRUE(alertAction("No"));
  drain();
  EXPECT_FALSE(view->state().showRatingAlert.get());
}

TEST_F(ExportViewTest, EmptyAnimationExportShowsTheErrorAndCountsNothing) {
  // The third argument makes an animation whose export fails. The error alert must appear, no file
  // may be written, and processCompleted must stay at 0.
  auto* view = present(testing::animationModel(2, {8, 8}, true));
  responder_.chooseActivity(ui::ShareSheetController::kSaveToFileActivity);
  responder_.chooseDestination(dataRoot() / "Walk Cycle.gif");
  tap(tile(view, "gif"));
  ASSERT_TRUE(pumpUntil([&] {
    auto* alert = dynamic_cast<ui::AlertController*>(window().topmostViewController());
    return alert != nullptr && alert->alertTitle() == "Error";
  }));
  EXPECT_TRUE(alertAction("Dismiss"));
  drain();
  EXPECT_FALSE(fs::exists(dataRoot() / "Walk Cycle.gif"));
  EXPECT_EQ(platform::UserDefaults::standard().integer("processCompleted"), 0);
}

TEST_F(ExportViewTest, SpecialPagesAndClosing) {
  auto* view = present(testing::animationModel(3, {16, 16}), dataRoot() / "Run.vla");
  auto* navigation = dynamic_cast<ui::NavigationController*>(sheet_.get());
  // This id is compared after the pushed page is popped.
  const auto firstIds = view->state().exports.get().front().id();
  tap(tile(view, "Image Sequence"));
  drain();
  ASSERT_EQ(navigation->viewControllers().size(), 2u);
  auto* page = dynamic_cast<ui::HostingController*>(navigation->viewControllers().back().get());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->navigationItem().title(), "Export Image Sequence");
  // The page's name template is built from the url's base name "Run" followed by "%f".
  EXPECT_EQ(static_cast<ImageSequenceView&>(page->screen()).state().nameTemplate.get(), "Run %f");
  navigation->pop(false);
  drain();
  EXPECT_EQ(tileNames(view), (std::vector<std::string>{"vla", "gif", "png", "mov", "mp4", "Sprite Sheet", "Image Sequence"}));
  // Same tile names but a different id after the pop: the export list is rebuilt when the root
  // page shows again, not reused.
  EXPECT_NE(view->state().exports.get().front().id(), firstIds);
  EXPECT_EQ(view->formatGrid()->count(), 5);
  EXPECT_EQ(view->specialGrid()->count(), 2);

  tap(tile(view, "Sprite Sheet"));
  drain();
  auto sprite = std::dynamic_pointer_cast<SpriteSheetViewController>(navigation->viewControllers().back());
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->navigationItem().title(), "Export Sprite Sheet");
  ASSERT_FALSE(sprite->navigationItem().rightBarButtonItems().empty());
  // "Done" on the pushed sprite-sheet page closes the whole presented sheet, not just that page.
  sprite->navigationItem().rightBarButtonItems().front()->trigger();  // "Done"
  drain();
  EXPECT_EQ(presented().size(), 1);

  // "Cancel", "Done" and Escape on the root.
  for (int way = 0; way < 3; ++way) {
    view = present(testing::canvasModel({8, 8}));
    telemetry_.clear();
    if (way == 0) rootPage_->navigationItem().leftBarButtonItems().front()->trigger();
    if (way == 1) rootPage_->navigationItem().rightBarButtonItems().front()->trigger();
    if (way == 2) pressEscape();
    drain();
    EXPECT_EQ(presented().size(), 1) << way;
    EXPECT_TRUE(telemetry_.events().empty());
  }
}

// Each grid of the sheet answers the keyboard as every grid does: one Tab stop, the arrows by row
// and column, Home, End and the page keys; Return and Space take the ringed tile as a click does.
TEST_F(ExportViewTest, EachGridAnswersTheKeyboardAsEveryGridDoes) {
  struct Row {
    const char* name;
    bool image;
    bool special;
    // The formats of the second tile, the last and the first.
    const char* secondFormat;
    const char* lastFormat;
    const char* firstFormat;
  };
  // Only the format rows name formats. For the pages row, pick looks at the title of the pushed
  // page instead.
  const Row rows[] = {
      {"an image's formats", true, false, "public.png", "com.adobe.photoshop-image", "com.Velto.vlim"},
      {"an animation's formats", false, false, "com.compuserve.gif", "public.mpeg-4", "com.Velto.vlan"},
      {"an animation's pages", false, true, nullptr, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* view = present(row.image ? DocumentModel(testing::canvasModel({8, 8}))
                                   : DocumentModel(testing::animationModel(2, {8, 8})));
    // The two grids are tested one at a time, each as its own Tab stop, over the widgets in its
    // FlowBox.
    ui::FlowBox* box = row.special ? view->specialGrid() : view->formatGrid();
    std::vector<QWidget*> items;
    for (int i = 0; i < box->count(); ++i) items.push_back(box->itemAt(i)->widget());
    ASSERT_GE(items.size(), 2u);
    QWidget* grid = box->parentWidget();
    ASSERT_TRUE(ui::testing::walkGridKeys(window(), grid, items));
    telemetry_.clear();
    auto* navigation = dynamic_cast<ui::NavigationController*>(sheet_.get());
    // The key `key` on the tile `move` takes it there: the share sheet of its format, or its page.
    auto pick = [&](int move, int key, const char* format, const char* page) {
      responder_.cancel(ui::PickerKind::shareActivity);
      const std::size_t before = telemetry_.calls().size();
      ui::testing::typeKey(window(), move);
      ui::testing::typeKey(window(), key);
      if (page != nullptr) {
        ASSERT_EQ(navigation->viewControllers().size(), 2u);
        EXPECT_EQ(navigation->viewControllers().back()->navigationItem().title(), page);
        navigation->pop(false);
        drain();
        grid->setFocus(Qt::TabFocusReason);
        drain();
        return;
      }
      ASSERT_EQ(telemetry_.calls().size(), before + 1);
      EXPECT_EQ(*telemetry_.calls().back().properties, (TelemetryProperties{{"format", format}}));
      // The cancelled share sheet gives the keyboard back to the grid.
      ASSERT_TRUE(pumpUntil([&] { return !view->state().sharingItem.get(); }));
      EXPECT_EQ(QApplication::focusWidget(), grid);
    };
    // Right goes to the second tile, End to the last and Home to the first. With two special
    // pages, the second and the last are both "Image Sequence" and the first is "Sprite Sheet".
    pick(Qt::Key_Right, Qt::Key_Return, row.secondFormat, row.special ? "Export Image Sequence" : nullptr);
    pick(Qt::Key_End, Qt::Key_Space, row.lastFormat, row.special ? "Export Image Sequence" : nullptr);
    pick(Qt::Key_Home, Qt::Key_Space, row.firstFormat, row.special ? "Export Sprite Sheet" : nullptr);
    root_->dismiss(false);
    drain();
  }
}

// The browser closes the document right after presenting: the sheet keeps the model.
TEST_F(ExportViewTest, TheSheetKeepsTheModelAlive) {
  VL_REQUIRE_PEER("gifsicle");
  // A 3-frame animation must come out as a gif that gifsicle reports as "3 images", written from
  // the model that the sheet holds.
  auto* view = present(testing::animationModel(3, {8, 8}));
  const fs::path folder = dataRoot() / "gif";
  fs::create_directories(folder);
  responder_.chooseActivity(ui::ShareSheetController::kSaveToFileActivity);
  responder_.chooseDestination(folder / "Walk Cycle");
  tap(tile(view, "gif"));
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(folder / "Walk Cycle.gif"); }));
  int status = 0;
  const std::string info = runPeer("gifsicle --info " + vl::testing::quoted(folder / "Walk Cycle.gif"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(info.find("3 images"), std::string::npos) << info;
}

TEST_F(ExportViewTest, TileTextFitsAndScreenshots) {
  // A 100x100 tile. "Image Sequence" must fit in at most kMaxLines lines at no less than 13 px,
  // with no words lost. A short name like "heic" stays on one line at 22 px.
  ExportCellView cell;
  cell.resize(100, 100);
  cell.setExport(Export{platform::Uuid::random(), "Image Sequence", {}, testing::animationModel(1, {4, 4}),
                        SpecialExportType::imageSequence});
  EXPECT_LE(cell.lines().size(), 3);
  EXPECT_GE(cell.fittedFont().pixelSize(), 13);
  EXPECT_EQ(cell.lines().join(" "), "Image Sequence");
  cell.setExport(Export{platform::Uuid::random(), "heic", {}, nullptr, std::nullopt});
  EXPECT_EQ(cell.lines(), QStringList{"heic"});
  EXPECT_EQ(cell.fittedFont().pixelSize(), 22);

  // Loads the program's look so the screenshots and the sampled colour match what users see.
  ui::ApplicationHost::applyLook();  // the program's colours and font
  const auto out = fs::path(::testing::TempDir());
  auto* view = present(testing::canvasModel({8, 8}));
  QImage shot = grab(&window());
  EXPECT_TRUE(shot.save(QString::fromStdString((out / "export_sheet_image.png").string())));
  for (auto* t : view->tiles()) {
    // The sample is taken at the middle of the top edge, 3 px down, clear of the 6 px rounded
    // corners, and scaled by the device pixel ratio to image pixels. It must be the systemGray4
    // tile fill.
    const QPoint corner = t->mapTo(&window(), QPoint(t->width() / 2, 3)) * shot.devicePixelRatio();
    EXPECT_EQ(shot.pixelColor(corner), ui::SystemColor::systemGray4()) << t->name().toStdString();
  }
  root_->dismiss(false);
  drain();
  present(testing::animationModel(3, {16, 16}));
  EXPECT_TRUE(grab(&window()).save(QString::fromStdString((out / "export_sheet_animation.png").string())));
  std::cout << "screenshots in " << out << "\n";
}

}  // namespace
}  // namespace velto
