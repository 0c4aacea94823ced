// The browser's document actions: opening into the editor, the open-failed alert, the close report,
// conversion into animations, the batch and context-menu actions, renaming and new documents.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <functional>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <filesystem>

#include "app/documents_view_controller.h"
#include "app/testing/browser_fixture.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "editor/canvas_view_controller.h"
#include "documents/cloud_manager.h"
#include "documents/velto_document.h"
#include "platform/cloud_account.h"
#include "platform/notification_center.h"
#include "export/export_view.h"
#include "platform/testing/build_path.h"
#include "ui/binding.h"
#include "platform/undo_manager.h"
#include "platform/container.h"
#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/type_registry.h"
#include "documents/document_model.h"
#include "platform/log.h"
#include "platform/testing/look_hook.h"
#include "platform/testing/queue_hold.h"
#include "platform/testing/wait.h"
#include "platform/writes_under_way.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/tools/text_tool.h"
#include "ui/alert_controller.h"
#include "ui/menu.h"
#include "ui/testing/ui_fixture.h"
#include "ui/navigation_controller.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using ui::IndexPath;

// Makes the calling thread (only it: capabilities are a thread's own) go without the capabilities
// that let root pass over a file's permission bits, so that a file without read permission is
// refused to it as to anyone else. Nothing to drop for a user that is not root. Whether it holds.
bool readAsTheFilesPermissionsSay() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

class DocumentActionsTest : public velto::testing::BrowserFixture {
 protected:
  void show() {
    browser_ = DocumentsViewController::create();
    navigation_ = std::make_shared<ui::NavigationController>(browser_);
    window().setRootViewController(navigation_);
    settle();
  }
  fs::path createImage(const std::string& name, vl::Color color = {200, 10, 10, 255}) {
    std::optional<fs::path> made;
    DocumentManager::shared().createImageDocument(name, [=] { return vl::Canvas::initWithSize({8, 8}, color); },
                                                  [&](std::optional<fs::path> url) { made = url; });
    settle();
    EXPECT_TRUE(made.has_value());
    return made.value_or(fs::path());
  }
  fs::path createAnimation(const std::string& name) {
    std::optional<fs::path> made;
    DocumentManager::shared().createAnimationDocument(
        name, [] { return vl::Animation::initWithFrames({vl::Cel::initWithSize({8, 8}, {0, 0, 255, 255}, 1.0)}); },
        [&](std::optional<fs::path> url) { made = url; });
    settle();
    EXPECT_TRUE(made.has_value());
    return made.value_or(fs::path());
  }
  // Opens `url` in the editor, fills its canvas blue and makes its writes fail, for real also as
  // root: the file's folder is now a plain file (as when it was moved there). Its document.
  std::shared_ptr<VeltoDocument> openChangedAndUnwritable(const fs::path& url) {
    browser_->openDocument(url);
    settleUntil([&] { return presentedEditor() != nullptr; });
    if (presentedEditor() == nullptr) return nullptr;
    auto document = presentedEditor()->document();
    presentedEditor()->currentCanvas()->fillWithColor({0, 0, 255, 255});
    drain();
    EXPECT_TRUE(document->hasUnsavedChanges());
    const fs::path plain = platform::Container::tmp() / "Plain";
    fs::create_directories(plain.parent_path());
    { std::ofstream(plain) << "x"; }
    document->presentedItemDidMove(plain / url.filename());
    return document;
  }
  // The colour of the first layer's pixel (0, 0) in the image file at `path`.
  static std::optional<vl::Color> imagePixel(const fs::path& path) {
    auto bytes = platform::FileManager::defaultManager().readFile(path, std::size_t{1} << 24);
    if (!bytes) return std::nullopt;
    auto model = readDocumentModel(*bytes, platform::types::kVeltoImage, nullptr);
    if (!model) return std::nullopt;
    return std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*model)->canvas()->activeLayer()->pixel(0, 0);
  }
  ui::AlertController* presentedAlert() { return dynamic_cast<ui::AlertController*>(browser_->presentedViewController()); }
  ProjectViewController* presentedEditor() {
    auto* navigation = dynamic_cast<ui::NavigationController*>(browser_->presentedViewController());
    return navigation == nullptr ? nullptr : dynamic_cast<ProjectViewController*>(navigation->topViewController());
  }
  // Whether `original` waits in the desktop's trash (the test's own, under its data root) with the
  // record a file manager restores it from.
  ::testing::AssertionResult inTrash(const fs::path& original) {
    const fs::path trash = dataRoot() / "xdg-data" / "Trash";
    const std::string name = original.filename().string();
    if (!fs::exists(trash / "files" / name)) return ::testing::AssertionFailure() << name << " is not in the trash";
    std::ifstream record(trash / "info" / (name + ".trashinfo"));
    std::string header, path;
    std::getline(record, header);
    std::getline(record, path);
    if (header != "[Trash Info]" || path != "Path=" + original.string()) {
      return ::testing::AssertionFailure() << name << "'s record: " << header << " / " << path;
    }
    return ::testing::AssertionSuccess();
  }
  std::vector<std::string> localNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(platform::Container::documents())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DocumentActionsTest, ClickOpensImagesAndAnimationsInTheEditorFullScreen) {
  for (const bool animation : {false, true}) {
    SCOPED_TRACE(animation);
    const fs::path url = animation ? createAnimation("Walk") : createImage("Still");
    show();
    const auto path = browser_->indexPath(url);
    ASSERT_TRUE(path);
    browser_->collectionView()->tapItem(*path);
    EXPECT_EQ(presentedEditor(), nullptr);  // the open waits for the main queue's turn
    settleUntil([&] { return presentedEditor() != nullptr; });
    ProjectViewController* editor = presentedEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->document()->fileURL(), url);
    EXPECT_EQ(editor->delegate().get(), static_cast<ProjectViewControllerDelegate*>(browser_.get()));
    auto* navigation = dynamic_cast<ui::NavigationController*>(browser_->presentedViewController());
    EXPECT_TRUE(navigation->isNavigationBarHidden());
    EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::fullScreen);

    // A second open while the editor is up closes the new document and presents nothing more.
    browser_->openDocument(url);
    settle();
    EXPECT_EQ(presentedEditor(), editor);

    auto document = editor->document();
    browser_->dismiss(false);
    document->close(nullptr);
    settle();
    TearDown();
    SetUp();
  }
}

TEST_F(DocumentActionsTest, ADocumentReadyWhileSomethingIsUpWaitsForItAndComesOnceItHasGone) {
  // A document clicked or handed over is never let go unshown: ready while another document's
  // editor is on its way (built in the open's turn, shown at the next one) or up, or while a panel
  // is up, it stays open and its editor comes once the browser shows nothing again.
  enum class Up { editorOnItsWay, panel };
  for (Up up : {Up::editorOnItsWay, Up::panel}) {
    SCOPED_TRACE(up == Up::editorOnItsWay ? "another editor on its way" : "a panel");
    const fs::path first = createImage("First");
    const fs::path second = createImage("Second");
    show();
    std::vector<std::shared_ptr<VeltoDocument>> documents;
    int opened = 0;
    for (const fs::path& url : {first, second}) {
      auto document = std::make_shared<VeltoDocument>(url);
      document->open([&opened](bool success) { opened += success ? 1 : 0; });
      documents.push_back(document);
    }
    settleUntil([&] { return opened == 2; });
    std::shared_ptr<ui::AlertController> panel;
    if (up == Up::editorOnItsWay) {
      browser_->presentEditor(documents[0]);
      EXPECT_EQ(browser_->presentedViewController(), nullptr);  // not before the main queue turns
    } else {
      panel = ui::AlertController::create("Other Work", "Something else needs an answer.", ui::AlertStyle::alert);
      panel->addAction("OK", ui::AlertActionStyle::standard);
      browser_->present(panel, false);
      settle();
    }
    browser_->presentEditor(documents[1]);
    settle();
    ASSERT_EQ(documents[1]->documentState() & platform::Document::closed, 0u);
    if (up == Up::editorOnItsWay) {
      ASSERT_NE(presentedEditor(), nullptr);
      EXPECT_EQ(presentedEditor()->document(), documents[0]);
      EXPECT_EQ(documents[0]->documentState() & platform::Document::closed, 0u);
      browser_->dismiss(false);
      documents[0]->close(nullptr);
    } else {
      EXPECT_EQ(browser_->presentedViewController(), panel.get());
      panel->perform(panel->actions().front());
    }
    // The main queue's work alone: what is up goes, then the waiting editor is built and shown.
    settle();
    ASSERT_NE(presentedEditor(), nullptr);
    EXPECT_EQ(presentedEditor()->document(), documents[1]);
    EXPECT_FALSE(logLines().join('\n').contains("Attempt to present")) << logLines().join('\n').toStdString();
    leaveEditor();
    TearDown();
    SetUp();
  }
}

