// Direct fetches of resolved gallery items (a plain HTTP client, or the native transfer engine
// behind an https or socks5 proxy), publication into the download folder without replacement,
// and the audio extraction after a gallery download.

#include "features/engines/public/gallery/gallery_dl_data_source.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/files/private_files.h"
#include "core/files/publishing.h"
#include "core/links/proxy_url.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"
#include "core/tools/binary_manager.h"
#include "core/tools/tool_installer.h"
#include "features/engines/gallery/gallery_dl_internal.h"
#include "features/engines/gallery/gallery_dl_rules.h"
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "features/engines/public/native/download_native_data_source.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>

#include <cerrno>
#include <limits>
#include <coroutine>

namespace app::engines {

using core::appLogger;

namespace {

// A failure of a direct fetch with the text the user sees.
struct GalleryDirectFailure {
  // Becomes the text of the final GalleryDlDownloadError in downloadDirectItem. An empty one is
  // replaced there by a generic sentence.
  QString message;
};

constexpr QLatin1String kGalleryDiskFull{"Disk full. Free up space, then retry the download."};
// Hops count from 0 and a redirect is refused once hop reaches 5, so five redirects are followed
// with six requests, and a redirect answer to the sixth request fails.
constexpr int kGalleryMaxRedirects = 5;
// Large reads keep the per-chunk cost (a wake-up, a write) small against loopback rates.
constexpr qint64 kGalleryReadChunk = qint64(8) << 20;

// Header names never forwarded from an item's captured headers.
bool galleryHeaderNeverForwarded(const QString& lowerName) {
  // Names are matched in lower case, so callers trim and lower them first. Range and the If-
  // headers would turn the answer into a part or a 304, an explicit Accept-Encoding turns off Qt's
  // own decompression, and the cookie is handled separately by both fetch methods.
  static const QStringList names{
      QStringLiteral("host"),          QStringLiteral("content-length"),    QStringLiteral("transfer-encoding"),
      QStringLiteral("connection"),    QStringLiteral("proxy-authorization"), QStringLiteral("accept-encoding"),
      QStringLiteral("if-match"),      QStringLiteral("if-modified-since"), QStringLiteral("if-none-match"),
      QStringLiteral("if-range"),      QStringLiteral("if-unmodified-since"), QStringLiteral("keep-alive"),
      QStringLiteral("proxy-connection"), QStringLiteral("range"),         QStringLiteral("te"),
      QStringLiteral("trailer"),       QStringLiteral("upgrade"),           QStringLiteral("cookie")};
  return names.contains(lowerName) || lowerName.startsWith(QLatin1String("sec-websocket-"));
}

QString galleryOriginOf(const QUrl& url) {
  return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
         QString::number(url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80));
}

bool galleryIsHttp(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

qint64 galleryNowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

// Waits for news of a reply (head, the end, a pump's call) or a time limit. One timer and one set
// of connections serve the whole transfer.
class GalleryReplyWaiter final {
 public:
  // A timeout takes the same route as news: it sets the flag and calls wake(), so the coroutine is
  // resumed from one place only.
  GalleryReplyWaiter() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &context_, [this] {
      timedOut_ = true;
      wake();
    });
  }
  Q_DISABLE_COPY_MOVE(GalleryReplyWaiter)

  void watch(QNetworkReply* reply) {
    // context_ is the receiver of each connection, so they end with the waiter and stopWatching()
    // can drop them for one reply.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context_, [this] { wake(); });
    QObject::connect(reply, &QNetworkReply::readyRead, &context_, [this] { wake(); });
    QObject::connect(reply, &QNetworkReply::finished, &context_, [this] { wake(); });
  }

  struct Wait {
    GalleryReplyWaiter& owner;
    std::chrono::milliseconds limit;
    // Always suspends. A wake() that comes while nobody waits is not remembered, so a caller must
    // check the state it cares about right before waiting and again after each resume.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      // There is one slot for a handle, so only one coroutine may wait on this object at a time.
      owner.waiter_ = handle;
      owner.timedOut_ = false;
      owner.timer_.start(std::max(limit, std::chrono::milliseconds(0)));
    }
    // Whether news came before the limit.
    bool await_resume() const noexcept { return !owner.timedOut_; }
  };
  Wait wait(std::chrono::milliseconds limit) { return Wait{*this, limit}; }

  // Resumes the waiting coroutine, if any, from the event loop: never inside the caller, whose
  // own state the coroutine may end.
  void wake() {
    // Several signals in one turn of the event loop, such as metaDataChanged followed by
    // readyRead, lead to a single resume.
    if (!waiter_ || wakePending_) return;
    wakePending_ = true;
    QMetaObject::invokeMethod(
        &context_,
        [this] {
          // Cleared before the resume, because the coroutine may wait again at once and the next
          // signal must be able to queue a new wake.
          wakePending_ = false;
          if (!waiter_) return;
          timer_.stop();
          // The slot is emptied before resuming, so a new wait can store its handle. This must
          // stay the last statement: the resumed coroutine may finish and destroy this object.
          std::exchange(waiter_, {}).resume();
        },
        Qt::QueuedConnection);
  }
  void stopWatching(QNetworkReply* reply) { QObject::disconnect(reply, nullptr, &context_, nullptr); }

 private:

  // Queued wakes are addressed to this object, so one still pending when the waiter is destroyed
  // is dropped by Qt instead of touching a dead waiter.
  QObject context_;
  QTimer timer_;
  std::coroutine_handle<> waiter_;
  bool timedOut_ = false;
  bool wakePending_ = false;
};

QCoro::Task<> galleryRemoveWorkspace(QString folder) {
  const QFileInfo info(folder);
  // A link is left alone so that the removal cannot reach into the folder it points to. A missing
  // folder is simply skipped.
  if (!info.isSymLink() && info.isDir()) QDir(folder).removeRecursively();
  co_return;
}

}  // namespace

// ---- publication ----

