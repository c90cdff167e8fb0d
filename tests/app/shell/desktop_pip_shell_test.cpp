// The main window's side of picture-in-picture against the real window and the real video card:
// entering from the card's button, the card hidden while the window plays, the queue advance on
// completion, the ways back (close, back to the card) with the window's position, volume, rate and
// tracks, a failed return, a start cancelled by a second toggle, and the quit.

#include "app/shell/desktop_pip_shell.h"
#include "features/player/playback_surface_coordinator.h"
#include "features/player/desktop_pip_return.h"
#include "features/player/ui/desktop_pip_window_service.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/ui/mini_video_player.h"
#include "features/player/ui/picture_in_picture_window.h"
#include "features/player/ui/player_overlay_surfaces.h"
#include "features/player/ui/system_pip_view.h"
#include "features/player/player_test_clips.h"
#include "features/player/ui/video_player_screen.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/public/watch_progress_service.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace app::shell {
// RTLD_NODELETE keeps the Mesa driver mapped until the process ends, even when another user of the
// library closes it. This is a namespace-scope initializer, so it runs while the test binary loads
// its globals. Where the path does not exist, dlopen returns null, the flag is false and the tests
// still run.
[[maybe_unused]] const bool kPipShellMesaKept =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE) != nullptr;

namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using player::fixtures::PlayerClips;
using namespace std::chrono_literals;

// Records what the card is asked to do; the queue advance can be made to throw.
class RecordingHost final : public player::DesktopPipHost {
 public:
  // Answers yes without touching the card or its player, so a test on this host sees just the
  // request and has to check the rest of the state itself.
  QCoro::Task<bool> closeMiniVideoPlayer(player::MiniVideoPlayerState state) override {
    closed.append(state.downloadId);
    co_return true;
  }
  QCoro::Task<QString> routeToActiveOverlay(downloads::DownloadEntity next, bool) override {
    // Recorded before the throw, so a route that fails still leaves its id in the list. The
    // exception reaches whoever awaits the task.
    routed.append(next.id);
    if (throwOnRoute) throw std::runtime_error("route broke");
    co_return QStringLiteral("routed");
  }
  // Does the real rewind as well as recording the call, because the shell leaves the queue's index
  // to its host after a failed advance. A missing id is stored as -1, and the record is made
  // before the null check so that the call shows even without a queue.
  void rollbackPlaybackQueueAdvance(std::optional<qint64> advancedId, std::optional<qint64> previousId) override {
    rollbacks.append({advancedId.value_or(-1), previousId.value_or(-1)});
    if (!queue) return;
    const player::PlaybackQueueState& state = queue->state();
    QList<qint64> ids;
    for (const downloads::DownloadEntity& item : state.items) ids.append(item.id);
    std::optional<qint64> current;
    // An index outside the list, as with an empty queue, leaves current unset rather than reading
    // past the end.
    if (state.currentIndex >= 0 && state.currentIndex < ids.size()) current = ids[state.currentIndex];
    // Rewinds only while the queue still stands on the advanced item. With ids 7, 8, 9, an advance
    // to 9 and 8 before it, the index becomes 1. If the current item is 7 by then, there is no
    // index and the queue stays where it is.
    if (const std::optional<int> index = player::playbackQueueRollbackIndex(advancedId, current, ids, previousId))
      queue->restoreCurrentIndex(*index);
  }
  QStringList closed;
  QList<qint64> routed;
  QList<QPair<qint64, qint64>> rollbacks;
  bool throwOnRoute = false;
  // Not owned. SetUp points it at the suite's queue, which outlives every test's host.
  player::PlaybackQueueNotifier* queue = nullptr;
};

// What all the tests share, built once. Members are destroyed in reverse order, so the temporary
// folder goes last, after the store whose file lies in it. The service is a raw pointer because it
// has to be deleted by hand between the coordinator and the rest.
struct Suite {
  QTemporaryDir dir;
  std::shared_ptr<preferences::PreferenceStore> store;
  std::unique_ptr<player::PlaybackServicesHolder> playback;
  std::unique_ptr<player::WatchProgressService> watch;
  std::unique_ptr<QWidget> window;
  player::DesktopPipWindowService* service = nullptr;
  std::unique_ptr<player::PlaybackSurfaceCoordinator> coordinator;
};

