// The discovery tab in a real window over the real feeds and a yt-dlp stand-in: the feed each
// state chooses, the category chips, the recent searches, the popular topics, the failure with
// its retry, and video rows that preview and download through the screen.

#include "features/explore/ui/screen/youtube_discovery_view.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/explore/data/recent_searches_service.h"
#include "features/explore/ui/recent_searches_notifier.h"
#include "features/explore/ui/results/video_preview_dialog.h"
#include "features/explore/ui/results/youtube_result_delegate.h"
#include "features/explore/ui/screen/explore_chips.h"
#include "features/explore/public/youtube_search_repository.h"
#include "support/await_task.h"
#include "support/language_switch_check.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QScroller>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using Kind = DiscoveryFeedSection::Kind;

// The id doubles as the title and ends the link, so results made from different ids differ in all
// three fields, and comparing lists shows which feed a section took its items from.
YouTubeSearchResult video(const QString& id) {
  YouTubeSearchResult r;
  r.id = id;
  r.title = id;
  r.url = QStringLiteral("https://www.youtube.com/watch?v=") + id;
  return r;
}

// Builds one feed snapshot without running anything. The error is set only when asked for, so an
// empty list can stand with or without a failure, a difference the choice of section depends on.
ExploreFeedState feed(bool loading, QList<YouTubeSearchResult> results, bool error = false) {
  ExploreFeedState state;
  state.isLoading = loading;
  state.results = std::move(results);
  if (error) state.error = QStringLiteral("yt-dlp is not available");
  return state;
}

// Calls the choice directly with hand-made states, so no window, process or timing is involved.
// The first table has no category chosen, the second has one.
TEST(DiscoveryFeedSectionTest, EachStateOfTheFeedsChoosesItsSection) {
  const QList<YouTubeSearchResult> mix{video(QStringLiteral("m1"))};
  const QList<YouTubeSearchResult> top{video(QStringLiteral("t1"))};
  // Each row gives two feed states and the section expected from them. Videos from either feed
  // win: a failed mix beside one trending result still gives videos with error false, and an idle
  // trending list counts as refreshing while the empty mix loads. Without videos, a running load
  // gives loading with refreshing false, a failure gives status with error true, and two idle
  // empty feeds give the topics.
  const struct {
    const char* name;
    ExploreFeedState mixed;
    ExploreFeedState trending;
    Kind kind;
    QList<YouTubeSearchResult> items;
    bool refreshing;
    bool error;
  } cases[] = {
      {"the mix first", feed(false, mix), feed(false, top), Kind::videos, mix, false, false},
      {"the mix reloading", feed(true, mix), feed(false, top), Kind::videos, mix, true, false},
      {"a failed mix gives way to trending", feed(false, {}, true), feed(false, top), Kind::videos, top, false, false},
      {"an empty mix still loading over trending", feed(true, {}), feed(false, top), Kind::videos, top, true, false},
      {"trending reloading", feed(false, {}), feed(true, top), Kind::videos, top, true, false},
      {"both empty: the topics", feed(false, {}), feed(false, {}), Kind::popular, {}, false, false},
      {"both done, one failed", feed(false, {}), feed(false, {}, true), Kind::status, {}, false, true},
      {"one still loading", feed(true, {}), feed(false, {}), Kind::loading, {}, false, false},
  };
  for (const auto& c : cases) {
    // With no category there is no category feed either, so the null pointer goes together with
    // nullopt. The row's name is streamed into each check below because all rows share the same
    // lines.
    const DiscoveryFeedSection section = chooseDiscoverySection(std::nullopt, nullptr, c.mixed, c.trending);
    EXPECT_EQ(section.kind, c.kind) << c.name;
    EXPECT_EQ(section.items, c.items) << c.name;
    EXPECT_EQ(section.refreshing, c.refreshing) << c.name;
    EXPECT_EQ(section.error, c.error) << c.name;
    // Without a category the title is a translation key and not yet text; the window tests below
    // see it on screen as "Trending".
    EXPECT_EQ(section.title, QStringLiteral("youtubeSearch.trendingTitle")) << c.name;
  }
  // A category's own feed, titled by its stored name.
  const ExploreFeedState ignored = feed(false, mix);
  // A chosen category stands alone. The mix passed beside it holds a video that could be shown,
  // yet an empty category gives loading while it runs and status once it is idle, neither the mix
  // nor the popular topics.
  const struct {
    ExploreFeedState category;
    Kind kind;
    bool refreshing;
    bool error;
  } categories[] = {
      {feed(false, top), Kind::videos, false, false},
      {feed(true, top), Kind::videos, true, false},
      {feed(true, {}), Kind::loading, false, false},
      {feed(false, {}), Kind::status, false, false},
      {feed(false, {}, true), Kind::status, false, true},
  };
  for (const auto& c : categories) {
    const DiscoveryFeedSection section =
        chooseDiscoverySection(QStringLiteral("Music"), &c.category, ignored, ignored);
    EXPECT_EQ(section.kind, c.kind);
    EXPECT_EQ(section.refreshing, c.refreshing);
    EXPECT_EQ(section.error, c.error);
    EXPECT_EQ(section.title, QStringLiteral("Music"));
    // A category's stored name is already the text to show, so it must not be marked as a key to
    // look up.
    EXPECT_FALSE(section.titleIsKey);
  }
}

