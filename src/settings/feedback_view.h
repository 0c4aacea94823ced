#pragma once
// The feedback form's model: the user's texts, the sending and failure flags, and the send to the
// e-mail service over the program's URL session. Main thread, except where said. Qt-free.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/data.h"
#include "platform/observable.h"

namespace tlm {
class UrlSessionProtocol;
}

namespace velto {

// "Send" needs a message of at least this many user-perceived characters.
inline constexpr std::size_t kFeedbackMinimumLength = 11;
// The product name the form's callers pass; the subject's first part.
inline constexpr const char* kFeedbackProductName = "Velto for iPad";
// The header that carries the e-mail service's server token.
inline constexpr const char* kFeedbackTokenHeader = "X-Postmark-Server-Token";

// User-perceived characters (extended grapheme clusters) of UTF-8 text; nothing is trimmed.
std::size_t userPerceivedLength(std::string_view text);
// The request body: one compact JSON object with "From", "To", "ReplyTo" (for a non-empty
// address), "Subject" and "TextBody".
std::string feedbackRequestBody(const std::string& userEmail, const std::string& userName, const std::string& message,
                                const std::string& productName, const std::string& email);
// Whether the service accepted the e-mail: the reply is a JSON object whose "ErrorCode" is a
// number equal to 0.
bool feedbackAccepted(const std::optional<platform::Data>& reply);

// The one session the forms send through, made on first use; tests put in their own or reset it.
tlm::UrlSessionProtocol& feedbackSession();
void setFeedbackSessionForTesting(std::shared_ptr<tlm::UrlSessionProtocol> session);

class FeedbackView : public platform::Observable, public std::enable_shared_from_this<FeedbackView> {
 public:
  FeedbackView(std::string userEmail, std::string userName, std::string message, bool isSending, bool didFail,
               std::string token, std::string productName, std::string email,
               std::optional<std::string> endpoint = std::nullopt);

  platform::Published<std::string> userEmail;
  platform::Published<std::string> userName;
  platform::Published<std::string> message;
  platform::Published<bool> isSending;
  platform::Published<bool> didFail;

  const std::string& token() const { return token_; }
  const std::string& productName() const { return productName_; }
  const std::string& email() const { return email_; }
  const std::optional<std::string>& endpoint() const { return endpoint_; }

  bool canSend() const;
  // Posts the message, or without an endpoint fails at once (nothing leaves the machine).
  void sendFeedback();
  // Main queue: judges the reply; success closes the form through the close handler.
  void handleFeedbackReply(std::optional<platform::Data> reply);

  // What closes the form (the screen sets it).
  void setCloseHandler(std::function<void()> close) { close_ = std::move(close); }
  // The form was closed ("Cancel"): a reply that comes later is dropped.
  void formClosed() { closed_ = true; }

 private:
  std::string token_;
  std::string productName_;
  std::string email_;
  std::optional<std::string> endpoint_;
  std::function<void()> close_;
  bool closed_ = false;
};

}  // namespace velto
