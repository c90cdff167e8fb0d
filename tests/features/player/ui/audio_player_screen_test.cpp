// The full-window audio player as a page of a real window: real libmpv (no sound device) on
// clips ffmpeg made, watch positions in a real preference file and the watched flag in a real
// database. One window and one page layer serve every test.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "core/process/contained_process_runner.h"
#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/public/media_player.h"
#include "features/player/mpv_library.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/audio_player_screen.h"
#include "features/player/ui/audio_player_view.h"
#include "features/player/ui/video_player_screen.h"
#include "features/player/public/watch_progress_service.h"
#include "l10n/app_localizations.h"
#include "features/player/player_test_clips.h"
#include "features/player/player_test_downloads.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/navigation/page_layer.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <algorithm>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using namespace std::chrono_literals;

// Clips made once per test process.
struct AudioClips {
  QString shortMp3;  // 2 s tone
  QString longM4a;   // 40 s tone
  QString video;     // 2 s picture with sound
  QString picture;   // a real PNG
  QString corrupt;   // words named ".jpg"
  QString coveredMp3;  // the tone with a red front cover inside
  // Stays empty as long as the ffmpeg runs succeed. The suite's set-up refuses to start when it
  // holds text, so the tests can rely on every path above.
  QString error;

  static const AudioClips& shared() {
    static AudioClips clips = make();
    return clips;
  }

 private:
  static AudioClips make() {
    // Static, because the paths returned from here point into this folder: a local one would
    // delete the clips as soon as the function returned.
    static QTemporaryDir dir;
    AudioClips clips;
    clips.shortMp3 = dir.filePath(QStringLiteral("short.mp3"));
    clips.longM4a = dir.filePath(QStringLiteral("long.m4a"));
    clips.video = dir.filePath(QStringLiteral("clip.mp4"));
    clips.picture = dir.filePath(QStringLiteral("cover.png"));
    clips.corrupt = dir.filePath(QStringLiteral("cover.jpg"));
    // The runs are chained so that the first failure stops the rest and leaves its message in
    // `error`. The picture files and the covered song are then not made at all.
    if (!fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame", clips.shortMp3}, &clips.error) ||
        !fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=40", "-c:a", "aac", clips.longM4a}, &clips.error) ||
        !fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", clips.video},
             &clips.error))
      return clips;
    QImage cover(64, 64, QImage::Format_RGB32);
    cover.fill(QColor(0x20, 0xA0, 0x60));
    cover.save(clips.picture);
    QFile words(clips.corrupt);
    if (words.open(QIODevice::WriteOnly)) words.write("not a picture at all\n");
    const QString front = dir.filePath(QStringLiteral("front.png"));
    // A strong red, so that the embedded cover can be recognised later by the colour of a single
    // pixel. The stored thumbnail above is green and cannot be mistaken for it.
    QImage red(96, 96, QImage::Format_RGB32);
    red.fill(QColor(0xD0, 0x20, 0x20));
    red.save(front);
    clips.coveredMp3 = dir.filePath(QStringLiteral("covered.mp3"));
    // Joins the finished tone and the picture without encoding either again. The attached-picture
    // mark makes the image a cover rather than a video track. No early return is needed on
    // failure: this is the last step, and the message reaches the suite's set-up through `error`.
    fixtures::runFfmpeg({"-i", clips.shortMp3, "-i", front, "-map", "0:a", "-map", "1:v", "-c", "copy", "-id3v2_version", "3",
                         "-disposition:v", "attached_pic", "-metadata:s:v", "comment=Cover (front)", clips.coveredMp3},
                        &clips.error);
    return clips;
  }
};

struct AudioPageShared {
  // Declared first and so destroyed last, after the store and the database whose files lie in it.
  QTemporaryDir dir;
  std::shared_ptr<preferences::PreferenceStore> store;
  std::unique_ptr<database::AppDatabase> db;
  std::unique_ptr<downloads::DownloadLocalDataSource> source;
  std::unique_ptr<PlaybackServicesHolder> playback;
  std::unique_ptr<WatchProgressService> watch;
  std::unique_ptr<QWidget> window;
  QLineEdit* list = nullptr;  // where the focus was before the page
  // Like the line edit above, a child of the window, which deletes it. Both pointers are dead once
  // the window has been reset.
  navigation::PageLayer* layer = nullptr;
  // Filled by the error callback that `dependencies` hands to the pages, and emptied after each
  // test, so a test can compare the whole list.
  QStringList errorsShown;
  std::vector<MiniPlayerState> miniPlayers;
};

