/*
 * A URL session on libcurl's multi interface with one transport thread. dataTask only queues a
 * Task under the shared lock and wakes the multi handle. The thread takes the queue, builds an
 * easy handle for each task, drives all transfers, and runs each completion on itself when its
 * transfer finishes. invalidateAndCancel clears the queue and sets a flag that the thread checks
 * before each batch and each completion. Shared is held through a shared_ptr so the thread can
 * outlive a session destroyed from its own completion.
 */
#include "pulse/http/url_session.h"

#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <unordered_map>

#include "pulse/http/http_error.h"

namespace tlm {
namespace {

// curl_global_init runs once per process, before the first multi handle is created.
std::once_flag gCurlInit;

// Also strips the CRLF that ends each header line curl delivers.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

struct UrlSession::Task {
  UrlRequest request;
  DataTaskCompletion completion;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  platform::Data body;
  HttpHeaders responseHeaders;
  ~Task() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headerList != nullptr) curl_slist_free_all(headerList);
  }

  // Appends each chunk. Returning the full byte count tells curl the write succeeded.
  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<Task*>(user);
    task->body.insert(task->body.end(), data, data + size * count);
    return size * count;
  }
  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<Task*>(user);
    std::string_view line(data, size * count);
    // A new status line (after a redirect or a 100) starts a new header set.
    if (line.rfind("HTTP/", 0) == 0) {
      // Example: a 301 followed by a 200 leaves only the headers of the 200.
      task->responseHeaders.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Lines without a colon, such as the blank line after the headers, are skipped. A repeated
      // header name keeps its last value.
      task->responseHeaders[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    return size * count;
  }
};

// State shared by callers and the transport thread, guarded by `lock`.
struct UrlSession::Shared {
  std::mutex lock;
  // Used by both callers and the thread. It is freed after join, or by the thread itself when it
  // was detached.
  CURLM* multi = nullptr;
  std::deque<std::unique_ptr<Task>> incoming;
  bool invalidated = false;
  bool stopping = false;
  // Cleared when the destructor detaches the thread, which tells the thread to free the multi
  // handle itself.
  std::thread::id transportThread;
};

UrlSession::UrlSession(Options options) : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  shared_->multi = curl_multi_init();
  if (options_.maxConnectionsPerHost)
    curl_multi_setopt(shared_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, *options_.maxConnectionsPerHost);
  // The thread reads transportThread only after it stops, which needs the destructor, so storing
  // the id after start is in time.
  thread_ = std::thread([this] { run(); });
  std::lock_guard guard(shared_->lock);
  shared_->transportThread = thread_.get_id();
}

UrlSession::~UrlSession() {
  // Cancels first, so no completion starts during teardown.
  invalidateAndCancel();
  {
    std::lock_guard guard(shared_->lock);
    shared_->stopping = true;
  }
  // Wakes curl_multi_poll so the thread sees stopping at once instead of after its 1000 ms
  // timeout.
  curl_multi_wakeup(shared_->multi);
  // The last owner may drop the session from one of its own completions.
  if (std::this_thread::get_id() == thread_.get_id()) {
    {
      std::lock_guard guard(shared_->lock);
      shared_->transportThread = std::thread::id();
    }
    // Joining its own thread would deadlock. Once detached, the thread finishes after this returns
    // and uses only its copies of shared_ and options_.
    thread_.detach();
  } else {
    thread_.join();
    // Freed only after join, when no thread can still use the multi handle.
    curl_multi_cleanup(shared_->multi);
  }
}

void UrlSession::dataTask(UrlRequest request, DataTaskCompletion completion) {
  auto task = std::make_unique<Task>();
  task->request = std::move(request);
  task->completion = std::move(completion);
  {
    std::lock_guard guard(shared_->lock);
    // After invalidation the task is dropped and its completion never runs.
    if (shared_->invalidated) return;
    shared_->incoming.push_back(std::move(task));
  }
  // Wakes the poll so the new request starts without waiting out the 1000 ms timeout.
  curl_multi_wakeup(shared_->multi);
}

