/*
 * Crashes real child processes and checks the report that the signal handler leaves behind, then
 * tests the parser and the collector on handmade files. The parent starts this same executable
 * with a filter for the child test and passes the folder and the kind of fault in environment
 * variables. The child arms the handler and dies; the parent finds the report by start time and
 * process id, parses it, and lets the collector move it into an outbox. The handmade reports cover
 * what a real crash cannot produce on demand, such as cut, oversized or linked files.
 */
#include "core/reporting/fatal_signal_handler.h"

#include "core/reporting/crash_outbox.h"
#include "core/reporting/signal_crash_report.h"
#include "support/child_runs.h"
#include "support/temp_dir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QThreadPool>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace app::reporting {
namespace {

// The folder variable also serves as the switch: without it the child test skips itself, so an
// ordinary run of all tests does not crash.
constexpr char kSignalChildFolderEnv[] = "APP_SIGNAL_CHILD_FOLDER";
constexpr char kSignalChildFaultEnv[] = "APP_SIGNAL_CHILD_FAULT";

// The pointer itself is volatile, so the compiler must load it and cannot assume that it is null;
// the pointed-to int is volatile so that the write is really made.
volatile int* volatile nowhere = nullptr;
// Never reached; the compiler cannot tell, so the recursion below stays a real one.
volatile int recursionLimit = 1 << 30;

[[gnu::noinline]] void writeNowhere() { *nowhere = 1; }

// Each call uses at least 1 KB of stack, so a stack of 8 MB is gone after about 8000 calls, far
// below the limit. Reading pad after the recursive call keeps it from becoming a tail call, which
// would turn the recursion into a loop.
[[gnu::noinline]] int recurseForever(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth > recursionLimit) return pad[0];
  return recurseForever(depth + 1) + pad[0];
}

// The child: arms the handler over the given folder and dies the way it is told.
TEST(FatalSignalChild, DiesAsTold) {
  const QString folder = qEnvironmentVariable(kSignalChildFolderEnv);
  if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of FatalSignalHandlerTest";
  // The number is the start time that begins the report's file name; the parent builds its file
  // name from the same value, so both must change together.
  ASSERT_FALSE(armFatalSignalHandler(folder.toStdString(), 1700000000000000).empty());
  const QString fault = qEnvironmentVariable(kSignalChildFaultEnv);
  if (fault == QLatin1String("segv_on_worker_by_frame_pointers")) useFramePointerWalkOnly();
  // The prefix matches both the plain case and the one by frame pointers, which differ only in the
  // walk chosen above.
  if (fault.startsWith(QLatin1String("segv_on_worker"))) {
    std::thread worker(writeNowhere);
    worker.join();
  } else if (fault == QLatin1String("abort_on_main")) {
    std::abort();
  } else if (fault == QLatin1String("stack_overflow")) {
    // The exhausted stack has no room for a handler, so a report can be written only from a
    // separate signal stack.
    recurseForever(0);
  } else if (fault == QLatin1String("stack_overflow_on_worker")) {
    // No call of its own: the thread's start gives it its signal stack.
    std::thread worker([] { recurseForever(0); });
    worker.join();
  } else if (fault == QLatin1String("stack_overflow_on_pool")) {
    // Here the thread is created by Qt's pool, not by the test. Waiting keeps the main thread from
    // running on to the failure below before the fault hits.
    QThreadPool::globalInstance()->start([] { recurseForever(0); });
    QThreadPool::globalInstance()->waitForDone();
  }
  // Reached when the fault name is unknown or the fault was survived; the child then exits
  // normally and the parent's check for a crash exit fails.
  ADD_FAILURE() << "the fault " << fault.toStdString() << " did not end the process";
}

// The fault doubles as the environment value and the test name's suffix, so it may hold only
// letters, digits and underscores. The label is the expected text for signal and code together.
struct SignalCase {
  const char* fault;
  int signal;
  const char* label;
  bool framePointers = false;
};

class FatalSignalHandlerTest : public ::testing::TestWithParam<SignalCase> {
 protected:
  QString crashes() const { return dir_.filePath(QStringLiteral("crashes")); }
  testing::TempDir dir_;
};

