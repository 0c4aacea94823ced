#pragma once
// Pasteboards: the general one the desktop shares (its backend is in memory until the UI host
// installs the system clipboard) and named ones private to the program. Every call is safe from
// any thread.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/data.h"

namespace platform {

// One pasteboard item: its representations, type identifier -> bytes.
using PasteboardItem = std::map<std::string, Data>;

// Where a pasteboard's items live. Implementations must be thread-safe.
class PasteboardBackend {
 public:
  virtual ~PasteboardBackend() = default;
  virtual std::vector<PasteboardItem> items() const = 0;
  // The items without copying them where the backend can share what it holds (the in-memory
  // one does; by default a copy of items()). Readers of large payloads use this.
  virtual std::shared_ptr<const std::vector<PasteboardItem>> sharedItems() const;
  // Replaces every item and counts one change.
  virtual void setItems(std::vector<PasteboardItem> items) = 0;
  // Grows by one with every change, whoever made it.
  virtual long changeCount() const = 0;
};

class InMemoryPasteboardBackend final : public PasteboardBackend {
 public:
  std::vector<PasteboardItem> items() const override;
  std::shared_ptr<const std::vector<PasteboardItem>> sharedItems() const override;
  void setItems(std::vector<PasteboardItem> items) override;
  long changeCount() const override;

 private:
  mutable std::mutex mutex_;
  // Replaced whole on every change, so a reader keeps what it took while others write.
  std::shared_ptr<const std::vector<PasteboardItem>> items_ = std::make_shared<const std::vector<PasteboardItem>>();
  long changeCount_ = 0;
};

class Pasteboard {
 public:
  explicit Pasteboard(std::string name, std::shared_ptr<PasteboardBackend> backend =
                                            std::make_shared<InMemoryPasteboardBackend>());

  // The general pasteboard (one object for the process).
  static std::shared_ptr<Pasteboard> general();
  // The pasteboard called `name`: one object per name, made when `create` is true, kept for the
  // life of the process; none when it does not exist and `create` is false.
  static std::shared_ptr<Pasteboard> withName(const std::string& name, bool create);

  const std::string& name() const { return name_; }
  // The UI host puts the system clipboard behind the general pasteboard with this.
  void setBackend(std::shared_ptr<PasteboardBackend> backend);

  std::vector<PasteboardItem> items() const;
  void setItems(std::vector<PasteboardItem> items);
  long changeCount() const;
  std::size_t numberOfItems() const { return items().size(); }

  // Replaces every item with one item holding `bytes` under `type`.
  void setData(Data bytes, const std::string& type);
  // The bytes under `type` of the first item that has it.
  std::optional<Data> data(const std::string& type) const;
  // The same bytes, shared with the pasteboard instead of copied (they stay valid and unchanged
  // after the pasteboard changes); null when no item has the type.
  std::shared_ptr<const Data> sharedData(const std::string& type) const;
  // Whether some item holds one of `types` (identifiers compare without regard to case).
  bool containsTypes(const std::vector<std::string>& types) const;
  // Whether some item holds a type that conforms to public.image.
  bool hasImages() const;

  // Images cross the pasteboard as PNG bytes under public.png.
  std::optional<Data> imagePNG() const;
  void setImagePNG(Data png);
  // Text crosses as UTF-8 under public.plain-text.
  std::optional<std::string> string() const;
  void setString(const std::string& text);

 private:
  std::shared_ptr<PasteboardBackend> backend() const;

  const std::string name_;
  mutable std::mutex mutex_;
  std::shared_ptr<PasteboardBackend> backend_;  // guarded by mutex_
};

}  // namespace platform
