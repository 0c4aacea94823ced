#include "app/left_temporaries_at_launch.h"

#include <filesystem>
#include <vector>

#include "backgrounds/background_library.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/left_temporaries.h"
#include "platform/container.h"
#include "platform/dispatch_queue.h"
#include "platform/document.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"

namespace velto {

namespace {

// One pass over the library's folders, and another once what it left for its quiet time may have
// been quiet for it. Document queue.
void settleDocumentFolders() {
  // The folders are looked up here, where a disk that does not answer holds no window.
  LeftTemporaryFolders folders;
  folders.documents = {platform::Container::documents(), platform::Document::recoveryFolder()};
  // The cloud folder is written by a sync tool and other data roots too.
  if (auto cloud = DocumentManager::shared().documentsDirectory(true)) folders.shared.push_back(*cloud);
  folders.others = {platform::Container::palettes(), backgroundsDirectory()};
  settleLeftTemporaries(folders, [](SettledTemporaries settled) {
    if (!settled.settlesIn) return;
    // On the platform clock, through the main queue, which only hands the pass to the document
    // queue.
    platform::DispatchQueue::main()->after(*settled.settlesIn, [] {
      DocumentQueue::shared().addOperation([] { settleDocumentFolders(); });
    });
  });
}

}  // namespace

void settleLeftTemporariesAtLaunch() {
  DocumentQueue::shared().addOperation([] {
    settleDocumentFolders();
    // The program's own stores.
    platform::UserDefaults::removeLeftTemporaries();
    platform::KeyStore::shared().removeLeftTemporaries();
  });
}

}  // namespace velto
