// Closing the window (its close button, Ctrl+Q) quits only once the open documents are saved;
// one that cannot be written is named with the reason, and "Cancel" keeps the window and the
// changes.
#include "ui/quit_guard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>

#include "platform/application.h"
#include "platform/document.h"
#include "platform/log.h"
#include "platform/file_manager.h"
#include "platform/testing/queue_hold.h"
#include "platform/testing/quit_waits.h"
#include "platform/testing/wait.h"
#include "ui/alert_controller.h"
#include "ui/quit_signals.h"
#include "ui/testing/note_document.h"
#include "ui/testing/ui_fixture.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

using testing::NoteDocument;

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
  static AlertController* alertIn(const Window& shown) {
    return dynamic_cast<AlertController*>(shown.topmostViewController());
  }
  AlertController* alert() { return alertIn(window()); }
  // A window of its own, for a test that quits more than once: one that quit stays quitting.
  void showOwn(Window& own) {
    own.setRootViewController(std::make_shared<ViewController>());
    own.show();
    drain();
  }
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
            "The document “Kept” could not be saved. Not a directory.\n\nIf you quit now, its unsaved changes go to "
            "a “(recovered)” copy, if one can be written. Cancel keeps them open, so that you can export them.");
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
            "quit now, their unsaved changes go to “(recovered)” copies, if they can be written. Cancel keeps them open, "
            "so that you can export them.");
  EXPECT_TRUE(alertAction("Cancel"));
}

// The alert names what failed: the document's file, the version another program wrote that had to
// be kept first, or the copy of the unsaved changes of a file that went (written again first, at
// the quit). Cancel's words say that those of a file that went are written again by themselves.
// "Quit Anyway" keeps the changes, as its words say: quitting's own save (the termination, as a
// quit by signal) writes each to a copy where a place takes it, here the system's temporary
// folder, the one place the test leaves writable.
TEST_F(QuitGuardTest, TheAlertNamesWhatFailedAndWhatCancelKeeps) {
  // A full disk: no write lands.
  platform::FileSystemCalls full = platform::FileSystemCalls::system();
  full.write = [](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  enum class Failure { file, otherVersion, goneFile };
  struct Case {
    const char* name;
    std::vector<Failure> documents;
    const char* message;
  };
  for (const Case& c :
       {Case{"gone", {Failure::goneFile},
             "The unsaved changes of “Gone 0” could not be kept: its file is gone, and they could not be written to a "
             "new document. Not a directory.\n\nIf you quit now, its unsaved changes go to a “(recovered)” copy, if "
             "one can be written. Cancel keeps them open, so that you can export them, and keeping them is tried "
             "again by itself."},
        Case{"other version", {Failure::otherVersion},
             "The document “Theirs 0” could not be saved: another program changed its file, and that version could "
             "not be kept beside it. No space left on device.\n\nIf you quit now, its unsaved changes go to a "
             "“(recovered)” copy, if one can be written. Cancel keeps them open, so that you can export them."},
        Case{"several", {Failure::file, Failure::goneFile, Failure::otherVersion},
             "These documents could not be saved:\n“File 0”: Not a directory.\n“Gone 1”: its file is gone, and its "
             "unsaved changes could not be kept. Not a directory.\n“Theirs 2”: another program changed its file, and "
             "that version could not be kept beside it. No space left on device.\n\nIf you quit now, their unsaved "
             "changes go to “(recovered)” copies, if they can be written. Cancel keeps them open, so that you can "
             "export them, and keeping those whose file is gone is tried again by itself."}}) {
    SCOPED_TRACE(c.name);
    Window own;
    showOwn(own);
    auto shownAlert = [&] { return alertIn(own); };
    // No copy of a file that went can be written: a plain file stands where the folder should be.
    const fs::path recovery = platform::Document::recoveryFolder();
    fs::create_directories(recovery.parent_path());
    std::ofstream(recovery) << "x";
    std::vector<std::shared_ptr<NoteDocument>> documents;
    for (std::size_t i = 0; i < c.documents.size(); ++i) {
      const Failure failure = c.documents[i];
      const char* kind = failure == Failure::file ? "File " : failure == Failure::goneFile ? "Gone " : "Theirs ";
      auto document = opened(kind + std::to_string(i));
      document->change("v2");
      switch (failure) {
        case Failure::file:
          makeUnwritable(*document);
          break;
        case Failure::goneFile:
          fs::remove(document->fileURL());
          document->accommodatePresentedItemDeletion([](std::optional<platform::Error>) {});
          ASSERT_TRUE(pumpUntil([&] { return document->keptChangesFailed(); }));
          break;
        case Failure::otherVersion:
          // Another program wrote the file; on the full disk their version cannot be kept beside it,
          // so the save does not write over it.
          std::ofstream(document->fileURL(), std::ios::trunc) << "theirs";
          document->files.emplace(full);
          break;
      }
      documents.push_back(document);
    }
    EXPECT_FALSE(own.close());
    ASSERT_TRUE(pumpUntil([&] { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->message().toStdString(), c.message);
    EXPECT_TRUE(testing::alertAction(own, QuitGuard::kQuitTitle));
    ASSERT_TRUE(pumpUntil([&] { return !own.isVisible(); }));
    for (const auto& document : documents) {
      EXPECT_TRUE(document->hasUnsavedChanges()) << document->localizedName() << ": dropped at Quit Anyway";
      EXPECT_EQ(logLines()
                    .filter(QStringLiteral("Quit without saving “%1”: its unsaved changes go to a copy")
                                .arg(QString::fromStdString(document->localizedName())))
                    .size(),
                1);
    }
    platform::log::Capture capture;
    platform::testing::quitAnsweringWaits(
        [] { platform::Application::shared().willTerminate(); }, [](const std::string&) {},
        [&] { clock().advance(4 * platform::Document::quitWaitLimit()); });
    const fs::path outside = platform::Document::temporaryRecoveryFolder();
    for (const auto& document : documents) {
      const std::string name = document->localizedName();
      const fs::path kept = outside / (name + " (recovered).vli");
      EXPECT_EQ(onDisk(kept), "v2") << name;
      const auto lines = capture.texts(platform::log::Stream::system);
      const std::string said = " Its unsaved changes are kept in " + kept.string() + ", in the system's temporary";
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& line) { return line.find(said) != std::string::npos; }))
          << ::testing::PrintToString(lines);
      document->updateChangeCount(platform::Document::ChangeKind::cleared);
      std::optional<bool> closed;
      document->close([&](bool ok) { closed = ok; });
      ASSERT_TRUE(pumpUntil([&] { return closed.has_value(); }));
    }
    std::error_code ignored;
    fs::remove_all(outside, ignored);
    fs::remove(recovery);
  }
}

