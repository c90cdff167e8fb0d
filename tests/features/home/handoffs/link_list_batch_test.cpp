// Links over the application's real road, one at a time and as one batch: the container's home
// screen as the window builds it with its download manager, the real yt-dlp, a loopback server, a
// real database file.

#include "app/wiring/home_screen_wiring.h"
#include "features/home/handoffs/home_container_fixture.h"
#include "features/home/ui/clear_downloads_dialogs.h"
#include "features/home/ui/home_screen.h"

#include "app/di/app_container.h"
#include "core/backend/circuit_breaker_service.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/desktop/notification_center_service.h"
#include "core/l10n/localization_layer.h"
#include "core/platform/platform_detector.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/list/download_filter.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/manager/download_manager_region.h"
#include "features/download_views/manager/manager_body.h"
#include "features/download_views/manager/manager_playlist_actions.h"
#include "features/download_views/manager/manager_toolbar.h"
#include "features/download_views/list/downloads_list_focus.h"
#include "features/download_views/options/quick_download_sheet.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/settings_test_support.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

namespace app::home {
namespace {

using LinkListBatchTest = HomeContainerTest;

// Three links go in and two count: the copy that differs only by utm_source is folded into the
// first link. So the summary is built from a total of 2, and rows() must settle at two records,
// one completed and one failed.
TEST_F(LinkListBatchTest, ATrackingCopyFoldsAwayTheGoodLinkCompletesAndTheMissingOneLeavesAFailedRow) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString good = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  const QString missing = server.url(QStringLiteral("/gone/clip.mp4"));
  server.setStatus(QStringLiteral("/gone/clip.mp4"), 404);

  // The flag is shared with the detached coroutine because a failed ASSERT leaves the test body
  // early; the coroutine may then still write to it.
  const auto finished = std::make_shared<bool>(false);
  core::runDetached(
      [](QPointer<HomeScreen> screen, QStringList links, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        // The QPointer turns null if the screen is destroyed before the coroutine gets here. The
        // flag is set in either case, so a waiting test is not left hanging.
        if (screen) co_await screen->handleBatchDownload(std::move(links));
        *done = true;
      }(screen_, {good, good + QStringLiteral("?utm_source=x"), missing}, finished),
      QStringLiteral("[Home]"));
  // An open dialog would hold the batch until someone answers it, so it ends the wait early; the
  // next line then tells a finished batch from a blocked one.
  ASSERT_TRUE(app::testing::runUntil([&] { return *finished || !noDialogOpen(); }, std::chrono::seconds(180)));
  ASSERT_TRUE(*finished);
  EXPECT_FALSE(sessionActive()) << "the batch ended its session";

  // The summary stays on its toast a moment, amber for the failure.
  controls::SnackToast* toast = controls::AppSnackBar::current(screen_);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), l10n::AppLocalizations::playlistBatchSummary(2, 1, 0, 1));
  EXPECT_EQ(toast->accent(), QColor::fromRgba(theme::AppColors::roles().warning));

  QList<downloads::DownloadEntity> listed;
  // A finished batch does not mean finished transfers: handleBatchDownload can return while its
  // downloads still run. The records are therefore polled until both are listed and neither is
  // active.
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        listed = rows();
        return listed.size() == 2 && !anyActiveIn(listed);
      },
      std::chrono::seconds(120)));
  std::optional<downloads::DownloadEntity> fetched;
  std::optional<downloads::DownloadEntity> failed;
  // A row that is not the missing link is taken as the fetched one, and its address is checked
  // further down. Two rows of the same kind would leave one of the optionals empty and fail the
  // next assertion.
  for (const downloads::DownloadEntity& row : listed) {
    if (row.url == missing) failed = row;
    else fetched = row;
  }
  ASSERT_TRUE(fetched && failed);
  EXPECT_EQ(downloads::name(fetched->status), QStringLiteral("completed")) << fetched->errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(fetched->url, good) << "the first of the two copies";
  EXPECT_EQ(downloads::name(failed->status), QStringLiteral("failed"));
  EXPECT_TRUE(failed->filename.endsWith(QStringLiteral(".url"))) << failed->filename.toStdString();
  const QString stored = failed->errorMessage.value_or(QString());
  // The stored form is code, colon, detail. In "botWall:confirm you are not a bot" the first colon
  // is at 7 and the detail starts at 8. An index of -1 means no colon and 0 an empty code, and
  // both are refused; later colons belong to the detail.
  const qsizetype colon = stored.indexOf(QLatin1Char(':'));
  ASSERT_GT(colon, 0) << stored.toStdString();
  EXPECT_FALSE(stored.mid(colon + 1).trimmed().isEmpty()) << "code and detail: " << stored.toStdString();
}

