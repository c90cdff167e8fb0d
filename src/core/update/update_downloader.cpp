/*
 * Fetches one update image at a time over https into a file named after its version and offers it
 * for install once checksum and signature have been checked. attempt() drives the work: it hashes
 * a file left from before, lets transfer() stream or resume the rest, and hands the result to
 * verify(), which publishes readyToInstall or deletes the file. Progress and failures travel
 * through the notifier's state and the event callback. The steps are coroutines, so after a
 * co_await the shared alive flag is read before a member is touched again.
 */
#include "core/update/update_downloader.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/network/http_client.h"
#include "core/update/release_manifest_source.h"
#include "core/update/update_artifact_check.h"
#include "core/update/update_download_rules.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace app::core {

namespace {

using ErrType = UpdateDownloadError::Type;

// 4 * 1024 * 1024 = 4194304 bytes, used both for the copy buffer and as the cap on what a reply
// may hold unread, so memory stays bounded for a large image.
constexpr qint64 kChunkBytes = 4 * 1024 * 1024;

UpdateDownloadError makeError(ErrType type, QString message) {
  UpdateDownloadError error;
  error.type = type;
  error.message = std::move(message);
  return error;
}

// The number is kept beside the text because classifyUpdateFailureKind() tells a full disk from
// other storage trouble by it, not by the message.
UpdateDownloadError fileError(const QString& what, int code) {
  UpdateDownloadError error = makeError(ErrType::fileSystem, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)));
  error.osError = code;
  return error;
}

