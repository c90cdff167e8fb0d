#pragma once

// Before the library installs its start-at-login entry it asks the host to make sure the system
// knows this executable under the brand's identity. The host answers only when the identity the
// library states is the running one: the brand's bundle identifier, and a path that resolves to
// this very executable. Registering refreshes the desktop entry and the desktop database.

#include <QtCore/QString>

#include <functional>

class QObject;

namespace app::desktop {
class HostMessenger;
struct DesktopEntryIdentity;
}

namespace app::host {


inline constexpr int kStartupIdentityErrorCode = 1;

// Whether the stated path resolves (links, "." and "..") to the same file as the running one.
bool isRunningExecutable(const QString& statedPath, const QString& runningExecutable = QStringLiteral("/proc/self/exe"));

struct StartupAttributionOptions {
  QString bundleIdentifier;
  QString runningExecutable = QStringLiteral("/proc/self/exe");
  // Writes the entry and refreshes the database; answers the status (0 on success).
  std::function<void(std::function<void(int status)> done)> registerEntry;
};

// Installs "<prefix>/startup_attribution" with "ensureRegistered".
void registerStartupAttribution(desktop::HostMessenger& messenger, const QString& prefix, StartupAttributionOptions options,
                                QObject* context);

}  // namespace app::host
