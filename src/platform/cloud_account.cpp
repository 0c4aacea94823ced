/*
 * Keeps the cloud account's state in step with a JSON configuration file under the data root.
 * create reads the file once, then watches its folder. A watcher batch that names the file calls
 * reload on a global queue, and reload reads and parses the file and hands the result to apply.
 * apply swaps the configuration under the mutex and posts the identity-change notification on the
 * main queue only when the account id differs. signIn and signOut rewrite the file, keeping its
 * other keys, and reload at once; the folder helpers and the coordinated move work from the
 * current root.
 */
#include "platform/cloud_account.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/data_root.h"
#include "platform/dispatch_queue.h"
#include "platform/file_coordinator.h"
#include "platform/file_manager.h"
#include "platform/file_watcher.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/singleton.h"

namespace fs = std::filesystem;

namespace platform::cloud {

namespace {

constexpr const char* kAccountKey = "account";
constexpr const char* kRootKey = "root";
constexpr const char* kAccountIdKey = "accountId";
// A configuration file larger than this is not a configuration.
constexpr std::size_t kMaxConfigurationBytes = 64 * 1024;

// The slot's factory is Account::create, so the first shared() reads the configuration and starts
// the watcher.
auto& accountSlot() {
  static Singleton slot([] { return Account::create(); });
  return slot;
}

}  // namespace

// ---- IdentityToken ----------------------------------------------------------------------------

IdentityToken::IdentityToken(std::string accountId) : accountId_(std::move(accountId)) { registerClass(); }

void IdentityToken::encode(archive::Archiver& archiver) const {
  archiver.encodeString(kAccountIdKey, accountId_);
}

// call_once makes this safe to call from every constructor. The decoder returns null for a missing
// or empty id, so no token is decoded for a signed-out state.
void IdentityToken::registerClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    archive::Registry::shared().registerClass(
        kClassName, [](archive::Unarchiver& unarchiver) -> std::shared_ptr<archive::Archivable> {
          auto id = unarchiver.decodeString(kAccountIdKey);
          if (!id || id->empty()) return nullptr;
          return std::make_shared<IdentityToken>(std::move(*id));
        });
  });
}

// ---- Account ----------------------------------------------------------------------------------

std::shared_ptr<Account> Account::create() {
  const fs::path root = dataRoot();
  // Built with new because the constructor is private and make_shared cannot reach it.
  std::shared_ptr<Account> account(new Account(root / kConfigurationFileName, root / kDefaultRootFolderName));
  // Read before the watcher exists, so no reload runs alongside this first read.
  account->configuration_ = account->readConfiguration();
  // Weak, so the watcher does not keep the account alive; once the account is gone, events are
  // dropped.
  std::weak_ptr<Account> weak = account;
  const fs::path file = account->configurationFile_;
  account->watcher_ =
      FileWatcher::create([](std::function<void()> work) { DispatchQueue::global()->async(std::move(work)); },
                          [weak, file](const std::vector<FileWatcher::Event>& events) {
                            // On a global queue: re-read when the batch touched the configuration file.
                            for (const auto& event : events) {
                              // The destination match catches a rename onto the configuration
                              // file.
                              if (event.path == file || event.destination == file) {
                                if (auto self = weak.lock()) self->reload();
                                // One reload per batch, however many of its events touch the file.
                                return;
                              }
                            }
                          });
  // The folder is watched, not the file, because the file may not exist yet. With no watcher, the
  // account still works but does not see edits.
  if (account->watcher_) account->watcher_->watch(file.parent_path());
  return account;
}

Account& Account::shared() { return accountSlot().get(); }

void Account::setForTesting(std::shared_ptr<Account> account) { accountSlot().set(std::move(account)); }

Account::Account(fs::path configurationFile, fs::path defaultRoot)
    : configurationFile_(std::move(configurationFile)), defaultRoot_(std::move(defaultRoot)) {}

Account::~Account() = default;

std::optional<Configuration> parseConfiguration(std::string_view text, const fs::path& base,
                                                const fs::path& defaultRoot) {
  Configuration configuration{std::nullopt, defaultRoot};
  // The false argument turns off exceptions, so malformed text gives a discarded value instead of
  // throwing.
  nlohmann::json json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  if (auto it = json.find(kAccountKey);
      it != json.end() && it->is_string() && !it->get<std::string>().empty()) {
    configuration.accountId = it->get<std::string>();
  }
  if (auto it = json.find(kRootKey); it != json.end() && it->is_string() && !it->get<std::string>().empty()) {
    fs::path root = it->get<std::string>();
    // For example, "sync" with base /data becomes normalPath(/data/sync); an absolute root is used
    // as given.
    configuration.root = normalPath(root.is_absolute() ? root : base / root);
  }
  return configuration;
}

Configuration Account::readConfiguration() const {
  // Any failed read is taken as no file, which means signed out.
  auto bytes = FileManager::defaultManager().readFile(configurationFile_, kMaxConfigurationBytes);
  if (!bytes) return {std::nullopt, defaultRoot_};  // no file: signed out
  auto configuration =
      parseConfiguration(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                         configurationFile_.parent_path(), defaultRoot_);
  if (!configuration) {
    // Bad contents sign the user out rather than keeping the previous account.
    log::system("cloud configuration " + configurationFile_.string() + " is not a JSON object; signed out",
                log::kLevelWarning);
    return {std::nullopt, defaultRoot_};
  }
  return *configuration;
}