// A link started while the manager shows the audio tab, a search and the oldest rows first ends
// with its new row on screen and focused: the all tab, no filters and no search, the list scrolled
// down to it (the order stays the user's).
TEST_F(LinkListBatchTest, AStartedVideoIsRevealedBehindTheAudioTabAndTheSearch) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString link = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));

  // The seeds are written straight to the database as completed records, so they fill the list
  // without giving the queue work. With the oldest first the new download sorts behind all 24, and
  // the list has to move to its end to show it.
  downloads::DownloadLocalDataSource source(container_->database());
  for (int i = 0; i < 24; ++i) {
    downloads::NewDownloadRow row;
    row.url = QStringLiteral("https://videos.example/seed/%1").arg(i);
    row.filename = QStringLiteral("seed-%1.mp4").arg(i);
    row.title = QStringLiteral("Seeded video %1").arg(i);
    row.savePath = folder_;
    row.initialStatus = downloads::DownloadStatus::completed;
    row.platform = QStringLiteral("other");
    row.downloadMethod = QStringLiteral("ytdlp");
    ASSERT_TRUE(app::testing::awaitTask(source.insertDownload(std::move(row))).isSuccess());
  }
  // The inserts succeed in the database first and the notifier's state follows on its own, so the
  // filters are not touched before all 24 rows have arrived there.
  ASSERT_TRUE(app::testing::runUntil([&] { return downloads().state().downloads.size() == 24; }, std::chrono::seconds(10)));

  auto* region = screen_->findChild<download_views::manager::DownloadManagerRegion*>();
  ASSERT_NE(region, nullptr);
  download_views::FilterNotifier& filter = region->navigation().filterNotifier();
  // Sort order, tab and search are set up against the new row: the audio tab leaves out a video
  // and the search asks for a word of the seeds' titles. Starting the download must undo the last
  // two and leave the first alone.
  filter.updateSort(download_views::SortOption::dateOldest);
  region->navigation().selectListTab(download_views::FilterTab::audio);
  region->openSearch();
  auto* search = region->searchField().widget()->findChild<QLineEdit*>();
  ASSERT_NE(search, nullptr);
  // Typed into the field instead of set on the notifier, so that the field's text and the filter
  // state both carry the search; both are checked for being cleared later. The state follows the
  // typing with a delay, hence the wait.
  QTest::keyClicks(search, QStringLiteral("seeded"));
  ASSERT_TRUE(app::testing::runUntil([&] { return filter.state().searchQuery == QLatin1String("seeded"); },
                                     std::chrono::seconds(5)));
  // Refreshed by hand so that the count is of the current filter. Zero is the starting point the
  // test needs: the seeds match the search but are MP4 videos, so the audio tab shows nothing.
  region->refreshNow();
  ASSERT_EQ(region->content().visibleDownloads().size(), 0) << "no audio download matches";

  screen_->linkField().setText(link);
  core::runDetached(screen_->headerFeed().startDownload(), QStringLiteral("[Home]"));
  qint64 started = -1;
  // Only the record's id is needed, not the end of its download. -1 stands for no record yet, and
  // a dialog ends the wait with that value still in place.
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        for (const downloads::DownloadEntity& row : downloads().state().downloads) {
          if (row.url == link) started = row.id;
        }
        return started > 0 || !noDialogOpen();
      },
      std::chrono::minutes(3)));
  ASSERT_GT(started, 0);

  download_views::DownloadsList* list = region->body()->list();
  ASSERT_NE(list, nullptr);
  // The row is looked up again on each poll because the model changes as the list is rebuilt.
  // Asking for row >= 0 first keeps a download that is not listed from matching a focus that is on
  // no row.
  const auto focusedRowShows = [&] {
    const int row = list->model().rowOfDownload(started);
    return row >= 0 && list->focus().focusedRow() == row;
  };
  EXPECT_TRUE(app::testing::runUntil(focusedRowShows, std::chrono::seconds(10))) << "the new row is focused";
  EXPECT_EQ(filter.state().selectedTab, download_views::FilterTab::all);
  EXPECT_FALSE(filter.state().hasActiveFilters());
  EXPECT_TRUE(region->searchField().text().isEmpty());
  EXPECT_EQ(filter.state().sortOption, download_views::SortOption::dateOldest) << "the order stays";
  EXPECT_EQ(region->body()->kind(), QStringLiteral("list"));
  const int row = list->model().rowOfDownload(started);
  // This has to hold before the geometry is read: only a row at the far end shows that the list
  // was scrolled to it.
  ASSERT_EQ(row, list->model().rowCount() - 1) << "the newest is last, oldest first";
  // Scrolling and layout get a moment to settle, since the rectangle read next is only right for
  // the final position.
  app::testing::runFor(std::chrono::milliseconds(100));
  const QRect shown = list->view().visualRect(list->model().index(row));
  // The whole row must lie inside the viewport; one cut off at the lower edge fails.
  EXPECT_TRUE(list->view().viewport()->rect().contains(shown))
      << "row " << shown.top() << ".." << shown.bottom() << " in a viewport of " << list->view().viewport()->height();

  // The revealed row as the user sees it, light and dark, left to right and in Arabic.
  const QDir dir(app::testing::screenshotDirectory());
  ASSERT_TRUE(dir.mkpath(QStringLiteral("home")));
  // Two themes by two languages give four images, for example home/revealed-download-dark-ar.png;
  // the English ones carry "ltr" in place of a language code.
  for (const bool dark : {false, true}) {
    for (const bool arabic : {false, true}) {
      theme::AppTheme::apply(
          dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu), false);
      l10n::LocalizationLayer::instance().loadLanguage(arabic ? QStringLiteral("ar") : QStringLiteral("en"));
      qApp->setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
      app::testing::runFor(std::chrono::milliseconds(300));
      const QString name = QStringLiteral("home/revealed-download-%1-%2.png")
                               .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                    arabic ? QStringLiteral("ar") : QStringLiteral("ltr"));
      EXPECT_TRUE(screen_->grab().save(dir.filePath(name))) << name.toStdString();
    }
  }
  // Theme, language and layout direction belong to the whole process. Without this reset, tests
  // that run later in it would start with the last combination of the loop, dark and Arabic.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  qApp->setLayoutDirection(Qt::LeftToRight);
}

