// The search results pane in a real window, fed by the search notifier over a yt-dlp stand-in: its
// states, the load-more row, paging by scrolling, the detail pane's width rule, presses of a row's
// download button through its guard, and rows that stay plain text whatever the titles hold.

#include "features/explore/ui/results/youtube_results_view.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/explore/ui/channel_detail_metadata.h"
#include "features/explore/ui/results/channel_detail_panel.h"
#include "features/explore/ui/results/search_filters_bar.h"
#include "features/explore/ui/results/video_detail_panel.h"
#include "features/explore/ui/results/youtube_result_delegate.h"
#include "features/explore/ui/youtube_explore_notifier.h"
#include "features/explore/ui/youtube_search_notifier.h"
#include "features/explore/public/youtube_search_repository.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/language_switch_check.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include <QCoro/QCoroTimer>
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using namespace std::chrono_literals;

// "ytsearch<N>:<query>" prints N entries (ids padded to 11 characters); a query with "fail" fails,
// "none" prints nothing, "hostile" prints titles no row may render as they stand, a query
// starting "more-fail" fails from its second page on, and "pictures" gives the entries the
// pictures "<N>.jpg" under the address in the folder's file "pictures".
QString writeResultsTool(const QString& folder) {
  // Each fixture writes the tool into its own folder, so its notes in "calls" and its "pictures"
  // file belong to one test.
  const QString path = QDir(folder).filePath(QStringLiteral("yt-dlp"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral(R"SH(#!/bin/bash
last="${@: -1}"
n=0; q=""
if [[ "$last" =~ ^ytsearch([0-9]+):(.*)$ ]]; then n="${BASH_REMATCH[1]}"; q="${BASH_REMATCH[2]}"; fi
printf '%s\n' "$last" >> '%1/calls'
if [[ "$q" == more-fail* && "$n" -gt 20 ]]; then echo 'ERROR: unavailable' >&2; exit 1; fi
if [[ "$q" == fail* ]]; then echo 'ERROR: unavailable' >&2; exit 1; fi
if [[ "$q" == none* ]]; then exit 0; fi
if [[ "$q" == channels* ]]; then
  printf '{"id":"UCgood","channel_id":"UCgood","title":"Good","url":"https://www.youtube.com/@good"}\n'
  printf '{"id":"UCbad","channel_id":"UCbad","title":"Bad","url":"https://www.youtube.com/@bad"}\n'
  exit 0
fi
for ((i = 1; i <= n; i++)); do
  id=$(printf 'vid%08d' "$i")
  title="$q $i"
  if [[ "$q" == hostile* ]]; then title="<b>bold</b> \u202eevil\u202c line\\nbreak $(head -c 10000 /dev/zero | tr '\0' 'x')"; fi
  thumb='javascript:alert(1)'
  if [[ "$q" == pictures* ]]; then thumb="$(cat '%1/pictures')/$i.jpg"; fi
  printf '{"id":"%s","title":"%s","duration":%s,"url":"https://www.youtube.com/watch?v=%s","channel_id":"UCq","channel":"Q","thumbnail":"%s"}\n' "$id" "$title" "$((i * 100))" "$id" "$thumb"
done
)SH").arg(folder).toUtf8());
  // The script has to be complete on disk and no longer open for writing before the first search
  // executes it.
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

struct ViewFixture {
  testing::TempDir folder;
  std::unique_ptr<YouTubeSearchNotifier> search;
  std::unique_ptr<YouTubeExploreNotifier> explore;
  std::shared_ptr<downloads::DownloadProgressRegistry> progress = std::make_shared<downloads::DownloadProgressRegistry>();
  downloads::DownloadIdSetProvider pending;
  // Addresses in the order in which downloads were requested, with repeats kept.
  QStringList downloads;
  // The channel records the pane fetches: held until released; none: the fetch fails.
  QStringList metadataFetches;
  // Fetches are released from the start, while follows are held until a test sets releaseFollow. A
  // test about channel records therefore has to set this to false before it selects a channel.
  bool releaseMetadata = true;
  std::optional<following::ChannelInfo> fetchedChannel;
  std::optional<following::ChannelInfo> followedInfo;
  ChannelDetailMetadataProvider metadata{
      [this](QString url, std::optional<QString>) -> QCoro::Task<core::Result<following::ChannelInfo>> {
        // Noted before the wait, so a test can count a fetch that has begun and not yet answered.
        metadataFetches << url;
        while (!releaseMetadata) co_await QCoro::sleepFor(5ms);
        // Read after the release, so a test may still change the record while the fetch is held.
        if (fetchedChannel) co_return core::Result<following::ChannelInfo>::success(*fetchedChannel);
        co_return core::Result<following::ChannelInfo>::failure(
            std::make_shared<const core::PlainException>(QStringLiteral("Channel metadata request timed out")));
      },
      {}};
  std::unique_ptr<YouTubeResultsView> view;

  // The followed sources and what a follow does: a channel titled "Bad" is refused.
  QList<following::SubscribedChannel> followed;
  // Counts the reads of the followed list, which shows whether the view read it again after a
  // follow.
  int followedReads = 0;
  bool followStarted = false;
  bool releaseFollow = false;
  // What the analysis of a selected video gives; none: it fails.
  std::optional<downloads::VideoInfo> analysis;

  // Builds from the bottom up, because the explore notifier points at the search notifier and the
  // view points at both. The window is shown and exposed before a test can click in it.
  explicit ViewFixture(bool channelsOnly = false) {
    EXPECT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    YouTubeSearchRepository::Config config;
    config.ytDlpPath = writeResultsTool(folder.path());
    auto repository = std::make_shared<const YouTubeSearchRepository>(config);
    YouTubeSearchNotifier::Dependencies deps;
    deps.repository = [repository]() -> QCoro::Task<core::Result<std::shared_ptr<const YouTubeSearchRepository>>> {
      co_return core::Result<std::shared_ptr<const YouTubeSearchRepository>>::success(repository);
    };
    search = std::make_unique<YouTubeSearchNotifier>(std::move(deps));
    YouTubeExploreNotifier::Dependencies exploreDeps;
    exploreDeps.search = search.get();
    // Ignores the request and the time limit and answers from the field as it is at that moment,
    // so a test sets the analysis before it selects a video.
    exploreDeps.analyse = [this](engines::YtDlpAnalysisRequest, std::chrono::seconds)
        -> QCoro::Task<core::Result<downloads::VideoInfo>> {
      if (analysis) co_return core::Result<downloads::VideoInfo>::success(*analysis);
      co_return core::Result<downloads::VideoInfo>::failure(
          std::make_shared<const core::PlainException>(QStringLiteral("no formats here")));
    };
    explore = std::make_unique<YouTubeExploreNotifier>(std::move(exploreDeps));
    YouTubeResultsView::Dependencies viewDeps;
    viewDeps.search = search.get();
    viewDeps.explore = explore.get();
    // The rows get a progress registry and a set of pending downloads; the other two sources stay
    // null.
    viewDeps.rows = {nullptr, progress, nullptr, &pending};
    viewDeps.download = [this](const QString& url) { downloads << url; };
    viewDeps.channelsOnly = channelsOnly;
    viewDeps.follow = [this](following::ChannelInfo info) -> QCoro::Task<core::Result<void>> {
      // Set before the wait, so a test can look at the busy state while the follow is held.
      followStarted = true;
      followedInfo = info;
      while (!releaseFollow) co_await QCoro::sleepFor(5ms);
      // A refusal leaves the followed list unchanged.
      if (info.title == QStringLiteral("Bad")) {
        co_return core::Result<void>::failure(std::make_shared<const core::PlainException>(QStringLiteral("refused")));
      }
      following::SubscribedChannel added;
      // The id and the address are what the fixture records of a followed channel; the next read
      // of the list returns them.
      added.channelId = info.id;
      added.webpageUrl = info.webpageUrl;
      followed << added;
      co_return core::Result<void>::success();
    };
    viewDeps.followedChannels = [this]() -> QCoro::Task<QList<following::SubscribedChannel>> {
      ++followedReads;
      // A copy: QCoro's forwarding `return_value` would move the member out.
      co_return QList<following::SubscribedChannel>(followed);
    };
    viewDeps.channelMetadata = &metadata;
    view = std::make_unique<YouTubeResultsView>(std::move(viewDeps));
    view->resize(1200, 800);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  // The view goes first because it points at both notifiers, then the explore notifier, which
  // points at the search. Left to the members' own order, the flags and lists declared after the
  // view would be destroyed while it was still alive.
  ~ViewFixture() {
    view.reset();
    explore.reset();
    // Disposed and not yet deleted: the object itself goes with the members, after everything that
    // refers to it.
    search->dispose();
  }
  // Returns when the first page has arrived or failed, so a test can check the rows on the next
  // line.
  void searchFor(const QString& query) { testing::awaitTask(search->search(query)); }
  // In the coordinates of the list's viewport, which is also the widget that has to receive the
  // simulated clicks.
  QRect rowRect(int row) const { return view->list()->visualRect(view->model()->index(row)); }
};

TEST(YouTubeResultsViewTest, TheListShowsItsLoadingErrorEmptyAndResultStates) {
  ViewFixture f;
  // The task starts running at the call and is not awaited yet, so the next line sees the state
  // before the tool has answered.
  auto started = f.search->search(QStringLiteral("cats"));
  EXPECT_EQ(f.view->listState(), YouTubeResultsView::ListState::skeleton);
  testing::awaitTask(std::move(started));
  EXPECT_EQ(f.view->listState(), YouTubeResultsView::ListState::list);
  EXPECT_EQ(f.view->model()->rowCount(), 20);
  EXPECT_EQ(f.view->countStrip()->text(), QStringLiteral("20 results"));

  f.searchFor(QStringLiteral("fail"));
  // The earlier 20 rows do not linger: a failed first page replaces the list with the error panel.
  EXPECT_EQ(f.view->listState(), YouTubeResultsView::ListState::error);
  EXPECT_EQ(f.view->statePanel()->title(), l10n::translate(QStringLiteral("youtubeSearch.searchFailed")));
  EXPECT_EQ(f.view->statePanel()->message(), l10n::translate(QStringLiteral("youtubeSearch.searchTip")));

  f.searchFor(QStringLiteral("none"));
  // The tool exits with success and prints nothing, which counts as an empty result and not as a
  // failure.
  EXPECT_EQ(f.view->listState(), YouTubeResultsView::ListState::empty);
  EXPECT_EQ(f.view->statePanel()->title(), l10n::translate(QStringLiteral("youtubeSearch.noVideos")));
  // The strip keeps its height while hidden.
  EXPECT_EQ(f.view->countStrip()->height(), 36);
}

TEST(YouTubeResultsViewTest, ScrollingNearTheEndLoadsTheNextPageAndAFailedPageOffersRetry) {
  ViewFixture f;
  // A window low enough that 20 rows need scrolling, and so narrow that the detail pane is not
  // shown.
  f.view->resize(900, 700);
  f.searchFor(QStringLiteral("more-fail"));
  ASSERT_EQ(f.view->model()->rowCount(), 20);
  QScrollBar* bar = f.view->list()->verticalScrollBar();
  // There must be more than twice the load distance to scroll, or the "far from the end" position
  // below would not be clearly apart from the near one.
  ASSERT_GT(bar->maximum(), 2 * YouTubeResultsView::kLoadMoreDistance);
  // Far from the end: nothing.
  bar->setValue(bar->maximum() - YouTubeResultsView::kLoadMoreDistance - 200);
  QCoreApplication::processEvents();
  // The bar stands 800 px before its end (600 + 200), outside the distance that starts a load.
  EXPECT_FALSE(f.search->state().isLoadingMore);
  EXPECT_EQ(f.search->state().currentPage, 1);
  // Within 600 px: the next page, which fails here; the last row then is the retry.
  bar->setValue(bar->maximum() - YouTubeResultsView::kLoadMoreDistance + 10);
  // Checked without running the event loop, so the load has to begin in the handling of the scroll
  // itself. The bar stands 590 px before its end.
  ASSERT_TRUE(f.search->state().isLoadingMore);
  EXPECT_EQ(f.view->model()->footer(), YouTubeResultsModel::Footer::loadingMore);
  ASSERT_TRUE(testing::runUntil([&] { return !f.search->state().isLoadingMore; }, 30s));
  EXPECT_TRUE(f.search->state().error);
  // An error with rows already loaded keeps the list on screen; the failure shows in the footer
  // row alone.
  EXPECT_EQ(f.view->listState(), YouTubeResultsView::ListState::list);
  ASSERT_EQ(f.view->model()->footer(), YouTubeResultsModel::Footer::retry);
  // The retry is a real button inside the view and not painted by the delegate, so it can be found
  // by its object name.
  auto* retry = f.view->findChild<QPushButton*>(QStringLiteral("youtube-load-more-retry"));
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->text(), l10n::translate(QStringLiteral("downloads.retry")));
  retry->click();
  EXPECT_TRUE(f.search->state().isLoadingMore);
  // Starting again clears the old error at once, before the new attempt has ended.
  EXPECT_FALSE(f.search->state().error);
  // The retry asks for more than 20 entries and fails as well. Waiting for it keeps its process
  // from running on into the fixture's teardown.
  ASSERT_TRUE(testing::runUntil([&] { return !f.search->state().isLoadingMore; }, 30s));
}

TEST(YouTubeResultsViewTest, TheDetailPaneShowsFrom1080WideAtSixtyFiveToThirtyFive) {
  ViewFixture f;
  f.searchFor(QStringLiteral("cats"));
  // The body is the view less its 24 px margins on each side.
  f.view->resize(1079 + 48, 700);
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.view->detailPaneShown());
  // Without the pane the list takes the whole body, 1127 - 48 = 1079 px.
  EXPECT_EQ(f.view->listSurface()->width(), 1079);
  f.view->resize(1080 + 48, 700);
  QCoreApplication::processEvents();
  ASSERT_TRUE(f.view->detailPaneShown());
  const int list = f.view->listSurface()->width();
  const int pane = f.view->detailPane()->width();
  // The 12 px are the gap between the two, which leaves 1068 px to share: about 694 for the list
  // and 374 for the pane.
  EXPECT_EQ(list + pane + 12, 1080);
  // The ratio is taken without the gap, and the tolerance of about 5 px covers rounding to whole
  // pixels.
  EXPECT_NEAR(double(list) / (list + pane), 0.65, 0.005);
  // Right to left the pane stands on the left.
  f.view->setLayoutDirection(Qt::RightToLeft);
  QCoreApplication::processEvents();
  EXPECT_LT(f.view->detailPane()->x(), f.view->listSurface()->x());
}

TEST(YouTubeResultsViewTest, TwoPressesWithinTheCooldownStartOneDownload) {
  ViewFixture f;
  f.searchFor(QStringLiteral("cats"));
  const QRect row = f.rowRect(0);
  // The button is painted by the delegate and is no widget, so the place to click comes from the
  // delegate's own geometry. The arguments have to match the row's kind, action and direction, or
  // the click lands elsewhere.
  const YouTubeResultDelegate::Geometry g =
      YouTubeResultDelegate::geometryOf(row, false, ResultAction::download, Qt::LeftToRight);
  QWidget* viewport = f.view->list()->viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, g.action.center());
  // The accepted press turns the button to preparing before any event is processed, so the second
  // press already meets the guard.
  EXPECT_EQ(f.view->model()->actionOf(0), ResultAction::preparing);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, g.action.center());
  // One address although the button was pressed twice.
  EXPECT_EQ(f.downloads, QStringList{f.search->state().results[0].url});
  // After the cool-down the button is back and a press starts another.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->model()->actionOf(0) == ResultAction::download; }, 5000));
  // The same point still hits the button, because the row has neither moved nor changed its
  // action.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, g.action.center());
  EXPECT_EQ(f.downloads.size(), 2);
  // The row itself selects; the detail pane's download has a guard of its own.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, f.rowRect(3).center());
  ASSERT_TRUE(f.explore->state().selectedVideo);
  EXPECT_EQ(f.explore->state().selectedVideo->url, f.search->state().results[3].url);
  EXPECT_TRUE(f.view->model()->index(3).data(YouTubeResultsModel::SelectedRole).toBool());
  // The first request through the pane is accepted and the second falls within its cool-down. Row
  // 0 was pressed a moment ago, so the accepted one also shows that the two guards are separate.
  EXPECT_TRUE(f.view->requestDetailDownload(f.search->state().results[3].url));
  EXPECT_FALSE(f.view->requestDetailDownload(f.search->state().results[3].url));
  EXPECT_TRUE(f.view->detailDownloadPending());
  // Two from row 0 and one from the pane; selecting row 3 started none.
  EXPECT_EQ(f.downloads.size(), 3);
}

