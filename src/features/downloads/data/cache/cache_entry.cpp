/*
 * Turns cached analyses into JSON and back, as an object, as text, or as one document that maps
 * keys to entries. Writing spells out missing optional values as null. Reading meets in
 * cacheEntryFromJsonOrThrow, a template because fromJson hands it ordered JSON and fromJsonText
 * the unordered kind. Its helpers throw on a bad field, and both entry points turn the throw into
 * a failed Result. decodeCacheDocument counts and skips entries that fail, so one bad entry does
 * not cost the rest.
 */
#include "features/downloads/public/data/cache/cache_entry.h"
#include "core/utils/outside_json.h"

#include "core/database/database_errors.h"
#include "features/engines/public/youtube/youtube_attempt_policy.h"

#include <nlohmann/json.hpp>

#include <QtCore/QUrl>

#include <chrono>
#include <limits>
#include <memory>

namespace app::downloads {
namespace {

using CacheEntryJson = nlohmann::ordered_json;

// Thrown inside this unit only; fromJson turns it into a failure.
struct CacheEntryRejected {
  // Becomes the text of the FormatException that the caller of fromJson or fromJsonText receives.
  QString message;
};

// Does not return, so the helpers below can use a value right after their check without a branch
// for the failed case.
[[noreturn]] void cacheEntryReject(const QString& message) { throw CacheEntryRejected{message}; }

// Puts the JSON key into the message: for "fps" it reads: Cached analysis field "fps" has the
// wrong type.
[[noreturn]] void cacheEntryWrongType(const char* key) {
  cacheEntryReject(QStringLiteral("Cached analysis field \"%1\" has the wrong type").arg(QLatin1String(key)));
}

QString cacheEntryQ(const std::string& text) { return QString::fromStdString(text); }
std::string cacheEntryS(const QString& text) { return text.toStdString(); }

// A missing text becomes null and an empty text becomes "", so the two stay distinct after a round
// trip through cacheEntryTextOrNull.
CacheEntryJson cacheEntryOptionalText(const std::optional<QString>& text) { return text ? CacheEntryJson(cacheEntryS(*text)) : CacheEntryJson(); }

// Treats an absent key and an explicit null alike, which is what lets the writer emit null for
// missing values. The pointer leads into the given object, so it is valid only while that object
// lives unchanged.
template <typename J>
const J* cacheEntryMember(const J& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Missing or null gives no value, but a number or other type rejects the whole entry instead of
// being read as missing.
template <typename J>
std::optional<QString> cacheEntryTextOrNull(const J& object, const char* key) {
  const J* value = cacheEntryMember(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) cacheEntryWrongType(key);
  return cacheEntryQ(value->template get<std::string>());
}

// The fallback stands in for a missing or null member only; an empty string that is present is
// returned as it is.
template <typename J>
QString cacheEntryText(const J& object, const char* key, const QString& fallback = {}) {
  return cacheEntryTextOrNull(object, key).value_or(fallback);
}

// Strict about the type: 0, 1 or "true" rejects the entry, while a missing or null member gives
// the fallback.
template <typename J>
bool cacheEntryBool(const J& object, const char* key, bool fallback) {
  const J* value = cacheEntryMember(object, key);
  if (!value) return fallback;
  if (!value->is_boolean()) cacheEntryWrongType(key);
  return value->template get<bool>();
}

// Keeps three states apart: true, false and not known.
template <typename J>
std::optional<bool> cacheEntryBoolOrNull(const J& object, const char* key) {
  const J* value = cacheEntryMember(object, key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) cacheEntryWrongType(key);
  return value->template get<bool>();
}

template <typename J>
std::optional<qint64> cacheEntryInteger(const J& object, const char* key) {
  const J* value = cacheEntryMember(object, key);
  if (!value) return std::nullopt;
  // The JSON parser stores non-negative whole numbers as unsigned, so this branch takes the usual
  // sizes and counts, and the signed read below takes values such as -5.
  if (value->is_number_unsigned()) {
    // 9223372036854775807 still fits; one more would not fit the signed type, so it is rejected
    // before the cast.
    if (value->template get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) cacheEntryWrongType(key);
    return qint64(value->template get<std::uint64_t>());
  }
  // Floating-point values are refused even when whole: 12 is read, 12.0 rejects the entry.
  if (!value->is_number_integer()) cacheEntryWrongType(key);
  return value->template get<qint64>();
}

template <typename J>
std::optional<double> cacheEntryReal(const J& object, const char* key) {
  const J* value = cacheEntryMember(object, key);
  if (!value) return std::nullopt;
  // Integers are accepted too, so an fps written as 30 reads as 30.0.
  if (!value->is_number()) cacheEntryWrongType(key);
  return value->template get<double>();
}

// An array member: none when absent or null.
template <typename J>
const J* cacheEntryArray(const J& object, const char* key) {
  const J* value = cacheEntryMember(object, key);
  if (value && !value->is_array()) cacheEntryWrongType(key);
  return value;
}

// Elements have no name of their own, so the key passed in is that of the surrounding array, and
// the message names that array.
template <typename J>
const J& cacheEntryObjectElement(const J& element, const char* key) {
  if (!element.is_object()) cacheEntryWrongType(key);
  return element;
}

// Local time without a zone suffix, to the millisecond.
QString cacheEntryTimeText(const QDateTime& time) {
  // cacheEntryParseTime reads a text without a suffix as local time, so the missing zone here and
  // the local reading there have to change together.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// A text that does carry a zone or offset is honoured and then converted, so the result is local
// time either way.
std::optional<QDateTime> cacheEntryParseTime(const QString& text) {
  const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  return parsed.toLocalTime();
}

template <typename J>
QDateTime cacheEntryRequiredTime(const J& object, const char* key) {
  const J* value = cacheEntryMember(object, key);
  // Unlike the optional readers, a missing or null member is an error here and is reported as a
  // wrong type.
  if (!value || !value->is_string()) cacheEntryWrongType(key);
  const std::optional<QDateTime> time = cacheEntryParseTime(cacheEntryQ(value->template get<std::string>()));
  if (!time) cacheEntryReject(QStringLiteral("Cached analysis time \"%1\" is not a date").arg(QLatin1String(key)));
  return *time;
}

// Upload dates and release times keep their own zone; an unreadable text is no time.
template <typename J>
std::optional<QDateTime> cacheEntryLenientTime(const J& object, const char* key) {
  const std::optional<QString> text = cacheEntryTextOrNull(object, key);
  if (!text) return std::nullopt;
  const QDateTime parsed = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
  if (parsed.isValid()) return parsed;
  // Second chance for a text that reads only as a date. It stands for the start of that day in
  // local time, which startOfDay finds even on a day whose midnight is skipped by a clock change.
  const QDate date = QDate::fromString(text->trimmed(), Qt::ISODate);
  if (date.isValid()) return date.startOfDay();
  return std::nullopt;
}

// An invalid time is written as null, just like a missing one, so it reads back as no time. The
// ISO form keeps a UTC or offset suffix, which cacheEntryLenientTime leaves unconverted when it
// reads the text.
CacheEntryJson cacheEntryTimeJson(const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return CacheEntryJson();
  return cacheEntryS(time->toString(Qt::ISODateWithMs));
}

QString cacheEntryMediaTypeName(MediaType type) {
  switch (type) {
    case MediaType::video: return QStringLiteral("video");
    case MediaType::audio: return QStringLiteral("audio");
    case MediaType::image: return QStringLiteral("image");
    case MediaType::subtitle: return QStringLiteral("subtitle");
  }
  // Reached only by a value outside the enumerators; video is also what cacheEntryMediaType
  // assumes for names it does not know.
  return QStringLiteral("video");
}

template <typename J>
MediaType cacheEntryMediaType(const J& object) {
  const std::optional<QString> text = cacheEntryTextOrNull(object, "mediaType");
  // An empty optional equals none of these texts, so a missing type falls through to video, as
  // does an unknown name. Only a member that is not a string rejects the entry.
  if (text == QLatin1String("audio")) return MediaType::audio;
  if (text == QLatin1String("image")) return MediaType::image;
  if (text == QLatin1String("subtitle")) return MediaType::subtitle;
  return MediaType::video;
}

// --- writing --------------------------------------------------------------------------------

CacheEntryJson cacheEntryQualityToJson(const Quality& quality) {
  CacheEntryJson out = CacheEntryJson::object();
  out["qualityText"] = cacheEntryS(quality.qualityText);
  out["size"] = cacheEntryS(quality.size);
  out["encryptedUrl"] = cacheEntryS(quality.encryptedUrl);
  out["mediaType"] = cacheEntryS(cacheEntryMediaTypeName(quality.mediaType));
  // Null keeps "not known" apart from false, and cacheEntryBoolOrNull restores it as an empty
  // optional.
  out["isYouTube"] = quality.isYouTube ? CacheEntryJson(*quality.isYouTube) : CacheEntryJson();
  out["conversionKey"] = cacheEntryOptionalText(quality.conversionKey);
  out["vcodec"] = cacheEntryOptionalText(quality.vcodec);
  out["acodec"] = cacheEntryOptionalText(quality.acodec);
  out["fps"] = quality.fps ? CacheEntryJson(*quality.fps) : CacheEntryJson();
  out["isVideoOnly"] = quality.isVideoOnly;
  out["isAudioOnly"] = quality.isAudioOnly;
  out["tbr"] = quality.tbr ? CacheEntryJson(*quality.tbr) : CacheEntryJson();
  out["filesizeBytes"] = quality.filesizeBytes ? CacheEntryJson(*quality.filesizeBytes) : CacheEntryJson();
  return out;
}

CacheEntryJson cacheEntrySubtitleToJson(const SubtitleTrackInfo& track) {
  CacheEntryJson out = CacheEntryJson::object();
  out["lang"] = cacheEntryS(track.lang);
  out["langName"] = cacheEntryS(track.langName);
  out["isAutoGenerated"] = track.isAutoGenerated;
  return out;
}

CacheEntryJson cacheEntryVideoInfoToJson(const VideoInfo& info) {
  CacheEntryJson out = CacheEntryJson::object();
  // Stamps the entry with the current schema, so that cacheEntryVideoInfoFromJson skips its checks
  // for older metadata when reading it back.
  out["metadataSchemaVersion"] = CacheEntry::kMetadataSchemaVersion;
  out["url"] = cacheEntryS(info.url);
  out["resolvedMediaUrl"] = cacheEntryOptionalText(info.resolvedMediaUrl);
  out["title"] = cacheEntryS(info.title);
  out["description"] = cacheEntryOptionalText(info.description);
  out["thumbnail"] = cacheEntryOptionalText(info.thumbnail);
  // Stored as whole seconds; any fraction is cut off rather than rounded, so 61.9 seconds would be
  // written as 61.
  out["duration"] = info.duration ? CacheEntryJson(qint64(std::chrono::duration_cast<std::chrono::seconds>(*info.duration).count()))
                                  : CacheEntryJson();
  out["platform"] = cacheEntryS(info.platform);
  out["uploader"] = cacheEntryOptionalText(info.uploader);
  out["viewCount"] = info.viewCount ? CacheEntryJson(*info.viewCount) : CacheEntryJson();
  out["uploadDate"] = cacheEntryTimeJson(info.uploadDate);
  out["extractor"] = cacheEntryOptionalText(info.extractor);
  out["downloadMethod"] = cacheEntryS(info.downloadMethod);
  if (info.author) {
    CacheEntryJson author = CacheEntryJson::object();
    author["username"] = cacheEntryS(info.author->username);
    author["fullName"] = cacheEntryOptionalText(info.author->fullName);
    author["avatar"] = cacheEntryOptionalText(info.author->avatar);
    out["author"] = std::move(author);
  } else {
    // Written as null so that the reader leaves the author empty; an empty object would come back
    // as an author with an empty name.
    out["author"] = CacheEntryJson();
  }
  CacheEntryJson qualities = CacheEntryJson::array();
  for (const Quality& quality : info.availableQualities) qualities.push_back(cacheEntryQualityToJson(quality));
  out["qualities"] = std::move(qualities);
  // No gallery is null, while a gallery without items is an empty array. The reader keeps this
  // difference, so the two must not be merged.
  if (info.galleryItems) {
    CacheEntryJson items = CacheEntryJson::array();
    for (const GalleryItem& item : *info.galleryItems) {
      CacheEntryJson entry = CacheEntryJson::object();
      entry["id"] = cacheEntryS(item.id);
      entry["mediaType"] = cacheEntryS(cacheEntryMediaTypeName(item.mediaType));
      entry["thumbnail"] = cacheEntryOptionalText(item.thumbnail);
      entry["label"] = cacheEntryOptionalText(item.label);
      CacheEntryJson resources = CacheEntryJson::array();
      for (const Resource& resource : item.resources) {
        CacheEntryJson r = CacheEntryJson::object();
        r["resolution"] = cacheEntryS(resource.resolution);
        r["encryptedUrl"] = cacheEntryS(resource.encryptedUrl);
        resources.push_back(std::move(r));
      }
      entry["resources"] = std::move(resources);
      items.push_back(std::move(entry));
    }
    out["galleryItems"] = std::move(items);
  } else {
    out["galleryItems"] = CacheEntryJson();
  }
  CacheEntryJson chapters = CacheEntryJson::array();
  for (const ChapterInfo& chapter : info.chapters) {
    CacheEntryJson c = CacheEntryJson::object();
    c["title"] = cacheEntryS(chapter.title);
    c["startTime"] = chapter.startTime;
    c["endTime"] = chapter.endTime;
    chapters.push_back(std::move(c));
  }
  out["chapters"] = std::move(chapters);
  out["isLive"] = info.isLive;
  out["liveStatus"] = cacheEntryOptionalText(info.liveStatus);
  out["releaseTimestamp"] = cacheEntryTimeJson(info.releaseTimestamp);
  out["availability"] = cacheEntryOptionalText(info.availability);
  out["youtubeExtractionReceipt"] = info.youtubeExtractionReceipt ? info.youtubeExtractionReceipt->toJson() : CacheEntryJson();
  CacheEntryJson tracks = CacheEntryJson::array();
  for (const AudioTrack& track : info.availableAudioTracks) {
    CacheEntryJson t = CacheEntryJson::object();
    t["code"] = cacheEntryS(track.code);
    t["isOriginal"] = track.isOriginal;
    t["bestAbr"] = track.bestAbr ? CacheEntryJson(*track.bestAbr) : CacheEntryJson();
    tracks.push_back(std::move(t));
  }
  out["availableAudioTracks"] = std::move(tracks);
  CacheEntryJson subtitles = CacheEntryJson::array();
  for (const SubtitleTrackInfo& track : info.availableSubtitles) subtitles.push_back(cacheEntrySubtitleToJson(track));
  out["availableSubtitles"] = std::move(subtitles);
  CacheEntryJson automatic = CacheEntryJson::array();
  for (const SubtitleTrackInfo& track : info.availableAutoSubtitles) automatic.push_back(cacheEntrySubtitleToJson(track));
  out["availableAutoSubtitles"] = std::move(automatic);
  return out;
}

// The receipt reader takes the ordered form.
const CacheEntryJson& cacheEntryOrdered(const CacheEntryJson& value) { return value; }
// The unordered value is written out and parsed again to get the ordered type, a full copy; the
// overload above returns its argument without copying. The overload is picked by the JSON type the
// reading template runs with.
CacheEntryJson cacheEntryOrdered(const nlohmann::json& value) { return CacheEntryJson::parse(value.dump()); }

// --- reading --------------------------------------------------------------------------------

template <typename J>
Quality cacheEntryQualityFromJson(const J& object) {
  // Absent members fall back to empty texts, empty optionals or false, so a quality with few
  // fields still loads; a member of the wrong type rejects the whole entry.
  Quality quality;
  quality.qualityText = cacheEntryText(object, "qualityText");
  quality.size = cacheEntryText(object, "size");
  quality.encryptedUrl = cacheEntryText(object, "encryptedUrl");
  quality.mediaType = cacheEntryMediaType(object);
  quality.isYouTube = cacheEntryBoolOrNull(object, "isYouTube");
  quality.conversionKey = cacheEntryTextOrNull(object, "conversionKey");
  quality.vcodec = cacheEntryTextOrNull(object, "vcodec");
  quality.acodec = cacheEntryTextOrNull(object, "acodec");
  quality.fps = cacheEntryReal(object, "fps");
  quality.isVideoOnly = cacheEntryBool(object, "isVideoOnly", false);
  quality.isAudioOnly = cacheEntryBool(object, "isAudioOnly", false);
  quality.tbr = cacheEntryReal(object, "tbr");
  quality.filesizeBytes = cacheEntryInteger(object, "filesizeBytes");
  return quality;
}

// The default for the automatic flag comes from the caller, because a track without the flag is
// judged by the list it stands in. A missing or null list gives no tracks.
template <typename J>
QList<SubtitleTrackInfo> cacheEntrySubtitlesFromJson(const J& object, const char* key, bool automaticByDefault) {
  QList<SubtitleTrackInfo> tracks;
  if (const J* array = cacheEntryArray(object, key)) {
    for (const J& element : *array) {
      const J& track = cacheEntryObjectElement(element, key);
      tracks.append({cacheEntryText(track, "lang"), cacheEntryText(track, "langName"),
                     cacheEntryBool(track, "isAutoGenerated", automaticByDefault)});
    }
  }
  return tracks;
}

// More lenient than the other text fields: a title that is not a string is kept as its JSON text,
// so 42 becomes "42" instead of rejecting the entry.
template <typename J>
QString cacheEntryTitleText(const J& object) {
  const J* value = cacheEntryMember(object, "title");
  if (!value) return {};
  if (value->is_string()) return cacheEntryQ(value->template get<std::string>());
  return cacheEntryQ(value->dump());
}

// Which legacy rules look at the qualities: any gallery-dl key, any video, any image.
struct CacheEntryLegacyShape {
  bool gallery = false;
  bool video = false;
  bool image = false;
};

// Passes over members of the wrong type without complaint, since it only gathers evidence for the
// legacy checks. If the entry gets past those, the strict readers that follow reject such members.
template <typename J>
CacheEntryLegacyShape cacheEntryLegacyShapeOf(const J& info) {
  CacheEntryLegacyShape shape;
  const auto it = info.find("qualities");
  if (it == info.end() || !it->is_array()) return shape;
  for (const J& quality : *it) {
    if (!quality.is_object()) continue;
    const auto url = quality.find("encryptedUrl");
    // A search from the end limited to position 0 can match only at the start, so this tests for
    // the prefix without scanning the rest of the text.
    if (url != quality.end() && url->is_string() && url->template get<std::string>().rfind("gallerydl:", 0) == 0) {
      shape.gallery = true;
    }
    const auto type = quality.find("mediaType");
    if (type != quality.end() && type->is_string()) {
      if (type->template get<std::string>() == "video") shape.video = true;
      if (type->template get<std::string>() == "image") shape.image = true;
    }
  }
  return shape;
}

// The platform is used only when the extractor is missing or null; an extractor that is an empty
// string stays empty. The result is trimmed and in lower case, so " Generic " compares as
// "generic".
template <typename J>
QString cacheEntryLegacyExtractorText(const J& info) {
  const J* value = cacheEntryMember(info, "extractor");
  if (!value) value = cacheEntryMember(info, "platform");
  if (!value) return {};
  const QString text = value->is_string() ? cacheEntryQ(value->template get<std::string>()) : cacheEntryQ(value->dump());
  return text.trimmed().toLower();
}

template <typename J>
VideoInfo cacheEntryVideoInfoFromJson(const J& object) {
  // An entry without a version counts as 0. The title is read ahead of the other fields because
  // the first legacy check needs it.
  const qint64 schema = cacheEntryInteger(object, "metadataSchemaVersion").value_or(0);
  const QString title = cacheEntryTitleText(object);
  if (schema < CacheEntry::kMetadataSchemaVersion) {
    static const QStringList genericTitles{QStringLiteral("download"), QStringLiteral("image"),
                                           QStringLiteral("media"),    QStringLiteral("post"),
                                           QStringLiteral("untitled"), QStringLiteral("video")};
    const CacheEntryLegacyShape shape = cacheEntryLegacyShapeOf(object);
    // All conditions must hold. A gallery-dl video titled " Video " is rejected, as trimming and
    // lower case give "video"; the same entry passes if one quality is an image or the title is a
    // real one.
    if (shape.gallery && shape.video && !shape.image && genericTitles.contains(title.trimmed().toLower())) {
      cacheEntryReject(QStringLiteral("Legacy gallery video metadata is incomplete"));
    }
    // The empty text stands for an entry where both extractor and platform are missing, which
    // counts as generic too.
    static const QStringList genericExtractors{QString(), QStringLiteral("generic"), QStringLiteral("html5"),
                                               QStringLiteral("unknown")};
    const auto method = object.find("downloadMethod");
    // Only yt-dlp entries are tested. A "ytdlp" entry with no extractor and platform "html5" is
    // rejected, one with a specific extractor is kept whatever its platform says.
    if (method != object.end() && method->is_string() && method->template get<std::string>() == "ytdlp" &&
        genericExtractors.contains(cacheEntryLegacyExtractorText(object))) {
      cacheEntryReject(QStringLiteral("Legacy generic yt-dlp metadata needs structured re-extraction"));
    }
  }

  VideoInfo info;
  info.url = cacheEntryText(object, "url");
  info.resolvedMediaUrl = cacheEntryTextOrNull(object, "resolvedMediaUrl");
  info.title = title;
  info.description = cacheEntryTextOrNull(object, "description");
  info.thumbnail = cacheEntryTextOrNull(object, "thumbnail");
  if (const std::optional<qint64> seconds = cacheEntryInteger(object, "duration")) {
    info.duration = std::chrono::duration_cast<Duration>(std::chrono::seconds(*seconds));
  }
  info.platform = cacheEntryText(object, "platform", QStringLiteral("unknown"));
  info.uploader = cacheEntryTextOrNull(object, "uploader");
  info.viewCount = cacheEntryInteger(object, "viewCount");
  info.uploadDate = cacheEntryLenientTime(object, "uploadDate");
  info.extractor = cacheEntryTextOrNull(object, "extractor");
  info.downloadMethod = cacheEntryText(object, "downloadMethod", QStringLiteral("unknown"));
  // An author object may lack any of its members, but an author that is something other than an
  // object rejects the entry.
  if (const J* author = cacheEntryMember(object, "author")) {
    if (!author->is_object()) cacheEntryWrongType("author");
    info.author = Author{cacheEntryText(*author, "username"), cacheEntryTextOrNull(*author, "fullName"),
                         cacheEntryTextOrNull(*author, "avatar")};
  }
  if (const J* qualities = cacheEntryArray(object, "qualities")) {
    for (const J& element : *qualities) {
      info.availableQualities.append(cacheEntryQualityFromJson(cacheEntryObjectElement(element, "qualities")));
    }
  }
  // The optional is set as soon as the array exists, even an empty one, which matches the null and
  // empty array the writer distinguishes.
  if (const J* items = cacheEntryArray(object, "galleryItems")) {
    QList<GalleryItem> gallery;
    for (const J& element : *items) {
      const J& item = cacheEntryObjectElement(element, "galleryItems");
      GalleryItem entry;
      entry.id = cacheEntryText(item, "id");
      entry.mediaType = cacheEntryMediaType(item);
      entry.thumbnail = cacheEntryTextOrNull(item, "thumbnail");
      entry.label = cacheEntryTextOrNull(item, "label");
      if (const J* resources = cacheEntryArray(item, "resources")) {
        for (const J& r : *resources) {
          const J& resource = cacheEntryObjectElement(r, "resources");
          entry.resources.append({cacheEntryText(resource, "resolution"), cacheEntryText(resource, "encryptedUrl")});
        }
      }
      gallery.append(std::move(entry));
    }
    info.galleryItems = std::move(gallery);
  }
  if (const J* chapters = cacheEntryArray(object, "chapters")) {
    for (const J& element : *chapters) {
      const J& chapter = cacheEntryObjectElement(element, "chapters");
      // A chapter without a start or end time gets 0 for it rather than being dropped.
      info.chapters.append({cacheEntryText(chapter, "title"), cacheEntryReal(chapter, "startTime").value_or(0),
                            cacheEntryReal(chapter, "endTime").value_or(0)});
    }
  }
  info.isLive = cacheEntryBool(object, "isLive", false);
  info.liveStatus = cacheEntryTextOrNull(object, "liveStatus");
  info.releaseTimestamp = cacheEntryLenientTime(object, "releaseTimestamp");
  info.availability = cacheEntryTextOrNull(object, "availability");
  // The receipt is optional evidence: if it cannot be read, the analysis is kept without it, where
  // a bad field elsewhere would reject the entry.
  if (const auto receipt = object.find("youtubeExtractionReceipt"); receipt != object.end()) {
    if (std::optional<engines::YouTubeExtractionReceipt> read = engines::YouTubeExtractionReceipt::tryFromJson(cacheEntryOrdered(*receipt))) {
      info.youtubeExtractionReceipt = std::make_shared<const engines::YouTubeExtractionReceipt>(std::move(*read));
    }
  }
  if (const J* tracks = cacheEntryArray(object, "availableAudioTracks")) {
    for (const J& element : *tracks) {
      const J& track = cacheEntryObjectElement(element, "availableAudioTracks");
      AudioTrack audio{cacheEntryText(track, "code"), cacheEntryBool(track, "isOriginal", false),
                       cacheEntryReal(track, "bestAbr")};
      // A track without a code is left out and its neighbours are kept.
      if (!audio.code.isEmpty()) info.availableAudioTracks.append(std::move(audio));
    }
  }
  // The two lists differ in their default: a track without its own flag counts as manual in the
  // first and as automatic in the second.
  info.availableSubtitles = cacheEntrySubtitlesFromJson(object, "availableSubtitles", false);
  info.availableAutoSubtitles = cacheEntrySubtitlesFromJson(object, "availableAutoSubtitles", true);
  return info;
}

// A cover image of the TikWM service is blocked; an analysis that points at one is stale.
bool cacheEntryUsesBlockedTikwmCover(const VideoInfo& info) {
  if (!info.thumbnail) return false;
  // A thumbnail text that strict parsing does not accept is not taken for a blocked cover, so it
  // does not reject the entry.
  const QUrl url(info.thumbnail->trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return false;
  // The host must match in full, in either case, and the path must begin with the cover folder
  // exactly as written. /video/cover/1.jpg on that host counts; /video/play/1.jpg does not.
  return url.host().compare(QLatin1String("www.tikwm.com"), Qt::CaseInsensitive) == 0 &&
         url.path().startsWith(QLatin1String("/video/cover/"));
}

template <typename J>
CacheEntry cacheEntryFromJsonOrThrow(const J& object) {
  // Checked before any lookup so that an array or a bare value gets its own message.
  if (!object.is_object()) cacheEntryReject(QStringLiteral("Cached analysis is not an object"));
  const auto info = object.find("videoInfo");
  if (info == object.end() || !info->is_object()) cacheEntryWrongType("videoInfo");
  CacheEntry entry;
  entry.videoInfo = cacheEntryVideoInfoFromJson(*info);
  if (cacheEntryUsesBlockedTikwmCover(entry.videoInfo)) cacheEntryReject(QStringLiteral("Stale TikWM cover thumbnail cache"));
  entry.extractedAt = cacheEntryRequiredTime(object, "extractedAt");
  entry.lastAccessedAt = cacheEntryRequiredTime(object, "lastAccessedAt");
  // A missing or null savedAt takes the extraction time. One that is present but unreadable still
  // rejects the entry.
  entry.savedAt = cacheEntryMember(object, "savedAt") ? cacheEntryRequiredTime(object, "savedAt") : entry.extractedAt;
  const auto keep = object.find("keepAfterDownload");
  // Anything but a true boolean means false, so a damaged flag costs only the flag and not the
  // entry.
  entry.keepAfterDownload = keep != object.end() && keep->is_boolean() && keep->template get<bool>();
  return entry;
}

}  // namespace

bool CacheEntry::isExpired(const QDateTime& now) const {
  // An entry exactly kFreshSeconds old is still fresh and expires one millisecond later. If the
  // clock was set back, the difference is negative and the entry counts as fresh.
  return extractedAt.msecsTo(now) > kFreshSeconds * 1000;
}

// Leaves extractedAt alone, so being looked up does not make an entry stay fresh for longer.
CacheEntry CacheEntry::copyWithAccess(const QDateTime& now) const {
  CacheEntry copy = *this;
  copy.lastAccessedAt = now;
  return copy;
}

// The three entry times go through cacheEntryTimeText in local form, while the upload and release
// times inside videoInfo keep their own zone.
nlohmann::ordered_json CacheEntry::toJson() const {
  CacheEntryJson out = CacheEntryJson::object();
  out["videoInfo"] = cacheEntryVideoInfoToJson(videoInfo);
  out["extractedAt"] = cacheEntryS(cacheEntryTimeText(extractedAt));
  out["lastAccessedAt"] = cacheEntryS(cacheEntryTimeText(lastAccessedAt));
  out["savedAt"] = cacheEntryS(cacheEntryTimeText(savedAt));
  out["keepAfterDownload"] = keepAfterDownload;
  return out;
}

core::Result<CacheEntry> CacheEntry::fromJson(const nlohmann::ordered_json& object) {
  try {
    return core::Result<CacheEntry>::success(cacheEntryFromJsonOrThrow(object));
  } catch (const CacheEntryRejected& rejected) {
    // CacheEntryRejected is not derived from std::exception and needs its own handler; the one
    // below takes errors from the JSON library and the standard library.
    return core::Result<CacheEntry>::failure(database::FormatException(rejected.message));
  } catch (const std::exception& error) {
    return core::Result<CacheEntry>::failure(database::FormatException(QString::fromUtf8(error.what())));
  }
}

QByteArray CacheEntry::toJsonText() const {
  // Compact output without indentation. Bytes that are not valid UTF-8 are replaced instead of
  // making dump throw, so one broken text does not prevent saving.
  const std::string text = toJson().dump(-1, ' ', false, CacheEntryJson::error_handler_t::replace);
  // Copies the bytes, since the string ends with this function.
  return QByteArray(text.data(), qsizetype(text.size()));
}

core::Result<CacheEntry> CacheEntry::fromJsonText(const QByteArray& text) {
  // Only read, never written back: the unordered form parses markedly faster.
  const nlohmann::json parsed = core::readOutsideJson(core::outsideJsonText(text));
  // A failed parse shows up as a discarded value, not as an exception, so it has to be tested
  // before the value is read.
  if (parsed.is_discarded()) {
    return core::Result<CacheEntry>::failure(database::FormatException(QStringLiteral("Cached analysis is not JSON")));
  }
  try {
    return core::Result<CacheEntry>::success(cacheEntryFromJsonOrThrow(parsed));
  } catch (const CacheEntryRejected& rejected) {
    return core::Result<CacheEntry>::failure(database::FormatException(rejected.message));
  } catch (const std::exception& error) {
    return core::Result<CacheEntry>::failure(database::FormatException(QString::fromUtf8(error.what())));
  }
}

QByteArray encodeCacheDocument(const CacheEntryList& entries) {
  CacheEntryJson document = CacheEntryJson::object();
  // Entries keep the order of the list. If a key occurs twice, the later entry replaces the
  // earlier one and keeps its place.
  for (const auto& [key, entry] : entries) document[cacheEntryS(key)] = entry.toJson();
  const std::string text = document.dump(-1, ' ', false, CacheEntryJson::error_handler_t::replace);
  return QByteArray(text.data(), qsizetype(text.size()));
}

DecodedCacheDocument decodeCacheDocument(const QByteArray& text) {
  DecodedCacheDocument decoded;
  // Parsed in ordered form because the order of the keys becomes the order of the decoded entries.
  const CacheEntryJson document = core::readOutsideOrderedJson(core::outsideJsonText(text));
  // A text that is not a JSON object gives no entries and a dropped count of 0, the same result as
  // an empty document.
  if (document.is_discarded() || !document.is_object()) return decoded;
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (!it.value().is_object()) {
      ++decoded.dropped;
      continue;
    }
    core::Result<CacheEntry> entry = CacheEntry::fromJson(it.value());
    // For {"a": <valid entry>, "b": 5, "c": {}} the result holds a, and dropped is 2: b is not an
    // object and c has no videoInfo.
    if (entry.isFailure()) {
      ++decoded.dropped;
      continue;
    }
    decoded.entries.append({cacheEntryQ(it.key()), *entry.dataOrNull()});
  }
  return decoded;
}

}  // namespace app::downloads
