// An upgrade killed part-way, in a child process that runs it: the next open starts again from the
// stored version and ends with the same schema and rows as an upgrade that was never interrupted.

#include "core/database/app_database.h"

#include "core/database/migrations/migration_fixtures.h"
#include "support/temp_dir.h"
#include "support/child_runs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QThread>

#include <algorithm>
#include <cstdio>

namespace app::database {
namespace {

using testing::await;
using testing::failureText;
using testing::rowsOf;
using testing::valueOf;

constexpr char kChildEnv[] = "APP_MIGRATION_CHILD_DB";

// Runs only inside the child process that the test below starts.
TEST(InterruptedUpgradeChild, RunsTheUpgrade) {
  const QString path = qEnvironmentVariable(kChildEnv);
  if (path.isEmpty()) GTEST_SKIP() << "runs only as the child of InterruptedUpgradeTest";
  auto db = testing::openAppDatabase(path);
  std::fputs("opening\n", stdout);
  std::fflush(stdout);
  auto opened = await(db->ensureOpen(), std::chrono::minutes(5));
  ASSERT_TRUE(opened.isSuccess()) << failureText(opened).toStdString();
  ASSERT_TRUE(await(db->close()).isSuccess());
}

// Everything the data steps write, without the times they take from the clock.
std::vector<QStringList> dataSnapshot(const QString& path) {
  std::vector<QStringList> all;
  const QStringList queries{
      QStringLiteral("SELECT id, url, filename, status, total_bytes, playlist_id, is_vaulted, user_note, source_kind, "
                     "source_id, source_selection_id, media_item_id, history_visible, download_method FROM downloads "
                     "ORDER BY id"),
      QStringLiteral("SELECT id FROM media_items ORDER BY id"),
      QStringLiteral("SELECT id, media_item_id, path, filename, size_bytes, availability FROM physical_assets ORDER BY id"),
      QStringLiteral("SELECT media_item_id, note, updated_at FROM media_annotations ORDER BY media_item_id"),
      QStringLiteral("SELECT media_item_id, tag, created_at FROM media_tags ORDER BY media_item_id, tag"),
      QStringLiteral("SELECT playlist_id, media_item_id, download_id, position, added_at FROM user_playlist_items ORDER "
                     "BY playlist_id, media_item_id"),
      QStringLiteral("SELECT id, download_id, tag FROM download_tags ORDER BY id"),
      QStringLiteral("SELECT id, revision FROM vault_capacity_locks"),
      QStringLiteral("SELECT id, membership, lifecycle, metadata FROM download_history_revisions"),
  };
  for (const QString& query : queries) {
    all.push_back({query});
    for (QStringList& values : rowsOf(path, query)) all.push_back(std::move(values));
  }
  return all;
}

// A version-26 file big enough that its upgrade takes a while: downloads of every kind, notes,
// tags and old-shaped playlist items.
QString fixtureRows() {
  QStringList script;
  script << QStringLiteral("INSERT INTO user_playlists (id, title) VALUES ('p1', 'Mine')");
  for (int id = 1; id <= 6000; ++id) {
    const QString playlist = id % 5 == 0   ? QStringLiteral("'yt_PL%1__sel_0123456789abcdef'").arg(id % 50)
                             : id % 5 == 1 ? QStringLiteral("'batch_%1'").arg(id % 40)
                                           : QStringLiteral("NULL");
    script << QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status, total_bytes, playlist_id, "
                             "is_vaulted, user_note) VALUES (%1, 'https://a/%1', 'f%1.mp4', '/d', '%2', %3, %4, %5, '%6')")
                  .arg(id)
                  .arg(id % 3 == 0 ? QStringLiteral("completed") : QStringLiteral("failed"))
                  .arg(id * 10)
                  .arg(playlist)
                  .arg(id % 11 == 0 ? 1 : 0)
                  .arg(id % 7 == 0 ? QStringLiteral("note %1").arg(id) : QString());
    if (id % 4 == 0) {
      script << QStringLiteral("INSERT INTO download_tags (download_id, tag, created_at) VALUES (%1, ' Tag%2 ', 1)")
                    .arg(id)
                    .arg(id % 9);
    }
    if (id % 10 == 0) {
      script << QStringLiteral("INSERT INTO user_playlist_items (playlist_id, download_id, position, added_at) VALUES "
                               "('p1', %1, %1, 1)")
                    .arg(id);
    }
  }
  return QStringLiteral("BEGIN;") + script.join(QStringLiteral(";\n")) + QStringLiteral(";COMMIT;");
}

class InterruptedUpgradeTest : public app::testing::TempDirTest {};

TEST_F(InterruptedUpgradeTest, KilledUpgradeCompletesCleanlyOnTheNextOpen) {
  const QString fixture = tempDir().filePath(QStringLiteral("fixture.db"));
  testing::writeFixture(fixture, 26, fixtureRows());
  if (HasFatalFailure()) return;

  // The uninterrupted run, and how long it takes.
  const QString reference = tempDir().filePath(QStringLiteral("reference.db"));
  ASSERT_TRUE(QFile::copy(fixture, reference));
  QElapsedTimer timer;
  timer.start();
  {
    auto db = testing::openAppDatabase(reference);
    auto opened = await(db->ensureOpen(), std::chrono::minutes(5));
    ASSERT_TRUE(opened.isSuccess()) << failureText(opened).toStdString();
    ASSERT_TRUE(await(db->close()).isSuccess());
  }
  const qint64 upgradeMs = std::max<qint64>(timer.elapsed(), 20);
  const auto expectedData = dataSnapshot(reference);
  const auto expectedSchema = testing::schemaShape(reference);

  // One child killed `delayMs` after it began opening; every attempt, wherever its kill landed,
  // must end whole on the next open. Answers where the kill landed.
  enum class Landed { early, inside, late };
  int attempt = 0;
  const auto killAfter = [&](qint64 delayMs) -> Landed {
    const QString path = tempDir().filePath(QStringLiteral("attempt%1.db").arg(++attempt));
    EXPECT_TRUE(QFile::copy(fixture, path));

    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kChildEnv), path);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=InterruptedUpgradeChild.RunsTheUpgrade")});
    EXPECT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    while (!output.contains("opening\n") && child.state() == QProcess::Running) {
      child.waitForReadyRead(100);
      output += child.readAllStandardOutput();
    }
    EXPECT_TRUE(output.contains("opening\n")) << output.toStdString();
    QThread::msleep(static_cast<unsigned long>(delayMs));
    child.kill();  // SIGKILL: no clean-up of any kind
    EXPECT_TRUE(child.waitForFinished(10000));

