// Retries through the notifier: what a failure is followed by, the timed automatic retries with
// their circuit holds, and the recovery admission that parks a retry until a slot frees. The
// repository is the real one over a real database file, except that its retry is watched and
// moves the row the way a started run would.

#include "downloads_notifier_test_support.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/queue/automatic_retry_schedule.h"
#include "features/downloads/queue/retry_scheduler_service.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Takes downloads through failure and checks what follows: a timed retry, a restart from the
// browser recipe, a release in the vault or an announcement. Tests write status changes straight
// into the database, and the watched table carries them to the notifier, which decides. A retry
// comes back as a call to the repository below, which records it in this struct and then moves the
// row or gives a scripted answer. Rows are mostly set up before createNotifier(), and results that
// arrive later are awaited by pumping until a condition holds.
struct NotifierRetryCall {
  qint64 id = 0;
  bool applyRetryBackoff = false;
  bool consumeRetryAttempt = false;
  RetryDownloadOptions options;
};

// Scripted answers are tried in a fixed order: held for an update, refused, cancelled meanwhile,
// and last a normal start. The database pointer is null until the fixture sets it, and the paths
// that write a row need it.
class NotifierRetryRepository final : public DownloadRepositoryImpl {
public:
  using DownloadRepositoryImpl::DownloadRepositoryImpl;

  Task<RetryStart> retryDownload(qint64 id, bool applyRetryBackoff, bool consumeRetryAttempt,
                                 std::optional<RetryDownloadPlan>, RetryDownloadOptions options) override {
    // Recorded before an answer is chosen, so held and refused retries count as calls too.
    calls.append({id, applyRetryBackoff, consumeRetryAttempt, options});
    if (heldForUpdate) {
      // Cleared before the answer is given, so one retry is held and its replay goes through.
      heldForUpdate = false;
      co_return core::Result<RetryStart>::failure(core::heldForUpdate());
    }
    if (refusal) co_return core::Result<RetryStart>::failure(core::AppException::download(*refusal));
    if (cancelledMeanwhile) {
      // A cancel lands while the retry is prepared; the list hears of it only later.
      (void)co_await database->customStatement(QStringLiteral("UPDATE downloads SET status = 'cancelled' WHERE id = ?1"),
                                               database::sqlArgs(id), {});
      // Hands the cancelled row to the real implementation, so the notifier gets the genuine
      // answer for it. The plain update below would turn the row back to downloading.
      co_return co_await DownloadRepositoryImpl::retryDownload(id, applyRetryBackoff, consumeRetryAttempt, std::nullopt,
                                                              options);
    }
    // An attempt is charged to retry_count only if the caller asks for it.
    const QString sql = consumeRetryAttempt
                            ? QStringLiteral("UPDATE downloads SET status = 'downloading', retry_count = retry_count + 1 "
                                             "WHERE id = ?1")
                            : QStringLiteral("UPDATE downloads SET status = 'downloading' WHERE id = ?1");
    co_return co_await testing::retryStarted(database->customStatement(
        sql, database::sqlArgs(id), {database::TableUpdate::updated(QStringLiteral("downloads"))}));
  }

  // Stands in for the stop that comes before a stalled restart. With stopMovesTo set, the row
  // changes status during the stop, as if the download had ended at that moment. The stop reports
  // success either way.
  Task<void> stopStalledDownloadForRestart(qint64 id) override {
    if (stopMovesTo) {
      (void)co_await database->customStatement(QStringLiteral("UPDATE downloads SET status = ?1 WHERE id = ?2"),
                                         database::sqlArgs(name(*stopMovesTo), id),
                                         {database::TableUpdate::updated(QStringLiteral("downloads"))});
    }
    co_return core::Result<void>::success();
  }

  database::AppDatabase* database = nullptr;
  QList<NotifierRetryCall> calls;
  std::optional<QString> refusal;
  // The next retry meets an update install that closed the gate after admission.
  bool heldForUpdate = false;
  bool cancelledMeanwhile = false;
  std::optional<DownloadStatus> stopMovesTo;
};

