/*
 * Converts the device's support state to its JSON document and back, and applies the limits on its
 * size. Decoding passes each list through a reader function for its record type; they share one
 * Reader, whose `bad` mark costs the whole document at the end. A record that merely lacks a
 * required value, such as its time, is dropped alone. capped() trims the lists, and toJson()
 * writes the same keys the readers look up, so a key changed on one side has to change on the
 * other.
 */
#include "core/support/support_local_state.h"

#include "core/reporting/crash_submission.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

namespace app::support {

namespace {

using Json = nlohmann::ordered_json;

// Indexed by the enum's value, so the order must match LocalLineKind: crashSeen has the value 9
// and is the tenth name here. toJson() stores these texts; after a rename, lines stored under the
// old text would be dropped on reading.
constexpr std::array<const char*, 14> kKindNames = {
    "askedToBeTold", "engineUpdated",  "retryOutcome",         "stuckApology",    "fixFailedHere",
    "flagExpired",   "correctionSeen", "fixReady",             "pythonTooOld",    "crashSeen",
    "downloadsInterrupted", "crashFixOffered", "crashFixHeld", "crashAgain"};

// A member of the wrong type anywhere makes the whole document unreadable.
struct Reader {
  // Once set it stays set for the document being read; decodeSupportLocalState looks at it after
  // the last member.
  bool bad = false;

  // A null pointer means the key is absent. A JSON null is a present value, which the typed
  // readers below count as a wrong type. The pointer refers into the parsed document and must not
  // outlive it.
  const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
  }
  std::optional<QString> text(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) {
      bad = true;
      return std::nullopt;
    }
    return QString::fromStdString(value->get<std::string>());
  }
  std::optional<bool> flag(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) {
      bad = true;
      return std::nullopt;
    }
    return value->get<bool>();
  }
  // Present but not a date: none, without refusing the document.
  std::optional<SupportTime> time(const Json& object, const char* key) {
    // text() has already marked a value that is not a string, so a number here spoils the
    // document, while a string that is no date only gives none.
    const std::optional<QString> value = text(object, key);
    if (!value) return std::nullopt;
    if (const std::optional<reporting::CrashTime> parsed = reporting::parseCrashTime(*value)) return *parsed;
    static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (dateOnly.match(value->trimmed()).hasMatch()) {
      // A bare date such as "2025-01-31" names no zone, and Qt reads it as the start of that day
      // in local time. The pattern checks only the digits, so "2025-02-30" passes it and is
      // refused by isValid().
      const QDateTime midnight = QDateTime::fromString(value->trimmed(), Qt::ISODate);
      if (midnight.isValid()) return SupportTime(std::chrono::milliseconds(midnight.toMSecsSinceEpoch()));
    }
    return std::nullopt;
  }
  // Gives null for an absent list and for a member of the wrong type, but only the second sets
  // `bad`; the caller skips the list either way.
  const Json* array(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value != nullptr && !value->is_array()) {
      bad = true;
      return nullptr;
    }
    return value;
  }
};

// Reads every member before it gives up on a missing id or time, so that a wrong type is noticed
// even in a record about to be dropped: {"site":"a","proxy":"yes"} has no id, yet its text in
// `proxy` makes the document unreadable. An element that is not an object is skipped without that
// effect.
std::optional<FailureFacts> readFacts(Reader& reader, const Json& value) {
  if (!value.is_object()) return std::nullopt;
  FailureFacts facts;
  const std::optional<QString> id = reader.text(value, "id");
  facts.site = reader.text(value, "site").value_or(QString());
  facts.code = reader.text(value, "code").value_or(QString());
  facts.phase = reader.text(value, "phase");
  const std::optional<SupportTime> at = reader.time(value, "at");
  facts.engine = reader.text(value, "engine");
  facts.proxy = reader.flag(value, "proxy").value_or(false);
  facts.reported = reader.flag(value, "reported").value_or(false);
  if (!id || !at) return std::nullopt;
  facts.id = *id;
  facts.at = *at;
  return facts;
}

