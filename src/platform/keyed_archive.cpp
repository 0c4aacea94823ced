/*
 * Turns a tree of Archivable objects into a tagged binary form and rebuilds it. The output is
 * three magic bytes and a version byte, then one object: tag, class name, field count, keyed
 * fields, a root-value flag and the optional unkeyed root value. On writing, each object's encode
 * fills a fresh Archiver's field buffer, which ArchiveWriter then frames; one error string is
 * shared across all levels, so the first failure wins. Reading runs in two passes: Parser checks
 * the whole input into a Node tree that points into the bytes, then DecodeContext hands each
 * object node, through an Unarchiver, to the factory the Registry holds for its class name.
 */
#include "platform/keyed_archive.h"

#include <cstring>
#include <mutex>

#include "platform/utf8.h"

namespace platform::archive {

namespace {

constexpr std::uint8_t kMagic[] = {'K', 'A', 'R'};
// Checked exactly by parseRoot; any other version byte is refused.
constexpr std::uint8_t kVersion = 1;
// Four bytes: the three magic bytes and the version.
constexpr std::size_t kHeaderSize = sizeof kMagic + 1;
// A 64-bit value needs at most ten 7-bit groups; the tenth carries only bit 63.
constexpr std::size_t kMaxVarintBytes = 10;

// One byte precedes every encoded value and selects how its payload is read; archives already
// written depend on these numbers.
enum Tag : std::uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt64 = 3,
  kDouble = 4,
  kString = 5,
  kBytes = 6,
  kDate = 7,
  kUuid = 8,
  kArray = 9,
  kMap = 10,
  kObject = 11,
};

// ---- writing ----

void putVarint(Data& out, std::uint64_t value) {
  // Little-endian base-128: seven bits per byte, high bit set while more follow. Example: 300 is
  // written as 0xAC 0x02.
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void putText(Data& out, std::string_view text) {
  putVarint(out, text.size());
  // Length in bytes, then the bytes; nothing is checked here, but the reader refuses text that is
  // not valid UTF-8.
  out.insert(out.end(), text.begin(), text.end());
}

void putDouble(Data& out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The double's bit pattern goes low byte first whatever the host's byte order, the order
  // Parser::real reads.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

std::uint64_t zigzag(std::int64_t value) {
  // Zigzag keeps small negatives short: 0→0, -1→1, 1→2, -2→3; the arithmetic shift by 63 gives all
  // ones for negatives.
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value) {
  // Inverse of zigzag: 3 gives 1 ^ -1, which is -2.
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

}  // namespace

// Writes values and objects; shared by every Archiver of one archive (friend of Archiver).
class ArchiveWriter {
 public:
  // `depth` counts containers the way the parser does: only arrays, maps and objects are capped.
  static bool value(Data& out, const plist::Value& value, int depth, std::string* error) {
    // Scalars never count toward depth; only arrays and dictionaries check it and pass depth + 1
    // to their items.
    switch (value.type()) {
      case plist::Value::Type::Boolean: out.push_back(value.boolean() ? kTrue : kFalse); return true;
      case plist::Value::Type::Integer:
        out.push_back(kInt64);
        putVarint(out, zigzag(value.integer()));
        return true;
      case plist::Value::Type::Real:
        out.push_back(kDouble);
        putDouble(out, value.real());
        return true;
      case plist::Value::Type::String:
        out.push_back(kString);
        putText(out, value.string());
        return true;
      case plist::Value::Type::Data:
        out.push_back(kBytes);
        putVarint(out, value.data().size());
        out.insert(out.end(), value.data().begin(), value.data().end());
        return true;
      case plist::Value::Type::Date:
        out.push_back(kDate);
        // A date is stored as seconds since 1970 in the same eight-byte form as a double, told
        // apart only by its tag.
        putDouble(out, value.date().secondsSince1970);
        return true;
      case plist::Value::Type::Array:
        if (depth > kMaxDepth) return tooDeep(error);
        out.push_back(kArray);
        putVarint(out, value.array().size());
        for (const auto& item : value.array()) {
          if (!ArchiveWriter::value(out, item, depth + 1, error)) return false;
        }
        return true;
      case plist::Value::Type::Dict:
        if (depth > kMaxDepth) return tooDeep(error);
        out.push_back(kMap);
        putVarint(out, value.dict().size());
        // Each entry is the key text followed directly by its value, the layout Parser::entries
        // reads.
        for (const auto& [key, item] : value.dict()) {
          putText(out, key);
          if (!ArchiveWriter::value(out, item, depth + 1, error)) return false;
        }
        return true;
    }
    return false;
  }

  static bool object(Data& out, const Archivable& object, int depth, std::string* error) {
    // The object is checked against the cap before its encode runs, so a reference cycle stops at
    // the cap instead of recursing forever.
    if (depth > kMaxDepth) return tooDeep(error);
    // The nested Archiver writes to its own buffer but shares `error`, so a failure at any depth
    // is seen here.
    Archiver nested(depth, error);
    object.encode(nested);
    // An error set anywhere during encode, even in a deeper object, drops this object and every
    // enclosing one.
    if (!error->empty()) return false;
    out.push_back(kObject);
    putText(out, object.className());
    // The count must precede the fields, which is why they were gathered in a separate buffer
    // first.
    putVarint(out, nested.fieldCount_);
    out.insert(out.end(), nested.fields_.begin(), nested.fields_.end());
    // Flag byte 1 followed by the root value, or 0 alone; the parser refuses any other flag.
    if (nested.root_) {
      out.push_back(1);
      return value(out, *nested.root_, depth + 1, error);
    }
    out.push_back(0);
    return true;
  }

 private:
  static bool tooDeep(std::string* error) {
    // Keeps the first message, so the innermost failure is the one reported.
    if (error->empty()) {
      *error = "objects nested deeper than " + std::to_string(kMaxDepth) + " (a reference cycle?)";
    }
    return false;
  }
};

// Every encode call writes a new key; a repeated key stores both entries, and the reader takes the
// last.
void Archiver::key(std::string_view key) {
  putText(fields_, key);
  ++fieldCount_;
}

void Archiver::encodeBool(std::string_view k, bool value) {
  key(k);
  fields_.push_back(value ? kTrue : kFalse);
}

void Archiver::encodeInt64(std::string_view k, std::int64_t value) {
  key(k);
  fields_.push_back(kInt64);
  putVarint(fields_, zigzag(value));
}

void Archiver::encodeDouble(std::string_view k, double value) {
  key(k);
  fields_.push_back(kDouble);
  putDouble(fields_, value);
}

void Archiver::encodeString(std::string_view k, std::string_view value) {
  key(k);
  fields_.push_back(kString);
  putText(fields_, value);
}

void Archiver::encodeBytes(std::string_view k, const Data& value) {
  key(k);
  fields_.push_back(kBytes);
  putVarint(fields_, value.size());
  fields_.insert(fields_.end(), value.begin(), value.end());
}

void Archiver::encodeDate(std::string_view k, plist::Date value) {
  key(k);
  fields_.push_back(kDate);
  putDouble(fields_, value.secondsSince1970);
}

void Archiver::encodeUuid(std::string_view k, const Uuid& value) {
  key(k);
  fields_.push_back(kUuid);
  fields_.insert(fields_.end(), value.bytes().begin(), value.bytes().end());
}

void Archiver::encodeObject(std::string_view k, const std::shared_ptr<const Archivable>& object) {
  // A null object writes nothing, not even the key, so decoding that key finds no field.
  if (!object || !error_->empty()) return;
  key(k);
  // The key is already written if this fails; the shared error then makes archive discard the
  // whole output.
  ArchiveWriter::object(fields_, *object, depth_ + 1, error_);
}

void Archiver::encodeObjects(std::string_view k, const std::vector<std::shared_ptr<const Archivable>>& objects) {
  if (!error_->empty()) return;
  // The array sits one level below this object and its objects two, the same counting the parser
  // uses.
  if (depth_ + 1 > kMaxDepth) {
    fail("objects nested deeper than " + std::to_string(kMaxDepth) + " (a reference cycle?)");
    return;
  }
  // Null entries are left out: an array of objects holds objects only.
  std::size_t present = 0;
  // Counted first because the array's length is written before its items.
  for (const auto& object : objects) present += object ? 1 : 0;
  key(k);
  fields_.push_back(kArray);
  putVarint(fields_, present);
  for (const auto& object : objects) {
    // Stops at the first failing object; its error is already recorded.
    if (object && !ArchiveWriter::object(fields_, *object, depth_ + 2, error_)) return;
  }
}

void Archiver::encodeValue(std::string_view k, const plist::Value& value) {
  if (!error_->empty()) return;
  key(k);
  ArchiveWriter::value(fields_, value, depth_ + 1, error_);
}

// Held and written after the fields by ArchiveWriter::object; a later call replaces an earlier
// value.
void Archiver::encodeRootValue(const plist::Value& value) { root_ = value; }

void Archiver::fail(std::string reason) {
  // Only the first reason is kept; an empty one gets a generic text.
  if (error_->empty()) *error_ = reason.empty() ? "archiving refused" : std::move(reason);
}

std::optional<Data> archive(const Archivable& root, Error* error) {
  std::string failure;
  Data out(std::begin(kMagic), std::end(kMagic));
  out.push_back(kVersion);
  // The root object starts at depth 1, as parseRoot reads it.
  if (!ArchiveWriter::object(out, root, 1, &failure)) {
    if (error) *error = Error{kErrorDomain, kEncodeFailed, "Cannot archive " + root.className() + ": " + failure, nullptr};
    return std::nullopt;
  }
  return out;
}

// ---- reading ----

// One decoded value. Text-like payloads point into the input, which outlives the node tree.
struct Node {
  Tag tag = kNull;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view text;  // string, bytes, UUID bytes, object class name
  std::vector<std::string_view> keys;  // map keys / object field keys, parallel to children
  std::vector<Node> children;  // array items, map values, object fields (+ root value last)
  bool hasRoot = false;  // objects: children.back() is the unkeyed root value
};

namespace {

class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Checks the header, parses one value, then requires it to be an object that ends exactly at the
  // last byte.
  bool parseRoot(Node& root) {
    if (bytes_.size() < kHeaderSize || std::memcmp(bytes_.data(), kMagic, sizeof kMagic) != 0) {
      return fail("not a keyed archive");
    }
    if (bytes_[sizeof kMagic] != kVersion) {
      return fail("unsupported archive version " + std::to_string(bytes_[sizeof kMagic]));
    }
    pos_ = kHeaderSize;
    if (!value(root, 1)) return false;
    if (root.tag != kObject) return fail("the root value is not an object");
    // Trailing bytes are refused, so an archive is exactly one root object.
    if (pos_ != bytes_.size()) return fail("unexpected bytes after the root object at byte " + std::to_string(pos_));
    return true;
  }

  const std::string& error() const { return error_; }
  long errorCode() const { return errorCode_; }

 private:
  std::size_t left() const { return bytes_.size() - pos_; }

  // The first failure's message and code are kept; returning false lets every caller stop with
  // `return fail(...)`.
  bool fail(std::string message, long code = kMalformed) {
    if (error_.empty()) {
      error_ = std::move(message);
      errorCode_ = code;
    }
    return false;
  }

  bool truncated() { return fail("archive truncated at byte " + std::to_string(pos_)); }

  // Reads the form putVarint writes. Example: bytes 0xAC 0x02 give 44 + (2 << 7) = 300.
  bool varint(std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
      if (pos_ >= bytes_.size()) return truncated();
      const std::uint8_t byte = bytes_[pos_++];
      // Only the lowest bit of the tenth byte still fits in 64 bits, so any larger byte would
      // overflow.
      if (i == kMaxVarintBytes - 1 && byte > 1) return fail("integer too large at byte " + std::to_string(pos_));
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80)) return true;
    }
    return fail("integer too long at byte " + std::to_string(pos_));
  }