// Writes into a list held by the test, so the events can be read there without reaching for the
// tracker.
class RetryTestAnalytics final : public DownloadAnalyticsTracker {
public:
  explicit RetryTestAnalytics(QList<std::pair<QString, TelemetryProperties>>& events) : events_(events) {}
  void track(const QString& event, const TelemetryProperties& properties, TelemetryCategory) override {
    events_.append({event, properties});
  }

private:
  QList<std::pair<QString, TelemetryProperties>>& events_;
};

// Prepares the doubles but builds no notifier: each test first inserts rows and adjusts settings,
// then calls createNotifier() itself, so that these are in place from the start.
class DownloadsNotifierRetryTest : public DownloadsNotifierTest {
protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    retries_ = std::make_shared<NotifierRetryRepository>(repositoryDependencies());
    retries_->database = db_.get();
    repository_ = retries_;
    // Built again from the new repository, so that slot admission and retries work on the same
    // rows.
    slots_ = std::make_shared<DownloadSlotAdmissionService>(repository_->rows(), [](qint64) { return false; });
    adjust_ = [this](DownloadsNotifier::Dependencies& deps) {
      // 30 s of the retry clock pass in 30 ms.
      deps.followUp.retryTimeScale = 1000;
      deps.followUp.announceTerminal = [this](const DownloadEntity& row) { announced_.append(row.id); };
      deps.followUp.breadcrumb = [this](const QString& name, const QVariantMap& data) { crumbs_.append({name, data}); };
      // Checked when the hook runs, not in SetUp: a test that wants preferences has to fill
      // preferences_ before createNotifier().
      if (preferences_) {
        preferences::PreferenceStore* store = preferences_.get();
        deps.followUp.preferences = [store] { return store; };
      }
    };
  }

  // The notifier is stopped and released first, while the repository and the database it works on
  // still exist. Tests that dispose of it in a loop also end here, so dispose() must bear a second
  // call.
  void TearDown() override {
    if (notifier_) notifier_->dispose();
    notifier_.reset();
    retries_.reset();
    DownloadsNotifierTest::TearDown();
  }

  // retryCount is the number of attempts already used: with 2 the next failure arms the third
  // attempt, with 3 none is left.
  qint64 row(DownloadStatus status, const QString& method = QStringLiteral("ytdlp"), qint64 retryCount = 0,
             const QString& url = QStringLiteral("https://example.test/v")) {
    const qint64 id = insertRow(status, url, [&method](NewDownloadRow& r) { r.downloadMethod = method; });
    exec(QStringLiteral("UPDATE downloads SET retry_count = ?1 WHERE id = ?2"), database::sqlArgs(retryCount, id));
    return id;
  }

  // Writes status and message in one statement, so the notifier never sees a failed row without
  // its error. Nothing calls the notifier directly; it learns of the failure through the watched
  // table.
  void fail(qint64 id, const QString& message) {
    execWatched(QStringLiteral("UPDATE downloads SET status = 'failed', error_message = ?1 WHERE id = ?2"),
                database::sqlArgs(message, id));
  }

  std::shared_ptr<NotifierRetryRepository> retries_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  QList<qint64> announced_;
  QList<std::pair<QString, QVariantMap>> crumbs_;
};

// The wording matters, because the notifier judges a failure by its stored message: the 503 below
// is worth another try, the 404 is final.
const QString kNotifierRetryServerError = QStringLiteral("ERROR: Unable to download webpage: HTTP Error 503: Service Unavailable");
const QString kNotifierRetryNotFound = QStringLiteral("ERROR: Unable to download webpage: HTTP Error 404: Not Found");

