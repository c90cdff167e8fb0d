// The picture-in-picture window for real: a second top-level window of this process with its own
// libmpv player playing a clip made by ffmpeg, driven through the host service and its channel.

#include "features/player/ui/desktop_pip_window_service.h"
#include "features/player/public/media_player.h"
#include "features/player/ui/picture_in_picture_window.h"
#include "features/player/ui/system_pip_view.h"
#include "features/player/public/ui/video_output.h"
#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "player_test_clips.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolButton>
#include <QtTest/QTest>
#include <QtCore/QElapsedTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace app::player {
// RTLD_NODELETE keeps the driver mapped for the life of the process, even after every handle to it
// is closed. A failed load leaves the constant false and changes nothing else, because no code
// reads it.
[[maybe_unused]] const bool kPipMesaDriverKept =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE) != nullptr;

namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using fixtures::PlayerClips;
using namespace std::chrono_literals;

// One service and one main window for every case; each case opens and ends its own session.
class DesktopPipWindowTest : public ::testing::Test {
 protected:
  // Runs once, before the first case. The default options must be set before a session creates its
  // player, so that audio goes to the null output. The facility reaches the main window and the
  // service through lambdas that read the static pointers when called, not when it is built.
  static void SetUpTestSuite() {
    MediaPlayerOptions options;
    options.audioOutput = QStringLiteral("null");
    MediaEngine::setDefaultOptions(options);
    mainWindow_ = new QWidget;
    mainWindow_->resize(800, 600);
    mainWindow_->move(40, 40);
    mainWindow_->show();
    DesktopPipWindowService::Facility facility = desktopPipWindowFacility(
        [] { return mainWindow_; }, {}, QStringLiteral("test.app"), [] {
          // The facility is built before the service, so a notice in between would find service_
          // still null and is dropped.
          if (service_) service_->notifyWindowsChanged();
        });
    service_ = new DesktopPipWindowService(std::move(facility), QStringLiteral("test.app"));
  }
  static void TearDownTestSuite() {
    // Clearing the pointer before the delete makes a notice raised during destruction find null.
    // The main window goes last because the service's facility hands it out.
    DesktopPipWindowService* service = std::exchange(service_, nullptr);
    delete service;
    delete mainWindow_;
    // Objects released with deleteLater wait for an event loop, so their deferred deletes are sent
    // by hand here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void SetUp() override {
    if (!PlayerClips::shared().error.isEmpty()) GTEST_FAIL() << PlayerClips::shared().error.toStdString();
    states_.clear();
    events_.clear();
    // The service outlives the fixture object, and googletest makes a new one for every case, so
    // both handlers must be set again to capture the current this.
    service_->onPlaybackState = [this](const DesktopPipPlaybackState& state) { states_.append(state); };
    service_->onTerminalEvent = [this](DesktopPipEvent event) -> QCoro::Task<core::Result<void>> {
      events_.append(event);
      co_return core::Result<void>::success();
    };
  }
  void TearDown() override {
    // Ends a session that a failed assertion left open, since an active one would make the next
    // open fail. Waiting for the window ids to empty keeps the next case's window count true.
    if (service_->isActive()) (void)awaitTask(service_->disposeForQuit(), 10s);
    runUntil([] { return desktopPipWindowIds().isEmpty(); }, 3s);
  }

  static DesktopPipLaunchRequest request(const QString& path, qint64 positionMs = 0, bool playing = true) {
    DesktopPipLaunchRequest request;
    request.sessionId = DesktopPipWindowService::createSessionId();
    request.sourcePath = path;
    request.filename = QStringLiteral("long.mp4");
    request.position = std::chrono::milliseconds(positionMs);
    request.playing = playing;
    // Volume 35 and rate 1.25 differ from the request's defaults of 100 and 1.0, so finding them
    // in the reported state proves that they reached the window.
    request.volume = 35;
    request.rate = 1.25;
    request.audioTrackId = QStringLiteral("2");  // the clip has one audio track: automatic choice
    request.labels = desktopPipLabels();
    return request;
  }

  PictureInPictureWindow* window() const { return qobject_cast<PictureInPictureWindow*>(service_->childWindow().data()); }

  static QWidget* mainWindow_;
  static DesktopPipWindowService* service_;
  QList<DesktopPipPlaybackState> states_;
  QList<DesktopPipEvent> events_;
};

QWidget* DesktopPipWindowTest::mainWindow_ = nullptr;
DesktopPipWindowService* DesktopPipWindowTest::service_ = nullptr;

