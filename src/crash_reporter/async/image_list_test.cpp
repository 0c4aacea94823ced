/*
 * Tests the image list against synthetic 64-bit Mach-O images built in the test's own memory. The
 * first test appends images and rejects junk bytes. It checks address lookup at the text
 * boundaries and iteration order. It then removes an image and confirms its node waits on the free
 * list until the next append reuses it. It also confirms the task-port reference count returns to
 * its starting value once the list is freed. The second test has two writer threads repeatedly
 * appending and removing disjoint sets of images while three reader threads walk the list. It
 * checks that every entry a reader sees carries the fields it was built with.
 */
#include "crash_reporter/async/image_list.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crash_reporter/testing/macho_builder.h"
#include "crash_reporter/async/thread_state.h"

namespace {

namespace os = crash::os;
using crash::testing::MachoBuilder;

// A synthetic 64-bit image in the own task's memory.
std::vector<std::uint8_t> smallImage(std::uint8_t fill) {
  MachoBuilder b(true, false, CRASH_CPU_TYPE_ARM64, 0);
  b.addSection("__TEXT", "__text", std::vector<std::uint8_t>(64, fill));
  // Each image gets one 64-byte __text section filled with the given byte and a single symbol, so
  // all images share one layout.
  b.addSymbol({"_start", 0x0F, 1, 0, 0}, false);
  return b.build();
}

std::uint64_t addressOf(const std::vector<std::uint8_t>& bytes) { return reinterpret_cast<std::uint64_t>(bytes.data()); }

TEST(ImageList, LookupRemovalReuseAndReferences) {
  // Baseline reference count, compared against after the list is freed.
  const std::uint32_t refs = os::port_user_refs(os::mach_task_self());
  std::vector<std::uint8_t> a = smallImage(1), b = smallImage(2), c = smallImage(3);
  std::vector<std::uint8_t> junk(64, 0x11);
  crash_async_image_list_t* list = crash_nasync_image_list_init(os::mach_task_self());
  crash_nasync_image_list_append(list, addressOf(a), "a");
  // These bytes carry neither magic, so the Mach-O parser rejects them and nothing is appended.
  crash_nasync_image_list_append(list, addressOf(junk), "junk");  // left out silently
  crash_nasync_image_list_append(list, addressOf(b), "b");

  crash_async_image_list_set_reading(list, true);
  crash_async_image_t* found = crash_async_image_containing_address(list, addressOf(b));
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(crash_async_image_name(found), "b");
  const std::uint64_t text = crash_async_image_text_size(found);
  EXPECT_GT(text, 64U);
  // Containment is half-open: header + text - 1 is inside the image and header + text is not.
  EXPECT_EQ(crash_async_image_containing_address(list, addressOf(b) + text - 1), found);
  EXPECT_NE(crash_async_image_containing_address(list, addressOf(b) + text), found);
  EXPECT_EQ(crash_async_image_cpu_type(found), CRASH_CPU_TYPE_ARM64);
  std::vector<std::string> names;
  // Iteration passes null to start and then feeds back each returned image, all inside one
  // set_reading span.
  for (crash_async_image_t* i = nullptr; (i = crash_async_image_list_next(list, i)) != nullptr;) {
    names.push_back(crash_async_image_name(i));
  }
  crash_async_image_list_set_reading(list, false);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  crash_nasync_image_list_remove(list, addressOf(a));
  crash_nasync_image_list_remove(list, 0x1234);  // unknown: nothing changes
  // Removal retires the entry but keeps its node on the free list, because the remover counts as a
  // reader.
  EXPECT_EQ(crash_nasync_image_list_free_nodes_for_testing(list), 1U) << "the removed node waits on the free list";
  crash_nasync_image_list_append(list, addressOf(c), "c");
  EXPECT_EQ(crash_nasync_image_list_free_nodes_for_testing(list), 0U) << "the next append reuses it";
  names.clear();
  crash_async_image_list_set_reading(list, true);
  for (crash_async_image_t* i = nullptr; (i = crash_async_image_list_next(list, i)) != nullptr;) {
    names.push_back(crash_async_image_name(i));
  }
  crash_async_image_list_set_reading(list, false);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));
  // The list and each live image hold their own send right on the task, so the count is above
  // baseline here.
  EXPECT_GT(os::port_user_refs(os::mach_task_self()), refs);
  crash_nasync_image_list_free(list);
  EXPECT_EQ(os::port_user_refs(os::mach_task_self()), refs) << "list, images and objects hold no reference now";
}

// Writers append and remove images while readers walk: a walker sees each image whole (all its
// fields as built) and never a freed node (AddressSanitizer and ThreadSanitizer watch).
TEST(ImageList, ConcurrentWritersAndReaders) {
  constexpr int kImages = 8;
  constexpr int kRounds = 300;
  std::vector<std::vector<std::uint8_t>> images;
  for (int i = 0; i < kImages; ++i) images.push_back(smallImage(static_cast<std::uint8_t>(i)));
  // Reference text size, parsed directly from images[0]. Every smallImage has the same layout, so
  // all images must report this value.
  const std::uint64_t text = [&] {
    crash_async_macho_t m;
    EXPECT_EQ(crash_nasync_macho_init(&m, os::mach_task_self(), "x", addressOf(images[0])), CRASH_E_NONE);
    const std::uint64_t size = m.text_size;
    crash_nasync_macho_free(&m);
    return size;
  }();
  std::set<std::uint64_t> known;
  for (const auto& image : images) known.insert(addressOf(image));

  crash_async_image_list_t* list = crash_nasync_image_list_init(os::mach_task_self());
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<long> seen{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        // Writer w owns the images whose index has the same parity as w. The two writers never
        // append or remove the same image, yet they still contend on one list.
        for (int i = w; i < kImages; i += 2) {
          // The name is a temporary string; the Mach-O init copies it with strdup, so it need only
          // live for the call.
          crash_nasync_image_list_append(list, addressOf(images[i]), ("image" + std::to_string(i)).c_str());
        }
        for (int i = w; i < kImages; i += 2) crash_nasync_image_list_remove(list, addressOf(images[i]));
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        crash_async_image_list_set_reading(list, true);
        for (crash_async_image_t* i = nullptr; (i = crash_async_image_list_next(list, i)) != nullptr;) {
          const std::uint64_t header = crash_async_image_header_address(i);
          const std::string name = crash_async_image_name(i);
          // Any entry with an unknown header, a wrong text size or a name not starting with
          // "image" counts as a torn or stale read.
          if (known.count(header) == 0 || crash_async_image_text_size(i) != text || name.rfind("image", 0) != 0) {
            bad.fetch_add(1);
          }
          seen.fetch_add(1);
        }
        crash_async_image_list_set_reading(list, false);
      }
    });
  }
  // Writers are joined before done is set, so readers keep walking for as long as the list is
  // changing.
  threads[0].join();
  threads[1].join();
  done.store(true);
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(bad.load(), 0);
  crash_nasync_image_list_free(list);
}

}  // namespace
