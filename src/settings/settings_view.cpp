/*
 * Backs each editor setting with the standard user defaults: getters read their key anew through
 * storedBool, which returns a fallback for each key when the key has never been written, so an
 * absent key differs from a stored false. Each setter first calls objectWillChange, then writes
 * its key, and for some keys posts a notification on the default centre. The iCloud switch defers
 * to the shared CloudManager and raises one of two alert flags. Moving documents is queued on the
 * shared DocumentManager's queue.
 */
#include "settings/settings_view.h"

#include "documents/cloud_manager.h"
#include "documents/document_manager.h"
#include "documents/telemetry.h"
#include "platform/application.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "settings/previous_frame_overlay.h"
#include "settings/settings_keys.h"

namespace velto {

namespace {

// The presence check comes first because boolean() alone cannot tell a missing key from a stored
// false. For example, showToolPreviewOnHover with nothing stored reads true.
bool storedBool(const char* key, bool absent) {
  auto& defaults = platform::UserDefaults::standard();
  if (!defaults.object(key)) return absent;
  return defaults.boolean(key);
}

void store(const char* key, bool on) { platform::UserDefaults::standard().set(key, platform::plist::Value(on)); }

void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }

}  // namespace

// The announcer is held for the model's lifetime. While it is held, writes of the overlay key from
// any writer get their post and usage event.
SettingsView::SettingsView() : overlayAnnouncer_(holdPreviousFrameOverlayAnnouncer()) {}

bool SettingsView::blendTransparentPixels() const { return storedBool(kPencilBlendKey, false); }
void SettingsView::setBlendTransparentPixels(bool on) {
  // The change notice goes out before the store and the post, so observers are told before the new
  // value and the notification arrive.
  objectWillChange();
  store(kPencilBlendKey, on);
  post(kPencilBlendChangedNotification);
}

bool SettingsView::previousFrameOverlay() const { return storedBool(kShowPreviousFrameOverlayKey, false); }
void SettingsView::setPreviousFrameOverlay(bool on) {
  objectWillChange();
  // The announcer this model holds posts the change (and the event), once even when the animation
  // settings screen is open too.
  store(kShowPreviousFrameOverlayKey, on);
}

bool SettingsView::displayLayersOnRightSide() const { return storedBool(kLayersRightSideKey, false); }
void SettingsView::setDisplayLayersOnRightSide(bool on) {
  objectWillChange();
  store(kLayersRightSideKey, on);
  post(kLayersRightSideChangedNotification);
}

bool SettingsView::showToolPreviewOnHover() const { return storedBool(kShowToolPreviewOnHoverKey, true); }
void SettingsView::setShowToolPreviewOnHover(bool on) {
  objectWillChange();
  store(kShowToolPreviewOnHoverKey, on);
}

bool SettingsView::allowScrollingCanvasWithOneFinger() const {
  return storedBool(kAllowScrollingCanvasWithOneFingerKey, true);
}
void SettingsView::setAllowScrollingCanvasWithOneFinger(bool on) {
  objectWillChange();
  store(kAllowScrollingCanvasWithOneFingerKey, on);
}

ApplePencilDoubleTap SettingsView::applePencilDoubleTap() const {
  // Any raw number that applePencilDoubleTapFromRaw does not map gives no value and falls back to
  // systemSetting.
  const auto raw = platform::UserDefaults::standard().integer(kApplePencilDoubleTapKey);
  return applePencilDoubleTapFromRaw(raw).value_or(ApplePencilDoubleTap::systemSetting);
}
void SettingsView::setApplePencilDoubleTap(ApplePencilDoubleTap value) {
  objectWillChange();
  // The enumeration is stored as its raw 64-bit integer, the form the getter reads back.
  platform::UserDefaults::standard().set(kApplePencilDoubleTapKey,
                                         platform::plist::Value(static_cast<std::int64_t>(value)));
}

bool SettingsView::isCloudEnabled() const { return CloudManager::shared().isEnabled(); }

void SettingsView::setCloudEnabled(bool on) {
  auto& cloud = CloudManager::shared();
  if (on == cloud.isEnabled()) {
    // The switch may show a value the manager does not hold: read it back.
    objectWillChange();
    return;
  }
  if (on) {
    cloud.enable();
    // Without an account, or when the token could not be kept, cloud storage stays off: moving
    // the documents then would hide them from the browser, so no offer is made.
    if (cloud.isEnabled()) {
      showEnableAlert = true;
    } else {
      // Nothing changed, but the notice makes the switch read isCloudEnabled again and show off.
      objectWillChange();
    }
  } else {
    cloud.disable();
    // Switching off never fails, so the disable alert is always raised.
    showDisableAlert = true;
  }
}

void SettingsView::moveLocalDocumentsToCloud() {
  auto& manager = DocumentManager::shared();
  // Both the listing and the move run on the queue, not the calling thread. The move gets the
  // paths the listing found.
  manager.queue().addOperation([&manager] {
    manager.loadLocalDocuments(
        [&manager](std::vector<std::filesystem::path> urls) { manager.moveDocumentsToCloud(urls); });
  });
}

void SettingsView::followOnSocial() {
  if (auto services = platform::Application::shared().services()) services->openURL(kSocialPageURL, {});
}

}  // namespace velto
