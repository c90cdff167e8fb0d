/*
 * Picks the one page the current content calls for by testing cases in a fixed order, where the
 * first match returns: opened post, opened playlist, paged history, no results, downloads list,
 * playlist root. Sources and content are read through references, so they must outlive the body
 * and be up to date before refresh() runs. The cases with rows share one DownloadsList, which gets
 * its callbacks first and its rows second; the others build a temporary page that showPage()
 * discards when another replaces it. Clicks go out to the navigation, the playlist actions, the
 * search field or the history controller, and a later refresh() shows their result.
 */
#include "features/download_views/manager/manager_body.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/history/download_history_controller.h"
#include "features/download_views/history_view/playlist_library_view.h"
#include "features/download_views/public/item_view/tiktok_post_detail_view.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/list/download_list_items_history.h"
#include "features/download_views/list/toolbar/download_manager_toolbar.h"
#include "features/download_views/manager/manager_navigation.h"
#include "features/download_views/manager/manager_playlist_actions.h"
#include "features/download_views/manager/manager_widgets.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_state_view.h"
#include "widgets/theme/app_typography.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::download_views::manager {

namespace {

QString bodyText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// The host's execution handlers join the callbacks of every configuration that lists executions.
void withExecutionCallbacks(DownloadsListCallbacks& callbacks, const DownloadsListCallbacks& executions) {
  // Just these three members are overwritten, so callbacks the caller has already set, such as
  // onOpenPlaylist, stay in place.
  callbacks.onOpenExecution = executions.onOpenExecution;
  callbacks.onExecutionAction = executions.onExecutionAction;
  callbacks.onRetryExecutionFailedItems = executions.onRetryExecutionFailedItems;
}

QString bodyItemCount(qsizetype count) {
  return l10n::plural(QStringLiteral("rightPanel.playlistTab.itemCount"), count,
                      {{QStringLiteral("count"), QString::number(count)}});
}

}  // namespace

ManagerBody::ManagerBody(const DownloadManagerSources& sources, const ManagerContent& content,
                         DownloadManagerNavigation& navigation, const core::BrandConfig& brand,
                         ManagerSearchField& search, ManagerPlaylistActions& actions, QWidget* parent)
    : QStackedWidget(parent),
      sources_(sources),
      content_(content),
      navigation_(navigation),
      brand_(brand),
      search_(search),
      actions_(actions) {
  // The list page comes first: buildHistoryFooter() parents the footer to listPage_, and the first
  // widget added to a QStackedWidget becomes the current one, so this page shows until refresh()
  // chooses.
  listPage_ = new QWidget(this);
  listPageLayout_ = new QVBoxLayout(listPage_);
  listPageLayout_->setContentsMargins(0, 0, 0, 0);
  listPageLayout_->setSpacing(0);
  list_ = new DownloadsList(sources_.list, listPage_);
  list_->setOnOpenBrowser(sources_.host.openBrowser);
  // The stored mode from the start, before the first rows arrive.
  list_->setGridMode(downloadsListShowsGrid(managerViewMode(sources_, brand_)));
  listPageLayout_->addWidget(list_, 1);
  footer_ = buildHistoryFooter();
  listPageLayout_->addWidget(footer_);
  addWidget(listPage_);
  // The library is a child of the body and dies with it, so its callbacks may hold a plain this.
  // It starts with no items; refresh() fills it when the playlist root is reached.
  library_ = new history::PlaylistLibraryView(
      {}, [this](const downloads::PlaylistLibraryItem& item) { navigation_.openPlaylist(item); },
      [this](const downloads::PlaylistLibraryItem& item) { actions_.playPlaylist(item); }, this);
  addWidget(library_);
}

