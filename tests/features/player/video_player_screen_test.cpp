// The full-window video player as a page of a real window: real libmpv on clips ffmpeg made,
// drawn with Mesa's software GL, watch positions in a real preference file and the watched flag
// in a real database. One window and one page layer serve every test.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/downloads/data/download_local_data_source.h"
#include "features/downloads/data/download_mapper.h"
#include "features/downloads/records/download_status.h"
#include "features/player/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/player_manager.h"
#include "features/player/player_state_holders.h"
#include "features/player/ui/player_controls.h"
#include "features/player/ui/video_player_screen.h"
#include "features/player/video_output.h"
#include "features/player/watch_progress_service.h"
#include "l10n/app_localizations.h"
#include "player_test_clips.h"
#include "player_test_downloads.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/navigation/page_layer.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using namespace std::chrono_literals;

struct Shared {
  QTemporaryDir dir;
  std::shared_ptr<settings::PreferenceStore> store;
  std::unique_ptr<database::AppDatabase> db;
  std::unique_ptr<downloads::DownloadLocalDataSource> source;
  std::unique_ptr<PlaybackServicesHolder> playback;
  std::unique_ptr<WatchProgressService> watch;
  std::unique_ptr<QWidget> window;
  QLineEdit* list = nullptr;  // where the focus was before the page
  navigation::PageLayer* layer = nullptr;
};

class VideoPlayerPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
    ASSERT_TRUE(clips.error.isEmpty()) << clips.error.toStdString();
    MediaPlayerOptions options;
    options.audioOutput = QStringLiteral("null");
    MediaEngine::setDefaultOptions(options);
    s_ = new Shared;
    settings::PreferenceStore::Options storeOptions;
    storeOptions.filePath = s_->dir.filePath(QStringLiteral("preferences.json"));
    s_->store = awaitTask(settings::PreferenceStore::open(storeOptions)).dataOrThrow();
    s_->db = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(s_->dir.filePath(QStringLiteral("tarnu.db")), database::holdWalIndexInProcess));
    s_->source = std::make_unique<downloads::DownloadLocalDataSource>(*s_->db);
    s_->playback = std::make_unique<PlaybackServicesHolder>(s_->store);
    downloads::DownloadLocalDataSource* records = s_->source.get();
    s_->watch = std::make_unique<WatchProgressService>(s_->store, [records](qint64 id) {
      core::runDetached([](downloads::DownloadLocalDataSource* r, qint64 id) -> QCoro::Task<void> {
        (void)co_await r->updateIsWatched(id);
      }(records, id), QStringLiteral("[Test]"));
    });
    s_->window = std::make_unique<QWidget>();
    s_->window->resize(900, 600);
    auto* box = new QVBoxLayout(s_->window.get());
    s_->list = new QLineEdit(s_->window.get());
    box->addWidget(s_->list);
    box->addStretch(1);
    s_->layer = new navigation::PageLayer(s_->window.get());
    s_->window->show();
    s_->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s_->window.get()));
  }

  static void TearDownTestSuite() {
    s_->window.reset();
    QApplication::processEvents();
    s_->playback.reset();
    if (s_->db) EXPECT_TRUE(awaitTask(s_->db->close()).isSuccess());
    delete s_;
    s_ = nullptr;
  }

  void TearDown() override {
    // No page outlives its test.
    while (QWidget* page = s_->layer->topPage()) leave(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The awaiters of the pages resume on the next turn.
    QCoreApplication::processEvents();
    runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s);
    s_->window->setWindowState(Qt::WindowNoState);
    s_->playback->queue().setQueue({});
  }

  downloads::DownloadEntity record(const QString& clip, const QString& name,
                                   std::optional<QString> chaptersJson = std::nullopt) {
    return fixtures::storeCompletedClip(*s_->source, s_->dir.filePath(QStringLiteral("saved")), clip, name, std::move(chaptersJson));
  }

  VideoPlayerScreenDependencies dependencies() {
    VideoPlayerScreenDependencies deps;
    deps.playback = s_->playback.get();
    deps.watchProgress = s_->watch.get();
    deps.leave = [](QWidget* page, const PlayerHandoffResult& result) { return s_->layer->leave(page, result); };
    deps.navigateToQueueItem = [this](QWidget* page, const downloads::DownloadEntity& item) {
      VideoPlayerScreenInputs next;
      next.download = item;
      s_->layer->replace(page, new VideoPlayerScreen(std::move(next), dependencies()));
    };
    return deps;
  }

  // Pushes the page; `left` receives its result once it leaves.
  VideoPlayerScreen* open(VideoPlayerScreenInputs inputs, std::shared_ptr<std::optional<PlayerHandoffResult>> left = {}) {
    auto* screen = new VideoPlayerScreen(std::move(inputs), dependencies());
    core::runDetached(
        [](QCoro::Task<std::any> pushed, std::shared_ptr<std::optional<PlayerHandoffResult>> out) -> QCoro::Task<void> {
          const std::any value = co_await std::move(pushed);
          if (out) {
            if (const auto* result = std::any_cast<PlayerHandoffResult>(&value)) *out = *result;
          }
        }(s_->layer->push(screen), left),
        QStringLiteral("[Test]"));
    return screen;
  }

  // Leaves as a page's own close does, and lets the deferred deletion run.
  static void leave(QWidget* page) {
    s_->layer->leave(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static VideoPlayerScreen* top() { return qobject_cast<VideoPlayerScreen*>(s_->layer->topPage()); }

  static bool playingAt(VideoPlayerScreen* screen, qint64 near, qint64 tolerance) {
    const qint64 at = screen->player()->positionMs().dataOrNull().value_or(-100000);
    return std::llabs(at - near) <= tolerance;
  }

  // The position reaches the target and stays there (a seek reports its target at once).
  static bool settlesAt(VideoPlayerScreen* screen, qint64 near, qint64 tolerance) {
    if (!runUntil([&] { return playingAt(screen, near, tolerance); }, 5s)) return false;
    QTest::qWait(400);
    return playingAt(screen, near, tolerance);
  }

  static void key(int k, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
    QKeyEvent press(QEvent::KeyPress, k, modifiers, text, repeat);
    QApplication::sendEvent(top(), &press);
  }

  static void shoot(const QString& name) {
    const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("video_player")));
    dir.mkpath(QStringLiteral("."));
    QApplication::processEvents();
    EXPECT_TRUE(s_->window->grab().toImage().save(dir.filePath(name + QStringLiteral(".png"))));
  }

  static Shared* s_;
};

