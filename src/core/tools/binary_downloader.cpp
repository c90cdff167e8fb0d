/*
 * Downloads a tool, checks its SHA-256 and places it in an install directory, reporting progress
 * to a sink. BinaryDownloader::download builds one ToolInstallRun, which tries the URLs in turn; a
 * candidate passes through redirect probing, the fetch, the digest check, then unpacking,
 * validation and placement. During a fetch the network callbacks and the waiting coroutine share
 * one BodyState, while a worker thread hashes the chunks. Failures travel back as values: a kind
 * picks the wording, a flag permits a retry. Cancellation ends a run without a final event, so
 * callers test it before they read a result.
 */
#include "core/tools/binary_downloader.h"

#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/crypto/crypto_calls.h"
#include "core/errors/exception.h"
#include "core/files/file_system_exception.h"
#include "core/files/fs_ops.h"
#include "core/logging/app_logger.h"
#include "core/network/tool_http_client.h"
#include "core/tools/tool_async.h"
#include "core/tools/tool_layout.h"
#include "core/tools/tool_unpacking.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace app::core {

namespace {

using namespace crypto;

using std::chrono::milliseconds;

// Bounds the HEAD probes of one resolution, so a redirect loop ends after ten requests.
constexpr int kToolRedirectHops = 10;
// Largest piece taken from the reply in one read, and so also the largest single write and hash
// job.
constexpr qint64 kToolChunkBytes = 1024 * 1024;
// The network thread may run ahead of the disk by this much, never by the whole body.
constexpr qint64 kToolReadBuffer = 32 * 1024 * 1024;
constexpr qint64 kToolManifestLimit = 4 * 1024 * 1024;
constexpr QFileDevice::Permissions kToolExecutableMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
    QFileDevice::WriteUser | QFileDevice::ExeUser | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::ExeOther;

// SHA-256 fed while the body is written, so the file is not read a second time.
class ToolStreamHasher final {
 public:
  ToolStreamHasher() : context_(EVP_MD_CTX_new()) { reset(); }
  ~ToolStreamHasher() { EVP_MD_CTX_free(context_); }
  ToolStreamHasher(const ToolStreamHasher&) = delete;
  ToolStreamHasher& operator=(const ToolStreamHasher&) = delete;

  // Also discards whatever was added so far, which is how a failed prefix hash or a refused resume
  // gets back to an empty digest.
  void reset() { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  void add(const char* bytes, qint64 size) { EVP_DigestUpdate(context_, bytes, size_t(size)); }
  // Ends the hash; call once per reset.
  QString finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    // SHA-256 yields 32 bytes, so the result is 64 characters. toHex writes lower-case letters,
    // which is why pinned digests are lowered before they are compared with it.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
  }

 private:
  EVP_MD_CTX* context_;
};

// Hashes the chunks of a body on a thread of its own, so that hashing overlaps with receiving and
// writing instead of adding to them. Chunks are shared, not copied.
class ToolHashPipeline final {
 public:
  ToolHashPipeline() = default;
  // Abandons the work: queued chunks are dropped and the worker stops after the one it is hashing.
  // The join has to happen here, because the worker uses the members below and destroying a
  // joinable std::thread terminates the process.
  ~ToolHashPipeline() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  ToolHashPipeline(const ToolHashPipeline&) = delete;
  ToolHashPipeline& operator=(const ToolHashPipeline&) = delete;

  // Only before the first chunk: the prefix kept from an earlier attempt, or a fresh start.
  ToolStreamHasher& hasher() { return hasher_; }

  // Starts the worker with the first chunk, so a body without data costs no thread. worker_ itself
  // is not guarded by the mutex: call push from one thread, and not after finishHex.
  void push(QByteArray chunk) {
    if (!worker_.joinable()) worker_ = std::thread([this] { drain(); });
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(chunk));
    }
    wake_.notify_one();
  }

  // Waits for the queued chunks and ends the hash.
  QString finishHex() {
    {
      // The flag is set under the mutex so that the worker cannot test it, miss the change and
      // then sleep through the notification.
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    wake_.notify_all();
    // The join blocks until the queue is drained, so the UI thread must not call this directly.
    // After it the hasher belongs to the calling thread alone and can be ended without a lock. If
    // nothing was pushed there is no worker, and the digest covers just the prefix, or no bytes at
    // all.
    if (worker_.joinable()) worker_.join();
    return hasher_.finishHex();
  }

 private:
  void drain() {
    for (;;) {
      QByteArray chunk;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || finishing_ || !queue_.empty(); });
        // The two flags differ here: closing_ leaves at once, while finishing_ leaves only when
        // the queue is empty. With three chunks queued, finishHex still gets all three hashed.
        if (closing_ || queue_.empty()) return;
        chunk = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs outside the lock, so push never waits for a chunk to be hashed. The queue is first
      // in, first out and has one consumer, which keeps the digest in file order.
      hasher_.add(chunk.constData(), chunk.size());
    }
  }

  ToolStreamHasher hasher_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<QByteArray> queue_;
  bool finishing_ = false;
  bool closing_ = false;
};

// The kind decides the wording shown to the user, not whether to retry. A request failure is
// worded by runCandidate itself; the other kinds go through toolClassifiedText.
enum class ToolFailureKind { request, timeout, network, tls, protocol, fileSystem, other };

struct ToolFailure {
  ToolFailureKind kind = ToolFailureKind::other;
  QString message;
  // Request failures: worth another attempt; others: transient.
  bool retryable = false;
};

struct ToolFetchOutcome {
  bool cancelled = false;
  std::optional<ToolFailure> failure;
  QString digest;  // of the whole file, when the fetch succeeded
};

struct ToolRedirectOutcome {
  QUrl url;
  std::optional<ToolFailure> failure;
};

// What one URL came to. cleanUpCandidate reads the last two fields: partialPath stays empty until
// the download's name is known, and keepPartial lets a later install continue from the bytes
// already stored.
struct ToolCandidateOutcome {
  enum class State { completed, failed, cancelled } state = State::failed;
  QString error;
  bool keepPartial = false;
  QString partialPath;
};

ToolFailure toolRequestFailure(QString message, bool retryable) {
  return {ToolFailureKind::request, std::move(message), retryable};
}

// A request failure of the HTTP stack is worth another attempt unless TLS refused the peer.
bool toolTextTransient(const QString& text) {
  const QString lower = text.toLower();
  return !lower.contains(QStringLiteral("certificate")) && !lower.contains(QStringLiteral("handshake"));
}