    const QString stored = valueOf(path, QStringLiteral("PRAGMA user_version"));
    const bool started = valueOf(path, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'media_items'")) ==
                         QLatin1String("1");
    const Landed landed = stored == QLatin1String("26") && started ? Landed::inside
                          : stored == QLatin1String("46")          ? Landed::late
                                                                   : Landed::early;

    auto db = testing::openAppDatabase(path);
    auto opened = await(db->ensureOpen(), std::chrono::minutes(5));
    EXPECT_TRUE(opened.isSuccess()) << failureText(opened).toStdString();
    EXPECT_TRUE(await(db->close()).isSuccess());

    EXPECT_EQ(valueOf(path, QStringLiteral("PRAGMA user_version")), QStringLiteral("46"));
    EXPECT_EQ(valueOf(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(testing::schemaDifferences(testing::schemaShape(path), expectedSchema), "");
    EXPECT_TRUE(dataSnapshot(path) == expectedData);
    return landed;
  };

  int interrupted = 0;
  qint64 early = 0;
  qint64 late = 0;
  for (double fraction : {0.1, 0.3, 0.5, 0.7, 0.9}) {
    SCOPED_TRACE(fraction);
    const qint64 delay = static_cast<qint64>(upgradeMs * fraction);
    switch (killAfter(delay)) {
      case Landed::inside: ++interrupted; break;
      case Landed::early: early = std::max(early, delay); break;
      case Landed::late: late = late ? std::min(late, delay) : delay; break;
    }
    if (HasFatalFailure()) return;
  }
  // A child slower or quicker than the measured run can miss the upgrade with every fraction; then
  // the delay is narrowed between the latest early kill and the earliest late one until one lands.
  if (!late) late = upgradeMs * 2;
  for (int narrowing = 0; interrupted == 0 && narrowing < 10 && late - early > 1; ++narrowing) {
    const qint64 delay = (early + late) / 2;
    SCOPED_TRACE(delay);
    switch (killAfter(delay)) {
      case Landed::inside: ++interrupted; break;
      case Landed::early: early = delay; break;
      case Landed::late: late = delay; break;
    }
    if (HasFatalFailure()) return;
  }
  // At least one kill must have landed inside the upgrade for the test to prove anything.
  EXPECT_GE(interrupted, 1) << "the upgrade took " << upgradeMs << " ms";
}

}  // namespace
}  // namespace app::database
