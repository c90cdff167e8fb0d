// The host executable in launcher mode, driven the way the app drives it.

#include "core/process/contained_protocol.h"
#include "../core/process/process_test_support.h"
#include "support/fake_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QProcess>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace app::host {
namespace {

using namespace std::chrono_literals;
using testing::isProcessAlive;
using testing::procStatField;
using testing::readPidFile;
using testing::runUntil;

// The whole output a waiting launcher may have produced, line feed included, so comparing against
// it also catches stray bytes before or after the ready line.
const QByteArray kReady = QByteArray(core::kContainedReadyLine) + '\n';

// A started host process with its standard output and error in files.
struct HostProcess {
  // wait() and kill() set this back to -1 once the child is reaped. The system may give a reaped
  // pid to another process, which a later kill() would otherwise hit.
  pid_t pid = -1;
  QString outPath;
  QString errPath;

  // Reads the file anew on every call, so a test can poll it while the host still runs. A file
  // that cannot be opened reads as empty.
  QByteArray out() const { return readAll(outPath); }
  QByteArray err() const { return readAll(errPath); }
  static QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // The exit status (or -signal), or nullopt while it runs past `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = 10s) {
    int status = 0;
    bool reaped = false;
    // WNOHANG keeps each look short, so `limit` holds even for a host that never ends. After a
    // timeout the child keeps running and `pid` stays valid for another wait() or kill(). A
    // waitpid error stops the polling early and also gives nullopt.
    runUntil(
        [&] {
          const pid_t done = ::waitpid(pid, &status, WNOHANG);
          reaped = done == pid;
          return reaped || done < 0;
        },
        limit);
    if (!reaped) return std::nullopt;
    pid = -1;
    // The sign keeps the two endings apart: a host that exits with 9 gives 9, one ended by SIGKILL
    // gives -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  void kill() {
    // The guard is needed because ::kill() with 0 signals the test's own process group, and with
    // -1 every process the user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

class ContainedLauncherTest : public testing::TempDirTest {
 protected:
  // Starts the host with `arguments` after its own path, standard input from `inputFd`.
  HostProcess spawnHost(const QStringList& arguments, int inputFd, bool newSession = false,
                        const QByteArrayList& extraEnvironment = {}) {
    // Shared by all tests of the process, so output names do not repeat. Only the first use counts
    // up, which pairs out-1 with err-1.
    static int counter = 0;
    HostProcess host;
    host.outPath = tempDir().filePath(QStringLiteral("out-%1").arg(++counter));
    host.errPath = tempDir().filePath(QStringLiteral("err-%1").arg(counter));
    const QByteArray out = QFile::encodeName(host.outPath);
    const QByteArray err = QFile::encodeName(host.errPath);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not carry close-on-exec, so an O_CLOEXEC descriptor still arrives
    // as standard input. Both descriptors share one file offset, which lets a test learn with
    // lseek how much the host has read.
    posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Makes the host a session leader, which the system does not let move to a new process group.
    // That is how a test forces the launcher's set-up to fail.
    if (newSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    QByteArrayList argv{QFile::encodeName(testing::hostExecutable())};
    for (const QString& argument : arguments) argv.append(argument.toUtf8());
    std::vector<char*> argPointers;
    // The pointers lead into the buffers of `argv`, so that list must stay unchanged until
    // posix_spawn returns. The same holds for `environment` below.
    for (QByteArray& argument : argv) argPointers.push_back(argument.data());
    argPointers.push_back(nullptr);
    // Extra entries replace inherited ones of the same name.
    QByteArrayList environment = extraEnvironment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const QByteArray inherited(*entry);
      // The name keeps its "=", so an extra "PATH=/x" replaces "PATH=/usr/bin" but leaves
      // "PATHEXT=a" alone.
      const QByteArray name = inherited.left(inherited.indexOf('=') + 1);
      const bool replaced = std::any_of(extraEnvironment.cbegin(), extraEnvironment.cend(),
                                        [&](const QByteArray& extra) { return extra.startsWith(name); });
      if (!replaced) environment.append(inherited);
    }
    std::vector<char*> envPointers;
    for (QByteArray& entry : environment) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    // posix_spawn takes the path as it stands and does not search PATH, so a changed PATH in the
    // extra environment affects only what the host looks up itself.
    const int spawned = ::posix_spawn(&host.pid, argPointers.front(), &actions, &attributes, argPointers.data(),
                                      envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(spawned, 0);
    return host;
  }

  // A file holding `bytes`, open for reading at its start; the caller closes it.
  int inputFile(const QByteArray& bytes) {
    // Each call makes a new file, so no two hosts move the same read offset.
    const QString path = tempDir().writeFile(QStringLiteral("input-%1").arg(++inputs_), bytes);
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  }

  QString script(const QString& name, const QByteArray& body) {
    return testing::writeBashScript(tempDir().path(), name, body);
  }
  QString file(const QString& name) const { return tempDir().filePath(name); }

 private:
  int inputs_ = 0;
};

// The go byte already waits in every input. A host that wrongly took a lookalike for the switch
// would therefore print the ready line and run the tool at once, leaving the marker. The first
// case is the exact switch without a program.
TEST_F(ContainedLauncherTest, OnlyTheExactSwitchWithAProgramSelectsLauncherMode) {
  const QString marker = file(QStringLiteral("tool-ran"));
  const QString tool = script(QStringLiteral("tool"), "touch " + testing::shellQuote(QFile::encodeName(marker)));
  const QStringList lookalikes[] = {
      {QString::fromLatin1(core::kContainedProcessSwitch)}, {QStringLiteral("--CONTAINED-PROCESS"), tool},
      {QStringLiteral("--contained-process "), tool},       {QStringLiteral("x--contained-process"), tool},
      {QStringLiteral("--contained-process-x"), tool},      {QStringLiteral("--pelmor-contained-process"), tool},
      {QStringLiteral("--tarnu-contained-process"), tool},
  };
  std::vector<HostProcess> hosts;
  std::vector<int> inputs;
  for (const QStringList& arguments : lookalikes) {
    inputs.push_back(inputFile("1"));
    hosts.push_back(spawnHost(arguments, inputs.back()));
  }
  // Success here means that something does not happen, so there is nothing to poll for. All hosts
  // start first and share this one wait; one after the other, the seven cases would take 10.5 s.
  testing::runFor(1500ms);
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(lookalikes[i].join(QLatin1Char(' ')).toStdString());
    EXPECT_FALSE(hosts[i].out().contains(core::kContainedReadyLine)) << "the normal application starts instead";
    // A host that still runs gives nullopt, which passes as well. Only the status of a launcher
    // that refused its go byte fails.
    EXPECT_NE(hosts[i].wait(0ms), std::optional<int>(core::kContainedExitBadGoByte));
    hosts[i].kill();
    ::close(inputs[i]);
  }
  EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(ContainedLauncherTest, AnythingButTheGoByteEndsTheLauncherAfterReadingOneByte) {
  const QString tool = script(QStringLiteral("tool"), "exit 0");
  const struct {
    const char* name;
    QByteArray input;
    // The offset expected in the input afterwards. For "x1" it is 1: the launcher gives up at the
    // "x" and does not read on to the "1" behind it.
    off_t consumed;
  } cases[] = {{"zero", "0", 1}, {"line feed", "\n", 1}, {"end of input", "", 0}, {"other byte", "x1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int input = inputFile(c.input);
    HostProcess host = spawnHost({QString::fromLatin1(core::kContainedProcessSwitch), tool}, input);
    EXPECT_EQ(host.wait(), core::kContainedExitBadGoByte);
    EXPECT_EQ(host.out(), kReady);
    EXPECT_EQ(::lseek(input, 0, SEEK_CUR), c.consumed);
    ::close(input);
  }
}

TEST_F(ContainedLauncherTest, TheToolTakesOverTheLaunchersProcessAndGroup) {
  // The script cuts its stat line after the last ") ", because the process name before it may hold
  // spaces. What remains starts with the state and the parent, so fields[2] is the process group.
  // The read comes first and shows whether the tool can get at the launcher's input.
  const QString tool = script(QStringLiteral("tool"), R"(
if read -r -n 1 c; then echo "read $c"; else echo "end of input"; fi
stat=$(</proc/$$/stat)
fields=(${stat##*) })
echo "pid $$ group ${fields[2]}")");
  const int input = inputFile("11");
  HostProcess host = spawnHost({QString::fromLatin1(core::kContainedProcessSwitch), tool}, input);
  // Kept here because wait() resets host.pid. The tool must report this same number as its pid,
  // since it replaces the launcher instead of becoming its child, and as its group, since it leads
  // one of its own.
  const pid_t pid = host.pid;
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(host.out(), kReady + "end of input\npid " + QByteArray::number(pid) + " group " + QByteArray::number(pid) + "\n");
  EXPECT_EQ(::lseek(input, 0, SEEK_CUR), 1) << "the second byte is never read";
  EXPECT_EQ(host.err(), QByteArray());
  ::close(input);
}

TEST_F(ContainedLauncherTest, ProgramsAreFoundThroughPathAndGetTheirArgumentsUnchanged) {
  testing::FakeTool recorder;
  recorder.argumentsFile = file(QStringLiteral("arguments"));
  // Neither 0 nor a common failure status, so a 4 from the host can only be the tool's own.
  recorder.exitCode = 4;
  const QString folder = tempDir().filePath(QStringLiteral("bin"));
  ASSERT_TRUE(QDir().mkpath(folder));
  testing::writeScriptTool(folder, QStringLiteral("recorder"), recorder);
  // Each of these would change if the arguments were joined into one command line for a shell:
  // spaces would split, quotes vanish, $HOME, `id` and * expand, and the empty last argument
  // disappear.
  const QStringList arguments{QStringLiteral("two words"), QStringLiteral("it's \"quoted\""), QStringLiteral(u"Grüße ✓"),
                              QStringLiteral("$HOME `id` *"), QString()};
  const int input = inputFile("1");
  HostProcess host = spawnHost(QStringList{QString::fromLatin1(core::kContainedProcessSwitch), QStringLiteral("recorder")} + arguments,
                               input, false, {"PATH=" + QFile::encodeName(folder) + ":/usr/bin:/bin"});
  EXPECT_EQ(host.wait(), 4);
  EXPECT_EQ(testing::readRecordedArguments(recorder.argumentsFile), arguments);
  ::close(input);
}

TEST_F(ContainedLauncherTest, FailuresToSetUpOrExecuteHaveTheirOwnStatus) {
  const QString notExecutable = tempDir().writeFile(QStringLiteral("plain.txt"), "echo hi\n");
  // The output shows how far the launcher got. The ready line comes after the process group is set
  // up and before the program is executed, so a failed execution has it and a failed set-up does
  // not. On Linux errno 2 is a missing file and 13 a denied permission.
  const struct {
    const char* name;
    QString program;
    bool newSession;
    int status;
    QByteArray out;
    QByteArray err;
  } cases[] = {
      {"missing program", file(QStringLiteral("missing")), false, core::kContainedExitSpawnFailed, kReady,
       "contained_process_spawn_failed: errno=2\n"},
      {"missing bare name", QStringLiteral("no-such-program-anywhere"), false, core::kContainedExitSpawnFailed, kReady,
       "contained_process_spawn_failed: errno=2\n"},
      {"not executable", notExecutable, false, core::kContainedExitSpawnFailed, kReady,
       "contained_process_spawn_failed: errno=13\n"},
      // A session leader cannot start a new process group.
      {"no new process group", QStringLiteral("/bin/true"), true, core::kContainedExitSetupFailed, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int input = inputFile("1");
    HostProcess host = spawnHost({QString::fromLatin1(core::kContainedProcessSwitch), c.program}, input, c.newSession);
    EXPECT_EQ(host.wait(), c.status);
    EXPECT_EQ(host.out(), c.out);
    EXPECT_EQ(host.err(), c.err);
    ::close(input);
  }
}

TEST_F(ContainedLauncherTest, SignalsWhileWaitingForTheGoByteDoNotEndTheWait) {
  const QString marker = file(QStringLiteral("tool-ran"));
  const QString tool = script(QStringLiteral("tool"), "touch " + testing::shellQuote(QFile::encodeName(marker)));
  // A pipe instead of a file: while go[1] stays open and unwritten, the launcher sees neither a
  // byte nor the end of its input and has to wait.
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  HostProcess host = spawnHost({QString::fromLatin1(core::kContainedProcessSwitch), tool}, go[0]);
  ::close(go[0]);
  // The ready line shows that the launcher has finished its set-up, so the signals below reach it
  // at its wait and not during start-up.
  ASSERT_TRUE(runUntil([&] { return host.out() == kReady; }, 10s));
  // SIGSTOP and SIGCONT pause and resume the process; the other three are ignored by default. None
  // may end it or make an interrupted read count as a wrong go byte.
  for (const int signal : {SIGSTOP, SIGCONT, SIGWINCH, SIGCHLD, SIGURG}) ::kill(host.pid, signal);
  testing::runFor(300ms);
  EXPECT_EQ(host.wait(0ms), std::nullopt) << "still waiting";
  ASSERT_EQ(::write(go[1], "1", 1), 1);
  ::close(go[1]);
  EXPECT_EQ(host.wait(), 0);
  EXPECT_TRUE(QFile::exists(marker));
}

// The app side here is a bash script that talks to the launcher like the app does; killing it
// must take the tool and everything in its group along, also while the group is paused.
TEST_F(ContainedLauncherTest, TheLauncherLoadsNoneOfTheApplicationsLibraries) {
  const QString tool = script(QStringLiteral("tool"), "exit 0");
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  HostProcess host = spawnHost({QString::fromLatin1(core::kContainedProcessSwitch), tool}, go[0]);
  ::close(go[0]);
  // The mappings have to be read while the launcher waits for its go byte. Afterwards the tool
  // replaces the process and /proc shows the tool's libraries under the same pid.
  ASSERT_TRUE(runUntil([&] { return host.out() == kReady; }, 10s));
  QFile maps(QStringLiteral("/proc/%1/maps").arg(host.pid));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  // The names are searched for as plain substrings of the whole list, so "libQt6" covers every Qt
  // 6 module.
  const QByteArray mapped = maps.readAll();
  // libcrypto only hashes an update's tree, in installer mode.
  for (const char* library : {"libapp", "libQt6", "libicu", "libsqlite3", "libcrypto"}) {
    EXPECT_FALSE(mapped.contains(library)) << library << " is loaded by every contained tool start";
  }
  ASSERT_EQ(::write(go[1], "1", 1), 1);
  ::close(go[1]);
  EXPECT_EQ(host.wait(), 0);
}

TEST_F(ContainedLauncherTest, NothingOutlivesTheAppSide) {
  // A stopped process holds back signals such as SIGTERM until it is continued, while SIGKILL
  // still ends it. The second round therefore fails if the clean-up relies on a milder signal.
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused group" : "running group");
    // `paused` turns into 0 or 1 in the file names, so the second round cannot read the pids of
    // the first.
    const QString childPid = file(QStringLiteral("child-%1.pid").arg(paused));
    const QString launcherPid = file(QStringLiteral("launcher-%1.pid").arg(paused));
    testing::FakeTool tool;
    tool.childPidFile = childPid;
    tool.hang = true;
    const QString toolPath = testing::writeScriptTool(tempDir().path(), QStringLiteral("tool-%1").arg(paused), tool);
    // The exec inside the coprocess makes LAUNCHER_PID the pid of the host itself, not of a shell
    // around it. LAUNCHER[0] reads the host's output and LAUNCHER[1] writes its input. The endless
    // loop keeps this side alive until the test kills it.
    const QString appSide = script(QStringLiteral("app-side-%1").arg(paused), R"(
coproc LAUNCHER { exec "$1" --contained-process "$2"; }
read -r line <&"${LAUNCHER[0]}"
[ "$line" = CONTAINED_PROCESS_READY ] || exit 9
printf 1 >&"${LAUNCHER[1]}"
echo "$LAUNCHER_PID" > "$3"
while :; do sleep 1; done)");

    QProcess app;
    app.start(appSide, {testing::hostExecutable(), toolPath, launcherPid});
    ASSERT_TRUE(app.waitForStarted(10000));
    // The launcher's pid is also the tool's, because the tool takes over its process.
    const qint64 toolPid = readPidFile(launcherPid);
    const qint64 grandchild = readPidFile(childPid);
    ASSERT_GT(toolPid, 0);
    ASSERT_GT(grandchild, 0);
    // Field 5 of the stat line is the process group. The tool's child must be in the group the
    // tool leads, or a signal to -toolPid would miss it.
    EXPECT_EQ(procStatField(grandchild, 5).toLongLong(), toolPid);
    if (paused) {
      ::kill(static_cast<pid_t>(-toolPid), SIGSTOP);
      // Field 3 is the state, "T" when stopped. Signals act with a delay, so without this wait the
      // app side could die while the group still runs.
      ASSERT_TRUE(runUntil([&] { return procStatField(grandchild, 3) == "T"; }, 5s));
    }

    ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
    app.waitForFinished(10000);
    EXPECT_TRUE(runUntil([&] { return !isProcessAlive(toolPid) && !isProcessAlive(grandchild); }, 10s))
        << "tool alive: " << isProcessAlive(toolPid) << ", its child alive: " << isProcessAlive(grandchild);
    ::kill(static_cast<pid_t>(-toolPid), SIGKILL);
  }
}

}  // namespace
}  // namespace app::host
