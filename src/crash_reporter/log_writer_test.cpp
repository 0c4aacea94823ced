/*
 * Tests the crash log writer by capturing the calling thread's state, writing live reports into
 * memory files, and decoding them with crash::Report or, for field order, with protoc's raw
 * decoding. writeReport goes through log_writer_test_capture, which hands
 * crash_async_thread_state_current the callback log_writer_test_write, which calls
 * crash_log_writer_write with the requested signal and, optionally, the state. The LogWriter
 * fixture gives each test a writer with the symbol-table strategy and an image list of the loaded
 * objects, then resets the sysctl and thread-enumeration overrides. Other tests compare
 * crash_writer_pack with protobuf-c, check number texts, and run a child program for reports made
 * at signal time.
 */
#include "crash_reporter/log_writer.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crash_reporter/async/symbolication.h"
#include "crash_reporter/format/report.h"
#include "crash_reporter/host_info.h"
#include "crash_reporter/os/sysctl.h"
#include "crash_reporter/os/threads.h"
#include "crash_reporter/testing/child_runner.h"
#include "crash_reporter/testing/fake_os.h"
#include "crash_reporter/testing/loaded_object.h"
#include "crash_reporter/testing/macho_fixture_loader.h"
#include "crash_reporter/testing/tool_output.h"
#include "pack_types.pb-c.h"
#include "platform/testing/build_path.h"
#include "platform/testing/temp_folder.h"

namespace os = crash::os;

namespace {

// Bytes ahead of the protobuf body of a report; rawLines skips them so protoc sees the message
// alone.
constexpr std::size_t kHeaderSize = 8;

// Writes into an anonymous in-memory file and reads the bytes back.
class MemoryFile {
 public:
  // The memfd is closed on exec, and the limit goes to crash_async_file_init unchanged.
  explicit MemoryFile(std::uint64_t limit = 0) : fd_(::memfd_create("report", MFD_CLOEXEC)) {
    crash_async_file_init(&file_, fd_, limit);
  }
  ~MemoryFile() { ::close(fd_); }
  crash_async_file_t* file() { return &file_; }
  // Flushes first so buffered bytes reach the fd, then sizes the result by seeking to the end;
  // pread at offset 0 makes the current file position irrelevant. An empty file skips the read.
  platform::Data bytes() {
    crash_async_file_flush(&file_);
    platform::Data out(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)));
    if (!out.empty()) {
      EXPECT_EQ(::pread(fd_, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    }
    return out;
  }

 private:
  int fd_;
  crash_async_file_t file_{};
};

// Everything log_writer_test_write needs, passed through the capture as void*; withState false
// makes the writer get a null thread state.
struct WriteRequest {
  crash_log_writer_t* writer;
  crash_async_image_list_t* images;
  crash_async_file_t* file;
  const crash_signal_record_t* signal;
  bool withState;
};

const crash_async_signal_record_t kSegv = {CRASH_SIGSEGV, 1, 0x10};  // SEGV_MAPERR
// The default signal of writeReport: the BSD record only, with no Mach exception.
const crash_signal_record_t kSegvRecord = {&kSegv, nullptr};

}  // namespace

// Dynamic symbols of the test program, so reports name them.
extern "C" crash_error_t log_writer_test_write(crash_async_thread_state_t* state, void* context) {
  // Runs inside the capture and returns the writer's own result, which log_writer_test_capture
  // passes back to writeReport's check.
  auto* request = static_cast<WriteRequest*>(context);
  return crash_log_writer_write(request->writer, crash_mach_thread_self(), request->images, request->file,
                                request->signal, request->withState ? state : nullptr);
}

// The capture's state is this function's own, as of the call.
extern "C" [[gnu::noinline]] crash_error_t log_writer_test_capture(WriteRequest* request) {
  // The empty asm after the call keeps it from becoming a tail jump, so this function's frame is
  // still on the stack while the state is captured and shows up by name in SymbolStrategy.
  const crash_error_t result = crash_async_thread_state_current(log_writer_test_write, request);
  asm volatile("" ::: "memory");
  return result;
}

namespace {

// The report of the calling thread, captured where this is called.
[[gnu::noinline]] platform::Data writeReport(crash_log_writer_t* writer, crash_async_image_list_t* images,
                                             const crash_signal_record_t* signal = &kSegvRecord, bool withState = true,
                                             std::uint64_t limit = 0) {
  // The MemoryFile outlives the write, and its bytes are read back before it closes.
  MemoryFile out(limit);
  WriteRequest request = {writer, images, out.file(), signal, withState};
  EXPECT_EQ(log_writer_test_capture(&request), CRASH_E_NONE);
  return out.bytes();
}

// An undecodable report fails the current test with the decoder's description and yields null,
// which callers then ASSERT against.
std::shared_ptr<const crash::Report> decode(const platform::Data& bytes) {
  auto report = crash::Report::createWithData(bytes);
  EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error().description);
  return report.ok() ? report.value() : nullptr;
}

// protoc's raw decoding of the message: each field as "<number>: value" or "<number> {".
std::vector<std::string> rawLines(const platform::Data& bytes) {
  // The body is written to a temporary file and fed to protoc through a shell redirect; the folder
  // removes it afterwards.
  platform::testing::TempFolder folder;
  const auto path = folder / "body.bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data() + kHeaderSize, 1, bytes.size() - kHeaderSize, f);
    std::fclose(f);
  }
  return crash::testing::toolLines(std::string(CRASH_TEST_PROTOC) + " --decode_raw < '" + path.string() + "'");
}

