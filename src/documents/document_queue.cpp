#include "documents/document_queue.h"

#include <memory>
#include <mutex>

namespace velto {

platform::OperationQueue& DocumentQueue::shared() {
  static std::once_flag once;
  // Never destroyed: operations may still be queued while the process exits, and static
  // destruction must not join the queue's thread under them.
  static std::shared_ptr<platform::OperationQueue>* queue = nullptr;
  std::call_once(once, [] {
    queue = new std::shared_ptr<platform::OperationQueue>(platform::OperationQueue::create(
        {.name = "", .maxConcurrentOperationCount = 1, .qos = platform::QoS::utility}));
  });
  return **queue;
}

}  // namespace velto
