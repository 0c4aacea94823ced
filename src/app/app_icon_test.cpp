// The program's icon: what the install puts in the icon theme under the name the desktop entry
// gives, and the window icon from launch on, as the settings' app icon picker changes it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QWindow>

#include "app/app_delegate.h"
#include "app/documents_view_controller.h"
#include "platform/application.h"
#include "platform/testing/build_path.h"
#include "platform/testing/ci.h"
#include "platform/testing/wait.h"
#include "platform/user_defaults.h"
#include "settings/app_icon_picker_screen.h"
#include "settings/settings_screen.h"
#include "tessellum/core/values.h"
#include "ui/bar_button_item.h"
#include "ui/desktop_services.h"
#include "ui/binding.h"
#include "ui/menu.h"
#include "ui/navigation_controller.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

constexpr int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

QImage argb(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

QString sourceFile(const QString& relative) { return QDir(VELTO_SOURCE_DIR).filePath(relative); }

// The value of `key` in the desktop entry's main group.
QString entryValue(const QString& entryPath, const QString& key) {
  QFile file(entryPath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QString text = QString::fromUtf8(file.readAll());
  const auto match = QRegularExpression("^" + QRegularExpression::escape(key) + "=(.*)$",
                                        QRegularExpression::MultilineOption)
                         .match(text);
  return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

class AppIconTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    platform::Application::shared().setServices(std::make_shared<ui::DesktopServices>());
  }
  void TearDown() override {
    vl::RegisterAlertHandler(nullptr);
    platform::Application::shared().setServices(nullptr);
    QApplication::setWindowIcon(QIcon());
    UiFixture::TearDown();
  }
  // A launch as the program makes it, with no window icon from before.
  std::unique_ptr<AppDelegate> launch() {
    QApplication::setWindowIcon(QIcon());
    auto delegate = std::make_unique<AppDelegate>();
    EXPECT_TRUE(delegate->didFinishLaunching(platform::Application::shared(), {}));
    drain();
    return delegate;
  }
  // The icon the window hands the windowing system, at `side` pixels.
  static QImage windowIcon(AppDelegate& delegate, int side) {
    QWindow* handle = delegate.mainWindow().windowHandle();
    if (handle == nullptr || handle->icon().isNull()) return {};
    return argb(handle->icon().pixmap(side).toImage());
  }
  // The picker, reached as a person does: the gear's "Show Settings", then the "App Icon" row.
  AppIconPickerScreen* openPicker(AppDelegate& delegate) {
    const auto browser = delegate.documentsViewController();
    const auto& menu = browser->settingsButton()->menu();
    if (menu == nullptr) return nullptr;
    QMenu shown;
    ui::fillQMenu(&shown, *menu);
    for (QAction* action : shown.actions()) {
      if (action->text() == "Show Settings") action->trigger();
    }
    drain();
    ui::ViewController* presented = browser->presentedViewController();
    if (presented == nullptr) presented = delegate.projectsNavigationController().presentedViewController();
    auto* sheet = dynamic_cast<ui::NavigationController*>(presented);
    if (sheet == nullptr) return nullptr;
    auto* hosting = dynamic_cast<ui::HostingController*>(sheet->viewControllers().front().get());
    auto* settings = hosting != nullptr ? dynamic_cast<SettingsScreen*>(&hosting->screen()) : nullptr;
    if (settings == nullptr || settings->appIconRow() == nullptr) return nullptr;
    tap(settings->appIconRow());
    drain();
    auto* picker = dynamic_cast<ui::HostingController*>(sheet->viewControllers().back().get());
    return picker != nullptr ? dynamic_cast<AppIconPickerScreen*>(&picker->screen()) : nullptr;
  }
};

// The icon files in the tree are what the drawing script makes of its pixel grids: a change of a
// grid without running the script (or an edit of a file by hand) shows here.
TEST_F(AppIconTest, TheIconFilesAreWhatTheScriptDrawsFromItsGrids) {
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  if (QStandardPaths::findExecutable("python3").isEmpty()) VELTO_SKIP_OUTSIDE_CI("python3 is not installed");
  QProcess script;
  script.start("python3", {sourceFile("scripts/make-app-icons"), "--out", out.path()});
  ASSERT_TRUE(script.waitForFinished(platform::testing::kRealTimeLimitMs)) << script.errorString().toStdString();
  ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
  QDirIterator files(out.path(), QDir::Files, QDirIterator::Subdirectories);
  int compared = 0;
  while (files.hasNext()) {
    const QString made = files.next();
    const QString relative = QDir(out.path()).relativeFilePath(made);
    SCOPED_TRACE(relative.toStdString());
    const QString kept = sourceFile(relative);
    ASSERT_TRUE(QFile::exists(kept));
    if (relative.endsWith(".png")) {
      // Pixels, not bytes: another zlib may pack the same pixels differently.
      EXPECT_EQ(argb(QImage(kept)), argb(QImage(made)));
    } else {
      QFile a(kept), b(made);
      ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
      EXPECT_EQ(a.readAll(), b.readAll());
    }
    ++compared;
  }
  // Nine theme sizes and the drawing, eight window sizes of the alternate, three previews.
  EXPECT_EQ(compared, 21);
}

// The install of the desktop files into a prefix of the test's own puts the icon the entry names
// where an icon theme lookup finds it: every size the theme lists, pixel for pixel, and the
// drawing.
TEST_F(AppIconTest, TheInstallPutsTheIconTheEntryNamesInTheIconTheme) {
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  if (QStandardPaths::findExecutable("cmake").isEmpty()) VELTO_SKIP_OUTSIDE_CI("cmake is not installed");
  QProcess install;
  install.start("cmake", {"--install", VELTO_BUILD_DIR, "--component", "desktop", "--prefix", prefix.path()});
  ASSERT_TRUE(install.waitForFinished(platform::testing::kRealTimeLimitMs)) << install.errorString().toStdString();
  ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

  const QDir share(QDir(prefix.path()).filePath("share"));
  const QString entry = share.filePath("applications/velto.desktop");
  ASSERT_TRUE(QFile::exists(entry));
  const QString name = entryValue(entry, "Icon");
  ASSERT_EQ(name, "velto");
  for (const int side : kThemeSizes) {
    SCOPED_TRACE(side);
    const QString path = share.filePath(QString("icons/hicolor/%1x%1/apps/%2.png").arg(side).arg(name));
    const QImage image(path);
    ASSERT_FALSE(image.isNull()) << path.toStdString();
    EXPECT_EQ(image.size(), QSize(side, side));
    EXPECT_TRUE(image.hasAlphaChannel());  // the rounded corners are clear
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(side / 2, side / 2)), 255);
  }
  QSvgRenderer drawing(share.filePath(QString("icons/hicolor/scalable/apps/%1.svg").arg(name)));
  EXPECT_TRUE(drawing.isValid());

  // A theme lookup of that name finds it, as the desktop's does. The theme's index comes with the
  // desktop (it lists the theme's folders); this one lists the standard ones.
  {
    QFile index(share.filePath("icons/hicolor/index.theme"));
    ASSERT_FALSE(index.exists());  // the theme's, not the program's to install
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    QStringList folders;
    QString groups;
    for (const int side : kThemeSizes) {
      folders << QString("%1x%1/apps").arg(side);
      groups += QString("\n[%1x%1/apps]\nSize=%1\nContext=Applications\nType=Threshold\n").arg(side);
    }
    folders << "scalable/apps";
    groups += "\n[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nContext=Applications\nType=Scalable\n";
    index.write(("[Icon Theme]\nName=Hicolor\nDirectories=" + folders.join(',') + "\n" + groups).toUtf8());
  }
  const QStringList paths = QIcon::themeSearchPaths();
  const QString theme = QIcon::themeName();
  QIcon::setThemeSearchPaths({share.filePath("icons")});
  QIcon::setThemeName("hicolor");
  const QIcon found = QIcon::fromTheme(name);
  EXPECT_FALSE(found.isNull());
  EXPECT_EQ(argb(found.pixmap(48).toImage()), argb(QImage(share.filePath("icons/hicolor/48x48/apps/velto.png"))));
  QIcon::setThemeSearchPaths(paths);
  QIcon::setThemeName(theme);
}

