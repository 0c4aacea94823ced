#include "settings/testing/counting_session.h"

#include <chrono>

#include "platform/testing/wait.h"

namespace velto::testing {

void CountingSession::dataTask(tlm::UrlRequest request, tlm::DataTaskCompletion completion) {
  session_.dataTask(std::move(request), [this, completion = std::move(completion)](auto data, auto response,
                                                                                    auto error) {
    completion(std::move(data), std::move(response), std::move(error));
    std::lock_guard lock(mutex_);
    ++finished_;
    changed_.notify_all();
  });
}

bool CountingSession::waitForCompletions(std::size_t n) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, platform::testing::kRealTimeLimit, [&] { return finished_ >= n; });
}

}  // namespace velto::testing
