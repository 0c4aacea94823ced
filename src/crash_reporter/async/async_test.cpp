/*
 * These tests cover the crash-path primitives: error strings, byte-order descriptors,
 * overflow-checked address offsets, string and memory routines, the retrying writen, the buffered
 * report file and its output limit, the checked task memory copy, port reference counts and page
 * allocation. ScriptedWrite supplies the results of the write calls made while it is in scope, and
 * the tests read back the chunks and bytes it recorded. FakeTask serves byte ranges at chosen
 * addresses and counts the reads that reach it. The pipe-fallback switch is process-wide, so the
 * parameterised copy fixture resets it in TearDown.
 */
#include "crash_reporter/async/async.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "crash_reporter/testing/fake_os.h"

namespace {

using crash::testing::FakeTask;
using crash::testing::ScriptedWrite;
using Kind = ScriptedWrite::Kind;

TEST(AsyncPrimitives, ErrorMessages) {
  EXPECT_STREQ(crash_async_strerror(CRASH_E_NONE), "No error");
  EXPECT_STREQ(crash_async_strerror(CRASH_E_NOMEM), "No memory available");
  EXPECT_STREQ(crash_async_strerror(CRASH_E_ACCESS), "Access denied");
  EXPECT_STREQ(crash_async_strerror(CRASH_E_NOTFOUND), "Not found");
  // Code 9 still has its own message, while 10 and negative codes fall to the generic text.
  EXPECT_STREQ(crash_async_strerror(9), "The input data is in an unknown or invalid format.");
  EXPECT_STREQ(crash_async_strerror(10), "Unhandled error code");
  EXPECT_STREQ(crash_async_strerror(-1), "Unhandled error code");
}

TEST(AsyncPrimitives, ByteOrders) {
  const crash_async_byteorder_t* little = crash_async_byteorder_little_endian();
  const crash_async_byteorder_t* big = crash_async_byteorder_big_endian();
  EXPECT_EQ(little->swap16(0x1234), 0x1234);
  EXPECT_EQ(little->swap64(0x0102030405060708ULL), 0x0102030405060708ULL);
  EXPECT_EQ(big->swap16(0x1234), 0x3412);
  EXPECT_EQ(big->swap32(0x01020304U), 0x04030201U);
  EXPECT_EQ(big->swap64(0x0102030405060708ULL), 0x0807060504030201ULL);
  // The probe reads the first byte of the integer 1, which is 1 only on a little-endian host. Both
  // descriptor checks above assume that.
  const std::uint32_t probe = 1;
  std::uint8_t first;
  std::memcpy(&first, &probe, 1);
  EXPECT_EQ(first, 1) << "the host-order descriptor is the little-endian one only on a little-endian host";
}

// The cases cover both directions. top-15 plus 32 passes UINT64_MAX, while plus 15 lands exactly
// on it. 16 minus 17 goes below zero, while minus 16 gives 0. INT64_MIN taken from top gives top
// minus 2^63, and taken from 5 goes below zero.
TEST(AsyncPrimitives, AddressOffsets) {
  struct Case {
    std::uint64_t base;
    std::int64_t offset;
    bool ok;
    std::uint64_t expected;
  };
  const std::uint64_t top = UINT64_MAX;
  for (const Case& c : {Case{top - 15, 32, false, 0}, Case{top - 15, 15, true, top}, Case{16, -17, false, 0},
                        Case{16, -16, true, 0}, Case{0, 0, true, 0}, Case{top, 0, true, top},
                        Case{top, INT64_MIN, true, top - (1ULL << 63)}, Case{5, INT64_MIN, false, 0}}) {
    // The sentinel 0xAAAA shows that a failed offset leaves the output unwritten. The nullptr call
    // shows that a null output still reports whether the offset fits.
    std::uint64_t result = 0xAAAA;
    EXPECT_EQ(crash_async_address_apply_offset(c.base, c.offset, &result), c.ok) << c.base << " + " << c.offset;
    EXPECT_EQ(result, c.ok ? c.expected : 0xAAAA) << "failure writes nothing";
    EXPECT_EQ(crash_async_address_apply_offset(c.base, c.offset, nullptr), c.ok);
  }
}

TEST(AsyncPrimitives, StringAndMemoryRoutines) {
  EXPECT_EQ(crash_async_strncmp("abX", "abY", 2), 0);
  EXPECT_EQ(crash_async_strncmp("abX", "abY", 3), 'X' - 'Y');
  EXPECT_EQ(crash_async_strncmp("abX", "zzz", 0), 0);
  EXPECT_EQ(crash_async_strncmp("ab", "ab", 10), 0);
  EXPECT_EQ(crash_async_strcmp("abc", "abc"), 0);
  EXPECT_LT(crash_async_strcmp("ab", "abc"), 0);
  // A signed char would make \xff negative. The expected 0xff - 'a' = 158 only holds if bytes are
  // compared unsigned.
  EXPECT_EQ(crash_async_strcmp("\xff", "a"), 0xff - 'a') << "bytes compare unsigned";
  char buffer[8] = "1234567";
  EXPECT_EQ(crash_async_memset(buffer, 'x', 0), buffer);
  EXPECT_STREQ(buffer, "1234567");
  // The low byte of 0x178 is 0x78, which is 'x'.
  crash_async_memset(buffer, 0x178, 3);
  EXPECT_STREQ(buffer, "xxx4567") << "only the low byte of the value fills";
  crash_async_memcpy(buffer + 3, "ABCD", 4);
  EXPECT_STREQ(buffer, "xxxABCD");
}

TEST(AsyncWriten, RetriesInterruptsAndAdvancesPastShortWrites) {
  {
    ScriptedWrite write;
    EXPECT_EQ(crash_async_writen(1, "", 0), 0);
    EXPECT_EQ(write.calls(), 0) << "length 0 makes no call";
  }
  {
    // The script gives interrupt, 3 bytes, interrupt, 2 bytes. The interrupts write nothing and
    // are retried. The fifth call, past the script, takes the remaining 3 bytes, which gives the
    // chunks {3, 2, 3}.
    ScriptedWrite write({{Kind::Interrupt}, {Kind::Short, 3}, {Kind::Interrupt}, {Kind::Short, 2}});
    EXPECT_GE(crash_async_writen(1, "abcdefgh", 8), 0);
    EXPECT_EQ(std::string(write.written().begin(), write.written().end()), "abcdefgh");
    EXPECT_EQ(write.chunks(), (std::vector<std::size_t>{3, 2, 3}));
    EXPECT_EQ(write.calls(), 5);
  }
  {
    // A failure after a short write ends the call with -1, even though 2 bytes already went out.
    ScriptedWrite write({{Kind::Short, 2}, {Kind::Fail}});
    EXPECT_EQ(crash_async_writen(1, "abcdefgh", 8), -1);
  }
}

// The limit is 100 bytes. The write of 60 fits. The write of 41 would make 101, so it is refused
// whole and nothing of it is counted or buffered. The write of 40 then reaches exactly 100, after
// which even one byte is refused.
TEST(AsyncFile, OutputLimitRefusesWholeWrites) {
  ScriptedWrite write;
  crash_async_file_t file;
  crash_async_file_init(&file, 1, 100);
  const std::vector<char> data(100, 'd');
  EXPECT_TRUE(crash_async_file_write(&file, data.data(), 60));
  EXPECT_FALSE(crash_async_file_write(&file, data.data(), 41));
  EXPECT_EQ(file.total_bytes, 60u);
  EXPECT_EQ(file.buflen, 60u) << "nothing of the refused write is buffered";
  EXPECT_TRUE(crash_async_file_write(&file, data.data(), 40));
  EXPECT_FALSE(crash_async_file_write(&file, data.data(), 1));
  EXPECT_TRUE(crash_async_file_flush(&file));
  EXPECT_EQ(write.written().size(), 100u);
}

TEST(AsyncFile, BufferingRules) {
  struct Case {
    const char* name;
    std::vector<std::size_t> writes;
    std::vector<std::size_t> chunksBeforeFlush;
    std::size_t buffered;
  };
  // The buffer holds 256 bytes. A write that fits the free space stays buffered. When it does not
  // fit, the buffered bytes go out first: 200 then 100 emits 200 and keeps 100. A write larger
  // than the buffer goes out directly, as 257 and 300 show. Each piece uses a new letter, so the
  // final text checks the order.
  for (const Case& c : {Case{"exactly the buffer", {256}, {}, 256}, Case{"one more than the buffer", {257}, {257}, 0},
                        Case{"200 then 100", {200, 100}, {200}, 100}, Case{"small ones fill", {100, 100, 56}, {}, 256},
                        Case{"buffered then large", {10, 300}, {10, 300}, 0}}) {
    SCOPED_TRACE(c.name);
    ScriptedWrite write;
    crash_async_file_t file;
    crash_async_file_init(&file, 1, 0);
    std::string expected;
    char next = 'a';
    for (std::size_t n : c.writes) {
      const std::string piece(n, next++);
      expected += piece;
      EXPECT_TRUE(crash_async_file_write(&file, piece.data(), piece.size()));
    }
    EXPECT_EQ(write.chunks(), c.chunksBeforeFlush);
    EXPECT_EQ(file.buflen, c.buffered);
    EXPECT_TRUE(crash_async_file_flush(&file));
    EXPECT_EQ(std::string(write.written().begin(), write.written().end()), expected) << "order kept";
  }
}

// A pipe gives a real descriptor. While the two scripted failures last, both the flush and the
// close fail, the 5 bytes stay buffered and the descriptor stays open. Once the script is gone,
// close delivers "hello" and closes the descriptor.
TEST(AsyncFile, FailedFlushKeepsBufferAndDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  crash_async_file_t file;
  crash_async_file_init(&file, fds[1], 0);
  ASSERT_TRUE(crash_async_file_write(&file, "hello", 5));
  {
    ScriptedWrite failing({{Kind::Fail}, {Kind::Fail}});
    EXPECT_FALSE(crash_async_file_flush(&file));
    EXPECT_EQ(file.buflen, 5u);
    EXPECT_FALSE(crash_async_file_close(&file));
  }
  EXPECT_NE(::fcntl(fds[1], F_GETFD), -1) << "the descriptor stays open after a failed close";
  EXPECT_TRUE(crash_async_file_close(&file));
  char got[6] = {};
  EXPECT_EQ(::read(fds[0], got, 5), 5);
  EXPECT_STREQ(got, "hello");
  EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);
  ::close(fds[0]);
}

