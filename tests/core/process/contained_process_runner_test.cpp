/*
 * Runs real child processes through a launcher and checks the lines, exit codes and errors that
 * come back, and that no process or bookkeeping stays behind. A test usually writes a bash script
 * into its temporary directory, starts it under an attempt id, claims the returned handle's events
 * and lets a Collector record them until the stream closes. The gateway holds the attempts by id
 * and is shared by the runners of one test, so a test can also poll, cancel or clean up an attempt
 * without a listener. Pid and marker files written by the scripts tell the test how far a tool has
 * come, and the order of the writes in a script matters for that.
 */
#include "core/process/contained_process_runner.h"

#include "core/database/database_errors.h"
#include "core/errors/process_exceptions.h"
#include "core/process/line_decoder.h"
#include "core/process/process_errors.h"
#include "process_test_support.h"
#include "support/fake_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>

#include <csignal>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::isProcessAlive;
using testing::procStatField;
using testing::readPidFile;
using testing::runFor;
using testing::runUntil;
using HandlePtr = std::shared_ptr<ContainedProcessHandle>;

// Listens to one event stream and keeps what it delivered.
class Collector {
 public:
  // Connects the three signals before calling listen(), so nothing the stream delivers from then
  // on is missed. The lambdas hold the address of this object, so a Collector must stay where it
  // was built while its stream can still emit.
  explicit Collector(std::shared_ptr<ContainedProcessEventStream> stream) : stream_(std::move(stream)) {
    QObject::connect(stream_.get(), &ContainedProcessEventStream::occurred, stream_.get(),
                     [this](const ContainedProcessEvent& event) {
                       // The flag is tested before it is set, so the first exit passes and
                       // whatever follows it, a second exit included, marks the order as broken.
                       if (exited_) unorderedExit_ = true;
                       if (std::holds_alternative<ContainedProcessExit>(event)) exited_ = true;
                       events_.append(event);
                     });
    QObject::connect(stream_.get(), &ContainedProcessEventStream::failed, stream_.get(),
                     [this](const ExceptionPtr& error) { error_ = error; });
    QObject::connect(stream_.get(), &ContainedProcessEventStream::closed, stream_.get(), [this] { ++closedCount_; });
    stream_->listen();
  }

  // Waits for the closed signal, which also comes after a failure or a cancel. A true result
  // therefore says nothing about success; tests look at error() and exitCode() for that.
  bool waitClosed(std::chrono::milliseconds limit = 20s) {
    return runUntil([this] { return closedCount_ > 0; }, limit);
  }
  // Keeps the order within one stream. How stdout and stderr lines were interleaved is lost here,
  // so the tests compare the two streams separately.
  QStringList lines(const QString& streamName) const {
    QStringList found;
    for (const ContainedProcessEvent& event : events_) {
      if (const auto* output = std::get_if<ContainedProcessOutput>(&event); output && output->stream == streamName) {
        found.append(output->line);
      }
    }
    return found;
  }
  // Looks at the last event alone, so an exit followed by anything else gives nullopt, as does a
  // stream that delivered nothing.
  std::optional<int> exitCode() const {
    if (events_.isEmpty()) return std::nullopt;
    if (const auto* exit = std::get_if<ContainedProcessExit>(&events_.back())) return exit->exitCode;
    return std::nullopt;
  }
  // Also true when no exit was seen at all, which is why the tests check exitCode() beside it.
  bool sawExitOnlyAtTheEnd() const { return !unorderedExit_; }
  const ExceptionPtr& error() const { return error_; }
  int closedCount() const { return closedCount_; }
  int eventCount() const { return static_cast<int>(events_.size()); }
  ContainedProcessEventStream& stream() { return *stream_; }

 private:
  std::shared_ptr<ContainedProcessEventStream> stream_;
  QList<ContainedProcessEvent> events_;
  ExceptionPtr error_;
  int closedCount_ = 0;
  bool exited_ = false;
  bool unorderedExit_ = false;
};

class ContainedProcessRunnerTest : public testing::TempDirTest {
 protected:
  // Sets nothing but the launcher, the test host executable; the other settings keep their
  // defaults. Tests that need other periods or timeouts change a copy and build their own runner
  // from it.
  ContainedProcessSettings settings() const {
    ContainedProcessSettings settings;
    settings.launcherPath = testing::hostExecutable();
    return settings;
  }
  QString script(const QString& name, const QByteArray& body) {
    return testing::writeBashScript(tempDir().path(), name, body);
  }
  QString file(const QString& name) const { return tempDir().filePath(name); }
  // Gives the path in file name encoding and quoted for the shell, so it can be joined into a
  // script body whatever characters the temporary directory has.
  QByteArray quoted(const QString& name) const { return testing::shellQuote(QFile::encodeName(file(name))); }

