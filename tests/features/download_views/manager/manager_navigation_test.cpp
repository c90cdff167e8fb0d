// Moving between the manager's views, the filter drawer and clearing, the filter panel's chips and
// the results announcer, over a real filter state and preference file.

#include "features/download_views/manager/manager_navigation.h"

#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/download_views/manager/manager_widgets.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/playlist_library_providers.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/language_switch_check.h"
#include "support/stepped_animations.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QVBoxLayout>

namespace app::download_views::manager {
namespace {

// Gives each test a real preference file in its own temporary directory, then builds the filter
// state and the navigation over it on demand through make(). The navigation works on objects the
// fixture owns, so tests can read an effect straight from filter_, context_ or selection_ instead
// of through the navigation's own getters.
class ManagerNavigationTest : public ::app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    // Opening is a task, so it is awaited here: make() hands store_ to the persistence service and
    // needs it to be ready. A failed open ends SetUp at the assertion and leaves store_ null.
    auto opened = ::app::testing::awaitTask(preferences::PreferenceStore::open(options));
    ASSERT_TRUE(opened.isSuccess());
    store_ = opened.dataOrThrow();
  }
  void TearDown() override {
    // The navigation was built over *filter_, so it goes first and the filter it refers to second.
    navigation_.reset();
    filter_.reset();
    // The key and value carry no meaning for the tests; waiting for this write holds the store
    // open until a task started after the filter's own changes has finished. GoogleTest runs
    // TearDown even when SetUp failed, hence the null check.
    if (store_) static_cast<void>(::app::testing::awaitTask(store_->setBool(QStringLiteral("flush"), true)));
    store_.reset();
  }
  // Builds a filter and a navigation for the same brand, so their brand rules agree. The returned
  // reference points into navigation_ and is good until the next make() or TearDown.
  DownloadManagerNavigation& make(core::Brand brand = core::Brand::tarnu) {
    filter_ = std::make_unique<FilterNotifier>(std::make_shared<FilterPersistenceService>(store_),
                                               core::BrandConfig::resolve(brand));
    navigation_ = std::make_unique<DownloadManagerNavigation>(*filter_, &context_, &selection_,
                                                              core::BrandConfig::resolve(brand));
    return *navigation_;
  }
  // Runs one pass of the event loop, which is where the navigation's ...AfterFrame calls take
  // effect.
  static void frame() { QCoreApplication::processEvents(); }

  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<FilterNotifier> filter_;
  // Both providers are handed to the navigation by address, so they are declared before
  // navigation_ and are destroyed after it.
  downloads::ActivePlaylistContextProvider context_;
  downloads::BatchSelectionProvider selection_;
  std::unique_ptr<DownloadManagerNavigation> navigation_;
};

// The id doubles as the title. The navigation's key for an item joins its kind and its id: kind
// user with id "user_a" gives "user:user_a".
downloads::PlaylistLibraryItem item(const QString& id, downloads::PlaylistLibraryKind kind = downloads::PlaylistLibraryKind::user) {
  downloads::PlaylistLibraryItem out;
  out.id = id;
  out.title = id;
  out.kind = kind;
  return out;
}

TEST_F(ManagerNavigationTest, TabsKeepAnOpenedPostAndClearThePlaylist) {
  DownloadManagerNavigation& nav = make();
  nav.openTikTokPost(QStringLiteral("post"));
  nav.openPlaylist(item(QStringLiteral("user_a")));
  // Opening a playlist publishes its key to the shared context as well as to the navigation, so
  // both places have to be emptied when a list tab is chosen.
  EXPECT_EQ(context_.value(), QStringLiteral("user:user_a"));
  nav.selectListTab(FilterTab::video);
  EXPECT_EQ(nav.view(), DownloadManagerView::history);
  EXPECT_FALSE(nav.selectedPlaylistKey());
  EXPECT_FALSE(context_.value());
  // Opening the playlist cleared the post; open it again and switch tabs.
  nav.openTikTokPost(QStringLiteral("post"));
  // Switching to the playlist tab is not the same as opening a playlist: the post stays selected
  // here, while openPlaylist above dropped it.
  nav.selectPlaylistTab();
  EXPECT_EQ(nav.selectedTikTokPostId(), QStringLiteral("post"));
  EXPECT_EQ(nav.view(), DownloadManagerView::playlist);
}

