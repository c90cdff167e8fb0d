#include "features/clipboard/public/clipboard_preview_coordinator.h"

#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QFuture>
#include <QtCore/QPromise>

#include <exception>

namespace app::clipboard {

using downloads::VideoPreview;

namespace {

VideoPreview adaptedTo(const VideoPreview& preview, const QString& requested) {
  if (preview.rawUrl.trimmed() == requested) return preview;
  VideoPreview copy = preview;
  copy.rawUrl = requested;
  return copy;
}

QCoro::Task<void> recordLink(ClipboardPreviewCoordinator::LinkRecorder recorder, QString url,
                             std::shared_ptr<QPromise<void>> done) {
  try {
    if (recorder) co_await recorder(std::move(url));
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("[ClipboardPreview] failed to remember URL"), error);
  }
  done->finish();
}

QCoro::Task<void> recordPreview(ClipboardPreviewCoordinator::PreviewRecorder recorder, VideoPreview preview,
                                QFuture<void> linkRecorded) {
  co_await qCoro(linkRecorded).waitForFinished();
  if (!ClipboardPreviewCoordinator::isRich(preview) || !recorder) co_return;
  try {
    co_await recorder(std::move(preview));
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("[ClipboardPreview] failed to remember preview"), error);
  }
}

}  // namespace

struct ClipboardPreviewCoordinator::Flight {
  QPromise<VideoPreview> promise;
};

ClipboardPreviewCoordinator::ClipboardPreviewCoordinator(Fetcher fetcher, PreviewRecorder previewRecorder,
                                                         LinkRecorder linkRecorder)
    : fetcher_(std::move(fetcher)), previewRecorder_(std::move(previewRecorder)), linkRecorder_(std::move(linkRecorder)) {}

ClipboardPreviewCoordinator::~ClipboardPreviewCoordinator() {
  *alive_ = false;
  // Callers still waiting hear that nothing comes.
  for (const std::shared_ptr<Flight>& flight : std::as_const(inFlight_)) {
    flight->promise.setException(std::make_exception_ptr(std::runtime_error("preview coordinator closed")));
    flight->promise.finish();
  }
}

bool ClipboardPreviewCoordinator::isRich(const VideoPreview& preview) {
  return preview.hasFetchedMetadata && preview.title && !preview.title->trimmed().isEmpty() && preview.thumbnailUrl &&
         !preview.thumbnailUrl->trimmed().isEmpty();
}

QString ClipboardPreviewCoordinator::keyOf(const QString& url) {
  const QString normalized = core::UrlNormalizer::normalize(url);
  return normalized.isEmpty() ? url.trimmed() : normalized;
}

QCoro::Task<VideoPreview> ClipboardPreviewCoordinator::resolve(QString url) {
  const QString requested = url.trimmed();
  const QString key = keyOf(requested);
  if (const std::optional<VideoPreview> cached = cache_.get(key)) co_return adaptedTo(*cached, requested);

  if (const std::shared_ptr<Flight> running = inFlight_.value(key)) {
    QFuture<VideoPreview> future = running->promise.future();
    co_await qCoro(future).waitForFinished();
    co_return adaptedTo(future.result(), requested);  // rethrows the fetcher's failure
  }

  auto flight = std::make_shared<Flight>();
  flight->promise.start();
  inFlight_.insert(key, flight);
  std::shared_ptr<bool> alive = alive_;

  auto linkRecorded = std::make_shared<QPromise<void>>();
  linkRecorded->start();
  QFuture<void> linkFuture = linkRecorded->future();
  core::runDetached(recordLink(linkRecorder_, requested, linkRecorded), QStringLiteral("[ClipboardPreview]"));

  std::exception_ptr failure;
  VideoPreview preview;
  try {
    preview = co_await fetcher_(requested);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) {
    if (failure) std::rethrow_exception(failure);
    co_return adaptedTo(preview, requested);
  }
  if (!failure && isRich(preview)) cache_.put(key, preview);
  if (!failure) {
    core::runDetached(recordPreview(previewRecorder_, preview, linkFuture), QStringLiteral("[ClipboardPreview]"));
  }
  inFlight_.remove(key);
  if (failure) {
    flight->promise.setException(failure);
    flight->promise.finish();
    std::rethrow_exception(failure);
  }
  flight->promise.addResult(preview);
  flight->promise.finish();
  co_return adaptedTo(preview, requested);
}

// ---- RecentUrlTracker ----

RecentUrlTracker::RecentUrlTracker(Clock clock) : clock_(std::move(clock)) {}

void RecentUrlTracker::evictExpired() {
  const QDateTime current = now();
  entries_.removeIf([&current](const std::pair<QString, QDateTime>& entry) {
    return entry.second.msecsTo(current) >= std::chrono::milliseconds(kTimeToLive).count();
  });
}

void RecentUrlTracker::markActioned(const QString& url) {
  evictExpired();
  entries_.removeIf([&url](const std::pair<QString, QDateTime>& entry) { return entry.first == url; });
  if (entries_.size() >= kLimit) entries_.removeFirst();
  entries_.append({url, now()});
}

bool RecentUrlTracker::isRecentlyActioned(const QString& url) {
  evictExpired();
  for (const auto& entry : std::as_const(entries_)) {
    if (entry.first == url) return true;
  }
  return false;
}

std::optional<QDateTime> RecentUrlTracker::remove(const QString& url) {
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    if (entries_.at(i).first == url) return entries_.takeAt(i).second;
  }
  return std::nullopt;
}

}  // namespace app::clipboard
