/*
 * Tests property list encoding and decoding from several sides. Values round-trip through the
 * binary and XML forms. Python's plistlib reads the binary output, and its own binary output is
 * read back here. Hostile, garbage, oversized and unwritable inputs are refused. binaryPlist with
 * arrayOf builds binary lists by hand, so tests can craft shapes a normal encoder would not write.
 * The tests that call runPython need python3 with plistlib on the PATH.
 */
#include "platform/property_list.h"

#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

#include "platform/file_manager.h"
#include "platform/testing/temp_folder.h"

namespace platform::plist {
namespace {

// XML keeps dates to the second only: `fractionalDates` picks dates that need the binary form.
Value sampleTree(bool fractionalDates = true) {
  // Holds the integer extremes and dates before 1970; it sits in the tree twice, last in list and
  // under inner, so equal subtrees are written and read in two places.
  Dict inner;
  inner.set("negative", Value(std::int64_t{-42}));
  inner.set("min", Value(std::numeric_limits<std::int64_t>::min()));
  inner.set("max", Value(std::numeric_limits<std::int64_t>::max()));
  inner.set("big", Value(std::int64_t{1} << 40));
  // 1700000000.25 keeps a quarter second that XML would drop; -86400.5 lies a day and a half
  // second before 1970, so the encoder must handle negative times.
  inner.set("date", Value(Date{fractionalDates ? 1700000000.25 : 1700000000.0}));
  inner.set("old", Value(Date{fractionalDates ? -86400.5 : -86400.0}));
  Dict root;
  root.set("name", Value("Fr\xC3\xA4me \xF0\x9F\x8E\xA8"));
  root.set("flag", Value(true));
  root.set("off", Value(false));
  root.set("real", Value(-2.5));
  root.set("bytes", Value(Data{0, 1, 2, 255}));
  root.set("empty", Value(Data{}));
  // An empty array and an empty dictionary inside an array check zero counts next to a nested
  // dictionary.
  root.set("list", Value(Array{Value(1), Value(Array{}), Value(Dict{}), Value(inner)}));
  root.set("inner", Value(inner));
  return Value(root);
}

// Runs the snippet with the file as sys.argv[1] and returns all it prints, stderr included through
// 2>&1, so a Python error shows up in the compared text. The script sits in single quotes for the
// shell, so it must contain none; the scripts here quote only with double quotes. A failed popen
// gives an empty string.
std::string runPython(const std::string& script, const std::filesystem::path& file) {
  const std::string command = "python3 -c '" + script + "' '" + file.string() + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

TEST(PropertyList, BinaryAndXMLRoundTripNestedValues) {
  const Value tree = sampleTree();
  auto binary = encodeBinary(tree);
  ASSERT_TRUE(binary) << binary.error().description;
  ASSERT_GE(binary->size(), 8u);
  // Every binary list must begin with this eight-byte magic.
  EXPECT_EQ(std::string(binary->begin(), binary->begin() + 8), "bplist00");
  EXPECT_EQ(decode(*binary), tree);

  // The XML side uses whole-second dates, since the fractional tree would not compare equal after
  // XML.
  const Value wholeSeconds = sampleTree(false);
  auto xml = encodeXML(wholeSeconds);
  ASSERT_TRUE(xml);
  EXPECT_EQ(decode(Data(xml->begin(), xml->end())), wholeSeconds);

  // Scalars and an empty array as the top object, not only dictionaries.
  for (const Value& scalar : {Value(0), Value(-1), Value("x"), Value(Array{}), Value(0.1)}) {
    EXPECT_EQ(decode(*encodeBinary(scalar)), scalar);
  }
}

TEST(PropertyList, DatesKeepMicroseconds) {
  // The library truncates to whole microseconds, hence the tolerance of two.
  for (double seconds : {0.0, 978307200.0, 978307198.7, 1700000000.123456, -1.5e8 + 0.000001, -1.5e8 - 0.3}) {
    auto back = decode(*encodeBinary(Value(Date{seconds})));
    ASSERT_TRUE(back && back->isDate()) << seconds;
    EXPECT_NEAR(back->date().secondsSince1970, seconds, 2e-6) << seconds;
  }
}

TEST(PropertyList, HandWrittenXMLDecodes) {
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>count</key><integer>-7</integer>
  <key>scale</key><real>0.5</real>
  <key>on</key><true/>
  <key>tags</key><array><string>a &amp; b</string><data>AAEC</data></array>
  <key>when</key><date>2001-01-01T00:00:10Z</date>
</dict>
</plist>
)";
  auto value = decode(Data(xml.begin(), xml.end()));
  ASSERT_TRUE(value && value->isDict());
  const Dict& dict = value->dict();
  EXPECT_EQ(*dict.find("count"), Value(-7));
  EXPECT_EQ(*dict.find("scale"), Value(0.5));
  EXPECT_EQ(*dict.find("on"), Value(true));
  // The escaped &amp; must come back as one ampersand.
  EXPECT_EQ(dict.find("tags")->array()[0], Value("a & b"));
  EXPECT_EQ(dict.find("tags")->array()[1], Value(Data{0, 1, 2}));
  // Ten seconds after 2001-01-01, which is 978307200 seconds since 1970.
  EXPECT_EQ(*dict.find("when"), Value(Date{978307210.0}));
}

TEST(PropertyList, AnIndependentReaderReadsOurBinaryOutput) {
  testing::TempFolder folder;
  const auto path = folder / "tree.plist";
  ASSERT_TRUE(FileManager::defaultManager().writeAtomically(path, *encodeBinary(sampleTree())));
  const std::string script =
      "import plistlib, sys, datetime\n"
      "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
      "i = d[\"inner\"]\n"
      "epoch = datetime.datetime(1970, 1, 1)\n"
      "print(d[\"name\"] == \"Fr\\u00e4me \\U0001F3A8\", d[\"flag\"], d[\"off\"], d[\"real\"], d[\"bytes\"].hex(), len(d[\"empty\"]))\n"
      "print(i[\"negative\"], i[\"min\"], i[\"max\"], i[\"big\"])\n"
      "print((i[\"date\"] - epoch).total_seconds(), (i[\"old\"] - epoch).total_seconds())\n"
      "print(d[\"list\"][:3], list(d[\"list\"][3].keys()))\n";
  // The key list shows that dictionary keys must come out in the order set() added them.
  EXPECT_EQ(runPython(script, path),
            "True True False -2.5 000102ff 0\n"
            "-42 -9223372036854775808 9223372036854775807 1099511627776\n"
            "1700000000.25 -86400.5\n"
            "[1, [], {}] ['negative', 'min', 'max', 'big', 'date', 'old']\n");
}

TEST(PropertyList, WeReadTheIndependentWritersBinaryOutput) {
  testing::TempFolder folder;
  const auto path = folder / "python.plist";
  const std::string script =
      "import plistlib, sys\n"
      "shared = [1, 2]\n"
      "v = {\"n\": -5, \"big\": -(2**40), \"s\": \"\\u00e9\", \"a\": [shared, shared], \"d\": {\"x\": b\"\\x00\\x01\"}}\n"
      "open(sys.argv[1], \"wb\").write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY))\n";
  // Empty output means the script ran cleanly, because its stderr is captured too.
  ASSERT_EQ(runPython(script, path), "");
  auto bytes = FileManager::defaultManager().readFile(path, 1 << 20);
  ASSERT_TRUE(bytes);
  auto value = decode(*bytes);
  ASSERT_TRUE(value && value->isDict());
  const Dict& dict = value->dict();
  EXPECT_EQ(*dict.find("n"), Value(-5));
  EXPECT_EQ(*dict.find("big"), Value(-(std::int64_t{1} << 40)));
  EXPECT_EQ(*dict.find("s"), Value("\xC3\xA9"));
  // The Python script writes the same list object twice; both entries must read back as equal
  // arrays.
  EXPECT_EQ(*dict.find("a"), Value(Array{Value(Array{1, 2}), Value(Array{1, 2})}));
  EXPECT_EQ(dict.find("d")->dict().find("x")->data(), (Data{0, 1}));
}

TEST(PropertyList, LargeAndLongValuesCrossToAnIndependentReaderAndBack) {
  // Long counts take an integer after the marker; 300 objects need two-byte references; a
  // 70 000-byte data object needs four-byte offsets.
  Data bytes(70000);
  // The cast keeps i * 7 modulo 256, which the Python check rebuilds as (i * 7) % 256.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  Array many;
  // Three hundred entries bring the object count past 255, which one-byte references cannot reach.
  for (int i = 0; i < 300; ++i) many.emplace_back(i * 1000);
  Dict root;
  const std::string ascii = "ascii text longer than fifteen characters";
  const std::string wide = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E xxxxxxxxxxxxxxxxxxxx";
  root.set("a key longer than fifteen", Value(ascii));
  root.set("\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xA8 long enough to need more", Value(wide));
  root.set("many", Value(many));
  root.set("bytes", Value(bytes));
  const Value tree(root);
  auto binary = encodeBinary(tree);
  ASSERT_TRUE(binary);
  EXPECT_EQ(decode(*binary), tree);

  testing::TempFolder folder;
  const auto path = folder / "large.plist";
  ASSERT_TRUE(FileManager::defaultManager().writeAtomically(path, *binary));
  const std::string script =
      "import plistlib, sys, hashlib\n"
      "d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
      "print(d[\"a key longer than fifteen\"])\n"
      "print(d[\"\u00e9t\u00e9 \U0001F3A8 long enough to need more\"] == \"\u65e5\u672c\u8a9e \" + \"x\" * 20)\n"
      "print(len(d[\"many\"]), d[\"many\"][299], len(d[\"bytes\"]), d[\"bytes\"] == bytes((i * 7) % 256 for i in range(70000)))\n";
  EXPECT_EQ(runPython(script, path), "ascii text longer than fifteen characters\nTrue\n300 299000 70000 True\n");
}

// A binary property list by hand: objects are given as marker bytes plus references.
Data binaryPlist(const std::vector<Data>& objects, std::uint64_t top) {
  // Objects follow the header back to back, and each recorded offset is where its object starts.
  Data out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint64_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out.insert(out.end(), object.begin(), object.end());
  }
  const std::uint64_t table = out.size();
  for (auto offset : offsets) {
    // Each offset as four big-endian bytes, matching the offset size of 4 set in the trailer.
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  }
  // The 32-byte trailer gives offset size and reference size at bytes 6 and 7, then big-endian
  // 64-bit fields at 8, 16 and 24: object count, top object, offset table position.
  Data trailer(32, 0);
  trailer[6] = 4;  // offset size
  trailer[7] = 2;  // reference size
  auto put = [&](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) trailer[at + i] = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
  };
  put(8, objects.size());
  put(16, top);
  put(24, table);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

Data arrayOf(std::vector<std::uint16_t> refs) {
  // The count goes in the marker's low four bits, so only arrays of up to 14 elements are built
  // here; each reference takes two big-endian bytes, matching reference size 2.
  Data object = {static_cast<std::uint8_t>(0xA0 | refs.size())};
  for (auto ref : refs) {
    object.push_back(static_cast<std::uint8_t>(ref >> 8));
    object.push_back(static_cast<std::uint8_t>(ref));
  }
  return object;
}

TEST(PropertyList, HostileBinaryShapesAreRefused) {
  // Sanity: the builder makes lists that decode.
  EXPECT_EQ(decode(binaryPlist({arrayOf({1, 1}), Data{0x11, 0x01, 0x00}}, 0)), Value(Array{256, 256}));

  // Forty levels of [next, next]: 160 bytes that stand for 2^40 objects.
  std::vector<Data> bomb;
  // Level i refers twice to level i + 1, so the tree doubles at each level: 2^40 leaves against
  // kMaxObjects of 2^20.
  for (std::uint16_t i = 0; i < 40; ++i) bomb.push_back(arrayOf({static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i + 1)}));
  bomb.push_back(Data{0x08});
  EXPECT_FALSE(decode(binaryPlist(bomb, 0)));

