// The picture-in-picture contract: its JSON in both directions, the session state machine, and the
// shared rules and waiting steps, against the edge cases the windows meet.

#include "features/player/domain/desktop_pip_protocol.h"
#include "features/player/domain/desktop_pip_steps.h"
#include "core/desktop/host_channel.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QElapsedTimer>

#include <gtest/gtest.h>

namespace app::player {
namespace {

using app::testing::awaitTask;
using namespace std::chrono_literals;

// The whole string is compared, so key names, key order and number formats are all part of the
// contract. 1999 microseconds are cut to 1 ms, not rounded to 2, and whole doubles keep their
// decimal, as in 1.0. The labels keep the order they were given in, with close before backToApp.
TEST(DesktopPipJson, RequestWritesTheKeysInOrderAndWholeMilliseconds) {
  DesktopPipLaunchRequest request;
  request.sessionId = QStringLiteral("s1");
  request.sourcePath = QStringLiteral("/m/a.mp4");
  request.filename = QStringLiteral("a.mp4");
  request.position = std::chrono::microseconds(1999);
  request.playing = true;
  request.volume = 55.5;
  request.labels = {{QStringLiteral("close"), QStringLiteral("Close")}, {QStringLiteral("backToApp"), QStringLiteral("B")}};
  EXPECT_EQ(request.toJson().toStdString(),
            R"({"sessionId":"s1","sourcePath":"/m/a.mp4","filename":"a.mp4","positionMs":1,"playing":true,)"
            R"("volume":55.5,"rate":1.0,"hardwareDecodeEnabled":false,"audioTrackId":"auto","audioTrackIsUri":false,)"
            R"("subtitleTrackId":"no","subtitleTrackIsUri":false,"labels":{"close":"Close","backToApp":"B"}})");
  // The round trip needs a whole number of milliseconds: 1999 microseconds would come back as 1000
  // and the requests would differ.
  request.position = 1ms;
  EXPECT_EQ(DesktopPipLaunchRequest::fromJson(request.toJson()), request);
}

TEST(DesktopPipJson, RequestDecodingTakesDefaultsAndRefusesWrongTypes) {
  const std::optional<DesktopPipLaunchRequest> empty = DesktopPipLaunchRequest::fromJson(QStringLiteral("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, DesktopPipLaunchRequest{});
  EXPECT_EQ(empty->audioTrackId, QStringLiteral("auto"));
  EXPECT_EQ(empty->subtitleTrackId, QStringLiteral("no"));
  EXPECT_EQ(empty->volume, 100);

  // A null counts as a missing key and takes the default, and a whole number is accepted where a
  // double is kept.
  const auto nulls = DesktopPipLaunchRequest::fromJson(QStringLiteral(R"({"volume":null,"rate":2,"positionMs":1500})"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->volume, 100);
  EXPECT_EQ(nulls->rate, 2);
  EXPECT_EQ(nulls->position, 1500ms);

  // A label whose value is not a string is dropped on its own, and the rest of the request stands.
  // Labels that are not a map, as in the list below, refuse the whole request.
  const auto labels = DesktopPipLaunchRequest::fromJson(QStringLiteral(R"({"labels":{"close":"X","openPlayer":3}})"));
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->labels, (DesktopPipLabels{{QStringLiteral("close"), QStringLiteral("X")}}));

  for (const char* bad : {"[]", "7", "not json", "", R"({"playing":"yes"})", R"({"positionMs":"1"})",
                          R"({"sessionId":1})", R"({"labels":[]})", R"({"volume":true})"}) {
    EXPECT_FALSE(DesktopPipLaunchRequest::fromJson(QString::fromUtf8(bad))) << bad;
  }
}

TEST(DesktopPipJson, CopyWithKeepsEverythingButWhatItIsGiven) {
  DesktopPipLaunchRequest request;
  request.sessionId = QStringLiteral("s");
  request.subtitleTrackId = QStringLiteral("/subs/a.srt");
  request.subtitleTrackIsUri = true;
  request.hardwareDecodeEnabled = true;
  const DesktopPipLaunchRequest copy = request.copyWith(5s, true, 30.0);
  EXPECT_EQ(copy.position, 5s);
  EXPECT_TRUE(copy.playing);
  EXPECT_EQ(copy.volume, 30);
  EXPECT_EQ(copy.rate, 1);
  // The original still has the defaults, position zero, not playing and volume 100, so passing
  // those back must restore equality. This would fail if the first copy had lost the subtitle or
  // decoding fields.
  EXPECT_EQ(copy.copyWith(request.position, false, 100.0), request);
}

TEST(DesktopPipJson, StateRoundTripsAndCountsOnlyForItsOwnSession) {
  // The values are given by position: session id, position, playing, volume, rate, duration and
  // completed. The JSON below shows the same order.
  DesktopPipPlaybackState state{QStringLiteral("s"), 12500ms, true, 40, 1.5, 90s, false};
  EXPECT_EQ(state.toJson().toStdString(),
            R"({"sessionId":"s","positionMs":12500,"playing":true,"volume":40.0,"rate":1.5,"durationMs":90000,"completed":false})");
  EXPECT_EQ(DesktopPipPlaybackState::fromJson(state.toJson()), state);
  EXPECT_EQ(DesktopPipPlaybackState::fromJson(QStringLiteral("{}")), DesktopPipPlaybackState{});
  EXPECT_FALSE(DesktopPipPlaybackState::fromJson(QStringLiteral(R"({"completed":1})")));
  EXPECT_FALSE(DesktopPipPlaybackState::fromJson(QStringLiteral("null")));
  // A default state has an empty session id, and so does the argument. Equality alone would match
  // them, so an empty id has to be refused explicitly.
  EXPECT_FALSE(DesktopPipPlaybackState{}.countsFor(QString()));
}

TEST(DesktopPipJson, LaunchArgumentsBoundsAndFailures) {
  DesktopPipLaunchRequest request;
  request.sessionId = QStringLiteral("s");
  const DesktopPipLaunchArguments parsed =
      parseDesktopPipLaunchArguments(desktopPipLaunchArguments(request, QPointF(640, 400)));
  EXPECT_EQ(parsed.playback, request);
  EXPECT_EQ(parsed.centerX, 640);
  EXPECT_EQ(parsed.centerY, 400);
  // A playback value that is not a map leaves playback empty without failing the rest of the
  // parse. In the next input the centre exists but lacks y: hasCenter is true while centerY stays
  // empty, so a user of the centre must check both coordinates.
  EXPECT_FALSE(parseDesktopPipLaunchArguments(QStringLiteral(R"({"windowType":"picture_in_picture","playback":3})")).playback);
  const auto noY = parseDesktopPipLaunchArguments(QStringLiteral(R"({"playback":{},"hostWindowCenter":{"x":5}})"));
  EXPECT_TRUE(noY.hasCenter);
  EXPECT_FALSE(noY.centerY);

  EXPECT_EQ(parseDesktopPipBounds(desktopPipBoundsMessage(QStringLiteral("s"), QRect(10, 20, 400, 225)), QStringLiteral("s")),
            QRect(10, 20, 400, 225));
  // Bounds need all four numbers, and here the height is missing. The next line has complete
  // numbers but another session's id, which is refused as well.
  EXPECT_FALSE(parseDesktopPipBounds(QStringLiteral(R"({"sessionId":"s","left":1,"top":2,"width":3})"), QStringLiteral("s")));
  EXPECT_FALSE(parseDesktopPipBounds(desktopPipBoundsMessage(QStringLiteral("old"), QRect(0, 0, 1, 1)), QStringLiteral("s")));
  EXPECT_EQ(parseDesktopPipFailure(QStringLiteral(R"({"sessionId":"s"})"))->second, QStringLiteral("PiP failed"));
  EXPECT_FALSE(parseDesktopPipFailure(QStringLiteral("[1]")));
}

TEST(DesktopPipCoordinator, WalksThePhasesAndRefusesForeignOrLateMessages) {
  // The coordinator holds one session at a time and moves from idle through starting, active and
  // finishing back to idle. Each call returns false and changes nothing when the phase or the
  // session id does not fit, so the order of the calls below matters.
  DesktopPipSessionCoordinator coordinator;
  const DesktopPipPlaybackState mine{QStringLiteral("a"), 1s};
  const DesktopPipPlaybackState other{QStringLiteral("b"), 2s};
  EXPECT_FALSE(coordinator.begin(QString()));
  EXPECT_FALSE(coordinator.update(mine));
  EXPECT_TRUE(coordinator.begin(QStringLiteral("a")));
  EXPECT_FALSE(coordinator.begin(QStringLiteral("b"))) << "one session at a time";
  EXPECT_FALSE(coordinator.update(mine)) << "not active yet";
  EXPECT_FALSE(coordinator.markReady(other));
  EXPECT_FALSE(coordinator.markReady(DesktopPipPlaybackState{}));
  EXPECT_TRUE(coordinator.markReady(mine));
  EXPECT_EQ(coordinator.phase(), DesktopPipSessionPhase::active);
  // Cancelling works during the start; once active, a session ends through beginFinish and then
  // finish.
  EXPECT_FALSE(coordinator.cancelStart(QStringLiteral("a")));
  EXPECT_FALSE(coordinator.update(other));
  EXPECT_TRUE(coordinator.update(DesktopPipPlaybackState{QStringLiteral("a"), 3s}));
  EXPECT_EQ(coordinator.lastState()->position, 3s);
  EXPECT_TRUE(coordinator.beginFinish(mine));
  EXPECT_FALSE(coordinator.beginFinish(mine)) << "ends once";
  EXPECT_FALSE(coordinator.finish(QStringLiteral("b")));
  EXPECT_TRUE(coordinator.finish(QStringLiteral("a")));
  EXPECT_EQ(coordinator.phase(), DesktopPipSessionPhase::idle);
  EXPECT_FALSE(coordinator.sessionId());

  // A new session can begin because finish cleared the old id. Cancelling this start makes a late
  // ready message from its window harmless.
  EXPECT_TRUE(coordinator.begin(QStringLiteral("c")));
  EXPECT_TRUE(coordinator.cancelStart(QStringLiteral("c")));
  EXPECT_FALSE(coordinator.markReady(DesktopPipPlaybackState{QStringLiteral("c")})) << "a cancelled start never becomes active";
}

TEST(DesktopPipRules, SnapshotQuitStatePlacementAndSeekRatio) {
  // With true the result is the greater of the two times, so 90 s wins over 89.6 s and 12 s over
  // an unknown length of 0. With false the last argument is used as it is.
  EXPECT_EQ(desktopPipSnapshotPosition(true, 0s, 12s), 12s);
  EXPECT_EQ(desktopPipSnapshotPosition(true, 90s, 89600ms), 90s);
  EXPECT_EQ(desktopPipSnapshotPosition(false, 90s, 10s), 10s);

  const DesktopPipPlaybackState last{QStringLiteral("s"), 1s};
  const DesktopPipPlaybackState reported{QStringLiteral("s"), 2s};
  const DesktopPipPlaybackState foreign{QStringLiteral("x"), 3s};
  // The reported state wins when it belongs to the session, otherwise the last known one is used.
  // With no session, or when neither state matches, there is no result.
  EXPECT_EQ(selectDesktopPipQuitState(last, foreign, QStringLiteral("s")), last);
  EXPECT_EQ(selectDesktopPipQuitState(last, reported, QStringLiteral("s")), reported);
  EXPECT_FALSE(selectDesktopPipQuitState(last, reported, std::nullopt));
  EXPECT_FALSE(selectDesktopPipQuitState(foreign, std::nullopt, QStringLiteral("s")));

  const QRect left(0, 0, 1000, 800);
  const QRect right(1000, 0, 1000, 800);
  // The left area covers x from 0 to 999, so x = 1000 belongs to the right one. The point (1000,
  // 900) lies below the edge they share: neither contains it and neither is nearer, so list order
  // decides.
  EXPECT_EQ(selectDesktopPipDisplayArea(QPointF(1000, 10), {left, right}), right) << "right edges are exclusive";
  EXPECT_EQ(selectDesktopPipDisplayArea(QPointF(1000, 900), {left, right}), left) << "equal distance: the first";
  EXPECT_EQ(selectDesktopPipDisplayArea(QPointF(5000, 10), {left, right}), right);
  EXPECT_EQ(selectDesktopPipDisplayArea(QPointF(5, 5), {}), QRect(0, 0, 0, 0));
  // The area ends at x = 1440 and y = 25 + 875 = 900. Taking off 416 and 241, the window size plus
  // a margin of 16, gives (1024, 659).
  EXPECT_EQ(desktopPipBottomRightPosition(QRect(0, 25, 1440, 875)), QPoint(1024, 659));

  // A length of zero, infinity or not a number gives 0, and other ratios are held between 0 and 1:
  // 250 of 200 gives 1.
  EXPECT_EQ(desktopPipSeekRatio(50, 0), 0);
  EXPECT_EQ(desktopPipSeekRatio(-10, 200), 0);
  EXPECT_EQ(desktopPipSeekRatio(250, 200), 1);
  EXPECT_EQ(desktopPipSeekRatio(50, 200), 0.25);
  EXPECT_EQ(desktopPipSeekRatio(1, std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(desktopPipSeekRatio(1, std::nan("")), 0);
}

// Completes without suspending, so the step loops under test run through without real delays.
QCoro::Task<void> noWait() { co_return; }

TEST(DesktopPipSteps, SeekSettlesWithinToleranceInAtMostThreeSeeks) {
  struct Case {
    PipDuration target;
    PipDuration offset;
    int seeks;
    bool settled;
  };
  // The tolerance of 800 ms is inclusive. Starting at 0 with a target of 5 s, an offset of 800 ms
  // lands on 5.8 s and settles after one seek. With 801 ms each seek misses, and after the third
  // the result is a successful false, not a failure. A target already reached needs no seek.
  for (const Case& c : {Case{0ms, 0ms, 0, true}, Case{5s, 800ms, 1, true}, Case{5s, 801ms, 3, false},
                        Case{5s, -801ms, 3, false}}) {
    int seeks = 0;
    PipDuration at{0};
    const core::Result<bool> settled = awaitTask(settleDesktopPipSeek(
        [&] { return at; },
        [&](PipDuration target) -> QCoro::Task<core::Result<void>> {
          ++seeks;
          at = target + c.offset;
          co_return core::Result<void>::success();
        },
        c.target, noWait));
    EXPECT_EQ(settled.dataOrThrow(), c.settled) << c.offset.count();
    EXPECT_EQ(seeks, c.seeks) << c.offset.count();
  }
}

TEST(DesktopPipSteps, TerminalHandOffIsStrictForRestoreAndLenientForClose) {
  auto answering = [](QVariant answer) {
    return [answer](std::chrono::milliseconds) -> QCoro::Task<core::Result<QVariant>> {
      co_return core::Result<QVariant>::success(answer);
    };
  };
  QStringList declined;
  auto note = [&](const QString& reason) { declined.append(reason); };
  EXPECT_TRUE(awaitTask(handOffDesktopPipTerminal(DesktopPipExitAction::restoreOverlay, QStringLiteral("pipRestore"),
                                                  answering(desktopPipBool(true)), note))
                  .isSuccess());
  const core::Result<void> refused = awaitTask(handOffDesktopPipTerminal(
      DesktopPipExitAction::openPlayer, QStringLiteral("pipOpenPlayer"), answering(desktopPipBool(false)), note));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(refused.exceptionOrNull()->toString().contains(u"Host rejected desktop PiP terminal action: pipOpenPlayer"));
  EXPECT_TRUE(awaitTask(handOffDesktopPipTerminal(DesktopPipExitAction::close, QStringLiteral("pipClose"),
                                                  answering(desktopPipBool(false)), note))
                  .isSuccess());
  // One entry shows that the note callback ran for the close alone. The refused openPlayer reports
  // through its failure instead, which names the method.
  EXPECT_EQ(declined, QStringList{QStringLiteral("host returned false")});
}

TEST(DesktopPipSteps, ACloseTheHostNeverAnswersReturnsAfterThreeSeconds) {
  desktop::MethodChannel channel(QStringLiteral("t.picture_in_picture"));
  channel.setHostHandler([](const QString&, const QVariant&, desktop::MethodResult) {});  // never answers
  DesktopPipEventChannel events(&channel);
  QStringList declined;
  // The event channel is not connected yet, so the call fails at once and that reason is noted.
  // The list is then cleared to count the timed-out close separately.
  const core::Result<void> early = awaitTask(handOffDesktopPipTerminal(
      DesktopPipExitAction::close, QStringLiteral("pipClose"),
      [&](std::chrono::milliseconds limit) { return events.invokeMethod(QStringLiteral("pipClose"), {}, limit); },
      [&](const QString& reason) { declined.append(reason); }));
  ASSERT_EQ(declined.size(), 1);
  EXPECT_TRUE(declined.front().contains(u"not connected")) << declined.front().toStdString();
  declined.clear();

  events.connect();
  QElapsedTimer stopwatch;
  stopwatch.start();
  const core::Result<void> handed = awaitTask(handOffDesktopPipTerminal(
      DesktopPipExitAction::close, QStringLiteral("pipClose"),
      [&](std::chrono::milliseconds limit) { return events.invokeMethod(QStringLiteral("pipClose"), {}, limit); },
      [&](const QString& reason) { declined.append(reason); }));
  EXPECT_TRUE(handed.isSuccess());
  // The limit is 3000 ms; 5 % less is 2850, so 2800 leaves a little room.
  EXPECT_GE(stopwatch.elapsed(), 2800) << "coarse timers may fire up to 5 % early";
  EXPECT_LT(stopwatch.elapsed(), 5000);
  EXPECT_EQ(declined.size(), 1);
  events.disconnect();
  EXPECT_TRUE(awaitTask(events.invokeMethod(QStringLiteral("pipState"))).isFailure());
}

TEST(DesktopPipSteps, AVanishedActiveChildIsReapedOnce) {
  DesktopPipSessionCoordinator coordinator;
  ASSERT_TRUE(coordinator.begin(QStringLiteral("s")));
  QList<quint64> windows{7};
  QStringList completed;
  QList<DesktopPipEvent> events;
  // Window 7 stands for the child, and the windows list is what the window lookup reports. The
  // completion callback must finish the session, because that is what makes a second reap find
  // nothing active.
  auto reap = [&] {
    return awaitTask(reapVanishedDesktopPipChild(
        7,
        [&](const QString& id) {
          completed.append(id);
          coordinator.finish(id);
        },
        coordinator, [&] { return windows; },
        [&](DesktopPipEvent event) -> QCoro::Task<core::Result<void>> {
          events.append(event);
          co_return core::Result<void>::success();
        }));
  };
  windows.clear();
  EXPECT_FALSE(reap().dataOrThrow()) << "a starting session is left to the open's limit";
  ASSERT_TRUE(coordinator.markReady(DesktopPipPlaybackState{QStringLiteral("s"), 4s}));
  windows = {7};
  EXPECT_FALSE(reap().dataOrThrow()) << "the window is still there";
  windows.clear();
  // The first reap reports the loss and ends the session; the second finds it ended and sends
  // nothing. The close event carries the last state known, here the 4 s given to markReady.
  EXPECT_TRUE(reap().dataOrThrow());
  EXPECT_FALSE(reap().dataOrThrow());
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events.front().action, DesktopPipExitAction::close);
  EXPECT_EQ(events.front().state.position, 4s);
  EXPECT_EQ(completed, QStringList{QStringLiteral("s")});
}

TEST(DesktopPipSteps, TeardownWaitGivesUpAfterAbout750MsInSteps) {
  QList<std::chrono::milliseconds> steps;
  QElapsedTimer stopwatch;
  stopwatch.start();
  // The probe answers true for as long as the window exists, so this wait can end only by giving
  // up, which returns false.
  const bool gone = awaitTask(waitForDesktopPipChildTeardown(
      [] { return true; },
      [&](std::chrono::milliseconds step) -> QCoro::Task<void> {
        steps.append(step);
        // The timer lives in the coroutine's frame, so it survives the suspension and is destroyed
        // when the step ends.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(step);
        co_await timer;
      }));
  EXPECT_FALSE(gone);
  EXPECT_GE(stopwatch.elapsed(), 740);
  EXPECT_LT(stopwatch.elapsed(), 1500);
  // 750 ms in steps of 25 ms would be 30 steps; asking for 10 leaves room for timers that fire
  // late.
  EXPECT_GE(steps.size(), 10);
  for (const auto step : steps) EXPECT_LE(step, 25ms);
  // The probe gives true, true and then false, so the third look finds the window gone and the
  // wait returns true.
  int probes = 0;
  EXPECT_TRUE(awaitTask(waitForDesktopPipChildTeardown([&] { return ++probes < 3; },
                                                       [](std::chrono::milliseconds) { return noWait(); })));
}

}  // namespace
}  // namespace app::player
