#include "app/host/host_spine.h"

#include "app/host/app_delegate.h"
#include "app/host/desktop/desktop_channels.h"
#include "app/host/launch_request.h"
#include "app/host/main_window.h"
#include "app/host/quit_signals.h"
#include "app/host/single_instance.h"
#include "app/host/startup_attribution.h"
#include "app/host/test_tree_version.h"
#include "app/startup/hard_exit.h"
#include "app/startup/local_time_zone.h"
#include "core/config/brand_config.h"
#include "core/constants/app_assets.h"
#include "core/constants/app_constants.h"
#include "core/desktop/desktop_entry.h"
#include "core/desktop/host_channel.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_read_ahead.h"
#include "core/preferences/preference_store.h"
#include "l10n/app_localizations.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QIcon>
#include <QtGui/QSessionManager>
#include <QtWidgets/QApplication>

#include <chrono>
#include <csignal>
#include <unistd.h>
#include <utility>

namespace app::host {
namespace {

// How long a start waits for an ending copy to let go of the instance socket.
constexpr std::chrono::seconds kEndingCopyWait{10};

// The primary selection first: what the user marked is what the action means.
QString selectedOrCopiedText() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  QString text;
  if (clipboard->supportsSelection()) text = clipboard->text(QClipboard::Selection).trimmed();
  if (text.isEmpty()) text = clipboard->text(QClipboard::Clipboard).trimmed();
  if (text.toUtf8().size() > kMaxLaunchArgumentBytes) return {};
  return text;
}

desktop::DesktopEntryIdentity desktopIdentity() {
  const core::BrandConfig& brand = core::BrandConfig::current();
  desktop::DesktopEntryIdentity identity;
  identity.executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  identity.displayName = brand.displayName();
  // The icon is installed under the application's id, the name the entry itself has.
  identity.iconName = brand.bundleIdentifier();
  identity.urlScheme = brand.urlScheme();
  identity.downloadSelectionName = l10n::AppLocalizations::desktopEntryDownloadSelection();
  identity.settingsName = l10n::AppLocalizations::desktopEntrySettings();
  return identity;
}

void refreshDesktopEntry(QObject* context, std::function<void(int)> done) {
  const core::BrandConfig& brand = core::BrandConfig::current();
  if (!desktop::installAppIcon(core::AppAssets::appIcon(brand), brand.bundleIdentifier(), desktop::hicolorIconFolder())) {
    core::appLogger.warning(QStringLiteral("[Host] The application icon could not be installed in the icon theme"));
  }
  const QString path = desktop::desktopEntryPath(brand.bundleIdentifier());
  const desktop::DesktopEntryWrite written = desktop::writeDesktopEntryIfStale(path, desktopEntryText(desktopIdentity()));
  if (written == desktop::DesktopEntryWrite::failed) {
    if (done) done(-1);
    return;
  }
  if (written == desktop::DesktopEntryWrite::unchanged && !done) return;
  desktop::refreshDesktopDatabase(QFileInfo(path).absolutePath(), context, std::move(done));
}

// Runs `work` once, on the turn after the window's first paint, so that a start puts its first
// frame up before it; a start that keeps the window hidden runs it after `latest`.
void runAfterFirstFrame(QWidget& window, std::chrono::milliseconds latest, std::function<void()> work) {
  class FirstPaint final : public QObject {
   public:
    FirstPaint(QWidget& window, std::function<void()> work) : QObject(&window), work_(std::move(work)) {
      window.installEventFilter(this);
    }
    void run() {
      if (!work_) return;
      std::function<void()> work = std::exchange(work_, {});
      deleteLater();
      work();
    }

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint && work_) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { run(); });
      }
      return false;
    }

   private:
    std::function<void()> work_;
  };
  auto* waiting = new FirstPaint(window, std::move(work));
  QTimer::singleShot(latest, waiting, [waiting] { waiting->run(); });
}

void deliverHandOff(AppDelegate& delegate, const HandOff& handOff) {
  delegate.openUris(handOff.uris);
  for (const QString& text : handOff.downloadTexts) delegate.downloadText(text);
  if (handOff.show) delegate.reopen();
  if (handOff.openSettings) delegate.openPreferences();
}

}  // namespace

