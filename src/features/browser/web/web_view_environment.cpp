/*
 * Decides whether the web engine can start and hands out its plug-in module.
 * loadBrowserEngineModule drives the rest: it checks the runtime files on disk, then the effective
 * user, then finds and loads the module. The user check stands before the load because the engine
 * would otherwise end the whole process. A refusal at one of these steps comes back as a failed
 * Result holding a WebViewEnvironmentInitializationException, not as a throw. The loaders sit in a
 * static table, so later calls reuse them.
 */
#include "features/browser/web/web_view_environment.h"

#include "core/logging/app_logger.h"
#include "features/browser/web/browser_engine.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>
#include <QtCore/QPluginLoader>
#include <QtCore/QtGlobal>

#include <dlfcn.h>
#include <unistd.h>

namespace app::browser {
namespace {

// An explicit path wins, then the environment variable, then Qt's install folder. A variable set
// to an empty text counts as unset, because both read back empty.
QString processPathOf(const WebEngineRuntimePaths& paths) {
  if (!paths.processPath.isEmpty()) return paths.processPath;
  const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (!fromEnvironment.isEmpty()) return fromEnvironment;
  return QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
}

QString resourcesFolderOf(const WebEngineRuntimePaths& paths) {
  if (!paths.resourcesFolder.isEmpty()) return paths.resourcesFolder;
  const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH");
  if (!fromEnvironment.isEmpty()) return fromEnvironment;
  return QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/resources");
}

// Any function of the app library tells where that library was loaded from.
QString appLibraryFolder() {
  // dladdr gives 0 when it cannot match the address to a loaded object; the empty folder then
  // passes through browserEngineModulePath and ends as a load failure.
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&browserEngineModulePath), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  // Symbolic links are resolved, so a linked app library leads to the folder of the real file,
  // where the module has to lie.
  return QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
}

}  // namespace

WebViewEnvironmentInitializationException::WebViewEnvironmentInitializationException(QString message,
                                                                                     bool runtimeMissing,
                                                                                     QStringList packages,
                                                                                     bool asAdministrator)
    : message_(std::move(message)),
      runtimeMissing_(runtimeMissing),
      packages_(std::move(packages)),
      asAdministrator_(asAdministrator) {
  // toString reads message_ and packages_, so this must run after the members are initialised.
  setWhat(toString());
}

QString WebViewEnvironmentInitializationException::typeName() const {
  return QStringLiteral("WebViewEnvironmentInitializationException");
}

QString WebViewEnvironmentInitializationException::toString() const {
  QString text = typeName() + QStringLiteral(": ") + message_;
  if (!packages_.isEmpty()) text += QStringLiteral(" (install: ") + packages_.join(QLatin1Char(' ')) + QLatin1Char(')');
  return text;
}

bool WebViewEnvironmentInitializationException::equals(const Exception& other) const {
  const auto* same = dynamic_cast<const WebViewEnvironmentInitializationException*>(&other);
  return same && same->message_ == message_ && same->runtimeMissing_ == runtimeMissing_ && same->packages_ == packages_ &&
         same->asAdministrator_ == asAdministrator_;
}

// Packages and the administrator flag are left out: equal objects still hash alike, and two that
// differ only there collide and are told apart by equals.
std::size_t WebViewEnvironmentInitializationException::hash() const {
  return qHash(message_) ^ (runtimeMissing_ ? 0x9e37U : 0U);
}

core::ExceptionPtr WebViewEnvironmentInitializationException::clone() const {
  return std::make_shared<const WebViewEnvironmentInitializationException>(*this);
}

QStringList missingWebEnginePackages(const WebEngineRuntimePaths& paths) {
  QStringList missing;
  const QFileInfo process(processPathOf(paths));
  if (!process.isFile() || !process.isExecutable()) missing.append(kWebEngineProcessPackage.toString());
  const QDir resources(resourcesFolderOf(paths));
  // This one file stands for the whole resources folder; the others in it are not looked at.
  if (!QFileInfo(resources.filePath(QStringLiteral("qtwebengine_resources.pak"))).isFile()) {
    missing.append(kWebEngineDataPackage.toString());
  }
  return missing;
}

