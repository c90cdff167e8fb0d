// The built app crashed on request under the test's display: it dies by the signal, its report
// holds the signal and frames, the proof finder matches it to the launch's session record, and the
// next start judges the launch crashed, shows its card and queues the report for the backend.

#include "app/startup/session_marker.h"
#include "app/startup/test_crash_trigger.h"
#include "core/constants/app_constants.h"
#include "core/reporting/crash_proof.h"
#include "core/reporting/crash_submission.h"
#include "core/reporting/signal_crash_report.h"
#include "host/window/host_window_fixture.h"

#include <nlohmann/json.hpp>

#include <csignal>

namespace app::host {
namespace {

using namespace std::chrono_literals;

struct TriggerCase {
  const char* name;
  const char* trigger;
  int signal;
  const char* label;
};

class CrashTriggerWindowTest : public testing::HostWindowTest, public ::testing::WithParamInterface<TriggerCase> {
 protected:
  QString crashFolder() const { return QDir(appFolder()).filePath(QStringLiteral("crashes")); }
  QString outboxFolder() const { return QDir(appFolder()).filePath(QStringLiteral("pending_crashes")); }
};

TEST_P(CrashTriggerWindowTest, TheAppDiesByTheSignalAndTheNextStartFindsItsReport) {
  ASSERT_TRUE(core::testCrashTriggerBuilt());
  const TriggerCase& crash = GetParam();
  QProcessEnvironment environment = launchEnvironment();
  environment.insert(QString::fromLatin1(core::kTestCrashVariable), QString::fromLatin1(crash.trigger));
  // No core file of a crash that is meant to happen; a leak check never runs in a crashed process.
  // Nor a signal stack of the sanitizer's: each thread's must come from the host's thread start.
  environment.insert(QStringLiteral("ASAN_OPTIONS"),
                     QStringLiteral("detect_leaks=0:disable_coredump=1:new_delete_type_mismatch=0:use_sigaltstack=0"));
  startHost(environment);
  const qint64 pid = host_.processId();
  ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 120s)) << "the app did not crash";
  ASSERT_EQ(host_.exitStatus(), QProcess::CrashExit) << logText().toStdString();
  EXPECT_EQ(host_.exitCode(), crash.signal);

