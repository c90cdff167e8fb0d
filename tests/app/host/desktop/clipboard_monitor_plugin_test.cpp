/*
 * Drives a clipboard monitor plug-in against the real clipboard, with the xclip program as the
 * second client. A test typically notes the plug-in's change count, alters the clipboard, waits
 * until the count has grown, and then lets the timer poll or runs one poll by hand. The listener
 * installed in SetUp gathers what the plug-in sends in events_, so a change that was merely
 * counted can be told from one that was sent.
 */
#include "app/host/desktop/clipboard_monitor_plugin.h"

#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <chrono>

namespace app::desktop {
namespace {

using desktop::MethodReply;
using namespace std::chrono_literals;

// Another X client takes the clipboard, as a copy in another application would.
void copyWithXclip(const QString& file, const QString& type = {}) {
  QProcess xclip;
  QStringList arguments{QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")};
  // With a type such as image/png, xclip offers the file under that target; without one it offers
  // the input as text.
  if (!type.isEmpty()) arguments << QStringLiteral("-t") << type;
  xclip.setStandardInputFile(file);
  // xclip leaves a background child behind to serve the selection, and that child inherits these
  // outputs. On the null device it holds no pipe to the test open.
  xclip.setStandardOutputFile(QProcess::nullDevice());
  xclip.setStandardErrorFile(QProcess::nullDevice());
  xclip.start(QStringLiteral("xclip"), arguments);
  ASSERT_TRUE(xclip.waitForFinished(10000));
  ASSERT_EQ(xclip.exitCode(), 0);
}

class ClipboardMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_.onListen({}, [this](const QVariant& event) { events_.push_back(event); });
  }
  void TearDown() override {
    // Taking the clipboard back ends the xclip that still serves it.
    QGuiApplication::clipboard()->setText(QStringLiteral("end"));
  }

  QString textFile(const QString& name, const QByteArray& content) { return dir_.writeFile(name, content); }

  MethodReply call(const QString& method, QVariant arguments = {}) {
    return testing::awaitTask(plugin_.handleMethodCall(method, std::move(arguments)));
  }

  // The count in before must be taken ahead of the clipboard change. Read afterwards it could
  // already include the change, and the wait would run out its 10 seconds.
  bool waitForChange(std::int64_t before) {
    return testing::runUntil([&] { return plugin_.changeCount() > before; }, 10s);
  }

  // One poll, and the read it starts (another client's clipboard is read off the GUI thread).
  void checkNow() {
    plugin_.checkClipboard();
    ASSERT_TRUE(testing::runUntil([&] { return !plugin_.isReading(); }, 10s));
  }

