// The media panel's cards against the downloads list: which download a row matches, what its card
// shows, live progress and the analysis slot, offscreen over a real panel and analysis slot.

#include "features/browser/ui/capture/media_panel_row_state.h"

#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/browser/ui/capture/media_sniff_panel.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QListView>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using namespace std::chrono_literals;
using downloads::DownloadEntity;
using downloads::DownloadStatus;
using State = MediaRowDownload::State;

// Checks how media rows are tied to downloads, from the matching rule up to the cards of a panel.
// entity() and row() build the two sides, and one table of cases runs through both the static
// match and the lookup over a stored list. The last test joins the parts: a capture supplies the
// rows, MediaPanelRowState answers the panel's questions, and its changed signal makes the panel
// ask again. The download list, the progress registry and the analysis slot are then moved in
// turn, and each effect is read from the panel's model.
DownloadEntity entity(qint64 id, const QString& url, DownloadStatus status = DownloadStatus::completed,
                      const QString& source = {}) {
  DownloadEntity download;
  download.id = id;
  download.url = url;
  download.sourceUrl = source;
  download.status = status;
  download.title = QStringLiteral("Clip %1").arg(id);
  download.filename = QStringLiteral("clip-%1.mp4").arg(id);
  return download;
}

// A row without a media address takes the page as its url. The optional addresses are set only
// from non-empty text, so a row built from two blanks has neither.
UnifiedMediaItem row(const QString& download, const QString& page = {}) {
  UnifiedMediaItem item;
  item.type = MediaItemType::directMediaFile;
  item.url = download.isEmpty() ? page : download;
  if (!download.isEmpty()) item.downloadUrl = download;
  if (!page.isEmpty()) item.pageUrl = page;
  return item;
}

// Reduces a match to its id, so that "no match" and "the wrong download" both show in a single
// comparison.
std::optional<qint64> matchedId(const UnifiedMediaItem& item, const QList<DownloadEntity>& list) {
  const std::optional<DownloadEntity> found = MediaPanelRowState::matchDownload(item, list);
  return found ? std::optional<qint64>(found->id) : std::nullopt;
}

