#pragma once
// The base fixture of the document browser's tests: the UI fixture with a fresh cloud manager,
// the browser in a navigation controller, and a way to let its queues run dry.
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "app/documents_view_controller.h"
#include "documents/cloud_manager.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "platform/container.h"
#include "platform/testing/wait.h"
#include "tessellum/core/canvas.h"
#include "ui/navigation_controller.h"
#include "ui/testing/ui_fixture.h"

namespace velto::testing {

namespace fs = std::filesystem;

class BrowserFixture : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    CloudManager::shared().resetForTesting();
  }
  void TearDown() override {
    if (browser_ != nullptr && browser_->thumbnailManager().queue() != nullptr) {
      browser_->thumbnailManager().queue()->setSuspended(false);
    }
    if (browser_ != nullptr && browser_->browserQuery() != nullptr) browser_->browserQuery()->stopQuery();
    settle();
    window().setRootViewController(nullptr);
    drain();
    navigation_.reset();
    browser_.reset();
    UiFixture::TearDown();
  }

  // The browser at the root of the window, in its navigation controller with the toolbar shown,
  // once its first listing has come in.
  void show() {
    browser_ = DocumentsViewController::create();
    navigation_ = std::make_shared<ui::NavigationController>(browser_);
    navigation_->setToolbarHidden(false);
    window().setRootViewController(navigation_);
    settle();
  }

  // Lets the document queue, the thumbnail queue (unless a test holds it) and the main queue run
  // dry.
  void settle() {
    for (int round = 0; round < 4; ++round) {
      DocumentQueue::shared().waitUntilAllOperationsAreFinished();
      if (browser_ != nullptr && browser_->thumbnailManager().queue() != nullptr &&
          !browser_->thumbnailManager().queue()->isSuspended()) {
        browser_->thumbnailManager().queue()->waitUntilAllOperationsAreFinished();
      }
      drain();
    }
  }

  // Document opens read on their own file queues: waits until `condition` holds, letting the
  // queues run dry between looks.
  void settleUntil(const std::function<bool()>& condition) {
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      settle();
      return condition();
    }));
    settle();
  }

  // Leaves the editor the browser shows, as its Projects button does, and closes its document;
  // then the queues run dry once the close has reported its last write (a changed document is
  // written on its file queue, which the queues above do not include). The test holds neither any
  // more.
  void leaveEditor() {
    std::shared_ptr<VeltoDocument> document;
    if (auto editor = browser_->presentedEditor()) document = editor->document();
    browser_->dismiss(false);
    auto closed = std::make_shared<bool>(document == nullptr);
    if (document != nullptr) document->close([closed](bool) { *closed = true; });
    settleUntil([closed] { return *closed; });
  }

  // A new image document of `side` x `side` red pixels in the local storage, once it is written.
  fs::path createImage(const std::string& name, int side = 8) {
    std::optional<fs::path> made;
    DocumentManager::shared().createImageDocument(
        name, [side] { return vl::Canvas::initWithSize({side, side}, {200, 10, 10, 255}); },
        [&](std::optional<fs::path> url) { made = url; });
    settle();
    EXPECT_TRUE(made.has_value());
    return made.value_or(fs::path());
  }

  // A key as the platform hands it over: to the window, which passes it to what has the keyboard.
  void type(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window().windowHandle(), Qt::Key(key), modifiers);
    drain();
  }

  // The names of the documents in the local storage.
  static std::set<std::string> documentNames() {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(platform::Container::documents(), error)) {
      if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::shared_ptr<DocumentsViewController> browser_;
  std::shared_ptr<ui::NavigationController> navigation_;
};

}  // namespace velto::testing