// The field numbers of one nesting level of a raw decoding: the top level, or the inside of
// every block that opens with `block` at the top level.
std::vector<std::vector<int>> rawFieldOrder(const std::vector<std::string>& lines, const std::string& block = "") {
  std::vector<std::vector<int>> out;
  int depth = 0;
  bool inside = false;
  if (block.empty()) out.emplace_back();
  for (const std::string& raw : lines) {
    // Blank lines are skipped; stoi then reads the leading number of both "5: 1" and "5 {".
    if (raw.find_first_not_of(' ') == std::string::npos) continue;
    const std::string line = raw.substr(raw.find_first_not_of(' '));
    const bool opens = line.back() == '{';
    const bool closes = line == "}";
    const int wanted = block.empty() ? 0 : 1;
    if (!closes && depth == wanted && (block.empty() || inside)) out.back().push_back(std::stoi(line));
    if (opens) {
      if (depth == 0 && !block.empty() && line == block + " {") {
        inside = true;
        out.emplace_back();
      }
      ++depth;
    }
    if (closes && --depth == 0) inside = false;
  }
  return out;
}

// Merges runs of the same number, so a repeated field counts once in an order check: {9, 3, 3, 4}
// gives {9, 3, 4}.
std::vector<int> collapsed(const std::vector<int>& numbers) {
  std::vector<int> out;
  for (int n : numbers) {
    if (out.empty() || out.back() != n) out.push_back(n);
  }
  return out;
}

// One entry per thread of the process; names starting with '.' cover "." and "..".
std::size_t taskEntries() {
  std::size_t n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  while (dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

// Two lowercase hex digits per byte, in order.
std::string hex(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    char two[3];
    std::snprintf(two, sizeof(two), "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// Threads that wait on a condition until released: the live reports' other threads.
class WaitingThreads {
 public:
  // When the wait ends all threads have counted themselves under the mutex and let it go only
  // inside their own wait, so each is blocked and already listed among the process's tasks.
  explicit WaitingThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        std::unique_lock lock(mutex_);
        ++started_;
        // One condition serves both directions: the constructor waits for started_, the threads
        // for released_, and each rechecks its own predicate.
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      });
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ == count; });
  }
  // Without setting released_ under the lock and notifying, the joins would wait forever.
  ~WaitingThreads() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool released_ = false;
  std::vector<std::thread> threads_;
};

class LogWriter : public ::testing::Test {
 protected:
  // The final false is the user-requested flag of the report; MissingSetUpValues passes true and
  // reads it back.
  void SetUp() override {
    ASSERT_EQ(crash_log_writer_init(&writer_, "org.velto.tests", "42", "1.2", CRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE,
                                    false),
              CRASH_E_NONE);
    images_ = crash_nasync_image_list_init(os::mach_task_self());
    crash::testing::appendLoadedObjects(images_);
  }
  // Overrides are process-wide, so they are cleared here to keep one test's failures out of the
  // next.
  void TearDown() override {
    crash_nasync_image_list_free(images_);
    crash_log_writer_free(&writer_);
    os::setSysctlOverrideForTesting(nullptr);
    os::set_thread_enumeration_failure_for_testing(false);
  }

  crash_log_writer_t writer_{};
  crash_async_image_list_t* images_ = nullptr;
};

