/*
 * Tests the new-document sheet: first the digit parsing of documentSideFromText against a table,
 * then, in a UI fixture, the sheet presented over an empty root controller. The UI tests cover
 * fields, steppers and preview staying in step, the delegate being called only after dismissal and
 * only for Create, keyboard order and keys, the compact layout with bar buttons, notifications
 * after the sheet is gone, the colour picker, Create or Cancel while the picker closes,
 * screenshots, and compressedFittingSize. Most steps call drain() so queued events and dismissal
 * completions run before the checks.
 */
#include "app/document_size_view_controller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "colors/color_picker_view_controller.h"
#include "platform/testing/build_path.h"
#include "tessellum/ui/new_image_view.h"
#include "ui/application_host.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

TEST(DocumentSide, ReadsTheDigitsOfTheText) {
  struct Case {
    QString text;
    std::int32_t side;
  };
  // Traces: "12a3" keeps 1, 2, 3; " 0 07 " keeps 007, read as 7; "2147483647" reaches the 32-bit
  // limit and gives 1, while one less is cut to 10240, as is "10241"; twenty nines overflow the
  // 64-bit parse; digits from other scripts, alone or after a 1, give 1.
  const Case cases[] = {
      {"12a3", 123},        {"-5", 5},           {"", 1},
      {"0", 1},             {"1", 1},            {" 0 07 ", 7},
      {"2147483647", 1},    {"2147483646", 10240}, {"10240", 10240},
      {"10241", 10240},     {QString(20, QChar('9')), 1},
      {QString::fromUtf8("\u0661\u0662"), 1}, {QString::fromUtf8("1\u0662"), 1},
      {QString::fromUcs4(U"\U0001D7CF"), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(documentSideFromText(c.text), c.side) << c.text.toStdString();
}

// Records each call in arrival order so a test can check the count, size, colour and format.
class SizeRecordingDelegate : public DocumentSizeViewControllerDelegate {
 public:
  void createDocument(vl::Size size, vl::Color color, DocumentFormat type) override {
    log->push_back("create");
    sizes.push_back(size);
    colors.push_back(color);
    types.push_back(type);
  }
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::vector<vl::Size> sizes;
  std::vector<vl::Color> colors;
  std::vector<DocumentFormat> types;
};

class DocumentSizeSheetTest : public ui::testing::UiFixture {
 protected:
  // The root is an empty view controller on which each test presents its sheets.
  void SetUp() override {
    UiFixture::SetUp();
    root_ = std::make_shared<ui::ViewController>();
    window().setRootViewController(root_);
    drain();
  }
  void TearDown() override {
    // Clearing the root first lets whatever it still presents go before the pointer is dropped.
    window().setRootViewController(nullptr);
    drain();
    root_.reset();
    UiFixture::TearDown();
  }
  std::shared_ptr<DocumentSizeViewController> present(const std::shared_ptr<SizeRecordingDelegate>& delegate) {
    // Every sheet from present() is for an animation, so the reported format can be checked
    // against it.
    auto sheet = DocumentSizeViewController::create(delegate, DocumentFormat::animation);
    sheet->setModalPresentationStyle(ui::ModalPresentationStyle::formSheet);
    // Presented without animation and then drained, so viewDidLoad has run and the fields are
    // wired when this returns.
    root_->present(sheet, false);
    drain();
    return sheet;
  }
  void type(ui::TextField* field, const QString& text) {
    // Selecting all first makes the typed keys replace the text; each key posts a text-change
    // notification.
    field->selectAll();
    QTest::keyClicks(field, text);
    drain();
  }
  std::shared_ptr<ui::ViewController> root_;
};

TEST_F(DocumentSizeSheetTest, FieldsAndSteppersAgreeAndThePreviewFollows) {
  auto delegate = std::make_shared<SizeRecordingDelegate>();
  auto sheet = present(delegate);
  // At rest, the field, the stepper and the preview all show 64.
  EXPECT_EQ(sheet->widthField()->text(), "64");
  EXPECT_EQ(sheet->widthStepper()->value(), 64);
  EXPECT_EQ(sheet->previewView()->documentSize(), (vl::Size{64, 64}));
  // "12a3" gives width 123 while the height stays 64.
  type(sheet->widthField(), "12a3");
  EXPECT_EQ(sheet->widthStepper()->value(), 123);
  EXPECT_EQ(sheet->heightStepper()->value(), 64);
  EXPECT_EQ(sheet->previewView()->documentSize(), (vl::Size{123, 64}));
  // 20000 is over the limit, so the stepper shows 10240.
  type(sheet->widthField(), "20000");
  EXPECT_EQ(sheet->widthStepper()->value(), 10240);
  // "0123" is read as 123; the plus click then raises the height to 65, rewrites only the height
  // field and leaves "0123" as typed.
  type(sheet->widthField(), "0123");
  QTest::mouseClick(sheet->heightStepper()->plusButton(), Qt::LeftButton);
  drain();
  EXPECT_EQ(sheet->heightField()->text(), "65");
  EXPECT_EQ(sheet->widthField()->text(), "0123");
  EXPECT_EQ(sheet->previewView()->documentSize(), (vl::Size{123, 65}));
}

TEST_F(DocumentSizeSheetTest, CreateReportsAfterTheDismissalAndCancelReportsNothing) {
  auto delegate = std::make_shared<SizeRecordingDelegate>();
  auto sheet = present(delegate);
  // setText posts no text-change notification, so only the steppers lag; Create still reads 12 x
  // 34 from the texts.
  sheet->widthField()->setText("12");
  sheet->heightField()->setText("34");  // no notification: the steppers keep 64
  EXPECT_EQ(sheet->widthStepper()->value(), 64);
  // Called directly, as the picker would call it, to set red without opening the picker.
  sheet->colorPickerViewControllerDidPickColor(vl::Color{255, 0, 0, 255});
  QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
  EXPECT_TRUE(delegate->sizes.empty());  // not before the dismissal has finished
  // drain runs the dismissal and its completion, where the delegate is called.
  drain();
  ASSERT_EQ(delegate->sizes.size(), 1u);
  EXPECT_EQ(delegate->sizes[0], (vl::Size{12, 34}));
  EXPECT_EQ(delegate->colors[0], (vl::Color{255, 0, 0, 255}));
  EXPECT_EQ(delegate->types[0], DocumentFormat::animation);
  EXPECT_EQ(root_->presentedViewController(), nullptr);

  // A second sheet on the same delegate: Cancel closes it and the count stays 1.
  auto again = present(delegate);
  QTest::mouseClick(again->cancelButton(), Qt::LeftButton);
  drain();
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(delegate->sizes.size(), 1u);

  // A delegate gone before Create: no call, no crash.
  auto gone = std::make_shared<SizeRecordingDelegate>();
  auto third = present(gone);
  // The sheet holds the delegate weakly, so resetting the last shared pointer leaves it nothing to
  // call; the sheet still closes.
  gone.reset();
  third->create();
  drain();
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// The keyboard alone makes a document: Tab goes width, height, fill colour, Cancel, Create (never
// to the steppers' halves); typed sides are kept; Return creates, Escape cancels; in compact width
// too, where the sheet sits in a navigation stack.
TEST_F(DocumentSizeSheetTest, TheKeyboardMovesInReadingOrderAndReturnCreates) {
  auto delegate = std::make_shared<SizeRecordingDelegate>();
  auto sheet = present(delegate);
  ASSERT_EQ(QApplication::focusWidget(), sheet->widthField());
  std::vector<QWidget*> order{QApplication::focusWidget()};
  // Four Tabs cross the five stops; a stepper would show up in the order if it took focus.
  for (int i = 0; i < 4; ++i) {
    pressKey(Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(order, (std::vector<QWidget*>{sheet->widthField(), sheet->heightField(), sheet->colorWheel(),
                                          sheet->cancelButton(), sheet->createButton()}));
  // Four Backtabs walk the same stops in reverse, back to the width field.
  pressKey(Qt::Key_Backtab);
  pressKey(Qt::Key_Backtab);
  pressKey(Qt::Key_Backtab);
  pressKey(Qt::Key_Backtab);
  ASSERT_EQ(QApplication::focusWidget(), sheet->widthField());
  // Keys are typed without selecting first; the report of 32 x 48 shows the typed text replaced
  // the 64s.
  QTest::keyClicks(sheet->widthField(), "32");
  pressKey(Qt::Key_Tab);
  QTest::keyClicks(sheet->heightField(), "48");
  drain();
  // Return works with the focus in a field, not only on the Create button.
  pressKey(Qt::Key_Return);
  ASSERT_EQ(delegate->sizes.size(), 1u);
  EXPECT_EQ(delegate->sizes[0], (vl::Size{32, 48}));
  EXPECT_EQ(root_->presentedViewController(), nullptr);

  present(delegate);
  pressKey(Qt::Key_Escape);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(delegate->sizes.size(), 1u);

  auto compact = DocumentSizeViewController::create(delegate, DocumentFormat::image);
  // The override forces the compact branch of viewDidLoad, so the buttons are hidden and Enter
  // must still create through handlePresentedKey.
  compact->setOverrideHorizontalSizeClass(ui::SizeClass::compact);
  root_->present(std::make_shared<ui::NavigationController>(compact), false);
  drain();
  compact->heightField()->setFocus();
  compact->heightField()->selectAll();
  // Only the height is typed, so the width keeps its 64.
  QTest::keyClicks(compact->heightField(), "7");
  pressKey(Qt::Key_Enter);
  ASSERT_EQ(delegate->sizes.size(), 2u);
  EXPECT_EQ(delegate->sizes[1], (vl::Size{64, 7}));
  // The whole navigation controller is gone, not only the sheet.
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(DocumentSizeSheetTest, CompactWidthMovesTheButtonsIntoTheBar) {
  // 480 is expected to be compact and 1024 regular, split at 640 below.
  for (int width : {480, 1024}) {
    SCOPED_TRACE(width);
    window().resize(width, 768);
    drain();
    auto delegate = std::make_shared<SizeRecordingDelegate>();
    auto sheet = DocumentSizeViewController::create(delegate, DocumentFormat::image);
    // view() loads the sheet without presenting it, which is enough to check where the buttons
    // went.
    sheet->view();
    const bool compact = width < 640;
    EXPECT_EQ(sheet->cancelButton()->isHidden(), compact);
    EXPECT_EQ(sheet->createButton()->isHidden(), compact);
    // Compact puts one Cancel item on the left; regular puts none.
    EXPECT_EQ(sheet->navigationItem().leftBarButtonItems().size(), compact ? 1u : 0u);
    if (compact) {
      EXPECT_EQ(sheet->navigationItem().rightBarButtonItems().front()->title(), "Create");
      // Create from the bar dismisses the whole navigation controller, then reports.
      auto navigation = std::make_shared<ui::NavigationController>(sheet);
      root_->present(navigation, false);
      drain();
      sheet->navigationItem().rightBarButtonItems().front()->trigger();
      drain();
      EXPECT_EQ(root_->presentedViewController(), nullptr);
      EXPECT_EQ(delegate->sizes.size(), 1u);
    }
  }
  window().resize(kWindowWidth, kWindowHeight);
  drain();
}

TEST_F(DocumentSizeSheetTest, TheDefaultFillIsClearAndATextChangeAfterTheSheetReachesNothing) {
  auto delegate = std::make_shared<SizeRecordingDelegate>();
  auto sheet = present(delegate);
  EXPECT_EQ(sheet->colorWheel()->color(), (vl::Color{0, 0, 0, 0}));
  QPointer<ui::TextField> field = sheet->widthField();
  // The address is kept only to post a notification naming the field after it is destroyed.
  auto* object = static_cast<void*>(field.data());
  root_->dismiss(false);
  drain();
  // Dropping the last reference destroys the sheet, its fields and its observers.
  sheet.reset();
  drain();
  // The post must reach nothing: no crash and no delegate call is what passes.
  platform::NotificationCenter::defaultCenter().post(ui::TextField::kTextDidChangeNotification, object);
  drain();
  EXPECT_TRUE(delegate->sizes.empty());
}

TEST_F(DocumentSizeSheetTest, AWheelClickPresentsTheColorPickerWhosePickFillsTheDocument) {
  auto delegate = std::make_shared<SizeRecordingDelegate>();
  auto sheet = present(delegate);
  tap(sheet->colorWheel());
  drain();
  // The picker is presented by the sheet, not by the root.
  auto* picker = dynamic_cast<ColorPickerViewController*>(sheet->presentedViewController());
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->modalPresentationStyle(), ui::ModalPresentationStyle::popover);
  EXPECT_EQ(picker->popoverPresentation().sourceView, sheet->colorWheel());
  // Anchored on the wheel, its rect widened by 4 on each side, with the arrow pointing right.
  EXPECT_EQ(picker->popoverPresentation().sourceRect, sheet->colorWheel()->rect().adjusted(-4, -4, 4, 4));
  EXPECT_EQ(picker->popoverPresentation().permittedArrowDirections, unsigned(ui::kPopoverArrowRight));
  EXPECT_TRUE(picker->popoverPresentation().passthroughViews.empty());
  EXPECT_EQ(picker->color(), (vl::Color{0, 0, 0, 0}));
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(grab(&window()).save(folder.filePath("new_document_color_picker.png")));

  const vl::Color red{255, 0, 0, 255};
  ASSERT_NE(picker->delegate(), nullptr);
  // The pick goes through the picker's delegate, which is the sheet, and shows on the wheel at
  // once.
  picker->delegate()->colorPickerViewControllerDidPickColor(red);
  EXPECT_EQ(sheet->colorWheel()->color(), red);
  // Dismissing from the sheet closes what it presents, the picker, and keeps the sheet up.
  sheet->dismiss(false);  // the picker
  drain();
  EXPECT_EQ(root_->presentedViewController(), sheet.get());
  sheet->create();
  drain();
  ASSERT_EQ(delegate->colors.size(), 1u);
  EXPECT_EQ(delegate->colors[0], red);
}

// Cancel or Create (Escape or Return) right after Escape started to close the colour picker
// close the sheet too, once the picker has gone; Create still makes the document.
TEST_F(DocumentSizeSheetTest, CancelOrCreateWhileItsPickerClosesCloseTheSheet) {
  // Each case opens the picker, starts its animated dismissal and, while that is still running,
  // creates or cancels.
  struct Case {
    const char* name;
    bool create;
  };
  for (const Case& c : {Case{"cancel", false}, Case{"create", true}}) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<SizeRecordingDelegate>();
    auto sheet = present(delegate);
    tap(sheet->colorWheel());
    ui::ViewController* picker = sheet->presentedViewController();
    ASSERT_NE(picker, nullptr);
    picker->dismiss(true);
    // Asserted so that each case really runs with the picker still on its way out.
    ASSERT_TRUE(picker->isBeingDismissed());
    if (c.create) {
      sheet->create();
    } else {
      sheet->cancel();
    }
    drain();
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    // Create reports once; Cancel never.
    EXPECT_EQ(delegate->sizes.size(), c.create ? 1u : 0u);
  }
}

TEST_F(DocumentSizeSheetTest, Screenshots) {
  ui::ApplicationHost::applyLook();
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  struct Shot {
    int width, height;
    bool inNavigation;
    QString name;
  };
  // A regular form sheet sized to its fitted content, and a compact sheet in a navigation stack.
  for (const Shot& shot : {Shot{1024, 768, false, "new_document_regular.png"},
                           Shot{480, 800, true, "new_document_compact.png"}}) {
    SCOPED_TRACE(shot.name.toStdString());
    window().resize(shot.width, shot.height);
    drain();
    auto delegate = std::make_shared<SizeRecordingDelegate>();
    auto sheet = DocumentSizeViewController::create(delegate, DocumentFormat::image);
    std::shared_ptr<ui::ViewController> shown = sheet;
    if (shot.inNavigation) {
      shown = std::make_shared<ui::NavigationController>(sheet);
    } else {
      sheet->setModalPresentationStyle(ui::ModalPresentationStyle::formSheet);
      // The form sheet is as small as its layout allows but at least 320 wide.
      sheet->setPreferredContentSize(ui::compressedFittingSize(sheet->view()).expandedTo(QSize(320, 0)));
    }
    root_->present(shown, false);
    drain();
    QWidget* grabbed = shown->view();
    const QImage image = grab(grabbed);
    ASSERT_TRUE(image.save(folder.filePath(shot.name)));
    // Each label must be visible and lie wholly inside the grabbed image; in the navigation stack
    // the buttons are hidden, so only the labels are looked for there.
    QStringList texts{"Width", "Height", "Fill"};
    if (!shot.inNavigation) texts << "Create" << "Cancel";
    for (const QString& text : texts) {
      bool found = false;
      for (QWidget* widget : grabbed->findChildren<QWidget*>()) {
        QString shownText;
        if (auto* label = qobject_cast<QLabel*>(widget)) shownText = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) shownText = button->text();
        if (shownText == text && widget->isVisible() &&
            image.rect().contains(QRect(widget->mapTo(grabbed, QPoint(0, 0)), widget->size())))
          found = true;
      }
      EXPECT_TRUE(found) << text.toStdString();
    }
    EXPECT_EQ(sheet->widthField()->text(), "64");
    EXPECT_TRUE(sheet->widthField()->isVisible());
    const QRect preview(sheet->previewView()->mapTo(grabbed, QPoint(0, 0)), sheet->previewView()->size());
    // Samples every third pixel along the preview's middle row; any change from the centre pixel
    // shows the slashed background was drawn, not a flat fill.
    bool varied = false;
    const QRgb first = image.pixel(preview.center());
    for (int x = preview.left(); x < preview.right() && !varied; x += 3)
      if (image.pixel(x, preview.center().y()) != first) varied = true;
    EXPECT_TRUE(varied);
    root_->dismiss(false);
    drain();
  }
  window().resize(kWindowWidth, kWindowHeight);
  drain();
}

// A plain widget's fitted size is its minimum size; null gives an empty QSize.
TEST(CompressedFittingSize, IsTheLayoutsMinimum) {
  ui::testing::ensureApplication();
  QWidget view;
  view.setMinimumSize(50, 60);
  EXPECT_EQ(ui::compressedFittingSize(&view), QSize(50, 60));
  EXPECT_EQ(ui::compressedFittingSize(nullptr), QSize());
}

}  // namespace
}  // namespace velto
