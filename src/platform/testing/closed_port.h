#pragma once
// A loopback TCP port that refuses every connection for as long as the object lives: a socket is
// bound to it but never listens. Holding the port keeps any other process, another copy of the
// test among them, from taking it, so a connection to it is refused however the tests run. (A port
// a server had and closed is free for the next server of any process to take.) Test helper.

namespace platform::testing {

class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace platform::testing