// Makes the page current and keeps at most one temporary page alive. listPage_ and library_ are
// permanent and are never deleted here; any other widget becomes transient_ and belongs to this
// method from then on.
void ManagerBody::showPage(QWidget* page, const QString& kind) {
  kind_ = kind;
  if (page != listPage_ && page != library_) {
    // removeWidget() takes a page out of the stack without deleting it, so the deletion is
    // separate. It is deferred because the call may come from a click on a button inside the page
    // being replaced, whose handler is still running.
    if (transient_ && transient_ != page) {
      removeWidget(transient_);
      transient_->deleteLater();
    }
    transient_ = page;
    // Passing the page that is already transient_ skips the discard above and must not insert it a
    // second time, hence the index test.
    if (indexOf(page) < 0) addWidget(page);
  } else if (transient_) {
    removeWidget(transient_);
    transient_->deleteLater();
    transient_ = nullptr;
  }
  setCurrentWidget(page);
}

QWidget* ManagerBody::buildStatePanel(int glyph, const QString& title, const QString& message,
                                                const QString& actionLabel, std::function<void()> action) {
  std::optional<controls::AppStateAction> primary;
  // An empty action leaves primary unset, so the panel has no button and actionLabel is dropped.
  // Callers use this for playlists that the user cannot add to.
  if (action) primary = controls::AppStateAction{actionLabel, std::move(action)};
  return new controls::AppStateView(controls::AppStateViewType::empty, static_cast<controls::AppGlyph>(glyph), title,
                                    message, primary, std::nullopt, this);
}

// Chooses what the button undoes by what is active now. With both the search text "cat" and a
// filter set, the first panel clears just the text; if the next refresh still finds nothing, the
// search is empty and the second panel offers to clear the filters.
QWidget* ManagerBody::buildNoResults(bool keepPlaylist) {
  const bool searching = !sources_.filtering.filter->state().searchQuery.isEmpty();
  // The panel's callbacks hold a QPointer, which turns null when the body is destroyed, so a late
  // click does nothing instead of using a dead object.
  QPointer<ManagerBody> self = this;
  QWidget* panel = nullptr;
  if (searching) {
    panel = buildStatePanel(static_cast<int>(controls::AppGlyph::searchOff), bodyText("home.noResultsTitle"),
                            bodyText("home.noResultsSubtitle"), bodyText("common.clear"), [self] {
                              if (self) self->search_.setText({});
                            });
  } else {
    panel = buildStatePanel(static_cast<int>(controls::AppGlyph::searchOff), bodyText("home.noResultsTitle"),
                            bodyText("home.noResultsFilterSubtitle"), bodyText("downloadFilter.clearAll"), [self, keepPlaylist] {
                              if (!self) return;
                              self->navigation_.clearManagerFilters(keepPlaylist);
                              self->navigation_.closeFilterDrawer();
                            });
  }
  panel->setObjectName(QStringLiteral("download_manager_no_results"));
  return panel;
}

// Feeds the shared list for the playlist and history pages. The plain downloads list does its own
// feeding, because it must record what it fed.
void ManagerBody::feedList(const QList<downloads::DownloadEntity>& downloads, const DownloadsListOptions& options,
                                     DownloadsListCallbacks callbacks) {
  list_->setCallbacks(std::move(callbacks));
  list_->setDownloads(downloads, options);
  // Forgets the last fed filtered list. The rows now come from elsewhere, so the reuse test in
  // refresh() must not match them; a null fedRefs_ can never equal the non-null pointer it asks
  // for.
  fedRefs_ = nullptr;
  fedCount_ = -1;
}

