/*
 * Turns the backend's JSON answers into typed records and builds the values sent back to it. A
 * public parse runs a reader inside `parsedRecord`, and the reader pulls its keys through a
 * `RecordFields` over one JSON object. Strict reads throw on a wrong kind, and nested readers
 * throw through the same path, so one bad value deep in a list fails the outermost record. Lenient
 * reads give none or the moment of parsing instead. That moment is settled once per public parse
 * and handed down to the nested readers that need it.
 */
#include "core/backend/backend_records.h"

#include "core/errors/result.h"
#include "core/utils/text_runes.h"

#include <nlohmann/json.hpp>

#include <QtCore/QTimeZone>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace app::backend {

using nlohmann::ordered_json;

namespace {

// Thrown inside this file only; every public parse turns it into a failure.
struct RecordParseFailure final : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Because this never returns, callers can use the checked value on the next line without an else
// branch. The message names record and key, for example: TicketResponse: "id" is not a text.
[[noreturn]] void failRecord(const char* record, const char* key, const char* wanted) {
  throw RecordParseFailure(std::string(record) + ": \"" + key + "\" is not " + wanted);
}

// The value must already be known to be a string: `get_ref` throws the JSON library's own error
// otherwise. The reference spares a copy of the std::string before the UTF-8 is decoded.
QString jsonText(const ordered_json& value) { return QString::fromStdString(value.get_ref<const std::string&>()); }

// One JSON object of a record, read key by key by the kind of each key.
class RecordFields {
 public:
  // Keeps only a reference to the JSON and the bare name pointer, so both must outlive this
  // object; the readers use it as a local with a literal name. Passing `{}` as `now` gives an
  // invalid moment, which is fine only for records that never call `timeOrNow`.
  RecordFields(const ordered_json& json, const char* record, const QDateTime& now) : json_(json), record_(record), now_(now) {
    // Without this check a list or a number would look like an object with every key missing, and
    // a record with no required key would be read as all defaults.
    if (!json.is_object()) throw RecordParseFailure(std::string(record) + ": not an object");
  }