  // A count of items that each take at least `minItemBytes`: refused when the bytes left cannot
  // hold that many, so a forged count never drives an allocation.
  bool count(std::size_t& n, std::size_t minItemBytes) {
    std::uint64_t raw;
    if (!varint(raw)) return false;
    // Dividing the bytes left, instead of multiplying the count, cannot overflow. Example: 9 bytes
    // left with two-byte entries allow at most 4; a count of 5 is refused before any resize.
    if (raw > left() / minItemBytes) return fail("count " + std::to_string(raw) + " exceeds the archive at byte " + std::to_string(pos_));
    n = static_cast<std::size_t>(raw);
    return true;
  }

  bool raw(std::string_view& out, std::size_t size) {
    if (size > left()) return truncated();
    out = std::string_view(reinterpret_cast<const char*>(bytes_.data() + pos_), size);
    pos_ += size;
    return true;
  }

  bool text(std::string_view& out) {
    std::uint64_t size;
    if (!varint(size)) return false;
    // Checked before the narrowing cast, so a 64-bit size never wraps into a small size_t.
    if (size > left()) return truncated();
    const std::size_t at = pos_;
    if (!raw(out, static_cast<std::size_t>(size))) return false;
    // `at` is where the text bytes begin, so the message points at the bad text, not past it.
    if (!isValidUTF8(out)) return fail("invalid UTF-8 in text at byte " + std::to_string(at));
    return true;
  }