TEST_F(DownloadsNotifierRetryTest, AFailureIsRetriedLaterOrAnnouncedAtOnce) {
  struct Case {
    const char* what;
    qint64 retryCount;
    QString message;
    bool autoRetry;
    bool retried;
  };
  // The later cases each differ from the first in one point, namely the attempts used, the setting
  // or the message, so a wrong outcome points at its cause.
  const QList<Case> cases = {
      {"a server error with attempts left", 0, kNotifierRetryServerError, true, true},
      {"the third attempt used", 3, kNotifierRetryServerError, true, false},
      {"automatic retries off", 0, kNotifierRetryServerError, false, false},
      {"a missing video is not the network's", 0, kNotifierRetryNotFound, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.autoRetryEnabled = c.autoRetry;
    announced_.clear();
    retries_->calls.clear();
    const qint64 id = row(DownloadStatus::downloading, QStringLiteral("ytdlp"), c.retryCount);
    createNotifier();
    ASSERT_TRUE(settle());
    fail(id, c.message);
    // Either outcome ends the wait. For a case without a retry a timeout does not fail here,
    // because the checks below judge it.
    ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(id) != DownloadStatus::failed || !announced_.isEmpty(); },
                              std::chrono::seconds(5)) ||
                !c.retried);
    drain();
    if (c.retried) {
      ASSERT_EQ(retries_->calls.size(), 1);
      EXPECT_FALSE(retries_->calls.first().options.manualRetry);
      // A timed retry uses up one of the row's attempts and is not marked as the user's own.
      EXPECT_TRUE(retries_->calls.first().consumeRetryAttempt);
      EXPECT_TRUE(announced_.isEmpty());
    } else {
      EXPECT_TRUE(retries_->calls.isEmpty());
      EXPECT_EQ(announced_, QList<qint64>{id});
      // An announced failure is final, so no timer may be left that would start the row after the
      // user was told.
      EXPECT_FALSE(notifier_->retries().automatic().scheduler().hasPendingRetry(id));
    }
    notifier_->dispose();
  }
}

TEST_F(DownloadsNotifierRetryTest, AnAutomaticRetryOfARowCancelledMeanwhileCountsForNothing) {
  QList<std::pair<QString, TelemetryProperties>> events;
  // The fixture's hook is kept and called first. Replacing it outright would lose the fast retry
  // clock and the recorded announcements.
  const auto base = adjust_;
  adjust_ = [base, &events](DownloadsNotifier::Dependencies& deps) {
    base(deps);
    deps.notices.analytics = std::make_shared<RetryTestAnalytics>(events);
  };
  const qint64 id = row(DownloadStatus::downloading);
  retries_->cancelledMeanwhile = true;
  createNotifier();
  ASSERT_TRUE(settle());
  fail(id, kNotifierRetryServerError);
  ASSERT_TRUE(pumpUntilTrue([&] { return !retries_->calls.isEmpty(); }, std::chrono::seconds(5)));
  drain();
  EXPECT_EQ(statusOf(id), DownloadStatus::cancelled);
  EXPECT_TRUE(announced_.isEmpty()) << "a skipped retry is no failed recovery";
  EXPECT_FALSE(notifier_->retries().hasPendingAutomaticFailureRecovery(id));
  // The cancel was written without naming a changed table, so the list still shows the old status.
  // This harmless watched write makes it read the row again.
  execWatched(QStringLiteral("UPDATE downloads SET title = 'seen' WHERE id = ?1"), database::sqlArgs(id));
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().downloads.first().status == DownloadStatus::cancelled; }));

  // The user's own retry later is told as the user's, not as the automatic one that never ran.
  retries_->cancelledMeanwhile = false;
  EXPECT_TRUE(testing::awaitTask(notifier_->retries().retryDownloadAccepted(id)));
  ASSERT_TRUE(pumpUntilTrue([&] {
    return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.first == QLatin1String("download_start"); });
  }));
  // Collects the source of each reported start. The exact comparison then fails both for a wrong
  // source and for an extra start left over from the skipped automatic retry.
  QStringList sources;
  for (const auto& [event, properties] : std::as_const(events)) {
    if (event != QLatin1String("download_start")) continue;
    for (const auto& [key, value] : properties) {
      if (key == QLatin1String("retry_source")) sources.append(value.toString());
    }
  }
  EXPECT_EQ(sources, QStringList{QStringLiteral("row")});
}

