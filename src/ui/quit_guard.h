#pragma once
// Closing the window quits the program, from its close button or Ctrl+Q. Before it does, what is
// being edited becomes a change (a stroke under way, a text being typed), every open document
// with unsaved changes is saved, each on its own file queue (nothing waits on the GUI thread), and
// the window closes once they are written and every copy of a document still being written
// ("(recovered)", "(other version)") has ended; the unsaved changes of a file that went, which no
// copy holds, are written again first. When one cannot be written or such a copy failed (a full
// disk, a file that may not be changed), an alert names each such document with what failed and
// why, and asks: "Quit Anyway" closes the window, and quitting's own save keeps their changes in
// "(recovered)" copies wherever a place takes them (beside the file, the recovery folder, the
// system's temporary folder), as a quit by signal does; "Cancel" keeps the program and the
// changes, so the person can export them (those of a file that went are written
// again by themselves). SIGTERM does not come here: it quits at once, and quitting's own save
// keeps what it cannot write to the file in a copy, naming on standard error where, or what it
// could not keep. GUI thread.
//
// A write that does not end (a network mount that no longer answers) would hold the quit in
// silence: a quit still waiting after kWaitNoticeDelay says what it waits for ("Saving “Name”…"),
// and kWaitChoiceDelay later asks whether to keep waiting or to quit anyway. Quit Anyway stops
// waiting for the files of the documents it names: quitting's own save then keeps their unsaved
// changes in "(recovered)" copies where those can be written, without waiting for the files again
// (platform::Document::skipFileWhenQuitting). Keep Waiting shows the waiting again and asks again
// as long after. The delays run on platform::Clock.
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

namespace platform {
class Document;
class Timer;
}

namespace ui {

class AlertController;
class Window;

class QuitGuard : public QObject {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("Quit Without Saving?");
  static inline const QString kQuitTitle = QStringLiteral("Quit Anyway");
  static inline const QString kCancelTitle = QStringLiteral("Cancel");
  static inline const QString kKeepWaitingTitle = QStringLiteral("Keep Waiting");

  // How long a quit waits for the saves in silence before it shows that it waits.
  static constexpr std::chrono::seconds kWaitNoticeDelay{1};
  // How long it then shows that it waits before it offers to quit without waiting (and again
  // after each Keep Waiting).
  static constexpr std::chrono::seconds kWaitChoiceDelay{4};
  // Their settings, in seconds, read as the autosave delay's is (platform::configuredSeconds):
  // tests that drive the real program set them so that no delay passes between their steps.
  static constexpr const char* kWaitNoticeDelayVariable = "VELTO_QUIT_NOTICE_DELAY_SECONDS";
  static constexpr const char* kWaitNoticeDelayKey = "VeltoQuitNoticeDelaySeconds";
  static constexpr const char* kWaitChoiceDelayVariable = "VELTO_QUIT_CHOICE_DELAY_SECONDS";
  static constexpr const char* kWaitChoiceDelayKey = "VeltoQuitChoiceDelaySeconds";
  // The delays in force, read each time the quit starts to wait for them.
  static std::chrono::milliseconds waitNoticeDelay();
  static std::chrono::milliseconds waitChoiceDelay();

  explicit QuitGuard(Window* window);
  ~QuitGuard() override;

  // A close of the window was asked for: true when it may close now. Otherwise the documents are
  // being saved or the person is being asked, and the window is closed again once that is the
  // answer; further requests meanwhile are let go.
  bool allowsClose();

  // Whether the quit has begun and was not called off (quittingChanged says when this changes).
  bool isUnderWay() const { return step_ != Step::idle; }

  // The alert's message for the documents that could not be written.
  static QString message(const std::vector<std::shared_ptr<platform::Document>>& unwritten);

  // The title of the waiting ("Saving “Name”…") for the documents still being written.
  static QString waitTitle(const std::vector<std::shared_ptr<platform::Document>>& writing);
  // What the waiting says below it, and what the offer to quit without waiting says, naming the
  // documents whose unsaved changes that quit keeps in copies instead of their files.
  static QString waitMessage(const std::vector<std::shared_ptr<platform::Document>>& writing);
  static QString choiceMessage(const std::vector<std::shared_ptr<platform::Document>>& unsaved);

 signals:
  // The quit has begun (the documents being saved, the person asked, the window closing), or was
  // called off: what the running instance answers a later launch's request.
  void quittingChanged(bool quitting);

 private:
  enum class Step { idle, saving, asking, quitting };
  class WaitPanel;
  void didSave(const std::vector<std::shared_ptr<platform::Document>>& unwritten);
  void quit();
  // The waiting, shown over the window until the saves end or the choice replaces it.
  void showWaiting();
  void offerChoice();
  void quitWithoutWaiting(const std::vector<std::shared_ptr<platform::Document>>& unsaved);
  // Calls `then` once `delay` has passed on the clock, unless the saves ended first.
  void after(std::chrono::milliseconds delay, void (QuitGuard::*then)());
  // Shows `panel` in place of the one shown now.
  void showPanel(std::shared_ptr<WaitPanel> panel);
  void takeAwayPanel();
  void setStep(Step step);

  QPointer<Window> window_;
  Step step_ = Step::idle;
  std::shared_ptr<platform::Timer> waitTimer_;
  std::shared_ptr<WaitPanel> panel_;  // the waiting or the choice, while one is shown
};

}  // namespace ui
