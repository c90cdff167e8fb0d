// The gallery engine's runs: choosing the route, the browser collection and single-item routes,
// the contained gallery-dl route with its staging folder, cancellation by process key and the
// memory of resolved analyses. Direct fetches, publication and audio extraction are in
// gallery_dl_direct.cpp.

#include "features/engines/public/gallery/gallery_dl_data_source.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/files/private_files.h"
#include "core/files/stale_credential_temp_sweeper.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/tools/binary_manager.h"
#include "features/engines/gallery/gallery_dl_internal.h"
#include "features/engines/gallery/gallery_dl_rules.h"
#include "features/engines/public/gallery/gallery_download_plan.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>

namespace app::engines {

using core::appLogger;

namespace {

// An entry of exactly 900 seconds is still served, one of 901 is dropped; the age is checked in
// ResolvedInfoMemory::freshEntry when an entry is looked up, so no timer is involved.
constexpr qint64 kResolvedFreshSeconds = 900;

// The normalised URL of the memory's keys: trimmed; a parsed host lower-cased, no fragment.
QString galleryResolvedKey(const QString& url, const std::optional<QString>& proxyUrl) {
  QString normalized = url.trimmed();
  QUrl parsed(normalized);
  if (parsed.isValid() && !parsed.host().isEmpty()) {
    parsed.setHost(parsed.host().toLower());
    parsed.setFragment(QString());
    normalized = parsed.toString(QUrl::RemoveFragment);
    if (normalized.endsWith(QLatin1Char('#'))) normalized.chop(1);
  }
  // The proxy is part of the key, so an analysis made through one proxy is not reused for another.
  // No proxy and a blank one give the same key; the NUL keeps the two parts apart.
  return normalized + QChar(u'\0') + (proxyUrl ? proxyUrl->trimmed() : QString());
}

// Deletes the folders left empty under `root` (deepest first), then `root` when empty; never
// follows links and never deletes a file.
void galleryRemoveEmptyFolders(const QString& root) {
  QStringList folders;
  // Links are left out of the listing and the walk does not descend into them, so a linked folder
  // elsewhere on the disk is not touched.
  QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) folders << it.next();
  // A folder's path is longer than its parent's, so sorting by length, longest first, empties
  // children before their parents. In the opposite order a parent would still hold its empty child
  // and rmdir would refuse it.
  std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  // rmdir fails on a folder that still has content, and that refusal is what keeps files in place;
  // the result is ignored on purpose of that rule.
  for (const QString& folder : folders) QDir().rmdir(folder);
  QDir().rmdir(root);
}

// A name that is safe as a file of the download folder: no separators or line breaks, no
// leading "-", at most the file layer's byte limit.
QString gallerySafeName(const QString& name) {
  QString safe = core::FileUtils::sanitizeFilename(name);
  // "-a.jpg" becomes "_a.jpg". One single-byte character replaces another, so the length limit met
  // by sanitizeFilename still holds.
  if (safe.startsWith(QLatin1Char('-'))) safe.replace(0, 1, QLatin1Char('_'));
  return safe;
}

}  // namespace

namespace gallery {
// Held for the life of the process and shared by every data source in it, so a folder is swept
// once per process and not once per object.
QSet<QString>& sweptCliStagingRoots() {
  static QSet<QString> roots;
  return roots;
}
QSet<QString>& sweptDirectWorkspaceRoots() {
  static QSet<QString> roots;
  return roots;
}
// Removes the whole folder, not just the file: writeProxyConfig makes a new folder for each
// config, so nothing else lives there.
void ProxyConfigFile::remove() const { QDir(folder).removeRecursively(); }

// Has three answers: a failure, success without a value when the proxy needs no config, or success
// with a file. In the last case the caller owns the folder and must call remove() on every way
// out.
core::Result<std::optional<ProxyConfigFile>> writeProxyConfig(const std::optional<QString>& proxyUrl) {
  using Answer = core::Result<std::optional<ProxyConfigFile>>;
  const core::Result<std::optional<QByteArray>> contents = proxyConfigContents(proxyUrl);
  if (contents.isFailure()) return Answer::failure(contents.exceptionOrNull());
  const std::optional<QByteArray> config = contents.dataOrThrow();
  if (!config) return Answer::success(std::nullopt);
  const core::Result<QString> root = core::privateTempRoot();
  if (root.isFailure()) return Answer::failure(root.exceptionOrNull());
  const core::Result<QString> made = core::createPrivateDirectory(root.dataOrThrow(), QString::fromLatin1(kProxyFolderPrefix));
  if (made.isFailure()) return Answer::failure(made.exceptionOrNull());
  ProxyConfigFile file{made.dataOrThrow(), QDir(made.dataOrThrow()).filePath(QString::fromLatin1(kProxyFileName))};
  const core::Result<void> written = core::writePrivateFile(file.path, *config);
  if (written.isFailure()) {
    // The folder already exists when the write fails, and the caller gets no ProxyConfigFile to
    // clean up with, so it has to go here.
    file.remove();
    return Answer::failure(written.exceptionOrNull());
  }
  return Answer::success(std::move(file));
}

QCoro::Task<> sweepDirectWorkspacesOnce(QString folder) {
  // Different spellings of one folder, such as "/a/b" and "/a/c/../b", must give one entry in the
  // swept set.
  const QString normalized = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  if (sweptDirectWorkspaceRoots().contains(normalized)) co_return;
  // Recorded before the await: a second run that starts while the sweep is suspended sees the
  // entry and does not start another sweep of the same folder.
  sweptDirectWorkspaceRoots().insert(normalized);
  co_await core::StaleCredentialTempSweeper::runGalleryDirect(normalized);
}
}  // namespace gallery

