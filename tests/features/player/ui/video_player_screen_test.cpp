// The full-window video player as a page of a real window: real libmpv on clips ffmpeg made,
// drawn with Mesa's software GL, watch positions in a real preference file and the watched flag
// in a real database. One window and one page layer serve every test.

#include "core/backend/analytics_service.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/records/download_status.h"
#include "features/player/public/media_player.h"
#include "features/player/mpv_library.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "core/process/contained_process_runner.h"
#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/domain/trim_video_use_case.h"
#include "features/player/ui/keyboard_shortcuts_dialog.h"
#include "features/player/ui/media_info_dialog.h"
#include "features/player/ui/subtitle_menu_button.h"
#include "features/player/ui/trim_export_dialog.h"
#include "features/player/ui/video_chapters_panel.h"
#include "features/player/ui/video_control_menus.h"
#include "features/player/ui/video_trim_toolbar.h"
#include "features/player/ui/video_controls.h"
#include "features/player/ui/video_seek_bar.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"
#include "core/l10n/localization_layer.h"
#include "core/utils/formatters.h"
#include "features/player/ui/video_player_screen.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/public/watch_progress_service.h"
#include "l10n/app_localizations.h"
#include "features/player/player_test_clips.h"
#include "features/player/player_test_downloads.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "support/visible_texts.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/page_layer.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QProcess>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::player {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using namespace std::chrono_literals;

// The events the screen reports, as it reports them.
class RecordingAnalytics final : public backend::AnalyticsService {
 public:
  // Name and properties are held by value, so an entry stays readable after the page that reported
  // it is gone.
  struct Event {
    QString name;
    backend::AnalyticsProperties properties;
  };
  // Events are kept in the order they arrive and are not cleared between tests, since one recorder
  // serves the whole suite. A test that checks events therefore takes the count beforehand and
  // compares against it.
  void track(const QString& event, const backend::AnalyticsProperties& properties) override {
    events_.push_back({event, properties});
  }
  // The reference is to the live list, which a later track() may grow and move. Take a copy before
  // holding on to single entries while the page keeps running.
  const std::vector<Event>& recorded() const { return events_; }

 private:
  std::vector<Event> events_;
};

// Counts the paint events one widget receives.
class SeekBarPaintCount final : public QObject {
 public:
  // Runs on for as long as the filter is installed. Where a single step is of interest, the test
  // notes the value before it and looks at the difference.
  int paints = 0;

 protected:
  // Returning false passes the event on, so the widget still paints itself; the count only
  // observes. Qt merges several update() calls into one paint event, so a test has to let events
  // run between its steps if each step's repaint is to be counted apart.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Everything the pages of the suite share. Members are destroyed in reverse order of declaration,
// and the order here relies on that: the services go before the database and the store they were
// built on, and the temporary directory that holds their files goes last. `list` and `layer` are
// plain pointers to widgets built on `window`; they are invalid as soon as it is reset.
struct Shared {
  QTemporaryDir dir;
  std::shared_ptr<preferences::PreferenceStore> store;
  std::unique_ptr<database::AppDatabase> db;
  std::unique_ptr<downloads::DownloadLocalDataSource> source;
  std::unique_ptr<PlaybackServicesHolder> playback;
  std::unique_ptr<WatchProgressService> watch;
  std::unique_ptr<QWidget> window;
  QLineEdit* list = nullptr;  // where the focus was before the page
  navigation::PageLayer* layer = nullptr;
  std::shared_ptr<FFmpegDatasource> ffmpeg;
  std::shared_ptr<TrimVideoUseCase> trim;
  // Built with the struct rather than in the suite's setup; dependencies() hands the same recorder
  // to every page.
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  int ffmpegRunsSeen = 0;  // the most runs at one time
};

// Fixture for tests that push a real page onto the suite's one page layer. The costly parts
// (window, store, database, playback services) are made once and live in `s_`; a test changes them
// through its page, and TearDown() brings the shared state back so that the next test starts as if
// alone. A test that alters something TearDown() does not reset has to put it back itself.
class VideoPlayerPageTest : public ::testing::Test {
 protected:
  // Builds the shared parts from the bottom up: store and database first, then the services that
  // take them, and the window with its layer at the end. The asserts leave this function at once,
  // so a failed clip set-up stops everything that would have followed.
  static void SetUpTestSuite() {
    const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
    ASSERT_TRUE(clips.error.isEmpty()) << clips.error.toStdString();
    MediaPlayerOptions options;
    options.audioOutput = QStringLiteral("null");
    // The pages and the take-over test get players without naming options, so the null audio
    // output is set as the default here, before the first of them exists. No sound device is then
    // needed.
    MediaEngine::setDefaultOptions(options);
    s_ = new Shared;
    preferences::PreferenceStore::Options storeOptions;
    storeOptions.filePath = s_->dir.filePath(QStringLiteral("preferences.json"));
    s_->store = awaitTask(preferences::PreferenceStore::open(storeOptions)).dataOrThrow();
    s_->db = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(s_->dir.filePath(QStringLiteral("tarnu.db")), database::holdWalIndexInProcess));
    s_->source = std::make_unique<downloads::DownloadLocalDataSource>(*s_->db);
    s_->playback = std::make_unique<PlaybackServicesHolder>(s_->store);
    // The callback below copies this pointer instead of owning the source. That holds because
    // `source` is declared before `watch` in Shared and so is destroyed after it.
    downloads::DownloadLocalDataSource* records = s_->source.get();
    s_->watch = std::make_unique<WatchProgressService>(s_->store, [records](qint64 id) {
      // The callback is an ordinary function, so the database update runs as a detached coroutine
      // and is finished at some later turn; a test has to wait for the flag. The pointer and the
      // id are passed as parameters, not captured: the lambda object is a temporary that is gone
      // at the end of this statement, while the coroutine frame keeps its own parameters across
      // the co_await.
      core::runDetached([](downloads::DownloadLocalDataSource* r, qint64 id) -> QCoro::Task<void> {
        (void)co_await r->fields().updateIsWatched(id);
      }(records, id), QStringLiteral("[Test]"));
    });
    core::ContainedProcessSettings processes;
    processes.launcherPath = testing::hostExecutable();
    // Looks ffmpeg up on the PATH each time it is asked. When there is none, findExecutable gives
    // an empty string, so the result is an optional holding an empty path and not an empty
    // optional. The datasource and the trim use case both take this one source.
    const FFmpegDatasource::PathSource ffmpegPath = []() -> QCoro::Task<std::optional<QString>> {
      co_return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    };
    s_->ffmpeg = std::make_shared<FFmpegDatasource>(ffmpegPath, processes);
    s_->trim = std::make_shared<TrimVideoUseCase>(s_->ffmpeg, ffmpegPath);
    s_->window = std::make_unique<QWidget>();
    // The tests' pointer positions count on this size. With a width of 900 the middle of the page
    // is near x = 450, so a double tap at (100, 200) is in the left half and goes back rather than
    // forward.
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

  // The order matters. The window goes first and takes the pages still on it along, then the event
  // loop turns once for what they posted, and only then the playback services and ffmpeg objects
  // they used are released. The database is closed through its own task while the loop can still
  // run for it; `delete s_` afterwards removes the rest, the files' directory last.
  static void TearDownTestSuite() {
    s_->window.reset();
    QApplication::processEvents();
    s_->playback.reset();
    s_->trim.reset();
    s_->ffmpeg.reset();
    if (s_->db) EXPECT_TRUE(awaitTask(s_->db->close()).isSuccess());
    delete s_;
    s_ = nullptr;
  }

  // Runs after each test and is also called directly by two tests that open several pages in a row
  // and need the same clean start between them. It must therefore work at any moment when a page
  // may or may not be open, and must leave the window itself usable.
  void TearDown() override {
    // No page outlives its test.
    while (QWidget* page = s_->layer->topPage()) leave(page);
    // processEvents() does not deliver deletions posted with deleteLater() from this loop level,
    // so they are sent explicitly. Without this the pages would live on into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The awaiters of the pages resume on the next turn.
    QCoreApplication::processEvents();
    // Players are unregistered some turns after their page has left. The result is not checked: a
    // test that cares about the registry asserts it itself, and this wait only gives the players
    // up to 5 s to go.
    runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s);
    s_->window->setWindowState(Qt::WindowNoState);
    // A queue left over would make a later test's page move on to another video when its clip
    // ends.
    s_->playback->queue().setQueue({});
    // The holders belong to the playback services and outlive each page, so what one test sets
    // would show in the next. Trim mode, for one, keeps the controls from hiding, which would
    // break the test that waits for them to hide. Volume, speed and the subtitle look are not
    // reset here; the tests that change those through the page or the holders set them back at
    // their end.
    PlayerStateHolders& state = s_->playback->state();
    state.isTrimMode.set(false);
    state.trimStart.set(std::nullopt);
    state.trimEnd.set(std::nullopt);
    state.abRepeatPointA.set(std::nullopt);
    state.abRepeatPointB.set(std::nullopt);
    state.chaptersPanelOpen.set(false);
    state.cinemaMode.set(false);
    state.showControls.set(true);
  }

  // Opens a clip paused and waits until it shows.
  VideoPlayerScreen* openPaused(const downloads::DownloadEntity& clip) {
    // An EXPECT is used below because ASSERT cannot be used in a function that returns a value.
    // The page is thus returned even when it did not become ready in 20 s, and a test that cannot
    // go on without it asserts isReady() again.
    VideoPlayerScreenInputs inputs;
    inputs.download = clip;
    inputs.autoPlay = false;
    VideoPlayerScreen* screen = open(inputs);
    EXPECT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
    QTest::qWait(350);  // past the page's transition
    return screen;
  }

  // Searches the whole tree under `in`, not just its direct children, and gives null when no
  // object has both the name and the type. Callers check the result before using it.
  template <typename T>
  static T* child(QWidget* in, const char* name) {
    return in->findChild<T*>(QString::fromLatin1(name));
  }

  // Moves the pointer in two ways. QTest::mouseMove places it for the window; the event sent
  // directly reaches the widget before this function returns, whatever the platform does with the
  // first. Callers rely on that and check the controls right after the call without waiting. The
  // widget may see the same move twice, which must make no difference to the test.
  static void moveTo(QWidget* widget, QPoint at) {
    QTest::mouseMove(widget, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
  }

  // For popups and dialogs, which are windows of their own and so do not appear in a picture of
  // the main window. Pending events run first so that the latest layout and text are in the
  // picture. An earlier picture of the same name is overwritten, and a failure to write it fails
  // the test.
  static void shootWidget(QWidget* widget, const QString& name) {
    const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("video_player")));
    dir.mkpath(QStringLiteral("."));
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().toImage().save(dir.filePath(name + QStringLiteral(".png"))));
  }

  // Each clip recorded through here goes into the one folder "saved", which lasts for the whole
  // suite. Tests give their clips different file names so that they do not meet each other's
  // files. An empty `clip` is used by the bad-file test for a record whose file is not there.
  downloads::DownloadEntity record(const QString& clip, const QString& name,
                                   std::optional<QString> chaptersJson = std::nullopt) {
    return fixtures::storeCompletedClip(*s_->source, s_->dir.filePath(QStringLiteral("saved")), clip, name, std::move(chaptersJson));
  }

  // Gives each page a fresh set of dependencies on the same shared services. The callbacks reach
  // the layer through the static `s_`, but the queue callback also captures this fixture object,
  // which lives just for one test. Pages must therefore be gone before the test object is, and
  // TearDown() sees to that.
  VideoPlayerScreenDependencies dependencies() {
    VideoPlayerScreenDependencies deps;
    deps.playback = s_->playback.get();
    deps.watchProgress = s_->watch.get();
    deps.ffmpeg = s_->ffmpeg;
    deps.trim = s_->trim;
    deps.analytics = s_->analytics;
    // The result travels through the layer as a std::any. It has to be put in as exactly
    // PlayerHandoffResult, because open() takes it out with an any_cast to that type and would
    // otherwise see nothing.
    deps.leave = [](QWidget* page, const PlayerHandoffResult& result) { return s_->layer->leave(page, result); };
    // Replaces the page instead of pushing another, so the number of pages stays one however long
    // the queue is. The new page gets its dependencies from the same function, and with them this
    // callback, so it can move on to a further item in the same way.
    deps.navigateToQueueItem = [this](QWidget* page, const downloads::DownloadEntity& item) {
      VideoPlayerScreenInputs next;
      next.download = item;
      s_->layer->replace(page, new VideoPlayerScreen(std::move(next), dependencies()));
    };
    return deps;
  }

  // Pushes the page; `left` receives its result once it leaves.
  VideoPlayerScreen* open(VideoPlayerScreenInputs inputs, std::shared_ptr<std::optional<PlayerHandoffResult>> left = {},
                          const std::function<void(VideoPlayerScreenDependencies&)>& adjust = {}) {
    VideoPlayerScreenDependencies deps = dependencies();
    // Runs after the defaults are filled in, so a test can override a single dependency, such as
    // the quick edit or the first-frame limit, and keep the rest.
    if (adjust) adjust(deps);
    auto* screen = new VideoPlayerScreen(std::move(inputs), std::move(deps));
    // The push's task ends when the page has left, so the wait for it runs detached while the test
    // drives the page. `out` is a shared pointer because the coroutine may end after the test's
    // own variables are gone. When the page leaves with no PlayerHandoffResult, any_cast gives
    // null and `left` stays empty, so a test waiting for it fails by its time limit and does not
    // read a made-up result.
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
    // Since the deferred deletions are run before returning, the page pointer is to be treated as
    // dangling afterwards. Read whatever is needed from the page first.
    s_->layer->leave(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Null when the layer is empty and also when its top page is of another type. While one page
  // replaces another the caller has to allow for null.
  static VideoPlayerScreen* top() { return qobject_cast<VideoPlayerScreen*>(s_->layer->topPage()); }

  // Compares the player's own position, playing or paused. If the player has no position, -100000
  // takes its place, which is far outside the tolerance of every target used here: for target 0
  // and tolerance 800 the distance is 100000, so a missing position never passes as the start of
  // the clip.
  static bool playingAt(VideoPlayerScreen* screen, qint64 near, qint64 tolerance) {
    const qint64 at = screen->player()->positionMs().dataOrNull().value_or(-100000);
    return std::llabs(at - near) <= tolerance;
  }

  // The position reaches the target and stays there (a seek reports its target at once).
  static bool settlesAt(VideoPlayerScreen* screen, qint64 near, qint64 tolerance) {
    // Looks twice, 400 ms apart, so a position that was merely announced and then falls back is
    // caught. It is meant for a paused player: one that plays moves on by about 400 ms between the
    // two looks, which alone can use up a tolerance of 400.
    if (!runUntil([&] { return playingAt(screen, near, tolerance); }, 5s)) return false;
    QTest::qWait(400);
    return playingAt(screen, near, tolerance);
  }

  // Sends the press straight to the page, past focus and window activation, and returns after the
  // page has handled it. No release follows, and a page must be on top. It shows what the page
  // does with a key, not that the key would reach it; the keyboard test uses real focus for that.
  // `repeat` marks the event as one from a held key.
  static void key(int k, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
    QKeyEvent press(QEvent::KeyPress, k, modifiers, text, repeat);
    QApplication::sendEvent(top(), &press);
  }

  // Takes the main window with everything inside it, the page and its overlays included. Menus and
  // dialogs are windows of their own and need shootWidget().
  static void shoot(const QString& name) {
    const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("video_player")));
    dir.mkpath(QStringLiteral("."));
    QApplication::processEvents();
    EXPECT_TRUE(s_->window->grab().toImage().save(dir.filePath(name + QStringLiteral(".png"))));
  }

  // Static because the suite's setup and teardown are static and each test runs on a fixture
  // object of its own. It is null before the setup and again after the teardown.
  static Shared* s_;
};

