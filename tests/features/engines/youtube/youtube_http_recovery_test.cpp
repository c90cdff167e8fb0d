/*
 * Runs YouTubeHttpRecovery against scripted yt-dlp attempts and checks which recovery step follows
 * each failure, what reaches the listener and what stays on disk. The fixture builds a request
 * whose callbacks record their arguments and work on real folders under a temporary directory.
 * Each launch takes the next Script, play turns it into an event stream, and collectRecovery
 * drains the run while the test waits for its end. Spent strategies live in one JSON file per
 * download id, so loops that need an unspent budget take a new id for each case. The wait before a
 * relaunch is zero unless a test changes it.
 */
#include "features/engines/youtube/youtube_http_recovery.h"

#include "core/logging/app_logger.h"
#include "features/engines/public/youtube/youtube_attempt_policy.h"
#include "features/engines/ytdlp/ytdlp_run_test_support.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace app::engines {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;
using Strategy = YouTubeRecoveryStrategy;

// One scripted process attempt: its events, then the error it ends with (held back by the run).
struct Script {
  QList<YtDlpProgressEvent> events;
  // Without an error and without hang the stream simply stops after its events, which the tests
  // use for an attempt that did not fail.
  std::optional<YtDlpException> error;
  // The launcher moves the download to this folder (inside the workspace root) before anything else.
  std::optional<QString> moveTo;
  // The attempt never ends by itself: it waits for the run to be stopped.
  bool hang = false;
};

// The arguments of one launcher call, in call order. Entry 0 is the original attempt, so the
// launch made by strategy i is entry i + 1.
struct LaunchCall {
  std::optional<QString> tempDir;
  std::optional<YouTubeAttempt> attempt;
  bool isRelaunch = false;
  int processAttemptIndex = 0;
};

// The default message mentions a 403, but the type is unknown and no flag is set. A failure built
// this way is not a media 403 until its details say so.
YtDlpException failure(
    QVariantMap details, YtDlpErrorType type = YtDlpErrorType::unknown,
    const QString& message = QStringLiteral("ERROR: unable to download video data: HTTP Error 403")) {
  return YtDlpException{type, message, std::move(details)};
}

YtDlpException media403(QVariantMap extra = {}) {
  // The value must be the boolean true. The same key holding the text "true" is not accepted as a
  // media 403, as the terminal test shows.
  extra.insert(QStringLiteral("media_download_http_403"), true);
  return failure(std::move(extra));
}

// With these four flags and media present, a refresh comes before a restart. With media but
// without them, the refresh is skipped.
QVariantMap resumableDetails() {
  return {{QStringLiteral("youtube_identity_sidecar_valid"), true},
          {QStringLiteral("youtube_recovery_checkpoint_valid"), true},
          {QStringLiteral("youtube_recovery_receipt_valid"), true},
          {QStringLiteral("youtube_locator_refresh_eligible"), true}};
}

// The percentage is fixed, so tests vary only the byte count. Bytes above zero count as media even
// when the folder holds no file.
YtDlpProgressEvent progress(qint64 bytes) {
  YtDlpProgress value;
  value.progress = 10.0;
  value.downloadedBytes = bytes;
  return YtDlpProgressUpdate{value};
}

// Wraps a value in a task for callbacks that must return one. The parameter is taken by value
// because the coroutine frame then owns it, whatever happens to the caller's variable.
template <typename T>
QCoro::Task<T> ready(T value) {
  co_return value;
}

QCoro::Task<void> done() { co_return; }

QCoro::Task<qint64> measured(qint64 bytes, bool fails) {
  // Thrown inside a coroutine, the exception is stored in the task and reaches the caller when it
  // awaits the result, not when it calls the function.
  if (fails) throw std::runtime_error("cannot measure");
  co_return bytes;
}

YtDlpProgressEvent completion() { return YtDlpDownloadComplete{QStringLiteral("/out/video.mp4")}; }

// Replays one script in a fixed order: the folder move, the events, then either the hang or the
// error. All parameters are by value, because the generator outlives the launcher call that
// created it.
QCoro::AsyncGenerator<YtDlpProgressEvent> play(Script script,
                                               YouTubeHttpRecovery::TempDirectoryCallback onTempDirectory,
                                               std::shared_ptr<bool> released) {
  if (script.moveTo) {
    QDir().mkpath(*script.moveTo);
    // The move is awaited before the first event goes out, so the run already knows the new folder
    // when an error arrives and has to discard something.
    QCoro::Task<void> telling = onTempDirectory(*script.moveTo);
    co_await std::move(telling);
  }
  for (YtDlpProgressEvent& event : script.events) co_yield std::move(event);
  if (script.hang) {
    // Stands in for a process that only ends when the engine stops it.
    while (!*released) {
      // Sleeping between checks gives the thread back to the event loop, so the test body can go
      // on and set the flag this loop waits for.
      QCoro::Task<void> pausing = QCoro::sleepFor(5ms);
      co_await std::move(pausing);
    }
    // A released script ends with its own cancelled event and returns here, so an error set on a
    // hanging script would not be sent.
    YtDlpProgressEvent stopped = YtDlpDownloadCancelled{};
    co_yield std::move(stopped);
    co_return;
  }
  // The error travels as an ordinary last event. A launcher that really throws is covered by the
  // generator below.
  if (script.error) {
    YtDlpProgressEvent error = YtDlpDownloadError{*script.error};
    co_yield std::move(error);
  }
}

// The co_return after the throw is never reached, but it makes the function a coroutine. The
// exception therefore comes out when the stream is read, not from the launcher call.
QCoro::AsyncGenerator<YtDlpProgressEvent> throwing() {
  throw std::runtime_error("launcher broke");
  co_return;
}

// Reads a whole stream, keeping an exception that ends it.
struct RecoveryEvents {
  QList<YtDlpProgressEvent> events;
  std::optional<std::string> exception;
  bool ended = false;

  // Gives null both for an empty list and for a last event of another type. The pointer refers
  // into the list, so it is valid only while the events stay alive and unchanged.
  template <typename E>
  const E* lastAs() const {
    return events.isEmpty() ? nullptr : std::get_if<E>(&events.back());
  }
};

