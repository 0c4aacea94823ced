// A container of analytics logs, read back by an independent decoder (python3's json module).
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "pulse/testing/pulse_fixture.h"
#include "pulse_analytics/analytics_logs.h"
#include "pulse_analytics/testing/analytics_test_support.h"

namespace tlm {
namespace {

// Exits 0 and prints OK only when the file is JSON with no null anywhere, each log has its type's
// required keys, each typed item's value has the kind its "type" names, and the long is exact.
constexpr const char* kChecker = R"(import json, re, sys
doc = json.load(open(sys.argv[1]))
def walk(v):
    if v is None: raise SystemExit("null found")
    if isinstance(v, dict): [walk(x) for x in v.values()]
    if isinstance(v, list): [walk(x) for x in v]
walk(doc)
logs = doc["logs"]
assert [l["type"] for l in logs] == ["event", "page", "startSession"], logs
required = {"event": {"name", "id"}, "page": {"name"}, "startSession": set()}
for log in logs:
    assert {"type", "timestamp", "device"} | required[log["type"]] <= set(log), log
kinds = {"string": str, "double": float, "boolean": bool, "dateTime": str}
items = logs[0]["typedProperties"]
assert [i["type"] for i in items] == ["boolean", "double", "long", "string", "dateTime"], items
for item in items:
    if item["type"] == "long":
        assert type(item["value"]) is int and item["value"] == 9007199254740993, item
    else:
        assert type(item["value"]) is kinds[item["type"]], item
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", items[4]["value"]), items[4]
assert logs[1]["properties"] == {"from": "menu"}
print("OK")
)";

class AnalyticsJsonTest : public testing::PulseFixture {};

TEST_F(AnalyticsJsonTest, IndependentDecoderReadsAContainerOfAnalyticsLogs) {
  auto event = testing::readyEventLog();
  event->typedProperties = testing::bagOfEveryKind();
  auto page = std::make_shared<PageLog>();
  auto start = std::make_shared<StartSessionLog>();
  for (AbstractLog* log : std::initializer_list<AbstractLog*>{page.get(), start.get()}) {
    log->timestamp = event->timestamp;
    log->device = event->device;
    log->sid = "5A1D0C3E-0000-4000-8000-000000000000";
  }
  page->name = "Palette";
  page->properties = Properties{{"from", "menu"}};

  const auto jsonFile = dataRoot() / "container.json";
  const auto scriptFile = dataRoot() / "check.py";
  std::ofstream(jsonFile) << LogContainer("batch", {event, page, start}).serializeLog().value();
  std::ofstream(scriptFile) << kChecker;

  const std::string command = "python3 '" + scriptFile.string() + "' '" + jsonFile.string() + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  EXPECT_EQ(output, "OK\n");
}

}  // namespace
}  // namespace tlm
