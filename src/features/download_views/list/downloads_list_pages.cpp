/*
 * Keeps a stack of pages, with a refresh button above it, and chooses which page a list shows. The
 * constructor makes the rows and blank pages; the empty state exists only once rebuildEmptyState
 * has run, and until then a request for it falls back to the blank page. Callers pass in whether
 * there are rows, as nothing here counts them.
 */
#include "features/download_views/list/downloads_list_pages.h"

#include "l10n/app_localizations.h"
#include "widgets/controls/app_state_view.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace app::download_views {

DownloadsListPages::DownloadsListPages(QWidget* list, QVBoxLayout* layout, QWidget* rows,
                                       std::function<void()> onRefresh)
    : QObject(list), rows_(rows) {
  refresh_ = new QPushButton(l10n::AppLocalizations::downloadsRefresh(), list);
  refresh_->setObjectName(QStringLiteral("download_history_results_updated"));
  refresh_->hide();
  connect(refresh_, &QPushButton::clicked, this, std::move(onRefresh));

  pages_ = new QStackedWidget(list);
  // The first widget added to a QStackedWidget becomes current, so the rows show until a caller
  // picks another page.
  pages_->addWidget(rows_);
  blank_ = new QWidget(pages_);
  pages_->addWidget(blank_);
  layout->addWidget(refresh_, 0, Qt::AlignHCenter);
  layout->addWidget(pages_, 1);
}

void DownloadsListPages::setOnOpenBrowser(std::function<void()> action, bool empty, bool showEmptyState) {
  // Swapping one action for another needs no new page, because the button reads onOpenBrowser_
  // when it is pressed.
  const bool presenceChanged = bool(action) != bool(onOpenBrowser_);
  onOpenBrowser_ = std::move(action);
  if (presenceChanged) rebuildEmptyState(empty, showEmptyState);
}

void DownloadsListPages::setPendingResults(bool waiting, std::function<void()> apply, bool hasRows) {
  applyPendingResults_ = std::move(apply);
  pendingResults_ = waiting;
  // show() reads the two stored values again, so results announced while the list has no rows
  // bring up the button once rows appear.
  refresh_->setVisible(pendingResults_ && applyPendingResults_ && hasRows);
}

bool DownloadsListPages::showsEmptyState() const { return emptyState_ && pages_->currentWidget() == emptyState_; }

bool DownloadsListPages::showsNothing() const { return pages_->currentWidget() == blank_; }

QWidget* DownloadsListPages::emptyPage(bool showEmptyState) const {
  return showEmptyState && emptyState_ ? emptyState_ : blank_;
}

void DownloadsListPages::showEmptyPage(bool showEmptyState) { pages_->setCurrentWidget(emptyPage(showEmptyState)); }

void DownloadsListPages::show(bool hasRows, bool showEmptyState) {
  if (!hasRows) {
    pages_->setCurrentWidget(emptyPage(showEmptyState));
    refresh_->hide();
  } else {
    pages_->setCurrentWidget(rows_);
    refresh_->setVisible(pendingResults_ && applyPendingResults_);
  }
}

void DownloadsListPages::rebuildEmptyState(bool empty, bool showEmptyState) {
  refresh_->setText(l10n::AppLocalizations::downloadsRefresh());
  if (emptyState_) {
    pages_->removeWidget(emptyState_);
    // deleteLater keeps the old page alive until control returns to the event loop, so a rebuild
    // started by its own button does not destroy the sender mid-signal.
    emptyState_->deleteLater();
    emptyState_ = nullptr;
  }
  std::optional<controls::AppStateAction> open;
  if (onOpenBrowser_)
    open = controls::AppStateAction{l10n::AppLocalizations::downloadsEmptyOpenBrowserAction(), [this] {
                                      if (onOpenBrowser_) onOpenBrowser_();
                                    }};
  emptyState_ = new controls::AppStateView(controls::AppStateViewType::empty, controls::AppGlyph::downloadTray,
                                           l10n::AppLocalizations::downloadsEmptyTitle(),
                                           l10n::AppLocalizations::downloadsEmptySubtitle(), open, std::nullopt,
                                           pages_);
  emptyState_->setObjectName(QStringLiteral("downloads_empty_state"));
  pages_->addWidget(emptyState_);
  // Removing the current page makes the stack pick another by itself, so an empty list has to
  // select its page again.
  if (empty) pages_->setCurrentWidget(emptyPage(showEmptyState));
}

}  // namespace app::download_views