class AudioPlayerPageTest : public ::testing::Test {
 protected:
  // Builds one set of services for the whole suite. Tests therefore share the preference file, the
  // database and the playback state, and `TearDown` has to put back whatever a test may have
  // changed.
  static void SetUpTestSuite() {
    const AudioClips& clips = AudioClips::shared();
    ASSERT_TRUE(clips.error.isEmpty()) << clips.error.toStdString();
    MediaPlayerOptions options;
    options.audioOutput = QStringLiteral("null");
    // Set before any player exists, so that the pages' own players as well as the one a test makes
    // for a take-over run without a sound device.
    MediaEngine::setDefaultOptions(options);
    s_ = new AudioPageShared;
    preferences::PreferenceStore::Options storeOptions;
    storeOptions.filePath = s_->dir.filePath(QStringLiteral("preferences.json"));
    s_->store = awaitTask(preferences::PreferenceStore::open(storeOptions)).dataOrThrow();
    s_->db = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(s_->dir.filePath(QStringLiteral("tarnu.db")), database::holdWalIndexInProcess));
    s_->source = std::make_unique<downloads::DownloadLocalDataSource>(*s_->db);
    s_->playback = std::make_unique<PlaybackServicesHolder>(s_->store);
    downloads::DownloadLocalDataSource* records = s_->source.get();
    // The service reports a finished download through this callback, which cannot wait for the
    // database, so the update runs as a detached task. The tests that look for the flag poll the
    // row.
    s_->watch = std::make_unique<WatchProgressService>(s_->store, [records](qint64 id) {
      // The pointer and the id are passed as arguments, not captured. The closure is a temporary
      // that is gone after the call, while arguments are copied into the coroutine's frame and
      // survive its suspensions.
      core::runDetached([](downloads::DownloadLocalDataSource* r, qint64 id) -> QCoro::Task<void> {
        (void)co_await r->fields().updateIsWatched(id);
      }(records, id), QStringLiteral("[Test]"));
    });
    s_->window = std::make_unique<QWidget>();
    // The page's content area is 52 less high than the window, so this start size gives 720, the
    // lowest height that counts as tall.
    s_->window->resize(900, 772);
    auto* box = new QVBoxLayout(s_->window.get());
    s_->list = new QLineEdit(s_->window.get());
    box->addWidget(s_->list);
    box->addStretch(1);
    s_->layer = new navigation::PageLayer(s_->window.get());
    s_->window->show();
    // The tests on keyboard focus need an active window, since a widget in an inactive one does
    // not report that it has the focus.
    s_->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s_->window.get()));
  }

  // Takes things down from the outside in: the window with its pages first, since they use the
  // playback services, then those services, then the database. The remaining members go with the
  // struct, in reverse order of declaration.
  static void TearDownTestSuite() {
    s_->window.reset();
    QApplication::processEvents();
    s_->playback.reset();
    if (s_->db) EXPECT_TRUE(awaitTask(s_->db->close()).isSuccess());
    delete s_;
    s_ = nullptr;
  }

  // Runs after each test, and the picture test also calls it by hand between its passes. It closes
  // the pages that are still open, then returns the shared services to a known state.
  void TearDown() override {
    while (QWidget* page = s_->layer->topPage()) leave(page);
    // Objects given to deleteLater are not destroyed by processEvents called outside an event
    // loop, so their deletion events are sent explicitly. Players held by those pages can be let
    // go only after that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // A player handed to the mini player is the test's to let go.
    for (const QString& id : s_->playback->manager().registeredIds())
      if (id.startsWith(QLatin1String("mini_audio_"))) s_->playback->manager().unregisterPlayer(id);
    // Players leave the registry some time after their page. One left behind would break the next
    // test, since several compare the complete list of registered ids.
    EXPECT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s))
        << s_->playback->manager().registeredIds().join(QLatin1Char(',')).toStdString();
    s_->playback->queue().setQueue({});
    PlayerStateHolders& state = s_->playback->state();
    state.playbackSpeed.set(1.0);
    state.playerVolume.set(1.0);
    state.miniPlayer.set(std::nullopt);
    s_->errorsShown.clear();
    s_->miniPlayers.clear();
    s_->window->resize(900, 772);
  }

  // Stores the clip under `name` in a common folder and adds a completed row. The same name may be
  // used again: the file is replaced, but each call inserts a new row. An empty `clip` gives a row
  // whose file is not there.
  downloads::DownloadEntity record(const QString& clip, const QString& name,
                                   std::optional<QString> chaptersJson = std::nullopt) {
    return fixtures::storeCompletedClip(*s_->source, s_->dir.filePath(QStringLiteral("saved")), clip, name,
                                        std::move(chaptersJson));
  }

  // Plays the part of the shell around a page. The callbacks capture nothing and go through the
  // static `s_`, so they stay usable on whichever page is open. Without `miniPlayer` the last
  // callback stays unset, and the page hides its button for it.
  static AudioPlayerScreenDependencies dependencies(bool miniPlayer = false) {
    AudioPlayerScreenDependencies deps;
    deps.playback = s_->playback.get();
    deps.watchProgress = s_->watch.get();
    deps.showError = [](QWidget*, const QString& text) { s_->errorsShown << text; };
    deps.leave = [](QWidget* page, const PlayerHandoffResult& result) { return s_->layer->leave(page, result); };
    // As the shell does: audio replaces the page, a video leaves it and opens the video player.
    deps.navigateToQueueItem = [](QWidget* page, const downloads::DownloadEntity& item, const PlayerHandoffResult& result) {
      // The file name alone decides the kind here: the queued ".mp4" gets the video page, and
      // everything else is treated as audio.
      if (item.filename.endsWith(QLatin1String(".mp4"))) {
        // Leaving with the result comes first, so whoever opened the audio page gets its answer
        // and the video page is not stacked on top of it.
        s_->layer->leave(page, result);
        VideoPlayerScreenInputs video;
        video.download = item;
        VideoPlayerScreenDependencies videoDeps;
        videoDeps.playback = s_->playback.get();
        videoDeps.watchProgress = s_->watch.get();
        videoDeps.leave = [](QWidget* p, const PlayerHandoffResult& r) { return s_->layer->leave(p, r); };
        push(new VideoPlayerScreen(std::move(video), std::move(videoDeps)), {});
        return;
      }
      AudioPlayerScreenInputs next;
      next.download = item;
      // The old page is replaced in place, so the number of pages stays at one. The new page gets
      // no mini player, whatever the old one had.
      s_->layer->replace(page, new AudioPlayerScreen(std::move(next), dependencies()));
    };
    if (miniPlayer)
      deps.openMiniPlayer = [](const MiniPlayerState& state) {
        // Keeps each hand-over for the test to count and also publishes it to the shared state.
        // `TearDown` clears both.
        s_->miniPlayers.push_back(state);
        s_->playback->state().miniPlayer.set(state);
      };
    return deps;
  }

  // Shows a page without waiting for it to close. The task ends when the page leaves, and its
  // result then goes into `left` if the caller passed one. `left` is shared because the detached
  // task needs its target for as long as the page is open.
  static void push(QWidget* page, std::shared_ptr<std::optional<PlayerHandoffResult>> left) {
    core::runDetached(
        [](QCoro::Task<std::any> pushed, std::shared_ptr<std::optional<PlayerHandoffResult>> out) -> QCoro::Task<void> {
          const std::any value = co_await std::move(pushed);
          if (out) {
            // The pointer form of any_cast gives null for another type instead of throwing, so a
            // page that leaves without a hand-off result keeps `left` empty.
            if (const auto* result = std::any_cast<PlayerHandoffResult>(&value)) *out = *result;
          }
        }(s_->layer->push(page), std::move(left)),
        QStringLiteral("[Test]"));
  }

  // The pointer returned is valid only while the page lives. Tests that let the page be replaced
  // or closed afterwards compare the address but no longer read through it.
  static AudioPlayerScreen* open(AudioPlayerScreenInputs inputs, std::shared_ptr<std::optional<PlayerHandoffResult>> left = {},
                                 bool miniPlayer = false) {
    auto* screen = new AudioPlayerScreen(std::move(inputs), dependencies(miniPlayer));
    push(screen, std::move(left));
    return screen;
  }

  // Opens the page paused unless told otherwise, so that positions stand still while a test checks
  // them. It uses EXPECT because gtest's ASSERT macros need a function that returns nothing; a
  // failed wait is reported, but the page is still returned.
  static AudioPlayerScreen* openReady(const downloads::DownloadEntity& clip, bool autoPlay = false) {
    AudioPlayerScreenInputs inputs;
    inputs.download = clip;
    inputs.autoPlay = autoPlay;
    AudioPlayerScreen* screen = open(inputs);
    EXPECT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
    // The page is ready before the core has told the clip's length; a digit key seeks to a share
    // of that length, so a test that presses one waits for it (on a loaded machine it comes late).
    EXPECT_TRUE(runUntil([&] { return state().playerDuration.value() > 0ms; }, 20s));
    return screen;
  }

  // Closes the page without a result and deletes it at once, so the caller's pointer must not be
  // used afterwards. The player can outlive the call for a moment, which is why tests that open
  // several pages in turn wait for the registry to empty.
  static void leave(QWidget* page) {
    s_->layer->leave(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static QWidget* top() { return s_->layer->topPage(); }
  // Null when the top page is of another kind or there is none, so waiting conditions test it
  // before they use it.
  static AudioPlayerScreen* topAudio() { return qobject_cast<AudioPlayerScreen*>(top()); }

  // Sends the press directly to the top page, whatever widget has the focus, and returns when it
  // has been handled. Effects on the shared state can be checked at once; those on the player have
  // to be waited for.
  static void key(int k, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}) {
    QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
    QApplication::sendEvent(top(), &press);
  }

  static qint64 at(AudioPlayerScreen* screen) { return screen->player()->positionMs().dataOrNull().value_or(-100000); }
  // Where libmpv itself stands. The player reports a seek's target at once, before the core has
  // carried it out: a test that means the core's position asks the core.
  static qint64 coreAt(AudioPlayerScreen* screen) {
    // Asks libmpv directly for "time-pos", a text in seconds: "12.5" becomes 12500. It is null
    // while no position exists. The string belongs to libmpv and must be returned through its own
    // free function once the number has been copied out.
    char* text = mpv().get_property_string(static_cast<mpv_handle*>(screen->player()->nativeHandle()), "time-pos");
    const std::optional<qint64> value = text ? std::optional(qRound64(QByteArray(text).toDouble() * 1000)) : std::nullopt;
    if (text) mpv().free(text);
    return value.value_or(-100000);
  }
  // The core lands near `near` and the player reports it, playing on from there: a loaded machine
  // may look only a while after the seek, so the position may have run on by the time since the
  // call (up to 2 s). A seek on a loaded machine may itself take seconds, so the wait is long; a
  // play-through from the start cannot reach the positions these tests seek to within it.
  static ::testing::AssertionResult settlesAt(AudioPlayerScreen* screen, qint64 near, qint64 tolerance = 500) {
    QElapsedTimer since;
    since.start();
    qint64 core = 0;
    qint64 reported = 0;
    const bool landed = runUntil(
        [&] {
          // Only the upper bound grows. With `near` 10000 and a tolerance of 500, the first look
          // accepts 9500 to 10500, and from two seconds on 9500 to 12500. A position still short
          // of the target is refused however long the wait.
          const qint64 slack = tolerance + std::min<qint64>(since.elapsed(), 2000);
          const auto lands = [&](qint64 position) { return position - near >= -tolerance && position - near <= slack; };
          core = coreAt(screen);
          reported = at(screen);
          // Both have to agree. The player's number alone would pass at once, before the seek has
          // happened, and the core's alone would not show that the player reports it.
          return lands(core) && lands(reported);
        },
        15s);
    if (landed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not near " << near << " ms: the core at " << core << " ms, the player reports "
                                         << reported << " ms";
  }

  static PlayerStateHolders& state() { return s_->playback->state(); }
  static QString idOf(qint64 id) { return QString::number(id); }

  static void shoot(const QString& name) {
    const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("audio_player")));
    dir.mkpath(QStringLiteral("."));
    // Handles pending layout and paint events first, so the picture shows the state the test has
    // just set.
    QApplication::processEvents();
    EXPECT_TRUE(s_->window->grab().toImage().save(dir.filePath(name + QStringLiteral(".png"))));
  }

  // Created in the suite's set-up and deleted in its tear-down. It is static because gtest makes a
  // new fixture object for each test.
  static AudioPageShared* s_;
};

