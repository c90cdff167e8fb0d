// The right panel's item view over a real queue: a real database, the downloads notifier and the
// native engine fetching from a loopback server. The view follows the live record, its actions
// run the list operations, and a deleted record takes the panel back to quick start once.

#include "features/download_views/item_view/right_panel_item_view.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/item_view/status_card.h"
#include "features/downloads/queue/native_queue_test_support.h"
#include "support/build_paths.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QtCore/QFile>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

class RightPanelItemViewTest : public testing::NativeQueueTest {
protected:
  void TearDown() override {
    view_.reset();
    server_.stop();
    NativeQueueTest::TearDown();
  }

  void start() {
    createNotifier([](DownloadsNotifier::Dependencies& deps) {
      deps.followUp.queueKickDelay = 10ms;
      deps.fileChecks.fileScanQuietPeriod = 40ms;
      deps.fileChecks.fileScanMaxWait = 200ms;
      // The rows are made just before: a later scan that supersedes the start-up one must not
      // wait for them to settle.
      deps.fileChecks.fileScanSettlePeriod = 0ms;
      deps.fileChecks.startupQueueKickDelay = 20ms;
    });
    DownloadActionServices services;
    services.downloads = notifier_;
    services.rightPanel = &panel_;
    services.pendingDeletions = new PendingDownloadDeletionIdsProvider(notifier_.get());
    services_ = std::make_shared<const DownloadActionServices>(services.withDefaults());
  }

  RightPanelItemViewDependencies dependencies() {
    RightPanelItemViewDependencies deps;
    deps.downloads = notifier_;
    deps.progress = registry_;
    deps.panel = &panel_;
    deps.actions = services_;
    deps.playerBody = [this](const navigation::RightPanelState& state, QWidget* parent) {
      ++playersMade_;
      return new navigation::RightPanelStandInBody(state, parent);
    };
    deps.openNetworkSettings = [this] { ++settingsOpened_; };
    return deps;
  }

  std::optional<DownloadEntity> live(qint64 id) const {
    for (const DownloadEntity& d : notifier_->state().downloads)
      if (d.id == id) return d;
    return std::nullopt;
  }

  bool listed(qint64 id) const { return live(id).has_value(); }

  // Shows the record in the panel and builds the view the way the panel would.
  void show(const DownloadEntity& record) {
    panel_.showDetail(record);
    view_ = std::make_unique<RightPanelItemView>(panel_.state(), dependencies(), true);
    view_->resize(360, 640);
    view_->show();
  }

  QString cardTitle() const { return view_->card() ? view_->card()->title() : QString(); }

  qint64 row(DownloadStatus status, const QString& name, const std::function<void(NewDownloadRow&)>& adjust = {}) {
    return insertRow(status, server_.url(QStringLiteral("/") + name), [&](NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("native");
      row.filename = name;
      row.savePath = save_;
      row.title = name;
      if (adjust) adjust(row);
    });
  }

  navigation::RightPanelNotifier panel_;
  std::shared_ptr<const DownloadActionServices> services_;
  std::unique_ptr<RightPanelItemView> view_;
  int playersMade_ = 0;
  int settingsOpened_ = 0;
};

