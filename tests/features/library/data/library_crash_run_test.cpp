// The library run the crash tests start as a child of this test executable, stopped with SIGKILL
// at a chosen step. APP_LIBRARY_CRASH_RUN names the scenario and APP_LIBRARY_CRASH_ARGS holds its
// arguments, one a line: "setup" makes a database with collections and 20 completed downloads (the
// last one large, on another file system), "run" moves them into a collection, renames that
// collection and moves it under another, stopping at a chosen step with a marker on standard
// output, and "recover" replays the journal in a fresh process and prints the report.
//
//   setup   <db> <root> <source folder> <other volume folder>
//   run     <db> <root> <step> <nth>      (step "none" runs to the end)
//   recover <db> <root>

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/queries/media_queries.h"
#include "features/library/data/library_file_operation_recovery_service.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/library_crash_run.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace app::library::crash_run {
namespace {

constexpr int kDownloads = 20;
constexpr qint64 kLargeBytes = 200LL * 1024 * 1024;

[[noreturn]] void fail(const QString& what) {
  std::fprintf(stdout, "FAILED %s\n", qPrintable(what));
  std::fflush(stdout);
  std::_Exit(2);
}

void marker(const QString& text) {
  std::fprintf(stdout, "MARKER %s\n", qPrintable(text));
  std::fflush(stdout);
}

template <typename T>
T need(core::Result<T> result, const char* what) {
  if (result.isFailure()) fail(QString::fromUtf8(what) + QStringLiteral(": ") + result.toString());
  return std::move(result).dataOrThrow();
}

void need(const core::Result<void>& result, const char* what) {
  if (result.isFailure()) fail(QString::fromUtf8(what) + QStringLiteral(": ") + result.toString());
}

bool writeBytes(const QString& path, qint64 size, char seed) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray chunk(1024 * 1024, Qt::Uninitialized);
  char* bytes = chunk.data();
  for (int i = 0; i < chunk.size(); ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) & 0xff);
  qint64 left = size;
  while (left > 0) {
    const qint64 step = std::min<qint64>(left, chunk.size());
    bytes[0] = static_cast<char>(left & 0xff);
    if (file.write(chunk.constData(), step) != step) return false;
    left -= step;
  }
  return true;
}

QCoro::Task<int> setup(database::AppDatabase& db, QString root, QString sourceFolder, QString otherVolume) {
  library::LibraryLocalDatasource source(db);
  library::LibraryRepositoryImpl repository(source);
  const auto inbox = need(co_await repository.createCollection(root, QStringLiteral("Inbox"), std::nullopt), "inbox");
  const auto archive =
      need(co_await repository.createCollection(root, QStringLiteral("Archive"), std::nullopt), "archive");
  need(co_await repository.createCollection(root, QStringLiteral("Years"), archive.id), "years");
  QDir().mkpath(sourceFolder);
  QDir().mkpath(otherVolume);
  for (int i = 1; i <= kDownloads; ++i) {
    const bool large = i == kDownloads;
    const QString folder = large ? otherVolume : sourceFolder;
    const QString name = large ? QStringLiteral("large.mp4") : QStringLiteral("clip %1.mp4").arg(i);
    if (!writeBytes(QDir(folder).filePath(name), large ? kLargeBytes : 4096 + i, static_cast<char>(i))) fail("write");
    const qint64 id = need(
        co_await db.runInsert(
            database::SqlStatement(QStringLiteral("INSERT INTO downloads (url, filename, save_path, status, "
                                                  "download_method, platform) VALUES ('https://media.test/v', ?, ?, "
                                                  "'completed', 'native', 'generic')"),
                                   database::sqlArgs(name, folder)),
            database::tableUpdates(database::TableUpdate::inserted(QStringLiteral("downloads")))),
        "insert");
    database::MediaQueries media(db);
    need(co_await media.mediaItemIdForDownload(id), "identity");
  }
  std::fprintf(stdout, "INBOX %s\n", qPrintable(inbox.id));
  co_return 0;
}

QCoro::Task<int> run(database::AppDatabase& db, QString root, QString stopStep, int nth) {
  library::LibraryLocalDatasource source(db);
  library::LibraryRepositoryOptions options;
  int seen = 0;
  options.onStep = [&](const QString& step, const QString& operationId) {
    if (stopStep == QLatin1String("mid_copy") && step == QLatin1String(library::library_step::beforeFilesystem) &&
        ++seen == nth) {
      // Stop the whole process once the work file of this copy holds a good part of the bytes.
      const QString work =
          QDir(root + QStringLiteral("/Inbox")).filePath(library::library_operation::moveWorkFileName(operationId));
      std::thread([work] {
        for (;;) {
          if (QFileInfo(work).size() >= kLargeBytes / 4) {
            marker(QStringLiteral("mid_copy"));
            ::raise(SIGSTOP);
          }
          ::usleep(200);
        }
      }).detach();
      return;
    }
    if (step == stopStep && ++seen == nth) {
      marker(step);
      for (;;) ::pause();
    }
  };
  library::LibraryRepositoryImpl repository(source, options);
  const QList<library::LibraryCollection> collections = need(co_await repository.getCollections(), "collections");
  QString inbox;
  QString archive;
  for (const auto& c : collections) {
    if (c.name == QLatin1String("Inbox")) inbox = c.id;
    if (c.name == QLatin1String("Archive")) archive = c.id;
  }
  QList<qint64> ids;
  for (int i = 1; i <= kDownloads; ++i) ids << i;
  need(co_await repository.moveCompletedDownloads(inbox, ids, root), "move");
  need(co_await repository.renameCollection(inbox, root, QStringLiteral("Inbox 2")), "rename");
  need(co_await repository.moveCollection(inbox, root, archive, 0), "reparent");
  marker(QStringLiteral("done"));
  co_return 0;
}

QCoro::Task<int> recover(database::AppDatabase& db, QString root) {
  library::LibraryFileOperationRecoveryService service(db);
  const library::LibraryRecoveryReport report = need(co_await service.recover(root), "recover");
  std::fprintf(stdout, "REPORT %d %d %d\n", report.recovered, report.discarded, report.unresolved);
  co_return 0;
}

QCoro::Task<int> drive(QString mode, QStringList args) {
  auto db = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(args.value(0)));
  int status = 64;
  if (mode == QLatin1String("setup")) {
    status = co_await setup(*db, args.value(1), args.value(2), args.value(3));
  } else if (mode == QLatin1String("run")) {
    status = co_await run(*db, args.value(1), args.value(2), args.value(3).toInt());
  } else if (mode == QLatin1String("recover")) {
    status = co_await recover(*db, args.value(1));
  }
  (void)co_await db->close();
  std::fflush(stdout);
  co_return status;
}

// Runs only as the child of the crash tests; a run they stop waits here until its SIGKILL.
TEST(LibraryCrashRun, RunsTheScenario) {
  const QString mode = qEnvironmentVariable(kScenarioEnv);
  if (mode.isEmpty()) GTEST_SKIP() << "runs only as the child of LibraryCrashTest";
  const QStringList args = qEnvironmentVariable(kArgumentsEnv).split(QLatin1Char('\n'));
  EXPECT_EQ(testing::awaitTask(drive(mode, args), std::chrono::minutes(10)), 0);
}

}  // namespace
}  // namespace app::library::crash_run
