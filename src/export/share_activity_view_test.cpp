// The share sheet over a writer, answered through the test responder: what reaches the file
// system and the pasteboard, and when onComplete runs.
#include "export/share_activity_view.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "export/share_writers.h"
#include "export/testing/models.h"
#include "platform/pasteboard.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/testing/peers.h"
#include "ui/alert_controller.h"
#include "ui/share_sheet.h"
#include "ui/testing/picker_responder.h"
#include "ui/application_host.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Finds an export by display name among those built for the model, and throws on a miss so a
// missing format fails the test with its name.
const Export& exportNamed(const std::vector<Export>& exports, const std::string& name) {
  for (const Export& e : exports)
    if (e.displayName == name) return e;
  throw std::runtime_error("no export " + name);
}

// Each test gets a window whose root is a bare view controller, so presented() starts with that
// one controller and every sheet is presented over it.
class ShareActivityViewTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    root_ = std::make_shared<ui::ViewController>();
    window().setRootViewController(root_);
    // Runs the main-queue work left by setting the root, so each test starts from a settled
    // window.
    drain();
  }


  std::shared_ptr<ui::ViewController> root_;
  // Answers the pickers the share sheet opens: the activity to choose, then a destination or a
  // cancel. Each answer is set before present().
  ui::testing::PickerResponder responder_;
};

// The completion: nothing for a cancel or a failure; for a completed share onComplete on a later
// main-queue turn, never inside the completion call.
TEST_F(ShareActivityViewTest, CompletionSchedulesOnCompleteOnMainOnlyWhenCompleted) {
  int completions = 0;
  auto completion = ShareActivityView::completion([&] { ++completions; });
  // Two uncompleted calls, the second with an empty activity name; neither may queue onComplete.
  completion(ui::ShareSheetController::kCopyActivity, false);
  completion(QString(), false);
  drain();
  EXPECT_EQ(completions, 0);
  completion(ui::ShareSheetController::kCopyActivity, true);
  // The completed call has only queued onComplete, so the count stays zero until the next drain
  // runs the main queue.
  EXPECT_EQ(completions, 0);
  drain();
  EXPECT_EQ(completions, 1);
  // A further drain must not run it again: one completed share gives exactly one run.
  drain();
  EXPECT_EQ(completions, 1);
}

TEST_F(ShareActivityViewTest, SaveToFileWritesTheFileAndCompletesOnceAfterAMainTurn) {
  auto model = testing::canvasModel({24, 16});
  const ExportLists lists = buildExports(DocumentModel(model));
  int completions = 0;
  // A writer over the PNG export of a 24×16 canvas; the suggested name carries no extension.
  ShareActivityView view{std::make_shared<CanvasWriter>(model, exportNamed(lists.exports, "png")),
                         [&] { ++completions; }, "Walk Cycle"};
  auto controller = std::dynamic_pointer_cast<ui::ShareSheetController>(view.makeController());
  // The sheet appends the export type's extension to the suggested name.
  EXPECT_EQ(controller->proposedFileName(), "Walk Cycle.png");
  responder_.chooseActivity(ui::ShareSheetController::kSaveToFileActivity);
  // The destination is given without an extension, yet the file checked below is "Walk Cycle.png".
  responder_.chooseDestination(dataRoot() / "Walk Cycle");
  root_->present(controller, true);
  // Waits for onComplete; the extra drain then shows it ran only once.
  ASSERT_TRUE(pumpUntil([&] { return completions > 0; }));
  drain();
  EXPECT_EQ(completions, 1);
  const fs::path file = dataRoot() / "Walk Cycle.png";
  ASSERT_TRUE(fs::exists(file));
  auto image = vl::testing::magickImage(vl::testing::quoted(file));
  ASSERT_TRUE(image);
  // The written PNG must read back at the canvas size, 24×16.
  EXPECT_EQ(image->size(), (vl::Size{24, 16}));
  // After the share the sheet is gone and only the root controller is presented.
  EXPECT_EQ(presented(), QStringList({"UIViewController"}));
}

TEST_F(ShareActivityViewTest, CopyPutsThePngOnThePasteboardAndCompletes) {
  auto model = testing::canvasModel({8, 8});
  const ExportLists lists = buildExports(DocumentModel(model));
  int completions = 0;
  ShareActivityView view{std::make_shared<CanvasWriter>(model, exportNamed(lists.exports, "png")),
                         [&] { ++completions; }, "Sprite"};
  responder_.chooseActivity(ui::ShareSheetController::kCopyActivity);
  root_->present(view.makeController(), true);
  ASSERT_TRUE(pumpUntil([&] { return completions > 0; }));
  drain();
  EXPECT_EQ(completions, 1);
  // Copy must leave exactly one pasteboard item, holding PNG bytes that decode at the canvas size
  // of 8×8.
  auto items = platform::Pasteboard::general()->items();
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items.front().contains(platform::types::kPNG));
  auto image = vl::decodeImageData(items.front().at(platform::types::kPNG));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (vl::Size{8, 8}));
}

