#pragma once
// The editor screen's test fixture: the end-to-end editor fixture with a delegate that records the
// document's closes, and the helpers its tests share (the model, what the editor presents, the
// menus' elements).
#include <QStringList>

#include <memory>
#include <variant>
#include <vector>

#include "backgrounds/backgrounds_popover_view.h"
#include "editor/project_view_controller.h"
#include "editor/testing/editor_fixture.h"
#include "export/export_view.h"
#include "settings/feedback_screen.h"
#include "settings/settings_screen.h"
#include "tessellum/core/document_model.h"
#include "ui/binding.h"
#include "ui/menu.h"
#include "ui/navigation_controller.h"

namespace velto::testing {

class ClosingDelegate : public ProjectViewControllerDelegate {
 public:
  void documentDidClose(std::shared_ptr<VeltoDocument>, bool success) override { closes.push_back(success); }
  std::vector<bool> closes;
};

class ProjectViewControllerTest : public EditorFixture {
 protected:
  // The editor of a fresh rich document of that kind, as the browser shows it.
  void present(bool animation, int width = kWindowWidth) {
    document_ = openDocument(animation);
    presentEditor(delegate_, width);
  }

  // The editor of a fresh document over a root controller, as the browser presents it; returns
  // the root.
  std::shared_ptr<ui::ViewController> presentOverRoot(std::shared_ptr<ProjectViewControllerDelegate> delegate) {
    document_ = openDocument(false);
    editor_ = ProjectViewController::create(document_, std::move(delegate));
    // Before the view is shown, as presentEditor does.
    editor_->canvasViewController().canvasView()->setSynchronousDrawingForTesting(true);
    auto root = std::make_shared<ui::ViewController>();
    window().setRootViewController(root);
    navigation_ = std::make_shared<ui::NavigationController>(editor_);
    navigation_->setNavigationBarHidden(true);
    navigation_->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    root->present(navigation_, false);
    drain();
    return root;
  }

  std::shared_ptr<ClosingDelegate> delegate_ = std::make_shared<ClosingDelegate>();
};

inline std::shared_ptr<vl::DocumentModelBase> modelOf(const VeltoDocument& document) {
  return modelBase(document.model());
}

// What the editor presents: the screen type inside a presented navigation controller, else the
// controller's type name.
inline QString presentedScreen(ui::ViewController& presenter) {
  auto* presented = presenter.presentedViewController();
  if (presented == nullptr) return QStringLiteral("none");
  if (auto* navigation = dynamic_cast<ui::NavigationController*>(presented)) {
    auto* hosting = dynamic_cast<ui::HostingController*>(navigation->viewControllers().front().get());
    if (hosting != nullptr && dynamic_cast<FeedbackScreen*>(&hosting->screen()) != nullptr) return "feedback";
    if (hosting != nullptr && dynamic_cast<SettingsScreen*>(&hosting->screen()) != nullptr) return "settings";
    if (hosting != nullptr && dynamic_cast<ExportView*>(&hosting->screen()) != nullptr) return "export";
    if (hosting != nullptr && dynamic_cast<BackgroundsPopoverView*>(&hosting->screen()) != nullptr) return "backgrounds";
  }
  return presented->typeName();
}

// The elements as "[title inline]" for a menu, followed by its children, and "title/symbol".
inline QStringList describe(const ui::MenuElements& elements) {
  QStringList out;
  for (const auto& element : elements) {
    if (auto* menu = std::get_if<std::shared_ptr<ui::Menu>>(&element)) {
      out << "[" + (*menu)->title + ((*menu)->options & ui::kMenuDisplayInline ? " inline" : "") + "]";
      out << describe((*menu)->children);
    } else if (auto* action = std::get_if<std::shared_ptr<ui::MenuAction>>(&element)) {
      out << (*action)->title + "/" + (*action)->symbol;
    }
  }
  return out;
}

// The action titled `title`, looked for in submenus too; null when there is none.
inline std::shared_ptr<ui::MenuAction> findAction(const ui::MenuElements& elements, const QString& title) {
  for (const auto& element : elements) {
    if (auto* menu = std::get_if<std::shared_ptr<ui::Menu>>(&element)) {
      if (auto found = findAction((*menu)->children, title)) return found;
    } else if (auto* action = std::get_if<std::shared_ptr<ui::MenuAction>>(&element)) {
      if ((*action)->title == title) return *action;
    }
  }
  return nullptr;
}

}  // namespace velto::testing
