#include "features/engines/ytdlp/ytdlp_warm_starts.h"

#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <csignal>

namespace app::engines {
namespace {

using namespace std::chrono_literals;
using HandlePtr = std::shared_ptr<core::ContainedProcessHandle>;

constexpr char kPython[] = "/usr/bin/python3";

// A stand-in for a Python-based yt-dlp: a package named like yt-dlp's that notes each import
// (by process id) and offers the extractor list the starter walks, and a tool script beside it
// that prints what it was started with, whether its package was imported before its own code
// ran, and what standard input holds, then exits with the status it is told.
class YtDlpWarmStartsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!QFileInfo(QString::fromLatin1(kPython)).isExecutable()) GTEST_SKIP() << "no Python at " << kPython;
    tempDir().writeFile(QStringLiteral("tool/yt_dlp/__init__.py"),
                        "import os\nopen(os.path.join(os.path.dirname(__file__), '..', 'imported-%d' % os.getpid()), 'w').close()\n");
    tempDir().writeFile(QStringLiteral("tool/yt_dlp/extractor.py"),
                        "class One:\n    @classmethod\n    def suitable(cls, url):\n        return False\n"
                        "def gen_extractor_classes():\n    return [One] * 120\n");
    tool = tempDir().writeFile(QStringLiteral("tool/yt-dlp"), QByteArray("#!") + kPython + R"(
import json, sys
preloaded = 'yt_dlp' in sys.modules
import yt_dlp
print(json.dumps({'argv': sys.argv, 'name': __name__, 'preloaded': preloaded, 'stdin': sys.stdin.read()}))
last = sys.argv[-1]
if last == 'later':
    import atexit
    atexit.register(lambda: print('at exit', flush=False))
elif last == 'thread':
    import threading, time
    def late():
        time.sleep(0.3)
        with open(sys.argv[-2], 'w') as note:
            note.write('from a thread')
        sys.stdout.write('thread done')
    threading.Thread(target=late).start()
elif last == 'text':
    sys.exit('stopped with a text')
elif last == 'raise':
    raise ValueError('broken tool')
sys.exit(int(last) if last.isdigit() else None)
)");
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  YtDlpWarmStarts::Options options(std::chrono::milliseconds idle = 20s) {
    YtDlpWarmStarts::Options options;
    options.processSettings.launcherPath = testing::hostExecutable();
    options.processSettings.pollPeriod = 20ms;
    options.gateway = &gateway;
    options.idleLimit = idle;
    return options;
  }
  // Process ids of the stand-in's imports so far.
  QList<qint64> importers() const {
    QList<qint64> pids;
    for (const QString& name : QDir(tempDir().filePath(QStringLiteral("tool"))).entryList({QStringLiteral("imported-*")})) {
      pids.append(name.mid(9).toLongLong());
    }
    return pids;
  }
  bool waitForImports(int count) {
    return testing::runUntil([&] { return importers().size() >= count; }, 20s);
  }
  // Every process started ahead so far has ended and its attempt is forgotten.
  bool settled() {
    return testing::runUntil(
        [&] {
          const QList<qint64> pids = importers();
          return std::none_of(pids.begin(), pids.end(), [](qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }) &&
                 !gateway.hasAttempt(QStringLiteral("ytdlp-warm-1"));
        },
        10s);
  }

  struct Finished {
    int exitCode = -2;
    nlohmann::json report;
    QStringList output;  // the standard output's lines after the report
    QStringList errors;  // the standard error's lines
  };
  Finished runToEnd(const HandlePtr& handle) {
    Finished finished;
    auto events = handle->events();
    EXPECT_TRUE(events.isSuccess());
    if (events.isFailure()) return finished;
    const std::shared_ptr<core::ContainedProcessEventStream> stream = *events.dataOrNull();
    bool closed = false;
    QObject::connect(stream.get(), &core::ContainedProcessEventStream::occurred, stream.get(),
                     [&](const core::ContainedProcessEvent& event) {
                       if (const auto* output = std::get_if<core::ContainedProcessOutput>(&event)) {
                         if (output->stream == QLatin1String("stdout") && finished.report.is_null()) {
                           finished.report = nlohmann::json::parse(output->line.toStdString(), nullptr, false);
                         } else if (output->stream == QLatin1String("stdout")) {
                           finished.output.append(output->line);
                         } else {
                           finished.errors.append(output->line);
                         }
                       } else if (const auto* exit = std::get_if<core::ContainedProcessExit>(&event)) {
                         finished.exitCode = exit->exitCode;
                       }
                     });
    QObject::connect(stream.get(), &core::ContainedProcessEventStream::closed, stream.get(), [&] { closed = true; });
    stream->listen();
    EXPECT_TRUE(testing::runUntil([&] { return closed; }, 20s));
    return finished;
  }

