/*
 * Holds links and window requests back until the library reports that it can take them, and hands
 * quit requests to it. The reports arrive on two channels: "uriHandlerReady" on one releases the
 * queued links, while "ready", "windowPlaced" and "cancelTermination" on the other change the
 * flags that the public calls test. Until createChannels has run, those flags stay false: links
 * pile up, reopen only notes the wish for a hidden window, and a quit request goes straight to
 * earlyQuit.
 */
#include "app/host/app_delegate.h"

#include "app/host/early_quit_stamp.h"
#include "app/host/launch_request.h"
#include "core/desktop/host_channel.h"

#include <QtWidgets/QWidget>

namespace app::host {

AppDelegate::AppDelegate(desktop::HostMessenger& messenger, QWidget* mainWindow, Options options, QObject* parent)
    : QObject(parent), messenger_(messenger), mainWindow_(mainWindow), options_(std::move(options)) {
  // Filled in here so that requestTermination can call it without a check.
  if (!options_.earlyQuit) options_.earlyQuit = [] { stampEarlyQuitAndKill(); };
}

void AppDelegate::createChannels() {
  if (mainWindow_.isNull()) return;
  // The handlers hold a guarded pointer, so a call that arrives after this object is gone is
  // answered as not implemented.
  QPointer<AppDelegate> self(this);

  uriChannel_ = &messenger_.channel(uriChannelName(options_.channelPrefix));
  uriChannel_->setHostHandler([self](const QString& method, const QVariant&, const desktop::MethodResult& result) {
    if (self.isNull()) return result(desktop::MethodReply::notImplemented());
    if (method != QLatin1String("uriHandlerReady")) return result(desktop::MethodReply::notImplemented());
    // Set before the flush, which returns at once while this flag is false.
    self->libraryUriHandlerReady_ = true;
    self->flushPendingUris();
    result(desktop::MethodReply::success());
  });

  terminationChannel_ = &messenger_.channel(lifecycleChannelName(options_.channelPrefix));
  terminationChannel_->setHostHandler([self](const QString& method, const QVariant&, const desktop::MethodResult& result) {
    static const QStringList known{QStringLiteral("ready"), QStringLiteral("windowPlaced"),
                                   QStringLiteral("cancelTermination")};
    if (self.isNull() || !known.contains(method)) return result(desktop::MethodReply::notImplemented());
    self->onLifecycleCall(method);
    result(desktop::MethodReply::success());
  });
}

void AppDelegate::onLifecycleCall(const QString& method) {
  if (method == QLatin1String("ready")) {
    libraryTerminationHandlerReady_ = true;
  } else if (method == QLatin1String("windowPlaced")) {
    mainWindowPlaced_ = true;
    // A reopen that came too early is made good once, and only if the window is still hidden or
    // minimised.
    if (reopenRequestedBeforeWindowPlaced_) {
      reopenRequestedBeforeWindowPlaced_ = false;
      if (!mainWindow_.isNull() && (!mainWindow_->isVisible() || mainWindow_->isMinimized())) revealMainWindow();
    }
  } else if (method == QLatin1String("cancelTermination")) {
    terminationInFlight_ = false;
  }
}

void AppDelegate::routeUri(const QString& uri) {
  if (libraryUriHandlerReady_ && !uriChannel_.isNull()) {
    uriChannel_->invokeOnLibrary(QStringLiteral("handleUri"), uri);
    return;
  }
  pendingUris_.append(uri);
}

void AppDelegate::flushPendingUris() {
  if (!libraryUriHandlerReady_ || uriChannel_.isNull()) return;
  // The queue is emptied before sending, so a second flush cannot send the same links again.
  const QStringList queued = std::exchange(pendingUris_, {});
  for (const QString& uri : queued) uriChannel_->invokeOnLibrary(QStringLiteral("handleUri"), uri);
}

void AppDelegate::openUris(const QStringList& uris) {
  for (const QString& uri : uris) routeUri(uri);
}

void AppDelegate::downloadText(const QString& rawText) {
  const QString text = rawText.trimmed();
  if (text.isEmpty()) return;
  const QString link = servicesDeepLink(options_.urlScheme, text);
  // Not the reveal: no waiting for the library's placement, and a minimised window stays so.
  if (!mainWindow_.isNull()) {
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
  }
  routeUri(link);
}

bool AppDelegate::reopen() {
  if (mainWindow_.isNull()) return true;
  if (mainWindow_->isVisible() && !mainWindow_->isMinimized()) return true;
  // While a quit is pending the hidden window stays hidden, and the request is not kept for later.
  if (terminationInFlight_) return false;
  if (!mainWindowPlaced_) {
    reopenRequestedBeforeWindowPlaced_ = true;
  } else {
    revealMainWindow();
  }
  return false;
}

void AppDelegate::revealMainWindow() {
  if (mainWindow_.isNull()) return;
  // Clears the minimised bit alone, so a maximised window comes back maximised.
  if (mainWindow_->isMinimized()) mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

void AppDelegate::openPreferences() {
  // Unlike reopen, a request before placement is dropped, not remembered.
  if (terminationInFlight_ || !mainWindowPlaced_) return;
  revealMainWindow();
  if (libraryTerminationHandlerReady_ && !terminationChannel_.isNull()) {
    terminationChannel_->invokeOnLibrary(QStringLiteral("openSettings"));
  }
}

void AppDelegate::requestTermination(const QString& source) {
  if (!libraryTerminationHandlerReady_ || terminationChannel_.isNull()) {
    options_.earlyQuit();
    return;
  }
  // One negotiation at a time: a second SIGTERM during the question changes nothing.
  if (terminationInFlight_) return;
  terminationInFlight_ = true;
  QPointer<AppDelegate> self(this);
  // No time-out: the library may be asking the user whether to stop running work.
  const QVariant named = source.isEmpty() ? QVariant() : QVariant(source);
  terminationChannel_->invokeOnLibrary(QStringLiteral("requestQuit"), named, [self](const desktop::MethodReply& reply) {
    // A reply after "cancelTermination" is ignored, even a failed one. Success leaves the flag
    // set, so further quit requests are ignored until the library cancels.
    if (self.isNull() || !self->terminationInFlight_) return;
    if (!reply.isSuccess()) self->options_.earlyQuit();
  });
}

}  // namespace app::host