// Maps an error that ended a body already being received. Only a refused TLS handshake is final;
// the default case counts as a transient protocol failure, so an unlisted error still gets its
// retries.
ToolFailure toolReplyFailure(QNetworkReply::NetworkError error, const QString& text) {
  switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
      return {ToolFailureKind::tls, text, false};
    case QNetworkReply::TimeoutError:
      return {ToolFailureKind::timeout, text, true};
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
      return {ToolFailureKind::network, text, true};
    default:
      return {ToolFailureKind::protocol, text, true};
  }
}

// A PlainException already carries finished text, so its bare message is used; other exceptions
// give their toString form.
QString toolExceptionText(const ExceptionPtr& error) {
  if (!error) return QStringLiteral("unknown error");
  if (const auto* plain = dynamic_cast<const PlainException*>(error.get())) return plain->message();
  return error->toString();
}

ToolFailure toolResultFailure(const ExceptionPtr& error) {
  // dynamic_cast accepts a null pointer and yields null, so a missing error becomes kind other
  // with the text "unknown error".
  const bool fileSystem = dynamic_cast<const FileSystemException*>(error.get()) != nullptr;
  return {fileSystem ? ToolFailureKind::fileSystem : ToolFailureKind::other, toolExceptionText(error), false};
}

// The user-facing text of a failure that is not a request failure.
QString toolClassifiedText(const ToolFailure& failure, const QString& display) {
  // The markers are written in lower case and match only because the message is lowered first. The
  // tests run from TLS to network to timeout, so a text that mentions both a bad certificate and a
  // timeout is reported as a certificate problem. A text such as "Connection closed after 10 of 20
  // bytes" matches nothing and is returned unchanged.
  const QString lower = failure.message.toLower();
  const auto mentions = [&lower](std::initializer_list<const char*> markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&lower](const char* marker) { return lower.contains(QLatin1String(marker)); });
  };
  if (failure.kind == ToolFailureKind::tls ||
      mentions({"certificate_verify_failed", "handshakeexception", "bad certificate", "tlsexception"}))
    return QStringLiteral("SSL certificate verification failed for %1. This is often caused by antivirus SSL "
                          "scanning or corporate proxy.")
        .arg(display);
  if (failure.kind == ToolFailureKind::network ||
      mentions({"socketexception", "failed host lookup", "network is unreachable"}))
    return QStringLiteral("Network error downloading %1. Check your internet connection.").arg(display);
  if (failure.kind == ToolFailureKind::timeout || mentions({"timeout", "timed out"}))
    return QStringLiteral("Download timed out for %1. Server may be slow — try again.").arg(display);
  return failure.message;
}

bool toolRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Tools run with the user's rights: only https, or plain http between loopback hosts (tests and
// local mirrors).
bool toolUrlAllowed(const QUrl& url) {
  return url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 ||
         isLoopbackHttpUrl(url.toString());
}

// Judges one hop. An https target is accepted from anywhere; a plain http target needs both ends
// to be loopback, so a remote server cannot redirect the download to a service on the user's own
// machine over http.
bool toolRedirectAllowed(const QUrl& from, const QUrl& to) {
  if (to.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0) return true;
  return isLoopbackHttpUrl(from.toString()) && isLoopbackHttpUrl(to.toString());
}

std::optional<qint64> toolContentRangeStart(const QByteArray& header) {
  static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-"));
  const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header.trimmed()));
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 start = match.captured(1).toLongLong(&ok);
  return ok ? std::optional<qint64>(start) : std::nullopt;
}

// Keeps fractions and drops trailing zeros: 1500 ms gives "1.5" and 30000 ms gives "30".
QString toolSecondsText(milliseconds duration) { return QString::number(double(duration.count()) / 1000.0); }

QString toolProductWord(Brand brand) {
  return BrandConfig::resolve(brand).displayName();
}

void toolRemoveQuietly(const QString& path) {
  // exists follows links and is false for a dangling one, so the second test is what gets a broken
  // symlink removed as well.
  if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) QFile::remove(path);
}

// SHA-256 of the first `length` bytes of a file; blocking.
bool toolHashPrefix(const QString& path, qint64 length, ToolStreamHasher& hasher) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  std::vector<char> buffer(1024 * 1024);
  qint64 left = length;
  while (left > 0) {
    const qint64 n = file.read(buffer.data(), std::min<qint64>(left, qint64(buffer.size())));
    // The file is shorter than promised or cannot be read. The hasher has already taken some bytes
    // by now, so the caller must reset it before using it again.
    if (n <= 0) return false;
    hasher.add(buffer.data(), n);
    left -= n;
  }
  return true;
}

// Waits `delay` or until `cancel` completes. Completion is deferred to a fresh event so that the
// waiting frame never resumes inside a callback of an object it owns.
QCoro::Task<void> toolPause(milliseconds delay, CancellationSignal cancel) {
  // Shared, because the delay timer cannot be called off: after a cancellation it still fires
  // later and needs a live object to complete.
  auto outcome = std::make_shared<tools_detail::SharedOutcome<bool>>();
  QObject context;
  QTimer::singleShot(delay, [outcome] { outcome->complete(true); });
  cancel.onCompleted(&context, [outcome](const ExceptionPtr&) {
    QTimer::singleShot(0, [outcome] { outcome->complete(false); });
  });
  co_await outcome->wait();
}

// One install: everything a download of one BinaryInfo needs, alive for the whole call.
class ToolInstallRun final {
 public:
  ToolInstallRun(const BinaryDownloader::Options& options, ToolHttpClient& client, BinaryInfo info, QString installDir,
                 BinaryDownloader::Validator validator, BinaryDownloadSink sink, CancellationSignal cancel)
      : options_(options),
        client_(client),
        info_(std::move(info)),
        installDir_(std::move(installDir)),
        validator_(std::move(validator)),
        sink_(std::move(sink)),
        cancel_(std::move(cancel)),
        display_(info_.displayName.value_or(binaryDisplayName(info_.type))),
        exe_(info_.placedName.value_or(binaryExecutableName(info_.type))),
        tool_(!info_.placedName) {
    // Settled once per run, so probes, manifest requests and downloads all identify themselves
    // alike. The built form is the brand's display name, a slash and the app version.
    userAgent_ = options_.userAgent;
    if (userAgent_.isEmpty())
      userAgent_ = (toolProductWord(BrandConfig::current().brand()) + u'/' + AppConstants::appVersion()).toUtf8();
  }