bool isHttpsTarget(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool isRetryableStatus(int status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int statusOf(const QNetworkReply* reply) {
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The status attribute is unset until the response head arrives. statusOf() alone would give 0
// then and could not tell waiting from answered.
bool hasHead(const QNetworkReply* reply) {
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

std::optional<qint64> contentLength(const QNetworkReply* reply) {
  if (!reply->hasRawHeader("Content-Length")) return std::nullopt;
  bool ok = false;
  const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
  return ok && length >= 0 ? std::optional<qint64>(length) : std::nullopt;
}

// Sorts Qt's error into the types that decide about a retry: timeout and socket may be retried;
// aborted, protocol and transport may not. Codes not listed, such as a failed TLS handshake, fall
// into transport.
UpdateDownloadError transportError(const QNetworkReply* reply) {
  switch (reply->error()) {
    case QNetworkReply::OperationCanceledError:
      return makeError(ErrType::aborted, QStringLiteral("Update download was cancelled."));
    case QNetworkReply::TimeoutError:
      return makeError(ErrType::timeout, reply->errorString());
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
      return makeError(ErrType::socket, reply->errorString());
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
      return makeError(ErrType::protocol, reply->errorString());
    default:
      return makeError(ErrType::transport, reply->errorString());
  }
}

// Waits until the reply has news (its head, body bytes or its end) or `limit` passes; false when
// the limit passed without news.
QCoro::Task<bool> waitForNews(QNetworkReply* reply, std::chrono::milliseconds limit, std::function<bool()> ready) {
  // A signal that fired before the connects below would be missed, so what has already arrived is
  // checked first.
  if (ready()) co_return true;
  QTimer wake;
  wake.setSingleShot(true);
  bool news = false;
  // Restarting the single-shot timer at 0 replaces the running limit and ends the wait on the next
  // event loop turn; news records that a signal ended it, not the limit.
  const auto poke = [&wake, &news] {
    news = true;
    wake.start(0);
  };
  QObject::connect(reply, &QNetworkReply::readyRead, &wake, poke);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &wake, poke);
  QObject::connect(reply, &QNetworkReply::finished, &wake, poke);
  wake.start(limit);
  co_await &wake;
  co_return news || ready();
}

// The image is written through a plain descriptor so a full disk is told apart by its errno; it
// is never followed through a link.
class ImageSink {
 public:
  ~ImageSink() { close(); }
  std::optional<UpdateDownloadError> open(const QString& path, bool append) {
    // O_APPEND continues a kept part, whose size must equal the offset asked of the server;
    // O_TRUNC drops old bytes when the image starts from 0.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    fd_ = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd_ < 0) return fileError(QStringLiteral("Cannot open the update file"), errno);
    return std::nullopt;
  }
  std::optional<UpdateDownloadError> write(const char* data, qint64 size) {
    while (size > 0) {
      // write() may take fewer bytes than asked: if 1000 of 4096 are written, data moves on by
      // 1000 and 3096 remain for the next turn.
      const ssize_t written = ::write(fd_, data, static_cast<size_t>(size));
      if (written < 0) {
        if (errno == EINTR) continue;
        return fileError(QStringLiteral("Cannot write the update file"), errno);
      }
      data += written;
      size -= written;
    }
    return std::nullopt;
  }
  std::optional<UpdateDownloadError> close() {
    if (fd_ < 0) return std::nullopt;
    const int result = ::close(fd_);
    // Forgotten before the result is judged, so the destructor cannot close the same number again
    // when it may already belong to another open file.
    fd_ = -1;
    if (result != 0 && errno != EINTR) return fileError(QStringLiteral("Cannot close the update file"), errno);
    return std::nullopt;
  }

 private:
  int fd_ = -1;
};

// Gives lower-case hex, or none if the file cannot be opened or read, which attempt() takes as no
// match. It reads piece by piece to avoid holding the image whole, and uses no member, so it can
// run on a worker thread.
std::optional<QString> sha256OfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray piece(kUpdateArtifactReadBytes, Qt::Uninitialized);
  for (;;) {
    const qint64 read = file.read(piece.data(), piece.size());
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    hash.addData(QByteArrayView(piece.constData(), read));
  }
  return QString::fromLatin1(hash.result().toHex());
}

void removeIfPresent(const QString& path) {
  if (QFile::exists(path) && !QFile::remove(path)) {
    appLogger.warning(QStringLiteral("[Update] could not delete the update file: ") + path);
  }
}

}  // namespace

UpdateDownloadError UpdateDownloadError::retryable(int status, std::optional<std::chrono::seconds> hint) {
  UpdateDownloadError error = makeError(ErrType::retryableResponse, QStringLiteral("Download failed: HTTP ") + QString::number(status));
  error.httpStatus = status;
  error.retryAfter = hint;
  return error;
}

UpdateDownloadError UpdateDownloadError::incomplete() {
  return makeError(ErrType::incompleteResponse, QStringLiteral("Update response ended before the declared file size"));
}

bool UpdateDownloadError::isRetryable() const {
  return type == ErrType::timeout || type == ErrType::socket || type == ErrType::incompleteResponse ||
         type == ErrType::retryableResponse;
}

UpdateFailureKind classifyUpdateFailureKind(const UpdateDownloadError& error) {
  switch (error.type) {
    case ErrType::fileSystem:
      // No space on the device; the quota exceeded (both spellings of the platforms).
      return error.osError == ENOSPC || error.osError == EDQUOT || error.osError == 69 ? UpdateFailureKind::diskFull
                                                                                       : UpdateFailureKind::storage;
    case ErrType::format:
      // The message text decides: "Update source exceeded the allowed artifact size." contains
      // "size" and counts as integrity, "Update address is not https." as network. Rewording a
      // format message can change its kind.
      return error.message.contains(QLatin1String("size")) ? UpdateFailureKind::integrity : UpdateFailureKind::network;
    case ErrType::timeout:
    case ErrType::socket:
    case ErrType::transport:
    case ErrType::aborted:
    case ErrType::protocol:
    case ErrType::retryableResponse:
    case ErrType::incompleteResponse:
      return UpdateFailureKind::network;
    case ErrType::other:
      break;
  }
  return UpdateFailureKind::other;
}

QString classifyUpdateDownloadFailure(const UpdateDownloadError& error) {
  switch (error.type) {
    case ErrType::timeout:
      return QStringLiteral("timeout");
    case ErrType::socket:
      return QStringLiteral("socket");
    case ErrType::protocol:
      return QStringLiteral("http");
    case ErrType::format: {
      const QString& text = error.message;
      if (text.contains(QLatin1String("invalid range"))) return QStringLiteral("invalid_range");
      if (text.contains(QLatin1String("invalid size"))) return QStringLiteral("invalid_size");
      if (text.contains(QLatin1String("hash does not match"))) return QStringLiteral("hash_mismatch");
      if (text.contains(QLatin1String("Unsupported"))) return QStringLiteral("unsupported_platform");
      return QStringLiteral("format");
    }
    case ErrType::fileSystem:
      return QStringLiteral("filesystem");
    case ErrType::retryableResponse:
      return QStringLiteral("RetryableUpdateResponse");
    case ErrType::incompleteResponse:
      return QStringLiteral("IncompleteUpdateResponse");
    case ErrType::transport:
    case ErrType::aborted:
      return QStringLiteral("HttpClientException");
    case ErrType::other:
      break;
  }
  return QStringLiteral("Exception");
}

QString updateDownloadStartedEvent(const QString& source) {
  if (source == QLatin1String("banner_click")) return QStringLiteral("update_install_clicked");
  if (source == QLatin1String("dialog_click")) return QStringLiteral("update_install_dialog_clicked");
  if (source == QLatin1String("mandatory_auto") || source == QLatin1String("startup_mandatory")) {
    return QStringLiteral("update_install_auto_started");
  }
  if (source == QLatin1String("automatic_retry")) return QStringLiteral("update_download_retry_started");
  return QStringLiteral("update_install_started");
}

// Reads both forms of Retry-After: "120" gives 120 seconds, and a date 90 seconds after now gives
// 90. Blank, negative or unreadable values give none.
std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray& value, const QDateTime& now) {
  const QByteArray trimmed = value.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  bool ok = false;
  const qint64 whole = trimmed.toLongLong(&ok);
  if (ok) return whole >= 0 ? std::optional<std::chrono::seconds>(std::chrono::seconds(whole)) : std::nullopt;
  // HTTP dates end in "GMT", which the RFC 2822 reader wants as an offset.
  QString text = QString::fromLatin1(trimmed);
  if (text.endsWith(QLatin1String(" GMT"))) text = text.chopped(4) + QStringLiteral(" +0000");
  const QDateTime date = QDateTime::fromString(text, Qt::RFC2822Date);
  if (!date.isValid()) return std::nullopt;
  return std::chrono::seconds(now.secsTo(date));
}

