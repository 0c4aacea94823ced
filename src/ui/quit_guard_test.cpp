// Closing the window (its close button, Ctrl+Q) quits only once the open documents are saved;
// one that cannot be written is named with the reason, and "Cancel" keeps the window and the
// changes.
#include "ui/quit_guard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <fstream>

#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/testing/queue_hold.h"
#include "platform/testing/wait.h"
#include "ui/alert_controller.h"
#include "ui/quit_signals.h"
#include "ui/testing/ui_fixture.h"
#include "ui/view_controller.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// A document whose model is a line of text.
class NoteDocument final : public platform::Document {
 public:
  using Document::Document;
  std::string text;

  // An edit that is no undo step, as a stored setting is.
  void change(std::string to) {
    text = std::move(to);
    updateChangeCount(ChangeKind::done);
  }

 protected:
  bool load(const platform::DocumentContents& contents, const std::string&, platform::Error*) override {
    const auto& bytes = std::get<platform::Data>(contents);
    text.assign(bytes.begin(), bytes.end());
    return true;
  }
  std::optional<platform::Data> contents(const std::string&, platform::Error*) override {
    return platform::Data(text.begin(), text.end());
  }
};

class QuitGuardTest : public testing::UiFixture {
 protected:
  std::shared_ptr<NoteDocument> opened(const std::string& name) {
    const fs::path path = dataRoot() / (name + ".vli");
    std::ofstream(path) << "v1";
    auto document = std::make_shared<NoteDocument>(path);
    std::optional<bool> done;
    document->open([&](bool ok) { done = ok; });
    EXPECT_TRUE(pumpUntil([&] { return done.has_value(); }));
    return document;
  }
  static std::string onDisk(const fs::path& path) {
    auto bytes = platform::FileManager::defaultManager().readFile(path, 1024);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(unreadable)");
  }
  // Its folder is a plain file: no write can land, also as root.
  void makeUnwritable(NoteDocument& document) {
    const fs::path plain = dataRoot() / "Plain";
    std::ofstream(plain) << "x";
    document.presentedItemDidMove(plain / document.fileURL().filename());
  }
  AlertController* alert() { return dynamic_cast<AlertController*>(window().topmostViewController()); }
  void showWindow() {
    root = std::make_shared<ViewController>();
    window().setRootViewController(root);
    window().show();
    drain();
  }
  std::shared_ptr<ViewController> root;
};

// A document that can be written: the window waits for its write, then closes; nothing is asked.
TEST_F(QuitGuardTest, TheWindowClosesOnceTheOpenDocumentsAreWritten) {
  showWindow();
  auto document = opened("Good");
  document->change("v2");
  {
    platform::testing::QueueHold hold(*document->fileQueue());
    EXPECT_FALSE(window().close());
    drain();
    EXPECT_TRUE(window().isVisible());
  }
  ASSERT_TRUE(pumpUntil([&] { return !window().isVisible(); }));
  EXPECT_EQ(onDisk(document->fileURL()), "v2");
  EXPECT_FALSE(document->hasUnsavedChanges());
  EXPECT_EQ(alert(), nullptr);
}

// A document that cannot be written: the alert names it with the reason (and not the one that
// was written); Cancel keeps the window and the changes, and the next close asks again; Quit
// Anyway closes.
TEST_F(QuitGuardTest, ADocumentThatCannotBeWrittenIsAskedAboutBeforeTheWindowCloses) {
  showWindow();
  auto good = opened("Good");
  auto bad = opened("Kept");
  good->change("good v2");
  bad->change("kept v2");
  makeUnwritable(*bad);

  EXPECT_FALSE(window().close());
  ASSERT_TRUE(pumpUntil([&] { return alert() != nullptr; }));
  EXPECT_EQ(alert()->alertTitle(), QuitGuard::kTitle);
  EXPECT_EQ(alert()->message(),
            "The document “Kept” could not be saved. Not a directory.\n\nIf you quit now, its unsaved changes are "
            "lost. Cancel keeps them open, so that you can export them.");
  QStringList titles;
  for (const auto& action : alert()->actions()) titles << action->title();
  EXPECT_EQ(titles, (QStringList{"Quit Anyway", "Cancel"}));
  EXPECT_EQ(alert()->returnAction()->title(), "Cancel");
  EXPECT_EQ(onDisk(good->fileURL()), "good v2");

  EXPECT_TRUE(alertAction("Cancel"));
  drain();
  EXPECT_TRUE(window().isVisible());
  EXPECT_EQ(alert(), nullptr);
  EXPECT_TRUE(bad->hasUnsavedChanges());
  EXPECT_FALSE(bad->documentState() & platform::Document::closed);
  EXPECT_EQ(bad->text, "kept v2");

  // Ctrl+Q, as a person quits: asked again.
  QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(pumpUntil([&] { return alert() != nullptr; }));
  EXPECT_TRUE(window().isVisible());

  // Taken away by the screen below (to say something of its own): the next close asks again.
  root->dismiss(false);
  drain();
  ASSERT_EQ(alert(), nullptr);
  EXPECT_FALSE(window().close());
  ASSERT_TRUE(pumpUntil([&] { return alert() != nullptr; }));
  EXPECT_TRUE(alertAction("Quit Anyway"));
  ASSERT_TRUE(pumpUntil([&] { return !window().isVisible(); }));
}

// Several that cannot be written: each is named on a line of its own, with its reason.
TEST_F(QuitGuardTest, EveryDocumentThatCannotBeWrittenIsNamed) {
  showWindow();
  auto first = opened("First");
  auto second = opened("Second");
  for (auto* document : {first.get(), second.get()}) {
    document->change("v2");
    makeUnwritable(*document);
  }
  EXPECT_FALSE(window().close());
  ASSERT_TRUE(pumpUntil([&] { return alert() != nullptr; }));
  EXPECT_EQ(alert()->message(),
            "These documents could not be saved:\n“First”: Not a directory.\n“Second”: Not a directory.\n\nIf you "
            "quit now, their unsaved changes are lost. Cancel keeps them open, so that you can export them.");
  EXPECT_TRUE(alertAction("Cancel"));
}

// SIGTERM asks nobody, also with a document that cannot be written: the event loop ends at once
// (quitting's own save then names the document on standard error), the window is not asked.
TEST_F(QuitGuardTest, ASignalEndsTheEventLoopWithoutAsking) {
  showWindow();
  auto bad = opened("Kept");
  bad->change("kept v2");
  makeUnwritable(*bad);
  QuitSignals quitSignals;
  ASSERT_TRUE(quitSignals.isInstalled());
  // Only a guard against a hang: the loop ends as soon as it reads the signal.
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(platform::testing::kRealTimeLimit),
                     [] { QCoreApplication::exit(99); });
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(window().isVisible());
  EXPECT_EQ(alert(), nullptr);
  EXPECT_TRUE(bad->hasUnsavedChanges());
}

}  // namespace
}  // namespace ui
