/*
 * Turns a start request into one fully decided start and hands it to a branch object. call() wraps
 * callBody(), which checks the request, settles cookies, container and format, compares disk needs
 * with free space, fills the record and only then passes everything on. Failures inside callBody()
 * are thrown, and call() turns them into a failed result. Decisions travel in one
 * DecidedDownloadStart, which is moved to the branch at the very end. The order matters: a
 * container fallback has to be settled before the format is parsed, and the format before the
 * record is written. The one-shot request class at the top gives its body away once.
 */
#include "features/downloads/public/domain/usecases/start_download_usecase.h"

#include "core/desktop/disk_space_service.h"
#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/domain/services/container_planner.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"
#include "features/downloads/public/domain/services/format_selector_service.h"
#include "features/downloads/domain/services/start_disk_estimate.h"
#include "features/engines/public/relay/adaptive_request_relay.h"
#include "features/engines/public/relay/relay_error.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSysInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

namespace app::downloads {

using core::AppException;

namespace {

// This is 1,048,576, compared with size() of the cookie text; a text of exactly that size still
// passes.
constexpr qsizetype kStartCookieTextLimit = 1 << 20;
constexpr int kStartConcurrencyCap = 10;

// Texts that end up in argument lists or file names: no line breaks, no NUL.
bool startHasLineBreakOrNul(const QString& text) {
  return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}


// What the file-system check of the save folder found, on a worker thread.
enum class StartFolderState { ok, missing, notFolder, linkedElsewhere, notWritable };

StartFolderState startInspectFolder(const QString& path) {
  const QFileInfo info(path);
  // The folder itself must not be a link: files would land wherever it points.
  if (info.isSymLink()) return StartFolderState::linkedElsewhere;
  // The link test has to come before this one, because exists() follows links and would report a
  // link with a lost target as missing.
  if (!info.exists()) return StartFolderState::missing;
  if (!info.isDir()) return StartFolderState::notFolder;
  if (!info.isWritable()) return StartFolderState::notWritable;
  return StartFolderState::ok;
}

// The save folder: absolute, without "." or ".." steps, an existing, writable folder that is not
// reached through a link to somewhere else.
QCoro::Task<> startValidateSavePath(QString savePath) {
  const QString path = savePath.trimmed();
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
    throw AppException::validation(QStringLiteral("The download folder must be an absolute path."));
  }
  // Looks at whole segments, so a name like "a..b" passes. This has to see the text as it was
  // given: callBody() runs cleanPath afterwards, which would already have folded such steps away.
  for (const QString& segment : path.split(QLatin1Char('/'))) {
    if (segment == QLatin1String("..") || segment == QLatin1String(".")) {
      throw AppException::validation(QStringLiteral("The download folder must not contain \".\" or \"..\"."));
    }
  }
  if (startHasLineBreakOrNul(path)) throw AppException::validation(QStringLiteral("The download folder name is invalid."));
  // File system calls can block for long, for example on a network drive, so they run on a pool
  // thread. The lambda holds its own copy of the path.
  QFuture<StartFolderState> checking = QtConcurrent::run([path]() { return startInspectFolder(path); });
  const StartFolderState state = co_await checking;
  switch (state) {
    case StartFolderState::ok: co_return;
    case StartFolderState::missing:
      throw AppException::permission(QStringLiteral("The download folder does not exist."), path);
    case StartFolderState::notFolder:
      throw AppException::permission(QStringLiteral("The download folder is not a folder."), path);
    case StartFolderState::linkedElsewhere:
      throw AppException::permission(QStringLiteral("The download folder is a link to another place."), path);
    case StartFolderState::notWritable:
      throw AppException::permission(QStringLiteral("No write permission to download folder"), path);
  }
}

// A section may have just a start or just an end. When both are there, an empty section is refused
// as well: start 10 s and end 10 s fails. Chapter ranges carry both ends, so each one is tested on
// its own.
void startValidateRanges(const StartDownloadRequest& request) {
  if (request.sectionStartTime && request.sectionStartTime->count() < 0) {
    throw AppException::validation(QStringLiteral("The section start must not be negative."));
  }
  if (request.sectionStartTime && request.sectionEndTime && *request.sectionEndTime <= *request.sectionStartTime) {
    throw AppException::validation(QStringLiteral("The section must end after it starts."));
  }
  if (request.selectedChapterRanges) {
    for (const ChapterRange& range : *request.selectedChapterRanges) {
      if (range.start.count() < 0 || range.end <= range.start) {
        throw AppException::validation(QStringLiteral("Every chapter range must end after it starts."));
      }
    }
  }
}

void startValidateCookies(const StartDownloadRequest& request) {
  if ((request.cookiesFile && startHasLineBreakOrNul(*request.cookiesFile)) ||
      (request.cookiesFromBrowser && startHasLineBreakOrNul(*request.cookiesFromBrowser))) {
    throw AppException::validation(QStringLiteral("The cookie source is invalid."));
  }
  for (const QString& browser : request.cookiesFromBrowserFallbackChain) {
    if (startHasLineBreakOrNul(browser)) throw AppException::validation(QStringLiteral("The cookie source is invalid."));
  }
  // Cookie text in the Netscape format has one cookie per line, so line breaks are allowed here,
  // unlike in the sources above; size and NUL are the limits.
  if (request.cookiesNetscapeContent) {
    if (request.cookiesNetscapeContent->size() > kStartCookieTextLimit ||
        request.cookiesNetscapeContent->contains(QChar(0))) {
      throw AppException::validation(QStringLiteral("The browser cookies are too large or unreadable."));
    }
  }
  if (request.proxyUrl && startHasLineBreakOrNul(*request.proxyUrl)) {
    throw AppException::validation(QStringLiteral("The proxy address is invalid."));
  }
}

// The ordered JSON type keeps title, startTime and endTime in this order. toStdString() gives
// UTF-8, which the JSON library expects when it writes text.
QString startChaptersJson(const QList<ChapterInfo>& chapters) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ChapterInfo& chapter : chapters) {
    list.push_back({{"title", chapter.title.toStdString()}, {"startTime", chapter.startTime}, {"endTime", chapter.endTime}});
  }
  return QString::fromStdString(list.dump());
}

