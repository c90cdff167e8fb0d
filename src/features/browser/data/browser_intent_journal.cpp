/*
 * Runs each journal operation as one transaction that looks up the intent's download next to its
 * journal row, because an existing download outranks what the row says. claim hands out an attempt
 * number, which markQueued and markFailed take back and pass to their row updates;
 * reconcileQueuedDownload needs none, since it goes by the download alone. A failed query ends the
 * transaction body with that failure.
 */
#include "features/browser/data/browser_intent_journal.h"

#include "core/database/queries/browser_intent_journal_queries.h"
#include "core/database/queries/engine_link_queries.h"

#include <QCoro/QCoroTask>

namespace app::browser {

using core::Result;
using database::BrowserIntentJournalQueries;
using database::EngineLinkQueries;
using database::QueryScope;

namespace {
namespace intent_journal {

// The first `max` code points; a surrogate pair is never split.
QString leadingCodePoints(const QString& text, qsizetype max) {
  // `at` counts UTF-16 units and `kept` counts code points. With max 2, an emoji followed by "ab"
  // moves `at` to 2 and then 3, which keeps the emoji and the a. A lone surrogate counts as one
  // code point.
  qsizetype at = 0;
  for (qsizetype kept = 0; kept < max && at < text.size(); ++kept) {
    const bool pair = text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate();
    at += pair ? 2 : 1;
  }
  return text.left(at);
}

// The id of the download the start created for the intent.
QCoro::Task<Result<std::optional<qint64>>> downloadOf(EngineLinkQueries& links, const QString& intentId,
                                                      QueryScope scope) {
  using R = Result<std::optional<qint64>>;
  auto found = co_await links.getDownloadByBrowserIntentId(intentId, std::move(scope));
  if (found.isFailure()) co_return R::failure(found.exceptionOrNull());
  const auto& download = found.dataOrThrow();
  co_return R::success(download ? std::optional<qint64>(download->id) : std::nullopt);
}

BrowserIntentClaim claimOf(BrowserIntentClaimStatus status, std::optional<qint64> downloadId = std::nullopt,
                           std::optional<qint64> attempt = std::nullopt) {
  return BrowserIntentClaim{status, downloadId, attempt};
}

}  // namespace intent_journal
}  // namespace

BrowserIntentJournal::BrowserIntentJournal(database::GeneratedAppDatabase& db, Clock clock)
    : db_(db), clock_(std::move(clock)) {}

QDateTime BrowserIntentJournal::now() const { return (clock_ ? clock_() : QDateTime::currentDateTimeUtc()).toUTC(); }

QCoro::Task<Result<BrowserIntentClaim>> BrowserIntentJournal::claim(QString envelopeJson, QString handoffId,
                                                                    qint64 handoffVersion, QString intentId) {
  using R = Result<BrowserIntentClaim>;
  using Status = BrowserIntentClaimStatus;
  using intent_journal::claimOf;
  // The time is read once and also given to the link queries as their clock, so the age check and
  // the times written in one claim agree.
  const QDateTime at = now();
  EngineLinkQueries links(db_, [at] { return at; });
  BrowserIntentJournalQueries rows(db_);
  // The body captures this frame's locals by reference, which holds because the transaction is
  // awaited before the frame ends.
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    // Swept before the row is read, so the decision below rests on the journal as the sweep left
    // it.
    auto swept = co_await links.sweepBrowserIntentJournal(tx);
    if (swept.isFailure()) co_return R::failure(swept.exceptionOrNull());
    auto read = co_await rows.getEntry(intentId, tx);
    if (read.isFailure()) co_return R::failure(read.exceptionOrNull());
    auto download = co_await intent_journal::downloadOf(links, intentId, tx);
    if (download.isFailure()) co_return R::failure(download.exceptionOrNull());
    const std::optional<qint64> downloadId = download.dataOrThrow();

    const std::optional<database::BrowserIntentJournalEntry>& row = read.dataOrThrow();
    if (!row) {
      // An intent without a row may still have its download; it is answered with that one instead
      // of being started a second time.
      if (downloadId) co_return R::success(claimOf(Status::alreadyQueued, downloadId));
      // This intent has no row here, so a row that holds the hand-off id belongs to another
      // intent.
      auto taken = co_await rows.hasHandoff(handoffId, tx);
      if (taken.isFailure()) co_return R::failure(taken.exceptionOrNull());
      if (taken.dataOrThrow()) co_return R::success(claimOf(Status::conflict));
      auto inserted = co_await rows.insertProcessing(intentId, handoffId, handoffVersion, envelopeJson, at, tx);
      if (inserted.isFailure()) co_return R::failure(inserted.exceptionOrNull());
      co_return R::success(claimOf(Status::acquired, std::nullopt, 1));
    }
    // Checked before the download is reported, so a replay with other text is a conflict even when
    // the intent is already queued. The texts are compared exactly: the same JSON with its keys in
    // another order conflicts too.
    if (row->envelopeJson != envelopeJson) co_return R::success(claimOf(Status::conflict));
    // An attempt can die after it created the download and before it marked the row; the row is
    // brought up to date here.
    if (downloadId) {
      auto queued = co_await rows.markQueued(intentId, *downloadId, at, tx);
      if (queued.isFailure()) co_return R::failure(queued.exceptionOrNull());
      co_return R::success(claimOf(Status::alreadyQueued, downloadId));
    }
    // The window is strict: a row last written exactly 900 s ago may be taken again.
    const qint64 since = row->updatedAt.secsTo(at);
    // At 899 s the attempt still counts as alive. A row dated later than `at`, as after the clock
    // was set back, gives a negative age and is in progress as well.
    if (row->state == QLatin1String("processing") && since < EngineLinkQueries::kIntentClaimWindowSeconds) {
      co_return R::success(claimOf(Status::inProgress));
    }
    // Any other state (failed, a queued row whose download was deleted, or a state no version
    // wrote) counts as a finished attempt.
    if (row->attempts >= EngineLinkQueries::kMaxIntentAttempts) co_return R::success(claimOf(Status::exhausted));
    // The attempt count just read goes along as the expected one. When the row was not taken, the
    // caller hears inProgress and gets no token.
    auto reclaimed = co_await rows.reclaim(intentId, row->attempts, at, tx);
    if (reclaimed.isFailure()) co_return R::failure(reclaimed.exceptionOrNull());
    if (!reclaimed.dataOrThrow()) co_return R::success(claimOf(Status::inProgress));
    co_return R::success(claimOf(Status::acquired, std::nullopt, row->attempts + 1));
  };
  co_return co_await db_.transaction(body);
}

