// The mini players and the switches into them: the cards' geometry and the overlay rules without a
// window, then one shared window with real libmpv (ao=null) on 3 s clips ffmpeg made, Mesa's GL,
// watch positions in a real preference file and the watched flag in a real database.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/playback_surface_coordinator.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/adaptive_video_output.h"
#include "features/player/ui/mini_player.h"
#include "features/player/ui/mini_video_player.h"
#include "features/player/ui/player_overlay_surfaces.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/public/watch_progress_service.h"
#include "player_test_downloads.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "widgets/controls/after_frame.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QVariantAnimation>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runFor;
using app::testing::runUntil;
using namespace std::chrono_literals;

// NaN compares false with every number, so a clamp written with plain comparisons can let it
// through. The cases below feed it in as a stored offset and a stored width to pin down the
// fallback.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// Rules without a window

TEST(MiniPlayerRulesTest, AudioCardSizeAndPlacementFollowTheWindow) {
  // Offsets count from the right and bottom edges of the window, not from the top left. For 1280 x
  // 800 the card is 400 x 240, so offset (20, 20) gives x = 1280 - 20 - 400 = 860 and y = 800 - 20
  // - 240 = 540. A card in a narrow window is W - 40 wide but at least 280: at 300 that floor
  // wins, and x becomes 300 - 20 - 280 = 0.
  struct Case {
    QSizeF window;
    QPointF offset;
    QRectF expected;
  } cases[] = {
      {{1280, 800}, {20, 20}, {860, 540, 400, 240}},   // first run
      {{380, 800}, {20, 20}, {20, 560, 340, 220}},     // 340 × 220
      {{300, 800}, {20, 20}, {0, 560, 280, 220}},      // 280 × 220; no room for the left margin
      {{1280, 800}, {5000, 5000}, {20, 20, 400, 240}}, // far left and top: 20 from those edges
      {{1280, 800}, {-40, -10}, {860, 540, 400, 240}}, // negative stays 20 from right and bottom
      {{1280, 800}, {kNaN, kNaN}, {860, 540, 400, 240}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(miniCardRect(c.offset, c.window, MiniPlayer::cardSizeFor(c.window)), c.expected)
        << c.window.width() << " " << c.offset.x();
  }
}

// The shown width is the stored one held between 240 and 640 and limited to W - 40, with the floor
// of 240 winning over the window limit. The height follows as 9/16 of the width: 600 stored in a
// 500 wide window shows 460, and 460 x 9 / 16 = 258.75. NaN falls back to 400.
TEST(MiniPlayerRulesTest, VideoCardWidthIsClampedWithoutChangingTheStoredOne) {
  struct Case {
    double stored;
    QSizeF window;
    QSizeF expected;
  } cases[] = {
      {400, {1280, 800}, {400, 225}},
      {1000, {1280, 800}, {640, 360}},
      {100, {1280, 800}, {240, 135}},
      {600, {500, 800}, {460, 258.75}},  // W − 40
      {600, {250, 800}, {240, 135}},     // never below 240
      {kNaN, {1280, 800}, {400, 225}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MiniVideoPlayer::shownSizeFor(c.stored, c.window), c.expected) << c.stored << " " << c.window.width();
  }
}

// The upper limit leaves room for the audio card: 800 - 240 - 20 = 540. In a 300 x 200 window that
// limit falls below the lower one (300 - 280 - 20 = 0), and the lower limit of 20 has to win on
// both axes. NaN on one axis becomes 20 without touching the other.
TEST(MiniPlayerRulesTest, StoredPositionsAreClampedIncludingNaN) {
  EXPECT_EQ(MiniPlayerPositionService::clampPosition({kNaN, 50}, {1280, 800}), QPointF(20, 50));
  EXPECT_EQ(MiniPlayerPositionService::clampPosition({-5, 9000}, {1280, 800}), QPointF(20, 540));
  EXPECT_EQ(MiniPlayerPositionService::clampPosition({9000, 30}, {300, 200}), QPointF(20, 20));
}

TEST(MiniPlayerRulesTest, CompletionGateGivesOneEdgePerRise) {
  // The gate passes a true that follows a false or a fresh start. In the sequence the first and
  // fourth values pass and the repeated true does not, which makes 2. After reset() a true passes
  // again although the last accepted value was also true.
  PlayerCompletionEdgeGate gate;
  int edges = 0;
  for (bool completed : {true, true, false, true}) edges += gate.accept(completed) ? 1 : 0;
  EXPECT_EQ(edges, 2);
  gate.reset();
  EXPECT_TRUE(gate.accept(true));
}

// A rollback needs two things: the first two ids must match, so the queue still stands where the
// failed step put it, and the id to return to must be in the list. Id 7 sits at indexes 0 and 2
// and gives 0; id 5 is absent and gives nothing, as does having no previous id.
TEST(MiniPlayerRulesTest, QueueRollbackIndex) {
  const QList<qint64> ids{7, 8, 7, 9};
  EXPECT_EQ(playbackQueueRollbackIndex(8, 8, ids, 7), 0);  // the first occurrence
  EXPECT_EQ(playbackQueueRollbackIndex(8, 9, ids, 7), std::nullopt);  // the user moved on
  EXPECT_EQ(playbackQueueRollbackIndex(8, 8, ids, std::nullopt), std::nullopt);
  EXPECT_EQ(playbackQueueRollbackIndex(8, 8, ids, 5), std::nullopt);
}

// Steps that finish when the test says.
class SwitchQueueTest : public ::testing::Test {};

// Step 0 holds the queue while 1 and 2 are scheduled behind it. Request 2 takes the waiting place
// from 1, so 1 resolves as superseded without its action being run, and 2 runs once 0 is released.
TEST_F(SwitchQueueTest, OnlyTheNewestWaitingRequestRunsAndFailuresAreReported) {
  PlaybackSurfaceSwitchQueue queue;
  bool release = false;
  QList<int> ran;
  const auto step = [&](int n, bool wait, core::Result<bool> answer) {
    // n, wait and answer are copied because step() has returned long before the action runs.
    // release and ran are references on purpose: the test flips one and reads the other while the
    // action is suspended.
    return [&, n, wait, answer]() -> QCoro::Task<core::Result<bool>> {
      // Noted before the first suspension, so ran tells which actions started, not which finished.
      ran << n;
      while (wait && !release) co_await QCoro::sleepFor(5ms);
      co_return answer;
    };
  };
  // One slot for each of the four requests, sized up front. The coroutines keep pointers into this
  // list, so it must not grow or be reallocated while they run.
  QList<PlaybackSurfaceRouteOutcome> outcomes(4, PlaybackSurfaceRouteOutcome::unavailable);
  QStringList errors;
  const auto run = [&](int n, bool wait, core::Result<bool> answer) {
    // The coroutine lambda captures nothing and takes all it needs as parameters. Parameters are
    // kept in the coroutine frame, while captures would live in the temporary closure, which is
    // gone once this statement ends and the coroutine may still be suspended.
    core::runDetached(
        [](PlaybackSurfaceSwitchQueue* q, PlaybackSurfaceSwitchQueue::Action action, PlaybackSurfaceRouteOutcome* out,
           QStringList* errs) -> QCoro::Task<void> {
          *out = co_await q->schedule(std::move(action), [errs](const QString& e) { *errs << e; });
        }(&queue, step(n, wait, answer), &outcomes[n], &errors),
        QStringLiteral("[Test]"));
  };
  run(0, true, core::Result<bool>::success(true));
  run(1, false, core::Result<bool>::success(true));
  run(2, false, core::Result<bool>::failure(core::PlainException(QStringLiteral("boom"))));
  // Time for a wrongly started second action to show itself: neither 1 nor 2 waits for release, so
  // either would be in ran by now if the queue ran actions side by side.
  runFor(30ms);
  EXPECT_EQ(ran, QList<int>{0});
  release = true;
  ASSERT_TRUE(runUntil([&] { return !queue.running() && ran.size() == 2; }, 2s));
  // The queue can be idle before the detached callers have resumed from schedule(); this lets them
  // write their outcomes before these are read.
  runFor(30ms);
  EXPECT_EQ(ran, (QList<int>{0, 2}));
  EXPECT_EQ(outcomes[0], PlaybackSurfaceRouteOutcome::routed);
  EXPECT_EQ(outcomes[1], PlaybackSurfaceRouteOutcome::superseded);
  EXPECT_EQ(outcomes[2], PlaybackSurfaceRouteOutcome::failed);
  // One error for four possible sources: the failure of step 2 reaches the callback, being
  // superseded does not count as an error.
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("boom"))) << errors[0].toStdString();
  // A step that succeeds with the answer false is not a failure: it means there was nothing to
  // route to, and it maps to unavailable. It also shows that the queue still accepts work after a
  // failed step.
  run(3, false, core::Result<bool>::success(false));
  ASSERT_TRUE(runUntil([&] { return ran.size() == 3; }, 2s));
  runFor(10ms);
  EXPECT_EQ(outcomes[3], PlaybackSurfaceRouteOutcome::unavailable);
}

