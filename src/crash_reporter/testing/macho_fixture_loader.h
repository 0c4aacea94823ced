#pragma once
// Loads a Mach-O fixture library into fresh anonymous memory as the loader would: segments at a
// slide, rebase opcodes of LC_DYLD_INFO_ONLY applied, and the image announced through the
// loader stand-in's add callbacks (and its removal on unload). Test support, set-up side only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crash::testing {

class MachoFixture {
 public:
  // Null when the file cannot be read or is not a 64-bit little-endian Mach-O image.
  static std::unique_ptr<MachoFixture> load(const std::string& path);
  ~MachoFixture();
  MachoFixture(const MachoFixture&) = delete;
  MachoFixture& operator=(const MachoFixture&) = delete;

  std::uint64_t header() const { return header_; }
  std::int64_t slide() const { return slide_; }
  const std::string& path() const { return path_; }
  // Link-time addresses of the rebased pointers, in table order.
  const std::vector<std::uint64_t>& rebased() const { return rebased_; }
  // The word at a link-time address, as mapped.
  std::uint64_t wordAt(std::uint64_t vmaddr) const;

 private:
  MachoFixture() = default;
  std::string path_;
  void* region_ = nullptr;
  std::size_t regionSize_ = 0;
  std::uint64_t header_ = 0;
  std::int64_t slide_ = 0;
  std::vector<std::uint64_t> rebased_;
};

}  // namespace crash::testing
