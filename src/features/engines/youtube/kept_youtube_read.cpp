/*
 * Decides whether a kept YouTube analysis can be used again, and drops thumbnails from its info
 * JSON when the server answers 404 for them. startThumbnailCheck launches a coroutine that reads
 * the file on a worker thread, probes the candidates one after another, and rewrites the file on a
 * worker thread if something was removed. The returned KeptThumbnailCheck signals the end of that
 * work, and waitFor waits for it up to a limit.
 */
#include "features/engines/youtube/kept_youtube_read.h"
#include "core/utils/outside_json.h"

#include "core/logging/app_logger.h"
#include "core/process/signal_wait.h"
#include "features/engines/youtube/youtube_file_io.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace app::engines {

namespace {

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;

// Runs over raw JSON text, so a value ends at the next "&", at the closing quote or at a backslash
// that starts an escape. The name must follow "?" or "&", so "zip=" does not match.
const QRegularExpression& ipParam() {
  static const QRegularExpression pattern(uR"([?&]ip=([^&"\\]+))"_s);
  return pattern;
}

// Whether a candidate lives on the thumbnail origin; only those are ever asked for, so a URL from
// the analysis cannot make us contact another host.
bool onOrigin(const QUrl& candidate, const QUrl& origin) {
  if (!candidate.isValid() || candidate.isRelative() || candidate.host().isEmpty()) return false;
  const QString scheme = candidate.scheme();
  if (scheme != "http"_L1 && scheme != "https"_L1) return false;
  if (scheme != origin.scheme()) return false;
  if (candidate.host().compare(origin.host(), Qt::CaseInsensitive) != 0) return false;
  // Filling in the default port makes an https URL without a port equal to one that spells out
  // 443.
  const int defaultPort = scheme == "https"_L1 ? 443 : 80;
  return candidate.port(defaultPort) == origin.port(defaultPort);
}

// The kept file with the thumbnail candidates to probe; nothing when it cannot be read as an
// object of bounded size.
struct KeptFile {
  // Ordered JSON keeps the keys in the order of the file, also through a rewrite.
  Json info;
  QStringList candidates;
};

std::optional<KeptFile> readKeptFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  if (file.size() > YouTubeReadReuse::kMaxInfoJsonBytes) return std::nullopt;
  // Reads one byte more than allowed, so a file that grew after the size check is still noticed
  // and refused.
  const QByteArray bytes = file.read(YouTubeReadReuse::kMaxInfoJsonBytes + 1);
  if (bytes.size() > YouTubeReadReuse::kMaxInfoJsonBytes) return std::nullopt;
  Json info = core::readOutsideOrderedJson(core::outsideJsonText(bytes));
  if (info.is_discarded() || !info.is_object()) return std::nullopt;
  KeptFile kept{std::move(info), {}};
  // Must use kept.info, because the local info was moved from on the line above.
  kept.candidates = YouTubeReadReuse::thumbnailCandidates(kept.info);
  return kept;
}

// Replaces the kept file whole: "<path>.tmp" (owner-only, flushed), then a rename.
bool rewriteKeptFile(const QString& path, const Json& info) {
  // With the replace handler, invalid UTF-8 in a string becomes a replacement character; the
  // default handler would throw.
  const QByteArray bytes =
      QByteArray::fromStdString(info.dump(-1, ' ', false, Json::error_handler_t::replace));
  const QByteArray target = QFile::encodeName(path);
  const QByteArray staging = target + ".tmp";
  // O_TRUNC empties a staging file left by an earlier run, and O_NOFOLLOW makes the open fail if
  // that name is a symbolic link.
  const int fd = ::open(staging.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open applies only to a newly created file, so fchmod also covers a leftover
  // one. The data is flushed before the rename, so the final name is not switched to unwritten
  // content.
  bool ok = ::fchmod(fd, 0600) == 0 &&
            youtube_files::writeAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == 0 &&
            ::fsync(fd) == 0;
  // close comes first in the expression so that it runs even after a failed write; the other way
  // round the descriptor would leak.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(staging.constData(), target.constData()) == 0;
  // On failure the kept file still has its old content, and only the staging file is removed.
  if (!ok) ::unlink(staging.constData());
  return ok;
}

// Gives no value when the manager is gone or no HTTP status arrived, such as after a timeout.
// Callers can thus tell "no answer" from a real 404.
QCoro::Task<std::optional<int>> headStatus(QPointer<QNetworkAccessManager> manager, std::chrono::milliseconds timeout,
                                           QUrl url) {
  if (!manager) co_return std::nullopt;
  QNetworkRequest request(url);
  // Redirects are reported as their 3xx status and not followed, so a probe can't move from the
  // checked origin to another host.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(static_cast<int>(timeout.count()));
  QNetworkReply* reply = manager->head(request);
  co_await reply;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  reply->deleteLater();
  if (!status.isValid()) co_return std::nullopt;
  co_return status.toInt();
}

QCoro::Task<> runThumbnailCheck(std::shared_ptr<KeptThumbnailCheck> check, QString infoJsonPath, QUrl origin,
                                ThumbnailStatusProbe probe) {
  try {
    QCoro::Task<bool> removal = YouTubeReadReuse::removeMissingThumbnails(infoJsonPath, origin, std::move(probe));
    co_await removal;
  } catch (const std::exception& error) {
    core::AppLogger::instance().warning(u"[YouTube] kept analysis thumbnail check failed"_s, error);
  }
  // Stands after the try block so that waiters are also woken when the check failed with a logged
  // exception.
  check->finish();
}

}  // namespace

