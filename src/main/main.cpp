// The velto executable: installs the picture codecs (the drawing core's, also used by the image
// picker) and binds the telemetry facade to the telemetry core, then runs the application host
// with the application delegate.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_delegate.h"
#include "app/picture_codecs.h"
#include "app/pulse_telemetry_backend.h"
#include "platform/user_defaults.h"
#include "ui/application_host.h"

#if defined(VELTO_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  // Before any window exists, so every import, paste and picked image is read by the same codecs.
  velto::installPictureCodecs();
  // The application's launch starts the telemetry through the facade; bind it to the real core.
  velto::installTelemetryBackend();
  const int status = ui::ApplicationHost::run(argc, argv, [] { return std::make_shared<velto::AppDelegate>(); });
  // The documents are written and the windows are gone. The worker threads (the queues' and the
  // timers', the telemetry's transport) live until the process ends and may still run a block
  // that uses a process-wide object (the user defaults, the telemetry's channels): the process
  // ends here, without destroying those objects under them as returning from main would.
  // A write of the settings that the disk never answered ends with the process: said, not promised.
  platform::UserDefaults::sayWhatQuittingLeavesUnwritten();
  std::fflush(nullptr);
#if defined(VELTO_ASAN)
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}