TEST_F(ShareActivityViewTest, CancelRunsNothing) {
  auto model = testing::canvasModel({8, 8});
  const ExportLists lists = buildExports(DocumentModel(model));
  int completions = 0;
  ShareActivityView view{std::make_shared<CanvasWriter>(model, exportNamed(lists.exports, "png")),
                         [&] { ++completions; }, "Sprite"};
  // The activity picker is cancelled, so no activity runs and no file or pasteboard write happens.
  responder_.cancel(ui::PickerKind::shareActivity);
  root_->present(view.makeController(), true);
  // Two drains give any wrongly queued onComplete a turn to run before the count is checked.
  drain();
  drain();
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(presented(), QStringList({"UIViewController"}));
}

// An encoder that gives nothing is a failed share: the error alert, no file, no onComplete.
TEST_F(ShareActivityViewTest, EmptyItemShowsTheErrorAndNeverCompletes) {
  // The GIF writer over this model gives empty data, still typed as GIF, which the next line
  // confirms.
  auto skipped = testing::animationModel(2, {8, 8}, true);
  const ExportLists lists = buildExports(DocumentModel(skipped));
  auto writer = std::make_shared<AnimationWriter>(skipped, exportNamed(lists.exports, "gif"));
  EXPECT_EQ(writer->dataTypeIdentifier(std::nullopt), platform::types::kGIF);
  int completions = 0;
  ShareActivityView view{writer, [&] { ++completions; }, "Walk Cycle"};
  responder_.chooseActivity(ui::ShareSheetController::kSaveToFileActivity);
  responder_.chooseDestination(dataRoot() / "Walk Cycle.gif");
  root_->present(view.makeController(), true);
  // The sheet refuses the empty item with its error alert; wait until that alert is the topmost
  // controller.
  ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<ui::AlertController*>(window().topmostViewController()) != nullptr; }));
  drain();
  auto* alert = dynamic_cast<ui::AlertController*>(window().topmostViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Error");
  EXPECT_EQ(alert->message(), "The file could not be exported.");
  // Dismissing the alert ends the failed share: no file at the destination and no onComplete.
  EXPECT_TRUE(alertAction("Dismiss"));
  drain();
  EXPECT_FALSE(fs::exists(dataRoot() / "Walk Cycle.gif"));
  EXPECT_EQ(completions, 0);
}

TEST_F(ShareActivityViewTest, Screenshot) {
  ui::ApplicationHost::applyLook();  // the program's colours and font
  auto model = testing::canvasModel({8, 8});
  const ExportLists lists = buildExports(DocumentModel(model));
  int completions = 0;
  ShareActivityView view{std::make_shared<CanvasWriter>(model, exportNamed(lists.exports, "png")),
                         [&] { ++completions; }, "Walk Cycle"};
  auto controller = std::dynamic_pointer_cast<ui::ShareSheetController>(view.makeController());
  root_->present(controller, true);
  drain();
  // Both activity buttons are checked for null first, so the visibility checks below never
  // dereference a missing button.
  ASSERT_NE(controller->buttonFor("Save to File…"), nullptr);
  ASSERT_NE(controller->buttonFor("Copy"), nullptr);
  EXPECT_TRUE(controller->buttonFor("Save to File…")->isVisible());
  EXPECT_TRUE(controller->buttonFor("Copy")->isVisible());
  const QImage shot = grab(&window());
  // The grab is the window's logical size times the device pixel ratio; a ratio of 2 doubles both
  // sides.
  EXPECT_EQ(shot.size(), QSize(kWindowWidth, kWindowHeight) * shot.devicePixelRatio());
  const fs::path out = fs::path(::testing::TempDir()) / "export_share_sheet.png";
  // Saved under the test temp directory and its path printed, so the image can be inspected after
  // the run.
  EXPECT_TRUE(shot.save(QString::fromStdString(out.string())));
  std::cout << "screenshot: " << out << "\n";
  // The sheet is cancelled and the queue drained, so it is dismissed before the fixture tears
  // down.
  controller->cancel();
  drain();
}

}  // namespace
}  // namespace velto