// "Automatic download" with an MP3 128 kbps preset on a direct media file: no sheet, and the file
// delivered is the clip's sound as MP3.
TEST_F(LinkListBatchTest, AnAudioPresetOnADirectFileDeliversItsSoundAsMp3WithoutTheSheet) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  const QString link = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  // The active preset is copied and only its audio side and playback target are changed, so its
  // other settings stay as they were. The update is awaited, because a download started earlier
  // could still read the old configuration.
  settings::ActivePresetController& presets = container_->settings().activePreset().controller();
  settings::FormatPresetExtended audio = presets.state().currentConfig;
  audio.audioOnly = true;
  audio.containerFormat = QStringLiteral("mp3");
  audio.audioQualityIntent = settings::AudioQualityIntent::explicitBitrate;
  audio.audioBitrate = 128;
  audio.playbackTarget.reset();
  ASSERT_TRUE(app::testing::awaitTask(presets.updateConfig(audio)).isSuccess());
  // Manual mode would bring up the sheet, and this test is about a download that goes through
  // without one.
  ASSERT_FALSE(presets.state().useManualMode);

  screen_->linkField().setText(link);
  core::runDetached(screen_->headerFeed().startDownload(), QStringLiteral("[Home]"));
  std::optional<downloads::DownloadEntity> done;
  // A dialog of any kind ends the wait with `done` still empty, so the assertion after it also
  // proves that no sheet came up.
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        if (!noDialogOpen()) return true;
        for (const downloads::DownloadEntity& row : rows()) {
          if (row.url == link && !anyActiveIn({row})) done = row;
        }
        return done.has_value();
      },
      std::chrono::minutes(3)));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(downloads::name(done->status), QStringLiteral("completed")) << done->errorMessage.value_or(QString()).toStdString();
  EXPECT_TRUE(done->filename.endsWith(QStringLiteral(".mp3"))) << done->filename.toStdString();
  QFile delivered(QDir(done->savePath).filePath(done->filename));
  ASSERT_TRUE(delivered.open(QIODevice::ReadOnly)) << delivered.fileName().toStdString();
  // The name alone proves nothing, so the content is checked. A frame starts with eleven set bits:
  // in FF FB the second byte masked with E0 gives E0 and passes. A clip merely renamed to .mp3
  // begins with an MP4 box size and fails.
  const QByteArray head = delivered.read(3);
  // An ID3 tag, or straight away an MPEG audio frame.
  EXPECT_TRUE(head == "ID3" || (head.size() == 3 && uchar(head[0]) == 0xFF && (uchar(head[1]) & 0xE0) == 0xE0))
      << head.toHex().toStdString();
}

