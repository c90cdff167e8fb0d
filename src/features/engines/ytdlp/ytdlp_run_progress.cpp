#include "features/engines/ytdlp/ytdlp_run_progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace app::engines {
namespace {

QString tagOf(const QString& line) {
  const QString trimmed = line.trimmed();
  if (!trimmed.startsWith(QLatin1Char('['))) return {};
  const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
  return close > 1 ? trimmed.mid(1, close - 1) : QString();
}

std::optional<qint64> toBytes(const std::optional<quint64>& value) {
  if (!value || *value > static_cast<quint64>(std::numeric_limits<qint64>::max())) return std::nullopt;
  return static_cast<qint64>(*value);
}

}  // namespace

bool mayCarryProgress(const QString& line) {
  const QString tag = tagOf(line);
  return !tag.isEmpty() && tag != QLatin1String("info") && tag != QLatin1String("generic") &&
         tag != QLatin1String("debug");
}

bool isTransferReadingLine(const QString& line) {
  return line.startsWith(QLatin1String("[progress] downloading "));
}

YtDlpDownloadStatus phaseOf(const QString& nativeStatus, const QString& line) {
  if (nativeStatus == QLatin1String("finished")) return YtDlpDownloadStatus::finished;
  if (nativeStatus == QLatin1String("error")) return YtDlpDownloadStatus::error;
  if (nativeStatus != QLatin1String("postprocessing")) return YtDlpDownloadStatus::downloading;
  const QString tag = tagOf(line);
  if (tag == QLatin1String("Merger") || tag == QLatin1String("FFmpegMerger")) return YtDlpDownloadStatus::merging;
  if (tag == QLatin1String("VideoRemuxer")) return YtDlpDownloadStatus::remuxing;
  if (tag == QLatin1String("VideoConvertor") || tag == QLatin1String("ExtractAudio")) {
    return YtDlpDownloadStatus::converting;
  }
  return YtDlpDownloadStatus::postProcessing;
}

YtDlpProgress toProgress(const bridge::YtDlpProgressDto& reading, const QString& line) {
  YtDlpProgress progress;
  progress.progress = std::isfinite(reading.progress) ? std::clamp(reading.progress, 0.0, 100.0) : 0.0;
  progress.downloadedBytes = toBytes(reading.downloadedBytes);
  progress.totalBytes = toBytes(reading.totalBytes);
  if (reading.speed && std::isfinite(*reading.speed) && *reading.speed >= 0) progress.speed = reading.speed;
  if (reading.etaSeconds) progress.eta = std::chrono::seconds(static_cast<qint64>(*reading.etaSeconds));
  progress.status = phaseOf(reading.status, line);
  return progress;
}

bool YtDlpProgressThrottle::admit(const YtDlpProgress& progress, Clock::time_point now) {
  const bool phaseChanged = lastStatus_ != progress.status;
  const bool due = !lastAdmitted_ || now - *lastAdmitted_ >= interval_;
  if (!phaseChanged && !due && progress.progress < 99.5 && progress.status == YtDlpDownloadStatus::downloading) {
    return false;
  }
  lastAdmitted_ = now;
  lastStatus_ = progress.status;
  return true;
}

}  // namespace app::engines
