/*
 * Adapts the application's container to the interfaces a download starter works through: queue,
 * settings and tools, cookies, vault, library, screen and questions. downloadStarterPorts fills in
 * what comes from the container alone, and downloadStarterFor lays a door's own screen, questions,
 * folders and brand over that before it builds the starter. The adapters hold the downloads
 * notifier and the cookie store weakly and the settings and tools through QPointer, so a call that
 * comes after these are gone gets an empty or negative answer. Coroutines copy the members they
 * need into locals before they wait, because the adapter may be destroyed while they are
 * suspended.
 */
#include "app/wiring/download_starter_ports.h"

#include "app/di/app_container.h"
#include "app/wiring/library_download_wiring.h"
#include "app/wiring/tiktok_wiring.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/intake/public/intake_questions.h"
#include "features/library/public/ui/download_destination.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/domain/vault_capacity_models.h"
#include "features/vault/ui/vault_dialogs.h"
#include "features/vault/ui/vault_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <utility>

namespace app::intake {

namespace {

// Arguments by value: the wait may outlive the ports that asked.
QCoro::Task<std::optional<QString>> starterLeaseCookies(std::weak_ptr<downloads::CookieLeaseStore> leases,
                                                            QString url) {
  // The strong reference taken here keeps the store alive until the lease call has finished, even
  // if its owner lets go of it during the wait. A store that is already gone means a start without
  // a cookie file.
  const std::shared_ptr<downloads::CookieLeaseStore> store = leases.lock();
  if (!store) co_return std::nullopt;
  co_return co_await store->leaseUnheld(std::move(url));
}

// The container's start use case, its queue and its list.
class ContainerStartQueue final : public StartQueue {
 public:
  // Only the notifier is held weakly. The road and the container are plain pointers, so both must
  // outlive this object.
  ContainerStartQueue(downloads::DownloadsQueueServices* road, core::AppContainer* owner)
      : road_(road), owner_(owner), notifier_(road->notifier()) {}

  std::shared_ptr<downloads::StartDownloadUseCase> startUseCase() const override { return road_->startDownloadUseCase(); }
  // Resolved from the container at each call, never kept here.
  std::optional<qint64> speedLimitBytes() const override { return core::resolveSpeedLimitBytes(*owner_); }
  QList<downloads::DownloadEntity> downloads() const override {
    const std::shared_ptr<downloads::DownloadsNotifier> live = notifier_.lock();
    // A queue that is gone answers an empty list, which a caller cannot tell from a queue without
    // downloads.
    return live ? live->state().downloads : QList<downloads::DownloadEntity>();
  }
  QCoro::Task<> ready() override {
    const std::shared_ptr<downloads::DownloadsNotifier> live = notifier_.lock();
    // Suspends only while start-up recovery is still pending; with recovery done, or the notifier
    // gone, the task finishes at once.
    if (live && !live->fileChecks().isStartupRecovered()) co_await live->startupRecovered();
  }
  // A hold is opened here and closed by endDispatchHold, and the caller must pair the two. Each
  // call locks the notifier afresh, so closing a hold after the queue has gone does nothing.
  void beginDispatchHold() override {
    if (const std::shared_ptr<downloads::DownloadsNotifier> live = notifier_.lock()) live->queue().holds().begin();
  }
  void endDispatchHold() override {
    if (const std::shared_ptr<downloads::DownloadsNotifier> live = notifier_.lock()) live->queue().holds().end();
  }
  QCoro::Task<bool> startNow(qint64 id) override {
    const std::shared_ptr<downloads::DownloadsNotifier> live = notifier_.lock();
    if (!live) co_return false;
    // The local strong pointer keeps the notifier, and with it the queue being called, alive
    // across this wait.
    const downloads::StartNowOutcome outcome = co_await live->queue().startNow(id);
    // Only an outright refusal counts as a failure; the other outcomes all answer true.
    co_return outcome != downloads::StartNowOutcome::refused;
  }

 private:
  downloads::DownloadsQueueServices* road_;
  core::AppContainer* owner_;
  std::weak_ptr<downloads::DownloadsNotifier> notifier_;
};

// The container's settings and tools; the connection as the system reports it.
class ContainerStartConditions final : public StartConditions {
 public:
  ContainerStartConditions(QPointer<settings::SettingsNotifier> settings, QPointer<core::BinaryManager> tools)
      : settings_(std::move(settings)), tools_(std::move(tools)) {}