// The same container with manual mode switched on in its stored preferences, so that a batch asks
// through the sheet.
class LinkListBatchManualTest : public HomeContainerTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which builds the screen with these preferences. The text is a
    // JSON member with its trailing comma, so it has to be followed by another member.
    extraPreferences = R"("use_manual_mode": true, )";
    HomeContainerTest::SetUp();
  }
};

// The choice made in the sheet for the first link is kept for the rest; a later link that lacks
// it gets the nearest quality, with an in-app notification and a line on the summary.
TEST_F(LinkListBatchManualTest, TheSheetsChoiceCarriesOnAndALinkWithoutItFallsBackWithANotice) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  // The same ladder without its 360p rung.
  QFile master(clips.hlsMaster);
  ASSERT_TRUE(master.open(QIODevice::ReadOnly));
  QByteArrayList kept;
  const QByteArrayList lines = master.readAll().split('\n');
  for (qsizetype n = 0; n < lines.size(); ++n) {
    if (lines[n].startsWith("#EXT-X-STREAM-INF") && n + 1 < lines.size() && lines[n + 1].startsWith("360p")) {
      ++n;
      continue;
    }
    kept.append(lines[n]);
  }
  // Without this check a master that has no 360p rung would be served unchanged, and no fallback
  // could happen.
  ASSERT_LT(kept.size(), lines.size()) << "the master names a 360p rung";
  // The addresses in the playlist are relative and resolve against its own, so the shortened
  // master has to be served from the folder that holds the streams.
  server.addBody(QStringLiteral("/hls/lower.m3u8"), kept.join('\n'), "application/vnd.apple.mpegurl");
  const QString full = server.url(QLatin1Char('/') + clips.relativePath(clips.hlsMaster));
  const QString lower = server.url(QStringLiteral("/hls/lower.m3u8"));

  const auto finished = std::make_shared<bool>(false);
  core::runDetached(
      [](QPointer<HomeScreen> screen, QStringList links, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        if (screen) co_await screen->handleBatchDownload(std::move(links));
        *done = true;
      }(screen_, {full, lower}, finished),
      QStringLiteral("[Home]"));

  // One sheet, for the first link; 360p for every link.
  int sheets = 0;
  QPointer<download_views::QuickDownloadSheet> open;
  // Sheets are looked for among the top-level windows. The one already answered is left out, since
  // it may still be visible while it closes and would be counted a second time.
  const auto visibleSheet = [&]() -> download_views::QuickDownloadSheet* {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* sheet = qobject_cast<download_views::QuickDownloadSheet*>(widget);
      if (sheet && sheet->isVisible() && sheet != open) return sheet;
    }
    return nullptr;
  };
  // The loop answers sheets until the batch reports its end. A second sheet fails inside the loop,
  // because the batch would otherwise wait for an answer and the test would run into its time
  // limit.
  while (!*finished) {
    ASSERT_TRUE(app::testing::runUntil([&] { return *finished || visibleSheet() != nullptr; }, std::chrono::seconds(180)));
    if (*finished) break;
    open = visibleSheet();
    ++sheets;
    ASSERT_EQ(sheets, 1) << "the second link asked again instead of falling back";
    // The height is picked only once the sheet has settled. Confirming then lets the batch go on,
    // with 360 as the choice for the second link too.
    app::testing::awaitTask(open->settled());
    open->selectVideoHeight(360);
    open->confirmDownload();
  }
  EXPECT_EQ(sheets, 1);

  const desktop::AppNotificationList& notes = container_->shell().notificationCenter().notifications();
  const auto fallback = std::find_if(notes.begin(), notes.end(), [](const desktop::AppNotification& note) {
    return note.type == desktop::AppNotificationType::qualityFallbackApplied;
  });
  ASSERT_NE(fallback, notes.end()) << "an in-app notification tells of the fallback";
  EXPECT_EQ(fallback->title, l10n::AppLocalizations::qualityFallbackNotificationTitle());
  // find_if above shows that there is a notification, the count that there is no second one: the
  // link that does have 360p must not raise it.
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const desktop::AppNotification& note) {
                            return note.type == desktop::AppNotificationType::qualityFallbackApplied;
                          }),
            1)
      << "only the link that lacked the choice";

  controls::SnackToast* toast = controls::AppSnackBar::current(screen_);
  ASSERT_NE(toast, nullptr);
  // The choice was 360p and the shortened ladder offers 240p as the nearest. The warning is one
  // part of the summary, so it is searched for within the message.
  EXPECT_TRUE(toast->message().contains(l10n::AppLocalizations::configDialogQualityFallbackWarning(
      QStringLiteral("360p"), QStringLiteral("240p"))))
      << toast->message().toStdString();

  QList<downloads::DownloadEntity> listed;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        listed = rows();
        return listed.size() == 2 && !anyActiveIn(listed);
      },
      std::chrono::seconds(180)));
  std::map<QString, int> heights;
  // The heights are measured in the delivered files instead of being taken from the records. A row
  // that did not complete stops the test here, as there would be no file worth probing.
  for (const downloads::DownloadEntity& row : listed) {
    ASSERT_EQ(downloads::name(row.status), QStringLiteral("completed")) << row.errorMessage.value_or(QString()).toStdString();
    heights[row.url] = app::testing::probedVideoHeight(QDir(row.savePath).filePath(row.filename));
  }
  // A link without a row would be created in the map with height 0 by this access, so a missing
  // record fails the comparison too.
  EXPECT_EQ(heights[full], 360);
  EXPECT_EQ(heights[lower], 240);
}