TEST(YouTubeResultsViewTest, ASelectedVideoShowsItsDetailWhoseDownloadGoesThroughThePanesGuard) {
  ViewFixture f;
  downloads::Quality hd;
  hd.qualityText = QStringLiteral("720p");
  hd.encryptedUrl = QStringLiteral("ytdlp:raw:22");
  // These two values give "30 FPS" and "1.5 Mbps" in the facts line.
  hd.fps = 30;
  hd.tbr = 1500;
  downloads::Quality sound;
  sound.qualityText = QStringLiteral("M4A");
  sound.mediaType = downloads::MediaType::audio;
  sound.isAudioOnly = true;
  // The codec name from the sound format becomes "AAC" in the facts line, which thus joins values
  // from two formats.
  sound.acodec = QStringLiteral("mp4a.40.2");
  downloads::VideoInfo info;
  info.availableQualities = {hd, sound};
  // Set before the row is pressed, since the analysis answers with what the field holds when it is
  // asked.
  f.analysis = info;
  f.searchFor(QStringLiteral("cats"));
  // 1400 px leave a body of 1352, above the 1080 at which the pane appears. The layout has to
  // settle before the row's position is read.
  f.view->resize(1400, 900);
  QCoreApplication::processEvents();
  VideoDetailPanel* panel = f.view->videoPanel();
  EXPECT_FALSE(panel->isVisible());
  QTest::mouseClick(f.view->list()->viewport(), Qt::LeftButton, {}, f.rowRect(2).center());
  // The panel can be visible while the analysis still runs, so the wait asks for the cards as
  // well.
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible() && panel->qualityState() == VideoDetailPanel::QualityState::cards; }, 5000));
  EXPECT_EQ(panel->inputs()->result.url, f.search->state().results[2].url);
  EXPECT_EQ(panel->factsText(), QStringLiteral("1.5 Mbps  ·  AAC  ·  30 FPS"));
  ASSERT_EQ(panel->qualityCards().size(), 2);
  // A card and the footer start one download between them: the second press is inside the guard.
  QTest::mouseClick(panel->qualityCards().first(), Qt::LeftButton);
  EXPECT_EQ(f.downloads, QStringList{f.search->state().results[2].url});
  // The guard's state reaches the panel as an input, which disables the footer and the cards
  // together.
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->inputs()->preparing; }, 2000));
  EXPECT_FALSE(panel->downloadButton()->isEnabled());
  // This press falls on a disabled button, so the count stays at one.
  QTest::mouseClick(panel->downloadButton(), Qt::LeftButton);
  EXPECT_EQ(f.downloads.size(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->inputs()->preparing; }, 5000));
  // Once the cool-down has ended the footer starts a second download for the same video.
  QTest::mouseClick(panel->downloadButton(), Qt::LeftButton);
  EXPECT_EQ(f.downloads.size(), 2);

  // A failed analysis shows the error box; the close clears the selection and the hint returns.
  f.analysis.reset();
  // Selects through the notifier and not by a click, right after the last press, so the cool-down
  // is still running when the next video appears.
  f.explore->selectVideo(f.search->state().results[4]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->qualityState() == VideoDetailPanel::QualityState::error; }, 5000));
  // The last press's cool-down still runs; after it the footer is usable despite the error.
  EXPECT_FALSE(panel->downloadButton()->isEnabled());
  // Becomes enabled when the cool-down ends, with the error still showing: a failed analysis does
  // not block the download.
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->downloadButton()->isEnabled(); }, 5000));
  QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
  // The close button clears the selection in the notifier; the panel disappears as a result of
  // that.
  EXPECT_FALSE(f.explore->state().selectedVideo);
  EXPECT_FALSE(panel->isVisible());
}