TEST_F(ManagerNavigationTest, BackReturnsToTheRememberedTabOrTheRoot) {
  DownloadManagerNavigation& nav = make();
  // Sets the tab that closing must come back to; opening the created playlist moves the filter to
  // the playlist tab and remembers this one.
  filter_->selectTab(FilterTab::video);
  // Takes a finished key, not an item, so the playlist can be opened before any library entry for
  // it is at hand.
  nav.openCreatedPlaylist(QStringLiteral("user:user_new"));
  EXPECT_EQ(filter_->state().selectedTab, FilterTab::playlist);
  nav.closePlaylist();
  EXPECT_EQ(nav.view(), DownloadManagerView::history);
  EXPECT_EQ(filter_->state().selectedTab, FilterTab::video);

  // Opened from the playlist tab itself, there is no list tab to return to: closing drops the key
  // but stays in the playlist view, which then shows its root.
  nav.selectPlaylistTab();
  nav.openPlaylist(item(QStringLiteral("user_b")));
  nav.closePlaylist();
  EXPECT_EQ(nav.view(), DownloadManagerView::playlist);
  EXPECT_FALSE(nav.selectedPlaylistKey());
  EXPECT_EQ(filter_->state().selectedTab, FilterTab::playlist);
}

TEST_F(ManagerNavigationTest, ResetLeavesTheHistoryViewWithAnEmptySelection) {
  DownloadManagerNavigation& nav = make();
  // Put in place before the playlist is opened, so that the reset has a selection, a playlist key
  // and a changed tab to undo together.
  selection_.set({1, 2});
  nav.openPlaylist(item(QStringLiteral("user_c")));
  nav.resetDownloadManagerNavigation();
  EXPECT_EQ(nav.view(), DownloadManagerView::history);
  EXPECT_TRUE(selection_.value().isEmpty());
  EXPECT_EQ(filter_->state().selectedTab, FilterTab::all);
  // The remembered tab must go too; left behind, it could steer a later close back to a tab from
  // before the reset.
  EXPECT_FALSE(nav.tabBeforePlaylist());
  EXPECT_FALSE(context_.value());
}

TEST_F(ManagerNavigationTest, PelmorScopesAndDrawerResetTheWatchFilterOnOpenOnly) {
  DownloadManagerNavigation& nav = make(core::Brand::pelmor);
  // Starts from a narrowed status filter, so the empty set below proves that choosing the full
  // scope removed it and not that it was empty from the start.
  filter_->setStatusFilters({downloads::DownloadStatus::failed});
  nav.showDownloads(DownloadHistoryQuickScope::all);
  EXPECT_TRUE(filter_->state().statusFilters.isEmpty());
  // Set again before each toggle. The first toggle opens the drawer and puts the watch filter back
  // to all; the second closes it and must leave the value alone.
  filter_->setWatchFilter(WatchFilter::watching);
  nav.toggleFilterDrawer();
  EXPECT_TRUE(nav.showAdvancedFilters());
  EXPECT_EQ(filter_->state().watchFilter, WatchFilter::all);
  filter_->setWatchFilter(WatchFilter::watching);
  nav.toggleFilterDrawer();
  EXPECT_EQ(filter_->state().watchFilter, WatchFilter::watching);
}

TEST_F(ManagerNavigationTest, ClearingFiltersKeepsTheTabOrReturnsToThePlaylistTab) {
  DownloadManagerNavigation& nav = make();
  // Counted, not just flagged, so that one clear sending the request twice would fail the test
  // too.
  int searchCleared = 0;
  QObject::connect(&nav, &DownloadManagerNavigation::searchClearRequested, [&] { ++searchCleared; });
  filter_->selectTab(FilterTab::video);
  filter_->updateSearchQuery(QStringLiteral("x"));
  nav.openTikTokPost(QStringLiteral("p"));
  // Written directly to the provider with no playlist opened, so clearing has to empty the context
  // even though the navigation holds no key of its own.
  context_.set(QStringLiteral("user:z"));
  nav.clearManagerFilters(false);
  EXPECT_EQ(searchCleared, 1);
  // Clearing removes the query and the opened post but leaves the video tab chosen: for this brand
  // the tab is not one of the filters being cleared.
  EXPECT_EQ(filter_->state().selectedTab, FilterTab::video);
  EXPECT_FALSE(nav.selectedTikTokPostId());
  EXPECT_FALSE(context_.value());
  nav.selectPlaylistTab();
  // A platform chosen while in the playlist view: clearing must drop the platform and still end in
  // the playlist view, not in the history.
  filter_->selectPlatform(core::VideoPlatform::youtube);
  nav.clearManagerFilters(false);
  EXPECT_EQ(nav.view(), DownloadManagerView::playlist);
  EXPECT_FALSE(filter_->state().selectedPlatform);
}

