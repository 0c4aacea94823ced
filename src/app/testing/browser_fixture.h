#pragma once
// The base fixture of the document browser's tests: the UI fixture with a fresh cloud manager,
// the browser in a navigation controller, and a way to let its queues run dry.
#include <memory>

#include "app/documents_view_controller.h"
#include "documents/cloud_manager.h"
#include "documents/document_queue.h"
#include "ui/navigation_controller.h"
#include "ui/testing/ui_fixture.h"

namespace velto::testing {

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

  std::shared_ptr<DocumentsViewController> browser_;
  std::shared_ptr<ui::NavigationController> navigation_;
};

}  // namespace velto::testing