// A site that fails three analyses opens its circuit; the batch's later links from it wait for the
// cooldown, one of them is the half-open probe, and the rest go on once it closed the circuit.
class LinkListBatchCircuitTest : public HomeContainerTest {
 protected:
  // The hook has to be in place before the base SetUp builds the download queue. It swaps in a
  // circuit breaker whose clock is the system time plus `skipped_` seconds, and keeps a reference
  // to that same breaker so the test can ask for its state.
  void SetUp() override {
    adjustDownloads = [this](downloads::DownloadsQueueInputs& road) {
      road.runs.circuits = std::make_shared<backend::CircuitBreakerService>(
          [this] { return std::chrono::system_clock::now() + std::chrono::seconds(skipped_.load()); });
      circuits_ = road.runs.circuits;
    };
    HomeContainerTest::SetUp();
  }

  // Seconds by which the breaker's clock runs ahead; at 0 it shows real time. It is atomic so that
  // the clock may be read on another thread while the test changes it.
  std::atomic<int> skipped_{0};
  // Shared with the queue, so the state seen by the test is the one the downloads are held by.
  std::shared_ptr<backend::CircuitBreakerService> circuits_;
};

// The four failing links come first, one more than the three failures that open the circuit, and
// the two working pages follow from the same server. The pages are thus held by a circuit that
// others opened, and must still complete after the cooldown.
TEST_F(LinkListBatchCircuitTest, LinksHeldByAnOpenCircuitWaitAndResumeWhenItCloses) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer server(clips.folder);
  QStringList links;
  QStringList failing;
  for (const char* name : {"a", "b", "c", "d"}) {
    const QString path = QStringLiteral("/down/%1.html").arg(QLatin1String(name));
    server.setBehavior(path, app::testing::HttpBehavior{.status = 503, .headers = {{"Retry-After", "1"}}});
    failing << server.url(path);
  }
  QStringList pages;
  // Each page is named after its clip's suffix, which keeps the two paths apart and lets their
  // requests be counted separately. The video address starts with a slash, so it resolves to the
  // served clips folder and not to /up/.
  for (const QString& clip : {clips.mp4, clips.webm}) {
    const QString path = QStringLiteral("/up/") + QFileInfo(clip).suffix() + QStringLiteral(".html");
    server.addBody(path,
                   "<html><head><title>up</title></head><body><video src=\"/" + clips.relativePath(clip).toUtf8() +
                       "\"></video></body></html>",
                   "text/html");
    pages << server.url(path);
  }
  links << failing << pages;

  const auto finished = std::make_shared<bool>(false);
  core::runDetached(
      [](QPointer<HomeScreen> screen, QStringList batch, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        if (screen) co_await screen->handleBatchDownload(std::move(batch));
        *done = true;
      }(screen_, links, finished),
      QStringLiteral("[Home]"));

  // The circuit is kept per key and not per link. The key of a working page is also that of the
  // failing ones, as they share the server.
  const QString key = core::PlatformDetector::circuitKey(pages.first());
  // A batch that ends early would never open the circuit, so that ends the wait as well, and the
  // next assertion names the case.
  ASSERT_TRUE(app::testing::runUntil([&] { return circuits_->getState(key) == backend::CircuitBreakerState::open || *finished; },
                                     std::chrono::seconds(180)));
  ASSERT_FALSE(*finished) << "the later links wait for the circuit";
  // That nothing is requested can only be seen by letting time pass, so the batch gets two seconds
  // in which a wrong request would show up in the counts.
  app::testing::runFor(std::chrono::seconds(2));
  EXPECT_EQ(server.requestCount(QUrl(pages.at(0)).path()) + server.requestCount(QUrl(pages.at(1)).path()), 0)
      << "nothing of the site is asked while its circuit is open";
  EXPECT_FALSE(*finished);

  // Only the breaker's clock jumps, by 61 seconds at its next reading, so the test does not have
  // to sit through the cooldown.
  skipped_ = 61;  // the cooldown is over: half-open, one probe
  ASSERT_TRUE(app::testing::runUntil([&] { return *finished || !noDialogOpen(); }, std::chrono::seconds(180)));
  ASSERT_TRUE(*finished);
  // A closed circuit shows that a probe succeeded; a failed one would have left it open.
  EXPECT_EQ(circuits_->getState(key), backend::CircuitBreakerState::closed);

  QList<downloads::DownloadEntity> listed;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        listed = rows();
        // Six records are expected, four failing links and two pages, so a link that was held and
        // then dropped would keep this wait from ending well.
        return listed.size() == links.size() && !anyActiveIn(listed);
      },
      std::chrono::seconds(180)))
      << [&] {
           // Runs only when the assertion fails, and then lists the address, status and error of
           // each record last seen.
           std::string out;
           for (const downloads::DownloadEntity& row : listed) {
             out += row.url.toStdString() + " " + downloads::name(row.status).toStdString() + " " +
                    row.errorMessage.value_or(QString()).toStdString() + "\n";
           }
           return out;
         }();
  for (const downloads::DownloadEntity& row : listed) {
    SCOPED_TRACE(row.url.toStdString());
    // The stored message is turned back into its code. A failing link has to end with the error of
    // its own request, not with the circuit's. An optional without a value compares unequal to the
    // code, so a row without one passes.
    const std::optional<downloads::DownloadErrorCode> code = downloads::DownloadErrorCodeX::fromStoredMessage(row.errorMessage);
    EXPECT_NE(code, downloads::DownloadErrorCode::circuitBreakerOpen) << "no link is failed by the circuit unheard";
    if (failing.contains(row.url)) {
      EXPECT_EQ(downloads::name(row.status), QStringLiteral("failed"));
    } else {
      EXPECT_EQ(downloads::name(row.status), QStringLiteral("completed")) << row.errorMessage.value_or(QString()).toStdString();
    }
  }
}

