#pragma once

// What the download manager reads and what it is given: its sources (rows, filter, playlists,
// history, settings) and the parts other screens supply, the search field it hosts, and the name
// dialog of its playlist operations.

#include "core/config/brand_config.h"
#include "core/l10n/language_change.h"
#include "core/utils/task_forward.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/manager/manager_values.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app::downloads {
class ActivePlaylistContextProvider;
class DownloadRowRepository;
class PlaylistLibraryProvider;
class UserPlaylistMembershipsProvider;
class UserPlaylistsProvider;
}

namespace app::settings {
class SettingsNotifier;
}

namespace app::player {
class PlaybackQueueNotifier;
class WatchProgressService;
}  // namespace app::player

namespace app::download_views {
class FilteredDownloadsProvider;
namespace history {
class DownloadHistoryController;
}  // namespace history
}  // namespace app::download_views

namespace app::download_views::manager {

// A modal dialog asking for a playlist name: the trimmed name, or none when cancelled. Its confirm
// button and Enter act only while the trimmed text is not empty.
// The title and the button's label are read again at each language change.
QCoro::Task<std::optional<QString>> showPlaylistNameDialog(QWidget* context, l10n::LiveText title,
                                                           l10n::LiveText confirmLabel, QString initialText);

// The search field the toolbar hosts: its widget, its text and its focus.
class ManagerSearchField {
 public:
  virtual ~ManagerSearchField() = default;
  virtual QWidget* widget() = 0;
  virtual QString text() const = 0;
  virtual void setText(const QString& text) = 0;
  virtual bool hasFocus() const = 0;
  // Placeholder, widths and whether it stays expanded.
  virtual void setLook(const SearchFieldLook& look) = 0;
  // Called with the typed text on every change.
  virtual void onTextChanged(std::function<void(const QString&)> handler) = 0;
  // Expands the field where it collapses, and focuses it (the keyboard shortcut).
  virtual void open() = 0;
  // Called whenever the field takes the keyboard focus.
  virtual void onFocused(std::function<void()> handler) { static_cast<void>(handler); }
};

// What narrows the rows: the filter, its result, the watch progress and the date filters' clock.
struct ManagerFilterSources {
  FilterNotifier* filter = nullptr;
  FilteredDownloadsProvider* filtered = nullptr;
  // None: nothing was watched.
  player::WatchProgressService* watchProgress = nullptr;
  // Local time for the date filters; none: the wall clock.
  std::function<QDateTime()> clock;
};

// The playlists the manager shows and changes, and where their downloads are played.
struct ManagerPlaylistSources {
  std::shared_ptr<downloads::PlaylistLibraryProvider> library;
  std::shared_ptr<downloads::UserPlaylistsProvider> userPlaylists;
  std::shared_ptr<downloads::UserPlaylistMembershipsProvider> memberships;
  std::shared_ptr<downloads::ActivePlaylistContextProvider> activePlaylist;
  std::shared_ptr<downloads::DownloadRowRepository> repository;
  // Play hands the playable downloads here; none: no queue.
  player::PlaybackQueueNotifier* playbackQueue = nullptr;
};

// How the rows are drawn.
struct ManagerDisplaySources {
  // The settings: the stored downloads view mode ("list", "grid", "compact") and, with the
  // overflow controls, the view-mode menu that changes it. None: "list" and no menu.
  settings::SettingsNotifier* settings = nullptr;
  // Overrides the stored view mode; none: the settings' value.
  std::function<QString()> viewMode;
};

// Replaceable parts.
struct ManagerParts {
  // None: the toolbar's collapsible search.
  std::function<std::unique_ptr<ManagerSearchField>(QWidget* parent)> searchField;
  // The batch operations bar for the selectable downloads; shown while some are selected.
  std::function<QWidget*(const QList<downloads::DownloadEntity>& selectable, bool embedded, QWidget* parent)> batchBar;
  // The TikTok post detail view; `close` closes the post.
  std::function<QWidget*(const ManagerPost& post, std::function<void()> close, QWidget* parent)> postView;
};

// What the host does for the manager.
struct ManagerHostActions {
  // The empty state's browser action.
  std::function<void()> openBrowser;
  // The clear-completed and clear-failed dialogs of the batch actions menu; none: no entry.
  std::function<void(QWidget* context)> clearCompleted;
  std::function<void(QWidget* context)> clearFailed;
  // What the host does with executions (open, a menu action, the retry of failed items), handed
  // to the downloads list and the paged history; none: execution rows do nothing.
  DownloadsListCallbacks executions;
};

struct DownloadManagerSources {
  // The rows the list draws and its row services.
  DownloadsList::Sources list;
  ManagerFilterSources filtering;
  ManagerPlaylistSources playlists;
  // The paged history of a brand that pages it; none elsewhere.
  std::shared_ptr<history::DownloadHistoryController> history;
  ManagerDisplaySources display;
  ManagerParts parts;
  ManagerHostActions host;
};

// The view mode the manager shows: the stored one where the brand offers the overflow controls,
// else "list".
QString managerViewMode(const DownloadManagerSources& sources, const core::BrandConfig& brand);
// An analysis runs or a playlist session is active.
bool managerHasActivity(const DownloadManagerSources& sources);

}  // namespace app::download_views::manager