AudioPageShared* AudioPlayerPageTest::s_ = nullptr;

// Times are in seconds, while the player counts in milliseconds. The three chapters cover the 40 s
// clip without a gap.
constexpr const char* kAudioChapters =
    R"([{"title":"Intro","startTime":0,"endTime":10},{"title":"Verse","startTime":10,"endTime":20},)"
    R"({"title":"Chorus","startTime":20,"endTime":40}])";

TEST_F(AudioPlayerPageTest, OwnInstanceFollowsItsKeysAndClosesWithWhereItStood) {
  const downloads::DownloadEntity clip = record(AudioClips::shared().longM4a, QStringLiteral("keys.m4a"), QString::fromLatin1(kAudioChapters));
  // Gives the focus a known owner before the page opens, so the end of the test can check that it
  // returns there.
  s_->list->setFocus();
  auto left = std::make_shared<std::optional<PlayerHandoffResult>>();
  AudioPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.autoPlay = false;
  AudioPlayerScreen* screen = open(inputs, left);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  EXPECT_EQ(s_->playback->manager().registeredPlayer(AudioPlayerScreen::registryId(clip.id)), screen->player());
  EXPECT_TRUE(runUntil([&] { return s_->playback->session().state().owns(PlaybackSurfaceKind::expanded, clip.id); }, 2s));
  // Waits for the length before keys are pressed, because the digit key needs it. The limit is 39
  // s, not 40, since an encoded clip need not be exactly as long as its source.
  EXPECT_TRUE(runUntil([&] { return state().playerDuration.value() >= 39s; }, 5s));
  // An unknown answer counts as playing here and so fails the check. Where the test expects
  // playback, the fallback is the other way round.
  EXPECT_FALSE(screen->player()->playing().dataOrNull().value_or(true));
  // No mini player in this shell: its button is hidden.
  EXPECT_FALSE(screen->view()->find("audio_open_mini_player")->isVisible());

  // The keys run from a paused start, each from where the last one landed: 10 s forward to 10,
  // half of the clip at 20, 10 s back to 10. A wrong step would therefore show in the ones after
  // it.
  key(Qt::Key_Right);
  ASSERT_TRUE(settlesAt(screen, 10000));
  key(Qt::Key_5, QStringLiteral("5"));  // half of 40 s
  ASSERT_TRUE(settlesAt(screen, 20000));
  key(Qt::Key_J, QStringLiteral("j"));
  ASSERT_TRUE(settlesAt(screen, 10000));
  // Chapters at 0, 10 and 20 s: at 10 s "previous" passes over the chapter that just began.
  key(Qt::Key_P, QStringLiteral("p"));
  ASSERT_TRUE(settlesAt(screen, 0));
  // From 0 the next chapter start is 10 s.
  key(Qt::Key_N, QStringLiteral("n"));
  ASSERT_TRUE(settlesAt(screen, 10000));
  key(Qt::Key_Space, QStringLiteral(" "), Qt::ControlModifier);  // nothing with Control held
  // Nothing is expected to happen, so there is no event to wait for. The pause gives a wrongly
  // accepted key time to start playback.
  QTest::qWait(200);
  EXPECT_FALSE(screen->player()->playing().dataOrNull().value_or(true));
  key(Qt::Key_K, QStringLiteral("k"));
  EXPECT_TRUE(runUntil([&] { return screen->player()->playing().dataOrNull().value_or(false); }, 3s));
  key(Qt::Key_Space, QStringLiteral(" "));
  EXPECT_TRUE(runUntil([&] { return !screen->player()->playing().dataOrNull().value_or(true); }, 3s));

  // A full step up from 0.95 would pass the top, so the volume has to stop at exactly 1.0.
  state().playerVolume.set(0.95);
  key(Qt::Key_Up);
  EXPECT_DOUBLE_EQ(state().playerVolume.value(), 1.0);
  state().playerVolume.set(0.3);
  key(Qt::Key_M, QStringLiteral("m"));
  EXPECT_DOUBLE_EQ(state().playerVolume.value(), 0.0);
  EXPECT_TRUE(runUntil([&] { return screen->player()->volume() < 0.5; }, 3s));
  // Unmuting goes to full volume and not back to the 0.3 from before.
  key(Qt::Key_M, QStringLiteral("m"));
  EXPECT_DOUBLE_EQ(state().playerVolume.value(), 1.0);

  // Speed: Shift+comma at 0.25 stays, Shift+period at 4.0 stays, the cycle wraps to 0.5.
  state().playbackSpeed.set(0.25);
  // With Shift the comma key arrives as "<" and the period key as ">", so these are the key codes
  // sent. The bare comma further down must leave the speed alone.
  key(Qt::Key_Less, QStringLiteral("<"), Qt::ShiftModifier);
  EXPECT_DOUBLE_EQ(state().playbackSpeed.value(), 0.25);
  state().playbackSpeed.set(4.0);
  key(Qt::Key_Greater, QStringLiteral(">"), Qt::ShiftModifier);
  EXPECT_DOUBLE_EQ(state().playbackSpeed.value(), 4.0);
  key(Qt::Key_Comma, QStringLiteral(","));
  EXPECT_DOUBLE_EQ(state().playbackSpeed.value(), 4.0);
  auto* speedButton = qobject_cast<QToolButton*>(screen->view()->find("audio_player_speed_button"));
  // The speed button steps through a cycle whose last value is 4.0, so the click starts it again
  // at 0.5. The badge shows while the speed differs from 1 and steps on in the same cycle, here to
  // 0.75.
  QTest::mouseClick(speedButton, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(state().playbackSpeed.value(), 0.5);
  EXPECT_TRUE(runUntil([&] { return std::abs(screen->player()->rate() - 0.5) < 0.01; }, 3s));
  auto* badge = qobject_cast<QPushButton*>(screen->view()->find("audio_player_speed_badge"));
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(badge->text(), QStringLiteral("0.5x"));
  QTest::mouseClick(badge, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(state().playbackSpeed.value(), 0.75);
  state().playbackSpeed.set(1.0);
  EXPECT_FALSE(badge->isVisible());

  // Keys reach the screen whichever control holds the focus.
  speedButton->setFocus();
  // Where it stands as it closes. Paused a moment after 10 s, but without a sound device the core's
  // stand-in output may still move the paused position by what it had buffered (over a second
  // back on a loaded machine), so the position is read, not assumed.
  const qint64 stood = at(screen);
  EXPECT_NEAR(double(stood), 10000, 2000);
  key(Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return left->has_value(); }, 5s));
  // Closing must hand back exactly the position the player reported just before Escape. The saved
  // progress is compared with the same number below, so the two cannot drift apart.
  EXPECT_EQ((*left)->positionMs, stood);
  EXPECT_FALSE((*left)->wasPlaying);
  EXPECT_TRUE((*left)->mayResume);
  EXPECT_TRUE(runUntil([] { return s_->list->hasFocus(); }, 2s));
  EXPECT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
  // The page's claim on the playback session has to end with it, or the session would go on naming
  // a surface that no longer exists.
  EXPECT_TRUE(runUntil([] { return s_->playback->session().state().kind == PlaybackSurfaceKind::none; }, 2s));
  const std::optional<WatchProgress> saved = s_->watch->getProgress(clip.id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->positionMs, stood);
}

