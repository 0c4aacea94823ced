#include "crash_reporter/async/objc_metadata.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/symbolication.h"
#include "crash_reporter/testing/fake_os.h"
#include "crash_reporter/testing/loaded_object.h"
#include "crash_reporter/testing/macho_fixture_loader.h"
#include "crash_reporter/testing/tool_output.h"

namespace {

namespace os = crash::os;
using crash::testing::FoundSymbol;
using crash::testing::MachoFixture;
using crash::testing::RealizeOptions;
using crash::testing::fileLines;
using crash::testing::splitWords;
using crash::testing::toolLines;

std::string fixturePath(const std::string& arch) {
  return std::string(CRASH_MACHO_FIXTURE_DIR) + "/fixture-" + arch + ".dylib";
}

// A method as the oracle names it: llvm-nm's "-[Class(Category) selector]" with the category
// dropped, since a method is named after the class it is attached to.
struct OracleMethod {
  std::uint64_t address;
  std::string name;
};

std::string withoutCategory(const std::string& name) {
  const auto open = name.find('(');
  if (open == std::string::npos) return name;
  const auto close = name.find(')', open);
  return name.substr(0, open) + name.substr(close + 1);
}

// Methods in address order; of several at one address only the first listed (llvm-nm sorts
// names at one address, which for the fixture is also the walk order).
std::vector<OracleMethod> oracleMethods(const std::string& path) {
  std::vector<OracleMethod> methods;
  for (const std::string& line : fileLines(path + ".nm.txt")) {
    const auto bracket = line.find(" t ");
    if (bracket == std::string::npos || line.find('[') == std::string::npos) continue;
    const std::uint64_t address = std::stoull(line.substr(0, bracket), nullptr, 16);
    if (!methods.empty() && methods.back().address == address) continue;
    methods.push_back({address, withoutCategory(line.substr(bracket + 3))});
  }
  return methods;
}

// A fixture announced as a Mach-O image of the own task.
struct ObjcImage {
  explicit ObjcImage(const std::string& arch, const RealizeOptions& options = {})
      : path(fixturePath(arch)), fixture(MachoFixture::load(path, options)) {
    image.format = CRASH_ASYNC_IMAGE_MACHO;
    ready = fixture != nullptr &&
            crash_nasync_macho_init(&image.macho, os::mach_task_self(), path.c_str(), fixture->header()) == CRASH_E_NONE;
  }
  ~ObjcImage() {
    if (ready) crash_nasync_macho_free(&image.macho);
  }
  std::uint64_t at(std::uint64_t vmaddr) const { return vmaddr + static_cast<std::uint64_t>(fixture->slide()); }

  std::string path;
  std::unique_ptr<MachoFixture> fixture;
  crash_async_image_t image{};
  bool ready = false;
};

struct Cache {
  Cache() { crash_async_objc_cache_init(&cache); }
  ~Cache() { crash_async_objc_cache_free(&cache); }
  crash_async_objc_cache_t cache;
};

// The name a lookup gives (strategy 2 unless said), or the error as text.
std::string nameAt(ObjcImage& fx, crash_async_objc_cache_t* cache, std::uint64_t pc, std::uint32_t strategy = 2) {
  FoundSymbol found;
  const crash_error_t err = crash_async_find_symbol(&fx.image, strategy, cache, pc, FoundSymbol::record, &found);
  if (err != CRASH_E_NONE) return "error " + std::to_string(err);
  return found.name;
}

std::uint64_t oracleAddress(const std::string& path, const std::string& name) {
  for (const std::string& line : fileLines(path + ".nm.txt")) {
    const auto words = splitWords(line);
    if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) {
      return std::stoull(words[0], nullptr, 16);
    }
  }
  return 0;
}

struct Variant {
  const char* arch;
  const char* form;
  RealizeOptions options;
};

std::string variantName(const ::testing::TestParamInfo<Variant>& info) {
  return std::string(info.param.arch) + "_" + info.param.form;
}

class ObjcFixtures : public ::testing::TestWithParam<Variant> {};

