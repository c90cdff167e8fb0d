/*
 * Tests the watcher that checks the feed for fixes to failed downloads, announces them and retries
 * the downloads. The fixture plays the rest of the app through callbacks: publish() sets the next
 * feed, fail() adds a failed download, setFlag() asks to be told about a fix, and the results are
 * read from notices_, lines(), flag() and retried_. Time is now_, shared by the stores, the
 * watcher and its timers. Moving it fires timers at once, but coroutines they start may finish
 * later on the event loop, hence the runUntil calls.
 */
#include "features/incidents/domain/incident_watcher.h"

#include "core/preferences/preference_store.h"
#include "core/support/support_local_store.h"
#include "core/tools/tool_async.h"
#include "features/incidents/domain/incident_feed_notifier.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <QtCore/QFile>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <map>

namespace app::incidents {
namespace {

using namespace std::chrono_literals;
using downloads::DownloadStatus;
using nlohmann::ordered_json;
using ::app::testing::awaitTask;


// Timers on a clock the test moves: `advance` fires every timer that falls due, in time order.
class SteppedTimers final : public IncidentTimers {
 public:
  // The clock belongs to the fixture and is shared, so firing a timer also moves the time the
  // watcher and the stores read.
  explicit SteppedTimers(IncidentTime* now) : now_(now) {}
  Id start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    const Id id = next_++;
    due_.emplace(id, Entry{*now_ + delay, std::move(fire)});
    return id;
  }
  // Cancelling an id that has already fired or was never given does nothing.
  void cancel(Id id) override { due_.erase(id); }

  void advance(std::chrono::microseconds by) {
    const IncidentTime until = *now_ + by;
    for (;;) {
      // The search starts again after each timer, because a callback may start or cancel others;
      // one started on the way still fires if it falls due before the end. A timer due exactly at
      // the end fires too, and of two due together the one started first goes first, as the map is
      // ordered by id.
      auto next = std::min_element(due_.begin(), due_.end(), [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
      if (next == due_.end() || next->second.at > until) break;
      *now_ = std::max(*now_, next->second.at);
      // The callback is moved out and its entry removed before the call, since the callback may
      // itself change the map and a timer fires just once.
      std::function<void()> fire = std::move(next->second.fire);
      due_.erase(next);
      fire();
    }
    *now_ = until;
  }
  std::size_t pending() const { return due_.size(); }

 private:
  struct Entry {
    IncidentTime at;
    std::function<void()> fire;
  };
  IncidentTime* now_;
  std::map<Id, Entry> due_;
  Id next_ = 1;
};

// What a test needs of a shown notification; onAction lets it press a button by index, after the
// notification is out.
struct Notice {
  QString identifier;
  QString title;
  QStringList actions;
  std::function<void(int)> onAction;
};

class IncidentWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = awaitTask(preferences::PreferenceStore::open({dir_.filePath(QStringLiteral("preferences.json"))}));
    ASSERT_TRUE(opened.isSuccess());
    preferences_ = opened.dataOrThrow();
    // The support store and the feed share one preference store and one clock, as the watcher
    // compares times from both.
    support_ = std::make_unique<support::SupportLocalNotifier>(std::make_shared<support::SupportLocalRepository>(preferences_),
                                                               std::make_shared<support::ConversationDeletedHooks>(),
                                                               [this] { return now_; });
    feed_ = std::make_unique<IncidentFeedNotifier>(
        [this]() -> QCoro::Task<core::Result<ordered_json>> {
          ++fetches_;
          if (holdFetch_) {
            auto gate = std::make_shared<core::tools_detail::SharedOutcome<bool>>();
            fetchGate_ = gate;
            co_await gate->wait();
          }
          // The feed is read after the gate, so a held fetch answers with whatever publish() set
          // last before its release.
          co_return core::Result<ordered_json>::success(feedJson_);
        },
        preferences_, [](bool) {}, [this] { return now_; });
  }

  // Writes still on their way land before the folder goes.
  void TearDown() override { awaitTask(preferences_->setBool(QStringLiteral("flush"), true)); }

