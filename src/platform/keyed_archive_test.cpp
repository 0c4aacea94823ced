/*
 * Tests the keyed archive end to end. Sample writes each of its optional fields only when it is
 * set and reads it back, so a round trip can be checked by comparing whole objects. The fixture
 * registers decoders in the shared Registry once for the suite: Sample, Picky (which fails without
 * a "name"), one that returns null, and two legacy names for Sample. Single tests register and
 * then remove their own probe classes. The cases cover exact round trips, empty reads of absent or
 * mistyped fields, legacy names, refusal errors, shared references and cycles, the depth cap,
 * malformed and truncated input, and registration racing with decoding.
 */
#include "platform/keyed_archive.h"

#include <cmath>
#include <cstring>
#include <thread>
#include <limits>

#include <gtest/gtest.h>

namespace platform::archive {
namespace {

// Holds one field of every kind, and optionally children.
class Sample : public Archivable {
 public:
  // The registered class name; tests also search raw archive bytes for it.
  static constexpr const char* kName = "test.Sample";
  std::string className() const override { return kName; }

  std::optional<bool> flag;
  std::optional<std::int64_t> number;
  std::optional<double> real;
  std::optional<std::string> text;
  std::optional<Data> bytes;
  std::optional<plist::Date> date;
  std::optional<platform::Uuid> uuid;
  std::optional<plist::Value> value;
  std::optional<plist::Value> root;
  std::shared_ptr<Sample> child;
  std::optional<std::vector<std::shared_ptr<Sample>>> children;

  // Unset optionals are left out of the archive. The child is passed even when null, and the round
  // trips expect a null child to come back null.
  void encode(Archiver& a) const override {
    if (flag) a.encodeBool("flag", *flag);
    if (number) a.encodeInt64("number", *number);
    if (real) a.encodeDouble("real", *real);
    if (text) a.encodeString("text", *text);
    if (bytes) a.encodeBytes("bytes", *bytes);
    if (date) a.encodeDate("date", *date);
    if (uuid) a.encodeUuid("uuid", *uuid);
    if (value) a.encodeValue("value", *value);
    if (root) a.encodeRootValue(*root);
    a.encodeObject("child", child);
    if (children) a.encodeObjects("children", *children);
  }

  // flag, number and real are read only when present: their decoders return a plain zero or false
  // for an absent key, so without the check an unset field would come back set. The other decoders
  // return empty on their own.
  static std::shared_ptr<Archivable> decode(Unarchiver& u) {
    auto s = std::make_shared<Sample>();
    if (u.containsValue("flag")) s->flag = u.decodeBool("flag");
    if (u.containsValue("number")) s->number = u.decodeInt64("number");
    if (u.containsValue("real")) s->real = u.decodeDouble("real");
    s->text = u.decodeString("text");
    s->bytes = u.decodeBytes("bytes");
    s->date = u.decodeDate("date");
    s->uuid = u.decodeUuid("uuid");
    s->value = u.decodeValue("value");
    s->root = u.decodeRootValue();
    s->child = u.decodeObject<Sample>("child");
    s->children = u.decodeObjects<Sample>("children");
    return s;
  }

