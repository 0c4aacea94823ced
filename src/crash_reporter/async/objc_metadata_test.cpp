/*
 * Checks the Objective-C method lookup against real dylib fixtures and against synthetic images. A
 * fixture is loaded into the own task, optionally with some classes left unrealized or realized in
 * another form. The names crash_async_find_symbol gives are compared with the llvm-nm listing and
 * the metadata dump kept beside it; oracle addresses are unslid, and ObjcImage::at adds the slide.
 * Synthetic images are built twice by MachoBuilder so every address is right, then served from a
 * FakeTask at kBase to cover 32-bit current metadata, list-header flags and legacy module lists.
 * Cache ties init and free to a scope, and a vm_allocate counter shows what each lookup maps.
 */
#include "crash_reporter/async/objc_metadata.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/symbolication.h"
#include "crash_reporter/testing/fake_os.h"
#include "crash_reporter/testing/loaded_object.h"
#include "crash_reporter/testing/macho_builder.h"
#include "crash_reporter/testing/macho_fixture_loader.h"
#include "crash_reporter/testing/tool_output.h"
#include "platform/testing/build_path.h"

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

// Cuts the parenthesized part out. In "-[FixtureRoot(Extras) extraValue]", '(' is at 13 and ')' is
// at 20, so the result is the first 13 characters plus everything from 21: "-[FixtureRoot
// extraValue]". A name without '(' comes back unchanged.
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
  // Each line of the listing reads "<hex address> <type> <name>". Only local text symbols (" t ")
  // whose name has '[' count as methods, so C functions such as _fixture_add are skipped.
  for (const std::string& line : fileLines(path + ".nm.txt")) {
    const auto bracket = line.find(" t ");
    if (bracket == std::string::npos || line.find('[') == std::string::npos) continue;
    // The address is unslid; callers add the slide through ObjcImage::at.
    const std::uint64_t address = std::stoull(line.substr(0, bracket), nullptr, 16);
    // Only the last kept entry is compared, so a shared address collapses to its first name only
    // because address order keeps such lines adjacent.
    if (!methods.empty() && methods.back().address == address) continue;
    methods.push_back({address, withoutCategory(line.substr(bracket + 3))});
  }
  return methods;
}

// A fixture announced as a Mach-O image of the own task.
struct ObjcImage {
  // path is declared before fixture, so it is initialized first and the fixture load can read it;
  // reordering the members would read path before it exists.
  explicit ObjcImage(const std::string& arch, const RealizeOptions& options = {})
      : path(fixturePath(arch)), fixture(MachoFixture::load(path, options)) {
    // The format is set first so crash_async_find_symbol treats the image as Mach-O. ready stays
    // false if the fixture fails to load or the Mach-O init fails, and then the destructor skips
    // the free.
    image.format = CRASH_ASYNC_IMAGE_MACHO;
    ready = fixture != nullptr &&
            crash_nasync_macho_init(&image.macho, os::mach_task_self(), path.c_str(), fixture->header()) == CRASH_E_NONE;
  }
  ~ObjcImage() {
    if (ready) crash_nasync_macho_free(&image.macho);
  }
  // The slide is signed; converting it to unsigned and adding wraps modulo 2^64, which also gives
  // the right address for a negative slide.
  std::uint64_t at(std::uint64_t vmaddr) const { return vmaddr + static_cast<std::uint64_t>(fixture->slide()); }

  std::string path;
  std::unique_ptr<MachoFixture> fixture;
  crash_async_image_t image{};
  bool ready = false;
};

struct Cache {
  // Init always returns 0, so its result is not checked. Free releases the mapped sections and the
  // class-cache region, so one Cache spans all lookups in its scope, like the cache of one report.
  Cache() { crash_async_objc_cache_init(&cache); }
  ~Cache() { crash_async_objc_cache_free(&cache); }
  crash_async_objc_cache_t cache;
};

// The name a lookup gives (strategy 2 unless said), or the error as text.
std::string nameAt(ObjcImage& fx, crash_async_objc_cache_t* cache, std::uint64_t pc, std::uint32_t strategy = 2) {
  // The strategy is passed through unchanged. The expectations below show strategy 2 naming from
  // the metadata alone (error 8 below every method), while 3 also weighs the symbol table.
  FoundSymbol found;
  const crash_error_t err = crash_async_find_symbol(&fx.image, strategy, cache, pc, FoundSymbol::record, &found);
  // An error becomes text such as "error 8", so one string comparison covers both outcomes.
  if (err != CRASH_E_NONE) return "error " + std::to_string(err);
  return found.name;
}