std::optional<TellMeFlag> readFlag(Reader& reader, const Json& value) {
  if (!value.is_object()) return std::nullopt;
  TellMeFlag flag;
  flag.site = reader.text(value, "site").value_or(QString());
  flag.code = reader.text(value, "code").value_or(QString());
  const std::optional<SupportTime> at = reader.time(value, "at");
  flag.incidentId = reader.text(value, "incident");
  // A text that is no date leaves one of these optional times empty and the flag is kept; without
  // a readable `at` the flag itself is dropped.
  flag.notifiedAt = reader.time(value, "notified");
  flag.expiredAt = reader.time(value, "expired");
  flag.failedHereAt = reader.time(value, "failedHere");
  if (!at) return std::nullopt;
  flag.at = *at;
  return flag;
}

// Line arguments become text whatever their JSON type: 3 gives "3", true gives "true", a list or
// object gives its compact JSON. The integer test must come before the general number test, which
// also matches integers and would format them as doubles.
QString textForm(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number_integer()) return QString::number(value.get<qint64>());
  if (value.is_number()) return QString::number(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.is_null()) return QStringLiteral("null");
  return QString::fromStdString(value.dump());
}

std::optional<LocalLine> readLine(Reader& reader, const Json& value) {
  if (!value.is_object()) return std::nullopt;
  LocalLine line;
  line.id = reader.text(value, "id").value_or(QString());
  const std::optional<QString> kindName = reader.text(value, "kind");
  const std::optional<SupportTime> at = reader.time(value, "at");
  if (const Json* args = reader.member(value, "args")) {
    if (!args->is_object()) {
      // Returning before the remaining checks loses nothing, since the mark already discards the
      // whole document.
      reader.bad = true;
      return std::nullopt;
    }
    for (auto it = args->begin(); it != args->end(); ++it) line.args.insert(QString::fromStdString(it.key()), textForm(it.value()));
  }
  // A kind name that is not in kKindNames drops this line only; the rest of the document stays
  // readable.
  const std::optional<LocalLineKind> kind = kindName ? localLineKindFromName(*kindName) : std::nullopt;
  if (!kind || !at) return std::nullopt;
  line.kind = *kind;
  line.at = *at;
  return line;
}

std::optional<IncidentSeen> readSeen(Reader& reader, const Json& value) {
  if (!value.is_object()) return std::nullopt;
  IncidentSeen seen;
  seen.id = reader.text(value, "id").value_or(QString());
  if (const Json* rev = reader.member(value, "rev")) {
    if (!rev->is_number()) {
      reader.bad = true;
      return std::nullopt;
    }
    const double number = rev->get<double>();
    // Fractions are cut towards zero: 3.7 becomes 3 and -3.7 becomes -3. The bound of 2e9 lies
    // below the largest 32-bit int, 2147483647, which keeps the cast defined; a number outside it
    // becomes 0.
    seen.rev = std::isfinite(number) && std::abs(number) < 2e9 ? static_cast<int>(std::trunc(number)) : 0;
  }
  seen.cause = reader.text(value, "cause").value_or(QString());
  seen.advice = reader.text(value, "advice").value_or(QString());
  seen.signIn = reader.flag(value, "signIn").value_or(false);
  const std::optional<SupportTime> at = reader.time(value, "at");
  if (!at) return std::nullopt;
  seen.at = *at;
  return seen;
}

// Replaces in place, so the last duplicate's content ends up at the first one's position: A, B, A'
// becomes A', B. A record with a new key goes to the end.
template <typename Record, typename Key>
void putKeyed(QList<Record>& list, Record record, Key key) {
  for (Record& existing : list) {
    if (key(existing) == key(record)) {
      existing = std::move(record);
      return;
    }
  }
  list.append(std::move(record));
}

// Above the cap: the newest `cap` by time, newest first.
template <typename Record>
QList<Record> newestFirst(const QList<Record>& list, qsizetype cap) {
  // A list within the cap keeps its insertion order; sorting starts with the first record too
  // many, so callers can't count on newest first.
  if (list.size() <= cap) return list;
  QList<Record> sorted = list;
  // The stable sort keeps records with equal times in their list order, so when such a group
  // straddles the cut, the ones earlier in the list stay.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Record& a, const Record& b) { return a.at > b.at; });
  sorted.resize(cap);
  return sorted;
}

