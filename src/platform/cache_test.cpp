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

TEST_F(CacheTest, WithACostLimitTheLeastRecentlyUsedGoFirst) {
  Cache<std::string, std::string> cache;
  // Without a limit nothing goes, whatever the costs.
  for (const char* key : {"a", "b", "c", "d"}) cache.set(key, key, 100);
  EXPECT_EQ(cache.count(), 4u);
  EXPECT_EQ(cache.totalCost(), 400u);

  cache.setTotalCostLimit(250);  // lowering it evicts at once: "a" and "b" are the oldest
  EXPECT_EQ(cache.totalCost(), 200u);
  EXPECT_EQ(cache.object("a"), std::nullopt);
  EXPECT_EQ(cache.object("b"), std::nullopt);

  EXPECT_EQ(cache.object("c"), "c");  // a hit makes "c" the newest: "d" goes next
  cache.set("e", "e", 100);
  EXPECT_EQ(cache.object("d"), std::nullopt);
  EXPECT_EQ(cache.object("c"), "c");
  EXPECT_EQ(cache.object("e"), "e");

  cache.set("c", "c2", 50);  // a replaced entry counts its new cost and becomes the newest
  EXPECT_EQ(cache.totalCost(), 150u);
  cache.set("f", "f", 150);  // 300 in all: "e", now the oldest, goes
  EXPECT_EQ(cache.object("e"), std::nullopt);
  EXPECT_EQ(cache.totalCost(), 200u);
  EXPECT_EQ(cache.object("c"), "c2");

  cache.set("big", "big", 1000);  // alone over the limit, the newest entry still stays
  EXPECT_EQ(cache.count(), 1u);
  EXPECT_EQ(cache.object("big"), "big");
  cache.remove("big");
  EXPECT_EQ(cache.totalCost(), 0u);
  cache.set("g", "g", 10);
  NotificationCenter::defaultCenter().post(kDidReceiveMemoryWarningNotification);
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_EQ(cache.totalCost(), 0u);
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
  // Without a limit, and with one that evicts on most sets.
  for (const std::size_t limit : {std::size_t(0), std::size_t(20 * 8)}) {
    SCOPED_TRACE(limit == 0 ? "no limit" : "limited");
    std::atomic<bool> stop{false};
    auto cache = std::make_unique<Cache<int, std::vector<int>>>();
    cache->setTotalCostLimit(limit);
    std::thread warner([&] {
      while (!stop.load()) NotificationCenter::defaultCenter().post(kDidReceiveMemoryWarningNotification);
    });
    std::vector<std::thread> users;
    for (int t = 0; t < kThreads; ++t) {
      users.emplace_back([&, t] {
        for (int i = 0; i < kIterations; ++i) {
          cache->set(i % 50, std::vector<int>(8, t), 8);
          if (auto value = cache->object((i + 7) % 50)) {
            EXPECT_EQ(value->size(), 8u);
          }
          if (i % 10 == 0) cache->remove(i % 50);
        }
      });
    }
    for (auto& user : users) user.join();
    if (limit != 0) EXPECT_LE(cache->totalCost(), limit);
    cache.reset();  // waits for a warning being delivered on the other thread
    stop = true;
    warner.join();
  }
}

}  // namespace
}  // namespace platform
