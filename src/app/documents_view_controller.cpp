// The browser screen: its view and lifecycle, the lookups of its two lists and the welcome label;
// the grid, the actions, the imports, the list updates and the storage switching have files of
// their own.
#include "app/documents_view_controller.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>

#include "documents/cloud_manager.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "platform/cloud_account.h"
#include "platform/document.h"
#include "platform/main_queue.h"
#include "platform/timer.h"
#include "platform/user_defaults.h"
#include "ui/alert_controller.h"
#include "ui/system_color.h"

namespace velto {

namespace {

// The browser's view: the collection view fills it; the welcome label, while shown, sits centred
// across and kWelcomeOffsetY from the middle, at least kWelcomeMinimumInset from either side.
class BrowserView final : public QWidget {
 public:
  void setParts(ui::CollectionView* collection, QLabel* welcome) {
    collection_ = collection;
    welcome_ = welcome;
    place();
  }
  void place() {
    if (collection_ != nullptr) collection_->setGeometry(rect());
    if (welcome_ == nullptr || welcome_->isHidden()) return;
    const int inset = DocumentsViewController::kWelcomeMinimumInset;
    const int maxWidth = std::max(1, width() - 2 * inset);
    const int labelWidth = std::min(welcome_->sizeHint().width(), maxWidth);
    const int labelHeight = welcome_->heightForWidth(labelWidth) > 0 ? welcome_->heightForWidth(labelWidth)
                                                                    : welcome_->sizeHint().height();
    const QPoint centre(width() / 2, height() / 2 + DocumentsViewController::kWelcomeOffsetY);
    welcome_->setGeometry(centre.x() - labelWidth / 2, centre.y() - labelHeight / 2, labelWidth, labelHeight);
    welcome_->raise();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }

 private:
  QPointer<ui::CollectionView> collection_;
  QPointer<QLabel> welcome_;
};

}  // namespace

std::shared_ptr<DocumentsViewController> DocumentsViewController::create() {
  auto browser = std::shared_ptr<DocumentsViewController>(new DocumentsViewController());
  sayFailedImportsWith(browser->importFailures_);
  return browser;
}

DocumentsViewController::DocumentsViewController() = default;

DocumentsViewController::~DocumentsViewController() {
  if (collectionView_ != nullptr) {
    collectionView_->setDataSource(nullptr);
    collectionView_->setDelegate(nullptr);
  }
}

void DocumentsViewController::loadView() {
  auto* view = new BrowserView();
  ui::setBackgroundColor(view, ui::SystemColor::systemGray4());
  collectionView_ = new ui::CollectionView(view);
  ui::FlowLayout layout;
  layout.itemSize = kItemSize;
  layout.sectionInset = kSectionInset;
  // Tiles keep one spacing between them, whatever the width or the count, so a short row's tiles
  // are not pushed apart; the columns stand centred in a wide window, the section titles over the
  // first column, as a file manager's icon view.
  layout.spreadsSpareWidth = false;
  layout.centersColumns = true;
  collectionView_->setLayout(layout);
  view->setParts(collectionView_, nullptr);
  setView(view);
}

void DocumentsViewController::viewDidLoad() {
  setToolbarItems({settingsButton()});

  localQuery_ = LocalDocumentQuery::create(weakAs<LocalDocumentQueryDelegate>());
  DocumentQueue::shared().addOperation([query = localQuery_] {
    DocumentManager::shared().loadLocalDocuments(
        [query](const std::vector<std::filesystem::path>& urls) { query->documentsLoaded(urls); });
  });
  // A folder that does not answer (a network disk) holds the listing, and every document queue's
  // work behind it: the browser says so rather than show an empty library.
  std::weak_ptr<DocumentsViewController> weakSelf = std::static_pointer_cast<DocumentsViewController>(shared_from_this());
  listingGraceTimer_ = platform::Timer::start(platform::MainQueue::shared(), platform::TimerSchedule::once(kListingGrace),
                                              [weakSelf] {
                                                auto self = weakSelf.lock();
                                                if (self == nullptr || self->localListed_) return;
                                                self->localListingOverdue_ = true;
                                                self->updateWelcomeLabel();
                                              });

  navigationItem().setLeftBarButtonItems({editButtonItem(), space()});
  navigationItem().setRightBarButtonItem(addButton());

  ui::CollectionView* view = collectionView_;
  if (view == nullptr) return;
  view->setAllowsSelection(true);
  view->setAllowsMultipleSelectionDuringEditing(true);
  // Our collection view keeps cells only for the items meeting the viewport: nothing is
  // prefetched.
  ui::setBackgroundColor(view, ui::SystemColor::systemGray4());
  view->setBackgroundColor(ui::SystemColor::systemGray4());
  view->verticalScrollBar()->setStyleSheet(
      "QScrollBar:vertical { background: transparent; width: 8px; }"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 150); border-radius: 3px; min-height: 24px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }");
  view->setFocusPolicy(Qt::StrongFocus);
  view->registerCell(kCellIdentifier, [] { return DocumentCell::load(); });
  view->setDataSource(this);
  view->setDelegate(this);
  view->reloadData();

