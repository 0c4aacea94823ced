// The sprite-sheet import form: the stored tile size, the enablement, locale-aware fields, and
// real imports through the slicer on a worker.
#include "export/import_sprite_sheet_view.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QThread>

#include <fstream>

#include "documents/failed_imports.h"
#include "platform/user_defaults.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/testing/peers.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/alert_controller.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/application_host.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using Cels = std::vector<std::shared_ptr<vl::Cel>>;

// An opaque picture (the slicer drops no trailing tile).
fs::path writeSheet(const fs::path& path, vl::Size size) {
  // Every pixel gets the same colour with alpha 255; the PNG bytes are written to the path, which
  // is returned so a case can create and use the file in one expression.
  auto image = vl::testing::solidImage(size, vl::Color{10, 200, 30, 255});
  vl::testing::writeBytes(path, *vl::encodePNGData(*image));
  return path;
}

// Each test starts from a plain root controller on the fixture's window and forms are presented
// over it, so presented().size() of 1 means only the root is left and 2 means the form is up.
class ImportSpriteSheetViewTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    root_ = std::make_shared<ui::ViewController>();
    window().setRootViewController(root_);
    drain();
  }
  void TearDown() override {
    // Resets the default locale to US English, because EnablementAndLocaleFields switches it to
    // German and later tests parse numbers through the default locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    UiFixture::TearDown();
  }

  // Presents the form as the browser will; the view inside it.
  ImportSpriteSheetView* present(const fs::path& url) {
    // The callback counts imports, keeps the last cels and records how many controllers were
    // presented then, which shows whether the form was still up when the result came.
    controller_ = ImportSpriteSheetView::makePresentedController(url, [this](Cels cels) {
      ++imports_;
      cels_ = std::move(cels);
      presentedAtImport_ = presented().size();
    });
    root_->present(controller_, true);
    drain();
    // The presented controller is a navigation container whose first controller hosts the form's
    // screen; the casts rely on that shape.
    auto* navigation = dynamic_cast<ui::NavigationController*>(controller_.get());
    auto* hosting = dynamic_cast<ui::HostingController*>(navigation->viewControllers().front().get());
    return static_cast<ImportSpriteSheetView*>(&hosting->screen());
  }
  void type(ui::TextField* field, const QString& text) {
    // setText does not emit textEdited, so the test emits it to run the form's edit handling as
    // typing would, then drains the queued work.
    field->setText(text);
    emit field->textEdited(text);
    drain();
  }

  std::shared_ptr<ui::ViewController> root_;
  std::shared_ptr<ui::ViewController> controller_;
  int imports_ = 0;
  Cels cels_;
  qsizetype presentedAtImport_ = 0;  // controllers shown when the last import came
};

TEST_F(ImportSpriteSheetViewTest, StoredTileSizeAndDefaults) {
  auto* form = present(dataRoot() / "sheet.png");
  // With nothing stored, width and height show 256 and spacing shows 0, and those values can be
  // imported.
  EXPECT_EQ(form->widthField()->text(), "256");
  EXPECT_EQ(form->heightField()->text(), "256");
  EXPECT_EQ(form->spacingField()->text(), "0");
  EXPECT_TRUE(form->importItem()->isEnabled());
  root_->dismiss(false);
  drain();

  // Stored widths of 0, 1 and -5 are rejected: the field falls back to 256 and the stored value is
  // rewritten to 256.
  for (std::int64_t stored : {0, 1, -5}) {
    platform::UserDefaults::standard().set(ImportSpriteSheetState::kWidthKey, platform::plist::Value(stored));
    form = present(dataRoot() / "sheet.png");
    EXPECT_EQ(form->widthField()->text(), "256") << stored;
    EXPECT_EQ(platform::UserDefaults::standard().integer(ImportSpriteSheetState::kWidthKey), 256);
    root_->dismiss(false);
    drain();
  }
  // A usable stored width such as 300 is shown as it is.
  platform::UserDefaults::standard().set(ImportSpriteSheetState::kWidthKey, platform::plist::Value(300));
  form = present(dataRoot() / "sheet.png");
  EXPECT_EQ(form->widthField()->text(), "300");
}

