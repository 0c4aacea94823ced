#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away. Test helper.
#include <filesystem>
#include <string>

#include "platform/data.h"

namespace platform::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `text` to `name` inside the folder (creating parent folders) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file as text ("" when it cannot be read).
std::string readText(const std::filesystem::path& path);

}  // namespace platform::testing