QCoro::Task<core::Result<QString>> GalleryDlDataSource::publishWithoutReplacement(QString source, QString target) {
  using R = core::Result<QString>;
  const QFileInfo targetInfo(target);
  const QString folder = targetInfo.absolutePath();
  const QString name = targetInfo.fileName();
  // Only the last dot splits the name and a leading dot does not count: "a.tar.gz" becomes "a.tar
  // (1).gz", while ".jpg" has no extension and becomes ".jpg (1)".
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  // The plain name is tried first, then " (1)" up to " (9999)", which makes 10000 candidates
  // before giving up.
  for (int n = 0; n <= 9999; ++n) {
    const QString candidate =
        n == 0 ? QDir(folder).filePath(name) : QDir(folder).filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(extension));
    // This check only saves pointless attempts. Another program can still take the name before the
    // move, which is why the move itself must refuse to replace.
    const QFileInfo before(candidate);
    // A dangling link is a name that is taken.
    if (before.exists() || before.isSymLink()) continue;
    const core::Result<void> moved = co_await core::publishFileWithoutReplacement(source, candidate);
    if (moved.isSuccess()) co_return R::success(candidate);
    // Tells a lost race from a real failure. If the name exists now, somebody else took it and the
    // next number is tried; if it is still free, the move failed for another reason and that error
    // is returned.
    const QFileInfo after(candidate);
    if (!after.exists() && !after.isSymLink()) co_return R::failure(moved.exceptionOrNull());
  }
  co_return R::failure(core::AppException::storage(QStringLiteral("No available download filename"), folder));
}

// ---- direct items ----

QCoro::Task<> GalleryDlDataSource::downloadDirectItem(DirectItemJob input, EventSink emit) {
  // This object can be destroyed while the coroutine is suspended. The job and the flags live in
  // the coroutine frame, but members such as runs_ may be used after an await only while self is
  // still set.
  QPointer<GalleryDlDataSource> self(this);
  auto job = std::make_shared<DirectItemJob>(std::move(input));
  // Set means failed, and an empty string means failed without text for the user. The ending is
  // decided after the try block because co_await is not allowed inside a catch handler.
  std::optional<QString> failure;
  bool failureIsDisk = false;
  bool cancelled = false;
  bool terminationFailure = false;
  std::optional<GalleryDlProgressEvent> outcome;
  bool postProcessing = false;
  try {
    // Strict mode makes a malformed address invalid instead of letting QUrl repair it into
    // something else.
    job->itemUrl = QUrl(job->item.url, QUrl::StrictMode);
    if (!galleryIsHttp(job->itemUrl)) throw GalleryDirectFailure{QStringLiteral("Invalid resolved media URL")};
    // A missing or blank proxy leaves checkedProxy unset here, which fetchPlain takes as a direct
    // connection. A proxy that does not normalize ends the job rather than going out without it.
    const QString proxy = job->proxyUrl ? job->proxyUrl->trimmed() : QString();
    if (!proxy.isEmpty()) {
      const std::optional<QString> checked = core::normalizeProxyUrl(proxy);
      if (!checked) throw GalleryDirectFailure{QStringLiteral("Invalid proxy route")};
      job->checkedProxy = *checked;
    }
    const core::Result<QString> folder = co_await core::FileUtils::ensureDirectoryExists(job->outputDir);
    // The returned path is not needed; the call is there to throw when the folder could not be
    // made.
    folder.dataOrThrow();
    QString name = job->fileName.trimmed();
    if (name.isEmpty()) {
      // Only the proposed name loses its extension, so "photo.final.jpg" gives "photo.final". A
      // name given in the job is kept whole, dots included.
      const QString proposed = job->item.filename.value_or(QStringLiteral("download"));
      const qsizetype dot = proposed.lastIndexOf(QLatin1Char('.'));
      name = dot > 0 ? proposed.left(dot) : proposed;
    }
    name = core::FileUtils::sanitizeFilename(name);
    // A leading dash could be read as an option by a command line program, so "-clip" becomes
    // "_clip".
    if (name.startsWith(QLatin1Char('-'))) name.replace(0, 1, QLatin1Char('_'));
    // Tested after sanitizing, since that step may leave nothing of the name.
    if (name.isEmpty()) name = QStringLiteral("download");
    const QString extension = gallery::safeExtension(job->item.extension);
    // With a requested output the visible name takes the container's extension, while the part
    // file keeps the item's own. A webm item with an mp3 request shows as "name.mp3" but is
    // fetched into "transfer.webm.part".
    job->displayName =
        name + QLatin1Char('.') + (job->outputRequest ? gallery::safeExtension(job->outputRequest->container) : extension);
    // This is the preferred path only. publishWithoutReplacement may settle on a numbered variant,
    // so later events carry the path it returns.
    job->finalPath = QDir(job->outputDir).filePath(job->displayName);
    // Runs before this job creates its own folder with the same prefix.
    co_await gallery::sweepDirectWorkspacesOnce(job->outputDir);
    // The workspace sits inside the output folder, so the finished file normally stays on one file
    // system when it is published, and a partial file never appears under its final name.
    job->workspace = core::createPrivateDirectory(QDir(job->outputDir).absolutePath(),
                                                  QString::fromLatin1(gallery::kDirectWorkspacePrefix))
                         .dataOrThrow();
    job->partFile = QDir(job->workspace).filePath(QStringLiteral("transfer.%1.part").arg(extension));
    // The workspace part keeps two transfers of one process key apart. The null character cannot
    // occur in a path, so the two parts cannot run into each other.
    job->transferKey = job->processKey + QChar(u'\0') + job->workspace;

    const QString scheme = job->checkedProxy.section(QStringLiteral("://"), 0, 0).toLower();
    const bool native = scheme == QLatin1String("https") || scheme == QLatin1String("socks5");
    // Passes every event on and notes when post-processing has begun, because a failure after that
    // point is reported as an FFmpeg error. It captures by reference, so it must not outlive the
    // fetch awaited below.
    auto forward = [&](GalleryDlProgressEvent event) -> QCoro::Task<> {
      if (const auto* update = std::get_if<GalleryDlProgressUpdate>(&event)) {
        if (update->isPostProcessing) postProcessing = true;
      }
      co_await emit(std::move(event));
    };
    if (native) {
      outcome = co_await fetchNative(job, forward);
    } else {
      outcome = co_await fetchPlain(job, forward);
    }
  } catch (const GalleryDirectFailure& direct) {
    failure = direct.message;
  } catch (const core::ThrownException& thrown) {
    const core::ExceptionPtr error = thrown.exception();
    if (dynamic_cast<const core::ProcessCancelledException*>(error.get())) {
      cancelled = true;
    } else {
      // After this exception the part file and the workspace are left in place, and the final
      // error carries false as its second field.
      terminationFailure = dynamic_cast<const core::ProcessTerminationException*>(error.get()) != nullptr;
      failureIsDisk = error && error->toString().contains(QLatin1String("No space left"), Qt::CaseInsensitive);
      // Failures of other layers carry no text for the user.
      failure = QString();
    }
  } catch (...) {
    failure = QString();
  }
  if (!self) co_return;

  // Clean-up, whatever the end.
  if (!job->partFile.isEmpty() && !terminationFailure) QFile::remove(job->partFile);
  if (!job->transferKey.isEmpty()) {
    runs_.directTransfers.remove(job->transferKey);
    // A cancel often surfaces as a failed fetch, because the reply was aborted, and is then
    // reported as cancelled. A cancel that comes after the file was delivered changes nothing: the
    // outcome stands.
    if (runs_.cancelledTransferKeys.remove(job->transferKey)) cancelled = cancelled || failure.has_value();
  }
  // Clean-up is finished before the final event goes out, so a receiver of that event does not
  // find the workspace still being removed.
  if (!job->workspace.isEmpty() && !terminationFailure) co_await galleryRemoveWorkspace(job->workspace);

  // The outcome can itself be GalleryDlDownloadCancelled, returned by a fetch that noticed the
  // cancel on its own.
  if (outcome && !failure && !cancelled) {
    co_await emit(*outcome);
    co_return;
  }
  if (cancelled) {
    co_await emit(GalleryDlDownloadCancelled{});
    co_return;
  }
  QString message = failure.value_or(QString());
  if (failureIsDisk) message = kGalleryDiskFull;
  if (message.isEmpty()) message = QStringLiteral("Direct media request failed");
  appLogger.warning(QStringLiteral("[gallery-dl] Media transfer or processing failed: %1").arg(message));
  // An error during post-processing carries false as its second field; a transfer error carries
  // true unless a process termination failed.
  if (postProcessing) {
    co_await emit(GalleryDlDownloadError{QStringLiteral("FFmpeg error: ") + message, false});
    co_return;
  }
  co_await emit(GalleryDlDownloadError{message, !terminationFailure});
}

