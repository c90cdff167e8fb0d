// A finished download's row in the real main window, acted on from outside as a user would: the
// painted lane and the context menu by mouse, the list's keys and the menu by keyboard (xdotool).
// The file is a loopback clip fetched by the system's yt-dlp; the file manager is a stand-in on
// the session bus that records what it was asked to show; the desktop's applications are the
// test's own, none of which opens MP4 files.

#include "host/window/clip_server_window_fixture.h"
#include "support/desktop_applications.h"
#include "support/fake_file_manager.h"

#include <QtCore/QDirIterator>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>

namespace app::host {
namespace {

using namespace std::chrono_literals;
using testing::xdotool;

class RowActionsWindowTest : public testing::ClipServerWindowTest {
 protected:
  QStringList savedFiles() const {
    QStringList found;
    QDirIterator it(downloadsFolder(), {QStringLiteral("*.mp4"), QStringLiteral("*.mp3")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
  }

  // The number of download rows, read from the app's database file once it has quit.
  int downloadRows() const {
    int rows = -1;
    sqlite3* db = nullptr;
    const QByteArray path = QDir(appFolder()).filePath(QStringLiteral("tarnu.db")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM downloads", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        rows = sqlite3_column_int(statement, 0);
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
  }

  static void keys(const QStringList& names) {
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")};
    arguments << names;
    ASSERT_TRUE(xdotool(arguments).has_value());
  }

  // What another program pastes of the clipboard's `type`.
  static QString pasted(const QString& type) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type, QStringLiteral("-o")});
    xclip.waitForFinished(10000);
    return QString::fromUtf8(xclip.readAllStandardOutput());
  }

  static void click(const QString& window, QPoint at, int button = 1) {
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                         QString::number(at.y()), QStringLiteral("click"), QString::number(button)})
                    .has_value());
  }

  // Ctrl+Q to the window, which has the keyboard already; the host ends cleanly.
  void quit(const QString& window) {
    xdotool({QStringLiteral("windowactivate"), window});
    keys({QStringLiteral("ctrl+q")});
    ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 60s)) << "the host did not quit";
    EXPECT_EQ(host_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host_.exitCode(), 0);
  }

  // The host's visible windows other than `main` that are tall enough for a menu or a dialog (a
  // tooltip is a low strip).
  QStringList popups(const QString& main) const {
    QStringList found;
    const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                         QString::number(host_.processId())})
                                    .value_or(QString())
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : windows) {
      if (id == main) continue;
      const QString size =
          xdotool({QStringLiteral("getwindowgeometry"), id}).value_or(QString()).section(QStringLiteral("Geometry: "), 1);
      if (size.section(QLatin1Char('x'), 1, 1).toInt() >= 48) found.append(id);
    }
    return found;
  }

  // A menu or dialog of the host that shows after an action: one not among `known`, which were
  // open before it. Empty when none came.
  QString waitForNewPopup(const QString& main, const QStringList& known = {}) const {
    QString shown;
    testing::runUntil(
        [&] {
          for (const QString& id : popups(main)) {
            if (!known.contains(id)) shown = id;
          }
          return !shown.isEmpty() || host_.state() != QProcess::Running;
        },
        30s);
    return shown;
  }

  // Until the menus and dialogs of the host are closed.
  bool waitForNoPopup(const QString& main) const {
    return testing::runUntil([&] { return popups(main).isEmpty(); }, 30s);
  }

  void save(const QImage& picture, const QString& name) const {
    EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(name)));
  }

  // The host on home with one finished download of the loopback clip, its window focused.
  QString startWithAFinishedDownload(const QByteArray& preferences = {},
                                     const testing::DesktopApplications* desktop = nullptr,
                                     QString clip = {}) {
    writePreferences(preferences);
    QProcessEnvironment environment = launchEnvironment();
    if (desktop) desktop->addTo(environment);
    startHost(environment);
    const QString window = waitForWindow();
    if (window.isEmpty() || !waitForLog(QStringLiteral("[Startup] First screen: home"))) return {};
    if (waitForSettledPicture(window).isNull()) return {};
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    // xclip owns the clipboard until the display goes; the paste-and-start key takes its link.
    QProcess clipboard;
    clipboard.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    if (!clipboard.waitForStarted(10000)) return {};
    clipboard.write(link(clip.isEmpty() ? clips_->mp4 : clip).toUtf8());
    clipboard.closeWriteChannel();
    clipboard.waitForFinished(10000);
    keys({QStringLiteral("ctrl+shift+v")});
    if (!testing::runUntil([&] { return savedFiles().size() == 1 || host_.state() != QProcess::Running; }, 180s)) return {};
    if (savedFiles().size() != 1) return {};
    // The file is in place a moment before its row is completed; the lane offers its actions only then.
    if (!testing::runUntil([&] { return downloadStatuses() == QStringList{QStringLiteral("completed")}; }, 60s)) return {};
    waitForSettledPicture(window);
    return window;
  }

};

