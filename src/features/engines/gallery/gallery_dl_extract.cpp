// The gallery engine's analyses: the metadata-only gallery-dl run with its queue redirects, the
// TikTok post resolution through the receipt resolver, the re-resolutions a download run asks
// for when a remembered item is missing or failed, and Instagram profile pages.

#include "features/engines/public/gallery/gallery_dl_data_source.h"

#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"
#include "features/engines/gallery/gallery_dl_internal.h"
#include "features/engines/gallery/gallery_dl_rules.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

namespace app::engines {

using core::appLogger;

namespace {

using InfoResult = core::Result<GalleryDlInfo>;

InfoResult galleryFailure(QString message, GalleryDlErrorType type) {
  return InfoResult::failure(GalleryDlFailure(GalleryDlException{std::move(message), type}));
}

// The refresh warnings log this type name in place of the error text, whose message can contain
// the whole URL. A null error is accepted, so a caller can pass exceptionOrNull() unchecked.
QString errorTypeName(const core::ExceptionPtr& error) { return error ? error->typeName() : QStringLiteral("null"); }

bool galleryIsTikTokPhotoUrl(const QString& url) { return core::PlatformDetector::isTikTokPhotoUrl(url); }

// The metadata-only arguments; the URL last, behind "--".
QStringList galleryAnalysisArguments(const std::optional<QString>& configPath, const QStringList& extra,
                                     const QStringList& cookies, bool tiktokPhoto, const QString& url) {
  QStringList arguments;
  // No path means gallery-dl runs without an extra config. With a path, the proxy settings reach
  // it through that file and the argument list holds nothing but the file's location.
  if (configPath) arguments << QStringLiteral("-c") << *configPath;
  // The extra options are empty for an ordinary analysis and carry the post and child ranges for a
  // profile page. They must stay ahead of the "--" below, or gallery-dl would read them as URLs.
  arguments << QStringLiteral("--dump-json") << QStringLiteral("--no-download") << extra << cookies;
  if (tiktokPhoto) arguments << QStringLiteral("-o") << QStringLiteral("extractor.tiktok.user-agent=chrome");
  arguments << QStringLiteral("--") << url;
  return arguments;
}

// Parses big dumps (and turns them back into bytes) on a worker thread: the event loop never
// waits on them.
template <typename Parse>
auto galleryParseOnWorker(Parse parse) -> QCoro::Task<decltype(parse())> {
  // The parse callable is moved to the worker, so it must own its data. Both callers capture
  // copies of the URL and the output, which keeps the worker independent of the waiting
  // coroutine's locals.
  QFuture<decltype(parse())> parsing = QtConcurrent::run(std::move(parse));
  co_return co_await std::move(parsing);
}

}  // namespace

// ---- analysis ----

QCoro::Task<core::Result<GalleryDlInfo>> GalleryDlDataSource::extractInfo(QString url, std::optional<QString> cookiesFile,
                                                                          std::optional<QString> cookiesFromBrowser,
                                                                          std::optional<QString> proxyUrl) {
  // The object can be destroyed while the coroutine is suspended. The arguments are taken by value
  // and live in the coroutine frame, but members may be touched after an await only once this
  // pointer has been checked.
  QPointer<GalleryDlDataSource> self(this);
  InfoResult result = co_await extractInfoImpl(url, cookiesFile, cookiesFromBrowser, proxyUrl, 0);
  // Remembering happens here and not in extractInfoImpl, so a result found through redirects is
  // stored under the URL the caller asked for, not under the redirect target.
  if (self && result.isSuccess()) rememberResolvedInfo(url, result.dataOrThrow(), proxyUrl);
  co_return result;
}

// Runs gallery-dl once for one URL and sorts the outcome into info, failure or queue redirect. A
// redirect makes it call itself with the new URL and a higher depth, so every hop goes through all
// the checks again.
QCoro::Task<core::Result<GalleryDlInfo>> GalleryDlDataSource::extractInfoImpl(QString url,
                                                                              std::optional<QString> cookiesFile,
                                                                              std::optional<QString> cookiesFromBrowser,
                                                                              std::optional<QString> proxyUrl,
                                                                              int redirectDepth) {
  QPointer<GalleryDlDataSource> self(this);
  co_await initialize();
  // This has to come before tool_ is read: initialize() may suspend, and tool_ belongs to an
  // object that could be gone by then.
  if (!self) co_return galleryFailure(QStringLiteral("gallery-dl binary not found"), GalleryDlErrorType::binaryNotFound);
  if (!tool_.binaryPath) {
    co_return galleryFailure(QStringLiteral("gallery-dl binary not found"), GalleryDlErrorType::binaryNotFound);
  }
  const QString program = *tool_.binaryPath;
  // Only web links reach gallery-dl: anything else could be read as one of its options.
  if (!gallery::isFetchableUrl(url)) {
    co_return galleryFailure(QStringLiteral("URL not supported by gallery-dl: ") + gallery::truncateText(url, 200),
                             GalleryDlErrorType::unsupportedUrl);
  }
  const core::Result<std::optional<gallery::ProxyConfigFile>> config = gallery::writeProxyConfig(proxyUrl);
  // A config that cannot be written ends the analysis. Carrying on would start gallery-dl without
  // the proxy the caller asked for.
  if (config.isFailure()) co_return InfoResult::failure(config.exceptionOrNull());
  const std::optional<gallery::ProxyConfigFile> proxyConfig = config.dataOrThrow();

  const bool tiktokPhoto = galleryIsTikTokPhotoUrl(url);
  const QStringList cookies = gallery::cookieArguments(cookiesFile, cookiesFromBrowser);
  // This flag decides three things below: which time limit applies, whether a timeout is reported
  // as a missing login, and how parseError reads the error output.
  const bool photoWithoutCookies = tiktokPhoto && cookies.isEmpty();
  const QStringList arguments =
      galleryAnalysisArguments(proxyConfig ? std::optional<QString>(proxyConfig->path) : std::nullopt, {}, cookies,
                               tiktokPhoto, url);
  const std::chrono::milliseconds limit =
      photoWithoutCookies ? options_.tiktokPhotoAnalysisLimit : options_.analysisLimit;
  appLogger.info(QStringLiteral("🔍 [gallery-dl] Extracting: ") + url);
  appLogger.debug(QStringLiteral("[gallery-dl] Command: %1 %2").arg(program, arguments.join(QLatin1Char(' '))));

  const core::Result<core::ProcessResult> ran =
      co_await core::ProcessHelper::runDirectWithTimeout(program, arguments, limit);
  // The file has to outlive the process that reads it, and it is removed before the result is
  // examined, so none of the returns below can leave it behind. It is a local value, so this works
  // even when the data source is gone.
  if (proxyConfig) proxyConfig->remove();

  // A failure here means the run gave no process result, for example on a timeout. A gallery-dl
  // that ran and reported an error counts as success at this level and is caught by the exit code
  // check below.
  if (ran.isFailure()) {
    const core::ExceptionPtr error = ran.exceptionOrNull();
    if (dynamic_cast<const core::TimeoutException*>(error.get())) {
      // A photo post requested without cookies that runs into its limit is taken as needing a
      // login, so the user is told to sign in instead of seeing a plain timeout.
      if (photoWithoutCookies) {
        co_return galleryFailure(
            QStringLiteral("TikTok photo access requires a signed-in session — open TikTok and sign in, then retry."),
            GalleryDlErrorType::loginRequired);
      }
      // Whole seconds, rounded down: a limit of 90500 ms is shown as 90s.
      co_return galleryFailure(QStringLiteral("Extraction timed out (%1s)").arg(limit.count() / 1000),
                               GalleryDlErrorType::timeout);
    }
    co_return galleryFailure(QStringLiteral("Extraction failed: ") + error->toString(), GalleryDlErrorType::unknown);
  }
  const core::ProcessResult& process = ran.dataOrThrow();
  if (process.exitCode != 0) {
    // Redaction comes first because the same text goes to the log and into parseError, whose
    // result is returned to the caller.
    const QString errors = gallery::redactProxyCredentials(process.standardError.trimmed(), proxyUrl);
    appLogger.error(QStringLiteral("[gallery-dl] Exit code: %1, stderr: %2").arg(process.exitCode).arg(errors));
    const GalleryDlException error = gallery::parseError(errors, photoWithoutCookies);
    co_return InfoResult::failure(GalleryDlFailure(error));
  }
  // A clean exit with blank output is its own case, reported as noResults before the parser is
  // started.
  if (process.standardOutput.trimmed().isEmpty()) {
    co_return galleryFailure(QStringLiteral("No content found at this URL"), GalleryDlErrorType::noResults);
  }
  const gallery::ExtractOutcome parsed = co_await galleryParseOnWorker(
      [url, output = process.standardOutput] { return gallery::parseExtractOutput(url, output.toUtf8()); });
  // Following a redirect calls a member function again, so the object must still exist after the
  // wait for the worker.
  if (!self) co_return galleryFailure(QStringLiteral("gallery-dl binary not found"), GalleryDlErrorType::binaryNotFound);
  if (const auto* info = std::get_if<GalleryDlInfo>(&parsed)) co_return InfoResult::success(*info);
  if (const auto* error = std::get_if<GalleryDlException>(&parsed)) co_return InfoResult::failure(GalleryDlFailure(*error));

  // With info and error ruled out, the redirect is the alternative left. std::get throws if the
  // variant holds something else, so a new kind of outcome needs its own branch above this line.
  const QString redirect = std::get<gallery::QueueRedirect>(parsed).url;
  // The first call has depth 0, so two redirects are followed: runs at depth 0, 1 and 2 are
  // allowed, and a redirect returned by the third run ends in this failure.
  if (redirectDepth >= 2) {
    co_return galleryFailure(QStringLiteral("Too many redirects — could not resolve content URL"),
                             GalleryDlErrorType::noResults);
  }
  appLogger.info(QStringLiteral("🔄 [gallery-dl] Following queue redirect → ") + redirect);
  // The target is treated like a fresh URL: it must pass the web link check, gets a new proxy
  // config, and has its photo flag and time limit worked out again.
  co_return co_await extractInfoImpl(redirect, cookiesFile, cookiesFromBrowser, proxyUrl, redirectDepth + 1);
}

// ---- TikTok posts ----

QCoro::Task<core::Result<GalleryDlInfo>> GalleryDlDataSource::resolveTikTokInfo(QString url,
                                                                                std::optional<QString> proxyUrl) {
  // The local shared pointer keeps the resolver alive during refreshInfo, even if the data source
  // and its options are destroyed meanwhile.
  const std::shared_ptr<ports::TikTokReceiptResolver> resolver = options_.tiktokResolver;
  // Photo posts and links outside TikTok are turned away here with the same failure as an absent
  // resolver, before any request is made.
  if (!resolver || !gallery::isTikTokUrl(url) || galleryIsTikTokPhotoUrl(url)) {
    co_return galleryFailure(QStringLiteral("TikWM receipt resolver is not available"),
                             GalleryDlErrorType::unsupportedUrl);
  }
  QPointer<GalleryDlDataSource> self(this);
  InfoResult resolved = co_await resolver->refreshInfo(url, proxyUrl);
  if (self && resolved.isSuccess()) rememberResolvedInfo(url, resolved.dataOrThrow(), proxyUrl);
  co_return resolved;
}

// Answers from memory alone and starts no request. An empty result means either that no fresh
// entry exists for this URL and proxy or that the entry has no item matching the selector; the
// caller cannot tell which.
std::optional<GalleryDlItem> gallery::ResolvedInfoMemory::tikTokItem(const QString& url,
                                                                     const TikTokItemSelector& selector,
                                                                     const std::optional<QString>& proxyUrl) {
  const std::shared_ptr<Entry> entry = freshEntry(url, proxyUrl);
  if (!entry) return std::nullopt;
  return selectTikTokItem(entry->info, selector);
}

// Resolves the whole post again and picks out one item by its index. Every failure becomes an
// empty optional with a warning in the log, so callers need no error handling of their own.
QCoro::Task<std::optional<GalleryDlItem>> GalleryDlDataSource::refreshResolvedItem(QString url, int index,
                                                                                  std::optional<QString> cookiesFile,
                                                                                  std::optional<QString> cookiesFromBrowser,
                                                                                  std::optional<QString> proxyUrl) {
  // Compares the item's own index field, not its place in the list. With items indexed 1 and 3,
  // asking for 3 returns the second entry and asking for 2 returns nothing. If an index occurs
  // twice, the first one wins.
  const auto itemAt = [index](const GalleryDlInfo& info) -> std::optional<GalleryDlItem> {
    for (const GalleryDlItem& item : info.items) {
      if (item.index == index) return item;
    }
    return std::nullopt;
  };
  // TikTok links depend on the resolver alone here, and the cookies go unused. The fallback to
  // gallery-dl exists only in refreshResolvedTikTokItem.
  if (gallery::isTikTokUrl(url)) {
    const InfoResult resolved = co_await resolveTikTokInfo(url, proxyUrl);
    if (resolved.isFailure()) {
      appLogger.warning(QStringLiteral("[TikTok] Direct media refresh failed (%1)").arg(errorTypeName(resolved.exceptionOrNull())));
      co_return std::nullopt;
    }
    co_return itemAt(resolved.dataOrThrow());
  }
  QPointer<GalleryDlDataSource> self(this);
  // The await is evaluated first and self afterwards, so the check covers a destruction during
  // isAvailable().
  if (!co_await isAvailable() || !self) co_return std::nullopt;
  // Going through extractInfo rather than extractInfoImpl also updates the remembered info for
  // this URL.
  const InfoResult analysed = co_await extractInfo(url, cookiesFile, cookiesFromBrowser, proxyUrl);
  if (analysed.isFailure()) {
    appLogger.warning(QStringLiteral("[gallery-dl] Could not refresh resolved media; trying final fallback (%1)")
                          .arg(errorTypeName(analysed.exceptionOrNull())));
    co_return std::nullopt;
  }
  co_return itemAt(analysed.dataOrThrow());
}

// Finds the item with a selector instead of an index and tries two sources in turn: the resolver,
// then a gallery-dl analysis.
QCoro::Task<std::optional<GalleryDlItem>> GalleryDlDataSource::refreshResolvedTikTokItem(
    QString url, gallery::TikTokItemSelector selector, std::optional<QString> proxyUrl) {
  if (!gallery::isTikTokUrl(url)) co_return std::nullopt;
  QPointer<GalleryDlDataSource> self(this);
  // The resolver step is skipped for photo posts because resolveTikTokInfo refuses them; they
  // start directly with gallery-dl.
  if (!galleryIsTikTokPhotoUrl(url)) {
    const InfoResult resolved = co_await resolveTikTokInfo(url, proxyUrl);
    if (resolved.isFailure()) {
      appLogger.warning(QStringLiteral("[TikTok] Stable media refresh failed (%1); trying gallery-dl")
                            .arg(errorTypeName(resolved.exceptionOrNull())));
    } else if (std::optional<GalleryDlItem> item = gallery::selectTikTokItem(resolved.dataOrThrow(), selector)) {
      co_return item;
    }
    // Reached when the resolver failed and also when it succeeded without a matching item. Both
    // cases go on to gallery-dl, which needs the object alive.
    if (!self) co_return std::nullopt;
  }
  if (!co_await isAvailable() || !self) co_return std::nullopt;
  // This path has no cookies to pass, so a photo post runs under the limit and the login message
  // meant for photos without cookies.
  const InfoResult analysed = co_await extractInfo(url, std::nullopt, std::nullopt, proxyUrl);
  if (analysed.isFailure()) {
    appLogger.warning(QStringLiteral("[TikTok] gallery-dl media refresh failed (%1)")
                          .arg(errorTypeName(analysed.exceptionOrNull())));
    co_return std::nullopt;
  }
  co_return gallery::selectTikTokItem(analysed.dataOrThrow(), selector);
}

// ---- Instagram profile pages ----

QCoro::Task<bool> GalleryDlDataSource::supportsProfileRanges(QString program) {
  // Answers are kept per program path, so the help text is read once for each binary and another
  // path triggers a new question.
  if (const auto known = tool_.profileRangeSupport.constFind(program); known != tool_.profileRangeSupport.constEnd()) {
    co_return *known;
  }
  QPointer<GalleryDlDataSource> self(this);
  const core::Result<core::ProcessResult> help =
      co_await core::ProcessHelper::runDirectWithTimeout(program, {QStringLiteral("--help")}, std::chrono::seconds(20));
  // A failed run leaves the text empty, which makes the answer below false. That false goes to the
  // caller but is not stored.
  const QString text = help.isSuccess() ? help.dataOrThrow().standardOutput : QString();
  const bool supported = text.contains(QLatin1String("--post-range")) && text.contains(QLatin1String("--child-range"));
  // A failed question is asked again next time.
  if (self && help.isSuccess()) tool_.profileRangeSupport.insert(program, supported);
  co_return supported;
}

// Lists the posts from startIndex to endIndex of a profile, both ends included. The range and the
// profile link are checked before a process is started for the page, and each later step returns
// its own failure.
QCoro::Task<core::Result<InstagramProfilePage>> GalleryDlDataSource::extractInstagramProfilePage(
    QString url, std::optional<QString> cookiesFile, std::optional<QString> cookiesFromBrowser, int startIndex,
    int endIndex, std::optional<QString> proxyUrl) {
  using PageResult = core::Result<InstagramProfilePage>;
  const auto fail = [](QString message, GalleryDlErrorType type) {
    return PageResult::failure(GalleryDlFailure(GalleryDlException{std::move(message), type}));
  };
  QPointer<GalleryDlDataSource> self(this);
  co_await initialize();
  if (!self || !tool_.binaryPath)
    co_return fail(QStringLiteral("gallery-dl binary not found"), GalleryDlErrorType::binaryNotFound);
  const QString program = *tool_.binaryPath;
  // A range of 1-12 passes and 5-5 asks for a single post, while 0-12 and 13-12 are refused. This
  // failure is an ArgumentError and not a GalleryDlFailure, so code that sorts failures by gallery
  // type must expect both.
  if (startIndex < 1 || endIndex < startIndex) {
    co_return PageResult::failure(database::ArgumentError(QStringLiteral("range"),
                                                          QStringLiteral("Instagram profile range must be 1-based and bounded"),
                                                          QStringLiteral("%1-%2").arg(startIndex).arg(endIndex)));
  }
  // From here on the collection URL replaces the caller's link: gallery-dl is run on it, and the
  // parser and the empty page receive it too.
  const std::optional<QString> collection = gallery::instagramProfileCollectionUrl(url);
  if (!collection) co_return fail(QStringLiteral("URL is not an Instagram profile"), GalleryDlErrorType::unsupportedUrl);
  // Without these two options gallery-dl would read the whole profile for every page.
  const bool ranges = co_await supportsProfileRanges(program);
  if (!self) co_return fail(QStringLiteral("gallery-dl binary not found"), GalleryDlErrorType::binaryNotFound);
  if (!ranges) {
    co_return fail(QStringLiteral("Instagram profile pages need a newer gallery-dl (this one lacks --post-range and "
                                  "--child-range) — update gallery-dl, then retry."),
                   GalleryDlErrorType::unknown);
  }
  const core::Result<std::optional<gallery::ProxyConfigFile>> config = gallery::writeProxyConfig(proxyUrl);
  if (config.isFailure()) co_return PageResult::failure(config.exceptionOrNull());
  const std::optional<gallery::ProxyConfigFile> proxyConfig = config.dataOrThrow();
  // For posts 13 to 24 this gives "--post-range 13-24 --child-range 1-1", so a post with several
  // media is asked for its first child only.
  const QStringList extra{QStringLiteral("--post-range"), QStringLiteral("%1-%2").arg(startIndex).arg(endIndex),
                          QStringLiteral("--child-range"), QStringLiteral("1-1")};
  const QStringList arguments =
      galleryAnalysisArguments(proxyConfig ? std::optional<QString>(proxyConfig->path) : std::nullopt, extra,
                               gallery::cookieArguments(cookiesFile, cookiesFromBrowser), false, *collection);
  appLogger.info(QStringLiteral("[gallery-dl] Extracting Instagram profile page: %1 (posts %2-%3)")
                     .arg(*collection)
                     .arg(startIndex)
                     .arg(endIndex));
  const core::Result<core::ProcessResult> ran =
      co_await core::ProcessHelper::runDirectWithTimeout(program, arguments, options_.analysisLimit);
  if (proxyConfig) proxyConfig->remove();
  if (ran.isFailure()) {
    if (dynamic_cast<const core::TimeoutException*>(ran.exceptionOrNull().get())) {
      co_return fail(QStringLiteral("Instagram profile extraction timed out"), GalleryDlErrorType::timeout);
    }
    co_return fail(QStringLiteral("Instagram profile extraction failed: ") + ran.exceptionOrNull()->toString(),
                   GalleryDlErrorType::unknown);
  }
  const core::ProcessResult& process = ran.dataOrThrow();
  if (process.exitCode != 0) {
    const QString errors = gallery::redactProxyCredentials(process.standardError.trimmed(), proxyUrl);
    appLogger.error(QStringLiteral("[gallery-dl] Instagram profile exit code: %1, stderr: %2").arg(process.exitCode).arg(errors));
    co_return PageResult::failure(GalleryDlFailure(gallery::parseError(errors)));
  }
  // Blank output is a success here, unlike in extractInfoImpl: a range beyond the last post has
  // nothing to list, and the caller gets an empty page instead of an error.
  if (process.standardOutput.trimmed().isEmpty()) co_return PageResult::success(gallery::emptyInstagramProfilePage(*collection));
  const gallery::InstagramOutcome parsed = co_await galleryParseOnWorker(
      [collection = *collection, output = process.standardOutput] {
        return gallery::parseInstagramProfileOutput(collection, output.toUtf8());
      });
  if (const auto* page = std::get_if<InstagramProfilePage>(&parsed)) co_return PageResult::success(*page);
  // The parser's outcome is either a page or an exception, so std::get is valid once the page has
  // been ruled out.
  co_return PageResult::failure(GalleryDlFailure(std::get<GalleryDlException>(parsed)));
}

}  // namespace app::engines