// ---------------------------------------------------------------------------------------------
// One window for the cards, the switches and the queue

struct MiniClips {
  QString video;  // 3 s, 320x240 with a tone
  QString audio;  // 3 s tone, m4a
  QString error;
  static const MiniClips& shared() {
    // Made on first use and kept for the whole process, so the encoding runs once however many
    // tests ask for the clips.
    static MiniClips clips = make();
    return clips;
  }

 private:
  static MiniClips make() {
    // Static so that the directory outlives this call. A local one would remove the two clips on
    // return and leave paths to nothing.
    static QTemporaryDir dir;
    MiniClips clips;
    clips.video = dir.filePath(QStringLiteral("three.mp4"));
    clips.audio = dir.filePath(QStringLiteral("three.m4a"));
    // Runs one encode to its end. The -y lets ffmpeg overwrite without asking, since nobody could
    // answer a prompt here, and the wait is raised to two minutes from Qt's default of 30 seconds.
    const auto run = [&](const QStringList& args) {
      QProcess ffmpeg;
      ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
      if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) clips.error = QString::fromUtf8(ffmpeg.readAllStandardError());
    };
    // Both inputs are generated by ffmpeg itself, so no media file has to be kept with the tests.
    // The width of 320 is checked later as proof that this clip was loaded, and 25 frames a second
    // for 3 seconds gives 75 frames for the tests that count drawn ones.
    run({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clips.video});
    run({"-f", "lavfi", "-i", "sine=frequency=330:duration=3", "-c:a", "aac", clips.audio});
    return clips;
  }
};

// The window is shared by the suite, while stores, services and players are built anew for each
// test. Anything a test changes on the window or in process-wide settings such as the theme
// therefore has to be put back by that test.
class MiniPlayersTest : public app::testing::TempDirTest {
 protected:
  static void SetUpTestSuite() {
    window_ = new QWidget;
    window_->setObjectName(QStringLiteral("mini_players_window"));
    // The expected rectangles of the tests rest on this size: with a margin of 20 the audio card
    // stands at (860, 540) and the video card, 225 high, at (860, 555).
    window_->resize(1280, 800);
    window_->show();
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }

  void SetUp() override {
    // The base goes first because openStores() puts its files into the directory that tempDir()
    // returns.
    TempDirTest::SetUp();
    ASSERT_TRUE(MiniClips::shared().error.isEmpty()) << MiniClips::shared().error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    MediaPlayerOptions options;
    // The null output needs no sound device but still plays at normal speed, so positions advance
    // and clips end as they would with sound. It is set before the test creates its first player.
    options.audioOutput = QStringLiteral("null");
    MediaEngine::setDefaultOptions(options);
    openStores();
  }

