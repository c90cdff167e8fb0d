/*
 * Turns the sheet's state and the analysed video into what the user sees: quality rows, a size
 * estimate and the line about disk space. The functions keep nothing between calls. In video mode
 * sizes come from the listed options, in audio mode they are calculated from bitrate and duration,
 * and any other mode gives no rows and no estimate. Rows and estimate use the same effective audio
 * quality and the same formula, so the marked row and the estimate agree.
 */
#include "features/download_views/options/quick_download_sheet_model.h"

#include "core/files/file_utils.h"
#include "features/download_views/public/options/audio_quality_choice.h"
#include "features/download_views/options/quick_download_confirm.h"
#include "features/media_output/public/plan/audio_bitrate_rules.h"
#include "l10n/app_localizations.h"

#include <cmath>

namespace app::download_views {

using settings::AudioQualityChoice;
using settings::AudioQualityIntent;

namespace {

// Makes spellings comparable and treats aac as m4a, so " AAC " and "m4a" both become "m4a".
QString quickSheetNormalizedAudio(const QString& format) {
  QString normalized = format.trimmed().toLower();
  if (normalized == QStringLiteral("aac")) normalized = QStringLiteral("m4a");
  return normalized;
}

}  // namespace

// Gives a size only for mp3 with a positive bitrate and a known, positive duration. Kilobits per
// second times milliseconds is a number of bits, since the two factors of 1000 cancel; dividing by
// 8 gives bytes. At 192 kbps, 180000 milliseconds make 192 * 180000 / 8 = 4320000 bytes.
std::optional<qint64> QuickDownloadDefaults::estimateMp3Bytes(qint64 kbps, std::optional<downloads::Duration> duration,
                                                              const QString& format) {
  if (format.trimmed().toLower() != QStringLiteral("mp3") || kbps <= 0 || !duration || duration->count() <= 0) {
    return std::nullopt;
  }
  // The integer division drops the part below a millisecond, so a count of 999 becomes 0 and the
  // estimate 0 bytes.
  const qint64 milliseconds = duration->count() / 1000;
  return static_cast<qint64>(std::llround(static_cast<double>(kbps) * static_cast<double>(milliseconds) / 8.0));
}

// Empty parts are left out before joining, so a row with only a tag or only a size shows no stray
// comma.
QString QuickOptionRow::value() const {
  QStringList parts;
  if (!tag.isEmpty()) parts << tag;
  if (!trailing.isEmpty()) parts << trailing;
  return parts.join(QStringLiteral(", "));
}

// These formats have no bitrate to choose: they get one fixed row and no size estimate.
bool QuickDownloadSheetModel::isLossless(const QString& audioFormat) {
  const QString normalized = quickSheetNormalizedAudio(audioFormat);
  return normalized == QStringLiteral("wav") || normalized == QStringLiteral("flac");
}

// Empty when remainingCount is above 1, and audioChoices() then offers its list unfiltered. A
// count of 0 or 1 uses the qualities of this video.
std::optional<double> QuickDownloadSheetModel::nativeAudioKbps(const QuickDownloadSheetState& state,
                                                               const downloads::VideoInfo& info) {
  if (state.remainingCount > 1) return std::nullopt;
  return media_output::nativeAudioKbpsFor(quickSheetNormalizedAudio(state.audioFormat), info.availableQualities);
}

// Follows the same limit: above 1 the stored choice is returned untouched, otherwise it is
// resolved against what this video offers.
AudioQualityChoice QuickDownloadSheetModel::effectiveAudioQuality(const QuickDownloadSheetState& state,
                                                                 const downloads::VideoInfo& info) {
  if (state.remainingCount > 1) return state.audioQuality;
  return QuickDownloadConfirm::effectiveAudioQuality(quickSheetNormalizedAudio(state.audioFormat), state.audioQuality,
                                                     info.availableQualities);
}

// Starts from a list that includes the effective choice. When the native rate is known, the
// explicit bitrates are taken out, filtered against that rate and added back behind the other
// choices, so the order can differ from the unfiltered list.
QList<AudioQualityChoice> QuickDownloadSheetModel::audioChoices(const QuickDownloadSheetState& state,
                                                                const downloads::VideoInfo& info) {
  const QList<AudioQualityChoice> options = AudioQualityChoices::optionsIncluding(effectiveAudioQuality(state, info));
  const std::optional<double> native = nativeAudioKbps(state, info);
  if (!native) return options;
  QList<AudioQualityChoice> shown;
  QList<int> explicitRates;
  for (const AudioQualityChoice& option : options) {
    // An explicit choice without a number cannot be compared with the native rate and stays among
    // the unfiltered ones.
    if (option.intent == AudioQualityIntent::explicitBitrate && option.bitrateKbps) {
      explicitRates.append(static_cast<int>(*option.bitrateKbps));
    } else {
      shown.append(option);
    }
  }
  for (const int rate : media_output::reachableAudioBitrates(explicitRates, *native)) {
    shown.append(AudioQualityChoices::explicitBitrate(rate));
  }
  return shown;
}

// The limits are tested from the top and the first match wins, so a height between two steps gets
// the lower tag: 1600 gives "2K", and 480 gives none.
QString QuickDownloadSheetModel::heightTag(int height) {
  if (height >= 4320) return QStringLiteral("8K");
  if (height >= 2160) return QStringLiteral("4K");
  if (height >= 1440) return QStringLiteral("2K");
  if (height >= 1080) return l10n::translate(QStringLiteral("settings.resolution1080pDesc"));
  if (height >= 720) return QStringLiteral("HD");
  return {};
}

QList<QuickOptionRow> QuickDownloadSheetModel::qualityRows(const QuickDownloadSheetState& state, const downloads::VideoInfo& info) {
  QList<QuickOptionRow> rows;
  if (state.mode == QuickDownloadMode::video) {
    // With no heights to choose from but a best video known, that video becomes a single row,
    // selected and disabled, as there is nothing to decide.
    if (state.videoOptions.isEmpty() && state.bestVideo) {
      QuickOptionRow row;
      // The engine's "Best Available" is a stored and matched name, not a text of the catalogue.
      const QString& named = state.bestVideo->qualityText;
      row.title =
          named == QLatin1String("Best Available") ? l10n::translate(QStringLiteral("configDialog.bestAvailable")) : named;
      row.trailing = state.bestVideo->size;
      row.selected = true;
      row.enabled = false;
      rows.append(row);
      return rows;
    }
    QuickOptionRow best;
    best.title = l10n::translate(QStringLiteral("configDialog.bestAvailable"));
    best.tag = l10n::translate(QStringLiteral("home.preset.qualityBestSubtitle"));
    // An empty selectedHeight marks this row. It equals none of the heights below, so no second
    // row is marked.
    best.selected = !state.selectedHeight;
    best.action = QuickOptionRow::Action::bestVideo;
    rows.append(best);
    for (const QuickVideoOption& option : state.videoOptions) {
      QuickOptionRow row;
      row.title = QString::number(option.height) + QLatin1Char('p');
      row.tag = heightTag(option.height);
      if (option.quality.filesizeBytes) row.trailing = byteCount(*option.quality.filesizeBytes);
      row.selected = state.selectedHeight == option.height;
      row.action = QuickOptionRow::Action::height;
      row.height = option.height;
      rows.append(row);
    }
    return rows;
  }
  // Subtitle mode has no quality to choose and gets an empty list.
  if (state.mode != QuickDownloadMode::audio) return rows;
  if (isLossless(state.audioFormat)) {
    QuickOptionRow row;
    row.title = l10n::translate(QStringLiteral("configDialog.audioLosslessLabel"));
    row.selected = true;
    row.enabled = false;
    rows.append(row);
    return rows;
  }
  // The marked row follows the effective choice, which can differ from the one stored in the
  // state.
  const AudioQualityChoice effective = effectiveAudioQuality(state, info);
  for (const AudioQualityChoice& choice : audioChoices(state, info)) {
    QuickOptionRow row;
    row.title = QuickDownloadConfirm::audioChoiceTitle(choice);
    if (choice.bitrateKbps) {
      // Only mp3 yields a number here, so rows of other formats show no size. The tilde marks the
      // value as calculated.
      if (const auto bytes = QuickDownloadDefaults::estimateMp3Bytes(*choice.bitrateKbps, info.duration, state.audioFormat)) {
        row.trailing = QStringLiteral("~ ") + byteCount(*bytes);
      }
    }
    row.selected = choice == effective;
    row.action = QuickOptionRow::Action::audioQuality;
    row.audio = choice;
    rows.append(row);
  }
  return rows;
}

std::optional<qint64> QuickDownloadSheetModel::sizeEstimate(const QuickDownloadSheetState& state,
                                                            const downloads::VideoInfo& info) {
  if (state.mode == QuickDownloadMode::video) {
    // The best available video has no fixed height to look up, so it gets no estimate.
    if (!state.selectedHeight) return std::nullopt;
    for (const QuickVideoOption& option : state.videoOptions) {
      // The matching option may itself have no size; the estimate is then empty too.
      if (option.height == *state.selectedHeight) return option.quality.filesizeBytes;
    }
    return std::nullopt;
  }
  if (state.mode != QuickDownloadMode::audio || isLossless(state.audioFormat)) return std::nullopt;
  const AudioQualityChoice effective = effectiveAudioQuality(state, info);
  if (!effective.bitrateKbps) return std::nullopt;
  return QuickDownloadDefaults::estimateMp3Bytes(*effective.bitrateKbps, info.duration, state.audioFormat);
}

// Shows two decimals below 10 and one from 10 on: "9.87 MB" stays, while "12.34 MB" is formatted
// again as "12.3 MB".
QString QuickDownloadSheetModel::byteCount(qint64 bytes) {
  // The file layer's units and steps; only the number of decimals depends on the number shown.
  const QString precise = core::FileUtils::formatBytes(bytes, 2);
  // Reads the number back from the text before the space, using the default locale. Text that
  // cannot be read gives 0, which keeps the two decimals.
  const double shown = QLocale().toDouble(precise.section(QLatin1Char(' '), 0, 0));
  return shown >= 10 ? core::FileUtils::formatBytes(bytes, 1) : precise;
}

// An unknown value on either side never counts as short, and neither does an exact fit: 500 bytes
// free for 500 needed returns false.
bool QuickDownloadSheetModel::spaceIsShort(std::optional<qint64> freeBytes, std::optional<qint64> estimate) {
  return freeBytes && estimate && *freeBytes < *estimate;
}

QString QuickDownloadSheetModel::spaceLine(std::optional<qint64> freeBytes, std::optional<qint64> estimate,
                                           bool rightToLeft) {
  // In right-to-left text the size is wrapped in Unicode's left-to-right isolate and its closing
  // mark, so the number and its unit keep their order.
  const auto written = [rightToLeft](qint64 bytes) {
    const QString text = byteCount(bytes);
    return rightToLeft ? QChar(0x2066) + text + QChar(0x2069) : text;
  };
  // The warning comes first, then free space, then estimate. Unknown parts are left out, and with
  // both unknown the line is empty.
  QStringList parts;
  if (spaceIsShort(freeBytes, estimate)) parts << l10n::translate(QStringLiteral("configDialog.notEnoughSpace"));
  if (freeBytes) parts << l10n::translate(QStringLiteral("configDialog.freeSpace")) + QStringLiteral(": ") + written(*freeBytes);
  if (estimate) {
    parts << l10n::translate(QStringLiteral("configDialog.estimatedSize")) + QStringLiteral(": ") + written(*estimate);
  }
  return parts.join(QStringLiteral("  \u00B7  "));
}

}  // namespace app::download_views