  QCoro::Task<void> run();

 private:
  void emitEvent(const BinaryDownloadProgress& event) {
    // The single gate to the sink. Once the run is cancelled nothing more is reported, not even a
    // failure that the cancellation caused; an empty sink is allowed.
    if (!cancel_.isCompleted() && sink_) sink_(event);
  }
  // Every exchange on a connection of its own: a kept-alive connection that the server closes
  // just as it is reused makes Qt send the request again unseen, and one attempt must be one
  // request. A tool install makes only a handful of them.
  HttpHeaderList agentHeaders() const {
    return {{QByteArrayLiteral("User-Agent"), userAgent_}, {QByteArrayLiteral("Connection"), QByteArrayLiteral("close")}};
  }

  QCoro::Task<ToolCandidateOutcome> runCandidate(QString url, QList<milliseconds> delays);
  void cleanUpCandidate(const ToolCandidateOutcome& outcome);
  void dropStalePartials(const QString& prefix, const QString& spared);
  QCoro::Task<ToolFetchOutcome> fetchWithRetries(QString url, QString path, bool resume, QList<milliseconds> delays,
                                                 bool report);
  QCoro::Task<ToolFetchOutcome> fetchOnce(QString url, QString path, bool resume, bool report);
  QCoro::Task<ToolRedirectOutcome> resolveRedirects(QUrl url);
  QCoro::Task<std::optional<QString>> manifestDigest(QString manifestUrl, QString name);
  QCoro::Task<std::optional<ToolFailure>> installFfprobe();

  // These two are references: whoever creates the run must keep the options and the client alive
  // until run() has finished, as BinaryDownloader::download does with its local copies.
  const BinaryDownloader::Options& options_;
  ToolHttpClient& client_;
  // Must stay declared ahead of display_, exe_ and tool_. Members are initialised in declaration
  // order, and those three are computed from this one.
  const BinaryInfo info_;
  const QString installDir_;
  const BinaryDownloader::Validator validator_;
  const BinaryDownloadSink sink_;
  const CancellationSignal cancel_;
  const QString display_;
  const QString exe_;
  const bool tool_;  // one of the tools, with their companions and patches
  QByteArray userAgent_;
};

// Drives the install to one final event, or to none if it is cancelled. The first candidate that
// completes ends the loop; a failed one is cleaned up before the next starts. With a single URL
// its own error text is reported as it is, while several URLs have their reasons gathered into one
// summary.
QCoro::Task<void> ToolInstallRun::run() {
  emitEvent(BinaryDownloadProgress::starting());
  const QStringList urls = info_.allUrls();
  // A failing mirror is not retried: the next one is tried instead.
  const QList<milliseconds> delays = urls.size() == 1 ? options_.retryDelays : QList<milliseconds>{};
  QStringList failures;
  for (qsizetype i = 0; i < urls.size(); ++i) {
    const ToolCandidateOutcome outcome = co_await runCandidate(urls[i], delays);
    if (outcome.state == ToolCandidateOutcome::State::cancelled || cancel_.isCompleted()) co_return;
    if (outcome.state == ToolCandidateOutcome::State::completed) {
      emitEvent(BinaryDownloadProgress::completed());
      co_return;
    }
    cleanUpCandidate(outcome);
    if (urls.size() == 1) {
      emitEvent(BinaryDownloadProgress::failed(outcome.error.isEmpty() ? QStringLiteral("Unknown binary download error.")
                                                                       : outcome.error));
      co_return;
    }
    const QString host = QUrl(urls[i]).host();
    // The two texts go into one arg call on purpose: it fills both places in a single pass, so a
    // "%1" inside a host or an error text is not taken for a placeholder. An entry reads like "2)
    // example.org: Request failed for ...", with "mirror 2" when the URL has no host.
    failures.append(QStringLiteral("%1) %2: %3")
                        .arg(i + 1)
                        .arg(host.isEmpty() ? QStringLiteral("mirror %1").arg(i + 1) : host,
                             BinaryDownloader::boundedReason(outcome.error)));
    if (i + 1 < urls.size())
      appLogger.info(QStringLiteral("%1: candidate %2/%3 failed; trying next mirror").arg(display_).arg(i + 1).arg(urls.size()));
  }
  emitEvent(BinaryDownloadProgress::failed(
      QStringLiteral("All %1 mirror(s) failed for %2: %3. Check your connection or retry when the providers are reachable.")
          .arg(urls.size())
          .arg(display_, failures.join(QStringLiteral("; ")))));
}

// Removes what a failed candidate left behind, so that the next mirror starts from a tidy
// directory. The partial download survives only if the candidate asked for it and it is a
// non-empty file. The pending files are always dropped, since they are unpacked but not yet
// placed. A file that cannot be removed is logged and does not change the outcome.
void ToolInstallRun::cleanUpCandidate(const ToolCandidateOutcome& outcome) {
  QStringList doomed;
  if (!outcome.partialPath.isEmpty()) {
    const QFileInfo partial(outcome.partialPath);
    if (!(outcome.keepPartial && partial.isFile() && partial.size() > 0)) doomed.append(outcome.partialPath);
  }
  doomed.append(QDir(installDir_).filePath(exe_ + QStringLiteral(".pending")));
  if (tool_ && info_.type == BinaryType::ffmpeg) doomed.append(QDir(installDir_).filePath(QStringLiteral("ffprobe.pending")));
  for (const QString& path : doomed) {
    if (!QFileInfo::exists(path)) continue;
    QFile file(path);
    if (!file.remove())
      appLogger.warning(QStringLiteral("Could not clean failed candidate artifact %1: %2").arg(path, file.errorString()));
  }
}

// Deletes earlier partial downloads of the same tool and archive type. Because a resumable partial
// has its digest in its name, a new release gives a new name, and the old bytes would otherwise
// stay forever. An empty spared path removes every match.
void ToolInstallRun::dropStalePartials(const QString& prefix, const QString& spared) {
  const QFileInfoList entries = QDir(installDir_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (!name.startsWith(prefix) || !name.endsWith(QStringLiteral(".download"))) continue;
    if (!spared.isEmpty() && entry.absoluteFilePath() == QFileInfo(spared).absoluteFilePath()) continue;
    QFile::remove(entry.absoluteFilePath());
  }
}

