// The playback services: the surface session, the queue over real files, the registry with real
// players, watch positions and per-media preferences in a real preference file, the start-up
// guard and the output size rule.

#include "core/preferences/preference_store.h"
#include "features/player/public/media_player.h"
#include "features/player/public/playback_session.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/public/watch_progress_service.h"
#include "player_test_clips.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using namespace std::chrono_literals;

// A generation counts changes of owner, not calls. An owner is the pair of surface kind and id, so
// both parts have to match before a claim counts as a repeat or a release takes effect.
TEST(PlaybackSurfaceSessionTest, ClaimsAndReleasesActOnlyForTheOwner) {
  PlaybackSurfaceSessionNotifier session;
  int changes = 0;
  QObject::connect(&session, &PlaybackSurfaceSessionNotifier::changed, [&] { ++changes; });
  session.claim(PlaybackSurfaceKind::expanded, QStringLiteral("7"));
  session.claim(PlaybackSurfaceKind::expanded, QStringLiteral("7"));
  // Two identical claims give generation 1. If a repeat raised it, anything that compares
  // generations would take the same owner for a new one.
  EXPECT_EQ(session.state().generation, 1);
  session.claim(PlaybackSurfaceKind::miniPlayer, QStringLiteral("7"));
  EXPECT_TRUE(session.state().owns(PlaybackSurfaceKind::miniPlayer, 7));
  EXPECT_EQ(session.state().generation, 2);
  // Each of these releases misses by one part: the first has the right id but a surface that has
  // already lost ownership, the second the right surface but another id. The late release by the
  // expanded surface must not take the session from the mini player.
  session.release(PlaybackSurfaceKind::expanded, QStringLiteral("7"));
  session.release(PlaybackSurfaceKind::miniPlayer, QStringLiteral("8"));
  EXPECT_EQ(session.state().generation, 2);
  session.release(PlaybackSurfaceKind::miniPlayer, QStringLiteral("7"));
  EXPECT_EQ(session.state().kind, PlaybackSurfaceKind::none);
  EXPECT_EQ(session.state().generation, 3);
  // The signal fires once for each generation: first claim, takeover, release. The ignored calls
  // in between emit nothing.
  EXPECT_EQ(changes, 3);
}