  // The launch's record stays "running": nothing stamped an orderly end.
  const std::optional<core::SessionRecord> record = core::SessionMarker::readRecord(sessionFile());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->state, QStringLiteral("running"));
  ASSERT_EQ(record->pid, pid);

  const reporting::CrashTime since{std::chrono::milliseconds(record->startedAt.toMSecsSinceEpoch())};
  // The session's own version and build, as its record holds them, are those the host wrote.
  EXPECT_EQ(record->version, core::AppConstants::compiledPackageInfo().version);
  const reporting::CrashProofRelease release{record->version, record->build};
  const reporting::LinuxCrashProofFinder finder(crashFolder(), QStringLiteral("tarnu"), reporting::systemCoredumpQuery());
  const std::optional<reporting::NativeCrashProof> proof = finder.find(reporting::crashTimeNow(), pid, since, release);
  if (!proof) {
    QString seen = QStringLiteral("session start %1 µs, release %2 %3, without release %4;")
                       .arg(since.time_since_epoch().count())
                       .arg(release.version, release.build)
                       .arg(finder.find(reporting::crashTimeNow(), pid, since).has_value());
    for (const QFileInfo& entry : QDir(crashFolder()).entryInfoList(QDir::Files)) {
      QFile file(entry.filePath());
      file.open(QIODevice::ReadOnly);
      seen += QStringLiteral(" %1 (%2 bytes, written %3): %4;")
                  .arg(entry.fileName())
                  .arg(entry.size())
                  .arg(entry.lastModified().toMSecsSinceEpoch())
                  .arg(QString::fromUtf8(file.read(120)));
    }
    FAIL() << seen.toStdString();
  }
  EXPECT_EQ(proof->exceptionLabel, QString::fromLatin1(crash.label));
  EXPECT_TRUE(proof->topImages.contains(QStringLiteral("libapp.so"))) << proof->stackTrace().toStdString();
  EXPECT_FALSE(proof->frames.isEmpty());
  EXPECT_FALSE(proof->stackTrace().contains(tempDir().path()));
  EXPECT_GE(proof->crashedAt, since);
  // Where systemd-coredump runs, its journal confirms the crash; elsewhere nothing was asked.
  for (const auto& [key, value] : proof->metadata) {
    if (key == QLatin1String("coredump")) EXPECT_EQ(value, QStringLiteral("confirmed"));
  }
  // Another session of the same pid, a minute later, has no proof.
  EXPECT_FALSE(finder.find(reporting::crashTimeNow() + 1h, pid, since + 120s, release).has_value());

  // The next start queues the report; with no backend it waits in the outbox, scrubbed.
  startHost(launchEnvironment());
  QString queuedText;
  ASSERT_TRUE(testing::runUntil(
      [&] {
        for (const QString& name : QDir(outboxFolder()).entryList({QStringLiteral("*.json")}, QDir::Files)) {
          QFile file(QDir(outboxFolder()).filePath(name));
          if (file.open(QIODevice::ReadOnly)) queuedText = QString::fromUtf8(file.readAll());
          if (queuedText.contains(QLatin1String(reporting::kNativeCrashKind))) return true;
        }
        return host_.state() == QProcess::NotRunning;
      },
      120s));
  ASSERT_TRUE(queuedText.contains(QLatin1String(reporting::kNativeCrashKind))) << logText().toStdString();
  EXPECT_TRUE(queuedText.contains(QString::fromLatin1(crash.label))) << queuedText.toStdString();
  EXPECT_FALSE(queuedText.contains(tempDir().path())) << queuedText.toStdString();
  // The evaluation marked the session crashed, showed a card and wrote the crash line.
  nlohmann::ordered_json stored;
  ASSERT_TRUE(testing::runUntil(
      [&] {
        QFile file(QDir(appFolder()).filePath(QStringLiteral("preferences.json")));
        if (!file.open(QIODevice::ReadOnly)) return false;
        stored = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
        return stored.is_object() && stored.contains("signals.crash.v1") && stored.contains("messages.local.v1");
      },
      60s))
      << logText().toStdString();
  const nlohmann::ordered_json signalsState = nlohmann::ordered_json::parse(stored["signals.crash.v1"].get<std::string>());
  ASSERT_EQ(signalsState["sessions"].size(), 1u) << signalsState.dump();
  EXPECT_EQ(signalsState["sessions"][0]["outcome"], "crashed");
  EXPECT_TRUE(signalsState["card"].contains("crash_at")) << signalsState.dump();
  EXPECT_NE(stored["messages.local.v1"].get<std::string>().find("crashSeen"), std::string::npos);
  EXPECT_TRUE(core::SessionMarker::readRecord(sessionFile()).has_value());
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  // Quitting before start-up has wired the quit ends the launch the hard way.
  ASSERT_FALSE(waitForSettledPicture(window).isNull());
  quitWithCtrlQ(window);
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashTriggerWindowTest,
    ::testing::Values(TriggerCase{"segv_on_a_worker", "segv:worker:300", SIGSEGV, "SIGSEGV(SEGV_MAPERR)"},
                      TriggerCase{"abort_on_the_main_thread", "abort:main:300", SIGABRT, "SIGABRT(SI_TKILL)"},
                      TriggerCase{"stack_overflow_on_the_main_thread", "stack_overflow:main:300", SIGSEGV,
                                  "SIGSEGV(SEGV_MAPERR)"},
                      // A thread's stack ends in a guard page: an access error.
                      TriggerCase{"stack_overflow_on_a_worker", "stack_overflow:worker:300", SIGSEGV,
                                  "SIGSEGV(SEGV_ACCERR)"}),
    [](const ::testing::TestParamInfo<TriggerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app::host