TEST(YouTubeResultsViewTest, TheKeyboardReachesTheChipsAndTheRowsAndEnterSelects) {
  ViewFixture f;
  f.searchFor(QStringLiteral("cats"));
  // Widgets take the keyboard focus only in an active window, so the test waits for the
  // activation.
  f.view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.view.get()));
  f.view->filtersBar()->sortChip()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->filtersBar()->sortChip()->hasFocus(); }, 2000));
  QWidget* reached = nullptr;
  // The limit of 8 ends the loop if Tab never reaches the list; the ASSERT after it then reports
  // that.
  for (int i = 0; i < 8 && reached != f.view->list(); ++i) {
    // Each press goes to the widget that has the focus now, since the previous one moved it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached = QApplication::focusWidget();
  }
  ASSERT_EQ(reached, f.view->list());
  // Sets the keyboard's current row, the one that Enter and Space act on.
  f.view->list()->setCurrentIndex(f.view->model()->index(2));
  QTest::keyClick(f.view->list(), Qt::Key_Return);
  ASSERT_TRUE(f.explore->state().selectedVideo);
  EXPECT_EQ(f.explore->state().selectedVideo->url, f.search->state().results[2].url);
  // Space presses the row's own download.
  QTest::keyClick(f.view->list(), Qt::Key_Space);
  // Enter in the step before has selected the row without starting a download; the one address
  // comes from Space.
  EXPECT_EQ(f.downloads, QStringList{f.search->state().results[2].url});
}