// Every method the oracle lists is named at its implementation and inside it, as the linker
// named it, in each form a realized class can take.
TEST_P(ObjcFixtures, EveryMethodOfTheOracleIsNamed) {
  ObjcImage fx(GetParam().arch, GetParam().options);
  ASSERT_TRUE(fx.ready) << fx.path;
  const auto methods = oracleMethods(fx.path);
  ASSERT_GE(methods.size(), 8u);
  Cache cache;
  for (const OracleMethod& m : methods) {
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(m.address)), m.name) << std::hex << m.address;
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(m.address) + 2), m.name) << "inside, " << std::hex << m.address;
  }
  EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(methods.front().address) - 1), "error 8") << "below every method";

  // The metadata dump lists the same selectors as the implementations found.
  const auto dump = fileLines(fx.path + ".objc-meta-data.txt");
  int imps = 0;
  for (const std::string& line : dump) {
    const auto words = splitWords(line);
    if (words.size() >= 2 && words[0] == "imp" && (words[1][0] == '-' || words[1][0] == '+')) ++imps;
  }
  EXPECT_GE(imps, 6) << "oracle dump of the class methods";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ObjcFixtures,
    ::testing::Values(Variant{"x86_64", "plain", {}}, Variant{"arm64", "plain", {}},
                      Variant{"x86_64", "copied", {true, RealizeOptions::Form::CopiedReadOnly, false, {}}},
                      Variant{"arm64", "extension", {true, RealizeOptions::Form::Extension, false, {}}},
                      Variant{"x86_64", "nonpointer_isa", {true, RealizeOptions::Form::Plain, true, {}}}),
    variantName);

TEST(ObjcMetadata, UnrealizedClassesAndTheirCategoriesAreSkipped) {
  const std::string path = fixturePath("x86_64");
  const auto addr = [&](const char* name) { return oracleAddress(path, name); };
  struct Case {
    std::vector<std::string> unrealized;
    const char* pcAt;
    const char* expected;
  };
  const Case cases[] = {
      // The root class and its category drop out; the other classes are still named.
      {{"FixtureRoot"}, "-[FixtureChild childValue]", "-[FixtureChild childValue]"},
      {{"FixtureRoot"}, "-[FixtureRoot(Extras) extraValue]", "-[FixtureOther twinOne]"},
      {{"FixtureRoot"}, "-[FixtureRoot instanceValue:]", "error 8"},
      // The class of the last category is unrealized: the best of the others is reported.
      {{"FixtureOther"}, "-[FixtureOther(Late) lateValue]", "+[FixtureRoot extraClassValue]"},
      {{"FixtureOther"}, "-[FixtureOther twinTwo]", "+[FixtureChild make]"},
      {{"FixtureRoot", "FixtureChild", "FixtureOther"}, "-[FixtureOther(Late) lateValue]", "error 8"},
  };
  for (const Case& c : cases) {
    RealizeOptions options;
    options.unrealized = c.unrealized;
    ObjcImage fx("x86_64", options);
    ASSERT_TRUE(fx.ready);
    Cache cache;
    ASSERT_NE(addr(c.pcAt), 0u) << c.pcAt;
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(addr(c.pcAt))), c.expected) << c.pcAt;
  }
}

TEST(ObjcMetadata, FirstOfTwoMethodsSharingAnImplementationIsNamed) {
  ObjcImage fx("arm64");
  ASSERT_TRUE(fx.ready);
  Cache cache;
  const std::uint64_t one = oracleAddress(fx.path, "-[FixtureOther twinOne]");
  ASSERT_EQ(one, oracleAddress(fx.path, "-[FixtureOther twinTwo]")) << "the linker folded the twins";
  EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(one)), "-[FixtureOther twinOne]");
}

TEST(ObjcMetadata, StrategyThreePrefersTheMethodAtEqualStartsAndTheCloserStart) {
  const std::string path = fixturePath("x86_64");
  const std::uint64_t extra = oracleAddress(path, "-[FixtureRoot(Extras) extraValue]");
  const std::uint64_t late = oracleAddress(path, "-[FixtureOther(Late) lateValue]");
  const std::uint64_t add = oracleAddress(path, "_fixture_add");
  {
    ObjcImage fx("x86_64");
    ASSERT_TRUE(fx.ready);
    Cache cache;
    // The symbol table names the category method too, but the metadata's name wins at one start.
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(extra) + 1, 1), "-[FixtureRoot(Extras) extraValue]");
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(extra) + 1, 3), "-[FixtureRoot extraValue]");
    // Below every method only the symbol table has a name.
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(add) + 1, 2), "error 8");
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(add) + 1, 3), "_fixture_add");
  }
  {
    // With the category's class unrealized the best method lies lower than the symbol.
    RealizeOptions options;
    options.unrealized = {"FixtureOther"};
    ObjcImage fx("x86_64", options);
    ASSERT_TRUE(fx.ready);
    Cache cache;
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(late) + 1, 2), "+[FixtureRoot extraClassValue]");
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(late) + 1, 3), "-[FixtureOther(Late) lateValue]");
  }
}

