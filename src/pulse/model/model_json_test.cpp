// The JSON of a container, read back by an independent decoder (python3's json module).
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "pulse/model/abstract_log.h"
#include "pulse/model/model_test_support.h"
#include "pulse/model/typed_property.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

// Exits 0 and prints OK only when the file is JSON holding no null, every timestamp in the wire
// form, and the long value exact.
constexpr const char* kChecker = R"(import json, re, sys
doc = json.load(open(sys.argv[1]))
def walk(v):
    if v is None: raise SystemExit("null found")
    if isinstance(v, dict): [walk(x) for x in v.values()]
    if isinstance(v, list): [walk(x) for x in v]
walk(doc)
logs = doc["logs"]
assert len(logs) == 3, len(logs)
for log in logs:
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", log["timestamp"]), log["timestamp"]
    assert log["device"]["osApiLevel"] == 33
assert logs[0]["device"]["wrapperSdkName"] == "wrapper.sdk"
assert logs[1]["properties"] == {"k": "a/b"}
assert logs[2]["services"] == ["Crashes"] and logs[2]["isEventCollectorEnabled"] is False
assert json.loads(sys.argv[2]) == {"type": "long", "name": "n", "value": 9007199254740993}
print("OK")
)";

class ModelJsonTest : public testing::PulseFixture {};

// Builds three logs of different classes, each with a full device, and has python3 check their
// container JSON. The script also reads a long property's JSON passed on its command line.
TEST_F(ModelJsonTest, IndependentDecoderReadsAContainer) {
  auto log = std::make_shared<AbstractLog>();
  auto properties = std::make_shared<LogWithProperties>();
  auto start = std::make_shared<StartServiceLog>();
  // fillLog sets a required device, which is then replaced with a full one so that osApiLevel and
  // wrapperSdkName are present.
  for (AbstractLog* each : std::initializer_list<AbstractLog*>{log.get(), properties.get(), start.get()}) {
    testing::fillLog(*each);
    each->device = testing::fullDevice();
  }
  properties->properties = Properties{{"k", "a/b"}};
  start->services = std::vector<std::string>{"Crashes"};
  LongTypedProperty big;
  big.name = "n";
  big.value = 9007199254740993;

  const auto jsonFile = dataRoot() / "container.json";
  const auto scriptFile = dataRoot() / "check.py";
  // The pretty-printed text must still be JSON the checker can parse; value() expects the text to
  // exist.
  std::ofstream(jsonFile) << LogContainer("batch", {log, properties, start}).serializeLogWithPrettyPrinting(true).value();
  std::ofstream(scriptFile) << kChecker;

  // The paths and the long's JSON are single-quoted for the shell, and stderr is merged so a
  // Python error shows up in the compared output.
  const std::string command = "python3 '" + scriptFile.string() + "' '" + jsonFile.string() + "' '" +
                              dumpJson(big.serializeToDictionary()) + "' 2>&1";
  std::string output;
  // If popen fails, output stays empty and the comparison below fails.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  // Only the exact text OK with a newline passes; any assertion message or traceback makes it
  // differ.
  EXPECT_EQ(output, "OK\n");
}

}  // namespace
}  // namespace tlm
