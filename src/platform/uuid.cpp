#include "platform/uuid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace platform {

namespace {
constexpr std::size_t kTextLength = 36;
}  // namespace

Uuid Uuid::random() {
  uuid_t raw;
  uuid_generate_random(raw);
  Bytes bytes;
  std::memcpy(bytes.data(), raw, bytes.size());
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // The library stops at the 36th character; insist on exactly that length.
  if (text.size() != kTextLength) return std::nullopt;
  char buffer[kTextLength + 1];
  std::memcpy(buffer, text.data(), kTextLength);
  buffer[kTextLength] = '\0';
  uuid_t raw;
  if (uuid_parse(buffer, raw) != 0) return std::nullopt;
  Bytes bytes;
  std::memcpy(bytes.data(), raw, bytes.size());
  return Uuid(bytes);
}

std::string Uuid::string() const {
  uuid_t raw;
  std::memcpy(raw, bytes_.data(), bytes_.size());
  char buffer[kTextLength + 1];
  uuid_unparse_upper(raw, buffer);
  return std::string(buffer, kTextLength);
}

}  // namespace platform

std::size_t std::hash<platform::Uuid>::operator()(const platform::Uuid& uuid) const noexcept {
  // Nearly all bits are random: folding the two halves is enough.
  std::uint64_t word;
  std::memcpy(&word, uuid.bytes().data(), sizeof word);
  std::uint64_t other;
  std::memcpy(&other, uuid.bytes().data() + sizeof word, sizeof other);
  return static_cast<std::size_t>(word ^ (other * 0x9E3779B97F4A7C15ull));
}