std::uint64_t oracleAddress(const std::string& path, const std::string& name) {
  // The first line whose end equals the name wins. Its address is the line's first word in hex,
  // unslid; 0 means the name is absent.
  for (const std::string& line : fileLines(path + ".nm.txt")) {
    const auto words = splitWords(line);
    if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) {
      return std::stoull(words[0], nullptr, 16);
    }
  }
  return 0;
}

// One instantiation of ObjcFixtures: the architecture of the fixture file, a label for the test
// name, and the realization options handed to MachoFixture::load.
struct Variant {
  const char* arch;
  const char* form;
  RealizeOptions options;
};

// gtest prints a failing parameter through this, e.g. "arm64 extension".
void PrintTo(const Variant& v, std::ostream* os) { *os << v.arch << " " << v.form; }

// Test names end in "<arch>_<form>", e.g. "x86_64_nonpointer_isa".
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
  // Guards against an empty or truncated listing, under which the loops below would pass without
  // checking anything.
  ASSERT_GE(methods.size(), 8u);
  Cache cache;
  for (const OracleMethod& m : methods) {
    // At its start address the method is the highest start not above pc. Two bytes in, it still
    // is, as long as no other method of the fixture starts within those two bytes.
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(m.address)), m.name) << std::hex << m.address;
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(m.address) + 2), m.name) << "inside, " << std::hex << m.address;
  }
  // One byte below the lowest method no start qualifies, so the lookup returns 8.
  EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(methods.front().address) - 1), "error 8") << "below every method";

  // The metadata dump's selectors: each implementation it lists is named with the selector
  // listed first for that address (folded twins share one implementation).
  std::map<std::string, std::uint64_t> nmAddress;
  for (const std::string& line : fileLines(fx.path + ".nm.txt")) {
    const auto t = line.find(" t ");
    // Every local text symbol is keyed by its full name, category included. The text after "imp "
    // in the dump is looked up by this spelling.
    if (t != std::string::npos) nmAddress[line.substr(t + 3)] = std::stoull(line.substr(0, t), nullptr, 16);
  }
  std::map<std::uint64_t, std::string> firstSelector;
  std::string selector;
  // A three-word "name" line sets the current selector. A later "imp" line naming a known symbol
  // pairs that selector with the symbol's address. emplace keeps the first pairing, so of two
  // selectors folded onto one implementation the first listed is expected.
  for (const std::string& line : fileLines(fx.path + ".objc-meta-data.txt")) {
    const auto words = splitWords(line);
    if (words.size() == 3 && words[0] == "name") selector = words[2];
    if (words.size() >= 2 && words[0] == "imp" && nmAddress.count(line.substr(line.find("imp ") + 4)) != 0) {
      firstSelector.emplace(nmAddress[line.substr(line.find("imp ") + 4)], selector);
    }
  }
  EXPECT_GE(firstSelector.size(), 5u) << "classes' methods in the dump";
  for (const auto& [address, sel] : firstSelector) {
    const std::string name = nameAt(fx, &cache.cache, fx.at(address));
    // Only the part after the first space is compared, e.g. "twinOne]" of "-[FixtureOther
    // twinOne]", because the dump's selector carries no class.
    EXPECT_EQ(name.substr(name.find(' ') + 1), sel + "]") << name;
  }
}

// Two plain fixtures and three realized forms. Each variant runs with its own ObjcImage and Cache,
// so every form is walked from a fresh image and cache.
INSTANTIATE_TEST_SUITE_P(
    Forms, ObjcFixtures,
    ::testing::Values(Variant{"x86_64", "plain", {}}, Variant{"arm64", "plain", {}},
                      Variant{"x86_64", "copied", {true, RealizeOptions::Form::CopiedReadOnly, false, {}}},
                      Variant{"arm64", "extension", {true, RealizeOptions::Form::Extension, false, {}}},
                      Variant{"x86_64", "nonpointer_isa", {true, RealizeOptions::Form::Plain, true, {}}}),
    variantName);

// Each case loads the fixture anew with the listed classes left unrealized, because realization is
// fixed when the fixture is loaded. A new Cache keeps one case's class cache from serving the
// next.
TEST(ObjcMetadata, UnrealizedClassesAndTheirCategoriesAreSkipped) {
  const std::string path = fixturePath("x86_64");
  const auto addr = [&](const char* name) { return oracleAddress(path, name); };
  struct Case {
    std::vector<std::string> unrealized;
    const char* pcAt;
    const char* expected;
  };
  // With FixtureRoot unrealized, the pc of its category method extraValue names twinOne, the
  // highest remaining method not above it. instanceValue has no realized method at or below it, so
  // 8 is returned.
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
    // oracleAddress gives 0 for a name not in the listing; without this check the lookup would run
    // at the bare slide.
    ASSERT_NE(addr(c.pcAt), 0u) << c.pcAt;
    EXPECT_EQ(nameAt(fx, &cache.cache, fx.at(addr(c.pcAt))), c.expected) << c.pcAt;
  }
}