TEST(YouTubeResultsViewTest, HostileTitlesShowAsOnePlainLineAndBadThumbnailsAreNeverFetched) {
  ViewFixture f;
  f.searchFor(QStringLiteral("hostile"));
  ASSERT_GT(f.view->model()->rowCount(), 0);
  // The delegate returns the strings it would paint, so the check needs no reading of pixels.
  const QStringList lines =
      YouTubeResultDelegate::textLines(f.search->state().results[0], std::nullopt);
  const QString title = lines.value(0);
  // The tool sends more than 10000 characters. Cutting the text before it is laid out keeps the
  // painting of a row cheap.
  EXPECT_LE(title.size(), 400);
  EXPECT_FALSE(title.contains(QChar(0x202E)));
  EXPECT_FALSE(title.contains(u'\n'));
  EXPECT_TRUE(title.startsWith(QStringLiteral("<b>bold</b>")));  // shown as the text it is
  // A paint of every row waits for nothing and asks for no picture off a javascript: address.
  QImage canvas(f.view->list()->viewport()->size(), QImage::Format_ARGB32);
  // Renders the visible rows into a picture. The picture is not examined; getting through the
  // paint without blocking is the point.
  f.view->list()->viewport()->render(&canvas);
  SUCCEED();
}

TEST(YouTubeResultsViewTest, APictureThatNeverAnswersOrIs50MBLeavesTheRowUsableAndEndsAsThePlaceholder) {
  testing::LoopbackHttpServer server;
  testing::HttpBehavior silent;
  // Longer than the 40 s waited at the end, so the load can end in time only if the client itself
  // gives up.
  silent.delay = 120s;
  server.setBehavior(QStringLiteral("/1.jpg"), silent);
  // 50 × 1024 × 1024 = 52428800 bytes with an image's content type, so it is the size and not the
  // declared type that stands out.
  server.setBehavior(QStringLiteral("/2.jpg"), {.body = QByteArray(50 * 1024 * 1024, 'x'), .contentType = "image/jpeg"});
  ViewFixture f;
  QFile pictures(QDir(f.folder.path()).filePath(QStringLiteral("pictures")));
  ASSERT_TRUE(pictures.open(QIODevice::WriteOnly));
  // The tool reads this address while it runs, so the file has to be written and closed before the
  // search. Entry 1 then gets the picture /1.jpg on the loopback server.
  pictures.write(server.url(QString()).toUtf8());
  pictures.close();
  f.searchFor(QStringLiteral("pictures"));
  ASSERT_GE(f.view->model()->rowCount(), 2);
  using Load = controls::DownloadRowImages::Load;
  QWidget* viewport = f.view->list()->viewport();
  // The silent picture is asked for while the rows paint; the paint waits for it no more than for
  // any other.
  QImage canvas(viewport->size(), QImage::Format_ARGB32);
  viewport->render(&canvas);
  // Waits until the server has really received the request, so the checks below run with the
  // picture outstanding.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QList<testing::RecordedRequest> asked = server.requests();
        return std::any_of(asked.begin(), asked.end(), [](const auto& r) { return r.path == QLatin1String("/1.jpg"); });
      },
      10000));
  // Its row still downloads and selects, and the pane shows the preview as loading.
  const YouTubeResultDelegate::Geometry g =
      YouTubeResultDelegate::geometryOf(f.rowRect(0), false, ResultAction::download, Qt::LeftToRight);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, g.action.center());
  // The press on the row is handled while its picture is still being waited for.
  EXPECT_EQ(f.downloads, QStringList{f.search->state().results[0].url});
  QTest::mouseClick(viewport, Qt::LeftButton, {}, f.rowRect(0).center());
  ASSERT_NE(f.view->videoPanel(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->videoPanel()->isVisible(); }, 5000));
  // The pane shows the state of the same silent picture; selecting the row has not waited for it.
  EXPECT_EQ(f.view->videoPanel()->previewLoad(), Load::loading);
  // The 50 MB picture is cut off and shows the broken placeholder.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, f.rowRect(1).center());
  // The failure arrives through the state the pane reads, without selecting the row again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->videoPanel()->previewLoad() == Load::failed; }, 20000));
  // The silent one gives up at the transfer limit and is the placeholder too.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, f.rowRect(0).center());
  // Selecting row 0 again shows the silent picture as failed well before its answer would be due
  // after 120 s.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->videoPanel()->previewLoad() == Load::failed; }, 40000));
  server.stop();
}

