/*
 * Runs YtdlpUpdateCoordinator from start to end against a loopback release server and a scripted
 * tool manager, then checks what the run left behind: update history, stored check time, notices,
 * events, log lines and shown progress. The fixture gives the coordinator callbacks that read and
 * write fixture members, so a test sets the state first, calls run and reads the lists afterwards.
 * Time comes from a plain member, which lets tests step over cooldowns without waiting. The last
 * test builds its own coordinator and joins it to a watch and an admission gate, to check the
 * setting and the hold during running tools.
 */
#include "core/tools/ytdlp_update_coordinator.h"

#include "core/network/tool_http_client.h"
#include "core/tools/binary_update_error_code.h"
#include "core/tools/binary_update_history.h"
#include "core/tools/tool_async.h"
#include "core/tools/update_schedule_service.h"
#include "core/tools/ytdlp_version_service.h"
#include "core/tools/ytdlp_update_bindings.h"
#include "core/tools/ytdlp_update_watch.h"
#include "core/process/process_work_admission_gate.h"
#include "core/l10n/localization_layer.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "tools_test_support.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::core {
namespace {

// Must match the path the version service requests under its API root, since both the scripted
// answers and the request counts are keyed by it.
const QString kApiPath = QStringLiteral("/repos/yt-dlp/yt-dlp-master-builds/releases/latest");
const QString kCheckFailedLine =
    QStringLiteral("⚠️ [App] yt-dlp update check failed: the newest release could not be read");

// Builds the smallest usable release answer: releaseJson("2026.03.10.232350") gives
// {"tag_name":"2026.03.10.232350"}. The tag is pasted in without escaping, so it must not hold
// quotes or backslashes. The text ends in exactly two closing characters, which the oversized case
// below relies on when it cuts them off.
QByteArray releaseJson(const char* tag) { return QByteArrayLiteral(R"({"tag_name":")") + tag + "\"}"; }

// The tool manager as the update sees it: an installed yt-dlp and a replacement that reports a
// scripted stream of progress.
struct ToolsStandIn {
  // What the next installedVersion call answers. The default is older than the tag the fixture
  // serves, because the missing fourth part counts as 0 against 232350.
  std::optional<QString> version = QStringLiteral("2026.03.10");
  std::optional<QString> versionAfterUpdate = QStringLiteral("2026.03.10.232350");
  ToolLocation location = ToolLocation::managed;
  bool bundled = false;
  bool layoutOutdated = false;
  bool missingOrBroken = false;
  // Sent in order to the sink. The last entry decides whether the installed version changes, and
  // the list must not be empty because updateSafely reads that last entry.
  QList<BinaryDownloadProgress> stream{BinaryDownloadProgress::starting(), BinaryDownloadProgress::downloading(50, 100),
                                       BinaryDownloadProgress::completed()};
  // Thrown after the stream was sent, when set.
  std::optional<std::string> streamFailure;
  // When set, the replacement waits for it before reporting anything.
  std::shared_ptr<tools_detail::SharedOutcome<bool>> gate;
  // Counted on entry, before the gate, so a test can wait for 1 to know that a replacement has
  // begun but not finished.
  int updates = 0;
  int invalidations = 0;

  // Plays one replacement: count it, wait at the gate if there is one, send the stream, then
  // either throw or take over the new version. A stream that ends in a failure, or one followed by
  // the exception, leaves the installed version as it was.
  QCoro::Task<void> updateSafely(BinaryDownloadSink sink) {
    ++updates;
    if (gate) {
      // The local copy keeps the outcome alive while this coroutine is suspended, even if the test
      // resets or replaces the member.
      const std::shared_ptr<tools_detail::SharedOutcome<bool>> waitFor = gate;
      co_await waitFor->wait();
    }
    for (const BinaryDownloadProgress& progress : stream) sink(progress);
    if (streamFailure) throw std::runtime_error(*streamFailure);
    if (stream.last().isCompleted()) version = versionAfterUpdate;
  }

  YtdlpUpdateOperations operations() {
    YtdlpUpdateOperations ops;
    ops.isBundled = [this] { return answer(bundled); };
    ops.installedVersion = [this] { return answer(version); };
    ops.layoutOutdated = [this] { return answer(layoutOutdated); };
    ops.missingOrBroken = [this] { return answer(missingOrBroken); };
    ops.location = [this] { return location; };
    ops.updateSafely = [this](BinaryDownloadSink sink) { return updateSafely(std::move(sink)); };
    ops.invalidateVersion = [this] { ++invalidations; };
    return ops;
  }

