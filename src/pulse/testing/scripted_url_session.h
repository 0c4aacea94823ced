#pragma once
// A URL session whose answers the test gives: every data task is recorded and waits until the
// test completes it, or, with an automatic status, is answered on the session's own serial queue.
#include <condition_variable>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch_queue.h"
#include "platform/testing/wait.h"
#include "pulse/http/http_types.h"

namespace tlm::testing {

class ScriptedUrlSession final : public UrlSessionProtocol,
                                 public std::enable_shared_from_this<ScriptedUrlSession> {
 public:
  ScriptedUrlSession();
  void dataTask(UrlRequest request, DataTaskCompletion completion) override;
  void invalidateAndCancel() override;

  // Answer every later task with this status on a serial queue of the test kit.
  void setAutomaticStatus(std::optional<long> status);
  // Returns once every automatic answer asked for so far has been given, the one under way too:
  // a test's answers reach its client (which logs into the test's recorder) only while it runs.
  static void waitForAutomaticAnswers();
  // Runs `hook` once, for the next task whose body is `body`, on the sending thread (the client
  // holds its lock then) before the task is recorded.
  void onTaskWithBody(platform::Data body, std::function<void()> hook);
  // Requests seen so far.
  std::size_t requestCount() const;
  UrlRequest request(std::size_t index) const;
  // Waits until at least `n` requests were seen (the bound only guards against a hang).
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = platform::testing::kRealTimeLimit) const;
  // Runs the completion of task `index` on the calling thread (once; later calls do nothing).
  void respond(std::size_t index, long status, HttpHeaders headers = {});
  void fail(std::size_t index, long urlErrorCode);
  bool invalidated() const;

 private:
  void finish(std::size_t index, std::optional<HttpResponse> response, std::optional<platform::Error> error);
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<UrlRequest> requests_;
  std::vector<DataTaskCompletion> completions_;
  std::optional<long> automaticStatus_;
  std::optional<platform::Data> hookBody_;
  std::function<void()> hook_;
  bool invalidated_ = false;
};

}  // namespace tlm::testing