QCoro::Task<GalleryDlProgressEvent> GalleryDlDataSource::fetchPlain(std::shared_ptr<DirectItemJob> job,
                                                                    EventSink emit) {
  QPointer<GalleryDlDataSource> self(this);
  // One client per transfer: its proxy is this download's, and closing it drops the connection.
  auto network = std::make_shared<QNetworkAccessManager>();
  // Qt must not follow redirects by itself, because the loop below decides anew on each hop which
  // headers and cookies may be sent.
  network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  network->setAutoDeleteReplies(false);
  if (job->checkedProxy.isEmpty()) {
    // Set explicitly, since a manager without its own proxy would fall back to the
    // application-wide one.
    network->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  } else {
    const QUrl proxy(job->checkedProxy);
    // Port 80 applies when the proxy address names none. User name and password are
    // percent-encoded in the URL and have to be decoded before they are handed over.
    network->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host(), static_cast<quint16>(proxy.port(80)),
                                    proxy.userName(QUrl::FullyDecoded), proxy.password(QUrl::FullyDecoded)));
  }
  // The shared pointer holds a slot, not one reply. Each hop puts its reply into the same slot, so
  // the cancel function always aborts the current one.
  auto reply = std::make_shared<QPointer<QNetworkReply>>();
  auto handle = std::make_shared<DirectHandle>();
  handle->file = job->partFile;
  // Aborting alone does not mark the transfer as cancelled. The checks of cancelledTransferKeys
  // below are what separate a cancel from a network failure.
  handle->cancel = [reply]() -> QCoro::Task<> {
    if (*reply) (*reply)->abort();
    co_return;
  };
  // Registered before the first request so that a cancel can find the transfer from the start.
  runs_.directTransfers.insert(job->transferKey, handle);
  const auto closeReply = [reply] {
    if (*reply) {
      (*reply)->abort();
      (*reply)->deleteLater();
    }
  };

  // Redirects are followed one hop at a time, http(s) only. Each hop rebuilds its Cookie header
  // from the jar for its own address; the item's captured headers go only to the item's origin.
  QUrl url = job->itemUrl;
  const QString itemOrigin = galleryOriginOf(job->itemUrl);
  // Goes from true to false and never back: a chain from the item's host to another and back again
  // still sends no captured headers or cookies on the last hop.
  bool sameOrigin = true;
  GalleryReplyWaiter wake;
  for (int hop = 0;; ++hop) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(gallery::kBrowserUserAgent));
    request.setRawHeader("Accept", "*/*");
    request.setRawHeader("Referer", job->pageUrl.toUtf8());
    if (sameOrigin) {
      // These come after the defaults, so a captured user-agent, accept or referer replaces the
      // value set above. On a foreign origin the defaults remain.
      for (auto it = job->item.httpHeaders.cbegin(); it != job->item.httpHeaders.cend(); ++it) {
        const QString lower = it.key().trimmed().toLower();
        if (lower.isEmpty() || galleryHeaderNeverForwarded(lower)) continue;
        request.setRawHeader(lower.toUtf8(), it.value().toUtf8());
      }
    }
    // The jar is read on every hop (a bad jar sends nothing at all); its cookies, like the
    // headers, stay with the item's origin: another host or port gets neither.
    const core::Result<std::optional<QString>> cookie = gallery::cookieHeaderFor(url, job->cookiesFile, galleryNowSeconds());
    if (cookie.isFailure()) {
      closeReply();
      const auto* app = dynamic_cast<const core::AppException*>(cookie.exceptionOrNull().get());
      throw GalleryDirectFailure{app ? app->message() : QStringLiteral("Direct media request failed")};
    }
    // The jar was already read for this hop's address, but its result is sent only while the chain
    // has stayed on the item's origin.
    if (const std::optional<QString> header = cookie.dataOrThrow(); header && sameOrigin) {
      request.setRawHeader("Cookie", header->toUtf8());
    }
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    *reply = network->get(request);
    (*reply)->setReadBufferSize(4 * kGalleryReadChunk);
    wake.watch(*reply);
    // The head must come in time.
    QElapsedTimer headClock;
    // Started anew for each hop, so every redirect gets the full time limit for its head.
    headClock.start();
    while (*reply && !(*reply)->isFinished() &&
           !(*reply)->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
      // A wake may be about something other than the head, so only the rest is waited for: with a
      // limit of 30 s and 10 s gone, the next wait lasts at most 20 s.
      const auto left = options_.headLimit - std::chrono::milliseconds(headClock.elapsed());
      if (left <= std::chrono::milliseconds(0)) break;
      co_await wake.wait(left);
      if (!self) co_return GalleryDlDownloadCancelled{};
    }
    // Looked at before the status, because an aborted reply has none and would otherwise be
    // reported as a failed request.
    if (runs_.cancelledTransferKeys.contains(job->transferKey)) {
      closeReply();
      co_return GalleryDlDownloadCancelled{};
    }
    if (!*reply || !(*reply)->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
      closeReply();
      throw GalleryDirectFailure{QStringLiteral("Direct media request failed")};
    }
    const int status = (*reply)->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // 304 is not a redirect and has no target, so it falls through to the HTTP error below.
    if (status >= 300 && status < 400 && status != 304) {
      const QUrl location = (*reply)->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
      closeReply();
      const QUrl next = url.resolved(location);
      // Another scheme (file:, ftp:, ...) or an endless chain ends the fetch.
      if (location.isEmpty() || !galleryIsHttp(next) || hop >= kGalleryMaxRedirects) {
        throw GalleryDirectFailure{QStringLiteral("Direct media request failed")};
      }
      if (galleryOriginOf(next) != itemOrigin) sameOrigin = false;
      url = next;
      continue;
    }
    if (status != 200 && status != 206) {
      closeReply();
      throw GalleryDirectFailure{QStringLiteral("Media server returned HTTP %1").arg(status)};
    }
    break;
  }

  // Parameters are cut off, so "Text/HTML; charset=utf-8" is compared as "text/html".
  const QString mime = (*reply)->header(QNetworkRequest::ContentTypeHeader).toString().section(QLatin1Char(';'), 0, 0).trimmed().toLower();
  // Such a body is usually an error or login page, which would otherwise be saved under a media
  // name. Only types ending in "/xml" match, so "image/svg+xml" passes.
  if (mime.startsWith(QLatin1String("text/")) || mime == QLatin1String("application/json") ||
      mime.endsWith(QLatin1String("/xml"))) {
    closeReply();
    throw GalleryDirectFailure{QStringLiteral("Media server returned %1 instead of a file").arg(mime)};
  }
  const QVariant lengthHeader = (*reply)->header(QNetworkRequest::ContentLengthHeader);
  // -1 stands for an unknown length. Then no progress is reported from the body and the
  // completeness check is skipped.
  const qint64 length = lengthHeader.isValid() ? lengthHeader.toLongLong() : -1;

  QFile part(job->partFile);
  if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    closeReply();
    throw GalleryDirectFailure{part.error() == QFileDevice::ResourceError ? kGalleryDiskFull
                                                                          : QStringLiteral("Direct media request failed")};
  }
  // The body is pumped from the reply's own signals: each arrival is written at once, and the
  // coroutine wakes only for progress, the end, a failure or the idle limit. A speed limit reads
  // no faster than its pace and lets the reply's bounded buffer hold the sender back.
  const std::optional<qint64> limit =
      job->speedLimitBytes && *job->speedLimitBytes >= 1 ? job->speedLimitBytes : std::nullopt;
  const QString transferKey = job->transferKey;
  QElapsedTimer clock;
  clock.start();
  qint64 received = 0;
  double lastProgress = -1;
  // Holds only the newest value. If the coroutine is still busy emitting, later values overwrite
  // it, so a slow receiver gets fewer updates instead of a growing queue.
  std::optional<double> progressDue;
  // Written by the pump and thrown by the coroutine, since an exception must not leave a Qt slot.
  std::optional<QString> pumpFailure;
  QObject pumpContext;
  QTimer throttle;
  throttle.setSingleShot(true);
  // The idle limit is checked by one timer against the time of the last arrival, not restarted
  // for every chunk.
  qint64 lastArrivalMs = 0;
  QTimer idle;
  idle.setSingleShot(true);
  // Moves what the reply has buffered into the part file, within the speed limit. It runs inside
  // signal handlers and never suspends; it talks to the coroutine through pumpFailure, progressDue
  // and wake.
  const std::function<void()> drain = [&] {
    QNetworkReply* const source = *reply;
    if (!source || pumpFailure || runs_.cancelledTransferKeys.contains(transferKey)) return;
    qint64 allowed = std::numeric_limits<qint64>::max();
    // The budget is what the pace allows since the start, minus what was taken. At 1000000 bytes
    // per second, 0.5 s in and with 300000 received, 200000 more may be read; zero or less skips
    // the loop.
    if (limit) allowed = clock.nsecsElapsed() / 1000 * *limit / 1000000 - received;
    bool moved = false;
    while (source->bytesAvailable() > 0 && allowed > 0) {
      const QByteArray chunk = source->read(std::min(allowed, kGalleryReadChunk));
      // Without this an empty read would repeat forever, as neither counter would move.
      if (chunk.isEmpty()) break;
      if (part.write(chunk) != chunk.size()) {
        const bool full = part.error() == QFileDevice::ResourceError || errno == ENOSPC;
        pumpFailure = full ? kGalleryDiskFull : QStringLiteral("Direct media request failed");
        wake.wake();
        return;
      }
      // Counted only after the write was accepted, so the length check at the end compares bytes
      // handed to the file, not bytes that arrived.
      received += chunk.size();
      allowed -= chunk.size();
      moved = true;
    }
    if (limit && source->bytesAvailable() > 0 && !throttle.isActive()) {
      // The next byte is due at (received + 1) / limit seconds; looked at again in slices of at
      // most 250 ms so that a cancel is seen soon.
      const qint64 dueUs = (received + 1) * 1000000 / *limit - clock.nsecsElapsed() / 1000;
      // At 1000 bytes per second with 500 received after 0.4 s, the next byte is due at 0.501 s.
      // That leaves 101 ms, and the added one makes the timer 102 ms, so it does not fire early.
      throttle.start(std::chrono::milliseconds(std::clamp<qint64>(dueUs / 1000 + 1, 1, 250)));
    }
    if (moved) lastArrivalMs = clock.elapsed();
    if (moved && length > 0) {
      const double progress = std::clamp(static_cast<double>(received) / static_cast<double>(length), 0.0, 1.0);
      // Reports the first value, every step of at least one percent, and the end, however many
      // chunks arrive in between.
      if (progress == 1.0 || lastProgress < 0 || progress - lastProgress >= 0.01) {
        lastProgress = progress;
        progressDue = progress;
        wake.wake();
      }
    }
  };
  // A roomy buffer lets the network thread run ahead of the writes without holding the file.
  (*reply)->setReadBufferSize(limit ? std::max<qint64>(65536, *limit) : 8 * kGalleryReadChunk);
  // From here the pump decides when to wake the coroutine; with the old connections each chunk
  // would resume it.
  wake.stopWatching(*reply);
  QObject::connect(*reply, &QNetworkReply::readyRead, &pumpContext, [&drain] { drain(); });
  // Drains first, so the last bytes are written before the coroutine looks for the end. Under a
  // speed limit some may remain, and the throttle timer fetches those.
  QObject::connect(*reply, &QNetworkReply::finished, &pumpContext, [&] {
    drain();
    wake.wake();
  });
  QObject::connect(&throttle, &QTimer::timeout, &pumpContext, [&] {
    drain();
    // Everything that had come is written now: the end may be here.
    if (*reply && (*reply)->isFinished() && (*reply)->bytesAvailable() == 0) wake.wake();
  });
  // With a limit of 30 s and the last arrival 12 s ago, the timer is set for the remaining 18 s.
  // Unread bytes or a running throttle mean that the pause is this side's own, so it does not
  // count as silence.
  QObject::connect(&idle, &QTimer::timeout, &pumpContext, [&] {
    if (!*reply || (*reply)->isFinished()) return;
    const qint64 quietMs = clock.elapsed() - lastArrivalMs;
    const qint64 limitMs = options_.bodyIdleLimit.count();
    if (quietMs < limitMs || throttle.isActive() || (*reply)->bytesAvailable() > 0) {
      idle.start(std::chrono::milliseconds(std::max<qint64>(1, limitMs - quietMs)));
      return;
    }
    pumpFailure = QStringLiteral("Direct media request failed");
    wake.wake();
  });
  idle.start(options_.bodyIdleLimit);
  // Bytes that came along with the head may not be announced again, so they are collected once by
  // hand.
  drain();
  while (true) {
    if (runs_.cancelledTransferKeys.contains(transferKey) || pumpFailure || !*reply) break;
    // Handled before the test for the end, so the final 1.0 is still emitted. The loop then starts
    // over because a cancel or a failure may have come during the emit.
    if (progressDue) {
      const double progress = *std::exchange(progressDue, std::nullopt);
      co_await emit(GalleryDlProgressUpdate{progress, job->displayName, false});
      if (!self) co_return GalleryDlDownloadCancelled{};
      continue;
    }
    // A finished reply can still hold bytes that the speed limit kept back, so both conditions are
    // needed.
    if ((*reply)->isFinished() && (*reply)->bytesAvailable() == 0) break;
    // Woken by the pump; the limit only guards against a wake that never comes.
    co_await wake.wait(options_.bodyIdleLimit + std::chrono::seconds(1));
    if (!self) co_return GalleryDlDownloadCancelled{};
  }
  QObject::disconnect(&pumpContext, nullptr, nullptr, nullptr);
  // Must come before closeReply(): abort() can emit finished, which would run the pump once more
  // on a file that is already closed.
  if (*reply) QObject::disconnect(*reply, nullptr, &pumpContext, nullptr);
  throttle.stop();
  idle.stop();
  if (pumpFailure && !runs_.cancelledTransferKeys.contains(transferKey)) {
    part.close();
    closeReply();
    throw GalleryDirectFailure{*pumpFailure};
  }
  part.close();
  const bool stopped = runs_.cancelledTransferKeys.contains(job->transferKey);
  // Read before closing, since the abort in closeReply() could change the error. A reply that is
  // gone counts as cancelled.
  const QNetworkReply::NetworkError networkError = *reply ? (*reply)->error() : QNetworkReply::OperationCanceledError;
  closeReply();
  if (stopped) co_return GalleryDlDownloadCancelled{};
  // The checks go from specific to general, so the user reads about missing data or the byte
  // counts where possible. A network error fails the item even if the length matches.
  if (received == 0) throw GalleryDirectFailure{QStringLiteral("Media server returned no data")};
  if (length >= 0 && length != received) {
    throw GalleryDirectFailure{QStringLiteral("Incomplete media response (%1 of %2 bytes)").arg(received).arg(length)};
  }
  if (networkError != QNetworkReply::NoError) throw GalleryDirectFailure{QStringLiteral("Direct media request failed")};

  const QString output = co_await directItemResult(job, emit);
  // Last look for a cancel. Once publication starts the file is delivered, and a later cancel no
  // longer stops it.
  if (!self || runs_.cancelledTransferKeys.contains(job->transferKey)) co_return GalleryDlDownloadCancelled{};
  const core::Result<QString> published = co_await publishWithoutReplacement(output, job->finalPath);
  if (published.isFailure()) {
    const QString text = published.exceptionOrNull()->toString();
    throw GalleryDirectFailure{text.contains(QLatin1String("No space left"), Qt::CaseInsensitive)
                                   ? kGalleryDiskFull
                                   : QStringLiteral("Direct media request failed")};
  }
  // Sent as soon as the file has its final name; the completion returned below is emitted by
  // downloadDirectItem after its clean-up.
  co_await emit(GalleryDlOutputPublishing{published.dataOrThrow(), std::nullopt});
  appLogger.info(QStringLiteral("[gallery-dl] Reused resolved media URL successfully"));
  co_return GalleryDlDownloadComplete{{published.dataOrThrow()}, std::nullopt, std::nullopt, std::nullopt};
}

