#include "core/process/piped_child_process.h"

#include "process_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>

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
// the exit is reported.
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
  for (const Case& item : cases) {
    SCOPED_TRACE(item.pacing.count());
    delivered = {};
    QFile::remove(tempDir().filePath(QStringLiteral("go")));
    const std::unique_ptr<PipedChildProcess> process =
        start("printf 'first\\n'\nuntil [[ -e " + quoted(QStringLiteral("go")) +
                  " ]]; do sleep 0.01; done\nprintf 'second\\n'\nsleep 0.3\nprintf 'warning\\n' >&2\n"
                  "sleep 0.3\nprintf third\nexit 5",
              item.pacing);
    ASSERT_TRUE(runUntil([&] { return !delivered.outChunks.isEmpty(); }, 20s));
    QFile go(tempDir().filePath(QStringLiteral("go")));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    ASSERT_TRUE(runUntil([&] { return delivered.exitCode && delivered.endedStreams == 2; }, 20s));
    EXPECT_EQ(delivered.outChunks, item.outChunks);
    EXPECT_EQ(delivered.err, QByteArray("warning\n")) << "a stream that was quiet so far is read at once";
    EXPECT_EQ(delivered.exitCode, 5);
    EXPECT_LT(delivered.order.lastIndexOf(QStringLiteral("out")), delivered.order.indexOf(QStringLiteral("exit")))
        << delivered.order.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(process->hasExited());
  }
}

}  // namespace
}  // namespace app::core
