/*
 * Turns page reports into a capped list of media records without repeats, then refines the records
 * with background head probes. A report goes through processMessage to processReport, which checks
 * it, stores the record with publish and hands it to queueProbe. startProbes runs the waiting
 * probes, and their answers gather in answers_ until applyAnswers puts them in place by
 * deduplication key. An open Batch holds back the changed signal and the probes of new records
 * until endBatch. Probe coroutines can outlast the page or the notifier, so they check page_ and
 * alive_ after they resume.
 */
#include "features/browser/domain/capture/intercepted_media_notifier.h"

#include "core/utils/detached_task.h"
#include "features/browser/domain/capture/media_probe_scope.h"

#include <QCoro/QCoroTask>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <cmath>
#include <tuple>
#include <utility>

namespace app::browser {
namespace {

// A text member: absent and null are nothing; any other kind makes the report malformed.
struct ReportTextMember {
  std::optional<QString> value;
  bool wrongKind = false;
};

// Tells a missing text from one of the wrong kind: a null title gives an empty value, while a
// number in its place sets wrongKind, and processReport then refuses the whole report.
ReportTextMember captureTextMember(const QJsonObject& report, const QString& key) {
  const auto found = report.constFind(key);
  if (found == report.constEnd() || found->isNull() || found->isUndefined()) return {};
  if (!found->isString()) return {std::nullopt, true};
  return {found->toString(), false};
}

// A size that cannot be used is only left out and does not spoil the report: the text "1536" gives
// nothing, 1536.7 gives 1536, and 0.5 is cut to 0 and gives nothing.
std::optional<qint64> captureSizeMember(const QJsonObject& report) {
  const QJsonValue value = report.value(QStringLiteral("size"));
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (!std::isfinite(number) || number <= 0) return std::nullopt;
  // A fraction is cut off; what is left must still be a byte at least.
  const double whole = std::trunc(number);
  // The upper bound stays below 2^53, so the double holds the whole number exactly and the cast
  // cannot overflow.
  if (whole < 1 || whole > 9.0e15) return std::nullopt;
  return static_cast<qint64>(whole);
}

}  // namespace

InterceptedMediaNotifier::InterceptedMediaNotifier(InterceptedMediaProbe probe, QObject* parent)
    : QObject(parent), probe_(std::move(probe)) {}

// Running probe coroutines hold their own share of this flag and read it before they touch a
// member.
InterceptedMediaNotifier::~InterceptedMediaNotifier() { *alive_ = false; }

// The state changes at once even inside a batch, because later reports of that batch are measured
// against its size; only the signal waits.
void InterceptedMediaNotifier::publish(QList<InterceptedMedia> next) {
  state_ = std::move(next);
  if (batches_ > 0) {
    batchChanged_ = true;
    return;
  }
  Q_EMIT changed();
}

// Starts a new page. Probes in flight are not stopped: they keep their places in probesInFlight_
// until they end, and the raised page_ makes their answers worthless. That is why the counter goes
// up even when the list is already empty.
void InterceptedMediaNotifier::clear() {
  seenKeys_.clear();
  waitingProbes_.clear();
  answers_.clear();
  ++page_;
  if (state_.isEmpty()) return;
  publish({});
}

InterceptedMediaNotifier::Batch::Batch(InterceptedMediaNotifier& notifier) : notifier_(notifier) { ++notifier_.batches_; }

InterceptedMediaNotifier::Batch::~Batch() { notifier_.endBatch(); }

// Batches may nest: with two open, the first to go only lowers the count to 1, and the last one
// does the work.
void InterceptedMediaNotifier::endBatch() {
  if (--batches_ > 0) return;
  // The flag is reset before the signal goes out, so a slot that opens a batch of its own starts
  // with a clear one.
  if (std::exchange(batchChanged_, false)) Q_EMIT changed();
  // After the signal, as a single report has it: a probe that answers at once finds its row, and
  // the answers that came at once go in with one update.
  startProbes();
  applyAnswers();
}

// A record whose address may not be probed stays in the list with what the report said.
void InterceptedMediaNotifier::queueProbe(const InterceptedMedia& record) {
  // The scope is measured against the tab's own address, not the pageUrl a report gives, since a
  // report could name whatever page it likes.
  if (!probe_ || !MediaProbeScope::allows(record.url, pageUrl_)) return;
  waitingProbes_.append(record);
  if (batches_ > 0) return;
  startProbes();
  applyAnswers();
}

void InterceptedMediaNotifier::startProbes() {
  // A QCoro task runs at once until it first suspends, so a probe that answers immediately calls
  // startProbes again from inside the loop. The flag turns that inner call away, and the loop
  // itself fills the freed place; otherwise a long queue would nest one call deeper for each
  // record.
  if (startingProbes_) return;
  startingProbes_ = true;
  while (probesInFlight_ < kProbesAtOnce && !waitingProbes_.isEmpty()) {
    // Counted before the coroutine starts, because one that ends at once lowers the count within
    // this call.
    ++probesInFlight_;
    core::runDetached(probeInBackground(waitingProbes_.takeFirst(), page_), QStringLiteral("[Browser] Media head probe failed"));
  }
  startingProbes_ = false;
}

std::optional<InterceptedMedia> InterceptedMediaNotifier::processMessage(const QString& message) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return processReport(document.object());
}

