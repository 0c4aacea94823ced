// The review prompt's alert on a real host screen: presented through presentWhen after the third
// completed share, answered through its buttons.
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "documents/testing/recording_telemetry.h"
#include "export/review_prompt.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/testing/recording_application_services.h"
#include "platform/user_defaults.h"
#include "ui/alert_controller.h"
#include "ui/binding.h"
#include "ui/application_host.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// An observable model whose single flag drives presenting the alert.
class HostModel : public platform::Observable {
 public:
  platform::Published<bool> showRatingAlert{*this, false};
};

// A minimal host: an empty page, a prompt whose raiseAlert sets the flag, and a binding that
// presents the prompt's alert while the flag is true.
class HostScreen : public ui::Screen {
 public:
  explicit HostScreen(std::shared_ptr<HostModel> model) : model_(std::move(model)) {}
  QWidget* build(ui::BindingSet& bindings) override {
    auto* page = new QWidget;
    bindings.observe(*model_);
    auto model = model_;
    std::weak_ptr<HostModel> weak = model_;
    // isShown is true while the model lives, and no lastInput is passed, so the prompt never waits
    // for quiet input here.
    prompt = ReviewPrompt::create({[weak] {
                                     if (auto m = weak.lock()) m->showRatingAlert.set(true);
                                   },
                                   [weak] { return !weak.expired(); }});
    std::weak_ptr<ReviewPrompt> weakPrompt = prompt;
    // The setter lets presentWhen reset the flag when the alert closes, which is why it reads
    // false after Yes.
    bindings.presentWhen(
        host(), [model] { return model->showRatingAlert.get(); }, [model](bool on) { model->showRatingAlert.set(on); },
        [weakPrompt]() -> std::shared_ptr<ui::ViewController> {
          auto p = weakPrompt.lock();
          // A freed prompt yields no alert to present.
          return p ? p->makeAlert() : nullptr;
        });
    return page;
  }
  std::shared_ptr<ReviewPrompt> prompt;

 private:
  std::shared_ptr<HostModel> model_;
};

class ReviewPromptAlertTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    services_ = std::make_shared<platform::testing::RecordingApplicationServices>();
    previous_ = platform::Application::shared().services();
    platform::Application::shared().setServices(services_);
    // Bundle version "42" gives recordProcessCompleted a version to compare with the stored one.
    platform::Bundle::Config config;
    config.identifier = "com.Velto.test";
    config.info.set("CFBundleVersion", platform::plist::Value("42"));
    platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(config));
    auto screen = std::make_unique<HostScreen>(model_);
    screen_ = screen.get();
    hosting_ = std::make_shared<ui::HostingController>(std::move(screen));
    window().setRootViewController(hosting_);
    drain();
  }
  void TearDown() override {
    platform::Application::shared().setServices(previous_);
    platform::Bundle::setMainForTesting(nullptr);
    UiFixture::TearDown();
  }
  void advance(platform::Duration d) {
    clock().advance(d);
    drain();
  }

  std::shared_ptr<HostModel> model_ = std::make_shared<HostModel>();
  HostScreen* screen_ = nullptr;
  std::shared_ptr<ui::HostingController> hosting_;
  // Records the event names the prompt sends through Analytics.
  testing::RecordingTelemetry telemetry_;
  std::shared_ptr<platform::testing::RecordingApplicationServices> services_;
  std::shared_ptr<platform::ApplicationServices> previous_;
};

TEST_F(ReviewPromptAlertTest, ThirdShareRaisesTheAlertAndYesRequestsAReview) {
  ui::ApplicationHost::applyLook();  // the program's colours and font
  // From an empty count the third share reaches kReviewThreshold; the first two return before
  // scheduling anything, and only the third schedules the step.
  for (int i = 0; i < 3; ++i) screen_->prompt->recordProcessCompleted();
  // At 999 ms only the host is presented; the alert comes at exactly 1000 ms.
  advance(999ms);
  EXPECT_EQ(presented().size(), 1);
  advance(1ms);
  ASSERT_EQ(presented().size(), 2);
  auto* alert = dynamic_cast<ui::AlertController*>(window().topmostViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Feedback");
  EXPECT_EQ(alert->message(), "Do you enjoy using Velto? This message will not be shown again.");
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0]->title(), "No");
  EXPECT_EQ(alert->actions()[1]->title(), "Yes");
  EXPECT_EQ(alert->actions()[0]->style(), ui::AlertActionStyle::standard);
  EXPECT_EQ(alert->actions()[1]->style(), ui::AlertActionStyle::standard);

  const QImage shot = grab(&window());
  const auto out = std::filesystem::path(::testing::TempDir()) / "export_review_alert.png";
  EXPECT_TRUE(shot.save(QString::fromStdString(out.string())));
  std::cout << "screenshot: " << out << "\n";

  ASSERT_TRUE(alertAction("Yes"));
  drain();
  EXPECT_FALSE(model_->showRatingAlert.get());
  EXPECT_EQ(presented().size(), 1);
  EXPECT_EQ(telemetry_.events(), (std::vector<std::string>{"PromptedForReview", "PromptedForReviewPositive"}));
  // The store review request comes exactly 500 ms after Yes, not before.
  advance(499ms);
  EXPECT_EQ(services_->reviewRequests, 0);
  advance(1ms);
  EXPECT_EQ(services_->reviewRequests, 1);

  screen_->prompt->recordProcessCompleted();  // the same build: no second prompt
  advance(5s);
  EXPECT_EQ(presented().size(), 1);
  // The fourth share is still counted even though it raises nothing.
  EXPECT_EQ(platform::UserDefaults::standard().integer("processCompleted"), 4);
}

}  // namespace
}  // namespace velto