TEST_F(RightPanelItemViewTest, DeletedRecordReturnsThePanelToQuickStartOnceAfterTheFrame) {
  const qint64 id = row(DownloadStatus::cancelled, QStringLiteral("kept.bin"));
  const qint64 other = row(DownloadStatus::cancelled, QStringLiteral("other.bin"));
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(id) && listed(other); }, 10s));
  show(*live(id));
  EXPECT_TRUE(view_->seenInList());
  EXPECT_EQ(cardTitle(), l10n::translate("rightPanel.cancelledTitle"));
  EXPECT_EQ(view_->headerTitle(), QStringLiteral("kept.bin"));

  QSignalSpy changes(&panel_, &navigation::RightPanelNotifier::changed);
  ASSERT_TRUE(testing::awaitTask(notifier_->commands().deleteDownload(id)));
  ASSERT_TRUE(pumpUntilTrue([&] { return !listed(id); }, 10s));
  // Shown as nothing at once; the panel moves on after the frame, exactly once.
  EXPECT_FALSE(view_->shownRecord().has_value());
  EXPECT_EQ(view_->card(), nullptr);
  testing::runFor(50ms);
  EXPECT_TRUE(panel_.state().isQuickStart());
  EXPECT_EQ(changes.count(), 1);
  view_->refresh();
  testing::runFor(20ms);
  EXPECT_EQ(changes.count(), 1);

  // A record gone while the panel already shows another item leaves the panel there.
  show(*live(other));
  ASSERT_TRUE(testing::awaitTask(notifier_->commands().deleteDownload(other)));
  const qint64 third = row(DownloadStatus::cancelled, QStringLiteral("third.bin"));
  ASSERT_TRUE(pumpUntilTrue([&] { return !listed(other) && listed(third); }, 10s));
  ASSERT_TRUE(view_->closeScheduled() || view_->shownRecord() == std::nullopt);
  panel_.showDetail(*live(third));
  testing::runFor(50ms);
  ASSERT_EQ(panel_.state().downloadId(), third);
}

TEST_F(RightPanelItemViewTest, FollowsTheLiveRecordAndOnlyItsOwnProgress) {
  const qint64 id = row(DownloadStatus::paused, QStringLiteral("progress.bin"), [](NewDownloadRow& r) {
    r.title = QString();  // an empty title shows the file name
  });
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(id); }, 10s));
  // A record that is not (yet) in the live list is shown as handed and never closes the panel.
  DownloadEntity stranger = *live(id);
  stranger.id = 987654;
  stranger.status = DownloadStatus::failed;
  stranger.filename = QStringLiteral("stranger.bin");
  show(stranger);
  EXPECT_FALSE(view_->seenInList());
  EXPECT_EQ(view_->route()->status, StatusBodyKind::failed);
  testing::runFor(50ms);
  EXPECT_EQ(panel_.state().downloadId(), 987654);

  show(*live(id));
  EXPECT_EQ(view_->headerTitle(), QStringLiteral("progress.bin"));
  registry_->recordLive({id + 1, 500, 1000, 10});
  registry_->recordLive({id, -40, 0, 0});  // a reading that makes no sense
  EXPECT_EQ(view_->shownRecord()->downloadedBytes, -40);
  EXPECT_EQ(cardTitle(), l10n::translate("rightPanel.pausedTitle", {{"percent", "0"}}));
  registry_->recordLive({id, 256, 1024, 99});
  ASSERT_TRUE(view_->shownRecord());
  EXPECT_EQ(view_->shownRecord()->downloadedBytes, 256);
  EXPECT_EQ(view_->shownRecord()->totalBytes, 1024);
  EXPECT_EQ(view_->shownRecord()->speed, 99);
  EXPECT_EQ(view_->shownRecord()->status, DownloadStatus::paused);
  EXPECT_EQ(view_->shownRecord()->filename, QStringLiteral("progress.bin"));
  EXPECT_EQ(cardTitle(), l10n::translate("rightPanel.pausedTitle", {{"percent", "25"}}));
  ASSERT_TRUE(view_->card()->progressShown());
  EXPECT_DOUBLE_EQ(*view_->card()->progressBar()->progress(), 0.25);
}

TEST_F(RightPanelItemViewTest, CompletedFilesShowThePlayerOrTheMissingFileCard) {
  QFile audio(save_ + QStringLiteral("/song.m4a"));
  ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
  audio.write("not really audio");
  audio.close();
  const qint64 present = row(DownloadStatus::completed, QStringLiteral("song.m4a"));
  const qint64 gone = row(DownloadStatus::completed, QStringLiteral("gone.mp4"));
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(present) && notifier_->state().isFileMissing(gone); }, 10s));

  show(*live(gone));
  EXPECT_EQ(view_->route()->status, StatusBodyKind::missingFile);
  EXPECT_EQ(cardTitle(), l10n::translate("rightPanel.fileMissingTitle"));
  EXPECT_TRUE(view_->headerShowsTitle());
  EXPECT_FALSE(view_->headerShowsPlayerButtons());
  EXPECT_EQ(playersMade_, 0);

  show(*live(present));
  EXPECT_TRUE(view_->route()->isPlayer());
  EXPECT_NE(view_->playerBody(), nullptr);
  EXPECT_EQ(playersMade_, 1);
  EXPECT_TRUE(view_->headerShowsTitle());
  EXPECT_EQ(view_->headerTitle(), QStringLiteral("song.m4a"));
  // Rebuilds keep the player.
  view_->refresh();
  view_->refresh();
  EXPECT_EQ(playersMade_, 1);
}

