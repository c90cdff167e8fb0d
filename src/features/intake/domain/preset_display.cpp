/*
 * Turns a format preset into the short texts shown for it, on a chip and in a popover. Both views
 * resolve the container and the resolution through the same two methods, which fall back to the
 * defaults from the settings where the preset leaves the choice open. Words such as the automatic
 * and best labels come from the caller.
 */
#include "features/intake/public/domain/preset_display.h"

#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QRegularExpression>

namespace app::intake {

namespace {

QString presetDisplayNormalized(const QString& container) { return container.trimmed().toLower(); }

// Blank and "auto" in any case mean the same thing, and the fallbacks below all depend on this one
// test.
bool presetDisplayIsAutomatic(const QString& container) {
  const QString normalized = presetDisplayNormalized(container);
  return normalized.isEmpty() || normalized == QLatin1String("auto");
}

QString presetDisplayFormatPart(const settings::FormatPresetExtended& preset, const PresetDisplayDefaults& defaults) {
  if (preset.playbackTarget) return PresetDisplay::playbackTargetName(*preset.playbackTarget);
  return PresetDisplay::resolvedFormat(preset, defaults);
}

QString presetDisplayAudioPart(const settings::FormatPresetExtended& preset, const QString& automaticText,
                               const QString& bestText) {
  switch (preset.audioQualityIntent) {
    case settings::AudioQualityIntent::boundedAutomatic: return automaticText;
    case settings::AudioQualityIntent::explicitBitrate:
      return QString::number(preset.audioBitrate.value_or(0)) + QLatin1String("kbps");
    case settings::AudioQualityIntent::bestAvailable: return bestText;
  }
  // Reached only by a value outside the enum.
  return automaticText;
}

QString presetDisplaySeparator() { return QStringLiteral(" \u00B7 "); }

}  // namespace

PresetDisplayDefaults PresetDisplayDefaults::fromSettings(const settings::SettingsState& settings) {
  return {settings::name(settings.containerFormatPreference), settings.maxResolution};
}

QString PresetDisplay::playbackTargetName(settings::PlaybackPlatformTarget target) {
  switch (target) {
    case settings::PlaybackPlatformTarget::windows: return QStringLiteral("Windows");
    case settings::PlaybackPlatformTarget::macos: return QStringLiteral("macOS");
    case settings::PlaybackPlatformTarget::ios: return QStringLiteral("iOS");
    case settings::PlaybackPlatformTarget::android: return QStringLiteral("Android");
  }
  return {};
}

// The default replaces only an automatic container. A preset of "mkv" reads "MKV" whatever the
// default is; "auto" with a default of "mp4" reads "MP4".
QString PresetDisplay::resolvedFormat(const settings::FormatPresetExtended& preset,
                                      const PresetDisplayDefaults& defaults) {
  QString taken = presetDisplayNormalized(preset.containerFormat);
  const QString fallback = presetDisplayNormalized(defaults.containerFormat);
  if (presetDisplayIsAutomatic(taken) && !fallback.isEmpty()) taken = fallback;
  // An "auto" preset with no default lands here too and reads "AUTO".
  if (taken.isEmpty()) return QStringLiteral("AUTO");
  return taken.toUpper();
}

// Zero means that no limit is known. The default applies only while the container is automatic
// too: with a default of 1080, an "auto" preset without its own limit gives 1080, but an "mp4" one
// gives 0.
qint64 PresetDisplay::resolvedMaxResolution(const settings::FormatPresetExtended& preset,
                                            const PresetDisplayDefaults& defaults) {
  if (preset.maxResolution > 0) return preset.maxResolution;
  if (!presetDisplayIsAutomatic(preset.containerFormat)) return 0;
  return defaults.maxResolution;
}

// Joins format and quality, as in "MP4 · 1080p" or, for audio only, "MP3 · 192kbps". Without a
// resolution the best label takes the second place, except that a bare "AUTO" stands alone.
QString PresetDisplay::chipLabel(const settings::FormatPresetExtended& preset, const QString& automaticText,
                                 const QString& bestText, const PresetDisplayDefaults& defaults) {
  const QString format = presetDisplayFormatPart(preset, defaults);
  if (preset.audioOnly)
    return format + presetDisplaySeparator() + presetDisplayAudioPart(preset, automaticText, bestText);
  const qint64 resolution = resolvedMaxResolution(preset, defaults);
  if (resolution != 0) return format + presetDisplaySeparator() + QString::number(resolution) + QLatin1Char('p');
  if (format == QLatin1String("AUTO")) return format;
  return format + presetDisplaySeparator() + bestText;
}

// A playback target wins over the container. The label, when given, replaces the resolved name of
// automatic containers only, so the default container doesn't show through.
QString PresetDisplay::popoverFormat(const settings::FormatPresetExtended& preset,
                                     const PresetDisplayDefaults& defaults, const std::optional<QString>& autoLabel) {
  if (preset.playbackTarget) return playbackTargetName(*preset.playbackTarget);
  if (!autoLabel) return resolvedFormat(preset, defaults);
  if (presetDisplayIsAutomatic(preset.containerFormat)) return *autoLabel;
  return resolvedFormat(preset, defaults);
}

QString PresetDisplay::popoverQuality(const settings::FormatPresetExtended& preset, const QString& automaticText,
                                      const QString& bestText, const PresetDisplayDefaults& defaults) {
  if (preset.audioOnly) return presetDisplayAudioPart(preset, automaticText, bestText);
  const qint64 resolution = resolvedMaxResolution(preset, defaults);
  if (resolution != 0) return QString::number(resolution) + QLatin1Char('p');
  return bestText;
}

// Shows the last folder: "C:\Videos\Clips\" gives "Clips". A drive root such as "D:\" gives "D:",
// and a path made only of separators, such as "/", comes back whole because trimming leaves
// nothing.
QString PresetDisplay::popoverSaveLocation(const QString& folderPath) {
  if (folderPath.isEmpty()) return folderPath;
  static const QRegularExpression trailing(QStringLiteral("[\\\\/]+$"));
  static const QRegularExpression separator(QStringLiteral("[\\\\/]"));
  QString remainder = folderPath;
  remainder.remove(trailing);
  if (remainder.isEmpty()) return folderPath;
  const QString last = remainder.split(separator).constLast();
  if (!last.isEmpty() && !last.endsWith(QLatin1Char(':'))) return last;
  return remainder;
}

}  // namespace app::intake
