/*
 * Maps a preset to one entry of a fixed list of format choices, and writes an entry back into a
 * preset. The list is built once; playlistFormatChoiceFor finds the entry by id, after
 * playlistResolvedFormat has reduced the container text to a plain format, and the label functions
 * build on that match. In the other direction apply() sets the fields a choice stands for, and the
 * two draft functions turn a preset of either kind into a video or an audio one. Ids are put
 * together both in values() and in the lookup, so their prefixes and names must agree in the two
 * places.
 */
#include "features/home/playlist_sheet/playlist_format_choices.h"

#include "features/settings/public/domain/preference_enums.h"
#include "l10n/app_localizations.h"

namespace app::home {

using settings::AudioQualityIntent;
using settings::FormatPresetExtended;
using settings::PlaybackPlatformTarget;
using l10n::AppLocalizations;

namespace {

// The order must match audioLabels in values(), which pairs formats and labels by position. The
// same list decides which containers an audio preset may keep.
const QStringList& playlistAudioFormats() {
  static const QStringList values{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("opus"),
                                  QStringLiteral("wav"), QStringLiteral("flac")};
  return values;
}

// These names go into the choice ids and into keyPart(), so changing one changes the ids and the
// element keys together.
QString targetName(PlaybackPlatformTarget target) {
  switch (target) {
    case PlaybackPlatformTarget::windows: return QStringLiteral("windows");
    case PlaybackPlatformTarget::macos: return QStringLiteral("macos");
    case PlaybackPlatformTarget::ios: return QStringLiteral("ios");
    case PlaybackPlatformTarget::android: return QStringLiteral("android");
  }
  return {};
}

}  // namespace

FormatPresetExtended PlaylistFormatChoice::apply(FormatPresetExtended draft) const {
  // The target is tested first, since a device choice also carries a container. It fixes mp4 with
  // automatic codecs and frame rate but leaves the draft's maxResolution as it was.
  if (playbackTarget) {
    draft.audioOnly = false;
    draft.containerFormat = QStringLiteral("mp4");
    draft.videoCodec = QStringLiteral("auto");
    draft.audioCodec = QStringLiteral("auto");
    draft.fpsPreference = QStringLiteral("auto");
    draft.autoUseMkvForHighResolution = false;
    draft.playbackTarget = playbackTarget;
  } else if (isAudio) {
    draft.audioOnly = true;
    draft.containerFormat = container;
    // An audio choice discards the height: a draft limited to 1080 does not get that limit back
    // when a video choice is applied to it later.
    draft.maxResolution = 0;
    draft.playbackTarget.reset();
  } else {
    draft.audioOnly = false;
    draft.containerFormat = container;
    // A target left in place would make playlistFormatChoiceFor report the device instead of the
    // container chosen here.
    draft.playbackTarget.reset();
  }
  return draft;
}

// The device choices and the plain MP4 choice share the container mp4, so the target has to be
// named to keep their keys apart.
QString PlaylistFormatChoice::keyPart() const {
  return playbackTarget ? QStringLiteral("platform_") + targetName(*playbackTarget) : container;
}

const QList<PlaylistFormatChoice>& PlaylistFormatChoice::values() {
  // Built on the first call and kept from then on, which is why playlistFormatChoiceFor can return
  // references into it.
  static const QList<PlaylistFormatChoice> all = [] {
    QList<PlaylistFormatChoice> out;
    const QStringList audioLabels{QStringLiteral("MP3"), QStringLiteral("M4A"), QStringLiteral("OPUS"), QStringLiteral("WAV"),
                                  QStringLiteral("FLAC")};
    for (int i = 0; i < playlistAudioFormats().size(); ++i) {
      out.append({QStringLiteral("audio:") + playlistAudioFormats()[i], audioLabels[i], true, playlistAudioFormats()[i],
                  std::nullopt});
    }
    const std::pair<PlaybackPlatformTarget, const char*> targets[] = {{PlaybackPlatformTarget::windows, "Windows"},
                                                                      {PlaybackPlatformTarget::macos, "macOS"},
                                                                      {PlaybackPlatformTarget::ios, "iOS"},
                                                                      {PlaybackPlatformTarget::android, "Android"}};
    for (const auto& [target, label] : targets) {
      out.append({QStringLiteral("platform:") + targetName(target), QString::fromLatin1(label), false, QStringLiteral("mp4"), target});
    }
    const std::pair<const char*, const char*> videos[] = {{"mp4", "MP4"}, {"mkv", "MKV"}, {"webm", "WebM"}, {"avi", "AVI"},
                                                          {"mov", "MOV"}, {"m4v", "M4V"}, {"flv", "FLV"}};
    for (const auto& [extension, label] : videos) {
      out.append({QStringLiteral("video:") + QLatin1String(extension), QString::fromLatin1(label), false,
                  QString::fromLatin1(extension), std::nullopt});
    }
    return out;
  }();
  return all;
}

QString playlistResolvedFormat(const FormatPresetExtended& preset) {
  const QString container = preset.containerFormat.trimmed().toLower();
  if (container.isEmpty() || container == QLatin1String("auto")) {
    return preset.audioOnly ? QStringLiteral("mp3") : QStringLiteral("mp4");
  }
  // An audio preset that still names a video container, such as mkv, resolves to mp3.
  if (preset.audioOnly) return playlistAudioFormats().contains(container) ? container : QStringLiteral("mp3");
  // Only a bare extension names a container here, not a file name.
  if (container.contains(QLatin1Char('.'))) return QStringLiteral("mp4");
  const std::optional<settings::ContainerFormatPreference> found = settings::containerFormatFromExtension(container);
  // The lookup only tells whether the text is a known container; the result is the trimmed
  // lower-case text itself, so " MKV " gives "mkv".
  return found ? container : QStringLiteral("mp4");
}

const PlaylistFormatChoice& playlistFormatChoiceFor(const FormatPresetExtended& preset) {
  const QList<PlaylistFormatChoice>& all = PlaylistFormatChoice::values();
  QString id;
  // A target stored in an audio preset is ignored here, and the preset is matched by its audio
  // format.
  if (!preset.audioOnly && preset.playbackTarget) {
    id = QStringLiteral("platform:") + targetName(*preset.playbackTarget);
  } else {
    id = (preset.audioOnly ? QStringLiteral("audio:") : QStringLiteral("video:")) + playlistResolvedFormat(preset);
  }
  for (const PlaylistFormatChoice& choice : all) {
    if (choice.id == id) return choice;
  }
  // Audio resolves to a listed format by construction, so the fallback is for a video id that the
  // list lacks, such as a container the settings recognise but no choice offers.
  const QString fallback = preset.audioOnly ? QStringLiteral("audio:mp3") : QStringLiteral("video:mp4");
  for (const PlaylistFormatChoice& choice : all) {
    if (choice.id == fallback) return choice;
  }
  return all.front();
}

QString playlistFormatLabel(const FormatPresetExtended& preset) { return playlistFormatChoiceFor(preset).label; }

QString playlistAudioQualityLabel(const settings::AudioQualityChoice& choice) {
  switch (choice.intent) {
    case AudioQualityIntent::boundedAutomatic: return AppLocalizations::homeAdvancedDefaultsAutomatic();
    case AudioQualityIntent::explicitBitrate: return QStringLiteral("%1 kbps").arg(choice.bitrateKbps.value_or(0));
    case AudioQualityIntent::bestAvailable: return AppLocalizations::homePresetQualityBestAvailable();
  }
  return {};
}

QString playlistAudioQualityKey(const settings::AudioQualityChoice& choice) {
  switch (choice.intent) {
    case AudioQualityIntent::boundedAutomatic: return QStringLiteral("automatic");
    case AudioQualityIntent::explicitBitrate: return QString::number(choice.bitrateKbps.value_or(0));
    case AudioQualityIntent::bestAvailable: return QStringLiteral("best");
  }
  return {};
}

QString playlistCompactLabel(const FormatPresetExtended& preset) {
  const QString format = playlistFormatLabel(preset);
  if (preset.audioOnly) return format + QLatin1Char(' ') + playlistAudioQualityLabel(preset.audioQualityChoice());
  // A maxResolution of 0 means no limit and falls through to the highest-quality text.
  if (preset.maxResolution > 0) return QStringLiteral("%1 %2p").arg(format).arg(preset.maxResolution);
  return AppLocalizations::youtubePlaylistSurfaceHighestQuality(format);
}

FormatPresetExtended playlistVideoDraft(const FormatPresetExtended& preset) {
  FormatPresetExtended draft = preset;
  // Text with a dot is taken for a file name and not looked up; it ends as mp4, like text the
  // settings do not recognise.
  const std::optional<settings::ContainerFormatPreference> found =
      preset.containerFormat.contains(QLatin1Char('.')) ? std::nullopt
                                                        : settings::containerFormatFromExtension(preset.containerFormat);
  draft.containerFormat = found ? preset.containerFormat.trimmed().toLower() : QStringLiteral("mp4");
  // Decided by the preset's original kind: a video preset keeps its device, while a target found
  // on an audio preset is dropped.
  if (preset.audioOnly) draft.playbackTarget.reset();
  draft.audioOnly = false;
  return draft;
}

// A video preset of mkv at 1080 becomes mp3 with no height and no target, whereas a container
// already in the audio list, such as flac, is kept.
FormatPresetExtended playlistAudioDraft(const FormatPresetExtended& preset) {
  FormatPresetExtended draft = preset;
  const QString container = preset.containerFormat.trimmed().toLower();
  draft.containerFormat = playlistAudioFormats().contains(container) ? container : QStringLiteral("mp3");
  draft.audioOnly = true;
  draft.maxResolution = 0;
  draft.playbackTarget.reset();
  return draft;
}

}  // namespace app::home
