/*
 * Gives finished video downloads and TikTok images a small picture of their own in an app folder,
 * fetched from a web address or drawn from the media with ffmpeg. Requests join a queue in a core
 * that the service and its coroutines share, and a single drain works through it one job at a
 * time. A picture is written under a temporary name and renamed once whole, and its path then goes
 * to the path writer. Deleting a thumbnail or closing the service stops a job through marks that
 * it looks at again after its waits.
 */
#include "features/media_output/public/run/download_thumbnail_service.h"

#include "core/config/brand_config.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/process/cancellation_signal.h"
#include "core/process/one_shot.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <deque>
#include <vector>

namespace app::media_output {

namespace {

// Bounds one silence, not the whole fetch: the wait starts anew after each piece of news, so a
// slow body that sends something every ten seconds goes on.
constexpr std::chrono::seconds kThumbnailWait{12};
// Counts for one ffmpeg run, so a video tried at two positions can take up to 50 seconds.
constexpr std::chrono::seconds kThumbnailFfmpegLimit{25};
// Hops are counted from 0, so five redirects mean at most six requests; a sixth redirect ends the
// fetch with nothing.
constexpr int kThumbnailMaxRedirects = 5;

// Images from other kinds of source get no thumbnail. The job also asks this to choose which
// source of the picture it tries first.
bool thumbnailIsTikTokImage(const downloads::DownloadEntity& download) {
  return download.sourceKind == QStringLiteral("tiktok_post") && core::FileUtils::isImageFile(download.filename);
}

bool thumbnailEligible(const downloads::DownloadEntity& download) {
  return download.status == downloads::DownloadStatus::completed &&
         (core::FileUtils::isVideoFile(download.filename) || thumbnailIsTikTokImage(download));
}

// The file made from `part`, moved over `target` (a link there is removed, never followed).
std::optional<QString> thumbnailReplace(const QString& part, const QString& target) {
  // QFile::rename does not overwrite, so the old picture has to go first.
  QFile::remove(target);
  if (!QFile::rename(part, target)) {
    QFile::remove(part);
    return std::nullopt;
  }
  return target;
}

// Waits until the reply has news (headers, bytes or its end) or `limit` passes in silence.
// A closing service counts as silence.
QCoro::Task<bool> thumbnailReplyNews(QNetworkReply* reply, std::chrono::milliseconds limit,
                                     core::CancellationSignal closing) {
  if (closing.isCompleted()) co_return false;
  // Looked at before connecting: signals that fired earlier do not fire again, and a reply already
  // finished would wait out the whole limit.
  if (reply->isFinished() || reply->bytesAvailable() > 0) co_return true;
  core::OneShot<bool> news;
  // Owns the connections below. It dies with this coroutine, so a later signal of the reply finds
  // no ended wait to complete.
  QObject context;
  const auto tell = [news]() mutable { news.complete(true); };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, tell);
  QObject::connect(reply, &QNetworkReply::readyRead, &context, tell);
  QObject::connect(reply, &QNetworkReply::finished, &context, tell);
  closing.onCompleted(&context, [news](const core::ExceptionPtr&) mutable { news.complete(false); });
  const std::optional<bool> arrived = co_await news.waitFor(limit);
  co_return arrived.value_or(false);
}

// The type is told from the leading bytes alone, not from the address or the content type, and
// gives the file its extension. An error page sent with status 200 matches none of them and is
// refused.
std::optional<QString> thumbnailImageExtension(const QByteArray& bytes) {
  if (bytes.size() >= 3 && bytes.startsWith("\xFF\xD8\xFF")) return QStringLiteral("jpg");
  if (bytes.size() >= 8 && bytes.startsWith("\x89PNG")) return QStringLiteral("png");
  if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return QStringLiteral("webp");
  if (bytes.size() >= 6 && (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))) return QStringLiteral("gif");
  return std::nullopt;
}

}  // namespace

// Held by shared pointer: a drain under way keeps its own reference, so the state outlives a
// service destroyed in the middle of a job.
struct DownloadThumbnailService::Core {
  FolderSource folder;
  FfmpegSource ffmpeg;
  PathWriter writePath;
  // Ids queued or being worked on. A second request for such an id returns at once, without
  // waiting for the first.
  QSet<qint64> pending;
  // Holds only ids that are also in `pending`; the drain clears both together, so a mark cannot
  // hit a later job of the same download.
  QSet<qint64> cancelled;
  struct Job {
    downloads::DownloadEntity download;
    core::OneShot<bool> done;
  };
  std::deque<Job> queue;
  // True while a drain exists, which keeps a second one from starting beside it.
  bool running = false;
  // Completed when the service goes: the job under way stops and the queue is dropped.
  core::CancellationSignal closing;
  std::unique_ptr<QNetworkAccessManager> network;

