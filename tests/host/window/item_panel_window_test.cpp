// A running direct download in the real main window's right panel, driven from outside as a user
// would (xdotool): the row opened into the panel by keyboard, the panel's Pause and Resume pressed
// by mouse while a throttled loopback server sends the file, and the download then finishing.
// The profile's database is made by a first start and seeded with the queued download between
// the two starts, the way a download left queued at quit is picked up again.

#include "host/window/host_window_fixture.h"
#include "support/loopback_http_server.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

namespace app::host {
namespace {

using namespace std::chrono_literals;
using testing::xdotool;

class ItemPanelWindowTest : public testing::HostWindowTest {
 protected:
  void TearDown() override {
    HostWindowTest::TearDown();
    server_.stop();
  }

  QString downloadsFolder() const { return tempDir().filePath(QStringLiteral("Downloads")); }

  QString status() const {
    QString found;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT status FROM downloads", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        found = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return found;
  }

  static void keys(const QStringList& names) {
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")};
    arguments << names;
    ASSERT_TRUE(xdotool(arguments).has_value());
  }

  static void click(const QString& window, QPoint at) {
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                         QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")})
                    .has_value());
  }

  void quit(const QString& window) {
    xdotool({QStringLiteral("windowactivate"), window});
    keys({QStringLiteral("ctrl+q")});
    ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 60s)) << "the host did not quit";
    EXPECT_EQ(host_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host_.exitCode(), 0);
  }

  void save(const QImage& picture, const QString& name) const {
    EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(name)));
  }

  // The host on home, its window focused and painted; empty when it did not get there.
  QString startOnHome() {
    startHost(launchEnvironment());
    const QString window = waitForWindow();
    if (window.isEmpty() || !waitForLog(QStringLiteral("[Startup] First screen: home"))) return {};
    if (waitForSettledPicture(window).isNull()) return {};
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    return window;
  }

  testing::LoopbackHttpServer server_;
};

// Where the home list's first row lies in the 1200 by 800 window, and the status card in the
// right panel beside it with its first action button (Pause, then Resume), once the notice over
// the page has gone.
const QPoint kPanelRowTitle(600, 336);
const QPoint kPanelCardAction(966, 209);
const QRect kPanelCard(900, 102, 282, 142);
// The strip over the page where the tool check's notice shows while it runs.
const QRect kPanelNoticeStrip(250, 41, 240, 9);

