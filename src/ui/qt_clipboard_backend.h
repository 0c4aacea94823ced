#pragma once
// Backs the platform's general pasteboard with the desktop clipboard. The first item travels
// through the clipboard (PNG both as bytes and as an image, GIF as "image/gif", other types under
// private MIME names); while the clipboard still holds what this backend put there, every item
// reads back exactly as it was set.
#include <QObject>
#include <QByteArray>

#include <atomic>
#include <vector>

#include "platform/pasteboard.h"

namespace ui {

class QtClipboardBackend final : public QObject, public platform::PasteboardBackend {
  Q_OBJECT
 public:
  // Made on the GUI thread once the QApplication exists.
  QtClipboardBackend();
  ~QtClipboardBackend() override;

  // Any thread: work on the clipboard happens on the GUI thread (other threads wait for it).
  std::vector<platform::PasteboardItem> items() const override;
  void setItems(std::vector<platform::PasteboardItem> items) override;
  long changeCount() const override { return changeCount_.load(); }

 private:
  std::vector<platform::PasteboardItem> readOnMain() const;
  void writeOnMain(std::vector<platform::PasteboardItem> items);

  std::atomic<long> changeCount_{0};
  // GUI thread only: what was set last, and the mark its MIME data carries (so a clipboard that
  // another program has changed since is read afresh).
  std::vector<platform::PasteboardItem> lastSet_;
  QByteArray lastMark_;
  quint64 writes_ = 0;
};

}  // namespace ui