// What quitting must not leave behind besides unsaved changes: a text being typed (committed first,
// then written or asked about), and a copy of a document still being written (waited for, and
// asked about when it fails).
TEST_F(QuitGuardTest, TypedTextAndCopiesBeingWrittenAreWaitedForOrAskedAbout) {
  const platform::Error full{platform::kFileErrorDomain, ENOSPC, "Cannot write: No space left on device", nullptr};
  struct Case {
    const char* name;
    bool typed;
    bool writable;
    bool copying;
    std::optional<platform::Error> copyFailure;
    const char* asked;  // the alert's first paragraph; none: the window closes
  };
  for (const Case& c : {Case{"typed, written", true, true, false, std::nullopt, nullptr},
                        Case{"typed, cannot be written", true, false, false, std::nullopt,
                             "The document “Typed” could not be saved. Not a directory."},
                        Case{"a copy written", false, true, true, std::nullopt, nullptr},
                        Case{"a copy that fails", false, true, true, full,
                             "The document “Copied” could not be saved. No space left on device."}}) {
    SCOPED_TRACE(c.name);
    Window own;
    showOwn(own);
    auto shownAlert = [&] { return alertIn(own); };
    auto document = opened(c.typed ? "Typed" : "Copied");
    if (c.typed) document->typing = " and more";
    if (!c.writable) makeUnwritable(*document);
    if (c.copying) document->beginCopy();
    // The save is held until the window is seen waiting for it: a quick disk would otherwise
    // write it, and the window close, within the drain.
    auto saveHeld = std::make_unique<platform::testing::QueueHold>(*document->fileQueue());
    EXPECT_FALSE(own.close());
    drain();
    EXPECT_TRUE(own.isVisible());
    saveHeld.reset();
    if (c.copying) {
      EXPECT_EQ(shownAlert(), nullptr);
      document->endCopy(c.copyFailure);
    }
    ASSERT_TRUE(pumpUntil([&] { return shownAlert() != nullptr || !own.isVisible(); }));
    if (!c.asked) {
      EXPECT_FALSE(own.isVisible());
      EXPECT_EQ(onDisk(document->fileURL()), c.typed ? "v1 and more" : "v1");
    } else {
      ASSERT_NE(shownAlert(), nullptr);
      EXPECT_EQ(shownAlert()->message().section(QStringLiteral("\n\n"), 0, 0), QString::fromUtf8(c.asked));
      EXPECT_TRUE(testing::alertAction(own, QuitGuard::kQuitTitle));
      ASSERT_TRUE(pumpUntil([&] { return !own.isVisible(); }));
    }
    EXPECT_EQ(document->typing, "");
    std::optional<bool> closed;
    document->updateChangeCount(platform::Document::ChangeKind::cleared);
    document->close([&](bool ok) { closed = ok; });
    ASSERT_TRUE(pumpUntil([&] { return closed.has_value(); }));
  }
}

