#include "features/browser/domain/services/browser_download_intent_materializer.h"

#include "features/browser/domain/entities/browser_header_lists.h"

#include "core/config/brand_config.h"
#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/browser/domain/entities/browser_download_envelope.h"
#include "features/browser/domain/services/browser_preset_download_defaults.h"
#include "features/browser/domain/services/browser_recipe_planner.h"
#include "features/downloads/public/data/retry_request_context.h"
#include "features/downloads/public/domain/download_run_context.h"
#include "features/downloads/public/domain/services/download_path_suggestion_service.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "features/vault/public/domain/vault_download_destination.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app::browser {

namespace {

using core::AppException;
using downloads::DownloadEntity;
using EntityResult = core::Result<DownloadEntity>;
using PlanResult = core::Result<BrowserDownloadMaterializationPlan>;

constexpr char kCookieFileHeader[] = "# Netscape HTTP Cookie File\n";
constexpr qsizetype kMaxInventoryCookieBytes = 131072;

constexpr QLatin1String kInventoryUnavailable{"preferred_subtitle_inventory_unavailable"};
constexpr QLatin1String kPreferredUnavailable{"preferred_subtitle_unavailable"};

PlanResult refusePlan(const QString& code) { return PlanResult::failure(database::StateError(code)); }

QString capabilityOf(BrowserRecipeKind kind) {
  switch (kind) {
    case BrowserRecipeKind::direct: return QStringLiteral("direct-download-v1");
    case BrowserRecipeKind::hls: return QStringLiteral("hls-download-v1");
    case BrowserRecipeKind::dash: return QStringLiteral("dash-download-v1");
    case BrowserRecipeKind::f4m: return QStringLiteral("f4m-download-v1");
    case BrowserRecipeKind::ytdlp: return QStringLiteral("ytdlp-format-v1");
    case BrowserRecipeKind::resolved: return QStringLiteral("resolved-media-v1");
  }
  return {};
}

std::optional<QString> manifestHintOf(BrowserRecipeKind kind) {
  switch (kind) {
    case BrowserRecipeKind::hls: return QStringLiteral("hls");
    case BrowserRecipeKind::dash: return QStringLiteral("dash");
    case BrowserRecipeKind::f4m: return QStringLiteral("f4m");
    default: return std::nullopt;
  }
}

// The last path segment of the source, or "browser_media".
QString sourceName(const QString& uri) {
  const QUrl parsed(uri);
  const QString path = parsed.path(QUrl::FullyDecoded);
  const QStringList segments = path.split(QLatin1Char('/'));
  // "/a/b" splits into "", "a", "b": a path without segments leaves nothing after the first.
  if (segments.size() < 2 || segments.last().isEmpty()) return QStringLiteral("browser_media");
  return segments.last();
}

QString stemOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.left(dot) : name;
}

QString planTitle(const BrowserDownloadEnvelope& envelope) {
  QString stem = core::FileUtils::sanitizeFilename(stemOf(sourceName(envelope.recipe.sourceUrl))).trimmed();
  if (stem.isEmpty()) stem = QStringLiteral("browser_media");
  const std::optional<QString>& title = envelope.recipe.title;
  if (title && !title->trimmed().isEmpty()) {
    const QString safe = core::FileUtils::sanitizeFilename(title->trimmed()).trimmed();
    if (!safe.isEmpty()) return safe;
  }
  return stem;
}

QString qualityLabelOf(const BrowserDownloadEnvelope& envelope) {
  const std::optional<QString>& label = envelope.recipe.qualityLabel;
  if (label && !label->trimmed().isEmpty()) return label->trimmed();
  if (envelope.selection.mode == BrowserSelectionMode::audio) return QStringLiteral("Audio");
  const std::optional<int> height = BrowserRecipePlanner::youtubeHeightForItag(envelope.recipe.videoFormatId);
  return height ? QString::number(*height) + QLatin1Char('p') : QStringLiteral("Best available");
}


downloads::SniffHeaders sniffHeadersOf(const BrowserHeaderList& headers) {
  downloads::SniffHeaders map;
  for (const auto& [name, value] : headers) map.insert(name, value);
  return map;
}

