#pragma once
// A URL value over libcurl's URL API: parses and prints a URL, reads and sets its components.
// Each Url owns its own handle, so values are independent; one value is used by one thread at a
// time.
#include <optional>
#include <string>
#include <string_view>

struct Curl_URL;

namespace tlm {

class Url {
 public:
  enum class Part { Scheme, User, Password, Host, Port, Path, Query };

  // An absolute URL with a scheme; none when the text does not parse (spaces included).
  static std::optional<Url> parse(std::string_view text);

  Url(const Url& other);
  Url(Url&& other) noexcept;
  Url& operator=(const Url& other);
  Url& operator=(Url&& other) noexcept;
  ~Url();

  // The whole URL as text; empty when the components do not make one.
  std::string string() const;
  // Whether the components make a URL.
  bool isValid() const;

  // A component as stored (percent escapes kept); none when absent. The path of a parsed URL is
  // at least "/".
  std::optional<std::string> get(Part part) const;
  // Sets a component, or removes it with none. False (the URL unchanged) when curl refuses the
  // value; `error` then holds curl's reason.
  bool set(Part part, const std::optional<std::string>& value, std::string* error = nullptr);

  std::optional<std::string> scheme() const { return get(Part::Scheme); }
  std::optional<std::string> user() const { return get(Part::User); }
  std::optional<std::string> password() const { return get(Part::Password); }
  std::optional<std::string> host() const { return get(Part::Host); }
  std::optional<std::string> port() const { return get(Part::Port); }
  std::optional<std::string> path() const { return get(Part::Path); }
  std::optional<std::string> query() const { return get(Part::Query); }
  bool setScheme(const std::optional<std::string>& v) { return set(Part::Scheme, v); }
  bool setUser(const std::optional<std::string>& v) { return set(Part::User, v); }
  bool setPassword(const std::optional<std::string>& v) { return set(Part::Password, v); }
  bool setHost(const std::optional<std::string>& v) { return set(Part::Host, v); }
  bool setPort(const std::optional<std::string>& v) { return set(Part::Port, v); }
  bool setPath(const std::optional<std::string>& v) { return set(Part::Path, v); }
  bool setQuery(const std::optional<std::string>& v) { return set(Part::Query, v); }

  // Percent-encodes a query text: ASCII letters, digits and !$&'()*+,-./:;=?@_~ stay, every
  // other byte of the UTF-8 text becomes "%XX" (upper-case hexadecimal).
  static std::string percentEncodeQuery(std::string_view text);

 private:
  explicit Url(Curl_URL* handle) : handle_(handle) {}
  Curl_URL* handle_ = nullptr;
};

}  // namespace tlm
