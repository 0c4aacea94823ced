/*
 * Interactions hang on their view through one hidden child QObject per kind that holds shared
 * pointers, so Qt's deletion of the view's children ends their lifetime. create registers an
 * interaction there, and interactionsOf reads the holder without making one. The pen's preferred
 * action is a single process-wide value. The pointer interaction saves the view's cursor when
 * enabled and restores or unsets it when disabled.
 */
#include "ui/pencil_interaction.h"

#include <QCursor>

#include <algorithm>

namespace ui {

namespace {

// The object names tell the two holders apart among a view's children; a lookup by a name
// static_casts to the Holder of matching type.
constexpr const char* kPencilHolder = "velto.pencilInteractions";
constexpr const char* kPointerHolder = "velto.pointerInteractions";
PencilPreferredAction gPreferredAction = PencilPreferredAction::switchEraser;

// A child of the view that owns its interactions, so they go when the view goes.
template <typename T>
class Holder : public QObject {
 public:
  Holder(QWidget* view, const char* name) : QObject(view) { setObjectName(name); }
  std::vector<std::shared_ptr<T>> items;
};

template <typename T>
Holder<T>* holderOf(const QWidget* view, const char* name, bool create) {
  if (view == nullptr) return nullptr;
  auto* found = view->findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
  if (found != nullptr) return static_cast<Holder<T>*>(found);
  // The const_cast is needed because a QObject parent must be non-const; with create false, a
  // lookup adds no child to the view.
  return create ? new Holder<T>(const_cast<QWidget*>(view), name) : nullptr;
}

}  // namespace

std::shared_ptr<PencilInteraction> PencilInteraction::create(QWidget* view) {
  std::shared_ptr<PencilInteraction> interaction(new PencilInteraction());
  interaction->view_ = view;
  // With a null view nothing but the caller keeps the interaction alive.
  if (view != nullptr) holderOf<PencilInteraction>(view, kPencilHolder, true)->items.push_back(interaction);
  return interaction;
}

std::vector<std::shared_ptr<PencilInteraction>> PencilInteraction::interactionsOf(const QWidget* view) {
  auto* holder = holderOf<PencilInteraction>(view, kPencilHolder, false);
  return holder != nullptr ? holder->items : std::vector<std::shared_ptr<PencilInteraction>>{};
}

void PencilInteraction::tap() {
  if (enabled_ && onTap) onTap(*this);
}

PencilPreferredAction PencilInteraction::preferredTapAction() { return gPreferredAction; }

void PencilInteraction::setPreferredTapActionForTesting(PencilPreferredAction action) { gPreferredAction = action; }

std::shared_ptr<PointerInteraction> PointerInteraction::create(QWidget* view) {
  std::shared_ptr<PointerInteraction> interaction(new PointerInteraction());
  interaction->view_ = view;
  if (view != nullptr) holderOf<PointerInteraction>(view, kPointerHolder, true)->items.push_back(interaction);
  // enabled_ starts false, so this call passes the equality check and blanks the cursor.
  interaction->setEnabled(true);
  return interaction;
}

void PointerInteraction::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (view_ == nullptr) return;
  if (enabled) {
    // WA_SetCursor tells whether the view had its own cursor; if it had none, disabling unsets the
    // cursor so the view inherits again.
    hadCursor_ = view_->testAttribute(Qt::WA_SetCursor);
    savedCursor_ = view_->cursor();
    view_->setCursor(Qt::BlankCursor);
  } else if (hadCursor_) {
    view_->setCursor(savedCursor_);
  } else {
    view_->unsetCursor();
  }
}

}  // namespace ui