// The 300-byte write is larger than the buffer and fails, yet it still counts toward total_bytes.
// A failed write therefore uses up part of the limit.
TEST(AsyncFile, WriteFailureStillCountsBytes) {
  ScriptedWrite write({{Kind::Fail}});
  crash_async_file_t file;
  crash_async_file_init(&file, 1, 1000);
  const std::string big(300, 'x');
  EXPECT_FALSE(crash_async_file_write(&file, big.data(), big.size()));
  EXPECT_EQ(file.total_bytes, 300u);
}

// The checked copy on the own task, through the kernel; the same table runs with the pipe
// fallback that takes over where process_vm_readv is refused.
class OwnTaskCopy : public ::testing::TestWithParam<bool> {
 protected:
  // The layout has three pages: a readable first page filled with i*7, a PROT_NONE second page and
  // an unmapped third page. Tests use these to tell a not-found result from an access-denied one.
  void SetUp() override {
    crash::os::set_force_pipe_fallback_for_testing(GetParam());
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Three pages: readable, PROT_NONE, unmapped.
    void* p = ::mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    base_ = static_cast<std::uint8_t*>(p);
    for (std::size_t i = 0; i < page_; ++i) base_[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(::mprotect(base_ + page_, page_, PROT_NONE), 0);
    ASSERT_EQ(::munmap(base_ + 2 * page_, page_), 0);
  }
  // Only two pages are unmapped here because SetUp already removed the third.
  void TearDown() override {
    crash::os::set_force_pipe_fallback_for_testing(false);
    ::munmap(base_, 2 * page_);
  }
  // Turns an offset into the mapping into the 64-bit address form the copy functions take.
  std::uint64_t at(std::size_t offset) const { return reinterpret_cast<std::uint64_t>(base_) + offset; }

  std::size_t page_ = 0;
  std::uint8_t* base_ = nullptr;
};

TEST_P(OwnTaskCopy, MapsKernelResults) {
  const crash::os::task_t self = crash::os::mach_task_self();
  std::vector<std::uint8_t> dest(64, 0xEE);
  // The unmapped page gives NOTFOUND. The PROT_NONE page gives ACCESS, even when the copy starts 4
  // readable bytes before it. An address plus offset past UINT64_MAX gives NOMEM.
  EXPECT_EQ(crash_async_task_memcpy(self, at(2 * page_), 0, dest.data(), 8), CRASH_E_NOTFOUND);
  EXPECT_EQ(crash_async_task_memcpy(self, at(page_), 0, dest.data(), 8), CRASH_E_ACCESS);
  EXPECT_EQ(crash_async_task_memcpy(self, at(page_ - 4), 0, dest.data(), 8), CRASH_E_ACCESS)
      << "a copy that runs into a protected page";
  EXPECT_EQ(crash_async_task_memcpy(self, at(0), 16, dest.data(), 32), CRASH_E_NONE);
  EXPECT_EQ(std::memcmp(dest.data(), base_ + 16, 32), 0);
  EXPECT_EQ(crash_async_task_memcpy(self, UINT64_MAX - 4, 16, dest.data(), 4), CRASH_E_NOMEM);

  std::uint32_t word = 0;
  // On this little-endian host, the big-endian descriptor byte-swaps the word read at offset 4.
  EXPECT_EQ(crash_async_task_read_uint32(self, crash_async_byteorder_big_endian(), at(4), 0, &word), CRASH_E_NONE);
  std::uint32_t expected;
  std::memcpy(&expected, base_ + 4, 4);
  EXPECT_EQ(word, __builtin_bswap32(expected));
  std::uint8_t byte = 0;
  // The offset -1 applied to at(10) reads base_[9].
  EXPECT_EQ(crash_async_task_read_uint8(self, at(10), -1, &byte), CRASH_E_NONE);
  EXPECT_EQ(byte, base_[9]);
}

// The copy starts half a page into the mapping and is page+64 bytes long, so it crosses into the
// second page.
TEST_P(OwnTaskCopy, CrossesPageBoundaries) {
  // A readable range spanning two pages of a fresh mapping.
  const std::size_t page = page_;
  auto* p = static_cast<std::uint8_t*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  for (std::size_t i = 0; i < 2 * page; ++i) p[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  std::vector<std::uint8_t> dest(page + 64);
  EXPECT_EQ(crash_async_task_memcpy(crash::os::mach_task_self(), reinterpret_cast<std::uint64_t>(p), page / 2,
                                    dest.data(), dest.size()),
            CRASH_E_NONE);
  EXPECT_EQ(std::memcmp(dest.data(), p + page / 2, dest.size()), 0);
  ::munmap(p, 2 * page);
}

// The lambda names the two instances Kernel and PipeFallback.
INSTANTIATE_TEST_SUITE_P(KernelAndPipe, OwnTaskCopy, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PipeFallback" : "Kernel"; });

// The 8 bytes at 0x1000 read as little-endian give 0x0807060504030201. 0x1008 lies just past that
// range, so it gives NOTFOUND. 17 bytes from 0x3000 reach the hole at 0x3010. Five reads reach the
// fake. UINT64_MAX plus 1 is rejected before any read.
TEST(FakeTaskCopy, ServesBuffersAndCountsCalls) {
  FakeTask task;
  task.addMemory(0x1000, {1, 2, 3, 4, 5, 6, 7, 8});
  task.addUnreadable(0x2000, 16);
  task.addMemory(0x3000, std::vector<std::uint8_t>(32, 0xAB));
  task.addUnmapped(0x3010, 8);
  std::uint64_t value = 0;
  EXPECT_EQ(crash_async_task_read_uint64(task.port(), crash_async_byteorder_little_endian(), 0x1000, 0, &value),
            CRASH_E_NONE);
  EXPECT_EQ(value, 0x0807060504030201ULL);
  std::uint8_t byte;
  EXPECT_EQ(crash_async_task_read_uint8(task.port(), 0x2000, 4, &byte), CRASH_E_ACCESS);
  EXPECT_EQ(crash_async_task_read_uint8(task.port(), 0x1008, 0, &byte), CRASH_E_NOTFOUND);
  std::uint8_t bytes[32];
  EXPECT_EQ(crash_async_task_memcpy(task.port(), 0x3000, 0, bytes, 16), CRASH_E_NONE);
  EXPECT_EQ(crash_async_task_memcpy(task.port(), 0x3000, 0, bytes, 17), CRASH_E_NOTFOUND) << "runs into the hole";
  EXPECT_EQ(task.vmReadCalls(), 5);
  EXPECT_EQ(crash_async_task_read_uint8(task.port(), UINT64_MAX, 1, &byte), CRASH_E_NOMEM);
  EXPECT_EQ(task.vmReadCalls(), 5) << "an overflowing address reaches no system call";
}

// crash_mach_thread_self returns the thread id without holding a reference, while mach_thread_self
// holds one. Adding 2 makes 3. Removing 4 would go below zero and is refused. Removing 3 reaches
// 0, after which deallocate no longer finds the name.
TEST(PortTable, ThreadSelfLeavesNoReference) {
  const crash::os::thread_t thread = crash_mach_thread_self();
  EXPECT_EQ(thread, static_cast<crash::os::thread_t>(::gettid()));
  EXPECT_EQ(crash::os::port_user_refs(thread), 0u);
  const crash::os::thread_t held = crash::os::mach_thread_self();
  EXPECT_EQ(crash::os::port_user_refs(held), 1u);
  EXPECT_EQ(crash::os::mach_port_mod_refs(crash::os::mach_task_self(), held, crash::os::MACH_PORT_RIGHT_SEND, 2),
            crash::os::KERN_SUCCESS);
  EXPECT_EQ(crash::os::port_user_refs(held), 3u);
  EXPECT_EQ(crash::os::mach_port_mod_refs(crash::os::mach_task_self(), held, crash::os::MACH_PORT_RIGHT_SEND, -4),
            crash::os::KERN_INVALID_VALUE);
  EXPECT_EQ(crash::os::mach_port_mod_refs(crash::os::mach_task_self(), held, crash::os::MACH_PORT_RIGHT_SEND, -3),
            crash::os::KERN_SUCCESS);
  EXPECT_EQ(crash::os::port_user_refs(held), 0u);
  EXPECT_EQ(crash::os::mach_port_deallocate(crash::os::mach_task_self(), held), crash::os::KERN_INVALID_NAME);
  EXPECT_EQ(crash::os::port_user_refs(crash::os::mach_task_self()), 1u) << "the task's own name stays";
}

// After vm_deallocate, reading the freed address reports NOTFOUND, as for any unmapped page.
TEST(VmAllocate, MapsAndUnmapsPages) {
  crash::os::vm_address_t address = 0;
  const crash::os::vm_size_t size = 4 * crash::os::vm_page_size();
  ASSERT_EQ(crash::os::vm_allocate(crash::os::mach_task_self(), &address, size, crash::os::VM_FLAGS_ANYWHERE),
            crash::os::KERN_SUCCESS);
  std::memset(reinterpret_cast<void*>(address), 0x5A, size);
  EXPECT_EQ(crash::os::vm_deallocate(crash::os::mach_task_self(), address, size), crash::os::KERN_SUCCESS);
  std::uint8_t byte;
  EXPECT_EQ(crash_async_task_read_uint8(crash::os::mach_task_self(), address, 0, &byte), CRASH_E_NOTFOUND);
}

}  // namespace