  // Turns a plain value into a task that is already finished. The parameter is a copy held in the
  // coroutine frame, so later changes to the field do not reach an answer already given.
  template <typename T>
  static QCoro::Task<T> answer(T value) {
    co_return value;
  }
};

struct CoordinatorNotice {
  AppNotificationType type;
  QString title;
  QString body;
};

struct CoordinatorEvent {
  QString name;
  QMap<QString, QString> properties;
};

class YtdlpUpdateCoordinatorTest : public testing::TempDirTest {
 protected:
  // The base SetUp has to come first, as the preferences file is placed in the temporary
  // directory. With nothing changed by the test, the wiring here leads to a successful update from
  // 2026.03.10 to 2026.03.10.232350.
  void SetUp() override {
    TempDirTest::SetUp();
    preferences_ = testing::openPreferences(tempDir().filePath(QStringLiteral("preferences.json")));
    history_ = std::make_shared<BinaryUpdateHistoryService>(preferences_);
    server_.addBody(kApiPath, releaseJson("2026.03.10.232350"), "application/json");

    YtDlpVersionService::Options versionOptions;
    versionOptions.client = std::make_shared<ToolHttpClient>();
    versionOptions.releaseApiRoot = server_.baseUrl();
    // Short, so that the case with a silent server, which delays its answer by 3000 ms, runs into
    // the limit quickly.
    versionOptions.limit = std::chrono::milliseconds(500);

    YtdlpUpdateCoordinator::Options options;
    options.tools = tools_.operations();
    options.versions = std::make_shared<YtDlpVersionService>(versionOptions);
    // The schedule and the coordinator read the same now_, so moving it shifts the cooldown and
    // the recorded timestamps together.
    options.schedule = std::make_shared<UpdateScheduleService>(preferences_, [this] { return now_; });
    options.history = history_;
    options.autoUpdateEnabled = [this] { return autoUpdate_; };
    options.track = [this](const QString& name, const QMap<QString, QString>& properties) {
      events_.append({name, properties});
    };
    options.notify = [this](AppNotificationType type, const QString& title, const QString& body) {
      notices_.append({type, title, body});
    };
    options.progress = progress_;
    options.now = [this] { return now_; };
    options.log = [this](LogLevel, const QString& line) { log_.append(line); };
    coordinator_ = std::make_unique<YtdlpUpdateCoordinator>(std::move(options));
    // Stores the state at each change signal. An empty entry means that no progress is shown any
    // more.
    QObject::connect(progress_.get(), &YtdlpUpdateProgress::changed, [this] { progressSeen_.append(progress_->current()); });
  }

  // Blocks until the whole run has ended, so the checks after it see the final state.
  void run(bool urgent) { testing::awaitTask(coordinator_->run(urgent)); }
  // Empty when no check time has been stored, which is how tests tell a skipped run from a check
  // that took place.
  std::optional<QString> storedCheckTime() const {
    return preferences_->getString(QString::fromLatin1(kLastYtdlpUpdateCheckKey)).dataOrNull();
  }
  int apiRequests() const { return server_.requestCount(kApiPath); }

