#pragma once

// The lower region of the home screen: the download manager. Top to bottom: the tab row with the
// toolbar controls (search, filter toggle with its count, sort menu, clear-all, select-visible),
// the advanced filter panel, the hidden results announcer and the body (an opened TikTok post, an
// opened playlist, the paged history of the brands that page it, the no-results view, the downloads list,
// the playlist empty state or the playlist library). Every decision is made by the plain functions
// of manager_values.h and the navigation object; the region only redraws on changes, coalesced to
// one refresh per turn of the event loop.
//
// The toolbar, the body and the playlist operations are parts of their own, which read what the
// region's last refresh derived. Parts other screens supply come through small factories: the
// batch operations bar, the TikTok post view and the clear dialogs; the search field is the
// toolbar's collapsible search unless one is given.

#include "core/utils/task_forward.h"
#include "features/download_views/manager/manager_content.h"
#include "features/download_views/manager/manager_navigation.h"
#include "features/download_views/manager/manager_sources.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

namespace app::download_views {
class RefreshOncePerTurn;
}

namespace app::download_views::manager {

class ManagerBody;
class ManagerFilterPanel;
class ManagerPanelReveal;
class ManagerPlaylistActions;
class ManagerResultsAnnouncer;
class ManagerToolbar;

class DownloadManagerRegion final : public QWidget {
  Q_OBJECT

 public:
  DownloadManagerRegion(DownloadManagerSources sources, const core::BrandConfig& brand = core::BrandConfig::current(),
                        QWidget* parent = nullptr);
  ~DownloadManagerRegion() override;
  Q_DISABLE_COPY_MOVE(DownloadManagerRegion)

  DownloadManagerNavigation& navigation() { return *navigation_; }
  const core::BrandConfig& brand() const { return brand_; }
  // The shell calls it when the user returns to home.
  void resetDownloadManagerNavigation() { navigation_->resetDownloadManagerNavigation(); }
  // The search shortcut: opens the search field and focuses it.
  void openSearch() { search_->open(); }

  // Recomputes and redraws now (refreshes are otherwise coalesced to one per event loop turn).
  void refreshNow();

  // The hand-off of a started link. While it is analysed the download list shows (no playlist or
  // TikTok post open, the playlist tab gives way to all).
  void revealForRequest() { navigation_->revealDownloadHistory(); }
  // Once it started nothing hides its row: the all tab, no filters, an empty search; a paged
  // history is read again.
  QCoro::Task<void> synchronizeForHandoff();
  // The newest listed download of `link` that is not among `before` is scrolled into view and
  // focused as soon as the list shows it; a later call replaces the wait.
  void revealStartedDownload(const QString& link, const QSet<qint64>& before);
  // The listed download `id` is scrolled into view and focused as soon as the list shows it.
  void revealDownload(qint64 id);

  // What the last refresh derived and showed.
  const ManagerContent& content() const { return content_; }

  // Parts, for tests and the lead's wiring.
  ManagerSearchField& searchField() { return *search_; }
  ManagerToolbar* toolbar() const { return toolbar_; }
  ManagerBody* body() const { return body_; }
  // The playlist operations (and the name and confirm questions they ask).
  ManagerPlaylistActions& playlists() const { return *actions_; }
  ManagerFilterPanel* filterPanel() const { return panel_; }
  // Opens and closes the filter panel.
  ManagerPanelReveal* filterPanelReveal() const { return panelReveal_; }
  ManagerResultsAnnouncer* announcer() const { return announcer_; }

 Q_SIGNALS:
  // After every refresh.
  void refreshed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void scheduleRefresh();
  void refresh();
  // Focuses the awaited new row once the list holds it.
  void applyAwaitedReveal();

  DownloadManagerSources sources_;
  const core::BrandConfig& brand_;
  ManagerContent content_;
  DownloadManagerNavigation* navigation_ = nullptr;
  std::unique_ptr<ManagerSearchField> search_;
  ManagerPlaylistActions* actions_ = nullptr;

  ManagerToolbar* toolbar_ = nullptr;
  QWidget* divider_ = nullptr;
  ManagerFilterPanel* panel_ = nullptr;
  ManagerPanelReveal* panelReveal_ = nullptr;
  ManagerResultsAnnouncer* announcer_ = nullptr;
  ManagerBody* body_ = nullptr;
  QString shownViewMode_;
  std::unique_ptr<RefreshOncePerTurn> refreshes_;

  struct AwaitedReveal {
    QString link;
    QSet<qint64> before;
    // This row itself, whatever its link.
    std::optional<qint64> id;
  };
  std::optional<AwaitedReveal> awaitedReveal_;
};

}  // namespace app::download_views::manager
