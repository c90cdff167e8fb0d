/*
 * Turns execution enums, times and id lists into their stored forms, reads times and id lists
 * back, and builds link and notification texts. The two lists of terminal states feed the
 * membership tests, and the session list also feeds the SQL fragment, so a state added there
 * reaches both. The conflict exception carries a code that acceptanceConflictCode can get back
 * from a general exception pointer. The functions share no changing state: the static lists are
 * built on first use and then only read.
 */
#include "features/executions/public/domain/source_execution_models.h"

#include "core/errors/text_form.h"
#include "core/l10n/localization_layer.h"
#include "core/utils/outside_json.h"

#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <typeinfo>

namespace app::executions {

QString storedName(SourceExecutionRequestedAction value) {
  // Every value other than run becomes watch_live, so a new enumerator would need its own branch
  // here.
  return value == SourceExecutionRequestedAction::run ? QStringLiteral("run") : QStringLiteral("watch_live");
}

QString storedName(SourceExecutionTriggerKind value) {
  // liveWatch is in camel case, unlike the snake case of watch_live above, so one spelling can't
  // be derived from the other.
  return value == SourceExecutionTriggerKind::immediate ? QStringLiteral("immediate") : QStringLiteral("liveWatch");
}

QString storedName(SourceExecutionOrganizationState value) {
  switch (value) {
    case SourceExecutionOrganizationState::pending: return QStringLiteral("pending");
    case SourceExecutionOrganizationState::preparing: return QStringLiteral("preparing");
    case SourceExecutionOrganizationState::ready: return QStringLiteral("ready");
    case SourceExecutionOrganizationState::needsAttention: return QStringLiteral("needs_attention");
  }
  // Reached only by a value not listed above. The switch has no default, which lets compilers warn
  // when an enumerator is left out.
  return QStringLiteral("pending");
}

QString storedName(SourceExecutionHistoryProjection value) {
  return value == SourceExecutionHistoryProjection::item ? QStringLiteral("item") : QStringLiteral("group");
}

QString storedName(SourceKind value) {
  switch (value) {
    case SourceKind::singleMedia: return QStringLiteral("single_media");
    case SourceKind::fixedCollection: return QStringLiteral("fixed_collection");
    case SourceKind::invocationSnapshot: return QStringLiteral("invocation_snapshot");
    case SourceKind::search: return QStringLiteral("search");
    case SourceKind::channel: return QStringLiteral("channel");
    case SourceKind::author: return QStringLiteral("author");
    case SourceKind::unknown: return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

core::VideoPlatform platformFromStoredName(const QString& name) { return core::VideoPlatforms::fromDbString(name); }

const QStringList& terminalSessionStates() {
  static const QStringList states{QStringLiteral("completed"), QStringLiteral("completed_with_errors"),
                                  QStringLiteral("needs_attention"), QStringLiteral("cancelled"),
                                  QStringLiteral("failed")};
  return states;
}

// Items can end as missed or skipped, which sessions cannot, while completed_with_errors exists
// only for sessions. The two lists are therefore not interchangeable.
const QStringList& terminalItemStates() {
  static const QStringList states{QStringLiteral("completed"), QStringLiteral("failed"),
                                  QStringLiteral("needs_attention"), QStringLiteral("missed"),
                                  QStringLiteral("skipped"), QStringLiteral("cancelled")};
  return states;
}

bool isTerminalSessionState(const QString& state) { return terminalSessionStates().contains(state); }
bool isTerminalItemState(const QString& state) { return terminalItemStates().contains(state); }

// Gives 'completed', 'completed_with_errors' and so on, separated by commas and without brackets,
// so the caller supplies those. Nothing is escaped, which works only while no state name contains
// a quote.
QString terminalSessionStatesSql() {
  QStringList quoted;
  for (const QString& state : terminalSessionStates()) quoted.append(QLatin1Char('\'') + state + QLatin1Char('\''));
  return quoted.join(QStringLiteral(", "));
}

// Keeps order and duplicates: a and b become ["a","b"], and an empty list becomes [] rather than
// an empty text.
QString encodeSelectedIds(const QStringList& ids) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const QString& id : ids) list.push_back(id.toStdString());
  return QString::fromStdString(list.dump());
}

// Absent, unparsable or non-array input gives an empty list, so a caller can't tell it from a
// stored empty one. Entries that aren't strings are dropped: ["a",3,"b"] gives a and b.
QStringList decodeSelectedIds(const std::optional<QString>& json) {
  QStringList ids;
  if (!json) return ids;
  const QByteArray bytes = json->toUtf8();
  const nlohmann::json list = core::readOutsideJson(core::outsideJsonText(bytes), nullptr, 8);
  if (list.is_discarded() || !list.is_array()) return ids;
  for (const nlohmann::json& entry : list) {
    if (entry.is_string()) ids.append(QString::fromStdString(entry.get<std::string>()));
  }
  return ids;
}

QDateTime toStoredInstant(const QDateTime& time) {
  // Drops the part below a second, so 10:15:30.750 becomes 10:15:30.000 and equals the same time
  // after a trip through storedSeconds. UTC stays UTC; a time in any other zone or offset becomes
  // local time for the same instant.
  return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), time.timeSpec() == Qt::UTC ? Qt::UTC : Qt::LocalTime);
}

std::optional<qint64> storedSeconds(const std::optional<QDateTime>& time) {
  // An invalid time is treated like an absent one, so no meaningless number gets stored.
  if (!time || !time->isValid()) return std::nullopt;
  return time->toSecsSinceEpoch();
}

