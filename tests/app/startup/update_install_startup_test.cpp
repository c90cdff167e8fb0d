#include "app/startup/update_install_startup.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/desktop/notification_center_service.h"
#include "core/process/process_work_admission_gate.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/update_smoke_handoff.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtCore/QVariantMap>

#include <gtest/gtest.h>

namespace app::core {
namespace {

// Properties without a usable target version give no notice, while two attempts with different
// targets leave a single notice that names the later one.
TEST(UpdateNotAppliedNoticeTest, OneNoticeNamesTheTargetAndNoneWithoutOne) {
  const testing::TempDir dir;
  const auto preferences = settings::testing::openStore(dir.filePath(QStringLiteral("prefs.json")));
  desktop::NotificationCenterService notices(preferences);
  struct Case {
    // Printed when an expectation fails, to tell which case it was.
    const char* name;
    QVariantMap properties;
  };
  // QVariant would turn the number 2 into the text "2", so the last case passes only if the stored
  // type is looked at before any conversion.
  const QList<Case> ignored = {
      {"no target", {{QStringLiteral("error_code"), QStringLiteral("missing_target_version")}}},
      {"an empty target", {{QStringLiteral("target_version"), QString()}}},
      {"a target that is not text", {{QStringLiteral("target_version"), 2}}},
  };
  // The cases share one notification centre, so it has to be still empty after each of them.
  for (const Case& c : ignored) {
    notifyUpdateNotApplied(notices, c.properties);
    EXPECT_TRUE(notices.notifications().empty()) << c.name;
  }

  notifyUpdateNotApplied(notices, {{QStringLiteral("target_version"), QStringLiteral("2.0.0")},
                                   {QStringLiteral("handoff_step"), QStringLiteral("relaunch_failed")}});
  notifyUpdateNotApplied(notices, {{QStringLiteral("target_version"), QStringLiteral("2.0.1")}});
  // Both notices carry the same id, so the second takes the place of the first instead of joining
  // it.
  ASSERT_EQ(notices.notifications().size(), 1u) << "a second attempt adds a second notice";
  const desktop::AppNotification& notice = notices.notifications().front();
  EXPECT_EQ(notice.id, QStringLiteral("app-update-not-applied"));
  EXPECT_EQ(notice.type, desktop::AppNotificationType::appUpdateNotApplied);
  EXPECT_FALSE(notice.title.isEmpty());
  EXPECT_TRUE(notice.body.contains(QStringLiteral("2.0.1"))) << notice.body.toStdString();
  ASSERT_TRUE(notice.bodyText.has_value());
  // Beside the finished body the notice carries the key of its text and the arguments, and both
  // have to name the later version.
  EXPECT_EQ(notice.bodyText->key, QStringLiteral("autoUpdate.notAppliedBody"));
  EXPECT_EQ(notice.bodyText->args.at(QStringLiteral("version")), QStringLiteral("2.0.1"));
}

// The smoke's stranded profile over a real database and the real execution store: the rows it
// seeds, and the install it lets through only while the durable snapshot counts no running
// execution.
class UpdateSmokeStrandedProfileTest : public testing::TempDirTest {
 protected:
  // Builds a new database file and a small archive in the test's own folder before each test.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    // Works on the same database the tests read with plain SQL, so seeded rows can be checked
    // without going through the store.
    store_ = std::make_shared<executions::SourceExecutionRepository>(*db_);
    installer_ = tempDir().filePath(QStringLiteral("tarnu_update_2.0.0.tar.zst"));
    QFile file(installer_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("smoke image");
  }

  void TearDown() override {
    // The store was built on the database and is let go before the close. The close is awaited, so
    // the file is no longer in use when the test ends.
    store_.reset();
    EXPECT_TRUE(testing::awaitTask(db_->close()).isSuccess());
  }