  // Returns once the launch has finished, not the tool. A failed launch is recorded as a test
  // failure and gives a null handle, so a test that goes on must not use it unchecked.
  HandlePtr start(const QString& tool, const QString& attemptId, QStringList arguments = {},
                  QList<ContainedProcessEnvironment> environment = {}) {
    Result<HandlePtr> started = await(runner.start(tool, std::move(arguments), attemptId, std::move(environment)));
    EXPECT_TRUE(started.isSuccess()) << started.toString().toStdString();
    return started.dataOrNull().value_or(nullptr);
  }
  // Uses up the handle's single claim on its events, so call it once for each handle.
  Collector listen(const HandlePtr& handle) {
    auto claimed = handle->events();
    EXPECT_TRUE(claimed.isSuccess());
    // Returned as a temporary, which C++17 builds directly in the caller's variable. Returning a
    // named Collector could move it and leave the connected lambdas with the old address.
    return Collector(claimed.dataOrThrow());
  }

  // Declared before the runner, which keeps its address: members are destroyed in reverse order,
  // so the runner goes first.
  ContainedProcessGateway gateway;
  ContainedProcessRunner runner{settings(), &gateway};
};

TEST_F(ContainedProcessRunnerTest, DeliversTheToolsLinesInOrderThenItsExitCode) {
  // Covers the awkward forms of a line: a CRLF ending, which is stripped; text equal to a
  // readiness marker, which is passed on as ordinary output once the tool runs; and a last line
  // without a terminator, which is still delivered before the exit.
  const QString tool = script(QStringLiteral("tool"), R"(
echo "first $1"
echo "warning one" >&2
printf 'second\r\nCONTAINED_PROCESS_READY\n'
echo "env $ATTEMPT_VALUE $HOME_OVERRIDE" >&2
printf 'no terminator'
exit 3)");
  const HandlePtr handle = start(tool, QStringLiteral("attempt-1"), {QStringLiteral("arg with spaces")},
                                 {{QStringLiteral("ATTEMPT_VALUE"), QStringLiteral("v1")},
                                  {QStringLiteral("HOME_OVERRIDE"), QStringLiteral(u"ü")}});
  ASSERT_TRUE(handle);
  EXPECT_TRUE(gateway.hasAttempt(QStringLiteral("attempt-1")));
  Collector events = listen(handle);
  // The first claim came from listen(), so this second one fails with an error value and leaves
  // the running stream alone.
  EXPECT_EQ(handle->events(),
            (Result<std::shared_ptr<ContainedProcessEventStream>>::failure(
                database::StateError(QStringLiteral("contained_process_events_already_claimed")))));

  ASSERT_TRUE(events.waitClosed());
  EXPECT_EQ(events.lines(QStringLiteral("stdout")),
            (QStringList{"first arg with spaces", "second", "CONTAINED_PROCESS_READY", "no terminator"}));
  EXPECT_EQ(events.lines(QStringLiteral("stderr")), (QStringList{"warning one", QStringLiteral(u"env v1 ü")}));
  EXPECT_EQ(events.exitCode(), 3);
  EXPECT_TRUE(events.sawExitOnlyAtTheEnd());
  EXPECT_EQ(events.error(), nullptr);
  EXPECT_EQ(events.closedCount(), 1);
  // The stream's own end removed the attempt; no cleanup() call was needed.
  EXPECT_FALSE(gateway.hasAttempt(QStringLiteral("attempt-1")));
  EXPECT_FALSE(handle->pause()) << "nothing to pause after the last poll";
  EXPECT_FALSE(handle->resume());
}

