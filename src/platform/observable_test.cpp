/*
 * Checks the order in which announcements arrive from published values, that removing tokens stops
 * delivery, and that a token can still be removed after its object is gone.
 */
#include "platform/observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

class Settings : public Observable {
 public:
  Published<bool> cloud{*this, false};
  Published<std::string> name{*this, "Untitled"};
};

TEST(Observable, WillChangeComesBeforeTheValueAndSinksSeeTheNewValue) {
  Settings settings;
  std::vector<std::string> events;
  ObserverToken willChange = settings.onWillChange(
      [&] { events.push_back(std::string("will change, cloud ") + (settings.cloud.get() ? "on" : "off")); });
  ObserverToken cloud =
      settings.cloud.sink([&](const bool& on) { events.push_back(on ? "cloud on" : "cloud off"); });
  ObserverToken name = settings.name.sink([&](const std::string& now) { events.push_back("name " + now); });

  settings.cloud = true;
  settings.name.set("Sprite");
  // The will-change handler runs before each value is set. So the first event still sees cloud
  // off, and the second, fired before the name changes, already sees cloud on.
  EXPECT_EQ(events, (std::vector<std::string>{"will change, cloud off", "cloud on", "will change, cloud on",
                                              "name Sprite"}));
  EXPECT_EQ(static_cast<const std::string&>(settings.name), "Sprite");

  events.clear();
  willChange.remove();
  cloud.remove();
  // Only the name sink is still subscribed, and the name is not touched. So neither this set nor
  // the direct announcement below records an event.
  settings.cloud = false;
  settings.objectWillChange();
  EXPECT_TRUE(events.empty());
}

TEST(Observable, SubscriptionsMayOutliveTheObject) {
  ObserverToken token;
  {
    Settings settings;
    token = settings.onWillChange([] {});
  }
  token.remove();
  EXPECT_FALSE(token.isActive());
}

}  // namespace
}  // namespace platform
