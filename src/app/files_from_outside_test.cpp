// Files handed over from outside and the Inbox, the shortcuts and the first-launch question, on
// the application delegate with its own window and browser.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QAbstractButton>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <fstream>
#include <thread>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "app/app_delegate.h"
#include "app/document_size_view_controller.h"
#include "app/testing/browser_fixture.h"
#include "colors/palette_collection_view_controller.h"
#include "colors/palettes_manager.h"
#include "documents/cloud_manager.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/left_temporaries.h"
#include "documents/testing/pictures.h"
#include "documents/velto_document.h"
#include "platform/brought_in_record.h"
#include "platform/document.h"
#include "platform/testing/queue_hold.h"
#include "platform/testing/build_path.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/unremovable.h"
#include "settings/settings_screen.h"
#include "tessellum/core/document_model.h"
#include "editor/project_view_controller.h"
#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/key_store.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/testing/wait.h"
#include "platform/user_defaults.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/background.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/serializer.h"
#include "ui/alert_controller.h"
#include "ui/bar_button_item.h"
#include "ui/navigation_controller.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

std::string fileURL(const fs::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
}

class FilesFromOutsideTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    vl::installCodecs();
    delegate_ = std::make_shared<AppDelegate>();
  }
  void TearDown() override {
    settle();
    vl::RegisterAlertHandler(nullptr);
    browser_.reset();
    delegate_.reset();
    drain();
    EXPECT_EQ(platform::SecurityScopedAccess::outstanding(), 0);
    BrowserFixture::TearDown();
  }

  // The delegate's window up with the browser in it.
  void launch(const platform::LaunchOptions& options = {}) {
    ASSERT_TRUE(delegate_->didFinishLaunching(platform::Application::shared(), options));
    browser_ = delegate_->documentsViewController();
    settle();
  }
  ui::Window& appWindow() { return delegate_->mainWindow(); }
  platform::Application& app() { return platform::Application::shared(); }

  bool open(const fs::path& path, bool inPlace = false, bool move = false) {
    platform::OpenURLOptions options;
    options.openInPlace = inPlace;
    options.moveDocumentOnOpen = move;
    return delegate_->openURL(app(), fileURL(path), options);
  }
  fs::path inbox(const std::string& name) { return platform::Container::inbox() / name; }
  fs::path outside(const std::string& name) { return platform::Container::root() / "elsewhere" / name; }
  static fs::path writePNG(const fs::path& path, int seed = 1) {
    return velto::testing::writeBytes(path, velto::testing::stillPictureData("public.png", {8, 6}, seed));
  }
  static fs::path writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
  }
  static fs::path writePalette(const fs::path& path) {
    return writeText(path, "GIMP Palette\n#\n255 0 0 red\n0 0 255 blue\n");
  }
  static fs::path writeBackground(const fs::path& path, const std::string& name) {
    auto background = vl::MonotoneBackground::initWithName(name, {10, 20, 200, 255});
    return velto::testing::writeBytes(path, *vl::NSerializer::archivedDataWithBackground(*background));
  }
  // A native image document written by the document manager, then moved to `path`.
  fs::path writeImageDocument(const fs::path& path, vl::Color color) {
    std::optional<fs::path> made;
    DocumentQueue::shared().addOperation([&made, color, name = path.stem().string()] {
      DocumentManager::shared().createImageDocument(
          name, [color] { return vl::Canvas::initWithSize({8, 8}, color); },
          [&made](std::optional<fs::path> url) { made = url; });
    });
    settle();
    EXPECT_TRUE(made.has_value());
    if (made && *made != path) {
      fs::create_directories(path.parent_path());
      fs::rename(*made, path);
    }
    settle();
    return path;
  }
  static std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The alerts over the delegate's window, bottom to top, as "title|message|action,action".
  QStringList alerts() {
    QStringList out;
    ui::ViewController* current = appWindow().rootViewController();
    while (current != nullptr) {
      if (auto* alert = dynamic_cast<ui::AlertController*>(current)) {
        QStringList actions;
        for (const auto& action : alert->actions()) actions << action->title();
        out << alert->alertTitle() + "|" + alert->message() + "|" + actions.join(",");
      }
      current = current->presentedViewController();
    }
    return out;
  }
  bool choose(const QString& title) { return ui::testing::alertAction(appWindow(), title); }
  // Grabs the delegate's window into the test's "screenshots" folder; each text must be shown by
  // a visible label or button inside the grabbed area.
  void screenshot(const QString& name, const QStringList& texts) {
    QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
    folder.mkpath(".");
    const QImage image = ui::testing::grab(&appWindow());
    EXPECT_TRUE(image.save(folder.filePath(name)));
    const QRect area = appWindow().rect();
    for (const QString& text : texts) {
      bool found = false;
      for (QWidget* widget : appWindow().findChildren<QWidget*>()) {
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown = button->text();
        if (shown != text || !widget->isVisible()) continue;
        const QRect placed(widget->mapTo(&appWindow(), QPoint(0, 0)), widget->size());
        found = found || area.contains(placed);
      }
      EXPECT_TRUE(found) << text.toStdString();
    }
  }

  std::shared_ptr<AppDelegate> delegate_;
};

// ---- Copies and the Inbox ------------------------------------------------------------------------

