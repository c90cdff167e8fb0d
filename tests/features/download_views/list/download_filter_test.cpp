// The filter state: its operations, the two stored keys and the date ranges.

#include "features/download_views/list/download_filter.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

// Fixture for the tests that need a real preference store. Each test gets its own store file in a
// temporary folder, and filters are built over that store on demand, so a test can seed the stored
// keys first and then see what a new filter makes of them.
class DownloadFilterTest : public testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    openStore();
  }

  // The writes nobody awaited land before the folder goes.
  void TearDown() override {
    // The store is still null when openStore() failed in SetUp(), because googletest runs
    // TearDown() even then. Without the check flush() would dereference it.
    if (store_) flush();
    store_.reset();
  }

  // A store over the same file, as after a restart.
  void openStore() {
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    auto opened = testing::awaitTask(preferences::PreferenceStore::open(options));
    // A failed ASSERT returns from this helper only, leaving store_ as it was. Called from
    // SetUp(), that failure also keeps the test body from running.
    ASSERT_TRUE(opened.isSuccess());
    store_ = opened.dataOrThrow();
  }

  // Waits for the writes made so far: the store persists them in order.
  void flush() { ASSERT_TRUE(testing::awaitTask(store_->setBool(QStringLiteral("flush"), true))); }

  // Awaited, so the value is in place before the caller builds a notifier that reads it.
  void store(const QString& key, const QString& value) {
    ASSERT_TRUE(testing::awaitTask(store_->setString(key, value)));
  }

  std::optional<QString> stored(const QString& key) { return store_->getString(key).dataOrThrow(); }

  // Builds a new service and a new notifier on every call. The stored keys are read during
  // construction, so values must be stored before this call, and a second call shows what a
  // freshly opened filter would see.
  std::unique_ptr<FilterNotifier> notifier(core::Brand brand = core::Brand::tarnu) {
    return std::make_unique<FilterNotifier>(std::make_shared<FilterPersistenceService>(store_),
                                            core::BrandConfig::resolve(brand));
  }

  std::shared_ptr<preferences::PreferenceStore> store_;
};

TEST_F(DownloadFilterTest, StoredTextsThatNameNoValueReadAsTheDefaultsAndStayStored) {
  struct Case {
    const char* tab;
    const char* sort;
    FilterTab expectedTab;
    SortOption expectedSort;
  };
  // Matching is exact in case and spacing: "Video" and " image" both fall back to all. The two
  // keys are read independently, so in the second row "audio" is accepted although "sizelargest"
  // beside it falls back to dateNewest.
  const Case cases[] = {
      {"Video", "datenewest", FilterTab::all, SortOption::dateNewest},
      {"audio", "sizelargest", FilterTab::audio, SortOption::dateNewest},
      {" image", "uploaderAZ", FilterTab::all, SortOption::uploaderAZ},
      {"", "", FilterTab::all, SortOption::dateNewest},
  };
  for (const Case& c : cases) {
    store(FilterPersistenceService::tabKey, QString::fromLatin1(c.tab));
    store(FilterPersistenceService::sortKey, QString::fromLatin1(c.sort));
    const auto filter = notifier();
    EXPECT_EQ(filter->state().selectedTab, c.expectedTab) << c.tab;
    EXPECT_EQ(filter->state().sortOption, c.expectedSort) << c.sort;
    // Falling back must not write the default over the unreadable text. Only the tab key is
    // checked for this.
    EXPECT_EQ(stored(FilterPersistenceService::tabKey), QString::fromLatin1(c.tab));
  }
  // A value of another type in the store reads as the default too.
  ASSERT_TRUE(testing::awaitTask(store_->setInt(FilterPersistenceService::tabKey, 3)));
  EXPECT_EQ(notifier()->state().selectedTab, FilterTab::all);
}

TEST_F(DownloadFilterTest, OnlyPelmorLeavesAStoredPlaylistTabAndStoresAll) {
  for (core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick}) {
    // Stored again on each pass, so every brand starts from the same value. The last pass also
    // leaves "playlist" in place for the pelmor check after the loop.
    store(FilterPersistenceService::tabKey, QStringLiteral("playlist"));
    EXPECT_EQ(notifier(brand)->state().selectedTab, FilterTab::playlist);
    EXPECT_EQ(stored(FilterPersistenceService::tabKey), QStringLiteral("playlist"));
  }
  EXPECT_EQ(notifier(core::Brand::pelmor)->state().selectedTab, FilterTab::all);
  // Here the fallback is written back, unlike the one for unreadable texts. Building the notifier
  // is enough to cause it; no operation is called on it.
  EXPECT_EQ(stored(FilterPersistenceService::tabKey), QStringLiteral("all"));
}

