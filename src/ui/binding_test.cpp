/*
 * GoogleTest cases on UiFixture that drive BindingSet against a Model of Published fields. They
 * check that refreshes write only changed values with signals blocked and that control edits reach
 * the model at once. They also check that forEach keeps each id's widget or cell through reorders,
 * and that presentWhen presents once, clears its flag on every kind of dismissal and waits behind
 * another panel. Each check that depends on a scheduled refresh comes after a drain() call.
 */
#include "ui/binding.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "ui/alert_controller.h"
#include "ui/collection_view.h"
#include "ui/controls.h"
#include "ui/testing/recording_view_controller.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

// As the tests show, setting any field lets a BindingSet that observes this model refresh after
// drain().
class Model : public platform::Observable {
 public:
  platform::Published<QString> name{*this, "Sprite"};
  platform::Published<bool> locked{*this, false};
  platform::Published<double> zoom{*this, 2};
  platform::Published<std::vector<std::string>> layers{*this, {"a", "b", "c"}};
  platform::Published<bool> showingSheet{*this, false};
  platform::Published<bool> asking{*this, false};
};

class BindingTest : public testing::UiFixture {
 protected:
  Model model;
};

TEST_F(BindingTest, RefreshWritesOnlyChangesOncePerTurnAndControlsWriteBack) {
  BindingSet bindings;
  bindings.observe(model);
  QWidget host(&window());
  auto* label = new QLabel(&host);
  auto* field = new QLineEdit(&host);
  auto* lock = new QCheckBox(&host);
  auto* stepper = new Stepper(&host);
  stepper->setRange(1, 8);
  bindings.text(label, [&] { return model.name.get(); });
  bindings.enabled(field, [&] { return !model.locked.get(); });
  bindings.textField(field, [&] { return model.name.get(); }, [&](const QString& text) { model.name.set(text); });
  bindings.toggle(lock, [&] { return model.locked.get(); }, [&](bool on) { model.locked.set(on); });
  bindings.stepper(stepper, [&] { return model.zoom.get(); }, [&](double value) { model.zoom.set(value); });
  bindings.refreshNow();
  EXPECT_EQ(label->text(), "Sprite");
  EXPECT_EQ(stepper->value(), 2);

  QSignalSpy fieldSignals(field, &QLineEdit::textChanged);
  QSignalSpy lockSignals(lock, &QCheckBox::toggled);
  QSignalSpy stepperSignals(stepper, &Stepper::valueChanged);
  // A second refresh with equal values must not write to any control.
  bindings.refreshNow();  // nothing changed: no widget hears anything
  EXPECT_EQ(fieldSignals.count() + lockSignals.count() + stepperSignals.count(), 0);

  const int before = bindings.refreshCount();
  model.name.set("Tiles");
  model.locked.set(true);
  drain();
  // Two changes made before one drain yield exactly one refresh.
  EXPECT_EQ(bindings.refreshCount(), before + 1);
  EXPECT_EQ(label->text(), "Tiles");
  EXPECT_EQ(field->text(), "Tiles");
  EXPECT_FALSE(field->isEnabled());
  EXPECT_TRUE(lock->isChecked());
  EXPECT_EQ(lockSignals.count(), 0);  // written with signals blocked

  // A control's write reaches the model at once, before any refresh.
  lock->click();
  EXPECT_FALSE(model.locked.get());
  // With the value at 2 and a range of 1 to 8, one increment reaches the model as 3.
  stepper->increment();
  EXPECT_EQ(model.zoom.get(), 3);
  // The field was disabled while locked was true. This refresh enables it again so it can take the
  // key click.
  drain();
  field->setFocus();
  // The typed "!" comes through textEdited and appends to the model's "Tiles".
  QTest::keyClicks(field, "!");
  EXPECT_EQ(model.name.get(), "Tiles!");
}

TEST_F(BindingTest, ForEachKeepsEachIdsWidgetThroughRefreshAndReorder) {
  BindingSet bindings;
  bindings.observe(model);
  QWidget host(&window());
  auto* box = new FlowBox(50, 80, 4, &host);
  int made = 0;
  bindings.forEach(
      box, [&] { return model.layers.get(); },
      [&](const std::string& id) {
        ++made;
        return new QLabel(QString::fromStdString(id));
      },
      [](QWidget* widget, const std::string& id) {
        static_cast<QLabel*>(widget)->setText(QString::fromStdString(id) + "!");
      });
  bindings.refreshNow();
  ASSERT_EQ(box->count(), 3);
  // The widget made for id "b", used to check that the same widget is kept.
  QWidget* b = box->itemAt(1)->widget();
  model.layers.set({"c", "b", "d"});
  drain();
  // Only "d" is new, so make has run 3 + 1 times.
  EXPECT_EQ(made, 4);
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemAt(1)->widget(), b);
  QStringList texts;
  for (int i = 0; i < box->count(); ++i) texts << static_cast<QLabel*>(box->itemAt(i)->widget())->text();
  EXPECT_EQ(texts, (QStringList{"c!", "b!", "d!"}));
  // A pure reorder: b moves from index 1 to 2 and no widget is made.
  model.layers.set({"d", "c", "b"});
  drain();
  EXPECT_EQ(made, 4);
  EXPECT_EQ(box->itemAt(2)->widget(), b);
}

