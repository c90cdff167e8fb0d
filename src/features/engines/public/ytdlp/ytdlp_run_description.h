#pragma once

// A download started from the link alone, with no analysis ahead: its own yt-dlp run prints the
// media's description into the workspace before it transfers. The run reads it, checks that it
// describes the link asked for, and hands it to the download's checks, which may still stop the
// run before anything reaches the save folder. Without a readable description the run delivers
// nothing.

#include "core/utils/task_forward.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace app::engines {

// What the download's checks make of the description.
struct YtDlpRunVerdict {
  // The run stops, its workspace discarded: failed with `failure`, or without one cancelled.
  bool stop = false;
  std::optional<YtDlpException> failure;

  static YtDlpRunVerdict goOn() { return {}; }
  static YtDlpRunVerdict fail(YtDlpException failure) { return {true, std::move(failure)}; }
  static YtDlpRunVerdict cancel() { return {true, std::nullopt}; }
};

class YtDlpRunDescriptionGate {
 public:
  virtual ~YtDlpRunDescriptionGate() = default;
  // The run's description of its media (`document` is yt-dlp's JSON as printed).
  virtual QCoro::Task<YtDlpRunVerdict> described(downloads::VideoInfo info, QByteArray document) = 0;
};

enum class YtDlpRunDescriptionReading {
  // Not written yet, or only in part.
  absent,
  // Not one JSON object, or one without the media's id.
  unreadable,
  // A description of another link.
  otherLink,
  read,
};

struct YtDlpRunDescription {
  YtDlpRunDescriptionReading reading = YtDlpRunDescriptionReading::absent;
  QByteArray document;
  std::optional<downloads::VideoInfo> info;
};

// Reads the description at `path` for a run of `link`; blocking, for a worker. yt-dlp writes it
// as one line: a text without its line end is still being written.
YtDlpRunDescription readRunDescription(const QString& path, const QString& link);

}  // namespace app::engines