Shared* VideoPlayerPageTest::s_ = nullptr;

TEST_F(VideoPlayerPageTest, OpensPlaysSeeksByKeyAndClosesBackToTheList) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("keys.mp4"));
  s_->list->setFocus();
  ASSERT_TRUE(runUntil([] { return s_->list->hasFocus(); }, 2s));
  auto left = std::make_shared<std::optional<PlayerHandoffResult>>();
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.autoPlay = false;
  VideoPlayerScreen* screen = open(inputs, left);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  EXPECT_TRUE(s_->layer->canGoBack());
  EXPECT_EQ(s_->playback->manager().registeredPlayer(VideoPlayerScreen::registryId(clip.id)), screen->player());

  // The picture is on screen: not black.
  ASSERT_TRUE(runUntil([&] {
    const QImage frame = s_->window->grab().toImage();
    qint64 sum = 0;
    for (int y = 0; y < frame.height(); y += 8)
      for (int x = 0; x < frame.width(); x += 8) sum += qGray(frame.pixel(x, y));
    return sum / ((frame.height() / 8) * (frame.width() / 8)) > 20;
  }, 10s));
  shoot(QStringLiteral("playing_page"));

  // A held arrow seeks once: the press, then repeats.
  key(Qt::Key_Right);
  for (int i = 0; i < 5; ++i) key(Qt::Key_Right, {}, {}, true);
  ASSERT_TRUE(settlesAt(screen, 5000, 400)) << screen->player()->positionMs().dataOrNull().value_or(-1);
  key(Qt::Key_5, QStringLiteral("5"));  // half of 40 s
  EXPECT_TRUE(settlesAt(screen, 20000, 400)) << screen->player()->positionMs().dataOrNull().value_or(-1);
  key(Qt::Key_J, QStringLiteral("j"));
  EXPECT_TRUE(settlesAt(screen, 10000, 400)) << screen->player()->positionMs().dataOrNull().value_or(-1);
  key(Qt::Key_Down);
  EXPECT_TRUE(runUntil([&] { return std::abs(screen->player()->volume() - 90) < 0.5; }, 3s));
  key(Qt::Key_S, QStringLiteral("\x13"), Qt::ControlModifier);  // nothing with Control
  // Xvfb has no window manager: the GL view's native window can take the activation away.
  s_->window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(s_->window.get()));
  ASSERT_TRUE(runUntil([] { return QApplication::focusWidget() == top(); }, 2s));

  key(Qt::Key_Escape, QStringLiteral("\x1b"));
  key(Qt::Key_Escape, QStringLiteral("\x1b"));  // a second close while closing does nothing more
  ASSERT_TRUE(runUntil([&] { return left->has_value(); }, 5s));
  EXPECT_NEAR(double((*left)->positionMs), 10000, 400);
  EXPECT_FALSE((*left)->wasPlaying);
  EXPECT_TRUE((*left)->mayResume);
  EXPECT_FALSE(s_->layer->canGoBack());
  EXPECT_TRUE(runUntil([] { return s_->list->hasFocus(); }, 2s))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
  EXPECT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
  // Its position was kept for the next time.
  const std::optional<WatchProgress> saved = s_->watch->getProgress(clip.id);
  ASSERT_TRUE(saved);
  EXPECT_NEAR(double(saved->positionMs), 10000, 400);
}

