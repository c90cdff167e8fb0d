/*
 * Keeps credentials across three layers: the keychain, a map shared in memory, and the older
 * copies in the preferences. Reads, writes, removals and lookups first await isSecureAvailable,
 * whose one answer steers the instance for the rest of its life. The plain operations log a
 * keychain failure and carry on with the other layers, while the verified ones hand it to the
 * caller. Migration runs apart from these and moves older copies into the keychain, one key at a
 * time.
 */
#include "core/desktop/secure_credential_store.h"

#include "core/credentials/secure_storage.h"
#include "core/database/async_gate.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>

#include <algorithm>
#include <iterator>

namespace app::desktop {

using core::appLogger;
using core::AppException;
using core::Result;

namespace {

// 24 h x 60 min x 60 s x 1000 ms = 86,400,000. The breadcrumb's ttl_hours states the same span as
// a plain 24, so the two have to change together.
constexpr qint64 kCredentialFallbackMs = 86'400'000;
// What older versions kept in the preferences, in the order they are moved.
constexpr const char* kMigratedKeys[] = {"backend_api_key", "device_id"};

QString quotedCredentialKey(const QString& key) { return QLatin1Char('"') + key + QLatin1Char('"'); }

// A failed read counts as no value, so callers cannot tell it from a missing key.
std::optional<QString> preferenceText(const preferences::PreferenceStore& preferences, const QString& key) {
  const Result<std::optional<QString>> stored = preferences.getString(key);
  return stored.isSuccess() ? stored.dataOrThrow() : std::nullopt;
}

}  // namespace

// Started without an answer means that a probe is running. Once set, the answer is not changed
// again, so a keychain that recovers later is only noticed by a new instance.
struct SecureCredentialStore::ProbeState {
  std::optional<bool> answer;
  bool started = false;
  database::detail::OnceLatch decided;
};

SecureCredentialStore::SecureCredentialStore(std::shared_ptr<preferences::PreferenceStore> preferences,
                                             std::shared_ptr<core::SecureStorage> keychain, Options options)
    : preferences_(std::move(preferences)),
      keychain_(std::move(keychain)),
      options_(std::move(options)),
      probe_(std::make_unique<ProbeState>()) {
  // Filled in once here, so the other methods use the clock and the map without a check. The
  // breadcrumb and the readiness question may stay empty and are tested where they are used.
  if (!options_.now) options_.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
  if (!options_.memory) options_.memory = processMemory();
}

// Defined here because the unique_ptr can only destroy ProbeState where that type is complete.
SecureCredentialStore::~SecureCredentialStore() = default;

std::shared_ptr<SecureCredentialStore::MemoryFallback> SecureCredentialStore::processMemory() {
  // One map for all instances that bring none of their own: what one could not put into the
  // keychain, another can still read.
  static const std::shared_ptr<MemoryFallback> memory = std::make_shared<MemoryFallback>();
  return memory;
}

QCoro::Task<bool> SecureCredentialStore::isSecureAvailable() {
  if (probe_->answer) co_return *probe_->answer;
  if (probe_->started) {
    co_await probe_->decided.wait();
    co_return probe_->answer.value_or(false);
  }
  // Set before the first suspension; otherwise a call arriving while the probe waits would start a
  // second one.
  probe_->started = true;
  const bool answer = co_await decideAvailability();
  probe_->answer = answer;
  // The answer has to be stored before the latch opens, since the waiting calls read it as soon as
  // they resume.
  probe_->decided.open();
  co_return answer;
}

QCoro::Task<bool> SecureCredentialStore::decideAvailability() {
  const QString markerKey = QLatin1String(kUnavailableUntilKey);
  const Result<std::optional<qint64>> marker = preferences_->getInt(markerKey);
  if (marker.isSuccess() && marker.dataOrThrow()) {
    // The marker holds the end of the pause, not its start. Written at time 1,000 it reads
    // 86,401,000: at 86,400,999 the answer is still false, and at 86,401,000 the marker is removed
    // and the checks below run.
    if (options_.now() < *marker.dataOrThrow()) co_return false;
    co_await preferences_->remove(markerKey);
  }

  // Comes after the marker, so during the pause the question is not even asked.
  if (options_.keychainReadyWithoutPrompt && !co_await options_.keychainReadyWithoutPrompt()) {
    appLogger.debug(QStringLiteral("Secure storage left closed: no open keyring; this run keeps its values in memory"));
    co_return false;
  }

  QString reason;
  bool available = false;
  const QString probeKey = QLatin1String(kProbeKey);
  const Result<void> written = co_await keychain_->write(probeKey, QStringLiteral("ok"));
  if (written.isFailure()) {
    reason = written.exceptionOrNull()->toString();
  } else {
    const Result<std::optional<QString>> readBack = co_await keychain_->read(probeKey);
    // Removed even when the read failed, so that a failed probe does not leave its item behind if
    // the keychain still accepts a removal.
    const Result<void> removed = co_await keychain_->remove(probeKey);
    if (readBack.isFailure()) {
      reason = readBack.exceptionOrNull()->toString();
    } else if (removed.isFailure()) {
      reason = removed.exceptionOrNull()->toString();
    } else if (readBack.dataOrThrow() != QStringLiteral("ok")) {
      // Reached for a missing item too, because an empty optional also differs from "ok".
      reason = QStringLiteral("the probe item did not read back");
    } else {
      available = true;
    }
  }
  if (available) co_return true;

  // A warning, so that it reaches the log: said once per instance, later instances take the marker's word.
  appLogger.warning(QStringLiteral("Secure storage unavailable, using the in-memory fallback: ") + reason);
  co_await preferences_->setInt(markerKey, options_.now() + kCredentialFallbackMs);
  if (options_.breadcrumb) {
    options_.breadcrumb(QStringLiteral("secure_credential_fallback"), {{QStringLiteral("ttl_hours"), 24}});
  }
  co_return false;
}

QCoro::Task<std::optional<QString>> SecureCredentialStore::read(QString key) {
  if (co_await isSecureAvailable()) {
    const Result<std::optional<QString>> stored = co_await keychain_->read(key);
    if (stored.isFailure()) {
      appLogger.debug(QStringLiteral("Secure storage read failed for ") + quotedCredentialKey(key) + QStringLiteral(": "),
                      stored.exceptionOrNull());
    } else if (stored.dataOrThrow() && !stored.dataOrThrow()->isEmpty()) {
      // An empty text in the keychain counts as no value, and the search goes on in the map and
      // then the preferences.
      co_return stored.dataOrThrow();
    }
  }
  const auto inMemory = options_.memory->constFind(key);
  if (inMemory != options_.memory->constEnd()) co_return *inMemory;
  co_return preferenceText(*preferences_, key);
}

QCoro::Task<std::optional<QString>> SecureCredentialStore::readKnown(QString key) {
  std::optional<QString> value = co_await read(std::move(key));
  co_return value;
}

QCoro::Task<void> SecureCredentialStore::write(QString key, QString value) {
  if (co_await isSecureAvailable()) {
    const Result<void> written = co_await keychain_->write(key, value);
    if (written.isSuccess()) {
      // The older copy goes only after the keychain has accepted the value, so a failed write
      // cannot lose both.
      if (preferences_->containsKey(key)) co_await preferences_->remove(key);
      co_return;
    }
    appLogger.warning(QStringLiteral("Secure storage write failed for ") + quotedCredentialKey(key) + QStringLiteral(": "),
                      written.exceptionOrNull());
  }
  // With the keychain unavailable, an older copy may remain in the preferences; read looks in the
  // map first, so the new value wins.
  options_.memory->insert(key, value);
}

QCoro::Task<Result<void>> SecureCredentialStore::writeVerified(QString key, QString value) {
  if (!co_await isSecureAvailable()) {
    // The value is kept for this run although the caller is told of a failure, because it will not
    // survive the process. A refusal by the keychain below, by contrast, puts nothing in the map.
    options_.memory->insert(key, value);
    co_return Result<void>::failure(AppException::storage(QStringLiteral("Failed to persist credential")));
  }
  const Result<void> written = co_await keychain_->write(key, value);
  if (written.isFailure()) co_return written;
  if (preferences_->containsKey(key)) {
    const bool removed = co_await preferences_->remove(key);
    // By now the keychain already holds the new value; this failure only says that the older copy
    // is still there.
    if (!removed) co_return Result<void>::failure(AppException::storage(QStringLiteral("Failed to remove fallback credential")));
  }
  co_return Result<void>::success();
}

QCoro::Task<void> SecureCredentialStore::remove(QString key) {
  if (co_await isSecureAvailable()) {
    const Result<void> removed = co_await keychain_->remove(key);
    if (removed.isFailure()) {
      appLogger.debug(QStringLiteral("Secure storage delete failed for ") + quotedCredentialKey(key) + QStringLiteral(": "),
                      removed.exceptionOrNull());
    }
  }
  options_.memory->remove(key);
  co_await preferences_->remove(key);
}

QCoro::Task<Result<void>> SecureCredentialStore::removeVerified(QString key) {
  if (co_await isSecureAvailable()) {
    const Result<void> removed = co_await keychain_->remove(key);
    // A refusal ends the removal before the map and the preferences are touched, so a repeated
    // call starts from the same state in both.
    if (removed.isFailure()) co_return removed;
  }
  options_.memory->remove(key);
  const bool persisted = co_await preferences_->remove(key);
  if (!persisted) co_return Result<void>::failure(AppException::storage(QStringLiteral("Failed to persist credential deletion")));
  co_return Result<void>::success();
}

QCoro::Task<bool> SecureCredentialStore::containsKey(QString key) {
  if (co_await isSecureAvailable()) {
    const Result<std::optional<QString>> stored = co_await keychain_->read(key);
    // A failed read is not reported but falls through to the other layers. An empty keychain value
    // does not count as present, while in the map the key alone is enough.
    if (stored.isSuccess() && stored.dataOrThrow() && !stored.dataOrThrow()->isEmpty()) co_return true;
  }
  co_return options_.memory->contains(key) || preferences_->containsKey(key);
}

QCoro::Task<void> SecureCredentialStore::migrateIfNeeded() {
  const Result<std::optional<bool>> migrated = preferences_->getBool(QLatin1String(kMigratedKey));
  // A flag that is missing or cannot be read counts as not migrated; running again does no harm,
  // since keys already moved are skipped.
  if (migrated.isSuccess() && migrated.dataOrThrow().value_or(false)) co_return;
  // Nothing of an older version's to move: the keyring stays closed. Asking it (the probe) on a
  // desktop without a default collection would prompt for a new keyring's password at start-up.
  const bool anyOlder = std::any_of(std::begin(kMigratedKeys), std::end(kMigratedKeys), [this](const char* name) {
    const std::optional<QString> older = preferenceText(*preferences_, QLatin1String(name));
    return older && !older->isEmpty();
  });
  // The flag stays unset here, so the next start looks through the preferences again.
  if (!anyOlder) co_return;
  if (!co_await isSecureAvailable()) co_return;

  appLogger.info(QStringLiteral("Migrating credentials to secure storage..."));
  bool partial = false;
  for (const char* name : kMigratedKeys) {
    const QString key = QLatin1String(name);
    const std::optional<QString> older = preferenceText(*preferences_, key);
    if (!older || older->isEmpty()) continue;
    // Write first, remove second: an interruption between the two leaves two copies rather than
    // none.
    const Result<void> written = co_await keychain_->write(key, *older);
    if (written.isFailure()) {
      appLogger.warning(QStringLiteral("Failed to migrate ") + quotedCredentialKey(key) + QStringLiteral(" to secure storage: "),
                        written.exceptionOrNull());
      partial = true;
      continue;
    }
    const bool removed = co_await preferences_->remove(key);
    if (!removed) {
      appLogger.warning(QStringLiteral("Failed to migrate ") + quotedCredentialKey(key) +
                        QStringLiteral(" to secure storage: the older copy could not be removed"));
      partial = true;
      continue;
    }
    appLogger.debug(QStringLiteral("Migrated ") + quotedCredentialKey(key) + QStringLiteral(" to secure storage"));
  }
  // If "backend_api_key" moves and "device_id" is refused, the flag stays unset; the next run
  // finds only "device_id" in the preferences and tries that one alone.
  if (partial) {
    appLogger.warning(QStringLiteral("Partial migration — will retry next launch"));
    co_return;
  }
  co_await preferences_->setBool(QLatin1String(kMigratedKey), true);
  appLogger.info(QStringLiteral("Credential migration complete"));
}

}  // namespace app::desktop
