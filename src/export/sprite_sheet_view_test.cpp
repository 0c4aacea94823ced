// The sprite-sheet export page: the field readings passed to the core, the enabled states, the
// missing-sheet alert, the preview, and the export through the share sheet.
#include "export/sprite_sheet_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "documents/testing/recording_telemetry.h"
#include "export/strict_integer.h"
#include "export/testing/models.h"
#include "platform/pasteboard.h"
#include "tessellum/codecs/testing/peers.h"
#include "ui/alert_controller.h"
#include "ui/centering_scroll_view.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/share_sheet.h"
#include "ui/testing/picker_responder.h"
#include "ui/application_host.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// The rows cover signs, blanks and the int64 edge: the maximum reads, and one more overflows to
// nullopt. For int32, -2147483648 fits while 2147483648 does not.
TEST(StrictIntegerTest, ParsesOnlyWholeSignedIntegersInRange) {
  const std::pair<const char*, std::optional<std::int64_t>> rows[] = {
      {"", {}},   {"abc", {}}, {"4", 4},     {"+4", 4},  {"0", 0},  {"-2", -2},           {" 4", {}},
      {"4x", {}}, {"+", {}},   {"-", {}},    {"+-4", {}}, {"--4", {}}, {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", {}}};
  for (const auto& [text, value] : rows) EXPECT_EQ(parseStrictInteger<std::int64_t>(text), value) << text;
  EXPECT_EQ(parseStrictInteger<std::int32_t>("2147483648"), std::nullopt);
  EXPECT_EQ(parseStrictInteger<std::int32_t>("-2147483648"), INT32_MIN);
}

class SpriteSheetViewTest : public ui::testing::UiFixture {
 protected:
  // Keeps the model alive in model_, builds the controller through the wrapper, roots a navigation
  // controller in the fixture window and drains, so the view loads and the first sheet is built
  // before any check.
  std::shared_ptr<SpriteSheetViewController> push(std::shared_ptr<vl::AnimationDocumentModel> model) {
    model_ = model;
    controller_ = SpriteSheetView(model->animation()).controller();
    controller_->navigationItem().setTitle("Export Sprite Sheet");
    navigation_ = std::make_shared<ui::NavigationController>(controller_);
    window().setRootViewController(navigation_);
    drain();
    return controller_;
  }
  // setText is followed by a hand-emitted textEdited, as a user edit would send, so the
  // controller's update runs; drain lets the rebuild finish.
  void type(ui::TextField* field, const QString& text) {
    field->setText(text);
    emit field->textEdited(text);
    drain();
  }
  // 0x0 stands for "no sheet built".
  vl::Size sheetSize() const {
    return controller_->currentImage() ? controller_->currentImage()->size() : vl::Size{0, 0};
  }

  std::shared_ptr<vl::AnimationDocumentModel> model_;
  std::shared_ptr<SpriteSheetViewController> controller_;
  std::shared_ptr<ui::NavigationController> navigation_;
  testing::RecordingTelemetry telemetry_;
};

TEST_F(SpriteSheetViewTest, FieldsReadAsTheCoreExpects) {
  // Six 16x16 frames with the limit off lie in one row: 6 × 16 = 96 wide, 16 high.
  auto page = push(testing::animationModel(6, {16, 16}));
  EXPECT_FALSE(page->limitSwitch()->isOn());
  EXPECT_FALSE(page->limitField()->isEnabled());
  EXPECT_FALSE(page->limitLabel()->isEnabled());
  EXPECT_EQ(page->limitField()->text(), "8");
  EXPECT_EQ(page->scaleField()->text(), "1");
  EXPECT_EQ(sheetSize(), (vl::Size{96, 16}));

  page->limitSwitch()->setOn(true);
  drain();
  EXPECT_TRUE(page->limitField()->isEnabled());
  EXPECT_TRUE(page->limitLabel()->isEnabled());
  // Text that does not read gives 1, while "0" and "-2" reach the core unchanged.
  const std::pair<const char*, std::int64_t> limits[] = {{"", 1},   {"abc", 1}, {"4", 4},   {"+4", 4},
                                                         {"0", 0},  {"-2", -2}, {" 4", 1},  {"4x", 1},
                                                         {"9223372036854775808", 1}};
  for (const auto& [text, value] : limits) {
    type(page->limitField(), text);
    EXPECT_EQ(page->maxFramesPerRow(), value) << text;
  }
  // Four per row makes two rows of four cells, 64x32; scale 3 triples both sides to 192x96.
  type(page->limitField(), "4");
  EXPECT_EQ(sheetSize(), (vl::Size{64, 32}));
  type(page->scaleField(), "3");
  EXPECT_EQ(sheetSize(), (vl::Size{192, 96}));
  // Every bad scale falls back to 1, so the sheet returns to 64x32.
  for (const char* text : {"", "0", "-3", "abc", "2147483648"}) {
    type(page->scaleField(), text);
    EXPECT_EQ(page->scale(), 1) << text;
  }
  EXPECT_EQ(sheetSize(), (vl::Size{64, 32}));

  page->limitSwitch()->setOn(false);
  drain();
  EXPECT_EQ(page->maxFramesPerRow(), 0);
  EXPECT_FALSE(page->limitField()->isEnabled());
  EXPECT_FALSE(page->limitLabel()->isEnabled());

  // Outlets left unconnected.
  page->limitSwitch()->setOn(true);
  // Switch on but no field gives 1; with no switch the result is 0 whatever the field says.
  // updateLimit without a switch leaves the label disabled.
  page->setLimitField(nullptr);
  EXPECT_EQ(page->maxFramesPerRow(), 1);
  page->setScaleField(nullptr);
  EXPECT_EQ(page->scale(), 1);
  auto* label = page->limitLabel();
  page->setLimitSwitch(nullptr);
  EXPECT_EQ(page->maxFramesPerRow(), 0);
  page->updateLimit();
  EXPECT_FALSE(label->isEnabled());
}

TEST_F(SpriteSheetViewTest, NoSheetShowsTheAlertAndSharesNothing) {
  struct Case {
    const char* name;
    std::shared_ptr<vl::AnimationDocumentModel> model;
    const char* scale;
  };
  // Second case: one row of four 512-pixel frames at scale 100 would be 204800x51200.
  const Case cases[] = {{"all frames skipped", testing::animationModel(3, {8, 8}, true), "1"},
                        {"beyond the core's limits", testing::animationModel(4, {512, 512}), "100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = push(c.model);
    type(page->scaleField(), c.scale);
    // With no image, the image view and the scroll content both collapse to zero.
    EXPECT_FALSE(page->currentImage());
    EXPECT_EQ(page->imageView()->geometry().size(), QSize(0, 0));
    EXPECT_EQ(page->scrollView()->contentSize(), QSizeF(0, 0));
    // Export then presents the alert instead of the share sheet, and records no telemetry.
    tap(page->exportButton());
    auto* alert = dynamic_cast<ui::AlertController*>(window().topmostViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), "Error");
    EXPECT_EQ(alert->message(),
              "Could not create a sprite sheet. Please make sure there is at least one non-skipped frame.");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "Dismiss");
    EXPECT_EQ(alert->actions()[0]->style(), ui::AlertActionStyle::standard);
    EXPECT_TRUE(alertAction("Dismiss"));
    drain();
    EXPECT_TRUE(telemetry_.events().empty());
  }
}

TEST_F(SpriteSheetViewTest, ExportSharesTheSheetAsItIs) {
  auto page = push(testing::animationModel(6, {16, 16}));
  page->limitSwitch()->setOn(true);
  type(page->limitField(), "4");
  // The sheet pointer is kept to prove that exporting does not rebuild the sheet.
  auto sheet = page->currentImage();
  ui::testing::PickerResponder responder;
  const fs::path destination = dataRoot() / "Sprite Sheet";
  // The responder answers the share sheet: save to file at the destination, which gains the ".png"
  // extension.
  responder.chooseActivity(ui::ShareSheetController::kSaveToFileActivity);
  responder.chooseDestination(destination);
  tap(page->exportButton());
  EXPECT_EQ(telemetry_.events(), std::vector<std::string>{"ExportSpriteSheet"});
  // Waits for both the file and exactly one presentation.
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(dataRoot() / "Sprite Sheet.png") && presented().size() == 1; }));
  drain();
  EXPECT_EQ(page->currentImage(), sheet) << "no rebuild";
  auto read = vl::testing::magickImage(vl::testing::quoted(dataRoot() / "Sprite Sheet.png"));
  ASSERT_TRUE(read);
  // The hidden colour is removed from both images before the pixel comparison.
  EXPECT_TRUE(vl::testing::samePixels(*vl::testing::withoutHiddenColor(*sheet), *vl::testing::withoutHiddenColor(*read)));

  // "Copy", from a popover anchored at the button.
  responder.chooseActivity(ui::ShareSheetController::kCopyActivity);
  // Copying to the pasteboard raises its change count above this baseline.
  const long changes = platform::Pasteboard::general()->changeCount();
  tap(page->exportButton());
  auto* shown = dynamic_cast<ui::ShareSheetController*>(window().topmostViewController());
  // The share sheet may already be gone once the responder acts, so the popover is checked only
  // while it is still on top.
  if (shown != nullptr) {
    EXPECT_EQ(shown->popoverPresentation().sourceView.data(), page->exportButton());
    EXPECT_EQ(shown->effectivePresentationStyle(), ui::ModalPresentationStyle::popover);
  }
  const bool copied = pumpUntil([&] { return platform::Pasteboard::general()->changeCount() != changes; });
  ASSERT_TRUE(copied) << presented().join(",").toStdString() << " events " << telemetry_.events().size();
  drain();
  // Each tap records one event, two in all.
  EXPECT_EQ(telemetry_.eventCount("ExportSpriteSheet"), 2u);
}

