/*
 * Turns a retry plan into a flat JSON text and back, and makes altered copies of a plan. One table
 * pairs stored keys with member pointers, and std::visit picks the conversion from the pointer's
 * type, so writing and reading follow the same list. A missing or null key keeps the plan's
 * default, while a value of the wrong type rejects the whole text. Cookies, resolved media info
 * and the source URL override have no stored key, so the text does not carry them. The proxy URL
 * passes through storedProxyUrl in both directions.
 */
#include "features/downloads/public/domain/retry_download_plan.h"
#include "core/utils/outside_json.h"

#include "features/settings/public/data/proxy_credentials.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <limits>
#include <string_view>
#include <variant>

namespace app::downloads {

namespace {

using Json = nlohmann::ordered_json;
using Plan = RetryDownloadPlan;
using Extras = settings::MediaExtrasOptions;
using settings::PlaybackPlatformTarget;

// The extras sit in their own value but keep their flat place among the stored keys.
using Field = std::variant<std::optional<QString> Plan::*, QString Plan::*, bool Plan::*, std::optional<qint64> Plan::*,
                           qint64 Plan::*, QStringList Plan::*, std::optional<PlaybackPlatformTarget> Plan::*,
                           std::optional<QList<ChapterRange>> Plan::*, std::optional<QString> Extras::*,
                           QString Extras::*, bool Extras::*, std::optional<qint64> Extras::*, QStringList Extras::*>;

// The alternative held by the field decides which written and readInto overload handles the key,
// so a new kind of member needs an alternative above and an overload of both.
struct StoredField {
  const char* key;
  Field field;
};

// The stored keys in their written order, after "version".
const std::array<StoredField, 55> kStoredFields{{
    {"format", &Plan::format},
    {"sortOptions", &Plan::sortOptions},
    {"videoFormat", &Plan::videoFormat},
    {"audioFormat", &Plan::audioFormat},
    {"audioBitrateKbps", &Plan::audioBitrateKbps},
    {"mergeFormatPriority", &Plan::mergeFormatPriority},
    {"remuxVideo", &Plan::remuxVideo},
    {"recodeVideo", &Plan::recodeVideo},
    {"extractAudio", &Plan::extractAudio},
    {"enforceUniversalPlaybackProfile", &Plan::enforceUniversalPlaybackProfile},
    {"playbackTarget", &Plan::playbackTarget},
    {"outputVideoCodec", &Plan::outputVideoCodec},
    {"outputAudioCodec", &Plan::outputAudioCodec},
    {"maxVideoHeight", &Plan::maxVideoHeight},
    {"targetVideoHeight", &Plan::targetVideoHeight},
    {"forceKeyframesAtCuts", &Plan::forceKeyframesAtCuts},
    {"skipDownload", &Plan::skipDownload},
    {"youtubeAvailability", &Plan::youtubeAvailability},
    {"subtitlesEnabled", &Extras::subtitlesEnabled},
    {"subtitlesLanguages", &Extras::subtitlesLanguages},
    {"subtitlesFormat", &Extras::subtitlesFormat},
    {"embedSubtitles", &Extras::embedSubtitles},
    {"includeAutoSubs", &Extras::includeAutoSubs},
    {"autoSubsOnly", &Plan::autoSubsOnly},
    {"requireSubtitles", &Plan::requireSubtitles},
    {"writeThumbnail", &Extras::writeThumbnail},
    {"embedThumbnail", &Extras::embedThumbnail},
    {"embedMetadata", &Extras::embedMetadata},
    {"embedChapters", &Extras::embedChapters},
    {"sponsorBlockEnabled", &Extras::sponsorBlockEnabled},
    {"sponsorBlockAction", &Extras::sponsorBlockAction},
    {"sponsorBlockCategories", &Extras::sponsorBlockCategories},
    {"forceRemux", &Extras::forceRemux},
    {"splitChapters", &Plan::splitChapters},
    {"liveFromStart", &Plan::liveFromStart},
    {"isLiveStream", &Plan::isLiveStream},
    {"filenameTemplate", &Plan::filenameTemplate},
    {"requireProcessTreeContainment", &Plan::requireProcessTreeContainment},
    {"tiktokRemoveWatermark", &Plan::tiktokRemoveWatermark},
    {"proxyUrl", &Plan::proxyUrl},
    {"geoBypass", &Plan::geoBypass},
    {"geoBypassCountry", &Plan::geoBypassCountry},
    {"archiveEnabled", &Extras::archiveEnabled},
    {"archiveFile", &Plan::archiveFile},
    {"dateAfter", &Extras::dateAfter},
    {"dateBefore", &Extras::dateBefore},
    {"minDuration", &Extras::minDuration},
    {"maxDuration", &Extras::maxDuration},
    {"socketTimeout", &Plan::socketTimeout},
    {"maxRetries", &Plan::maxRetries},
    {"httpChunkSizeMb", &Plan::httpChunkSizeMb},
    {"numSegments", &Plan::numSegments},
    {"speedLimitBytes", &Plan::speedLimitBytes},
    {"customPostprocessorArgs", &Plan::customPostprocessorArgs},
    {"selectedChapterRanges", &Plan::selectedChapterRanges},
}};

Json text(const QString& value) { return value.toStdString(); }

Json textList(const QStringList& values) {
  Json array = Json::array();
  for (const QString& value : values) array.push_back(value.toStdString());
  return array;
}

// Truncates toward zero: 1,999 µs is stored as 1 and read back as 1,000 µs, so anything finer than
// a millisecond does not survive storing.
std::int64_t wholeMilliseconds(Duration span) {
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// An integer that fits a qint64; nothing for fractions, texts and out-of-range numbers.
std::optional<qint64> planIntegerOf(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // The parser holds non-negative integers as unsigned, so the range has to be checked before the
  // cast: 9223372036854775807 passes, 9223372036854775808 gives nothing.
  if (value.is_number_unsigned()) {
    const std::uint64_t unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(unsignedValue);
  }
  return value.get<std::int64_t>();
}

QString qText(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// The four overloads let the visitors treat both owners alike: a pointer into Extras is applied to
// plan.extras, a pointer into Plan to the plan itself. The const pair serves Writer; the other
// pair hands Reader a reference to assign through.
template <typename T>
const T& valueIn(const Plan& plan, T Plan::*field) {
  return plan.*field;
}
template <typename T>
const T& valueIn(const Plan& plan, T Extras::*field) {
  return plan.extras.*field;
}
template <typename T>
T& valueIn(Plan& plan, T Plan::*field) {
  return plan.*field;
}
template <typename T>
T& valueIn(Plan& plan, T Extras::*field) {
  return plan.extras.*field;
}

// An empty optional is written as null rather than left out, so its key is still present; reading
// skips null and the field stays at its default.
Json written(const std::optional<QString>& value) { return value ? text(*value) : Json(nullptr); }
Json written(const QString& value) { return text(value); }
Json written(bool value) { return value; }
Json written(const std::optional<qint64>& value) {
  return value ? Json(static_cast<std::int64_t>(*value)) : Json(nullptr);
}
Json written(qint64 value) { return static_cast<std::int64_t>(value); }
Json written(const QStringList& value) { return textList(value); }
Json written(const std::optional<PlaybackPlatformTarget>& value) {
  return value ? text(settings::name(*value)) : Json(nullptr);
}
Json written(const std::optional<QList<ChapterRange>>& value) {
  // No selection is null while an empty selection is [], and reading keeps the two apart. A range
  // from 1 s to 2.5 s becomes [1000,2500].
  if (!value) return nullptr;
  Json ranges = Json::array();
  for (const ChapterRange& range : *value) {
    ranges.push_back(Json::array({wholeMilliseconds(range.start), wholeMilliseconds(range.end)}));
  }
  return ranges;
}

// Writes one field. Returns the JSON value.
struct Writer {
  const Plan& plan;

  template <typename Member>
  Json operator()(Member field) const {
    return written(valueIn(plan, field));
  }
};

// Reads one present, non-null value into its field; false when it has the wrong type.
bool readInto(std::optional<QString>& field, const Json& value) {
  // The type is tested first because get throws on a mismatch. As in the other overloads, a failed
  // read returns false and leaves the field untouched.
  if (!value.is_string()) return false;
  field = qText(value);
  return true;
}
bool readInto(QString& field, const Json& value) {
  if (!value.is_string()) return false;
  field = qText(value);
  return true;
}
bool readInto(bool& field, const Json& value) {
  if (!value.is_boolean()) return false;
  field = value.get<bool>();
  return true;
}
bool readInto(std::optional<qint64>& field, const Json& value) {
  const auto number = planIntegerOf(value);
  if (!number) return false;
  field = *number;
  return true;
}
bool readInto(qint64& field, const Json& value) {
  const auto number = planIntegerOf(value);
  if (!number) return false;
  field = *number;
  return true;
}
// Elements that are not texts are dropped without failing the read.
bool readInto(QStringList& field, const Json& value) {
  if (!value.is_array()) return false;
  // Collected apart and assigned at the end, so the stored list replaces the field's default
  // instead of adding to it. An array holding "en" and 5 gives just "en"; an empty array empties
  // the field.
  QStringList list;
  for (const Json& element : value) {
    if (element.is_string()) list.append(qText(element));
  }
  field = list;
  return true;
}
bool readInto(std::optional<PlaybackPlatformTarget>& field, const Json& value) {
  if (!value.is_string()) return false;
  // The target is stored by name, and a name that enumFromName does not find rejects the plan
  // instead of falling back to no target.
  const auto target = settings::enumFromName<PlaybackPlatformTarget>(qText(value));
  if (!target) return false;
  field = *target;
  return true;
}
// Elements that are not pairs are dropped; a pair of anything but integers fails the read.
bool readInto(std::optional<QList<ChapterRange>>& field, const Json& value) {
  if (!value.is_array()) return false;
  QList<ChapterRange> ranges;
  for (const Json& element : value) {
    // For example, [[0,5000],[7]] yields a single range from 0 to 5 s, whereas [[0,1.5]] fails
    // because 1.5 is not an integer.
    if (!element.is_array() || element.size() != 2) continue;
    const auto startMs = planIntegerOf(element[0]);
    const auto endMs = planIntegerOf(element[1]);
    if (!startMs || !endMs) return false;
    const std::optional<Duration> start = chapterBoundFromMilliseconds(*startMs);
    const std::optional<Duration> end = chapterBoundFromMilliseconds(*endMs);
    // Milliseconds that fit a qint64 can still be too large as microseconds; such a bound fails
    // the read just as a fraction does.
    if (!start || !end) return false;
    ranges.append({*start, *end});
  }
  field = ranges;
  return true;
}

// The plan is held by reference, so the const call operator can still write through it. The caller
// filters out absent and null values before visiting.
struct Reader {
  Plan& plan;
  const Json& value;

  template <typename Member>
  bool operator()(Member field) const {
    return readInto(valueIn(plan, field), value);
  }
};

}  // namespace

QString RetryDownloadPlan::toJsonString() const {
  Json json = Json::object();
  // The ordered JSON type keeps insertion order, so the version comes first and the table's order
  // becomes the order in the text.
  json["version"] = 1;
  for (const StoredField& stored : kStoredFields) {
    // Wrapping the key compares characters, where two bare pointers would compare addresses.
    // Handling this key inside the loop keeps its place in the order while the address alone is
    // written.
    if (std::string_view(stored.key) == "proxyUrl") {
      const std::optional<QString> proxy = storedProxyUrl();
      json[stored.key] = proxy ? text(*proxy) : Json(nullptr);
      continue;
    }
    json[stored.key] = std::visit(Writer{*this}, stored.field);
  }
  // Unlike the table's fields, these two keys are left out when unset, which reading treats the
  // same as null.
  if (describedByRun) json["describedByRun"] = true;
  if (mediaKey) json["mediaKey"] = text(*mediaKey);
  // Compact output with non-ASCII characters kept as they are; invalid UTF-8 is replaced, where
  // the default handler would throw.
  return QString::fromStdString(json.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

std::optional<RetryDownloadPlan> RetryDownloadPlan::tryFromJsonString(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const Json json = core::readOutsideOrderedJson(text.toStdString());
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto version = json.find("version");
  // Numbers compare by value, so 1.0 is accepted as well as 1, but the text "1" is not.
  if (version == json.end() || !version->is_number() || *version != 1) return std::nullopt;
  // Only the gallery plan has a kind.
  if (json.contains("kind")) return std::nullopt;
  RetryDownloadPlan plan;
  for (const StoredField& stored : kStoredFields) {
    const auto value = json.find(stored.key);
    if (value == json.end() || value->is_null()) continue;
    // The first field that fails ends the read, so a half-filled plan is never returned.
    if (!std::visit(Reader{plan, *value}, stored.field)) return std::nullopt;
  }
  if (const auto described = json.find("describedByRun"); described != json.end() && !described->is_null()) {
    if (!described->is_boolean()) return std::nullopt;
    plan.describedByRun = described->get<bool>();
  }
  if (const auto key = json.find("mediaKey"); key != json.end() && !key->is_null()) {
    if (!key->is_string()) return std::nullopt;
    plan.mediaKey = QString::fromStdString(key->get<std::string>());
  }
  // A password in a stored text (written elsewhere or edited) is not taken: the keychain holds it.
  if (plan.proxyUrl) plan.proxyUrl = plan.storedProxyUrl();
  return plan;
}

RetryDownloadPlan RetryDownloadPlan::withAuthentication(const std::optional<QString>& cookies,
                                                        const std::optional<QString>& browser) const {
  // Starting from the cleared copy keeps earlier cookie content, media info and source URL
  // override from remaining beside the new values. Passing nothing for both arguments gives the
  // same result as withoutCookies.
  RetryDownloadPlan copy = withoutCookies();
  copy.cookiesFile = cookies;
  copy.cookiesFromBrowser = browser;
  return copy;
}

// Clears more than the cookies: the resolved media info and the source URL override go too. Other
// settings are kept.
RetryDownloadPlan RetryDownloadPlan::withoutCookies() const {
  RetryDownloadPlan copy = *this;
  copy.cookiesFile.reset();
  copy.cookiesNetscapeContent.reset();
  copy.cookiesFromBrowser.reset();
  copy.resolvedMediaInfoJson.reset();
  copy.sourceUrlOverride.reset();
  return copy;
}

RetryDownloadPlan RetryDownloadPlan::copyWithBrowserOverrides(const BrowserPlanOverrides& overrides) const {
  RetryDownloadPlan copy = *this;
  const auto apply = [](std::optional<QString>& field, const settings::Clearable<QString>& change) {
    if (change.given()) field = change.value();
  };
  apply(copy.format, overrides.format);
  // This tests presence, not truth: a given false turns extraction off, an absent one keeps the
  // plan's value.
  if (overrides.extractAudio) copy.extractAudio = *overrides.extractAudio;
  if (overrides.forceKeyframesAtCuts) copy.forceKeyframesAtCuts = *overrides.forceKeyframesAtCuts;
  apply(copy.cookiesFile, overrides.cookiesFile);
  apply(copy.cookiesNetscapeContent, overrides.cookiesNetscapeContent);
  apply(copy.cookiesFromBrowser, overrides.cookiesFromBrowser);
  apply(copy.resolvedMediaInfoJson, overrides.resolvedMediaInfoJson);
  apply(copy.sourceUrlOverride, overrides.sourceUrlOverride);
  return copy;
}

// Gives the address part of the split URL and leaves the member itself alone, so a plan in memory
// keeps its password after being written.
std::optional<QString> RetryDownloadPlan::storedProxyUrl() const {
  if (!proxyUrl) return std::nullopt;
  return settings::splitProxyPassword(*proxyUrl).address;
}

RetryDownloadPlan RetryDownloadPlan::withProxyPassword(const QString& password) const {
  // Without a proxy, or with a proxy URL that has no user, the plan comes back unchanged and the
  // password is ignored. For a plan read from text, this puts back the password that reading
  // leaves out.
  if (!proxyUrl || !settings::proxyHasUser(*proxyUrl)) return *this;
  RetryDownloadPlan copy = *this;
  copy.proxyUrl = settings::joinProxyPassword(*proxyUrl, password);
  return copy;
}

}  // namespace app::downloads
