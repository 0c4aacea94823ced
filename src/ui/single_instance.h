#pragma once
// The requests of later launches to the running instance: it listens on a local socket that only
// the user can reach; a later launch hands its shortcut and files to it and leaves. Which process
// is the instance is decided by the data root's lock (platform::InstanceLock), never by the
// socket: its holder listens and writes where, a launch that cannot take the lock hands over to
// the socket the holder wrote. One process per data root is what keeps the document files' unique
// names safe: every writer runs on that process's one document queue. GUI thread.
//
// The wire: a 4-byte big-endian length, then that many bytes of the forwarded JSON message (at
// most kMaxMessageBytes). The running instance answers kTaking, and acts on the message only once
// the launch has answered that with kConfirmation (then it closes the connection): a launch that
// gave up before (its closed connection) withdraws the message, whenever the instance comes to
// read it. An instance that is quitting answers kQuitting, to the message or to a confirmation
// that meets the start of its quit, and keeps the connection: the launch waits for it to end and
// goes on in its place, unless the quit is called off, when kTaking follows. A malformed or oversized
// message is dropped with one log line and no answer. Both ends check the peer's credentials: a
// process of another user is never talked to.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace ui {

struct CommandLine;

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxMessageBytes = 64 * 1024;
  static constexpr int kHeaderBytes = 4;
  static constexpr int kConnectTimeoutMs = 2000;
  // A running instance answers from its event loop, which a busy machine can keep away for a long
  // while; a launch waits for it as long as the connection stays open (an instance that dies closes
  // it). This bound only guards against an instance that lives but never reads.
  static constexpr std::chrono::seconds kAcknowledgementHangGuard = std::chrono::minutes{5};
  static constexpr const char* kAcknowledgementHangGuardVariable = "VELTO_LAUNCH_ANSWER_WAIT_SECONDS";
  // The bound a launch keeps: the environment variable when it holds a whole number of seconds from
  // 1 up to a day (platform::environmentSeconds), else kAcknowledgementHangGuard. The environment
  // only: a launch that hands over touches nothing of the data root, the user defaults included.
  // Any thread.
  static std::chrono::seconds acknowledgementHangGuard();
  // A launch that has no answer this long after it handed its message over says so (a stopped
  // instance answers never, and a file manager shows nothing of a launch that waits), measured on
  // platform::Clock.
  static constexpr std::chrono::seconds kAnswerNoticeDelay{3};
  static inline const QByteArray kTaking = QByteArrayLiteral("taking\n");
  static inline const QByteArray kQuitting = QByteArrayLiteral("quitting\n");
  static inline const QByteArray kConfirmation = QByteArrayLiteral("go\n");

  // Called on the GUI thread for every well-formed message received.
  using Receiver = std::function<void(const CommandLine& launch)>;

  // The server name for a data root: the user id and a hash of the root's canonical path.
  static QString serverName(const std::filesystem::path& dataRoot);

  // instanceEnded: the running instance answered that it is quitting, or closed the connection
  // unanswered, and has ended since (it held its socket through its last waits, or it was
  // killed): the launch goes on in its place. deliveredOnceQuitCalledOff: it answered that it is
  // quitting, then its quit was called off and it took the request.
  enum class Forwarding { delivered, deliveredOnceQuitCalledOff, noInstance, instanceEnded, failed };
  // Called once when the running instance (its process id) has not answered within
  // kAnswerNoticeDelay; the launch goes on waiting. On the clock's thread, never after forward
  // returned.
  using StillWaiting = std::function<void(qint64 process)>;
  // Connects to a running instance (`name`: a server name or the socket's full path) and hands it
  // `message`: delivered once the launch confirmed the instance's kTaking. noInstance when nothing
  // listens (no socket, or a stale one left by a crashed instance); instanceEnded when the
  // instance answers kQuitting, or closes the connection unanswered, and its process ends: once it
  // has ended, never while it still runs (one that stopped listening or is quitting is waited for,
  // within the hang guard); failed when the listener is not this user's, when it closes the
  // connection unanswered again and listens on (it drops the message), or at the hang guard: the
  // connection is closed unconfirmed then, and the instance does nothing with the message. A
  // confirmation the instance has not read at the hang guard counts as delivered: it acts on it
  // when it reads it.
  static Forwarding forward(const QString& name, const QByteArray& message, StillWaiting stillWaiting = {});
  // What a launch that waits says on standard error: what it waits for, and that it goes on.
  static QString waitNotice(const CommandLine& launch, qint64 process);
  // What a launch says on standard error when the running instance did not take it: the files it
  // named stay where they are.
  static QString refusalNotice(const CommandLine& launch);
  // What a launch says on standard error when another process holds the data root (`process`) and
  // takes no request at `socket`: its socket file went (a temporary-folder cleaner), or it has
  // not said where it listens.
  static QString unreachableNotice(const CommandLine& launch, qint64 process, const QString& socket);
  // What a launch says on standard error when the running instance ended before it took it, and
  // the launch runs in its place.
  static QString endedNotice(const CommandLine& launch);
  // What a launch says on standard error when the running instance, which had answered that it
  // quits, called its quit off and took the request.
  static QString takenOnceQuitCalledOffNotice(const CommandLine& launch);
  // What a launch says on standard error when another process holds the data root (`process`) and
  // said that it takes no requests, and why (words that follow "it").
  static QString noRequestsNotice(const CommandLine& launch, qint64 process, const QString& why);
  // What a launch says on standard error when the process that holds the data root has not said
  // where it takes requests and cannot say it: `why`, in words
  // (platform::InstanceLock::whyNothingCanBeSaid).
  static QString cannotSayNotice(const CommandLine& launch, const QString& why);
  // What a launch says on standard error when the process that holds the data root (`process`, 0
  // when unknown) has not said where it takes requests within kAnswerNoticeDelay, in the file at
  // `lockFile`; it goes on waiting, up to the hang guard.
  static QString sayWhereNotice(const CommandLine& launch, qint64 process, const QString& lockFile);

  // Whether an instance of this user listens under `name`.
  static bool isRunning(const QString& name);

  explicit SingleInstance(Receiver receiver, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Listens under `name`, for this user only; a stale socket under the name (nothing listens on
  // it) is removed and taken over, by one launch at a time. False when it cannot listen, or when
  // another instance listens under the name.
  bool listen(const QString& name);
  QString fullServerName() const;

  // While the instance quits (its window closes, the documents being saved) a launch's request is
  // answered kQuitting instead of being taken; when the quit is called off, those still waiting
  // are answered kTaking.
  void setQuitting(bool quitting);
  bool isQuitting() const { return quitting_; }

 private:
  void accept();
  void read(QLocalSocket* socket);
  // Answers kTaking to a launch whose whole message has been read.
  void offer(QLocalSocket* socket);

  Receiver receiver_;
  QLocalServer* server_;  // owned as a child
  bool quitting_ = false;
  // The connections answered kQuitting, until they close.
  std::vector<QPointer<QLocalSocket>> toldQuitting_;
};

}  // namespace ui
