/*
 * Tests memory objects against real pages of the own task and against a fake task's snapshots. The
 * fixture maps three pages and fills two with a pattern. It unmaps the third, so ranges can run
 * into unreadable memory. TearDown then checks that the task port's reference count is back where
 * it started, which proves every created object was freed. The cases cover copy semantics and kept
 * in-page offsets, shortening or refusal at unreadable pages, bounds checks of reads and pointer
 * checks, and the snapshot path of a foreign task.
 */
#include "crash_reporter/async/mobject.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "crash_reporter/testing/fake_os.h"

namespace {

namespace os = crash::os;

// Three fresh pages of the own task: filled with a pattern, the last one unmapped.
class OwnPages : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = os::vm_page_size();
    // All three pages are mapped together so they are contiguous. Unmapping the third then leaves
    // a hole directly after readable memory.
    void* p = ::mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    base_ = static_cast<std::uint8_t*>(p);
    // The byte value i * 7 makes neighbouring bytes differ, so memcmp and the big-endian read
    // would catch an offset mistake.
    for (std::size_t i = 0; i < 2 * page_; ++i) base_[i] = static_cast<std::uint8_t>(i * 7);
    ::munmap(base_ + 2 * page_, page_);
    // Records the reference count before any object exists.
    refsBefore_ = os::port_user_refs(os::mach_task_self());
  }
  void TearDown() override {
    ::munmap(base_, 2 * page_);
    EXPECT_EQ(os::port_user_refs(os::mach_task_self()), refsBefore_) << "every object gave back its task reference";
  }
  std::uint64_t addr(std::size_t offset) const { return reinterpret_cast<std::uint64_t>(base_) + offset; }

  std::size_t page_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint32_t refsBefore_ = 0;
};

TEST_F(OwnPages, ObjectsAreSnapshotsAtTheirInPageOffset) {
  struct Case {
    std::size_t offset;
    std::size_t length;
  };
  // The cases are: at a page start, mid-page, straddling a boundary, and longer than a page. With
  // a 4096-byte page, offset 4093 and length 10 cover bytes 4093 to 4102.
  for (const Case& c : {Case{0, 16}, Case{100, 200}, Case{page_ - 3, 10}, Case{17, page_ + 5}}) {
    crash_async_mobject_t m;
    ASSERT_EQ(crash_async_mobject_init(&m, os::mach_task_self(), addr(c.offset), c.length, true), CRASH_E_NONE);
    EXPECT_EQ(m.length, c.length);
    EXPECT_EQ(m.address % page_, addr(c.offset) % page_) << "in-page offset kept";
    // The slide is non-zero because the copy lives in a freshly mapped region.
    EXPECT_NE(m.slide, 0) << "the copy lies elsewhere";
    EXPECT_EQ(crash_async_mobject_base_address(&m), addr(c.offset));
    const std::uint8_t before = base_[c.offset];
    // Changes the source after creation; the object must still show the old byte.
    base_[c.offset] = static_cast<std::uint8_t>(before + 1);
    std::uint8_t seen = 0;
    EXPECT_EQ(crash_async_mobject_read_uint8(&m, addr(c.offset), 0, &seen), CRASH_E_NONE);
    EXPECT_EQ(seen, before) << "a write after creation is not seen";
    // Restores the byte before memcmp, so the comparison runs against the same contents the object
    // copied.
    base_[c.offset] = before;
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(m.address), base_ + c.offset, c.length), 0);
    crash_async_mobject_free(&m);
  }
}

TEST_F(OwnPages, UnmappedPagesShortenOrRefuse) {
  crash_async_mobject_t m;
  // Starts 8 bytes into the second page and asks for two pages. Only the rest of the second page
  // is readable.
  ASSERT_EQ(crash_async_mobject_init(&m, os::mach_task_self(), addr(page_ + 8), 2 * page_, false), CRASH_E_NONE);
  EXPECT_EQ(m.length, page_ - 8) << "the object ends where readable memory ends";
  crash_async_mobject_free(&m);
  // The same range with require_full is refused outright.
  EXPECT_EQ(crash_async_mobject_init(&m, os::mach_task_self(), addr(page_ + 8), 2 * page_, true), CRASH_E_NOMEM);
  // Starts on the unmapped third page, so nothing at all is readable.
  EXPECT_EQ(crash_async_mobject_init(&m, os::mach_task_self(), addr(2 * page_), 16, false), CRASH_E_NOMEM);
  // A zero length at a page start rounds to no pages.
  EXPECT_EQ(crash_async_mobject_init(&m, os::mach_task_self(), addr(0), 0, false), CRASH_E_NOMEM);

  // A protected page counts as unreadable too.
  ASSERT_EQ(::mprotect(base_ + page_, page_, PROT_NONE), 0);
  // From offset 16, the protected second page cuts the object at the end of the first page,
  // leaving page_ - 16 bytes.
  ASSERT_EQ(crash_async_mobject_init(&m, os::mach_task_self(), addr(16), 2 * page_, false), CRASH_E_NONE);
  EXPECT_EQ(m.length, page_ - 16);
  crash_async_mobject_free(&m);
  ::mprotect(base_ + page_, page_, PROT_READ | PROT_WRITE);
}