// Counts method reports without reading the names (reading maps them).
void countMethod(bool, crash_async_macho_string_t*, crash_async_macho_string_t*, std::uint64_t, void* context) {
  ++*static_cast<int*>(context);
}

TEST(ObjcMetadata, SectionsAreMappedOncePerImage) {
  ObjcImage x86("x86_64");
  ObjcImage arm("arm64");
  ASSERT_TRUE(x86.ready && arm.ready);
  Cache cache;
  int reports = 0;
  const std::uint64_t pc = x86.at(oracleAddress(x86.path, "+[FixtureChild make]"));
  const std::uint64_t before = os::vm_allocate_count_for_testing();
  ASSERT_EQ(crash_async_objc_find_method(&x86.image.macho, &cache.cache, pc, countMethod, &reports), CRASH_E_NONE);
  const std::uint64_t first = os::vm_allocate_count_for_testing() - before;
  EXPECT_GE(first, 5u) << "four sections and the class cache at least";
  EXPECT_EQ(cache.cache.mapped_image, &x86.image.macho);
  EXPECT_EQ(cache.cache.class_cache_size, kCrashObjcClassCacheSize);

  const std::uint64_t again = os::vm_allocate_count_for_testing();
  ASSERT_EQ(crash_async_objc_find_method(&x86.image.macho, &cache.cache, pc + 1, countMethod, &reports), CRASH_E_NONE);
  EXPECT_EQ(os::vm_allocate_count_for_testing(), again) << "nothing mapped again in the same image";

  const std::uint64_t other = os::vm_allocate_count_for_testing();
  const std::uint64_t armPc = arm.at(oracleAddress(arm.path, "+[FixtureChild make]"));
  ASSERT_EQ(crash_async_objc_find_method(&arm.image.macho, &cache.cache, armPc, countMethod, &reports), CRASH_E_NONE);
  EXPECT_GE(os::vm_allocate_count_for_testing() - other, 4u) << "another image's sections replace them";
  EXPECT_EQ(cache.cache.mapped_image, &arm.image.macho);
  EXPECT_EQ(reports, 3);
}

TEST(ObjcMetadata, ClassCacheCollisionsAndRefusedRegionStillNameMethods) {
  ObjcImage fx("x86_64");
  ASSERT_TRUE(fx.ready);
  const auto methods = oracleMethods(fx.path);
  const std::uint64_t pc = fx.at(methods.back().address);
  const std::string expected = methods.back().name;
  {
    // Every slot taken by some other class: each class misses and is not stored, yet is named.
    Cache cache;
    ASSERT_EQ(nameAt(fx, &cache.cache, pc), expected);
    ASSERT_EQ(cache.cache.class_cache_size, kCrashObjcClassCacheSize);
    for (std::size_t i = 0; i < kCrashObjcClassCacheSize; ++i) {
      cache.cache.class_cache_keys[i] = 0x10 + i * 4 * kCrashObjcClassCacheSize;  // never a real record's address
      cache.cache.class_cache_values[i] = 0x20;
    }
    for (const OracleMethod& m : methods) EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(m.address)), m.name);
  }
  {
    // The region is refused: the cache stays disabled and lookups work without it.
    os::set_vm_allocate_refused_size_for_testing(kCrashObjcClassCacheSize * 2 * sizeof(std::uint64_t));
    Cache cache;
    EXPECT_EQ(nameAt(fx, &cache.cache, pc), expected);
    EXPECT_EQ(cache.cache.class_cache_size, 0u);
    EXPECT_EQ(cache.cache.class_cache_keys, nullptr);
    os::set_vm_allocate_refused_size_for_testing(0);
  }
}

TEST(ObjcMetadata, WithoutACacheTheLookupIsRefused) {
  ObjcImage fx("x86_64");
  ASSERT_TRUE(fx.ready);
  int reports = 0;
  EXPECT_EQ(crash_async_objc_find_method(&fx.image.macho, nullptr, fx.at(0x800), countMethod, &reports),
            CRASH_E_ACCESS);
  EXPECT_EQ(reports, 0);
}