// Standard input is /dev/null unless the attempt keeps it; a kept input carries what is sent
// once, then ends, and nothing can be sent to a tool that has exited.
TEST_F(ContainedProcessRunnerTest, StandardInputIsTheAppsPipeOnlyWhenKept) {
  // The script shows what its input holds. With an empty input, read fails with status 1 and cat
  // prints nothing. With two lines sent, read takes the first with status 0 and cat passes on the
  // second; cat can end, and "end" can be printed, only because the input is closed after the
  // send.
  const QString tool = script(QStringLiteral("reader"), R"(
read -r line
echo "read: ${line:-nothing} status $?"
cat
echo "end")");
  {
    const HandlePtr plain = start(tool, QStringLiteral("plain"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->sendInput("ignored\n")) << "a plain attempt's input is closed";
    Collector events = listen(plain);
    ASSERT_TRUE(events.waitClosed());
    EXPECT_EQ(events.lines(QStringLiteral("stdout")), (QStringList{"read: nothing status 1", "end"}));
  }
  {
    // The last argument keeps the standard input open for sendInput().
    Result<HandlePtr> started = await(runner.start(tool, {}, QStringLiteral("kept"), {}, true));
    ASSERT_TRUE(started.isSuccess()) << started.toString().toStdString();
    const HandlePtr kept = *started.dataOrNull();
    // Gives a tool with a wrongly closed input time to run through and exit, so that the next
    // check can notice it.
    runFor(200ms);
    EXPECT_FALSE(kept->hasExited()) << "the tool waits for its input";
    // Input is accepted before the events are claimed, unlike pause() and resume(), which are
    // refused until then.
    ASSERT_TRUE(kept->sendInput("first line\nsecond line\n"));
    EXPECT_FALSE(kept->sendInput("again\n")) << "the input ended with the first send";
    Collector events = listen(kept);
    ASSERT_TRUE(events.waitClosed());
    EXPECT_EQ(events.lines(QStringLiteral("stdout")), (QStringList{"read: first line status 0", "second line", "end"}));
    EXPECT_EQ(events.exitCode(), 0);
    EXPECT_TRUE(kept->hasExited());
  }
}

TEST_F(ContainedProcessRunnerTest, WhatTheToolLeftRunningInItsGroupDiesWithIt) {
  testing::FakeTool tool;
  // The fake tool leaves a child process running and records its pid here. The child stays in the
  // tool's group, so ending the group must reach it.
  tool.childPidFile = file(QStringLiteral("child.pid"));
  tool.exitCode = 5;
  tool.out("parent done");
  const HandlePtr handle =
      start(testing::writeScriptTool(tempDir().path(), QStringLiteral("tool"), tool), QStringLiteral("a"));
  Collector events = listen(handle);
  ASSERT_TRUE(events.waitClosed());
  EXPECT_EQ(events.exitCode(), 5);
  const qint64 child = readPidFile(tool.childPidFile);
  ASSERT_GT(child, 0);
  // Waits rather than checking once, since the child may disappear a moment after the stream has
  // closed.
  EXPECT_TRUE(runUntil([&] { return !isProcessAlive(child); }, 5s));
}

TEST_F(ContainedProcessRunnerTest, AChildOutsideTheGroupHoldingThePipeEndsTheAttemptAsUnsettled) {
  // setsid moves the helper into a session and group of its own, out of reach of a signal to the
  // tool's group, while it still holds the inherited output pipe. The loop makes the tool stay
  // until the helper has written its pid, so the escape is complete before the tool exits.
  const QString tool = script(QStringLiteral("tool"),
                              "/usr/bin/setsid /bin/bash -c 'echo $$ > " + quoted(QStringLiteral("escaped.pid")) +
                                  "; exec sleep 6' &\nwhile [ ! -s " + quoted(QStringLiteral("escaped.pid")) +
                                  " ]; do sleep 0.05; done\necho leaving");
  const HandlePtr handle = start(tool, QStringLiteral("unsettled"));
  Collector events = listen(handle);
  ASSERT_TRUE(events.waitClosed());
  EXPECT_EQ(events.lines(QStringLiteral("stdout")), QStringList{QStringLiteral("leaving")});
  EXPECT_EQ(events.lines(QStringLiteral("stderr")),
            QStringList{QStringLiteral("ERROR: contained_process_tree_unsettled")});
  // The script itself ends with status 0; -1 replaces it because the output never reached its end
  // in the time allowed.
  EXPECT_EQ(events.exitCode(), -1);
  const qint64 escaped = readPidFile(file(QStringLiteral("escaped.pid")));
  // The test must end the helper itself. The check for a positive pid matters: kill() with 0 or a
  // negative number addresses whole groups of processes.
  if (escaped > 0) ::kill(static_cast<pid_t>(escaped), SIGKILL);
}

TEST_F(ContainedProcessRunnerTest, OutputFasterThanItIsTakenEndsTheStreamAndStopsTheTree) {
  // The marker file is created after the loop, so its presence means all 9000 lines were written.
  // exec then keeps the recorded pid for the sleep, which would outlast the test if the tree were
  // not stopped.
  const QString tool = script(QStringLiteral("tool"), "echo $$ > " + quoted(QStringLiteral("tool.pid")) +
                                                          "\nfor ((i = 1; i <= 9000; i++)); do echo \"line $i\"; done\n"
                                                          "touch " + quoted(QStringLiteral("written")) +
                                                          "\nexec sleep 600");
  const HandlePtr handle = start(tool, QStringLiteral("flood"));
  // The events are deliberately left unclaimed until the output is complete, so the lines pile up
  // in the gateway; the short run after this lets it take in what is still in the pipe.
  ASSERT_TRUE(runUntil([&] { return QFile::exists(file(QStringLiteral("written"))); }, 20s));
  runFor(200ms);
  const qint64 pid = readPidFile(file(QStringLiteral("tool.pid")));

  Collector events = listen(handle);
  ASSERT_TRUE(events.waitClosed());
  const auto* overflow = dynamic_cast<const ContainedProcessOutputOverflow*>(events.error().get());
  ASSERT_NE(overflow, nullptr);
  // 9000 lines were written and 8192 are held, so 9000 - 8192 = 808 are lost.
  EXPECT_EQ(overflow->droppedLineCount(), 808);
  EXPECT_EQ(events.eventCount(), 0) << "the lines of an overflowing poll are not delivered";
  EXPECT_FALSE(isProcessAlive(pid));
  EXPECT_FALSE(gateway.hasAttempt(QStringLiteral("flood")));
}

TEST_F(ContainedProcessRunnerTest, ALineWithoutTerminatorIsCutAtTheLimitAndReported) {
  // 3 MiB with no line break, then ordinary lines on both streams.
  const QString tool = script(QStringLiteral("tool"), R"(
head -c 3145728 /dev/zero | tr '\0' x
printf '\nafter\n'
echo "warning" >&2)");
  // The first line has 3145728 characters, three times the limit of 1048576. One limit's worth is
  // delivered, the rest is thrown away up to the line break, and "after" starts a new line; hence
  // two lines on stdout, not four.
  const HandlePtr handle = start(tool, QStringLiteral("endless-line"));
  ASSERT_TRUE(handle);
  Collector events = listen(handle);
  ASSERT_TRUE(events.waitClosed());
  const QStringList out = events.lines(QStringLiteral("stdout"));
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[0].size(), Utf8LineDecoder::kDefaultMaxLineLength);
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of a million
  // characters.
  EXPECT_TRUE(out[0] == QString(out[0].size(), QLatin1Char('x')));
  EXPECT_EQ(out[1], QStringLiteral("after"));
  // The notice about the cut stdout line is itself delivered as a stderr line, ahead of the
  // warning the tool writes later.
  EXPECT_EQ(events.lines(QStringLiteral("stderr")),
            (QStringList{QStringLiteral("contained_process_stdout_line_truncated: longer than 1048576 characters"),
                         QStringLiteral("warning")}));
  EXPECT_EQ(events.exitCode(), 0);
  EXPECT_EQ(events.error(), nullptr);
}

