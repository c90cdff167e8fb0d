#pragma once

// The format choices a playlist preset is shown and edited as (five audio formats, four playback
// devices, seven video containers), what choosing one does to a preset, and the one-line texts
// that describe a preset in the playlist sheet and its preset selector.

#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::home {

struct PlaylistFormatChoice {
  QString id;
  QString label;
  bool isAudio = false;
  QString container;
  std::optional<settings::PlaybackPlatformTarget> playbackTarget;

  bool operator==(const PlaylistFormatChoice&) const = default;

  // The preset with this choice applied; other fields kept.
  settings::FormatPresetExtended apply(settings::FormatPresetExtended draft) const;
  // The part of an element key: "platform_ios", else the container.
  QString keyPart() const;

  // The fixed list of 16, audio first, then the devices, then the video containers.
  static const QList<PlaylistFormatChoice>& values();
};

// The preset's container as one of the choices' formats: "mp3" or "mp4" for none or "auto".
QString playlistResolvedFormat(const settings::FormatPresetExtended& preset);
// The device choice of a video preset with a target, else the audio or video choice of its format.
const PlaylistFormatChoice& playlistFormatChoiceFor(const settings::FormatPresetExtended& preset);
QString playlistFormatLabel(const settings::FormatPresetExtended& preset);
QString playlistAudioQualityLabel(const settings::AudioQualityChoice& choice);
// "automatic", the bitrate's digits or "best".
QString playlistAudioQualityKey(const settings::AudioQualityChoice& choice);
// "MP3 320 kbps", "MKV 1080p", else the highest quality of the format.
QString playlistCompactLabel(const settings::FormatPresetExtended& preset);

// The two drafts the preset selector starts from.
settings::FormatPresetExtended playlistVideoDraft(const settings::FormatPresetExtended& preset);
settings::FormatPresetExtended playlistAudioDraft(const settings::FormatPresetExtended& preset);

}  // namespace app::home