// A unit finer than milliseconds is cut toward zero, not rounded.
qint64 startMs(Duration duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); }

// The first name of the record; the runs settle the final one.
QString startFileName(const VideoInfo& info, const QString& extension) {
  return core::FileUtils::sanitizeFilename(info.title.isEmpty() ? QStringLiteral("download") : info.title) +
         QLatin1Char('.') + extension;
}

// The nearest folder that exists, for a probe of a folder not made yet.
QString startExistingAncestor(QString path) {
  QDir dir(QDir::cleanPath(path));
  // Stops at the root even when that does not exist, for example a drive that is not there, so the
  // loop ends.
  while (!dir.exists() && !dir.isRoot()) {
    if (!dir.cdUp()) break;
  }
  return dir.absolutePath();
}

}  // namespace

// Overwrites the bytes before clear(), which by itself would release the buffer without wiping it.
// An empty body is skipped, so calling this again does no harm.
void AdaptiveOneShotRequest::discard() {
  if (!body.isEmpty()) std::memset(body.data(), 0, static_cast<std::size_t>(body.size()));
  body.clear();
}

// Hands the request over at most once. The flag is set before anything else, so a request that the
// relay refuses is used up too, and a second call gives null. Without a manifest hint the result
// is null as well, but the body is still discarded.
std::shared_ptr<engines::relay::AdaptiveOneShotRequest> AdaptiveOneShotRequest::takeForRelay() {
  if (handedOver_) return nullptr;
  handedOver_ = true;
  std::shared_ptr<engines::relay::AdaptiveOneShotRequest> taken;
  QByteArray encoded = body.toBase64();
  try {
    if (manifestHint) {
      // The relay object gets the body as Base64 text, through a view into the local buffer. That
      // buffer therefore may be wiped only after the constructor has returned.
      taken = std::make_shared<engines::relay::AdaptiveOneShotRequest>(
          url.toStdString(), *manifestHint, std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())));
    }
  } catch (const engines::relay::RelayError& error) {
    // The log carries just the error code, not the link or the body.
    core::appLogger.warning(QStringLiteral("[yt-dlp] The one-shot request was refused: %1").arg(QString::fromStdString(error.code())));
  }
  std::memset(encoded.data(), 0, static_cast<std::size_t>(encoded.size()));
  discard();
  return taken;
}

RecordOnlyStartBranches::RecordOnlyStartBranches(std::shared_ptr<DownloadCommandRepository> repository)
    : repository_(std::move(repository)) {}

// Creates the record and starts nothing. The constructor below installs this branch object when
// the environment brings none.
QCoro::Task<core::Result<DownloadEntity>> RecordOnlyStartBranches::start(DecidedDownloadStart start) {
  co_return co_await repository_->createDownload(start.record, start.context);
}

StartDownloadUseCase::StartDownloadUseCase(
    std::shared_ptr<DownloadRepository> repository, std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource,
    std::shared_ptr<engines::ports::GalleryDlDataSource> galleryDlDataSource,
    std::shared_ptr<media_output::ports::FileIntegrityService> fileIntegrityService, FailureReporter reportFailure,
    std::shared_ptr<DownloadDispatchGuard> dispatchGuard,
    std::shared_ptr<ports::DownloadProgressRegistry> progressRegistry,
    std::shared_ptr<ExtractionBrowserCookieSourceRegistry> cookieSourceRegistry,
    LiveStartRequeue requeueDeferredLiveStart, LiveStartMarker markLiveDownloadStarted,
    std::function<bool()> qualityFallbackEnabled, std::shared_ptr<core::ProcessWorkAdmissionGate> processGate,
    SlotAdmission slotAdmission, std::function<int()> concurrencyLimit, FreeBytesProbe freeBytesAt,
    Environment environment)
    : collaborators_{std::move(repository),           std::move(ytDlpDataSource),     std::move(galleryDlDataSource),
                     std::move(fileIntegrityService), std::move(reportFailure),       std::move(dispatchGuard),
                     std::move(progressRegistry),     std::move(cookieSourceRegistry)},
      hooks_{std::move(requeueDeferredLiveStart),
             std::move(markLiveDownloadStarted),
             std::move(qualityFallbackEnabled),
             std::move(processGate),
             std::move(slotAdmission),
             std::move(concurrencyLimit),
             std::move(freeBytesAt)},
      environment_(std::move(environment)) {
  // Reads the repository from collaborators_, because the constructor parameter has already been
  // moved from at this point.
  if (!environment_.branches)
    environment_.branches = std::make_shared<RecordOnlyStartBranches>(collaborators_.repository);
}

