// The image-sequence page: its defaults, the template rule, and real exports through the page,
// the folder picker and the drawing core's exporter, read back by independent readers.
#include "export/image_sequence_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "documents/testing/recording_telemetry.h"
#include "export/testing/models.h"
#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "tessellum/codecs/testing/peers.h"
#include "tessellum/core/serializer.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/testing/picker_responder.h"
#include "ui/application_host.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

using vl::testing::runPeer;

// Gives the file names sorted, or none if the folder doesn't exist, so comparisons don't depend on
// directory order.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ImageSequenceModelTest, DefaultTemplateAndValidity) {
  // Each path maps to its stem plus " %f". Spaces and inner dots are kept, only the last extension
  // is dropped whatever its case, and an empty path gives "Untitled %f".
  const std::pair<const char*, const char*> templates[] = {{"/d/Run.vla", "Run %f"},
                                                           {"/d/Walk Cycle.vla", "Walk Cycle %f"},
                                                           {"/d/Walk.Cycle.vla", "Walk.Cycle %f"},
                                                           {"/d/Run.VLA", "Run %f"},
                                                           {"", "Untitled %f"}};
  for (const auto& [path, expected] : templates) {
    SCOPED_TRACE(path);
    ImageSequenceState state{fs::path(path)};
    EXPECT_EQ(state.nameTemplate.get(), expected);
    EXPECT_EQ(state.selectedFormat.get().displayName, "PNG");
  }
  // Only a lower-case "%f" counts: "%F" fails, "%%f" passes because "%f" appears inside it, and
  // strings of only whitespace fail because they hold no "%f".
  const std::pair<const char*, bool> validity[] = {{"", false},   {"   ", false},  {"\n\t", false},
                                                   {"x", false},  {"%F", false},   {"%f", true},
                                                   {" %f ", true}, {"a%fb", true}, {"%%f", true}};
  for (const auto& [text, valid] : validity) EXPECT_EQ(isNameTemplateValid(text), valid) << "'" << text << "'";

  std::vector<std::string> names;
  for (const SequenceFormat& f : sequenceFormats()) names.push_back(f.displayName);
  // Expects the full table in order, so every listed type must be known to the registry where the
  // test runs.
  EXPECT_EQ(names, (std::vector<std::string>{"VLI", "PNG", "JPG", "HEIC", "GIF", "BMP", "TIFF", "ICO", "SVG"}));
  // Equality and the hash agree: a format rebuilt from the same name and type equals and hashes
  // like the listed one, while PNG and JPG differ.
  EXPECT_EQ(sequenceFormats()[1], (SequenceFormat{"PNG", sequenceFormats()[1].type}));
  EXPECT_FALSE(sequenceFormats()[1] == sequenceFormats()[2]);
  EXPECT_EQ(SequenceFormatHash{}(sequenceFormats()[1]), SequenceFormatHash{}(SequenceFormat{"PNG", sequenceFormats()[1].type}));
}

class ImageSequenceViewTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    // Three 12×10 frames, the middle one built with true. The export tests expect files only for
    // frames 0 and 2.
    model_ = testing::animationModel({{{12, 10}}, {{12, 10}, true}, {{12, 10}}});
    // The original URL "Run.vla" gives the default template "Run %f", and every file name checked
    // below depends on it.
    auto screen = std::make_unique<ImageSequenceView>(model_, dataRoot() / "Run.vla");
    view_ = screen.get();
    page_ = std::make_shared<ui::HostingController>(std::move(screen));
    page_->navigationItem().setTitle(ImageSequenceView::kTitle);
    auto root = std::make_shared<ui::ViewController>();
    navigation_ = std::make_shared<ui::NavigationController>(root);
    window().setRootViewController(navigation_);
    // Drained after each step, so each test starts from a page that has been pushed and built.
    drain();
    navigation_->push(page_, false);
    drain();
  }

  std::shared_ptr<vl::AnimationDocumentModel> model_;
  ImageSequenceView* view_ = nullptr;
  std::shared_ptr<ui::HostingController> page_;
  std::shared_ptr<ui::NavigationController> navigation_;
  // Answers the picker that the page presents, with the folders or the cancel queued before a tap.
  ui::testing::PickerResponder responder_;
  // Counts recorded events. The export tests wait on its count of "ExportImageSequence".
  testing::RecordingTelemetry telemetry_;
};