// Appends its last argument to "calls" and prints two videos of the query; with the file "empty"
// in the folder it prints nothing, and the category "Science" finds nothing.
QString writeDiscoveryTool(const QString& folder) {
  const QString path = QDir(folder).filePath(QStringLiteral("yt-dlp"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  // arg() fills the lowest-numbered marker, %1, wherever it occurs, so the shell's own %s and %02d
  // come through untouched. For a last argument ending in ":Music" the prefix is cut, the tag is
  // "Music", padding to nine characters gives "Musicxxxx", and the two ids are "Musicxxxx01" and
  // "Musicxxxx02", eleven characters each. Queries that agree in their first six letters and
  // digits get the same ids. The call is logged before either early exit, so runs that find
  // nothing are counted too.
  file.write(QStringLiteral(R"SH(#!/bin/bash
last="${@: -1}"
printf '%s\n' "$last" >> '%1/calls'
if [[ -e '%1/empty' ]]; then exit 0; fi
q="${last#ytsearch*:}"
if [[ "$q" == Science ]]; then exit 0; fi
tag=$(printf '%s' "$q" | tr -cd 'A-Za-z0-9' | head -c 6)
for i in 1 2; do
  id=$(printf '%-9s%02d' "$tag" "$i" | tr ' ' 'x')
  printf '{"id":"%s","title":"%s video %s","duration":65,"channel":"Chan","view_count":1200,"url":"https://www.youtube.com/watch?v=%s"}\n' "$id" "$q" "$i" "$id"
done
)SH").arg(folder).toUtf8());
  // Closing writes out the buffered script before anything runs it. Linux also refuses to execute
  // a file that is still open for writing.
  file.close();
  // The owner's execute bit is what lets the file be started as a program; a newly created file
  // does not have it.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// Owns everything a view needs and records what the view asks for. The view gets raw pointers to
// feeds, recent and pending, so it must be destroyed before them; the folder comes first and so
// outlives the members that use its files. Lambdas capture this, so the fixture has to stay where
// it was built.
struct DiscoveryFixture {
  testing::TempDir folder;
  std::shared_ptr<const YouTubeSearchRepository> repository;
  // Read afresh at each request for the repository, so a change takes effect from the next request
  // on, without rebuilding the feeds.
  bool broken = false;
  std::unique_ptr<ExploreFeeds> feeds;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  std::unique_ptr<RecentSearchesNotifier> recent;
  std::shared_ptr<downloads::DownloadProgressRegistry> progress = std::make_shared<downloads::DownloadProgressRegistry>();
  downloads::DownloadIdSetProvider pending;
  // Filled by the view's search callback in call order; the tests compare it to learn both what
  // was searched and that nothing else was.
  QStringList searches;
  QStringList downloads;
  std::unique_ptr<YouTubeDiscoveryView> view;

  // The strings in stored become the saved recent searches, first one first. With empty set, the
  // marker file is in place before any feed exists, so even the first run of the tool prints
  // nothing.
  explicit DiscoveryFixture(const QStringList& stored = {}, bool empty = false) {
    EXPECT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    if (empty) touch(QStringLiteral("empty"));
    YouTubeSearchRepository::Config config;
    config.ytDlpPath = writeDiscoveryTool(folder.path());
    repository = std::make_shared<const YouTubeSearchRepository>(config);
    ExploreFeedDependencies deps;
    // A failure here comes back as a result and not as an exception, and without starting the
    // tool, so a broken repository leaves no line in "calls".
    deps.repository = [this]() -> QCoro::Task<ExploreFeedDependencies::RepositoryResult> {
      if (broken) {
        co_return ExploreFeedDependencies::RepositoryResult::failure(
            std::make_shared<const core::PlainException>(QStringLiteral("yt-dlp is not available")));
      }
      co_return ExploreFeedDependencies::RepositoryResult::success(repository);
    };
    // A fixed date and territory keep whatever the feeds derive from them the same on every day
    // and machine.
    deps.today = [] { return QDate(2020, 1, 1); };
    deps.localeTerritory = [] { return QStringLiteral("US"); };
    feeds = std::make_unique<ExploreFeeds>(deps);
    const QString path = folder.filePath(QStringLiteral("preferences.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QStringList quoted;
    // The strings are quoted but not escaped, so a stored search must not contain a quote or a
    // backslash. The list a, b becomes "a","b" between the brackets, and an empty list leaves a
    // valid empty array.
    for (const QString& s : stored) quoted << QStringLiteral("\"%1\"").arg(s);
    file.write(QStringLiteral(R"({"youtube_recent_searches": [%1]})").arg(quoted.join(u',')).toUtf8());
    // The store opens the same path next, so the text has to be completely written by now.
    file.close();
    preferences::PreferenceStore::Options options;
    options.filePath = path;
    // Opening is asynchronous; awaitTask waits for it here, and dataOrThrow ends the construction
    // if the store could not be opened.
    preferences = testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    recent = std::make_unique<RecentSearchesNotifier>(std::make_shared<RecentSearchesService>(preferences));
    YouTubeDiscoveryView::Dependencies viewDeps;
    viewDeps.feeds = feeds.get();
    viewDeps.recentSearches = recent.get();
    // The address of pending is handed over, while progress is shared. The two null entries are
    // parts of the row dependencies that these tests do without.
    viewDeps.rows = {nullptr, progress, nullptr, &pending};
    viewDeps.search = [this](const QString& q) { searches << q; };
    viewDeps.download = [this](const QString& url) { downloads << url; };
    view = std::make_unique<YouTubeDiscoveryView>(std::move(viewDeps));
    view->resize(1100, 800);
    view->show();
    // The tests click, grab pictures and ask isVisible(), all of which need a window that is
    // really on screen.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  // The view goes first by an explicit step, so its safety does not hang on the order in which the
  // members are declared.
  ~DiscoveryFixture() { view.reset(); }
  // Opening for writing is enough to create an empty file, and the tool looks only at whether the
  // file exists.
  void touch(const QString& name) const {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // Each run adds one line, so the number of non-empty lines is the number of runs: "a\nb\n"
  // splits into two parts once the empty tail is skipped. No file yet means no run, hence 0.
  int calls() const {
    QFile file(folder.filePath(QStringLiteral("calls")));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return int(QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts).size());
  }
  // Finds a chip by its object name, which is built from the English category name and so does not
  // depend on the language. The result is null when no such chip exists.
  CategoryTabChip* chip(const QString& name) const {
    return view->findChild<CategoryTabChip*>(QStringLiteral("discovery-category-") + name);
  }
  // The kind alone is not enough to wait for: videos can already show while a load is still
  // running and about to replace them. Waiting for refreshing to end keeps later checks on a list
  // that stays put.
  bool settled(Kind kind) const { return view->section().kind == kind && !view->section().refreshing; }
};

// The chips' looks after each change has run its course: a hover lifts or lights a chip and
// leaving brings back the resting picture; a selection made or undone ends exactly as a chip made
// in that state; a chip off screen ignores the pointer.
TEST(DiscoveryChipsTest, EveryChangeOfLookEndsInTheStateItAnimatesTo) {
  // Both themes are run because the looks are compared as pixels, and a change could be lost in
  // one set of colours and plain in the other.
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::dorvick)
                                : theme::AppTheme::lightTheme(core::Brand::dorvick));
    QWidget host;
    host.resize(420, 200);
    const QRgb own = 0xFF16A34A;
    // Three chips with the same label, icon and colour: one goes through the changes, one stays at
    // rest and one is created selected. The last two are the pictures the first must match.
    auto* moving = new CategoryTabChip(QStringLiteral("Gaming"), int(controls::AppGlyph::tv), own, false, {}, &host);
    auto* resting = new CategoryTabChip(QStringLiteral("Gaming"), int(controls::AppGlyph::tv), own, false, {}, &host);
    auto* chosen = new CategoryTabChip(QStringLiteral("Gaming"), int(controls::AppGlyph::tv), own, true, {}, &host);
    auto* recent = new RecentSearchChip(QStringLiteral("lofi beats"), {}, {}, &host);
    auto* recentResting = new RecentSearchChip(QStringLiteral("lofi beats"), {}, {}, &host);
    int y = 0;
    // All three get the same 160 by 36 size, at y 0, 40 and 80, since pictures of different sizes
    // could not be equal.
    for (QWidget* chip : {static_cast<QWidget*>(moving), static_cast<QWidget*>(resting), static_cast<QWidget*>(chosen)}) {
      chip->setGeometry(0, y, 160, 36);
      y += 40;
    }
    recent->setGeometry(200, 0, 180, 36);
    recentResting->setGeometry(200, 40, 180, 36);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // grab() draws the widget by itself, so where a chip stands in the host does not affect the
    // comparison.
    const auto picture = [](QWidget* chip) { return chip->grab().toImage(); };
    // The event goes straight to the chip and is handled before sendEvent returns, so the test
    // does not depend on where the real pointer is.
    const auto enter = [](QWidget* chip) {
      QEnterEvent event(QPointF(10, 10), QPointF(10, 10), chip->mapToGlobal(QPointF(10, 10)));
      QApplication::sendEvent(chip, &event);
    };
    const auto leave = [](QWidget* chip) {
      QEvent event(QEvent::Leave);
      QApplication::sendEvent(chip, &event);
    };
    // The later comparisons mean something only if both chips start out the same, so the test
    // stops here if they do not.
    ASSERT_EQ(picture(moving), picture(resting));

    enter(moving);
    // Read directly after the event: a value below 1.0 shows that the look is animated and has not
    // jumped to its end.
    EXPECT_LT(moving->hoverProgress(), 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return moving->hoverProgress() == 1.0; }, 2000));
    EXPECT_NE(picture(moving), picture(resting));
    leave(moving);
    ASSERT_TRUE(QTest::qWaitFor([&] { return moving->hoverProgress() == 0.0; }, 2000));
    EXPECT_EQ(picture(moving), picture(resting));

    moving->setSelected(true);
    EXPECT_LT(moving->selectionProgress(), 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return moving->selectionProgress() == 1.0; }, 2000));
    // The chosen chip has not been animated, so equality shows that the animation leaves no trace,
    // such as a blend that stops just short.
    EXPECT_EQ(picture(moving), picture(chosen));
    moving->setSelected(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return moving->selectionProgress() == 0.0; }, 2000));
    EXPECT_EQ(picture(moving), picture(resting));

    enter(recent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recent->hoverProgress() == 1.0; }, 2000));
    EXPECT_NE(picture(recent), picture(recentResting));
    leave(recent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recent->hoverProgress() == 0.0; }, 2000));
    EXPECT_EQ(picture(recent), picture(recentResting));

    // Off screen: the pointer changes nothing.
    moving->hide();
    recent->hide();
    enter(moving);
    enter(recent);
    // Gives anything the events may have queued a chance to run, so that the zeros below are not
    // merely read too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(moving->hoverProgress(), 0.0);
    EXPECT_EQ(recent->hoverProgress(), 0.0);
  }
  // The theme belongs to the whole application, so it is put back for the tests that follow in the
  // same process.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
}