  bool real(double& out) {
    if (left() < 8) return truncated();
    std::uint64_t bits = 0;
    // Rebuilds the bit pattern low byte first, the order putDouble wrote.
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += 8;
    std::memcpy(&out, &bits, sizeof out);
    return true;
  }

  bool value(Node& node, int depth) {
    if (pos_ >= bytes_.size()) return truncated();
    const std::size_t at = pos_;
    const std::uint8_t tag = bytes_[pos_++];
    // Set before the switch; an unknown tag still fails in the default case.
    node.tag = static_cast<Tag>(tag);
    switch (tag) {
      case kNull:
      case kFalse:
      case kTrue: return true;
      case kInt64: {
        std::uint64_t raw;
        if (!varint(raw)) return false;
        node.integer = unzigzag(raw);
        return true;
      }
      case kDouble:
      // A date shares the double's eight-byte payload and keeps its own tag to be told apart.
      case kDate: return real(node.real);
      case kString: return text(node.text);
      case kBytes: {
        std::uint64_t size;
        if (!varint(size)) return false;
        if (size > left()) return truncated();
        // Bytes payloads are taken as they are, without the UTF-8 check text applies.
        return raw(node.text, static_cast<std::size_t>(size));
      }
      // A UUID has no length prefix: its fixed byte count follows the tag, as encodeUuid writes
      // it.
      case kUuid: return raw(node.text, sizeof(Uuid::Bytes));
      case kArray: {
        if (depth > kMaxDepth) return tooDeep(at);
        std::size_t n;
        // Each array item takes at least its tag byte, so one byte per item is the lower bound.
        if (!count(n, 1)) return false;
        node.children.resize(n);
        for (auto& child : node.children) {
          if (!value(child, depth + 1)) return false;
        }
        return true;
      }
      case kMap: {
        if (depth > kMaxDepth) return tooDeep(at);
        return entries(node, depth);
      }
      case kObject: {
        if (depth > kMaxDepth) return tooDeep(at);
        if (!text(node.text)) return false;
        // Classes are checked while parsing, so an unknown class fails with kUnregisteredClass
        // before any factory runs.
        if (!Registry::shared().contains(node.text)) {
          return fail("unregistered class \"" + std::string(node.text) + "\"", kUnregisteredClass);
        }
        if (!entries(node, depth)) return false;
        if (pos_ >= bytes_.size()) return truncated();
        const std::uint8_t hasRoot = bytes_[pos_++];
        if (hasRoot > 1) return fail("bad root flag at byte " + std::to_string(pos_ - 1));
        if (hasRoot) {
          node.hasRoot = true;
          // The root value follows the keyed fields, so keys stays one entry shorter than children
          // when hasRoot is set.
          node.children.emplace_back();
          return value(node.children.back(), depth + 1);
        }
        return true;
      }
      default: return fail("unknown tag " + std::to_string(tag) + " at byte " + std::to_string(at));
    }
  }