void ManagerBody::refresh() {
  const FilterState& filter = sources_.filtering.filter->state();
  // The playlist header sits in the same layout as the list and would stay above the rows of the
  // next page, so each refresh drops it and the playlist case builds a new one. Deletion is
  // deferred since its own back button may have led here.
  if (listHeader_) {
    listPageLayout_->removeWidget(listHeader_);
    listHeader_->deleteLater();
    listHeader_ = nullptr;
  }
  // Hidden for every case by default; feedHistory() is the one place that shows it again, when
  // there are entries.
  footer_->setVisible(false);
  QPointer<ManagerBody> self = this;

  // 1. An opened TikTok post.
  if (content_.selectedPost) {
    // The post already shown keeps its view (and its scroll position); new rows are handed to it.
    if (auto* shown = qobject_cast<TikTokPostDetailView*>(transient_);
        shown && kind_ == QStringLiteral("post") && shownPost_ && shownPost_->postId == content_.selectedPost->postId) {
      // This point needs a real post view, the kind "post" and the same postId. The kind matters
      // because shownPost_ keeps its value after the post is closed. An equal post changes
      // nothing; a changed one with the same id goes to the existing view.
      if (shownPost_ != content_.selectedPost) {
        shownPost_ = content_.selectedPost;
        shown->setGroup(tikTokPostGroup(*content_.selectedPost));
      }
      return;
    }
    // Remembered before the page is built, so the next refresh can compare against it. The
    // fallback panel below is not a TikTokPostDetailView, so it fails the cast above and is
    // rebuilt on each refresh.
    shownPost_ = content_.selectedPost;
    const auto close = [self] {
      if (self) self->navigation_.closeTikTokPost();
    };
    QWidget* view = nullptr;
    // The host may supply the post view; without a factory, a plain panel with the title, the item
    // count and a close button stands in. Both share the same close callback.
    if (sources_.parts.postView) {
      view = sources_.parts.postView(*content_.selectedPost, close, this);
    } else {
      view = buildStatePanel(static_cast<int>(controls::AppGlyph::playlist), content_.selectedPost->title,
                             l10n::plural(QStringLiteral("rightPanel.playlistTab.itemCount"),
                                          content_.selectedPost->downloads.size(),
                                          {{QStringLiteral("count"), QString::number(content_.selectedPost->downloads.size())}}),
                             bodyText("common.close"), close);
    }
    view->setObjectName(QStringLiteral("download_manager_post"));
    showPage(view, QStringLiteral("post"));
    return;
  }
  // 2. An opened playlist.
  if (content_.derived.isPlaylistView && content_.selectedPlaylist) {
    // Two versions of the playlist are kept apart: own holds its full membership and is what the
    // editing actions receive, while shown carries the downloads left after search and filters.
    const downloads::PlaylistLibraryItem own = *content_.selectedPlaylist;
    downloads::PlaylistLibraryItem shown = own;
    // This call also brings a stale visibleList up to date. The code below reads
    // content_.visibleList directly and depends on it having run.
    shown.downloads = content_.visibleDownloads();
    listHeader_ = buildPlaylistDetail(shown, own);
    if (own.downloads.isEmpty()) {
      QWidget* page = new QWidget(this);
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      // The header was made for the list page but here tops a temporary page, which now owns it.
      // Clearing listHeader_ afterwards keeps the next refresh() from removing and deleting a
      // widget that goes away with its page.
      listHeader_->setParent(page);
      column->addWidget(listHeader_);
      listHeader_ = nullptr;
      // An empty playlist is tested on own, not on the filtered rows, so a full playlist whose
      // filter matches nothing falls through to the no-results case. Playlists of other kinds pass
      // an empty action and get no add button.
      column->addWidget(buildStatePanel(static_cast<int>(controls::AppGlyph::playlist), own.title,
                                        bodyText("playlist.addDialog.empty"),
                                        own.kind == downloads::PlaylistLibraryKind::user ? bodyText("playlist.manage.addItemsButton")
                                                                              : QString(),
                                        own.kind == downloads::PlaylistLibraryKind::user
                                            ? std::function<void()>([self, own] {
                                                if (self) static_cast<void>(self->actions_.addDownloadsToPlaylist(own));
                                              })
                                            : std::function<void()>()),
                        1);
      showPage(page, QStringLiteral("playlistEmpty"));
      return;
    }
    if (content_.derived.showNoResults) {
      QWidget* page = new QWidget(this);
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      listHeader_->setParent(page);
      column->addWidget(listHeader_);
      listHeader_ = nullptr;
      column->addWidget(buildNoResults(true), 1);
      showPage(page, QStringLiteral("playlistNoResults"));
      return;
    }
    listPageLayout_->insertWidget(0, listHeader_);
    // Moving shifts an item by one place in the stored order, so it is offered only while the rows
    // match that order. With A, B, C stored and a filter showing A and C, moving C up would swap
    // it with the hidden B and appear to do nothing.
    const bool canReorder = own.kind == downloads::PlaylistLibraryKind::user && sameDownloadOrder(content_.visibleList, own.downloads);
    DownloadsListOptions options;
    options.viewMode = managerViewMode(sources_, brand_);
    options.showEmptyState = true;
    options.canMoveUp = canReorder;
    options.canMoveDown = canReorder;
    DownloadsListCallbacks callbacks;
    if (own.kind == downloads::PlaylistLibraryKind::user) {
      // The callbacks copy own, so a click acts on the playlist these rows were made from even if
      // content_ has since changed.
      callbacks.onRemoveFromPlaylist = [self, own](const downloads::DownloadEntity& download) {
        if (self) static_cast<void>(self->actions_.removeFromPlaylist(own, download));
      };
    }
    if (canReorder) {
      callbacks.onMovePlaylistItemUp = [self, own](const downloads::DownloadEntity& download) {
        if (self) static_cast<void>(self->actions_.movePlaylistItem(own, download, -1));
      };
      callbacks.onMovePlaylistItemDown = [self, own](const downloads::DownloadEntity& download) {
        if (self) static_cast<void>(self->actions_.movePlaylistItem(own, download, +1));
      };
    }
    feedList(content_.visibleList, options, std::move(callbacks));
    showPage(listPage_, QStringLiteral("playlistList"));
    return;
  }
  // Activity keeps the list page up even with no finished rows: it bypasses the spinner, error and
  // no-results pages below and turns off the list's own empty state.
  const bool activity = managerHasActivity(sources_);
  // 3. The paged history.
  if (!content_.derived.isPlaylistView && content_.derived.usesPagedHistory && sources_.history) {
    const history::DownloadHistoryState& state = sources_.history->state();
    // The full-page states apply only with nothing to show. Once entries exist, a loading or
    // failed state leaves them on screen. Initial loading is tested before the error, so a retry
    // that sets it shows the spinner rather than the earlier error.
    if (state.entries.isEmpty() && !activity) {
      if (state.isInitialLoading) {
        auto* spinner = new QProgressBar(this);
        // A range of 0 to 0 makes a QProgressBar show a busy animation instead of a percentage.
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(160);
        QWidget* page = new QWidget(this);
        auto* box = new QVBoxLayout(page);
        box->addWidget(spinner, 0, Qt::AlignCenter);
        showPage(page, QStringLiteral("historySpinner"));
        return;
      }
      if (state.error) {
        // The retry button shares ownership of the controller, so it can refresh without going
        // through the body.
        std::shared_ptr<history::DownloadHistoryController> controller = sources_.history;
        showPage(buildStatePanel(static_cast<int>(controls::AppGlyph::errorOutline), bodyText("common.error"),
                                 bodyText("errors.unexpectedError"), bodyText("common.retry"),
                                 [controller] { static_cast<void>(controller->refresh()); }),
                 QStringLiteral("historyError"));
        return;
      }
      if (content_.derived.showNoResults) {
        showPage(buildNoResults(false), QStringLiteral("historyNoResults"));
        return;
      }
    }
    // Reached with entries, with activity, or with an empty history that has neither loading,
    // error nor no-results set; the last shows the list's empty state. feedHistory() uses
    // sources_.history unchecked and relies on the test that opened this case.
    feedHistory();
    showPage(listPage_, QStringLiteral("history"));
    return;
  }
  // 4. No results.
  if (!content_.derived.isPlaylistView && content_.derived.showNoResults && !activity) {
    showPage(buildNoResults(false), QStringLiteral("noResults"));
    return;
  }
  // 5. The downloads list.
  if (!content_.derived.isPlaylistView) {
    DownloadsListOptions options;
    options.viewMode = managerViewMode(sources_, brand_);
    options.showEmptyState = !activity;
    options.includeProvisionalWork = true;
    options.includePlaylistExecutions = true;
    options.includeUserPlaylistMemberships = true;
    // Downloads from a source playlist are grouped under the "all" tab; every other tab lists them
    // singly.
    options.groupSourcePlaylists = filter.selectedTab == FilterTab::all;
    options.executionSearchQuery = filter.searchQuery;
    options.executionSortOption = filter.sortOption;
    // The same filtered list with the same switches composes nothing new.
    const void* refs = content_.visibleFiltered ? static_cast<const void*>(content_.visibleFiltered->downloads.constData()) : nullptr;
    // Joins the options that can vary between refreshes into one comparable key. The search text
    // goes in with the last arg() call, so a "%1" typed by the user is not taken for a placeholder
    // by a later one.
    const QString switches = QStringLiteral("list|%1|%2|%3|%4")
                                 .arg(options.viewMode)
                                 .arg(options.showEmptyState)
                                 .arg(options.groupSourcePlaylists)
                                 .arg(options.executionSearchQuery + QLatin1Char('|') + name(options.executionSortOption));
    // Compares the address of the list's data and its count, not the records. With 200 rows fed
    // under "cats", a refresh with the same buffer, 200 rows and "cats" returns here; changing the
    // search to "cat" gives another key and feeds again. The kind must still be "list", since
    // other pages feed the same widget.
    if (kind_ == QStringLiteral("list") && refs && refs == fedRefs_ && content_.visibleCount() == fedCount_ &&
        switches == fedKind_) {
      showPage(listPage_, QStringLiteral("list"));
      return;
    }
    DownloadsListCallbacks callbacks;
    callbacks.onOpenPlaylist = [self](const QString& key) {
      if (self) self->actions_.openPlaylistByKey(key);
    };
    withExecutionCallbacks(callbacks, sources_.host.executions);
    // Feeds the list directly rather than through feedList(), which would clear the marks set
    // below and needs a plain list, while the filtered list can be handed over without calling
    // visibleDownloads() for a copy.
    list_->setCallbacks(std::move(callbacks));
    if (content_.visibleFiltered) {
      list_->setDownloads(*content_.visibleFiltered, options);
    } else {
      list_->setDownloads(content_.visibleDownloads(), options);
    }
    // Without a filtered list refs is null and the reuse test above fails, so such rows are fed
    // anew on each refresh.
    fedRefs_ = refs;
    fedCount_ = content_.visibleCount();
    fedKind_ = switches;
    showPage(listPage_, QStringLiteral("list"));
    return;
  }
  // 6. The playlist root.
  if (content_.derived.showPlaylistEmptyState) {
    showPage(buildStatePanel(static_cast<int>(controls::AppGlyph::playlist), bodyText("navigation.playlist"),
                             bodyText("playlist.manage.emptyDescription"), bodyText("playlist.manage.createTitle"),
                             [self] {
                               if (self) static_cast<void>(self->actions_.createPlaylist());
                             }),
             QStringLiteral("playlistEmptyState"));
    return;
  }
  if (content_.derived.showNoResults) {
    showPage(buildNoResults(true), QStringLiteral("playlistRootNoResults"));
    return;
  }
  // The library is permanent, so its items are replaced in place and showPage() just drops
  // whatever temporary page was up.
  library_->setItems(content_.visiblePlaylists);
  showPage(library_, QStringLiteral("library"));
}