// A document whose file goes while it is opened gets no editor: deleted by the person (the context
// menu's Delete, into the trash) or removed or moved away by another program, before its read, while
// it is read, while it waits for a panel to go, or as its editor is about to come. Its open stops
// with nothing shown (no editor over the browser, no alert) and the document closed, never writing
// the file back under the name it left: the trash or the new place holds it as it was.
TEST_F(DocumentActionsTest, ADocumentWhoseFileGoesWhileItOpensGetsNoEditor) {
  enum class When { beforeRead, read, waiting, editorComing };
  enum class How { personDeletes, programRemoves, programMoves };
  struct Case {
    const char* name;
    When when;
    How how;
  };
  const Case cases[] = {
      {"the person's Delete before it is read", When::beforeRead, How::personDeletes},
      {"the person's Delete while it is read", When::read, How::personDeletes},
      {"another program removing it while it is read", When::read, How::programRemoves},
      {"another program moving it away while it is read", When::read, How::programMoves},
      {"the person's Delete while it waits for a panel", When::waiting, How::personDeletes},
      {"another program removing it while it waits for a panel", When::waiting, How::programRemoves},
      {"another program removing it as its editor comes", When::editorComing, How::programRemoves},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path url = createImage("Going");
    const fs::path elsewhere = dataRoot() / "Elsewhere.vli";
    show();
    // The document the browser opens, caught as its read is asked for; its read waits for the
    // test's hold, so that the test acts before it, or between it and its report on main.
    std::shared_ptr<platform::Document> document;
    std::optional<platform::testing::QueueHold> hold;
    platform::ObserverBag observers;
    observers += platform::NotificationCenter::defaultCenter().addObserver(
        platform::kDocumentStateChangedNotification, nullptr, [&](const platform::Notification& notification) {
          const auto* weak = notification.value<std::weak_ptr<platform::Document>>(platform::kDocumentKey);
          auto changed = weak != nullptr ? weak->lock() : nullptr;
          if (changed == nullptr || document != nullptr ||
              (changed->documentState() & platform::Document::progressAvailable) == 0) {
            return;
          }
          document = changed;
          hold.emplace(*document->fileQueue());
        });
    auto ended = [&] {
      return document != nullptr && (document->documentState() & platform::Document::closed) != 0 &&
             (document->documentState() & platform::Document::progressAvailable) == 0;
    };
    auto go = [&] {
      switch (c.how) {
        case How::personDeletes: {
          auto menu = browser_->contextMenu(*browser_->collectionView(), *browser_->indexPath(url), {});
          auto remove = std::get<std::shared_ptr<ui::MenuAction>>(menu->children[3]);
          remove->handler(*remove);
          break;
        }
        case How::programRemoves:
          fs::remove(url);
          break;
        case How::programMoves:
          fs::rename(url, elsewhere);
          break;
      }
    };
    std::shared_ptr<ui::AlertController> panel;
    if (c.when == When::waiting) {
      panel = ui::AlertController::create("Other Work", "Something else needs an answer.", ui::AlertStyle::alert);
      panel->addAction("OK", ui::AlertActionStyle::standard);
      browser_->present(panel, false);
      settle();
    }
    if (c.when == When::editorComing) {
      auto opened = std::make_shared<VeltoDocument>(url);
      std::optional<bool> result;
      opened->open([&](bool success) { result = success; });
      hold.reset();
      settleUntil([&] { return result.has_value(); });
      ASSERT_EQ(result, true);
      // Built now, shown at the main queue's next turn; the file goes before that turn, and the
      // document hears of it, as the file presenters' watcher tells it.
      browser_->presentEditor(opened);
      go();
      opened->accommodatePresentedItemDeletion([](std::optional<platform::Error>) {});
    } else {
      browser_->collectionView()->tapItem(*browser_->indexPath(url));
      drain();
      ASSERT_NE(document, nullptr);
      ASSERT_TRUE(hold.has_value());
    }
    switch (c.when) {
      case When::beforeRead:
        go();
        DocumentQueue::shared().waitUntilAllOperationsAreFinished();
        hold.reset();
        break;
      case When::read:
        // The read ends on its file queue; its report waits for the main queue, which runs only
        // once the file has gone. The Delete, on the document queue, asks no document yet.
        hold.reset();
        document->fileQueue()->sync([] {});
        go();
        DocumentQueue::shared().waitUntilAllOperationsAreFinished();
        break;
      case When::waiting:
        hold.reset();
        settleUntil([&] { return (document->documentState() & platform::Document::progressAvailable) == 0; });
        ASSERT_EQ(document->documentState() & platform::Document::closed, 0u) << "it waits, open";
        go();
        // The Delete asks the open document to let go on the main queue; another program's
        // removal reaches it through the watcher.
        ASSERT_TRUE(deliverWatcherEventsUntil(
            [&] { return (document->documentState() & platform::Document::editingDisabled) != 0; }));
        DocumentQueue::shared().waitUntilAllOperationsAreFinished();
        EXPECT_EQ(browser_->presentedViewController(), panel.get());
        panel->perform(panel->actions().front());
        break;
      case When::editorComing:
        break;
    }
    settleUntil([&] { return ended() || presentedEditor() != nullptr || presentedAlert() != nullptr; });
    EXPECT_EQ(presentedEditor(), nullptr) << "an editor came for a file that went";
    EXPECT_EQ(presentedAlert(), nullptr);
    EXPECT_TRUE(ended());
    if (presentedEditor() != nullptr) leaveEditor();
    EXPECT_FALSE(fs::exists(url)) << "the file came back under the name it left";
    if (c.how == How::personDeletes) EXPECT_TRUE(inTrash(url));
    if (c.how == How::programMoves) EXPECT_EQ(imagePixel(elsewhere), (vl::Color{200, 10, 10, 255}));
    observers.removeAll();
    TearDown();
    SetUp();
  }
}

