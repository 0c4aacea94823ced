/*
 * Connects pasteboard items to the desktop clipboard. Every read and write runs synchronously on
 * the main queue. A write puts the first item on the clipboard as MIME data, adds a private mark
 * made of the process id and a write counter, and keeps every item. A read returns the kept items
 * while the clipboard still carries that mark, and otherwise converts the current MIME data into a
 * single item. changeCount_ rises on each clipboard change signal.
 */
#include "ui/qt_clipboard_backend.h"

#include <QApplication>
#include <QClipboard>

#include "platform/main_queue.h"
#include "ui/clipboard_items.h"

namespace ui {

namespace {
constexpr const char* kMarkFormat = "application/x-velto-pasteboard-mark";
}  // namespace

QtClipboardBackend::QtClipboardBackend() {
  // The counter is atomic because changeCount() may be read from any thread.
  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++changeCount_; });
}

QtClipboardBackend::~QtClipboardBackend() = default;

std::vector<platform::PasteboardItem> QtClipboardBackend::items() const {
  std::vector<platform::PasteboardItem> result;
  // sync blocks the calling thread until readOnMain has run, so result can be captured by
  // reference.
  platform::MainQueue::shared()->sync([&] { result = readOnMain(); });
  return result;
}

void QtClipboardBackend::setItems(std::vector<platform::PasteboardItem> items) {
  platform::MainQueue::shared()->sync([&] { writeOnMain(std::move(items)); });
}

std::vector<platform::PasteboardItem> QtClipboardBackend::readOnMain() const {
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (mime == nullptr) return {};
  // A matching mark means the clipboard still holds this backend's last write, so every item comes
  // back, not only the first.
  if (!lastMark_.isEmpty() && mime->data(kMarkFormat) == lastMark_) return lastSet_;
  ClipboardItem item = itemFrom(*mime);
  if (item.empty()) return {};
  return {platform::PasteboardItem(item.begin(), item.end())};
}

void QtClipboardBackend::writeOnMain(std::vector<platform::PasteboardItem> items) {
  const long before = changeCount_.load();
  QClipboard* clipboard = QApplication::clipboard();
  if (items.empty()) {
    clipboard->clear();
    lastSet_.clear();
    lastMark_.clear();
  } else {
    std::unique_ptr<QMimeData> mime = mimeDataFor(ClipboardItem(items.front().begin(), items.front().end()));
    // The process id keeps marks apart between programs, and the counter keeps them apart between
    // writes in this process.
    lastMark_ = QByteArray::number(QCoreApplication::applicationPid()) + "." + QByteArray::number(++writes_);
    mime->setData(kMarkFormat, lastMark_);
    lastSet_ = std::move(items);
    clipboard->setMimeData(mime.release());  // the clipboard owns it from here
  }
  // If the change signal already arrived during the write, the count has moved and is not raised a
  // second time.
  if (changeCount_.load() == before) ++changeCount_;  // a clipboard that does not signal its own changes
}

}  // namespace ui