Shared* VideoPlayerPageTest::s_ = nullptr;

// One page from opening to closing: the player is registered, one usage event is sent, the picture
// is drawn, the keys seek and change the volume, and closing gives back the result, the focus and
// the saved position. Each later step builds on the position the step before it left.
TEST_F(VideoPlayerPageTest, OpensPlaysSeeksByKeyAndClosesBackToTheList) {
  downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("keys.mp4"));
  // Set on this copy after the record was stored; the page reports the platform of the entity it
  // is given, and the event check below expects exactly this value.
  clip.platform = QStringLiteral("youtube");
  const std::size_t eventsBefore = s_->analytics->recorded().size();
  // The focus is put in the list first so that the end of the test can tell whether closing the
  // page returned it there.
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
  // One usage event, with the platform and nothing that names what is watched.
  const std::vector<RecordingAnalytics::Event> events = s_->analytics->recorded();
  ASSERT_EQ(events.size(), eventsBefore + 1);
  EXPECT_EQ(events.back().name, QStringLiteral("video_play"));
  EXPECT_EQ(events.back().properties,
            (backend::AnalyticsProperties{{QStringLiteral("platform"), QVariant(QStringLiteral("youtube"))}}));

  // The picture is on screen: not black.
  ASSERT_TRUE(runUntil([&] {
    // The mean grey of every eighth pixel in both directions. A 900 x 600 picture divides by 75 x
    // 112 = 8400, so with whole-number division the sum must reach 176400 for the mean to count as
    // above 20. A black page fails this even with a few bright buttons on it.
    const QImage frame = s_->window->grab().toImage();
    qint64 sum = 0;
    for (int y = 0; y < frame.height(); y += 8)
      for (int x = 0; x < frame.width(); x += 8) sum += qGray(frame.pixel(x, y));
    return sum / ((frame.height() / 8) * (frame.width() / 8)) > 20;
  }, 10s));
  shoot(QStringLiteral("playing_page"));
  // Xvfb's OpenGL draws on the CPU: the page draws through the raster view, and no OpenGL view
  // makes its window one that is composed through OpenGL.
  ASSERT_TRUE(screen->videoOutput());
  // The class is asked for by name, so the test needs neither the OpenGL widget header nor its
  // library.
  EXPECT_FALSE(screen->videoOutput()->view()->inherits("QOpenGLWidget"));
  const QList<QWidget*> widgets = screen->window()->findChildren<QWidget*>();
  EXPECT_TRUE(std::none_of(widgets.begin(), widgets.end(), [](QWidget* w) { return w->inherits("QOpenGLWidget"); }));

  // A held arrow seeks once: the press, then repeats.
  key(Qt::Key_Right);
  // The press seeks by 5 s. Were the five repeats counted too, the position would be 5 + 5 x 5 =
  // 30 s, far outside the tolerance of the check that follows.
  for (int i = 0; i < 5; ++i) key(Qt::Key_Right, {}, {}, true);
  ASSERT_TRUE(settlesAt(screen, 5000, 400)) << screen->player()->positionMs().dataOrNull().value_or(-1);
  key(Qt::Key_5, QStringLiteral("5"));  // half of 40 s
  EXPECT_TRUE(settlesAt(screen, 20000, 400)) << screen->player()->positionMs().dataOrNull().value_or(-1);
  // Back by 10 s from the 20 s just reached. The 10 s position is the one the close result and the
  // saved progress are compared with further down.
  key(Qt::Key_J, QStringLiteral("j"));
  EXPECT_TRUE(settlesAt(screen, 10000, 400)) << screen->player()->positionMs().dataOrNull().value_or(-1);
  key(Qt::Key_Down);
  EXPECT_TRUE(runUntil([&] { return std::abs(screen->player()->volume() - 90) < 0.5; }, 3s));
  key(Qt::Key_S, QStringLiteral("\x13"), Qt::ControlModifier);  // nothing with Control
  // Xvfb has no window manager: the GL view's native window can take the activation away.
  s_->window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(s_->window.get()));
  // The page must own the keyboard before it closes; only then does finding the focus in the list
  // afterwards prove that it was given back.
  ASSERT_TRUE(runUntil([] { return QApplication::focusWidget() == top(); }, 2s));

  key(Qt::Key_Escape, QStringLiteral("\x1b"));
  key(Qt::Key_Escape, QStringLiteral("\x1b"));  // a second close while closing does nothing more
  ASSERT_TRUE(runUntil([&] { return left->has_value(); }, 5s));
  // The page was opened paused and only sought, so it reports the last seek target and that it was
  // not playing.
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

// The styles keep scaled and tinted copies of every icon in the process-wide pixmap cache under
// its source pixmap's key, for as long as the cache has room: a page that paints its icons afresh
// at each opening leaves a new set behind every time. The pixmaps the page's buttons draw are the
// same ones at every opening.
TEST_F(VideoPlayerPageTest, ReopeningThePageDrawsTheSameIconPixmapsAndLeavesNoNewOnes) {
  // Opens and closes the page four times and collects the identities of the pixmaps its buttons
  // draw. Only identities are compared, not pictures: an icon painted anew looks the same but is a
  // different pixmap.
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("reopen.mp4"));
  // Asked at twice the size, an icon hands back its painted source unscaled (a smaller request
  // would give a copy made for that request).
  const auto iconPixmaps = [](QWidget* page) {
    // cacheKey() identifies a pixmap's data, so equal keys mean the same shared source and a set
    // counts distinct ones. Buttons without an icon are left out, as they would all add the key of
    // a null pixmap.
    QSet<qint64> keys;
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
      if (!button->icon().isNull()) keys.insert(button->icon().pixmap(button->iconSize(), 2.0).cacheKey());
    }
    return keys;
  };
  QSet<qint64> first;
  QSet<qint64> all;
  for (int opening = 0; opening < 4; ++opening) {
    VideoPlayerScreen* screen = openPaused(clip);
    ASSERT_TRUE(screen->isReady());
    const QSet<qint64> drawn = iconPixmaps(screen);
    if (opening == 0) first = drawn;
    all.unite(drawn);
    leave(screen);
    // The next opening waits until the last page's player is gone, so that two pages never exist
    // at once and each opening starts alike.
    ASSERT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
  }
  // Guards against an empty result: with no icons found, the comparison below would hold without
  // proving anything.
  EXPECT_GT(first.size(), 5);
  // `all` is the union of the four openings, so it equals the first set only if no later opening
  // brought a new pixmap. With 12 icons and one of them repainted at each opening, it would hold
  // 15, and the message would give (15 - 12) / 3 = 1 new pixmap per reopening.
  EXPECT_EQ(all.size(), first.size()) << "new icon pixmaps per opening: " << (all.size() - first.size()) / 3.0;
}

// A position tick changes the time, the bar and nothing else: the buttons beside them keep their
// picture (over the video each repaint of the controls costs a repaint of the whole layer).
TEST_F(VideoPlayerPageTest, PositionTicksLeaveThePlayAndVolumeButtonsUnpainted) {
  // The clip stays paused so that the position changes come from this test alone. The ticks are
  // written into the position holder, as the page's listeners see them, and the paints of two
  // buttons beside the time are counted meanwhile.
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("ticks.mp4"));
  VideoPlayerScreen* screen = openPaused(clip);
  ASSERT_TRUE(screen->isReady());
  PlayerStateHolders& state = s_->playback->state();
  // A hidden widget receives no paint events, so hidden controls would make the count zero for the
  // wrong reason.
  state.showControls.set(true);
  auto* play = screen->findChild<QToolButton*>(QStringLiteral("video_player_play_button"));
  auto* volume = screen->findChild<QToolButton*>(QStringLiteral("video_player_volume_button"));
  ASSERT_TRUE(play && volume);
  ASSERT_TRUE(runUntil([&] { return play->isVisible() && volume->isVisible(); }, 5s));
  QCoreApplication::processEvents();
  // The paused clip's first frame and the buttons' first picture may still be on their way on a
  // loaded machine: wait for the frame, then paint everything due now.
  const std::shared_ptr<VideoOutput> output = screen->videoOutput();
  ASSERT_TRUE(output);
  ASSERT_TRUE(runUntil([&] { return output->renderedFrames() > 0; }, 20s));
  screen->window()->repaint();
  // A video frame repaints the whole picture under the controls with the window's next update:
  // such paints are the frame's, and counted apart.
  int framesRequested = 0;
  // The handler refers to a local counter, and the page with its output lives on until TearDown().
  // The connection is therefore kept and cut before the counter goes out of scope.
  const QMetaObject::Connection frames =
      QObject::connect(output.get(), &VideoOutput::frameRequested, [&] { ++framesRequested; });
  SeekBarPaintCount playPaints, volumePaints;
  play->installEventFilter(&playPaints);
  volume->installEventFilter(&volumePaints);
  // Events run after each tick because Qt would otherwise merge the repaints of all 20 into one
  // and hide exactly what is looked for. The positions go from 1000 to 2900 ms in steps of 100.
  for (int tick = 0; tick < 20; ++tick) {
    state.playerPosition.set(std::chrono::milliseconds(1000 + tick * 100));
    QCoreApplication::processEvents();
  }
  play->removeEventFilter(&playPaints);
  volume->removeEventFilter(&volumePaints);
  QObject::disconnect(frames);
  // In a long run of window tests one repaint of the whole window from elsewhere may fall inside
  // the ticks; a button painted again by the ticks themselves is painted on each of the 20.
  EXPECT_LE(playPaints.paints, framesRequested + 1);
  EXPECT_LE(volumePaints.paints, framesRequested + 1);
  // A real change still shows.
  const qint64 loud = volume->icon().pixmap(volume->iconSize(), 2.0).cacheKey();
  state.playerVolume.set(0.0);
  EXPECT_TRUE(runUntil([&] { return volume->icon().pixmap(volume->iconSize(), 2.0).cacheKey() != loud; }, 2s));
  // The holder outlives the page and TearDown() does not reset the volume.
  state.playerVolume.set(1.0);
}

// Pointer activity over the picture asks the controls to show on every move: the round play
// button in the middle keeps its picture until playing or pausing changes it.
TEST_F(VideoPlayerPageTest, PointerActivityLeavesTheRoundPlayButtonUnpainted) {
  // The same way of counting as in the test of position ticks, for the button in the middle and
  // for repeated requests to show the controls. The clip is paused, so no change of state gives
  // the button a reason to repaint.
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("pointer.mp4"));
  VideoPlayerScreen* screen = openPaused(clip);
  ASSERT_TRUE(screen->isReady());
  s_->playback->state().showControls.set(true);
  auto* round = child<QToolButton>(screen, "video_player_center_play_pause");
  ASSERT_TRUE(round);
  ASSERT_TRUE(runUntil([&] { return round->isVisible(); }, 5s));
  const std::shared_ptr<VideoOutput> output = screen->videoOutput();
  ASSERT_TRUE(output);
  ASSERT_TRUE(runUntil([&] { return output->renderedFrames() > 0; }, 20s));
  screen->window()->repaint();
  int framesRequested = 0;
  const QMetaObject::Connection frames =
      QObject::connect(output.get(), &VideoOutput::frameRequested, [&] { ++framesRequested; });
  SeekBarPaintCount paints;
  round->installEventFilter(&paints);
  for (int move = 0; move < 20; ++move) {
    // Asks for the controls directly, 20 times, with the events run in between so that repaints
    // cannot merge. This is quicker and steadier than moving a real pointer.
    screen->controls()->showControls();
    QCoreApplication::processEvents();
  }
  round->removeEventFilter(&paints);
  QObject::disconnect(frames);
  EXPECT_LE(paints.paints, framesRequested + 1);
  // Playing still turns it into the pause button.
  const QString playTip = round->toolTip();
  ASSERT_TRUE(awaitTask(screen->player()->play()).isSuccess());
  EXPECT_TRUE(runUntil([&] { return round->toolTip() != playTip; }, 5s));
  EXPECT_EQ(round->toolTip(), l10n::translate(QStringLiteral("player.pause")));
}

// Sorts the window's updates while a video plays: those that drew a new frame of the video, and
// of them the ones that painted the seek bar as well (Qt then repaints the whole layer of
// controls over the picture with the frame).
class FrameAndBarUpdates final : public QObject {
 public:
  // Meant to be installed on the application object, so it sees the events of all widgets, those
  // of the OpenGL view included. An update request to `window` marks the start of a new update:
  // the paints since the last one are then sorted and the flags cleared. `bar` and `window` are
  // only compared by address.
  FrameAndBarUpdates(QWidget* window, QWidget* bar) : window_(window), bar_(bar) {}
  // `sharedUpdates` is a part of `barUpdates`, not a separate group: an update that painted both
  // bar and frame raises both. Updates without the bar count in neither.
  int barUpdates = 0, sharedUpdates = 0;

