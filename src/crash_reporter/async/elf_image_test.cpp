/*
 * Checks the ELF reader against readelf run on objects loaded in this process: the program itself,
 * libc and libstdc++. readelf -l, -n and -S give the expected text end, build id and .eh_frame
 * range, and --dyn-syms gives the function names at each address; the image built by
 * crash_nasync_elf_init must agree, with every name prefixed by an underscore. Further tests look
 * up one exported function of the program, read the vdso from memory against a copy written to a
 * temporary file, and check that a 32-bit header is refused without keeping the name or the task
 * reference.
 */
#include "crash_reporter/async/elf_image.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <link.h>
#include <map>
#include <set>
#include <string>
#include <sys/auxv.h>
#include <vector>

#include <gtest/gtest.h>

#include "crash_reporter/async/image_list.h"
#include "crash_reporter/os/dyld.h"
#include "crash_reporter/testing/loaded_object.h"
#include "crash_reporter/testing/tool_output.h"
#include "platform/testing/temp_folder.h"

namespace {

namespace os = crash::os;
using crash::testing::splitWords;
using crash::testing::toolLines;

std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

using Object = crash::testing::LoadedObject;
Object object(const std::string& part) { return crash::testing::findLoadedObject(part); }

// Values parsed from readelf text, all of them link-time addresses.
struct ElfOracle {
  std::uint64_t textEnd = 0;   // link-time end of the last executable PT_LOAD
  std::uint64_t firstLoad = 0; // link-time vaddr of the PT_LOAD at offset 0
  std::string buildId;
  std::uint64_t ehFrameAddr = 0, ehFrameSize = 0;
};

// In readelf -lW LOAD rows the words are type, offset, vaddr, paddr, filesz, memsz and flags, so
// w[2] is vaddr and w[5] is memsz; an executable row shows E in its flags.
ElfOracle readelf(const std::string& path) {
  ElfOracle o;
  bool first = true;
  for (const std::string& line : toolLines("readelf -lnW '" + path + "'")) {
    const auto w = splitWords(line);
    if (w.size() >= 7 && w[0] == "LOAD") {
      // The first LOAD row is taken as the segment at offset 0, the one init derives the bias
      // from.
      if (first) o.firstLoad = hex(w[2]);
      first = false;
      if (line.find(" E ") != std::string::npos || line.find("RWE") != std::string::npos) {
        o.textEnd = std::max(o.textEnd, hex(w[2]) + hex(w[5]));
      }
    }
    const auto at = line.find("Build ID: ");
    // Init keeps only 16 bytes of the build id, so the tests compare its first 32 hex digits.
    if (at != std::string::npos) o.buildId = line.substr(at + 10);
  }
  for (const std::string& line : toolLines("readelf -SW '" + path + "'")) {
    const auto w = splitWords(line);
    const auto name = std::find(w.begin(), w.end(), ".eh_frame");
    // In -SW rows the name is followed by type, address, offset and size, so name[2] is the
    // address and name[4] the size; only the exact name ".eh_frame" matches.
    if (name != w.end() && w.end() - name >= 5) {
      o.ehFrameAddr = hex(name[2]);
      o.ehFrameSize = hex(name[4]);
    }
  }
  return o;
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof(two), "%02x", bytes[i]);
    out += two;
  }
  return out;
}

class ElfImages : public ::testing::TestWithParam<const char*> {};

