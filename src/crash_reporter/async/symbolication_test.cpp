/*
 * Checks the Objective-C name formatter at its truncation edges, and checks the symbol search
 * against the running program's own image. The fixture adds the program's loaded object to a fresh
 * image list, aims the pc two bytes into an exported function and opens the symbol cache. TearDown
 * undoes these steps in reverse. The strategy test steps through strategies 0 to 3. For strategy 3
 * it substitutes a fake Objective-C lookup whose single method address is set per case through a
 * global, to show which candidate the highest-start rule keeps.
 */
#include "crash_reporter/async/symbolication.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crash_reporter/testing/loaded_object.h"

namespace os = crash::os;

// A program function with a dynamic symbol (the program exports its symbols).
extern "C" __attribute__((noinline, visibility("default"))) int crash_symbolication_named_function(int x) {
  return x * 3 + 1;
}

namespace {

using crash::testing::FoundSymbol;

TEST(ObjcSymbolName, FitsTheBuffer) {
  struct Case {
    const char* what;
    bool classMethod;
    std::string className, method, expected;
  };
  // At 300 characters the class is longer than the 253-character cap.
  const std::string longClass(300, 'C');
  const Case cases[] = {
      {"plain", false, "View", "draw:", "-[View draw:]"},
      {"class method", true, "View", "new", "+[View new]"},
      {"empty class", false, "", "method", "-[ method]"},
      {"300-character class", false, longClass, "method", "-[" + longClass.substr(0, 253)},
      {"class of 252 leaves a blank", false, longClass.substr(0, 252), "m", "-[" + longClass.substr(0, 252) + " "},
      {"long method is cut", false, "A", std::string(300, 'm'), "-[A " + std::string(251, 'm')},
  };
  for (const Case& c : cases) {
    char out[kCrashSymbolNameSize];
    // Filling with 'x' makes a missing terminator show up as stray characters instead of passing
    // by chance.
    std::memset(out, 'x', sizeof(out));
    crash_async_objc_symbol_name(out, c.classMethod, c.className.data(), c.className.size(), c.method.data(),
                                 c.method.size());
    EXPECT_EQ(std::string(out), c.expected) << c.what;
    // No case may exceed 255 characters, which leaves room for the NUL.
    EXPECT_LE(std::string(out).size(), 255U) << c.what;
  }
}


class FindSymbol : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = crash::testing::findLoadedObject("");
    list_ = crash_nasync_image_list_init(os::mach_task_self());
    crash_nasync_image_list_append(list_, program_.header, program_.path.c_str());
    // Reading is switched on before any lookup, and TearDown switches it off before the list is
    // freed.
    crash_async_image_list_set_reading(list_, true);
    // Two bytes past the start lies inside the function, so the search has to find the enclosing
    // symbol and report its start, not the pc.
    pc_ = reinterpret_cast<std::uint64_t>(&crash_symbolication_named_function) + 2;
    image_ = crash_async_image_containing_address(list_, pc_);
    crash_async_symbol_cache_init(&cache_);
  }
  void TearDown() override {
    crash_async_symbol_cache_free(&cache_);
    crash_async_image_list_set_reading(list_, false);
    crash_nasync_image_list_free(list_);
  }
  crash::testing::LoadedObject program_;
  crash_async_image_list_t* list_ = nullptr;
  crash_async_image_t* image_ = nullptr;
  crash_async_symbol_cache_t cache_;
  std::uint64_t pc_ = 0;
};

// Stand-in for the metadata walk: one instance method at `gMethodAddress`.
std::uint64_t gMethodAddress = 0;
// Ignores the image, the cache and the pc, and always reports the same method at gMethodAddress.
crash_error_t oneMethod(crash_async_image_t*, crash_async_objc_cache_t*, std::uint64_t,
                        crash_async_objc_found_method_cb callback, void* context) {
  static const char kClass[] = "Canvas";
  static const char kMethod[] = "paint:";
  // Only the task is set, so the two strings are read from this process's own memory, where the
  // static arrays live.
  crash_async_macho_t self{};
  self.task = os::mach_task_self();
  crash_async_macho_string_t className, methodName;
  crash_async_macho_string_init(&className, &self, reinterpret_cast<std::uint64_t>(kClass));
  crash_async_macho_string_init(&methodName, &self, reinterpret_cast<std::uint64_t>(kMethod));
  // The callback runs synchronously, so the strings can be freed right after it returns.
  callback(false, &className, &methodName, gMethodAddress, context);
  crash_async_macho_string_free(&className);
  crash_async_macho_string_free(&methodName);
  return CRASH_E_NONE;
}

TEST_F(FindSymbol, StrategiesAndRecorders) {
  ASSERT_NE(image_, nullptr);
  const std::uint64_t start = reinterpret_cast<std::uint64_t>(&crash_symbolication_named_function);
  FoundSymbol found;
  EXPECT_EQ(crash_async_find_symbol(image_, 0, &cache_, pc_, FoundSymbol::record, &found), CRASH_E_NOTFOUND);
  EXPECT_TRUE(found.name.empty()) << "no callback";

  ASSERT_EQ(crash_async_find_symbol(image_, 1, &cache_, pc_, FoundSymbol::record, &found), CRASH_E_NONE);
  EXPECT_NE(found.name.find("crash_symbolication_named_function"), std::string::npos) << found.name;
  EXPECT_EQ(found.address, start);

  // Resetting found keeps a name left over from the previous call from satisfying the next check.
  found = {};
  EXPECT_EQ(crash_async_find_symbol(image_, 2, &cache_, pc_, FoundSymbol::record, &found), CRASH_E_NOTFOUND)
      << "no Objective-C metadata in an ELF image";

  struct Case {
    const char* what;
    std::uint64_t method;
    bool objcWins;
  };
  // At equal starts Objective-C wins because takes accepts an address equal to the recorded one.
  // start + 1 lies above the table's start and still below the pc, while start - 16 lies below the
  // table's start, so the table symbol stays.
  const Case cases[] = {{"equal starts: Objective-C", start, true},
                        {"method closer below the pc", start + 1, true},
                        {"method further below", start - 16, false}};
  for (const Case& c : cases) {
    gMethodAddress = c.method;
    found = {};
    // Strategy 3 sets both bits, so both recorders compete for the one Recorded.
    ASSERT_EQ(crash_async_find_symbol_with(image_, 3, &cache_, pc_, oneMethod, FoundSymbol::record, &found),
              CRASH_E_NONE);
    EXPECT_EQ(found.name == "-[Canvas paint:]", c.objcWins) << c.what << ": " << found.name;
    EXPECT_EQ(found.address, c.objcWins ? c.method : start) << c.what;
  }
}

}  // namespace
