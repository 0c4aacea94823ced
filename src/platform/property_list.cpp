#include "platform/property_list.h"

#include <plist/plist.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/large_buffer.h"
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

// Readers of this format commonly keep seconds since 2001 in 32 bits.
bool dateFits(double since2001) {
  const double seconds = std::floor(since2001);
  return std::isfinite(since2001) && seconds >= std::numeric_limits<std::int32_t>::min() &&
         seconds <= std::numeric_limits<std::int32_t>::max();
}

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
      if (!dateFits(since2001)) return plistError("date out of the range a property list holds");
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

void appendUTF8(std::string& text, std::uint32_t c) {
  if (c < 0x80) {
    text.push_back(char(c));
  } else if (c < 0x800) {
    text.push_back(char(0xC0 | c >> 6));
    text.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    text.push_back(char(0xE0 | c >> 12));
    text.push_back(char(0x80 | (c >> 6 & 0x3F)));
    text.push_back(char(0x80 | (c & 0x3F)));
  } else {
    text.push_back(char(0xF0 | c >> 18));
    text.push_back(char(0x80 | (c >> 12 & 0x3F)));
    text.push_back(char(0x80 | (c >> 6 & 0x3F)));
    text.push_back(char(0x80 | (c & 0x3F)));
  }
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at text[i].
std::uint32_t codePointAt(std::string_view text, std::size_t i, std::size_t length) {
  static constexpr std::uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  std::uint32_t c = std::uint8_t(text[i]) & kLeadMask[length];
  for (std::size_t k = 1; k < length; ++k) c = c << 6 | (std::uint8_t(text[i + k]) & 0x3F);
  return c;
}

// The smallest of 1, 2, 4 and 8 bytes that holds `value`.
std::size_t bytesFor(std::uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFFu) return 4;
  return 8;
}

