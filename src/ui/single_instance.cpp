#include "ui/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QVariant>
#include <QtEndian>

#include <QDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/configured_value.h"
#include "platform/file_lock.h"
#include "platform/number_text.h"
#include "platform/running_process.h"
#include "ui/command_line.h"
#include "ui/log.h"

namespace ui {

namespace {

constexpr const char* kBufferProperty = "veltoMessage";
constexpr const char* kDoneProperty = "veltoDone";
constexpr const char* kStageProperty = "veltoStage";
// Where a connection stands: its message being read, kTaking answered and the launch's
// confirmation awaited, or kQuitting answered.
enum class Stage { reading, offered, toldQuitting };
constexpr int kHashCharacters = 16;
// How often a running instance that listens on may close a launch's connection unanswered before
// the launch takes that for a refusal.
constexpr int kDropsBeforeRefusal = 2;

void drop(QLocalSocket* socket, const QString& why) {
  if (socket->property(kDoneProperty).toBool()) return;
  socket->setProperty(kDoneProperty, true);
  log::system(QString("Dropped a message from another launch: %1").arg(why));
  socket->abort();
  socket->deleteLater();
}

// The socket's name lies in a shared folder, so anyone could listen or connect under it: both
// ends check that the other runs as this user. `process` receives the other's process id.
bool peerIsThisUser(const QLocalSocket& socket, qint64* process = nullptr) {
  const qintptr fd = socket.socketDescriptor();
  if (fd < 0) return false;
  ucred credentials = {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  if (process != nullptr) *process = credentials.pid;
  return credentials.uid == ::getuid();
}

// Connects to what listens under `name`: the process listening when it is this user's, else 0
// (nothing listens, or another user's process does). The connection goes to `kept` when asked
// for and the listener is this user's; else it is closed.
qint64 thisUsersListener(const QString& name, std::unique_ptr<QLocalSocket>* kept = nullptr) {
  auto socket = std::make_unique<QLocalSocket>();
  socket->connectToServer(name);
  qint64 process = 0;
  if (!socket->waitForConnected(SingleInstance::kConnectTimeoutMs) || !peerIsThisUser(*socket, &process)) process = 0;
  if (kept != nullptr && process != 0) {
    *kept = std::move(socket);
  } else {
    socket->abort();
  }
  return process;
}

// Tells a forward's caller once that the answer is late, unless the forward ended first.
class LateAnswerNotice {
 public:
  explicit LateAnswerNotice(SingleInstance::StillWaiting stillWaiting, qint64 process)
      : clock_(platform::Clock::shared()), state_(std::make_shared<State>()) {
    if (!stillWaiting) return;
    // On the clock's thread: under the lock, so that no notice comes once the forward has ended.
    id_ = clock_->schedule(clock_->after(SingleInstance::kAnswerNoticeDelay),
                           [state = state_, stillWaiting = std::move(stillWaiting), process] {
                             std::lock_guard lock(state->mutex);
                             if (!state->over) stillWaiting(process);
                           });
  }
  ~LateAnswerNotice() {
    {
      std::lock_guard lock(state_->mutex);
      state_->over = true;
    }
    clock_->unschedule(id_);
  }
  LateAnswerNotice(const LateAnswerNotice&) = delete;
  LateAnswerNotice& operator=(const LateAnswerNotice&) = delete;

 private:
  struct State {
    std::mutex mutex;
    bool over = false;
  };
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<State> state_;
  platform::Clock::TimerId id_ = 0;
};

// What a launch asks of the running instance, as the notices on standard error say it.
QString launchRequest(const CommandLine& launch) {
  if (launch.files.size() == 1) return QStringLiteral("to open “%1”").arg(launch.files.front().fileName());
  if (!launch.files.empty()) return QStringLiteral("to open %1 files").arg(launch.files.size());
  if (!launch.shortcutType.isEmpty()) return QStringLiteral("to start the new document");
  return QStringLiteral("to show its window");
}

// What a launch whose request was not taken says of its files: they were neither opened nor moved.
QString leftWhereTheyAre(const CommandLine& launch) {
  if (launch.files.size() == 1)
    return QStringLiteral("; “%1” stays where it is").arg(launch.files.front().fileName());
  if (!launch.files.empty()) return QStringLiteral("; the files stay where they are");
  return {};
}

// The running instance's process, known by a handle that no later process with the same id can
// take (where the kernel gives one): whether it has ended for a launch (platform::processHasEnded).
class ProcessWatch {
 public:
  explicit ProcessWatch(qint64 process)
      : process_(process), handle_(int(::syscall(SYS_pidfd_open, pid_t(process), 0))) {}
  ~ProcessWatch() {
    if (handle_ >= 0) ::close(handle_);
  }
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  // Whether it has ended, waiting for that up to `wait`. The handle tells of the whole process's
  // end at once; a process that is being killed, one of its threads held in a system call that
  // does not return (a disk that stopped answering), is looked at every kStatePollInterval.
  bool ended(std::chrono::milliseconds wait) const {
    const QDeadlineTimer deadline(wait);
    for (;;) {
      if (handle_ >= 0) {
        pollfd ready = {handle_, POLLIN, 0};
        const auto slice = std::min<qint64>(deadline.remainingTime(), kStatePollInterval.count());
        const int answer = ::poll(&ready, 1, int(slice));
        if (answer > 0) return true;
        if (answer < 0 && errno != EINTR) return platform::processHasEnded(pid_t(process_));
      }
      if (platform::processHasEnded(pid_t(process_))) return true;
      if (deadline.hasExpired()) return false;
      if (handle_ < 0) std::this_thread::sleep_for(kStatePollInterval);
    }
  }

 private:
  static constexpr std::chrono::milliseconds kStatePollInterval{50};
  qint64 process_;
  int handle_;
};

// Held by a launch while it takes over a stale socket, so that two launches that both found the
// running instance gone decide one after the other: the second finds the first listening. The
// lock file lies beside the socket and goes when the lock does; a launch that took the lock on a
// file removed meanwhile takes it again on the file that is there now.
class TakeOverLock {
 public:
  explicit TakeOverLock(const QString& name)
      : path_((QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + name + QStringLiteral(".lock")).toLocal8Bit()) {
    platform::FileLockOptions options;
    options.create = true;
    options.wait = true;
    options.stillAtName = true;
    // Taken over without the lock when the socket's folder refuses files, or holds something else
    // under the lock's name.
    fd_ = platform::lockFile(path_.constData(), options).fd;
  }
  ~TakeOverLock() {
    if (fd_ < 0) return;
    ::unlink(path_.constData());
    ::close(fd_);
  }
  TakeOverLock(const TakeOverLock&) = delete;
  TakeOverLock& operator=(const TakeOverLock&) = delete;

 private:
  QByteArray path_;
  int fd_ = -1;
};

// A process that is being killed keeps its sockets until the system has ended it (a busy machine
// takes its time; a thread held by a disk that stopped answering holds them as long): its socket
// is waited for until it takes no connection of its process, within the guard; whether it is
// free.
bool socketFreed(const QString& name, qint64 process, const QDeadlineTimer& guard) {
  constexpr std::chrono::milliseconds kLookInterval{50};
  for (;;) {
    if (thisUsersListener(name) != process) return true;
    if (guard.hasExpired()) return false;
    std::this_thread::sleep_for(kLookInterval);
  }
}

enum class HandOver { taken, quitting, closed, hung };

// Reads the instance's next answer, a line, waiting up to `guard` for it while the connection
// holds; empty when it closed first or the guard passed.
QByteArray answerLine(QLocalSocket& socket, const QDeadlineTimer& guard) {
  constexpr int kLongestAnswer = 16;
  QByteArray answer;
  while (!answer.endsWith('\n') && answer.size() < kLongestAnswer) {
    if (socket.bytesAvailable() == 0) {
      if (socket.state() != QLocalSocket::ConnectedState) break;
      if (!socket.waitForReadyRead(int(std::max<qint64>(guard.remainingTime(), 0)))) break;
    }
    answer += socket.read(1);
  }
  return answer.endsWith('\n') ? answer : QByteArray();
}

// Confirms a kTaking: from here on the instance acts on the request, unless its quit began before
// it read the confirmation. Then it answers kQuitting (quitting), and the launch waits for its end
// as for any quitting instance; otherwise it takes the request and closes the connection (taken).
// An instance that reads the confirmation only after the guard acts on it then: taken too. closed
// when the confirmation did not go out on a connection the instance still holds.
HandOver confirm(QLocalSocket& socket, const QDeadlineTimer& guard) {
  socket.write(SingleInstance::kConfirmation);
  while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState) {
    if (!socket.waitForBytesWritten(int(std::max<qint64>(guard.remainingTime(), 0)))) break;
  }
  if (socket.bytesToWrite() > 0) return HandOver::closed;
  return answerLine(socket, guard) == SingleInstance::kQuitting ? HandOver::quitting : HandOver::taken;
}

// Writes a launch's frame and waits for the instance's answer, ending early when the instance
// closes the connection (it ended, or dropped the message); hung at `guard`. A kTaking is
// confirmed here.
HandOver handOver(QLocalSocket& socket, const QByteArray& frame, const QDeadlineTimer& guard) {
  socket.write(frame);
  if (!socket.waitForBytesWritten(int(guard.remainingTime())) && socket.bytesToWrite() > 0 &&
      socket.state() == QLocalSocket::ConnectedState) {
    return HandOver::hung;
  }
  const QByteArray answer = answerLine(socket, guard);
  if (answer == SingleInstance::kTaking) return confirm(socket, guard);
  if (answer == SingleInstance::kQuitting) return HandOver::quitting;
  return socket.state() == QLocalSocket::ConnectedState && answer.isEmpty() ? HandOver::hung : HandOver::closed;
}

// After kQuitting: waits for the instance's process to end, or for a kTaking on the connection
// (its quit was called off), within `guard`.
HandOver awaitEndOfQuitting(QLocalSocket& socket, const ProcessWatch& watch, const QDeadlineTimer& guard) {
  constexpr int kSliceMs = 50;
  for (;;) {
    if (watch.ended(std::chrono::milliseconds{0})) return HandOver::closed;
    if (guard.hasExpired()) return HandOver::hung;
    if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) {
      // Its connections go before its process does: the end is waited for by the handle.
      return watch.ended(std::chrono::milliseconds{std::max<qint64>(guard.remainingTime(), 0)}) ? HandOver::closed
                                                                                                   : HandOver::hung;
    }
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kSliceMs)) continue;
    const QDeadlineTimer slice(kSliceMs);
    const QByteArray answer = answerLine(socket, slice);
    if (answer != SingleInstance::kTaking) continue;
    // The quit was called off. A quit begun again before the confirmation was read keeps it
    // waiting.
    const HandOver confirmed = confirm(socket, guard);
    if (confirmed != HandOver::quitting) return confirmed;
  }
}