// Guards the session's release when its screen goes away: a session left open would make the queue
// refuse the next batch.
TEST_F(LinkListBatchTest, ClosingTheScreenMidwayEndsTheSessionAndTheNextBatchIsNotRefused) {
  app::testing::LoopbackHttpServer server;
  server.addBody(QStringLiteral("/slow/a"), QByteArray("<html><title>a</title></html>"), "text/html");
  // The first link's answer is held back for 1.5 seconds, so the batch is still busy with it when
  // the session is seen active and the screen is deleted.
  server.setDelay(QStringLiteral("/slow/a"), std::chrono::milliseconds(1500));
  const auto finished = std::make_shared<bool>(false);
  core::runDetached(
      [](QPointer<HomeScreen> screen, QStringList links, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        if (screen) co_await screen->handleBatchDownload(std::move(links));
        *done = true;
      }(screen_, {server.url(QStringLiteral("/slow/a")), server.url(QStringLiteral("/slow/b"))}, finished),
      QStringLiteral("[Home]"));
  ASSERT_TRUE(app::testing::runUntil([&] { return sessionActive(); }, std::chrono::seconds(10)));
  // The screen is destroyed while handleBatchDownload is suspended. The coroutine still has to run
  // to its end, or the flag stays false and the wait below fails.
  delete screen_.data();
  ASSERT_TRUE(app::testing::runUntil([&] { return *finished; }, std::chrono::seconds(60)));
  EXPECT_FALSE(sessionActive());
  // Starting a session by hand is the real check: it returns true only if the former one was
  // released. It is ended again on the next line so that none stays open for the teardown.
  EXPECT_TRUE(downloads().ordering().startPlaylistSession(QStringLiteral("next"), 1, QStringLiteral("batch_next"), QStringLiteral("next")));
  downloads().ordering().endPlaylistSession(QStringLiteral("next"));
}


