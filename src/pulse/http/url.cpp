/*
 * Wraps a libcurl URL handle as a value type. parse creates and fills the handle, a copy
 * duplicates it with curl_url_dup, a move hands it over, and the destructor frees it. Reading or
 * writing a component maps its Part to the matching curl part and passes the same flags as
 * parsing, so a value that is set follows the same rules as one that is parsed.
 */
#include "pulse/http/url.h"

#include <curl/curl.h>

#include <utility>

namespace tlm {

namespace {

// Any scheme is kept (the telemetry only uses http and https, but the value decides, not curl),
// and paths are kept as written.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

// The final return serves only values outside the enumerators and asks for the whole URL.
CURLUPart curlPart(Url::Part part) {
  switch (part) {
    case Url::Part::Scheme: return CURLUPART_SCHEME;
    case Url::Part::User: return CURLUPART_USER;
    case Url::Part::Password: return CURLUPART_PASSWORD;
    case Url::Part::Host: return CURLUPART_HOST;
    case Url::Part::Port: return CURLUPART_PORT;
    case Url::Part::Path: return CURLUPART_PATH;
    case Url::Part::Query: return CURLUPART_QUERY;
  }
  return CURLUPART_URL;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  // curl needs a NUL-terminated string, and string_view does not guarantee one.
  const std::string copy(text);
  if (curl_url_set(handle, CURLUPART_URL, copy.c_str(), kParseFlags) != CURLUE_OK) {
    // Freed here because no Url takes ownership on failure.
    curl_url_cleanup(handle);
    return std::nullopt;
  }
  return Url(handle);
}

// A moved-from source has a null handle and copies as null.
Url::Url(const Url& other) : handle_(other.handle_ ? curl_url_dup(other.handle_) : nullptr) {}

Url::Url(Url&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Url& Url::operator=(const Url& other) {
  if (this != &other) {
    Url copy(other);
    // Copy and swap: the old handle goes to copy and is freed by its destructor.
    std::swap(handle_, copy.handle_);
  }
  return *this;
}

Url& Url::operator=(Url&& other) noexcept {
  // Swapping hands the old handle to other, whose destructor frees it.
  std::swap(handle_, other.handle_);
  return *this;
}

Url::~Url() {
  if (handle_ != nullptr) curl_url_cleanup(handle_);
}

std::string Url::string() const {
  if (handle_ == nullptr) return {};
  char* text = nullptr;
  // A curl failure, such as missing components, gives an empty string, which isValid reads as
  // invalid.
  if (curl_url_get(handle_, CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string result(text);
  // curl allocates the returned text, so it must be released with curl_free.
  curl_free(text);
  return result;
}

bool Url::isValid() const { return !string().empty(); }

std::optional<std::string> Url::get(Part part) const {
  if (handle_ == nullptr) return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(handle_, curlPart(part), &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

bool Url::set(Part part, const std::optional<std::string>& value, std::string* error) {
  if (handle_ == nullptr) {
    if (error) *error = "no URL handle";
    return false;
  }
  // curl changes nothing when it refuses a value.
  const CURLUcode code =
      curl_url_set(handle_, curlPart(part), value ? value->c_str() : nullptr, kParseFlags);
  if (code != CURLUE_OK) {
    if (error) *error = curl_url_strerror(code);
    return false;
  }
  return true;
}

std::string Url::percentEncodeQuery(std::string_view text) {
  static constexpr std::string_view kAllowedPunctuation = "!$&'()*+,-./:;=?@_~";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric =
        (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
    if (alphanumeric || kAllowedPunctuation.find(c) != std::string_view::npos) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      // High nibble, then low nibble. A space (0x20) becomes %20, and the UTF-8 byte 0xC3 becomes
      // %C3.
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

}  // namespace tlm