TEST_F(ManagerNavigationTest, UnresolvedSelectionsDropAfterTheFrameUnlessChanged) {
  DownloadManagerNavigation& nav = make();
  nav.openPlaylist(item(QStringLiteral("user_gone")));
  nav.dropUnresolvedPlaylistAfterFrame(QStringLiteral("user:user_gone"));
  // The key is still there right after the call, because the drop is queued. A caller in the
  // middle of building its view therefore does not see the selection change under it.
  EXPECT_TRUE(nav.selectedPlaylistKey());
  frame();
  EXPECT_FALSE(nav.selectedPlaylistKey());
  EXPECT_FALSE(context_.value());
  // Dropping the playlist lands on the playlist root, not back in the history.
  EXPECT_EQ(nav.view(), DownloadManagerView::playlist);

  nav.openPlaylist(item(QStringLiteral("user_old")));
  nav.dropUnresolvedPlaylistAfterFrame(QStringLiteral("user:user_old"));
  // The queued drop names "user:user_old", but by the time it runs the selection is
  // "user:user_new". The keys differ, so the drop does nothing and the newer choice stays.
  nav.openPlaylist(item(QStringLiteral("user_new")));
  frame();
  EXPECT_EQ(nav.selectedPlaylistKey(), QStringLiteral("user:user_new"));

  selection_.set({1, 2, 3});
  // The first set is the selection the caller saw, the second what should be left of it. The
  // selection is still {1, 2, 3} when the event runs, so it becomes {1}.
  nav.trimSelectionAfterFrame({1, 2, 3}, {1});
  frame();
  EXPECT_EQ(selection_.value(), (QSet<qint64>{1}));
  selection_.set({1, 5});
  nav.trimSelectionAfterFrame({1, 5}, {1});
  // Changes the selection between the request and the event. {5, 6} is no longer the {1, 5} the
  // request was based on, so writing {1} would overwrite a newer choice; the trim is skipped.
  selection_.set({5, 6});
  frame();
  EXPECT_EQ(selection_.value(), (QSet<qint64>{5, 6}));
}

TEST_F(ManagerNavigationTest, TheFilterPanelShowsTheNewLanguageAsAFreshOneDoes) {
  DownloadManagerNavigation& navigation = make();
  // A date range outside the standard chips and two statuses give the panel more text to translate
  // than its resting state has.
  filter_->setDateRange(DownloadDateRange::yesterday);
  filter_->setStatusFilters({downloads::DownloadStatus::paused, downloads::DownloadStatus::failed});
  FilterPanelInputs inputs;
  inputs.filter = filter_->state();
  // The factory has to build the same panel on each call, with equal inputs and size, so that
  // language is the one thing that can differ between a switched panel and a fresh one.
  const QStringList differences = app::testing::liveSwitchDifferences([&] {
    auto* panel = new ManagerFilterPanel(navigation);
    panel->setInputs(inputs);
    panel->resize(900, 240);
    return panel;
  });
  // Joined into one string so that a failure prints the whole list of differences at once.
  EXPECT_EQ(differences.join(QLatin1Char('\n')).toStdString(), "");
}