  // Runs even when an assertion in SetUp() has stopped it early, which is why the playback
  // services and the database are tested for null. The overlays go first because they hold plain
  // pointers to the services and put cards into the window.
  void TearDown() override {
    overlays_.reset();
    // The window outlives the test, so cards left in it would turn up in the next one. The slots
    // are QPointers and read null for a card that has already gone; deleting null does nothing.
    for (QWidget* card : {audioSlot_.data(), videoSlot_.data()}) delete card;
    QApplication::processEvents();
    if (playback_) playback_->manager().disposeAll();
    playback_.reset();
    coordinator_.reset();
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // The preference file, the database and the services over them; again after a "restart".
  void openStores() {
    // On a second call the previous objects must go before the services they point to are
    // replaced, users before what they use: the overlays, their cards, the coordinator, then the
    // players and the playback services.
    overlays_.reset();
    for (QWidget* card : {audioSlot_.data(), videoSlot_.data()}) delete card;
    coordinator_.reset();
    if (playback_) playback_->manager().disposeAll();
    playback_.reset();
    preferences::PreferenceStore::Options storeOptions;
    storeOptions.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    // Opened anew from the same path each time, so what a test finds after the "restart" has come
    // through the file and not from the old store's memory.
    store_ = awaitTask(preferences::PreferenceStore::open(storeOptions)).dataOrThrow();
    // The database stays open across a "restart". The records object refers to it, and the watched
    // callback below keeps a plain pointer to that object, so neither may be replaced while
    // services use them.
    if (!db_) {
      db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
          tempDir().filePath(QStringLiteral("tarnu.db")), database::holdWalIndexInProcess));
      source_ = std::make_unique<downloads::DownloadLocalDataSource>(*db_);
    }
    playback_ = std::make_unique<PlaybackServicesHolder>(store_);
    downloads::DownloadLocalDataSource* records = source_.get();
    // The callback cannot wait for the database, so the flag is written by a detached task. Tests
    // must therefore poll isWatched() instead of reading it once. The pointer is passed as a
    // parameter so that it lives in the coroutine frame.
    watch_ = std::make_unique<WatchProgressService>(store_, [records](qint64 id) {
      core::runDetached([](downloads::DownloadLocalDataSource* r, qint64 id) -> QCoro::Task<void> {
        (void)co_await r->fields().updateIsWatched(id);
      }(records, id), QStringLiteral("[Test]"));
    });
    // Built from the inside out: the coordinator needs the playback and watch services, and the
    // overlays need all three. They take plain pointers, so the fixture must keep these objects
    // alive for as long as the overlays exist.
    PlaybackSurfaceCoordinatorDependencies cd;
    cd.playback = playback_.get();
    cd.watchProgress = watch_.get();
    coordinator_ = std::make_unique<PlaybackSurfaceCoordinator>(cd);
    PlayerOverlaySurfacesDependencies od;
    od.playback = playback_.get();
    od.watchProgress = watch_.get();
    od.coordinator = coordinator_.get();
    od.host = window_;
    od.setMiniAudioPlayer = [this](QWidget* card) { install(audioSlot_, card); };
    od.setMiniVideoPlayer = [this](QWidget* card) { install(videoSlot_, card); };
    od.openVideoPlayer = [this](const MiniVideoPlayerState& state, qint64 position, bool playing) {
      expandedVideo_ = state;
      expandedAt_ = position;
      expandedPlaying_ = playing;
    };
    od.openAudioPlayer = [this](const MiniPlayerState& state, qint64 position, bool playing) {
      expandedAudio_ = state;
      expandedAt_ = position;
      expandedPlaying_ = playing;
    };
    overlays_ = std::make_unique<PlayerOverlaySurfaces>(od);
    // Called once the object is complete. From here on, setting a mini player state builds or
    // removes the card.
    overlays_->setupPlayerStateListeners();
  }

  // What the scaffold's slot does: the old one goes later, the new one lives in the window.
  static void install(QPointer<QWidget>& slot, QWidget* card) {
    // Without this check, installing the card that is already there would schedule that same card
    // for deletion.
    if (slot == card) return;
    // Deleted later because the call can come from inside the old card's own signal, such as a
    // click on its close button; deleting it at once would destroy an object whose code is still
    // running.
    if (slot) slot->deleteLater();
    slot = card;
    // The window becomes the card's parent and so its owner. A null card just empties the slot.
    if (card) card->setParent(window_);
  }

  downloads::DownloadEntity record(const QString& clip, const QString& name) {
    return fixtures::storeCompletedClip(*source_, tempDir().filePath(QStringLiteral("saved")), clip, name);
  }

  // A player that plays `download`, as the full players hand it over.
  std::shared_ptr<MediaPlayer> playing(const downloads::DownloadEntity& download) {
    std::shared_ptr<MediaPlayer> player = MediaEngine::player();
    EXPECT_TRUE(awaitTask(player->open(*downloadMediaPath(download))).isSuccess());
    EXPECT_TRUE(awaitTask(player->play()).isSuccess());
    return player;
  }

  void showAudio(const downloads::DownloadEntity& download, std::shared_ptr<MediaPlayer> player) {
    // The player is registered before the card is opened, under an id such as mini_audio_5 for
    // download 5. The registry shares the player here, and the next line moves this function's own
    // reference into the card's state.
    playback_->manager().registerPlayer(PlayerOverlayLifecycleService::audioMiniPlayerId(QString::number(download.id)), player);
    openAudioMiniPlayer(*playback_, download, std::move(player));
  }

  // Setting the state comes last because it is what makes the overlay create the card, before
  // set() returns. The registration, the video output and the session claim have to be in place by
  // then.
  void showVideo(const downloads::DownloadEntity& download, std::shared_ptr<MediaPlayer> player) {
    const QString id = QString::number(download.id);
    playback_->manager().registerPlayer(PlayerOverlayLifecycleService::videoPipPlayerId(id), player);
    MiniVideoPlayerState state;
    state.player = player;
    state.controller = PlayerHardwareDecodeService::createVideoController(player, false);
    state.title = download.filename;
    state.download = download;
    state.downloadId = id;
    playback_->session().claim(PlaybackSurfaceKind::miniPlayer, id);
    playback_->miniVideoPlayer().set(state);
  }

  // Turns the event loop until the coordinator has answered, so player events, timers and detached
  // tasks proceed during the call and the result can be compared directly.
  PlaybackSurfaceRouteOutcome route(const downloads::DownloadEntity& download, bool restart = false) {
    return awaitTask(coordinator_->routeToActiveOverlay(download, restart));
  }

  bool isWatched(qint64 id) {
    const auto row = awaitTask(source_->getDownloadById(id)).dataOrThrow();
    // A missing row counts as not watched.
    return row && row->isWatched;
  }

  static inline QWidget* window_ = nullptr;
  // Members are destroyed in reverse order, so this order matters: each object stands below the
  // ones it points to, and the overlays, which use nearly all of them, are last here and first to
  // go.
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<downloads::DownloadLocalDataSource> source_;
  std::unique_ptr<PlaybackServicesHolder> playback_;
  std::unique_ptr<WatchProgressService> watch_;
  std::unique_ptr<PlaybackSurfaceCoordinator> coordinator_;
  std::unique_ptr<PlayerOverlaySurfaces> overlays_;
  QPointer<QWidget> audioSlot_;
  QPointer<QWidget> videoSlot_;
  std::optional<MiniVideoPlayerState> expandedVideo_;
  std::optional<MiniPlayerState> expandedAudio_;
  // No real position is negative, so -1 means that nothing has been expanded yet.
  qint64 expandedAt_ = -1;
  bool expandedPlaying_ = false;
};

TEST_F(MiniPlayersTest, NothingIsRoutedWithoutAnOverlayOrAPlayableFile) {
  const downloads::DownloadEntity video = record(MiniClips::shared().video, QStringLiteral("a.mp4"));
  EXPECT_EQ(route(video), PlaybackSurfaceRouteOutcome::unavailable);
  // A refused route must leave no trace, so no player may have been registered along the way.
  EXPECT_TRUE(playback_->manager().registeredIds().isEmpty());
  const downloads::DownloadEntity audio = record(MiniClips::shared().audio, QStringLiteral("b.m4a"));
  std::shared_ptr<MediaPlayer> player = playing(audio);
  showAudio(audio, player);
  downloads::DownloadEntity missing = record(MiniClips::shared().video, QStringLiteral("gone.mp4"));
  // The record stays while its file goes, so the refusal must come from looking at the disk. The
  // text file below covers the other case, a file that exists but is not media.
  QFile::remove(*downloadMediaPath(missing));
  downloads::DownloadEntity text = record({}, QStringLiteral("notes.txt"));
  for (const downloads::DownloadEntity& refused : {missing, text}) EXPECT_EQ(route(refused), PlaybackSurfaceRouteOutcome::unavailable);
  // Refused requests leave the running card with its own instance.
  EXPECT_EQ(playback_->state().miniPlayer.value()->player, player);
}

TEST_F(MiniPlayersTest, AVideoOpenedWhileTheAudioCardPlaysTakesTheSameInstance) {
  const downloads::DownloadEntity audio = record(MiniClips::shared().audio, QStringLiteral("song.m4a"));
  const downloads::DownloadEntity video = record(MiniClips::shared().video, QStringLiteral("film.mp4"));
  std::shared_ptr<MediaPlayer> player = playing(audio);
  showAudio(audio, player);
  ASSERT_NE(overlays_->audioCard(), nullptr);
  EXPECT_EQ(playback_->manager().registeredIds(), QStringList{QStringLiteral("mini_audio_%1").arg(audio.id)});
  // The same media again just plays it, from the start when asked.
  ASSERT_TRUE(runUntil([&] { return player->positionMs().dataOrThrow() > 300; }, 10s));
  EXPECT_EQ(route(audio, true), PlaybackSurfaceRouteOutcome::routed);
  EXPECT_TRUE(runUntil([&] { return player->positionMs().dataOrThrow() < 300; }, 5s));

  EXPECT_EQ(route(video), PlaybackSurfaceRouteOutcome::routed);
  // Exactly one entry remains: the audio id is given up and the same instance is registered under
  // the video id. Two entries for one player would let either owner dispose of it under the other.
  EXPECT_EQ(playback_->manager().registeredIds(), QStringList{QStringLiteral("pip_video_%1").arg(video.id)});
  EXPECT_EQ(playback_->manager().registeredPlayer(QStringLiteral("pip_video_%1").arg(video.id)), player);
  EXPECT_FALSE(playback_->state().miniPlayer.value());
  ASSERT_TRUE(playback_->miniVideoPlayer().value());
  EXPECT_EQ(playback_->miniVideoPlayer().value()->player, player);
  EXPECT_TRUE(playback_->session().state().owns(PlaybackSurfaceKind::miniPlayer, video.id));
  EXPECT_EQ(playback_->state().currentMedia.value(), downloadMediaPath(video));
  EXPECT_EQ(overlays_->audioCard(), nullptr);
  ASSERT_NE(overlays_->videoCard(), nullptr);
  // A width of 320 can only come from the video clip, so this waits for the new file to be loaded
  // and not merely requested.
  EXPECT_TRUE(runUntil([&] { return player->videoWidth() == 320 && miniSafePlaying(player); }, 10s));
  // The card draws the new media's frames.
  VideoOutput* output = playback_->miniVideoPlayer().value()->controller.get();
  // Counted from here so that frames drawn earlier do not pass for new ones: at least four more
  // must be painted.
  const int frames = output->renderedFrames();
  EXPECT_TRUE(runUntil([&] { return output->renderedFrames() > frames + 3; }, 10s));
}