// Turns the controller's state into list rows, callbacks and footer. The converted entries must
// outlive the items built from them, which sets the order of the steps.
void ManagerBody::feedHistory() {
  const history::DownloadHistoryState& state = sources_.history->state();
  std::shared_ptr<history::DownloadHistoryController> controller = sources_.history;
  // Held through a shared pointer so that the list object keeps its address when ownership passes
  // to historyListEntries_ at the end; the items made from listEntries stay valid across that
  // move.
  auto entries = std::make_shared<QList<DownloadHistoryEntry>>();
  entries->reserve(state.entries.size());
  for (const history::DownloadHistoryEntry& entry : state.entries) entries->append(history::toListHistoryEntry(entry));
  const QList<DownloadHistoryEntry>& listEntries = *entries;
  DownloadsListOptions options;
  options.viewMode = managerViewMode(sources_, brand_);
  options.items = buildPagedDownloadListItems(listEntries);
  options.showEmptyState = !managerHasActivity(sources_);
  options.includeProvisionalWork = true;
  DownloadsListCallbacks callbacks;
  QPointer<ManagerBody> self = this;
  callbacks.onOpenPlaylist = [self](const QString& key) {
    if (self) self->actions_.openPlaylistByKey(key);
  };
  // Without this callback the list cannot ask for the next page by itself. It is withheld after a
  // failed load, leaving the footer's retry button to call loadMore(), and while pending results
  // wait to be applied.
  if (state.hasMore && !state.loadMoreError && !state.hasPendingResults) {
    callbacks.onLoadMore = [controller] { static_cast<void>(controller->loadMore()); };
  }
  // The list's callbacks share ownership of the controller, so it stays alive for as long as the
  // list holds them.
  callbacks.onAtTopChanged = [controller](bool atTop) { controller->setInteractionContext(atTop, std::nullopt); };
  withExecutionCallbacks(callbacks, sources_.host.executions);
  // Set on every feed, with an empty function when nothing is pending, so that an earlier offer to
  // apply results does not linger.
  list_->setPendingResults(state.hasPendingResults, state.hasPendingResults ? std::function<void()>([controller] {
    static_cast<void>(controller->applyPendingResults());
  })
                                                                               : std::function<void()>());
  // The items refer into the entries: the list keeps its own copy of the records they point at.
  feedList(downloadsFromHistoryEntries(listEntries), options, std::move(callbacks));
  // The old entries go only after the list composed the new ones.
  historyListEntries_ = std::move(entries);
  // The footer.
  auto* count = footer_->findChild<QLabel*>(QStringLiteral("download_history_count"));
  auto* loading = footer_->findChild<QProgressBar*>(QStringLiteral("download_history_loading"));
  auto* retry = footer_->findChild<QPushButton*>(QStringLiteral("download_history_load_more_retry"));
  auto* end = footer_->findChild<QLabel*>(QStringLiteral("download_history_end"));
  footer_->setVisible(!state.entries.isEmpty());
  count->setText(l10n::plural(QStringLiteral("home.itemsShown"), state.entries.size(),
                              {{QStringLiteral("count"), QString::number(state.entries.size())}}));
  // At most one of the three shows. Loading hides the other two; otherwise an error shows the
  // retry button; otherwise the check mark shows once hasMore is false. With 40 entries, no
  // loading, no error and more to come, the count stands alone.
  loading->setVisible(state.isLoadingMore);
  retry->setVisible(!state.isLoadingMore && state.loadMoreError);
  end->setVisible(!state.isLoadingMore && !state.loadMoreError && !state.hasMore);
}

