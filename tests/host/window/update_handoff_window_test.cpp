// The window's background work in the host executable started for real: two native downloads run
// against a loopback server that holds them mid-transfer, a stand-in mandatory update asks for its
// install, the app pauses both and records them, is killed, and the next start brings them back;
// and a download scheduled ahead starts at its time, not at the start.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "host/window/host_window_fixture.h"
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

class UpdateHandoffWindowTest : public testing::HostWindowTest {
 protected:
  void SetUp() override {
    testing::HostWindowTest::SetUp();
    environment_ = launchEnvironment();
    QDir().mkpath(saveFolder());
    QDir().mkpath(standInFolder());
  }

  void TearDown() override {
    testing::HostWindowTest::TearDown();
    server_.stop();
  }

  QString saveFolder() const { return tempDir().filePath(QStringLiteral("save")); }
  QString standInFolder() const { return tempDir().filePath(QStringLiteral("update-stand-in")); }
  QString databaseFile() const { return QDir(appFolder()).filePath(QStringLiteral("tarnu.db")); }

  void start(bool withStandIn) {
    QProcessEnvironment environment = environment_;
    if (withStandIn) environment.insert(QStringLiteral("APP_UPDATE_STAND_IN"), standInFolder());
    else environment.remove(QStringLiteral("APP_UPDATE_STAND_IN"));
    startHost(environment);
  }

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

  bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 120s) {
    return testing::runUntil([&] { return condition() || host_.state() == QProcess::NotRunning; }, limit) &&
           condition();
  }

  // A mandatory update on offer, with the install asked for.
  void writeInstallOffer() {
    QFile offer(QDir(standInFolder()).filePath(QStringLiteral("update.json.part")));
    EXPECT_TRUE(offer.open(QIODevice::WriteOnly));
    offer.write(R"({"version": "99.0.0", "checksum": "ABC123", "mandatory": true, "install": true})");
    offer.close();
    const QString target = QDir(standInFolder()).filePath(QStringLiteral("update.json"));
    QFile::remove(target);
    EXPECT_TRUE(QFile::rename(offer.fileName(), target));
  }

  int refusalsLogged() const {
    return static_cast<int>(logText().count(QStringLiteral("[Update] Stand-in install of 99.0.0 refused")));
  }

  // Starts the app over two running downloads and has the stand-in ask for a mandatory install:
  // the app pauses both, records them and lets the installer go on. Answers the two ids.
  std::pair<qint64, qint64> pauseTwoDownloadsForAnInstall() {
    std::unique_ptr<database::AppDatabase> db = openDatabase();
    const qint64 first = queuedDownload(*db, QStringLiteral("/first.bin"));
    const qint64 second = queuedDownload(*db, QStringLiteral("/second.bin"));
    closeDatabase(db);

    start(true);
    EXPECT_TRUE(waitUntil([&] {
      return server_.requestCount(QStringLiteral("/first.bin")) > 0 && server_.requestCount(QStringLiteral("/second.bin")) > 0;
    })) << "the app did not start both downloads" << logText().toStdString();

    // The install is refused while a start is still settling (it holds the admission gate), as the
    // waiting text tells a user; the offer is then written again, as a user asks again.
    const QString installing = QDir(standInFolder()).filePath(QStringLiteral("installing.json"));
    const QDeadlineTimer limit(120s);
    int refusals = 0;
    do {
      writeInstallOffer();
      EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(installing) || refusalsLogged() > refusals; }))
          << "the install was neither admitted nor refused" << logText().toStdString();
      refusals = refusalsLogged();
    } while (!QFileInfo::exists(installing) && host_.state() == QProcess::Running && !HasFailure() &&
             !limit.hasExpired());
    EXPECT_TRUE(QFileInfo::exists(installing)) << "the install was not admitted" << logText().toStdString();
    return {first, second};
  }

  testing::LoopbackHttpServer server_;
  QProcessEnvironment environment_;
};

TEST_F(UpdateHandoffWindowTest, TwoDownloadsPausedForAMandatoryUpdateResumeAfterAKilledRestart) {
  const auto [first, second] = pauseTwoDownloadsForAnInstall();
  ASSERT_NE(first, 0);
  EXPECT_EQ(storedJournal(), QStringLiteral(R"({"execution_ids":[],"download_ids":[%1,%2]})").arg(first).arg(second));
  killHost();

  std::unique_ptr<database::AppDatabase> db = openDatabase();
  EXPECT_EQ(statusOf(*db, first), QStringLiteral("paused"));
  EXPECT_EQ(statusOf(*db, second), QStringLiteral("paused"));
  closeDatabase(db);

  // The restarted app runs the installed build: no update on offer any more.
  server_.clearRequests();
  start(false);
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
  killHost();

  std::unique_ptr<database::AppDatabase> db = openDatabase();
  ASSERT_TRUE(testing::awaitTask(db->customStatement(QStringLiteral("DELETE FROM downloads WHERE id = ?1"),
                                                     database::sqlArgs(second)))
                  .isSuccess());
  closeDatabase(db);

  server_.clearRequests();
  start(false);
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

  start(false);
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