TEST(YouTubeDiscoveryViewTest, ACategoryChipSwitchesTheFeedAndTappingItAgainGoesBackAtOnce) {
  DiscoveryFixture f;
  ASSERT_EQ(f.view->categoryChips().size(), 13);
  // The feeds start real processes, so the limit is generous; the wait ends as soon as the
  // condition holds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.settled(Kind::videos); }, 20000));
  EXPECT_EQ(f.view->sectionTitle()->text(), QStringLiteral("Trending"));
  EXPECT_TRUE(f.view->videoList()->isVisible());
  EXPECT_GT(f.view->model()->rowCount(), 0);
  // A copy taken while the mix shows, to compare with what returns after the category is switched
  // off.
  const QList<YouTubeSearchResult> mixed = f.view->section().items;

  QTest::mouseClick(f.chip(QStringLiteral("Music")), Qt::LeftButton);
  // Checked without waiting: the selection changes within the click, and only the videos arrive
  // later.
  EXPECT_EQ(f.feeds->selectedCategory(), std::optional<QString>(QStringLiteral("Music")));
  EXPECT_TRUE(f.chip(QStringLiteral("Music"))->isSelected());
  // The title has to be part of the condition, because the mix that showed before the click is
  // also a settled list of videos.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.settled(Kind::videos) && f.view->section().title == "Music"; }, 20000));
  EXPECT_EQ(f.view->sectionTitle()->text(), QStringLiteral("Music"));
  // The tool prints two videos for a query, and a category shows one search.
  EXPECT_EQ(f.view->model()->rowCount(), 2);

  // The selected chip again: the mix shows at once, with no new run.
  const int runs = f.calls();
  QTest::mouseClick(f.chip(QStringLiteral("Music")), Qt::LeftButton);
  EXPECT_FALSE(f.feeds->selectedCategory().has_value());
  EXPECT_FALSE(f.chip(QStringLiteral("Music"))->isSelected());
  EXPECT_EQ(f.view->section().items, mixed);
  EXPECT_EQ(f.calls(), runs);

  // A category whose search finds nothing says so under its English name.
  QTest::mouseClick(f.chip(QStringLiteral("Science")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->section().kind == Kind::status; }, 20000));
  EXPECT_EQ(f.view->sectionTitle()->text(), QStringLiteral("Science"));
  EXPECT_EQ(f.view->statusText()->text(), QStringLiteral("No videos found"));
  // Finding nothing is not an error, so the status appears without a retry.
  EXPECT_FALSE(f.view->retryButton()->isVisible());
}