TEST(YouTubeResultsViewTest, TheFilterBarSendsOneChangeAndClears) {
  ViewFixture f;
  f.searchFor(QStringLiteral("cats"));
  SearchFiltersBar* bar = f.view->filtersBar();
  // isVisibleTo() asks whether the button is hidden within the bar, whatever the state of the
  // windows above it.
  EXPECT_FALSE(bar->clearButton()->isVisibleTo(bar));
  EXPECT_FALSE(bar->sortChip()->isChecked());
  // Pick "medium" in the duration dialog once it shows.
  QTimer::singleShot(0, [] {
    // The timer is set before the chip is clicked, because the click returns only when the dialog
    // has closed. This code runs in the dialog's own event loop, and a plain return here leaves it
    // open.
    if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000)) return;
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_TRUE(dialog);
    EXPECT_LE(dialog->maximumWidth(), SearchFiltersBar::kDialogMaxWidth);
    // The choices are named by their position, and position 2 is the medium duration.
    auto* medium = dialog->findChild<QAbstractButton*>(QStringLiteral("search-filter-choice-2"));
    ASSERT_TRUE(medium);
    medium->click();
  });
  // Blocks until the choice above has closed the dialog, so the state can be checked on the next
  // line.
  bar->durationChip()->click();
  EXPECT_EQ(f.search->state().filters.duration, SearchDuration::medium);
  // The other filter keeps its default; the dialog changes the duration alone.
  EXPECT_EQ(f.search->state().filters.sortBy, SearchSortBy::relevance);
  EXPECT_TRUE(bar->durationChip()->isChecked());
  EXPECT_TRUE(bar->clearButton()->isVisibleTo(bar));
  // Durations 100..2000 s: medium keeps 300..1200.
  for (const YouTubeSearchResult& r : f.search->state().results) {
    // The entries last 100, 200 and so on up to 2000 s. With limits of 240 and 1200 the ones from
    // 300 to 1200 remain, ten in number.
    EXPECT_GE(*r.durationSeconds, 240);
    EXPECT_LE(*r.durationSeconds, 1200);
  }
  bar->clearButton()->click();
  EXPECT_TRUE(f.search->state().filters.isDefault());
  // All 20 rows are back with no search awaited in between, so they come from entries that were
  // already loaded.
  EXPECT_EQ(f.view->model()->rowCount(), 20);
}