// A launch answered kQuitting: deliveredOnceQuitCalledOff when the quit is called off and the
// instance takes the request after all; instanceEnded once its process has ended and its socket is free; failed at
// the guard, the connection closed unconfirmed.
SingleInstance::Forwarding quittingEnded(QLocalSocket& socket, const QString& name, qint64 process,
                                         const ProcessWatch& watch, const QDeadlineTimer& guard) {
  const HandOver outcome = awaitEndOfQuitting(socket, watch, guard);
  if (outcome == HandOver::taken) return SingleInstance::Forwarding::deliveredOnceQuitCalledOff;
  if (outcome == HandOver::closed && socketFreed(name, process, guard)) return SingleInstance::Forwarding::instanceEnded;
  socket.abort();
  return SingleInstance::Forwarding::failed;
}

}  // namespace

QString SingleInstance::serverName(const std::filesystem::path& dataRoot) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(dataRoot, error);
  if (error) canonical = dataRoot;
  std::string text = canonical.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex();
  return QString("velto-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash.left(kHashCharacters)));
}

SingleInstance::Forwarding SingleInstance::forward(const QString& name, const QByteArray& message,
                                                   StillWaiting stillWaiting) {
  auto socket = std::make_unique<QLocalSocket>();
  socket->connectToServer(name);
  if (!socket->waitForConnected(kConnectTimeoutMs)) return Forwarding::noInstance;
  qint64 process = 0;
  if (!peerIsThisUser(*socket, &process)) return Forwarding::failed;
  // A stopped instance still takes the connection and the bytes (the system does), and answers
  // never: the person hears of it while the launch waits on.
  std::optional<LateAnswerNotice> notice(std::in_place, std::move(stillWaiting), process);
  // Taken while the connection holds the instance's process id to that process.
  const ProcessWatch watch(process);
  QByteArray frame(kHeaderBytes, '\0');
  qToBigEndian<quint32>(quint32(message.size()), frame.data());
  frame += message;
  const QDeadlineTimer guard(std::chrono::duration_cast<std::chrono::milliseconds>(acknowledgementHangGuard()));
  for (int dropped = 1;; ++dropped) {
    switch (handOver(*socket, frame, guard)) {
      case HandOver::taken:
        return Forwarding::delivered;
      case HandOver::hung:
        // Closed unconfirmed: the instance that reads the message later does nothing with it.
        socket->abort();
        return Forwarding::failed;
      case HandOver::quitting:
        notice.reset();
        log::system(QString("The running Velto (process %1) is quitting; waiting for it to end").arg(process));
        return quittingEnded(*socket, name, process, watch, guard);
      case HandOver::closed:
        break;
    }
    // Closed unanswered: the instance dropped the message and listens on, or it is ending (it was
    // quitting and held its socket only through its last waits, or it was killed). A launch goes
    // on in its place once it has ended, never while it runs.
    if (watch.ended(std::chrono::milliseconds{0})) {
      return socketFreed(name, process, guard) ? Forwarding::instanceEnded : Forwarding::failed;
    }
    std::unique_ptr<QLocalSocket> again;
    if (thisUsersListener(name, &again) == process) {
      // It listens on, or has not closed its socket yet (its connections may close first): asked
      // again, an instance on its way out closes this connection with its socket.
      if (dropped == kDropsBeforeRefusal) return Forwarding::failed;
      socket = std::move(again);
      continue;
    }
    log::system(QString("The running Velto (process %1) closed the connection without an answer and no longer "
                        "listens; waiting for it to end")
                    .arg(process));
    const bool ended = watch.ended(std::chrono::milliseconds{std::max<qint64>(guard.remainingTime(), 0)});
    return ended && socketFreed(name, process, guard) ? Forwarding::instanceEnded : Forwarding::failed;
  }
}

