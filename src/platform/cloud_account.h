#pragma once
// The cloud-folder stand-in: a folder (by default <data root>/Cloud) that a sync tool may keep
// in step with other machines, and an account that says whether the user is signed in.
//
// Configuration: <data root>/cloud.json, {"account": "<id>", "root": "<folder>"}. No file, or no
// account in it, is signed out. The file is watched, so editing it while the program runs signs
// in, out, or switches accounts.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/keyed_archive.h"
#include "platform/result.h"

namespace platform {
class FileWatcher;
}

namespace platform::cloud {

// Posted (no object) through the main queue after every change of the account.
inline constexpr const char* kUbiquityIdentityDidChangeNotification =
    "NSUbiquityIdentityDidChangeNotification";
inline constexpr const char* kConfigurationFileName = "cloud.json";
inline constexpr const char* kDefaultRootFolderName = "Cloud";
inline constexpr const char* kDocumentsFolderName = "Documents";
inline constexpr const char* kExternalFolderName = "External";

// Stands for the signed-in account: equal when the account is the same. Archived under
// "IdentityToken".
class IdentityToken final : public archive::Archivable {
 public:
  static constexpr const char* kClassName = "IdentityToken";

  explicit IdentityToken(std::string accountId);
  const std::string& accountId() const { return accountId_; }
  bool operator==(const IdentityToken& other) const { return accountId_ == other.accountId_; }

  std::string className() const override { return kClassName; }
  void encode(archive::Archiver& archiver) const override;
  // Registers the class with the archive registry (done by every constructor; idempotent).
  static void registerClass();

 private:
  std::string accountId_;
};

// What cloud.json says; none when it is not a JSON object. A relative root lies under `base`
// (the data root); no root, or one that is not a string, gives `defaultRoot`. The file is
// edited by hand, so any bytes are taken without fault.
struct Configuration {
  std::optional<std::string> accountId;  // none: signed out
  std::filesystem::path root;
};
std::optional<Configuration> parseConfiguration(std::string_view text, const std::filesystem::path& base,
                                                const std::filesystem::path& defaultRoot);

struct ExternalContainer {
  std::string name;
  std::filesystem::path url;
};

// Thread-safe.
class Account {
 public:
  // Reads the configuration under the data root as it is now and starts watching it.
  static std::shared_ptr<Account> create();
  // The process's account, made on first use. A test may install its own (or null, to make the
  // next call make a fresh one).
  static Account& shared();
  static void setForTesting(std::shared_ptr<Account> account);

  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  std::optional<std::string> accountId() const;
  bool isSignedIn() const { return accountId().has_value(); }
  // A new token each call; null when signed out.
  std::shared_ptr<IdentityToken> identityToken() const;

  // Rewrite the configuration (keeping its root) and take effect at once.
  Result<void> signIn(const std::string& accountId);
  Result<void> signOut();
  // Reads the configuration again (the watcher does this when the file changes).
  void reload();

  // The cloud folder, made on demand with its Documents folder; none when signed out.
  std::optional<std::filesystem::path> containerURL();
  // The root whether signed in or not (not made).
  std::filesystem::path rootURL() const;
  // The folders under <root>/External, by name order; none when signed out.
  std::vector<ExternalContainer> accessibleExternalContainers() const;

  // Moves `item` to `destination` under a coordinated write for moving, so presenters of the
  // item learn the new path; fails, moving nothing, when `destination` exists. The same call
  // moves an item into the cloud folder (`ubiquitous` true) or out of it.
  Result<void> setUbiquitous(bool ubiquitous, const std::filesystem::path& item,
                             const std::filesystem::path& destination);
  // Succeeds when the item or its not-yet-downloaded placeholder exists.
  Result<void> startDownloadingUbiquitousItem(const std::filesystem::path& item) const;

 private:
  Account(std::filesystem::path configurationFile, std::filesystem::path defaultRoot);
  Configuration readConfiguration() const;
  Result<void> writeConfiguration(const std::optional<std::string>& accountId);
  // Takes `configuration`; posts the change notification when the account changed.
  void apply(Configuration configuration);

  const std::filesystem::path configurationFile_;
  const std::filesystem::path defaultRoot_;
  mutable std::mutex mutex_;
  Configuration configuration_;
  std::shared_ptr<FileWatcher> watcher_;
};

}  // namespace platform::cloud