// Where the home list's first row and its lane lie in the 1200 by 800 window.
const QPoint kRowTitle(600, 354);
const QPoint kLaneOpenFolder(1043, 354);

// A popup's picture settles as it is; only the main window waits for content.
bool anyPicture(const QImage&) { return true; }

// Whether the test pattern's saturated red, green and blue are all inside `area` of the picture.
bool rowActionsShowsThePattern(const QImage& picture, const QRect& area) {
  bool red = false, green = false, blue = false;
  for (int y = area.top(); y <= area.bottom() && y < picture.height(); y += 2) {
    for (int x = area.left(); x <= area.right() && x < picture.width(); x += 2) {
      const QColor c = picture.pixelColor(x, y);
      red = red || (c.red() > 170 && c.green() < 90 && c.blue() < 90);
      green = green || (c.green() > 170 && c.red() < 90 && c.blue() < 90);
      blue = blue || (c.blue() > 170 && c.red() < 90 && c.green() < 90);
    }
  }
  return red && green && blue;
}

TEST_F(RowActionsWindowTest, TheLaneAndTheRowMenuShowTheFileInTheFileManager) {
  testing::FakeFileManager files;
  ASSERT_TRUE(files.start());
  const QString window = startWithAFinishedDownload();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  const QStringList shown{QUrl::fromLocalFile(savedFiles().first()).toString(QUrl::FullyEncoded)};
  save(pictureOf(window), QStringLiteral("row-actions-finished.png"));

  // The lane's open-folder button, clicked.
  click(window, kLaneOpenFolder);
  ASSERT_TRUE(testing::runUntil([&] { return !files.shownItems.isEmpty(); }, 30s)) << logText().toStdString();
  EXPECT_EQ(files.shownItems, QList<QStringList>{shown});

  // A right click opens the row's menu at the pointer; the keys walk into the File group and
  // choose its first entry, Show in folder. Each key waits for the menu it goes to.
  ASSERT_TRUE(waitForNoPopup(window));
  click(window, kRowTitle, 3);
  const QString menu = waitForNewPopup(window);
  ASSERT_FALSE(menu.isEmpty()) << "no row menu";
  waitForSettledPicture(menu, anyPicture);
  save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QStringLiteral("row-actions-menu.png"));
  keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Right")});
  const QString fileGroup = waitForNewPopup(window, {menu});
  ASSERT_FALSE(fileGroup.isEmpty()) << "no File group";
  waitForSettledPicture(fileGroup, anyPicture);
  save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QStringLiteral("row-actions-file-group.png"));
  keys({QStringLiteral("Return")});
  ASSERT_TRUE(testing::runUntil([&] { return files.shownItems.size() == 2; }, 30s));
  EXPECT_EQ(files.shownItems.back(), shown);
  // Nothing else happened to the row: it is still there and the file too.
  EXPECT_EQ(savedFiles().size(), 1);
  quit(window);
  EXPECT_EQ(downloadRows(), 1);
}

TEST_F(RowActionsWindowTest, OpenFileOpensASongInTheAppAndShareCopiesTheFile) {
  testing::FakeFileManager files;
  ASSERT_TRUE(files.start());
  testing::DesktopApplications desktop;
  desktop.addHandler(QStringLiteral("viewer.desktop"), {QStringLiteral("image/png")});
  // A song, which the app plays itself; the desktop's one handler is for images.
  const QString window = startWithAFinishedDownload(R"("settings_theme_mode": "dark")", &desktop, clips_->mp3);
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  const QString file = savedFiles().first();

  // The menu's first entry, Open file: a song opens in the app's own audio player page, so nothing
  // reaches the desktop's applications and no failure is told.
  ASSERT_TRUE(waitForNoPopup(window));
  click(window, kRowTitle, 3);
  const QString openMenu = waitForNewPopup(window);
  ASSERT_FALSE(openMenu.isEmpty()) << "no row menu";
  waitForSettledPicture(openMenu, anyPicture);
  save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QStringLiteral("row-actions-dark-open-menu.png"));
  keys({QStringLiteral("Down"), QStringLiteral("Return")});
  testing::runFor(2s);
  save(pictureOf(window), QStringLiteral("row-actions-dark-audio-page.png"));
  EXPECT_FALSE(logText().contains(QStringLiteral("No desktop application opens")));
  EXPECT_FALSE(logText().contains(QStringLiteral("Failed to open download file")));
  EXPECT_FALSE(logText().contains(QStringLiteral("Audio file not found")));
  EXPECT_TRUE(desktop.opened(QStringLiteral("viewer.desktop")).isEmpty());
  // Escape leaves the page for the list.
  keys({QStringLiteral("Escape")});
  testing::runFor(800ms);

  // Share file, second in the File group: the share menu opens with the keyboard in it, and its
  // first entry puts the file itself on the clipboard.
  ASSERT_TRUE(waitForNoPopup(window));
  click(window, kRowTitle, 3);
  const QString rowMenu = waitForNewPopup(window);
  ASSERT_FALSE(rowMenu.isEmpty()) << "no row menu";
  keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Right")});
  const QString group = waitForNewPopup(window, {rowMenu});
  ASSERT_FALSE(group.isEmpty()) << "no File group";
  keys({QStringLiteral("Down"), QStringLiteral("Return")});
  const QString shareMenu = waitForNewPopup(window, {rowMenu, group});
  ASSERT_FALSE(shareMenu.isEmpty()) << "no share menu";
  waitForSettledPicture(shareMenu, anyPicture);
  save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QStringLiteral("row-actions-dark-share-menu.png"));
  keys({QStringLiteral("Down"), QStringLiteral("Return")});
  const QString uri = QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded());
  ASSERT_TRUE(testing::runUntil([&] { return pasted(QStringLiteral("text/uri-list")).trimmed() == uri; }, 30s))
      << pasted(QStringLiteral("text/uri-list")).toStdString();
  EXPECT_EQ(pasted(QStringLiteral("x-special/gnome-copied-files")), QStringLiteral("copy\n") + uri);
  testing::runFor(500ms);
  save(pictureOf(window), QStringLiteral("row-actions-dark-file-copied.png"));
  EXPECT_FALSE(logText().contains(QStringLiteral("NativeShareService.shareFile")));
  EXPECT_TRUE(files.shownItems.isEmpty());
  quit(window);
}