  std::vector<Data> deep;
  // 100 one-element arrays nest deeper than kMaxDepth of 64.
  for (std::uint16_t i = 0; i < 100; ++i) deep.push_back(arrayOf({static_cast<std::uint16_t>(i + 1)}));
  deep.push_back(Data{0x09});
  EXPECT_FALSE(decode(binaryPlist(deep, 0)));

  EXPECT_FALSE(decode(binaryPlist({arrayOf({0})}, 0)));          // contains itself
  EXPECT_FALSE(decode(binaryPlist({arrayOf({1, 0})}, 0)));       // a reference past the end
  EXPECT_FALSE(decode(binaryPlist({arrayOf({1}), Data{0x09}}, 5)));  // top past the end

  // Single objects the reader refuses.
  for (const Data& object : {Data{0x61, 0xD8, 0x00},              // a high surrogate alone
                             Data{0x62, 0xDC, 0x00, 0x00, 0x41},  // a low surrogate first
                             Data{0x80, 0x01},                    // a UID
                             Data{0x5F, 0x10, 0xFF, 'a'},         // text longer than the bytes
                             Data{0x43, 1, 2},                    // data longer than the bytes
                             Data{0x13, 0, 0, 0},                 // an integer cut short
                             Data{0x52, 0xC3, 0x28},              // text that is not UTF-8
                             Data{0x00}, Data{0x70}}) {           // null, an unknown marker
    EXPECT_FALSE(decode(binaryPlist({object}, 0))) << int(object[0]);
  }
  // Marker 0x62 is UTF-16 text of two units, U+00E9 and U+0041, which must come back as UTF-8.
  EXPECT_EQ(decode(binaryPlist({Data{0x62, 0x00, 0xE9, 0x00, 0x41}}, 0)), Value("\xC3\xA9" "A"));
}

