/*
 * Implements a test URL session. dataTask first runs a one-shot hook if the request body matches,
 * then records the request and its completion under the lock and wakes any waiters. With an
 * automatic status set, the answer is posted to a serial queue shared by every session. Otherwise
 * the test calls respond or fail, and both go through finish, which hands the stored completion
 * over once.
 */
#include "pulse/testing/scripted_url_session.h"

#include <utility>

#include "pulse/http/http_error.h"

namespace tlm::testing {

namespace {
// One queue for all scripted sessions, so a session may go away while answers are queued.
const std::shared_ptr<platform::DispatchQueue>& answerQueue() {
  static const auto queue = platform::DispatchQueue::createSerial("pulse.scripted-session");
  return queue;
}
}  // namespace

ScriptedUrlSession::ScriptedUrlSession() = default;

void ScriptedUrlSession::dataTask(UrlRequest request, DataTaskCompletion completion) {
  std::function<void()> hook;
  {
    std::lock_guard guard(lock_);
    // std::exchange clears the hook while the lock is held, so it fires for one matching task
    // only. The hook then runs unlocked, so it can call back into this session without
    // deadlocking.
    if (hook_ && request.body == hookBody_) hook = std::exchange(hook_, nullptr);
  }
  if (hook) hook();
  std::optional<long> automatic;
  std::size_t index = 0;
  {
    std::lock_guard guard(lock_);
    // An invalidated session drops the task without recording it and never calls its completion.
    if (invalidated_) return;
    // The index is the request's position; respond, fail and the automatic answer use it to find
    // the completion.
    index = requests_.size();
    requests_.push_back(std::move(request));
    completions_.push_back(std::move(completion));
    automatic = automaticStatus_;
  }
  changed_.notify_all();
  if (automatic) {
    // Only a weak pointer is held, so a session destroyed before the queue reaches the answer is
    // skipped.
    std::weak_ptr<ScriptedUrlSession> weak = weak_from_this();
    answerQueue()->async([weak, index, status = *automatic] {
      if (auto self = weak.lock()) self->respond(index, status);
    });
  }
}

// An empty sync returns only after every block queued earlier has run.
void ScriptedUrlSession::waitForAutomaticAnswers() { answerQueue()->sync([] {}); }

void ScriptedUrlSession::invalidateAndCancel() {
  std::lock_guard guard(lock_);
  invalidated_ = true;
}

void ScriptedUrlSession::onTaskWithBody(platform::Data body, std::function<void()> hook) {
  std::lock_guard guard(lock_);
  hookBody_ = std::move(body);
  hook_ = std::move(hook);
}

void ScriptedUrlSession::setAutomaticStatus(std::optional<long> status) {
  std::lock_guard guard(lock_);
  automaticStatus_ = status;
}

std::size_t ScriptedUrlSession::requestCount() const {
  std::lock_guard guard(lock_);
  return requests_.size();
}

UrlRequest ScriptedUrlSession::request(std::size_t index) const {
  std::lock_guard guard(lock_);
  return requests_.at(index);
}

bool ScriptedUrlSession::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return requests_.size() >= n; });
}

bool ScriptedUrlSession::invalidated() const {
  std::lock_guard guard(lock_);
  return invalidated_;
}

void ScriptedUrlSession::respond(std::size_t index, long status, HttpHeaders headers) {
  finish(index, HttpResponse{status, std::move(headers)}, std::nullopt);
}

void ScriptedUrlSession::fail(std::size_t index, long urlErrorCode) {
  finish(index, std::nullopt, platform::Error{std::string(kUrlErrorDomain), urlErrorCode, "scripted failure", nullptr});
}

void ScriptedUrlSession::finish(std::size_t index, std::optional<HttpResponse> response,
                                std::optional<platform::Error> error) {
  DataTaskCompletion completion;
  {
    std::lock_guard guard(lock_);
    if (index >= completions_.size()) return;
    completion = std::move(completions_[index]);
    // The slot is cleared, so a second respond or fail for the same index finds no completion and
    // does nothing.
    completions_[index] = nullptr;
  }
  // Like a real session after invalidation, a cancelled task still may deliver a result that
  // raced the cancel; the client must ignore it.
  std::optional<platform::Data> body;
  // A success gets an empty body; a failure gets no body.
  if (!error) body = platform::Data{};
  if (completion) completion(std::move(body), std::move(response), std::move(error));
}

}  // namespace tlm::testing