QString SingleInstance::refusalNotice(const CommandLine& launch) {
  return QStringLiteral("velto: the running Velto did not take the request %1%2")
      .arg(launchRequest(launch), leftWhereTheyAre(launch));
}

QString SingleInstance::unreachableNotice(const CommandLine& launch, qint64 process, const QString& socket) {
  const QString holder = process > 0 ? QStringLiteral("the Velto running on this data root (process %1) takes no "
                                                      "requests at %2")
                                           .arg(process)
                                           .arg(socket)
                                     : QStringLiteral("the Velto running on this data root has not said where it "
                                                      "takes requests");
  return QStringLiteral("velto: %1, so the request %2 was not handed over%3")
      .arg(holder, launchRequest(launch), leftWhereTheyAre(launch));
}

QString SingleInstance::endedNotice(const CommandLine& launch) {
  return QStringLiteral("velto: the running Velto ended before it took the request %1; this launch goes on in its place")
      .arg(launchRequest(launch));
}

QString SingleInstance::takenOnceQuitCalledOffNotice(const CommandLine& launch) {
  return QStringLiteral("velto: the running Velto called its quit off and took the request %1")
      .arg(launchRequest(launch));
}

QString SingleInstance::noRequestsNotice(const CommandLine& launch, qint64 process, const QString& why) {
  return QStringLiteral("velto: the Velto running on this data root (process %1) takes no requests (it %2), so the "
                        "request %3 was not handed over%4")
      .arg(process)
      .arg(why, launchRequest(launch), leftWhereTheyAre(launch));
}

