#include "features/settings/public/presets/preset_quality_matcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace app::settings {

namespace {

using Candidate = PresetQualityMatcher::Candidate;
using Pick = PresetQualityMatcher::Pick;
using Indexes = std::vector<std::size_t>;

// Sorts keep the given order among equal keys.
template <typename Key>
void sortBy(Indexes& indexes, Key key) {
  std::stable_sort(indexes.begin(), indexes.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
}

Indexes filterByContainer(const std::vector<Candidate>& candidates, Indexes indexes, const QString& container) {
  if (container.isEmpty() || container == QLatin1String("auto")) return indexes;
  const QString wanted = container.toLower();
  Indexes kept;
  for (const std::size_t i : indexes) {
    if (candidates[i].qualityText.toLower().contains(wanted)) kept.push_back(i);
  }
  return kept.empty() ? indexes : kept;
}

Pick pickAudio(const std::vector<Candidate>& candidates, Indexes indexes, AudioQualityIntent intent,
               std::optional<qint64> bitrate) {
  const auto tbr = [&](std::size_t i) { return candidates[i].tbr.value_or(0.0); };
  if (intent == AudioQualityIntent::bestAvailable) {
    sortBy(indexes, [&](std::size_t i) { return -tbr(i); });
  } else {
    const std::optional<qint64> wanted =
        intent == AudioQualityIntent::boundedAutomatic ? std::optional<qint64>(kBoundedAutomaticBitrateKbps) : bitrate;
    if (wanted) {
      // llround rounds halves away from zero.
      sortBy(indexes, [&](std::size_t i) { return std::llabs(static_cast<qint64>(std::llround(tbr(i))) - *wanted); });
    }
  }
  return indexes.front();
}

Pick pickVideo(const std::vector<Candidate>& candidates, Indexes indexes, qint64 target, FormatPresetFallback fallback) {
  const auto height = [&](std::size_t i) { return candidates[i].height.value_or(0); };
  if (target == 0) {
    sortBy(indexes, [&](std::size_t i) { return -height(i); });
    return indexes.front();
  }
  for (const std::size_t i : indexes) {
    if (candidates[i].height == target) return i;
  }
  switch (fallback) {
    case FormatPresetFallback::block:
      return PresetBlocked{};
    case FormatPresetFallback::higher: {
      Indexes above;
      for (const std::size_t i : indexes) {
        if (height(i) >= target) above.push_back(i);
      }
      if (above.empty()) return PresetNoCandidate{};
      sortBy(above, height);
      return above.front();
    }
    case FormatPresetFallback::nearest:
      break;
  }
  Indexes below;
  for (const std::size_t i : indexes) {
    if (candidates[i].height && *candidates[i].height <= target) below.push_back(i);
  }
  if (below.empty()) below = indexes;
  sortBy(below, [&](std::size_t i) { return std::llabs(height(i) - target); });
  return below.front();
}

}  // namespace

Pick PresetQualityMatcher::pick(const std::vector<Candidate>& candidates, const FormatPresetExtended& preset,
                                core::VideoPlatform platform) {
  if (preset.platformScope && !preset.platformScope->isEmpty() && *preset.platformScope != core::name(platform)) {
    return PresetScopeMismatch{};
  }
  if (candidates.empty()) return PresetNoCandidate{};
  const MediaType wanted = preset.audioOnly ? MediaType::audio : MediaType::video;
  Indexes indexes;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].mediaType == wanted) indexes.push_back(i);
  }
  if (indexes.empty() && preset.audioOnly) {
    // No audio of its own: the first video with sound is the one whose audio is extracted.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].mediaType == MediaType::video && !candidates[i].isVideoOnly) return i;
    }
  }
  if (indexes.empty()) return PresetNoCandidate{};
  indexes = filterByContainer(candidates, std::move(indexes), preset.containerFormat);
  if (preset.audioOnly) return pickAudio(candidates, std::move(indexes), preset.audioQualityIntent, preset.audioBitrate);
  return pickVideo(candidates, std::move(indexes), preset.maxResolution, preset.fallbackBehavior);
}

}  // namespace app::settings