  // Doubles and dates are compared by their bytes. This keeps -0.0 apart from 0.0 and lets a NaN
  // equal itself, which is what the exact round-trip cases need.
  bool operator==(const Sample& o) const {
    auto sameReal = [](const std::optional<double>& a, const std::optional<double>& b) {
      // For example, -0.0 == 0.0 is true under ==, but the sign bit makes memcmp differ; NaN ==
      // NaN is false, but identical bit patterns give memcmp 0.
      return a.has_value() == b.has_value() && (!a || std::memcmp(&*a, &*b, sizeof(double)) == 0);
    };
    // Dates reuse the byte comparison through their seconds value, so Date{-0.0} is not taken for
    // Date{0}.
    auto sameDate = [&](const std::optional<plist::Date>& a, const std::optional<plist::Date>& b) {
      return sameReal(a ? std::optional(a->secondsSince1970) : std::nullopt,
                      b ? std::optional(b->secondsSince1970) : std::nullopt);
    };
    auto sameChildren = [](const auto& a, const auto& b) {
      if (a.has_value() != b.has_value()) return false;
      if (!a) return true;
      if (a->size() != b->size()) return false;
      for (std::size_t i = 0; i < a->size(); ++i) {
        // Elements are compared deeply, so entries must not be null.
        if (!(*(*a)[i] == *(*b)[i])) return false;
      }
      return true;
    };
    // Children are compared by presence and then by content, never by pointer identity: decoding
    // yields new objects.
    return flag == o.flag && number == o.number && sameReal(real, o.real) && text == o.text && bytes == o.bytes &&
           sameDate(date, o.date) && uuid == o.uuid && value == o.value && root == o.root &&
           (child == nullptr) == (o.child == nullptr) && (!child || *child == *o.child) &&
           sameChildren(children, o.children);
  }
};

// Refuses any archive without a "name".
class Picky : public Archivable {
 public:
  // Picky encodes nothing, so its registered decoder never finds "name" and always refuses.
  std::string className() const override { return "test.Picky"; }
  void encode(Archiver&) const override {}
};

// A node that may point at itself.
class Loop : public Archivable {
 public:
  std::string className() const override { return "test.Loop"; }
  // A self-referencing next makes encoding nest without end until the depth cap stops it.
  void encode(Archiver& a) const override { a.encodeObject("next", next); }
  std::shared_ptr<Loop> next;
};

class KeyedArchive : public ::testing::Test {
 protected:
  // Runs once before the suite's tests; the registrations stay in the shared Registry for all of
  // them.
  static void SetUpTestSuite() {
    auto& registry = Registry::shared();
    registry.registerClass(Sample::kName, &Sample::decode);
    registry.registerClass("test.Picky", [](Unarchiver& u) -> std::shared_ptr<Archivable> {
      // fail() makes the decode end with kRefused and carries this message into the error
      // description.
      if (!u.decodeString("name")) u.fail("no name");
      return std::make_shared<Picky>();
    });
    // A decoder that returns null is also reported as kRefused.
    registry.registerClass("test.Null", [](Unarchiver&) -> std::shared_ptr<Archivable> { return nullptr; });
    registry.addMigrationClasses({{"TSample", Sample::kName}, {"OldSample", Sample::kName}});
  }

