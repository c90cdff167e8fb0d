/*
 * Carries a chosen link and quality through a chain of checks to the start use case, as coroutines
 * that can be stopped between steps. startDownloadWithConfig loops over the qualities and sends
 * them one at a time to startDownloadWithQuality, which settles whether the vault is the target
 * and leaves the real work to startInFolder. The flows share ports_ and alive_: a copied alive_
 * pointer tells a resumed flow whether the starter still exists. Ports whose calls are waited on
 * are copied to locals first, so cleanup can finish without the starter. The port classes' default
 * bodies give the neutral answers a start gets from a port that overrides nothing.
 */
#include "features/intake/download_starter.h"

#include "core/backend/analytics_service.h"
#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/network/proxy_rotation_service.h"
#include "core/platform/platform_detector.h"
#include "core/tools/binary_manager.h"
#include "features/download_views/public/options/download_start_result.h"
#include "features/downloads/public/domain/services/adaptive_segment_service.h"
#include "features/downloads/public/domain/services/download_path_suggestion_service.h"
#include "features/downloads/public/domain/services/download_start_policies.h"
#include "features/downloads/public/domain/usecases/download_intent_key.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/queue/queue_dispatch_rules.h"
#include "features/intake/public/download_configs.h"
#include "features/intake/public/intake_questions.h"
#include "features/intake/quality_start.h"
#include "features/library/public/domain/library_organization_scope.h"
#include "features/library/public/ui/download_destination.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QUuid>

