#pragma once

// The host's side of the application: which links wait for the library, when the main window may
// be revealed, and how a quit request of the system reaches the library. It owns the URL-scheme
// and lifecycle channels; everything runs on the main thread.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <functional>

class QWidget;

namespace app::desktop {
class HostMessenger;
class MethodChannel;
}

namespace app::host {


class AppDelegate final : public QObject {
  Q_OBJECT
 public:
  struct Options {
    QString channelPrefix;
    QString urlScheme;
    // Ends the launch the library cannot end: the early-quit stamp and SIGKILL unless replaced.
    std::function<void()> earlyQuit;
  };

  AppDelegate(desktop::HostMessenger& messenger, QWidget* mainWindow, Options options, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(AppDelegate)

  static QString uriChannelName(const QString& prefix) { return prefix + QStringLiteral("/uri_scheme"); }
  static QString lifecycleChannelName(const QString& prefix) { return prefix + QStringLiteral("/app_lifecycle"); }

  // Creates both channels and installs their handlers; without a main window there are none.
  void createChannels();

  // One link to the library now, or queued until it has said "uriHandlerReady".
  void routeUri(const QString& uri);
  // Opened links, in the order given, unchanged.
  void openUris(const QStringList& uris);
  // Selected text to download: trimmed, wrapped into the download deep link and routed; the
  // window comes to the front at once. Blank text does nothing.
  void downloadText(const QString& rawText);
  // A request to show the application (a second launch, the launcher icon). True when the
  // default handling should run (no window, or it is already visible).
  bool reopen();
  // The settings action.
  void openPreferences();
  // A quit request of the system (signals, session manager, Ctrl+Q), named by `source` ("SIGTERM",
  // "SIGINT", "session manager", "Ctrl+Q"), which the library turns into the session's end reason.
  void requestTermination(const QString& source = {});

  bool libraryUriHandlerReady() const { return libraryUriHandlerReady_; }
  bool libraryTerminationHandlerReady() const { return libraryTerminationHandlerReady_; }
  bool mainWindowPlaced() const { return mainWindowPlaced_; }
  bool terminationInFlight() const { return terminationInFlight_; }
  bool reopenRequestedBeforeWindowPlaced() const { return reopenRequestedBeforeWindowPlaced_; }
  const QStringList& pendingUris() const { return pendingUris_; }

 private:
  void flushPendingUris();
  void revealMainWindow();
  void onLifecycleCall(const QString& method);

  desktop::HostMessenger& messenger_;
  QPointer<QWidget> mainWindow_;
  Options options_;
  QPointer<desktop::MethodChannel> uriChannel_;
  QPointer<desktop::MethodChannel> terminationChannel_;
  QStringList pendingUris_;
  bool libraryUriHandlerReady_ = false;
  bool libraryTerminationHandlerReady_ = false;
  bool mainWindowPlaced_ = false;
  bool reopenRequestedBeforeWindowPlaced_ = false;
  bool terminationInFlight_ = false;
};

}  // namespace app::host