  settings::SettingsState currentSettings() const override {
    // Without the notifier the caller gets default-constructed settings rather than an error.
    return settings_ ? settings_->state() : settings::SettingsState{};
  }
  QCoro::Task<bool> ffmpegAvailable() override {
    // The check below runs on this copy, so it does not depend on this object still being there.
    const QPointer<core::BinaryManager> tools = tools_;
    if (!tools) co_return false;
    co_return co_await tools->isAvailable(core::BinaryType::ffmpeg);
  }

 private:
  QPointer<settings::SettingsNotifier> settings_;
  QPointer<core::BinaryManager> tools_;
};

// The built-in browser's cookies for the link's site, as a lease file of the queue's store. No
// other browser is chosen for the tools' own cookie import on this machine yet.
class LeasedStartCookies final : public StartCookies {
 public:
  explicit LeasedStartCookies(std::weak_ptr<downloads::CookieLeaseStore> leases) : leases_(std::move(leases)) {}

  // Not a coroutine of its own: the wait holds the store weakly, not this object.
  QCoro::Task<std::optional<QString>> fileForUrl(QString url) override {
    return starterLeaseCookies(leases_, std::move(url));
  }
  void release(const QString& path, std::optional<qint64> downloadId) override {
    const std::shared_ptr<downloads::CookieLeaseStore> store = leases_.lock();
    if (!store) return;
    // A start that led to a download passes the lease on to that download's id, and one without an
    // id gives the file back at once. The test is whether an id is present, not its value, so an
    // id of 0 would still take the lease.
    if (downloadId) store->holdFor(path, *downloadId);
    else store->release(path);
  }

 private:
  std::weak_ptr<downloads::CookieLeaseStore> leases_;
};

// The container's vault: opened through its dialogs, outputs reserved in its capacity table, each
// saved into its reservation's own owner-only inbox folder.
class ContainerStartVault final : public StartVault {
 public:
  ContainerStartVault(std::shared_ptr<vault::VaultNotifier> notifier, std::shared_ptr<vault::VaultCapacityRepository> capacity,
                      vault::VaultPathResolver paths)
      : notifier_(std::move(notifier)), capacity_(std::move(capacity)), paths_(std::move(paths)) {}

  QCoro::Task<Reserved> reserveOutputs(QString leaseId, int count) override {
    Reserved answer;
    // A request for no outputs ends here, before the user could be asked to unlock the vault.
    if (count < 1) co_return answer;
    // ensureVaultUnlocked gets a bare pointer, so this local copy is what keeps the notifier alive
    // while the unlock is awaited.
    const std::shared_ptr<vault::VaultNotifier> notifier = notifier_;
    const std::shared_ptr<vault::VaultCapacityRepository> capacity = capacity_;
    const std::optional<vault::VaultUnlocked> open = co_await vault::ensureVaultUnlocked(nullptr, notifier.get());
    // A vault that stays locked gives no ids and sets no refusal code, which lets the caller tell
    // it from a refusal for lack of capacity.
    if (!open) co_return answer;
    std::vector<vault::VaultCapacityReservationRequest> requests;
    // Each output gets an id of its own while the lease id is shared: a count of 3 makes three
    // requests with three different ids under one lease.
    for (int i = 0; i < count; ++i) requests.push_back({QUuid::createUuid().toString(QUuid::WithoutBraces), leaseId});
    const vault::VaultCapacityResult result = co_await capacity->tryReserveDirect(std::move(requests));
    // The batch is answered as a whole: a grant fills in the reservation ids, anything else fills
    // in the refusal code only.
    if (const auto* granted = std::get_if<vault::VaultCapacityGranted>(&result)) {
      for (const vault::VaultCapacityToken& token : granted->tokens) answer.reservationIds.append(token.reservationId);
    } else {
      answer.refusalCode = vault::vaultCapacityRefusalCode(result);
      core::appLogger.warning(QStringLiteral("[Vault] Outputs for the vault refused: ") + answer.refusalCode);
    }
    co_return answer;
  }

