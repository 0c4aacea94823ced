/*
 * Checks that every folder follows VELTO_HOME, and that with it unset the root comes from
 * XDG_DATA_HOME plus "velto", and then from HOME's .local/share.
 */
#include "platform/container.h"

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.h"

namespace platform {
namespace {

using testing::ScopedEnv;

TEST(Container, FoldersFollowTheDataRoot) {
  // With VELTO_HOME set, the root is that path itself with no "velto" added.
  ScopedEnv home("VELTO_HOME", "/srv/v");
  EXPECT_EQ(Container::root(), "/srv/v");
  EXPECT_EQ(Container::documents(), "/srv/v/Documents");
  EXPECT_EQ(Container::inbox(), "/srv/v/Documents/Inbox");
  EXPECT_EQ(Container::palettes(), "/srv/v/Documents/Palettes");
  EXPECT_EQ(Container::applicationSupport(), "/srv/v/Library/Application Support");
  EXPECT_EQ(Container::caches(), "/srv/v/Library/Caches");
  EXPECT_EQ(Container::tmp(), "/srv/v/tmp");
}

TEST(Container, RootFallsBackToXdgThenHome) {
  ScopedEnv velto("VELTO_HOME", nullptr);
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/x/share");
    EXPECT_EQ(Container::documents(), "/x/share/velto/Documents");
  }
  // An empty XDG_DATA_HOME counts as unset, so the root falls through to HOME/.local/share/velto.
  ScopedEnv xdg("XDG_DATA_HOME", "");
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(Container::caches(), "/home/u/.local/share/velto/Library/Caches");
}

}  // namespace
}  // namespace platform