std::optional<QDateTime> fromStoredSeconds(std::optional<qint64> seconds) {
  if (!seconds) return std::nullopt;
  // The result is in local time even if the value began as UTC: the instant is the same, but the
  // displayed clock time can differ.
  return QDateTime::fromSecsSinceEpoch(*seconds, Qt::LocalTime);
}

QString scrubbedLink(const QString& url) {
  const QUrl parsed(url, QUrl::TolerantMode);
  // Text without a scheme is replaced as a whole, because none of its parts can be told apart
  // reliably enough to leave some out.
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return QStringLiteral("(link)");
  // Rebuilt from chosen parts, so user name, password, query and fragment are left out. The path
  // is kept as it is.
  QString out = parsed.scheme() + QStringLiteral("://") + parsed.host();
  // port() is -1 when the link names none, and then no colon is added.
  if (parsed.port() >= 0) out += QLatin1Char(':') + QString::number(parsed.port());
  return out + parsed.path();
}

SourceExecutionAcceptanceConflict::SourceExecutionAcceptanceConflict(QString code) : code_(std::move(code)) {
  // Runs after code_ is set, since toString reads it. Inside a constructor the virtual call
  // resolves to this class's own version.
  setWhat(toString());
}

QString SourceExecutionAcceptanceConflict::typeName() const {
  return QStringLiteral("SourceExecutionAcceptanceConflict");
}

QString SourceExecutionAcceptanceConflict::toString() const {
  return QStringLiteral("source_execution_acceptance_conflict:") + code_;
}

bool SourceExecutionAcceptanceConflict::equals(const core::Exception& other) const {
  const auto* conflict = dynamic_cast<const SourceExecutionAcceptanceConflict*>(&other);
  return conflict && conflict->code_ == code_;
}

// Built from the type and the code, the same two things equals compares, so equal conflicts hash
// alike.
std::size_t SourceExecutionAcceptanceConflict::hash() const {
  return core::hashCombine(typeid(SourceExecutionAcceptanceConflict).hash_code(), qHash(code_));
}

core::ExceptionPtr SourceExecutionAcceptanceConflict::clone() const {
  return std::make_shared<const SourceExecutionAcceptanceConflict>(*this);
}

QString acceptanceConflictCode(const core::ExceptionPtr& error) {
  // dynamic_cast on a null pointer gives null, so a missing error and an error of another type
  // both lead to an empty string.
  const auto* conflict = dynamic_cast<const SourceExecutionAcceptanceConflict*>(error.get());
  return conflict ? conflict->code() : QString();
}

QString storedName(LiveProbeObservationKind kind) {
  switch (kind) {
    case LiveProbeObservationKind::isLive: return QStringLiteral("is_live");
    case LiveProbeObservationKind::isUpcoming: return QStringLiteral("is_upcoming");
    case LiveProbeObservationKind::wasLive: return QStringLiteral("was_live");
    case LiveProbeObservationKind::postLive: return QStringLiteral("post_live");
    case LiveProbeObservationKind::notLive: return QStringLiteral("not_live");
    case LiveProbeObservationKind::authenticationRequired: return QStringLiteral("authentication_required");
    case LiveProbeObservationKind::unavailable: return QStringLiteral("unavailable");
    case LiveProbeObservationKind::transientFailure: return QStringLiteral("transient_failure");
    case LiveProbeObservationKind::rateLimited: return QStringLiteral("rate_limited");
  }
  return QStringLiteral("not_live");
}

QString sourceExecutionNotificationBody(const SourceExecutionAggregateNotification& notification) {
  // Skipped items count as processed: with 6 completed, 1 skipped and a total of 10, processed is
  // 7.
  const QString processed = QString::number(notification.completed + notification.skipped);
  const QString total = QString::number(notification.total);
  QString body;
  switch (notification.kind) {
    case SourceExecutionAggregateNotificationKind::liveStarted:
      body = l10n::translate(QStringLiteral("youtubeSearch.downloadStarted"));
      break;
    case SourceExecutionAggregateNotificationKind::completed:
      body = l10n::translate(QStringLiteral("playlistExecution.notificationCompleted"),
                             {{QStringLiteral("processed"), processed}, {QStringLiteral("total"), total}});
      break;
    // remaining is whatever was neither completed nor skipped, so the same 6, 1 and 10 give 3, and
    // processed plus remaining always adds up to the total.
    case SourceExecutionAggregateNotificationKind::completedWithErrors:
      body = l10n::translate(
          QStringLiteral("playlistExecution.notificationCompletedWithErrors"),
          {{QStringLiteral("processed"), processed},
           {QStringLiteral("total"), total},
           {QStringLiteral("remaining"),
            QString::number(notification.total - notification.completed - notification.skipped)}});
      break;
    case SourceExecutionAggregateNotificationKind::failed:
      body = l10n::translate(QStringLiteral("playlistExecution.notificationFailed"), {{QStringLiteral("total"), total}});
      break;
    case SourceExecutionAggregateNotificationKind::needsAttention:
      body = l10n::translate(QStringLiteral("playlistExecution.notificationNeedsAttention"));
      break;
  }
  // Put in front of the body on a line of its own, whatever the kind, so the cause is read before
  // the outcome.
  if (notification.diskFull) body = l10n::translate(QStringLiteral("errorFeedback.hint.diskFull")) + QLatin1Char('\n') + body;
  return body;
}

}  // namespace app::executions