  // Folds a missing key and an explicit null into nullptr, which is why the readers built on it
  // treat the two alike. The pointer leads into the JSON itself and is not a copy.
  const ordered_json* find(const char* key) const {
    const auto it = json_.find(key);
    if (it == json_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  // Missing, null and wrongly typed values all fail, but an empty text passes: the key has to be
  // there, not to say something.
  QString requiredText(const char* key) const {
    const ordered_json* value = find(key);
    if (value == nullptr || !value->is_string()) failRecord(record_, key, "a text");
    return jsonText(*value);
  }
  // The fallback stands in only for a missing or null key. An empty text that was sent stays
  // empty, so a "status" of "" does not become "open".
  QString text(const char* key, const QString& fallback = {}) const { return optionalText(key).value_or(fallback); }
  std::optional<QString> optionalText(const char* key) const {
    const ordered_json* value = find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) failRecord(record_, key, "a text");
    return jsonText(*value);
  }
  bool boolean(const char* key, bool fallback = false) const {
    const ordered_json* value = find(key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) failRecord(record_, key, "a boolean");
    return value->get<bool>();
  }
  // The accept methods check keys that the record does not store. The value is dropped, yet a
  // wrong kind still throws: a number in "created_at" fails an announcement although no field
  // holds it.
  void acceptText(const char* key) const { (void)optionalText(key); }
  void acceptRequiredText(const char* key) const { (void)requiredText(key); }
  void acceptInteger(const char* key) const { (void)optionalInteger(key); }
  // A whole JSON number only: 123.0 is refused.
  std::optional<qint64> optionalInteger(const char* key) const {
    const ordered_json* value = find(key);
    if (value == nullptr) return std::nullopt;
    // Must come before the general integer test, which is true for unsigned values as well. Read
    // straight as signed, 9223372036854775808 would wrap to a negative number; here it exceeds the
    // qint64 maximum and fails the record.
    if (value->is_number_unsigned()) {
      const auto number = value->get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) failRecord(record_, key, "an integer");
      return static_cast<qint64>(number);
    }
    if (!value->is_number_integer()) failRecord(record_, key, "an integer");
    return value->get<std::int64_t>();
  }
  // Any JSON number, truncated toward zero (and held within 64 bits).
  qint64 integerFromNumber(const char* key, qint64 fallback = 0) const {
    const ordered_json* value = find(key);
    if (value == nullptr) return fallback;
    if (!value->is_number()) failRecord(record_, key, "a number");
    if (value->is_number_unsigned()) {
      // Unlike `optionalInteger`, a value that is too large is held at the qint64 maximum and does
      // not fail the record.
      return static_cast<qint64>(std::min<std::uint64_t>(value->get<std::uint64_t>(),
                                                          static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())));
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    // Rounds toward zero, so 3.9 gives 3 and -2.7 gives -2.
    const double number = std::trunc(value->get<double>());
    // Has to precede the range tests: NaN compares false with both bounds and would reach the
    // cast, which is undefined for it.
    if (!std::isfinite(number)) failRecord(record_, key, "a finite number");
    // The bound lies a little below 2^63 (about 9.223e18), so whatever passes both tests fits the
    // cast. The price is that values from 9.2e18 up jump to the maximum, and likewise to the
    // minimum on the negative side.
    if (number >= 9.2e18) return std::numeric_limits<qint64>::max();
    if (number <= -9.2e18) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(number);
  }
  // Looks the key up directly and never throws for its kind: missing, null, a number or an empty
  // text all give none. A value that is present is therefore never empty.
  std::optional<QString> lenientText(const char* key) const {
    const auto it = json_.find(key);
    if (it == json_.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return jsonText(*it);
  }
  // The result is in UTC whatever zone the text names, so 12:00+02:00 comes out as 10:00. A text
  // that is no ISO date and time gives none, just like a missing key.
  std::optional<QDateTime> lenientTime(const char* key) const {
    const std::optional<QString> value = lenientText(key);
    if (!value) return std::nullopt;
    // A text without a zone is local time, which QDateTime assumes by itself.
    QDateTime moment = QDateTime::fromString(*value, Qt::ISODateWithMs);
    if (!moment.isValid()) return std::nullopt;
    return moment.toUTC();
  }
  // Falls back for a missing, wrongly typed or unreadable time alike. The record must have been
  // opened with a valid `now`, or the fallback itself is an invalid QDateTime.
  QDateTime timeOrNow(const char* key) const { return lenientTime(key).value_or(now_); }

  // Missing or null: empty; not a list: fails; elements that are no objects are skipped.
  template <typename Read>
  auto lenientList(const char* key, Read read) const {
    // The element type is whatever `read` returns, so the same method serves lambdas and plain
    // reader functions.
    QList<decltype(read(std::declval<const ordered_json&>()))> items;
    const ordered_json* value = find(key);
    if (value == nullptr) return items;
    if (!value->is_array()) failRecord(record_, key, "a list");
    for (const ordered_json& element : *value) {
      // The leniency covers only the kind of the element. An object that `read` rejects still
      // throws and fails the whole record, so a list of [5, {...}] loses the 5 but not a faulty
      // object.
      if (element.is_object()) items.append(read(element));
    }
    return items;
  }
  // Missing or null: none; not a list or an element that is no object: fails.
  template <typename Read>
  auto optionalObjectList(const char* key, Read read) const {
    std::optional<QList<decltype(read(std::declval<const ordered_json&>()))>> items;
    const ordered_json* value = find(key);
    if (value == nullptr) return items;
    if (!value->is_array()) failRecord(record_, key, "a list");
    // Done before the loop so that an empty JSON list gives a present, empty list, distinct from
    // the none returned for a missing key.
    items.emplace();
    for (const ordered_json& element : *value) {
      if (!element.is_object()) failRecord(record_, key, "a list of objects");
      items->append(read(element));
    }
    return items;
  }
  // The returned reference points into the parsed JSON and lives only as long as that does.
  const ordered_json& requiredObject(const char* key) const {
    const ordered_json* value = find(key);
    if (value == nullptr || !value->is_object()) failRecord(record_, key, "an object");
    return *value;
  }

  const QDateTime& now() const { return now_; }

 private:
  const ordered_json& json_;
  const char* record_;
  QDateTime now_;
};

// Callers invoke this once per parse and pass the result on, so the times that fall back within
// one answer share a single moment.
QDateTime parseMomentOr(const ParseMoment& now) { return now.isValid() ? now.toUTC() : QDateTime::currentDateTimeUtc(); }

// `T` is named by the caller and only `Read` is deduced. The reader may return a plain `T` and
// signal errors by throwing.
template <typename T, typename Read>
core::Result<T> parsedRecord(Read read) {
  try {
    return core::Result<T>::success(read());
  } catch (const std::exception& error) {
    // Catching std::exception covers the JSON library's errors as well as `RecordParseFailure`, so
    // neither escapes a public parse. The exception's text becomes the message of the failure.
    return core::Result<T>::failure(core::PlainException(QString::fromStdString(error.what())));
  }
}

// The value is taken as text only: a JSON number or boolean in "value" fails the record, while a
// missing one is read as empty.
RemoteConfigResponse readRemoteConfig(const ordered_json& json) {
  const RecordFields f(json, "RemoteConfigResponse", {});
  return RemoteConfigResponse{f.requiredText("key"), f.text("value"), f.text("value_type", QStringLiteral("string"))};
}

AnnouncementResponse readAnnouncement(const ordered_json& json) {
  const RecordFields f(json, "AnnouncementResponse", {});
  AnnouncementResponse record;
  record.id = f.requiredText("id");
  record.title = f.text("title");
  record.content = f.text("content");
  record.type = f.text("type", QStringLiteral("info"));
  // The two times stay as the text that was sent and are not parsed here, so a malformed date does
  // not fail the announcement; a value that is no text does.
  record.startsAt = f.optionalText("starts_at");
  record.expiresAt = f.optionalText("expires_at");
  f.acceptText("created_at");
  return record;
}

MessageResponse readMessage(const ordered_json& json) {
  const RecordFields f(json, "MessageResponse", {});
  MessageResponse record;
  record.id = f.requiredText("id");
  record.senderType = f.text("sender_type");
  f.acceptText("sender_id");
  record.content = f.text("content");
  record.createdAt = f.text("created_at");
  return record;
}

// Has no required key, so an empty object gives a card of defaults. The failure times are lenient,
// while the other texts and the boolean fail the card when wrongly typed.
DeviceCardDto readDeviceCard(const ordered_json& json) {
  const RecordFields f(json, "DeviceCardDto", {});
  DeviceCardDto card;
  card.site = f.text("site");
  card.errorCode = f.text("error_code");
  card.phase = f.optionalText("phase");
  card.failedCount = f.integerFromNumber("failed_count");
  card.firstFailedAt = f.lenientTime("first_failed_at");
  card.lastFailedAt = f.lenientTime("last_failed_at");
  card.appVersion = f.optionalText("app_version");
  card.engineVersion = f.optionalText("engine_version");
  card.os = f.optionalText("os");
  card.proxyInUse = f.boolean("proxy_in_use");
  card.videoTitle = f.optionalText("video_title");
  return card;
}

ConversationMessageDto readConversationMessage(const ordered_json& json, const QDateTime& now) {
  const RecordFields f(json, "ConversationMessageDto", now);
  ConversationMessageDto message;
  message.id = f.text("id");
  f.acceptText("thread_id");
  message.author = f.text("author", QStringLiteral("system"));
  message.authorName = f.lenientText("author_name");
  message.kind = f.text("kind", QStringLiteral("text"));
  message.content = f.text("content");
  // A "card" that is no object is ignored and the message stays without one. Once it is an object
  // it is read strictly, and a wrong kind inside it fails the message and the thread around it.
  if (const ordered_json* card = f.find("card"); card != nullptr && card->is_object()) message.card = readDeviceCard(*card);
  message.createdAt = f.timeOrNow("created_at");
  return message;
}

ConversationThreadDto readThread(const ordered_json& json, const QDateTime& now) {
  const RecordFields f(json, "ConversationThreadDto", now);
  ConversationThreadDto thread;
  thread.id = f.text("id");
  f.acceptText("kind");
  f.acceptText("status");
  thread.incidentId = f.lenientText("incident_id");
  thread.linkReason = f.lenientText("link_reason");
  thread.createdAt = f.timeOrNow("created_at");
  // The messages get the thread's own moment, so those without a readable time carry the same one
  // as a thread without it.
  thread.messages = f.lenientList("messages", [&](const ordered_json& element) { return readConversationMessage(element, now); });
  return thread;
}

ChatMessageResponse readChatMessage(const ordered_json& json) {
  const RecordFields f(json, "ChatMessageResponse", {});
  ChatMessageResponse message;
  message.id = f.requiredText("id");
  f.acceptText("session_id");
  message.role = f.text("role");
  message.content = f.text("content");
  f.acceptInteger("tokens_used");
  message.createdAt = f.text("created_at");
  return message;
}

SessionResponse readSession(const ordered_json& json) {
  const RecordFields f(json, "SessionResponse", {});
  SessionResponse session;
  session.id = f.requiredText("id");
  // Required though not kept: a session without a device id fails.
  f.acceptRequiredText("device_id");
  session.title = f.text("title");
  session.status = f.text("status", QStringLiteral("active"));
  session.createdAt = f.text("created_at");
  f.acceptText("updated_at");
  // Stricter than the messages of a conversation thread: a single element that is no object fails
  // the session, where the thread would skip it.
  session.messages = f.optionalObjectList("messages", readChatMessage);
  return session;
}

IncidentDto readIncident(const ordered_json& json, const QDateTime& now) {
  const RecordFields f(json, "IncidentDto", now);
  IncidentDto incident;
  incident.id = f.text("id");
  incident.rev = f.integerFromNumber("rev");
  incident.site = f.text("site");
  incident.errorCode = f.text("error_code");
  incident.state = f.text("state", QStringLiteral("investigating"));
  incident.cause = f.text("cause");
  incident.advice = f.text("advice");
  incident.signInUnlikely = f.boolean("sign_in_unlikely");
  incident.band = f.integerFromNumber("band");
  incident.publishedAt = f.timeOrNow("published_at");
  incident.lastUpdateAt = f.timeOrNow("last_update_at");
  incident.reopenedAt = f.lenientTime("reopened_at");
  // A fix needs the moment because its "at" falls back to it; a correction reads no time and is
  // opened without one.
  incident.fixed = f.lenientList("fixed", [&](const ordered_json& element) {
    const RecordFields fix(element, "IncidentFixDto", now);
    return IncidentFixDto{fix.text("platform"), fix.text("engine_min"), fix.lenientText("python_min"), fix.timeOrNow("at")};
  });
  incident.corrections = f.lenientList("corrections", [](const ordered_json& element) {
    const RecordFields correction(element, "IncidentCorrectionDto", {});
    return IncidentCorrectionDto{correction.integerFromNumber("rev"), correction.text("field"), correction.text("was")};
  });
  return incident;
}

// How many UTF-16 units the first `count` code points of `text` take.
qsizetype unitsOfFirstCodePoints(const QString& text, qsizetype count) {
  qsizetype units = 0;
  for (qsizetype points = 0; points < count && units < text.size(); ++points) {
    // A surrogate pair is one code point in two units, and a lone surrogate counts as one unit, so
    // the loop moves on with malformed text too. For "a", an emoji outside the basic plane and
    // "b", a count of 2 gives 1 + 2 = 3 units, which never cuts the pair in half.
    units += (text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate()) ? 2 : 1;
  }
  return units;
}

}  // namespace

core::Result<RemoteConfigResponse> remoteConfigFromJson(const ordered_json& json) {
  return parsedRecord<RemoteConfigResponse>([&] { return readRemoteConfig(json); });
}

core::Result<AnnouncementResponse> announcementFromJson(const ordered_json& json) {
  return parsedRecord<AnnouncementResponse>([&] { return readAnnouncement(json); });
}

core::Result<FeatureFlagResponse> FeatureFlagResponse::fromJson(const ordered_json& json) {
  return parsedRecord<FeatureFlagResponse>([&] {
    const RecordFields f(json, "FeatureFlagResponse", {});
    FeatureFlagResponse flag{f.requiredText("key"), f.boolean("enabled")};
    f.acceptText("min_app_version");
    // Metadata is accepted as text only; a nested JSON object under this key fails the flag.
    f.acceptText("metadata");
    return flag;
  });
}

}  // namespace app::backend

