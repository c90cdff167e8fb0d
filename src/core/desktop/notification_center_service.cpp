/*
 * Keeps the in-app notification list in memory and mirrors it to the preference store as JSON. The
 * constructor decodes the stored text once; after that each addition changes the list first, then
 * starts a write of the whole list, then announces the change. Encoding and decoding must stay
 * mirror images: a member written by one has to be read by the other, and the timestamp's text
 * form has to match the pattern that parses it. Decoding is strict about an entry's core members
 * and lenient about its type and its texts by key.
 */
#include "core/desktop/notification_center_service.h"
#include "core/l10n/localization_layer.h"
#include "core/utils/outside_json.h"

#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>
#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>

namespace app::desktop {

using core::Result;

namespace {

using CenterJson = nlohmann::ordered_json;

// Indexed by the enumerator's value, so the order and length must follow AppNotificationType.
// These names are also what is stored: after renaming one, older entries of that type read back as
// downloadComplete.
constexpr std::array<const char*, 12> kNotificationTypeNames = {
    "downloadStarted",       "downloadComplete",      "downloadFailed",       "ytdlpUpdateCompleted",
    "ytdlpUpdateFailed",     "ffmpegUpdateCompleted", "ffmpegUpdateFailed",   "qualityFallbackApplied",
    "ticketReply",           "youtubeNewVideo",       "followingNewUpload",   "appUpdateNotApplied"};

std::string centerUtf8(const QString& text) { return text.toStdString(); }
QString centerText(const CenterJson& value) { return QString::fromStdString(value.get<std::string>()); }

// An ISO 8601 date-time as stored; a zone designator (which this list never writes) is honoured.
std::optional<std::pair<QDateTime, int>> parseCenterTimestamp(const QString& text) {
  // Seconds, fraction and zone may be missing. A group that did not take part is captured as empty
  // text and converts to 0, so "2024-05-01 10:20" reads as 10:20:00.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,6}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
  // The pattern only checks digits; a month 13 or an hour 25 passes it and is turned away here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  // Padding on the right keeps the digits' place value: ".5" becomes "500000", which is 500 ms,
  // and ".123456" gives 123 ms for the time and 456 as the remaining microseconds.
  const QString fraction = match.captured(7).leftJustified(6, QLatin1Char('0'));
  const int micros = fraction.toInt();
  QDateTime stamp(date, time.addMSecs(micros / 1000));
  const QString zone = match.captured(8);
  if (!zone.isEmpty()) {
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z")) {
      const QString digits = QString(zone).remove(QLatin1Char(':'));
      // The colon is gone by now, so "+05:30" is "+0530": 5 * 3600 + 30 * 60 = 19800 seconds. For
      // "+05" the minutes part is empty and counts as 0.
      offsetSeconds = (digits.mid(1, 2).toInt() * 3600 + digits.mid(3, 2).toInt() * 60) * (zone.startsWith(u'-') ? -1 : 1);
    }
    // Converted to local time because the list holds local times and formatTimestamp writes no
    // zone.
    stamp = QDateTime(date, time.addMSecs(micros / 1000), Qt::OffsetFromUTC, offsetSeconds).toLocalTime();
  }
  return std::make_pair(stamp, micros % 1000);
}

// {"key": "...", "args": {"name": "value"}}; anything else is no text by key.
std::optional<AppNotificationText> decodeCenterText(const CenterJson& element, const char* member) {
  // Presence is tested before the lookup, as operator[] on a const JSON object needs an existing
  // key.
  if (!element.contains(member)) return std::nullopt;
  const CenterJson& value = element[member];
  if (!value.is_object() || !value.contains("key") || !value["key"].is_string()) return std::nullopt;
  AppNotificationText text;
  text.key = centerText(value["key"]);
  // Missing args mean a text without arguments, but one argument that is not a string drops the
  // whole text by key, so that it is never worded with a gap.
  if (value.contains("args")) {
    if (!value["args"].is_object()) return std::nullopt;
    for (const auto& [name, arg] : value["args"].items()) {
      if (!arg.is_string()) return std::nullopt;
      text.args[QString::fromStdString(name)] = centerText(arg);
    }
  }
  return text;
}

CenterJson encodeCenterText(const AppNotificationText& text) {
  CenterJson object = CenterJson::object();
  object["key"] = centerUtf8(text.key);
  CenterJson args = CenterJson::object();
  for (const auto& [name, value] : text.args) args[centerUtf8(name)] = centerUtf8(value);
  object["args"] = std::move(args);
  return object;
}

// The id, title, body and a readable timestamp are required; without them the entry is refused.
// The remaining members may be missing, and isRead and metadata may also be null, but either one
// with a wrong type refuses the entry as well.
std::optional<AppNotification> decodeCenterEntry(const CenterJson& element) {
  if (!element.is_object()) return std::nullopt;
  for (const char* member : {"id", "title", "body", "timestamp"}) {
    if (!element.contains(member) || !element[member].is_string()) return std::nullopt;
  }
  AppNotification entry;
  entry.id = centerText(element["id"]);
  entry.title = centerText(element["title"]);
  entry.body = centerText(element["body"]);
  const auto stamp = parseCenterTimestamp(centerText(element["timestamp"]));
  if (!stamp) return std::nullopt;
  entry.timestamp = stamp->first;
  entry.extraMicroseconds = stamp->second;
  entry.type = AppNotificationType::downloadComplete;
  if (element.contains("type") && element["type"].is_string()) {
    // A type that is missing, not a string or unknown does not cost the entry: it is shown as
    // downloadComplete.
    entry.type = appNotificationTypeFromName(centerText(element["type"])).value_or(AppNotificationType::downloadComplete);
  }
  if (element.contains("isRead") && !element["isRead"].is_null()) {
    if (!element["isRead"].is_boolean()) return std::nullopt;
    entry.isRead = element["isRead"].get<bool>();
  }
  if (element.contains("metadata") && !element["metadata"].is_null()) {
    const CenterJson& metadata = element["metadata"];
    if (!metadata.is_object()) return std::nullopt;
    // Filled aside and moved into the entry only once every value has proved to be a string.
    std::map<QString, QString> values;
    for (const auto& [key, value] : metadata.items()) {
      if (!value.is_string()) return std::nullopt;
      values[QString::fromStdString(key)] = centerText(value);
    }
    entry.metadata = std::move(values);
  }
  // A damaged text by key leaves the stored words.
  entry.titleText = decodeCenterText(element, "titleText");
  entry.bodyText = decodeCenterText(element, "bodyText");
  return entry;
}

}  // namespace

