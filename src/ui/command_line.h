#pragma once
// The program's command line: `--screenshot FILE`, `--shortcut ImageAction|AnimationAction`,
// `--open-in-place`, `--move`, `--quit-when-shown` and plain FILE arguments (files to open once
// launched, like files handed over by another program, with the two options as their open-URL
// options). Qt's own options are taken out by QApplication before this runs.
#include <QByteArray>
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
  bool openInPlace = false;     // the files are opened where they are
  bool moveDocumentOnOpen = false;  // the files may be moved in rather than copied

  // A launch that only hands its shortcut and files to a running instance; one that takes a
  // screenshot or quits when shown always runs its own window.
  bool forwardsToRunningInstance() const { return screenshotPath.isEmpty() && !quitWhenShown; }
  // The part a second launch hands to the running instance: the shortcut, the files as absolute
  // paths and their options, as one JSON object.
  QByteArray forwardedMessage() const;
  // The launch described by a forwarded message; none when it is not one (wrong JSON, types,
  // an unknown shortcut or a path that is not absolute). The message is only ever read as data.
  static std::optional<CommandLine> fromForwardedMessage(const QByteArray& message);

  // `arguments` includes the program name first. Relative paths are resolved against `directory`.
  static platform::Result<CommandLine> parse(const QStringList& arguments, const QString& directory);
  static QString usage();
  // The launch options the application delegate sees: the shortcut and the files as URLs.
  platform::LaunchOptions launchOptions() const;
  platform::OpenURLOptions openURLOptions() const { return {openInPlace, moveDocumentOnOpen}; }
};

}  // namespace ui
