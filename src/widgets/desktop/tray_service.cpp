/*
 * Puts the application's icon and menu in the desktop's tray and turns clicks into actions.
 * initialize() makes the icon, gives it image, tooltip and menu, and only then shows it and sets
 * initialized_, without which canHideWindow() answers false. Menu clicks reach
 * onTrayMenuItemClick() by key, and dispatchAction() runs the chosen handler as a detached
 * coroutine whose errors end in the log. Work counts, panel look and restart flags are members set
 * independently of the icon, so they may arrive before it exists. To prove that the icon is
 * displayed, the code looks at its geometry and asks the StatusNotifierWatcher over D-Bus.
 */
#include "widgets/desktop/tray_service.h"

#include "core/config/brand_config.h"
#include "core/constants/app_assets.h"
#include "core/l10n/language_change.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "l10n/app_localizations.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusVariant>
#include <QtGui/QIcon>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include <cmath>
#include <exception>

namespace app::desktop {

using core::appLogger;

namespace {

// One row of the menu. labelIndex is a position in the list of currentMenuLabels(), not in the
// menu: the vault item stands fifth but takes label 7. The key becomes the action's object name,
// by which refreshMenuLanguage() finds the row again.
struct TrayItem {
  const char* key;
  int labelIndex;
  const char* actionName;
  bool separatorBefore;
};

// Menu order; the restart item is left out while it is hidden.
constexpr TrayItem kTrayItems[] = {
    {"show", 0, "show app", false},
    {"restart_update", 1, "restart and update", false},
    {"new_download", 2, "new download", true},
    {"downloads", 3, "show downloads", false},
    {"vault", 7, "private vault", false},
    {"message_team", 4, "message the team", false},
    {"settings", 5, "settings", true},
    {"quit", 6, "quit", true},
};

// Takes the handler by value on purpose. The handlers are lambdas that are coroutines themselves,
// and their captures live in the closure, not in the coroutine frame; this frame keeps the closure
// alive until the awaited work is done. Exceptions stop here, since nobody awaits the outer task.
QCoro::Task<void> trayRun(TrayService::AsyncCallback handler, QString name) {
  try {
    co_await handler();
  } catch (const std::exception& error) {
    appLogger.error(QStringLiteral("Tray action failed: ") + name, error);
  } catch (...) {
    appLogger.error(QStringLiteral("Tray action failed: ") + name);
  }
}

// Holds its own copy of the callback, so assigning the service's member later does not alter an
// action already under way. The callback runs after the window was presented and may be empty, in
// which case the item just shows the window.
TrayService::AsyncCallback trayShowThen(TrayService::Callback then) {
  return [then = std::move(then)]() -> QCoro::Task<void> {
    co_await WindowService::show();
    if (then) then();
  };
}

// Reads one property of the tray watcher; nullopt covers an error, a timeout and an empty reply
// alike. The property is a reference, which is fine because it is used before the first
// suspension.
QCoro::Task<std::optional<QVariant>> trayWatcherProperty(const QString& property, std::chrono::milliseconds limit) {
  QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                    QStringLiteral("/StatusNotifierWatcher"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.kde.StatusNotifierWatcher") << property;
  // The timeout is at least 1 ms: Qt reads -1 as "use the default timeout", so a spent limit must
  // not reach it as a negative number.
  auto watcher = std::make_unique<QDBusPendingCallWatcher>(
      QDBusConnection::sessionBus().asyncCall(get, static_cast<int>(std::max<qint64>(1, limit.count()))));
  // A call that has finished already is not waited for; its reply can be read directly.
  if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
  const QDBusMessage reply = watcher->reply();
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
  co_return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

}  // namespace

// With 2 downloads and 1 other task the text speaks of 3 tasks; with 3 downloads and nothing else,
// of 3 downloads.
QString trayTooltipForActiveWork(qint64 activeDownloads, qint64 otherActiveWork) {
  const qint64 total = activeDownloads + otherActiveWork;
  if (total == 0) return core::BrandConfig::current().displayName();
  return otherActiveWork != 0 ? l10n::AppLocalizations::trayActiveTasks(total)
                              : l10n::AppLocalizations::trayActiveDownloads(total);
}

// Running work keeps the application alive even when the user did not ask for the tray: (1, false,
// true) hides, (1, false, false) minimizes, (0, false, true) quits. Hiding needs a tray, or there
// would be no icon to bring the window back with.
WindowCloseAction windowCloseAction(qint64 activeWork, bool minimizeToTray, bool trayAvailable) {
  if (minimizeToTray || activeWork > 0) return trayAvailable ? WindowCloseAction::hide : WindowCloseAction::minimize;
  return WindowCloseAction::quit;
}

TrayService::TrayService(QObject* parent) : QObject(parent) {
  // The menu and the tooltip are not widgets of a window: they follow the switch here.
  connect(&l10n::LanguageChange::instance(), &l10n::LanguageChange::changed, this, [this] {
    refreshMenuLanguage();
    if (icon_) icon_->setToolTip(trayTooltipForActiveWork(activeDownloads_, otherActiveWork_));
  });
}

// Defined here because the unique_ptr members need the complete QMenu and QSystemTrayIcon, which
// the header only declares.
TrayService::~TrayService() = default;

TrayService& TrayService::instance() {
  // Made on first use and never deleted, so no destructor touches tray objects after the
  // QApplication has gone.
  static TrayService* service = new TrayService;
  return *service;
}

// The order is fixed by the labelIndex values of kTrayItems. A new label goes at the end, or the
// indexes of the table must change with it.
QStringList TrayService::currentMenuLabels() {
  using L = l10n::AppLocalizations;
  // Three of the labels name the brand, so they go through their accessors.
  return {L::trayShowApp(),  L::updateRestartToUpdate(), L::trayNewDownload(), L::trayShowDownloads(),
          L::messagesTray(), L::traySettings(),          L::trayQuit(),       L::vaultOpenContents()};
}

QCoro::Task<void> TrayService::initialize() {
  initialized_ = false;
  try {
    // A repeated call reuses the icon, so the click handler is connected once.
    if (!icon_) {
      icon_ = std::make_unique<QSystemTrayIcon>();
      connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the right click that opens the menu or a double click, are not
        // answered here.
        if (reason != QSystemTrayIcon::Trigger) return;
        appLogger.debug(QStringLiteral("Tray icon clicked"));
        dispatchAction(QStringLiteral("show app"), [] { return WindowService::show(); });
      });
    }
    const QIcon image(core::AppAssets::trayIcon(darkPanel_));
    if (image.isNull()) {
      appLogger.warning(QStringLiteral("Failed to set tray icon"));
      // Thrown to reach the catch below: the failure is logged, initialized_ stays false and the
      // caller sees no exception.
      throw std::runtime_error("the brand's tray icon is missing");
    }
    icon_->setIcon(image);
    icon_->setToolTip(trayTooltipForActiveWork(activeDownloads_, otherActiveWork_));
    setContextMenu();
    icon_->show();
    initialized_ = true;
    appLogger.info(QStringLiteral("System tray initialized"));
  } catch (const std::exception& error) {
    appLogger.error(QStringLiteral("Failed to initialize system tray"), error);
  }
  co_return;
}

void TrayService::setDarkPanel(bool dark) {
  if (darkPanel_ == dark) return;
  darkPanel_ = dark;
  if (icon_) icon_->setIcon(QIcon(core::AppAssets::trayIcon(dark)));
}

// Builds a whole new menu and swaps it in. The icon does not own its menu, so it is pointed at the
// new one before the old one is given up.
void TrayService::setContextMenu() {
  const QStringList labels = currentMenuLabels();
  auto menu = std::make_unique<QMenu>();
  // A right click finds the labels of the current language.
  connect(menu.get(), &QMenu::aboutToShow, this, &TrayService::refreshMenuLanguage);
  for (const TrayItem& item : kTrayItems) {
    const QString key = QLatin1String(item.key);
    if (key == QLatin1String("restart_update") && !showRestartItem_) continue;
    if (item.separatorBefore) menu->addSeparator();
    QAction* action = menu->addAction(labels.at(item.labelIndex));
    action->setObjectName(key);
    if (key == QLatin1String("restart_update")) action->setEnabled(restartItemEnabled_);
    // The key is captured by value, as the loop's variable is gone when the click comes.
    connect(action, &QAction::triggered, this, [this, key] { onTrayMenuItemClick(key); });
  }
  if (icon_) icon_->setContextMenu(menu.get());
  // The old menu may be the one emitting right now.
  if (menu_) menu_.release()->deleteLater();
  menu_ = std::move(menu);
  lastMenuLabels_ = labels;
}

// Runs on a language switch and each time the menu is about to open; comparing with the last
// labels makes the usual case cheap. Separators have no object name and so match no row.
void TrayService::refreshMenuLanguage() {
  const QStringList labels = currentMenuLabels();
  if (labels == lastMenuLabels_ || !menu_) return;
  // In place: the menu stays the one the desktop holds, open or not.
  for (QAction* action : menu_->actions()) {
    for (const TrayItem& item : kTrayItems) {
      if (action->objectName() == QLatin1String(item.key)) action->setText(labels.at(item.labelIndex));
    }
  }
  lastMenuLabels_ = labels;
}

// QCoro starts the task at once, up to its first suspension, and the coroutine goes on after the
// local Task is destroyed. The caller therefore does not wait for the action.
void TrayService::dispatchAction(const QString& name, AsyncCallback handler) {
  QCoro::Task<void> running = trayRun(std::move(handler), name);
}

void TrayService::onTrayMenuItemClick(const QString& key) {
  appLogger.debug(QStringLiteral("Tray menu clicked: ") + key);
  if (key == QLatin1String("show")) {
    dispatchAction(QStringLiteral("show app"), [] { return WindowService::show(); });
  } else if (key == QLatin1String("restart_update")) {
    dispatchAction(QStringLiteral("restart and update"), [this]() -> QCoro::Task<void> {
      if (onRestartAndUpdate) co_await onRestartAndUpdate();
    });
  } else if (key == QLatin1String("new_download")) {
    dispatchAction(QStringLiteral("new download"), trayShowThen(onNewDownload));
  } else if (key == QLatin1String("downloads")) {
    dispatchAction(QStringLiteral("show downloads"), trayShowThen(onShowDownloads));
  } else if (key == QLatin1String("vault")) {
    dispatchAction(QStringLiteral("private vault"), trayShowThen(onOpenVault));
  } else if (key == QLatin1String("message_team")) {
    dispatchAction(QStringLiteral("message the team"), trayShowThen(onMessageTeam));
  } else if (key == QLatin1String("settings")) {
    dispatchAction(QStringLiteral("settings"), trayShowThen(onOpenSettings));
  } else if (key == QLatin1String("quit")) {
    dispatchAction(QStringLiteral("quit"), [this]() -> QCoro::Task<void> {
      appLogger.info(QStringLiteral("Quitting app from tray menu"));
      if (onQuit) {
        co_await onQuit();
      } else {
        // Without a quit handler the window's state is still saved before it is closed.
        co_await WindowService::close();
      }
    });
  }
}

void TrayService::updateDownloadStatus(qint64 activeDownloads, qint64 otherActiveWork) {
  activeDownloads_ = activeDownloads;
  otherActiveWork_ = otherActiveWork;
  if (icon_) icon_->setToolTip(trayTooltipForActiveWork(activeDownloads, otherActiveWork));
}

// Equal flags return early, which spares a rebuild. That is also why a failed rebuild puts the old
// flags back: if they kept the new values, the same request would look done the next time and the
// menu would never show it.
void TrayService::updateReadyAction(bool enabled, bool visible) {
  if (enabled == restartItemEnabled_ && visible == showRestartItem_) return;
  const bool previousEnabled = restartItemEnabled_;
  const bool previousVisible = showRestartItem_;
  showRestartItem_ = visible;
  restartItemEnabled_ = enabled;
  try {
    setContextMenu();
  } catch (const std::exception& error) {
    showRestartItem_ = previousVisible;
    restartItemEnabled_ = previousEnabled;
    appLogger.error(QStringLiteral("Failed to update tray update action"), error);
  }
}

QCoro::Task<bool> TrayService::listedByStatusNotifierHost(std::chrono::milliseconds limit) {
  const std::optional<QVariant> hosted = co_await trayWatcherProperty(QStringLiteral("IsStatusNotifierHostRegistered"), limit);
  // Items can be registered with the watcher while no host draws them, so the host is asked about
  // first.
  if (!hosted || !hosted->toBool()) co_return false;
  const std::optional<QVariant> items = co_await trayWatcherProperty(QStringLiteral("RegisteredStatusNotifierItems"), limit);
  if (!items) co_return false;
  // An item is named by the bus name of the connection that serves it (with or without its
  // object path); ours are the names whose connection belongs to this process.
  const uint ownPid = static_cast<uint>(QCoreApplication::applicationPid());
  for (const QString& item : items->toStringList()) {
    // ":1.42/StatusNotifierItem" gives ":1.42", and a name without a path stays whole. An entry
    // that starts with a slash gives an empty name and is skipped.
    const QString name = item.section(QLatin1Char('/'), 0, 0);
    if (name.isEmpty()) continue;
    QDBusMessage query = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("GetConnectionUnixProcessID"));
    query << name;
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(
        QDBusConnection::sessionBus().asyncCall(query, static_cast<int>(std::max<qint64>(1, limit.count()))));
    if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    // A failed query, for instance because the connection has closed meanwhile, only rules out
    // this item; the search goes on with the next.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().constFirst().toUInt() == ownPid) {
      co_return true;
    }
  }
  co_return false;
}

QCoro::Task<bool> TrayService::canHideWindow(std::chrono::milliseconds limit) {
  if (!initialized_ || !icon_) co_return false;
  // The service may be destroyed during one of the waits below; the guarded pointer then ends the
  // loop, and the answer is false.
  const QPointer<TrayService> self(this);
  QDeadlineTimer deadline(limit);
  // Docking into an embedding tray, or the host's registration of the item, may take a moment
  // after the icon was shown: both are looked at until the limit.
  while (!self.isNull()) {
    const QRect bounds = self->icon_->geometry();
    if (bounds.width() > 0 && bounds.height() > 0) co_return true;
    const std::chrono::milliseconds left(std::max<qint64>(1, deadline.remainingTime()));
    const bool listed = co_await self->listedByStatusNotifierHost(left);
    if (listed) co_return true;
    // Tested after the look, so even a limit of zero gets one full check.
    if (deadline.hasExpired()) break;
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
  }
  appLogger.warning(QStringLiteral("Tray presence could not be verified"));
  co_return false;
}

}  // namespace app::desktop