TEST(PropertyList, GarbageAndOversizeInputAreRefused) {
  const std::string deepXML = "<plist>" + std::string(200 * 7, ' ') + "</plist>";
  std::string nested = "<plist version=\"1.0\">";
  for (int i = 0; i < 100; ++i) nested += "<array>";
  for (int i = 0; i < 100; ++i) nested += "</array>";
  nested += "</plist>";
  // Empty input, plain text, the magic alone, the magic plus 0xFF bytes where a trailer should be,
  // cut-off XML, and XML arrays nested 100 deep.
  for (const std::string& input : {std::string(), std::string("hello"), std::string("bplist00"),
                                   std::string("bplist00") + std::string(40, '\xff'), std::string("<plist><dict><key>a"),
                                   nested}) {
    EXPECT_FALSE(decode(Data(input.begin(), input.end()))) << input.substr(0, 40);
  }
  auto binary = *encodeBinary(Value(Array{1, 2, 3}));
  // A valid list padded to one byte past kMaxInputBytes is refused on size alone.
  binary.resize(kMaxInputBytes + 1, 0);
  EXPECT_FALSE(decode(binary));
}

TEST(PropertyList, UnwritableValuesFailToEncode) {
  Dict badKey;
  badKey.set(std::string("a\0b", 3), Value(1));
  for (const Value& value : {Value(std::string("a\0b", 3)), Value("\xff\xfe"), Value(badKey),
                             Value(Date{1e12}), Value(Date{std::numeric_limits<double>::quiet_NaN()})}) {
    auto result = encodeBinary(value);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, kErrorDomain);
  }
  Value deep = Value(Array{});
  // Wrapping the empty array kMaxDepth + 1 times gives kMaxDepth + 2 levels.
  for (int i = 0; i < kMaxDepth + 1; ++i) deep = Value(Array{deep});
  EXPECT_FALSE(encodeBinary(deep));
}

}  // namespace
}  // namespace platform::plist
