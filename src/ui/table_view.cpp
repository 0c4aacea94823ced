/*
 * Builds a single-column list on top of CollectionView: a FlowLayout with no spacing, rows as wide
 * as the viewport, optional uppercase section titles, and cells with a reorder handle. placeCell
 * is the one place that sets a cell's geometry, direction, handle side and handle visibility, so
 * setters that change these rerun it for every displayed cell. Outside editing, an event filter on
 * the cells turns a horizontal drag into a swipe that reveals a panel of trailing action buttons.
 * Delete or Backspace runs the first destructive action of a single selected row.
 */
#include "ui/table_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/menu.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"

namespace ui {

// The handle gets a fixed 44-pixel column and starts hidden; content_ takes all remaining width
// through stretch factor 1.
TableViewCell::TableViewCell(QWidget* parent) : CollectionViewCell(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  handle_ = new QLabel(this);
  handle_->setObjectName("reorderHandle");
  handle_->setFixedWidth(44);
  handle_->setAlignment(Qt::AlignCenter);
  handle_->setPixmap(QPixmap::fromImage(SymbolImage::image("line.3.horizontal", 17, SymbolWeight::regular,
                                                           SystemColor::systemGray())));
  handle_->hide();
  content_ = new QWidget(this);
  // The handle leads: left in left-to-right rows, right in right-to-left ones (the layout mirrors).
  row->addWidget(handle_);
  row->addWidget(content_, 1);
}

void TableViewCell::setShowsReorderControl(bool shows) { handle_->setVisible(shows); }

void TableViewCell::setReorderControlTrailing(bool trailing) {
  // Returns early when nothing changes, so placeCell can call this on every placement without
  // reordering the layout.
  if (trailing == handleTrailing_) return;
  handleTrailing_ = trailing;
  auto* row = static_cast<QHBoxLayout*>(layout());
  row->removeWidget(handle_);
  // After removal, content_ is the only item, so count() is 1: trailing inserts the handle after
  // the content and leading inserts it before.
  row->insertWidget(trailing ? row->count() : 0, handle_);
}

DefaultCell::DefaultCell(QWidget* parent) : TableViewCell(parent) {
  // Lays out inside contentView so the texts never overlap the handle column. The detail label and
  // the chevron stay hidden until a caller shows them.
  auto* row = new QHBoxLayout(contentView());
  row->setContentsMargins(16, 0, 16, 0);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  text_ = new QLabel(contentView());
  detail_ = new QLabel(contentView());
  detail_->hide();
  texts->addStretch();
  texts->addWidget(text_);
  texts->addWidget(detail_);
  texts->addStretch();
  disclosure_ = new QLabel(contentView());
  disclosure_->setPixmap(QPixmap::fromImage(SymbolImage::image("chevron.right", 13, SymbolWeight::semibold,
                                                               SystemColor::systemGray())));
  disclosure_->hide();
  row->addLayout(texts, 1);
  row->addWidget(disclosure_);
}

void TableViewCell::hideSwipeActions() {
  // Repeat calls return early.
  if (swipe_ == nullptr) return;
  // Later: this may run inside a click of one of the panel's own buttons.
  swipe_->hide();
  swipe_->deleteLater();
  // Clearing swipe_ lets revealSwipeActions attach a new panel while the old one waits for
  // deletion.
  swipe_ = nullptr;
}

void DefaultCell::prepareForReuse() {
  // Runs the base reset first, then clears the texts and hides the extras, so a reused cell never
  // shows the previous row's detail or chevron.
  TableViewCell::prepareForReuse();
  text_->clear();
  detail_->clear();
  detail_->hide();
  disclosure_->hide();
}

TableView::TableView(QWidget* parent) : CollectionView(parent) {
  // Zero spacing makes the rows touch each other.
  FlowLayout list;
  list.minimumInteritemSpacing = 0;
  list.minimumLineSpacing = 0;
  setLayout(list);
  // Strong focus lets key presses, including Delete, reach keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
}

int TableView::rowHeight(int section) const {
  // A provider, if set, gives a height per section; otherwise every section uses rowHeight_.
  return rowHeightProvider_ ? rowHeightProvider_(section) : rowHeight_;
}

// The width is at least 1, so an empty viewport still gives a valid size.
QSize TableView::itemSizeIn(int section) const { return {std::max(1, viewport()->width()), rowHeight(section)}; }

int TableView::headerHeightIn(int section) const {
  // Uses the same non-empty title test as makeHeader, so the reserved height and the header widget
  // agree.
  if (titleProvider_ && !titleProvider_(section).isEmpty()) return kSectionTitleHeight;
  return CollectionView::headerHeightIn(section);
}

QWidget* TableView::makeHeader(int section) {
  if (titleProvider_) {
    const QString title = titleProvider_(section);
    if (!title.isEmpty()) {
      // The label is created without a parent and handed to the caller.
      auto* label = new QLabel(title.toUpper());
      label->setObjectName("sectionTitle");
      label->setContentsMargins(16, 0, 16, 4);
      label->setAlignment(Qt::AlignBottom | Qt::AlignLeading);
      return label;
    }
  }
  return CollectionView::makeHeader(section);
}

void TableView::setSemanticLayoutDirection(Qt::LayoutDirection direction) {
  direction_ = direction;
  viewport()->setLayoutDirection(direction);
  for (const auto& [ip, cell] : displayed()) {
    // Displayed cells switch direction at once; cells placed later get it from placeCell.
    if (cell != nullptr) cell->setLayoutDirection(direction);
  }
}

void TableView::setReorderControlsTrailing(bool trailing) {
  handlesTrailing_ = trailing;
  for (const auto& [ip, cell] : displayed()) {
    // Passing the cell's current geometry keeps its frame and reapplies the handle side.
    if (cell != nullptr) placeCell(cell, cell->geometry());
  }
}

void TableView::setEditing(bool editing) {
  // The base state changes first, so isEditing inside placeCell reads the new value.
  CollectionView::setEditing(editing);
  for (const auto& [ip, cell] : displayed()) {
    if (cell != nullptr) placeCell(cell, cell->geometry());
  }
}

void TableView::placeCell(CollectionViewCell* cell, const QRect& viewportRect) {
  cell->setGeometry(viewportRect);
  cell->setLayoutDirection(direction_);
  if (auto* row = qobject_cast<TableViewCell*>(cell)) {
    const auto ip = indexPathForCell(cell);
    // A cell with no index path, or a view with no data source, counts as not movable.
    const bool movable = ip && dataSource() != nullptr && dataSource()->canMoveItem(*this, *ip);
    row->setReorderControlTrailing(handlesTrailing_);
    row->setShowsReorderControl(isEditing() && movable);
  }
}

bool TableView::canStartDrag(CollectionViewCell* cell, const QPoint& cellPoint) const {
  auto* row = qobject_cast<TableViewCell*>(cell);
  if (row == nullptr || !isEditing() || !row->reorderHandle()->isVisible()) return false;
  // A drag starts only while editing, with the handle visible, on a press inside the handle. The
  // handle's geometry and cellPoint are both in cell coordinates.
  return row->reorderHandle()->geometry().contains(cellPoint);
}

void TableView::beginUpdates() { beginBatch(); }

void TableView::endUpdates(std::function<void(bool)> completion) { endBatch(std::move(completion)); }

void TableView::keyPressEvent(QKeyEvent* event) {
  // Only when trailing actions exist and the editing style is not none; in every other case the
  // key goes to the base class.
  if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && trailingActions_ &&
      editingStyle_ != CellEditingStyle::none) {
    const auto selected = indexPathsForSelectedItems();
    // Needs exactly one selected row. Only the first destructive action that has a handler runs;
    // if there is none, the key falls through to the base class.
    if (selected.size() == 1) {
      for (const auto& action : trailingActions_(selected.front())) {
        if (action && (action->attributes & kMenuElementDestructive) != 0 && action->handler) {
          action->handler(*action);
          event->accept();
          return;
        }
      }
    }
  }
  CollectionView::keyPressEvent(event);
}