  // One smoke run with the stranded profile; whether the installer was handed the archive.
  bool runStranded(std::optional<int>& exited) {
    AppUpdateNotifier offers;
    bool handed = false;
    AutoUpdateNotifier::Dependencies dependencies;
    dependencies.offers = &offers;
    // Reaching this callback shows that the admission let the install through. It then fails on
    // purpose, so an admitted and a refused install both end with kNoHandoffExit, and `handed` and
    // lastError_ tell them apart.
    dependencies.install = [&handed](UpdateState) -> QCoro::Task<Result<void>> {
      handed = true;
      co_return Result<void>::failure(PlainException(QStringLiteral("the installer refused")));
    };
    AutoUpdateNotifier updates(std::move(dependencies));
    // A gate of its own for each run, so no lease of an earlier run can hold this one back.
    ProcessWorkAdmissionGate gate;
    testing::awaitTask(UpdateSmokeHandoff::run(offers, updates, {installer_, QStringLiteral("2.0.0"), true},
                                               [&gate] { return gate.tryAcquireInstall(); },
                                               [&exited](int code) { exited = code; },
                                               strandedSmokeProfile(*db_, store_)));
    // The lease has to be given back whatever the outcome, or the gate would go on refusing other
    // work.
    EXPECT_FALSE(gate.isInstallHeld());
    // Copied out because the notifier goes with the end of this method.
    lastError_ = updates.state().error;
    return handed;
  }

  // Turns a result into one string per row with the cells joined by '|', so a whole table can be
  // compared at once. A row with id 90 and file name live.mp4 reads "90|live.mp4".
  QStringList rows(const QString& sql) {
    const Result<database::QueryResult> read = testing::awaitTask(db_->customSelect(sql));
    EXPECT_TRUE(read.isSuccess());
    QStringList out;
    // EXPECT does not stop the method, so without this return a failed read would go on to
    // dataOrThrow().
    if (read.isFailure()) return out;
    for (const database::SqlRow& row : read.dataOrThrow().rows) {
      QStringList cells;
      for (const QString& column : row.columnNames()) {
        const database::SqlValue value = row.value(column);
        const std::optional<qint64> number = value.toInteger();
        // The integer is tried first, then the text. A value that gives neither, such as NULL, is
        // written as "-".
        cells.append(number ? QString::number(*number) : value.toText().value_or(QStringLiteral("-")));
      }
      out.append(cells.join(QLatin1Char('|')));
    }
    return out;
  }

