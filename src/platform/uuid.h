#pragma once
// Universally unique identifiers: random (version 4) ones, their upper-case text, and parsing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  Uuid() = default;  // all zero
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random version-4 identifier from the system's secure random source. Any thread.
  static Uuid random();
  // The 36-character form 8-4-4-4-12 of hex digits, either case; anything else is none.
  static std::optional<Uuid> parse(std::string_view text);

  // Upper case, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string string() const;
  const Bytes& bytes() const { return bytes_; }

  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace platform

template <>
struct std::hash<platform::Uuid> {
  std::size_t operator()(const platform::Uuid& uuid) const noexcept;
};
