/*
 * Gathers what the active page reports and merges it into one list of rows. Messages are split
 * into elements: protected-content signals set a flag, the rest go to the notifier, whose change
 * signal leads to recompute. New links, address or title lead there too, and rowsChanged is
 * emitted only when the rows differ. Large messages wait in a queue read by one coroutine, which
 * is tied to a page number so that a new page ends it.
 */
#include "features/browser/domain/capture/browser_media_capture.h"

#include "core/utils/detached_task.h"
#include "features/browser/domain/capture/unified_media_classifier.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace app::browser {
namespace {

// A report may come as an object or as a string holding JSON, so {"type":"drm"} counts in both
// forms; anything unreadable is no signal.
bool captureIsDrmSignal(const QJsonValue& element) {
  QJsonObject object;
  if (element.isObject()) {
    object = element.toObject();
  } else if (element.isString()) {
    const QJsonDocument document = QJsonDocument::fromJson(element.toString().toUtf8());
    if (!document.isObject()) return false;
    object = document.object();
  } else {
    return false;
  }
  return object.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("drm"));
}

// A message's elements: its array, its one object, or the text itself when it is no JSON.
QJsonArray captureMessageElements(const QString& message) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
  QJsonArray elements;
  if (error.error != QJsonParseError::NoError) elements.append(message);
  else if (document.isArray()) elements = document.array();
  else elements.append(document.object());
  return elements;
}

// Compares by position, so the same rows in another order count as a change.
bool captureSameRows(const QList<UnifiedMediaItem>& a, const QList<UnifiedMediaItem>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (!a.at(i).sameFields(b.at(i))) return false;
  }
  return true;
}

}  // namespace

BrowserMediaCapture::BrowserMediaCapture(InterceptedMediaProbe probe, QObject* parent)
    : QObject(parent), intercepted_(std::move(probe)) {
  connect(&intercepted_, &InterceptedMediaNotifier::changed, this, &BrowserMediaCapture::recompute);
}

BrowserMediaCapture::~BrowserMediaCapture() = default;

// Filters on each call; rows_ keeps the hidden rows as well.
QList<UnifiedMediaItem> BrowserMediaCapture::shownRows() const {
  QList<UnifiedMediaItem> shown;
  for (const UnifiedMediaItem& row : rows_) {
    if (UnifiedMediaClassifier::isShown(row)) shown.append(row);
  }
  return shown;
}

void BrowserMediaCapture::handleInterceptorMessage(const QString& message) {
  // A small message also has to queue while others wait, or it would overtake older reports.
  if (queuedMessages_.isEmpty() && message.size() <= kReadAtOnceChars) {
    readElements(captureMessageElements(message), 0);
    return;
  }
  // A page can send any amount at once: the UI must keep answering while it is read.
  queuedMessages_.enqueue(message);
  // The message being read stays at the head until it is finished, so a length of one means that
  // no reader is running for this page. Starting one at any other length would have two readers on
  // the same queue.
  if (queuedMessages_.size() == 1)
    core::runDetached(readQueuedMessages(page_), QStringLiteral("[Browser] Reading the page's media reports failed"));
}

qsizetype BrowserMediaCapture::readElements(const QJsonArray& elements, qsizetype from, qint64 budgetMs) {
  QElapsedTimer spent;
  spent.start();
  // The batch's records are merged and shown once, not once per report.
  const InterceptedMediaNotifier::Batch batch(intercepted_);
  qsizetype at = from;
  // A negative budget means no limit. The time is checked between elements, so one that has begun
  // is finished even when it runs past the budget.
  while (at < elements.size() && (budgetMs < 0 || spent.elapsed() < budgetMs)) {
    const QJsonValue element = elements.at(at++);
    if (captureIsDrmSignal(element)) setDrmDetected(true);
    else intercepted_.processMessage(element);
  }
  return at;
}

QCoro::Task<void> BrowserMediaCapture::readQueuedMessages(quint64 page) {
  // The object can be destroyed during any co_await below, so `self` is tested before a member is
  // touched.
  const QPointer<BrowserMediaCapture> self(this);
  while (!queuedMessages_.isEmpty()) {
    const QString message = queuedMessages_.head();
    const QJsonArray elements = co_await QtConcurrent::run([message] { return captureMessageElements(message); });
    for (qsizetype at = 0; self && page == page_ && at < elements.size();) {
      at = readElements(elements, at, kSliceMilliseconds);
      // A zero timer resumes on a later pass of the event loop, which lets input and painting in
      // between slices.
      QTimer pass;
      pass.setSingleShot(true);
      pass.start(0);
      co_await pass;
    }
    // Leaves without dequeuing: after a page change the queue was cleared, and its head may
    // already belong to the new page's own reader.
    if (!self || page != page_) co_return;
    queuedMessages_.dequeue();
  }
}

void BrowserMediaCapture::pageStarted() {
  // Keeps the notifier's signals from running recompute while old links and address are still in
  // place; the single call below sees the finished reset. The tab title and the open panel are
  // kept.
  const QSignalBlocker quiet(&intercepted_);
  queuedMessages_.clear();
  // A suspended reader compares this number when it resumes and stops.
  ++page_;
  intercepted_.clear();
  intercepted_.setPageUrl(std::nullopt);
  links_.clear();
  pageUrl_.reset();
  drmDetected_ = false;
  recompute();
  Q_EMIT changed();
}

void BrowserMediaCapture::setPageUrl(const std::optional<QString>& url) {
  if (url == pageUrl_) return;
  // Set before the notifier is told, because a change it signals runs recompute, which reads this
  // address.
  pageUrl_ = url;
  intercepted_.setPageUrl(url);
  recompute();
}

// Links are not compared with the old ones; recompute stays silent when the merged rows come out
// equal.
void BrowserMediaCapture::setDetectedLinks(QList<DetectedVideoLink> links) {
  links_ = std::move(links);
  recompute();
}

void BrowserMediaCapture::setTabTitle(const std::optional<QString>& title) {
  if (title == tabTitle_) return;
  tabTitle_ = title;
  recompute();
}

// The flag is no input of the rows, so it announces itself through changed and needs no recompute.
void BrowserMediaCapture::setDrmDetected(bool detected) {
  if (detected == drmDetected_) return;
  drmDetected_ = detected;
  Q_EMIT changed();
}

void BrowserMediaCapture::setPanelOpen(bool open) {
  if (open == panelOpen_) return;
  panelOpen_ = open;
  Q_EMIT changed();
}

void BrowserMediaCapture::recompute() {
  QList<UnifiedMediaItem> next = UnifiedMediaClassifier::mergeAndClassify(pageUrl_, links_, intercepted_.state(), tabTitle_);
  // Without this check, each repeated report would announce rows that look the same.
  if (captureSameRows(next, rows_)) return;
  rows_ = std::move(next);
  Q_EMIT rowsChanged();
}

}  // namespace app::browser
