#pragma once
// Test support: the objects the loader has mapped into this process, and bytes of the own task
// seen through a memory object.
#include <cstdint>
#include <string>
#include <vector>

#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/mobject.h"

namespace crash::testing {

struct LoadedObject {
  std::uint64_t header = 0;  // where its ELF header is mapped
  std::uint64_t bias = 0;    // its load bias
  std::string path;          // the program's real path for the program itself
};

// The first loaded object whose name contains `part`; the empty string names the program.
LoadedObject findLoadedObject(const std::string& part);

// Appends every object the loader has mapped now to `list` (the program under its real path).
void appendLoadedObjects(crash_async_image_list_t* list);

// A copy of `bytes` in the own task and a memory object over exactly them.
class MappedBytes {
 public:
  explicit MappedBytes(std::vector<std::uint8_t> bytes);
  ~MappedBytes();
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  crash_async_mobject_t* mobject() { return &mobj_; }
  std::uint64_t address() const { return reinterpret_cast<std::uint64_t>(bytes_.data()); }

 private:
  std::vector<std::uint8_t> bytes_;
  crash_async_mobject_t mobj_{};
  bool ok_ = false;
};

// What a symbol lookup reported, through `record` as its callback.
struct FoundSymbol {
  std::uint64_t address = 0;
  std::string name;
  static void record(std::uint64_t address, const char* name, void* context);
};

// A few pages of the own task below 2^36: ARM64 pointers keep 36 bits on this host (their
// states come only from foreign crash data), so synthetic ARM64 stacks must lie there.
class LowPages {
 public:
  explicit LowPages(std::size_t bytes = 4096);
  ~LowPages();
  LowPages(const LowPages&) = delete;
  LowPages& operator=(const LowPages&) = delete;
  std::uint64_t* words() const { return words_; }
  std::uint64_t at(std::size_t index) const { return reinterpret_cast<std::uint64_t>(&words_[index]); }

 private:
  std::uint64_t* words_ = nullptr;
  std::size_t bytes_;
};

}  // namespace crash::testing