// An open that fails shows the "Error" alert and nothing else, saying why: a file the disk would
// not let it look at or read (a disk that fails for a moment, a file without read permission)
// gives the document's name and the disk's own reason; a file that was read but holds no document
// of ours (damaged bytes, an empty file, a folder at the name) asks for the program's file format.
TEST_F(DocumentActionsTest, UnreadableFilesShowTheErrorAlertOnly) {
  enum class Made { damaged, empty, folder, image };
  enum class Fault { none, look, read };
  struct Case {
    const char* name;
    Made made;
    const char* file;  // in the documents folder; an image's name without its extension
    Fault fault;
    int code;  // the disk's errno for a look that fails
  };
  const Case cases[] = {
      {"damaged bytes", Made::damaged, "x.vli", Fault::none, 0},
      {"an empty animation", Made::empty, "x.vla", Fault::none, 0},
      {"a folder at the name", Made::folder, "y.vli", Fault::none, 0},
      {"a look the disk fails", Made::image, "Failing", Fault::look, EIO},
      {"a look the disk refuses", Made::image, "Refused", Fault::look, EACCES},
      {"a file without read permission", Made::image, "Unreadable", Fault::read, EACCES},
  };
  show();
  const fs::path folder = platform::Container::documents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path url = folder / c.file;
    switch (c.made) {
      case Made::damaged:
        std::ofstream(url) << "\x89PNG\r\n\x1a\n not really";
        break;
      case Made::empty:
        std::ofstream{url};
        break;
      case Made::folder:
        fs::create_directory(url);
        break;
      case Made::image:
        url = createImage(c.file);
        break;
    }
    QString expected =
        "The document could not be opened. Please make sure it is saved in Velto's modern file format.";
    if (c.fault != Fault::none) {
      expected = QString::fromStdString(std::string("The document “") + c.file + "” could not be opened. " +
                                        std::strerror(c.code) + ".");
    }
    std::optional<platform::testing::LookHook> looks;
    if (c.fault == Fault::look) {
      looks.emplace([&url, code = c.code](const fs::path& looked, int& error, struct stat&) {
        if (looked == url && error == 0) error = code;
      });
    }
    platform::ObserverBag observers;
    if (c.fault == Fault::read) {
      fs::permissions(url, fs::perms::none);
      // As root the file would be read all the same: the document's read, on its file queue's own
      // thread, goes without the capabilities that pass over a file's permission bits, so that the
      // disk refuses it as it refuses anyone else. Queued as the read is asked for, before it.
      observers += platform::NotificationCenter::defaultCenter().addObserver(
          platform::kDocumentStateChangedNotification, nullptr, [&](const platform::Notification& notification) {
            const auto* weak = notification.value<std::weak_ptr<platform::Document>>(platform::kDocumentKey);
            auto reading = weak != nullptr ? weak->lock() : nullptr;
            if (reading == nullptr || reading->fileURL() != url ||
                (reading->documentState() & platform::Document::progressAvailable) == 0) {
              return;
            }
            reading->fileQueue()->async([] { EXPECT_TRUE(readAsTheFilesPermissionsSay()); });
          });
    }
    browser_->openDocument(url);
    settleUntil([&] { return browser_->presentedViewController() != nullptr; });
    observers.removeAll();
    looks.reset();
    ui::AlertController* alert = presentedAlert();
    ASSERT_NE(alert, nullptr) << "no alert";
    EXPECT_EQ(alert->alertTitle(), "Error");
    EXPECT_EQ(alert->message().toStdString(), expected.toStdString());
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "Dismiss");
    alert->perform(alert->actions()[0]);
    settle();
    EXPECT_EQ(browser_->presentedViewController(), nullptr);
    if (c.fault == Fault::read) fs::permissions(url, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(DocumentActionsTest, DocumentWithoutEditorIsClosedBeforeTheAlert) {
  const fs::path url = createImage("Still");
  show();
  std::shared_ptr<VeltoDocument> seen;
  browser_->setEditorFactoryForTesting([&](std::shared_ptr<VeltoDocument> document, auto) {
    seen = document;
    return std::shared_ptr<ProjectViewController>();
  });
  browser_->openDocument(url);
  settleUntil([&] { return presentedAlert() != nullptr; });
  ASSERT_NE(seen, nullptr);
  EXPECT_NE(seen->documentState() & platform::Document::closed, 0u);
  ASSERT_NE(presentedAlert(), nullptr);
  browser_->openCreatedDocument(std::nullopt);  // nothing
}

TEST_F(DocumentActionsTest, CloseReportRefreshesTheThumbnail) {
  const fs::path url = createImage("Still");
  show();
  auto document = std::make_shared<VeltoDocument>(url);
  EXPECT_NE(browser_->thumbnailManager().cache().object(url), std::nullopt);
  browser_->thumbnailManager().queue()->setSuspended(true);
  browser_->documentDidClose(document, true);
  EXPECT_EQ(browser_->thumbnailManager().cache().object(url), std::nullopt);
  EXPECT_EQ(browser_->thumbnailManager().queue()->operationCount(), 1u);
  browser_->thumbnailManager().queue()->setSuspended(false);
  settle();
  EXPECT_NE(browser_->thumbnailManager().cache().object(url), std::nullopt);
}

// Back at the documents, the same document clicked again while its closing save is still being
// written (a large document takes a while): its editor comes once that save has landed, with the
// layer the save writes, never with the file as it was before it.
TEST_F(DocumentActionsTest, ADocumentOpenedAgainWhileItsClosingSaveIsWrittenComesWithWhatTheSaveWrites) {
  const fs::path url = createImage("Drawn");
  show();
  browser_->collectionView()->tapItem(*browser_->indexPath(url));
  settleUntil([&] { return presentedEditor() != nullptr; });
  ASSERT_NE(presentedEditor(), nullptr);
  const auto closing = presentedEditor()->document();
  presentedEditor()->currentCanvas()->addNewLayer();
  drain();
  ASSERT_TRUE(closing->hasUnsavedChanges());
  {
    platform::testing::QueueHold hold(*closing->fileQueue());
    presentedEditor()->showProjects();
    settleUntil([&] { return browser_->presentedViewController() == nullptr && closing->isWriting(); });
    browser_->collectionView()->tapItem(*browser_->indexPath(url));
    settleUntil([&] { return presentedEditor() != nullptr || platform::detail::readersWaitingForTesting() == 1; });
    EXPECT_EQ(presentedEditor(), nullptr) << "an editor came with the file its closing save was writing over";
  }
  settleUntil([&] { return presentedEditor() != nullptr; });
  ASSERT_NE(presentedEditor(), nullptr);
  const auto reopened = presentedEditor()->document();
  EXPECT_NE(reopened, closing);
  EXPECT_TRUE(closing->documentState() & platform::Document::closed);
  EXPECT_EQ(presentedEditor()->currentCanvas()->layers().size(), 2u);
  leaveEditor();
}

// A closing save that fails keeps the document open with its changes: the editor comes back on it
// with an "Error" alert saying why, with the tool that was in use and its settings, and "Try Again"
// closes it once the file can be written.
TEST_F(DocumentActionsTest, AFailedCloseBringsTheEditorBackAndSaysWhy) {
  const fs::path url = createImage("Kept");
  show();
  auto document = openChangedAndUnwritable(url);
  ASSERT_NE(document, nullptr);
  presentedEditor()->selectTool(ToolKind::Text);
  std::dynamic_pointer_cast<vl::TextTool>(presentedEditor()->currentTool())->setFontSize(30);
  const std::weak_ptr<ui::ViewController> leaving = presentedEditor()->shared_from_this();

  platform::log::Capture capture;
  presentedEditor()->showProjects();
  auto alert = [&]() -> ui::AlertController* {
    auto* editor = presentedEditor();
    return editor == nullptr ? nullptr : dynamic_cast<ui::AlertController*>(editor->presentedViewController());
  };
  settleUntil([&] { return alert() != nullptr; });
  ASSERT_NE(alert(), nullptr);
  EXPECT_EQ(presentedEditor()->document(), document);
  EXPECT_EQ(alert()->alertTitle(), "Error");
  EXPECT_EQ(alert()->message(), "The document “Kept” could not be saved. Not a directory.");
  ASSERT_FALSE(capture.outTexts().empty());
  EXPECT_EQ(capture.outTexts().front(), "The document could not be closed");
  EXPECT_FALSE(document->documentState() & platform::Document::closed);
  EXPECT_EQ(presentedEditor()->currentCanvas()->activeLayer()->pixel(0, 0), (vl::Color{0, 0, 255, 255}));
  // A new editor, with the text tool chosen in the strip and its size, and the pencil before it.
  EXPECT_NE(presentedEditor(), leaving.lock().get());
  auto text = std::dynamic_pointer_cast<vl::TextTool>(presentedEditor()->currentTool());
  ASSERT_NE(text, nullptr) << "the tool in use";
  EXPECT_EQ(text->fontSize(), 30);
  EXPECT_EQ(presentedEditor()->toolsView()->selectedToolTag(), int(ToolKind::Text));
  EXPECT_EQ(presentedEditor()->lastTool(), ToolKind::Pencil);
  // The tool tells the new editor: a click starts the typing there.
  ASSERT_TRUE(text->mouseDownAt({1, 1}, *presentedEditor()->currentCanvas()));
  EXPECT_TRUE(presentedEditor()->canvasViewController().canvasView()->isFirstResponder());
  text->clearTransientChangesInCanvas(*presentedEditor()->currentCanvas());

  // The cause gone, "Try Again" writes the change and closes.
  document->presentedItemDidMove(url);
  alert()->perform(alert()->actions().front());
  settleUntil([&] { return (document->documentState() & platform::Document::closed) != 0; });
  settle();
  EXPECT_EQ(browser_->presentedViewController(), nullptr);
  EXPECT_EQ(imagePixel(url), (vl::Color{0, 0, 255, 255}));
}

// A disk that fails the look at a file for a moment (EIO, ESTALE, EACCES) has not lost it. A closing
// save that meets it is a failed save: the editor comes back saying the disk's reason, the document
// stays editable with its changes, none of them goes to a "(recovered)" copy, the library still
// shows the file, and "Try Again" writes it once the disk answers. An open that meets it says the
// document could not be opened, with the disk's reason; one whose file has another inode number at
// each look opens it.
TEST_F(DocumentActionsTest, ADiskThatFailsALookForAMomentLosesNoFile) {
  for (const int code : {EIO, ESTALE, EACCES}) {
    SCOPED_TRACE(std::strerror(code));
    const fs::path url = createImage("Blank");
    show();
    // The states of the documents of `url` as they are posted (main thread): an open has ended once
    // its document is closed again (it failed) or open and settled.
    std::vector<unsigned> states;
    platform::ObserverBag watching;
    watching += platform::NotificationCenter::defaultCenter().addObserver(
        platform::kDocumentStateChangedNotification, nullptr, [&](const platform::Notification& n) {
          const auto* weak = n.value<std::weak_ptr<platform::Document>>(platform::kDocumentKey);
          auto document = weak != nullptr ? weak->lock() : nullptr;
          if (document != nullptr && document->fileURL() == url) states.push_back(document->documentState());
        });
    const auto openEnded = [&] {
      return browser_->presentedViewController() != nullptr ||
             (!states.empty() && (states.back() & platform::Document::progressAvailable) == 0 &&
              (states.back() & (platform::Document::closed | platform::Document::editingDisabled)) != 0);
    };
    browser_->openDocument(url);
    settleUntil([&] { return presentedEditor() != nullptr; });
    ASSERT_NE(presentedEditor(), nullptr);
    auto document = presentedEditor()->document();
    presentedEditor()->currentCanvas()->fillWithColor({0, 0, 255, 255});
    drain();
    std::atomic<int> failing{code};
    std::atomic<bool> renumbers{false};
    std::atomic<std::uint64_t> renumbered{0};
    platform::testing::LookHook looks([&](const fs::path& looked, int& error, struct stat& info) {
      if (looked != url || error != 0) return;
      error = failing;
      if (renumbers) info.st_ino += ++renumbered;
    });

    presentedEditor()->showProjects();
    auto alert = [&]() -> ui::AlertController* {
      auto* editor = presentedEditor();
      return editor == nullptr ? nullptr : dynamic_cast<ui::AlertController*>(editor->presentedViewController());
    };
    settleUntil([&] {
      return alert() != nullptr ||
             (document->documentState() & (platform::Document::closed | platform::Document::editingDisabled)) != 0;
    });
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(presentedEditor()->document(), document);
    EXPECT_EQ(alert()->message(), QString::fromStdString(std::string("The document “Blank” could not be saved. ") +
                                                         std::strerror(code) + "."));
    EXPECT_EQ(document->documentState() & (platform::Document::closed | platform::Document::editingDisabled), 0u);
    EXPECT_TRUE(document->hasUnsavedChanges());
    EXPECT_FALSE(fs::exists(platform::Document::recoveryFolder() / "Blank (recovered).vli"));
    EXPECT_FALSE(fs::exists(platform::Container::documents() / "Blank (recovered).vli"));
    // The library looks again while the disk still fails: the file stays listed.
    browser_->localQuery()->folderQuery()->rescanNow();
    settle();
    EXPECT_TRUE(browser_->indexPath(url).has_value()) << "the library dropped a file still there";

    // The disk answers again: "Try Again" writes the change and closes.
    failing = 0;
    alert()->perform(alert()->actions().front());
    settleUntil([&] { return (document->documentState() & platform::Document::closed) != 0; });
    settle();
    EXPECT_EQ(browser_->presentedViewController(), nullptr);
    EXPECT_EQ(imagePixel(url), (vl::Color{0, 0, 255, 255}));
    EXPECT_TRUE(browser_->indexPath(url).has_value());

    // An open the disk fails says so.
    failing = code;
    states.clear();
    browser_->openDocument(url);
    settleUntil(openEnded);
    ASSERT_NE(presentedAlert(), nullptr) << "an open that could not look said nothing";
    EXPECT_EQ(presentedAlert()->alertTitle(), "Error");
    EXPECT_EQ(presentedAlert()->message().toStdString(),
              std::string("The document “Blank” could not be opened. ") + std::strerror(code) + ".");
    presentedAlert()->perform(presentedAlert()->actions().front());
    settle();
    EXPECT_EQ(browser_->presentedViewController(), nullptr);

    // A disk that gives the file another inode number at each look: it opens, for editing.
    failing = 0;
    renumbers = true;
    states.clear();
    browser_->openDocument(url);
    settleUntil(openEnded);
    ASSERT_NE(presentedEditor(), nullptr) << "the open of a file still there ended with nothing";
    EXPECT_EQ(presentedEditor()->document()->documentState() & platform::Document::editingDisabled, 0u);
    EXPECT_EQ(presentedEditor()->currentCanvas()->activeLayer()->pixel(0, 0), (vl::Color{0, 0, 255, 255}));
    leaveEditor();
    watching.removeAll();
    TearDown();
    SetUp();
  }
}

// The alert on top of the window, whoever presents it.
ui::AlertController* topAlert(ui::Window& window) {
  return dynamic_cast<ui::AlertController*>(window.topmostViewController());
}

// A closing save that fails while another document's editor has come up: that editor stays, with
// its document open, and closes through its own save later; the failure is said over it at once,
// and the first document's editor comes back, still holding its change, once the browser shows
// nothing else.
TEST_F(DocumentActionsTest, AFailedCloseLeavesAnotherEditorUpAndComesBackAfterIt) {
  const fs::path kept = createImage("Kept");
  const fs::path other = createImage("Other");
  show();
  auto keptDocument = openChangedAndUnwritable(kept);
  ASSERT_NE(keptDocument, nullptr);

  std::shared_ptr<VeltoDocument> otherDocument;
  {
    // The closing save waits until the other editor is up.
    platform::testing::QueueHold hold(*keptDocument->fileQueue());
    presentedEditor()->showProjects();
    settleUntil([&] { return browser_->presentedViewController() == nullptr; });
    browser_->openDocument(other);
    settleUntil([&] { return presentedEditor() != nullptr; });
    ASSERT_NE(presentedEditor(), nullptr);
    otherDocument = presentedEditor()->document();
    ASSERT_EQ(otherDocument->fileURL(), other);
    presentedEditor()->currentCanvas()->fillWithColor({0, 255, 0, 255});
    drain();
  }
  settleUntil([&] { return topAlert(window()) != nullptr; });
  ASSERT_NE(topAlert(window()), nullptr);
  EXPECT_EQ(topAlert(window())->message(),
            "The document “Kept” could not be saved. Not a directory. Your changes are kept, and the document opens "
            "again once you are back at your documents.");
  ASSERT_NE(presentedEditor(), nullptr);
  EXPECT_EQ(presentedEditor()->document(), otherDocument);
  EXPECT_FALSE(otherDocument->documentState() & platform::Document::closed);
  EXPECT_TRUE(browser_->isHeldAfterFailedClose(keptDocument));
  EXPECT_FALSE(keptDocument->documentState() & platform::Document::closed);
  EXPECT_TRUE(alertAction("OK"));

  // The other editor closes through its own save; then the first comes back and says why.
  presentedEditor()->showProjects();
  settleUntil([&] { return (otherDocument->documentState() & platform::Document::closed) != 0; });
  EXPECT_EQ(imagePixel(other), (vl::Color{0, 255, 0, 255}));
  settleUntil([&] { return presentedEditor() != nullptr && topAlert(window()) != nullptr; });
  ASSERT_NE(presentedEditor(), nullptr);
  EXPECT_EQ(presentedEditor()->document(), keptDocument);
  EXPECT_FALSE(browser_->isHeldAfterFailedClose(keptDocument));
  EXPECT_EQ(presentedEditor()->currentCanvas()->activeLayer()->pixel(0, 0), (vl::Color{0, 0, 255, 255}));
  ASSERT_NE(topAlert(window()), nullptr);
  EXPECT_EQ(topAlert(window())->message(), "The document “Kept” could not be saved. Not a directory.");

  // The cause gone, "Try Again" writes it.
  keptDocument->presentedItemDidMove(kept);
  EXPECT_TRUE(alertAction("Try Again"));
  settleUntil([&] { return (keptDocument->documentState() & platform::Document::closed) != 0; });
  EXPECT_EQ(imagePixel(kept), (vl::Color{0, 0, 255, 255}));
}

// A failed close whose editor cannot be made again: the browser keeps the document open with its
// change and says so; opening its file again finds that one, not a second copy from the file.
TEST_F(DocumentActionsTest, AFailedCloseWhoseEditorCannotComeBackKeepsTheDocumentAndSaysSo) {
  const fs::path kept = createImage("Kept");
  show();
  int made = 0;
  browser_->setEditorFactoryForTesting([&](std::shared_ptr<VeltoDocument> document, auto delegate) {
    return made++ == 0 ? ProjectViewController::create(std::move(document), std::move(delegate))
                       : std::shared_ptr<ProjectViewController>();
  });
  auto document = openChangedAndUnwritable(kept);
  ASSERT_NE(document, nullptr);
  std::weak_ptr<VeltoDocument> weak = document;

  presentedEditor()->showProjects();
  settleUntil([&] { return presentedAlert() != nullptr; });
  ASSERT_NE(presentedAlert(), nullptr);
  EXPECT_EQ(presentedAlert()->message(),
            "The document “Kept” could not be saved. Not a directory. Your changes are kept while the program runs; "
            "quitting asks about them.");
  EXPECT_TRUE(browser_->isHeldAfterFailedClose(document));
  EXPECT_TRUE(document->hasUnsavedChanges());
  EXPECT_FALSE(document->documentState() & platform::Document::closed);
  EXPECT_TRUE(platform::Document::openDocumentsHaveUnsavedChanges());
  EXPECT_TRUE(alertAction("OK"));

  // Opened again (its file back where it was): the kept document is tried, no second one is read.
  document->presentedItemDidMove(kept);
  document.reset();
  browser_->openDocument(kept);
  settleUntil([&] { return presentedAlert() != nullptr; });
  EXPECT_EQ(made, 3);
  ASSERT_NE(weak.lock(), nullptr);
  EXPECT_EQ(browser_->heldAfterFailedClose(kept), weak.lock());
  EXPECT_TRUE(alertAction("OK"));
}

TEST_F(DocumentActionsTest, FilmItemTurnsSelectedImagesIntoAnimationsAndSkipsGarbage) {
  const fs::path a = createImage("A", {10, 200, 10, 255});
  const fs::path b = createImage("B", {10, 10, 200, 255});
  const fs::path garbage = platform::Container::documents() / "C.vli";
  { std::ofstream(garbage) << "garbage"; }
  show();
  browser_->setEditing(true, false);
  for (const fs::path& url : {a, b}) browser_->collectionView()->tapItem(*browser_->indexPath(url));
  ASSERT_TRUE(browser_->convertToAnimationButton()->isEnabled());
  browser_->convertToAnimationButton()->trigger();
  EXPECT_TRUE(browser_->editingURLs().empty());
  EXPECT_TRUE(browser_->isEditing());
  settleUntil([&] {
    return fs::exists(platform::Container::documents() / "A.vla") && fs::exists(platform::Container::documents() / "B.vla");
  });
  const auto names = localNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "A.vla"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "B.vla"), names.end());

  // An animation reaching the conversion's completion is only closed.
  auto animation = std::make_shared<VeltoDocument>(platform::Container::documents() / "A.vla");
  bool opened = false;
  animation->open([&](bool success) { opened = success; });
  settleUntil([&] { return opened; });
  ASSERT_TRUE(opened);
  browser_->convertOpenedDocument(animation, true);
  settleUntil([&] { return (animation->documentState() & platform::Document::closed) != 0; });
  EXPECT_NE(animation->documentState() & platform::Document::closed, 0u);
  EXPECT_EQ(localNames().size(), names.size());
}