TEST_F(MiniPlayersTest, AFileThePlayerCannotOpenKeepsThePreviousMedia) {
  const downloads::DownloadEntity first = record(MiniClips::shared().video, QStringLiteral("first.mp4"));
  downloads::DownloadEntity broken = record({}, QStringLiteral("broken.mkv"));
  QFile file(*downloadMediaPath(broken));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Plain words under a film's name: the file exists and its name looks playable, so the request
  // gets as far as opening. That is why the answer is failed and not unavailable.
  file.write("these are just some words, not a film\n");
  file.close();
  std::shared_ptr<MediaPlayer> player = playing(first);
  showVideo(first, player);
  // The first clip has to be well past its start, so that resuming near 500 ms can be told from
  // starting over at 0. The check at the end allows some slack and asks for more than 300.
  ASSERT_TRUE(runUntil([&] { return player->positionMs().dataOrThrow() > 500; }, 10s));
  EXPECT_EQ(route(broken), PlaybackSurfaceRouteOutcome::failed);
  EXPECT_EQ(playback_->miniVideoPlayer().value()->downloadId, QString::number(first.id));
  EXPECT_EQ(playback_->manager().registeredIds(), QStringList{QStringLiteral("pip_video_%1").arg(first.id)});
  // Back on the first clip near where it was, playing.
  EXPECT_TRUE(runUntil([&] { return player->durationMs().dataOrThrow() > 2500 && miniSafePlaying(player); }, 10s));
  EXPECT_GT(player->positionMs().dataOrThrow(), 300);
}

TEST_F(MiniPlayersTest, ClosingTheCardDuringASwitchFailsItAndRestoresNothing) {
  const downloads::DownloadEntity first = record(MiniClips::shared().audio, QStringLiteral("one.m4a"));
  const downloads::DownloadEntity second = record(MiniClips::shared().audio, QStringLiteral("two.m4a"));
  std::shared_ptr<MediaPlayer> player = playing(first);
  showAudio(first, player);
  // The hook is called at named steps of a switch. The close is started at "opened", when the new
  // file is loaded but the switch is not yet finished. It runs detached because the hook is a
  // plain function and cannot wait.
  coordinator_->onSwitchStep = [&](const char* step) {
    // Wrapped in a QByteArray to compare the text; comparing two char pointers would compare
    // addresses.
    if (QByteArray(step) == "opened") core::runDetached(overlays_->closeMiniAudioPlayer(*playback_->state().miniPlayer.value()), QStringLiteral("[Test]"));
  };
  // The switch finds its card gone and fails. It must not roll back as it does for a broken file,
  // because that would bring back a card the user has closed.
  EXPECT_EQ(route(second), PlaybackSurfaceRouteOutcome::failed);
  EXPECT_FALSE(playback_->state().miniPlayer.value());
  // Disposed after the frame that removed the card; nothing reopened in it.
  EXPECT_TRUE(runUntil([&] { return player->isDisposed(); }, 5s));
  EXPECT_TRUE(playback_->manager().registeredIds().isEmpty());
}

TEST_F(MiniPlayersTest, TheVideoCardWalksATwoItemQueueOnceAndRollsBackAnItemItCannotPlay) {
  const downloads::DownloadEntity first = record(MiniClips::shared().video, QStringLiteral("q1.mp4"));
  const downloads::DownloadEntity second = record(MiniClips::shared().video, QStringLiteral("q2.mp4"));
  playback_->queue().setQueue({first, second}, 0);
  std::shared_ptr<MediaPlayer> player = playing(first);
  showVideo(first, player);
  // The end of the first clip reports completed twice before the next file loads.
  bool repeated = false;
  QMetaObject::Connection repeat = QObject::connect(player.get(), &MediaPlayer::completedChanged, [&](bool done) {
    // The emit below calls this same lambda again. Setting the flag before it stops the recursion
    // after one repeat.
    if (!done || repeated) return;
    repeated = true;
    Q_EMIT player->completedChanged(true);
  });
  ASSERT_TRUE(runUntil([&] { return playback_->miniVideoPlayer().value()->downloadId == QString::number(second.id); }, 15s));
  // The lambda refers to a local of this test, and the player goes on sending signals; later
  // completions must also arrive just once.
  QObject::disconnect(repeat);
  EXPECT_TRUE(repeated);
  // The state changes before the advance has ended, so the counts are read after it is no longer
  // in flight.
  ASSERT_TRUE(runUntil([&] { return !overlays_->videoAdvanceInFlight(); }, 5s));
  // Two completed signals for one end, one advance. A second one would have gone past the last
  // item or skipped one in a longer queue.
  EXPECT_EQ(overlays_->advancesStarted(), 1);
  EXPECT_EQ(playback_->queue().state().currentIndex, 1);
  EXPECT_TRUE(runUntil([&] { return isWatched(first.id); }, 5s));
  EXPECT_EQ(playback_->manager().registeredIds(), QStringList{QStringLiteral("pip_video_%1").arg(second.id)});
  EXPECT_TRUE(runUntil([&] { return miniSafePlaying(player) && player->positionMs().dataOrThrow() > 200; }, 10s));
  // Paused so that the second clip cannot reach its own end while the handler is called by hand
  // below; a real completion would start a further advance and disturb the index.
  ASSERT_TRUE(awaitTask(player->pause()).isSuccess());
  // A copy, because the next steps change the live state while the handler must be given the item
  // that finished.
  const MiniVideoPlayerState onSecond = *playback_->miniVideoPlayer().value();

  // The next item's file was replaced by one that is not media: the queue goes back to the
  // finished item, and the card stays on it.
  downloads::DownloadEntity replaced = record(MiniClips::shared().video, QStringLiteral("q3.mp4"));
  // Truncate replaces the clip's content while the record and the name stay, so the item looks
  // playable until it is opened.
  QFile text(*downloadMediaPath(replaced));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
  text.write("not a film at all\n");
  text.close();
  // The finished item is at index 1 and the bad one at index 2. The handler moves to 2, fails to
  // open it and must set the index back to 1.
  playback_->queue().setQueue({first, second, replaced}, 1);
  awaitTask(overlays_->handleMiniVideoPlaybackCompleted(onSecond));
  EXPECT_EQ(playback_->queue().state().currentIndex, 1);
  EXPECT_EQ(playback_->miniVideoPlayer().value()->downloadId, QString::number(second.id));

  // The next item's file deleted: nothing to advance to, the queue stays on the finished item.
  playback_->queue().setQueue({second, first}, 0);
  // With the file gone there is no playable next item, so unlike the case above no open is
  // attempted and the index has to stay at 0.
  QFile::remove(*downloadMediaPath(first));
  awaitTask(overlays_->handleMiniVideoPlaybackCompleted(onSecond));
  EXPECT_EQ(playback_->queue().state().currentIndex, 0);
  EXPECT_EQ(playback_->miniVideoPlayer().value()->downloadId, QString::number(second.id));
}

