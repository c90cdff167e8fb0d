#include "features/downloads/domain/retry_download_plan.h"
#include "core/utils/outside_json.h"

#include "features/settings/data/proxy_credentials.h"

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
using settings::PlaybackPlatformTarget;

using Field = std::variant<std::optional<QString> Plan::*, QString Plan::*, bool Plan::*, std::optional<qint64> Plan::*,
                           qint64 Plan::*, QStringList Plan::*, std::optional<PlaybackPlatformTarget> Plan::*,
                           std::optional<QList<ChapterRange>> Plan::*>;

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
    {"subtitlesEnabled", &Plan::subtitlesEnabled},
    {"subtitlesLanguages", &Plan::subtitlesLanguages},
    {"subtitlesFormat", &Plan::subtitlesFormat},
    {"embedSubtitles", &Plan::embedSubtitles},
    {"includeAutoSubs", &Plan::includeAutoSubs},
    {"autoSubsOnly", &Plan::autoSubsOnly},
    {"requireSubtitles", &Plan::requireSubtitles},
    {"writeThumbnail", &Plan::writeThumbnail},
    {"embedThumbnail", &Plan::embedThumbnail},
    {"embedMetadata", &Plan::embedMetadata},
    {"embedChapters", &Plan::embedChapters},
    {"sponsorBlockEnabled", &Plan::sponsorBlockEnabled},
    {"sponsorBlockAction", &Plan::sponsorBlockAction},
    {"sponsorBlockCategories", &Plan::sponsorBlockCategories},
    {"forceRemux", &Plan::forceRemux},
    {"splitChapters", &Plan::splitChapters},
    {"liveFromStart", &Plan::liveFromStart},
    {"isLiveStream", &Plan::isLiveStream},
    {"filenameTemplate", &Plan::filenameTemplate},
    {"requireProcessTreeContainment", &Plan::requireProcessTreeContainment},
    {"tiktokRemoveWatermark", &Plan::tiktokRemoveWatermark},
    {"proxyUrl", &Plan::proxyUrl},
    {"geoBypass", &Plan::geoBypass},
    {"geoBypassCountry", &Plan::geoBypassCountry},
    {"archiveEnabled", &Plan::archiveEnabled},
    {"archiveFile", &Plan::archiveFile},
    {"dateAfter", &Plan::dateAfter},
    {"dateBefore", &Plan::dateBefore},
    {"minDuration", &Plan::minDuration},
    {"maxDuration", &Plan::maxDuration},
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

std::int64_t wholeMilliseconds(Duration span) {
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// An integer that fits a qint64; nothing for fractions, texts and out-of-range numbers.
std::optional<qint64> planIntegerOf(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const std::uint64_t unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(unsignedValue);
  }
  return value.get<std::int64_t>();
}

QString qText(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// Writes one field. Returns the JSON value.
struct Writer {
  const Plan& plan;

  Json operator()(std::optional<QString> Plan::*field) const {
    const auto& value = plan.*field;
    return value ? text(*value) : Json(nullptr);
  }
  Json operator()(QString Plan::*field) const { return text(plan.*field); }
  Json operator()(bool Plan::*field) const { return plan.*field; }
  Json operator()(std::optional<qint64> Plan::*field) const {
    const auto& value = plan.*field;
    return value ? Json(static_cast<std::int64_t>(*value)) : Json(nullptr);
  }
  Json operator()(qint64 Plan::*field) const { return static_cast<std::int64_t>(plan.*field); }
  Json operator()(QStringList Plan::*field) const { return textList(plan.*field); }
  Json operator()(std::optional<PlaybackPlatformTarget> Plan::*field) const {
    const auto& value = plan.*field;
    return value ? text(settings::name(*value)) : Json(nullptr);
  }
  Json operator()(std::optional<QList<ChapterRange>> Plan::*field) const {
    const auto& value = plan.*field;
    if (!value) return nullptr;
    Json ranges = Json::array();
    for (const ChapterRange& range : *value) {
      ranges.push_back(Json::array({wholeMilliseconds(range.start), wholeMilliseconds(range.end)}));
    }
    return ranges;
  }
};

// Reads one present, non-null value into the plan; false when it has the wrong type.
struct Reader {
  Plan& plan;
  const Json& value;

  bool operator()(std::optional<QString> Plan::*field) const {
    if (!value.is_string()) return false;
    plan.*field = qText(value);
    return true;
  }
  bool operator()(QString Plan::*field) const {
    if (!value.is_string()) return false;
    plan.*field = qText(value);
    return true;
  }
  bool operator()(bool Plan::*field) const {
    if (!value.is_boolean()) return false;
    plan.*field = value.get<bool>();
    return true;
  }
  bool operator()(std::optional<qint64> Plan::*field) const {
    const auto number = planIntegerOf(value);
    if (!number) return false;
    plan.*field = *number;
    return true;
  }
  bool operator()(qint64 Plan::*field) const {
    const auto number = planIntegerOf(value);
    if (!number) return false;
    plan.*field = *number;
    return true;
  }
  // Elements that are not texts are dropped without failing the read.
  bool operator()(QStringList Plan::*field) const {
    if (!value.is_array()) return false;
    QStringList list;
    for (const Json& element : value) {
      if (element.is_string()) list.append(qText(element));
    }
    plan.*field = list;
    return true;
  }
  bool operator()(std::optional<PlaybackPlatformTarget> Plan::*field) const {
    if (!value.is_string()) return false;
    const auto target = settings::enumFromName<PlaybackPlatformTarget>(qText(value));
    if (!target) return false;
    plan.*field = *target;
    return true;
  }
  // Elements that are not pairs are dropped; a pair of anything but integers fails the read.
  bool operator()(std::optional<QList<ChapterRange>> Plan::*field) const {
    if (!value.is_array()) return false;
    QList<ChapterRange> ranges;
    for (const Json& element : value) {
      if (!element.is_array() || element.size() != 2) continue;
      const auto startMs = planIntegerOf(element[0]);
      const auto endMs = planIntegerOf(element[1]);
      if (!startMs || !endMs) return false;
      const std::optional<Duration> start = chapterBoundFromMilliseconds(*startMs);
      const std::optional<Duration> end = chapterBoundFromMilliseconds(*endMs);
      if (!start || !end) return false;
      ranges.append({*start, *end});
    }
    plan.*field = ranges;
    return true;
  }
};

}  // namespace