// Builds the row once, for the life of the body; feedHistory() later sets the text and visibility
// of its parts.
QWidget* ManagerBody::buildHistoryFooter() {
  auto* footer = new QWidget(listPage_);
  footer->setObjectName(QStringLiteral("download_history_footer"));
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(8, 6, 8, 6);
  row->addStretch(1);
  auto* count = new QLabel(footer);
  count->setObjectName(QStringLiteral("download_history_count"));
  row->addWidget(count);
  auto* loading = new QProgressBar(footer);
  loading->setObjectName(QStringLiteral("download_history_loading"));
  loading->setRange(0, 0);
  loading->setFixedWidth(60);
  row->addWidget(loading);
  auto* retry = new QPushButton(QStringLiteral("\u21BB ") + bodyText("common.retry"), footer);
  retry->setObjectName(QStringLiteral("download_history_load_more_retry"));
  // Reads sources_.history at click time, because the footer is built whether or not there is a
  // history controller.
  connect(retry, &QPushButton::clicked, this, [this] {
    if (sources_.history) static_cast<void>(sources_.history->loadMore());
  });
  row->addWidget(retry);
  auto* end = new QLabel(QStringLiteral("\u2713"), footer);
  end->setObjectName(QStringLiteral("download_history_end"));
  row->addWidget(end);
  // Together with the stretch at the start of the row, this one centers whatever parts are
  // visible.
  row->addStretch(1);
  footer->hide();
  return footer;
}

