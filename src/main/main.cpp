// The velto executable: installs the picture codecs, then runs the application host with the
// application delegate.
#include <memory>

#include "app/app_delegate.h"
#include "tessellum/codecs/codecs.h"
#include "ui/application_host.h"

int main(int argc, char** argv) {
  // Before any window exists, so every import and paste of the drawing core can read pictures.
  vl::installCodecs();
  return ui::ApplicationHost::run(argc, argv, [] { return std::make_shared<velto::AppDelegate>(); });
}