  core::Result<QString> inboxFolder(const QString& reservationId) override {
    // The vault's own layout has to be in place before a folder for one reservation can be made
    // inside it, so a failure here is passed on as it is.
    const core::Result<void> layout = paths_.ensureLayout();
    if (layout.isFailure()) return core::Result<QString>::failure(layout.exceptionOrNull());
    core::Result<QString> folder = paths_.reservationInboxDir(reservationId);
    if (folder.isFailure()) return folder;
    const QString path = folder.dataOrThrow();
    // mkpath also succeeds when the folder already exists, so asking twice for the same
    // reservation is fine and sets the permissions again. The execute bit is what lets the owner
    // enter the folder on Unix systems. If either step fails the caller gets a failure with the
    // path, never a folder with wider permissions.
    if (!QDir().mkpath(path) ||
        !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
      return core::Result<QString>::failure(core::StorageException(QStringLiteral("vault_inbox_folder_unavailable"), path));
    }
    return folder;
  }

  // Gives a reservation back in a fixed order: look it up, delete its folder, then release it.
  // Each failure is logged and ends the work, and the caller is told nothing.
  QCoro::Task<void> releaseUnused(QString reservationId) override {
    const std::shared_ptr<vault::VaultCapacityRepository> capacity = capacity_;
    // Copied by value because it is used after the lookup below has been awaited.
    const vault::VaultPathResolver paths = paths_;
    const core::Result<std::optional<vault::VaultCapacityToken>> token = co_await capacity->tokenById(reservationId);
    if (token.isFailure()) {
      core::appLogger.warning(QStringLiteral("[Vault] An unused reservation could not be looked up"), token.exceptionOrNull());
      co_return;
    }
    // Gone already, or a download holds it: nothing to give back.
    if (!token.dataOrThrow() || token.dataOrThrow()->downloadId) co_return;
    // The folder goes before the reservation. Were the reservation released first and the deletion
    // then failed, files would stay on disk with no reservation to account for them.
    const core::Result<bool> deleted = paths.deleteReservationInbox(reservationId);
    if (deleted.isFailure() || !deleted.dataOrThrow()) {
      core::appLogger.warning(QStringLiteral("[Vault] An unused reservation's inbox folder stays; so does the reservation"));
      co_return;
    }
    const core::Result<bool> released = co_await capacity->releaseUnboundDirectReservation(reservationId);
    if (released.isFailure()) {
      core::appLogger.warning(QStringLiteral("[Vault] An unused reservation could not be released"), released.exceptionOrNull());
    }
  }

 private:
  std::shared_ptr<vault::VaultNotifier> notifier_;
  std::shared_ptr<vault::VaultCapacityRepository> capacity_;
  vault::VaultPathResolver paths_;
};

class ScreenHeldPresence final : public StartScreenPresence {
 public:
  explicit ScreenHeldPresence(std::shared_ptr<QPointer<QWidget>> screen) : screen_(std::move(screen)) {}
  // The outer pointer is shared with whoever creates the screen, so this object can exist before
  // the screen does. The answer is false until the widget is set, and false again once Qt has
  // deleted it.
  bool mounted() const override { return screen_ && !screen_->isNull(); }

 private:
  std::shared_ptr<QPointer<QWidget>> screen_;
};

// The container's library: its start folder and, where the door wants it, its TikTok post filing.
class ContainerStartLibrary final : public StartLibrary {
 public:
  ContainerStartLibrary(core::AppContainer& container, bool organizesTikTokPosts)
      : folder_(home::libraryStartFolderFor(container)) {
    // Left empty for a door that does not want the filing; organizesTikTokPosts reads that
    // emptiness as its answer, so no separate flag is kept.
    if (organizesTikTokPosts) organizer_ = shell::tiktokPostOrganizerFor(container);
  }

  QCoro::Task<core::Result<library::LibraryStartFolder>> folder(
      std::shared_ptr<library::LibraryOrganizationScope> organization) override {
    const auto folder = folder_;
    co_return co_await folder(std::move(organization));
  }

  bool organizesTikTokPosts() const override { return bool(organizer_); }

