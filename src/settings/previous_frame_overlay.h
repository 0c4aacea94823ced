#pragma once
// The one announcer of the previous-frame overlay setting. Both the settings screen and the
// animation settings screen show that switch; each holds the announcer while it lives, so a
// change is announced once however many of them are open. While anyone holds it, every real
// change of "ShowPreviousFrameOverlay" (by a switch or any other writer, on any thread) posts
// "ShowPreviousFrameOverlayChanged" (no object) on main and, when the value turned true, sends
// "EnableOnionSkin". Qt-free.
#include <memory>

namespace velto {

// Any thread. The announcer, made when nobody holds it and removed with its last holder.
std::shared_ptr<void> holdPreviousFrameOverlayAnnouncer();

}  // namespace velto