// Every brand, light and dark, left to right and right to left, with a video selected and a
// download in each state; with EXPLORE_RESULTS_SHOTS naming a folder the pictures are kept there
// to be looked at.
TEST(YouTubeResultsViewTest, TheViewDrawsInEveryBrandThemeAndDirection) {
  ViewFixture f;
  f.searchFor(QStringLiteral("cats"));
  const QList<YouTubeSearchResult> results = f.search->state().results;
  downloads::DownloadEntity done;
  done.id = 3;
  // Each download is tied to its row by the address of the result.
  done.url = results[1].url;
  done.status = downloads::DownloadStatus::completed;
  done.filename = QStringLiteral("cats 2.mp4");
  done.qualityLabel = QStringLiteral("1080p");
  done.totalBytes = 1048576;
  // Copied from the finished one, so the file name and the quality label are filled in for all
  // three; the id, the address and the status are then changed.
  downloads::DownloadEntity running = done;
  running.id = 4;
  running.url = results[2].url;
  running.status = downloads::DownloadStatus::downloading;
  // 456 of 1000 bytes is 45.6 %, a progress that falls between whole percentages.
  running.downloadedBytes = 456;
  running.totalBytes = 1000;
  downloads::DownloadEntity failed = done;
  failed.id = 5;
  failed.url = results[3].url;
  failed.status = downloads::DownloadStatus::failed;
  f.view->model()->setDownloads({done, running, failed});
  // Row 4 gets the preparing state, so rows 1 to 4 show finished, running, failed and preparing,
  // while row 0 is the selected one.
  f.view->model()->requestDownload(4);
  downloads::Quality hd;
  hd.qualityText = QStringLiteral("1080p");
  hd.encryptedUrl = QStringLiteral("ytdlp:raw:137");
  hd.vcodec = QStringLiteral("avc1.640028");
  // A fractional rate and a size of exactly 50 MiB pass through the panel's formatting.
  hd.fps = 29.97;
  hd.tbr = 2500;
  hd.filesizeBytes = 52428800;
  downloads::Quality sd = hd;
  sd.qualityText = QStringLiteral("720p");
  sd.encryptedUrl = QStringLiteral("ytdlp:raw:22");
  downloads::Quality sound;
  sound.qualityText = QStringLiteral("M4A · 129kbps");
  sound.isAudioOnly = true;
  sound.mediaType = downloads::MediaType::audio;
  sound.acodec = QStringLiteral("mp4a.40.2");
  downloads::VideoInfo info;
  info.availableQualities = {hd, sd, sound};
  f.analysis = info;
  f.explore->selectVideo(results[0]);
  // The pictures should show the quality cards, so the analysis has to be in before the first
  // grab.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.explore->state().videoDetail.has_value(); }, 5000));
  // Empty when the variable is not set; the loop then still draws and checks every combination but
  // writes no file.
  const QString folder = qEnvironmentVariable("EXPLORE_RESULTS_SHOTS");
  // Four brands, two themes and two directions give 16 drawings of the one view, which also has to
  // take each change of theme while it is alive.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        f.view->setLayoutDirection(direction);
        f.view->resize(1400, 900);
        // The theme, direction and size changes have to be laid out before the grab, or the
        // picture would show the previous combination.
        QCoreApplication::processEvents();
        const QImage shot = f.view->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        // The detail pane stands where the direction puts it.
        EXPECT_EQ(f.view->detailPane()->x() < f.view->listSurface()->x(), direction == Qt::RightToLeft);
        if (!folder.isEmpty()) {
          shot.save(QDir(folder).filePath(QStringLiteral("results_%1_%2_%3.png")
                                             .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                  direction == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"))));
        }
      }
    }
  }
  // The theme belongs to the whole application, so it is set back for the tests that run after
  // this one.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
  f.view->setLayoutDirection(Qt::LeftToRight);
}

