/*
 * Tests the feedback logic and the form: which texts may be sent, the JSON request body, and which
 * replies count as accepted. It also drives the presented form end to end against a local scripted
 * server through a counting session. The fixture installs that session as the feedback transport,
 * hangs a plain view controller at the window root and presents the form as the program does.
 * awaitReply waits on the session's completion count before draining the main queue, so each check
 * sees the reply's effect.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "backgrounds/testing/screenshots.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testing/closed_port.h"
#include "platform/testing/scoped_env.h"
#include "platform/user_defaults.h"
#include "pulse/http/url_session.h"
#include "pulse/testing/ingestion_server.h"
#include "pulse/util/logger.h"
#include "settings/feedback_configuration.h"
#include "settings/feedback_screen.h"
#include "settings/feedback_view.h"
#include "settings/testing/counting_session.h"
#include "ui/alert_controller.h"
#include "ui/application_host.h"
#include "ui/bar_button_item.h"
#include "ui/navigation_controller.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

using platform::testing::ScopedEnv;

// Builds test text by concatenating a unit n times; 0 gives an empty string.
std::string repeat(const std::string& unit, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += unit;
  return text;
}

TEST(FeedbackText, CanSendCountsUserPerceivedCharacters) {
  struct Case {
    std::string unit;
    int count;
    bool expected;
  };
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  const std::string flag = "\U0001F1EB\U0001F1F7";
  // Every unit counts as one character however many code points or bytes it takes, so 11 copies
  // pass and 10 fail. Whitespace and line breaks count too, and a CR LF pair counts once.
  const Case cases[] = {
      {"a", 10, false},       {"a", 11, true},       {"\U0001F600", 11, true}, {"\U0001F600", 10, false},
      {family, 11, true},     {family, 10, false},   {flag, 11, true},         {flag, 10, false},
      {" ", 11, true},        {"\n", 11, true},      {"e\u0301", 11, true},    {"e\u0301", 10, false},
      {"\r\n", 11, true},     {"\r\n", 10, false},
  };
  for (const Case& c : cases) {
    FeedbackView view("", "", repeat(c.unit, c.count), false, false, "t", "P", "to@velto.invalid");
    EXPECT_EQ(view.canSend(), c.expected) << c.count << " x " << c.unit;
  }
  // Forty characters would pass, so the refusal comes from the sending flag, the fourth argument.
  FeedbackView sending("", "", repeat("a", 40), true, false, "t", "P", "to@velto.invalid");
  EXPECT_FALSE(sending.canSend());
}

TEST(FeedbackText, BodyHoldsTheMembersAndTheNameLiterally) {
  auto parse = [](const std::string& body) { return nlohmann::json::parse(body); };
  // With empty name and e-mail there is no ReplyTo member, the recipient is also the sender, and
  // the subject is the product name plus Feedback.
  const auto bare = parse(feedbackRequestBody("", "", "Hello there!", "Velto", "to@velto.invalid"));
  EXPECT_EQ(bare, (nlohmann::json{{"From", "to@velto.invalid"},
                                  {"To", "to@velto.invalid"},
                                  {"Subject", "Velto Feedback"},
                                  {"TextBody", "Hello there!"}}));
  const auto named = parse(feedbackRequestBody("", "Ann", "Hi", "Velto", "to@velto.invalid"));
  EXPECT_EQ(named["TextBody"], "Ann wrote:\n\nHi");
  // Format specifiers, quotes, a backslash, a newline and non-ASCII bytes must come through as
  // plain text, neither expanded nor mangled.
  const std::string odd = "%@ %s \"q\" \\ \n \xC3\xA9";
  const std::string raw = feedbackRequestBody("me@example.org", odd, "msg", "Velto", "to@velto.invalid");
  const auto withAddress = parse(raw);
  EXPECT_EQ(withAddress["TextBody"], odd + " wrote:\n\nmsg");
  EXPECT_EQ(withAddress["ReplyTo"], "me@example.org");
  EXPECT_EQ(raw, withAddress.dump());  // compact
}

TEST(FeedbackText, OnlyAnObjectWithErrorCodeZeroIsAccepted) {
  auto data = [](const std::string& text) { return std::optional<platform::Data>(platform::Data(text.begin(), text.end())); };
  EXPECT_TRUE(feedbackAccepted(data(R"({"ErrorCode":0})")));
  // A numeric zero written as a float counts too, and extra members are ignored.
  EXPECT_TRUE(feedbackAccepted(data(R"({"ErrorCode":0.0,"Message":"OK"})")));
  // A string, boolean or null zero, a non-zero code, a missing member, a non-object, an empty body
  // and invalid JSON all fail, as does no data at all.
  for (const char* text : {R"({"ErrorCode":300})", R"({"ErrorCode":"0"})", R"({"ErrorCode":false})",
                           R"({"ErrorCode":null})", R"({"Message":"OK"})", "[0]", "", "not json"}) {
    EXPECT_FALSE(feedbackAccepted(data(text))) << text;
  }
  EXPECT_FALSE(feedbackAccepted(std::nullopt));
}

using testing::CountingSession;

class FeedbackFormTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    session_ = std::make_shared<CountingSession>();
    setFeedbackSessionForTesting(session_);
    root_ = std::make_shared<ui::ViewController>();
    window().setRootViewController(root_);
    drain();
  }
  void TearDown() override {
    // Releases any answer still held so the transport thread can finish before the session is
    // dropped.
    server_.release();
    setFeedbackSessionForTesting(nullptr);
    session_.reset();  // joins the transport thread
    drain();
    // The root is detached and drained before being reset, so the window no longer points at it.
    window().setRootViewController(nullptr);
    drain();
    root_.reset();
    UiFixture::TearDown();
  }

  // Presents the form as the program does, with the endpoint setting given.
  FeedbackScreen& open(std::optional<std::string> endpoint) {
    // No endpoint leaves any stored URL setting as it is.
    if (endpoint) platform::UserDefaults::standard().set(kFeedbackURLKey, *endpoint);
    platform::UserDefaults::standard().set(kFeedbackTokenKey, std::string(kToken));
    presentFeedbackForm(*root_);
    drain();
    // The navigation controller's first view controller is the hosting controller that
    // makeFeedbackController built.
    auto* hosting = dynamic_cast<ui::HostingController*>(navigation()->viewControllers().front().get());
    return static_cast<FeedbackScreen&>(hosting->screen());
  }
  ui::NavigationController* navigation() {
    return dynamic_cast<ui::NavigationController*>(root_->presentedViewController());
  }
  ui::AlertController* alert() {
    if (navigation() == nullptr) return nullptr;
    // The alert is presented from the hosting controller, not from the navigation controller.
    return dynamic_cast<ui::AlertController*>(navigation()->viewControllers().front()->presentedViewController());
  }
  void type(FeedbackScreen& screen, const QString& name, const QString& message) {
    QTest::keyClicks(screen.nameField(), name);
    screen.messageEditor()->setFocus();
    QTest::keyClicks(screen.messageEditor(), message);
    drain();
  }
  // Waits for the `n`th reply to be handed on, then lets it reach the form.
  void awaitReply(std::size_t n = 1) {
    // The count is cumulative over the session, so looping tests pass the running total.
    ASSERT_TRUE(session_->waitForCompletions(n));
    drain();
  }

  // A distinct string that the logging test searches for in every captured line.
  static constexpr const char* kToken = "test-token-0123456789";
  tlm::testing::IngestionServer server_;
  std::shared_ptr<CountingSession> session_;
  std::shared_ptr<ui::ViewController> root_;
};

TEST_F(FeedbackFormTest, SendPostsTheRequestAndTheReplyDecides) {
  struct Case {
    int status;
    std::string body;
    bool closes;
  };
  // The status code never decides: a 500 with error code zero closes the form, and a 200 with
  // anything else keeps it open and alerts.
  const Case cases[] = {
      {500, R"({"ErrorCode":0})", true},   {200, R"({"ErrorCode":0.0})", true},
      {200, R"({"ErrorCode":300})", false}, {200, R"({"ErrorCode":"0"})", false},
      {200, R"({"ErrorCode":false})", false}, {200, R"({"ErrorCode":null})", false},
      {200, R"({"Message":"OK"})", false},  {200, "[0]", false},
      {200, "", false},                     {200, "not json", false},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    tlm::testing::ScriptedAnswer answer;
    answer.statuses = {c.status};
    answer.body = c.body;
    // The server answers /email whatever path the setting gives, since the endpoint's path is
    // replaced.
    server_.script("/email", answer);
    FeedbackScreen& screen = open(server_.url("/x"));
    type(screen, "Ann", "This is my feedback");
    ASSERT_TRUE(screen.sendItem()->isEnabled());
    screen.sendItem()->trigger();
    awaitReply(++sent);
    if (c.closes) {
      EXPECT_EQ(root_->presentedViewController(), nullptr);
    } else {
      ASSERT_NE(alert(), nullptr);
      EXPECT_EQ(alert()->alertTitle(), "Your feedback could not be sent.");
      // A failure keeps the typed message.
      EXPECT_EQ(screen.messageEditor()->toPlainText(), "This is my feedback");
      EXPECT_TRUE(alertAction("OK"));
      // Dismiss the form before the next case presents a new one.
      root_->dismiss(false);
      drain();
    }
  }
  // The first case's request stands for all of them; every case typed the same texts.
  const auto request = server_.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/email");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header(kFeedbackTokenHeader), kToken);
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body["TextBody"], "Ann wrote:\n\nThis is my feedback");
  EXPECT_EQ(body["Subject"], std::string(kFeedbackProductName) + " Feedback");
}

TEST_F(FeedbackFormTest, TransportFailuresShowTheAlert) {
  // One listener resets connections and the other port refuses them; both must end in the alert
  // rather than in silence.
  tlm::testing::ResettingListener resetting;
  const platform::testing::ClosedPort closed;
  std::size_t sent = 0;
  for (int port : {resetting.port(), closed.port()}) {
    // Plain http is accepted here because the host is loopback.
    FeedbackScreen& screen = open("http://127.0.0.1:" + std::to_string(port) + "/email");
    type(screen, "", "Some words to send");
    screen.sendItem()->trigger();
    awaitReply(++sent);
    ASSERT_NE(alert(), nullptr) << port;
    EXPECT_TRUE(alertAction("OK"));
    root_->dismiss(false);
    drain();
  }
}

TEST_F(FeedbackFormTest, InputsWaitForTheReplyAndComeBackAfterAFailure) {
  tlm::testing::ScriptedAnswer answer;
  answer.body = R"({"ErrorCode":406})";
  // Hang holds the reply back so the test can look at the form mid-send.
  answer.hang = true;
  server_.script("/email", answer);
  FeedbackScreen& screen = open(server_.url("/email"));
  type(screen, "Ann", "This is my feedback");
  QTest::keyClicks(screen.emailField(), "ann@example.org");
  drain();
  screen.sendItem()->trigger();
  ASSERT_TRUE(server_.waitForRequests(1));
  drain();
  // While sending, every input and Send are disabled, but Cancel stays usable.
  EXPECT_FALSE(screen.nameField()->isEnabled());
  EXPECT_FALSE(screen.emailField()->isEnabled());
  EXPECT_FALSE(screen.messageEditor()->isEnabled());
  EXPECT_FALSE(screen.sendItem()->isEnabled());
  EXPECT_TRUE(screen.cancelItem()->isEnabled());
  server_.release();
  awaitReply(1);
  // Dismissing the alert clears didFail, and the inputs come back with their texts intact.
  ASSERT_TRUE(alertAction("OK"));
  drain();
  EXPECT_TRUE(screen.nameField()->isEnabled());
  EXPECT_TRUE(screen.messageEditor()->isEnabled());
  EXPECT_TRUE(screen.sendItem()->isEnabled());
  EXPECT_EQ(screen.nameField()->text(), "Ann");
  EXPECT_EQ(screen.emailField()->text(), "ann@example.org");
  EXPECT_EQ(nlohmann::json::parse(server_.requests()[0].body)["ReplyTo"], "ann@example.org");

  // Resending needs no retyping, because the texts survived the failure.
  answer.hang = false;
  server_.script("/email", answer);
  screen.sendItem()->trigger();
  awaitReply(2);
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(FeedbackFormTest, CancelWhileSendingDropsTheLateReply) {
  tlm::testing::ScriptedAnswer answer;
  answer.body = R"({"ErrorCode":1})";
  answer.hang = true;
  server_.script("/email", answer);
  FeedbackScreen& screen = open(server_.url("/email"));
  type(screen, "", "This is my feedback");
  screen.sendItem()->trigger();
  ASSERT_TRUE(server_.waitForRequests(1));
  // Cancel while the request hangs; the reply released afterwards must not reopen the form or show
  // an alert.
  screen.cancelItem()->trigger();
  drain();
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  server_.release();
  awaitReply(1);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  // No retry follows the dropped reply.
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(FeedbackFormTest, WithoutAnEndpointNothingLeavesAndTheAlertSaysSo) {
  FeedbackScreen& screen = open(std::nullopt);
  type(screen, "Ann", "This is my feedback");
  ASSERT_TRUE(screen.sendItem()->isEnabled());
  // Send stays enabled without an endpoint, so the missing setting surfaces as the alert plus one
  // log line naming the environment variable.
  screen.sendItem()->trigger();
  drain();
  EXPECT_EQ(server_.requestCount(), 0u);
  ASSERT_NE(alert(), nullptr);
  EXPECT_EQ(screen.messageEditor()->toPlainText(), "This is my feedback");
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains(kFeedbackURLVariable));
}

TEST_F(FeedbackFormTest, SettingsComeFromTheEnvironmentThenTheDefaultsThenTheBuild) {
  auto& defaults = platform::UserDefaults::standard();
  {
    // A null value unsets the variable, leaving the built-in token, no endpoint and the default
    // recipient.
    ScopedEnv token(kFeedbackTokenVariable, nullptr), url(kFeedbackURLVariable, nullptr),
        email(kFeedbackEmailVariable, nullptr);
    const auto configuration = feedbackConfiguration();
    EXPECT_EQ(configuration.token, builtInFeedbackToken());
    EXPECT_EQ(configuration.token.size(), 36u);
    EXPECT_EQ(configuration.endpoint, std::nullopt);
    EXPECT_EQ(configuration.recipient, kDefaultFeedbackEmail);
  }
  defaults.set(kFeedbackTokenKey, std::string("from-defaults"));
  defaults.set(kFeedbackEmailKey, std::string("d@example.org"));
  defaults.set(kFeedbackURLKey, std::string("https://mail.example.org/send?x=1"));
  {
    // An empty environment value falls through to the user default, while a set one wins over it.
    ScopedEnv token(kFeedbackTokenVariable, ""), url(kFeedbackURLVariable, nullptr),
        email(kFeedbackEmailVariable, "e@example.org");
    const auto configuration = feedbackConfiguration();
    EXPECT_EQ(configuration.token, "from-defaults");
    // The query string and path are dropped; only scheme and host remain before the send path.
    EXPECT_EQ(configuration.endpoint, "https://mail.example.org/email");
    EXPECT_EQ(configuration.recipient, "e@example.org");
  }
  {
    ScopedEnv token(kFeedbackTokenVariable, "from-env"), url(kFeedbackURLVariable, "http://127.0.0.1:8123/x");
    const auto configuration = feedbackConfiguration();
    EXPECT_EQ(configuration.token, "from-env");
    EXPECT_EQ(configuration.endpoint, "http://127.0.0.1:8123/email");
  }
  // A wrong scheme, a non-URL, an empty setting and plain http to a public host all give no
  // endpoint.
  for (const char* setting : {"ftp://h", "not a url", "", "http://mail.example.org/x"}) {
    ScopedEnv url(kFeedbackURLVariable, setting);
    // Removing the default matters for the empty case, which would otherwise fall through to the
    // stored valid URL.
    defaults.remove(kFeedbackURLKey);
    EXPECT_EQ(feedbackConfiguration().endpoint, std::nullopt) << setting;
  }
}

TEST_F(FeedbackFormTest, TheTokenIsNeverLogged) {
  std::vector<std::string> telemetryLines;
  std::mutex linesMutex;
  // Verbose level, so any request logging from the telemetry library is captured too.
  tlm::Logger::setCurrentLogLevel(tlm::LogLevel::Verbose);
  tlm::Logger::setLogHandler([&](const tlm::TextBlock& text, tlm::LogLevel, std::string_view, const char*,
                                 const char*, std::uint32_t) {
    // Skips empty text blocks; the mutex guards the list against handler calls from other threads.
    if (!text) return;
    std::lock_guard lock(linesMutex);
    telemetryLines.push_back(text());
  });
  platform::log::Capture capture;
  tlm::testing::ScriptedAnswer ok;
  ok.body = R"({"ErrorCode":0})";
  server_.script("/email", ok);
  std::size_t sent = 0;
  // One endpoint succeeds and one hits an unscripted path, covering both reply outcomes.
  for (std::optional<std::string> endpoint :
       {std::optional<std::string>(server_.url("/email")), std::optional<std::string>(server_.url("/fail"))}) {
    FeedbackScreen& screen = open(endpoint);
    type(screen, "", "This is my feedback");
    screen.sendItem()->trigger();
    awaitReply(++sent);
    root_->dismiss(false);
    drain();
  }
  // Then a send with no endpoint at all, the path that logs the missing setting.
  platform::UserDefaults::standard().remove(kFeedbackURLKey);
  FeedbackScreen& screen = open(std::nullopt);
  type(screen, "", "This is my feedback");
  screen.sendItem()->trigger();
  drain();
  // Restores the telemetry logger's level and handler before the checks.
  tlm::Logger::resetToStartValues();
  for (const auto& line : capture.lines()) EXPECT_EQ(line.text.find(kToken), std::string::npos) << line.text;
  for (const auto& line : telemetryLines) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(FeedbackFormTest, Screenshots) {
  ui::ApplicationHost::applyLook();  // the program's colours and font
  FeedbackScreen& screen = open(std::nullopt);
  QWidget* sheet = navigation()->view();
  // Passes when the image has ink and each text is found on a visible label, placeholder or button
  // whose rectangle lies inside the image and has ink there.
  auto check = [&](const QImage& image, const QStringList& texts, QWidget* within) {
    EXPECT_TRUE(testing::hasInk(image, image.rect()));
    for (const QString& text : texts) {
      bool found = false;
      for (auto* widget : within->findChildren<QWidget*>()) {
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
        if (auto* field = qobject_cast<QLineEdit*>(widget)) shown = field->placeholderText();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown = button->text();
        if (shown != text || !widget->isVisible()) continue;
        const QRect where = testing::rectIn(widget, within);
        if (!image.rect().contains(where) || !testing::hasInk(image, where)) continue;
        found = true;
      }
      EXPECT_TRUE(found) << text.toStdString();
    }
  };
  const QStringList formTexts{"Send Feedback", "Cancel", "Send", "Name (optional)", "Email (if you want a response)",
                              "Message"};
  const QImage empty = grab(sheet);
  ASSERT_TRUE(testing::saveScreenshot(empty, "feedback_empty.png"));
  check(empty, formTexts, sheet);
  type(screen, "Ann", "The brush tool is lovely. Thank you!");
  EXPECT_TRUE(screen.sendItem()->isEnabled());
  const QImage filled = grab(sheet);
  ASSERT_TRUE(testing::saveScreenshot(filled, "feedback_filled.png"));
  // Once typed, the fields show text instead of placeholders, so those are no longer looked for.
  check(filled, {"Send Feedback", "Cancel", "Send", "Message"}, sheet);
  screen.sendItem()->trigger();
  drain();
  ASSERT_NE(alert(), nullptr);
  // The alert is looked for in the whole window rather than in the sheet.
  const QImage failed = grab(&window());
  ASSERT_TRUE(testing::saveScreenshot(failed, "feedback_failed_alert.png"));
  check(failed, {"Your feedback could not be sent.", "OK"}, &window());
}

}  // namespace
}  // namespace velto
