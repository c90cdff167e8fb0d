#pragma once

// What the three start runs (yt-dlp, gallery-dl, subtitle only) share: their collaborators, the
// admission of a new record (park it, let the slot admission decide, or mark it downloading), and
// the terminal writes that must not be lost to a briefly busy database.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/domain/services/post_processing_watchdog.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

class DownloadRefererHolder;
class YtDlpRunEngine;

// What a run tells others as it goes.
struct StartRunReports {
  // The backend's download error report; it gets scrubbed texts only.
  StartDownloadUseCase::FailureReporter reportFailure;
  // Sets the download's snapshot and marks its progress unsaved; none: no registry.
  std::function<void(const ports::DownloadProgressSnapshot&)> progressSnapshot;
  StartDownloadUseCase::LiveStartMarker markLiveDownloadStarted;
  StartDownloadUseCase::LiveStartRequeue requeueDeferredLiveStart;
  // A run that described its media: the link's analysis as the screens keep it; none: not kept.
  std::function<void(QString link, VideoInfo info)> rememberAnalysis;
};

// The queue's say over when a new record starts.
struct StartRunAdmission {
  // The queue's slot admission; none: a new record goes straight to downloading.
  StartDownloadUseCase::SlotAdmission slotAdmission;
  // The user's maximum of concurrent downloads (capped at 10 here).
  std::function<int()> concurrencyLimit;
};

// Seams for time and the media output pipeline; defaults are the real ones.
struct StartRunSeams {
  // Milliseconds of a steady clock (the progress throttle).
  std::function<qint64()> nowMs;
  // A post-processing watchdog with this budget and these hooks.
  std::function<std::unique_ptr<PostProcessingWatchdog>(std::chrono::seconds, PostProcessingWatchdog::Hooks)> makeWatchdog;
  // Replaces a computed post-processing budget (a short one for a check of the time-out path).
  std::function<std::chrono::seconds(std::chrono::seconds computed)> adjustBudget;
  // The time of the download's latest media-output progress and the hardware encoder it names.
  std::function<std::optional<QDateTime>(qint64 downloadId)> mediaOutputProgressAt;
  std::function<std::optional<QString>(qint64 downloadId)> mediaOutputEncoder;
  std::function<void(const QString& encoder)> retireHardwareEncoder;
  // Waits between the runs of a terminal write that met a busy database; none: real waits.
  std::function<QCoro::Task<void>(std::chrono::milliseconds)> transientRetryWait;
  // The engine's installed yt-dlp version for failure reports; none: asks the engine.
  std::function<std::optional<QString>()> ytDlpVersion;
};

struct StartRunServices {
  std::shared_ptr<DownloadRepository> repository;
  std::shared_ptr<YtDlpRunEngine> engine;
  std::shared_ptr<media_output::ports::FileIntegrityService> fileIntegrity;
  std::function<bool()> qualityFallbackEnabled;
  std::shared_ptr<DownloadRefererHolder> refererHolder;
  StartRunReports reports;
  StartRunAdmission admission;
  StartRunSeams seams;

  // Fills every seam left empty with the real one.
  void fillDefaults();
  int admissionLimit() const;
};

struct NewDownloadPreparation final {
  NewDownloadPreparation() = delete;

  // Park in queue wins; else the slot admission (unless the start must run now); else downloading.
  static QCoro::Task<core::Result<DownloadEntity>> prepare(const StartRunServices& services, DownloadEntity record,
                                                           bool startImmediately, bool parkInQueue,
                                                           bool contentBlind = false);
  static QCoro::Task<core::Result<DownloadEntity>> parkInQueue(const StartRunServices& services, DownloadEntity record,
                                                               bool contentBlind);
};

// A failure text as a row keeps it: a tool that dumped megabytes of output is cut to its first
// 2000 characters, so a stored message stays readable and the row stays small.
QString boundedFailureText(const QString& message);

// A terminal write (complete, fail, cancel) is retried while the database is only busy, so that a
// row is never left active with no engine behind it.
QCoro::Task<core::Result<void>> writeTerminal(const StartRunServices& services, QString label,
                                              std::function<QCoro::Task<core::Result<void>>()> write);

}  // namespace app::downloads
