#pragma once
// SIGTERM and SIGINT end the program through the event loop, so that quitting saves the open
// documents (Qt's aboutToQuit, which the application host maps to will-terminate). Unlike closing
// the window they ask nothing: a document that cannot be written is named on standard error. A
// self-pipe carries the signal out of the handler. GUI thread.
#include <QObject>

class QSocketNotifier;

namespace ui {

class QuitSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; a second live instance is refused (false from isInstalled()).
  explicit QuitSignals(QObject* parent = nullptr);
  // Restores the handlers that were there before.
  ~QuitSignals() override;
  bool isInstalled() const { return installed_; }

 private:
  void drain();

  bool installed_ = false;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ui
