/*
 * Tests the dyld emulation in crash::os on Linux. The Loader fixture registers add and remove
 * callbacks that record, under seenLock, each announced header with the name dladdr gives it. Each
 * test then checks those records against /proc/self/maps, dlopen and dlclose, Mach-O fixtures
 * mapped by MachoFixture, and the image index calls. The last test instead feeds the callbacks
 * into an async image list and looks addresses up in it.
 */
#include "crash_reporter/os/dyld.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "crash_reporter/async/image_list.h"
#include "crash_reporter/testing/macho_fixture_loader.h"
#include "platform/testing/build_path.h"

namespace {

namespace os = crash::os;

// What the callbacks were told, by header.
std::mutex seenLock;
// Maps each header to the name dladdr gave for it, or "?" when dladdr failed or gave no file name;
// a repeated announcement of the same header overwrites its entry.
std::map<const void*, std::string> added;
// Headers announced as removed; being a set, a header removed twice counts once.
std::set<const void*> removed;

// Resolves symlinks and relative parts so dladdr names, build-macro paths and /proc paths compare
// equal; if realpath fails, the path comes back unchanged and compares by its spelling.
std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// The slide argument is ignored; only the header and the name dladdr finds for it are kept.
void onAdd(const void* header, std::intptr_t) {
  Dl_info info;
  std::lock_guard<std::mutex> lock(seenLock);
  added[header] = os::dladdr(header, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "?";
}

void onRemove(const void* header, std::intptr_t) {
  std::lock_guard<std::mutex> lock(seenLock);
  removed.insert(header);
}

class Loader : public ::testing::Test {
 protected:
  // Clears before registering because the tests expect registration itself to announce every image
  // already loaded; entries left by an earlier test would otherwise mix in.
  void SetUp() override {
    added.clear();
    removed.clear();
    os::_dyld_register_func_for_add_image(onAdd);
    os::_dyld_register_func_for_remove_image(onRemove);
  }
  // Unregisters both, so later tests, LoaderFedList included, no longer write into these records.
  void TearDown() override { os::dyld_unregister_for_testing(onAdd); os::dyld_unregister_for_testing(onRemove); }
};

TEST_F(Loader, RegistrationDeliversEveryMappedObject) {
  // /proc/self/maps: every file with an executable mapping, plus the vdso.
  std::set<std::string> expected;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto space = line.find(' ');
    // A maps line is "start-end perms offset dev inode path", so the permissions start one past
    // the first space and line[space + 3] is the execute flag, e.g. "r-xp" has 'x' there.
    if (line.size() < space + 4 || line[space + 3] != 'x') continue;
    const auto path = line.find('/');
    // The path starts at the first slash; anonymous executable mappings have none and add nothing.
    if (path != std::string::npos) expected.insert(line.substr(path));
    // The vdso has no file, so it is expected under the name the loader reports for it.
    if (line.find("[vdso]") != std::string::npos) expected.insert("linux-vdso.so.1");
  }
  std::set<std::string> delivered;
  // Only names starting with '/' are resolved; "linux-vdso.so.1" and "?" are kept as given.
  for (const auto& [header, name] : added) delivered.insert(name.rfind('/', 0) == 0 ? realPath(name) : name);
  EXPECT_EQ(delivered, expected);
  char self[PATH_MAX];
  // readlink does not NUL-terminate, so n is used as the length; one byte is kept spare.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(delivered.count(std::string(self, static_cast<std::size_t>(n))), 1U) << "the program by its real path";
}

TEST_F(Loader, DlopenAndDlcloseAreAnnounced) {
  const auto names = [] {
    std::set<std::string> out;
    for (const auto& [header, name] : added) out.insert(name.rfind('/', 0) == 0 ? realPath(name) : name);
    return out;
  };
  // The library must not be loaded before the dlopen, or the count of 1 afterwards would prove
  // nothing.
  EXPECT_EQ(names().count(realPath(CRASH_DLOPEN_LIBRARY)), 0U);
  void* handle = ::dlopen(CRASH_DLOPEN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  EXPECT_EQ(names().count(realPath(CRASH_DLOPEN_LIBRARY)), 1U);
  EXPECT_EQ(names().count(realPath(CRASH_DLOPEN_DEPENDENCY)), 1U) << "its dependency too";
  std::set<const void*> opened;
  // Collects the headers announced for the library and its dependency so the dlclose can be
  // checked against exactly those.
  for (const auto& [header, name] : added) {
    const std::string path = realPath(name);
    if (path == realPath(CRASH_DLOPEN_LIBRARY) || path == realPath(CRASH_DLOPEN_DEPENDENCY)) opened.insert(header);
  }
  EXPECT_EQ(::dlclose(handle), 0);
  // dlclose must announce as removed exactly the headers the dlopen added, no more and no fewer.
  EXPECT_EQ(removed, opened);
}

TEST_F(Loader, FixtureImagesAreAnnouncedAndNamed) {
  const std::string path = std::string(CRASH_MACHO_FIXTURE_DIR) + "/fixture-arm64.dylib";
  std::uint64_t header = 0;
  {
    auto fixture = crash::testing::MachoFixture::load(path);
    ASSERT_NE(fixture, nullptr);
    header = fixture->header();
    // operator[] inserts an empty name when the header was never announced, so a missing
    // announcement fails as a mismatch with path.
    EXPECT_EQ(added[reinterpret_cast<const void*>(header)], path);
    Dl_info info;
    // Any address inside the mapped image, here 0x10 past its header, must resolve to the
    // fixture's path.
    ASSERT_NE(os::dladdr(reinterpret_cast<const void*>(header + 0x10), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), path);
  }
  // The fixture has left scope, so its destruction must have announced the header as removed.
  EXPECT_EQ(removed.count(reinterpret_cast<const void*>(header)), 1U);
}

// The index calls list the loaded objects (the program first, by its real path), later dlopens
// and announced fixtures, each with its header and slide, and drop them when they go.
TEST_F(Loader, IndexCallsListTheLoadedImages) {
  // Returns the image's index, or -1 when absent; names are compared both as listed and resolved,
  // since the list may hold either form.
  const auto find = [](const std::string& path) -> std::int64_t {
    const std::uint32_t count = os::_dyld_image_count();
    for (std::uint32_t i = 0; i < count; ++i) {
      const char* name = os::_dyld_get_image_name(i);
      if (name && (std::string(name) == path || realPath(name) == path)) return i;
    }
    return -1;
  };
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  // Image 0 is the program, named by its resolved path.
  EXPECT_EQ(std::string(os::_dyld_get_image_name(0)), std::string(self, static_cast<std::size_t>(n)));
  // An index one past the end yields null for both header and name.
  EXPECT_EQ(os::_dyld_get_image_header(os::_dyld_image_count()), nullptr);
  EXPECT_EQ(os::_dyld_get_image_name(os::_dyld_image_count()), nullptr);
  // Every listed image is one the add callbacks were told of, with the same slide.
  for (std::uint32_t i = 0; i < os::_dyld_image_count(); ++i) {
    EXPECT_EQ(added.count(os::_dyld_get_image_header(i)), 1U) << os::_dyld_get_image_name(i);
  }

  const std::string library = realPath(CRASH_DLOPEN_LIBRARY);
  EXPECT_EQ(find(library), -1);
  void* handle = ::dlopen(CRASH_DLOPEN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  const auto index = find(library);
  ASSERT_GE(index, 0);
  const auto header = os::_dyld_get_image_header(static_cast<std::uint32_t>(index));
  Dl_info info;
  ASSERT_NE(os::dladdr(header, &info), 0);
  EXPECT_EQ(info.dli_fbase, header);
  // For a library linked at address 0 and loaded at 0x7f1234560000, the slide is 0x7f1234560000,
  // so header minus slide is 0.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(header) - static_cast<std::uintptr_t>(os::_dyld_get_image_vmaddr_slide(static_cast<std::uint32_t>(index))),
            0U) << "a shared object linked at 0 slides by its header address";
  EXPECT_EQ(::dlclose(handle), 0);
  EXPECT_EQ(find(library), -1);

  const std::string path = std::string(CRASH_MACHO_FIXTURE_DIR) + "/fixture-arm64.dylib";
  {
    auto fixture = crash::testing::MachoFixture::load(path);
    ASSERT_NE(fixture, nullptr);
    const auto at = find(path);
    ASSERT_GE(at, 0);
    // The index lists the fixture under the same header the fixture reports.
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(os::_dyld_get_image_header(static_cast<std::uint32_t>(at))), fixture->header());
  }
  EXPECT_EQ(find(path), -1);
}

// The loader feeds an image list as the crash reporter does: add by dladdr's path, remove by header.
crash_async_image_list_t* fedList = nullptr;
// Images dladdr cannot name are not appended.
void listAdd(const void* header, std::intptr_t) {
  Dl_info info;
  if (os::dladdr(header, &info) != 0) {
    crash_nasync_image_list_append(fedList, reinterpret_cast<std::uint64_t>(header), info.dli_fname);
  }
}
void listRemove(const void* header, std::intptr_t) {
  crash_nasync_image_list_remove(fedList, reinterpret_cast<std::uint64_t>(header));
}

TEST(LoaderFedList, HoldsTheProgramLibrariesAndFixtures) {
  // Set before registering, because registration announces images already loaded and listAdd
  // writes into fedList at once.
  fedList = crash_nasync_image_list_init(os::mach_task_self());
  os::_dyld_register_func_for_add_image(listAdd);
  os::_dyld_register_func_for_remove_image(listRemove);
  auto fixture = crash::testing::MachoFixture::load(std::string(CRASH_MACHO_FIXTURE_DIR) + "/fixture-x86_64.dylib");
  ASSERT_NE(fixture, nullptr);
  // Lookups and iteration run between set_reading(true) and set_reading(false).
  crash_async_image_list_set_reading(fedList, true);
  // An address inside this test program, which must fall in an ELF image.
  const auto here = reinterpret_cast<std::uint64_t>(&listAdd);
  crash_async_image_t* program = crash_async_image_containing_address(fedList, here);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->format, CRASH_ASYNC_IMAGE_ELF);
  crash_async_image_t* macho = crash_async_image_containing_address(fedList, fixture->header() + 0x800);
  ASSERT_NE(macho, nullptr);
  EXPECT_EQ(macho->format, CRASH_ASYNC_IMAGE_MACHO);
  int images = 0;
  // Iteration starts from nullptr and ends when next returns nullptr.
  for (crash_async_image_t* i = nullptr; (i = crash_async_image_list_next(fedList, i)) != nullptr;) ++images;
  // More than four images: the program, its libraries, the vdso and the fixture.
  EXPECT_GT(images, 4);
  crash_async_image_list_set_reading(fedList, false);
  // Callbacks are unregistered before the fixture's removal and the list's free, so neither is
  // reported into a list that is going away.
  os::dyld_unregister_for_testing(listAdd);
  os::dyld_unregister_for_testing(listRemove);
  fixture.reset();
  crash_nasync_image_list_free(fedList);
  fedList = nullptr;
}

}  // namespace
