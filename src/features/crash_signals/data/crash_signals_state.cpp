/*
 * Turns the crash-signal state into JSON and back, and keeps it as one text under a single
 * preference key. Saving runs capped, toJson and dump before the text reaches the preference
 * store; loading checks the size, parses, then lets CrashSignalsState::fromJson call the readers
 * of receipts, sessions and card. A reader fails in two ways: nullopt drops that element alone,
 * while a thrown Refused unwinds to CrashSignalsState::fromJson, which gives up everything read so
 * far and returns the empty state. Writers leave out unset optional fields and readers fall back
 * to the matching defaults, so each pair must change together.
 */
#include "features/crash_signals/data/crash_signals_state.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace app::crash_signals {

namespace {

using Json = nlohmann::ordered_json;

// A value the reader cannot take refuses the whole state.
struct Refused {};

std::string text(const QString& value) { return value.toStdString(); }

// A missing key, a value that is not a string and a text that does not parse all give nullopt; the
// caller decides whether that drops the element.
std::optional<SignalTime> timeOf(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return reporting::parseCrashTime(QString::fromStdString(found->get<std::string>()));
}

// The text form: a text as it is, anything else as its JSON; missing is empty.
QString textFormOf(const Json& object, const char* key, const QString& missing = {}) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return missing;
  if (found->is_string()) return QString::fromStdString(found->get<std::string>());
  return QString::fromStdString(found->dump());
}

// Only a JSON true counts; 1 or "true" reads as false.
bool isTrue(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// A missing key gives nullptr, but an explicit null is present and not an array, so it refuses.
// The pointer points into `object` and lives no longer than it.
const Json* arrayOrRefuse(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return nullptr;
  if (!found->is_array()) throw Refused{};
  return &*found;
}

// Both tables are indexed by the enum's value, so their order must match the declarations:
// endedBadly is 2 and gives "ended_badly". A new enumerator needs an entry here and a higher loop
// bound in the reverse lookup.
constexpr const char* kOutcomeWires[] = {"replaced", "crashed", "ended_badly", "normal"};
constexpr const char* kFinalNames[] = {"held", "again", "wontFix", "regressed", "expired"};

}  // namespace

QString sessionOutcomeWire(SessionOutcome outcome) { return QString::fromLatin1(kOutcomeWires[static_cast<int>(outcome)]); }

std::optional<SessionOutcome> sessionOutcomeFromWire(const QString& text) {
  for (int i = 0; i < 4; ++i) {
    if (text == QLatin1String(kOutcomeWires[i])) return static_cast<SessionOutcome>(i);
  }
  return std::nullopt;
}

QString receiptFinalName(ReceiptFinal reason) { return QString::fromLatin1(kFinalNames[static_cast<int>(reason)]); }

std::optional<ReceiptFinal> receiptFinalFromName(const QString& name) {
  for (int i = 0; i < 5; ++i) {
    if (name == QLatin1String(kFinalNames[i])) return static_cast<ReceiptFinal>(i);
  }
  return std::nullopt;
}

Json CrashReceipt::toJson() const {
  Json object = {{"crash_id", text(crashId)},
                 {"group_id", text(groupId)},
                 {"at", text(reporting::crashTimeText(at))},
                 {"version", text(version)},
                 {"build", text(build)},
                 {"state", text(state)}};
  // An empty fixedIn is left out, and fromJson reads the missing key back as empty.
  if (!fixedIn.isEmpty()) object["fixed_in"] = text(fixedIn);
  if (finalReason) object["final"] = text(receiptFinalName(*finalReason));
  if (finalAt) object["final_at"] = text(reporting::crashTimeText(*finalAt));
  return object;
}

