/*
 * Counts the user-perceived characters in a message, builds the JSON request body, judges the
 * service's JSON reply, and keeps one process-wide URL session for the feedback form to send
 * through. FeedbackView::sendFeedback checks canSend, builds a POST carrying the token header and
 * the body, sets isSending and hands the request to feedbackSession(). The completion hops to the
 * main queue and, if the view still exists, calls handleFeedbackReply. That method closes the form
 * when the reply is accepted, otherwise sets didFail, and in both cases then clears isSending. The
 * session slot is shared state behind one mutex, which setFeedbackSessionForTesting also takes
 * before it swaps the session.
 */
#include "settings/feedback_view.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/main_queue.h"
#include "pulse/http/url_session.h"
#include "pulse/util/json.h"
#include "settings/feedback_configuration.h"

namespace velto {

// Counts by stepping an ICU root-locale character break iterator over the text, one count per
// boundary after the start. For example, "e" followed by a combining accent counts 1, not 2. If
// the iterator cannot be made, the result falls back to the number of code points.
std::size_t userPerceivedLength(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // The text is converted before the failure check so that the code-point fallback has it to
  // count.
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  if (U_FAILURE(status) || characters == nullptr) return static_cast<std::size_t>(unicode.countChar32());
  characters->setText(unicode);
  std::size_t count = 0;
  // first() sits at offset 0, and each next() that is not DONE ends one cluster, so empty text
  // counts 0.
  characters->first();
  while (characters->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string feedbackRequestBody(const std::string& userEmail, const std::string& userName, const std::string& message,
                                const std::string& productName, const std::string& email) {
  nlohmann::json body = nlohmann::json::object();
  // From and To are both the configured address. The user's address goes only into ReplyTo, and
  // only when it is non-empty, so the object never gets an empty ReplyTo key.
  body["From"] = email;
  body["To"] = email;
  if (!userEmail.empty()) body["ReplyTo"] = userEmail;
  std::string text;
  // The name is text, never a format.
  if (!userName.empty()) text += userName + " wrote:\n\n";
  text += message;
  body["TextBody"] = text;
  // The subject is the product name followed by " Feedback".
  body["Subject"] = productName + " Feedback";
  return tlm::dumpJson(body);
}

bool feedbackAccepted(const std::optional<platform::Data>& reply) {
  if (!reply) return false;
  // Parsing with exceptions off turns malformed bytes into a discarded value instead of a throw. A
  // missing reply has already been rejected above.
  const auto parsed = nlohmann::json::parse(reply->begin(), reply->end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  const auto code = parsed.find("ErrorCode");
  if (code == parsed.end() || !code->is_number()) return false;
  // Both integer and float encodings of zero are accepted: 0 and 0.0 pass, while 0.5 or -3 fail.
  // Unsigned and signed codes are each read as their own type.
  if (code->is_number_float()) return code->get<double>() == 0.0;
  return code->is_number_unsigned() ? code->get<std::uint64_t>() == 0 : code->get<std::int64_t>() == 0;
}

namespace {

// Guards the session slot; feedbackSession and setFeedbackSessionForTesting both lock it.
std::mutex sessionMutex;
// A function-local static, so the slot is created on the first call.
std::shared_ptr<tlm::UrlSessionProtocol>& sessionSlot() {
  static std::shared_ptr<tlm::UrlSessionProtocol> session;
  return session;
}

}  // namespace

tlm::UrlSessionProtocol& feedbackSession() {
  std::lock_guard lock(sessionMutex);
  auto& session = sessionSlot();
  // Made with default options on first use, or again after a test has set the slot back to null.
  if (session == nullptr) session = std::make_shared<tlm::UrlSession>(tlm::UrlSession::Options{});
  return *session;
}

void setFeedbackSessionForTesting(std::shared_ptr<tlm::UrlSessionProtocol> session) {
  std::lock_guard lock(sessionMutex);
  sessionSlot() = std::move(session);
}

FeedbackView::FeedbackView(std::string userEmail, std::string userName, std::string message, bool isSending,
                           bool didFail, std::string token, std::string productName, std::string email,
                           std::optional<std::string> endpoint)
    : userEmail(*this, std::move(userEmail)),
      userName(*this, std::move(userName)),
      message(*this, std::move(message)),
      isSending(*this, isSending),
      didFail(*this, didFail),
      token_(std::move(token)),
      productName_(std::move(productName)),
      email_(std::move(email)),
      endpoint_(std::move(endpoint)) {}

// Refused while a send is in flight, and until the message has at least kFeedbackMinimumLength
// (11) clusters: a 10-character message cannot be sent, an 11-character one can.
bool FeedbackView::canSend() const {
  return !isSending.get() && userPerceivedLength(message.get()) >= kFeedbackMinimumLength;
}

void FeedbackView::sendFeedback() {
  if (!canSend()) return;
  // With no endpoint nothing is posted: the missing variable is logged and didFail is set at once,
  // while isSending stays as it was.
  if (!endpoint_) {
    platform::log::system(std::string("Feedback not sent: no feedback endpoint is configured (set ") +
                          kFeedbackURLVariable + ")");
    didFail = true;
    return;
  }
  tlm::UrlRequest request;
  request.url = *endpoint_;
  request.method = "POST";
  request.headers["Accept"] = "application/json";
  request.headers["Content-Type"] = "application/json";
  request.headers[kFeedbackTokenHeader] = token_;
  const std::string body = feedbackRequestBody(userEmail, userName, message, productName_, email_);
  request.body = platform::Data(body.begin(), body.end());
  // Set before the task starts, so canSend refuses a second send until handleFeedbackReply clears
  // it.
  isSending = true;
  // A weak pointer, so a pending request does not keep the view alive. If no shared_ptr owns the
  // view, the pointer is empty and the reply is dropped.
  std::weak_ptr<FeedbackView> weak = weak_from_this();
  feedbackSession().dataTask(std::move(request), [weak](std::optional<platform::Data> data,
                                                        std::optional<tlm::HttpResponse>,
                                                        std::optional<platform::Error>) {
    // The completion may run off the main thread, so the reply body is moved onto the main queue
    // and the published values change only there. The response and the error are not looked at;
    // only the body is judged.
    platform::MainQueue::shared()->async([weak, data = std::move(data)]() mutable {
      if (auto self = weak.lock()) self->handleFeedbackReply(std::move(data));
    });
  });
}

void FeedbackView::handleFeedbackReply(std::optional<platform::Data> reply) {
  // After formClosed a late reply changes nothing, not even isSending.
  if (closed_) return;
  if (feedbackAccepted(reply)) {
    if (close_) close_();
  } else {
    didFail = true;
  }
  // Cleared on both outcomes, so after a failure the form can send again.
  isSending = false;
}

}  // namespace velto
