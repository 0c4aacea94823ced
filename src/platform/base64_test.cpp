/*
 * Checks both decoders and the encoder against known vectors, a round trip of every byte value,
 * and inputs that the strict decoder refuses, along with what the lenient one makes of them.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

Data bytesOf(std::string_view s) { return Data(s.begin(), s.end()); }

TEST(Base64, KnownVectors) {
  struct Case { const char* plain; const char* encoded; };
  // The vectors cover all three remainder lengths, including the empty input.
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64Encode(bytesOf(c.plain)), c.encoded);
    EXPECT_EQ(base64Decode(c.encoded), bytesOf(c.plain)) << c.encoded;
    EXPECT_EQ(base64DecodeLenient(c.encoded), bytesOf(c.plain)) << c.encoded;
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  Data all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Base64, StrictRejectsWhatLenientAccepts) {
  struct Case { const char* text; const char* lenient; };  // lenient == nullptr: rejected by both
  // A newline, missing padding, a space and set spare bits are refused by the strict decoder only.
  // "Z===" and "Zm9vY" leave one symbol over a multiple of four, so both decoders fail.
  for (const Case& c : {Case{"Zm9v\nYmFy", "foobar"}, Case{"Zm9vYg", "foob"}, Case{"Zm 9v", "foo"},
                        Case{"Zh==", "f"},  // spare bits set
                        Case{"Z===", nullptr}, Case{"Zm9vY", nullptr}}) {
    EXPECT_EQ(base64Decode(c.text), std::nullopt) << c.text;
    if (c.lenient) {
      EXPECT_EQ(base64DecodeLenient(c.text), bytesOf(c.lenient)) << c.text;
    } else {
      EXPECT_EQ(base64DecodeLenient(c.text), std::nullopt) << c.text;
    }
  }
  EXPECT_EQ(base64Decode("Zm=v"), std::nullopt);  // padding inside
}

}  // namespace
}  // namespace platform
