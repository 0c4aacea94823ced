#include "editor/tools_view.h"

#include "platform/testing/build_path.h"
#include "ui/system_color.h"

#include <QToolButton>

#include <QDir>

#include <algorithm>
#include <QLabel>
#include <QTest>

#include "documents/testing/recording_telemetry.h"
#include "editor/math_text_field.h"
#include "editor/properties_panels.h"
#include "editor/properties_view_controller.h"
#include "editor/testing/project_view_controller_fixture.h"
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

// The part of the strip where tools show.
QRect toolsArea(ToolsView* strip) {
  QWidget* viewport = strip->scrollView()->viewport();
  return QRect(viewport->mapTo(strip, QPoint()), viewport->size());
}

bool showsWhole(ToolsView* strip, ToolView* tool) {
  return toolsArea(strip).contains(QRect(tool->mapTo(strip, QPoint()), tool->size()));
}

// Every tool shows whole, clear of the chevrons, or not at all; and some tool shows.
::testing::AssertionResult showsWholeTools(ToolsView* strip) {
  const QRect shown = toolsArea(strip);
  for (QToolButton* chevron : {strip->leftMoreButton(), strip->rightMoreButton()}) {
    if (chevron->isVisible() && chevron->geometry().intersects(shown)) {
      return ::testing::AssertionFailure() << "a chevron lies over the tools";
    }
  }
  int whole = 0;
  for (ToolView* tool : strip->toolViews()) {
    const QRect at(tool->mapTo(strip, QPoint()), tool->size());
    const QRect seen = at.intersected(shown);
    if (seen.isEmpty()) continue;
    if (seen != at) {
      return ::testing::AssertionFailure() << "tool " << tool->tag() << " shows " << seen.width() << " of its "
                                           << at.width() << " points at offset " << strip->scrollView()->contentOffset().x();
    }
    ++whole;
  }
  if (whole == 0) return ::testing::AssertionFailure() << "no tool shows";
  return ::testing::AssertionSuccess();
}

// A strip narrower than its tools shows whole tools only, between a chevron at each end with more
// beyond it, wherever the wheel, a touchpad, a drag, the chevrons, a chosen tool or a new width
// leave it; a chevron click pages that way; a tool chosen by key comes whole into view.
TEST_F(ToolsViewTest, ANarrowStripShowsWholeToolsOnly) {
  platform::UserDefaults::standard().set(ToolsView::kDidFlashKey, platform::plist::Value(true));
  auto* wide = makeStrip(700);
  EXPECT_FALSE(wide->showsWholeToolsOnly());
  EXPECT_FALSE(wide->leftMoreButton()->isVisible());
  EXPECT_FALSE(wide->rightMoreButton()->isVisible());
  delete wide;

  for (const int width : {100, 160, 250, 333, 402, 520}) {
    SCOPED_TRACE(width);
    auto* strip = makeStrip(width);
    ui::ScrollView* scroll = strip->scrollView();
    ASSERT_TRUE(strip->showsWholeToolsOnly());
    EXPECT_FALSE(strip->leftMoreButton()->isVisible());
    ASSERT_TRUE(strip->rightMoreButton()->isVisible());
    EXPECT_EQ(strip->rightMoreButton()->toolTip(), "More Tools");
    // The chevron shows against the black bar.
    EXPECT_TRUE(ui::testing::showsColor(grab(strip), ui::SystemColor::systemGray(), strip->rightMoreButton()->geometry()));
    EXPECT_TRUE(showsWholeTools(strip));

    const QPoint over = strip->mapTo(&window(), strip->rect().center());
    for (int notch = 0; notch < 3; ++notch) {
      const double before = scroll->contentOffset().x();
      wheel(over, QPoint(0, -120));  // a plain turn down scrolls the strip on by one tool
      EXPECT_EQ(scroll->contentOffset().x(), std::min(before + ToolView::kWidth, 14.0 * ToolView::kWidth - scroll->boundsSize().width()));
      EXPECT_TRUE(showsWholeTools(strip)) << "after a notch";
    }
    for (int step = 0; step < 9; ++step) {
      wheel(over, QPoint(), Qt::NoModifier, QPoint(7, 0));  // a touchpad's small sideways deltas
      EXPECT_TRUE(showsWholeTools(strip)) << "after a touchpad delta";
    }
    QWidget* viewport = scroll->viewport();
    for (const int by : {-57, 23, -110}) {
      const QPoint from = viewport->mapTo(&window(), QPoint(viewport->width() / 2, viewport->height() / 2));
      QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, from);
      for (int i = 1; i <= 4; ++i) QTest::mouseMove(&window(), from + QPoint(by * i / 4, 0));
      QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, from + QPoint(by, 0));
      drain();
      EXPECT_TRUE(showsWholeTools(strip)) << "after a drag by " << by;
    }
    // The chevrons page through to either end.
    for (int i = 0; i < 20 && strip->rightMoreButton()->isVisible(); ++i) {
      tap(strip->rightMoreButton());
      EXPECT_TRUE(showsWholeTools(strip)) << "after a page on";
    }
    EXPECT_FALSE(strip->rightMoreButton()->isVisible());
    EXPECT_TRUE(showsWhole(strip, strip->toolViews().back()));
    for (int i = 0; i < 20 && strip->leftMoreButton()->isVisible(); ++i) {
      tap(strip->leftMoreButton());
      EXPECT_TRUE(showsWholeTools(strip)) << "after a page back";
    }
    EXPECT_FALSE(strip->leftMoreButton()->isVisible());
    EXPECT_EQ(scroll->contentOffset().x(), 0);
    // A tool chosen by key beyond the right end comes whole into view.
    strip->setSelectedToolTag(13);
    EXPECT_TRUE(showsWholeTools(strip));
    EXPECT_TRUE(showsWhole(strip, strip->toolViews().back()));
    strip->setSelectedToolTag(0);
    EXPECT_EQ(scroll->contentOffset().x(), 0);
    // A new width keeps whole tools.
    strip->setSelectedToolTag(7);
    strip->resize(width + 37, ToolsView::kHeight);
    drain();
    EXPECT_TRUE(showsWholeTools(strip)) << "wider";
    strip->resize(width, ToolsView::kHeight);
    drain();
    EXPECT_TRUE(showsWholeTools(strip)) << "narrower again";
    delete strip;
  }
}