// One Suite serves every test, while the overlays, the shell and the counters are new for each.
// The service, the queue and the card state therefore carry over unless TearDown puts them back to
// idle and empty.
class DesktopPipShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(PlayerClips::shared().error.isEmpty()) << PlayerClips::shared().error.toStdString();
    player::MediaPlayerOptions options;
    // Set before the suite makes its first player, so the tests need no sound device.
    options.audioOutput = QStringLiteral("null");
    player::MediaEngine::setDefaultOptions(options);
    s_ = new Suite;
    preferences::PreferenceStore::Options storeOptions;
    storeOptions.filePath = s_->dir.filePath(QStringLiteral("preferences.json"));
    s_->store = awaitTask(preferences::PreferenceStore::open(storeOptions)).dataOrThrow();
    s_->playback = std::make_unique<player::PlaybackServicesHolder>(s_->store);
    s_->watch = std::make_unique<player::WatchProgressService>(s_->store);
    s_->window = std::make_unique<QWidget>();
    s_->window->resize(900, 600);
    s_->window->show();
    s_->service = new player::DesktopPipWindowService({}, QStringLiteral("test.app"));
    // The main window is looked up through a lambda at each use, so the facility holds no pointer
    // of its own to it.
    s_->service->setFacility(player::desktopPipWindowFacility(
        [] { return s_->window.get(); }, {}, QStringLiteral("test.app"), [] {
          // Both checks matter during suite teardown: the service pointer is cleared before the
          // service is deleted, and a window change reported from inside that delete then does
          // nothing.
          if (s_ && s_->service) s_->service->notifyWindowsChanged();
        }));
    player::PlaybackSurfaceCoordinatorDependencies coordination;
    coordination.playback = s_->playback.get();
    coordination.watchProgress = s_->watch.get();
    coordination.desktopPip = s_->service;
    s_->coordinator = std::make_unique<player::PlaybackSurfaceCoordinator>(coordination);
    // A subtitle file beside the clips, chosen by path.
    QFile srt(QDir(PlayerClips::shared().folder).filePath(QStringLiteral("outside.srt")));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    // A single cue covering the first thirty seconds. The local QFile closes when this function
    // returns, which puts the text on disk before a test loads it.
    srt.write("1\n00:00:00,000 --> 00:00:30,000\nOutside\n");
  }
  static void TearDownTestSuite() {
    // The coordinator goes first because it was given raw pointers to the playback services, the
    // watch progress and the window service.
    s_->coordinator.reset();
    // Cleared before the delete, so that the facility's callback finds null instead of an object
    // that is half destroyed.
    player::DesktopPipWindowService* service = std::exchange(s_->service, nullptr);
    delete service;
    s_->playback->manager().disposeAll();
    delete s_;
    s_ = nullptr;
    // No event loop runs after this point, so objects waiting on deleteLater are deleted here
    // explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void SetUp() override {
    host_ = std::make_shared<RecordingHost>();
    // The video card's surfaces in the main window, as the scaffold places them.
    player::PlayerOverlaySurfacesDependencies cards;
    cards.playback = s_->playback.get();
    cards.watchProgress = s_->watch.get();
    cards.coordinator = s_->coordinator.get();
    cards.host = s_->window.get();
    // The overlays hand over each new card through this slot, and null empties it. Passing the
    // same card again must return early, or the card in use would be deleted. The old one goes by
    // deleteLater since it may still be handling an event.
    cards.setMiniVideoPlayer = [this](QWidget* card) {
      if (videoSlot_ == card) return;
      if (videoSlot_) videoSlot_->deleteLater();
      videoSlot_ = card;
    };
    overlays_ = std::make_unique<player::PlayerOverlaySurfaces>(cards);
    overlays_->setupPlayerStateListeners();
    DesktopPipShellDependencies deps;
    deps.service = s_->service;
    deps.playback = s_->playback.get();
    deps.watchProgress = s_->watch.get();
    // The overlays themselves are the shell's host in most tests. The QPointer turns null when
    // they are destroyed, so a late call gets no host instead of a dangling one.
    deps.host = [cards = QPointer<player::PlayerOverlaySurfaces>(overlays_.get())]() -> player::DesktopPipHost* {
      return cards.data();
    };
    // Counts calls in place of raising a window. The failed-return tests expect exactly one.
    deps.prepareMainWindow = [this]() -> QCoro::Task<void> {
      ++windowPrepared_;
      co_return;
    };
    deps.openPlayerPage = [this](player::VideoPlayerScreenInputs) { ++playerPagesOpened_; };
    plain_ = std::make_unique<DesktopPipShell>(deps);
    host_->queue = &s_->playback->queue();
    // The card's button and its hold on the host surface, as the shell's wiring offers them.
    overlays_->offerDesktopPip(
        [this](const player::MiniVideoPlayerState& state) {
          // The button's callback is synchronous while entering is a coroutine, so the task is
          // started detached. The check covers a test that has dropped this shell to run its own.
          if (plain_) core::runDetached(plain_->beginDesktopPipEntry(state), QStringLiteral("[Test]"));
        },
        [](bool isPipSession) { return s_->service->blocksHostSurface(isPipSession); });
    // The hold on the host surface is a question the overlays ask, so the cards are refreshed at
    // each phase change to ask it again. That is what hides the card on entry and shows it after
    // the return.
    phaseWatch_ = QObject::connect(s_->service, &player::DesktopPipWindowService::phaseChanged, overlays_.get(),
                                   [this] { overlays_->refreshCards(); });
  }
  // The order matters: the session ends while the shell is still there to hear it, the window gets
  // time to go, and only then are the shell, the card's player and its state dropped. Reversing
  // this could leave a live session to the next test.
  void TearDown() override {
    if (s_->service->isActive()) (void)awaitTask(s_->service->disposeForQuit(), 10s);
    runUntil([] { return player::desktopPipWindowIds().isEmpty(); }, 3s);
    plain_.reset();
    if (const auto state = s_->playback->miniVideoPlayer().value()) {
      // The id is built from the download id: "7" becomes "pip_video_7", the name the tests look
      // up.
      s_->playback->manager().unregisterPlayer(player::PlayerOverlayLifecycleService::videoPipPlayerId(state->downloadId));
      if (state->player) state->player->dispose();
    }
    s_->playback->miniVideoPlayer().set(std::nullopt);
    QObject::disconnect(phaseWatch_);
    overlays_.reset();
    // Deleted at once rather than later, so no card from this test is left in the shared main
    // window when the next one starts. A null slot is harmless.
    delete videoSlot_.data();
    s_->playback->queue().setQueue({});
  }

  // Splits a path into the two parts a download stores: "/tmp/a/b.mp4" gives the filename "b.mp4"
  // and the save path "/tmp/a". Completed status makes it a file that can be played locally.
  static downloads::DownloadEntity clip(qint64 id, const QString& path) {
    downloads::DownloadEntity download;
    download.id = id;
    download.filename = QFileInfo(path).fileName();
    download.savePath = QFileInfo(path).absolutePath();
    download.status = downloads::DownloadStatus::completed;
    return download;
  }

  // The video card's state: a playing player on the long clip, registered as its host player.
  player::MiniVideoPlayerState card(qint64 positionMs = 4000, QString path = PlayerClips::shared().longMp4) {
    player::MiniVideoPlayerState state;
    state.download = clip(7, path);
    state.downloadId = QStringLiteral("7");
    state.title = state.download.filename;
    state.player = player::MediaEngine::player();
    state.controller = player::MediaEngine::videoController(state.player);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns the state.
    EXPECT_TRUE(awaitTask(state.player->open(path), 20s).isSuccess());
    (void)awaitTask(state.player->setVolume(40));
    (void)awaitTask(state.player->setRate(1.5));
    (void)awaitTask(state.player->seek(positionMs));
    (void)awaitTask(state.player->play());
    // The card's player reports playing, at its place, before the hand-off reads it.
    EXPECT_TRUE(runUntil([&] { return state.player->playing().dataOrThrow(); }, 3s));
    // The player is already running, so its place is matched loosely: for 4000 ms, anything from
    // 3201 to 4799 passes.
    EXPECT_TRUE(runUntil([&] { return std::abs(state.player->positionMs().dataOrThrow() - positionMs) < 800; }, 3s));
    // Registered before the state is published, so whatever reacts to the new card can already
    // find its player by id.
    s_->playback->manager().registerPlayer(player::PlayerOverlayLifecycleService::videoPipPlayerId(state.downloadId),
                                           state.player);
    s_->playback->miniVideoPlayer().set(state);
    return state;
  }

  DesktopPipShell& shell() { return *plain_; }

  // The card on screen, when it shows.
  player::MiniVideoPlayer* shownCard() const {
    // A card that exists but is hidden counts as none, which lets the tests use one null check for
    // both cases.
    player::MiniVideoPlayer* card = overlays_ ? overlays_->videoCard() : nullptr;
    return card && card->isVisible() ? card : nullptr;
  }

  // A click as a user makes it: the pointer over `hover` first (which may be what shows the
  // button), then onto the button and the press.
  static bool clickByMouse(QWidget* hover, QWidget* button) {
    QTest::mouseMove(hover, hover->rect().center());
    // Gives up instead of pressing a button that never appeared, so the caller's ASSERT fails at
    // the click and not at some later wait.
    if (!runUntil([&] { return button->isVisible(); }, 5s)) return false;
    QTest::mouseMove(button, button->rect().center());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return true;
  }

  // Null when no window is open or when the child is of another type, so callers assert on it
  // before use.
  player::PictureInPictureWindow* pipWindow() const {
    return qobject_cast<player::PictureInPictureWindow*>(s_->service->childWindow().data());
  }

  static Suite* s_;
  std::shared_ptr<RecordingHost> host_;
  std::unique_ptr<player::PlayerOverlaySurfaces> overlays_;
  QPointer<QWidget> videoSlot_;
  QMetaObject::Connection phaseWatch_;
  std::unique_ptr<DesktopPipShell> plain_;
  int windowPrepared_ = 0;
  int playerPagesOpened_ = 0;
};