TEST(YouTubeDiscoveryViewTest, RecentSearchesShowEightChipsThatSearchRemoveAndClear) {
  QStringList twelve;
  // Twelve is more than the eight chips shown, so removing one leaves others waiting to fill the
  // gap.
  for (int i = 1; i <= 12; ++i) twelve << QStringLiteral("query %1").arg(i);
  DiscoveryFixture f(twelve);
  ASSERT_TRUE(f.view->recentSection()->isVisible());
  QList<QAbstractButton*> chips = f.view->recentChips();
  ASSERT_EQ(chips.size(), 8);
  // Clicks 20 pixels from the left edge and not at the centre, the default, to hit the text part
  // of the chip and keep off its remove button.
  QTest::mouseClick(chips[1], Qt::LeftButton, {}, QPoint(20, chips[1]->height() / 2));
  EXPECT_EQ(f.searches, QStringList{QStringLiteral("query 2")});
  // The remove button removes that one only and searches nothing.
  auto* remove = chips[0]->findChild<QAbstractButton*>(QStringLiteral("recent-search-remove"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->toolTip(), QStringLiteral("Delete"));
  QTest::mouseClick(remove, Qt::LeftButton);
  // Removing is not finished when the click returns, so the list is waited for: 12 less 1 leaves
  // 11.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.recent->searches().size() == 11; }, 5000));
  EXPECT_FALSE(f.recent->searches().contains(QStringLiteral("query 1")));
  EXPECT_EQ(f.searches.size(), 1);
  // Still eight chips: "query 1" is gone and "query 9" moves up into the last place. The view is
  // asked for its chips again, as the list taken earlier describes the row before the removal.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->recentChips().size() == 8; }, 5000));
  // Clear, with no question asked: the section goes.
  QTest::mouseClick(f.view->clearRecentButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.view->recentSection()->isVisible(); }, 5000));
  EXPECT_TRUE(f.recent->searches().isEmpty());
}

