// The library from the keyboard alone: the arrows put a visible mark on a document, Return opens
// it as a click does, and in edit mode Space and Return take it in and out of the selection the
// browser's key commands act on.
#include <QApplication>
#include <QDir>
#include <QTest>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/documents_view_controller.h"
#include "app/testing/browser_fixture.h"
#include "documents/document_manager.h"
#include "documents/velto_document.h"
#include "platform/document.h"
#include "platform/notification_center.h"
#include "platform/testing/build_path.h"
#include "tessellum/core/canvas.h"
#include "ui/focus_ring.h"
#include "ui/navigation_controller.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using ui::IndexPath;

class BrowserKeyboardTest : public velto::testing::BrowserFixture {
 protected:
  ProjectViewController* presentedEditor() {
    auto* navigation = dynamic_cast<ui::NavigationController*>(browser_->presentedViewController());
    return navigation == nullptr ? nullptr : dynamic_cast<ProjectViewController*>(navigation->topViewController());
  }
  // The window's focus ring stands round the document's tile.
  ::testing::AssertionResult ringedTile(const IndexPath& path) {
    ui::FocusRing& ring = window().focusRing();
    ui::CollectionView* grid = browser_->collectionView();
    QWidget* cell = grid->cellForItem(path);
    if (cell == nullptr) return ::testing::AssertionFailure() << "no cell shows the document";
    const int margin = ui::FocusRing::kWidth + ui::FocusRing::kGap;
    const QRect around = QRect(cell->mapTo(&window(), QPoint()), cell->size()).adjusted(-margin, -margin, margin, margin);
    if (!ring.isVisible() || ring.target() != grid || ring.geometry() != around) {
      return ::testing::AssertionFailure() << "the ring is " << (ring.isVisible() ? "elsewhere" : "hidden");
    }
    return ::testing::AssertionSuccess();
  }
};

// Listed by name, three documents; the grid has the keyboard when the browser shows. The first
// arrow marks the first document, the next ones move the mark, and Return opens the marked one in
// the editor, as a click on it does.
TEST_F(BrowserKeyboardTest, ADocumentOpensFromTheKeyboardAlone) {
  createImage("Apple");
  const fs::path berry = createImage("Berry");
  createImage("Cherry");
  show();
  ui::CollectionView* grid = browser_->collectionView();
  ASSERT_TRUE(grid->hasFocus());
  EXPECT_EQ(grid->focusedItem(), std::nullopt);
  type(Qt::Key_Right);
  ASSERT_EQ(grid->focusedItem(), (IndexPath{DocumentsViewController::kLocalSection, 0}));
  type(Qt::Key_Right);
  type(Qt::Key_Right);
  type(Qt::Key_Left);
  const IndexPath marked{DocumentsViewController::kLocalSection, 1};
  ASSERT_EQ(grid->focusedItem(), marked);
  drain();
  ASSERT_TRUE(ringedTile(marked));
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(grab(&window()).save(folder.filePath("browser-keyboard-mark.png")));

  // The open starts at once (its file is read on a queue of its own): waited for only once begun.
  std::vector<fs::path> opening;
  platform::ObserverBag observers;
  observers += platform::NotificationCenter::defaultCenter().addObserver(
      platform::kDocumentStateChangedNotification, nullptr, [&](const platform::Notification& notification) {
        const auto* document = static_cast<const platform::Document*>(notification.object);
        if ((document->documentState() & platform::Document::progressAvailable) != 0) opening.push_back(document->fileURL());
      });
  type(Qt::Key_Return);
  ASSERT_EQ(opening, std::vector<fs::path>{berry});
  settleUntil([&] { return presentedEditor() != nullptr; });
  ASSERT_NE(presentedEditor(), nullptr);
  EXPECT_EQ(presentedEditor()->document()->fileURL(), berry);
  leaveEditor();
}

// Edit mode from the keyboard: Space and Return take the marked document in and out of the
// selection, never open it, the selection frame and the bar items follow, and the browser's key
// commands act on that selection with the grid holding the keyboard.
TEST_F(BrowserKeyboardTest, InEditModeTheKeysSelectWhatTheCommandsActOn) {
  const fs::path apple = createImage("Apple");
  const fs::path berry = createImage("Berry");
  const fs::path cherry = createImage("Cherry");
  show();
  // The pointer rests over the grid, where a held Space would pan.
  QTest::mouseMove(&window(), browser_->collectionView()->mapTo(&window(), browser_->collectionView()->rect().center()));
  drain();
  type(Qt::Key_E, Qt::ControlModifier);
  ASSERT_TRUE(browser_->isEditing());
  type(Qt::Key_Right);
  type(Qt::Key_Space);
  type(Qt::Key_Right);
  type(Qt::Key_Right);
  type(Qt::Key_Return);
  ASSERT_EQ(browser_->editingURLs(), (std::set<fs::path>{apple, cherry}));
  EXPECT_EQ(presentedEditor(), nullptr);
  auto frameShown = [&](int item) {
    auto* cell = qobject_cast<DocumentCell*>(browser_->collectionView()->cellForItem({1, item}));
    return cell != nullptr && !cell->selectionLayer()->isHidden();
  };
  EXPECT_TRUE(frameShown(0));
  EXPECT_FALSE(frameShown(1));
  EXPECT_TRUE(frameShown(2));
  EXPECT_FALSE(browser_->actionButton()->isEnabled()) << "two selected: nothing to share";
  type(Qt::Key_Space);
  ASSERT_EQ(browser_->editingURLs(), (std::set<fs::path>{apple}));
  EXPECT_FALSE(frameShown(2));
  EXPECT_TRUE(browser_->actionButton()->isEnabled());

  // Ctrl+D duplicates the selection; the mark stays on the document it was on.
  type(Qt::Key_D, Qt::ControlModifier);
  settleUntil([&] { return browser_->localDocuments().size() == 4; });
  EXPECT_EQ(documentNames().count("Apple 2.vli"), 1u);
  const auto at = browser_->collectionView()->focusedItem();
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(browser_->document(*at)->url(), cherry);
  (void)berry;
}

}  // namespace
}  // namespace velto
