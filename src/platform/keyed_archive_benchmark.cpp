// Archive + unarchive of a telemetry-like log (20 fields and a nested map, about 1 KB), against
// MessagePack encode + decode of the same content with nlohmann-json.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "platform/keyed_archive.h"

namespace {

using namespace platform::archive;
namespace plist = platform::plist;

struct LogLike : Archivable {
  std::string className() const override { return "bench.LogLike"; }

  std::string strings[12];
  std::int64_t integers[4] = {};
  double reals[2] = {};
  bool flags[1] = {};
  plist::Value properties;

  // Writes twenty keyed fields: twelve strings, four integers, two doubles, one bool, then the
  // properties value. Each key table is indexed in step with its array, so kStringKeys[i] always
  // names strings[i].
  void encode(Archiver& a) const override {
    // These key tables are repeated in decode and in BM_MessagePackRoundTrip. Adding a field means
    // changing all three copies and the loop bounds, or the two round trips stop covering the same
    // content.
    static const char* kStringKeys[] = {"type", "sid", "distributionGroupId", "userId", "sdkName", "sdkVersion",
                                        "model", "oemName", "osName", "osVersion", "locale", "appVersion"};
    static const char* kIntKeys[] = {"timestamp", "osApiLevel", "timeZoneOffset", "seq"};
    for (int i = 0; i < 12; ++i) a.encodeString(kStringKeys[i], strings[i]);
    for (int i = 0; i < 4; ++i) a.encodeInt64(kIntKeys[i], integers[i]);
    a.encodeDouble("screenScale", reals[0]);
    a.encodeDouble("popSample", reals[1]);
    a.encodeBool("isEventCollectorEnabled", flags[0]);
    a.encodeValue("properties", properties);
  }

  // Serves as the registered Factory and never refuses. An absent or mistyped string reads back as
  // "", a number as 0, and properties as a default plist::Value.
  static std::shared_ptr<Archivable> decode(Unarchiver& u) {
    static const char* kStringKeys[] = {"type", "sid", "distributionGroupId", "userId", "sdkName", "sdkVersion",
                                        "model", "oemName", "osName", "osVersion", "locale", "appVersion"};
    static const char* kIntKeys[] = {"timestamp", "osApiLevel", "timeZoneOffset", "seq"};
    auto log = std::make_shared<LogLike>();
    for (int i = 0; i < 12; ++i) log->strings[i] = u.decodeString(kStringKeys[i]).value_or("");
    for (int i = 0; i < 4; ++i) log->integers[i] = u.decodeInt64(kIntKeys[i]);
    log->reals[0] = u.decodeDouble("screenScale");
    log->reals[1] = u.decodeDouble("popSample");
    log->flags[0] = u.decodeBool("isEventCollectorEnabled");
    log->properties = u.decodeValue("properties").value_or(plist::Value());
    return log;
  }
};

// Builds the roughly 1 KB payload. Properties holds sixteen generated string entries plus a
// "context" dict with a string and an integer, so the value nests two maps deep.
LogLike sample() {
  LogLike log;
  const char* values[] = {"event", "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F", "0F1E2D3C-4B5A-4968-8776-655443322110",
                          "user-1234567890", "pulse.linux", "5.0.1", "x86_64", "LENOVO", "Debian GNU/Linux", "12",
                          "en_US", "1.4.2 (142)"};
  for (int i = 0; i < 12; ++i) log.strings[i] = values[i];
  log.integers[0] = 1700000000123;
  log.integers[1] = 6;
  // A negative value exercises the zig-zag varint. -480 maps to (-480 << 1) ^ -1 = 959, which
  // needs two varint bytes because it exceeds 127.
  log.integers[2] = -480;
  log.integers[3] = 98765;
  log.reals[0] = 2.0;
  log.reals[1] = 100.0;
  log.flags[0] = true;
  plist::Dict properties;
  for (int i = 0; i < 16; ++i) {
    properties.set("property_name_" + std::to_string(i), plist::Value("a property value of some length #" + std::to_string(i)));
  }
  plist::Dict nested;
  nested.set("screen", plist::Value("Editor"));
  nested.set("count", plist::Value(42));
  properties.set("context", plist::Value(nested));
  log.properties = plist::Value(properties);
  return log;
}

// Converts only booleans, integers, reals, strings and dicts; any other plist type becomes JSON
// null. This is enough here because sample() puts only strings, integers and dicts into
// properties.
nlohmann::json toJSON(const plist::Value& value) {
  switch (value.type()) {
    case plist::Value::Type::Boolean: return value.boolean();
    case plist::Value::Type::Integer: return value.integer();
    case plist::Value::Type::Real: return value.real();
    case plist::Value::Type::String: return value.string();
    case plist::Value::Type::Dict: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, item] : value.dict()) object[key] = toJSON(item);
      return object;
    }
    default: return nullptr;
  }
}

void BM_KeyedArchiveRoundTrip(benchmark::State& state) {
  // Registers the factory before timing, because unarchive builds only classes the Registry knows.
  // The name must equal LogLike::className().
  Registry::shared().registerClass("bench.LogLike", &LogLike::decode);
  const LogLike log = sample();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto archived = archive(log);
    // Keeps the size of the last archive so it can be reported next to the MessagePack size.
    bytes = archived->size();
    // Also includes the dynamic_pointer_cast that checks the root is a LogLike, so the cast counts
    // toward the timed cost.
    auto back = unarchiveAs<LogLike>(*archived);
    benchmark::DoNotOptimize(back);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_KeyedArchiveRoundTrip);

void BM_MessagePackRoundTrip(benchmark::State& state) {
  const LogLike log = sample();
  static const char* kStringKeys[] = {"type", "sid", "distributionGroupId", "userId", "sdkName", "sdkVersion",
                                      "model", "oemName", "osName", "osVersion", "locale", "appVersion"};
  static const char* kIntKeys[] = {"timestamp", "osApiLevel", "timeZoneOffset", "seq"};
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The same work as the archive: build the encoded form from the object, then the object
    // back from the decoded form.
    nlohmann::json json;
    for (int i = 0; i < 12; ++i) json[kStringKeys[i]] = log.strings[i];
    for (int i = 0; i < 4; ++i) json[kIntKeys[i]] = log.integers[i];
    json["screenScale"] = log.reals[0];
    json["popSample"] = log.reals[1];
    json["isEventCollectorEnabled"] = log.flags[0];
    json["properties"] = toJSON(log.properties);
    // Both packing and unpacking run inside the loop, so the timing covers encode plus decode,
    // like the archive benchmark.
    const auto packed = nlohmann::json::to_msgpack(json);
    bytes = packed.size();
    const auto decoded = nlohmann::json::from_msgpack(packed);
    LogLike back;
    // Each get<T> converts the decoded JSON back into the field's C++ type, matching the typed
    // decode calls of LogLike::decode.
    for (int i = 0; i < 12; ++i) back.strings[i] = decoded[kStringKeys[i]].get<std::string>();
    for (int i = 0; i < 4; ++i) back.integers[i] = decoded[kIntKeys[i]].get<std::int64_t>();
    back.reals[0] = decoded["screenScale"].get<double>();
    back.reals[1] = decoded["popSample"].get<double>();
    back.flags[0] = decoded["isEventCollectorEnabled"].get<bool>();
    // Marks both the decoded tree and the rebuilt object as used, so the compiler cannot drop the
    // decode work as dead code.
    benchmark::DoNotOptimize(decoded);
    benchmark::DoNotOptimize(back);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MessagePackRoundTrip);

}  // namespace