TEST_F(FilesFromOutsideTest, CopiesAndInboxFilesComeInAndGoOnlyOnceTheirDocumentsExist) {
  launch();
  platform::log::Capture capture(true);
  // The platform's copy in the Inbox, one more waiting there. Hidden files stay where they are,
  // byte for byte: a sync tool's temporary still being written, a file of the person's.
  writePNG(inbox("Given.png"), 1);
  writePNG(inbox("Waiting.png"), 2);
  const std::string hiddenPicture = bytesOf(writePNG(inbox(".Hidden.png"), 3));
  const std::string halfWritten = bytesOf(writeImageDocument(inbox(".Trip.vli.a1B2c3"), vl::Color{1, 2, 3, 255}));
  fs::resize_file(inbox(".Trip.vli.a1B2c3"), halfWritten.size() / 2);
  const std::map<std::string, std::string> hidden{{".Hidden.png", hiddenPicture},
                                                  {".Trip.vli.a1B2c3", halfWritten.substr(0, halfWritten.size() / 2)}};
  // The Inbox holds only the hidden files, as they were.
  auto onlyHiddenInInbox = [&] {
    std::map<std::string, std::string> inInbox;
    for (const auto& entry : fs::directory_iterator(platform::Container::inbox())) {
      inInbox[entry.path().filename().string()] = bytesOf(entry.path());
    }
    return inInbox == hidden;
  };
  EXPECT_TRUE(open(inbox("Given.png")));
  settle();
  EXPECT_EQ(documentNames(), (std::set<std::string>{"Given.vli", "Waiting.vli"}));
  EXPECT_TRUE(onlyHiddenInInbox());
  EXPECT_TRUE(delegate_->processingURLs().empty());
  EXPECT_TRUE(browser_->presentedEditor() == nullptr) << "a document made from a copy is not opened";

  // A copy outside the Inbox is kept; the Inbox is still handled.
  const fs::path kept = writePNG(outside("Kept.png"));
  writePNG(inbox("Later.png"), 4);
  EXPECT_TRUE(open(kept));
  settle();
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(documentNames().count("Kept.vli"));
  EXPECT_TRUE(documentNames().count("Later.vli"));
  EXPECT_FALSE(fs::exists(inbox("Later.png")));

  // A move: the file stays until its document exists.
  const fs::path moved = writePNG(outside("Moved.png"));
  EXPECT_TRUE(open(moved, false, true));
  // The pass begins once the document queue has listed the Inbox; its import waits on that queue.
  DocumentQueue::shared().waitUntilAllOperationsAreFinished();
  DocumentQueue::shared().setSuspended(true);
  drain();
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_EQ(delegate_->processingURLs(), std::set<fs::path>{moved});
  // Meanwhile a second pass skips it.
  EXPECT_TRUE(open(moved, false, true));
  DocumentQueue::shared().setSuspended(false);
  settle();
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_TRUE(documentNames().count("Moved.vli"));
  EXPECT_FALSE(documentNames().count("Moved 2.vli"));

  // What cannot come in is never lost.
  struct Case {
    fs::path file;
    bool move;
    bool putAside;  // into "Failed Imports"
  };
  const fs::path failed = platform::Container::documents() / "Failed Imports";
  const Case cases[] = {
      {writeText(outside("broken.png"), "not a picture"), true, false},
      {writeText(inbox("broken.png"), "not a picture"), false, true},
      {writeText(inbox("letter.txt"), "dear"), false, true},
      {writeText(platform::Container::root() / "elsewhere" / "Inbox" / "broken.png", "no"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    capture.clear();
    EXPECT_TRUE(open(c.file, false, c.move));
    settle();
    EXPECT_EQ(fs::exists(c.file), !c.putAside);
    EXPECT_TRUE(capture.contains("Could not import file: " + c.file.string()));
    if (c.putAside) EXPECT_TRUE(fs::exists(failed / c.file.filename()));
  }
  // A second failure of the same name takes a free one; activation does not try them again.
  writeText(inbox("letter.txt"), "again");
  clock().advance(std::chrono::seconds(5));
  delegate_->didBecomeActive(app());
  settle();
  EXPECT_TRUE(fs::exists(failed / "letter 2.txt"));
  EXPECT_TRUE(onlyHiddenInInbox());
  EXPECT_FALSE(fs::exists(failed / ".Trip.vli.a1B2c3"));
  EXPECT_FALSE(fs::exists(failed / ".Hidden.png"));
  EXPECT_TRUE(delegate_->processingURLs().empty());
  // Only local files are taken.
  EXPECT_FALSE(delegate_->openURL(app(), "https://example.org/x.png", {}));
}

// Quitting with an import under way (a file handed over just before the quit began): the import
// is finished when the document queue runs it within quitting's bound, the moved file removed once
// its document exists; else the file stays where it is and standard error names it, whatever the
// document queue runs afterwards. The bound passes on the platform clock, as every wait of
// quitting's does. No main-queue turn comes after will-terminate.
TEST_F(FilesFromOutsideTest, AnImportUnderWayAtQuitIsFinishedOrLeftWhereItIs) {
  launch();
  struct Case {
    const char* name;
    bool queueAnswers;  // the document queue runs the import while quitting waits
  };
  for (const Case& c : {Case{"Sun", true}, Case{"Moon", false}}) {
    SCOPED_TRACE(c.name);
    const std::string picture = std::string(c.name) + ".png";
    const fs::path moved = writePNG(outside(picture));
    const std::string bytes = bytesOf(moved);
    EXPECT_TRUE(open(moved, false, true));
    // The pass has taken it; its import waits on the document queue.
    DocumentQueue::shared().waitUntilAllOperationsAreFinished();
    DocumentQueue::shared().setSuspended(true);
    drain();
    ASSERT_EQ(delegate_->processingURLs(), std::set<fs::path>{moved});
    const platform::testing::ScopedEnv shortQuit(platform::Document::kQuitWaitVariable, c.queueAnswers ? nullptr : "1");
    if (c.queueAnswers) DocumentQueue::shared().setSuspended(false);
    ::testing::internal::CaptureStderr();
    if (c.queueAnswers) {
      delegate_->willTerminate(app());
    } else {
      // Quitting waits for the document queue until the platform clock has passed its bound; one
      // that waits on the real clock ends after a second of it, before the bound is moved past.
      const std::size_t timersBefore = clock().scheduledCount();
      std::atomic<bool> returned{false};
      std::thread quitting([&] {
        delegate_->willTerminate(app());
        returned = true;
      });
      EXPECT_TRUE(platform::testing::waitUntil([&] { return returned || clock().scheduledCount() > timersBefore; }));
      EXPECT_FALSE(returned) << "quitting's bound passed on the real clock";
      clock().advance(platform::Document::quitWaitLimit());
      EXPECT_TRUE(platform::testing::waitUntil([&] { return returned.load(); }));
      quitting.join();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string named = "velto: Velto quit before “" + picture + "” came in; it stays where it is\n";
    if (c.queueAnswers) {
      EXPECT_FALSE(fs::exists(moved)) << "the import under way was not finished";
      EXPECT_TRUE(documentNames().count(std::string(c.name) + ".vli"));
      EXPECT_EQ(said.find(named), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find(named), std::string::npos) << said;
    }
    DocumentQueue::shared().setSuspended(false);
    settle();
    // What the document queue ran once it answered, and any turn after, left the file as quitting said.
    if (!c.queueAnswers) EXPECT_EQ(bytesOf(moved), bytes);
  }
}

// An import of the Inbox or the recovery folder that quitting finished, whose file then cannot be
// removed, is recorded as the passes record it: the next launch's pass leaves it where it is
// instead of bringing it in again.
TEST_F(FilesFromOutsideTest, AFileThatCameInAsVeltoQuitAndCannotLeaveItsFolderComesInOnce) {
  launch();
  struct Case {
    const char* name;
    fs::path folder;
    const char* record;
  };
  for (const Case& c : {Case{"Sun", platform::Container::inbox(), AppDelegate::kInboxRecord},
                        Case{"Moon", platform::Document::recoveryFolder(), AppDelegate::kRecoveredRecord}}) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.folder);
    const fs::path file = writePNG(c.folder / (std::string(c.name) + ".png"));
    platform::testing::Unremovable stuck(file);
    if (!stuck.ok()) GTEST_SKIP() << "neither chattr nor a read-only folder keeps a file here";
    EXPECT_TRUE(open(file, false, true));
    // The pass has taken it; quitting runs its import.
    DocumentQueue::shared().waitUntilAllOperationsAreFinished();
    DocumentQueue::shared().setSuspended(true);
    drain();
    ASSERT_EQ(delegate_->processingURLs(), std::set<fs::path>{file});
    DocumentQueue::shared().setSuspended(false);
    ::testing::internal::CaptureStderr();
    delegate_->willTerminate(app());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("as Velto quit, and could not be removed"), std::string::npos) << said;
    EXPECT_TRUE(platform::BroughtInRecord(c.record).holds(platform::FileManager::stampOf(file)))
        << "the file that stays was not recorded";
    settle();
    stuck.release();
    fs::remove(file);
  }
}

