// The application host run to its end, for its tests (application_host_test.cpp):
//   ui_host_ending [ARGUMENTS...]
// runs ui::ApplicationHost::run on ARGUMENTS with a delegate that shows an empty window, says
// "launched" on standard output, and says "opened URL" of every file handed to it; a file whose
// name ends in ".quit" begins a quit that never ends by itself (the window's quit says it is
// quitting, as while it saves the documents), and it says "quitting". As the application quits it
// says where quitting keeps what the data root cannot take ("temporary recovery folder: PATH").
// Once run has returned it says whether the main queue's run-loop driver was put aside ("driver
// put aside: yes" or "no") and, when the run got as far as launching, whether the driver it
// installed still posts into an application ("driver closed: yes" or "no"); it leaves with run's
// exit code.
#include <QCoreApplication>

#include <cstdio>
#include <memory>

#include "platform/application.h"
#include "platform/document.h"
#include "platform/main_queue.h"
#include "ui/application_host.h"
#include "ui/qt_run_loop_driver.h"
#include "ui/quit_guard.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace {

class Delegate final : public platform::ApplicationDelegate {
 public:
  bool didFinishLaunching(platform::Application&, const platform::LaunchOptions&) override {
    window_.setRootViewController(std::make_shared<ui::ViewController>());
    window_.makeKeyAndVisible();
    std::printf("launched\n");
    std::fflush(stdout);
    return true;
  }
  bool openURL(platform::Application&, const std::string& url, const platform::OpenURLOptions&) override {
    std::printf("opened %s\n", url.c_str());
    if (url.size() >= 5 && url.compare(url.size() - 5, 5, ".quit") == 0) {
      if (auto* guard = window_.findChild<ui::QuitGuard*>()) {
        emit guard->quittingChanged(true);
        std::printf("quitting\n");
      }
    }
    std::fflush(stdout);
    return true;
  }
  void willTerminate(platform::Application&) override {
    std::printf("temporary recovery folder: %s\n", platform::Document::temporaryRecoveryFolder().c_str());
    std::fflush(stdout);
  }

 private:
  ui::Window window_;
};

}  // namespace

int main(int argc, char** argv) {
  std::shared_ptr<ui::QtRunLoopDriver> installed;
  const int status = ui::ApplicationHost::run(argc, argv, [&installed] {
    installed = std::dynamic_pointer_cast<ui::QtRunLoopDriver>(platform::MainQueue::driver());
    return std::make_shared<Delegate>();
  });
  const bool putAside =
      std::dynamic_pointer_cast<ui::QtRunLoopDriver>(platform::MainQueue::driver()) == nullptr;
  std::printf("driver put aside: %s\n", putAside ? "yes" : "no");
  if (installed != nullptr) {
    // A closed driver posts nothing, into the application it served or any later one.
    QCoreApplication later(argc, argv);
    bool ran = false;
    installed->post([&ran] { ran = true; });
    QCoreApplication::sendPostedEvents();
    std::printf("driver closed: %s\n", ran ? "no" : "yes");
  }
  std::fflush(stdout);
  return status;
}