  // Key / value pairs of a map or an object: each takes at least two bytes (key length, tag).
  bool entries(Node& node, int depth) {
    std::size_t n;
    if (!count(n, 2)) return false;
    node.keys.resize(n);
    // The extra slot lets an object's root value be appended without another reallocation.
    node.children.reserve(n + 1);  // room for an object's root value
    node.children.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!text(node.keys[i])) return false;
      if (!value(node.children[i], depth + 1)) return false;
    }
    return true;
  }

  bool tooDeep(std::size_t at) {
    return fail("nesting deeper than " + std::to_string(kMaxDepth) + " at byte " + std::to_string(at));
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::string error_;
  long errorCode_ = 0;
};

// Converts a parsed node to a property-list value; a null, UUID or object anywhere inside makes
// the whole conversion fail.
std::optional<plist::Value> toValue(const Node& node) {
  switch (node.tag) {
    case kFalse: return plist::Value(false);
    case kTrue: return plist::Value(true);
    case kInt64: return plist::Value(node.integer);
    case kDouble: return plist::Value(node.real);
    case kString: return plist::Value(std::string(node.text));
    case kBytes: return plist::Value(Data(node.text.begin(), node.text.end()));
    case kDate: return plist::Value(plist::Date{node.real});
    case kArray: {
      plist::Array array;
      array.reserve(node.children.size());
      for (const auto& child : node.children) {
        auto value = toValue(child);
        if (!value) return std::nullopt;
        array.push_back(std::move(*value));
      }
      return plist::Value(std::move(array));
    }
    case kMap: {
      plist::Dict dict;
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        auto value = toValue(node.children[i]);
        if (!value) return std::nullopt;
        dict.set(std::string(node.keys[i]), std::move(*value));
      }
      return plist::Value(std::move(dict));
    }
    default: return std::nullopt;  // null, UUID and objects have no property-list form
  }
}

}  // namespace

