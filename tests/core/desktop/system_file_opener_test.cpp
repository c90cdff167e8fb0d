#include "core/desktop/system_file_opener.h"

#include "support/await_task.h"
#include "support/desktop_applications.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QMimeDatabase>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::desktop {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;

// The start of an MP4 file: enough for the desktop's type sniffers to call it video/mp4.
const QByteArray kMp4Start = QByteArray("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24);

TEST(DesktopHandlersTest, TheAssociationRulesDecideWhetherATypeHasAnApplication) {
  const QStringList mp4{QStringLiteral("video/mp4")};
  struct Case {
    const char* name;
    std::function<void(testing::DesktopApplications&)> arrange;
    QStringList expected;
  };
  const QList<Case> cases{
      {"nothing installed", [](auto&) {}, {}},
      {"an entry that claims the type", [](auto& d) { d.addHandler("player.desktop", {"video/mp4"}); },
       {"player.desktop"}},
      {"an entry for other types only", [](auto& d) { d.addHandler("viewer.desktop", {"image/png"}); }, {}},
      {"a default that is not installed",
       [](auto& d) { d.setDefault("video/mp4", "gone.desktop"); }, {}},
      {"a default for an entry that claims nothing, before a claiming one",
       [](auto& d) {
         d.addHandler("claims.desktop", {"video/mp4"});
         d.addHandler("chosen.desktop", {});
         d.setDefault("video/mp4", "chosen.desktop");
       },
       {"chosen.desktop", "claims.desktop"}},
      {"an added association",
       [](auto& d) {
         d.addHandler("added.desktop", {});
         d.associate("Added Associations", "video/mp4", "added.desktop");
       },
       {"added.desktop"}},
      {"a removed association",
       [](auto& d) {
         d.addHandler("player.desktop", {"video/mp4"});
         d.associate("Removed Associations", "video/mp4", "player.desktop");
       },
       {}},
      {"a hidden entry", [](auto& d) { d.addHandler("hidden.desktop", {"video/mp4"}, "Hidden=true"); }, {}},
      {"a link, not an application",
       [](auto& d) { d.addHandler("link.desktop", {"video/mp4"}, "Type=Link"); }, {}},
      {"an entry whose program is gone",
       [](auto& d) { d.addHandler("gone.desktop", {"video/mp4"}, {}, "/nonexistent/player"); }, {}},
      {"an entry whose TryExec is gone",
       [](auto& d) { d.addHandler("try.desktop", {"video/mp4"}, "TryExec=no-such-player-here"); }, {}},
      {"the older defaults.list of a data folder",
       [](auto& d) {
         d.addHandler("old.desktop", {});
         d.associate("Default Applications", "video/mp4", "old.desktop", "data/applications/defaults.list");
       },
       {"old.desktop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DesktopApplications desktop;
    desktop.apply();
    c.arrange(desktop);
    EXPECT_EQ(desktopHandlersFor(mp4), c.expected);
  }
}

TEST(DesktopHandlersTest, ATypeIsOpenedByTheApplicationsOfWhatItIsAKindOf) {
  testing::DesktopApplications desktop;
  desktop.apply();
  desktop.addHandler("editor.desktop", {"text/plain"});
  testing::TempDir dir;
  const QString source = dir.writeFile(QStringLiteral("main.c"), "int main(void) { return 0; }\n");
  const QStringList types = SystemFileOpener::mimeTypesOf(source);
  EXPECT_EQ(types.value(0), QStringLiteral("text/x-csrc"));
  EXPECT_TRUE(types.contains(QStringLiteral("text/plain")));
  EXPECT_FALSE(types.contains(QStringLiteral("application/octet-stream")));
  EXPECT_EQ(desktopHandlersFor(types), QStringList{QStringLiteral("editor.desktop")});
}

TEST(SystemFileOpenerTest, OpensThroughTheDesktopsApplicationOrSaysThatThereIsNone) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) GTEST_SKIP() << "xdg-open is not installed";
  testing::DesktopApplications desktop;
  desktop.apply();
  desktop.addHandler("viewer.desktop", {QStringLiteral("image/png")});
  testing::TempDir dir;
  const QString clip = dir.writeFile(QStringLiteral("-a clip.mp4"), kMp4Start);

  // No application for the type: nothing is started, and the answer names the type.
  const FileOpenResult none = awaitTask(SystemFileOpener::openFile(clip));
  EXPECT_EQ(none, (FileOpenResult{FileOpenOutcome::noHandler, QStringLiteral("video/mp4"), QStringLiteral("MP4")}));
  testing::runFor(500ms);
  EXPECT_TRUE(desktop.opened(QStringLiteral("viewer.desktop")).isEmpty());

  // A player set up as the type's default: the desktop starts it with the file.
  desktop.addHandler("player.desktop", {});
  desktop.setDefault(QStringLiteral("video/mp4"), QStringLiteral("player.desktop"));
  const FileOpenResult opened = awaitTask(SystemFileOpener::openFile(clip));
  EXPECT_EQ(opened.outcome, FileOpenOutcome::opened);
  ASSERT_TRUE(testing::runUntil([&] { return !desktop.opened(QStringLiteral("player.desktop")).isEmpty(); }, 20s));
  EXPECT_EQ(desktop.opened(QStringLiteral("player.desktop")), QStringList{clip});
  EXPECT_TRUE(desktop.opened(QStringLiteral("viewer.desktop")).isEmpty());

  // The file went away: nothing is started.
  ASSERT_TRUE(QFile::remove(clip));
  EXPECT_EQ(awaitTask(SystemFileOpener::openFile(clip)).outcome, FileOpenOutcome::fileMissing);
}

TEST(SystemFileOpenerTest, TheTypeIsNamedByTheExtensionElseByItsDescription) {
  testing::TempDir dir;
  const struct {
    QString name;
    QByteArray bytes;
    QString expected;
  } cases[] = {
      {QStringLiteral("clip.mp4"), kMp4Start, QStringLiteral("MP4")},
      {QStringLiteral("song.opus"), "x", QStringLiteral("OPUS")},
      {QStringLiteral("archive.tar.gz"), "x", QStringLiteral("GZ")},
      {QStringLiteral("notes"), "plain words\n", QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemFileOpener::typeNameOf(dir.writeFile(c.name, c.bytes)), c.expected) << c.name.toStdString();
  }
}

}  // namespace
}  // namespace app::desktop