  // Builds a watcher whose dependencies all lead back to the fixture, so it must be destroyed
  // first. The tests see to that by holding it in a local variable.
  std::unique_ptr<IncidentWatcher> watcher() {
    IncidentWatcher::Dependencies deps;
    deps.support = support_.get();
    deps.feed = feed_.get();
    deps.messagesEnabled = [this] { return messagesOn_; };
    deps.failedRows = [this] {
      QList<FailedRow> rows;
      for (const FailedRow& row : rows_) {
        // A row counts as failed by its current status. Changing statuses_ is therefore enough to
        // make a failure disappear, without touching rows_.
        if (statuses_.value(row.id.toLongLong()) == DownloadStatus::failed) rows.append(row);
      }
      return rows;
    };
    deps.downloadStatus = [this](qint64 id) -> std::optional<DownloadStatus> {
      if (!statuses_.contains(id)) return std::nullopt;
      return statuses_.value(id);
    };
    // Copies: a member named in co_return would be moved out of the fixture.
    deps.installedEngine = [this]() -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> version = installed_;
      co_return version;
    };
    deps.installableEngine = [this]() -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> version = installable_;
      co_return version;
    };
    deps.updateEngine = [this]() -> QCoro::Task<void> {
      ++updates_;
      // Without updateTo_ the update runs and is counted but leaves the version as it was, which
      // is how a test gets an update that falls short.
      if (updateTo_) installed_ = updateTo_;
      co_return;
    };
    deps.pythonPath = [this] { return pythonPath_; };
    deps.notificationsEnabled = [] { return true; };
    deps.notify = [this](QString identifier, QString title, QString, QStringList actions, std::function<void(int)> onAction,
                         std::function<void()>) -> QCoro::Task<bool> {
      notices_.append(Notice{identifier, title, actions, onAction});
      co_return true;
    };
    deps.showWindow = [this] { ++windowShown_; };
    deps.openMessagesPanel = [this] { ++panelOpened_; };
    deps.retry = [this](qint64 id) -> QCoro::Task<bool> {
      retried_.append(id);
      const auto planned = outcomes_.find(id);
      // A download with no planned outcome is refused: retry answers false and its status stays
      // failed.
      if (planned == outcomes_.end() || !planned->second) co_return false;  // refused
      statuses_[id] = DownloadStatus::queued;
      const DownloadStatus end = *planned->second ? DownloadStatus::completed : DownloadStatus::failed;
      if (!neverFinish_) {
        // The end comes through the event loop, so retry first returns true with the download
        // queued, as a real one would. The status is set before noteDownloadsChanged(), which
        // prompts the watcher to look at it.
        QTimer::singleShot(0, [this, id, end] {
          statuses_[id] = end;
          if (current_) current_->noteDownloadsChanged();
        });
      }
      co_return true;
    };
    deps.clock = [this] { return now_; };
    auto timers = std::make_unique<SteppedTimers>(&now_);
    // The raw pointer is taken before ownership moves into the watcher; it is valid only as long
    // as that watcher lives.
    timers_ = timers.get();
    deps.timers = std::move(timers);
    deps.notificationDelaySeconds = [this] { return delaySeconds_; };
    auto made = std::make_unique<IncidentWatcher>(std::move(deps));
    current_ = made.get();
    return made;
  }

  void publish(const std::string& engineMin, std::optional<std::string> pythonMin = std::nullopt,
               std::optional<std::string> reopenedAt = std::nullopt) {
    // The fix is dated 08:00 and the incident 07:00, between the flag at 06:00 and the clock at
    // 09:00 on the same day, so by default the flag has a published fix waiting.
    ordered_json fix{{"platform", "macos"}, {"engine_min", engineMin}, {"at", "2027-01-15T08:00:00Z"}};
    if (pythonMin) fix["python_min"] = *pythonMin;
    ordered_json incident{{"id", "yt-bot"}, {"site", "youtube"}, {"error_code", "botWall"}, {"state", "fixed"},
                          {"published_at", "2027-01-15T07:00:00Z"}, {"last_update_at", "2027-01-15T08:00:00Z"},
                          {"fixed", {fix}}};
    if (reopenedAt) incident["reopened_at"] = *reopenedAt;
    // The braces around the single incident make it a one-element list, which is the shape the
    // feed expects.
    feedJson_ = ordered_json{{"incidents", {incident}}};
  }

  // Adds no failure facts, so nothing says which engine the download failed with and the fix is
  // taken to apply to it.
  void fail(qint64 id, IncidentTime at) {
    rows_.append(FailedRow{QString::number(id), QStringLiteral("youtube"), QStringLiteral("botWall"), at});
    statuses_[id] = DownloadStatus::failed;
  }

  void setFlag() {
    // An ASSERT inside a helper leaves the helper, not the test, so a failure here is reported but
    // the test goes on.
    ASSERT_TRUE(awaitTask(support_->setFlag({QStringLiteral("youtube"), QStringLiteral("botWall"), flagAt_, {}, {}, {}, {}})));
  }

  std::optional<support::TellMeFlag> flag() const {
    for (const support::TellMeFlag& one : support_->state().flags) {
      if (one.key() == QLatin1String("youtube|botWall")) return one;
    }
    return std::nullopt;
  }

  // Writes each line as its kind followed by its arguments, such as "retryOutcome count=2
  // total=3", so a test can compare the whole conversation as text.
  QStringList lines() const {
    QStringList kinds;
    for (const support::LocalLine& line : support_->state().lines) {
      QString text = support::localLineKindName(line.kind);
      for (auto it = line.args.cbegin(); it != line.args.cend(); ++it) text += QLatin1Char(' ') + it.key() + QLatin1Char('=') + it.value();
      kinds.append(text);
    }
    return kinds;
  }

  // Runs a tick to its end (timers fire only when the test advances them).
  void tickNow(IncidentWatcher& watcher) { awaitTask(watcher.tick()); }

  // Declared first so that it is destroyed last, after the stores that write into the folder.
  testing::TempDir dir_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::unique_ptr<support::SupportLocalNotifier> support_;
  std::unique_ptr<IncidentFeedNotifier> feed_;
  IncidentWatcher* current_ = nullptr;
  SteppedTimers* timers_ = nullptr;
  // The flag is set early on 2027-01-15; the fix comes out later that morning.
  IncidentTime flagAt_ = incidentTimeOf(QDateTime::fromString(QStringLiteral("2027-01-15T06:00:00Z"), Qt::ISODate));
  IncidentTime now_ = incidentTimeOf(QDateTime::fromString(QStringLiteral("2027-01-15T09:00:00Z"), Qt::ISODate));
  ordered_json feedJson_ = ordered_json{{"incidents", ordered_json::array()}};
  bool holdFetch_ = false;
  std::shared_ptr<core::tools_detail::SharedOutcome<bool>> fetchGate_;
  int fetches_ = 0;
  bool messagesOn_ = true;
  QList<FailedRow> rows_;
  QHash<qint64, DownloadStatus> statuses_;
  // For each download id, true ends the retry as completed and false as failed.
  std::map<qint64, std::optional<bool>> outcomes_;  // none: the retry is refused
  bool neverFinish_ = false;
  // Meets a fix that asks for 2027.01.01 but not one that asks for 2027.02.01; the tests choose
  // between the two cases through publish().
  std::optional<QString> installed_ = QStringLiteral("2027.01.10");
  std::optional<QString> installable_;
  std::optional<QString> updateTo_;
  int updates_ = 0;
  std::optional<QString> pythonPath_;
  QList<Notice> notices_;
  QList<qint64> retried_;
  int windowShown_ = 0;
  int panelOpened_ = 0;
  int delaySeconds_ = 700;
};

