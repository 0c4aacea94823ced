/*
 * Tests the Url value type: splitting a URL into scheme, user, password, host, port, path and
 * query and printing it back, rejecting malformed text, replacing parts of one copy without
 * changing another, and percent-encoding query text. Absent parts read as nullopt, not as empty
 * strings.
 */
#include "pulse/http/url.h"

#include <gtest/gtest.h>

namespace tlm {
namespace {

TEST(Url, ParsesAndPrintsComponents) {
  const auto url = Url::parse("https://user:pw@ingest.example:8443/base/logs?api-version=1.0.0");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->user(), "user");
  EXPECT_EQ(url->password(), "pw");
  EXPECT_EQ(url->host(), "ingest.example");
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->path(), "/base/logs");
  EXPECT_EQ(url->query(), "api-version=1.0.0");
  EXPECT_EQ(url->string(), "https://user:pw@ingest.example:8443/base/logs?api-version=1.0.0");

  const auto bare = Url::parse("http://127.0.0.1");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->user(), std::nullopt);
  EXPECT_EQ(bare->port(), std::nullopt);
  EXPECT_EQ(bare->query(), std::nullopt);
}

// Rejected: empty text, no scheme, no scheme before a host, an unclosed IPv6 bracket, a space in
// the host and a port above 65535.
TEST(Url, TextsThatDoNotParse) {
  for (const char* text : {"", "not a url", "ingest.example/logs", "http://[::1/logs", "https://a b/logs",
                           "http://host:99999/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Url::parse(text));
  }
}

TEST(Url, SettingAndClearingComponentsKeepsCopiesIndependent) {
  auto url = Url::parse("https://old.example:1/a?q=1");
  ASSERT_TRUE(url);
  const Url copy = *url;
  EXPECT_TRUE(url->setHost("new.example"));
  EXPECT_TRUE(url->setPort(std::nullopt));
  EXPECT_TRUE(url->setPath("/b/c"));
  EXPECT_TRUE(url->setUser("u"));
  EXPECT_EQ(url->string(), "https://u@new.example/b/c?q=1");
  EXPECT_EQ(copy.string(), "https://old.example:1/a?q=1");

  std::string reason;
  // A failed set returns false with a reason and leaves the URL as it was.
  EXPECT_FALSE(url->set(Url::Part::Port, "not-a-port", &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(url->string(), "https://u@new.example/b/c?q=1");
}

TEST(Url, PercentEncodesQueryTextWithTheQueryCharacterSet) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  for (const Case& c : {
           Case{"api-version=1.0.0", "api-version=1.0.0"},
           Case{"a=b&c=d", "a=b&c=d"},
           Case{"!$&'()*+,-./:;=?@_~", "!$&'()*+,-./:;=?@_~"},
           Case{"name=two words", "name=two%20words"},
           Case{"city=Zürich", "city=Z%C3%BCrich"},
           Case{"p=100%#x", "p=100%25%23x"},
           Case{"q=\"<>[]{}|\\^`", "q=%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Url::percentEncodeQuery(c.text), c.encoded);
  }
}

}  // namespace
}  // namespace tlm