TEST_F(DownloadFilterTest, TabAndSortSurviveARestartAndNothingElseDoes) {
  {
    // The inner block destroys the first notifier and its service before the store is closed, so
    // the state compared at the end can come only from the file.
    const auto filter = notifier();
    filter->selectTab(FilterTab::audio);
    filter->updateSort(SortOption::sizeLargest);
    filter->updateSearchQuery(QStringLiteral("kept?"));
    filter->setWatchFilter(WatchFilter::unwatched);
    filter->setDateRange(DownloadDateRange::today);
    filter->toggleStatusFilter(downloads::DownloadStatus::failed);
    // The setters return without awaiting their writes, so the file is complete only after this.
    flush();
  }
  store_.reset();
  openStore();
  // Starts from the default state and changes two fields. Equality therefore also proves that the
  // search text, watch filter, date range and status filters came back as defaults.
  FilterState expected;
  expected.selectedTab = FilterTab::audio;
  expected.sortOption = SortOption::sizeLargest;
  EXPECT_EQ(notifier()->state(), expected);
}

TEST_F(DownloadFilterTest, EveryOperationInstallsANewStateAndNotifies) {
  const auto filter = notifier();
  int notified = 0;
  // With no context object the lambda runs directly inside the emitting call, so the count is
  // current without an event loop.
  QObject::connect(filter.get(), &FilterNotifier::changed, [&notified] { ++notified; });

  filter->selectPlatform(core::VideoPlatform::tiktok);
  filter->selectTab(FilterTab::video);
  EXPECT_FALSE(filter->state().selectedPlatform);
  // The tab already selected: the platform is cleared again and the tab written again.
  filter->selectPlatform(core::VideoPlatform::youtube);
  // Changes the stored text behind the notifier, whose own state still says video. If selectTab()
  // returned early for an unchanged tab, the store would keep "image" and the platform would stay
  // set.
  store(FilterPersistenceService::tabKey, QStringLiteral("image"));
  filter->selectTab(FilterTab::video);
  EXPECT_FALSE(filter->state().selectedPlatform);
  EXPECT_EQ(stored(FilterPersistenceService::tabKey), QStringLiteral("video"));

  filter->setStatusFilters({downloads::DownloadStatus::completed, downloads::DownloadStatus::paused});
  const DownloadStatusSet before = filter->state().statusFilters;
  filter->toggleStatusFilter(downloads::DownloadStatus::failed);
  EXPECT_TRUE(filter->state().statusFilters.contains(downloads::DownloadStatus::failed));
  filter->toggleStatusFilter(downloads::DownloadStatus::failed);
  EXPECT_EQ(filter->state().statusFilters, before);
  // The set was given completed before paused, yet lists paused first: the order of values()
  // doesn't follow insertion.
  EXPECT_EQ(filter->state().statusFilters.values(), (QList<downloads::DownloadStatus>{downloads::DownloadStatus::paused, downloads::DownloadStatus::completed}));
  // Two selectPlatform(), two selectTab(), one setStatusFilters() and two toggles make seven. The
  // repeated video tab counts as well; the direct store() call doesn't.
  EXPECT_EQ(notified, 7);
}

TEST_F(DownloadFilterTest, ClearAllKeepsTabAndSortAndActiveFiltersIgnoreThem) {
  const auto filter = notifier();
  filter->selectTab(FilterTab::audio);
  filter->updateSort(SortOption::sizeLargest);
  EXPECT_FALSE(filter->state().hasActiveFilters());

  // Blank text is kept untrimmed and counts as an active filter.
  filter->updateSearchQuery(QStringLiteral("  "));
  EXPECT_EQ(filter->state().searchQuery, QStringLiteral("  "));
  EXPECT_TRUE(filter->state().hasActiveFilters());
  filter->selectPlatform(core::VideoPlatform::vimeo);
  filter->setWatchFilter(WatchFilter::watching);
  filter->setDateRange(DownloadDateRange::last30Days);
  filter->toggleStatusFilter(downloads::DownloadStatus::queued);

  filter->clearAllFilters();
  FilterState expected;
  expected.selectedTab = FilterTab::audio;
  expected.sortOption = SortOption::sizeLargest;
  EXPECT_EQ(filter->state(), expected);
  // Equal states must hash equally, even when one was reached through several changes and a clear.
  EXPECT_EQ(filter->state().hash(), expected.hash());
  EXPECT_FALSE(filter->state().hasActiveFilters());
}

