#pragma once
// The fixture of the colour screens' tests: the UI fixture (window, virtual clock, data root), a
// fresh palette store, recorded telemetry, and a way to let the document queue and the main
// queue run dry.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStringList>

#include <filesystem>
#include <memory>

#include "colors/palettes_manager.h"
#include "documents/document_queue.h"
#include "documents/testing/recording_telemetry.h"
#include "platform/testing/build_path.h"
#include "ui/testing/ui_fixture.h"

namespace velto::testing {

class ColorsFixture : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    PalettesManager::resetSharedForTesting();
    telemetry_ = std::make_unique<RecordingTelemetry>();
    settle();  // the store's first-run installation
  }
  void TearDown() override {
    closeMenus();
    settle();
    window().setRootViewController(nullptr);
    drain();
    telemetry_.reset();
    UiFixture::TearDown();
  }

  void settle() {
    for (int round = 0; round < 4; ++round) {
      DocumentQueue::shared().waitUntilAllOperationsAreFinished();
      drain();
    }
  }

  RecordingTelemetry& telemetry() { return *telemetry_; }

  // Where the screenshots go: "screenshots" under the build tree's test output.
  static std::filesystem::path outputFolder() {
    std::filesystem::path folder = platform::testing::testOutputPath("screenshots");
    std::filesystem::create_directories(folder);
    return folder;
  }

  // The menu a click on `button` opened, or null.
  QMenu* openMenu(QAbstractButton* button) {
    tap(button);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
  // The titles of a menu's items and submenus, separators left out.
  static QStringList titles(QMenu* menu) {
    QStringList shown;
    if (menu == nullptr) return shown;
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) shown << action->text();
    return shown;
  }
  // The submenu of that title of `menu`, filled as its opening would; null when there is none.
  static QMenu* submenu(QMenu* menu, const QString& title) {
    if (menu == nullptr) return nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == title && action->menu() != nullptr) {
        Q_EMIT action->menu()->aboutToShow();
        return action->menu();
      }
    }
    return nullptr;
  }
  // Runs the item of that title of `menu` as a click would, and closes the open menus; false
  // when there is none.
  bool choose(QMenu* menu, const QString& title) {
    if (menu == nullptr) return false;
    for (QAction* action : menu->actions()) {
      if (action->text() == title && action->menu() == nullptr) {
        closeMenus();
        action->trigger();
        drain();
        return true;
      }
    }
    return false;
  }
  void closeMenus() {
    while (auto* popup = QApplication::activePopupWidget()) popup->close();
  }

 private:
  std::unique_ptr<RecordingTelemetry> telemetry_;
};

}  // namespace velto::testing
