// The velto executable: installs the picture codecs (the drawing core's, also used by the image
// picker), then runs the application host with the application delegate.
#include <memory>

#include "app/app_delegate.h"
#include "app/picture_codecs.h"
#include "ui/application_host.h"

int main(int argc, char** argv) {
  // Before any window exists, so every import, paste and picked image is read by the same codecs.
  velto::installPictureCodecs();
  return ui::ApplicationHost::run(argc, argv, [] { return std::make_shared<velto::AppDelegate>(); });
}