QString SingleInstance::cannotSayNotice(const CommandLine& launch, const QString& why) {
  return QStringLiteral("velto: the Velto running on this data root cannot say where it takes requests (%1), so the "
                        "request %2 was not handed over%3")
      .arg(why, launchRequest(launch), leftWhereTheyAre(launch));
}

QString SingleInstance::sayWhereNotice(const CommandLine& launch, qint64 process, const QString& lockFile) {
  const QString holder =
      process > 0 ? QStringLiteral("the Velto running on this data root (process %1)").arg(process)
                  : QStringLiteral("the Velto running on this data root");
  return QStringLiteral("velto: waiting for %1 to say where it takes requests, %2: “%3” does not say it after %4 "
                        "seconds; still waiting, up to %5")
      .arg(holder, launchRequest(launch), lockFile)
      .arg(kAnswerNoticeDelay.count())
      .arg(QString::fromStdString(platform::durationText(acknowledgementHangGuard())));
}

std::chrono::seconds SingleInstance::acknowledgementHangGuard() {
  const platform::SecondsBounds bounds{std::chrono::seconds{1}, std::chrono::hours{24}, /*whole=*/true};
  return std::chrono::duration_cast<std::chrono::seconds>(
      platform::environmentSeconds(kAcknowledgementHangGuardVariable, kAcknowledgementHangGuard, bounds));
}