TEST_F(DownloadsNotifierRetryTest, ABrowserCaptureThatLostItsPageStartsAgainFromItsRecipeOnce) {
  // With timed retries off, a retry that still happens can only be the fallback to the recipe.
  settings_.autoRetryEnabled = false;
  const qint64 id = row(DownloadStatus::downloading);
  // The intent id is what ties this row to a browser capture.
  exec(QStringLiteral("UPDATE downloads SET browser_intent_id = 'intent-7' WHERE id = ?1"), database::sqlArgs(id));
  createNotifier();
  ASSERT_TRUE(settle());
  fail(id, QStringLiteral("ERROR: unable to download video data: HTTP Error 403: Forbidden"));
  ASSERT_TRUE(pumpUntilTrue([&] { return retries_->calls.size() == 1; }));
  EXPECT_TRUE(retries_->calls.first().options.browserRecipeFallback);
  EXPECT_FALSE(retries_->calls.first().options.manualRetry);
  // The row has to be running again before it fails a second time, since a new error on an already
  // failed row is not followed up.
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(id) == DownloadStatus::downloading; }));

  // Failing again in the same chain: no second fallback; the failure is announced.
  fail(id, QStringLiteral("ERROR: unable to download video data: HTTP Error 403: Forbidden"));
  ASSERT_TRUE(pumpUntilTrue([&] { return announced_.contains(id); }));
  EXPECT_EQ(retries_->calls.size(), 1);
}

TEST_F(DownloadsNotifierRetryTest, OnlyTheFirstFailureOfAChainIsFollowedUp) {
  settings_.autoRetryEnabled = false;
  const qint64 queued = row(DownloadStatus::queued);
  // Already failed when the notifier first reads the table, so it never sees this row change to
  // failed.
  const qint64 alreadyFailed = row(DownloadStatus::failed);
  settings_.autoStartDownloads = false;
  createNotifier();
  ASSERT_TRUE(settle());
  fail(queued, kNotifierRetryNotFound);
  ASSERT_TRUE(pumpUntilTrue([&] { return announced_.size() == 1; }));
  // A new error text on a row that was already failed repeats nothing.
  fail(queued, QStringLiteral("ERROR: another text"));
  fail(alreadyFailed, kNotifierRetryNotFound);
  // Gives a wrongly repeated follow-up the chance to arrive before the lists are checked.
  drain();
  EXPECT_EQ(announced_, QList<qint64>{queued});
  const auto failedCrumbs = std::count_if(crumbs_.begin(), crumbs_.end(),
                                          [](const auto& crumb) { return crumb.first == QLatin1String("Download failed"); });
  EXPECT_EQ(failedCrumbs, 1);
}

TEST_F(DownloadsNotifierRetryTest, BreadcrumbsCarryNoHomePathsOrSignedLinks) {
  settings_.autoRetryEnabled = false;
  const qint64 id = row(DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());
  // The message holds a user name within a home path and a signature within a link, the two things
  // that must not reach a breadcrumb.
  fail(id, QStringLiteral("ERROR: could not write /home/alice/Videos/secret.mp4 from "
                          "https://cdn.example.test/v.mp4?Signature=abc123&Expires=99"));
  ASSERT_TRUE(pumpUntilTrue([&] { return !announced_.isEmpty(); }));
  const auto failed = std::find_if(crumbs_.begin(), crumbs_.end(),
                                   [](const auto& crumb) { return crumb.first == QLatin1String("Download failed"); });
  // An assertion, not an expectation, because the next line dereferences the iterator.
  ASSERT_NE(failed, crumbs_.end());
  const QString text = failed->second.value(QStringLiteral("error")).toString();
  EXPECT_FALSE(text.contains(QLatin1String("alice"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QLatin1String("abc123"))) << text.toStdString();
  EXPECT_EQ(failed->second.value(QStringLiteral("method")).toString(), QStringLiteral("ytdlp"));
}

TEST_F(DownloadsNotifierRetryTest, AnOpenCircuitPushesTheRetryPastItsCooldown) {
  struct Case {
    int remaining;
    std::chrono::milliseconds expected;
  };
  // The delay is the larger of the usual 30 s and the cooldown plus 2 s: 50 gives 52, while 10 and
  // 1 would give 12 and 3 and so stay at 30.
  for (const Case& c : {Case{50, std::chrono::seconds(52)}, Case{10, std::chrono::seconds(30)},
                        Case{1, std::chrono::seconds(30)}}) {
    SCOPED_TRACE(c.remaining);
    circuits_->remaining = c.remaining;
    const qint64 id = row(DownloadStatus::downloading);
    createNotifier();
    ASSERT_TRUE(settle());
    // Stored with its error code, in the form the notifier reads back to recognise an open
    // circuit.
    fail(id, DownloadErrorCodeX::toStoredMessage(DownloadErrorCode::circuitBreakerOpen,
                                                 QStringLiteral("Circuit breaker open for example.test")));
    ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->retries().automatic().scheduler().lastDelay(id).has_value(); }));
    // lastDelay() answers in time of the retry clock, so the values are whole seconds although the
    // timers run a thousand times faster.
    EXPECT_EQ(*notifier_->retries().automatic().scheduler().lastDelay(id), c.expected);
    notifier_->dispose();
  }
}

