#include "ui/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QVariant>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/clock.h"
#include "ui/command_line.h"
#include "ui/log.h"

namespace ui {

namespace {

constexpr const char* kBufferProperty = "veltoMessage";
constexpr const char* kDoneProperty = "veltoDone";
constexpr int kHashCharacters = 16;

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

// "5 minutes", "1 minute", "90 seconds".
QString spanText(std::chrono::seconds span) {
  const long long seconds = span.count();
  if (seconds % 60 == 0) return seconds == 60 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(seconds / 60);
  return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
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
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return Forwarding::noInstance;
  qint64 process = 0;
  if (!peerIsThisUser(socket, &process)) return Forwarding::failed;
  // A stopped instance still takes the connection and the bytes (the system does), and answers
  // never: the person hears of it while the launch waits on.
  const LateAnswerNotice notice(std::move(stillWaiting), process);
  QByteArray frame(kHeaderBytes, '\0');
  qToBigEndian<quint32>(quint32(message.size()), frame.data());
  frame += message;
  socket.write(frame);
  // A wait ends early when the instance closes the connection (it died, or dropped the message).
  const QDeadlineTimer guard(std::chrono::duration_cast<std::chrono::milliseconds>(acknowledgementHangGuard()));
  if (!socket.waitForBytesWritten(int(guard.remainingTime())) && socket.bytesToWrite() > 0) return Forwarding::failed;
  QByteArray answer;
  while (answer.size() < kAcknowledgement.size()) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(guard.remainingTime()))) break;
    answer += socket.read(kAcknowledgement.size() - answer.size());
  }
  return answer == kAcknowledgement ? Forwarding::delivered : Forwarding::failed;
}

QString SingleInstance::refusalNotice(const CommandLine& launch) {
  return QStringLiteral("velto: the running Velto did not take the request %1").arg(launchRequest(launch));
}

std::chrono::seconds SingleInstance::acknowledgementHangGuard() {
  const char* setting = std::getenv(kAcknowledgementHangGuardVariable);
  if (setting == nullptr || *setting == '\0') return kAcknowledgementHangGuard;
  long long seconds = 0;
  const char* end = setting + std::strlen(setting);
  const auto [stop, error] = std::from_chars(setting, end, seconds);
  constexpr long long kLongestSeconds = 24 * 60 * 60;
  if (error == std::errc() && stop == end && seconds >= 1 && seconds <= kLongestSeconds) {
    return std::chrono::seconds{seconds};
  }
  log::system(QString("%1 is not a whole number of seconds from 1 up to a day: \"%2\"")
                  .arg(kAcknowledgementHangGuardVariable, QString::fromLocal8Bit(setting)));
  return kAcknowledgementHangGuard;
}

QString SingleInstance::waitNotice(const CommandLine& launch, qint64 process) {
  const QString waitedFor = launchRequest(launch);
  return QStringLiteral(
             "velto: waiting for the Velto already running (process %1) %2: no answer after %3 seconds; "
             "still waiting, up to %4")
      .arg(process)
      .arg(waitedFor)
      .arg(kAnswerNoticeDelay.count())
      .arg(spanText(acknowledgementHangGuard()));
}

bool SingleInstance::isRunning(const QString& name) {
  QLocalSocket socket;
  socket.connectToServer(name);
  const bool running = socket.waitForConnected(kConnectTimeoutMs) && peerIsThisUser(socket);
  socket.abort();
  return running;
}

SingleInstance::SingleInstance(Receiver receiver, QObject* parent)
    : QObject(parent), receiver_(std::move(receiver)), server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(const QString& name) {
  if (server_->listen(name)) return true;
  if (server_->serverError() != QAbstractSocket::AddressInUseError) return false;
  // Nobody answered on it (the caller tried to forward first): a crashed instance's socket.
  QLocalServer::removeServer(name);
  return server_->listen(name);
}

QString SingleInstance::fullServerName() const { return server_->fullServerName(); }

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peerIsThisUser(*socket)) {
      drop(socket, "it comes from another user");
      continue;
    }
    socket->setReadBufferSize(kHeaderBytes + kMaxMessageBytes);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [socket] {
      if (!socket->property(kDoneProperty).toBool() && !socket->property(kBufferProperty).toByteArray().isEmpty()) {
        drop(socket, "it ended before it was whole");
        return;
      }
      socket->deleteLater();
    });
    if (socket->bytesAvailable() > 0) read(socket);
  }
}

void SingleInstance::read(QLocalSocket* socket) {
  if (socket->property(kDoneProperty).toBool()) return;
  QByteArray buffer = socket->property(kBufferProperty).toByteArray();
  buffer += socket->read(kHeaderBytes + kMaxMessageBytes - buffer.size());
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
  socket->setProperty(kDoneProperty, true);
  socket->write(kAcknowledgement);
  socket->flush();
  socket->disconnectFromServer();
  if (receiver_) receiver_(*launch);
}

}  // namespace ui
