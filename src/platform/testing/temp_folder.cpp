/*
 * Makes a uniquely named folder under the system temporary directory with mkdtemp and removes it
 * whole on destruction; readText reads any file back.
 */
#include "platform/testing/temp_folder.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace platform::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velto-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when the folder is already gone or
  // cannot be removed.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempFolder::write(const std::string& name, const std::string& text) const {
  const auto target = path_ / name;
  std::filesystem::create_directories(target.parent_path());
  // A failed write is not reported, because the temporary stream is closed at the end of this
  // statement.
  std::ofstream(target, std::ios::binary) << text;
  return target;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace platform::testing