// A throttled download from the body: pause by mouse, resume by Tab and Enter, cancel, download
// again, the player once complete, then delete: the panel returns to quick start once.
TEST_F(RightPanelItemViewTest, ThrottledDownloadIsDrivenFromItsBody) {
  settings_.maxConcurrentDownloads = 2;
  testing::HttpBehavior slow;
  slow.body = QByteArray(2 * 1024 * 1024, 's');
  slow.contentType = "application/octet-stream";
  slow.throttleBytes = 64 * 1024;
  slow.throttlePause = 60ms;
  // Each answer holds after half a megabyte: the transfer cannot finish on its own before the
  // clicks below reach it, however slowly the test runs.
  slow.stall = testing::HttpStall{512 * 1024, std::chrono::minutes(10)};
  server_.setBehavior(QStringLiteral("/slow.bin"), slow);
  const qint64 id = row(DownloadStatus::queued, QStringLiteral("slow.bin"));
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return listed(id); }, 10s));
  show(*live(id));
  const QString shots = testing::screenshotDirectory();
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        return view_->route() && view_->route()->status == StatusBodyKind::downloading && view_->shownRecord() &&
               view_->shownRecord()->downloadedBytes > 0 && view_->shownRecord()->totalBytes > 0;
      },
      30s));
  ASSERT_TRUE(view_->card()->subtitle().contains(QStringLiteral(" / ")));
  view_->grab().save(shots + QStringLiteral("/item_view_downloading_live.png"));

  // Pause with the mouse.
  StatusActionButton* pause = view_->card()->button(QStringLiteral("pause"));
  ASSERT_NE(pause, nullptr);
  QTest::mouseClick(pause, Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->route()->status == StatusBodyKind::paused; }, 15s));

  // Resume with the keyboard: focus the first button by Tab from the close button, then Enter.
  QApplication::setActiveWindow(view_.get());
  view_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  view_->closeButton()->setFocus(Qt::TabFocusReason);
  StatusActionButton* resume = view_->card()->button(QStringLiteral("resume"));
  ASSERT_NE(resume, nullptr);
  for (int i = 0; i < 6 && QApplication::focusWidget() && QApplication::focusWidget() != resume; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  ASSERT_EQ(QApplication::focusWidget(), resume);
  QTest::keyClick(resume, Qt::Key_Return);
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        const auto r = view_->route();
        return r && (r->status == StatusBodyKind::downloading || r->status == StatusBodyKind::queued);
      },
      15s));

  // Cancel, then download again from the cancelled body.
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->card() && view_->card()->button(QStringLiteral("cancel")); }, 5s));
  QTest::mouseClick(view_->card()->button(QStringLiteral("cancel")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->route()->status == StatusBodyKind::cancelled; }, 15s));
  view_->grab().save(shots + QStringLiteral("/item_view_cancelled_live.png"));
  server_.setBehavior(QStringLiteral("/slow.bin"), testing::HttpBehavior{QByteArray(256 * 1024, 'f'), "application/octet-stream"});
  QTest::mouseClick(view_->card()->button(QStringLiteral("redownload")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->route() && view_->route()->isPlayer(); }, 30s))
      << name(live(id)->status).toStdString();
  EXPECT_EQ(playersMade_, 1);

  // Delete: the panel returns to quick start once.
  QSignalSpy changes(&panel_, &navigation::RightPanelNotifier::changed);
  ASSERT_TRUE(testing::awaitTask(notifier_->commands().deleteDownload(id, true)));
  ASSERT_TRUE(pumpUntilTrue([&] { return panel_.state().isQuickStart(); }, 10s));
  testing::runFor(50ms);
  EXPECT_EQ(changes.count(), 1);
}

}  // namespace
}  // namespace app::downloads
