// Keys typed while the browser hands over to the next screen reach the screen the person sees: the
// editor of a document clicked first that came while another clicked after it is still read, the
// editor of a document opened while the one before it is still leaving, the export sheet of a
// shared document however long its reading takes.
#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/document_size_view_controller.h"
#include "app/documents_view_controller.h"
#include "app/testing/browser_fixture.h"
#include "app/testing/file_claimed_elsewhere.h"
#include "documents/document_manager.h"
#include "documents/velto_document.h"
#include "platform/document.h"
#include "platform/notification_center.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/tools/tool.h"
#include "ui/animator.h"
#include "ui/bar_button_item.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing::FileClaimedElsewhere;

class BrowserHandoverTest : public testing::BrowserFixture {
 protected:
  void TearDown() override {
    ui::Animator::setEnabledForTesting(false);
    BrowserFixture::TearDown();
  }
  // A click on the document's tile, through the window as a person's.
  void click(const fs::path& url) {
    const auto path = browser_->indexPath(url);
    ASSERT_TRUE(path.has_value());
    QWidget* cell = browser_->collectionView()->cellForItem(*path);
    ASSERT_NE(cell, nullptr);
    tap(cell);
  }
  // Until the browser presents a screen that is in (the platform clock moved on while one comes or
  // goes, so that its transition ends).
  void settleUntilShownIn() {
    settleUntil([&] {
      const auto* shown = browser_->presentedViewController();
      if (shown != nullptr && (shown->isBeingPresented() || shown->isBeingDismissed())) {
        clock().advance(std::chrono::milliseconds(500));
      }
      return shown != nullptr && !shown->isBeingPresented() && !shown->isBeingDismissed();
    });
  }
  QString toolOf(const std::shared_ptr<ProjectViewController>& editor) {
    return editor != nullptr && editor->currentTool() != nullptr ? QString::fromStdString(editor->currentTool()->name())
                                                                 : QString();
  }
};

// Big clicked, then Gone clicked while Big is still read: Big's editor comes first and is the
// person's screen. A key typed at it acts at once and stays done when Gone's read ends; Gone's
// editor comes once Big's has gone, with nothing typed for Big.
TEST_F(BrowserHandoverTest, TheEditorThatCameIsThePersonsWhileAnotherDocumentIsRead) {
  const fs::path big = createImage("Big");
  const fs::path gone = createImage("Gone");
  show();
  std::optional<FileClaimedElsewhere> bigRead(std::in_place, big);
  click(big);
  std::optional<FileClaimedElsewhere> goneRead(std::in_place, gone);
  click(gone);
  bigRead.reset();
  settleUntilShownIn();
  auto editor = browser_->presentedEditor();
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->document()->fileURL(), big);
  ASSERT_EQ(toolOf(editor), "Pencil");
  type(Qt::Key_E);
  EXPECT_EQ(toolOf(editor), "Eraser");
  goneRead.reset();
  settle();
  EXPECT_EQ(browser_->presentedEditor(), editor);
  EXPECT_EQ(toolOf(editor), "Eraser");
  type(Qt::Key_R);
  EXPECT_EQ(toolOf(editor), "Rectangle");
  editor.reset();
  leaveEditor();
  settleUntilShownIn();
  auto next = browser_->presentedEditor();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->document()->fileURL(), gone);
  EXPECT_EQ(toolOf(next), "Pencil");
  next.reset();
  leaveEditor();
}

