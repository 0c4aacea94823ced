#pragma once
// The tools strip: a sideways-scrolling row of the fourteen tool buttons in the editor's toolbar.
// It highlights the current tool, asks its delegate to switch on a click on another button, and
// shows or hides the tool's panel on a click on the highlighted one. Both ends fade out; on the
// first run it nudges itself once to show that it scrolls. A strip too narrow for every tool shows
// whole tools only, between a chevron at each end, and comes to rest on whole tools after every
// scroll. GUI thread only.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/tool_kind.h"
#include "platform/dispatch_queue.h"

class QLabel;

namespace ui {
class ScrollView;
}

class QToolButton;

namespace velto {

class HorizontalGradientView;
class RoundedRectView;
class ToolsView;

class ToolsViewDelegate {
 public:
  virtual ~ToolsViewDelegate() = default;
  virtual void toolsViewDidScroll(ToolsView& toolsView) { (void)toolsView; }
  virtual void toolsView(ToolsView& toolsView, int didSelectTool, bool showProperties) {
    (void)toolsView, (void)didSelectTool, (void)showProperties;
  }
  virtual void toolsView(ToolsView& toolsView, bool setPropertiesVisible) {
    (void)toolsView, (void)setPropertiesVisible;
  }
  // The name of the editor's current drawing-core tool, for the "UseTool" event.
  virtual std::optional<std::string> currentToolName() { return std::nullopt; }
};

// One button of the strip, 40 x 38.
class ToolView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 40, kHeight = 38;
  explicit ToolView(QWidget* parent = nullptr);

  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  const QImage& image() const { return image_; }
  void setImage(const QImage& image);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool hasProperties() const { return hasProperties_; }
  void setHasProperties(bool has);
  bool propertiesVisible() const { return propertiesVisible_; }
  void setPropertiesVisible(bool visible);
  QWidget* selectionView() const;
  QLabel* imageView() const { return imageView_; }
  // The highlight's corners: top only while the panel hangs below, else all four.
  bool highlightHasSquareBottom() const;

  QSize sizeHint() const override { return {kWidth, kHeight}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();
  RoundedRectView* selectionView_ = nullptr;
  QLabel* imageView_ = nullptr;
  QImage image_;
  int tag_ = 0;
  bool selected_ = false;
  bool hasProperties_ = false;
  bool propertiesVisible_ = true;
};

class ToolsView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 38;
  static constexpr double kNudgeDelay = 1.0;  // seconds
  static constexpr int kScrollInset = 4;       // points between the strip's ends and its scroll view
  static constexpr int kEndInset = 10;         // room after the last tool, clear of the right fade
  static constexpr int kLeftFadeWidth = 9;     // points
  static constexpr int kRightFadeWidth = 18;   // points
  static constexpr const char* kDidFlashKey = "DidFlashToolsScroller";

  explicit ToolsView(QWidget* parent = nullptr);
  ~ToolsView() override;

  void setDelegate(std::weak_ptr<ToolsViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<ToolsViewDelegate> delegate() const { return delegate_.lock(); }

  void addTool(const Tool& tool);
  const std::vector<Tool>& tools() const { return tools_; }
  const std::vector<ToolView*>& toolViews() const { return toolViews_; }

  std::optional<int> selectedToolTag() const { return selectedToolTag_; }
  // Highlights the tool and scrolls it into view (clear of the end fades) when the strip is too
  // narrow to show every tool.
  void setSelectedToolTag(std::optional<int> tag);

  ui::ScrollView* scrollView() const { return scrollView_; }
  HorizontalGradientView* leftFadeView() const { return leftFade_; }
  HorizontalGradientView* rightFadeView() const { return rightFade_; }
  // While the strip is too narrow for every tool: at each end, beside the tools and never over
  // them, a chevron shown while more tools lie beyond it that says the strip scrolls (a black fade
  // does not show against the black bar) and, clicked, scrolls the shown tools but one that way.
  QToolButton* leftMoreButton() const { return leftMore_; }
  QToolButton* rightMoreButton() const { return rightMore_; }
  static constexpr int kMoreButtonWidth = 16;  // points
  // Whether the strip is too narrow for every tool, and so shows whole tools only.
  bool showsWholeToolsOnly() const { return wholeToolsOnly_; }
  bool shouldNudgeBackScroller() const { return shouldNudgeBackScroller_; }

  // The action of every button's tap recognizer.
  void toolViewPressed(QWidget* sender);

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class ScrollDelegate;
  class ToolsScrollView;
  // Places the scroll view, fades and chevrons for the strip's width and its tools.
  void layoutStrip();
  void scrollToolIntoView(const ToolView& tool);
  void didScroll();
  void didEndScrollingAnimation();
  void updateMoreButtons();
  void scrollPage(int direction);
  // Whole tools only: the offset nearest `x` that starts the shown tools on a whole one, within
  // the scrollable range.
  double wholeToolOffset(double x) const;
  // Whole tools only: `tools` whole tools on from the nearest whole one (negative: towards the first).
  void scrollByTools(int tools);
  // Whole tools only: from wherever a drag or a new width left it, onto the nearest whole tool.
  void settleOnWholeTool(bool animated);

  std::weak_ptr<ToolsViewDelegate> delegate_;
  bool shouldNudgeBackScroller_ = false;
  std::vector<Tool> tools_;
  std::vector<ToolView*> toolViews_;
  ui::ScrollView* scrollView_ = nullptr;
  QWidget* stackView_ = nullptr;
  HorizontalGradientView* leftFade_ = nullptr;
  HorizontalGradientView* rightFade_ = nullptr;
  QToolButton* leftMore_ = nullptr;
  QToolButton* rightMore_ = nullptr;
  std::optional<int> selectedToolTag_;
  std::shared_ptr<ScrollDelegate> scrollDelegate_;
  bool wholeToolsOnly_ = false;
  int shownWidth_ = 0;  // the scroll view's width as laid out (its own resize may come later)
};

// Adds the fourteen entries of toolItems(), in order.
void makeToolItems(ToolsView& toolsView);

}  // namespace velto
