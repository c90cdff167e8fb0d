// The status passes of the downloads notifier as far as notices and telemetry go, over the real
// repository: which events leave, with which texts, and which downloads are told to the user.

#include "downloads_notifier_test_support.h"

#include "features/downloads/queue/download_notification_coordinator.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/media_output/public/run/engine_step_stats.h"

#include <QCoro/QCoroTask>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

// Keeps each tracked event in call order, so a test can look up the first event of a name or count
// them. The category is dropped, which means no test here can check it.
class NoticesTestAnalytics final : public DownloadAnalyticsTracker {
public:
  void track(const QString& event, const TelemetryProperties& properties, TelemetryCategory) override {
    events.append({event, properties});
  }
  QList<std::pair<QString, TelemetryProperties>> events;
};

// Stores code and message as one string, for example code "a" and message "b" become "a|b", so a
// single search covers both. The three remaining arguments are not kept.
class NoticesTestReports final : public DownloadFailureReporting {
public:
  // Always reports success and finishes without suspending, so the rejected-report path is not
  // exercised by these tests.
  QCoro::Task<bool> submitDownloadError(QString code, QString message, QString, QString, QString) override {
    sent << code + QLatin1Char('|') + message;
    co_return true;
  }
  QStringList sent;
};

// Records in-app and system notices in separate lists, since one download can be told through
// both. The window counts as unfocused throughout.
class NoticesTestChannels final : public DownloadNoticeChannels {
public:
  void addInApp(const DownloadNotificationMessage& message) override { inApp.append(message); }
  // The message is taken by value because a coroutine may outlive its caller's arguments; the
  // callback is dropped, so nothing here simulates a click on the notice.
  QCoro::Task<> showSystem(DownloadNotificationMessage message, std::function<void()>) override {
    system.append(std::move(message));
    co_return;
  }
  bool isMainWindowFocused() const override { return false; }
  QList<DownloadNotificationMessage> inApp;
  QList<DownloadNotificationMessage> system;
};

// Returns the first value stored under the key. A missing key yields the valid string "<absent>"
// rather than an empty QVariant, so a check for an invalid value passes only if the key was sent
// without a value.
QVariant noticesTestField(const TelemetryProperties& properties, const QString& key) {
  for (const auto& [name, value] : properties) {
    if (name == key) return value;
  }
  return QVariant(QStringLiteral("<absent>"));
}

class DownloadsNotifierNoticesTest : public DownloadsNotifierTest {
protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    // The step stats are reached through static calls and so outlive a single test; without the
    // reset, facts recorded for a row id could show up in a later test that reuses the id.
    media_output::EngineStepStats::resetForTesting();
    settings_.autoRetryEnabled = false;
    settings_.notificationsEnabled = true;
    // The lambdas capture the fixture, so the notifier must not call them after the fixture is
    // gone.
    adjust_ = [this](DownloadsNotifier::Dependencies& deps) {
      deps.notices.analytics = analytics_;
      deps.notices.failureReports = reports_;
      deps.notices.channels = channels_;
      deps.notices.noticeGroupDelay = 100ms;
      deps.followUp.breadcrumb = [this](const QString& name, const QVariantMap& data) { crumbs_.append({name, data}); };
    };
  }

  // Copies the matching events in the order they were tracked, so first() is the earliest; calling
  // first() on an empty result is invalid, hence the waits before it.
  QList<TelemetryProperties> eventsNamed(const QString& name) const {
    QList<TelemetryProperties> found;
    for (const auto& [event, properties] : analytics_->events) {
      if (event == name) found.append(properties);
    }
    return found;
  }

  // Changes the row by SQL instead of through the notifier's commands, so the notifier has to
  // notice the new status itself. The text must be the stored spelling of the status.
  void setStatus(qint64 id, const QString& status) {
    execWatched(QStringLiteral("UPDATE downloads SET status = ?1 WHERE id = ?2"), database::sqlArgs(status, id));
  }

  // Shared pointers let the test read what was recorded while the notifier holds the same objects.
  std::shared_ptr<NoticesTestAnalytics> analytics_ = std::make_shared<NoticesTestAnalytics>();
  std::shared_ptr<NoticesTestReports> reports_ = std::make_shared<NoticesTestReports>();
  std::shared_ptr<NoticesTestChannels> channels_ = std::make_shared<NoticesTestChannels>();
  QList<std::pair<QString, QVariantMap>> crumbs_;
};