// The Inbox is listed on the document queue, as all of the documents folder's work is: a folder
// that does not answer (here the queue is held) holds that queue, never the window, and the pass
// goes on once it answers.
TEST_F(FilesFromOutsideTest, TheInboxIsListedOnTheDocumentQueue) {
  launch();
  settle();
  writePNG(inbox("Held.png"), 1);
  {
    platform::testing::QueueHold stuck(DocumentQueue::shared());
    clock().advance(std::chrono::seconds(5));
    delegate_->didBecomeActive(app());
    drain();
    EXPECT_TRUE(delegate_->processingURLs().empty()) << "the Inbox was listed on the main thread";
  }
  settle();
  EXPECT_TRUE(documentNames().count("Held.vli"));
  EXPECT_TRUE(fs::is_empty(platform::Container::inbox()));
}

// ---- Files that cannot come in are said, once per batch ------------------------------------------

// Files that cannot come in, as a person hands them over: a picture cut short, bytes of no picture,
// one wider than the program's largest side, a file of no kind the program takes, a background file
// that holds no background, native documents the document decoder refuses (random bytes, one cut
// short). Their names and reasons.
struct UnreadableFile {
  std::string name;
  platform::Data bytes;
  const char* reason;
};

std::vector<UnreadableFile> unreadableFiles() {
  const platform::Data png = velto::testing::stillPictureData("public.png", {32, 24}, 7);
  platform::Data noise(512);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 7919 + 13) % 251);
  const platform::Data wide = ui::testing::pngBytes(QImage(vl::kMaxSide + 100, 1, QImage::Format_ARGB32));
  const std::string background = "{\"not\": \"a background\"}";
  platform::Data random(2000);
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 7);
  auto canvas = vl::Canvas::initWithSize({16, 16}, vl::Color{0, 120, 200, 255});
  const platform::Data document =
      *vl::NSerializer::archivedDataWithCanvasModel(*DocumentManager::makeDocumentModel(canvas));
  return {
      {"Cut short.png", platform::Data(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)), "damaged"},
      {"Noise.png", noise, "not a picture Velto can read"},
      {"Wide.png", wide, "too large"},
      {"Noise.bin", noise, "not a file Velto can read"},
      {"Broken.vlbgnd", platform::Data(background.begin(), background.end()), "damaged"},
      {"x.vli", random, "damaged"},
      {"Half.vla", platform::Data(document.begin(), document.begin() + std::ptrdiff_t(document.size() / 2)), "damaged"},
  };
}