class PlaybackQueueTest : public app::testing::TempDirTest {
 protected:
  // Builds a completed download in the temp folder, with an empty file behind it unless onDisk is
  // false. The folder and the file name are separate fields, which the escape cases below rely on.
  // The check is an EXPECT because the ASSERT macros return without a value and don't compile in a
  // function that has to return one.
  downloads::DownloadEntity item(qint64 id, bool onDisk = true) {
    downloads::DownloadEntity download;
    download.id = id;
    download.status = downloads::DownloadStatus::completed;
    download.savePath = tempDir().path();
    download.filename = QStringLiteral("clip%1.mp4").arg(id);
    if (onDisk) {
      QFile file(tempDir().filePath(download.filename));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    return download;
  }
};

TEST_F(PlaybackQueueTest, SkipsWhatIsNotPlayableAndWalksByTheRepeatMode) {
  PlaybackQueueNotifier queue;
  const auto a = item(1), b = item(2, false), c = item(3);
  // Start index 1 refers to the list as passed in, where it names b. As b has no file it is
  // dropped, the queue becomes {1, 3}, and the current item ends up as 3, again at index 1.
  queue.setQueue({a, b, c}, 1);
  ASSERT_EQ(queue.state().items.size(), 2);
  EXPECT_EQ(queue.state().currentIndex, 1);
  // With repeat off, the last item has no successor, so the result is empty and does not wrap.
  EXPECT_FALSE(queue.next());
  queue.cycleRepeatMode();
  EXPECT_EQ(queue.state().repeatMode, QueueRepeatMode::repeatAll);
  // Repeat all wraps both ways: from 3, the last, to 1, the first, and then back from 1 to 3.
  EXPECT_EQ(queue.next()->id, 1);
  EXPECT_EQ(queue.previous()->id, 3);
  queue.cycleRepeatMode();
  EXPECT_EQ(queue.state().repeatMode, QueueRepeatMode::repeatOne);
  // Repeat one answers with the current item itself, so both directions count as available even at
  // the end of the queue.
  EXPECT_EQ(queue.next()->id, 3);
  EXPECT_TRUE(queue.state().hasNext && queue.state().hasPrevious);
  queue.cycleRepeatMode();
  EXPECT_EQ(queue.state().repeatMode, QueueRepeatMode::off);

  // A file deleted after it was queued is skipped.
  QFile::remove(tempDir().filePath(a.filename));
  // Index 0 is still in the list, but the file is looked up again at the moment of the jump, not
  // just when the queue is set.
  EXPECT_FALSE(queue.jumpTo(0));
  // An item that escapes its folder is never playable.
  auto escaping = item(4);
  ASSERT_TRUE(QDir(tempDir().path()).mkdir(QStringLiteral("inner")));
  escaping.savePath = tempDir().filePath(QStringLiteral("inner"));
  escaping.filename = QStringLiteral("../clip4.mp4");
  // From inner, this name leads to clip4.mp4 in the temp folder, a file that item(4) really
  // created. The refusal therefore comes from leaving the folder and not from a missing file.
  EXPECT_FALSE(isPlayableQueueItem(escaping));
  escaping.filename = QStringLiteral("../inner/../../clip4.mp4");
  // This path goes back into inner on its way and then climbs out above the temp folder, so it has
  // to be judged by where it ends and not by the folders it names.
  EXPECT_FALSE(isPlayableQueueItem(escaping));
}

TEST_F(PlaybackQueueTest, ShuffleStartsWithTheCurrentItemAndPlayNextMovesAnItem) {
  PlaybackQueueService queue;
  queue.setQueue({item(1), item(2), item(3), item(4)}, 2);
  queue.setShuffle(true);
  // The order holds ids, not indexes: start index 2 is the item with id 3. Putting it first keeps
  // what is playing in place when shuffle is switched on.
  EXPECT_EQ(queue.shuffleOrder().first(), 3);
  // The rest of the order is random, so the ids are compared as a set. The loop ends because
  // repeat is still off and next() turns empty after the last item; under repeat all it would wrap
  // around.
  QSet<qint64> seen;
  while (auto next = queue.next()) seen.insert(next->id);
  EXPECT_EQ(seen, (QSet<qint64>{1, 2, 4}));
  queue.cycleRepeatMode();  // repeat all: previous at the start of the order gives none
  queue.setShuffle(false);
  queue.setQueue({item(1), item(2), item(3)}, 0);
  // Item 2 is already queued, and adding it again leaves the size at 3. Items are told apart by
  // id, since item() builds a new object on each call.
  queue.addToQueue(item(2));
  EXPECT_EQ(queue.items().size(), 3);
  // The queue is 1, 2, 3 with 1 current. Moving 3 behind the current item gives 1, 3, 2, without a
  // second copy of 3.
  queue.playNext(item(3));
  EXPECT_EQ(queue.items().at(1).id, 3);
  // The current item can't follow itself, so asking for it next must neither duplicate nor remove
  // it.
  queue.playNext(item(1));
  EXPECT_EQ(queue.items().size(), 3);
}

TEST(PlayerChapterServiceTest, CurrentAndNextChapters) {
  const QList<downloads::ChapterInfo> chapters = {{QStringLiteral("a"), 0, 10}, {QStringLiteral("b"), 10, 20},
                                                  {QStringLiteral("c"), 20, 30}};
  // Position 10 is both the end of a and the start of b. The start is inclusive and the end
  // exclusive, so b is the answer.
  EXPECT_EQ(PlayerChapterService::getCurrentChapter(chapters, 10.0)->title, QStringLiteral("b"));
  // From 9.5 the answer is the start of c at 20, not the start of b, which lies only 0.5 ahead.
  EXPECT_EQ(PlayerChapterService::getNextChapterStart(chapters, 9.5), 20.0);
  // A position before the first chapter belongs to none: 4.9 is below the start at 5. An empty
  // list gives the same empty result.
  EXPECT_FALSE(PlayerChapterService::getCurrentChapter({{QStringLiteral("late"), 5, 9}}, 4.9));
  EXPECT_FALSE(PlayerChapterService::getCurrentChapter({}, 4.9));
}

class StoredPlayerStateTest : public app::testing::TempDirTest {
 protected:
  // The base set-up runs first because the preference file goes into its temp folder. GoogleTest
  // builds a fresh fixture for each test, so no stored value carries over to the next one. A
  // failed open throws here instead of leaving a null store.
  void SetUp() override {
    TempDirTest::SetUp();
    preferences::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    store_ = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  }
  std::shared_ptr<preferences::PreferenceStore> store_;
};

TEST_F(StoredPlayerStateTest, WatchPositionsAreStoredOrMarkWatchedByTheirShare) {
  QList<qint64> watched;
  // The service reads the time through a lambda that captures this variable by reference, so
  // moving it forward below ages the records without waiting.
  QDateTime now = QDateTime::fromString(QStringLiteral("2026-05-01T12:00:00Z"), Qt::ISODate);
  WatchProgressService service(store_, [&](qint64 id) { watched.append(id); }, [&] { return now; });
  struct Case {
    qint64 id;
    qint64 position;
    qint64 duration;
    bool stored;
    bool markedWatched;
  };
  const Case cases[] = {
      {1, 500, 20000, false, false},     // 500 ms is too early
      {2, 8000, 20000, true, false},     // 40 %
      {3, 16000, 20000, false, true},    // 0.8 of media under 30 s
      {4, 50000, 60000, true, false},    // 0.83 of a minute is not enough
      {5, 54000, 60000, false, true},    // 0.9
      {6, 4000, 0, false, false},        // no duration
  };
  for (const Case& c : cases) {
    service.savePosition(c.id, c.position, c.duration);
    EXPECT_EQ(service.getProgress(c.id).has_value(), c.stored) << c.id;
    EXPECT_EQ(watched.contains(c.id), c.markedWatched) << c.id;
  }
  EXPECT_EQ(service.getProgress(2), (WatchProgress{8000, 20000}));
  // Only 2 and 4 are left with a record. Clips 3 and 5 passed their threshold and were reported as
  // watched instead of being stored.
  EXPECT_EQ(service.downloadIdsWithProgress(), (QSet<qint64>{2, 4}));
  // A later position of 500 ms leaves the record alone.
  service.savePosition(2, 400, 20000);
  EXPECT_EQ(service.getProgress(2)->positionMs, 8000);
  // Reaching the end marks clip 4 as watched and drops its record, although its last saved share
  // of 0.83 was too low for that.
  service.onPlaybackEnd(4);
  EXPECT_FALSE(service.getProgress(4));
  EXPECT_TRUE(watched.contains(4));

  // Pruning: 30 days 23 hours survives, 31 days goes, and so does a record without its time.
  service.savePosition(10, 9000, 20000);
  now = now.addDays(30).addSecs(23 * 3600);
  // The clock had not moved between the saves of 2 and 10, so both are 30 days and 23 hours old
  // here. Clip 4 was already removed by the end of playback.
  EXPECT_EQ(service.pruneOldEntries(), 0);
  // Record 11 has no updatedAt. It is written after the first pruning, which would otherwise have
  // counted it and not returned 0.
  awaitTask(store_->setString(WatchProgressService::keyFor(11), QStringLiteral(R"({"positionMs":1,"durationMs":2})")));
  // One more hour brings records 2 and 10 to exactly 31 days, the age at which they go.
  now = now.addSecs(3600);
  EXPECT_EQ(service.pruneOldEntries(), 3);  // 2, 10 and 11
  // A duration stored as text is cleared on read.
  awaitTask(store_->setString(WatchProgressService::keyFor(12),
                              QStringLiteral(R"({"positionMs":1000,"durationMs":"2000","updatedAt":5})")));
  EXPECT_FALSE(service.getProgress(12));
  // The read just above does the deleting, so this check has to come after it.
  EXPECT_FALSE(store_->containsKey(WatchProgressService::keyFor(12)));
  EXPECT_FALSE(service.downloadIdsWithProgress().contains(12));
}

TEST_F(StoredPlayerStateTest, PreferencesAreKeyedByTheCanonicalUrlAndCorruptOnesForgotten) {
  struct Case {
    const char* url;
    const char* canonical;
  };
  // The fourth case combines several rules: si is dropped, the last of two v values wins, and the
  // space in q is written as a plus, which gives v=2&q=a+b. Dropping the only parameter also drops
  // the question mark, a fragment is cut off, and text that is no url passes through unchanged.
  const Case cases[] = {
      {"https://example.com/watch?v=1&utm_source=x", "https://example.com/watch?v=1"},
      {"https://example.com/watch?utm_source=x", "https://example.com/watch"},
      {"https://example.com/watch?utm_source=x#t=5", "https://example.com/watch"},
      {"https://example.com/watch?v=1&v=2&si=abc&q=a%20b", "https://example.com/watch?v=2&q=a+b"},
      {"https://example.com/plain", "https://example.com/plain"},
      {"not a url at all", "not a url at all"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlayerPrefsService::canonicalUrl(QString::fromLatin1(c.url)), QString::fromLatin1(c.canonical)) << c.url;
  }
  // Preferences saved from a link with tracking parameters are found again from the plain link,
  // because the key is built from the canonical form.
  EXPECT_EQ(PlayerPrefsService::keyFor(QStringLiteral("https://example.com/watch?v=1&utm_source=x")),
            PlayerPrefsService::keyFor(QStringLiteral("https://example.com/watch?v=1")));
  EXPECT_EQ(PlayerPrefsService::keyFor(QStringLiteral("x")).size(), 13 + 40);

  PlayerPrefsService prefs(store_);
  const QString url = QStringLiteral("https://example.com/v");
  EXPECT_FALSE(awaitTask(prefs.getPrefs(url)));
  PlayerPrefs saved;
  saved.speed = 1.5;
  saved.volume = 0.25;
  saved.audioTrackId = QStringLiteral("2");
  awaitTask(prefs.savePrefs(url, saved));
  EXPECT_EQ(awaitTask(prefs.getPrefs(url)), saved);
  awaitTask(store_->setString(PlayerPrefsService::keyFor(url), QStringLiteral(R"({"speed":1,"subtitleDelay":1.5})")));
  // The text is valid JSON but can't be read as preferences. The whole record is then discarded,
  // not just the field at fault, and the caller gets the same empty answer as for a url that was
  // never saved.
  EXPECT_FALSE(awaitTask(prefs.getPrefs(url)));
  EXPECT_FALSE(store_->containsKey(PlayerPrefsService::keyFor(url)));
}

TEST_F(StoredPlayerStateTest, HardwareDecodingIsOffUntilSetAndAfterReset) {
  HardwareDecodeNotifier notifier(store_);
  EXPECT_FALSE(notifier.state());
  awaitTask(notifier.set(true));
  // A second notifier on the same store has no memory of the call to set, so it can read true only
  // from the store. The check after the reset works the same way.
  EXPECT_TRUE(HardwareDecodeNotifier(store_).state());
  EXPECT_TRUE(awaitTask(notifier.reset()).isSuccess());
  EXPECT_FALSE(notifier.state());
  EXPECT_FALSE(HardwareDecodeNotifier(store_).state());
}

TEST(PlayerStartupGuardTest, AStepThatHangsTimesOutAndOneThatAnswersPassesThrough) {
  // This step does succeed, but after 2 s, far beyond the 50 ms it is allowed below. The timer
  // lives in the coroutine's frame, so it must stay valid until the step resumes.
  auto hanging = []() -> QCoro::Task<core::Result<void>> {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(2000);
    co_await timer;
    co_return core::Result<void>::success();
  };
  // The guard answers at its limit while the step itself keeps running. The message names the
  // stage and the limit, so a failed start shows where it got stuck.
  const core::Result<void> late = awaitTask(guardPlayerStartupStep(hanging(), QStringLiteral("open"), 50ms));
  ASSERT_TRUE(late.isFailure());
  EXPECT_EQ(late.exceptionOrNull()->toString(), QStringLiteral("PlayerStartupTimeout(stage: open, timeout: 50ms)"));
  auto failing = []() -> QCoro::Task<core::Result<void>> {
    co_return core::Result<void>::failure(core::PlainException(QStringLiteral("nope")));
  };
  // The limit of 3 s is never reached: the step fails at once, and its own error comes through
  // without being wrapped as a timeout.
  const core::Result<void> failed = awaitTask(guardPlayerStartupStep(failing(), QStringLiteral("play"), 3000ms));
  EXPECT_EQ(failed.exceptionOrNull()->toString(), QStringLiteral("Exception: nope"));
  // Waiting longer than the step's 2 s timer lets it resume inside this test, with the guard long
  // gone, and not during a later one.
  app::testing::runFor(2100ms);  // the hung step ends later without harm
}

TEST(PlayerSpeedServiceTest, StepsAndLabels) {
  EXPECT_EQ(PlayerSpeedService::formatLabel(1.0), QStringLiteral("1x"));
  EXPECT_EQ(PlayerSpeedService::formatLabel(1.25), QStringLiteral("1.25x"));
  EXPECT_EQ(PlayerSpeedService::formatLabel(1.5), QStringLiteral("1.5x"));
  // The fastest and slowest speeds stay put when stepped further outwards: 4.0 and 0.25 are the
  // ends of the range.
  EXPECT_EQ(PlayerSpeedService::increase(4.0), 4.0);
  EXPECT_EQ(PlayerSpeedService::decrease(0.25), 0.25);
}

TEST(AdaptiveVideoOutputSizeTest, FollowsTheViewTheSourceAndTheCap) {
  struct Case {
    VideoFit fit;
    QSizeF layout;
    QSize source;
    double ratio;
    QSize expected;
  };
  // View size times pixel ratio, limited by the source: 960x540 at 2 gives 1920x1080, while
  // 1920x1080 at 2 stops at the 1280x720 source. Without a source the view alone decides. Cover
  // fills the square by height: 1000 * 1920 / 1080 is 1777.8, hence 1778. A width of 10000 is cut
  // to 8192 and the height shrinks alike to 4096. Odd sizes go up to even ones. A zero ratio or
  // width gives a default QSize, which is -1x-1 and not 0x0.
  const Case cases[] = {
      {VideoFit::contain, {960, 540}, {3840, 2160}, 2, {1920, 1080}},
      {VideoFit::contain, {1920, 1080}, {1280, 720}, 2, {1280, 720}},
      {VideoFit::contain, {800, 450}, {}, 2, {1600, 900}},
      {VideoFit::cover, {1000, 1000}, {1920, 1080}, 1, {1778, 1000}},
      {VideoFit::contain, {10000, 5000}, {}, 1, {8192, 4096}},
      {VideoFit::none, {100, 100}, {1281, 721}, 1, {1282, 722}},
      {VideoFit::contain, {100, 100}, {1280, 720}, 0, {}},
      {VideoFit::contain, {0, 100}, {1280, 720}, 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calculateAdaptiveVideoOutputSize(c.fit, c.layout, c.source, c.ratio), c.expected)
        << c.layout.width() << "x" << c.layout.height();
  }
}

TEST(PlayerManagerTest, OnePlaysAtATimeAndStaleUnregistersChangeNothing) {
  const auto& clips = fixtures::PlayerClips::shared();
  ASSERT_TRUE(clips.error.isEmpty()) << clips.error.toStdString();
  MediaPlayerOptions silent;
  silent.audioOutput = QStringLiteral("null");
  PlayerManager manager;
  auto a = std::make_shared<MediaPlayer>(silent);
  auto b = std::make_shared<MediaPlayer>(silent);
  ASSERT_TRUE(awaitTask(a->open(clips.longMp4), 20s).isSuccess());
  ASSERT_TRUE(awaitTask(b->open(clips.longMp4), 20s).isSuccess());
  manager.registerPlayer(QStringLiteral("panel_video_1"), a);
  // Registering the same instance again under its id must not count as a replacement, since
  // replacing disposes the old instance and would kill a here.
  manager.registerPlayer(QStringLiteral("panel_video_1"), a);
  manager.registerPlayer(QStringLiteral("video_2"), b);
  ASSERT_TRUE(awaitTask(a->play()).isSuccess());
  ASSERT_TRUE(runUntil([&] { return a->playing().dataOrThrow(); }, 3s));
  ASSERT_TRUE(awaitTask(b->play()).isSuccess());
  // Nobody pauses a by hand: starting b does it, because both are registered. The state is polled
  // while events run, as the pause arrives some time after play() has answered.
  EXPECT_TRUE(runUntil([&] { return !a->playing().dataOrThrow() && b->playing().dataOrThrow(); }, 3s));

  // Blur pauses the panel's video only while background audio is allowed.
  ASSERT_TRUE(awaitTask(a->play()).isSuccess());
  ASSERT_TRUE(runUntil([&] { return a->playing().dataOrThrow(); }, 3s));
  awaitTask(manager.onWindowBlurred());
  EXPECT_TRUE(runUntil([&] { return !a->playing().dataOrThrow(); }, 3s));
  manager.onWindowFocused();

  // An unregister that expects another instance leaves the registry alone.
  auto c = std::make_shared<MediaPlayer>(silent);
  // The caller expects c, but the id holds a, so nothing happens even though disposal was asked
  // for. This protects a newer player from a late clean-up by the previous owner of the id.
  manager.unregisterPlayer(QStringLiteral("panel_video_1"), true, c.get());
  EXPECT_EQ(manager.registeredPlayer(QStringLiteral("panel_video_1")), a);
  // Replacing under a taken id disposes the old instance.
  manager.registerPlayer(QStringLiteral("panel_video_1"), c);
  EXPECT_TRUE(a->isDisposed());
  // The hand-off to the mini player keeps the instance alive under its new id.
  PlayerOverlayLifecycleService::transferVideoToPip(
      QStringLiteral("1"), [&](const QString& id) { manager.registerPlayer(id, c); }, QStringLiteral("panel_video_1"),
      [&](const QString& id, bool dispose) { manager.unregisterPlayer(id, dispose); });
  // The transfer decides the dispose value that the callback passes on. Giving up the panel id
  // must not dispose c, which is now in use as pip_video_1.
  EXPECT_FALSE(c->isDisposed());
  EXPECT_EQ(manager.registeredIds(), (QStringList{QStringLiteral("video_2"), QStringLiteral("pip_video_1")}));
  manager.disposeAll();
  // The registry is emptied, but the shared pointers held by the test keep both objects alive, so
  // their disposed state can still be asked.
  EXPECT_TRUE(b->isDisposed() && c->isDisposed());
  EXPECT_TRUE(manager.registeredIds().isEmpty());
}

}  // namespace
}  // namespace app::player

