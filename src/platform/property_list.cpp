#include "platform/property_list.h"

#include <plist/plist.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/utf8.h"

namespace platform::plist {

namespace {

// libplist counts dates from 2001-01-01, we from 1970-01-01.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
constexpr double kMicrosecondsPerSecond = 1e6;
constexpr std::uint8_t kBinaryMagic[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
constexpr std::size_t kBinaryTrailerBytes = 32;

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, PlistDeleter>;

Error plistError(std::string description) {
  return Error{kErrorDomain, 1, std::move(description), nullptr};
}

// ---- writing ----

Result<Node> toNode(const Value& value, int depth) {
  switch (value.type()) {
    case Value::Type::Boolean: return Node(plist_new_bool(value.boolean() ? 1 : 0));
    // libplist keeps integers unsigned; the binary writer stores values above 2^32 in 8 bytes,
    // which readers take as signed, so a negative number survives as its two's complement.
    case Value::Type::Integer: return Node(plist_new_uint(static_cast<std::uint64_t>(value.integer())));
    case Value::Type::Real: return Node(plist_new_real(value.real()));
    case Value::Type::String: {
      const std::string& text = value.string();
      if (std::memchr(text.data(), '\0', text.size()) || !isValidUTF8(text)) {
        return plistError("text that is not UTF-8 or holds NUL cannot be written");
      }
      return Node(plist_new_string(text.c_str()));
    }
    case Value::Type::Data:
      return Node(plist_new_data(reinterpret_cast<const char*>(value.data().data()), value.data().size()));
    case Value::Type::Date: {
      const double since2001 = value.date().secondsSince1970 - kSecondsFrom1970To2001;
      const double seconds = std::floor(since2001);
      if (!std::isfinite(since2001) || seconds < std::numeric_limits<std::int32_t>::min() ||
          seconds > std::numeric_limits<std::int32_t>::max()) {
        return plistError("date out of the range a property list holds");
      }
      auto micro = static_cast<std::int32_t>(std::llround((since2001 - seconds) * kMicrosecondsPerSecond));
      auto sec = static_cast<std::int64_t>(seconds);
      if (micro >= 1000000) {
        micro -= 1000000;
        ++sec;
      }
      if (sec > std::numeric_limits<std::int32_t>::max()) return plistError("date out of the range a property list holds");
      return Node(plist_new_date(static_cast<std::int32_t>(sec), micro));
    }
    case Value::Type::Array: {
      if (depth >= kMaxDepth) return plistError("nesting deeper than " + std::to_string(kMaxDepth));
      Node array(plist_new_array());
      for (const auto& item : value.array()) {
        auto child = toNode(item, depth + 1);
        if (!child) return child.error();
        plist_array_append_item(array.get(), child.value().release());
      }
      return array;
    }
    case Value::Type::Dict: {
      if (depth >= kMaxDepth) return plistError("nesting deeper than " + std::to_string(kMaxDepth));
      Node dict(plist_new_dict());
      for (const auto& [key, item] : value.dict()) {
        if (key.find('\0') != std::string::npos || !isValidUTF8(key)) {
          return plistError("key that is not UTF-8 or holds NUL cannot be written");
        }
        auto child = toNode(item, depth + 1);
        if (!child) return child.error();
        plist_dict_set_item(dict.get(), key.c_str(), child.value().release());
      }
      return dict;
    }
  }
  return plistError("unknown value type");
}

// ---- reading ----

std::optional<Value> fromNode(plist_t node, int depth) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return Value(flag != 0);
    }
    case PLIST_UINT: {
      std::uint64_t raw = 0;
      plist_get_uint_val(node, &raw);
      // libplist hands every integer over unsigned: put the sign back.
      return Value(static_cast<std::int64_t>(raw));
    }
    case PLIST_REAL: {
      double real = 0;
      plist_get_real_val(node, &real);
      return Value(real);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (!text) return std::nullopt;
      std::string value(text, length);
      if (!isValidUTF8(value)) return std::nullopt;
      return Value(std::move(value));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      if (!bytes && length) return std::nullopt;
      const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
      return Value(Data(begin, begin + length));
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // libplist splits a binary date into the seconds truncated toward zero and the magnitude
      // of the fraction, so before 2001 the fraction counts backwards. (Within the last second
      // before 2001 the sign is lost to us; such dates read as the first second of 2001.)
      const double fraction = usec / kMicrosecondsPerSecond;
      const double since2001 = sec < 0 && usec > 0 ? sec - fraction : sec + fraction;
      return Value(Date{kSecondsFrom1970To2001 + since2001});
    }
    case PLIST_ARRAY: {
      if (depth >= kMaxDepth) return std::nullopt;
      Array array;
      const std::uint32_t size = plist_array_get_size(node);
      array.reserve(size);
      for (std::uint32_t i = 0; i < size; ++i) {
        auto item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      if (depth >= kMaxDepth) return std::nullopt;
      Dict dict;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      if (!iter) return std::nullopt;
      std::optional<Value> result;
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        if (!key || !item) {
          std::free(key);
          result = Value(std::move(dict));
          break;
        }
        std::string name(key);
        std::free(key);
        auto value = fromNode(item, depth + 1);
        if (!value || !isValidUTF8(name)) break;
        dict.set(std::move(name), std::move(*value));
      }
      std::free(iter);
      return result;
    }
    default: return std::nullopt;  // keys and UIDs on their own have no Value form
  }
}

