/*
 * Kills a library run at chosen steps and checks that recovery leaves every file, row and
 * collection in place. For each kill point the test starts this same executable as a child three
 * times: to set up files and a database, to move them until a marker, and to recover. Only the
 * files on disk and the children's standard output carry anything from one child to the next or
 * back to the test. The test hashes the files before the run, counts the same hashes after
 * recovery, and then holds the database rows against them.
 */
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/library_crash_run.h"
#include "features/library/library_test_support.h"
#include "support/child_runs.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDirIterator>
#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

#include <map>

namespace app::library {
namespace {

// The nth count runs over the whole child run, not per file: with 20 downloads, the 21st
// before_filesystem belongs to the collection rename that follows the moves.
struct KillPoint {
  const char* step;
  int nth;
  // recovered, discarded, unresolved
  std::array<int, 3> report;
};

// Reads the file in pieces, so the 200 MiB one is never in memory as a whole. A file that cannot
// be opened gives an empty string, which matches no original.
QString sha256Of(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return QString::fromLatin1(hash.result().toHex());
}

// QDir::Hidden is needed because the work files begin with a dot; without it a leftover one would
// go unseen.
QStringList regularFilesBelow(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

class LibraryCrashTest : public testing::TempDirTest {
 protected:
  // Runs the library run (the scenario, then its arguments) in a child of this executable to its
  // end or its marker; a marker ends it with SIGKILL. Answers its output.
  QString runProgram(const QStringList& args, bool killAtMarker) {
    QProcess process;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(crash_run::kScenarioEnv), args.value(0));
    // For {"recover", db, root} the child gets the scenario "recover" and two lines, db and root,
    // so no argument may hold a line break.
    environment.insert(QString::fromLatin1(crash_run::kArgumentsEnv), args.mid(1).join(QLatin1Char('\n')));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=") + QString::fromLatin1(crash_run::kChildCase)});
    EXPECT_TRUE(process.waitForStarted(10000));
    QByteArray output;
    QDeadlineTimer deadline(std::chrono::seconds(120));
    while (!deadline.hasExpired()) {
      process.waitForReadyRead(100);
      output += process.readAllStandardOutput();
      // The search covers all output so far, since a marker may arrive split over two reads.
      if (killAtMarker && output.contains("MARKER ")) {
        // On Unix this sends SIGKILL, which also ends the mid_copy child that has stopped itself
        // with SIGSTOP.
        process.kill();
        break;
      }
      if (process.state() == QProcess::NotRunning) break;
    }
    process.waitForFinished(30000);
    output += process.readAllStandardOutput();
    return QString::fromUtf8(output);
  }
};

TEST_F(LibraryCrashTest, AfterAKillAtAnyStepEveryFileIsThereExactlyOnce) {
  // The process id keeps parallel runs apart. The large file has to lie on another file system
  // than the library so that its move is a copy: mid_copy waits until 50 of its 200 MiB are in the
  // work file.
  const QString otherVolumeBase =
      QStringLiteral("/dev/shm/tarnu-library-crash-%1").arg(QCoreApplication::applicationPid());
  if (!QDir().mkpath(otherVolumeBase)) GTEST_SKIP() << "/dev/shm is not writable here";
  // For example, mid_copy at 20 stops inside the copy of the large file: the 19 moves before it
  // are recovered and the partial copy is discarded.
  const std::vector<KillPoint> points = {
      {"none", 0, {0, 0, 0}},
      {"before_filesystem", 1, {0, 1, 0}},
      {"mid_copy", 20, {19, 1, 0}},
      {"published", 1, {20, 0, 0}},
      {"filesystem_applied", 20, {20, 0, 0}},
      {"in_transaction", 1, {20, 0, 0}},
      {"before_filesystem", 21, {0, 1, 0}},
      {"filesystem_applied", 21, {1, 0, 0}},
      {"in_transaction", 3, {1, 0, 0}},
  };
  // The setup writes the same bytes for a name and size at every point: the first point's
  // hashes of its files stand for the others' (the large one takes a while to hash).
  QHash<QString, QString> setupHashes;
  int index = 0;
  for (const KillPoint& point : points) {
    const QString label = QStringLiteral("%1 #%2").arg(QLatin1String(point.step)).arg(point.nth);
    SCOPED_TRACE(label.toStdString());
    const QString base = tempDir().filePath(QStringLiteral("point%1").arg(++index));
    const QString db = base + QStringLiteral("/tarnu.db");
    const QString root = base + QStringLiteral("/Library");
    const QString sourceFolder = base + QStringLiteral("/Downloads");
    const QString otherVolume = otherVolumeBase + QStringLiteral("/point%1").arg(index);
    QDir().mkpath(base);
    const QString made = runProgram({QStringLiteral("setup"), db, root, sourceFolder, otherVolume}, false);
    ASSERT_TRUE(made.contains(QStringLiteral("INBOX "))) << made.toStdString();

    std::map<QString, int> originals;
    for (const QString& folder : {sourceFolder, otherVolume}) {
      for (const QString& file : regularFilesBelow(folder)) {
        const QFileInfo info(file);
        const QString made = info.fileName() + QLatin1Char(' ') + QString::number(info.size());
        if (!setupHashes.contains(made)) setupHashes.insert(made, sha256Of(file));
        originals[setupHashes.value(made)] = 0;
      }
    }
    // Two files with equal bytes would share one counter and could not be told apart below, so the
    // 20 hashes must all differ.
    ASSERT_EQ(originals.size(), 20u);

    // The run to the end prints a marker too, "done", but must not be killed at it, as it still
    // has its database to close.
    const QString ran =
        runProgram({QStringLiteral("run"), db, root, QString::fromUtf8(point.step), QString::number(point.nth)},
                   QLatin1String(point.step) != QLatin1String("none"));
    ASSERT_TRUE(ran.contains(QStringLiteral("MARKER "))) << ran.toStdString();
    const QString recovered = runProgram({QStringLiteral("recover"), db, root}, false);
    const QRegularExpressionMatch report =
        QRegularExpression(QStringLiteral("REPORT (\\d+) (\\d+) (\\d+)")).match(recovered);
    ASSERT_TRUE(report.hasMatch()) << recovered.toStdString();
    EXPECT_EQ((std::array<int, 3>{report.captured(1).toInt(), report.captured(2).toInt(), report.captured(3).toInt()}),
              point.report);

    // Every file once, by its bytes; no work file left. Nothing changes the files from here on,
    // so the rows below are checked against the same hashes.
    QHash<QString, QString> hashOf;
    for (const QString& folder : {root, sourceFolder, otherVolume}) {
      for (const QString& file : regularFilesBelow(folder)) {
        EXPECT_FALSE(QFileInfo(file).fileName().startsWith(QStringLiteral(".pelmor-"))) << file.toStdString();
        const QString hash = sha256Of(file);
        hashOf.insert(QFileInfo(file).canonicalFilePath(), hash);
        const auto found = originals.find(hash);
        ASSERT_NE(found, originals.end()) << file.toStdString();
        ++found->second;
      }
    }
    // 0 would be a lost file, 2 a file left both at its source and in the library.
    for (const auto& [hash, seen] : originals) EXPECT_EQ(seen, 1) << hash.toStdString();

    // Rows and assets point at those files, and every collection's folder exists.
    database::AppDatabase database(database::LazyExecutor::forFile(db));
    auto rows = testing::awaitTask(database.customSelect(QStringLiteral(
        "SELECT d.save_path || '/' || d.filename, a.path || '/' || a.filename FROM downloads d JOIN physical_assets a "
        "ON a.media_item_id = d.media_item_id")));
    ASSERT_TRUE(rows.isSuccess());
    std::map<QString, int> pointedAt;
    for (const database::SqlRow& row : rows.dataOrThrow().rows) {
      const QString path = row.at(0).toText().value_or(QString());
      EXPECT_EQ(path, row.at(1).toText().value_or(QString()));
      const QString canonical = QFileInfo(path).canonicalFilePath();
      // A row whose file was seen above reuses that hash; a row that points at no file adds to no
      // original's count.
      ++pointedAt[hashOf.contains(canonical) ? hashOf.value(canonical) : sha256Of(path)];
    }
    // A download without an asset drops out of the join, and operator[] then gives 0 for its hash.
    for (const auto& [hash, seen] : originals) EXPECT_EQ(pointedAt[hash], 1) << hash.toStdString();
    auto journal =
        testing::awaitTask(database.customSelect(QStringLiteral("SELECT COUNT(*) FROM library_file_operations")));
    EXPECT_EQ(LibraryLocalDatasource::countOf(journal).dataOrNull(), 0);
    LibraryLocalDatasource source(database);
    LibraryRepositoryImpl repository(source);
    const QList<LibraryCollection> collections = testing::awaitTask(repository.getCollections()).dataOrThrow();
    EXPECT_EQ(collections.size(), 3);
    for (const LibraryCollection& c : collections) {
      EXPECT_TRUE(testing::awaitTask(repository.resolveCollectionPath(c.id, root)).isSuccess()) << c.name.toStdString();
    }
    EXPECT_TRUE(testing::awaitTask(database.close()).isSuccess());
    QDir(otherVolume).removeRecursively();
  }
  QDir(otherVolumeBase).removeRecursively();
}

}  // namespace
}  // namespace app::library