  // The last update has no update request after it to end it, so it has to be ended by hand once
  // the filter is removed. Without this call its paints would be lost.
  void close() { endUpdate(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt sends the request before the paints it leads to. Ending the previous update here, ahead
    // of looking at paints, puts each paint into the update it belongs to.
    if (event->type() == QEvent::UpdateRequest && watched == window_) endUpdate();
    if (event->type() != QEvent::Paint) return false;
    if (watched == bar_) barPainted_ = true;
    else if (watched->inherits("QOpenGLWidget")) framePainted_ = true;
    return false;
  }

 private:
  void endUpdate() {
    // An update may paint the bar several times, yet it counts once, since flags and not paints
    // are summed up.
    if (barPainted_) ++barUpdates;
    if (barPainted_ && framePainted_) ++sharedUpdates;
    barPainted_ = framePainted_ = false;
  }

  QWidget* window_;
  QWidget* bar_;
  bool barPainted_ = false, framePainted_ = false;
};

// While the video plays, the moving seek bar is painted in window updates of its own rather than
// with the video's frames, so that its repaints do not repaint every bar and button over the
// picture.
TEST_F(VideoPlayerPageTest, WhilePlayingTheSeekBarRepaintsApartFromTheVideoFrames) {
  // The OpenGL view's case, as on a machine whose OpenGL is a graphics card's.
  struct OpenGlViewChosen {
    // Set before the page opens, because the kind of view is settled when its output is made. The
    // destructor goes back to the platform's own answer even when an assert leaves the test early;
    // otherwise every later page would use the OpenGL view.
    OpenGlViewChosen() { VideoOutput::setOpenGlDrawsInSoftware(false); }
    ~OpenGlViewChosen() { VideoOutput::setOpenGlDrawsInSoftware(std::nullopt); }
  } chosen;
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("pace.mp4"));
  VideoPlayerScreen* screen = openPaused(clip);
  ASSERT_TRUE(screen->isReady());
  PlayerStateHolders& state = s_->playback->state();
  state.showControls.set(true);
  auto* bar = child<QWidget>(screen, "video_seek_bar");
  ASSERT_TRUE(bar);
  ASSERT_TRUE(runUntil([&] { return bar->isVisible(); }, 5s));
  ASSERT_TRUE(awaitTask(screen->player()->play()).isSuccess());
  const std::shared_ptr<VideoOutput> output = screen->videoOutput();
  ASSERT_TRUE(output);
  // Waits for at least three frames beyond those already drawn, so that the count below begins
  // with a video that is truly running and not with its start.
  const int firstFrames = output->renderedFrames();
  ASSERT_TRUE(runUntil([&] { return output->renderedFrames() > firstFrames + 2; }, 20s));
  FrameAndBarUpdates updates(screen->window(), bar);
  qApp->installEventFilter(&updates);
  int ticks = 0;
  auto listener = state.playerPosition.listen([&ticks](const auto&) { ++ticks; });
  // Pointer activity keeps the controls shown meanwhile.
  EXPECT_TRUE(runUntil([&] {
    screen->controls()->showControls();
    return ticks >= 20;
  }, 30s));
  qApp->removeEventFilter(&updates);
  updates.close();
  // With too few updates of the bar the share below would mean little, so at least ten are
  // required first.
  ASSERT_GE(updates.barUpdates, 10) << "ticks: " << ticks;
  // A frame late on a loaded machine may leave a drawing overdue, to be painted with it.
  EXPECT_LE(updates.sharedUpdates * 4, updates.barUpdates) << "seek bar updates: " << updates.barUpdates;
}

// Two openings with a saved position. 8000 of 40000 ms is a fifth of the clip and is resumed;
// 36800 of 40000 counts as finished, so the clip starts at 0.
TEST_F(VideoPlayerPageTest, ResumesASavedPositionButNotANearlyFinishedOne) {
  struct Case {
    qint64 saved;
    qint64 expected;
  } cases[] = {{8000, 8000}, {36800, 0}};  // 92 % of 40 s starts over
  for (const Case& c : cases) {
    const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("resume.mp4"));
    // The length is saved along with the position because the choice between resuming and starting
    // over depends on the share that was watched, not on the time alone.
    s_->watch->savePosition(clip.id, c.saved, 40000);
    VideoPlayerScreenInputs inputs;
    inputs.download = clip;
    inputs.autoPlay = false;
    VideoPlayerScreen* screen = open(inputs);
    ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s)) << c.saved;
    // The page is paused, so it stays where it was opened. The tolerance of 800 ms covers a seek
    // that does not land exactly on the saved time and is still far from telling 8000 and 0 apart
    // wrongly.
    EXPECT_TRUE(runUntil([&] { return playingAt(screen, c.expected, 800); }, 5s)) << c.saved;
    leave(screen);
    ASSERT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
  }
}

// While playback waits for the player's cache, a ring sits in the middle of the picture; it goes
// when playback goes on.
TEST_F(VideoPlayerPageTest, WhilePlaybackWaitsForTheCacheARingShowsInTheMiddle) {
  // No real stall is produced: the test sets the buffering holder, as the player would, and checks
  // what the page makes of it.
  const downloads::DownloadEntity clip =
      record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("buffering.mp4"));
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.autoPlay = false;
  VideoPlayerScreen* screen = open(inputs);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  auto* ring = screen->findChild<QWidget*>(QStringLiteral("video_player_buffering"));
  ASSERT_NE(ring, nullptr);
  EXPECT_FALSE(ring->isVisible());
  PlayerStateHolders& state = s_->playback->state();
  state.isBuffering.set(true);
  ASSERT_TRUE(runUntil([&] { return ring->isVisible(); }, 2s));
  // The ring's geometry is in its parent's coordinates and is compared with the page's own
  // rectangle. QRect::center() rounds to whole pixels, so ring and page may differ by one when one
  // of their sizes is even and the other odd.
  EXPECT_LE(std::abs(ring->geometry().center().x() - screen->rect().center().x()), 1);
  EXPECT_LE(std::abs(ring->geometry().center().y() - screen->rect().center().y()), 1);
  state.isBuffering.set(false);
  // No wait here, unlike at showing: the ring has to be hidden by the time the holder's set()
  // returns.
  EXPECT_FALSE(ring->isVisible());
  leave(screen);
  ASSERT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
}

// Each case ends in the error view with its own message, with the controls hidden, no player
// registered and no usage event sent. The cases without a file must say that the file is missing;
// a file that is there but cannot be played says that opening failed.
TEST_F(VideoPlayerPageTest, BadFilesEndInTheLoadErrorViewWithNothingRegistered) {
  const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
  // An empty `clip` means that no file is there. `fifo` replaces the file by a named pipe of the
  // same name once the record is stored.
  struct Case {
    QString clip;
    QString name;
    QString message;
    bool fifo = false;
  } cases[] = {
      {QString(), QStringLiteral("gone.mp4"), l10n::AppLocalizations::playerFileNotFound()},
      // A name far wider than the page, with nowhere to wrap.
      {QString(), QString(200, QLatin1Char('n')) + QStringLiteral("-end.mp4"), l10n::AppLocalizations::playerFileNotFound()},
      {QString(), QStringLiteral("pipe.mp4"), l10n::AppLocalizations::playerOpenFailed(), true},  // never opened
      {clips.empty, QStringLiteral("empty.mp4"), l10n::AppLocalizations::playerOpenFailed()},
      {clips.text, QStringLiteral("words.mkv"), l10n::AppLocalizations::playerOpenFailed()},
      {clips.truncated, QStringLiteral("cut.mp4"), l10n::AppLocalizations::playerOpenFailed()},
  };
  const std::size_t eventsBefore = s_->analytics->recorded().size();
  for (const Case& c : cases) {
    VideoPlayerScreenInputs inputs;
    inputs.download = record(c.clip, c.name);
    if (c.fifo) {
      // mkfifo fails if the name is taken, so whatever is at the path is removed first. Opening a
      // pipe that nobody writes to blocks the reader, which is why the page has to turn it down
      // before anything opens it; if it did open it, this case would run into the time limit.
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
    // The file's name fits on its line: elided in the middle, so its start and extension show.
    auto* file = view->findChild<QLabel*>(QStringLiteral("video_player_load_error_file"));
    ASSERT_TRUE(file);
    // The text is elided only once the label has its width, so the check is repeated until the
    // layout has settled. What is measured is the shown text in the label's own font against the
    // room inside its margins.
    EXPECT_TRUE(runUntil([&] { return file->width() > 0 && file->fontMetrics().horizontalAdvance(file->text()) <= file->contentsRect().width(); }, 5s))
        << file->text().toStdString();
    // Meets just the name of 200 letters plus "-end.mp4". The ellipsis proves that it was
    // shortened, and the surviving end proves that it was cut in the middle.
    if (c.name.size() > 100) {
      EXPECT_TRUE(file->text().contains(QChar(0x2026))) << file->text().toStdString();
      EXPECT_TRUE(file->text().endsWith(QStringLiteral("end.mp4"))) << file->text().toStdString();
    }
    if (c.clip == clips.empty) {
      QTest::qWait(400);  // past the page's transition
      shoot(QStringLiteral("load_error"));
    }
    // The cases with a missing file leave by the error view's button. The others first check that
    // the page has disposed of its player by itself while it still stands, and are then taken off
    // the layer by the test.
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
  // Nothing played, so nothing is reported.
  EXPECT_EQ(s_->analytics->recorded().size(), eventsBefore);
}

// The page is given a player that already runs, as another surface would hand it over. It must use
// that very player: be ready at once, register it under the page's id, pause it where it is and
// report that position at the end.
TEST_F(VideoPlayerPageTest, TakesOverARunningPlayerWithoutReopening) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("taken.mp4"));
  std::shared_ptr<MediaPlayer> player = MediaEngine::player();
  std::shared_ptr<VideoOutput> output = PlayerHardwareDecodeService::createVideoController(player, false);
  // The file is opened by the test, not by the page, so anything the page did to open it again
  // would show as a position back at the start.
  ASSERT_TRUE(awaitTask(player->open(clip.savePath + QStringLiteral("/") + clip.filename)).isSuccess());
  ASSERT_TRUE(awaitTask(player->seek(12000)).isSuccess());
  ASSERT_TRUE(awaitTask(player->play()).isSuccess());
  // It plays on until the page has taken it and paused it: the slower the machine, the further.
  QElapsedTimer played;
  played.start();
  auto left = std::make_shared<std::optional<PlayerHandoffResult>>();
  // Player and output are passed together, as both belong to the same picture; the start position
  // is the one the player was sent to above. With autoPlay off the page has to pause the player
  // that is still running.
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.player = player;
  inputs.videoOutput = output;
  inputs.initialPositionMs = 12000;
  inputs.autoPlay = false;  // the other surface was paused
  VideoPlayerScreen* screen = open(inputs, left);
  // Checked without waiting: with nothing to open, the page is ready as soon as it has been
  // pushed.
  EXPECT_TRUE(screen->isTakeOver());
  EXPECT_TRUE(screen->isReady());
  EXPECT_EQ(screen->player(), player);
  EXPECT_EQ(s_->playback->manager().registeredPlayer(VideoPlayerScreen::registryId(clip.id)), player);
  // An unknown state counts as playing here, so the wait ends only when the player really says
  // that it is paused.
  EXPECT_TRUE(runUntil([&] { return !player->playing().dataOrNull().value_or(true); }, 5s));
  // The allowance grows with the time the clip may have played on. If 1200 ms passed before the
  // pause was seen, positions up to 2000 ms from 12000 are accepted. The value is fixed here,
  // after the pause, and still holds for the position reported on closing.
  const qint64 within = 800 + played.elapsed();
  EXPECT_TRUE(playingAt(screen, 12000, within));
  screen->requestClose();
  ASSERT_TRUE(runUntil([&] { return left->has_value(); }, 5s));
  EXPECT_NEAR(double((*left)->positionMs), 12000, within);
  EXPECT_TRUE((*left)->mayResume);
}

// Follows the player from the page to the mini player: the same player and output must change
// owner without stopping, and the page's own clean-up must not take them down. The page is opened
// playing, with the mini player declared available.
TEST_F(VideoPlayerPageTest, TheMiniPlayerButtonHandsTheRunningPlayerToTheCardAndLeaves) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("handed.mp4"));
  auto left = std::make_shared<std::optional<PlayerHandoffResult>>();
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  auto* screen = new VideoPlayerScreen(inputs, [&] {
    VideoPlayerScreenDependencies deps = dependencies();
    deps.miniPlayerAvailable = true;
    return deps;
  }());
  // Waits for the page's result in the same way as open(), with a coroutine that keeps its own
  // hold on the result slot.
  core::runDetached(
      [](QCoro::Task<std::any> pushed, std::shared_ptr<std::optional<PlayerHandoffResult>> out) -> QCoro::Task<void> {
        const std::any value = co_await std::move(pushed);
        if (const auto* result = std::any_cast<PlayerHandoffResult>(&value)) *out = *result;
      }(s_->layer->push(screen), left),
      QStringLiteral("[Test]"));
  // A position past 500 ms shows that the clip is playing and has frames; handing over a page that
  // is still loading would prove less.
  ASSERT_TRUE(runUntil([&] { return screen->isReady() && screen->player()->positionMs().dataOrNull().value_or(0) > 500; }, 20s));
  // Held here beyond the life of the page, so that they can be compared with what the mini player
  // received.
  std::shared_ptr<MediaPlayer> player = screen->player();
  std::shared_ptr<VideoOutput> output = screen->videoOutput();
  auto* button = screen->findChild<QWidget*>(QStringLiteral("video_open_mini_player"));
  ASSERT_NE(button, nullptr);
  // With animations on, the page fades out as a picture of itself before it hands over: the page
  // is hidden at once, the picture fades over the layer and goes, and only then the card has it.
  theme::Appearance appearance = theme::Appearance::current();
  // The appearance is global to the process. The animations are switched on for this one click and
  // put back after the fade, whatever they were before.
  const bool animated = appearance.animations;
  appearance.animations = true;
  theme::Appearance::setCurrent(appearance);
  QTest::mouseClick(button, Qt::LeftButton);
  // The page deletes the picture when the fade is over. The guarded pointer then turns null, which
  // serves below both as the sign that it went and as the protection against touching it
  // afterwards.
  QPointer<QLabel> still;
  ASSERT_TRUE(
      runUntil([&] { return (still = s_->layer->findChild<QLabel*>(QStringLiteral("video_player_fade"))); }, 5s));
  EXPECT_FALSE(screen->isVisible());
  // While the picture fades, the mini player must not have the video yet; otherwise it would be
  // seen in both places.
  EXPECT_FALSE(s_->playback->miniVideoPlayer().value().has_value());
  // The picture is the page as it was, its video frame included, not a black box.
  const QImage picture = still->pixmap().toImage();
  // Counts sampled pixels brighter than 40 and asks for more than a tenth of the samples. For a
  // page of 900 x 600 that is more than 75 x 112 / 10 = 840 bright samples, which a few light
  // buttons on black would not reach.
  int lit = 0;
  for (int y = 0; y < picture.height(); y += 8)
    for (int x = 0; x < picture.width(); x += 8) lit += qGray(picture.pixel(x, y)) > 40 ? 1 : 0;
  EXPECT_GT(lit, (picture.width() / 8) * (picture.height() / 8) / 10) << lit;
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(still->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  bool partWay = false;
  // Looks at the opacity every 5 ms until the fade is over. The effect belongs to the label, so it
  // may be read only while `still` is set; the loop condition checks that anew after each wait,
  // during which the label can be deleted.
  while (still && !left->has_value()) {
    partWay = partWay || (effect && effect->opacity() > 0.05 && effect->opacity() < 0.95);
    QTest::qWait(5);
  }
  EXPECT_TRUE(partWay) << "no frame of the fade was seen part-way";
  ASSERT_TRUE(runUntil([&] { return left->has_value(); }, 5s));
  EXPECT_TRUE(runUntil([&] { return still.isNull(); }, 2s));
  appearance.animations = animated;
  theme::Appearance::setCurrent(appearance);
  // The player goes on in the mini player, so whoever opened the page must not start playback
  // again on its return.
  EXPECT_FALSE((*left)->mayResume);
  // A reference to the holder's own value, not a copy, so it may be used only until the holder is
  // cleared at the end of the test.
  const std::optional<MiniVideoPlayerState>& mini = s_->playback->miniVideoPlayer().value();
  ASSERT_TRUE(mini);
  EXPECT_EQ(mini->player, player);
  EXPECT_EQ(mini->controller, output);
  EXPECT_FALSE(mini->desktopPipSessionId);
  EXPECT_TRUE(s_->playback->session().state().owns(PlaybackSurfaceKind::miniPlayer, clip.id));
  // Lets the page be deleted before the registry is looked at. What is left must be exactly one
  // entry under the mini player's id: the page's own id is gone, and its clean-up has not removed
  // the player it gave away.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  // Still playing, now under the mini player's id.
  EXPECT_EQ(s_->playback->manager().registeredIds(), QStringList{QStringLiteral("pip_video_%1").arg(clip.id)});
  EXPECT_TRUE(runUntil([&] { return player->playing().dataOrNull().value_or(false); }, 5s));
  EXPECT_TRUE(s_->playback->session().state().owns(PlaybackSurfaceKind::miniPlayer, clip.id));
  // TearDown() knows nothing of the mini player. Its state, its claim on the session and its
  // registration are taken back here; a player still registered would make TearDown() wait its
  // full 5 s, and later tests would find a foreign entry in the registry.
  s_->playback->miniVideoPlayer().set(std::nullopt);
  s_->playback->session().release(PlaybackSurfaceKind::miniPlayer, QString::number(clip.id));
  s_->playback->manager().unregisterPlayer(QStringLiteral("pip_video_%1").arg(clip.id));
}

