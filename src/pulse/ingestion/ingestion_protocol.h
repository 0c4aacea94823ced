#pragma once
// What the channel classes need of an ingestion: send one batch, say whether sending is possible
// now, and be switched on and off.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/data.h"
#include "platform/error.h"
#include "pulse/http/http_types.h"
#include "pulse/model/abstract_log.h"

namespace tlm {

// Something that can be enabled and disabled, optionally deleting what it holds.
class Enable {
 public:
  virtual ~Enable() = default;
  virtual void setEnabled(bool isEnabled, bool deleteDataOnDisabled) = 0;
};

// The outcome of one send: (call id, HTTP response or none, response body or none, error or
// none). The ingestions report the container's batch id as the call id. A refused send runs it
// on the caller's thread (under the configuration mutex); a sent one on the HTTP client's
// transport thread, after the response has been logged.
using IngestionCompletion =
    std::function<void(const std::string& callId, std::optional<HttpResponse> response,
                       std::optional<platform::Data> body, std::optional<platform::Error> error)>;

class IngestionProtocol : public Enable {
 public:
  ~IngestionProtocol() override = default;
  // Sends the container, or refuses it through the completion (code 1 invalid container, code 3
  // disabled). The container may be null.
  virtual void sendAsync(std::shared_ptr<const LogContainer> data, IngestionCompletion completionHandler) = 0;
  virtual void sendAsync(std::shared_ptr<const LogContainer> data, const std::optional<std::string>& eTag,
                         IngestionCompletion completionHandler) = 0;
  // Whether the ingestion has what it needs to send (the Pulse ingestion: an app secret).
  virtual bool isReadyToSend() const = 0;
  // Enabled, and network requests allowed.
  virtual bool isEnabled() const = 0;
};

}  // namespace tlm