// Returns as soon as the stream first suspends, usually before it has ended. The result is shared
// between the caller and the reading coroutine, so neither depends on the other living longer.
std::shared_ptr<RecoveryEvents> collectRecovery(QCoro::AsyncGenerator<YtDlpProgressEvent> stream) {
  auto collected = std::make_shared<RecoveryEvents>();
  // The lambda captures nothing on purpose. Its object is destroyed at the end of this statement,
  // and captures would go with it, while parameters are kept in the coroutine frame.
  [](QCoro::AsyncGenerator<YtDlpProgressEvent> generator, std::shared_ptr<RecoveryEvents> out) -> QCoro::Task<void> {
    try {
      auto it = co_await generator.begin();
      while (it != generator.end()) {
        // The event is copied before the iterator advances, because advancing resumes the producer
        // and ends the life of the yielded value.
        out->events.append(*it);
        co_await ++it;
      }
    } catch (const std::exception& error) {
      out->exception = error.what();
    }
    // Reached after a normal end and after an exception alike, so a test waiting for this flag
    // does not hang when a run fails.
    out->ended = true;
  }(std::move(stream), collected);
  return collected;
}

// Holds the real folders, the scripts still to be played and a record of every callback. The
// request's callbacks capture this object, so a run has to finish before the test body returns.
class YouTubeHttpRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    // The state folder is not created here. Runs that start without it show that the recovery
    // creates it when it saves.
    stateDir_ = temp_.filePath(QStringLiteral("support/youtube_recovery"));
    workRoot_ = temp_.filePath(QStringLiteral("work"));
    QDir().mkpath(workRoot_);
    tempDir_ = makeWorkspace(QStringLiteral("%1_abc").arg(kId));
    policy_.emplace(YouTubeAttemptPolicy::builtin(QStringLiteral("unknown")));
    firstAttempt_ = policy_->initialAttempt(false);
    // The attempt that a signed-in session would use. It is handed out only while loginAvailable_
    // is true, so a test can tell a login switch from a plain relaunch.
    otherAttempt_ = policy_->recoveryAttempt(YouTubeAuthMode::authenticated, false);
    recovery_ = makeRecovery();
    activityConnection_ = QObject::connect(&YouTubeRecoveryActivity::instance(), &YouTubeRecoveryActivity::changed,
                                           [this](const QMap<qint64, int>& state) { activityHistory_.append(state); });
  }

  // The activity object is shared by the whole process and outlives the fixture. Without the
  // disconnect, a later change would call a lambda whose captured fixture is gone.
  void TearDown() override { QObject::disconnect(activityConnection_); }

  // The delay and the switch are captured as shared pointers and read at each call, so a test can
  // change them after SetUp has built the recovery. Two objects made here use the same state
  // folder, which is how a test imitates an application restart.
  std::unique_ptr<YouTubeHttpRecovery> makeRecovery() {
    const QString stateDir = stateDir_;
    const auto delay = delay_;
    const auto switchOff = switchOff_;
    return std::make_unique<YouTubeHttpRecovery>([stateDir] { return stateDir; }, [delay] { return *delay; },
                                                 [switchOff] { return *switchOff; });
  }

  // An empty partial writes no file, so the folder measures zero bytes and counts as having no
  // media. The text "partial" would measure 7 bytes.
  QString makeWorkspace(const QString& name, const QByteArray& partial = {}) const {
    const QString folder = QDir(workRoot_).filePath(name);
    QDir().mkpath(folder);
    if (!partial.isEmpty()) {
      QFile file(QDir(folder).filePath(QStringLiteral("video.f137.mp4.part")));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      // The QFile closes at the end of this block, which flushes the bytes before anyone measures
      // the folder.
      file.write(partial);
    }
    return folder;
  }

  // A request whose launcher plays `scripts_` in order; collaborators work on real folders.
  YouTubeHttpRecovery::RunRequest request(qint64 id = kId) {
    // Plain fields are copied now, so a test must set tempDir_ before calling this. The callbacks
    // read scripts_ and the boolean switches only when they run.
    YouTubeHttpRecovery::RunRequest made;
    made.attempt = firstAttempt_;
    made.downloadId = id;
    // Starting at 4 instead of 0 shows that relaunches count on from the caller's index: the first
    // relaunch is 5, the next 6.
    made.processAttemptIndex = 4;
    made.url = url_;
    made.existingTempDir = tempDir_;
    made.launch = [this](std::optional<QString> tempDir, std::optional<YouTubeAttempt> attempt, bool isRelaunch,
                         int index, YouTubeHttpRecovery::TempDirectoryCallback onTempDirectory) {
      launches_.append({tempDir, attempt, isRelaunch, index});
      Script next;
      if (!scripts_.isEmpty()) {
        next = scripts_.takeFirst();
      } else {
        // An attempt beyond the scripted ones fails with an unrelated error. The run then ends,
        // and the launch count exposes the extra attempt.
        next.error = failure({}, YtDlpErrorType::unknown, QStringLiteral("unscripted attempt"));
      }
      if (next.moveTo) next.moveTo = QDir(workRoot_).filePath(*next.moveTo);
      return play(std::move(next), std::move(onTempDirectory), released_);
    };
    made.resolveAuthenticationAttempt = [this](std::optional<YouTubeAttempt> from) {
      // The question is recorded even when no login is available, so a test can check that the run
      // asked and got nothing.
      resolvedFrom_.append(from);
      return ready(loginAvailable_ ? otherAttempt_ : std::optional<YouTubeAttempt>());
    };
    made.discardTempDirectory = [this](QString folder) {
      discarded_.append(folder);
      // With discardWorks_ false the removal is not even tried, so the old folder stays in place
      // as it would after a failed delete.
      return ready(discardWorks_ && QDir(folder).removeRecursively());
    };
    made.partialBytes = [this](QString folder) {
      qint64 total = 0;
      // Adds up the files directly inside the folder, hidden ones included. Subfolders are not
      // counted.
      const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
      for (const QFileInfo& file : files) total += file.size();
      return measured(total, measureFails_);
    };
    made.onTempDirectory = [this](QString folder) {
      reportedTempDirs_.append(folder);
      return done();
    };
    return made;
  }

  std::shared_ptr<RecoveryEvents> runToEnd(YouTubeHttpRecovery& recovery, YouTubeHttpRecovery::RunRequest made) {
    auto collected = collectRecovery(recovery.run(std::move(made)));
    // The wait is capped at ten seconds. A run that never ends fails here and returns what it has
    // collected so far.
    EXPECT_TRUE(runUntil([&] { return collected->ended; }, 10s));
    return collected;
  }
  std::shared_ptr<RecoveryEvents> runToEnd() { return runToEnd(*recovery_, request()); }

  nlohmann::ordered_json stateJson(qint64 id = kId) const {
    QFile file(QDir(stateDir_).filePath(QStringLiteral("%1.json").arg(id)));
    // A missing file becomes JSON null and broken text a discarded value, so neither throws here.
    // The ordered type also makes comparisons depend on key order, so url must be written before
    // used.
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
  }
  void writeState(const QByteArray& bytes, qint64 id = kId) const {
    QDir().mkpath(stateDir_);
    QFile file(QDir(stateDir_).filePath(QStringLiteral("%1.json").arg(id)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  // Reads the budget back from the state file, so recovery_ also shows what another recovery
  // object has written for the same id and link.
  QList<Strategy> usedStrategies(qint64 id = kId) const { return recovery_->loadBudget(id, url_).used; }

  // Null means that the run did not end in an error. The pointer refers into the collected events,
  // so the caller must keep them alive while using it.
  static const YtDlpException* finalError(const RecoveryEvents& collected) {
    const auto* error = collected.lastAs<YtDlpDownloadError>();
    return error ? &error->error : nullptr;
  }
  static bool handled(const YtDlpException& error) {
    // A missing key yields an invalid QVariant, which is not equal to true, so an error without
    // the mark counts as not handled.
    return error.details.value(QStringLiteral("youtube_http_recovery_handled")) == QVariant(true);
  }
  // The scripted 403 has the type unknown and another message, so a match here proves that the
  // recovery rewrote the error and did not just pass it on.
  void expectForbidden(const RecoveryEvents& collected) const {
    const YtDlpException* error = finalError(collected);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->type, YtDlpErrorType::accessDenied);
    EXPECT_EQ(error->message, QStringLiteral("HTTP 403 Forbidden: YouTube refused the media request."));
    EXPECT_TRUE(handled(*error));
  }

  static constexpr qint64 kId = 4711;
  // Declared before recovery_, so it is destroyed after it: the state folder still exists while
  // the recovery object is being torn down.
  testing::TempDir temp_;
  QString stateDir_;
  QString workRoot_;
  QString tempDir_;
  QString url_ = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
  std::optional<YouTubeAttemptPolicy> policy_;
  std::optional<YouTubeAttempt> firstAttempt_;
  std::optional<YouTubeAttempt> otherAttempt_;
  std::shared_ptr<std::chrono::milliseconds> delay_ = std::make_shared<std::chrono::milliseconds>(0);
  std::shared_ptr<bool> switchOff_ = std::make_shared<bool>(false);
  std::shared_ptr<bool> released_ = std::make_shared<bool>(false);
  std::unique_ptr<YouTubeHttpRecovery> recovery_;

  QList<Script> scripts_;
  QList<LaunchCall> launches_;
  QList<std::optional<YouTubeAttempt>> resolvedFrom_;
  QStringList discarded_;
  QStringList reportedTempDirs_;
  // Each entry is the whole map after a change, not the change itself, so a removal appears as a
  // map without the id.
  QList<QMap<qint64, int>> activityHistory_;
  QMetaObject::Connection activityConnection_;
  bool loginAvailable_ = false;
  bool discardWorks_ = true;
  bool measureFails_ = false;
};

// One order fits all rows. Refresh comes first if it is unused and there is either no media or
// resumable media. Restart follows if it is unused and media is present, then authentication if it
// is unused and a login exists. With media that cannot be resumed and restart already used, only
// the login is left.
TEST(YouTubeRecoveryBudgetTest, NextFollowsMediaResumeAndLogin) {
  struct Case {
    QList<Strategy> used;
    bool auth;
    bool resume;
    bool media;
    std::optional<Strategy> expected;
  };
  const QList<Case> cases{
      {{}, false, false, false, Strategy::refresh},
      {{}, true, false, true, Strategy::restart},
      {{}, true, true, true, Strategy::refresh},
      {{Strategy::refresh}, true, true, true, Strategy::restart},
      {{Strategy::refresh}, false, false, false, std::nullopt},
      {{Strategy::refresh}, true, false, false, Strategy::authentication},
      {{Strategy::restart}, false, true, true, Strategy::refresh},
      {{Strategy::restart}, true, false, true, Strategy::authentication},
      {{Strategy::refresh, Strategy::restart}, false, true, true, std::nullopt},
      {{Strategy::refresh, Strategy::restart, Strategy::authentication}, true, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    YouTubeRecoveryBudget budget;
    budget.used = c.used;
    EXPECT_EQ(budget.next(c.auth, c.resume, c.media), c.expected)
        << "used=" << c.used.size() << " auth=" << c.auth << " resume=" << c.resume << " media=" << c.media;
  }
}

// A media 403 gets a new type and message but keeps its other details, here partial_bytes = 12.
// Other errors gain only the handled mark.
TEST(YouTubeRecoveryBudgetTest, TerminalMarksHandledAndRewritesOnlyMedia403) {
  const YtDlpException media = media403({{QStringLiteral("partial_bytes"), 12}});
  const YtDlpException finalMedia = YouTubeHttpRecovery::terminal(media);
  EXPECT_EQ(finalMedia.type, YtDlpErrorType::accessDenied);
  EXPECT_EQ(finalMedia.message, QStringLiteral("HTTP 403 Forbidden: YouTube refused the media request."));
  EXPECT_EQ(finalMedia.details.value(QStringLiteral("partial_bytes")), QVariant(12));
  EXPECT_EQ(finalMedia.details.value(QStringLiteral("youtube_http_recovery_handled")), QVariant(true));

  // Post-processing and flags that are not the boolean true are not media 403s.
  YtDlpException postProcessing = media;
  postProcessing.type = YtDlpErrorType::postProcessingFailed;
  const YtDlpException textFlag = failure({{QStringLiteral("media_download_http_403"), QStringLiteral("true")}});
  // The first error still carries the boolean flag, so its type alone rules it out. The second
  // still has a 403 in its message, so the text alone does not qualify.
  for (const YtDlpException& other : {postProcessing, textFlag}) {
    EXPECT_FALSE(YouTubeHttpRecovery::is403(other));
    const YtDlpException kept = YouTubeHttpRecovery::terminal(other);
    EXPECT_EQ(kept.type, other.type);
    EXPECT_EQ(kept.message, other.message);
    EXPECT_EQ(kept.details.value(QStringLiteral("youtube_http_recovery_handled")), QVariant(true));
  }
}

// The folder is empty, so the first 403 leads to a refresh. After the second, refresh is spent,
// restart needs media and no login is offered, so the run ends.
TEST_F(YouTubeHttpRecoveryTest, Media403WithoutMediaOrLoginRefreshesOnceThenFails) {
  scripts_ = {Script{{}, media403()}, Script{{}, media403()}};
  const auto collected = runToEnd();

  expectForbidden(*collected);
  // The first 403 was held back because a retry followed. The listener sees just the final one.
  EXPECT_EQ(collected->events.size(), 1);
  ASSERT_EQ(launches_.size(), 2);
  EXPECT_FALSE(launches_[0].isRelaunch);
  EXPECT_EQ(launches_[0].processAttemptIndex, 4);
  EXPECT_EQ(launches_[0].tempDir, tempDir_);
  // A refresh keeps the folder and the attempt.
  EXPECT_TRUE(launches_[1].isRelaunch);
  EXPECT_EQ(launches_[1].processAttemptIndex, 5);
  EXPECT_EQ(launches_[1].tempDir, tempDir_);
  EXPECT_EQ(launches_[1].attempt, firstAttempt_);
  EXPECT_TRUE(discarded_.isEmpty());
  EXPECT_EQ(resolvedFrom_.size(), 1);  // asked for a login once refresh was spent
  EXPECT_EQ(usedStrategies(), QList<Strategy>{Strategy::refresh});
  // The restart counter is zero here and is left out of the file, so the comparison would fail if
  // it were written as 0.
  EXPECT_EQ(stateJson(), nlohmann::ordered_json::parse(
                             R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","used":["refresh"]})"));
  EXPECT_FALSE(recovery_->hasRun(kId));
  EXPECT_FALSE(YouTubeRecoveryActivity::instance().contains(kId));
  // Replaced whole through a staging name that does not linger.
  EXPECT_EQ(QDir(stateDir_).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("4711.json")});

  // The log belongs to the whole application and may hold other lines, hence the search for lines
  // with this job's id. The failed login question is not counted: the outcome still says one
  // attempt of three.
  const QString logs = testing::awaitResult(core::appLogger.getRecentLogs(400));
  EXPECT_TRUE(logs.contains(QStringLiteral(
      "[YouTube recovery] job=4711 strategy=refresh attempt=1/3 delay_ms=0 has_media=false can_resume=false")))
      << logs.toStdString();
  EXPECT_TRUE(logs.contains(QStringLiteral("[YouTube recovery] job=4711 outcome=failed attempts=1/3")));
}

TEST(YouTubeRecoveryBudgetTest, DefaultDelayIsFiveToTenWholeSeconds) {
  QSet<qint64> seen;
  // There are six possible values, 5 to 10 seconds. If they are drawn evenly, the chance that a
  // given one is missing after 400 draws is (5/6)^400, about 2 in 10^32, so the count below does
  // not fail by bad luck.
  for (int i = 0; i < 400; ++i) {
    const std::chrono::milliseconds delay = YouTubeHttpRecovery::defaultDelay();
    ASSERT_GE(delay, 5s);
    ASSERT_LE(delay, 10s);
    ASSERT_EQ(delay.count() % 1000, 0);
    seen.insert(delay.count());
  }
  EXPECT_EQ(seen.size(), 6);
}

TEST_F(YouTubeHttpRecoveryTest, StrategyOrderFollowsMediaAndResumability) {
  struct Case {
    const char* label;
    QByteArray partial;
    bool resumable;
    QList<Strategy> expected;
  };
  const QList<Case> cases{
      {"no media", {}, false, {Strategy::refresh, Strategy::authentication}},
      {"media, not resumable", "partial", false, {Strategy::restart, Strategy::authentication}},
      {"resumable media", "partial", true, {Strategy::refresh, Strategy::restart, Strategy::authentication}},
  };
  qint64 id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new id means a state file that does not exist yet, so strategies spent in the previous
    // case do not carry over.
    ++id;
    launches_.clear();
    activityHistory_.clear();
    loginAvailable_ = true;
    tempDir_ = makeWorkspace(QStringLiteral("%1_first").arg(id), c.partial);
    const QVariantMap extra = c.resumable ? resumableDetails() : QVariantMap{};
    // Every attempt transfers a little, then fails with a media 403.
    const QList<YtDlpProgressEvent> some =
        c.partial.isEmpty() ? QList<YtDlpProgressEvent>{} : QList<YtDlpProgressEvent>{progress(100)};
    scripts_.clear();
    // Four scripts cover the longest case, which is the original attempt plus three strategies.
    // Shorter cases leave some unused, so the list is cleared first.
    for (int i = 0; i < 4; ++i) scripts_.append(Script{some, media403(extra)});

    const auto collected = runToEnd(*recovery_, request(id));

    expectForbidden(*collected);
    EXPECT_EQ(usedStrategies(id), c.expected);
    ASSERT_EQ(launches_.size(), c.expected.size() + 1);
    for (qsizetype i = 0; i < c.expected.size(); ++i) {
      const LaunchCall& next = launches_[i + 1];
      const LaunchCall& previous = launches_[i];
      // The request starts at 4, so the launch of strategy i has index 4 + 1 + i.
      EXPECT_EQ(next.processAttemptIndex, 5 + i);
      const Strategy strategy = c.expected[i];
      if (strategy == Strategy::refresh) {
        EXPECT_EQ(next.tempDir, previous.tempDir);
      } else {
        // A fresh owner-only folder beside the old one, which is gone.
        ASSERT_TRUE(next.tempDir.has_value());
        EXPECT_NE(next.tempDir, previous.tempDir);
        EXPECT_TRUE(QFileInfo(*next.tempDir).fileName().startsWith(QStringLiteral("%1_recovery_").arg(id)));
        EXPECT_EQ(QFileInfo(*next.tempDir).absolutePath(), QDir(workRoot_).absolutePath());
        // Later strategies may have discarded it in turn; the last one is still there.
        if (i + 1 == c.expected.size()) {
          // Only the last folder can be inspected, since each later restart or login switch
          // removes the one before it. The mask 0777 keeps the permission bits, and 0700 leaves
          // access to the owner alone.
          struct stat info {};
          ASSERT_EQ(::stat(QFile::encodeName(*next.tempDir).constData(), &info), 0);
          EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
        EXPECT_FALSE(QFileInfo::exists(*previous.tempDir));
        // The caller has to hear about each new folder, or it would keep pointing to the one that
        // was just removed.
        EXPECT_TRUE(reportedTempDirs_.contains(*next.tempDir));
      }
      // Only the login strategy changes the attempt. Refresh and restart repeat whatever the
      // previous launch used.
      EXPECT_EQ(next.attempt, strategy == Strategy::authentication ? otherAttempt_ : previous.attempt);
    }
    // The counter shows 1, 2, 3 and leaves when bytes arrive or the run ends.
    QList<int> shown;
    for (const auto& state : activityHistory_) {
      // Maps without the id are skipped, so removals do not show up in this list. The equality
      // below also proves that no number was announced twice.
      if (state.contains(id)) shown.append(state.value(id));
    }
    QList<int> expectedShown;
    for (int i = 1; i <= c.expected.size(); ++i) expectedShown.append(i);
    EXPECT_EQ(shown, expectedShown);
    EXPECT_FALSE(YouTubeRecoveryActivity::instance().contains(id));
  }
}

TEST_F(YouTubeHttpRecoveryTest, SpentBudgetSurvivesRestartUntilManualRetry) {
  loginAvailable_ = true;
  writeState(R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","used":["refresh","restart","authentication"]})");

  // Another recovery object, as after an application restart: final at once.
  scripts_ = {Script{{}, media403()}};
  auto later = makeRecovery();
  // The shared result is a temporary that lives until the end of this statement, long enough for
  // the checks made on it inside the call.
  expectForbidden(*runToEnd(*later, request()));
  EXPECT_EQ(launches_.size(), 1);

  // A manual retry starts a new cycle.
  launches_.clear();
  scripts_ = {Script{{}, media403()}, Script{{progress(50)}, std::nullopt}};
  auto manual = request();
  // The flag empties the stored list before the run. Refresh is available again and is the only
  // entry at the end.
  manual.newHttpRecoveryCycle = true;
  const auto collected = runToEnd(*later, std::move(manual));
  EXPECT_EQ(launches_.size(), 2);
  // The second attempt ends without an error, so its progress event is all the listener gets. The
  // first 403 was not forwarded.
  EXPECT_TRUE(collected->events.size() == 1 && std::holds_alternative<YtDlpProgressUpdate>(collected->events[0]));
  EXPECT_EQ(usedStrategies(), QList<Strategy>{Strategy::refresh});
}

// The state file is written on a worker: starting a run with a reset returns before the write,
// and the first attempt starts only once the reset is on disk.
TEST_F(YouTubeHttpRecoveryTest, StateIsWrittenOffTheCallingThreadBeforeTheAttemptStarts) {
  writeState(R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","used":["refresh","restart","authentication"]})");
  bool resetBeforeLaunch = false;
  scripts_ = {Script{{progress(50)}, std::nullopt}};
  auto manual = request();
  manual.newHttpRecoveryCycle = true;
  // The original launcher is copied first, because the wrapper replaces manual.launch and then
  // delegates to this copy.
  const YouTubeHttpRecovery::Launcher launch = manual.launch;
  manual.launch = [&, launch](std::optional<QString> tempDir, std::optional<YouTubeAttempt> attempt, bool isRelaunch,
                              int index, YouTubeHttpRecovery::TempDirectoryCallback onTempDirectory) {
    // If the file were missing, the lookup on JSON null would yield null and not throw, so the
    // comparison would just give false.
    resetBeforeLaunch = stateJson()["used"] == nlohmann::ordered_json::array();
    return launch(std::move(tempDir), std::move(attempt), isRelaunch, index, std::move(onTempDirectory));
  };

  const auto collected = collectRecovery(recovery_->run(std::move(manual)));
  // Checked before the event loop gets a turn. A launch already recorded here would mean that the
  // attempt did not wait for the write.
  EXPECT_TRUE(launches_.isEmpty());
  ASSERT_TRUE(runUntil([&] { return collected->ended; }, 10s));
  EXPECT_EQ(launches_.size(), 1);
  EXPECT_TRUE(resetBeforeLaunch);
}

TEST_F(YouTubeHttpRecoveryTest, CompletionAfterRecoveryEndsTheRun) {
  // The listener gets progress 0, progress 10 and the completion. The first 403 is held back, and
  // the progress and the error scripted after the completion are dropped.
  scripts_ = {Script{{progress(0)}, media403()}, Script{{progress(10), completion(), progress(20)}, media403()}};
  const auto collected = runToEnd();
  ASSERT_EQ(collected->events.size(), 3);
  EXPECT_NE(collected->lastAs<YtDlpDownloadComplete>(), nullptr);
  EXPECT_EQ(launches_.size(), 2);
}

// The file name holds only the download id, so the url inside decides whether the record applies.
// With another link both the used list and the restart count start over, and the saved file shows
// neither old value.
TEST_F(YouTubeHttpRecoveryTest, StateFileOfAnotherLinkIsIgnoredAndReplaced) {
  writeState(
      R"({"url":"https://www.youtube.com/watch?v=zzzzzzzzzzz","used":["refresh","restart","authentication"],"unproven_restarts":2})");
  scripts_ = {Script{{}, media403()}, Script{{}, std::nullopt}};
  runToEnd();
  EXPECT_EQ(launches_.size(), 2);
  EXPECT_EQ(stateJson(), nlohmann::ordered_json::parse(
                             R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","used":["refresh"]})"));
}

TEST_F(YouTubeHttpRecoveryTest, DamagedStateFileBlocksEveryStrategy) {
  // Each row breaks one rule: the JSON syntax, the outer type, a missing url, an unknown strategy
  // name, a used value that is no list, a count given as text and a negative count. The last row
  // is valid JSON behind 71,680 spaces, so its size alone makes it unacceptable.
  const QList<QByteArray> damaged{
      "{not json",
      "[]",
      R"({"used":["refresh"]})",
      R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","used":["refresh","teleport"]})",
      R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","used":"refresh"})",
      R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","used":[],"unproven_restarts":"1"})",
      R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","used":[],"unproven_restarts":-3})",
      QByteArray(70 * 1024, ' ') + R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","used":[]})",
  };
  loginAvailable_ = true;
  for (const QByteArray& text : damaged) {
    SCOPED_TRACE(text.left(80).toStdString());
    writeState(text);
    // An unreadable record counts as fully spent, not as empty. Otherwise damage to the file would
    // hand out all strategies again.
    EXPECT_EQ(recovery_->loadBudget(kId, url_), YouTubeRecoveryBudget::exhausted());
    launches_.clear();
    scripts_ = {Script{{}, media403()}};
    expectForbidden(*runToEnd());
    EXPECT_EQ(launches_.size(), 1);
  }
  // What the reader accepts: null and absent counts, duplicates folded.
  writeState(
      R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","used":["restart","restart"],"unproven_restarts":null})");
  // The repeated restart counts once and the null count becomes zero, so the result equals a
  // default budget with a single used entry.
  YouTubeRecoveryBudget expected;
  expected.used = {Strategy::restart};
  EXPECT_EQ(recovery_->loadBudget(kId, url_), expected);
}

// The strategy is written as spent only after the wait is over, although the visible counter
// already shows 1 during it. A stop at this point therefore leaves the stored budget untouched.
TEST_F(YouTubeHttpRecoveryTest, StopDuringTheWaitEndsTheRunWithoutSpendingTheStrategy) {
  struct Case {
    const char* label;
    std::function<void(YouTubeHttpRecovery&)> stop;
    std::function<bool(const YtDlpProgressEvent&)> expected;
  };
  const QList<Case> cases{
      {"pause", [](YouTubeHttpRecovery& r) { r.stop(kId, true); },
       [](const YtDlpProgressEvent& e) { return std::holds_alternative<YtDlpDownloadPaused>(e); }},
      {"cancel", [](YouTubeHttpRecovery& r) { r.stop(kId); },
       [](const YtDlpProgressEvent& e) { return std::holds_alternative<YtDlpDownloadCancelled>(e); }},
      {"shutdown", [](YouTubeHttpRecovery& r) { r.shutdown(); },
       [](const YtDlpProgressEvent& e) { return std::holds_alternative<YtDlpDownloadInterrupted>(e); }},
  };
  *delay_ = 60s;
  // The wait lasts 60 seconds while the checks allow 5, so a case passes only if the stop really
  // interrupts the wait.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    launches_.clear();
    scripts_ = {Script{{}, media403()}};
    auto collected = collectRecovery(recovery_->run(request()));
    ASSERT_TRUE(runUntil([&] { return YouTubeRecoveryActivity::instance().contains(kId); }, 5s));
    EXPECT_TRUE(recovery_->isRecovering(kId));
    EXPECT_EQ(YouTubeRecoveryActivity::instance().attemptFor(kId), 1);
    c.stop(*recovery_);
    ASSERT_TRUE(runUntil([&] { return collected->ended; }, 5s));
    ASSERT_EQ(collected->events.size(), 1);
    EXPECT_TRUE(c.expected(collected->events[0]));
    EXPECT_EQ(launches_.size(), 1);
    EXPECT_TRUE(usedStrategies().isEmpty());
    EXPECT_FALSE(recovery_->hasRun(kId));
    EXPECT_FALSE(YouTubeRecoveryActivity::instance().contains(kId));
  }
}

// While an attempt is running the recovery does not end the stream itself. The stop asks for a
// pause, yet the final event is the cancellation sent by the attempt, which shows that it is
// passed through unchanged.
TEST_F(YouTubeHttpRecoveryTest, StopDuringAnAttemptTakesEffectWhenItsStreamEnds) {
  Script hanging;
  hanging.events = {progress(10)};
  hanging.hang = true;
  scripts_ = {hanging};
  auto collected = collectRecovery(recovery_->run(request()));
  ASSERT_TRUE(runUntil([&] { return !collected->events.isEmpty(); }, 5s));
  EXPECT_FALSE(recovery_->isRecovering(kId));
  recovery_->stop(kId, true);
  // Gives the stop time to act. If the recovery cut the stream short, the ended flag would be set
  // within these 50 milliseconds.
  testing::runFor(50ms);
  EXPECT_FALSE(collected->ended);
  // The engine stops the process; the attempt's own final event is what the caller sees.
  *released_ = true;
  ASSERT_TRUE(runUntil([&] { return collected->ended; }, 5s));
  EXPECT_NE(collected->lastAs<YtDlpDownloadCancelled>(), nullptr);
  EXPECT_FALSE(recovery_->hasRun(kId));
}

TEST_F(YouTubeHttpRecoveryTest, SecondRunForARunningDownloadIsEmpty) {
  *delay_ = 60s;
  scripts_ = {Script{{}, media403()}};
  auto first = collectRecovery(recovery_->run(request()));
  ASSERT_TRUE(runUntil([&] { return recovery_->isRecovering(kId); }, 5s));

  // A second run with the same id gets an empty stream and launches nothing. Its end must not
  // remove the first run's entry either, which the hasRun check afterwards confirms.
  const auto second = runToEnd();
  EXPECT_TRUE(second->events.isEmpty());
  EXPECT_EQ(launches_.size(), 1);
  EXPECT_TRUE(recovery_->hasRun(kId));

  // The first run is still in its 60 second wait and its callbacks point into the fixture, so it
  // has to be stopped and drained before the test returns.
  recovery_->stop(kId);
  ASSERT_TRUE(runUntil([&] { return first->ended; }, 5s));
}

TEST_F(YouTubeHttpRecoveryTest, ErrorsThatAreNotMedia403sAreReportedWithoutRecovery) {
  struct Case {
    const char* label;
    YtDlpException error;
    bool handledMark;
  };
  // Both 403 flags are set here, so the post-processing type is the only thing that keeps this
  // error from starting a recovery.
  YtDlpException postProcessing = media403({{QStringLiteral("looks_like_http_403"), true}});
  postProcessing.type = YtDlpErrorType::postProcessingFailed;
  postProcessing.message = QStringLiteral("Postprocessing: HTTP Error 403: Forbidden");
  const QList<Case> cases{
      {"post-processing 403", postProcessing, true},
      {"looks like 403",
       failure({{QStringLiteral("looks_like_http_403"), true}}, YtDlpErrorType::networkError,
               QStringLiteral("HTTP Error 403: Forbidden")),
       true},
      {"unrelated", failure({}, YtDlpErrorType::notFound, QStringLiteral("Video unavailable")), false},
  };
  // A login is on offer, so the single launch is not explained by a lack of options.
  loginAvailable_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    launches_.clear();
    scripts_ = {Script{{progress(5)}, c.error}};
    const auto collected = runToEnd();
    ASSERT_EQ(collected->events.size(), 2);
    const YtDlpException* reported = finalError(*collected);
    ASSERT_NE(reported, nullptr);
    EXPECT_EQ(reported->type, c.error.type);
    EXPECT_EQ(reported->message, c.error.message);
    EXPECT_EQ(handled(*reported), c.handledMark);
    EXPECT_EQ(launches_.size(), 1);
    // Nothing gets spent in any case, so all of them can share one id.
    EXPECT_TRUE(usedStrategies().isEmpty());
  }
}

