// Playlist sessions through the notifier: one run at a time, counters and phase only while it is
// active, a cancelled run that can still be ended, and operations for another run changing nothing.

#include "downloads_notifier_test_support.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Playlist sessions are driven here through the notifier's ordering operations, and the published
// state is compared with values built by hand. The fixture hands the notifier a tracker that keeps
// its events in memory, lets it settle, and then starts counting its changed signal, so the count
// covers what a test does itself. A test makes a call, reads the session from the state right
// after it, and compares session, signal count and events. Refused calls must leave the session
// and the signal count as they were.
class PlaylistSessionTestAnalytics final : public DownloadAnalyticsTracker {
public:
  void track(const QString& event, const TelemetryProperties& properties, TelemetryCategory) override {
    events.append({event, properties});
  }
  QList<std::pair<QString, TelemetryProperties>> events;
};

class DownloadsNotifierPlaylistsTest : public DownloadsNotifierTest {
protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    // Assigned before createNotifier(), so that the notifier is built with the recording tracker
    // among its dependencies.
    adjust_ = [this](DownloadsNotifier::Dependencies& deps) { deps.notices.analytics = analytics_; };
    createNotifier();
    ASSERT_TRUE(settle());
    drain();
    // Counted only across the synchronous calls of a test: nothing else publishes in between.
    QObject::connect(notifier_.get(), &DownloadsNotifier::changed, [this] { ++changes_; });
  }

  // Dereferences the optional unchecked, so a run must have been started first. A test that
  // compares with an earlier moment copies the result before making further calls.
  const PlaylistSession& session() const { return *notifier_->state().activePlaylist; }

  std::shared_ptr<PlaylistSessionTestAnalytics> analytics_ = std::make_shared<PlaylistSessionTestAnalytics>();
  int changes_ = 0;
};

TEST_F(DownloadsNotifierPlaylistsTest, ARunCountsItsItemsThroughItsPhases) {
  ASSERT_TRUE(notifier_->ordering().startPlaylistSession(QStringLiteral("run1"), 5, QStringLiteral("batch_run1"),
                                              QStringLiteral("Mix")));
  // The total comes last here but second in startPlaylistSession. Counters, phase and active flag
  // keep their defaults, so the comparison also shows that a new run starts with nothing counted.
  PlaylistSession expected{QStringLiteral("run1"), QStringLiteral("Mix"), QStringLiteral("batch_run1"), 5};
  EXPECT_EQ(session(), expected);
  EXPECT_EQ(session().phase, PlaylistSessionPhase::extracting);
  ASSERT_EQ(analytics_->events.size(), 1);
  EXPECT_EQ(analytics_->events[0].first, QStringLiteral("batch_download_started"));
  EXPECT_EQ(analytics_->events[0].second,
            (TelemetryProperties{{QStringLiteral("total"), QVariant(qint64(5))}}));

  // Takes no target phase: the call itself moves the run from extracting to queueing.
  EXPECT_TRUE(notifier_->ordering().updatePlaylistPhase(QStringLiteral("run1")));
  EXPECT_TRUE(notifier_->ordering().incrementPlaylistCompleted(QStringLiteral("run1")));
  EXPECT_TRUE(notifier_->ordering().incrementPlaylistCompleted(QStringLiteral("run1")));
  EXPECT_TRUE(notifier_->ordering().incrementPlaylistSkipped(QStringLiteral("run1")));
  // The id 41 goes into the set of failed downloads as well as the count. The next failure has no
  // id, so the result is failed = 2 with the single id 41.
  EXPECT_TRUE(notifier_->ordering().incrementPlaylistFailed(QStringLiteral("run1"), 41));
  EXPECT_TRUE(notifier_->ordering().incrementPlaylistFailed(QStringLiteral("run1")));
  expected = expected.copyWith({.completed = 2, .failed = 2, .skipped = 1, .failureDownloadIds = QSet<qint64>{41},
                                .phase = PlaylistSessionPhase::queueing});
  EXPECT_EQ(session(), expected) << "a failure without a download id leaves the ids alone";
  EXPECT_TRUE(notifier_->ordering().isPlaylistSessionActive(QStringLiteral("run1")));
  // One start, one phase change, two completed, one skipped and two failed items make 1 + 1 + 2 +
  // 1 + 2 = 7.
  EXPECT_EQ(changes_, 7) << "the start and each change are published";

  notifier_->ordering().endPlaylistSession(QStringLiteral("run1"));
  // Ending moves the phase and clears the active flag but keeps the counters, so the totals of a
  // finished run can still be read from the state.
  EXPECT_EQ(session(), expected.copyWith({.phase = PlaylistSessionPhase::finished, .isActive = false}));
  EXPECT_FALSE(notifier_->ordering().isPlaylistSessionActive(QStringLiteral("run1")));

  // An ended run is replaced by the next.
  ASSERT_TRUE(notifier_->ordering().startPlaylistSession(QStringLiteral("run2"), 2, QStringLiteral("yt_x"), QStringLiteral("X")));
  EXPECT_EQ(session(), (PlaylistSession{QStringLiteral("run2"), QStringLiteral("X"), QStringLiteral("yt_x"), 2}));
  // Two starts, two events: the progress calls and the end of the first run reported nothing.
  EXPECT_EQ(analytics_->events.size(), 2);
}