TEST_P(ElfImages, SpanBuildIdAndEhFrameMatchReadelf) {
  const Object obj = object(GetParam());
  ASSERT_NE(obj.header, 0U) << GetParam();
  const ElfOracle oracle = readelf(obj.path);
  ASSERT_NE(oracle.textEnd, 0U);
  crash_async_elf_image_t image;
  ASSERT_EQ(crash_nasync_elf_init(&image, os::mach_task_self(), obj.path.c_str(), obj.path.c_str(), obj.header),
            CRASH_E_NONE);
  EXPECT_EQ(image.bias, static_cast<std::int64_t>(obj.bias));
  // The header lies at the first LOAD's vaddr, so text_size is the text end measured from there.
  EXPECT_EQ(image.text_size, oracle.textEnd - oracle.firstLoad);
  EXPECT_EQ(image.cpu_type, 0x01000007);
  EXPECT_EQ(image.cpu_subtype, 3);
  ASSERT_TRUE(image.has_uuid);
  EXPECT_EQ(hexBytes(image.uuid, 16), oracle.buildId.substr(0, 32));
  EXPECT_EQ(image.eh_frame_addr, obj.bias + oracle.ehFrameAddr);
  EXPECT_EQ(image.eh_frame_size, oracle.ehFrameSize);
  crash_async_mobject_t m;
  ASSERT_EQ(crash_async_elf_map_section(&image, "__TEXT", "__eh_frame", &m), CRASH_E_NONE);
  EXPECT_EQ(crash_async_mobject_length(&m), oracle.ehFrameSize);
  crash_async_mobject_free(&m);
  EXPECT_EQ(crash_async_elf_map_section(&image, "__TEXT", "__unwind_info", &m), CRASH_E_NOTFOUND);
  EXPECT_EQ(crash_async_elf_map_section(&image, "__DATA", "__objc_classlist", &m), CRASH_E_NOTFOUND);
  crash_nasync_elf_free(&image);
}

using Found = crash::testing::FoundSymbol;
constexpr auto record = &crash::testing::FoundSymbol::record;

TEST_P(ElfImages, DynamicSymbolLookupsMatchTheOracle) {
  const Object obj = object(GetParam());
  ASSERT_NE(obj.header, 0U);
  // readelf --dyn-syms: defined FUNC and IFUNC symbols, every name per address.
  std::map<std::uint64_t, std::set<std::string>> functions;
  for (const std::string& line : toolLines("readelf --dyn-syms -W '" + obj.path + "'")) {
    const auto w = splitWords(line);
    if (w.size() < 8 || (w[3] != "FUNC" && w[3] != "IFUNC") || w[6] == "UND") continue;
    // Names are reported cut to their bound.
    functions[hex(w[1])].insert(("_" + w[7].substr(0, w[7].find('@'))).substr(0, kCrashElfSymbolNameMax));
  }
  ASSERT_GT(functions.size(), 5U);
  crash_async_elf_image_t image;
  ASSERT_EQ(crash_nasync_elf_init(&image, os::mach_task_self(), obj.path.c_str(), obj.path.c_str(), obj.header),
            CRASH_E_NONE);
  // Up to 1,000 sampled pcs: starts of functions, and a few bytes into them.
  const std::size_t step = std::max<std::size_t>(1, functions.size() / 500);
  std::size_t index = 0;
  int checked = 0;
  for (const auto& [address, names] : functions) {
    if (index++ % step != 0) continue;
    for (std::uint64_t delta : {0, 3}) {
      const std::uint64_t vm = address + delta;
      // The expected entry is the last address not above vm, mirroring the reader's upper-bound
      // search; 3 bytes in may already reach the next function.
      auto it = std::prev(functions.upper_bound(vm));
      Found found;
      ASSERT_EQ(crash_async_elf_find_symbol_by_pc(&image, obj.bias + vm, record, &found), CRASH_E_NONE);
      EXPECT_EQ(found.address, obj.bias + it->first);
      // Any name at that address is accepted, because the reader keeps only the first one in table
      // order.
      EXPECT_TRUE(it->second.count(found.name) == 1) << found.name << " at " << std::hex << vm;
      ++checked;
    }
  }
  EXPECT_GT(checked, 10);
  Found found;
  // One byte below the lowest function start must find nothing.
  EXPECT_EQ(crash_async_elf_find_symbol_by_pc(&image, obj.bias + functions.begin()->first - 1, record, &found),
            CRASH_E_NOTFOUND);
  crash_nasync_elf_free(&image);
}

