#pragma once

// The lower region of the home screen: the download manager. Top to bottom: the tab row with the
// toolbar controls (search, filter toggle with its count, sort menu, clear-all, select-visible),
// the advanced filter panel, the hidden results announcer and the body (an opened TikTok post, an
// opened playlist, the paged history of the brands that page it, the no-results view, the downloads list,
// the playlist empty state or the playlist library). Every decision is made by the plain functions
// of manager_values.h and the navigation object; the region only redraws on changes, coalesced to
// one refresh per turn of the event loop.
//
// The toolbar puts the tabs and the controls side by side, or the controls under the tabs when the
// room beside them runs short; the controls row scrolls sideways when it is too wide. Parts other
// screens supply come through small factories: the batch operations bar, the TikTok post view and
// the clear dialogs; the search field is the toolbar's collapsible search unless one is given.

#include "core/l10n/language_change.h"
#include "core/utils/task_forward.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/manager/manager_navigation.h"
#include "features/download_views/manager/manager_values.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace app::settings {
class SettingsNotifier;
}

namespace app::player {
class PlaybackQueueNotifier;
class WatchProgressService;
}  // namespace app::player

namespace app::downloads {
class ActivePlaylistContextProvider;
class BatchSelectionProvider;
class DownloadManagerControlsScroll;
class DownloadManagerToolbarLayout;
class DownloadViewModeMenu;
class DownloadRowRepository;
class FilteredDownloadsProvider;
class PlaylistLibraryProvider;
class UserPlaylistMembershipsProvider;
class UserPlaylistsProvider;
namespace history {
class DownloadHistoryController;
class PlaylistLibraryView;
}  // namespace history
}  // namespace app::downloads

namespace app::downloads::manager {

class ManagerFilterPanel;
class ManagerPanelReveal;
class ManagerResultsAnnouncer;
class ManagerTabRow;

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

struct DownloadManagerSources {
  // The rows the list draws and its row services.
  DownloadsList::Sources list;
  FilterNotifier* filter = nullptr;
  FilteredDownloadsProvider* filtered = nullptr;
  std::shared_ptr<PlaylistLibraryProvider> library;
  std::shared_ptr<UserPlaylistsProvider> userPlaylists;
  std::shared_ptr<UserPlaylistMembershipsProvider> memberships;
  std::shared_ptr<ActivePlaylistContextProvider> activePlaylist;
  std::shared_ptr<DownloadRowRepository> repository;
  // The paged history of a brand that pages it; none elsewhere.
  std::shared_ptr<history::DownloadHistoryController> history;
  // None: nothing was watched.
  player::WatchProgressService* watchProgress = nullptr;
  // Play hands the playable downloads here; none: no queue.
  player::PlaybackQueueNotifier* playbackQueue = nullptr;
  // The settings: the stored downloads view mode ("list", "grid", "compact") and, with the
  // overflow controls, the view-mode menu that changes it. None: "list" and no menu.
  settings::SettingsNotifier* settings = nullptr;
  // Overrides the stored view mode; none: the settings' value.
  std::function<QString()> viewMode;
  // The empty state's browser action.
  std::function<void()> openBrowser;
  // Local time for the date filters; none: the wall clock.
  std::function<QDateTime()> clock;

  // Replaceable parts; none: the toolbar's collapsible search.
  std::function<std::unique_ptr<ManagerSearchField>(QWidget* parent)> searchField;
  // The batch operations bar for the selectable downloads; shown while some are selected.
  std::function<QWidget*(const QList<DownloadEntity>& selectable, bool embedded, QWidget* parent)> batchBar;
  // The clear-completed and clear-failed dialogs of the batch actions menu; none: no entry.
  std::function<void(QWidget* context)> clearCompleted;
  std::function<void(QWidget* context)> clearFailed;
  // The TikTok post detail view; `close` closes the post.
  std::function<QWidget*(const ManagerPost& post, std::function<void()> close, QWidget* parent)> postView;
};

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
  const ManagerDerived& derived() const { return derived_; }
  const QList<DownloadEntity>& visibleDownloads() const;
  // The playlists the playlist root lists; empty elsewhere.
  const QList<PlaylistLibraryItem>& visiblePlaylists() const { return visiblePlaylists_; }
  const QList<DownloadEntity>& selectableDownloads() const;
  const std::optional<PlaylistLibraryItem>& selectedPlaylist() const { return selectedPlaylist_; }
  const std::optional<ManagerPost>& selectedPost() const { return selectedPost_; }
  QList<ManagerTab> tabs() const;

