#include "ui/testing/virtual_display.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/testing/ci.h"

namespace ui::testing {
namespace {

// A connection to the display's socket that has not yet sent the X protocol's opening request: a
// program that has connected and is still in its handshake, as a program starting on a busy
// machine is for a while.
class Handshake {
 public:
  explicit Handshake(const QString& display) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The abstract socket, which a client tries first and which only one live server can hold.
    const std::string path = "/tmp/.X11-unix/X" + display.mid(1).toStdString();
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~Handshake() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }

  // Sends the opening request (protocol 11.0, no authorisation) and reads the first byte of the
  // server's answer: 0 refused, 1 accepted, 2 asks for more; none when the server had dropped the
  // connection.
  std::optional<int> finish() {
    const std::uint8_t request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(fd_, request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request)) return std::nullopt;
    std::uint8_t answer = 0;
    if (::recv(fd_, &answer, 1, 0) != 1) return std::nullopt;
    return answer;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The display stays the test's own and keeps every connection: a program still in its handshake
// when the only other program leaves is answered (an X server resets when its last set-up client
// leaves, and drops the connections still in their handshake), and a program without the display's
// cookie is refused while the test's programs, run with the display's environment, are served.
TEST(VirtualDisplay, KeepsAConnectionInItsHandshakeWhenTheLastProgramLeavesAndServesOnlyItsOwn) {
  if (const QString missing = VirtualDisplay::missingProgram(false); !missing.isEmpty()) {
    VELTO_SKIP_OUTSIDE_CI(missing.toStdString() + " is not installed");
  }
  VirtualDisplay display(QSize(800, 600));
  ASSERT_TRUE(display.ok()) << display.failure().toStdString();
  Handshake starting(display.name());
  ASSERT_TRUE(starting.connected());
  // The server takes connections in the order they came: it has taken the one in its handshake
  // before this program's, which is set up, works and leaves.
  EXPECT_EQ(display.run("xdotool", {"getdisplaygeometry"}), "800 600");
  const std::optional<int> answer = starting.finish();
  ASSERT_TRUE(answer.has_value()) << "the server dropped a connection still in its handshake";
  EXPECT_EQ(*answer, 0) << "a program without the display's cookie was let in";
}

}  // namespace
}  // namespace ui::testing