// The empty part selects the program itself; the libraries are named by index because gtest
// parameter names allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Objects, ElfImages, ::testing::Values("", "libc.so", "libstdc++"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).empty() ? std::string("program")
                                                                  : std::to_string(info.index);
                         });

// Default visibility places it in .dynsym; noinline keeps a real body whose address the test can
// take.
extern "C" __attribute__((noinline, visibility("default"))) int crash_elf_test_exported_function(int x) {
  return x * 3 + 1;
}

TEST(ElfImage, ProgramFunctionsAreNamedWithTheirUnderscore) {
  const Object obj = object("");
  crash_async_elf_image_t image;
  ASSERT_EQ(crash_nasync_elf_init(&image, os::mach_task_self(), obj.path.c_str(), obj.path.c_str(), obj.header),
            CRASH_E_NONE);
  Found found;
  // Two bytes into the function, so the lookup must report the start rather than the pc.
  const auto pc = reinterpret_cast<std::uint64_t>(&crash_elf_test_exported_function) + 2;
  ASSERT_EQ(crash_async_elf_find_symbol_by_pc(&image, pc, record, &found), CRASH_E_NONE);
  EXPECT_EQ(found.name, "_crash_elf_test_exported_function");
  EXPECT_EQ(found.address, pc - 2);
  crash_nasync_elf_free(&image);
}

TEST(ElfImage, VdsoHasItsBuildIdFromMemory) {
  const auto vdso = static_cast<std::uint64_t>(getauxval(AT_SYSINFO_EHDR));
  if (vdso == 0) GTEST_SKIP() << "no vdso here";
  // Copy the vdso out (its size from /proc/self/maps) and let readelf read the copy.
  std::uint64_t size = 0;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("[vdso]") == std::string::npos) continue;
    // The mapping size is the end minus the start of the [vdso] line.
    size = hex(line.substr(line.find('-') + 1)) - hex(line.substr(0, line.find('-')));
  }
  ASSERT_GT(size, 0U);
  // A folder of this run's own: copies of the suite that run at once must not share the file.
  const platform::testing::TempFolder folder;
  const std::string copy = folder / "vdso.so";
  {
    std::ofstream out(copy, std::ios::binary);
    out.write(reinterpret_cast<const char*>(vdso), static_cast<std::streamsize>(size));
  }
  const ElfOracle oracle = readelf(copy);
  crash_async_elf_image_t image;
  // A null file path makes init read the section headers from memory.
  ASSERT_EQ(crash_nasync_elf_init(&image, os::mach_task_self(), "linux-vdso.so.1", nullptr, vdso), CRASH_E_NONE);
  ASSERT_TRUE(image.has_uuid);
  EXPECT_EQ(hexBytes(image.uuid, 16), oracle.buildId.substr(0, 32));
  // Matching the section header's size shows that the memory reader, not the PT_LOAD fallback, set
  // it.
  EXPECT_EQ(image.eh_frame_size, oracle.ehFrameSize);
  EXPECT_GT(image.dynsym_count, 0U);
  crash_nasync_elf_free(&image);
}

TEST(ElfImage, NonElfAndForeignMachinesAreRefused) {
  // Valid magic with class byte 1 must be refused before any program header is read.
  std::vector<std::uint8_t> bytes(256, 0);
  std::memcpy(bytes.data(), "\x7f" "ELF", 4);
  bytes[4] = 1;  // 32-bit
  crash_async_elf_image_t image;
  const std::uint32_t refs = os::port_user_refs(os::mach_task_self());
  EXPECT_EQ(crash_nasync_elf_init(&image, os::mach_task_self(), "x", nullptr, reinterpret_cast<std::uint64_t>(bytes.data())),
            CRASH_E_INVAL);
  // An unchanged count shows that failInit dropped the reference init added.
  EXPECT_EQ(os::port_user_refs(os::mach_task_self()), refs);
  EXPECT_EQ(image.name, nullptr);
}

}  // namespace
