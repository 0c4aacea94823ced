#pragma once
// Error domains of the telemetry core's network layer: the telemetry core's own domain with its
// codes, and the URL-loading domain whose codes the transport maps curl results into.
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tlm {

inline constexpr std::string_view kErrorDomain = "com.velto.pulse.ErrorDomain";
inline constexpr long kInvalidLogContainerErrorCode = 1;
inline constexpr long kCanceledErrorCode = 2;
inline constexpr long kDisabledErrorCode = 3;
inline constexpr long kCanceledConnectionPausedErrorCode = 100;

// The telemetry error of `code` (1, 2, 3 or 100) with its description.
platform::Error telemetryError(long code);

// Transport errors of the URL session.
inline constexpr std::string_view kUrlErrorDomain = "com.velto.pulse.UrlErrorDomain";
namespace url_error {
inline constexpr long kUnknown = -1;
inline constexpr long kBadUrl = -1000;
inline constexpr long kTimedOut = -1001;
inline constexpr long kUnsupportedUrl = -1002;
inline constexpr long kCannotFindHost = -1003;
inline constexpr long kCannotConnectToHost = -1004;
inline constexpr long kNetworkConnectionLost = -1005;
inline constexpr long kHttpTooManyRedirects = -1007;
inline constexpr long kNotConnectedToInternet = -1009;
inline constexpr long kSecureConnectionFailed = -1200;
inline constexpr long kServerCertificateUntrusted = -1202;
}  // namespace url_error

// The URL-loading error for a curl result code (an int, so this header needs no curl). `reachable`
// is the network status at the time of the failure: name and connect failures without a network
// mean "not connected", with one they are the host's fault.
platform::Error urlErrorFromCurl(int curlCode, bool reachable);

}  // namespace tlm