// threadCount is taken once the two waiting threads exist, so it matches the task list at write
// time.
TEST_F(LogWriter, LiveWriteDecodesWithEveryThreadAndImage) {
  WaitingThreads others(2);
  const platform::Data custom = {0, 1, 2, 0xFF, 'x', 0};
  crash_log_writer_set_custom_data(&writer_, &custom);
  const std::size_t threadCount = taskEntries();
  const auto report = decode(writeReport(&writer_, images_));
  ASSERT_NE(report, nullptr);

  ASSERT_TRUE(report->hasMachineInfo());
  EXPECT_EQ(report->machineInfo()->modelName(), "x86_64");
  EXPECT_EQ(report->machineInfo()->processorInfo()->type(), 0x01000007U);
  EXPECT_EQ(report->machineInfo()->processorInfo()->subtype(), 3U);
  std::int32_t physical = 0, logical = 0;
  ASSERT_TRUE(crash_sysctl_int("hw.physicalcpu_max", &physical) && crash_sysctl_int("hw.logicalcpu_max", &logical));
  EXPECT_EQ(report->machineInfo()->processorCount(), static_cast<std::uint64_t>(physical));
  EXPECT_EQ(report->machineInfo()->logicalProcessorCount(), static_cast<std::uint64_t>(logical));

  ASSERT_TRUE(report->hasProcessInfo());
  EXPECT_EQ(report->processInfo()->processID(), static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(report->processInfo()->parentProcessID(), static_cast<std::uint64_t>(::getppid()));
  char exe[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  EXPECT_EQ(report->processInfo()->processPath(), std::string(exe));
  EXPECT_EQ(report->applicationInfo()->applicationIdentifier(), "org.velto.tests");
  EXPECT_EQ(report->applicationInfo()->applicationMarketingVersion(), "1.2");

  // Only the crashed thread must carry registers, 21 of them from rip to gs, and its first
  // register matches its first frame's instruction pointer.
  ASSERT_EQ(report->threads().size(), threadCount);
  int crashed = 0;
  for (const auto& thread : report->threads()) {
    if (!thread->crashed()) {
      // A waiting thread answers the suspension signal and is walked once the machine runs it; on
      // a busy machine that can be past the 200 ms deadline, and it is then written by its number
      // only. ThreadHandshake checks the answer itself, waiting for it.
      EXPECT_TRUE(thread->registers().empty());
      continue;
    }
    ++crashed;
    ASSERT_EQ(thread->registers().size(), 21U);
    EXPECT_EQ(thread->registers().front()->registerName(), "rip");
    EXPECT_EQ(thread->registers().back()->registerName(), "gs");
    EXPECT_EQ(thread->registers().front()->registerValue(), thread->stackFrames().front()->instructionPointer());
  }
  EXPECT_EQ(crashed, 1);

  std::vector<std::pair<std::string, std::string>> expected;
  // Reading is switched on around the walk of the list; the expected images keep list order, with
  // "" where no uuid is read.
  crash_async_image_list_set_reading(images_, true);
  for (auto* image = crash_async_image_list_next(images_, nullptr); image != nullptr;
       image = crash_async_image_list_next(images_, image)) {
    std::uint8_t uuid[16];
    expected.emplace_back(crash_async_image_name(image), crash_async_image_uuid(image, uuid) ? hex(uuid, 16) : "");
  }
  crash_async_image_list_set_reading(images_, false);
  ASSERT_EQ(report->images().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(report->images()[i]->imageName(), expected[i].first);
    EXPECT_EQ(report->images()[i]->imageUUID().value_or(""), expected[i].second) << expected[i].first;
  }
  ASSERT_TRUE(report->customData().has_value());
  EXPECT_EQ(*report->customData(), custom);
  EXPECT_EQ(report->signalInfo()->name(), "SIGSEGV");
  EXPECT_EQ(report->signalInfo()->code(), "SEGV_MAPERR");
  EXPECT_EQ(report->signalInfo()->address(), 0x10U);
}

// The exception and custom data are set so their fields appear in the top-level order as well.
TEST_F(LogWriter, FieldOrderOfTheStream) {
  const platform::LanguageException exception("Failure", "why", {}, {0x1234});
  crash_log_writer_set_exception(&writer_, exception);
  const platform::Data custom = {1, 2, 3};
  crash_log_writer_set_custom_data(&writer_, &custom);
  const std::vector<std::string> lines = rawLines(writeReport(&writer_, images_));
  ASSERT_FALSE(lines.empty());
  // Repeated top-level fields are collapsed first, so one entry per thread or image is enough.
  EXPECT_EQ(collapsed(rawFieldOrder(lines).front()), (std::vector<int>{9, 1, 8, 2, 7, 3, 4, 5, 6, 10}));
  EXPECT_EQ(rawFieldOrder(lines, "1"), (std::vector<std::vector<int>>{{1, 2, 5, 3, 4}}));
  // One order list per image block at the top level.
  const auto images = rawFieldOrder(lines, "4");
  ASSERT_FALSE(images.empty());
  for (const auto& image : images) {
    // The uuid is absent only for images without a build id.
    std::vector<int> order = image;
    // An image without field 4 has four fields: {2, 1, 3, 5} becomes {2, 1, 3, 4, 5}, so one
    // comparison covers both kinds.
    if (order.size() == 4) order.insert(order.begin() + 3, 4);
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 4, 5}));
  }
}

// --- Field encoder ---------------------------------------------------------------------------

platform::Data packed(std::uint32_t field, std::uint32_t type, const void* value, std::size_t* sized = nullptr) {
  // A null file makes crash_writer_pack only count, the sizing pass; both passes must agree with
  // the bytes that actually land in the file.
  MemoryFile out;
  const std::size_t written = crash_writer_pack(out.file(), field, type, value);
  if (sized != nullptr) *sized = crash_writer_pack(nullptr, field, type, value);
  platform::Data bytes = out.bytes();
  EXPECT_EQ(written, bytes.size());
  return bytes;
}

// protobuf-c's packing of a message with one field set is just that field's bytes, the reference
// for crash_writer_pack.
platform::Data referencePacking(const CrashTest__PackTypes& message) {
  platform::Data out(crash_test__pack_types__get_packed_size(&message));
  crash_test__pack_types__pack(&message, out.data());
  return out;
}

