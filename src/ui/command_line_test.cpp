#include "ui/command_line.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(CommandLine, ParsesOptionsAndFiles) {
  struct Case {
    QStringList arguments;
    QString screenshot;
    QString shortcut;
    QStringList files;
    bool quit;
  };
  const Case cases[] = {
      {{"velto"}, "", "", {}, false},
      {{"velto", "--screenshot", "shot.png"}, "/home/u/shot.png", "", {}, false},
      {{"velto", "--screenshot=/tmp/a.png", "--quit-when-shown"}, "/tmp/a.png", "", {}, true},
      {{"velto", "--shortcut", "AnimationAction", "a.vli", "/x/b.png"}, "", "AnimationAction",
       {"/home/u/a.vli", "/x/b.png"}, false},
      {{"velto", "../d/c.gpl", "--", "--odd-name.png"}, "", "", {"/home/d/c.gpl", "/home/u/--odd-name.png"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    auto parsed = CommandLine::parse(c.arguments, "/home/u");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->screenshotPath, c.screenshot);
    EXPECT_EQ(parsed->shortcutType, c.shortcut);
    EXPECT_EQ(parsed->quitWhenShown, c.quit);
    QStringList files;
    for (const QUrl& url : parsed->files) files << url.toLocalFile();
    EXPECT_EQ(files, c.files);
  }
}

TEST(CommandLine, LaunchOptionsCarryTheShortcutAndTheFiles) {
  auto parsed = CommandLine::parse({"velto", "--shortcut", "ImageAction", "a b.png"}, "/home/u");
  ASSERT_TRUE(parsed.ok());
  const platform::LaunchOptions options = parsed->launchOptions();
  EXPECT_EQ(options.shortcutType, "ImageAction");
  EXPECT_EQ(options.urls, std::vector<std::string>({"file:///home/u/a b.png"}));
  EXPECT_EQ(CommandLine::parse({"velto"}, "/").value().launchOptions().shortcutType, std::nullopt);
}

TEST(CommandLine, RejectsBadArguments) {
  struct Case {
    QStringList arguments;
    long code;
  };
  for (const Case& c : {Case{{"velto", "--screenshot"}, CommandLine::missingValue},
                        Case{{"velto", "--screenshot="}, CommandLine::missingValue},
                        Case{{"velto", "--shortcut", "DeleteAll"}, CommandLine::unknownShortcut},
                        Case{{"velto", "--frobnicate"}, CommandLine::unknownOption}}) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    auto parsed = CommandLine::parse(c.arguments, "/");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().code, c.code);
    EXPECT_EQ(parsed.error().domain, CommandLine::kErrorDomain);
  }
}

}  // namespace
}  // namespace ui