// Writes binary property lists: one object per value and per dictionary key, numbered breadth
// first. The whole output is measured before it is written, so it is allocated once and a large
// data object is copied once, into its place.
class BinaryWriter {
 public:
  Result<Data> write(const Value& root) {
    objects_.push_back({&root, nullptr, 0});
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      if (auto error = collect(i)) return *error;
    }
    refSize_ = bytesFor(objects_.size());
    std::uint64_t offset = sizeof kBinaryMagic;
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const Object& object : objects_) {
      offsets.push_back(offset);
      offset += objectBytes(object);
    }
    const std::uint64_t table = offset;
    const std::size_t offsetSize = bytesFor(table);
    Data out;
    reserveLarge(out, table + objects_.size() * offsetSize + kBinaryTrailerBytes);
    out.insert(out.end(), std::begin(kBinaryMagic), std::end(kBinaryMagic));
    for (const Object& object : objects_) put(out, object);
    for (const std::uint64_t at : offsets) big(out, at, offsetSize);
    out.insert(out.end(), 6, 0);
    out.push_back(std::uint8_t(offsetSize));
    out.push_back(std::uint8_t(refSize_));
    big(out, objects_.size(), 8);
    big(out, 0, 8);  // the top object
    big(out, table, 8);
    return out;
  }

 private:
  struct Object {
    const Value* value;       // null for a dictionary key
    const std::string* text;  // the key
    int depth;
    std::size_t firstChild = 0;  // containers: their items (dictionaries: keys, then values)
  };

  static bool isASCII(std::string_view text) {
    for (const char c : text) {
      if (std::uint8_t(c) >= 0x80) return false;
    }
    return true;
  }

  static std::size_t utf16Units(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t length = utf8SequenceLength(text, i);
      units += length == 4 ? 2 : 1;
      i += length;
    }
    return units;
  }

  // Checks what the format cannot hold and numbers the object's children.
  std::optional<Error> collect(std::size_t index) {
    Object& object = objects_[index];
    if (object.text) {
      if (object.text->find('\0') != std::string::npos || !isValidUTF8(*object.text)) {
        return plistError("key that is not UTF-8 or holds NUL cannot be written");
      }
      return std::nullopt;
    }
    const Value& value = *object.value;
    const int depth = object.depth;
    switch (value.type()) {
      case Value::Type::String: {
        const std::string& text = value.string();
        if (std::memchr(text.data(), '\0', text.size()) || !isValidUTF8(text)) {
          return plistError("text that is not UTF-8 or holds NUL cannot be written");
        }
        return std::nullopt;
      }
      case Value::Type::Date: {
        if (!dateFits(value.date().secondsSince1970 - kSecondsFrom1970To2001)) {
          return plistError("date out of the range a property list holds");
        }
        return std::nullopt;
      }
      case Value::Type::Array:
        if (depth >= kMaxDepth) return plistError("nesting deeper than " + std::to_string(kMaxDepth));
        objects_[index].firstChild = objects_.size();
        for (const auto& item : value.array()) objects_.push_back({&item, nullptr, depth + 1});
        return std::nullopt;
      case Value::Type::Dict:
        if (depth >= kMaxDepth) return plistError("nesting deeper than " + std::to_string(kMaxDepth));
        objects_[index].firstChild = objects_.size();
        for (const auto& entry : value.dict()) objects_.push_back({nullptr, &entry.first, depth + 1});
        for (const auto& entry : value.dict()) objects_.push_back({&entry.second, nullptr, depth + 1});
        return std::nullopt;
      default: return std::nullopt;
    }
  }

  static std::size_t integerBytes(std::int64_t v) { return v < 0 ? 8 : bytesFor(std::uint64_t(v)); }

  // A marker whose low nibble holds a count below 15, or 0xF followed by an integer object.
  static std::size_t headerBytes(std::size_t count) { return count < 15 ? 1 : 2 + bytesFor(count); }

  static std::size_t textBytes(std::string_view text) {
    if (isASCII(text)) return headerBytes(text.size()) + text.size();
    const std::size_t units = utf16Units(text);
    return headerBytes(units) + 2 * units;
  }

  std::size_t objectBytes(const Object& object) const {
    if (object.text) return textBytes(*object.text);
    const Value& value = *object.value;
    switch (value.type()) {
      case Value::Type::Boolean: return 1;
      case Value::Type::Integer: return 1 + integerBytes(value.integer());
      case Value::Type::Real:
      case Value::Type::Date: return 9;
      case Value::Type::String: return textBytes(value.string());
      case Value::Type::Data: return headerBytes(value.data().size()) + value.data().size();
      case Value::Type::Array: return headerBytes(value.array().size()) + value.array().size() * refSize_;
      case Value::Type::Dict: return headerBytes(value.dict().size()) + 2 * value.dict().size() * refSize_;
    }
    return 0;
  }

  static void big(Data& out, std::uint64_t v, std::size_t size) {
    for (std::size_t i = size; i-- > 0;) out.push_back(std::uint8_t(v >> (8 * i)));
  }

  static void header(Data& out, std::uint8_t type, std::size_t count) {
    if (count < 15) {
      out.push_back(std::uint8_t(type << 4 | count));
      return;
    }
    out.push_back(std::uint8_t(type << 4 | 0x0F));
    const std::size_t size = bytesFor(count);
    out.push_back(std::uint8_t(0x10 | std::countr_zero(size)));
    big(out, count, size);
  }

  static void text(Data& out, std::string_view text) {
    if (isASCII(text)) {
      header(out, 0x5, text.size());
      out.insert(out.end(), text.begin(), text.end());
      return;
    }
    header(out, 0x6, utf16Units(text));
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t length = utf8SequenceLength(text, i);
      const std::uint32_t c = codePointAt(text, i, length);
      i += length;
      if (c < 0x10000) {
        big(out, c, 2);
      } else {
        big(out, 0xD800 + ((c - 0x10000) >> 10), 2);
        big(out, 0xDC00 + ((c - 0x10000) & 0x3FF), 2);
      }
    }
  }

  void put(Data& out, const Object& object) const {
    if (object.text) return text(out, *object.text);
    const Value& value = *object.value;
    switch (value.type()) {
      case Value::Type::Boolean: out.push_back(value.boolean() ? 0x09 : 0x08); return;
      case Value::Type::Integer: {
        // Eight bytes are read as signed, so a negative number is stored in eight.
        const std::size_t size = integerBytes(value.integer());
        out.push_back(std::uint8_t(0x10 | std::countr_zero(size)));
        big(out, std::uint64_t(value.integer()), size);
        return;
      }
      case Value::Type::Real:
        out.push_back(0x23);
        big(out, std::bit_cast<std::uint64_t>(value.real()), 8);
        return;
      case Value::Type::Date:
        out.push_back(0x33);
        big(out, std::bit_cast<std::uint64_t>(value.date().secondsSince1970 - kSecondsFrom1970To2001), 8);
        return;
      case Value::Type::String: return text(out, value.string());
      case Value::Type::Data:
        header(out, 0x4, value.data().size());
        out.insert(out.end(), value.data().begin(), value.data().end());
        return;
      case Value::Type::Array:
        header(out, 0xA, value.array().size());
        for (std::size_t i = 0; i < value.array().size(); ++i) big(out, object.firstChild + i, refSize_);
        return;
      case Value::Type::Dict:
        header(out, 0xD, value.dict().size());
        for (std::size_t i = 0; i < 2 * value.dict().size(); ++i) big(out, object.firstChild + i, refSize_);
        return;
    }
  }

  std::vector<Object> objects_;
  std::size_t refSize_ = 1;
};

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