  // Parts, for tests and the lead's wiring.
  ManagerSearchField& searchField() { return *search_; }
  QToolButton* filterToggle() const { return filterToggle_; }
  QToolButton* sortButton() const { return sortButton_; }
  QToolButton* pauseAllButton() const { return pauseAll_; }
  QToolButton* resumeAllButton() const { return resumeAll_; }
  QToolButton* batchActionsButton() const { return batchActions_; }
  QToolButton* overflowButton() const { return overflow_; }
  ManagerFilterPanel* filterPanel() const { return panel_; }
  // Opens and closes the filter panel.
  ManagerPanelReveal* filterPanelReveal() const { return panelReveal_; }
  ManagerResultsAnnouncer* announcer() const { return announcer_; }
  ManagerTabRow* tabRow() const { return tabRow_; }
  DownloadManagerToolbarLayout* toolbarLayout() const { return toolbarLayout_; }
  DownloadManagerControlsScroll* controlsScroll() const { return controlsScroll_; }
  // The view-mode menu (overflow controls with settings only).
  DownloadViewModeMenu* viewModeMenu() const { return viewModeMenu_; }
  // The batch operations bar while visible rows are selected.
  QWidget* batchBar() const { return batchBar_; }
  DownloadsList* list() const { return list_; }
  history::PlaylistLibraryView* libraryView() const { return library_; }
  // The body's current page.
  QWidget* currentBody() const;
  // Which body shows: "post", "playlistEmpty", "playlistNoResults", "playlistList", "historySpinner",
  // "historyError", "historyNoResults", "history", "noResults", "list", "playlistEmptyState",
  // "playlistRootNoResults", "library".
  const QString& bodyKind() const { return bodyKind_; }
  QWidget* historyFooter() const { return footer_; }

  // Playlist operations (manager_playlists.cpp).
  QCoro::Task<void> createPlaylist();
  QCoro::Task<void> renamePlaylist(PlaylistLibraryItem playlist);
  QCoro::Task<void> deletePlaylist(PlaylistLibraryItem playlist);
  QCoro::Task<void> addDownloadsToPlaylist(PlaylistLibraryItem playlist);
  QCoro::Task<void> movePlaylistItem(PlaylistLibraryItem playlist, DownloadEntity download, int offset);
  QCoro::Task<void> removeFromPlaylist(PlaylistLibraryItem playlist, DownloadEntity download);
  // Hands the playable downloads to the playback queue and opens the first; false when none.
  bool playPlaylist(const PlaylistLibraryItem& playlist);
  void openPlaylistByKey(const QString& key);
  // The group dialog of an item; completes when it closed.
  QCoro::Task<void> showPlaylistGroupDialog(PlaylistLibraryItem item);

  // Asks for a playlist name; replaceable so that tests can answer it. None: cancelled.
  using NameAsker = std::function<QCoro::Task<std::optional<QString>>(QWidget* context, l10n::LiveText title,
                                                                      l10n::LiveText confirm, QString initial)>;
  void setNameAsker(NameAsker asker) { askName_ = std::move(asker); }
  // The texts are read again at each language change while the question is up.
  using Confirmer = std::function<QCoro::Task<bool>(QWidget* context, l10n::LiveText title, l10n::LiveText message,
                                                    l10n::LiveText confirm)>;
  void setConfirmer(Confirmer confirm) { confirm_ = std::move(confirm); }
  // The last snack text, for tests.
  const QString& lastMessage() const { return lastMessage_; }

 Q_SIGNALS:
  // After every refresh.
  void refreshed();
  // A snack was shown (error: true for an error).
  void messageShown(const QString& text, bool error);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Whether the pieces sit on a card (the brand says).
  bool drawsCard() const;
  void scheduleRefresh();
  void refresh();
  void rebuildToolbarControls();
  // The toolbar's texts that no state changes; the others follow the state in updateToolbar.
  void applyToolbarTexts();
  void buildToolbar();
  // Shows the batch bar in the controls' place (a new one each time), or takes it away.
  void placeBatchBar(bool shown);
  void updateToolbar();
  void updateBody();
  void showBody(QWidget* page, const QString& kind);
  QWidget* buildStatePanel(int glyph, const QString& title, const QString& message, const QString& actionLabel,
                           std::function<void()> action);
  QWidget* buildNoResults(bool keepPlaylist);
  QWidget* buildPlaylistDetail(const PlaylistLibraryItem& shown, const PlaylistLibraryItem& own);
  void feedList(const QList<DownloadEntity>& downloads, const DownloadsListOptions& options,
                DownloadsListCallbacks callbacks);
  void feedHistory();
  QWidget* buildHistoryFooter();
  void showMessage(const QString& text, bool error);
  // Focuses the awaited new row once the list holds it.
  void applyAwaitedReveal();
  void refreshUserPlaylistProviders();
  WatchFractionOf watchFraction() const;
  QDateTime now() const;
  QString viewMode() const;
  bool hasActivity() const;

