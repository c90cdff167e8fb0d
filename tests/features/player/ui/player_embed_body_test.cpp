// The right panel's embedded player in a real window: real libmpv on clips ffmpeg made, drawn
// with Mesa's software GL, watch positions in a real preference file and the watched flag in a
// real database; the hand-offs against stand-ins for the full player and the mini player.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/records/download_status.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/ui/adaptive_video_output.h"
#include "features/player/ui/player_controls.h"
#include "features/player/public/ui/player_embed_body.h"
#include "features/player/ui/right_panel_tabs.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/public/watch_progress_service.h"
#include "features/player/player_test_clips.h"
#include "features/player/player_test_downloads.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "widgets/navigation/right_panel.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using namespace std::chrono_literals;
using View = PlayerEmbedBody::View;

// ---------------------------------------------------------------------------------------------
// Rules without a window

TEST(PanelPlayerRulesTest, TabHeightFollowsThePanelAndTheQueue) {
  // The 202.5 in the rows below is 360 × 9 / 16, the height of a 16:9 picture at that width. The
  // expected height is 66 per queue entry plus 48, cut to the height left under the picture and to
  // 720, then raised to at least 240. So 20 entries would want 1368 and get 720, and a panel 600
  // high leaves 137.5 and still gets 240. In the last row the height is not a number and sets no
  // limit: five entries keep their 378.
  struct Case {
    int queue;
    double width, height, expected;
  } cases[] = {
      {2, 360, 2000, 240},     // 2 × 66 + 48 = 180, below the floor
      {20, 360, 2000, 720},    // the ceiling
      {5, 360, 2000, 378},     // 5 × 66 + 48
      {8, 360, 900, 437.5},    // a = 900 − 202.5 − 260, below 8 × 66 + 48
      {5, 360, 600, 240},      // a = 600 − 202.5 − 260
      {5, 360, std::nan(""), 378},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(rightPanelTabViewportHeight(c.queue, c.width, c.height), c.expected) << c.queue << " " << c.height;
  }
}

TEST(PanelPlayerRulesTest, TimesAndSpeedsReadAsWritten) {
  // 3725.4 s rounds to 3725 = 3600 + 2 × 60 + 5. The leading part is not padded, the parts after
  // it are.
  EXPECT_EQ(formatChapterTimestamp(3725.4), QStringLiteral("1:02:05"));
  EXPECT_EQ(formatChapterTimestamp(65), QStringLiteral("1:05"));
  EXPECT_EQ(formatChapterTimestamp(5), QStringLiteral("0:05"));
  // Rounding comes before the split into minutes, so 59.6 becomes 60 and carries over to 1:00
  // instead of reading 0:60 or 0:59.
  EXPECT_EQ(formatChapterTimestamp(59.6), QStringLiteral("1:00"));
  EXPECT_EQ(formatChapterTimestamp(3600), QStringLiteral("1:00:00"));
  // Unlike the chapter times, this one takes milliseconds and pads its first part to two digits.
  // Hours appear from 3600 s on and may grow past two digits.
  EXPECT_EQ(formatPlaybackDuration(0), QStringLiteral("00:00"));
  EXPECT_EQ(formatPlaybackDuration((59 * 60 + 59) * 1000), QStringLiteral("59:59"));
  EXPECT_EQ(formatPlaybackDuration(3600 * 1000), QStringLiteral("01:00:00"));
  EXPECT_EQ(formatPlaybackDuration(qint64(100) * 3600 * 1000), QStringLiteral("100:00:00"));
  // The button drops the decimals of a whole speed and otherwise shows two, while the menu's
  // option label below drops trailing zeros: 0.5 reads 0.50× on the one and 0.5× in the other.
  EXPECT_EQ(speedButtonLabel(2.0), QStringLiteral("2×"));
  EXPECT_EQ(speedButtonLabel(1.25), QStringLiteral("1.25×"));
  EXPECT_EQ(speedButtonLabel(0.5), QStringLiteral("0.50×"));
  EXPECT_EQ(speedButtonLabel(1.5), QStringLiteral("1.50×"));
  EXPECT_EQ(speedOptionLabel(0.5), QStringLiteral("0.5×"));
  EXPECT_EQ(speedOptionLabel(1.0), QStringLiteral("1×"));
  // Half volume already counts as loud; anything between zero and that gets the quieter icon, and
  // exactly zero the muted one.
  EXPECT_EQ(volumeIcon(0.5), PlayerIcon::volumeUp);
  EXPECT_EQ(volumeIcon(0.49), PlayerIcon::volumeDown);
  EXPECT_EQ(volumeIcon(0), PlayerIcon::volumeOff);
}

TEST(PanelPlayerRulesTest, QueueMetaAndTheFirstTab) {
  downloads::DownloadEntity d;
  d.id = 1;
  d.filename = QStringLiteral("clip.mp4");
  d.uploader = QStringLiteral("  Someone ");
  // The uploader is trimmed and the extension upper-cased before the two are joined. With no
  // uploader and no extension, as in the second half, the text falls back to the label of the
  // record's status.
  EXPECT_EQ(queueItemMeta(d), QStringLiteral("Someone · MP4"));
  d.uploader.reset();
  d.filename = QStringLiteral("noext");
  d.status = downloads::DownloadStatus::completed;
  EXPECT_EQ(queueItemMeta(d), downloads::displayLabel(downloads::DownloadStatus::completed));
  // The order of choice is chapters, then the playlist, then subtitles and audio. A queue of one
  // gives no playlist tab at the start, and the chapters set below win even against a queue of
  // five.
  EXPECT_EQ(pickDefaultRightPanelTab(d, 5), RightPanelTab::playlist);
  EXPECT_EQ(pickDefaultRightPanelTab(d, 1), RightPanelTab::subsAudio);
  d.chaptersJson = QStringLiteral(R"([{"title":"A","startTime":0}])");
  EXPECT_EQ(pickDefaultRightPanelTab(d, 5), RightPanelTab::chapters);
}

