#include "ui/command_line.h"

#include <QDir>

namespace ui {

namespace {

platform::Error failure(CommandLine::ErrorCode code, const QString& text) {
  return platform::Error{CommandLine::kErrorDomain, code, text.toStdString(), nullptr};
}

}  // namespace

QString CommandLine::usage() {
  return "usage: velto [--screenshot FILE] [--shortcut ImageAction|AnimationAction] [FILE...]";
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
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (!onlyFiles && argument.startsWith("--")) {
      QString name = argument;
      std::optional<QString> inlineValue;
      const int equals = argument.indexOf('=');
      if (equals > 0) {
        name = argument.left(equals);
        inlineValue = argument.mid(equals + 1);
      }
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
        if (*type != "ImageAction" && *type != "AnimationAction") {
          return failure(unknownShortcut, QString("unknown shortcut \"%1\"").arg(*type));
        }
        result.shortcutType = *type;
      } else if (name == "--quit-when-shown") {
        result.quitWhenShown = true;
      } else {
        return failure(unknownOption, QString("unknown option \"%1\"").arg(name));
      }
      continue;
    }
    result.files.push_back(QUrl::fromLocalFile(QDir::cleanPath(base.absoluteFilePath(argument))));
  }
  return result;
}

}  // namespace ui