// Follows one crash from the child's death through the raw file and the parser to the queued
// submission.
TEST_P(FatalSignalHandlerTest, TheChildDiesByItsSignalAndTheNextStartQueuesItsReport) {
  const SignalCase& crash = GetParam();
  QProcess child;
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kSignalChildFolderEnv), crashes());
  environment.insert(QString::fromLatin1(kSignalChildFaultEnv), QString::fromLatin1(crash.fault));
  // No core file of a crash that is meant to happen.
  // The sanitizer gives threads no signal stacks of its own, so the handler's arming must.
  environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:disable_coredump=1:use_sigaltstack=0"));
  child.setProcessEnvironment(environment);
  // The filter must name the child test exactly. If it matched nothing, the child would end
  // normally and no crash would be seen.
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FatalSignalChild.DiesAsTold")});
  ASSERT_TRUE(child.waitForStarted(10000));
  // Taken while the child runs, because QProcess gives 0 once no program is running.
  const qint64 pid = child.processId();
  ASSERT_TRUE(child.waitForFinished(60000));
  const std::string output = (child.readAllStandardOutput() + child.readAllStandardError()).toStdString();
  // The handler must let the process die by its signal, not exit on its own. For a crashed child
  // QProcess gives the signal number as the exit code on Unix.
  ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << output;
  EXPECT_EQ(child.exitCode(), crash.signal) << output;

  const QString stem = QStringLiteral("1700000000000000-%1").arg(pid);
  QFile file(QDir(crashes()).filePath(stem + QStringLiteral(".crash")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << output;
  // A report can hold paths and addresses, so neither the group nor others may read it.
  EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  const QByteArray text = file.readAll();
  file.close();
  const std::optional<SignalCrashReport> report = parseSignalCrashReport(text);
  ASSERT_TRUE(report.has_value());
  // Complete means that the closing end line was written, so the handler got through to its last
  // step.
  EXPECT_TRUE(report->complete);
  EXPECT_EQ(report->signal, crash.signal);
  EXPECT_EQ(report->pid, pid);
  EXPECT_EQ(signalCrashLabel(report->signal, report->code), QString::fromLatin1(crash.label));
  ASSERT_FALSE(report->frames.isEmpty());
  EXPECT_LE(report->frames.size(), kMaxSignalFrames);
  // The unwinder walks through libc's frames and the sanitizer's too, so no frame has to be
  // guessed from the stack's words; the frame-pointer walk is what remains without it.
  const bool unwound = signalUnwinderBuiltIn() && !crash.framePointers;
  // The line breaks on both sides make the search match a whole line and not part of another.
  EXPECT_TRUE(text.contains(unwound ? "\nwalk=unwinder\n" : "\nwalk=frame_pointers\n")) << text.left(2048).toStdString();
  if (unwound) EXPECT_EQ(report->scannedFrames, 0);
  EXPECT_FALSE(report->maps.isEmpty());
  // The test executable's own code is among the frames, named by its file.
  const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  bool namesSelf = false;
  // One matching frame is enough, since the top frames may belong to libc or the sanitizer. A
  // resolved frame reads as file name, plus sign and hexadecimal offset.
  for (const quint64 frame : report->frames) namesSelf = namesSelf || signalCrashFrame(*report, frame).startsWith(self + "+0x");
  EXPECT_TRUE(namesSelf) << signalCrashFrame(*report, report->frames.front()).toStdString();
  QFile modules(QDir(crashes()).filePath(stem + QStringLiteral(".modules")));
  ASSERT_TRUE(modules.open(QIODevice::ReadOnly));
  EXPECT_TRUE(modules.readAll().contains("[main]"));
  modules.close();

  // A local outbox in the temporary folder leaves the process-wide one untouched.
  CrashOutbox outbox;
  outbox.configure([] { return true; }, dir_.filePath(QStringLiteral("pending_crashes")));
  // One report is counted although two files lie there; the modules file is removed along with its
  // crash file.
  EXPECT_EQ(collectSignalCrashReports(crashes(), outbox), 1);
  EXPECT_TRUE(QDir(crashes()).entryList(QDir::Files).isEmpty());
  const QStringList queued = QDir(outbox.directory()).entryList({QStringLiteral("*.json")}, QDir::Files);
  ASSERT_EQ(queued.size(), 1);
  QFile json(QDir(outbox.directory()).filePath(queued.front()));
  ASSERT_TRUE(json.open(QIODevice::ReadOnly));
  const std::optional<CrashSubmission> submission =
      CrashSubmission::fromJson(nlohmann::ordered_json::parse(json.readAll().toStdString()));
  ASSERT_TRUE(submission.has_value());
  EXPECT_EQ(submission->kind, QString::fromLatin1(kNativeCrashKind));
  EXPECT_EQ(submission->severity, QStringLiteral("critical"));
  EXPECT_TRUE(submission->nativeSignature.value_or(QString()).startsWith(QString::fromLatin1(crash.label)));
  EXPECT_TRUE(submission->stackTrace.startsWith(QStringLiteral("#0 "))) << submission->stackTrace.toStdString();
}

// A write through null hits unmapped memory, hence SEGV_MAPERR. abort sends its signal to its own
// thread, hence SI_TKILL.
INSTANTIATE_TEST_SUITE_P(Crashes, FatalSignalHandlerTest,
                         ::testing::Values(SignalCase{"segv_on_worker", SIGSEGV, "SIGSEGV(SEGV_MAPERR)"},
                                           SignalCase{"segv_on_worker_by_frame_pointers", SIGSEGV, "SIGSEGV(SEGV_MAPERR)", true},
                                           SignalCase{"abort_on_main", SIGABRT, "SIGABRT(SI_TKILL)"},
                                           SignalCase{"stack_overflow", SIGSEGV, "SIGSEGV(SEGV_MAPERR)"},
                                           // A thread's stack ends in a guard page: an access error, not an unmapped one.
                                           SignalCase{"stack_overflow_on_worker", SIGSEGV, "SIGSEGV(SEGV_ACCERR)"},
                                           SignalCase{"stack_overflow_on_pool", SIGSEGV, "SIGSEGV(SEGV_ACCERR)"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.fault); });

// Frame addresses count up from 0x401000, so even the last of 10000, 0x40370f, lies within the one
// mapping from 0x400000 to 0x500000. Without ended the closing line is missing, as after a write
// that was interrupted.
QByteArray reportText(int frames, const QByteArray& path, bool ended) {
  QByteArray text = "report 1\nsignal=11\ncode=1\naddress=0x0\npid=4242\ntid=4243\n";
  for (int i = 0; i < frames; ++i) text += "frame=0x" + QByteArray::number(0x401000 + i, 16) + '\n';
  text += "maps\n00400000-00500000 r-xp 00000000 08:01 12 " + path + '\n';
  if (ended) text += "end\n";
  return text;
}

struct ParseCase {
  const char* name;
  QByteArray text;
  bool parsed;
  bool complete;
  int frames;
};

TEST(SignalCrashReportTest, BadFilesGiveWhatTheyHoldWithinTheCaps) {
  const QByteArray longPath = "/opt/" + QByteArray(64 * 1024, 'a');
  // The cut at 80 bytes falls inside the second frame line: the header takes 56 bytes and the
  // first frame 15, which leaves "frame=0x4". That rest must not be read as address 0x4, so one
  // frame remains. Of ten thousand frames 64 are kept.
  const ParseCase cases[] = {
      {"whole", reportText(3, "/usr/lib/libapp.so", true), true, true, 3},
      {"cut off by a second crash", reportText(3, "/usr/lib/libapp.so", true).left(80), true, false, 1},
      {"ten thousand frames", reportText(10000, "/usr/lib/libapp.so", true), true, true, 64},
      {"a 64 KB path", reportText(1, longPath, true), true, true, 1},
      {"garbage", QByteArray(4096, '\xff'), false, false, 0},
      {"no signal", "report 1\ncode=1\nend\n", false, false, 0},
      {"empty", QByteArray(), false, false, 0},
  };
  for (const ParseCase& one : cases) {
    SCOPED_TRACE(one.name);
    const std::optional<SignalCrashReport> report = parseSignalCrashReport(one.text);
    // A refused text has no report to look into, so the loop goes on to the next case after this
    // check.
    ASSERT_EQ(report.has_value(), one.parsed);
    if (!report) continue;
    EXPECT_EQ(report->complete, one.complete);
    EXPECT_EQ(report->frames.size(), one.frames);
    // The long path has 65541 characters. The check holds whether its mapping is shortened or
    // dropped.
    for (const SignalCrashReport::Mapping& mapping : report->maps) EXPECT_LE(mapping.path.size(), 4096);
  }
  // A walk that ended at once: stack words pointing into a named module's code stand in for frames.
  QByteArray scanned = reportText(1, "/usr/lib/libapp.so", true);
  // Of the three words only 0x401234 lies in the executable mapping; 0x10 and 0x7fff0000 belong to
  // no module and are left out. The accepted word follows the real frame and is counted in
  // scannedFrames.
  scanned.replace("maps\n", "stack=0x10\nstack=0x401234\nstack=0x7fff0000\nmaps\n");
  const std::optional<SignalCrashReport> walked = parseSignalCrashReport(scanned);
  ASSERT_TRUE(walked.has_value());
  EXPECT_EQ(walked->frames, (QList<quint64>{0x401000, 0x401234}));
  EXPECT_EQ(walked->scannedFrames, 1);

  const std::optional<SignalCrashReport> whole = parseSignalCrashReport(reportText(1, "/home/someone/lib/libapp.so", true));
  ASSERT_TRUE(whole.has_value());
  // Module paths are reduced to their file names.
  EXPECT_EQ(signalCrashFrame(*whole, 0x401000), QStringLiteral("libapp.so+0x1000"));
  EXPECT_EQ(signalCrashFrame(*whole, 0x10), QStringLiteral("0x10"));
}

// Puts one file of each sort into the folder: a running session's, an empty one, a report without
// its end, garbage, one that is too large and a symbolic link. Only the unfinished report may be
// queued.
TEST(SignalCrashReportTest, OnlyFilesOfEndedSessionsLeaveAndOnlyReportsAreQueued) {
  testing::TempDir dir;
  const QString crashes = dir.filePath(QStringLiteral("crashes"));
  ASSERT_TRUE(QDir().mkpath(crashes));
  QProcess ended;
  ended.start(QStringLiteral("true"), {});
  ASSERT_TRUE(ended.waitForFinished(10000));
  const qint64 gone = ended.processId();
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(QDir(crashes).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  // The test's own process is still alive, so its empty file counts as in use and must stay.
  const QString own = QStringLiteral("1-%1.crash").arg(QCoreApplication::applicationPid());
  write(own, QByteArray());
  write(QStringLiteral("2-%1.crash").arg(gone), QByteArray());
  write(QStringLiteral("2-%1.modules").arg(gone), "0x0 - [main]\n");
  write(QStringLiteral("3-%1.crash").arg(gone), reportText(2, "/usr/lib/libapp.so", false));
  write(QStringLiteral("4-%1.crash").arg(gone), QByteArray("garbage\n"));
  // One byte over the limit, the smallest size that has to be refused.
  write(QStringLiteral("5-%1.crash").arg(gone), QByteArray(kMaxSignalReportBytes + 1, 'x'));
  // A link must not be followed, or a foreign file's content would be taken for a report.
  ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), QDir(crashes).filePath(QStringLiteral("6-%1.crash").arg(gone))));

  CrashOutbox outbox;
  outbox.configure([] { return true; }, dir.filePath(QStringLiteral("pending_crashes")));
  EXPECT_EQ(collectSignalCrashReports(crashes, outbox), 1);
  // The System filter also lists broken links, so a link left behind would show here even without
  // its target.
  EXPECT_EQ(QDir(crashes).entryList(QDir::Files | QDir::System), QStringList{own});
  EXPECT_EQ(QDir(outbox.directory()).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 1);
  // Removing the link must leave its target in place.
  EXPECT_TRUE(QFile::exists(QStringLiteral("/etc/passwd")));
}

}  // namespace
}  // namespace app::reporting