Suite* DesktopPipShellTest::s_ = nullptr;

// Follows a whole session ended by the window's own close. The host player stays registered but
// paused throughout, and closing takes the card away too: what comes back is the saved resume
// point, not a card.
TEST_F(DesktopPipShellTest, TheToggleMovesTheCardIntoTheWindowAndClosingBringsItsStateBack) {
  const player::MiniVideoPlayerState state = card();
  awaitTask(shell().toggle(), 20s);
  ASSERT_EQ(s_->service->phase(), player::DesktopPipSessionPhase::active);
  const auto entered = s_->playback->miniVideoPlayer().value();
  ASSERT_TRUE(entered && entered->desktopPipSessionId);
  EXPECT_EQ(entered->desktopPipSessionId, s_->service->sessionId());
  EXPECT_FALSE(state.player->playing().dataOrThrow()) << "the host player waits paused";
  EXPECT_EQ(s_->playback->manager().registeredPlayer(QStringLiteral("pip_video_7")), state.player);
  EXPECT_TRUE(s_->service->blocksHostSurface(false));
  EXPECT_TRUE(shell().keepsPlayersInBackground());
  EXPECT_EQ(s_->playback->session().state().kind, player::PlaybackSurfaceKind::pictureInPicture);

  // Let the window play on a little, then close it as the window manager would.
  ASSERT_TRUE(runUntil([&] { return s_->service->lastState() && s_->service->lastState()->position > 5s; }, 5s));
  auto* window = qobject_cast<player::PictureInPictureWindow*>(s_->service->childWindow().data());
  ASSERT_TRUE(window);
  (void)awaitTask(window->player()->setVolume(70));
  QElapsedTimer stopwatch;
  stopwatch.start();
  // The window may be gone as soon as its close is handled, so nothing below uses this pointer
  // again.
  window->close();
  ASSERT_TRUE(runUntil([&] { return !s_->service->isActive(); }, 5s));
  const qint64 closedAfter = stopwatch.elapsed();
  // The card closed: resume point saved, card gone, host player disposed.
  EXPECT_FALSE(s_->playback->miniVideoPlayer().value());
  EXPECT_FALSE(s_->playback->manager().registeredPlayer(QStringLiteral("pip_video_7")));
  const std::optional<player::WatchProgress> saved = s_->watch->getProgress(7);
  ASSERT_TRUE(saved);
  // The host player was paused near 4 s, so a resume point beyond 5 s has to come from the
  // window's playback.
  EXPECT_GT(saved->positionMs, 5000);
  EXPECT_LT(closedAfter, 2500);
  EXPECT_EQ(state.player->isDisposed(), true);
}