TEST_F(YouTubeHttpRecoveryTest, GuardSourcesRecoverAsIfMediaWerePresent) {
  // The details lack the media 403 flag. The source value alone is enough to start a recovery.
  const YtDlpException guard = failure({{QStringLiteral("source"), QStringLiteral("youtube_recovery_identity_guard")}});
  scripts_ = {Script{{}, guard}, Script{{}, std::nullopt}};
  runToEnd();
  // No bytes on disk, but the guard speaks for a partial: restart, not refresh.
  EXPECT_EQ(usedStrategies(), QList<Strategy>{Strategy::restart});
  ASSERT_EQ(launches_.size(), 2);
  EXPECT_EQ(discarded_, QStringList{tempDir_});
}

// Refresh is already spent and the folder is empty, so restart does not apply and the login comes
// next. When it fails for lack of a session, the listener gets the earlier 403 in place of the
// sign-in error. The login strategy stays spent.
TEST_F(YouTubeHttpRecoveryTest, FailedLoginSwitchReportsTheOriginal403) {
  loginAvailable_ = true;
  writeState(R"({"url":"https://www.youtube.com/watch?v=abcdefghijk","used":["refresh"]})");
  const YtDlpException noSession =
      failure({{QStringLiteral("source"), QStringLiteral("youtube_auth_session_unavailable")}},
              YtDlpErrorType::loginRequired, QStringLiteral("Sign in to confirm"));
  scripts_ = {Script{{}, media403()}, Script{{}, noSession}};
  const auto collected = runToEnd();
  expectForbidden(*collected);
  EXPECT_EQ(usedStrategies(), (QList<Strategy>{Strategy::refresh, Strategy::authentication}));
  ASSERT_EQ(launches_.size(), 2);
  EXPECT_EQ(launches_[1].attempt, otherAttempt_);
  EXPECT_EQ(resolvedFrom_, (QList<std::optional<YouTubeAttempt>>{firstAttempt_}));
}

// The failure is not a 403. The detail flag, together with zero bytes seen and zero on disk,
// allows one immediate relaunch in the same run.
TEST_F(YouTubeHttpRecoveryTest, KeptAnalysisFailureRereadsTheLinkOnce) {
  const QVariantMap kept{{QStringLiteral("youtube_started_from_kept_read"), true}};
  const YtDlpException keptFailure = failure(kept, YtDlpErrorType::notFound, QStringLiteral("Video unavailable"));
  scripts_ = {Script{{}, keptFailure}, Script{{}, keptFailure}};
  const auto collected = runToEnd();
  // Once, with no wait and no strategy; the second failure is reported as it is.
  ASSERT_EQ(launches_.size(), 2);
  EXPECT_TRUE(launches_[1].isRelaunch);
  EXPECT_EQ(launches_[1].processAttemptIndex, 5);
  const YtDlpException* reported = finalError(*collected);
  ASSERT_NE(reported, nullptr);
  // The comparison covers the details as well, so the second failure must arrive without the
  // handled mark.
  EXPECT_EQ(*reported, keptFailure);
  EXPECT_TRUE(usedStrategies().isEmpty());
  EXPECT_TRUE(activityHistory_.isEmpty());

  // Bytes seen, partial media on disk, or a measure that fails: no re-read.
  struct Case {
    const char* label;
    QList<YtDlpProgressEvent> events;
    QByteArray partial;
    bool measureFails;
  };
  const QList<Case> cases{
      {"bytes seen", {progress(10)}, {}, false},
      {"partial on disk", {}, "x", false},
      {"measure fails", {}, {}, true},
  };
  qint64 id = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ++id;
    launches_.clear();
    // When the folder cannot be measured, the run does not assume that it is empty and goes
    // without the second read.
    measureFails_ = c.measureFails;
    tempDir_ = makeWorkspace(QStringLiteral("%1_kept").arg(id), c.partial);
    scripts_ = {Script{c.events, keptFailure}};
    runToEnd(*recovery_, request(id));
    EXPECT_EQ(launches_.size(), 1);
  }
}