QMap<QString, downloads::SniffHeaders> sniffScopesOf(const BrowserHeaderScopes& scopes) {
  QMap<QString, downloads::SniffHeaders> map;
  for (const auto& [scope, headers] : scopes) map.insert(scope, sniffHeadersOf(headers));
  return map;
}

// Both parse and are the same resource once their fragments are emptied.
bool sameResource(const QString& a, const QString& b) {
  QUrl left(a, QUrl::StrictMode);
  QUrl right(b, QUrl::StrictMode);
  if (!left.isValid() || !right.isValid()) return false;
  left.setFragment(QString());
  right.setFragment(QString());
  return left == right;
}

// A preset pointing at the private vault names no folder of this path.
std::optional<QString> normalizeRuntimeOverride(const std::optional<QString>& saveLocation) {
  return vault::VaultDownloadDestination::normalizeRuntimeOverride(saveLocation);
}

bool libraryModeOf(const BrowserMaterializerDependencies& deps) {
  if (deps.library.libraryMode) return *deps.library.libraryMode;
  return core::BrandConfig::current().traits().libraryFiling;
}

// A fresh folder of this user only, holding ".cookies.txt" of this user only; removed whatever
// the action does. The cookie text is the page's session: nobody else may read it meanwhile.
class NetscapeCookieFolder final {
 public:
  NetscapeCookieFolder() = default;
  ~NetscapeCookieFolder() {
    if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
  }
  Q_DISABLE_COPY_MOVE(NetscapeCookieFolder)

  // The cookie file's path; fails with the format error "browser_cookie_snapshot_invalid" for a
  // text that is no cookie file, or with the system's reason.
  core::Result<QString> create(const QString& temporaryRoot, const QString& cookies) {
    const QByteArray bytes = cookies.toUtf8();
    if (bytes.isEmpty() || bytes.size() > kMaxInventoryCookieBytes || !bytes.startsWith(kCookieFileHeader) ||
        bytes.contains('\0')) {
      return core::Result<QString>::failure(database::FormatException(QStringLiteral("browser_cookie_snapshot_invalid")));
    }
    const QString root = temporaryRoot.isEmpty() ? QDir::tempPath() : temporaryRoot;
    QByteArray pattern = QFile::encodeName(QDir(root).filePath(BrowserDownloadIntentMaterializer::extractFolderPrefix() +
                                                                QStringLiteral("XXXXXX")));
    if (::mkdtemp(pattern.data()) == nullptr) return failure(QStringLiteral("Cannot create the cookie folder"));
    folder_ = QFile::decodeName(pattern);
    const QString path = QDir(folder_).filePath(QStringLiteral(".cookies.txt"));
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return failure(QStringLiteral("Cannot create the cookie file"));
    qsizetype written = 0;
    while (written < bytes.size()) {
      const ssize_t step = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
      if (step < 0 && errno == EINTR) continue;
      if (step <= 0) {
        ::close(fd);
        return failure(QStringLiteral("Cannot write the cookie file"));
      }
      written += step;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) return failure(QStringLiteral("Cannot write the cookie file"));
    return core::Result<QString>::success(path);
  }

 private:
  static core::Result<QString> failure(const QString& what) {
    return core::Result<QString>::failure(
        AppException::storage(what + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(')')));
  }

  QString folder_;
};

}  // namespace

const QStringList& BrowserDownloadIntentMaterializer::supportedCapabilities() {
  static const QStringList capabilities{
      QStringLiteral("direct-download-v1"), QStringLiteral("hls-download-v1"),   QStringLiteral("f4m-download-v1"),
      QStringLiteral("ytdlp-format-v1"),    QStringLiteral("dash-download-v1"),  QStringLiteral("adaptive-merge-v1"),
      QStringLiteral("resolved-media-v1"),  QStringLiteral("stream-copy-v1"),    QStringLiteral("fast-trim-v1"),
      QStringLiteral("exact-trim-v1")};
  return capabilities;
}

QString BrowserDownloadIntentMaterializer::extractFolderPrefix() {
  return core::BrandConfig::current().brandWord() + QStringLiteral("-browser-extract-");
}

BrowserDownloadIntentMaterializer::BrowserDownloadIntentMaterializer(BrowserMaterializerDependencies dependencies)
    : deps_(std::make_shared<const BrowserMaterializerDependencies>(std::move(dependencies))) {}