// Home, Return (A's editor), then Ctrl+W and a quick burst of keys. Right (or nothing: A again),
// Return and `r`: the document opened is read while A's editor still leaves, waits for it to go
// with the keys kept, and its editor comes with the rectangle tool. Ctrl+N, Return and `r`: the
// new-document sheet Ctrl+N asked for comes once A's editor has gone, Return presses its Create
// (never opening A, which the browser has ringed, behind it) and the new document's editor comes
// with the rectangle tool. Transitions take their time (the platform clock moves only when the
// test says).
TEST_F(BrowserHandoverTest, AScreenAskedForWhileTheEditorBeforeItLeavesGetsTheKeysTypedAfter) {
  const fs::path a = createImage("A");
  const fs::path b = createImage("B");
  struct Case {
    const char* name;
    std::vector<QKeyCombination> burst;  // after Ctrl+W
    std::optional<fs::path> wanted;      // none: a new document
  };
  const Case cases[] = {
      {"another document", {Qt::Key_Right, Qt::Key_Return, Qt::Key_R}, b},
      {"the same one again", {Qt::Key_Return, Qt::Key_R}, a},
      {"a new document", {QKeyCombination(Qt::ControlModifier, Qt::Key_N), Qt::Key_Return, Qt::Key_R}, std::nullopt},
  };
  show();
  ui::Animator::setEnabledForTesting(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    type(Qt::Key_Home);
    type(Qt::Key_Return);
    settleUntilShownIn();
    auto first = browser_->presentedEditor();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->document()->fileURL(), a);
    const platform::Document* leaving = first->document().get();
    const std::set<std::string> names = documentNames();
    // The document the burst opens has been read: told by its state, on the main thread.
    bool read = false;
    platform::ObserverBag observers;
    observers += platform::NotificationCenter::defaultCenter().addObserver(
        platform::kDocumentStateChangedNotification, nullptr, [&](const platform::Notification& notification) {
          const auto* document = static_cast<const platform::Document*>(notification.object);
          if (document != leaving && c.wanted && document->fileURL() == *c.wanted &&
              document->documentState() == platform::Document::normal) {
            read = true;
          }
        });
    type(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(browser_->presentedViewController()->isBeingDismissed());
    for (const QKeyCombination key : c.burst) type(key.key(), key.keyboardModifiers());
    // The clock stands: A's editor is still on its way out when the document is ready.
    if (c.wanted) settleUntil([&] { return read; });
    settle();
    ASSERT_NE(browser_->presentedViewController(), nullptr);
    ASSERT_TRUE(browser_->presentedViewController()->isBeingDismissed());
    first.reset();
    // Until a screen is in with the queues dry: the keys held for the sheet are typed into it as
    // soon as it is in, so it is in then only when they did not press its Create.
    settleUntilShownIn();
    auto next = browser_->presentedEditor();
    ASSERT_NE(next, nullptr);
    if (c.wanted) {
      EXPECT_EQ(next->document()->fileURL(), *c.wanted);
      EXPECT_EQ(documentNames(), names);
    } else {
      EXPECT_NE(next->document()->fileURL(), a);
      EXPECT_EQ(documentNames().size(), names.size() + 1);
    }
    EXPECT_EQ(toolOf(next), "Rectangle");
    for (const QString& line : logLines()) EXPECT_FALSE(line.contains("Attempt to present")) << line.toStdString();
    next.reset();
    leaveEditor();
  }
}

// A document handed over from outside is read while A's editor leaves, and Ctrl+N typed then asks
// for the new-document sheet: the sheet comes first (never refused for the editor), and the
// document waits. Escape closes the sheet: with nothing typed at the browser since, the
// document's editor comes; with Ctrl+N typed at the browser as the sheet leaves, the person is at
// the browser, and the document never comes over it (nor, later, over the sheet they asked for).
TEST_F(BrowserHandoverTest, AnOpenThatWaitedComesOnlyWhileThePersonHasNotTurnedToTheBrowser) {
  const fs::path a = createImage("A");
  const fs::path b = createImage("B");
  struct Case {
    const char* name;
    bool ctrlNAtTheBrowser;
  };
  show();
  ui::Animator::setEnabledForTesting(true);
  auto transitionsEnd = [&] {
    settleUntil([&] {
      const auto* shown = browser_->presentedViewController();
      if (shown != nullptr && (shown->isBeingPresented() || shown->isBeingDismissed())) {
        clock().advance(std::chrono::milliseconds(500));
        return false;
      }
      return true;
    });
  };
  for (const Case& c : {Case{"nothing typed at the browser", false}, Case{"Ctrl+N typed at the browser", true}}) {
    SCOPED_TRACE(c.name);
    type(Qt::Key_Home);
    type(Qt::Key_Return);
    settleUntilShownIn();
    ASSERT_NE(browser_->presentedEditor(), nullptr);
    ASSERT_EQ(browser_->presentedEditor()->document()->fileURL(), a);
    const platform::Document* leaving = browser_->presentedEditor()->document().get();
    bool read = false;
    platform::ObserverBag observers;
    observers += platform::NotificationCenter::defaultCenter().addObserver(
        platform::kDocumentStateChangedNotification, nullptr, [&](const platform::Notification& notification) {
          const auto* document = static_cast<const platform::Document*>(notification.object);
          if (document != leaving && document->fileURL() == b &&
              document->documentState() == platform::Document::normal) {
            read = true;
          }
        });
    type(Qt::Key_W, Qt::ControlModifier);
    browser_->openDocument(b);
    type(Qt::Key_N, Qt::ControlModifier);
    settleUntil([&] { return read; });
    ASSERT_TRUE(browser_->presentedViewController()->isBeingDismissed());
    transitionsEnd();
    ui::ViewController* sheet = browser_->presentedViewController();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(browser_->presentedEditor(), nullptr);
    EXPECT_NE(dynamic_cast<DocumentSizeViewController*>(sheet), nullptr);
    type(Qt::Key_Escape);
    ASSERT_TRUE(sheet->isBeingDismissed());
    if (c.ctrlNAtTheBrowser) type(Qt::Key_N, Qt::ControlModifier);
    transitionsEnd();
    if (c.ctrlNAtTheBrowser) {
      ASSERT_NE(browser_->presentedViewController(), nullptr);
      EXPECT_NE(dynamic_cast<DocumentSizeViewController*>(browser_->presentedViewController()), nullptr);
      browser_->dismiss(false);
      transitionsEnd();
      EXPECT_EQ(browser_->presentedViewController(), nullptr);
    } else {
      ASSERT_NE(browser_->presentedEditor(), nullptr);
      EXPECT_EQ(browser_->presentedEditor()->document()->fileURL(), b);
      leaveEditor();
    }
    for (const QString& line : logLines()) EXPECT_FALSE(line.contains("Attempt to present")) << line.toStdString();
  }
}