// The state of one unarchive call, shared by the Unarchivers of all its objects.
struct DecodeContext {
  // The first failure's text and code; once set, build makes no further objects.
  std::string error;
  long errorCode = 0;

  void fail(std::string message, long code) {
    if (error.empty()) {
      error = std::move(message);
      errorCode = code;
    }
  }

  // Returns null for an unknown class, a factory that returns null, or any error recorded while
  // the factory ran, even if it produced an object.
  std::shared_ptr<Archivable> build(const Node& node) {
    if (!error.empty()) return nullptr;
    const Factory factory = Registry::shared().factory(node.text);
    if (!factory) {
      fail("unregistered class \"" + std::string(node.text) + "\"", kUnregisteredClass);
      return nullptr;
    }
    // The Unarchiver reads this node's fields and routes nested builds and failures back to this
    // context.
    Unarchiver unarchiver(node, *this);
    auto object = factory(unarchiver);
    // A factory that returns null without calling fail gets a generic kRefused message.
    if (!object && error.empty()) fail("class \"" + std::string(node.text) + "\" refused its archive", kRefused);
    return error.empty() ? object : nullptr;
  }
};

const Node* Unarchiver::field(std::string_view key) const {
  // The last occurrence wins, as the archiver documents.
  for (std::size_t i = object_.keys.size(); i-- > 0;) {
    // Example: for keys a, b, a, asking for a returns children[2]; an object's root value at
    // children.back() is never reached, since keys has no entry for it.
    if (object_.keys[i] == key) return &object_.children[i];
  }
  return nullptr;
}

bool Unarchiver::containsValue(std::string_view key) const { return field(key) != nullptr; }

bool Unarchiver::decodeBool(std::string_view key) const {
  const Node* node = field(key);
  // A missing field, or one of any other tag, reads as false with no error recorded.
  return node && node->tag == kTrue;
}

std::int64_t Unarchiver::decodeInt64(std::string_view key) const {
  const Node* node = field(key);
  // A missing or differently tagged field reads as 0; containsValue tells a stored 0 from a
  // missing key, though not from a field of another type.
  return node && node->tag == kInt64 ? node->integer : 0;
}

double Unarchiver::decodeDouble(std::string_view key) const {
  const Node* node = field(key);
  // Only a double-tagged field counts: a date under this key reads as 0.0.
  return node && node->tag == kDouble ? node->real : 0.0;
}

std::optional<std::string> Unarchiver::decodeString(std::string_view key) const {
  const Node* node = field(key);
  if (!node || node->tag != kString) return std::nullopt;
  return std::string(node->text);
}

std::optional<Data> Unarchiver::decodeBytes(std::string_view key) const {
  const Node* node = field(key);
  if (!node || node->tag != kBytes) return std::nullopt;
  return Data(node->text.begin(), node->text.end());
}

std::optional<plist::Date> Unarchiver::decodeDate(std::string_view key) const {
  const Node* node = field(key);
  if (!node || node->tag != kDate) return std::nullopt;
  return plist::Date{node->real};
}

std::optional<Uuid> Unarchiver::decodeUuid(std::string_view key) const {
  const Node* node = field(key);
  if (!node || node->tag != kUuid) return std::nullopt;
  Uuid::Bytes bytes;
  // The parser took exactly sizeof(Uuid::Bytes) bytes for every UUID node, so the copy has its
  // full length.
  std::memcpy(bytes.data(), node->text.data(), bytes.size());
  return Uuid(bytes);
}

std::optional<plist::Value> Unarchiver::decodeValue(std::string_view key) const {
  const Node* node = field(key);
  if (!node) return std::nullopt;
  // Null, UUID and object fields, or containers holding them, give nullopt just like a missing
  // key.
  return toValue(*node);
}

std::optional<plist::Value> Unarchiver::decodeRootValue() const {
  if (!object_.hasRoot) return std::nullopt;
  // children.back() is the root only when hasRoot is set, as checked above.
  return toValue(object_.children.back());
}

