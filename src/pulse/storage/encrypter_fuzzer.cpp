// Feeds outside bytes to the encrypter's decryption: stored texts come back from files on disk.
// Both master keys are made once, in a throwaway key store, and cached, so the runs touch no file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pulse/storage/encrypter.h"

namespace {

tlm::Encrypter& warmEncrypter() {
  static tlm::Encrypter* encrypter = [] {
    const char* saved = std::getenv("VELTO_HOME");
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    std::string folder = (std::filesystem::temp_directory_path() / "velto-encrypter-fuzz-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    ::setenv("VELTO_HOME", folder.c_str(), 1);
    auto* made = new tlm::Encrypter();
    if (!made->getKeyWithKeyTag(tlm::Encrypter::kKeyTag) || !made->getKeyWithKeyTag(tlm::Encrypter::kKeyTagAlternate)) {
      std::abort();
    }
    if (old) ::setenv("VELTO_HOME", old->c_str(), 1);
    else ::unsetenv("VELTO_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return made;
  }();
  return *encrypter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& encrypter = warmEncrypter();
  (void)encrypter.decryptData(std::span<const std::uint8_t>(data, size));
  (void)encrypter.decryptString(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