TEST_F(AudioPlayerPageTest, ResumesSavedProgressUnlessNearlyDoneOrBarelyStarted) {
  // Of the 40 s clip, 16000 ms is resumed as saved. 36800 ms counts as nearly finished and 500 ms
  // as barely begun, so both open at the start.
  struct Case {
    qint64 saved;
    qint64 expected;
  } cases[] = {{16000, 16000}, {36800, 0}, {500, 0}};  // 40 %, 92 %, 500 ms
  for (const Case& c : cases) {
    const downloads::DownloadEntity clip = record(AudioClips::shared().longM4a, QStringLiteral("resume.m4a"));
    // Saved before the page opens, since the page looks for a stored position while it loads. Each
    // case has a row and id of its own, so nothing carries over from the one before.
    s_->watch->savePosition(clip.id, c.saved, 40000);
    AudioPlayerScreen* screen = openReady(clip);
    EXPECT_TRUE(settlesAt(screen, c.expected, 800)) << c.saved << " at " << at(screen);
    leave(screen);
    ASSERT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
  }
}

TEST_F(AudioPlayerPageTest, AMissingFileShowsTheErrorViewAndStillCloses) {
  // An empty clip path stores a completed row without copying a file, as if the download had been
  // deleted from disk.
  const downloads::DownloadEntity clip = record(QString(), QStringLiteral("gone.mp3"));
  auto left = std::make_shared<std::optional<PlayerHandoffResult>>();
  AudioPlayerScreenInputs inputs;
  inputs.download = clip;
  AudioPlayerScreen* screen = open(inputs, left);
  ASSERT_TRUE(runUntil([&] { return screen->loadError().has_value(); }, 10s));
  EXPECT_EQ(*screen->loadError(), l10n::AppLocalizations::playerFileNotFound());
  // The whole list is compared, so the message must have been shown exactly once, beside the view
  // on the page itself.
  EXPECT_EQ(s_->errorsShown, QStringList{l10n::AppLocalizations::playerFileNotFound()});
  // Lets the page's opening transition finish, so that visibility and the picture are those of the
  // settled page.
  QTest::qWait(350);
  AudioPlayerView* view = screen->view();
  EXPECT_TRUE(view->find("audio_player_load_error")->isVisible());
  EXPECT_FALSE(view->timeline()->isVisible());
  EXPECT_FALSE(view->find("audio_player_transport")->isVisible());
  EXPECT_FALSE(view->find("audio_player_secondary")->isVisible());
  shoot(QStringLiteral("load_error"));
  key(Qt::Key_Escape);
  // Even without a loaded file the page has to answer whoever opened it: position 0 and not
  // playing.
  ASSERT_TRUE(runUntil([&] { return left->has_value(); }, 5s));
  EXPECT_EQ((*left)->positionMs, 0);
  EXPECT_FALSE((*left)->wasPlaying);
}

TEST_F(AudioPlayerPageTest, TakesOverARunningPlayerWithoutReopening) {
  const downloads::DownloadEntity clip = record(AudioClips::shared().longM4a, QStringLiteral("taken.m4a"));
  std::shared_ptr<MediaPlayer> player = MediaEngine::player();
  // Opened, moved and started outside any page, as a surface would leave it that hands its player
  // over while it runs.
  ASSERT_TRUE(awaitTask(player->open(clip.savePath + QStringLiteral("/") + clip.filename)).isSuccess());
  ASSERT_TRUE(awaitTask(player->seek(12000)).isSuccess());
  ASSERT_TRUE(awaitTask(player->play()).isSuccess());
  // It plays on until the page has taken it and paused it: the slower the machine, the further.
  QElapsedTimer played;
  played.start();
  auto left = std::make_shared<std::optional<PlayerHandoffResult>>();
  AudioPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.player = player;
  // The position at which the other surface let go. The page must keep the running instance and
  // pause it there, not load the file again.
  inputs.initialPositionMs = 12000;
  inputs.autoPlay = false;  // the other surface was paused
  AudioPlayerScreen* screen = open(inputs, left);
  EXPECT_TRUE(screen->isTakeOver());
  EXPECT_EQ(screen->player(), player);
  EXPECT_EQ(s_->playback->manager().registeredPlayer(AudioPlayerScreen::registryId(clip.id)), player);
  EXPECT_TRUE(runUntil([&] { return !player->playing().dataOrNull().value_or(true); }, 5s));
  // The allowance is taken after the pause was seen, so it covers the whole time the player may
  // have run on. If that took 300 ms, the position may differ from 12000 by 1100 ms.
  const qint64 within = 800 + played.elapsed();
  EXPECT_NEAR(double(at(screen)), 12000, within);
  EXPECT_TRUE(runUntil([&] { return std::llabs(state().playerPosition.value().count() - 12000) < within; }, 3s));
  screen->requestClose();
  ASSERT_TRUE(runUntil([&] { return left->has_value(); }, 5s));
  EXPECT_NEAR(double((*left)->positionMs), 12000, within);
  EXPECT_TRUE((*left)->mayResume);
  // The page owned the instance once it took it: it goes with the page.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(runUntil([&] { return player->isDisposed(); }, 5s));
}

TEST_F(AudioPlayerPageTest, TheEndMovesToTheNextQueuedAudioAndMarksTheFirstWatched) {
  const downloads::DownloadEntity first = record(AudioClips::shared().shortMp3, QStringLiteral("first.mp3"));
  const downloads::DownloadEntity second = record(AudioClips::shared().longM4a, QStringLiteral("second.m4a"));
  // The 2 s tone comes first so that its natural end arrives soon; nothing in the test asks for
  // the next item.
  s_->playback->queue().setQueue({first, second}, 0);
  auto left = std::make_shared<std::optional<PlayerHandoffResult>>();
  AudioPlayerScreenInputs inputs;
  inputs.download = first;
  AudioPlayerScreen* screen = open(inputs, left);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  EXPECT_TRUE(screen->view()->find("audio_player_skip_next")->isVisible());
  EXPECT_FALSE(screen->view()->find("audio_player_skip_previous")->isVisible());
  // By now the first page may have been deleted. `screen` serves only as an address to compare
  // with and is not read again.
  ASSERT_TRUE(runUntil([&] { return topAudio() && topAudio() != screen; }, 20s));
  EXPECT_EQ(topAudio()->download().id, second.id);
  EXPECT_EQ(s_->layer->pageCount(), 1);
  // The flag reaches the table through the detached task set up for the suite, so the row is read
  // again until it shows.
  EXPECT_TRUE(runUntil([&] {
    const auto row = awaitTask(s_->source->getDownloadById(first.id)).dataOrThrow();
    return row && row->isWatched;
  }, 5s));
  ASSERT_TRUE(runUntil([] { return topAudio() && topAudio()->isReady(); }, 20s));
  EXPECT_TRUE(runUntil([&] { return topAudio()->player()->playing().dataOrNull().value_or(false); }, 5s));
  // The complete list is compared: the second player must be registered and the first one gone.
  // For a short time both can be there.
  EXPECT_TRUE(runUntil([&] {
    return s_->playback->manager().registeredIds() == QStringList{AudioPlayerScreen::registryId(second.id)};
  }, 5s));
  EXPECT_TRUE(topAudio()->view()->find("audio_player_skip_previous")->isVisible());
  EXPECT_FALSE(topAudio()->view()->find("audio_player_skip_next")->isVisible());
  EXPECT_TRUE(s_->playback->session().state().owns(PlaybackSurfaceKind::expanded, second.id));
}

