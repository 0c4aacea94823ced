#pragma once
// The base fixture of the document manager's tests: files under the temporary data root, the
// document queue run from the main thread, and the local and cloud document folders.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "documents/cloud_manager.h"
#include "documents/document_queue.h"
#include "documents/testing/document_queue_drain.h"
#include "platform/container.h"
#include "platform/testing/file_fixture.h"

namespace velto::testing {

class DocumentManagerFixture : public platform::testing::FileFixture {
 protected:
  void drain() { drainDocumentQueue(runLoop()); }
  // Main thread: runs `work` as one operation of the document queue, then drains.
  void onQueue(std::function<void()> work) {
    DocumentQueue::shared().addOperation(std::move(work));
    drain();
  }

  std::filesystem::path documents() const { return platform::Container::documents(); }
  std::filesystem::path cloudDocuments() const { return dataRoot() / "Cloud" / "Documents"; }
  // Writes `text` to `path` (making its folders); the path.
  std::filesystem::path put(const std::filesystem::path& path, const std::string& text = "doc") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
  }
};

}  // namespace velto::testing