TEST_F(DownloadsNotifierPlaylistsTest, ASecondRunIsRefusedWhileOneIsActive) {
  ASSERT_TRUE(notifier_->ordering().startPlaylistSession(QStringLiteral("run1"), 3, QStringLiteral("batch_run1"), {}));
  // One counted item makes the session differ from a new one, so a refused start that reset the
  // counters would show up in the comparison below.
  ASSERT_TRUE(notifier_->ordering().incrementPlaylistCompleted(QStringLiteral("run1")));
  const PlaylistSession first = session();
  const int changesBefore = changes_;

  EXPECT_FALSE(notifier_->ordering().startPlaylistSession(QStringLiteral("run2"), 9, QStringLiteral("batch_run2"), {}));
  // The key of the active run is refused as well: it neither restarts the run nor raises its total
  // from 3 to 9.
  EXPECT_FALSE(notifier_->ordering().startPlaylistSession(QStringLiteral("run1"), 9, QStringLiteral("batch_run1"), {}));
  EXPECT_EQ(session(), first);
  EXPECT_EQ(changes_, changesBefore);
  EXPECT_EQ(analytics_->events.size(), 1) << "no event for a refused start";
}

TEST_F(DownloadsNotifierPlaylistsTest, ACancelledRunChangesNoMoreButCanStillBeEnded) {
  ASSERT_TRUE(notifier_->ordering().startPlaylistSession(QStringLiteral("run1"), 3, QStringLiteral("batch_run1"), {}));
  // Leaves the initial phase first, so that a cancel which reset the phase to extracting would be
  // noticed.
  ASSERT_TRUE(notifier_->ordering().updatePlaylistPhase(QStringLiteral("run1")));
  notifier_->ordering().cancelPlaylistSession(QStringLiteral("run1"));
  const PlaylistSession cancelled = session();
  EXPECT_FALSE(cancelled.isActive);
  EXPECT_EQ(cancelled.phase, PlaylistSessionPhase::queueing) << "a cancel keeps the phase";
  // Read after the cancel, so that the signal of the cancel itself is not counted against the
  // refused calls.
  const int changesBefore = changes_;

  EXPECT_FALSE(notifier_->ordering().updatePlaylistPhase(QStringLiteral("run1")));
  EXPECT_FALSE(notifier_->ordering().incrementPlaylistCompleted(QStringLiteral("run1")));
  EXPECT_FALSE(notifier_->ordering().incrementPlaylistSkipped(QStringLiteral("run1")));
  EXPECT_FALSE(notifier_->ordering().incrementPlaylistFailed(QStringLiteral("run1"), 7));
  EXPECT_FALSE(notifier_->ordering().isPlaylistSessionActive(QStringLiteral("run1")));
  EXPECT_EQ(session(), cancelled);
  EXPECT_EQ(changes_, changesBefore);

  // Unlike the progress calls, ending does not need an active run: the phase still moves to
  // finished while the active flag stays false.
  notifier_->ordering().endPlaylistSession(QStringLiteral("run1"));
  EXPECT_EQ(session(), cancelled.copyWith({.phase = PlaylistSessionPhase::finished}));
}

TEST_F(DownloadsNotifierPlaylistsTest, OperationsForAnotherRunChangeNothing) {
  const QString other = QStringLiteral("run2");
  // Without any session, then with one whose key differs.
  for (const bool withSession : {false, true}) {
    if (withSession) {
      ASSERT_TRUE(notifier_->ordering().startPlaylistSession(QStringLiteral("run1"), 3, QStringLiteral("batch_run1"), {}));
    }
    // Holds no value in the first pass and a copy of the session of run1 in the second, so one
    // comparison serves both.
    const std::optional<PlaylistSession> before = notifier_->state().activePlaylist;
    const int changesBefore = changes_;
    EXPECT_FALSE(notifier_->ordering().updatePlaylistPhase(other));
    EXPECT_FALSE(notifier_->ordering().incrementPlaylistCompleted(other));
    EXPECT_FALSE(notifier_->ordering().incrementPlaylistSkipped(other));
    EXPECT_FALSE(notifier_->ordering().incrementPlaylistFailed(other, 7));
    EXPECT_FALSE(notifier_->ordering().isPlaylistSessionActive(other));
    // Ending and cancelling return nothing here, so the unchanged state and signal count are what
    // show that the key was checked.
    notifier_->ordering().endPlaylistSession(other);
    notifier_->ordering().cancelPlaylistSession(other);
    EXPECT_EQ(notifier_->state().activePlaylist, before);
    EXPECT_EQ(changes_, changesBefore);
  }
}

}  // namespace
}  // namespace app::downloads
