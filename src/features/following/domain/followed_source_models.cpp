/*
 * Converts followed-channel data to and from plain text: enum names, platform-prefixed ids,
 * one-line dumps and the auto-download settings as JSON. Ids carry their platform as a prefix, and
 * an id with no known prefix counts as YouTube, so the two storage-id builders and the two id
 * readers must agree on the prefixes. Enum readers fall back to a default on unknown text, while
 * the settings reader rejects whatever fails validation. The policy functions at the end check
 * those settings and decide whether a publish time lies inside the lookback window.
 */
#include "features/following/public/domain/followed_source_models.h"

#include "core/database/database_errors.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDir>
#include <QtCore/QUrl>

namespace app::following {
namespace {

// One overload per field type, with an absent optional printed as null. They must stand above
// FollowedFieldList: its template finds overloads for Qt types by ordinary lookup at the point of
// definition, so one added below would be missed. A raw const char* would convert to bool and
// print "true", so wrap text in QString first.
QString fieldText(const QString& value) { return value; }
QString fieldText(const std::optional<QString>& value) { return value ? *value : QStringLiteral("null"); }
QString fieldText(const std::optional<qint64>& value) { return value ? QString::number(*value) : QStringLiteral("null"); }
QString fieldText(qint64 value) { return QString::number(value); }
QString fieldText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString fieldText(const QDateTime& value) { return value.toString(Qt::ISODateWithMs); }
QString fieldText(const std::optional<QDateTime>& value) { return value ? fieldText(*value) : QStringLiteral("null"); }

// Builds text such as ChannelInfo(id: 7, title: abc) through chained add calls. The opening
// bracket comes from the constructor and the closing one from done(), which leaves the builder
// unchanged.
class FollowedFieldList {
 public:
  explicit FollowedFieldList(const char* type) : out_(QString::fromLatin1(type) + QLatin1Char('(')) {}
  template <typename T>
  FollowedFieldList& add(const char* field, const T& value) {
    if (!first_) out_ += QStringLiteral(", ");
    first_ = false;
    out_ += QString::fromLatin1(field) + QStringLiteral(": ") + fieldText(value);
    return *this;
  }
  QString done() const { return out_ + QLatin1Char(')'); }

