/*
 * Builds the calling thread's symbolized stack from backtrace and dladdr, and renders string lists
 * and maps as indented, quoted text. currentCallStackSymbols first finds its own frame among the
 * first four captured, then formats each later frame into one line. describeList and describeMap
 * share the quoted helper for escaping.
 */
#include "pulse_crashes/util/call_stack.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "crash_reporter/os/dyld.h"

namespace tlm {

namespace {

// backtrace is given one slot more than this, so that after this function's own frame is skipped
// up to 128 lines can still remain.
constexpr int kMaxFrames = 128;

// Wraps the text in double quotes and puts a backslash before each quote or backslash: say "hi"
// becomes "say \"hi\"".
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Falls back to the raw name whenever __cxa_demangle reports a nonzero status, as it does for a
// plain C symbol. The unique_ptr frees the buffer that __cxa_demangle allocates.
std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> result(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  if (status == 0 && result) return result.get();
  return name;
}

}  // namespace

// noinline keeps a real frame whose symbol start is &currentCallStackSymbols, which the search
// below matches against.
__attribute__((noinline)) std::vector<std::string> currentCallStackSymbols() {
  void* frames[kMaxFrames + 1];
  const int count = backtrace(frames, kMaxFrames + 1);
  std::vector<std::string> lines;
  // Leave out this function's own frame (and, under a sanitizer, its backtrace interceptor's).
  int first = 1;
  const auto self = reinterpret_cast<const void*>(&currentCallStackSymbols);
  // Only the first four frames are searched; if none matches, first stays 1 and only frame 0 is
  // skipped.
  for (int i = 0; i < count && i < 4; ++i) {
    Dl_info info{};
    if (crash::os::dladdr(frames[i], &info) != 0 && info.dli_saddr == self) {
      first = i + 1;
      break;
    }
  }
  // Stops at 128 lines or at the captured count, whichever comes first, so frames deeper than the
  // capture are lost.
  for (int i = first; i < count && static_cast<int>(lines.size()) < kMaxFrames; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    Dl_info info{};
    std::string image = "???";
    std::string symbol = "???";
    std::uintptr_t offset = 0;
    if (crash::os::dladdr(frames[i], &info) != 0) {
      if (info.dli_fname && *info.dli_fname) image = std::filesystem::path(info.dli_fname).filename().string();
      if (info.dli_sname && info.dli_saddr) {
        symbol = demangled(info.dli_sname);
        offset = address - reinterpret_cast<std::uintptr_t>(info.dli_saddr);
      } else if (info.dli_fbase) {
        offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
      }
    }
    // Example: frame 2 at 0x7f00001234 in libfoo.so, inside bar starting at 0x7f00001200, gives "2
    // libfoo.so" padded to 35, then 0x0000007f00001234 bar + 52.
    lines.push_back(fmt::format("{:<4}{:<35} 0x{:016x} {} + {}", lines.size(), image,
                                static_cast<unsigned long long>(address), symbol, offset));
  }
  return lines;
}

// Every line but the last gets a trailing comma; an empty list yields "(\n)".
std::string describeList(const std::vector<std::string>& lines) {
  std::string out = "(\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += "    " + quoted(lines[i]);
    if (i + 1 < lines.size()) out += ',';
    out += '\n';
  }
  out += ')';
  return out;
}

// Keys are written as they are and only values are quoted and escaped; std::map gives key order,
// and an empty map yields "{\n}".
std::string describeMap(const std::map<std::string, std::string>& map) {
  std::string out = "{\n";
  for (const auto& [key, value] : map) out += "    " + key + " = " + quoted(value) + ";\n";
  out += '}';
  return out;
}

}  // namespace tlm