TEST_F(DesktopPipShellTest, TheCardsButtonHandsItToTheWindowAndBackToTheCardAtTheWindowsPlace) {
  const player::MiniVideoPlayerState state = card(2000);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s_->window.get()));
  ASSERT_TRUE(runUntil([&] { return shownCard() != nullptr; }, 5s));
  player::MiniVideoPlayer* before = shownCard();
  ASSERT_TRUE(before->pipButton()->isEnabled());
  // Goes through the button rather than toggle(), which also covers the callback that SetUp
  // offered to the overlays.
  ASSERT_TRUE(clickByMouse(before, before->pipButton()));
  ASSERT_TRUE(runUntil([&] { return s_->service->phase() == player::DesktopPipSessionPhase::active; }, 20s));
  EXPECT_FALSE(shownCard()) << "the card is hidden while the window plays";
  EXPECT_TRUE(runUntil([&] { return !state.player->playing().dataOrThrow(); }, 3s)) << "the host player waits paused";
  EXPECT_EQ(s_->playback->manager().registeredPlayer(QStringLiteral("pip_video_7")), state.player);

  ASSERT_TRUE(runUntil([&] { return s_->service->lastState() && s_->service->lastState()->position > 4s; }, 10s));
  player::PictureInPictureWindow* window = pipWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(runUntil([&] { return window->isInteractive(); }, 10s));
  EXPECT_FALSE(shownCard()) << "still hidden while states arrive";
  const qint64 windowAt = window->player()->positionMs().dataOrThrow();
  ASSERT_TRUE(clickByMouse(window->view(), window->view()->backToAppButton()));
  ASSERT_TRUE(runUntil([&] { return !s_->service->isActive(); }, 20s));

  const auto back = s_->playback->miniVideoPlayer().value();
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->desktopPipSessionId);
  EXPECT_NE(back->player, state.player) << "a host player rebuilt with the window's final state";
  EXPECT_TRUE(state.player->isDisposed());
  EXPECT_EQ(s_->playback->manager().registeredPlayer(QStringLiteral("pip_video_7")), back->player);
  ASSERT_TRUE(back->positionMs);
  // The window plays on between the reading above and the click being handled, hence the uneven
  // range. A reading of 4200 ms accepts a return between 3400 and 7200 ms.
  EXPECT_GE(*back->positionMs, windowAt - 800);
  EXPECT_LE(*back->positionMs, windowAt + 3000);
  ASSERT_TRUE(runUntil([&] { return shownCard() != nullptr; }, 5s)) << "the card shows again";
  EXPECT_EQ(shownCard()->player(), back->player);
  EXPECT_TRUE(runUntil([&] { return back->player->playing().dataOrNull().value_or(false); }, 5s))
      << "the window was playing, so the card plays on";
  EXPECT_TRUE(runUntil([] { return player::desktopPipWindowIds().isEmpty(); }, 5s));
}

