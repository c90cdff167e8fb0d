#include "core/process/process_helper.h"

#include "core/database/database_errors.h"
#include "core/errors/process_exceptions.h"
#include "core/process/process_errors.h"
#include "process_test_support.h"
#include "support/fake_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <csignal>
#include <stdexcept>
#include <unistd.h>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::isProcessAlive;
using testing::readPidFile;
using testing::runUntil;
using testing::writeBashScript;

// The pointer form of dynamic_cast gives null both for a successful result and for an error of
// another type, so one null check covers both. The pointer owns nothing; callers keep the result
// in a variable while they use it.
template <typename E>
const E* errorAs(const Result<ProcessResult>& result) {
  return dynamic_cast<const E*>(result.exceptionOrNull().get());
}

class ProcessHelperTest : public testing::TempDirTest {
 protected:
  // Loops call this again with the same name, so each round's body takes the place of the one
  // before.
  QString script(const QString& name, const QByteArray& body) {
    return writeBashScript(tempDir().path(), name, body);
  }
  QString file(const QString& name) const { return tempDir().filePath(name); }
};

TEST_F(ProcessHelperTest, ReturnsBothStreamsAndANonZeroExitCodeAsAResult) {
  // printf repeats its format for each argument, so this prints one line for EXTRA and one for $1.
  // "two words" stays on a single line only if it arrives as one argument. The error text has no
  // newline, which shows that none is added.
  const QString tool = script(QStringLiteral("tool"), R"(
printf 'out %s\n' "$EXTRA" "$1"
pwd
printf 'err line' >&2
exit 3)");
  const QDir work(tempDir().filePath(QStringLiteral("work")));
  ASSERT_TRUE(QDir().mkpath(work.path()));
  // Set in the test process as well, so the expected "from the caller" proves that the option wins
  // over an inherited value.
  qputenv("EXTRA", "from the app");

  DirectRunOptions options;
  options.workingDirectory = work.path();
  options.environment.insert(QStringLiteral("EXTRA"), QStringLiteral("from the caller"));
  const Result<ProcessResult> result =
      await(ProcessHelper::runDirect(tool, {QStringLiteral("two words")}, options));
  // Comes before the assertions, since a failing ASSERT returns at once and would leave the
  // variable set for later tests.
  qunsetenv("EXTRA");

  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  const ProcessResult& run = result.dataOrThrow();
  EXPECT_GT(run.pid, 0);
  EXPECT_EQ(run.exitCode, 3);
  // The script prints its directory with symlinks resolved, hence canonicalPath: a temp directory
  // behind a symlink still compares equal.
  EXPECT_EQ(run.standardOutput, QStringLiteral("out from the caller\nout two words\n") + work.canonicalPath() + '\n');
  EXPECT_EQ(run.standardError, QStringLiteral("err line"));
}