TEST_F(ImportSpriteSheetViewTest, EnablementAndLocaleFields) {
  auto* form = present(dataRoot() / "sheet.png");
  struct Row {
    std::int64_t width, height, spacing;
    bool enabled;
  };
  // By these rows a side of 1 disables import and 2 enables it, and negative spacing disables it;
  // 2147483647, the 32-bit signed maximum, is still accepted, and one more in any field disables
  // import.
  const Row rows[] = {{2, 2, 0, true},          {1, 2, 0, false},          {2, 2, -1, false},
                      {2147483647, 2, 0, true}, {2147483648, 2, 0, false}, {2, 2, 2147483648, false}};
  for (const Row& row : rows) {
    // The values are set on the state directly, not through the fields, so enablement is shown to
    // follow the state.
    form->state().tileWidth.set(row.width);
    form->state().tileHeight.set(row.height);
    form->state().spacing.set(row.spacing);
    drain();
    EXPECT_EQ(form->importItem()->isEnabled(), row.enabled) << row.width << " " << row.height << " " << row.spacing;
    EXPECT_EQ(form->canImport(), row.enabled);
  }

  // In US English the comma groups thousands, so "1,024" parses as 1024 and is written to defaults
  // at once.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  type(form->widthField(), "1,024");
  EXPECT_EQ(form->state().tileWidth.get(), 1024);
  EXPECT_EQ(platform::UserDefaults::standard().integer(ImportSpriteSheetState::kWidthKey), 1024);
  // In German the dot groups thousands, so "1.024" gives 1024 as well.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  type(form->heightField(), "1.024");
  EXPECT_EQ(form->state().tileHeight.get(), 1024);
  // Trailing letters, empty text and a number past the 64-bit range all leave the last good width
  // in place, and none of them is stored.
  for (const char* bad : {"12abc", "", "99999999999999999999"}) {
    type(form->widthField(), bad);
    EXPECT_EQ(form->state().tileWidth.get(), 1024) << bad;
  }
  EXPECT_EQ(platform::UserDefaults::standard().integer(ImportSpriteSheetState::kWidthKey), 1024);
  type(form->spacingField(), "3");
  root_->dismiss(false);
  drain();
  form = present(dataRoot() / "sheet.png");
  EXPECT_EQ(form->state().tileWidth.get(), 1024);
  // Spacing typed as 3 reads 0 on the next form: unlike the tile width, it is not kept between
  // forms.
  EXPECT_EQ(form->state().spacing.get(), 0);
}

TEST_F(ImportSpriteSheetViewTest, ImportCutsTheSheetOnAWorkerAndCloses) {
  // A 64 by 32 sheet cut into 16 by 16 tiles gives 4 columns times 2 rows, which is 8 cels.
  const fs::path url = writeSheet(dataRoot() / "sheet.png", {64, 32});
  auto* form = present(url);
  type(form->widthField(), "16");
  type(form->heightField(), "16");
  form->importItem()->trigger();
  drain();
  // The cutting runs on a worker, so events are pumped until the callback arrives instead of
  // relying on a single drain.
  ASSERT_TRUE(pumpUntil([&] { return imports_ > 0; }));
  drain();
  EXPECT_EQ(imports_, 1);
  ASSERT_EQ(cels_.size(), 8u);
  for (const auto& cel : cels_) {
    EXPECT_EQ(cel->duration(), 1.0);
    EXPECT_EQ(cel->canvas()->size(), (vl::Size{16, 16}));
  }
  // Only the root is still presented, so the form closed after the import.
  EXPECT_EQ(presented().size(), 1);
}

TEST_F(ImportSpriteSheetViewTest, FailuresShowImportFailedAndKeepTheForm) {
  struct Case {
    const char* name;
    fs::path url;
    std::int64_t tile;
    const char* message;
  };
  fs::create_directories(dataRoot());
  {
    std::ofstream text(dataRoot() / "x.png");
    text << "not a picture";
  }
  // An 8 by 8 picture fits no 16-pixel tile; 202 by 200 with 2-pixel tiles gives 101 times 100,
  // which is 10100 tiles, above the 10000 in the message.
  const Case cases[] = {
      {"tile larger than the picture", writeSheet(dataRoot() / "small.png", {8, 8}), 16,
       "An animation must contain at least one frame."},
      {"too many tiles", writeSheet(dataRoot() / "many.png", {202, 200}), 2,
       "The sprite sheet would produce more than 10000 frames."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* form = present(c.url);
    type(form->widthField(), QString::number(c.tile));
    type(form->heightField(), QString::number(c.tile));
    form->importItem()->trigger();
    // Right after the trigger, both bar items are disabled while the import runs.
    EXPECT_FALSE(form->cancelItem()->isEnabled());
    EXPECT_FALSE(form->importItem()->isEnabled());
    // The failure arrives asynchronously, as an alert presented over the form.
    ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<ui::AlertController*>(window().topmostViewController()) != nullptr; }));
    auto* alert = dynamic_cast<ui::AlertController*>(window().topmostViewController());
    EXPECT_EQ(alert->alertTitle(), "Import Failed");
    EXPECT_EQ(alert->message(), c.message);
    EXPECT_TRUE(alertAction("OK"));
    drain();
    // After OK, showError is cleared, the typed tile size stays, both items are enabled again, and
    // no frames reached onImport.
    EXPECT_FALSE(form->state().showError.get());
    EXPECT_EQ(form->state().tileWidth.get(), c.tile);
    EXPECT_TRUE(form->cancelItem()->isEnabled());
    EXPECT_TRUE(form->importItem()->isEnabled());
    EXPECT_EQ(imports_, 0);
    form->cancelItem()->trigger();
    drain();
    EXPECT_EQ(presented().size(), 1);
  }
}