TEST_F(ContainedProcessRunnerTest, AnUnreadAttemptKeepsTheNewestLinesUntilCleanedUp) {
  const QString tool = script(QStringLiteral("tool"), "for ((i = 1; i <= 9000; i++)); do echo \"line $i\"; done");
  const HandlePtr handle = start(tool, QStringLiteral("unread"));
  // Polling for 0 lines reads the state without taking lines out. The exit code can be known while
  // lines are still waiting, so this does not wait for done.
  ASSERT_TRUE(runUntil([&] { return gateway.poll(QStringLiteral("unread"), 0).dataOrThrow().exitCode.has_value(); },
                       20s));
  runFor(300ms);
  EXPECT_FALSE(gateway.cleanup(QStringLiteral("unknown")));

  const ContainedProcessPoll first = gateway.poll(QStringLiteral("unread"), 8000).dataOrThrow();
  EXPECT_EQ(first.lines.size(), 8000);
  EXPECT_EQ(first.lines.front(), (ContainedProcessLine{QStringLiteral("stdout"), QStringLiteral("line 809")}));
  EXPECT_EQ(first.droppedLineCount, 808);
  EXPECT_FALSE(first.done);
  const ContainedProcessPoll rest = gateway.poll(QStringLiteral("unread"), 256).dataOrThrow();
  EXPECT_EQ(rest.lines.size(), 192);
  EXPECT_EQ(rest.lines.back().line, QStringLiteral("line 9000"));
  EXPECT_TRUE(rest.done);
  EXPECT_EQ(rest.exitCode, 0);
  // Being done does not remove an attempt. With no stream to do it, it stays listed until
  // cleanup(), and after that a poll fails as for an unknown id.
  EXPECT_TRUE(gateway.hasAttempt(QStringLiteral("unread")));
  EXPECT_TRUE(gateway.cleanup(QStringLiteral("unread")));
  EXPECT_EQ(gateway.poll(QStringLiteral("unread"), 1),
            Result<ContainedProcessPoll>::failure(database::StateError(QStringLiteral("contained_process_attempt_not_found"))));
}

TEST_F(ContainedProcessRunnerTest, PauseAndResumeReachTheWholeGroup) {
  // The child's pid is written last, so once it can be read both processes exist. wait keeps the
  // tool alive beside its child.
  const QString tool = script(QStringLiteral("tool"), "echo $$ > " + quoted(QStringLiteral("tool.pid")) +
                                                          "\nsleep 600 &\necho $! > " + quoted(QStringLiteral("child.pid")) +
                                                          "\nwait");
  const HandlePtr handle = start(tool, QStringLiteral("pausable"));
  const qint64 pid = readPidFile(file(QStringLiteral("tool.pid")));
  const qint64 child = readPidFile(file(QStringLiteral("child.pid")));
  ASSERT_GT(child, 0);
  // Field 5 of /proc/<pid>/stat is the process group and field 3 the state, where T means stopped.
  // Equal group numbers for tool and child are what lets one signal reach both.
  EXPECT_EQ(procStatField(pid, 5).toLongLong(), pid) << "the tool keeps the launcher's id and leads its group";
  EXPECT_EQ(procStatField(child, 5).toLongLong(), pid);
  EXPECT_FALSE(handle->pause()) << "nothing is sent before the events are claimed";
  EXPECT_FALSE(handle->resume());
  EXPECT_NE(procStatField(pid, 3), "T");

  Collector events = listen(handle);
  EXPECT_FALSE(handle->resume()) << "not paused";
  ASSERT_TRUE(handle->pause());
  EXPECT_FALSE(handle->pause());
  // Signals take effect after the call returns, so the state is waited for. The child must stop
  // too, which shows that the group was signalled and not just the tool.
  EXPECT_TRUE(runUntil([&] { return procStatField(pid, 3) == "T" && procStatField(child, 3) == "T"; }, 5s));
  ASSERT_TRUE(handle->resume());
  EXPECT_TRUE(runUntil([&] { return procStatField(pid, 3) != "T" && procStatField(child, 3) != "T"; }, 5s));

  int accepted = 0;
  // The callback runs when the cancel is accepted. The second call below comes after the end, so
  // it is refused and the count stays at 1.
  EXPECT_TRUE(await(handle->cancelAndWait([&] { ++accepted; })));
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(events.closedCount(), 1) << "cancelAndWait waits for the stream's clean-up";
  // A death by signal is reported as the negative signal number, here -15. The exit event still
  // arrives, unlike after a cancel of the stream itself.
  EXPECT_EQ(events.exitCode(), -SIGTERM);
  EXPECT_FALSE(gateway.hasAttempt(QStringLiteral("pausable")));
  EXPECT_FALSE(isProcessAlive(pid));
  EXPECT_TRUE(runUntil([&] { return !isProcessAlive(child); }, 5s));
  EXPECT_FALSE(await(handle->cancelAndWait([&] { ++accepted; })));
  EXPECT_EQ(accepted, 1);
}

