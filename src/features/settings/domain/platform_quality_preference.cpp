/*
 * Converts one platform's remembered download choice to and from JSON, and keeps such choices in a
 * small map searched by platform. Writing leaves out every unset optional, and reading turns an
 * absent key back into an unset one, so "not overridden" survives a round trip. Reading demands
 * the platform, the quality text and the save time, skips a few descriptive members of the wrong
 * type, and fails on an override of the wrong type.
 */
#include "features/settings/public/domain/platform_quality_preference.h"

#include "core/errors/app_exception.h"
#include "features/settings/domain/json_fields.h"

namespace app::settings {

namespace {

using json::Json;

// Local time without a zone suffix, with milliseconds.
QString savedAtText(const QDateTime& time) {
  // The conversion has to come first: the text carries no zone, and parseSavedAt takes such a text
  // as local time.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Accepts a time with or without milliseconds and answers nothing when neither form parses. A text
// that does carry a zone or offset is converted, so the result is in local time either way.
std::optional<QDateTime> parseSavedAt(const QString& text) {
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(text, Qt::ISODate);
  if (!time.isValid()) return std::nullopt;
  return time.toLocalTime();
}

core::ExceptionPtr invalid(const QString& message) { return core::AppException::validation(message).clone(); }

}  // namespace

// Tests whether each optional is set, not what it holds: subtitlesEnabled set to false is an
// override too. The file type, quality intent and quality target do not count.
bool PlatformQualityPreference::hasFormatOverrides() const {
  return videoCodec || audioCodec || containerFormat || fpsPreference || maxResolution || subtitlesEnabled ||
         subtitlesLanguages || subtitlesFormat || embedSubtitles || includeAutoSubs || writeThumbnail ||
         sponsorBlockEnabled || sponsorBlockAction || sponsorBlockCategories || forceRemux || embedThumbnail ||
         embedMetadata || embedChapters;
}

QString PlatformQualityPreference::toString() const {
  return QStringLiteral("PlatformQualityPreference(platform: ") + core::displayName(platform) +
         QStringLiteral(", quality: ") + qualityText + QStringLiteral(", type: ") + settings::toString(mediaType) +
         (hasFormatOverrides() ? QStringLiteral(" +overrides") : QString()) + QLatin1Char(')');
}

// The object keeps insertion order, so the order of the statements is the order of the stored
// keys. An unset optional writes no key at all, while a flag set to false is written, which keeps
// "off" apart from "not overridden".
nlohmann::ordered_json PlatformQualityPreference::toJson() const {
  Json object = Json::object();
  object["platform"] = json::toStdString(core::name(platform));
  object["qualityText"] = json::toStdString(qualityText);
  object["mediaType"] = json::toStdString(name(mediaType));
  object["savedAt"] = json::toStdString(savedAtText(savedAt));
  if (fileType) object["fileType"] = json::toStdString(name(*fileType));
  if (qualityIntent) object["qualityIntent"] = json::toStdString(name(*qualityIntent));
  if (qualityTarget) object["qualityTarget"] = qualityTarget->toJson();
  // The three helpers write into the object by reference and do nothing for an unset value.
  const auto text = [&object](const char* key, const std::optional<QString>& value) {
    if (value) object[key] = json::toStdString(*value);
  };
  const auto flag = [&object](const char* key, const std::optional<bool>& value) {
    if (value) object[key] = *value;
  };
  const auto list = [&object](const char* key, const std::optional<QStringList>& value) {
    if (value) object[key] = json::textList(*value);
  };
  text("videoCodec", videoCodec);
  text("audioCodec", audioCodec);
  text("containerFormat", containerFormat);
  text("fpsPreference", fpsPreference);
  if (maxResolution) object["maxResolution"] = *maxResolution;
  flag("subtitlesEnabled", subtitlesEnabled);
  list("subtitlesLanguages", subtitlesLanguages);
  text("subtitlesFormat", subtitlesFormat);
  flag("embedSubtitles", embedSubtitles);
  flag("includeAutoSubs", includeAutoSubs);
  flag("writeThumbnail", writeThumbnail);
  flag("sponsorBlockEnabled", sponsorBlockEnabled);
  text("sponsorBlockAction", sponsorBlockAction);
  list("sponsorBlockCategories", sponsorBlockCategories);
  flag("forceRemux", forceRemux);
  flag("embedThumbnail", embedThumbnail);
  flag("embedMetadata", embedMetadata);
  flag("embedChapters", embedChapters);
  return object;
}

// Fills a preference step by step and gives it out only when every step passed; a failure drops
// what was read so far.
core::Result<PlatformQualityPreference> PlatformQualityPreference::fromJson(const nlohmann::ordered_json& object) {
  using R = core::Result<PlatformQualityPreference>;
  if (!object.is_object()) return R::failure(invalid(QStringLiteral("A platform preference is not a JSON object")));

  PlatformQualityPreference preference;
  const std::optional<QString> platform = json::textIfText(object, "platform");
  if (!platform) return R::failure(invalid(QStringLiteral("\"platform\" is not a text")));
  preference.platform = core::VideoPlatforms::fromDbString(*platform);

  const std::optional<QString> qualityText = json::textIfText(object, "qualityText");
  if (!qualityText) return R::failure(invalid(QStringLiteral("\"qualityText\" is missing")));
  preference.qualityText = *qualityText;

  // A missing or non-text media type is no failure; the lookup is then given an empty text.
  preference.mediaType = fromDbString<MediaType>(json::textIfText(object, "mediaType").value_or(QString()));

  const std::optional<QString> savedAt = json::textIfText(object, "savedAt");
  // An absent text and an unparsable one both end as an empty time, so one check covers both.
  const std::optional<QDateTime> time = savedAt ? parseSavedAt(*savedAt) : std::nullopt;
  if (!time) return R::failure(invalid(QStringLiteral("\"savedAt\" is missing or unreadable")));
  preference.savedAt = *time;

  // A file type or intent that is not a text stays unset instead of failing the read.
  if (const auto fileType = json::textIfText(object, "fileType")) {
    preference.fileType = fromDbString<DownloadFileType>(*fileType);
  }
  if (const auto intent = json::textIfText(object, "qualityIntent")) {
    preference.qualityIntent = fromDbString<DownloadQualityIntent>(*intent);
  }
  // A target that is not an object is ignored, but an object that its own parser rejects fails the
  // whole preference.
  if (json::has(object, "qualityTarget") && object.at("qualityTarget").is_object()) {
    auto target = PortableQualityTarget::fromJson(object.at("qualityTarget"));
    if (target.isFailure()) return R::failure(target.exceptionOrNull());
    preference.qualityTarget = std::move(target).dataOrThrow();
  }

  // Holds the first failed override read. Once it is set, the remaining reads do nothing, so the
  // reported error is the first one in the order below. With "maxResolution" stored as the text
  // "1080", optionalInt fails, the subtitle members are not read, and the error names
  // "maxResolution".
  core::ExceptionPtr failure;
  // The field is a generic reference because the overrides are optionals of different types; the
  // reader passed with it must yield the same optional type.
  const auto read = [&object, &failure](const char* key, auto& field, auto reader) {
    if (failure) return;
    auto value = reader(object, key);
    if (value.isFailure()) {
      failure = value.exceptionOrNull();
    } else {
      field = std::move(value).dataOrThrow();
    }
  };
  read("videoCodec", preference.videoCodec, json::optionalText);
  read("audioCodec", preference.audioCodec, json::optionalText);
  read("containerFormat", preference.containerFormat, json::optionalText);
  read("fpsPreference", preference.fpsPreference, json::optionalText);
  read("maxResolution", preference.maxResolution, json::optionalInt);
  read("subtitlesEnabled", preference.subtitlesEnabled, json::optionalBool);
  read("subtitlesLanguages", preference.subtitlesLanguages, json::optionalTextList);
  read("subtitlesFormat", preference.subtitlesFormat, json::optionalText);
  read("embedSubtitles", preference.embedSubtitles, json::optionalBool);
  read("includeAutoSubs", preference.includeAutoSubs, json::optionalBool);
  read("writeThumbnail", preference.writeThumbnail, json::optionalBool);
  read("sponsorBlockEnabled", preference.sponsorBlockEnabled, json::optionalBool);
  read("sponsorBlockAction", preference.sponsorBlockAction, json::optionalText);
  read("sponsorBlockCategories", preference.sponsorBlockCategories, json::optionalTextList);
  read("forceRemux", preference.forceRemux, json::optionalBool);
  read("embedThumbnail", preference.embedThumbnail, json::optionalBool);
  read("embedMetadata", preference.embedMetadata, json::optionalBool);
  read("embedChapters", preference.embedChapters, json::optionalBool);
  // The one check for all the reads above; a new override has to be read before it.
  if (failure) return R::failure(failure);
  return R::success(std::move(preference));
}

// Answers a pointer into the map's own entry, or null when the platform has none. A later put for
// that platform overwrites what the pointer shows.
const PlatformQualityPreference* PlatformPreferenceMap::find(core::VideoPlatform platform) const {
  for (const Entry& entry : entries_) {
    if (entry.first == platform) return &entry.second;
  }
  return nullptr;
}

// Replaces the value in place when the platform is already there, so putting it twice leaves one
// entry at its first position. A new platform goes to the end.
void PlatformPreferenceMap::put(core::VideoPlatform platform, PlatformQualityPreference preference) {
  for (Entry& entry : entries_) {
    if (entry.first == platform) {
      entry.second = std::move(preference);
      return;
    }
  }
  entries_.emplace_back(platform, std::move(preference));
}

}  // namespace app::settings
