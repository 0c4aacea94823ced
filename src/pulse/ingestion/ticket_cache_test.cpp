/*
 * Tests the shared ticket cache: repeated lookups return one instance, a second write replaces the
 * first for a key, clearing empties the cache, and concurrent writes and reads only ever see
 * well-formed tickets.
 */
#include "pulse/ingestion/ticket_cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

using TicketCacheTest = testing::PulseFixture;

TEST_F(TicketCacheTest, StoresReplacesAndClears) {
  const auto cache = TicketCache::sharedInstance();
  EXPECT_EQ(cache, TicketCache::sharedInstance());
  EXPECT_EQ(cache->ticketFor("k"), std::nullopt);
  cache->setTicket("p:one", "k");
  cache->setTicket("p:two", "k");
  EXPECT_EQ(cache->ticketFor("k"), "p:two");
  cache->clearCache();
  EXPECT_EQ(cache->ticketFor("k"), std::nullopt);
}

TEST_F(TicketCacheTest, ConcurrentWritesAndReads) {
  constexpr int kRounds = 20'000;
  const auto cache = TicketCache::sharedInstance();
  std::thread writer([&] {
    // Keys cycle through key0..key15, so once the writer finishes, every one of the 16 keys holds
    // a ticket.
    for (int i = 0; i < kRounds; ++i) cache->setTicket("p:" + std::to_string(i), "key" + std::to_string(i % 16));
  });
  int seen = 0;
  for (int i = 0; i < kRounds; ++i) {
    if (const auto ticket = cache->ticketFor("key" + std::to_string(i % 16))) {
      ++seen;
      EXPECT_EQ(ticket->rfind("p:", 0), 0u);
    }
  }
  writer.join();
  // Checked only after join, because reads made during writing may find keys not yet set.
  for (int k = 0; k < 16; ++k) EXPECT_TRUE(cache->ticketFor("key" + std::to_string(k)));
  (void)seen;
}

}  // namespace
}  // namespace tlm
