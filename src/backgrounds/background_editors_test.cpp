/*
 * Exercises the three editor sections inside a real window under a root view controller. The
 * fixture's place() installs a counter on onChange before it parents, shows and appears an editor.
 * Each test can then check that loading values writes nothing and that every control change writes
 * one field and counts once. Image loads go through the test hook, which parks each worker's apply
 * step in finished_ and signals a semaphore; the test decides when, or whether, to run it and then
 * drains the main queue. Cases cover colour picks, image settings, EXIF orientation, failed reads,
 * overlapping picks, a load held on its worker, and a screenshot.
 */
#include "backgrounds/background_editors.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <fstream>
#include <mutex>

#include "backgrounds/backgrounds_popover_view_model.h"
#include "backgrounds/testing/screenshots.h"
#include "documents/failed_imports.h"
#include "platform/dispatch_semaphore.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testing/wait.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/testing/peers.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/ui/qt_conversions.h"
#include "ui/application_host.h"
#include "ui/controls.h"
#include "ui/system_color.h"
#include "ui/testing/picker_responder.h"
#include "ui/testing/ui_fixture.h"
#include "ui/view_controller.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// A JPEG with an EXIF block holding only an orientation tag, spliced in after its start marker.
// (ImageMagick changes the tag of a file that has one, but adds none to a file without.)
platform::Data withExifOrientation(const platform::Data& jpeg, std::uint16_t orientation) {
  const std::vector<std::uint8_t> app1 = {
      'E', 'x', 'i', 'f', 0, 0,                      // identifier
      'M', 'M', 0, 42, 0, 0, 0, 8,                   // big-endian TIFF header, first directory at 8
      0, 1,                                          // one entry
      0x01, 0x12, 0, 3, 0, 0, 0, 1,                  // Orientation, SHORT, one value
      std::uint8_t(orientation >> 8), std::uint8_t(orientation), 0, 0,
      0, 0, 0, 0};                                   // no next directory
  // A JPEG segment's length field counts its own two bytes as well as the payload, hence the extra
  // two.
  const std::size_t length = app1.size() + 2;
  // Keeps the file's two-byte start marker, then writes the APP1 marker and the big-endian segment
  // length.
  platform::Data out = {jpeg[0], jpeg[1], 0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)};
  out.reserve(out.size() + app1.size() + jpeg.size());
  for (std::uint8_t byte : app1) out.push_back(byte);
  // The original bytes follow from just after their start marker, which was already copied above.
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Picks the colour in the well's dialog, as the user would.
void pick(ui::ColorWell* well, QColor color) {
  // The tests allow colorChanged to fire one or more times for a single dialog session, so they
  // compare the change count with a signal spy rather than with one.
  well->openDialog();
  ASSERT_TRUE(well->dialog());
  well->dialog()->setCurrentColor(color);
  well->dialog()->close();
}

class BackgroundEditorsTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    model_ = std::make_shared<BackgroundsPopoverViewModel>();
    root_ = std::make_shared<ui::ViewController>();
    // The editors are parented to this root's view, and selectImage finds a presenter through the
    // window that shows them.
    window().setRootViewController(root_);
    drain();
  }
  void TearDown() override {
    // The hook is process-wide static state; resetting it keeps one test's hook from catching a
    // later test's loads.
    ImageBackgroundView::setLoadHookForTesting({});
    UiFixture::TearDown();
  }

  template <typename Editor>
  Editor* place(Editor* editor) {
    editor->setParent(root_->view());
    editor->setGeometry(20, 20, 400, 200);
    editor->show();
    // The counter is installed before appear(), so any write made while the editor loads its
    // values would show up as a change.
    editor->onChange = [this] { ++changes_; };
    editor->appear();
    drain();
    return editor;
  }

  // The loads finish through the hook: each one signals, and the test applies them (at once by
  // default) on the main queue, then drains.
  void countLoads() {
    // Runs on the worker, hence the mutex. The apply step is stored, not run, so the test chooses
    // when each load's result reaches the main queue.
    ImageBackgroundView::setLoadHookForTesting([this](const fs::path& file, std::function<void()> apply) {
      {
        std::lock_guard lock(mutex_);
        finished_.push_back({file, std::move(apply)});
      }
      loaded_.signal();
    });
  }
  // Waits for the next load to finish on its worker, applies its result and drains.
  void finishLoad() {
    ASSERT_TRUE(loaded_.waitFor(platform::testing::kRealTimeLimit));
    std::function<void()> apply;
    {
      std::lock_guard lock(mutex_);
      // Takes the most recent finished load, which is the one whose signal was just consumed as
      // long as loads are waited for in the order they finish.
      apply = finished_.back().second;
    }
    // apply only posts to the main queue, so the drain is what actually sets the image and calls
    // onChange.
    if (apply) apply();
    drain();
  }
  // Picks `file` through the real picker.
  void pickThroughPicker(ImageBackgroundView* editor, const fs::path& file) {
    // The responder answers the next image picker with this file; no presenter is set, so
    // selectImage reaches one through the window.
    responder_.chooseURLs(ui::PickerKind::image, {file});
    editor->selectImage();
    drain();
  }

  std::shared_ptr<BackgroundsPopoverViewModel> model_;
  std::shared_ptr<ui::ViewController> root_;
  ui::testing::PickerResponder responder_;
  int changes_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<fs::path, std::function<void()>>> finished_;
  platform::DispatchSemaphore loaded_;
};

