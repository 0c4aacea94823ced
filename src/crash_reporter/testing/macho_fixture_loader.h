#pragma once
// Loads a Mach-O fixture library into fresh anonymous memory as the loader would: segments at a
// slide, rebase opcodes of LC_DYLD_INFO_ONLY applied, and the image announced through the
// loader stand-in's add callbacks (and its removal on unload). It then realizes the Objective-C
// classes as the runtime would at load time: each class and metaclass of "__objc_classlist" gets
// a writable record {flags with bit 31 set, version, read-only data pointer} that its data
// pointer points at. Test support, set-up side only.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace crash::testing {

// How the loader realizes the Objective-C classes of a fixture.
struct RealizeOptions {
  enum class Form {
    Plain,           // the writable record points at the read-only data in the image
    CopiedReadOnly,  // flag bit 27, the read-only data copied to the heap (outside the image)
    Extension,       // the record points (bit 0 set) at an extension record holding the pointer
  };
  bool realize = true;
  Form form = Form::Plain;
  // Each class's isa carries the metaclass under the runtime's mask with bit 0 and high bits
  // set; the image is placed below 64 GiB so the mask keeps its address.
  bool nonPointerIsa = false;
  // Classes (and their metaclasses) left as linked, by name.
  std::vector<std::string> unrealized;
};

class MachoFixture {
 public:
  // Null when the file cannot be read or is not a 64-bit little-endian Mach-O image.
  static std::unique_ptr<MachoFixture> load(const std::string& path, const RealizeOptions& options = {});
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
  // The records realization made outside the image, as (address, bytes).
  std::vector<std::pair<std::uint64_t, std::size_t>> runtimeRanges() const;

 private:
  MachoFixture() = default;
  std::string path_;
  void* region_ = nullptr;
  std::size_t regionSize_ = 0;
  std::uint64_t header_ = 0;
  std::int64_t slide_ = 0;
  std::vector<std::uint64_t> rebased_;
  // Writable class records, extension records and copied read-only data of realized classes.
  std::vector<std::unique_ptr<std::uint64_t[]>> runtimeRecords_;
  std::vector<std::size_t> runtimeWords_;

  void realizeClasses(const RealizeOptions& options, std::uint64_t classListAddr, std::uint64_t classListSize);
};

}  // namespace crash::testing