QCoro::Task<Result<bool>> BrowserIntentJournal::markQueued(QString intentId, qint64 downloadId, qint64 attempt) {
  using R = Result<bool>;
  const QDateTime at = now();
  EngineLinkQueries links(db_);
  BrowserIntentJournalQueries rows(db_);
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    auto download = co_await intent_journal::downloadOf(links, intentId, tx);
    if (download.isFailure()) co_return R::failure(download.exceptionOrNull());
    // An intent without a download compares unequal to any id, so a missing download and a
    // different one both answer false and leave the row alone.
    if (download.dataOrThrow() != downloadId) co_return R::success(false);
    co_return co_await rows.markAttemptQueued(intentId, attempt, downloadId, at, tx);
  };
  co_return co_await db_.transaction(body);
}

QCoro::Task<Result<std::optional<qint64>>> BrowserIntentJournal::reconcileQueuedDownload(QString intentId) {
  using R = Result<std::optional<qint64>>;
  const QDateTime at = now();
  EngineLinkQueries links(db_);
  BrowserIntentJournalQueries rows(db_);
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    auto download = co_await intent_journal::downloadOf(links, intentId, tx);
    // Hands on a failed lookup and an empty answer alike; in both cases the row stays as it was.
    if (download.isFailure() || !download.dataOrThrow()) co_return download;
    auto queued = co_await rows.markQueued(intentId, *download.dataOrThrow(), at, tx);
    if (queued.isFailure()) co_return R::failure(queued.exceptionOrNull());
    co_return download;
  };
  co_return co_await db_.transaction(body);
}

QCoro::Task<Result<bool>> BrowserIntentJournal::markFailed(QString intentId, QString errorText, qint64 attempt) {
  using R = Result<bool>;
  const QDateTime at = now();
  const QString error = intent_journal::leadingCodePoints(errorText, kMaxErrorLength);
  EngineLinkQueries links(db_);
  BrowserIntentJournalQueries rows(db_);
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    auto download = co_await intent_journal::downloadOf(links, intentId, tx);
    if (download.isFailure()) co_return R::failure(download.exceptionOrNull());
    // An attempt may create its download and then report an error. The download decides, so the
    // row is not marked failed.
    if (download.dataOrThrow()) co_return R::success(false);
    co_return co_await rows.markAttemptFailed(intentId, attempt, error, at, tx);
  };
  co_return co_await db_.transaction(body);
}

}  // namespace app::browser