namespace app::intake {

// Conditions that leave a part alone: empty settings, no ffmpeg, the system's connection.
settings::SettingsState StartConditions::currentSettings() const { return {}; }

QCoro::Task<bool> StartConditions::ffmpegAvailable() { co_return false; }

NetworkMedium StartConditions::networkMedium() const { return QualityStart::currentNetworkMedium(); }

// Cookies that leave a part alone: no file, no browser.
QCoro::Task<std::optional<QString>> StartCookies::fileForUrl(QString) { co_return std::nullopt; }

void StartCookies::release(const QString&, std::optional<qint64>) {}

std::optional<QString> StartCookies::fromBrowser() const { return std::nullopt; }

QStringList StartCookies::fromBrowserFallbackChain() const { return {}; }

// A door that is always there.
bool StartScreenPresence::mounted() const { return true; }

// Folders that leave a part alone: the system's, no check.
QString StartFolders::systemDownloads() const {
  return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString StartFolders::documents() const { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

// No text means no objection, so startInFolder goes on to the cookies.
QCoro::Task<std::optional<QString>> StartFolders::refuse(QString, downloads::Quality) { co_return std::nullopt; }

// A library that leaves a part alone files no TikTok post.
bool StartLibrary::organizesTikTokPosts() const { return false; }

// Answers without ever running `start`, so nothing would be downloaded through this default.
// startDownloadWithConfig gets here only when organizesTikTokPosts() says true; an implementation
// that overrides that one must override this one too.
QCoro::Task<core::Result<bool>> StartLibrary::organizeTikTokPost(
    downloads::VideoInfo, int, executions::TikTokDownloadOptions,
    std::function<QCoro::Task<bool>(std::shared_ptr<library::LibraryOrganizationScope>)>) {
  co_return core::Result<bool>::success(false);
}

// A queue that leaves a part alone: no speed limit, no list, ready at once, no hold, started.
std::optional<qint64> StartQueue::speedLimitBytes() const { return std::nullopt; }

QList<downloads::DownloadEntity> StartQueue::downloads() const { return {}; }

QCoro::Task<> StartQueue::ready() { co_return; }

void StartQueue::beginDispatchHold() {}

void StartQueue::endDispatchHold() {}

// True counts as accepted, so the caller logs no refusal.
QCoro::Task<bool> StartQueue::startNow(qint64) { co_return true; }

namespace {

using download_views::DownloadStartResult;
using Tone = StartFeedback::Tone;

// Only picks the wording of a Wi-Fi-only refusal; the refusal itself is decided by
// QualityStart::allowsWifiOnly.
bool homeStarterIsMediumUnknown(NetworkMedium medium) {
  return medium == NetworkMedium::unknown || medium == NetworkMedium::noBackend;
}

}  // namespace

// An event goes to exactly one place: with a service it is sent and the in-memory list stays
// empty, without one it is appended to the list. The early return keeps the two apart, even when
// the service throws.
void StartAnalyticsSink::track(const QString& name, const QVariantMap& properties) {
  if (service_) {
    backend::AnalyticsProperties sent;
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) sent.emplace_back(it.key(), it.value());
    try {
      service_->track(name, sent);
    } catch (...) {
      // A start never fails for its telemetry.
    }
    return;
  }
  events_.append(Event{name, properties});
}

// Copies the matching events in the order they were tracked. With a service set the result is
// empty, since track() then stores nothing.
QList<StartAnalyticsSink::Event> StartAnalyticsSink::eventsNamed(const QString& name) const {
  QList<Event> named;
  for (const Event& event : events_) {
    if (event.name == name) named.append(event);
  }
  return named;
}

DownloadStarter::DownloadStarter(Ports ports) : ports_(std::move(ports)) {}

// Flows that are still waiting hold their own copy of this pointer, so they can read false after
// the starter's members are gone. Such a flow must test its local copy, not alive_, which is
// itself a member.
DownloadStarter::~DownloadStarter() { *alive_ = false; }

// Reads ports_, so a resumed flow has to test its alive copy before calling this; the conditions
// below keep that order and rely on short-circuiting.
bool DownloadStarter::mounted() const { return !ports_.screen.presence || ports_.screen.presence->mounted(); }

// A message for a door that has closed is dropped. The text is already resolved here, so it is
// wrapped as a fixed text rather than one that is built again on a language change.
void DownloadStarter::snack(Tone tone, const QString& message) const {
  if (ports_.screen.feedback && mounted()) ports_.screen.feedback->showSnack(tone, l10n::fixedText(message));
}

// Unlike snack(), this does not ask whether the door is still there; a caller that cares checks
// first.
void DownloadStarter::track(const QString& name, const QVariantMap& properties) const {
  if (ports_.screen.analytics) ports_.screen.analytics->track(name, properties);
}

// The brand pointer is borrowed, not owned: whoever sets it in Ports must keep the brand alive as
// long as the starter and its running flows.
const core::BrandConfig& DownloadStarter::brand() const {
  return ports_.brand ? *ports_.brand : core::BrandConfig::current();
}

// Splits the starts by target. An ordinary folder goes straight to startInFolder; a vault start
// wraps the same call between reserving an output and offering the reservation back. Either the
// configuration's folder or the base path can name the vault.
QCoro::Task<DownloadStartResult> DownloadStarter::startDownloadWithQuality(
    downloads::VideoInfo info, downloads::Quality quality, std::optional<downloads::DownloadConfig> config,
    core::ProxyRouteSnapshot proxyRoute, settings::SettingsState settings, QualityStartOptions options) {
  if (!QualityStart::targetsVault(config ? config->savePathOverride : std::nullopt, options.basePathOverride)) {
    co_return co_await startInFolder(std::move(info), std::move(quality), std::move(config), std::move(proxyRoute),
                                     std::move(settings), std::move(options), std::nullopt);
  }
  // Into the vault: opened first (its set-up or unlock dialog), then one output reserved, whose
  // own inbox folder the download saves into. What nobody asked for is not asked for the vault.
  const std::shared_ptr<bool> alive = alive_;
  if (options.canContinue && !options.canContinue()) co_return DownloadStartResult::cancelledResult();
  if (!QualityStart::isStartableLink(info.url)) {
    co_return co_await startInFolder(std::move(info), std::move(quality), std::move(config), std::move(proxyRoute),
                                     std::move(settings), std::move(options), std::nullopt);
  }
  // The local copy keeps the vault reachable for releaseUnused() below even when the starter is
  // destroyed during a wait.
  const std::shared_ptr<StartVault> vault = ports_.vault;
  if (!vault) {
    core::appLogger.warning(QStringLiteral("[Vault] A start into the vault has no vault here; refused"));
    const QString message = l10n::AppLocalizations::vaultActionFailed(QStringLiteral("vault_unavailable"));
    snack(Tone::error, message);
    co_return DownloadStartResult::failedWith(message);
  }
  // A caller that reserved for several outputs at once passes the reservation in, and the vault is
  // not asked again. The value is copied out here because `options` is moved from further down,
  // while the reservation is still needed after that.
  std::optional<QString> reservation = options.vaultReservationId;
  if (!reservation) {
    // One output under a fresh lease id, so exactly one reservation is expected back. This wait
    // can include the unlock dialog, which is why all the conditions are tested again after it.
    const StartVault::Reserved reserved =
        co_await vault->reserveOutputs(QUuid::createUuid().toString(QUuid::WithoutBraces), 1);
    if (!*alive || reserved.reservationIds.size() != 1 || !mounted() ||
        (options.canContinue && !options.canContinue())) {
      // Whatever was reserved goes back before leaving, also when the starter is gone. With no ids
      // and a refusal code the user sees the reason and the start fails; with no ids and no code,
      // a dialog the user closed, it ends quietly as cancelled. Ids that came back for a start
      // that was stopped meanwhile also end as cancelled.
      for (const QString& id : reserved.reservationIds) co_await vault->releaseUnused(id);
      if (reserved.reservationIds.isEmpty() && !reserved.refusalCode.isEmpty() && *alive) {
        const QString message = l10n::AppLocalizations::vaultActionFailed(reserved.refusalCode);
        snack(Tone::error, message);
        co_return DownloadStartResult::failedWith(message);
      }
      co_return DownloadStartResult::cancelledResult();
    }
    reservation = reserved.reservationIds.first();
  }
  const core::Result<QString> folder = vault->inboxFolder(*reservation);
  // From here the outcome is collected instead of returned, so that the failed folder, the
  // finished start and the thrown exception all pass the one release below.
  std::optional<DownloadStartResult> result;
  std::exception_ptr thrown;
  if (folder.isFailure()) {
    core::appLogger.warning(QStringLiteral("[Vault] The reservation's inbox folder could not be made"), folder.exceptionOrNull());
    const QString message = l10n::AppLocalizations::downloadPathPermissionError();
    if (*alive) snack(Tone::error, message);
    result = DownloadStartResult::failedWith(message);
  } else {
    try {
      result = co_await startInFolder(std::move(info), std::move(quality), std::move(config), std::move(proxyRoute),
                                      std::move(settings), std::move(options), VaultTarget{*reservation, folder.dataOrThrow()});
    } catch (...) {
      // Held until after the release because co_await is not allowed inside a catch handler.
      thrown = std::current_exception();
    }
  }
  // A download made is bound to the reservation and keeps it; otherwise it goes back.
  co_await vault->releaseUnused(*reservation);
  // Only after the reservation was offered back does the caller see the exception. Without one,
  // `result` is set: both branches above fill it.
  if (thrown) std::rethrow_exception(thrown);
  co_return *result;
}

// The steps run from cheap to costly: link, language policy, Wi-Fi rule, folder, cookies, then the
// request. A refusal shows a message and returns failedWith; a stop by the caller or a closed door
// returns cancelledResult with no message. With `vault` set, the library, the per-site folder and
// the archive file are all skipped. Parameters are taken by value because they must outlive the
// caller's expression while the coroutine waits.
QCoro::Task<DownloadStartResult> DownloadStarter::startInFolder(
    downloads::VideoInfo info, downloads::Quality quality, std::optional<downloads::DownloadConfig> config,
    core::ProxyRouteSnapshot proxyRoute, settings::SettingsState settings, QualityStartOptions options,
    std::optional<VaultTarget> vault) {
  // The starter may go while a step waits; after every wait nothing of it is touched unless alive.
  const std::shared_ptr<bool> alive = alive_;
  // The order matters: mounted() touches the starter and may run only once `alive` is known to be
  // true. canContinue comes from `options`, which lives in the coroutine's frame, so it can be
  // asked at any time.
  const auto mayGoOn = [&] {
    return *alive && mounted() && (!options.canContinue || options.canContinue());
  };
  if (options.canContinue && !options.canContinue()) co_return DownloadStartResult::cancelledResult();

  // Only web links reach a tool; a text such as "-o..." must never become one of its options.
  if (!QualityStart::isStartableLink(info.url)) {
    core::appLogger.warning(QStringLiteral("[Download] Refused a start of a link that is not http(s)"));
    const QString message = l10n::AppLocalizations::homeUrlInvalid();
    snack(Tone::error, message);
    co_return DownloadStartResult::failedWith(message);
  }

  // Counted once the link is accepted and before the other checks, so a start later refused for
  // Wi-Fi or its folder has been counted as a selection too.
  track(QStringLiteral("quality_selected"),
        {{QStringLiteral("quality"), quality.qualityText}, {QStringLiteral("platform"), info.platform}});
  const std::shared_ptr<downloads::StartDownloadUseCase> useCase =
      ports_.queue ? ports_.queue->startUseCase() : nullptr;

  // ---- language defaults ----
  if (config && (config->audioLanguagePolicy || config->subtitleLanguagePolicy || config->conversionFallback)) {
    // False is also the answer when there is no conditions port or the probe throws, so a failed
    // probe does not end the start; the policy resolver then works as if ffmpeg were missing.
    bool ffmpegAvailable = false;
    try {
      if (const std::shared_ptr<StartConditions> conditions = ports_.conditions) {
        ffmpegAvailable = co_await conditions->ffmpegAvailable();
      }
    } catch (...) {
      core::appLogger.error(QStringLiteral("Home FFmpeg availability probe failed"), core::exceptionFromCurrent());
      ffmpegAvailable = false;
    }
    // The steps after this call snack(), a member, so the starter must still exist.
    if (!*alive) co_return DownloadStartResult::cancelledResult();
    const downloads::B1PolicyResolution resolution =
        downloads::B1PolicyResolver::resolve(info, *config, settings, ffmpegAvailable);
    if (resolution.isBlocked()) {
      const QString message = DownloadConfigs::policyBlockMessage(*resolution.blockReason);
      snack(Tone::warning, message);
      co_return DownloadStartResult::failedWith(message);
    }
    // The resolved configuration replaces the caller's for everything that follows: the folder
    // override, the archive key and the request itself.
    config = resolution.config;
  }

  // ---- Wi-Fi only ----
  if (settings.wifiOnlyMode) {
    // Only this branch reads the medium; with the setting off, an unknown connection does not hold
    // up a start.
    const NetworkMedium medium =
        ports_.conditions ? ports_.conditions->networkMedium() : QualityStart::currentNetworkMedium();
    if (!mayGoOn()) co_return DownloadStartResult::cancelledResult();
    if (!QualityStart::allowsWifiOnly(medium)) {
      // A medium nobody can tell might be a metered line: refuse, and say that this is why.
      const bool unknown = homeStarterIsMediumUnknown(medium);
      if (unknown) {
        core::appLogger.warning(
            QStringLiteral("[Download] The connection's medium is unknown; Wi-Fi only counts it as not Wi-Fi"));
      }
      const QString message =
          unknown ? l10n::AppLocalizations::wifiOnlyConnectionUnknown() : l10n::AppLocalizations::wifiOnlyNotOnWifi();
      snack(Tone::warning, message);
      co_return DownloadStartResult::failedWith(message);
    }
  }

  // ---- the folder ----
  // The library brand files into the Library Root, confirmed first: a preset folder of the start
  // wins, else the batch's collection or the collection destination. Other brands use the plain
  // folder; the vault's marker is no override.
  const std::shared_ptr<StartFolders> folders = ports_.folders;
  const QString systemDownloads = folders ? folders->systemDownloads()
                                          : QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  const QString documents = folders ? folders->documents()
                                    : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The configuration's folder is looked at first and the base path only when that gives none. The
  // library branch alone uses this value; the plain branch hands both raw overrides to
  // candidateFolder.
  std::optional<QString> ownFolder =
      QualityStart::normalizeFolderOverride(config ? config->savePathOverride : std::nullopt);
  if (!ownFolder) ownFolder = QualityStart::normalizeFolderOverride(options.basePathOverride);
  // The vault's inbox folder is the file's folder: never the library's, no per-site folder.
  const std::shared_ptr<StartLibrary> filing = ports_.library;
  // All three must hold: no vault, a brand that files, and a library port. If one is missing the
  // start falls back to the vault's or the plain folder.
  const bool libraryFiles = !vault && brand().traits().libraryFiling && filing;
  // Handed to the use case with the new download. It stays empty for vault and plain starts, and
  // for a preset folder that is not the collection destination's.
  std::optional<downloads::LibraryOrganizationScope> organization;
  QString targetFolder;
  if (vault) {
    targetFolder = vault->folder;
  } else if (libraryFiles) {
    const std::shared_ptr<IntakeQuestions> questions = ports_.questions;
    // When the question cannot be asked, the root counts as confirmed; a user who says no cancels
    // the start without a message.
    const bool confirmed =
        canAsk(questions, IntakeQuestions::Question::libraryRoot) ? co_await questions->confirmLibraryRoot() : true;
    if (!*alive || !confirmed || !mayGoOn()) co_return DownloadStartResult::cancelledResult();
    // A batch's collection outranks a preset folder: with both given, the branch below asks the
    // library for the batch's folder.
    if (ownFolder && !options.organization) {
      targetFolder = *ownFolder;
      // The quick sheet hands on the folder it showed: when that is the collection destination's
      // own folder, the download is filed into that collection as a start without one would be.
      const core::Result<library::LibraryStartFolder> collection = co_await filing->folder(nullptr);
      if (!*alive || !mayGoOn()) co_return DownloadStartResult::cancelledResult();
      // The two are compared as cleaned paths, so "/media/Clips/" and "/media/./Clips" match. The
      // comparison is on text only: links are not resolved and case counts. A failed lookup is no
      // error here, because the user's folder is already chosen; the download then simply records
      // no collection.
      if (collection.isSuccess() && !collection.dataOrThrow().folder.isEmpty() &&
          QDir::cleanPath(collection.dataOrThrow().folder) == QDir::cleanPath(*ownFolder)) {
        organization = collection.dataOrThrow().organization;
      }
    } else {
      // Null is passed when no batch files into a collection, which asks for the collection
      // destination. Here a failure does end the start, as there is no other folder to use.
      const core::Result<library::LibraryStartFolder> folder = co_await filing->folder(options.organization);
      if (!*alive) co_return DownloadStartResult::cancelledResult();
      if (folder.isFailure()) {
        core::appLogger.warning(QStringLiteral("The library's download folder is unavailable"),
                                folder.exceptionOrNull());
        const QString message = l10n::AppLocalizations::homeSaveLocationMissing();
        snack(Tone::error, message);
        co_return DownloadStartResult::failedWith(message);
      }
      targetFolder = folder.dataOrThrow().folder;
      organization = folder.dataOrThrow().organization;
    }
  } else {
    targetFolder = QualityStart::candidateFolder(config ? config->savePathOverride : std::nullopt,
                                                 options.basePathOverride, settings.downloadPath, systemDownloads,
                                                 documents);
  }
  // Covers all three branches before anything is created on disk for a plain or library start.
  if (!mayGoOn()) co_return DownloadStartResult::cancelledResult();

  const downloads::DownloadPathSuggestionService paths;
  // Computed for any start but used only when perPlatform is true.
  const QString subfolder =
      paths.suggestSubdirectory(core::PlatformDetector::detectPlatform(info.url), quality.mediaType);
  // A collection's folder is the file's folder: no per-site folder below it.
  const bool perPlatform = !vault && !libraryFiles && brand().traits().platformSubfolders && settings.usePlatformSubfolders;
  // The vault's inbox folder was already made by inboxFolder(), so it is passed through as it is;
  // other folders are resolved and created now.
  const core::Result<QString> prepared = vault ? core::Result<QString>::success(vault->folder)
                                               : co_await paths.resolveAndCreate(targetFolder, subfolder, perPlatform, &brand());
  // Tests only `alive`, so a folder that could not be prepared is still reported as a failure to a
  // caller that has stopped meanwhile.
  if (!*alive) co_return DownloadStartResult::cancelledResult();
  if (prepared.isFailure()) {
    core::appLogger.warning(QStringLiteral("Save folder could not be prepared: ") + targetFolder,
                            prepared.exceptionOrNull());
    const QString message = l10n::AppLocalizations::downloadPathPermissionError();
    snack(Tone::error, message);
    co_return DownloadStartResult::failedWith(message);
  }
  const QString savePath = prepared.dataOrThrow();
  if (!mayGoOn()) co_return DownloadStartResult::cancelledResult();
  if (folders) {
    // Asked about the final path, after any subfolder was added, and only once it exists. The stop
    // test comes before the refusal is shown, so a cancelled start brings up no message.
    const std::optional<QString> refusal = co_await folders->refuse(savePath, quality);
    if (!mayGoOn()) co_return DownloadStartResult::cancelledResult();
    if (refusal) {
      snack(Tone::error, *refusal);
      co_return DownloadStartResult::failedWith(*refusal);
    }
  }

  // ---- cookies ----
  // The file holds the user's sign-in cookies: it goes on every way out of here, unless the new
  // download's run takes it over.
  struct CookiesFileRelease {
    // Works by scope: the destructor runs when the coroutine leaves, by return or by exception. An
    // empty downloadId tells the release that no download took the file over. With no path or no
    // release function it does nothing.
    std::function<void(const QString&, std::optional<qint64>)> release;
    std::optional<QString> path;
    std::optional<qint64> downloadId;
    ~CookiesFileRelease() {
      if (path && release) release(*path, downloadId);
    }
  } cookiesRelease;
  std::optional<QString> cookiesFile;
  const std::shared_ptr<StartCookies> cookieSource = ports_.cookies;
  if (cookieSource) {
    // Cookies are optional: a lookup that throws is logged and the start goes on without a file.
    try {
      cookiesFile = co_await cookieSource->fileForUrl(info.url);
      if (cookiesFile) core::appLogger.debug(QStringLiteral("🍪 [Download] Using cookies: ") + *cookiesFile);
    } catch (...) {
      core::appLogger.debug(QStringLiteral("🍪 [Download] No cookies available: "), core::exceptionFromCurrent());
      cookiesFile.reset();
    }
  }
  if (cookieSource) {
    // The lambda owns a reference to the cookie source, so the file can still be given up after
    // the starter and its ports are gone.
    cookiesRelease.release = [cookieSource](const QString& path, std::optional<qint64> downloadId) {
      cookieSource->release(path, downloadId);
    };
  }
  // Has to stand before the stop test on the next line; otherwise a start cancelled during the
  // lookup would leave the file behind.
  cookiesRelease.path = cookiesFile;
  if (!mayGoOn()) co_return DownloadStartResult::cancelledResult();

  // ---- the request ----
  const auto containerWarning = std::make_shared<std::optional<QString>>();
  QualityStart::RequestInputs inputs;
  inputs.info = info;
  inputs.quality = quality;
  inputs.savePath = savePath;
  inputs.forceStartPaused = options.forceStartPaused;
  inputs.describedByRun = options.describedByRun;
  inputs.keepDuplicate = options.keepDuplicate;
  inputs.transfer.proxyUrl = proxyRoute.proxyUrl;
  // Read at this moment, so the request carries the limit in force when it is built.
  inputs.transfer.speedLimitBytes = ports_.queue ? ports_.queue->speedLimitBytes() : std::nullopt;
  inputs.cookies.file = cookiesFile;
  inputs.cookies.fromBrowser = cookieSource ? cookieSource->fromBrowser() : std::nullopt;
  inputs.cookies.fromBrowserFallbackChain = cookieSource ? cookieSource->fromBrowserFallbackChain() : QStringList();
  // The text goes into a shared holder rather than a local of this coroutine, so the callback
  // stays valid for as long as somebody keeps it. A second warning replaces the first.
  inputs.onContainerChangeWarning = [containerWarning](const QString& text) { *containerWarning = text; };
  inputs.vaultReservationId = vault ? std::optional<QString>(vault->reservationId) : std::nullopt;
  // No archive file beside a vault download: it would keep the link in the clear next to it.
  if (settings.extras.archiveEnabled && !vault) {
    // Built from the resolved configuration, so the archive's suffix follows the policy's choices
    // and not what the caller first passed.
    const downloads::DownloadIntentKey key = downloads::DownloadIntentKey::fromRequest(
        config, settings.audioCodecPreference, settings.containerFormatPreference, quality, info);
    inputs.archiveFile = QualityStart::archiveFile(savePath, brand().brandWord(), key.archiveSuffix());
  }
  // The current downloads weigh in on the number; without a queue an empty list is used.
  inputs.transfer.numSegments = downloads::AdaptiveSegmentService::resolveNumSegments(
      settings.adaptiveSegments, settings.maxSegments,
      ports_.queue ? ports_.queue->downloads() : QList<downloads::DownloadEntity>());

  // The message shown gets the general error prefix, while the result carries the bare text, as in
  // the failure branch at the end.
  if (!useCase) {
    const QString message = QualityStart::failureMessage(QStringLiteral("The download service is not available."));
    core::appLogger.error(QStringLiteral("Download start failed: no start use case"));
    snack(Tone::error, l10n::AppLocalizations::commonError() + QStringLiteral(": ") + message);
    co_return DownloadStartResult::failedWith(message);
  }
  if (const std::shared_ptr<StartQueue> queue = ports_.queue) {
    co_await queue->ready();
    // The last point at which a start can be stopped. Once the use case is called, its outcome is
    // reported as it is, even if canContinue turns false meanwhile.
    if (!mayGoOn()) co_return DownloadStartResult::cancelledResult();
  }
  // The request describes the transfer, the context what the new download belongs to: its source,
  // its collection and its playlists.
  const core::Result<downloads::DownloadEntity> started =
      co_await useCase->call(QualityStart::buildRequest(inputs, config, settings),
                             downloads::DownloadCreationContext{options.sourceIdentity, organization, options.playlistContexts});
  const bool stillMounted = *alive && mounted();

  if (started.isSuccess()) {
    core::appLogger.info(QStringLiteral("Download started successfully"));
    const downloads::DownloadEntity& record = started.dataOrThrow();
    // Set even when the door is closed, since the download exists either way. With id 7 the guard
    // calls release(path, 7) and the file stays for that run; with id 0 it calls release(path,
    // none), and the result reports a start without an id.
    if (record.id > 0) cookiesRelease.downloadId = record.id;
    if (stillMounted) {
      track(QStringLiteral("download_entry"),
            {{QStringLiteral("entry_point"), ports_.screen.entryPoint},
             {QStringLiteral("download_key"), downloads::buildDownloadTelemetryKey(record.createdAt, record.id)}});
      // Shown here and also returned in the result, so a caller gets the text even when the door
      // is gone.
      if (*containerWarning) snack(Tone::warning, **containerWarning);
    }
    co_return DownloadStartResult::startedWith(record.id > 0 ? std::optional<qint64>(record.id) : std::nullopt,
                                               *containerWarning);
  }
  const core::ExceptionPtr error = started.exceptionOrNull();
  core::appLogger.error(QStringLiteral("Download start failed"), error);
  const QString message = QualityStart::failureMessage(core::readableMessage(error));
  if (stillMounted) snack(Tone::error, l10n::AppLocalizations::commonError() + QStringLiteral(": ") + message);
  co_return DownloadStartResult::failedWith(message);
}

// Starts the outputs strictly one after the other and returns true when at least one started, so
// true does not mean that all did. Details of single outputs reach the caller through onResult.
QCoro::Task<bool> DownloadStarter::startDownloadWithConfig(downloads::VideoInfo info,
                                                              downloads::DownloadConfig config,
                                                              core::ProxyRouteSnapshot proxyRoute,
                                                              std::optional<settings::SettingsState> settings,
                                                              ConfigStartOptions options) {
  const std::shared_ptr<bool> alive = alive_;
  // A TikTok post with several outputs and a library folder wanted goes into a collection of its
  // own, unless an outer caller already files into one.
  if (options.tiktokOptions && options.tiktokOptions->createLibraryFolder && config.selectedQualities.size() > 1 &&
      !options.organization && ports_.library && ports_.library->organizesTikTokPosts()) {
    ConfigStartOptions inner = options;
    // Keeps the nested call from entering this branch again, even if the organizer passes a null
    // scope.
    inner.tiktokOptions->createLibraryFolder = false;
    DownloadStarter* self = this;
    // Everything is captured by value because the organizer may run this later; only `self` is a
    // raw pointer, and it is used after `alive` was tested. Captures live in the closure and not
    // in the coroutine's frame, so they are copied into the nested call's parameters instead of
    // being read after the wait.
    auto start = [self, alive, info, config, proxyRoute, settings,
                  inner](std::shared_ptr<library::LibraryOrganizationScope> scope) -> QCoro::Task<bool> {
      if (!*alive) co_return false;
      ConfigStartOptions scoped = inner;
      scoped.organization = std::move(scope);
      co_return co_await self->startDownloadWithConfig(info, config, proxyRoute, settings, std::move(scoped));
    };
    const std::shared_ptr<StartLibrary> filing = ports_.library;
    const core::Result<bool> organised = co_await filing->organizeTikTokPost(
        info, int(config.selectedQualities.size()), *options.tiktokOptions, std::move(start));
    // The nested call's answer is passed on unchanged. A failed filing ends the whole start; the
    // outputs are not started outside the collection instead.
    if (organised.isSuccess()) co_return organised.dataOrThrow();
    core::appLogger.error(QStringLiteral("TikTok post could not be filed into its library folder"),
                          organised.exceptionOrNull());
    if (*alive && mounted()) {
      snack(Tone::error, l10n::AppLocalizations::commonError() + QStringLiteral(": ") +
                             QualityStart::failureMessage(core::readableMessage(organised.exceptionOrNull())));
    }
    co_return false;
  }
  // A TikTok post's source identity comes with its subsystem; until then its outputs start like
  // any other configuration.
  const settings::SettingsState startSettings =
      settings ? *settings
               : (ports_.conditions ? ports_.conditions->currentSettings() : settings::SettingsState{});
  const qsizetype total = config.selectedQualities.size();
  // A configuration without qualities starts nothing, and no message is shown.
  if (total == 0) co_return false;
  // Decides the dispatch hold, the paused creation and the start-now pass below. A TikTok link
  // with three qualities gives true; one quality, or three from another site, gives false.
  const bool multiOutputPost =
      core::PlatformDetector::detectPlatform(info.url) == core::VideoPlatform::tiktok && total > 1;
  // The vault's marker stays: every start of the configuration goes into the vault.
  const std::optional<QString> basePath =
      QualityStart::targetsVault(std::nullopt, options.basePathOverride)
          ? options.basePathOverride
          : QualityStart::normalizeFolderOverride(options.basePathOverride);

  // The hold keeps the queue from dispatching the first output before the last exists; it is
  // released on every way out.
  struct DispatchHold {
    std::function<void()> end;
    ~DispatchHold() {
      if (end) end();
    }
    void release() {
      // Empties `end` before calling it, so the destructor finds nothing to do after an explicit
      // release and each begin is matched by one end.
      if (end) std::exchange(end, nullptr)();
    }
  } hold;
  if (multiOutputPost && ports_.queue) {
    ports_.queue->beginDispatchHold();
    // Holds its own reference to the queue, so the hold is ended even if the starter disappears
    // between two outputs.
    hold.end = [queue = ports_.queue] { queue->endDispatchHold(); };
  }

  int startedCount = 0;
  int failedCount = 0;
  QList<qint64> createdIds;
  bool stopped = false;
  qsizetype outputIndex = 0;
  for (const downloads::Quality& quality : config.selectedQualities) {
    if (options.canContinue && !options.canContinue()) {
      stopped = true;
      break;
    }
    QualityStartOptions single;
    single.basePathOverride = basePath;
    single.canContinue = options.canContinue;
    // Outputs of such a post are created paused; with forceStartNow they are started by id after
    // the loop.
    single.forceStartPaused = multiOutputPost;
    single.organization = options.organization;
    // Reservations are matched by position. With three qualities and two ids, the first two
    // outputs use theirs and the third reserves its own.
    if (outputIndex < options.vaultReservationIds.size()) single.vaultReservationId = options.vaultReservationIds.at(outputIndex);
    // Advanced before the start is awaited, so an output that throws and is skipped by `continue`
    // does not shift the reservations of those after it.
    ++outputIndex;
    std::optional<DownloadStartResult> result;
    try {
      result = co_await startDownloadWithQuality(info, quality, config, proxyRoute, startSettings, single);
      if (options.onResult) options.onResult(*result);
    } catch (...) {
      const core::ExceptionPtr error = core::exceptionFromCurrent();
      if (options.onResult) options.onResult(DownloadStartResult::failedWith(core::readableMessage(error)));
      core::appLogger.error(QStringLiteral("Failed to start download for ") + quality.qualityText, error);
      // A throwing output counts as failed and the loop moves on to the next quality.
      ++failedCount;
      continue;
    }
    if (!*alive || !mounted()) {
      hold.release();
      co_return startedCount > 0;
    }
    // A stop while this start ran: the attempt is reported but not counted.
    if (options.canContinue && !options.canContinue()) {
      stopped = true;
      break;
    }
    // A result that is not started counts as failed here, a cancelled one included, as long as the
    // caller itself has not stopped.
    if (result->started) {
      ++startedCount;
      // Only ids that startNow() can use later are kept; a started record without an id still
      // counts as started.
      if (multiOutputPost && result->downloadId) createdIds.append(*result->downloadId);
    } else {
      ++failedCount;
    }
  }
  // Ends the hold before startNow() is asked, not at the end of the method, where the destructor
  // would do it.
  hold.release();
  // After a stop neither the start-now pass nor the summary runs, but outputs already started
  // still make the answer true.
  if (stopped || (options.canContinue && !options.canContinue())) co_return startedCount > 0;

  if (multiOutputPost && options.forceStartNow && ports_.queue) {
    const std::shared_ptr<StartQueue> queue = ports_.queue;
    for (const qint64 id : createdIds) {
      // A refusal is only logged: the download exists and stays in startedCount.
      const bool accepted = co_await queue->startNow(id);
      if (!*alive) co_return startedCount > 0;
      if (!accepted) core::appLogger.warning(QStringLiteral("[Download] Start now was refused for %1").arg(id));
    }
  }

  // The summary is for several outputs; a single one has already shown its own message where it
  // failed. With three outputs of which one failed, the toast is built from 2 started, 3 in total
  // and 1 failed.
  if (total > 1 && *alive && mounted() && ports_.screen.feedback) {
    if (failedCount == 0) {
      // Passed as a function so the text can be built again in a new language; the counts are
      // captured by value because the toast outlives this coroutine.
      ports_.screen.feedback->showToast(Tone::success, [startedCount] {
        const QString unit =
            startedCount == 1 ? l10n::AppLocalizations::homeFile() : l10n::AppLocalizations::homeFiles();
        return l10n::AppLocalizations::homeStartedDownloading(startedCount, unit);
      });
    } else {
      ports_.screen.feedback->showToast(Tone::warning, [startedCount, total, failedCount] {
        return l10n::AppLocalizations::downloadsStartedPartial(startedCount, total, failedCount);
      });
    }
  }
  co_return startedCount > 0;
}

}  // namespace app::intake
