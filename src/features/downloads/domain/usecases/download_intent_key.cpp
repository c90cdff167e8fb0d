/*
 * Reduces a download request to a key of plain values, so that requests for the same result can be
 * recognised, and derives a file suffix from those values. fromRequest() settles audio or video
 * first and then fills only the fields that matter for that kind; the others keep their defaults.
 * Texts are lower-cased so that spelling differences do not split keys. hash(), toString() and
 * archiveSuffix() all work from the finished fields.
 */
#include "features/downloads/public/domain/usecases/download_intent_key.h"

#include "core/errors/text_form.h"
#include "core/links/url_normalizer.h"
#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/records/video_info.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <chrono>

namespace app::downloads {
namespace {

// Anything finer than a millisecond is cut off, not rounded, so times that differ only below that
// give the same key.
qint64 intentMs(Duration duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); }

// An empty result means no part was chosen, and archiveFileSuffix() then adds no section text.
QString intentSectionKey(const std::optional<DownloadConfig>& config) {
  if (!config) return QString();
  // One given end is enough, and explicit times win over chapters. The missing end is written as
  // 0: a start of 1 min 30 s alone gives "section:90000-0".
  if (config->sectionStartTime || config->sectionEndTime) {
    return QStringLiteral("section:") + QString::number(config->sectionStartTime ? intentMs(*config->sectionStartTime) : 0) +
           QLatin1Char('-') + QString::number(config->sectionEndTime ? intentMs(*config->sectionEndTime) : 0);
  }
  if (config->selectedChapterRanges && !config->selectedChapterRanges->isEmpty()) {
    QStringList ranges;
    // Ranges are joined in the order given: 0 to 60 s and 120 to 180 s give
    // "chapters:0-60000,120000-180000". The same chapters in another order give a different key.
    for (const ChapterRange& range : *config->selectedChapterRanges) {
      ranges << QString::number(intentMs(range.start)) + QLatin1Char('-') + QString::number(intentMs(range.end));
    }
    return QStringLiteral("chapters:") + ranges.join(QLatin1Char(','));
  }
  return QString();
}

// Lower case, runs of anything but a-z and 0-9 as one "_", no "_" at the ends; "auto" when empty.
QString intentClean(const QString& part) {
  static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
  // Lower-casing must precede the replacement, because the pattern would treat capitals as
  // separators. "1080p60 (HDR)" becomes "1080p60_hdr_" and, once trimmed, "1080p60_hdr"; a text
  // without any ASCII letter or digit ends up as "auto".
  QString text = part.trimmed().toLower();
  text.replace(others, QStringLiteral("_"));
  while (text.startsWith(QLatin1Char('_'))) text.remove(0, 1);
  while (text.endsWith(QLatin1Char('_'))) text.chop(1);
  return text.isEmpty() ? QStringLiteral("auto") : text;
}

}  // namespace

// Equal keys must hash equally, so a field mixed in here must also count when keys are compared.
std::size_t DownloadIntentKey::hash() const {
  std::size_t seed = ::qHash(normalizedUrl);
  seed = core::hashCombine(seed, static_cast<std::size_t>(fileType));
  seed = core::hashCombine(seed, ::qHash(qualityKey));
  seed = core::hashCombine(seed, ::qHash(container));
  seed = core::hashCombine(seed, ::qHash(audioDescriptor));
  seed = core::hashCombine(seed, ::qHash(audioBitrateKbps));
  return core::hashCombine(seed, ::qHash(sectionKey));
}

QString DownloadIntentKey::toString() const {
  return QStringLiteral("DownloadIntentKey(") + normalizedUrl + QStringLiteral(", ") + settings::toString(fileType) +
         QStringLiteral(", ") + qualityKey + QStringLiteral(", container=") + container + QStringLiteral(", audio=") +
         audioDescriptor + QLatin1Char('@') + QString::number(audioBitrateKbps) + QStringLiteral(", section=") +
         sectionKey + QLatin1Char(')');
}

