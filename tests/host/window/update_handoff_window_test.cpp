// The window's background work in the host executable started for real: the old version of two
// install trees runs two native downloads against a loopback server that holds them mid-transfer,
// the loopback backend then offers a mandatory update whose signed image the app downloads and
// verifies, and its install, pressed in the dialog, pauses both and records them; the app is killed right then,
// and the next start brings them back. And a download scheduled ahead starts at its time, not at
// the start.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "host/window/update_window_fixture.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace app::host {
namespace {

using namespace std::chrono_literals;

const QString kHandoffJournalKey = QStringLiteral("app_update_install_paused_work_tarnu_v1");

class UpdateHandoffWindowTest : public UpdateTreesWindowTestBase {
 protected:
  void SetUp() override {
    UpdateTreesWindowTestBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QDir().mkpath(saveFolder());
    // The database is written before the first start.
    QDir().mkpath(appFolder());
  }

  void TearDown() override {
    UpdateTreesWindowTestBase::TearDown();
    server_.stop();
  }

  QString saveFolder() const { return tempDir().filePath(QStringLiteral("save")); }
  QString databaseFile() const { return QDir(appFolder()).filePath(QStringLiteral("tarnu.db")); }

  // The version "current" names, its window up.
  void startInstalled(bool freshPreferences) { ASSERT_FALSE(startCurrent(freshPreferences).isEmpty()) << logText().toStdString(); }

  // SIGKILL: nothing of the app's own shutdown runs.
  void killHost() {
    host_.kill();
    ASSERT_TRUE(host_.waitForFinished(30000));
  }

  // The database as the app finds it at its next start; only while the app does not run (it
  // holds the file exclusively).
  std::unique_ptr<database::AppDatabase> openDatabase() {
    return std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(databaseFile(), database::holdWalIndexInProcess));
  }
  void closeDatabase(std::unique_ptr<database::AppDatabase>& db) {
    EXPECT_TRUE(testing::awaitTask(db->close()).isSuccess());
    db.reset();
  }

  // A native download of `path`, queued: the app starts it itself.
  qint64 queuedDownload(database::AppDatabase& db, const QString& path) {
    // Some bytes, then the connection is held: the transfer stays running until it is paused.
    server_.addBody(path, QByteArray(8 * 1024 * 1024, 'v'), "application/octet-stream");
    server_.setStall(path, 256 * 1024, 300s);
    downloads::DownloadLocalDataSource source(db);
    downloads::NewDownloadRow row;
    row.url = server_.url(path);
    row.filename = QFileInfo(path).fileName();
    row.savePath = saveFolder();
    row.initialStatus = downloads::DownloadStatus::queued;
    row.platform = QStringLiteral("generic");
    row.downloadMethod = QStringLiteral("native");
    const core::Result<qint64> inserted = testing::awaitTask(source.insertDownload(std::move(row)));
    EXPECT_TRUE(inserted.isSuccess()) << inserted.toString().toStdString();
    return inserted.isSuccess() ? inserted.dataOrThrow() : 0;
  }

  QString statusOf(database::AppDatabase& db, qint64 id) {
    const auto rows = testing::awaitTask(
        db.customSelect(QStringLiteral("SELECT status FROM downloads WHERE id = ?1"), database::sqlArgs(id)));
    if (rows.isFailure() || rows.dataOrThrow().rows.empty()) return QStringLiteral("(none)");
    return rows.dataOrThrow().rows.front().at(0).toString();
  }