  core::ContainedProcessGateway gateway;
  QString tool;
};

TEST_F(YtDlpWarmStartsTest, StartsOnlyToolsWhoseInterpreterTheKernelWouldStartTheSameWay) {
  struct Case {
    const char* name;
    QByteArray firstLine;
    bool executable;
    bool warm;
  };
  const QList<Case> cases{
      {"a script of an absolute Python", QByteArray("#!") + kPython, true, true},
      {"a Python named through env", "#!/usr/bin/env python3", true, false},
      {"a Python with an option", QByteArray("#!") + kPython + " -I", true, false},
      {"a shell wrapper", "#!/bin/sh", true, false},
      {"a file that is not executable", QByteArray("#!") + kPython, false, false},
      {"a frozen build", QByteArray("\x7f" "ELF\x02\x01\x01", 7), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = tempDir().writeFile(QStringLiteral("cases/") + QString::fromLatin1(c.name),
                                             c.firstLine + "\nprint('hello')\n");
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (c.executable) permissions |= QFileDevice::ExeOwner;
    QFile::setPermissions(path, permissions);
    const std::optional<YtDlpWarmCommand> command = YtDlpWarmStarts::warmCommandFor(path);
    EXPECT_EQ(command.has_value(), c.warm);
    if (command) {
      EXPECT_EQ(command->interpreter, QString::fromLatin1(kPython));
      EXPECT_EQ(command->arguments.last(), path);
    }
  }
}

// The same tool file with the same arguments, exit status and empty standard input, whether it
// was started ahead or as usual; only the package import happened before.
TEST_F(YtDlpWarmStartsTest, AClaimedProcessRunsTheToolWithTheArgumentsAsAFreshStartWould) {
  YtDlpWarmStarts warm(options());
  warm.prestart(tool, {}, 1);
  EXPECT_EQ(warm.waitingCount(), 1);
  ASSERT_TRUE(waitForImports(1));
  const QStringList arguments{QStringLiteral("--output"), QStringLiteral(u"/tmp/a b/ü \"quoted\".%(ext)s"),
                              QStringLiteral("--"), QStringLiteral("http://127.0.0.1:9/x?a=1&b=2"), QStringLiteral("3")};
  const HandlePtr claimed = testing::awaitTask(warm.claim(tool, {}, arguments));
  ASSERT_TRUE(claimed);
  EXPECT_EQ(warm.waitingCount(), 0);
  const Finished fromAhead = runToEnd(claimed);

  core::ContainedProcessRunner runner(options().processSettings, &gateway);
  const auto started = testing::awaitTask(runner.start(tool, arguments, QStringLiteral("fresh")));
  ASSERT_TRUE(started.isSuccess());
  const Finished fresh = runToEnd(*started.dataOrNull());

  EXPECT_EQ(fromAhead.exitCode, 3);
  EXPECT_EQ(fresh.exitCode, 3);
  ASSERT_TRUE(fromAhead.report.is_object()) << fromAhead.report.dump();
  ASSERT_TRUE(fresh.report.is_object()) << fresh.report.dump();
  EXPECT_EQ(fromAhead.report["argv"], fresh.report["argv"]);
  EXPECT_EQ(fromAhead.report["name"], "__main__");
  EXPECT_EQ(fromAhead.report["stdin"], "");
  EXPECT_EQ(fresh.report["stdin"], "");
  EXPECT_TRUE(fromAhead.report["preloaded"].get<bool>());
  EXPECT_FALSE(fresh.report["preloaded"].get<bool>());
  EXPECT_EQ(importers().size(), 2) << "one import each, none twice in the process started ahead";
  EXPECT_TRUE(settled());
}

// However the tool ends, a process started ahead ends it as a fresh start does: the status, the
// text of an exit with a message, what exit handlers and unfinished threads still write, and a
// failure's traceback all come out the same.
TEST_F(YtDlpWarmStartsTest, TheToolEndsAsAFreshStartWouldHoweverItExits) {
  struct Case {
    const char* name;
    QString ending;
    int exitCode;
  };
  const QList<Case> cases{
      {"no status", QStringLiteral("none"), 0},
      {"a status", QStringLiteral("7"), 7},
      {"a text", QStringLiteral("text"), 1},
      {"an exit handler", QStringLiteral("later"), 0},
      {"a thread still running", QStringLiteral("thread"), 0},
      {"an exception", QStringLiteral("raise"), 1},
  };
  core::ContainedProcessRunner runner(options().processSettings, &gateway);
  int attempt = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto runOnce = [&](bool ahead) {
      const QString note = tempDir().filePath(QStringLiteral("note-%1").arg(++attempt));
      const QStringList arguments{note, c.ending};
      Finished finished;
      if (ahead) {
        YtDlpWarmStarts warm(options());
        warm.prestart(tool, {}, 1);
        const HandlePtr claimed = testing::awaitTask(warm.claim(tool, {}, arguments));
        EXPECT_TRUE(claimed);
        if (claimed) finished = runToEnd(claimed);
      } else {
        const auto started = testing::awaitTask(runner.start(tool, arguments, QStringLiteral("fresh-%1").arg(attempt)));
        EXPECT_TRUE(started.isSuccess());
        if (started.isSuccess()) finished = runToEnd(*started.dataOrNull());
      }
      QFile file(note);
      const QByteArray written = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
      return std::make_pair(finished, written);
    };
    const auto [ahead, aheadNote] = runOnce(true);
    const auto [fresh, freshNote] = runOnce(false);
    EXPECT_EQ(ahead.exitCode, c.exitCode);
    EXPECT_EQ(fresh.exitCode, c.exitCode);
    EXPECT_TRUE(ahead.report.is_object());
    EXPECT_EQ(ahead.output, fresh.output);
    EXPECT_EQ(aheadNote, freshNote);
    // The traceback names the file that ran; its last line is the same.
    EXPECT_EQ(ahead.errors.isEmpty(), fresh.errors.isEmpty());
    if (!fresh.errors.isEmpty() && !ahead.errors.isEmpty()) EXPECT_EQ(ahead.errors.last(), fresh.errors.last());
  }
  EXPECT_TRUE(settled());
}

