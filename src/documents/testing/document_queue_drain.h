#pragma once
// Test helper: waits until the document queue and the main queue have both run dry.
#include <gtest/gtest.h>

#include "documents/document_queue.h"
#include "platform/testing/manual_run_loop.h"
#include "platform/testing/wait.h"

namespace velto::testing {

// Main thread. Operations of the document queue may wait for the main thread (an open document
// asked to let go of its file), so the main queue keeps running while the queue drains.
inline void drainDocumentQueue(platform::testing::ManualRunLoop& loop) {
  auto& queue = DocumentQueue::shared();
  EXPECT_TRUE(platform::testing::waitUntil(
      [&] { return queue.operationCount() == 0 && loop.pendingCount() == 0; }, &loop));
  loop.runUntilIdle();
}

}  // namespace velto::testing