TEST_F(BackgroundEditorsTest, FlatEditorShowsTheStoredColourAndWritesPicks) {
  auto flat = vl::MonotoneBackground::initWithName("Glass", {12, 200, 7, 128});
  // An archive of the untouched background lets the test show that placing the editor writes
  // nothing, including the alpha of 128.
  const auto before = vl::NSerializer::archivedDataWithBackground(*flat);
  auto* editor = new MonotoneBackgroundView(model_, flat, true);
  EXPECT_EQ(editor->colorWell()->color(), QColor(0, 0, 0, 255));  // black until it appears
  place(editor);
  ASSERT_TRUE(editor->titleLabel("Background Color"));
  EXPECT_EQ(editor->colorWell()->color(), QColor(12, 200, 7, 128));
  EXPECT_EQ(vl::NSerializer::archivedDataWithBackground(*flat), before);  // opening alters nothing
  EXPECT_EQ(changes_, 0);

  QSignalSpy picks(editor->colorWell(), &ui::ColorWell::colorChanged);
  pick(editor->colorWell(), QColor(255, 0, 0, 64));
  EXPECT_EQ(flat->color(), (vl::Color{255, 0, 0, 64}));
  EXPECT_GE(picks.count(), 1);
  // Every colorChanged emission writes the background and calls onChange once, so the two counts
  // must match.
  EXPECT_EQ(changes_, picks.count());  // one per write
}

TEST_F(BackgroundEditorsTest, TwoColourEditorsWriteForegroundAndBackgroundApart) {
  auto checks = vl::CheckeredBackground::init();
  auto slashes = vl::SlashyBackground::init();
  for (const std::shared_ptr<vl::DuotoneBackground>& background :
       std::vector<std::shared_ptr<vl::DuotoneBackground>>{checks, slashes}) {
    SCOPED_TRACE(background->classForCoder());
    // Reset on each pass because one fixture counter serves both pattern kinds.
    changes_ = 0;
    background->setColor({1, 2, 3, 200});
    background->setBackColor({250, 240, 230, 10});
    auto* editor = place(new DuotoneBackgroundView(model_, background, false));
    ASSERT_TRUE(editor->titleLabel("Foreground Color"));
    ASSERT_TRUE(editor->titleLabel("Background Color"));
    // Rows appear in addRow order, so the foreground title sits higher than the background title.
    EXPECT_LT(editor->titleLabel("Foreground Color")->mapTo(editor, QPoint()).y(),
              editor->titleLabel("Background Color")->mapTo(editor, QPoint()).y());
    EXPECT_EQ(editor->foregroundWell()->color(), QColor(1, 2, 3, 200));
    EXPECT_EQ(editor->backgroundWell()->color(), QColor(250, 240, 230, 10));

    QSignalSpy front(editor->foregroundWell(), &ui::ColorWell::colorChanged);
    QSignalSpy back(editor->backgroundWell(), &ui::ColorWell::colorChanged);
    pick(editor->foregroundWell(), QColor(9, 9, 9, 99));
    EXPECT_EQ(background->color(), (vl::Color{9, 9, 9, 99}));
    // Picking the foreground leaves the back colour exactly as it was set above.
    EXPECT_EQ(background->backColor(), (vl::Color{250, 240, 230, 10}));
    pick(editor->backgroundWell(), QColor(0, 128, 255, 255));
    EXPECT_EQ(background->color(), (vl::Color{9, 9, 9, 99}));
    EXPECT_EQ(background->backColor(), (vl::Color{0, 128, 255, 255}));
    EXPECT_EQ(changes_, front.count() + back.count());
    delete editor;
  }
}

