#pragma once

// The persisted conversion queue: one conversion_jobs row per job, so that the queue survives a
// restart, and the count the vault asks before taking a download or a file that jobs still use.
// Each call is one statement in the caller's scope; values are stored as the queue gives them.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/errors/result.h"
#include "database/conversion_jobs_table.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace app::database {

class GeneratedAppDatabase;

// The optional values of a progress write; each one given is written, the others keep the
// stored value (none of them can be cleared this way).
struct ConversionJobProgressValues {
  std::optional<qint64> outputSize;
  std::optional<QString> errorMessage;
  std::optional<QDateTime> startedAt;
  std::optional<QDateTime> completedAt;

  bool operator==(const ConversionJobProgressValues&) const = default;
};

class ConversionJobQueries final {
public:
  explicit ConversionJobQueries(GeneratedAppDatabase& db) : db_(db) {}

  // The companion must carry every column without a default, created_at included; a taken id
  // fails with the primary-key constraint error.
  QCoro::Task<core::Result<void>> insertConversionJob(ConversionJobsCompanion job, QueryScope scope = {});

  // Every job, newest created_at first.
  QCoro::Task<core::Result<std::vector<ConversionJobRow>>> getAllConversionJobs(QueryScope scope = {});

  // status and progress, plus the given optional values. An unknown id changes nothing.
  QCoro::Task<core::Result<void>> updateConversionJobProgress(QString id, QString status, double progress,
                                                              ConversionJobProgressValues values = {},
                                                              QueryScope scope = {});

  // output_filename and output_path only.
  QCoro::Task<core::Result<void>> updateConversionJobOutputTarget(QString id, QString outputFilename,
                                                                  QString outputPath, QueryScope scope = {});

  // status, and error_message only when one is given (a previous message is kept otherwise).
  QCoro::Task<core::Result<void>> updateConversionJobStatus(QString id, QString status,
                                                            std::optional<QString> errorMessage = std::nullopt,
                                                            QueryScope scope = {});

  // The number of rows deleted (0 or 1).
  QCoro::Task<core::Result<qint64>> deleteConversionJob(QString id, QueryScope scope = {});

  // Jobs whose download_id is `downloadId` or whose input_path or output_path is exactly `path`;
  // a job matching several ways counts once.
  QCoro::Task<core::Result<qint64>> countConversionJobsLinkedTo(qint64 downloadId, QString path,
                                                                QueryScope scope = {});

private:
  GeneratedAppDatabase& db_;
};

}  // namespace app::database