// Takes one URL from download to placed file. Nothing is unpacked, validated or placed before the
// digest has matched. Each exit sets outcome.state, and errors are finished user-facing sentences,
// so run() can pass them on. Files a failure leaves behind are handled by cleanUpCandidate.
QCoro::Task<ToolCandidateOutcome> ToolInstallRun::runCandidate(QString url, QList<milliseconds> delays) {
  ToolCandidateOutcome outcome;
  // Works on the shared outcome and returns a copy, so the partialPath and keepPartial set before
  // a failure still reach the clean-up.
  const auto fail = [&outcome](QString text) {
    outcome.state = ToolCandidateOutcome::State::failed;
    outcome.error = std::move(text);
    return outcome;
  };
  const auto classified = [this](const ToolFailure& failure) { return toolClassifiedText(failure, display_); };

  if (!QDir().mkpath(installDir_))
    co_return fail(FileSystemException(QStringLiteral("Cannot create directory"), installDir_).toString());

  const QString pinned = info_.sha256.value_or(QString()).toLower();
  // Resuming needs a known digest, because only that ties stored bytes to this exact file. Its
  // first 12 characters go into the name: "0123456789abcdef..." gives ".0123456789ab.download"
  // after the prefix. Without one the name is the same for every release, so the old file is
  // deleted below and the fetch starts from nothing.
  const bool resumable = pinned.size() >= 12;
  const QString prefix = exe_ + getArchiveExtension(url);
  const QString partial =
      QDir(installDir_).filePath(prefix + (resumable ? u'.' + pinned.left(12) : QString()) + QStringLiteral(".download"));
  outcome.partialPath = partial;
  dropStalePartials(prefix, resumable ? partial : QString());

  const ToolFetchOutcome fetched = co_await fetchWithRetries(url, partial, resumable, delays, true);
  // Returns without cleaning up, so the bytes received so far stay on disk, and a later install
  // with the same pinned digest can continue from them.
  if (fetched.cancelled) {
    outcome.state = ToolCandidateOutcome::State::cancelled;
    co_return outcome;
  }
  if (fetched.failure) {
    const ToolFailure& failure = *fetched.failure;
    // All three must hold: the bytes can be matched to a digest, this candidate has retry delays,
    // and the last failure was transient. When there are several mirrors the delays are empty, so
    // a failed candidate's partial is always dropped.
    outcome.keepPartial = resumable && !delays.isEmpty() && failure.retryable;
    if (failure.kind == ToolFailureKind::request)
      co_return fail(QStringLiteral("Request failed for %1: %2.").arg(display_, failure.message));
    co_return fail(classified(failure));
  }

  // Whatever fails from here on must not leave an unverified or half-placed download behind.
  const QString actual = fetched.digest;
  // One digest decides. It comes from the provider's manifest when both its URL and the asset name
  // are given, otherwise it is the pinned one; with neither, the download is refused because
  // nothing can vouch for it.
  if (info_.checksumsUrl && info_.checksumAssetName) {
    const std::optional<QString> expected = co_await manifestDigest(*info_.checksumsUrl, *info_.checksumAssetName);
    // Has to come before the test of expected: manifestDigest also returns nullopt when it is
    // cancelled, which would otherwise be reported as an unavailable manifest and cost the user
    // the download.
    if (cancel_.isCompleted()) {
      outcome.state = ToolCandidateOutcome::State::cancelled;
      co_return outcome;
    }
    if (!expected) {
      toolRemoveQuietly(partial);
      co_return fail(QStringLiteral("Could not verify %1: its checksum manifest is unavailable or does not contain the "
                                    "expected artifact. The unverified download was discarded; retry when the provider "
                                    "is reachable.")
                         .arg(display_));
    }
    if (*expected != actual) {
      toolRemoveQuietly(partial);
      co_return fail(QStringLiteral("Integrity verification failed for %1. Upstream SHA-256 manifest expected %2, "
                                    "downloaded file hashed to %3. This can indicate CDN compromise or a corrupted "
                                    "download — retry, and if the mismatch persists, report the URL + hash.")
                         .arg(display_, *expected, actual));
    }
    appLogger.info(QStringLiteral("%1: SHA-256 verified against the upstream manifest").arg(display_));
  } else if (!info_.sha256) {
    toolRemoveQuietly(partial);
    co_return fail(QStringLiteral("Could not verify %1: no checksum is known for this download. The unverified download "
                                  "was discarded.")
                       .arg(display_));
  } else if (pinned != actual) {
    toolRemoveQuietly(partial);
    co_return fail(QStringLiteral("Integrity verification failed for %1. Pinned SHA-256 expected %2, downloaded file "
                                  "hashed to %3. This indicates either CDN compromise or that the pinned hash is out of "
                                  "date — refuse the binary and report.")
                       .arg(display_, pinned, actual));
  } else {
    appLogger.info(QStringLiteral("%1: SHA-256 verified against the pinned manifest").arg(display_));
  }

  QString target = QDir(installDir_).filePath(exe_);
  const bool bundle = info_.isArchive && info_.bundleExecutable.has_value();
  if (bundle) {
    // A bundle is a tool that stays a directory of files, so the helper gets the validator and the
    // install directory and returns the path of the main executable, which becomes the target of
    // the steps below.
    emitEvent(BinaryDownloadProgress::extracting());
    const Result<QString> installed =
        co_await installBundle(partial, installDir_, info_.type, validator_, *info_.bundleExecutable);
    toolRemoveQuietly(partial);
    if (installed.isFailure()) {
      // A rejection is already the user-facing text (a validator's among them); only a
      // file-system failure is classified.
      const ExceptionPtr error = installed.exceptionOrNull();
      if (const auto* rejection = dynamic_cast<const PlainException*>(error.get())) co_return fail(rejection->message());
      co_return fail(classified(toolResultFailure(error)));
    }
    target = *installed.dataOrNull();
  } else if (info_.isArchive) {
    emitEvent(BinaryDownloadProgress::extracting());
    // The executable is unpacked beside the target under a temporary name and validated there. An
    // installed version therefore stays in place until the new one has passed.
    const QString pending = QDir(installDir_).filePath(exe_ + QStringLiteral(".pending"));
    toolRemoveQuietly(pending);
    const Result<void> extracted = co_await extractBinary(partial, pending, info_.archiveEntryName.value_or(exe_), url);
    if (extracted.isFailure()) {
      toolRemoveQuietly(partial);
      toolRemoveQuietly(pending);
      co_return fail(classified(toolResultFailure(extracted.exceptionOrNull())));
    }
    if (validator_) {
      const std::optional<QString> verdict = co_await validator_(pending);
      if (verdict) {
        toolRemoveQuietly(pending);
        toolRemoveQuietly(partial);
        co_return fail(*verdict);
      }
    }
    const Result<void> placed = co_await installDirectBinaryAtomically(pending, target);
    toolRemoveQuietly(partial);
    if (placed.isFailure()) co_return fail(classified(toolResultFailure(placed.exceptionOrNull())));
  } else {
    if (validator_) {
      // Without an archive the download is itself the executable, so it is validated under its
      // partial name. A verdict is the reason for rejecting it; nullopt means accepted.
      const std::optional<QString> verdict = co_await validator_(partial);
      if (verdict) {
        toolRemoveQuietly(partial);
        co_return fail(*verdict);
      }
    }
    const Result<void> placed = co_await installDirectBinaryAtomically(partial, target);
    if (placed.isFailure()) {
      toolRemoveQuietly(partial);
      co_return fail(classified(toolResultFailure(placed.exceptionOrNull())));
    }
  }
  // The awaits above may have taken long enough for a cancellation to arrive. Stopping here also
  // avoids starting the companion download for a run that nobody waits for.
  if (cancel_.isCompleted()) {
    outcome.state = ToolCandidateOutcome::State::cancelled;
    co_return outcome;
  }

  QFile placedFile(target);
  if (info_.executable && !placedFile.setPermissions(kToolExecutableMode))
    co_return fail(QStringLiteral("chmod +x failed for %1 (%2). The binary cannot run until it is marked executable.")
                       .arg(display_, placedFile.errorString().trimmed()));
  // Quarantine attributes and ad-hoc signatures do not exist here.
  if (tool_ && !bundle && info_.type == BinaryType::ytDlp) co_await patchZipappShebang(target, options_.zipappInterpreter);

  // FFmpeg counts as installed only together with FFprobe: a companion failure fails the whole
  // candidate although the main executable is already in place. A custom placedName makes tool_
  // false and skips this step.
  if (tool_ && info_.type == BinaryType::ffmpeg) {
    const std::optional<ToolFailure> companion = co_await installFfprobe();
    if (cancel_.isCompleted()) {
      outcome.state = ToolCandidateOutcome::State::cancelled;
      co_return outcome;
    }
    if (companion) co_return fail(classified(*companion));
  }
  outcome.state = ToolCandidateOutcome::State::completed;
  co_return outcome;
}