TEST_F(AppIconTest, TheWindowShowsTheChosenIconFromLaunchOnAndThePickerChangesItAtOnceAndForGood) {
  const QString primary = sourceFile("data/icons/hicolor/%1x%1/apps/velto.png");
  const QString black = sourceFile("src/ui/resources/app-icons/AppIconBlack-%1.png");
  auto first = launch();
  // Every size the icon is drawn at reaches the window unscaled.
  for (const int side : {16, 24, 48, 256}) {
    SCOPED_TRACE(side);
    EXPECT_EQ(windowIcon(*first, side), argb(QImage(primary.arg(side))));
  }

  AppIconPickerScreen* picker = openPicker(*first);
  ASSERT_NE(picker, nullptr);
  const auto cells = picker->cells();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[1]->caption()->text(), "Black");
  tap(cells[1]);
  drain();
  EXPECT_TRUE(picker->cells()[1]->isMarked());
  for (const int side : {16, 48}) {
    SCOPED_TRACE(side);
    EXPECT_EQ(windowIcon(*first, side), argb(QImage(black.arg(side))));
  }
  EXPECT_EQ(argb(QApplication::windowIcon().pixmap(32).toImage()), argb(QImage(black.arg(32))));

  // The next launch starts with the chosen icon and the picker marks it.
  auto second = launch();
  EXPECT_EQ(windowIcon(*second, 32), argb(QImage(black.arg(32))));
  picker = openPicker(*second);
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->cells()[1]->isMarked());
  tap(picker->cells()[0]);
  drain();
  EXPECT_EQ(windowIcon(*second, 32), argb(QImage(primary.arg(32))));
  EXPECT_FALSE(platform::UserDefaults::standard().string(ui::DesktopServices::kAlternateIconKey).has_value());
}

}  // namespace
}  // namespace velto