core::Result<BrowserDownloadMaterializationPlan> BrowserDownloadIntentMaterializer::planFor(
    const BrowserDownloadEnvelope& envelope) {
  const QStringList& required = envelope.requiredDownloaderCapabilities;
  for (const QString& capability : required) {
    if (!supportedCapabilities().contains(capability)) return refusePlan(QStringLiteral("runtime_incompatible:") + capability);
  }
  if (!required.contains(capabilityOf(envelope.recipe.kind)) || !required.contains(QStringLiteral("stream-copy-v1"))) {
    return refusePlan(QStringLiteral("recipe_capabilities_incomplete"));
  }
  const BrowserDownloadSelection& selection = envelope.selection;
  if (selection.operation != BrowserDownloadOperation::remux) return refusePlan(QStringLiteral("transcode_not_supported"));
  if (selection.targetVideoCodec || selection.targetAudioCodec) {
    return refusePlan(QStringLiteral("target_codec_not_supported"));
  }
  if (selection.trim) {
    const QString needed = selection.trim->accuracy == BrowserTrimAccuracy::exact ? QStringLiteral("exact-trim-v1")
                                                                                   : QStringLiteral("fast-trim-v1");
    if (!required.contains(needed)) return refusePlan(QStringLiteral("trim_capability_missing"));
  }
  const bool audio = selection.mode == BrowserSelectionMode::audio;
  const QStringList containers = audio ? QStringList{QStringLiteral("mp3"), QStringLiteral("m4a")}
                                       : QStringList{QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("webm")};
  if (!containers.contains(selection.container)) return refusePlan(QStringLiteral("container_mode_mismatch"));

  BrowserDownloadMaterializationPlan plan;
  plan.title = planTitle(envelope);
  plan.mediaType = audio ? settings::MediaType::audio : settings::MediaType::video;
  plan.qualityKey = BrowserRecipePlanner::qualityKey(envelope);
  plan.qualityLabel = qualityLabelOf(envelope);
  const std::optional<QString> retrySource = BrowserRecipePlanner::retrySourceUrl(envelope);
  plan.sourceUrl = retrySource.value_or(envelope.recipe.sourceUrl);
  plan.resolvedInfoJson = BrowserRecipePlanner::resolvedInfoJson(envelope);
  if (retrySource) plan.retryFormatSelector = BrowserRecipePlanner::retryFormatSelector(envelope);
  if (selection.trim) {
    plan.trimStart = std::chrono::milliseconds(selection.trim->startMs);
    plan.trimEnd = std::chrono::milliseconds(selection.trim->endMs);
  }
  return PlanResult::success(std::move(plan));
}

QString BrowserDownloadIntentMaterializer::rejectionCodeFor(const core::ExceptionPtr& error) {
  static const QStringList passed{QStringLiteral("wifi_only_required"), QStringLiteral("vault_unlock_required"),
                                  QStringLiteral("vault_capacity_exceeded"), QStringLiteral("insufficient_disk_space"),
                                  QStringLiteral("library_root_confirmation_required")};
  const core::AnyValue* data = nullptr;
  if (const auto* download = dynamic_cast<const core::DownloadException*>(error.get())) data = &download->data();
  if (const auto* network = dynamic_cast<const core::NetworkException*>(error.get())) data = &network->data();
  if (data && data->asString() && passed.contains(*data->asString())) return *data->asString();
  return QStringLiteral("materialization_not_queued");
}

QCoro::Task<core::Result<QString>> BrowserDownloadIntentMaterializer::resolveBrowserSavePath(
    QString uri, settings::MediaType mediaType, std::optional<QString> basePathOverride) const {
  return savePathWith(deps_, std::move(uri), mediaType, std::move(basePathOverride));
}

QCoro::Task<core::Result<QString>> BrowserDownloadIntentMaterializer::savePathWith(
    std::shared_ptr<const BrowserMaterializerDependencies> deps, QString uri, settings::MediaType mediaType,
    std::optional<QString> basePathOverride) {
  const settings::SettingsState settings = deps->configuration.settings();
  QString base = basePathOverride && !basePathOverride->isEmpty() ? *basePathOverride : settings.downloadPath;
  if (base.isEmpty()) {
    base = deps->folders.systemDownloadsFolder ? deps->folders.systemDownloadsFolder()
                                               : QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  }
  if (base.isEmpty()) {
    base = deps->folders.documentsFolder ? deps->folders.documentsFolder()
                                         : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  }
  const downloads::DownloadPathSuggestionService paths;
  const QString subfolder = paths.suggestSubdirectory(core::PlatformDetector::detectPlatform(uri), mediaType);
  co_return co_await paths.resolveAndCreate(base, subfolder, settings.usePlatformSubfolders);
}