TEST_F(ContainedProcessRunnerTest, CancellingAPausedToolContinuesItBeforeSigterm) {
  // The trap is set before the pid is written, so a readable pid means the handler is in place.
  // The sleep runs in the background because bash's wait returns at once on a trapped signal, and
  // the handler can then run without delay.
  const QString tool = script(QStringLiteral("tool"), "trap 'echo term > " + quoted(QStringLiteral("term")) +
                                                          "; exit 7' TERM\necho $$ > " +
                                                          quoted(QStringLiteral("tool.pid")) + "\nsleep 600 &\nwait");
  const HandlePtr handle = start(tool, QStringLiteral("paused"));
  const qint64 pid = readPidFile(file(QStringLiteral("tool.pid")));
  Collector events = listen(handle);
  ASSERT_TRUE(handle->pause());
  ASSERT_TRUE(runUntil([&] { return procStatField(pid, 3) == "T"; }, 5s));

  EXPECT_TRUE(await(handle->cancelAndWait()));
  // A stopped process keeps SIGTERM pending until it is continued. Had it not been continued, the
  // handler could not have run and the code would show a signal, not 7.
  ASSERT_TRUE(events.waitClosed());
  EXPECT_EQ(events.exitCode(), 7) << "the tool ran its own TERM handler, so it was continued first";
  EXPECT_TRUE(QFile::exists(file(QStringLiteral("term"))));
}

TEST_F(ContainedProcessRunnerTest, CancelIsSentOnceAndRefusedAfterTheExit) {
  // The handler does not exit, so the tool outlives SIGTERM. Appending with >> makes each signal
  // received leave a line of its own to count.
  const QString stubborn = script(QStringLiteral("stubborn"), "trap 'echo term >> " + quoted(QStringLiteral("terms")) +
                                                                  "' TERM\necho $$ > " + quoted(QStringLiteral("tool.pid")) +
                                                                  "\nwhile :; do sleep 0.1; done");
  const HandlePtr handle = start(stubborn, QStringLiteral("stubborn"));
  ASSERT_GT(readPidFile(file(QStringLiteral("tool.pid"))), 0) << "the TERM handler is in place";
  // Both calls are begun before either is awaited, so they overlap. Each answers true, as does a
  // third call afterwards, because this attempt was cancelled; the file still shows a single
  // SIGTERM.
  QCoro::Task<bool> first = gateway.cancel(QStringLiteral("stubborn"));
  QCoro::Task<bool> second = gateway.cancel(QStringLiteral("stubborn"));
  EXPECT_TRUE(await(std::move(first)));
  EXPECT_TRUE(await(std::move(second)));
  EXPECT_TRUE(await(gateway.cancel(QStringLiteral("stubborn"))));
  QFile terms(file(QStringLiteral("terms")));
  ASSERT_TRUE(terms.open(QIODevice::ReadOnly));
  EXPECT_EQ(terms.readAll(), "term\n") << "SIGTERM went out once; SIGKILL ended the tool";
  // The tool is already dead here, but its attempt waits for a listener, so a late claim still
  // gets the exit event, with -9 for SIGKILL.
  Collector events = listen(handle);
  ASSERT_TRUE(events.waitClosed());
  EXPECT_EQ(events.exitCode(), -SIGKILL);

  const QString quick = script(QStringLiteral("quick"), "exit 0");
  const HandlePtr done = start(quick, QStringLiteral("quick"));
  // Nobody claims these events, so the attempt is still listed after its exit. The refusals below
  // are thus about a tool that ended by itself, not about an id that has gone.
  ASSERT_TRUE(runUntil([&] { return gateway.poll(QStringLiteral("quick"), 0).dataOrThrow().done; }, 10s));
  bool called = false;
  EXPECT_FALSE(await(done->cancelAndWait([&] { called = true; })));
  EXPECT_FALSE(called);
  EXPECT_FALSE(await(gateway.cancel(QStringLiteral("nobody"))));
  EXPECT_TRUE(gateway.cleanup(QStringLiteral("quick")));
}