// Fetches, verifies and places FFprobe next to FFmpeg, and returns nullopt on success.
// Cancellation gives nullopt too, so the caller has to test cancel_ first. Unlike the main
// download it has a single URL, always uses the configured retry delays and reports no progress.
QCoro::Task<std::optional<ToolFailure>> ToolInstallRun::installFfprobe() {
  const QDir folder(installDir_);
  const QString pending = folder.filePath(QStringLiteral("ffprobe.pending"));
  const QString archive = folder.filePath(QStringLiteral("ffprobe.zip.download"));
  const QString target = folder.filePath(QLatin1String(kFfprobeExecutableName));
  const QString backup = target + QStringLiteral(".bak");
  // Every failure after this point leaves through here, so the unpacked file does not outlive it.
  const auto failWith = [&pending](ToolFailure failure) -> std::optional<ToolFailure> {
    toolRemoveQuietly(pending);
    return failure;
  };
  toolRemoveQuietly(pending);
  if (!info_.ffprobeUrl || !info_.ffprobeSha256)
    co_return failWith({ToolFailureKind::other,
                        QStringLiteral("FFprobe companion provenance is missing for the selected FFmpeg release."), false});

  // This name carries no digest, so bytes from an earlier run might belong to another release.
  // Removing them first means that the resume flag below only continues between the attempts of
  // this call.
  toolRemoveQuietly(archive);
  const ToolFetchOutcome fetched = co_await fetchWithRetries(*info_.ffprobeUrl, archive, true, options_.retryDelays, false);
  if (fetched.cancelled) co_return std::nullopt;  // the caller sees the cancellation itself
  if (fetched.failure) {
    toolRemoveQuietly(archive);
    ToolFailure failure = *fetched.failure;
    // The caller sends a companion failure straight to toolClassifiedText, so a request failure
    // gets its context here. "HTTP 404" is shown as "FFprobe download failed: HTTP 404", whereas
    // "timeout" still contains a marker and ends up as the general timed-out sentence.
    if (failure.kind == ToolFailureKind::request)
      failure = {ToolFailureKind::protocol, QStringLiteral("FFprobe download failed: ") + failure.message, false};
    co_return failWith(failure);
  }
  const QString pinned = info_.ffprobeSha256->toLower();
  if (fetched.digest != pinned) {
    toolRemoveQuietly(archive);
    co_return failWith({ToolFailureKind::other,
                        QStringLiteral("FFprobe integrity verification failed: expected %1, downloaded %2.")
                            .arg(pinned, fetched.digest),
                        false});
  }
  appLogger.info(QStringLiteral("FFprobe: SHA-256 verified against the pinned manifest"));
  const Result<void> extracted =
      co_await extractBinary(archive, pending, QString::fromLatin1(kFfprobeExecutableName), *info_.ffprobeUrl);
  toolRemoveQuietly(archive);
  if (extracted.isFailure()) co_return failWith(toolResultFailure(extracted.exceptionOrNull()));

  QFile pendingFile(pending);
  // Set while the file still has its pending name, so the final name never refers to a file that
  // cannot be executed.
  if (!pendingFile.setPermissions(kToolExecutableMode))
    co_return failWith({ToolFailureKind::fileSystem,
                        QStringLiteral("chmod +x %1 failed: %2").arg(pending, pendingFile.errorString().trimmed()), false});

  FsOps& ops = FsOps::system();
  // An old backup has to go first; otherwise the restore below could take it for the version moved
  // aside just now.
  toolRemoveQuietly(backup);
  const bool movedAside = QFileInfo::exists(target) && ops.rename(QFile::encodeName(target), QFile::encodeName(backup)) == 0;
  const int renamed = ops.rename(QFile::encodeName(pending), QFile::encodeName(target));
  if (renamed != 0) {
    // Puts the previous FFprobe back, but only if this run moved it and nothing stands at the
    // target, so a working pair of tools is not lost to a failed rename.
    if (movedAside && !QFileInfo::exists(target) && QFileInfo::exists(backup))
      ops.rename(QFile::encodeName(backup), QFile::encodeName(target));
    co_return failWith({ToolFailureKind::fileSystem,
                        FileSystemException(QStringLiteral("Cannot place file"), target, OsError::fromErrno(renamed)).toString(),
                        false});
  }
  toolRemoveQuietly(backup);
  co_return std::nullopt;
}

