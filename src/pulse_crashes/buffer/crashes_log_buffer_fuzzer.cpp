// Outside bytes as the files a crash leaves: the first byte gives the length of the token file's
// part, the rest is the buffer file. The read-back must neither crash nor leave the file full.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "pulse/model/object.h"
#include "pulse/storage/encrypter.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/buffer/crashes_log_buffer.h"
#include "pulse_crashes/model/crash_models.h"

namespace {

struct FuzzHome {
  FuzzHome() {
    const char* saved = std::getenv("VELTO_HOME");
    if (saved != nullptr) old = saved;
    std::string made = (std::filesystem::temp_directory_path() / "velto-buffer-fuzz-XXXXXX").string();
    if (!::mkdtemp(made.data())) std::abort();
    folder = made;
    ::setenv("VELTO_HOME", folder.c_str(), 1);
    tlm::Utility::resetPulseDirectoryForTesting();
    tlm::registerModelClasses();
    tlm::registerCrashModelClasses();
    encrypter = new tlm::Encrypter();
    (void)encrypter->encryptString("warm");
  }
  std::string old;
  std::filesystem::path folder;
  tlm::Encrypter* encrypter = nullptr;
};

FuzzHome& home() {
  static FuzzHome* made = [] {
    auto* fresh = new FuzzHome();
    // The folder goes when the run ends; the home itself is never destroyed, so it is still there.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(home().folder, ec);
    });
    return fresh;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& h = home();
  const std::string saved = std::getenv("VELTO_HOME") ? std::getenv("VELTO_HOME") : "";
  ::setenv("VELTO_HOME", h.folder.c_str(), 1);
  tlm::Utility::resetPulseDirectoryForTesting();
  std::size_t tokenLength = size == 0 ? 0 : std::min<std::size_t>(data[0], size - 1);
  const auto folder = tlm::Utility::pulseDirectoryURL() / tlm::kCrashesLogBufferDirectory;
  std::filesystem::create_directories(folder);
  const char* bytes = reinterpret_cast<const char*>(data);
  if (size > 0) {
    std::ofstream(folder / "0.targettoken", std::ios::binary).write(bytes + 1, static_cast<std::streamsize>(tokenLength));
  }
  const std::size_t start = size == 0 ? 0 : 1 + tokenLength;
  std::ofstream(folder / "0.mscrasheslogbuffer", std::ios::binary)
      .write(bytes + start, static_cast<std::streamsize>(size - start));
  auto logs = tlm::crashes_buffer::readBufferedLogs(*h.encrypter);
  if (!logs.empty() && std::filesystem::file_size(folder / "0.mscrasheslogbuffer") != 0) std::abort();
  if (saved.empty()) ::unsetenv("VELTO_HOME");
  else ::setenv("VELTO_HOME", saved.c_str(), 1);
  tlm::Utility::resetPulseDirectoryForTesting();
  return 0;
}
