// Fuzz target: the cloud configuration parser (a file the user edits by hand) takes any bytes
// without fault, and what it accepts is a usable configuration.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/cloud_account.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto configuration = platform::cloud::parseConfiguration(text, "/data", "/data/Cloud");
  if (!configuration) return 0;
  if (configuration->accountId && configuration->accountId->empty()) std::abort();
  if (!configuration->root.is_absolute()) std::abort();
  return 0;
}
