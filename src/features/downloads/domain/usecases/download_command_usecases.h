#pragma once

// The user's pause, resume, cancel and delete of one download: each loads the row, checks that its
// status allows the command and only then asks the repository to carry it out. A refusal is a
// DownloadException "Download cannot be <done> in current state: <status label>" whose data is
// {downloadId, status}; repository failures pass through. Nothing throws.

#include "core/errors/result.h"
#include "core/process/process_recovery_scope.h"
#include "core/utils/task_forward.h"

#include <memory>

namespace app::downloads {

class DownloadRepository;

class PauseDownloadUseCase final {
 public:
  explicit PauseDownloadUseCase(std::shared_ptr<DownloadRepository> repository);
  // Only a downloading row that is no one-shot browser POST.
  QCoro::Task<core::Result<void>> call(qint64 downloadId) const;

 private:
  std::shared_ptr<DownloadRepository> repository_;
};

class ResumeDownloadUseCase final {
 public:
  explicit ResumeDownloadUseCase(std::shared_ptr<DownloadRepository> repository);
  // Paused, failed or pending rows; a "ytdlp_post_once" row never, a "native_post_once" row only
  // while pending (its one-shot request cannot be replayed).
  // `recovery` lets the start through while an update is required, when it holds the id.
  QCoro::Task<core::Result<void>> call(qint64 downloadId, core::ProcessRecoveryScope recovery = {}) const;

 private:
  std::shared_ptr<DownloadRepository> repository_;
};

class CancelDownloadUseCase final {
 public:
  explicit CancelDownloadUseCase(std::shared_ptr<DownloadRepository> repository);
  QCoro::Task<core::Result<void>> call(qint64 downloadId) const;

 private:
  std::shared_ptr<DownloadRepository> repository_;
};

class DeleteDownloadUseCase final {
 public:
  explicit DeleteDownloadUseCase(std::shared_ptr<DownloadRepository> repository);
  // Not while an engine holds the row; with `completedOnly` only completed rows. The history
  // projection goes with the row.
  QCoro::Task<core::Result<void>> call(qint64 downloadId, bool deleteFile, bool completedOnly = false) const;

 private:
  std::shared_ptr<DownloadRepository> repository_;
};

}  // namespace app::downloads