  // A fixed local time. The stored check time is compared as text without a zone, so 09:00 here
  // has to come back as 09:00 there on a machine in any zone.
  QDateTime now_ = QDateTime(QDate(2026, 3, 11), QTime(9, 0), Qt::LocalTime);
  bool autoUpdate_ = true;
  ToolsStandIn tools_;
  testing::LoopbackHttpServer server_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<BinaryUpdateHistoryService> history_;
  std::shared_ptr<YtdlpUpdateProgress> progress_ = std::make_shared<YtdlpUpdateProgress>();
  QList<std::optional<BinaryDownloadProgress>> progressSeen_;
  QList<CoordinatorEvent> events_;
  QList<CoordinatorNotice> notices_;
  QStringList log_;
  std::unique_ptr<YtdlpUpdateCoordinator> coordinator_;
};

// The full good path with the default fixture. It pins every output of a run at once, so a changed
// log line, event property or record field shows up here first.
TEST_F(YtdlpUpdateCoordinatorTest, ANewerReleaseIsInstalledRecordedAndAnnounced) {
  run(false);

  EXPECT_EQ(apiRequests(), 1);
  EXPECT_EQ(tools_.updates, 1);
  EXPECT_EQ(storedCheckTime(), QStringLiteral("2026-03-11T09:00:00.000000"));
  EXPECT_TRUE(log_.contains(QStringLiteral("🔄 [App] yt-dlp update available, starting safe update...")));
  EXPECT_TRUE(log_.contains(QStringLiteral("✅ [App] yt-dlp updated to 2026.03.10.232350")));

  const QList<BinaryUpdateRecord> history = history_->getHistory();
  ASSERT_EQ(history.size(), 1);
  EXPECT_TRUE(history[0].success);
  EXPECT_EQ(history[0].binaryType, BinaryType::ytDlp);
  EXPECT_EQ(history[0].oldVersion, QStringLiteral("2026.03.10"));
  EXPECT_EQ(history[0].newVersion, QStringLiteral("2026.03.10.232350"));
  EXPECT_EQ(history[0].timestamp, now_);
  EXPECT_FALSE(history[0].id.isEmpty());

  ASSERT_EQ(notices_.size(), 1);
  EXPECT_EQ(notices_[0].type, AppNotificationType::ytdlpUpdateCompleted);
  EXPECT_EQ(notices_[0].title, l10n::translate(QStringLiteral("ytdlpUpdate.completed")));
  // Shows that a real translation was found. The comparison above would also hold if translate
  // handed back the key itself.
  EXPECT_NE(notices_[0].title, QStringLiteral("ytdlpUpdate.completed"));
  EXPECT_TRUE(notices_[0].body.contains(QStringLiteral("2026.03.10.232350")));

  ASSERT_EQ(events_.size(), 1);
  EXPECT_EQ(events_[0].name, QStringLiteral("ytdlp_update_result"));
  EXPECT_EQ(events_[0].properties.value(QStringLiteral("outcome")), QStringLiteral("updated"));
  // A normal run is reported with the trigger "launch". The failure test below covers the urgent
  // counterpart, "blocked".
  EXPECT_EQ(events_[0].properties.value(QStringLiteral("trigger")), QStringLiteral("launch"));
  EXPECT_EQ(events_[0].properties.value(QStringLiteral("urgent")), QStringLiteral("false"));
  EXPECT_EQ(events_[0].properties.value(QStringLiteral("from")), QStringLiteral("2026.03.10"));
  EXPECT_EQ(events_[0].properties.value(QStringLiteral("to")), QStringLiteral("2026.03.10.232350"));
  EXPECT_FALSE(events_[0].properties.contains(QStringLiteral("error_code")));
  EXPECT_TRUE(events_[0].properties.contains(QStringLiteral("duration_ms")));

  // Every value of the stream was shown, and nothing is left once the run is over.
  ASSERT_FALSE(progressSeen_.isEmpty());
  EXPECT_EQ(progressSeen_.first(), BinaryDownloadProgress::starting());
  EXPECT_TRUE(progressSeen_.contains(BinaryDownloadProgress::completed()));
  EXPECT_EQ(progressSeen_.last(), std::nullopt);
  EXPECT_EQ(progress_->current(), std::nullopt);
}

// Equal versions end the run without a replacement. The check still counts, so its time is stored,
// but neither an event nor a notice is sent.
TEST_F(YtdlpUpdateCoordinatorTest, TheSameReleaseIsUpToDate) {
  tools_.version = QStringLiteral("2026.03.10.232350");
  run(false);
  EXPECT_EQ(tools_.updates, 0);
  EXPECT_TRUE(log_.contains(QStringLiteral("✅ [App] yt-dlp is up to date (2026.03.10.232350)")));
  EXPECT_TRUE(storedCheckTime().has_value());
  EXPECT_TRUE(events_.isEmpty());
  EXPECT_TRUE(notices_.isEmpty());
}

// A release that cannot be read must not pass for "up to date". Each case has to log the failed
// check, store its time and leave the tool, history, notices and events alone.
TEST_F(YtdlpUpdateCoordinatorTest, AnUnreadableReleaseIsAFailedCheckNotAnUpToDateOne) {
  struct Case {
    const char* label;
    testing::HttpBehavior behavior;
  };
  // The cases that carry a tag use 2099, far newer than the installed version. If such an answer
  // were accepted by mistake, an update would start and the count of 0 would fail. The oversized
  // one cuts the closing quote and brace, adds 3 << 20 = 3145728 blanks inside the tag and closes
  // it again, so it is valid JSON and only its size is wrong.
  const Case cases[] = {
      {"server error", {.body = releaseJson("2099.01.01"), .status = 500}},
      {"not JSON", {.body = QByteArrayLiteral("upstream timed out"), .contentType = "text/plain"}},
      {"oversized", {.body = releaseJson("2099.01.01").chopped(2) + QByteArray(3 << 20, ' ') + "\"}"}},
      {"tag as a number", {.body = QByteArrayLiteral(R"({"tag_name":2099})")}},
      {"silence past the limit", {.body = releaseJson("2099.01.01"), .delay = std::chrono::milliseconds(3000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.setBehavior(kApiPath, c.behavior);
    log_.clear();
    // Clears the time left by the previous case. Without this the check for a stored time below
    // would hold even if the present case stored nothing.
    QCoro::waitFor(preferences_->remove(QString::fromLatin1(kLastYtdlpUpdateCheckKey)));

    // Urgent, so that the cooldown for normal runs plays no part in the loop.
    run(true);
    now_ = now_.addSecs(3600);  // past the urgent spacing for the next case

    EXPECT_TRUE(log_.contains(kCheckFailedLine)) << log_.join(u'\n').toStdString();
    EXPECT_FALSE(log_.join(u'\n').contains(QStringLiteral("up to date")));
    EXPECT_TRUE(storedCheckTime().has_value());
    EXPECT_EQ(tools_.updates, 0);
    EXPECT_TRUE(history_->getHistory().isEmpty());
    EXPECT_TRUE(notices_.isEmpty());
    EXPECT_TRUE(events_.isEmpty());
  }
}

// With the server stopped there is no HTTP answer to judge, yet the outcome is the same as for a
// bad answer: a failed check whose time is stored.
TEST_F(YtdlpUpdateCoordinatorTest, NoReleaseApiAtAllIsAFailedCheck) {
  server_.stop();
  run(false);
  EXPECT_TRUE(log_.contains(kCheckFailedLine));
  EXPECT_TRUE(storedCheckTime().has_value());
  EXPECT_EQ(tools_.updates, 0);
}

// A stream that ends in a failed entry is an orderly failure: the text is mapped to an error code,
// and the result goes to the history, a notice, an event and the log.
TEST_F(YtdlpUpdateCoordinatorTest, AFailedReplacementIsClassifiedRecordedAndExplained) {
  tools_.stream = {BinaryDownloadProgress::starting(),
                   BinaryDownloadProgress::failed(QStringLiteral("No space left on device"))};
  run(true);

  const QList<BinaryUpdateRecord> history = history_->getHistory();
  ASSERT_EQ(history.size(), 1);
  EXPECT_FALSE(history[0].success);
  EXPECT_EQ(history[0].oldVersion, QStringLiteral("2026.03.10"));
  EXPECT_EQ(history[0].errorCode, BinaryUpdateErrorCode::diskFull);
  EXPECT_EQ(history[0].errorDetail, QStringLiteral("No space left on device"));

  ASSERT_EQ(notices_.size(), 1);
  EXPECT_EQ(notices_[0].type, AppNotificationType::ytdlpUpdateFailed);
  EXPECT_EQ(notices_[0].title, l10n::translate(QStringLiteral("ytdlpUpdate.failed")));
  // The body is the raw error text, a line break and then the hint that belongs to the code.
  EXPECT_EQ(notices_[0].body,
            QStringLiteral("No space left on device\n") + BinaryUpdateErrorCodeX::hint(BinaryUpdateErrorCode::diskFull));

  ASSERT_EQ(events_.size(), 1);
  EXPECT_EQ(events_[0].properties.value(QStringLiteral("outcome")), QStringLiteral("failed"));
  EXPECT_EQ(events_[0].properties.value(QStringLiteral("trigger")), QStringLiteral("blocked"));
  EXPECT_EQ(events_[0].properties.value(QStringLiteral("urgent")), QStringLiteral("true"));
  EXPECT_EQ(events_[0].properties.value(QStringLiteral("error_code")), QStringLiteral("diskFull"));
  // Nothing was installed, so the target version is left out instead of being sent as an empty
  // value.
  EXPECT_FALSE(events_[0].properties.contains(QStringLiteral("to")));
  EXPECT_TRUE(log_.contains(QStringLiteral("⚠️ [App] yt-dlp update failed: No space left on device (code: diskFull)")));
  EXPECT_EQ(progress_->current(), std::nullopt);
}

// The error entry carries no text. The notice then falls back to the general translated body,
// followed by the hint for the unknown code.
TEST_F(YtdlpUpdateCoordinatorTest, AFailureWithoutTextUsesTheGeneralBody) {
  tools_.stream = {BinaryDownloadProgress{0, 0, BinaryDownloadStatus::error, std::nullopt}};
  run(true);
  ASSERT_EQ(notices_.size(), 1);
  EXPECT_EQ(notices_[0].body, l10n::translate(QStringLiteral("ytdlpUpdate.failedBody")) + u'\n' +
                                  BinaryUpdateErrorCodeX::hint(BinaryUpdateErrorCode::unknown));
  ASSERT_EQ(history_->getHistory().size(), 1);
  EXPECT_EQ(history_->getHistory()[0].errorCode, BinaryUpdateErrorCode::unknown);
}

// Here the replacement throws after its first entry instead of reporting a failure. This path
// differs from the one above: the exception text is still classified, as networkTimeout, but there
// is no history record and no notice.
TEST_F(YtdlpUpdateCoordinatorTest, AStreamThatBreaksIsOnlyReportedAsAnEvent) {
  tools_.stream = {BinaryDownloadProgress::starting()};
  tools_.streamFailure = "Connection timed out";
  run(false);

  ASSERT_EQ(events_.size(), 1);
  EXPECT_EQ(events_[0].properties.value(QStringLiteral("outcome")), QStringLiteral("failed"));
  EXPECT_EQ(events_[0].properties.value(QStringLiteral("error_code")), QStringLiteral("networkTimeout"));
  EXPECT_TRUE(log_.contains(QStringLiteral("⚠️ [App] Smart auto-update failed: Connection timed out")));
  EXPECT_TRUE(history_->getHistory().isEmpty());
  EXPECT_TRUE(notices_.isEmpty());
  // The progress has to be cleared on the exception path too, or the display would stay at
  // "starting".
  EXPECT_EQ(progress_->current(), std::nullopt);
}

// For a copy that belongs to the system the release API is not asked: the replacement starts
// straight away, and the old system version is recorded as the one replaced.
TEST_F(YtdlpUpdateCoordinatorTest, TheSystemsYtDlpIsReplacedByOurOwnCopy) {
  tools_.location = ToolLocation::system;
  tools_.version = QStringLiteral("2023.03.04");
  tools_.versionAfterUpdate = QStringLiteral("2026.03.10.232350");
  run(false);
  EXPECT_EQ(tools_.updates, 1);
  EXPECT_EQ(apiRequests(), 0);
  ASSERT_EQ(history_->getHistory().size(), 1);
  EXPECT_EQ(history_->getHistory()[0].oldVersion, QStringLiteral("2023.03.04"));
  EXPECT_TRUE(storedCheckTime().has_value());
}

// An unknown version alone is no reason to update. The first run only stores its check time; the
// second updates because the tool is now also reported as missing or broken.
TEST_F(YtdlpUpdateCoordinatorTest, WithoutAVersionOnlyAMissingOrBrokenToolIsUpdated) {
  tools_.version.reset();
  tools_.versionAfterUpdate = QStringLiteral("2026.03.10.232350");
  run(false);
  EXPECT_EQ(tools_.updates, 0);
  EXPECT_TRUE(storedCheckTime().has_value());

  tools_.missingOrBroken = true;
  // Has to be urgent: the clock has not moved since the first run stored its check time, so a
  // second normal run would be held by the cooldown.
  run(true);
  EXPECT_EQ(tools_.updates, 1);
  EXPECT_EQ(apiRequests(), 0);
  ASSERT_EQ(events_.size(), 1);
  // There was no version to read beforehand, so the event omits it.
  EXPECT_FALSE(events_[0].properties.contains(QStringLiteral("from")));
}

// The installed version equals the served tag, which leaves the outdated layout as the only
// possible cause of the replacement.
TEST_F(YtdlpUpdateCoordinatorTest, AnOutdatedLayoutIsUpdatedEvenWhenTheVersionIsCurrent) {
  tools_.version = QStringLiteral("2026.03.10.232350");
  tools_.layoutOutdated = true;
  run(false);
  EXPECT_EQ(tools_.updates, 1);
}

// The bundled check comes before everything else and also stops an urgent run. Since no check
// takes place, no time is stored.
TEST_F(YtdlpUpdateCoordinatorTest, TheAppsOwnShippedCopyIsNeverChecked) {
  tools_.bundled = true;
  run(true);
  EXPECT_TRUE(log_.contains(QStringLiteral("📦 [App] yt-dlp update check skipped (app-bundled tool)")));
  EXPECT_EQ(apiRequests(), 0);
  EXPECT_EQ(tools_.updates, 0);
  EXPECT_EQ(storedCheckTime(), std::nullopt);
}

TEST_F(YtdlpUpdateCoordinatorTest, TheCooldownHoldsNormalRunsButNotUrgentOnes) {
  // Writes a check time one hour old in the service's own format, as if an earlier session had
  // left it behind.
  QCoro::waitFor(preferences_->setString(QString::fromLatin1(kLastYtdlpUpdateCheckKey),
                                         UpdateScheduleService::formatCheckTime(now_.addSecs(-3600))));
  run(false);
  EXPECT_TRUE(log_.contains(QStringLiteral("⏳ [App] yt-dlp update check skipped (cooldown active)")));
  EXPECT_EQ(apiRequests(), 0);

  // The same stored time does not hold an urgent run, which goes on to ask the API and replace the
  // tool.
  run(true);
  EXPECT_EQ(apiRequests(), 1);
  EXPECT_EQ(tools_.updates, 1);
  EXPECT_TRUE(log_.contains(QStringLiteral("🔄 [App] yt-dlp update available (urgent), starting safe update...")));
}

TEST_F(YtdlpUpdateCoordinatorTest, UrgentRunsAreSpacedByHalfAnHour) {
  // Without this the second run would find the tool up to date, and an unchanged count would prove
  // nothing about the spacing.
  tools_.versionAfterUpdate = tools_.version;  // stays outdated, so every admitted run updates
  run(true);
  EXPECT_EQ(tools_.updates, 1);

  now_ = now_.addSecs(10 * 60);
  const std::optional<QString> checkedAt = storedCheckTime();
  run(true);
  EXPECT_EQ(tools_.updates, 1);
  EXPECT_EQ(apiRequests(), 1);
  // A refused urgent run must not write a new check time.
  EXPECT_EQ(storedCheckTime(), checkedAt);

  now_ = now_.addSecs(21 * 60);  // 31 minutes after the first
  run(true);
  EXPECT_EQ(tools_.updates, 2);
}

// With the setting off a normal run ends silently, without a request or a log line. An urgent run
// does not heed the setting here; that decision is left to its caller.
TEST_F(YtdlpUpdateCoordinatorTest, TheSettingHoldsOnlyNormalRuns) {
  autoUpdate_ = false;
  run(false);
  EXPECT_EQ(apiRequests(), 0);
  EXPECT_TRUE(log_.isEmpty());

  run(true);
  EXPECT_EQ(tools_.updates, 1);
}

// Starts a normal run, holds it at the gate and adds an urgent and a normal caller. All three must
// end together with one replacement, so being urgent does not start a second run beside the first.
TEST_F(YtdlpUpdateCoordinatorTest, CallersDuringARunShareIt) {
  tools_.gate = std::make_shared<tools_detail::SharedOutcome<bool>>();
  int finished = 0;
  // The coroutine reaches finished through the closure, so the lambda has to stay alive until all
  // its calls have ended. That is why it is a named local and not a temporary.
  const auto call = [&finished](YtdlpUpdateCoordinator* coordinator, bool urgent) -> QCoro::Task<void> {
    co_await coordinator->run(urgent);
    ++finished;
  };
  call(coordinator_.get(), false);
  // The release request needs the event loop, so the test waits here until the replacement has
  // reached the gate before the other callers join.
  ASSERT_TRUE(testing::runUntil([this] { return tools_.updates == 1; }, std::chrono::seconds(30)));
  call(coordinator_.get(), true);
  call(coordinator_.get(), false);
  EXPECT_TRUE(coordinator_->isRunning());
  // Later callers wait for the shared run; none of them returns early.
  EXPECT_EQ(finished, 0);

  tools_.gate->complete(true);
  ASSERT_TRUE(testing::runUntil([&finished] { return finished == 3; }, std::chrono::seconds(30)));
  EXPECT_EQ(tools_.updates, 1);
  EXPECT_EQ(history_->getHistory().size(), 1);
  EXPECT_FALSE(coordinator_->isRunning());
}

// The update as the running app wires it: the user's setting, and the tools running under the
// admission gate.
TEST_F(YtdlpUpdateCoordinatorTest, TheSettingAndRunningToolsHoldTheWatchsUpdates) {
  // Declared before the coordinator and the watch, which both use it through the guards, so that
  // it is destroyed after them.
  ProcessWorkAdmissionGate gate;
  std::optional<bool> setting = false;
  YtdlpUpdateCoordinator::Options options;
  options.tools = tools_.operations();
  options.versions = std::make_shared<YtDlpVersionService>([this] {
    YtDlpVersionService::Options versionOptions;
    versionOptions.client = std::make_shared<ToolHttpClient>();
    versionOptions.releaseApiRoot = server_.baseUrl();
    versionOptions.limit = std::chrono::milliseconds(500);
    return versionOptions;
  }());
  options.history = history_;
  options.log = [this](LogLevel, const QString& line) { log_.append(line); };
  // How often a held update looks at the gate again. 20 ms lets it go on soon after the lease is
  // released.
  options.admissionPoll = std::chrono::milliseconds(20);
  YtdlpUpdateWatch::Operations operations;
  YtdlpUpdateGuards guards;
  guards.autoUpdateSetting = [&setting] { return setting; };
  guards.gate = &gate;
  // Has to come before options and operations are moved into the coordinator and the watch,
  // because the guards are put into these two objects.
  applyUpdateGuards(guards, options, operations);
  YtdlpUpdateCoordinator coordinator(std::move(options));
  // Set only now, as it refers to the coordinator built one line earlier.
  operations.runUpdate = [&coordinator](bool urgent) { return coordinator.run(urgent); };
  YtdlpUpdateWatch watch(std::move(operations));

  struct Case {
    const char* name;
    std::optional<bool> setting;
    int updates;
  };
  // A setting that has not been read yet counts as off. None of the three ways into the watch may
  // replace the tool, and the check after the loop shows that they do not even ask the API.
  for (const Case& testCase : {Case{"off", false, 0}, Case{"not read yet", std::nullopt, 0}}) {
    SCOPED_TRACE(testCase.name);
    setting = testCase.setting;
    testing::awaitTask(watch.launch());
    testing::awaitTask(watch.periodic());
    testing::awaitTask(watch.blocked());
    EXPECT_EQ(tools_.updates, testCase.updates);
  }
  EXPECT_EQ(apiRequests(), 0);

  // On, while a download's tool runs: the watch's periodic run waits its turn, and a run that
  // starts anyway is held until the tool ends.
  setting = true;
  // Stands for a running download: while this lease is held, the gate counts a tool as running.
  ProcessAdmissionLeasePtr download = gate.tryAcquireWork(7);
  ASSERT_TRUE(download);
  testing::awaitTask(watch.periodic());
  EXPECT_EQ(apiRequests(), 0) << "no check while a download runs";
  bool finished = false;
  // The lambda captures nothing and takes pointers as parameters. It is a temporary, so captures
  // would be gone once this statement ends, while parameters are kept in the coroutine frame.
  [](YtdlpUpdateWatch* w, bool* done) -> QCoro::Task<void> {
    co_await w->launch();
    *done = true;
  }(&watch, &finished);
  ASSERT_TRUE(testing::runUntil([&] { return log_.contains(QStringLiteral("⏸️ [App] yt-dlp update held until the running tools end")); },
                                std::chrono::seconds(30)));
  // Gives the held run about ten polls of 20 ms, so the unchanged count below is not just a matter
  // of checking too early.
  testing::runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(tools_.updates, 0) << "yt-dlp is not replaced under a running download";
  EXPECT_FALSE(finished);

  // Set before the lease is released, so that the replacement stops halfway and the gate can be
  // tested while the update is under way.
  tools_.gate = std::make_shared<tools_detail::SharedOutcome<bool>>();
  download->release();
  ASSERT_TRUE(testing::runUntil([&] { return tools_.updates == 1; }, std::chrono::seconds(30)));
  EXPECT_NE(gate.tryAcquireWork(8), nullptr) << "fetching the new build holds no download back";
  tools_.gate->complete(true);
  ASSERT_TRUE(testing::runUntil([&] { return finished; }, std::chrono::seconds(30)));
  EXPECT_EQ(tools_.updates, 1);
}

}  // namespace
}  // namespace app::core