std::optional<CrashReceipt> CrashReceipt::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::optional<SignalTime> at = timeOf(value, "at");
  const auto id = value.find("crash_id");
  // The time and a non-empty id are what a receipt cannot do without; the other fields have
  // fallbacks.
  if (!at || id == value.end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
  CrashReceipt receipt;
  receipt.crashId = QString::fromStdString(id->get<std::string>());
  receipt.groupId = textFormOf(value, "group_id");
  receipt.at = *at;
  receipt.version = textFormOf(value, "version");
  receipt.build = textFormOf(value, "build");
  receipt.state = textFormOf(value, "state", QStringLiteral("open"));
  receipt.fixedIn = textFormOf(value, "fixed_in");
  // A missing or unknown name leaves finalReason unset, and closed() then reports the receipt as
  // open.
  receipt.finalReason = receiptFinalFromName(textFormOf(value, "final"));
  receipt.finalAt = timeOf(value, "final_at");
  return receipt;
}

Json SessionHistoryEntry::toJson() const {
  return Json{{"version", text(version)},
              {"build", text(build)},
              {"at", text(reporting::crashTimeText(at))},
              {"outcome", text(sessionOutcomeWire(outcome))}};
}

std::optional<SessionHistoryEntry> SessionHistoryEntry::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto outcome = value.find("outcome");
  // An outcome of the wrong type refuses the whole state, and is tested before the time so that a
  // bad time cannot hide it. A missing outcome or an unknown text drops only this entry.
  if (outcome != value.end() && !outcome->is_string()) throw Refused{};
  const std::optional<SignalTime> at = timeOf(value, "at");
  if (!at || outcome == value.end()) return std::nullopt;
  const std::optional<SessionOutcome> parsed = sessionOutcomeFromWire(QString::fromStdString(outcome->get<std::string>()));
  if (!parsed) return std::nullopt;
  return SessionHistoryEntry{textFormOf(value, "version"), textFormOf(value, "build"), *at, *parsed};
}

// The lifetime's end is exclusive: at 86,399 seconds the card still shows, at 86,400 it does not.
// A card with neither a crash time nor interrupted ids stays hidden whatever its age.
bool SessionEndCard::visibleAt(SignalTime now) const {
  return !dismissed && now - shownAt < kCardLifetime && (crashAt.has_value() || !interruptedIds.isEmpty());
}

Json SessionEndCard::toJson() const {
  Json object = {{"shown_at", text(reporting::crashTimeText(shownAt))}};
  if (crashAt) object["crash_at"] = text(reporting::crashTimeText(*crashAt));
  if (again) object["again"] = true;
  if (!interruptedIds.isEmpty()) {
    Json ids = Json::array();
    for (const qint64 id : interruptedIds) ids.push_back(id);
    object["interrupted"] = std::move(ids);
  }
  if (dismissed) object["dismissed"] = true;
  if (unsentReport) {
    // With exceptions off, unparsable text yields a discarded value, which is not an object, so
    // the report is left out and the rest of the card is still written. Embedding the object
    // avoids storing JSON escaped inside a string.
    Json unsent = Json::parse(unsentReport->constData(), unsentReport->constData() + unsentReport->size(), nullptr, false);
    if (unsent.is_object()) object["unsent"] = std::move(unsent);
  }
  if (reportSent) object["sent"] = true;
  if (lineId) object["line"] = text(*lineId);
  return object;
}

std::optional<SessionEndCard> SessionEndCard::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::optional<SignalTime> shownAt = timeOf(value, "shown_at");
  if (!shownAt) return std::nullopt;
  SessionEndCard card = fresh(*shownAt);
  card.crashAt = timeOf(value, "crash_at");
  card.again = isTrue(value, "again");
  card.dismissed = isTrue(value, "dismissed");
  card.reportSent = isTrue(value, "sent");
  if (const Json* ids = arrayOrRefuse(value, "interrupted")) {
    for (const Json& id : *ids) {
      // Whole numbers are taken directly. Other numbers must be finite and below 9e15 in size, a
      // range where a double holds every whole number exactly, and lose their fraction: 12.7
      // becomes 12. Other elements are skipped.
      if (id.is_number_integer()) card.interruptedIds.append(id.get<qint64>());
      else if (id.is_number() && std::isfinite(id.get<double>()) && std::abs(id.get<double>()) < 9e15) card.interruptedIds.append(static_cast<qint64>(id.get<double>()));
    }
  }
  const auto unsent = value.find("unsent");
  if (unsent != value.end() && unsent->is_object()) card.unsentReport = QByteArray::fromStdString(unsent->dump());
  const auto line = value.find("line");
  if (line != value.end() && !line->is_null()) {
    // Missing or null means no line, but another non-string type refuses the whole state, not just
    // the card.
    if (!line->is_string()) throw Refused{};
    card.lineId = QString::fromStdString(line->get<std::string>());
  }
  return card;
}

