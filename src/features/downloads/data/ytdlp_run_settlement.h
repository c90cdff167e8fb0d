#pragma once

// How a yt-dlp run that ended without a good file settles its row: the status it moves to and the
// failure text it stores. A new download's run and a retry's both ask here, so that a text or a
// status decided for one path is seen beside the other's and a fix reaches both. The retry writes
// its row itself and stores `storedText`; a new download hands `message` and `code` to the
// repository's failure, which stores them.

#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/download_status.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::downloads {

// Which run settles: a new download's first run, or a retry of a stored row.
enum class YtDlpRunPath { newDownload, retry };

// How the run ended, as far as its row is concerned.
enum class YtDlpRunEnd {
  saveFolderMissing,
  saveFolderNotWritable,
  outputEmpty,
  outputMissing,
  integrityFailed,
  containerMismatch,
  // The post-processing watchdog stopped the process.
  postProcessingTimedOut,
  liveStartNeverBegan,
  engineFailed,
  endedUnexpectedly,
  cancelled,
};

// What the texts name.
struct YtDlpRunEndFacts {
  bool vault = false;
  // The watchdog's budget and what the plan converts to.
  std::chrono::seconds budget{0};
  bool extractAudio = false;
  bool conversionSeen = false;
  std::optional<QString> recodeVideo;
  std::optional<QString> videoFormat;
  // The container promised and the one delivered.
  QString expectedExtension;
  QString actualExtension;
  // The integrity check's verdict.
  std::optional<QString> integrityMessage;
  std::optional<DownloadErrorCode> integrityCode;
  // The engine's failure, its code already settled.
  QString engineMessage;
  DownloadErrorCode engineCode = DownloadErrorCode::unknown;
  // Why a run ended without a terminal event; empty: it just stopped.
  QString abandonReason;
};

struct YtDlpRunSettlement {
  DownloadStatus status = DownloadStatus::failed;
  // None: the text carries no code of its own (the failure classifies it, a retry stores it bare).
  std::optional<DownloadErrorCode> code;
  QString message;
  // A vault row stores the generic vault text instead: the message may name its file.
  bool hiddenFromVault = false;

  // The text a retry stores on its row.
  QString storedText(bool vault) const;

  bool operator==(const YtDlpRunSettlement&) const = default;
};

// A row its run left without a terminal write (an error outside the run's guarded steps), as the
// run finds it afterwards.
struct YtDlpAbandonedRow {
  // None: the row is gone.
  std::optional<DownloadStatus> status;
  // The run's process ended in a pause or the application's shutdown, which keep the row as it is.
  bool leftToPauseOrShutdown = false;
  // The engine holds work for the row: another run took it.
  bool heldByEngine = false;
};

struct YtDlpRunSettlements final {
  YtDlpRunSettlements() = delete;

  static YtDlpRunSettlement of(YtDlpRunEnd end, YtDlpRunPath path, const YtDlpRunEndFacts& facts);

  // The statuses of a row while a run moves it.
  static const QList<DownloadStatus>& runningStatuses();
  // Whether a run settles a row it abandoned, on either path: only while the row is still the
  // run's (running, not left to a pause or a shutdown, not held by the engine for another run).
  // A row another owner took (paused, cancelled, completed, claimed) keeps what that owner wrote.
  static bool settlesAbandoned(const YtDlpAbandonedRow& row);
};

}  // namespace app::downloads