TEST_F(MiniPlayersTest, CompletionEdgesTrueTrueFalseTrueAdvanceTwice) {
  QList<downloads::DownloadEntity> items;
  // Three items are needed: two advances from index 0 end on index 2, and with fewer the second
  // one would have nowhere to go.
  for (int i = 0; i < 3; ++i) items << record(MiniClips::shared().audio, QStringLiteral("e%1.m4a").arg(i));
  playback_->queue().setQueue(items, 0);
  std::shared_ptr<MediaPlayer> player = playing(items[0]);
  // Paused before the card is shown, so that the first clip does not end by itself and the signals
  // sent by hand are the ones that count.
  ASSERT_TRUE(awaitTask(player->pause()).isSuccess());
  showAudio(items[0], player);
  for (bool completed : {true, true, false, true}) {
    Q_EMIT player->completedChanged(completed);
    // Each advance must finish before the next signal. A rise that arrives while one is in flight
    // could be ignored for that reason, and the count would not show what the edge rule does.
    ASSERT_TRUE(runUntil([&] { return !overlays_->audioAdvanceInFlight(); }, 10s));
  }
  EXPECT_EQ(overlays_->advancesStarted(), 2);
  EXPECT_EQ(playback_->queue().state().currentIndex, 2);
}

TEST_F(MiniPlayersTest, CardsMoveAndResizeAndOpenWhereTheyWereLeftAfterARestart) {
  const downloads::DownloadEntity video = record(MiniClips::shared().video, QStringLiteral("drag.mp4"));
  showVideo(video, playing(video));
  MiniVideoPlayer* card = overlays_->videoCard();
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(runUntil([&] { return card->geometry() == QRect(860, 555, 400, 225); }, 3s)) << card->geometry().x();
  // A real drag from the title bar, then one on the handle, by the X server's own pointer.
  const auto pointer = [](QPoint from, QPoint by, int steps) {
    QStringList script{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                       QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int step = 1; step <= steps; ++step) {
      // Multiplied before dividing so that integer rounding does not add up: the last step, with
      // step equal to steps, lands exactly on from + by.
      script << QStringLiteral("sleep") << QStringLiteral("0.03") << QStringLiteral("mousemove")
             << QString::number(from.x() + by.x() * step / steps) << QString::number(from.y() + by.y() * step / steps);
    }
    script << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mouseup") << QStringLiteral("1");
    // Started without waiting: the card follows the moves while they play.
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), script);
    // The loop must turn here, since this same process has to handle the mouse events that xdotool
    // causes. A script that fails or crashes returns false, so a missing tool is not mistaken for
    // a card that does not move.
    return runUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 30s) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
  };
  ASSERT_TRUE(pointer(card->mapToGlobal(QPoint(card->width() / 2, 20)), QPoint(-300, -200), 10)) << "xdotool did not run";
  // Moving left and up increases an offset counted from the right and bottom: 20 + 300 = 320 and
  // 20 + 200 = 220.
  ASSERT_TRUE(runUntil([&] { return card->offset() == QPointF(320, 220); }, 5s)) << card->offset().x() << "," << card->offset().y();
  auto* handle = card->findChild<QWidget*>(QStringLiteral("mini_video_resize_handle"));
  ASSERT_NE(handle, nullptr);
  // The handle shows while the pointer rests on the card.
  const QPoint onHandle = handle->mapToGlobal(QPoint(handle->width() / 2, handle->height() / 2));
  // A single move can block briefly, since nothing has to react until it is over; the loop turns
  // again in the wait that follows.
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(onHandle.x()),
                                                          QString::number(onHandle.y())}),
            0);
  ASSERT_TRUE(runUntil([&] { return handle->isVisible(); }, 5s));
  // The drag asks for 400 + 400 = 800, beyond the largest width, so the card must stop at 640 and
  // store that.
  ASSERT_TRUE(pointer(handle->mapToGlobal(QPoint(handle->width() / 2, handle->height() / 2)), QPoint(400, 0), 8));
  ASSERT_TRUE(runUntil([&] { return !card->isResizing() && card->storedWidth() == 640; }, 5s)) << card->storedWidth();
  // The pointer leaves the window, so that no later card of the run starts hovered.
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("1590"), QStringLiteral("990")});
  EXPECT_EQ(card->storedWidth(), 640);
  EXPECT_EQ(card->geometry().size(), QSize(640, 360));
  // With offset (320, 220) and 640 x 360 this is x = 1280 - 320 - 640 = 320 and y = 800 - 220 -
  // 360 = 220.
  const QRect left = card->geometry();
  // Gives work still pending after the drag some time in the event loop before the stores are
  // opened again.
  runFor(200ms);

  // A restart: the stored geometry comes back; the audio card shares the position.
  const downloads::DownloadEntity audio = record(MiniClips::shared().audio, QStringLiteral("drag.m4a"));
  openStores();
  showVideo(video, playing(video));
  card = overlays_->videoCard();
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(runUntil([&] { return card->geometry() == left; }, 3s)) << card->geometry().width();
  ASSERT_TRUE(awaitTask(overlays_->closeMiniVideoPlayer(*playback_->miniVideoPlayer().value())));
  showAudio(audio, playing(audio));
  ASSERT_NE(overlays_->audioCard(), nullptr);
  // The same stored offset applied to the audio card's size: 1280 - 320 - 400 = 560 and 800 - 220
  // - 240 = 340. Only the position is shared; the stored width of 640 belongs to the video card.
  EXPECT_TRUE(runUntil([&] { return overlays_->audioCard()->geometry() == QRect(560, 340, 400, 240); }, 3s))
      << overlays_->audioCard()->geometry().x() << "," << overlays_->audioCard()->geometry().y();
}

// Notes, at each resize of the window, whether the cards have started moving to a new size. Put
// on the window before the cards, it runs after their own filters.
class MiniResizeRecorder final : public QObject {
 public:
  // Set by the test for the card it is looking at, and exchanged when that card changes. Empty, it
  // switches the recording off.
  std::function<bool()> animating;
  std::vector<bool> seen;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize && animating) seen.push_back(animating());
    // Returning false lets the event go on, so the recorder watches the resize without taking it
    // from the window or from other filters.
    return false;
  }
};

