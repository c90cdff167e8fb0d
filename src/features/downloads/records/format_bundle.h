#pragma once

// How a download's media is chosen and shaped: the format selector and its sort, the containers,
// audio extraction and bitrate, remux or recode, the playback profile, the output codecs and the
// height limits. The stored plan and the engine's request carry the same bundle, so a field added
// here reaches both.

#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QString>

#include <optional>

namespace app::downloads {

struct FormatBundle {
  std::optional<QString> format;
  std::optional<QString> sortOptions;
  std::optional<QString> videoFormat;  // merge / output container ("mp4", "mkv", "webm")
  std::optional<QString> audioFormat;
  std::optional<qint64> audioBitrateKbps;
  std::optional<QString> remuxVideo;
  std::optional<QString> recodeVideo;
  bool extractAudio = false;
  bool enforceUniversalPlaybackProfile = false;
  std::optional<settings::PlaybackPlatformTarget> playbackTarget;
  std::optional<QString> outputVideoCodec;
  std::optional<QString> outputAudioCodec;
  std::optional<qint64> maxVideoHeight;
  std::optional<qint64> targetVideoHeight;

  bool operator==(const FormatBundle&) const = default;
};

}  // namespace app::downloads