TEST(ObjcMetadata, FirstOfTwoMethodsSharingAnImplementationIsNamed) {
  ObjcImage fx("arm64");
  ASSERT_TRUE(fx.ready);
  Cache cache;
  const std::uint64_t one = oracleAddress(fx.path, "-[FixtureOther twinOne]");
  // Unless both names share one address, the expectation below would not exercise the choice
  // between equal starts.
  ASSERT_EQ(one, oracleAddress(fx.path, "-[FixtureOther twinTwo]")) << "the linker folded the twins";
  // The walk meets twinOne first, and of equal starts the first one met is reported.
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
    // With FixtureOther unrealized, the metadata's best method for lateValue is extraClassValue,
    // which starts lower. Strategy 3 therefore takes the symbol lateValue, whose start is closer
    // to pc.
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
  // The count of vm_allocate calls is read before and after each lookup; a lookup that maps
  // nothing leaves it unchanged.
  const std::uint64_t before = os::vm_allocate_count_for_testing();
  ASSERT_EQ(crash_async_objc_find_method(&x86.image.macho, &cache.cache, pc, countMethod, &reports), CRASH_E_NONE);
  const std::uint64_t first = os::vm_allocate_count_for_testing() - before;
  // At least five: four metadata sections of the fixture plus the class-cache region allocated on
  // first use.
  EXPECT_GE(first, 5u) << "four sections and the class cache at least";
  // The cache is now bound to this image, and the class cache has its full size.
  EXPECT_EQ(cache.cache.mapped_image, &x86.image.macho);
  EXPECT_EQ(cache.cache.class_cache_size, kCrashObjcClassCacheSize);

  const std::uint64_t again = os::vm_allocate_count_for_testing();
  ASSERT_EQ(crash_async_objc_find_method(&x86.image.macho, &cache.cache, pc + 1, countMethod, &reports), CRASH_E_NONE);
  // Same image: the sections stay mapped and the class cache is reused, so nothing is allocated.
  EXPECT_EQ(os::vm_allocate_count_for_testing(), again) << "nothing mapped again in the same image";

  const std::uint64_t other = os::vm_allocate_count_for_testing();
  const std::uint64_t armPc = arm.at(oracleAddress(arm.path, "+[FixtureChild make]"));
  ASSERT_EQ(crash_async_objc_find_method(&arm.image.macho, &cache.cache, armPc, countMethod, &reports), CRASH_E_NONE);
  // A different image replaces the old sections with its own, so at least four allocations follow
  // and mapped_image moves.
  EXPECT_GE(os::vm_allocate_count_for_testing() - other, 4u) << "another image's sections replace them";
  EXPECT_EQ(cache.cache.mapped_image, &arm.image.macho);
  // Each of the three lookups reports exactly one method.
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
    // The first lookup allocates the class cache, which must exist before its slots can be
    // overwritten.
    ASSERT_EQ(nameAt(fx, &cache.cache, pc), expected);
    ASSERT_EQ(cache.cache.class_cache_size, kCrashObjcClassCacheSize);
    for (std::size_t i = 0; i < kCrashObjcClassCacheSize; ++i) {
      // Keys are 0x10 + i * 0x1000: slot 0 holds 0x10, slot 1 holds 0x1010 and so on, each paired
      // with 0x20. Since every slot holds a foreign key, each class misses and must still be
      // named.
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
    // The refusal is cleared so later allocations of that size succeed.
    os::set_vm_allocate_refused_size_for_testing(0);
  }
}

TEST(ObjcMetadata, WithoutACacheTheLookupIsRefused) {
  ObjcImage fx("x86_64");
  ASSERT_TRUE(fx.ready);
  int reports = 0;
  // Without a cache the lookup returns 7 at once and the callback never runs; the pc is arbitrary.
  EXPECT_EQ(crash_async_objc_find_method(&fx.image.macho, nullptr, fx.at(0x800), countMethod, &reports),
            CRASH_E_ACCESS);
  EXPECT_EQ(reports, 0);
}