// Repeats fetchOnce until it succeeds, is cancelled, fails for good or has used up the delays. Two
// delays mean at most three attempts, and an empty list means exactly one. With resume set, each
// new attempt continues from what the previous one stored at path.
QCoro::Task<ToolFetchOutcome> ToolInstallRun::fetchWithRetries(QString url, QString path, bool resume,
                                                               QList<milliseconds> delays, bool report) {
  for (qsizetype attempt = 0;; ++attempt) {
    ToolFetchOutcome outcome = co_await fetchOnce(url, path, resume, report);
    if (outcome.cancelled || !outcome.failure || !outcome.failure->retryable || attempt >= delays.size()) {
      ToolFetchOutcome result = outcome;
      co_return result;
    }
    const QString host = QUrl(url).host();
    appLogger.info(QStringLiteral("attempt %1 for %2 failed (%3); retrying")
                       .arg(attempt + 1)
                       .arg(host.isEmpty() ? url : host, outcome.failure->message));
    co_await toolPause(delays[attempt], cancel_);
    // toolPause ends in the same way for a cancellation and an elapsed delay, so this test is what
    // tells them apart.
    if (cancel_.isCompleted()) co_return ToolFetchOutcome{true, std::nullopt, {}};
  }
}

// Follows redirects with HEAD requests, so that each hop is checked before anything is downloaded
// from it. An unacceptable hop is a final failure, a timeout a transient one. A cancelled probe
// returns without a failure, so callers check cancel_ first.
QCoro::Task<ToolRedirectOutcome> ToolInstallRun::resolveRedirects(QUrl url) {
  ToolRedirectOutcome outcome;
  outcome.url = url;
  if (!toolUrlAllowed(url)) {
    outcome.failure = toolRequestFailure(QStringLiteral("an insecure URL was refused (%1)").arg(url.toString()), false);
    co_return outcome;
  }
  for (int hop = 0; hop < kToolRedirectHops; ++hop) {
    const ToolHttpResponse head =
        co_await client_.request(QByteArrayLiteral("HEAD"), outcome.url, agentHeaders(), options_.redirectProbeTimeout, 64 * 1024);
    if (cancel_.isCompleted()) co_return outcome;
    if (!head.answered()) {
      outcome.failure = head.timedOut ? toolRequestFailure(QStringLiteral("timeout"), true)
                                      : toolRequestFailure(head.error, toolTextTransient(head.error));
      co_return outcome;
    }
    const QByteArray location = head.header(QByteArrayLiteral("location"));
    // Any other answer ends the probing, even an error status: some servers refuse HEAD, and the
    // real request will show whether the URL works. When the hops run out, the last URL is
    // returned in the same way, and fetchOnce reports a further redirect as its HTTP status.
    if (!toolRedirectStatus(head.status) || location.isEmpty()) break;
    // Location may be relative, so it is resolved against the URL of this hop and not against the
    // first one.
    const QUrl next = outcome.url.resolved(QUrl::fromEncoded(location));
    if (!toolRedirectAllowed(outcome.url, next)) {
      outcome.failure =
          toolRequestFailure(QStringLiteral("the redirect to an insecure URL was refused (%1)").arg(next.toString()), false);
      co_return outcome;
    }
    outcome.url = next;
  }
  co_return outcome;
}

