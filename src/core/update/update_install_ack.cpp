/*
 * Settles at startup whether the install begun in an earlier run took effect. Before the handoff a
 * marker with the promised version is stored; the next start compares it with the running version,
 * adds what the installer left in its status file, and emits one event. The marker and the status
 * file go only after that event is flushed, so an interrupted report is repeated at a later start.
 * A second stored record counts the attempts that did not apply, per target version.
 */
#include "core/update/update_install_ack.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/utils/outside_json.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace app::core {

namespace {

// Guards what is copied from the status file or the stored record into events: "system_package"
// passes, a path or a sentence does not.
bool isAckToken(const QString& text) {
  static const QRegularExpression kToken(QStringLiteral("^[a-z_]{1,32}$"));
  return kToken.match(text).hasMatch();
}

// "v1.10.2" gives 1, 10, 2. A number too large for qint64 becomes 0 instead of being skipped, so
// the parts after it keep their positions. Text without digits gives an empty list.
QList<qint64> ackVersionParts(const QString& text) {
  static const QRegularExpression kNonDigits(QStringLiteral("[^0-9]+"));
  QList<qint64> parts;
  for (const QString& part : text.split(kNonDigits, Qt::SkipEmptyParts)) {
    bool ok = false;
    const qint64 value = part.toLongLong(&ok);
    parts.append(ok ? value : 0);
  }
  return parts;
}

std::optional<QString> ackStringAt(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  // A value of another type counts as absent, since get<std::string>() would throw on it.
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

// A missing store, a failed read and an absent key all come back as empty text, which callers
// treat as nothing stored.
QString storedAckText(const std::shared_ptr<preferences::PreferenceStore>& preferences, const char* key) {
  if (!preferences) return {};
  const Result<std::optional<QString>> stored = preferences->getString(QString::fromLatin1(key));
  return stored.isSuccess() ? stored.dataOrThrow().value_or(QString()) : QString();
}

}  // namespace

bool UpdateNotAppliedRecord::matchesOffer(const QString& version) const {
  const QString trimmed = version.trimmed();
  // Without the empty check, an offer without a version would have no parts and compare equal to a
  // target such as "0.0".
  return !trimmed.isEmpty() && UpdateInstallAckService::compareVersions(trimmed, targetVersion) == 0;
}

int UpdateInstallAckService::compareVersions(const QString& a, const QString& b) {
  const QList<qint64> left = ackVersionParts(a);
  const QList<qint64> right = ackVersionParts(b);
  // Parts compare as numbers, so 1.10 is above 1.9, and the padding with 0 makes 1.2 equal to
  // 1.2.0.
  for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
    const qint64 l = i < left.size() ? left.at(i) : 0;
    const qint64 r = i < right.size() ? right.at(i) : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

QString UpdateInstallAckService::handoffStatusFile(const QString& supportDirectory) {
  return QDir(supportDirectory).filePath(QStringLiteral("update_handoff_status"));
}

bool UpdateInstallAckService::handoffScriptRunning(const QString& statusFile) {
  QFile lock(statusFile + QStringLiteral(".pid"));
  if (!lock.open(QIODevice::ReadOnly)) return false;
  bool ok = false;
  const qint64 pid = QString::fromLatin1(lock.read(32)).trimmed().toLongLong(&ok);
  // A lock that names this very process is no installer to wait for.
  if (!ok || pid <= 0 || pid == ::getpid()) return false;
  // The pid may have gone to another process since: only one in installer mode counts.
  QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!commandLine.open(QIODevice::ReadOnly)) return false;
  // The kernel separates the arguments with NUL bytes: word 0 is the program, word 1 its first
  // argument. A process that has ended has no such file, so the open above already fails for it.
  const QList<QByteArray> words = commandLine.readAll().split('\0');
  return words.size() > 1 && words.at(1) == "--update-install";
}

QCoro::Task<void> UpdateInstallAckService::markHandoffStarted(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                              QString previousVersion, QString source,
                                                              QString targetVersion) {
  // Without a target the next start would have nothing to compare the running version with.
  if (!preferences || targetVersion.trimmed().isEmpty()) co_return;
  // "started_at" also identifies the attempt: rememberNotApplied compares it to avoid counting one
  // attempt twice.
  const nlohmann::ordered_json marker = {
      {"target_version", targetVersion.toStdString()},
      {"previous_version", previousVersion.toStdString()},
      {"source", source.toStdString()},
      {"started_at", QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString()}};
  co_await preferences->setString(QString::fromLatin1(kPendingInstallKey), QString::fromStdString(marker.dump()));
}

QMap<QString, QString> UpdateInstallAckService::readHandoffStatus(const QString& statusFile) {
  QFile file(statusFile);
  if (!file.open(QIODevice::ReadOnly)) return {};
  static const QRegularExpression kSpace(QStringLiteral("\\s+"));
  const QStringList words = QString::fromUtf8(file.read(4096)).trimmed().split(kSpace, Qt::SkipEmptyParts);
  QMap<QString, QString> status;
  // A first word that is not a token discards the whole file, the location included.
  if (words.isEmpty() || !isAckToken(words.first())) return status;
  status.insert(QStringLiteral("handoff_step"), words.first());
  if (words.size() > 1 && isAckToken(words.at(1))) status.insert(QStringLiteral("app_location"), words.at(1));
  return status;
}

QCoro::Task<std::optional<UpdateNotAppliedRecord>> UpdateInstallAckService::readNotApplied(
    std::shared_ptr<preferences::PreferenceStore> preferences, QString current) {
  const QString text = storedAckText(preferences, kNotAppliedKey);
  // Also the way out for a null store, which reads as empty text, so the remove below is not
  // reached without a store.
  if (text.trimmed().isEmpty()) co_return std::nullopt;
  const nlohmann::json parsed = readOutsideJson(text.toStdString());
  std::optional<UpdateNotAppliedRecord> record;
  if (!parsed.is_discarded() && parsed.is_object()) {
    const std::optional<QString> target = ackStringAt(parsed, "target_version");
    const auto count = parsed.find("count");
    // The type test comes before get, and a count below 1 makes the whole record malformed. The
    // optional fields below are merely left out when unusable.
    if (target && !target->trimmed().isEmpty() && count != parsed.end() && count->is_number_integer() &&
        count->get<qint64>() > 0) {
      record = UpdateNotAppliedRecord{*target, count->get<qint64>(), {}, {}, ackStringAt(parsed, "last_started_at")};
      const std::optional<QString> step = ackStringAt(parsed, "handoff_step");
      const std::optional<QString> where = ackStringAt(parsed, "app_location");
      if (step && isAckToken(*step)) record->handoffStep = step;
      if (where && isAckToken(*where)) record->appLocation = where;
    }
  }
  // With target 2.4.0 the record stays while 2.3.9 runs and is removed once 2.4.0 or later does.
  if (!record || compareVersions(current, record->targetVersion) >= 0) {
    co_await preferences->remove(QString::fromLatin1(kNotAppliedKey));
    co_return std::nullopt;
  }
  co_return record;
}

QCoro::Task<std::optional<UpdateNotAppliedRecord>> UpdateInstallAckService::rememberNotApplied(
    std::shared_ptr<preferences::PreferenceStore> preferences, QString current, QMap<QString, QString> status,
    std::optional<QString> startedAt, QString target) {
  // Reading through readNotApplied first drops a record that is malformed or already reached, so
  // the count then starts again at 1.
  const std::optional<UpdateNotAppliedRecord> previous = co_await readNotApplied(preferences, current);
  const bool sameTarget = previous && compareVersions(previous->targetVersion, target) == 0;
  const bool sameAttempt = sameTarget && startedAt && previous->lastStartedAt == startedAt;
  // With a stored count of 2, the same target with a new start time gives 3, the same start time
  // again keeps 2, and another target gives 1. Without a start time the call counts as a new
  // attempt.
  UpdateNotAppliedRecord record{target, sameAttempt ? previous->count : sameTarget ? previous->count + 1 : 1, {}, {},
                                startedAt};
  // A value in the current status wins. An earlier one is kept only for the same attempt, so a new
  // attempt never shows the step of the one before.
  const auto carried = [&](const QString& key, const std::optional<QString>& before) -> std::optional<QString> {
    if (status.contains(key)) return status.value(key);
    return sameAttempt ? before : std::nullopt;
  };
  record.handoffStep = carried(QStringLiteral("handoff_step"), previous ? previous->handoffStep : std::nullopt);
  record.appLocation = carried(QStringLiteral("app_location"), previous ? previous->appLocation : std::nullopt);
  nlohmann::ordered_json json = {{"target_version", record.targetVersion.toStdString()}, {"count", record.count}};
  if (record.handoffStep) json["handoff_step"] = record.handoffStep->toStdString();
  if (record.appLocation) json["app_location"] = record.appLocation->toStdString();
  if (record.lastStartedAt) json["last_started_at"] = record.lastStartedAt->toStdString();
  // When the write fails the caller gets none, and the event goes out without a count.
  if (!co_await preferences->setString(QString::fromLatin1(kNotAppliedKey), QString::fromStdString(json.dump())))
    co_return std::nullopt;
  co_return record;
}

QCoro::Task<void> UpdateInstallAckService::reconcileOnStartup(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                              QString current, Flush flush, QString statusFile,
                                                              Emit emit, std::function<void()> endSelf) {
  // Comes before anything is read or removed: while the installer works, the old version still
  // runs and the marker would be judged too early. The return after endSelf keeps the marker and
  // the status file untouched even if endSelf comes back.
  if (handoffScriptRunning(statusFile)) {
    appLogger.info(QStringLiteral("An update is still being installed; leaving it to finish"));
    if (endSelf) endSelf();
    co_return;
  }
  if (!preferences) co_return;
  // Called for its cleanup alone, so an outdated record goes even when no install is pending.
  co_await readNotApplied(preferences, current);
  const QString markerText = storedAckText(preferences, kPendingInstallKey);
  if (markerText.trimmed().isEmpty()) {
    // With no install pending, a leftover status file must not be taken for the result of a later
    // one.
    QFile::remove(statusFile);
    co_return;
  }
  const QMap<QString, QString> status = readHandoffStatus(statusFile);
  QVariantMap properties{{QStringLiteral("current_version"), current}};
  for (auto it = status.begin(); it != status.end(); ++it) properties.insert(it.key(), it.value());
  // Flushes first and removes afterwards; if the flush reports false, both marker and status file
  // stay for the next start. Without a flush function the event counts as flushed. The lambda
  // captures by reference, so each call has to be awaited before this coroutine ends.
  const auto acknowledge = [&]() -> QCoro::Task<void> {
    const bool flushed = flush ? co_await flush() : true;
    if (!flushed) co_return;
    co_await preferences->remove(QString::fromLatin1(kPendingInstallKey));
    QFile::remove(statusFile);
  };
  const nlohmann::json marker = readOutsideJson(markerText.toStdString());
  // An unreadable marker is acknowledged like a valid one, otherwise it would be reported again at
  // every start.
  if (marker.is_discarded() || !marker.is_object()) {
    properties.insert(QStringLiteral("error_code"), QStringLiteral("corrupt_pending_marker"));
    if (emit) emit(QStringLiteral("update_install_not_applied"), properties);
    co_await acknowledge();
    co_return;
  }
  const QString target = ackStringAt(marker, "target_version").value_or(QString());
  if (target.isEmpty()) {
    properties.insert(QStringLiteral("error_code"), QStringLiteral("missing_target_version"));
    if (emit) emit(QStringLiteral("update_install_not_applied"), properties);
    co_await acknowledge();
    co_return;
  }
  // A version newer than the target also counts as applied.
  const bool applied = compareVersions(current, target) >= 0;
  properties.insert(QStringLiteral("target_version"), target);
  for (const char* key : {"previous_version", "source", "started_at"}) {
    if (const std::optional<QString> value = ackStringAt(marker, key)) properties.insert(QString::fromLatin1(key), *value);
  }
  // Recorded before the event is emitted, because the event carries the new count.
  if (!applied) {
    const std::optional<UpdateNotAppliedRecord> record =
        co_await rememberNotApplied(preferences, current, status, ackStringAt(marker, "started_at"), target);
    if (record) properties.insert(QStringLiteral("not_applied_count"), record->count);
  }
  if (emit) emit(applied ? QStringLiteral("update_install_completed") : QStringLiteral("update_install_not_applied"), properties);
  // Must follow the emit, since its flush has to cover the event just sent.
  co_await acknowledge();
}

}  // namespace app::core