TEST_F(ImageSequenceViewTest, ExportButtonFollowsTheTemplateAsTyped) {
  ASSERT_NE(view_->templateField(), nullptr);
  EXPECT_EQ(view_->templateField()->text(), "Run %f");
  EXPECT_EQ(view_->formatPicker()->currentText(), "PNG");
  EXPECT_TRUE(view_->exportButton()->isEnabled());
  // Clearing the field disables Export. Typing "a%" still lacks "%f", and the single "f" completes
  // it, enables the button and leaves "a%f" in the state.
  view_->templateField()->selectAll();
  QTest::keyClick(view_->templateField(), Qt::Key_Backspace);
  drain();
  EXPECT_FALSE(view_->exportButton()->isEnabled());
  QTest::keyClicks(view_->templateField(), "a%");
  drain();
  EXPECT_FALSE(view_->exportButton()->isEnabled());
  QTest::keyClicks(view_->templateField(), "f");
  drain();
  EXPECT_TRUE(view_->exportButton()->isEnabled());
  EXPECT_EQ(view_->state().nameTemplate.get(), "a%f");
}

// Through the page: "Export", the folder picker, the files, the event and the balanced access.
TEST_F(ImageSequenceViewTest, ExportWritesNumberedPngsOfTheNonSkippedFrames) {
  const fs::path folder = dataRoot() / "out";
  fs::create_directories(folder);
  // The count of open security-scoped accesses is taken before the export. Returning to it
  // afterwards shows that finish stopped what the export started.
  const long before = platform::SecurityScopedAccess::outstanding();
  responder_.chooseURLs(ui::PickerKind::documents, {folder});
  tap(view_->exportButton());
  // The event is recorded in finish on main after the exporter completes, so waiting for it waits
  // for the whole export.
  ASSERT_TRUE(pumpUntil([&] { return telemetry_.eventCount("ExportImageSequence") == 1; }));
  drain();
  EXPECT_FALSE(view_->state().showFilePicker.get());
  // Three frames give two files: the middle frame gets no file, and numbering stays consecutive as
  // 1 and 2.
  EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"Run 1.png", "Run 2.png"}));
  EXPECT_EQ(platform::SecurityScopedAccess::outstanding(), before);
  // File n holds frame frames[n-1], so "Run 2.png" is frame 2.
  const int frames[] = {0, 2};
  for (int i = 0; i < 2; ++i) {
    auto read = vl::testing::magickImage(vl::testing::quoted(folder / ("Run " + std::to_string(i + 1) + ".png")));
    ASSERT_TRUE(read);
    // The frame's one layer is its composite.
    const auto expected = vl::testing::patternImage({12, 10}, static_cast<std::uint32_t>(frames[i] + 1));
    EXPECT_TRUE(vl::testing::samePixels(*vl::testing::withoutHiddenColor(*expected), *vl::testing::withoutHiddenColor(*read)));
  }
  EXPECT_EQ(view_->state().nameTemplate.get(), "Run %f");  // the page stays as it is

  // Cancelling the picker starts nothing; "Export" opens it again.
  responder_.cancel(ui::PickerKind::documents);
  tap(view_->exportButton());
  drain();
  EXPECT_FALSE(view_->state().showFilePicker.get());
  EXPECT_EQ(presented().size(), 1);
  EXPECT_EQ(platform::SecurityScopedAccess::outstanding(), before);
  // The folder is queued before it exists and created before the tap. The second export is then
  // awaited by the event count reaching 2.
  responder_.chooseURLs(ui::PickerKind::documents, {dataRoot() / "again"});
  fs::create_directories(dataRoot() / "again");
  tap(view_->exportButton());
  ASSERT_TRUE(pumpUntil([&] { return telemetry_.eventCount("ExportImageSequence") == 2; }));
  EXPECT_EQ(filesIn(dataRoot() / "again").size(), 2u);
}

