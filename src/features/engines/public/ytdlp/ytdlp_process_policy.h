#pragma once

// Small rules about yt-dlp downloads that the queue and the browser hand-off share: which rows
// count as YouTube, which failures the scheduler may retry on its own, and what a PO token looks
// like before it is handed to the engine.

#include "features/downloads/records/download_error_code.h"

#include <QtCore/QString>

#include <optional>

namespace app::engines {

class YtDlpProcessPolicy final {
 public:
  YtDlpProcessPolicy() = delete;

  // The stored platform, trimmed and lower-cased, is "youtube", or the link is a YouTube link.
  static bool isYouTubeRow(const QString& platform, const QString& url);

  // Whether a failure of a download run by `downloadMethod` may be retried by the scheduler. The
  // other engines retry whatever is retryable; yt-dlp retries the network's failures, and for
  // rows that are not YouTube also rate limits and bot walls; one-shot requests never.
  static bool allowsScheduledRetry(const QString& downloadMethod, downloads::DownloadErrorCode code, bool strictBrowserYouTube,
                                   bool isYouTubeRow);
};

// The token when it is 20 to 2,048 ASCII letters, digits, "_" and "-"; none otherwise.
std::optional<QString> normalizeYouTubeGvsPoToken(const std::optional<QString>& value);

}  // namespace app::engines
