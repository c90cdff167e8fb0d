/*
 * Runs the generated scripts as real processes and compares what they print, record and return
 * with the FakeTool that described them. Runs that end by themselves go through runTool, while the
 * hanging ones are driven by a QProcess in the test, which has to signal them. Waits are bounded,
 * so a broken script fails its test instead of blocking the suite.
 */
#include "support/fake_tool.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// The defaults describe a failed run, so a tool that never started or finished cannot pass for one
// that exited with 0.
struct ToolRun {
  int exitCode = -1;
  QProcess::ExitStatus exitStatus = QProcess::CrashExit;
  QByteArray out;
  QByteArray err;
};

ToolRun runTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {}) {
  QProcess process;
  // An empty environment means the tool inherits the test's own.
  if (!environment.isEmpty()) process.setProcessEnvironment(environment);
  process.start(program, arguments);
  ToolRun run;
  // On a timeout the defaults are returned, and the QProcess destructor kills a process that is
  // still running.
  if (!process.waitForStarted(10000) || !process.waitForFinished(30000)) return run;
  run.exitCode = process.exitCode();
  run.exitStatus = process.exitStatus();
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}

// Polls for about 10 seconds (1000 tries, 10 ms apart) because the script writes the file some
// time after it starts. Only text ending in a newline counts as a pid; -1 means none came.
qint64 readPid(const QString& path) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      const QByteArray text = file.readAll();
      if (text.endsWith('\n')) return text.trimmed().toLongLong();
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

class FakeToolTest : public TempDirTest {};

TEST_F(FakeToolTest, PrintsItsLinesAndExitsWithItsCode) {
  FakeTool tool;
  // Quotes, a variable, both forms of command substitution and a backslash: bash would alter these
  // if the text were not single-quoted, or if printf took it as its format.
  tool.out("[download]  10.0% of 1.00MiB")
      .err("WARNING: it's \"quoted\" $HOME `id` $(id) \\n")
      .out("done", 50ms);
  // Appended directly, as out() would add a newline; the output must end without one.
  tool.output.append({FakeToolOutput::Stream::Out, "\rno newline", 0ms});
  tool.exitCode = 3;
  const QString path = writeScriptTool(tempDir().path(), QStringLiteral("yt-dlp"), tool);
  ASSERT_FALSE(path.isEmpty());
  // The mask leaves out the User flags, which Qt also reports for the current user and which would
  // break an exact comparison.
  EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                        QFileDevice::ExeOther),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  // An empty PATH: the script must not depend on finding its helpers there.
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("PATH"), tempDir().path());
  const ToolRun run = runTool(path, {}, environment);
  EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
  EXPECT_EQ(run.exitCode, 3);
  // The two streams are captured apart, so this checks the order within each one but not between
  // them.
  EXPECT_EQ(run.out, "[download]  10.0% of 1.00MiB\ndone\n\rno newline");
  EXPECT_EQ(run.err, "WARNING: it's \"quoted\" $HOME `id` $(id) \\n\n");
}

TEST_F(FakeToolTest, RecordsItsArgumentsExactly) {
  FakeTool tool;
  tool.argumentsFile = tempDir().filePath(QStringLiteral("args with space"));
  const QString path = writeScriptTool(tempDir().path(), QStringLiteral("it's a tool"), tool);
  ASSERT_FALSE(path.isEmpty());

  // The empty argument and the one with a line break are why the record is split at NULs:
  // splitting at newlines would break the latter in two.
  const QStringList arguments = {QStringLiteral("--format"), QStringLiteral("bv*+ba/b"), QString(),
                                 QStringLiteral("two words"), QStringLiteral("line\nbreak"), QStringLiteral("'$(id)'"),
                                 QStringLiteral("*"), QStringLiteral("ünïcode")};
  EXPECT_EQ(runTool(path, arguments).exitCode, 0);
  EXPECT_EQ(readRecordedArguments(tool.argumentsFile), arguments);

  // The second run replaces the first record with an empty file. The existence check below is
  // needed because readRecordedArguments answers an empty list for a missing file too.
  EXPECT_EQ(runTool(path, {}).exitCode, 0);
  EXPECT_TRUE(readRecordedArguments(tool.argumentsFile).isEmpty());
  EXPECT_TRUE(QFile::exists(tool.argumentsFile));
  EXPECT_TRUE(readRecordedArguments(tempDir().filePath(QStringLiteral("missing"))).isEmpty());
}