int runHost(int& argc, char** argv, const LibraryEntry& libraryEntry) {
  core::pinLocalTimeZone();
  // The preferences are read on a pool thread while Qt connects to the display; the library's
  // start takes the read. Their folder does not depend on Qt's application names.
  preferences::readPreferencesAhead(preferences::PreferenceStore::defaultFilePath());
  QApplication application(argc, argv);
  core::BrandConfig::init();
  const core::BrandConfig& brand = core::BrandConfig::current();
  QApplication::setApplicationName(brand.brandWord());
  QApplication::setApplicationDisplayName(brand.displayName());
  QApplication::setDesktopFileName(brand.bundleIdentifier());
  // Closing the main window never ends the application by itself.
  QApplication::setQuitOnLastWindowClosed(false);
  core::AppConstants::init([] {
    // A test build run from an install tree reports that tree's version; any other its own.
    if (std::optional<core::PackageInfo> tree = testTreePackageInfo()) return tree;
    return std::optional<core::PackageInfo>(core::AppConstants::compiledPackageInfo());
  });
  if (testTreeFailsItsStart()) {
    core::appLogger.warning(QStringLiteral("[Host] this test tree fails its start"));
    return 1;
  }
  if (testTreeHangsItsStart()) {
    core::appLogger.warning(QStringLiteral("[Host] this test tree hangs its start"));
    for (;;) ::pause();
  }
  testTreeHoldStartWhileMarked();

  QStringList arguments;
  for (int index = 1; index < argc; ++index) arguments.append(QString::fromLocal8Bit(argv[index]));
  const LaunchRequest launch = parseLaunchArguments(arguments, brand.urlScheme());
  HandOff handOff;
  handOff.uris = launch.uris;
  handOff.downloadTexts = launch.downloadTexts;
  if (launch.downloadSelection) {
    const QString selected = selectedOrCopiedText();
    if (!selected.isEmpty()) handOff.downloadTexts.append(selected);
  }
  handOff.openSettings = launch.openSettings;

  SingleInstanceServer instances;
  if (qEnvironmentVariable(kAllowMultipleInstancesVariable) != QLatin1String("1")) {
    const std::optional<std::string> path = instanceSocketPath(brand.brandWord().toStdString());
    const std::optional<QString> socket =
        path ? std::optional<QString>(QFile::decodeName(QByteArray::fromStdString(*path))) : std::nullopt;
    if (!socket) {
      core::appLogger.warning(QStringLiteral("[Host] No private folder for the instance socket; running on our own"));
    } else if (handOffToRunningCopy(*socket, handOff)) {
      return 0;
    } else {
      // Another copy that won the race to listen takes what this one was started with. One that
      // is ending may still hold its socket for a moment but takes nothing: this copy waits for
      // it to go and listens itself.
      QDeadlineTimer limit(kEndingCopyWait);
      while (!instances.listen(*socket)) {
        // The ending copy may still write its preferences: this copy reads them once it has gone.
        preferences::dropPreferencesReadAhead();
        if (handOffToRunningCopy(*socket, handOff)) return 0;
        if (limit.hasExpired()) {
          core::appLogger.warning(QStringLiteral("[Host] The instance socket stays taken; running on our own"));
          break;
        }
        QThread::msleep(50);
      }
      core::setQuitListenerCloser([&instances] { instances.close(); });
      QObject::connect(&application, &QCoreApplication::aboutToQuit, &instances, [&instances] {
        core::closeListenerForQuit();
        instances.close();
      });
    }
  }

  MainWindow window;
  window.setWindowTitle(brand.displayName());
  window.hide();

  desktop::HostMessenger messenger;
  AppDelegate::Options options;
  options.channelPrefix = desktop::channelPrefix();
  options.urlScheme = brand.urlScheme();
  AppDelegate delegate(messenger, &window, std::move(options));
  delegate.createChannels();

  StartupAttributionOptions attribution;
  attribution.bundleIdentifier = brand.bundleIdentifier();
  attribution.registerEntry = [&application](std::function<void(int)> done) {
    refreshDesktopEntry(&application, std::move(done));
  };
  registerStartupAttribution(messenger, desktop::channelPrefix(), std::move(attribution), &application);
  desktop::registerMainWindowChannels(messenger, window);
  window.setChildChannelRegistrant(&desktop::registerChildWindowChannels);
  // The other host channels join here as they are built. The browser's (cookies, media agent) are
  // bound by the library and load the web engine on their first call.

  QuitSignals signals_;
  // Each source by its name: the library stamps the session's end with it.
  QObject::connect(&signals_, &QuitSignals::quitRequested, &delegate, [&delegate](int signalNumber) {
    delegate.requestTermination(signalNumber == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
  });
  QObject::connect(&window, &MainWindow::quitShortcutPressed, &delegate,
                   [&delegate] { delegate.requestTermination(QStringLiteral("Ctrl+Q")); });
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                   [&delegate](QSessionManager&) { delegate.requestTermination(QStringLiteral("session manager")); });
  QObject::connect(&instances, &SingleInstanceServer::handOffReceived, &delegate,
                   [&delegate](const HandOff& received) { deliverHandOff(delegate, received); });

  // The desktop entry, the icon in the theme and the windows' icon are not part of the first
  // screen (the platform window would render the icon's SVG at four sizes before it maps).
  runAfterFirstFrame(window, std::chrono::seconds(1), [&application] {
    QApplication::setWindowIcon(QIcon(core::AppAssets::appIcon(core::BrandConfig::current())));
    refreshDesktopEntry(&application, {});
  });

  // What this launch was started with waits for the library like a handed-over launch's would;
  // only the show request is left out, the library shows the window itself.
  handOff.show = false;
  deliverHandOff(delegate, handOff);

  libraryEntry(LibraryStart{arguments, messenger, window});
  return QApplication::exec();
}

}  // namespace app::host