  // Failures are reported with the error description, and null is returned so the caller's ASSERT
  // can stop.
  static std::shared_ptr<Sample> roundTrip(const Sample& in) {
    Error error;
    auto bytes = archive(in, &error);
    EXPECT_TRUE(bytes) << error.description;
    if (!bytes) return nullptr;
    auto out = unarchiveAs<Sample>(*bytes, &error);
    EXPECT_TRUE(out) << error.description;
    return out;
  }
};

TEST_F(KeyedArchive, EveryKindRoundTripsExactly) {
  plist::Dict nested;
  nested.set("z", plist::Value(1));
  nested.set("a", plist::Array{plist::Value("x"), plist::Value(Data{0, 255}), plist::Value(plist::Date{-1.5})});
  // Each case sets one field, or one nested structure, on a fresh Sample. The edge values are the
  // int64 extremes, negative zero, a denormal, infinity, NaN, empty and multi-byte text, empty and
  // 1000-byte data, and a nested dictionary used both as a value and as the root.
  const std::vector<std::function<void(Sample&)>> cases = {
      [](Sample& s) { s.flag = true; },
      [](Sample& s) { s.flag = false; },
      [](Sample& s) { s.number = std::numeric_limits<std::int64_t>::min(); },
      [](Sample& s) { s.number = std::numeric_limits<std::int64_t>::max(); },
      [](Sample& s) { s.number = -1; },
      [](Sample& s) { s.number = 0; },
      [](Sample& s) { s.real = -0.0; },
      [](Sample& s) { s.real = std::numeric_limits<double>::denorm_min(); },
      [](Sample& s) { s.real = std::numeric_limits<double>::infinity(); },
      [](Sample& s) { s.real = std::nan(""); },
      [](Sample& s) { s.text = ""; },
      [](Sample& s) { s.text = "gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x8E\xA8"; },
      [](Sample& s) { s.bytes = Data{}; },
      [](Sample& s) { s.bytes = Data(1000, 0xAB); },
      [](Sample& s) { s.date = plist::Date{1700000000.123456789}; },
      [](Sample& s) { s.date = plist::Date{-0.0}; },
      [](Sample& s) { s.uuid = platform::Uuid(platform::Uuid::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}); },
      [&](Sample& s) { s.value = plist::Value(nested); },
      [&](Sample& s) { s.root = plist::Value(nested); },
      [](Sample& s) { s.root = plist::Value(plist::Array{}); },
      [](Sample& s) {
        s.child = std::make_shared<Sample>();
        s.child->text = "inner";
        s.child->child = std::make_shared<Sample>();
      },
      [](Sample& s) {
        s.children = std::vector<std::shared_ptr<Sample>>{std::make_shared<Sample>(), std::make_shared<Sample>()};
        (*s.children)[1]->number = 7;
      },
      [](Sample& s) { s.children = std::vector<std::shared_ptr<Sample>>{}; },
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Labels any failure with the index of its case.
    SCOPED_TRACE(i);
    Sample in;
    cases[i](in);
    auto out = roundTrip(in);
    ASSERT_TRUE(out);
    EXPECT_TRUE(*out == in);
  }
}

TEST_F(KeyedArchive, AbsentAndMistypedFieldsReadEmpty) {
  // Probe stores only the string "text", so every other typed read of "text" meets the wrong type.
  struct Probe : Archivable {
    std::string className() const override { return "test.Probe"; }
    void encode(Archiver& a) const override { a.encodeString("text", "t"); }
  };
  bool checked = false;
  Registry::shared().registerClass("test.Probe", [&](Unarchiver& u) -> std::shared_ptr<Archivable> {
    EXPECT_TRUE(u.containsValue("text"));
    EXPECT_FALSE(u.containsValue("number"));
    // Mistyped and absent reads give zero, false or empty rather than failing the decode, as the
    // successful unarchive below confirms.
    EXPECT_EQ(u.decodeInt64("text"), 0);
    EXPECT_FALSE(u.decodeBool("text"));
    EXPECT_EQ(u.decodeDouble("text"), 0.0);
    EXPECT_FALSE(u.decodeString("number"));
    EXPECT_FALSE(u.decodeBytes("text"));
    EXPECT_FALSE(u.decodeDate("text"));
    EXPECT_FALSE(u.decodeUuid("text"));
    EXPECT_FALSE(u.decodeObject<Sample>("text"));
    EXPECT_FALSE(u.decodeObjects<Sample>("text"));
    // decodeValue returns the stored value whatever its kind.
    EXPECT_EQ(u.decodeValue("text"), plist::Value("t"));
    // No root value was encoded.
    EXPECT_FALSE(u.decodeRootValue());
    EXPECT_EQ(u.storedClassName(), "test.Probe");
    checked = true;
    return std::make_shared<Probe>();
  });
  EXPECT_TRUE(unarchive(*archive(Probe{})));
  EXPECT_TRUE(checked);
  // Removes the decoder, whose lambda captures the local `checked` by reference and would outlive
  // this test.
  Registry::shared().removeForTesting("test.Probe");
}

TEST_F(KeyedArchive, LegacyAliasDecodesIntoTheCurrentClassAndWritesTheCurrentName) {
  Sample in;
  in.number = 42;
  auto bytes = archive(in);
  ASSERT_TRUE(bytes);
  std::string image(bytes->begin(), bytes->end());
  // Write the archive as an old version of the program would have: class "OldSample" (9 bytes,
  // like "test.Sample" minus two, so fix the length byte too).
  const auto at = image.find(Sample::kName);
  // `at - 1` is the length byte just before the name. It is replaced together with the name,
  // taking the first occurrence of the name for the root's class.
  image.replace(at - 1, 1 + std::strlen(Sample::kName), std::string("\x09OldSample"));
  auto old = unarchiveAs<Sample>(Data(image.begin(), image.end()));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->number, 42);
  auto again = archive(*old);
  // Encoding the object decoded from the legacy name writes the current name.
  EXPECT_NE(std::string(again->begin(), again->end()).find(Sample::kName), std::string::npos);
  EXPECT_EQ(Registry::shared().resolve("OldSample"), Sample::kName);
  // An unknown name resolves to empty.
  EXPECT_FALSE(Registry::shared().resolve("NeverHeardOf"));
}

