#include "ui/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace ui {

namespace {

int gPipe[2] = {-1, -1};
std::atomic<bool> gLive{false};
struct sigaction gPreviousTerm;
struct sigaction gPreviousInt;

// Runs in the signal handler: only write(2), and errno is kept for the interrupted code.
void onQuitSignal(int) {
  const int saved = errno;
  const char byte = 'q';
  [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  if (gLive.exchange(true)) return;
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gLive = false;
    return;
  }
  struct sigaction action = {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &gPreviousTerm);
  ::sigaction(SIGINT, &action, &gPreviousInt);
  notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    drain();
    // exit, not quit: quit asks the windows to close first, and closing the window waits for the
    // documents' saves and may ask the person; a signal asks nobody (quitting's own save names
    // on standard error what it cannot write).
    QCoreApplication::exit(0);
  });
  installed_ = true;
}

QuitSignals::~QuitSignals() {
  if (!installed_) return;
  ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
  ::sigaction(SIGINT, &gPreviousInt, nullptr);
  delete notifier_;
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
  gLive = false;
}

void QuitSignals::drain() {
  char bytes[64];
  while (::read(gPipe[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace ui