TEST(PanelPlayerRulesTest, ATabsViewFollowsTheTrackHoldersOnlyWhileItLives) {
  ValueHolder<MediaTrack> subtitle{MediaTrack::noTrack()};
  ValueHolder<MediaTrack> audio{MediaTrack::noTrack()};
  RightPanelTabsServices services;
  services.currentSubtitleTrack = &subtitle;
  services.currentAudioTrack = &audio;
  downloads::DownloadEntity d;
  d.id = 1;
  d.filename = QStringLiteral("clip.mp4");
  // Each view is destroyed at the end of its round, so a count of exactly one in the next round
  // shows that the one before took its listeners with it. Setting the holder inside the round runs
  // the live view's listener.
  for (int view = 0; view < 3; ++view) {
    RightPanelTabs tabs(d, services, [](qint64) {}, 900);
    EXPECT_EQ(subtitle.listenerCount(), 1u);
    EXPECT_EQ(audio.listenerCount(), 1u);
    subtitle.set(MediaTrack::noTrack());
  }
  EXPECT_EQ(subtitle.listenerCount(), 0u);
  EXPECT_EQ(audio.listenerCount(), 0u);
  // Setting a holder after the last view has gone would call into a destroyed widget if a listener
  // had stayed behind.
  audio.set(MediaTrack::noTrack());
}

// Needs nothing but a folder for its picture files, so it does without the player, database and
// panel that PanelPlayerTest builds.
class QueueThumbnailTest : public app::testing::TempDirTest {};

TEST_F(QueueThumbnailTest, QueueTilesShowTheRecordsPictureItsFallbackOrThePlaceholder) {
  // Writes a picture of one flat colour, so that a single pixel read from the list tells which
  // file a tile shows.
  const auto picture = [&](const QString& name, QColor colour) {
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = tempDir().filePath(name);
    EXPECT_TRUE(image.save(path));
    return path;
  };
  const QString red = picture(QStringLiteral("red.png"), QColor(230, 20, 20));
  const QString blue = picture(QStringLiteral("blue.png"), QColor(20, 20, 230));
  QList<downloads::DownloadEntity> items(3);
  for (int i = 0; i < 3; ++i) {
    items[i].id = i + 1;
    items[i].filename = QStringLiteral("clip%1.mp4").arg(i);
  }
  // Three cases in three rows: row 0 has its local picture, row 1 names a local file that does not
  // exist and must fall back to its thumbnail field, and row 2 has neither.
  items[0].localThumbnailPath = red;
  items[1].localThumbnailPath = tempDir().filePath(QStringLiteral("gone.png"));
  items[1].thumbnail = blue;
  PlaybackQueueNotifier queue([](const downloads::DownloadEntity&) { return true; });
  queue.setQueue(items);
  RightPanelTabsServices services;
  services.queue = &queue;
  RightPanelTabs tabs(items[2], services, [](qint64) {}, 900);
  tabs.resize(380, 400);
  tabs.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
  QListWidget* list = tabs.queueList();
  ASSERT_EQ(list->count(), 3);
  // The thumbnail's middle: 4 px of tile inset and 8 px inside the tile, 54 px wide.
  const auto middle = [&](int row) {
    // The viewport is painted afresh on each call, so a poll sees pictures that arrive late. The
    // offset 39 is 4 + 8 + 54 / 2. The row's rectangle is in logical pixels and the grabbed image
    // in device pixels, hence the multiplication: at a ratio of 2 logical x 39 is read at 78.
    const QImage shot = list->viewport()->grab().toImage();
    const QRect r = list->visualItemRect(list->item(row));
    return shot.pixelColor(QPoint(r.left() + 39, r.center().y()) * shot.devicePixelRatio());
  };
  ASSERT_TRUE(runUntil([&] { return middle(0).red() > 200 && middle(1).blue() > 200; }, 10s))
      << middle(0).name().toStdString() << " " << middle(1).name().toStdString();
  const QColor placeholder = middle(2);
  // The placeholder's own colour is left open. What must not happen is that row 2 shows the red or
  // the blue of a neighbour's picture.
  EXPECT_FALSE(placeholder.red() > 200 && placeholder.green() < 60) << placeholder.name().toStdString();
  EXPECT_FALSE(placeholder.blue() > 200 && placeholder.red() < 60) << placeholder.name().toStdString();
  const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("panel_player")));
  dir.mkpath(QStringLiteral("."));
  EXPECT_TRUE(tabs.grab().save(dir.filePath(QStringLiteral("queue-thumbnails.png"))));
}

TEST(PanelPlayerRulesTest, ControlBarWithoutADurationAndPastTheEnd) {
  PlayerControls controls(false);
  // The arguments are playing, position, duration, volume and speed. With a duration of 0 the
  // slider still gets a range of 0 to 1, and the position of 5000 is held to its maximum, 1. In
  // the second call 9000 is held to 4000 in the same way.
  controls.setValues(false, 5000, 0, 1.0, 1.0);
  EXPECT_EQ(controls.seekSlider()->maximum(), 1);
  EXPECT_EQ(controls.seekSlider()->value(), 1);
  controls.setValues(true, 9000, 4000, 0.3, 1.5);
  EXPECT_EQ(controls.seekSlider()->maximum(), 4000);
  EXPECT_EQ(controls.seekSlider()->value(), 4000);
  EXPECT_EQ(controls.muteIcon(), PlayerIcon::volumeDown);
  EXPECT_EQ(controls.speedButton()->text(), QStringLiteral("1.50×"));
  EXPECT_EQ(controls.playButton()->toolTip(), l10n::translate(QStringLiteral("player.pause")));
  // The false given to the constructor leaves the expand button out, so callers must expect a null
  // pointer here.
  EXPECT_EQ(controls.expandButton(), nullptr);
  // A drag of the slider seeks at every step.
  QList<qint64> seeks;
  QObject::connect(&controls, &PlayerControls::seekRequested, [&](qint64 ms) { seeks << ms; });
  controls.seekSlider()->setValue(1000);
  controls.seekSlider()->setValue(1500);
  EXPECT_EQ(seeks, (QList<qint64>{1000, 1500}));
}

// ---------------------------------------------------------------------------------------------
// The panel in a window