TEST(YouTubeDiscoveryViewTest, EmptyFeedsShowThePopularTopicsWhichSearchTheEnglishTopicInAnyLanguage) {
  DiscoveryFixture f({}, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->section().kind == Kind::popular; }, 20000));
  EXPECT_FALSE(f.view->statusText()->isVisible());
  EXPECT_FALSE(f.view->recentSection()->isVisible());
  ASSERT_EQ(f.view->topicChips().size(), 8);
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("de")));
  // Qt tells widgets about a new language through events, so these are delivered before the click.
  QCoreApplication::processEvents();
  QTest::mouseClick(f.view->topicChips()[0], Qt::LeftButton);
  // The label follows the language but the query does not: under German the first topic still
  // searches its English text.
  EXPECT_EQ(f.searches, QStringList{QStringLiteral("Lo-Fi Hip Hop")});
  for (CategoryTabChip* chip : f.view->topicChips()) EXPECT_FALSE(chip->isSelected());
  // The localization layer is one shared instance, so English has to be restored for the tests
  // that follow.
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
}

TEST(YouTubeDiscoveryViewTest, AFailedFeedShowsTheErrorAndItsRetryLoadsBothFeedsAgain) {
  auto f = std::make_unique<DiscoveryFixture>();
  // The fixture's own view goes, since it shows feeds that work; the fixture stays for its tool,
  // its repository and its flag.
  f->view.reset();
  f->broken = true;
  // A fresh set of feeds that fail.
  ExploreFeedDependencies deps;
  DiscoveryFixture* fixture = f.get();
  deps.repository = [fixture]() -> QCoro::Task<ExploreFeedDependencies::RepositoryResult> {
    if (fixture->broken) {
      co_return ExploreFeedDependencies::RepositoryResult::failure(
          std::make_shared<const core::PlainException>(QStringLiteral("yt-dlp is not available")));
    }
    co_return ExploreFeedDependencies::RepositoryResult::success(fixture->repository);
  };
  deps.localeTerritory = [] { return QStringLiteral("US"); };
  // Declared after the fixture and before the view, so on leaving the test the view goes first,
  // then these feeds, then the fixture their lambda points to.
  ExploreFeeds failing(deps);
  YouTubeDiscoveryView::Dependencies viewDeps;
  viewDeps.feeds = &failing;
  viewDeps.rows = {nullptr, f->progress, nullptr, &f->pending};
  YouTubeDiscoveryView view(std::move(viewDeps));
  view.resize(1000, 700);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.section().kind == Kind::status; }, 20000));
  EXPECT_TRUE(view.section().error);
  EXPECT_EQ(view.statusText()->text(), QStringLiteral("Error"));
  // A failure changes the content and not the heading, which stays that of the feed.
  EXPECT_EQ(view.sectionTitle()->text(), QStringLiteral("Trending"));
  ASSERT_TRUE(view.retryButton()->isVisible());
  EXPECT_EQ(view.retryButton()->text(), QStringLiteral("Try again"));
  // The lambda reads the flag at each request, so the retry succeeds with the same feeds and the
  // same view.
  f->broken = false;
  QTest::mouseClick(view.retryButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.section().kind == Kind::videos && !view.section().refreshing; }, 20000));
}

