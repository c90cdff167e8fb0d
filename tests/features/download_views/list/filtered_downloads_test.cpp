// The filtered, sorted and counted downloads: the steps one by one over small lists, then the
// counts of a seeded database, then the provider over the real download road.

#include "features/download_views/list/filtered_downloads.h"

#include "core/preferences/preference_store.h"
#include "download_list_seed_fixture.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "features/player/public/watch_progress_service.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>

#include <algorithm>

#include <functional>

#include <time.h>

namespace app::download_views {
namespace {

using testing::listTestRefs;
using testing::listTestRow;

// Keeps the list's order, so the expectations below check sorting as well as membership.
QList<qint64> filteredIds(const QList<DownloadRef>& refs) {
  QList<qint64> out;
  for (DownloadRef d : refs) out.append(d->id);
  return out;
}

TEST(FilteredDownloadsTest, TabsGoByTheLowerCasedExtensionAfterTheLastDot) {
  // Rows 2, 3 and 6 turn up under "all" only: one name has no dot, one has nothing after its dot,
  // and "ts" belongs to none of the three kinds here. Row 5 has two dots, and only the part after
  // the last one counts.
  const QList<downloads::DownloadEntity> rows{
      listTestRow(1, QStringLiteral("clip.MP4")), listTestRow(2, QStringLiteral("clip")),
      listTestRow(3, QStringLiteral("clip.")),    listTestRow(4, QStringLiteral("photo.heic")),
      listTestRow(5, QStringLiteral("a.b.OPUS")), listTestRow(6, QStringLiteral("stream.ts")),
  };
  EXPECT_EQ(filteredIds(downloadsOfTab(rows, FilterTab::all, {})), (QList<qint64>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(filteredIds(downloadsOfTab(rows, FilterTab::video, {})), (QList<qint64>{1}));
  EXPECT_EQ(filteredIds(downloadsOfTab(rows, FilterTab::audio, {})), (QList<qint64>{5}));
  EXPECT_EQ(filteredIds(downloadsOfTab(rows, FilterTab::image, {})), (QList<qint64>{4}));
}

TEST(FilteredDownloadsTest, SearchTrimsAndLowersTheQueryButNeverSplitsIt) {
  const downloads::DownloadEntity titled = listTestRow(1, QStringLiteral("x.mp4"), [](downloads::DownloadEntity& d) {
    d.title = QStringLiteral("my foo clip");
  });
  const downloads::DownloadEntity spaced = listTestRow(2, QStringLiteral("x.mp4"), [](downloads::DownloadEntity& d) {
    d.title = QStringLiteral("foo and bar");
  });
  // Gives the search a status and a note to find besides the file name; the queries below reach
  // this row through each of them.
  const downloads::DownloadEntity processing = listTestRow(3, QStringLiteral("Holiday.Trip.mkv"), [](downloads::DownloadEntity& d) {
    d.status = downloads::DownloadStatus::postProcessing;
    d.userNote = QStringLiteral("Grandma's");
  });
  struct Case {
    const downloads::DownloadEntity* row;
    const char* query;
    bool matches;
  };
  // A query of blanks trims to nothing and matches. " Foo " becomes "foo" and is found inside "my
  // foo clip", but "foo bar" is looked for as one piece and does not occur in "foo and bar".
  // Status names are compared in lower case too, which is why "postprocessing" finds
  // postProcessing.
  const Case cases[] = {
      {&titled, "  ", true},           {&titled, " Foo ", true},          {&spaced, "foo bar", false},
      {&processing, "postprocessing", true}, {&processing, "holiday.trip", true}, {&processing, "GRANDMA", true},
      {&processing, "media.test/3", true},   {&titled, "completed", true},      {&titled, "zzz", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesDownloadSearch(*c.row, QString::fromUtf8(c.query)), c.matches) << c.query;
  }
}

TEST(FilteredDownloadsTest, SortOrdersFollowTheirKeys) {
  const QDateTime today(QDate(2026, 6, 17), QTime(9, 0), Qt::UTC);
  // Each row sets only some of the sort keys, so most orders also show where rows without a value
  // go.
  const QList<downloads::DownloadEntity> rows{
      listTestRow(1, QStringLiteral("b.mp4"), [&](downloads::DownloadEntity& d) { d.createdAt = today; d.uploader = QStringLiteral("adam"); }),
      listTestRow(2, QStringLiteral("a.mp4"), [&](downloads::DownloadEntity& d) {
        d.createdAt = today.addDays(-1);
        // Shares position 2 with row 4, which makes creation time decide between them: row 2 is
        // two days newer and comes first.
        d.queuePosition = 2;
        d.uploader = QStringLiteral("Zed");
        d.status = downloads::DownloadStatus::failed;
      }),
      listTestRow(3, QStringLiteral("C.mp4"), [&](downloads::DownloadEntity& d) {
        d.createdAt = today.addDays(-2);
        d.queuePosition = 1;
        d.status = downloads::DownloadStatus::pending;
        d.totalBytes = 10;
        d.duration = 30;
      }),
      listTestRow(4, QStringLiteral("d.mp4"), [&](downloads::DownloadEntity& d) {
        d.createdAt = today.addDays(-3);
        d.queuePosition = 2;
        // The title replaces the file name as the sort key. By name the keys are "a.mp4", "alpha",
        // "b.mp4" and "c.mp4", giving 2, 4, 1, 3; by file name alone this row would come last.
        d.title = QStringLiteral("Alpha");
        // By size, 99 precedes row 3's 10, and rows 1 and 2, which set no size here, follow in
        // list order.
        d.totalBytes = 99;
        d.viewCount = 5;
      }),
  };
  // The refs point into rows, so rows has to stay alive and unchanged while they are in use.
  const QList<DownloadRef> refs = listTestRefs(rows);
  struct Case {
    SortOption option;
    QList<qint64> order;
  };
  // For dateNewest, row 3 has position 1, rows 2 and 4 share position 2, and row 1 has no position
  // and comes last although it is the newest of all. dateOldest ignores the positions and goes by
  // time alone. For status, the pending row leads and the failed one ends the list.
  const Case cases[] = {
      // Queue positions first (equal ones newest first), then the rest newest first.
      {SortOption::dateNewest, {3, 2, 4, 1}},
      {SortOption::dateOldest, {4, 3, 2, 1}},
      {SortOption::nameAZ, {2, 4, 1, 3}},
      {SortOption::nameZA, {3, 1, 4, 2}},
      {SortOption::sizeLargest, {4, 3, 1, 2}},
      {SortOption::status, {3, 1, 4, 2}},
      {SortOption::durationLongest, {3, 1, 2, 4}},
      {SortOption::viewsHighest, {4, 1, 2, 3}},
      // Not lower-cased: "Zed" before "adam"; no uploader first.
      {SortOption::uploaderAZ, {3, 4, 2, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filteredIds(applySortOption(refs, c.option)), c.order) << name(c.option).toStdString();
  }
}

// The store lists rows newest first (time, then id, descending) and stores whole seconds: rows
// made in one second keep that order newest first and come in the order they were made oldest first.
TEST(FilteredDownloadsTest, RowsOfOneSecondSortByTheOrderTheyWereMade) {
  const QDateTime second = QDateTime::fromSecsSinceEpoch(1790000000, Qt::UTC);
  QList<downloads::DownloadEntity> rows;
  // The ids are added in the store's order. All three times are equal, so a stable sort by time
  // alone would leave 5, 4, 3 for oldest first; the expected 3, 4, 5 needs equal times to be
  // reversed as well.
  for (const qint64 id : {qint64{5}, qint64{4}, qint64{3}}) {
    rows.append(listTestRow(id, QStringLiteral("x.mp4"), [&](downloads::DownloadEntity& d) { d.createdAt = second; }));
  }
  // One second older, this row shows that time is still compared first: it leads oldest first and
  // ends newest first.
  rows.append(listTestRow(2, QStringLiteral("x.mp4"), [&](downloads::DownloadEntity& d) { d.createdAt = second.addSecs(-1); }));
  const QList<DownloadRef> refs = listTestRefs(rows);
  EXPECT_EQ(filteredIds(applySortOption(refs, SortOption::dateOldest)), (QList<qint64>{2, 3, 4, 5}));
  EXPECT_EQ(filteredIds(applySortOption(refs, SortOption::dateNewest)), (QList<qint64>{5, 4, 3, 2}));
}

TEST(FilteredDownloadsTest, NamesSortAsLowerCasedCodeUnitsAlsoBeyondAscii) {
  auto titled = [](qint64 id, const char16_t* title) {
    return listTestRow(id, QStringLiteral("x.mp4"), [title](downloads::DownloadEntity& d) { d.title = QString::fromUtf16(title); });
  };
  // "éclair" sorts after "zebra" by code units; "Ärger" lower-cases to "ärger" (before "é").
  const QList<downloads::DownloadEntity> rows{titled(1, u"\u00c9clair"), titled(2, u"zebra"), titled(3, u"Apple"),
                                   titled(4, u"\u00c4rger"), titled(5, u"apple pie"), titled(6, u"ZOO")};
  const QList<DownloadRef> refs = listTestRefs(rows);
  // After lower-casing, "apple" is a prefix of "apple pie" and sorts before it. Next come "zebra"
  // and "zoo", then "ä" (U+00E4) and "é" (U+00E9), whose code units are both above "z" (U+007A). A
  // locale-aware comparison would place them among the Latin letters instead.
  EXPECT_EQ(filteredIds(applySortOption(refs, SortOption::nameAZ)), (QList<qint64>{3, 5, 2, 6, 4, 1}));
  // No two lower-cased titles are equal, so Z to A is the exact reverse.
  EXPECT_EQ(filteredIds(applySortOption(refs, SortOption::nameZA)), (QList<qint64>{1, 4, 6, 2, 5, 3}));
}

// Local creation times around daylight-saving changes (the repeated hour, a half-hour shift) sort
// as instants.
TEST(FilteredDownloadsTest, LocalCreationTimesSortAsInstantsAcrossDaylightSavingChanges) {
  // An unset variable and an empty one both read as an empty byte array, so whether TZ existed is
  // remembered separately and decides between restoring and unsetting it at the end.
  const QByteArray previous = qgetenv("TZ");
  const bool hadZone = qEnvironmentVariableIsSet("TZ");
  for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "UTC"}) {
    // Setting the variable is not enough by itself: tzset() makes the C library read it again. The
    // rows are rebuilt for each zone because their times are local.
    qputenv("TZ", zone);
    ::tzset();
    // Every 10 minutes over a day around each change of 2026, written out of order.
    QList<downloads::DownloadEntity> rows;
    qint64 id = 0;
    for (const qint64 change : {qint64{1774746000}, qint64{1792890000}, qint64{1775314800}, qint64{1791039600}}) {
      for (qint64 step = 0; step < 144; ++step) {
        // Since 37 and 144 share no factor, the steps visit each of the 144 slots once, in
        // scrambled order: 0, 37, 74, 111, then 148 % 144 = 4. A slot is 600 seconds, so the slots
        // cover 86400 seconds, one day, starting 43200 seconds (twelve hours) before the change.
        const qint64 seconds = change - 43200 + ((step * 37) % 144) * 600;
        rows.append(listTestRow(++id, QStringLiteral("x.mp4"), [seconds](downloads::DownloadEntity& d) {
          // In a repeated hour, two of these instants show the same wall-clock time, so sorting by
          // the displayed date and time could not tell them apart.
          d.createdAt = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
        }));
      }
    }
    // The addresses are taken only once the list is complete, because appending rows can move the
    // ones already there.
    QList<DownloadRef> refs;
    for (const downloads::DownloadEntity& row : rows) refs.append(&row);
    const QList<DownloadRef> sorted = applySortOption(refs, SortOption::dateOldest);
    // Neighbours are compared as seconds since the epoch, which do not depend on the zone or on
    // its offset at that moment.
    for (qsizetype i = 1; i < sorted.size(); ++i) {
      ASSERT_LE(sorted[i - 1]->createdAt.toSecsSinceEpoch(), sorted[i]->createdAt.toSecsSinceEpoch()) << zone << " " << i;
    }
    // The rolling range's bound is an instant too.
    FilterState filter;
    filter.dateRange = DownloadDateRange::last7Days;
    DownloadFilterContext context;
    context.now = QDateTime::fromSecsSinceEpoch(1792890000 + 3600, Qt::LocalTime);
    qsizetype expected = 0;
    // The bound is 604800 seconds, seven times 24 hours, before now and is inclusive. There is no
    // upper bound, so rows later than now count too. Only the day around 1792890000 lies after the
    // bound, which makes 144 rows expected in each zone.
    for (const downloads::DownloadEntity& row : rows) expected += row.createdAt.toSecsSinceEpoch() >= 1792890000 + 3600 - 604800;
    EXPECT_EQ(computeFilteredDownloads(rows, filter, context).size(), expected) << zone;
  }
  // The tzset() that follows makes the restored zone take effect for the tests that run later in
  // this process.
  if (hadZone) qputenv("TZ", previous); else qunsetenv("TZ");
  ::tzset();
}

TEST(FilteredDownloadsTest, WatchStatesReadTheStoredFraction) {
  const QList<downloads::DownloadEntity> rows{
      listTestRow(1, QStringLiteral("a.mp4"), [](downloads::DownloadEntity& d) { d.isWatched = true; }),
      listTestRow(2, QStringLiteral("b.mp4")),
      listTestRow(3, QStringLiteral("c.mp4")),
  };
  DownloadFilterContext context;
  // Half of the watched one and of 2 were seen; 3 has no record.
  context.watchFraction = [](qint64 id) -> std::optional<double> {
    return id == 3 ? std::nullopt : std::optional<double>(0.5);
  };
  FilterState filter;
  // Rows 1 and 2 have the same fraction, 0.5, and differ only in isWatched: the flag wins, so row
  // 1 is watched and row 2 is watching. A missing record, as for row 3, means unwatched.
  const std::pair<WatchFilter, QList<qint64>> cases[] = {
      {WatchFilter::all, {1, 2, 3}},
      {WatchFilter::watched, {1}},
      {WatchFilter::watching, {2}},
      {WatchFilter::unwatched, {3}},
  };
  for (const auto& [watch, ids] : cases) {
    filter.watchFilter = watch;
    EXPECT_EQ(filteredIds(computeFilteredDownloads(rows, filter, context).downloads), ids) << name(watch).toStdString();
  }
}

TEST(FilteredDownloadsTest, PlaylistCountsDistinctKeysEvenWithoutDownloads) {
  // Both summaries report zero downloads, yet each of them counts as a playlist.
  const QList<downloads::UserPlaylistSummary> playlists{{QStringLiteral("p1"), QStringLiteral("One"), 0},
                                             {QStringLiteral("p2"), QStringLiteral("Two"), 0}};
  const OrderedCounts<FilterTab> empty = computeDownloadCounts({}, std::nullopt, {}, playlists);
  EXPECT_EQ(empty.value(FilterTab::playlist), 2);
  // A count above zero does not open a tab by itself: with no downloads at all, only "all" is
  // offered although the playlist count is 2.
  EXPECT_EQ(computeAvailableTabs({}, empty), QList<FilterTab>{FilterTab::all});

  // A session on a selection id counts apart from the canonical playlist its downloads give.
  const QString selection = QStringLiteral("yt_PLx__sel_0123456789abcdef");
  // Both rows carry the same id, so together they add one key, not two.
  const QList<downloads::DownloadEntity> rows{listTestRow(1, QStringLiteral("a.mp4"), [&](downloads::DownloadEntity& d) { d.playlistId = selection; }),
                                   listTestRow(2, QStringLiteral("b.mp4"), [&](downloads::DownloadEntity& d) { d.playlistId = selection; })};
  downloads::PlaylistSession session;
  session.groupId = selection;
  // While the session is active, its own id adds a second key to the one the rows give, making 2.
  // Once it is inactive it adds nothing and the count falls to 1.
  session.isActive = true;
  EXPECT_EQ(computeDownloadCounts(rows, session, {}, {}).value(FilterTab::playlist), 2);
  session.isActive = false;
  EXPECT_EQ(computeDownloadCounts(rows, session, {}, {}).value(FilterTab::playlist), 1);
}

// Translates database ids back into the seed's labels, so the expectations do not depend on which
// ids the rows were given.
class FilteredDownloadsSeedTest : public testing::DownloadListSeedTest {
protected:
  QStringList labels(const QList<DownloadRef>& refs) const {
    QStringList out;
    for (DownloadRef d : refs) out.append(label(d->id));
    return out;
  }
};

TEST_F(FilteredDownloadsSeedTest, TabCountsAndTabsOfTheSeededDatabase) {
  const OrderedCounts<FilterTab> counts = computeDownloadCounts(downloads_, std::nullopt, memberships_, playlists_);
  // Every tab has an entry, and the keys come in the order of the tabs' own list, which this
  // comparison checks as well.
  EXPECT_EQ(counts.keys(), FilterTabs::values());
  EXPECT_EQ(counts.value(FilterTab::all), seed_.downloadCount);
  EXPECT_EQ(counts.value(FilterTab::video), 28);
  EXPECT_EQ(counts.value(FilterTab::audio), 1);
  EXPECT_EQ(counts.value(FilterTab::image), 7);
  // The batch, one YouTube playlist for the playlist and its selection, the execution's playlist
  // and three user playlists (one of them empty).
  EXPECT_EQ(counts.value(FilterTab::playlist), 6);
  EXPECT_EQ(computeAvailableTabs(downloads_, counts), FilterTabs::values());
}

TEST_F(FilteredDownloadsSeedTest, FilteredListKeepsQueuedRowsFirstThenNewest) {
  FilterState filter;
  const FilteredDownloads all = computeFilteredDownloads(downloads_, filter, {});
  ASSERT_EQ(all.size(), seed_.downloadCount);
  // Only the first four rows are compared; the size check before it covers the rest of the list.
  EXPECT_EQ(labels(all.downloads).mid(0, 4), (QStringList{QStringLiteral("status_pending"), QStringLiteral("status_queued"),
                                                           QStringLiteral("status_downloading"),
                                                           QStringLiteral("status_postProcessing")}));

  filter.selectedTab = FilterTab::playlist;
  DownloadFilterContext context;
  context.memberships = memberships_;
  // Against the 10 rows found without memberships, the three extra ones are in the tab only
  // because a user playlist contains them.
  EXPECT_EQ(computeFilteredDownloads(downloads_, filter, context).size(), 13);
  // Without the memberships (loading) the user playlists' rows are not in the tab.
  EXPECT_EQ(computeFilteredDownloads(downloads_, filter, {}).size(), 10);

  // Each part starts from a fresh filter, since leftover criteria would combine with the new ones.
  // The context is kept and still holds the memberships when it is used again below.
  filter = FilterState();
  // The capitals and the trailing blank have to be removed before the search; the text is then
  // found in lower case.
  filter.searchQuery = QStringLiteral("PostProcessing ");
  EXPECT_EQ(labels(computeFilteredDownloads(downloads_, filter, {}).downloads),
            (QStringList{QStringLiteral("status_postProcessing"), QStringLiteral("exec_2")}));

  filter = FilterState();
  filter.statusFilters = {downloads::DownloadStatus::failed};
  // Sorting by name replaces the default order in which queued rows come first.
  filter.sortOption = SortOption::nameAZ;
  EXPECT_EQ(labels(computeFilteredDownloads(downloads_, filter, {}).downloads),
            (QStringList{QStringLiteral("batch_2"), QStringLiteral("gallery_c"), QStringLiteral("status_failed")}));

  filter = FilterState();
  filter.dateRange = DownloadDateRange::today;
  // The date range is measured from this time, so it has to be set before "today" is applied. All
  // the seeded rows fall on that day.
  context.now = now_;
  EXPECT_EQ(computeFilteredDownloads(downloads_, filter, context).size(), seed_.downloadCount);
}

TEST_F(FilteredDownloadsSeedTest, PlatformAndStatusCountsOfTheCurrentTab) {
  FilterState filter;
  const OrderedCounts<core::VideoPlatform> platforms = computePlatformCounts(downloads_, filter, {});
  using core::VideoPlatform;
  EXPECT_EQ(platforms.keys(), (QList<VideoPlatform>{VideoPlatform::youtube, VideoPlatform::tiktok, VideoPlatform::vimeo,
                                                    VideoPlatform::instagram, VideoPlatform::unknown,
                                                    VideoPlatform::soundcloud}));
  // The counts gather the unknown platforms under one key, while the list of available platforms
  // below has two separate entries for them.
  EXPECT_EQ(platforms.value(VideoPlatform::unknown), 2);
  EXPECT_EQ(platforms.value(VideoPlatform::tiktok), 5);
  EXPECT_EQ(computeAvailablePlatforms(downloads_, filter, {}),
            (QList<VideoPlatform>{VideoPlatform::youtube, VideoPlatform::tiktok, VideoPlatform::vimeo,
                                  VideoPlatform::instagram, VideoPlatform::unknown, VideoPlatform::unknown,
                                  VideoPlatform::soundcloud}));

  // "unknown" selected: the counts take empty and unrecognised texts, the list only "unknown".
  filter.selectedPlatform = VideoPlatform::unknown;
  // Three statuses mean that at least three downloads are counted here, although the platform
  // counts give unknown only 2 and the filtered list shows a single row. These figures come from
  // different rules and are not meant to agree.
  const OrderedCounts<downloads::DownloadStatus> statuses = computeStatusCounts(downloads_, filter, {});
  EXPECT_EQ(statuses.keys(), (QList<downloads::DownloadStatus>{downloads::DownloadStatus::paused, downloads::DownloadStatus::failed,
                                                    downloads::DownloadStatus::waitingForNetwork}));
  EXPECT_EQ(labels(computeFilteredDownloads(downloads_, filter, {}).downloads),
            QStringList{QStringLiteral("status_waitingForNetwork")});

  filter = FilterState();
  filter.selectedTab = FilterTab::audio;
  // Comparing the entries shows that a status without downloads is left out rather than listed
  // with zero.
  EXPECT_EQ(computeStatusCounts(downloads_, filter, {}).entries,
            (QList<std::pair<downloads::DownloadStatus, qint64>>{{downloads::DownloadStatus::completed, 1}}));
}

TEST_F(FilteredDownloadsSeedTest, TheProviderFollowsTheRoadsListTheFilterAndTheMemberships) {
  const QString dbPath = tempDir().filePath(QStringLiteral("tarnu.db"));
  // The fixture's connection is closed and dropped first, because a second database object is
  // about to open the same file.
  ASSERT_TRUE(testing::awaitTask(db_->close()).isSuccess());
  db_.reset();
  auto database = std::make_shared<database::AppDatabase>(
      database::LazyExecutor::forFile(dbPath, database::holdWalIndexInProcess));
  preferences::PreferenceStore::Options storeOptions;
  storeOptions.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
  auto store = testing::awaitTask(preferences::PreferenceStore::open(storeOptions)).dataOrThrow();
  // Half of fav_1 was seen.
  ASSERT_TRUE(testing::awaitTask(store->setString(player::WatchProgressService::keyFor(seed_.id(QStringLiteral("fav_1"))),
                                                  QStringLiteral(R"({"positionMs": 500, "durationMs": 1000, "updatedAt": 1})"))));
  {
    // The inner scope sets the order of destruction: the provider is declared last and goes first,
    // then the services it reads from, and only after the block is the database closed.
    downloads::DownloadsQueueInputs inputs;
    inputs.shared.database = database;
    downloads::DownloadsQueueServices road(inputs);
    FilteredDownloadsProvider::Sources sources;
    sources.downloads = road.notifier();
    sources.filter = std::make_shared<FilterNotifier>(std::make_shared<FilterPersistenceService>(store));
    sources.memberships = road.lists().userPlaylistMembershipsProvider();
    sources.userPlaylists = road.lists().userPlaylistsProvider();
    sources.watchProgress = std::make_shared<player::WatchProgressService>(store);
    FilteredDownloadsProvider provider(sources);
    // Counts the provider's signals for the check at the end that an unrelated state change causes
    // none.
    int changes = 0;
    QObject::connect(&provider, &FilteredDownloadsProvider::changed, [&changes] { ++changes; });

    // The sources load while the event loop runs. Both conditions are needed: the downloads can be
    // complete while the playlist count still lacks the user playlists.
    ASSERT_TRUE(testing::DownloadListSeedTest::pumpUntil([&] {
      return provider.filteredDownloads().size() == seed_.downloadCount &&
             provider.downloadCounts().value(FilterTab::playlist) == 6;
    }));
    // Typing narrows the last result, clearing restores the list before the search, and a record
    // renamed meanwhile is searched by its new title: each step as a pass from scratch gives it.
    const auto ids = [](const QList<DownloadRef>& refs) {
      QList<qint64> out;
      for (DownloadRef d : refs) out.append(d->id);
      return out;
    };
    // The reference result: the plain function run on the state the provider sees at this moment.
    // It passes an empty context, which is enough because the loop below uses only the "all" and
    // "video" tabs, and these need no memberships.
    const auto fromScratch = [&] {
      return ids(computeFilteredDownloads(road.notifier()->state().downloads, sources.filter->state(), {}).downloads);
    };
    const qint64 renamed = seed_.id(QStringLiteral("fav_1"));
    // Keys typed at once read the records' fields; with the event loop idle between keys (and
    // after the field took the focus) the searched texts are made meanwhile and read instead.
    for (const bool idle : {false, true}) {
      if (idle) provider.prepareSearch();
      // Each round uses its own title. With the same one twice, the wait after the second rename
      // would be satisfied by the first and would prove nothing.
      const QString newTitle = idle ? QStringLiteral("Zebra crossing again") : QStringLiteral("Zebra crossing");
      // The first six texts each extend the one before, so a result can be narrowed further. The
      // empty text, the blanks and "STATUS_Q" do not extend it, so rows dropped earlier have to
      // come back.
      for (const char* typed : {"s", "st", "sta", "stat", "status_", "status_p", "", "  ", "STATUS_Q", "", "fav", "zebra"}) {
        // Wrapped in QByteArray to compare the characters; == on two char pointers would compare
        // addresses.
        if (QByteArray(typed) == "zebra") {
          ASSERT_TRUE(testing::awaitTask(road.repository()->rows()->updateDownloadMetadata(renamed, newTitle, std::nullopt,
                                                                                 std::nullopt, std::nullopt))
                          .isSuccess());
          // The rename goes to the database, and the live list follows while the event loop runs.
          // Searching before it arrives would test the old title.
          ASSERT_TRUE(testing::DownloadListSeedTest::pumpUntil([&] {
            const QList<downloads::DownloadEntity>& live = road.notifier()->state().downloads;
            return std::any_of(live.begin(), live.end(),
                               [&](const downloads::DownloadEntity& d) { return d.id == renamed && d.title == newTitle; });
          }));
        }
        if (idle) {
          // Keeps handling events until 60 milliseconds have passed, which gives the provider idle
          // time between two keys.
          const QDeadlineTimer pause(60);
          testing::DownloadListSeedTest::pumpUntil([&pause] { return pause.hasExpired(); });
        }
        sources.filter->updateSearchQuery(QString::fromLatin1(typed));
        // Read straight after the filter changes, without running the event loop, so the provider
        // has to be up to date at once.
        EXPECT_EQ(ids(provider.filteredDownloads().downloads), fromScratch()) << typed << " idle " << idle;
        // Changes the tab while the search text stays, so a result narrowed for one tab must not
        // be reused for another. The next key starts from "all" again.
        sources.filter->selectTab(FilterTab::video);
        EXPECT_EQ(ids(provider.filteredDownloads().downloads), fromScratch()) << typed << " idle " << idle;
        sources.filter->selectTab(FilterTab::all);
      }
      // Agreement with the reference would also hold if both were wrong, so the last search is
      // checked against a known answer: the renamed row alone.
      EXPECT_EQ(ids(provider.filteredDownloads().downloads), QList<qint64>{renamed});
    }
    sources.filter->updateSearchQuery({});

    sources.filter->selectTab(FilterTab::playlist);
    // The same 13 rows as the plain function gives with memberships, so the provider passes them
    // on.
    EXPECT_EQ(provider.filteredDownloads().size(), 13);
    EXPECT_EQ(provider.availableTabs(), FilterTabs::values());

    // The stored progress of 500 out of 1000 milliseconds is a fraction of 0.5, which makes fav_1
    // the one row being watched. The size is asserted before front(), which needs a list that is
    // not empty.
    sources.filter->setWatchFilter(WatchFilter::watching);
    ASSERT_EQ(provider.filteredDownloads().size(), 1);
    EXPECT_EQ(provider.filteredDownloads().downloads.front()->id, seed_.id(QStringLiteral("fav_1")));

    // A state change that leaves the list alone recomputes nothing.
    const int before = changes;
    road.notifier()->retries().sources().note(seed_.id(QStringLiteral("fav_1")), downloads::RetrySource::row);
    ASSERT_TRUE(road.notifier()->ordering().startPlaylistSession(QStringLiteral("s1"), 2, QStringLiteral("batch_s1"), {}));
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(provider.downloadCounts().value(FilterTab::playlist), 7);
  }
  EXPECT_TRUE(testing::awaitTask(database->close()).isSuccess());
}

}  // namespace
}  // namespace app::download_views