// The card always carries download 7, so it matches the first queue item. That item uses the short
// clip in order to end inside the window, and the session id must stay the same across the change
// to item 8.
TEST_F(DesktopPipShellTest, AnItemFinishingInTheWindowPlaysTheQueuesNextOneThereOnce) {
  const PlayerClips& clips = PlayerClips::shared();
  s_->playback->queue().setQueue({clip(7, clips.mp4), clip(8, clips.longMp4), clip(9, clips.mkv)}, 0);
  const player::MiniVideoPlayerState state = card(0, clips.mp4);
  awaitTask(shell().toggle(), 20s);
  ASSERT_EQ(s_->service->phase(), player::DesktopPipSessionPhase::active);
  const std::optional<QString> session = s_->service->sessionId();

  // The 2 s clip ends in the window; the queue's next item replaces it there.
  ASSERT_TRUE(runUntil([&] {
    const auto now = s_->playback->miniVideoPlayer().value();
    return now && now->downloadId == QLatin1String("8");
  }, 30s));
  const auto moved = s_->playback->miniVideoPlayer().value();
  EXPECT_EQ(moved->desktopPipSessionId, session);
  EXPECT_EQ(s_->service->sessionId(), session) << "the same window plays on";
  EXPECT_EQ(s_->playback->queue().state().currentIndex, 1);
  ASSERT_TRUE(pipWindow());
  EXPECT_EQ(pipWindow()->request().sourcePath, clips.longMp4);
  EXPECT_EQ(s_->playback->manager().registeredPlayer(QStringLiteral("pip_video_8")), moved->player);
  EXPECT_FALSE(moved->player->playing().dataOrNull().value_or(true)) << "the new host player waits paused";
  EXPECT_EQ(s_->playback->session().state().kind, player::PlaybackSurfaceKind::pictureInPicture);
  EXPECT_TRUE(runUntil([&] { return state.player->isDisposed(); }, 5s)) << "the replaced host player goes";

  // More states come in; the queue stays where the one advance put it.
  const int seen = pipWindow()->statesSent();
  // A finished item may be reported more than once. A repeat taken as a second ending would move
  // the index to 2 and the card to item 9 within these further states.
  ASSERT_TRUE(runUntil([&] { return pipWindow() && pipWindow()->statesSent() >= seen + 3; }, 10s));
  EXPECT_EQ(s_->playback->queue().state().currentIndex, 1);
  EXPECT_EQ(s_->playback->miniVideoPlayer().value()->downloadId, QStringLiteral("8"));
  EXPECT_FALSE(shownCard());
}

