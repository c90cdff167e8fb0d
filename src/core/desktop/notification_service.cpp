/*
 * Shows desktop notices through the freedesktop notification server on the session bus and routes
 * clicks on them back to callbacks. Initialization must succeed first: it learns the server's
 * capabilities and subscribes to its signals, and until then the show methods refuse. Each notice
 * has an entry holding its callbacks, filed under the caller's identifier or, without one, under
 * the server's id. That id is known only when the server answers, so clicks that arrive earlier
 * are held and settled afterwards. Permission questions go a separate way, over the host's method
 * channel, with retries.
 */
#include "core/desktop/notification_service.h"

#include "core/config/brand_config.h"
#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtGui/QDesktopServices>

#include <atomic>
#include <exception>

namespace app::desktop {

using core::appLogger;
using core::BrandConfig;

namespace {

constexpr QLatin1String kNotificationsPath{"/org/freedesktop/Notifications"};
constexpr QLatin1String kNotificationsInterface{"org.freedesktop.Notifications"};
// The key the notification protocol reserves for a click on the notice itself rather than on one
// of its buttons.
constexpr QLatin1String kNotificationDefaultAction{"default"};

// Sends one call to the server and waits at most `limit` for its reply.
QCoro::Task<QDBusMessage> notificationServerCall(QDBusMessage message, std::chrono::milliseconds limit) {
  // The coroutine's frame owns the watcher, which keeps it alive through the wait. A call that
  // runs over the limit ends in an error message, so callers handle a silent server and a refusal
  // by the same test of the reply's type.
  auto watcher = std::make_unique<QDBusPendingCallWatcher>(
      QDBusConnection::sessionBus().asyncCall(message, static_cast<int>(limit.count())));
  if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
  co_return watcher->reply();
}

// Drops control characters, but turns tab, newline and carriage return into a space so that words
// do not run together: "a\tb" becomes "a b". With keepNewlines, "\r\n" becomes a space and a
// newline.
QString notificationWithoutControls(const QString& text, bool keepNewlines) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool control = u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0);
    if (!control || (keepNewlines && u == u'\n')) {
      out.append(c);
    } else if (u == u'\t' || u == u'\n' || u == u'\r') {
      out.append(QLatin1Char(' '));
    }
  }
  return out;
}

// Takes the callback by value, so that it lives in this coroutine's frame even if the notice's
// entry goes away meanwhile. Exceptions end here because the caller drops the task and nobody
// would see them.
QCoro::Task<void> runNotificationRestart(NotificationService::RestartCallback restart) {
  try {
    co_await restart();
  } catch (const std::exception& error) {
    appLogger.error(QStringLiteral("Update notification restart failed"), error);
  } catch (...) {
    appLogger.error(QStringLiteral("Update notification restart failed"));
  }
}

}  // namespace

// What a click on one notice does. Entries are shared, so one that is removed from the tables
// during its own callback lives until that callback returns.
struct NotificationService::Entry {
  // Empty until the server has answered; an entry in that state matches no click and no close
  // signal.
  std::optional<uint> serverId;
  // Whether a body click also runs the service-wide click callback before onOpen. It also selects
  // the wording of the log line when a callback throws.
  bool runsAnyClick = true;
  Callback onOpen;
  std::function<void(const QString& actionKey)> onAction;
};

// The parts that differ between notices, still uncleaned; notify cleans the title and body and
// adds the rest.
struct NotificationService::Request {
  QString title;
  QString body;
  // Key and label pairs, flattened as the server takes them.
  QStringList actions;
  QVariantMap hints;
};