// Where no trash can take a document (here the home trash is a symbolic link), Delete removes
// nothing before it asks "Delete Permanently?", naming each document; Cancel keeps the files,
// Delete removes them for good. Both ways in: the edit bar on a selection of two, one alert for
// both, and a document's context menu.
TEST_F(DocumentActionsTest, DeleteWithoutATrashAsksBeforeRemovingForGood) {
  const fs::path a = createImage("Alpha");
  const fs::path b = createImage("Beta");
  const fs::path home = dataRoot() / "xdg-data";
  fs::create_directories(home);
  fs::create_directories(dataRoot() / "elsewhere");
  fs::create_directory_symlink(dataRoot() / "elsewhere", home / "Trash");
  show();
  struct Way {
    const char* name;
    std::vector<fs::path> documents;
    std::function<void()> remove;
    QString message;
  };
  const Way ways[] = {
      {"the edit bar on two", {a, b},
       [&] {
         browser_->setEditing(true, false);
         for (const fs::path& url : {a, b}) browser_->collectionView()->tapItem(*browser_->indexPath(url));
         browser_->deleteButton()->trigger();
       },
       "There is no trash that can take these documents where they are stored:\n“Alpha”\n“Beta”\n\nDeleting them "
       "removes them for good. This cannot be undone."},
      {"the context menu", {a},
       [&] {
         auto menu = browser_->contextMenu(*browser_->collectionView(), *browser_->indexPath(a), {});
         auto remove = std::get<std::shared_ptr<ui::MenuAction>>(menu->children[3]);
         remove->handler(*remove);
       },
       "There is no trash that can take “Alpha” where it is stored, so deleting it removes it for good. This cannot "
       "be undone."},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    for (const char* answer : {"Cancel", "Delete"}) {
      SCOPED_TRACE(answer);
      way.remove();
      settleUntil([&] { return presentedAlert() != nullptr; });
      ASSERT_NE(presentedAlert(), nullptr);
      EXPECT_EQ(presentedAlert()->alertTitle(), "Delete Permanently?");
      EXPECT_EQ(presentedAlert()->message(), way.message);
      ASSERT_EQ(presentedAlert()->actions().size(), 2u);
      EXPECT_EQ(presentedAlert()->actions()[0]->title(), "Delete");
      EXPECT_EQ(presentedAlert()->actions()[0]->style(), ui::AlertActionStyle::destructive);
      EXPECT_EQ(presentedAlert()->actions()[1]->title(), "Cancel");
      EXPECT_EQ(presentedAlert()->returnAction()->title(), "Cancel");
      for (const fs::path& url : way.documents) EXPECT_TRUE(fs::exists(url)) << url;  // nothing gone yet
      EXPECT_TRUE(alertAction(answer));
      settle();
      const bool deleted = std::string(answer) == "Delete";
      for (const fs::path& url : way.documents) {
        EXPECT_EQ(fs::exists(url), !deleted) << url;
        EXPECT_FALSE(fs::exists(dataRoot() / "elsewhere" / "files" / url.filename())) << url;
      }
      if (deleted) {
        settleUntil([&] { return !browser_->indexPath(a).has_value(); });
        EXPECT_FALSE(browser_->indexPath(a).has_value());
      }
    }
    if (way.documents.size() > 1) {
      // Beta went with Alpha; Alpha comes again for the next way.
      browser_->setEditing(false, false);
      createImage("Alpha");
      settleUntil([&] { return browser_->indexPath(a).has_value(); });
    }
  }
}