// These restarts have their own stored counter, apart from the strategies. It allows two per
// download across runs, so 0 becomes 1, 1 becomes 2, and at 2 the error is reported at once.
// Within a single run only one restart happens.
TEST_F(YouTubeHttpRecoveryTest, UnprotectedPartialRestartsUnlessSwitchedOffOrSpent) {
  const YtDlpException unproven = failure({{QStringLiteral("youtube_unproven_partial"), true}}, YtDlpErrorType::unknown,
                                          QStringLiteral("partial without checkpoint"));
  struct Case {
    const char* label;
    bool switchOff;
    int restartsBefore;
    bool restarts;
  };
  const QList<Case> cases{
      {"restarts", false, 0, true},
      {"second restart", false, 1, true},
      {"spent", false, 2, false},
      {"switched off", true, 0, false},
  };
  qint64 id = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ++id;
    launches_.clear();
    reportedTempDirs_.clear();
    *switchOff_ = c.switchOff;
    // The rows with zero write no file, so they also cover a download that has no record yet.
    if (c.restartsBefore > 0) {
      writeState(
          QStringLiteral(R"({"url":"%1","used":[],"unproven_restarts":%2})").arg(url_).arg(c.restartsBefore).toUtf8(),
          id);
    }
    tempDir_ = makeWorkspace(QStringLiteral("%1_old").arg(id), "media");
    // A second unprotected report in the same run is not restarted again.
    scripts_ = {Script{{}, unproven}, Script{{}, unproven}};
    const auto collected = runToEnd(*recovery_, request(id));
    const YtDlpException* reported = finalError(*collected);
    ASSERT_NE(reported, nullptr);
    EXPECT_EQ(reported->message, unproven.message);
    EXPECT_FALSE(handled(*reported));
    if (c.restarts) {
      ASSERT_EQ(launches_.size(), 2);
      ASSERT_TRUE(launches_[1].tempDir.has_value());
      // The folder name contains restart here and recovery for the strategies, so the two kinds of
      // relaunch can be told apart on disk.
      EXPECT_TRUE(QFileInfo(*launches_[1].tempDir).fileName().startsWith(QStringLiteral("%1_restart_").arg(id)));
      EXPECT_EQ(reportedTempDirs_, QStringList{*launches_[1].tempDir});
      EXPECT_FALSE(QFileInfo::exists(tempDir_));
      EXPECT_EQ(stateJson(id).value("unproven_restarts", 0), c.restartsBefore + 1);
      // The restart leaves all strategies available, so a later media 403 on this download could
      // still use them.
      EXPECT_TRUE(usedStrategies(id).isEmpty());
    } else {
      EXPECT_EQ(launches_.size(), 1);
      // Without a restart the partial download must stay where it is, since nothing has replaced
      // it.
      EXPECT_TRUE(QFileInfo::exists(tempDir_));
    }
  }
}

