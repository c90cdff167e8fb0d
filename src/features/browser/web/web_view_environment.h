#pragma once

// Getting the browser's engine ready on first use: the engine's runtime (its helper program and
// resources, packaged apart on Linux distributions) is looked for first, then the engine module is
// loaded from the app library's own folder.

#include "core/errors/exception.h"
#include "core/errors/result.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::browser {

class BrowserEngineModule;

// Why the browser could not start. `runtimeMissing` when a part of the engine's runtime is not
// installed; `packages` then names what to install. `asAdministrator` when the engine's sandbox
// would refuse the administrator and end the whole process.
class WebViewEnvironmentInitializationException final : public core::Exception {
 public:
  WebViewEnvironmentInitializationException(QString message, bool runtimeMissing, QStringList packages = {},
                                            bool asAdministrator = false);

  const QString& message() const { return message_; }
  bool runtimeMissing() const { return runtimeMissing_; }
  const QStringList& packages() const { return packages_; }
  bool asAdministrator() const { return asAdministrator_; }

  QString typeName() const override;
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString message_;
  bool runtimeMissing_;
  QStringList packages_;
  bool asAdministrator_ = false;
};

// Where the engine's runtime is looked for; empty fields take the engine's own rules (its
// environment variables, then Qt's install folders).
struct WebEngineRuntimePaths {
  QString processPath;
  QString resourcesFolder;
};

inline constexpr QStringView kWebEngineProcessPackage = u"libqt6webenginecore6-bin";
inline constexpr QStringView kWebEngineDataPackage = u"libqt6webengine6-data";
inline constexpr QStringView kWebEngineLibraryPackages = u"libqt6webenginecore6 libqt6webenginewidgets6";

// The packages whose files are missing; empty when the runtime is complete.
QStringList missingWebEnginePackages(const WebEngineRuntimePaths& paths = {});

// The engine's sandbox does not run for the administrator, and the engine then ends the process:
// true for user 0 unless the engine's sandbox was switched off for it (QTWEBENGINE_DISABLE_SANDBOX,
// or "--no-sandbox" in QTWEBENGINE_CHROMIUM_FLAGS), which the app itself never does.
bool webEngineSandboxRefuses(uint effectiveUser, const QString& disableSandbox, const QString& chromiumFlags);

// The engine module's file: beside the app library.
QString browserEngineModulePath();

// Checks the runtime and the user, then loads the module (once per process; a later call returns the same).
core::Result<BrowserEngineModule*> loadBrowserEngineModule(const WebEngineRuntimePaths& paths = {},
                                                           const QString& modulePath = {});

}  // namespace app::browser