// Ctrl+Y on a selected document holds the keys for its export sheet as an open does: two Tabs
// typed while it is read go round the sheet, as they do once it shows, never into the browser's
// bar. A click on Share while it is read joins it: read once, one sheet.
TEST_F(BrowserHandoverTest, ShareHoldsTheKeysForItsSheetAndASecondRequestJoinsIt) {
  const fs::path a = createImage("A");
  show();
  browser_->setEditing(true, false);
  browser_->collectionView()->tapItem(*browser_->indexPath(a));
  drain();
  ASSERT_EQ(browser_->editingURLs().size(), 1u);
  int reads = 0;
  platform::ObserverBag observers;
  observers += platform::NotificationCenter::defaultCenter().addObserver(
      platform::kDocumentStateChangedNotification, nullptr, [&](const platform::Notification& notification) {
        const auto* document = static_cast<const platform::Document*>(notification.object);
        if (document->fileURL() == a && (document->documentState() & platform::Document::progressAvailable) != 0) {
          ++reads;
        }
      });
  // Where two Tabs go in the sheet, typed once it shows.
  type(Qt::Key_Y, Qt::ControlModifier);
  settleUntilShownIn();
  ui::ViewController* sheet = browser_->presentedViewController();
  ASSERT_NE(sheet, nullptr);
  type(Qt::Key_Tab);
  type(Qt::Key_Tab);
  QWidget* panel = window().panelOf(sheet);
  QWidget* focus = QApplication::focusWidget();
  ASSERT_TRUE(focus != nullptr && panel->isAncestorOf(focus));
  const QString expectedClass = QString::fromUtf8(focus->metaObject()->className());
  const QRect expectedPlace(focus->mapTo(panel, QPoint()), focus->size());
  browser_->dismiss(false);
  settle();
  ASSERT_EQ(reads, 1);

  std::optional<FileClaimedElsewhere> slowRead(std::in_place, a);
  type(Qt::Key_Y, Qt::ControlModifier);
  QToolButton* share = browser_->actionButton()->button();
  ASSERT_NE(share, nullptr);
  tap(share);
  type(Qt::Key_Tab);
  type(Qt::Key_Tab);
  EXPECT_EQ(browser_->presentedViewController(), nullptr);
  slowRead.reset();
  settleUntilShownIn();
  EXPECT_EQ(reads, 2) << "read once more, for both requests";
  sheet = browser_->presentedViewController();
  ASSERT_NE(sheet, nullptr);
  panel = window().panelOf(sheet);
  focus = QApplication::focusWidget();
  ASSERT_TRUE(focus != nullptr && panel->isAncestorOf(focus));
  EXPECT_EQ(QString::fromUtf8(focus->metaObject()->className()), expectedClass);
  EXPECT_EQ(QRect(focus->mapTo(panel, QPoint()), focus->size()), expectedPlace);
  for (const QString& line : logLines()) EXPECT_FALSE(line.contains("Attempt to present")) << line.toStdString();
  EXPECT_TRUE(browser_->isEditing());
  browser_->dismiss(false);
  settle();
}

}  // namespace
}  // namespace velto