  // The journal as the preferences file holds it; none without the key.
  std::optional<QString> storedJournal() const {
    QFile file(QDir(appFolder()).filePath(QStringLiteral("preferences.json")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    if (!stored.contains(kHandoffJournalKey)) return std::nullopt;
    return stored.value(kHandoffJournalKey).toString();
  }

  int refusalsLogged() const {
    return static_cast<int>(logText().count(QStringLiteral("[Update] Install of 2.0.0 refused")));
  }

  // Starts the old version over two running downloads with the mandatory update on offer; once it
  // is downloaded and verified, its install is pressed: the app pauses both, records them and goes
  // on to the install, and is killed right then. Answers the two ids.
  std::pair<qint64, qint64> pauseTwoDownloadsForAnInstall() {
    offerTheNewTree(builtTree(QStringLiteral("2.0.0")));
    if (HasFatalFailure()) return {0, 0};
    std::unique_ptr<database::AppDatabase> db = openDatabase();
    const qint64 first = queuedDownload(*db, QStringLiteral("/first.bin"));
    const qint64 second = queuedDownload(*db, QStringLiteral("/second.bin"));
    closeDatabase(db);

    // A required update closes the gate to new work: the start's check is answered only once both
    // downloads run, as a later check finds an update while the app works.
    backend_.hold(QStringLiteral("/updates/check"));
    const QString window = startCurrent();
    EXPECT_FALSE(window.isEmpty()) << logText().toStdString();
    EXPECT_TRUE(waitUntil([&] {
      return server_.requestCount(QStringLiteral("/first.bin")) > 0 && server_.requestCount(QStringLiteral("/second.bin")) > 0;
    })) << "the app did not start both downloads" << logText().toStdString();
    backend_.release(QStringLiteral("/updates/check"));
    waitUntilReadyToInstall(window);
    if (HasFatalFailure()) return {0, 0};

    // The install is refused while a start is still settling (it holds the admission gate), as the
    // waiting text tells a user, who then presses again.
    const QDeadlineTimer limit(120s);
    int refusals = 0;
    do {
      pressRestartToUpdate(window);
      // A press that came before the dialog took the keyboard does nothing: pressed again then.
      waitUntil([&] { return storedJournal().has_value() || refusalsLogged() > refusals; }, 10s);
      refusals = refusalsLogged();
    } while (!storedJournal().has_value() && host_.state() == QProcess::Running && !HasFailure() && !limit.hasExpired());
    EXPECT_TRUE(storedJournal().has_value()) << "the install was not admitted" << logText().toStdString();
    return {first, second};
  }

  // SIGKILL right after the paused work is recorded, before the install switched anything. An
  // installer already checking the staged tree then finds no app to hear its verdict and ends
  // without switching.
  void killBeforeTheSwitch() {
    killHost();
    EXPECT_TRUE(testing::runUntil([&] { return !installerRunning(); }, 120s)) << "the installer did not end";
    EXPECT_EQ(QFile::symLinkTarget(prefix() + QStringLiteral("/current")), treeOf(QStringLiteral("1.0.0")))
        << "the install went on past the kill";
    EXPECT_EQ(runningFrom(QStringLiteral("2.0.0")), 0);
    // The restarted app runs with nothing on offer any more.
    backend_.setData(QStringLiteral("/updates/check"),
                     nlohmann::ordered_json{{"update_available", false}, {"authoritative", true}, {"latest_version", "1.0.0"}});
  }

  testing::LoopbackHttpServer server_;
};

TEST_F(UpdateHandoffWindowTest, TwoDownloadsPausedForAMandatoryUpdateResumeAfterAKilledRestart) {
  const auto [first, second] = pauseTwoDownloadsForAnInstall();
  ASSERT_NE(first, 0);
  EXPECT_EQ(storedJournal(), QStringLiteral(R"({"execution_ids":[],"download_ids":[%1,%2]})").arg(first).arg(second));
  killBeforeTheSwitch();

  std::unique_ptr<database::AppDatabase> db = openDatabase();
  EXPECT_EQ(statusOf(*db, first), QStringLiteral("paused"));
  EXPECT_EQ(statusOf(*db, second), QStringLiteral("paused"));
  closeDatabase(db);

  server_.clearRequests();
  startInstalled(false);
  EXPECT_TRUE(waitUntil([&] {
    return server_.requestCount(QStringLiteral("/first.bin")) > 0 && server_.requestCount(QStringLiteral("/second.bin")) > 0;
  })) << "the paused downloads were not resumed" << logText().toStdString();
  EXPECT_TRUE(waitUntil([&] { return !storedJournal().has_value(); })) << "the journal stayed" << logText().toStdString();
  killHost();

  db = openDatabase();
  for (const qint64 id : {first, second}) {
    const QString status = statusOf(*db, id);
    EXPECT_TRUE(status == QLatin1String("downloading") || status == QLatin1String("queued")) << status.toStdString();
  }
  closeDatabase(db);
}

TEST_F(UpdateHandoffWindowTest, ADownloadDeletedWhileTheAppWasDownIsDroppedFromTheJournal) {
  const auto [first, second] = pauseTwoDownloadsForAnInstall();
  ASSERT_NE(first, 0);
  ASSERT_TRUE(storedJournal().has_value());
  killBeforeTheSwitch();

  std::unique_ptr<database::AppDatabase> db = openDatabase();
  ASSERT_TRUE(testing::awaitTask(db->customStatement(QStringLiteral("DELETE FROM downloads WHERE id = ?1"),
                                                     database::sqlArgs(second)))
                  .isSuccess());
  closeDatabase(db);

  server_.clearRequests();
  startInstalled(false);
  EXPECT_TRUE(waitUntil([&] { return server_.requestCount(QStringLiteral("/first.bin")) > 0; }));
  EXPECT_TRUE(waitUntil([&] { return !storedJournal().has_value(); })) << "the deleted download stayed owed";
  EXPECT_EQ(server_.requestCount(QStringLiteral("/second.bin")), 0);
  killHost();

  db = openDatabase();
  EXPECT_EQ(statusOf(*db, first), QStringLiteral("downloading"));
  EXPECT_EQ(statusOf(*db, second), QStringLiteral("(none)"));
  closeDatabase(db);
}

TEST_F(UpdateHandoffWindowTest, AScheduledDownloadStartsOnTimeAndNotBefore) {
  // Written before the start (the running app holds its database alone), due a few seconds after
  // the app is up; the table keeps whole seconds.
  std::unique_ptr<database::AppDatabase> db = openDatabase();
  const qint64 id = queuedDownload(*db, QStringLiteral("/scheduled.bin"));
  ASSERT_TRUE(testing::awaitTask(db->customStatement(QStringLiteral("UPDATE downloads SET status = 'pending' WHERE id = ?1"),
                                                     database::sqlArgs(id)))
                  .isSuccess());
  const QDateTime at = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 12);
  downloads::DownloadLocalDataSource source(*db);
  ASSERT_TRUE(testing::awaitTask(source.fields().updateScheduledAt(id, at)).isSuccess());
  closeDatabase(db);

  startHost(launchEnvironment());
  std::optional<QDateTime> firstRequest;
  ASSERT_TRUE(waitUntil(
      [&] {
        if (!firstRequest && server_.requestCount(QStringLiteral("/scheduled.bin")) > 0) {
          firstRequest = QDateTime::currentDateTime();
        }
        return firstRequest.has_value();
      },
      60s))
      << "the scheduled download never started";
  EXPECT_GE(*firstRequest, at);
}

}  // namespace
}  // namespace app::host