  testing::TempDir dir_;
  // Built anew for each test, like events_, and it needs a running QGuiApplication by then.
  ClipboardMonitorPlugin plugin_{QGuiApplication::clipboard()};
  std::vector<QVariant> events_;
};

TEST_F(ClipboardMonitorTest, CopiesFromAnotherClientArriveOncePerCopyButNotWhatWasThereBeforeStart) {
  copyWithXclip(textFile(QStringLiteral("before"), "already there"));
  // The old copy has to be noticed before start. Noticed later, it could be sent as an event and
  // upset the sizes expected below.
  ASSERT_TRUE(waitForChange(0));

  ASSERT_EQ(call(QStringLiteral("start"), QVariantMap{{QStringLiteral("intervalMs"), 20}}), MethodReply::success(true));
  EXPECT_EQ(call(QStringLiteral("readText")), MethodReply::success(QStringLiteral("already there")));

  // The same text twice is two copies: the host never compares texts.
  const QString same = textFile(QStringLiteral("same"), "https://example.test/a");
  copyWithXclip(same);
  // Each copy is waited for before the next is made. Two copies within one 20 ms interval could be
  // seen by a single poll, and the second event would not come.
  ASSERT_TRUE(testing::runUntil([&] { return events_.size() == 1; }, 10s));
  copyWithXclip(same);
  ASSERT_TRUE(testing::runUntil([&] { return events_.size() == 2; }, 10s));
  EXPECT_EQ(events_, (std::vector<QVariant>{QStringLiteral("https://example.test/a"), QStringLiteral("https://example.test/a")}));
}

TEST_F(ClipboardMonitorTest, ChangesWithoutTextAreConsumedSilently) {
  // A minute is longer than the test should take, so the polls that matter are the ones checkNow
  // makes.
  ASSERT_EQ(call(QStringLiteral("start"), QVariantMap{{QStringLiteral("intervalMs"), 60000}}), MethodReply::success(true));

  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QString png = dir_.path() + QStringLiteral("/red.png");
  ASSERT_TRUE(image.save(png));
  std::int64_t before = plugin_.changeCount();
  copyWithXclip(png, QStringLiteral("image/png"));
  ASSERT_TRUE(waitForChange(before));
  checkNow();
  EXPECT_EQ(call(QStringLiteral("readText")), MethodReply::success(QVariant()));

  before = plugin_.changeCount();
  // An empty text raises the change count like any other copy, but leaves the poll nothing to
  // send.
  QGuiApplication::clipboard()->setText(QString());
  ASSERT_TRUE(waitForChange(before));
  checkNow();
  EXPECT_TRUE(events_.empty());

  // The next text is still sent: the silent changes were examined, not skipped for good.
  before = plugin_.changeCount();
  QGuiApplication::clipboard()->setText(QStringLiteral("after"));
  ASSERT_TRUE(waitForChange(before));
  checkNow();
  EXPECT_EQ(events_, std::vector<QVariant>{QStringLiteral("after")});
}

TEST_F(ClipboardMonitorTest, StartArgumentsChooseTheInterval) {
  struct Case {
    const char* name;
    QVariant arguments;
    int interval;
  };
  // Only an integer under the right key is used: 250 stays 250, while 250.5, the text "250" and a
  // list fall back to 500. Integers are then held between 1 and the largest 32-bit int, so -40
  // becomes 1 and 2^40 becomes 2147483647.
  const Case cases[] = {
      {"no arguments", QVariant(), 500},
      {"integer", QVariantMap{{QStringLiteral("intervalMs"), 250}}, 250},
      {"fractional", QVariantMap{{QStringLiteral("intervalMs"), 250.5}}, 500},
      {"text", QVariantMap{{QStringLiteral("intervalMs"), QStringLiteral("250")}}, 500},
      {"key missing", QVariantMap{{QStringLiteral("interval"), 250}}, 500},
      {"not a map", QVariantList{250}, 500},
      {"zero", QVariantMap{{QStringLiteral("intervalMs"), 0}}, 1},
      {"negative", QVariantMap{{QStringLiteral("intervalMs"), -40}}, 1},
      {"beyond a timer's range", QVariantMap{{QStringLiteral("intervalMs"), 1LL << 40}}, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same plug-in is started again for each row without a stop, so a new start must replace
    // the running interval.
    EXPECT_EQ(call(QStringLiteral("start"), c.arguments), MethodReply::success(true));
    EXPECT_EQ(plugin_.pollingIntervalMs(), c.interval);
  }
}

TEST_F(ClipboardMonitorTest, PollingAndListeningAreSeparateSwitches) {
  EXPECT_EQ(call(QStringLiteral("stop")), MethodReply::success(true));
  EXPECT_EQ(plugin_.pollingIntervalMs(), std::nullopt);

  // Listening alone polls nothing.
  std::int64_t before = plugin_.changeCount();
  QGuiApplication::clipboard()->setText(QStringLiteral("unseen"));
  ASSERT_TRUE(waitForChange(before));
  // There is no event to wait for when none should come, so the event loop simply runs long enough
  // for an unwanted poll to show itself.
  testing::runFor(50ms);
  EXPECT_TRUE(events_.empty());

  // Cancelling the stream stops polling; a new listener needs a new start.
  ASSERT_EQ(call(QStringLiteral("start"), QVariantMap{{QStringLiteral("intervalMs"), 10}}), MethodReply::success(true));
  plugin_.onCancel({});
  EXPECT_EQ(plugin_.pollingIntervalMs(), std::nullopt);
  std::vector<QVariant> later;
  plugin_.onListen({}, [&later](const QVariant& event) { later.push_back(event); });
  before = plugin_.changeCount();
  QGuiApplication::clipboard()->setText(QStringLiteral("while cancelled"));
  ASSERT_TRUE(waitForChange(before));
  // Start takes the clipboard as it stands for already seen. The text copied while cancelled is
  // therefore not sent, even by the poll that checkNow forces.
  ASSERT_EQ(call(QStringLiteral("start")), MethodReply::success(true));
  checkNow();
  EXPECT_TRUE(later.empty());

  EXPECT_EQ(call(QStringLiteral("watch")), MethodReply::notImplemented());
}

}  // namespace
}  // namespace app::desktop
