// The browser's document actions: opening into the editor, the open-failed alert, the close report,
// conversion into animations, the batch and context-menu actions, renaming and new documents.
#include <QDir>
#include <QLineEdit>
#include <functional>
#include <algorithm>
#include <fstream>
#include <filesystem>

#include "app/documents_view_controller.h"
#include "app/testing/browser_fixture.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "platform/container.h"
#include "platform/document.h"
#include "platform/log.h"
#include "platform/testing/wait.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/document_model.h"
#include "ui/alert_controller.h"
#include "ui/menu.h"
#include "ui/testing/ui_fixture.h"
#include "ui/navigation_controller.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using ui::IndexPath;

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
  // Document opens read on their own file queues: waits until `condition` holds.
  void settleUntil(const std::function<bool()>& condition) {
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      settle();
      return condition();
    }));
    settle();
  }
  ui::AlertController* presentedAlert() { return dynamic_cast<ui::AlertController*>(browser_->presentedViewController()); }
  ProjectViewController* presentedEditor() {
    auto* navigation = dynamic_cast<ui::NavigationController*>(browser_->presentedViewController());
    return navigation == nullptr ? nullptr : dynamic_cast<ProjectViewController*>(navigation->topViewController());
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

TEST_F(DocumentActionsTest, UnreadableFilesShowTheErrorAlertOnly) {
  show();
  const fs::path folder = platform::Container::documents();
  const std::vector<fs::path> bad{folder / "x.vli", folder / "x.vla", folder / "y.vli"};
  { std::ofstream(bad[0]) << "\x89PNG\r\n\x1a\n not really"; }
  { std::ofstream empty(bad[1]); }
  fs::create_directory(bad[2]);
  for (const fs::path& url : bad) {
    SCOPED_TRACE(url);
    browser_->openDocument(url);
    settleUntil([&] { return presentedAlert() != nullptr; });
    ui::AlertController* alert = presentedAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), "Error");
    EXPECT_EQ(alert->message(),
              "The document could not be opened. Please make sure it is saved in Velto's modern file format.");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "Dismiss");
    alert->perform(alert->actions()[0]);
    settle();
    EXPECT_EQ(browser_->presentedViewController(), nullptr);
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

TEST_F(DocumentActionsTest, CloseReportRefreshesTheThumbnailOrOnlyLogs) {
  const fs::path url = createImage("Still");
  show();
  auto document = std::make_shared<VeltoDocument>(url);
  {
    platform::log::Capture capture;
    browser_->documentDidClose(document, false);
    EXPECT_EQ(capture.outTexts(), (std::vector<std::string>{"The document could not be closed"}));
  }
  EXPECT_NE(browser_->thumbnailManager().cache().object(url), std::nullopt);
  browser_->thumbnailManager().queue()->setSuspended(true);
  browser_->documentDidClose(document, true);
  EXPECT_EQ(browser_->thumbnailManager().cache().object(url), std::nullopt);
  EXPECT_EQ(browser_->thumbnailManager().queue()->operationCount(), 1u);
  browser_->thumbnailManager().queue()->setSuspended(false);
  settle();
  EXPECT_NE(browser_->thumbnailManager().cache().object(url), std::nullopt);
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
  QDir folder(QDir::current().filePath("screenshots"));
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

}  // namespace
}  // namespace velto