// The first video is the short clip, so that its end comes soon, and it starts playing on opening.
// Its end has three effects that are checked: the page is replaced by one for the second video,
// the first is marked watched in the database, and just the second player stays registered.
TEST_F(VideoPlayerPageTest, TheEndOpensTheNextQueuedVideoAndMarksTheFirstWatched) {
  const fixtures::PlayerClips& clips = fixtures::PlayerClips::shared();
  const downloads::DownloadEntity first = record(clips.mp4, QStringLiteral("first.mp4"));
  const downloads::DownloadEntity second = record(clips.longMp4, QStringLiteral("second.mp4"));
  s_->playback->queue().setQueue({first, second}, 0);
  VideoPlayerScreenInputs inputs;
  inputs.download = first;
  VideoPlayerScreen* screen = open(inputs);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  // top() may be null for a moment while the pages change, so that is excluded first. The old page
  // may be deleted by then; its pointer is compared but no longer followed.
  ASSERT_TRUE(runUntil([&] {
    auto* now = top();
    return now && now != screen;
  }, 20s));
  EXPECT_EQ(s_->layer->pageCount(), 1);
  // The flag is written by a detached coroutine, so the row is read again until it shows. Each
  // reading runs the event loop as well, which gives the writing its chance to finish.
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

// The same key means two things in turn: in fullscreen it leaves fullscreen and nothing else, and
// only outside it does it close the page. The window and the shared holder must agree on the state
// at each stage.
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
  // A close wrongly set off by the first Escape would come a little later. The pause gives it time
  // to happen, so that the page still being on top afterwards means something.
  QTest::qWait(200);
  EXPECT_EQ(top(), screen);
  key(Qt::Key_Escape, QStringLiteral("\x1b"));
  EXPECT_TRUE(runUntil([] { return !s_->layer->canGoBack(); }, 5s));
  EXPECT_FALSE(s_->playback->state().isFullscreen.value());
}

TEST_F(VideoPlayerPageTest, KeyEAndTheMoreMenuOpenAndCloseTheQuickEditWithThePlayingFrame) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("edit.mp4"));
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.autoPlay = false;
  std::optional<QSize> frame;
  QString shownFor;
  VideoPlayerScreen* screen = open(inputs, {}, [&](VideoPlayerScreenDependencies& deps) {
    // Stands in for the real editor: a plain button whose click calls the close function it was
    // given. It notes the frame size and the file name it was asked to show. The close function is
    // copied into the handler, since the parameter is gone once this function returns.
    deps.quickEdit = [&](QWidget* page, const downloads::DownloadEntity& download, QSize size, std::function<void()> close) {
      frame = size;
      shownFor = download.filename;
      auto* overlay = new QPushButton(page);
      QObject::connect(overlay, &QPushButton::clicked, overlay, [close] { close(); });
      return overlay;
    };
  });
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  // The overlay receives the size of the picture that is playing, and that size is known only
  // after the clip has opened. Pressing the key earlier could hand over an empty size.
  ASSERT_TRUE(runUntil([&] { return screen->player() && screen->player()->videoSize() == QSize(160, 120); }, 10s));
  key(Qt::Key_E, QStringLiteral("e"));
  ASSERT_NE(screen->editOverlay(), nullptr);
  EXPECT_EQ(frame, QSize(160, 120));
  EXPECT_EQ(shownFor, clip.filename);
  // The overlay's own close removes it.
  QTest::mouseClick(static_cast<QPushButton*>(screen->editOverlay()), Qt::LeftButton);
  // The overlay is given up at once, with no need for the event loop to run first.
  EXPECT_EQ(screen->editOverlay(), nullptr);
  // The more menu's entry opens it, shows it checked, and closes it.
  VideoControls* controls = screen->controls();
  ASSERT_NE(controls, nullptr);
  // The entry is looked up again at each use and not kept, so the test does not depend on whether
  // the menu keeps its actions or makes new ones when it is refreshed. Null means that there is no
  // such entry.
  const auto entry = [&]() -> QAction* {
    for (QAction* action : controls->menus().moreMenu()->actions())
      if (action->data().toString() == QLatin1String("edit")) return action;
    return nullptr;
  };
  ASSERT_NE(entry(), nullptr);
  EXPECT_EQ(entry()->text(), l10n::translate(QStringLiteral("player.controls.editTooltip")));
  entry()->trigger();
  ASSERT_NE(screen->editOverlay(), nullptr);
  // The check mark follows when the menu is brought up to date, which may be a few turns after the
  // overlay has opened, so it is waited for.
  ASSERT_TRUE(runUntil([&] { return entry() && entry()->isChecked(); }, 5s));
  entry()->trigger();
  EXPECT_EQ(screen->editOverlay(), nullptr);
  ASSERT_TRUE(runUntil([&] { return entry() && !entry()->isChecked(); }, 5s));
  key(Qt::Key_E, QStringLiteral("e"));
  EXPECT_NE(screen->editOverlay(), nullptr);
  key(Qt::Key_E, QStringLiteral("e"));
  EXPECT_EQ(screen->editOverlay(), nullptr);
}

// dependencies() leaves the quick edit unset. The page must then ignore the key and leave the
// entry out of the menu, rather than show one that does nothing.
TEST_F(VideoPlayerPageTest, WithoutAQuickEditThereIsNoKeyEAndNoMenuEntry) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("plain.mp4"));
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.autoPlay = false;
  VideoPlayerScreen* screen = open(inputs);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  key(Qt::Key_E, QStringLiteral("e"));
  EXPECT_EQ(screen->editOverlay(), nullptr);
  ASSERT_NE(screen->controls(), nullptr);
  for (QAction* action : screen->controls()->menus().moreMenu()->actions())
    EXPECT_NE(action->data().toString(), QStringLiteral("edit"));
}

// A is set at 4 s and B near 14 s, and the clip must then run round that range. Setting B jumps to
// A by itself, so the first return to 4 s happens while still paused; the loop proper is checked
// after playing has started.
TEST_F(VideoPlayerPageTest, AnABLoopRepeatsItsRange) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("loop.mp4"));
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.autoPlay = false;
  VideoPlayerScreen* screen = open(inputs);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  // The digit keys seek by a share of the duration, which libmpv reports just after the opening.
  ASSERT_TRUE(runUntil([&] { return screen->player()->durationMs().dataOrNull().value_or(0) > 0; }, 5s));
  PlayerStateHolders& state = s_->playback->state();
  state.abRepeatPointA.set(std::nullopt);
  state.abRepeatPointB.set(std::nullopt);
  // The digit keys seek to tenths of the length: 1 of 40 s gives 4 s.
  key(Qt::Key_1, QStringLiteral("1"));  // 4 s
  ASSERT_TRUE(runUntil([&] { return playingAt(screen, 4000, 300); }, 5s));
  key(Qt::Key_A, QStringLiteral("a"));
  ASSERT_TRUE(state.abRepeatPointA.value());
  // Two steps of 5 s: 4 + 10 = 14 s.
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
  // A return counts only after the position was seen beyond 9 s, so the start at 4 s is not
  // mistaken for one. Both limits lie well inside the range from 4 to 14 s, and one pass takes
  // about 10 s, which fits the 30 s allowed.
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

// Goes through what shows and hides the controls in turn: the time without activity, a movement, a
// single tap and a double tap. The pointer itself, which hides only in fullscreen, comes last.
// Each step starts from the state the one before it left.
TEST_F(VideoPlayerPageTest, ControlsHideAndReturnAndThePointerHidesInFullscreen) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("hide.mp4"));
  VideoPlayerScreen* screen = openPaused(clip);
  VideoControls* controls = screen->controls();
  ASSERT_TRUE(controls);
  EXPECT_TRUE(controls->isVisible());
  EXPECT_TRUE(controls->controlsVisible());
  shoot(QStringLiteral("controls"));
  // Three seconds without activity hide them; a movement brings them back.
  EXPECT_TRUE(runUntil([&] { return !controls->controlsVisible(); }, 5s));
  moveTo(controls, QPoint(300, 200));
  // Checked without waiting, since moveTo() delivers the movement before it returns.
  EXPECT_TRUE(controls->controlsVisible());
  // A tap on visible controls hides them at once (after the double-click wait).
  QTest::mouseClick(controls, Qt::LeftButton, {}, QPoint(300, 200));
  EXPECT_TRUE(runUntil([&] { return !controls->controlsVisible(); }, 2s));
  QTest::mouseClick(controls, Qt::LeftButton, {}, QPoint(300, 200));
  EXPECT_TRUE(runUntil([&] { return controls->controlsVisible(); }, 2s));
  // A double tap left of the middle goes back 10 s, not below 0.
  key(Qt::Key_3, QStringLiteral("3"));  // 12 s
  ASSERT_TRUE(settlesAt(screen, 12000, 400));
  // x = 100 is left of the middle of the 900 wide page, so the tap goes back: 12 - 10 = 2 s.
  QTest::mouseDClick(controls, Qt::LeftButton, {}, QPoint(100, 200));
  EXPECT_TRUE(settlesAt(screen, 2000, 400)) << screen->player()->positionMs().dataOrNull().value_or(-1);
  EXPECT_EQ(controls->feedbackText(), QStringLiteral("\u25C0\u25C0 10s"));

  key(Qt::Key_F, QStringLiteral("f"));
  ASSERT_TRUE(runUntil([] { return s_->window->isFullScreen(); }, 5s));
  moveTo(controls, QPoint(200, 200));
  EXPECT_TRUE(controls->cursorVisible());
  EXPECT_TRUE(runUntil([&] { return !controls->cursorVisible(); }, 5s));
  // Moved to another place than before, because a pointer that has not moved is no activity.
  moveTo(controls, QPoint(220, 210));
  EXPECT_TRUE(controls->cursorVisible());
  key(Qt::Key_Escape, QStringLiteral("\x1b"));
  ASSERT_TRUE(runUntil([] { return !s_->window->isFullScreen(); }, 5s));
}

// First a screenshot, whose file name and size are checked, then the badge that reports it and is
// reused for the volume.
TEST_F(VideoPlayerPageTest, TheScreenshotKeyWritesAFullSizeJpegAndShowsItsBadge) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("shot.mp4"));
  VideoPlayerScreen* screen = openPaused(clip);
  // A fifth of 40 s. The file name expected below is made of the clip's name and this second:
  // "shot_8s.jpg".
  key(Qt::Key_2, QStringLiteral("2"));  // 8 s
  ASSERT_TRUE(settlesAt(screen, 8000, 400));
  key(Qt::Key_S, QStringLiteral("s"));
  const QString file = QDir(clip.savePath)
                           .filePath(l10n::AppLocalizations::appName() + QStringLiteral(" Screenshots/shot_8s.jpg"));
  ASSERT_TRUE(runUntil([&] { return screen->feedbackBadge().feedback().has_value(); }, 15s));
  EXPECT_EQ(screen->feedbackBadge().feedback()->label, l10n::AppLocalizations::playerControlsScreenshotSaved());
  // The size is the video's own, 160 x 120, and not that of the page it is shown in. A file that
  // is missing or broken gives an empty size and fails here too.
  EXPECT_EQ(QImage(file).size(), QSize(160, 120));
  shoot(QStringLiteral("feedback_screenshot"));
  // Volume steps in a row: one badge, restarted, the latest level; cleared 800 ms after the last.
  // The badge's own clock decides; a loaded machine may oversleep, so what is checked depends on the
  // time that really passed since the first and the last press.
  const int serial = screen->feedbackBadge().serial();
  QElapsedTimer sinceFirst;
  QElapsedTimer sinceLast;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) QTest::qWait(150);
    key(Qt::Key_Down);
    if (i == 0) sinceFirst.start();
    sinceLast.start();
  }
  // Three presses give three reports in one and the same badge, not one report for all.
  EXPECT_EQ(screen->feedbackBadge().serial(), serial + 3);
  ASSERT_TRUE(screen->feedbackBadge().feedback());
  EXPECT_EQ(screen->feedbackBadge().feedback()->type, FeedbackType::volume);
  // On the badge the volume runs from 0 to 1: 1.0 less three steps of 0.1 is 0.7.
  EXPECT_NEAR(*screen->feedbackBadge().feedback()->value, 0.7, 1e-9);
  EXPECT_EQ(screen->findChildren<OnScreenFeedback*>().size(), 1);
  shoot(QStringLiteral("feedback_volume"));
  // Waits until 850 ms after the first press, past the 800 ms a badge lasts. The last press came
  // about 300 ms after the first, so on a machine that keeps time it is then some 550 ms old and
  // the badge must still be there. If more than 750 ms went by since the last press, nothing is
  // claimed.
  QTest::qWait(std::max<qint64>(0, 850 - sinceFirst.elapsed()));
  if (sinceLast.elapsed() < 750)
    EXPECT_TRUE(screen->feedbackBadge().feedback());  // the first press's time is over: the last restarted it
  EXPECT_TRUE(runUntil([&] { return !screen->feedbackBadge().feedback(); }, 2s));
  // Brings the volume from 0.7 back to 1.0, as TearDown() does not reset it.
  key(Qt::Key_Up);
  key(Qt::Key_Up);
  key(Qt::Key_Up);
}

