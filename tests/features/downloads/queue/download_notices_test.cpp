// The notices of the queue on their own: the events and breadcrumbs of status steps, the failure
// report, whether a failure is told to the user, and where a notice's tap leads. Rows are plain
// values; the channels, the tracker and the reports are recording stand-ins.

#include "features/downloads/queue/download_notices.h"

#include "features/downloads/queue/download_notification_coordinator.h"
#include "features/media_output/public/run/engine_step_stats.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

// Keeps each event with its properties in the order of the calls, so a test can check both which
// events were sent and which came first. The category is dropped.
class NoticesPartAnalytics final : public DownloadAnalyticsTracker {
public:
  void track(const QString& event, const TelemetryProperties& properties, TelemetryCategory) override {
    events.append({event, properties});
  }
  QStringList names() const {
    QStringList out;
    for (const auto& [event, properties] : events) out << event;
    return out;
  }
  QList<std::pair<QString, TelemetryProperties>> events;
};

// Accepts each report and keeps its code and message as "code|message". The remaining arguments
// are ignored.
class NoticesPartReports final : public DownloadFailureReporting {
public:
  QCoro::Task<bool> submitDownloadError(QString code, QString message, QString, QString, QString) override {
    sent << code + QLatin1Char('|') + message;
    co_return true;
  }
  QStringList sent;
};

// Takes the in-app notices and the opened targets. The window counts as not focused and the system
// banner is swallowed, so the tests judge a notice by its in-app entry alone.
class NoticesPartChannels final : public DownloadNoticeChannels {
public:
  void addInApp(const DownloadNotificationMessage& message) override { inApp.append(message); }
  QCoro::Task<> showSystem(DownloadNotificationMessage, std::function<void()>) override { co_return; }
  bool isMainWindowFocused() const override { return false; }
  void openTarget(std::optional<qint64> id) override { opened.append(id); }
  QList<DownloadNotificationMessage> inApp;
  QList<std::optional<qint64>> opened;
};

// Tells two kinds of missing apart: a key that was never sent gives the text "<absent>", which is
// a valid QVariant, while a key sent without a value gives back that invalid QVariant. Check
// isValid() for the second and compare with the text for the first.
QVariant noticesPartField(const TelemetryProperties& properties, const QString& key) {
  for (const auto& [name, value] : properties) {
    if (name == key) return value;
  }
  return QVariant(QStringLiteral("<absent>"));
}

// Name and address follow from the id, so two rows with one id are the same download at different
// steps.
DownloadEntity noticesPartRow(qint64 id, DownloadStatus status) {
  DownloadEntity row;
  row.id = id;
  row.status = status;
  row.url = QStringLiteral("https://example.test/v/%1").arg(id);
  row.filename = QStringLiteral("clip-%1.mp4").arg(id);
  row.savePath = QStringLiteral("/tmp/downloads");
  row.engine = DownloadEngine::ytdlp;
  return row;
}

class DownloadNoticesTest : public ::testing::Test {
protected:
  // The step figures are reached through static calls and would otherwise carry over from one test
  // into the next.
  void SetUp() override { media_output::EngineStepStats::resetForTesting(); }
  void TearDown() override {
    if (notices_) notices_->dispose();
  }

  // Can be called again within a test after the old part was disposed. The callbacks read
  // `wanted_` and `listed_` at each call, so these may change later without a new part.
  void create() {
    DownloadNotices::Dependencies deps;
    deps.channels = channels_;
    deps.groupDelay = 50ms;
    deps.analytics = analytics_;
    deps.failureReports = reports_;
    deps.breadcrumb = [this](const QString& name, const QVariantMap& data) { crumbs_.append({name, data}); };
    // `heard_` is how the tests see that a terminal download was announced, apart from whether a
    // notice followed.
    deps.terminalListener = [this](const DownloadEntity& row) { heard_.append(row.id); };
    deps.notificationsWanted = [this] { return wanted_; };
    deps.isListed = [this](qint64 id) { return listed_.contains(id); };
    // Logs who asked and answers with a fixed figure, so a test can show both that the stall was
    // taken once and that it reached the event.
    deps.takeMaxStallMs = [this](qint64 id) {
      stallTakes_.append(id);
      return qint64{4200};
    };
    notices_ = DownloadNotices::create(std::move(deps));
  }

  // The first breadcrumb of that name, or nullopt when none was left.
  std::optional<QVariantMap> crumb(const QString& name) const {
    for (const auto& [crumbName, data] : crumbs_) {
      if (crumbName == name) return data;
    }
    return std::nullopt;
  }

  std::shared_ptr<NoticesPartAnalytics> analytics_ = std::make_shared<NoticesPartAnalytics>();
  std::shared_ptr<NoticesPartReports> reports_ = std::make_shared<NoticesPartReports>();
  std::shared_ptr<NoticesPartChannels> channels_ = std::make_shared<NoticesPartChannels>();
  std::shared_ptr<DownloadNotices> notices_;
  QList<std::pair<QString, QVariantMap>> crumbs_;
  QList<qint64> heard_;
  QList<qint64> stallTakes_;
  QSet<qint64> listed_;
  bool wanted_ = true;
};