// The key is looked up at each call, so the result must not be kept across a change of language.
QString AppNotificationText::worded() const {
  l10n::NamedArgs named;
  for (const auto& [name, value] : args) named.emplace_back(name, value);
  return l10n::translate(key, named);
}

QString AppNotification::shownTitle() const { return titleText ? titleText->worded() : title; }

QString AppNotification::shownBody() const { return bodyText ? bodyText->worded() : body; }

QString appNotificationTypeName(AppNotificationType type) {
  return QLatin1String(kNotificationTypeNames.at(static_cast<std::size_t>(type)));
}

// An exact, case-sensitive match; the index found is the enumerator's value, which ties this to
// the order of the name table.
std::optional<AppNotificationType> appNotificationTypeFromName(const QString& name) {
  for (std::size_t i = 0; i < kNotificationTypeNames.size(); ++i) {
    if (name == QLatin1String(kNotificationTypeNames[i])) return static_cast<AppNotificationType>(i);
  }
  return std::nullopt;
}

NotificationCenterService::NotificationCenterService(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                     QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)) {
  const Result<std::optional<QString>> stored = preferences_->getString(QLatin1String(kStorageKey));
  // Both a failed read and a key never written leave the list empty, hence the two tests before
  // the value is taken. No change event is sent for the loaded entries.
  if (stored.isSuccess() && stored.dataOrThrow()) list_ = decode(*stored.dataOrThrow());
}

NotificationCenterService::~NotificationCenterService() = default;

// Silences the signal only; a later add still changes the list and starts its write.
void NotificationCenterService::dispose() { disposed_ = true; }

QString NotificationCenterService::formatTimestamp(const QDateTime& local, int extraMicroseconds) {
  QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // The zero padding matters for reading back: 7 microseconds after .123 is written as ".123007",
  // while an unpadded ".1237" would be read as 123 ms and 700 microseconds.
  if (extraMicroseconds != 0) text += QStringLiteral("%1").arg(extraMicroseconds, 3, 10, QLatin1Char('0'));
  return text;
}

