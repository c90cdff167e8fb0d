/*
 * Turns a format preset into what the advanced defaults and batch option screens show: the choices
 * on offer, the value shown as selected, labels and one-line summaries. The functions keep no
 * state beyond fixed lists and never change the preset. Most of the advanced functions first
 * reduce the container through advancedNormalizedFormat and build on that, so an unsupported
 * stored value is shown as a supported one. The batch functions work from the stored container
 * instead and add unlisted values to their choices. In both groups a playback target takes
 * precedence over the container in choices and summaries.
 */
#include "features/home/domain/advanced_defaults_rules.h"

#include "core/l10n/localization_layer.h"
#include "features/intake/public/domain/preset_display.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace app::home {

namespace {

using settings::FormatPresetExtended;

// The order is the order in which the choices are offered.
const QStringList& advRulesAudioFormats() {
  static const QStringList formats{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("opus"),
                                   QStringLiteral("wav"), QStringLiteral("flac")};
  return formats;
}

const QStringList& advRulesVideoFormats() {
  static const QStringList formats{QStringLiteral("mp4"), QStringLiteral("webm"), QStringLiteral("mkv"),
                                   QStringLiteral("avi"), QStringLiteral("mov"),  QStringLiteral("m4v"),
                                   QStringLiteral("flv")};
  return formats;
}

// These ids must equal the prefix plus settings::name() of the target, as advancedFormatChoice
// builds them; otherwise the selected target would not be found in the list.
const QStringList& advRulesPlatformChoices() {
  static const QStringList choices{QStringLiteral("platform:windows"), QStringLiteral("platform:macos"),
                                   QStringLiteral("platform:ios"), QStringLiteral("platform:android")};
  return choices;
}

QString advRulesUpper(const QString& text) { return text.toUpper(); }

}  // namespace

// Takes the last part of the key: "automatic" looks up "home.advancedDefaults.automatic".
QString advancedDefaultsText(const QString& shortKey) {
  return l10n::translate(QStringLiteral("home.advancedDefaults.") + shortKey);
}

// The container as the advanced screen treats it. "auto" exists only for video, so an audio-only
// preset holding "auto" or "mp4" becomes "mp3". The comparison respects case: a video preset
// holding "MKV" becomes "mp4".
QString advancedNormalizedFormat(const FormatPresetExtended& preset) {
  if (!preset.audioOnly && preset.containerFormat == QLatin1String("auto")) return QStringLiteral("auto");
  const QStringList& offered = preset.audioOnly ? advRulesAudioFormats() : advRulesVideoFormats();
  if (offered.contains(preset.containerFormat)) return preset.containerFormat;
  return preset.audioOnly ? QStringLiteral("mp3") : QStringLiteral("mp4");
}

// The id of the selected entry in advancedFormatChoices. A playback target hides the container,
// which stays stored in the preset.
QString advancedFormatChoice(const FormatPresetExtended& preset) {
  if (preset.playbackTarget) return QStringLiteral("platform:") + settings::name(*preset.playbackTarget);
  return advancedNormalizedFormat(preset);
}

QStringList advancedFormatChoices(bool audioOnly) {
  QStringList choices;
  // Audio gets no "auto", in step with advancedNormalizedFormat, which never returns it for an
  // audio-only preset. That leaves 5 formats and 4 platforms for audio, against 12 entries for
  // video.
  if (!audioOnly) choices << QStringLiteral("auto");
  choices << (audioOnly ? advRulesAudioFormats() : advRulesVideoFormats()) << advRulesPlatformChoices();
  return choices;
}

QString advancedFormatChoiceLabel(const QString& choice) {
  // "auto" and the platform ids need their own names; anything else is a container and is shown in
  // capitals, "mkv" as "MKV".
  if (choice == QLatin1String("auto")) return l10n::translate(QStringLiteral("home.preset.formatAuto"));
  if (const auto target = settings::playbackTargetFromFormatChoice(choice)) return intake::PresetDisplay::playbackTargetName(*target);
  return advRulesUpper(choice);
}