TEST_F(FakeToolTest, RefusesTextItCannotPrint) {
  FakeTool tool;
  // The explicit length keeps the NUL and the b; built from the pointer alone, the array would
  // stop at "a".
  tool.out(QByteArray("a\0b", 3));
  // The macro expects exactly one failure, containing "NUL". A path that was not empty would make
  // the inner EXPECT_TRUE add a second one and fail the test.
  EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(writeScriptTool(tempDir().path(), QStringLiteral("t"), tool).isEmpty()),
                          "NUL");
}

TEST_F(FakeToolTest, HangsUntilKilled) {
  FakeTool tool;
  tool.out("started");
  tool.hang = true;
  tool.exitCode = 0;
  const QString path = writeScriptTool(tempDir().path(), QStringLiteral("ffmpeg"), tool);
  ASSERT_FALSE(path.isEmpty());

  QProcess process;
  process.start(path, {});
  ASSERT_TRUE(process.waitForStarted(10000));
  // Output that arrives while the tool is still running shows that the lines are written before
  // the hang.
  ASSERT_TRUE(process.waitForReadyRead(10000));
  EXPECT_EQ(process.readAllStandardOutput(), "started\n");
  EXPECT_FALSE(process.waitForFinished(300));
  process.terminate();
  ASSERT_TRUE(process.waitForFinished(10000));
  // Qt reports a process ended by a signal as CrashExit, so the tool's exit code of 0 plays no
  // part here.
  EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
}

TEST_F(FakeToolTest, ChildDiesWithItsProcessGroup) {
  FakeTool tool;
  tool.childPidFile = tempDir().filePath(QStringLiteral("child.pid"));
  tool.hang = true;
  const QString path = writeScriptTool(tempDir().path(), QStringLiteral("gallery-dl"), tool);
  ASSERT_FALSE(path.isEmpty());

  QProcess process;
  // Runs in the new process before the script is executed and makes it the leader of its own
  // group. Without this it would share the test's group, and there would be no group under its pid
  // to kill below.
  process.setChildProcessModifier([] { setpgid(0, 0); });
  process.start(path, {});
  ASSERT_TRUE(process.waitForStarted(10000));
  // The script writes this file before it hangs, so the pid can be read while both processes are
  // alive.
  const qint64 child = readPid(tool.childPidFile);
  ASSERT_GT(child, 0);
  EXPECT_NE(child, process.processId());
  EXPECT_TRUE(isProcessAlive(child));
  EXPECT_EQ(getpgid(static_cast<pid_t>(child)), static_cast<pid_t>(process.processId()));

  // A negative pid signals the whole group, which reaches the background child as well as the
  // script.
  ASSERT_EQ(kill(-static_cast<pid_t>(process.processId()), SIGKILL), 0);
  ASSERT_TRUE(process.waitForFinished(10000));
  bool childGone = false;
  // The child is not the test's own to wait for, so its end is polled for up to about 5 seconds.
  for (int attempt = 0; attempt < 500 && !childGone; ++attempt) {
    childGone = !isProcessAlive(child);
    if (!childGone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(childGone);
}

TEST(ProcessAlive, ToleratesOddInput) {
  EXPECT_TRUE(isProcessAlive(getpid()));
  EXPECT_FALSE(isProcessAlive(0));
  EXPECT_FALSE(isProcessAlive(-1));
  // 2^40 is far above the largest pid Linux hands out, so /proc has no such entry.
  EXPECT_FALSE(isProcessAlive(1LL << 40));
}

// Bash has to print back exactly the bytes that were quoted; the empty text checks that '' still
// counts as an argument, and "''" that neighbouring quotes are escaped one by one.
TEST(ShellQuote, SurvivesARoundTripThroughBash) {
  for (const QByteArray& text : {QByteArray(""), QByteArray("plain"), QByteArray("it's"), QByteArray("''"),
                                QByteArray("$HOME \"x\" `y` \\ !"), QByteArray("a\nb")}) {
    SCOPED_TRACE(text.toStdString());
    QProcess shell;
    shell.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QString::fromUtf8("printf '%s' " + shellQuote(text))});
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(shell.readAllStandardOutput(), text);
  }
}

}  // namespace
}  // namespace app::testing
