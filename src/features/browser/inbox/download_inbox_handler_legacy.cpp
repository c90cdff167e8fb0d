// Older-style requests of the download inbox: a media or page address with the browser's request
// context. The context is checked before anything runs, the address chosen, the context recorded
// for the engines, and the address analysed and started (or, for a manifest only a one-time POST
// yields, started at once). The producer hears "processing" and, when the start fails, a final
// refusal.

#include "core/config/brand_config.h"
#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/browser/data/services/browser_direct_request_vault.h"
#include "features/browser/domain/entities/browser_header_lists.h"
#include "features/browser/domain/services/browser_preset_download_defaults.h"
#include "features/browser/inbox/download_inbox_roads.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/domain/download_run_context.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/downloads/records/download_entity.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "features/vault/public/domain/vault_download_destination.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::browser {

using core::appLogger;
using inbox_roads::ClaimedRequest;
using Json = nlohmann::ordered_json;

// Named, so that they stay apart from the other units' helpers in a unity build.
namespace legacy_steps {

// Upper limit for the body of a one-time POST, counted in decoded bytes, not base64 characters. A
// body of exactly 1048576 bytes passes and one of 1048577 is refused; in base64 the largest
// allowed body is 1398104 characters long.
constexpr qsizetype kMaxOneShotBodyBytes = 1048576;

// Wraps a short code as a StateError, so that the steps below can end with `co_return failed(...)`
// and the caller logs the code like any other failure.
core::Result<void> failed(const QString& code) {
  return core::Result<void>::failure(database::StateError(code));
}

// Takes a null error as well, since a failed result may carry none; the log then gets an empty
// string.
QString errorText(const core::ExceptionPtr& error) { return error ? error->toString() : QString(); }

// Treats an explicit JSON null like an absent key, so callers have one null check to make. The
// pointer refers into `object` and is valid only as long as that document lives. On a value that
// is not an object, find() yields end(), so the answer is null there too.
const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// A text field: absent or null is `fallback`; another type is none.
std::optional<QString> textField(const Json& object, const char* key, const QString& fallback) {
  // Three outcomes: with the fallback "page", a missing "kind" gives "page", "kind": "hls" gives
  // "hls", and "kind": 5 gives none, which runLegacy turns into a refusal of the whole request.
  const Json* value = member(object, key);
  if (!value) return fallback;
  if (!value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

// The address a tool is given: an absolute http(s) URL with a host, nothing else.
bool isWebAddress(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// Turns the header list into the map type that the referer holder takes.
downloads::SniffHeaders sniffHeadersOf(const BrowserHeaderList& headers) {
  downloads::SniffHeaders map;
  for (const auto& [name, value] : headers) map.insert(name, value);
  return map;
}

// The match is exact and case-sensitive: "hls" gives a hint, "HLS" gives none.
// startOneShotAdaptiveDownload refuses a request without a hint before it decodes the body.
std::optional<engines::relay::AdaptiveManifestHint> manifestHintOf(const QString& kind) {
  if (kind == u"hls") return engines::relay::AdaptiveManifestHint::hls;
  if (kind == u"dash") return engines::relay::AdaptiveManifestHint::dash;
  if (kind == u"f4m") return engines::relay::AdaptiveManifestHint::f4m;
  return std::nullopt;
}

// What legacyContext accepted from one request. It is filled step by step and handed out only when
// each check has passed, so the later steps do not validate these fields again.
struct LegacyContext {
  // After legacyContext this is the list the cookie scoping handed back when the address has an
  // origin, not necessarily the list the browser sent.
  BrowserHeaderList sensitiveHeaders;
  BrowserHeaderScopes scopes;
  // Set only for adaptive kinds; its presence sends the request to startOneShotAdaptiveDownload
  // instead of the analysis.
  std::optional<BrowserSensitiveRequest> sensitiveRequest;
  // Goes two ways: as a file to the analysis, and as text to the start call and the request vault.
  std::optional<QString> cookieText;
  // Built last, from the plain headers, the scoped ones that apply to the address, and the
  // sensitive ones.
  BrowserHeaderList requestHeaders;
};

// Reads and checks the browser's context without side effects of its own: the first failing step
// ends it with that step's error and no partial context leaves. The order matters, because the
// scope and cookie checks need the parsed headers, and the merged header list needs the values
// left after cookie scoping.
core::Result<LegacyContext> legacyContext(const Json& json, const QString& url, const QString& pageUrl,
                                          const QString& kind, bool hasOrigin) {
  using R = core::Result<LegacyContext>;
  LegacyContext context;
  core::Result<BrowserHeaderList> sensitive = DownloadInboxHandler::sensitiveHeadersForPayload(member(json, "sensitiveHeaders"));
  if (sensitive.isFailure()) return R::failure(sensitive.exceptionOrNull());
  context.sensitiveHeaders = std::move(sensitive).dataOrThrow();
  const Json* scopeValue = member(json, "requestHeaderScopes");
  // A missing scope field is passed on as a JSON null, because this parser takes a reference where
  // its neighbours take a pointer.
  core::Result<BrowserHeaderScopes> scopes = DownloadInboxHandler::requestHeaderScopesForPayload(scopeValue ? *scopeValue : Json());
  if (scopes.isFailure()) return R::failure(scopes.exceptionOrNull());
  context.scopes = std::move(scopes).dataOrThrow();
  core::Result<std::optional<BrowserSensitiveRequest>> oneShot =
      DownloadInboxHandler::sensitiveRequestForPayload(member(json, "sensitiveRequest"));
  if (oneShot.isFailure()) return R::failure(oneShot.exceptionOrNull());
  context.sensitiveRequest = std::move(oneShot).dataOrThrow();
  // A one-time request only makes sense for a manifest, so with a kind such as "page" the whole
  // context is refused rather than the extra field ignored.
  if (context.sensitiveRequest && !DownloadInboxHandler::isAdaptiveKind(kind)) {
    return R::failure(database::FormatException(QStringLiteral("sensitive_request_kind_invalid")));
  }
  const core::Result<void> scoped =
      DownloadInboxHandler::validateLegacyRequestHeaderScopes(url, kind, context.sensitiveHeaders, context.scopes);
  if (scoped.isFailure()) return R::failure(scoped.exceptionOrNull());
  const Json* cookies = member(json, "cookies");
  const core::Result<void> exclusive = DownloadInboxHandler::validateCookieContextExclusivity(
      cookies, context.sensitiveRequest.has_value(), context.sensitiveHeaders, context.scopes);
  if (exclusive.isFailure()) return R::failure(exclusive.exceptionOrNull());
  // Either address is enough: a YouTube page with a media address on another host still counts.
  // The payload's cookies are then left out of the context; runLegacy repeats this test before it
  // writes a cookies file.
  const bool youtube = DownloadInboxHandler::isYoutube(pageUrl) || DownloadInboxHandler::isYoutube(url);
  if (cookies && !youtube) context.cookieText = DownloadInboxHandler::netscapeCookies(*cookies);
  // Scoping ties the cookies to the origin of `url`, so it is skipped when there is none. All
  // three values are taken back together, since the call returns them as one set; keeping an old
  // one beside two new ones would mix the two states.
  if (hasOrigin) {
    core::Result<BrowserSessionCredentials> credentials = BrowserSessionCookieVault::scopeCookieHeaderForYtDlp(
        BrowserSessionCredentials{context.cookieText, context.sensitiveHeaders, context.scopes}, url);
    if (credentials.isFailure()) return R::failure(credentials.exceptionOrNull());
    BrowserSessionCredentials taken = std::move(credentials).dataOrThrow();
    context.cookieText = std::move(taken.cookies);
    context.sensitiveHeaders = std::move(taken.sensitiveHeaders);
    context.scopes = std::move(taken.requestHeaderScopes);
  }
  // Must follow the scoping above, or the merged list would be built from headers that were since
  // replaced. The sensitive headers are laid on last, over the plain and the scoped ones.
  context.requestHeaders = DownloadInboxHandler::stringMap(member(json, "headers"));
  overlayHeaders(context.requestHeaders, BrowserSessionCookieVault::requestHeadersForUrl(context.scopes, url));
  overlayHeaders(context.requestHeaders, context.sensitiveHeaders);
  return R::success(std::move(context));
}

// "ck_<id>.txt" of this user only; none (logged) when it cannot be written.
QCoro::Task<std::optional<QString>> writeCookiesFile(ClaimedRequest request, std::optional<QString> cookieText) {
  // No cookies means no file. The caller cannot tell this from a failed write by the result; only
  // the failure leaves a warning in the log.
  if (!cookieText) co_return std::nullopt;
  const QString path = QDir(request.store.directory()).filePath(QStringLiteral("ck_") + request.id + QStringLiteral(".txt"));
  // The file work runs on a pool thread so that the event loop is not blocked. The lambda owns
  // copies of the path, the directory and the bytes, and so does not reach into the coroutine's
  // variables.
  const bool written = co_await QtConcurrent::run([path, directory = request.store.directory(), bytes = cookieText->toUtf8()] {
    if (!QDir().mkpath(directory)) return false;
    const QByteArray encoded = QFile::encodeName(path);
    // A leftover of an earlier run goes first: the new file must be this run's own.
    ::unlink(encoded.constData());
    // O_EXCL makes the open fail if something already has this name, and O_NOFOLLOW refuses a
    // symbolic link in its place. Mode 0600 is given at creation, so at no moment can another
    // ordinary user open the cookies.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    qsizetype done = 0;
    // write() may take fewer bytes than offered. With 5000 bytes and a first step of 4096, `done`
    // becomes 4096 and the next call offers the remaining 904. Empty text skips the loop and
    // leaves an empty file, which counts as written.
    while (done < bytes.size()) {
      const ssize_t step = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
      // A signal that interrupts the call before any byte was written is no failure; the same
      // range is offered again.
      if (step < 0 && errno == EINTR) continue;
      // Leaves `done` short of the size, which the check after the close reads as a failed write.
      if (step <= 0) break;
      done += step;
    }
    // close() can report a write error that was not visible earlier, so its result counts too. It
    // is called before the comparison, so the descriptor is released in either case.
    const bool closed = ::close(fd) == 0;
    // A partial cookies file is removed rather than handed to the engine, which would otherwise
    // read a cut-off list.
    if (done != bytes.size() || !closed) {
      ::unlink(encoded.constData());
      return false;
    }
    return true;
  });
  if (!written) {
    appLogger.warning(request.prefix + QStringLiteral(" cookies file write failed"));
    // A failed write does not stop the request: the analysis goes on without a cookies file.
    co_return std::nullopt;
  }
  co_return path;
}

// Where a download is saved and who files it. `managed` is true only for a Library destination;
// `collectionId` may be none even then.
struct SavePath {
  std::optional<QString> collectionId;
  bool managed = false;
  QString path;
};

// Chooses between two ways to a folder. In library mode the root must be confirmed and the Library
// names the destination, so `base` plays no part; otherwise the materializer works the folder out
// from the address, the media type and `base`. Both start functions use it, so the same rules hold
// for analysed and one-time downloads.
QCoro::Task<core::Result<SavePath>> resolveSavePath(const DownloadInboxServices& ref, const downloads::VideoInfo& info,
                                                    const downloads::Quality& quality, std::optional<QString> base) {
  using R = core::Result<SavePath>;
  const core::BrandConfig& brand = ref.files.brand ? *ref.files.brand : core::BrandConfig::current();
  const BrowserMaterializerDependencies& handoff = ref.handoff;
  // An explicit setting in the hand-off wins, also when it is false; the brand's trait decides
  // only when nothing was set.
  const bool library =
      handoff.library.libraryMode ? *handoff.library.libraryMode : brand.traits().libraryFiling;
  if (library) {
    const QString root = handoff.library.libraryRoot ? handoff.library.libraryRoot() : QString();
    // Without a callback to ask, the root counts as not confirmed, so library mode ends in the
    // refusal below instead of saving to an unconfirmed place.
    const core::Result<bool> confirmed = handoff.library.isLibraryRootConfirmed
                                             ? co_await handoff.library.isLibraryRootConfirmed(root)
                                             : core::Result<bool>::success(false);
    // The order of the tests matters: dataOrThrow() is reached only once the failure case is ruled
    // out.
    if (confirmed.isFailure() || !confirmed.dataOrThrow() || !handoff.library.resolveLibraryDestination) {
      co_return R::failure(core::AppException::download(QStringLiteral("Confirm the Library Root in Pelmor before downloading"),
                                                        std::nullopt, core::AnyValue(QStringLiteral("library_root_confirmation_required"))));
    }
    const std::optional<QString> collectionId =
        handoff.library.downloadCollectionDestination ? handoff.library.downloadCollectionDestination() : std::nullopt;
    core::Result<QString> destination = co_await handoff.library.resolveLibraryDestination(collectionId, root);
    if (destination.isFailure()) co_return R::failure(destination.exceptionOrNull());
    co_return R::success(SavePath{collectionId, true, std::move(destination).dataOrThrow()});
  }
  const BrowserDownloadIntentMaterializer paths(handoff);
  core::Result<QString> folder = co_await paths.resolveBrowserSavePath(info.url, quality.mediaType, std::move(base));
  if (folder.isFailure()) co_return R::failure(folder.exceptionOrNull());
  co_return R::success(SavePath{std::nullopt, false, std::move(folder).dataOrThrow()});
}

// Attaches an organization scope for managed paths, even when no collection was chosen: the scope
// is then present with an empty collection id. For a plain folder the scope stays unset.
downloads::DownloadCreationContext creationFor(const SavePath& save) {
  downloads::DownloadCreationContext creation;
  if (save.managed) {
    downloads::LibraryOrganizationScope organization;
    organization.collectionId = save.collectionId;
    creation.libraryOrganization = organization;
  }
  return creation;
}

// Fails for every way the analysis or the start ends without a download.
QCoro::Task<core::Result<void>> extractAndDownload(ClaimedRequest request, QString url, std::optional<QString> cookieFile,
                                                   LegacyContext context) {
  // `ref` and `prefix` refer into `request`, which the coroutine holds by value, so they stay
  // valid across each co_await.
  const DownloadInboxServices& ref = *request.ref;
  const QString& prefix = request.prefix;
  // One copy of the settings serves the whole run. If the user changes auto-start while the
  // analysis runs, the queue flag and the vault handling below still agree with each other.
  const settings::SettingsState settings = ref.files.settings ? ref.files.settings() : settings::SettingsState{};
  const settings::FormatPresetExtended preset = ref.handoff.configuration.activePreset
                                                    ? ref.handoff.configuration.activePreset()
                                                    : settings::FormatPresetExtended{};
  BrowserPresetDownloadDefaults defaults = BrowserPresetDownloadDefaults::resolve(preset, settings);
  // Both callbacks are checked before the analysis, so that no time is spent on an address that
  // could not be started afterwards.
  if (!ref.handoff.runs.analyse || !ref.handoff.runs.start)
    co_return failed(QStringLiteral("legacy_start_unavailable"));

  appLogger.info(prefix + QStringLiteral(" extracting Browser media"));
  downloads::ExtractVideoInfoOptions analysis;
  analysis.engine = settings.downloadEngine;
  analysis.proxyUrl = settings.proxyUrl;
  core::Result<downloads::VideoInfo> analysed = co_await ref.handoff.runs.analyse(url, cookieFile, analysis);
  if (analysed.isFailure()) {
    appLogger.warning(prefix + QStringLiteral(" extraction failed"), errorText(analysed.exceptionOrNull()));
    co_return core::Result<void>::failure(analysed.exceptionOrNull());
  }
  downloads::VideoInfo info = std::move(analysed).dataOrThrow();
  // `url` is the same target under which runLegacy stamped the page's details, so the lookups find
  // them here. The title is resolved again only if the holder knows one that is not blank; the
  // thumbnail only fills a gap and does not replace one the analysis found.
  if (const std::shared_ptr<downloads::DownloadRefererHolder>& holder = ref.handoff.runs.refererHolder) {
    const std::optional<QString> pageTitle = holder->lookupTitle(url);
    if (pageTitle && !pageTitle->trimmed().isEmpty()) info.title = holder->resolveExtractedTitle(url, info.title);
    const std::optional<QString> thumbnail = holder->lookupThumbnail(url);
    if (thumbnail && !thumbnail->isEmpty() && (!info.thumbnail || info.thumbnail->isEmpty())) info.thumbnail = thumbnail;
  }
  // Must come before first() below, which may not be called on an empty list.
  if (info.availableQualities.isEmpty()) {
    appLogger.warning(prefix + QStringLiteral(" no qualities"));
    co_return failed(QStringLiteral("legacy_no_qualities"));
  }
  // The options hold a plain pointer to `info`, so `info` has to outlive the resolve call. The
  // title and thumbnail changes above are already in it.
  BrowserPresetResolveOptions withInfo;
  withInfo.videoInfo = &info;
  defaults = BrowserPresetDownloadDefaults::resolve(preset, settings, withInfo);
  // Ends the request before a download exists, rather than starting one without the subtitles that
  // the preset asks for.
  if (defaults.preferredSubtitleUnavailable) {
    appLogger.warning(prefix + QStringLiteral(" preferred subtitle unavailable"));
    co_return failed(QStringLiteral("preferred_subtitle_unavailable"));
  }
  const downloads::Quality quality = info.availableQualities.first();
  // A preset aimed at the private vault names no folder here: hand-offs are never saved there.
  std::optional<QString> base = vault::VaultDownloadDestination::normalizeRuntimeOverride(defaults.saveLocation);
  core::Result<SavePath> saved = co_await resolveSavePath(ref, info, quality, std::move(base));
  if (saved.isFailure()) co_return core::Result<void>::failure(saved.exceptionOrNull());
  const SavePath save = std::move(saved).dataOrThrow();

  appLogger.info(prefix + QStringLiteral(" starting q=") + quality.qualityText);
  downloads::StartDownloadRequest start;
  start.info = info;
  start.quality = quality;
  start.savePath = save.path;
  start.geoBypass = settings.geoBypass;
  start.geoBypassCountry = settings.geoBypassCountry;
  start.proxyUrl = settings.proxyUrl;
  // With auto-start off the download is only created and queued. The vault step below depends on
  // this, since a queued download needs its context later.
  start.queueOnly = !settings.autoStartDownloads;
  // The text itself is passed, not the file path: runLegacy deletes the cookies file as soon as
  // this function has returned.
  start.cookiesNetscapeContent = context.cookieText;
  start.videoCodecPreference = defaults.videoCodecPreference;
  start.audioCodecPreference = defaults.audioCodecPreference;
  start.fpsPreference = defaults.fpsPreference;
  // The container comes straight from the settings, while the codecs and the frame rate above come
  // from the defaults resolved with the preset.
  start.containerFormatPreference = settings.containerFormatPreference;
  start.extras = settings::MediaExtrasOptions{};
  start.extras.subtitlesEnabled = defaults.subtitlesEnabled;
  start.extras.subtitlesLanguages = defaults.subtitlesLanguages;
  start.extras.subtitlesFormat = defaults.subtitlesFormat;
  start.extras.embedSubtitles = defaults.embedSubtitles;
  start.extras.includeAutoSubs = defaults.includeAutoSubs;
  start.extras.writeThumbnail = defaults.writeThumbnail;
  start.extras.embedThumbnail = defaults.embedThumbnail;
  start.extras.embedMetadata = defaults.embedMetadata;
  start.extras.embedChapters = defaults.embedChapters;
  start.autoSubsOnly = defaults.autoSubsOnly;
  start.requireSubtitles = defaults.requireSubtitles;
  const core::Result<downloads::DownloadEntity> started =
      co_await ref.handoff.runs.start(std::move(start), creationFor(save));
  if (started.isFailure()) {
    appLogger.warning(prefix + QStringLiteral(" download start failed"), errorText(started.exceptionOrNull()));
    co_return core::Result<void>::failure(started.exceptionOrNull());
  }
  // The vault entry is kept under this id, so the context can be stored only after the start has
  // created the download.
  const qint64 downloadId = started.dataOrThrow().id;

  // From here on the download exists. Only a context that the replay needs is stored, and a
  // failure to store it is treated differently for queued and started downloads.
  if (DownloadInboxHandler::legacyReplayContextNeedsVault(context.requestHeaders, context.cookieText, context.scopes)) {
    BrowserDirectRequestWriteOptions write;
    if (ref.handoff.runs.refererHolder) {
      const std::optional<QMap<QString, downloads::SniffHeaders>> byOrigin =
          ref.handoff.runs.refererHolder->lookupRequestHeadersByOrigin(url);
      // Tells the vault whether the holder has headers by origin for this address; an empty map
      // counts as none.
      write.originScopedHeaders = byOrigin && !byOrigin->isEmpty();
    }
    // A missing vault gives false here, the same as a failed write, so both take the same path
    // below.
    const bool stored = ref.files.directRequestVault &&
                        co_await ref.files.directRequestVault->write(
                            context.cookieText, downloadId, BrowserSessionCookieVault::sanitizeSensitiveHeaders(context.requestHeaders),
                            context.scopes, url, write);
    if (!stored && !settings.autoStartDownloads) {
      // A queued download without its context would later start without the page's session.
      if (ref.files.downloads) static_cast<void>(co_await ref.files.downloads->lifecycle()->deleteDownload(downloadId, true, true));
      co_return failed(QStringLiteral("legacy_request_context_not_persisted"));
    }
    // Reached without a stored context only when auto-start is on. The download has been started
    // with its cookies, so it is kept, and the warning says that a retry will lack the context.
    if (!stored) {
      appLogger.warning(QStringLiteral("%1 legacy retry context could not be persisted for %2").arg(prefix).arg(downloadId));
    } else if (settings.autoStartDownloads && ref.files.downloads) {
      // A download that already ended needs no replay context.
      const core::Result<downloads::DownloadEntity> row = co_await ref.files.downloads->rows()->getDownloadById(downloadId);
      // A row that cannot be read counts as ended, so its entry goes too. Any other status keeps
      // the entry, as a retry may still need it.
      const bool ended = row.isFailure() || row.dataOrThrow().status == downloads::DownloadStatus::completed ||
                         row.dataOrThrow().status == downloads::DownloadStatus::cancelled;
      if (ended) co_await ref.files.directRequestVault->remove(downloadId);
    }
  }
  appLogger.info(prefix + QStringLiteral(" download started"));
  co_return core::Result<void>::success();
}

// Starts a manifest download without the analysis: the title, platform and quality are made up
// here, and the decoded body travels with the start request. Invalid input ends it before the save
// path is asked for.
QCoro::Task<core::Result<void>> startOneShotAdaptiveDownload(ClaimedRequest request, QString url, QString title,
                                                             QString kind, QString bodyBase64,
                                                             std::optional<QString> cookieText) {
  const DownloadInboxServices& ref = *request.ref;
  const std::optional<engines::relay::AdaptiveManifestHint> hint = manifestHintOf(kind);
  if (!hint) co_return failed(QStringLiteral("sensitive_request_kind_invalid"));
  // Decoding stops at the first invalid character instead of skipping it, so a damaged body is
  // refused rather than sent in altered form.
  const auto decoded = QByteArray::fromBase64Encoding(bodyBase64.toLatin1(),
                                                      QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // The size is looked at only after a successful decode. The address must also have an origin, as
  // it is the one the body is posted to.
  if (!decoded || decoded.decoded.size() > kMaxOneShotBodyBytes || !DownloadInboxHandler::legacyOrigin(url)) {
    co_return failed(QStringLiteral("adaptive_post_body_invalid"));
  }
  // Shared because the start request gets a second reference, while this function keeps its own in
  // order to discard the request afterwards.
  auto oneShot = std::make_shared<downloads::AdaptiveOneShotRequest>();
  oneShot->method = QStringLiteral("POST");
  oneShot->url = url;
  oneShot->body = decoded.decoded;
  oneShot->manifestHint = hint;

  // A single stand-alone quality takes the place of an analysis result, so that the start call
  // receives the same kind of input as on the other path.
  downloads::Quality quality;
  quality.qualityText = QStringLiteral("Best Available");
  quality.size = QStringLiteral("Highest quality available");
  quality.encryptedUrl = QStringLiteral("ytdlp:best:mp4");
  quality.mediaType = settings::MediaType::video;
  quality.isVideoOnly = false;
  quality.isAudioOnly = false;
  downloads::VideoInfo info;
  info.url = url;
  // A title of spaces only counts as missing: "  " becomes "Browser stream", and " Clip " becomes
  // "Clip".
  info.title = title.trimmed().isEmpty() ? QStringLiteral("Browser stream") : title.trimmed();
  info.platform = QStringLiteral("browser");
  info.downloadMethod = QStringLiteral("ytdlp");
  info.isLive = false;
  info.availableQualities = {quality};

  // No preset is consulted on this path, so there is no base folder to pass.
  core::Result<SavePath> saved = co_await resolveSavePath(ref, info, quality, std::nullopt);
  if (saved.isFailure()) {
    oneShot->discard();
    co_return core::Result<void>::failure(saved.exceptionOrNull());
  }
  const SavePath save = std::move(saved).dataOrThrow();
  const settings::SettingsState settings = ref.files.settings ? ref.files.settings() : settings::SettingsState{};
  if (!ref.handoff.runs.start) co_return failed(QStringLiteral("adaptive_post_start_failed"));
  downloads::StartDownloadRequest start;
  start.info = info;
  start.quality = quality;
  start.savePath = save.path;
  start.geoBypass = settings.geoBypass;
  start.geoBypassCountry = settings.geoBypassCountry;
  start.proxyUrl = settings.proxyUrl;
  // A one-time POST cannot wait in the queue.
  start.queueOnly = false;
  start.cookiesNetscapeContent = std::move(cookieText);
  // Codecs, container and frame rate all come from the settings here; the extras keep their
  // default values.
  start.videoCodecPreference = settings.videoCodecPreference;
  start.audioCodecPreference = settings.audioCodecPreference;
  start.containerFormatPreference = settings.containerFormatPreference;
  start.fpsPreference = settings.fpsPreference;
  start.adaptiveOneShotRequest = oneShot;
  const core::Result<downloads::DownloadEntity> started =
      co_await ref.handoff.runs.start(std::move(start), creationFor(save));
  // Comes after the start has returned, whether it succeeded or not. `start` was moved away, so
  // this reference is the one left to discard through.
  oneShot->discard();
  if (started.isFailure()) {
    // Keeps the original error when there is one; a failure without an exception gets a code, so
    // that the log still names a cause.
    if (started.exceptionOrNull()) co_return core::Result<void>::failure(started.exceptionOrNull());
    co_return failed(QStringLiteral("adaptive_post_start_failed"));
  }
  appLogger.info(request.prefix + QStringLiteral(" one-shot adaptive download started"));
  co_return core::Result<void>::success();
}

using inbox_roads::acknowledge;

// Takes one claimed request from raw JSON to its final answer. Each early refusal acknowledges and
// returns; after "processing" the outcome is collected in one place, so that cleanup and the last
// answer follow whichever way the start went.
QCoro::Task<void> runLegacy(ClaimedRequest request) {
  const Json& json = *request.json;
  const QString& prefix = request.prefix;
  // Absent and mistyped fields part ways here: a missing "url" becomes empty text and is refused
  // below as "download_url_missing", while a number in its place is refused as
  // "payload_read_failed".
  const std::optional<QString> url = textField(json, "url", QString());
  const std::optional<QString> pageUrl = textField(json, "pageUrl", QString());
  const std::optional<QString> title = textField(json, "title", QString());
  const std::optional<QString> kind = textField(json, "kind", QStringLiteral("page"));
  if (!url || !pageUrl || !title || !kind) {
    appLogger.warning(QStringLiteral("%1 inbox read failed for %2").arg(prefix, request.id));
    co_await acknowledge(request, QStringLiteral("rejected"), QStringLiteral("payload_read_failed"));
    co_return;
  }
  // Both reach a tool's command line: nothing but a web address goes there.
  const bool pageUsable = !pageUrl->isEmpty() && *pageUrl != u"about:blank";
  if (url->isEmpty() || !isWebAddress(*url) || (pageUsable && !isWebAddress(*pageUrl))) {
    appLogger.warning(url->isEmpty() ? QStringLiteral("%1 inbox %2 has empty url").arg(prefix, request.id)
                                     : QStringLiteral("%1 inbox %2 has no web address").arg(prefix, request.id));
    co_await acknowledge(request, QStringLiteral("rejected"), QStringLiteral("download_url_missing"));
    co_return;
  }
  // May be none. legacyContext then skips the cookie scoping, and the check further down refuses
  // sensitive context that has no origin to belong to.
  const std::optional<QString> origin = DownloadInboxHandler::legacyOrigin(*url);

  core::Result<LegacyContext> checked = legacyContext(json, *url, *pageUrl, *kind, origin.has_value());
  if (checked.isFailure()) {
    appLogger.warning(prefix + QStringLiteral(" legacy header validation failed"), errorText(checked.exceptionOrNull()));
    co_await acknowledge(request, QStringLiteral("rejected"), QStringLiteral("sensitive_headers_invalid"));
    co_return;
  }
  LegacyContext context = std::move(checked).dataOrThrow();
  // Sent once the context has passed its checks and before the slow work, so the producer does not
  // wait for the analysis to hear anything.
  co_await acknowledge(request, QStringLiteral("processing"), QStringLiteral("extraction_started"));

  const QString target = DownloadInboxHandler::legacyTargetForPayload(*url, *pageUrl, *kind);
  const bool sensitive = !context.sensitiveHeaders.isEmpty() || !context.scopes.isEmpty() || context.sensitiveRequest;
  // Besides refusing the request, this guarantees that `origin` holds a value where it is
  // dereferenced below: that branch needs sensitive headers or a one-time request.
  if (sensitive && !origin) {
    co_await acknowledge(request, QStringLiteral("rejected"), QStringLiteral("sensitive_header_scope_invalid"));
    co_return;
  }

  const bool native = DownloadInboxHandler::isYtdlpNativeSite(*pageUrl) || DownloadInboxHandler::isYtdlpNativeSite(*url);
  // For a site yt-dlp handles natively nothing is stamped, unless the request is a one-time one.
  if ((context.sensitiveRequest || !native) && request.ref->handoff.runs.refererHolder) {
    // Stays none when nothing sensitive came along. Explicit scopes give one entry each; without
    // them the merged headers are filed under the single origin of the address.
    std::optional<QMap<QString, downloads::SniffHeaders>> byOrigin;
    if (!context.scopes.isEmpty()) {
      byOrigin.emplace();
      for (const auto& [scope, headers] : context.scopes) byOrigin->insert(scope, sniffHeadersOf(headers));
    } else if (!context.sensitiveHeaders.isEmpty() || context.sensitiveRequest) {
      byOrigin = QMap<QString, downloads::SniffHeaders>{{*origin, sniffHeadersOf(context.requestHeaders)}};
    }
    // Has to run before the analysis and the start, which look up the title, thumbnail and headers
    // under `target`. An unusable page address is replaced by the target itself.
    request.ref->handoff.runs.refererHolder->stamp(
        target, pageUsable ? *pageUrl : target, title->isEmpty() ? std::nullopt : std::optional<QString>(*title),
        context.requestHeaders.isEmpty()
            ? std::nullopt
            : std::optional<downloads::SniffHeaders>(sniffHeadersOf(context.requestHeaders)),
        false, byOrigin);
  }

  const bool youtube = DownloadInboxHandler::isYoutube(*pageUrl) || DownloadInboxHandler::isYoutube(*url);
  std::optional<QString> cookieFile;
  if (!youtube) cookieFile = co_await writeCookiesFile(request, context.cookieText);
  const Json* cookies = member(json, "cookies");
  // Logs the number of cookies and not their values; anything but an array counts as 0.
  appLogger.info(QStringLiteral("%1 credentials prepared cookies=%2")
                        .arg(prefix)
                        .arg(cookies && cookies->is_array() ? qsizetype(cookies->size()) : 0));

  // Declared outside the try block because a coroutine may not co_await inside a catch handler:
  // the handler only records the error, and the cleanup and the answer follow after it.
  core::Result<void> outcome = core::Result<void>::success();
  try {
    if (context.sensitiveRequest) {
      outcome = co_await startOneShotAdaptiveDownload(request, target, *title, *kind, context.sensitiveRequest->bodyBase64,
                                                      context.cookieText);
    } else {
      outcome = co_await extractAndDownload(request, target, cookieFile, context);
    }
  } catch (...) {
    outcome = core::Result<void>::failure(core::exceptionFromCurrent());
  }
  // Runs after success, failure and a caught exception alike, so the cookies do not stay on disk
  // once the start call has returned.
  if (cookieFile) {
    co_await QtConcurrent::run([path = *cookieFile] { QFile::remove(path); });
  }
  // On success no further answer is sent from here; "processing" was the last word.
  if (outcome.isFailure()) {
    appLogger.error(QStringLiteral("%1 failed for %2").arg(prefix, request.id),
                    outcome.exceptionOrNull() ? outcome.exceptionOrNull()->toString() : QString());
    // The producer gets a final word rather than "processing" for ever.
    co_await acknowledge(request, QStringLiteral("rejected"), QStringLiteral("materialization_failed"));
  }
}

}  // namespace legacy_steps

namespace inbox_roads {

// Not a coroutine itself: it moves the request into runLegacy, whose frame then owns it, and
// returns that task to the caller.
QCoro::Task<void> runLegacyRequest(ClaimedRequest request) { return legacy_steps::runLegacy(std::move(request)); }

}  // namespace inbox_roads

}  // namespace app::browser