core::ContainedProcessSettings GalleryDlDataSource::defaultProcessSettings() {
  core::ContainedProcessSettings settings;
  settings.cancelKillWait = std::chrono::seconds(5);
  // gallery-dl prints a line per file: frequent polls cost nothing and end the run sooner.
  settings.pollPeriod = std::chrono::milliseconds(20);
  // The group has had its SIGKILL by then; the rest is the gateway's own settling.
  settings.teardownWait = std::chrono::seconds(10);
  return settings;
}

// runner_ and resolvedInfos_ are built from options_, so options_ has to stay declared before them
// in the class; members are initialised in declaration order, whatever the order written here.
GalleryDlDataSource::GalleryDlDataSource(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      runner_(options_.processSettings, options_.gateway.data()),
      resolvedInfos_(options_.clock) {}

GalleryDlDataSource::~GalleryDlDataSource() = default;

// ---- runtime ----

QCoro::Task<> GalleryDlDataSource::initialize() {
  // A missing runtime is never remembered: a tool installed later is found by the next call.
  if (tool_.initialized && tool_.binaryPath) co_return;
  // Both objects can be destroyed while this coroutine is suspended. The guards are tested after
  // each await before a member or the registry is used again.
  QPointer<GalleryDlDataSource> self(this);
  QPointer<core::BinaryManager> tools = options_.binaryManager;
  std::optional<QString> path;
  if (tools) {
    if (!tools->isInitialized()) {
      const core::Result<void> ready = co_await tools->initialize();
      if (ready.isFailure()) appLogger.warning(QStringLiteral("[gallery-dl] Tool registry could not initialise"), ready.exceptionOrNull());
    }
  }
  if (tools) path = co_await tools->getBinaryPath(core::BinaryType::galleryDl);
  if (!self) co_return;
  // Written together after the last await, so a suspended lookup leaves the earlier state intact.
  // With no path found, initialized is true but the early return above still does not apply.
  tool_.binaryPath = path;
  tool_.initialized = true;
  if (tool_.binaryPath) appLogger.debug(QStringLiteral("✅ [gallery-dl] Binary found: %1").arg(*tool_.binaryPath));
}

// While no path is known each call repeats the lookup, so the answer can change from false to true
// during the life of the object.
QCoro::Task<bool> GalleryDlDataSource::isAvailable() {
  co_await initialize();
  co_return tool_.binaryPath.has_value();
}

// ---- runs ----

QCoro::Task<core::Result<void>> GalleryDlDataSource::downloadWithProgress(GalleryDlDownloadRequest request,
                                                                         EventSink onEvent) {
  // A refused proxy ends the run before anything starts, whatever the route.
  const core::Result<std::optional<QByteArray>> proxyCheck = gallery::proxyConfigContents(request.proxyUrl);
  // This failure comes back as the task's result and no event is emitted, whereas most later
  // errors and cancellations go through onEvent and leave the result a success. Callers have to
  // look at both.
  if (proxyCheck.isFailure()) co_return core::Result<void>::failure(proxyCheck.exceptionOrNull());
  // Taken before request is moved into the lambda below; afterwards its strings could be empty.
  // runRoutes builds the same key again from the same three fields.
  const QString key = gallery::processKey(request.outputFilename, request.range, request.url);
  // A count and not a flag, because two runs can share a key. With two live, the first to end
  // lowers it from 2 to 1 and the stop mark stays for the other.
  runs_.liveRunKeys[key] += 1;
  QPointer<GalleryDlDataSource> self(this);
  auto body = [this, request = std::move(request), onEvent = std::move(onEvent)]() -> QCoro::Task<> {
    co_await runRoutes(request, onEvent);
  };
  core::Result<void> ran = co_await core::runCatching(std::move(body));
  // The bookkeeping belongs to this object, so it is skipped when the object has gone. Dropping
  // the stop mark with the last run matters: left behind, it would cancel the next run of the same
  // key at its first check.
  if (self && --runs_.liveRunKeys[key] <= 0) {
    runs_.liveRunKeys.remove(key);
    runs_.stoppedRunKeys.remove(key);
  }
  co_return ran;
}

// Takes the request by value because it normalises fields before passing it on. Each route below
// receives the normalised copy and is responsible for emitting the final event.
QCoro::Task<> GalleryDlDataSource::runRoutes(GalleryDlDownloadRequest request, EventSink emit) {
  // A limit of zero or less is treated as no limit.
  if (request.speedLimitBytes && *request.speedLimitBytes < 1) request.speedLimitBytes.reset();
  const QString key = gallery::processKey(request.outputFilename, request.range, request.url);
  request.audioFormat = normalizedGalleryAudioFormat(request.audioFormat);
  // Built after the audio format is normalised, so that storing and looking up retained files use
  // the same form of the format.
  const QString recovery = gallery::recoveryKey(key, request.outputDir, request.audioFormat);

  if (request.audioFormat) {
    const std::optional<gallery::AudioRecoveries::Files> retained = audioRecoveries_.take(recovery);
    // With sources kept from an earlier attempt, only the extraction is repeated. Its outcome ends
    // the run, and nothing is downloaded again.
    if (retained && !retained->sourcePaths.isEmpty()) {
      appLogger.info(QStringLiteral("[gallery-dl] Retrying audio extraction from retained source files"));
      const GalleryDlProgressEvent outcome =
          co_await completeWithOptionalAudioExtraction(request.audioBitrateKbps, request.audioFormat, request.ffmpegPath,
                                                       retained->sourcePaths, recovery, retained->convertedPaths);
      co_await emit(outcome);
      co_return;
    }
  }

  const std::optional<gallery::TikTokItemSelector> selector = gallery::TikTokItemSelector::fromRange(request.range);
  // A plain number gives an index, for instance "3" gives 3, unless the selector parser has
  // already accepted the text. Text such as "all" fails toInt and leaves the index empty.
  std::optional<int> index;
  if (!selector && request.range) {
    bool numeric = false;
    const int value = request.range->toInt(&numeric);
    if (numeric) index = value;
  }
  const std::optional<QList<int>> batch = gallery::parseBrowserBatchRange(request.range, request.expectedItemCount);
  // The order decides the route: "all" or a batch goes to the collection, then an index or
  // selector to the single item, and the rest, including a request without a range, to gallery-dl.
  if (request.range == QStringLiteral("all") || batch) {
    co_await runCollection(request, key, batch.value_or(QList<int>{}), emit);
  } else if (index || selector) {
    co_await runSingleItem(request, key, index, selector, recovery, emit);
  } else {
    co_await runGalleryDl(request, key, recovery, std::nullopt, emit);
  }
}

QCoro::Task<> GalleryDlDataSource::runCollection(const GalleryDlDownloadRequest& request, const QString& key,
                                                 QList<int> positions, EventSink emit) {
  // The collection works only from a fresh remembered analysis and does not ask the site again,
  // unlike runSingleItem.
  const std::optional<QList<GalleryDlItem>> items = resolvedInfos_.items(request.url, request.proxyUrl);
  // Positions are indexes into the remembered list, so the list must have the size the caller
  // expects. If 5 items were expected and 4 are held, position 3 could mean another item, and the
  // run is refused.
  if (request.expectedItemCount < 2 || request.expectedItemCount > GalleryDownloadPlan::kMaxBrowserItems || !items ||
      items->size() != request.expectedItemCount) {
    co_await emit(GalleryDlDownloadError{QStringLiteral("Browser media collection is no longer available"), true});
    co_return;
  }
  if (request.range == QStringLiteral("all")) {
    positions.clear();
    // Positions count from 1: three items give 1, 2, 3, and the lookup below subtracts 1.
    for (int p = 1; p <= items->size(); ++p) positions << p;
  }
  QStringList files;
  QList<int> completed;
  QList<int> failed;
  const int count = static_cast<int>(positions.size());
  for (int i = 0; i < count; ++i) {
    // Covers a stop that arrives between two items, when no transfer is registered to be
    // cancelled. A stop during an item comes back as that item's outcome.
    if (runs_.runStopped(key)) {
      co_await emit(GalleryDlDownloadCancelled{});
      co_return;
    }
    const int position = positions[i];
    const GalleryDlItem& item = (*items)[position - 1];
    DirectItemJob job;
    job.cookiesFile = request.cookiesFile;
    job.item = item;
    job.outputDir = request.outputDir;
    // The position goes into the name so that items do not share one: "photo" at position 3
    // becomes "photo_3".
    job.fileName = QStringLiteral("%1_%2").arg(request.outputFilename).arg(position);
    // The item's key starts with the run's key. cancelProcessKey compares transfer keys with
    // belongsToProcessKey, so this shape has to stay in step with that function.
    job.processKey = key + QChar(u'\0') + QString::number(item.index);
    job.proxyUrl = request.proxyUrl;
    job.speedLimitBytes = request.speedLimitBytes;
    job.pageUrl = request.url;

    std::optional<GalleryDlProgressEvent> outcome;
    // Captures locals by reference, which holds because the download is awaited within the same
    // loop turn. An item's final event is kept in outcome and not forwarded, so the listener gets
    // one final event for the whole collection.
    auto forward = [&](GalleryDlProgressEvent event) -> QCoro::Task<> {
      if (const auto* update = std::get_if<GalleryDlProgressUpdate>(&event)) {
        // Maps an item's share onto the whole: with 4 items, the second (i = 1) at 0.5 gives (0.5
        // + 1) / 4 = 0.375. The update is sent with its last field false.
        co_await emit(GalleryDlProgressUpdate{(update->progress + i) / count, update->message, false});
      } else if (const auto* published = std::get_if<GalleryDlOutputPublishing>(&event)) {
        co_await emit(GalleryDlOutputPublishing{published->path, position});
      } else {
        outcome = std::move(event);
      }
    };
    co_await downloadDirectItem(std::move(job), forward);
    if (outcome && std::holds_alternative<GalleryDlDownloadCancelled>(*outcome)) {
      co_await emit(GalleryDlDownloadCancelled{});
      co_return;
    }
    if (const auto* complete = outcome ? std::get_if<GalleryDlDownloadComplete>(&*outcome) : nullptr) {
      files << complete->files;
      // One position is added per file, so completed runs parallel to files: item 2 yielding two
      // files adds 2 twice. Code that pairs the lists by index relies on equal lengths.
      for (qsizetype f = 0; f < complete->files.size(); ++f) completed << position;
    } else {
      // An item that ends in an error, or without a final event, is noted and the loop goes on
      // with the next.
      failed << position;
    }
  }
  // An error is reported only when no item gave a file. If at least one did, the run completes and
  // the failed positions travel in the same event.
  if (files.isEmpty()) {
    co_await emit(GalleryDlDownloadError{QStringLiteral("Downloaded 0/%1 files").arg(count), true});
    co_return;
  }
  if (!failed.isEmpty()) {
    appLogger.warning(QStringLiteral("[gallery-dl] Browser collection completed partially: %1/%2")
                          .arg(files.size())
                          .arg(count));
  }
  co_await emit(GalleryDlDownloadComplete{files, completed, failed, request.expectedItemCount});
}

// Tries direct fetches first and gallery-dl last. The caller must supply an index or a selector,
// since index is dereferenced whenever the selector is empty.
QCoro::Task<> GalleryDlDataSource::runSingleItem(const GalleryDlDownloadRequest& request, const QString& key,
                                                 std::optional<int> index,
                                                 std::optional<gallery::TikTokItemSelector> selector,
                                                 const QString& recovery, EventSink emit) {
  QPointer<GalleryDlDataSource> self(this);
  // A coroutine lambda with reference captures: it must be awaited while this function's locals
  // are alive, as both calls below do.
  const auto refresh = [&]() -> QCoro::Task<std::optional<GalleryDlItem>> {
    if (selector) co_return co_await refreshResolvedTikTokItem(request.url, *selector, request.proxyUrl);
    co_return co_await refreshResolvedItem(request.url, *index, request.cookiesFile, request.cookiesFromBrowser,
                                           request.proxyUrl);
  };
  std::optional<GalleryDlItem> item = selector ? resolvedInfos_.tikTokItem(request.url, *selector, request.proxyUrl)
                                               : resolvedInfos_.item(request.url, *index, request.proxyUrl);
  // An item the memory does not hold is resolved once more before anything is fetched.
  bool reresolved = false;
  if (!item) {
    item = co_await refresh();
    if (!self) co_return;
    reresolved = true;
  }
  std::optional<QString> remembered;
  // Runs at most twice. A remembered item gets one try, then one more with a newly resolved
  // address; an item resolved just above gets a single try. An empty refresh ends the loop and
  // leaves the work to runGalleryDl.
  while (item) {
    if (runs_.runStopped(key)) {
      co_await emit(GalleryDlDownloadCancelled{});
      co_return;
    }
    DirectItemJob job;
    job.cookiesFile = request.cookiesFile;
    job.item = *item;
    job.outputDir = request.outputDir;
    job.fileName = request.outputFilename;
    job.processKey = key;
    job.proxyUrl = request.proxyUrl;
    job.speedLimitBytes = request.speedLimitBytes;
    job.pageUrl = request.url;
    job.ffmpegPath = request.ffmpegPath;
    job.outputRequest = request.outputRequest;
    std::optional<GalleryDlProgressEvent> outcome;
    auto forward = [&](GalleryDlProgressEvent event) -> QCoro::Task<> {
      // Final events are held back because a failed fetch may still be followed by another
      // attempt; forwarding the error would tell the listener that the run is over.
      if (isTerminalGalleryEvent(event)) {
        outcome = std::move(event);
      } else {
        co_await emit(std::move(event));
      }
    };
    co_await downloadDirectItem(std::move(job), forward);
    if (!self) co_return;
    if (outcome) {
      if (const auto* complete = std::get_if<GalleryDlDownloadComplete>(&*outcome)) {
        // The files are already downloaded here, so the outcome of the extraction step is the
        // final event of the run, and an extraction error does not lead to another download.
        const GalleryDlProgressEvent final = co_await completeWithOptionalAudioExtraction(
            request.audioBitrateKbps, request.audioFormat, request.ffmpegPath, complete->files, recovery);
        co_await emit(final);
        co_return;
      }
      const auto* error = std::get_if<GalleryDlDownloadError>(&*outcome);
      // A cancellation, or an error that does not allow a fallback, ends the run at once. Other
      // errors fall through to the retry.
      if (!error || !error->allowsFallback) {
        co_await emit(*outcome);
        co_return;
      }
      // Kept for runGalleryDl, which prefers this message to its own when it cannot get as far as
      // launching the tool.
      remembered = error->message;
    }
    if (reresolved) break;
    // The remembered address failed: forget it and ask the site once more.
    resolvedInfos_.forget(request.url, request.proxyUrl);
    item = co_await refresh();
    if (!self) co_return;
    reresolved = true;
  }
  // The stop may have come during the last fetch or refresh, after the check at the top of the
  // loop; without this test the tool would be launched for a cancelled run.
  if (runs_.runStopped(key)) {
    co_await emit(GalleryDlDownloadCancelled{});
    co_return;
  }
  co_await runGalleryDl(request, key, recovery, remembered, emit);
}

QCoro::Task<> GalleryDlDataSource::runGalleryDl(const GalleryDlDownloadRequest& request, const QString& key,
                                                const QString& recovery, std::optional<QString> remembered,
                                                EventSink emit) {
  QPointer<GalleryDlDataSource> self(this);
  // For failures before the launch: the error of the direct attempt, when there was one, says more
  // than a text such as "binary not found". Errors after the launch use the tool's own output.
  const auto fail = [&](const QString& fallback) {
    return GalleryDlDownloadError{remembered.value_or(fallback), true};
  };
  // TikTok links stop here and do not reach the tool, so for them the direct fetch is the last
  // resort.
  if (gallery::isTikTokUrl(request.url)) {
    co_await emit(fail(QStringLiteral("TikTok direct media is unavailable")));
    co_return;
  }
  if (!gallery::isFetchableUrl(request.url)) {
    co_await emit(fail(QStringLiteral("Only http and https links can be downloaded")));
    co_return;
  }
  co_await initialize();
  if (!self) co_return;
  if (!tool_.binaryPath) {
    co_await emit(fail(QStringLiteral("gallery-dl binary not found")));
    co_return;
  }

  // The download folder, a sweep of stale staging folders once per folder, and this run's own.
  const core::Result<QString> folder = co_await core::FileUtils::ensureDirectoryExists(request.outputDir);
  const QString outputDir = QDir::cleanPath(QFileInfo(request.outputDir).absoluteFilePath());
  // The name comes from the run's key, so a repeated run finds the folder of an earlier one, and
  // the check below accepts an existing folder.
  const QString staging = QDir(outputDir).filePath(gallery::cliStagingName(key));
  bool writable = folder.isSuccess();
  if (writable && !gallery::sweptCliStagingRoots().contains(outputDir)) {
    // Recorded before the sweep is awaited, so a run that starts meanwhile does not sweep again.
    gallery::sweptCliStagingRoots().insert(outputDir);
    co_await core::StaleCredentialTempSweeper::runGalleryCli(outputDir);
  }
  if (writable) {
    const QFileInfo existing(staging);
    // isDir() is also true for a link to a folder, so the link test has to come first; otherwise
    // the tool would write wherever the link points. A plain file of that name makes mkdir fail
    // and counts as not writable.
    writable = !existing.isSymLink() && (existing.isDir() || QDir().mkdir(staging));
  }
  if (!writable) {
    appLogger.warning(QStringLiteral("[gallery-dl] Download folder is not writable (FileSystemException)"));
    co_await emit(fail(QStringLiteral("Cannot write to the download folder")));
    co_return;
  }

  const core::Result<std::optional<gallery::ProxyConfigFile>> written = gallery::writeProxyConfig(request.proxyUrl);
  // Only clears the folder if it is empty. The dataOrThrow below then throws, which ends this
  // coroutine, so the cleanup cannot wait until after it.
  if (written.isFailure()) QDir().rmdir(staging);
  const std::optional<gallery::ProxyConfigFile> proxyConfig = written.dataOrThrow();
  const std::optional<QString> configPath = proxyConfig ? std::optional<QString>(proxyConfig->path) : std::nullopt;
  // Holds its own copy of the config, so it still works after the data source has been destroyed.
  // Every exit from here on has to call it, or the file with the proxy settings stays on disk.
  const auto removeConfig = [proxyConfig] {
    if (proxyConfig) proxyConfig->remove();
  };

  // The proxy is not handed over as a value, just the path of its config file. Its credentials
  // therefore stay out of these inputs and of the command line logged below.
  gallery::CommandInputs inputs;
  inputs.stagingFolder = staging;
  inputs.configPath = configPath;
  inputs.outputFilename = request.outputFilename;
  inputs.range = request.range;
  inputs.expectedItemCount = request.expectedItemCount;
  inputs.cookiesFile = request.cookiesFile;
  inputs.cookiesFromBrowser = request.cookiesFromBrowser;
  inputs.imageOnly = request.imageOnly;
  inputs.videoOnly = request.videoOnly;
  inputs.speedLimitBytes = request.speedLimitBytes;
  inputs.url = request.url;
  const QStringList arguments = gallery::downloadArguments(inputs);
  const QString program = *tool_.binaryPath;
  appLogger.info(QStringLiteral("📥 [gallery-dl] Downloading: %1 (range: %2)")
                     .arg(request.url, request.range.value_or(QStringLiteral("all"))));
  appLogger.debug(QStringLiteral("[gallery-dl] Command: %1 %2").arg(program, arguments.join(QLatin1Char(' '))));

  QList<core::ContainedProcessEnvironment> environment;
  if (request.ffmpegPath && !request.ffmpegPath->trimmed().isEmpty()) {
    const QString ffmpegFolder = QFileInfo(request.ffmpegPath->trimmed()).absolutePath();
    // Put in front so that this ffmpeg is found before another on the path: "/opt/ff/ffmpeg" gives
    // "/opt/ff:" followed by the existing PATH.
    environment.append({QStringLiteral("PATH"), ffmpegFolder + QLatin1Char(':') + qEnvironmentVariable("PATH")});
  }
  // The counter makes each start's id distinct within this object, which the process key would
  // not, as a repeated download has the same key.
  const QString attemptId = QStringLiteral("gallery-dl-%1").arg(++tool_.attemptCounter);
  const core::Result<std::shared_ptr<core::ContainedProcessHandle>> started =
      co_await runner_.start(program, arguments, attemptId, environment);
  if (started.isFailure()) {
    removeConfig();
    // Takes away empty folders only, so files left in a reused staging folder survive a failed
    // start.
    galleryRemoveEmptyFolders(staging);
    co_await emit(GalleryDlDownloadError{
        QStringLiteral("Failed to start gallery-dl: %1").arg(started.exceptionOrNull()->toString()), true});
    co_return;
  }
  auto run = std::make_shared<CliRun>();
  run->handle = started.dataOrThrow();
  const std::shared_ptr<CliRun> replaced = runs_.activeProcesses.value(key);
  // From here killProcess can find the run by its key. The CliRun is shared, so the killed flag
  // set there is seen here after the wait.
  runs_.activeProcesses.insert(key, run);
  Q_UNUSED(replaced);
  // A cancel that came while the tool was being launched applies now.
  if (runs_.runStopped(key)) co_await killProcess(key);

  // What the tool says, read as it comes.
  struct Output {
    // Keeps the order in which the tool reported the files; seen beside it drops repeats.
    QStringList reported;
    QSet<QString> seen;
    // The latest recognised hint wins, as each new one replaces the last.
    std::optional<QString> hint;
    QString errors;
    std::optional<int> exitCode;
    core::ExceptionPtr streamError;
    core::OneShot<core::Unit> closed;
  };
  // Shared with the slots below, which may still hold it when this coroutine's own frame is gone.
  auto output = std::make_shared<Output>();
  const core::Result<std::shared_ptr<core::ContainedProcessEventStream>> claimed = run->handle->events();
  if (claimed.isFailure()) {
    co_await run->handle->cancelAndWait();
    if (self) runs_.activeProcesses.remove(key);
    removeConfig();
    QDir(staging).removeRecursively();
    co_await emit(GalleryDlDownloadError{claimed.exceptionOrNull()->toString(), true});
    co_return;
  }
  const std::shared_ptr<core::ContainedProcessEventStream> stream = claimed.dataOrThrow();
  const std::optional<QString> proxy = request.proxyUrl;
  // The stream is the context object and this is not captured, so the slots go on working if the
  // data source is destroyed during the run.
  connect(stream.get(), &core::ContainedProcessEventStream::occurred, stream.get(),
          [output, staging, proxy](const core::ContainedProcessEvent& event) {
            if (const auto* exit = std::get_if<core::ContainedProcessExit>(&event)) {
              output->exitCode = exit->exitCode;
              return;
            }
            const auto& line = std::get<core::ContainedProcessOutput>(event);
            const QString text = line.line.trimmed();
            if (text.isEmpty()) return;
            if (line.stream == QLatin1String("stderr")) {
              // Redacted before it is stored, since the collected text can become the error
              // message shown to the user as well as a log line. The hint below is matched against
              // the raw text.
              const QString redacted = gallery::redactProxyCredentials(text, proxy);
              output->errors += redacted + QLatin1Char('\n');
              appLogger.debug(QStringLiteral("[gallery-dl] stderr: ") + redacted);
              if (const std::optional<QString> hint = gallery::standardErrorHint(text)) output->hint = hint;
              return;
            }
            // A path gallery-dl reports counts only inside this run's staging folder, as a regular
            // file reached without links ("# " marks a file it skipped as already there).
            const QString candidate = text.startsWith(QLatin1Char('#')) ? text.mid(1).trimmed() : text;
            // With staging "/dl/st", "/dl/st/a/1.jpg" becomes "a/1.jpg", while "/tmp/x" becomes
            // "../../tmp/x" and leads out of the folder. Ordinary messages take the same path,
            // name no file and are just logged.
            const QString relative = QDir(staging).relativeFilePath(QFileInfo(candidate).absoluteFilePath());
            const std::optional<QString> inside = core::FileUtils::resolveUntrustedPathWithinRoot(relative, staging);
            const QFileInfo file(inside.value_or(QString()));
            if (inside && file.isFile() && !file.isSymLink()) {
              if (!output->seen.contains(*inside)) {
                output->seen.insert(*inside);
                output->reported << *inside;
              }
              appLogger.debug(QStringLiteral("[gallery-dl] Downloaded: ") + file.fileName());
            } else {
              appLogger.debug(QStringLiteral("[gallery-dl] stdout: ") + gallery::redactProxyCredentials(text, proxy));
            }
          });
  connect(stream.get(), &core::ContainedProcessEventStream::failed, stream.get(),
          [output](const core::ExceptionPtr& error) { output->streamError = error; });
  connect(stream.get(), &core::ContainedProcessEventStream::closed, stream.get(),
          [output] { output->closed.complete(core::Unit{}); });
  // Must follow the three connects: a closed signal sent before its slot exists would leave the
  // wait below without an end.
  stream->listen();
  co_await output->closed.wait();
  // Comes before the test of self, so the config is deleted even if the data source went away
  // while the tool ran.
  removeConfig();
  if (!self) co_return;
  // killProcess may have taken the entry, or a newer run with the same key may have replaced it.
  // Comparing pointers avoids removing that newer run, which could then no longer be cancelled.
  if (runs_.activeProcesses.value(key) == run) runs_.activeProcesses.remove(key);

  if (run->killed) {
    // A paused or cancelled run keeps nothing: its partial files go with the staging folder.
    if (!QFileInfo(staging).isSymLink()) QDir(staging).removeRecursively();
    co_await emit(GalleryDlDownloadCancelled{});
    co_return;
  }

  QStringList kept;
  bool moveFailure = false;
  for (const QString& path : std::as_const(output->reported)) {
    const QFileInfo source(path);
    // Tested again because time has passed since the line was read; a file the tool has since
    // renamed, merged or deleted is passed over without an error.
    if (source.isSymLink() || !source.isFile()) continue;
    // Only the file name is kept, so "a/1.jpg" in staging is aimed at "1.jpg" directly in the
    // download folder.
    const QString target = QDir(outputDir).filePath(gallerySafeName(source.fileName()));
    const core::Result<QString> published = co_await publishWithoutReplacement(path, target);
    if (published.isFailure()) {
      appLogger.warning(QStringLiteral("[gallery-dl] Could not move a finished file into the download folder (%1)")
                            .arg(published.exceptionOrNull()->typeName()));
      moveFailure = true;
      continue;
    }
    // Uses the path that publishing returned, not target, because that is the one later steps must
    // open.
    kept << published.dataOrThrow();
  }
  galleryRemoveEmptyFolders(staging);

  // One file that could not be moved makes the run an error, even if others are already in the
  // download folder. Since only empty folders were removed above, the unmoved file is still in
  // staging.
  if (moveFailure) {
    co_await emit(GalleryDlDownloadError{QStringLiteral("Could not move the download into the download folder"), true});
    co_return;
  }
  // -1 stands for a stream that closed without an exit event, so it counts as a failure unless
  // files were kept.
  const int exitCode = output->exitCode.value_or(-1);
  // Files count for more than the exit code: code 1 with three files completes the run, while code
  // 0 without a file is an error.
  if (exitCode == 0 || !kept.isEmpty()) {
    if (kept.isEmpty()) {
      co_await emit(GalleryDlDownloadError{QStringLiteral("No files were downloaded"), true});
      co_return;
    }
    appLogger.info(QStringLiteral("✅ [gallery-dl] Downloaded %1 files").arg(kept.size()));
    const GalleryDlProgressEvent final = co_await completeWithOptionalAudioExtraction(
        request.audioBitrateKbps, request.audioFormat, request.ffmpegPath, kept, recovery);
    co_await emit(final);
    co_return;
  }
  QString message;
  // The most specific text is chosen: a recognised hint, then a summary of the error output, and
  // last the bare exit code.
  if (output->hint) {
    message = *output->hint;
  } else if (const std::optional<QString> summary = gallery::extractErrorMessage(output->errors.trimmed())) {
    message = *summary;
  } else {
    message = QStringLiteral("Download failed (exit code: %1)").arg(exitCode);
  }
  appLogger.error(QStringLiteral("[gallery-dl] Download failed: ") + message);
  co_await emit(GalleryDlDownloadError{message, true});
}

// ---- cancellation ----

QCoro::Task<> GalleryDlDataSource::cancelDownloadForPlan(QString outputFilename, std::optional<QString> range,
                                                         QString url) {
  // The caller must pass the same name, range and URL as the download had, since the key built
  // from them is the only link between the two.
  co_await cancelProcessKey(gallery::processKey(outputFilename, range, url));
}

// Stops a run in whatever phase it is: the mark is for code between steps, the loop for direct
// transfers and killProcess for the tool.
QCoro::Task<> GalleryDlDataSource::cancelProcessKey(QString key) {
  QPointer<GalleryDlDataSource> self(this);
  // Marks only a live run, because downloadWithProgress clears the mark when the last run ends. A
  // mark set with no run would stop a later download of the same key.
  if (runs_.liveRunKeys.contains(key)) runs_.stoppedRunKeys.insert(key);
  // The keys are copied first because the loop below awaits, and transfers can leave the map
  // meanwhile, which would invalidate an iterator. For the same reason each handle is looked up
  // again and may be null.
  QStringList snapshot;
  for (auto it = runs_.directTransfers.cbegin(); it != runs_.directTransfers.cend(); ++it) {
    if (gallery::belongsToProcessKey(it.key(), key)) snapshot << it.key();
  }
  for (const QString& transferKey : std::as_const(snapshot)) {
    if (!self) co_return;
    const std::shared_ptr<DirectHandle> handle = runs_.directTransfers.value(transferKey);
    if (!handle) continue;
    // Set before the cancel is awaited, so it is already there when the transfer ends.
    runs_.cancelledTransferKeys.insert(transferKey);
    if (handle->cancel) co_await handle->cancel();
    // Removed after the cancel has been awaited, when the transfer has been told to stop writing
    // to it.
    if (!handle->file.isEmpty()) QFile::remove(handle->file);
  }
  if (!self) co_return;
  co_await killProcess(key);
}

QCoro::Task<> GalleryDlDataSource::killProcess(QString key) {
  // take() also removes the entry, so a second cancel finds nothing and returns without signalling
  // the process twice.
  const std::shared_ptr<CliRun> run = runs_.activeProcesses.take(key);
  if (!run) co_return;
  // The key contains NUL separators, shown as "|" to keep the log line readable.
  appLogger.info(QStringLiteral("🛑 [gallery-dl] Cancelling download: %1").arg(QString(key).replace(QChar(u'\0'), QLatin1Char('|'))));
  // Must be set before the await: runGalleryDl can resume as soon as the stream closes, and
  // without the flag it would treat the partial files as a finished download.
  run->killed = true;
  const bool accepted = co_await run->handle->cancelAndWait();
  if (!accepted) appLogger.debug(QStringLiteral("gallery-dl process already terminated"));
}

// ---- the memory of resolved analyses ----

void GalleryDlDataSource::rememberResolvedInfo(const QString& url, const GalleryDlInfo& info,
                                               const std::optional<QString>& proxyUrl) {
  resolvedInfos_.remember(url, info, proxyUrl);
}

namespace gallery {

ResolvedInfoMemory::ResolvedInfoMemory(std::function<QDateTime()> clock) : clock_(std::move(clock)) {}

void ResolvedInfoMemory::remember(const QString& url, const GalleryDlInfo& info,
                                  const std::optional<QString>& proxyUrl) {
  // Without an injected clock the system time is used. One entry is shared by both keys below, so
  // the analysis is found by the address that was asked for and by the one it reports itself.
  auto entry = std::make_shared<Entry>(Entry{info, clock_ ? clock_() : QDateTime::currentDateTime()});
  entries_.insert(galleryResolvedKey(url, proxyUrl), entry);
  entries_.insert(galleryResolvedKey(info.url, proxyUrl), entry);
}

void ResolvedInfoMemory::forget(const QString& url, const std::optional<QString>& proxyUrl) {
  entries_.remove(galleryResolvedKey(url, proxyUrl));
}

std::shared_ptr<ResolvedInfoMemory::Entry> ResolvedInfoMemory::freshEntry(const QString& url,
                                                                          const std::optional<QString>& proxyUrl) {
  const std::shared_ptr<Entry> entry = entries_.value(galleryResolvedKey(url, proxyUrl));
  if (!entry) return nullptr;
  if (entry->resolvedAt.secsTo(clock_ ? clock_() : QDateTime::currentDateTime()) <= kResolvedFreshSeconds) {
    return entry;
  }
  // The expired entry can sit under two keys, so the map is searched by pointer and not by key.
  // The local shared pointer keeps the entry alive for the comparison.
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it.value() == entry ? entries_.erase(it) : std::next(it);
  }
  return nullptr;
}

std::optional<GalleryDlItem> ResolvedInfoMemory::item(const QString& url, int index,
                                                      const std::optional<QString>& proxyUrl) {
  const std::shared_ptr<Entry> entry = freshEntry(url, proxyUrl);
  if (!entry) return std::nullopt;
  // Matches the item's own index field and not its place in the list, whereas runCollection picks
  // items by place.
  for (const GalleryDlItem& item : entry->info.items) {
    if (item.index == index) return item;
  }
  return std::nullopt;
}

std::optional<QList<GalleryDlItem>> ResolvedInfoMemory::items(const QString& url,
                                                              const std::optional<QString>& proxyUrl) {
  const std::shared_ptr<Entry> entry = freshEntry(url, proxyUrl);
  // An empty or oversized list gives the same answer as an unknown address, so runCollection
  // reports the collection as no longer available in each of these cases.
  if (!entry || entry->info.items.isEmpty() || entry->info.items.size() > GalleryDownloadPlan::kMaxBrowserItems) {
    return std::nullopt;
  }
  return entry->info.items;
}

}  // namespace gallery

}  // namespace app::engines