NotificationService::NotificationService(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

NotificationService::~NotificationService() = default;

NotificationService& NotificationService::instance() {
  // Created on first use and never deleted, so its destructor does not run at exit.
  static NotificationService* service = new NotificationService;
  return *service;
}

QCoro::Task<void> NotificationService::initialize(desktop::MethodChannel* permissionChannel) {
  // Set before the first wait, so the permission methods work even when no notification server
  // answers.
  permissionChannel_ = permissionChannel;
  hasPermissionChannel_ = permissionChannel != nullptr;
  const QPointer<NotificationService> self(this);
  const QDBusMessage reply = co_await notificationServerCall(
      QDBusMessage::createMethodCall(options_.serverName, kNotificationsPath, kNotificationsInterface,
                                     QStringLiteral("GetCapabilities")),
      options_.callLimit);
  // The service may have been destroyed during the wait; no member may be touched before this
  // test.
  if (self.isNull()) co_return;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    appLogger.error(QStringLiteral("Failed to initialize notification service"), reply.errorMessage());
    co_return;
  }
  capabilities_ = reply.arguments().constFirst().toStringList();
  // A repeated call refreshes the capabilities but subscribes to the signals only once.
  if (!initialized_) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(options_.serverName, kNotificationsPath, kNotificationsInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(options_.serverName, kNotificationsPath, kNotificationsInterface, QStringLiteral("NotificationClosed"),
                this, SLOT(onNotificationClosed(uint, uint)));
  }
  // Reached only with an answer in hand: after a failed first attempt the show methods keep
  // refusing until a later call succeeds.
  initialized_ = true;
  appLogger.info(QStringLiteral("Notification service initialized"));
}

QString NotificationService::cleanTitle(const QString& title) { return notificationWithoutControls(title, false); }

QString NotificationService::cleanBody(const QString& body, bool serverRendersMarkup) {
  const QString plain = notificationWithoutControls(body, true);
  // A server that renders markup would take "<" in a file name as a tag, so "a < b" is sent as "a
  // &lt; b". Other servers get the plain text, as they would show the entity literally.
  return serverRendersMarkup ? plain.toHtmlEscaped() : plain;
}

void NotificationService::openFolder(const QString& path) {
  const QUrl folder = QUrl::fromLocalFile(path);
  QDBusMessage message = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
  // ShowFolders takes a list of URIs, not paths, and a startup id, left empty here.
  message << QStringList{folder.toString(QUrl::FullyEncoded)} << QString();
  // The watcher has no parent and deletes itself in its finished handler, which runs for success,
  // error and timeout alike. On an error, such as no file manager offering this interface, the
  // desktop's default handler opens the folder.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* done) {
    if (done->isError()) QDesktopServices::openUrl(folder);
    done->deleteLater();
  });
}

// A replacesId of 0 asks for a new notice. The result is the id the server gave, which need not be
// the one to be replaced, or nothing when it refused or did not answer in time.
QCoro::Task<std::optional<uint>> NotificationService::notify(const Request& request, uint replacesId) {
  const bool markup = capabilities_.contains(QStringLiteral("body-markup"));
  QDBusMessage message =
      QDBusMessage::createMethodCall(options_.serverName, kNotificationsPath, kNotificationsInterface, QStringLiteral("Notify"));
  // The order and types are those of the protocol's Notify call: application name, replaced id,
  // icon (none), title, body, actions, hints, and a lifetime, where -1 leaves the choice to the
  // server.
  message << BrandConfig::current().displayName() << replacesId << QString() << cleanTitle(request.title)
          << cleanBody(request.body, markup) << request.actions << request.hints << -1;
  const QDBusMessage reply = co_await notificationServerCall(message, options_.callLimit);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    appLogger.warning(QStringLiteral("The notification server refused a notice: ") + reply.errorMessage());
    co_return std::nullopt;
  }
  co_return reply.arguments().constFirst().toUInt();
}

// Touches no member after the wait, so callers may drop the task and let the call finish by
// itself, even past the life of the service.
QCoro::Task<void> NotificationService::closeOnServer(uint id) {
  QDBusMessage message = QDBusMessage::createMethodCall(options_.serverName, kNotificationsPath, kNotificationsInterface,
                                                        QStringLiteral("CloseNotification"));
  message << id;
  const QDBusMessage reply = co_await notificationServerCall(message, options_.callLimit);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    appLogger.error(QStringLiteral("Failed to dismiss identified notification"), reply.errorMessage());
  }
}

