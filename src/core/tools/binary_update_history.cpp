/*
 * Keeps the outcomes of tool updates as a JSON array text under one preference key. Adding a
 * record reads the stored list, puts the new record in front, cuts the list to its limit and
 * writes the whole text again. Reading is tolerant by element: a record with a bad required member
 * is dropped, while an unfamiliar tool or error code falls back to a default. Nothing is cached
 * here, so each query parses the stored text anew.
 */
#include "core/tools/binary_update_history.h"
#include "core/utils/outside_json.h"

#include "core/preferences/preference_store.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>
#include <QtCore/QUuid>

#include <nlohmann/json.hpp>

namespace app::core {

namespace {

using HistoryJson = nlohmann::ordered_json;

// The value must be a JSON string, as the conversion throws for other kinds; the callers test
// is_string() first.
QString historyJsonText(const HistoryJson& value) { return QString::fromStdString(value.get<std::string>()); }

// Expects the identifier form that toJson writes, "gallery-dl" and not "galleryDl".
std::optional<BinaryType> binaryTypeFromIdentifier(const QString& identifier) {
  for (const BinaryType type : allBinaryTypes()) {
    if (binaryIdentifier(type) == identifier) return type;
  }
  return std::nullopt;
}

// Local time without a zone, always with six fraction digits.
QString historyTimestampText(const QDateTime& time) {
  const QDateTime local = time.toLocalTime();
  // The time carries milliseconds only, so three zeros fill the six digits: 123 ms is written as
  // ".123000".
  return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("000");
}

// ISO 8601: local when it has no zone, otherwise moved to local time. Digits below a millisecond
// are dropped.
std::optional<QDateTime> parseHistoryTimestamp(const QString& text) {
  // Seconds, fraction and zone may be missing, but a fraction needs seconds before it. The groups
  // are 1 to 3 for the date, 4 to 6 for the clock, 7 for the fraction and 8 for the zone.
  static const QRegularExpression pattern(QStringLiteral(
      "^(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?"
      "(Z|[+-]\\d{2}(?::?\\d{2})?)?$"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const QString fraction = match.captured(7);
  // Padding on the right keeps the decimal value: "5" becomes "500", or 500 ms, and "123456" is
  // cut to 123 ms.
  const int millis = fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, u'0').toInt();
  // Missing seconds are captured as an empty text, which toInt() turns into 0, so "14:05" reads as
  // 14:05:00.
  const QTime clock(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), millis);
  // The pattern checks digits, not ranges; a month 13 or an hour 25 is turned away here.
  if (!date.isValid() || !clock.isValid()) return std::nullopt;
  const QString zone = match.captured(8);
  if (zone.isEmpty()) return QDateTime(date, clock, Qt::LocalTime);
  int offsetSeconds = 0;
  if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) != 0) {
    // Without the colon both zone spellings read alike: "+05:30" gives "0530" and 5 * 3600 + 30 *
    // 60 = 19800 seconds, and "-08" gives -28800.
    const QString digits = zone.mid(1).remove(u':');
    offsetSeconds = digits.left(2).toInt() * 3600 + (digits.size() > 2 ? digits.mid(2).toInt() * 60 : 0);
    if (zone.startsWith(u'-')) offsetSeconds = -offsetSeconds;
  }
  return QDateTime(date, clock, QTimeZone(offsetSeconds)).toLocalTime();
}

// An optional text member: absent or null is none, any other non-text makes the record unreadable.
bool readOptionalHistoryText(const HistoryJson& json, const char* key, std::optional<QString>& out) {
  const auto found = json.find(key);
  // Returning true without touching the output leaves the member unset, which is what absent and
  // null both mean.
  if (found == json.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = historyJsonText(*found);
  return true;
}

}  // namespace

QString BinaryUpdateRecord::newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

nlohmann::ordered_json BinaryUpdateRecord::toJson() const {
  HistoryJson json = HistoryJson::object();
  json["id"] = id.toStdString();
  json["binaryType"] = binaryIdentifier(binaryType).toStdString();
  json["timestamp"] = historyTimestampText(timestamp).toStdString();
  json["success"] = success;
  // Unset members are left out instead of being written as null; fromJson reads both forms as
  // unset.
  if (oldVersion) json["oldVersion"] = oldVersion->toStdString();
  if (newVersion) json["newVersion"] = newVersion->toStdString();
  if (errorCode) json["errorCode"] = name(*errorCode).toStdString();
  if (errorDetail) json["errorDetail"] = errorDetail->toStdString();
  return json;
}