QString SingleInstance::waitNotice(const CommandLine& launch, qint64 process) {
  const QString waitedFor = launchRequest(launch);
  return QStringLiteral(
             "velto: waiting for the Velto already running (process %1) %2: no answer after %3 seconds; "
             "still waiting, up to %4")
      .arg(process)
      .arg(waitedFor)
      .arg(kAnswerNoticeDelay.count())
      .arg(QString::fromStdString(platform::durationText(acknowledgementHangGuard())));
}

bool SingleInstance::isRunning(const QString& name) { return thisUsersListener(name) != 0; }

SingleInstance::SingleInstance(Receiver receiver, QObject* parent)
    : QObject(parent), receiver_(std::move(receiver)), server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(const QString& name) {
  // A socket under the name is taken over only when nothing listens on it (a crashed or killed
  // instance's), never from an instance that runs, such as another launch that took it over
  // first. Asked first: listening for this user only puts the new socket in place of whatever is
  // under the name, a running instance's too.
  const TakeOverLock lock(name);
  if (isRunning(name)) return false;
  if (server_->listen(name)) return true;
  if (server_->serverError() != QAbstractSocket::AddressInUseError) return false;
  QLocalServer::removeServer(name);
  return server_->listen(name);
}

QString SingleInstance::fullServerName() const { return server_->fullServerName(); }

