/*
 * Finds new support answers by comparing the newest support message of a ticket with its stored
 * cursor. A timer tick runs poll, which lists the tickets and hands them to checkForNewReplies;
 * that builds a new cursor set, raises the notices and writes the set back as one text. The
 * preference store is shared with watchThread, which may add a ticket while a pass waits on the
 * network, so the pass reads the store again before it writes. The service may be destroyed during
 * a wait, hence the QPointer checks after them.
 */
#include "features/support/public/domain/ticket_poll_service.h"

#include "core/backend/backend_service.h"
#include "core/config/brand_config.h"
#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/support/support_local_store.h"
#include "core/utils/detached_task.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>

namespace app::support {
namespace {

QString ticketCursorKey() { return QString::fromLatin1(kTicketPollLastReplyIdsKey); }

// The stored cursor text; a value of another type reads as none rather than failing the pass.
QString storedCursorText(const preferences::PreferenceStore& preferences) {
  const core::Result<std::optional<QString>> stored = preferences.getString(ticketCursorKey());
  return stored.isSuccess() ? stored.dataOrThrow().value_or(QString()) : QString();
}

bool isFinishedTicketStatus(const QString& status) {
  return status == QLatin1String("resolved") || status == QLatin1String("closed");
}

// An unknown or empty sender type counts as the support side.
bool isSupportSender(const QString& senderType) {
  return senderType != QLatin1String("device") && senderType != QLatin1String("system");
}

}  // namespace

// Keeps order_ and values_ on the same ids, which serialize relies on.
void TicketCursors::set(const QString& ticketId, const QString& messageId) {
  if (!values_.contains(ticketId)) order_.append(ticketId);
  values_.insert(ticketId, messageId);
}

// None means the ticket is not watched; an empty text means it is watched but support has not
// written. checkForNewReplies treats the two differently.
std::optional<QString> TicketCursors::value(const QString& ticketId) const {
  const auto it = values_.constFind(ticketId);
  if (it == values_.constEnd()) return std::nullopt;
  return *it;
}

TicketCursors TicketCursors::parse(const QString& stored) {
  TicketCursors cursors;
  if (stored.isEmpty()) return cursors;
  for (const QStringView piece : QStringView(stored).split(QLatin1Char(';'))) {
    const qsizetype colon = piece.indexOf(QLatin1Char(':'));
    // Covers a missing colon (-1) and an empty id (0): "t1:m5;:x;t2;t3:" gives t1 with "m5" and t3
    // with an empty message id.
    if (colon <= 0) continue;
    cursors.set(piece.left(colon).toString(), piece.mid(colon + 1).toString());
  }
  return cursors;
}

QString TicketCursors::serialize() const {
  QStringList pieces;
  pieces.reserve(order_.size());
  // Nothing is escaped, so parse gives the same pairs back only if no id holds ":" or ";" and no
  // message id holds ";".
  for (const QString& id : order_) pieces.append(id + QLatin1Char(':') + values_.value(id));
  return pieces.join(QLatin1Char(';'));
}

TicketPollService::TicketPollService(Dependencies deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

TicketPollService::~TicketPollService() = default;

void TicketPollService::start() {
  delete timer_;
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(deps_.firstDelay);
  connect(timer_, &QTimer::timeout, this, [this] {
    core::runDetached(poll(), QStringLiteral("[TicketPoll]"));
    // The first tick turns the one-shot timer into the periodic one.
    if (timer_->isSingleShot()) {
      timer_->setSingleShot(false);
      timer_->setInterval(deps_.interval);
      // A single-shot timer has stopped by the time it fires, so it needs this start to go on
      // ticking.
      timer_->start();
    }
  });
  timer_->start();
}

TicketCursors TicketPollService::readCursors(const preferences::PreferenceStore& preferences) {
  return TicketCursors::parse(storedCursorText(preferences));
}

// Spares the backend a request when there is neither a conversation nor a stored cursor.
bool TicketPollService::shouldPoll() const {
  if (deps_.conversationExists && deps_.conversationExists()) return true;
  return !storedCursorText(*deps_.preferences).isEmpty();
}

QString TicketPollService::latestSupportMessageIdOf(const std::optional<QList<backend::MessageResponse>>& messages) {
  if (!messages) return {};
  // Takes the list as ordered oldest to newest; no time is compared.
  for (auto it = messages->crbegin(); it != messages->crend(); ++it) {
    if (isSupportSender(it->senderType)) return it->id;
  }
  return {};
}

QCoro::Task<void> TicketPollService::watchThread(std::shared_ptr<preferences::PreferenceStore> preferences, QString ticketId,
                                                 QString latestSupportMessageId) {
  // An id the backend would refuse in a path, or one that would break the stored form, is not kept.
  if (!preferences || !backend::isSafeBackendId(ticketId)) co_return;
  // From this read to the setString call nothing suspends, so no other task on this thread can
  // change the cursors in between and have its change overwritten.
  TicketCursors cursors = readCursors(*preferences);
  // An existing cursor stays, since replacing it could hide a reply the user has not been told
  // about.
  if (cursors.contains(ticketId)) co_return;
  cursors.set(ticketId, latestSupportMessageId);
  co_await preferences->setString(ticketCursorKey(), cursors.serialize());
}

QCoro::Task<void> TicketPollService::poll() {
  if (busy_ || !shouldPoll()) co_return;
  busy_ = true;
  QPointer<TicketPollService> self(this);
  try {
    // Taken before the first wait, so that checkForNewReplies can tell tickets added during the
    // pass from those it started with.
    const QStringList keysAtStart = readCursors(*deps_.preferences).ids();
    const core::Result<QList<backend::TicketListResponse>> listed = co_await deps_.backend->listTickets(true);
    if (self && listed.isSuccess()) co_await checkForNewReplies(listed.dataOrThrow(), keysAtStart);
  } catch (...) {
    core::appLogger.debug(QStringLiteral("TicketPoll: pass failed"));
  }
  if (!self) co_return;
  // Reached after success, a failed listing and an exception alike; a busy_ left set would block
  // all later passes.
  busy_ = false;
  Q_EMIT passFinished();
}

QCoro::Task<void> TicketPollService::checkForNewReplies(QList<backend::TicketListResponse> tickets, QStringList keysAtStart) {
  QPointer<TicketPollService> self(this);
  const std::shared_ptr<preferences::PreferenceStore> preferences = deps_.preferences;
  const TicketCursors old = readCursors(*preferences);
  // Starts empty, so a ticket known at the start that is no longer listed loses its cursor.
  TicketCursors fresh;
  bool foundReply = false;
  for (const backend::TicketListResponse& ticket : tickets) {
    const std::optional<QString> before = old.value(ticket.id);
    const bool closed = isFinishedTicketStatus(ticket.status);
    // A finished ticket without a cursor costs no request. One with a cursor is fetched a last
    // time, so a closing answer is still announced.
    if (closed && !before) continue;
    const core::Result<backend::TicketResponse> fetched = co_await deps_.backend->getTicket(ticket.id, true);
    if (!self) co_return;
    if (fetched.isFailure()) {
      // Keeping the old cursor lets the next pass find the reply. A ticket without one stays
      // unknown and is tried again.
      if (before) fresh.set(ticket.id, *before);
      continue;
    }
    const QString latest = latestSupportMessageIdOf(fetched.dataOrThrow().messages);
    // A finished ticket is not put back: its cursor goes with this check.
    if (!closed) fresh.set(ticket.id, latest);
    // A first sighting only records a baseline. With a cursor, "m5" against "m5" is quiet, while
    // "" or "m5" against "m7" gives a notice.
    if (!before || latest == *before) continue;

    const std::map<QString, QString> brand{{QStringLiteral("appName"), l10n::AppLocalizations::appName()}};
    const desktop::AppNotificationText titleText{QStringLiteral("messages.notifyTitle"), brand};
    const desktop::AppNotificationText bodyText{QStringLiteral("messages.notifyBody"), brand};
    const QString title = titleText.worded();
    const QString body = bodyText.worded();
    if (deps_.center) {
      deps_.center->add(desktop::AppNotificationType::ticketReply, title, body, titleText, bodyText, std::nullopt,
                        std::map<QString, QString>{{QStringLiteral("ticketId"), ticket.id}});
    }
    co_await showSystemNotification(ticket.id, title, body);
    // Leaves without writing, so the stored cursors stay as they were.
    if (!self) co_return;
    foundReply = true;
  }

  // Tickets registered while the pass waited on the network are kept.
  const TicketCursors now = readCursors(*preferences);
  const QSet<QString> started(keysAtStart.cbegin(), keysAtStart.cend());
  for (const QString& id : now.ids()) {
    // If the pass began with A and B, B was dropped as closed and C was registered meanwhile, the
    // store reads A, B, C: C is added and B stays out. A cursor already in fresh wins over the
    // stored one.
    if (!started.contains(id) && !fresh.contains(id)) fresh.set(id, *now.value(id));
  }
  co_await preferences->setString(ticketCursorKey(), fresh.serialize());
  if (!self) co_return;
  if (foundReply) {
    core::appLogger.debug(QStringLiteral("TicketPoll: detected new admin replies"));
    // Called once per pass, however many tickets had replies, and after the new cursors were
    // handed to the store.
    if (deps_.onNewReplies) deps_.onNewReplies();
  }
}

QCoro::Task<void> TicketPollService::showSystemNotification(QString ticketId, QString title, QString body) {
  // A missing settings hook counts as switched off.
  if (!deps_.notifications || !deps_.systemNotificationsEnabled || !deps_.systemNotificationsEnabled()) co_return;
  QPointer<TicketPollService> self(this);
  // The notice can outlive the service, so the click goes through the QPointer and does nothing
  // once the service is gone.
  std::function<void()> onClick = [self, ticketId] {
    if (self && self->deps_.onNotificationClick) self->deps_.onNotificationClick(ticketId);
  };
  // An exception is stopped here because it would otherwise end the whole pass before its cursors
  // are written.
  try {
    const bool shown = co_await deps_.notifications->showIdentified(QStringLiteral("ticket-") + ticketId, std::move(title),
                                                                   std::move(body), std::move(onClick));
    if (!shown) core::appLogger.debug(QStringLiteral("TicketPoll: system notification failed: not shown"));
  } catch (...) {
    core::appLogger.debug(QStringLiteral("TicketPoll: system notification failed: "));
  }
}

}  // namespace app::support
