/*
 * Checks the functions that turn a filter state, downloads, playlists and a brand into what the
 * manager shows: counts, tabs, visible rows, menus and panel chips. The tests call them directly
 * with hand-filled values, so no preference store, widget or event loop takes part. Small builders
 * supply downloads and playlists with fixed fields, and one fixed current time is passed wherever
 * dates matter, which keeps results independent of the day the tests run. Lists of downloads are
 * mostly compared by id, so both membership and order are checked.
 */
#include "features/download_views/manager/manager_values.h"

#include "features/download_views/history/download_history_values.h"
#include "features/download_views/manager/manager_navigation.h"
#include "features/download_views/manager/manager_widgets.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/playlist_library_providers.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QAccessible>
#include <QtTest/QTest>

#include <memory>

namespace app::download_views::manager {
namespace {

const core::BrandConfig& brand(core::Brand b) { return core::BrandConfig::resolve(b); }

// By default a completed video file created at 10:00 on the day of the fixed current time, two
// hours before it. It therefore falls inside today as well as the last seven days unless a test
// changes the date.
downloads::DownloadEntity download(qint64 id, const QString& title, downloads::DownloadStatus status = downloads::DownloadStatus::completed,
                        const QString& filename = QStringLiteral("clip.mp4")) {
  downloads::DownloadEntity d;
  d.id = id;
  d.title = title;
  d.status = status;
  d.filename = filename;
  d.platform = QStringLiteral("youtube");
  d.createdAt = QDateTime(QDate(2026, 12, 19), QTime(10, 0));
  return d;
}

// The order of the given downloads is the playlist's own order, which several tests below rely on.
downloads::PlaylistLibraryItem playlist(const QString& id, const QString& title, downloads::PlaylistLibraryKind kind,
                             QList<downloads::DownloadEntity> downloads) {
  downloads::PlaylistLibraryItem item;
  item.id = id;
  item.title = title;
  item.kind = kind;
  item.downloads = std::move(downloads);
  return item;
}

// Reduces downloads to ids in list order, so a single comparison covers which rows are there and
// how they are arranged.
QList<qint64> ids(const QList<downloads::DownloadEntity>& downloads) {
  QList<qint64> out;
  for (const downloads::DownloadEntity& d : downloads) out.append(d.id);
  return out;
}

// Passed in place of the real clock; it shares its date with the downloads built above.
const QDateTime now = QDateTime(QDate(2026, 12, 19), QTime(12, 0));

TEST(ManagerFilterCount, CountsByBrandAndIgnoresSearchAndWatch) {
  // Two statuses and a date range: three brands count paused, failed and today separately and get
  // 3, while pelmor gets 2 for the same state.
  FilterState pausedFailedToday;
  pausedFailedToday.statusFilters = {downloads::DownloadStatus::paused, downloads::DownloadStatus::failed};
  pausedFailedToday.dateRange = DownloadDateRange::today;
  FilterState watchOnly;
  watchOnly.watchFilter = WatchFilter::watching;
  FilterState searchOnly;
  searchOnly.searchQuery = QStringLiteral("cats");
  // The audio tab with a platform gives 1 for tarnu and 2 for pelmor, the brand for which a chosen
  // tab is itself a filter.
  FilterState audioTab;
  audioTab.selectedTab = FilterTab::audio;
  audioTab.selectedPlatform = core::VideoPlatform::youtube;
  struct Case {
    FilterState filter;
    core::Brand brand;
    int count;
  } cases[] = {
      {pausedFailedToday, core::Brand::tarnu, 3},   {pausedFailedToday, core::Brand::dorvick, 3},
      {pausedFailedToday, core::Brand::brantiko, 3}, {pausedFailedToday, core::Brand::pelmor, 2},
      {watchOnly, core::Brand::tarnu, 0},           {searchOnly, core::Brand::pelmor, 0},
      {audioTab, core::Brand::pelmor, 2},           {audioTab, core::Brand::tarnu, 1},
  };
  for (const Case& c : cases) {
    // The brand's number is printed on failure, since the table rows have no names.
    EXPECT_EQ(activeFilterCount(c.filter, brand(c.brand)), c.count) << static_cast<int>(c.brand);
  }
}

TEST(ManagerSort, StoredOptionTheMenuDoesNotOfferIsShownAsItself) {
  EXPECT_EQ(offeredSortOptions().size(), 7);
  EXPECT_EQ(shownSortOption(SortOption::viewsHighest), SortOption::viewsHighest);
  // The stored option is not among the seven offered, so it is added at the end and the menu has
  // eight entries. Without it the menu could not mark the current order.
  const QList<SortOption> menu = sortMenuOptions(SortOption::viewsHighest);
  ASSERT_EQ(menu.size(), 8);
  EXPECT_EQ(menu.back(), SortOption::viewsHighest);
  // An option that is already offered must not be added a second time, so the menu equals the
  // offered list.
  EXPECT_EQ(sortMenuOptions(SortOption::nameZA), offeredSortOptions());
}

TEST(ManagerSort, ShortLabelsOfDisplayNames) {
  // Text in the first pair of parentheses wins, so "Date (new) (old)" gives "new". Otherwise the
  // part after the last colon is taken and trimmed, as in "newest" from two colons and a trailing
  // space. With neither, the name stays whole.
  const std::pair<const char*, const char*> cases[] = {
      {"Name: A to Z", "A to Z"},
      {"Size (largest first)", "largest first"},
      {"Newest", "Newest"},
      {"Sort: by date: newest ", "newest"},
      {"Date (new) (old)", "new"},
  };
  for (const auto& [name, label] : cases) {
    EXPECT_EQ(sortLabelFromDisplayName(QString::fromUtf8(name)), QString::fromUtf8(label)) << name;
  }
}

TEST(ManagerSearch, LookAndOverflowAnchorByBrand) {
  FilterState empty;
  FilterState typed;
  typed.searchQuery = QStringLiteral("x");
  const SearchFieldLook brantiko = searchFieldLook(empty, false, brand(core::Brand::brantiko));
  EXPECT_FALSE(brantiko.staysExpanded);
  EXPECT_EQ(brantiko.height, 36);
  // A typed query keeps the field open, because collapsing it would hide the text that is
  // filtering the list.
  EXPECT_TRUE(searchFieldLook(typed, false, brand(core::Brand::brantiko)).staysExpanded);
  EXPECT_EQ(searchFieldLook(typed, false, brand(core::Brand::brantiko)).expandedWidth, 210);
  EXPECT_EQ(searchFieldLook(empty, false, brand(core::Brand::tarnu)).expandedWidth, 320);
  const SearchFieldLook pelmor = searchFieldLook(empty, false, brand(core::Brand::pelmor));
  EXPECT_TRUE(pelmor.staysExpanded);
  EXPECT_EQ(pelmor.placeholderKey, QStringLiteral("common.search"));
  // The second argument stands for the playlist root. There pelmor's field may collapse and asks
  // for playlists, while elsewhere it stays open with the general placeholder.
  const SearchFieldLook pelmorRoot = searchFieldLook(empty, true, brand(core::Brand::pelmor));
  EXPECT_FALSE(pelmorRoot.staysExpanded);
  EXPECT_EQ(pelmorRoot.placeholderKey, QStringLiteral("home.playlistSearchPlaceholder"));
  // With an empty query pelmor keeps the search until the third argument is true, whereas tarnu
  // drops it unless the second one is.
  EXPECT_TRUE(shouldPreserveDownloadSearchInOverflow(empty, false, false, brand(core::Brand::pelmor)));
  EXPECT_FALSE(shouldPreserveDownloadSearchInOverflow(empty, false, true, brand(core::Brand::pelmor)));
  EXPECT_FALSE(shouldPreserveDownloadSearchInOverflow(empty, false, false, brand(core::Brand::tarnu)));
  EXPECT_TRUE(shouldPreserveDownloadSearchInOverflow(empty, true, false, brand(core::Brand::tarnu)));
}

TEST(ManagerTabs, SelectionAndCounts) {
  FilterState image;
  image.selectedTab = FilterTab::image;
  // The image tab can be the stored tab although none of the four buttons stands for it. No button
  // may then look selected, not even the one for all.
  const QList<ManagerTab> imageTabs = managerTabs(image, false, {}, 12, brand(core::Brand::tarnu));
  ASSERT_EQ(imageTabs.size(), 4);
  for (const ManagerTab& tab : imageTabs) EXPECT_FALSE(tab.selected) << tab.labelKey.toStdString();
  // A missing `all` entry counts the live downloads; the others count 0.
  EXPECT_EQ(imageTabs[0].count, 12);
  EXPECT_EQ(imageTabs[1].count, 0);
  // The filter still says all here, but the playlist view flag decides: the playlist button is
  // selected and the one for all is not. The given count of 5 also wins over the 12 live
  // downloads.
  const QList<ManagerTab> counted =
      managerTabs(FilterState{}, true, {{FilterTab::all, 5}, {FilterTab::playlist, 2}}, 12, brand(core::Brand::tarnu));
  EXPECT_EQ(counted[0].count, 5);
  EXPECT_FALSE(counted[0].selected);
  EXPECT_TRUE(counted[3].selected);
  EXPECT_EQ(counted[3].count, 2);

  FilterState failedOnly;
  // Failed alone matches none of this brand's scopes exactly, so no tab claims it; the complete
  // set of the needs-attention scope below selects the third tab.
  failedOnly.statusFilters = {downloads::DownloadStatus::failed};
  for (const ManagerTab& tab : managerTabs(failedOnly, false, {}, 0, brand(core::Brand::pelmor))) {
    EXPECT_FALSE(tab.selected);
  }
  FilterState attention;
  attention.statusFilters = quickScopeStatuses(DownloadHistoryQuickScope::needsAttention);
  const QList<ManagerTab> pelmor = managerTabs(attention, false, {}, 0, brand(core::Brand::pelmor));
  ASSERT_EQ(pelmor.size(), 3);
  EXPECT_TRUE(pelmor[2].selected);
  // In the playlist view the same brand shows a single tab in place of three, so code that indexes
  // into the list must not count on a fixed size.
  EXPECT_EQ(managerTabs(attention, true, {}, 0, brand(core::Brand::pelmor)).size(), 1);
}

TEST(ManagerVisible, PlaylistOrderBatchFiltersAndNoSelection) {
  const QList<downloads::DownloadEntity> filtered{download(9, QStringLiteral("a")), download(5, QStringLiteral("b"))};
  FilterState filter;
  // Without a playlist the filtered list passes through in the order it came.
  EXPECT_EQ(ids(visibleDownloadsForManager(filtered, filter, std::nullopt, {}, now)), (QList<qint64>{9, 5}));
  const downloads::PlaylistLibraryItem user =
      playlist(QStringLiteral("user_1"), QStringLiteral("Mine"), downloads::PlaylistLibraryKind::user,
               {download(5, QStringLiteral("b")), download(3, QStringLiteral("c")), download(9, QStringLiteral("a"))});
  // The playlist sets the order, 5, 3, 9, and the filtered list decides who may appear. Download 3
  // is not in it and drops out, which leaves 5, 9.
  EXPECT_EQ(ids(visibleDownloadsForManager(filtered, filter, user, {}, now)), (QList<qint64>{5, 9}));

  const downloads::PlaylistLibraryItem batch = playlist(
      QStringLiteral("b1"), QStringLiteral("Batch"), downloads::PlaylistLibraryKind::batch,
      {download(4, QStringLiteral("x"), downloads::DownloadStatus::failed), download(2, QStringLiteral("y")),
       download(7, QStringLiteral("z"), downloads::DownloadStatus::failed)});
  FilterState failed;
  failed.statusFilters = {downloads::DownloadStatus::failed};
  // Sorting by name from Z to A would put 7, titled "z", ahead of 4, titled "x". The expected 4, 7
  // shows that a batch keeps its own order whatever the sort option says.
  failed.sortOption = SortOption::nameZA;
  // The filtered list is empty and rows still come back: a batch applies the filter to its own
  // downloads instead of intersecting with that list.
  EXPECT_EQ(ids(visibleDownloadsForManager({}, failed, batch, {}, now)), (QList<qint64>{4, 7}));
  failed.searchQuery = QStringLiteral("nothing-like-it");
  EXPECT_TRUE(visibleDownloadsForManager({}, failed, batch, {}, now).isEmpty());
}

TEST(ManagerVisible, PlaylistsUnderFiltersAndSearch) {
  // Has no downloads, so it can match through its title but not through its contents; that
  // separates the two ways a playlist can stay visible.
  const downloads::PlaylistLibraryItem empty = playlist(QStringLiteral("user_e"), QStringLiteral("Road Trip"),
                                             downloads::PlaylistLibraryKind::user, {});
  const downloads::PlaylistLibraryItem songs =
      playlist(QStringLiteral("user_s"), QStringLiteral("Songs"), downloads::PlaylistLibraryKind::user,
               {download(1, QStringLiteral("alpha")), download(2, QStringLiteral("beta"))});
  struct Case {
    const char* name;
    FilterState filter;
    QList<QString> visible;
  };
  FilterState none;
  FilterState week;
  // Both downloads of the second playlist date from the current day and pass. The empty playlist
  // has nothing that could fall in the range and is hidden.
  week.dateRange = DownloadDateRange::last7Days;
  FilterState other;
  other.searchQuery = QStringLiteral("zzz");
  FilterState titled;
  titled.searchQuery = QStringLiteral("road");
  FilterState songsTitle;
  // Upper case on purpose: the title is "Songs", so the match has to ignore case.
  songsTitle.searchQuery = QStringLiteral("SONGS");
  FilterState alpha;
  alpha.searchQuery = QStringLiteral("alpha");
  const Case cases[] = {
      {"no filters", none, {QStringLiteral("Road Trip"), QStringLiteral("Songs")}},
      {"date range hides the empty one", week, {QStringLiteral("Songs")}},
      {"other search hides both", other, {}},
      {"title search keeps the empty one", titled, {QStringLiteral("Road Trip")}},
      {"title match keeps every download", songsTitle, {QStringLiteral("Songs")}},
      {"download match narrows", alpha, {QStringLiteral("Songs")}},
  };
  for (const Case& c : cases) {
    QList<QString> titles;
    for (const downloads::PlaylistLibraryItem& item : visiblePlaylistsForManager({empty, songs}, c.filter, {}, now)) {
      titles.append(item.title);
    }
    EXPECT_EQ(titles, c.visible) << c.name;
  }
  // The table above compares titles and cannot tell two downloads from one. A query that matches
  // the title leaves both rows in place, while "alpha" matches one download and cuts the playlist
  // down to it.
  EXPECT_EQ(visiblePlaylistsForManager({songs}, songsTitle, {}, now).front().downloads.size(), 2);
  EXPECT_EQ(visiblePlaylistsForManager({songs}, alpha, {}, now).front().downloads.size(), 1);
}

TEST(ManagerVisible, WatchingHidesWatchedEvenWithProgress) {
  downloads::DownloadEntity watched = download(1, QStringLiteral("a"));
  watched.isWatched = true;
  // Reports half-watched for any id, so the watched flag is the one difference between the two
  // downloads tested with it.
  const WatchFractionOf fraction = [](qint64) { return std::optional<double>(0.5); };
  EXPECT_FALSE(passesWatchFilter(watched, WatchFilter::watching, fraction));
  EXPECT_TRUE(passesWatchFilter(download(2, QStringLiteral("b")), WatchFilter::watching, fraction));
  // An empty function is passed here: the unwatched filter must give its answer without a progress
  // lookup.
  EXPECT_TRUE(passesWatchFilter(download(2, QStringLiteral("b")), WatchFilter::unwatched, {}));
}

TEST(ManagerVisible, TikTokPostFallsBackToItsHistoryEntry) {
  history::DownloadHistoryEntry entry;
  entry.kind = DownloadHistoryEntryKind::tiktokPost;
  entry.groupId = QStringLiteral("post-1");
  entry.title = QStringLiteral("Dance");
  entry.representative = download(40, QStringLiteral("clip"));
  const QList<history::DownloadHistoryEntry> entries{entry};
  // There are no live downloads to search, so the history entry supplies the title and its
  // representative becomes the post's one download.
  const std::optional<ManagerPost> post = resolveTikTokPost(QStringLiteral("post-1"), {}, &entries);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->title, QStringLiteral("Dance"));
  EXPECT_EQ(ids(post->downloads), (QList<qint64>{40}));
  // An id found in neither place gives no value, so callers have to handle a post that has
  // disappeared.
  EXPECT_FALSE(resolveTikTokPost(QStringLiteral("post-2"), {}, &entries));
  downloads::DownloadEntity live = download(41, QStringLiteral("live one"));
  // These two fields are what tie a live download to a post: the kind marks it as part of one and
  // the selection id says which.
  live.sourceKind = QStringLiteral("tiktok_post");
  live.sourceSelectionId = QStringLiteral("post-3");
  // The history list is a pointer that may be null. A live match is enough, and the title then
  // comes from the download.
  const std::optional<ManagerPost> own = resolveTikTokPost(QStringLiteral("post-3"), {live}, nullptr);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->title, QStringLiteral("live one"));
}

