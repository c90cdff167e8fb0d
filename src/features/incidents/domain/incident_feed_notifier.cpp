/*
 * Starts from the feed stored in the preferences and then lets fetches replace it. A refresh
 * returns at once, joins the fetch held in inFlight_, or starts a detached one; fetchInto waits
 * for the answer and hands it to applyAnswer or applyMissingRoute, which stamp the time, swap feed
 * and advice, tell the recorder, emit the signal and last update the stored copy. Stored and
 * fetched objects pass the same parser, so the same limits bind both.
 */
#include "features/incidents/domain/incident_feed_notifier.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/tools/tool_async.h"
#include "core/utils/detached_task.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

namespace app::incidents {

namespace {

using nlohmann::ordered_json;

IncidentTime feedSystemNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

struct ParsedFeed {
  backend::IncidentFeedDto feed;
  QList<FeedAdvice> advice;
};

// The feed and its advice of one object; none when the object is not a feed we take.
std::optional<ParsedFeed> parseFeedObject(const ordered_json& object) {
  core::Result<backend::IncidentFeedDto> feed = boundedFeedFromJson(object);
  if (feed.isFailure()) return std::nullopt;
  return ParsedFeed{feed.dataOrThrow(), parseFeedAdvice(object)};
}

}  // namespace

IncidentFeedNotifier::IncidentFeedNotifier(Fetch fetch, std::shared_ptr<preferences::PreferenceStore> preferences,
                                           RecordRoutes record, Clock clock, QObject* parent)
    : QObject(parent),
      fetch_(std::move(fetch)),
      preferences_(std::move(preferences)),
      record_(std::move(record)),
      clock_(clock ? std::move(clock) : Clock(feedSystemNow)) {
  if (!preferences_) return;
  const core::Result<std::optional<QString>> cached = preferences_->getString(QLatin1String(kIncidentFeedCacheKey));
  if (cached.isFailure() || !cached.dataOrThrow()) return;
  const QByteArray text = cached.dataOrThrow()->toUtf8();
  if (text.size() > kMaxFeedBytes) return;
  // With exceptions off, damaged text comes back as a discarded value, so a broken cache means an
  // empty start instead of a throw from the constructor.
  const ordered_json object = ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
  if (object.is_discarded()) return;
  if (std::optional<ParsedFeed> parsed = parseFeedObject(object)) {
    feed_ = std::move(parsed->feed);
    advice_ = std::move(parsed->advice);
  }
}

IncidentFeedNotifier::~IncidentFeedNotifier() {
  // Whoever still waits on a fetch is let go; the fetch's late answer finds no notifier.
  if (inFlight_) inFlight_->complete(false);
}

QCoro::Task<void> IncidentFeedNotifier::refresh(bool force) {
  // An answer at 12:00:00 holds back unforced calls until 12:05:00. A fetch that fails for another
  // reason than a missing route leaves the stamp alone, so the next call tries again.
  if (!force && lastFetchAt_ && clock_() - *lastFetchAt_ < kFeedRefreshInterval) co_return;
  std::shared_ptr<FetchOutcome> outcome = inFlight_;
  if (!outcome) {
    outcome = std::make_shared<FetchOutcome>();
    // Must be set before the task starts: a QCoro task runs at once up to its first suspension,
    // and fetchInto compares this member with its own outcome.
    inFlight_ = outcome;
    core::runDetached(fetchInto(QPointer(this), fetch_, outcome), QStringLiteral("[Incidents]"));
  }
  co_await outcome->wait();
}

// Static and with its own copies, because the notifier may be destroyed while the fetch is
// suspended.
QCoro::Task<void> IncidentFeedNotifier::fetchInto(QPointer<IncidentFeedNotifier> self, Fetch fetch,
                                                  std::shared_ptr<FetchOutcome> outcome) {
  std::optional<core::Result<ordered_json>> answer;
  if (fetch) answer = co_await fetch();
  if (self && self->inFlight_ == outcome) {
    // Cleared before the answer is applied, so a slot on changed() that forces a refresh starts a
    // new fetch instead of joining this finished one.
    self->inFlight_.reset();
    if (answer && answer->isSuccess()) {
      self->applyAnswer(answer->dataOrThrow());
    } else if (answer) {
      const core::ExceptionPtr error = answer->exceptionOrNull();
      if (error && isMissingRoute(*error)) self->applyMissingRoute();
    }
  }
  // Completed last and on failure too: waiters resume after the new feed is in place, and none is
  // left hanging.
  outcome->complete(true);
}

void IncidentFeedNotifier::applyMissingRoute() {
  lastFetchAt_ = clock_();
  advice_.clear();
  feed_ = backend::IncidentFeedDto::empty();
  if (record_) record_(false);
  Q_EMIT changed();
  // The store travels as a parameter, which the coroutine frame copies; a capture would die with
  // the temporary lambda at the first suspension.
  if (preferences_) core::runDetached([](std::shared_ptr<preferences::PreferenceStore> store) -> QCoro::Task<void> {
    co_await store->remove(QLatin1String(kIncidentFeedCacheKey));
  }(preferences_), QStringLiteral("[Incidents]"));
}

void IncidentFeedNotifier::applyAnswer(const ordered_json& answer) {
  lastFetchAt_ = clock_();
  const std::string text = answer.dump();
  std::optional<ParsedFeed> parsed;
  if (static_cast<qsizetype>(text.size()) <= kMaxFeedBytes) parsed = parseFeedObject(answer);
  if (!parsed) {
    // An answer we cannot use still counts as one: the previous feed stays until the next.
    core::appLogger.warning(QStringLiteral("[Incidents] The incident feed could not be read; the previous one stays."));
    if (record_) record_(true);
    return;
  }
  advice_ = std::move(parsed->advice);
  feed_ = std::move(parsed->feed);
  if (record_) record_(true);
  Q_EMIT changed();
  if (preferences_) core::runDetached([](std::shared_ptr<preferences::PreferenceStore> store, QString value) -> QCoro::Task<void> {
    co_await store->setString(QLatin1String(kIncidentFeedCacheKey), std::move(value));
  }(preferences_, QString::fromStdString(text)), QStringLiteral("[Incidents]"));
}

}  // namespace app::incidents