TEST_F(ImageSequenceViewTest, EveryFormatReadBackByAnIndependentReader) {
  // Skipped unless the outside readers are installed. Each format is read back by a tool other
  // than the program's own codec.
  VL_REQUIRE_PEER("identify");
  VL_REQUIRE_PEER("icotool");
  VL_REQUIRE_PEER("rsvg-convert");
  struct Row {
    const char* format;
    const char* extension;
    // An empty value means the file is checked by icotool, rsvg-convert or the serializer instead
    // of identify.
    const char* magick;  // "" = checked otherwise
  };
  const Row rows[] = {{"JPG", "jpeg", "JPEG"}, {"HEIC", "heic", "HEIC"}, {"GIF", "gif", "GIF"}, {"BMP", "bmp", "BMP"},
                      {"TIFF", "tiff", "TIFF"}, {"ICO", "ico", ""},       {"SVG", "svg", ""},   {"VLI", "vli", ""}};
  int exports = 0;
  // Each row selects its format, exports into its own folder and waits for one more event, so a
  // failing export stops the loop at that row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    for (const SequenceFormat& f : sequenceFormats())
      if (f.displayName == row.format) view_->state().selectedFormat.set(f);
    const fs::path folder = dataRoot() / row.format;
    fs::create_directories(folder);
    view_->exportSequence(folder);
    ++exports;
    ASSERT_TRUE(pumpUntil([&] { return telemetry_.eventCount("ExportImageSequence") == static_cast<std::size_t>(exports); }));
    const std::string ext = row.extension;
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"Run 1." + ext, "Run 2." + ext}));
    const fs::path first = folder / ("Run 1." + ext);
    if (std::string(row.magick).size() > 0) {
      // The "[0]" suffix makes identify read only the first image, so formats that hold several
      // images still give one line.
      std::string info = runPeer("identify -format '%m %w %h' " + vl::testing::quoted(first.string() + "[0]"));
      // A report that begins with "BMP3" is rewritten to "BMP" so that it matches the row.
      if (info.rfind("BMP3", 0) == 0) info.replace(0, 4, "BMP");
      EXPECT_EQ(info, std::string(row.magick) + " 12 10");
    } else if (ext == "ico") {
      // icotool's listing must carry the frames' 12×10 size.
      EXPECT_NE(runPeer("icotool -l " + vl::testing::quoted(first)).find("--width=12 --height=10"), std::string::npos);
    } else if (ext == "svg") {
      int status = 0;
      // The SVG counts as readable if rsvg-convert renders it to a PNG with status 0 and that PNG
      // measures 12×10.
      runPeer("rsvg-convert -o " + vl::testing::quoted(folder / "x.png") + " " + vl::testing::quoted(first), &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(runPeer("identify -format '%w %h' " + vl::testing::quoted(folder / "x.png")), "12 10");
    } else {
      // The VLI file is unarchived as a canvas, and its background is compared with the model's
      // main background.
      auto canvas = vl::NSerializer::unarchiveCanvasFromData(vl::testing::readBytes(first));
      ASSERT_TRUE(canvas);
      EXPECT_TRUE(vl::testing::sameBackground(model_->mainBackground().get(), canvas->mainBackground().get()));
    }
  }
}

TEST_F(ImageSequenceViewTest, FailedExportPrintsItsLineAndChangesNothing) {
  // Captures the lines written by log::out, which is where finish prints failures.
  platform::log::Capture capture;
  const long before = platform::SecurityScopedAccess::outstanding();
  // The exporter rejects a slash in the template with the message below. The failure still goes
  // through finish, so access is released, no event is recorded and the state keeps its values.
  view_->state().nameTemplate.set("a/%f");
  const fs::path folder = dataRoot() / "bad";
  fs::create_directories(folder);
  view_->exportSequence(folder);
  ASSERT_TRUE(pumpUntil([&] { return !capture.outTexts().empty(); }));
  EXPECT_EQ(capture.outTexts(),
            std::vector<std::string>{"Could not export image sequence: The file name must not contain a folder."});
  EXPECT_TRUE(filesIn(folder).empty());
  EXPECT_EQ(telemetry_.eventCount("ExportImageSequence"), 0u);
  EXPECT_EQ(platform::SecurityScopedAccess::outstanding(), before);
  EXPECT_EQ(view_->state().nameTemplate.get(), "a/%f");
  EXPECT_EQ(view_->state().selectedFormat.get().displayName, "PNG");

  // A subfolder in the place of the first file.
  capture.clear();
  view_->state().nameTemplate.set("Run %f");
  // A directory named like the first output file makes the write fail. Only the message prefix is
  // checked, because the description comes from the exporter.
  fs::create_directories(folder / "Run 1.png");
  view_->exportSequence(folder);
  ASSERT_TRUE(pumpUntil([&] { return !capture.outTexts().empty(); }));
  EXPECT_EQ(capture.outTexts().front().rfind("Could not export image sequence: ", 0), 0u);
  EXPECT_EQ(telemetry_.eventCount("ExportImageSequence"), 0u);
}

