/*
 * Helpers for the codec tests: they run outside programs through the shell, read and write whole
 * files, find the fixture folders and compare pictures. magickImage makes two calls: identify for
 * the size, then convert for raw 8-bit RGBA bytes. The `source` string is pasted into the command
 * as it is, so callers pass it already quoted (see quoted). psnr and withoutHiddenColor walk
 * data() as packed 4-byte pixels, with alpha as the fourth byte.
 */
#include "tessellum/codecs/testing/peers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/testing/build_path.h"

namespace vl::testing {

// `command -v` exits with 0 only when the shell finds the tool.
bool havePeer(const std::string& tool) {
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

// Reads all of the command's standard output. `status` receives pclose's raw wait status (0 on
// success), or -1 when popen fails.
std::string runPeer(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int result = pclose(pipe);
  if (status) *status = result;
  return out;
}

// Single-quotes the path. Each quote inside becomes '\'', so a'b turns into 'a'\''b'.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::shared_ptr<const Image> magickImage(const std::string& source) {
  int status = 0;
  // Only the first frame's size is kept. The pipeline's status is that of head, so a failed
  // identify shows up as a reply sscanf cannot parse.
  const std::string size = runPeer("identify -format '%w %h\\n' " + source + " 2>/dev/null | head -1", &status);
  int w = 0, h = 0;
  if (status != 0 || std::sscanf(size.c_str(), "%d %d", &w, &h) != 2) return nullptr;
  const std::string pixels = runPeer("convert " + source + " -depth 8 rgba:- 2>/dev/null", &status);
  if (status != 0) return nullptr;
  return Image::create(Size{w, h}, Data(pixels.begin(), pixels.end()));
}

// A file that cannot be opened gives empty data.
Data readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const Data& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::filesystem::path sharedFixtures() {
  if (const char* env = std::getenv("VELTO_FIXTURES")) return env;
  // Walks up from the source folder. The root is its own parent, which ends the loop there.
  for (std::filesystem::path dir = VELTO_SOURCE_DIR; !dir.empty(); dir = dir.parent_path()) {
    const auto candidate = dir / "shared" / "fixtures";
    std::error_code error;
    // The error_code overload keeps unreadable folders from throwing.
    if (std::filesystem::is_directory(candidate, error)) return candidate;
    if (dir == dir.parent_path()) break;
  }
  return {};
}

std::filesystem::path codecFixtures() { return std::filesystem::path(VELTO_SOURCE_DIR) / "testdata" / "vl_codecs"; }

// Compares data() byte by byte, so both pictures must share one layout. A mean squared error of 1
// gives 10 * log10(65025), about 48.1 dB.
double psnr(const Image& a, const Image& b, bool withAlpha) {
  if (a.size() != b.size()) return 0;
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.data().size(); ++i) {
    if (!withAlpha && i % 4 == 3) continue;
    const double d = double(a.data()[i]) - double(b.data()[i]);
    sum += d * d;
    ++count;
  }
  // Identical pictures return early, before the division by a zero error.
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

std::shared_ptr<const Image> withoutHiddenColor(const Image& image) {
  Data bytes = image.data();
  for (std::size_t i = 0; i < bytes.size(); i += 4)
    if (bytes[i + 3] == 0) bytes[i] = bytes[i + 1] = bytes[i + 2] = 0;
  return Image::create(image.size(), std::move(bytes));
}

::testing::AssertionResult samePixels(const Image& expected, const Image& actual, int tolerance) {
  // Sizes are checked first, so the pixel loop never reads outside either picture.
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << ", expected "
                                         << expected.width() << "x" << expected.height();
  // The scan goes row by row and stops at the first pixel with any channel beyond `tolerance`.
  for (std::int32_t y = 0; y < expected.height(); ++y)
    for (std::int32_t x = 0; x < expected.width(); ++x) {
      const Color e = expected.pixel(x, y), a = actual.pixel(x, y);
      if (std::abs(e.r - a.r) > tolerance || std::abs(e.g - a.g) > tolerance || std::abs(e.b - a.b) > tolerance ||
          std::abs(e.a - a.a) > tolerance)
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << int(a.r) << "," << int(a.g) << "," << int(a.b) << ","
               << int(a.a) << ", expected " << int(e.r) << "," << int(e.g) << "," << int(e.b) << "," << int(e.a);
    }
  return ::testing::AssertionSuccess();
}

}  // namespace vl::testing
