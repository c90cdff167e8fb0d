#pragma once

// The download manager's body, one page at a time: an opened TikTok post, an opened playlist (its
// header over its rows, or its empty and no-results states), the paged history with its footer,
// the no-results view, the downloads list, the playlist empty state or the playlist library. The
// list page and the library stay; the other pages are made for the moment they show.

#include "core/config/brand_config.h"
#include "features/download_views/manager/manager_content.h"
#include "features/download_views/manager/manager_sources.h"

#include <QtCore/QPointer>
#include <QtWidgets/QStackedWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace app::download_views::history {
class PlaylistLibraryView;
}

namespace app::download_views::manager {

class DownloadManagerNavigation;
class ManagerPlaylistActions;

class ManagerBody final : public QStackedWidget {
  Q_OBJECT

 public:
  ManagerBody(const DownloadManagerSources& sources, const ManagerContent& content,
              DownloadManagerNavigation& navigation, const core::BrandConfig& brand, ManagerSearchField& search,
              ManagerPlaylistActions& actions, QWidget* parent);
  Q_DISABLE_COPY_MOVE(ManagerBody)

  // Shows the page the content calls for.
  void refresh();

  DownloadsList* list() const { return list_; }
  history::PlaylistLibraryView* libraryView() const { return library_; }
  // Which page shows: "post", "playlistEmpty", "playlistNoResults", "playlistList", "historySpinner",
  // "historyError", "historyNoResults", "history", "noResults", "list", "playlistEmptyState",
  // "playlistRootNoResults", "library".
  const QString& kind() const { return kind_; }
  QWidget* historyFooter() const { return footer_; }

 private:
  void showPage(QWidget* page, const QString& kind);
  QWidget* buildStatePanel(int glyph, const QString& title, const QString& message, const QString& actionLabel,
                           std::function<void()> action);
  QWidget* buildNoResults(bool keepPlaylist);
  QWidget* buildPlaylistDetail(const downloads::PlaylistLibraryItem& shown, const downloads::PlaylistLibraryItem& own);
  QWidget* buildHistoryFooter();
  void feedList(const QList<downloads::DownloadEntity>& downloads, const DownloadsListOptions& options,
                DownloadsListCallbacks callbacks);
  void feedHistory();

  const DownloadManagerSources& sources_;
  const ManagerContent& content_;
  DownloadManagerNavigation& navigation_;
  const core::BrandConfig& brand_;
  ManagerSearchField& search_;
  ManagerPlaylistActions& actions_;

  DownloadsList* list_ = nullptr;
  history::PlaylistLibraryView* library_ = nullptr;
  QWidget* listPage_ = nullptr;
  QVBoxLayout* listPageLayout_ = nullptr;
  QWidget* listHeader_ = nullptr;
  QWidget* footer_ = nullptr;
  QWidget* transient_ = nullptr;
  QString kind_;
  // What the list was fed last: the filtered refs and the options' switches.
  const void* fedRefs_ = nullptr;
  qsizetype fedCount_ = -1;
  QString fedKind_;
  // The post the page was made for.
  std::optional<ManagerPost> shownPost_;
  // The history entries the list's ready-made items point into.
  std::shared_ptr<QList<DownloadHistoryEntry>> historyListEntries_;
};

}  // namespace app::download_views::manager