class PanelPlayerTest : public app::testing::TempDirTest {
 protected:
  // Builds the services from the bottom up: the store and the database first, then what reads
  // them, then the dependencies, and the panel last because its builder hands dependencies_ to the
  // bodies. The null audio output is set as a default before any player of the test exists, so no
  // sound device is needed.
  void SetUp() override {
    TempDirTest::SetUp();
    const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
    ASSERT_TRUE(clips.error.isEmpty()) << clips.error.toStdString();
    MediaPlayerOptions options;
    options.audioOutput = QStringLiteral("null");
    MediaEngine::setDefaultOptions(options);
    preferences::PreferenceStore::Options storeOptions;
    storeOptions.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(storeOptions)).dataOrThrow();
    db_ = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("tarnu.db")), database::holdWalIndexInProcess));
    source_ = std::make_unique<downloads::DownloadLocalDataSource>(*db_);
    playback_ = std::make_unique<PlaybackServicesHolder>(store_);
    downloads::DownloadLocalDataSource* records = source_.get();
    // Called with a download's id when it counts as watched. The database write is detached, so
    // the flag can reach the record after this returns; tests therefore poll watched() instead of
    // reading it once.
    watch_ = std::make_unique<WatchProgressService>(store_, [records](qint64 id) {
      // The source and the id are passed as parameters and not captured. Parameters are copied
      // into the coroutine's frame, while captures live in the lambda object, a temporary that is
      // gone when the coroutine resumes after its first suspension.
      core::runDetached([](downloads::DownloadLocalDataSource* r, qint64 id) -> QCoro::Task<void> {
        (void)co_await r->fields().updateIsWatched(id);
      }(records, id), QStringLiteral("[Test]"));
    });
    dependencies_.playback = playback_.get();
    dependencies_.watchProgress = watch_.get();
    dependencies_.panel = &notifier_;
    makePanel();
  }

  void TearDown() override {
    // The panel is a child of the window and also held by panel_, so it must go first: a window
    // destroyed before it would delete it, and panel_ would then delete it again. Events still
    // queued run while playback_ exists, since the body's dependencies point at it.
    panel_.reset();
    window_.reset();
    QApplication::processEvents();
    playback_.reset();
    // TearDown also runs when SetUp stopped at a failed assertion, and then there may be no
    // database yet to close.
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  void makePanel() {
    // The old panel goes before window_ is replaced, for the same double ownership as in TearDown.
    // This matters when a test calls makePanel again to get widgets built under another theme or
    // language.
    panel_.reset();
    window_ = std::make_unique<QWidget>();
    window_->resize(380, 980);
    auto* box = new QVBoxLayout(window_.get());
    box->setContentsMargins(0, 0, 0, 0);
    panel_ = std::make_unique<navigation::RightPanel>(
        &notifier_,
        [this](const navigation::RightPanelState& state, QWidget* parent) {
          // dependencies_ is read when a body is built, not when the panel is. A test can
          // therefore fill in the surfaces after SetUp, as long as it does so before its first
          // showDetail.
          return createPlayerEmbedBody(state, parent, dependencies_);
        },
        window_.get());
    box->addWidget(panel_.get());
    panel_->setPanelVisible(true);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  // A completed download of a copy of the clip in its own save folder, stored in the database.
  downloads::DownloadEntity record(const QString& clip, const QString& name,
                                   std::optional<QString> chaptersJson = std::nullopt) {
    return fixtures::storeCompletedClip(*source_, tempDir().filePath(QStringLiteral("saved")), clip, name, std::move(chaptersJson));
  }

  // Asked of the panel on each call and not kept, because the panel's content changes during a
  // test. It is null when there is no body or one of another type, so wait conditions test it
  // first.
  PlayerEmbedBody* body() const { return qobject_cast<PlayerEmbedBody*>(panel_->body()); }

  // The conditions stand in the order in which they become answerable: body, its view, its player,
  // then the settled start. A false result means the time ran out, so callers assert it before
  // they touch body()->player().
  bool ready(int seconds = 20) {
    // Settled: the file is open, so a seek now is one the core takes.
    return runUntil([&] { return body() && body()->view() == View::player && body()->player() && body()->startupSettled(); },
                    std::chrono::seconds(seconds));
  }

  // Reads the record back from the database, not from an object in memory, and so sees the
  // detached write once it is done. A missing record counts as not watched.
  bool watched(qint64 id) {
    const auto row = awaitTask(source_->getDownloadById(id)).dataOrThrow();
    return row && row->isWatched;
  }

  void shoot(const QString& name) {
    const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("panel_player")));
    dir.mkpath(QStringLiteral("."));
    QApplication::processEvents();
    EXPECT_TRUE(window_->grab().toImage().save(dir.filePath(name + QStringLiteral(".png"))));
  }

  // The order of these members matters, as they are destroyed in reverse: the panel and window
  // before the notifier and services they point at, the data source before the database it was
  // built on.
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<downloads::DownloadLocalDataSource> source_;
  std::unique_ptr<PlaybackServicesHolder> playback_;
  std::unique_ptr<WatchProgressService> watch_;
  navigation::RightPanelNotifier notifier_;
  PlayerEmbedDependencies dependencies_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<navigation::RightPanel> panel_;
};

// How much of the picture is not flat: the mean and spread of its luma, and whether the test
// pattern's saturated colours are there.
struct FrameStats {
  double mean = 0, spread = 0;
  bool red = false, green = false, blue = false;
};

// Samples every second pixel in both directions, a quarter of the picture, and gathers the sum and
// the sum of squares in one pass. An empty image gives zeros and no colours, which fails the
// callers' limits without a division by zero.
FrameStats statsOf(const QImage& image) {
  FrameStats s;
  double sum = 0, square = 0;
  int n = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QColor c = image.pixelColor(x, y);
      const double luma = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
      sum += luma;
      square += luma * luma;
      ++n;
      // The limits are wide because colours that went through video encoding and back are seldom
      // pure: 200, 40, 30 still counts as red.
      if (c.red() > 170 && c.green() < 90 && c.blue() < 90) s.red = true;
      if (c.green() > 170 && c.red() < 90 && c.blue() < 90) s.green = true;
      if (c.blue() > 170 && c.red() < 90 && c.green() < 90) s.blue = true;
    }
  }
  s.mean = n ? sum / n : 0;
  // The spread is the standard deviation, the root of the mean square less the squared mean. Half
  // the samples at 0 and half at 200 give a mean of 100 and √(20000 − 10000) = 100, a flat picture
  // gives 0. For a flat picture rounding can push the difference just below zero, where the root
  // would not be a number, hence the max.
  s.spread = n ? std::sqrt(std::max(0.0, square / n - s.mean * s.mean)) : 0;
  return s;
}

