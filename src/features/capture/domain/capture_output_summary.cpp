#include "features/capture/domain/capture_output_summary.h"

#include "core/platform/video_platform.h"
#include "features/intake/public/domain/preset_display.h"
#include "features/settings/public/domain/platform_quality_preference.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "l10n/app_localizations.h"

#include <QtCore/QStringList>

namespace app::capture {

namespace {

using L = l10n::AppLocalizations;

std::optional<QString> videoCodecLabel(const QString& codec) {
  const QString value = codec.toLower();
  if (value == QLatin1String("h264")) return QStringLiteral("H.264");
  if (value == QLatin1String("h265") || value == QLatin1String("hevc")) return QStringLiteral("H.265");
  if (value == QLatin1String("vp9")) return QStringLiteral("VP9");
  if (value == QLatin1String("av1")) return QStringLiteral("AV1");
  return std::nullopt;
}

std::optional<QString> audioCodecLabel(const QString& codec) {
  const QString value = codec.toLower();
  if (value == QLatin1String("aac")) return QStringLiteral("AAC");
  if (value == QLatin1String("opus")) return QStringLiteral("Opus");
  if (value == QLatin1String("mp3")) return QStringLiteral("MP3");
  return std::nullopt;
}

QString joinDetail(const QStringList& parts) {
  QStringList kept;
  for (const QString& part : parts) {
    if (!part.isEmpty()) kept.append(part);
  }
  return kept.join(QStringLiteral(" \u00B7 "));
}

CaptureOutputLine presetLine(const settings::FormatPresetExtended& preset, const intake::PresetDisplayDefaults& defaults,
                             const QString& saveLabel, const CaptureOutputLabels& labels) {
  QString format = intake::PresetDisplay::popoverFormat(preset, defaults);
  if (format == QLatin1String("AUTO")) format = labels.automatic;
  if (preset.audioOnly) {
    const settings::AudioQualityChoice choice = preset.audioQualityChoice();
    QString quality;
    switch (choice.intent) {
      case settings::AudioQualityIntent::bestAvailable: quality = labels.bestAvailable; break;
      case settings::AudioQualityIntent::explicitBitrate:
        quality = QStringLiteral("%1 kbps").arg(choice.bitrateKbps.value_or(0));
        break;
      case settings::AudioQualityIntent::boundedAutomatic: quality = labels.automatic; break;
    }
    return {format + QStringLiteral(" \u00B7 ") + quality, joinDetail({labels.audioOnly, saveLabel}),
            CaptureOutputKind::audio};
  }
  QString resolution = labels.best;
  if (preset.maxResolution != 0) {
    resolution = preset.fallbackBehavior == settings::FormatPresetFallback::nearest
                     ? QStringLiteral("%1 %2p").arg(labels.maximum).arg(preset.maxResolution)
                     : QStringLiteral("%1p").arg(preset.maxResolution);
  }
  QStringList codecs;
  if (const auto video = videoCodecLabel(preset.videoCodec)) codecs.append(*video);
  if (const auto audio = audioCodecLabel(preset.audioCodec)) codecs.append(*audio);
  const QString subtitles = preset.subtitlesEnabled.value_or(false) ? labels.subtitles : QString();
  return {format + QStringLiteral(" \u00B7 ") + resolution, joinDetail({codecs.join(QStringLiteral(" + ")), subtitles, saveLabel}),
          CaptureOutputKind::video};
}

CaptureOutputLine tiktokLine(const TikTokDownloadOptions& options, const QString& saveLabel,
                             const CaptureOutputLabels& labels) {
  QStringList outputs;
  if (options.hdVideo) outputs.append(labels.hdVideo);
  if (options.sdVideo) outputs.append(labels.sdVideo);
  if (options.watermarkedVideo) outputs.append(labels.watermarkedVideo);
  if (options.mp3Audio) outputs.append(labels.mp3Audio);
  if (options.photos) outputs.append(labels.photos);
  const bool visual = options.hdVideo || options.sdVideo || options.watermarkedVideo || options.photos;
  return {outputs.join(QStringLiteral(" + ")), saveLabel, visual ? CaptureOutputKind::video : CaptureOutputKind::audio};
}

}  // namespace

CaptureOutputLabels CaptureOutputLabels::localized() {
  return {L::homeAdvancedDefaultsMaximum(), L::homePresetBestQualityShort(), L::homePresetQualityBestAvailable(),
          L::homeAdvancedDefaultsAutomatic(), L::homeAudioOnly(), L::homePresetManualMode(),
          L::homePresetQualityAskSubtitle(), L::configDialogChooseQuality(), L::homeAdvancedDefaultsSubtitles(),
          L::tiktokHdVideo(), L::tiktokSdVideo(), L::tiktokWatermarkedVideo(), L::configDialogAudio(), L::tiktokPhotos()};
}

CaptureOutputSummary buildCaptureOutputSummary(const settings::ActivePresetState& state,
                                               const intake::PresetDisplayDefaults& defaults,
                                               const QString& downloadPath, const CaptureOutputLabels& labels,
                                               const std::optional<QString>& collectionLabel,
                                               const QList<settings::PlatformQualityPreference>& platformPreferences,
                                               const std::optional<TikTokDownloadOptions>& tiktok) {
  const CaptureOutputLine ask{labels.manual, labels.askSubtitle, CaptureOutputKind::ask};
  if (state.useManualMode) return {ask, {}, labels.chooseQuality};
  const settings::FormatPresetExtended& preset = state.currentConfig;
  QString saveLabel = intake::PresetDisplay::popoverSaveLocation(preset.saveLocation.value_or(downloadPath));
  if (collectionLabel && !preset.saveLocation) saveLabel = *collectionLabel;
  const CaptureOutputLine line = presetLine(preset, defaults, saveLabel, labels);
  CaptureOutputSummary summary{line, {}, labels.chooseQuality};
  if (preset.platformScope && !preset.platformScope->isEmpty()) {
    for (const settings::PlatformQualityPreference& preference : platformPreferences) {
      const QString detail = collectionLabel ? *collectionLabel : intake::PresetDisplay::popoverSaveLocation(downloadPath);
      summary.setLine(core::name(preference.platform),
                      {preference.qualityText, detail,
                       preference.mediaType == settings::MediaType::audio ? CaptureOutputKind::audio
                                                                          : CaptureOutputKind::video});
    }
    for (const core::VideoPlatform platform : core::VideoPlatforms::values()) {
      if (core::name(platform) == *preset.platformScope) {
        summary.setLine(core::name(platform), line);
        break;
      }
    }
    summary.fallback = ask;
  }
  if (tiktok) {
    if (tiktok->saveLocation) saveLabel = intake::PresetDisplay::popoverSaveLocation(*tiktok->saveLocation);
    summary.setLine(QStringLiteral("tiktok"), tiktokLine(*tiktok, saveLabel, labels));
  }
  return summary;
}

}  // namespace app::capture
