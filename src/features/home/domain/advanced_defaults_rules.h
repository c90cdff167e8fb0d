#pragma once

// What the advanced download defaults dialog, its summary and the batch options dialog show for a
// working preset: the normalised format, the option lists, the labels and the one-line texts.
// Pure functions of the preset and the settings, so that every rule is checked without a window.

#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace app::settings {
struct SettingsState;
}

namespace app::home {

// "home.advancedDefaults." joined with the short key, looked up in the active language.
QString advancedDefaultsText(const QString& shortKey);

// The preset's container when the content type offers it (exact comparison), "auto" for a video
// preset left automatic, else "mp3" (audio) or "mp4" (video).
QString advancedNormalizedFormat(const settings::FormatPresetExtended& preset);
// "platform:<target>" while the preset targets a device, else the normalised format.
QString advancedFormatChoice(const settings::FormatPresetExtended& preset);
// The format select's values: the content type's containers, then the four device targets.
QStringList advancedFormatChoices(bool audioOnly);
// "Automatic" for "auto", the device's name for a target, any other choice upper-cased.
QString advancedFormatChoiceLabel(const QString& choice);
// Video containers that only ffmpeg can produce.
bool advancedRequiresConversion(const settings::FormatPresetExtended& preset);

// 0 (best available) first, then the heights from highest to lowest, the preset's own included.
QList<qint64> advancedVideoQualityValues(qint64 current);
QString advancedVideoQualityLabel(qint64 height);
QString advancedAudioQualityLabel(const settings::AudioQualityChoice& choice);

QStringList advancedVideoCodecsFor(const settings::FormatPresetExtended& preset);
QStringList advancedAudioCodecsFor(const settings::FormatPresetExtended& preset);
// The preset's codec when the list offers it, else "auto"; the stored codec stays as it is.
QString advancedShownVideoCodec(const settings::FormatPresetExtended& preset);
QString advancedShownAudioCodec(const settings::FormatPresetExtended& preset);
QString advancedCodecLabel(const QString& codec);
// The codec an audio-only format always produces ("mp3" converts, "m4a" is AAC, ...).
QString advancedFixedAudioCodecLabel(const QString& normalizedFormat);
QString advancedFpsLabel(const QString& fps);
// "srt", "vtt" or "ass": the preset's, else the setting's, anything else as "srt".
QString advancedSubtitleFormat(const settings::FormatPresetExtended& preset, const settings::SettingsState& settings);

// Audio-only presets never carry subtitles; otherwise the preset's flag, else the setting.
bool advancedSubtitlesOn(const settings::FormatPresetExtended& preset, const settings::SettingsState& settings);
// Without ffmpeg an embed switch may only be turned off.
bool advancedEmbedSwitchEnabled(bool value, bool ffmpegAvailable);

enum class SaveLocationChoice { downloads, desktop, previous, choose };
// downloads for no folder or the settings' folder, desktop for the Desktop folder, else previous.
SaveLocationChoice advancedLocationChoice(const settings::FormatPresetExtended& preset, const QString& downloadPath,
                                          const std::optional<QString>& desktop);
// The last non-empty part of a path split at runs of "/" and "\"; empty for a root or blank path.
QString advancedLastPathPart(const QString& path);
QString advancedLocationChoiceLabel(SaveLocationChoice choice, const settings::FormatPresetExtended& preset);
QString advancedLocationSummary(const settings::FormatPresetExtended& preset, const QString& downloadPath,
                                const std::optional<QString>& desktop);

QString advancedFallbackLabel(settings::FormatPresetFallback value);
QString advancedFallbackLabel(settings::AudioTrackFallback value);
QString advancedFallbackLabel(settings::SubtitleTrackFallback value);
QString advancedFallbackLabel(settings::ConversionFallback value);

using LanguageLabel = std::function<QString(const QString& code)>;
QString advancedAudioSummary(const settings::FormatPresetExtended& preset, const LanguageLabel& label);
QString advancedSubtitleSummary(const settings::FormatPresetExtended& preset, const LanguageLabel& label);
// Format (device, "Automatic" or upper case), " · ", then the audio or video quality label.
QString advancedOutputSummary(const settings::FormatPresetExtended& preset);
QString advancedCodecSummary(const settings::FormatPresetExtended& preset);

// The batch options dialog: video or audio, format, quality, joined by " - ".
QString batchDownloadOptionsSummary(const settings::FormatPresetExtended& preset);
// The batch format select's values; an unlisted current choice is added at the end.
QStringList batchFormatChoices(const settings::FormatPresetExtended& preset);
// The batch quality heights, highest first, 0 (best available) last.
QList<qint64> batchVideoQualityValues(qint64 current);
QString batchFormatChoiceLabel(const QString& choice);
QString batchVideoQualityLabel(qint64 height);
QString batchAudioQualityLabel(const settings::AudioQualityChoice& choice);

}  // namespace app::home