// The fuzz target's input for a loaded fixture: header address, pc, then every section and
// every record realization made as a chunk of exactly its size.
std::vector<std::uint8_t> fuzzInput(const ObjcImage& fx, std::uint64_t pc) {
  // Follows the fuzz target's input format: an 8-byte header address, an 8-byte pc, then chunks of
  // address, 32-bit length and bytes. The bytes are copied straight from this process, where the
  // fixture is loaded.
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
  // In a 64-bit Mach-O header, ncmds sits at offset 16 and sizeofcmds at 20, and the 32-byte
  // header is followed by the load commands. The first chunk is therefore header plus commands.
  std::memcpy(&ncmds, reinterpret_cast<const void*>(header + 16), 4);
  std::memcpy(&sizeofcmds, reinterpret_cast<const void*>(header + 20), 4);
  chunk(header, 32 + sizeofcmds);
  auto cmd = header + 32;
  for (std::uint32_t i = 0; i < ncmds; ++i) {
    std::uint32_t type, size, nsects = 0;
    std::memcpy(&type, reinterpret_cast<const void*>(cmd), 4);
    std::memcpy(&size, reinterpret_cast<const void*>(cmd + 4), 4);
    // Only 64-bit segment commands are read for sections. nsects is at offset 64 of the command,
    // the 80-byte section records start at 72, and each holds its address at +32 and its size at
    // +40.
    if (type == CRASH_LC_SEGMENT_64) std::memcpy(&nsects, reinterpret_cast<const void*>(cmd + 64), 4);
    for (std::uint32_t k = 0; k < nsects; ++k) {
      std::uint64_t addr, bytes;
      std::memcpy(&addr, reinterpret_cast<const void*>(cmd + 72 + k * 80 + 32), 8);
      std::memcpy(&bytes, reinterpret_cast<const void*>(cmd + 72 + k * 80 + 40), 8);
      // Section addresses are unslid, so at() adds the slide; an empty section yields no chunk.
      if (bytes != 0) chunk(fx.at(addr), bytes);
    }
    // cmdsize moves to the next command.
    cmd += size;
  }
  // The records the loader wrote when realizing classes are added as chunks of their own exact
  // size too.
  for (const auto& [address, bytes] : fx.fixture->runtimeRanges()) chunk(address, bytes);
  return out;
}

// The same metadata served from a fake task, each section in a buffer of exactly its size:
// the walk reads nothing past a section. With VELTO_WRITE_OBJC_SEEDS set to a folder, the inputs
// are written there as fuzz seeds.
TEST(ObjcMetadata, FakeTaskWithExactlySizedSectionsNamesMethods) {
  const char* seeds = std::getenv("VELTO_WRITE_OBJC_SEEDS");
  for (const char* arch : {"x86_64", "arm64"}) {
    // arm64 is served in the extension form and x86_64 in the copied read-only form, so both
    // realized layouts are read through exactly sized buffers.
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
    // Past the header address and pc, chunks are unpacked as the fuzz target does; each becomes a
    // buffer of exactly its length.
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
    // The header address is the fixture's address in this process; the fake task holds the same
    // bytes at the same addresses.
    ASSERT_EQ(crash_nasync_macho_init(&image.macho, task.port(), "fake", fx.fixture->header()), CRASH_E_NONE);
    {
      Cache cache;
      FoundSymbol found;
      // pc + 1 lies inside extraClassValue, and the reported address must be its start.
      ASSERT_EQ(crash_async_find_symbol(&image, 2, &cache.cache, pc + 1, FoundSymbol::record, &found), CRASH_E_NONE);
      EXPECT_EQ(found.name, "+[FixtureRoot extraClassValue]") << arch;
      EXPECT_EQ(found.address, pc);
    }
    // This runs after the Cache scope has freed the sections, so the one remaining snapshot
    // belongs to the image itself.
    EXPECT_EQ(task.liveSnapshots(), 1) << "only the image's load commands stay mapped";
    crash_nasync_macho_free(&image.macho);
  }
}

// --- Synthetic images: what the linker here does not produce ------------------------------------