TEST_F(YtDlpWarmStartsTest, WaitingProcessesEndAfterTheIdleLimitAndAtMostTheLimitWait) {
  // The idle limit runs from the start ahead, and the test needs both imports seen before it ends
  // them: Python's start on a loaded machine can take most of a second, so the limit leaves room.
  YtDlpWarmStarts warm(options(3s));
  warm.prestart(tool, {}, 5);
  EXPECT_EQ(warm.waitingCount(), 2);
  ASSERT_TRUE(waitForImports(2));
  const QList<qint64> pids = importers();
  EXPECT_TRUE(testing::runUntil(
      [&] {
        return warm.waitingCount() == 0 &&
               std::none_of(pids.begin(), pids.end(), [](qint64 pid) { return ::kill(pid_t(pid), 0) == 0; });
      },
      10s));
  EXPECT_TRUE(testing::runUntil([&] { return !gateway.hasAttempt(QStringLiteral("ytdlp-warm-1")) &&
                                              !gateway.hasAttempt(QStringLiteral("ytdlp-warm-2")); },
                                10s))
      << "the stopped attempts are forgotten";
}

// A waiting process that was killed, one of a tool file that changed since, and one started with
// another environment are never handed out: the caller starts the tool as usual.
TEST_F(YtDlpWarmStartsTest, NoProcessIsHandedOutThatCouldNotRunTheRequestAsAFreshStart) {
  const QStringList arguments{QStringLiteral("--version")};
  {
    SCOPED_TRACE("killed while waiting");
    YtDlpWarmStarts warm(options());
    warm.prestart(tool, {}, 1);
    ASSERT_TRUE(waitForImports(1));
    ::kill(pid_t(importers().first()), SIGKILL);
    EXPECT_TRUE(testing::runUntil([&] { return ::kill(pid_t(importers().first()), 0) != 0; }, 5s));
    EXPECT_EQ(testing::awaitTask(warm.claim(tool, {}, arguments)), nullptr);
    EXPECT_EQ(warm.waitingCount(), 0);
  }
  {
    SCOPED_TRACE("another environment");
    YtDlpWarmStarts warm(options());
    warm.prestart(tool, {{QStringLiteral("https_proxy"), QStringLiteral("http://127.0.0.1:9")}}, 1);
    ASSERT_TRUE(waitForImports(2));
    EXPECT_EQ(testing::awaitTask(warm.claim(tool, {}, arguments)), nullptr);
    EXPECT_EQ(warm.waitingCount(), 1);
  }
  EXPECT_TRUE(settled());
  {
    SCOPED_TRACE("the tool changed");
    YtDlpWarmStarts warm(options());
    warm.prestart(tool, {}, 1);
    ASSERT_TRUE(waitForImports(3));
    QFile file(tool);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("# updated\n");
    file.close();
    file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    EXPECT_EQ(testing::awaitTask(warm.claim(tool, {}, arguments)), nullptr);
    EXPECT_EQ(warm.waitingCount(), 0) << "the process of the old file is stopped";
  }
  EXPECT_TRUE(settled());
}

}  // namespace
}  // namespace app::engines