// The command line hands each file over in its own turn: all of them, failing together, make one
// alert that names every file with its reason. The copies stay where they were.
TEST_F(FilesFromOutsideTest, FilesThatCannotComeInAreNamedInOneAlertPerHandOver) {
  launch();
  const auto files = unreadableFiles();
  for (const auto& file : files) {
    const fs::path path = velto::testing::writeBytes(outside(file.name), file.bytes);
    platform::MainQueue::shared()->async([this, path] { open(path); });
  }
  settle();
  const QStringList shown = alerts();
  ASSERT_EQ(shown.size(), 1) << shown.join("\n").toStdString();
  auto* alert = dynamic_cast<ui::AlertController*>(appWindow().topmostViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Could Not Import 7 Files");
  QStringList lines;  // by name
  for (const auto& file : files) lines << QString::fromStdString(file.name) + ": " + file.reason;
  lines.sort(Qt::CaseInsensitive);
  EXPECT_EQ(alert->message(), lines.join("\n"));
  for (const auto& file : files) EXPECT_TRUE(fs::exists(outside(file.name))) << file.name;
  EXPECT_EQ(documentNames(), std::set<std::string>{});
  screenshot("import_failures_alert.png", {alert->alertTitle(), alert->message(), "OK"});
  EXPECT_TRUE(choose("OK"));

  // A later hand-over is a batch of its own.
  open(velto::testing::writeBytes(outside("Alone.png"), files[1].bytes));
  settle();
  ASSERT_EQ(alerts().size(), 1);
  EXPECT_EQ(alerts().front(), "Could Not Import a File|Alone.png: not a picture Velto can read|OK");
  EXPECT_TRUE(choose("OK"));
  // A name that names no file (mistyped on the command line) is said as such.
  open(outside("Nowhere.png"));
  settle();
  EXPECT_EQ(alerts(), QStringList{"Could Not Import a File|Nowhere.png: not found|OK"});
  EXPECT_TRUE(choose("OK"));
  // In place too; a file of no kind the program takes is refused and said.
  EXPECT_FALSE(open(outside("Noise.bin"), true));
  settle();
  EXPECT_EQ(alerts(), QStringList{"Could Not Import a File|Noise.bin: not a file Velto can read|OK"});
}

// One Inbox pass: one alert, which says where the files went; nothing is lost, and a document the
// decoder refuses is put aside like a picture, not copied in. What can come in does.
TEST_F(FilesFromOutsideTest, AnInboxPassSaysItsFailuresOnceAndWhereTheyWent) {
  launch();
  const auto files = unreadableFiles();
  for (const auto& file : files) velto::testing::writeBytes(inbox(file.name), file.bytes);
  writePNG(inbox("Fine.png"));
  velto::testing::writeBytes(inbox("Good.vli"), *vl::NSerializer::archivedDataWithCanvasModel(*DocumentManager::makeDocumentModel(
                                                    vl::Canvas::initWithSize({8, 8}, vl::Color{1, 2, 3, 255}))));
  clock().advance(std::chrono::seconds(5));
  delegate_->didBecomeActive(app());
  settle();
  const fs::path failed = platform::Container::documents() / AppDelegate::kFailedImportsFolder;
  for (const auto& file : files) EXPECT_TRUE(fs::exists(failed / file.name)) << file.name;
  EXPECT_TRUE(fs::is_empty(platform::Container::inbox()));
  EXPECT_EQ(documentNames(), (std::set<std::string>{"Fine.vli", "Good.vli"}));
  const QStringList shown = alerts();
  ASSERT_EQ(shown.size(), 1) << shown.join("\n").toStdString();
  auto* alert = dynamic_cast<ui::AlertController*>(appWindow().topmostViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Could Not Import 7 Files");
  for (const auto& file : files) {
    EXPECT_TRUE(alert->message().contains(QString::fromStdString(file.name) + ": " + file.reason)) << file.name;
  }
  EXPECT_TRUE(alert->message().contains(QString::fromUtf8("to the folder \u201CFailed Imports\u201D")));
  EXPECT_TRUE(alert->message().remove(QChar(0x200B)).contains(QString::fromStdString(failed.string())));
  EXPECT_FALSE(alert->message().contains("Good.vli"));
  // Nothing of the refused documents reached the list.
  EXPECT_EQ(browser_->localDocuments().size(), 2u);
  screenshot("import_failures_inbox_alert.png", {alert->alertTitle(), alert->message()});
  EXPECT_TRUE(choose("OK"));
}

// An Inbox file that comes in but cannot be removed (immutable, or in an Inbox that refuses
// removals) comes in once: the alert says that it stays in the Inbox, and neither a later pass nor
// a later launch brings it in again. Once it can be removed, the next pass removes it and its
// record goes.
TEST_F(FilesFromOutsideTest, AnInboxFileThatCannotBeRemovedComesInOnceAndIsSaid) {
  launch();
  const fs::path stuck = writePNG(inbox("Stuck.png"));
  platform::testing::Unremovable unremovable(stuck);
  if (!unremovable.ok()) GTEST_SKIP() << "neither chattr nor a read-only folder keeps a file here";
  const fs::path record = platform::Container::applicationSupport() / AppDelegate::kInboxRecord;
  const auto pass = [&] {
    clock().advance(std::chrono::seconds(5));
    delegate_->didBecomeActive(app());
    settle();
  };
  pass();
  EXPECT_EQ(documentNames(), std::set<std::string>{"Stuck.vli"});
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_TRUE(fs::exists(record));
  const QStringList shown = alerts();
  ASSERT_EQ(shown.size(), 1) << shown.join("\n").toStdString();
  auto* alert = dynamic_cast<ui::AlertController*>(appWindow().topmostViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Could Not Remove a File from the Inbox");
  EXPECT_EQ(QString(alert->message()).remove(QChar(0x200B)),
            QString::fromUtf8("\u201CStuck.png\u201D came in, but it could not be removed from the Inbox, so it stays "
                              "there:\n") +
                QString::fromStdString(platform::Container::inbox().string()));
  screenshot("inbox_file_left_alert.png", {alert->alertTitle(), alert->message(), "OK"});
  EXPECT_TRUE(choose("OK"));
  // Neither a later pass nor a later launch brings it in again, or says anything of it.
  pass();
  delegate_ = std::make_shared<AppDelegate>();
  launch();
  pass();
  EXPECT_EQ(documentNames(), std::set<std::string>{"Stuck.vli"});
  EXPECT_TRUE(alerts().isEmpty()) << alerts().join("\n").toStdString();
  EXPECT_TRUE(fs::exists(stuck));
  // Once it can be removed, the next pass removes it and forgets it.
  unremovable.release();
  pass();
  EXPECT_FALSE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(documentNames(), std::set<std::string>{"Stuck.vli"});
  EXPECT_TRUE(alerts().isEmpty()) << alerts().join("\n").toStdString();
}

// A file that cannot leave the folder it is to leave (immutable, or in a folder that refuses
// writes) is taken and said once: a recovered document that came in but cannot be removed from the
// recovery folder comes in at one launch only, and an Inbox file that could not come in and cannot
// be moved to "Failed Imports" is said at one pass only; each alert says that the file stays where
// it is. Neither a later pass nor a later launch takes it again or says it. Once it can leave, the
// next pass over its folder (for the recovery folder, the next launch's) removes it or moves it
// aside, and its record goes.
TEST_F(FilesFromOutsideTest, AFileThatCannotLeaveItsFolderIsTakenAndSaidOnce) {
  const platform::Data noise(512, 7);
  struct Case {
    const char* name;
    std::function<fs::path()> put;
    const char* record;
    std::set<std::string> documents;
    QString title;
    QString message;
    bool leavesAtLaunch;  // else at any pass
    fs::path goesTo;      // where it goes once it can (none: removed)
  };
  const fs::path failedImports = platform::Container::documents() / AppDelegate::kFailedImportsFolder;
  const fs::path recovery = platform::Document::recoveryFolder();
  const Case cases[] = {
      {"a recovered document that came in",
       [&] {
         return writeImageDocument(recovery / "Kept (recovered).vli", vl::Color{9, 8, 7, 255});
       },
       AppDelegate::kRecoveredRecord,
       {"Kept (recovered).vli"},
       QString::fromUtf8("Could Not Remove a File from the Folder \u201CRecovered\u201D"),
       QString::fromUtf8(
           "\u201CKept (recovered).vli\u201D came in, but it could not be removed from the folder "
           "\u201CRecovered\u201D, so it stays there:\n") +
           QString::fromStdString(recovery.string()),
       true,
       {}},
      {"an Inbox file that did not come in",
       [&] { return velto::testing::writeBytes(inbox("Noise.png"), noise); },
       AppDelegate::kInboxFailedRecord,
       {},
       QStringLiteral("Could Not Import a File"),
       QString::fromUtf8(
           "Noise.png: not a picture Velto can read\n\n\u201CNoise.png\u201D could not be moved out of "
           "the Inbox, so it stays there:\n") +
           QString::fromStdString(platform::Container::inbox().string()),
       false,
       failedImports / "Noise.png"},
  };
  const auto pass = [&] {
    clock().advance(std::chrono::seconds(5));
    delegate_->didBecomeActive(app());
    settle();
  };
  const auto relaunch = [&] {
    delegate_ = std::make_shared<AppDelegate>();
    launch();
  };
  // A row that fails ends there, and the next runs.
  const auto check = [&](const Case& c) {
    std::set<std::string> documents = documentNames();
    documents.insert(c.documents.begin(), c.documents.end());
    const fs::path stuck = c.put();
    const std::string bytes = bytesOf(stuck);
    platform::testing::Unremovable unremovable(stuck);
    if (!unremovable.ok()) GTEST_SKIP() << "neither chattr nor a read-only folder keeps a file here";
    const fs::path record = platform::Container::applicationSupport() / c.record;
    relaunch();
    pass();
    EXPECT_EQ(documentNames(), documents);
    EXPECT_EQ(bytesOf(stuck), bytes);
    EXPECT_TRUE(fs::exists(record));
    const QStringList shown = alerts();
    ASSERT_EQ(shown.size(), 1) << shown.join("\n").toStdString();
    auto* alert = dynamic_cast<ui::AlertController*>(appWindow().topmostViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle().toStdString(), c.title.toStdString());
    EXPECT_EQ(QString(alert->message()).remove(QChar(0x200B)).toStdString(), c.message.toStdString());
    screenshot(QStringLiteral("left_in_%1_alert.png").arg(c.leavesAtLaunch ? "recovery_folder" : "inbox"),
               {alert->alertTitle(), alert->message(), "OK"});
    EXPECT_TRUE(choose("OK"));
    // Neither a later pass nor a later launch takes it again, or says anything of it.
    pass();
    relaunch();
    pass();
    EXPECT_EQ(documentNames(), documents);
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join("\n").toStdString();
    EXPECT_EQ(bytesOf(stuck), bytes);
    // Once it can leave, the next pass over its folder removes it or moves it aside, and forgets it.
    unremovable.release();
    if (c.leavesAtLaunch) relaunch();
    pass();
    EXPECT_FALSE(fs::exists(stuck));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(documentNames(), documents);
    EXPECT_TRUE(alerts().isEmpty()) << alerts().join("\n").toStdString();
    if (!c.goesTo.empty()) EXPECT_EQ(bytesOf(c.goesTo), bytes);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// What an earlier run kept in the recovery folder, where its library could not take it, comes into
// the library with the first pass; a copy this run writes there is left to the document it keeps,
// and a write cut short (a hidden temporary file) is no document.
TEST_F(FilesFromOutsideTest, TheFirstPassBringsWhatAnEarlierRunKeptInTheRecoveryFolder) {
  const fs::path folder = platform::Document::recoveryFolder();
  const std::string kept = bytesOf(writeImageDocument(folder / "Kept (recovered).vli", vl::Color{9, 8, 7, 255}));
  writeText(folder / ".Kept (recovered).vli.a1b2c3", "cut short");
  launch();
  writeImageDocument(folder / "Open (recovered).vli", vl::Color{1, 1, 1, 255});
  clock().advance(std::chrono::seconds(5));
  delegate_->didBecomeActive(app());
  settle();
  EXPECT_EQ(documentNames(), (std::set<std::string>{"Kept (recovered).vli"}));
  EXPECT_EQ(bytesOf(platform::Container::documents() / "Kept (recovered).vli"), kept);
  EXPECT_FALSE(fs::exists(folder / "Kept (recovered).vli"));
  EXPECT_TRUE(fs::exists(folder / "Open (recovered).vli"));
  EXPECT_TRUE(alerts().isEmpty()) << alerts().join("\n").toStdString();
  // Later passes leave the folder alone.
  clock().advance(std::chrono::seconds(5));
  delegate_->didBecomeActive(app());
  settle();
  EXPECT_TRUE(fs::exists(folder / "Open (recovered).vli"));
  EXPECT_EQ(documentNames().count("Open (recovered).vli"), 0u);
}

// What an earlier run's quitting kept outside the data root, where nothing under it could take the
// changes, comes into the library with the first pass, through the recovery folder: its copies, and
// the whole document a copy that hung or was killed before it took its name left in its marked
// temporary (of a run that ended; process 1 is no run of this program), while one cut short goes.
// The launch does that disk work on the document queue, never on the main thread.
TEST_F(FilesFromOutsideTest, TheFirstPassBringsWhatAnEarlierQuittingKeptOutsideTheDataRoot) {
  const fs::path systemTemporary = platform::Container::root() / "System Temporary";
  platform::testing::ScopedEnv temporary("TMPDIR", systemTemporary.c_str());
  const fs::path outside = platform::Document::temporaryRecoveryFolder();
  const std::string kept = bytesOf(writeImageDocument(outside / "Kept (recovered).vli", vl::Color{9, 8, 7, 255}));
  const fs::path hung = writeImageDocument(outside / "Hung (recovered).vli", vl::Color{1, 2, 3, 255});
  const std::string whole = bytesOf(hung);
  fs::rename(hung, outside / ".Hung (recovered).vli.velto-1-a1B2c3");
  writeText(outside / ".Cut (recovered).vli.velto-1-d4E5f6", whole.substr(0, whole.size() / 2));
  fs::permissions(outside, fs::perms::owner_all);
  {
    platform::testing::QueueHold documentQueue(DocumentQueue::shared());
    ASSERT_TRUE(delegate_->didFinishLaunching(app(), {}));
    EXPECT_TRUE(fs::exists(outside / "Kept (recovered).vli")) << "brought in on the main thread";
    EXPECT_FALSE(fs::exists(platform::Document::recoveryFolder() / "Kept (recovered).vli"));
  }
  browser_ = delegate_->documentsViewController();
  settle();
  clock().advance(std::chrono::seconds(5));
  delegate_->didBecomeActive(app());
  settle();
  EXPECT_EQ(documentNames(), (std::set<std::string>{"Hung (recovered).vli", "Kept (recovered).vli"}));
  EXPECT_EQ(bytesOf(platform::Container::documents() / "Kept (recovered).vli"), kept);
  EXPECT_EQ(bytesOf(platform::Container::documents() / "Hung (recovered).vli"), whole);
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(platform::Document::recoveryFolder() / "Kept (recovered).vli"));
  EXPECT_TRUE(alerts().isEmpty()) << alerts().join("\n").toStdString();
}

// A recovered file that does not come in stays in the recovery folder, and the alert says where
// that is, so that the person can find it.
TEST_F(FilesFromOutsideTest, ARecoveredFileThatDoesNotComeInIsSaidWhereItStays) {
  const fs::path folder = platform::Document::recoveryFolder();
  const fs::path broken = writeText(folder / "Broken (recovered).vli", "not a document");
  launch();
  clock().advance(std::chrono::seconds(5));
  delegate_->didBecomeActive(app());
  settle();
  EXPECT_TRUE(fs::exists(broken));
  EXPECT_EQ(documentNames().count("Broken (recovered).vli"), 0u);
  auto* alert = dynamic_cast<ui::AlertController*>(appWindow().topmostViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Could Not Import a File");
  EXPECT_TRUE(alert->message().startsWith("Broken (recovered).vli: ")) << alert->message().toStdString();
  EXPECT_TRUE(alert->message().contains(QString::fromUtf8("in the folder \u201CRecovered\u201D")));
  EXPECT_TRUE(alert->message().remove(QChar(0x200B)).contains(QString::fromStdString(folder.string())))
      << alert->message().toStdString();
  EXPECT_FALSE(alert->message().contains("Inbox"));
  screenshot("import_failures_recovered_alert.png", {alert->alertTitle(), alert->message()});
  EXPECT_TRUE(choose("OK"));
}

// A run beside the process that owns the data root (a screenshot of it) leaves the recovery
// folder, and what quitting kept outside the data root, to that process: their files are that
// one's to bring in.
TEST_F(FilesFromOutsideTest, ARunBesideTheRunningProcessLeavesTheRecoveryFolderAlone) {
  const fs::path folder = platform::Document::recoveryFolder();
  writeImageDocument(folder / "Theirs (recovered).vli", vl::Color{9, 8, 7, 255});
  platform::testing::ScopedEnv temporary("TMPDIR", (platform::Container::root() / "System Temporary").c_str());
  const fs::path outside = platform::Document::temporaryRecoveryFolder();
  writeImageDocument(outside / "Theirs too (recovered).vli", vl::Color{9, 8, 7, 255});
  fs::permissions(outside, fs::perms::owner_all);
  platform::LaunchOptions options;
  options.anotherInstanceRuns = true;
  launch(options);
  clock().advance(std::chrono::seconds(5));
  delegate_->didBecomeActive(app());
  settle();
  EXPECT_TRUE(fs::exists(folder / "Theirs (recovered).vli"));
  EXPECT_EQ(documentNames().count("Theirs (recovered).vli"), 0u);
  EXPECT_TRUE(fs::exists(outside / "Theirs too (recovered).vli"));
  EXPECT_EQ(documentNames().count("Theirs too (recovered).vli"), 0u);
  EXPECT_TRUE(alerts().isEmpty()) << alerts().join("\n").toStdString();
}

// A write an earlier run never finished (killed, or its quit stopped waiting for the disk) left
// its hidden temporary beside the document: the launch of the process that owns the data root
// brings the whole document it holds into the library as recovered and removes it, once it has
// been quiet for kLocalFolderQuietTime (another program may still be writing it): one changed
// just before the launch comes in that long after its change, without another launch. Hidden
// files without the program's mark stay byte for byte, whole documents though they are: the
// person's backup, rsync's temporary. A run beside that process leaves them all alone.
TEST_F(FilesFromOutsideTest, ALaunchBringsInTheDocumentAnEarlierRunLeftUnfinished) {
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside the running process" : "owning the data root");
    const fs::path documents = platform::Container::documents();
    const fs::path made = writeImageDocument(documents / "Blank.vli", vl::Color{9, 8, 7, 255});
    const std::string blank = bytesOf(made);
    const fs::path left = documents / ".Blank.vli.velto-1-a1B2c3";
    fs::rename(made, left);
    const fs::path theirs = writeText(documents / ".Blank.vli.rsync1", "theirs");
    const fs::path backup = writeText(documents / ".Blank.vli.backup", blank);
    const fs::path rsyncs = writeText(documents / ".Holiday.vli.a1B2c3", blank);
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(backup, longAgo);
    fs::last_write_time(rsyncs, longAgo);
    delegate_ = std::make_shared<AppDelegate>();
    platform::LaunchOptions options;
    options.anotherInstanceRuns = beside;
    // Launched just after the run that left it was killed.
    struct stat info {};
    ASSERT_EQ(::lstat(left.c_str(), &info), 0);
    const platform::WallTime changed(std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
    clock().setWallTime(changed + std::chrono::seconds(1));
    launch(options);
    settle();
    EXPECT_TRUE(fs::exists(left));
    EXPECT_EQ(documentNames().count("Blank (recovered).vli"), 0u);
    clock().advance(kLocalFolderQuietTime - std::chrono::seconds(1));
    settle();
    EXPECT_EQ(fs::exists(left), beside);
    EXPECT_EQ(bytesOf(theirs), "theirs");
    EXPECT_EQ(bytesOf(backup), blank);
    EXPECT_EQ(bytesOf(rsyncs), blank);
    EXPECT_EQ(documentNames().count("Holiday (recovered).vli"), 0u);
    if (beside) {
      EXPECT_EQ(documentNames().count("Blank (recovered).vli"), 0u);
      continue;
    }
    EXPECT_EQ(documentNames().count("Blank (recovered).vli"), 1u);
    EXPECT_EQ(bytesOf(documents / "Blank (recovered).vli"), blank);
    const auto& listed = browser_->localDocuments();
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                            [](const auto& document) { return document->url().filename() == "Blank (recovered).vli"; }),
              1);
    fs::remove(documents / "Blank (recovered).vli");
    settle();
  }
}

// The same launch removes what ended runs left of the writes of the program's own stores: the
// user defaults' and the key store's marked temporaries beside their files; everything else there
// stays, the names those stores gave their temporaries before the mark among them (nothing proves
// those the program's). A run beside the process that owns the data root leaves them alone.
TEST_F(FilesFromOutsideTest, ALaunchRemovesWhatEarlierRunsLeftOfTheStoresWrites) {
  const fs::path preferences = platform::UserDefaults::standardFilePath().parent_path();
  const fs::path keys = platform::KeyStore::defaultFolder() / "service";
  const fs::path palettes = platform::Container::palettes();
  const pid_t otherRun = ::getpid() == 1 ? 2 : 1;
  const std::string mark = ".velto-" + std::to_string(otherRun) + "-a1B2c3";
  const std::vector<fs::path> left{preferences / (".defaults.json" + mark), keys / (".account" + mark),
                                   palettes / (".P.vlpalette" + mark)};
  const std::vector<fs::path> kept{preferences / "defaults.json.corrupt-1", preferences / "defaults.json.b2C3d4",
                                   keys / "account", keys / ".tmp-c3D4e5",
                                   palettes / ".new-palette-0123456789abcdef",
                                   palettes / "..new-palette-0123456789abcdef.d4E5f6", palettes / ".PICO-8.install",
                                   palettes / ".Dotted.vlpalette", palettes / ".P.vlpalette.e5F6g7",
                                   palettes / ".notes"};
  for (const bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "beside the running process" : "owning the data root");
    for (const auto& path : left) writeText(path, "left");
    for (const auto& path : kept) writeText(path, "kept");
    delegate_ = std::make_shared<AppDelegate>();
    platform::LaunchOptions options;
    options.anotherInstanceRuns = beside;
    launch(options);
    settle();
    for (const auto& path : left) EXPECT_EQ(fs::exists(path), beside) << path;
    for (const auto& path : kept) EXPECT_EQ(bytesOf(path), "kept") << path;
  }
}

TEST_F(FilesFromOutsideTest, ActivationRunsAPassUnlessAFileWasHandedOverWithinThreeSeconds) {
  launch();
  struct Case {
    double sinceOpen;  // seconds between the open and the activation; negative: the open lies ahead
    bool runs;
  };
  const Case cases[] = {{2.9, false}, {-2.9, false}, {3.0, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sinceOpen);
    EXPECT_TRUE(open(writePNG(outside("Given" + std::to_string(n) + ".png"))));
    settle();
    const std::string name = "Waiting" + std::to_string(n++);
    writePNG(inbox(name + ".png"));
    const auto offset = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(c.sinceOpen));
    if (c.sinceOpen >= 0) {
      clock().advance(offset);
    } else {
      clock().setWallTime(clock().wallNow() + offset);
    }
    const int before = logLines().count("Suppressing inbox import around URL open");
    delegate_->didBecomeActive(app());
    settle();
    EXPECT_EQ(logLines().count("Suppressing inbox import around URL open"), before + (c.runs ? 0 : 1));
    EXPECT_EQ(documentNames().count(name + ".vli"), c.runs ? 1u : 0u);
    if (!c.runs) fs::remove(inbox(name + ".png"));
  }
}

// ---- Palettes and backgrounds --------------------------------------------------------------------

TEST_F(FilesFromOutsideTest, InstalledPalettesAndBackgroundsAreAnnounced) {
  launch();
  struct Case {
    int palettes;
    int backgrounds;
    QStringList expected;
  };
  const Case cases[] = {
      {3, 0, {"Palette|3 palettes have been imported successfully!|OK"}},
      {0, 2, {"Background|2 backgrounds have been imported successfully!|OK"}},
      {0, 1, {"Background|1 background has been imported successfully!|OK"}},
      {3, 2,
       {"Palette|3 palettes have been imported successfully!|OK",
        "Background|2 backgrounds have been imported successfully!|OK"}},
      {1, 0, {"Palette|1 palette has been imported successfully!|Preview,OK"}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.join(" / ").toStdString());
    for (int i = 0; i < c.palettes; ++i) writePalette(inbox("P" + std::to_string(serial++) + ".gpl"));
    for (int i = 0; i < c.backgrounds; ++i) {
      writeBackground(inbox("B" + std::to_string(serial++) + ".vlbgnd"), "Sky");
    }
    clock().advance(std::chrono::seconds(5));
    delegate_->didBecomeActive(app());
    settle();
    EXPECT_EQ(alerts(), c.expected);
    EXPECT_TRUE(fs::is_empty(platform::Container::inbox()));
    if (c.palettes == 3 && c.backgrounds == 0) {
      screenshot("browser_palettes_alert.png", {"Palette", "3 palettes have been imported successfully!", "OK"});
    }
    while (!alerts().isEmpty()) {
      if (!choose("OK")) break;
      settle();
    }
  }
}

TEST_F(FilesFromOutsideTest, OnePaletteOffersAPreviewWhoseDonePostsTheChange) {
  launch();
  writePalette(inbox("Warm.gpl"));
  clock().advance(std::chrono::seconds(5));
  delegate_->didBecomeActive(app());
  settle();
  ASSERT_EQ(alerts(), QStringList{"Palette|1 palette has been imported successfully!|Preview,OK"});
  ASSERT_TRUE(choose("Preview"));
  settle();
  auto* sheet = dynamic_cast<ui::NavigationController*>(appWindow().topmostViewController());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->modalPresentationStyle(), ui::ModalPresentationStyle::formSheet);
  auto* grid = dynamic_cast<PaletteCollectionViewController*>(sheet->viewControllers().front().get());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->title(), "Warm");
  EXPECT_FALSE(grid->isCompact());
  const auto done = grid->navigationItem().rightBarButtonItems();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done.front()->systemItem(), ui::SystemItem::done);

  int posts = 0;
  platform::ObserverBag observers;
  observers += platform::NotificationCenter::defaultCenter().addObserver(
      kPalettesDidChangeNotification, nullptr, [&](const platform::Notification& n) {
        EXPECT_EQ(n.object, nullptr);
        ++posts;
      });
  done.front()->trigger();
  settle();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(appWindow().topmostViewController(), appWindow().rootViewController());
  observers.removeAll();

  // An unreadable file behind "Preview" shows nothing.
  delegate_->showPalettePreview(inbox("gone.vlpalette"));
  settle();
  EXPECT_EQ(appWindow().topmostViewController(), appWindow().rootViewController());
}