namespace app::player {
namespace {

TEST(PlayerStateHoldersTest, SubtitleLookMiniPlayerCopiesAndTheFullscreenFlag) {
  PlayerStateHolders holders;
  SubtitleViewConfiguration config = holders.subtitleViewConfig();
  EXPECT_EQ(config.fontSize, 32.0);
  EXPECT_EQ(config.textColor, QColor(Qt::white));
  // The top byte, 0xAA, is the alpha, so the default is a partly transparent black. QColor's plain
  // QRgb constructor ignores alpha, which is why fromRgba is used.
  EXPECT_EQ(config.backgroundColor, QColor::fromRgba(0xAA000000u));
  EXPECT_EQ(config.padding[3], 24.0);
  holders.subtitleBackgroundEnabled.set(false);
  // Switching the background off only makes it transparent in the derived configuration. The
  // chosen colour stays stored, as the next check shows, and is there when the background is
  // switched on again.
  EXPECT_EQ(holders.subtitleViewConfig().backgroundColor.alpha(), 0);
  EXPECT_EQ(holders.subtitleBackgroundColor.value(), QColor::fromRgba(0xAA000000u));

  MiniVideoPlayerState state;
  state.positionMs = 1200;
  state.desktopPipSessionId = QStringLiteral("s1");
  // Each copy changes its own field and carries over the rest: 1200 survives a change of session,
  // and s1 survives a change of position.
  EXPECT_EQ(copyWithDesktopPipSession(state, std::nullopt).positionMs, 1200);
  EXPECT_EQ(copyWithPosition(state, 5).desktopPipSessionId, QStringLiteral("s1"));

  // The fullscreen flag lasts only as long as someone watches it. Dropping the last handle puts it
  // back to false, while cinemaMode has no watcher here and keeps its value.
  std::shared_ptr<void> watching = holders.isFullscreen.watch();
  holders.isFullscreen.set(true);
  holders.cinemaMode.set(true);
  EXPECT_TRUE(holders.isFullscreen.value());
  watching.reset();
  EXPECT_FALSE(holders.isFullscreen.value());
  EXPECT_TRUE(holders.cinemaMode.value());
}

TEST(ValueHolderTest, AListenerLastsAsLongAsItsHandle) {
  QList<int> told;
  // The holder is on the heap so that it can be destroyed before its last handle at the end of the
  // test.
  auto holder = std::make_unique<ValueHolder<int>>(1);
  ValueListener first = holder->listen([&](const int& value) { told << value; });
  {
    ValueListener second = holder->listen([&](const int& value) { told << 100 + value; });
    // Listeners are told in the order they were added: 2 from the first, then 102 from the second.
    // The second handle ends with the block, so the value 3 below reaches only the first.
    holder->set(2);
    EXPECT_EQ(holder->listenerCount(), 2u);
  }
  holder->set(3);
  EXPECT_EQ(told, (QList<int>{2, 102, 3}));

  // One that drops itself and the next one while it is told: the next one hears nothing.
  ValueListener dropping;
  // Both handles exist before either listener is added, because the callback captures them by
  // reference and resets them from inside.
  ValueListener dropped;
  dropping = holder->listen([&](const int& value) {
    told << 200 + value;
    dropping.reset();
    dropped.reset();
  });
  dropped = holder->listen([&](const int& value) { told << 300 + value; });
  told.clear();
  // Setting 4 tells the first listener (4), then the one that drops itself and its successor
  // (204). The successor, though registered when the round began, must not be called, so 304 never
  // appears. Setting 5 then reaches only the first.
  holder->set(4);
  holder->set(5);
  EXPECT_EQ(told, (QList<int>{4, 204, 5}));
  EXPECT_EQ(holder->listenerCount(), 1u);

  // A handle moved on keeps its listener; one that outlives the holder does nothing.
  ValueListener moved = std::move(first);
  // After the move this handle is empty, and resetting it must not remove the listener that now
  // belongs to the other one.
  first.reset();
  told.clear();
  holder->set(6);
  EXPECT_EQ(told, QList<int>{6});
  holder.reset();
  // The holder is already destroyed at this point, so the handle must notice that and not reach
  // into it to unregister.
  moved.reset();
}

class MiniPlayerPositionTest : public app::testing::TempDirTest {};

TEST_F(MiniPlayerPositionTest, PositionsAndSizesNeedBothValuesAndStayOnScreen) {
  preferences::PreferenceStore::Options options;
  options.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
  auto store = awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  MiniPlayerPositionService service(store);
  EXPECT_FALSE(service.loadPosition());
  awaitTask(store->setDouble(QStringLiteral("mini_player_position_x"), 10));
  // Only x has been stored so far. Half a position counts as none and is not filled up with a zero
  // for y.
  EXPECT_FALSE(service.loadPosition());
  awaitTask(service.savePosition(QPointF(30, 40)));
  EXPECT_EQ(service.loadPosition(), QPointF(30, 40));
  awaitTask(service.saveSize(480, 270));
  EXPECT_EQ(service.loadSize(), QSizeF(480, 270));
  // The smallest coordinate is 20 on both axes. The largest x lies 420 below the given width, as
  // 1280 and 860 show in the next check. For a width of 300 that limit would be -120, below the
  // minimum, and the minimum has to win.
  EXPECT_EQ(MiniPlayerPositionService::clampPosition(QPointF(900, -5), QSizeF(300, 200)), QPointF(20, 20));
  EXPECT_EQ(MiniPlayerPositionService::clampPosition(QPointF(900, 100), QSizeF(1280, 800)), QPointF(860, 100));
}

}  // namespace
}  // namespace app::player