// Media without the resumable flags calls for a restart, which has to remove the old folder first.
// When that fails, nothing is relaunched, and the strategy remains unspent because the removal
// comes before the budget is written.
TEST_F(YouTubeHttpRecoveryTest, DiscardFailureEndsWithItsOwnMessage) {
  discardWorks_ = false;
  tempDir_ = makeWorkspace(QStringLiteral("%1_stuck").arg(kId), "media");
  scripts_ = {Script{{}, media403()}};
  const auto collected = runToEnd();
  const YtDlpException* reported = finalError(*collected);
  ASSERT_NE(reported, nullptr);
  EXPECT_EQ(reported->type, YtDlpErrorType::unknown);
  EXPECT_EQ(reported->message, QStringLiteral("Could not remove the previous temporary download."));
  EXPECT_TRUE(handled(*reported));
  EXPECT_EQ(discarded_, QStringList{tempDir_});
  EXPECT_TRUE(usedStrategies().isEmpty());
}

TEST_F(YouTubeHttpRecoveryTest, FolderMovedByTheLauncherIsTheOneDiscarded) {
  // The new folder stays empty, so the 10 bytes in the progress event are what makes this count as
  // media and leads to a restart.
  Script moved{{progress(10)}, media403()};
  moved.moveTo = QStringLiteral("%1_moved").arg(kId);
  scripts_ = {moved, Script{{}, std::nullopt}};
  runToEnd();
  const QString movedPath = QDir(workRoot_).filePath(QStringLiteral("%1_moved").arg(kId));
  // Only the folder reported by the launcher is discarded. The one from the request is no longer
  // the current one and is left alone.
  EXPECT_EQ(discarded_, QStringList{movedPath});
  ASSERT_EQ(reportedTempDirs_.size(), 2);
  EXPECT_EQ(reportedTempDirs_[0], movedPath);
  // The first report came from the move and the second from the restart. Reading with value()
  // gives an empty entry if there was no second launch, so the check fails without an index out of
  // range.
  EXPECT_EQ(launches_.value(1).tempDir, reportedTempDirs_[1]);
}

