/*
 * Stores and reads conversion jobs through the typed statement helpers, with one hand-written
 * count. The updates share a pattern: a companion receives only the columns to change, the row is
 * chosen by id, and columns left unset keep their stored value. The affected-row count of an
 * update is dropped, so success does not prove that the job exists; only the delete reports its
 * count.
 */
#include "core/database/queries/conversion_job_queries.h"

#include "core/database/schema/typed_statements.h"
#include "database/generated_app_database.h"

namespace app::database {

using core::Result;

namespace {

// Shared by the three updates and the delete. The id is bound as an argument and never becomes
// part of the SQL text.
SqlWhere byJobId(const QString& id) {
  SqlWhere where;
  where.sql = QStringLiteral("\"id\" = ?");
  where.args.emplace_back(id);
  return where;
}

}  // namespace

QCoro::Task<Result<void>> ConversionJobQueries::insertConversionJob(ConversionJobsCompanion job, QueryScope scope) {
  InsertOptions plainInsert;
  auto inserted = co_await insertInto(db_.conversionJobs(), std::move(job), plainInsert, std::move(scope));
  if (inserted.isFailure()) co_return Result<void>::failure(inserted.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<std::vector<ConversionJobRow>>> ConversionJobQueries::getAllConversionJobs(QueryScope scope) {
  // Left without a condition, so no row is filtered out.
  SqlWhere everyRow;
  // Jobs with an equal created_at have no defined order among themselves.
  co_return co_await selectFrom(db_.conversionJobs(), std::move(everyRow), QStringLiteral("\"created_at\" DESC"),
                                std::move(scope));
}

QCoro::Task<Result<void>> ConversionJobQueries::updateConversionJobProgress(QString id, QString status,
                                                                            double progress,
                                                                            ConversionJobProgressValues values,
                                                                            QueryScope scope) {
  ConversionJobsCompanion changes;
  changes.status = std::move(status);
  changes.progress = progress;
  // Each value is assigned only when given. Assigning the empty optional itself would not be the
  // same as leaving the column out, which is what keeps, for instance, the startedAt of an earlier
  // write when a later one brings only outputSize.
  if (values.outputSize) changes.outputSize = *values.outputSize;
  if (values.errorMessage) changes.errorMessage = *values.errorMessage;
  if (values.startedAt) changes.startedAt = *values.startedAt;
  if (values.completedAt) changes.completedAt = *values.completedAt;
  SqlWhere where = byJobId(id);
  // An id without a row changes 0 rows and still ends in success.
  auto changed = co_await updateTable(db_.conversionJobs(), std::move(changes), std::move(where), std::move(scope));
  if (changed.isFailure()) co_return Result<void>::failure(changed.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> ConversionJobQueries::updateConversionJobOutputTarget(QString id, QString outputFilename,
                                                                                QString outputPath,
                                                                                QueryScope scope) {
  ConversionJobsCompanion changes;
  changes.outputFilename = std::move(outputFilename);
  changes.outputPath = std::move(outputPath);
  SqlWhere where = byJobId(id);
  auto changed = co_await updateTable(db_.conversionJobs(), std::move(changes), std::move(where), std::move(scope));
  if (changed.isFailure()) co_return Result<void>::failure(changed.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> ConversionJobQueries::updateConversionJobStatus(QString id, QString status,
                                                                          std::optional<QString> errorMessage,
                                                                          QueryScope scope) {
  ConversionJobsCompanion changes;
  changes.status = std::move(status);
  // A job moved on without a message keeps its old error text, so a reader should judge by the
  // status and not by whether a message is present.
  if (errorMessage) changes.errorMessage = *errorMessage;
  SqlWhere where = byJobId(id);
  auto changed = co_await updateTable(db_.conversionJobs(), std::move(changes), std::move(where), std::move(scope));
  if (changed.isFailure()) co_return Result<void>::failure(changed.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<qint64>> ConversionJobQueries::deleteConversionJob(QString id, QueryScope scope) {
  SqlWhere where = byJobId(id);
  // The count goes straight to the caller: 0 tells that the job was already gone, which is not a
  // failure.
  co_return co_await deleteFrom(db_.conversionJobs(), std::move(where), std::move(scope));
}

QCoro::Task<Result<qint64>> ConversionJobQueries::countConversionJobsLinkedTo(qint64 downloadId, QString path,
                                                                              QueryScope scope) {
  // The numbered placeholders let one bound path serve both comparisons, so two arguments fill
  // three places. For download 7 and path "/v/a.mp4", a job with download_id 7 and that same
  // input_path counts as 1, because the OR tests a row once; a job of download 8 that writes to
  // "/v/a.mp4" counts as well.
  SqlStatement count(QStringLiteral("SELECT COUNT(*) FROM conversion_jobs "
                                    "WHERE download_id = ?1 OR input_path = ?2 OR output_path = ?2"),
                     sqlArgs(downloadId, path));
  auto counted = co_await db_.runSelect(std::move(count), std::move(scope));
  if (counted.isFailure()) co_return Result<qint64>::failure(counted.exceptionOrNull());
  const QueryResult& result = counted.dataOrThrow();
  // COUNT(*) yields one row even when nothing matches, so this only keeps front() from being
  // called on an empty list.
  if (result.rows.empty()) co_return Result<qint64>::success(0);
  // A value that cannot be read as an integer becomes 0, the same answer as no linked jobs.
  co_return Result<qint64>::success(result.rows.front().at(0).toInteger().value_or(0));
}

}  // namespace app::database