// Refusals are checked three ways: a class with no registered decoder, one whose decoder calls
// fail(), and one whose decoder returns null. Each gives its own error code.
TEST_F(KeyedArchive, UnregisteredAndRefusingClassesFailWithTheirName) {
  struct Unknown : Archivable {
    std::string className() const override { return "evil.Gadget"; }
    void encode(Archiver& a) const override { a.encodeString("cmd", "rm -rf /"); }
  };
  Sample holder;
  auto bytes = archive(Unknown{});
  ASSERT_TRUE(bytes);
  Error error;
  EXPECT_FALSE(unarchive(*bytes, &error));
  EXPECT_EQ(error.domain, kErrorDomain);
  EXPECT_EQ(error.code, kUnregisteredClass);
  EXPECT_NE(error.description.find("\"evil.Gadget\""), std::string::npos) << error.description;

  auto picky = archive(Picky{});
  EXPECT_FALSE(unarchive(*picky, &error));
  EXPECT_EQ(error.code, kRefused);
  EXPECT_NE(error.description.find("no name"), std::string::npos) << error.description;

  struct NullClass : Archivable {
    std::string className() const override { return "test.Null"; }
    void encode(Archiver&) const override {}
  };
  EXPECT_FALSE(unarchive(*archive(NullClass{}), &error));
  EXPECT_EQ(error.code, kRefused);

  // Secure coding: the root must be the class asked for.
  EXPECT_FALSE(unarchiveAs<Picky>(*archive(Sample{}), &error));
  EXPECT_EQ(error.code, kWrongRootClass);
}

// One object referenced twice decodes as two distinct but equal objects.
TEST_F(KeyedArchive, SharedReferencesDecodeAsEqualCopiesAndCyclesFailToEncode) {
  auto shared = std::make_shared<Sample>();
  shared->text = "shared";
  Sample in;
  in.child = shared;
  in.children = std::vector<std::shared_ptr<Sample>>{shared};
  auto out = roundTrip(in);
  ASSERT_TRUE(out);
  EXPECT_TRUE(*out->child == *(*out->children)[0]);
  EXPECT_NE(out->child, (*out->children)[0]);

  auto loop = std::make_shared<Loop>();
  loop->next = loop;
  Error error;
  // A self-loop never ends, so encoding fails at the depth cap with kEncodeFailed.
  EXPECT_FALSE(archive(*loop, &error));
  EXPECT_EQ(error.code, kEncodeFailed);
  EXPECT_NE(error.description.find("deeper than 64"), std::string::npos) << error.description;
  loop->next = nullptr;  // break the cycle so the object can be freed
}

// chain(n) links n Samples through child. kMaxDepth levels must round-trip, and kMaxDepth + 1 must
// fail to encode.
TEST_F(KeyedArchive, NestingAtTheCapRoundTripsAndBeyondItFails) {
  // The root object is level 1; each child object adds one.
  auto chain = [](int levels) {
    auto top = std::make_shared<Sample>();
    auto at = top;
    for (int i = 1; i < levels; ++i) {
      at->child = std::make_shared<Sample>();
      at = at->child;
    }
    return top;
  };
  EXPECT_TRUE(roundTrip(*chain(kMaxDepth)));
  EXPECT_FALSE(archive(*chain(kMaxDepth + 1)));

  // A hand-made archive nesting arrays 100 deep is refused by the decoder, without recursion
  // past the cap.
  Data deep = {'K', 'A', 'R', 1, 11, 11};
  deep.reserve(512);
  deep.insert(deep.end(), Sample::kName, Sample::kName + 11);
  deep.push_back(1);  // one field
  deep.push_back(1);
  deep.push_back('v');
  // Each of the 100 repeated pairs adds one level, as the comment above says; the decoder has to
  // stop at its cap long before it reaches the end.
  for (int i = 0; i < 100; ++i) {
    deep.push_back(9);
    deep.push_back(1);
  }
  deep.push_back(0);
  Error error;
  EXPECT_FALSE(unarchive(deep, &error));
  EXPECT_NE(error.description.find("nesting deeper"), std::string::npos) << error.description;
}