TEST(LogWriterPack, EveryTypeMatchesProtobufC) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::uint32_t field;
    const void* value;
    void (*set)(CrashTest__PackTypes* message);
  };
  static const std::int32_t int32Value = -5;
  static const std::int32_t sint32Value = -70000;
  static const std::int32_t sfixed32Value = -2;
  static const std::int64_t int64Value = -1234567890123;
  static const std::int64_t sint64Value = -9876543210;
  static const std::int64_t sfixed64Value = -3;
  static const std::uint32_t uint32Value = 0xFFFFFFFF;
  static const std::uint32_t fixed32Value = 0xDEADBEEF;
  static const std::uint64_t uint64Value = 0x8000000000000001ULL;
  static const std::uint64_t fixed64Value = 0x0102030405060708ULL;
  static const float floatValue = 1.5f;
  static const double doubleValue = -2.25;
  static const std::uint8_t boolValue = 1;
  static const std::int32_t enumValue = 300;
  static const char* const stringValue = "a text";
  static const std::uint8_t bytesData[] = {0, 1, 0x80, 0xFF};
  static const crash_writer_bytes_t bytesValue = {sizeof(bytesData), bytesData};
  static const std::uint64_t wideValue = 7;
  const Case cases[] = {
      {"int32", CRASH_WRITER_TYPE_INT32, 1, &int32Value, [](CrashTest__PackTypes* m) { m->has_f_int32 = 1; m->f_int32 = int32Value; }},
      {"sint32", CRASH_WRITER_TYPE_SINT32, 2, &sint32Value, [](CrashTest__PackTypes* m) { m->has_f_sint32 = 1; m->f_sint32 = sint32Value; }},
      {"sfixed32", CRASH_WRITER_TYPE_SFIXED32, 3, &sfixed32Value, [](CrashTest__PackTypes* m) { m->has_f_sfixed32 = 1; m->f_sfixed32 = sfixed32Value; }},
      {"int64", CRASH_WRITER_TYPE_INT64, 4, &int64Value, [](CrashTest__PackTypes* m) { m->has_f_int64 = 1; m->f_int64 = int64Value; }},
      {"sint64", CRASH_WRITER_TYPE_SINT64, 5, &sint64Value, [](CrashTest__PackTypes* m) { m->has_f_sint64 = 1; m->f_sint64 = sint64Value; }},
      {"sfixed64", CRASH_WRITER_TYPE_SFIXED64, 6, &sfixed64Value, [](CrashTest__PackTypes* m) { m->has_f_sfixed64 = 1; m->f_sfixed64 = sfixed64Value; }},
      {"uint32", CRASH_WRITER_TYPE_UINT32, 7, &uint32Value, [](CrashTest__PackTypes* m) { m->has_f_uint32 = 1; m->f_uint32 = uint32Value; }},
      {"fixed32", CRASH_WRITER_TYPE_FIXED32, 8, &fixed32Value, [](CrashTest__PackTypes* m) { m->has_f_fixed32 = 1; m->f_fixed32 = fixed32Value; }},
      {"uint64", CRASH_WRITER_TYPE_UINT64, 9, &uint64Value, [](CrashTest__PackTypes* m) { m->has_f_uint64 = 1; m->f_uint64 = uint64Value; }},
      {"fixed64", CRASH_WRITER_TYPE_FIXED64, 10, &fixed64Value, [](CrashTest__PackTypes* m) { m->has_f_fixed64 = 1; m->f_fixed64 = fixed64Value; }},
      {"float", CRASH_WRITER_TYPE_FLOAT, 11, &floatValue, [](CrashTest__PackTypes* m) { m->has_f_float = 1; m->f_float = floatValue; }},
      {"double", CRASH_WRITER_TYPE_DOUBLE, 12, &doubleValue, [](CrashTest__PackTypes* m) { m->has_f_double = 1; m->f_double = doubleValue; }},
      {"bool", CRASH_WRITER_TYPE_BOOL, 13, &boolValue, [](CrashTest__PackTypes* m) { m->has_f_bool = 1; m->f_bool = 1; }},
      {"enum", CRASH_WRITER_TYPE_ENUM, 14, &enumValue, [](CrashTest__PackTypes* m) { m->has_f_enum = 1; m->f_enum = CRASH_TEST__KIND__KIND_LARGE; }},
      {"string", CRASH_WRITER_TYPE_STRING, 15, stringValue, [](CrashTest__PackTypes* m) { m->f_string = const_cast<char*>(stringValue); }},
      {"bytes", CRASH_WRITER_TYPE_BYTES, 16, &bytesValue, [](CrashTest__PackTypes* m) {
         m->has_f_bytes = 1;
         m->f_bytes.len = sizeof(bytesData);
         m->f_bytes.data = const_cast<std::uint8_t*>(bytesData);
       }},
      {"wide field id", CRASH_WRITER_TYPE_UINT64, 536870911, &wideValue, [](CrashTest__PackTypes* m) { m->has_f_wide_id = 1; m->f_wide_id = wideValue; }},
  };
  // Each case sets exactly one field, so the reference packing is one tag and value and the
  // comparison covers the tag, wire type and value encoding of that type.
  for (const Case& c : cases) {
    CrashTest__PackTypes message = CRASH_TEST__PACK_TYPES__INIT;
    c.set(&message);
    std::size_t sized = 0;
    EXPECT_EQ(packed(c.field, c.type, c.value, &sized), referencePacking(message)) << c.what;
    EXPECT_EQ(sized, referencePacking(message).size()) << c.what << ": the sizing pass";
  }

  // A message: the tag and length of a body the caller writes next.
  CrashTest__Inner inner = CRASH_TEST__INNER__INIT;
  inner.has_value = 1;
  inner.value = 150;
  CrashTest__PackTypes outer = CRASH_TEST__PACK_TYPES__INIT;
  outer.f_message = &inner;
  // MESSAGE packs only tag and length; the body is packed separately and appended, and the pair
  // must equal protobuf-c's nested packing.
  const auto innerSize = static_cast<std::uint32_t>(crash_test__inner__get_packed_size(&inner));
  platform::Data mine = packed(17, CRASH_WRITER_TYPE_MESSAGE, &innerSize);
  const std::uint32_t value = 150;
  const platform::Data body = packed(1, CRASH_WRITER_TYPE_UINT32, &value);
  mine.insert(mine.end(), body.begin(), body.end());
  EXPECT_EQ(mine, referencePacking(outer));
}

TEST(LogWriterPack, VarintAndTagWidths) {
  const std::int32_t negative = -1;
  // A negative int32 takes ten varint bytes plus one byte for the tag of field 1.
  EXPECT_EQ(packed(1, CRASH_WRITER_TYPE_INT32, &negative).size(), 1U + 10U) << "sign-extended to 64 bits";
  const std::uint32_t zero = 0;
  // 2^29 * 8 = 2^32: the 32-bit routine would wrap it to 0.
  EXPECT_EQ(packed(1U << 29, CRASH_WRITER_TYPE_UINT32, &zero),
            (platform::Data{0x80, 0x80, 0x80, 0x80, 0x10, 0x00}));
}