// A write that does not end (a network mount that no longer answers; here the file queue is
// held): after a second the quit shows what it waits for, a few seconds later it offers to keep
// waiting or to quit anyway, saying whose changes then go to a copy; Keep Waiting (also Escape)
// shows the waiting again and asks again as long after; Quit Anyway closes the window and keeps
// those changes for quitting's own save, which puts them in a copy without waiting for the same
// write.
TEST_F(QuitGuardTest, AQuitThatWaitsSaysSoAndOffersToQuitWithoutWaiting) {
  using namespace std::chrono_literals;
  showWindow();
  auto document = opened("Stuck");
  document->change("v2");
  platform::testing::QueueHold hold(*document->fileQueue());
  auto actionTitles = [&] {
    QStringList titles;
    for (const auto& action : alert()->actions()) titles << action->title();
    return titles;
  };
  auto expectWaiting = [&] {
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->alertTitle(), "Saving “Stuck”…");
    EXPECT_EQ(alert()->message(), "Velto quits once “Stuck” is saved.");
    EXPECT_TRUE(alert()->actions().empty());
  };
  auto expectChoice = [&] {
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->alertTitle(), "Saving “Stuck”…");
    EXPECT_EQ(
        alert()->message(),
        "Saving takes longer than it should: the disk or the network it goes to may not be answering.\n\n"
        "If you quit now, Velto stops waiting for “Stuck” to be saved and keeps its unsaved changes in a "
        "“(recovered)” copy instead, if one can be written.");
    EXPECT_EQ(actionTitles(), (QStringList{"Quit Anyway", "Keep Waiting"}));
    EXPECT_EQ(alert()->returnAction()->title(), "Keep Waiting");
  };

  EXPECT_FALSE(window().close());
  clock().advance(QuitGuard::kWaitNoticeDelay - 1ms);
  drain();
  EXPECT_EQ(alert(), nullptr) << "a save that ends at once shows nothing";
  clock().advance(1ms);
  drain();
  expectWaiting();
  // Nothing but the saves ends the waiting: not Escape, not another quit.
  pressEscape();
  QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
  clock().advance(QuitGuard::kWaitChoiceDelay - 1ms);
  drain();
  expectWaiting();
  clock().advance(1ms);
  drain();
  expectChoice();

  pressEscape();
  expectWaiting();
  clock().advance(QuitGuard::kWaitChoiceDelay);
  drain();
  expectChoice();
  EXPECT_TRUE(alertAction("Keep Waiting"));
  expectWaiting();
  EXPECT_TRUE(window().isVisible());
  clock().advance(QuitGuard::kWaitChoiceDelay);
  drain();
  expectChoice();

  EXPECT_TRUE(alertAction("Quit Anyway"));
  ASSERT_TRUE(pumpUntil([&] { return !window().isVisible(); }));
  EXPECT_TRUE(document->hasUnsavedChanges()) << "the changes are dropped instead of going to a copy";
  EXPECT_EQ(logLines().filter("Quit without waiting for “Stuck” to be saved: its unsaved changes go to a copy").size(),
            1);
  // Quitting's own save, the file still stuck, keeps the changes in a copy without waiting for
  // the file again: such a wait would take quitting's whole bound, so it is ended at once here and
  // named.
  const auto waits = platform::testing::quitAnsweringWaits(
      [] { platform::Document::saveAllOpenDocuments(); },
      [&](const std::string& line) {
        if (platform::testing::waitsForFiles(line)) clock().advance(platform::Document::quitWaitLimit());
      },
      [&] { clock().advance(2 * platform::Document::quitWaitLimit()); });
  for (const std::string& line : waits) EXPECT_FALSE(platform::testing::waitsForFiles(line)) << line;
  EXPECT_EQ(onDisk(platform::Document::recoveryFolder() / "Stuck (recovered).vli"), "v2");
  // The write lands once the mount answers again, after the window is gone.
  hold.release();
  ASSERT_TRUE(pumpUntil([&] { return !document->isWriting(); }));
}