TEST_F(FilesFromOutsideTest, WithoutAWindowTheAlertsAreDropped) {
  // No window made by the delegate, and the test's window without a root.
  window().setRootViewController(nullptr);
  writePalette(inbox("A.gpl"));
  writePalette(inbox("B.gpl"));
  delegate_->importInbox(std::nullopt, true);
  settle();
  EXPECT_FALSE(delegate_->isWindowLoaded());
  EXPECT_TRUE(fs::is_empty(platform::Container::inbox()));
  EXPECT_EQ(ui::testing::presented(window()), QStringList{});
}

// ---- In place ------------------------------------------------------------------------------------

TEST_F(FilesFromOutsideTest, InPlaceOpensDocumentsFromTheirOwnPathAndImportsTheRest) {
  launch();
  // A native document: opened where it lies, nothing copied.
  const fs::path native = writeImageDocument(outside("x.vli"), {0, 0, 0, 255});
  EXPECT_TRUE(open(native, true));
  settleUntil([&] { return browser_->presentedEditor() != nullptr; });
  auto editor = browser_->presentedEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->document()->fileURL(), native);
  EXPECT_EQ(documentNames(), std::set<std::string>{});
  editor->closeDocument();
  settle();
  browser_->dismiss(false);
  settle();
  editor.reset();

  // A picture: imported, then the new document opened.
  const fs::path picture = writePNG(outside("pic.png"));
  EXPECT_TRUE(open(picture, true));
  settleUntil([&] { return browser_->presentedEditor() != nullptr; });
  EXPECT_TRUE(fs::exists(picture));
  editor = browser_->presentedEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->document()->fileURL(), platform::Container::documents() / "pic.vli");
  editor->closeDocument();
  settle();
  browser_->dismiss(false);
  settle();

  // Unknown: refused, the access stopped at once.
  EXPECT_FALSE(open(writeText(outside("x.txt"), "text"), true));
  EXPECT_EQ(platform::SecurityScopedAccess::outstanding(), 0);

  // Under way: a second in-place open is refused.
  const fs::path queued = writePNG(outside("queued.png"));
  DocumentQueue::shared().setSuspended(true);
  EXPECT_TRUE(open(queued, true));
  EXPECT_FALSE(open(queued, true));
  EXPECT_EQ(platform::SecurityScopedAccess::outstanding(), 1);
  DocumentQueue::shared().setSuspended(false);
  settleUntil([&] { return browser_->presentedEditor() != nullptr; });
  EXPECT_EQ(platform::SecurityScopedAccess::outstanding(), 0);
  if (auto opened = browser_->presentedEditor()) opened->closeDocument();
  settle();
}