TEST_F(DocumentActionsTest, BatchDuplicateAndDeleteGoThroughTheManager) {
  const fs::path a = createImage("A");
  show();
  browser_->setEditing(true, false);
  browser_->collectionView()->tapItem(*browser_->indexPath(a));
  browser_->duplicateButton()->trigger();
  EXPECT_TRUE(browser_->editingURLs().empty());
  settle();
  EXPECT_EQ(localNames(), (std::vector<std::string>{"A 2.vli", "A.vli"}));
  browser_->collectionView()->tapItem(*browser_->indexPath(a));
  browser_->deleteButton()->trigger();
  settle();
  EXPECT_EQ(localNames(), (std::vector<std::string>{"A 2.vli"}));
  EXPECT_EQ(browser_->localDocuments().size(), 1u);
}

TEST_F(DocumentActionsTest, ContextMenuOffersFourActionsAndRenamesThroughThePrompt) {
  const fs::path a = createImage("Walk.v2");
  const fs::path taken = createImage("Taken");
  show();
  auto menu = browser_->contextMenu(*browser_->collectionView(), *browser_->indexPath(a), {});
  ASSERT_EQ(menu->children.size(), 4u);
  std::vector<QString> titles;
  for (const auto& child : menu->children) titles.push_back(std::get<std::shared_ptr<ui::MenuAction>>(child)->title);
  EXPECT_EQ(titles, (std::vector<QString>{"Share", "Rename", "Duplicate", "Delete"}));
  EXPECT_NE(std::get<std::shared_ptr<ui::MenuAction>>(menu->children[3])->attributes & ui::kMenuElementDestructive, 0u);

  auto rename = std::get<std::shared_ptr<ui::MenuAction>>(menu->children[1]);
  rename->handler(*rename);
  settle();
  ui::AlertController* prompt = presentedAlert();
  ASSERT_NE(prompt, nullptr);
  ASSERT_EQ(prompt->textFields().size(), 1u);
  // The whole display name is offered: accepting it unchanged renames nothing.
  EXPECT_EQ(prompt->textFields()[0]->text(), "Walk.v2");
  prompt->perform(prompt->actions()[0]);
  settle();
  EXPECT_TRUE(fs::exists(a));

  browser_->renameDocument(a, "Taken");
  settle();
  ASSERT_NE(presentedAlert(), nullptr);
  EXPECT_EQ(presentedAlert()->alertTitle(), "Oops!");
  EXPECT_EQ(presentedAlert()->message(), "The name 'Taken' is already in use.");
  presentedAlert()->perform(presentedAlert()->actions()[0]);
  settle();

  // Names that are no file name say so, and nothing moves.
  for (const std::string bad : {"My Art/../x", "../Walk", ".hidden", "  "}) {
    SCOPED_TRACE(bad);
    browser_->renameDocument(a, bad);
    settle();
    ASSERT_NE(presentedAlert(), nullptr);
    EXPECT_EQ(presentedAlert()->alertTitle(), "Oops!");
    EXPECT_EQ(presentedAlert()->message().toStdString(),
              "The name '" + bad + "' is not allowed: a name cannot be blank, contain '/' or start with '.'.");
    presentedAlert()->perform(presentedAlert()->actions()[0]);
    settle();
    EXPECT_TRUE(fs::exists(a));
  }

  browser_->renameDocument(a, "Run");
  settle();
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(platform::Container::documents() / "Run.vli"));
  EXPECT_TRUE(fs::exists(taken));
}