TEST_F(MiniPlayersTest, TheAudioCardRisesInAsAPictureOfItselfAndThenTakesInput) {
  // The second argument turns animations on; without them there would be no entrance to observe.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), true);
  const downloads::DownloadEntity audio = record(MiniClips::shared().audio, QStringLiteral("rise.m4a"));
  std::shared_ptr<MediaPlayer> song = playing(audio);
  showAudio(audio, song);
  MiniPlayer* card = overlays_->audioCard();
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->entrance());
  // Looked up by name at each call instead of being kept, because the picture is deleted when the
  // entrance ends and a stored pointer would dangle.
  const auto picture = [] { return window_->findChild<QWidget*>(QStringLiteral("mini_player_entrance")); };
  ASSERT_TRUE(runUntil(
      [&] { return picture() && card->entrance() && card->entrance()->state() == QAbstractAnimation::Running; }, 3s));
  // Held half way: the picture stands over the card's place and the rise below it; the card
  // itself takes no input meanwhile.
  card->entrance()->pause();
  // Pausing and setting a fixed time makes the checks and the screenshot independent of how fast
  // the machine runs the animation.
  card->entrance()->setCurrentTime(50);
  QApplication::processEvents();
  const QRect place = card->geometry();
  EXPECT_EQ(place, QRect(860, 540, 400, 240));
  EXPECT_EQ(picture()->geometry().topLeft(), place.topLeft());
  // The picture is taller than the card by the distance of the rise, 240 + 36 = 276 at least, so
  // that the shifted drawing is not cut off at the card's lower edge.
  EXPECT_GE(picture()->height(), place.height() + 36);
  EXPECT_TRUE(picture()->isVisible());
  const QPoint middle = card->mapToGlobal(card->rect().center());
  // Whatever the pointer would meet at the card's centre must not be one of the card's children,
  // so a click during the entrance cannot press a button.
  EXPECT_FALSE(card->isAncestorOf(QApplication::widgetAt(middle)));
  const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("mini_players")));
  dir.mkpath(QStringLiteral("."));
  // The lower right corner of the window, from (760, 440) to (1280, 800): the card with 100 pixels
  // to its left and above.
  EXPECT_TRUE(
      window_->grab(QRect(760, 440, 520, 360)).save(dir.filePath(QStringLiteral("audio-entrance-half-way.png"))));
  card->entrance()->resume();
  // At the end the picture is gone and the card stands there itself, taking the pointer.
  ASSERT_TRUE(runUntil([&] { return !card->entrance() && !picture(); }, 3s));
  EXPECT_EQ(card->graphicsEffect(), nullptr);
  EXPECT_EQ(card->geometry(), QRect(860, 540, 400, 240));
  // isAncestorOf() is false for the widget itself, so the card's own surface and its children are
  // tested separately.
  EXPECT_TRUE(card->isAncestorOf(QApplication::widgetAt(middle)) || QApplication::widgetAt(middle) == card);
  ASSERT_TRUE(runUntil([&] { return miniSafePlaying(song); }, 5s));
  // A click through the real button proves that input reaches the card again: the running song
  // stops.
  QTest::mouseClick(card->playButton(), Qt::LeftButton);
  EXPECT_TRUE(runUntil([&] { return !miniSafePlaying(song); }, 5s));

  // A card that goes during its entrance takes only its picture with it; the song goes on.
  ASSERT_TRUE(awaitTask(song->play()).isSuccess());
  MiniPlayerDependencies deps;
  deps.playback = playback_.get();
  // The first card stands at the same place, so it is hidden to keep it out of the second picture.
  card->hide();
  theme::AppTheme::apply(theme::AppTheme::themeFor(theme::Brightness::dark, false, core::Brand::tarnu), true);
  auto* brief = new MiniPlayer({song, audio.filename, std::nullopt, std::nullopt, {}}, deps, window_);
  brief->show();
  ASSERT_TRUE(runUntil(
      [&] {
        return picture() != nullptr && brief->entrance() && brief->entrance()->state() == QAbstractAnimation::Running;
      },
      3s));
  brief->entrance()->pause();
  brief->entrance()->setCurrentTime(50);
  QApplication::processEvents();
  EXPECT_TRUE(
      window_->grab(QRect(760, 440, 520, 360)).save(dir.filePath(QStringLiteral("audio-entrance-half-way-dark.png"))));
  // Deleted while its entrance is paused half way. The picture is a separate widget in the window
  // and would stay there if the card did not remove it.
  delete brief;
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), true);
  EXPECT_EQ(picture(), nullptr);
  EXPECT_FALSE(song->isDisposed());
  // Measured from the present position, so the check shows that the song still advances after the
  // card has gone, not merely that it played before.
  const qint64 from = song->positionMs().dataOrThrow();
  EXPECT_TRUE(runUntil([&] { return song->positionMs().dataOrThrow() > from + 200; }, 5s));
}

TEST_F(MiniPlayersTest, AWindowResizeTakesTheCardsToTheirNewSizeButAResizeDragFollowsThePointer) {
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), true);
  MiniResizeRecorder recorder;
  // Qt calls the filter installed last first. Installed before the cards exist, the recorder is
  // called after theirs and sees what they did with the same resize.
  window_->installEventFilter(&recorder);
  // Clears the notes first, so that front() belongs to this resize. The wait covers both the size
  // and a recorded event, since a window system may apply the change later.
  const auto resizeTo = [&](QSize size) {
    recorder.seen.clear();
    window_->resize(size);
    return runUntil([&] { return window_->size() == size && !recorder.seen.empty(); }, 5s);
  };
  const downloads::DownloadEntity audio = record(MiniClips::shared().audio, QStringLiteral("size.m4a"));
  showAudio(audio, playing(audio));
  MiniPlayer* card = overlays_->audioCard();
  ASSERT_NE(card, nullptr);
  // Replaced further down before the next resize after this card closes, because the function
  // reads the card through its pointer.
  recorder.animating = [&] { return card->isResizeAnimating(); };
  ASSERT_TRUE(runUntil([&] { return !card->entrance() && card->geometry() == QRect(860, 540, 400, 240); }, 3s));
  // Run in order, each from the size the last one left. From 300 x 500 to 300 x 700 the card stays
  // 280 x 220 and just moves to y = 700 - 20 - 220 = 460, so no animation is expected there,
  // unlike in the cases where the card's size changes.
  struct Case {
    QSize window;
    QRect card;
    bool animates;
  } cases[] = {
      {{380, 600}, {20, 360, 340, 220}, true},  // (W - 40) wide, 220 high below 360
      {{300, 500}, {0, 260, 280, 220}, true},   // never below 280, 20 from the right and bottom
      {{300, 700}, {0, 460, 280, 220}, false},  // taller only: the card follows at once
      {{1280, 800}, {860, 540, 400, 240}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window.width());
    ASSERT_TRUE(resizeTo(c.window));
    // The first note, taken while the resize event itself was being handled, tells whether the
    // animation started at once.
    EXPECT_EQ(recorder.seen.front(), c.animates);
    EXPECT_TRUE(runUntil([&] { return !card->isResizeAnimating() && card->geometry() == c.card; }, 3s))
        << card->geometry().x() << "," << card->geometry().y() << " " << card->width() << "x" << card->height();
  }
  awaitTask(overlays_->closeMiniAudioPlayer(*playback_->state().miniPlayer.value()));

  const downloads::DownloadEntity video = record(MiniClips::shared().video, QStringLiteral("size.mp4"));
  showVideo(video, playing(video));
  MiniVideoPlayer* videoCard = overlays_->videoCard();
  ASSERT_NE(videoCard, nullptr);
  recorder.animating = [&] { return videoCard->isResizeAnimating(); };
  ASSERT_TRUE(runUntil([&] { return videoCard->geometry() == QRect(860, 555, 400, 225); }, 3s));
  // The window narrower than 680 limits the card to W - 40, keeping the stored width.
  ASSERT_TRUE(resizeTo({420, 700}));
  EXPECT_TRUE(recorder.seen.front());
  // 420 - 40 = 380 wide and 380 x 9 / 16 = 213.75 high, rounded to 214; the top edge is 700 - 20 -
  // 213.75 = 466.25, rounded to 466.
  EXPECT_TRUE(runUntil(
      [&] { return !videoCard->isResizeAnimating() && videoCard->geometry() == QRect(20, 466, 380, 214); }, 3s))
      << videoCard->geometry().y() << " " << videoCard->width() << "x" << videoCard->height();
  // The limit applies to the shown width. Keeping 400 stored is what brings the card back to its
  // old size when the window grows again.
  EXPECT_EQ(videoCard->storedWidth(), 400);
  ASSERT_TRUE(resizeTo({1280, 800}));
  ASSERT_TRUE(runUntil(
      [&] { return !videoCard->isResizeAnimating() && videoCard->geometry() == QRect(860, 555, 400, 225); }, 3s));
  // A drag on the handle sizes the card with each move, at once.
  videoCard->beginResize();
  // The lower right corner stays fixed and the card grows to the left and up: 400 + 80 = 480 wide,
  // 270 high, x = 1280 - 20 - 480 = 780, y = 800 - 20 - 270 = 510.
  videoCard->resizeBy(80);
  EXPECT_FALSE(videoCard->isResizeAnimating());
  EXPECT_EQ(videoCard->geometry(), QRect(780, 510, 480, 270));
  // The amount is relative to the last move, not to the start of the drag: 480 - 160 = 320.
  videoCard->resizeBy(-160);
  EXPECT_FALSE(videoCard->isResizeAnimating());
  EXPECT_EQ(videoCard->geometry(), QRect(940, 600, 320, 180));
  videoCard->endResize();
  // Without animations (the desktop asks for less motion) a window resize sizes it at once.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  // The stored width is 320 by now, but the window allows 300 - 40 = 260. The geometry is compared
  // right after the resize, without a wait, since nothing may be animating.
  ASSERT_TRUE(resizeTo({300, 700}));
  EXPECT_FALSE(recorder.seen.front());
  EXPECT_EQ(videoCard->geometry(), QRect(20, 534, 260, 146));
  ASSERT_TRUE(resizeTo({1280, 800}));
  // The theme and the window are shared with the tests that follow, so animations are turned on
  // again and the filter, a local object, is taken off.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), true);
  window_->removeEventFilter(&recorder);
}