TEST_F(SpriteSheetViewTest, PreviewIsSharpAndCentredWhileSmall) {
  ui::ApplicationHost::applyLook();  // the program's colours and font
  auto page = push(testing::animationModel(6, {16, 16}));
  page->limitSwitch()->setOn(true);
  // Limit 3 at scale 4: two rows of three cells, 3 × 16 × 4 = 192 by 2 × 16 × 4 = 128. The preview
  // shows one point per sheet pixel, so the view has the same size.
  type(page->limitField(), "3");
  type(page->scaleField(), "4");
  ASSERT_EQ(sheetSize(), (vl::Size{192, 128}));
  QWidget* image = page->imageView();
  EXPECT_EQ(image->size(), QSize(192, 128));
  const QRect area = page->scrollView()->rect();
  const QRect shownAt(image->mapTo(page->scrollView(), QPoint(0, 0)), image->size());
  // One point of tolerance allows for rounding when the spare room is odd.
  EXPECT_NEAR(shownAt.center().x(), area.center().x(), 1);
  EXPECT_NEAR(shownAt.center().y(), area.center().y(), 1);

  // Sampled pixels equal the sheet, also at a device pixel ratio of 2 (repeated, never blended).
  const QImage shot = grab(&window());
  // Logical coordinates times the ratio give the device pixel in the grab.
  const qreal ratio = shot.devicePixelRatio();
  const QPoint origin = image->mapTo(&window(), QPoint(0, 0));
  const auto& sheet = *page->currentImage();
  // Opaque pixels show as they are whatever lies behind the view (the test pattern has a few in
  // every frame).
  std::vector<QPoint> opaque;
  // Only fully opaque pixels are compared, since other pixels mix with what is behind them.
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 192; ++x) {
      if (sheet.pixel(x, y).a == 255) opaque.push_back({x, y});
    }
  }
  ASSERT_GE(opaque.size(), 20u) << "the sheet has opaque pixels to compare";
  for (const QPoint p : opaque) {
    const vl::Color expected = sheet.pixel(p.x(), p.y());
    const QColor actual = shot.pixelColor((origin + p) * ratio);
    ASSERT_EQ(actual, QColor(expected.r, expected.g, expected.b)) << p.x() << "," << p.y();
  }
  // At ratio 2 each sheet pixel covers 2x2 device pixels. Sampling every fifth column and seventh
  // row, the opposite corners of a cell must match; blending would break that.
  QImage dense(QSize(192, 128) * 2, QImage::Format_ARGB32_Premultiplied);
  dense.setDevicePixelRatio(2);
  dense.fill(Qt::transparent);
  image->render(&dense);
  for (int y = 0; y < 128; y += 7)
    for (int x = 0; x < 192; x += 5) {
      const QRgb a = dense.pixel(2 * x, 2 * y);
      ASSERT_EQ(dense.pixel(2 * x + 1, 2 * y + 1), a) << x << "," << y;
    }
  // The screenshot is saved to the temporary directory for manual inspection.
  const auto out = fs::path(::testing::TempDir()) / "export_sprite_sheet.png";
  EXPECT_TRUE(shot.save(QString::fromStdString(out.string())));
  std::cout << "screenshot: " << out << "\n";

  // Larger than the area: scrolls from the top left.
  type(page->scaleField(), "40");
  // Scale 40 makes 1920x1280, larger than the area, so the content starts at the origin instead of
  // being centred.
  EXPECT_EQ(page->scrollView()->contentOffset(), QPointF(0, 0));
}

// A transparent cell of the sheet shows white in the preview, the ground the page is made with,
// never the page's colour behind it: a dark sprite on a transparent frame stays in sight.
TEST_F(SpriteSheetViewTest, TransparentCellsShowWhite) {
  ui::ApplicationHost::applyLook();  // the program's colours: a dark page
  // Two 16x16 frames with the limit off make a 32x16 sheet.
  auto page = push(testing::animationModel(2, {16, 16}));
  QWidget* image = page->imageView();
  const auto& sheet = *page->currentImage();
  const QImage shot = grab(&window());
  const QPoint origin = image->mapTo(&window(), QPoint(0, 0));
  int transparent = 0;
  for (int y = 0; y < sheet.size().height; ++y) {
    for (int x = 0; x < sheet.size().width; ++x) {
      // Only fully transparent pixels are checked; partly transparent ones are skipped.
      if (sheet.pixel(x, y).a != 0) continue;
      ++transparent;
      ASSERT_EQ(shot.pixelColor((origin + QPoint(x, y)) * shot.devicePixelRatio()), QColor(Qt::white)) << x << "," << y;
    }
  }
  // Ensures the loop checked at least one pixel.
  EXPECT_GT(transparent, 0);
}

}  // namespace
}  // namespace velto