void SingleInstance::setQuitting(bool quitting) {
  quitting_ = quitting;
  if (quitting) return;
  // The quit was called off: the launches told otherwise and still waiting are taken after all.
  for (const QPointer<QLocalSocket>& socket : std::exchange(toldQuitting_, {})) {
    if (socket != nullptr && socket->state() == QLocalSocket::ConnectedState) offer(socket);
  }
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peerIsThisUser(*socket)) {
      drop(socket, "it comes from another user");
      continue;
    }
    socket->setReadBufferSize(kHeaderBytes + kMaxMessageBytes + kConfirmation.size());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      // What came before the close counts: a confirmation the launch sent before it left.
      if (socket->bytesAvailable() > 0) read(socket);
      if (socket->property(kDoneProperty).toBool()) {
        socket->deleteLater();
        return;
      }
      switch (Stage(socket->property(kStageProperty).toInt())) {
        case Stage::reading:
          if (!socket->property(kBufferProperty).toByteArray().isEmpty()) {
            drop(socket, "it ended before it was whole");
            return;
          }
          break;
        case Stage::offered:
          // The launch gave up waiting, and told its person that its files stay where they are.
          drop(socket, "its launch gave up before it was taken");
          return;
        case Stage::toldQuitting:
          break;
      }
      socket->deleteLater();
    });
    if (socket->bytesAvailable() > 0) read(socket);
  }
}

void SingleInstance::offer(QLocalSocket* socket) {
  socket->setProperty(kStageProperty, int(Stage::offered));
  socket->write(kTaking);
  socket->flush();
}

void SingleInstance::read(QLocalSocket* socket) {
  if (socket->property(kDoneProperty).toBool()) return;
  QByteArray buffer = socket->property(kBufferProperty).toByteArray();
  buffer += socket->read(kHeaderBytes + kMaxMessageBytes + kConfirmation.size() - buffer.size());
  socket->setProperty(kBufferProperty, buffer);
  if (buffer.size() < kHeaderBytes) return;
  const quint32 length = qFromBigEndian<quint32>(buffer.constData());
  if (length > quint32(kMaxMessageBytes)) {
    drop(socket, QString("%1 bytes is more than %2").arg(length).arg(kMaxMessageBytes));
    return;
  }
  if (buffer.size() < kHeaderBytes + int(length)) return;
  const auto launch = CommandLine::fromForwardedMessage(buffer.mid(kHeaderBytes, int(length)));
  if (!launch) {
    drop(socket, "it is not a launch");
    return;
  }
  const QByteArray after = buffer.mid(kHeaderBytes + int(length));
  switch (Stage(socket->property(kStageProperty).toInt())) {
    case Stage::reading:
      if (!after.isEmpty()) {
        drop(socket, "it said more than its launch before it was answered");
        return;
      }
      if (quitting_) {
        socket->setProperty(kStageProperty, int(Stage::toldQuitting));
        toldQuitting_.emplace_back(socket);
        socket->write(kQuitting);
        socket->flush();
      } else {
        offer(socket);
      }
      return;
    case Stage::toldQuitting:
      if (!after.isEmpty()) drop(socket, "it said more than its launch before it was answered");
      return;
    case Stage::offered:
      break;
  }
  if (after.size() < kConfirmation.size()) return;
  if (after != kConfirmation) {
    drop(socket, "its launch did not confirm it");
    return;
  }
  if (quitting_) {
    if (socket->state() == QLocalSocket::ConnectedState) {
      // Confirmed as the quit began: not taken. The launch, told so, waits for the end of the quit
      // as any launch told it quits; when the quit is called off it is offered again.
      socket->setProperty(kBufferProperty, buffer.left(kHeaderBytes + int(length)));
      socket->setProperty(kStageProperty, int(Stage::toldQuitting));
      toldQuitting_.emplace_back(socket);
      socket->write(kQuitting);
      socket->flush();
      return;
    }
    // Confirmed as the quit began by a launch that has left since, thinking it taken (one of a
    // version before the launch waited to hear). Nothing is done with it, and the person hears
    // which files stay where they are.
    socket->setProperty(kDoneProperty, true);
    socket->disconnectFromServer();
    std::fprintf(stderr, "%s\n",
                 qPrintable(QStringLiteral("velto: Velto began to quit as another launch handed over its request %1, "
                                           "and did not take it%2")
                                .arg(launchRequest(*launch), leftWhereTheyAre(*launch))));
    return;
  }
  socket->setProperty(kDoneProperty, true);
  socket->disconnectFromServer();
  if (receiver_) receiver_(*launch);
}

}  // namespace ui
