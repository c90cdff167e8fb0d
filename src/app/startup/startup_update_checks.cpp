/*
 * Builds the update machinery for a run and drives its checks. createStartupUpdateChecks wires the
 * release source, key ring, downloader, retry helper and notifier together and returns the object
 * that keeps them alive. Periodic and manual checks both pass through one coordinator, built on
 * first use, which calls tick() for the work itself. The check service, the downloader and the
 * notifier share one key ring. The notifier holds the checks only weakly, so its manual check
 * works only while the caller keeps the returned pointer.
 */
#include "app/startup/startup_update_checks.h"
#include "app/startup/update_install_startup.h"


#include "core/backend/analytics_service.h"
#include "core/backend/network_monitor_service.h"
#include "core/config/brand_config.h"
#include "core/logging/app_logger.h"
#include "core/network/http_client.h"
#include "core/network/tool_http_client.h"
#include "core/preferences/preference_store.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/release_manifest_source.h"
#include "core/update/release_settings.h"
#include "core/update/release_trust.h"
#include "core/update/update_check_service.h"
#include "core/update/update_download_rules.h"
#include "core/update/update_download_recovery.h"
#include "core/update/update_downloader.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <QtGui/QGuiApplication>

#include <algorithm>

namespace app::core {

StartupUpdateChecks::StartupUpdateChecks(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

// The coordinator's callback holds its own copy of this flag, so the flag outlives the object. A
// check begun after destruction reads false and answers failed without touching this.
StartupUpdateChecks::~StartupUpdateChecks() { *alive_ = false; }

std::chrono::seconds StartupUpdateChecks::randomJitter() {
  // bounded() excludes its upper limit, so the + 1 lets the maximum itself be drawn: with a
  // maximum of 60 seconds, bounded(61) gives 0 to 60.
  return std::chrono::seconds(QRandomGenerator::global()->bounded(static_cast<int>(AppUpdateCheckCoordinator::kMaxJitter.count()) + 1));
}

AppUpdateCheckCoordinator& StartupUpdateChecks::ensureUpdateCheckCoordinator() {
  if (coordinator_) return *coordinator_;
  const std::shared_ptr<bool> alive = alive_;
  auto check = [this, alive]() -> QCoro::Task<AppUpdateCheckOutcome> {
    if (!*alive) co_return AppUpdateCheckOutcome::failed;
    co_return co_await tick();
  };
  // The clamp also covers a jitter handed in by the caller: with a maximum of 60 seconds, 90
  // becomes 60 and -5 becomes 0.
  const std::chrono::seconds jitter = std::clamp(dependencies_.jitter.value_or(randomJitter()), std::chrono::seconds(0),
                                                 AppUpdateCheckCoordinator::kMaxJitter);
  // A failed creation throws here before coordinator_ is assigned, so it stays empty and the next
  // call tries again.
  coordinator_ = AppUpdateCheckCoordinator::create(std::move(check), jitter, dependencies_.timers).dataOrThrow();
  return *coordinator_;
}

void StartupUpdateChecks::start() { ensureUpdateCheckCoordinator().start(); }

QCoro::Task<AppUpdateCheckOutcome> StartupUpdateChecks::checkForUpdatesNow() {
  co_return co_await ensureUpdateCheckCoordinator().checkNow();
}

QCoro::Task<AppUpdateCheckOutcome> StartupUpdateChecks::tick() {
  // Each refresh decides by itself whether it is due.
  if (dependencies_.refreshAnnouncementsIfDue) {
    runDetached(dependencies_.refreshAnnouncementsIfDue(), QStringLiteral("[Updates] announcements refresh"));
  }
  if (dependencies_.refreshHeartbeatIfDue) {
    runDetached(dependencies_.refreshHeartbeatIfDue(), QStringLiteral("[Updates] heartbeat refresh"));
  }
  // Tested after the refreshes are started, so they run even when there is no check service.
  if (!dependencies_.check) co_return AppUpdateCheckOutcome::failed;
  // The local copy keeps the service alive while the coroutine is suspended, even if this object
  // is destroyed meanwhile.
  const std::shared_ptr<UpdateCheckService> check = dependencies_.check;
  co_return co_await check->performUpdateCheck();
}

namespace {

// Downloads into the brand's cache, in a folder only this user may enter; none when that folder
// cannot be had, so nothing is ever fetched to a place others could reach.
std::shared_ptr<UpdateDownloader> createAppUpdateDownloader(const AppUpdateCheckParts& parts,
                                                            const std::shared_ptr<ReleaseKeyRing>& keys) {
  // Also guards the dereference of parts.updates at the end.
  if (parts.updates == nullptr) return nullptr;
  QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
  const QString brandWord = BrandConfig::current().brandWord();
  const Result<QString> folder = privateUpdateFolder(QDir(cache).filePath(brandWord));
  if (folder.isFailure()) {
    // Returning none here switches off the retries too: the caller builds the recovery only when
    // there is a downloader.
    appLogger.warning(QStringLiteral("[Updates] no private update folder: ") + folder.toString());
    return nullptr;
  }
  UpdateDownloader::Dependencies dependencies;
  dependencies.network = &ToolHttpClient::shared()->network();
  dependencies.http = HttpClient::shared();
  dependencies.folder = folder.dataOrThrow();
  dependencies.brandWord = brandWord;
  // The ring is asked at each call instead of its list being copied once, so a change in what it
  // trusts reaches the downloader. Without a ring the list is empty.
  dependencies.trustedKeys = [keys] { return keys ? keys->trusted() : QList<MinisignPublicKey>{}; };
  if (const std::shared_ptr<backend::AnalyticsService> analytics = parts.analytics) {
    dependencies.event = [analytics](const QString& event, const UpdateEventProperties& properties) {
      analytics->track(event, properties);
    };
    dependencies.downloadStarted = [analytics](const QString& version, const QString& source) {
      // The source both selects the event's name and travels as a property.
      analytics->track(updateDownloadStartedEvent(source),
                       {{QStringLiteral("version"), version}, {QStringLiteral("source"), source}});
    };
  }
  return std::make_shared<UpdateDownloader>(*parts.updates, std::move(dependencies));
}

// Becomes the notifier's downloader: retries by the brand's rule, woken by the app's return and
// the network's.
std::shared_ptr<UpdateDownloadRecovery> createAppUpdateRecovery(const AppUpdateCheckParts& parts,
                                                                UpdateDownloader& downloader) {
  UpdateDownloadRecovery::Dependencies dependencies;
  dependencies.retryDelays = UpdateDownloadRecovery::retryDelays(BrandConfig::current().retriesInterruptedAppUpdates());
  const std::shared_ptr<backend::NetworkMonitorService> network = parts.network;
  if (network) {
    dependencies.online = [network]() -> QCoro::Task<bool> { co_return co_await network->isOnline(true); };
  }
  dependencies.offers = parts.offers;
  if (const std::shared_ptr<backend::AnalyticsService> analytics = parts.analytics) {
    dependencies.event = [analytics](const QString& event, const UpdateEventProperties& properties) {
      analytics->track(event, properties);
    };
  }
  // parts.updates is not tested here: the caller comes this far only with a downloader, and that
  // exists only when the notifier does. Both are passed by reference and must outlive the
  // recovery.
  auto recovery = std::make_shared<UpdateDownloadRecovery>(*parts.updates, downloader, std::move(dependencies));
  if (!recovery->watchesWakeUps()) return recovery;
  if (network) {
    // With the recovery as receiver, Qt drops the connection when it is destroyed, so no signal
    // reaches a dead object.
    QObject::connect(network.get(), &backend::NetworkMonitorService::onlineChanged, recovery.get(),
                     &UpdateDownloadRecovery::onlineChanged);
  }
  // The cast gives null when the process runs on a plain QCoreApplication, which has no
  // application state to follow.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(gui, &QGuiApplication::applicationStateChanged, recovery.get(),
                     &UpdateDownloadRecovery::applicationStateChanged);
  }
  return recovery;
}

}  // namespace

