/*
 * Turns link previews and their link kinds into text, JSON, hashes and altered copies. Both
 * toString functions and toJson take the kind's name from one table, so the logged and the stored
 * spelling stay the same. Nothing here changes a preview in place: copyWith edits a copy, while
 * hash and toJson only read the fields.
 */
#include "features/downloads/records/video_preview.h"

#include "core/errors/text_form.h"

#include <array>

namespace app::downloads {

namespace {

// Entries follow the declaration order of UrlType, because name() indexes by the enumerator's
// number: live is 3 and reads "live". A new enumerator needs its entry at the same position.
constexpr std::array<const char*, 7> kUrlTypeNames{"video", "playlist", "channel", "live", "search", "notUrl",
                                                   "unknown"};

// An absent text becomes JSON null, while a present but empty one stays "", so the two can be told
// apart when read back.
nlohmann::ordered_json textOrNull(const std::optional<QString>& text) {
  if (!text) return nullptr;
  return text->toStdString();
}

}  // namespace

QString name(UrlType type) { return QString::fromLatin1(kUrlTypeNames[static_cast<std::size_t>(type)]); }

QString toString(UrlType type) { return QStringLiteral("UrlType.") + name(type); }

std::size_t VideoPreview::hash() const {
  // The start is reduced to its tick count for hashing. The ten parts are the same fields
  // operator== compares, so equal previews hash alike.
  const std::optional<qint64> start = startTimestamp ? std::optional<qint64>(startTimestamp->count()) : std::nullopt;
  std::size_t seed = 0x9e7;
  for (const std::size_t part :
       {core::hashOf(rawUrl), core::hashOf(platform), core::hashOf(urlType), core::hashOf(itemId), core::hashOf(title),
        core::hashOf(uploader), core::hashOf(thumbnailUrl), core::hashOf(start), core::hashOf(playlistId),
        core::hashOf(hasFetchedMetadata)}) {
    seed = core::hashCombine(seed, part);
  }
  return seed;
}

QString VideoPreview::toString() const {
  return QStringLiteral("VideoPreview(") + name(platform) + QLatin1Char('/') + name(urlType) +
         QLatin1String(", id=") + itemId.value_or(QStringLiteral("null")) + QLatin1String(", title=") +
         title.value_or(QStringLiteral("null")) + QLatin1String(", thumb=") +
         (thumbnailUrl ? QLatin1String("true") : QLatin1String("false")) + QLatin1String(", fetched=") +
         (hasFetchedMetadata ? QLatin1String("true") : QLatin1String("false")) + QLatin1Char(')');
}

VideoPreview VideoPreview::copyWith(const VideoPreviewChanges& changes) const {
  VideoPreview copy = *this;
  if (changes.rawUrl) copy.rawUrl = *changes.rawUrl;
  if (changes.urlType) copy.urlType = *changes.urlType;
  // An absent change means keep, so a thumbnail can be replaced here but not removed.
  if (changes.thumbnailUrl) copy.thumbnailUrl = *changes.thumbnailUrl;
  return copy;
}

nlohmann::ordered_json VideoPreview::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["rawUrl"] = rawUrl.toStdString();
  json["platform"] = name(platform).toStdString();
  json["urlType"] = name(urlType).toStdString();
  json["itemId"] = textOrNull(itemId);
  json["title"] = textOrNull(title);
  json["uploader"] = textOrNull(uploader);
  json["thumbnailUrl"] = textOrNull(thumbnailUrl);
  // Both branches are wrapped because the conditional operator finds no common type for an integer
  // and nullptr.
  json["startTimestampMicros"] = startTimestamp ? nlohmann::ordered_json(static_cast<std::int64_t>(startTimestamp->count()))
                                                : nlohmann::ordered_json(nullptr);
  json["playlistId"] = textOrNull(playlistId);
  json["hasFetchedMetadata"] = hasFetchedMetadata;
  return json;
}

}  // namespace app::downloads