// The saves end while the quit shows that it waits, or while it offers the choice: what was
// shown goes, and the window closes, or the documents that could not be written are asked about.
// Several documents are waited for under one title; the choice names every document whose
// changes a quit now loses, also one whose save already failed.
TEST_F(QuitGuardTest, TheWaitingEndsWithTheSaves) {
  struct Case {
    const char* name;
    bool choiceShown;  // also: a third document failed at once
    bool writable;
    const char* asked;  // the alert's first paragraph; none: the window closes
  };
  for (const Case& c :
       {Case{"written while waiting", false, true, nullptr},
        Case{"written at the choice", true, true,
             "The document “Failed” could not be saved. Not a directory."},
        Case{"not written while waiting", false, false,
             "These documents could not be saved:\n“First”: Not a directory.\n“Second”: Not a directory."},
        Case{"not written at the choice", true, false,
             "These documents could not be saved:\n“Failed”: Not a directory.\n“First”: Not a directory.\n"
             "“Second”: Not a directory."}}) {
    SCOPED_TRACE(c.name);
    Window own;
    showOwn(own);
    auto shownAlert = [&] { return alertIn(own); };
    std::vector<std::shared_ptr<NoteDocument>> documents;
    if (c.choiceShown) {
      documents.push_back(opened("Failed"));
      documents.back()->change("v2");
      makeUnwritable(*documents.back());
    }
    auto first = opened("First");
    auto second = opened("Second");
    for (const auto& document : {first, second}) {
      document->change("v2");
      if (!c.writable) makeUnwritable(*document);
      documents.push_back(document);
    }
    std::optional<platform::testing::QueueHold> holdFirst(std::in_place, *first->fileQueue());
    std::optional<platform::testing::QueueHold> holdSecond(std::in_place, *second->fileQueue());
    EXPECT_FALSE(own.close());
    if (c.choiceShown) ASSERT_TRUE(pumpUntil([&] { return !documents.front()->isWriting(); }));
    clock().advance(QuitGuard::kWaitNoticeDelay);
    drain();
    ASSERT_NE(shownAlert(), nullptr);
    EXPECT_EQ(shownAlert()->alertTitle(), "Saving 2 Documents…");
    EXPECT_EQ(shownAlert()->message(), "Velto quits once “First” and “Second” are saved.");
    if (c.choiceShown) {
      clock().advance(QuitGuard::kWaitChoiceDelay);
      drain();
      ASSERT_NE(shownAlert(), nullptr);
      EXPECT_EQ(shownAlert()->message().section(QStringLiteral("\n\n"), 1),
                "If you quit now, Velto stops waiting for “Failed”, “First” and “Second” to be saved and keeps their "
                "unsaved changes in “(recovered)” copies instead, if they can be written.");
    }
    // One lands: the other is still waited for.
    holdFirst.reset();
    ASSERT_TRUE(pumpUntil([&] { return !first->isWriting(); }));
    ASSERT_NE(shownAlert(), nullptr);
    EXPECT_TRUE(shownAlert()->alertTitle().startsWith("Saving ")) << shownAlert()->alertTitle().toStdString();
    holdSecond.reset();
    ASSERT_TRUE(pumpUntil([&] {
      return !own.isVisible() || (shownAlert() != nullptr && shownAlert()->alertTitle() == QuitGuard::kTitle);
    }));
    // Nothing of the waiting comes back.
    clock().advance(QuitGuard::kWaitNoticeDelay + QuitGuard::kWaitChoiceDelay);
    drain();
    if (!c.asked) {
      EXPECT_FALSE(own.isVisible());
      EXPECT_EQ(shownAlert(), nullptr);
    } else {
      ASSERT_NE(shownAlert(), nullptr);
      EXPECT_EQ(shownAlert()->alertTitle(), QuitGuard::kTitle);
      EXPECT_EQ(shownAlert()->message().section(QStringLiteral("\n\n"), 0, 0), QString::fromUtf8(c.asked));
      // Cancel leaves the window as it was before the quit.
      EXPECT_TRUE(testing::alertAction(own, QuitGuard::kCancelTitle));
      EXPECT_EQ(shownAlert(), nullptr);
      EXPECT_TRUE(own.isVisible());
      EXPECT_FALSE(own.close());
      ASSERT_TRUE(pumpUntil([&] { return shownAlert() != nullptr; }));
      EXPECT_TRUE(testing::alertAction(own, QuitGuard::kQuitTitle));
      ASSERT_TRUE(pumpUntil([&] { return !own.isVisible(); }));
    }
    for (const auto& document : documents) {
      std::optional<bool> closed;
      document->updateChangeCount(platform::Document::ChangeKind::cleared);
      document->close([&](bool ok) { closed = ok; });
      ASSERT_TRUE(pumpUntil([&] { return closed.has_value(); }));
    }
  }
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