// Makes one attempt: resolves the URL, hashes the kept bytes, asks for the rest, and waits while
// the callbacks below write and hash the body. Expected failures are returned in the outcome, and
// the digest is set only if the whole file arrived. The file is left on disk after a failure,
// except when the server's range does not fit it.
QCoro::Task<ToolFetchOutcome> ToolInstallRun::fetchOnce(QString url, QString path, bool resume, bool report) {
  ToolFetchOutcome outcome;
  if (cancel_.isCompleted()) {
    outcome.cancelled = true;
    co_return outcome;
  }
  const QFileInfo existing(path);
  qint64 offset = resume && existing.isFile() ? existing.size() : 0;

  const ToolRedirectOutcome resolved = co_await resolveRedirects(QUrl(url));
  if (cancel_.isCompleted()) {
    outcome.cancelled = true;
    co_return outcome;
  }
  if (resolved.failure) {
    outcome.failure = resolved.failure;
    co_return outcome;
  }

  // Shared by the callbacks and the waiting frame. mode starts as undecided and is set once, when
  // the status arrives: writing stores the body, restart means the kept bytes are useless, discard
  // means the status is a failure. The flags record who aborted the reply, which its own error
  // code would not tell.
  struct BodyState {
    enum class Mode { undecided, writing, restart, discard };
    QFile file;
    ToolHashPipeline hashing;
    Mode mode = Mode::undecided;
    int status = 0;
    qint64 offset = 0;
    qint64 received = 0;
    // Size of the whole file including the kept prefix; 0 means the server gave no length, and
    // then completeness cannot be checked by counting.
    qint64 total = 0;
    bool headTimedOut = false;
    bool stalled = false;
    bool cancelled = false;
    QString writeError;
    QTimer headTimer;
    QTimer stallTimer;
    tools_detail::SharedOutcome<bool> done;
  };
  auto state = std::make_shared<BodyState>();
  state->file.setFileName(path);

  // The digest covers the whole file: what is kept from an earlier attempt is hashed first.
  if (offset > 0) {
    // Runs on a pool thread, since the prefix can be large. The worker of the pipeline does not
    // exist yet, so the hasher has one user at a time.
    QFuture<bool> prefix = QtConcurrent::run([state, path, offset] { return toolHashPrefix(path, offset, state->hashing.hasher()); });
    const bool hashed = co_await prefix;
    if (cancel_.isCompleted()) {
      outcome.cancelled = true;
      co_return outcome;
    }
    if (!hashed) {
      // Drops the part of the prefix that was hashed before the failure. With offset 0 no Range
      // header is sent, and the answer overwrites the file.
      state->hashing.hasher().reset();
      offset = 0;
    }
  }
  state->offset = offset;

  QNetworkRequest request(resolved.url);
  // resolveRedirects has already checked every hop; letting Qt follow another one here would
  // bypass toolRedirectAllowed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setRawHeader(QByteArrayLiteral("User-Agent"), userAgent_);
  request.setRawHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
  // Byte offsets must count stored bytes, so no transparent decompression.
  request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
  // Asks for everything from the first missing byte: with 1000 bytes stored, counted from 0, the
  // header is "bytes=1000-".
  if (offset > 0) request.setRawHeader(QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(offset) + '-');
  QNetworkReply* reply = client_.network().get(request);
  // disconnect releases the lambdas that hold the state and stops further callbacks; deleteLater
  // is used because a QNetworkReply must not be deleted inside one of its own signals.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) {
    r->disconnect();
    r->deleteLater();
  });
  // Once this much is waiting unread, Qt stops reading from the socket, so a slow disk slows the
  // server down instead of filling memory.
  reply->setReadBufferSize(kToolReadBuffer);
  QPointer<QNetworkReply> guarded(reply);

  const auto progress = [this, report](qint64 received, qint64 total) {
    if (report) emitEvent(BinaryDownloadProgress::downloading(received, total));
  };
  // Chooses the mode from the status line and headers. It is called from metaDataChanged and again
  // by pump, whichever comes first, and the test of mode makes it take effect once. Without a
  // valid status it leaves the mode undecided.
  const auto decide = [state, guarded] {
    if (state->mode != BodyState::Mode::undecided || !guarded) return;
    const QVariant status = guarded->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    state->headTimer.stop();
    state->status = status.toInt();
    // Appending needs a 206 that starts exactly at the stored size; a range starting elsewhere
    // would leave a gap or repeat bytes in the file.
    const bool appending = state->offset > 0 && state->status == 206 &&
                           toolContentRangeStart(guarded->rawHeader(QByteArrayLiteral("Content-Range"))) == state->offset;
    if (state->status != 200 && !appending) {
      // A 206 that does not fit and a 416 both concern the stored bytes, so a fresh start can
      // help. Other statuses concern the request itself and leave the file alone.
      state->mode = state->status == 206 || state->status == 416 ? BodyState::Mode::restart : BodyState::Mode::discard;
      return;
    }
    state->mode = BodyState::Mode::writing;
    const QVariant length = guarded->header(QNetworkRequest::ContentLengthHeader);
    const qint64 base = appending ? state->offset : 0;
    // For a partial answer Content-Length counts only the remainder: 1000 bytes stored and 4000 to
    // come give a total of 5000, and received starts at 1000.
    state->total = length.isValid() ? length.toLongLong() + base : 0;
    state->received = base;
    // A 200 answer to a range request carries the whole file again. The prefix must leave the
    // digest just as Truncate removes it from the file, or the two would no longer match.
    if (!appending) state->hashing.hasher().reset();
    const QIODevice::OpenMode mode = appending ? QIODevice::WriteOnly | QIODevice::Append
                                               : QIODevice::WriteOnly | QIODevice::Truncate;
    // Unbuffered sends each chunk straight to the system, so a full disk shows up as a short write
    // in pump and not in a later flush.
    if (!state->file.open(mode | QIODevice::Unbuffered)) {
      state->writeError = FileSystemException(QStringLiteral("Cannot open file"), state->file.fileName()).toString() +
                          QStringLiteral(": ") + state->file.errorString();
      guarded->abort();
      return;
    }
    state->stallTimer.start();
  };
  // Moves everything that has arrived from the reply to the file and the hash worker. A chunk is
  // written first and then handed over by move, so it is never copied. Progress is reported once
  // per call and not once per chunk.
  const auto pump = [state, guarded, decide, progress] {
    if (!guarded || !guarded->isOpen()) return;
    decide();
    if (state->mode != BodyState::Mode::writing) {
      // The body of an error answer still has to be read away, since a full read buffer would keep
      // the reply from finishing.
      guarded->readAll();
      return;
    }
    // Opening may just have failed inside decide, or an earlier write may have; after that no more
    // bytes may be stored or counted.
    if (!state->writeError.isEmpty()) return;
    bool any = false;
    while (guarded->bytesAvailable() > 0) {
      QByteArray chunk = guarded->read(std::min(guarded->bytesAvailable(), kToolChunkBytes));
      const qint64 n = chunk.size();
      if (n <= 0) break;
      if (state->file.write(chunk.constData(), n) != n) {
        state->writeError = FileSystemException(QStringLiteral("Cannot write file"), state->file.fileName()).toString() +
                            QStringLiteral(": ") + state->file.errorString();
        guarded->abort();
        return;
      }
      state->hashing.push(std::move(chunk));
      state->received += n;
      any = true;
    }
    if (any) {
      // Each batch restarts the countdown, so stallTimeout limits the silence between data and not
      // the length of the download.
      state->stallTimer.start();
      progress(state->received, state->total);
    }
  };

  state->headTimer.setSingleShot(true);
  // The timers belong to the state: a raw pointer keeps their connections from owning it.
  BodyState* const raw = state.get();
  // The flag is set before abort because abort can emit finished at once, and that handler reads
  // it. The same order is kept in the stall and cancel callbacks.
  QObject::connect(&state->headTimer, &QTimer::timeout, reply, [raw, guarded] {
    raw->headTimedOut = true;
    if (guarded) guarded->abort();
  });
  state->stallTimer.setSingleShot(true);
  state->stallTimer.setInterval(options_.stallTimeout);
  QObject::connect(&state->stallTimer, &QTimer::timeout, reply, [raw, guarded] {
    raw->stalled = true;
    if (guarded) guarded->abort();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, decide);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, pump);
  QObject::connect(reply, &QNetworkReply::finished, reply, [state, pump] {
    state->headTimer.stop();
    state->stallTimer.stop();
    // Fetches the bytes that arrived together with the end of the reply. After an abort by a timer
    // or a cancellation there is nothing left worth storing.
    if (!state->cancelled && !state->headTimedOut && !state->stalled) pump();
    // Needed a second time, since decide and pump both start this timer and it would otherwise
    // fire on a finished reply.
    state->stallTimer.stop();
    if (state->file.isOpen()) state->file.close();
    // Completing from a fresh event lets the finished signal return first; otherwise the frame
    // would resume and release the reply while that signal is still being delivered.
    QTimer::singleShot(0, [state] { state->done.complete(true); });
  });
  QObject context;
  cancel_.onCompleted(&context, [state, guarded](const ExceptionPtr&) {
    state->cancelled = true;
    if (guarded) guarded->abort();
  });
  // Runs until decide sees a status, so it covers connecting and waiting for the answer; from then
  // on the stall timer takes over.
  state->headTimer.start(options_.responseHeadTimeout);

  co_await state->done.wait();

  // The order of these tests matters. An abort also leaves an error in the reply, so the causes
  // recorded in the state are examined before reply->error(), which would only say that the
  // operation was cancelled.
  if (state->cancelled || cancel_.isCompleted()) {
    outcome.cancelled = true;
    co_return outcome;
  }
  if (state->headTimedOut) {
    outcome.failure = toolRequestFailure(QStringLiteral("timeout"), true);
    co_return outcome;
  }
  if (!state->writeError.isEmpty()) {
    outcome.failure = ToolFailure{ToolFailureKind::fileSystem, state->writeError, false};
    co_return outcome;
  }
  if (state->stalled) {
    outcome.failure = ToolFailure{
        ToolFailureKind::timeout,
        QStringLiteral("Binary download stalled for %1 seconds.").arg(toolSecondsText(options_.stallTimeout)), true};
    co_return outcome;
  }
  switch (state->mode) {
    case BodyState::Mode::undecided:
      // No status ever arrived, so the connection itself failed, and only the text of the error
      // tells a TLS refusal from a transient fault.
      outcome.failure = toolRequestFailure(reply->errorString(), toolTextTransient(reply->errorString()));
      co_return outcome;
    case BodyState::Mode::restart:
      // The kept bytes do not fit what the server has: the next attempt starts from nothing.
      toolRemoveQuietly(path);
      outcome.failure = toolRequestFailure(QStringLiteral("HTTP %1").arg(state->status), true);
      co_return outcome;
    case BodyState::Mode::discard: {
      const int status = state->status;
      outcome.failure =
          toolRequestFailure(QStringLiteral("HTTP %1").arg(status), status == 408 || status == 429 || status >= 500);
      co_return outcome;
    }
    case BodyState::Mode::writing:
      break;
  }
  // Comes before the general reply error, so a broken connection is described by its byte counts.
  // It is transient, and the next attempt can resume from what was stored. A total of 0 skips the
  // test.
  if (state->total > 0 && state->received < state->total) {
    outcome.failure = ToolFailure{
        ToolFailureKind::protocol,
        QStringLiteral("Connection closed after %1 of %2 bytes").arg(state->received).arg(state->total), true};
    co_return outcome;
  }
  if (reply->error() != QNetworkReply::NoError) {
    outcome.failure = toolReplyFailure(reply->error(), reply->errorString());
    co_return outcome;
  }
  // finishHex waits for the chunks still queued, which would freeze the event loop if it ran here.
  QFuture<QString> hashed = QtConcurrent::run([state] { return state->hashing.finishHex(); });
  outcome.digest = co_await hashed;
  co_return outcome;
}