QCoro::Task<core::Result<DownloadEntity>> BrowserDownloadIntentMaterializer::materialize(
    BrowserDownloadEnvelope envelope, std::optional<QString> cookies, BrowserHeaderScopes requestHeaderScopes,
    BrowserMaterializeOptions options) const {
  const std::shared_ptr<downloads::AdaptiveOneShotRequest> oneShot = options.adaptiveOneShotRequest;
  // A collaborator that throws fails this call; nothing escapes into the caller's loop.
  core::ExceptionPtr failure;
  try {
    EntityResult result =
        co_await run(deps_, std::move(envelope), std::move(cookies), std::move(requestHeaderScopes), std::move(options));
    if (!result.isFailure()) co_return std::move(result);
    failure = result.exceptionOrNull();
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  // A one-shot POST nobody replayed is dropped here; its body must not linger.
  if (oneShot) oneShot->discard();
  co_return EntityResult::failure(failure);
}

QCoro::Task<core::Result<DownloadEntity>> BrowserDownloadIntentMaterializer::run(
    std::shared_ptr<const BrowserMaterializerDependencies> deps, BrowserDownloadEnvelope envelope,
    std::optional<QString> cookies, BrowserHeaderScopes requestHeaderScopes, BrowserMaterializeOptions options) {
  const BrowserDownloadRecipe& recipe = envelope.recipe;

  // 1. The plan.
  const PlanResult planned = planFor(envelope);
  if (planned.isFailure()) co_return EntityResult::failure(planned.exceptionOrNull());
  const BrowserDownloadMaterializationPlan plan = planned.dataOrThrow();
  const bool audio = plan.mediaType == settings::MediaType::audio;

  // 2. A one-shot POST belongs to a manifest recipe of its own kind and address.
  if (options.adaptiveOneShotRequest) {
    const std::optional<QString> hint = manifestHintOf(recipe.kind);
    if (!hint || *hint != options.adaptiveOneShotManifestHint ||
        options.adaptiveOneShotRequest->url != recipe.sourceUrl) {
      co_return EntityResult::failure(database::StateError(QStringLiteral("adaptive_post_recipe_mismatch")));
    }
  }

  // 3. Settings.
  const settings::SettingsState settings = deps->configuration.settings();

  // 4. Scopes: the source's origin also carries the recipe's headers.
  BrowserHeaderScopes scopes = requestHeaderScopes;
  if (!scopes.isEmpty()) {
    const QString origin = downloads::requestOriginOf(recipe.sourceUrl);
    BrowserHeaderList merged = recipe.headers;
    qsizetype at = -1;
    for (qsizetype i = 0; i < scopes.size(); ++i) {
      if (scopes[i].first == origin) {
        at = i;
        break;
      }
    }
    if (at >= 0) {
      overlayHeaders(merged, scopes[at].second);
      scopes[at].second = merged;
    } else if (!origin.isEmpty()) {
      scopes.append({origin, merged});
    }
  }

  // 5. Headers: the recipe's, the scopes' for the source, then the sensitive ones.
  BrowserHeaderList headers = recipe.headers;
  overlayHeaders(headers, BrowserSessionCookieVault::requestHeadersForUrl(scopes, recipe.sourceUrl));
  overlayHeaders(headers, options.sensitiveHeaders);
  std::optional<QString> referer = headerValue(headers, QStringLiteral("referer"));
  if (!referer && recipe.pageUrl) referer = recipe.pageUrl;
  const bool hasContext = referer || !headers.isEmpty() || !scopes.isEmpty();

  // 6. Defaults of the active preset.
  const settings::FormatPresetExtended preset = deps->configuration.activePreset();
  BrowserPresetResolveOptions resolveOptions;
  resolveOptions.mediaAllowsSubtitles = !audio;
  resolveOptions.resolveSubtitlesInSingleYtDlpPass = recipe.kind == BrowserRecipeKind::ytdlp;
  BrowserPresetDownloadDefaults defaults = BrowserPresetDownloadDefaults::resolve(preset, settings, resolveOptions);

  // 7. The subtitle inventory, only of the very resource that is downloaded.
  if (defaults.needsSubtitleInventory) {
    const QString inventoryUrl = recipe.pageUrl.value_or(recipe.sourceUrl);
    if (!sameResource(inventoryUrl, plan.sourceUrl)) {
      co_return EntityResult::failure(AppException::download(kInventoryUnavailable));
    }
    std::optional<downloads::VideoInfo> analysed;
    // The analysis reads the registry; what this run put there for it goes again afterwards.
    bool stamped = false;
    if (hasContext && deps->runs.refererHolder) {
      const bool held = deps->runs.refererHolder->exactEntryFor(inventoryUrl).has_value();
      std::optional<QMap<QString, downloads::SniffHeaders>> byOrigin;
      if (!scopes.isEmpty()) byOrigin = sniffScopesOf(scopes);
      stamped = deps->runs.refererHolder
                    ->stamp(inventoryUrl, referer.value_or(inventoryUrl), plan.title, sniffHeadersOf(headers), false,
                            byOrigin)
                    .has_value() &&
                !held;
    }
    try {
      NetscapeCookieFolder folder;
      std::optional<QString> cookieFile;
      if (cookies) cookieFile = folder.create(deps->folders.temporaryFolder, *cookies).dataOrThrow();
      downloads::ExtractVideoInfoOptions analysis;
      analysis.engine = settings.downloadEngine;
      analysis.proxyUrl = settings.proxyUrl;
      analysis.stopOnLoginRequired = true;
      core::Result<downloads::VideoInfo> info = co_await deps->runs.analyse(inventoryUrl, cookieFile, analysis);
      if (info.isSuccess()) {
        analysed = std::move(info).dataOrThrow();
      } else {
        core::appLogger.warning(QStringLiteral("Browser subtitle inventory extraction failed"), info.exceptionOrNull());
      }
    } catch (...) {
      core::appLogger.warning(QStringLiteral("Browser subtitle inventory extraction failed"), core::exceptionFromCurrent());
    }
    if (stamped) deps->runs.refererHolder->remove(inventoryUrl);
    if (!analysed) co_return EntityResult::failure(AppException::download(kInventoryUnavailable));
    BrowserPresetResolveOptions withInfo;
    withInfo.videoInfo = &*analysed;
    defaults = BrowserPresetDownloadDefaults::resolve(preset, settings, withInfo);
  }

  // 8. A preset aimed at the private vault names no folder here.
  const std::optional<QString> saveOverride = normalizeRuntimeOverride(defaults.saveLocation);

  // 9.
  if (defaults.preferredSubtitleUnavailable) co_return EntityResult::failure(AppException::download(kPreferredUnavailable));

  // 10. The save folder.
  QString saveFolder;
  downloads::DownloadCreationContext creation;
  if (libraryModeOf(*deps)) {
    const QString root = deps->library.libraryRoot();
    const core::Result<bool> confirmed = co_await deps->library.isLibraryRootConfirmed(root);
    if (!confirmed.dataOrThrow()) {
      co_return EntityResult::failure(AppException::download(
          QStringLiteral("Confirm the Library Root in Pelmor before downloading"), std::nullopt,
          core::AnyValue(QStringLiteral("library_root_confirmation_required"))));
    }
    const std::optional<QString> collectionId = deps->library.downloadCollectionDestination();
    core::Result<QString> destination = co_await deps->library.resolveLibraryDestination(collectionId, root);
    if (destination.isFailure()) co_return EntityResult::failure(destination.exceptionOrNull());
    saveFolder = std::move(destination).dataOrThrow();
    downloads::LibraryOrganizationScope organization;
    organization.collectionId = collectionId;
    creation.libraryOrganization = organization;
  } else {
    core::Result<QString> folder =
        co_await savePathWith(deps, recipe.pageUrl.value_or(recipe.sourceUrl), plan.mediaType, saveOverride);
    saveFolder = std::move(folder).dataOrThrow();
  }

  // 11. The one quality.
  downloads::Quality quality;
  quality.qualityText = plan.qualityLabel;
  quality.size = QString();
  quality.encryptedUrl = plan.qualityKey;
  quality.mediaType = plan.mediaType;
  quality.vcodec = recipe.videoCodec;
  quality.acodec = recipe.audioCodec;
  quality.isVideoOnly = false;
  quality.isAudioOnly = audio;

  // 12. The video information.
  downloads::VideoInfo info;
  info.url = plan.sourceUrl;
  info.title = plan.title;
  info.platform = core::name(core::PlatformDetector::detectPlatform(recipe.pageUrl.value_or(recipe.sourceUrl)));
  info.downloadMethod = QStringLiteral("ytdlp");
  info.isLive = false;
  info.availableQualities = {quality};

  // 13. The sniffed context the run's requests carry.
  if (recipe.kind != BrowserRecipeKind::ytdlp && (plan.sourceUrl == recipe.sourceUrl || plan.resolvedInfoJson) &&
      hasContext && deps->runs.refererHolder) {
    std::optional<QMap<QString, downloads::SniffHeaders>> byOrigin;
    if (!scopes.isEmpty()) {
      byOrigin = sniffScopesOf(scopes);
    } else if (!options.sensitiveHeaders.isEmpty()) {
      byOrigin = QMap<QString, downloads::SniffHeaders>{
          {downloads::requestOriginOf(plan.sourceUrl), sniffHeadersOf(headers)}};
    }
    deps->runs.refererHolder->stamp(plan.sourceUrl, referer.value_or(plan.sourceUrl), plan.title,
                                    sniffHeadersOf(headers), false, byOrigin);
  }

  // 14. The start.
  downloads::StartDownloadRequest request;
  request.geoBypass = settings.geoBypass;
  request.geoBypassCountry = settings.geoBypassCountry;
  request.proxyUrl = settings.proxyUrl;
  request.savePath = saveFolder;
  request.quality = quality;
  request.queueOnly = false;
  request.info = info;
  request.cookiesNetscapeContent = cookies;
  request.youtubeGvsPoToken = options.youtubeGvsPoToken;
  request.requireWebViewSnapshot = false;
  request.resolvedMediaInfoJson = plan.resolvedInfoJson;
  request.youtubeRefreshFormat = plan.retryFormatSelector;
  request.videoCodecPreference = defaults.videoCodecPreference;
  request.audioCodecPreference = defaults.audioCodecPreference;
  request.fpsPreference = defaults.fpsPreference;
  request.containerFormatPreference =
      audio ? settings::ContainerFormatPreference::mp4
            : settings::fromDbString<settings::ContainerFormatPreference>(envelope.selection.container);
  request.extras = settings::MediaExtrasOptions{};
  request.extras.subtitlesEnabled = defaults.subtitlesEnabled;
  request.extras.subtitlesLanguages = defaults.subtitlesLanguages;
  request.extras.subtitlesFormat = defaults.subtitlesFormat;
  request.extras.embedSubtitles = defaults.embedSubtitles;
  request.extras.includeAutoSubs = defaults.includeAutoSubs;
  request.extras.writeThumbnail = defaults.writeThumbnail;
  request.extras.embedThumbnail = defaults.embedThumbnail;
  request.extras.embedMetadata = defaults.embedMetadata;
  request.extras.embedChapters = defaults.embedChapters;
  request.extras.forceRemux = !audio;
  request.autoSubsOnly = defaults.autoSubsOnly;
  request.requireSubtitles = defaults.requireSubtitles;
  if (plan.trimStart) request.sectionStartTime = std::chrono::duration_cast<downloads::Duration>(*plan.trimStart);
  if (plan.trimEnd) request.sectionEndTime = std::chrono::duration_cast<downloads::Duration>(*plan.trimEnd);
  request.browserIntentId = envelope.intentId;
  request.audioLanguage = recipe.audioLanguage;
  request.forceKeyframesAtCuts = false;
  request.adaptiveOneShotRequest = options.adaptiveOneShotRequest;
  request.vaultReservationId = std::nullopt;

  // 15. The library's filing scope travels with the start.
  co_return co_await deps->runs.start(std::move(request), std::move(creation));
}

}  // namespace app::browser