TEST_F(OwnPages, ReadsAndPointerChecksStayInside) {
  crash_async_mobject_t m;
  ASSERT_EQ(crash_async_mobject_init(&m, os::mach_task_self(), addr(40), 64, true), CRASH_E_NONE);
  const crash_async_byteorder_t* le = crash_async_byteorder_little_endian();
  std::uint32_t v32 = 0xAAAA;
  // Offset 60 plus 4 bytes ends exactly at 64. Offset 61 would need one byte past the end.
  EXPECT_EQ(crash_async_mobject_read_uint32(&m, le, addr(40), 60, &v32), CRASH_E_NONE);
  EXPECT_EQ(crash_async_mobject_read_uint32(&m, le, addr(40), 61, &v32), CRASH_E_INVAL) << "last 3 bytes";
  std::uint64_t v64 = 0;
  // A negative offset reaches before the object's start.
  EXPECT_EQ(crash_async_mobject_read_uint64(&m, le, addr(40), -1, &v64), CRASH_E_INVAL);
  std::uint16_t v16 = 0;
  EXPECT_EQ(crash_async_mobject_read_uint16(&m, crash_async_byteorder_big_endian(), addr(40), 2, &v16), CRASH_E_NONE);
  // In big-endian order the lower address holds the high byte.
  EXPECT_EQ(v16, static_cast<std::uint16_t>((base_[42] << 8) | base_[43]));

  EXPECT_TRUE(crash_async_mobject_verify_local_pointer(&m, m.address, 0, 64));
  EXPECT_FALSE(crash_async_mobject_verify_local_pointer(&m, m.address, 1, 64));
  EXPECT_FALSE(crash_async_mobject_verify_local_pointer(&m, m.address, INT64_MAX, 1)) << "overflowing offset";
  // A pointer near the top of the address space wraps when the offset of 8 is added.
  EXPECT_FALSE(crash_async_mobject_verify_local_pointer(&m, UINTPTR_MAX - 2, 8, 1));
  // A length of SIZE_MAX overflows the end computation.
  EXPECT_FALSE(crash_async_mobject_verify_local_pointer(&m, m.address, 0, SIZE_MAX));
  // Offset 63 is the last byte, so one byte fits and two do not.
  EXPECT_EQ(crash_async_mobject_remap_address(&m, addr(40), 63, 2), nullptr);
  EXPECT_EQ(crash_async_mobject_remap_address(&m, addr(40), 63, 1), reinterpret_cast<void*>(m.address + 63));
  crash_async_mobject_free(&m);
}

TEST(MemoryObjects, FakeTasksCopyExactlyTheReadableBytes) {
  crash::testing::FakeTask task;
  // The fake task holds 100 bytes at 0x10000. A request at 0x10010 can therefore copy only 100 -
  // 16 = 84 bytes.
  task.addMemory(0x10000, std::vector<std::uint8_t>(100, 0x5A));
  const std::uint32_t refs = os::port_user_refs(task.port());
  crash_async_mobject_t m;
  ASSERT_EQ(crash_async_mobject_init(&m, task.port(), 0x10010, 500, false), CRASH_E_NONE);
  EXPECT_EQ(m.length, 84U);
  // The snapshot stays live until the object is freed.
  EXPECT_EQ(task.liveSnapshots(), 1);
  EXPECT_EQ(os::port_user_refs(task.port()), refs + 1);
  crash_async_mobject_free(&m);
  EXPECT_EQ(task.liveSnapshots(), 0);
  EXPECT_EQ(os::port_user_refs(task.port()), refs);
  // With require_full the 500 bytes asked for exceed the 84 available. The second request falls
  // where the fake task has no memory.
  EXPECT_EQ(crash_async_mobject_init(&m, task.port(), 0x10010, 500, true), CRASH_E_NOMEM);
  EXPECT_EQ(crash_async_mobject_init(&m, task.port(), 0x20000, 5, false), CRASH_E_NOMEM);
}

}  // namespace