TEST_F(PanelPlayerTest, AFinishedMp4PlaysAndItsFramesAreThePattern) {
  // The characters #, ? and % have a meaning in a URL. The file opens only if its path reaches the
  // player as a path, with none of them cut off or decoded.
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().mp4, QStringLiteral("pattern #1?%.mp4"));
  // With true as second argument the panel starts playing by itself; without it, as in the resume
  // test, it opens paused.
  notifier_.showDetail(clip, true);
  ASSERT_TRUE(ready());
  EXPECT_EQ(playback_->manager().registeredIds(), QStringList{QStringLiteral("panel_video_%1").arg(clip.id)});
  EXPECT_TRUE(playback_->session().state().owns(PlaybackSurfaceKind::rightPanel, clip.id));
  ASSERT_TRUE(body()->videoOutput());
  // Waits for a few rendered frames, so that the statistics are not taken from the blank output
  // before the first one.
  ASSERT_TRUE(runUntil([&] { return body()->videoOutput()->renderedFrames() > 3; }, 20s));
  const FrameStats stats = statsOf(body()->videoOutput()->grabFrame());
  EXPECT_GT(stats.mean, 30);
  EXPECT_GT(stats.spread, 30);
  EXPECT_TRUE(stats.red || stats.green || stats.blue);
  // Nothing but the panel's controls follow the position.
  ASSERT_TRUE(runUntil([&] { return body()->positionMs() > 300; }, 10s));
  EXPECT_NE(body()->controls()->positionText()->text(), QString());
  // While the video plays the slider moves with its frames, at most a tick behind.
  QSlider* seek = body()->controls()->seekSlider();
  ASSERT_TRUE(runUntil([&] { return seek->value() > 300 && std::abs(seek->value() - body()->positionMs()) <= 150; }, 10s))
      << seek->value() << " " << body()->positionMs();
  // Paused, it shows a seek at once, with no frame to wait for.
  ASSERT_TRUE(awaitTask(body()->player()->pause()).isSuccess());
  ASSERT_TRUE(runUntil([&] { return !body()->isPlaying(); }, 5s));
  ASSERT_TRUE(awaitTask(body()->player()->seek(100)).isSuccess());
  // The slider stood above 300 before the pause, so a value below 300 can come only from the seek
  // to 100.
  EXPECT_TRUE(runUntil([&] { return seek->value() < 300; }, 5s)) << seek->value();
}