TEST_F(DesktopPipWindowTest, OpensASecondWindowThatPlaysReportsAndClosesWithItsLastState) {
  const DesktopPipLaunchRequest asked = request(PlayerClips::shared().longMp4, 3000);
  const core::Result<void> opened = awaitTask(service_->open(asked), 20s);
  ASSERT_TRUE(opened.isSuccess()) << opened.toString().toStdString();
  EXPECT_EQ(service_->phase(), DesktopPipSessionPhase::active);
  PictureInPictureWindow* pip = window();
  ASSERT_TRUE(pip);
  EXPECT_TRUE(pip->isWindow());
  EXPECT_TRUE(pip->isVisible());
  EXPECT_TRUE(pip->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(pip->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(pip->size(), QSize(400, 225));
  EXPECT_EQ(desktopPipWindowIds().size(), 1);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The window sits 16 pixels from the right and bottom edges: 416 is 400 + 16 and 241 is 225 +
  // 16. QRect::right() is the last pixel inside, hence the + 1. An available area of 1920 by 1080
  // at the origin gives (1504, 839).
  EXPECT_EQ(pip->pos(), QPoint(area.right() + 1 - 416, area.bottom() + 1 - 241));
  ASSERT_TRUE(service_->lastState());
  // The position counts microseconds, so dividing by 1000 compares it in milliseconds with the
  // requested 3000. The margin of 800 leaves room for an inexact seek and for playback during the
  // open.
  EXPECT_NEAR(service_->lastState()->position.count() / 1000.0, 3000, 800);
  EXPECT_EQ(service_->lastState()->volume, 35);
  EXPECT_EQ(service_->lastState()->rate, 1.25);
  EXPECT_TRUE(service_->blocksHostSurface(false));

  // Playing: frames change and states come every 500 ms.
  ASSERT_TRUE(pip->videoOutput());
  const int framesBefore = pip->videoOutput()->renderedFrames();
  // The count and the picture are both taken before the wait: a rising counter alone would not
  // show that the image changes.
  const QImage first = pip->videoOutput()->grabFrame();
  ASSERT_TRUE(runUntil([&] { return states_.size() >= 3; }, 4s));
  EXPECT_GT(pip->videoOutput()->renderedFrames(), framesBefore);
  EXPECT_NE(pip->videoOutput()->grabFrame(), first);
  EXPECT_GT(states_.back().position, states_.front().position);
  EXPECT_TRUE(states_.back().playing);
  ASSERT_TRUE(service_->lastBounds());
  EXPECT_EQ(service_->lastBounds()->size(), QSize(400, 225));

  // The window manager's close is the close button: one close event with the last state, the
  // window gone; later windows-changed notices reap nothing more.
  pip->close();
  // Closing completes through the event loop, so the events are read after the session has ended.
  ASSERT_TRUE(runUntil([&] { return !service_->isActive(); }, 5s));
  ASSERT_EQ(events_.size(), 1);
  EXPECT_EQ(events_.front().action, DesktopPipExitAction::close);
  EXPECT_EQ(events_.front().state.sessionId, asked.sessionId);
  EXPECT_TRUE(events_.front().state.playing) << "the final snapshot is taken before the window pauses";
  EXPECT_GT(events_.front().state.position, 3s);
  EXPECT_TRUE(runUntil([] { return desktopPipWindowIds().isEmpty(); }, 3s));
  service_->notifyWindowsChanged();
  service_->notifyWindowsChanged();
  QTest::qWait(100);
  EXPECT_EQ(events_.size(), 1);
}

TEST_F(DesktopPipWindowTest, ATerminalRequestWhileStartingCancelsTheOpenQuietly) {
  // A QCoro task starts at once and runs to its first suspension, so the session is already
  // starting when this returns. Keeping the task instead of awaiting it lets the terminal request
  // arrive before the open finishes.
  QCoro::Task<core::Result<void>> opening = service_->open(request(PlayerClips::shared().longMp4));
  // Two toggles in a row: the second lands while the window still loads.
  const core::Result<void> asked = awaitTask(service_->requestTerminal(), 5s);
  EXPECT_TRUE(asked.isSuccess());
  // The open ends as a failure carrying the cancelled mark, which tells it apart from a real
  // error. No terminal event follows, since the session never became active.
  const core::Result<void> opened = awaitTask(std::move(opening), 15s);
  ASSERT_TRUE(opened.isFailure());
  EXPECT_TRUE(isDesktopPipStartupCancelled(opened.exceptionOrNull())) << opened.toString().toStdString();
  EXPECT_EQ(service_->phase(), DesktopPipSessionPhase::idle);
  EXPECT_TRUE(runUntil([] { return desktopPipWindowIds().isEmpty(); }, 3s));
  EXPECT_TRUE(events_.isEmpty());
}

TEST_F(DesktopPipWindowTest, AFileThePlayerCannotOpenFailsTheOpenWithTheWindowsMessage) {
  // This failure lacks the cancelled mark. The phase is idle as soon as it arrives, while the
  // native window may take longer to go, hence the separate wait.
  const core::Result<void> opened = awaitTask(service_->open(request(PlayerClips::shared().text)), 20s);
  ASSERT_TRUE(opened.isFailure());
  EXPECT_FALSE(isDesktopPipStartupCancelled(opened.exceptionOrNull()));
  EXPECT_EQ(service_->phase(), DesktopPipSessionPhase::idle);
  EXPECT_TRUE(runUntil([] { return desktopPipWindowIds().isEmpty(); }, 3s));
}

TEST_F(DesktopPipWindowTest, RestoreReplacementAndForeignMessages) {
  const DesktopPipLaunchRequest asked = request(PlayerClips::shared().longMp4, 0, false);
  ASSERT_TRUE(awaitTask(service_->open(asked), 20s).isSuccess());
  EXPECT_FALSE(awaitTask(service_->open(request(PlayerClips::shared().mp4)), 5s).isSuccess())
      << "one session at a time";

  // Messages of another session, or that are not maps, change nothing.
  desktop::MethodChannel& channel = service_->channel();
  auto call = [&](const QString& method, const QVariant& arguments) {
    return awaitTask(desktop::callHost(&channel, method, arguments, 2s), 5s).value;
  };
  EXPECT_EQ(call(QStringLiteral("pipState"), QStringLiteral("[1,2]")), desktopPipNull());
  EXPECT_EQ(call(QStringLiteral("pipState"), QVariant(5)), desktopPipNull());
  DesktopPipPlaybackState foreign{QStringLiteral("other"), 1s};
  // A close with a foreign session id is answered with false, yet foreign bounds are answered with
  // true. The bounds reply therefore does not tell whether the message was used; the phase check
  // shows that the session goes on.
  EXPECT_EQ(call(QStringLiteral("pipClose"), foreign.toJson()), desktopPipBool(false));
  EXPECT_EQ(call(QStringLiteral("pipBounds"), QStringLiteral(R"({"sessionId":"x"})")), desktopPipBool(true));
  EXPECT_EQ(service_->phase(), DesktopPipSessionPhase::active);

  // An empty path leaves playback as it was.
  DesktopPipLaunchRequest empty = asked;
  empty.sourcePath.clear();
  EXPECT_TRUE(awaitTask(service_->replacePlayback(empty), 10s).isFailure());
  EXPECT_EQ(window()->request().sourcePath, asked.sourcePath);
  // Copying the first request keeps its session id, so the replacement stays within the running
  // session.
  DesktopPipLaunchRequest next = asked;
  next.sourcePath = PlayerClips::shared().mp4;
  next.filename = QStringLiteral("pattern.mp4");
  const core::Result<DesktopPipPlaybackState> replaced = awaitTask(service_->replacePlayback(next), 15s);
  ASSERT_TRUE(replaced.isSuccess()) << replaced.toString().toStdString();
  EXPECT_EQ(window()->request().filename, QStringLiteral("pattern.mp4"));

  // On an active session the terminal request ends in restoreOverlay, whereas during a start it
  // cancels the open without an event.
  ASSERT_TRUE(awaitTask(service_->requestTerminal(), 10s).isSuccess());
  ASSERT_TRUE(runUntil([&] { return !service_->isActive(); }, 5s));
  ASSERT_EQ(events_.size(), 1);
  EXPECT_EQ(events_.front().action, DesktopPipExitAction::restoreOverlay);
}

TEST_F(DesktopPipWindowTest, QuitTakesTheFinalSnapshotAndDisposesTheWindowQuickly) {
  ASSERT_TRUE(awaitTask(service_->open(request(PlayerClips::shared().longMp4, 2000)), 20s).isSuccess());
  ASSERT_TRUE(runUntil([&] { return !states_.isEmpty(); }, 3s));
  QElapsedTimer stopwatch;
  stopwatch.start();
  const std::optional<DesktopPipPlaybackState> last = awaitTask(service_->disposeForQuit(), 5s);
  // This bound is tighter than the 5 seconds of the wait, so a disposal that finishes late still
  // fails.
  EXPECT_LT(stopwatch.elapsed(), 3000);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->playing) << "the snapshot is taken before the pause";
  EXPECT_GE(last->position, 2s);
  EXPECT_EQ(service_->phase(), DesktopPipSessionPhase::idle);
  EXPECT_TRUE(runUntil([] { return desktopPipWindowIds().isEmpty(); }, 3s));
  EXPECT_TRUE(events_.isEmpty()) << "a quit sends no terminal event";
}

TEST(SystemPipViewRules, FormatsTimesAndFallsBackToEnglishLabels) {
  // Durations are in milliseconds. Hours show from 3600 seconds on: 3599 s gives 59:59 and 3723 s
  // gives 01:02:03. They are padded to two digits but not cut, so 125 hours stay 125.
  EXPECT_EQ(SystemPipView::formatDuration(0), QStringLiteral("00:00"));
  EXPECT_EQ(SystemPipView::formatDuration((59 * 60 + 59) * 1000), QStringLiteral("59:59"));
  EXPECT_EQ(SystemPipView::formatDuration((3600 + 120 + 3) * 1000), QStringLiteral("01:02:03"));
  EXPECT_EQ(SystemPipView::formatDuration(125LL * 3600 * 1000), QStringLiteral("125:00:00"));
  EXPECT_EQ(SystemPipView::label(QString(), QStringLiteral("Back to App")), QStringLiteral("Back to App"));
  EXPECT_EQ(SystemPipView::label(QStringLiteral("Zurück"), QStringLiteral("Back to App")), QStringLiteral("Zurück"));
  EXPECT_TRUE(awaitTask(SystemPipService::exit()));
}

}  // namespace
}  // namespace app::player