TEST(MediaPanelRowState, ARowMatchesTheNewestDownloadOfItsAddresses) {
  const QString clip = QStringLiteral("https://media.example/clip.mp4");
  const QString page = QStringLiteral("https://media.example/watch/7");
  struct Case {
    const char* name;
    UnifiedMediaItem item;
    QList<DownloadEntity> list;
    std::optional<qint64> expected;
  };
  const QList<Case> cases{
      {"the media address", row(clip), {entity(3, clip)}, 3},
      {"the page address", row(clip, page), {entity(4, page)}, 4},
      {"the source page of a download", row({}, page), {entity(5, QStringLiteral("https://cdn.example/x.mp4"),
                                                               DownloadStatus::completed, page)}, 5},
      {"written another way (fragment, tracking, www)", row(clip),
       {entity(6, QStringLiteral("https://www.media.example/clip.mp4?utm_source=feed#t=3"))}, 6},
      {"the higher id of two", row(clip, page), {entity(9, page), entity(2, clip), entity(7, clip)}, 9},
      {"another file of the same site", row(clip), {entity(8, QStringLiteral("https://media.example/other.mp4"))}, std::nullopt},
      {"blank addresses match nothing", row({}, {}), {entity(1, QString())}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(matchedId(c.item, c.list), c.expected) << c.name;

  // The indexed form agrees with the rule.
  MediaPanelRowState state(nullptr, nullptr);
  // One state serves all cases, so setDownloads has to replace the former list completely. A clip
  // left over from the "higher id" case would match the row of "another file".
  for (const Case& c : cases) {
    state.setDownloads(c.list);
    const std::optional<MediaRowDownload> shown = state.downloadFor(c.item);
    EXPECT_EQ(shown ? std::optional<qint64>(shown->id) : std::nullopt, c.expected) << c.name;
  }
}

TEST(MediaPanelRowState, CardsShowTheStatusWithTheLiveReading) {
  DownloadEntity running = entity(1, QStringLiteral("https://media.example/a.mp4"), DownloadStatus::downloading);
  running.totalBytes = 1000;
  running.downloadedBytes = 100;
  EXPECT_EQ(MediaPanelRowState::shown(running, std::nullopt).state, State::downloading);
  // Without a live reading the stored counts are used: 100 of 1000 gives 0.1.
  EXPECT_DOUBLE_EQ(MediaPanelRowState::shown(running, std::nullopt).progress, 0.1);
  // A live reading wins over the stored counts.
  const MediaRowDownload live = MediaPanelRowState::shown(running, downloads::DownloadProgressSnapshot{1, 376, 1000, 50});
  // The reading has 376 of 1000 bytes, so 0.376 replaces the stored 0.1.
  EXPECT_DOUBLE_EQ(live.progress, 0.376);
  const MediaRowDownload paused = MediaPanelRowState::shown(entity(2, {}, DownloadStatus::paused), std::nullopt);
  // Paused has no state of its own on a card; it becomes "other" and is told apart by its label.
  EXPECT_EQ(paused.state, State::other);
  EXPECT_EQ(paused.statusLabel, downloads::displayLabel(DownloadStatus::paused));
  EXPECT_FALSE(paused.statusLabel.isEmpty());
  EXPECT_EQ(MediaPanelRowState::shown(entity(3, {}, DownloadStatus::failed), std::nullopt).state, State::failed);
  EXPECT_EQ(MediaPanelRowState::shown(entity(4, {}, DownloadStatus::completed), std::nullopt).state, State::completed);
}

// Builds the JSON array that the interceptor's handler takes, one report for each address, all
// naming the same page and leaving title and thumbnail blank.
QString batchOf(const QStringList& urls) {
  QJsonArray batch;
  for (const QString& url : urls) {
    batch.append(QJsonObject{{QStringLiteral("url"), url},
                             {QStringLiteral("source"), QStringLiteral("dom")},
                             {QStringLiteral("type"), QStringLiteral("video")},
                             {QStringLiteral("pageTitle"), QString()},
                             {QStringLiteral("pageUrl"), QStringLiteral("https://media.example/article")},
                             {QStringLiteral("pageThumb"), QString()}});
  }
  return QString::fromUtf8(QJsonDocument(batch).toJson(QJsonDocument::Compact));
}

// Keeps its timer in the coroutine's frame, so the event loop goes on running while the caller is
// suspended.
QCoro::Task<void> waitMs(int ms) {
  QTimer timer;
  timer.start(ms);
  co_await timer;
}

// The panel's cards follow the list, the live readings of their own downloads only, and the
// analysis of one of their addresses.
TEST(MediaPanelRowState, PanelCardsFollowTheirDownloadsProgressAndAnalysis) {
  const QString first = QStringLiteral("https://media.example/first-clip.mp4");
  const QString second = QStringLiteral("https://media.example/second-clip.mp4");
  // Holds the analysis open: the coroutine below looks at it every 10 ms and returns only once it
  // is true. It is captured by reference, so it must outlive the extraction.
  bool release = false;
  downloads::ExtractionNotifier::Dependencies deps;
  deps.analyse = [&release](QString url, std::optional<QString>, downloads::ExtractVideoInfoOptions)
      -> QCoro::Task<core::Result<downloads::VideoInfo>> {
    while (!release) co_await waitMs(10);
    downloads::VideoInfo info;
    info.url = url;
    co_return core::Result<downloads::VideoInfo>::success(info);
  };
  auto extraction = std::make_shared<downloads::ExtractionNotifier>(std::move(deps));
  auto registry = std::make_shared<downloads::DownloadProgressRegistry>();
  BrowserMediaCapture capture;
  capture.setPageUrl(QStringLiteral("https://media.example/article"));
  capture.handleInterceptorMessage(batchOf({first, second}));
  // Declared before the panel, whose actions are answered by this object, so the panel is
  // destroyed first.
  MediaPanelRowState state(registry, extraction);
  MediaSniffPanel panel(capture, state.actionsOver({}));
  // The panel does not watch the state by itself; without this connection its cards would keep
  // their old status.
  QObject::connect(&state, &MediaPanelRowState::changed, &panel, &MediaSniffPanel::refreshDownloads);
  panel.resize(320, 700);
  capture.setPanelOpen(true);
  ASSERT_EQ(panel.shownRows().size(), 2);
  // The order of the rows is not taken for granted; with exactly two, the other one is 1 -
  // firstRow.
  const int firstRow = panel.shownRows()[0].downloadUrl == first ? 0 : 1;
  const int secondRow = 1 - firstRow;
  EXPECT_FALSE(panel.model()->status(firstRow).download);

  DownloadEntity running = entity(21, first, DownloadStatus::downloading);
  running.totalBytes = 1000;
  // Download 30 belongs to neither row; it is in the list so that its progress can be shown to
  // leave the cards alone.
  state.setDownloads({running, entity(30, QStringLiteral("https://elsewhere.example/z.mp4"), DownloadStatus::downloading)});
  ASSERT_TRUE(panel.model()->status(firstRow).download);
  EXPECT_EQ(panel.model()->status(firstRow).download->id, 21);
  EXPECT_FALSE(panel.model()->status(secondRow).download);

  // A tick of the row's download changes its card alone; a tick of another download none.
  QSignalSpy rowsChanged(panel.model(), &QAbstractItemModel::dataChanged);
  QSignalSpy stateChanged(&state, &MediaPanelRowState::changed);
  registry->recordLive({30, 500, 1000, 10});
  // The state itself stays silent for a download without a card, so the panel is not even asked to
  // refresh.
  EXPECT_EQ(stateChanged.count(), 0);
  EXPECT_EQ(rowsChanged.count(), 0);
  registry->recordLive({21, 376, 1000, 10});
  // The change is expected within recordLive, with no wait for the event loop.
  ASSERT_EQ(rowsChanged.count(), 1);
  // The first argument of dataChanged is the top-left index, which gives the row that changed.
  EXPECT_EQ(rowsChanged[0][0].toModelIndex().row(), firstRow);
  EXPECT_DOUBLE_EQ(panel.model()->status(firstRow).download->progress, 0.376);

  // Finished: play, reveal and download again.
  state.setDownloads({entity(21, first, DownloadStatus::completed)});
  // The new list holds the same id as completed, and the same card now offers play without another
  // report from the page.
  EXPECT_EQ(MediaSniffRowDelegate::primaryAction(panel.model()->status(firstRow)), MediaRowAction::play);

  // The slot analysing the second row's file (written another way) holds that card back.
  downloads::ExtractionClaim claim;
  claim.owner = downloads::ExtractionOwner::browser;
  // The fragment makes the text differ from the row's address, so a plain comparison of strings
  // would miss it.
  const QString analysed = second + QStringLiteral("#start");
  ASSERT_TRUE(extraction->tryBeginRequest(analysed, std::nullopt, std::nullopt, claim));
  // The task is kept and not awaited yet: the analysis cannot end while release is false, so
  // waiting here would never return.
  auto started = extraction->startExtraction(analysed, std::nullopt, {}, downloads::ExtractionOwner::browser);
  // The extraction may need turns of the event loop before it reports itself as running.
  ASSERT_TRUE(app::testing::runUntil([&] { return extraction->state().isExtracting; }, 5s));
  EXPECT_TRUE(panel.model()->status(secondRow).analysing);
  EXPECT_FALSE(panel.model()->status(firstRow).analysing);
  EXPECT_EQ(MediaSniffRowDelegate::primaryAction(panel.model()->status(secondRow)), MediaRowAction::none);
  release = true;
  // Awaited before the test ends, because the analysis still refers to the local flag.
  app::testing::awaitTask(std::move(started));
  ASSERT_TRUE(app::testing::runUntil([&] { return !extraction->state().isExtracting; }, 5s));
  EXPECT_FALSE(panel.model()->status(secondRow).analysing);
}

}  // namespace
}  // namespace app::browser
