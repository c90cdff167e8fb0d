#include "features/library/data/library_file_usage_policy.h"

#include "core/database/app_database.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "features/library/public/domain/collection_policies.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMultiHash>
#include <QtCore/QUrl>

#include <vector>

namespace app::library {

using core::Result;
using database::QueryScope;

// The output path serves only for matching and is not kept. inputPath stays as stored, so it must
// go through samePath before it is compared.
struct LibraryFileUsagePolicy::LinkedJob {
  QString id;
  QString inputPath;
  QString status;
};

// The database is held by reference and must outlive this object.
LibraryFileUsagePolicy::LibraryFileUsagePolicy(database::AppDatabase& db, PlayingDownloadId playingDownloadId,
                                               OpenMediaPath openMediaPath)
    : db_(db), playingDownloadId_(std::move(playingDownloadId)), openMediaPath_(std::move(openMediaPath)) {}

namespace {

// Trimmed, "file://" read as a URL, absolute and cleaned; nothing when it names no local path.
std::optional<QString> usageResolvedPath(const QString& raw) {
  QString text = raw.trimmed();
  if (text.startsWith(QLatin1String("file://"))) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
    text = url.toLocalFile();
  }
  // Stops blank text here, so a job with an empty path column is never matched by path.
  if (text.isEmpty()) return std::nullopt;
  return absoluteCleanPath(text);
}

}  // namespace

// The hash values are positions in jobs, not pointers, so they stay right while the vector grows
// and when the struct is moved out. Several jobs may name the same path, hence the multi-hashes.
struct LibraryFileUsagePolicy::JobPaths {
  std::vector<LinkedJob> jobs;
  // Resolved input and output paths to the jobs that name them.
  QMultiHash<QString, std::size_t> byInput;
  QMultiHash<QString, std::size_t> byOutput;
};

// Two paths that both fail to resolve are not the same: blank against blank gives false.
bool LibraryFileUsagePolicy::samePath(const QString& a, const QString& b) {
  const auto left = usageResolvedPath(a);
  const auto right = usageResolvedPath(b);
  return left && right && *left == *right;
}

// A status not listed here, including the empty text read from a null column, counts as active.
// The move is then refused and the job's input is left as it is.
bool LibraryFileUsagePolicy::isInactiveJobStatus(const QString& status) {
  return status == QLatin1String("completed") || status == QLatin1String("failed") ||
         status == QLatin1String("cancelled");
}

// Tries the gallery plan, then the retry plan, and judges by download method only when neither can
// be read.
std::optional<QString> LibraryFileUsagePolicy::singleOutputProblem(const database::Download& download) {
  if (engines::GalleryDownloadPlan::tryFromJsonString(download.executionPlanJson)) return std::nullopt;
  if (const auto plan =
          downloads::RetryDownloadPlan::tryFromJsonString(download.executionPlanJson.value_or(QString()))) {
    // Subtitles and a thumbnail count only when written beside the media, since embedding them
    // adds no file. One selected chapter range passes; two or more refuse. Any custom
    // postprocessor argument refuses as well, because the plan does not tell what it writes.
    const bool sideFiles = (plan->extras.subtitlesEnabled && !plan->extras.embedSubtitles) ||
                           (plan->extras.writeThumbnail && !plan->extras.embedThumbnail) || plan->splitChapters ||
                           (plan->selectedChapterRanges && plan->selectedChapterRanges->size() > 1) ||
                           !plan->customPostprocessorArgs.trimmed().isEmpty();
    if (sideFiles) return QString::fromUtf8(kSidecarMessage);
    return std::nullopt;
  }
  // These three methods are accepted without a readable plan; any other value gets the missing
  // manifest message.
  const QString& method = download.downloadMethod;
  if (method == QLatin1String("native") || method == QLatin1String("native_post_once") ||
      method == QLatin1String("api")) {
    return std::nullopt;
  }
  return QString::fromUtf8(kNoManifestMessage);
}

// The id and the path are separate grounds for refusal. Without a download id only the open path
// can refuse.
std::optional<QString> LibraryFileUsagePolicy::openInPlayerProblem(std::optional<qint64> downloadId,
                                                                   const QString& path) const {
  const std::optional<QString> playing = playingDownloadId_ ? playingDownloadId_() : std::nullopt;
  const std::optional<QString> open = openMediaPath_ ? openMediaPath_() : std::nullopt;
  // The player gives its id as text, so the number is compared in decimal form: 42 matches "42".
  if (downloadId && playing && *playing == QString::number(*downloadId)) return QString::fromUtf8(kOpenInPlayerMessage);
  if (open && samePath(*open, path)) return QString::fromUtf8(kOpenInPlayerMessage);
  return std::nullopt;
}

