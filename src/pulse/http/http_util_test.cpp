/*
 * Google Test cases for the HTTP helpers: status and URL-error classification, secret masking, the
 * mapping of curl results to URL-loading errors, telemetry error descriptions, gzip compression
 * checked by inflating the output with zlib, and the mapping of reachability flags to a network
 * status. The table-driven tests stream the failing input into the assertion message, so a failing
 * row can be found.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "pulse/http/compression.h"
#include "pulse/http/http_error.h"
#include "pulse/http/http_util.h"
#include "pulse/http/reachability.h"

namespace tlm {
namespace {

TEST(HttpUtilTest, StatusClassification) {
  struct Case {
    std::int64_t status;
    bool recoverable;
    bool success;
  };
  // Boundary rows: 199 and 300 sit just outside the 2xx success range, and 499 sits just below the
  // recoverable 5xx range. -1 shows that a negative status is neither a success nor recoverable.
  const Case cases[] = {{0, true, false},    {-1, false, false},  {199, false, false}, {200, false, true},
                        {299, false, true},  {300, false, false}, {400, false, false}, {404, false, false},
                        {408, true, false},  {429, true, false},  {499, false, false}, {500, true, false},
                        {503, true, false},  {999, true, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(HttpUtil::isRecoverableError(c.status), c.recoverable) << c.status;
    EXPECT_EQ(HttpUtil::isSuccessStatusCode(c.status), c.success) << c.status;
  }
}

TEST(HttpUtilTest, NetworkAndSslErrorsNeedTheUrlDomain) {
  // Builds an error in the URL-loading domain. The rows that use another domain with the same code
  // show that the domain check matters.
  auto url = [](long code) { return platform::Error{std::string(kUrlErrorDomain), code, "", nullptr}; };
  EXPECT_TRUE(HttpUtil::isNoInternetConnectionError(url(-1009)));
  EXPECT_TRUE(HttpUtil::isNoInternetConnectionError(url(-1005)));
  EXPECT_FALSE(HttpUtil::isNoInternetConnectionError(url(-1004)));
  EXPECT_FALSE(HttpUtil::isNoInternetConnectionError(platform::Error{"other", -1009, "", nullptr}));
  EXPECT_FALSE(HttpUtil::isNoInternetConnectionError(std::nullopt));
  // -1200 and -2000 are the inclusive ends of the SSL range, and -1199 and -2001 fall just outside
  // it.
  for (long code : {-1200L, -1202L, -1500L, -2000L}) EXPECT_TRUE(HttpUtil::isSSLConnectionError(url(code))) << code;
  for (long code : {-1199L, -2001L}) EXPECT_FALSE(HttpUtil::isSSLConnectionError(url(code))) << code;
  EXPECT_FALSE(HttpUtil::isSSLConnectionError(platform::Error{"other", -1200, "", nullptr}));
}

TEST(HttpUtilTest, HideSecretKeepsOnlyTheLastEightCharacters) {
  const std::string secret = "0123abcd-4567-efgh-8901-ijklmnopqrst";
  ASSERT_EQ(secret.size(), 36u);
  // 36 characters minus the 8 that are kept leaves 28 asterisks before "mnopqrst".
  EXPECT_EQ(HttpUtil::hideSecret(secret), std::string(28, '*') + "mnopqrst");
  EXPECT_EQ(HttpUtil::hideSecret("12345678"), "********");
  // Nine characters cross the threshold: one asterisk, then the last eight characters kept.
  EXPECT_EQ(HttpUtil::hideSecret("123456789"), "*23456789");
  EXPECT_EQ(HttpUtil::hideSecret(""), "");
  // Both occurrences are replaced, and the text around them is copied unchanged.
  EXPECT_EQ(HttpUtil::hideSecretInString("a=" + secret + ";b=" + secret, secret),
            "a=" + std::string(28, '*') + "mnopqrst;b=" + std::string(28, '*') + "mnopqrst");
  EXPECT_EQ(HttpUtil::hideSecretInString("key 12345678 end", "12345678"), "key ******** end");
  EXPECT_EQ(HttpUtil::hideSecretInString("unchanged", ""), "unchanged");
}

TEST(HttpErrorTest, CurlResultsMapToUrlErrors) {
  struct Case {
    CURLcode code;
    bool reachable;
    long expected;
  };
  // The reachable flag changes the mapping. An unresolved host or a failed connect gives -1009
  // when unreachable, but -1003 or -1004 when reachable. -1005 appears with both flag values.
  // Codes with no specific mapping fall back to -1.
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, false, -1009}, {CURLE_COULDNT_RESOLVE_PROXY, false, -1009},
      {CURLE_COULDNT_CONNECT, false, -1009},      {CURLE_SEND_ERROR, true, -1005},
      {CURLE_RECV_ERROR, true, -1005},            {CURLE_GOT_NOTHING, true, -1005},
      {CURLE_PARTIAL_FILE, false, -1005},         {CURLE_PEER_FAILED_VERIFICATION, true, -1202},
      {CURLE_SSL_CONNECT_ERROR, true, -1200},     {CURLE_SSL_CERTPROBLEM, true, -1200},
      {CURLE_SSL_CACERT_BADFILE, true, -1200},    {CURLE_USE_SSL_FAILED, true, -1200},
      {CURLE_COULDNT_RESOLVE_HOST, true, -1003},  {CURLE_COULDNT_CONNECT, true, -1004},
      {CURLE_OPERATION_TIMEDOUT, true, -1001},    {CURLE_URL_MALFORMAT, true, -1000},
      {CURLE_UNSUPPORTED_PROTOCOL, true, -1002},  {CURLE_TOO_MANY_REDIRECTS, true, -1007},
      {CURLE_WRITE_ERROR, true, -1},              {CURLE_ABORTED_BY_CALLBACK, false, -1},
  };
  for (const auto& c : cases) {
    const auto error = urlErrorFromCurl(c.code, c.reachable);
    EXPECT_EQ(error.domain, kUrlErrorDomain);
    EXPECT_EQ(error.code, c.expected) << curl_easy_strerror(c.code) << " reachable=" << c.reachable;
    EXPECT_FALSE(error.description.empty());
  }
}

TEST(HttpErrorTest, TelemetryErrorsCarryTheirDescriptions) {
  EXPECT_EQ(telemetryError(1).description, "Invalid log container.");
  EXPECT_EQ(telemetryError(2).description, "The operation was canceled.");
  EXPECT_EQ(telemetryError(3).description, "The service is disabled.");
  EXPECT_EQ(telemetryError(100).description, "Canceled, connection paused with log deletion.");
  EXPECT_EQ(telemetryError(2).domain, "com.velto.pulse.ErrorDomain");
}

// Decompresses a whole gzip stream in memory, 4096 bytes per inflate call, and appends what each
// call produced. The loop ends once inflate stops returning Z_OK, and for a complete stream that
// must be Z_STREAM_END.
platform::Data inflateGzip(const platform::Data& in) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 31), Z_OK);
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  platform::Data out;
  std::uint8_t chunk[4096];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    // avail_out counts the unused space, so the bytes written are the chunk size minus what is
    // left.
    out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
  }
  EXPECT_EQ(status, Z_STREAM_END);
  inflateEnd(&stream);
  return out;
}

TEST(CompressionTest, RoundTripsAndRefusesEmptyInput) {
  // Empty input gives no value at all, rather than an empty gzip stream.
  EXPECT_FALSE(Compression::compressData({}).has_value());
  std::string text;
  // 200 near-identical records repeat enough to compress well, so the output must be shorter than
  // the input.
  for (int i = 0; i < 200; ++i) text += R"({"type":"event","name":"opened","n":)" + std::to_string(i) + "},";
  const platform::Data input(text.begin(), text.end());
  const auto compressed = Compression::compressData(input);
  ASSERT_TRUE(compressed.has_value());
  EXPECT_LT(compressed->size(), input.size());
  ASSERT_GE(compressed->size(), 2u);
  EXPECT_EQ((*compressed)[0], 0x1f);  // gzip magic
  EXPECT_EQ((*compressed)[1], 0x8b);
  EXPECT_EQ(inflateGzip(*compressed), input);
}

TEST(CompressionTest, IncompressibleInputStillFitsTheFixedBuffer) {
  // Bytes from a generator with a fixed seed barely compress, so the gzip output may exceed the
  // input. The round trip shows the result is still complete and correct.
  platform::Data noise(5000);
  std::uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const auto compressed = Compression::compressData(noise);
  ASSERT_TRUE(compressed.has_value());
  EXPECT_EQ(inflateGzip(*compressed), noise);
}

TEST(ReachabilityTest, StatusFromFlags) {
  struct Case {
    std::uint32_t flags;
    NetworkStatus status;
  };
  // Traced against the flag constants: 0x40000 is cellular without reachable, so it is not
  // reachable. 0x6 adds connection-required with neither on-demand nor on-traffic, so it is not
  // reachable. 0xE and 0x26 add on-traffic or on-demand, so they are local network. 0x1E also sets
  // intervention-required, so connection-required decides and it is not reachable.
  const Case cases[] = {{0x2, NetworkStatus::reachableViaLocalNetwork},
                        {0x40002, NetworkStatus::reachableViaCellular},
                        {0x40000, NetworkStatus::notReachable},
                        {0x6, NetworkStatus::notReachable},
                        {0xE, NetworkStatus::reachableViaLocalNetwork},
                        {0x26, NetworkStatus::reachableViaLocalNetwork},
                        {0x1E, NetworkStatus::notReachable},
                        {0x0, NetworkStatus::notReachable}};
  for (const auto& c : cases) EXPECT_EQ(Reachability::networkStatusForFlags(c.flags), c.status) << std::hex << c.flags;
}

}  // namespace
}  // namespace tlm