// Each required member is checked for presence and kind before it is converted, so damaged input
// ends in nullopt and not in a JSON type exception.
std::optional<BinaryUpdateRecord> BinaryUpdateRecord::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return std::nullopt;
  BinaryUpdateRecord record;
  const auto id = json.find("id");
  if (id == json.end() || !id->is_string()) return std::nullopt;
  record.id = historyJsonText(*id);

  const auto success = json.find("success");
  if (success == json.end() || !success->is_boolean()) return std::nullopt;
  record.success = success->get<bool>();

  const auto timestamp = json.find("timestamp");
  if (timestamp == json.end() || !timestamp->is_string()) return std::nullopt;
  const std::optional<QDateTime> time = parseHistoryTimestamp(historyJsonText(*timestamp));
  if (!time) return std::nullopt;
  record.timestamp = *time;

  // The program only ever wrote yt-dlp records; anything else unrecognised is taken as one.
  const auto type = json.find("binaryType");
  // A missing or non-text identifier keeps the record's default, yt-dlp, just as an unfamiliar one
  // does.
  if (type != json.end() && type->is_string()) {
    record.binaryType = binaryTypeFromIdentifier(historyJsonText(*type)).value_or(BinaryType::ytDlp);
  }

  const auto code = json.find("errorCode");
  // More lenient than the optional texts below: a number here still yields a record, with the code
  // unknown, because its presence alone says that an error was noted.
  if (code != json.end() && !code->is_null()) {
    record.errorCode = code->is_string()
                           ? BinaryUpdateErrorCodeX::fromName(historyJsonText(*code)).value_or(BinaryUpdateErrorCode::unknown)
                           : BinaryUpdateErrorCode::unknown;
  }

  if (!readOptionalHistoryText(json, "oldVersion", record.oldVersion)) return std::nullopt;
  if (!readOptionalHistoryText(json, "newVersion", record.newVersion)) return std::nullopt;
  if (!readOptionalHistoryText(json, "errorDetail", record.errorDetail)) return std::nullopt;
  return record;
}

BinaryUpdateHistoryService::BinaryUpdateHistoryService(std::shared_ptr<preferences::PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

QList<BinaryUpdateRecord> BinaryUpdateHistoryService::getHistory() const {
  QList<BinaryUpdateRecord> records;
  const std::optional<QString> stored =
      preferences_->getString(QString::fromLatin1(kBinaryUpdateHistoryKey)).dataOrNull();
  if (!stored) return records;
  // The stored text may be damaged, so the result is tested for being an array before the loop.
  const HistoryJson list = core::readOutsideOrderedJson(stored->toStdString());
  if (!list.is_array()) return records;
  for (const HistoryJson& element : list) {
    if (std::optional<BinaryUpdateRecord> record = BinaryUpdateRecord::fromJson(element)) records.append(*record);
  }
  return records;
}

QList<BinaryUpdateRecord> BinaryUpdateHistoryService::getHistoryForType(BinaryType type) const {
  QList<BinaryUpdateRecord> matching;
  // Filters the full list, so the order stays newest first and the history limit is shared by all
  // tools, not granted to each.
  for (const BinaryUpdateRecord& record : getHistory()) {
    if (record.binaryType == type) matching.append(record);
  }
  return matching;
}

void BinaryUpdateHistoryService::addRecord(const BinaryUpdateRecord& record) {
  // The text is rebuilt from the records that could be read, so an unreadable element is gone from
  // the store after the next add.
  QList<BinaryUpdateRecord> records = getHistory();
  records.prepend(record);
  // The size test is needed because resize() would also lengthen a short list with default
  // records. With 20 stored entries the new one makes 21, and the last, oldest one is cut.
  if (records.size() > kBinaryUpdateHistoryLimit) records.resize(kBinaryUpdateHistoryLimit);
  HistoryJson list = HistoryJson::array();
  for (const BinaryUpdateRecord& entry : records) list.push_back(entry.toJson());
  // Writes one compact line. The replace handler puts a substitute character for invalid UTF-8,
  // where the default handler would throw.
  const QString text = QString::fromStdString(list.dump(-1, ' ', false, HistoryJson::error_handler_t::replace));
  // The view changes now; the file write finishes by itself (the store keeps itself alive for it).
  (void)preferences_->setString(QString::fromLatin1(kBinaryUpdateHistoryKey), text);
}

}  // namespace app::core