TEST_F(DownloadsNotifierRetryTest, AUserRetryReplacesTheArmedOneAndStartsAtOnce) {
  // Two attempts used, so the next wait is the long one: 120 s, or 120 ms here, which leaves time
  // for the user's retry to come first.
  const qint64 id = row(DownloadStatus::downloading, QStringLiteral("ytdlp"), 2);
  createNotifier();
  ASSERT_TRUE(settle());
  fail(id, kNotifierRetryServerError);
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->retries().automatic().scheduler().hasPendingRetry(id); }));
  // The third attempt waits 120 s on the retry clock.
  EXPECT_EQ(*notifier_->retries().automatic().scheduler().lastDelay(id), std::chrono::seconds(120));
  EXPECT_TRUE(notifier_->retries().hasPendingAutomaticFailureRecovery(id));
  // The timer can be armed before the list shows the failure, so this waits until the user's retry
  // would find a failed row.
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().downloads.first().status == DownloadStatus::failed; }));

  EXPECT_TRUE(testing::awaitTask(notifier_->retries().retryDownloadAccepted(id)));
  EXPECT_FALSE(notifier_->retries().automatic().scheduler().hasPendingRetry(id));
  ASSERT_EQ(retries_->calls.size(), 1);
  EXPECT_TRUE(retries_->calls.first().options.manualRetry);
  drain();
  EXPECT_EQ(retries_->calls.size(), 1) << "the cancelled timer must not fire";
}

TEST_F(DownloadsNotifierRetryTest, RefusalsLeaveTheRowAsItWas) {
  const qint64 id = row(DownloadStatus::failed);
  createNotifier();
  ASSERT_TRUE(settle());

  // A tool install holds the gate.
  core::ProcessAdmissionLeasePtr install = gate_->tryAcquireInstall();
  ASSERT_TRUE(install);
  EXPECT_FALSE(testing::awaitTask(notifier_->retries().retryDownloadAccepted(id)));
  // Released so that the second refusal can come from the vault alone and not from the gate.
  install->release();

  // The vault's reservation cannot be had back.
  vault_->inbox = tempDir().filePath(QStringLiteral("Vault/Inbox"));
  vault_->unlocked = true;
  execWatched(QStringLiteral("UPDATE downloads SET save_path = ?1 WHERE id = ?2"),
              database::sqlArgs(tempDir().filePath(QStringLiteral("Vault/Inbox/x")), id));
  // The list has to show the inbox path first, as the vault is asked only about rows inside its
  // inbox.
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().downloads.first().savePath.contains(QLatin1String("Inbox")); }));
  vault_->manualRefusal = QStringLiteral("vault_capacity_storage_unavailable");
  EXPECT_FALSE(testing::awaitTask(notifier_->retries().retryDownloadAccepted(id)));
  // The caller gets a plain false; the vault's reason is found in the state.
  EXPECT_EQ(notifier_->state().error, QStringLiteral("vault_capacity_storage_unavailable"));

  // Both refusals came before the repository was reached, which is why the row is still failed and
  // no attempt was used.
  EXPECT_TRUE(retries_->calls.isEmpty());
  EXPECT_EQ(statusOf(id), DownloadStatus::failed);
}