// The name as stored, which may be a legacy alias rather than the name whose factory ran.
std::string_view Unarchiver::storedClassName() const { return object_.text; }

void Unarchiver::fail(std::string reason) {
  // Prefixed with the class name and recorded as kRefused; only the first failure of the whole
  // unarchive is kept.
  context_.fail("class \"" + std::string(object_.text) + "\" refused its archive: " + reason, kRefused);
}

// True after any failure in this unarchive call, including one raised by another object.
bool Unarchiver::failed() const { return !context_.error.empty(); }

std::shared_ptr<Archivable> Unarchiver::decodeAnyObject(std::string_view key) {
  const Node* node = field(key);
  if (!node || node->tag != kObject) return nullptr;
  // Each call runs the factory again, so decoding the same key twice yields two distinct objects.
  return context_.build(*node);
}

std::optional<std::vector<std::shared_ptr<Archivable>>> Unarchiver::decodeAnyObjects(std::string_view key) {
  const Node* node = field(key);
  if (!node || node->tag != kArray) return std::nullopt;
  std::vector<std::shared_ptr<Archivable>> objects;
  objects.reserve(node->children.size());
  for (const auto& child : node->children) {
    // One non-object item or one failed build makes the whole array nullopt.
    if (child.tag != kObject) return std::nullopt;
    auto object = context_.build(child);
    if (!object) return std::nullopt;
    objects.push_back(std::move(object));
  }
  return objects;
}

std::shared_ptr<Archivable> unarchive(std::span<const std::uint8_t> bytes, Error* error) {
  Parser parser(bytes);
  Node root;
  // Parsing checks the entire input before any factory sees it.
  if (!parser.parseRoot(root)) {
    if (error) *error = Error{kErrorDomain, parser.errorCode(), "Cannot unarchive: " + parser.error(), nullptr};
    return nullptr;
  }
  DecodeContext context;
  auto object = context.build(root);
  if (!object) {
    // Parse and build failures both come back under kErrorDomain, with the code of the first
    // failure.
    if (error) *error = Error{kErrorDomain, context.errorCode, "Cannot unarchive: " + context.error, nullptr};
    return nullptr;
  }
  return object;
}

// ---- registry ----

Registry& Registry::shared() {
  // Function-local static, built once on first use.
  static Registry registry;
  return registry;
}

void Registry::registerClass(const std::string& name, Factory factory) {
  std::unique_lock lock(mutex_);
  // Registering a name again replaces its factory.
  classes_.insert_or_assign(name, std::move(factory));
}

void Registry::addAlias(const std::string& legacy, const std::string& current) {
  std::unique_lock lock(mutex_);
  // The target need not be registered yet; every lookup checks it anew.
  aliases_.insert_or_assign(legacy, current);
}

void Registry::addMigrationClasses(const std::vector<std::pair<std::string, std::string>>& legacyToCurrent) {
  std::unique_lock lock(mutex_);
  // Same as addAlias for each pair, under one lock.
  for (const auto& [legacy, current] : legacyToCurrent) aliases_.insert_or_assign(legacy, current);
}

std::optional<std::string> Registry::resolve(std::string_view name) const {
  std::shared_lock lock(mutex_);
  if (classes_.find(name) != classes_.end()) return std::string(name);
  // A direct registration wins over an alias, and aliases resolve one step only: an alias pointing
  // at another alias finds nothing.
  if (auto alias = aliases_.find(name); alias != aliases_.end() && classes_.count(alias->second)) {
    return alias->second;
  }
  return std::nullopt;
}

bool Registry::contains(std::string_view name) const {
  std::shared_lock lock(mutex_);
  // Same rule as resolve without building a string; the parser calls this to refuse unknown
  // classes early.
  if (classes_.find(name) != classes_.end()) return true;
  auto alias = aliases_.find(name);
  return alias != aliases_.end() && classes_.find(alias->second) != classes_.end();
}

Factory Registry::factory(std::string_view name) const {
  std::shared_lock lock(mutex_);
  if (auto it = classes_.find(name); it != classes_.end()) return it->second;
  if (auto alias = aliases_.find(name); alias != aliases_.end()) {
    if (auto it = classes_.find(alias->second); it != classes_.end()) return it->second;
  }
  // An empty Factory tells build the class is unknown.
  return {};
}

void Registry::removeForTesting(const std::string& name) {
  std::unique_lock lock(mutex_);
  // Erases both a class and an alias under that name.
  classes_.erase(name);
  aliases_.erase(name);
}

}  // namespace platform::archive