TEST_F(BindingTest, ForEachOverACollectionViewKeepsCellsByIdAcrossReorders) {
  BindingSet bindings;
  bindings.observe(model);
  auto* view = new CollectionView(&window());
  view->setGeometry(0, 0, 400, 400);
  FlowLayout layout;
  layout.itemSize = QSize(60, 60);
  view->setLayout(layout);
  view->show();
  int made = 0;
  bindings.forEach(
      view, [&] { return model.layers.get(); },
      [&] {
        ++made;
        auto* cell = new CollectionViewCell();
        new QLabel(cell);
        return cell;
      },
      [](CollectionViewCell* cell, const std::string& id) {
        cell->findChild<QLabel*>()->setText(QString::fromStdString(id));
      });
  bindings.refreshNow();
  // After the first refresh has applied [a,b,c], the view is reloaded so cells exist to compare.
  view->reloadData();
  CollectionViewCell* b = view->cellForItem({0, 1});
  // From [a,b,c], b keeps index 1 and "d" is the only new id, so the cell at 1 stays the same and
  // four cells are made in all.
  model.layers.set({"c", "b", "d", "a"});
  drain();
  EXPECT_EQ(view->cellForItem({0, 1}), b);
  QStringList texts;
  for (const IndexPath& ip : view->indexPathsForVisibleItems()) {
    texts << view->cellForItem(ip)->findChild<QLabel*>()->text();
  }
  EXPECT_EQ(texts, (QStringList{"c", "b", "d", "a"}));
  EXPECT_EQ(made, 4);
  // The batch updates must not log anything.
  EXPECT_TRUE(logLines().isEmpty());
}

// Counts builds and appearances so the tests can check that build runs once and that willAppear
// follows viewWillAppear.
class SettingsScreen : public Screen {
 public:
  explicit SettingsScreen(Model& model) : model_(model) {}
  QWidget* build(BindingSet& bindings) override {
    ++builds;
    bindings.observe(model_);
    auto* body = new QWidget();
    auto* layout = new QVBoxLayout(body);
    auto* title = new QLabel(body);
    title->setObjectName("name");
    layout->addWidget(title);
    bindings.text(title, [this] { return model_.name.get(); });
    return body;
  }
  void configure(NavigationItem& item) override { item.setTitle("Settings"); }
  void willAppear() override { ++appearances; }
  int builds = 0;
  int appearances = 0;

 private:
  Model& model_;
};

TEST_F(BindingTest, HostingControllerAndPresentWhenPresentOnceAndClearTheFlag) {
  auto screen = std::make_unique<SettingsScreen>(model);
  SettingsScreen* raw = screen.get();
  auto hosting = std::make_shared<HostingController>(std::move(screen));
  // configure ran in the HostingController constructor, before any view loaded.
  EXPECT_EQ(hosting->title(), "Settings");
  EXPECT_EQ(raw->host(), hosting.get());
  EXPECT_EQ(raw->appearances, 0);
  window().setRootViewController(hosting);
  drain();
  EXPECT_EQ(hosting->view()->findChild<QLabel*>("name")->text(), "Sprite");
  EXPECT_EQ(raw->appearances, 1);

  auto log = std::make_shared<QStringList>();
  int made = 0;
  int dismissed = 0;
  hosting->bindings().presentWhen(
      hosting.get(), [&] { return model.showingSheet.get(); }, [&](bool on) { model.showingSheet.set(on); },
      [&] {
        ++made;
        return std::make_shared<testing::RecordingViewController>("Sheet", log);
      },
      [&] { ++dismissed; });
  model.showingSheet.set(true);
  drain();
  model.name.set("Again");  // another refresh while shown: no second presentation
  drain();
  EXPECT_EQ(made, 1);
  // Two entries: the root controller and the sheet.
  ASSERT_EQ(presented().size(), 2);
  // The user dismisses the sheet, which reaches Presenter through the delegate callback; the flag
  // clears and onDismiss runs once.
  pressEscape();  // the user dismisses the sheet
  drain();
  EXPECT_FALSE(model.showingSheet.get());
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(presented().size(), 1);
  // Presenting and dismissing never rebuilt the screen.
  EXPECT_EQ(raw->builds, 1);
}