TEST_F(ContainedProcessRunnerTest, TheEndOfAnAttemptDoesNotWaitForTheNextPoll) {
  // With a poll period this long, only the attempt's own end can wake the stream in time.
  ContainedProcessSettings slow = settings();
  slow.pollPeriod = std::chrono::hours(1);
  ContainedProcessRunner slowRunner(slow, &gateway);
  const QString tool = script(QStringLiteral("tool"), "sleep 0.5\necho end\nexit 4");

  Result<HandlePtr> exiting = await(slowRunner.start(tool, {}, QStringLiteral("exits")));
  ASSERT_TRUE(exiting.isSuccess());
  Collector exited = listen(exiting.dataOrThrow());
  // Any limit far below the hour would do: closing within 20 s cannot come from a periodic poll.
  ASSERT_TRUE(exited.waitClosed(20s));
  EXPECT_EQ(exited.lines(QStringLiteral("stdout")), QStringList{QStringLiteral("end")});
  EXPECT_EQ(exited.exitCode(), 4);
  EXPECT_FALSE(gateway.hasAttempt(QStringLiteral("exits")));

  // Output read at most once an hour: the launcher's ready line starts the pause, so the tool's
  // lines are read by its exit, all of them, before the exit event.
  ContainedProcessSettings paced = slow;
  paced.readPacing = std::chrono::hours(1);
  ContainedProcessRunner pacedRunner(paced, &gateway);
  // The pauses put the lines well after the launcher's ready line, so they fall into the hour in
  // which output is not read on its own. The last one has no terminator and must come through as
  // well.
  const QString talker = script(QStringLiteral("talker"),
                                "echo one\nsleep 0.3\necho two >&2\nsleep 0.3\n"
                                "echo three\nprintf last\nexit 6");
  Result<HandlePtr> talking = await(pacedRunner.start(talker, {}, QStringLiteral("paced")));
  ASSERT_TRUE(talking.isSuccess());
  Collector talked = listen(talking.dataOrThrow());
  ASSERT_TRUE(talked.waitClosed(20s));
  EXPECT_EQ(talked.lines(QStringLiteral("stdout")), (QStringList{"one", "three", "last"}));
  EXPECT_EQ(talked.lines(QStringLiteral("stderr")), QStringList{QStringLiteral("two")});
  EXPECT_EQ(talked.exitCode(), 6);
  EXPECT_TRUE(talked.sawExitOnlyAtTheEnd());
  EXPECT_FALSE(gateway.hasAttempt(QStringLiteral("paced")));

  // The clean-up after a listener cancels waits for the end the same way, well inside its
  // teardown wait.
  testing::FakeTool hanging;
  hanging.out("working");
  hanging.hang = true;
  Result<HandlePtr> cancelling = await(slowRunner.start(
      testing::writeScriptTool(tempDir().path(), QStringLiteral("hanging"), hanging), {}, QStringLiteral("cancels")));
  ASSERT_TRUE(cancelling.isSuccess());
  Collector cancelled = listen(cancelling.dataOrThrow());
  cancelled.stream().cancel();
  ASSERT_TRUE(cancelled.waitClosed(20s));
  EXPECT_EQ(cancelled.error(), nullptr);
  EXPECT_FALSE(gateway.hasAttempt(QStringLiteral("cancels")));
}

TEST_F(ContainedProcessRunnerTest, APacedToolsLinesComeAtTheStreamsPollsWhileItRuns) {
  // A rest of an hour that only the polls cut short: each line of a tool still running comes at a
  // poll, and the last ones with the exit.
  ContainedProcessSettings paced = settings();
  paced.pollPeriod = 20ms;
  paced.readPacing = std::chrono::hours(1);
  ContainedProcessRunner pacedRunner(paced, &gateway);
  // The tool waits for these two marker files, so the test decides when it goes on. Lines seen
  // before a marker exists must have come from a poll, not from the exit.
  const QByteArray go = quoted(QStringLiteral("go"));
  const QByteArray again = quoted(QStringLiteral("again"));
  const QString tool = script(QStringLiteral("tool"), "echo one\necho warn >&2\nwhile [ ! -e " + go +
                                                          " ]; do sleep 0.02; done\necho two\nwhile [ ! -e " + again +
                                                          " ]; do sleep 0.02; done\nprintf last\nexit 2");
  Result<HandlePtr> started = await(pacedRunner.start(tool, {}, QStringLiteral("polled")));
  ASSERT_TRUE(started.isSuccess());
  const HandlePtr handle = started.dataOrThrow();
  Collector events = listen(handle);
  // An empty file is enough, as the script tests for existence alone. A failed assertion in here
  // leaves just the lambda; the wait that follows would then run into its limit.
  const auto touch = [&](const QString& name) {
    QFile marker(file(name));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  };

  ASSERT_TRUE(runUntil(
      [&] {
        return events.lines(QStringLiteral("stdout")) == QStringList{"one"} &&
               events.lines(QStringLiteral("stderr")) == QStringList{"warn"};
      },
      10s));
  EXPECT_FALSE(handle->hasExited());
  touch(QStringLiteral("go"));
  ASSERT_TRUE(runUntil([&] { return events.lines(QStringLiteral("stdout")).size() == 2; }, 10s));
  EXPECT_EQ(events.lines(QStringLiteral("stdout")), (QStringList{"one", "two"}));
  EXPECT_FALSE(handle->hasExited());
  touch(QStringLiteral("again"));
  ASSERT_TRUE(events.waitClosed(10s));
  EXPECT_EQ(events.lines(QStringLiteral("stdout")), (QStringList{"one", "two", "last"}));
  EXPECT_EQ(events.lines(QStringLiteral("stderr")), QStringList{QStringLiteral("warn")});
  EXPECT_EQ(events.exitCode(), 2);
  EXPECT_TRUE(events.sawExitOnlyAtTheEnd());
}