TEST_F(ItemPanelWindowTest, ARunningDownloadIsPausedAndResumedFromThePanelByMouseAndCompletes) {
  QByteArray body(6 * 1024 * 1024, '\0');
  for (qsizetype i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  testing::HttpBehavior slow;
  slow.body = body;
  slow.contentType = "application/octet-stream";
  slow.throttleBytes = 16 * 1024;
  slow.throttlePause = 60ms;
  server_.setBehavior(QStringLiteral("/archive.bin"), slow);
  ASSERT_TRUE(server_.isRunning());

  // The first start makes the profile's database.
  writePreferences();
  QString window = startOnHome();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  quit(window);
  QDir().mkpath(downloadsFolder());
  ASSERT_TRUE(execute("INSERT INTO downloads (url, filename, save_path, status, platform, download_method, title) "
                      "VALUES (?1, 'archive.bin', ?2, 'queued', 'generic', 'native', 'archive.bin')",
                      {server_.url(QStringLiteral("/archive.bin")).toUtf8(), downloadsFolder().toUtf8()}));

  // The second start picks the queued download up.
  window = startOnHome();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  ASSERT_TRUE(testing::runUntil([&] { return server_.requestCount(QStringLiteral("/archive.bin")) > 0; }, 60s))
      << logText().toStdString();

  // The tool check's notice goes first: it moves the page when it leaves.
  ASSERT_TRUE(testing::runUntil([&] { return distinctColours(pictureOf(window).copy(kPanelNoticeStrip)) <= 3; }, 60s))
      << "the notice over the page stays";
  testing::runFor(500ms);

  // The row into the panel: a click gives the list the keyboard, Down focuses the row, Return opens it.
  const auto card = [&] { return pictureOf(window).copy(kPanelCard); };
  const QImage withoutPanel = card();
  click(window, kPanelRowTitle);
  keys({QStringLiteral("Down"), QStringLiteral("Return")});
  // The panel's card shows, with content.
  ASSERT_TRUE(testing::runUntil(
      [&] {
        const QImage shown = card();
        return shown != withoutPanel && distinctColours(shown) > 8;
      },
      30s))
      << "no panel";
  save(pictureOf(window), QStringLiteral("item-panel-running.png"));
  const QImage before = card();
  ASSERT_TRUE(testing::runUntil([&] { return card() != before; }, 30s)) << "the panel does not follow the transfer";

  // Pause by mouse: the row is paused and the card stands still from then on, as the transfer does.
  click(window, kPanelCardAction);
  ASSERT_TRUE(testing::runUntil([&] { return status() == QStringLiteral("paused"); }, 30s)) << status().toStdString();
  QImage paused;
  ASSERT_TRUE(testing::runUntil(
      [&] {
        const QImage now = card();
        if (now == paused) return true;
        paused = now;
        testing::runFor(300ms);
        return false;
      },
      30s))
      << "the card does not stand still after the pause";
  save(pictureOf(window), QStringLiteral("item-panel-paused.png"));
  // How long a paused transfer is watched for standing still.
  testing::runFor(1500ms);
  EXPECT_EQ(card(), paused) << "the transfer goes on after the pause";
  const int requestsWhilePaused = server_.requestCount(QStringLiteral("/archive.bin"));
  const QString partial = QDir(downloadsFolder()).filePath(QStringLiteral("archive.bin"));
  EXPECT_FALSE(QFileInfo(partial).exists() && QFileInfo(partial).size() == body.size()) << "finished before the pause";

  // Resume by mouse, on the same place: the transfer goes on from where it stopped, the rest
  // of it served faster (only the part before the pause has to be slow).
  testing::HttpBehavior faster = slow;
  faster.throttlePause = 2ms;
  server_.setBehavior(QStringLiteral("/archive.bin"), faster);
  click(window, kPanelCardAction);
  const auto resumedAt = [&]() -> QByteArray {
    const QList<testing::RecordedRequest> requests = server_.requestsFor(QStringLiteral("/archive.bin"));
    for (qsizetype i = requestsWhilePaused; i < requests.size(); ++i) {
      const QByteArray range = requests[i].header("Range");
      if (range.startsWith("bytes=") && !range.startsWith("bytes=0-")) return range;
    }
    return {};
  };
  ASSERT_TRUE(testing::runUntil([&] { return !resumedAt().isEmpty(); }, 30s)) << "no resume from an offset";
  EXPECT_TRUE(testing::runUntil([&] { return card() != paused; }, 30s)) << "the card stays as it was paused";
  save(pictureOf(window), QStringLiteral("item-panel-resumed.png"));

  // Complete: the whole file in the folder, and the panel shows the finished download.
  ASSERT_TRUE(testing::runUntil(
      [&] { return QFileInfo(partial).size() == body.size() || host_.state() != QProcess::Running; }, 120s));
  ASSERT_TRUE(testing::runUntil([&] { return status() == QStringLiteral("completed"); }, 60s)) << status().toStdString();
  save(waitForSettledPicture(window), QStringLiteral("item-panel-completed.png"));
  quit(window);

  EXPECT_EQ(status(), QStringLiteral("completed"));
  QFile saved(QDir(downloadsFolder()).filePath(QStringLiteral("archive.bin")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_TRUE(saved.readAll() == body) << "the file is not byte-identical";
}

}  // namespace
}  // namespace app::host