TEST_F(ManagerNavigationTest, FilterPanelRowsByBrandAndTheirChips) {
  DownloadManagerNavigation& tarnu = make();
  ManagerFilterPanel panel(tarnu);
  // The panel draws from the inputs it is given, not from filter_. After a change to the filter,
  // the state is copied in again and setInputs called, as the owning view would do.
  FilterPanelInputs inputs;
  inputs.filter = filter_->state();
  panel.setInputs(inputs);
  // No downloads: no platform row.
  EXPECT_EQ(panel.rowCaptions(), (QStringList{QStringLiteral("home.dateLabel"), QStringLiteral("downloadFilter.statusFilter")}));
  filter_->setDateRange(DownloadDateRange::yesterday);
  inputs.filter = filter_->state();
  panel.setInputs(inputs);
  const QStringList dates = panel.chipLabels(QStringLiteral("home.dateLabel"));
  // Four standard ranges plus yesterday, which is added at the end because it is the current
  // choice. The star in front marks a selected chip.
  EXPECT_EQ(dates.size(), 5);
  EXPECT_TRUE(dates.back().startsWith(QLatin1Char('*')));
  // The click goes through the navigation to the filter state, so the result is read from filter_
  // without new inputs.
  ASSERT_TRUE(panel.clickChip(QStringLiteral("home.dateLabel"), displayName(DownloadDateRange::allTime)));
  EXPECT_EQ(filter_->state().dateRange, DownloadDateRange::allTime);

  filter_->setStatusFilters({downloads::DownloadStatus::paused, downloads::DownloadStatus::failed, downloads::DownloadStatus::queued});
  filter_->setWatchFilter(WatchFilter::watching);
  inputs.filter = filter_->state();
  panel.setInputs(inputs);
  // The All chip of the status row empties the statuses but is no general reset: the watch filter
  // set above must survive it.
  ASSERT_TRUE(panel.clickChip(QStringLiteral("downloadFilter.statusFilter"), l10n::translate(QStringLiteral("navigation.all"))));
  EXPECT_TRUE(filter_->state().statusFilters.isEmpty());
  EXPECT_EQ(filter_->state().watchFilter, WatchFilter::watching);

  DownloadManagerNavigation& pelmor = make(core::Brand::pelmor);
  ManagerFilterPanel pelmorPanel(pelmor);
  // On the playlist tab this brand's panel leaves out the file type row; the audio tab set next is
  // what gives the clear button something to undo.
  filter_->selectTab(FilterTab::playlist);
  inputs.filter = filter_->state();
  pelmorPanel.setInputs(inputs);
  EXPECT_FALSE(pelmorPanel.rowCaptions().contains(QStringLiteral("configDialog.fileType")));
  filter_->selectTab(FilterTab::audio);
  inputs.filter = filter_->state();
  pelmorPanel.setInputs(inputs);
  ASSERT_TRUE(pelmorPanel.clearAllButton());
  EXPECT_TRUE(pelmorPanel.clearAllButton()->isEnabled());
  // For this brand the tab counts as a filter, so clearing returns it from audio to all.
  pelmorPanel.clearAllButton()->click();
  EXPECT_EQ(filter_->state().selectedTab, FilterTab::all);
}