// Looks at the container alone; a playback target plays no part. An unknown container counts as
// mp4 and so gives false.
bool advancedRequiresConversion(const FormatPresetExtended& preset) {
  if (preset.audioOnly) return false;
  static const QStringList converted{QStringLiteral("avi"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                     QStringLiteral("flv")};
  return converted.contains(advancedNormalizedFormat(preset));
}

// The heights on offer, with 0 for the best available in front and the rest descending. A stored
// height outside the fixed list is added so that it can be shown as selected.
QList<qint64> advancedVideoQualityValues(qint64 current) {
  static const QList<qint64> fixed{0, 4320, 2160, 1440, 1080, 720, 480, 360, 240, 144};
  if (fixed.contains(current)) return fixed;
  // The leading 0 is taken off before sorting, since a descending sort would move it to the end,
  // and is put back afterwards. For 900 the result is 0, 4320, 2160, 1440, 1080, 900, 720 and so
  // on down to 144.
  QList<qint64> heights = fixed.mid(1);
  heights.append(current);
  std::sort(heights.begin(), heights.end(), std::greater<>());
  heights.prepend(0);
  return heights;
}

QString advancedVideoQualityLabel(qint64 height) {
  // Zero is no height but the mark for no limit, so it must be caught before the "p" is added.
  if (height == 0) return advancedDefaultsText(QStringLiteral("bestAvailable"));
  QString value;
  switch (height) {
    case 1440: value = QStringLiteral("1440p (2K)"); break;
    case 2160: value = QStringLiteral("2160p (4K)"); break;
    case 4320: value = QStringLiteral("4320p (8K)"); break;
    default: value = QString::number(height) + QLatin1Char('p');
  }
  return advancedDefaultsText(QStringLiteral("maximum")) + QLatin1Char(' ') + value;
}

QString advancedAudioQualityLabel(const settings::AudioQualityChoice& choice) {
  switch (choice.intent) {
    case settings::AudioQualityIntent::bestAvailable: return advancedDefaultsText(QStringLiteral("bestAvailable"));
    case settings::AudioQualityIntent::explicitBitrate:
      // An explicit choice without a stored bitrate reads "0 kbps".
      return QString::number(choice.bitrateKbps.value_or(0)) + QStringLiteral(" kbps");
    case settings::AudioQualityIntent::boundedAutomatic: break;
  }
  return advancedDefaultsText(QStringLiteral("automatic"));
}

QStringList advancedVideoCodecsFor(const FormatPresetExtended& preset) {
  // With a target, the output policy supplies the list from the target and the preset's audio
  // codec, so it may change when that codec does. The container is not consulted.
  if (preset.playbackTarget) {
    return media_output::PlaybackOutputPolicy::manualVideoCodecs(preset.audioCodec, *preset.playbackTarget);
  }
  const QString format = advancedNormalizedFormat(preset);
  if (format == QLatin1String("auto") || format == QLatin1String("mkv")) {
    return {QStringLiteral("auto"), QStringLiteral("h264"), QStringLiteral("h265"), QStringLiteral("vp9"),
            QStringLiteral("av1")};
  }
  if (format == QLatin1String("webm")) return {QStringLiteral("auto"), QStringLiteral("vp9"), QStringLiteral("av1")};
  if (format == QLatin1String("avi") || format == QLatin1String("flv")) {
    return {QStringLiteral("auto"), QStringLiteral("h264")};
  }
  // What is left for video is mp4, mov and m4v.
  return {QStringLiteral("auto"), QStringLiteral("h264"), QStringLiteral("h265")};
}

// The counterpart of advancedVideoCodecsFor: here the policy is given the video codec.
QStringList advancedAudioCodecsFor(const FormatPresetExtended& preset) {
  if (preset.playbackTarget) {
    return media_output::PlaybackOutputPolicy::manualAudioCodecs(preset.videoCodec, *preset.playbackTarget);
  }
  const QString format = advancedNormalizedFormat(preset);
  if (format == QLatin1String("auto") || format == QLatin1String("mkv")) {
    return {QStringLiteral("auto"), QStringLiteral("aac"), QStringLiteral("opus")};
  }
  if (format == QLatin1String("webm")) return {QStringLiteral("auto"), QStringLiteral("opus")};
  // For video this covers mp4, avi, mov, m4v and flv. Audio-only presets have a codec fixed by
  // their format and are labelled by advancedFixedAudioCodecLabel.
  return {QStringLiteral("auto"), QStringLiteral("aac")};
}

// A stored codec the current output does not offer is shown as "auto" without being erased. "h264"
// shows as "auto" under webm and appears again once the container is mp4, as long as no playback
// target is set.
QString advancedShownVideoCodec(const FormatPresetExtended& preset) {
  return advancedVideoCodecsFor(preset).contains(preset.videoCodec) ? preset.videoCodec : QStringLiteral("auto");
}

QString advancedShownAudioCodec(const FormatPresetExtended& preset) {
  return advancedAudioCodecsFor(preset).contains(preset.audioCodec) ? preset.audioCodec : QStringLiteral("auto");
}

QString advancedCodecLabel(const QString& codec) {
  if (codec == QLatin1String("h264")) return QStringLiteral("H.264 / AVC");
  if (codec == QLatin1String("h265")) return QStringLiteral("H.265 / HEVC");
  if (codec == QLatin1String("vp9")) return QStringLiteral("VP9");
  if (codec == QLatin1String("av1")) return QStringLiteral("AV1");
  if (codec == QLatin1String("aac")) return QStringLiteral("AAC");
  if (codec == QLatin1String("opus")) return QStringLiteral("Opus");
  // "auto" and any unknown id end here.
  return advancedDefaultsText(QStringLiteral("automatic"));
}

// Expects the result of advancedNormalizedFormat, not the raw container. For these audio formats
// the format itself settles the codec, so there is nothing to choose.
QString advancedFixedAudioCodecLabel(const QString& normalizedFormat) {
  if (normalizedFormat == QLatin1String("mp3")) return advancedDefaultsText(QStringLiteral("mp3Transcode"));
  if (normalizedFormat == QLatin1String("m4a")) return QStringLiteral("AAC");
  if (normalizedFormat == QLatin1String("opus")) return QStringLiteral("Opus");
  if (normalizedFormat == QLatin1String("wav")) return QStringLiteral("PCM");
  if (normalizedFormat == QLatin1String("flac")) return QStringLiteral("FLAC");
  return advancedDefaultsText(QStringLiteral("automatic"));
}

QString advancedFpsLabel(const QString& fps) {
  if (fps == QLatin1String("prefer60")) return advancedDefaultsText(QStringLiteral("prefer60Fps"));
  if (fps == QLatin1String("prefer30")) return advancedDefaultsText(QStringLiteral("prefer30Fps"));
  return advancedDefaultsText(QStringLiteral("automatic"));
}

QString advancedSubtitleFormat(const FormatPresetExtended& preset, const settings::SettingsState& settings) {
  // The preset's own format comes before the general setting. Whichever is used, a value other
  // than "vtt" or "ass" is shown as "srt".
  const QString format = preset.subtitlesFormat.value_or(settings.extras.subtitlesFormat);
  if (format == QLatin1String("vtt") || format == QLatin1String("ass")) return format;
  return QStringLiteral("srt");
}

bool advancedSubtitlesOn(const FormatPresetExtended& preset, const settings::SettingsState& settings) {
  if (preset.audioOnly) return false;
  // An explicit false in the preset beats a general setting of true; the setting counts only when
  // the preset says nothing.
  return preset.subtitlesEnabled.value_or(settings.extras.subtitlesEnabled);
}

// Without ffmpeg a switch that is on can still be turned off, but one that is off cannot be turned
// on.
bool advancedEmbedSwitchEnabled(bool value, bool ffmpegAvailable) { return ffmpegAvailable || value; }

SaveLocationChoice advancedLocationChoice(const FormatPresetExtended& preset, const QString& downloadPath,
                                          const std::optional<QString>& desktop) {
  // Downloads is tested first, so it wins if both folders are the same. Paths are compared as
  // plain text: a trailing slash is enough to make a folder count as `previous`. `choose` is never
  // returned, since it is an action and not a stored place.
  if (!preset.saveLocation || *preset.saveLocation == downloadPath) return SaveLocationChoice::downloads;
  if (desktop && *preset.saveLocation == *desktop) return SaveLocationChoice::desktop;
  return SaveLocationChoice::previous;
}

// The last part of a path that is not blank, for either kind of slash and whatever system the path
// came from. "/media/clips/" gives "clips", and a bare "/" gives an empty string, which callers
// replace with a general label.
QString advancedLastPathPart(const QString& path) {
  static const QRegularExpression separators(QStringLiteral("[/\\\\]+"));
  const QStringList parts = path.split(separators, Qt::SkipEmptyParts);
  for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
    if (!it->trimmed().isEmpty()) return *it;
  }
  return {};
}