TEST_F(AudioPlayerPageTest, TheEndBeforeAQueuedVideoClosesThePageAndOpensTheVideoPlayer) {
  const downloads::DownloadEntity first = record(AudioClips::shared().shortMp3, QStringLiteral("before.mp3"));
  const downloads::DownloadEntity video = record(AudioClips::shared().video, QStringLiteral("after.mp4"));
  s_->playback->queue().setQueue({first, video}, 0);
  auto left = std::make_shared<std::optional<PlayerHandoffResult>>();
  AudioPlayerScreenInputs inputs;
  inputs.download = first;
  // The page is not kept, because it closes itself at the end of the clip. The test follows it
  // through `left` instead.
  open(inputs, left);
  // `left` is filled only when the page really leaves with a result, so this shows that the
  // shell's callback took its video branch.
  ASSERT_TRUE(runUntil([&] { return left->has_value(); }, 20s));
  EXPECT_TRUE((*left)->mayResume);
  ASSERT_TRUE(runUntil([] { return qobject_cast<VideoPlayerScreen*>(top()) != nullptr; }, 5s));
  EXPECT_EQ(s_->layer->pageCount(), 1);
  EXPECT_TRUE(runUntil([&] {
    return s_->playback->manager().registeredIds() == QStringList{VideoPlayerScreen::registryId(video.id)};
  }, 5s));
}

TEST_F(AudioPlayerPageTest, RepeatOneReplaysTheSameDownloadWithOnePlayerAndItsClaimKept) {
  const downloads::DownloadEntity clip = record(AudioClips::shared().shortMp3, QStringLiteral("again.mp3"));
  const downloads::DownloadEntity other = record(AudioClips::shared().shortMp3, QStringLiteral("other.mp3"));
  // A second item lies behind the first, so a repeat that wrongly moved on would show as the other
  // download's id.
  s_->playback->queue().setQueue({clip, other}, 0);
  AudioPlayerScreen* screen = openReady(clip, true);
  AudioPlayerView* view = screen->view();
  auto* shuffle = qobject_cast<QToolButton*>(view->find("audio_player_shuffle"));
  auto* repeat = qobject_cast<QToolButton*>(view->find("audio_player_repeat"));
  ASSERT_TRUE(shuffle->isVisible());
  QTest::mouseClick(shuffle, Qt::LeftButton);
  EXPECT_TRUE(s_->playback->queue().state().shuffle);
  EXPECT_TRUE(shuffle->property("on").toBool());
  QTest::mouseClick(shuffle, Qt::LeftButton);
  EXPECT_FALSE(s_->playback->queue().state().shuffle);
  // The mode goes from off to repeating the whole queue, then to repeating one. Both clicks have
  // to land while the 2 s clip still plays, since its end decides what comes next.
  QTest::mouseClick(repeat, Qt::LeftButton);
  EXPECT_EQ(s_->playback->queue().state().repeatMode, QueueRepeatMode::repeatAll);
  QTest::mouseClick(repeat, Qt::LeftButton);
  EXPECT_EQ(s_->playback->queue().state().repeatMode, QueueRepeatMode::repeatOne);
  EXPECT_TRUE(repeat->property("on").toBool());
  // The repeat is a new page for the same download, so the old and the new page use the same
  // registry id. The old page's clean-up must therefore not remove the new page's player or its
  // claim.
  ASSERT_TRUE(runUntil([&] { return topAudio() && topAudio() != screen && topAudio()->isReady(); }, 20s));
  EXPECT_EQ(topAudio()->download().id, clip.id);
  // The outgoing page let go of its own instance only, and left the claim to the new page.
  EXPECT_TRUE(runUntil([&] { return s_->layer->pageCount() == 1; }, 2s));
  // Leaves time for late clean-up by the old page, which would otherwise strike only after the
  // checks below.
  QTest::qWait(100);
  EXPECT_EQ(s_->playback->manager().registeredIds(), QStringList{AudioPlayerScreen::registryId(clip.id)});
  EXPECT_EQ(s_->playback->manager().registeredPlayer(AudioPlayerScreen::registryId(clip.id)), topAudio()->player());
  EXPECT_FALSE(topAudio()->player()->isDisposed());
  EXPECT_TRUE(s_->playback->session().state().owns(PlaybackSurfaceKind::expanded, clip.id));
  // Moves off repeat-one, which `TearDown` does not do itself: it empties the queue and leaves the
  // mode as it is.
  s_->playback->queue().cycleRepeatMode();
}

TEST_F(AudioPlayerPageTest, TheMiniPlayerTakesTheRunningInstanceOnceAndThePageFadesAway) {
  const downloads::DownloadEntity clip = record(AudioClips::shared().longM4a, QStringLiteral("mini.m4a"));
  auto left = std::make_shared<std::optional<PlayerHandoffResult>>();
  AudioPlayerScreenInputs inputs;
  inputs.download = clip;
  AudioPlayerScreen* screen = open(inputs, left, true);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  const std::shared_ptr<MediaPlayer> player = screen->player();
  QTest::qWait(350);
  QWidget* button = screen->view()->find("audio_open_mini_player");
  ASSERT_TRUE(button->isVisible());
  // Starts the hand-over by the real button. The direct call on the next line arrives before the
  // first has finished and must not produce a second mini player, hence the exact count of one
  // below.
  QTest::mouseClick(button, Qt::LeftButton);
  screen->openMiniPlayer();  // a second ask while the first runs
  ASSERT_TRUE(runUntil([&] { return left->has_value(); }, 5s));
  ASSERT_EQ(s_->miniPlayers.size(), 1u);
  EXPECT_EQ(s_->miniPlayers[0].player, player);
  EXPECT_EQ(s_->miniPlayers[0].downloadId, idOf(clip.id));
  // The player now belongs to another surface, so whoever opened the page must not resume it. It
  // was still running at that moment, which the next line checks.
  EXPECT_FALSE((*left)->mayResume);
  EXPECT_TRUE((*left)->wasPlaying);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The player has to be moved from the page's id to the mini player's, with no entry left under
  // the old one. `TearDown` unregisters it, as no page owns it any longer.
  EXPECT_EQ(s_->playback->manager().registeredIds(),
            QStringList{PlayerOverlayLifecycleService::audioMiniPlayerId(idOf(clip.id))});
  EXPECT_EQ(s_->playback->manager().registeredPlayer(PlayerOverlayLifecycleService::audioMiniPlayerId(idOf(clip.id))), player);
  EXPECT_TRUE(s_->playback->session().state().owns(PlaybackSurfaceKind::miniPlayer, clip.id));
  // Playback went on through the hand-off.
  EXPECT_FALSE(player->isDisposed());
  EXPECT_TRUE(player->playing().dataOrNull().value_or(false));
}