// The editor at widths whose strip cannot show every tool: whole tools only, and the current tool's
// panel hangs under its button wherever the strip scrolls it, on screen when the button is not.
class EditorToolsStripTest : public testing::ProjectViewControllerTest, public ::testing::WithParamInterface<int> {};

TEST_P(EditorToolsStripTest, ThePanelFollowsItsToolAsTheStripScrolls) {
  platform::UserDefaults::standard().set(ToolsView::kDidFlashKey, platform::plist::Value(true));
  present(false, GetParam());
  ToolsView* strip = editor_->toolsView();
  ASSERT_TRUE(strip->showsWholeToolsOnly());
  EXPECT_TRUE(showsWholeTools(strip));
  ToolView* eraser = strip->toolViews()[std::size_t(ToolKind::Eraser)];
  ASSERT_TRUE(showsWhole(strip, eraser));
  tap(eraser);
  auto& host = editor_->toolPropertiesViewController();
  ASSERT_NE(host.currentPanel(), nullptr);
  ASSERT_EQ(host.currentAnchor(), eraser);
  QWidget* panel = host.currentPanel()->view();
  // Where the panel hangs: 4 points into its button (under the highlight), kept whole in the host.
  auto underItsTool = [&] {
    const int wanted = host.view()->mapFromGlobal(eraser->mapToGlobal(QPoint())).x() + 4;
    return panel->x() == std::clamp(wanted, 0, host.view()->width() - panel->width()) &&
           host.view()->rect().contains(panel->geometry());
  };
  EXPECT_TRUE(underItsTool());
  QDir folder(QDir::current().filePath("screenshots"));
  folder.mkpath(".");
  EXPECT_TRUE(grab(&window()).save(folder.filePath(QString("tools-strip-%1-before.png").arg(GetParam()))));

  const QPoint over = strip->mapTo(&window(), strip->rect().center());
  int eraserX = eraser->mapTo(&window(), QPoint()).x();
  for (int notch = 0; notch < 10 && strip->rightMoreButton()->isVisible(); ++notch) {
    const int panelX = panel->x();
    wheel(over, QPoint(0, -120));
    SCOPED_TRACE(notch);
    EXPECT_TRUE(showsWholeTools(strip));
    EXPECT_TRUE(underItsTool()) << "panel at " << panel->x();
    const int movedBy = eraser->mapTo(&window(), QPoint()).x() - eraserX;
    eraserX += movedBy;
    // While its button shows, the panel moves with it.
    if (showsWhole(strip, eraser)) EXPECT_EQ(panel->x() - panelX, movedBy);
  }
  EXPECT_FALSE(showsWhole(strip, eraser)) << "the strip scrolled the eraser's button away";
  EXPECT_TRUE(grab(&window()).save(folder.filePath(QString("tools-strip-%1-after.png").arg(GetParam()))));
}

INSTANTIATE_TEST_SUITE_P(Widths, EditorToolsStripTest, ::testing::Values(800, 640));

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
      {"", "", false},        {deep, deep, false},     {QString(30, '9'), QString(30, '9'), false},
  };
  // What the field does not take from the keys the arithmetic does not understand either.
  for (const char* refused : {"abc", "2^3", "max(1,2)", "9e999"}) {
    EXPECT_EQ(evaluateArithmetic(QString::fromLatin1(refused)), std::nullopt) << refused;
  }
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

// The arithmetic field takes from the keys and from pastes only what its arithmetic understands,
// and keeps doing so when a number keyboard is asked for, as every number field of the editor does.
TEST_F(ToolsViewTest, MathTextFieldTakesOnlyArithmetic) {
  auto* field = new MathTextField(&window());
  field->setKeyboardType(ui::KeyboardType::numberPad);
  field->show();
  field->setFocus();
  struct Case {
    QString keys, pasted, shown;
  };
  const Case cases[] = {
      {"12px", "", "12"},
      {"2^3", "", "23"},
      {"max(1,2)", "", "(12)"},
      {"9e9", "", "99"},
      {"(3 + 4) * 2.5 / -1", "", "(3 + 4) * 2.5 / -1"},
      {"", QString::fromUtf8("\u0661\u0662"), ""},
      {"7", "x8", "7"},
      {"7", "*8", "7*8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.toStdString() + " " + c.pasted.toStdString());
    field->clear();
    QTest::keyClicks(field, c.keys);
    field->insert(c.pasted);
    EXPECT_EQ(field->text(), c.shown);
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