  QNetworkAccessManager& client() {
    if (!network) network = std::make_unique<QNetworkAccessManager>();
    return *network;
  }
};

namespace {

using ThumbnailCore = DownloadThumbnailService::Core;

// Follows redirects by hand, one request a hop, and stores the body only after it has arrived
// whole, within the size limit and as a known image type. Any failure gives nothing, which lets
// the job go on to its next source.
QCoro::Task<std::optional<QString>> thumbnailRemote(std::shared_ptr<ThumbnailCore> core, qint64 id, QString address,
                                                    QString folder) {
  QUrl url(address.trimmed());
  for (int hop = 0; hop <= kThumbnailMaxRedirects; ++hop) {
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
      co_return std::nullopt;
    }
    QNetworkRequest request(url);
    request.setRawHeader("user-agent", DownloadThumbnailService::userAgent(core::BrandConfig::current()));
    // Redirects must come back as plain 3xx answers; followed inside Qt, they would skip the
    // scheme and host check above.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(core->client().get(request));
    bool headers = false;
    while (!headers) {
      const bool news = co_await thumbnailReplyNews(reply.get(), kThumbnailWait, core->closing);
      // A reply that failed before any status line counts as answered too. Its status then reads
      // as 0 and is turned away by the range check below.
      headers = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() || reply->isFinished();
      if (!news && !headers) {
        reply->abort();
        core::appLogger.debug(QStringLiteral("[DownloadThumbnail] remote fetch failed for #%1: no answer").arg(id));
        co_return std::nullopt;
      }
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400) {
      // One hop at a time, http(s) only: the address is checked again at the top.
      url = url.resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
      reply->abort();
      continue;
    }
    const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    // A missing Content-Length reads as 0 and passes here, so the body loop has to count the bytes
    // itself.
    if (status < 200 || status > 299 || declared > DownloadThumbnailService::kMaxImageBytes) {
      reply->abort();
      co_return std::nullopt;
    }
    QByteArray bytes;
    while (true) {
      bytes += reply->readAll();
      if (bytes.size() > DownloadThumbnailService::kMaxImageBytes) {
        reply->abort();
        co_return std::nullopt;
      }
      if (reply->isFinished()) break;
      const bool news = co_await thumbnailReplyNews(reply.get(), kThumbnailWait, core->closing);
      if (!news) {
        reply->abort();
        core::appLogger.debug(QStringLiteral("[DownloadThumbnail] remote fetch failed for #%1: the body stalled").arg(id));
        co_return std::nullopt;
      }
    }
    bytes += reply->readAll();
    // A connection cut in mid-body also ends as finished. Without this check a truncated picture
    // with a good header would be stored.
    if (reply->error() != QNetworkReply::NoError) co_return std::nullopt;
    const std::optional<QString> extension = thumbnailImageExtension(bytes);
    if (!extension) co_return std::nullopt;
    // Names start with the id and a dot, such as 42.png and 42.png.part, which is how
    // `deleteThumbnail` finds them again.
    const QString target = QDir(folder).filePath(QStringLiteral("%1.%2").arg(id).arg(*extension));
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    // Created new: an entry that appeared meanwhile (a link included) is never written through.
    QFile file(part);
    // A short write or a failed flush, as on a full disk, counts as failure and leaves no part
    // behind.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
      file.close();
      QFile::remove(part);
      co_return std::nullopt;
    }
    // Closed before the rename, since Windows may refuse to move a file that is still open.
    file.close();
    co_return thumbnailReplace(part, target);
  }
  co_return std::nullopt;
}