// Empty both for an unknown identifier and for a notice whose id has not arrived yet.
std::optional<uint> NotificationService::serverIdOf(const QString& identifier) const {
  const auto found = identified_.constFind(identifier);
  return found == identified_.constEnd() ? std::nullopt : (*found)->serverId;
}

// An entry still waiting for its id has an empty serverId, which never equals a number. The result
// is null when neither table knows the id.
std::shared_ptr<NotificationService::Entry> NotificationService::entryForServerId(uint id) const {
  for (const auto& entry : identified_) {
    if (entry->serverId == id) return entry;
  }
  return untracked_.value(id);
}

// The service-wide callback runs first; if it throws, onOpen is skipped. Nothing may escape, as
// this is called from a D-Bus signal handler.
void NotificationService::runBodyClick(const std::shared_ptr<Entry>& entry) {
  try {
    if (entry->runsAnyClick && onAnyClick_) onAnyClick_();
    if (entry->onOpen) entry->onOpen();
  } catch (const std::exception& error) {
    appLogger.error(entry->runsAnyClick ? QStringLiteral("Notification click failed")
                                        : QStringLiteral("Update notification open failed"),
                    error);
  } catch (...) {
    appLogger.error(entry->runsAnyClick ? QStringLiteral("Notification click failed")
                                        : QStringLiteral("Update notification open failed"));
  }
}

void NotificationService::onActionInvoked(uint id, const QString& actionKey) {
  const std::shared_ptr<Entry> entry = entryForServerId(id);
  if (!entry) {
    // The server may signal a click before the coroutine has resumed with the new id, so while any
    // Notify call is open an unknown id is held. With none open, the click is for no notice of
    // this service and is dropped.
    if (openNotifyCalls_ > 0) heldClicks_.append({id, actionKey});
    return;
  }
  if (actionKey == kNotificationDefaultAction) {
    runBodyClick(entry);
  } else if (entry->onAction) {
    entry->onAction(actionKey);
  }
}

// Pairs with each increment of openNotifyCalls_ and must run once per call, also on refusal. Say
// two calls are open and clicks on 7 and 9 are held: settling with 7 runs the first and keeps the
// second for the other call; settling with 9 runs that one. When no call is left, whatever remains
// can have no owner and is cleared.
void NotificationService::settleHeldClicks(std::optional<uint> id) {
  --openNotifyCalls_;
  QList<std::pair<uint, QString>> due;
  for (auto it = heldClicks_.begin(); it != heldClicks_.end();) {
    if (id && it->first == *id) {
      due.append(*it);
      it = heldClicks_.erase(it);
    } else {
      ++it;
    }
  }
  if (openNotifyCalls_ == 0) heldClicks_.clear();
  // Run only after the loop has finished with heldClicks_, because a callback may show another
  // notice and so change the list. The entry must have its server id by now, or the click would
  // find no owner again.
  for (const auto& [clickedId, actionKey] : due) onActionInvoked(clickedId, actionKey);
}

void NotificationService::onNotificationClosed(uint id, uint /*reason*/) {
  // A closed notice gets no more clicks, so its entry goes; an id that is not in this table is no
  // error.
  untracked_.remove(id);
  // Only the notice this very id belongs to: a replacement waiting for its id is left alone, and
  // a close that arrives after the server answered the replacement concerns the replacement.
  for (auto it = identified_.begin(); it != identified_.end(); ++it) {
    if ((*it)->serverId == id) {
      identified_.erase(it);
      return;
    }
  }
}