  // The switch of cloud storage, the signed-in account and the documents' states, for the
  // browser's life. Every handler touches the grid, so it runs on the main thread.
  const std::weak_ptr<DocumentsViewController> weak =
      std::static_pointer_cast<DocumentsViewController>(shared_from_this());
  const platform::Executor onMain = [](std::function<void()> delivery) {
    if (platform::MainQueue::isMainThread()) {
      delivery();
    } else {
      platform::MainQueue::shared()->async(std::move(delivery));
    }
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  for (const char* name : {kCloudToggledNotification, platform::cloud::kUbiquityIdentityDidChangeNotification}) {
    observers_ += center.addObserver(
        name, nullptr,
        [weak](const platform::Notification&) {
          if (auto self = weak.lock()) self->cloudStorageChanged();
        },
        onMain);
  }
  // Delivered on the posting (main) thread, while the document is alive.
  observers_ += center.addObserver(platform::kDocumentStateChangedNotification, nullptr,
                                   [weak](const platform::Notification& notification) {
                                     if (auto self = weak.lock()) self->documentStateDidChange(notification);
                                   });
}

void DocumentsViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  if (!appearedOnce_) {
    appearedOnce_ = true;
    // Signed in and never asked: whether to keep documents in the cloud. Either answer is final;
    // enabling announces the switch, which starts the cloud list.
    if (CloudManager::shouldOfferCloud()) {
      auto alert = ui::AlertController::create(QStringLiteral("Sync"),
                                               QStringLiteral("Would you like to sync Velto with iCloud?"),
                                               ui::AlertStyle::alert);
      alert->addAction(QStringLiteral("Enable iCloud"), ui::AlertActionStyle::standard, [](ui::AlertAction&) {
        CloudManager::shared().enable();
        platform::UserDefaults::standard().set(kDoneFirstLaunchKey, true);
      });
      alert->addAction(QStringLiteral("Not Now"), ui::AlertActionStyle::cancel, [](ui::AlertAction&) {
        platform::UserDefaults::standard().set(kDoneFirstLaunchKey, true);
      });
      present(alert, true);
    } else if (CloudManager::isCloudEnabled() && browserQuery_ == nullptr) {
      startBrowserQuery();
    }
  }
  // The grid takes the keyboard focus, so the browser's key commands are on the responder chain.
  if (collectionView_ != nullptr && collectionView_->isVisible()) collectionView_->setFocus();
}

// ---- Lookup ---------------------------------------------------------------------------------

std::shared_ptr<ModelDocument> DocumentsViewController::document(const ui::IndexPath& indexPath) const {
  if (indexPath.section == kCloudSection) return cloudDocuments_.at(std::size_t(indexPath.item));
  return localDocuments_.at(std::size_t(indexPath.item));
}

std::optional<int> DocumentsViewController::localIndex(const std::filesystem::path& url) const {
  for (std::size_t i = 0; i < localDocuments_.size(); ++i) {
    if (localDocuments_[i]->url() == url) return int(i);
  }
  return std::nullopt;
}

std::optional<ui::IndexPath> DocumentsViewController::indexPath(const std::filesystem::path& url) const {
  for (std::size_t i = 0; i < cloudDocuments_.size(); ++i) {
    if (cloudDocuments_[i]->url() == url) return ui::IndexPath{kCloudSection, int(i)};
  }
  for (std::size_t i = 0; i < localDocuments_.size(); ++i) {
    if (localDocuments_[i]->url() == url) return ui::IndexPath{kLocalSection, int(i)};
  }
  return std::nullopt;
}

QSize DocumentsViewController::referenceSizeForHeader(int section) const {
  const bool empty = section == kCloudSection ? cloudDocuments_.empty() : localDocuments_.empty();
  return empty ? QSize(0, 0) : kHeaderSize;
}

// ---- Welcome label --------------------------------------------------------------------------

QLabel* DocumentsViewController::welcomeLabel() {
  if (welcomeLabel_ == nullptr) {
    welcomeLabel_ = new QLabel(kWelcomeText);
    welcomeLabel_->setStyleSheet("QLabel { color: white; background: transparent; }");
    welcomeLabel_->setWordWrap(true);
    welcomeLabel_->setAlignment(Qt::AlignCenter);
    welcomeLabel_->hide();
  }
  return welcomeLabel_;
}

void DocumentsViewController::updateWelcomeLabel() {
  auto* browserView = static_cast<BrowserView*>(view());
  QLabel* label = welcomeLabel();
  // Until the local folder has listed its documents, an empty browser does not know the library is
  // empty.
  const bool says = localListed_ || localListingOverdue_;
  if (cloudDocuments_.empty() && localDocuments_.empty() && says) {
    const QString& text = localListed_ ? kWelcomeText : kWaitingText;
    const bool sameText = label->text() == text;
    if (!sameText) label->setText(text);
    if (label->parentWidget() == browserView && !label->isHidden()) {
      if (!sameText) browserView->place();
      return;
    }
    label->setParent(browserView);
    label->show();
    browserView->setParts(collectionView_, label);
  } else if (label->parentWidget() != nullptr) {
    label->hide();
    label->setParent(nullptr);  // the controller keeps owning it through welcomeLabel_
  }
}

}  // namespace velto