TEST_F(DesktopPipShellTest, AReturnWhoseFileWentAwayDiscardsTheCardAndEndsTheSession) {
  // Works on a copy because the test moves the file away, and the shared clip must stay in place
  // for the others.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("kept.mp4"));
  ASSERT_TRUE(QFile::copy(PlayerClips::shared().longMp4, path));
  const player::MiniVideoPlayerState state = card(1000, path);
  awaitTask(shell().toggle(), 20s);
  ASSERT_EQ(s_->service->phase(), player::DesktopPipSessionPhase::active);
  player::PictureInPictureWindow* window = pipWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(runUntil([&] { return window->isInteractive(); }, 10s));
  // The window keeps the file it has open; the card's reopen finds text in its place.
  ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".moved")));
  QFile text(path);
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a video\n");
  text.close();
  ASSERT_TRUE(clickByMouse(window->view(), window->view()->backToAppButton()));
  ASSERT_TRUE(runUntil([&] { return !s_->service->isActive(); }, 20s));
  EXPECT_EQ(windowPrepared_, 1) << "the main window comes first";
  EXPECT_FALSE(s_->playback->miniVideoPlayer().value()) << "no half-restored card stays";
  EXPECT_FALSE(shownCard());
  EXPECT_FALSE(s_->playback->manager().registeredPlayer(QStringLiteral("pip_video_7")));
  EXPECT_TRUE(state.player->isDisposed());
  EXPECT_NE(s_->playback->session().state().kind, player::PlaybackSurfaceKind::pictureInPicture);
  EXPECT_TRUE(runUntil([] { return player::desktopPipWindowIds().isEmpty(); }, 5s));
}

// The snapshot says the window was playing at 9 s, yet the host player must end up paused:
// applying a state and resuming playback are separate steps. Volume 65 and rate 0.75 differ from
// the card's 40 and 1.5, so a value left unapplied would show.
TEST_F(DesktopPipShellTest, TheHostPlayerTakesTheWindowsVolumeRateAndPositionPaused) {
  const player::MiniVideoPlayerState state = card(1000);
  player::DesktopPipPlaybackState snapshot{QStringLiteral("s"), 9s, true, 65, 0.75, 40s, false};
  const core::Result<void> applied = awaitTask(player::applyDesktopPipStatePaused(state.player, snapshot), 10s);
  ASSERT_TRUE(applied.isSuccess()) << applied.toString().toStdString();
  // The pause is answered before the core reports the property back.
  EXPECT_TRUE(runUntil([&] { return !state.player->playing().dataOrThrow(); }, 3s));
  EXPECT_EQ(state.player->volume(), 65);
  EXPECT_EQ(state.player->rate(), 0.75);
  EXPECT_NEAR(static_cast<double>(state.player->positionMs().dataOrThrow()), 9000, 800);
}

TEST_F(DesktopPipShellTest, BackToTheCardReopensTheFileWithTheWindowsTracks) {
  player::MiniVideoPlayerState state = card(2000);
  const QString srt = QDir(PlayerClips::shared().folder).filePath(QStringLiteral("outside.srt"));
  ASSERT_TRUE(awaitTask(state.player->addExternalSubtitle(srt, std::nullopt, std::nullopt), 10s).isSuccess());
  // "no" is the id for no subtitle. Waiting for another id makes sure the outside file is really
  // selected before its choice is read for the reopened player.
  ASSERT_TRUE(runUntil([&] { return state.player->currentSubtitleTrack().dataOrThrow() != QLatin1String("no"); }, 3s));
  // No window is opened here. The card is marked by hand with the session id that the snapshot
  // below also carries, and the rebuild is called directly.
  state.desktopPipSessionId = QStringLiteral("back");
  s_->playback->miniVideoPlayer().set(state);

  player::DesktopPipPlaybackState snapshot{QStringLiteral("back"), 6s, false, 30, 1.25, 40s, false};
  const core::Result<player::MiniVideoPlayerState> made =
      awaitTask(shell().materializeDesktopPipHostState(state, snapshot), 20s);
  ASSERT_TRUE(made.isSuccess()) << made.toString().toStdString();
  const std::shared_ptr<player::MediaPlayer> fresh = made.dataOrThrow().player;
  EXPECT_NE(fresh, state.player);
  EXPECT_TRUE(state.player->isDisposed());
  EXPECT_EQ(s_->playback->manager().registeredPlayer(QStringLiteral("pip_video_7")), fresh);
  EXPECT_NEAR(static_cast<double>(fresh->positionMs().dataOrThrow()), 6000, 800);
  EXPECT_EQ(fresh->volume(), 30);
  const player::MediaTracks tracks = fresh->tracks().dataOrThrow();
  const QString selected = fresh->currentSubtitleTrack().dataOrThrow();
  bool byPath = false;
  for (const player::MediaTrack& track : tracks.subtitle) {
    // The selected id alone would not show which track it is after a reopen, so the check also
    // compares the file the track was loaded from.
    if (track.id == selected && track.externalFilename == srt) byPath = true;
  }
  EXPECT_TRUE(byPath) << "the outside subtitle is chosen again by its path";

  // An audio track the reopened file lacks takes automatic choice.
  const core::Result<void> picked =
      awaitTask(player::selectDesktopPipReturnTracks(fresh, QStringLiteral("9"), false, QStringLiteral("no"), false), 10s);
  EXPECT_TRUE(picked.isSuccess()) << picked.toString().toStdString();
  EXPECT_NE(fresh->currentAudioTrack().dataOrThrow(), QStringLiteral("9"));
  EXPECT_TRUE(runUntil([&] { return fresh->currentAudioTrack().dataOrThrow() == QLatin1String("1"); }, 2s))
      << "automatic choice takes the clip's one audio track";
  // Publishes the rebuilt card, so that TearDown unregisters and disposes the new player; the old
  // one is already disposed.
  s_->playback->miniVideoPlayer().set(made.dataOrThrow());
}

