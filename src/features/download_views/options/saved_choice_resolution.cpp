/*
 * Turns a saved quality preference into one of the qualities a link offers, or into a result that
 * says nothing was applied. Resolution settles the file type, narrows the offered list to that
 * media type, then lets the saved intent choose the strategy: recommended, best, or a specific
 * target. A specific target that finds no exact match gets a second pass for video, which takes a
 * lower height and attaches a warning. Candidates travel between the helpers as pointers into the
 * caller's list, and picks are returned as copies. Height and audio-format readings go through the
 * public helpers at the end, so matching and labels share the same rules.
 */
#include "features/download_views/public/options/saved_choice_resolution.h"

#include "core/errors/text_form.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/public/domain/services/format_selector_service.h"

#include <algorithm>

namespace app::download_views {

namespace {

using settings::DownloadFileType;
using settings::DownloadQualityIntent;
using settings::PortableQualityTarget;

// These keys are compared with a quality's encryptedUrl, so the two exact ones must equal the
// offered text character for character, while the gallery one is matched as a prefix.
constexpr QLatin1String kSavedChoiceBestKey{"ytdlp:best:mp4"};
constexpr QLatin1String kSavedChoiceMp3Key{"ytdlp:audio:mp3"};
constexpr QLatin1String kSavedChoiceGalleryAllPrefix{"gallerydl:all:"};
constexpr QLatin1String kSavedChoiceAudioKeyPrefix{"ytdlp:audio:"};
constexpr int kSavedChoiceRecommendedCeiling = 1080;

downloads::MediaType savedChoiceMediaTypeOf(DownloadFileType type) {
  switch (type) {
    case DownloadFileType::video: return downloads::MediaType::video;
    case DownloadFileType::audio: return downloads::MediaType::audio;
    case DownloadFileType::image: return downloads::MediaType::image;
    case DownloadFileType::subtitle: return downloads::MediaType::subtitle;
  }
  // Reached only by a value outside the enumerators; video is the fallback in both directions of
  // this mapping.
  return downloads::MediaType::video;
}

DownloadFileType savedChoiceFileTypeOf(downloads::MediaType type) {
  switch (type) {
    case downloads::MediaType::video: return DownloadFileType::video;
    case downloads::MediaType::audio: return DownloadFileType::audio;
    case downloads::MediaType::image: return DownloadFileType::image;
    case downloads::MediaType::subtitle: return DownloadFileType::subtitle;
  }
  return DownloadFileType::video;
}

// Pairs a borrowed quality with its height, so sorting doesn't work the height out again at each
// comparison. The pointer is valid only while the offered list lives.
struct SavedChoiceHeighted {
  const downloads::Quality* quality;
  int height;
};

// Known heights, highest first; equal heights keep the offered order.
QList<SavedChoiceHeighted> savedChoiceByHeight(const QList<const downloads::Quality*>& qualities) {
  QList<SavedChoiceHeighted> pairs;
  for (const downloads::Quality* quality : qualities) {
    // Qualities without a readable height are dropped, so the result can be empty even when the
    // input isn't; callers that take its first or last entry check for that.
    if (const auto height = SavedChoiceResolution::heightOf(*quality)) pairs.append({quality, *height});
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const SavedChoiceHeighted& a, const SavedChoiceHeighted& b) { return a.height > b.height; });
  return pairs;
}

// The entry with the best key wins outright, even if another has a greater known height. Without
// it the tallest known height is taken, and if no height can be read, the first one offered.
std::optional<downloads::Quality> savedChoiceBestVideo(const QList<const downloads::Quality*>& candidates) {
  if (candidates.isEmpty()) return std::nullopt;
  for (const downloads::Quality* quality : candidates) {
    if (quality->encryptedUrl == kSavedChoiceBestKey) return *quality;
  }
  const QList<SavedChoiceHeighted> pairs = savedChoiceByHeight(candidates);
  if (!pairs.isEmpty()) return *pairs.first().quality;
  return *candidates.first();
}

std::optional<downloads::Quality> savedChoiceRecommendedVideo(const QList<const downloads::Quality*>& candidates) {
  QList<const downloads::Quality*> rest;
  for (const downloads::Quality* quality : candidates) {
    // The best entry is set aside because it would bypass the 1080 ceiling. If it is the only
    // candidate the result is empty, and the caller falls back to the best-video pick.
    if (quality->encryptedUrl != kSavedChoiceBestKey) rest.append(quality);
  }
  if (rest.isEmpty()) return std::nullopt;
  const QList<SavedChoiceHeighted> pairs = savedChoiceByHeight(rest);
  if (pairs.isEmpty()) return *rest.first();
  // Heights run downwards, so the first one within the ceiling is the tallest allowed: 2160, 1440,
  // 720 gives 720. With only 2160 and 1440 none fits, and the last pair, 1440, is the closest
  // above it.
  for (const SavedChoiceHeighted& pair : pairs) {
    if (pair.height <= kSavedChoiceRecommendedCeiling) return *pair.quality;
  }
  return *pairs.last().quality;
}

std::optional<downloads::Quality> savedChoiceRecommended(const QList<const downloads::Quality*>& candidates, DownloadFileType type) {
  if (candidates.isEmpty()) return std::nullopt;
  switch (type) {
    case DownloadFileType::video: {
      if (auto picked = savedChoiceRecommendedVideo(candidates)) return picked;
      return savedChoiceBestVideo(candidates);
    }
    // Prefers the MP3 entry, otherwise the first one offered.
    case DownloadFileType::audio:
      for (const downloads::Quality* quality : candidates) {
        if (quality->encryptedUrl == kSavedChoiceMp3Key) return *quality;
      }
      return *candidates.first();
    case DownloadFileType::image:
      for (const downloads::Quality* quality : candidates) {
        if (quality->encryptedUrl.startsWith(kSavedChoiceGalleryAllPrefix)) return *quality;
      }
      return *candidates.first();
    case DownloadFileType::subtitle: return *candidates.first();
  }
  return std::nullopt;
}

// Looks for an exact match to the target and returns nothing when the field its file type needs is
// missing. Only the audio case builds a new quality; the others copy an offered one.
std::optional<downloads::Quality> savedChoiceForTarget(const QList<const downloads::Quality*>& candidates,
                                            const std::optional<PortableQualityTarget>& target) {
  if (!target) return std::nullopt;
  switch (target->fileType) {
    case DownloadFileType::video:
      if (!target->targetHeight) return std::nullopt;
      for (const downloads::Quality* quality : candidates) {
        // A candidate of unknown height compares unequal here, since the target's height is known
        // to be set.
        if (SavedChoiceResolution::heightOf(*quality) == target->targetHeight) return *quality;
      }
      return std::nullopt;
    case DownloadFileType::audio: {
      // Both sides are compared in normalized form, so a target saved as "AAC" meets an offered
      // "m4a".
      const std::optional<QString> format = SavedChoiceResolution::normalizedAudioFormat(target->outputFormat);
      if (!format) return std::nullopt;
      bool offered = false;
      for (const downloads::Quality* quality : candidates) {
        if (SavedChoiceResolution::audioFormatOf(*quality) == *format) offered = true;
      }
      if (!offered) return std::nullopt;
      // The offered entry only proves that the format exists; the quality is built anew to carry
      // the saved bitrate. A lossy format without a saved bitrate yields nothing.
      return SavedChoiceResolution::synthesizedAudioQuality(*format, target->targetBitrateKbps);
    }
    case DownloadFileType::image:
      // Only the "all images" mode can be carried over to another link; any other mode leaves the
      // choice unapplied.
      if (target->imageSelectionMode != settings::ImageSelectionMode::all) return std::nullopt;
      for (const downloads::Quality* quality : candidates) {
        if (quality->encryptedUrl.startsWith(kSavedChoiceGalleryAllPrefix)) return *quality;
      }
      return std::nullopt;
    case DownloadFileType::subtitle: {
      if (!target->languageCode) return std::nullopt;
      // The brackets keep one code from matching inside another: "en" looks for "(en)", which
      // "English (en)" contains and "English (en-US)" doesn't.
      const QString wanted = QLatin1Char('(') + *target->languageCode + QLatin1Char(')');
      for (const downloads::Quality* quality : candidates) {
        if (quality->qualityText.contains(wanted)) return *quality;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The highest known height not above the target's, with the warning that names both.
PlatformPreferenceResolution savedChoiceTargetFallback(const QList<const downloads::Quality*>& candidates,
                                                       const std::optional<PortableQualityTarget>& target) {
  if (!target || target->fileType != DownloadFileType::video || !target->targetHeight) {
    return PlatformPreferenceResolution::notApplied();
  }
  // Runs after the exact match has failed. For a target of 1080 and heights 2160, 720, 480 it
  // skips 2160 and takes 720, warning with "1080p" and "720p". If every known height is above the
  // target, nothing is applied, so a saved choice is never raised.
  for (const SavedChoiceHeighted& pair : savedChoiceByHeight(candidates)) {
    if (pair.height > *target->targetHeight) continue;
    FormatSelectionWarning warning;
    warning.requested = QString::number(*target->targetHeight) + QLatin1Char('p');
    warning.actual = SavedChoiceResolution::labelOf(*pair.quality);
    return PlatformPreferenceResolution{*pair.quality, true, warning};
  }
  return PlatformPreferenceResolution::notApplied();
}

}  // namespace

QString toString(FormatSelectionWarningCode code) {
  switch (code) {
    case FormatSelectionWarningCode::exactUnavailable:
      return QStringLiteral("FormatSelectionWarningCode.exactUnavailable");
  }
  return {};
}

std::size_t FormatSelectionWarning::hash() const {
  std::size_t seed = 0xf5e1;
  for (const std::size_t part :
       {static_cast<std::size_t>(code), core::hashOf(requested), core::hashOf(actual), core::hashOf(messageKey)}) {
    seed = core::hashCombine(seed, part);
  }
  return seed;
}

QString FormatSelectionWarning::toString() const {
  // The qualified call is needed because this member function hides the free toString of the same
  // name.
  return QStringLiteral("FormatSelectionWarning(code: ") + download_views::toString(code) + QStringLiteral(", requested: ") +
         requested + QStringLiteral(", actual: ") + actual + QStringLiteral(", messageKey: ") + messageKey +
         QLatin1Char(')');
}

// One shared value, made on first use; callers that return a resolution by value copy it.
const PlatformPreferenceResolution& PlatformPreferenceResolution::notApplied() {
  static const PlatformPreferenceResolution value;
  return value;
}

// Refuses carousels and links that offer both images and videos, where one saved choice can't
// cover both kinds. Audio and subtitles don't count. The resolver below doesn't ask this itself,
// so callers have to.
bool SavedChoiceResolution::canApplySavedChoice(const downloads::VideoInfo& info) {
  if (info.isCarousel()) return false;
  bool image = false;
  bool video = false;
  for (const downloads::Quality& quality : info.availableQualities) {
    image = image || quality.mediaType == downloads::MediaType::image;
    video = video || quality.mediaType == downloads::MediaType::video;
  }
  return !(image && video);
}

PlatformPreferenceResolution SavedChoiceResolution::resolveQualityForPlatformPreference(
    const settings::PlatformQualityPreference& preference, const QList<downloads::Quality>& offered) {
  if (offered.isEmpty()) return PlatformPreferenceResolution::notApplied();
  // The explicit file type comes first, then the target's, and the plain media type last, for
  // preferences that hold neither.
  const DownloadFileType fileType = preference.fileType
                                        ? *preference.fileType
                                        : (preference.qualityTarget ? preference.qualityTarget->fileType
                                                                    : savedChoiceFileTypeOf(preference.mediaType));
  QList<const downloads::Quality*> candidates;
  for (const downloads::Quality& quality : offered) {
    if (quality.mediaType == savedChoiceMediaTypeOf(fileType)) candidates.append(&quality);
  }
  if (candidates.isEmpty()) return PlatformPreferenceResolution::notApplied();
  const std::optional<DownloadQualityIntent> intent = preference.qualityIntent;
  // A technical stream choice is never carried over, so it stops before any matching, including
  // the match by label.
  if (intent == DownloadQualityIntent::technicalStream) return PlatformPreferenceResolution::notApplied();

  std::optional<downloads::Quality> picked;
  if (intent == DownloadQualityIntent::recommended) {
    picked = savedChoiceRecommended(candidates, fileType);
  } else if (intent == DownloadQualityIntent::bestAvailable) {
    // "Best" has its own meaning only for video; other types use the recommended pick.
    picked = fileType == DownloadFileType::video ? savedChoiceBestVideo(candidates)
                                                 : savedChoiceRecommended(candidates, fileType);
  } else if (intent == DownloadQualityIntent::specific) {
    picked = savedChoiceForTarget(candidates, preference.qualityTarget);
  }
  if (!picked) {
    if (intent == DownloadQualityIntent::specific)
      return savedChoiceTargetFallback(candidates, preference.qualityTarget);
    // An intent that found nothing ends here, so the label match below is left to preferences
    // without one.
    if (intent) return PlatformPreferenceResolution::notApplied();
    // Choices saved before intents existed match by their exact label only.
    for (const downloads::Quality* quality : candidates) {
      if (quality->qualityText == preference.qualityText && quality->mediaType == preference.mediaType) {
        return PlatformPreferenceResolution{*quality, true, std::nullopt};
      }
    }
    return PlatformPreferenceResolution::notApplied();
  }
  return PlatformPreferenceResolution{std::move(picked), true, std::nullopt};
}

std::optional<int> SavedChoiceResolution::heightOf(const downloads::Quality& quality) {
  return downloads::QualityResolutionParser::heightForQuality(quality);
}

QString SavedChoiceResolution::labelOf(const downloads::Quality& quality) {
  if (const auto height = heightOf(quality)) return QString::number(*height) + QLatin1Char('p');
  return quality.qualityText;
}

// Trims, lowercases and folds "aac" into "m4a", so " AAC " becomes "m4a". Blank text counts as no
// format.
std::optional<QString> SavedChoiceResolution::normalizedAudioFormat(const std::optional<QString>& format) {
  if (!format) return std::nullopt;
  const QString text = format->trimmed().toLower();
  if (text.isEmpty()) return std::nullopt;
  if (text == QLatin1String("aac")) return QStringLiteral("m4a");
  return text;
}

bool SavedChoiceResolution::isLosslessAudioFormat(const QString& normalizedFormat) {
  return normalizedFormat == QLatin1String("wav") || normalizedFormat == QLatin1String("flac");
}

// Expects normalized input and undoes the folding for display: "m4a" is shown as "AAC". Unlisted
// formats are just uppercased.
QString SavedChoiceResolution::audioFormatLabel(const QString& normalizedFormat) {
  if (normalizedFormat == QLatin1String("m4a")) return QStringLiteral("AAC");
  if (normalizedFormat == QLatin1String("mp3")) return QStringLiteral("MP3");
  if (normalizedFormat == QLatin1String("opus")) return QStringLiteral("Opus");
  if (normalizedFormat == QLatin1String("wav")) return QStringLiteral("WAV");
  if (normalizedFormat == QLatin1String("flac")) return QStringLiteral("FLAC");
  return normalizedFormat.toUpper();
}

QString SavedChoiceResolution::audioFormatOf(const downloads::Quality& quality) {
  // A key such as "ytdlp:audio:opus" names its format in the third part, which outranks the label.
  // An empty third part reads as mp3.
  const QStringList parts = quality.encryptedUrl.toLower().split(QLatin1Char(':'));
  if (parts.size() >= 3 && parts[0] == QLatin1String("ytdlp") && parts[1] == QLatin1String("audio")) {
    return normalizedAudioFormat(parts[2]).value_or(QStringLiteral("mp3"));
  }
  const QString text = (quality.qualityText + QLatin1Char(' ') + quality.encryptedUrl).toLower();
  // "flac" too, or a FLAC stream named only in its label could never meet a flac target.
  for (const char* name : {"mp3", "m4a", "opus", "wav", "aac", "flac"}) {
    // The order of the names decides, not their position in the text: a label holding both "opus"
    // and "mp3" gives mp3.
    if (text.contains(QLatin1String(name))) return *normalizedAudioFormat(QString::fromLatin1(name));
  }
  return QStringLiteral("mp3");
}

std::optional<downloads::Quality> SavedChoiceResolution::synthesizedAudioQuality(const QString& normalizedFormat,
                                                                      std::optional<qint64> bitrateKbps) {
  downloads::Quality quality;
  // The key takes the shape audioFormatOf reads, so the built quality reports the same format
  // again.
  quality.encryptedUrl = kSavedChoiceAudioKeyPrefix + normalizedFormat;
  quality.mediaType = downloads::MediaType::audio;
  quality.isVideoOnly = false;
  quality.isAudioOnly = true;
  const QString label = audioFormatLabel(normalizedFormat);
  if (isLosslessAudioFormat(normalizedFormat)) {
    quality.qualityText =
        l10n::translate(QStringLiteral("configDialog.audioQualityLossless"), {{QStringLiteral("format"), label}});
    quality.size = l10n::translate(QStringLiteral("configDialog.audioSizeLossless"));
    return quality;
  }
  // Lossless formats have returned by now and ignore the bitrate. Lossy ones need it for both
  // label and tbr: mp3 at 320 gets tbr 320.0.
  if (!bitrateKbps) return std::nullopt;
  quality.qualityText =
      l10n::translate(QStringLiteral("configDialog.audioQualityBitrate"),
                      {{QStringLiteral("format"), label}, {QStringLiteral("bitrate"), QString::number(*bitrateKbps)}});
  quality.tbr = static_cast<double>(*bitrateKbps);
  return quality;
}

}  // namespace app::download_views