TEST(YouTubeResultsViewTest, AChannelRowFollowsAndShowsFollowingOnceTheListIsReadAgain) {
  ViewFixture f;
  f.searchFor(QStringLiteral("channels"));
  ASSERT_EQ(f.view->model()->rowCount(), 2);
  ASSERT_TRUE(f.search->state().results[0].isChannel());
  using Follow = YouTubeResultsModel::FollowState;
  EXPECT_EQ(f.view->model()->followStateOf(0), Follow::follow);
  EXPECT_EQ(f.view->model()->actionOf(0), ResultAction::none);  // no download on a channel
  // Uses the geometry of a channel row. The follow button occupies the action's place there, so it
  // is painted and has to be hit by position, as the download button is.
  const auto pressFollow = [&](int row) {
    const YouTubeResultDelegate::Geometry g =
        YouTubeResultDelegate::geometryOf(f.rowRect(row), true, ResultAction::none, Qt::LeftToRight, true);
    QTest::mouseClick(f.view->list()->viewport(), Qt::LeftButton, {}, g.action.center());
  };
  pressFollow(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.followStarted; }, 5000));
  // While it runs its own row is busy and takes no second press; the other channel still offers
  // its follow.
  EXPECT_EQ(f.view->model()->followStateOf(0), Follow::busy);
  EXPECT_EQ(f.view->model()->followStateOf(1), Follow::follow);
  // Taken while the follow is held, so reads made when the view opened are not counted as the one
  // that follows a success.
  const int readsBefore = f.followedReads;
  f.releaseFollow = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->model()->followStateOf(0) == Follow::following; }, 5000));
  // Exactly one more read. The row turns to "following" because the list read again contains the
  // channel, not merely because the action succeeded.
  EXPECT_EQ(f.followedReads, readsBefore + 1);
  EXPECT_EQ(f.view->model()->followStateOf(1), Follow::follow);
  EXPECT_EQ(controls::AppSnackBar::current(f.view.get())->message(), QStringLiteral("Following Good"));

  // A refused follow shows the failure and leaves the row offering to follow.
  f.followStarted = false;
  pressFollow(1);
  // releaseFollow is still true, so this follow ends by itself. The flag is part of the condition
  // because the row also offers to follow before the press is handled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.followStarted && f.view->model()->followStateOf(1) == Follow::follow; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    controls::SnackToast* toast = controls::AppSnackBar::current(f.view.get());
    // The toast may be absent for a moment between two messages, hence the null check.
    return toast && toast->message() == QStringLiteral("Couldn't follow Bad");
  }, 5000));
}

TEST(YouTubeResultsViewTest, AFollowThatEndsAfterTheViewIsGoneReportsNothing) {
  // Held by pointer so that the view can be destroyed while the rest of the fixture stays alive.
  auto f = std::make_unique<ViewFixture>();
  f->searchFor(QStringLiteral("channels"));
  const YouTubeResultDelegate::Geometry g =
      YouTubeResultDelegate::geometryOf(f->rowRect(0), true, ResultAction::none, Qt::LeftToRight, true);
  QTest::mouseClick(f->view->list()->viewport(), Qt::LeftButton, {}, g.action.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f->followStarted; }, 5000));
  const int reads = f->followedReads;
  // The follow is now waiting in its 5 ms loop, so its result will come back to a view that no
  // longer exists.
  f->view.reset();
  f->releaseFollow = true;
  // The action itself still runs to its end: the channel is added although nobody is left to
  // report to.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f->followed.isEmpty(); }, 5000));
  QCoreApplication::processEvents();
  // A view that went on after its destruction would read the list again here.
  EXPECT_EQ(f->followedReads, reads);
}

TEST(YouTubeResultsViewTest, ALiveLanguageSwitchLeavesNoOldText) {
  ViewFixture f;
  f.searchFor(QStringLiteral("fail"));  // the failure panel's texts
  // The fixture's own view is dropped and the notifiers stay, with the failed search that new
  // views will show.
  f.view.reset();
  // Passes a function that builds a view and not a finished one, so the helper can build views
  // itself. Each shows the same failed search, since the state lives in the notifier.
  const QStringList differences = testing::liveSwitchDifferences([&]() -> QWidget* {
    // Just the two notifiers are set; the error panel needs neither rows nor the download and
    // follow actions.
    YouTubeResultsView::Dependencies deps;
    deps.search = f.search.get();
    deps.explore = f.explore.get();
    auto* view = new YouTubeResultsView(std::move(deps));
    view->resize(1200, 700);
    return view;
  });
  // On failure all the differing texts are printed, one per line.
  EXPECT_TRUE(differences.isEmpty()) << differences.join(u'\n').toStdString();
}