// An absent time writes no key at all. A null would count as a wrong type in Reader and cost the
// whole document at the next load.
void putTime(Json& object, const char* key, const std::optional<SupportTime>& time) {
  if (time) object[key] = supportTimeText(*time).toStdString();
}

}  // namespace

QString supportTimeText(SupportTime time) { return reporting::crashTimeText(time); }

// A value without an entry in the table makes at() throw std::out_of_range, so a new kind needs
// its name added at the same position.
QString localLineKindName(LocalLineKind kind) { return QString::fromLatin1(kKindNames.at(static_cast<std::size_t>(kind))); }

std::optional<LocalLineKind> localLineKindFromName(const QString& name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (name == QLatin1String(kKindNames.at(i))) return static_cast<LocalLineKind>(i);
  }
  return std::nullopt;
}

// An empty change means "keep", so passing nothing can't erase a value. Only clearNotified empties
// fields, and it is applied last so that it wins over times given in the same call.
TellMeFlag TellMeFlag::copyWith(const Changes& changes) const {
  TellMeFlag copy = *this;
  if (changes.incidentId) copy.incidentId = changes.incidentId;
  if (changes.notifiedAt) copy.notifiedAt = changes.notifiedAt;
  if (changes.expiredAt) copy.expiredAt = changes.expiredAt;
  if (changes.failedHereAt) copy.failedHereAt = changes.failedHereAt;
  if (changes.clearNotified) {
    copy.notifiedAt.reset();
    copy.failedHereAt.reset();
  }
  return copy;
}

bool SupportLocalState::hasLine(const QString& id) const {
  return std::any_of(lines.begin(), lines.end(), [&](const LocalLine& line) { return line.id == id; });
}

// Applying this twice gives the same state as applying it once, so it does no harm that both the
// notifier's change() and the repository's save() call it.
SupportLocalState SupportLocalState::capped() const {
  SupportLocalState copy = *this;
  copy.facts = newestFirst(facts, kMaxFacts);
  copy.flags = newestFirst(flags, kMaxFlags);
  copy.seen = newestFirst(seen, kMaxSeen);
  // The ids carry no time, so their position stands in for age: of 305 ids the first 5 go.
  if (copy.mineDifferent.size() > kMaxMineDifferent) copy.mineDifferent = copy.mineDifferent.mid(copy.mineDifferent.size() - kMaxMineDifferent);
  // Lines are sorted even below the cap, because a line can be added with an earlier time than
  // those already held. The oldest are then in front, and of 203 lines the first 3 are cut.
  std::stable_sort(copy.lines.begin(), copy.lines.end(), [](const LocalLine& a, const LocalLine& b) { return a.at < b.at; });
  if (copy.lines.size() > kMaxLines) copy.lines = copy.lines.mid(copy.lines.size() - kMaxLines);
  return copy;
}