TEST_F(IncidentWatcherTest, TicksAMinuteAfterStartThenEveryHalfHourAndStartRestartsTheWait) {
  // A tick with neither flags nor failures does not fetch, so one failure is needed to make the
  // ticks countable.
  fail(1, flagAt_);
  auto watching = watcher();
  watching->start();
  timers_->advance(59s);
  EXPECT_EQ(fetches_, 0);
  // The second start comes at 59 s and begins the minute anew. Had the first wait survived, a
  // fetch would show within the next 59 s.
  watching->start();
  timers_->advance(59s);
  EXPECT_EQ(fetches_, 0);
  timers_->advance(1s);
  // The tick must have ended before the clock moves on, because a tick that starts while another
  // runs does nothing.
  ASSERT_TRUE(testing::runUntil([&] { return fetches_ == 1 && !watching->isTicking(); }, 10s));
  timers_->advance(1799s);
  EXPECT_EQ(fetches_, 1);
  timers_->advance(1s);
  ASSERT_TRUE(testing::runUntil([&] { return fetches_ == 2; }, 10s));
  watching->dispose();
  // Three whole periods pass after dispose() without a fetch, so no timer is left that would start
  // another tick.
  timers_->advance(kWatcherPeriod * 3);
  EXPECT_EQ(fetches_, 2);
}

