/*
 * Turns the program's arguments into a CommandLine and converts it three ways: into launch options
 * for the application delegate, into a compact JSON message for a running instance, and back from
 * such a message. parse walks the arguments once and resolves each file against the given
 * directory. fromForwardedMessage checks the type of every field and rejects the whole message on
 * the first mismatch, so it never returns a partly read launch. Both paths build file URLs from
 * cleaned absolute paths, so a round trip through forwardedMessage gives back the same files.
 */
#include "ui/command_line.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ui {

namespace {

// Builds the error that parse returns, tagged with kErrorDomain so callers can tell these codes
// from codes of other domains.
platform::Error failure(CommandLine::ErrorCode code, const QString& text) {
  return platform::Error{CommandLine::kErrorDomain, code, text.toStdString(), nullptr};
}

// These are the only two shortcut names that parse and fromForwardedMessage accept; the comparison
// is exact, so "imageaction" is rejected.
bool isShortcutType(const QString& type) { return type == "ImageAction" || type == "AnimationAction"; }

constexpr const char* kShortcutKey = "shortcut";
constexpr const char* kFilesKey = "files";
constexpr const char* kOpenInPlaceKey = "openInPlace";
constexpr const char* kMoveKey = "move";

}  // namespace

QByteArray CommandLine::forwardedMessage() const {
  QJsonObject object;
  if (!shortcutType.isEmpty()) object[kShortcutKey] = shortcutType;
  QJsonArray paths;
  // Files travel as local paths rather than URLs; fromForwardedMessage turns them back with
  // QUrl::fromLocalFile.
  for (const QUrl& url : files) paths.append(url.toLocalFile());
  object[kFilesKey] = paths;
  // Both flags are always written, even when false, while the shortcut key appears only when one
  // is set.
  object[kOpenInPlaceKey] = openInPlace;
  object[kMoveKey] = moveDocumentOnOpen;
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<CommandLine> CommandLine::fromForwardedMessage(const QByteArray& message) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(message, &error);
  // Invalid JSON and a top-level array such as "[]" both give nullopt.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  CommandLine result;
  if (object.contains(kShortcutKey)) {
    const QJsonValue shortcut = object[kShortcutKey];
    if (!shortcut.isString() || !isShortcutType(shortcut.toString())) return std::nullopt;
    result.shortcutType = shortcut.toString();
  }
  // A missing files key leaves files empty, so "{}" is a valid message. A present key must hold an
  // array of absolute path strings, and one bad entry rejects the whole message.
  const QJsonValue paths = object[kFilesKey];
  if (!paths.isUndefined()) {
    if (!paths.isArray()) return std::nullopt;
    for (const QJsonValue& path : paths.toArray()) {
      if (!path.isString() || !QDir::isAbsolutePath(path.toString())) return std::nullopt;
      result.files.push_back(QUrl::fromLocalFile(QDir::cleanPath(path.toString())));
    }
  }
  // Both booleans are handled alike: an absent key keeps the default false, and a non-boolean
  // value such as "yes" or 1 rejects the message.
  for (auto [key, flag] : {std::pair{kOpenInPlaceKey, &result.openInPlace}, std::pair{kMoveKey, &result.moveDocumentOnOpen}}) {
    const QJsonValue value = object[key];
    if (value.isUndefined()) continue;
    if (!value.isBool()) return std::nullopt;
    *flag = value.toBool();
  }
  return result;
}

QString CommandLine::usage() {
  return "usage: velto [--screenshot FILE] [--shortcut ImageAction|AnimationAction] [--open-in-place] [--move] "
         "[FILE...]";
}

platform::LaunchOptions CommandLine::launchOptions() const {
  platform::LaunchOptions options;
  if (!shortcutType.isEmpty()) options.shortcutType = shortcutType.toStdString();
  for (const QUrl& url : files) options.urls.push_back(url.toString().toStdString());
  return options;
}

platform::Result<CommandLine> CommandLine::parse(const QStringList& arguments, const QString& directory) {
  CommandLine result;
  const QDir base(directory);
  bool onlyFiles = false;  // after "--" every argument is a file, even one starting with "-"
  // Index 0 is the program name, so the loop starts at 1.
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (!onlyFiles && argument.startsWith("--")) {
      QString name = argument;
      std::optional<QString> inlineValue;
      // In "--screenshot=a.png" the name becomes "--screenshot" and the inline value "a.png";
      // without '=' the whole argument is the name.
      const int equals = argument.indexOf('=');
      if (equals > 0) {
        name = argument.left(equals);
        inlineValue = argument.mid(equals + 1);
      }
      // Takes the inline value when one was given, and an empty one as in "--screenshot=" counts
      // as missing. Otherwise it consumes the next argument by advancing i, so that argument is
      // not read again as a file, even if it starts with "--".
      auto value = [&]() -> std::optional<QString> {
        if (inlineValue) return inlineValue->isEmpty() ? std::nullopt : inlineValue;
        if (i + 1 >= arguments.size()) return std::nullopt;
        return arguments[++i];
      };
      if (name == "--") {
        onlyFiles = true;
      } else if (name == "--screenshot") {
        const auto path = value();
        if (!path) return failure(missingValue, "--screenshot needs a file name");
        result.screenshotPath = base.absoluteFilePath(*path);
      } else if (name == "--shortcut") {
        const auto type = value();
        if (!type) return failure(missingValue, "--shortcut needs ImageAction or AnimationAction");
        if (!isShortcutType(*type)) {
          return failure(unknownShortcut, QString("unknown shortcut \"%1\"").arg(*type));
        }
        result.shortcutType = *type;
      } else if (name == "--quit-when-shown" && !inlineValue) {
        result.quitWhenShown = true;
      } else if (name == "--open-in-place" && !inlineValue) {
        result.openInPlace = true;
      } else if (name == "--move" && !inlineValue) {
        result.moveDocumentOnOpen = true;
      } else {
        return failure(unknownOption, QString("unknown option \"%1\"").arg(name));
      }
      continue;
    }
    // Every non-option argument, and every argument after "--", becomes a file: first made
    // absolute against directory, then cleaned, so "../d/c.gpl" from "/home/u" gives
    // "/home/d/c.gpl".
    result.files.push_back(QUrl::fromLocalFile(QDir::cleanPath(base.absoluteFilePath(argument))));
  }
  return result;
}

}  // namespace ui