TEST_F(DocumentActionsTest, CreatedDocumentOpensInTheEditor) {
  show();
  browser_->createDocument({16, 12}, {1, 2, 3, 255}, DocumentFormat::animation);
  settleUntil([&] { return presentedEditor() != nullptr; });
  ProjectViewController* editor = presentedEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->document()->fileURL().filename(), "Untitled.vla");
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(ui::testing::grab(&window()).save(folder.filePath("browser_created_document_editor.png")));
  auto document = editor->document();
  browser_->dismiss(false);
  document->close(nullptr);
  settle();

  browser_->presentNewDocumentSheet(DocumentFormat::image);
  settle();
  EXPECT_NE(dynamic_cast<DocumentSizeViewController*>(browser_->presentedViewController()), nullptr);
  EXPECT_TRUE(ui::testing::grab(&window()).save(folder.filePath("browser_new_document_sheet.png")));
}


// ---- Screens, the hold, strokes, the cloud section ---------------------------------------------

QDir screenshotFolder() {
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  return folder;
}

// Each text is shown by a visible label, button, field or menu entry of `root` inside the grabbed
// area, and the picture is not one flat colour.
void expectShown(QWidget* root, const QImage& image, const QStringList& texts) {
  const QRect area(QPoint(0, 0), image.size() / image.devicePixelRatio());
  for (const QString& text : texts) {
    bool found = false;
    if (auto* menu = qobject_cast<QMenu*>(root)) {
      for (QAction* action : menu->actions()) {
        if (action->text() == text && area.contains(menu->actionGeometry(action))) found = true;
      }
    }
    for (QWidget* widget : root->findChildren<QWidget*>()) {
      QString shown;
      if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown = button->text();
      if (auto* field = qobject_cast<QLineEdit*>(widget)) shown = field->text();
      if (shown != text || !widget->isVisible()) continue;
      const QRect placed(widget->mapTo(root, QPoint(0, 0)), widget->size());
      found = found || area.contains(placed);
    }
    EXPECT_TRUE(found) << text.toStdString();
  }
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; y += 7) {
    for (int x = 0; x < image.width() && !varied; x += 7) varied = image.pixel(x, y) != image.pixel(0, 0);
  }
  EXPECT_TRUE(varied);
}

QMenu* openPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
void closePopups() {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  ui::testing::drain();
}