TEST_F(ContainedProcessRunnerTest, AListenerThatCancelsStopsTheTreeAndRemovesTheAttempt) {
  testing::FakeTool tool;
  tool.childPidFile = file(QStringLiteral("child.pid"));
  tool.out("working");
  tool.hang = true;
  const HandlePtr handle =
      start(testing::writeScriptTool(tempDir().path(), QStringLiteral("tool"), tool), QStringLiteral("early"));
  const qint64 child = readPidFile(tool.childPidFile);
  Collector events = listen(handle);
  // Waits for a first event so that the cancel hits a stream in full use; "working" was delivered
  // before it and is kept.
  ASSERT_TRUE(runUntil([&] { return events.eventCount() > 0; }, 10s));
  events.stream().cancel();
  ASSERT_TRUE(events.waitClosed());
  EXPECT_EQ(events.lines(QStringLiteral("stdout")), QStringList{QStringLiteral("working")});
  EXPECT_EQ(events.exitCode(), std::nullopt) << "a cancelled stream delivers nothing more";
  EXPECT_EQ(events.error(), nullptr);
  EXPECT_FALSE(gateway.hasAttempt(QStringLiteral("early")));
  EXPECT_TRUE(runUntil([&] { return !isProcessAlive(child); }, 5s));
}

TEST_F(ContainedProcessRunnerTest, ATeardownThatOutlastsItsWaitFailsTheStreamAndKeepsTheAttempt) {
  ContainedProcessSettings quick = settings();
  // Much shorter than the time the escaped helper keeps the tree unsettled, so the wait for the
  // teardown is sure to run out first.
  quick.teardownWait = 300ms;
  const ContainedProcessRunner impatient(quick, &gateway);
  // A helper outside the group keeps the output open for a while after the tool is gone.
  const QString tool = script(QStringLiteral("tool"),
                              "/usr/bin/setsid /bin/bash -c 'echo $$ > " + quoted(QStringLiteral("escaped.pid")) +
                                  "; exec sleep 8' &\nwhile [ ! -s " + quoted(QStringLiteral("escaped.pid")) +
                                  " ]; do sleep 0.05; done\nexec sleep 600");
  auto started = await(impatient.start(tool, {}, QStringLiteral("slow")));
  ASSERT_TRUE(started.isSuccess());
  const HandlePtr handle = started.dataOrThrow();
  ASSERT_GT(readPidFile(file(QStringLiteral("escaped.pid"))), 0);
  Collector events = listen(handle);

  // Cancelling the stream starts the teardown. The tool dies, but the helper in its own session
  // holds the output open, so after 300 ms the stream fails with a timeout carrying that duration.
  events.stream().cancel();
  EXPECT_TRUE(await(handle->cancelAndWait())) << "accepted, although the teardown outlasts the wait";
  ASSERT_TRUE(events.waitClosed());
  ASSERT_NE(events.error(), nullptr);
  EXPECT_TRUE(events.error()->equals(TimeoutException(QStringLiteral("Future not completed"), 300ms)))
      << events.error()->toString().toStdString();
  // The timeout ends the stream, not the attempt. Keeping it listed lets the gateway still finish
  // it and lets its state be polled.
  EXPECT_TRUE(gateway.hasAttempt(QStringLiteral("slow")));

  // The unsettled tree finishes 3 s after the tool's exit; the attempt stays listed until cleaned up.
  ASSERT_TRUE(runUntil([&] { return gateway.poll(QStringLiteral("slow"), 0).dataOrThrow().done; }, 10s));
  // Gives a late removal the chance to happen, so the next check shows that the attempt really
  // waits for cleanup().
  runFor(300ms);
  EXPECT_TRUE(gateway.hasAttempt(QStringLiteral("slow")));
  EXPECT_TRUE(gateway.cleanup(QStringLiteral("slow")));
  ::kill(static_cast<pid_t>(readPidFile(file(QStringLiteral("escaped.pid")))), SIGKILL);
}

