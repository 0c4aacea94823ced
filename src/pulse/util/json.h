#pragma once
// The one JSON type every telemetry model serializes to. Insertion order is kept because the
// Common Schema record needs it; Pulse logs do not depend on it.
#include <string>

#include <nlohmann/json.hpp>

namespace tlm {

using Json = nlohmann::ordered_json;

// JSON text of a value. Invalid UTF-8 inside strings is replaced, never thrown on, so one stray
// byte cannot make a whole batch unserializable. `indent` < 0 writes the compact form.
template <typename BasicJson>
std::string dumpJson(const BasicJson& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace tlm
