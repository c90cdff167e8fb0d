/*
 * Drives the plugin's "shareFile" call from its arguments through the menu it opens to the effects
 * of the menu's entries. The fixture sends the call, finds the menu as a named child of the view
 * and triggers entries by object name. Effects are then read from the clipboard, from the toast on
 * the view and from a file manager service that the test plays on the session bus. The view must
 * be shown first, and a closed menu disappears only once the event loop has run, so tests that
 * open several menus wait for that in between. The clipping of the anchor is also checked by
 * itself, without a window.
 */
#include "app/host/desktop/actions_plugin.h"

#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"

#include <QCoro/QCoroTask>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace app::desktop {
namespace {

using desktop::MethodReply;
using namespace std::chrono_literals;

// A desktop service of the session bus, played by the test on a connection of its own so that the
// calls travel through the bus. It records every call and answers it with `reply`.
class StandInService final : public QDBusVirtualObject {
 public:
  // The object is registered before the service name is claimed, so whoever sees the name on the
  // bus finds the object behind it. If either step fails, for instance because another process
  // owns the name, registered() stays false.
  StandInService(const QString& connectionName, const QString& service, const QString& path, QVariantList reply)
      : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)),
        connectionName_(connectionName),
        reply_(std::move(reply)) {
    registered_ = connection_.registerVirtualObject(path, this) && connection_.registerService(service);
  }
  // Qt keeps named connections in a table of its own, so destroying connection_ alone would not
  // close this one.
  ~StandInService() override { QDBusConnection::disconnectFromBus(connectionName_); }
  Q_DISABLE_COPY_MOVE(StandInService)

  bool registered() const { return registered_; }
  const std::vector<QDBusMessage>& calls() const { return calls_; }

  QString introspect(const QString&) const override { return {}; }
  // Returning true tells QtDBus that the message is dealt with; with false it treats the call as
  // unhandled. The call is recorded before the reply goes out, so a caller that has its answer can
  // rely on the record.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    calls_.push_back(message);
    connection.send(message.createReply(reply_));
    return true;
  }

 private:
  QDBusConnection connection_;
  QString connectionName_;
  QVariantList reply_;
  bool registered_ = false;
  std::vector<QDBusMessage> calls_;
};

class ActionsPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The position away from the screen's origin asks for global coordinates that differ from
    // those in the view, so a missing conversion would show.
    view_.setGeometry(200, 150, 600, 400);
    view_.show();
    // The plugin refuses a view that is not shown, so the tests start only once the window is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, 20000));
  }

  // Blocks until the plugin has replied. The menu stays open after that, and its entries run later
  // through choose().
  MethodReply share(QVariant arguments) {
    return testing::awaitTask(plugin_.handleMethodCall(QStringLiteral("shareFile"), std::move(arguments)));
  }

  // Null once the menu object is deleted, not merely hidden; tests poll this to know that the next
  // menu can be opened.
  QMenu* menu() { return view_.findChild<QMenu*>(QStringLiteral("shareMenu")); }

  // A failed ASSERT leaves only this helper, not the calling test. trigger() runs the entry
  // without a mouse click and does not close the menu, hence the explicit close.
  void choose(const char* entry) {
    QMenu* shown = menu();
    ASSERT_TRUE(shown);
    auto* action = shown->findChild<QAction*>(QString::fromLatin1(entry));
    ASSERT_TRUE(action);
    action->trigger();
    shown->close();
  }

  static QVariantMap anchored(const QString& path, double x, double y, double width, double height) {
    return {{QStringLiteral("path"), path},
            {QStringLiteral("x"), x},
            {QStringLiteral("y"), y},
            {QStringLiteral("width"), width},
            {QStringLiteral("height"), height}};
  }

  testing::TempDir dir_;
  // Declared before the plugin, whose initialiser takes its address, and therefore destroyed after
  // it.
  QWidget view_;
  ActionsPlugin plugin_{&view_};
};

TEST_F(ActionsPluginTest, ArgumentsThatNameNoExistingFileAreRefusedWithoutAMenu) {
  const QString missing = dir_.filePath(QStringLiteral("gone.mp4"));
  const MethodReply noPath =
      MethodReply::error(QStringLiteral("INVALID_ARGS"), QStringLiteral("shareFile expects a String path"));
  // Anything that does not yield a string path is INVALID_ARGS, even a list holding an existing
  // path. A string path to nothing is FILE_NOT_FOUND, with the path appended to the message.
  const struct {
    const char* name;
    QVariant arguments;
    MethodReply expected;
  } cases[] = {
      {"no arguments", QVariant(), noPath},
      {"a number", QVariant(7), noPath},
      {"a map without a path", QVariant(QVariantMap{{QStringLiteral("x"), 1}}), noPath},
      {"a path that is a number", QVariant(QVariantMap{{QStringLiteral("path"), 3}}), noPath},
      {"a list of paths", QVariant(QVariantList{QVariant(dir_.path())}), noPath},
      {"a missing file", QVariant(missing),
       MethodReply::error(QStringLiteral("FILE_NOT_FOUND"), QStringLiteral("File does not exist: ") + missing)},
      {"a missing file in a map", QVariant(QVariantMap{{QStringLiteral("path"), missing}}),
       MethodReply::error(QStringLiteral("FILE_NOT_FOUND"), QStringLiteral("File does not exist: ") + missing)},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(share(entry.arguments), entry.expected) << entry.name;
  }
  EXPECT_FALSE(menu());
  // The path exists, so only the method name can be the reason for the refusal.
  EXPECT_EQ(testing::awaitTask(plugin_.handleMethodCall(QStringLiteral("share"), QVariant(dir_.path()))),
            MethodReply::notImplemented());
}