// Works through the panel, the two menus and the speed sheet on one page, with three chapters that
// start at 0, 10 and 25 s. The position at 10 s reached by the click on a chapter is the one that
// the A-B steps later use as point A.
TEST_F(VideoPlayerPageTest, ChaptersPanelMenusAndTheSpeedSheet) {
  const downloads::DownloadEntity clip =
      record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("chapters.mp4"),
             QStringLiteral(R"([{"title":"Opening","startTime":0,"endTime":10},)"
                            R"({"title":"The long middle part of the talk","startTime":10,"endTime":25},)"
                            R"({"title":"Closing","startTime":25,"endTime":40}])"));
  VideoPlayerScreen* screen = openPaused(clip);
  VideoControls* controls = screen->controls();
  PlayerStateHolders& state = s_->playback->state();
  auto* chaptersButton = child<QToolButton>(controls, "video_player_chapters_button");
  ASSERT_TRUE(chaptersButton && chaptersButton->isVisible());
  QTest::mouseClick(chaptersButton, Qt::LeftButton);
  ASSERT_TRUE(controls->chaptersPanel()->isVisible());
  QList<QWidget*> rows = controls->chaptersPanel()->rows();
  ASSERT_EQ(rows.size(), 3);
  QTest::mouseClick(rows[1], Qt::LeftButton);
  EXPECT_TRUE(settlesAt(screen, 10000, 400));
  EXPECT_TRUE(runUntil([&] { return controls->chaptersPanel()->currentRow() == 1; }, 3s));
  moveTo(controls, QPoint(100, 200));
  QTest::qWait(300);
  shoot(QStringLiteral("chapters_panel"));
  // The panel stays while the controls hide.
  EXPECT_TRUE(runUntil([&] { return !controls->controlsVisible(); }, 5s));
  EXPECT_TRUE(controls->chaptersPanel()->isVisible());

  // Settings: speeds and aspect modes; the more menu: A-B three times.
  controls->refreshMenus();
  QStringList entries;
  for (QAction* action : controls->menus().settingsMenu()->actions()) entries << action->data().toString();
  // The empty strings are entries that carry no value of their own. The list fixes the order of
  // the menu as well as its contents, so a new speed or aspect mode has to be added here too.
  EXPECT_EQ(entries, (QStringList{"", "speed_0.25", "speed_0.5", "speed_0.75", "speed_1.0", "speed_1.25", "speed_1.5",
                                  "speed_2.0", "", "", "aspect_fit", "aspect_fill", "aspect_stretch", "aspect_original"}));
  // Refreshes the menu before each choice, so the entries match the present state. It returns
  // right after triggering, because the action may change the very menu being walked through. A
  // value that is not found fails the test instead of passing without effect.
  const auto trigger = [&](QMenu* menu, const QString& value) {
    controls->refreshMenus();
    for (QAction* action : menu->actions())
      if (action->data().toString() == value) return action->trigger();
    ADD_FAILURE() << value.toStdString();
  };
  trigger(controls->menus().settingsMenu(), QStringLiteral("speed_1.5"));
  EXPECT_TRUE(runUntil([&] { return screen->player()->rate() == 1.5; }, 3s));
  trigger(controls->menus().settingsMenu(), QStringLiteral("aspect_fill"));
  EXPECT_EQ(state.aspectRatioMode.value(), AspectRatioMode::fill);
  controls->refreshMenus();
  controls->menus().settingsMenu()->popup(controls->mapToGlobal(QPoint(500, 60)));
  QTest::qWait(200);
  shootWidget(controls->menus().settingsMenu(), QStringLiteral("settings_menu"));
  controls->menus().settingsMenu()->hide();

  // The first choice sets A at the present position, 10 s.
  trigger(controls->menus().moreMenu(), QStringLiteral("abRepeat"));
  EXPECT_EQ(*controls->feedbackText(), l10n::AppLocalizations::abRepeatPointASet(
                                           core::Formatters::formatDuration(std::chrono::milliseconds(10000))));
  trigger(controls->menus().moreMenu(), QStringLiteral("abRepeat"));  // the same position: refused
  EXPECT_EQ(*controls->feedbackText(), l10n::AppLocalizations::abRepeatInvalidB());
  EXPECT_FALSE(state.abRepeatPointB.value());
  // Two fifths of 40 s, which lies behind A. After the refusal just before, B is accepted here,
  // and playback jumps back to A at 10 s.
  key(Qt::Key_4, QStringLiteral("4"));  // 16 s
  ASSERT_TRUE(runUntil([&] { return state.playerPosition.value().count() > 15000; }, 5s));
  trigger(controls->menus().moreMenu(), QStringLiteral("abRepeat"));
  EXPECT_TRUE(state.abRepeatPointB.value());
  EXPECT_TRUE(settlesAt(screen, 10000, 400));
  controls->refreshMenus();
  controls->menus().moreMenu()->popup(controls->mapToGlobal(QPoint(600, 60)));
  QTest::qWait(200);
  shootWidget(controls->menus().moreMenu(), QStringLiteral("more_menu"));
  controls->menus().moreMenu()->hide();
  // The third accepted choice clears both points, so the one entry goes round: set A, set B,
  // clear.
  trigger(controls->menus().moreMenu(), QStringLiteral("abRepeat"));
  EXPECT_EQ(*controls->feedbackText(), l10n::AppLocalizations::abRepeatCleared());
  EXPECT_FALSE(state.abRepeatPointA.value());

  // The speed sheet shows the current speed and sets another.
  controls->showSpeedSheet();
  QWidget* sheet = controls->menus().speedSheet();
  ASSERT_TRUE(sheet);
  QTest::qWait(100);
  shoot(QStringLiteral("speed_sheet"));
  QPushButton* twice = nullptr;
  for (QPushButton* chip : sheet->findChildren<QPushButton*>(QStringLiteral("video_speed_chip"))) {
    // Just the chip of the present speed may be checked. The speeds can be compared exactly
    // because 1.5 and 2.0 have exact binary values.
    EXPECT_EQ(chip->isChecked(), chip->property("speed").toDouble() == 1.5);
    if (chip->property("speed").toDouble() == 2.0) twice = chip;
  }
  ASSERT_TRUE(twice);
  QTest::mouseClick(twice, Qt::LeftButton);
  EXPECT_TRUE(runUntil([&] { return screen->player()->rate() == 2.0; }, 3s));
  // The sheet goes by deferred deletion, which polling alone does not deliver, so it is sent
  // within the condition.
  EXPECT_TRUE(runUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return controls->menus().speedSheet() == nullptr;
  }, 2s));
  // The speed is set back to normal, as TearDown() does not do it.
  trigger(controls->menus().settingsMenu(), QStringLiteral("speed_1.0"));
}

// Keys go where the window's keyboard is, as the X server sends them; nothing is clicked first.
TEST_F(VideoPlayerPageTest, SpaceKAndEscapeWorkAfterMediaInformationAndTheChaptersPanel) {
  // Unlike the tests that use key(), this one checks where the keyboard focus is after dialogs and
  // panels have come and gone. If one of them kept the focus, Space would press a button or the
  // arrows would scroll a list, and the player would not react.
  const downloads::DownloadEntity clip =
      record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("keyboard.mp4"),
             QStringLiteral(R"([{"title":"Opening","startTime":0,"endTime":10},)"
                            R"({"title":"Middle","startTime":10,"endTime":25},)"
                            R"({"title":"Closing","startTime":25,"endTime":40}])"));
  auto left = std::make_shared<std::optional<PlayerHandoffResult>>();
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.autoPlay = false;
  VideoPlayerScreen* screen = open(inputs, left);
  ASSERT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  QTest::qWait(350);  // past the page's transition
  // Sends the key to whatever holds the focus, with the window made active first. With no focus at
  // all it goes to the window, so a lost focus shows as a player that does not react. Compare
  // key(), which reaches the page in any case.
  const auto type = [](Qt::Key k) {
    s_->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(s_->window.get()));
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : s_->window.get();
    QTest::keyClick(target, k);
  };
  const auto playing = [&] { return screen->player()->playing().dataOrNull().value_or(false); };
  // For the failure messages: the class and name of the widget that had the focus and so took the
  // key.
  const auto focusName = [] {
    QWidget* at = QApplication::focusWidget();
    return at ? (at->metaObject()->className() + std::string(" ") + at->objectName().toStdString()) : std::string("none");
  };

  // Media information opened from the controls and closed with its own key.
  auto* info = qobject_cast<MediaInfoDialog*>(screen->showMediaInfo());
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(runUntil([&] { return info->isVisible(); }, 3s));
  // Closing may delete the dialog, so it is watched through a guarded pointer; both gone and
  // hidden count as closed.
  QPointer<MediaInfoDialog> closing(info);
  QTest::keyClick(info, Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !closing || !closing->isVisible(); }, 3s));
  type(Qt::Key_Space);
  EXPECT_TRUE(runUntil(playing, 5s)) << focusName();
  type(Qt::Key_K);
  EXPECT_TRUE(runUntil([&] { return !playing(); }, 5s)) << focusName();

  // The chapters panel opened, a chapter clicked in it, and the panel closed again.
  VideoControls* controls = screen->controls();
  auto* chaptersButton = child<QToolButton>(controls, "video_player_chapters_button");
  ASSERT_TRUE(chaptersButton && chaptersButton->isVisible());
  QTest::mouseClick(chaptersButton, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return controls->chaptersPanel()->isVisible(); }, 3s));
  QTest::mouseClick(controls->chaptersPanel()->rows().at(1), Qt::LeftButton);
  EXPECT_TRUE(settlesAt(screen, 10000, 400));
  // The arrows seek rather than scroll the chapter list.
  type(Qt::Key_Right);
  // From the chapter's start at 10 s one step to 15 s. If the list still had the focus, the
  // position would stay at 10 s.
  EXPECT_TRUE(settlesAt(screen, 15000, 400)) << focusName();
  type(Qt::Key_Space);
  EXPECT_TRUE(runUntil(playing, 5s)) << "with the panel open: " << focusName();
  type(Qt::Key_K);
  EXPECT_TRUE(runUntil([&] { return !playing(); }, 5s)) << focusName();
  // The controls may have hidden themselves since the last click, and the button can be clicked
  // only while it is visible.
  s_->playback->state().showControls.set(true);
  ASSERT_TRUE(runUntil([&] { return chaptersButton->isVisible(); }, 3s));
  QTest::mouseClick(chaptersButton, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !controls->chaptersPanel()->isVisible(); }, 3s));
  type(Qt::Key_Space);
  EXPECT_TRUE(runUntil(playing, 5s)) << "with the panel closed: " << focusName();
  type(Qt::Key_K);
  EXPECT_TRUE(runUntil([&] { return !playing(); }, 5s)) << focusName();

  type(Qt::Key_Escape);
  EXPECT_TRUE(runUntil([&] { return left->has_value(); }, 5s)) << focusName();
}

// Sweeps the pointer over the bar, lets it rest, moves it between resting places and finally takes
// it away. All the while the number of running ffmpeg processes is sampled, and its highest value
// must not exceed one.
TEST_F(VideoPlayerPageTest, HoveringTheSeekBarShowsAPreviewWithOneExtractionAtATime) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("hover.mp4"));
  VideoPlayerScreen* screen = openPaused(clip);
  VideoControls* controls = screen->controls();
  ASSERT_TRUE(controls->previews().enabled());
  VideoSeekBar* bar = controls->bottom().seekBar();
  int most = 0;
  const int y = bar->height() / 2;
  // A steady sweep asks for nothing until the pointer rests (a loaded machine that sleeps past the
  // rest time between two moves has rested).
  qint64 longestGap = 0;
  QElapsedTimer gap;
  // Moves by 12 pixels about every 20 ms, which is quicker than a rest. The longest pause between
  // two moves is recorded, so that the check below is made only if the sweep really was steady:
  // with a pause of 90 ms or more a preview may rightly have been asked for.
  for (int x = 30; x < bar->width() - 30; x += 12) {
    if (gap.isValid()) longestGap = std::max(longestGap, gap.elapsed());
    moveTo(bar, QPoint(x, y));
    gap.start();
    most = std::max(most, s_->ffmpeg->runningProcesses());
    QTest::qWait(20);
  }
  if (longestGap < 90) EXPECT_EQ(controls->previews().serial(), 0) << longestGap;
  moveTo(bar, QPoint(bar->width() / 2, y));
  // Both are needed: the tooltip alone shows the time under the pointer without waiting for a
  // picture.
  EXPECT_TRUE(runUntil([&] {
    most = std::max(most, s_->ffmpeg->runningProcesses());
    return bar->hasHoverFrame() && bar->tooltipShown();
  }, 10s));
  shoot(QStringLiteral("seek_preview"));
  // Rests at new places while one runs: at most one extraction, and the last one wins.
  for (int i = 0; i < 5; ++i) {
    moveTo(bar, QPoint(60 + i * 40, y));
    // The condition never becomes true on purpose, so this runs for the full 130 ms and samples
    // the processes throughout, where a plain wait would see nothing.
    runUntil([&] {
      most = std::max(most, s_->ffmpeg->runningProcesses());
      return false;
    }, 130ms);
  }
  EXPECT_TRUE(runUntil([&] {
    most = std::max(most, s_->ffmpeg->runningProcesses());
    return !controls->previews().inFlight();
  }, 10s));
  EXPECT_LE(most, 1);
  // Leaving drops the tooltip and any frame still coming.
  const int before = controls->previews().serial();
  QEvent leave(QEvent::Leave);
  // The event is sent by hand because the test's pointer does not really leave the window. It is
  // handled before the call returns, so the checks need no wait.
  QApplication::sendEvent(bar, &leave);
  EXPECT_FALSE(bar->tooltipShown());
  EXPECT_FALSE(bar->hasHoverFrame());
  EXPECT_GT(controls->previews().serial(), before);
}