TEST_F(DocumentActionsTest, ContextMenuOpensOnARightClickAndOnAHalfSecondHold) {
  const fs::path a = createImage("A");
  const fs::path b = createImage("B");
  show();
  auto cellOf = [&](const fs::path& url) { return browser_->collectionView()->cellForItem(*browser_->indexPath(url)); };
  auto entries = [](QMenu* menu) {
    QStringList out;
    if (menu == nullptr) return out;
    for (QAction* action : menu->actions()) {
      out << action->text() + (action->property("destructive").toBool() ? "(red)" : "");
    }
    return out;
  };
  const QStringList four{"Share", "Rename", "Duplicate", "Delete(red)"};
  // A right click.
  QWidget* cell = cellOf(a);
  ASSERT_NE(cell, nullptr);
  QTest::mouseClick(cell, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
  drain();
  EXPECT_EQ(entries(openPopup()), four);
  if (QMenu* menu = openPopup()) {
    const QImage image = ui::testing::grab(menu);
    EXPECT_TRUE(image.save(screenshotFolder().filePath("browser_context_menu.png")));
    expectShown(menu, image, {"Share", "Rename", "Duplicate", "Delete"});
  }
  closePopups();

  // A hold of 0.5 s: the menu, and the release opens nothing.
  QTest::mousePress(cell, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  clock().advance(std::chrono::milliseconds(499));
  drain();
  EXPECT_EQ(openPopup(), nullptr);
  clock().advance(std::chrono::milliseconds(1));
  drain();
  EXPECT_EQ(entries(openPopup()), four);
  closePopups();
  QTest::mouseRelease(cell, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  settle();
  EXPECT_EQ(browser_->presentedViewController(), nullptr);

  // In edit mode a shorter hold is a plain click: it selects.
  browser_->setEditing(true, false);
  cell = cellOf(b);
  QTest::mousePress(cell, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  clock().advance(std::chrono::milliseconds(300));
  drain();
  QTest::mouseRelease(cell, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  clock().advance(std::chrono::seconds(1));
  drain();
  EXPECT_EQ(openPopup(), nullptr);
  EXPECT_EQ(browser_->editingURLs(), std::set<fs::path>{b});

  // A hold on the other document in edit mode: its Delete empties the selection and removes it.
  cell = cellOf(a);
  QTest::mousePress(cell, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  clock().advance(std::chrono::milliseconds(500));
  drain();
  QMenu* menu = openPopup();
  ASSERT_NE(menu, nullptr);
  menu->actions().back()->trigger();
  closePopups();
  QTest::mouseRelease(cell, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_TRUE(browser_->editingURLs().empty());
  EXPECT_TRUE(browser_->isEditing());
  settle();
  EXPECT_EQ(localNames(), std::vector<std::string>{"B.vli"});
  // Not destroyed: it waits in the desktop's trash, and its tile is gone.
  EXPECT_TRUE(inTrash(a));
  EXPECT_FALSE(browser_->indexPath(a).has_value());
}

TEST_F(DocumentActionsTest, ScreenshotsOfThePromptAndTheAlerts) {
  const fs::path a = createImage("Walk.v2");
  createImage("Taken");
  const fs::path disk = createImage("Failing Disk");
  // Cloud storage on, so that moving is offered.
  ASSERT_TRUE(platform::cloud::Account::shared().signIn("me@example.org").ok());
  CloudManager::shared().enable();
  show();
  // The rename prompt, prefilled.
  browser_->showRenamePrompt(a);
  settle();
  ASSERT_NE(presentedAlert(), nullptr);
  QImage image = ui::testing::grab(&window());
  EXPECT_TRUE(image.save(screenshotFolder().filePath("browser_rename_prompt.png")));
  expectShown(&window(), image, {"Rename", "Enter a new name for the selected document:", "Walk.v2", "Cancel"});
  presentedAlert()->perform(presentedAlert()->actions().back());
  settle();

  browser_->showNameInUseAlert("Taken");
  settle();
  image = ui::testing::grab(&window());
  EXPECT_TRUE(image.save(screenshotFolder().filePath("browser_name_in_use_alert.png")));
  expectShown(&window(), image, {"Oops!", "The name 'Taken' is already in use.", "Cancel"});
  presentedAlert()->perform(presentedAlert()->actions().back());
  settle();

  browser_->setEditing(true, false);
  browser_->collectionView()->tapItem(*browser_->indexPath(a));
  ASSERT_TRUE(browser_->moveButton()->isEnabled());
  browser_->moveButton()->trigger();
  settle();
  image = ui::testing::grab(&window());
  EXPECT_TRUE(image.save(screenshotFolder().filePath("browser_move_confirmation.png")));
  expectShown(&window(), image,
              {"Confirmation", "Are you sure you want to move the selected local documents to iCloud?", "Move", "Cancel"});
  presentedAlert()->perform(presentedAlert()->actions().back());
  settle();

  // The open-failed alert.
  const fs::path garbage = platform::Container::documents() / "x.vli";
  { std::ofstream(garbage) << "garbage"; }
  browser_->setEditing(false, false);
  browser_->openDocument(garbage);
  settleUntil([&] { return presentedAlert() != nullptr; });
  image = ui::testing::grab(&window());
  EXPECT_TRUE(image.save(screenshotFolder().filePath("browser_open_failed_alert.png")));
  expectShown(&window(), image,
              {"Error", "The document could not be opened. Please make sure it is saved in Velto's modern file format.",
               "Dismiss"});
  presentedAlert()->perform(presentedAlert()->actions().back());
  settle();

  // The alert of an open the disk failed: the document's name and the disk's reason.
  {
    platform::testing::LookHook looks([&disk](const fs::path& looked, int& error, struct stat&) {
      if (looked == disk && error == 0) error = EIO;
    });
    browser_->openDocument(disk);
    settleUntil([&] { return presentedAlert() != nullptr; });
  }
  image = ui::testing::grab(&window());
  EXPECT_TRUE(image.save(screenshotFolder().filePath("browser_open_failed_disk_alert.png")));
  expectShown(&window(), image,
              {"Error",
               QString::fromStdString(std::string("The document “Failing Disk” could not be opened. ") +
                                      std::strerror(EIO) + "."),
               "Dismiss"});
}

// A click opens the editor over the whole window; a drag on its canvas draws into the document as
// one undo step.
TEST_F(DocumentActionsTest, TheOpenedEditorCoversTheBrowserAndItsStrokesEditTheDocument) {
  const fs::path url = createImage("Still", {255, 255, 255, 255});
  show();
  navigation_->setToolbarHidden(false);
  browser_->collectionView()->tapItem(*browser_->indexPath(url));
  settleUntil([&] { return presentedEditor() != nullptr; });
  ProjectViewController* editor = presentedEditor();
  ASSERT_NE(editor, nullptr);
  // Nothing of the browser shows: its bar and the "Local Documents" header lie under the editor.
  auto* cover = dynamic_cast<ui::NavigationController*>(browser_->presentedViewController())->view();
  const QRect covered(cover->mapTo(&window(), QPoint(0, 0)), cover->size());
  EXPECT_EQ(covered, window().rect());
  for (QLabel* label : browser_->view()->findChildren<QLabel*>()) {
    if (label->text() != "Local Documents" || !label->isVisible()) continue;
    EXPECT_TRUE(covered.contains(QRect(label->mapTo(&window(), QPoint(0, 0)), label->size())));
  }
  for (int i = 0; i < 3; ++i) {
    drain();
    editor->canvasViewController().canvasView()->repaint();
  }
  const QImage image = ui::testing::grab(&window());
  EXPECT_TRUE(image.save(screenshotFolder().filePath("browser_opened_editor.png")));
  expectShown(&window(), image, {});
  // The browser's header text appears nowhere in the picture's widget tree outside the browser.
  EXPECT_FALSE(cover->findChildren<QLabel*>().isEmpty());

  auto canvas = editor->currentCanvas();
  ASSERT_NE(canvas, nullptr);
  auto* canvasView = editor->canvasViewController().canvasView();
  const double z = editor->canvasViewController().scrollView()->zoomScale();
  auto at = [z](int x, int y) { return QPoint(int(x * z + z / 2), int(y * z + z / 2)); };
  const auto layer = canvas->layers()[std::size_t(canvas->indexOfActiveLayer())];
  const vl::Color before = layer->pixel(1, 1);
  auto document = editor->document();
  QTest::mousePress(canvasView, Qt::LeftButton, Qt::NoModifier, at(1, 1));
  clock().advance(std::chrono::milliseconds(100));
  drain();
  for (int x = 2; x <= 6; ++x) QTest::mouseMove(canvasView, at(x, 1));
  QTest::mouseRelease(canvasView, Qt::LeftButton, Qt::NoModifier, at(6, 1));
  drain();
  for (int x = 1; x <= 6; ++x) EXPECT_NE(layer->pixel(x, 1), before) << x;
  EXPECT_EQ(layer->pixel(1, 5), before);
  EXPECT_TRUE(document->hasUnsavedChanges());
  auto undo = document->undoManager();
  ASSERT_TRUE(undo->canUndo());
  undo->undo();
  EXPECT_EQ(layer->pixel(3, 1), before);
  EXPECT_FALSE(undo->canUndo());

  browser_->dismiss(false);
  document->close(nullptr);
  settle();
}

// With cloud storage on, a cloud image converts too; the new animations land in the cloud folder,
// the sources stay byte for byte and are closed only after their creates completed.
TEST_F(DocumentActionsTest, FilmItemConvertsCloudImagesIntoTheCloudFolder) {
  const fs::path a = createImage("A", {10, 200, 10, 255});
  ASSERT_TRUE(platform::cloud::Account::shared().signIn("me@example.org").ok());
  CloudManager::shared().enable();
  const fs::path cloud = platform::cloud::Account::shared().containerURL().value() / "Documents";
  // Made while cloud storage is on: in the cloud folder.
  const fs::path b = createImage("B", {10, 10, 200, 255});
  ASSERT_EQ(b, cloud / "B.vli");
  std::ifstream inA(a, std::ios::binary), inB(b, std::ios::binary);
  const std::string bytesA((std::istreambuf_iterator<char>(inA)), {});
  const std::string bytesB((std::istreambuf_iterator<char>(inB)), {});
  show();
  settleUntil([&] { return browser_->indexPath(b).has_value() && browser_->indexPath(a).has_value(); });
  ASSERT_EQ(browser_->indexPath(b)->section, DocumentsViewController::kCloudSection);
  browser_->setEditing(true, false);
  for (const fs::path& url : {a, b}) browser_->collectionView()->tapItem(*browser_->indexPath(url));
  browser_->convertToAnimationButton()->trigger();
  settleUntil([&] { return fs::exists(cloud / "A.vla") && fs::exists(cloud / "B.vla"); });
  for (const auto& [made, color] : {std::pair{cloud / "A.vla", vl::Color{10, 200, 10, 255}},
                                    std::pair{cloud / "B.vla", vl::Color{10, 10, 200, 255}}}) {
    SCOPED_TRACE(made);
    auto document = std::make_shared<VeltoDocument>(made);
    bool opened = false;
    document->open([&](bool success) { opened = success; });
    settleUntil([&] { return opened; });
    const auto* model = std::get_if<std::shared_ptr<vl::AnimationDocumentModel>>(&*document->model());
    ASSERT_NE(model, nullptr);
    const auto frames = (*model)->animation()->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_DOUBLE_EQ(frames[0]->duration(), 1.0);
    EXPECT_EQ(frames[0]->canvas()->createImageRep()->pixel(3, 3), color);
    document->close(nullptr);
  }
  std::ifstream againA(a, std::ios::binary), againB(b, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(againA)), {}), bytesA);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(againB)), {}), bytesB);
  settle();
}

// A create that fails (the cloud folder's Documents replaced by a file while the queue waits) still
// closes the source, after the create has run.
TEST_F(DocumentActionsTest, AFailedConversionStillClosesItsSource) {
  const fs::path a = createImage("A", {10, 200, 10, 255});
  ASSERT_TRUE(platform::cloud::Account::shared().signIn("me@example.org").ok());
  CloudManager::shared().enable();
  const fs::path cloud = platform::cloud::Account::shared().containerURL().value() / "Documents";
  show();
  auto source = std::make_shared<VeltoDocument>(a);
  bool opened = false;
  source->open([&](bool success) { opened = success; });
  settleUntil([&] { return opened; });
  ASSERT_TRUE(opened);
  DocumentQueue::shared().setSuspended(true);
  browser_->convertOpenedDocument(source, true);
  drain();
  EXPECT_EQ(DocumentQueue::shared().operationCount(), 1u);
  EXPECT_EQ(source->documentState() & platform::Document::closed, 0u);
  fs::remove_all(cloud);
  { std::ofstream(cloud) << "a file where the folder should be"; }
  DocumentQueue::shared().setSuspended(false);
  settleUntil([&] { return (source->documentState() & platform::Document::closed) != 0; });
  EXPECT_NE(source->documentState() & platform::Document::closed, 0u);
  EXPECT_FALSE(fs::exists(platform::Container::documents() / "A.vla"));
  EXPECT_TRUE(fs::is_regular_file(cloud));
  fs::remove(cloud);
  if (browser_->browserQuery() != nullptr) browser_->browserQuery()->stopQuery();
}

// Ctrl+Y shares the first selected document in batch order: the export sheet on its model, the
// document closed at once (a coordinated delete meanwhile reaches no open document). A garbage
// file gives the "Error" alert; nothing selected, nothing happens.
TEST_F(DocumentActionsTest, ShareShowsTheExportSheetAndClosesTheDocumentAtOnce) {
  const fs::path a = createImage("A");
  const fs::path b = createImage("B");
  const fs::path garbage = platform::Container::documents() / "C.vli";
  { std::ofstream(garbage) << "garbage"; }
  show();
  int deletions = 0;
  platform::ObserverBag observers;
  observers += platform::NotificationCenter::defaultCenter().addObserver(
      kDeletionNotification, nullptr, [&](const platform::Notification&) { ++deletions; });
  browser_->setEditing(true, false);
  QTest::keyClick(&window(), Qt::Key_Y, Qt::ControlModifier);
  settle();
  EXPECT_EQ(browser_->presentedViewController(), nullptr);

  for (const fs::path& url : {b, a}) browser_->collectionView()->tapItem(*browser_->indexPath(url));
  QTest::keyClick(&window(), Qt::Key_Y, Qt::ControlModifier);
  settleUntil([&] { return browser_->presentedViewController() != nullptr; });
  auto* sheet = dynamic_cast<ui::NavigationController*>(browser_->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->modalPresentationStyle(), ui::ModalPresentationStyle::pageSheet);
  auto* export_ = dynamic_cast<ui::HostingController*>(sheet->viewControllers().front().get());
  ASSERT_NE(export_, nullptr);
  // The first in batch order is A (item 0).
  EXPECT_EQ(static_cast<ExportView&>(export_->screen()).suggestedName(), "A");
  DocumentQueue::shared().addOperation([a] { DocumentManager::shared().deleteDocument(a, false); });
  settle();
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(deletions, 0);
  browser_->dismiss(false);
  settle();

  ASSERT_TRUE(browser_->indexPath(garbage).has_value());
  browser_->clearSelection();
  browser_->collectionView()->tapItem(*browser_->indexPath(garbage));
  QTest::keyClick(&window(), Qt::Key_Y, Qt::ControlModifier);
  settleUntil([&] { return presentedAlert() != nullptr; });
  ASSERT_NE(presentedAlert(), nullptr);
  EXPECT_EQ(presentedAlert()->alertTitle(), "Error");
}

// A context menu whose document went meanwhile: each action writes its line and enqueues nothing.
TEST_F(DocumentActionsTest, StaleContextMenuActionsOnlyLog) {
  const fs::path a = createImage("A");
  createImage("B");
  show();
  auto menu = browser_->contextMenu(*browser_->collectionView(), *browser_->indexPath(a), {});
  DocumentQueue::shared().addOperation([a] { DocumentManager::shared().deleteDocument(a, false); });
  settleUntil([&] { return !browser_->indexPath(a).has_value(); });
  DocumentQueue::shared().setSuspended(true);
  for (const auto& child : menu->children) {
    auto action = std::get<std::shared_ptr<ui::MenuAction>>(child);
    action->handler(*action);
  }
  drain();
  EXPECT_EQ(DocumentQueue::shared().operationCount(), 0u);
  EXPECT_EQ(browser_->presentedViewController(), nullptr);
  DocumentQueue::shared().setSuspended(false);
  for (const char* line : {"No more document for sharing", "No more document for renaming",
                           "No more document for duplication", "No more document for deletion"}) {
    EXPECT_EQ(logLines().count(line), 1) << line;
  }
  EXPECT_EQ(localNames(), std::vector<std::string>{"B.vli"});
}

// "Move" takes only the selection's local documents into the cloud folder; "Cancel" nothing.
TEST_F(DocumentActionsTest, MoveTakesOnlyTheLocalDocumentsIntoTheCloudFolder) {
  const fs::path a = createImage("A");
  ASSERT_TRUE(platform::cloud::Account::shared().signIn("me@example.org").ok());
  CloudManager::shared().enable();
  const fs::path b = createImage("B");  // in the cloud folder
  const fs::path cloud = platform::cloud::Account::shared().containerURL().value() / "Documents";
  ASSERT_EQ(b.parent_path(), cloud);
  show();
  settleUntil([&] { return browser_->indexPath(b).has_value(); });
  browser_->setEditing(true, false);
  for (const fs::path& url : {a, b}) browser_->collectionView()->tapItem(*browser_->indexPath(url));
  browser_->moveButton()->trigger();
  settle();
  ASSERT_NE(presentedAlert(), nullptr);
  ASSERT_TRUE(alertAction("Cancel"));
  settle();
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(browser_->editingURLs().size(), 2u);

  browser_->moveButton()->trigger();
  settle();
  ASSERT_TRUE(alertAction("Move"));
  settleUntil([&] { return fs::exists(cloud / "A.vli"); });
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_FALSE(fs::exists(cloud / "B 2.vli"));
  if (browser_->browserQuery() != nullptr) browser_->browserQuery()->stopQuery();
}

// What is typed into the prompt that a click on the title opens.
TEST_F(DocumentActionsTest, RenameThroughTheTitleFollowsTheTypedName) {
  const fs::path a = createImage("A");
  createImage("Other");
  show();
  struct Case {
    QString typed;
    bool oops;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"A", false, {"A.vli", "Other.vli"}},
      {"Other", true, {"A.vli", "Other.vli"}},
      {"", false, {"A.vli", "Other.vli"}},
      {"a/b", true, {"A.vli", "Other.vli"}},
      {"../x", true, {"A.vli", "Other.vli"}},
      {".x", true, {"A.vli", "Other.vli"}},
      {"   ", true, {"A.vli", "Other.vli"}},
      {"New", false, {"New.vli", "Other.vli"}},
  };
  fs::path current = a;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    auto* cell = dynamic_cast<DocumentCell*>(browser_->collectionView()->cellForItem(*browser_->indexPath(current)));
    ASSERT_NE(cell, nullptr);
    tap(cell->titleLabel());
    settle();
    ui::AlertController* prompt = presentedAlert();
    ASSERT_NE(prompt, nullptr);
    ASSERT_EQ(prompt->alertTitle(), "Rename");
    prompt->textFields()[0]->setText(c.typed);
    ASSERT_TRUE(alertAction("Rename"));
    settle();
    settle();
    if (c.oops) {
      ASSERT_NE(presentedAlert(), nullptr);
      EXPECT_EQ(presentedAlert()->alertTitle(), "Oops!");
      ASSERT_TRUE(alertAction("Cancel"));
      settle();
    } else {
      EXPECT_EQ(presentedAlert(), nullptr);
    }
    EXPECT_EQ(localNames(), c.after);
    if (!c.after.empty() && c.after[0] == "New.vli") current = platform::Container::documents() / "New.vli";
  }
  // The cell shows the new name in place.
  settleUntil([&] { return browser_->indexPath(current).has_value(); });
  auto* cell = dynamic_cast<DocumentCell*>(browser_->collectionView()->cellForItem(*browser_->indexPath(current)));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->title(), "New");
}

