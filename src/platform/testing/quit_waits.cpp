/*
 * Drives a blocking quit from a helper thread: the main thread runs `quit`, while the driver
 * thread polls the captured system log for new lines starting with "Waiting up to" and hands each
 * to `answer`, until quitting has ended.
 */
#include "platform/testing/quit_waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/log.h"
#include "platform/testing/wait.h"

namespace platform::testing {

namespace {
constexpr std::string_view kWaiting = "Waiting up to ";
}  // namespace

std::vector<std::string> quitAnsweringWaits(const std::function<void()>& quit,
                                            const std::function<void(const std::string& line)>& answer,
                                            const std::function<void()>& unstick) {
  log::Capture capture;
  std::atomic<bool> quitEnded{false};
  std::vector<std::string> answered;  // the driver's until it is joined
  std::thread driver([&] {
    // This count survives across rounds, so each line is examined once; the scan stops at the
    // first waiting line it finds and leaves later lines for the next round.
    std::size_t looked = 0;  // system lines already looked at
    for (;;) {
      std::optional<std::string> waiting;
      // Read before the lines: every line quitting logged is there once it has ended.
      bool ended = false;
      // False only when neither a new waiting line nor the end of quitting shows up within the
      // real-time limit.
      const bool came = waitUntil([&] {
        ended = quitEnded.load();
        const auto texts = capture.texts(log::Stream::system);
        for (; looked < texts.size() && !waiting; ++looked) {
          if (texts[looked].rfind(kWaiting, 0) == 0) waiting = texts[looked];
        }
        return waiting.has_value() || ended;
      });
      if (!came) {
        ADD_FAILURE() << "quitting neither waited again nor ended";
        unstick();
        EXPECT_TRUE(waitUntil([&] { return quitEnded.load(); })) << "quitting did not end once its bounds passed";
        return;
      }
      // No waiting line was found, so the scan ended because quitting ended and no line is left to
      // answer.
      if (!waiting) return;
      answered.push_back(*waiting);
      answer(*waiting);
    }
  });
  quit();
  quitEnded = true;
  driver.join();
  return answered;
}

bool waitsForFiles(const std::string& line) {
  return line.ends_with(" to its file") || line.ends_with(" to their files");
}

}  // namespace platform::testing