TEST_F(ContainedProcessRunnerTest, LaunchFailuresLeaveNothingBehind) {
  const QString pidFile = file(QStringLiteral("launcher.pid"));
  const struct {
    const char* name;
    QString launcher;
    QString attemptId;
    // A predicate, since the cases differ in strictness: the missing launcher is checked by
    // exception type, the others by equality with a complete error.
    std::function<bool(const ExceptionPtr&)> expected;
  } cases[] = {
      {"blank attempt id", testing::hostExecutable(), QStringLiteral("  "),
       [](const ExceptionPtr& error) {
         return error->equals(database::ArgumentError(QStringLiteral("attemptId"), QStringLiteral("must not be blank")));
       }},
      {"missing launcher", file(QStringLiteral("no-launcher")), QStringLiteral("x"),
       [](const ExceptionPtr& error) { return dynamic_cast<const ProcessLaunchException*>(error.get()) != nullptr; }},
      {"launcher ends before it is ready", script(QStringLiteral("quitter"), "exit 3"), QStringLiteral("x"),
       [](const ExceptionPtr& error) {
         return error->equals(database::StateError(QStringLiteral("contained_process_launcher_failed")));
       }},
      {"launcher never ready", script(QStringLiteral("silent"), "echo $$ > " + QFile::encodeName(pidFile) + "\nexec sleep 30"),
       QStringLiteral("x"),
       [](const ExceptionPtr& error) {
         return error->equals(TimeoutException(QStringLiteral("Future not completed"), 500ms));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContainedProcessSettings custom = settings();
    custom.launcherPath = c.launcher;
    // Bounds the case whose launcher never reports ready. The expected timeout above names the
    // same 500 ms, so the two must change together.
    custom.readyTimeout = 500ms;
    const ContainedProcessRunner failing(custom, &gateway);
    // The tool itself could run; it is the launcher or the id that makes each case fail. Three
    // cases in a row use the id "x", so a launch that did not release it would also spoil the next
    // one.
    const Result<HandlePtr> started = await(failing.start(QStringLiteral("/bin/true"), {}, c.attemptId));
    ASSERT_TRUE(started.isFailure());
    EXPECT_TRUE(c.expected(started.exceptionOrNull())) << started.exceptionOrNull()->toString().toStdString();
    EXPECT_FALSE(gateway.hasAttempt(c.attemptId));
  }
  // The silent launcher wrote its pid and then became a sleep of 30 s under the same pid. Finding
  // it dead this early means that the timed-out launch ended it.
  const qint64 silent = readPidFile(pidFile, 1s);
  ASSERT_GT(silent, 0);
  EXPECT_FALSE(isProcessAlive(silent));

  // The id is free again after a failed launch.
  const HandlePtr retried = start(QStringLiteral("/bin/true"), QStringLiteral("x"));
  ASSERT_TRUE(retried);
  Collector events = listen(retried);
  ASSERT_TRUE(events.waitClosed());
  EXPECT_EQ(events.exitCode(), 0);
}

TEST_F(ContainedProcessRunnerTest, AToolThatCannotBeExecutedReportsTheLaunchersStatus) {
  // Here the launcher starts and reports ready, so start() succeeds; the failure to run the tool
  // shows up later, as a stderr line and an exit code. errno 2 is ENOENT, and 127 is also what
  // shells return for a command not found.
  const HandlePtr handle = start(file(QStringLiteral("missing-tool")), QStringLiteral("missing"));
  Collector events = listen(handle);
  ASSERT_TRUE(events.waitClosed());
  EXPECT_EQ(events.lines(QStringLiteral("stderr")),
            QStringList{QStringLiteral("contained_process_spawn_failed: errno=2")});
  EXPECT_EQ(events.exitCode(), 127);
}

TEST_F(ContainedProcessRunnerTest, AnAttemptIdRunsOnceAtATime) {
  const QString hanging = script(QStringLiteral("hanging"), "exec sleep 600");
  // Serves as a holder for the expected error; its value type plays no part, because only the
  // exceptions are compared.
  const Result<qint64> exists =
      Result<qint64>::failure(database::StateError(QStringLiteral("contained_process_attempt_exists")));
  // A QCoro task begins to run when it is created, so the id is already taken while this launch is
  // still unfinished. The next start must be refused at that stage too, not just once the tool
  // runs.
  QCoro::Task<Result<HandlePtr>> launching = runner.start(hanging, {}, QStringLiteral("same"));
  const Result<HandlePtr> whileLaunching = await(runner.start(hanging, {}, QStringLiteral("same")));
  EXPECT_TRUE(whileLaunching.exceptionOrNull()->equals(*exists.exceptionOrNull()));
  const Result<HandlePtr> first = await(std::move(launching));
  ASSERT_TRUE(first.isSuccess());
  const Result<HandlePtr> whileRunning = await(runner.start(hanging, {}, QStringLiteral("same")));
  EXPECT_TRUE(whileRunning.exceptionOrNull()->equals(*exists.exceptionOrNull()));

  Collector events = listen(first.dataOrThrow());
  EXPECT_TRUE(await(first.dataOrThrow()->cancelAndWait()));
  EXPECT_EQ(events.closedCount(), 1);
  EXPECT_FALSE(gateway.hasAttempt(QStringLiteral("same")));
}

TEST_F(ContainedProcessRunnerTest, TheDefaultLauncherIsTheHostBesideTheLibrary) {
  // Canonical paths are compared because the same executable may be reached through symbolic links
  // or relative parts.
  EXPECT_EQ(QFileInfo(ContainedProcessRunner::defaultLauncherPath()).canonicalFilePath(),
            QFileInfo(testing::hostExecutable()).canonicalFilePath());
}

}  // namespace
}  // namespace app::core