TEST(YouTubeDiscoveryViewTest, ARowOpensItsPreviewAndBothDownloadsGoThroughTheScreen) {
  DiscoveryFixture f;
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.settled(Kind::videos); }, 20000));
  QListView* list = f.view->videoList();
  const QModelIndex first = f.view->model()->index(0);
  // The link is copied before any click, so it can be compared even if the model changes later.
  const QString url = f.view->model()->resultAt(0)->url;
  const QRect rect = list->visualRect(first);
  ASSERT_TRUE(rect.isValid());
  // The row's own download button.
  const YouTubeResultDelegate::Geometry g =
      YouTubeResultDelegate::geometryOf(rect, false, ResultAction::download, Qt::LeftToRight);
  // The download button is painted by the delegate and is no widget of its own, so the click goes
  // to the viewport at the spot the delegate's geometry gives. The direction and action passed
  // there must match the row as shown, or the click lands elsewhere.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, g.action.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.downloads.size() == 1; }, 5000));
  EXPECT_EQ(f.downloads.first(), url);
  // A tap on the row previews it; the preview's download closes it and downloads the same link.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, g.text.center());
  VideoPreviewDialog* preview = nullptr;
  // The assignment inside the condition keeps the dialog for the next line; findChild gives null
  // until the dialog exists, and the visibility test runs only after that.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (preview = f.view->findChild<VideoPreviewDialog*>()) && preview->isVisible(); }, 5000));
  QTest::mouseClick(preview->downloadButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.downloads.size() == 2; }, 5000));
  EXPECT_EQ(f.downloads.last(), url);
}