namespace {

// The opened playlist's header by its width: from 720 on, the actions end the title row and the
// title takes at most two lines; below, the title may take four lines and the actions move to a
// second row, at its end, scrolling sideways when they do not fit.
class PlaylistDetailHeader final : public QFrame {
 public:
  static constexpr int narrowBelow = 720;

  explicit PlaylistDetailHeader(QWidget* parent) : QFrame(parent) {}

  // Takes the finished rows and places the actions at once. Clearing narrow_ forces that first
  // placing; it uses whatever width the header has before being laid out, and the resize that
  // follows corrects it.
  void arrange(QHBoxLayout* top, QHBoxLayout* second, QLabel* title, QWidget* actions) {
    top_ = top;
    second_ = second;
    title_ = title;
    actions_ = actions;
    narrow_.reset();
    place();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QFrame::resizeEvent(event);
    place();
  }

 private:
  void place() {
    // A resize can arrive before arrange() has set the pointers.
    if (!top_ || !actions_) return;
    const bool narrow = width() < narrowBelow;
    // An unset narrow_ equals neither true nor false, so the first call always gets past this
    // line. Later calls stop here unless the width crossed the limit, which spares a new layout on
    // every resize step.
    if (narrow_ == narrow) return;
    narrow_ = narrow;
    // With a line spacing of 20, a width of 719 allows 4 * 20 + 4 = 84 pixels of title and a width
    // of 720 allows 2 * 20 + 4 = 44.
    title_->setMaximumHeight(title_->fontMetrics().lineSpacing() * (narrow ? 4 : 2) + 4);
    // The actions sit in one row at most, and removing them from a layout that does not hold them
    // does nothing, so both removals can run without knowing the previous place.
    top_->removeWidget(actions_);
    second_->removeWidget(actions_);
    if (narrow) second_->addWidget(actions_, 1);
    else top_->addWidget(actions_);
  }