TEST_F(BindingTest, PresentWhenClearsTheFlagWhenThePresentedControllerClosesItself) {
  auto hosting = std::make_shared<HostingController>(std::make_unique<SettingsScreen>(model));
  window().setRootViewController(hosting);
  drain();
  int made = 0;
  int dismissed = 0;
  int answered = 0;
  hosting->bindings().presentWhen(
      hosting.get(), [&] { return model.showingSheet.get(); }, [&](bool on) { model.showingSheet.set(on); },
      [&] {
        ++made;
        auto alert = AlertController::create("Title", "Message", AlertStyle::alert);
        alert->addAction("OK", AlertActionStyle::standard, [&](AlertAction&) { ++answered; });
        return std::static_pointer_cast<ViewController>(alert);
      },
      [&] { ++dismissed; });
  model.showingSheet.set(true);
  drain();
  ASSERT_EQ(presented().size(), 2);
  // Tapping OK closes the alert by itself, and its dismissed signal clears the flag.
  ASSERT_TRUE(alertAction("OK"));  // the alert closes itself
  drain();
  EXPECT_EQ(answered, 1);
  EXPECT_FALSE(model.showingSheet.get());
  EXPECT_EQ(dismissed, 1);
  // With the flag false and nothing shown, a refresh must not call make again.
  model.name.set("Refresh");  // the next refresh presents nothing again
  drain();
  EXPECT_EQ(presented().size(), 1);
  EXPECT_EQ(made, 1);

  model.showingSheet.set(true);  // set again: a new one
  drain();
  EXPECT_EQ(made, 2);
  EXPECT_EQ(presented().size(), 2);
  // This dismissal starts from the flag: onDismiss is run by the host's dismiss, and the later
  // callbacks find nothing to report.
  model.showingSheet.set(false);  // dismissed by the flag: onDismiss runs once
  drain();
  EXPECT_EQ(presented().size(), 1);
  EXPECT_EQ(dismissed, 2);
}

// A question that came by itself is up when the person's click asks for a sheet of the same
// screen (a format tile's share sheet), and the question, which never comes over that sheet, goes:
// the sheet is not refused for the question still up when its binding looks, it comes once the
// question has gone; and the question, taken away unanswered, is asked again after the sheet.
TEST_F(BindingTest, APanelAskedForWhileAnotherIsUpComesOnceThatHasGone) {
  auto hosting = std::make_shared<HostingController>(std::make_unique<SettingsScreen>(model));
  window().setRootViewController(hosting);
  drain();
  auto log = std::make_shared<QStringList>();
  std::shared_ptr<ViewController> sheet;
  hosting->bindings().presentWhen(
      hosting.get(), [&] { return model.showingSheet.get(); }, [&](bool on) { model.showingSheet.set(on); },
      [&] {
        sheet = std::make_shared<testing::RecordingViewController>("Sheet", log);
        return sheet;
      });
  int asked = 0;
  // This alert's binding wants it only while no sheet is wanted, so setting showingSheet makes
  // this binding dismiss the alert in the same refresh in which the sheet's binding finds it still
  // up.
  hosting->bindings().presentWhen(
      hosting.get(), [&] { return model.asking.get() && !model.showingSheet.get(); },
      [&](bool on) { model.asking.set(on); },
      [&] {
        ++asked;
        auto alert = AlertController::create("Feedback", "Do you like it?", AlertStyle::alert);
        alert->addAction("No", AlertActionStyle::standard);
        alert->addAction("Yes", AlertActionStyle::standard);
        return std::static_pointer_cast<ViewController>(alert);
      });
  model.asking.set(true);
  drain();
  ASSERT_EQ(asked, 1);
  ASSERT_NE(dynamic_cast<AlertController*>(window().topmostViewController()), nullptr);
  // In this refresh the sheet's binding, added first, sees the alert up and not closing, so it
  // waits. The alert's binding then dismisses it, and the wait's refresh presents the sheet.
  model.showingSheet.set(true);
  drain();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(window().topmostViewController(), sheet.get());
  EXPECT_TRUE(model.showingSheet.get());
  // The sheet must never have been presented while the alert was still up.
  for (const QString& line : logLines()) EXPECT_FALSE(line.contains("Attempt to present")) << line.toStdString();
  // The sheet's dismissed signal clears showingSheet. asking was never cleared, so the next
  // refresh asks again, which makes two asks.
  hosting->dismiss(false);  // the sheet closes
  drain();
  EXPECT_FALSE(model.showingSheet.get());
  EXPECT_EQ(asked, 2);
  EXPECT_NE(dynamic_cast<AlertController*>(window().topmostViewController()), nullptr);
  ASSERT_TRUE(alertAction("No"));
  drain();
  EXPECT_FALSE(model.asking.get());
  EXPECT_EQ(presented().size(), 1);
}

}  // namespace
}  // namespace ui
