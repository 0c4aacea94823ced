#pragma once
// Requests and responses of the URL-session layer.
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/data.h"
#include "platform/error.h"

namespace tlm {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  }
};

// Header names compare without regard to case, as HTTP wants.
using HttpHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;

struct UrlRequest {
  std::string url;
  std::string method = "GET";
  HttpHeaders headers;
  std::optional<platform::Data> body;
};

struct HttpResponse {
  long statusCode = 0;
  HttpHeaders headers;
  std::optional<std::string> header(std::string_view name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// (response body, response, error): a transport error gives no response.
using DataTaskCompletion = std::function<void(std::optional<platform::Data>, std::optional<HttpResponse>,
                                              std::optional<platform::Error>)>;

// What the HTTP client needs of a URL session, so tests can script one.
class UrlSessionProtocol {
 public:
  virtual ~UrlSessionProtocol() = default;
  // Any thread. Starts the request; `completion` runs once on the session's own thread, unless
  // the session is invalidated first.
  virtual void dataTask(UrlRequest request, DataTaskCompletion completion) = 0;
  // Any thread, without waiting. Removes every transfer; no completion starts after this
  // returns (one already running finishes).
  virtual void invalidateAndCancel() = 0;
};

}  // namespace tlm