// Files the entry under the identifier and replaces any notice already shown there. The entry is
// in the table before the server answers, so a second call or a dismissal in the meantime can find
// it.
QCoro::Task<bool> NotificationService::showTracked(QString identifier, Request request, std::shared_ptr<Entry> entry) {
  const QPointer<NotificationService> self(this);
  // Once taken out, the older entry gets no more clicks. A click on its notice during the wait is
  // held and, if the server keeps the same id, runs the new entry's callbacks.
  const std::shared_ptr<Entry> previous = identified_.take(identifier);
  const uint replacesId = previous && previous->serverId ? *previous->serverId : 0;
  identified_.insert(identifier, entry);
  // Counted before the call starts, so that no early click is missed.
  ++openNotifyCalls_;
  const std::optional<uint> id = co_await notify(request, replacesId);
  if (self.isNull()) co_return false;
  if (!id) {
    // Another call may have put its own entry under this identifier during the wait; that one must
    // stay.
    if (identified_.value(identifier) == entry) identified_.remove(identifier);
    settleHeldClicks(std::nullopt);
    // The older notice has lost its entry and would no longer react to clicks, so it is removed
    // from the screen too.
    if (replacesId != 0) co_await closeOnServer(replacesId);
    co_return false;
  }
  // A server that did not replace in place leaves the older notice: it goes now.
  if (replacesId != 0 && *id != replacesId) {
    // The task is dropped on purpose: the call goes on by itself, and the new id is recorded below
    // without waiting for it.
    QCoro::Task<void> closing = closeOnServer(replacesId);
  }
  // Must come before the held clicks are settled, as they look up the entry by this id.
  entry->serverId = *id;
  settleHeldClicks(*id);
  co_return true;
}

// For notices without an identifier: they can be neither replaced nor dismissed later, and their
// entry stays until the server reports them closed.
QCoro::Task<void> NotificationService::show(QString title, QString body, Callback onOpen) {
  if (!initialized_) {
    appLogger.warning(QStringLiteral("Notification service not initialized"));
    co_return;
  }
  const QPointer<NotificationService> self(this);
  Request request{title, body, {}, {}};
  // One key and label pair: the body click with an empty label. It is sent only to a server that
  // supports actions.
  if (capabilities_.contains(QStringLiteral("actions"))) request.actions = {kNotificationDefaultAction, QString()};
  auto entry = std::make_shared<Entry>();
  entry->onOpen = std::move(onOpen);
  ++openNotifyCalls_;
  const std::optional<uint> id = co_await notify(request, 0);
  if (self.isNull()) co_return;
  if (!id) {
    settleHeldClicks(std::nullopt);
    appLogger.error(QStringLiteral("Failed to show notification"));
    co_return;
  }
  entry->serverId = *id;
  // Filed only now, since the server's id is the key, and before settling, so that an early click
  // finds it.
  untracked_.insert(*id, entry);
  settleHeldClicks(*id);
  appLogger.debug(QStringLiteral("Shown notification: ") + title);
}

QCoro::Task<bool> NotificationService::showIdentified(QString identifier, QString title, QString body, Callback onOpen,
                                                      std::optional<QString> openFolderPath, bool playCompletionSound) {
  if (!initialized_) {
    appLogger.warning(QStringLiteral("Notification service not initialized"));
    co_return false;
  }
  Request request{title, body, {}, {}};
  if (capabilities_.contains(QStringLiteral("actions"))) {
    request.actions = {kNotificationDefaultAction, QString()};
    // Key "0" is the folder button, and the handler set below tests for the same key; the two must
    // change together.
    if (openFolderPath) request.actions << QStringLiteral("0") << l10n::translate(QStringLiteral("notification.openFolder"));
  }
  if (playCompletionSound) request.hints.insert(QStringLiteral("sound-name"), QStringLiteral("complete"));
  auto entry = std::make_shared<Entry>();
  entry->onOpen = std::move(onOpen);
  if (openFolderPath) {
    // Holds its own copy of the path, as the click may come long after this coroutine has ended.
    entry->onAction = [folder = *openFolderPath](const QString& key) {
      if (key == QLatin1String("0")) openFolder(folder);
    };
  }
  const bool shown = co_await showTracked(identifier, std::move(request), std::move(entry));
  if (!shown) {
    appLogger.error(QStringLiteral("Failed to show identified notification"));
    co_return false;
  }
  appLogger.debug(QStringLiteral("Shown identified notification: ") + identifier);
  co_return true;
}