// The panel opens downwards from the top and closes back up, over its own full height: its rows
// are clipped, never squeezed; a close that is reversed half-way reopens from where it stood.
TEST_F(ManagerNavigationTest, TheFilterPanelGrowsFromTheTopAndShrinksAwayWithoutSqueezingItsRows) {
  ::app::testing::SteppedAnimations clock;
  DownloadManagerNavigation& navigation = make();
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  // No margins or spacing, so the heights read below belong to the reveal and the panel alone.
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* panel = new ManagerFilterPanel(navigation);
  auto* reveal = new ManagerPanelReveal(panel, &host);
  column->addWidget(reveal);
  // Takes up the rest of the 600 pixel host; without it the layout could stretch the reveal beyond
  // the height it animates to.
  column->addStretch(1);
  FilterPanelInputs inputs;
  inputs.filter = filter_->state();
  panel->setInputs(inputs);
  host.resize(900, 600);
  host.show();
  // A step of zero lets pending work settle without moving the animation on, so the checks that
  // follow see the starting state.
  clock.step(0);
  EXPECT_FALSE(reveal->isVisible());

  reveal->setOpen(true);
  clock.step(0);
  const int full = panel->sizeHint().height();
  // A nearly flat panel could not gain a pixel at every step, and the growth check in the loop
  // would fail for the wrong reason.
  ASSERT_GT(full, 40);
  EXPECT_TRUE(reveal->isVisible());
  EXPECT_EQ(reveal->height(), 0);
  int last = 0;
  for (int t = 40; t <= ManagerPanelReveal::durationMs; t += 40) {
    clock.step(40);
    SCOPED_TRACE(t);
    EXPECT_GT(reveal->height(), last);
    // The panel keeps its place and full height while the reveal around it is still short. That is
    // the difference between clipping rows and squeezing them.
    EXPECT_EQ(panel->geometry(), QRect(0, 0, reveal->width(), full));
    last = reveal->height();
  }
  // The loop may stop just short of the end when the duration is not a multiple of 40, so one more
  // step carries the animation past it.
  clock.step(40);
  EXPECT_EQ(reveal->height(), full);
  EXPECT_EQ(reveal->shown(), 1.0);

  // Half-way through closing, opened again: it grows from the height it had.
  reveal->setOpen(false);
  clock.step(0);
  clock.step(ManagerPanelReveal::durationMs / 2);
  const int midway = reveal->height();
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, full);
  EXPECT_EQ(panel->height(), full);
  reveal->setOpen(true);
  clock.step(0);
  // The animation restarts from the height it had. One pixel is allowed because a fraction of the
  // full height is rounded to whole pixels.
  EXPECT_NEAR(reveal->height(), midway, 1);
  clock.step(ManagerPanelReveal::durationMs + 40);
  EXPECT_EQ(reveal->height(), full);

  reveal->setOpen(false);
  // Counting from zero gives one step more than counting from 40 would, so the steps add up to
  // more than durationMs + 40 and the close is sure to have ended.
  for (int t = 0; t <= ManagerPanelReveal::durationMs + 40; t += 40) clock.step(40);
  EXPECT_FALSE(reveal->isVisible());
  EXPECT_EQ(reveal->shown(), 0.0);
  // Rebuilt rows while open keep the panel at its new full height.
  reveal->setOpen(true);
  clock.step(ManagerPanelReveal::durationMs + 40);
  filter_->setStatusFilters({downloads::DownloadStatus::failed});
  inputs.filter = filter_->state();
  // Having downloads and a platform brings in the platform row, so the panel's natural height
  // changes while it is open. The checks therefore ask for sizeHint() again and do not reuse the
  // height measured earlier.
  inputs.hasDownloads = true;
  inputs.availablePlatforms = {core::VideoPlatform::youtube};
  panel->setInputs(inputs);
  clock.step(0);
  EXPECT_EQ(panel->height(), panel->sizeHint().height());
  EXPECT_EQ(reveal->height(), panel->height());
}

// The selection bar fades to the newly selected tab and away from the old one over 300 ms; the
// first build shows the selected tab's bar at once.
TEST(ManagerTabMotion, TheSelectionBarFadesToTheNewTabAndAwayFromTheOld) {
  ::app::testing::SteppedAnimations clock;
  ManagerTabRow row(false, 14);
  ManagerTab all;
  all.labelKey = QStringLiteral("home.downloads.allTab");
  all.selected = true;
  ManagerTab video;
  video.labelKey = QStringLiteral("navigation.video");
  row.setTabs({all, video});
  row.show();
  clock.step(0);
  // Stops the test here if a button is missing, since the lines below index into the list.
  ASSERT_EQ(row.buttons().size(), 2);
  EXPECT_EQ(row.buttons()[0]->indicatorShown(), 1.0);
  EXPECT_EQ(row.buttons()[1]->indicatorShown(), 0.0);

  all.selected = false;
  video.selected = true;
  // Called on the same row, so this is a change of selection and not a first build; that is what
  // makes the bars fade instead of jumping.
  row.setTabs({all, video});
  clock.step(0);
  // At half the duration both bars must be strictly between 0 and 1, which shows that the two
  // fades overlap and that neither waits for the other.
  clock.step(ManagerTabButton::indicatorMs / 2);
  const qreal fadingIn = row.buttons()[1]->indicatorShown();
  const qreal fadingOut = row.buttons()[0]->indicatorShown();
  EXPECT_GT(fadingIn, 0.0);
  EXPECT_LT(fadingIn, 1.0);
  EXPECT_GT(fadingOut, 0.0);
  EXPECT_LT(fadingOut, 1.0);
  // A full duration on top of the half already run puts the clock well past the end, where both
  // values must be exact.
  clock.step(ManagerTabButton::indicatorMs);
  EXPECT_EQ(row.buttons()[1]->indicatorShown(), 1.0);
  EXPECT_EQ(row.buttons()[0]->indicatorShown(), 0.0);
}