TEST_F(YouTubeHttpRecoveryTest, ExceptionsAndAbandonedStreamsStillClearTheRun) {
  auto broken = request();
  broken.launch = [](std::optional<QString>, std::optional<YouTubeAttempt>, bool, int,
                     YouTubeHttpRecovery::TempDirectoryCallback) { return throwing(); };
  const auto collected = runToEnd(*recovery_, std::move(broken));
  // The exception passes through the run to whoever reads the stream. It is not turned into an
  // error event.
  EXPECT_EQ(collected->exception, std::optional<std::string>("launcher broke"));
  EXPECT_FALSE(recovery_->hasRun(kId));

  // A listener that stops listening after the first event.
  scripts_ = {Script{{progress(0)}, media403()}};
  // Kept on the heap so that the test can destroy the generator while it is suspended in the
  // middle of the run.
  auto stream = std::make_unique<QCoro::AsyncGenerator<YtDlpProgressEvent>>(recovery_->run(request()));
  bool gotFirst = false;
  // Reads up to the first event and returns without advancing again, so the run stays suspended at
  // that event. Both arguments refer to locals of this test, which are still alive when the flag
  // is set.
  [](QCoro::AsyncGenerator<YtDlpProgressEvent>* held, bool& flag) -> QCoro::Task<void> {
    auto it = co_await held->begin();
    flag = it != held->end();
  }(stream.get(), gotFirst);
  ASSERT_TRUE(runUntil([&] { return gotFirst; }, 5s));
  EXPECT_TRUE(recovery_->hasRun(kId));
  // Destroying a suspended generator destroys its frame and the locals in it. The entry must be
  // gone right away, because no event loop turn comes before the next check.
  stream.reset();
  EXPECT_FALSE(recovery_->hasRun(kId));
}

TEST(YouTubeRecoveryActivityTest, ChangedOnlyOnRealChanges) {
  // A separate object, not the shared instance, so it starts empty and other runs cannot add
  // signals.
  YouTubeRecoveryActivity activity;
  QList<QMap<qint64, int>> seen;
  QObject::connect(&activity, &YouTubeRecoveryActivity::changed,
                   [&](const QMap<qint64, int>& state) { seen.append(state); });
  activity.set(1, 1);
  activity.set(1, 1);
  activity.remove(2);
  activity.set(1, 2);
  activity.remove(1);
  activity.remove(1);
  // Six calls give three signals. Setting 1 to the value it already has, removing the unknown id 2
  // and removing 1 a second time change nothing and stay silent.
  EXPECT_EQ(seen, (QList<QMap<qint64, int>>{{{1, 1}}, {{1, 2}}, {}}));
}

}  // namespace
}  // namespace app::engines
