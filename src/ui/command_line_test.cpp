/*
 * Table-driven tests of CommandLine that resolve relative paths against a fixed directory such as
 * "/home/u", so the expected absolute paths can be written out. They cover parsing of options and
 * files, the launch and open-URL options taken from a parsed line, and each error code that parse
 * returns. They also cover the forwarded-message round trip, with a list of malformed messages
 * that must all be rejected.
 */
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
  // The last case checks that "--" ends option parsing: "--odd-name.png" after it is a file
  // resolved against /home/u, and "../d/c.gpl" before it cleans to /home/d/c.gpl.
  const Case cases[] = {
      {{"velto"}, "", "", {}, false},
      {{"velto", "--screenshot", "shot.png"}, "/home/u/shot.png", "", {}, false},
      {{"velto", "--screenshot=/tmp/a.png", "--quit-when-shown"}, "/tmp/a.png", "", {}, true},
      {{"velto", "--shortcut", "AnimationAction", "a.vli", "/x/b.png"}, "", "AnimationAction",
       {"/home/u/a.vli", "/x/b.png"}, false},
      {{"velto", "../d/c.gpl", "--", "--odd-name.png"}, "", "", {"/home/d/c.gpl", "/home/u/--odd-name.png"}, false},
  };
  // SCOPED_TRACE puts the joined arguments into every failure message, so a failing row can be
  // identified.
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
  // With no --shortcut the empty shortcutType is not copied across, so the optional stays empty.
  EXPECT_EQ(CommandLine::parse({"velto"}, "/").value().launchOptions().shortcutType, std::nullopt);
}

TEST(CommandLine, RejectsBadArguments) {
  struct Case {
    QStringList arguments;
    long code;
  };
  // "--screenshot=" has an empty inline value and counts as missing, just like a bare
  // "--screenshot" with nothing after it.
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

TEST(CommandLine, OpenOptionsGoWithEveryFile) {
  struct Case {
    QStringList arguments;
    bool inPlace;
    bool move;
    bool forwards;
  };
  // The fourth case shows --move still parses next to --screenshot, but the screenshot stops the
  // launch from forwarding; --quit-when-shown does the same in the last case.
  for (const Case& c : {Case{{"velto", "a.vli"}, false, false, true},
                        Case{{"velto", "--open-in-place", "a.vli"}, true, false, true},
                        Case{{"velto", "--move", "--open-in-place", "a.vli"}, true, true, true},
                        Case{{"velto", "--screenshot", "s.png", "--move"}, false, true, false},
                        Case{{"velto", "--quit-when-shown"}, false, false, false}}) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    auto parsed = CommandLine::parse(c.arguments, "/home/u");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->openURLOptions().openInPlace, c.inPlace);
    EXPECT_EQ(parsed->openURLOptions().moveDocumentOnOpen, c.move);
    EXPECT_EQ(parsed->forwardsToRunningInstance(), c.forwards);
  }
  // Flag options refuse an inline value, so this takes the unknownOption path.
  EXPECT_FALSE(CommandLine::parse({"velto", "--move=yes"}, "/").ok());
  EXPECT_TRUE(CommandLine::usage().contains("[--open-in-place] [--move]"));
}

TEST(CommandLine, ForwardedMessageCarriesTheLaunchAndNothingElse) {
  // From "/home/u/d", "../b c.png" resolves to "/home/u/b c.png", which checks that paths are
  // cleaned before forwarding and that the space survives JSON.
  auto parsed = CommandLine::parse({"velto", "--shortcut", "AnimationAction", "--open-in-place", "x.vli", "../b c.png"},
                                   "/home/u/d");
  ASSERT_TRUE(parsed.ok());
  const auto back = CommandLine::fromForwardedMessage(parsed->forwardedMessage());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->shortcutType, "AnimationAction");
  EXPECT_TRUE(back->openInPlace);
  EXPECT_FALSE(back->moveDocumentOnOpen);
  EXPECT_EQ(back->files, (std::vector<QUrl>{QUrl::fromLocalFile("/home/u/d/x.vli"), QUrl::fromLocalFile("/home/u/b c.png")}));
  EXPECT_TRUE(back->screenshotPath.isEmpty());
  // An empty object is a valid message because every key is optional.
  EXPECT_TRUE(CommandLine::fromForwardedMessage("{}").has_value());

  // Each message breaks one rule: not JSON, not an object, files not an array, a relative or
  // non-string path, an unknown or non-string shortcut, or a non-boolean flag.
  for (const char* bad : {"", "garbage", "[]", "{\"files\": \"/a.vli\"}", "{\"files\": [\"relative.vli\"]}",
                          "{\"files\": [3]}", "{\"shortcut\": \"DeleteAll\"}", "{\"shortcut\": 1}",
                          "{\"openInPlace\": \"yes\"}", "{\"move\": 1}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(CommandLine::fromForwardedMessage(bad).has_value());
  }
}

}  // namespace
}  // namespace ui