Result<void> Account::writeConfiguration(const std::optional<std::string>& accountId) {
  nlohmann::json json = nlohmann::json::object();
  auto old = FileManager::defaultManager().readFile(configurationFile_, kMaxConfigurationBytes);
  if (old) {
    nlohmann::json previous = nlohmann::json::parse(old->begin(), old->end(), nullptr, false);
    // An old file that is unreadable or not an object is replaced by a fresh object.
    if (previous.is_object()) json = std::move(previous);  // keeps the root and anything else
  }
  if (accountId)
    json[kAccountKey] = *accountId;
  else
    json.erase(kAccountKey);
  const std::string text = json.dump(2) + "\n";
  // The folder is made first; if that fails, nothing is written.
  auto created = FileManager::defaultManager().createDirectory(configurationFile_.parent_path(), true);
  if (!created) return created.error();
  return FileManager::defaultManager().writeAtomically(configurationFile_, Data(text.begin(), text.end()));
}

void Account::apply(Configuration configuration) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // Compared under the lock, so concurrent applies each see the state the other left. A change
    // of root alone posts nothing.
    changed = configuration.accountId != configuration_.accountId;
    configuration_ = std::move(configuration);
  }
  // Posted after the lock is released, and delivered to observers on the main queue.
  if (changed) {
    MainQueue::shared()->async(
        [] { NotificationCenter::defaultCenter().post(kUbiquityIdentityDidChangeNotification); });
  }
}

void Account::reload() { apply(readConfiguration()); }

Result<void> Account::signIn(const std::string& accountId) {
  // Rejected because the parser would read an empty id as signed out.
  if (accountId.empty()) return Error{kFileErrorDomain, EINVAL, "an account id must not be empty", nullptr};
  auto written = writeConfiguration(accountId);
  if (!written) return written;
  // Reloading here makes accountId reflect the write before the watcher's event arrives. That
  // later reload finds the same id and posts nothing more.
  reload();
  return {};
}

Result<void> Account::signOut() {
  auto written = writeConfiguration(std::nullopt);
  if (!written) return written;
  reload();
  return {};
}

std::optional<std::string> Account::accountId() const {
  std::lock_guard lock(mutex_);
  return configuration_.accountId;
}

std::shared_ptr<IdentityToken> Account::identityToken() const {
  auto id = accountId();
  return id ? std::make_shared<IdentityToken>(*id) : nullptr;
}

fs::path Account::rootURL() const {
  std::lock_guard lock(mutex_);
  return configuration_.root;
}

std::optional<fs::path> Account::containerURL() {
  if (!isSignedIn()) return std::nullopt;
  const fs::path root = rootURL();
  // Making root/Documents is asked for here, but the root itself is what is returned.
  auto made = FileManager::defaultManager().createDirectory(root / kDocumentsFolderName, true);
  if (!made) {
    log::system("cannot make the cloud folder " + root.string() + ": " + made.error().description,
                log::kLevelError);
    return std::nullopt;
  }
  return root;
}

std::vector<ExternalContainer> Account::accessibleExternalContainers() const {
  std::vector<ExternalContainer> containers;
  if (!isSignedIn()) return containers;
  // A missing or unlistable External folder gives an empty list.
  auto items = FileManager::defaultManager().contentsOfDirectory(rootURL() / kExternalFolderName, true);
  if (!items) return containers;
  for (const auto& item : *items) {
    bool isFolder = false;
    // Plain files are skipped; each folder's name is its last path component.
    if (FileManager::defaultManager().fileExists(item, &isFolder) && isFolder) {
      containers.push_back({item.filename().string(), item});
    }
  }
  return containers;
}

Result<void> Account::setUbiquitous(bool /*ubiquitous*/, const fs::path& item, const fs::path& destination) {
  // Either direction is the same move; the platform's call coordinates itself, so callers add
  // no coordination of their own.
  std::optional<Result<void>> moved;
  FileCoordinator coordinator;
  auto refused =
      coordinator.coordinate({FileAccessIntent::writingIntent(item, kWritingForMoving),
                              FileAccessIntent::writingIntent(destination, kWritingForReplacing)},
                             [&] { moved = FileManager::defaultManager().moveItem(item, destination); });
  // A refused coordination returns its error, and the move is never attempted.
  if (refused) return *refused;
  // If the accessor never ran, moved stays empty and EIO is reported.
  return moved ? *moved : Result<void>(Error{kFileErrorDomain, EIO, "the move did not run", nullptr});
}

Result<void> Account::startDownloadingUbiquitousItem(const fs::path& item) const {
  if (FileManager::defaultManager().isReachable(item)) return {};
  // Anything not reachable, neither the item nor its placeholder, is reported as ENOENT.
  return fileError(ENOENT, "cannot download", item);
}

}  // namespace platform::cloud