  // To be called only when organizesTikTokPosts() is true, since otherwise there is no organizer
  // to call.
  QCoro::Task<core::Result<bool>> organizeTikTokPost(
      downloads::VideoInfo info, int outputCount, executions::TikTokDownloadOptions options,
      std::function<QCoro::Task<bool>(std::shared_ptr<library::LibraryOrganizationScope>)> start) override {
    const auto organizer = organizer_;
    co_return co_await organizer(std::move(info), outputCount, std::move(options), std::move(start));
  }

 private:
  // The types follow whatever the two wiring functions return, so a change there needs no change
  // here.
  decltype(home::libraryStartFolderFor(std::declval<core::AppContainer&>())) folder_;
  decltype(shell::tiktokPostOrganizerFor(std::declval<core::AppContainer&>())) organizer_;
};

class LibraryRootQuestions final : public IntakeQuestions {
 public:
  explicit LibraryRootQuestions(std::function<QCoro::Task<bool>()> gate) : gate_(std::move(gate)) {}
  // True for one question only, and only when a gate was given. confirmLibraryRoot relies on this
  // and calls the gate without testing it again.
  bool asks(Question question) const override { return question == Question::libraryRoot && gate_; }
  QCoro::Task<bool> confirmLibraryRoot() override {
    // The gate may be a coroutine lambda whose captures live inside the function object, so a copy
    // has to stay alive until the wait is over.
    const auto gate = gate_;
    co_return co_await gate();
  }

 private:
  std::function<QCoro::Task<bool>()> gate_;
};

}  // namespace

std::shared_ptr<StartScreenPresence> screenPresence(std::shared_ptr<QPointer<QWidget>> screen) {
  return std::make_shared<ScreenHeldPresence>(std::move(screen));
}

std::shared_ptr<StartLibrary> startLibraryFor(core::AppContainer& container, bool organizesTikTokPosts) {
  return std::make_shared<ContainerStartLibrary>(container, organizesTikTokPosts);
}

std::shared_ptr<IntakeQuestions> libraryRootQuestions(std::function<QCoro::Task<bool>()> gate) {
  return std::make_shared<LibraryRootQuestions>(std::move(gate));
}

// Leaves the library, the questions, the folders and the screen's mounted check unset, as they
// depend on the door. The container must outlive the ports, because the queue port keeps plain
// pointers into it.
DownloadStarter::Ports downloadStarterPorts(core::AppContainer& container) {
  DownloadStarter::Ports ports;
  downloads::DownloadsQueueServices* road = &container.downloads().road();
  QPointer<settings::SettingsNotifier> settingsNotifier = &container.settings().notifier();
  QPointer<core::BinaryManager> tools = &container.tools().binaryManager();
  core::AppContainer* owner = &container;
  ports.conditions = std::make_shared<ContainerStartConditions>(settingsNotifier, tools);
  ports.queue = std::make_shared<ContainerStartQueue>(road, owner);
  ports.cookies = starterCookiesFor(container);
  ports.screen.analytics = startAnalyticsFor(container);
  ports.vault = std::make_shared<ContainerStartVault>(container.vault().notifier(), container.vault().capacity(),
                                                      container.vault().paths());
  return ports;
}

std::shared_ptr<StartCookies> starterCookiesFor(core::AppContainer& container) {
  return std::make_shared<LeasedStartCookies>(container.downloads().road().cookieLeases());
}

std::shared_ptr<StartAnalyticsSink> startAnalyticsFor(core::AppContainer& container) {
  return std::make_shared<StartAnalyticsSink>(container.backend().analytics());
}

std::shared_ptr<DownloadStarter> downloadStarterFor(core::AppContainer& container, FrontDoorStarts door) {
  DownloadStarter::Ports ports = downloadStarterPorts(container);
  // Has to come before the next line, which replaces the whole screen part of the ports and would
  // drop the container's analytics with it.
  if (!door.screen.analytics) door.screen.analytics = ports.screen.analytics;
  ports.screen = std::move(door.screen);
  ports.questions = std::move(door.questions);
  ports.library = startLibraryFor(container, door.organizesTikTokPosts);
  ports.folders = std::move(door.folders);
  // Without a brand from the door, the value the ports were constructed with stays.
  if (door.brand) ports.brand = door.brand;
  return std::make_shared<DownloadStarter>(std::move(ports));
}

}  // namespace app::intake
