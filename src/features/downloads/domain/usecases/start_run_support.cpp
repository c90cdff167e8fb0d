/*
 * Prepares a new download record for its run and supplies the helpers around that run. Preparation
 * either parks the record as queued, hands it to the slot admission hook, or marks it downloading
 * directly; a failed status write here is returned as a failure instead of a changed record. The
 * service bundle carries replaceable seams, and fillDefaults must run before code calls a seam
 * that may still be empty. The remaining helpers bound failure text and run a final write under
 * the SQLite retry.
 */
#include "features/downloads/domain/usecases/start_run_support.h"

#include "core/logging/app_logger.h"
#include "features/downloads/data/sqlite_transient_retry.h"
#include "features/media_output/public/run/h264_hardware_encoder.h"
#include "features/media_output/public/run/media_output_progress.h"

#include <QCoro/QCoroTask>

#include <QtCore/QElapsedTimer>

#include <algorithm>

namespace app::downloads {

void StartRunServices::fillDefaults() {
  // Each seam is filled only when empty, so an injected replacement survives and a repeated call
  // changes nothing.
  if (!seams.nowMs) {
    seams.nowMs = [] {
      // The static timer starts on the first call and is shared by later ones, so values are
      // elapsed milliseconds, not wall-clock time; only differences between them mean anything.
      static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
      }();
      return clock.elapsed();
    };
  }
  if (!seams.makeWatchdog) {
    seams.makeWatchdog = [](std::chrono::seconds budget, PostProcessingWatchdog::Hooks hooks) {
      return std::make_unique<PostProcessingWatchdog>(budget, std::move(hooks));
    };
  }
  if (!seams.mediaOutputProgressAt) {
    seams.mediaOutputProgressAt = [](qint64 id) -> std::optional<QDateTime> {
      if (const auto record = media_output::MediaOutputProgress::instance().of(id)) return record->at;
      return std::nullopt;
    };
  }
  if (!seams.mediaOutputEncoder) {
    seams.mediaOutputEncoder = [](qint64 id) -> std::optional<QString> {
      if (const auto record = media_output::MediaOutputProgress::instance().of(id)) return record->encoder;
      return std::nullopt;
    };
  }
  if (!seams.retireHardwareEncoder) {
    seams.retireHardwareEncoder = [](const QString& encoder) { media_output::H264HardwareEncoder::instance().retire(encoder); };
  }
}

int StartRunServices::admissionLimit() const {
  // With no callback the limit is 3; a callback returning 0 yields 1, and 25 yields 10.
  const int limit = admission.concurrencyLimit ? admission.concurrencyLimit() : 3;
  return std::clamp(limit, 1, 10);
}

QCoro::Task<core::Result<DownloadEntity>> NewDownloadPreparation::prepare(const StartRunServices& services,
                                                                          DownloadEntity record, bool startImmediately,
                                                                          bool parkInQueue, bool contentBlind) {
  // Parking is tested first, so it wins even when startImmediately is set.
  if (parkInQueue) co_return co_await NewDownloadPreparation::parkInQueue(services, std::move(record), contentBlind);
  // An immediate start bypasses the hook and therefore the concurrency limit.
  if (services.admission.slotAdmission && !startImmediately) {
    co_return co_await services.admission.slotAdmission(std::move(record), services.admissionLimit());
  }
  const core::Result<void> written = co_await services.repository->rows()->updateDownloadStatus(record.id, DownloadStatus::downloading);
  if (written.isFailure()) co_return core::Result<DownloadEntity>::failure(written.exceptionOrNull());
  // The copy is changed only after the row was written, keeping the returned status in step with
  // the database.
  DownloadEntityChanges changes;
  changes.status = DownloadStatus::downloading;
  co_return core::Result<DownloadEntity>::success(record.copyWith(changes));
}

QCoro::Task<core::Result<DownloadEntity>> NewDownloadPreparation::parkInQueue(const StartRunServices& services,
                                                                              DownloadEntity record, bool contentBlind) {
  const core::Result<void> written = co_await services.repository->rows()->updateDownloadStatus(record.id, DownloadStatus::queued);
  if (written.isFailure()) co_return core::Result<DownloadEntity>::failure(written.exceptionOrNull());
  // A content-blind record is logged by id alone, which keeps its filename out of the log.
  if (contentBlind) {
    core::appLogger.info(QStringLiteral("Auto-start is off - Vault download queued (id=%1)").arg(record.id));
  } else {
    core::appLogger.info(QStringLiteral("⏸️ Auto-start is off - queued instead of started: ") + record.filename);
  }
  DownloadEntityChanges changes;
  changes.status = DownloadStatus::queued;
  co_return core::Result<DownloadEntity>::success(record.copyWith(changes));
}

QString boundedFailureText(const QString& message) {
  constexpr qsizetype kLimit = 2000;
  if (message.size() <= kLimit) return message;
  qsizetype cut = kLimit;
  // If unit 1999 opens a surrogate pair, cutting at 2000 would split the character, so 1999 units
  // are kept. The ellipsis comes on top, giving at most 2001 units.
  if (message[cut - 1].isHighSurrogate()) --cut;
  return message.left(cut) + QChar(0x2026);
}

QCoro::Task<core::Result<void>> writeTerminal(const StartRunServices& services, QString label,
                                              std::function<QCoro::Task<core::Result<void>>()> write) {
  RetryWait wait;
  // An empty seam leaves the default-constructed wait in place.
  if (services.seams.transientRetryWait) wait = services.seams.transientRetryWait;
  core::Result<void> outcome = co_await withTransientSqliteRetry<void>(std::move(label), std::move(write), wait);
  co_return outcome;
}

}  // namespace app::downloads