TEST_F(DownloadsNotifierNoticesTest, AFailureLeavesScrubbedTextsAReportAndOneNotice) {
  const qint64 id = insertRow(DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());
  const QString message = QStringLiteral("ERROR: HTTP Error 404: Not Found for jane.doe@example.com");
  // Status and message go in one statement, so no pass can see the row as failed without its error
  // text.
  execWatched(QStringLiteral("UPDATE downloads SET status = 'failed', error_message = ?1 WHERE id = ?2"),
              database::sqlArgs(message, id));
  ASSERT_TRUE(pumpUntilTrue([this] { return !eventsNamed(QStringLiteral("download_error")).isEmpty(); }));
  const TelemetryProperties error = eventsNamed(QStringLiteral("download_error")).first();
  const QString sent = noticesTestField(error, QStringLiteral("error")).toString();
  EXPECT_FALSE(sent.contains(QStringLiteral("jane.doe@example.com")));
  EXPECT_TRUE(sent.startsWith(QStringLiteral("ERROR: HTTP Error 404")));
  EXPECT_EQ(noticesTestField(error, QStringLiteral("error_code")).toString(), QStringLiteral("videoNotFound"));
  // Auto retry is switched off in SetUp, so this failure is the end of the download.
  EXPECT_EQ(noticesTestField(error, QStringLiteral("terminal")).toBool(), true);

  std::optional<QVariantMap> crumb;
  for (const auto& [name, data] : crumbs_) {
    if (name == QLatin1String("Download failed")) crumb = data;
  }
  ASSERT_TRUE(crumb);
  // Comparing with the text of the event, not just searching for the address, proves that both
  // places got the same scrubbed string.
  EXPECT_EQ(crumb->value(QStringLiteral("error")).toString(), sent);

  // The report and the system notice may arrive later than the event, so they need a wait of their
  // own.
  ASSERT_TRUE(pumpUntilTrue([this] { return !reports_->sent.isEmpty() && !channels_->system.isEmpty(); }));
  EXPECT_FALSE(reports_->sent.first().contains(QStringLiteral("jane.doe@example.com")));
  ASSERT_EQ(channels_->inApp.size(), 1);
  // The notice id is built from the row id: row 7 gives "download:7".
  EXPECT_EQ(channels_->inApp.first().id, QStringLiteral("download:%1").arg(id));
  EXPECT_EQ(channels_->inApp.first().title, QStringLiteral("Download failed"));
}