// A type value outside the named ones aborts even in the sizing pass, where no file is given.
TEST(LogWriterPackDeathTest, UnknownTypeAborts) {
  const std::uint32_t value = 0;
  EXPECT_DEATH(crash_writer_pack(nullptr, 1, 17, &value), "");
}

// The buffer takes nine characters and a NUL: 123456789 gives "#123456789", cut to "#12345678",
// and INT32_MIN is cut to "#-2147483", both as snprintf cuts them.
TEST(LogWriterNumberText, HashAndDecimalCutToTheBuffer) {
  struct Case {
    std::int32_t number;
    const char* text;
  };
  for (const Case& c : {Case{99, "#99"}, Case{0, "#0"}, Case{-1, "#-1"}, Case{123456789, "#12345678"},
                        Case{INT32_MIN, "#-2147483"}}) {
    char out[kCrashWriterNumberTextSize];
    crash_writer_number_text(out, c.number);
    EXPECT_STREQ(out, c.text) << c.number;
    char reference[kCrashWriterNumberTextSize];
    std::snprintf(reference, sizeof(reference), "#%d", c.number);
    EXPECT_STREQ(out, reference) << "as snprintf would cut it";
  }
}

// --- Edge cases ------------------------------------------------------------------------------

TEST_F(LogWriter, CallingThreadWithoutStateAndEnumerationFailure) {
  WaitingThreads others(1);
  // With enumeration failing, the report can list only the calling thread, which is marked
  // crashed.
  os::set_thread_enumeration_failure_for_testing(true);

  const platform::Data withState = writeReport(&writer_, images_);
  const auto report = decode(withState);
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->threads().size(), 1U) << "only the calling thread is listed";
  EXPECT_TRUE(report->threads()[0]->crashed());

  // A one-thread report without the calling thread's state has no thread at all.
  const platform::Data without = writeReport(&writer_, images_, &kSegvRecord, false);
  // Field 3 never appears at the top level, and the report does not decode.
  const auto top = rawFieldOrder(rawLines(without)).front();
  EXPECT_EQ(std::count(top.begin(), top.end(), 3), 0);
  EXPECT_FALSE(crash::Report::createWithData(without).ok());
}

// 600 levels plus the test's own frames are more than the writer keeps, so the crashed thread
// shows exactly the cap.
[[gnu::noinline]] platform::Data recurseAndWrite(int depth, crash_log_writer_t* writer, crash_async_image_list_t* images) {
  if (depth == 0) return writeReport(writer, images);
  platform::Data result = recurseAndWrite(depth - 1, writer, images);
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
  return result;
}

TEST_F(LogWriter, FramesStopAt512) {
  const auto deep = decode(recurseAndWrite(600, &writer_, images_));
  ASSERT_NE(deep, nullptr);
  std::size_t crashedFrames = 0;
  for (const auto& thread : deep->threads()) {
    if (thread->crashed()) crashedFrames = thread->stackFrames().size();
  }
  EXPECT_EQ(crashedFrames, 512U);

  // 600 exception return addresses are cut to the same 512, and the std::nullopt reason is read
  // back as "".
  const platform::LanguageException exception("Many", std::nullopt, {}, std::vector<std::uint64_t>(600, 0x4000));
  crash_log_writer_set_exception(&writer_, exception);
  const auto report = decode(writeReport(&writer_, images_));
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(report->hasExceptionInfo());
  ASSERT_TRUE(report->exceptionInfo()->stackFrames().has_value());
  EXPECT_EQ(report->exceptionInfo()->stackFrames()->size(), 512U);
  EXPECT_EQ(report->exceptionInfo()->exceptionName(), "Many");
  EXPECT_EQ(report->exceptionInfo()->exceptionReason(), "") << "no reason is written as an empty text";
}

// Names of every symbolized frame over all threads, in thread and frame order.
std::vector<std::string> symbolNames(const crash::Report& report) {
  std::vector<std::string> names;
  for (const auto& thread : report.threads()) {
    for (const auto& frame : thread->stackFrames()) {
      if (frame->symbolInfo()) names.push_back(frame->symbolInfo()->symbolName());
    }
  }
  return names;
}

TEST_F(LogWriter, SymbolStrategy) {
  const auto named = decode(writeReport(&writer_, images_));
  ASSERT_NE(named, nullptr);
  const auto names = symbolNames(*named);
  EXPECT_NE(std::find(names.begin(), names.end(), "_log_writer_test_capture"), names.end())
      << "the capturing function, a dynamic symbol of the test program";

  crash_log_writer_t plain;
  // The none strategy, a null marketing version and a user-requested report: no frame is named and
  // the version reads empty.
  crash_log_writer_init(&plain, "org.velto.tests", "42", nullptr, CRASH_ASYNC_SYMBOL_STRATEGY_NONE, true);
  const auto unnamed = decode(writeReport(&plain, images_));
  ASSERT_NE(unnamed, nullptr);
  EXPECT_TRUE(symbolNames(*unnamed).empty());
  EXPECT_EQ(unnamed->applicationInfo()->applicationMarketingVersion().value_or(""), "");
  crash_log_writer_free(&plain);
}

