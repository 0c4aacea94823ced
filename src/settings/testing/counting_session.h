#pragma once
// Test helper: the program's URL session, counting the completions it has handed on, so a test
// can wait for a reply without sleeping.
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "pulse/http/url_session.h"
#include "pulse/testing/guarded_session.h"

namespace velto::testing {

class CountingSession final : public tlm::UrlSessionProtocol {
 public:
  void dataTask(tlm::UrlRequest request, tlm::DataTaskCompletion completion) override;
  void invalidateAndCancel() override { session_.invalidateAndCancel(); }
  // Waits until `n` completions have run; false on a hang (kRealTimeLimit).
  bool waitForCompletions(std::size_t n);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t finished_ = 0;
  // Its limits at the hang guard; last: its thread stops first.
  tlm::UrlSession session_{tlm::testing::guardedSessionOptions()};
};

}  // namespace velto::testing