// Every threshold is inclusive, so exactly 604,800 seconds is enough. allClean starts out true, so
// the session count is what keeps a version without sessions from passing.
bool HeldProgress::heldAt(SignalTime now) const {
  return firstSeenAt.has_value() && now - *firstSeenAt >= std::chrono::seconds(604800) && sessionCount >= 5 && allClean &&
         completionCount >= 3;
}

std::optional<SignalTime> CrashSignalsState::firstSeenOf(const QString& version) const {
  for (const auto& [seenVersion, at] : firstSeen) {
    if (seenVersion == version) return at;
  }
  return std::nullopt;
}

CrashSignalsState CrashSignalsState::capped() const {
  CrashSignalsState copy = *this;
  if (copy.receipts.size() > kMaxReceipts) {
    // Puts closed receipts before open ones and older before newer, so the cut below takes from
    // the front. With 52 receipts, 3 of them closed, the two oldest closed ones go and 1 closed
    // and 49 open remain. At or under the limit the order is left alone.
    std::stable_sort(copy.receipts.begin(), copy.receipts.end(), [](const CrashReceipt& a, const CrashReceipt& b) {
      if (a.closed() != b.closed()) return a.closed();
      return a.at < b.at;
    });
    copy.receipts = copy.receipts.mid(copy.receipts.size() - kMaxReceipts);
  }
  // Cuts by position, not by time: of 130 entries the first 30 go, so the newest must stand at the
  // end.
  if (copy.sessions.size() > kMaxSessions) copy.sessions = copy.sessions.mid(copy.sessions.size() - kMaxSessions);
  if (copy.firstSeen.size() > kMaxFirstSeen) {
    // Sorts a copy only to choose the versions to keep; removing from the original lists preserves
    // their insertion order.
    QList<std::pair<QString, SignalTime>> newest = copy.firstSeen;
    std::stable_sort(newest.begin(), newest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    newest.resize(kMaxFirstSeen);
    QStringList kept;
    for (const auto& entry : newest) kept.append(entry.first);
    copy.firstSeen.removeIf([&](const auto& entry) { return !kept.contains(entry.first); });
    // Also drops counts for versions with no first-seen entry, but only once the first-seen limit
    // is exceeded.
    copy.completions.removeIf([&](const auto& entry) { return !kept.contains(entry.first); });
  }
  return copy;
}

Json CrashSignalsState::toJson() const {
  Json receiptsJson = Json::array();
  for (const CrashReceipt& receipt : receipts) receiptsJson.push_back(receipt.toJson());
  Json sessionsJson = Json::array();
  for (const SessionHistoryEntry& entry : sessions) sessionsJson.push_back(entry.toJson());
  Json completionsJson = Json::object();
  // The version is the object key, so a repeated version would overwrite the earlier count.
  // ordered_json keeps insertion order, which lets the reader rebuild the list in the same order.
  for (const auto& [version, count] : completions) completionsJson[text(version)] = count;
  Json firstSeenJson = Json::object();
  for (const auto& [version, at] : firstSeen) firstSeenJson[text(version)] = text(reporting::crashTimeText(at));
  Json object = {{"v", 1},
                 {"receipts", std::move(receiptsJson)},
                 {"sessions", std::move(sessionsJson)},
                 {"completions", std::move(completionsJson)},
                 {"first_seen", std::move(firstSeenJson)}};
  if (card) object["card"] = card->toJson();
  return object;
}

CrashSignalsState CrashSignalsState::fromJson(const Json& value) {
  if (!value.is_object()) return {};
  try {
    CrashSignalsState state;
    const auto completionsJson = value.find("completions");
    if (completionsJson != value.end() && completionsJson->is_object()) {
      for (auto it = completionsJson->begin(); it != completionsJson->end(); ++it) {
        if (!it->is_number()) continue;
        const double count = it->get<double>();
        // The bound lies below the largest 32-bit int, 2,147,483,647, so the cast stays in range.
        // A count of 3.9 is read as 3.
        if (!std::isfinite(count) || std::abs(count) > 2e9) continue;
        state.completions.append({QString::fromStdString(it.key()), static_cast<int>(std::trunc(count))});
      }
    }
    const auto firstSeenJson = value.find("first_seen");
    if (firstSeenJson != value.end() && firstSeenJson->is_object()) {
      for (auto it = firstSeenJson->begin(); it != firstSeenJson->end(); ++it) {
        if (!it->is_string()) continue;
        if (const std::optional<SignalTime> at = reporting::parseCrashTime(QString::fromStdString(it->get<std::string>()))) {
          state.firstSeen.append({QString::fromStdString(it.key()), *at});
        }
      }
    }
    if (const Json* list = arrayOrRefuse(value, "receipts")) {
      for (const Json& element : *list) {
        if (std::optional<CrashReceipt> receipt = CrashReceipt::fromJson(element)) state.receipts.append(std::move(*receipt));
      }
    }
    if (const Json* list = arrayOrRefuse(value, "sessions")) {
      for (const Json& element : *list) {
        if (std::optional<SessionHistoryEntry> entry = SessionHistoryEntry::fromJson(element)) state.sessions.append(std::move(*entry));
      }
    }
    const auto cardJson = value.find("card");
    // A null card or one without a valid shown_at leaves the state without a card; the receipts
    // and sessions stay.
    if (cardJson != value.end()) state.card = SessionEndCard::fromJson(*cardJson);
    return state;
  } catch (const Refused&) {
    return {};
  }
}

CrashSignalsStore::CrashSignalsStore(std::shared_ptr<preferences::PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

CrashSignalsState CrashSignalsStore::load() const {
  if (!preferences_) return {};
  const core::Result<std::optional<QString>> stored = preferences_->getString(QLatin1String(kCrashSignalsKey));
  // The order matters: the failure test must come before dataOrThrow, and the presence test before
  // the dereference.
  if (stored.isFailure() || !stored.dataOrThrow() || stored.dataOrThrow()->isEmpty()) return {};
  // Checked before converting and parsing, so an oversized text costs neither.
  if (stored.dataOrThrow()->size() > kMaxStoredStateBytes) {
    core::appLogger.warning(QStringLiteral("[CrashSignals] Stored state too large; starting empty"));
    return {};
  }
  const std::string bytes = stored.dataOrThrow()->toStdString();
  // The false turns parse exceptions off; bad text comes back as a discarded value, tested next.
  const Json value = Json::parse(bytes, nullptr, false);
  if (value.is_discarded()) {
    core::appLogger.warning(QStringLiteral("[CrashSignals] Stored state unreadable; starting empty"));
    return {};
  }
  return CrashSignalsState::fromJson(value);
}

QCoro::Task<bool> CrashSignalsStore::save(CrashSignalsState state) const {
  if (!preferences_) co_return false;
  // The local copy keeps the preference store alive while the write is suspended, even if this
  // object is destroyed meanwhile. `state` is taken by value for the same reason.
  std::shared_ptr<preferences::PreferenceStore> preferences = preferences_;
  co_return co_await preferences->setString(QLatin1String(kCrashSignalsKey),
                                            QString::fromStdString(state.capped().toJson().dump()));
}

}  // namespace app::crash_signals