bool TableView::eventFilter(QObject* watched, QEvent* event) {
  auto* cell = qobject_cast<TableViewCell*>(watched);
  // Swipes are tracked only outside editing and only on table cells that have trailing actions.
  if (cell == nullptr || isEditing() || !trailingActions_ || editingStyle_ == CellEditingStyle::none) {
    return CollectionView::eventFilter(watched, event);
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        swipeCell_ = cell;
        // The start is kept in viewport coordinates, so later moves are measured in the same
        // space.
        swipeStart_ = cell->mapTo(viewport(), static_cast<QMouseEvent*>(event)->position().toPoint());
        swiped_ = false;
      }
      break;
    case QEvent::MouseMove: {
      if (swipeCell_ != cell) break;
      const QPoint delta = cell->mapTo(viewport(), static_cast<QMouseEvent*>(event)->position().toPoint()) - swipeStart_;
      // Towards the leading edge: leftward in left-to-right rows, rightward in right-to-left ones.
      const int along = direction_ == Qt::RightToLeft ? delta.x() : -delta.x();
      // Needs more than 20 pixels, with more horizontal than vertical movement. In left-to-right
      // rows, a delta of (-30, 10) gives along 30 and starts a swipe; (-30, 40) does not.
      if (!swiped_ && along > 20 && along > std::abs(delta.y())) {
        swiped_ = true;
        revealSwipeActions(cell);  // however far the swipe goes, it only reveals
      }
      // Once swiped, moves are consumed so the base class never sees them as a drag.
      if (swiped_) return true;
      break;
    }
    case QEvent::MouseButtonRelease:
      if (swipeCell_ == cell) {
        swipeCell_ = nullptr;
        if (swiped_) {
          swiped_ = false;
          return true;  // the swipe is no tap
        }
      }
      break;
    default:
      break;
  }
  return CollectionView::eventFilter(watched, event);
}