// Reads a binary property list. Its structure is checked before anything is built: every
// reference points at an object, nothing refers to itself, nesting stays within kMaxDepth, and
// the tree the references stand for (shared objects counted each time they are used) holds at
// most kMaxObjects objects. Data and text are copied once, straight from the input into the
// values (a frame on the pasteboard carries tens of megabytes in one data object).
class BinaryReader {
 public:
  explicit BinaryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<Value> read() {
    if (!acceptable()) return std::nullopt;
    return object(top_);
  }

 private:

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
    top_ = static_cast<std::size_t>(top);
    expanded_.assign(objects_, kUnseen);
    std::uint64_t total = 0;
    return expand(static_cast<std::size_t>(top), 0, total);
  }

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

  // The object's length field (low nibble, or the integer after it) with `at` moved past it; the
  // length counts `unit`-byte elements that must lie before the offset table.
  bool length(std::uint8_t marker, std::size_t& at, std::size_t unit, std::size_t& count) const {
    std::uint64_t n = marker & 0x0F;
    if (n == 0x0F && !extendedCount(at, n)) return false;
    if (at > table_ || n > (table_ - at) / unit) return false;
    count = static_cast<std::size_t>(n);
    return true;
  }

  // Objects reached through acceptable()'s walk: offsets, references and depth are known good.
  std::optional<Value> object(std::size_t index) {
    std::size_t at = offsetOf(index);
    const std::uint8_t marker = bytes_[at++];
    const std::uint8_t info = marker & 0x0F;
    std::size_t count = 0;
    switch (marker >> 4) {
      case 0x0:
        if (info == 0x8 || info == 0x9) return Value(info == 0x9);
        return std::nullopt;
      case 0x1: {  // big-endian integers; 16-byte ones keep their low 64 bits
        if (info > 4) return std::nullopt;
        const std::size_t size = std::size_t{1} << info;
        if (size > table_ - at) return std::nullopt;
        // One, two and four bytes are unsigned; eight are the signed 64-bit value.
        return Value(static_cast<std::int64_t>(readBE(at + (size == 16 ? 8 : 0), size == 16 ? 8 : size)));
      }
      case 0x2: {
        if (info == 2 && 4 <= table_ - at) return Value(double(std::bit_cast<float>(std::uint32_t(readBE(at, 4)))));
        if (info == 3 && 8 <= table_ - at) return Value(std::bit_cast<double>(readBE(at, 8)));
        return std::nullopt;
      }
      case 0x3: {  // seconds since 2001 as a double
        if (info != 3 || 8 > table_ - at) return std::nullopt;
        const double since2001 = std::bit_cast<double>(readBE(at, 8));
        if (!std::isfinite(since2001)) return std::nullopt;
        return Value(Date{kSecondsFrom1970To2001 + since2001});
      }
      case 0x4: {
        if (!length(marker, at, 1, count)) return std::nullopt;
        const auto* begin = bytes_.data() + at;
        Data data;
        reserveLarge(data, count);
        data.insert(data.end(), begin, begin + count);
        return Value(std::move(data));
      }
      case 0x5: {  // ASCII by the format; anything but well-formed UTF-8 is refused
        if (!length(marker, at, 1, count)) return std::nullopt;
        std::string text(reinterpret_cast<const char*>(bytes_.data() + at), count);
        if (!isValidUTF8(text)) return std::nullopt;
        return Value(std::move(text));
      }
      case 0x6: {  // UTF-16, big-endian code units
        if (!length(marker, at, 2, count)) return std::nullopt;
        auto text = utf8FromUTF16BE(at, count);
        if (!text) return std::nullopt;
        return Value(std::move(*text));
      }
      case 0xA:
      case 0xC: {  // arrays, and sets read as arrays
        if (!length(marker, at, refSize_, count)) return std::nullopt;
        Array array;
        array.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
          auto item = object(static_cast<std::size_t>(readBE(at + i * refSize_, refSize_)));
          if (!item) return std::nullopt;
          array.push_back(std::move(*item));
        }
        return Value(std::move(array));
      }
      case 0xD: {  // keys' references, then the values'
        if (!length(marker, at, 2 * refSize_, count)) return std::nullopt;
        Dict dict;
        for (std::size_t i = 0; i < count; ++i) {
          auto key = object(static_cast<std::size_t>(readBE(at + i * refSize_, refSize_)));
          if (!key || !key->isString()) return std::nullopt;
          auto item = object(static_cast<std::size_t>(readBE(at + (count + i) * refSize_, refSize_)));
          if (!item) return std::nullopt;
          dict.set(key->string(), std::move(*item));
        }
        return Value(std::move(dict));
      }
      default: return std::nullopt;  // UIDs and unknown markers have no Value form
    }
  }

  std::optional<std::string> utf8FromUTF16BE(std::size_t at, std::size_t units) const {
    std::string text;
    text.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
      std::uint32_t c = std::uint32_t(readBE(at + 2 * i, 2));
      if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;  // a low surrogate alone
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (++i == units) return std::nullopt;
        const std::uint32_t low = std::uint32_t(readBE(at + 2 * i, 2));
        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      }
      appendUTF8(text, c);
    }
    return text;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t offsetSize_ = 0, refSize_ = 0, objects_ = 0, table_ = 0, top_ = 0;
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

Result<Data> encodeBinary(const Value& value) { return BinaryWriter().write(value); }

Result<std::string> encodeXML(const Value& value) {
  return write<std::string>(value, &plist_to_xml, &plist_to_xml_free, "an XML property list");
}

std::optional<Value> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxInputBytes) return std::nullopt;
  const bool binary = bytes.size() >= sizeof kBinaryMagic &&
                      std::memcmp(bytes.data(), kBinaryMagic, sizeof kBinaryMagic) == 0;
  if (binary) return BinaryReader(bytes).read();
  const char* raw = reinterpret_cast<const char*>(bytes.data());
  const std::string_view text(raw, bytes.size());
  if (text.find("<plist") == std::string_view::npos || !xmlNestingAcceptable(text)) return std::nullopt;
  plist_t parsed = nullptr;
  plist_from_xml(raw, static_cast<std::uint32_t>(bytes.size()), &parsed);
  if (!parsed) return std::nullopt;
  Node owner(parsed);
  return fromNode(parsed, 0);
}

}  // namespace platform::plist
