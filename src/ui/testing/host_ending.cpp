// The application host run to its end, for its tests (application_host_test.cpp):
//   ui_host_ending [ARGUMENTS...]
// runs ui::ApplicationHost::run on ARGUMENTS with a delegate that shows an empty window, says
// "launched" on standard output, and says "opened URL" of every file handed to it. A file whose
// name ends in ".quit" begins a real quit, as closing the window does, that asks before it ends: a
// document beside that file has a change that cannot be written (its folder became a plain file),
// so the window's quit saves it, fails and asks "Quit Without Saving?". The window's quit guard
// says when the quit begins ("quitting") and when it is called off ("quit called off"); the line
// "cancel" on standard input answers the question with Cancel. As the application quits it says
// where quitting keeps what the data root cannot take ("temporary recovery folder: PATH"). Once
// run has returned it says whether the main queue's run-loop driver was put aside ("driver put
// aside: yes" or "no") and, when the run got as far as launching, whether the driver it installed
// still posts into an application ("driver closed: yes" or "no"); it leaves with run's exit code.
#include <QCoreApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/application.h"
#include "platform/document.h"
#include "platform/main_queue.h"
#include "ui/alert_controller.h"
#include "ui/application_host.h"
#include "ui/qt_run_loop_driver.h"
#include "ui/quit_guard.h"
#include "ui/view_controller.h"
#include "ui/window.h"
#include "ui/testing/note_document.h"

namespace {

namespace fs = std::filesystem;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

using ui::testing::NoteDocument;

class Delegate final : public platform::ApplicationDelegate {
 public:
  bool didFinishLaunching(platform::Application&, const platform::LaunchOptions&) override {
    window_.setRootViewController(std::make_shared<ui::ViewController>());
    window_.makeKeyAndVisible();
    if (auto* guard = window_.findChild<ui::QuitGuard*>()) {
      QObject::connect(guard, &ui::QuitGuard::quittingChanged, guard,
                       [](bool quitting) { say(quitting ? "quitting" : "quit called off"); });
    }
    input_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(input_.get(), &QSocketNotifier::activated, input_.get(), [this] { readInput(); });
    say("launched");
    return true;
  }
  bool openURL(platform::Application&, const std::string& url, const platform::OpenURLOptions&) override {
    std::printf("opened %s\n", url.c_str());
    std::fflush(stdout);
    if (url.size() >= 5 && url.compare(url.size() - 5, 5, ".quit") == 0) {
      beginQuit(fs::path(QUrl(QString::fromStdString(url)).toLocalFile().toStdString()).parent_path());
    }
    return true;
  }
  void willTerminate(platform::Application&) override {
    std::printf("temporary recovery folder: %s\n", platform::Document::temporaryRecoveryFolder().c_str());
    std::fflush(stdout);
  }

 private:
  // Closes the window with a change that cannot be written, made in `folder` the first time.
  void beginQuit(const fs::path& folder) {
    if (unsaved_ != nullptr) {
      window_.close();
      return;
    }
    const fs::path file = folder / "Unsaved.vli";
    std::ofstream(file) << "v1";
    unsaved_ = std::make_shared<NoteDocument>(file);
    unsaved_->open([this, folder](bool) {
      unsaved_->change("v2");
      const fs::path plain = folder / "Plain";
      std::ofstream(plain) << "x";
      unsaved_->presentedItemDidMove(plain / "Unsaved.vli");
      window_.close();
    });
  }
  // Runs the commands of standard input.
  void readInput() {
    char line[64] = {};
    const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
    if (got <= 0) {
      input_->setEnabled(false);
      return;
    }
    if (std::string(line, std::size_t(got)).starts_with("cancel")) pressCancel();
  }
  // Presses the question's Cancel, once the question is shown.
  void pressCancel() {
    auto* alert = dynamic_cast<ui::AlertController*>(window_.topmostViewController());
    QPushButton* cancel = alert != nullptr ? alert->buttonFor(ui::QuitGuard::kCancelTitle) : nullptr;
    if (cancel == nullptr) {
      constexpr int kLookAgainMs = 10;
      QTimer::singleShot(kLookAgainMs, input_.get(), [this] { pressCancel(); });
      return;
    }
    cancel->click();
  }

  ui::Window window_;
  std::shared_ptr<NoteDocument> unsaved_;
  std::unique_ptr<QSocketNotifier> input_;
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