TEST_F(LinkListBatchTest, ClearingFailedRowsAsksWithRecordsOnlyFocusedAndNothingToClearOnlySaysSo) {
  // Two failed records made without any download. Their number comes back in the final message,
  // homeCleared(2), and as neither is completed the first call below has nothing to clear.
  for (const QString& link : {QStringLiteral("https://media.example/a"), QStringLiteral("https://media.example/b")}) {
    ASSERT_TRUE(app::testing::awaitTask(
        downloads().bulk().recordExtractionFailure(QStringLiteral("HTTP Error 404"), std::nullopt, std::nullopt, std::nullopt, link)));
  }
  auto services = std::make_shared<download_views::DownloadActionServices>();
  services->downloads = container_->downloads().road().notifier();
  const download_views::DownloadActionContext context{screen_.data(), services};

  // With nothing to clear no question is asked, so this call can be awaited directly. The later
  // one stops at its dialog and is run detached, because the test itself has to press the button.
  app::testing::awaitTask(showClearDownloadsDialog(context, ClearDownloadsKind::completed));
  ASSERT_NE(controls::AppSnackBar::current(screen_), nullptr);
  EXPECT_EQ(controls::AppSnackBar::current(screen_)->message(), l10n::AppLocalizations::homeNoCompletedDownloads());

  const auto done = std::make_shared<bool>(false);
  core::runDetached(
      [](download_views::DownloadActionContext c, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
        co_await showClearDownloadsDialog(c, ClearDownloadsKind::failed);
        *finished = true;
      }(context, done),
      QStringLiteral("[Home]"));
  download_views::DownloadDeleteDialog* dialog = nullptr;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        dialog = screen_->window()->findChild<download_views::DownloadDeleteDialog*>();
        return dialog != nullptr && dialog->isVisible();
      },
      std::chrono::seconds(5)));
  // The dialog gets time to finish appearing before it is captured and its focus is read.
  app::testing::runFor(std::chrono::milliseconds(300));
  QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home/handoffs"));
  dialog->grab().save(app::testing::screenshotDirectory() + QStringLiteral("/home/handoffs/clear_failed_dialog.png"));
  EXPECT_TRUE(dialog->keepButton()->hasFocus()) << "records only has the focus";
  EXPECT_EQ(dialog->keepButton()->text(), l10n::AppLocalizations::downloadsDeleteRecordOnly());
  // The click resumes the detached coroutine, which deletes the records and only then sets its
  // flag; the rows and the message are therefore read after that wait.
  dialog->keepButton()->click();
  ASSERT_TRUE(app::testing::runUntil([&] { return *done; }, std::chrono::seconds(10)));
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_EQ(controls::AppSnackBar::current(screen_)->message(), l10n::AppLocalizations::homeCleared(2));
}