  QHBoxLayout* top_ = nullptr;
  QHBoxLayout* second_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* actions_ = nullptr;
  std::optional<bool> narrow_;
};

}  // namespace

// With 10 downloads in the playlist and 3 left by the filter, the subtitle counts 3 and play
// receives those 3, while add, rename and delete receive own with all 10. The caller places the
// returned header in the list page or in a temporary page.
QWidget* ManagerBody::buildPlaylistDetail(const downloads::PlaylistLibraryItem& shown, const downloads::PlaylistLibraryItem& own) {
  auto* header = new PlaylistDetailHeader(listPage_);
  header->setObjectName(QStringLiteral("playlist_detail_header"));
  header->setFrameShape(QFrame::NoFrame);
  auto* rows = new QVBoxLayout(header);
  rows->setContentsMargins(12, 8, 12, 8);
  rows->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  rows->addLayout(row);
  auto* second = new QHBoxLayout;
  second->setContentsMargins(0, 0, 0, 0);
  rows->addLayout(second);
  auto* actionRow = new QWidget(header);
  auto* actionLayout = new QHBoxLayout(actionRow);
  actionLayout->setContentsMargins(0, 0, 0, 0);
  actionLayout->setSpacing(10);
  auto* actions = new DownloadManagerControlsScroll(actionRow, false, header);
  actions->setObjectName(QStringLiteral("playlist_detail_actions"));
  auto* back = new QToolButton(header);
  back->setObjectName(QStringLiteral("playlist_back"));
  back->setText(QStringLiteral("\u2190"));
  back->setToolTip(bodyText("common.back"));
  back->setAccessibleName(back->toolTip());
  back->setFixedSize(38, 38);
  connect(back, &QToolButton::clicked, this, [this] { navigation_.closePlaylist(); });
  row->addWidget(back);
  auto* titles = new QVBoxLayout;
  auto* title = new QLabel(shown.title, header);
  title->setObjectName(QStringLiteral("playlist_detail_title"));
  title->setWordWrap(true);
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 4);
  QFont font = title->font();
  font.setWeight(QFont::DemiBold);
  font = app::theme::AppTypography::scaled(font, 1.2);
  title->setFont(font);
  titles->addWidget(title);
  auto* subtitle = new QLabel(l10n::translate(playlistKindLabel(shown.kind)) + QStringLiteral("  \u00B7  ") +
                                  bodyItemCount(shown.downloads.size()),
                              header);
  subtitle->setObjectName(QStringLiteral("playlist_detail_subtitle"));
  titles->addWidget(subtitle);
  row->addLayout(titles, 1);
  QPointer<ManagerBody> self = this;
  // Adding, renaming and deleting are offered for user playlists alone; other kinds get just the
  // back and play buttons.
  if (own.kind == downloads::PlaylistLibraryKind::user) {
    auto* add = new QPushButton(QStringLiteral("+ ") + bodyText("playlist.manage.addItemsButton"), actionRow);
    add->setObjectName(QStringLiteral("playlist_add_items"));
    add->setFlat(true);
    connect(add, &QPushButton::clicked, this, [self, own] {
      if (self) static_cast<void>(self->actions_.addDownloadsToPlaylist(own));
    });
    actionLayout->addWidget(add);
  }
  auto* play = new QPushButton(QStringLiteral("\u25B6 ") + bodyText("player.play"), actionRow);
  play->setObjectName(QStringLiteral("playlist_play"));
  // Judged on the shown downloads, so a filter that leaves nothing playable disables the button
  // even if the full playlist has playable items.
  play->setEnabled(!playableDownloads(shown.downloads).isEmpty());
  connect(play, &QPushButton::clicked, this, [self, shown] {
    if (self) self->actions_.playPlaylist(shown);
  });
  actionLayout->addWidget(play);
  if (own.kind == downloads::PlaylistLibraryKind::user) {
    auto* more = new QToolButton(actionRow);
    more->setObjectName(QStringLiteral("playlist_more"));
    more->setText(QStringLiteral("\u22EE"));
    more->setToolTip(bodyText("common.more"));
    more->setAccessibleName(more->toolTip());
    // The button has no click handler of its own: InstantPopup opens the menu as soon as it is
    // pressed.
    more->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(more);
    QAction* rename = menu->addAction(bodyText("batchOps.rename"));
    rename->setData(QStringLiteral("rename"));
    QAction* remove = menu->addAction(bodyText("common.delete"));
    remove->setData(QStringLiteral("delete"));
    connect(rename, &QAction::triggered, this, [self, own] {
      if (self) static_cast<void>(self->actions_.renamePlaylist(own));
    });
    connect(remove, &QAction::triggered, this, [self, own] {
      if (self) static_cast<void>(self->actions_.deletePlaylist(own));
    });
    more->setMenu(menu);
    actionLayout->addWidget(more);
  }
  // Comes last because placing measures the title with its final, scaled font and replaces the
  // height limit set earlier from the default one.
  header->arrange(row, second, title, actions);
  return header;
}

}  // namespace app::download_views::manager
