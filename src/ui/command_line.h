#pragma once
// The program's command line: `--screenshot FILE`, `--shortcut ImageAction|AnimationAction`,
// `--quit-when-shown` and plain FILE arguments (files to open once launched, like files handed over
// by another program). Qt's own options are taken out by QApplication before this runs.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

#include "platform/application.h"
#include "platform/result.h"

namespace ui {

struct CommandLine {
  static constexpr const char* kErrorDomain = "velto.CommandLine";
  enum ErrorCode { missingValue = 1, unknownShortcut = 2, unknownOption = 3 };

  QString screenshotPath;       // empty: no screenshot
  QString shortcutType;         // "ImageAction", "AnimationAction" or empty
  std::vector<QUrl> files;      // absolute file URLs, in the order given
  bool quitWhenShown = false;   // open the window, then leave (smoke test)

  // `arguments` includes the program name first. Relative paths are resolved against `directory`.
  static platform::Result<CommandLine> parse(const QStringList& arguments, const QString& directory);
  static QString usage();
  // The launch options the application delegate sees: the shortcut and the files as URLs.
  platform::LaunchOptions launchOptions() const;
};

}  // namespace ui