TEST_F(DownloadsNotifierRetryTest, AnAutomaticRetryOfAReleasedVaultReservationIsRefused) {
  const qint64 id = row(DownloadStatus::downloading);
  exec(QStringLiteral("UPDATE downloads SET save_path = ?1 WHERE id = ?2"),
       database::sqlArgs(tempDir().filePath(QStringLiteral("Vault/Inbox/x")), id));
  vault_->inbox = tempDir().filePath(QStringLiteral("Vault/Inbox"));
  vault_->unlocked = true;
  // Set apart from manualRefusal: the vault answers differently for a timed retry and for one the
  // user asks for.
  vault_->automaticRefusal = QStringLiteral("vault_reservation_not_retryable");
  createNotifier();
  ASSERT_TRUE(settle());
  fail(id, kNotifierRetryServerError);
  // No caller waits for a timed retry, so its refusal shows as the error in the state.
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().error.has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(notifier_->state().error, QStringLiteral("vault_reservation_not_retryable"));
  EXPECT_TRUE(retries_->calls.isEmpty());
  // Inbox rows are never announced by the queue; the reservation stays for a manual retry.
  EXPECT_TRUE(announced_.isEmpty());
}

TEST_F(DownloadsNotifierRetryTest, VaultInboxDownloadsEndInTheVaultNotInANotice) {
  // Makes the failure below final at once, so its reservation is released without a retry in
  // between.
  settings_.autoRetryEnabled = false;
  vault_->inbox = tempDir().filePath(QStringLiteral("Vault/Inbox"));
  vault_->unlocked = true;
  // Gives each row its own path below the inbox, which is how a download is recognised as the
  // vault's.
  const auto inboxRow = [&](const QString& name) {
    const qint64 id = row(DownloadStatus::downloading);
    exec(QStringLiteral("UPDATE downloads SET save_path = ?1 WHERE id = ?2"),
         database::sqlArgs(tempDir().filePath(QStringLiteral("Vault/Inbox/") + name), id));
    return id;
  };
  const qint64 completes = inboxRow(QStringLiteral("a"));
  const qint64 cancelled = inboxRow(QStringLiteral("b"));
  const qint64 fails = inboxRow(QStringLiteral("c"));
  const qint64 arrivesCompleted = row(DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());
  finish(completes);
  execWatched(QStringLiteral("UPDATE downloads SET status = 'cancelled' WHERE id = ?1"), database::sqlArgs(cancelled));
  fail(fails, kNotifierRetryNotFound);
  // The completed row is ingested; the cancelled and the failed one are released, hence one and
  // two.
  ASSERT_TRUE(pumpUntilTrue([&] { return vault_->ingested.size() == 1 && vault_->released.size() == 2; }));
  EXPECT_EQ(vault_->ingested, QList<qint64>{completes});
  // Compared as sets, because the order of the two releases is not part of the rule.
  EXPECT_EQ(QSet<qint64>(vault_->released.begin(), vault_->released.end()), (QSet<qint64>{cancelled, fails}));
  EXPECT_TRUE(announced_.isEmpty());
  EXPECT_GT(vault_->touches, 0) << "inbox rows keep the unlocked vault awake";

  // A row that shows up already completed is no completion: no notice, no count.
  execWatched(QStringLiteral("DELETE FROM downloads WHERE id = ?1"), database::sqlArgs(arrivesCompleted));
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().downloads.size() == 3; }));
  const qint64 appeared = row(DownloadStatus::completed);
  // Changes no value, but as a watched write it makes the list read the table again and find the
  // new row.
  execWatched(QStringLiteral("UPDATE downloads SET updated_at = updated_at WHERE id = ?1"), database::sqlArgs(appeared));
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().downloads.size() == 4; }));
  drain();
  EXPECT_TRUE(announced_.isEmpty());
}