QCoro::Task<GalleryDlProgressEvent> GalleryDlDataSource::fetchNative(std::shared_ptr<DirectItemJob> job,
                                                                     EventSink emit) {
  QPointer<GalleryDlDataSource> self(this);
  // This copy keeps the engine alive by itself, so the transfer can still be cancelled and cleaned
  // up below after this object is gone.
  const std::shared_ptr<DownloadNativeDataSource> engine = options_.nativeDataSource;
  if (!engine) throw GalleryDirectFailure{QStringLiteral("Configured proxy transport is unavailable")};

  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  headers["accept"] = "*/*";
  headers["referer"] = job->pageUrl.toStdString();
  QString userAgent = QString::fromLatin1(gallery::kBrowserUserAgent);
  std::optional<QString> itemCookie;
  for (auto it = job->item.httpHeaders.cbegin(); it != job->item.httpHeaders.cend(); ++it) {
    const QString lower = it.key().trimmed().toLower();
    // Must be tested before the filter, which also lists "cookie". The value is kept aside because
    // the engine takes the cookie as a separate argument, as it does the user agent.
    if (lower == QLatin1String("cookie")) {
      itemCookie = it.value();
      continue;
    }
    if (lower.isEmpty() || galleryHeaderNeverForwarded(lower)) continue;
    if (lower == QLatin1String("user-agent")) {
      userAgent = it.value();
      continue;
    }
    // Keys are lower case like the two defaults above, so a captured accept or referer replaces
    // the default instead of adding a second one.
    headers[lower.toStdString()] = it.value().toStdString();
  }
  // The engine binds the cookie to the item's host and drops the headers on a redirect to another
  // origin, so neither travels further than the item's own address.
  const core::Result<std::optional<QString>> jar = gallery::cookieHeaderFor(job->itemUrl, job->cookiesFile, galleryNowSeconds());
  if (jar.isFailure()) {
    const auto* app = dynamic_cast<const core::AppException*>(jar.exceptionOrNull().get());
    throw GalleryDirectFailure{app ? app->message() : QStringLiteral("Direct media request failed")};
  }
  // A cookie from the jar wins; the item's captured one is used only when the jar has none for
  // this address.
  const std::optional<QString> cookie = jar.dataOrThrow() ? jar.dataOrThrow() : itemCookie;
  const QString transferId = DownloadNativeDataSource::generateNativeId(job->item.url, job->partFile);

  // Shared with the cancel function, which must not address a transfer the engine has not accepted
  // yet or has already cleaned up.
  auto started = std::make_shared<bool>(false);
  auto handle = std::make_shared<DirectHandle>();
  handle->file = job->partFile;
  handle->cancel = [engine, transferId, started]() -> QCoro::Task<> {
    if (*started) (void)co_await engine->cancelDownload(transferId);
  };
  runs_.directTransfers.insert(job->transferKey, handle);

  // Kept instead of thrown at once, so that every failure passes through the engine's cancel and
  // clean-up below.
  std::optional<GalleryDirectFailure> failure;
  std::optional<GalleryDlProgressEvent> result;
  // True once the engine itself reports an end; otherwise the transfer still has to be cancelled
  // after the loop.
  bool terminal = false;
  NativeDownloadProgress last;
  const core::Result<void> begun = co_await engine->startDownload(
      transferId, job->item.url, job->partFile, cookie, QString::fromStdString(headers.dump()), job->speedLimitBytes,
      1u, job->checkedProxy, userAgent);
  // Engine texts may quote the proxy address, so its credentials are removed before the text
  // reaches a message or the log.
  if (begun.isFailure()) {
    failure = GalleryDirectFailure{gallery::redactProxyCredentials(nativeFailureText(begun.exceptionOrNull()), job->checkedProxy)};
  } else {
    *started = true;
    // Catches a cancel that came while the start was pending, when the cancel function still did
    // nothing. The loop then goes on until the engine reports an end.
    if (runs_.cancelledTransferKeys.contains(job->transferKey)) (void)co_await engine->cancelDownload(transferId);
    while (!terminal && !failure) {
      const core::Result<NativeDownloadProgress> polled = co_await engine->getProgress(transferId);
      if (!self) co_return GalleryDlDownloadCancelled{};
      if (polled.isFailure()) {
        failure = GalleryDirectFailure{gallery::redactProxyCredentials(
            QStringLiteral("Progress poll error: ") + nativeFailureText(polled.exceptionOrNull()), job->checkedProxy)};
        break;
      }
      last = polled.dataOrThrow();
      if (last.status == QLatin1String("completed")) {
        terminal = true;
      } else if (last.status == QLatin1String("cancelled")) {
        terminal = true;
        result = GalleryDlDownloadCancelled{};
      } else if (last.status == QLatin1String("failed")) {
        terminal = true;
        const QString reason = last.error.value_or(QString()).trimmed();
        failure = GalleryDirectFailure{gallery::redactProxyCredentials(
            reason.isEmpty() ? QStringLiteral("Native media transfer failed") : reason, job->checkedProxy)};
      } else {
        // Without a known total no share can be computed, so nothing is emitted. Any other status
        // is simply polled again.
        if ((last.status == QLatin1String("pending") || last.status == QLatin1String("paused") ||
             last.status == QLatin1String("downloading")) &&
            last.totalBytes >= 1) {
          const double progress = std::clamp(static_cast<double>(last.downloadedBytes) / last.totalBytes, 0.0, 1.0);
          co_await emit(GalleryDlProgressUpdate{progress, job->displayName, false});
          if (!self) co_return GalleryDlDownloadCancelled{};
        }
        co_await QCoro::sleepFor(DownloadNativeDataSource::kProgressPollInterval);
        if (!self) co_return GalleryDlDownloadCancelled{};
      }
    }
  }
  // A failure or an abandoned run must not leave the engine transferring.
  if (*started && !terminal) (void)co_await engine->cancelDownload(transferId);
  *started = false;
  // Runs before the check of self, as it needs only the local engine pointer, and also after a
  // start that failed.
  co_await engine->cleanupDownload(transferId);
  if (!self) co_return GalleryDlDownloadCancelled{};
  if (result) co_return *result;
  if (failure) throw *failure;
  if (runs_.cancelledTransferKeys.contains(job->transferKey)) co_return GalleryDlDownloadCancelled{};

  const QFileInfo part(job->partFile);
  // The engine's report is not enough: the file on disk must be a regular, non-empty file and not
  // a link.
  if (part.isSymLink() || !part.isFile() || part.size() <= 0) {
    throw GalleryDirectFailure{QStringLiteral("Media server returned no data")};
  }
  // A total of zero or less means the size was unknown, and the comparison is skipped.
  if (last.totalBytes > 0 && last.totalBytes != part.size()) {
    throw GalleryDirectFailure{
        QStringLiteral("Incomplete media response (%1 of %2 bytes)").arg(part.size()).arg(last.totalBytes)};
  }
  const QString output = co_await directItemResult(job, emit);
  if (!self || runs_.cancelledTransferKeys.contains(job->transferKey)) co_return GalleryDlDownloadCancelled{};
  const core::Result<QString> published = co_await publishWithoutReplacement(output, job->finalPath);
  if (published.isFailure()) throw GalleryDirectFailure{QStringLiteral("Direct media request failed")};
  co_await emit(GalleryDlOutputPublishing{published.dataOrThrow(), std::nullopt});
  appLogger.info(QStringLiteral("[gallery-dl] Reused resolved media URL through native proxy"));
  co_return GalleryDlDownloadComplete{{published.dataOrThrow()}, std::nullopt, std::nullopt, std::nullopt};
}