// Two exports at once, and one outliving the page.
TEST_F(ImageSequenceViewTest, ConcurrentExportsAndAPoppedPage) {
  const long before = platform::SecurityScopedAccess::outstanding();
  fs::create_directories(dataRoot() / "a");
  fs::create_directories(dataRoot() / "b");
  // Two exports start back to back, and the page is popped and released before either ends. Each
  // completion holds its exporter and folder, so both still write their two files and release
  // access.
  view_->exportSequence(dataRoot() / "a");
  view_->exportSequence(dataRoot() / "b");
  navigation_->pop(false);
  page_.reset();
  drain();
  ASSERT_TRUE(pumpUntil([&] { return telemetry_.eventCount("ExportImageSequence") == 2; }));
  EXPECT_EQ(filesIn(dataRoot() / "a").size(), 2u);
  EXPECT_EQ(filesIn(dataRoot() / "b").size(), 2u);
  EXPECT_EQ(platform::SecurityScopedAccess::outstanding(), before);
}

TEST_F(ImageSequenceViewTest, Screenshot) {
  ui::ApplicationHost::applyLook();  // the program's colours and font
  const auto out = fs::path(::testing::TempDir());
  // Saves window grabs to the test temp folder. The second grab shows Export disabled by a
  // template without "%f".
  EXPECT_TRUE(grab(&window()).save(QString::fromStdString((out / "export_image_sequence.png").string())));
  // All four controls the page exposes must be visible.
  for (QWidget* w : std::initializer_list<QWidget*>{view_->formatPicker(), view_->templateField(), view_->footer(),
                                                    view_->exportButton()})
    EXPECT_TRUE(w->isVisible());
  view_->state().nameTemplate.set("no number");
  drain();
  EXPECT_FALSE(view_->exportButton()->isEnabled());
  EXPECT_TRUE(grab(&window()).save(QString::fromStdString((out / "export_image_sequence_invalid.png").string())));
  std::cout << "screenshots in " << out << "\n";
}

// The frames are encoded off the main thread: the call returns at once and main keeps running
// blocks while a HEIC export runs; its completion is handled on main.
TEST_F(ImageSequenceViewTest, MainQueueKeepsRunningDuringALongExport) {
  // 24 frames of 32×32 encoded as HEIC, a long enough export for the main-queue check below to
  // mean something.
  auto model = testing::animationModel(24, {32, 32});
  ImageSequenceView page(model, dataRoot() / "Long.vla");
  for (const SequenceFormat& f : sequenceFormats())
    if (f.displayName == "HEIC") page.state().selectedFormat.set(f);
  fs::create_directories(dataRoot() / "heic");
  const long before = platform::SecurityScopedAccess::outstanding();
  page.exportSequence(dataRoot() / "heic");
  // No event yet: exportSequence returned before any completion was handled on main.
  EXPECT_EQ(telemetry_.eventCount("ExportImageSequence"), 0u);
  int ran = 0;
  // A block posted after the export starts runs during drain, which shows that the encoding does
  // not hold the main queue.
  platform::DispatchQueue::main()->async([&] { ++ran; });
  drain();
  EXPECT_EQ(ran, 1);
  // HEIC encoding is slow on a loaded machine: wait for the end (success or failure releases the
  // folder's access).
  ASSERT_TRUE(pumpUntil([&] { return platform::SecurityScopedAccess::outstanding() == before; }));
  // finish records the event before stopping access, so the count is final once access is back to
  // its earlier level.
  EXPECT_EQ(telemetry_.eventCount("ExportImageSequence"), 1u);
  // One file for each of this model's 24 frames.
  EXPECT_EQ(filesIn(dataRoot() / "heic").size(), 24u);
}

}  // namespace
}  // namespace velto