TEST_F(ActionsPluginTest, WithoutAShownViewThereIsNoWindow) {
  const QString file = dir_.writeFile(QStringLiteral("clip.mp4"), "video");
  const MethodReply noWindow = MethodReply::error(QStringLiteral("NO_WINDOW"), QStringLiteral("No content view available"));

  // A view that exists but was never shown is refused just like one that is gone.
  QWidget hidden;
  ActionsPlugin beforeShow(&hidden);
  EXPECT_EQ(testing::awaitTask(beforeShow.handleMethodCall(QStringLiteral("shareFile"), QVariant(file))), noWindow);

  // The view is deleted behind the plugin's back, so the plugin has to notice that rather than use
  // the old pointer.
  auto* gone = new QWidget;
  ActionsPlugin afterDelete(gone);
  delete gone;
  EXPECT_EQ(testing::awaitTask(afterDelete.handleMethodCall(QStringLiteral("shareFile"), QVariant(file))), noWindow);
}

TEST_F(ActionsPluginTest, TheMenuOpensBelowTheAnchorCutToTheView) {
  const QString file = dir_.writeFile(QStringLiteral("clip.mp4"), "video");
  // Read from the widget instead of repeating 400, so the expected bottom edge follows the size
  // the window really has.
  const QSize view = view_.size();
  const struct {
    const char* name;
    QVariant arguments;
    // The menu opens at the lower left corner of the clipped anchor. For x 40, y 60, height 30
    // that is (40, 90); for y 380, height 50 the bottom would be 430 and is cut to the view's
    // height. An unusable anchor is no error: the menu opens at the view's origin.
    QPoint corner;  // in the view
  } cases[] = {
      {"a bare path", QVariant(file), QPoint(0, 0)},
      {"an anchor inside", QVariant(anchored(file, 40, 60, 100, 30)), QPoint(40, 90)},
      {"an anchor over the right and bottom edges", QVariant(anchored(file, 550, 380, 100, 50)),
       QPoint(550, view.height())},
      {"an anchor wholly outside", QVariant(anchored(file, 700, 500, 20, 20)), QPoint(0, 0)},
      {"an anchor of zero width", QVariant(anchored(file, 40, 60, 0, 30)), QPoint(0, 0)},
      {"an anchor missing its height",
       QVariant(QVariantMap{{QStringLiteral("path"), file}, {QStringLiteral("x"), 40}, {QStringLiteral("y"), 60},
                              {QStringLiteral("width"), 100}}),
       QPoint(0, 0)},
      {"an anchor with a text for a number",
       QVariant(QVariantMap{{QStringLiteral("path"), file}, {QStringLiteral("x"), QStringLiteral("40")},
                              {QStringLiteral("y"), 60}, {QStringLiteral("width"), 100}, {QStringLiteral("height"), 30}}),
       QPoint(0, 0)},
      {"a folder", QVariant(anchored(dir_.path(), 10, 10, 30, 30)), QPoint(10, 40)},
  };
  for (const auto& entry : cases) {
    ASSERT_EQ(share(entry.arguments), MethodReply::success()) << entry.name;
    QMenu* shown = menu();
    ASSERT_TRUE(shown) << entry.name;
    EXPECT_TRUE(testing::runUntil([&] { return shown->isVisible(); }, 10s)) << entry.name;
    EXPECT_EQ(shown->pos(), view_.mapToGlobal(entry.corner)) << entry.name;
    shown->close();
    // Without this wait, menu() could still find the old menu in the next round.
    ASSERT_TRUE(testing::runUntil([&] { return !menu(); }, 10s)) << entry.name;
  }
}

TEST(ActionsPickerRectTest, AnAnchorIsCutToTheViewOrDropped) {
  const QSizeF view(600, 400);
  // An anchor at (-20, -10) of 60 by 30 ends at (40, 20), so (0, 0, 40, 20) remains. One at (580,
  // 390) of 40 by 40 keeps 20 by 10. An anchor that starts at x 600 only touches the edge and is
  // dropped, as are those with a zero width or a negative height.
  const struct {
    std::optional<QRectF> anchor;
    QRectF expected;
  } cases[] = {
      {std::nullopt, QRectF()},
      {QRectF(0, 0, 120, 20), QRectF(0, 0, 120, 20)},
      {QRectF(-20, -10, 60, 30), QRectF(0, 0, 40, 20)},
      {QRectF(580, 390, 40, 40), QRectF(580, 390, 20, 10)},
      {QRectF(600, 0, 20, 20), QRectF()},
      {QRectF(10, 10, 0, 20), QRectF()},
      {QRectF(10, 10, 20, -5), QRectF()},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(ActionsPlugin::pickerRect(entry.anchor, view), entry.expected);
  }
}