QCoro::Task<QString> GalleryDlDataSource::directItemResult(std::shared_ptr<DirectItemJob> job, EventSink emit) {
  if (!job->outputRequest) co_return job->partFile;
  // The true flag is what marks post-processing in downloadDirectItem, so it has to be emitted
  // before the conversion starts.
  co_await emit(GalleryDlProgressUpdate{1.0, job->displayName, true});
  appLogger.info(QStringLiteral("[gallery-dl] Preparing the requested %1 output").arg(job->outputRequest->container));
  const core::Result<QString> prepared =
      co_await prepareRequestedOutput(job->partFile, *job->outputRequest, job->ffmpegPath, job->transferKey);
  if (prepared.isSuccess()) co_return prepared.dataOrThrow();
  const core::ExceptionPtr error = prepared.exceptionOrNull();
  // An AppException has a text for the user and is turned into a direct failure. Other errors are
  // raised again with their type, which downloadDirectItem needs to recognize a cancelled process
  // or a failed termination.
  if (const auto* download = dynamic_cast<const core::AppException*>(error.get())) {
    throw GalleryDirectFailure{download->message()};
  }
  core::raise(error);
}

// ---- audio extraction ----

QCoro::Task<std::optional<QString>> GalleryDlDataSource::resolveFfmpegPath(std::optional<QString> given) {
  // A path from the caller is used as given, without a look at the disk. Otherwise the installed
  // binary is looked up, and if there is none, one repair is tried before a second lookup.
  if (given && !given->trimmed().isEmpty()) co_return given->trimmed();
  // The manager may be destroyed during any of the awaits, so the pointer is tested again before
  // each further use.
  QPointer<core::BinaryManager> tools = options_.binaryManager;
  if (!tools) co_return std::nullopt;
  std::optional<QString> path = co_await tools->getBinaryPath(core::BinaryType::ffmpeg);
  if (path && !path->trimmed().isEmpty()) co_return path->trimmed();
  appLogger.warning(QStringLiteral("[gallery-dl] FFmpeg missing at audio extraction time; triggering repair"));
  if (!tools) co_return std::nullopt;
  const bool repaired = co_await tools->installer().triggerRepair(core::BinaryType::ffmpeg);
  if (!repaired || !tools) co_return std::nullopt;
  path = co_await tools->getBinaryPath(core::BinaryType::ffmpeg);
  if (path && !path->trimmed().isEmpty()) co_return path->trimmed();
  co_return std::nullopt;
}