// Checks a binary property list's structure before libplist expands it: every reference points
// at an object, nothing refers to itself, nesting stays within kMaxDepth, and the tree the
// references stand for (shared objects counted each time they are used) holds at most
// kMaxObjects objects.
class BinaryShape {
 public:
  explicit BinaryShape(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool acceptable() {
    if (bytes_.size() < sizeof kBinaryMagic + kBinaryTrailerBytes) return false;
    const std::size_t trailer = bytes_.size() - kBinaryTrailerBytes;
    offsetSize_ = bytes_[trailer + 6];
    refSize_ = bytes_[trailer + 7];
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    const std::uint64_t count = readBE(trailer + 8, 8);
    const std::uint64_t top = readBE(trailer + 16, 8);
    const std::uint64_t table = readBE(trailer + 24, 8);
    if (count == 0 || top >= count || table < sizeof kBinaryMagic || table >= trailer) return false;
    if (count > (trailer - table) / offsetSize_) return false;
    objects_ = static_cast<std::size_t>(count);
    table_ = static_cast<std::size_t>(table);
    expanded_.assign(objects_, kUnseen);
    std::uint64_t total = 0;
    return expand(static_cast<std::size_t>(top), 0, total);
  }

 private:
  static constexpr std::uint64_t kUnseen = 0;
  static constexpr std::uint64_t kInProgress = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t readBE(std::size_t at, std::size_t size) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes_[at + i];
    return value;
  }

  // The count that follows a marker whose low nibble is 0xF: an integer object.
  bool extendedCount(std::size_t& at, std::uint64_t& count) const {
    if (at >= table_) return false;
    const std::uint8_t marker = bytes_[at++];
    if ((marker & 0xF0) != 0x10) return false;
    const std::size_t size = std::size_t{1} << (marker & 0x0F);
    if (size > 8 || at + size > table_) return false;
    count = readBE(at, size);
    at += size;
    return true;
  }

  std::size_t offsetOf(std::size_t index) const {
    return static_cast<std::size_t>(readBE(table_ + index * offsetSize_, offsetSize_));
  }

