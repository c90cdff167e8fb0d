#pragma once

// A stand-in for the self-update service, which this build does not have yet: it lets a tester
// (or a running-app test) offer a downloaded update and ask for its install, so that the hand-off
// of running work can be exercised end to end. Only active when the environment variable
// APP_UPDATE_STAND_IN names a folder; its "update.json" ({"version", "checksum", "mandatory",
// "install", "downloaded"}) is read at start and whenever the folder changes: the update it names
// is on offer and downloaded ("downloaded": false: only on offer), and "install": true asks for the install once per version (again after the app
// refused it, logged as "[Update] Stand-in install of <version> refused: <why>"). The install writes
// "installing.json" ({"version"}) into the folder and leaves the restart to the tester. An update
// check asked for by hand reads the folder again.

#include <QtCore/QObject>
#include <QtCore/QString>

class QFileSystemWatcher;

namespace app::core {
class AppUpdateNotifier;
class AutoUpdateNotifier;
}  // namespace app::core

namespace app::shell {

class UpdateStandIn final : public QObject {
  Q_OBJECT

 public:
  static constexpr char kEnvironmentVariable[] = "APP_UPDATE_STAND_IN";

  // None unless the environment names a folder.
  static UpdateStandIn* fromEnvironment(core::AppUpdateNotifier& offers, core::AutoUpdateNotifier& updates,
                                        QObject* parent);

  UpdateStandIn(QString folder, core::AppUpdateNotifier& offers, core::AutoUpdateNotifier& updates, QObject* parent);

  // After a refusal: the next read asks for the install of `version` again.
  void forgetInstallRequest(const QString& version);

 private:
  void read();

  QString folder_;
  core::AppUpdateNotifier& offers_;
  core::AutoUpdateNotifier& updates_;
  QFileSystemWatcher* watcher_ = nullptr;
  QString installRequestedFor_;
};

}  // namespace app::shell
