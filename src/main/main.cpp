// The velto executable: runs the application host with the application delegate.
#include <memory>

#include "app/app_delegate.h"
#include "ui/application_host.h"

int main(int argc, char** argv) {
  return ui::ApplicationHost::run(argc, argv, [] { return std::make_shared<velto::AppDelegate>(); });
}