TEST_F(DownloadNoticesTest, EachStatusStepLeavesItsOwnEventAndBreadcrumb) {
  struct Case {
    const char* name;
    std::optional<DownloadStatus> was;
    DownloadStatus now;
    QStringList events;
    QString crumb;
  };
  // The order of the cases matters, as they run against one part and one id. "then completed"
  // expects no second start because the merging case before it already counted one. "completed
  // unseen downloading" follows that completion, so the start is counted afresh and both events
  // are due from a single step.
  const QList<Case> cases = {
      {"first seen", std::nullopt, DownloadStatus::queued, {}, QStringLiteral("Download added")},
      {"starts", DownloadStatus::queued, DownloadStatus::downloading, {QStringLiteral("download_start")}, {}},
      {"cancelled", DownloadStatus::downloading, DownloadStatus::cancelled, {QStringLiteral("download_cancel")}, {}},
      {"completed", DownloadStatus::merging, DownloadStatus::completed, {QStringLiteral("download_complete")},
       QStringLiteral("Download completed")},
      {"paused", DownloadStatus::downloading, DownloadStatus::paused, {}, {}},
      // A failure's event comes with its follow-up decision, not with the step.
      {"failed", DownloadStatus::downloading, DownloadStatus::failed, {}, {}},
      // Lists that never showed it downloading: it started all the same, once.
      {"merging unseen downloading", DownloadStatus::queued, DownloadStatus::merging, {QStringLiteral("download_start")}, {}},
      {"then completed", DownloadStatus::merging, DownloadStatus::completed, {QStringLiteral("download_complete")},
       QStringLiteral("Download completed")},
      {"completed unseen downloading", DownloadStatus::queued, DownloadStatus::completed,
       {QStringLiteral("download_start"), QStringLiteral("download_complete")}, QStringLiteral("Download completed")},
  };
  create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analytics_->events.clear();
    crumbs_.clear();
    const DownloadEntity row = noticesPartRow(7, c.now);
    const DownloadEntity old = noticesPartRow(7, c.was.value_or(DownloadStatus::queued));
    // A first sighting is passed as a null old row. The queued status filled in above for that
    // case never reaches the part.
    notices_->trackTransition(c.was ? &old : nullptr, row, std::nullopt, std::nullopt);
    EXPECT_EQ(analytics_->names(), c.events);
    // An empty name means that no breadcrumb at all may be left, so the case is checked and not
    // skipped.
    if (c.crumb.isEmpty()) EXPECT_TRUE(crumbs_.isEmpty());
    else EXPECT_TRUE(crumb(c.crumb));
  }
}

TEST_F(DownloadNoticesTest, ACompletionCarriesItsStartItsRetrySourceAndItsLongestStall) {
  create();
  const DownloadEntity queued = noticesPartRow(3, DownloadStatus::queued);
  DownloadEntity downloading = noticesPartRow(3, DownloadStatus::downloading);
  // The retry source and the advice id are handed over with the step that starts the download, and
  // must show up in the start event.
  notices_->trackTransition(&queued, downloading, QStringLiteral("fix_notification"), QStringLiteral("advice-9"));
  ASSERT_EQ(analytics_->events.size(), 1);
  const TelemetryProperties start = analytics_->events.first().second;
  EXPECT_EQ(noticesPartField(start, QStringLiteral("retry_source")).toString(), QStringLiteral("fix_notification"));
  EXPECT_EQ(noticesPartField(start, QStringLiteral("advice_id")).toString(), QStringLiteral("advice-9"));

  DownloadEntity progressed = downloading;
  // The bytes grow from nothing while the status stays the same. This step sends no event of its
  // own, but it is where the time to the first byte can be measured.
  progressed.downloadedBytes = 1024;
  progressed.totalBytes = 4096;
  notices_->trackTransition(&downloading, progressed, std::nullopt, std::nullopt);
  const DownloadEntity completed = noticesPartRow(3, DownloadStatus::completed);
  notices_->trackTransition(&progressed, completed, std::nullopt, std::nullopt);
  ASSERT_EQ(analytics_->names(), (QStringList{QStringLiteral("download_start"), QStringLiteral("download_complete")}));
  // The stall was asked for once over three steps, at the completion.
  EXPECT_EQ(stallTakes_, QList<qint64>{3});
  const TelemetryProperties complete = analytics_->events.last().second;
  EXPECT_EQ(noticesPartField(complete, QStringLiteral("max_stall_ms")).toLongLong(), 4200);
  // The start and the first bytes were measured.
  EXPECT_TRUE(noticesPartField(complete, QStringLiteral("duration_ms")).isValid());
  EXPECT_NE(noticesPartField(complete, QStringLiteral("first_byte_ms")).toString(), QStringLiteral("<absent>"));

  // The timings were taken: a second completion of the same id measures nothing of the first run.
  analytics_->events.clear();
  notices_->trackTransition(&progressed, completed, std::nullopt, std::nullopt);
  const TelemetryProperties again = analytics_->events.last().second;
  // The two figures are missing in different ways: the duration is still sent but without a value,
  // while the first-byte time is left out altogether.
  EXPECT_FALSE(noticesPartField(again, QStringLiteral("duration_ms")).isValid());
  EXPECT_EQ(noticesPartField(again, QStringLiteral("first_byte_ms")).toString(), QStringLiteral("<absent>"));
}

