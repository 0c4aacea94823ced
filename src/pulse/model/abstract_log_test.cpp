/*
 * Tests the log model. It checks which fields reach the JSON and how validity names the first
 * missing field. It also checks what equality compares, that the token set is replaced rather than
 * changed even under concurrent writers, and how tokens fan out into Common Schema logs. Container
 * serialization and validation are covered too.
 */
#include "pulse/model/abstract_log.h"
#include "pulse/model/common_schema_log.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pulse/model/model_test_support.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {

namespace {

using testing::dateAt;
using testing::fillLog;
using testing::requiredDevice;

// Fails the test when serialization gave none, then parses "null" so the test carries on instead
// of throwing.
nlohmann::json parsed(const std::optional<std::string>& text) {
  EXPECT_TRUE(text.has_value());
  return nlohmann::json::parse(text.value_or("null"));
}

// Converts every token but "skip" with the base conversion.
class ConvertingLog : public AbstractLog {
 public:
  // Returning null for "skip" exercises the fan-out's skipping of tokens that convert to nothing.
  std::shared_ptr<CommonSchemaLog> toCommonSchemaLogForTargetToken(const std::string& token, Flags flags) const override {
    if (token == "skip") return nullptr;
    return AbstractLog::toCommonSchemaLogForTargetToken(token, flags);
  }
  static std::string tokenOf(const std::shared_ptr<CommonSchemaLog>& log) {
    const auto tokens = log->transmissionTargetTokens();
    // Yields empty when the converted log does not carry exactly one token.
    return tokens && tokens->size() == 1 ? *tokens->begin() : std::string();
  }
};

class AbstractLogTest : public testing::PulseFixture {};

TEST_F(AbstractLogTest, JsonHoldsOnlyPresentFields) {
  AbstractLog log;
  fillLog(log);
  auto json = parsed(log.serializeLogWithPrettyPrinting(false));
  // fillLog sets only type, timestamp and device here, so the JSON has exactly those three keys.
  EXPECT_EQ(json, (nlohmann::json{{"type", "test"},
                                  {"timestamp", "2023-11-14T22:13:20.123Z"},
                                  {"device", nlohmann::json::parse(log.device->description())}}));

  log.sid = "s";
  log.distributionGroupId = "";
  log.userId = "u";
  json = parsed(log.serializeLogWithPrettyPrinting(true));
  EXPECT_EQ(json["sid"], "s");
  EXPECT_EQ(json["distributionGroupId"], "");
  EXPECT_EQ(json["userId"], "u");
  // The three filled fields plus sid, distributionGroupId and userId make six; the empty
  // distributionGroupId counts because it is present.
  EXPECT_EQ(json.size(), 6u);
}

TEST_F(AbstractLogTest, PropertiesAndServicesAppearOnlyWhenPresent) {
  LogWithProperties properties;
  fillLog(properties);
  properties.properties = Properties{};
  // An empty but present properties map is left out of the JSON.
  EXPECT_FALSE(parsed(properties.serializeLogWithPrettyPrinting(false)).contains("properties"));
  properties.properties = Properties{{"k", "v"}};
  EXPECT_EQ(parsed(properties.serializeLogWithPrettyPrinting(false))["properties"], (nlohmann::json{{"k", "v"}}));

  StartServiceLog start;
  fillLog(start);
  EXPECT_EQ(*start.type, "startService");
  EXPECT_NE(dynamic_cast<NoAutoAssignSessionIdLog*>(&start), nullptr);
  start.isEventCollectorEnabled = true;
  auto json = parsed(start.serializeLogWithPrettyPrinting(false));
  // Without services, isEventCollectorEnabled is omitted even when it is true.
  EXPECT_FALSE(json.contains("services"));
  EXPECT_FALSE(json.contains("isEventCollectorEnabled"));
  start.services = std::vector<std::string>{"Crashes", "Analytics"};
  start.isEventCollectorEnabled = false;
  json = parsed(start.serializeLogWithPrettyPrinting(false));
  EXPECT_EQ(json["services"], (nlohmann::json{"Crashes", "Analytics"}));
  EXPECT_EQ(json["isEventCollectorEnabled"], false);
}

TEST_F(AbstractLogTest, SlashesAreWrittenPlainInBothForms) {
  AbstractLog log;
  fillLog(log);
  log.userId = "a/b";
  for (bool pretty : {false, true}) {
    auto text = log.serializeLogWithPrettyPrinting(pretty).value();
    EXPECT_NE(text.find("a/b"), std::string::npos);
    // Neither form escapes the slash, and only the pretty form contains newlines.
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    EXPECT_EQ(text.find('\n') != std::string::npos, pretty);
  }
}

TEST_F(AbstractLogTest, ValidityNamesTheFirstMissingField) {
  struct Case {
    const char* field;
    void (*damage)(AbstractLog&);
  };
  // Most cases remove more than one field. The expected name is the first one in check order
  // (type, then timestamp, then device), showing that later checks never run.
  const Case cases[] = {
      {"type", [](AbstractLog& log) { log.type.reset(); log.timestamp.reset(); }},
      {"timestamp", [](AbstractLog& log) { log.timestamp.reset(); log.device.reset(); }},
      {"device", [](AbstractLog& log) { log.device.reset(); }},
      {"device", [](AbstractLog& log) {
         auto device = requiredDevice();
         // A device that fails its own validation is reported as the device field, the same as a
         // missing device.
         device->appBuild.reset();
         log.device = device;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    clearLogged();
    LogWithProperties log;
    fillLog(log);
    EXPECT_TRUE(log.isValid());
    c.damage(log);
    EXPECT_FALSE(log.isValid());
    // The message uses className(), so a LogWithProperties reports TLMLogWithProperties rather
    // than the base class name.
    EXPECT_TRUE(logged(LogLevel::Verbose, std::string("TLMLogWithProperties: \"") + c.field + "\" is not valid."));
  }
}

TEST_F(AbstractLogTest, EqualityFollowsFieldsTagAndKind) {
  auto a = std::make_shared<AbstractLog>();
  auto b = std::make_shared<AbstractLog>();
  fillLog(*a);
  fillLog(*b);
  a->addTransmissionTargetToken("t1");
  EXPECT_TRUE(a->isEqual(*b));  // tokens take no part
  a->tag = std::make_shared<int>(1);
  b->tag = std::make_shared<int>(1);
  EXPECT_FALSE(a->isEqual(*b));  // tags compare by identity
  b->tag = a->tag;
  EXPECT_TRUE(a->isEqual(*b));
  b->sid = "";
  EXPECT_FALSE(a->isEqual(*b));  // empty is present

  // The base asks only for a log on the other side; a properties log asks for a properties log.
  LogWithProperties properties;
  fillLog(properties);
  properties.type = "test";
  AbstractLog base;
  fillLog(base);
  EXPECT_TRUE(base.isEqual(properties));
  EXPECT_FALSE(properties.isEqual(base));

  StartServiceLog s1, s2;
  fillLog(s1);
  fillLog(s2);
  s1.services = std::vector<std::string>{"A", "B"};
  s2.services = std::vector<std::string>{"B", "A"};
  // Service lists compare in order, so the same names reordered are unequal.
  EXPECT_FALSE(s1.isEqual(s2));
  s2.services = s1.services;
  s2.isEventCollectorEnabled = true;
  // Equal despite the differing flag, because isEventCollectorEnabled is not compared.
  EXPECT_TRUE(s1.isEqual(s2));
}

TEST_F(AbstractLogTest, TokensAreReplacedNeverChangedInPlace) {
  AbstractLog log;
  EXPECT_EQ(log.transmissionTargetTokens(), nullptr);
  log.addTransmissionTargetToken("a");
  auto before = log.transmissionTargetTokens();
  // The duplicate add leaves the contents {a}, and the snapshot taken before both adds still holds
  // only a.
  log.addTransmissionTargetToken("a");
  log.addTransmissionTargetToken("b");
  EXPECT_EQ(*before, TokenSet{"a"});
  EXPECT_EQ(*log.transmissionTargetTokens(), (TokenSet{"a", "b"}));
}

TEST_F(AbstractLogTest, ConcurrentTokenAddsAndReads) {
  AbstractLog log;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::size_t seen = 0;
    while (!done.load()) {
      if (auto tokens = log.transmissionTargetTokens()) {
        std::size_t count = 0;
        for (const auto& token : *tokens) count += token.empty() ? 0 : 1;
        // Each snapshot the reader sees holds at least as many tokens as the one before, since
        // sets only grow and are replaced whole.
        EXPECT_GE(count, seen);
        seen = count;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i) log.addTransmissionTargetToken(std::to_string(w) + "-" + std::to_string(i));
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  // Four writers times 200 distinct tokens gives 800; an add lost between copy and install would
  // leave fewer.
  EXPECT_EQ(log.transmissionTargetTokens()->size(), 800u);
}

TEST_F(AbstractLogTest, FanOutConvertsEachTokenInOrder) {
  ConvertingLog log;
  // With no tokens at all the result is none.
  EXPECT_FALSE(log.toCommonSchemaLogsWithFlags(1).has_value());
  log.addTransmissionTargetToken("skip");
  // A lone skipped token also gives none, not an empty vector.
  EXPECT_FALSE(log.toCommonSchemaLogsWithFlags(1).has_value());
  log.addTransmissionTargetToken("b");
  log.addTransmissionTargetToken("a");
  auto logs = log.toCommonSchemaLogsWithFlags(1);
  ASSERT_TRUE(logs.has_value());
  ASSERT_EQ(logs->size(), 2u);
  // Added as b then a, but std::set iterates in sorted order, so a comes first and skip is
  // dropped.
  EXPECT_EQ(ConvertingLog::tokenOf((*logs)[0]), "a");
  EXPECT_EQ(ConvertingLog::tokenOf((*logs)[1]), "b");

  AbstractLog base;
  base.addTransmissionTargetToken("a");
  const auto converted = base.toCommonSchemaLogsWithFlags(1);
  ASSERT_TRUE(converted.has_value());
  // The base conversion produces a log for an ordinary token.
  EXPECT_EQ(converted->size(), 1u);
}

TEST_F(AbstractLogTest, ContainerSerializesAndValidatesItsLogs) {
  LogContainer empty("batch", {});
  EXPECT_FALSE(empty.isValid());
  // An empty container is rejected with a verbose line naming the class.
  EXPECT_TRUE(logged(LogLevel::Verbose, "TLMLogContainer: there are no logs in container."));

  auto good = std::make_shared<StartServiceLog>();
  fillLog(*good);
  auto bad = std::make_shared<AbstractLog>();
  fillLog(*bad);
  bad->timestamp.reset();
  LogContainer container("batch", {good, nullptr, bad});
  // The null entry and the log without a timestamp each make the whole batch invalid.
  EXPECT_FALSE(container.isValid());
  container.logs = {good, good};
  EXPECT_TRUE(container.isValid());

  auto json = parsed(container.serializeLog());
  ASSERT_EQ(json.size(), 1u);
  // Only the logs key sits at the top level, and the same log added twice gives two entries.
  ASSERT_EQ(json["logs"].size(), 2u);
  EXPECT_EQ(json["logs"][0], parsed(good->serializeLogWithPrettyPrinting(false)));
  // The pretty and compact forms parse to the same JSON.
  EXPECT_EQ(parsed(container.serializeLogWithPrettyPrinting(true)), json);
}

}  // namespace
}  // namespace tlm