QCoro::Task<bool> NotificationService::showWithActions(QString identifier, QString title, QString body,
                                                       QStringList actionLabels, ActionCallback onAction, Callback onOpen) {
  if (!initialized_) {
    appLogger.warning(QStringLiteral("Notification service not initialized"));
    co_return false;
  }
  Request request{title, body, {}, {}};
  if (capabilities_.contains(QStringLiteral("actions"))) {
    request.actions = {kNotificationDefaultAction, QString()};
    // The key is the label's index: labels "Retry" and "Skip" are sent as "0", "Retry", "1",
    // "Skip", and a click on the second comes back as "1" and calls onAction(1).
    for (int i = 0; i < actionLabels.size(); ++i) request.actions << QString::number(i) << actionLabels.at(i);
  }
  auto entry = std::make_shared<Entry>();
  entry->onOpen = std::move(onOpen);
  entry->onAction = [onAction = std::move(onAction)](const QString& key) {
    bool isIndex = false;
    const int index = key.toInt(&isIndex);
    if (!isIndex || !onAction) return;
    // Caught here because onActionInvoked runs onAction without a guard of its own.
    try {
      onAction(index);
    } catch (const std::exception& error) {
      appLogger.error(QStringLiteral("Notification action failed"), error);
    } catch (...) {
      appLogger.error(QStringLiteral("Notification action failed"));
    }
  };
  const bool shown = co_await showTracked(identifier, std::move(request), std::move(entry));
  if (!shown) appLogger.error(QStringLiteral("Failed to show notification with actions"));
  co_return shown;
}

QCoro::Task<bool> NotificationService::showUpdateReady(Callback onOpen, RestartCallback onRestart) {
  if (!initialized_) {
    appLogger.warning(QStringLiteral("Notification service not initialized"));
    co_return false;
  }
  Request request{l10n::translate(QStringLiteral("autoUpdate.readyToInstall")),
                  l10n::translate(QStringLiteral("autoUpdate.downloadComplete")), {}, {}};
  if (capabilities_.contains(QStringLiteral("actions"))) {
    // Flattened pairs again: the body click, "0" to restart and "1" for later. The handler below
    // relies on these keys.
    request.actions = {kNotificationDefaultAction, QString(), QStringLiteral("0"), l10n::AppLocalizations::updateRestartApp(),
                       QStringLiteral("1"), l10n::translate(QStringLiteral("update.later"))};
  }
  auto entry = std::make_shared<Entry>();
  // A click on this notice runs onOpen alone, without the service-wide click callback.
  entry->runsAnyClick = false;
  entry->onOpen = std::move(onOpen);
  const QPointer<NotificationService> self(this);
  // Holds the service weakly, since the entry that owns this handler can outlive it for the length
  // of a callback.
  entry->onAction = [self, onRestart = std::move(onRestart)](const QString& key) {
    if (key == QLatin1String("0") && onRestart) {
      // Starts at once and is not awaited; the callback is copied into the coroutine, so it does
      // not depend on this handler staying alive.
      QCoro::Task<void> restarting = runNotificationRestart(onRestart);
    } else if (key == QLatin1String("1") && !self.isNull()) {
      // This removes the very entry whose handler is running; the shared pointer held by
      // onActionInvoked keeps it valid until the return.
      QCoro::Task<void> dismissing = self->dismissIdentified(QLatin1String(kUpdateReadyIdentifier));
    }
  };
  const bool shown = co_await showTracked(QLatin1String(kUpdateReadyIdentifier), std::move(request), std::move(entry));
  if (!shown) appLogger.error(QStringLiteral("Failed to show update-ready notification"));
  co_return shown;
}

