#pragma once

// Which single quality of an analysed video a preset picks, or why it picks none. Pure; every
// input gives one of the four outcomes. A source without audio streams (a direct media file, muxed
// streams only) offers an audio preset its first video with sound, whose audio the start extracts.

#include "core/platform/video_platform.h"
#include "features/settings/public/domain/preference_enums.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

namespace app::settings {

template <typename Q>
struct PresetMatched {
  Q quality;
  bool operator==(const PresetMatched&) const = default;
};
struct PresetNoCandidate {
  bool operator==(const PresetNoCandidate&) const = default;
};
struct PresetScopeMismatch {
  bool operator==(const PresetScopeMismatch&) const = default;
};
struct PresetBlocked {
  bool operator==(const PresetBlocked&) const = default;
};

template <typename Q>
using PresetMatchOutcome = std::variant<PresetMatched<Q>, PresetNoCandidate, PresetScopeMismatch, PresetBlocked>;

class PresetQualityMatcher final {
 public:
  PresetQualityMatcher() = delete;

  // What matching reads of one quality.
  struct Candidate {
    QString qualityText;
    MediaType mediaType = MediaType::video;
    // Total bitrate in kbps.
    std::optional<double> tbr;
    // Video height in pixels parsed from the quality text.
    std::optional<qint64> height;
    // A video stream known to carry no sound.
    bool isVideoOnly = false;
  };

  // The index of the chosen candidate, or why none was chosen.
  using Pick = std::variant<std::size_t, PresetNoCandidate, PresetScopeMismatch, PresetBlocked>;
  static Pick pick(const std::vector<Candidate>& candidates, const FormatPresetExtended& preset,
                   core::VideoPlatform platform);

  // Matches analysed qualities (anything with `qualityText`, `mediaType` and `tbr`);
  // `heightForQuality` is the quality-resolution parser of the download start.
  template <typename Q, typename HeightFor>
  static PresetMatchOutcome<Q> match(const QList<Q>& qualities, const FormatPresetExtended& preset,
                                     core::VideoPlatform platform, HeightFor&& heightForQuality) {
    std::vector<Candidate> candidates;
    candidates.reserve(static_cast<std::size_t>(qualities.size()));
    for (const Q& quality : qualities) {
      std::optional<qint64> height;
      if (const auto parsed = heightForQuality(quality)) height = static_cast<qint64>(*parsed);
      candidates.push_back(Candidate{quality.qualityText, quality.mediaType, quality.tbr, height, quality.isVideoOnly});
    }
    const Pick picked = pick(candidates, preset, platform);
    if (const auto* index = std::get_if<std::size_t>(&picked)) {
      return PresetMatched<Q>{qualities.at(static_cast<qsizetype>(*index))};
    }
    if (std::holds_alternative<PresetScopeMismatch>(picked)) return PresetScopeMismatch{};
    if (std::holds_alternative<PresetBlocked>(picked)) return PresetBlocked{};
    return PresetNoCandidate{};
  }
};

}  // namespace app::settings