TEST_F(PanelPlayerTest, ResumesWhereItWasClosedAndMarksWatchedPastNinetyPercent) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("long.mp4"));
  notifier_.showDetail(clip);
  ASSERT_TRUE(ready());
  EXPECT_FALSE(body()->isPlaying());
  ASSERT_TRUE(runUntil([&] { return body()->durationMs() > 39'000; }, 10s));
  // The player reports a seek's target at once; on a loaded machine the core has been seen to drop
  // a seek made right after opening, so the position must still hold a moment later.
  const auto near = [&] { return std::abs(body()->player()->positionMs().dataOrNull().value_or(0) - 16'000) < 300; };
  bool held = false;
  for (int attempt = 0; attempt < 5 && !held; ++attempt) {
    body()->seek(16'000);
    // A seek that does not arrive in time is sent again in the next round; after five rounds the
    // assertion below ends the test.
    if (!runUntil(near, 10s)) continue;
    QTest::qWait(300);
    held = near();
  }
  ASSERT_TRUE(held);
  notifier_.showQuickStart();
  ASSERT_TRUE(runUntil([&] {
    // Deferred deletes can stay queued while a test spins the event loop by hand, so they are
    // delivered on each poll. The player's registration has to disappear once the body is closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return playback_->manager().registeredIds().isEmpty();
  }, 5s))
      << playback_->manager().registeredIds().join(QLatin1Char(',')).toStdString() << " body " << (panel_->body() != nullptr);
  ASSERT_TRUE(watch_->getProgress(clip.id));
  // 16,000 ms of a clip of about 40 s is 0.4; the tolerance of 0.02 is about 800 ms.
  EXPECT_NEAR(watch_->getProgress(clip.id)->fraction(), 0.4, 0.02);

  notifier_.showDetail(clip);
  ASSERT_TRUE(ready());
  EXPECT_NEAR(double(body()->player()->positionMs().dataOrNull().value_or(0)), 16'000.0, 500.0);
  EXPECT_FALSE(watched(clip.id));

  // 36.5 s of about 40 s is 91 %, just past the limit, with some 3.5 s left to play. The body
  // opened paused, so the toggle starts it.
  body()->seek(36'500);
  body()->togglePlayPause();
  // The 5 s save past 90 % marks it watched, or the end of the media does.
  ASSERT_TRUE(runUntil([&] { return watched(clip.id); }, 15s));
  // Once the clip is watched its stored position is dropped, so there is nothing left to resume
  // from.
  EXPECT_FALSE(watch_->getProgress(clip.id));
}

TEST_F(PanelPlayerTest, ChaptersTabMarksTheCurrentChapterAndATapSeeks) {
  const QString chapters =
      QStringLiteral(R"([{"title":"Intro","startTime":0,"endTime":0.7},{"title":"Middle","startTime":0.7,"endTime":1.4},)"
                     R"({"title":"End","startTime":1.4,"endTime":2}])");
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().mp4, QStringLiteral("chapters.mp4"), chapters);
  notifier_.showDetail(clip);
  ASSERT_TRUE(ready());
  RightPanelTabs* tabs = body()->tabs();
  EXPECT_EQ(tabs->currentTab(), RightPanelTab::chapters);
  ASSERT_EQ(tabs->chapterList()->count(), 3);
  EXPECT_EQ(tabs->chapterList()->item(0)->data(Qt::UserRole + 4).toString(), QStringLiteral("0:00"));
  EXPECT_EQ(tabs->currentChapterRow(), 0);
  const QRect last = tabs->chapterList()->visualItemRect(tabs->chapterList()->item(2));
  // Item rectangles are in the viewport's coordinates, so the click goes to the viewport and not
  // to the list. Row 2 starts at 1.4 s, which is the 1400 ms expected next.
  QTest::mouseClick(tabs->chapterList()->viewport(), Qt::LeftButton, {}, last.center());
  // The body takes over the target within the click itself, so no wait is needed here. The player
  // gets there later, which is why the next check polls and leaves 100 ms of slack.
  EXPECT_EQ(body()->positionMs(), 1400);
  ASSERT_TRUE(runUntil([&] { return body()->player()->positionMs().dataOrNull().value_or(0) >= 1300; }, 5s));
  EXPECT_EQ(tabs->currentChapterRow(), 2);
  shoot(QStringLiteral("video_chapters_light"));
}

TEST_F(PanelPlayerTest, SubtitleTrackSwitchesAndOffTurnsItOff) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().mkv, QStringLiteral("subtitled.mkv"));
  notifier_.showDetail(clip);
  ASSERT_TRUE(ready());
  RightPanelTabs* tabs = body()->tabs();
  EXPECT_EQ(tabs->currentTab(), RightPanelTab::subsAudio);
  QListWidget* list = tabs->trackList();
  ASSERT_TRUE(runUntil([&] { return list->isVisible() && list->count() >= 4; }, 10s));
  // Audio header, one audio track, subtitles header, one subtitle, off.
  const auto rowOf = [&](const QString& kind, const QString& id) {
    // Kind and id are compared together because mpv numbers tracks per type: an audio and a
    // subtitle track may both have the id 1. Headers match nothing, and an unknown pair gives
    // null.
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->data(Qt::UserRole + 6).toString() == kind && list->item(i)->data(Qt::UserRole + 5).toString() == id)
        return list->item(i);
    return static_cast<QListWidgetItem*>(nullptr);
  };
  const MediaTracks tracks = body()->player()->tracks().dataOrThrow();
  QString subtitleId;
  // "auto" and "no" are choices and not tracks of the file, so they are passed over to find the
  // real subtitle track.
  for (const MediaTrack& t : tracks.subtitle)
    if (t.id != QLatin1String("auto") && t.id != QLatin1String("no")) subtitleId = t.id;
  ASSERT_FALSE(subtitleId.isEmpty());
  QListWidgetItem* subtitle = rowOf(QStringLiteral("subtitle"), subtitleId);
  QListWidgetItem* off = rowOf(QStringLiteral("subtitle"), QStringLiteral("no"));
  ASSERT_TRUE(subtitle && off);
  EXPECT_EQ(list->item(list->count() - 1), off);
  // Emits the list's signal directly, which reaches the same handlers as a click without depending
  // on where the row lies or whether it is scrolled into view.
  list->itemClicked(subtitle);
  ASSERT_TRUE(runUntil([&] { return body()->player()->currentSubtitleTrack().dataOrNull() == subtitleId; }, 5s));
  // The player's own answer comes first, then the shared holder, from which the tabs take the
  // current track.
  ASSERT_TRUE(runUntil([&] { return playback_->currentSubtitleTrack().value().id == subtitleId; }, 5s));
  // The row is looked up again because a change of track may rebuild the list, and an item pointer
  // from before would then point at a deleted item.
  off = rowOf(QStringLiteral("subtitle"), QStringLiteral("no"));
  list->itemClicked(off);
  ASSERT_TRUE(runUntil([&] { return body()->player()->currentSubtitleTrack().dataOrNull() == QStringLiteral("no"); }, 5s));
  EXPECT_TRUE(runUntil([&] { return rowOf(QStringLiteral("subtitle"), QStringLiteral("no"))->data(Qt::UserRole + 2).toBool(); }, 5s));
}

TEST_F(PanelPlayerTest, KeysActOncePerPressAndAHeldKeyOnce) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("keys.mp4"));
  notifier_.showDetail(clip);
  ASSERT_TRUE(ready());
  ASSERT_TRUE(runUntil([&] { return body()->durationMs() > 39'000; }, 10s));
  QWidget* area = body()->playerArea();
  QApplication::setActiveWindow(window_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  // The click gives the area the keyboard focus and must not toggle playback: the clip opened
  // paused, and the Space that follows is expected to start it.
  QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(area->width() / 2, 10));
  ASSERT_TRUE(area->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
                                << " " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
  QTest::keyClick(area, Qt::Key_Space);
  EXPECT_TRUE(body()->isPlaying());
  // Repeats of a held key do nothing.
  for (int i = 0; i < 3; ++i) {
    // The last argument marks the event as an auto-repeat. Three are sent, an odd number, on
    // purpose of the check: if each one toggled, playback would end up paused, whereas an even
    // number would cancel out and hide it.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(area, &repeat);
  }
  EXPECT_TRUE(body()->isPlaying());
  QTest::keyClick(area, Qt::Key_Space);
  EXPECT_FALSE(body()->isPlaying());
  // Both ends are clamped: a step back from 4 s stops at 0 instead of going negative, and a step
  // forward from 3 s before the end stops at the duration.
  body()->seek(4'000);
  QTest::keyClick(area, Qt::Key_Left);
  EXPECT_EQ(body()->positionMs(), 0);
  body()->seek(body()->durationMs() - 3'000);
  QTest::keyClick(area, Qt::Key_Right);
  EXPECT_EQ(body()->positionMs(), body()->durationMs());
  // One step is 0.05, so 0.98 would become 1.03 and is held at 1. Muting then remembers that 1 and
  // the second press brings it back.
  body()->setVolume(0.98);
  QTest::keyClick(area, Qt::Key_Up);
  EXPECT_DOUBLE_EQ(body()->volume(), 1.0);
  QTest::keyClick(area, Qt::Key_M);
  EXPECT_DOUBLE_EQ(body()->volume(), 0.0);
  QTest::keyClick(area, Qt::Key_M);
  EXPECT_DOUBLE_EQ(body()->volume(), 1.0);
  QTest::keyClick(area, Qt::Key_Down);
  // 0.95 is not exact in binary floating point, so the result of the subtraction is compared with
  // a tiny tolerance.
  EXPECT_NEAR(body()->volume(), 0.95, 1e-9);
}

TEST_F(PanelPlayerTest, ASecondPlayerThatStartsPausesThePanels) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("first.mp4"));
  notifier_.showDetail(clip, true);
  ASSERT_TRUE(ready());
  ASSERT_TRUE(runUntil([&] { return body()->isPlaying() && body()->positionMs() > 200; }, 10s));
  auto other = MediaEngine::player();
  // The second player is registered before it plays, so the manager already knows it at the moment
  // it starts and can pause the panel's.
  playback_->manager().registerPlayer(QStringLiteral("video_other"), other);
  ASSERT_TRUE(awaitTask(other->open(fixtures::PlayerClips::shared().longMp4)).isSuccess());
  ASSERT_TRUE(awaitTask(other->play()).isSuccess());
  EXPECT_TRUE(runUntil([&] { return !body()->isPlaying(); }, 5s));
  EXPECT_FALSE(body()->player()->playing().dataOrThrow());
}

TEST_F(PanelPlayerTest, AnotherSurfaceClaimSuspendsAndItsReleaseBringsThePlayerBackPaused) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("claimed.mp4"));
  notifier_.showDetail(clip, true);
  ASSERT_TRUE(ready());
  // Playing past one second first makes the later comparison meaningful: with 500 ms of tolerance,
  // a player that began again at 0 could not pass.
  ASSERT_TRUE(runUntil([&] { return body()->positionMs() > 1'000; }, 10s));
  // Holding the old player keeps the object alive after the panel lets go of it. Its disposed
  // state can still be asked, and no new player can get the same address and make the inequality
  // below misleading.
  std::shared_ptr<MediaPlayer> before = body()->player();
  // The panel reacts within the claim itself, so the checks that follow need no wait: player
  // disposed, registration gone, card shown, while the body still knows its position.
  playback_->session().claim(PlaybackSurfaceKind::pictureInPicture, QStringLiteral("elsewhere"));
  EXPECT_TRUE(before->isDisposed());
  EXPECT_FALSE(body()->player());
  EXPECT_TRUE(body()->suspended());
  EXPECT_EQ(body()->view(), View::elsewhere);
  EXPECT_TRUE(playback_->manager().registeredIds().isEmpty());
  const qint64 at = body()->positionMs();
  shoot(QStringLiteral("elsewhere_card_light"));
  playback_->session().release(PlaybackSurfaceKind::pictureInPicture, QStringLiteral("elsewhere"));
  ASSERT_TRUE(ready());
  EXPECT_NE(body()->player(), before);
  // It was playing before the claim, yet comes back paused. Contrast the player disposed from
  // outside in the next test, which starts playing again.
  EXPECT_FALSE(body()->isPlaying());
  // The player reports its position a moment after the resume seek lands.
  EXPECT_TRUE(runUntil([&] { return std::abs(body()->player()->positionMs().dataOrNull().value_or(0) - at) < 500; }, 3s))
      << body()->player()->positionMs().dataOrNull().value_or(0) << " for " << at;
  EXPECT_EQ(playback_->manager().registeredIds().size(), 1);
}

TEST_F(PanelPlayerTest, APlayerDisposedFromOutsideIsReplacedByOneNewInstance) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("restart.mp4"));
  notifier_.showDetail(clip, true);
  ASSERT_TRUE(ready());
  ASSERT_TRUE(runUntil([&] { return body()->isPlaying() && body()->positionMs() > 200; }, 10s));
  std::shared_ptr<MediaPlayer> before = body()->player();
  // No other surface has claimed playback here, so the panel still owns it and has to replace the
  // lost player by itself, under the same registration id.
  before->dispose();
  ASSERT_TRUE(runUntil([&] { return body()->player() && body()->player() != before && body()->view() == View::player; }, 20s));
  EXPECT_EQ(playback_->manager().registeredIds(), QStringList{QStringLiteral("panel_video_%1").arg(clip.id)});
  EXPECT_EQ(playback_->manager().registeredPlayer(QStringLiteral("panel_video_%1").arg(clip.id)), body()->player());
  EXPECT_TRUE(runUntil([&] { return body()->isPlaying(); }, 10s));
}

TEST_F(PanelPlayerTest, ExpandHandsTheRunningPlayerOverAndTakesPlaybackBack) {
  std::shared_ptr<MediaPlayer> handed;
  bool handedPlaying = false;
  std::optional<PlayerHandoffResult> answer = PlayerHandoffResult{1'000, true, true};
  dependencies_.surfaces.videoPlayerScreen =
      [&](downloads::DownloadEntity, std::shared_ptr<MediaPlayer> player, std::shared_ptr<VideoOutput>, qint64,
          bool playing) -> QCoro::Task<std::optional<PlayerHandoffResult>> {
    handed = player;
    handedPlaying = playing;
    co_await QCoro::sleepFor(200ms);
    EXPECT_FALSE(player->isDisposed());
    player->dispose();
    co_return answer;
  };
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("expand.mp4"));
  notifier_.showDetail(clip, true);
  ASSERT_TRUE(ready());
  ASSERT_TRUE(runUntil([&] {
    return body()->player()->playing().dataOrNull().value_or(false) && body()->durationMs() > 0;
  }, 10s));
  EXPECT_TRUE(body()->canExpand());
  EXPECT_FALSE(body()->canMinimize());
  std::shared_ptr<MediaPlayer> running = body()->player();
  // A QCoro task runs at once up to its first suspension, so when this returns the player has been
  // handed over. The task is kept and awaited further down, after the checks on the half-way
  // state.
  QCoro::Task<void> expanding = body()->expandFullscreen();
  EXPECT_EQ(handed, running);
  EXPECT_TRUE(handedPlaying);
  EXPECT_TRUE(playback_->session().state().owns(PlaybackSurfaceKind::expanded, clip.id));
  EXPECT_TRUE(playback_->manager().registeredIds().isEmpty());
  // The position is saved before the hand-off, except that at 500 ms or less there may be nothing
  // saved.
  EXPECT_TRUE(watch_->getProgress(clip.id).has_value() || running->positionMs().dataOrNull().value_or(0) <= 500);
  awaitTask(std::move(expanding));
  ASSERT_TRUE(ready());
  EXPECT_NE(body()->player(), running);
  EXPECT_TRUE(runUntil([&] { return body()->isPlaying(); }, 5s));
  EXPECT_GE(body()->player()->positionMs().dataOrNull().value_or(0), 900);

  // No result: the panel starts again at the hand-off's position, paused.
  answer.reset();
  const qint64 at = body()->player()->positionMs().dataOrThrow();
  awaitTask(body()->expandFullscreen());
  ASSERT_TRUE(ready());
  EXPECT_FALSE(body()->isPlaying());
  EXPECT_NEAR(double(body()->player()->positionMs().dataOrNull().value_or(0)), double(at), 600.0);
}

TEST_F(PanelPlayerTest, MinimiseMovesTheSamePlayerToTheMiniPlayerOnlyWhenNoneIsOpen) {
  dependencies_.surfaces.miniPlayerAvailable = true;
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("mini.mp4"));
  notifier_.showDetail(clip, true);
  ASSERT_TRUE(ready());
  std::shared_ptr<MediaPlayer> running = body()->player();
  // A mini player that already shows another download, here 77, blocks the move: the panel keeps
  // its player as if nothing had been asked.
  MiniVideoPlayerState other;
  other.downloadId = QStringLiteral("77");
  playback_->miniVideoPlayer().set(other);
  awaitTask(body()->moveToResponsivePiP());
  EXPECT_EQ(body()->player(), running);
  playback_->miniVideoPlayer().set(std::nullopt);
  awaitTask(body()->moveToResponsivePiP());
  EXPECT_FALSE(body()->player());
  // Unlike the return from a claim, this move neither closes nor reopens the file. The same
  // instance lives on under the mini player's registration id, and the panel's own id is gone.
  EXPECT_FALSE(running->isDisposed());
  EXPECT_EQ(playback_->manager().registeredIds(), QStringList{QStringLiteral("pip_video_%1").arg(clip.id)});
  EXPECT_EQ(playback_->manager().registeredPlayer(QStringLiteral("pip_video_%1").arg(clip.id)), running);
  ASSERT_TRUE(playback_->miniVideoPlayer().value());
  EXPECT_EQ(playback_->miniVideoPlayer().value()->player, running);
  EXPECT_TRUE(playback_->session().state().owns(PlaybackSurfaceKind::miniPlayer, clip.id));
  EXPECT_EQ(body()->view(), View::elsewhere);
  // The mini player closes: the panel takes playback back after the frame.
  playback_->manager().unregisterPlayer(QStringLiteral("pip_video_%1").arg(clip.id));
  playback_->miniVideoPlayer().set(std::nullopt);
  // The release comes last because it is what makes the panel start again; by then the mini
  // player's registration and state are already cleared. The owner is the download's id as text.
  playback_->session().release(PlaybackSurfaceKind::miniPlayer, QString::number(clip.id));
  ASSERT_TRUE(ready());
  EXPECT_NE(body()->player(), running);
}

TEST_F(PanelPlayerTest, BadFilesEndInTheirCards) {
  const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
  // The same text file appears twice: named .mkv it passes as a video and fails on opening, named
  // .txt it is turned away by its name.
  struct Case {
    QString clip, name;
    View view;
  } cases[] = {
      {clips.empty, QStringLiteral("empty.mp4"), View::startupError},
      {clips.text, QStringLiteral("words.mkv"), View::startupError},
      {clips.truncated, QStringLiteral("cut.mp4"), View::startupError},
      {clips.text, QStringLiteral("notes.txt"), View::unsupported},
  };
  for (const Case& c : cases) {
    const downloads::DownloadEntity item = record(c.clip, c.name);
    notifier_.showDetail(item, true);
    // The download's id is checked along with the view because neighbouring cases end in the same
    // view, and the card of the previous file would otherwise satisfy the wait at once.
    ASSERT_TRUE(runUntil([&] { return body() && body()->download().id == item.id && body()->view() == c.view; }, 30s))
        << c.name.toStdString();
    EXPECT_TRUE(playback_->manager().registeredIds().isEmpty()) << c.name.toStdString();
    if (c.view == View::startupError) {
      auto* card = qobject_cast<PanelNoticeCard*>(body()->currentCard());
      ASSERT_TRUE(card);
      EXPECT_EQ(card->title(), l10n::translate(QStringLiteral("rightPanel.noEmbedTitle")));
    }
  }
  shoot(QStringLiteral("unsupported_card_light"));
}

TEST_F(PanelPlayerTest, AnImageShowsItsPreviewAndAMissingOneItsCard) {
  const QString png = tempDir().filePath(QStringLiteral("pic.png"));
  QImage image(320, 180, QImage::Format_RGB32);
  image.fill(QColor(0x33, 0x99, 0xCC));
  ASSERT_TRUE(image.save(png));
  const downloads::DownloadEntity item = record(png, QStringLiteral("pic.png"));
  notifier_.showDetail(item);
  ASSERT_TRUE(runUntil([&] { return body() && body()->view() == View::image; }, 5s));
  auto* embed = qobject_cast<ImageEmbed*>(body()->currentCard());
  ASSERT_TRUE(embed);
  EXPECT_FALSE(embed->fileMissing());
  shoot(QStringLiteral("image_preview_light"));
  // Removes the copy in the save folder, which is the file the record points at, not the original
  // picture. Setting the unchanged panel state again makes the body look at the file once more and
  // update the same embed in place.
  ASSERT_TRUE(QFile::remove(QDir(item.savePath).filePath(item.filename)));
  body()->setPanelState(notifier_.state());
  EXPECT_TRUE(embed->fileMissing());
}

TEST_F(PanelPlayerTest, ScreensInLightAndDark) {
  const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
  const QString mp3 = tempDir().filePath(QStringLiteral("tone.mp3"));
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=3", mp3});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000));
  const QString png = tempDir().filePath(QStringLiteral("shot.png"));
  QImage picture(640, 360, QImage::Format_RGB32);
  picture.fill(QColor(0xE0, 0x7A, 0x2F));
  picture.save(png);
  const downloads::DownloadEntity video = record(clips.mp4, QStringLiteral("pattern.mp4"),
      QStringLiteral(R"([{"title":"Intro","startTime":0},{"title":"Middle","startTime":0.7},{"title":"End","startTime":1.4}])"));
  const downloads::DownloadEntity audio = record(mp3, QStringLiteral("tone.mp3"));
  const downloads::DownloadEntity still = record(png, QStringLiteral("still.png"));
  const downloads::DownloadEntity broken = record(clips.empty, QStringLiteral("broken.mp4"));
  const downloads::DownloadEntity notes = record(clips.text, QStringLiteral("notes.txt"));
  // Light, dark, and dark in Arabic, right to left.
  for (int pass = 0; pass < 3; ++pass) {
    const theme::Brightness brightness = pass == 0 ? theme::Brightness::light : theme::Brightness::dark;
    const bool rtl = pass == 2;
    // Theme, language and direction are set before makePanel, so the new widgets are built with
    // them from the start.
    theme::AppTheme::apply(theme::AppTheme::themeFor(brightness, false, core::Brand::tarnu), false);
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en")));
    QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    const QString suffix = rtl ? QStringLiteral("_rtl") : brightness == theme::Brightness::dark ? QStringLiteral("_dark")
                                                                                                : QStringLiteral("_light");
    // Clears the notifier's detail first, so that the new panel does not begin with the file left
    // over from the previous pass.
    notifier_.showQuickStart();
    makePanel();
    notifier_.showDetail(video);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(runUntil([&] { return body()->videoOutput()->renderedFrames() > 1; }, 10s));
    QTest::qWait(300);
    shoot(QStringLiteral("video") + suffix);
    // With a queue of two, the audio opens on the playlist tab.
    playback_->queue().setQueue({video, audio}, 1);
    notifier_.showDetail(audio);
    ASSERT_TRUE(ready());
    shoot(QStringLiteral("audio") + suffix);
    // Empties the queue again, so the files that follow are shown without the playlist of the
    // audio's.
    playback_->queue().setQueue({});
    notifier_.showDetail(still);
    ASSERT_TRUE(runUntil([&] { return body() && body()->view() == View::image; }, 5s));
    QTest::qWait(300);
    shoot(QStringLiteral("image") + suffix);
    notifier_.showDetail(broken);
    ASSERT_TRUE(runUntil([&] { return body() && body()->download().id == broken.id && body()->view() == View::startupError; }, 30s));
    shoot(QStringLiteral("error") + suffix);
    notifier_.showDetail(notes);
    ASSERT_TRUE(runUntil([&] { return body() && body()->download().id == notes.id && body()->view() == View::unsupported; }, 10s));
    shoot(QStringLiteral("unsupported_card") + suffix);
    notifier_.showDetail(video);
    ASSERT_TRUE(ready());
    playback_->session().claim(PlaybackSurfaceKind::pictureInPicture, QStringLiteral("elsewhere"));
    ASSERT_EQ(body()->view(), View::elsewhere);
    shoot(QStringLiteral("elsewhere_card") + suffix);
    playback_->session().release(PlaybackSurfaceKind::pictureInPicture, QStringLiteral("elsewhere"));
    ASSERT_TRUE(ready()) << int(body()->view()) << " " << body()->suspended() << " " << bool(body()->player()) << " session " << int(playback_->session().state().kind) << " " << playback_->session().state().ownerId.value_or("-").toStdString();
    notifier_.showQuickStart();
    QApplication::processEvents();
  }
  // Direction, language and theme belong to the whole application and not to the fixture, so they
  // are put back for the tests that run after this one in the same process.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  theme::AppTheme::apply(theme::AppTheme::themeFor(theme::Brightness::light, false, core::Brand::tarnu), false);
}

TEST_F(PanelPlayerTest, AdaptiveFrameSizesThe4kOutputToTheSmallPanel) {
  auto player = MediaEngine::player();
  ASSERT_TRUE(awaitTask(player->open(fixtures::PlayerClips::shared().bigMp4)).isSuccess());
  auto output = MediaEngine::videoController(player);
  QWidget host;
  host.resize(320, 180);
  auto* frame = new AdaptiveVideoOutput(output, output->view(nullptr), VideoFit::contain, true, &host);
  frame->resize(320, 180);
  host.show();
  ASSERT_TRUE(runUntil([&] { return player->videoWidth() == 3840; }, 10s));
  ASSERT_TRUE(runUntil([&] { return frame->lastAppliedSize().has_value(); }, 5s));
  // The expected size is worked out with the frame's own pixel ratio, so the check also holds on a
  // scaled screen.
  const QSize expected = calculateAdaptiveVideoOutputSize(VideoFit::contain, QSizeF(320, 180), QSize(3840, 2160),
                                                          frame->devicePixelRatioF());
  EXPECT_EQ(*frame->lastAppliedSize(), expected);
  EXPECT_EQ(output->targetSize(), expected);
  // A change of under 24 pixels schedules nothing; a larger one waits 120 ms.
  const int generation = frame->resizeGeneration();
  // 10 wider and 6 higher stays below the limit in both directions, so the generation does not
  // move. The next size is 160 wider and does schedule a resize, which is still pending right
  // after the call.
  frame->resize(330, 186);
  EXPECT_EQ(frame->resizeGeneration(), generation);
  frame->resize(480, 270);
  EXPECT_TRUE(frame->resizePending());
  ASSERT_TRUE(runUntil([&] { return frame->lastAppliedSize() && frame->lastAppliedSize()->width() > expected.width(); }, 5s));
  // Width and height are judged separately: 23 off in both is still near, 24 in one alone is not.
  // With no size applied so far nothing is near, so the first size always goes through.
  EXPECT_TRUE(AdaptiveVideoOutput::isNear(QSize(100, 100), QSize(123, 77)));
  EXPECT_FALSE(AdaptiveVideoOutput::isNear(QSize(100, 100), QSize(124, 100)));
  EXPECT_FALSE(AdaptiveVideoOutput::isNear(std::nullopt, QSize(1, 1)));
  // Deleted by hand before the player it shows is disposed. Deleting a child also takes it out of
  // host, which therefore does not delete it a second time.
  delete frame;
  player->dispose();
}

}  // namespace
}  // namespace app::player