// Exception frames whose return addresses lie inside methods of a Mach-O fixture carry the
// methods' names at strategy 3, as the metadata names them (without the category).
TEST_F(LogWriter, ExceptionFramesInFixtureMethodsNameTheMethods) {
  const std::string path = std::string(CRASH_MACHO_FIXTURE_DIR) + "/fixture-x86_64.dylib";
  auto fixture = crash::testing::MachoFixture::load(path);
  ASSERT_NE(fixture, nullptr);
  crash_nasync_image_list_append(images_, fixture->header(), path.c_str());
  std::map<std::string, std::uint64_t> address;
  // words[0] is the address and words[1] the type letter; the name starts two characters past that
  // letter. For example "0000000000001a30 t -[FixtureRoot instanceValue:]" maps "-[FixtureRoot
  // instanceValue:]" to 0x1a30.
  for (const std::string& line : crash::testing::fileLines(path + ".nm.txt")) {
    const auto words = crash::testing::splitWords(line);
    if (words.size() >= 3 && line.find('[') != std::string::npos) {
      address[line.substr(line.find(words[1] + " ") + 2)] = std::stoull(words[0], nullptr, 16);
    }
  }
  const std::pair<const char*, const char*> methods[] = {
      {"-[FixtureRoot instanceValue:]", "-[FixtureRoot instanceValue:]"},
      {"+[FixtureChild make]", "+[FixtureChild make]"},
      {"+[FixtureRoot(Extras) extraClassValue]", "+[FixtureRoot extraClassValue]"},
  };
  std::vector<std::uint64_t> returns;
  for (const auto& [oracle, expected] : methods) {
    ASSERT_NE(address.count(oracle), 0u) << oracle;
    // +2 puts each return address inside its method; the report must give back the method's start,
    // returns[i] - 2.
    returns.push_back(address[oracle] + static_cast<std::uint64_t>(fixture->slide()) + 2);
  }
  crash_log_writer_t writer;
  ASSERT_EQ(crash_log_writer_init(&writer, "org.velto.tests", "42", "1.2",
                                  CRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE | CRASH_ASYNC_SYMBOL_STRATEGY_OBJC, false),
            CRASH_E_NONE);
  crash_log_writer_set_exception(&writer, platform::LanguageException("Thrown", "in a method", {}, returns));
  const auto report = decode(writeReport(&writer, images_));
  // Writer and fixture are released before any ASSERT can return early.
  crash_log_writer_free(&writer);
  crash_nasync_image_list_remove(images_, fixture->header());
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(report->hasExceptionInfo() && report->exceptionInfo()->stackFrames().has_value());
  const auto& frames = *report->exceptionInfo()->stackFrames();
  ASSERT_EQ(frames.size(), std::size(methods));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_NE(frames[i]->symbolInfo(), nullptr) << methods[i].second;
    EXPECT_EQ(frames[i]->symbolInfo()->symbolName(), methods[i].second);
    EXPECT_EQ(frames[i]->symbolInfo()->startAddress(), returns[i] - 2);
  }
}

// Unknown signal 99 is named "#99" with code "#0", unknown SIGBUS code 77 is "#77", and SIGSEGV
// code 2 is SEGV_ACCERR; the Mach exception's type and codes come through unchanged in each case.
TEST_F(LogWriter, SignalTextsAndMachException) {
  struct Case {
    crash_async_signal_record_t bsd;
    const char* name;
    const char* code;
  };
  const std::uint64_t codes[] = {1, 0x10};
  const crash_mach_exception_t mach = {1, codes, 2};
  for (const Case& c : {Case{{99, 0, 0}, "#99", "#0"}, Case{{CRASH_SIGBUS, 77, 8}, "SIGBUS", "#77"},
                        Case{{CRASH_SIGSEGV, 2, 0x20}, "SIGSEGV", "SEGV_ACCERR"}}) {
    const crash_signal_record_t record = {&c.bsd, &mach};
    const auto report = decode(writeReport(&writer_, images_, &record));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->signalInfo()->name(), c.name);
    EXPECT_EQ(report->signalInfo()->code(), c.code);
    EXPECT_EQ(report->signalInfo()->address(), c.bsd.address);
    ASSERT_NE(report->machExceptionInfo(), nullptr);
    EXPECT_EQ(report->machExceptionInfo()->type(), 1U);
    EXPECT_EQ(report->machExceptionInfo()->codes(), (std::vector<std::uint64_t>{1, 0x10}));
  }
}

TEST_F(LogWriter, ImageWithoutBuildIdHasNoUuid) {
  // The library stays loaded until the report is written, so its header is still valid while the
  // writer reads it.
  void* handle = ::dlopen(CRASH_NO_BUILD_ID_LIBRARY, RTLD_NOW);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  const crash::testing::LoadedObject object = crash::testing::findLoadedObject("no_build_id");
  crash_nasync_image_list_append(images_, object.header, object.path.c_str());
  const auto report = decode(writeReport(&writer_, images_));
  ::dlclose(handle);
  ASSERT_NE(report, nullptr);
  int found = 0;
  for (const auto& image : report->images()) {
    if (image->imageName().find("no_build_id") == std::string::npos) continue;
    ++found;
    EXPECT_FALSE(image->hasImageUUID());
  }
  // Exactly one image matches the library's name, and it has no uuid.
  EXPECT_EQ(found, 1);
}