// ---- Shortcuts -----------------------------------------------------------------------------------

TEST_F(FilesFromOutsideTest, ALaunchShortcutShowsItsSheetOnceTheWindowIsUp) {
  platform::LaunchOptions options;
  options.shortcutType = "ImageAction";
  launch(options);
  auto* sheet = dynamic_cast<DocumentSizeViewController*>(browser_->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->type(), DocumentFormat::image);
  EXPECT_TRUE(appWindow().isVisible());
}

TEST_F(FilesFromOutsideTest, AShortcutClosesTheEditorWithItsEditThenShowsTheSheet) {
  launch();
  const fs::path file = writeImageDocument(platform::Container::documents() / "Drawn.vli", {255, 255, 255, 255});
  settle();
  const std::string before = bytesOf(file);
  const auto path = browser_->indexPath(file);
  ASSERT_TRUE(path);
  browser_->collectionView()->tapItem(*path);
  settleUntil([&] { return browser_->presentedEditor() != nullptr; });
  auto editor = browser_->presentedEditor();
  ASSERT_NE(editor, nullptr);
  // An edit on the core's canvas.
  auto document = editor->document();
  std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*document->model())->canvas()->fillWithColor({255, 0, 0, 255});
  document->updateChangeCount(platform::Document::ChangeKind::done);

  EXPECT_TRUE(delegate_->performActionForShortcutItem(app(), "AnimationAction"));
  settle();
  settleUntil([&] { return (document->documentState() & platform::Document::closed) != 0; });
  EXPECT_EQ(editor->presentingViewController(), nullptr);
  auto* sheet = dynamic_cast<DocumentSizeViewController*>(browser_->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->type(), DocumentFormat::animation);
  EXPECT_NE(bytesOf(file), before);
  // The saved edit: the file opens red.
  auto reopened = std::make_shared<VeltoDocument>(file);
  bool opened = false;
  reopened->open([&](bool success) { opened = success; });
  settleUntil([&] { return opened; });
  ASSERT_TRUE(reopened->model().has_value());
  EXPECT_EQ(std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*reopened->model())->canvas()->createImageRep()->pixel(1, 1), (vl::Color{255, 0, 0, 255}));
  reopened->close(nullptr);
  // The cell's thumbnail was asked for again and arrived.
  EXPECT_NE(browser_->thumbnailManager().cache().object(file), std::nullopt);
}