TEST_F(IncidentWatcherTest, NothingRunsWithoutWorkWithoutMessagesOrWhileATickRuns) {
  auto watching = watcher();
  tickNow(*watching);
  EXPECT_EQ(fetches_, 0);  // neither flags nor failures
  fail(1, flagAt_);
  messagesOn_ = false;
  tickNow(*watching);
  EXPECT_EQ(fetches_, 0);
  messagesOn_ = true;
  holdFetch_ = true;
  // The tick runs at once as far as the held fetch and stays there, which leaves the watcher
  // ticking while the next call is made.
  auto first = watching->tick();
  EXPECT_TRUE(watching->isTicking());
  tickNow(*watching);
  EXPECT_EQ(fetches_, 1);
  fetchGate_->complete(true);
  awaitTask(std::move(first));
  EXPECT_FALSE(watching->isTicking());
}

TEST_F(IncidentWatcherTest, AReadyFixIsAnnouncedOnceWithTwoActionsAfterItsDelay) {
  publish("2027.01.01");
  fail(1, flagAt_);
  setFlag();
  auto watching = watcher();
  tickNow(*watching);
  EXPECT_EQ(flag()->incidentId, QStringLiteral("yt-bot"));
  EXPECT_TRUE(watching->isNotificationScheduled(QStringLiteral("youtube|botWall")));
  // The second tick finds the notice already scheduled. If it started the wait again or added
  // another, the count of one after 700 s would not hold.
  tickNow(*watching);  // scheduled once only
  timers_->advance(699s);
  EXPECT_TRUE(notices_.isEmpty());
  timers_->advance(1s);
  ASSERT_TRUE(testing::runUntil([&] { return !notices_.isEmpty(); }, 10s));
  ASSERT_EQ(notices_.size(), 1);
  EXPECT_EQ(notices_[0].identifier, QStringLiteral("messages-fix-youtube|botWall"));
  EXPECT_EQ(notices_[0].actions.size(), 2);
  EXPECT_TRUE(flag()->notifiedAt);
  EXPECT_EQ(lines(), QStringList{QStringLiteral("fixReady")});

  // The notice has been recorded in the flag, so neither this tick nor the longest possible delay
  // brings a second one.
  tickNow(*watching);
  timers_->advance(kMaxNotificationDelaySeconds * 1s);
  EXPECT_EQ(notices_.size(), 1);

  // Reopened after the notice: the flag is armed again and a new notice follows.
  publish("2027.01.01", std::nullopt, "2027-01-16T00:00:00Z");
  // The notice went out at about 09:11 on the 15th. A day later the clock is past the reopening at
  // midnight, which itself lies after the notice, and that order is what arms the flag again.
  now_ += 24h;
  tickNow(*watching);
  EXPECT_TRUE(watching->isNotificationScheduled(QStringLiteral("youtube|botWall")));
  timers_->advance(kMaxNotificationDelaySeconds * 1s);
  ASSERT_TRUE(testing::runUntil([&] { return notices_.size() == 2; }, 10s));
}

