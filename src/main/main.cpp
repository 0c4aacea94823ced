// The velto executable: installs the picture codecs (the drawing core's, also used by the image
// picker) and binds the telemetry facade to the telemetry core, then runs the application host
// with the application delegate.
#include <memory>

#include "app/app_delegate.h"
#include "app/picture_codecs.h"
#include "app/pulse_telemetry_backend.h"
#include "ui/application_host.h"

int main(int argc, char** argv) {
  // Before any window exists, so every import, paste and picked image is read by the same codecs.
  velto::installPictureCodecs();
  // The application's launch starts the telemetry through the facade; bind it to the real core.
  velto::installTelemetryBackend();
  return ui::ApplicationHost::run(argc, argv, [] { return std::make_shared<velto::AppDelegate>(); });
}
