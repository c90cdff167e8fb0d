/*
 * Answers small questions about the events a yt-dlp download emits: the text for a status or event
 * kind, whether a status is a post-processing phase, whether an event ends the stream of progress,
 * and whether a finished file has the promised container. The functions keep no state and look
 * only at the value they are given.
 */
#include "features/engines/public/ytdlp/ytdlp_events.h"

#include <QtCore/QFileInfo>

namespace app::engines {

QString name(YtDlpDownloadStatus status) {
  switch (status) {
    case YtDlpDownloadStatus::downloading: return QStringLiteral("downloading");
    case YtDlpDownloadStatus::postProcessing: return QStringLiteral("postProcessing");
    case YtDlpDownloadStatus::finished: return QStringLiteral("finished");
    case YtDlpDownloadStatus::error: return QStringLiteral("error");
    case YtDlpDownloadStatus::merging: return QStringLiteral("merging");
    case YtDlpDownloadStatus::remuxing: return QStringLiteral("remuxing");
    case YtDlpDownloadStatus::converting: return QStringLiteral("converting");
  }
  // Reached only by a value outside the enumeration.
  return QStringLiteral("downloading");
}

bool isPostProcessingPhase(YtDlpDownloadStatus status) {
  return status == YtDlpDownloadStatus::postProcessing || status == YtDlpDownloadStatus::merging ||
         status == YtDlpDownloadStatus::remuxing || status == YtDlpDownloadStatus::converting;
}

// Needs the verified flag, a non-empty container and an output path with a matching suffix. It
// compares names and does not open the file: "clip.part.MP4" matches the container "mp4", because
// the suffix is what follows the last dot.
bool YtDlpDownloadComplete::verifiedPlaybackOutput() const {
  if (!verifiedPlaybackTarget || !playbackOutputContainer || playbackOutputContainer->isEmpty()) return false;
  const QString suffix = QFileInfo(outputPath).suffix();
  return !suffix.isEmpty() && suffix.compare(*playbackOutputContainer, Qt::CaseInsensitive) == 0;
}

// Defined by exclusion, so a new event alternative counts as final unless it is excluded here.
bool isFinalEvent(const YtDlpProgressEvent& event) { return !std::holds_alternative<YtDlpProgressUpdate>(event); }

QString eventKind(const YtDlpProgressEvent& event) {
  // std::visit needs an overload for each alternative, so adding an event without naming it here
  // does not compile.
  struct Kind {
    QString operator()(const YtDlpProgressUpdate&) const { return QStringLiteral("progress"); }
    QString operator()(const YtDlpDownloadComplete&) const { return QStringLiteral("complete"); }
    QString operator()(const YtDlpDownloadError&) const { return QStringLiteral("error"); }
    QString operator()(const YtDlpDownloadCancelled&) const { return QStringLiteral("cancelled"); }
    QString operator()(const YtDlpDownloadPaused&) const { return QStringLiteral("paused"); }
    QString operator()(const YtDlpDownloadInterrupted&) const { return QStringLiteral("interrupted"); }
    QString operator()(const YtDlpLiveStartupDeferred&) const { return QStringLiteral("liveStartupDeferred"); }
  };
  return std::visit(Kind{}, event);
}

}  // namespace app::engines