TEST(ManagerDerivedFlags, EmptyStatesAndNoResults) {
  ManagerInputs root;
  // With no user playlists and no query, the playlist view is at its root and shows the empty
  // state.
  root.view = DownloadManagerView::playlist;
  EXPECT_TRUE(deriveManager(root).showPlaylistEmptyState);
  EXPECT_TRUE(deriveManager(root).isPlaylistRoot);
  // Playlists now exist but the visible count is still zero under a query, so the view reports no
  // results instead of an empty library.
  root.playlists.userPlaylistCount = 2;
  root.filter.searchQuery = QStringLiteral("q");
  EXPECT_TRUE(deriveManager(root).showNoResults);
  ManagerInputs list;
  list.filter.selectedTab = FilterTab::video;
  EXPECT_TRUE(deriveManager(list).showNoResults);
  // The toolbar stays even though the filter leaves no rows.
  EXPECT_TRUE(deriveManager(list).showToolbar);
  // One visible row is enough to end the no-results state, with the video tab still chosen.
  list.list.visibleDownloadCount = 1;
  EXPECT_FALSE(deriveManager(list).showNoResults);
  // Paged history keeps its toolbar while the first page loads.
  ManagerInputs paged;
  paged.history.pagedHistory = true;
  // While the first page loads there are no rows to count, so the loading flag has to stand in for
  // content.
  paged.history.historyInitialLoading = true;
  EXPECT_TRUE(deriveManager(paged).hasManagerContent);
  EXPECT_TRUE(deriveManager(paged).usesPagedHistory);
}