TEST_F(KeyedArchive, MalformedInputFailsCleanly) {
  auto valid = *archive(Sample{});
  struct Case { const char* what; Data bytes; const char* message; };
  // Returns a copy of the valid archive with one byte overwritten.
  auto with = [&](std::size_t at, std::uint8_t byte) {
    Data d = valid;
    d[at] = byte;
    return d;
  };
  // A valid archive with one extra byte after its end.
  Data trailing = valid;
  trailing.push_back(0);
  Data hugeCount = {'K', 'A', 'R', 1, 11, 11};
  hugeCount.reserve(64);
  hugeCount.insert(hugeCount.end(), Sample::kName, Sample::kName + 11);
  for (int i = 0; i < 9; ++i) hugeCount.push_back(0xFF);
  hugeCount.push_back(0x01);
  Data badUtf8 = {'K', 'A', 'R', 1, 11, 2, 0xC0, 0xAF};
  const Case cases[] = {
      {"empty", {}, "not a keyed archive"},
      {"wrong magic", with(0, 'X'), "not a keyed archive"},
      {"future version", with(3, 2), "unsupported archive version 2"},
      {"unknown tag", with(4, 99), "unknown tag 99"},
      {"root not an object", Data{'K', 'A', 'R', 1, 2}, "not an object"},
      {"trailing bytes", trailing, "unexpected bytes"},
      {"forged count", hugeCount, "exceeds"},
      {"bad UTF-8 class name", badUtf8, "invalid UTF-8"},
  };
  // Every case must fail inside the archive's own error domain, with a message that names the
  // problem.
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(unarchive(c.bytes, &error)) << c.what;
    EXPECT_EQ(error.domain, kErrorDomain) << c.what;
    EXPECT_NE(error.description.find(c.message), std::string::npos) << c.what << ": " << error.description;
  }
}

// An archive of more than 2000 bytes, mixing many field kinds, is cut at every length from 0 up to
// one byte short. Each prefix must fail as kMalformed, while the full bytes succeed.
TEST_F(KeyedArchive, TruncationAtEveryOffsetFails) {
  Sample in;
  in.text = std::string(300, 't');
  in.bytes = Data(600, 0x5A);
  in.number = -123456789;
  plist::Dict dict;
  for (int i = 0; i < 40; ++i) dict.set("key" + std::to_string(i), plist::Value(plist::Array{i, 0.5 * i, "v"}));
  in.value = plist::Value(dict);
  in.child = std::make_shared<Sample>();
  in.child->root = plist::Value(Data(200, 1));
  const Data bytes = *archive(in);
  ASSERT_GE(bytes.size(), 2000u);
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    Error error;
    // A view of the first `size` bytes, with no copy.
    const std::span<const std::uint8_t> prefix(bytes.data(), size);
    // ASSERT stops at the first failing length instead of reporting thousands.
    ASSERT_FALSE(unarchive(prefix, &error)) << size;
    ASSERT_EQ(error.code, kMalformed) << size;
  }
  EXPECT_TRUE(unarchive(bytes));
}

// One thread adds 200 aliases while this thread decodes 200 times; every decode must still
// succeed.
TEST_F(KeyedArchive, ConcurrentRegistrationAndUnarchive) {
  const Data bytes = *archive(Sample{});
  std::thread registrar([] {
    for (int i = 0; i < 200; ++i) Registry::shared().addAlias("TAlias" + std::to_string(i), Sample::kName);
  });
  int decoded = 0;
  for (int i = 0; i < 200; ++i) decoded += unarchive(bytes) != nullptr;
  registrar.join();
  EXPECT_EQ(decoded, 200);
}

}  // namespace
}  // namespace platform::archive