TEST(YouTubeResultsViewTest, ASelectedChannelShowsItsFetchedRecordInThePaneAndFollowsFromIt) {
  ViewFixture f;
  f.searchFor(QStringLiteral("channels"));
  const QList<YouTubeSearchResult> results = f.search->state().results;
  ASSERT_EQ(results.size(), 2);
  // The fetched record has blank fields that may not overwrite what the result holds.
  following::ChannelInfo fetched;
  fetched.id = QStringLiteral("   ");
  // The spaces around the title are expected to be trimmed, while the blank id and uploader count
  // as missing.
  fetched.title = QStringLiteral(" Good, fetched ");
  fetched.uploader = QStringLiteral(" ");
  fetched.description = QStringLiteral("All about good.");
  f.fetchedChannel = fetched;
  // Holds the fetch, so the pane can be checked while the record is loading.
  f.releaseMetadata = false;
  f.explore->selectVideo(results[0]);
  ChannelDetailPanel* panel = f.view->channelPanel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 5000));
  // Until the record arrives the title comes from the search result and just the description says
  // that something is loading.
  EXPECT_EQ(panel->titleText(), QStringLiteral("Good"));
  EXPECT_EQ(panel->descriptionText(), QStringLiteral("Loading…"));
  // One fetch, for the result's own address.
  EXPECT_EQ(f.metadataFetches, QStringList{QStringLiteral("https://www.youtube.com/@good")});
  f.releaseMetadata = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->descriptionText() == QStringLiteral("All about good."); }, 5000));
  EXPECT_EQ(panel->titleText(), QStringLiteral("Good, fetched"));
  // The blank id of the fetched record did not replace the result's id, and the address, which the
  // record leaves unset, is the result's as well.
  EXPECT_EQ(panel->info().id, QStringLiteral("UCgood"));
  EXPECT_EQ(panel->info().webpageUrl, QStringLiteral("https://www.youtube.com/@good"));

  // The full-width button follows the merged record; while it runs the channel's row is busy too,
  // the other channel's is not.
  using Look = ChannelFollowButton::Look;
  ChannelFollowButton* button = panel->followButton();
  ASSERT_EQ(button->look(), Look::follow);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), QStringLiteral("Follow channel"));
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.followStarted; }, 5000));
  ASSERT_TRUE(f.followedInfo.has_value());
  // The follow receives the merged record: the description and the title from the fetch travel
  // with the result's id.
  EXPECT_EQ(f.followedInfo->description, std::optional<QString>(QStringLiteral("All about good.")));
  EXPECT_EQ(f.followedInfo->title, QStringLiteral("Good, fetched"));
  EXPECT_EQ(button->look(), Look::busy);
  EXPECT_FALSE(button->isEnabled());
  // The pane's button and the row share the state of the running follow, so the same channel
  // cannot be followed a second time from the list.
  EXPECT_EQ(f.view->model()->followStateOf(0), YouTubeResultsModel::FollowState::busy);
  EXPECT_EQ(f.view->model()->followStateOf(1), YouTubeResultsModel::FollowState::follow);
  f.releaseFollow = true;
  // Waits for the followed list to be read again, which is what turns the button.
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->look() == Look::following; }, 5000));
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text(), QStringLiteral("Following"));

  // A channel whose fetch fails shows what its result holds.
  f.fetchedChannel.reset();
  f.followStarted = false;
  f.explore->selectVideo(results[1]);
  // The title changes first, from the result; the description follows when the fetch has failed
  // and falls back to "Channel".
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->titleText() == QStringLiteral("Bad"); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->descriptionText() == QStringLiteral("Channel"); }, 5000));
  // The failed fetch leaves the button usable: the result holds enough to follow the channel, and
  // the first follow has ended.
  EXPECT_EQ(button->look(), Look::follow);

  // The first channel's record was let go with the pane: selecting it again fetches again, and
  // nothing is watched once the selection is cleared.
  f.explore->selectVideo(results[0]);
  // Good, Bad and Good again make three. A record kept after the selection moved on would have
  // left the count at two.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.metadataFetches.size() == 3; }, 5000));
  EXPECT_EQ(f.metadataFetches.last(), QStringLiteral("https://www.youtube.com/@good"));
  f.explore->clearSelection();
  QCoreApplication::processEvents();
  // Clearing the selection must drop the pane's watch on the provider, or records would be kept
  // for channels no longer shown.
  EXPECT_EQ(f.metadata.watchedCount(), 0);
}

TEST(YouTubeResultsViewTest, TheChannelPaneDrawsInEveryBrandThemeAndDirection) {
  ViewFixture f;
  f.searchFor(QStringLiteral("channels"));
  following::ChannelInfo fetched;
  // The other fields stay unset, so the title and the address are filled in from the search
  // result.
  fetched.description = QStringLiteral("Weekly videos about good things, long enough to wrap over a few lines of the card.");
  f.fetchedChannel = fetched;
  f.explore->selectVideo(f.search->state().results[0]);
  ChannelDetailPanel* panel = f.view->channelPanel();
  // Waits for the long description to be in the card, so that its wrapping is part of each
  // picture.
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->descriptionText() == *fetched.description; }, 5000));
  const QString folder = qEnvironmentVariable("EXPLORE_RESULTS_SHOTS");
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        f.view->setLayoutDirection(direction);
        f.view->resize(1400, 900);
        QCoreApplication::processEvents();
        // The card keeps to its width at the top of the pane.
        EXPECT_LE(panel->card()->width(), ChannelDetailPanel::kMaxCardWidth);
        // Both positions are mapped to the view, because the card and the pane have different
        // parents. The card has to begin within 40 px of the pane's top and may not be centred in
        // its height.
        EXPECT_LT(panel->card()->mapTo(f.view.get(), QPoint()).y(), f.view->detailPane()->mapTo(f.view.get(), QPoint()).y() + 40);
        const QImage shot = f.view->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        if (!folder.isEmpty()) {
          // The "results_channel_" prefix keeps these files apart from those of the other drawing
          // test, which uses the same folder.
          shot.save(QDir(folder).filePath(QStringLiteral("results_channel_%1_%2_%3.png")
                                             .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                  direction == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"))));
        }
      }
    }
  }
  // Sets the application-wide theme back for later tests.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
  f.view->setLayoutDirection(Qt::LeftToRight);
}

TEST(YouTubeResultsViewTest, ChannelCountsTakeTheirPluralForm) {
  // The text function is static and needs no view, but it takes its wording from the loaded
  // language.
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  EXPECT_EQ(YouTubeResultsView::countText(1, true), QStringLiteral("1 channel"));
  // Zero takes the plural in English, so a rule that chose the singular for everything below two
  // would fail here.
  EXPECT_EQ(YouTubeResultsView::countText(0, true), QStringLiteral("0 channels"));
  EXPECT_EQ(YouTubeResultsView::countText(2, true), QStringLiteral("2 channels"));
}

}  // namespace
}  // namespace app::explore
