#pragma once
// Test helpers of the codecs: the independent decoders and checkers the tests compare with (run as
// outside programs), files, the shared fixtures folder, and pixel comparisons.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/ci.h"
#include "tessellum/core/image.h"

namespace vl::testing {

// Whether an outside program is on the PATH.
bool havePeer(const std::string& tool);
// Outside CI a test whose peer is missing skips with a message; in CI (CI=true) it fails.
#define VL_REQUIRE_PEER(tool)                                                                   \
  do {                                                                                          \
    if (!::vl::testing::havePeer(tool)) {                                                       \
      if (::platform::testing::inCI()) FAIL() << (tool) << " is missing (see scripts/debian-packages.txt)"; \
      GTEST_SKIP() << (tool) << " is not installed";                                            \
    }                                                                                           \
  } while (0)
// The same rule for a fixture file or folder that must exist.
#define VL_REQUIRE_FIXTURE(path)                                                \
  do {                                                                          \
    if (!std::filesystem::exists(path)) {                                       \
      if (::platform::testing::inCI()) FAIL() << "fixture missing: " << (path); \
      GTEST_SKIP() << "fixture missing: " << (path);                            \
    }                                                                           \
  } while (0)

// What `command` printed on standard output; `status` receives its exit status.
std::string runPeer(const std::string& command, int* status = nullptr);
// The shell-quoted form of a path.
std::string quoted(const std::filesystem::path& path);

// The picture as ImageMagick decodes it (8-bit RGBA); null when it cannot.
std::shared_ptr<const Image> magickImage(const std::string& source);

Data readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const Data& bytes);

// The folder of real pictures written by other programs (pngsuite/, psd/): $VELTO_FIXTURES, else
// shared/fixtures in the nearest folder above the sources that has one; empty when none is found.
std::filesystem::path sharedFixtures();
// The codecs' own small checked-in fixtures (testdata/vl_codecs).
std::filesystem::path codecFixtures();

// Peak signal-to-noise ratio over the colour channels (alpha too when `withAlpha`), in dB;
// infinity for identical pictures, 0 for pictures of different sizes.
double psnr(const Image& a, const Image& b, bool withAlpha = true);
// The picture with the colour of fully transparent pixels zeroed (writers differ there).
std::shared_ptr<const Image> withoutHiddenColor(const Image& image);
// Equal sizes and every channel within `tolerance`; the message names the first difference.
::testing::AssertionResult samePixels(const Image& expected, const Image& actual, int tolerance = 0);

}  // namespace vl::testing