UpdateDownloader::UpdateDownloader(AutoUpdateNotifier& updates, Dependencies dependencies)
    : updates_(&updates), dependencies_(std::move(dependencies)) {}

// The flag is cleared before abort(), which wakes a waiting coroutine; on resuming, it finds
// *alive false and leaves without touching the destroyed object.
UpdateDownloader::~UpdateDownloader() {
  *alive_ = false;
  abort();
}

// The path depends only on folder, brand word and version, so a later attempt at the same version
// finds the part an earlier one left and can resume it.
QString UpdateDownloader::imagePath(const QString& version) const {
  return QDir(dependencies_.folder).filePath(updateImageFileName(dependencies_.brandWord, version));
}

// The returned function captures this, so it must not be called once the downloader is gone. A
// size of 0 or less becomes no size.
AutoUpdateNotifier::Downloader UpdateDownloader::asDownloader() {
  return [this](UpdateDownloadRequest request) {
    return attempt(request.address, request.checksum.trimmed().toLower(), request.version,
                   request.size > 0 ? std::optional<qint64>(request.size) : std::nullopt, request.source);
  };
}

// aborted_ stays set until the next attempt begins, so a cancel that lands while no reply is
// running, such as during hashing, still stops the request transfer() makes next.
void UpdateDownloader::abort() {
  aborted_ = true;
  if (current_) current_->abort();
}

void UpdateDownloader::update(const std::function<void(UpdateState&)>& change) {
  if (!updates_) return;
  UpdateState next = updates_->state();
  change(next);
  updates_->setState(std::move(next));
}

