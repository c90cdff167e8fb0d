// The downloads list over the real queue: the native engine fetches from a loopback server into a
// real database while the notifier runs the queue; one download comes over a slow line, one link
// answers 404, one download is paused. The list shows them with their states, the slow one's
// progress moves, and its progress repaints its own row only, with no reset.

#include "features/download_views/list/downloads_list.h"

#include "features/downloads/queue/native_queue_test_support.h"
#include "support/build_paths.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <cstring>

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

class DownloadsListLiveTest : public testing::NativeQueueTest {
 protected:
  void TearDown() override {
    list_.reset();
    server_.stop();
    NativeQueueTest::TearDown();
  }

  qint64 nativeRow(downloads::DownloadStatus status, const QString& path, const QString& name) {
    return insertRow(status, server_.url(path), [&](downloads::NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("native");
      row.filename = name;
      row.savePath = save_;
      row.title = name;
    });
  }

  DownloadRowView rowOf(qint64 id) {
    const int row = list_->model().rowOfDownload(id);
    EXPECT_GE(row, 0) << id;
    return list_->delegate().rows().rowViewAt(std::max(0, row));
  }

  void failRowAndCompareWithAFreshList(bool hiddenWhileItFails);

  std::unique_ptr<DownloadsList> list_;
};

TEST_F(DownloadsListLiveTest, LoopbackDownloadsAppearProgressAndRepaintOnlyTheirRow) {
  settings_.maxConcurrentDownloads = 3;
  testing::HttpBehavior slow;
  slow.body = QByteArray(3 * 1024 * 1024, 's');
  slow.contentType = "application/octet-stream";
  slow.throttleBytes = 48 * 1024;
  slow.throttlePause = 100ms;
  server_.setBehavior(QStringLiteral("/slow.bin"), slow);
  server_.setStatus(QStringLiteral("/missing.bin"), 404);
  server_.addBody(QStringLiteral("/paused.bin"), QByteArray(64 * 1024, 'p'), "application/octet-stream");
  const qint64 slowId = nativeRow(downloads::DownloadStatus::queued, QStringLiteral("/slow.bin"), QStringLiteral("slow line.bin"));
  const qint64 missingId = nativeRow(downloads::DownloadStatus::queued, QStringLiteral("/missing.bin"), QStringLiteral("missing.bin"));
  const qint64 pausedId = nativeRow(downloads::DownloadStatus::paused, QStringLiteral("/paused.bin"), QStringLiteral("paused.bin"));

  createNotifier();
  list_ = std::make_unique<DownloadsList>(DownloadsList::Sources{notifier_, registry_});
  list_->resize(1100, 420);
  list_->show();
  // The host: the notifier's downloads, filtered and sorted as the filter state says.
  auto host = [this] {
    list_->setDownloads(computeFilteredDownloads(notifier_->state().downloads, FilterState(), {}), {});
  };
  QObject::connect(notifier_.get(), &downloads::DownloadsNotifier::changed, list_.get(), host);
  host();

  auto status = [this](qint64 id) {
    for (const downloads::DownloadEntity& d : notifier_->state().downloads)
      if (d.id == id) return d.status;
    return downloads::DownloadStatus::pending;
  };
  auto liveBytes = [this, slowId] {
    const auto snapshot = registry_->snapshotFor(slowId);
    return snapshot ? snapshot->downloadedBytes : 0;
  };
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        return status(slowId) == downloads::DownloadStatus::downloading && liveBytes() > 0 &&
               status(missingId) == downloads::DownloadStatus::failed;
      },
      60s))
      << "slow " << static_cast<int>(status(slowId)) << " missing " << static_cast<int>(status(missingId));
  ASSERT_EQ(list_->model().rowCount(), 3);

  QSignalSpy resets(&list_->model(), &QAbstractItemModel::modelReset);
  QSignalSpy changed(&list_->model(), &QAbstractItemModel::dataChanged);
  QSignalSpy layouts(&list_->model(), &QAbstractItemModel::layoutChanged);
  const qint64 before = liveBytes();
  ASSERT_TRUE(pumpUntilTrue([&] { return liveBytes() > before + 300 * 1024; }, 30s)) << "the progress moves";
  ASSERT_EQ(status(slowId), downloads::DownloadStatus::downloading) << "the slow download still runs";
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(layouts.count(), 0);
  ASSERT_GT(changed.count(), 0);
  const int slowRow = list_->model().rowOfDownload(slowId);
  for (const QList<QVariant>& signal : changed) {
    EXPECT_EQ(signal[0].value<QModelIndex>().row(), slowRow);
    EXPECT_EQ(signal[1].value<QModelIndex>().row(), slowRow);
  }

  // The states as the rows draw them.
  const DownloadRowView running = rowOf(slowId);
  EXPECT_EQ(running.shownStatus, downloads::DownloadStatus::downloading);
  ASSERT_TRUE(running.progress);
  EXPECT_GT(*running.progress, 0.0);
  EXPECT_LT(*running.progress, 1.0);
  EXPECT_EQ(rowOf(missingId).shownStatus, downloads::DownloadStatus::failed);
  EXPECT_EQ(rowOf(pausedId).shownStatus, downloads::DownloadStatus::paused);
  testing::runFor(100ms);
  ASSERT_TRUE(list_->grab().save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("downloads_list_live.png"))));
}