TEST_F(IncidentWatcherTest, AFlagWhoseFailuresAreGoneBeforeTheNoticeIsRemoved) {
  publish("2027.01.01");
  fail(1, flagAt_);
  setFlag();
  auto watching = watcher();
  tickNow(*watching);
  // The download succeeds after the notice was scheduled but before it is due. The failures are
  // looked at again when the timer fires, and with none left the flag goes and nothing is shown.
  statuses_[1] = DownloadStatus::completed;
  timers_->advance(kMaxNotificationDelaySeconds * 1s);
  ASSERT_TRUE(testing::runUntil([&] { return !flag(); }, 10s));
  EXPECT_TRUE(notices_.isEmpty());
}

TEST_F(IncidentWatcherTest, FixesThatCannotApplyHereWaitOrSayWhy) {
  struct Case {
    const char* name;
    std::string engineMin;
    std::optional<std::string> pythonMin;
    std::optional<QString> installable;
    QByteArray pythonSays;  // empty: no Python under the engine
    // When true, the failure is dated 09:00, after the fix at 08:00, with engine 2027.01.10, which
    // already meets the minimum. The fix evidently does not help that download, so it must not be
    // announced.
    bool failedWithFixedEngine;
    bool scheduled;
    QStringList lines;
  } cases[] = {
      {"an engine not yet out", "2027.02.01", std::nullopt, std::nullopt, {}, false, false, {}},
      {"an engine to install", "2027.02.01", std::nullopt, QStringLiteral("2027.02.03"), {}, false, true, {}},
      {"Python too old", "2027.01.01", "3.10", std::nullopt, "Python 3.9.6\n", false, false,
       {QStringLiteral("pythonTooOld version=3.10")}},
      {"Python new enough", "2027.01.01", "3.10", std::nullopt, "Python 3.11.2\n", false, true, {}},
      {"Python of unreadable version", "2027.01.01", "3.10", std::nullopt, "no version here\n", false, true, {}},
      {"every failure happened with the fixed engine", "2027.01.01", std::nullopt, std::nullopt, {}, true, false, {}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    // The cases share the fixture's stores, so rows, statuses, the flag and the conversation are
    // all reset, or lines from one case would show up in the next.
    rows_.clear();
    statuses_.clear();
    awaitTask(support_->removeFlag(QStringLiteral("youtube|botWall")));
    awaitTask(support_->clearConversation());
    publish(one.engineMin, one.pythonMin);
    installable_ = one.installable;
    fail(1, flagAt_);
    if (one.failedWithFixedEngine) {
      support::FailureFacts facts;
      facts.id = QStringLiteral("1");
      facts.at = now_;
      facts.engine = QStringLiteral("2027.01.10");
      rows_.front().at = now_;
      awaitTask(support_->recordFailure(facts));
    }
    pythonPath_.reset();
    if (!one.pythonSays.isEmpty()) {
      // A stand-in Python that answers its version on standard error, as old ones do.
      const QString path = dir_.filePath(QStringLiteral("python-%1").arg(&one - cases));
      QFile script(path);
      ASSERT_TRUE(script.open(QIODevice::WriteOnly));
      // The shell's printf turns the written \n back into a line end, so the script prints "Python
      // 3.9.6" and a line break. It goes to standard error, and the version must be found there as
      // well.
      script.write("#!/bin/sh\nprintf '" + one.pythonSays.trimmed() + "\\n' >&2\n");
      // Closing writes the buffered text to disk; the file must be complete before the watcher
      // runs it.
      script.close();
      script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
      pythonPath_ = path;
    }
    setFlag();
    auto watching = watcher();
    tickNow(*watching);
    EXPECT_EQ(watching->isNotificationScheduled(QStringLiteral("youtube|botWall")), one.scheduled);
    EXPECT_EQ(lines(), one.lines);
    // In this table the flag is marked as notified exactly when a line was written. For a Python
    // that is too old the user is told in the conversation, with no notification scheduled.
    EXPECT_EQ(flag()->notifiedAt.has_value(), !one.lines.isEmpty());
  }
}

TEST_F(IncidentWatcherTest, AFlagRunsOutAfterAWeekWithoutNews) {
  fail(1, flagAt_);
  setFlag();
  auto watching = watcher();
  // Seven days to the instant is already too long. The flag is kept with its expiry time, which is
  // why the second tick does not write the line again.
  now_ = flagAt_ + 24h * 7;
  tickNow(*watching);
  EXPECT_TRUE(flag()->expiredAt);
  EXPECT_EQ(lines(), QStringList{QStringLiteral("flagExpired")});
  tickNow(*watching);
  EXPECT_EQ(lines().size(), 1);
}

TEST_F(IncidentWatcherTest, TryAgainRetriesOneAtATimeAndWritesTheOutcome) {
  struct Case {
    const char* name;
    // The outcomes belong to downloads 1, 2 and 3 in that order. A failure of the first ends the
    // series, giving count=0 of 3, while a failure in the middle does not: the third is still
    // tried and the count is 2. A refused first retry ends it without any line.
    std::vector<std::optional<bool>> outcomes;
    QList<qint64> retried;
    QStringList lines;
    bool flagKept;
    bool failedHere;
  } cases[] = {
      {"the first fails", {false, true, true}, {1}, {QStringLiteral("retryOutcome count=0 total=3"), QStringLiteral("fixFailedHere")},
       true, true},
      {"one in the middle fails", {true, false, true}, {1, 2, 3},
       {QStringLiteral("retryOutcome count=2 total=3"), QStringLiteral("fixFailedHere")}, true, true},
      {"all succeed", {true, true, true}, {1, 2, 3},
       {QStringLiteral("retryOutcome count=3 total=3"), QStringLiteral("stuckApology minutes=180")}, false, false},
      {"the first is refused", {std::nullopt, true, true}, {1}, {}, true, false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    rows_.clear();
    statuses_.clear();
    retried_.clear();
    panelOpened_ = 0;
    awaitTask(support_->clearConversation());
    publish("2027.01.01");
    // Failures listed newest first; the series goes oldest first.
    fail(3, flagAt_ + 2min);
    fail(2, flagAt_ + 1min);
    fail(1, flagAt_);
    outcomes_ = {{1, one.outcomes[0]}, {2, one.outcomes[1]}, {3, one.outcomes[2]}};
    setFlag();
    auto watching = watcher();
    // No tick has run, so the published feed has to be loaded here. It is forced because the clock
    // does not move between cases and the feed's throttle would otherwise hold the fetch back.
    awaitTask(feed_->refresh(true));
    awaitTask(watching->tryAgain(QStringLiteral("youtube"), QStringLiteral("botWall")));
    EXPECT_EQ(retried_, one.retried);
    EXPECT_EQ(lines(), one.lines);
    EXPECT_EQ(flag().has_value(), one.flagKept);
    // failedHereAt marks a flag whose fix did not work on this device. A refusal says nothing
    // about the fix and leaves it unset.
    EXPECT_EQ(flag() && flag()->failedHereAt, one.failedHere);
    EXPECT_EQ(panelOpened_, one.failedHere ? 1 : 0);
    EXPECT_FALSE(watching->isTryingAgain(QStringLiteral("youtube|botWall")));
  }
}

TEST_F(IncidentWatcherTest, TryAgainUpdatesTheEngineFirstAndStopsWhenTheUpdateFallsShort) {
  publish("2027.02.01");
  fail(1, flagAt_);
  outcomes_ = {{1, true}};
  setFlag();
  auto watching = watcher();
  awaitTask(feed_->refresh(true));
  // The installed 2027.01.10 is below the required 2027.02.01, so an update is tried. It changes
  // nothing, and no download is retried with an engine known to be too old.
  awaitTask(watching->tryAgain(QStringLiteral("youtube"), QStringLiteral("botWall")));
  EXPECT_EQ(updates_, 1);
  EXPECT_TRUE(retried_.isEmpty());
  EXPECT_TRUE(lines().isEmpty());

  updateTo_ = QStringLiteral("2027.02.01");
  // The flag and the failure are still there after the first attempt, so the same call can be made
  // again, now with an update that reaches the minimum.
  awaitTask(watching->tryAgain(QStringLiteral("youtube"), QStringLiteral("botWall")));
  EXPECT_EQ(updates_, 2);
  EXPECT_EQ(retried_, QList<qint64>{1});
  ASSERT_FALSE(lines().isEmpty());
  EXPECT_EQ(lines().front(), QStringLiteral("engineUpdated version=2027.02.01"));
}

TEST_F(IncidentWatcherTest, TheNoticesFirstActionTwiceRunsOneSeriesThatWaitsAtMost900Seconds) {
  publish("2027.01.01");
  fail(1, flagAt_);
  fail(2, flagAt_ + 1min);
  outcomes_ = {{1, true}, {2, true}};
  neverFinish_ = true;
  setFlag();
  auto watching = watcher();
  tickNow(*watching);
  timers_->advance(kMaxNotificationDelaySeconds * 1s);
  ASSERT_TRUE(testing::runUntil([&] { return !notices_.isEmpty(); }, 10s));
  // The action returns nothing to await, so the series runs on by itself. The second press arrives
  // while the first series is under way and must not start another.
  notices_[0].onAction(0);
  notices_[0].onAction(0);
  ASSERT_TRUE(testing::runUntil([&] { return !retried_.isEmpty(); }, 10s));
  EXPECT_TRUE(watching->isTryingAgain(QStringLiteral("youtube|botWall")));
  EXPECT_EQ(retried_, QList<qint64>{1});
  // The wait is measured on the watcher's own timers. One second before the limit the series still
  // holds its place, and at the limit it gives up on the download, which stays queued.
  timers_->advance(kRetryWaitLimit - 1s);
  EXPECT_TRUE(watching->isTryingAgain(QStringLiteral("youtube|botWall")));
  timers_->advance(1s);
  ASSERT_TRUE(testing::runUntil([&] { return !watching->isTryingAgain(QStringLiteral("youtube|botWall")); }, 10s));
  // A retry that never finished counts as nothing: no outcome line, the next one is not tried.
  EXPECT_EQ(retried_, QList<qint64>{1});
  EXPECT_EQ(lines(), QStringList{QStringLiteral("fixReady")});
  EXPECT_GE(windowShown_, 1);
}

TEST_F(IncidentWatcherTest, AWatcherThatEndsMidSeriesLeavesNothingRunning) {
  publish("2027.01.01");
  fail(1, flagAt_);
  outcomes_ = {{1, true}};
  neverFinish_ = true;
  setFlag();
  auto watching = watcher();
  bool ended = false;
  // The watcher and the flag are passed as arguments because a coroutine copies its parameters
  // into its own frame, where they stay valid while it is suspended.
  const auto run = [](IncidentWatcher* one, bool* done) -> QCoro::Task<void> {
    co_await one->tryAgain(QStringLiteral("youtube"), QStringLiteral("botWall"));
    *done = true;
  };
  auto series = run(watching.get(), &ended);
  ASSERT_TRUE(testing::runUntil([&] { return !retried_.isEmpty(); }, 10s));
  tickNow(*watching);  // a notice timer is armed too
  // The series is waiting for a download that will never finish. Destroying the watcher must wake
  // it and let it end; otherwise the await below would hang.
  watching.reset();
  // Both pointers led to the watcher just destroyed, and the timers went with it.
  current_ = nullptr;
  timers_ = nullptr;
  awaitTask(std::move(series));
  EXPECT_TRUE(ended);
}

TEST(IncidentWatcherPythonTest, TheVersionIsTheFirstPythonNumberInTheOutput) {
  EXPECT_EQ(IncidentWatcher::pythonVersionIn(QStringLiteral("Python 3.12.1\n")), QStringLiteral("3.12.1"));
  // The version may stand anywhere in the output, as long as it follows the word "Python" and a
  // space; "python3.11" gives no result.
  EXPECT_EQ(IncidentWatcher::pythonVersionIn(QStringLiteral("[debug] Python 3.9.6 (CPython)")), QStringLiteral("3.9.6"));
  EXPECT_FALSE(IncidentWatcher::pythonVersionIn(QStringLiteral("python3.11")));
}

}  // namespace
}  // namespace app::incidents