StartDownloadUseCase::~StartDownloadUseCase() = default;

// Without a hook the limit is 3. A hook's answer is forced into 1 to 10, so 0 becomes 1 and 25
// becomes 10.
int StartDownloadUseCase::concurrencyLimit() const {
  const int limit = hooks_.concurrencyLimit ? hooks_.concurrencyLimit() : 3;
  return std::clamp(limit, 1, kStartConcurrencyCap);
}

// Only keys with this prefix are judged; any other key passes and is left to later checks.
// "gallerydl:browser:all:96" is accepted, while a count of 1, 97 or 100 and a missing count are
// refused.
bool StartDownloadUseCase::isAcceptedGalleryBrowserKey(const QString& qualityKey) {
  const QLatin1String prefix("gallerydl:browser:all:");
  if (!qualityKey.startsWith(prefix)) return true;
  static const QRegularExpression count(QStringLiteral("^[0-9]{1,2}$"));
  const QString rest = qualityKey.mid(prefix.size());
  if (!count.match(rest).hasMatch()) return false;
  const int n = rest.toInt();
  return n >= 2 && n <= 96;
}

// A template other than the default is the user's own and is returned untouched. The default one
// is replaced by the record's file name, so that the output is called what the record says.
QString StartDownloadUseCase::outputTemplateFor(const QString& fileName, const QString& filenameTemplate) {
  if (filenameTemplate != QLatin1String("%(title)s.%(ext)s")) return filenameTemplate;
  static const QRegularExpression extension(QStringLiteral("\\.[^.]+$"));
  QString name = fileName;
  // yt-dlp reads "%" as the start of a field, so a literal one is doubled: "100% live.mp4" becomes
  // "100%% live.%(ext)s". This has to happen before the extension field is added, whose own "%"
  // must stay single.
  name.replace(QLatin1Char('%'), QStringLiteral("%%"));
  // Only the last extension is replaced, so "a.b.mp4" becomes "a.b.%(ext)s". A name without a dot
  // gets the field appended instead.
  if (extension.match(name).hasMatch()) return name.replace(extension, QStringLiteral(".%(ext)s"));
  return name + QStringLiteral(".%(ext)s");
}

// An explicit root from the environment comes first, then the one the yt-dlp data source works
// with, then the default. The disk check has to look at the same root that the transfer will use.
QString StartDownloadUseCase::workspaceRoot() const {
  if (!environment_.workspaceRoot.isEmpty()) return environment_.workspaceRoot;
  if (collaborators_.ytDlpDataSource) return collaborators_.ytDlpDataSource->workspace().rootPath();
  return engines::YtDlpWorkspace::defaultRootPath();
}

// An empty result means the free space is unknown, and callBody() does not treat that as a
// shortage. A probe from the hooks gets the path as it is; the built-in one asks about the nearest
// existing folder, as the workspace may not have been made yet.
QCoro::Task<std::optional<qint64>> StartDownloadUseCase::freeBytes(QString path) const {
  if (hooks_.freeBytesAt) {
    const std::optional<qint64> free = co_await hooks_.freeBytesAt(path);
    co_return free;
  }
  const std::optional<qint64> free = co_await core::FileUtils::getAvailableBytes(startExistingAncestor(path));
  co_return free;
}

QCoro::Task<core::Result<DownloadEntity>> StartDownloadUseCase::call(StartDownloadRequest request,
                                                                     DownloadCreationContext context) {
  // The lambda is mutable so that it can move its captures on, which also makes it good for a
  // single call. It is not a coroutine itself: request and context end up in callBody()'s by-value
  // parameters and so live in that coroutine's frame across every suspension.
  auto body = [this, request = std::move(request), context = std::move(context)]() mutable -> QCoro::Task<DownloadEntity> {
    return callBody(std::move(request), std::move(context));
  };
  co_return co_await core::runCatching(std::move(body));
}