TEST_F(ActionsPluginTest, ShowInFolderHandsTheFileManagerTheFileUri) {
  // The empty reply suits ShowItems, which returns no values. The test needs the well-known name
  // to be free on the session bus.
  StandInService fileManager(QStringLiteral("standInFileManager"), QStringLiteral("org.freedesktop.FileManager1"),
                             QStringLiteral("/org/freedesktop/FileManager1"), {});
  ASSERT_TRUE(fileManager.registered());

  // Names that a command line would take for an option or split in two.
  const QString files[] = {
      dir_.writeFile(QStringLiteral("-rf clip.mp4"), "video"),
      dir_.writeFile(QStringLiteral("two\nlines.mp3"), "audio"),
  };
  for (const QString& file : files) {
    // The service keeps the calls of earlier rounds, so the wait looks for growth rather than for
    // a first call.
    const auto shownBefore = fileManager.calls().size();
    ASSERT_EQ(share(QVariant(file)), MethodReply::success());
    choose("showInFolder");
    ASSERT_TRUE(testing::runUntil([&] { return fileManager.calls().size() > shownBefore; }, 10s));
    const QDBusMessage show = fileManager.calls().back();
    EXPECT_EQ(show.interface(), QStringLiteral("org.freedesktop.FileManager1"));
    EXPECT_EQ(show.member(), QStringLiteral("ShowItems"));
    ASSERT_EQ(show.arguments().size(), 2);
    const QStringList uris = show.arguments().at(0).toStringList();
    ASSERT_EQ(uris.size(), 1);
    EXPECT_TRUE(uris.front().startsWith(QStringLiteral("file:///")));
    // The line break has to travel percent-encoded; the next check decodes the URI and must get
    // exactly the same path back.
    EXPECT_FALSE(uris.front().contains(QLatin1Char('\n')));
    EXPECT_EQ(QUrl(uris.front()).toLocalFile(), file);
  }
}

TEST_F(ActionsPluginTest, TheMenuCopiesTheFileAndTheLinkItCameFromWithAToastEach) {
  const QString file = dir_.writeFile(QStringLiteral("-a clip with spaces.mp4"), "video");
  const QString link = QStringLiteral("https://example.com/watch?v=1");
  // Compares object names because the visible texts are localised. The order counts as well.
  const auto entries = [&] {
    QStringList names;
    for (QAction* action : menu()->actions()) names << action->objectName();
    return names;
  };
  // Answers an empty string when no toast is up, so a missing toast fails the comparison instead
  // of dereferencing null.
  const auto toast = [&] {
    controls::SnackToast* shown = controls::AppSnackBar::current(&view_);
    return shown ? shown->message() : QString();
  };

  // Without a link there is nothing to copy but the file.
  ASSERT_EQ(share(QVariant(anchored(file, 10, 10, 50, 20))), MethodReply::success());
  EXPECT_EQ(entries(), (QStringList{"copyFile", "showInFolder"}));
  menu()->close();
  ASSERT_TRUE(testing::runUntil([&] { return !menu(); }, 10s));

  QVariantMap withLink = anchored(file, 10, 10, 50, 20);
  // The link is what adds the "copyUrl" entry between the other two.
  withLink.insert(QStringLiteral("link"), link);
  ASSERT_EQ(share(QVariant(withLink)), MethodReply::success());
  EXPECT_EQ(entries(), (QStringList{"copyFile", "copyUrl", "showInFolder"}));
  for (QAction* action : menu()->actions()) EXPECT_FALSE(action->text().isEmpty()) << action->objectName().toStdString();
  choose("copyFile");
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(file)});
  // GNOME's file managers read this format: the operation on the first line, then the encoded file
  // URI. Plain URLs alone would not say whether to copy or to move.
  EXPECT_EQ(copied->data(QStringLiteral("x-special/gnome-copied-files")), "copy\n" + QUrl::fromLocalFile(file).toEncoded());
  EXPECT_EQ(toast(), l10n::AppLocalizations::contextMenuCopiedFile());

  // choose() closed the menu, but its object must be gone before share() opens the next one.
  ASSERT_TRUE(testing::runUntil([&] { return !menu(); }, 10s));
  ASSERT_EQ(share(QVariant(withLink)), MethodReply::success());
  choose("copyUrl");
  // The link replaces the file on the clipboard as plain text, and the toast changes to the
  // message for links.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
  EXPECT_EQ(toast(), l10n::AppLocalizations::downloadsUrlCopied());
  controls::AppSnackBar::dismiss(&view_);
}

}  // namespace
}  // namespace app::desktop