void UpdateDownloader::lifecycle(const QString& event, const UpdateEventProperties& properties) {
  if (!dependencies_.event) return;
  UpdateEventProperties all;
  if (!version_.isEmpty()) all.emplace_back(QStringLiteral("version"), version_);
  all.emplace_back(QStringLiteral("source"), source_);
  all.emplace_back(QStringLiteral("platform"), QString::fromLatin1(kPlatform));
  all.insert(all.end(), properties.begin(), properties.end());
  dependencies_.event(event, all);
}

// Ends a failed attempt. The retry fields are set first, so they already hold this failure's
// values when the failed state is published.
void UpdateDownloader::fail(const UpdateDownloadError& error) {
  lastFailureRetryable_ = error.isRetryable();
  retryAfter_ = error.type == ErrType::retryableResponse ? error.retryAfter : std::nullopt;
  appLogger.warning(QStringLiteral("[Update] Update download failed: ") + error.message);
  if (!updates_) return;
  update([&error](UpdateState& state) {
    state.status = UpdateStatus::failed;
    state.error = error.message;
    state.failureKind = classifyUpdateFailureKind(error);
  });
  UpdateEventProperties properties;
  if (error.type == ErrType::retryableResponse) properties.emplace_back(QStringLiteral("http_status"), error.httpStatus);
  properties.emplace_back(QStringLiteral("error_code"), QStringLiteral("exception"));
  properties.emplace_back(QStringLiteral("cause"), classifyUpdateDownloadFailure(error));
  properties.emplace_back(QStringLiteral("error"), error.message);
  lifecycle(QStringLiteral("update_download_failed"), properties);
}

// Runs one download from start to end, or returns at once while another runs or an install is
// under way. The arguments are taken by value because the coroutine can outlive the caller's own
// strings.
QCoro::Task<void> UpdateDownloader::attempt(QString address, QString checksum, QString version,
                                            std::optional<qint64> offeredSize, QString source) {
  if (!updates_ || inFlight_) co_return;
  const UpdateStatus status = updates_->state().status;
  if (status == UpdateStatus::downloading || status == UpdateStatus::installing) co_return;
  // This copy lives in the coroutine's frame, so the flag can still be read after the downloader
  // is destroyed.
  const std::shared_ptr<bool> alive = alive_;
  // Set before the first co_await, so a second call made while this one is suspended returns at
  // the top.
  inFlight_ = true;
  aborted_ = false;
  lastFailureRetryable_ = false;
  retryAfter_.reset();
  stallResumes_ = 0;
  reported_ = false;
  version_ = version;
  source_ = source;
  if (dependencies_.downloadStarted) dependencies_.downloadStarted(version, source);

  const qint64 cap = dependencies_.limits.maxArtifactBytes;
  // An offered size outside 1..cap is dropped, not refused; it only serves as a fallback total for
  // progress.
  if (offeredSize && (*offeredSize < 1 || *offeredSize > cap)) offeredSize.reset();
  const QString path = imagePath(version);
  qint64 resumeFrom = 0;
  const QFileInfo existing(path);
  if (existing.exists()) {
    const qint64 length = existing.size();
    bool present = false;
    if (!checksum.isEmpty() && length >= 1) {
      // Hashing a large image takes time, so a worker thread does it while the event loop runs on;
      // path is captured by value for that thread.
      const std::optional<QString> actual = co_await QtConcurrent::run([path] { return sha256OfFile(path); });
      if (!*alive) co_return;
      present = actual && actual->compare(checksum, Qt::CaseInsensitive) == 0;
    }
    if (present) {
      // The whole image is already there, so nothing is transferred, but its signature is still
      // fetched and checked. The state is not downloading yet, which is how verify() recognises
      // this case.
      co_await verify(address, path, checksum, version, source);
      if (*alive) inFlight_ = false;
      co_return;
    }
    // A file that does not match is taken for an unfinished part. With a cap of 1000 bytes, one of
    // 999 resumes at byte 999, while one of 1000 leaves no room for more and is deleted.
    if (length >= cap) {
      removeIfPresent(path);
    } else {
      resumeFrom = length;
    }
  }

  UpdateState downloading;
  downloading.status = UpdateStatus::downloading;
  downloading.version = version;
  downloading.checksum = checksum;
  downloading.receivedBytes = resumeFrom;
  downloading.source = source;
  updates_->setState(downloading);

  const std::optional<UpdateDownloadError> failure = co_await transfer(address, path, offeredSize, resumeFrom);
  if (!*alive) co_return;
  if (failure) {
    // A part kept for a resume would only hold the space the user has to free.
    if (classifyUpdateFailureKind(*failure) == UpdateFailureKind::diskFull) removeIfPresent(path);
    // reported_ means transfer() has already published the failure; calling fail() as well would
    // send a second event and replace the state.
    if (!reported_) fail(*failure);
  } else {
    co_await verify(address, path, checksum, version, source);
    if (!*alive) co_return;
  }
  inFlight_ = false;
  current_ = nullptr;
}

