#include "app/left_temporaries_at_launch.h"

#include <filesystem>
#include <vector>

#include "backgrounds/background_library.h"
#include "colors/palettes_manager.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/left_temporaries.h"
#include "platform/container.h"
#include "platform/document.h"
#include "platform/key_store.h"
#include "platform/left_temporaries.h"
#include "platform/user_defaults.h"

namespace velto {

void settleLeftTemporariesAtLaunch() {
  DocumentQueue::shared().addOperation([] {
    // On the document queue: the folders are looked up there, where a disk that does not answer
    // holds no window.
    std::vector<std::filesystem::path> documents{platform::Container::documents(),
                                                 platform::Document::recoveryFolder()};
    if (auto cloud = DocumentManager::shared().documentsDirectory(true)) documents.push_back(*cloud);
    settleLeftTemporaries(documents, {platform::Container::palettes(), backgroundsDirectory()});
    // The program's own folders, and the palettes store's temporaries from before the mark.
    platform::UserDefaults::removeLeftTemporaries();
    platform::KeyStore::shared().removeLeftTemporaries();
    platform::removeLeftTemporaries(platform::Container::palettes(), PalettesManager::isEarlierTemporaryName);
  });
}

}  // namespace velto