// A text is unwrapped once: a text whose JSON is again a text is no object and gives nothing.
std::optional<InterceptedMedia> InterceptedMediaNotifier::processMessage(const QJsonValue& message) {
  if (message.isObject()) return processReport(message.toObject());
  if (message.isString()) return processMessage(message.toString());
  return std::nullopt;
}

std::optional<InterceptedMedia> InterceptedMediaNotifier::processReport(const QJsonObject& report) {
  // Decided before anything else is read: a flood past the limits costs next to nothing.
  if (state_.size() >= kRecordLimit) return std::nullopt;
  // Only a JSON true counts; 1 or "true" leaves the report an ordinary one.
  const bool isPrimary = report.value(QStringLiteral("primary")) == QJsonValue(true);
  // The size counts primary records too, so 40 records of either kind shut out further ordinary
  // ones, while primary ones go on up to 100.
  if (state_.size() >= kOrdinaryLimit && !isPrimary) return std::nullopt;
  const ReportTextMember type = captureTextMember(report, QStringLiteral("type"));
  const ReportTextMember url = captureTextMember(report, QStringLiteral("url"));
  const ReportTextMember source = captureTextMember(report, QStringLiteral("source"));
  const ReportTextMember pageTitle = captureTextMember(report, QStringLiteral("pageTitle"));
  const ReportTextMember pageUrl = captureTextMember(report, QStringLiteral("pageUrl"));
  const ReportTextMember pageThumb = captureTextMember(report, QStringLiteral("pageThumb"));
  const ReportTextMember mimeType = captureTextMember(report, QStringLiteral("mimeType"));
  const ReportTextMember duration = captureTextMember(report, QStringLiteral("duration"));
  for (const ReportTextMember* member : {&type, &url, &source, &pageTitle, &pageUrl, &pageThumb, &mimeType, &duration}) {
    if (member->wrongKind) return std::nullopt;
  }
  // Segments leave before a key is made, so they use up neither a place in the list nor an entry
  // in seenKeys_.
  if (type.value == QLatin1String("segment")) return std::nullopt;
  if (!url.value || !MediaProbeScope::isWebAddress(*url.value)) return std::nullopt;

  InterceptedMedia record;
  record.url = *url.value;
  record.mimeType = mimeType.value;
  record.size = captureSizeMember(report);
  record.source = parseSource(source.value);
  record.category = parseCategory(type.value, mimeType.value);
  record.domain = InterceptedMedia::extractDomain(record.url);
  record.filename = InterceptedMedia::extractFilename(record.url);
  if (pageTitle.value && !pageTitle.value->isEmpty()) record.pageTitle = pageTitle.value;
  record.pageUrl = pageUrl.value;
  if (pageThumb.value && !pageThumb.value->isEmpty()) record.pageThumb = pageThumb.value;
  record.detectedAt = QDateTime::currentDateTime();
  record.isPrimary = isPrimary;
  record.isDecorative = report.value(QStringLiteral("decorative")) == QJsonValue(true);
  record.declaredDuration = InterceptedMedia::parseDeclaredDuration(duration.value);

  const QString key = record.deduplicationKey();
  // The first report of a file wins: a repeat is dropped even when it carries more details.
  if (seenKeys_.contains(key)) return std::nullopt;
  seenKeys_.insert(key);
  // Moving the list out lets append work without copying shared data; state_ must not be read
  // again until publish has put the list back.
  QList<InterceptedMedia> next = std::move(state_);
  next.append(record);
  publish(std::move(next));
  // Must follow publish, since a probe that answers at once looks for its row in state_. The
  // record returned below is the one before any answer.
  queueProbe(record);
  return record;
}

// The parameters are taken by value because the coroutine goes on after the caller's objects are
// gone.
QCoro::Task<void> InterceptedMediaNotifier::probeInBackground(InterceptedMedia record, quint64 page) {
  // Both copies live in the coroutine's frame, so the flag and the probe stay valid if the
  // notifier is destroyed during the wait.
  const std::shared_ptr<bool> alive = alive_;
  InterceptedMediaProbe probe = probe_;
  InterceptedMedia result = co_await probe(record);
  // Nothing of this object may be touched before this check, not even the counter.
  if (!*alive) co_return;
  --probesInFlight_;
  // Only these four fields decide whether an answer brings news; one that differs elsewhere is
  // dropped without an update.
  const bool same = result.size == record.size && result.acceptsRanges == record.acceptsRanges &&
                    result.mimeType == record.mimeType && result.category == record.category;
  // A probe that ends after the page changed finds nothing to replace.
  if (!same && page == page_) takeAnswer(record.deduplicationKey(), std::move(result));
  // The freed place goes to the next waiting record, also when this answer was for an earlier
  // page.
  startProbes();
}