void UrlSession::invalidateAndCancel() {
  {
    std::lock_guard guard(shared_->lock);
    shared_->invalidated = true;
    // Queued tasks are destroyed without their completions running.
    shared_->incoming.clear();
  }
  curl_multi_wakeup(shared_->multi);
}

void UrlSession::run() {
  // Copies, so a detached thread never touches the session object after it is gone.
  auto shared = shared_;
  const Options options = options_;
  CURLM* multi = shared->multi;
  std::unordered_map<CURL*, std::unique_ptr<Task>> active;
  // Removes each easy handle from the multi handle before its Task, which owns and frees the easy
  // handle, is destroyed.
  auto dropAll = [&] {
    for (auto& [easy, task] : active) curl_multi_remove_handle(multi, easy);
    active.clear();
  };
  while (true) {
    std::deque<std::unique_ptr<Task>> fresh;
    {
      std::lock_guard guard(shared->lock);
      // Transfers already running are dropped when invalidated, and their completions never run.
      if (shared->invalidated) dropAll();
      // Checked after dropAll, so a stopping session leaves no transfer attached to the multi
      // handle.
      if (shared->stopping) break;
      fresh.swap(shared->incoming);
    }
    for (auto& task : fresh) {
      CURL* easy = curl_easy_init();
      task->easy = easy;
      const auto& request = task->request;
      curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
      // An empty string makes curl offer every encoding it supports and decode the response.
      curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeout.count()));
      // Together with LOW_SPEED_TIME, this aborts a transfer that stays below 1 byte per second
      // for idleTimeout seconds.
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.idleTimeout.count()));
      if (!options.caInfo.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caInfo.c_str());
      if (request.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        // POSTFIELDS does not copy the data. The body stays valid because the Task owns the
        // request until its handle is removed.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
      }
      // POST needs no explicit setting here, because setting POSTFIELDS already selects it.
      if (request.method == "GET" && !request.body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      } else if (request.method != "POST") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      }
      // "Name:" with nothing after it would tell curl to drop the header; "Name;" sends it empty.
      for (const auto& [name, value] : request.headers)
        task->headerList =
            curl_slist_append(task->headerList, (value.empty() ? name + ";" : name + ": " + value).c_str());
      // Only the call's headers: no "Expect: 100-continue" round trip.
      task->headerList = curl_slist_append(task->headerList, "Expect:");
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task->headerList);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Task::onBody);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, task.get());
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Task::onHeader);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, task.get());
      curl_multi_add_handle(multi, easy);
      active.emplace(easy, std::move(task));
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    // Drains every finished transfer before polling again, and skips messages that are not DONE.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;
      curl_multi_remove_handle(multi, easy);
      auto it = active.find(easy);
      if (it == active.end()) continue;
      std::unique_ptr<Task> task = std::move(it->second);
      active.erase(it);
      std::optional<platform::Data> body;
      std::optional<HttpResponse> response;
      std::optional<platform::Error> error;
      if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // Any HTTP status, 404 and 500 included, counts as a response with no error. Only
        // transport failures reach the else branch.
        response = HttpResponse{status, std::move(task->responseHeaders)};
        body = std::move(task->body);
      } else {
        // The callback lets urlErrorFromCurl tell a network with no connection from a failure of
        // one host. Without a callback the network counts as reachable.
        const bool reachable = options.reachable ? options.reachable() : true;
        error = urlErrorFromCurl(result, reachable);
      }
      {
        std::lock_guard guard(shared->lock);
        // Checked just before each completion, so none starts after invalidateAndCancel returns.
        // The task is dropped instead.
        if (shared->invalidated) continue;
      }
      // Runs without the lock held, so a completion may call dataTask or release the session.
      task->completion(std::move(body), std::move(response), std::move(error));
    }
    // Sleeps until curl activity, a wakeup call, or 1000 ms.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  dropAll();
  // Detached (the session went away on this thread): the handle is ours to free.
  bool detachedCleanup = false;
  {
    std::lock_guard guard(shared->lock);
    detachedCleanup = shared->transportThread == std::thread::id();
  }
  // Only when the destructor detached this thread. After a join, the destructor frees the handle
  // instead.
  if (detachedCleanup) curl_multi_cleanup(multi);
}

}  // namespace tlm