TEST_F(BackgroundEditorsTest, ImageEditorShowsAndWritesItsSettings) {
  auto fresh = vl::ImageBackground::init();
  auto* editor = place(new ImageBackgroundView(model_, fresh, true));
  // After appear, the picker shows the fresh background's stored options, which the test expects
  // to be Fit, with smoothing on.
  EXPECT_EQ(editor->resizeModePicker()->currentText(), "Fit");
  EXPECT_TRUE(editor->smoothingSwitch()->isOn());
  EXPECT_EQ(editor->colorWell()->color(), vl::toQColor(vl::ImageBackground::kDefaultColor));
  EXPECT_FALSE(fresh->image());
  EXPECT_EQ(changes_, 0);
  for (const char* title : {"Color", "Resize Mode", "Allow Smoothing"}) EXPECT_TRUE(editor->titleLabel(title)) << title;
  EXPECT_EQ(editor->selectImageButton()->text(), "Select Image");

  auto cover = vl::ImageBackground::init();
  cover->setOptions(vl::ImageBackground::kCover);
  cover->setAllowSmoothing(true);
  auto* second = place(new ImageBackgroundView(model_, cover, false));
  EXPECT_EQ(second->resizeModePicker()->currentText(), "Cover");
  // Appearing with Cover selected shows Cover without writing the option back, so the count stays
  // 0.
  EXPECT_EQ(cover->options(), vl::ImageBackground::kCover);
  EXPECT_EQ(changes_, 0);

  // Each control writes one field and counts one change: the switch turns smoothing off (1), then
  // row 0 stores Stretch (2), because the row index is stored as the option.
  tap(second->smoothingSwitch());
  EXPECT_FALSE(cover->allowSmoothing());
  EXPECT_EQ(changes_, 1);
  second->resizeModePicker()->setCurrentIndex(0);
  EXPECT_EQ(cover->options(), vl::ImageBackground::kStretch);
  EXPECT_EQ(changes_, 2);
  QSignalSpy picks(second->colorWell(), &ui::ColorWell::colorChanged);
  pick(second->colorWell(), QColor(10, 20, 30, 40));
  EXPECT_EQ(cover->color(), (vl::Color{10, 20, 30, 40}));
  EXPECT_EQ(changes_, 2 + picks.count());
}

TEST_F(BackgroundEditorsTest, PickedPicturesAreStoredUpright) {
  // Skipped when the convert peer is not available.
  VL_REQUIRE_PEER("convert");
  countLoads();
  auto background = vl::ImageBackground::init();
  auto* editor = place(new ImageBackgroundView(model_, background, true));

  // A 30 x 20 picture saved as a JPEG whose EXIF orientation 6 says "turn it to 20 x 30".
  const fs::path folder = dataRoot() / "Pictures";
  fs::create_directories(folder);
  auto source = vl::testing::patternImage({30, 20}, 5);
  vl::testing::writeBytes(folder / "source.png", *vl::encodePNGData(*source));
  const fs::path plain = folder / "plain.jpg", turned = folder / "turned.jpg";
  int status = 1;
  vl::testing::runPeer("convert " + vl::testing::quoted(folder / "source.png") + " -alpha remove -quality 98 " +
                           vl::testing::quoted(plain),
                       &status);
  ASSERT_EQ(status, 0);
  // Gives the plain JPEG an EXIF block, so the next command has an orientation tag to change
  // rather than none to add.
  vl::testing::writeBytes(plain, withExifOrientation(vl::testing::readBytes(plain), 1));
  vl::testing::runPeer("convert " + vl::testing::quoted(plain) + " -orient right-top " + vl::testing::quoted(turned),
                       &status);
  ASSERT_EQ(status, 0);
  // -auto-orient produces the upright reference; its width of 20 confirms that the rotation took
  // effect.
  vl::testing::runPeer("convert " + vl::testing::quoted(turned) + " -auto-orient " +
                           vl::testing::quoted(folder / "upright.png"),
                       &status);
  ASSERT_EQ(status, 0);
  auto expected = vl::testing::magickImage(vl::testing::quoted(folder / "upright.png"));
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->width(), 20);

  pickThroughPicker(editor, turned);
  EXPECT_EQ(presented(), QStringList({"UIViewController"}));  // the picker went away
  finishLoad();
  ASSERT_TRUE(background->image());
  EXPECT_EQ(background->image()->width(), 20);
  EXPECT_EQ(background->image()->height(), 30);
  // The decoded image must be 20 x 30 and within 40 dB PSNR of the reference, which tolerates the
  // JPEG's lossy coding.
  EXPECT_GE(vl::testing::psnr(*expected, *background->image(), false), 40.0);
  EXPECT_EQ(changes_, 1);

  // A PNG with transparency is kept exactly; nothing else of the background changes.
  background->setOptions(vl::ImageBackground::kCover);
  background->setAllowSmoothing(false);
  pickThroughPicker(editor, folder / "source.png");
  finishLoad();
  ASSERT_TRUE(background->image());
  EXPECT_TRUE(vl::testing::samePixels(*source, *background->image()));
  // Setting a new image touches only the image: the Cover option and disabled smoothing set just
  // before survive, and the count rises to 2.
  EXPECT_EQ(background->options(), vl::ImageBackground::kCover);
  EXPECT_FALSE(background->allowSmoothing());
  EXPECT_EQ(changes_, 2);
}