TEST_F(AudioPlayerPageTest, ArtworkFromTheThumbnailOrTheGradientWhenItIsMissingOrCorrupt) {
  struct Case {
    std::optional<QString> thumbnail;
    bool picture;
  } cases[] = {{AudioClips::shared().picture, true}, {AudioClips::shared().corrupt, false},
               {s_->dir.filePath(QStringLiteral("no-such.png")), false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    downloads::DownloadEntity clip = record(AudioClips::shared().shortMp3, QStringLiteral("art.mp3"));
    // Changed on the entity in memory alone; the stored row keeps no thumbnail. The page is
    // expected to draw from the entity it is given.
    clip.thumbnail = c.thumbnail;
    AudioPlayerScreen* screen = openReady(clip);
    QWidget* artwork = screen->view()->artwork();
    auto* image = artwork->findChild<controls::AppCachedImage*>(QStringLiteral("audio_player_artwork_image"));
    if (c.picture) {
      ASSERT_TRUE(image);
      EXPECT_TRUE(runUntil([&] { return image->state() == controls::AppCachedImage::State::image; }, 5s));
    } else {
      // A corrupt or missing picture is known to be bad only after loading has been tried, so the
      // wave is waited for rather than expected at once.
      EXPECT_TRUE(runUntil([&] {
        QWidget* wave = artwork->findChild<QWidget*>(QStringLiteral("audio_player_default_wave_artwork"));
        return wave && wave->isVisible();
      }, 5s)) << (c.thumbnail ? c.thumbnail->toStdString() : "none");
    }
    leave(screen);
    ASSERT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
  }
}

// A song without a stored thumbnail that shows has the picture inside its file; one without a
// picture keeps the default artwork.
TEST_F(AudioPlayerPageTest, ASongsEmbeddedCoverIsItsArtworkWhenNoStoredThumbnailShows) {
  core::ContainedProcessSettings processes;
  processes.launcherPath = testing::hostExecutable();
  // The first argument finds ffmpeg when the source asks for it, and the second names the program
  // that launches it in a contained process. The source is shared because each page's cover
  // callback keeps a copy.
  auto ffmpeg = std::make_shared<FFmpegDatasource>(
      []() -> QCoro::Task<std::optional<QString>> { co_return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); },
      processes);
  struct Case {
    QString clip;
    bool cover;
    std::optional<QString> storedThumbnail;
  } cases[] = {{AudioClips::shared().coveredMp3, true, std::nullopt},
               {AudioClips::shared().shortMp3, false, std::nullopt},
               // The stored picture's file is gone: the song's own cover, not the default artwork.
               {AudioClips::shared().coveredMp3, true, s_->dir.filePath(QStringLiteral("deleted-thumbnail.jpg"))}};
  for (const Case& c : cases) {
    downloads::DownloadEntity clip = record(c.clip, QStringLiteral("song.mp3"));
    // No remote thumbnail in any case, so only the local path varies: missing, or pointing to a
    // file that is not there.
    clip.thumbnail = std::nullopt;
    clip.localThumbnailPath = c.storedThumbnail;
    AudioPlayerScreenDependencies deps = dependencies();
    deps.embeddedCover = [ffmpeg](QString path) { return ffmpeg->extractCoverArt(std::move(path)); };
    AudioPlayerScreenInputs inputs;
    inputs.download = clip;
    // Built by hand instead of through `open`, because that helper would not pass on the cover
    // callback added above.
    auto* screen = new AudioPlayerScreen(std::move(inputs), std::move(deps));
    push(screen, {});
    ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
    QWidget* artwork = screen->view()->artwork();
    // The colour in the middle of the artwork as it is drawn, or an invalid colour when nothing
    // could be grabbed.
    const auto middle = [&] {
      const QImage shot = artwork->grab().toImage();
      return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() / 2);
    };
    if (c.cover) {
      EXPECT_TRUE(runUntil([&] { return artwork->findChild<QWidget*>(QStringLiteral("audio_player_embedded_cover")) != nullptr; }, 10s));
      const QColor seen = middle();
      // The cover was filled with red 208 and green 32. The limits leave room for scaling and
      // compression but still rule out the wave artwork's being taken for it by name alone.
      EXPECT_GT(seen.red(), 170) << seen.name().toStdString();
      EXPECT_LT(seen.green(), 80) << seen.name().toStdString();
    } else {
      // A missing cover means something only once no ffmpeg process is still at work on it.
      ASSERT_TRUE(runUntil([&] { return ffmpeg->runningProcesses() == 0; }, 10s));
      QCoreApplication::processEvents();
      EXPECT_EQ(artwork->findChild<QWidget*>(QStringLiteral("audio_player_embedded_cover")), nullptr);
      QWidget* wave = artwork->findChild<QWidget*>(QStringLiteral("audio_player_default_wave_artwork"));
      EXPECT_TRUE(wave && wave->isVisible());
    }
    leave(screen);
    ASSERT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
  }
}

TEST_F(AudioPlayerPageTest, WithoutADurationTheSeekBarTakesNoInput) {
  // A view alone, without page, player or file, so the times are exactly those the test sets.
  downloads::DownloadEntity clip;
  clip.filename = QStringLiteral("stream.mp3");
  AudioPlayerView view(clip, core::Brand::tarnu);
  view.resize(600, 700);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  std::vector<qint64> seeks;
  QObject::connect(&view, &AudioPlayerView::seekRequested, [&](qint64 target) { seeks.push_back(target); });
  AudioTimeline* timeline = view.timeline();
  // With no length a click cannot be turned into a position, so the bar has to ignore it and emit
  // nothing.
  view.setTimes(0, 0);
  EXPECT_FALSE(timeline->seekable());
  QTest::mouseClick(timeline, Qt::LeftButton, {}, timeline->barRect().center());
  EXPECT_TRUE(seeks.empty());
  view.setTimes(0, 40000);
  // The middle of the bar is half of 40000 ms. The 400 ms allowed are 1 % of the length, for the
  // rounding of a pixel to a time.
  QTest::mouseClick(timeline, Qt::LeftButton, {}, timeline->barRect().center());
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_NEAR(double(seeks[0]), 20000, 400);
}

// While playback waits for the player's cache, a thin bar runs across the page.
TEST_F(AudioPlayerPageTest, WhilePlaybackWaitsForTheCacheAThinBarRunsAcross) {
  // Under the application's style, which gives progress bars a floor of their own.
  theme::AppTheme::apply(theme::AppTheme::themeFor(theme::Brightness::light, false, core::Brand::tarnu), false);
  downloads::DownloadEntity clip;
  clip.filename = QStringLiteral("song.m4a");
  AudioPlayerView view(clip, core::Brand::tarnu);
  view.resize(600, 700);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // Found by name while still hidden: the bar exists from the start and is shown and hidden, not
  // created when buffering begins.
  auto* bar = view.findChild<QWidget*>(QStringLiteral("audio_player_buffering"));
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->isVisible());
  view.setBuffering(true);
  EXPECT_TRUE(bar->isVisible());
  // Once the column has laid it out.
  EXPECT_TRUE(runUntil([&] { return bar->height() == 2; }, 2s)) << bar->height();
  view.setBuffering(false);
  EXPECT_FALSE(bar->isVisible());
}