TEST_F(VideoPlayerPageTest, ResumesASavedPositionButNotANearlyFinishedOne) {
  struct Case {
    qint64 saved;
    qint64 expected;
  } cases[] = {{8000, 8000}, {36800, 0}};  // 92 % of 40 s starts over
  for (const Case& c : cases) {
    const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("resume.mp4"));
    s_->watch->savePosition(clip.id, c.saved, 40000);
    VideoPlayerScreenInputs inputs;
    inputs.download = clip;
    inputs.autoPlay = false;
    VideoPlayerScreen* screen = open(inputs);
    ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s)) << c.saved;
    EXPECT_TRUE(runUntil([&] { return playingAt(screen, c.expected, 800); }, 5s)) << c.saved;
    leave(screen);
    ASSERT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
  }
}

TEST_F(VideoPlayerPageTest, BadFilesEndInTheLoadErrorViewWithNothingRegistered) {
  const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
  struct Case {
    QString clip;
    QString name;
    QString message;
    bool fifo = false;
  } cases[] = {
      {QString(), QStringLiteral("gone.mp4"), l10n::AppLocalizations::playerFileNotFound()},
      {QString(), QStringLiteral("pipe.mp4"), l10n::AppLocalizations::playerOpenFailed(), true},  // never opened
      {clips.empty, QStringLiteral("empty.mp4"), l10n::AppLocalizations::playerOpenFailed()},
      {clips.text, QStringLiteral("words.mkv"), l10n::AppLocalizations::playerOpenFailed()},
      {clips.truncated, QStringLiteral("cut.mp4"), l10n::AppLocalizations::playerOpenFailed()},
  };
  for (const Case& c : cases) {
    VideoPlayerScreenInputs inputs;
    inputs.download = record(c.clip, c.name);
    if (c.fifo) {
      const QString path = inputs.download.savePath + QStringLiteral("/") + c.name;
      QFile::remove(path);
      ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    VideoPlayerScreen* screen = open(inputs);
    ASSERT_TRUE(runUntil([&] { return screen->loadError().has_value(); }, 20s)) << c.name.toStdString();
    EXPECT_EQ(*screen->loadError(), c.message) << c.name.toStdString();
    auto* view = screen->findChild<QWidget*>(QStringLiteral("video_player_load_error"));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(screen->controls()->isVisible());
    if (c.clip == clips.empty) {
      QTest::qWait(400);  // past the page's transition
      shoot(QStringLiteral("load_error"));
    }
    if (c.clip.isEmpty() && !c.fifo) {
      // The close button leaves the page.
      auto* close = screen->findChild<QWidget*>(QStringLiteral("video_player_load_error_close"));
      ASSERT_TRUE(close);
      QTest::mouseClick(close, Qt::LeftButton);
      EXPECT_TRUE(runUntil([] { return !s_->layer->canGoBack(); }, 5s));
    } else {
      EXPECT_TRUE(runUntil([&] { return screen->player()->isDisposed(); }, 5s)) << c.name.toStdString();
      leave(screen);
    }
    EXPECT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
  }
}

TEST_F(VideoPlayerPageTest, TakesOverARunningPlayerWithoutReopening) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("taken.mp4"));
  std::shared_ptr<MediaPlayer> player = MediaEngine::player();
  std::shared_ptr<VideoOutput> output = PlayerHardwareDecodeService::createVideoController(player, false);
  ASSERT_TRUE(awaitTask(player->open(clip.savePath + QStringLiteral("/") + clip.filename)).isSuccess());
  ASSERT_TRUE(awaitTask(player->seek(12000)).isSuccess());
  ASSERT_TRUE(awaitTask(player->play()).isSuccess());
  auto left = std::make_shared<std::optional<PlayerHandoffResult>>();
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.player = player;
  inputs.videoOutput = output;
  inputs.initialPositionMs = 12000;
  inputs.autoPlay = false;  // the other surface was paused
  VideoPlayerScreen* screen = open(inputs, left);
  EXPECT_TRUE(screen->isTakeOver());
  EXPECT_TRUE(screen->isReady());
  EXPECT_EQ(screen->player(), player);
  EXPECT_EQ(s_->playback->manager().registeredPlayer(VideoPlayerScreen::registryId(clip.id)), player);
  EXPECT_TRUE(runUntil([&] { return !player->playing().dataOrNull().value_or(true); }, 5s));
  EXPECT_TRUE(playingAt(screen, 12000, 800));
  screen->requestClose();
  ASSERT_TRUE(runUntil([&] { return left->has_value(); }, 5s));
  EXPECT_NEAR(double((*left)->positionMs), 12000, 800);
  EXPECT_TRUE((*left)->mayResume);
}