void KeptThumbnailCheck::finish() {
  if (finished_) return;
  // Set before the signal is emitted, so a slot that calls finish() again returns at once and the
  // signal goes out only once.
  finished_ = true;
  Q_EMIT finished();
}

QCoro::Task<bool> KeptThumbnailCheck::waitFor(std::shared_ptr<KeptThumbnailCheck> check,
                                              std::chrono::milliseconds limit) {
  // A check that is already done won't emit its signal again; waiting for it would use up the
  // whole limit.
  if (!check || check->isFinished()) co_return true;
  const bool ended = co_await core::waitForSignal(check.get(), &KeptThumbnailCheck::finished, limit);
  // The second look covers a check that finished just as the limit ran out. The shared pointer
  // held by this coroutine keeps the sender alive during the wait.
  co_return ended || check->isFinished();
}

// No value means the kept read can be used. Otherwise the first failing test names the reason, so
// an old read with another proxy is reported as expired, not as a mismatch.
std::optional<QString> YouTubeReadReuse::unusableReason(const std::optional<KeptYouTubeRead>& kept,
                                                        const QString& extractorClient, const QDateTime& now,
                                                        const std::optional<QString>& proxyUrl) {
  if (!kept) return QString::fromLatin1(kNone);
  if (!kept->keptAt.isValid() || !now.isValid()) return QString::fromLatin1(kExpired);
  const qint64 ageMs = kept->keptAt.msecsTo(now);
  // A negative age means keptAt lies in the future, for instance after the clock was set back, and
  // counts as expired. An age of exactly kMaxAge still passes.
  if (ageMs < 0 || ageMs > std::chrono::milliseconds(kMaxAge).count()) return QString::fromLatin1(kExpired);
  if (extractorClient != kept->extractorClient) return QString::fromLatin1(kMismatch);
  if (_blankToNull(proxyUrl) != _blankToNull(kept->proxyUrl)) return QString::fromLatin1(kMismatch);
  return std::nullopt;
}

bool YouTubeReadReuse::worthKeeping(int formatCount, bool isLive, const std::optional<QString>& liveStatus) {
  if (formatCount == 0 || isLive) return false;
  if (liveStatus && (*liveStatus == "is_live"_L1 || *liveStatus == "is_upcoming"_L1 || *liveStatus == "post_live"_L1)) {
    return false;
  }
  return true;
}

bool YouTubeReadReuse::signedForIpv6(const QString& infoJsonText) {
  QRegularExpressionMatchIterator matches = ipParam().globalMatch(infoJsonText);
  while (matches.hasNext()) {
    const QString value = matches.next().captured(1);
    // Looks for a colon, plain or percent-encoded, which a dotted IPv4 address doesn't contain.
    // One such value anywhere in the text is enough.
    if (value.contains(u':') || value.contains("%3a"_L1, Qt::CaseInsensitive)) return true;
  }
  return false;
}

QStringList YouTubeReadReuse::thumbnailCandidates(const nlohmann::ordered_json& info) {
  QStringList urls;
  if (!info.is_object()) return urls;
  const auto thumbnails = info.find("thumbnails");
  if (thumbnails == info.end() || !thumbnails->is_array()) return urls;
  // Walks from the end of the list. For A with known dimensions followed by B and C without, the
  // result is C, B. Malformed entries are skipped and don't stop the walk.
  for (auto it = thumbnails->rbegin(); it != thumbnails->rend(); ++it) {
    if (!it->is_object()) continue;
    const auto width = it->find("width");
    const auto height = it->find("height");
    // Entries with known dimensions, and everything before them, are trusted.
    if (width != it->end() && height != it->end() && width->is_number() && height->is_number()) break;
    const auto url = it->find("url");
    if (url == it->end() || !url->is_string()) continue;
    const QString text = QString::fromStdString(url->get<std::string>());
    if (text.isEmpty()) continue;
    urls.append(text);
    if (urls.size() >= kMaxThumbnailCandidates) break;
  }
  return urls;
}