TEST_F(FilesFromOutsideTest, AShortcutLeavesAnotherSheetAndUnknownTypesDoNothing) {
  launch();
  browser_->settingsButton();
  presentSettingsScreen(*browser_);
  settle();
  ui::ViewController* settings = browser_->presentedViewController();
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(delegate_->performActionForShortcutItem(app(), "ImageAction"));
  settle();
  EXPECT_EQ(browser_->presentedViewController(), settings);
  EXPECT_TRUE(logLines().filter("while a presentation is in progress").size() >= 1);

  const QStringList shown = ui::testing::presented(appWindow());
  EXPECT_TRUE(delegate_->performActionForShortcutItem(app(), "Foo"));
  settle();
  EXPECT_EQ(ui::testing::presented(appWindow()), shown);
}

// ---- The first-launch question -------------------------------------------------------------------

class SyncQuestionTest : public FilesFromOutsideTest {
 protected:
  QStringList syncAlerts() { return alerts().filter("Sync|"); }
};

TEST_F(SyncQuestionTest, SignedInWithCloudOffAsksOnceAndNotNowOnlySetsTheFlag) {
  ASSERT_TRUE(platform::cloud::Account::shared().signIn("me@example.org").ok());
  launch();
  ASSERT_EQ(syncAlerts(), QStringList{"Sync|Would you like to sync Velto with iCloud?|Enable iCloud,Not Now"});
  screenshot("browser_sync_alert.png", {"Sync", "Would you like to sync Velto with iCloud?", "Enable iCloud", "Not Now"});
  pressEscape();  // on the test window: nothing
  ASSERT_TRUE(choose("Not Now"));
  settle();
  EXPECT_TRUE(platform::UserDefaults::standard().boolean(kDoneFirstLaunchKey));
  EXPECT_FALSE(CloudManager::isCloudEnabled());
  EXPECT_EQ(browser_->browserQuery(), nullptr);
  EXPECT_EQ(browser_->cloudDocuments().size(), 0u);
  // A new browser asks nothing more.
  auto again = std::make_shared<AppDelegate>();
  delegate_.swap(again);
  launch();
  EXPECT_EQ(syncAlerts(), QStringList{});
  delegate_.swap(again);
}