TEST_F(DesktopPipShellTest, AReturnThatCannotBeRebuiltDiscardsTheCardAndItsPlayer) {
  player::MiniVideoPlayerState state = card(1000);
  state.desktopPipSessionId = QStringLiteral("gone");
  // The card was opened on a good clip and only its download is swapped, so entry conditions are
  // normal and just the reopen fails.
  state.download = clip(7, PlayerClips::shared().text);  // libmpv cannot open it
  s_->playback->miniVideoPlayer().set(state);
  ASSERT_TRUE(s_->service->isActive() == false);
  const core::Result<void> handled = awaitTask(shell().handleDesktopPipEvent(
      player::DesktopPipEvent{{QStringLiteral("gone"), 3s, true}, player::DesktopPipExitAction::restoreOverlay}), 20s);
  EXPECT_TRUE(handled.isSuccess());
  EXPECT_EQ(windowPrepared_, 1) << "the main window comes first";
  EXPECT_FALSE(s_->playback->miniVideoPlayer().value()) << "no half-restored card stays";
  EXPECT_FALSE(s_->playback->manager().registeredPlayer(QStringLiteral("pip_video_7")));
}

TEST_F(DesktopPipShellTest, AnItemThatFinishesAdvancesTheQueueOnceAndAFailedAdvanceRollsBack) {
  DesktopPipShellDependencies deps;
  deps.service = s_->service;
  deps.playback = s_->playback.get();
  deps.watchProgress = s_->watch.get();
  deps.host = [host = host_.get()]() -> player::DesktopPipHost* { return host; };
  plain_.reset();  // one shell listens to the service at a time
  // A local shell with the recording host. It is destroyed when the test body ends, before
  // TearDown ends sessions and clears the shared state.
  DesktopPipShell recording(deps);

  player::MiniVideoPlayerState state = card(0);
  state.desktopPipSessionId = QStringLiteral("q");
  s_->playback->miniVideoPlayer().set(state);
  const QList<downloads::DownloadEntity> items{clip(7, PlayerClips::shared().longMp4), clip(8, PlayerClips::shared().mp4),
                                               clip(9, PlayerClips::shared().mkv)};
  s_->playback->queue().setQueue(items, 0);
  ASSERT_EQ(s_->playback->queue().state().currentIndex, 0);

  player::DesktopPipPlaybackState completed{QStringLiteral("q"), 40s, false, 100, 1, 40s, true};
  // Four finished states in a row, with no event loop turn between them, must start one advance.
  for (int i = 0; i < 4; ++i) recording.handleDesktopPipState(completed);
  ASSERT_TRUE(runUntil([&] { return !host_->routed.isEmpty(); }, 2s));
  // Leaves time for a wrong second advance to show before the list is compared.
  QTest::qWait(50);
  EXPECT_EQ(host_->routed, QList<qint64>{8}) << "one advance although completed states repeat";
  // The recording host never moves the queue when asked to route, so the index 1 is the shell's
  // own doing.
  EXPECT_EQ(s_->playback->queue().state().currentIndex, 1);

  // Playing again, then finishing again with a route that throws: the queue goes back.
  recording.handleDesktopPipState({QStringLiteral("q"), 1s, true, 100, 1, 2s, false});
  host_->throwOnRoute = true;
  recording.handleDesktopPipState(completed);
  ASSERT_TRUE(runUntil([&] { return !host_->rollbacks.isEmpty(); }, 2s));
  // The advance went from 8 to 9 before the route threw, so the host is told 9 as the advanced id
  // and 8 as the one to return to.
  EXPECT_EQ(host_->rollbacks.front(), (QPair<qint64, qint64>{9, 8}));
}