TEST_F(DownloadsNotifierRetryTest, ARetryWithoutAFreeSlotWaitsAndRunsWhenOneFrees) {
  // The running row fills the single slot, so the retry has nowhere to start.
  settings_.maxConcurrentDownloads = 1;
  const qint64 running = row(DownloadStatus::downloading);
  const qint64 id = row(DownloadStatus::failed);
  createNotifier();
  ASSERT_TRUE(settle());
  // True means accepted, not started: the retry is parked, and the repository has not been called.
  EXPECT_TRUE(testing::awaitTask(notifier_->retries().retryDownloadAccepted(id)));
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().waitingForSlotIds.contains(id); }));
  EXPECT_TRUE(retries_->calls.isEmpty());
  // A parked retry counts as a pending recovery, just as an armed timer does.
  EXPECT_TRUE(notifier_->retries().hasPendingAutomaticFailureRecovery(id));
  // Asking again while it waits changes nothing.
  EXPECT_TRUE(testing::awaitTask(notifier_->retries().retryDownloadAccepted(id)));

  finish(running);
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(id) == DownloadStatus::downloading; }));
  ASSERT_EQ(retries_->calls.size(), 1);
  // The parked retry keeps its options, so it still runs as the user's own, and asking twice did
  // not queue it twice.
  EXPECT_TRUE(retries_->calls.first().options.manualRetry);
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().waitingForSlotIds.isEmpty(); }));
}

TEST_F(DownloadsNotifierRetryTest, ARetryHeldForAnUpdateWaitsAndRunsOnTheNextPass) {
  const qint64 id = row(DownloadStatus::failed);
  createNotifier();
  ASSERT_TRUE(settle());
  retries_->heldForUpdate = true;
  // Being held is no failure to the caller: the retry is parked like one without a slot, so the
  // answer is true.
  EXPECT_TRUE(testing::awaitTask(notifier_->retries().retryDownloadAccepted(id)));
  // The gate is open again by now, so the queue pass replays the parked retry at once.
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(id) == DownloadStatus::downloading; }));
  // The first call was answered with the hold, the second is the replay that started the row.
  EXPECT_EQ(retries_->calls.size(), 2);
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().waitingForSlotIds.isEmpty(); }));
}

TEST_F(DownloadsNotifierRetryTest, TheSameRetryAskedTwiceAtOnceRunsOnce) {
  const qint64 id = row(DownloadStatus::failed);
  createNotifier();
  ASSERT_TRUE(settle());
  // Both calls are made before either is awaited, so the second meets the first still under way.
  QCoro::Task<bool> first = notifier_->retries().retryDownloadAccepted(id);
  QCoro::Task<bool> second = notifier_->retries().retryDownloadAccepted(id);
  const bool a = testing::awaitTask(std::move(first));
  const bool b = testing::awaitTask(std::move(second));
  // One is accepted and the other turned away; which of them wins is left open.
  EXPECT_NE(a, b);
  EXPECT_EQ(retries_->calls.size(), 1);
}