DownloadIntentKey DownloadIntentKey::fromRequest(const std::optional<DownloadConfig>& config,
                                                 settings::AudioCodecPreference audioCodec,
                                                 settings::ContainerFormatPreference container, const Quality& quality,
                                                 const VideoInfo& info) {
  // Either source is enough to make it audio; a config that asks for video does not turn an audio
  // quality back into video.
  const bool isAudio = quality.mediaType == MediaType::audio ||
                       (config && config->fileType == settings::DownloadFileType::audio);
  DownloadIntentKey key;
  key.normalizedUrl = core::UrlNormalizer::normalize(info.url);
  key.fileType = isAudio ? settings::DownloadFileType::audio : settings::DownloadFileType::video;
  key.qualityKey = quality.qualityText.trimmed().toLower();
  // A container set for this one download beats the general preference. Audio keys leave the
  // container out, so two audio requests that differ only there share a key; likewise the audio
  // codec preference never affects a video key.
  if (!isAudio) {
    key.container = settings::name(config && config->containerFormatOverride ? *config->containerFormatOverride : container)
                        .toLower();
  } else {
    const std::optional<QString> output =
        config && config->qualityTarget ? config->qualityTarget->outputFormat : std::optional<QString>();
    // A non-empty output format of the quality target outranks the codec preference: "M4A" gives
    // "m4a" even when opus is preferred. Without it, aac and opus name themselves and every other
    // preference counts as mp3.
    if (output && !output->isEmpty()) {
      key.audioDescriptor = output->toLower();
    } else if (audioCodec == settings::AudioCodecPreference::aac) {
      key.audioDescriptor = QStringLiteral("aac");
    } else if (audioCodec == settings::AudioCodecPreference::opus) {
      key.audioDescriptor = QStringLiteral("opus");
    } else {
      key.audioDescriptor = QStringLiteral("mp3");
    }
    // 0 stands for an unknown bitrate, which the suffix leaves out.
    key.audioBitrateKbps = config ? config->audioBitrateKbpsFor(quality).value_or(0) : 0;
  }
  key.sectionKey = intentSectionKey(config);
  return key;
}

QString DownloadIntentKey::archiveSuffix() const {
  // Text that names no container falls back to mp4. For audio keys, whose container is left unset,
  // the choice has no effect because the audio suffix does not use it.
  const auto format = settings::enumFromName<settings::ContainerFormatPreference>(container)
                          .value_or(settings::ContainerFormatPreference::mp4);
  const auto media = fileType == settings::DownloadFileType::audio ? MediaType::audio : MediaType::video;
  return archiveFileSuffix(audioBitrateKbps, audioDescriptor, format, media, qualityKey, sectionKey);
}

// Audio at 192 kbps with descriptor "MP3" and section "section:90000-0" gives
// "_audio_mp3_192k_section_90000_0". Subtitles get no suffix, and images a fixed one that ignores
// quality and section.
QString DownloadIntentKey::archiveFileSuffix(qint64 audioBitrate, const QString& audioDescriptor,
                                             settings::ContainerFormatPreference containerFormat,
                                             settings::MediaType mediaType, const QString& qualityKey,
                                             const QString& sectionKey) {
  // The blank test is needed before cleaning, since intentClean() turns an empty text into "auto"
  // and a whole download would gain "_auto".
  const QString section = sectionKey.trimmed().isEmpty() ? QString() : QLatin1Char('_') + intentClean(sectionKey);
  switch (mediaType) {
    case MediaType::subtitle: return QString();
    case MediaType::image: return QStringLiteral("_image");
    case MediaType::audio: {
      const QString descriptor = audioDescriptor.trimmed().toLower();
      return QStringLiteral("_audio_") + (descriptor.isEmpty() ? QStringLiteral("auto") : descriptor) +
             (audioBitrate >= 1 ? QLatin1Char('_') + QString::number(audioBitrate) + QLatin1Char('k') : QString()) +
             section;
    }
    case MediaType::video:
      return QStringLiteral("_video_") + intentClean(qualityKey) + QLatin1Char('_') + settings::name(containerFormat) +
             section;
  }
  // Reached only for a media type that the switch does not name.
  return QString();
}

}  // namespace app::downloads