TEST(ManagerSelection, TrimAndSelectVisible) {
  EXPECT_FALSE(trimmedSelection({1, 2}, {1, 2, 3}));
  EXPECT_EQ(*trimmedSelection({1, 4}, {1, 2}), (QSet<qint64>{1}));
  // With nothing visible the third flag is set and the other two are not. With one of two visible
  // rows selected, the second flag alone is set.
  EXPECT_EQ(selectVisibleState({}, {}), (SelectVisibleState{false, false, true}));
  EXPECT_EQ(selectVisibleState({1}, {1, 2}), (SelectVisibleState{false, true, false}));
  // Download 9 is selected but not visible. Turning the visible rows on adds 1 and 2 and keeps it;
  // turning them off below removes 1 and 2 and still keeps it.
  EXPECT_EQ(toggledVisibleSelection({9}, {1, 2}), (QSet<qint64>{1, 2, 9}));
  EXPECT_EQ(toggledVisibleSelection({1, 2, 9}, {1, 2}), (QSet<qint64>{9}));
  // With no visible rows there is nothing to toggle, so the selection comes back unchanged and is
  // not emptied.
  EXPECT_EQ(toggledVisibleSelection({9}, {}), (QSet<qint64>{9}));
}

TEST(ManagerPlaylists, MovesOrderAndPlayable) {
  const QList<downloads::DownloadEntity> list{download(1, QStringLiteral("a")), download(2, QStringLiteral("b")),
                                   download(3, QStringLiteral("c"))};
  // No value is returned when the move is impossible: the first entry cannot go up, the last
  // cannot go down, and id 7 is not in the list.
  EXPECT_FALSE(movedPlaylistOrder(list, 1, -1));
  EXPECT_FALSE(movedPlaylistOrder(list, 3, +1));
  EXPECT_FALSE(movedPlaylistOrder(list, 7, +1));
  // Moving 2 up by one swaps it with 1; the result is the complete new order, not just the changed
  // pair.
  EXPECT_EQ(*movedPlaylistOrder(list, 2, -1), (std::vector<qint64>{2, 1, 3}));
  EXPECT_TRUE(sameDownloadOrder(list, list));
  // The shorter list is a prefix of the longer one, so comparing just the shared part would
  // wrongly call them equal.
  EXPECT_FALSE(sameDownloadOrder(list, list.mid(0, 2)));
  // Each entry checks one rule: 1 is a video file but failed, 2 is completed but a picture, and 3
  // is completed with its extension in upper case, so the extension test must ignore case.
  const QList<downloads::DownloadEntity> mixed{download(1, QStringLiteral("a"), downloads::DownloadStatus::failed),
                                    download(2, QStringLiteral("b"), downloads::DownloadStatus::completed,
                                             QStringLiteral("pic.jpg")),
                                    download(3, QStringLiteral("c"), downloads::DownloadStatus::completed,
                                             QStringLiteral("song.MP3"))};
  EXPECT_EQ(ids(playableDownloads(mixed)), (QList<qint64>{3}));
}