  // Declared before the store, so it is also destroyed after it.
  std::unique_ptr<database::AppDatabase> db_;
  std::shared_ptr<executions::SourceExecutionRepository> store_;
  QString installer_;
  // The notifier's error after the latest runStranded().
  QString lastError_;
};

// On an empty database the seeding alone must leave nothing that counts as running. The rows it
// wrote are then compared column by column.
TEST_F(UpdateSmokeStrandedProfileTest, TheStrandedExecutionIsSeededAndDoesNotHoldTheInstallBack) {
  std::optional<int> exited;
  EXPECT_TRUE(runStranded(exited)) << "the stranded execution held the install back";
  EXPECT_EQ(exited, UpdateSmokeHandoff::kNoHandoffExit);

  const QStringList downloads = rows(QStringLiteral("SELECT id, filename, status, url FROM downloads ORDER BY id"));
  ASSERT_EQ(downloads.size(), 2) << downloads.join(QLatin1Char('\n')).toStdString();
  // The ids are given out by the database, so they are read from the first cell and not assumed.
  // For "1|stranded-completed.mp4|completed|…" this gives "1", and section(…, 1) gives the rest of
  // the line.
  const QString completed = downloads.at(0).section(QLatin1Char('|'), 0, 0);
  const QString cancelled = downloads.at(1).section(QLatin1Char('|'), 0, 0);
  EXPECT_EQ(downloads.at(0).section(QLatin1Char('|'), 1),
            QStringLiteral("stranded-completed.mp4|completed|https://update-smoke.invalid/stranded-completed"));
  EXPECT_EQ(downloads.at(1).section(QLatin1Char('|'), 1),
            QStringLiteral("stranded-cancelled.mp4|cancelled|https://update-smoke.invalid/stranded-cancelled"));
  // The session is stored as active with the intent to run, so its own state does not show that
  // nothing is running.
  EXPECT_EQ(rows(QStringLiteral("SELECT id, state, control_intent, selection_mode, title, source_url FROM "
                                "playlist_execution_sessions")),
            QStringList{QStringLiteral("update-smoke-stranded|active|run|all|Update smoke stranded playlist|"
                                       "https://update-smoke.invalid/stranded-playlist")});
  // Both items are still queued although their downloads have ended, one completed and one
  // cancelled. That mismatch is what makes the execution stranded, and neither download is running
  // work that could hold the install back.
  EXPECT_EQ(rows(QStringLiteral("SELECT video_id, position, state, download_id FROM playlist_execution_items "
                                "WHERE execution_id = 'update-smoke-stranded' ORDER BY position")),
            (QStringList{QStringLiteral("stranded-0|0|queued|") + completed,
                         QStringLiteral("stranded-1|1|queued|") + cancelled}));
  // Every row carries the one time of the seeding.
  EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(DISTINCT t) FROM (SELECT created_at AS t FROM downloads UNION ALL "
                                "SELECT updated_at FROM playlist_execution_sessions UNION ALL SELECT created_at FROM "
                                "playlist_execution_items)")),
            QStringList{QStringLiteral("1")});
}

// Puts a running download under the execution's id before the run. The seeding must keep that
// item, and the admission must count it.
TEST_F(UpdateSmokeStrandedProfileTest, AStrandedExecutionThatStillRunsSomethingRefusesTheInstallWithExitThree) {
  // A later seeding updates the same execution; an item of it whose download still runs makes it
  // running work.
  ASSERT_TRUE(testing::awaitTask(db_->customStatement(QStringLiteral(
                  "INSERT INTO downloads (id, url, filename, save_path, status) VALUES (90, "
                  "'https://update-smoke.invalid/live', 'live.mp4', '/tmp', 'downloading')")))
                  .isSuccess());
  // Uses the id the seeding writes to, with the title 'old', so the last check can tell whether
  // the row was updated.
  ASSERT_TRUE(testing::awaitTask(db_->customStatement(QStringLiteral(
                  "INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                  "default_preset_json, control_intent) VALUES ('update-smoke-stranded', 'https://update-smoke.invalid/p', "
                  "'old', 'active', 'all', '{}', 'run')")))
                  .isSuccess());
  // Points by id at the session and at download 90, whose status is downloading. Its video id and
  // its position 9 differ from the seeded items, which use positions 0 and 1.
  ASSERT_TRUE(testing::awaitTask(db_->customStatement(QStringLiteral(
                  "INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state, "
                  "download_id) VALUES ('update-smoke-stranded', 'live', 'https://update-smoke.invalid/live', 9, "
                  "'downloading', 90)")))
                  .isSuccess());
  std::optional<int> exited;
  EXPECT_FALSE(runStranded(exited)) << "an execution with a running download did not hold the install back";
  EXPECT_EQ(exited, UpdateSmokeHandoff::kNoHandoffExit);
  // The installer's own refusal would leave another text here, so this shows that the install
  // stopped at the admission.
  EXPECT_EQ(lastError_, QString::fromLatin1(AutoUpdateNotifier::kWaitingForIdleError));
  // One row with the new title: the seeding ran before the install was refused, and it updated the
  // session instead of adding another.
  EXPECT_EQ(rows(QStringLiteral("SELECT title FROM playlist_execution_sessions")),
            QStringList{QStringLiteral("Update smoke stranded playlist")});
}

}  // namespace
}  // namespace app::core
