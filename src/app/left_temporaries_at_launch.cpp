#include "app/left_temporaries_at_launch.h"

#include <filesystem>
#include <vector>

#include "backgrounds/background_library.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/left_temporaries.h"
#include "platform/container.h"
#include "platform/document.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"

namespace velto {

void settleLeftTemporariesAtLaunch() {
  DocumentQueue::shared().addOperation([] {
    // On the document queue: the folders are looked up there, where a disk that does not answer
    // holds no window.
    LeftTemporaryFolders folders;
    folders.documents = {platform::Container::documents(), platform::Document::recoveryFolder()};
    // The cloud folder is written by a sync tool and other data roots too.
    if (auto cloud = DocumentManager::shared().documentsDirectory(true)) folders.shared.push_back(*cloud);
    folders.others = {platform::Container::palettes(), backgroundsDirectory()};
    settleLeftTemporaries(folders);
    // The program's own stores.
    platform::UserDefaults::removeLeftTemporaries();
    platform::KeyStore::shared().removeLeftTemporaries();
  });
}

}  // namespace velto