void InterceptedMediaNotifier::takeAnswer(const QString& key, InterceptedMedia result) {
  answers_.insert(key, std::move(result));
  if (std::exchange(answersQueued_, true)) return;
  // Answers of one pass of the event loop share one update of the list and of its rows.
  QTimer::singleShot(0, this, [this] {
    // Cleared first, so an answer that arrives while changed is being handled gets a timer of its
    // own.
    answersQueued_ = false;
    applyAnswers();
  });
}

void InterceptedMediaNotifier::applyAnswers() {
  if (answers_.isEmpty()) return;
  // Emptied before publish, because slots of changed may lead to new answers that must not be
  // mixed with these or lost.
  const QHash<QString, InterceptedMedia> answers = std::exchange(answers_, {});
  QList<InterceptedMedia> next = state_;
  bool replaced = false;
  for (InterceptedMedia& entry : next) {
    const auto found = answers.constFind(entry.deduplicationKey());
    if (found == answers.constEnd()) continue;
    // The probe learned about the file; the page it came from may have been put right meanwhile.
    std::optional<QString> page = entry.pageUrl;
    entry = *found;
    entry.pageUrl = std::move(page);
    replaced = true;
  }
  if (replaced) publish(std::move(next));
}

void InterceptedMediaNotifier::moveToFramePage(const QString& url, const QString& framePage) {
  const auto origin = [](const QUrl& address) {
    const QString scheme = address.scheme().toLower();
    // The port is filled in, so an https page without one equals a page that writes 443. The
    // scheme is compared as well, so http and https never match.
    return std::make_tuple(scheme, address.host().toLower(), address.port(scheme == QLatin1String("https") ? 443 : 80));
  };
  // A fragment is not sent with a request, so it must not keep a record from matching. The query
  // still counts here.
  const QUrl wanted = QUrl(url).adjusted(QUrl::RemoveFragment);
  const QUrl frame(framePage);
  QList<InterceptedMedia> next = state_;
  bool moved = false;
  for (InterceptedMedia& entry : next) {
    if (!entry.pageUrl || *entry.pageUrl == framePage || QUrl(entry.url).adjusted(QUrl::RemoveFragment) != wanted) continue;
    if (origin(QUrl(*entry.pageUrl)) != origin(frame)) continue;
    entry.pageUrl = framePage;
    moved = true;
  }
  if (moved) publish(std::move(next));
}

InterceptionSource InterceptedMediaNotifier::parseSource(const std::optional<QString>& source) {
  if (!source) return InterceptionSource::performance;
  if (*source == QLatin1String("fetch")) return InterceptionSource::fetch;
  if (*source == QLatin1String("xhr")) return InterceptionSource::xhr;
  if (*source == QLatin1String("dom")) return InterceptionSource::dom;
  if (*source == QLatin1String("mediasource")) return InterceptionSource::mediaSource;
  if (*source == QLatin1String("structured")) return InterceptionSource::structured;
  return InterceptionSource::performance;
}

// The reported type outranks the MIME type, which is asked only when the type is missing or not
// known. A "stream" with application/dash+xml is DASH, and one without a MIME type is taken as
// HLS.
MediaCategory InterceptedMediaNotifier::parseCategory(const std::optional<QString>& type,
                                                      const std::optional<QString>& mimeType) {
  const QString kind = type.value_or(QString());
  if (kind == QLatin1String("video")) return MediaCategory::video;
  if (kind == QLatin1String("audio")) return MediaCategory::audio;
  if (kind == QLatin1String("stream")) {
    return mimeType && mimeType->contains(QLatin1String("dash")) ? MediaCategory::dashStream : MediaCategory::hlsStream;
  }
  if (kind == QLatin1String("segment")) return MediaCategory::streamSegment;
  if (!mimeType) return MediaCategory::unknown;
  if (mimeType->startsWith(QLatin1String("video/"))) return MediaCategory::video;
  if (mimeType->startsWith(QLatin1String("audio/"))) return MediaCategory::audio;
  if (mimeType->contains(QLatin1String("mpegurl"))) return MediaCategory::hlsStream;
  if (mimeType->contains(QLatin1String("dash"))) return MediaCategory::dashStream;
  return MediaCategory::unknown;
}

}  // namespace app::browser