TEST(DownloadFilterRangesTest, RangesAdmitFromTheirLowerBoundWithoutAnUpperOne) {
  // A fixed now keeps the bounds reproducible. Both times are local because today and yesterday
  // are cut at local midnight, while the longer ranges count back from now itself.
  const QDateTime now(QDate(2026, 6, 17), QTime(15, 30), Qt::LocalTime);
  const QDateTime midnight(QDate(2026, 6, 17), QTime(0, 0), Qt::LocalTime);
  struct Case {
    DownloadDateRange range;
    QDateTime time;
    bool admitted;
  };
  // Lower bounds are inclusive: 604800 seconds is exactly 7 days, so 15:30 on 10 June is admitted
  // and one millisecond earlier is not. The month ranges are probed in days, 15552000 seconds
  // being 180 and 31536001 being 365 plus one second. Today and last12Months also admit future
  // times. Yesterday does end: it runs from 00:00 on 16 June up to, but not including, midnight of
  // the 17th.
  const Case cases[] = {
      {DownloadDateRange::allTime, QDateTime(QDate(1990, 1, 1), QTime(0, 0), Qt::UTC), true},
      {DownloadDateRange::today, midnight.addSecs(60), true},
      {DownloadDateRange::today, now.addDays(1), true},
      {DownloadDateRange::today, midnight.addSecs(-60), false},
      // The same instant written in UTC.
      {DownloadDateRange::today, midnight.toUTC(), true},
      {DownloadDateRange::yesterday, midnight.addSecs(-86400), true},
      {DownloadDateRange::yesterday, midnight.addSecs(-86401), false},
      {DownloadDateRange::yesterday, midnight, false},
      {DownloadDateRange::last7Days, now.addSecs(-604800), true},
      {DownloadDateRange::last7Days, now.addMSecs(-604800001), false},
      {DownloadDateRange::last30Days, now.addSecs(-2592000), true},
      {DownloadDateRange::last90Days, now.addSecs(-7776001), false},
      {DownloadDateRange::last6Months, now.addSecs(-15552000), true},
      {DownloadDateRange::last12Months, now.addSecs(-31536001), false},
      {DownloadDateRange::last12Months, now.addDays(3), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(containsTimestamp(c.range, c.time, now), c.admitted)
        << name(c.range).toStdString() << " " << c.time.toString(Qt::ISODateWithMs).toStdString();
  }
}

TEST(DownloadFilterNamesTest, ValuesReadBackFromTheirNamesOnly) {
  for (FilterTab tab : FilterTabs::values()) EXPECT_EQ(FilterTabs::fromName(name(tab)), tab);
  for (SortOption option : SortOptions::values()) {
    EXPECT_EQ(SortOptions::fromName(name(option)), option);
    EXPECT_FALSE(displayName(option).isEmpty());
  }
  // Adding or removing a sort option means changing this number.
  EXPECT_EQ(SortOptions::values().size(), 11);
  EXPECT_FALSE(SortOptions::fromName(QStringLiteral("NameAZ")));
  for (DownloadDateRange range : DownloadDateRanges::values()) EXPECT_FALSE(displayName(range).isEmpty());
  for (WatchFilter filter : WatchFilters::values()) EXPECT_FALSE(displayName(filter).isEmpty());
}

TEST(DownloadFilterNamesTest, ViewModesReadAsListUnlessNamedExactly) {
  const std::pair<const char*, DownloadListViewMode> cases[] = {
      {"grid", DownloadListViewMode::grid}, {"compact", DownloadListViewMode::compact},
      {"list", DownloadListViewMode::list}, {"Grid", DownloadListViewMode::list},
      {"", DownloadListViewMode::list},     {"tiles", DownloadListViewMode::list},
  };
  // An unknown or differently cased text gives list rather than an error, as "tiles" and "Grid"
  // show.
  for (const auto& [text, mode] : cases) EXPECT_EQ(downloadListViewModeFromText(QString::fromLatin1(text)), mode) << text;
  const QString compact = QStringLiteral("compact");
  // The effective mode also depends on the brand: compact holds for pelmor but becomes list for
  // tarnu, while grid is kept for brantiko.
  EXPECT_EQ(effectiveDownloadListViewMode(compact, core::BrandConfig::resolve(core::Brand::pelmor)),
            DownloadListViewMode::compact);
  EXPECT_EQ(effectiveDownloadListViewMode(compact, core::BrandConfig::resolve(core::Brand::tarnu)),
            DownloadListViewMode::list);
  EXPECT_EQ(effectiveDownloadListViewMode(QStringLiteral("grid"), core::BrandConfig::resolve(core::Brand::brantiko)),
            DownloadListViewMode::grid);
}

}  // namespace
}  // namespace app::download_views
