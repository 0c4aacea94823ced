/*
 * Implements pasteboards over replaceable backends. Each Pasteboard takes its backend pointer
 * under its own lock and passes item reads, writes and change counts to it; typed reads scan a
 * shared snapshot of the items. The in-memory backend keeps its items as an immutable vector
 * behind a shared pointer that every write replaces, so earlier snapshots stay unchanged. Named
 * pasteboards live in a process-wide map guarded by gNamedMutex.
 */
#include "platform/pasteboard.h"

#include <unordered_map>

#include "platform/type_registry.h"

namespace platform {

namespace {

constexpr const char* kGeneralName = "general";

std::mutex gNamedMutex;
// Named pasteboards live for the process, as the platform keeps them.
std::unordered_map<std::string, std::shared_ptr<Pasteboard>>& namedPasteboards() {
  // Never deleted, so the map is not destroyed during static teardown.
  static auto* named = new std::unordered_map<std::string, std::shared_ptr<Pasteboard>>();
  return *named;
}

}  // namespace

std::shared_ptr<const std::vector<PasteboardItem>> PasteboardBackend::sharedItems() const {
  // By default each call makes a fresh copy of items(), so sharing saves nothing for backends that
  // do not override it.
  return std::make_shared<const std::vector<PasteboardItem>>(items());
}

std::vector<PasteboardItem> InMemoryPasteboardBackend::items() const { return *sharedItems(); }

std::shared_ptr<const std::vector<PasteboardItem>> InMemoryPasteboardBackend::sharedItems() const {
  std::lock_guard lock(mutex_);
  return items_;
}

void InMemoryPasteboardBackend::setItems(std::vector<PasteboardItem> items) {
  auto replacement = std::make_shared<const std::vector<PasteboardItem>>(std::move(items));
  std::lock_guard lock(mutex_);
  // The new vector was built before the lock was taken, so only the pointer swap and the count
  // happen under it.
  items_.swap(replacement);
  ++changeCount_;
  // The old items are released outside the lock (`replacement` now holds them).
}

long InMemoryPasteboardBackend::changeCount() const {
  std::lock_guard lock(mutex_);
  return changeCount_;
}

Pasteboard::Pasteboard(std::string name, std::shared_ptr<PasteboardBackend> backend)
    : name_(std::move(name)), backend_(std::move(backend)) {}

std::shared_ptr<Pasteboard> Pasteboard::general() {
  // A function-local static, so it is made once even when first called from several threads.
  static const auto general = std::make_shared<Pasteboard>(kGeneralName);
  return general;
}

std::shared_ptr<Pasteboard> Pasteboard::withName(const std::string& name, bool create) {
  std::lock_guard lock(gNamedMutex);
  auto& named = namedPasteboards();
  // Example: withName("x", false) gives null before any create; after withName("x", true), both
  // calls return that same object.
  if (auto it = named.find(name); it != named.end()) return it->second;
  if (!create) return nullptr;
  auto pasteboard = std::make_shared<Pasteboard>(name);
  named.emplace(name, pasteboard);
  return pasteboard;
}

void Pasteboard::setBackend(std::shared_ptr<PasteboardBackend> backend) {
  std::lock_guard lock(mutex_);
  backend_ = std::move(backend);
}

std::shared_ptr<PasteboardBackend> Pasteboard::backend() const {
  std::lock_guard lock(mutex_);
  return backend_;
}

std::vector<PasteboardItem> Pasteboard::items() const { return backend()->items(); }
void Pasteboard::setItems(std::vector<PasteboardItem> items) { backend()->setItems(std::move(items)); }
long Pasteboard::changeCount() const { return backend()->changeCount(); }

void Pasteboard::setData(Data bytes, const std::string& type) {
  // Built in place: a braced list would copy the item (and its bytes) out of its const storage.
  std::vector<PasteboardItem> items(1);
  items.front().emplace(type, std::move(bytes));
  setItems(std::move(items));
}

std::shared_ptr<const Data> Pasteboard::sharedData(const std::string& type) const {
  auto items = backend()->sharedItems();
  for (const auto& item : *items) {
    for (const auto& [itemType, bytes] : item) {
      // Aliasing constructor: the result shares ownership of the whole snapshot while pointing at
      // one entry's bytes, so those bytes live as long as the caller holds the pointer.
      if (TypeRegistry::equal(itemType, type)) return std::shared_ptr<const Data>(items, &bytes);
    }
  }
  return nullptr;
}

std::optional<Data> Pasteboard::data(const std::string& type) const {
  auto bytes = sharedData(type);
  if (!bytes) return std::nullopt;
  return *bytes;
}

bool Pasteboard::containsTypes(const std::vector<std::string>& types) const {
  const auto items = backend()->sharedItems();  // held: the loop must not outlive it
  for (const auto& item : *items) {
    for (const auto& entry : item) {
      for (const auto& type : types) {
        // Returns at the first match. An empty types list or an empty pasteboard gives false.
        if (TypeRegistry::equal(entry.first, type)) return true;
      }
    }
  }
  return false;
}

bool Pasteboard::hasImages() const {
  const auto& registry = TypeRegistry::shared();
  const auto items = backend()->sharedItems();  // held: the loop must not outlive it
  for (const auto& item : *items) {
    for (const auto& entry : item) {
      // Asks the registry whether each type conforms to the image type rather than testing
      // equality, so types that conform without being equal also count.
      if (registry.conforms(entry.first, types::kImage)) return true;
    }
  }
  return false;
}

std::optional<Data> Pasteboard::imagePNG() const { return data(types::kPNG); }
void Pasteboard::setImagePNG(Data png) { setData(std::move(png), types::kPNG); }

std::optional<std::string> Pasteboard::string() const {
  auto bytes = data(types::kPlainText);
  if (!bytes) return std::nullopt;
  // The bytes are copied as they are, with no UTF-8 check.
  return std::string(bytes->begin(), bytes->end());
}

void Pasteboard::setString(const std::string& text) { setData(Data(text.begin(), text.end()), types::kPlainText); }

}  // namespace platform