// The trash item deletes two local documents and one in the cloud folder without asking, the
// selection empties at once and edit mode stays; Ctrl+D duplicates into the storage switched on.
TEST_F(DocumentActionsTest, TrashDeletesAcrossBothSectionsAndCtrlDDuplicatesIntoTheStorageOn) {
  const fs::path a = createImage("A");
  const fs::path b = createImage("B");
  const fs::path keep = createImage("Keep");
  ASSERT_TRUE(platform::cloud::Account::shared().signIn("me@example.org").ok());
  CloudManager::shared().enable();
  const fs::path c = createImage("C");
  const fs::path cloud = c.parent_path();
  show();
  settleUntil([&] { return browser_->indexPath(c).has_value(); });
  const std::size_t items = browser_->localDocuments().size() + browser_->cloudDocuments().size();
  browser_->setEditing(true, false);
  for (const fs::path& url : {c, b, a}) browser_->collectionView()->tapItem(*browser_->indexPath(url));
  DocumentQueue::shared().setSuspended(true);
  browser_->deleteButton()->trigger();
  EXPECT_EQ(presentedAlert(), nullptr);
  EXPECT_EQ(DocumentQueue::shared().operationCount(), 3u);
  EXPECT_TRUE(browser_->editingURLs().empty());
  EXPECT_TRUE(browser_->isEditing());
  DocumentQueue::shared().setSuspended(false);
  settleUntil([&] { return !fs::exists(a) && !fs::exists(b) && !fs::exists(c); });
  // The cloud list hears of the deletion after its coalescing delay.
  settleUntil([&] {
    clock().advance(std::chrono::seconds(1));
    return browser_->localDocuments().size() + browser_->cloudDocuments().size() == items - 3;
  });
  ASSERT_EQ(browser_->localDocuments().size() + browser_->cloudDocuments().size(), items - 3);
  // All three wait in the desktop's trash, from either storage.
  for (const fs::path& url : {a, b, c}) EXPECT_TRUE(inTrash(url));

  // Cloud storage on: the copy lands in the cloud folder; off: next to the original.
  browser_->collectionView()->tapItem(*browser_->indexPath(keep));
  QTest::keyClick(&window(), Qt::Key_D, Qt::ControlModifier);
  settleUntil([&] { return fs::exists(cloud / "Keep.vli"); });
  ASSERT_TRUE(fs::exists(cloud / "Keep.vli")) << "cloud copy";
  CloudManager::shared().disable();
  settle();
  browser_->clearSelection();
  browser_->collectionView()->tapItem(*browser_->indexPath(keep));
  QTest::keyClick(&window(), Qt::Key_D, Qt::ControlModifier);
  settleUntil([&] { return fs::exists(platform::Container::documents() / "Keep 2.vli"); });
  if (browser_->browserQuery() != nullptr) browser_->browserQuery()->stopQuery();
}

}  // namespace
}  // namespace velto