// One page is resized through all cases, so it also shows that the layout switches back and forth
// and does not depend on the size it was opened with.
TEST_F(AudioPlayerPageTest, LayoutFollowsTheAreaBelowTheTopBar) {
  const downloads::DownloadEntity clip = record(AudioClips::shared().shortMp3, QStringLiteral("layout.mp3"),
                                                QStringLiteral(R"([{"title":"Only","startTime":0,"endTime":2}])"));
  AudioPlayerScreen* screen = openReady(clip);
  AudioPlayerView* view = screen->view();
  // The pairs sit on the two limits. A window of 771 gives an area of 719 and the low layout,
  // while 772 gives 720 and the tall one. At a width of 483 the secondary row wraps; at 484 it
  // fits.
  struct Case {
    int width, height;  // the window; the area is 52 less high
    bool tall;
    int artwork;
    bool wrapped;
  } cases[] = {
      {900, 771, false, 359, false}, {900, 772, true, 300, false}, {400, 772, true, 300, true},
      {483, 772, true, 300, true},   {484, 772, true, 300, false}, {1700, 1400, true, 360, false},
      {380, 560, false, 160, true},
  };
  for (const Case& c : cases) {
    s_->window->resize(c.width, c.height);
    // Until the page has been laid out for the area: the X server's answer to the last case's
    // resize can still arrive and size the window back for a moment.
    const auto laidOut = [&] {
      return view->contentArea()->height() == c.height - 52 && view->width() == c.width &&
             view->metrics().isTall() == c.tall && view->artwork()->width() == c.artwork &&
             view->secondaryWrapped() == c.wrapped;
    };
    ASSERT_TRUE(runUntil([&] { return view->contentArea()->height() == c.height - 52 && view->width() == c.width; }, 3s))
        << c.width << "x" << c.height;
    // The result is ignored on purpose: if the layout does not settle, the separate checks below
    // say which part of it is wrong.
    runUntil(laidOut, 3s);
    EXPECT_EQ(view->contentArea()->height(), c.height - 52) << c.width << "x" << c.height;
    EXPECT_EQ(view->metrics().isTall(), c.tall) << c.height;
    EXPECT_EQ(view->artwork()->width(), c.artwork) << c.width << "x" << c.height;
    EXPECT_EQ(view->artwork()->height(), c.artwork);
    EXPECT_EQ(view->secondaryWrapped(), c.wrapped) << c.width;
  }
  // One chapter from 0: the picker shows its title and a menu of one checked entry.
  QPushButton* chapters = view->timeline()->chapterButton();
  ASSERT_TRUE(chapters);
  EXPECT_TRUE(chapters->isVisible());
  // The full title is read from a property, so the check does not depend on how much of it the
  // button has room to show.
  EXPECT_EQ(view->find("audio_player_current_chapter")->property("fullText").toString(), QStringLiteral("Only"));
  QTest::mouseClick(chapters, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return view->timeline()->chapterMenu()->isVisible(); }, 2s));
  const QList<QWidget*> entries = view->timeline()->chapterEntries();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_TRUE(entries[0]->property("checked").toBool());
  view->timeline()->chapterMenu()->close();
}

// `count` chapters 1 s apart over the 40 s song, each titled `title` and its number; the one at
// `longAt` gets a title of 160 letters.
QString audioChapterList(int count, const QString& title, int longAt = -1) {
  QJsonArray list;
  for (int i = 0; i < count; ++i) {
    // The long text is 46 letters repeated four times, 184 in all, and cut to 160.
    const QString name = i == longAt
                             ? QStringLiteral("A very long chapter title that goes on and on ").repeated(4).left(160)
                             : QStringLiteral("%1 %2").arg(title).arg(i + 1);
    // Each chapter begins where the one before ends, so index 2 runs from 2 to 3 s. That makes a
    // chapter's index its start in seconds, which the seek checks rely on.
    list.append(QJsonObject{{"title", name}, {"startTime", double(i)}, {"endTime", double(i + 1)}});
  }
  return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

TEST_F(AudioPlayerPageTest, TheChapterMenuStaysWithinItsBoundsAndItsEntriesSeek) {
  // Entries are 48 high and the menu at most 420. Three need 144 and six need 288, so both fit;
  // thirty need 1440 and scroll. The short titles end at the least width, and the 160-letter one
  // reaches the greatest.
  struct Case {
    int count;
    const char* title;
    int longAt;
    bool scrolls;
    int width;  // 0: anything within the bounds
  } cases[] = {
      {3, "Part", -1, false, 280},
      {30, "Part", 12, true, 420},
      {6, "A chapter with a name of middling length", -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const downloads::DownloadEntity clip =
        record(AudioClips::shared().longM4a, QStringLiteral("menu%1.m4a").arg(c.count),
               audioChapterList(c.count, QString::fromLatin1(c.title), c.longAt));
    AudioPlayerScreen* screen = openReady(clip);
    AudioTimeline* timeline = screen->view()->timeline();
    QTest::mouseClick(timeline->chapterButton(), Qt::LeftButton);
    QMenu* menu = timeline->chapterMenu();
    ASSERT_TRUE(runUntil([&] { return menu->isVisible(); }, 2s));
    EXPECT_GE(menu->width(), 280);
    EXPECT_LE(menu->width(), 420);
    if (c.width) EXPECT_EQ(menu->width(), c.width);
    EXPECT_LE(menu->height(), 420);
    const QList<QWidget*> entries = timeline->chapterEntries();
    ASSERT_EQ(entries.size(), c.count);
    for (QWidget* entry : entries) EXPECT_EQ(entry->height(), 48);
    auto* scroll = menu->findChild<QScrollArea*>(QStringLiteral("audio_player_chapters_scroll"));
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, c.scrolls);
    // Without scrolling the list must be exactly as high as its entries, with no empty strip below
    // the last.
    if (!c.scrolls) EXPECT_EQ(scroll->height(), c.count * 48);
    // Only the current chapter (the first, at 0 s) carries the check mark, and the keyboard starts there.
    EXPECT_TRUE(entries[0]->property("checked").toBool());
    for (qsizetype i = 1; i < entries.size(); ++i) EXPECT_FALSE(entries[i]->property("checked").toBool());
    ASSERT_TRUE(runUntil([&] { return entries[0]->hasFocus(); }, 2s));
    // Down twice and Return chooses the third chapter.
    QTest::keyClick(entries[0], Qt::Key_Down);
    // The key goes to whichever entry has the focus now, since the first press has moved it on.
    // Sending both to entry 0 would not show that the focus travels.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), entries[2]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(runUntil([&] { return !menu->isVisible(); }, 2s));
    EXPECT_TRUE(settlesAt(screen, 2000));
    if (c.scrolls) {
      // An entry beyond the first screenful, reached by scrolling, is chosen by a click.
      QTest::mouseClick(timeline->chapterButton(), Qt::LeftButton);
      ASSERT_TRUE(runUntil([&] { return menu->isVisible(); }, 2s));
      // The entries are fetched anew after the menu has been opened again, rather than taken from
      // the earlier list.
      QWidget* far = timeline->chapterEntries().at(25);
      auto* area = menu->findChild<QScrollArea*>(QStringLiteral("audio_player_chapters_scroll"));
      // Scrolls the entry into view first, as a user would have to before clicking it.
      area->ensureWidgetVisible(far);
      QApplication::processEvents();
      // The check mark has followed the playback: the position is 2 s after the keyboard choice,
      // so the third chapter is now the current one.
      EXPECT_TRUE(timeline->chapterEntries().at(2)->property("checked").toBool());
      QTest::mouseClick(far, Qt::LeftButton, {}, QPoint(20, 24));
      EXPECT_TRUE(runUntil([&] { return !menu->isVisible(); }, 2s));
      EXPECT_TRUE(settlesAt(screen, 25000));
    }
    leave(screen);
  }
}

TEST_F(AudioPlayerPageTest, PicturesOfTheChapterMenuWithThirtyChaptersLightAndDark) {
  downloads::DownloadEntity clip = record(AudioClips::shared().longM4a, QStringLiteral("Menu Session.m4a"),
                                          audioChapterList(30, QStringLiteral("Chapter"), 19));
  clip.title = QStringLiteral("Menu Session");
  for (const theme::Brightness brightness : {theme::Brightness::light, theme::Brightness::dark}) {
    theme::AppTheme::apply(theme::AppTheme::themeFor(brightness, false, core::Brand::tarnu), false);
    AudioPlayerScreen* screen = openReady(clip);
    AudioTimeline* timeline = screen->view()->timeline();
    // Goes to 20 s, the start of the 21st chapter. Its neighbour above is the one with the long
    // title, so the opened menu shows both the check mark and a shortened title.
    key(Qt::Key_5, QStringLiteral("5"));
    ASSERT_TRUE(settlesAt(screen, 20000));
    QTest::mouseClick(timeline->chapterButton(), Qt::LeftButton);
    ASSERT_TRUE(
        runUntil([&] { return timeline->chapterMenu()->isVisible() && !timeline->chapterEntries().isEmpty(); }, 2s));
    QTest::qWait(100);
    const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("audio_player")));
    dir.mkpath(QStringLiteral("."));
    const QString name = brightness == theme::Brightness::dark ? QStringLiteral("chapter_menu_dark")
                                                               : QStringLiteral("chapter_menu_light");
    // The menu is a window of its own and would be missing from a grab of the main window, so the
    // whole screen is taken.
    EXPECT_TRUE(
        QGuiApplication::primaryScreen()->grabWindow(0).toImage().save(dir.filePath(name + QStringLiteral(".png"))));
    timeline->chapterMenu()->close();
    leave(screen);
  }
  // The theme applies to the whole application, so the light one is put back for the tests that
  // follow.
  theme::AppTheme::apply(theme::AppTheme::themeFor(theme::Brightness::light, false, core::Brand::tarnu), false);
}