// Marks 4 to 12 s with the keys and exports that range twice. The first export is precise and its
// length is measured; the second is fast and must find another name without touching the first
// file.
TEST_F(VideoPlayerPageTest, TrimByKeysAndExportFromTheDialog) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("trim me.mp4"));
  // Both names have to be free, or the dialog would offer a different one from those expected
  // below.
  QFile::remove(clip.savePath + QStringLiteral("/trim me (trimmed).mp4"));
  QFile::remove(clip.savePath + QStringLiteral("/trim me (trimmed) (1).mp4"));
  VideoPlayerScreen* screen = openPaused(clip);
  VideoControls* controls = screen->controls();
  PlayerStateHolders& state = s_->playback->state();
  key(Qt::Key_I, QStringLiteral("i"));  // outside trim mode: nothing
  EXPECT_FALSE(state.trimStart.value());
  key(Qt::Key_T, QStringLiteral("t"));
  ASSERT_TRUE(state.isTrimMode.value());
  EXPECT_TRUE(controls->bottom().trimToolbar()->isVisible());
  key(Qt::Key_1, QStringLiteral("1"));  // 4 s
  ASSERT_TRUE(settlesAt(screen, 4000, 300));
  // The player and the shared position holder are both waited for, since the holder follows the
  // player a little later and a mark taken in between could be the old position.
  ASSERT_TRUE(runUntil([&] { return std::llabs(state.playerPosition.value().count() - 4000) < 300; }, 3s));
  key(Qt::Key_I, QStringLiteral("i"));
  key(Qt::Key_3, QStringLiteral("3"));  // 12 s
  ASSERT_TRUE(settlesAt(screen, 12000, 300));
  ASSERT_TRUE(runUntil([&] { return std::llabs(state.playerPosition.value().count() - 12000) < 300; }, 3s));
  key(Qt::Key_O, QStringLiteral("o"));
  ASSERT_TRUE(state.trimStart.value() && state.trimEnd.value());
  auto* exportButton = child<QPushButton>(controls, "video_trim_export");
  ASSERT_TRUE(exportButton);
  EXPECT_TRUE(exportButton->isVisible());
  // In trim mode the controls stay.
  QTest::qWait(3500);
  EXPECT_TRUE(controls->controlsVisible());
  shoot(QStringLiteral("trim_toolbar"));

  QTest::mouseClick(exportButton, Qt::LeftButton);
  TrimExportDialog* dialog = nullptr;
  ASSERT_TRUE(runUntil([&] {
    // The dialog is found as a child of the page. It is searched again for the second export,
    // because the first one is deleted when it closes.
    dialog = screen->findChild<TrimExportDialog*>();
    return dialog && dialog->isVisible();
  }, 3s));
  EXPECT_EQ(dialog->previewName(), QStringLiteral("trim me (trimmed).mp4"));
  shootWidget(dialog, QStringLiteral("trim_dialog"));
  dialog->setMode(TrimMode::precise);
  QTest::mouseClick(child<QPushButton>(dialog, "trim_export"), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return dialog->dialogState() == TrimExportDialog::DialogState::completed; }, 60s))
      << int(dialog->dialogState());
  shootWidget(dialog, QStringLiteral("trim_dialog_done"));
  const QString output = clip.savePath + QStringLiteral("/trim me (trimmed).mp4");
  EXPECT_EQ(dialog->outputPath(), output);
  QProcess probe;
  // Asks for the length alone, without headings, so the output is one plain number in seconds.
  probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", output});
  ASSERT_TRUE(probe.waitForFinished(20000));
  // The marks are counted in microseconds: from 4 s to 12 s it is 8000000 / 1e6 = 8.0 s. The marks
  // as set are used, not the round numbers, because a seek may have landed slightly beside them.
  const double expected = double((*state.trimEnd.value() - *state.trimStart.value()).count()) / 1e6;
  EXPECT_NEAR(QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(), expected, 0.1);
  QTest::mouseClick(child<QPushButton>(dialog, "trim_done"), Qt::LeftButton);
  EXPECT_TRUE(runUntil([&] { return screen->findChild<TrimExportDialog*>() == nullptr; }, 3s));

  // The name is taken now: a second export goes to the next free one and leaves the first whole.
  const qint64 firstSize = QFileInfo(output).size();
  QTest::mouseClick(exportButton, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] {
    dialog = screen->findChild<TrimExportDialog*>();
    return dialog && dialog->isVisible();
  }, 3s));
  // The length is not checked for the fast mode, only that a file with contents was written under
  // the next free name.
  dialog->setMode(TrimMode::fast);
  QTest::mouseClick(child<QPushButton>(dialog, "trim_export"), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return dialog->dialogState() == TrimExportDialog::DialogState::completed; }, 60s))
      << int(dialog->dialogState());
  EXPECT_EQ(dialog->outputPath(), clip.savePath + QStringLiteral("/trim me (trimmed) (1).mp4"));
  EXPECT_GT(QFileInfo(dialog->outputPath().value_or(QString())).size(), 0);
  // An equal size shows that the second export did not write over the first.
  EXPECT_EQ(QFileInfo(output).size(), firstSize);
  QTest::mouseClick(child<QPushButton>(dialog, "trim_done"), Qt::LeftButton);
  EXPECT_TRUE(runUntil([&] { return screen->findChild<TrimExportDialog*>() == nullptr; }, 3s));
  // Leaving trim mode clears the marks.
  key(Qt::Key_T, QStringLiteral("t"));
  EXPECT_FALSE(state.isTrimMode.value());
  EXPECT_FALSE(state.trimStart.value() || state.trimEnd.value());
  EXPECT_FALSE(controls->bottom().trimToolbar()->isVisible());
}

// Opens the same dialog by each of its two keys in turn, closing it in between.
TEST_F(VideoPlayerPageTest, QuestionMarkAndHOpenTheShortcutsReference) {
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("help.mp4"));
  VideoPlayerScreen* screen = openPaused(clip);
  for (const auto& [k, text] : {std::pair<int, QString>{Qt::Key_Question, QStringLiteral("?")},
                                std::pair<int, QString>{Qt::Key_H, QStringLiteral("h")}}) {
    key(k, text, k == Qt::Key_Question ? Qt::ShiftModifier : Qt::NoModifier);
    KeyboardShortcutsDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] {
      dialog = screen->findChild<KeyboardShortcutsDialog*>();
      return dialog && dialog->isVisible();
    }, 3s)) << text.toStdString();
    const auto rows = dialog->shownRows();
    // The exact number of rows is fixed here, so a shortcut that is added or removed needs this
    // line changed too.
    ASSERT_EQ(rows.size(), 55);
    EXPECT_TRUE(rows.contains(std::pair<QString, QString>{QStringLiteral("E"), l10n::AppLocalizations::keyboardShortcutsItem(QStringLiteral("quickEdit"))}));
    EXPECT_EQ(rows.front(), (std::pair<QString, QString>{QStringLiteral("Space"), l10n::AppLocalizations::keyboardShortcutsItem(QStringLiteral("playPause"))}));
    if (k == Qt::Key_Question) shootWidget(dialog, QStringLiteral("shortcuts_dialog"));
    QTest::mouseClick(child<QPushButton>(dialog, "shortcuts_close_button"), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return screen->findChild<KeyboardShortcutsDialog*>() == nullptr; }, 3s));
    // Gives the keyboard back to the page after the dialog, so the second key starts from the same
    // situation as the first.
    s_->window->activateWindow();
    screen->setFocus();
  }
}

// Keys named by a word read in the language of the dialog, as their descriptions do.
TEST_F(VideoPlayerPageTest, TheShortcutsReferenceNamesWordKeysInTheLanguage) {
  // The language is global to the process. The checks up to the switch back are ones that do not
  // leave the test, so English is loaded again even when one of them fails.
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("de")));
  {
    KeyboardShortcutsDialog dialog;
    const auto rows = dialog.shownRows();
    EXPECT_TRUE(rows.contains(std::pair<QString, QString>{
        QStringLiteral("Leertaste"), l10n::AppLocalizations::keyboardShortcutsItem(QStringLiteral("playPause"))}));
    EXPECT_TRUE(rows.contains(std::pair<QString, QString>{
        QStringLiteral("Doppelklick"), l10n::AppLocalizations::keyboardShortcutsItem(QStringLiteral("toggleFullscreen"))}));
    // Looks at every row, so that a word key left in English is found wherever it stands.
    for (const auto& [keys, description] : rows) {
      EXPECT_NE(keys, QStringLiteral("Space"));
      EXPECT_NE(keys, QStringLiteral("Double Click"));
    }
  }
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
}

// The shortcuts reference and the trim export dialog, the controls with their speed sheet and both
// menus: after a live switch each shows what it shows when opened in that language.
TEST_F(VideoPlayerPageTest, DialogsSheetAndMenusFollowALiveLanguageSwitch) {
  // Compares two ways to the same language: a widget that lived through the switch and one opened
  // after it. Any text that was fixed at construction and is not renewed shows up as a difference.
  const downloads::DownloadEntity clip =
      record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("languages.mp4"),
             QStringLiteral(R"([{"title":"Opening","startTime":0,"endTime":20},{"title":"Closing","startTime":20,"endTime":40}])"));
  // The helper is given a function that makes the widget, since it needs more than one of them to
  // compare.
  QStringList differences = testing::liveSwitchDifferences([] { return new KeyboardShortcutsDialog; });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
  differences = testing::liveSwitchDifferences([&]() -> QWidget* {
    return new TrimExportDialog(clip, std::chrono::seconds(4), std::chrono::seconds(12), {s_->trim, {}});
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();

  // Controls, sheet and menus of a page that lives through the switch, against a page opened after it.
  struct Shown {
    // Sheet and menus are kept apart from the controls so that a failure tells which of them was
    // not renewed.
    QStringList controls, sheet, menus;
  };
  const auto shown = [](VideoControls* controls) {
    Shown out;
    QApplication::processEvents();
    out.controls = testing::textsBelowRoot(controls);
    out.sheet = testing::textsBelowRoot(controls->menus().speedSheet());
    for (QMenu* menu : {controls->menus().settingsMenu(), controls->menus().moreMenu()})
      for (QAction* action : menu->actions()) out.menus << menu->objectName() + QLatin1Char(' ') + action->text();
    return out;
  };
  // Brings a page into the state that is compared: trim row, chapters panel, sheet and menu all
  // open. The T key toggles, so it turns trim mode on only if it was off before; both pages must
  // therefore start from reset holders.
  const auto prepare = [](VideoPlayerScreen* screen) {
    screen->controls()->showControls();
    s_->playback->state().chaptersPanelOpen.set(true);
    key(Qt::Key_T, QStringLiteral("t"));
    screen->controls()->showSpeedSheet();
    screen->controls()->refreshMenus();
    screen->controls()->menus().moreMenu()->popup(screen->controls()->mapToGlobal(QPoint(500, 60)));
  };
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
  VideoPlayerScreen* live = openPaused(clip);
  prepare(live);
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("de")}) {
    ASSERT_TRUE(l10n::activateLanguage(language));
    QTest::qWait(100);
    const Shown afterSwitch = shown(live->controls());
    // An open popup holds the input and belongs to the page that is about to go, so it is closed
    // first.
    live->controls()->menus().moreMenu()->hide();
    leave(live);
    // Called in the middle of the test for its reset of the holders. Without it trim mode would
    // still be on, and the T in prepare() would turn it off for the new page.
    TearDown();
    VideoPlayerScreen* fresh = openPaused(clip);
    prepare(fresh);
    QTest::qWait(100);
    const Shown opened = shown(fresh->controls());
    // Two empty lists would be equal too, so the sheet must have shown something.
    EXPECT_FALSE(opened.sheet.isEmpty());
    EXPECT_EQ(testing::differences(opened.controls, afterSwitch.controls), QStringList()) << language.toStdString();
    EXPECT_EQ(testing::differences(opened.sheet, afterSwitch.sheet), QStringList()) << language.toStdString();
    EXPECT_EQ(opened.menus, afterSwitch.menus) << language.toStdString();
    // The page opened in this language is the one that lives through the next switch. The switches
    // tested are thus English to Arabic and then Arabic to German.
    live = fresh;
  }
  live->controls()->menus().moreMenu()->hide();
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
}

// Subtitle files are found by their name beside the video, listed in the menu, and drawn by the
// player into the picture. Whether text is drawn is judged from the pixels of the page itself.
TEST_F(VideoPlayerPageTest, SubtitlesFromBesideTheVideoAreListedChosenAndDrawnOnThePicture) {
  const QString folder = s_->dir.filePath(QStringLiteral("with subtitles"));
  const downloads::DownloadEntity clip = fixtures::storeCompletedClip(*s_->source, folder, fixtures::PlayerClips::shared().mkv,
                                                                      QStringLiteral("Lesson.mkv"));
  const auto write = [&](const char* name, const QByteArray& text) {
    QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  // Of the three files two are subtitles named after the video, one of them with a language code;
  // the text file must not be listed. The wide letters of the English one change many pixels and
  // so are easy to see in a comparison.
  write("Lesson.en.srt", "1\n00:00:00,000 --> 00:00:05,000\nWWWWWWWW MMMMMMMM WWWWWWWW\n");
  write("Lesson.srt", "1\n00:00:00,000 --> 00:00:05,000\nIIII\n");
  write("Lesson.txt", "not a subtitle");
  VideoPlayerScreen* screen = openPaused(clip);
  ASSERT_TRUE(runUntil([screen] { return screen->subtitles().externals().size() == 2; }, 5s));
  SubtitleMenuButton* button = screen->controls()->bottom().subtitleButton();
  ASSERT_NE(button, nullptr);
  QStringList values;
  for (QAction* action : button->buildMenu()->actions()) values.append(action->data().toString());
  EXPECT_TRUE(values.contains(QStringLiteral("external_0")) && values.contains(QStringLiteral("external_1"))) << values.join(',').toStdString();
  EXPECT_TRUE(std::any_of(values.cbegin(), values.cend(), [](const QString& v) { return v.startsWith(QLatin1String("embedded_")); }));

  // Off, then the English file beside the video: the lower band of the picture changes.
  button->choose(QStringLiteral("off"));
  ASSERT_TRUE(runUntil([&] { return !button->showsSubtitlesOn(); }, 5s));
  QTest::qWait(400);
  // Taken with subtitles off and the clip paused, so that a later difference in the lower part of
  // the page comes from the text.
  const QImage without = screen->videoOutput() ? screen->grab().toImage() : QImage();
  // The English file is found by its language code because its place in the list is not assumed.
  int english = -1;
  for (int i = 0; i < screen->subtitles().externals().size(); ++i) {
    if (screen->subtitles().externals()[i].languageCode == QLatin1String("en")) english = i;
  }
  ASSERT_GE(english, 0);
  button->choose(QStringLiteral("external_%1").arg(english));
  ASSERT_TRUE(runUntil([&] { return button->showsSubtitlesOn(); }, 5s));
  // Compares the lowest quarter of the page, every second pixel in both directions, and asks for
  // more than 50 changed samples. Pictures of different size cannot be compared and count as
  // unchanged, so the wait goes on.
  const auto bandDiffers = [&](const QImage& before) {
    const QImage now = screen->grab().toImage();
    if (before.isNull() || now.size() != before.size()) return false;
    int changed = 0;
    for (int y = now.height() * 3 / 4; y < now.height(); y += 2) {
      for (int x = 0; x < now.width(); x += 2) changed += now.pixel(x, y) != before.pixel(x, y);
    }
    return changed > 50;
  };
  EXPECT_TRUE(runUntil([&] { return bandDiffers(without); }, 5s)) << "the subtitle shows in the lower band";
  shoot(QStringLiteral("subtitle_sidecar_on"));

  // A bigger look without background is drawn differently again; the delay dialog moves the text.
  const QImage plain = screen->grab().toImage();
  PlayerStateHolders& state = s_->playback->state();
  state.subtitleFontSize.set(64.0);
  state.subtitleBackgroundEnabled.set(false);
  EXPECT_TRUE(runUntil([&] { return bandDiffers(plain); }, 5s)) << "the look reaches the picture";
  shoot(QStringLiteral("subtitle_big_no_background"));
  QWidget* delay = screen->subtitles().showDelay();
  ASSERT_NE(delay, nullptr);
  delay->findChild<QPushButton*>(QStringLiteral("subtitle_delay_done"))->click();
  QWidget* info = screen->showMediaInfo();
  ASSERT_NE(info, nullptr);
  auto* dialog = qobject_cast<MediaInfoDialog*>(info);
  ASSERT_NE(dialog, nullptr);
  // The values appear once the player has reported them. The sign between the numbers is the
  // multiplication sign, not the letter x.
  EXPECT_TRUE(runUntil([&] { return dialog->shownValue(MediaInfoSection::video, MediaInfoField::resolution) == QStringLiteral("320\u00D7240"); }, 5s));
  EXPECT_EQ(dialog->shownValue(MediaInfoSection::file, MediaInfoField::fileName), QStringLiteral("Lesson.mkv"));
  dialog->close();
  // Off again; the look goes back to the defaults for the tests after this one.
  button->choose(QStringLiteral("off"));
  EXPECT_TRUE(runUntil([&] { return !button->showsSubtitlesOn(); }, 5s)) << [&] {
    // Evaluated only when the check has failed: lists the chosen subtitle and all subtitle tracks
    // with their state.
    std::string out = "sid=" + screen->player()->currentSubtitleTrack().dataOrNull().value_or(QString()).toStdString();
    for (const MediaTrack& t : screen->player()->tracks().dataOrThrow().subtitle)
      out += " [" + t.id.toStdString() + (t.selected ? " selected" : "") + (t.external ? " external" : "") + "]";
    return out;
  }();
  state.subtitleFontSize.set(32.0);
  state.subtitleBackgroundEnabled.set(true);
}

// While the controls show, subtitles sit above the bottom bar; when they hide, the look's own margin.
TEST_F(VideoPlayerPageTest, SubtitlesRiseAboveTheControlBarWhileItShows) {
  // The bar would cover text at the lower edge. The page therefore raises the player's subtitle
  // margin while the controls show, and this test reads that margin back from libmpv itself.
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("lifted.mp4"));
  VideoPlayerScreen* screen = openPaused(clip);
  VideoControls* controls = screen->controls();
  ASSERT_TRUE(controls);
  auto* picture = screen->findChild<QWidget*>(QStringLiteral("video_player_view"));
  ASSERT_NE(picture, nullptr);
  const QWidget* bar = controls->bottom().bar();
  ASSERT_NE(bar, nullptr);
  // Reads the property from the player's native handle, so what counts is what libmpv uses and not
  // what the page meant to set. libmpv allocates the string and it has to be returned with its own
  // free. -1 stands for no value.
  const auto margin = [&] {
    char* text = mpv().get_property_string(static_cast<mpv_handle*>(screen->player()->nativeHandle()), "sub-margin-y");
    const int value = text ? QByteArray(text).toInt() : -1;
    if (text) mpv().free(text);
    return value;
  };
  // How much of the picture the bar covers, in pixels, and where the text's bottom would be.
  const auto covered = [&] {
    return picture->mapToGlobal(QPoint(0, picture->height())).y() - bar->mapToGlobal(QPoint(0, 0)).y();
  };
  // libmpv counts the margin in units of a picture 720 high, so it is scaled to the real one. With
  // a picture 600 pixels high and 100 of them covered, a margin of 120 gives 120 x 600 / 720 = 100
  // and just clears the bar.
  const auto clearsTheBar = [&] { return margin() * picture->height() / 720.0 >= covered(); };
  PlayerStateHolders& state = s_->playback->state();
  // The user's own margin, rounded to a whole number as the property holds one. It has to be in
  // force again when the controls are hidden.
  const int own = qRound(state.subtitleBottomPadding.value());
  state.showControls.set(true);
  ASSERT_TRUE(runUntil([&] { return controls->controlsVisible() && covered() > 0; }, 5s));
  EXPECT_TRUE(runUntil(clearsTheBar, 5s)) << "margin " << margin() << " for " << covered() << " px of "
                                          << picture->height();
  shoot(QStringLiteral("subtitle_margin_over_controls"));
  state.showControls.set(false);
  EXPECT_TRUE(runUntil([&] { return margin() == own; }, 5s)) << margin();
  // A smaller window keeps the text over the bar, which takes a larger share of the picture.
  state.showControls.set(true);
  const QSize before = s_->window->size();
  // Two thirds of 900 x 600 is 600 x 400. The bar does not shrink with the window, so the same
  // covered pixels need a larger margin, which shows that it is worked out again on a change of
  // size.
  s_->window->resize(before * 2 / 3);
  EXPECT_TRUE(runUntil([&] { return covered() > 0 && clearsTheBar(); }, 5s)) << "margin " << margin() << " for "
                                                                              << covered() << " px of " << picture->height();
  s_->window->resize(before);
}