// The two large halves of 16777216 bytes add up to 33554432, exactly the default budget, and one
// more byte must fail. With the budget of 10, 8 + 2 bytes fit and 9 + 2 do not. Neither stream
// exceeds the limit alone, so a budget counted per stream would let the failing cases pass.
TEST_F(ProcessHelperTest, CaptureBudgetCoversBothStreamsTogether) {
  const struct {
    const char* name;
    qint64 limit;
    QByteArray body;
    bool fits;
  } cases[] = {
      {"exactly the default budget", kDefaultCapturedOutputBytes,
       "head -c 16777216 /dev/zero; head -c 16777216 /dev/zero >&2", true},
      {"one byte over the default budget", kDefaultCapturedOutputBytes,
       "head -c 16777216 /dev/zero; head -c 16777217 /dev/zero >&2", false},
      {"small budget filled in two chunks", 10, "printf 12345678; sleep 0.2; printf 90 >&2", true},
      {"second chunk crosses a small budget", 10, "printf 123456789; sleep 0.2; printf 01 >&2; sleep 30", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString tool = script(QStringLiteral("budget"), "cd /usr/bin\n" + c.body);
    DirectRunOptions options;
    options.maxCapturedOutputBytes = c.limit;
    const Result<ProcessResult> result = await(ProcessHelper::runDirect(tool, {}, options));
    if (c.fits) {
      ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
      const ProcessResult& run = result.dataOrThrow();
      // Sizes count characters, not bytes. They match the limit here because the output is NUL
      // bytes or digits, each of which decodes to one character.
      EXPECT_EQ(run.standardOutput.size() + run.standardError.size(), c.limit);
    } else {
      const auto* limit = errorAs<ProcessOutputLimitException>(result);
      ASSERT_NE(limit, nullptr) << result.toString().toStdString();
      EXPECT_EQ(limit->limitBytes(), c.limit);
      EXPECT_EQ(limit->toString(), QStringLiteral("Process output exceeded the %1-byte capture limit").arg(c.limit));
    }
  }
}

// Zero and a negative limit are both refused with an error in the Result. The script's only act is
// to create the marker file, so its absence shows that the program never ran.
TEST_F(ProcessHelperTest, ABudgetThatIsNotPositiveStartsNothing) {
  const QString marker = file(QStringLiteral("started"));
  const QString tool = script(QStringLiteral("tool"), "touch " + QFile::encodeName(marker));
  for (const qint64 limit : {0LL, -5LL}) {
    DirectRunOptions options;
    options.maxCapturedOutputBytes = limit;
    const Result<ProcessResult> result = await(ProcessHelper::runDirect(tool, {}, options));
    EXPECT_EQ(result, Result<ProcessResult>::failure(database::ArgumentError(
                          QStringLiteral("maxCapturedOutputBytes"), QStringLiteral("must be positive"))));
  }
  EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(ProcessHelperTest, DecodesEachStreamWithItsEncodingAndFallsBackToLenientUtf8) {
  const struct {
    const char* name;
    QByteArray bytes;
    ProcessTextEncoding encoding;
    QString expected;
  } cases[] = {
      {"utf-8", "caf\\xc3\\xa9", ProcessTextEncoding::utf8, QStringLiteral(u"café")},
      {"malformed utf-8", "ok\\xff\\xfeend", ProcessTextEncoding::utf8, QStringLiteral(u"ok\uFFFD\uFFFDend")},
      {"latin-1", "caf\\xe9", ProcessTextEncoding::latin1, QStringLiteral(u"café")},
      {"ascii", "plain", ProcessTextEncoding::ascii, QStringLiteral("plain")},
      {"not ascii", "caf\\xe9", ProcessTextEncoding::ascii, QStringLiteral(u"caf\uFFFD")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The doubled backslashes leave the escapes for bash's printf, which turns them into raw
    // bytes. The script file itself stays plain ASCII.
    const QString tool = script(QStringLiteral("tool"), "printf '" + c.bytes + "'; printf '" + c.bytes + "' >&2");
    DirectRunOptions options;
    options.stdoutEncoding = c.encoding;
    // Stays at Latin-1 in all cases, so the UTF-8 and ASCII cases come out right only if stdout is
    // decoded with its own setting.
    options.stderrEncoding = ProcessTextEncoding::latin1;
    const Result<ProcessResult> result = await(ProcessHelper::runDirect(tool, {}, options));
    ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
    // For "not ascii", the byte E9 is no ASCII, so UTF-8 takes over. There it opens a sequence
    // that never continues, and one U+FFFD stands in its place.
    EXPECT_EQ(result.dataOrThrow().standardOutput, c.expected);
  }
}

// The pauses split the output into separate writes: "fou" and "rth" must be joined into one line,
// and "fourth" is delivered at the end although no terminator follows it.
TEST_F(ProcessHelperTest, ForwardsStdoutLinesAndSurvivesAThrowingCallback) {
  const QString tool = script(QStringLiteral("tool"), R"(
printf 'first\r\nsecond\n'
sleep 0.1
printf 'third\rfou'
sleep 0.1
printf 'rth'
printf 'kept' >&2)");
  QStringList lines;
  qint64 startedPid = 0;
  TimedRunOptions options;
  // Stores the pid before it throws, so the test can compare it with the result's pid and see that
  // the run went on.
  options.onStarted = [&](qint64 pid) {
    startedPid = pid;
    throw std::runtime_error("bookkeeping failed");
  };
  options.onStdoutLine = [&](const QString& line) {
    lines.append(line);
    // Throws on the first line only; the three lines after it show that the listener is still
    // called.
    if (lines.size() == 1) throw std::runtime_error("listener failed");
  };
  const Result<ProcessResult> result = await(ProcessHelper::runDirectWithTimeout(tool, {}, 10s, options));
  ASSERT_TRUE(result.isSuccess()) << result.toString().toStdString();
  EXPECT_EQ(lines, (QStringList{"first", "second", "third", "fourth"}));
  // Lines that went to the listener are not captured a second time, while stderr is still
  // collected.
  EXPECT_EQ(result.dataOrThrow().standardOutput, QString());
  EXPECT_EQ(result.dataOrThrow().standardError, QStringLiteral("kept"));
  EXPECT_EQ(result.dataOrThrow().pid, startedPid);
}

TEST_F(ProcessHelperTest, AForwardedLineLongerThanTheBudgetFailsTheRun) {
  // One byte over the budget and no terminator; the program then waits, so only the limit ends it.
  const QString tool = script(QStringLiteral("tool"), R"(
echo first
head -c 33554433 /dev/zero | tr '\0' x
sleep 30)");
  QStringList lines;
  TimedRunOptions options;
  options.onStdoutLine = [&](const QString& line) { lines.append(line); };
  // The 60s limit outlasts the script's 30s sleep, so a timeout cannot be what ends this run.
  const Result<ProcessResult> result = await(ProcessHelper::runDirectWithTimeout(tool, {}, 60s, options));
  const auto* limit = errorAs<ProcessOutputLimitException>(result);
  ASSERT_NE(limit, nullptr) << result.toString().toStdString();
  EXPECT_EQ(limit->limitBytes(), kDefaultCapturedOutputBytes);
  EXPECT_EQ(lines, QStringList{QStringLiteral("first")}) << "no cut line reaches the listener";
}

TEST_F(ProcessHelperTest, CancellingStopsTheProgramAndEverythingItSpawned) {
  testing::FakeTool hanging;
  // The tool's child records its pid here, so the test can follow a process that the run itself
  // never reports.
  hanging.childPidFile = file(QStringLiteral("child.pid"));
  hanging.hang = true;
  const QString tool = testing::writeScriptTool(tempDir().path(), QStringLiteral("hanging"), hanging);

  CancellationSignal cancellation;
  qint64 pid = 0;
  TimedRunOptions options;
  options.cancellation = cancellation;
  options.onStarted = [&](qint64 started) { pid = started; };
  // A QCoro task starts running when it is called, so the program is already on its way before the
  // task is awaited below.
  QCoro::Task<Result<ProcessResult>> run = ProcessHelper::runDirectWithTimeout(tool, {}, 60s, options);
  const qint64 child = readPidFile(hanging.childPidFile);
  ASSERT_GT(child, 0);
  // The child can write its pid file before the started report reaches us.
  ASSERT_TRUE(runUntil([&] { return pid > 0; }, 5s));
  ASSERT_TRUE(isProcessAlive(pid));
  // Field 5 of /proc/<pid>/stat is the process group. A group of its own lets one signal reach the
  // program's children without touching the test process.
  EXPECT_EQ(testing::procStatField(pid, 5).toLongLong(), pid) << "the program leads its own group";

  cancellation.cancel();
  const Result<ProcessResult> result = await(std::move(run));
  EXPECT_NE(errorAs<ProcessCancelledException>(result), nullptr) << result.toString().toStdString();
  EXPECT_FALSE(isProcessAlive(pid));
  // The program must be gone as soon as the result arrives, but the child is polled: it is not the
  // test's own child, and its exit may show a little later.
  EXPECT_TRUE(runUntil([&] { return !isProcessAlive(child); }, 5s)) << "the spawned child was left behind";
}

TEST_F(ProcessHelperTest, ACancellationErrorIsPassedOnAndALateCancellationChangesNothing) {
  // exec replaces the shell, so there is a single process to stop.
  const QString hanging = script(QStringLiteral("hanging"), "exec sleep 60");
  CancellationSignal failing;
  TimedRunOptions options;
  options.cancellation = failing;
  QCoro::Task<Result<ProcessResult>> run = ProcessHelper::runDirectWithTimeout(hanging, {}, 60s, options);
  testing::runFor(100ms);
  // Ends the run through the signal with an error instead of a plain cancel; that same error has
  // to come out, not a ProcessCancelledException.
  failing.fail(AppException::network(QStringLiteral("went offline")).clone());
  EXPECT_EQ(await(std::move(run)),
            Result<ProcessResult>::failure(AppException::network(QStringLiteral("went offline"))));

  const QString quick = script(QStringLiteral("quick"), "echo done");
  CancellationSignal late;
  TimedRunOptions lateOptions;
  lateOptions.cancellation = late;
  const Result<ProcessResult> result = await(ProcessHelper::runDirectWithTimeout(quick, {}, 10s, lateOptions));
  // The run is over by now, so the signal has nothing left to stop and the result must stay a
  // success.
  late.cancel();
  ASSERT_TRUE(result.isSuccess());
  EXPECT_EQ(result.dataOrThrow().standardOutput, QStringLiteral("done\n"));
}

// Both rounds must give the same TimeoutException, whether SIGTERM was enough or not. The stubborn
// script traps TERM, so it ends only if something stronger follows.
TEST_F(ProcessHelperTest, ATimeLimitStopsTheProgramEvenWhenItIgnoresSigterm) {
  const QString pidFile = file(QStringLiteral("tool.pid"));
  const QString stubborn = script(QStringLiteral("stubborn"), "trap '' TERM\necho $$ > " + QFile::encodeName(pidFile) +
                                                                  "\nwhile :; do sleep 0.1; done");
  for (const bool ignoresTerm : {false, true}) {
    SCOPED_TRACE(ignoresTerm ? "ignores SIGTERM" : "plain");
    // $$ is the shell's pid, and exec keeps it, so the file also names the sleep that replaces the
    // shell.
    const QString tool = ignoresTerm ? stubborn : script(QStringLiteral("plain"), "echo $$ > " + QFile::encodeName(pidFile) + "\nexec sleep 60");
    // Without this, the second round could read the pid left by the first and pass without looking
    // at its own process.
    QFile::remove(pidFile);
    const Result<ProcessResult> result = await(ProcessHelper::runDirectWithTimeout(tool, {}, 400ms));
    EXPECT_EQ(result, Result<ProcessResult>::failure(
                          TimeoutException(QStringLiteral("Process timed out after 400ms"), 400ms)));
    const qint64 pid = readPidFile(pidFile, 1s);
    ASSERT_GT(pid, 0);
    // Checked once, without polling: the timeout may be reported only after the program is gone.
    EXPECT_FALSE(isProcessAlive(pid));
  }
}

TEST_F(ProcessHelperTest, AProgramThatCannotStartFailsTheRun) {
  const QString missing = file(QStringLiteral("no-such-tool"));
  const Result<ProcessResult> direct = await(ProcessHelper::runDirect(missing, {QStringLiteral("-v")}));
  const auto* launch = errorAs<ProcessLaunchException>(direct);
  ASSERT_NE(launch, nullptr) << direct.toString().toStdString();
  EXPECT_EQ(launch->executable(), missing);
  EXPECT_EQ(launch->arguments(), QStringList{QStringLiteral("-v")});

  // start has no run to report on, so a program that cannot be launched has to show up as a failed
  // Result here too.
  const auto started = await(ProcessHelper::start(missing, {}));
  EXPECT_TRUE(started.isFailure());
}

TEST_F(ProcessHelperTest, StartHandsOverARunningProgramInItsOwnGroup) {
  const QString tool = script(QStringLiteral("tool"), "read -r line; echo \"got $line\"");
  const auto started = await(ProcessHelper::start(tool, {}));
  ASSERT_TRUE(started.isSuccess()) << started.exceptionOrNull()->toString().toStdString();
  const std::shared_ptr<QProcess> process = started.dataOrThrow();
  // The script is still blocked in read at this point, so its /proc entry is sure to exist.
  EXPECT_EQ(testing::procStatField(process->processId(), 5).toLongLong(), process->processId());
  process->write("hello\n");
  // No event loop runs here. waitForFinished itself sends the buffered "hello" and collects the
  // reply, which is then read from the process's buffer.
  ASSERT_TRUE(process->waitForFinished(10000));
  EXPECT_EQ(process->readAllStandardOutput(), "got hello\n");
}

TEST_F(ProcessHelperTest, RevealFallsBackToOpeningTheFolder) {
  const QString recorded = file(QStringLiteral("opened"));
  testing::FakeTool opener;
  opener.argumentsFile = recorded;
  opener.out("opened");
  testing::FakeTool refusing;
  refusing.exitCode = 1;
  testing::FakeTool showing;
  showing.out("shown");
  // The commands are static state of ProcessHelper, so they are kept here and set again once both
  // halves have run.
  const FileManagerCommands saved = ProcessHelper::fileManagerCommands();
  const QString folder = tempDir().filePath(QStringLiteral("-a folder, with commas"));
  const QString item = folder + QStringLiteral("/clip.mp4");

  // The first command opens a folder and the second shows an item in it. The second exits with 1
  // here, which sends the call on to the first, and its output becomes the result.
  ProcessHelper::setFileManagerCommands(
      {testing::writeScriptTool(tempDir().path(), QStringLiteral("opener"), opener),
       testing::writeScriptTool(tempDir().path(), QStringLiteral("refusing"), refusing)});
  const Result<ProcessResult> fallback = await(ProcessHelper::revealInFileManager(item, folder));
  ASSERT_TRUE(fallback.isSuccess());
  EXPECT_EQ(fallback.dataOrThrow().standardOutput, QStringLiteral("opened\n"));
  const QStringList arguments = testing::readRecordedArguments(recorded);
  ASSERT_EQ(arguments.size(), 1);
  EXPECT_EQ(QUrl(arguments.front()).toLocalFile(), folder) << "the folder goes over as a URL, never as an option";

  // Now the showing command exits with 0, so its own output is the answer and the opener's
  // "opened" must not appear.
  ProcessHelper::setFileManagerCommands(
      {testing::writeScriptTool(tempDir().path(), QStringLiteral("opener"), opener),
       testing::writeScriptTool(tempDir().path(), QStringLiteral("showing"), showing)});
  const Result<ProcessResult> shown = await(ProcessHelper::revealInFileManager(item, folder));
  ProcessHelper::setFileManagerCommands(saved);
  ASSERT_TRUE(shown.isSuccess());
  EXPECT_EQ(shown.dataOrThrow().standardOutput, QStringLiteral("shown\n"));
}

// The desktop's opener hands the file to the user's player and may stay until the player closes
// (the generic xdg-open runs it in the foreground): its exit status is the answer however long it
// takes, and nothing it started is stopped. The stand-in is found on PATH as the real one would be.
TEST_F(ProcessHelperTest, TheOpenerIsALauncherWaitedForWithoutALimitAndNeverStopped) {
  const QString bin = tempDir().filePath(QStringLiteral("bin"));
  ASSERT_TRUE(QDir().mkpath(bin));
  const QString recorded = file(QStringLiteral("opener-arguments"));
  const QString childPid = file(QStringLiteral("player.pid"));
  const QString launcherPid = file(QStringLiteral("opener.pid"));
  // Arguments are recorded with NUL separators, so spaces and commas in a path survive. The
  // background sleep plays the user's player; its streams point at /dev/null, so it holds none of
  // the opener's pipes open. The wait time and exit status are read from files when the script
  // runs, which lets one script serve all cases.
  writeBashScript(bin, QStringLiteral("xdg-open"),
                  QStringLiteral("printf '%s\\0' \"$@\" > '%1'\n"
                                 "echo $$ > '%2'\n"
                                 "/bin/sleep 600 </dev/null >/dev/null 2>&1 &\n"
                                 "echo $! > '%3'\n"
                                 "/bin/sleep \"$(cat '%4/wait')\"\n"
                                 "echo 'opener said why' >&2\n"
                                 "exit \"$(cat '%4/exit')\"\n")
                      .arg(recorded, launcherPid, childPid, bin)
                      .toUtf8());
  const FileManagerCommands saved = ProcessHelper::fileManagerCommands();
  // Empty commands leave the choice to the helper's default, which looks up xdg-open on PATH.
  ProcessHelper::setFileManagerCommands({});
  const QByteArray savedPath = qgetenv("PATH");
  qputenv("PATH", bin.toUtf8() + ':' + savedPath);
  const QString film = tempDir().filePath(QStringLiteral("-film, one.mp4"));

  const struct {
    const char* name;
    const char* wait;
    const char* exit;
    bool folder;
  } cases[] = {
      {"a file, answered at once", "0", "0", false},
      {"a file, the opener staying past five seconds and then refusing", "5.5", "4", false},
      {"a folder, the opener staying past five seconds", "5.5", "0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(childPid);
    // Both pid files are removed, or a case could pick up the processes of the one before.
    QFile::remove(launcherPid);
    QFile wait(bin + QStringLiteral("/wait"));
    ASSERT_TRUE(wait.open(QIODevice::WriteOnly | QIODevice::Truncate));
    wait.write(c.wait);
    wait.close();
    QFile exit(bin + QStringLiteral("/exit"));
    ASSERT_TRUE(exit.open(QIODevice::WriteOnly | QIODevice::Truncate));
    exit.write(c.exit);
    exit.close();

    const QString target = c.folder ? tempDir().path() : film;
    const Result<ProcessResult> opened = await(c.folder ? ProcessHelper::openDirectoryInFileManager(target)
                                                        : ProcessHelper::openFileWithSystem(target));
    ASSERT_TRUE(opened.isSuccess()) << opened.toString().toStdString();
    // A refusing opener is still a successful Result: the status 4 is handed on as the exit code.
    EXPECT_EQ(opened.dataOrThrow().exitCode, QByteArray(c.exit).toInt());
    EXPECT_EQ(opened.dataOrThrow().standardError, QStringLiteral("opener said why\n"));
    const QStringList arguments = testing::readRecordedArguments(recorded);
    ASSERT_EQ(arguments.size(), 1);
    EXPECT_TRUE(arguments.front().startsWith(QStringLiteral("file:///"))) << arguments.front().toStdString();
    // The name holds spaces and a comma, so the URL is decoded back to a path before it is
    // compared.
    EXPECT_EQ(QUrl(arguments.front()).toLocalFile(), QFileInfo(target).absoluteFilePath());

    // What the opener started is the user's: it runs on, in a session that is not the app's.
    const qint64 player = readPidFile(childPid);
    ASSERT_GT(player, 0);
    EXPECT_TRUE(isProcessAlive(player));
    const qint64 launcher = readPidFile(launcherPid);
    // Field 6 is the session id, which is the pid of the session's leader. It stays with the
    // player after the opener has exited, so the comparison still works here.
    EXPECT_EQ(testing::procStatField(player, 6).toLongLong(), launcher) << "the opener leads a session of its own";
    ::kill(static_cast<pid_t>(player), SIGKILL);
  }
  qputenv("PATH", savedPath);
  ProcessHelper::setFileManagerCommands(saved);
}

TEST_F(ProcessHelperTest, LowerProcessPriorityRaisesTheNiceValueToTen) {
  const auto started = await(ProcessHelper::start(QStringLiteral("sleep"), {QStringLiteral("30")}));
  ASSERT_TRUE(started.isSuccess());
  const std::shared_ptr<QProcess> process = started.dataOrThrow();
  lowerProcessPriority(process->processId());
  // Field 19 is the nice value. It is read from /proc, so the check sees what the kernel applied
  // to the running program.
  EXPECT_EQ(testing::procStatField(process->processId(), 19), "10");
  lowerProcessPriority(-1);  // nothing to lower: no failure either
  process->kill();
  // Waits for the killed sleep to end, so the QProcess is not destroyed while its program is still
  // running.
  process->waitForFinished(10000);
}

}  // namespace
}  // namespace app::core