// Counts paints per widget.
class AudioPaintCounter final : public QObject {
 public:
  // Keyed by the widget that was painted. One that was not painted has no entry, so going through
  // the map visits exactly those that were.
  QHash<QObject*, int> paints;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints[watched];
    // Returning false lets the event go on to the widget; the counter watches and does not block
    // the painting.
    return false;
  }
};

TEST_F(AudioPlayerPageTest, APositionTickRepaintsOnlyTheTimeline) {
  const downloads::DownloadEntity clip = record(AudioClips::shared().longM4a, QStringLiteral("tick.m4a"));
  AudioPlayerScreen* screen = openReady(clip);
  // The filters go in only after this wait, so paints from the opening transition are not counted.
  QTest::qWait(400);  // past the page's transition
  AudioPaintCounter counter;
  const QList<QWidget*> widgets = screen->findChildren<QWidget*>();
  for (QWidget* widget : widgets) widget->installEventFilter(&counter);
  screen->installEventFilter(&counter);
  AudioTimeline* timeline = screen->view()->timeline();
  for (int i = 1; i <= 5; ++i) {
    // Written straight to the shared state with the player paused, so the position is the only
    // thing that changes. The wait after each step lets its repaint happen before the next.
    state().playerPosition.set(std::chrono::milliseconds(1000 * i));
    QTest::qWait(30);
  }
  EXPECT_EQ(timeline->positionMs(), 5000);
  // At least one, not five, because Qt may merge several update requests into one paint.
  EXPECT_GE(counter.paints.value(timeline), 1);
  for (auto it = counter.paints.begin(); it != counter.paints.end(); ++it) {
    auto* widget = qobject_cast<QWidget*>(it.key());
    // Paints of the timeline's own children are allowed. Any other widget in the list means that a
    // tick costs more than its small area.
    const bool inTimeline = widget == timeline || timeline->isAncestorOf(widget);
    EXPECT_TRUE(inTimeline) << widget->metaObject()->className() << " " << widget->objectName().toStdString();
  }
}

TEST_F(AudioPlayerPageTest, TextsFollowALiveLanguageSwitch) {
  const downloads::DownloadEntity clip = record(AudioClips::shared().shortMp3, QStringLiteral("texts.mp3"));
  // The helper gets a function that builds the view, not a finished one, so it decides under which
  // language a view is made. An empty list means that no text was left behind by the switch.
  const QStringList differences = testing::liveSwitchDifferences([&]() -> QWidget* {
    auto* view = new AudioPlayerView(clip, core::Brand::tarnu);
    view->resize(700, 760);
    return view;
  });
  EXPECT_EQ(differences, QStringList());
}

TEST_F(AudioPlayerPageTest, PicturesAtBothHeightsNarrowInFourBrandsLightDarkAndRightToLeft) {
  downloads::DownloadEntity clip = record(AudioClips::shared().longM4a, QStringLiteral("Evening Session.m4a"),
                                          QString::fromLatin1(kAudioChapters));
  clip.title = QStringLiteral("Evening Session, live from the harbour");
  clip.uploader = QStringLiteral("Some Channel");
  // Exactly enough for 4.2 MiB, so the pictures also show a file size.
  clip.totalBytes = 4404019;
  const downloads::DownloadEntity other = record(AudioClips::shared().shortMp3, QStringLiteral("next.mp3"));
  struct Pass {
    core::Brand brand;
    theme::Brightness brightness;
    bool rtl;
    const char* name;
  } passes[] = {
      {core::Brand::tarnu, theme::Brightness::light, false, "tarnu_light"},
      {core::Brand::tarnu, theme::Brightness::dark, false, "tarnu_dark"},
      {core::Brand::brantiko, theme::Brightness::light, false, "brantiko_light"},
      {core::Brand::brantiko, theme::Brightness::dark, false, "brantiko_dark"},
      {core::Brand::dorvick, theme::Brightness::light, false, "dorvick_light"},
      {core::Brand::dorvick, theme::Brightness::dark, false, "dorvick_dark"},
      {core::Brand::pelmor, theme::Brightness::light, false, "pelmor_light"},
      {core::Brand::pelmor, theme::Brightness::dark, false, "pelmor_dark"},
      {core::Brand::tarnu, theme::Brightness::dark, true, "tarnu_dark_rtl"},
  };
  // The first two heights lie on either side of the switch between the low and the tall layout.
  // The last size adds the narrow, wrapped controls.
  const QSize sizes[] = {{900, 771}, {900, 772}, {400, 772}};  // areas 719 and 720 high; 400 wide
  for (const Pass& pass : passes) {
    theme::AppTheme::apply(theme::AppTheme::themeFor(pass.brightness, false, pass.brand), false);
    // Theme, language and direction are set before the page is built, so it is created under them
    // and not switched over afterwards.
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(pass.rtl ? QStringLiteral("ar") : QStringLiteral("en")));
    QApplication::setLayoutDirection(pass.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    // Set inside the loop, because the `TearDown` at the end of each pass empties the queue. With
    // a second item queued, the queue's buttons appear in the pictures.
    s_->playback->queue().setQueue({clip, other}, 0);
    AudioPlayerScreen* screen = openReady(clip);
    key(Qt::Key_5, QStringLiteral("5"));
    // Any speed other than 1 makes the badge visible, so the pictures include it.
    state().playbackSpeed.set(1.25);
    ASSERT_TRUE(settlesAt(screen, 20000));
    QTest::qWait(350);
    for (const QSize& size : sizes) {
      s_->window->resize(size);
      // The window system may apply a resize late, and the wait keeps a picture from being taken
      // at the previous size.
      ASSERT_TRUE(runUntil([&] { return screen->width() == size.width() && screen->height() == size.height(); }, 3s));
      QTest::qWait(100);
      // The name carries the height of the area, not of the window: a window of 900x771 is filed
      // as 900x719.
      shoot(QStringLiteral("%1_%2x%3").arg(QLatin1String(pass.name)).arg(size.width()).arg(size.height() - 52));
    }
    state().playbackSpeed.set(1.0);
    leave(screen);
    // Called by hand so that the next pass starts with an empty registry and queue and the
    // standard window size. gtest calls it once more after the test, which finds nothing left to
    // close.
    TearDown();
  }
  // Direction, language and theme belong to the application, not to the page, so `TearDown` does
  // not restore them and the test has to.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  theme::AppTheme::apply(theme::AppTheme::themeFor(theme::Brightness::light, false, core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::player