TEST_F(BackgroundEditorsTest, FailedPicksKeepThePreviousImage) {
  countLoads();
  auto background = vl::ImageBackground::init();
  auto previous = vl::testing::patternImage({4, 4}, 1);
  background->setImage(previous);
  auto* editor = place(new ImageBackgroundView(model_, background, false));
  // Captures log output so the test can tell read failures, which log, from decode failures, which
  // do not.
  platform::log::Capture capture;
  // Each failed pick is said to the application, as every import that fails.
  std::vector<fs::path> reported;
  setFailedImportsHandler([&](const std::vector<fs::path>& files) {
    reported.insert(reported.end(), files.begin(), files.end());
  });

  const fs::path text = dataRoot() / "x.png";
  // The text file reads but fails to decode; the empty file stops at the size check, before
  // decoding.
  std::ofstream(text) << "not a picture";
  const fs::path empty = dataRoot() / "empty.png";
  std::ofstream{empty};
  for (const fs::path& file : {text, empty}) {
    pickThroughPicker(editor, file);
    finishLoad();
  }
  // Neither the undecodable file nor the empty file writes a log line.
  EXPECT_TRUE(capture.outTexts().empty());

  // A missing file fails at the read. That is the only failure that logs, and its line carries a
  // non-empty error after the prefix.
  pickThroughPicker(editor, dataRoot() / "gone.png");
  finishLoad();
  setFailedImportsHandler(nullptr);
  // All three failures reach the handler in pick order, one path each.
  EXPECT_EQ(reported, (std::vector<fs::path>{text, empty, dataRoot() / "gone.png"}));
  const auto lines = capture.outTexts();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Could not load image: ", 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), std::string("Could not load image: ").size());

  // A cancelled picker is dismissed without starting a load.
  responder_.cancel(ui::PickerKind::image);
  editor->selectImage();
  drain();
  EXPECT_EQ(presented(), QStringList({"UIViewController"}));
  // The image set before the editor opened survives every failed or cancelled pick, and no change
  // was ever signalled.
  EXPECT_EQ(background->image(), previous);
  EXPECT_EQ(changes_, 0);
}

// Two quick picks: the earlier one's late result must not replace the later pick.
TEST_F(BackgroundEditorsTest, TheLatestPickWinsOverALateEarlierLoad) {
  countLoads();
  const fs::path a = dataRoot() / "a.png", b = dataRoot() / "b.png";
  auto imageA = vl::testing::solidImage({3, 3}, {255, 0, 0, 255});
  auto imageB = vl::testing::solidImage({5, 2}, {0, 0, 255, 255});
  vl::testing::writeBytes(a, *vl::encodePNGData(*imageA));
  vl::testing::writeBytes(b, *vl::encodePNGData(*imageB));
  auto background = vl::ImageBackground::init();
  auto* editor = place(new ImageBackgroundView(model_, background, true));

  pickThroughPicker(editor, a);
  // Consumes A's signal without running its apply, so A's result is parked as a late result.
  ASSERT_TRUE(loaded_.waitFor(platform::testing::kRealTimeLimit));  // A is decoded; its result is held back
  pickThroughPicker(editor, b);
  // finishLoad waits for B's signal and applies the last stored load, which is B's 5 x 2 image.
  finishLoad();  // B applied
  ASSERT_TRUE(background->image());
  EXPECT_EQ(background->image()->width(), 5);

  std::function<void()> lateA;
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(finished_.size(), 2u);
    EXPECT_EQ(finished_[0].first, a);
    lateA = finished_[0].second;
  }
  ASSERT_TRUE(lateA);
  // A's apply still posts to the main queue, but its generation is older than the editor's, so the
  // image stays 5 wide and onChange is not called.
  lateA();
  drain();
  EXPECT_EQ(background->image()->width(), 5);
  EXPECT_EQ(changes_, 1);
}