namespace app::core {

// The class belongs to `app::core`, so its member has to be defined outside `app::backend`. It can
// still name the helpers of that namespace's unnamed part because they sit in the same translation
// unit.
Result<UpdateCheckResponse> UpdateCheckResponse::fromJson(const nlohmann::ordered_json& json) {
  return backend::parsedRecord<UpdateCheckResponse>([&] {
    const backend::RecordFields f(json, "UpdateCheckResponse", {});
    UpdateCheckResponse answer;
    answer.update_available = f.boolean("update_available");
    answer.authoritative = f.boolean("authoritative");
    answer.version = f.text("latest_version");
    answer.current_version = f.text("current_version");
    answer.is_mandatory = f.boolean("is_mandatory");
    answer.release_notes = f.text("release_notes");
    answer.download_url = f.text("download_url");
    // A missing size becomes 0, so 0 also stands for unknown. A fractional form such as 12.0 fails
    // the record.
    answer.file_size = f.optionalInteger("file_size").value_or(0);
    answer.checksum = f.text("checksum");
    answer.publishedAt = f.text("published_at");
    return answer;
  });
}

}  // namespace app::core

namespace app::backend {

core::Result<CrashResponse> CrashResponse::fromJson(const ordered_json& json) {
  return parsedRecord<CrashResponse>([&] {
    const RecordFields f(json, "CrashResponse", {});
    CrashResponse receipt;
    receipt.id = f.requiredText("id");
    for (const char* key : {"device_id", "stack_trace", "error_message", "app_version", "os", "os_version", "severity", "created_at"})
      f.acceptText(key);
    receipt.crashGroupId = f.lenientText("crash_group_id");
    if (const ordered_json* fix = f.find("fix"); fix != nullptr && fix->is_object()) {
      const RecordFields fixFields(*fix, "CrashFixInfo", {});
      const std::optional<QString> fixedIn = fixFields.optionalText("fixed_in");
      // A fix exists only together with a non-empty version text; otherwise `fix` stays none and
      // "proven" is not looked at.
      if (fixedIn && !fixedIn->isEmpty()) {
        const ordered_json* proven = fixFields.find("proven");
        // Tested by hand because `boolean` would throw on a wrong kind. Here only a JSON true
        // counts, and anything else means not proven.
        receipt.fix = CrashFixInfo{*fixedIn, proven != nullptr && proven->is_boolean() && proven->get<bool>()};
      }
    }
    return receipt;
  });
}

core::Result<std::optional<CrashStatusItem>> CrashStatusItem::fromJson(const ordered_json& json) {
  return parsedRecord<std::optional<CrashStatusItem>>([&]() -> std::optional<CrashStatusItem> {
    // Has to come before `RecordFields`, whose constructor throws for a non-object. There are
    // three outcomes: an item, a success holding none (no object, or no crash id), and a failure
    // when a key has the wrong kind.
    if (!json.is_object()) return std::nullopt;
    const RecordFields f(json, "CrashStatusItem", {});
    const std::optional<QString> crashId = f.optionalText("crash_id");
    if (!crashId || crashId->isEmpty()) return std::nullopt;
    return CrashStatusItem{*crashId, f.text("group_id"), f.text("state", QStringLiteral("open")), f.text("fixed_in")};
  });
}

core::Result<MessageResponse> MessageResponse::fromJson(const ordered_json& json) {
  return parsedRecord<MessageResponse>([&] { return readMessage(json); });
}

core::Result<TicketResponse> TicketResponse::fromJson(const ordered_json& json) {
  return parsedRecord<TicketResponse>([&] {
    const RecordFields f(json, "TicketResponse", {});
    TicketResponse ticket;
    ticket.id = f.requiredText("id");
    f.acceptRequiredText("device_id");
    ticket.subject = f.text("subject");
    ticket.category = f.text("category");
    ticket.status = f.text("status", QStringLiteral("open"));
    for (const char* key : {"priority", "ai_session_id", "created_at", "updated_at"}) f.acceptText(key);
    // Keeps "no list sent" apart from "an empty list sent". An element that is no object, or a
    // message without an id, fails the whole ticket.
    ticket.messages = f.optionalObjectList("messages", readMessage);
    return ticket;
  });
}

core::Result<TicketListResponse> TicketListResponse::fromJson(const ordered_json& json) {
  return parsedRecord<TicketListResponse>([&] {
    const RecordFields f(json, "TicketListResponse", {});
    TicketListResponse line;
    line.id = f.requiredText("id");
    line.subject = f.text("subject");
    line.category = f.text("category");
    line.status = f.text("status", QStringLiteral("open"));
    f.acceptText("priority");
    f.acceptText("created_at");
    line.updatedAt = f.text("updated_at");
    return line;
  });
}

core::Result<DeviceCardDto> DeviceCardDto::fromJson(const ordered_json& json) {
  return parsedRecord<DeviceCardDto>([&] { return readDeviceCard(json); });
}

// `ordered_json` keeps insertion order, so the order of these statements is the order of the keys
// sent. Optional values that are none are left out, not sent as null; site and error code are sent
// even when empty.
ordered_json DeviceCardDto::toJson() const {
  const auto clipped = [](const QString& text, int limit) { return clipToServerLimit(text, limit).toStdString(); };
  ordered_json sent = ordered_json::object();
  sent["site"] = clipped(site, 40);
  sent["error_code"] = clipped(errorCode, 60);
  if (phase) sent["phase"] = clipped(*phase, 40);
  // A count of zero or less is left out, which `fromJson` reads back as 0. Larger counts are
  // capped, so 25000 is sent as 10000.
  if (failedCount > 0) sent["failed_count"] = std::min<qint64>(failedCount, 10000);
  if (firstFailedAt) sent["first_failed_at"] = utcIsoText(*firstFailedAt).toStdString();
  if (lastFailedAt) sent["last_failed_at"] = utcIsoText(*lastFailedAt).toStdString();
  if (appVersion) sent["app_version"] = clipped(*appVersion, 40);
  if (engineVersion) sent["engine_version"] = clipped(*engineVersion, 40);
  if (os) sent["os"] = clipped(*os, 60);
  // Only true is sent, since a missing key already reads as false.
  if (proxyInUse) sent["proxy_in_use"] = true;
  if (videoTitle && !videoTitle->isEmpty()) sent["video_title"] = clipped(*videoTitle, 300);
  return sent;
}

core::Result<ConversationMessageDto> ConversationMessageDto::fromJson(const ordered_json& json, ParseMoment now) {
  return parsedRecord<ConversationMessageDto>([&] { return readConversationMessage(json, parseMomentOr(now)); });
}

core::Result<ConversationThreadDto> ConversationThreadDto::fromJson(const ordered_json& json, ParseMoment now) {
  return parsedRecord<ConversationThreadDto>([&] { return readThread(json, parseMomentOr(now)); });
}

QString latestSupportMessageId(const ConversationThreadDto& thread) {
  // Walks from the back and compares no times, so "newest" means last in the list and relies on
  // the messages being ordered oldest first.
  for (auto it = thread.messages.crbegin(); it != thread.messages.crend(); ++it) {
    if (it->isFromSupport()) return it->id;
  }
  return {};
}

core::Result<MyIdeaDto> MyIdeaDto::fromJson(const ordered_json& json) {
  return parsedRecord<MyIdeaDto>([&] {
    const RecordFields f(json, "MyIdeaDto", {});
    MyIdeaDto idea;
    f.acceptText("id");
    idea.words = f.text("words");
    idea.ladder = f.text("ladder", QStringLiteral("received"));
    // Lenient, so an empty text becomes none and a present value always has something to show.
    idea.notPlanned = f.lenientText("not_planned");
    idea.shippedIn = f.lenientText("shipped_in");
    idea.grouped = f.boolean("grouped");
    idea.peopleBand = f.integerFromNumber("people_band");
    return idea;
  });
}

core::Result<SessionListResponse> SessionListResponse::fromJson(const ordered_json& json) {
  return parsedRecord<SessionListResponse>([&] {
    const RecordFields f(json, "SessionListResponse", {});
    SessionListResponse line;
    line.id = f.requiredText("id");
    line.title = f.text("title");
    line.status = f.text("status", QStringLiteral("active"));
    f.acceptText("created_at");
    line.updatedAt = f.text("updated_at");
    return line;
  });
}

core::Result<ChatMessageResponse> ChatMessageResponse::fromJson(const ordered_json& json) {
  return parsedRecord<ChatMessageResponse>([&] { return readChatMessage(json); });
}

core::Result<SessionResponse> SessionResponse::fromJson(const ordered_json& json) {
  return parsedRecord<SessionResponse>([&] { return readSession(json); });
}

core::Result<ChatResponse> ChatResponse::fromJson(const ordered_json& json) {
  return parsedRecord<ChatResponse>([&] {
    // Both messages are parsed only for their checks and then dropped. If either is missing or has
    // no id, the exchange is reported as failed.
    const RecordFields f(json, "ChatResponse", {});
    (void)readChatMessage(f.requiredObject("user_message"));
    (void)readChatMessage(f.requiredObject("assistant_message"));
    return ChatResponse{};
  });
}

core::Result<EscalationResponse> EscalationResponse::fromJson(const ordered_json& json) {
  return parsedRecord<EscalationResponse>([&] {
    const RecordFields f(json, "EscalationResponse", {});
    (void)readSession(f.requiredObject("session"));
    // Reached only after the nested session has passed its full check, messages included. A
    // success may still carry no ticket id.
    return EscalationResponse{f.optionalText("ticket_id")};
  });
}

const IncidentFeedDto& IncidentFeedDto::empty() {
  // Built on the first call and alive until the program ends, so callers may hold the reference;
  // each call returns the same object.
  static const IncidentFeedDto feed;
  return feed;
}

core::Result<IncidentFeedDto> IncidentFeedDto::fromJson(const ordered_json& json, ParseMoment now) {
  return parsedRecord<IncidentFeedDto>([&] {
    // Settled before the incidents are read, so that each of them falls back to the same moment
    // and not to slightly different ones.
    const QDateTime moment = parseMomentOr(now);
    const RecordFields f(json, "IncidentFeedDto", moment);
    IncidentFeedDto feed;
    (void)f.lenientTime("generated_at");
    const QList<SupportWindowDto> windows = f.lenientList("support_hours_utc", [](const ordered_json& element) {
      const RecordFields window(element, "SupportWindowDto", {});
      return SupportWindowDto{window.text("start"), window.text("end")};
    });
    for (const SupportWindowDto& window : windows) {
      // A window with only one end says nothing usable and is dropped, leaving the feed intact. A
      // start or end that is no text has already failed the feed by then.
      if (!window.start.isEmpty() && !window.end.isEmpty()) feed.supportHoursUtc.append(window);
    }
    feed.incidents = f.lenientList("incidents", [&](const ordered_json& element) { return readIncident(element, moment); });
    return feed;
  });
}

QString clipToServerLimit(const QString& text, int limit) {
  if (limit <= 0) return {};
  // Counts code points, not QString units, so a text of emoji is not cut earlier than its limit
  // demands. A text of exactly the limit is returned unchanged.
  if (core::codePointCount(text) <= limit) return text;
  // One code point is kept back for the ellipsis: 12 code points with a limit of 10 become 9 plus
  // "…". With a limit of 1 only the ellipsis remains. `left` counts UTF-16 units, hence the
  // conversion.
  return text.left(unitsOfFirstCodePoints(text, limit - 1)) + QChar(0x2026);
}

QString serverTimeZoneName(const QString& name, int offsetSeconds) {
  const QString trimmed = name.trimmed();
  if (!trimmed.isEmpty() && core::codePointCount(trimmed) <= 16) return trimmed;
  const int minutes = offsetSeconds / 60;
  // The sign is written on its own and the digits come from the absolute value, as division and
  // remainder of a negative number would both be negative. An offset of -12600 seconds is -210
  // minutes and gives UTC-03:30; -1800 gives UTC-00:30, where the hour alone would lose the sign.
  const int absolute = std::abs(minutes);
  return QStringLiteral("UTC%1%2:%3")
      .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
      .arg(absolute / 60, 2, 10, QLatin1Char('0'))
      .arg(absolute % 60, 2, 10, QLatin1Char('0'));
}

QString sendableTimeZoneName(const QDateTime& moment) {
  // UTC can be held either as the UTC spec or as a time zone object, and both should give the same
  // name. Other moments go by their abbreviation, which depends on the date because of daylight
  // saving; an empty or overlong one is replaced by the offset form.
  const bool utc = moment.timeSpec() == Qt::UTC ||
                   (moment.timeSpec() == Qt::TimeZone && moment.timeZone() == QTimeZone::utc());
  const QString name = utc ? QStringLiteral("UTC") : moment.timeZoneAbbreviation();
  return serverTimeZoneName(name, moment.offsetFromUtc());
}

QString utcIsoText(const QDateTime& moment) { return moment.toUTC().toString(Qt::ISODateWithMs); }

}  // namespace app::backend