QCoro::Task<void> NotificationService::dismissIdentified(QString identifier) {
  // Removed before the server is asked, so a click that arrives during the wait no longer runs the
  // callbacks.
  const std::shared_ptr<Entry> entry = identified_.take(identifier);
  if (!entry || !entry->serverId) co_return;
  co_await closeOnServer(*entry->serverId);
}

// Repeats only while the host has no handler; an error reply ends it at once. On failure the text
// is never empty, since even an error without code and message gives ": ", and callers rely on
// that to tell failure from a null answer.
QCoro::Task<std::optional<QVariant>> NotificationService::invokeWithRetry(QString method, QString* failure) {
  constexpr int kAttempts = 5;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const desktop::MethodReply reply = co_await callHost(permissionChannel_, method);
    if (reply.isSuccess()) co_return reply.value;
    if (reply.isError()) {
      *failure = reply.code + QStringLiteral(": ") + reply.message;
      co_return std::nullopt;
    }
    // No handler on the host side (yet): the host may still be registering it.
    if (attempt == kAttempts) break;
    // The pause grows with each attempt: with a step of 100 ms the four pauses are 100, 200, 300
    // and 400 ms, one second in all. There is none after the fifth attempt.
    co_await QCoro::sleepFor(options_.permissionRetryStep * attempt);
  }
  *failure = QStringLiteral("No host handler for ") + method;
  co_return std::nullopt;
}

// Without a channel, and also when the host fails to answer, the status is granted;
// requestPermission differs and reports a failure as false.
QCoro::Task<NotificationPermissionStatus> NotificationService::checkPermission() {
  if (!hasPermissionChannel_) co_return NotificationPermissionStatus::granted;
  QString failure;
  const std::optional<QVariant> answer = co_await invokeWithRetry(QStringLiteral("checkPermission"), &failure);
  if (!failure.isEmpty()) {
    appLogger.warning(QStringLiteral("Failed to check notification permission: ") + failure);
    co_return NotificationPermissionStatus::granted;
  }
  // Anything but a text, null included, becomes an empty string and so ends as notDetermined, like
  // an unknown word.
  const QString text = answer && answer->typeId() == QMetaType::QString ? answer->toString() : QString();
  if (text == QLatin1String("granted")) co_return NotificationPermissionStatus::granted;
  if (text == QLatin1String("denied")) co_return NotificationPermissionStatus::denied;
  co_return NotificationPermissionStatus::notDetermined;
}

QCoro::Task<bool> NotificationService::requestPermission() {
  if (!hasPermissionChannel_) co_return true;
  QString failure;
  const std::optional<QVariant> answer = co_await invokeWithRetry(QStringLiteral("requestPermission"), &failure);
  if (!failure.isEmpty()) {
    appLogger.warning(QStringLiteral("Failed to request notification permission: ") + failure);
    co_return false;
  }
  // Only a real boolean true counts; the text "true" or the number 1 is taken as not granted.
  const bool granted = answer && answer->typeId() == QMetaType::Bool && answer->toBool();
  appLogger.info(QStringLiteral("Notification permission request result: ") +
                 (granted ? QStringLiteral("true") : QStringLiteral("false")));
  co_return granted;
}

// The caller learns nothing of a failure, which is only logged; without a channel the call does
// nothing.
QCoro::Task<void> NotificationService::openSystemNotificationSettings() {
  if (!hasPermissionChannel_) co_return;
  QString failure;
  co_await invokeWithRetry(QStringLiteral("openSettings"), &failure);
  if (!failure.isEmpty()) appLogger.warning(QStringLiteral("Failed to open notification settings: ") + failure);
}

}  // namespace app::desktop
