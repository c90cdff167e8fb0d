#pragma once

// The audio quality options every audio quality picker shows, and the small helpers of the choice
// value itself (hash, diagnostic text). The choice type lives with the presets, which store it.

#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <cstddef>

namespace app::download_views {

using settings::AudioQualityChoice;
using settings::AudioQualityIntent;

struct AudioQualityChoices final {
  AudioQualityChoices() = delete;

  // Best available, automatic 128, then explicit 320, 256, 192, 160, 128, 96, 64, 48 and 32.
  static const QList<AudioQualityChoice>& fixedOptions();
  // The fixed list when it holds `current`; otherwise best available and automatic 128 in front
  // of the explicit entries and `current`, sorted by bitrate, highest first (an absent bitrate
  // counts as 0, equal bitrates keep their order, so `current` follows a fixed entry of its rate).
  static QList<AudioQualityChoice> optionsIncluding(const AudioQualityChoice& current);

  static AudioQualityChoice bestAvailable();
  static AudioQualityChoice automatic();
  static AudioQualityChoice explicitBitrate(qint64 kbps);

  // Agrees with ==: intent and bitrate.
  static std::size_t hash(const AudioQualityChoice& choice);
  // "AudioQualityChoice(intent: AudioQualityIntent.explicitBitrate, kbps: 128)".
  static QString text(const AudioQualityChoice& choice);
};

}  // namespace app::download_views