TEST(ManagerToolbarMenus, BatchEntriesAndRetryableRows) {
  const downloads::DownloadEntity waitingFailed = download(1, QStringLiteral("a"), downloads::DownloadStatus::failed);
  // The only failed download waits for a slot, nothing is completed or missing: the button shows,
  // its menu is empty.
  EXPECT_TRUE(showsBatchActions({waitingFailed}));
  // The second argument lists the downloads waiting for a slot. Download 1 is in it, so it does
  // not count as a failed row to clear.
  EXPECT_TRUE(batchActionEntries({waitingFailed}, {1}, false).isEmpty());
  // Now 1 no longer waits, 2 is completed and the last argument reports missing files, so the
  // three entries appear, in this fixed order.
  EXPECT_EQ(batchActionEntries({waitingFailed, download(2, QStringLiteral("b"))}, {}, true),
            (QStringList{QStringLiteral("clearCompleted"), QStringLiteral("clearFailed"), QStringLiteral("cleanMissing")}));
  // A paused download by itself gives the batch button nothing to offer.
  EXPECT_FALSE(showsBatchActions({download(3, QStringLiteral("c"), downloads::DownloadStatus::paused)}));
  // Failed and cancelled downloads can be retried, in list order; the completed 4 is passed over.
  EXPECT_EQ(retryableIds({download(4, QStringLiteral("d")), download(5, QStringLiteral("e"), downloads::DownloadStatus::failed),
                          download(6, QStringLiteral("f"), downloads::DownloadStatus::cancelled)}),
            (QList<qint64>{5, 6}));
}