  DownloadManagerSources sources_;
  const core::BrandConfig& brand_;
  DownloadManagerNavigation* navigation_ = nullptr;
  std::unique_ptr<ManagerSearchField> search_;
  NameAsker askName_;
  Confirmer confirm_;

  QVBoxLayout* frame_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QVBoxLayout* toolbarColumn_ = nullptr;
  // The tabs (scope tabs in a sideways scroller) and the controls' scroller.
  QWidget* toolbarMain_ = nullptr;
  DownloadManagerToolbarLayout* toolbarLayout_ = nullptr;
  DownloadManagerControlsScroll* tabsScroll_ = nullptr;
  DownloadManagerControlsScroll* controlsScroll_ = nullptr;
  // The paged history's row while rows are selected: the bar, then the select-visible box.
  QWidget* selectionRow_ = nullptr;
  bool selectionRowShown_ = false;
  // Whether the shown bar was made in its embedded form.
  bool batchBarEmbedded_ = false;
  ManagerTabRow* tabRow_ = nullptr;
  QWidget* controls_ = nullptr;
  QToolButton* createButton_ = nullptr;
  QToolButton* filterToggle_ = nullptr;
  QLabel* filterBadge_ = nullptr;
  QToolButton* sortButton_ = nullptr;
  QToolButton* clearAll_ = nullptr;
  QToolButton* selectVisible_ = nullptr;
  QToolButton* pauseAll_ = nullptr;
  QToolButton* resumeAll_ = nullptr;
  QToolButton* batchActions_ = nullptr;
  QToolButton* overflow_ = nullptr;
  DownloadViewModeMenu* viewModeMenu_ = nullptr;
  QString shownViewMode_;
  QWidget* batchBar_ = nullptr;
  QWidget* divider_ = nullptr;
  ManagerFilterPanel* panel_ = nullptr;
  ManagerPanelReveal* panelReveal_ = nullptr;
  ManagerResultsAnnouncer* announcer_ = nullptr;
  QStackedWidget* body_ = nullptr;
  DownloadsList* list_ = nullptr;
  history::PlaylistLibraryView* library_ = nullptr;
  QWidget* listPage_ = nullptr;
  QVBoxLayout* listPageLayout_ = nullptr;
  QWidget* listHeader_ = nullptr;
  QWidget* footer_ = nullptr;
  QWidget* transient_ = nullptr;
  QString bodyKind_;
  QString lastMessage_;

  bool refreshScheduled_ = false;
  qsizetype visibleCount() const;
  QSet<qint64> selectableIds() const;

  ManagerDerived derived_;
  // The filtered list as it is (no playlist, post or paged history): the records are shared, and
  // copies are made only when asked for.
  std::optional<FilteredDownloads> visibleFiltered_;
  mutable QList<DownloadEntity> visibleDownloads_;
  mutable bool visibleStale_ = false;
  QList<PlaylistLibraryItem> visiblePlaylists_;
  // Empty: the visible downloads.
  std::optional<QList<DownloadEntity>> selectableDownloads_;
  // What the list was fed last: the filtered refs and the options' switches.
  const void* fedRefs_ = nullptr;
  qsizetype fedCount_ = -1;
  QString fedKind_;
  std::optional<PlaylistLibraryItem> selectedPlaylist_;
  std::optional<ManagerPost> selectedPost_;
  // The post the body's view was made for.
  std::optional<ManagerPost> shownPost_;
  // A playlist just created: kept open until the user playlists were read again, so that it is not
  // dropped as unresolved before the library could list it.
  std::optional<QString> awaitingCreatedKey_;
  struct AwaitedReveal {
    QString link;
    QSet<qint64> before;
    // This row itself, whatever its link.
    std::optional<qint64> id;
  };
  std::optional<AwaitedReveal> awaitedReveal_;
  // The history entries the list's ready-made items point into.
  std::shared_ptr<QList<DownloadHistoryEntry>> historyListEntries_;
};

}  // namespace app::downloads::manager
