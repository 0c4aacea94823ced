#pragma once
// Closing the window quits the program, from its close button or Ctrl+Q. Before it does, what is
// being edited becomes a change (a stroke under way, a text being typed), every open document
// with unsaved changes is saved, each on its own file queue (nothing waits on the GUI thread), and
// the window closes once they are written and every copy of a document still being written
// ("(recovered)", "(other version)") has ended; the unsaved changes of a file that went, which no
// copy holds, are written again first. When one cannot be written or such a copy failed (a full
// disk, a file that may not be changed), an alert names each such document with what failed and
// why, and asks: "Quit Anyway" drops their changes and closes the window, "Cancel" keeps the
// program and the changes, so the person can export them (those of a file that went are written
// again by themselves). SIGTERM does not come here: it quits at once, and quitting's own save
// keeps what it cannot write to the file in a copy, naming on standard error where, or what it
// could not keep. GUI thread.
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

namespace platform {
class Document;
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

  explicit QuitGuard(Window* window);

  // A close of the window was asked for: true when it may close now. Otherwise the documents are
  // being saved or the person is being asked, and the window is closed again once that is the
  // answer; further requests meanwhile are let go.
  bool allowsClose();

  // The alert's message for the documents that could not be written.
  static QString message(const std::vector<std::shared_ptr<platform::Document>>& unwritten);

 private:
  enum class Step { idle, saving, asking, quitting };
  void didSave(const std::vector<std::shared_ptr<platform::Document>>& unwritten);
  void quit();

  QPointer<Window> window_;
  Step step_ = Step::idle;
};

}  // namespace ui