TEST(YouTubeDiscoveryViewTest, AShortPageStillTakesADragAndComesToRestAfterIt) {
  DiscoveryFixture f({}, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.settled(Kind::popular); }, 20000));
  auto* scroll = f.view->findChild<QScrollArea*>(QStringLiteral("discovery-scroll"));
  ASSERT_NE(scroll, nullptr);
  // Nothing to scroll: a page that scrolled only when it had to would ignore the press.
  ASSERT_EQ(scroll->verticalScrollBar()->maximum(), 0);
  // QScroller keeps one scroller per target, so this is the one the page itself uses.
  QScroller* scroller = QScroller::scroller(scroll->viewport());
  // Time in milliseconds is supplied by hand, so the speed of the drag does not depend on how fast
  // the test runs.
  qint64 at = 0;
  scroller->handleInput(QScroller::InputPress, QPointF(300, 200), at);
  ASSERT_EQ(scroller->state(), QScroller::Pressed);
  // Twelve moves of 25 pixels, 16 ms apart, go from y 200 to 500 in 192 ms, far enough to be taken
  // as a drag and not a tap.
  for (int step = 1; step <= 12; ++step) {
    at += 16;
    scroller->handleInput(QScroller::InputMove, QPointF(300, 200 + step * 25), at);
  }
  EXPECT_EQ(scroller->state(), QScroller::Dragging);
  scroller->handleInput(QScroller::InputRelease, QPointF(300, 500), at + 16);
  // The page was pulled past its end, so it has to spring back after the release; a scroller stuck
  // in another state would run into the limit.
  ASSERT_TRUE(QTest::qWaitFor([&] { return scroller->state() == QScroller::Inactive; }, 5000));
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
}

TEST(YouTubeDiscoveryViewTest, ALiveLanguageSwitchLeavesNoOldText) {
  // One saved search together with empty feeds puts the recent section and the popular topics on
  // the page, so the texts of both are compared.
  DiscoveryFixture f({QStringLiteral("cats")}, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->section().kind == Kind::popular; }, 20000));
  f.view.reset();
  // The lambda builds a fresh view over the same feeds and searches whenever it is called, so the
  // views differ in how they came to their language and not in their data.
  const QStringList differences = testing::liveSwitchDifferences([&]() -> QWidget* {
    YouTubeDiscoveryView::Dependencies deps;
    deps.feeds = f.feeds.get();
    deps.recentSearches = f.recent.get();
    deps.rows = {nullptr, f.progress, nullptr, &f.pending};
    auto* view = new YouTubeDiscoveryView(std::move(deps));
    view->resize(1000, 700);
    return view;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(u'\n').toStdString();
}

TEST(YouTubeDiscoveryViewTest, TheViewDrawsInEveryBrandThemeAndDirection) {
  DiscoveryFixture f({QStringLiteral("lofi beats"), QStringLiteral("cats")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.settled(Kind::videos); }, 20000));
  // A chosen category puts a selected chip into the pictures beside the hovered and resting ones.
  QTest::mouseClick(f.chip(QStringLiteral("Gaming")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.settled(Kind::videos) && f.view->section().title == "Gaming"; }, 20000));
  // Pictures are saved only when this variable names a folder; otherwise the loop just draws and
  // checks.
  const QString folder = qEnvironmentVariable("EXPLORE_RESULTS_SHOTS");
  // Four brands, two themes and two directions make sixteen pictures.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        f.view->setLayoutDirection(direction);
        // One category chip and one recent search under the pointer, in their hovered look.
        for (QAbstractButton* hovered : {static_cast<QAbstractButton*>(f.chip(QStringLiteral("Music"))),
                                         f.view->recentChips().value(0)}) {
          // value(0) gives null for an empty list, so a view without recent chips is passed over.
          if (!hovered) continue;
          QEnterEvent enter(QPointF(8, 8), QPointF(8, 8), hovered->mapToGlobal(QPointF(8, 8)));
          QApplication::sendEvent(hovered, &enter);
        }
        QCoreApplication::processEvents();
        const QImage shot = f.view->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        // The chips wrap inside the view.
        for (CategoryTabChip* chip : f.view->categoryChips()) {
          // Maps the chip's right edge into the view's coordinates; an edge beyond the view's
          // width means the row did not wrap.
          EXPECT_LE(chip->mapTo(f.view.get(), QPoint(chip->width(), 0)).x(), f.view->width());
        }
        if (!folder.isEmpty()) {
          shot.save(QDir(folder).filePath(QStringLiteral("discovery_%1_%2_%3.png")
                                             .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                  direction == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"))));
        }
      }
    }
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
  f.view->setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::explore
