#include "core/process/piped_child_process.h"

#include "process_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>

#include <cerrno>
#include <cstring>
#include <sys/wait.h>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;
using Stream = PipedChildProcess::Stream;

// What one child delivered, in the order it came.
struct Delivered {
  QList<QByteArray> outChunks;
  QByteArray err;
  QStringList order;  // "out", "err", "exit", "end out", "end err"
  std::optional<int> exitCode;
  int endedStreams = 0;
};

class PipedChildProcessTest : public testing::TempDirTest {
 protected:
  std::unique_ptr<PipedChildProcess> start(const QByteArray& body, std::chrono::milliseconds pacing) {
    PipedChildProcess::Callbacks callbacks;
    callbacks.onData = [this](Stream stream, const QByteArray& chunk) {
      if (stream == Stream::out) {
        delivered.outChunks.append(chunk);
      } else {
        delivered.err += chunk;
      }
      delivered.order.append(stream == Stream::out ? QStringLiteral("out") : QStringLiteral("err"));
    };
    callbacks.onEnd = [this](Stream stream) {
      ++delivered.endedStreams;
      delivered.order.append(stream == Stream::out ? QStringLiteral("end out") : QStringLiteral("end err"));
    };
    callbacks.onExit = [this](int exitCode, const QString&) {
      delivered.exitCode = exitCode;
      delivered.order.append(QStringLiteral("exit"));
    };
    auto process = std::make_unique<PipedChildProcess>(std::move(callbacks));
    process->setReadPacing(pacing);
    const QString tool = testing::writeBashScript(tempDir().path(), QStringLiteral("tool"), body);
    const Result<qint64> started = process->start(tool, {}, QProcessEnvironment::systemEnvironment().toStringList());
    EXPECT_TRUE(started.isSuccess()) << started.toString().toStdString();
    return process;
  }
  QByteArray quoted(const QString& name) const {
    return testing::shellQuote(QFile::encodeName(tempDir().filePath(name)));
  }

  Delivered delivered;
};

// A tool that writes a line now and then: unpaced, every write is its own read; paced, what comes
// after the first read waits for the pause to end, and the exit reads it at once, whole and before
// the exit is reported. The tool writes its next line only once the test has seen what it needs.
TEST_F(PipedChildProcessTest, APausedStreamIsReadAtTheExitWithNothingLost) {
  struct Case {
    std::chrono::milliseconds pacing;
    QList<QByteArray> outChunks;
  };
  const QList<Case> cases{
      {0ms, {"first\n", "second\n", "third"}},
      // Longer than any run: only the exit ends the pause.
      {std::chrono::hours(1), {"first\n", "second\nthird"}},
  };
  const auto touch = [this](const QString& name) {
    QFile file(tempDir().filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.pacing.count());
    delivered = {};
    for (const char* name : {"go", "warn", "end"}) QFile::remove(tempDir().filePath(QString::fromLatin1(name)));
    const std::unique_ptr<PipedChildProcess> process =
        start("printf 'first\\n'\nuntil [[ -e " + quoted(QStringLiteral("go")) +
                  " ]]; do sleep 0.01; done\nprintf 'second\\n'\nuntil [[ -e " + quoted(QStringLiteral("warn")) +
                  " ]]; do sleep 0.01; done\nprintf 'warning\\n' >&2\nuntil [[ -e " + quoted(QStringLiteral("end")) +
                  " ]]; do sleep 0.01; done\nprintf third\nexit 5",
              item.pacing);
    ASSERT_TRUE(runUntil([&] { return !delivered.outChunks.isEmpty(); }, 20s));
    touch(QStringLiteral("go"));
    // Unpaced, the second line is read before the tool writes on; paced, it waits in the pipe.
    if (item.pacing == 0ms) ASSERT_TRUE(runUntil([&] { return delivered.outChunks.size() == 2; }, 20s));
    touch(QStringLiteral("warn"));
    ASSERT_TRUE(runUntil([&] { return !delivered.err.isEmpty(); }, 20s)) << "a stream that was quiet so far is read at once";
    touch(QStringLiteral("end"));
    ASSERT_TRUE(runUntil([&] { return delivered.exitCode && delivered.endedStreams == 2; }, 20s));
    EXPECT_EQ(delivered.outChunks, item.outChunks);
    EXPECT_EQ(delivered.err, QByteArray("warning\n"));
    EXPECT_EQ(delivered.exitCode, 5);
    EXPECT_LT(delivered.order.lastIndexOf(QStringLiteral("out")), delivered.order.indexOf(QStringLiteral("exit")))
        << delivered.order.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(process->hasExited());
  }
}

// A loaded reader may look at the tool only after it has written its last line and exited, and
// then meet the exit first: that line still comes before the exit, also on a paced stream whose
// last look found it empty (so that it waits for the next write rather than for its pause).
TEST_F(PipedChildProcessTest, TheLastLineOfAToolSeenWithItsExitComesBeforeTheExit) {
  for (const std::chrono::milliseconds pacing : {0ms, std::chrono::milliseconds(std::chrono::hours(1))}) {
    SCOPED_TRACE(pacing.count());
    delivered = {};
    QFile::remove(tempDir().filePath(QStringLiteral("go")));
    const std::unique_ptr<PipedChildProcess> process =
        start("printf 'first\\n'\nuntil [[ -e " + quoted(QStringLiteral("go")) +
                  " ]]; do sleep 0.01; done\nprintf last\nexit 3",
              pacing);
    ASSERT_TRUE(runUntil([&] { return !delivered.outChunks.isEmpty(); }, 20s));
    process->readResting();
    QFile go(tempDir().filePath(QStringLiteral("go")));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    // The event loop does not run until the tool has gone (it stays unreaped for the process).
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(process->pid()), &info, WEXITED | WNOWAIT), 0) << std::strerror(errno);

    ASSERT_TRUE(runUntil([&] { return delivered.exitCode && delivered.endedStreams == 2; }, 20s));
    EXPECT_EQ(delivered.outChunks, (QList<QByteArray>{"first\n", "last"}));
    EXPECT_EQ(delivered.exitCode, 3);
    EXPECT_LT(delivered.order.lastIndexOf(QStringLiteral("out")), delivered.order.indexOf(QStringLiteral("exit")))
        << delivered.order.join(QLatin1Char(',')).toStdString();
  }
}

}  // namespace
}  // namespace app::core
