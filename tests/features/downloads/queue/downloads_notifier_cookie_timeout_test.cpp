// Starts that need the browser's cookies while the browser's cookie channel never answers: over the
// real repository and a real database file, with the real snapshot service and lease store, and a
// short read budget. Each path says the sign-in could not be refreshed and leaves its row waiting.

#include "downloads_notifier_test_support.h"

#include "core/desktop/host_channel.h"
#include "features/browser/services/webview_cookie_snapshot_service.h"
#include "features/downloads/public/queue/cookie_snapshot_timeout.h"
#include "support/await_task.h"

#include <QtCore/QDir>

#include <sys/stat.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

class DownloadsNotifierCookieTimeoutTest : public DownloadsNotifierTest {
protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    desktop::MethodChannel& channel = messenger_.channel(browser::NativeCookieExtractor::channelName());
    channel.setHostHandler([this](const QString&, const QVariant&, desktop::MethodResult result) {
      unanswered_.append(std::move(result));
    });
    const QString folder = tempDir().filePath(QStringLiteral("leases"));
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    leases_ = std::make_shared<CookieLeaseStore>(browser::WebViewCookieSnapshotService::overChannel(&channel, 150ms),
                                                 folder);
  }

  void TearDown() override {
    DownloadsNotifierTest::TearDown();
    messenger_.channel(browser::NativeCookieExtractor::channelName()).setHostHandler({});
  }

  // A row of a signed-in platform, so that its start asks the browser for cookies.
  qint64 platformRow(DownloadStatus status, const QString& method = QStringLiteral("ytdlp")) {
    const qint64 id = queuedRow(0, std::nullopt, 1000, status, method);
    exec(QStringLiteral("UPDATE downloads SET url = ?1, source_url = ?1 WHERE id = ?2"),
         database::sqlArgs(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"), id));
    return id;
  }

  bool timedOutShown() const { return notifier_->state().error == cookieRefreshTimedOutMessage(); }

  desktop::HostMessenger messenger_;
  QList<desktop::MethodResult> unanswered_;
};

TEST_F(DownloadsNotifierCookieTimeoutTest, AQueuedStartAndStartNowLeaveTheRowQueuedAndSaySo) {
  const qint64 id = platformRow(DownloadStatus::queued);
  createNotifier();
  ASSERT_TRUE(pumpUntilTrue([&] { return !unanswered_.isEmpty() && timedOutShown(); }));
  drain();
  EXPECT_EQ(statusOf(id), DownloadStatus::queued);
  EXPECT_TRUE(started_.isEmpty());
  EXPECT_EQ(cookieRefreshTimedOutMessage(), QStringLiteral("Couldn't refresh the browser sign-in in time. Please try again."));

  const qsizetype asked = unanswered_.size();
  EXPECT_EQ(testing::awaitTask(notifier_->queue().startNow(id)), StartNowOutcome::refused);
  EXPECT_GT(unanswered_.size(), asked) << "start-now asks the browser again";
  EXPECT_TRUE(timedOutShown());
  EXPECT_EQ(statusOf(id), DownloadStatus::queued);
  EXPECT_EQ(column(id, QStringLiteral("error_message")), QStringLiteral("null"));
  EXPECT_TRUE(started_.isEmpty());
}

TEST_F(DownloadsNotifierCookieTimeoutTest, ARetryIsRefusedAndTheRowStaysAsItWas) {
  settings_.autoStartDownloads = false;
  const qint64 id = platformRow(DownloadStatus::failed);
  createNotifier();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(testing::awaitTask(notifier_->retries().retryDownloadAccepted(id)));
  EXPECT_TRUE(timedOutShown());
  EXPECT_EQ(statusOf(id), DownloadStatus::failed);
  EXPECT_FALSE(unanswered_.isEmpty());
  EXPECT_TRUE(started_.isEmpty());
}

// A scheduled gallery row whose cookies time out is not refused: it stays due, uncounted, however
// often the check comes round.
TEST_F(DownloadsNotifierCookieTimeoutTest, AScheduledGalleryRowStaysDueWithoutCountingARefusal) {
  settings_.autoStartDownloads = false;
  const qint64 id = platformRow(DownloadStatus::pending, QStringLiteral("gallerydl"));
  const QDateTime at = QDateTime::currentDateTime().addSecs(-60);
  ASSERT_TRUE(testing::awaitTask(repository_->rows()->updateScheduledAt(id, at)).isSuccess());
  createNotifier();
  ASSERT_TRUE(settle());
  for (int check = 1; check <= 3; ++check) {
    SCOPED_TRACE(check);
    const qsizetype asked = unanswered_.size();
    testing::awaitTask(notifier_->schedules().checkAndStartDue());
    drain();
    EXPECT_GT(unanswered_.size(), asked);
    EXPECT_EQ(statusOf(id), DownloadStatus::pending);
    const std::optional<QDateTime> due = testing::awaitTask(repository_->rows()->getDownloadById(id)).dataOrThrow().scheduledAt;
    ASSERT_TRUE(due);
    EXPECT_EQ(due->toSecsSinceEpoch(), at.toSecsSinceEpoch());
  }
  EXPECT_EQ(column(id, QStringLiteral("error_message")), QStringLiteral("null"));
}

}  // namespace
}  // namespace app::downloads