void NotificationCenterService::add(AppNotificationType type, const QString& title, const QString& body,
                                    std::optional<QString> id, std::optional<std::map<QString, QString>> metadata) {
  add(type, title, body, std::nullopt, std::nullopt, std::move(id), std::move(metadata));
}

void NotificationCenterService::add(AppNotificationType type, const QString& title, const QString& body,
                                    std::optional<AppNotificationText> titleText,
                                    std::optional<AppNotificationText> bodyText, std::optional<QString> id,
                                    std::optional<std::map<QString, QString>> metadata) {
  const auto now = std::chrono::system_clock::now();
  // One clock reading is split in two: a count ending in 123456 microseconds puts 123 in the
  // timestamp's milliseconds and 456 in extraMicroseconds.
  const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  AppNotification entry;
  entry.id = id.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
  entry.type = type;
  entry.title = title;
  entry.body = body;
  entry.timestamp = QDateTime::fromMSecsSinceEpoch(micros / 1000);
  entry.extraMicroseconds = static_cast<int>(micros % 1000);
  entry.metadata = std::move(metadata);
  entry.titleText = std::move(titleText);
  entry.bodyText = std::move(bodyText);

  // Runs before the insertion, or the new entry would be erased with the old one, and before the
  // trim, so replacing in a full list costs no other entry: 50 becomes 49, then 50 again. A
  // generated id has nothing to replace.
  if (id) std::erase_if(list_, [&](const AppNotification& existing) { return existing.id == *id; });
  list_.insert(list_.begin(), std::move(entry));
  // The newest entry is at the front, so cutting the tail drops the oldest.
  if (list_.size() > static_cast<std::size_t>(kMaxEntries)) list_.resize(kMaxEntries);

  // Not awaited: the list is already in place; a refused write costs the next start this entry.
  // It shares its file write with the others of the moment (a download's end writes several).
  {
    auto write = preferences_->putSoon(QLatin1String(kStorageKey), preferences::PreferenceJson(encode(list_).toStdString()));
  }
  // Sent last, when the list is already trimmed and its write started; a directly connected slot
  // receives a reference to the live list.
  if (!disposed_) Q_EMIT notificationsChanged(list_);
}

// Optional members are written only when set, so an entry without metadata or texts by key reads
// back as equal instead of gaining empty ones. The ordered JSON type keeps the members in the
// order they are assigned here.
QString NotificationCenterService::encode(const AppNotificationList& list) {
  CenterJson array = CenterJson::array();
  for (const AppNotification& entry : list) {
    CenterJson object = CenterJson::object();
    object["id"] = centerUtf8(entry.id);
    object["type"] = centerUtf8(appNotificationTypeName(entry.type));
    object["title"] = centerUtf8(entry.title);
    object["body"] = centerUtf8(entry.body);
    object["timestamp"] = centerUtf8(formatTimestamp(entry.timestamp, entry.extraMicroseconds));
    object["isRead"] = entry.isRead;
    if (entry.metadata) {
      CenterJson metadata = CenterJson::object();
      for (const auto& [key, value] : *entry.metadata) metadata[centerUtf8(key)] = centerUtf8(value);
      object["metadata"] = std::move(metadata);
    }
    if (entry.titleText) object["titleText"] = encodeCenterText(*entry.titleText);
    if (entry.bodyText) object["bodyText"] = encodeCenterText(*entry.bodyText);
    array.push_back(std::move(object));
  }
  return QString::fromStdString(array.dump());
}

AppNotificationList NotificationCenterService::decode(const QString& text) {
  const std::string bytes = text.toStdString();
  const CenterJson parsed = core::readOutsideOrderedJson(bytes);
  // Text that is not JSON, or whose top level is not an array, gives an empty list rather than an
  // error.
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  AppNotificationList list;
  // The stored order is kept as it is, newest first. The limit of entries is applied by add, not
  // here.
  for (const CenterJson& element : parsed) {
    if (std::optional<AppNotification> entry = decodeCenterEntry(element)) list.push_back(std::move(*entry));
  }
  return list;
}

}  // namespace app::desktop