  // Whether the object is a string fit to be a dictionary key: the library asserts that a key
  // holds no NUL character, so one that does is refused here.
  bool isKeyString(std::size_t index) const {
    std::size_t at = offsetOf(index);
    if (at < sizeof kBinaryMagic || at >= table_) return false;
    const std::uint8_t marker = bytes_[at++];
    const std::uint8_t type = marker >> 4;
    if (type != 0x5 && type != 0x6) return false;
    std::uint64_t count = marker & 0x0F;
    if (count == 0x0F && !extendedCount(at, count)) return false;
    const std::size_t unit = type == 0x6 ? 2 : 1;
    if (count > (table_ - at) / unit) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::size_t p = at + static_cast<std::size_t>(i) * unit;
      if (bytes_[p] == 0 && (unit == 1 || bytes_[p + 1] == 0)) return false;
    }
    return true;
  }

  // `total` grows by the size of the tree under `index`.
  bool expand(std::size_t index, int depth, std::uint64_t& total) {
    if (expanded_[index] == kInProgress) return false;  // a reference cycle
    if (expanded_[index] != kUnseen) {
      total += expanded_[index];
      return total <= kMaxObjects;
    }
    const std::size_t at0 = offsetOf(index);
    if (at0 < sizeof kBinaryMagic || at0 >= table_) return false;
    std::size_t at = at0;
    const std::uint8_t marker = bytes_[at++];
    const std::uint8_t type = marker >> 4;
    std::uint64_t size = 1;
    if (type == 0xA || type == 0xC || type == 0xD) {
      if (depth >= kMaxDepth) return false;
      std::uint64_t count = marker & 0x0F;
      if (count == 0x0F && !extendedCount(at, count)) return false;
      const std::uint64_t refs = type == 0xD ? count * 2 : count;
      if (at > table_ || count > table_ || refs > (table_ - at) / refSize_) return false;
      expanded_[index] = kInProgress;
      for (std::uint64_t i = 0; i < refs; ++i) {
        const std::uint64_t child = readBE(at + i * refSize_, refSize_);
        if (child >= objects_) return false;
        // The library trusts a dictionary's keys to be strings without NUL (and aborts otherwise).
        if (type == 0xD && i < count && !isKeyString(static_cast<std::size_t>(child))) return false;
        std::uint64_t childTotal = 0;
        if (!expand(static_cast<std::size_t>(child), depth + 1, childTotal)) return false;
        size += childTotal;
        if (size > kMaxObjects) return false;
      }
    }
    expanded_[index] = size;
    total += size;
    return total <= kMaxObjects;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t offsetSize_ = 0, refSize_ = 0, objects_ = 0, table_ = 0;
  std::vector<std::uint64_t> expanded_;  // per object: tree size, kUnseen or kInProgress
};

// XML cannot share objects, but deep nesting can still exhaust the parser's stack: count the
// deepest run of open <array>/<dict> elements (over-counting in comments only refuses more).
bool xmlNestingAcceptable(std::string_view text) {
  int depth = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::string_view rest = text.substr(at + 1);
    const bool closing = !rest.empty() && rest.front() == '/';
    const std::string_view name = closing ? rest.substr(1) : rest;
    const bool container = name.substr(0, 5) == "array" || name.substr(0, 4) == "dict";
    if (!container) continue;
    const std::size_t end = rest.find('>');
    const bool selfClosing = end != std::string_view::npos && end > 0 && rest[end - 1] == '/';
    if (closing) {
      --depth;
    } else if (!selfClosing && ++depth > kMaxDepth) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// Writes `value` with one of libplist's writers and hands its buffer back as a T.
template <typename T>
Result<T> write(const Value& value, void (*writer)(plist_t, char**, std::uint32_t*), void (*release)(char*),
                const char* what) {
  auto node = toNode(value, 0);
  if (!node) return node.error();
  char* bytes = nullptr;
  std::uint32_t length = 0;
  writer(node.value().get(), &bytes, &length);
  if (!bytes) return plistError(std::string("cannot write ") + what);
  T out(bytes, bytes + length);
  release(bytes);
  return out;
}

}  // namespace

Result<Data> encodeBinary(const Value& value) {
  return write<Data>(value, &plist_to_bin, &plist_to_bin_free, "a binary property list");
}

Result<std::string> encodeXML(const Value& value) {
  return write<std::string>(value, &plist_to_xml, &plist_to_xml_free, "an XML property list");
}

std::optional<Value> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxInputBytes) return std::nullopt;
  const bool binary = bytes.size() >= sizeof kBinaryMagic &&
                      std::memcmp(bytes.data(), kBinaryMagic, sizeof kBinaryMagic) == 0;
  const char* raw = reinterpret_cast<const char*>(bytes.data());
  const auto length = static_cast<std::uint32_t>(bytes.size());
  plist_t parsed = nullptr;
  if (binary) {
    if (!BinaryShape(bytes).acceptable()) return std::nullopt;
    plist_from_bin(raw, length, &parsed);
  } else {
    const std::string_view text(raw, bytes.size());
    if (text.find("<plist") == std::string_view::npos || !xmlNestingAcceptable(text)) return std::nullopt;
    plist_from_xml(raw, length, &parsed);
  }
  if (!parsed) return std::nullopt;
  Node owner(parsed);
  return fromNode(parsed, 0);
}

}  // namespace platform::plist
