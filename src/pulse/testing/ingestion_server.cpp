/*
 * A loopback HTTP server records each request and answers it from a per-path script. Other
 * listeners accept and drop connections, or offer a self-signed TLS handshake. Each runs one
 * thread; stop or the destructor ends it, waking the thread with release or an event counter.
 */
#include "pulse/testing/ingestion_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tlm::testing {

// Header names compare case-insensitively; the first match wins, and a missing header gives an
// empty string.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return {};
}

// Every method and path goes to the one handler, which runs on the server's threads and shares
// lock_ with the test's thread.
IngestionServer::IngestionServer() : server_(std::make_unique<httplib::Server>()) {
  // Server threads: record the request, then answer from the script.
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    ScriptedAnswer answer;
    int status = 200;
    {
      std::unique_lock guard(lock_);
      RecordedRequest recorded{request.method, request.path, {}, {}, request.body};
      for (const auto& [key, value] : request.headers) recorded.headers.emplace(key, value);
      // The query is the target's text after the first '?', or empty when it has none.
      const auto question = request.target.find('?');
      if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
      // An unscripted path gets a default answer; with no statuses that is 200.
      if (auto it = scripts_.find(request.path); it != scripts_.end()) answer = it->second;
      // Each path counts its own requests, from 0.
      const std::size_t index = answered_[request.path]++;
      // The last status repeats: with statuses {500, 200} the first request gets 500 and the
      // second and every later one 200.
      status = answer.statuses.empty() ? 200 : answer.statuses[std::min(index, answer.statuses.size() - 1)];
      recorded.status = status;
      // A request that arrives after release is not recorded as hung and does not wait.
      recorded.hung = answer.hang && !released_;
      recorded.cut = answer.closeMidResponse;
      requests_.push_back(std::move(recorded));
      changed_.notify_all();
      // The wait gives up the lock, so other requests are still recorded while this one hangs.
      if (answer.hang) changed_.wait(guard, [this] { return released_; });
    }
    response.status = status;
    for (const auto& [key, value] : answer.headers) response.set_header(key, value);
    if (answer.closeMidResponse) {
      // A short body is replaced by 4,096 bytes, so half of it is still a real stretch of data.
      const std::string body = answer.body.size() < 16 ? std::string(4096, 'x') : answer.body;
      response.set_content_provider(body.size(), answer.contentType,
                                    [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // The first call writes half the body; the next, at offset
                                      // half, returns false, so the connection ends before the
                                      // promised length.
                                      if (offset >= body.size() / 2) return false;  // stop early
                                      sink.write(body.data(), body.size() / 2);
                                      return true;
                                    });
    } else {
      response.set_content(answer.body, answer.contentType);
    }
  };
  // Short keep-alive, so stopping does not wait long for idle connections.
  server_->set_keep_alive_timeout(1);
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  // The kernel picks the port, so parallel tests do not collide.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Connections wait in the bound socket's backlog meanwhile; the wait is for the loop, so that
  // stop() finds a running server to end, however late its thread starts.
  platform::testing::waitUntil([&] { return server_->is_running(); });
}

IngestionServer::~IngestionServer() { stop(); }

std::string IngestionServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void IngestionServer::script(const std::string& path, ScriptedAnswer answer) {
  std::lock_guard guard(lock_);
  scripts_[path] = std::move(answer);
}

std::vector<RecordedRequest> IngestionServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<RecordedRequest> IngestionServer::requestsFrom(std::size_t first) const {
  std::lock_guard guard(lock_);
  // A start past the end gives an empty list.
  if (first >= requests_.size()) return {};
  return {requests_.begin() + static_cast<std::ptrdiff_t>(first), requests_.end()};
}

std::size_t IngestionServer::requestCount() const {
  std::lock_guard guard(lock_);
  return requests_.size();
}

bool IngestionServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return requests_.size() >= n; });
}

// released_ is never reset, so a hang scripted after release no longer blocks.
void IngestionServer::release() {
  {
    std::lock_guard guard(lock_);
    released_ = true;
  }
  changed_.notify_all();
}

// Releases first so no handler stays blocked on a hang while the server stops and its thread is
// joined.
void IngestionServer::stop() {
  release();
  // After the first stop the thread is joined, so a second call only releases again.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

namespace {

// A listening socket on 127.0.0.1 at a port the kernel picks.
int listenOnLoopback(int* port) {
  // The address's port is left 0, so bind takes a free one, which getsockname then reads back.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 16);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// Every connection is accepted and closed at once, before any byte is read or written.
ResettingListener::ResettingListener() {
  fd_ = listenOnLoopback(&port_);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  // Listener thread: accept and close until stopped.
  thread_ = std::thread([this] {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      // Polls block for at most ten seconds, then loop again.
      if (::poll(fds, 2, 10000) <= 0) continue;
      if (fds[1].revents != 0) return;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) ::close(client);
    }
  });
}

ResettingListener::~ResettingListener() {
  // Writing to the event counter makes it readable, which wakes the poll and ends the thread.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
  thread_.join();
  ::close(fd_);
  ::close(stopFd_);
}

// Owns the listener's TLS context and frees it with the listener.
struct SelfSignedTlsListener::Context {
  SSL_CTX* ssl = nullptr;
  ~Context() { SSL_CTX_free(ssl); }
};

namespace {

// A P-256 key and a one-day certificate for 127.0.0.1, signed with that same key.
SSL_CTX* makeSelfSignedContext() {
  // Version value 2 makes an X.509 v3 certificate, valid from a minute ago to a day from now;
  // issuer and subject are the same name.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(context, certificate);
  SSL_CTX_use_PrivateKey(context, key);
  // The context keeps its own references, so these are released here.
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

}  // namespace

SelfSignedTlsListener::SelfSignedTlsListener() : context_(std::make_unique<Context>()) {
  context_->ssl = makeSelfSignedContext();
  fd_ = listenOnLoopback(&port_);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  // Listener thread: one handshake per connection, then close; the client is expected to refuse.
  // A handshake takes as long as the client does (a starved one may take seconds): it ends when
  // the client refuses the certificate or goes, or when the listener stops.
  thread_ = std::thread([this] {
    bool stopping = false;
    while (!stopping) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      // Waits without a bound; only a connection or the stop signal wakes it.
      if (::poll(fds, 2, -1) <= 0) continue;
      if (fds[1].revents != 0) return;
      // Non-blocking, so SSL_accept returns a want-read or want-write instead of blocking, and the
      // loop can also watch for stop.
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) continue;
      SSL* session = SSL_new(context_->ssl);
      SSL_set_fd(session, client);
      for (;;) {
        const int accepted = SSL_accept(session);
        // 1 means the handshake completed, which happens only if the client accepted the
        // certificate.
        if (accepted == 1) break;
        const int wants = SSL_get_error(session, accepted);
        // Any other error, such as the client refusing or closing, ends this connection.
        if (wants != SSL_ERROR_WANT_READ && wants != SSL_ERROR_WANT_WRITE) break;
        pollfd waits[2] = {{client, static_cast<short>(wants == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0},
                           {stopFd_, POLLIN, 0}};
        // A poll cut short by a signal is retried.
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) break;
        if (waits[1].revents != 0) {
          stopping = true;
          break;
        }
      }
      // Counts every handshake that ended without a stop, whether it completed or failed.
      if (!stopping) ++handshakes_;
      SSL_free(session);
      ::close(client);
    }
  });
}

SelfSignedTlsListener::~SelfSignedTlsListener() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
  thread_.join();
  ::close(fd_);
  ::close(stopFd_);
}

std::string SelfSignedTlsListener::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tlm::testing