// Streams the image to path and returns none on success. Each pass of the loop sends one request;
// a redirect, a restart from 0 or a resume after a stall changes url or offset and goes round
// again. None also comes back when the downloader is gone, so the caller must check its alive flag
// first.
QCoro::Task<std::optional<UpdateDownloadError>> UpdateDownloader::transfer(const QString& address, const QString& path,
                                                                           std::optional<qint64> offeredSize,
                                                                           qint64 resumeFrom) {
  using Outcome = std::optional<UpdateDownloadError>;
  const std::shared_ptr<bool> alive = alive_;
  const UpdateDownloadLimits limits = dependencies_.limits;
  QUrl url(address);
  int redirects = 0;
  qint64 offset = resumeFrom;
  for (int pass = 1; pass <= 12 + kMaxRedirects; ++pass) {
    // Redirects do not count: after two of them, pass 3 equals 1 + 2 and is still the first. After
    // a restart or a stall resume, pass runs ahead and this stays false, so a restart happens at
    // most once.
    const bool firstPass = pass == 1 + redirects;
    // Tested on each pass, since a redirect may have led url to another scheme.
    if (!isHttpsTarget(url)) co_return makeError(ErrType::format, QStringLiteral("Update address is not https."));
    QNetworkRequest request(url);
    // Qt must not follow redirects itself, or the hops would skip the https test and the count
    // kept here.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // The image is stored as sent; a compressed transfer would only hide its length.
    request.setRawHeader("Accept-Encoding", "identity");
    if (offset > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
    applyAdditionalTrust(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(dependencies_.network->get(request),
                                                                    [](QNetworkReply* r) { r->deleteLater(); });
    reply->setReadBufferSize(kChunkBytes);
    current_ = reply.get();
    if (aborted_) reply->abort();

    QNetworkReply* raw = reply.get();
    const bool answered = co_await waitForNews(raw, limits.head, [raw] { return hasHead(raw) || raw->isFinished(); });
    if (!*alive) co_return std::nullopt;
    if (!answered || (!hasHead(raw) && !raw->isFinished())) {
      raw->abort();
      co_return makeError(ErrType::timeout, QStringLiteral("Update server did not respond within %1 seconds.")
                                             .arg(std::chrono::duration_cast<std::chrono::seconds>(limits.head).count()));
    }
    if (!hasHead(raw)) co_return transportError(raw);

    const int status = statusOf(raw);
    if (isRedirect(status) && raw->hasRawHeader("Location")) {
      if (++redirects > kMaxRedirects) co_return makeError(ErrType::protocol, QStringLiteral("Too many redirects."));
      // Location may be relative, so it is resolved against the current address. offset is kept,
      // and the next pass asks the new target for the same range.
      url = url.resolved(QUrl(QString::fromUtf8(raw->rawHeader("Location"))));
      raw->abort();
      continue;
    }
    // The server has nothing from this offset on. A wrong file of 5000 bytes, for an image also
    // 5000 long, asks for "bytes=5000-" and gets 416; it is deleted and fetched from 0.
    if (status == 416 && offset > 0 && firstPass) {
      raw->abort();
      removeIfPresent(path);
      update([&offeredSize](UpdateState& state) {
        state.progress = 0;
        state.totalBytes = offeredSize.value_or(0);
        state.receivedBytes = 0;
      });
      offset = 0;
      continue;
    }
    if (status != 200 && status != 206) {
      const QByteArray retryAfterHeader = raw->rawHeader("Retry-After");
      raw->abort();
      if (isRetryableStatus(status)) {
        co_return UpdateDownloadError::retryable(status, parseRetryAfter(retryAfterHeader, QDateTime::currentDateTimeUtc()));
      }
      const QString text = QStringLiteral("Download failed: HTTP ") + QString::number(status);
      lastFailureRetryable_ = false;
      update([&text](UpdateState& state) {
        state.status = UpdateStatus::failed;
        state.error = text;
        state.failureKind = UpdateFailureKind::network;
      });
      lifecycle(QStringLiteral("update_download_failed"),
                {{QStringLiteral("error_code"), QStringLiteral("http_") + QString::number(status)},
                 {QStringLiteral("http_status"), status}});
      // Already a state: the caller only ends the attempt.
      reported_ = true;
      co_return makeError(ErrType::other, text);
    }
    const std::optional<qint64> declared = contentLength(raw);
    std::optional<UpdateContentRange> range;
    if (status == 206) {
      range = UpdateContentRange::parse(raw->hasRawHeader("Content-Range")
                                            ? std::optional<QString>(QString::fromLatin1(raw->rawHeader("Content-Range")))
                                            : std::nullopt);
      // The part must start at the offset asked for, reach the image's end and agree with its own
      // length. For offset 1000, "bytes 1000-4999/5000" fits a Content-Length of 4000; a start at
      // 900 would put 100 bytes into the file twice.
      const bool valid = offset > 0 && range && range->first == offset && range->last == range->length - 1 &&
                         (!declared || *declared == range->last - range->first + 1);
      if (!valid) {
        raw->abort();
        if (!firstPass) {
          co_return makeError(ErrType::format, QStringLiteral("Update server returned an invalid partial response."));
        }
        appLogger.warning(QStringLiteral("[Update] Invalid Content-Range from update server; restarting from byte 0"));
        update([](UpdateState& state) {
          state.progress = 0;
          state.totalBytes = 0;
          state.receivedBytes = 0;
        });
        offset = 0;
        continue;
      }
      if (dependencies_.breadcrumb) {
        dependencies_.breadcrumb(QStringLiteral("auto_update_resume"),
                                 {{QStringLiteral("resume_bytes"), offset}, {QStringLiteral("version"), version_}});
      }
    } else if (offset > 0) {
      appLogger.info(QStringLiteral("[Update] Server did not honour Range header — restarting from byte 0"));
      // A 200 sends the image from its first byte. Offset 0 makes open() truncate the old part,
      // where appending would put a whole image behind it.
      offset = 0;
    }
    const qint64 length = declared.value_or(0);
    // Refuses an oversized answer before a byte is written. For a 206 or an undeclared length, the
    // running count in the read loop keeps the cap.
    if (status == 200 && length > limits.maxArtifactBytes) {
      raw->abort();
      removeIfPresent(path);
      co_return makeError(ErrType::format, QStringLiteral("Update source exceeded the allowed artifact size."));
    }
    const QByteArray encoding = raw->rawHeader("Content-Encoding").trimmed().toLower();
    // Tells whether the received count can be held against total: the body must be unencoded and
    // its size stated. Otherwise a short or long body is left for the checksum in verify() to
    // catch.
    const bool trusted = (encoding.isEmpty() || encoding == "identity") && (status == 206 || length > 0);
    // received starts at offset, so total is the whole image and not this answer's part: for
    // "bytes 1000-4999/5000" it is 5000, not 4000.
    const qint64 total = status == 206 ? range->length : (length > 0 ? length : offeredSize.value_or(0));

    ImageSink sink;
    Outcome error = sink.open(path, offset > 0);
    qint64 received = offset;
    bool stalled = false;
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    // Buffered bytes are read before isFinished() is asked, so what arrived just before the end is
    // not lost. The coroutine waits only when there is neither data nor an end.
    while (!error) {
      if (raw->bytesAvailable() > 0) {
        const qint64 read = raw->read(chunk.data(), chunk.size());
        if (read <= 0) continue;
        received += read;
        // Counted before the write, so bytes beyond the cap do not reach the disk.
        if (received > limits.maxArtifactBytes) {
          raw->abort();
          error = makeError(ErrType::format, QStringLiteral("Update source exceeded the allowed artifact size."));
          break;
        }
        error = sink.write(chunk.constData(), read);
        if (error) {
          raw->abort();
          break;
        }
        update([received, total](UpdateState& state) {
          state.progress = total > 0 ? std::clamp(double(received) / double(total), 0.0, 1.0) : 0.0;
          state.totalBytes = total;
          state.receivedBytes = received;
        });
        continue;
      }
      if (raw->isFinished()) break;
      // The limit measures silence, not the whole download; it starts anew at each wait.
      const bool news = co_await waitForNews(raw, limits.stall, [raw] { return raw->bytesAvailable() > 0 || raw->isFinished(); });
      if (!*alive) co_return std::nullopt;
      if (!news) {
        stalled = true;
        raw->abort();
        break;
      }
    }
    // A stalled pass that brought nothing new is not resumed, so a silent server ends in the
    // timeout.
    const bool passMoved = received > offset;
    if (!error && stalled) {
      error = makeError(ErrType::timeout, QStringLiteral("Update download stalled for %1 seconds.")
                                           .arg(std::chrono::duration_cast<std::chrono::seconds>(limits.stall).count()));
    } else if (!error && raw->error() != QNetworkReply::NoError) {
      error = transportError(raw);
      // A connection lost at 3000 of 5000 bytes becomes incomplete and may be retried, even if
      // Qt's code alone would rule that out. A cancel keeps its type and is not retried.
      if (error->type != ErrType::aborted && trusted && received < total) error = UpdateDownloadError::incomplete();
    }
    if (const Outcome closed = sink.close(); closed && !error) error = closed;
    if (received > limits.maxArtifactBytes) removeIfPresent(path);
    // The timeout error set above belongs to this pass, and continue drops it. After a cancel, or
    // with the resumes used up, it stands and ends the transfer.
    if (stalled && passMoved && stallResumes_ < limits.maxStallResumes && updates_ && !aborted_) {
      ++stallResumes_;
      const qint64 onDisk = QFileInfo(path).size();
      appLogger.warning(QStringLiteral("[Update] Update download stalled after %1 bytes; resuming (%2/%3)")
                            .arg(onDisk)
                            .arg(stallResumes_)
                            .arg(limits.maxStallResumes));
      lifecycle(QStringLiteral("update_download_stall_resumed"),
                {{QStringLiteral("received_bytes"), onDisk},
                 {QStringLiteral("total_bytes"), total},
                 {QStringLiteral("resume"), stallResumes_}});
      // The size on disk, not the counter, sets the next range, so the appended bytes join the
      // file without a gap or overlap.
      offset = onDisk;
      continue;
    }
    if (error) co_return error;
    if (trusted && received > total) {
      co_return makeError(ErrType::format, QStringLiteral("Update response exceeded the declared file size."));
    }
    // The part stays on disk, so a later attempt can resume it.
    if (trusted && received < total) co_return UpdateDownloadError::incomplete();
    co_return std::nullopt;
  }
  co_return makeError(ErrType::protocol, QStringLiteral("Too many update requests."));
}

// None stands for both a missing http client and a failed fetch; verify() refuses the image either
// way.
QCoro::Task<std::optional<QByteArray>> UpdateDownloader::fetchSignature(const QString& address) {
  if (!dependencies_.http) co_return std::nullopt;
  const auto signature = co_await fetchReleaseFile(*dependencies_.http, QUrl(address + QStringLiteral(".minisig")),
                                                   kMaxSignatureFileBytes, dependencies_.limits.head);
  if (signature.isFailure()) {
    appLogger.warning(QStringLiteral("[Update] No signature for the update: ") + signature.toString());
    co_return std::nullopt;
  }
  co_return signature.dataOrThrow();
}

// Expects the finished file at path and leaves either readyToInstall or, through refuse, a failed
// state with the file deleted. Clearing inFlight_ is left to attempt().
QCoro::Task<void> UpdateDownloader::verify(QString address, QString path, QString checksum, QString version,
                                           QString source) {
  const std::shared_ptr<bool> alive = alive_;
  const bool alreadyPresent = updates_ && updates_->state().status != UpdateStatus::downloading;
  if (!alreadyPresent) update([](UpdateState& state) { state.status = UpdateStatus::verifying; });
  // The file has to go, or the next attempt would try to resume from bytes that were already
  // refused.
  const auto refuse = [this, &path](const QString& text, const QString& code, const UpdateEventProperties& more = {}) {
    removeIfPresent(path);
    lastFailureRetryable_ = false;
    update([&text](UpdateState& state) {
      state.status = UpdateStatus::failed;
      state.error = text;
      state.failureKind = UpdateFailureKind::integrity;
    });
    UpdateEventProperties properties{{QStringLiteral("error_code"), code}};
    properties.insert(properties.end(), more.begin(), more.end());
    lifecycle(QStringLiteral("update_download_failed"), properties);
  };
  // Refused before the signature is requested, since without a checksum there is nothing to
  // compare the file's hash with.
  if (checksum.isEmpty()) {
    appLogger.warning(QStringLiteral("[Update] Refusing update %1 from %2 — no integrity checksum.").arg(version, source));
    refuse(QStringLiteral("Update cannot be verified (missing checksum)"), QStringLiteral("missing_checksum"));
    co_return;
  }
  const std::optional<QByteArray> signature = co_await fetchSignature(address);
  if (!*alive) co_return;
  if (!signature) {
    refuse(QStringLiteral("Update cannot be verified (missing signature)"), QStringLiteral("missing_signature"));
    co_return;
  }
  const QList<MinisignPublicKey> keys = dependencies_.trustedKeys ? dependencies_.trustedKeys() : QList<MinisignPublicKey>{};
  const qint64 bytes = QFileInfo(path).size();
  const Result<VerifiedSignature> checked = co_await verifyUpdateArtifact(path, checksum, *signature, keys);
  if (!*alive) co_return;
  if (checked.isSuccess()) {
    // Built from scratch with the values just checked, so no field of the download state is
    // carried over by accident.
    UpdateState ready;
    ready.status = UpdateStatus::readyToInstall;
    ready.progress = 1.0;
    ready.version = version;
    ready.filePath = path;
    ready.totalBytes = ready.receivedBytes = bytes;
    ready.source = source;
    ready.checksum = checksum;
    ready.signature = *signature;
    if (updates_) updates_->setState(ready);
    appLogger.info(QStringLiteral("[Update] Update downloaded and verified: ") + path);
    lifecycle(QStringLiteral("update_download_verified"),
              {{QStringLiteral("already_present"), alreadyPresent}, {QStringLiteral("bytes"), bytes}});
    co_return;
  }
  const QString reason = checked.toString();
  // The cause is read from the result's text: only this phrase is reported as a hash mismatch, and
  // other failures become signature_invalid. The phrase must stay in step with the one
  // verifyUpdateArtifact() returns.
  if (reason.contains(QLatin1String("Checksum mismatch"))) {
    if (dependencies_.breadcrumb) {
      dependencies_.breadcrumb(QStringLiteral("binary_sha256_mismatch"), {{QStringLiteral("kind"), QStringLiteral("app_update")},
                                                                          {QStringLiteral("version"), version},
                                                                          {QStringLiteral("bytes"), bytes}});
    }
    refuse(QStringLiteral("Integrity check failed — file hash does not match"), QStringLiteral("sha256_mismatch"),
           {{QStringLiteral("bytes"), bytes}});
  } else {
    appLogger.warning(QStringLiteral("[Update] The update's signature does not verify: ") + reason);
    refuse(QStringLiteral("Integrity check failed — signature does not verify"), QStringLiteral("signature_invalid"));
  }
}

}  // namespace app::core