 private:
  QString out_;
  bool first_ = true;
};

// Matches a domain itself or a subdomain of it: with "tiktok.com", the host "m.tiktok.com" passes
// and "nottiktok.com" fails, because the dot is part of the suffix test. Text without a scheme,
// such as "tiktok.com/@abc", parses as a path with an empty host and gives false.
bool followHostIs(const QString& candidate, std::initializer_list<const char*> domains) {
  const QUrl url(candidate.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString host = url.host().toLower();
  if (host.isEmpty()) return false;
  for (const char* domain : domains) {
    const QString d = QString::fromLatin1(domain);
    if (host == d || host.endsWith(QLatin1Char('.') + d)) return true;
  }
  return false;
}

// These prefixes are part of the ids handed out below. If one changes, ids built with the old
// prefix are taken for YouTube ids and keep that prefix in their source id.
constexpr QLatin1String kFollowInstagramPrefix{"instagram:"};
constexpr QLatin1String kFollowTikTokPrefix{"tiktok:"};

}  // namespace

// The page link wins over uploaderId. For a link ending in "/@abc/videos?x=1", the split leaves
// "abc/videos?x=1", the cut at the slash leaves "abc", and the result is "@abc".
std::optional<QString> ChannelInfo::channelHandle() const {
  const QString marker = QStringLiteral("/@");
  if (webpageUrl.contains(marker)) {
    const QStringList parts = webpageUrl.split(marker);
    if (parts.size() >= 2) {
      QString handle = parts.at(1);
      handle = handle.section(QLatin1Char('/'), 0, 0);
      handle = handle.section(QLatin1Char('?'), 0, 0);
      return QLatin1Char('@') + handle;
    }
  }
  // Both "abc" and "@abc" come out as "@abc"; an empty id counts as missing.
  if (uploaderId && !uploaderId->isEmpty()) {
    return uploaderId->startsWith(QLatin1Char('@')) ? *uploaderId : QLatin1Char('@') + *uploaderId;
  }
  return std::nullopt;
}

QString ChannelInfo::toString() const {
  return FollowedFieldList("ChannelInfo")
      .add("id", id)
      .add("title", title)
      .add("uploader", uploader)
      .add("uploaderId", uploaderId)
      .add("thumbnail", thumbnail)
      .add("description", description)
      .add("subscriberCount", subscriberCount)
      .add("videoCount", videoCount)
      .add("webpageUrl", webpageUrl)
      .done();
}

// The youtube case leaves the switch for the final return, so a value without a case of its own is
// also named "youtube".
QString name(FollowedSourcePlatform value) {
  switch (value) {
    case FollowedSourcePlatform::tiktok: return QStringLiteral("tiktok");
    case FollowedSourcePlatform::instagram: return QStringLiteral("instagram");
    case FollowedSourcePlatform::youtube: break;
  }
  return QStringLiteral("youtube");
}
// readStateFromName looks for this exact spelling of "seen", so the two must change together.
QString name(SubscriptionReadState value) {
  return value == SubscriptionReadState::seen ? QStringLiteral("seen") : QStringLiteral("unread");
}
// These names are read back by admissionStateFromName; a spelling changed on one side alone turns
// into notRequested there.
QString name(SubscriptionAdmissionState value) {
  switch (value) {
    case SubscriptionAdmissionState::admitting: return QStringLiteral("admitting");
    case SubscriptionAdmissionState::admitted: return QStringLiteral("admitted");
    case SubscriptionAdmissionState::failed: return QStringLiteral("failed");
    case SubscriptionAdmissionState::notRequested: break;
  }
  return QStringLiteral("notRequested");
}
QString name(SubscriptionWatchMode value) {
  return value == SubscriptionWatchMode::notifyAndAutoDownload ? QStringLiteral("notifyAndAutoDownload")
                                                               : QStringLiteral("notifyOnly");
}
// parseScanSchedule compares against these results, so text saved under an old spelling would read
// as hourly after a rename.
QString name(SubscriptionScanSchedule value) {
  switch (value) {
    case SubscriptionScanSchedule::every3Hours: return QStringLiteral("every3Hours");
    case SubscriptionScanSchedule::every6Hours: return QStringLiteral("every6Hours");
    case SubscriptionScanSchedule::every12Hours: return QStringLiteral("every12Hours");
    case SubscriptionScanSchedule::daily: return QStringLiteral("daily");
    case SubscriptionScanSchedule::every3Days: return QStringLiteral("every3Days");
    case SubscriptionScanSchedule::manual: return QStringLiteral("manual");
    case SubscriptionScanSchedule::hourly: break;
  }
  return QStringLiteral("hourly");
}
QString toString(FollowedSourcePlatform value) { return QStringLiteral("FollowedSourcePlatform.") + name(value); }
QString toString(SubscriptionReadState value) { return QStringLiteral("SubscriptionReadState.") + name(value); }
QString toString(SubscriptionAdmissionState value) {
  return QStringLiteral("SubscriptionAdmissionState.") + name(value);
}
QString toString(SubscriptionWatchMode value) { return QStringLiteral("SubscriptionWatchMode.") + name(value); }
QString toString(SubscriptionScanSchedule value) { return QStringLiteral("SubscriptionScanSchedule.") + name(value); }

// The match is exact and case-sensitive. Empty or unknown text gives unread, so an unclear value
// leaves the item marked as new.
SubscriptionReadState readStateFromName(const QString& text) {
  return text == QLatin1String("seen") ? SubscriptionReadState::seen : SubscriptionReadState::unread;
}
// Unknown text counts as notRequested, the same value that name() uses as its fallback.
SubscriptionAdmissionState admissionStateFromName(const QString& text) {
  if (text == QLatin1String("admitting")) return SubscriptionAdmissionState::admitting;
  if (text == QLatin1String("admitted")) return SubscriptionAdmissionState::admitted;
  if (text == QLatin1String("failed")) return SubscriptionAdmissionState::failed;
  return SubscriptionAdmissionState::notRequested;
}
// Automatic downloading needs the exact name; other text yields the mode that only notifies.
SubscriptionWatchMode watchModeFromName(const QString& text) {
  return text == QLatin1String("notifyAndAutoDownload") ? SubscriptionWatchMode::notifyAndAutoDownload
                                                         : SubscriptionWatchMode::notifyOnly;
}
// Goes through the candidates and compares name() of each, so the spellings live in one place. A
// new schedule has to join this list as well as name() and scanInterval(), or its text reads as
// hourly. Missing text gives hourly too.
SubscriptionScanSchedule parseScanSchedule(const std::optional<QString>& text) {
  if (!text) return SubscriptionScanSchedule::hourly;
  for (auto value : {SubscriptionScanSchedule::hourly, SubscriptionScanSchedule::every3Hours,
                     SubscriptionScanSchedule::every6Hours, SubscriptionScanSchedule::every12Hours,
                     SubscriptionScanSchedule::daily, SubscriptionScanSchedule::every3Days,
                     SubscriptionScanSchedule::manual}) {
    if (name(value) == *text) return value;
  }
  return SubscriptionScanSchedule::hourly;
}
// An empty result means no timed interval, which is what manual yields. The hours convert to
// seconds on return, so every3Hours gives 10800.
std::optional<std::chrono::seconds> scanInterval(SubscriptionScanSchedule schedule) {
  using std::chrono::hours;
  switch (schedule) {
    case SubscriptionScanSchedule::hourly: return hours(1);
    case SubscriptionScanSchedule::every3Hours: return hours(3);
    case SubscriptionScanSchedule::every6Hours: return hours(6);
    case SubscriptionScanSchedule::every12Hours: return hours(12);
    case SubscriptionScanSchedule::daily: return hours(24);
    case SubscriptionScanSchedule::every3Days: return hours(72);
    case SubscriptionScanSchedule::manual: break;
  }
  return std::nullopt;
}

// channelId holds the prefixed form: "instagram:55" gives "55" here, while sourcePlatform() reads
// the platform from the same field.
QString SubscribedChannel::canonicalSourceId() const { return FollowedSourceIdentity::sourceIdOf(channelId); }
FollowedSourcePlatform SubscribedChannel::sourcePlatform() const {
  return FollowedSourceIdentity::platformOf(channelId);
}
// Without a handle the channel name is shown as it is, with no @ added.
QString SubscribedChannel::displayHandle() const {
  if (!channelHandle || channelHandle->isEmpty()) return channelName;
  return channelHandle->startsWith(QLatin1Char('@')) ? *channelHandle : QLatin1Char('@') + *channelHandle;
}
// watchMode is turned into text first because fieldText has no overload for enums. The call is
// qualified since this member hides the free toString functions.
QString SubscribedChannel::toString() const {
  return FollowedFieldList("SubscribedChannel")
      .add("id", id)
      .add("channelId", channelId)
      .add("channelName", channelName)
      .add("channelHandle", channelHandle)
      .add("thumbnail", thumbnail)
      .add("subscriberCount", subscriberCount)
      .add("videoCount", videoCount)
      .add("webpageUrl", webpageUrl)
      .add("description", description)
      .add("subscribedAt", subscribedAt)
      .add("lastChecked", lastChecked)
      .add("latestVideoId", latestVideoId)
      .add("latestVideoTitle", latestVideoTitle)
      .add("latestVideoDate", latestVideoDate)
      .add("hasNewVideos", hasNewVideos)
      .add("isPaused", isPaused)
      .add("watchMode", following::toString(watchMode))
      .add("autoDownloadLookbackHours", autoDownloadLookbackHours)
      .add("autoDownloadOptionsJson", autoDownloadOptionsJson)
      .add("autoDownloadEnabledAt", autoDownloadEnabledAt)
      .add("lastSuccessfulCheck", lastSuccessfulCheck)
      .add("nextCheckAt", nextCheckAt)
      .add("consecutiveFailureCount", consecutiveFailureCount)
      .add("lastCheckErrorCode", lastCheckErrorCode)
      .done();
}

// YouTube ids carry no prefix, so it is the answer for whatever matches neither of the others, an
// empty id included.
FollowedSourcePlatform FollowedSourceIdentity::platformOf(const QString& storedId) {
  if (storedId.startsWith(kFollowInstagramPrefix)) return FollowedSourcePlatform::instagram;
  if (storedId.startsWith(kFollowTikTokPrefix)) return FollowedSourcePlatform::tiktok;
  return FollowedSourcePlatform::youtube;
}
// Cuts off exactly the prefix that platformOf recognised: "tiktok:123" loses its first 7
// characters and gives "123". A YouTube id returns unchanged.
QString FollowedSourceIdentity::sourceIdOf(const QString& storedId) {
  switch (platformOf(storedId)) {
    case FollowedSourcePlatform::instagram: return storedId.mid(kFollowInstagramPrefix.size());
    case FollowedSourcePlatform::tiktok: return storedId.mid(kFollowTikTokPrefix.size());
    case FollowedSourcePlatform::youtube: break;
  }
  return storedId;
}
// Expects the bare profile id, as the prefix is added without looking for one already there. Blank
// input throws ArgumentError, which keeps an id made of the prefix alone from being created.
QString FollowedSourceIdentity::instagramStorageId(const QString& profileId) {
  const QString id = profileId.trimmed();
  if (id.isEmpty()) {
    throw database::ArgumentError(QStringLiteral("canonicalProfileId"), QStringLiteral("Instagram profile ID is required"));
  }
  return kFollowInstagramPrefix + id;
}
// Same contract as instagramStorageId: " 42 " becomes "tiktok:42" and blank input throws.
QString FollowedSourceIdentity::tiktokStorageId(const QString& creatorId) {
  const QString id = creatorId.trimmed();
  if (id.isEmpty()) {
    throw database::ArgumentError(QStringLiteral("canonicalCreatorId"), QStringLiteral("TikTok creator ID is required"));
  }
  return kFollowTikTokPrefix + id;
}
bool FollowedSourceIdentity::isInstagramUrl(const QString& text) {
  return followHostIs(text, {"instagram.com", "instagr.am"});
}
bool FollowedSourceIdentity::isTikTokUrl(const QString& text) { return followHostIs(text, {"tiktok.com"}); }

// Returns the code of the first problem found, or an empty optional when the settings are usable.
// A caller testing the result as a bool therefore sees true on failure.
std::optional<QString> SubscriptionAutoDownloadConfig::validate() const {
  if (presetId.trimmed().isEmpty()) return QStringLiteral("missing_preset");
  // With exceptions turned off, broken text yields a discarded value, which is not an object and
  // so ends as missing_preset.
  const auto preset = nlohmann::ordered_json::parse(presetJson.toStdString(), nullptr, false);
  if (!preset.is_object() || preset.empty()) return QStringLiteral("missing_preset");
  // Only the string "block" is refused. A preset without this key, or with another value in it,
  // passes.
  const auto fallback = preset.find("fallbackBehavior");
  if (fallback != preset.end() && fallback->is_string() && fallback->get<std::string>() == "block") {
    return QStringLiteral("interactive_preset_fallback");
  }
  if (destinationPath.trimmed().isEmpty() || !QDir::isAbsolutePath(destinationPath.trimmed())) {
    return QStringLiteral("invalid_destination");
  }
  return std::nullopt;
}

// A preset that doesn't parse to an object is written as {}, which tryParse later refuses as an
// empty preset. collectionId is left out when absent, not written as null, because tryParse
// rejects a value there that isn't a string.
QString SubscriptionAutoDownloadConfig::toJsonString() const {
  nlohmann::ordered_json json;
  json["schemaVersion"] = 1;
  json["presetId"] = presetId.toStdString();
  auto preset = nlohmann::ordered_json::parse(presetJson.toStdString(), nullptr, false);
  json["preset"] = preset.is_object() ? preset : nlohmann::ordered_json::object();
  json["destinationPath"] = destinationPath.toStdString();
  if (collectionId) json["collectionId"] = collectionId->toStdString();
  return QString::fromStdString(json.dump());
}

// Gives a config only when the text has the right shape and also passes validate(); absent, blank
// or malformed text gives an empty optional, with no reason reported.
std::optional<SubscriptionAutoDownloadConfig> SubscriptionAutoDownloadConfig::tryParse(
    const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  try {
    const auto json = nlohmann::ordered_json::parse(text->toStdString());
    if (!json.is_object()) return std::nullopt;
    const auto version = json.find("schemaVersion");
    // The type test comes before the read. The integer 1 passes, while 1.0, "1" and 2 are turned
    // down.
    if (version == json.end() || !version->is_number_integer() || version->get<int64_t>() != 1) return std::nullopt;
    const auto preset = json.find("preset");
    if (preset == json.end() || !preset->is_object()) return std::nullopt;
    // Separates a missing key from one of the wrong type. Both return nothing, but only the wrong
    // type clears ok, which then rejects the whole config.
    auto optionalText = [&](const char* key, bool& ok) -> std::optional<QString> {
      const auto it = json.find(key);
      if (it == json.end()) return std::nullopt;
      if (!it->is_string()) {
        ok = false;
        return std::nullopt;
      }
      return QString::fromStdString(it->get<std::string>());
    };
    // One flag covers the three reads. A missing presetId or destinationPath becomes an empty
    // string that validate() refuses below; a missing collectionId simply stays absent.
    bool ok = true;
    SubscriptionAutoDownloadConfig config;
    config.presetId = optionalText("presetId", ok).value_or(QString());
    config.destinationPath = optionalText("destinationPath", ok).value_or(QString());
    config.collectionId = optionalText("collectionId", ok);
    if (!ok) return std::nullopt;
    config.presetJson = QString::fromStdString(preset->dump());
    if (config.validate()) return std::nullopt;
    return config;
  } catch (...) {
    // The parse in this method throws on broken JSON, unlike the one in validate(), so that
    // failure ends here.
    return std::nullopt;
  }
}

// Checks the enable time, then the lookback range with both limits allowed, then the config. The
// presence test has to come before the config is dereferenced.
std::optional<QString> SubscriptionAutoDownloadPolicy::validate(
    const std::optional<SubscriptionAutoDownloadConfig>& config, const std::optional<QDateTime>& enabledAt,
    qint64 lookbackHours) {
  if (!enabledAt) return QStringLiteral("missing_enable_timestamp");
  if (lookbackHours < kMinLookbackHours || lookbackHours > kMaxLookbackHours) return QStringLiteral("invalid_lookback");
  if (!config) return QStringLiteral("missing_config");
  return config->validate();
}

// Works on the UTC day: Tuesday 15:30 UTC becomes Tuesday 00:00 UTC.
QDateTime SubscriptionAutoDownloadPolicy::lookbackDayFloor(const QDateTime& time) {
  return QDateTime(time.toUTC().date(), QTime(0, 0), Qt::UTC);
}

// Treats exact UTC midnight as a date without a time. A true publish time of 00:00:00.000 can't be
// told apart and is handled the same way.
bool isDateOnly(const QDateTime& time) {
  const QTime t = time.toUTC().time();
  return t.hour() == 0 && t.minute() == 0 && t.second() == 0 && t.msec() == 0;
}

// Both ends of the window count as inside, and a publish time later than now is refused.
bool SubscriptionAutoDownloadPolicy::publishedWithinLookback(std::chrono::seconds lookback, const QDateTime& now,
                                                             const QDateTime& publishedAt) {
  const QDateTime published = publishedAt.toUTC();
  const QDateTime current = now.toUTC();
  if (published > current) return false;
  QDateTime lower = current.addSecs(-lookback.count());
  // A bare date says nothing about the hour, so the whole first day counts. With a 24-hour
  // lookback at Wednesday 15:00 UTC the limit is Tuesday 15:00; an item dated Tuesday 00:00 gets
  // in because the limit drops to Tuesday 00:00, while one stamped Tuesday 14:00 stays out.
  if (isDateOnly(published)) lower = lookbackDayFloor(lower);
  return published >= lower;
}

}  // namespace app::following