TEST_F(DesktopPipShellTest, TwoTogglesInARowCancelTheStartQuietlyAndTheCardPlaysAgain) {
  const player::MiniVideoPlayerState state = card(1000);
  // The task starts running at once and is kept without awaiting, so the second toggle can arrive
  // while the window is still starting.
  QCoro::Task<void> first = shell().toggle();
  ASSERT_TRUE(runUntil([&] { return s_->service->phase() == player::DesktopPipSessionPhase::starting; }, 2s));
  awaitTask(shell().toggle(), 5s);
  // The cancelled entry has to finish unwinding before the checks below, since it is what puts the
  // card back.
  awaitTask(std::move(first), 15s);
  EXPECT_EQ(s_->service->phase(), player::DesktopPipSessionPhase::idle);
  const auto back = s_->playback->miniVideoPlayer().value();
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->desktopPipSessionId);
  EXPECT_EQ(s_->playback->session().state().kind, player::PlaybackSurfaceKind::miniPlayer);
  EXPECT_TRUE(runUntil([&] { return state.player->playing().dataOrThrow(); }, 2s));
  EXPECT_FALSE(shell().entryInFlight());
  EXPECT_TRUE(runUntil([] { return player::desktopPipWindowIds().isEmpty(); }, 3s));
}

// Unlike a closed window, quitting leaves the host player alive and paused, so its position can
// still be read and compared with the saved one.
TEST_F(DesktopPipShellTest, QuitAppliesTheWindowsFinalSnapshotAndSavesItsResumePoint) {
  const player::MiniVideoPlayerState state = card(3000);
  awaitTask(shell().toggle(), 20s);
  ASSERT_EQ(s_->service->phase(), player::DesktopPipSessionPhase::active);
  ASSERT_TRUE(runUntil([&] { return s_->service->lastState() && s_->service->lastState()->position > 4s; }, 5s));
  QElapsedTimer stopwatch;
  stopwatch.start();
  awaitTask(shell().closeForQuit(), 10s);
  EXPECT_LT(stopwatch.elapsed(), 3000);
  EXPECT_EQ(s_->service->phase(), player::DesktopPipSessionPhase::idle);
  EXPECT_FALSE(state.player->playing().dataOrThrow());
  const std::optional<player::WatchProgress> saved = s_->watch->getProgress(7);
  ASSERT_TRUE(saved);
  // The paused player no longer moves, so 50 ms is enough here, where the checks on running
  // players need far more room.
  EXPECT_NEAR(static_cast<double>(saved->positionMs), static_cast<double>(state.player->positionMs().dataOrThrow()), 50);
  EXPECT_GT(saved->positionMs, 4000);
  EXPECT_TRUE(runUntil([] { return player::desktopPipWindowIds().isEmpty(); }, 3s));
}

TEST(DesktopPipHandoffOrder, StepsRunInOrderAndAFailureStopsTheRest) {
  QStringList ran;
  // Makes a step that records its name and then fails on request. Name and flag are captured by
  // copy because the step runs after this call has returned, while the shared list is captured by
  // reference.
  auto step = [&](QString name, bool fail) {
    return [&ran, name, fail]() -> QCoro::Task<core::Result<void>> {
      ran.append(name);
      if (fail) co_return core::Result<void>::failure(core::PlainException(name));
      co_return core::Result<void>::success();
    };
  };
  EXPECT_TRUE(awaitTask(runDesktopPipHandoff(step(QStringLiteral("prepare"), false), step(QStringLiteral("materialize"), false),
                                             step(QStringLiteral("mount"), false), step(QStringLiteral("resume"), false)))
                  .isSuccess());
  EXPECT_EQ(ran, (QStringList{"prepare", "materialize", "mount", "resume"}));
  ran.clear();
  // The second step fails, so mount must not run and the empty resume step is never reached.
  EXPECT_TRUE(awaitTask(runDesktopPipHandoff(step(QStringLiteral("prepare"), false), step(QStringLiteral("materialize"), true),
                                             step(QStringLiteral("mount"), false), {}))
                  .isFailure());
  EXPECT_EQ(ran, (QStringList{"prepare", "materialize"}));
  // The queue still stands on the advanced id 9, and the previous id 8 sits at index 1 of the
  // list.
  EXPECT_EQ(player::playbackQueueRollbackIndex(9, 9, {7, 8, 9}, 8), 1);
  EXPECT_FALSE(player::playbackQueueRollbackIndex(9, 7, {7, 8, 9}, 8)) << "the queue moved on meanwhile";
  // With no previous id there is nothing to go back to, even though the queue still stands on the
  // advanced item.
  EXPECT_FALSE(player::playbackQueueRollbackIndex(9, 9, {7, 8, 9}, std::nullopt));
}

}  // namespace
}  // namespace app::shell