// A picture that cannot be read closes the form and is said like every import that fails.
TEST_F(ImportSpriteSheetViewTest, AnUnreadablePictureClosesTheFormAndIsReported) {
  fs::create_directories(dataRoot());
  const fs::path text = dataRoot() / "x.png";
  // The temporary stream writes the text and closes at the end of the statement, before the form
  // reads the file.
  std::ofstream(text) << "not a picture";
  std::vector<fs::path> reported;
  // The handler collects every reported path; it is reset to null before the checks because it
  // captures this test's local vector.
  setFailedImportsHandler([&](const std::vector<fs::path>& files) {
    reported.insert(reported.end(), files.begin(), files.end());
  });
  auto* form = present(text);
  type(form->widthField(), "16");
  type(form->heightField(), "16");
  form->importItem()->trigger();
  ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); }));
  drain();
  setFailedImportsHandler(nullptr);
  EXPECT_EQ(reported, std::vector<fs::path>{text});
  EXPECT_EQ(presented().size(), 1) << "the form is gone";
  // No Import Failed alert is shown for this case.
  EXPECT_EQ(dynamic_cast<ui::AlertController*>(window().topmostViewController()), nullptr);
  EXPECT_EQ(imports_, 0);
}

// Escape during the import leaves the form open; a form gone before the result imports nothing.
TEST_F(ImportSpriteSheetViewTest, EscapeDuringImportAndAFormGoneMeanwhile) {
  // A 128 by 128 sheet with 16-pixel tiles gives 64 frames.
  const fs::path url = writeSheet(dataRoot() / "sheet.png", {128, 128});
  auto* form = present(url);
  type(form->widthField(), "16");
  type(form->heightField(), "16");
  form->importItem()->trigger();
  pressEscape();
  // The import's result may come within the Escape's own drain or later: either way the form
  // was still up when it came.
  ASSERT_TRUE(pumpUntil([&] { return imports_ > 0; }));
  // A count of 2 when onImport ran means the root and the form were both presented, so Escape did
  // not close the form.
  EXPECT_EQ(presentedAtImport_, 2);
  drain();

  // Second round: the form is dismissed right after the trigger and its controller is released, so
  // the view is gone before the worker can finish.
  form = present(url);
  form->importItem()->trigger();
  root_->dismiss(false);
  drain();
  controller_.reset();
  // Drains and yields many times to give the worker room to post its result; imports_ staying at 1
  // shows that a result arriving after the form is gone delivers nothing.
  for (int i = 0; i < 2000; ++i) {
    drain();
    QThread::yieldCurrentThread();
  }
  EXPECT_EQ(imports_, 1);
}

TEST_F(ImportSpriteSheetViewTest, Screenshot) {
  ui::ApplicationHost::applyLook();  // the program's colours and font
  auto* form = present(writeSheet(dataRoot() / "sheet.png", {64, 64}));
  for (QWidget* field : std::initializer_list<QWidget*>{form->widthField(), form->heightField(), form->spacingField()})
    EXPECT_TRUE(field->isVisible());
  // While idle, the fields are visible and the spinner is hidden.
  EXPECT_FALSE(form->spinner()->isVisible());
  // The images are saved under gtest's TempDir so they can be looked at by hand.
  const auto out = fs::path(::testing::TempDir()) / "export_import_sprite_sheet.png";
  EXPECT_TRUE(grab(&window()).save(QString::fromStdString(out.string())));
  form->state().isImporting.set(true);  // as during an import, without starting one
  drain();
  // Setting isImporting alone shows and animates the spinner and disables both bar items.
  EXPECT_TRUE(form->spinner()->isVisible());
  EXPECT_TRUE(form->spinner()->isAnimating());
  EXPECT_FALSE(form->cancelItem()->isEnabled());
  EXPECT_FALSE(form->importItem()->isEnabled());
  EXPECT_TRUE(grab(&window()).save(QString::fromStdString((out.parent_path() / "export_import_sprite_sheet_busy.png").string())));
  form->state().isImporting.set(false);
  drain();
  std::cout << "screenshots in " << out.parent_path() << "\n";
}

// A width typed in one form is what the form shows after a restart (defaults reopened from file).
TEST_F(ImportSpriteSheetViewTest, TileSizeSurvivesARestart) {
  const fs::path file = dataRoot() / "defaults.json";
  // Defaults backed by a JSON file; a fresh file-backed instance on the same path reads back what
  // was synchronized.
  platform::UserDefaults::setForTesting(platform::UserDefaults::createFileBacked(file));
  auto* form = present(dataRoot() / "sheet.png");
  type(form->widthField(), "48");
  type(form->spacingField(), "5");
  // synchronize must succeed so that the file holds the typed values before it is reopened.
  ASSERT_TRUE(platform::UserDefaults::standard().synchronize().ok());
  root_->dismiss(false);
  drain();
  platform::UserDefaults::setForTesting(platform::UserDefaults::createFileBacked(file));
  form = present(dataRoot() / "sheet.png");
  // Width 48 comes back, height keeps its default of 256, and spacing 5 was not kept.
  EXPECT_EQ(form->widthField()->text(), "48");
  EXPECT_EQ(form->heightField()->text(), "256");
  EXPECT_EQ(form->spacingField()->text(), "0");
}

}  // namespace
}  // namespace velto
