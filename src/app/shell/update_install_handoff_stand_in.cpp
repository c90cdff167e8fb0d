/*
 * Offers an update described by a JSON file in a watched folder, and plays the part of the
 * installer for it. A read of the folder passes the offer to the offers notifier first, then marks
 * it as downloaded in the updates notifier, and last may ask for its install. That request comes
 * back through the installer registered in the constructor, which only writes a marker file. The
 * version last asked for is remembered, so repeated folder changes don't repeat the request until
 * a refusal clears it.
 */
#include "app/shell/update_install_handoff_stand_in.h"

#include "core/utils/outside_json.h"

#include "core/constants/app_constants.h"
#include "core/logging/app_logger.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>

#include <nlohmann/json.hpp>

namespace app::shell {
namespace {

// A refused install says so in the log, as the app shows it, and is asked for again at the next
// change of the folder, as a user asks again once the waiting text is shown.
QCoro::Task<void> standInInstall(QPointer<UpdateStandIn> self, core::AutoUpdateNotifier& updates, QString version) {
  // The object may be destroyed while the install is awaited, so the pointer is checked before the
  // result is read. A state of installing, or one without an error text, counts as accepted and
  // keeps the request remembered.
  co_await updates.installAndRestart();
  if (!self) co_return;
  const core::UpdateState after = updates.state();
  if (after.status == core::UpdateStatus::installing || after.error.isEmpty()) co_return;
  core::appLogger.warning(QStringLiteral("[Update] Stand-in install of %1 refused: %2").arg(version, after.error));
  self->forgetInstallRequest(version);
}

}  // namespace

UpdateStandIn* UpdateStandIn::fromEnvironment(core::AppUpdateNotifier& offers, core::AutoUpdateNotifier& updates,
                                              QObject* parent) {
  const QString folder = qEnvironmentVariable(kEnvironmentVariable);
  if (folder.isEmpty() || !QDir(folder).exists()) return nullptr;
  core::appLogger.warning(QStringLiteral("[Update] Stand-in update service reads ") + folder);
  return new UpdateStandIn(folder, offers, updates, parent);
}

UpdateStandIn::UpdateStandIn(QString folder, core::AppUpdateNotifier& offers, core::AutoUpdateNotifier& updates,
                             QObject* parent)
    : QObject(parent), folder_(std::move(folder)), offers_(offers), updates_(updates) {
  const QString marker = QDir(folder_).filePath(QStringLiteral("installing.json"));
  // The installer captures only the marker path, so it doesn't depend on this object's lifetime.
  // QSaveFile puts the file in place at commit, so a reader never sees half of it. The new file is
  // itself a change of the watched folder and causes another read, which the remembered version
  // keeps from asking for the install again.
  updates_.setInstaller([marker](core::UpdateState ready) -> QCoro::Task<core::Result<void>> {
    QSaveFile file(marker);
    nlohmann::ordered_json written = {{"version", ready.version.toStdString()}};
    if (file.open(QIODevice::WriteOnly) && file.write(QByteArray::fromStdString(written.dump())) >= 0 && file.commit())
      co_return core::Result<void>::success();
    co_return core::Result<void>::failure(core::PlainException(QStringLiteral("Could not write ") + marker));
  });
  // A check by hand reads the folder again.
  const QPointer<UpdateStandIn> self(this);
  updates_.setCheckNow([self]() -> QCoro::Task<core::AppUpdateCheckOutcome> {
    if (self) self->read();
    co_return self && self->offers_.state() ? core::AppUpdateCheckOutcome::updateAvailable
                                            : core::AppUpdateCheckOutcome::upToDate;
  });
  watcher_ = new QFileSystemWatcher({folder_}, this);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &UpdateStandIn::read);
  // The watcher reports only later changes, so what already lies in the folder is read here.
  read();
}

void UpdateStandIn::read() {
  QFile file(QDir(folder_).filePath(QStringLiteral("update.json")));
  // A missing file, unparsable text or an empty version ends the read early and leaves the
  // previous offer and state as they were.
  if (!file.open(QIODevice::ReadOnly)) return;
  const nlohmann::json parsed = core::readOutsideJson(file.readAll().toStdString());
  if (parsed.is_discarded() || !parsed.is_object()) return;
  const QString version = QString::fromStdString(parsed.value("version", std::string()));
  const QString checksum = QString::fromStdString(parsed.value("checksum", std::string()));
  if (version.isEmpty()) return;
  core::UpdateCheckResponse offer{true, parsed.value("mandatory", false), version, checksum};
  // As a real answer, given for the running build: the update dialog shows it beside the offer.
  offer.current_version = core::AppConstants::appVersion();
  offers_.setAnswer(std::move(offer));
  // "downloaded": false leaves the offer as a check finds it, before its download.
  if (!parsed.value("downloaded", true)) return;
  // With 1.2.0 ready, another read naming 1.2.0 leaves the state alone, while one naming 1.3.0
  // replaces it.
  if (!updates_.state().isReadyToInstall() || updates_.state().version != version) {
    updates_.setState(core::UpdateState{core::UpdateStatus::readyToInstall, version, checksum, {}});
  }
  if (parsed.value("install", false) && installRequestedFor_ != version) {
    // Set before the start, because the coroutine runs at once up to its first suspension: a
    // refusal arriving within that call must find the version here to clear it.
    installRequestedFor_ = version;
    static_cast<void>(standInInstall(QPointer<UpdateStandIn>(this), updates_, version));
  }
}

void UpdateStandIn::forgetInstallRequest(const QString& version) {
  // The comparison keeps a late refusal of 1.2.0 from clearing a request made for 1.3.0 in the
  // meantime.
  if (installRequestedFor_ == version) installRequestedFor_.clear();
}

}  // namespace app::shell