namespace synthetic {

using crash::testing::FakeTask;
using crash::testing::MachoBuilder;

// The synthetic image sits at this address in the fake task; its section addresses are kBase plus
// the builder's offsets.
constexpr std::uint64_t kBase = 0x10000000;
// draw, size and make start 0x10 apart: text + 0, + 0x10 and + 0x20.
constexpr std::uint64_t kMethodSpacing = 0x10;

// Appends values in host byte order. word writes width bytes, truncating to 32 bits when width is
// 4.
struct Bytes {
  explicit Bytes(std::uint64_t w) : width(w) {}
  std::uint64_t width;
  std::vector<std::uint8_t> out;
  void u32(std::uint32_t v) { out.insert(out.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 4); }
  void u16(std::uint16_t v) { out.insert(out.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 2); }
  void word(std::uint64_t v) {
    if (width == 4) {
      u32(static_cast<std::uint32_t>(v));
    } else {
      out.insert(out.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 8);
    }
  }
  void pad(std::size_t to) { out.resize(to, 0); }
};

// Section addresses of the last pass (0 on the first, which only measures).
using Addr = std::function<std::uint64_t(const char* segment, const char* section)>;
using Layout = std::function<void(MachoBuilder&, const Addr&)>;

// Builds twice: sizes do not depend on addresses, so the second pass has every address right.
std::vector<std::uint8_t> build(bool is64, const Layout& layout) {
  // 0x01000007 and 7 are the Mach-O CPU types of x86_64 and i386. The first pass gives every
  // section address 0. The layout must therefore emit the same section sizes whatever addresses it
  // gets, or the second pass's addresses would be off.
  MachoBuilder first(is64, false, is64 ? 0x01000007 : 7, 3);
  layout(first, [](const char*, const char*) { return std::uint64_t{0}; });
  first.build();
  MachoBuilder second(is64, false, is64 ? 0x01000007 : 7, 3);
  layout(second, [&](const char* seg, const char* sect) { return kBase + first.sectionAddress(seg, sect); });
  return second.build();
}

// is64 picks the pointer width and header kind; withData decides whether a __data section is
// added.
struct Options {
  bool is64 = true;
  bool withData = true;
  std::uint32_t listFlags = 0;  // or'ed into the entry-size word of the class's method list
};

// One realized class "Widget" with instance methods draw (text + 0) and size (text + 0x10) and a
// class method make (text + 0x20), in the current layout.
std::vector<std::uint8_t> currentLayout(const Options& o) {
  return build(o.is64, [&](MachoBuilder& b, const Addr& at) {
    // w is the pointer width. roSize is the read-only record padded to 40 bytes on 32-bit and 72
    // on 64-bit.
    const std::uint64_t w = o.is64 ? 8 : 4;
    const std::uint64_t roSize = o.is64 ? 72 : 40;
    const std::uint64_t text = at("__TEXT", "__text");
    const std::uint64_t strings = at("__TEXT", "__cstring");
    b.addSection("__TEXT", "__text", std::vector<std::uint8_t>(0x40, 0xC3));
    b.addSection("__TEXT", "__cstring", {'W', 'i', 'd', 'g', 'e', 't', 0, 'd', 'r', 'a', 'w', 0, 's', 'i', 'z', 'e', 0,
                                         'm', 'a', 'k', 'e', 0});
    const std::uint64_t data = at("__DATA", "__objc_data");
    const std::uint64_t objcConst = at("__DATA", "__objc_const");
    const std::uint64_t realized = at("__DATA", "__realized");
    Bytes list{w};
    // The class list holds one pointer, to the class record at the start of __objc_data.
    list.word(data);
    b.addSection("__DATA", "__objc_classlist", list.out);
    Bytes classes{w};
    for (int meta = 0; meta < 2; ++meta) {
      // Each class record is five words, so the metaclass starts at data + 5w and both records'
      // isa point to it. The fifth word points at the record's 16-byte realized entry.
      classes.word(data + 5 * w);  // isa: the metaclass (its own for the metaclass)
      classes.word(0);
      classes.word(0);
      classes.word(0);
      classes.word(realized + meta * 16);
    }
    b.addSection("__DATA", "__objc_data", classes.out);
    Bytes ro{w};
    // The method lists follow the two read-only records. The metaclass list starts after the class
    // list's 8-byte header and two 3-word entries: 8 + 2 * 3 * w bytes, which is 56 on 64-bit and
    // 32 on 32-bit.
    const std::uint64_t lists = objcConst + 2 * roSize;
    const std::uint64_t classList = lists;
    const std::uint64_t metaList = lists + 8 + 2 * 3 * w;
    for (int meta = 0; meta < 2; ++meta) {
      const std::size_t start = ro.out.size();
      // The flags word is 1 for the metaclass and 0 for the class. The name pointer is "Widget" at
      // string offset 0, and the last word is the record's method list.
      ro.u32(meta ? 1 : 0);
      ro.u32(0);
      ro.u32(0);
      if (o.is64) ro.u32(0);
      ro.word(0);
      ro.word(strings);
      ro.word(meta ? metaList : classList);
      ro.pad(start + roSize);
    }
    // The list header is the entry size 3 * w with the option's flag bits or'ed in, then the
    // count. Each entry holds name, types and implementation.
    ro.u32(static_cast<std::uint32_t>(3 * w) | o.listFlags);
    ro.u32(2);
    for (std::uint64_t i = 0; i < 2; ++i) {
      // "draw" starts at string offset 7 and "size" at 12, each one past the previous terminator.
      ro.word(strings + (i == 0 ? 7 : 12));
      ro.word(0);
      ro.word(text + i * kMethodSpacing);
    }
    ro.u32(static_cast<std::uint32_t>(3 * w));
    ro.u32(1);
    // The metaclass list holds make, at string offset 17, implemented at text + 0x20.
    ro.word(strings + 17);
    ro.word(0);
    ro.word(text + 2 * kMethodSpacing);
    b.addSection("__DATA", "__objc_const", ro.out);
    Bytes rw{w};
    for (int meta = 0; meta < 2; ++meta) {
      // Each realized entry sets bit 31 in its flags, plus bit 0 for the metaclass, and points at
      // its read-only record. Padding brings it to 16 bytes, which on 32-bit adds four.
      rw.u32(0x80000000U | (meta ? 1 : 0));
      rw.u32(0);
      rw.word(objcConst + meta * roSize);
      rw.pad((meta + 1) * 16);
    }
    b.addSection("__DATA", "__realized", rw.out);
    // Leaving out __data lets the walk be checked when one of the sections it maps is absent.
    if (o.withData) b.addSection("__DATA", "__data", std::vector<std::uint8_t>(16, 0));
  });
}

// Legacy metadata of a 32-bit image: class A with one list (info 0x4000) holding a1 and a2 and
// a class method am; class B with a list array ended by 0 holding b1; class C whose array starts
// with 0xFFFFFFFF before a list holding c1.
std::vector<std::uint8_t> legacyLayout() {
  return build(false, [](MachoBuilder& b, const Addr& at) {
    const std::uint64_t text = at("__TEXT", "__text");
    const std::uint64_t s = at("__TEXT", "__cstring");
    b.addSection("__TEXT", "__text", std::vector<std::uint8_t>(0x60, 0x90));
    // A=0 B=2 C=4 a1=6 a2=9 b1=12 c1=15 am=18
    b.addSection("__TEXT", "__cstring", {'A', 0, 'B', 0, 'C', 0, 'a', '1', 0, 'a', '2', 0, 'b', '1', 0, 'c', '1', 0,
                                         'a', 'm', 0});
    // Module record: version 7, size 16, no name, then the symbol table pointer.
    const std::uint64_t symtab = at("__OBJC", "__symbols");
    Bytes module{4};
    module.u32(7);
    module.u32(16);
    module.u32(0);
    module.u32(static_cast<std::uint32_t>(symtab));
    b.addSection("__OBJC", "__module_info", module.out);
    const std::uint64_t cls = at("__OBJC", "__class");
    const std::uint64_t meta = at("__OBJC", "__meta_class");
    Bytes table{4};
    // The symbol table has no selector references, three class definitions and no categories,
    // followed by pointers to the three 40-byte class records.
    table.u32(0);
    table.u32(0);
    table.u16(3);
    table.u16(0);
    for (int i = 0; i < 3; ++i) table.u32(static_cast<std::uint32_t>(cls + i * 40));
    b.addSection("__OBJC", "__symbols", table.out);
    const std::uint64_t lists = at("__OBJC", "__inst_meth");
    const std::uint64_t arrays = at("__OBJC", "__list_arrays");
    // Lists: A's (two methods) at +0, B's at +32, C's at +52, A's class methods at +72.
    Bytes l{4};
    // Each list is an 8-byte header (0, then the count) followed by 12-byte entries of name, types
    // and implementation. A's two-entry list takes 32 bytes, the next two take 20 each, and A's
    // class-method list starts at 72.
    const auto methodList = [&](std::vector<std::pair<std::uint32_t, std::uint32_t>> methods) {
      l.u32(0);
      l.u32(static_cast<std::uint32_t>(methods.size()));
      for (const auto& [name, imp] : methods) {
        l.u32(static_cast<std::uint32_t>(s + name));
        l.u32(0);
        l.u32(static_cast<std::uint32_t>(text + imp));
      }
    };
    methodList({{6, 0x00}, {9, 0x10}});
    methodList({{12, 0x20}});
    methodList({{15, 0x30}});
    methodList({{18, 0x40}});
    b.addSection("__OBJC", "__inst_meth", l.out);
    Bytes arr{4};
    // The array holds B's list and a 0 at +0, then 0xFFFFFFFF and C's list at +8. B points at +0
    // and C at +8.
    arr.u32(static_cast<std::uint32_t>(lists + 32));
    arr.u32(0);
    arr.u32(0xFFFFFFFF);
    arr.u32(static_cast<std::uint32_t>(lists + 52));
    b.addSection("__OBJC", "__list_arrays", arr.out);
    Bytes c{4};
    // Ten 32-bit words: isa, 0, name, 0, info, two zeros, the method lists, two zeros.
    const auto legacyClass = [](Bytes& out, std::uint64_t isa, std::uint64_t name, std::uint32_t info,
                                std::uint64_t methodLists) {
      out.u32(static_cast<std::uint32_t>(isa));
      out.u32(0);
      out.u32(static_cast<std::uint32_t>(name));
      out.u32(0);
      out.u32(info);
      out.u32(0);
      out.u32(0);
      out.u32(static_cast<std::uint32_t>(methodLists));
      out.u32(0);
      out.u32(0);
    };
    // 0x1 marks a class and 0x2 a metaclass. With 0x4000 the lists word points at one method list,
    // as for A, while B and C point into the array.
    legacyClass(c, meta, s + 0, 0x4000 | 0x1, lists);
    legacyClass(c, meta + 40, s + 2, 0x1, arrays);
    legacyClass(c, meta + 80, s + 4, 0x1, arrays + 8);
    b.addSection("__OBJC", "__class", c.out);
    Bytes m{4};
    // Only A's metaclass has methods; B's and C's metaclasses have no lists.
    legacyClass(m, 0, s + 0, 0x4000 | 0x2, lists + 72);
    legacyClass(m, 0, s + 2, 0x2, 0);
    legacyClass(m, 0, s + 4, 0x2, 0);
    b.addSection("__OBJC", "__meta_class", m.out);
  });
}

// With VELTO_WRITE_OBJC_SEEDS set to a folder, a synthetic image is written there as a fuzz
// seed: the header address, a pc, and the image as one chunk.
void writeSeed(const char* name, const std::vector<std::uint8_t>& bytes, std::uint64_t pc) {
  const char* seeds = std::getenv("VELTO_WRITE_OBJC_SEEDS");
  if (seeds == nullptr) return;
  // Header address, pc and chunk address are 8-byte words and the length is 32-bit, as the fuzz
  // target reads them; the image is a single chunk at kBase.
  Bytes out(8);
  out.word(kBase);
  out.word(pc);
  out.word(kBase);
  out.u32(static_cast<std::uint32_t>(bytes.size()));
  out.out.insert(out.out.end(), bytes.begin(), bytes.end());
  std::ofstream(std::string(seeds) + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.out.data()), static_cast<std::streamsize>(out.out.size()));
}