QString advancedLocationChoiceLabel(SaveLocationChoice choice, const FormatPresetExtended& preset) {
  switch (choice) {
    case SaveLocationChoice::downloads: return advancedDefaultsText(QStringLiteral("folderDownloads"));
    case SaveLocationChoice::desktop: return advancedDefaultsText(QStringLiteral("folderDesktop"));
    case SaveLocationChoice::choose: return advancedDefaultsText(QStringLiteral("chooseFolder"));
    case SaveLocationChoice::previous: break;
  }
  // For `previous` the folder's own name tells the user more than a general word, which is used
  // only when the path has no name to show.
  const QString part = advancedLastPathPart(preset.saveLocation.value_or(QString()));
  return part.isEmpty() ? advancedDefaultsText(QStringLiteral("previousFolder")) : part;
}

QString advancedLocationSummary(const FormatPresetExtended& preset, const QString& downloadPath,
                                const std::optional<QString>& desktop) {
  switch (advancedLocationChoice(preset, downloadPath, desktop)) {
    case SaveLocationChoice::downloads: return advancedDefaultsText(QStringLiteral("folderDownloads"));
    case SaveLocationChoice::desktop: return advancedDefaultsText(QStringLiteral("folderDesktop"));
    default: break;
  }
  // Only `previous` gets here, so saveLocation is set; the path is empty only if an empty string
  // was stored.
  const QString path = preset.saveLocation.value_or(downloadPath);
  // A fixed word, as the folder itself is called on most systems.
  if (path.isEmpty()) return QStringLiteral("Downloads");
  const QString part = advancedLastPathPart(path);
  return part.isEmpty() ? advancedDefaultsText(QStringLiteral("previousFolder")) : part;
}

