/*
 * Answers the library's request to register the running program, once the identity it states has
 * been checked. The handler tests the method name, then the argument types, then the bundle and
 * the path, and only then calls registerEntry, whose status becomes the reply. The reply may come
 * later than the call, so the callback holds its own copy of the result function.
 */
#include "app/host/startup_attribution.h"

#include "core/desktop/host_channel.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>

#include <climits>
#include <cstdlib>

namespace app::host {
namespace {

// realpath fails for a path that does not exist, which gives nothing here. A relative path is
// resolved against the working directory.
std::optional<QByteArray> resolvedPath(const QString& path) {
  char resolved[PATH_MAX];
  if (::realpath(QFile::encodeName(path).constData(), resolved) == nullptr) return std::nullopt;
  return QByteArray(resolved);
}

}  // namespace

bool isRunningExecutable(const QString& statedPath, const QString& runningExecutable) {
  if (statedPath.isEmpty()) return false;
  const std::optional<QByteArray> stated = resolvedPath(statedPath);
  const std::optional<QByteArray> running = resolvedPath(runningExecutable);
  // Both must have resolved: two empty optionals compare equal, so without the first two tests two
  // failures would count as a match.
  return stated && running && *stated == *running;
}

void registerStartupAttribution(desktop::HostMessenger& messenger, const QString& prefix, StartupAttributionOptions options,
                                QObject* context) {
  // The channel can outlive the context, so the handler holds a pointer that turns null with it.
  QPointer<QObject> alive(context);
  messenger.channel(prefix + QStringLiteral("/startup_attribution"))
      .setHostHandler([options, alive](const QString& method, const QVariant& arguments, const desktop::MethodResult& result) {
        if (method != QLatin1String("ensureRegistered")) return result(desktop::MethodReply::notImplemented());
        const QVariantMap map = arguments.toMap();
        const QVariant bundle = map.value(QStringLiteral("bundleIdentifier"));
        const QVariant executable = map.value(QStringLiteral("executablePath"));
        // toMap gives an empty map for any other type, so the argument's own type is tested as
        // well as the two values.
        if (arguments.typeId() != QMetaType::QVariantMap || bundle.typeId() != QMetaType::QString ||
            executable.typeId() != QMetaType::QString) {
          return result(desktop::MethodReply::error(QStringLiteral("INVALID_ARGS"), QStringLiteral("Missing startup identity")));
        }
        if (bundle.toString() != options.bundleIdentifier ||
            !isRunningExecutable(executable.toString(), options.runningExecutable)) {
          return result(desktop::MethodReply::error(QStringLiteral("STARTUP_ATTRIBUTION_FAILED"),
                                           QStringLiteral("Startup identity does not match the running app"),
                                           kStartupIdentityErrorCode));
        }
        // With nothing to call, or with the context gone, the reply is success and no entry is
        // written. The identity check has already run, so a mismatch is an error even then.
        if (!options.registerEntry || alive.isNull()) return result(desktop::MethodReply::success(true));
        options.registerEntry([result](int status) {
          if (status == 0) return result(desktop::MethodReply::success(true));
          result(desktop::MethodReply::error(QStringLiteral("STARTUP_ATTRIBUTION_FAILED"),
                                    QStringLiteral("The desktop entry could not be registered"), status));
        });
      });
}

}  // namespace app::host