TEST_F(VideoPlayerPageTest, TheEndOpensTheNextQueuedVideoAndMarksTheFirstWatched) {
  const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
  const downloads::DownloadEntity first = record(clips.mp4, QStringLiteral("first.mp4"));
  const downloads::DownloadEntity second = record(clips.longMp4, QStringLiteral("second.mp4"));
  s_->playback->queue().setQueue({first, second}, 0);
  VideoPlayerScreenInputs inputs;
  inputs.download = first;
  VideoPlayerScreen* screen = open(inputs);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  ASSERT_TRUE(runUntil([&] {
    auto* now = top();
    return now && now != screen;
  }, 20s));
  EXPECT_EQ(s_->layer->pageCount(), 1);
  EXPECT_TRUE(runUntil([&] {
    const auto row = awaitTask(s_->source->getDownloadById(first.id)).dataOrThrow();
    return row && row->isWatched;
  }, 5s));
  ASSERT_TRUE(runUntil([] { return top() && top()->isReady(); }, 20s));
  // Exactly one player: the outgoing page let go of its own only.
  EXPECT_TRUE(runUntil([&] {
    return s_->playback->manager().registeredIds() == QStringList{VideoPlayerScreen::registryId(second.id)};
  }, 5s));
}

TEST_F(VideoPlayerPageTest, EscapeLeavesFullscreenFirstAndClosesSecond) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("full.mp4"));
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.autoPlay = false;
  VideoPlayerScreen* screen = open(inputs);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  key(Qt::Key_F, QStringLiteral("f"));
  ASSERT_TRUE(runUntil([] { return s_->window->isFullScreen(); }, 5s));
  EXPECT_TRUE(s_->playback->state().isFullscreen.value());
  key(Qt::Key_Escape, QStringLiteral("\x1b"));
  ASSERT_TRUE(runUntil([] { return !s_->window->isFullScreen(); }, 5s));
  QTest::qWait(200);
  EXPECT_EQ(top(), screen);
  key(Qt::Key_Escape, QStringLiteral("\x1b"));
  EXPECT_TRUE(runUntil([] { return !s_->layer->canGoBack(); }, 5s));
  EXPECT_FALSE(s_->playback->state().isFullscreen.value());
}

TEST_F(VideoPlayerPageTest, AnABLoopRepeatsItsRange) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("loop.mp4"));
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.autoPlay = false;
  VideoPlayerScreen* screen = open(inputs);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  PlayerStateHolders& state = s_->playback->state();
  state.abRepeatPointA.set(std::nullopt);
  state.abRepeatPointB.set(std::nullopt);
  key(Qt::Key_1, QStringLiteral("1"));  // 4 s
  ASSERT_TRUE(runUntil([&] { return playingAt(screen, 4000, 300); }, 5s));
  key(Qt::Key_A, QStringLiteral("a"));
  ASSERT_TRUE(state.abRepeatPointA.value());
  key(Qt::Key_Right);
  key(Qt::Key_Right);
  ASSERT_TRUE(runUntil([&] { return playingAt(screen, 14000, 400); }, 5s));
  // B stays a little behind: seek back near it, then B, which jumps to A.
  key(Qt::Key_A, QStringLiteral("a"));
  ASSERT_TRUE(state.abRepeatPointB.value());
  EXPECT_TRUE(runUntil([&] { return playingAt(screen, 4000, 400); }, 5s));
  key(Qt::Key_Space, QStringLiteral(" "));
  // Played through B, it comes back to A at least once.
  bool passedMiddle = false, returned = false;
  runUntil([&] {
    const qint64 at = screen->player()->positionMs().dataOrNull().value_or(0);
    if (at > 9000) passedMiddle = true;
    if (passedMiddle && at < 6000) returned = true;
    return returned;
  }, 30s);
  EXPECT_TRUE(returned);
  key(Qt::Key_X, QStringLiteral("x"));
  EXPECT_FALSE(state.abRepeatPointA.value());
  EXPECT_FALSE(state.abRepeatPointB.value());
}

}  // namespace
}  // namespace app::player
