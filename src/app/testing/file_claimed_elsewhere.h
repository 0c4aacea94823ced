#pragma once
// Test helper: a file claimed for writing on a thread of its own until the helper goes, so that a
// read of the file (a document opening it on its file queue) waits until then, however long the
// test takes: a large picture read on a busy machine, made to order.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/dispatch_semaphore.h"
#include "platform/file_coordinator.h"
#include "platform/testing/wait.h"

namespace velto::testing {

class FileClaimedElsewhere {
 public:
  explicit FileClaimedElsewhere(const std::filesystem::path& file)
      : writer_([this, file] {
          platform::FileCoordinator().coordinateWriting(file, 0, [this](const std::filesystem::path&) {
            claimed_ = true;
            gate_.wait();
          });
        }) {
    EXPECT_TRUE(platform::testing::waitUntil([&] { return claimed_.load(); }));
  }
  ~FileClaimedElsewhere() {
    gate_.signal();
    writer_.join();
  }
  FileClaimedElsewhere(const FileClaimedElsewhere&) = delete;
  FileClaimedElsewhere& operator=(const FileClaimedElsewhere&) = delete;

 private:
  std::atomic<bool> claimed_{false};
  platform::DispatchSemaphore gate_;
  std::thread writer_;  // last: it uses the members above
};

}  // namespace velto::testing
