/*
 * Keeps the capture preferences and the snooze state as small JSON texts in the shared preference
 * store, one key for each. Reading is forgiving: an absent store, a failed read or a text that
 * does not decode ends in a default value. Writing is strict: a store that is absent or reports no
 * success makes the task throw. The toJsonText methods and the decode methods must agree on field
 * names and types, or saved values fall back to defaults.
 */
#include "core/database/database_errors.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "features/capture/domain/capture_preferences.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <utility>

namespace app::capture {

using Json = nlohmann::ordered_json;

namespace {

// An absent store, a failed read and a key without a value all become nullopt, so the decoders
// cannot tell them apart, and nothing is logged here.
std::optional<QString> storedText(const std::shared_ptr<preferences::PreferenceStore>& preferences, const char* key) {
  if (!preferences) return std::nullopt;
  const core::Result<std::optional<QString>> text = preferences->getString(QString::fromLatin1(key));
  if (text.isFailure()) return std::nullopt;
  return text.dataOrNull();
}

}  // namespace

QString CapturePreferences::toString() const {
  return QStringLiteral("CapturePreferences(enabled: %1)").arg(enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

QString CapturePreferences::toJsonText() const {
  Json json = Json::object();
  json["enabled"] = enabled;
  return QString::fromStdString(json.dump());
}

// Fields that are not set are left out, not written as null; with neither set the text is "{}".
QString SnoozeState::toJsonText() const {
  Json json = Json::object();
  if (endsAt) {
    // Milliseconds since the epoch, a sub-millisecond part dropped toward the past.
    json["endsAtMs"] = endsAt->toMSecsSinceEpoch();
  }
  if (duration) json["duration"] = wireName(*duration).toStdString();
  return QString::fromStdString(json.dump());
}

SharedPreferencesCapturePreferencesStore::SharedPreferencesCapturePreferencesStore(
    std::shared_ptr<preferences::PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

// Text that does not parse is logged; valid JSON of the wrong shape gives the defaults silently.
// {"enabled":1} is such a case, since a number is not taken for a boolean.
CapturePreferences SharedPreferencesCapturePreferencesStore::decode(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return {};
  try {
    const Json json = Json::parse(text->toStdString());
    if (!json.is_object()) return {};
    const auto it = json.find("enabled");
    if (it != json.end() && it->is_boolean()) return {it->get<bool>()};
    return {};
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("[CapturePrefs] failed to decode persisted state, defaulting"), error);
    return {};
  }
}

QCoro::Task<CapturePreferences> SharedPreferencesCapturePreferencesStore::read() {
  co_return decode(storedText(preferences_, kCapturePreferencesKey));
}

QCoro::Task<void> SharedPreferencesCapturePreferencesStore::write(CapturePreferences preferences) {
  // The copy lives in the coroutine's frame and keeps the store alive across the await, even if
  // this object goes first.
  const std::shared_ptr<preferences::PreferenceStore> store = preferences_;
  // With no store the && stops before the await, and the write counts as failed.
  const bool written = store && co_await store->setString(QString::fromLatin1(kCapturePreferencesKey), preferences.toJsonText());
  if (!written) throw database::StateError(QStringLiteral("capture preferences were not written to storage"));
}

SharedPreferencesSnoozeStore::SharedPreferencesSnoozeStore(std::shared_ptr<preferences::PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

SnoozeState SharedPreferencesSnoozeStore::decode(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return {};
  try {
    const Json json = Json::parse(text->toStdString());
    if (!json.is_object()) return {};
    std::optional<QString> durationText;
    if (const auto it = json.find("duration"); it != json.end() && !it->is_null()) {
      // A wrong type throws into the handler below and is logged, whereas a duration that is not
      // recognised returns an inactive state without a log entry.
      if (!it->is_string()) throw std::runtime_error("duration is not a text");
      durationText = QString::fromStdString(it->get<std::string>());
    }
    const std::optional<SnoozeDuration> duration = snoozeDurationFromWire(durationText);
    if (!duration) return {};
    SnoozeState state;
    state.duration = duration;
    if (const auto it = json.find("endsAtMs"); it != json.end() && !it->is_null()) {
      if (!it->is_number()) throw std::runtime_error("endsAtMs is not a number");
      // A fraction is cut toward zero: 1500.9 becomes 1500. The range is tested while the value is
      // still a double, because casting one that qint64 cannot hold is undefined. Whole
      // milliseconds inside the limit are exact in a double.
      const double value = std::trunc(it->get<double>());
      // Beyond what a date can hold.
      if (!std::isfinite(value) || std::fabs(value) > 8.64e15) throw std::runtime_error("endsAtMs out of range");
      const QDateTime endsAt = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(value));
      if (!endsAt.isValid()) throw std::runtime_error("endsAtMs out of range");
      state.endsAt = endsAt;
    }
    // A duration without endsAtMs is kept, with endsAt left empty.
    return state;
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("[SnoozeStore] failed to decode persisted state, falling back to inactive"),
                            error);
    return {};
  }
}

QCoro::Task<SnoozeState> SharedPreferencesSnoozeStore::read() {
  co_return decode(storedText(preferences_, kSnoozeStateKey));
}

QCoro::Task<void> SharedPreferencesSnoozeStore::write(SnoozeState state) {
  const std::shared_ptr<preferences::PreferenceStore> store = preferences_;
  // An inactive state is stored as the absence of the key, which read turns back into the default
  // state.
  if (state.isInactive()) {
    const bool removed = store && co_await store->remove(QString::fromLatin1(kSnoozeStateKey));
    if (!removed) throw database::StateError(QStringLiteral("snooze state was not cleared from storage"));
    co_return;
  }
  const bool written = store && co_await store->setString(QString::fromLatin1(kSnoozeStateKey), state.toJsonText());
  if (!written) throw database::StateError(QStringLiteral("snooze state was not written to storage"));
}

}  // namespace app::capture
