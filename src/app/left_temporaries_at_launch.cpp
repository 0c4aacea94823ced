#include "app/left_temporaries_at_launch.h"

#include <filesystem>
#include <vector>

#include "backgrounds/background_library.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/left_temporaries.h"
#include "platform/container.h"
#include "platform/document.h"

namespace velto {

void settleLeftTemporariesAtLaunch() {
  DocumentQueue::shared().addOperation([] {
    // On the document queue: the folders are looked up there, where a disk that does not answer
    // holds no window.
    std::vector<std::filesystem::path> documents{platform::Container::documents(),
                                                 platform::Document::recoveryFolder()};
    if (auto cloud = DocumentManager::shared().documentsDirectory(true)) documents.push_back(*cloud);
    settleLeftTemporaries(documents, {platform::Container::palettes(), backgroundsDirectory()});
  });
}

}  // namespace velto