QString RetryDownloadPlan::toJsonString() const {
  Json json = Json::object();
  json["version"] = 1;
  for (const StoredField& stored : kStoredFields) {
    if (std::string_view(stored.key) == "proxyUrl") {
      const std::optional<QString> proxy = storedProxyUrl();
      json[stored.key] = proxy ? text(*proxy) : Json(nullptr);
      continue;
    }
    json[stored.key] = std::visit(Writer{*this}, stored.field);
  }
  return QString::fromStdString(json.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

std::optional<RetryDownloadPlan> RetryDownloadPlan::tryFromJsonString(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const Json json = core::readOutsideOrderedJson(text.toStdString());
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto version = json.find("version");
  if (version == json.end() || !version->is_number() || *version != 1) return std::nullopt;
  // Only the gallery plan has a kind.
  if (json.contains("kind")) return std::nullopt;
  RetryDownloadPlan plan;
  for (const StoredField& stored : kStoredFields) {
    const auto value = json.find(stored.key);
    if (value == json.end() || value->is_null()) continue;
    if (!std::visit(Reader{plan, *value}, stored.field)) return std::nullopt;
  }
  // A password in a stored text (written elsewhere or edited) is not taken: the keychain holds it.
  if (plan.proxyUrl) plan.proxyUrl = plan.storedProxyUrl();
  return plan;
}

RetryDownloadPlan RetryDownloadPlan::withAuthentication(const std::optional<QString>& cookies,
                                                        const std::optional<QString>& browser) const {
  RetryDownloadPlan copy = withoutCookies();
  copy.cookiesFile = cookies;
  copy.cookiesFromBrowser = browser;
  return copy;
}

settings::MediaExtrasOptions RetryDownloadPlan::mediaExtras() const {
  settings::MediaExtrasOptions extras;
  extras.subtitlesEnabled = subtitlesEnabled;
  extras.subtitlesLanguages = subtitlesLanguages;
  extras.subtitlesFormat = subtitlesFormat;
  extras.embedSubtitles = embedSubtitles;
  extras.includeAutoSubs = includeAutoSubs;
  extras.writeThumbnail = writeThumbnail;
  extras.embedThumbnail = embedThumbnail;
  extras.embedMetadata = embedMetadata;
  extras.embedChapters = embedChapters;
  extras.sponsorBlockEnabled = sponsorBlockEnabled;
  extras.sponsorBlockAction = sponsorBlockAction;
  extras.sponsorBlockCategories = sponsorBlockCategories;
  extras.forceRemux = forceRemux;
  extras.archiveEnabled = archiveEnabled;
  extras.dateAfter = dateAfter;
  extras.dateBefore = dateBefore;
  extras.minDuration = minDuration;
  extras.maxDuration = maxDuration;
  return extras;
}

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
  if (overrides.extractAudio) copy.extractAudio = *overrides.extractAudio;
  if (overrides.forceKeyframesAtCuts) copy.forceKeyframesAtCuts = *overrides.forceKeyframesAtCuts;
  apply(copy.cookiesFile, overrides.cookiesFile);
  apply(copy.cookiesNetscapeContent, overrides.cookiesNetscapeContent);
  apply(copy.cookiesFromBrowser, overrides.cookiesFromBrowser);
  apply(copy.resolvedMediaInfoJson, overrides.resolvedMediaInfoJson);
  apply(copy.sourceUrlOverride, overrides.sourceUrlOverride);
  return copy;
}

std::optional<QString> RetryDownloadPlan::storedProxyUrl() const {
  if (!proxyUrl) return std::nullopt;
  return settings::splitProxyPassword(*proxyUrl).address;
}

RetryDownloadPlan RetryDownloadPlan::withProxyPassword(const QString& password) const {
  if (!proxyUrl || !settings::proxyHasUser(*proxyUrl)) return *this;
  RetryDownloadPlan copy = *this;
  copy.proxyUrl = settings::joinProxyPassword(*proxyUrl, password);
  return copy;
}

}  // namespace app::downloads