// Reads the whole table and keeps the rows linked to the file by download id, input path or output
// path, in rowid order.
QCoro::Task<Result<std::vector<LibraryFileUsagePolicy::LinkedJob>>> LibraryFileUsagePolicy::linkedJobs(
    std::optional<qint64> downloadId, QString path, QueryScope scope) {
  using R = Result<std::vector<LinkedJob>>;
  // Paths may be stored as file:// addresses, so the comparison happens here, not in SQL.
  auto rows = co_await db_.customSelect(
      QStringLiteral("SELECT id, download_id, input_path, output_path, status FROM conversion_jobs ORDER BY rowid"), {},
      std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  std::vector<LinkedJob> jobs;
  for (const database::SqlRow& row : rows.dataOrThrow().rows) {
    const std::optional<qint64> jobDownload = row.at(1).toInteger();
    const QString input = row.at(2).toText().value_or(QString());
    const QString output = row.at(3).toText().value_or(QString());
    // Two empty optionals compare equal, so without the leading downloadId test a call with no
    // download would link each job that has none.
    const bool linked = (downloadId && jobDownload == downloadId) || samePath(input, path) || samePath(output, path);
    if (linked) jobs.push_back({row.at(0).toText().value_or(QString()), input, row.at(4).toText().value_or(QString())});
  }
  co_return R::success(std::move(jobs));
}

QCoro::Task<Result<void>> LibraryFileUsagePolicy::ensureMoveAllowed(database::Download download,
                                                                    bool requireSingleOutput, QueryScope scope) {
  // Cleaning folds a doubled separator: a save path of /lib/ and the name a.mp4 give /lib/a.mp4.
  const QString file = QDir::cleanPath(download.savePath + QLatin1Char('/') + download.filename);
  if (auto problem = openInPlayerProblem(download.id, file))
    co_return Result<void>::failure(core::AppException::validation(*problem));
  auto jobs = co_await linkedJobs(download.id, file, std::move(scope));
  if (jobs.isFailure()) co_return Result<void>::failure(jobs.exceptionOrNull());
  // One unfinished job is enough to refuse, even if it is linked only through its output or its
  // download id.
  for (const LinkedJob& job : jobs.dataOrThrow()) {
    if (!isInactiveJobStatus(job.status)) {
      co_return Result<void>::failure(core::AppException::validation(QString::fromUtf8(kActiveJobMessage)));
    }
  }
  // Asked last, so an open player or an active job is reported before a doubt about side files.
  if (requireSingleOutput) {
    if (auto problem = singleOutputProblem(download))
      co_return Result<void>::failure(core::AppException::validation(*problem));
  }
  co_return Result<void>::success();
}

// With no download id, a job is found only if its input or output resolves to this path.
QCoro::Task<Result<void>> LibraryFileUsagePolicy::ensurePathMoveAllowed(QString path, QueryScope scope) {
  if (auto problem = openInPlayerProblem(std::nullopt, path))
    co_return Result<void>::failure(core::AppException::validation(*problem));
  auto jobs = co_await linkedJobs(std::nullopt, path, std::move(scope));
  if (jobs.isFailure()) co_return Result<void>::failure(jobs.exceptionOrNull());
  for (const LinkedJob& job : jobs.dataOrThrow()) {
    if (!isInactiveJobStatus(job.status)) {
      co_return Result<void>::failure(core::AppException::validation(QString::fromUtf8(kActiveJobMessage)));
    }
  }
  co_return Result<void>::success();
}

QCoro::Task<Result<LibraryFileUsagePolicy::JobPaths>> LibraryFileUsagePolicy::jobPaths(QueryScope scope) {
  using R = Result<JobPaths>;
  auto rows = co_await db_.customSelect(
      QStringLiteral("SELECT id, input_path, output_path, status FROM conversion_jobs ORDER BY rowid"), {},
      std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  JobPaths paths;
  for (const database::SqlRow& row : rows.dataOrThrow().rows) {
    const QString input = row.at(1).toText().value_or(QString());
    // Taken before the row is added, so it is the position the row is about to get: 0 for the
    // first.
    const std::size_t index = paths.jobs.size();
    paths.jobs.push_back({row.at(0).toText().value_or(QString()), input, row.at(3).toText().value_or(QString())});
    // A path that does not resolve is left out of the index, which agrees with samePath giving
    // false. The job itself stays in jobs.
    if (const auto resolved = usageResolvedPath(input)) paths.byInput.insert(*resolved, index);
    if (const auto resolved = usageResolvedPath(row.at(2).toText().value_or(QString())))
      paths.byOutput.insert(*resolved, index);
  }
  co_return R::success(std::move(paths));
}

QCoro::Task<Result<void>> LibraryFileUsagePolicy::ensurePathsMoveAllowed(QStringList paths, QueryScope scope) {
  if (paths.isEmpty()) co_return Result<void>::success();
  auto jobs = co_await jobPaths(std::move(scope));
  if (jobs.isFailure()) co_return Result<void>::failure(jobs.exceptionOrNull());
  const JobPaths& known = jobs.dataOrThrow();
  for (const QString& path : paths) {
    if (auto problem = openInPlayerProblem(std::nullopt, path))
      co_return Result<void>::failure(core::AppException::validation(*problem));
    const std::optional<QString> resolved = usageResolvedPath(path);
    // A path that names nothing local can match no job, so it is passed over, not refused.
    if (!resolved) continue;
    for (const QMultiHash<QString, std::size_t>* linked : {&known.byInput, &known.byOutput}) {
      // Entries with equal keys lie next to each other, so the walk ends at the first different
      // key. The end test must come first, as key() may not be read at the end.
      for (auto it = linked->constFind(*resolved); it != linked->cend() && it.key() == *resolved; ++it) {
        if (!isInactiveJobStatus(known.jobs[it.value()].status))
          co_return Result<void>::failure(core::AppException::validation(QString::fromUtf8(kActiveJobMessage)));
      }
    }
  }
  co_return Result<void>::success();
}

QCoro::Task<Result<std::vector<database::BatchedStatement>>> LibraryFileUsagePolicy::inactiveConversionInputRewrites(
    QList<std::pair<QString, QString>> moves, QueryScope scope) {
  using R = Result<std::vector<database::BatchedStatement>>;
  std::vector<database::BatchedStatement> statements;
  if (moves.isEmpty()) co_return R::success(std::move(statements));
  auto jobs = co_await jobPaths(std::move(scope));
  if (jobs.isFailure()) co_return R::failure(jobs.exceptionOrNull());
  const JobPaths& known = jobs.dataOrThrow();
  std::vector<database::SqlValues> argSets;
  for (const auto& [oldPath, newPath] : moves) {
    const std::optional<QString> resolved = usageResolvedPath(oldPath);
    if (!resolved) continue;
    const QString fileName = QFileInfo(newPath).fileName();
    // Only the input index is searched: a job that wrote the moved file keeps its old output path.
    for (auto it = known.byInput.constFind(*resolved); it != known.byInput.cend() && it.key() == *resolved; ++it) {
      const LinkedJob& job = known.jobs[it.value()];
      // Unfinished jobs are skipped. Moving /a/x.mp4 to /b/y.mp4 gives a finished job the
      // arguments /b/y.mp4, y.mp4 and its id.
      if (isInactiveJobStatus(job.status)) argSets.push_back(database::sqlArgs(newPath, fileName, job.id));
    }
  }
  if (!argSets.empty()) {
    statements.emplace_back(QStringLiteral("UPDATE conversion_jobs SET input_path = ?, input_filename = ? WHERE id = ?"),
                            std::move(argSets));
  }
  co_return R::success(std::move(statements));
}

QCoro::Task<Result<std::vector<database::BatchedStatement>>> LibraryFileUsagePolicy::inactiveConversionInputRewrites(
    std::optional<qint64> downloadId, QString newPath, QString oldPath, QueryScope scope) {
  using R = Result<std::vector<database::BatchedStatement>>;
  auto jobs = co_await linkedJobs(downloadId, oldPath, std::move(scope));
  if (jobs.isFailure()) co_return R::failure(jobs.exceptionOrNull());
  const QString fileName = QFileInfo(newPath).fileName();
  std::vector<database::BatchedStatement> statements;
  for (const LinkedJob& job : jobs.dataOrThrow()) {
    // linkedJobs also returns jobs tied only by download id or output. Their input is some other
    // file, so they must not be pointed at the new path.
    if (!isInactiveJobStatus(job.status) || !samePath(job.inputPath, oldPath)) continue;
    // Each statement carries exactly one argument set; rewriteInactiveConversionInputs takes the
    // front one and relies on that.
    statements.emplace_back(QStringLiteral("UPDATE conversion_jobs SET input_path = ?, input_filename = ? WHERE id = ?"),
                            std::vector<database::SqlValues>{database::sqlArgs(newPath, fileName, job.id)});
  }
  co_return R::success(std::move(statements));
}

QCoro::Task<Result<void>> LibraryFileUsagePolicy::rewriteInactiveConversionInputs(std::optional<qint64> downloadId,
                                                                                  QString newPath, QString oldPath,
                                                                                  QueryScope scope) {
  // The scope is copied here because the updates below must run in the same one.
  auto rewrites = co_await inactiveConversionInputRewrites(downloadId, newPath, oldPath, scope);
  if (rewrites.isFailure()) co_return Result<void>::failure(rewrites.exceptionOrNull());
  for (database::BatchedStatement& statement : std::move(rewrites).dataOrThrow()) {
    auto updates = database::tableUpdates(database::TableUpdate::updated(QStringLiteral("conversion_jobs")));
    auto done = co_await db_.customStatement(std::move(statement.sql), std::move(statement.argSets.front()),
                                             std::move(updates), scope);
    // The first failure ends the loop. Updates already made are undone only if the caller's
    // transaction rolls back.
    if (done.isFailure()) co_return done;
  }
  co_return Result<void>::success();
}

}  // namespace app::library