// ordered_json keeps the keys in the order they are set here and QMap iterates in key order, so
// equal states give the same text.
nlohmann::ordered_json SupportLocalState::toJson() const {
  Json factsJson = Json::array();
  for (const FailureFacts& one : facts) {
    Json object = {{"id", one.id.toStdString()}, {"site", one.site.toStdString()}, {"code", one.code.toStdString()}};
    if (one.phase) object["phase"] = one.phase->toStdString();
    object["at"] = supportTimeText(one.at).toStdString();
    if (one.engine) object["engine"] = one.engine->toStdString();
    object["proxy"] = one.proxy;
    object["reported"] = one.reported;
    factsJson.push_back(std::move(object));
  }
  Json flagsJson = Json::array();
  for (const TellMeFlag& one : flags) {
    Json object = {{"site", one.site.toStdString()}, {"code", one.code.toStdString()}, {"at", supportTimeText(one.at).toStdString()}};
    if (one.incidentId) object["incident"] = one.incidentId->toStdString();
    putTime(object, "notified", one.notifiedAt);
    putTime(object, "expired", one.expiredAt);
    putTime(object, "failedHere", one.failedHereAt);
    flagsJson.push_back(std::move(object));
  }
  Json linesJson = Json::array();
  for (const LocalLine& one : lines) {
    Json object = {{"id", one.id.toStdString()},
                   {"kind", localLineKindName(one.kind).toStdString()},
                   {"at", supportTimeText(one.at).toStdString()}};
    // readLine gives an empty map when the key is absent, so a line without arguments reads back
    // equal.
    if (!one.args.isEmpty()) {
      Json args = Json::object();
      for (auto it = one.args.cbegin(); it != one.args.cend(); ++it) args[it.key().toStdString()] = it.value().toStdString();
      object["args"] = std::move(args);
    }
    linesJson.push_back(std::move(object));
  }
  Json seenJson = Json::array();
  for (const IncidentSeen& one : seen) {
    // The inner lists are all pairs that begin with a string, which makes nlohmann build an object
    // here and not an array of arrays.
    seenJson.push_back({{"id", one.id.toStdString()},
                        {"rev", one.rev},
                        {"cause", one.cause.toStdString()},
                        {"advice", one.advice.toStdString()},
                        {"signIn", one.signIn},
                        {"at", supportTimeText(one.at).toStdString()}});
  }
  Json different = Json::array();
  for (const QString& id : mineDifferent) different.push_back(id.toStdString());
  return Json{{"v", 1},
              {"facts", std::move(factsJson)},
              {"flags", std::move(flagsJson)},
              {"lines", std::move(linesJson)},
              {"seen", std::move(seenJson)},
              {"different", std::move(different)},
              {"conversation", hasConversation}};
}

SupportLocalDecoding decodeSupportLocalState(const QByteArray& text) {
  // Checked first so that an oversized text is never parsed; exactly 2097152 bytes still passes.
  if (text.size() > kMaxSupportDocumentBytes) return {};
  // The final false turns exceptions off: a syntax error, which includes an empty text, gives a
  // discarded value that the next line tests.
  const Json document = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
  if (document.is_discarded()) return {};
  if (!document.is_object()) return {SupportLocalState{}};
  Reader reader;
  SupportLocalState state;
  if (const Json* list = reader.array(document, "facts")) {
    for (const Json& element : *list) {
      if (std::optional<FailureFacts> facts = readFacts(reader, element)) {
        putKeyed(state.facts, std::move(*facts), [](const FailureFacts& one) { return one.id; });
      }
    }
  }
  if (const Json* list = reader.array(document, "flags")) {
    for (const Json& element : *list) {
      if (std::optional<TellMeFlag> flag = readFlag(reader, element)) {
        // Site and code together identify a flag, so a later entry for the same pair replaces the
        // earlier one.
        putKeyed(state.flags, std::move(*flag), [](const TellMeFlag& one) { return one.key(); });
      }
    }
  }
  if (const Json* list = reader.array(document, "lines")) {
    for (const Json& element : *list) {
      // Lines keep their stored order here; sorting them by time is left to capped().
      if (std::optional<LocalLine> line = readLine(reader, element)) state.lines.append(std::move(*line));
    }
  }
  if (const Json* list = reader.array(document, "seen")) {
    for (const Json& element : *list) {
      if (std::optional<IncidentSeen> seen = readSeen(reader, element)) {
        putKeyed(state.seen, std::move(*seen), [](const IncidentSeen& one) { return one.id; });
      }
    }
  }
  if (const Json* list = reader.array(document, "different")) {
    for (const Json& element : *list) {
      // An element of another type is only skipped, unlike a member of the wrong type. A repeated
      // id keeps its first place, and that place decides when capped() drops it.
      if (!element.is_string()) continue;
      const QString id = QString::fromStdString(element.get<std::string>());
      if (!state.mineDifferent.contains(id)) state.mineDifferent.append(id);
    }
  }
  state.hasConversation = reader.flag(document, "conversation").value_or(false);
  // Has to follow the last read, since each read can set the mark. Everything collected so far is
  // then given up, and the caller sees no state instead of a partial one.
  if (reader.bad) return {};
  return {std::move(state)};
}

}  // namespace app::support
