/*
 * Turns the JSON description yt-dlp prints for an address into a VideoInfo. The byte overload of
 * read parses and hands over to the JSON overload, which fills the result field by field. Small
 * readers at the top treat a missing, null or wrongly typed member as absent, so the builders
 * above them fall back to defaults and only a document that is not an object fails as a whole.
 * formatChoices turns the format list into the choices offered, and read appends subtitles after
 * them. Nothing is kept between calls.
 */
#include "features/engines/ytdlp/ytdlp_info_reader.h"
#include "core/utils/outside_json.h"

#include "core/files/file_utils.h"
#include "core/platform/platform_detector.h"
#include "core/utils/resolution_labels.h"

#include <QtCore/QDate>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace app::engines {

namespace {

using Json = nlohmann::ordered_json;

// These keys go into Quality::encryptedUrl in place of an address and say what was chosen:
// "ytdlp:raw:137" is the format with id 137, and "ytdlp:subtitle:auto:en" the automatic subtitles
// in English.
const QLatin1String kBestKey("ytdlp:best:mp4");
const QLatin1String kRawKeyPrefix("ytdlp:raw:");
const QLatin1String kSubtitleKeyPrefix("ytdlp:subtitle:");

// Returns a pointer into the object, valid only while that object lives unchanged. Anything but an
// object gives null too, so list elements can be passed in without checking their type first.
const Json* infoMember(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<QString> text(const Json& object, const char* key) {
  const Json* value = infoMember(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  const QString result = QString::fromStdString(value->get<std::string>());
  // An empty string counts as absent, which lets chains of value_or move on to the next source.
  if (result.isEmpty()) return std::nullopt;
  return result;
}

constexpr double kLargestSeconds = core::kOutsideLargestSeconds;
constexpr double kLargestInteger = core::kOutsideLargestInteger;

std::optional<double> numberWithin(const Json& object, const char* key, double lowest, double highest) {
  const Json* value = infoMember(object, key);
  if (!value) return std::nullopt;
  return core::outsideNumberWithin(*value, lowest, highest);
}

std::optional<double> number(const Json& object, const char* key) {
  // lowest() is the most negative double; min() would be the smallest positive one and shut out
  // negative preferences.
  return numberWithin(object, key, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
}

// Rates, frame rates: never negative.
std::optional<double> amount(const Json& object, const char* key) {
  return numberWithin(object, key, 0, kLargestInteger);
}

// Durations and positions in seconds.
std::optional<double> seconds(const Json& object, const char* key) {
  return numberWithin(object, key, 0, kLargestSeconds);
}

// Gives a whole number, rounding fractions: 1080.6 becomes 1081. The range check comes first and
// bounds what is passed to llround.
std::optional<qint64> integer(const Json& object, const char* key) {
  const std::optional<double> value = numberWithin(object, key, -kLargestInteger, kLargestInteger);
  if (!value) return std::nullopt;
  const Json* raw = infoMember(object, key);
  // A signed integer is returned directly, without the detour through double. The pointer cannot
  // be null here, since numberWithin has just found a value under the same key.
  if (raw->is_number_integer() && !raw->is_number_unsigned()) return raw->get<std::int64_t>();
  return std::llround(*value);
}

// Sizes, counts, dimensions: never negative.
std::optional<qint64> count(const Json& object, const char* key) {
  const std::optional<qint64> value = integer(object, key);
  // A negative value is dropped, not clamped to 0, so the caller's own fallback applies.
  if (!value || *value < 0) return std::nullopt;
  return value;
}

std::optional<bool> flag(const Json& object, const char* key) {
  const Json* value = infoMember(object, key);
  // Only JSON true and false count; 1 or "true" is treated as absent.
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// A format id or item id may come as a number from some extractors.
std::optional<QString> identifier(const Json& object, const char* key) {
  if (const auto value = text(object, key)) return value;
  // The number 137 becomes the text "137". A fractional number is not accepted as an id.
  if (const Json* value = infoMember(object, key); value && value->is_number_integer()) {
    return QString::fromStdString(value->dump());
  }
  return std::nullopt;
}

// The thumbnail to show: "thumbnail", else the best of "thumbnails" (yt-dlp lists them worst
// first; an explicit preference wins).
std::optional<QString> thumbnailOf(const Json& object) {
  if (const auto single = text(object, "thumbnail")) return single;
  const Json* list = infoMember(object, "thumbnails");
  if (!list || !list->is_array()) return std::nullopt;
  std::optional<QString> best;
  // Starts below any possible preference, so the first thumbnail with an address is taken whatever
  // its preference.
  double bestPreference = -std::numeric_limits<double>::infinity();
  for (const Json& thumbnail : *list) {
    const auto address = text(thumbnail, "url");
    if (!address) continue;
    const double preference = number(thumbnail, "preference").value_or(0);
    // Greater or equal lets the later of two equals win, in line with the worst-first order. With
    // preferences -1, none and none, the missing ones count as 0 and the third is chosen.
    if (preference >= bestPreference) {
      bestPreference = preference;
      best = address;
    }
  }
  return best;
}

// A codec text of "none" means the stream is missing; an absent codec is unknown.
bool lacks(const Json& format, const char* codecKey) { return text(format, codecKey) == QStringLiteral("none"); }

bool isImageExtension(const QString& extension) {
  static const QStringList images = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                     QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("heic"),
                                     QStringLiteral("avif")};
  return images.contains(extension.toLower());
}

// A known image extension settles it. Otherwise both codecs must be stated as "none" and the note
// must not mention a storyboard; a format that leaves out its codecs is not taken for an image.
bool isImageFormat(const Json& format) {
  if (isImageExtension(text(format, "ext").value_or(QString()))) return true;
  return lacks(format, "vcodec") && lacks(format, "acodec") &&
         !text(format, "format_note").value_or(QString()).contains(QLatin1String("storyboard"));
}

// The exact size when yt-dlp knows it, else its estimate.
std::optional<qint64> sizeBytes(const Json& format) {
  if (const auto exact = count(format, "filesize")) return exact;
  return count(format, "filesize_approx");
}

// Kept in the analysis cache, so written in no language; screens format `filesizeBytes` themselves.
QString sizeText(const Json& format) {
  const std::optional<qint64> bytes = sizeBytes(format);
  // An unknown size and a size of 0 both give an empty text.
  if (!bytes || *bytes < 1) return QString();
  return core::FileUtils::formatBytes(*bytes, 2, QLocale::c());
}

// Keeps the tier beside the choice because sorting needs the number and Quality is given only the
// label made from it. A tier of 0 means the resolution is not known.
struct VideoRung {
  int tier = 0;
  downloads::Quality quality;
};

// Fills what audio and video choices have in common. The caller still has to set label, media
// type, bit rate and the audio-only or video-only mark.
downloads::Quality baseQuality(const Json& format, const QString& formatId, std::optional<bool> isYouTube) {
  downloads::Quality quality;
  quality.size = sizeText(format);
  quality.encryptedUrl = kRawKeyPrefix + formatId;
  quality.isYouTube = isYouTube;
  quality.vcodec = text(format, "vcodec");
  quality.acodec = text(format, "acodec");
  quality.fps = amount(format, "fps");
  quality.filesizeBytes = sizeBytes(format);
  return quality;
}

// The label is also the key by which formatChoices merges formats, so two formats with equal
// labels become one choice. Tier 1080 at 59.94 fps gives "1080p60", at 30 or 29.97 fps "1080p".
// Without a tier the note, the extension and finally the format id serve as label.
QString videoLabel(const Json& format, int tier, const QString& formatId) {
  if (tier > 0) {
    const double fps = amount(format, "fps").value_or(0);
    return QString::number(tier) + QLatin1Char('p') + (fps > 30 ? QString::number(std::lround(fps)) : QString());
  }
  if (const auto note = text(format, "format_note")) return *note;
  if (const auto extension = text(format, "ext")) return extension->toUpper();
  return formatId;
}

QString audioLabel(const Json& format, std::optional<double> bitrate) {
  // Upper case is applied before bit rate and language are added, so an m4a at 129.47 in "en"
  // reads "M4A · 129kbps · en".
  QString label = text(format, "ext").value_or(text(format, "acodec").value_or(QStringLiteral("audio"))).toUpper();
  if (bitrate && *bitrate > 0) label += QStringLiteral(" · %1kbps").arg(std::lround(*bitrate));
  if (const auto language = text(format, "language")) label += QStringLiteral(" · ") + *language;
  return label;
}

struct FormatChoices {
  QList<downloads::Quality> qualities;
  QList<downloads::AudioFormatEntry> audioEntries;
};

// Runs over the formats twice, first to find HLS manifests with separate audio, then to build the
// choices. The result lists "Best Available", then video, then audio. A missing or malformed list
// gives no choices at all.
FormatChoices formatChoices(const Json& info, std::optional<bool> isYouTube) {
  FormatChoices choices;
  const Json* formats = infoMember(info, "formats");
  if (!formats || !formats->is_array()) return choices;

  // HLS ladders with audio renditions of their own. A variant whose master playlist names no
  // codecs (ffmpeg leaves them out of stream-copied variants) is listed with an unknown audio
  // codec, yet its sound is the rendition's: it is a video stream to be joined with one.
  QSet<QString> manifestsWithAudio;
  // This needs a pass of its own, because a variant may be listed before the audio rendition that
  // decides how it is treated.
  for (const Json& format : *formats) {
    const std::optional<QString> protocol = text(format, "protocol");
    const std::optional<QString> manifest = text(format, "manifest_url");
    // A rendition states that it has no video and does not state that it has no audio; an unnamed
    // audio codec is enough.
    if (protocol && protocol->startsWith(QLatin1String("m3u8")) && manifest && lacks(format, "vcodec") &&
        !lacks(format, "acodec")) {
      manifestsWithAudio.insert(*manifest);
    }
  }
  const auto soundFromRendition = [&manifestsWithAudio](const Json& format) {
    const std::optional<QString> protocol = text(format, "protocol");
    const std::optional<QString> manifest = text(format, "manifest_url");
    // Applies only if the audio codec is absent. A variant that names its codec is believed, and
    // one that says "none" is already covered by lacks.
    return protocol && protocol->startsWith(QLatin1String("m3u8")) && manifest && manifestsWithAudio.contains(*manifest) &&
           !text(format, "acodec") && !lacks(format, "vcodec");
  };

  QList<VideoRung> rungs;
  QHash<QString, qsizetype> rungIndexByLabel;
  QList<downloads::Quality> audio;
  for (const Json& format : *formats) {
    const auto formatId = identifier(format, "format_id");
    // The choice's key is built from the id, so a format without one could not be requested later.
    if (!formatId) continue;
    const bool noVideo = lacks(format, "vcodec");
    const bool noAudio = lacks(format, "acodec") || soundFromRendition(format);
    if (noVideo && noAudio) continue;  // storyboards and the like

    if (noVideo) {
      // For a stream without video the total rate serves when the audio rate is missing. An audio
      // rate of 0 counts as present and is used.
      const std::optional<double> bitrate = amount(format, "abr").has_value() ? amount(format, "abr") : amount(format, "tbr");
      downloads::Quality quality = baseQuality(format, *formatId, isYouTube);
      quality.qualityText = audioLabel(format, bitrate);
      quality.mediaType = downloads::MediaType::audio;
      quality.isAudioOnly = true;
      quality.tbr = bitrate;
      audio.append(quality);
      // Records each audio format in the order yt-dlp gives, unaffected by the sorting below, for
      // AudioTrack::collect in read.
      choices.audioEntries.append({bitrate, text(format, "language"), integer(format, "language_preference")});
      continue;
    }

    const int tier = core::resolutionTierHeight(count(format, "width").value_or(0),
                                                count(format, "height").value_or(0), true,
                                                text(format, "format_note").value_or(QString()));
    downloads::Quality quality = baseQuality(format, *formatId, isYouTube);
    quality.qualityText = videoLabel(format, tier, *formatId);
    quality.mediaType = downloads::MediaType::video;
    // Also true for HLS variants whose sound comes from a rendition, which marks them as needing a
    // separate audio stream.
    quality.isVideoOnly = noAudio;
    quality.tbr = amount(format, "tbr");
    // One choice per label: the format with the highest bit rate (yt-dlp lists the better of
    // equal ones later, so a tie goes to the later one).
    // The index by label keeps a description with thousands of distinct labels linear.
    const auto same = rungIndexByLabel.constFind(quality.qualityText);
    // The stored index stays right because rungs are only appended in this loop; sorting has to
    // wait until the map is no longer used. Of two "720p" formats at 1500 and 2500 the second
    // replaces the first in place, and a missing rate counts as 0.
    if (same == rungIndexByLabel.constEnd()) {
      rungIndexByLabel.insert(quality.qualityText, rungs.size());
      rungs.append({tier, quality});
    } else if (VideoRung& rung = rungs[*same]; quality.tbr.value_or(0) >= rung.quality.tbr.value_or(0)) {
      rung.quality = quality;
    }
  }

  // Highest tier first, higher frame rate first within a tier, unknown sizes last.
  std::stable_sort(rungs.begin(), rungs.end(), [](const VideoRung& a, const VideoRung& b) {
    // Rungs without a known resolution have tier 0 and so sort last. The sort is stable: rungs
    // equal in tier and frame rate keep the order in which their labels first appeared.
    if (a.tier != b.tier) return a.tier > b.tier;
    return a.quality.fps.value_or(0) > b.quality.fps.value_or(0);
  });
  std::stable_sort(audio.begin(), audio.end(),
                   [](const downloads::Quality& a, const downloads::Quality& b) { return a.tbr.value_or(0) > b.tbr.value_or(0); });

  // Offered only when there is at least one video choice, so a source with audio alone does not
  // get it. Size and codecs stay unset, as no particular format is named.
  if (!rungs.isEmpty()) {
    downloads::Quality best;
    best.qualityText = QStringLiteral("Best Available");
    best.encryptedUrl = kBestKey;
    best.mediaType = downloads::MediaType::video;
    best.isYouTube = isYouTube;
    choices.qualities.append(best);
  }
  for (const VideoRung& rung : rungs) choices.qualities.append(rung.quality);
  choices.qualities.append(audio);
  return choices;
}

// Reads an object that maps language codes to lists of variants. A language with an empty list
// still yields a track.
QList<downloads::SubtitleTrackInfo> subtitleTracks(const Json& info, const char* key, bool automatic) {
  QList<downloads::SubtitleTrackInfo> tracks;
  const Json* languages = infoMember(info, key);
  if (!languages || !languages->is_object()) return tracks;
  for (const auto& entry : languages->items()) {
    const QString code = QString::fromStdString(entry.key()).trimmed();
    // YouTube lists the chat replay of a live stream among the subtitles.
    if (code.isEmpty() || code == QLatin1String("live_chat")) continue;
    QString languageName;
    if (entry.value().is_array()) {
      for (const Json& variant : entry.value()) {
        // The first variant with a name supplies the display name; if none has one, the language
        // code is used.
        if (const auto name = text(variant, "name")) {
          languageName = *name;
          break;
        }
      }
    }
    tracks.append({code, languageName.isEmpty() ? code : languageName, automatic});
  }
  return tracks;
}

// The "auto:" part of the key keeps the two kinds apart when a language has both:
// "ytdlp:subtitle:en" and "ytdlp:subtitle:auto:en".
downloads::Quality subtitleQuality(const downloads::SubtitleTrackInfo& track, std::optional<bool> isYouTube) {
  downloads::Quality quality;
  quality.qualityText = track.displayName();
  quality.size = track.isAutoGenerated ? QStringLiteral("Auto-generated") : QStringLiteral("Original subtitle");
  quality.encryptedUrl =
      kSubtitleKeyPrefix + (track.isAutoGenerated ? QStringLiteral("auto:") : QString()) + track.lang;
  quality.mediaType = downloads::MediaType::subtitle;
  quality.isYouTube = isYouTube;
  return quality;
}

QList<downloads::ChapterInfo> chaptersOf(const Json& info) {
  QList<downloads::ChapterInfo> chapters;
  const Json* list = infoMember(info, "chapters");
  if (!list || !list->is_array()) return chapters;
  for (const Json& chapter : *list) {
    if (!chapter.is_object()) continue;
    // A chapter with gaps is kept, with an empty title and 0 for a missing time, so consumers
    // cannot take an end after the start for granted.
    chapters.append({text(chapter, "title").value_or(QString()), seconds(chapter, "start_time").value_or(0),
                     seconds(chapter, "end_time").value_or(0)});
  }
  return chapters;
}

QString resolutionOf(const Json& format) {
  const auto width = count(format, "width");
  const auto height = count(format, "height");
  // Both dimensions are needed for "1920x1080". With only one known, the resolution text is tried
  // and then the format id; "audio only" is passed over because it is not a resolution.
  if (width && height) return QStringLiteral("%1x%2").arg(*width).arg(*height);
  if (const auto resolution = text(format, "resolution"); resolution && *resolution != QLatin1String("audio only")) {
    return *resolution;
  }
  return identifier(format, "format_id").value_or(QString());
}

downloads::GalleryItem galleryItemOf(const Json& entry, qsizetype index) {
  downloads::GalleryItem item;
  // The index counts from 0, so the first entry without an id becomes "1".
  item.id = identifier(entry, "id").value_or(QString::number(index + 1));
  item.thumbnail = thumbnailOf(entry);
  item.label = text(entry, "title");
  QList<const Json*> formats;
  if (const Json* list = infoMember(entry, "formats"); list && list->is_array()) {
    for (const Json& format : *list) formats.append(&format);
  }
  // An entry without a format list is read as if it were a single format, using its own address,
  // extension and size. The pointers refer into the entry and do not outlive this call.
  if (formats.isEmpty()) formats.append(&entry);
  bool allImages = true;
  for (const Json* format : formats) {
    const auto address = text(*format, "url");
    if (!address) continue;
    // Comes after the address check, so a format that cannot be fetched has no say in the media
    // type.
    allImages = allImages && isImageFormat(*format);
    item.resources.append({resolutionOf(*format), *address});
  }
  // An entry without any usable address would leave allImages true, hence the second condition;
  // such an item counts as video.
  item.mediaType = allImages && !item.resources.isEmpty() ? downloads::MediaType::image : downloads::MediaType::video;
  return item;
}

std::optional<QDateTime> uploadDateOf(const Json& info) {
  const auto value = text(info, "upload_date");
  if (!value) return std::nullopt;
  const QDate date = QDate::fromString(*value, QStringLiteral("yyyyMMdd"));
  if (!date.isValid()) return std::nullopt;
  // Midnight in UTC keeps the calendar day independent of the local time zone: "20240131" is
  // 2024-01-31 00:00 UTC.
  return QDateTime(date, QTime(0, 0), Qt::UTC);
}

std::optional<QDateTime> epochOf(const Json& info, const char* key) {
  // Negative values are allowed, for moments before 1970. The bounds also limit the product
  // rounded below: 1700000000.5 becomes 1700000000500 milliseconds.
  const auto since = numberWithin(info, key, -kLargestSeconds, kLargestSeconds);
  if (!since) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(std::llround(*since * 1000), Qt::UTC);
}

}  // namespace

core::Result<downloads::VideoInfo> YtDlpInfoReader::read(const QByteArray& json, const QString& url) {
  // A parse that comes to nothing is not checked here; the JSON overload turns it into a failure.
  return read(core::readOutsideOrderedJsonOverflowsAsNull(core::outsideJsonText(json)), url);
}

// Fails only when the description is not an object; a missing field leaves its default or a
// fallback. The address is settled first, because title and platform are derived from it.
core::Result<downloads::VideoInfo> YtDlpInfoReader::read(const Json& info, const QString& url) {
  if (info.is_discarded() || !info.is_object()) {
    return core::Result<downloads::VideoInfo>::failure(
        core::AppException::download(QStringLiteral("yt-dlp gave no media description"), url));
  }
  downloads::VideoInfo video;
  // The caller's address wins; the one in the description is used only when the caller gives none.
  video.url = url.isEmpty() ? text(info, "webpage_url").value_or(QString()) : url;
  if (flag(info, "direct").value_or(false)) video.resolvedMediaUrl = text(info, "url");
  // Falls back from title to full title, id and finally the address.
  video.title = text(info, "title")
                    .value_or(text(info, "fulltitle").value_or(identifier(info, "id").value_or(video.url)));
  video.thumbnail = thumbnailOf(info);
  video.extractor = text(info, "extractor");
  video.description = text(info, "description");
  if (const auto length = seconds(info, "duration")) {
    // The factor turns seconds into whole microseconds: 12.5 becomes 12,500,000.
    video.duration = downloads::Duration(std::llround(*length * 1'000'000));
  }
  const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(video.url);
  // For a site the detector does not know, yt-dlp's extractor name is shown, and the name of the
  // unknown platform only if that is missing as well.
  video.platform = platform != core::VideoPlatform::unknown ? core::name(platform)
                                                            : video.extractor.value_or(core::name(platform));
  video.uploader = text(info, "uploader").has_value() ? text(info, "uploader") : text(info, "channel");
  video.viewCount = count(info, "view_count");
  video.uploadDate = uploadDateOf(info);
  video.downloadMethod = QStringLiteral("ytdlp");
  video.chapters = chaptersOf(info);
  video.isLive = flag(info, "is_live").value_or(false);
  video.liveStatus = text(info, "live_status");
  video.releaseTimestamp = epochOf(info, "release_timestamp");
  video.availability = text(info, "availability");
  video.mediaId = identifier(info, "id");
  video.availableSubtitles = subtitleTracks(info, "subtitles", false);
  video.availableAutoSubtitles = subtitleTracks(info, "automatic_captions", true);

  // Either true or unset, never false: other platforms leave the field empty.
  const std::optional<bool> isYouTube =
      platform == core::VideoPlatform::youtube ? std::optional<bool>(true) : std::nullopt;
  const FormatChoices choices = formatChoices(info, isYouTube);
  video.availableQualities = choices.qualities;
  // Subtitles follow the media choices, the supplied ones before the automatic ones.
  for (const downloads::SubtitleTrackInfo& track : video.availableSubtitles) {
    video.availableQualities.append(subtitleQuality(track, isYouTube));
  }
  for (const downloads::SubtitleTrackInfo& track : video.availableAutoSubtitles) {
    video.availableQualities.append(subtitleQuality(track, isYouTube));
  }
  video.availableAudioTracks = downloads::AudioTrack::collect(choices.audioEntries);

  const QString type = text(info, "_type").value_or(QString());
  const Json* entries = infoMember(info, "entries");
  if ((type == QLatin1String("playlist") || type == QLatin1String("multi_video")) && entries && entries->is_array()) {
    QList<downloads::GalleryItem> items;
    for (const Json& entry : *entries) {
      // Passing the number of items so far, not the position in the list, keeps fallback ids
      // without gaps when an entry that is not an object is skipped.
      if (entry.is_object()) items.append(galleryItemOf(entry, items.size()));
    }
    // A playlist without a usable entry leaves the gallery fields untouched, and the result is
    // still a success. The first item lends its thumbnail only if the playlist has none itself.
    if (!items.isEmpty()) {
      video.galleryItems = items;
      if (!video.thumbnail) video.thumbnail = items.first().thumbnail;
    }
  }
  return core::Result<downloads::VideoInfo>::success(video);
}

}  // namespace app::engines