// Tries the positions in order until one run leaves a picture; an empty position means no seek.
// Each failed run moves on to the next, and closing ends the loop.
QCoro::Task<std::optional<QString>> thumbnailFrame(std::shared_ptr<ThumbnailCore> core, qint64 id, QString media,
                                                   QString folder, QList<std::optional<QString>> positions) {
  const std::optional<QString> ffmpeg = co_await core->ffmpeg();
  if (!ffmpeg || ffmpeg->isEmpty()) co_return std::nullopt;
  // The part keeps .jpg at its end because ffmpeg picks the output format from the extension.
  const QString part = QDir(folder).filePath(QStringLiteral("%1.part.jpg").arg(id));
  const QString target = QDir(folder).filePath(QStringLiteral("%1.jpg").arg(id));
  bool timedOut = false;
  QString lastError;
  for (const std::optional<QString>& position : positions) {
    if (core->closing.isCompleted()) break;
    // Clears what an earlier run left, so that the file check below speaks for this run alone.
    QFile::remove(part);
    core::TimedRunOptions options;
    options.cancellation = core->closing;
    const core::Result<core::ProcessResult> run = co_await core::ProcessHelper::runDirectWithTimeout(
        *ffmpeg, DownloadThumbnailService::buildFfmpegThumbnailArguments(media, part, position), kThumbnailFfmpegLimit,
        options);
    if (run.isFailure()) {
      // Stays true once a run has timed out, even if a later one fails otherwise, while the error
      // text is that of the last run.
      timedOut = timedOut || dynamic_cast<const core::TimeoutException*>(run.exceptionOrNull().get()) != nullptr;
      lastError = run.exceptionOrNull()->toString();
      continue;
    }
    lastError = run.dataOrThrow().standardError;
    // Exit code 0 is not enough: a seek past the end of a short clip can succeed without writing a
    // frame.
    if (run.dataOrThrow().exitCode == 0 && QFileInfo(part).isFile()) co_return thumbnailReplace(part, target);
  }
  QFile::remove(part);
  QString detail = lastError.simplified().left(240);
  core::appLogger.debug(QStringLiteral("[DownloadThumbnail] FFmpeg ") + (timedOut ? QStringLiteral("timed out") : QStringLiteral("failed")) +
                        QStringLiteral(" for #%1").arg(id) + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
  co_return std::nullopt;
}

// A TikTok image is scaled from the local file first and fetched only if that fails; a video is
// fetched first and costs an ffmpeg run only when the fetch gives nothing.
QCoro::Task<> thumbnailJob(std::shared_ptr<ThumbnailCore> core, downloads::DownloadEntity download) {
  const qint64 id = download.id;
  if (core->cancelled.contains(id) || core->closing.isCompleted()) co_return;
  const QString recorded = download.localThumbnailPath.value_or(QString()).trimmed();
  // A recorded picture that is still on disk is kept, so asking again for the same download is
  // cheap.
  if (!recorded.isEmpty() && QFileInfo::exists(recorded)) co_return;
  const QString folder = co_await core->folder();
  QDir().mkpath(folder);
  const QString media = QDir(download.savePath).filePath(download.filename);
  const bool tikTokImage = thumbnailIsTikTokImage(download);
  const bool mediaExists = QFileInfo(media).isFile();
  std::optional<QString> made;
  if (tikTokImage && mediaExists) made = co_await thumbnailFrame(core, id, media, folder, {std::nullopt});
  if (!made && download.thumbnail) made = co_await thumbnailRemote(core, id, *download.thumbnail, folder);
  if (!core->cancelled.contains(id) && !core->closing.isCompleted() && !made && !tikTokImage && mediaExists) {
    // One second in often avoids a black opening frame; the start serves clips shorter than that.
    made = co_await thumbnailFrame(core, id, media, folder, {QStringLiteral("1"), QStringLiteral("0")});
  }
  // The download may have been deleted during the waits above, its folder sweep already over. The
  // picture just made would then stay for good, so it is removed here and its path not recorded.
  if (core->cancelled.contains(id) || core->closing.isCompleted()) {
    if (made) QFile::remove(*made);
    co_return;
  }
  if (made) {
    co_await core->writePath(id, *made);
    core::appLogger.debug(QStringLiteral("[DownloadThumbnail] persisted app-private thumbnail for #%1").arg(id));
  } else if (!recorded.isEmpty()) {
    // The recorded file is gone and nothing replaced it, so the dead path is cleared. With no path
    // recorded there is nothing to write.
    co_await core->writePath(id, std::nullopt);
  }
}

// Skipped jobs pass through here as well, so their callers are released and their ids freed.
QCoro::Task<> thumbnailDrain(std::shared_ptr<ThumbnailCore> core) {
  while (!core->queue.empty()) {
    // Copied before the pop, which destroys the element in the queue.
    ThumbnailCore::Job job = core->queue.front();
    core->queue.pop_front();
    co_await thumbnailJob(core, job.download);
    core->pending.remove(job.download.id);
    core->cancelled.remove(job.download.id);
    job.done.complete(true);
  }
  // No wait lies between the empty check and this line, so a request on the same thread cannot
  // slip into a queue that nobody drains.
  core->running = false;
  if (core->closing.isCompleted()) core->network.reset();
}

}  // namespace

DownloadThumbnailService::DownloadThumbnailService(FolderSource folder, FfmpegSource ffmpeg, PathWriter writePath)
    : core_(std::make_shared<Core>()) {
  core_->folder = std::move(folder);
  core_->ffmpeg = std::move(ffmpeg);
  core_->writePath = std::move(writePath);
}