TEST_F(DownloadsNotifierNoticesTest, StartsCancelsAndCompletionsAreTrackedWithTheirFacts) {
  // Paused: the queue pass leaves it alone until the test starts it.
  const qint64 started = insertRow(DownloadStatus::paused);
  const qint64 converting = insertRow(DownloadStatus::converting);
  const qint64 completing = insertRow(DownloadStatus::downloading);
  const qint64 alreadyDone = insertRow(DownloadStatus::completed);
  createNotifier();
  ASSERT_TRUE(settle());
  // The source is noted before the status changes, because the start event has to find it when it
  // is built.
  notifier_->retries().sources().note(started, RetrySource::fixNotification, QStringLiteral("advice-1"));
  setStatus(started, QStringLiteral("downloading"));
  // Encoder and delivery facts are likewise recorded before the status that ends each download.
  media_output::EngineStepStats::recordOutput(converting, {{QStringLiteral("encoder_used"), QStringLiteral("libx264")}});
  setStatus(converting, QStringLiteral("cancelled"));
  media_output::EngineStepStats::recordDelivery(completing, QStringLiteral("copy"));
  setStatus(completing, QStringLiteral("completed"));
  // The three events come from separate row changes, so the wait covers all of them instead of
  // relying on their order.
  ASSERT_TRUE(pumpUntilTrue([this] {
    return !eventsNamed(QStringLiteral("download_start")).isEmpty() && !eventsNamed(QStringLiteral("download_cancel")).isEmpty() &&
           !eventsNamed(QStringLiteral("download_complete")).isEmpty();
  }));
  const TelemetryProperties start = eventsNamed(QStringLiteral("download_start")).first();
  EXPECT_EQ(noticesTestField(start, QStringLiteral("retry_source")).toString(), QStringLiteral("fix_notification"));
  EXPECT_EQ(noticesTestField(start, QStringLiteral("advice_id")).toString(), QStringLiteral("advice-1"));
  const TelemetryProperties cancel = eventsNamed(QStringLiteral("download_cancel")).first();
  // The phase is the status the row held before it was cancelled.
  EXPECT_EQ(noticesTestField(cancel, QStringLiteral("phase")).toString(), QStringLiteral("converting"));
  EXPECT_EQ(noticesTestField(cancel, QStringLiteral("encoder_used")).toString(), QStringLiteral("libx264"));
  const TelemetryProperties complete = eventsNamed(QStringLiteral("download_complete")).first();
  EXPECT_EQ(noticesTestField(complete, QStringLiteral("delivery_mode")).toString(), QStringLiteral("copy"));
  // Not seen entering downloading in this run: no duration.
  EXPECT_FALSE(noticesTestField(complete, QStringLiteral("duration_ms")).isValid());

  // The completion is told; the row that showed up completed is not, nor the cancelled one.
  ASSERT_TRUE(pumpUntilTrue([this] { return !channels_->inApp.isEmpty(); }));
  // Gives a wrongly sent second notice the chance to arrive before the count is checked.
  drain();
  ASSERT_EQ(channels_->inApp.size(), 1);
  EXPECT_EQ(channels_->inApp.first().id, QStringLiteral("download:%1").arg(completing));
  EXPECT_NE(channels_->inApp.first().id, QStringLiteral("download:%1").arg(alreadyDone));
  EXPECT_EQ(eventsNamed(QStringLiteral("download_complete")).size(), 1);
}

// A resume that was accepted is reported once; a pause with nothing to pause is not reported.
TEST_F(DownloadsNotifierNoticesTest, AnAcceptedResumeIsTrackedAndAPauseWithNothingToPauseIsNot) {
  // Keeps the queued row from starting by itself before the test resumes it.
  settings_.autoStartDownloads = false;
  const qint64 queued = insertRow(DownloadStatus::queued);
  const qint64 completed = insertRow(DownloadStatus::completed);
  createNotifier();
  ASSERT_TRUE(settle());
  static_cast<void>(testing::awaitTask(notifier_->commands().pauseDownload(completed)));
  EXPECT_TRUE(eventsNamed(QStringLiteral("download_pause")).isEmpty());
  EXPECT_TRUE(testing::awaitTask(notifier_->retries().resumeDownload(queued)));
  // Checked without pumping, so the event has to be tracked by the time the resume task finishes.
  EXPECT_EQ(eventsNamed(QStringLiteral("download_resume")).size(), 1);
}

TEST_F(DownloadsNotifierNoticesTest, WithNotificationsOffNothingIsToldButEverythingTracked) {
  settings_.notificationsEnabled = false;
  const qint64 id = insertRow(DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());
  setStatus(id, QStringLiteral("completed"));
  // Waiting for the event proves that the completion was processed, so the missing notice is not
  // just a late one.
  ASSERT_TRUE(pumpUntilTrue([this] { return !eventsNamed(QStringLiteral("download_complete")).isEmpty(); }));
  drain();
  EXPECT_TRUE(channels_->inApp.isEmpty());
  // An empty in-app list alone would also fit a notice still held back by the 100 ms group delay;
  // no pending group rules that out.
  EXPECT_EQ(notifier_->notices().coordinator()->pendingGroupCount(), 0);
}

}  // namespace
}  // namespace app::downloads