void TableView::revealSwipeActions(TableViewCell* cell) {
  // A cell with no index path gets no panel.
  const auto ip = indexPathForCell(cell);
  if (!ip) return;
  // Any panel already on the cell is removed first.
  cell->hideSwipeActions();
  auto* panel = new QWidget(cell);
  panel->setObjectName("swipeActions");
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (const auto& action : trailingActions_(*ip)) {
    // Hidden actions get no button; disabled ones get a button that cannot be clicked.
    if (action == nullptr || (action->attributes & kMenuElementHidden) != 0) continue;
    auto* button = new QPushButton(action->title, panel);
    const bool destructive = (action->attributes & kMenuElementDestructive) != 0;
    button->setStyleSheet(QString("QPushButton { background: %1; color: white; border: none; padding: 0 16px; }")
                              .arg((destructive ? SystemColor::systemRed() : SystemColor::systemGray()).name()));
    button->setEnabled((action->attributes & kMenuElementDisabled) == 0);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The cell may be gone before the click, so the lambda checks the guard before hiding the
    // panel.
    QPointer<TableViewCell> guard(cell);
    connect(button, &QPushButton::clicked, panel, [action, guard] {
      if (guard != nullptr) guard->hideSwipeActions();
      if (action->handler) action->handler(*action);
    });
    row->addWidget(button);
  }
  const int width = panel->sizeHint().width();
  // The panel sits at the right edge in left-to-right rows: a 320-wide cell with a 150-wide panel
  // gives x = 170. In right-to-left rows it sits at x = 0.
  const int x = direction_ == Qt::RightToLeft ? 0 : cell->width() - width;
  panel->setGeometry(x, 0, width, cell->height());
  // Recording the panel in swipe_ is what lets hideSwipeActions remove it later.
  cell->swipe_ = panel;
  panel->show();
  // Raised so it draws over the cell's content.
  panel->raise();
}

}  // namespace ui