TEST_F(BackgroundEditorsTest, ALargePhotoDecodesOnAWorkerWhileTheMainQueueRuns) {
  const fs::path photo = dataRoot() / "photo.jpg";
  QImage big(4000, 3000, QImage::Format_RGB32);
  for (int y = 0; y < big.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(big.scanLine(y));
    for (int x = 0; x < big.width(); ++x) line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
  }
  ASSERT_TRUE(big.save(QString::fromStdString(photo.string()), "JPEG", 90));

  // What the worker touches outlives the test: it is still leaving the hook when the test moves on.
  struct Load {
    platform::DispatchSemaphore release;
    platform::DispatchSemaphore left;
    bool onWorker = false;
    std::function<void()> apply;
  };
  auto load = std::make_shared<Load>();
  ImageBackgroundView::setLoadHookForTesting([this, load](const fs::path&, std::function<void()> result) {
    // Records whether the hook runs off the main thread, then holds the worker on release so the
    // test can run the main queue while the load is still in progress.
    load->onWorker = !platform::MainQueue::isMainThread();
    load->apply = std::move(result);
    loaded_.signal();
    load->release.wait();
    load->left.signal();
  });
  auto background = vl::ImageBackground::init();
  auto* editor = place(new ImageBackgroundView(model_, background, true));
  editor->loadImage(photo);
  // The load is under way on its worker; the main queue still runs.
  ASSERT_TRUE(loaded_.waitFor(platform::testing::kRealTimeLimit));
  bool ran = false;
  // A block posted now runs during the drain even though the worker is held, and no image has been
  // set yet.
  platform::MainQueue::shared()->async([&] { ran = true; });
  drain();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(background->image());
  EXPECT_TRUE(load->onWorker);
  load->release.signal();
  // Waits until the worker has left the hook before running its apply step.
  ASSERT_TRUE(load->left.waitFor(platform::testing::kRealTimeLimit));
  ASSERT_TRUE(load->apply);
  load->apply();
  drain();
  ASSERT_TRUE(background->image());
  // The decoded image keeps the photo's full 4000 x 3000 size.
  EXPECT_EQ(background->image()->width(), 4000);
  EXPECT_EQ(background->image()->height(), 3000);
}

TEST_F(BackgroundEditorsTest, Screenshot) {
  // Applies the host's look before building, so the screenshot is drawn with it.
  ui::ApplicationHost::applyLook();
  auto* form = new QWidget;
  form->setAutoFillBackground(true);
  form->setPalette(QPalette(ui::SystemColor::systemGray6()));
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(28);
  auto flat = vl::MonotoneBackground::initWithName("Sky", {90, 160, 250, 255});
  auto checks = vl::CheckeredBackground::init();
  checks->setColor({200, 60, 60, 255});
  auto picture = vl::ImageBackground::init();
  auto* flatEditor = new MonotoneBackgroundView(model_, flat, false);
  auto* checksEditor = new DuotoneBackgroundView(model_, checks, true);
  auto* imageEditor = new ImageBackgroundView(model_, picture, true);
  for (BackgroundEditorSection* editor : std::vector<BackgroundEditorSection*>{flatEditor, checksEditor, imageEditor})
    column->addWidget(editor);
  column->addStretch();
  form->setParent(root_->view());
  form->setGeometry(0, 0, 420, 420);
  form->show();
  // Values are loaded only after the form is shown, as the sheet does when a section comes on
  // screen.
  for (BackgroundEditorSection* editor : std::vector<BackgroundEditorSection*>{flatEditor, checksEditor, imageEditor})
    editor->appear();
  drain();

  const QImage shot = grab(form);
  EXPECT_TRUE(testing::saveScreenshot(shot, "background-editors.png"));
  struct Shown {
    BackgroundEditorSection* editor;
    QString title;
  };
  for (const Shown& shown : std::vector<Shown>{{flatEditor, "Background Color"},
                                               {checksEditor, "Foreground Color"},
                                               {checksEditor, "Background Color"},
                                               {imageEditor, "Color"},
                                               {imageEditor, "Resize Mode"},
                                               {imageEditor, "Allow Smoothing"}}) {
    SCOPED_TRACE(shown.title.toStdString());
    QLabel* label = shown.editor->titleLabel(shown.title);
    ASSERT_TRUE(label);
    // Each titled row's label must have drawn something inside its own rectangle of the shot.
    EXPECT_TRUE(testing::hasInk(shot, testing::rectIn(label, form)));
  }
  EXPECT_TRUE(testing::hasInk(shot, testing::rectIn(imageEditor->selectImageButton(), form)));
  EXPECT_TRUE(testing::hasInk(shot, testing::rectIn(imageEditor->resizeModePicker(), form)));
  EXPECT_EQ(imageEditor->resizeModePicker()->currentText(), "Fit");
}

}  // namespace
}  // namespace velto
