// Download notices end to end on a real desktop: the downloads notifier over the real repository,
// the in-app notification centre, Debian's notification server on the test's bus and display,
// and a real window whose focus decides whether a banner is shown.

#include "../queue/downloads_notifier_test_support.h"

#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "features/downloads/queue/download_desktop_notices.h"
#include "features/settings/settings_test_support.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QWidget>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

QString noticesDunstctl(const QStringList& arguments) {
  QProcess control;
  control.start(QStringLiteral("dunstctl"), arguments);
  control.waitForFinished(5000);
  return QString::fromUtf8(control.readAllStandardOutput()).trimmed();
}

// Every notice the server was handed: shown, waiting or closed.
int noticesOnServer() {
  int total = 0;
  for (const char* kind : {"displayed", "waiting", "history"}) {
    total += noticesDunstctl({QStringLiteral("count"), QLatin1String(kind)}).toInt();
  }
  return total;
}

class DownloadNoticesDesktopTest : public DownloadsNotifierTest {
protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
      GTEST_SKIP() << "dunst or a display is missing";
    }
    DownloadsNotifierTest::SetUp();
    started_ = true;
    dunst_.start(QStringLiteral("dunst"), {QStringLiteral("-config"), QStringLiteral("/dev/null")});
    ASSERT_TRUE(dunst_.waitForStarted());
    desktop::NotificationService::Options options;
    options.callLimit = 2s;
    service_ = std::make_unique<desktop::NotificationService>(options);
    ASSERT_TRUE(pumpUntilTrue(
        [this] {
          testing::awaitTask(service_->initialize(nullptr));
          return service_->initialized();
        },
        10s));
    preferences_ = settings::testing::openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(preferences_);
    center_ = std::make_unique<desktop::NotificationCenterService>(preferences_);
    settings_.notificationsEnabled = true;
    adjust_ = [this](DownloadsNotifier::Dependencies& deps) {
      DesktopDownloadNoticeSources sources;
      desktop::NotificationCenterService* center = center_.get();
      desktop::NotificationService* service = service_.get();
      sources.notificationCenter = [center] { return center; };
      sources.notificationService = [service] { return service; };
      sources.mainWindowFocused = [this] { return window_.isActiveWindow(); };
      deps.notices.channels = makeDesktopDownloadNoticeChannels(std::move(sources));
      // The 3 s of the real delay, scaled down.
      deps.notices.noticeGroupDelay = 300ms;
    };
  }

  void TearDown() override {
    if (notifier_) notifier_->dispose();
    notifier_.reset();
    if (dunst_.state() != QProcess::NotRunning) {
      dunst_.terminate();
      dunst_.waitForFinished(5000);
    }
    center_.reset();
    service_.reset();
    if (started_) DownloadsNotifierTest::TearDown();
  }

  QList<qint64> batchOfThree(const QString& playlist) {
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i) {
      ids << insertRow(DownloadStatus::downloading, QStringLiteral("https://example.test/%1/%2").arg(playlist).arg(i),
                       [&playlist](NewDownloadRow& row) {
                         row.playlistId = playlist;
                         row.playlistTitle = QStringLiteral("<b>Trip</b> & co");
                       });
    }
    return ids;
  }

  bool hasInAppEntry(const QString& id) const {
    for (const desktop::AppNotification& entry : center_->notifications()) {
      if (entry.id == id) return true;
    }
    return false;
  }

  bool started_ = false;
  QProcess dunst_;
  std::unique_ptr<desktop::NotificationService> service_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::unique_ptr<desktop::NotificationCenterService> center_;
  QWidget window_;
};

TEST_F(DownloadNoticesDesktopTest, ABatchEndingWithinASecondIsOneBannerAndOnlyAnEntryWhileFocused) {
  const QList<qint64> first = batchOfThree(QStringLiteral("batch_first"));
  const QList<qint64> second = batchOfThree(QStringLiteral("batch_second"));
  createNotifier();
  ASSERT_TRUE(settle());

  // The window is not shown: the group goes to the notification server as one banner.
  for (const qint64 id : first) finish(id);
  const QString firstId = QStringLiteral("download_group:playlist:batch_first");
  ASSERT_TRUE(pumpUntilTrue([&] { return hasInAppEntry(firstId); }, 10s));
  ASSERT_TRUE(pumpUntilTrue([] { return noticesOnServer() == 1; }, 10s));
  pumpUntilTrue([] { return false; }, 800ms);
  EXPECT_EQ(noticesOnServer(), 1);
  const desktop::AppNotification& entry = center_->notifications().front();
  EXPECT_EQ(entry.title, QStringLiteral("<b>Trip</b> & co"));
  EXPECT_EQ(entry.body, QStringLiteral("3 of 3 downloads completed"));
  EXPECT_EQ(entry.type, desktop::AppNotificationType::downloadComplete);

  // With the window focused the next batch is only an entry in the centre.
  window_.resize(400, 300);
  window_.show();
  window_.activateWindow();
  ASSERT_TRUE(pumpUntilTrue([this] { return window_.isActiveWindow(); }, 10s));
  for (const qint64 id : second) finish(id);
  const QString secondId = QStringLiteral("download_group:playlist:batch_second");
  ASSERT_TRUE(pumpUntilTrue([&] { return hasInAppEntry(secondId); }, 10s));
  pumpUntilTrue([] { return false; }, 800ms);
  EXPECT_EQ(noticesOnServer(), 1);
  EXPECT_FALSE(service_->serverIdOf(secondId).has_value());
  EXPECT_EQ(center_->notifications().size(), 2U);
}

}  // namespace
}  // namespace app::downloads