TEST_F(SyncQuestionTest, EnableFillsTheCloudSectionWithoutARelaunch) {
  ASSERT_TRUE(platform::cloud::Account::shared().signIn("me@example.org").ok());
  const auto container = platform::cloud::Account::shared().containerURL();
  ASSERT_TRUE(container.has_value());
  writeImageDocument(*container / "Documents" / "Sky.vli", {0, 0, 255, 255});
  launch();
  ASSERT_EQ(syncAlerts().size(), 1);
  ASSERT_TRUE(choose("Enable iCloud"));
  settle();
  EXPECT_TRUE(platform::UserDefaults::standard().boolean(kDoneFirstLaunchKey));
  EXPECT_TRUE(CloudManager::isCloudEnabled());
  ASSERT_NE(browser_->browserQuery(), nullptr);
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    settle();
    return browser_->cloudDocuments().size() == 1u;
  }));
}

TEST_F(SyncQuestionTest, SignedOutOrAlreadyOnAsksNothing) {
  launch();
  EXPECT_EQ(syncAlerts(), QStringList{});
  EXPECT_FALSE(platform::UserDefaults::standard().object(kDoneFirstLaunchKey).has_value());
  browser_.reset();
  delegate_ = std::make_shared<AppDelegate>();

  // Signed in since: the next launch asks.
  ASSERT_TRUE(platform::cloud::Account::shared().signIn("me@example.org").ok());
  launch();
  EXPECT_EQ(syncAlerts().size(), 1);
  ASSERT_TRUE(choose("Enable iCloud"));
  settle();
  browser_->browserQuery()->stopQuery();
  browser_.reset();
  delegate_ = std::make_shared<AppDelegate>();

  // Already on: no question and exactly one cloud list, also after the editor came and went.
  launch();
  EXPECT_EQ(syncAlerts(), QStringList{});
  const auto query = browser_->browserQuery();
  ASSERT_NE(query, nullptr);
  const fs::path file = writeImageDocument(platform::Container::documents() / "Back.vli", {0, 0, 0, 255});
  browser_->openDocument(file);
  settleUntil([&] { return browser_->presentedEditor() != nullptr; });
  auto editor = browser_->presentedEditor();
  browser_->dismiss(false, [editor] { editor->closeDocument(); });
  settle();
  EXPECT_EQ(syncAlerts(), QStringList{});
  EXPECT_EQ(browser_->browserQuery(), query);
}

}  // namespace
}  // namespace velto
