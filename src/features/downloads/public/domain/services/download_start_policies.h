#pragma once

// Two policies the start flows apply before a download exists: the advanced language and
// conversion defaults of a preset (B1), and the title a file gets when the source's own title is a
// placeholder. Pure.

#include "features/downloads/public/domain/download_config.h"
#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace app::settings {
struct SettingsState;
}

namespace app::downloads {


// Why the advanced defaults stop a download.
enum class B1PolicyBlockReason { preferredAudio, preferredSubtitle, conversion };
// "B1PolicyBlockReason.preferredAudio" ...
QString toString(B1PolicyBlockReason reason);

// Either the adjusted configuration or the reason the download must not start.
struct B1PolicyResolution {
  std::optional<DownloadConfig> config;
  std::optional<B1PolicyBlockReason> blockReason;

  bool isBlocked() const { return blockReason.has_value(); }
};

struct B1PolicyResolver final {
  B1PolicyResolver() = delete;

  // Audio: the preferred language's track (by language tag), else the fallback (original track,
  // any track, or block). Subtitles, while on: the preferred language among regular or automatic
  // tracks, else the fallback (skip, automatic track, or block). Conversion: without ffmpeg a
  // container that needs it (avi, mov, m4v, flv) becomes MKV, or blocks.
  static B1PolicyResolution resolve(const VideoInfo& info, const DownloadConfig& config,
                                    const settings::SettingsState& settings, bool ffmpegAvailable);
};

struct DownloadOutputMetadataPolicy final {
  DownloadOutputMetadataPolicy() = delete;

  // A title that names nothing: empty, only digits or punctuation, or a word such as "video",
  // "untitled", "index" or "master" (any case).
  static bool isGenericTitle(const QString& title);
  // The cleaned title (trimmed, white space collapsed) when it is not generic; else the first
  // line of the description when that is not generic either; else "<Kind> by <uploader>", else
  // "<Platform> <kind>" (with the upload date when known).
  static QString resolveTitle(settings::MediaType mediaType, const QString& platform, const QString& title,
                              const std::optional<QString>& description = std::nullopt,
                              const std::optional<QString>& uploader = std::nullopt,
                              const std::optional<QDateTime>& uploadDate = std::nullopt);
};

}  // namespace app::downloads
