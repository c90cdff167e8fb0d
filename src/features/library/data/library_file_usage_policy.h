#pragma once

// Whether a library file may move now: not while the player has it open, not while a conversion
// job that uses it is still to run, and, for a download, not when it may own more files than the
// one its row names. Also repairs finished conversion jobs after their input has moved.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace app::database {
class AppDatabase;
class QueryScope;
struct BatchedStatement;
struct Download;
}  // namespace app::database

namespace app::library {

class LibraryFileUsagePolicy final {
 public:
  // Asked at every check; nothing when nothing plays or is open.
  using PlayingDownloadId = std::function<std::optional<QString>()>;
  using OpenMediaPath = std::function<std::optional<QString>()>;

  static constexpr char kOpenInPlayerMessage[] = "Move unavailable while this file is open in the player";
  static constexpr char kActiveJobMessage[] =
      "Move unavailable while a linked Conversion job is queued, active, or paused";
  static constexpr char kSidecarMessage[] =
      "Move unavailable because this download may own sidecar or multiple output files";
  static constexpr char kNoManifestMessage[] = "Move unavailable because this older download has no output manifest";

  // Without lookups the player never refuses.
  explicit LibraryFileUsagePolicy(database::AppDatabase& db, PlayingDownloadId playingDownloadId = {},
                                  OpenMediaPath openMediaPath = {});

  QCoro::Task<core::Result<void>> ensureMoveAllowed(database::Download download, bool requireSingleOutput,
                                                    database::QueryScope scope);
  QCoro::Task<core::Result<void>> ensurePathMoveAllowed(QString path, database::QueryScope scope);
  // ensurePathMoveAllowed for each path in order, over one read of the jobs; the first refusal wins.
  QCoro::Task<core::Result<void>> ensurePathsMoveAllowed(QStringList paths, database::QueryScope scope);
  // Inside the caller's transaction when there is one; opens none of its own.
  QCoro::Task<core::Result<void>> rewriteInactiveConversionInputs(std::optional<qint64> downloadId, QString newPath,
                                                                  QString oldPath, database::QueryScope scope);
  // The same rewrite as statements for a batch of the caller's (none when no job follows the file).
  QCoro::Task<core::Result<std::vector<database::BatchedStatement>>> inactiveConversionInputRewrites(
      std::optional<qint64> downloadId, QString newPath, QString oldPath, database::QueryScope scope);
  // The rewrites of many files without a download that moved (old path, new path), over one read
  // of the jobs: one statement with an argument set per job that follows.
  QCoro::Task<core::Result<std::vector<database::BatchedStatement>>> inactiveConversionInputRewrites(
      QList<std::pair<QString, QString>> moves, database::QueryScope scope);

  // Trimmed, "file://" read as a URL, absolute and cleaned, compared exactly; false on any error.
  static bool samePath(const QString& a, const QString& b);
  static bool isInactiveJobStatus(const QString& status);
  // Nothing when the row's plan promises a single file, else the refusal's message.
  static std::optional<QString> singleOutputProblem(const database::Download& download);

 private:
  struct LinkedJob;
  QCoro::Task<core::Result<std::vector<LinkedJob>>> linkedJobs(std::optional<qint64> downloadId, QString path,
                                                               database::QueryScope scope);
  struct JobPaths;
  QCoro::Task<core::Result<JobPaths>> jobPaths(database::QueryScope scope);
  std::optional<QString> openInPlayerProblem(std::optional<qint64> downloadId, const QString& path) const;

  database::AppDatabase& db_;
  PlayingDownloadId playingDownloadId_;
  OpenMediaPath openMediaPath_;
};

}  // namespace app::library