TEST_F(MiniPlayersTest, ExpandHandsTheRunningInstanceOverAndCloseSavesTheResumePoint) {
  const downloads::DownloadEntity video = record(MiniClips::shared().video, QStringLiteral("x.mp4"));
  std::shared_ptr<MediaPlayer> player = playing(video);
  showVideo(video, player);
  ASSERT_TRUE(runUntil([&] { return player->positionMs().dataOrThrow() > 600; }, 10s));
  overlays_->videoCard()->expandButton()->click();
  // Checked directly after the click, so the handover has to happen within it and not in a later
  // event.
  ASSERT_TRUE(expandedVideo_);
  EXPECT_EQ(expandedVideo_->player, player);
  EXPECT_GT(expandedAt_, 500);
  EXPECT_TRUE(expandedPlaying_);
  EXPECT_TRUE(playback_->session().state().owns(PlaybackSurfaceKind::expanded, video.id));
  // Expanding gives the player away: it leaves the registry but is not disposed, because the full
  // player goes on with the same instance.
  EXPECT_TRUE(playback_->manager().registeredIds().isEmpty());
  EXPECT_FALSE(player->isDisposed());
  EXPECT_EQ(overlays_->videoCard(), nullptr);

  // The audio card: close pauses, saves where it was and disposes after the frame.
  const downloads::DownloadEntity audio = record(MiniClips::shared().audio, QStringLiteral("x.m4a"));
  std::shared_ptr<MediaPlayer> song = playing(audio);
  showAudio(audio, song);
  ASSERT_TRUE(runUntil([&] { return song->positionMs().dataOrThrow() > 800; }, 10s));
  // Paused first so that the position stays put between reading it and the save made by the close;
  // the tolerance of 100 ms covers small differences in what the player reports.
  ASSERT_TRUE(awaitTask(song->pause()).isSuccess());
  const qint64 at = song->positionMs().dataOrThrow();
  overlays_->audioCard()->closeButton()->click();
  EXPECT_TRUE(runUntil([&] { return song->isDisposed(); }, 5s));
  const std::optional<WatchProgress> saved = watch_->getProgress(audio.id);
  ASSERT_TRUE(saved);
  EXPECT_NEAR(saved->positionMs, at, 100);
  EXPECT_TRUE(playback_->manager().registeredIds().isEmpty());

  // Closing over a player that is already gone clears and unregisters without saving.
  std::shared_ptr<MediaPlayer> gone = playing(audio);
  showAudio(audio, gone);
  // Removes the point saved above, so that a saved one at the end could only come from this second
  // close.
  watch_->clearProgress(audio.id);
  // Disposed behind the overlay's back, so the close finds a player it can no longer ask for a
  // position and must still clear the state and the registry.
  gone->dispose();
  awaitTask(overlays_->closeMiniAudioPlayer(*playback_->state().miniPlayer.value()));
  EXPECT_FALSE(playback_->state().miniPlayer.value());
  EXPECT_TRUE(playback_->manager().registeredIds().isEmpty());
  EXPECT_FALSE(watch_->getProgress(audio.id));
}

TEST_F(MiniPlayersTest, AReplacedPlayerGoesOnlyAfterTheFrameAndOnlyWhileTheRegistryHoldsIt) {
  const downloads::DownloadEntity video = record(MiniClips::shared().video, QStringLiteral("r.mp4"));
  const QString id = QStringLiteral("pip_video_%1").arg(video.id);
  std::shared_ptr<MediaPlayer> first = playing(video);
  showVideo(video, first);
  ASSERT_NE(overlays_->videoCard(), nullptr);
  QPointer<QWidget> firstCard = overlays_->videoCard();

  // A newer player already holds the id: the replaced one is not disposed by the overlay.
  std::shared_ptr<MediaPlayer> second = playing(video);
  // A copy with the player and its video output replaced together, since an output is created for
  // one particular player.
  MiniVideoPlayerState state = *playback_->miniVideoPlayer().value();
  state.player = second;
  state.controller = PlayerHardwareDecodeService::createVideoController(second, false);
  std::shared_ptr<MediaPlayer> newer = playing(video);
  // With false the player leaves the registry without being disposed, so the id can go to another
  // instance while the first one lives on in the card.
  playback_->manager().unregisterPlayer(id, false);
  playback_->manager().registerPlayer(id, newer);
  playback_->miniVideoPlayer().set(state);
  EXPECT_TRUE(firstCard.isNull() || !firstCard->isVisible());
  // A fixed wait, because the check is that something does not happen: long enough for a disposal
  // after the next frame to have taken place.
  runFor(700ms);
  EXPECT_FALSE(first->isDisposed());
  EXPECT_FALSE(newer->isDisposed());
  EXPECT_EQ(playback_->manager().registeredPlayer(id), newer);
  // Neither the registry nor the overlay will dispose of this one any more, so the test does it.
  first->dispose();

  // The replaced player still registered: it goes, but only once the window has painted the
  // frame without its card.
  playback_->manager().unregisterPlayer(id, false);
  playback_->manager().registerPlayer(id, second);
  std::shared_ptr<MediaPlayer> third = playing(video);
  state.player = third;
  state.controller = PlayerHardwareDecodeService::createVideoController(third, false);
  QPointer<QWidget> secondCard = overlays_->videoCard();
  bool cardGoneAtDisposal = false;
  // Looks at the card at the very moment of disposal. Checking after it could not tell whether the
  // card went before the player or after it.
  QObject::connect(second.get(), &MediaPlayer::aboutToDispose,
                   [&] { cardGoneAtDisposal = secondCard.isNull() || !secondCard->isVisible(); });
  playback_->miniVideoPlayer().set(state);
  EXPECT_FALSE(second->isDisposed());
  EXPECT_TRUE(runUntil([&] { return second->isDisposed(); }, 3s));
  EXPECT_TRUE(cardGoneAtDisposal);
  EXPECT_FALSE(playback_->manager().registeredPlayer(id));
  // Both are out of the registry, so disposeAll() in TearDown() would not reach them.
  newer->dispose();
  third->dispose();
}