DownloadThumbnailService::~DownloadThumbnailService() {
  // The job under way ends at its next step; those still queued are skipped.
  core_->closing.cancel();
}

QByteArray DownloadThumbnailService::userAgent(const core::BrandConfig& brand) {
  return "Mozilla/5.0 " + brand.displayName().toUtf8() + "-Thumbnail/1.0";
}

// ffmpeg applies options to the file that follows them, so the second `-threads` is for the
// encoder. The scale fixes the width at 640 and rounds the height to an even number: 1920x1080
// becomes 640x360, 1080x1920 becomes 640x1138.
QStringList DownloadThumbnailService::buildFfmpegThumbnailArguments(const QString& input, const QString& output,
                                                                     const std::optional<QString>& seek) {
  // One picture is the whole job: a single thread decodes, scales and encodes it (ffmpeg would
  // otherwise start a thread per core for each of the three, which costs more than the frame),
  // sound, captions and data are dropped as they are read, and the seek comes before the input.
  // The picture is the same as a plain run's.
  QStringList arguments{QStringLiteral("-hide_banner"),    QStringLiteral("-loglevel"),
                        QStringLiteral("error"),           QStringLiteral("-nostdin"),
                        QStringLiteral("-filter_threads"), QStringLiteral("1"),
                        QStringLiteral("-threads"),        QStringLiteral("1")};
  if (seek) arguments << QStringLiteral("-ss") << *seek;
  // A downloaded file is read as a local file only, never followed to the network.
  arguments << QStringLiteral("-protocol_whitelist") << QStringLiteral("file") << QStringLiteral("-an")
            << QStringLiteral("-sn") << QStringLiteral("-dn") << QStringLiteral("-i") << input
            << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-vf")
            << QStringLiteral("scale=640:-2") << QStringLiteral("-threads") << QStringLiteral("1")
            << QStringLiteral("-q:v") << QStringLiteral("3") << QStringLiteral("-y") << output;
  return arguments;
}

QCoro::Task<> DownloadThumbnailService::ensureThumbnail(downloads::DownloadEntity download) {
  if (!thumbnailEligible(download) || core_->pending.contains(download.id)) co_return;
  // Marked before the first wait, so a repeated request made meanwhile is already refused.
  core_->pending.insert(download.id);
  core::OneShot<bool> done;
  core_->queue.push_back({download, done});
  if (!core_->running) {
    core_->running = true;
    // QCoro tasks start at once and run on when the handle is dropped. The drain goes up to its
    // first wait here, then continues from the event loop.
    static_cast<void>(thumbnailDrain(core_));
  }
  static_cast<void>(co_await done.wait());
}

QCoro::Task<> DownloadThumbnailService::ensureThumbnails(QList<downloads::DownloadEntity> downloads) {
  std::vector<QCoro::Task<>> jobs;
  // Every request is queued before the first is awaited, so the jobs run in list order.
  for (const downloads::DownloadEntity& download : downloads) jobs.push_back(ensureThumbnail(download));
  for (QCoro::Task<>& job : jobs) co_await std::move(job);
}

// Removes the recorded file and whatever the folder holds under the id, parts and other extensions
// included.
QCoro::Task<> DownloadThumbnailService::deleteThumbnail(qint64 downloadId, std::optional<QString> localPath) {
  // Marked only while a job exists to clear it; otherwise the mark would linger and cancel the
  // next request.
  if (core_->pending.contains(downloadId)) core_->cancelled.insert(downloadId);
  QStringList paths;
  if (localPath && !localPath->trimmed().isEmpty()) paths << localPath->trimmed();
  const QString folder = co_await core_->folder();
  QDir().mkpath(folder);
  const QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
    // The dot keeps download 4 from taking the files of download 42.
    if (name.startsWith(QString::number(downloadId) + QLatin1Char('.'))) paths << dir.filePath(name);
  }
  for (const QString& path : paths) {
    const QFileInfo file(path);
    // A path can be listed twice, as recorded and as found, and is gone the second time. A
    // dangling link does not count as existing, hence the extra test.
    if (!file.exists() && !file.isSymLink()) continue;
    if (!QFile::remove(path)) {
      core::appLogger.debug(QStringLiteral("[DownloadThumbnail] cleanup failed for #%1: could not delete %2").arg(downloadId).arg(path));
    }
  }
}

void DownloadThumbnailService::dispose() {
  // A fetch under way owns a reply of the client; the drain drops the client once it has ended.
  core_->closing.cancel();
  if (!core_->running) core_->network.reset();
}

}  // namespace app::media_output
