#pragma once

// Whether a platform's saved quality choice may stand in for the quick download sheet on one
// analysed link, and which offered quality it stands for. Pure.
//
// Heights are read with QualityResolutionParser everywhere, so a "1080p60" label counts as 1080
// (a saved 1080p choice must not fall to a lower rung because the source names its frame rate).

#include "features/downloads/records/video_info.h"
#include "features/settings/public/domain/platform_quality_preference.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <cstddef>
#include <optional>

namespace app::download_views {

enum class FormatSelectionWarningCode { exactUnavailable };

// "FormatSelectionWarningCode.exactUnavailable".
QString toString(FormatSelectionWarningCode code);

// A lower quality stands in for an exact height that is not offered.
struct FormatSelectionWarning {
  FormatSelectionWarningCode code = FormatSelectionWarningCode::exactUnavailable;
  QString requested;  // "1080p"
  QString actual;     // the label of the quality taken instead
  QString messageKey = QStringLiteral("configDialog.qualityFallbackWarning");

  bool operator==(const FormatSelectionWarning&) const = default;
  std::size_t hash() const;
  QString toString() const;
};

struct PlatformPreferenceResolution {
  std::optional<downloads::Quality> quality;  // present only when applied
  bool applied = false;
  std::optional<FormatSelectionWarning> fallbackWarning;

  bool operator==(const PlatformPreferenceResolution&) const = default;

  // The one refusal value: no quality, not applied, no warning.
  static const PlatformPreferenceResolution& notApplied();
};

struct SavedChoiceResolution final {
  SavedChoiceResolution() = delete;

  // False for a carousel and for a link that offers both images and video.
  static bool canApplySavedChoice(const downloads::VideoInfo& info);
  // `offered` in the analysis' order; "first" below always means first in that order.
  static PlatformPreferenceResolution resolveQualityForPlatformPreference(
      const settings::PlatformQualityPreference& preference, const QList<downloads::Quality>& offered);

  // The height a quality names (label, else a height kind of its key); none for non-video.
  static std::optional<int> heightOf(const downloads::Quality& quality);
  // "1080p" with a known height, else the quality's label.
  static QString labelOf(const downloads::Quality& quality);
  // Trimmed and lower-cased, "aac" read as "m4a"; none for a blank text.
  static std::optional<QString> normalizedAudioFormat(const std::optional<QString>& format);
  static bool isLosslessAudioFormat(const QString& normalizedFormat);
  // "AAC", "MP3", "Opus", "WAV", "FLAC", else the text upper-cased.
  static QString audioFormatLabel(const QString& normalizedFormat);
  // The format of a "ytdlp:audio:<format>" key, else the first of mp3, m4a, opus, wav, aac, flac
  // named by label or key, else mp3.
  static QString audioFormatOf(const downloads::Quality& quality);
  // A new audio quality converted to `normalizedFormat`: the lossless texts for wav and flac, the
  // bitrate texts and `tbr` with a bitrate, none for a lossy format without one.
  static std::optional<downloads::Quality> synthesizedAudioQuality(const QString& normalizedFormat,
                                                        std::optional<qint64> bitrateKbps);
};

}  // namespace app::download_views
