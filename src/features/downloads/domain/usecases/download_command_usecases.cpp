/*
 * Guards the commands a user can give to an existing download. The repository's rows() supplies
 * the current row, the row's state decides, and lifecycle() does the work, receiving the id and
 * not the loaded row. Every outcome, a refusal included, travels back as a result value.
 */
#include "features/downloads/domain/usecases/download_command_usecases.h"

#include "core/errors/app_exception.h"
#include "features/downloads/public/data/download_repository.h"

#include <QCoro/QCoroTask>

namespace app::downloads {
namespace {

// `verb` is a past participle that completes the sentence, such as "paused". The status is given
// twice: as a display label in the message for people, and by its plain name in the data for code
// that has to tell cases apart.
core::Result<void> commandRefused(const QString& verb, const DownloadEntity& row) {
  core::AnyValue::Map data;
  data.insert(QStringLiteral("downloadId"), core::AnyValue(row.id));
  data.insert(QStringLiteral("status"), core::AnyValue(name(row.status)));
  return core::Result<void>::failure(core::AppException::download(
      QStringLiteral("Download cannot be %1 in current state: ").arg(verb) + displayLabel(row.status), std::nullopt,
      core::AnyValue(std::move(data))));
}

}  // namespace

PauseDownloadUseCase::PauseDownloadUseCase(std::shared_ptr<DownloadRepository> repository)
    : repository_(std::move(repository)) {}

QCoro::Task<core::Result<void>> PauseDownloadUseCase::call(qint64 downloadId) const {
  const core::Result<DownloadEntity> loaded = co_await repository_->rows()->getDownloadById(downloadId);
  // This check has to come before dataOrThrow(), which has a row to give only after a successful
  // load. The loader's own exception is forwarded, so a failed load stays distinct from a refusal.
  if (loaded.isFailure()) co_return core::Result<void>::failure(loaded.exceptionOrNull());
  const DownloadEntity& row = loaded.dataOrThrow();
  // Resuming turns away paused rows of both post-once engines, so a pause there could not be
  // undone by the resume command.
  if (row.status != DownloadStatus::downloading || row.isOneShotBrowserPost()) {
    co_return commandRefused(QStringLiteral("paused"), row);
  }
  co_return co_await repository_->lifecycle()->pauseDownload(downloadId);
}

ResumeDownloadUseCase::ResumeDownloadUseCase(std::shared_ptr<DownloadRepository> repository)
    : repository_(std::move(repository)) {}

QCoro::Task<core::Result<void>> ResumeDownloadUseCase::call(qint64 downloadId,
                                                            core::ProcessRecoveryScope recovery) const {
  const core::Result<DownloadEntity> loaded = co_await repository_->rows()->getDownloadById(downloadId);
  if (loaded.isFailure()) co_return core::Result<void>::failure(loaded.exceptionOrNull());
  const DownloadEntity& row = loaded.dataOrThrow();
  // The general rule comes first; the two engine rules below then overwrite its result, so they
  // must stay after it.
  bool allowed = row.status == DownloadStatus::paused || row.status == DownloadStatus::failed ||
                 row.status == DownloadStatus::pending;
  if (row.engine == DownloadEngine::ytdlpPostOnce) allowed = false;
  // Replaces the general answer outright: a failed or paused row of this engine changes from
  // allowed to refused, and a pending one stays allowed.
  if (row.engine == DownloadEngine::nativePostOnce) allowed = row.status == DownloadStatus::pending;
  if (!allowed) co_return commandRefused(QStringLiteral("resumed"), row);
  // `recovery` plays no part in the check above. It is taken by value, so the coroutine owns it
  // across the load and can move it on here.
  co_return co_await repository_->lifecycle()->resumeDownload(downloadId, std::move(recovery));
}

CancelDownloadUseCase::CancelDownloadUseCase(std::shared_ptr<DownloadRepository> repository)
    : repository_(std::move(repository)) {}

QCoro::Task<core::Result<void>> CancelDownloadUseCase::call(qint64 downloadId) const {
  const core::Result<DownloadEntity> loaded = co_await repository_->rows()->getDownloadById(downloadId);
  if (loaded.isFailure()) co_return core::Result<void>::failure(loaded.exceptionOrNull());
  const DownloadEntity& row = loaded.dataOrThrow();
  // The row itself decides what can be cancelled; no list of statuses is kept here.
  if (!row.canCancel()) co_return commandRefused(QStringLiteral("cancelled"), row);
  co_return co_await repository_->lifecycle()->cancelDownload(downloadId);
}

DeleteDownloadUseCase::DeleteDownloadUseCase(std::shared_ptr<DownloadRepository> repository)
    : repository_(std::move(repository)) {}

QCoro::Task<core::Result<void>> DeleteDownloadUseCase::call(qint64 downloadId, bool deleteFile,
                                                            bool completedOnly) const {
  const core::Result<DownloadEntity> loaded = co_await repository_->rows()->getDownloadById(downloadId);
  if (loaded.isFailure()) co_return core::Result<void>::failure(loaded.exceptionOrNull());
  const DownloadEntity& row = loaded.dataOrThrow();
  // `completedOnly` can only narrow the rule: a failed row that canDelete() accepts is deleted
  // without the flag and refused with it. A completed row must still pass canDelete().
  if (!row.canDelete() || (completedOnly && row.status != DownloadStatus::completed)) {
    co_return commandRefused(QStringLiteral("deleted"), row);
  }
  // `deleteFile` is handed on as the caller gave it, while the last argument is true for every
  // delete made through here.
  co_return co_await repository_->lifecycle()->deleteDownload(downloadId, deleteFile, true);
}

}  // namespace app::downloads
