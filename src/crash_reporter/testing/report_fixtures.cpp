/*
 * Builds and checks report fixtures by running protoc through the shell with the crash.CrashReport
 * schema. Each call writes its input into a fresh temporary directory, has protoc encode or decode
 * it there, and reads the result back. The directory, including protoc's captured stderr, is
 * removed when the call returns. Encoded bodies get an 8-byte file header in front, and decoding
 * skips up to 8 bytes before handing the rest to protoc.
 */
#include "crash_reporter/testing/report_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "platform/testing/build_path.h"

namespace crash::testing {

namespace {

platform::Data readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return platform::Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char pattern[] = "/tmp/velto-report-fixture-XXXXXX";
    // mkdtemp rewrites the trailing X's in place, so the pattern must be a writable array and not
    // a string literal.
    path = ::mkdtemp(pattern);
  }
  ~TempDir() {
    // Uses the error_code overload so that a failed removal in the destructor is ignored instead
    // of throwing.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Every path is wrapped in single quotes so that spaces in the build paths survive the shell.
std::string protocCommand(const std::string& mode) {
  return std::string("'") + CRASH_PROTOC + "' " + mode + " -I'" + CRASH_PROTO_DIR + "' '" + CRASH_PROTO_DIR +
         "/CrashReport.proto'";
}

}  // namespace

platform::Data readReportFixture(const std::string& name) {
  return readBytes(std::filesystem::path(CRASH_FIXTURE_DIR) / (name + ".crash"));
}

platform::Data encodeReportText(const std::string& text) {
  TempDir dir;
  writeBytes(dir.path / "in.txtpb", text.data(), text.size());
  const std::string command = protocCommand("--encode=crash.CrashReport") + " < '" + (dir.path / "in.txtpb").string() +
                              "' > '" + (dir.path / "out.bin").string() + "' 2> '" + (dir.path / "err").string() + "'";
  // A nonzero exit, such as protoc refusing malformed text, gives empty data rather than a header
  // with no body.
  if (std::system(command.c_str()) != 0) return {};
  // Seven ASCII letters followed by the byte 1 make the 8 bytes that decodeReportWithProtoc skips.
  platform::Data file = {'c', 'r', 'a', 's', 'h', 'r', 'p', 1};
  const platform::Data body = readBytes(dir.path / "out.bin");
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

std::string decodeReportWithProtoc(const platform::Data& file, bool* ok) {
  TempDir dir;
  // A file shorter than 8 bytes is treated as all header, so protoc gets an empty body; a 5-byte
  // file gives a header of 5 and a body of 0.
  const std::size_t header = file.size() < 8 ? file.size() : 8;
  writeBytes(dir.path / "body.bin", file.data() + header, file.size() - header);
  const std::string command = protocCommand("--decode=crash.CrashReport") + " < '" + (dir.path / "body.bin").string() +
                              "' > '" + (dir.path / "out.txt").string() + "' 2> '" + (dir.path / "err").string() + "'";
  *ok = std::system(command.c_str()) == 0;
  // Read even when protoc failed, so the text may be partial or empty; the caller relies on `ok`.
  const platform::Data out = readBytes(dir.path / "out.txt");
  return std::string(out.begin(), out.end());
}

// Threads are scanned in report order, so the first thread flagged as crashed wins.
std::shared_ptr<const ReportThreadInfo> crashedThread(const Report& report) {
  for (const auto& thread : report.threads()) {
    if (thread->crashed()) return thread;
  }
  return nullptr;
}

}  // namespace crash::testing