TEST_F(DownloadNoticesTest, AFailureIsReportedAndToldOnlyWhenNothingFollowsItUp) {
  struct Case {
    const char* name;
    bool followUp;
    bool vaultInbox;
    bool notificationsEnabled;
    bool told;
    bool reported;
    QString crumbError;
  };
  const QString message = QStringLiteral("ERROR: HTTP Error 404: Not Found");
  // Being told and being reported are separate outcomes. A failure with a retry to follow is
  // reported but not told, and so is one with notices off. The vault inbox row is final and has
  // notices on, yet it is neither told nor reported.
  const QList<Case> cases = {
      {"final failure", false, false, true, true, true, message},
      {"a retry follows", true, false, true, false, true, message},
      {"notices off", false, false, false, false, true, message},
      // The inbox keeps what it holds out of reports: only the code leaves.
      {"vault inbox", false, true, true, false, false, QStringLiteral("videoNotFound")},
  };
  qint64 id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new part for each case, since the last one was disposed at the end of the loop. The id
    // also moves on, from 101 for the first case to 104 for the last.
    create();
    heard_.clear();
    crumbs_.clear();
    analytics_->events.clear();
    reports_->sent.clear();
    channels_->inApp.clear();
    DownloadEntity row = noticesPartRow(++id, DownloadStatus::failed);
    row.errorMessage = message;
    notices_->reportFailure(row, c.followUp, c.vaultInbox, DownloadErrorCode::videoNotFound, c.notificationsEnabled);

    ASSERT_EQ(analytics_->names(), QStringList{QStringLiteral("download_error")});
    // The error event goes out in all the cases; only this property says whether the failure was
    // the last word.
    EXPECT_EQ(noticesPartField(analytics_->events.first().second, QStringLiteral("terminal")).toBool(), !c.followUp);
    ASSERT_TRUE(crumb(QStringLiteral("Download failed")));
    EXPECT_EQ(crumb(QStringLiteral("Download failed"))->value(QStringLiteral("error")).toString(), c.crumbError);
    // The size is asserted first because first() on an empty list is not allowed.
    ASSERT_EQ(heard_.size(), c.told ? 1 : 0);
    if (c.told) EXPECT_EQ(heard_.first(), id);
    if (c.told) {
      // The listener has heard by the time reportFailure() returns, but the notice arrives through
      // the event loop and has to be waited for.
      ASSERT_TRUE(testing::runUntil([this] { return !channels_->inApp.isEmpty(); }, 5000ms));
      EXPECT_EQ(channels_->inApp.first().id, QStringLiteral("download:%1").arg(id));
    }
    if (c.reported) {
      ASSERT_TRUE(testing::runUntil([this] { return !reports_->sent.isEmpty(); }, 10000ms));
    } else {
      // That no report is sent can only be shown by letting the event loop run for a while.
      testing::runUntil([] { return false; }, 100ms);
      EXPECT_TRUE(reports_->sent.isEmpty());
    }
    notices_->dispose();
  }
}

// The listener is served even after dispose(), as it does not depend on the notices being alive.
// The wait is four times the group delay, so a notice still on its way would have arrived.
TEST_F(DownloadNoticesTest, ATerminalDownloadReachesTheListenerAfterDisposalButNoNotice) {
  create();
  notices_->dispose();
  notices_->announceTerminal(noticesPartRow(5, DownloadStatus::completed));
  testing::runUntil([] { return false; }, 200ms);
  EXPECT_EQ(heard_, QList<qint64>{5});
  EXPECT_TRUE(channels_->inApp.isEmpty());
}

TEST_F(DownloadNoticesTest, ANoticeTapOpensTheDownloadOnlyWhileItIsListed) {
  struct Case {
    const char* name;
    std::optional<QString> downloadId;
    std::optional<qint64> opened;
  };
  const QList<Case> cases = {
      {"listed", QStringLiteral("12"), 12},
      {"no longer listed", QStringLiteral("13"), std::nullopt},
      {"not a number", QStringLiteral("twelve"), std::nullopt},
      {"no id", std::nullopt, std::nullopt},
  };
  // Only 12 is listed. "13" is a proper number but not in the list, and "twelve" does not parse;
  // both lead to the same target as a notice without an id.
  listed_ = {12};
  create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channels_->opened.clear();
    DownloadNotificationMessage message;
    if (c.downloadId) message.metadata[QStringLiteral("downloadId")] = *c.downloadId;
    notices_->openTarget(message);
    // Each tap opens exactly one target. When the download cannot be shown the tap is not
    // swallowed: the channel is called with nullopt.
    ASSERT_EQ(channels_->opened.size(), 1);
    EXPECT_EQ(channels_->opened.first(), c.opened);
  }
}

}  // namespace
}  // namespace app::downloads