TEST_F(MiniPlayersTest, TheVideoCardStaysAboveEveryDestinationAndNoDisposedPlayerIsDrawn) {
  // The scaffold with its stand-in pages (the Pelmor brand has the library destinations).
  navigation::AppScaffoldDependencies shellDeps;
  shellDeps.brand = core::Brand::pelmor;
  // A local window instead of the shared one, because the card must be tested against real
  // destination pages. The overlays are built again with it as host and are removed before it at
  // the end.
  auto scaffold = std::make_unique<navigation::AppScaffold>(shellDeps);
  scaffold->resize(1280, 800);
  scaffold->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(scaffold.get()));
  PlayerOverlaySurfacesDependencies od;
  od.playback = playback_.get();
  od.watchProgress = watch_.get();
  od.coordinator = coordinator_.get();
  od.host = scaffold.get();
  navigation::AppScaffold* shell = scaffold.get();
  // Hands the card to the scaffold's own layer instead of the fixture's slot, since the layer
  // order is what is being tested.
  od.setMiniVideoPlayer = [shell](QWidget* card) { shell->layers().setMiniVideoPlayer(card); };
  overlays_ = std::make_unique<PlayerOverlaySurfaces>(od);
  overlays_->setupPlayerStateListeners();
  const downloads::DownloadEntity video = record(MiniClips::shared().video, QStringLiteral("nav.mp4"));
  std::shared_ptr<MediaPlayer> player = playing(video);
  showVideo(video, player);
  const QString id = QStringLiteral("pip_video_%1").arg(video.id);
  for (int destination : {navigation::AppDestination::settings, navigation::AppDestination::libraryFolders,
                          navigation::AppDestination::home}) {
    scaffold->handleNavigationTap(destination);
    runFor(400ms);
    MiniVideoPlayer* card = overlays_->videoCard();
    ASSERT_NE(card, nullptr) << destination;
    EXPECT_TRUE(card->isVisible()) << destination;
    // Nothing of the destination covers the card.
    QWidget* top = scaffold->childAt(card->geometry().center());
    EXPECT_TRUE(top == card || card->isAncestorOf(top)) << destination << " " << (top ? top->metaObject()->className() : "none");
    VideoOutput* output = playback_->miniVideoPlayer().value()->controller.get();
    const int frames = output->renderedFrames();
    EXPECT_TRUE(runUntil([&] { return output->renderedFrames() > frames + 2; }, 5s)) << destination;

    // A new player takes the card over: the old one goes after the frame, and its view draws
    // nothing once it is gone.
    std::shared_ptr<MediaPlayer> next = playing(video);
    MiniVideoPlayerState state = *playback_->miniVideoPlayer().value();
    state.player = next;
    state.controller = PlayerHardwareDecodeService::createVideoController(next, false);
    // Held on to so that its frame count can still be read after the state has let go of it.
    std::shared_ptr<VideoOutput> oldOutput = playback_->miniVideoPlayer().value()->controller;
    playback_->miniVideoPlayer().set(state);
    ASSERT_TRUE(runUntil([&] { return player->isDisposed(); }, 3s)) << destination;
    const int drawnWhenGone = oldOutput->renderedFrames();
    // Registered only after the old player has gone. The overlay disposes of a replaced player
    // while the registry still holds it, so putting the new one under this id earlier would keep
    // the old one alive.
    playback_->manager().registerPlayer(id, next);
    EXPECT_TRUE(runUntil([&] { return state.controller->renderedFrames() > 2; }, 5s)) << destination;
    // Read after the new output has drawn at least three frames, which gives the old one ample
    // time to show a stray frame.
    EXPECT_EQ(oldOutput->renderedFrames(), drawnWhenGone) << destination;
    EXPECT_EQ(playback_->manager().registeredIds(), QStringList{id});
    EXPECT_TRUE(miniSafePlaying(next));
    // The new instance is the one to be replaced in the next round.
    player = next;
  }
  // The overlays go before the scaffold because it is their host and holds their card; the players
  // follow, and the window is last.
  overlays_.reset();
  playback_->manager().disposeAll();
  scaffold.reset();
  QApplication::processEvents();
}

TEST_F(MiniPlayersTest, ScreenshotsOfBothCards) {
  const downloads::DownloadEntity video = record(MiniClips::shared().video, QStringLiteral("A film with a long title.mp4"));
  const downloads::DownloadEntity audio = record(MiniClips::shared().audio, QStringLiteral("A song.m4a"));
  std::shared_ptr<MediaPlayer> moving = playing(video);
  std::shared_ptr<MediaPlayer> song = playing(audio);
  const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("mini_players")));
  dir.mkpath(QStringLiteral("."));
  struct Look {
    core::Brand brand;
    theme::Brightness brightness;
    const char* language;
  };
  const Look looks[] = {
      {core::Brand::tarnu, theme::Brightness::light, "en"}, {core::Brand::tarnu, theme::Brightness::dark, "en"},
      {core::Brand::brantiko, theme::Brightness::light, "en"}, {core::Brand::brantiko, theme::Brightness::dark, "en"},
      {core::Brand::dorvick, theme::Brightness::light, "en"}, {core::Brand::dorvick, theme::Brightness::dark, "en"},
      {core::Brand::pelmor, theme::Brightness::light, "en"}, {core::Brand::pelmor, theme::Brightness::dark, "ar"},
  };
  for (const Look& look : looks) {
    // Both cards read the stored position when they open, so it is reset to the corner before each
    // look.
    awaitTask(MiniPlayerPositionService(store_).savePosition({20, 20}));
    ASSERT_TRUE(l10n::activateLanguage(QString::fromLatin1(look.language)));
    theme::AppTheme::apply(theme::AppTheme::themeFor(look.brightness, false, look.brand));
    // The layout direction belongs to the application and is not derived from the language here,
    // so Arabic needs it set by hand.
    QApplication::setLayoutDirection(QString::fromLatin1(look.language) == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    MiniPlayerDependencies ad;
    ad.playback = playback_.get();
    ad.brand = look.brand;
    // The cards are local objects with the shared window as parent. They are destroyed at the end
    // of each round and take themselves out of the window, so no look shows the cards of the one
    // before.
    MiniPlayer audioCard({song, audio.filename, std::nullopt, std::nullopt, {}}, ad, window_);
    MiniVideoPlayerDependencies vd;
    vd.playback = playback_.get();
    vd.brand = look.brand;
    std::shared_ptr<VideoOutput> output = PlayerHardwareDecodeService::createVideoController(moving, false);
    MiniVideoPlayer videoCard({moving, output, video.filename, {}, {}}, vd, window_);
    audioCard.show();
    videoCard.show();
    runFor(50ms);
    // Apart, without storing where: both cards open at the one stored position.
    videoCard.beginMove();
    // Up by 300, from y = 555 to 255, so the video card ends at 480 and leaves 60 pixels free
    // above the audio card at 540.
    videoCard.moveBy({0, -300});
    // Waits for real picture content and the card's full width; the further 350 ms give running
    // animations time to settle before the grab.
    ASSERT_TRUE(runUntil([&] { return output->renderedFrames() > 2 && audioCard.geometry().width() == 400; }, 10s));
    runFor(350ms);
    const QString name = QStringLiteral("%1-%2-%3.png")
                             .arg(int(look.brand))
                             .arg(look.brightness == theme::Brightness::dark ? "dark" : "light", look.language);
    EXPECT_TRUE(window_->grab().save(dir.filePath(name)));
    EXPECT_TRUE(audioCard.grab().save(dir.filePath(QStringLiteral("audio-") + name)));
    EXPECT_TRUE(audioCard.isVisible()) << audioCard.geometry().x();
  }
  // Direction, language and theme are process-wide and would otherwise carry the last look, dark
  // and right to left, into later tests.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
}

}  // namespace
}  // namespace app::player