// What the window shows of `widget` now, as flushed to the screen (not a fresh paint).
QImage shownPixels(QWidget* widget) {
  QWidget* window = widget->window();
  const QPoint at = widget->mapTo(window, QPoint(0, 0));
  return QGuiApplication::primaryScreen()
      ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// A row that fails grows by its reason's line and moves the rows below it; a list hidden meanwhile
// (`hiddenWhileItFails`: another page, a hidden window) measures it only when it shows again.
void DownloadsListLiveTest::failRowAndCompareWithAFreshList(bool hiddenWhileItFails) {
  settings_.maxConcurrentDownloads = 3;
  // Seen running for a moment, then refused by the server.
  server_.setStatus(QStringLiteral("/gone.bin"), 404);
  server_.setDelay(QStringLiteral("/gone.bin"), 600ms);
  server_.addBody(QStringLiteral("/kept.bin"), QByteArray(64 * 1024, 'k'), "application/octet-stream");
  // The newest row stands first: the rows below it move when its height changes.
  for (int i = 0; i < 3; ++i) {
    nativeRow(downloads::DownloadStatus::paused, QStringLiteral("/kept.bin"), QStringLiteral("kept %1.bin").arg(i));
  }
  const qint64 goneId = nativeRow(downloads::DownloadStatus::queued, QStringLiteral("/gone.bin"), QStringLiteral("gone.bin"));
  createNotifier();
  const auto showList = [this](std::unique_ptr<DownloadsList>& list) {
    list = std::make_unique<DownloadsList>(DownloadsList::Sources{notifier_, registry_});
    list->resize(1200, 800);
    list->show();
    DownloadsList* shown = list.get();
    auto host = [this, shown] {
      shown->setDownloads(computeFilteredDownloads(notifier_->state().downloads, FilterState(), {}), {});
    };
    QObject::connect(notifier_.get(), &downloads::DownloadsNotifier::changed, shown, host);
    host();
    (void)QTest::qWaitForWindowExposed(shown);
  };
  showList(list_);
  auto status = [this](qint64 id) {
    for (const downloads::DownloadEntity& d : notifier_->state().downloads)
      if (d.id == id) return d.status;
    return downloads::DownloadStatus::pending;
  };
  ASSERT_TRUE(pumpUntilTrue([&] { return status(goneId) == downloads::DownloadStatus::downloading; }, 30s));
  testing::runFor(200ms);
  if (hiddenWhileItFails) list_->hide();
  ASSERT_TRUE(pumpUntilTrue([&] { return status(goneId) == downloads::DownloadStatus::failed; }, 30s));
  testing::runFor(300ms);
  if (hiddenWhileItFails) {
    list_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
    testing::runFor(100ms);
  }

  const DownloadRowView failed = rowOf(goneId);
  EXPECT_EQ(failed.shownStatus, downloads::DownloadStatus::failed);
  EXPECT_FALSE(failed.failureReason.isEmpty()) << "a failed row says why";
  EXPECT_FALSE(failed.failureReason.contains(QLatin1Char('\n'))) << "in one line";

  // The list that lived through the change shows what a list opened on the end state shows (each
  // seen while it is the window with the focus).
  const QImage lived = shownPixels(&list_->view());
  list_->hide();
  std::unique_ptr<DownloadsList> fresh;
  showList(fresh);
  testing::runFor(300ms);
  const QImage opened = shownPixels(&fresh->view());
  const QDir shots(testing::screenshotDirectory());
  const QString lane = hiddenWhileItFails ? QStringLiteral("_hidden") : QString();
  lived.save(shots.filePath(QStringLiteral("downloads_list_failed_lived%1.png").arg(lane)));
  opened.save(shots.filePath(QStringLiteral("downloads_list_failed_fresh%1.png").arg(lane)));
  ASSERT_EQ(lived.size(), opened.size());
  int rowsDiffering = 0;
  for (int y = 0; y < lived.height(); ++y) {
    if (std::memcmp(lived.constScanLine(y), opened.constScanLine(y), static_cast<size_t>(lived.bytesPerLine())) != 0)
      ++rowsDiffering;
  }
  EXPECT_EQ(rowsDiffering, 0) << "pixel rows painted differently from a fresh list";
  fresh.reset();
}

TEST_F(DownloadsListLiveTest, AFailedRowShowsItsReasonAndNothingStaleStaysPaintedAround) {
  failRowAndCompareWithAFreshList(false);
}

TEST_F(DownloadsListLiveTest, AListHiddenWhileARowFailsShowsItAtItsNewHeightWhenShownAgain) {
  failRowAndCompareWithAFreshList(true);
}

}  // namespace
}  // namespace app::download_views