// No record is created before the last step, so a throw from any check on the way leaves no
// download behind. The steps build on each other: cookies and container are settled before the
// branch copies them, and the record is filled from those decisions.
QCoro::Task<DownloadEntity> StartDownloadUseCase::callBody(StartDownloadRequest request,
                                                           DownloadCreationContext context) {
  // These references point into the by-value parameter and stay valid for the whole coroutine,
  // provided that the request is not moved from on the way.
  const Quality& quality = request.quality;
  const QString& key = quality.encryptedUrl;
  const bool isVault = request.vaultReservationId.has_value();

  // ---- 1. the request itself ----
  if (request.adaptiveOneShotRequest && request.queueOnly) {
    // The one-shot request travels in the decided start and is not part of the stored plan, so a
    // parked record could not bring it back later.
    throw AppException::validation(QStringLiteral("A one-shot browser POST must start immediately"));
  }
  if (!isAcceptedGalleryBrowserKey(key)) {
    throw AppException::validation(QStringLiteral("Unsupported gallery selection: ") + key);
  }
  startValidateRanges(request);
  startValidateCookies(request);
  co_await startValidateSavePath(request.savePath);
  // Normalised after validation, so "/a//b/" becomes "/a/b". From here on this form is used for
  // the probes, the messages and the record.
  const QString savePath = QDir::cleanPath(request.savePath.trimmed());

  // ---- 2. the Wi-Fi-only rule (a parked download dispatches nothing) ----
  if (collaborators_.dispatchGuard && !request.queueOnly) {
    const bool allowed = co_await collaborators_.dispatchGuard->allowsDispatch();
    if (!allowed) {
      // The text is translated for the user, while the attached value "wifi_only_required" lets
      // callers recognise the case without comparing texts.
      throw AppException::network(l10n::translate(QStringLiteral("wifiOnly.notOnWifi")), std::nullopt,
                                  core::AnyValue(QStringLiteral("wifi_only_required")));
    }
  }

  // ---- 3. the cookie source, before any other decision ----
  const BrowserCookieSource cookieSource = resolveBrowserCookieSource(
      request.cookiesFile, request.cookiesFromBrowser, request.cookiesNetscapeContent, request.info.url,
      collaborators_.cookieSourceRegistry.get(), request.cookiesFromBrowserFallbackChain);

  // ---- 4. the conversion fallback: these containers need ffmpeg to be written at all ----
  settings::ContainerFormatPreference container = request.containerFormatPreference;
  // Only a yt-dlp video with one of these four containers can be switched to MKV, and not when the
  // caller insists on the container.
  const bool needsConversion = container == settings::ContainerFormatPreference::avi ||
                               container == settings::ContainerFormatPreference::mov ||
                               container == settings::ContainerFormatPreference::m4v ||
                               container == settings::ContainerFormatPreference::flv;
  if (needsConversion && !request.preserveExplicitContainer && quality.mediaType == MediaType::video &&
      key.startsWith(QLatin1String("ytdlp:"))) {
    // Without an injected probe or a yt-dlp data source nothing can be asked, and ffmpeg is then
    // taken as present, so the chosen container stays.
    bool ffmpeg = true;
    if (environment_.ffmpegAvailable) {
      ffmpeg = co_await environment_.ffmpegAvailable();
    } else if (collaborators_.ytDlpDataSource) {
      ffmpeg = collaborators_.ytDlpDataSource->tools().ffmpegPath().has_value();
    }
    if (!ffmpeg) {
      // The name is read before the container is overwritten; otherwise the warning would say "MKV
      // instead of MKV".
      const QString from = settings::name(container).toUpper();
      container = settings::ContainerFormatPreference::mkv;
      if (request.onContainerChangeWarning) {
        request.onContainerChangeWarning(
            QStringLiteral("FFmpeg is not available, so this download is saved as MKV instead of %1.").arg(from));
      }
    }
  }

  // ---- 5. the branch and its decisions ----
  DecidedDownloadStart start;
  start.context = context;
  start.queueOnly = request.queueOnly;
  start.cookieSource = cookieSource;
  start.cookiesFile = request.cookiesFile;
  start.cookiesNetscapeContent = request.cookiesNetscapeContent;
  start.proxyUrl = request.proxyUrl;
  start.speedLimitBytes = request.speedLimitBytes;
  start.adaptiveOneShotRequest = request.adaptiveOneShotRequest;
  start.quality = request.quality;
  start.enforceUniversalPlaybackProfile = request.enforceUniversalPlaybackProfile;
  start.playbackTarget = request.playbackTarget;
  start.audioBitrateKbps = request.audioBitrateKbps;
  start.requireAudioStream = !request.quality.isVideoOnly;
  start.requireWebViewSnapshot = request.requireWebViewSnapshot;
  start.youtubeGvsPoToken = request.youtubeGvsPoToken;
  start.youtubeRefreshFormat = request.youtubeRefreshFormat;
  // The run may describe the media itself only when no media description was supplied and the
  // download is not for the Vault. The duplicate choice is passed on only in that case.
  start.describedByRun = request.describedByRun && !isVault && !request.resolvedMediaInfoJson;
  if (start.describedByRun) start.keepDuplicate = request.keepDuplicate;

  // Subtitle keys start with "ytdlp:" too, so they are recognised first and taken out of the plain
  // yt-dlp case.
  const bool isSubtitle = key.startsWith(QLatin1String("ytdlp:subtitle:"));
  const bool isGallery = key.startsWith(QLatin1String("gallerydl:"));
  const bool isYtdlp = key.startsWith(QLatin1String("ytdlp:")) && !isSubtitle;
  const std::optional<int> targetHeight = QualityResolutionParser::heightForQuality(quality);
  QString extension;
  std::optional<QString> qualityLabel = quality.qualityText;

  if (isGallery) {
    start.branch = StartBranch::galleryDl;
    start.galleryAudioFormat = StartFormatDecisions::resolveGalleryAudioFormat(request.audioOutputFormat, quality);
    // An injected value replaces the detected processor type, which lets the decision be made for
    // a machine other than the current one.
    const bool arm64 = environment_.machineIsArm64.value_or(QSysInfo::currentCpuArchitecture() == QLatin1String("arm64"));
    const bool runnable =
        co_await StartFormatDecisions::galleryQualityRunnable(environment_.galleryDlAvailable, arm64, key);
    if (!runnable) throw AppException::download(QStringLiteral("gallery-dl is not available on this computer."));
    start.galleryCookiesFile = request.cookiesFile;
    start.galleryCookiesFromBrowser = cookieSource.browser;
    // This gives just the provisional name of the record; the gallery run builds its own name and
    // extension.
    extension = start.galleryAudioFormat.value_or(quality.mediaType == MediaType::image ? QStringLiteral("jpg")
                                                                                         : QStringLiteral("mp4"));
  } else if (isSubtitle || isYtdlp) {
    RetryDownloadPlan plan;
    plan.extras = request.extras;
    if (isSubtitle) {
      start.branch = StartBranch::subtitle;
      // "ytdlp:subtitle:auto:en" leaves "auto:en", and dropping those five characters leaves "en".
      // "ytdlp:subtitle:en" gives "en" directly.
      QString language = key.mid(QStringLiteral("ytdlp:subtitle:").size());
      if (language.startsWith(QLatin1String("auto:"))) language = language.mid(5);
      // The code comes from the key and goes on into the plan's language list, so it is checked
      // first. The message quotes at most 40 characters of a refused one.
      if (!core::FileUtils::isSafeSubtitleLanguageCode(language)) {
        throw AppException::validation(QStringLiteral("Unsupported subtitle language: ") + language.left(40));
      }
      // Nothing but the subtitle is fetched. The settings copied from the request are overruled,
      // so exactly the language in the key is asked for, and automatic subtitles are used only
      // when the key says "auto:".
      plan.skipDownload = true;
      plan.extras.subtitlesEnabled = true;
      plan.extras.subtitlesLanguages = {language};
      plan.autoSubsOnly = key.startsWith(QLatin1String("ytdlp:subtitle:auto:"));
      plan.extras.includeAutoSubs = plan.autoSubsOnly;
      extension = request.extras.subtitlesFormat;
    } else {
      start.branch = StartBranch::ytdlp;
      const bool isAudio = quality.mediaType == MediaType::audio;
      // Gets the container after the conversion fallback, not the one in the request, so that the
      // selector fits what will really be written.
      YtdlpFormatDecision decision = StartFormatDecisions::parseYtdlpFormat(
          key, request.audioCodecPreference, request.audioLanguage, container, request.fpsPreference,
          quality.isYouTube.value_or(false), targetHeight, request.videoCodecPreference);
      // A key that decides nothing is refused rather than left to the tool's own choice.
      if (decision.isEmpty() || !decision.formatSelector || decision.formatSelector->trimmed().isEmpty()) {
        throw AppException::validation(QStringLiteral("Unsupported quality: ") + quality.qualityText);
      }
      // A chosen video-only stream still gets the best audio merged in, else the file is silent.
      if (!isAudio && quality.isVideoOnly && key.startsWith(QLatin1String("ytdlp:raw:")) &&
          !decision.formatSelector->contains(QLatin1Char('+')) && !decision.formatSelector->contains(QLatin1Char('/'))) {
        const QString id = *decision.formatSelector;
        const QString language = request.audioLanguage ? request.audioLanguage->trimmed() : QString();
        // yt-dlp tries the alternatives from left to right. For stream 137 and language "de" the
        // text is "137+bestaudio[language=de]/137+bestaudio/137": audio in that language, then any
        // audio, then the bare stream. A selector that already has "+" or "/" does not get here,
        // as it brings its own merge or alternatives.
        decision.formatSelector =
            (language.isEmpty() ? QString() : id + QStringLiteral("+bestaudio[language=") + language + QStringLiteral("]/")) +
            id + QStringLiteral("+bestaudio/") + id;
        decision.mergeFormatPriority = FormatSelectorService::resolveMergeFormatPriority(container);
      }
      std::optional<QString> audioFormat = decision.audioFormat;
      if (isAudio) {
        // The format asked for wins over the one from the key. Guessing from the stream is the
        // last resort and applies to raw keys alone, which name a stream but no output format.
        if (const auto asked = normalizeAudioOutputFormat(request.audioOutputFormat)) audioFormat = asked;
        if (!audioFormat && key.startsWith(QLatin1String("ytdlp:raw:"))) audioFormat = inferRawAudioFormat(quality);
      }
      qualityLabel = StartFormatDecisions::outputQualityLabel(request.audioBitrateKbps, audioFormat, quality);

      std::optional<QString> selector = decision.formatSelector;
      std::optional<QString> sort = decision.sortOrder;
      std::optional<QString> merge = decision.mergeFormatPriority;
      std::optional<QString> remux;
      std::optional<QString> recode;
      std::optional<QString> videoFormat = decision.videoFormat;
      if (!isAudio) {
        const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(request.info.url);
        // For video, the container plan replaces the merge, remux, recode and format values taken
        // from the key. The steps below then adjust them in turn, each one seeing what the step
        // before has left.
        const ContainerPlan containerPlan = kContainerPlanner.plan(container, quality.acodec, quality.vcodec);
        merge = containerPlan.mergeFormatPriority;
        remux = containerPlan.remuxVideo;
        recode = containerPlan.recodeVideo;
        videoFormat = containerPlan.videoFormat;
        if (kContainerPlanner.shouldForceWebmOutputRecode(platform, recode, remux, quality.acodec, quality.vcodec,
                                                          videoFormat)) {
          recode = QStringLiteral("webm");
          // Recoding already writes the target container, so a remux beside it is dropped.
          remux.reset();
          merge = QStringLiteral("webm/mkv/mp4");
        }
        // Also reached when the container plan itself asked for WebM, not just when it was forced
        // above. With a height of 1080 the sort text is "res:1080,ext:webm:opus".
        if (recode && recode->compare(QLatin1String("webm"), Qt::CaseInsensitive) == 0) {
          selector = kContainerPlanner.buildWebmRecodeSourceSelector(targetHeight);
          sort = targetHeight ? QStringLiteral("res:%1,ext:webm:opus").arg(*targetHeight)
                              : QStringLiteral("res,ext:webm:opus");
        }
        // Comes after the WebM step because it receives the recode and remux values as that step
        // has left them.
        if (kContainerPlanner.shouldForceMp4OutputRecode(platform, recode, remux, quality.vcodec, videoFormat)) {
          recode = QStringLiteral("mp4");
          remux.reset();
          merge = QStringLiteral("mp4/mkv/webm");
        }
        // Has to stay the last of these adjustments, since it cancels any recode or remux chosen
        // above and sets its own selector, merge list and sort order.
        if (request.enforceUniversalPlaybackProfile) {
          recode.reset();
          remux.reset();
          merge = QStringLiteral("mp4/mkv/webm");
          selector = kContainerPlanner.buildPlaybackProfileSourceSelector(request.audioLanguage,
                                                                          platform == core::VideoPlatform::youtube,
                                                                          targetHeight);
          sort = FormatSelectorService::buildSortOptions(settings::AudioCodecPreference::auto_,
                                                         settings::ContainerFormatPreference::mp4,
                                                         request.fpsPreference, targetHeight,
                                                         settings::VideoCodecPreference::auto_);
        }
      }
      // Applied to the final selector, after all replacements, so that a fallback for live streams
      // cannot be overwritten by one of them.
      selector = StartFormatDecisions::appendLiveSingleFileFallback(isAudio, request.info.isLiveStream(), targetHeight,
                                                                   selector);
      plan.format = selector;
      plan.sortOptions = sort;
      plan.videoFormat = videoFormat;
      plan.audioFormat = audioFormat;
      plan.audioBitrateKbps = isAudio ? request.audioBitrateKbps : std::nullopt;
      plan.mergeFormatPriority = merge;
      plan.remuxVideo = remux;
      plan.recodeVideo = recode;
      plan.extractAudio = isAudio;
      plan.splitChapters = decision.splitChapters;
      plan.autoSubsOnly = request.autoSubsOnly;
      // Falls back to mp3 for audio and to the container's name for video when no format was
      // decided.
      extension = isAudio ? audioFormat.value_or(QStringLiteral("mp3")) : videoFormat.value_or(settings::name(container));
    }
    plan.enforceUniversalPlaybackProfile = request.enforceUniversalPlaybackProfile;
    plan.playbackTarget = request.playbackTarget;
    plan.maxVideoHeight = targetHeight;
    plan.targetVideoHeight = targetHeight;
    plan.forceKeyframesAtCuts = request.forceKeyframesAtCuts;
    plan.cookiesFile = request.cookiesFile;
    plan.cookiesNetscapeContent = request.cookiesNetscapeContent;
    // Takes the resolved browser, which can differ from the one in the request, because the
    // registry and the fallback chain took part in the choice.
    plan.cookiesFromBrowser = cookieSource.browser;
    plan.resolvedMediaInfoJson = request.resolvedMediaInfoJson;
    plan.youtubeAvailability = request.info.availability;
    plan.requireSubtitles = request.requireSubtitles;
    plan.isLiveStream = request.info.isLiveStream();
    plan.mediaKey = request.info.mediaKey();
    plan.filenameTemplate = request.filenameTemplate;
    plan.requireProcessTreeContainment = request.requireProcessTreeContainment;
    plan.tiktokRemoveWatermark = request.tiktokRemoveWatermark;
    plan.proxyUrl = request.proxyUrl;
    plan.geoBypass = request.geoBypass;
    plan.geoBypassCountry = request.geoBypassCountry;
    plan.archiveFile = request.archiveFile;
    plan.socketTimeout = request.socketTimeout;
    plan.maxRetries = request.maxRetries;
    plan.httpChunkSizeMb = request.httpChunkSizeMb;
    plan.numSegments = request.numSegments;
    plan.speedLimitBytes = request.speedLimitBytes;
    plan.customPostprocessorArgs = request.customPostprocessorArgs;
    plan.selectedChapterRanges = request.selectedChapterRanges;
    start.plan = plan;
  } else {
    throw AppException::validation(QStringLiteral("Unsupported quality: ") + quality.qualityText);
  }

  // Holds the container after the fallback; the gallery branch reads it for its TikTok output
  // request.
  start.container = container;

  // ---- 6. the disk: the finished file in the save folder, the working copy in the workspace ----
  const std::optional<qint64> sectionStartMs =
      request.sectionStartTime ? std::optional<qint64>(startMs(*request.sectionStartTime)) : std::nullopt;
  const std::optional<qint64> sectionEndMs =
      request.sectionEndTime ? std::optional<qint64>(startMs(*request.sectionEndTime)) : std::nullopt;
  const std::optional<qint64> fullMs =
      request.info.duration ? std::optional<qint64>(startMs(*request.info.duration)) : std::nullopt;
  // A section counts as partial only with both ends, while chapter ranges count as soon as there
  // is one. A start without an end is therefore estimated as a whole file.
  const bool isPartial = (sectionStartMs && sectionEndMs) ||
                         (request.selectedChapterRanges && !request.selectedChapterRanges->isEmpty());
  const std::optional<qint64> requestedMs =
      StartDiskEstimate::requestedDurationMs(sectionEndMs, sectionStartMs, request.selectedChapterRanges, fullMs);
  // Two amounts are kept apart: the finished file, checked against the save folder, and the
  // working space, checked against the workspace.
  start.estimatedBytes = StartDiskEstimate::estimatedMediaBytes(quality, requestedMs, isPartial, fullMs);
  start.requiredWorkspaceBytes = StartDiskEstimate::requiredDiskBytesForSelection(quality, requestedMs, isPartial, fullMs);
  // A save folder on another disk than the workspace root gets its workspace beside it, so that
  // disk has to hold the transfer and the output.
  const QString tempPath = engines::YtDlpWorkspace(workspaceRoot()).besideFolder(savePath).rootPath();
  // True for subtitle keys as well, as they share the prefix. Gallery keys get no workspace probe.
  const bool asksWorkspace = key.startsWith(QLatin1String("ytdlp:"));
  // yt-dlp tells no size for a direct file or an HLS playlist: the server is asked instead.
  const bool directOrPlaylist = request.info.resolvedMediaUrl ||
                                request.info.extractor.value_or(QStringLiteral("generic")).compare(QLatin1String("generic"), Qt::CaseInsensitive) == 0;
  // The server is asked only when there is no estimate yet. Partial and live downloads are left
  // out, as the size of the whole file would not fit them.
  if (start.estimatedBytes <= 0 && !isPartial && !request.info.isLiveStream() && directOrPlaylist &&
      environment_.remoteMediaBytes) {
    const std::optional<qint64> remote = co_await environment_.remoteMediaBytes(request.info.downloadTargetUrl(), quality.tbr,
                                                                          request.cookiesFile, request.cookiesNetscapeContent);
    if (remote && *remote > 0) {
      start.estimatedBytes = *remote;
      // The transferred copy and the output beside it, as for any yt-dlp selection.
      start.requiredWorkspaceBytes = !asksWorkspace ? *remote
                                     : *remote > std::numeric_limits<qint64>::max() / 2 ? std::numeric_limits<qint64>::max()
                                                                                         : *remote * 2;
    }
  }
  // Both probes run at once.
  QCoro::Task<std::optional<qint64>> saveProbe = freeBytes(savePath);
  // Optional, so that a gallery start creates no second task. QCoro tasks begin running when they
  // are created, which is why both are made before the first one is awaited.
  std::optional<QCoro::Task<std::optional<qint64>>> tempProbe;
  if (asksWorkspace) tempProbe.emplace(freeBytes(tempPath));
  const std::optional<qint64> saveFree = co_await std::move(saveProbe);
  std::optional<qint64> tempFree;
  if (tempProbe) tempFree = co_await std::move(*tempProbe);
  // Free space that is unknown does not count as short, and neither does an estimate of 0, so the
  // start goes on in both cases.
  const bool saveShort = saveFree && *saveFree < start.estimatedBytes;
  const bool tempShort = tempFree && *tempFree < start.requiredWorkspaceBytes;
  if (saveShort || tempShort) {
    if (isVault) {
      // The log line for a Vault download names neither folders nor sizes, unlike the one for an
      // ordinary download.
      core::appLogger.warning(QStringLiteral("Preflight: not enough disk space for Vault download"));
    } else {
      core::appLogger.warning(
          QStringLiteral("🛑 Preflight: not enough disk space for download. savePath=%1, outputAvailable=%2 bytes, "
                         "outputRequired=%3 bytes, tempPath=%4, tempAvailable=%5 bytes, tempRequired=%6 bytes")
              .arg(savePath)
              .arg(saveFree ? QString::number(*saveFree) : QStringLiteral("unknown"))
              .arg(start.estimatedBytes)
              .arg(tempPath)
              .arg(tempFree ? QString::number(*tempFree) : QStringLiteral("unknown"))
              .arg(start.requiredWorkspaceBytes));
    }
    bool sameDisk = false;
    // The disks are compared only when both places are short, which is the one case where the
    // message can speak of a single disk.
    if (saveShort && tempShort) {
      // This lambda is a coroutine that reads its capture through the lambda object, so the object
      // is kept in a local that outlives both awaits.
      const auto volume = [this](QString path) -> QCoro::Task<std::optional<QString>> {
        if (environment_.volumeIdentityAt) co_return co_await environment_.volumeIdentityAt(std::move(path));
        co_return co_await desktop::DiskSpaceService::volumeIdentityAt(std::move(path));
      };
      const std::optional<QString> saveVolume = co_await volume(savePath);
      const std::optional<QString> tempVolume = co_await volume(tempPath);
      // If the first volume is unknown the disks count as different, even when the second is
      // unknown too; two empty answers must not look equal.
      sameDisk = saveVolume && saveVolume == tempVolume;
    }
    // The value "insufficient_disk_space" marks the failure for callers, apart from the readable
    // text.
    throw AppException::download(
        StartDiskEstimate::diskSpaceFailureMessage(saveFree, start.estimatedBytes, saveShort, savePath, tempPath,
                                                   tempFree, start.requiredWorkspaceBytes, tempShort, sameDisk),
        std::nullopt, core::AnyValue(QStringLiteral("insufficient_disk_space")));
  }
  // This is a hint in the log and does not stop the start. Vault downloads are left out of it.
  if (const auto service = StartDiskEstimate::detectCloudSyncFolder(savePath); service && !isVault) {
    core::appLogger.warning(QStringLiteral("⚠️ Download folder is inside %1. Downloads are protected via temp dir "
                                           "isolation, but consider using a local folder for best performance.")
                                .arg(*service));
  }

  // ---- 7. the record the branch creates ----
  CreateDownloadRequest& record = start.record;
  // The method name tells the kinds of record apart later; a one-shot POST gets a name of its own
  // beside ordinary yt-dlp downloads.
  switch (start.branch) {
    case StartBranch::ytdlp:
      record.downloadMethod = request.adaptiveOneShotRequest ? QStringLiteral("ytdlp_post_once") : QStringLiteral("ytdlp");
      break;
    case StartBranch::galleryDl: record.downloadMethod = QStringLiteral("gallerydl"); break;
    case StartBranch::subtitle: record.downloadMethod = QStringLiteral("ytdlp_subtitle"); break;
  }
  record.filename = startFileName(request.info, extension);
  record.platform = core::name(core::PlatformDetector::detectPlatform(request.info.url));
  record.savePath = savePath;
  record.title = request.info.title;
  // The analysed link: the one callers stamp playlist contexts under and the runs analyse again.
  record.url = request.info.url;
  record.thumbnail = request.info.thumbnail;
  record.uploader = request.info.uploader;
  // Stored in whole seconds, with the rest cut off: 90.7 s becomes 90.
  if (request.info.duration) record.duration = std::chrono::duration_cast<std::chrono::seconds>(*request.info.duration).count();
  record.viewCount = request.info.viewCount;
  if (request.info.uploadDate) record.uploadDate = request.info.uploadDate->toString(Qt::ISODate);
  record.qualityLabel = qualityLabel;
  // Chapters are stored only when there are some, so the field stays unset instead of holding an
  // empty list.
  if (!request.info.chapters.isEmpty()) record.chaptersJson = startChaptersJson(request.info.chapters);
  record.sectionStartMs = sectionStartMs;
  record.sectionEndMs = sectionEndMs;
  record.browserIntentId = request.browserIntentId;
  // The stored plan never carries cookies or a proxy password (the plan's own JSON leaves them out).
  if (start.plan) record.executionPlanJson = start.plan->toJsonString();
  record.vaultReservationId = request.vaultReservationId;
  // A parked download enters as queued, one to be started now as pending.
  record.initialStatus = request.queueOnly ? DownloadStatus::queued : DownloadStatus::pending;

  // The record is a reference into the start object, so it must be complete before this move and
  // must not be touched after it.
  const core::Result<DownloadEntity> created = co_await environment_.branches->start(std::move(start));
  // A failed result is thrown again here, so that call() reports it in the same way as a failed
  // check.
  co_return created.dataOrThrow();
}

}  // namespace app::downloads
