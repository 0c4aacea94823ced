#pragma once
// One running instance per data root: the first launch listens on a local socket that only the
// user can reach; a later launch hands its shortcut and files to it and leaves. One process per
// data root is what keeps the document files' unique names safe: every writer runs on that
// process's one document queue. GUI thread.
//
// The wire: a 4-byte big-endian length, then that many bytes of the forwarded JSON message (at
// most kMaxMessageBytes); the running instance answers kAcknowledgement once it has taken the
// message. A malformed or oversized message is dropped with one log line and no answer. Both ends
// check the peer's credentials: a process of another user is never talked to.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>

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
  static inline const QByteArray kAcknowledgement = QByteArrayLiteral("ok\n");

  // Called on the GUI thread for every well-formed message received.
  using Receiver = std::function<void(const CommandLine& launch)>;

  // The server name for a data root: the user id and a hash of the root's canonical path.
  static QString serverName(const std::filesystem::path& dataRoot);

  // instanceEnded: the running instance closed the connection unanswered and has ended since (it
  // was quitting and held its socket only through its last waits, or it was killed): the launch
  // goes on in its place.
  enum class Forwarding { delivered, noInstance, instanceEnded, failed };
  // Called once when the running instance (its process id) has not answered within
  // kAnswerNoticeDelay; the launch goes on waiting. On the clock's thread, never after forward
  // returned.
  using StillWaiting = std::function<void(qint64 process)>;
  // Connects to a running instance and hands it `message`, waiting for its acknowledgement.
  // noInstance when nothing listens (no socket, or a stale one left by a crashed instance);
  // instanceEnded when the instance closes the connection without acknowledging and its process
  // ends: once it has ended, never while it still runs (one that stopped listening is waited for,
  // within the hang guard); failed when the listener is not this user's, when it closes the
  // connection unanswered again and listens on (it drops the message), or at the hang guard.
  static Forwarding forward(const QString& name, const QByteArray& message, StillWaiting stillWaiting = {});
  // What a launch that waits says on standard error: what it waits for, and that it goes on.
  static QString waitNotice(const CommandLine& launch, qint64 process);
  // What a launch says on standard error when the running instance did not take it.
  static QString refusalNotice(const CommandLine& launch);
  // What a launch says on standard error when the running instance ended before it took it, and
  // the launch runs in its place.
  static QString endedNotice(const CommandLine& launch);

  // Whether a running instance's process has ended for a launch: it is gone, or a zombie, or every
  // thread it has left is being killed (SIGKILL pending), one held in a system call that does not
  // return (a disk that stopped answering) included: none of its code runs again. Any thread.
  static bool processHasEnded(qint64 process);

  // Whether an instance of this user listens under `name`.
  static bool isRunning(const QString& name);

  explicit SingleInstance(Receiver receiver, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Listens under `name`, for this user only; a stale socket under the name (nothing listens on
  // it) is removed and taken over, by one launch at a time. False when it cannot listen, or when
  // another instance listens under the name.
  bool listen(const QString& name);
  QString fullServerName() const;

 private:
  void accept();
  void read(QLocalSocket* socket);

  Receiver receiver_;
  QLocalServer* server_;  // owned as a child
};

}  // namespace ui
