/*
 * Builds platform::Error values for the two domains declared in the header. Telemetry codes get a
 * fixed description, and curl result codes are mapped to URL-loading codes with curl's own message
 * as the description. Callers pass the network status at the time of the failure so that name and
 * connect failures can be told apart.
 */
#include "pulse/http/http_error.h"

#include <curl/curl.h>

namespace tlm {

// Any code other than the four known ones keeps its number and the telemetry domain, with "Unknown
// error." as its description.
platform::Error telemetryError(long code) {
  std::string description;
  switch (code) {
    case kInvalidLogContainerErrorCode: description = "Invalid log container."; break;
    case kCanceledErrorCode: description = "The operation was canceled."; break;
    case kDisabledErrorCode: description = "The service is disabled."; break;
    case kCanceledConnectionPausedErrorCode: description = "Canceled, connection paused with log deletion."; break;
    default: description = "Unknown error."; break;
  }
  return platform::Error{std::string(kErrorDomain), code, std::move(description), nullptr};
}

// Resolve and connect failures depend on `reachable`: CURLE_COULDNT_CONNECT gives -1004 with a
// network and -1009 without. A proxy that cannot be resolved with a network up gives kUnknown.
platform::Error urlErrorFromCurl(int curlCode, bool reachable) {
  const auto code = static_cast<CURLcode>(curlCode);
  long mapped = url_error::kUnknown;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      mapped = reachable ? url_error::kCannotFindHost : url_error::kNotConnectedToInternet;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      mapped = reachable ? url_error::kUnknown : url_error::kNotConnectedToInternet;
      break;
    case CURLE_COULDNT_CONNECT:
      mapped = reachable ? url_error::kCannotConnectToHost : url_error::kNotConnectedToInternet;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    // A send or receive failure, an empty reply and a short transfer all count as a connection
    // lost mid-request.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      mapped = url_error::kNetworkConnectionLost;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      mapped = url_error::kServerCertificateUntrusted;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      mapped = url_error::kSecureConnectionFailed;
      break;
    case CURLE_OPERATION_TIMEDOUT: mapped = url_error::kTimedOut; break;
    case CURLE_URL_MALFORMAT: mapped = url_error::kBadUrl; break;
    case CURLE_UNSUPPORTED_PROTOCOL: mapped = url_error::kUnsupportedUrl; break;
    case CURLE_TOO_MANY_REDIRECTS: mapped = url_error::kHttpTooManyRedirects; break;
    // Every other curl code maps to kUnknown (-1) but keeps curl's message.
    default: break;
  }
  return platform::Error{std::string(kUrlErrorDomain), mapped, curl_easy_strerror(code), nullptr};
}

}  // namespace tlm