// The four overloads share one wording for stopping: `block` leaves the switch and reads
// "stopDownload", as would a value without a case of its own.
QString advancedFallbackLabel(settings::FormatPresetFallback value) {
  switch (value) {
    case settings::FormatPresetFallback::nearest: return advancedDefaultsText(QStringLiteral("useNearestQuality"));
    case settings::FormatPresetFallback::higher: return advancedDefaultsText(QStringLiteral("preferHigherQuality"));
    case settings::FormatPresetFallback::block: break;
  }
  return advancedDefaultsText(QStringLiteral("stopDownload"));
}

QString advancedFallbackLabel(settings::AudioTrackFallback value) {
  switch (value) {
    case settings::AudioTrackFallback::original: return advancedDefaultsText(QStringLiteral("useOriginalTrack"));
    case settings::AudioTrackFallback::any: return advancedDefaultsText(QStringLiteral("useAnyTrack"));
    case settings::AudioTrackFallback::block: break;
  }
  return advancedDefaultsText(QStringLiteral("stopDownload"));
}

QString advancedFallbackLabel(settings::SubtitleTrackFallback value) {
  switch (value) {
    case settings::SubtitleTrackFallback::skip: return advancedDefaultsText(QStringLiteral("skipSubtitles"));
    case settings::SubtitleTrackFallback::automatic: return advancedDefaultsText(QStringLiteral("useAutomaticSubtitles"));
    case settings::SubtitleTrackFallback::block: break;
  }
  return advancedDefaultsText(QStringLiteral("stopDownload"));
}

// Any value other than `compatible` is shown as stopping the download.
QString advancedFallbackLabel(settings::ConversionFallback value) {
  if (value == settings::ConversionFallback::compatible) return advancedDefaultsText(QStringLiteral("useCompatibleFormat"));
  return advancedDefaultsText(QStringLiteral("stopDownload"));
}

QString advancedAudioSummary(const FormatPresetExtended& preset, const LanguageLabel& label) {
  // Under the source default the preferred language is not used, so it is neither looked up nor
  // shown.
  if (preset.audioLanguagePolicy == settings::LanguagePreferencePolicy::sourceDefault) {
    return advancedDefaultsText(QStringLiteral("defaultValue"));
  }
  return label(preset.preferredAudioLanguage) + QLatin1Char(' ') + advancedDefaultsText(QStringLiteral("ifAvailable"));
}

QString advancedSubtitleSummary(const FormatPresetExtended& preset, const LanguageLabel& label) {
  if (preset.subtitleLanguagePolicy == settings::LanguagePreferencePolicy::sourceDefault) {
    return advancedDefaultsText(QStringLiteral("defaultValue"));
  }
  // Says whether automatic captions or the original subtitles are preferred, since the language
  // alone does not tell them apart.
  const QString kind = l10n::translate(preset.preferredSubtitleIsAutoGenerated
                                           ? QStringLiteral("configDialog.autoGeneratedCaptions")
                                           : QStringLiteral("configDialog.subtitleOriginal"));
  return label(preset.preferredSubtitleLanguage) + QStringLiteral(" · ") + kind + QLatin1Char(' ') +
         advancedDefaultsText(QStringLiteral("ifAvailable"));
}