TEST_F(RowActionsWindowTest, TheListsKeysOpenTheDownloadInThePanelAndDeleteItWithItsFile) {
  const QString window = startWithAFinishedDownload(R"("settings_theme_mode": "dark")");
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  const QString file = savedFiles().first();
  const QRect panel(860, 40, 340, 360);
  ASSERT_FALSE(rowActionsShowsThePattern(pictureOf(window), panel));

  // A click puts the keyboard into the list and Down focuses the first row. The menu key opens
  // that row's menu under its more button, and Escape closes it again.
  click(window, kRowTitle);
  keys({QStringLiteral("Down")});
  waitForSettledPicture(window);
  const QImage unopened = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  keys({QStringLiteral("Menu")});
  const QString opened = waitForNewPopup(window);
  ASSERT_FALSE(opened.isEmpty()) << "no menu opened";
  waitForSettledPicture(opened, anyPicture);
  const QImage menu = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  save(menu, QStringLiteral("row-actions-dark-menu.png"));
  EXPECT_NE(menu, unopened) << "no menu opened";
  keys({QStringLiteral("Escape")});
  ASSERT_TRUE(waitForNoPopup(window)) << "Escape left the menu open";

  // Return opens the row in the right panel, whose player shows the clip. The first video widget
  // in a window makes Qt create the window's X window again.
  keys({QStringLiteral("Return")});
  QString shown = window;
  QImage playing;
  testing::runUntil(
      [&] {
        shown = waitForWindow();
        playing = pictureOf(shown);
        return rowActionsShowsThePattern(playing, panel);
      },
      30s);
  save(playing, QStringLiteral("row-actions-dark-panel.png"));
  ASSERT_TRUE(rowActionsShowsThePattern(playing, panel)) << logText().toStdString();

  // A click beside the panel closes it, the next one gives the keyboard back to the list, whose
  // first row kept the focus. The menu key and Up reach the menu's last entry, Delete; the dialog
  // opens on Cancel, and two tabs reach "Delete file and record".
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), shown});
  click(shown, kRowTitle);
  testing::runFor(500ms);
  click(shown, kRowTitle);
  keys({QStringLiteral("Menu")});
  const QString deleteMenu = waitForNewPopup(shown);
  ASSERT_FALSE(deleteMenu.isEmpty()) << "no row menu";
  keys({QStringLiteral("Up"), QStringLiteral("Return")});
  const QString dialog = waitForNewPopup(shown, {deleteMenu});
  ASSERT_FALSE(dialog.isEmpty()) << "no delete dialog";
  waitForSettledPicture(dialog, anyPicture);
  save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QStringLiteral("row-actions-dark-delete-dialog.png"));
  ASSERT_TRUE(QFileInfo::exists(file));
  keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
  ASSERT_TRUE(testing::runUntil([&] { return !QFileInfo::exists(file); }, 30s)) << logText().toStdString();
  const QImage after = waitForSettledPicture(shown);
  save(after, QStringLiteral("row-actions-dark-deleted.png"));
  quit(shown);
  EXPECT_EQ(downloadRows(), 0);
}

}  // namespace
}  // namespace app::host