// The user's subtitle look holds for every video, the first opening of one included; a font size
// that a video keeps for itself wins over the look's.
TEST_F(VideoPlayerPageTest, TheSavedSubtitleLookHoldsWithOrWithoutTheVideosOwnPreferences) {
  preferences::PreferenceStore& store = *s_->store;
  // Colours are stored as whole numbers in the order alpha, red, green, blue. They go through an
  // unsigned value into 64 bits, so a colour with full alpha does not become a negative number.
  ASSERT_TRUE(awaitTask(store.setInt(QStringLiteral("subtitle_text_color"), qint64(0xFFFFFF00u))));
  ASSERT_TRUE(awaitTask(store.setInt(QStringLiteral("subtitle_bg_color"), qint64(0x80102030u))));
  ASSERT_TRUE(awaitTask(store.setBool(QStringLiteral("subtitle_bg_enabled"), false)));
  ASSERT_TRUE(awaitTask(store.setDouble(QStringLiteral("subtitle_bottom_padding"), 60.0)));
  ASSERT_TRUE(awaitTask(store.setDouble(QStringLiteral("subtitle_font_size"), 48.0)));
  PlayerStateHolders& state = s_->playback->state();
  // A newly made set of holders, used as the source of the default values so that they are not
  // repeated in the test.
  const PlayerStateHolders defaults;
  const auto reset = [&] {
    state.subtitleTextColor.set(defaults.subtitleTextColor.value());
    state.subtitleBackgroundColor.set(defaults.subtitleBackgroundColor.value());
    state.subtitleBackgroundEnabled.set(defaults.subtitleBackgroundEnabled.value());
    state.subtitleBottomPadding.set(defaults.subtitleBottomPadding.value());
    state.subtitleFontSize.set(defaults.subtitleFontSize.value());
  };
  struct Case {
    const char* name;
    std::optional<double> ownFontSize;  // none: the video has no preferences of its own
    double fontSize;
  } cases[] = {{"look_first_time.mp4", std::nullopt, 48.0}, {"look_own_prefs.mp4", 40.0, 40.0}};
  for (const Case& c : cases) {
    // The holders are brought back to the defaults before each opening. The values checked
    // afterwards must then have been read by the page and cannot be left over from the case
    // before.
    reset();
    const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QString::fromLatin1(c.name));
    if (c.ownFontSize) {
      // Preferences are saved under the clip's URL and hold a font size of their own. The other
      // parts of the look must still come from the user's saved look.
      PlayerPrefs own;
      own.subtitleFontSize = *c.ownFontSize;
      awaitTask(s_->playback->prefs().savePrefs(clip.url, own));
    }
    VideoPlayerScreen* screen = openPaused(clip);
    EXPECT_EQ(state.subtitleTextColor.value().rgba(), 0xFFFFFF00u) << c.name;
    EXPECT_EQ(state.subtitleBackgroundColor.value().rgba(), 0x80102030u) << c.name;
    EXPECT_FALSE(state.subtitleBackgroundEnabled.value()) << c.name;
    EXPECT_EQ(state.subtitleBottomPadding.value(), 60.0) << c.name;
    // 48 from the user's look in the first case, 40 from the video's own preferences in the
    // second.
    EXPECT_EQ(state.subtitleFontSize.value(), c.fontSize) << c.name;
    leave(screen);
    ASSERT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
  }
  // The store lasts for the whole suite, so a look left in it would change the subtitles of the
  // tests that follow.
  for (const char* key : {"subtitle_text_color", "subtitle_bg_color", "subtitle_bg_enabled", "subtitle_bottom_padding",
                          "subtitle_font_size"}) {
    awaitTask(store.remove(QString::fromLatin1(key)));
  }
  reset();
}

// An opened file whose first frame is later than the page's limit leaves a warning in the log.
TEST_F(VideoPlayerPageTest, AFirstFrameLaterThanTheLimitLeavesAWarning) {
  // The limit is set to 1 ms through the page's dependencies, so the warning is certain to come
  // without a slow or damaged file having to be made.
  const downloads::DownloadEntity clip = record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("late_frame.mp4"));
  VideoPlayerScreenInputs inputs;
  inputs.download = clip;
  inputs.autoPlay = false;
  // No file opens and draws within a millisecond.
  VideoPlayerScreen* screen =
      open(inputs, {}, [](VideoPlayerScreenDependencies& deps) { deps.firstFrameWarningAfter = 1ms; });
  const QString warning = QStringLiteral("Video first-frame measurement failed: no frame rendered within 1 ms");
  // The log is read again until the line shows up. Its wording is compared in full, including the
  // limit, so a change to the message has to be made here too.
  EXPECT_TRUE(runUntil([&] { return awaitTask(core::appLogger.getRecentLogs(400)).contains(warning); }, 10s));
  // The page goes on: the late frame still shows.
  EXPECT_TRUE(runUntil([&] { return screen->isReady(); }, 20s));
  leave(screen);
}

// An mkv with two audio and two subtitle streams and an ASS file beside it: the menu lists them,
// each choice changes what plays or what the picture shows, and a delay moves the ASS text in time.
// The tracks chosen from the control bar's menu are the ones the video opens with next time.
TEST_F(VideoPlayerPageTest, TracksChosenFromTheMenuAreRememberedForTheNextOpening) {
  // The video is opened, a second audio and a second subtitle track are chosen from the menu, and
  // the page is closed. A second opening of the same clip must then come up with both choices
  // made.
  const QString folder = s_->dir.filePath(QStringLiteral("remembered tracks"));
  QDir().mkpath(folder);
  const QString subtitles = QDir(folder).filePath(QStringLiteral("one.srt"));
  {
    // The file is in a scope of its own so that it is closed, and its contents written out, before
    // ffmpeg reads it.
    QFile file(subtitles);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1\n00:00:00,000 --> 00:00:03,000\nLine\n");
  }
  const QString source = QDir(folder).filePath(QStringLiteral("source.mkv"));
  QProcess ffmpeg;
  // One test picture, two tones and the same subtitle file twice. The five -map options keep all
  // of them in this order; without them ffmpeg would choose one stream of each kind. The languages
  // are set by hand so that the tracks can be told apart.
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=3", "-f", "lavfi", "-i", "sine=frequency=880:duration=3", "-i", subtitles,
                "-i", subtitles, "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-metadata:s:a:0",
                "language=eng", "-metadata:s:a:1", "language=deu", "-metadata:s:s:0", "language=eng", "-metadata:s:s:1",
                "language=fra", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s",
                "srt", source});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
  const downloads::DownloadEntity clip = fixtures::storeCompletedClip(*s_->source, folder, source, QStringLiteral("Tracks.mkv"));
  // The player's lists also hold the entries "auto" and "no", which are choices and not streams,
  // so they are not counted.
  const auto streams = [](const QList<MediaTrack>& list) {
    return std::count_if(list.cbegin(), list.cend(),
                         [](const MediaTrack& t) { return t.id != QLatin1String("auto") && t.id != QLatin1String("no"); });
  };
  // The tracks become known a little after the page is ready, and the menu is built from them. It
  // is therefore built only once two of each kind are listed.
  const auto tracksListed = [&](VideoPlayerScreen* screen) {
    return runUntil([&] {
      const auto tracks = screen->player()->tracks();
      return tracks.isSuccess() && streams(tracks.dataOrThrow().audio) == 2 && streams(tracks.dataOrThrow().subtitle) == 2;
    }, 5s);
  };

  VideoPlayerScreen* first = openPaused(clip);
  ASSERT_TRUE(tracksListed(first));
  QStringList audio;
  QStringList embedded;
  SubtitleMenuButton* button = first->controls()->bottom().subtitleButton();
  for (QAction* action : button->buildMenu()->actions()) {
    const QString value = action->data().toString();
    if (value.startsWith(QLatin1String("audio_"))) audio.append(value);
    if (value.startsWith(QLatin1String("embedded_"))) embedded.append(value);
  }
  ASSERT_EQ(audio.size(), 2);
  ASSERT_EQ(embedded.size(), 2);
  // A menu value is a prefix followed by the player's track id, so the id is what remains after
  // the prefix: "audio_2" would give "2".
  const QString audioId = audio[1].mid(int(qstrlen("audio_")));
  const QString subtitleId = embedded[1].mid(int(qstrlen("embedded_")));
  // Chosen as a click on the menu entry chooses.
  for (const QString& value : {audio[1], embedded[1]}) {
    // The menu is built anew for each choice, as the first one changes what the entries show.
    QMenu* menu = button->buildMenu();
    for (QAction* action : menu->actions())
      if (action->data().toString() == value) action->trigger();
  }
  ASSERT_TRUE(runUntil([&] {
    return first->player()->currentAudioTrack().dataOrNull().value_or(QString()) == audioId &&
           first->player()->currentSubtitleTrack().dataOrNull().value_or(QString()) == subtitleId;
  }, 5s));
  // Closed as the user closes it.
  key(Qt::Key_Escape, QStringLiteral("\x1b"));
  // The page is waited for until its player has gone as well, so the second opening starts with a
  // new one and can know the choice only from what was saved.
  ASSERT_TRUE(runUntil([] { return top() == nullptr && s_->playback->manager().registeredIds().isEmpty(); }, 5s));

  VideoPlayerScreen* second = openPaused(clip);
  ASSERT_TRUE(tracksListed(second));
  // Nothing has been chosen on this page, so the ids must have come from the saved preferences.
  // They can be compared because the file is the same and its streams are numbered alike.
  EXPECT_TRUE(runUntil([&] {
    return second->player()->currentAudioTrack().dataOrNull().value_or(QString()) == audioId &&
           second->player()->currentSubtitleTrack().dataOrNull().value_or(QString()) == subtitleId;
  }, 5s)) << "audio " << second->player()->currentAudioTrack().dataOrNull().value_or(QString()).toStdString()
          << ", subtitle " << second->player()->currentSubtitleTrack().dataOrNull().value_or(QString()).toStdString();
}