// A video preset with mkv and 1080 reads "MKV · " followed by the translated word for maximum and
// "1080p". A playback target's name takes the container's place.
QString advancedOutputSummary(const FormatPresetExtended& preset) {
  const QString format = preset.playbackTarget ? intake::PresetDisplay::playbackTargetName(*preset.playbackTarget)
                                               : advancedFormatChoiceLabel(advancedNormalizedFormat(preset));
  const QString quality = preset.audioOnly ? advancedAudioQualityLabel(preset.audioQualityChoice())
                                           : advancedVideoQualityLabel(preset.maxResolution);
  return format + QStringLiteral(" · ") + quality;
}

QString advancedCodecSummary(const FormatPresetExtended& preset) {
  // Must come first: the video codec lists have no meaning for an audio-only preset.
  if (preset.audioOnly) return advancedFixedAudioCodecLabel(advancedNormalizedFormat(preset));
  return advancedCodecLabel(advancedShownVideoCodec(preset));
}

// Gives the same texts as advancedFormatChoiceLabel; a change to one has to be made in the other
// if they are to stay alike.
QString batchFormatChoiceLabel(const QString& choice) {
  if (choice == QLatin1String("auto")) return l10n::translate(QStringLiteral("home.preset.formatAuto"));
  if (const auto target = settings::playbackTargetFromFormatChoice(choice)) return intake::PresetDisplay::playbackTargetName(*target);
  return choice.toUpper();
}

QStringList batchFormatChoices(const FormatPresetExtended& preset) {
  QStringList choices = advancedFormatChoices(preset.audioOnly);
  const QString current = preset.playbackTarget ? QStringLiteral("platform:") + settings::name(*preset.playbackTarget)
                                                : preset.containerFormat;
  // The stored value is added as it is, so the current selection always has an entry. An
  // audio-only preset holding "auto" gets "auto" at the end, where the advanced screen would show
  // mp3 instead.
  if (!choices.contains(current)) choices << current;
  return choices;
}

QList<qint64> batchVideoQualityValues(qint64 current) {
  QList<qint64> heights{4320, 2160, 1440, 1080, 720, 480, 360, 240, 144, 0};
  if (!heights.contains(current)) heights << current;
  // The descending sort puts 0, the best available, last, unlike advancedVideoQualityValues, which
  // puts it first. A current height of 900 lands between 1080 and 720.
  std::sort(heights.begin(), heights.end(), std::greater<>());
  return heights;
}

// Shorter than the advanced label: 2160 reads "2160p", without the word for maximum or "(4K)".
QString batchVideoQualityLabel(qint64 height) {
  if (height == 0) return l10n::translate(QStringLiteral("home.preset.qualityBestAvailable"));
  return QString::number(height) + QLatin1Char('p');
}

QString batchAudioQualityLabel(const settings::AudioQualityChoice& choice) {
  switch (choice.intent) {
    case settings::AudioQualityIntent::bestAvailable:
      return l10n::translate(QStringLiteral("home.preset.qualityBestAvailable"));
    case settings::AudioQualityIntent::explicitBitrate:
      return QString::number(choice.bitrateKbps.value_or(0)) + QStringLiteral(" kbps");
    case settings::AudioQualityIntent::boundedAutomatic: break;
  }
  return advancedDefaultsText(QStringLiteral("automatic"));
}

// Joins media type, format and quality, such as video, "MKV" and "1080p". It names the stored
// container without normalising it: an audio-only preset holding "mp4" reads "MP4" here but "MP3"
// in advancedOutputSummary.
QString batchDownloadOptionsSummary(const FormatPresetExtended& preset) {
  const QString media = l10n::translate(preset.audioOnly ? QStringLiteral("navigation.audio")
                                                         : QStringLiteral("navigation.video"));
  QString format;
  if (preset.playbackTarget) {
    format = intake::PresetDisplay::playbackTargetName(*preset.playbackTarget);
  } else if (preset.containerFormat.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
    // Matched without regard to case, so a stored "AUTO" also gets the translated text.
    format = l10n::translate(QStringLiteral("home.preset.formatAuto"));
  } else {
    format = preset.containerFormat.toUpper();
  }
  const QString quality = preset.audioOnly ? batchAudioQualityLabel(preset.audioQualityChoice())
                                           : batchVideoQualityLabel(preset.maxResolution);
  return media + QStringLiteral(" - ") + format + QStringLiteral(" - ") + quality;
}

}  // namespace app::home
