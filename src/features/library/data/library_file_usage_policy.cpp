#include "features/library/data/library_file_usage_policy.h"

#include "core/database/app_database.h"
#include "features/downloads/domain/retry_download_plan.h"
#include "features/engines/gallery/gallery_download_plan.h"
#include "features/library/domain/collection_policies.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <vector>

namespace app::library {

using core::Result;
using database::QueryScope;

struct LibraryFileUsagePolicy::LinkedJob {
  QString id;
  QString inputPath;
  QString status;
};

LibraryFileUsagePolicy::LibraryFileUsagePolicy(database::AppDatabase& db, PlayingDownloadId playingDownloadId,
                                               OpenMediaPath openMediaPath)
    : db_(db), playingDownloadId_(std::move(playingDownloadId)), openMediaPath_(std::move(openMediaPath)) {}

bool LibraryFileUsagePolicy::samePath(const QString& a, const QString& b) {
  auto resolve = [](const QString& raw) -> std::optional<QString> {
    QString text = raw.trimmed();
    if (text.startsWith(QLatin1String("file://"))) {
      const QUrl url(text, QUrl::StrictMode);
      if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
      text = url.toLocalFile();
    }
    if (text.isEmpty()) return std::nullopt;
    return absoluteCleanPath(text);
  };
  const auto left = resolve(a);
  const auto right = resolve(b);
  return left && right && *left == *right;
}

bool LibraryFileUsagePolicy::isInactiveJobStatus(const QString& status) {
  return status == QLatin1String("completed") || status == QLatin1String("failed") ||
         status == QLatin1String("cancelled");
}

std::optional<QString> LibraryFileUsagePolicy::singleOutputProblem(const database::Download& download) {
  if (downloads::GalleryDownloadPlan::tryFromJsonString(download.executionPlanJson)) return std::nullopt;
  if (const auto plan =
          downloads::RetryDownloadPlan::tryFromJsonString(download.executionPlanJson.value_or(QString()))) {
    const bool sideFiles = (plan->extras.subtitlesEnabled && !plan->extras.embedSubtitles) ||
                           (plan->extras.writeThumbnail && !plan->extras.embedThumbnail) || plan->splitChapters ||
                           (plan->selectedChapterRanges && plan->selectedChapterRanges->size() > 1) ||
                           !plan->customPostprocessorArgs.trimmed().isEmpty();
    if (sideFiles) return QString::fromUtf8(kSidecarMessage);
    return std::nullopt;
  }
  const QString& method = download.downloadMethod;
  if (method == QLatin1String("native") || method == QLatin1String("native_post_once") ||
      method == QLatin1String("api")) {
    return std::nullopt;
  }
  return QString::fromUtf8(kNoManifestMessage);
}

std::optional<QString> LibraryFileUsagePolicy::openInPlayerProblem(std::optional<qint64> downloadId,
                                                                   const QString& path) const {
  const std::optional<QString> playing = playingDownloadId_ ? playingDownloadId_() : std::nullopt;
  const std::optional<QString> open = openMediaPath_ ? openMediaPath_() : std::nullopt;
  if (downloadId && playing && *playing == QString::number(*downloadId)) return QString::fromUtf8(kOpenInPlayerMessage);
  if (open && samePath(*open, path)) return QString::fromUtf8(kOpenInPlayerMessage);
  return std::nullopt;
}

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
    const bool linked = (downloadId && jobDownload == downloadId) || samePath(input, path) || samePath(output, path);
    if (linked) jobs.push_back({row.at(0).toText().value_or(QString()), input, row.at(4).toText().value_or(QString())});
  }
  co_return R::success(std::move(jobs));
}

QCoro::Task<Result<void>> LibraryFileUsagePolicy::ensureMoveAllowed(database::Download download,
                                                                    bool requireSingleOutput, QueryScope scope) {
  const QString file = QDir::cleanPath(download.savePath + QLatin1Char('/') + download.filename);
  if (auto problem = openInPlayerProblem(download.id, file))
    co_return Result<void>::failure(core::AppException::validation(*problem));
  auto jobs = co_await linkedJobs(download.id, file, std::move(scope));
  if (jobs.isFailure()) co_return Result<void>::failure(jobs.exceptionOrNull());
  for (const LinkedJob& job : jobs.dataOrThrow()) {
    if (!isInactiveJobStatus(job.status)) {
      co_return Result<void>::failure(core::AppException::validation(QString::fromUtf8(kActiveJobMessage)));
    }
  }
  if (requireSingleOutput) {
    if (auto problem = singleOutputProblem(download))
      co_return Result<void>::failure(core::AppException::validation(*problem));
  }
  co_return Result<void>::success();
}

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

QCoro::Task<Result<std::vector<database::BatchedStatement>>> LibraryFileUsagePolicy::inactiveConversionInputRewrites(
    std::optional<qint64> downloadId, QString newPath, QString oldPath, QueryScope scope) {
  using R = Result<std::vector<database::BatchedStatement>>;
  auto jobs = co_await linkedJobs(downloadId, oldPath, std::move(scope));
  if (jobs.isFailure()) co_return R::failure(jobs.exceptionOrNull());
  const QString fileName = QFileInfo(newPath).fileName();
  std::vector<database::BatchedStatement> statements;
  for (const LinkedJob& job : jobs.dataOrThrow()) {
    if (!isInactiveJobStatus(job.status) || !samePath(job.inputPath, oldPath)) continue;
    statements.emplace_back(QStringLiteral("UPDATE conversion_jobs SET input_path = ?, input_filename = ? WHERE id = ?"),
                            std::vector<database::SqlValues>{database::sqlArgs(newPath, fileName, job.id)});
  }
  co_return R::success(std::move(statements));
}

QCoro::Task<Result<void>> LibraryFileUsagePolicy::rewriteInactiveConversionInputs(std::optional<qint64> downloadId,
                                                                                  QString newPath, QString oldPath,
                                                                                  QueryScope scope) {
  auto rewrites = co_await inactiveConversionInputRewrites(downloadId, newPath, oldPath, scope);
  if (rewrites.isFailure()) co_return Result<void>::failure(rewrites.exceptionOrNull());
  for (database::BatchedStatement& statement : std::move(rewrites).dataOrThrow()) {
    auto updates = database::tableUpdates(database::TableUpdate::updated(QStringLiteral("conversion_jobs")));
    auto done = co_await db_.customStatement(std::move(statement.sql), std::move(statement.argSets.front()),
                                             std::move(updates), scope);
    if (done.isFailure()) co_return done;
  }
  co_return Result<void>::success();
}

}  // namespace app::library
