#pragma once

// What one yt-dlp download run reports, in order: progress updates while it transfers and
// post-processes, then exactly one final event (complete, error, cancelled, paused, interrupted or
// live start deferred).

#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <chrono>
#include <optional>
#include <variant>

namespace app::engines {

enum class YtDlpDownloadStatus { downloading, postProcessing, finished, error, merging, remuxing, converting };

// "downloading", "postProcessing", ...
QString name(YtDlpDownloadStatus status);
// The phases in which the transfer is over and the file is being reworked.
bool isPostProcessingPhase(YtDlpDownloadStatus status);

struct YtDlpProgress {
  double progress = 0.0;  // percent, 0 to 100
  std::optional<qint64> downloadedBytes;
  std::optional<qint64> totalBytes;
  std::optional<double> speed;  // bytes per second
  std::optional<std::chrono::seconds> eta;
  YtDlpDownloadStatus status = YtDlpDownloadStatus::downloading;
  // The update opens the application's own output step.
  bool startsAppOutput = false;

  bool operator==(const YtDlpProgress&) const = default;
};

struct YtDlpProgressUpdate {
  YtDlpProgress progress;
  bool operator==(const YtDlpProgressUpdate&) const = default;
};

struct YtDlpDownloadComplete {
  QString outputPath;
  std::optional<qint64> deliveredAudioBitrate;
  std::optional<qint64> deliveredWidth;
  std::optional<qint64> deliveredHeight;
  std::optional<qint64> actualVideoHeight;
  bool hasVerifiedMediaCheckpoint = false;
  // Container of the verified playback output ("mp4"), when one was made.
  std::optional<QString> playbackOutputContainer;
  std::optional<QString> sourceFallbackReason;
  std::optional<settings::PlaybackPlatformTarget> verifiedPlaybackTarget;
  bool usedHlsFallback = false;
  std::optional<QString> youtubeEngineRevision;
  QStringList youtubeSelectedFormatIdentity;

  // A verified target is set and the file carries the container made for it.
  bool verifiedPlaybackOutput() const;

  bool operator==(const YtDlpDownloadComplete&) const = default;
};

struct YtDlpDownloadError {
  YtDlpException error;
  bool operator==(const YtDlpDownloadError&) const = default;
};

struct YtDlpDownloadCancelled {
  bool operator==(const YtDlpDownloadCancelled&) const = default;
};

// The process was stopped for a restart; its workspace stays for the next run.
struct YtDlpDownloadPaused {
  bool operator==(const YtDlpDownloadPaused&) const = default;
};

// The application shut down while the run was active.
struct YtDlpDownloadInterrupted {
  bool operator==(const YtDlpDownloadInterrupted&) const = default;
};

// The live stream has not started yet; `message` is the tool's own line about it.
struct YtDlpLiveStartupDeferred {
  QString message;
  bool operator==(const YtDlpLiveStartupDeferred&) const = default;
};

using YtDlpProgressEvent = std::variant<YtDlpProgressUpdate, YtDlpDownloadComplete, YtDlpDownloadError,
                                        YtDlpDownloadCancelled, YtDlpDownloadPaused, YtDlpDownloadInterrupted,
                                        YtDlpLiveStartupDeferred>;

// Every event but a progress update ends the run.
bool isFinalEvent(const YtDlpProgressEvent& event);
// "progress", "complete", "error", "cancelled", "paused", "interrupted", "liveStartupDeferred".
QString eventKind(const YtDlpProgressEvent& event);

}  // namespace app::engines
