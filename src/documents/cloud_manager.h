#pragma once
// The one switch between local and cloud storage of documents. Switching on records the account
// signed in at that moment; the switch counts as on only while that same account is signed in,
// so signing out or switching accounts turns cloud storage off by itself, and coming back to the
// first account turns it on again. Nothing is cached: every test reads the user defaults and the
// account anew.
#include <memory>

#include "platform/notification_center.h"
#include "platform/observable.h"

namespace velto {

// Posted on the default centre, no object and no user info, by every enable() that stores a
// token and by every disable(), on the caller's thread (the main thread).
inline constexpr const char* kCloudToggledNotification = "CloudToggled";
// User-defaults keys: the keyed archive of the account's identity token while cloud storage is
// on, and whether the first-launch question was answered.
inline constexpr const char* kCloudUserKey = "cloudUser";
inline constexpr const char* kDoneFirstLaunchKey = "doneFirstLaunch";

// Observers (the settings screen) get objectWillChange after every switch and after every change
// of the signed-in account, always on the main thread.
class CloudManager : public platform::Observable, public std::enable_shared_from_this<CloudManager> {
 public:
  // Made on first use and kept for the life of the process.
  static CloudManager& shared();
  // A manager of its own, subscribed to account changes on the current default centre (tests; the
  // application uses shared()).
  static std::shared_ptr<CloudManager> create();

  // Main thread. Records the current account's token under kCloudUserKey, posts
  // kCloudToggledNotification and sends objectWillChange; with no account signed in does nothing.
  // When the token cannot be archived it logs "Could not archive token" and changes nothing.
  void enable();
  // Main thread. Forgets the token, posts kCloudToggledNotification and sends objectWillChange,
  // also when cloud storage was already off.
  void disable();

  // Any thread. True only when kCloudUserKey holds the archive of an identity token equal to the
  // current account's. A value of another type, an archive of another class or damaged bytes
  // is false, and builds no object but an identity token.
  static bool isCloudEnabled();
  bool isEnabled() const { return isCloudEnabled(); }
  // Any thread. Whether the first-launch question should be asked: an account is signed in,
  // cloud storage is off, and the question was not answered yet.
  static bool shouldOfferCloud();

  // Main thread. Subscribes again on the default centre now current (tests install a fresh
  // centre for each test, which drops the old subscription).
  void resetForTesting();

 private:
  CloudManager() = default;
  void subscribe();

  platform::ObserverToken cancellable_;  // main thread
};

}  // namespace velto