TEST_F(ManagerNavigationTest, AChipBlendsToItsNewLookOnlyWhenItsSelectionChanged) {
  ::app::testing::SteppedAnimations clock;
  DownloadManagerNavigation& navigation = make();
  ManagerFilterPanel panel(navigation);
  FilterPanelInputs inputs;
  inputs.filter = filter_->state();
  inputs.statusCounts = {{downloads::DownloadStatus::failed, 2}};
  panel.setInputs(inputs);
  panel.show();
  clock.step(0);
  // Names the chips that are blending right now. The labels are sorted so that the order of child
  // widgets does not matter; an expected list must be in sorted order as well.
  const auto transitioning = [&panel] {
    QStringList out;
    for (ManagerFilterChip* chip : panel.findChildren<ManagerFilterChip*>()) {
      if (chip->isVisible() && chip->isTransitioning()) out.append(chip->property("chipLabel").toString());
    }
    out.sort();
    return out;
  };
  // The first build and a count that changed alone: nothing blends.
  EXPECT_TRUE(transitioning().isEmpty());
  // The count goes from 2 to 3 with the selection untouched. The label changes, but a blend here
  // would make chips flicker whenever a download changes status.
  inputs.statusCounts = {{downloads::DownloadStatus::failed, 3}};
  panel.setInputs(inputs);
  clock.step(0);
  EXPECT_TRUE(transitioning().isEmpty());

  // A date chosen: the chip that lost the selection and the one that took it.
  ASSERT_TRUE(panel.clickChip(QStringLiteral("home.dateLabel"), displayName(DownloadDateRange::today)));
  inputs.filter = filter_->state();
  panel.setInputs(inputs);
  clock.step(0);
  EXPECT_EQ(transitioning(), (QStringList{displayName(DownloadDateRange::allTime), displayName(DownloadDateRange::today)}));
  // Drawn part of the way through, and at rest again after 300 ms.
  clock.step(ManagerFilterChip::transitionMs / 2);
  // Painting half-way through exercises the code that draws the mixed look, which the state checks
  // alone would not reach.
  for (ManagerFilterChip* chip : panel.findChildren<ManagerFilterChip*>()) {
    if (chip->isTransitioning()) EXPECT_FALSE(chip->grab().isNull());
  }
  clock.step(ManagerFilterChip::transitionMs);
  EXPECT_TRUE(transitioning().isEmpty());

  // A failed status with its count toggled on: that chip blends, counted label and all.
  const QString failed = panel.chipLabels(QStringLiteral("downloadFilter.statusFilter")).filter(displayLabel(downloads::DownloadStatus::failed)).value(0);
  // value(0) gives an empty string when no label matches, so a missing chip is caught here and not
  // as a puzzling failed click.
  ASSERT_FALSE(failed.isEmpty());
  ASSERT_TRUE(panel.clickChip(QStringLiteral("downloadFilter.statusFilter"), failed));
  inputs.filter = filter_->state();
  // The count moves from 3 to 4 in the same update as the selection, so the chip must be
  // recognised as the same one although its label text is new.
  inputs.statusCounts = {{downloads::DownloadStatus::failed, 4}};
  panel.setInputs(inputs);
  clock.step(0);
  const QStringList blending = transitioning();
  EXPECT_TRUE(blending.contains(l10n::translate(QStringLiteral("navigation.all"))));
  // Exactly one match: the chip with the old count must not linger beside the one with the new
  // count.
  EXPECT_EQ(blending.filter(displayLabel(downloads::DownloadStatus::failed)).size(), 1);
}

// Lives at namespace scope because the update handler is a plain function pointer and cannot carry
// any state of its own.
QList<QString> announcedNames;
void recordNames(QAccessibleEvent* event) {
  // The handler receives events for the whole application, so it keeps name changes of the status
  // label and drops the rest.
  if (event->type() == QAccessible::NameChanged && event->object() &&
      event->object()->objectName() == QStringLiteral("download_results_status")) {
    // An event without an interface still adds an empty entry, so the number of announcements
    // stays right and the text comparison fails visibly.
    announcedNames.append(event->accessibleInterface() ? event->accessibleInterface()->text(QAccessible::Name)
                                                       : QString());
  }
}