struct Loaded {
  explicit Loaded(std::vector<std::uint8_t> bytes) {
    // The whole image becomes one buffer at kBase, the header address given to init.
    task.addMemory(kBase, std::move(bytes));
    image.format = CRASH_ASYNC_IMAGE_MACHO;
    ready = crash_nasync_macho_init(&image.macho, task.port(), "synthetic", kBase) == CRASH_E_NONE;
  }
  ~Loaded() {
    if (ready) crash_nasync_macho_free(&image.macho);
  }
  std::uint64_t text() const { return kBase + 0x1000; }
  FakeTask task;
  crash_async_image_t image{};
  bool ready = false;
};

// The raw result of the metadata lookup, or the name it reports.
void nameMethod(bool is_class_method, crash_async_macho_string_t* class_name, crash_async_macho_string_t* method_name,
                std::uint64_t, void* context) {
  std::uint64_t classLength = 0, methodLength = 0;
  // Empty defaults keep the text pointers valid if a string cannot be read.
  const char* classText = "";
  const char* methodText = "";
  crash_async_macho_string_get_length(class_name, &classLength);
  crash_async_macho_string_get_pointer(class_name, &classText);
  crash_async_macho_string_get_length(method_name, &methodLength);
  crash_async_macho_string_get_pointer(method_name, &methodText);
  char name[kCrashSymbolNameSize];
  // Builds the same form the symbolication results use, e.g. "+[Widget make]", in a buffer of
  // kCrashSymbolNameSize.
  crash_async_objc_symbol_name(name, is_class_method, classText, classLength, methodText, methodLength);
  *static_cast<std::string*>(context) = name;
}

