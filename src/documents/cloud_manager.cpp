#include "documents/cloud_manager.h"

#include <mutex>

#include "platform/cloud_account.h"
#include "platform/keyed_archive.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"

namespace velto {

CloudManager& CloudManager::shared() {
  static std::once_flag once;
  // Never destroyed: account changes may still be delivered while the process exits.
  static std::shared_ptr<CloudManager>* manager = nullptr;
  std::call_once(once, [] { manager = new std::shared_ptr<CloudManager>(create()); });
  return **manager;
}

std::shared_ptr<CloudManager> CloudManager::create() {
  std::shared_ptr<CloudManager> manager(new CloudManager());
  manager->subscribe();
  return manager;
}

void CloudManager::subscribe() {
  std::weak_ptr<CloudManager> weak = weak_from_this();
  cancellable_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::cloud::kUbiquityIdentityDidChangeNotification, nullptr,
      [weak](const platform::Notification&) {
        // Main thread: the account changed, so the enabled test may answer differently now.
        if (auto self = weak.lock()) self->objectWillChange();
      },
      [](std::function<void()> delivery) { platform::MainQueue::shared()->async(std::move(delivery)); });
}

void CloudManager::resetForTesting() { subscribe(); }

void CloudManager::enable() {
  auto token = platform::cloud::Account::shared().identityToken();
  if (!token) return;
  platform::Error error;
  auto data = platform::archive::archive(*token, &error);
  if (!data) {
    platform::log::system("Could not archive token");
    return;
  }
  platform::UserDefaults::standard().set(kCloudUserKey, std::move(*data));
  platform::NotificationCenter::defaultCenter().post(kCloudToggledNotification);
  objectWillChange();
}

void CloudManager::disable() {
  platform::UserDefaults::standard().remove(kCloudUserKey);
  platform::NotificationCenter::defaultCenter().post(kCloudToggledNotification);
  objectWillChange();
}

bool CloudManager::isCloudEnabled() {
  // Read as data only, and as an identity token only: a value someone else wrote under the key
  // must not decide which class gets built.
  auto stored = platform::UserDefaults::standard().data(kCloudUserKey);
  if (!stored) return false;
  platform::cloud::IdentityToken::registerClass();
  auto storedToken = platform::archive::unarchiveAs<platform::cloud::IdentityToken>(*stored);
  if (!storedToken) return false;
  auto current = platform::cloud::Account::shared().identityToken();
  return current && *current == *storedToken;
}

bool CloudManager::shouldOfferCloud() {
  return platform::cloud::Account::shared().identityToken() != nullptr && !isCloudEnabled() &&
         !platform::UserDefaults::standard().boolean(kDoneFirstLaunchKey);
}

}  // namespace velto
