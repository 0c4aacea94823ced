#pragma once
// A loopback HTTP server that the test starts in its own process (127.0.0.1, ephemeral port). It
// records every request and answers each path from a script.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/wait.h"

namespace httplib {
class Server;
}

namespace tlm::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // as sent, without "?"
  std::multimap<std::string, std::string> headers;
  std::string body;  // inflated by the server when the request was gzip-encoded
  // How the script answered it: the status, and whether the answer hung or was cut short.
  int status = 0;
  bool hung = false;
  bool cut = false;
  std::string header(const std::string& name) const;
};

struct ScriptedAnswer {
  std::vector<int> statuses{200};  // one per request; the last repeats
  std::multimap<std::string, std::string> headers;
  std::string contentType = "application/json";
  std::string body = "{}";
  // Holds the answer until release() or stop().
  bool hang = false;
  // Announces the whole body but stops after half of it (a transfer cut short).
  bool closeMidResponse = false;
};

class IngestionServer {
 public:
  IngestionServer();
  ~IngestionServer();
  IngestionServer(const IngestionServer&) = delete;
  IngestionServer& operator=(const IngestionServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  void script(const std::string& path, ScriptedAnswer answer);
  std::vector<RecordedRequest> requests() const;
  // The requests from index `first` on (none when fewer came).
  std::vector<RecordedRequest> requestsFrom(std::size_t first) const;
  std::size_t requestCount() const;
  // Waits on real I/O until `n` requests arrived (the bound only guards against a hang).
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = platform::testing::kRealTimeLimit) const;
  // Lets every hanging answer go on.
  void release();
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::map<std::string, ScriptedAnswer> scripts_;
  std::map<std::string, std::size_t> answered_;
  std::vector<RecordedRequest> requests_;
  bool released_ = false;
};

// Accepts connections on 127.0.0.1 and closes each at once, before any answer.
class ResettingListener {
 public:
  ResettingListener();
  ~ResettingListener();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  int stopFd_ = -1;
};

// Accepts connections on 127.0.0.1 and answers each with a TLS handshake under a certificate it
// signs itself at start (CN 127.0.0.1), so a client that checks certificates refuses it.
class SelfSignedTlsListener {
 public:
  SelfSignedTlsListener();
  ~SelfSignedTlsListener();
  SelfSignedTlsListener(const SelfSignedTlsListener&) = delete;
  SelfSignedTlsListener& operator=(const SelfSignedTlsListener&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::size_t handshakes() const { return handshakes_.load(); }

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  int fd_ = -1;
  int port_ = 0;
  int stopFd_ = -1;
  std::atomic<std::size_t> handshakes_{0};
  std::thread thread_;
};

}  // namespace tlm::testing