// Qt hands accessibility events to an update handler only while the platform's accessibility is
// on, which takes an accessibility bus: the check runs in a child process started over one.
TEST(ManagerResultsAnnouncer, FastTypingGivesOneNameChangeAfterTheLastKey) {
  // One test body plays two roles. With the variable set it is the child and does the real check;
  // without it, it is the parent, which starts the bus and then the child.
  if (qEnvironmentVariableIsSet("APP_A11Y_CHILD")) {
    ASSERT_TRUE(app::testing::runUntil([] { return QAccessible::isActive(); }, std::chrono::seconds(20)))
        << "accessibility did not come on";
    QAccessible::installUpdateHandler(&recordNames);
    announcedNames.clear();
    {
      ManagerResultsAnnouncer announcer;
      // Four counts 60 ms apart, like results shrinking while someone types. Each update has to
      // restart the wait, so nothing may be announced by the end of the loop.
      for (int count : {40, 20, 8, 3}) {
        announcer.update(true, count);
        QTest::qWait(60);
      }
      EXPECT_TRUE(announcedNames.isEmpty());
      EXPECT_TRUE(announcer.statusLabel()->accessibleName().isEmpty());
      QTest::qWait(ManagerResultsAnnouncer::delayMs + 100);
      const QString expected = l10n::translate(QStringLiteral("home.searchResultsCount"),
                                               {{QStringLiteral("count"), QStringLiteral("3")}});
      // One entry, holding the last count: 40, 20 and 8 were replaced before their wait ran out.
      EXPECT_EQ(announcedNames, QList<QString>{expected});
      EXPECT_EQ(announcer.statusLabel()->accessibleName(), expected);
      EXPECT_EQ(announcer.announcement(), expected);
      // The same count again after a pause is announced again; leaving the search clears it.
      announcer.update(true, 4);
      // Follows the 4 at once, so 4 is not announced. The text for 3 equals the one already
      // spoken, yet a second name change must arrive, which brings the total to 2.
      announcer.update(true, 3);
      QTest::qWait(ManagerResultsAnnouncer::delayMs + 100);
      EXPECT_EQ(announcedNames.size(), 2);
      // Leaving the search empties the text immediately; there is no wait before the check.
      announcer.update(false, 3);
      EXPECT_TRUE(announcer.announcement().isEmpty());
    }
    QAccessible::installUpdateHandler(nullptr);
    // Returning here keeps the child from going on to the parent's part and starting a child of
    // its own.
    return;
  }
  QProcess bus;
  bus.setProcessChannelMode(QProcess::ForwardedChannels);
  bus.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
  ASSERT_TRUE(bus.waitForStarted()) << "at-spi-bus-launcher is missing";
  const QString service = QStringLiteral("org.a11y.Bus");
  // A started launcher is not yet a usable bus, so the wait is for its name to appear on the
  // session bus. The child is started after that.
  EXPECT_TRUE(app::testing::runUntil(
      [&] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value(); },
      std::chrono::seconds(20)));
  QProcess child;
  QProcessEnvironment environment = app::testing::childTestEnvironment();
  environment.insert(QStringLiteral("APP_A11Y_CHILD"), QStringLiteral("1"));
  environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
  child.setProcessEnvironment(environment);
  // GoogleTest's messages and anything on the error stream end up in one text, which the checks
  // below print on failure.
  child.setProcessChannelMode(QProcess::MergedChannels);
  // Runs this same executable again with a filter that spells out this test's name. Renaming the
  // test means changing the filter too.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=ManagerResultsAnnouncer.FastTypingGivesOneNameChangeAfterTheLastKey")});
  ASSERT_TRUE(child.waitForStarted());
  EXPECT_TRUE(app::testing::runUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
  const QByteArray output = child.readAll();
  EXPECT_EQ(child.exitCode(), 0) << output.constData();
  // The exit code alone is not enough: a filter that matches nothing can also end with 0. This
  // line proves that one test really ran in the child.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
  bus.terminate();
  bus.waitForFinished(10000);
}

}  // namespace
}  // namespace app::download_views::manager