// Uses a file with two streams of each kind to check the menu's labels, the change of audio, the
// text of each subtitle stream in the picture, and a delay in both directions. The picture stands
// still at each comparison, so differences in its lower part come from the text.
TEST_F(VideoPlayerPageTest, TwoAudioAndTwoSubtitleStreamsAnAssFileBesideAndADelay) {
  const QString folder = s_->dir.filePath(QStringLiteral("two of each"));
  QDir().mkpath(folder);
  const auto write = [&](const QString& name, const QByteArray& text) {
    QFile file(QDir(folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  // One line of wide letters and one of three narrow ones: the two texts differ in enough pixels
  // to be told apart from each other and from no text.
  write(QStringLiteral("en.srt"), "1\n00:00:00,000 --> 00:00:03,000\nWWWWWWWW MMMMMMMM WWWWWWWW\n");
  write(QStringLiteral("fr.srt"), "1\n00:00:00,000 --> 00:00:03,000\nIII\n");
  const QString source = QDir(folder).filePath(QStringLiteral("source.mkv"));
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=3", "-f", "lavfi", "-i", "sine=frequency=880:duration=3", "-i",
                QDir(folder).filePath(QStringLiteral("en.srt")), "-i", QDir(folder).filePath(QStringLiteral("fr.srt")),
                "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-metadata:s:a:0", "language=eng",
                "-metadata:s:a:1", "language=deu", "-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=fra",
                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", "srt", source});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
  const downloads::DownloadEntity clip = fixtures::storeCompletedClip(*s_->source, folder, source, QStringLiteral("Concert.mkv"));
  // One line from 1.0 to 1.4 s, big, at the bottom.
  write(QStringLiteral("Concert.ass"),
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, OutlineColour, BackColour, Bold, BorderStyle, Outline, Shadow, "
        "Alignment, MarginL, MarginR, MarginV\nStyle: Default,Sans,28,&H0000FFFF,&H00000000,&H00000000,1,1,2,0,2,10,10,12\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:01.00,0:00:01.40,Default,ASS LINE HERE\n");
  // Opened after the subtitle file was written. Only the file with the video's base name is taken
  // as its subtitle; the two .srt files in the same folder are called otherwise, hence the count
  // of one.
  VideoPlayerScreen* screen = openPaused(clip);
  ASSERT_TRUE(runUntil([screen] { return screen->subtitles().externals().size() == 1; }, 5s));
  // The lists start with the player's "auto" and "no" entries.
  const auto streams = [](const QList<MediaTrack>& list) {
    return std::count_if(list.cbegin(), list.cend(), [](const MediaTrack& t) { return t.id != QLatin1String("auto") && t.id != QLatin1String("no"); });
  };
  ASSERT_TRUE(runUntil([&] {
    const auto tracks = screen->player()->tracks();
    return tracks.isSuccess() && streams(tracks.dataOrThrow().audio) == 2 && streams(tracks.dataOrThrow().subtitle) == 2;
  }, 5s));
  SubtitleMenuButton* button = screen->controls()->bottom().subtitleButton();
  QStringList values;
  QStringList labels;
  for (QAction* action : button->buildMenu()->actions()) {
    values.append(action->data().toString());
    labels.append(action->text());
  }
  const auto withPrefix = [&](const char* prefix) {
    QStringList out;
    for (const QString& v : values)
      if (v.startsWith(QLatin1String(prefix))) out.append(v);
    return out;
  };
  const QStringList audio = withPrefix("audio_");
  const QStringList embedded = withPrefix("embedded_");
  ASSERT_EQ(audio.size(), 2) << values.join(',').toStdString();
  ASSERT_EQ(embedded.size(), 2) << values.join(',').toStdString();
  EXPECT_TRUE(values.contains(QStringLiteral("external_0")));
  // Joined with a bar between the labels, so that searching for "|eng|" finds a label that is just
  // the code and not the one for the audio, which contains it too.
  const QString joined = labels.join('|');
  // Audio by language name, embedded subtitles by their language code, the file by its name.
  for (const char* name : {"English (eng)", "German (deu)", "|eng|", "|fra|", "Subtitle (.ass)"})
    EXPECT_TRUE(joined.contains(QLatin1String(name))) << name << " in " << joined.toStdString();

  // The second audio stream, then the first again.
  for (const QString& choice : {audio[1], audio[0]}) {
    button->choose(choice);
    const QString id = choice.mid(int(qstrlen("audio_")));
    EXPECT_TRUE(runUntil([&] { return screen->player()->currentAudioTrack().dataOrNull().value_or(QString()) == id; }, 5s))
        << choice.toStdString();
  }

  const auto band = [&](const QImage& a, const QImage& b) {
    if (a.isNull() || a.size() != b.size()) return -1;
    int changed = 0;
    for (int y = a.height() * 3 / 4; y < a.height(); y += 2)
      for (int x = 0; x < a.width(); x += 2) changed += a.pixel(x, y) != b.pixel(x, y);
    return changed;
  };
  const auto picture = [&] { return screen->grab().toImage(); };
  // The controls stay out of the lower band the pictures compare.
  PlayerStateHolders& state = s_->playback->state();
  // Hidden controls also mean that the subtitle is not raised above the bar and stays in the part
  // of the picture that is compared.
  state.showControls.set(false);
  button->choose(QStringLiteral("off"));
  QTest::qWait(600);
  const QImage off = picture();
  // Each embedded stream draws its own text; off takes it away again.
  QImage first;
  button->choose(embedded[0]);
  // Paused: the text shows without the picture moving on.
  EXPECT_TRUE(runUntil([&] { return band(off, first = picture()) > 50; }, 5s)) << "the first stream shows";
  shoot(QStringLiteral("subtitle_embedded_first"));
  button->choose(embedded[1]);
  EXPECT_TRUE(runUntil([&] {
    const QImage now = picture();
    // Two conditions: it differs from no text, by a lower limit because the three narrow letters
    // change few pixels, and it differs clearly from the first stream. The second rules out that
    // the old text is still standing.
    return band(off, now) > 20 && band(first, now) > 50;
  }, 5s)) << "the second stream shows other text";
  button->choose(QStringLiteral("off"));
  EXPECT_TRUE(runUntil([&] { return band(off, picture()) < 20; }, 5s)) << "off removes the text";

  // The ASS line lies at 1.0-1.4 s: at 1.1 s it shows without delay and not 250 ms later; at
  // 1.5 s the other way round.
  struct Case {
    // `at` and `delay` are in milliseconds. A delay of 250 moves the line from 1000-1400 to
    // 1250-1650, so 1100 falls out of it and 1500 falls into it.
    qint64 at;
    int delay;
    bool shows;
  } cases[] = {{1100, 0, true}, {1100, 250, false}, {1500, 250, true}, {1500, 0, false}};
  QImage plain;
  qint64 plainAt = -1;
  for (const Case& c : cases) {
    // The cases come in pairs with the same position, so the seek and the picture without text are
    // needed once for each pair. That picture is taken with the subtitle off, and the subtitle is
    // chosen only afterwards.
    if (c.at != plainAt) {
      button->choose(QStringLiteral("off"));
      // Back to no delay before the new position, so that the delay of the case before has no part
      // in it.
      state.subtitleDelay.set(0);
      ASSERT_TRUE(awaitTask(screen->player()->seek(c.at)).isSuccess());
      QTest::qWait(500);
      plain = picture();
      plainAt = c.at;
      button->choose(QStringLiteral("external_0"));
      ASSERT_TRUE(runUntil([&] { return button->showsSubtitlesOn(); }, 5s));
    }
    state.subtitleDelay.set(c.delay);
    // For the cases in which the text must not show, this waits until it has gone; it does not
    // merely find it missing at the first look.
    EXPECT_TRUE(runUntil([&] { return (band(plain, picture()) > 50) == c.shows; }, 5s))
        << "at " << c.at << " ms with a delay of " << c.delay << " ms";
    if (c.shows && c.delay) shoot(QStringLiteral("subtitle_ass_delayed"));
  }
  state.subtitleDelay.set(0);
  state.showControls.set(true);

  // The menu in Arabic, dark, right to left, and in English, light.
  for (const bool arabic : {true, false}) {
    theme::AppTheme::apply(theme::AppTheme::themeFor(arabic ? theme::Brightness::dark : theme::Brightness::light, false,
                                                     core::Brand::tarnu), false);
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(arabic ? QStringLiteral("ar") : QStringLiteral("en")));
    QApplication::setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
    QMenu* menu = button->buildMenu();
    menu->popup(button->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(runUntil([menu] { return menu->isVisible(); }, 3s));
    QTest::qWait(200);
    shootWidget(menu, arabic ? QStringLiteral("subtitle_menu_ar_dark") : QStringLiteral("subtitle_menu_en_light"));
    if (arabic) EXPECT_TRUE(menu->isRightToLeft());
    menu->close();
  }
  button->choose(QStringLiteral("off"));
}

// Takes pictures of the fullest state of the page in each look and checks the layout on the way:
// the side on which the chapters panel stands, that no bar runs under it, and that the export
// button is not cut off.
TEST_F(VideoPlayerPageTest, PicturesInFourBrandsLightDarkAndRightToLeft) {
  const downloads::DownloadEntity clip =
      record(fixtures::PlayerClips::shared().longMp4, QStringLiteral("brands.mp4"),
             QStringLiteral(R"([{"title":"Opening","startTime":0,"endTime":20},{"title":"Closing","startTime":20,"endTime":40}])"));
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
  for (const Pass& pass : passes) {
    // Theme, language and direction are set before the page is made, so that it is built in them
    // from the start.
    theme::AppTheme::apply(theme::AppTheme::themeFor(pass.brightness, false, pass.brand), false);
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(pass.rtl ? QStringLiteral("ar") : QStringLiteral("en")));
    QApplication::setLayoutDirection(pass.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    VideoPlayerScreen* screen = openPaused(clip);
    VideoControls* controls = screen->controls();
    PlayerStateHolders& state = s_->playback->state();
    key(Qt::Key_5, QStringLiteral("5"));
    ASSERT_TRUE(settlesAt(screen, 20000, 400));
    state.chaptersPanelOpen.set(true);
    key(Qt::Key_T, QStringLiteral("t"));
    // The marks are set in the holders directly, since here only the picture counts; the way
    // through the keys has its own test.
    state.trimStart.set(std::chrono::seconds(8));
    state.trimEnd.set(std::chrono::seconds(24));
    state.abRepeatPointA.set(std::chrono::milliseconds(4000));
    key(Qt::Key_G, QStringLiteral("g"));  // cinema on: its badge
    moveTo(controls, QPoint(400, 200));
    QTest::qWait(250);
    shoot(QStringLiteral("brand_") + QLatin1String(pass.name));
    // The open chapters panel keeps to its own side: no bar runs under it.
    const auto in = [controls](QWidget* widget) { return QRect(widget->mapTo(controls, QPoint(0, 0)), widget->size()); };
    const QRect panel = in(controls->chaptersPanel());
    ASSERT_TRUE(controls->chaptersPanel()->isVisible());
    // The panel stands at the left edge exactly when the layout runs right to left, and otherwise
    // at the other side.
    EXPECT_EQ(panel.left() == 0, pass.rtl) << pass.name;
    EXPECT_FALSE(in(controls->bottom().bar()).intersects(panel)) << pass.name;
    EXPECT_FALSE(in(controls->top().bar()).intersects(panel)) << pass.name;
    // The bar and the panel together span the full width, so between them there is neither an
    // overlap, as checked above, nor a gap.
    EXPECT_EQ(in(controls->bottom().bar()).united(panel).width(), controls->width()) << pass.name;
    // Beside the panel the trim row's marks may scroll, but its export button stays whole.
    auto* exportButton = child<QPushButton>(controls, "video_trim_export");
    ASSERT_TRUE(exportButton && exportButton->isVisible()) << pass.name;
    // The visible region shrinks when a scroll area clips a widget, so equality with its full
    // rectangle means that the whole button can be seen.
    EXPECT_EQ(exportButton->visibleRegion().boundingRect(), exportButton->rect()) << pass.name;
    EXPECT_TRUE(in(controls->bottom().bar()).contains(in(exportButton))) << pass.name;
    key(Qt::Key_G, QStringLiteral("g"));
    leave(screen);
    ASSERT_TRUE(runUntil([] { return s_->playback->manager().registeredIds().isEmpty(); }, 5s));
    // Clears trim mode, the marks, the repeat point and the open panel before the next look. The T
    // key toggles, so without this every second pass would have trim mode off.
    TearDown();
    // The shortcuts reference at the quick edit's row, in the same look.
    {
      KeyboardShortcutsDialog dialog;
      dialog.resize(720, 600);
      dialog.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
      // The key caps are told apart by a property and not by their text, so the row is found in
      // each language.
      QLabel* quickEdit = nullptr;
      for (QLabel* cap : dialog.findChildren<QLabel*>(QStringLiteral("shortcuts_key")))
        if (cap->property("keys").toString() == QLatin1String("E")) quickEdit = cap;
      ASSERT_NE(quickEdit, nullptr) << pass.name;
      child<QScrollArea>(&dialog, "shortcuts_scroll")->ensureWidgetVisible(quickEdit);
      QApplication::processEvents();
      EXPECT_FALSE(quickEdit->visibleRegion().isEmpty()) << pass.name;
      shootWidget(&dialog, QStringLiteral("shortcuts_quick_edit_") + QLatin1String(pass.name));
    }
  }
  // Direction, language and theme belong to the application and would otherwise stay as the last,
  // right-to-left pass left them.
  QApplication::setLayoutDirection(Qt::LeftToRight);
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  theme::AppTheme::apply(theme::AppTheme::themeFor(theme::Brightness::light, false, core::Brand::tarnu), false);
}


// Over the video every repaint of the controls repaints the whole layer with it, so the bar
// repaints only when its picture changes: over a long video a tick moves the position by less
// than a pixel; a seek, a drag or a short video moves it further.
TEST(VideoSeekBarPaintTest, ATickRepaintsTheBarOnlyWhenThePlayedPartMovesByAPixel) {
  // The bar alone, without page or player, 1000 pixels wide. `fewestPaints` and `mostPaints` bound
  // the repaints over all the ticks of a case; where they are equal, each tick has to repaint
  // exactly once.
  struct Case {
    const char* name;
    qint64 durationMs;
    qint64 stepMs;
    int ticks;
    int fewestPaints;
    int mostPaints;
  };
  // Worked out for 1000 pixels: 100 ms of two hours move the bar by 0.014 pixel, and 50 ticks by
  // 0.7, so at most one pixel border is crossed. 100 ms of 14 s are about 7 pixels and a minute of
  // two hours about 8, so there every step shows.
  const Case cases[] = {
      {"two hours, ticks of 100 ms over 5 s: under a pixel in all", 2 * 3600 * 1000, 100, 50, 0, 1},
      {"14 s, ticks of 100 ms: several pixels each", 14 * 1000, 100, 50, 50, 50},
      {"two hours, seeks of a minute: about 8 pixels each", 2 * 3600 * 1000, 60 * 1000, 10, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(1000, 60);
    auto* bar = new VideoSeekBar(&window, &window);
    bar->setGeometry(0, 18, 1000, 24);
    SeekBarModel model;
    model.durationMs = c.durationMs;
    // Starting at a third leaves room for all the steps: in the 14 s case the position goes from
    // 4666 to 9666 ms and does not reach the end, where it could no longer move.
    model.positionMs = c.durationMs / 3;
    bar->setModel(model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The first picture is painted before the filter is installed, so it is not counted.
    QCoreApplication::processEvents();
    SeekBarPaintCount count;
    bar->installEventFilter(&count);
    for (int tick = 0; tick < c.ticks; ++tick) {
      model.positionMs += c.stepMs;
      bar->setModel(model);
      // Run after each step, so that the repaints of several steps do not merge into one.
      QCoreApplication::processEvents();
    }
    EXPECT_GE(count.paints, c.fewestPaints);
    EXPECT_LE(count.paints, c.mostPaints);
    EXPECT_EQ(bar->model().positionMs, model.positionMs);  // the value is kept even when not painted
    // Anything else that changes the picture repaints at once.
    const int before = count.paints;
    // Sets a repeat point at the present position. The position itself does not change, so the one
    // further paint expected below comes from the point alone.
    model.pointAMs = model.positionMs;
    bar->setModel(model);
    QCoreApplication::processEvents();
    EXPECT_EQ(count.paints, before + 1);
    bar->removeEventFilter(&count);
  }
}

}  // namespace
}  // namespace app::player
