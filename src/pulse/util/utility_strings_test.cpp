/*
 * Checks secret-string parsing, target-key and iKey extraction, SHA-256 hex output, JSON pretty
 * printing and regex masking. The hash is compared with one fixed digest and with the openssl
 * command-line tool, so the test needs that tool installed.
 */
#include <stdio.h>

#include <array>

#include <gtest/gtest.h>

#include "pulse/testing/pulse_fixture.h"
#include "pulse/util/json.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

using testing::PulseFixture;
using Maybe = std::optional<std::string>;

TEST(UtilitySecrets, AppSecretAndTokenFromSecretString) {
  // Each case lists the expected app secret and target token for one secret string; none means the
  // call returns no value.
  struct Case { const char* secret; Maybe appSecret; Maybe token; };
  for (const Case& c : {
           Case{"S", "S", std::nullopt},
           Case{"appsecret=S;target=T", "S", "T"},
           Case{"target=T;appsecret=S", "S", "T"},
           Case{"ios=S;android=X", "S", std::nullopt},
           Case{"android=X;ios=S", "S", std::nullopt},          // without "ios=" an item yields nothing
           Case{"plain;ios=S", "S", std::nullopt},
           Case{";;appsecret=S;", "S", std::nullopt},            // empty items skipped
           Case{"target=T1;target=T2", std::nullopt, "T1"},      // only target items: no secret
           Case{"target=;target=T2", std::nullopt, "T2"},        // first non-empty token
           Case{"", std::nullopt, std::nullopt},
           Case{"appsecret=", std::nullopt, std::nullopt},
           Case{"other=S", "other=S", std::nullopt},
       }) {
    EXPECT_EQ(Utility::appSecretFrom(c.secret), c.appSecret) << c.secret;
    EXPECT_EQ(Utility::transmissionTargetTokenFrom(c.secret), c.token) << c.secret;
  }
}

TEST(UtilitySecrets, TargetKeyAndIKeyFromToken) {
  struct Case { const char* token; Maybe targetKey; Maybe iKey; };
  // Only the text before the first "-" matters, and a token that starts with "-" or is empty has
  // no key and so no iKey.
  for (const Case& c : {Case{"abc-1", "abc", "o:abc"}, Case{"abc-1-2", "abc", "o:abc"}, Case{"abc", "abc", "o:abc"},
                        Case{"-x", std::nullopt, std::nullopt}, Case{"", std::nullopt, std::nullopt}}) {
    EXPECT_EQ(Utility::targetKeyFromTargetToken(c.token), c.targetKey) << c.token;
    EXPECT_EQ(Utility::iKeyFromTargetToken(c.token), c.iKey) << c.token;
  }
}

// The digest the openssl command-line tool computes for `text`.
std::string opensslDigest(const std::string& text) {
  // printf '%s' passes the text without a trailing newline, so the tool hashes exactly the same
  // bytes.
  const std::string command = "printf '%s' '" + text + "' | openssl dgst -sha256 -r";
  FILE* pipe = popen(command.c_str(), "r");
  // A failed pipe or empty output gives an empty string, which then fails the comparison.
  if (!pipe) return {};
  std::array<char, 256> buffer{};
  std::string out;
  while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  pclose(pipe);
  // Keeps the output up to its first space, which is the hex digest.
  return out.substr(0, out.find(' '));
}

TEST(UtilityHash, Sha256MatchesKnownDigestAndOpenssl) {
  EXPECT_EQ(Utility::sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Covers empty input and non-ASCII bytes as well as plain text.
  for (const char* text : {"abc", "", "ticket-key:1234", "caf\xC3\xA9"}) {
    EXPECT_EQ(Utility::sha256(text), opensslDigest(text)) << text;
  }
}

class UtilityFormatting : public PulseFixture {};

TEST_F(UtilityFormatting, PrettyJsonKeepsSlashesAndPassesOtherBytes) {
  // The second array item is a backslash followed by a slash, which pretty printing must keep as
  // such.
  const std::string json = R"({"b":["a/b","a\\/b"],"a":1})";
  const std::string pretty = Utility::prettyPrintJson(platform::Data(json.begin(), json.end()));
  const nlohmann::json reparsed = nlohmann::json::parse(pretty);
  EXPECT_EQ(reparsed, nlohmann::json::parse(json));
  EXPECT_EQ(reparsed["b"][0], "a/b");
  EXPECT_EQ(reparsed["b"][1], "a\\/b");
  // A newline followed by two spaces shows the output was re-indented.
  EXPECT_NE(pretty.find("\n  "), std::string::npos);

  // Text that is not JSON, empty text and 300 nested '[' past the depth limit all come back
  // unchanged.
  for (const std::string& text : {std::string("not json {"), std::string(""), std::string(300, '[')}) {
    EXPECT_EQ(Utility::prettyPrintJson(platform::Data(text.begin(), text.end())), text);
  }
}

TEST_F(UtilityFormatting, ObfuscateReplacesCaseInsensitivelyAndRefusesBadPatterns) {
  // Group one keeps the quoted key and colon, and case-insensitive matching masks both "Token" and
  // "token".
  EXPECT_EQ(Utility::obfuscateString(R"({"Token":"abc","token":"def"})", R"(("token"\s*:\s*")[^"]*)", "$1***"),
            Maybe(R"({"Token":"***","token":"***"})"));
  EXPECT_EQ(Utility::obfuscateString("", "x", "y"), Maybe(""));
  // An unclosed group is an invalid pattern: the call returns no value and logs one error line
  // naming the pattern.
  EXPECT_FALSE(Utility::obfuscateString("text", "(unclosed", "$1").has_value());
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "Couldn't create regular expression with pattern\"(unclosed\": "));
}

}  // namespace
}  // namespace tlm