TEST(ManagerPanelRows, PlatformsStatusesAndDates) {
  using core::VideoPlatform;
  // Five platforms, counts 9, 5, 5, 2, 1; ties by display name.
  const QList<VideoPlatform> available{VideoPlatform::youtube, VideoPlatform::vimeo, VideoPlatform::tiktok,
                                       VideoPlatform::twitter, VideoPlatform::reddit};
  const QList<std::pair<VideoPlatform, qint64>> counts{{VideoPlatform::youtube, 9},
                                                       {VideoPlatform::vimeo, 5},
                                                       {VideoPlatform::tiktok, 5},
                                                       {VideoPlatform::twitter, 2},
                                                       {VideoPlatform::reddit, 1}};
  // Three platforms fit in the row. The highest count, 9, comes first, then the two with 5; those
  // with 2 and 1 go under more.
  const PlatformRow plain = platformRow(available, counts, std::nullopt);
  ASSERT_EQ(plain.inlinePlatforms.size(), 3);
  EXPECT_EQ(plain.inlinePlatforms[0], VideoPlatform::youtube);
  // The order of the tied pair is worked out from the display names with a case-sensitive
  // comparison, so the test does not depend on how the names are spelled.
  const bool tiktokFirst = QString::compare(core::displayName(VideoPlatform::tiktok),
                                            core::displayName(VideoPlatform::vimeo), Qt::CaseSensitive) < 0;
  const VideoPlatform second = tiktokFirst ? VideoPlatform::tiktok : VideoPlatform::vimeo;
  const VideoPlatform third = tiktokFirst ? VideoPlatform::vimeo : VideoPlatform::tiktok;
  EXPECT_EQ(plain.inlinePlatforms[1], second);
  EXPECT_EQ(plain.morePlatforms, (QList<VideoPlatform>{VideoPlatform::twitter, VideoPlatform::reddit}));
  // The chosen platform has the lowest count but must stay in sight, so it takes the third place.
  // The one it pushes out moves to the front of the more list, and twitter stays behind it.
  const PlatformRow chosen = platformRow(available, counts, VideoPlatform::reddit);
  EXPECT_EQ(chosen.inlinePlatforms, (QList<VideoPlatform>{VideoPlatform::youtube, second, VideoPlatform::reddit}));
  EXPECT_EQ(chosen.morePlatforms, (QList<VideoPlatform>{third, VideoPlatform::twitter}));
  // Two platforms fit in the row, and the counts that mention others must not bring those back.
  EXPECT_TRUE(platformRow(available.mid(0, 2), counts, std::nullopt).morePlatforms.isEmpty());

  FilterState filter;
  const StatusRow none = statusRow(filter, {}, false);
  EXPECT_TRUE(none.primary.isEmpty());
  EXPECT_TRUE(none.secondary.isEmpty());
  // Nothing has this status and there are no downloads, but a chosen status still gets its chip;
  // otherwise the user could not switch it off.
  filter.statusFilters = {downloads::DownloadStatus::paused};
  EXPECT_EQ(statusRow(filter, {}, false).primary, (QList<downloads::DownloadStatus>{downloads::DownloadStatus::paused}));
  // With downloads present the four main statuses show even at a count of zero, while queued joins
  // the second group because its count is 2.
  EXPECT_EQ(statusRow(FilterState{}, {}, true).primary.size(), 4);
  EXPECT_EQ(statusRow(FilterState{}, {{downloads::DownloadStatus::queued, 2}}, true).secondary,
            (QList<downloads::DownloadStatus>{downloads::DownloadStatus::queued}));

  // Yesterday is not one of the four standard ranges. It is added at the end while it is the
  // current choice, so the row then has five chips.
  EXPECT_EQ(dateRowChips(DownloadDateRange::yesterday).back(), DownloadDateRange::yesterday);
  EXPECT_EQ(dateRowChips(DownloadDateRange::allTime).size(), 4);
  // A count of zero leaves the label bare, with no "(0)" after it.
  EXPECT_EQ(countedLabel(QStringLiteral("Failed"), 0), QStringLiteral("Failed"));
  EXPECT_EQ(countedLabel(QStringLiteral("Failed"), 3), QStringLiteral("Failed (3)"));
  FilterState watch;
  watch.watchFilter = WatchFilter::watched;
  watch.searchQuery = QStringLiteral("x");
  // The watch filter and the search text do not make the panel clearable; choosing the audio tab
  // on top of them does.
  EXPECT_FALSE(scopedPanelCanClear(watch));
  watch.selectedTab = FilterTab::audio;
  EXPECT_TRUE(scopedPanelCanClear(watch));
}

}  // namespace
}  // namespace app::download_views::manager