// Looks up the digest of one asset in the provider's checksum manifest, asking the original
// address first and then its mirrors. An unreachable source, a status other than 200 or a manifest
// without the name just moves on to the next one. nullopt means that no source had it or that the
// run was cancelled.
QCoro::Task<std::optional<QString>> ToolInstallRun::manifestDigest(QString manifestUrl, QString name) {
  QStringList locations{manifestUrl};
  locations += githubMirrorChain(manifestUrl, options_.sources);
  for (const QString& location : locations) {
    const ToolRedirectOutcome resolved = co_await resolveRedirects(QUrl(location));
    if (cancel_.isCompleted()) co_return std::nullopt;
    if (resolved.failure) {
      appLogger.warning(
          QStringLiteral("checksum manifest fetch failed for %1: %2").arg(location, resolved.failure->message));
      continue;
    }
    const ToolHttpResponse answer = co_await client_.request(QByteArrayLiteral("GET"), resolved.url, agentHeaders(),
                                                             options_.manifestTimeout, kToolManifestLimit);
    if (cancel_.isCompleted()) co_return std::nullopt;
    if (!answer.answered()) {
      appLogger.warning(QStringLiteral("checksum manifest fetch failed for %1: %2").arg(location, answer.error));
      continue;
    }
    if (answer.status != 200) {
      appLogger.warning(QStringLiteral("checksum manifest HTTP %1 from %2").arg(answer.status).arg(location));
      continue;
    }
    const std::optional<QString> digest = parseChecksums(QString::fromUtf8(answer.body), name);
    if (digest) co_return digest;
  }
  co_return std::nullopt;
}

}  // namespace

// A null client selects the shared one, so client_ can be dereferenced by download without a test.
BinaryDownloader::BinaryDownloader(Options options, std::shared_ptr<ToolHttpClient> client)
    : options_(std::move(options)), client_(client ? std::move(client) : ToolHttpClient::shared()) {}

BinaryDownloader::~BinaryDownloader() = default;

// Shortens an error for the list of failed mirrors, so that one long message cannot drown the
// others. Each run of line breaks becomes one space. The result has at most 220 characters: a line
// of 300 keeps its first 217 and gets three dots. Blank text becomes "unknown error".
QString BinaryDownloader::boundedReason(const QString& text) {
  static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
  if (text.trimmed().isEmpty()) return QStringLiteral("unknown error");
  const QString line = QString(text).replace(lineBreaks, QStringLiteral(" ")).trimmed();
  if (line.size() <= 220) return line;
  return line.left(217) + QStringLiteral("...");
}

QCoro::Task<void> BinaryDownloader::download(BinaryInfo info, QString installDir, Validator validator,
                                             BinaryDownloadSink sink, CancellationSignal cancel) {
  // Copies, so a caller may change the options or drop the downloader while this runs.
  const Options options = options_;
  const std::shared_ptr<ToolHttpClient> client = client_;
  // run refers to the two locals above, so they must be declared before it: locals are destroyed
  // in reverse order, and the coroutine frame keeps all three alive until the await has ended.
  ToolInstallRun run(options, *client, std::move(info), std::move(installDir), std::move(validator), std::move(sink),
                     std::move(cancel));
  co_await run.run();
}

}  // namespace app::core