// Returns true only if info was changed. Entries that are not objects or have no url are kept,
// because nothing ties them to a missing URL.
bool YouTubeReadReuse::removeThumbnails(nlohmann::ordered_json& info, const QSet<QString>& missingUrls) {
  if (missingUrls.isEmpty() || !info.is_object()) return false;
  const auto thumbnails = info.find("thumbnails");
  if (thumbnails == info.end() || !thumbnails->is_array()) return false;
  const auto isMissing = [&](const Json& value) {
    if (!value.is_string()) return false;
    return missingUrls.contains(QString::fromStdString(value.get<std::string>()));
  };
  Json kept = Json::array();
  for (const Json& element : *thumbnails) {
    if (element.is_object()) {
      const auto url = element.find("url");
      if (url != element.end() && isMissing(*url)) continue;
    }
    kept.push_back(element);
  }
  // If every entry would go, the list is left as it was. This also guarantees that back() below
  // has an element to return.
  if (kept.size() == thumbnails->size() || kept.empty()) return false;
  *thumbnails = std::move(kept);
  const auto thumbnail = info.find("thumbnail");
  // With A, B, C and C missing, the list becomes A, B, and a "thumbnail" that pointed to C now
  // takes the url of B. The key already exists here, so the assignment inserts nothing and the
  // reference to the last entry stays valid.
  if (thumbnail != info.end() && isMissing(*thumbnail)) {
    const Json& last = info["thumbnails"].back();
    if (last.is_object()) {
      const auto url = last.find("url");
      if (url != last.end()) info["thumbnail"] = *url;
    }
  }
  return true;
}

std::optional<QString> YouTubeReadReuse::_blankToNull(const std::optional<QString>& text) {
  // Lets an absent proxy and one of only spaces compare as equal. Other text is returned
  // untrimmed.
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  return text;
}

// Gives true only when the file was really rewritten. Parameters are by value because the
// coroutine suspends while it uses them.
QCoro::Task<bool> YouTubeReadReuse::removeMissingThumbnails(QString infoJsonPath, QUrl thumbnailOrigin,
                                                            ThumbnailStatusProbe probe) {
  if (!probe || !thumbnailOrigin.isValid()) co_return false;
  QFuture<std::optional<KeptFile>> reading = QtConcurrent::run([infoJsonPath]() { return readKeptFile(infoJsonPath); });
  std::optional<KeptFile> kept = co_await reading;
  if (!kept) co_return false;

  QSet<QString> missing;
  for (const QString& candidate : std::as_const(kept->candidates)) {
    const QUrl url(candidate);
    if (!onOrigin(url, thumbnailOrigin)) continue;
    QCoro::Task<std::optional<int>> asking = probe(url);
    const std::optional<int> status = co_await asking;
    // Only a definite 404 counts; no answer, a redirect or a server error leaves the thumbnail in
    // place. The original text is stored, not the parsed URL, because removeThumbnails compares
    // strings exactly.
    if (status == 404) missing.insert(candidate);
  }
  if (!removeThumbnails(kept->info, missing)) co_return false;

  QFuture<bool> writing = QtConcurrent::run(
      [infoJsonPath, info = std::move(kept->info)]() { return rewriteKeptFile(infoJsonPath, info); });
  const bool written = co_await writing;
  co_return written;
}

std::shared_ptr<KeptThumbnailCheck> YouTubeReadReuse::startThumbnailCheck(QString infoJsonPath, QUrl thumbnailOrigin,
                                                                          ThumbnailStatusProbe probe) {
  // The coroutine holds its own reference to the check, so the work goes on even if the caller
  // drops the returned pointer.
  auto check = std::make_shared<KeptThumbnailCheck>();
  // Runs on by itself; the task object may go.
  runThumbnailCheck(check, std::move(infoJsonPath), std::move(thumbnailOrigin), std::move(probe));
  return check;
}

ThumbnailStatusProbe YouTubeReadReuse::headProbe(QNetworkAccessManager* manager, std::chrono::milliseconds timeout) {
  // The probe may run after the manager was destroyed. The guarded pointer is then null, and
  // headStatus gives no status instead of using a dead object.
  QPointer<QNetworkAccessManager> guarded(manager);
  return [guarded, timeout](QUrl url) { return headStatus(guarded, timeout, std::move(url)); };
}

}  // namespace app::engines