namespace {
bool galleryIsUsableFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.size() > 0;
}
QStringList galleryUsable(const QStringList& paths) {
  QStringList kept;
  for (const QString& path : paths) {
    if (galleryIsUsableFile(path)) kept << path;
  }
  return kept;
}
}  // namespace

void gallery::AudioRecoveries::remember(const QString& key, QStringList converted, QStringList remaining) {
  constexpr int kMaxRecoveries = 64;
  // Files that are missing or empty cannot be converted later, so they are dropped before the
  // record is judged.
  remaining = galleryUsable(remaining);
  converted = galleryUsable(converted);
  // With no source left there is nothing to resume, so an older record under this key is removed
  // as well.
  if (remaining.isEmpty()) {
    forget(key);
    return;
  }
  if (!entries_.contains(key)) {
    // order_ lists the keys of entries_ from oldest to newest. At 64 records the oldest is
    // dropped; updating a known key does not change its place.
    if (order_.size() >= kMaxRecoveries) entries_.remove(order_.takeFirst());
    order_ << key;
  }
  // The record lists the sources first, the reverse of this method's parameters.
  entries_.insert(key, std::make_shared<Files>(Files{remaining, converted}));
}

std::optional<gallery::AudioRecoveries::Files> gallery::AudioRecoveries::take(const QString& key) {
  // A record can be taken once. Its files are checked again because they may have been deleted
  // since they were remembered.
  const std::shared_ptr<Files> record = entries_.take(key);
  order_.removeAll(key);
  if (!record) return std::nullopt;
  Files usable{galleryUsable(record->sourcePaths), galleryUsable(record->convertedPaths)};
  if (usable.sourcePaths.isEmpty()) return std::nullopt;
  return usable;
}