// The fuzz target's input for a loaded fixture: header address, pc, then every section and
// every record realization made as a chunk of exactly its size.
std::vector<std::uint8_t> fuzzInput(const ObjcImage& fx, std::uint64_t pc) {
  std::vector<std::uint8_t> out;
  const auto put = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  const auto chunk = [&](std::uint64_t address, std::size_t length) {
    const auto length32 = static_cast<std::uint32_t>(length);
    put(&address, 8);
    put(&length32, 4);
    put(reinterpret_cast<const void*>(address), length);
  };
  const std::uint64_t header = fx.fixture->header();
  put(&header, 8);
  put(&pc, 8);
  std::uint32_t ncmds, sizeofcmds;
  std::memcpy(&ncmds, reinterpret_cast<const void*>(header + 16), 4);
  std::memcpy(&sizeofcmds, reinterpret_cast<const void*>(header + 20), 4);
  chunk(header, 32 + sizeofcmds);
  auto cmd = header + 32;
  for (std::uint32_t i = 0; i < ncmds; ++i) {
    std::uint32_t type, size, nsects = 0;
    std::memcpy(&type, reinterpret_cast<const void*>(cmd), 4);
    std::memcpy(&size, reinterpret_cast<const void*>(cmd + 4), 4);
    if (type == CRASH_LC_SEGMENT_64) std::memcpy(&nsects, reinterpret_cast<const void*>(cmd + 64), 4);
    for (std::uint32_t k = 0; k < nsects; ++k) {
      std::uint64_t addr, bytes;
      std::memcpy(&addr, reinterpret_cast<const void*>(cmd + 72 + k * 80 + 32), 8);
      std::memcpy(&bytes, reinterpret_cast<const void*>(cmd + 72 + k * 80 + 40), 8);
      if (bytes != 0) chunk(fx.at(addr), bytes);
    }
    cmd += size;
  }
  for (const auto& [address, bytes] : fx.fixture->runtimeRanges()) chunk(address, bytes);
  return out;
}

// The same metadata served from a fake task, each section in a buffer of exactly its size:
// the walk reads nothing past a section. With VELTO_WRITE_OBJC_SEEDS set to a folder, the inputs
// are written there as fuzz seeds.
TEST(ObjcMetadata, FakeTaskWithExactlySizedSectionsNamesMethods) {
  const char* seeds = std::getenv("VELTO_WRITE_OBJC_SEEDS");
  for (const char* arch : {"x86_64", "arm64"}) {
    ObjcImage fx(arch, {true, std::string(arch) == "arm64" ? RealizeOptions::Form::Extension
                                                            : RealizeOptions::Form::CopiedReadOnly, false, {}});
    ASSERT_TRUE(fx.ready);
    const std::uint64_t pc = fx.at(oracleAddress(fx.path, "+[FixtureRoot(Extras) extraClassValue]"));
    const std::vector<std::uint8_t> input = fuzzInput(fx, pc);
    if (seeds != nullptr) {
      std::ofstream(std::string(seeds) + "/" + arch, std::ios::binary)
          .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    crash::testing::FakeTask task;
    std::size_t at = 16;
    while (at + 12 <= input.size()) {
      std::uint64_t address;
      std::uint32_t length;
      std::memcpy(&address, input.data() + at, 8);
      std::memcpy(&length, input.data() + at + 8, 4);
      task.addMemory(address, std::vector<std::uint8_t>(input.begin() + at + 12, input.begin() + at + 12 + length));
      at += 12 + length;
    }
    crash_async_image_t image{};
    image.format = CRASH_ASYNC_IMAGE_MACHO;
    ASSERT_EQ(crash_nasync_macho_init(&image.macho, task.port(), "fake", fx.fixture->header()), CRASH_E_NONE);
    {
      Cache cache;
      FoundSymbol found;
      ASSERT_EQ(crash_async_find_symbol(&image, 2, &cache.cache, pc + 1, FoundSymbol::record, &found), CRASH_E_NONE);
      EXPECT_EQ(found.name, "+[FixtureRoot extraClassValue]") << arch;
      EXPECT_EQ(found.address, pc);
    }
    EXPECT_EQ(task.liveSnapshots(), 1) << "only the image's load commands stay mapped";
    crash_nasync_macho_free(&image.macho);
  }
}

}  // namespace