bool webEngineSandboxRefuses(uint effectiveUser, const QString& disableSandbox, const QString& chromiumFlags) {
  if (effectiveUser != 0) return false;
  const QString disabled = disableSandbox.trimmed();
  // " 0 " is trimmed to "0" and leaves the sandbox on, as an empty value does; "1" or another text
  // counts as switched off.
  if (!disabled.isEmpty() && disabled != u"0") return false;
  // Whole words are compared, so "--no-sandbox --x" matches while "--no-sandbox-x" does not.
  return !chromiumFlags.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QStringLiteral("--no-sandbox"));
}

QString browserEngineModulePath() {
  const QString folder = appLibraryFolder();
  if (folder.isEmpty()) return {};
  return folder + QStringLiteral("/libapp_web_engine.so");
}

core::Result<BrowserEngineModule*> loadBrowserEngineModule(const WebEngineRuntimePaths& paths,
                                                           const QString& modulePath) {
  using Failure = WebViewEnvironmentInitializationException;
  // Checked before the user, so an administrator without the runtime is told first which packages
  // to install.
  const QStringList missing = missingWebEnginePackages(paths);
  if (!missing.isEmpty()) {
    return core::Result<BrowserEngineModule*>::failure(Failure(QStringLiteral("The web engine's runtime is not installed"), true, missing));
  }
  if (webEngineSandboxRefuses(static_cast<uint>(geteuid()), qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX"),
                              qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"))) {
    core::appLogger.warning(QStringLiteral("[Browser] The web engine's sandbox does not run as the administrator"));
    return core::Result<BrowserEngineModule*>::failure(
        Failure(QStringLiteral("The web engine does not run as the administrator"), false, {}, true));
  }
  const QString path = modulePath.isEmpty() ? browserEngineModulePath() : modulePath;
  if (path.isEmpty() || !QFileInfo::exists(path)) {
    return core::Result<BrowserEngineModule*>::failure(Failure(QStringLiteral("The browser engine module is missing"), false));
  }
  // The loader stays: the module is never unloaded while the process runs.
  static QHash<QString, QPluginLoader*> loaders;
  // Keyed by the resolved path, so two spellings of one file share a loader. The reference adds a
  // null entry for a new path, which the next line fills.
  QPluginLoader*& loader = loaders[QFileInfo(path).canonicalFilePath()];
  if (loader == nullptr) loader = new QPluginLoader(path);
  QObject* root = loader->instance();
  if (root == nullptr) {
    // A reason naming libQt6WebEngineCore.so.6, for instance, sets runtimeMissing and splits the
    // library list into two packages; other reasons leave the flag false and the packages empty.
    const QString reason = loader->errorString();
    core::appLogger.warning(QStringLiteral("[Browser] The engine module could not be loaded: ") + reason);
    // A library of the engine itself that is not installed is a missing runtime too.
    const bool engineLibrary = reason.contains(QLatin1String("libQt6WebEngine"));
    return core::Result<BrowserEngineModule*>::failure(
        Failure(QStringLiteral("The browser engine module could not be loaded"), engineLibrary,
                engineLibrary ? kWebEngineLibraryPackages.toString().split(QLatin1Char(' ')) : QStringList()));
  }
  // The cast compares the interface identifier, not the C++ type. A module built with an
  // identifier other than "app.browser.BrowserEngineModule/1" gives null here, so that text has to
  // change when the interface does.
  auto* module = qobject_cast<BrowserEngineModule*>(root);
  if (module == nullptr) {
    return core::Result<BrowserEngineModule*>::failure(Failure(QStringLiteral("The browser engine module is of another version"), false));
  }
  // The object belongs to the plug-in loader; a caller must not delete it.
  return core::Result<BrowserEngineModule*>::success(module);
}

}  // namespace app::browser
