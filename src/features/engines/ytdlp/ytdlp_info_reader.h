#pragma once

// Turns the media description that `yt-dlp -J` prints into a VideoInfo: the descriptive data,
// the downloadable choices, chapters, subtitle and audio tracks and, for multi-item posts, the
// gallery items.
//
// The choices, in the order the dialogs show them:
// - "Best Available" (key "ytdlp:best:mp4") when the media has a video stream;
// - one per video rung, highest first (higher frame rate first), labelled by its resolution tier
//   ("1080p", "720p60"); key "ytdlp:raw:<format id>" of the rung's format with the highest bit
//   rate;
// - one per audio-only format, highest bit rate first; key "ytdlp:raw:<format id>";
// - one per subtitle track, uploader's first ("Original subtitle"), then automatic ones
//   ("Auto-generated"); key "ytdlp:subtitle:[auto:]<language>", labelled "<name> (<code>)".

#include "core/errors/result.h"
#include "features/downloads/records/video_info.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <nlohmann/json.hpp>

namespace app::engines {

struct YtDlpInfoReader final {
  YtDlpInfoReader() = delete;

  // `url` is the analysed link. Fails only when the text is not a JSON object; members of an
  // unexpected type are read as absent.
  static core::Result<downloads::VideoInfo> read(const QByteArray& json, const QString& url);
  static core::Result<downloads::VideoInfo> read(const nlohmann::ordered_json& info, const QString& url);
};

}  // namespace app::engines
