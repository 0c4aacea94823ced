#include "platform/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/platform_fixture.h"

namespace platform {
namespace {

using CacheTest = testing::PlatformFixture;

TEST_F(CacheTest, StoresReplacesAndRemoves) {
  Cache<std::string, std::shared_ptr<int>> cache;
  EXPECT_EQ(cache.object("a"), std::nullopt);
  cache.set("a", std::make_shared<int>(1));
  cache.set("a", std::make_shared<int>(2));
  cache.set("b", std::make_shared<int>(3));
  EXPECT_EQ(**cache.object("a"), 2);
  EXPECT_EQ(cache.count(), 2u);
  cache.remove("a");
  cache.remove("missing");
  EXPECT_EQ(cache.object("a"), std::nullopt);
  EXPECT_EQ(cache.count(), 1u);
}

TEST_F(CacheTest, EmptiesOnMemoryWarning) {
  Cache<int, std::string> cache;
  cache.set(1, "thumbnail");
  NotificationCenter::defaultCenter().post("SomethingElse");
  EXPECT_EQ(cache.count(), 1u);
  NotificationCenter::defaultCenter().post(kDidReceiveMemoryWarningNotification);
  EXPECT_EQ(cache.count(), 0u);
  cache.set(2, "again");
  EXPECT_EQ(cache.object(2), "again");
}

TEST_F(CacheTest, ConcurrentUseWithMemoryWarningsAndDestruction) {
  constexpr int kThreads = 3;
  constexpr int kIterations = 2000;
  std::atomic<bool> stop{false};
  auto cache = std::make_unique<Cache<int, std::vector<int>>>();
  std::thread warner([&] {
    while (!stop.load()) NotificationCenter::defaultCenter().post(kDidReceiveMemoryWarningNotification);
  });
  std::vector<std::thread> users;
  for (int t = 0; t < kThreads; ++t) {
    users.emplace_back([&, t] {
      for (int i = 0; i < kIterations; ++i) {
        cache->set(i % 50, std::vector<int>(8, t));
        if (auto value = cache->object((i + 7) % 50)) {
          EXPECT_EQ(value->size(), 8u);
        }
        if (i % 10 == 0) cache->remove(i % 50);
      }
    });
  }
  for (auto& user : users) user.join();
  cache.reset();  // waits for a warning being delivered on the other thread
  stop = true;
  warner.join();
}

}  // namespace
}  // namespace platform