// Blocked by the site or outdated by its own words: the system's yt-dlp is verified again, the
// application's own copy goes to the window's engine watch for an urgent check.
TEST_F(LinkListBatchTest, AFailedDownloadAsksTheEngineWatchOnlyForTheApplicationsOwnCopy) {
  // The two counters stand in for the window's engine watch: each callback only counts its calls,
  // so the test can tell which kind of failure was reported and how often.
  int blocked = 0;
  int outdated = 0;
  HomeEngineUpdates engine;
  engine.blocked = [&blocked] { ++blocked; };
  engine.outdated = [&outdated] { ++outdated; };
  QPointer<QWidget> watched = createHomeScreen(*container_, navigation::HomeScreenHooks{}, nullptr, nullptr, engine);
  ASSERT_NE(watched, nullptr);
  core::BinaryManager& tools = container_->tools().binaryManager();
  // The path is kept so that the very same program can be registered later as the application's
  // own copy. Only its location kind changes between the two halves of the test. A machine without
  // yt-dlp ends the test here.
  const std::optional<QString> systemEngine = tools.cachedPath(core::BinaryType::ytDlp);
  ASSERT_TRUE(systemEngine.has_value());

  downloads::DownloadLocalDataSource source(container_->database());
  // The record is stored as paused, waited for in the notifier's state and only then set to
  // failed. The failure is thus a change in a download already known, not a row that was failed
  // when first seen, and the queue has no reason to start it.
  const auto failOne = [&](const QString& error) {
    downloads::NewDownloadRow row;
    row.url = QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa");
    row.filename = QStringLiteral("clip.mp4");
    row.savePath = folder_;
    row.initialStatus = downloads::DownloadStatus::paused;
    row.platform = QStringLiteral("youtube");
    row.downloadMethod = QStringLiteral("ytdlp");
    const qint64 id = app::testing::awaitTask(source.insertDownload(std::move(row))).dataOrThrow();
    EXPECT_TRUE(app::testing::runUntil([&] {
      for (const auto& listed : downloads().state().downloads) {
        if (listed.id == id) return true;
      }
      return false;
    }, std::chrono::seconds(10)));
    EXPECT_TRUE(app::testing::awaitTask(source.updateDownloadStatus(id, downloads::DownloadStatus::failed, error))
                    .isSuccess());
  };

  // The system's copy: the watch is not asked.
  ASSERT_EQ(tools.cachedLocation(core::BinaryType::ytDlp), core::BinaryLocationKind::system);
  failOne(QStringLiteral("botWall:confirm you are not a bot"));
  // A call that must not come can only be ruled out by waiting, so the watch gets 600 ms to be
  // asked before the counter is read.
  app::testing::runFor(std::chrono::milliseconds(600));
  EXPECT_EQ(blocked, 0);

  // The application's own copy: one urgent check per failure, of the failure's kind.
  tools.registerBinary(core::BinaryType::ytDlp, *systemEngine, core::BinaryLocationKind::managed);
  // The code before the colon decides which callback runs: botWall leads to `blocked`, and
  // extractorOutdated further down to `outdated`.
  failOne(QStringLiteral("botWall:confirm you are not a bot"));
  EXPECT_TRUE(app::testing::runUntil([&] { return blocked == 1; }, std::chrono::seconds(10)));
  failOne(QStringLiteral("extractorOutdated:Please update yt-dlp"));
  EXPECT_TRUE(app::testing::runUntil([&] { return outdated == 1; }, std::chrono::seconds(10)));
  // A late or doubled call would arrive in this pause. The counter of blocked failures must still
  // be 1, so the outdated one was not reported as both.
  app::testing::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(blocked, 1);
  // Deleted before the test returns, because the screen's callbacks hold references to the two
  // local counters.
  delete watched.data();
}

}  // namespace
}  // namespace app::home