std::string lookup(Loaded& l, std::uint64_t pc) {
  // A fresh cache per call, so every lookup maps the sections and walks from the start.
  Cache cache;
  std::string name;
  const crash_error_t err = crash_async_objc_find_method(&l.image.macho, &cache.cache, pc, nameMethod, &name);
  return err == CRASH_E_NONE ? name : "error " + std::to_string(err);
}

}  // namespace synthetic

TEST(ObjcMetadata, SyntheticCurrentLayouts) {
  using namespace synthetic;
  struct Case {
    const char* what;
    Options options;
    std::uint64_t offset;  // from the first method
    const char* expected;
  };
  // Each offset lands inside one method: 0x14 is 4 bytes into size at 0x10, and 0x24 is past make
  // at 0x20. Bit 31 in the entry size marks the list damaged (9), while 24 | 3 is still read as
  // 24.
  const Case cases[] = {
      {"64-bit", {true, true, 0}, 0x04, "-[Widget draw]"},
      {"64-bit", {true, true, 0}, 0x14, "-[Widget size]"},
      {"64-bit", {true, true, 0}, 0x24, "+[Widget make]"},
      {"32-bit", {false, true, 0}, 0x14, "-[Widget size]"},
      {"32-bit", {false, true, 0}, 0x20, "+[Widget make]"},
      {"without __data, first walk", {true, false, 0}, 0x04, "-[Widget draw]"},
      {"32-bit without __data", {false, false, 0}, 0x24, "+[Widget make]"},
      {"flag bit 31 in the list header", {true, true, 0x80000000}, 0x04, "error 9"},
      {"the two low flag bits are ignored", {true, true, 0x3}, 0x14, "-[Widget size]"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = currentLayout(c.options);
    // Only the 32-bit case with __data is written as a seed, with pc kBase + 0x1010.
    if (!c.options.is64 && c.options.withData) writeSeed("synthetic_32bit", bytes, kBase + 0x1010);
    Loaded l(std::move(bytes));
    ASSERT_TRUE(l.ready) << c.what;
    // The first method is the first byte of "__text".
    crash_async_mobject_t text;
    // draw is placed at text + 0, so the first byte of __text is the first method and each offset
    // counts from it.
    ASSERT_EQ(crash_async_macho_map_section(&l.image.macho, "__TEXT", "__text", &text), CRASH_E_NONE);
    const std::uint64_t first = text.task_address;
    crash_async_mobject_free(&text);
    EXPECT_EQ(lookup(l, first + c.offset), c.expected) << c.what;
  }
}

TEST(ObjcMetadata, ImageWithoutMetadataGivesNotFound) {
  using namespace synthetic;
  // Only __text and __data: the lookup returns 8 and the cache is never bound to the image.
  MachoBuilder b(true, false, 0x01000007, 3);
  b.addSection("__TEXT", "__text", std::vector<std::uint8_t>(0x40, 0xC3));
  b.addSection("__DATA", "__data", std::vector<std::uint8_t>(0x10, 0));
  Loaded l(b.build());
  ASSERT_TRUE(l.ready);
  Cache cache;
  int reports = 0;
  EXPECT_EQ(crash_async_objc_find_method(&l.image.macho, &cache.cache, kBase + 0x100, countMethod, &reports),
            CRASH_E_NOTFOUND);
  EXPECT_EQ(cache.cache.mapped_image, nullptr);
}

TEST(ObjcMetadata, LegacyModulesNameTheirMethods) {
  using namespace synthetic;
  writeSeed("synthetic_legacy", legacyLayout(), kBase + 0x1010);
  Loaded l(legacyLayout());
  ASSERT_TRUE(l.ready);
  crash_async_mobject_t text;
  ASSERT_EQ(crash_async_macho_map_section(&l.image.macho, "__TEXT", "__text", &text), CRASH_E_NONE);
  const std::uint64_t first = text.task_address;
  crash_async_mobject_free(&text);
  struct Case {
    std::uint64_t offset;
    const char* expected;
  };
  // c1's list comes after 0xFFFFFFFF, so the walk never reaches it. At 0x34 the highest reached
  // start is b1 at 0x20.
  const Case cases[] = {{0x00, "-[A a1]"},  {0x14, "-[A a2]"},
                        {0x20, "-[B b1]"},  // the array ended by 0
                        {0x34, "-[B b1]"},  // C's array starts with 0xFFFFFFFF: c1 is never reported
                        {0x44, "+[A am]"}};
  for (const Case& c : cases) EXPECT_EQ(lookup(l, first + c.offset), c.expected) << std::hex << c.offset;
}

}  // namespace