TEST_F(LogWriter, MissingSetUpValues) {
  // Only the hw.machine lookup fails, with EIO; init still succeeds and the report has no model
  // name.
  os::setSysctlOverrideForTesting([](const std::string& name, std::string*, int* error) {
    if (name != "hw.machine") return false;
    *error = EIO;
    return true;
  });
  crash_log_writer_t noModel;
  ASSERT_EQ(crash_log_writer_init(&noModel, "a", "1", nullptr, 0, false), CRASH_E_NONE);
  const auto report = decode(writeReport(&noModel, images_));
  ASSERT_NE(report, nullptr);
  EXPECT_FALSE(report->machineInfo()->modelName().has_value());
  crash_log_writer_free(&noModel);

  // A failing kern.proc.pid lookup makes init return CRASH_E_INVAL, with process, system and
  // machine values left empty while the application version and user-requested flag are set.
  os::setSysctlOverrideForTesting([](const std::string& name, std::string*, int* error) {
    if (name != "kern.proc.pid") return false;
    *error = ESRCH;
    return true;
  });
  crash_log_writer_t noProcess;
  EXPECT_EQ(crash_log_writer_init(&noProcess, "a", "1", "2", 1, true), CRASH_E_INVAL);
  EXPECT_EQ(noProcess.process_info.process_id, 0U);
  EXPECT_EQ(noProcess.process_info.process_path.length, 0U);
  EXPECT_EQ(noProcess.system_info.version.bytes, nullptr);
  EXPECT_EQ(noProcess.machine_info.cpu_type, 0U);
  EXPECT_STREQ(noProcess.application_info.version.bytes, "1");
  EXPECT_TRUE(noProcess.report_info.user_requested);
  crash_log_writer_free(&noProcess);
}

TEST_F(LogWriter, SetUpValuesOfThisHost) {
  // The path keeps its NUL; the kernel version is major.minor and a patch only when above 0.
  char exe[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  // The stored length counts the NUL: a 20-character path gives 21.
  ASSERT_EQ(writer_.process_info.process_path.length, static_cast<std::size_t>(n) + 1);
  EXPECT_EQ(writer_.process_info.process_path.bytes[n], '\0');
  EXPECT_EQ(writer_.machine_info.cpu_type, 0x01000007U);
  const std::string version(writer_.system_info.version.bytes, writer_.system_info.version.length);
  crash::HostInfoVersion kernel;
  utsname names{};
  ::uname(&names);
  crash::HostInfo::parseRelease(names.release, &kernel);
  std::string expected = std::to_string(kernel.major) + "." + std::to_string(kernel.minor);
  // A release parsed as 6.8.0 is expected as "6.8"; 6.8.12 as "6.8.12".
  if (kernel.revision >= 1) expected += "." + std::to_string(kernel.revision);
  EXPECT_EQ(version, expected);
  EXPECT_NE(hex(writer_.report_info.uuid, 16), std::string(32, '0'));
  // The high nibble of byte 6 holds a UUID's version.
  EXPECT_EQ(writer_.report_info.uuid[6] >> 4, 4) << "a version-4 identifier";
}

// The crash is dated by the wall clock that dates everything else the process records (the
// sessions a crash is filed under), whose seconds the kernel's coarse clock (which time() reads)
// shows only up to a tick late. Each attempt writes a report as soon as a new second has begun;
// the report must carry that second. An attempt tells a coarse date apart only when the coarse
// clock still showed the second before once the write was done; the test makes attempts until one
// does (on most machines the first), or skips when the coarse clock always caught up first.
TEST_F(LogWriter, TheCrashIsDatedByTheWallClockNotTheCoarseOne) {
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    timespec now{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
    // The next whole second, waited for on the absolute wall clock and resumed after each
    // interruption.
    const timespec next{now.tv_sec + 1, 0};
    // Returns once the wall clock has reached the next second.
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    timespec begun{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &begun), 0);
    const auto report = decode(writeReport(&writer_, images_));
    timespec coarse{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME_COARSE, &coarse), 0);
    ASSERT_NE(report, nullptr);
    ASSERT_TRUE(report->systemInfo() && report->systemInfo()->timestamp());
    const auto dated = std::chrono::floor<std::chrono::seconds>(report->systemInfo()->timestamp()->time_since_epoch());
    // GE rather than EQ, because the write may run past the second it began in.
    EXPECT_GE(dated.count(), begun.tv_sec) << "the crash is dated before the second it came in";
    // Only an attempt in which the coarse clock still lagged can tell the two clocks apart, so it
    // settles the test; every other attempt tries again.
    if (coarse.tv_sec < begun.tv_sec) return;
  }
  GTEST_SKIP() << "the coarse clock caught up with every new second before the write was done";
}

TEST_F(LogWriter, OutputChunksAndTheOutputLimit) {
  // While it lives, writes go to the script, which records each chunk and all bytes written.
  crash::testing::ScriptedWrite script;
  const platform::Data big(300 * 1024, 0xAB);
  crash_log_writer_set_custom_data(&writer_, &big);
  const std::string longName(400, 'n');
  const platform::LanguageException exception(longName, "r");
  crash_log_writer_set_exception(&writer_, exception);
  constexpr std::uint64_t kLimit = 256 * 1024;
  const platform::Data cut = writeReport(&writer_, images_, &kSegvRecord, true, kLimit);
  EXPECT_TRUE(cut.empty()) << "everything went through the write hook";
  for (std::size_t chunk : script.chunks()) {
    // Every chunk fits the file buffer, except one exactly as long as the 400-character exception
    // name.
    EXPECT_TRUE(chunk <= kCrashAsyncFileBufferSize || chunk == longName.size()) << chunk;
  }
  // The custom data did not fit and was dropped whole: the report ends with its tag and length.
  const std::vector<std::uint8_t>& written = script.written();
  // The whole report stays under the limit, since the 300 KiB custom data is left out.
  ASSERT_LT(written.size(), kLimit);
  const std::vector<std::uint8_t> tail(written.end() - 4, written.end());
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{0x52, 0x80, 0xE0, 0x12}));
  EXPECT_FALSE(crash::Report::createWithData(written.data(), written.size()).ok());
}