void recordUpdateLifecycleEvents(AutoUpdateNotifier& updates, std::shared_ptr<backend::AnalyticsService> analytics) {
  if (!analytics) {
    // An empty callback replaces one set earlier, so calling this without analytics also stops
    // recording that was on.
    updates.setLifecycleEvent({});
    return;
  }
  updates.setLifecycleEvent([analytics](const QString& event, const QVariantMap& properties) {
    backend::AnalyticsProperties flat;
    // QVariantMap iterates in key order, so the flat list comes out sorted by key.
    for (auto it = properties.begin(); it != properties.end(); ++it) flat.emplace_back(it.key(), it.value());
    analytics->track(event, flat);
  });
}

std::shared_ptr<StartupUpdateChecks> createStartupUpdateChecks(const AppUpdateCheckParts& parts) {
  const std::shared_ptr<preferences::PreferenceStore> preferences = parts.preferences;
  UpdateCheckService::Dependencies check;
  check.backend = parts.backend;
  check.releases = std::make_shared<ReleaseManifestSource>(std::make_shared<HttpClient>(),
                                                           releaseEndpointRoot(preferences.get()),
                                                           BrandConfig::current().brandWord());
  check.keys = releaseKeyRing(preferences.get());
  check.keepAcceptedKeys = [preferences](const QStringList& accepted) {
    if (!preferences) return;
    // The store and the keys are passed as arguments, not captured. This lambda is a temporary, so
    // its captures would be gone once the coroutine suspends, while parameters are copied into the
    // coroutine's frame.
    runDetached(
        [](std::shared_ptr<preferences::PreferenceStore> store, QStringList keys) -> QCoro::Task<void> {
          co_await store->setStringList(QString::fromLatin1(kAcceptedReleaseKeysKey), std::move(keys));
        }(preferences, accepted),
        QStringLiteral("[Updates] keeping the release keys"));
  };
  check.offers = parts.offers;
  check.updates = parts.updates;
  check.analytics = parts.analytics;
  // Taken before check is moved into the service below; reading check.keys after that would find
  // it moved from.
  const std::shared_ptr<ReleaseKeyRing> keys = check.keys;
  const std::shared_ptr<UpdateDownloader> downloader = createAppUpdateDownloader(parts, keys);
  // The two refreshes and the jitter are left unset: ticks skip the refreshes until setRefreshes
  // supplies them, and the jitter is drawn at random.
  auto checks = std::make_shared<StartupUpdateChecks>(StartupUpdateChecks::Dependencies{
      .check = std::make_shared<UpdateCheckService>(std::move(check)),
      .downloader = downloader,
      .recovery = downloader ? createAppUpdateRecovery(parts, *downloader) : nullptr});
  if (parts.updates != nullptr) {
    installLinuxUpdater(*parts.updates, preferences, parts.prepareForInstallExit);
    recordUpdateLifecycleEvents(*parts.updates, parts.analytics);
    parts.updates->setTrustedKeys([keys] { return keys ? keys->trusted() : QList<MinisignPublicKey>{}; });
  }
  if (parts.updates != nullptr) {
    // A strong pointer here would let the notifier keep the checks alive after their owner let go.
    // The lock holds them only for the length of one manual check.
    parts.updates->setCheckNow([weak = std::weak_ptr<StartupUpdateChecks>(checks)]() -> QCoro::Task<AppUpdateCheckOutcome> {
      const std::shared_ptr<StartupUpdateChecks> living = weak.lock();
      if (!living) co_return AppUpdateCheckOutcome::failed;
      co_return co_await living->checkForUpdatesNow();
    });
  }
  return checks;
}

}  // namespace app::core