TEST_F(DownloadsNotifierRetryTest, AHalfOpenCircuitLetsOneDueRetryProbeAndHoldsTheOthers) {
  circuits_->circuit = CircuitState::halfOpen;
  const qint64 first = row(DownloadStatus::downloading);
  const qint64 second = row(DownloadStatus::downloading);
  createNotifier();
  ASSERT_TRUE(settle());
  // Without a WHERE clause both rows fail in one statement, so their retries come due together and
  // compete for the probe.
  execWatched(QStringLiteral("UPDATE downloads SET status = 'failed', error_message = ?1"),
              database::sqlArgs(kNotifierRetryServerError));
  // One probes; the other waits 5 s on the retry clock, then probes itself.
  ASSERT_TRUE(pumpUntilTrue([&] { return retries_->calls.size() == 2; }, std::chrono::seconds(5)));
  // Two different ids show that the held row got its turn, not that the first one probed twice.
  EXPECT_NE(retries_->calls.at(0).id, retries_->calls.at(1).id);
  EXPECT_TRUE(QSet<qint64>({first, second}).contains(retries_->calls.at(1).id));

  // A probe that stays busy holds a due retry at most ten times.
  circuits_->probeInFlight = [] { return true; };
  const qint64 third = row(DownloadStatus::downloading);
  execWatched(QStringLiteral("UPDATE downloads SET status = 'downloading' WHERE id = ?1"), database::sqlArgs(third));
  // The notifier must know the row as running before it fails, or the failure would not count as a
  // new one.
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOf(third) == DownloadStatus::downloading && settle(); }));
  fail(third, kNotifierRetryServerError);
  // The usual 30 s and ten holds of 5 s come to 80 s on the retry clock, about 80 ms here, so the
  // limit leaves ample room.
  ASSERT_TRUE(pumpUntilTrue([&] { return retries_->calls.size() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(retries_->calls.last().id, third);
}

TEST_F(DownloadsNotifierRetryTest, AStalledRestartOfARowThatFinishedMeanwhileIsDone) {
  const qint64 id = row(DownloadStatus::downloading);
  // The stop finds the download already completed. Starting it again would throw away a finished
  // result, so the restart reports success without a retry.
  retries_->stopMovesTo = DownloadStatus::completed;
  createNotifier();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(testing::awaitTask(notifier_->restartStalledDownload(id)));
  EXPECT_TRUE(retries_->calls.isEmpty());
  EXPECT_EQ(statusOf(id), DownloadStatus::completed);
}

TEST_F(DownloadsNotifierRetryTest, BulkRetryTakesTheRetryableRowsOneAfterAnother) {
  const qint64 failed = row(DownloadStatus::failed);
  const qint64 cancelled = row(DownloadStatus::cancelled);
  const qint64 completed = row(DownloadStatus::completed);
  // Failed like the first row, but its download method rules out a second run.
  const qint64 oneShot = row(DownloadStatus::failed, QStringLiteral("native_post_once"));
  createNotifier();
  ASSERT_TRUE(settle());
  const auto [accepted, refused] =
      testing::awaitTask(notifier_->retries().bulkRetry({failed, cancelled, completed, oneShot}));
  // The completed row and the one that cannot be repeated are passed over and appear in neither
  // number: four ids give two accepted and none refused.
  EXPECT_EQ(accepted, 2);
  EXPECT_EQ(refused, 0);
  QSet<qint64> retried;
  for (const NotifierRetryCall& call : std::as_const(retries_->calls)) retried.insert(call.id);
  // Compared as a set, so the check says which rows were retried but not in what order.
  EXPECT_EQ(retried, (QSet<qint64>{failed, cancelled}));
}

TEST_F(DownloadsNotifierRetryTest, TheTenthCompletedDownloadRaisesTheRatingTriggerOnce) {
  // Filled before createNotifier(), because the hook passes the store on only if it exists by
  // then. The count starts at 8.
  preferences_ = testing::ratingPreferences(tempDir().path(), 8);
  ASSERT_TRUE(preferences_);
  QList<qint64> ids;
  for (int i = 0; i < 3; ++i) ids.append(row(DownloadStatus::downloading));
  createNotifier();
  ASSERT_TRUE(settle());
  int raised = 0;
  QObject::connect(&notifier_->statusFollowUp(), &DownloadStatusFollowUp::ratingTriggered, [&raised] { ++raised; });
  // Finished one at a time, each drained before the next, so that the completions are counted
  // singly: 9, then 10, which raises the trigger, then a third that must not raise it again.
  for (const qint64 id : ids) {
    finish(id);
    ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().downloads.size() == 3 && statusOf(id) == DownloadStatus::completed; }));
    drain();
  }
  EXPECT_EQ(raised, 1);
  EXPECT_TRUE(notifier_->statusFollowUp().ratingTrigger());
  // Three completions after 8 would make 11. The stored 10 shows that counting stops once the
  // trigger has been raised.
  EXPECT_EQ(preferences_->getInt(QStringLiteral("rating_completed_count")).dataOrThrow(), 10);
  EXPECT_EQ(preferences_->getBool(QStringLiteral("rating_prompt_shown")).dataOrThrow(), true);
}

}  // namespace
}  // namespace app::downloads
