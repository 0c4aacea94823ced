#include "editor/tools_view.h"

#include "platform/testing/build_path.h"
#include "ui/system_color.h"

#include <QToolButton>

#include <QDir>
#include <QLabel>
#include <QTest>

#include "documents/testing/recording_telemetry.h"
#include "editor/math_text_field.h"
#include "editor/properties_panels.h"
#include "editor/properties_view_controller.h"
#include "editor/tool_properties_view_controller.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "ui/scroll_view.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

class RecordingDelegate : public ToolsViewDelegate {
 public:
  void toolsViewDidScroll(ToolsView&) override { ++scrolls; }
  void toolsView(ToolsView&, int tool, bool show) override { selects.push_back({tool, show}); }
  void toolsView(ToolsView&, bool visible) override { visibles.push_back(visible); }
  std::optional<std::string> currentToolName() override {
    if (!answersNames || selects.empty()) return std::nullopt;
    return toolItems()[std::size_t(selects.back().first)].name;
  }
  bool answersNames = true;
  int scrolls = 0;
  std::vector<std::pair<int, bool>> selects;
  std::vector<bool> visibles;
};

class ToolsViewTest : public ui::testing::UiFixture {
 protected:
  ToolsView* makeStrip(int width) {
    auto* strip = new ToolsView(&window());
    strip->setDelegate(delegate);
    makeToolItems(*strip);
    strip->setGeometry(0, 0, width, ToolsView::kHeight);
    strip->show();
    drain();
    return strip;
  }
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(ToolsViewTest, ClicksSelectToggleAndReport) {
  testing::RecordingTelemetry telemetry;
  auto* strip = makeStrip(700);
  ASSERT_EQ(strip->toolViews().size(), 14u);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(strip->toolViews()[std::size_t(i)]->tag(), i);
  strip->setSelectedToolTag(0);
  strip->setSelectedToolTag(0);
  auto* pencil = strip->toolViews()[0];
  auto* eraser = strip->toolViews()[1];
  auto* lasso = strip->toolViews()[12];
  EXPECT_TRUE(pencil->isSelected());

  tap(eraser);
  EXPECT_TRUE(eraser->isSelected());
  EXPECT_FALSE(pencil->isSelected());
  ASSERT_EQ(delegate->selects.size(), 1u);
  EXPECT_EQ(delegate->selects[0], std::make_pair(1, true));
  EXPECT_EQ(telemetry.eventCount("UseTool"), 1u);

  // The highlighted button toggles its panel, sends no event and switches nothing.
  tap(eraser);
  EXPECT_FALSE(eraser->propertiesVisible());
  EXPECT_EQ(eraser->selectionView()->height(), 32);
  EXPECT_FALSE(eraser->highlightHasSquareBottom());
  ASSERT_EQ(delegate->visibles, std::vector<bool>{false});
  tap(eraser);
  EXPECT_EQ(eraser->selectionView()->height(), 38);
  EXPECT_TRUE(eraser->highlightHasSquareBottom());
  EXPECT_EQ(delegate->selects.size(), 1u);
  EXPECT_EQ(telemetry.eventCount("UseTool"), 1u);

  // A tool without a panel keeps a 32 x 32 square highlight.
  tap(lasso);
  tap(lasso);
  EXPECT_FALSE(lasso->propertiesVisible());
  EXPECT_EQ(lasso->selectionView()->height(), 32);
  tap(lasso);
  EXPECT_EQ(lasso->selectionView()->height(), 32);

  // Each button keeps its flag.
  tap(eraser);
  tap(eraser);  // hide the eraser's panel
  tap(pencil);
  tap(eraser);
  EXPECT_EQ(delegate->selects.back(), std::make_pair(1, false));

  delegate->answersNames = false;
  telemetry.clear();
  tap(pencil);
  EXPECT_EQ(telemetry.eventCount("UseTool"), 0u);
}

// A strip narrower than its tools says so with a chevron over each end that has more beyond it;
// a chevron click scrolls a strip's width, and a click on a tool half under an end brings it
// whole into view.
TEST_F(ToolsViewTest, ANarrowStripShowsAndScrollsToWhatItHides) {
  platform::UserDefaults::standard().set(ToolsView::kDidFlashKey, platform::plist::Value(true));
  auto* wide = makeStrip(700);
  EXPECT_FALSE(wide->leftMoreButton()->isVisible());
  EXPECT_FALSE(wide->rightMoreButton()->isVisible());
  delete wide;

  auto* strip = makeStrip(250);
  ui::ScrollView* scroll = strip->scrollView();
  EXPECT_FALSE(strip->leftMoreButton()->isVisible());
  ASSERT_TRUE(strip->rightMoreButton()->isVisible());
  EXPECT_EQ(strip->rightMoreButton()->toolTip(), "More Tools");
  // The chevron shows against the black bar.
  EXPECT_TRUE(ui::testing::showsColor(grab(strip), ui::SystemColor::systemGray(), strip->rightMoreButton()->geometry()));

  auto shownWhole = [&](ToolView* tool) {
    const QRect at(tool->mapTo(strip, QPoint()), tool->size());
    const QRect left = strip->leftMoreButton()->isVisible() ? strip->leftMoreButton()->geometry() : QRect();
    const QRect right = strip->rightMoreButton()->isVisible() ? strip->rightMoreButton()->geometry() : QRect();
    return strip->rect().contains(at) && !at.intersects(left) && !at.intersects(right);
  };
  // The tool under the right end: clicked, it scrolls whole into view and is chosen.
  ToolView* cut = nullptr;
  for (ToolView* tool : strip->toolViews()) {
    const QRect at(tool->mapTo(strip, QPoint()), tool->size());
    if (at.left() < strip->width() && at.right() >= strip->rightMoreButton()->x()) {
      cut = tool;
      break;
    }
  }
  ASSERT_NE(cut, nullptr);
  ASSERT_FALSE(shownWhole(cut));
  tap(cut, QPoint(2, cut->height() / 2));
  EXPECT_TRUE(cut->isSelected());
  EXPECT_TRUE(shownWhole(cut));
  EXPECT_TRUE(strip->leftMoreButton()->isVisible());

  // The chevrons page through to either end.
  for (int i = 0; i < 10 && strip->rightMoreButton()->isVisible(); ++i) tap(strip->rightMoreButton());
  EXPECT_FALSE(strip->rightMoreButton()->isVisible());
  EXPECT_TRUE(shownWhole(strip->toolViews().back()));
  for (int i = 0; i < 10 && strip->leftMoreButton()->isVisible(); ++i) tap(strip->leftMoreButton());
  EXPECT_FALSE(strip->leftMoreButton()->isVisible());
  EXPECT_EQ(scroll->contentOffset().x(), 0);
}

TEST_F(ToolsViewTest, FirstRunNudgeGoesOutAndBack) {
  auto* strip = makeStrip(300);
  EXPECT_TRUE(platform::UserDefaults::standard().boolean(ToolsView::kDidFlashKey));
  EXPECT_EQ(strip->scrollView()->contentOffset(), QPointF(0, 0));
  clock().advance(std::chrono::milliseconds(1000));
  drain();
  drain();
  EXPECT_EQ(strip->scrollView()->contentOffset(), QPointF(0, 0));  // back after the animation ended
  EXPECT_FALSE(strip->shouldNudgeBackScroller());
  EXPECT_GT(delegate->scrolls, 0);

  // Key already set: nothing moves; a strip gone before the nudge is safe.
  delegate->scrolls = 0;
  auto* second = makeStrip(300);
  delete makeStrip(300);
  clock().advance(std::chrono::milliseconds(2000));
  drain();
  EXPECT_EQ(second->scrollView()->contentOffset(), QPointF(0, 0));
  EXPECT_EQ(delegate->scrolls, 0);
}

TEST(NumberRule, TypedTextTable) {
  const NumberRow filtered{true, 1, 1, 1, true};
  const NumberRow unfiltered{false, 10, 1, 10, false};
  struct Case {
    const char* text;  // null: the field is gone
    std::int64_t filteredValue, unfilteredValue;
  };
  const Case cases[] = {
      {"", 1, 10},
      {nullptr, 1, 10},
      {"-5", 5, 1},
      {"1.5", 15, 10},
      {"12px", 12, 10},
      {"0", 1, 1},
      {"+7", 7, 7},
      {"99999999999", 99999999999, 99999999999},
      {"99999999999999999999", 1, 10},
      {"2147483647", 2147483647, 2147483647},
      {"2147483646", 2147483646, 2147483646},
      {"\u0661\u0662", 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
    const QString text = c.text == nullptr ? QString() : QString::fromUtf8(c.text);
    EXPECT_EQ(typedValue(c.text == nullptr ? nullptr : &text, filtered), c.filteredValue);
    EXPECT_EQ(typedValue(c.text == nullptr ? nullptr : &text, unfiltered), c.unfilteredValue);
  }
  EXPECT_EQ(coreValue(2147483647, filtered), 1);
  EXPECT_EQ(coreValue(2147483646, filtered), 2147483646);
  EXPECT_EQ(coreValue(99999999999, unfiltered), 10);
}

TEST_F(ToolsViewTest, MathTextFieldEvaluatesOnReturn) {
  auto* field = new MathTextField(&window());
  field->show();
  field->setFocus();
  int notes = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      ui::TextField::kTextDidChangeNotification, field, [&](const platform::Notification&) { ++notes; });
  struct Case {
    QString typed, shown;
    bool changes;
  };
  const QString deep = QString(65, '(') + "1" + QString(65, ')');
  const Case cases[] = {
      {"3+4", "7", true},     {"7", "7", false},       {" 7 ", " 7 ", false},  {"10/4", "2", true},
      {"2*8", "16", true},    {"-(3)*2", "-6", true},  {"2.9", "2", true},     {"1/0", "1/0", false},
      {"abc", "abc", false},  {"", "", false},         {"2^3", "2^3", false},  {"max(1,2)", "max(1,2)", false},
      {"9e999", "9e999", false}, {deep, deep, false},  {QString(30, '9'), QString(30, '9'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    field->clear();
    notes = 0;
    QTest::keyClicks(field, c.typed);
    // Text typed during the clicks posts its own notifications; count only Return's.
    notes = 0;
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), c.shown);
    EXPECT_EQ(notes, c.changes ? 1 : 0);
  }

}

TEST_F(ToolsViewTest, HostHangsOnePanelUnderItsButton) {
  auto* page = new QWidget(&window());
  page->setGeometry(0, 0, 700, 200);
  ui::setBackgroundColor(page, Qt::black);
  page->show();
  auto* strip = new ToolsView(page);
  makeToolItems(*strip);
  strip->setGeometry(0, 0, 700, 38);
  strip->show();
  strip->setSelectedToolTag(0);
  auto host = std::make_shared<ToolPropertiesViewController>();
  host->view()->setParent(page);
  host->view()->setGeometry(0, 38, 700, 100);
  host->view()->show();
  drain();
  auto tool = std::make_shared<vl::PencilTool>();
  host->show(createPropertiesViewController(tool), strip->toolViews()[0]);
  host->show(createPropertiesViewController(tool), strip->toolViews()[0]);
  drain();
  EXPECT_EQ(host->children().size(), 1u);
  EXPECT_EQ(host->view()->findChildren<PropertiesBackgroundView*>().size(), 1u);
  auto panel = host->currentPanel();
  EXPECT_EQ(panel->view()->x(), 8);  // the strip's 4 inset, then the highlight's 4
  EXPECT_EQ(host->backgroundView()->topLeftRadius(), 0);
  auto* field = static_cast<PencilPropertiesViewController*>(panel.get())->thicknessField();
  EXPECT_EQ(field->text(), "1");

  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  const QImage shot = grab(page);
  EXPECT_TRUE(shot.save(folder.filePath("tools-strip-and-panel.png")));
  EXPECT_EQ(shot.pixelColor(strip->toolViews()[0]->x() + 4 + 16, 36), QColor(0x3A, 0x3A, 0x3C));

  // Pressed near the right end it is pushed left and its corner rounds off.
  host->show(createPropertiesViewController(tool), strip->toolViews()[13]);
  drain();
  EXPECT_EQ(host->currentPanel()->view()->geometry().right(), 699);
  EXPECT_EQ(host->backgroundView()->topLeftRadius() > 0, true);

  host->clear();
  EXPECT_TRUE(host->children().empty());
  EXPECT_EQ(host->view()->findChildren<PropertiesBackgroundView*>().size(), 0u);
}

TEST(PropertiesBackground, PathCorners) {
  const QPainterPath square = PropertiesBackgroundView::backgroundPath(QRectF(0, 0, 100, 44), 0);
  EXPECT_EQ(square.elementAt(0), QPointF(0, 0));
  const QPainterPath round = PropertiesBackgroundView::backgroundPath(QRectF(0, 0, 100, 44), 20);
  EXPECT_EQ(QPointF(round.elementAt(0)), QPointF(6, 0));
  EXPECT_EQ(QPointF(round.elementAt(1)), QPointF(94, 0));
  // The quadratic corner becomes a cubic whose control points lie toward the corner (100, 0).
  EXPECT_TRUE(round.elementAt(2).isCurveTo());
  EXPECT_EQ(QPointF(round.elementAt(2)), QPointF(98, 0));
  EXPECT_EQ(QPointF(round.elementAt(4)), QPointF(100, 6));
}

}  // namespace
}  // namespace velto