void gallery::AudioRecoveries::forget(const QString& key) {
  entries_.remove(key);
  order_.removeAll(key);
}

QCoro::Task<GalleryDlProgressEvent> GalleryDlDataSource::completeWithOptionalAudioExtraction(
    std::optional<int> bitrateKbps, std::optional<QString> audioFormat, std::optional<QString> ffmpegPath,
    QStringList files, QString recovery, QStringList previouslyConverted) {
  QPointer<GalleryDlDataSource> self(this);
  const std::optional<QString> format = normalizedGalleryAudioFormat(audioFormat);
  // Without a usable audio format the gallery files are the result as they stand, and nothing is
  // kept for a resume.
  if (!format) {
    audioRecoveries_.forget(recovery);
    co_return GalleryDlDownloadComplete{files, std::nullopt, std::nullopt, std::nullopt};
  }
  const std::optional<QString> ffmpeg = co_await resolveFfmpegPath(ffmpegPath);
  if (!self) co_return GalleryDlDownloadCancelled{};
  if (!ffmpeg) {
    audioRecoveries_.remember(recovery, previouslyConverted, files);
    co_return GalleryDlDownloadError{QStringLiteral("FFmpeg is required to extract audio from this gallery download."), true};
  }
  // Starts with the results of an earlier attempt, so the completion lists those and the new files
  // together.
  QStringList converted = previouslyConverted;
  for (qsizetype i = 0; i < files.size(); ++i) {
    const QString source = files[i];
    if (!QFileInfo::exists(source)) {
      // The lost file is left out of the record: if the third of five files is gone, the last two
      // remain for the next attempt.
      audioRecoveries_.remember(recovery, converted, files.mid(i + 1));
      co_return GalleryDlDownloadError{QStringLiteral("Downloaded file disappeared before audio extraction."), true};
    }
    const QFileInfo sourceInfo(source);
    const QString folder = sourceInfo.absolutePath();
    // Only the last extension is exchanged, so "a.b.webm" is planned as "a.b.mp3". The name can
    // still be taken during the extraction; publishWithoutReplacement then picks another.
    const QString planned = QDir(folder).filePath(
        co_await core::FileUtils::getUniqueFilename(folder, sourceInfo.completeBaseName() + QLatin1Char('.') + *format));
    std::optional<QString> failure;
    QString published;
    co_await gallery::sweepDirectWorkspacesOnce(folder);
    const core::Result<QString> workspace =
        core::createPrivateDirectory(folder, QString::fromLatin1(gallery::kDirectWorkspacePrefix));
    if (workspace.isFailure()) {
      appLogger.warning(QStringLiteral("[gallery-dl] Audio extraction or publication failed (%1)")
                            .arg(workspace.exceptionOrNull()->typeName()));
      failure = QStringLiteral("Audio extraction failed.");
    } else {
      // FFmpeg writes into the private folder, so an unfinished file is never visible next to the
      // downloads.
      const QString output = QDir(workspace.dataOrThrow()).filePath(QStringLiteral("transfer.") + *format);
      appLogger.info(QStringLiteral("[gallery-dl] Extracting %1 audio: %2").arg(format->toUpper(), sourceInfo.fileName()));
      const core::Result<core::ProcessResult> ran = co_await core::ProcessHelper::runDirect(
          *ffmpeg, gallery::audioExtractionArguments(bitrateKbps, *format, source, output));
      if (!self) co_return GalleryDlDownloadCancelled{};
      if (ran.isFailure()) {
        appLogger.warning(QStringLiteral("[gallery-dl] Audio extraction or publication failed (%1)")
                              .arg(ran.exceptionOrNull()->typeName()));
        // Success needs both exit code 0 and a non-empty output file. The tool's own error text is
        // cut to 300 before it goes into the message.
        failure = QStringLiteral("Audio extraction failed.");
      } else if (ran.dataOrThrow().exitCode != 0 || !galleryIsUsableFile(output)) {
        const QString error = ran.dataOrThrow().standardError.trimmed();
        failure = error.isEmpty() ? QStringLiteral("Audio extraction failed.")
                                  : QStringLiteral("Audio extraction failed: ") + gallery::truncateText(error, 300);
      } else {
        const core::Result<QString> moved = co_await publishWithoutReplacement(output, planned);
        if (moved.isFailure()) {
          appLogger.warning(QStringLiteral("[gallery-dl] Audio extraction or publication failed (%1)")
                                .arg(moved.exceptionOrNull()->typeName()));
          failure = QStringLiteral("Audio extraction failed.");
        } else {
          published = moved.dataOrThrow();
        }
      }
      // Reached after success as well as failure. On success the audio has already been published
      // from here, so only leftovers go.
      co_await galleryRemoveWorkspace(workspace.dataOrThrow());
    }
    if (failure) {
      // Unlike a vanished source, the failing file stays in the record. Files converted so far are
      // kept too, so a new attempt starts at this one.
      audioRecoveries_.remember(recovery, converted, files.mid(i));
      co_return GalleryDlDownloadError{*failure, true};
    }
    converted << published;
    // The source goes only once its audio is in place, so a failure never loses a delivered file.
    if (QDir::cleanPath(sourceInfo.absoluteFilePath()) != QDir::cleanPath(QFileInfo(published).absoluteFilePath()) &&
        !QFile::remove(source)) {
      // Only logged: the audio is already delivered, and a source left behind does not make the
      // extraction fail.
      appLogger.warning(QStringLiteral("[gallery-dl] Could not delete intermediate media after audio extraction (FileSystemException)"));
    }
  }
  // The record goes only after the whole list is converted; each earlier error return has stored
  // what remained.
  audioRecoveries_.forget(recovery);
  co_return GalleryDlDownloadComplete{converted, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace app::engines