TEST(LogWriterDeathTest, SecondExceptionFailsItsCheck) {
  crash_log_writer_t writer;
  crash_log_writer_init(&writer, "a", "1", nullptr, 0, false);
  const platform::LanguageException exception("First", "reason");
  crash_log_writer_set_exception(&writer, exception);
  // A second exception on the same writer fails the check that names has_exception == false.
  EXPECT_DEATH(crash_log_writer_set_exception(&writer, exception), "has_exception == false");
  crash_log_writer_free(&writer);
}

// --- Child processes ---------------------------------------------------------------------------

std::shared_ptr<const crash::Report> childReport(const crash::testing::ChildResult& result) {
  // Null when the child wrote no report file, so callers can ASSERT on it.
  const auto it = result.files.find("live_report.crash");
  if (it == result.files.end()) return nullptr;
  return decode(platform::Data(it->second.begin(), it->second.end()));
}

// True when any frame of the thread is named `name`.
bool hasSymbol(const crash::ReportThreadInfo& thread, const std::string& name) {
  for (const auto& frame : thread.stackFrames()) {
    if (frame->symbolInfo() && frame->symbolInfo()->symbolName() == name) return true;
  }
  return false;
}

TEST(LogWriterChild, HandshakeStopsWalksAndResumesEveryThread) {
  // The child's report must list six threads; it must exit 0, print that every thread advanced,
  // and leave no tripwire file.
  const auto result = crash::testing::runChild(CRASH_CHILD_PATH, {"handshake"});
  SCOPED_TRACE(result.describe());
  ASSERT_FALSE(result.timedOut);
  EXPECT_TRUE(result.exited && result.exitCode == 0);
  EXPECT_EQ(result.out, "advanced\n") << "every thread ran on after the write";
  EXPECT_EQ(result.files.count("tripwire"), 0U) << "the write allocated";
  const auto report = childReport(result);
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->threads().size(), 6U);
  int unwalked = 0;
  for (const auto& thread : report->threads()) {
    if (thread->stackFrames().empty()) {
      ++unwalked;
      EXPECT_FALSE(thread->crashed()) << "a thread without frames has only its number and flag";
    }
  }
  // The spinner, the pauser and the waiter answer the suspension signal once they are scheduled:
  // one the machine did not run within the 200 ms deadline is written by its number only, like
  // the thread that blocks every signal. The parked thread needs no scheduling.
  int late = 0;
  for (const char* name : {"_handshake_spinner", "_handshake_pauser", "_handshake_waiter", "_handshake_parked"}) {
    const auto match = std::find_if(report->threads().begin(), report->threads().end(),
                                    [&](const auto& thread) { return hasSymbol(*thread, name); });
    // The parked thread must always be found by name; the other three are counted late when none
    // of their frames carry their names.
    if (match == report->threads().end() && std::string(name) != "_handshake_parked") {
      ++late;
      continue;
    }
    ASSERT_NE(match, report->threads().end()) << name;
    const auto& first = (*match)->stackFrames().front()->symbolInfo();
    if (std::string(name) == "_handshake_spinner") {
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->symbolName(), name) << "the spinner stops in its own loop";
    } else if (std::string(name) == "_handshake_parked") {
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->symbolName(), name) << "the parked thread shows the context it recorded";
    } else if (first != nullptr) {
      // When a pauser or waiter frame is named, it is not the thread's own function, since they
      // stop inside the library call they wait in.
      EXPECT_NE(first->symbolName(), name) << "stops inside the C library or the vdso";
    }
  }
  // Unwalked threads are the one blocking every signal plus each one counted late.
  EXPECT_EQ(unwalked, 1 + late) << "the thread that blocks every signal, and those that answered late";
}

TEST(LogWriterChild, TripwireCatchesAnAllocation) {
  const auto result = crash::testing::runChild(CRASH_CHILD_PATH, {"tripwire"});
  SCOPED_TRACE(result.describe());
  // The child prints "no tripwire" when it cannot arm one, and then the test is skipped.
  if (result.out == "no tripwire\n") GTEST_SKIP() << "sanitizer builds keep their own allocator";
  // An armed tripwire makes the child exit with 99 and record "malloc" as the allocation that set
  // it off.
  EXPECT_TRUE(result.exited && result.exitCode == 99);
  ASSERT_EQ(result.files.count("tripwire"), 1U);
  EXPECT_EQ(result.files.at("tripwire"), "malloc");
}

TEST(LogWriterChild, ReportFromTheSignalHandlerAllocatesNothing) {
  const auto result = crash::testing::runChild(CRASH_CHILD_PATH, {"report-segv"});
  SCOPED_TRACE(result.describe());
  ASSERT_FALSE(result.timedOut);
  // The child must die by SIGSEGV after writing its report, with no tripwire file left; any
  // tripwire text is shown on failure.
  EXPECT_TRUE(result.signaled && result.signal == SIGSEGV);
  EXPECT_EQ(result.files.count("tripwire"), 0U) << (result.files.count("tripwire") ? result.files.at("tripwire") : "");
  const auto report = childReport(result);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->signalInfo()->name(), "SIGSEGV");
  EXPECT_EQ(report->signalInfo()->code(), "SEGV_MAPERR");
  EXPECT_EQ(report->signalInfo()->address(), 0x10U);
  // The report must list both threads, and the crashed one must always carry frames.
  EXPECT_EQ(report->threads().size(), 2U);
  // The waiter answers the suspension signal once the machine runs it, which on a busy machine can
  // be past the 200 ms deadline: then it is written by its number only. The crashed thread always
  // has its frames.
  for (const auto& thread : report->threads()) {
    if (thread->crashed()) EXPECT_FALSE(thread->stackFrames().empty());
  }
}

}  // namespace
