/*
 * Checks TrayService from its plain text and close rules up to an icon in a real tray. The fixture
 * attaches a main window to WindowService, and the tray's menu and icon act on that window; trayer
 * is started only by the test that needs it. Menu tests replace the tray's callbacks with
 * recorders and wait for their effects. The last test plays the D-Bus host itself and runs its own
 * executable again as a child, with APP_TRAY_CHILD telling the two processes apart.
 */
#include "widgets/desktop/tray_service.h"

#include "core/desktop/desktop_session.h"
#include "features/settings/settings_test_support.h"
#include "support/child_runs.h"
#include "support/temp_dir.h"
#include "widgets/desktop/window_service.h"
#include "widgets/l10n/language_setup.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include <gtest/gtest.h>

namespace app::desktop {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;
using testing::runUntil;

TEST(TrayRulesTest, TooltipAndCloseAction) {
  // The first figure counts downloads, the second other work. While the second is 0 the text
  // speaks of downloads; otherwise both are added up as tasks, so (2, 1) gives 3 tasks. With both
  // at 0 only the name is left.
  EXPECT_EQ(trayTooltipForActiveWork(0, 0), QStringLiteral("Tarnu"));
  EXPECT_EQ(trayTooltipForActiveWork(2, 0), QStringLiteral("Tarnu: 2 downloads running"));
  EXPECT_EQ(trayTooltipForActiveWork(2, 1), QStringLiteral("Tarnu: 3 tasks running"));
  EXPECT_EQ(trayTooltipForActiveWork(0, 1), QStringLiteral("Tarnu: 1 task running"));
  EXPECT_EQ(trayTooltipForActiveWork(1, 0), QStringLiteral("Tarnu: 1 download running"));

  // With no active work and the second argument false, closing quits. Three running items keep the
  // application going: the window hides if the third argument allows it and is minimized if not. A
  // true second argument turns even a close without work into a minimize.
  EXPECT_EQ(windowCloseAction(0, false, true), WindowCloseAction::quit);
  EXPECT_EQ(windowCloseAction(0, true, false), WindowCloseAction::minimize);
  EXPECT_EQ(windowCloseAction(3, false, true), WindowCloseAction::hide);
  EXPECT_EQ(windowCloseAction(3, false, false), WindowCloseAction::minimize);
}

// Saves the screen where a person can look at it, when APP_DESKTOP_SCREENSHOTS names a folder.
void saveScreen(const QString& name) {
  const QString folder = qEnvironmentVariable("APP_DESKTOP_SCREENSHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  // Window id 0 stands for the whole screen, so the tray panel is in the picture along with the
  // application's own windows.
  QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

class TrayServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also skips the test body, but TearDown still runs, so it has to cope with a
    // trayer_ that was never started.
    if (qEnvironmentVariableIsSet("APP_TRAY_CHILD")) GTEST_SKIP() << "runs in the parent only";
    ASSERT_TRUE(desktop_session::ensureWindowManager());
    preferences_ = settings::testing::openStore(dir_.filePath(QStringLiteral("preferences.json")));
    WindowService::attach(&window_, preferences_, nullptr);
  }
  void TearDown() override {
    // The service was given a plain pointer to window_, so it is reset while the fixture still
    // owns a living window.
    WindowService::reset();
    if (trayer_.state() != QProcess::NotRunning) {
      trayer_.terminate();
      trayer_.waitForFinished(5000);
    }
  }

  // Kept out of SetUp because the test first needs a desktop on which no tray shows the icon.
  void startTrayer() {
    trayer_.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                             QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                                             QStringLiteral("32"), QStringLiteral("--tint"), QStringLiteral("0x303030"),
                                             QStringLiteral("--transparent"), QStringLiteral("true"), QStringLiteral("--alpha"),
                                             QStringLiteral("0")});
    ASSERT_TRUE(trayer_.waitForStarted());
  }

  // Members are destroyed in reverse order, so the fixture lets go of the store before the
  // directory that holds its file is removed.
  testing::TempDir dir_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  QMainWindow window_;
  QProcess trayer_;
};

TEST_F(TrayServiceTest, WithoutATrayTheWindowCannotHideAndWithTrayerItCan) {
  if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) GTEST_SKIP() << "trayer is not installed";
  TrayService tray;
  // Before initialize() there is no icon to come back through, so the answer must be no.
  EXPECT_FALSE(awaitTask(tray.canHideWindow()));
  awaitTask(tray.initialize());
  ASSERT_TRUE(tray.initialized());
  // Nobody shows the icon.
  EXPECT_FALSE(awaitTask(tray.canHideWindow(1s)));

  startTrayer();
  // trayer needs time to start and take in the icon, hence a longer limit than the 1s used for the
  // negative answer.
  EXPECT_TRUE(awaitTask(tray.canHideWindow(10s)));
  testing::runFor(300ms);
  saveScreen(QStringLiteral("tray-trayer"));

  // A left click on the icon, as a user makes it, shows the main window.
  const QRect bounds = tray.icon()->geometry();
  desktop_session::runTool(QStringLiteral("xdotool"),
                           {QStringLiteral("mousemove"), QString::number(bounds.center().x()),
                            QString::number(bounds.center().y()), QStringLiteral("click"), QStringLiteral("1")});
  // SetUp never shows the window, so becoming visible is the effect of the click.
  EXPECT_TRUE(runUntil([&] { return window_.isVisible(); }, 10s));
}

TEST_F(TrayServiceTest, MenuItemsRunTheirCallbacksAndTheUpdateItemFollowsItsFlags) {
  TrayService tray;
  awaitTask(tray.initialize());
  ASSERT_TRUE(tray.initialized());
  QStringList ran;
  tray.onNewDownload = [&ran] { ran << QStringLiteral("new"); };
  tray.onShowDownloads = [&ran] { ran << QStringLiteral("downloads"); };
  tray.onMessageTeam = [&ran] { ran << QStringLiteral("team"); };
  tray.onOpenSettings = [&ran] { ran << QStringLiteral("settings"); };
  // This callback has to return a task, unlike the others; co_return makes the lambda a coroutine
  // although it awaits nothing.
  tray.onRestartAndUpdate = [&ran]() -> QCoro::Task<void> {
    ran << QStringLiteral("restart");
    co_return;
  };
  const auto actionNames = [&tray] {
    QStringList names;
    for (const QAction* action : tray.menu()->actions()) names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    return names;
  };
  // Dashes stand for separators, so the comparison covers grouping and order as well as the names.
  // The update item is absent as long as updateReadyAction() has not asked for it.
  EXPECT_EQ(actionNames(), (QStringList{QStringLiteral("show"), QStringLiteral("-"), QStringLiteral("new_download"),
                                        QStringLiteral("downloads"), QStringLiteral("vault"), QStringLiteral("message_team"), QStringLiteral("-"),
                                        QStringLiteral("settings"), QStringLiteral("-"), QStringLiteral("quit")}));
  EXPECT_EQ(tray.menu()->actions().front()->text(), QStringLiteral("Show Tarnu"));

  for (const char* key : {"new_download", "downloads", "message_team", "settings"}) {
    tray.menu()->findChild<QAction*>(QLatin1String(key))->trigger();
  }
  // The callbacks need not have run when trigger() returns, so the test waits for all four entries
  // before it compares their order.
  ASSERT_TRUE(runUntil([&] { return ran.size() == 4; }, 5s));
  EXPECT_EQ(ran, (QStringList{QStringLiteral("new"), QStringLiteral("downloads"), QStringLiteral("team"), QStringLiteral("settings")}));
  // The fixture left the window hidden; the menu actions have brought it up.
  EXPECT_TRUE(window_.isVisible());

  // The second flag decides whether the item exists, the first whether it can be clicked: (false,
  // true) gives a disabled item, (true, true) an enabled one and (false, false) none.
  tray.updateReadyAction(false, true);
  QAction* restart = tray.menu()->findChild<QAction*>(QStringLiteral("restart_update"));
  ASSERT_NE(restart, nullptr);
  EXPECT_FALSE(restart->isEnabled());
  tray.updateReadyAction(true, true);
  // Repeating the same flags must leave the existing QMenu in place, so the pointer is kept for
  // comparison.
  const QMenu* built = tray.menu();
  tray.updateReadyAction(true, true);
  EXPECT_EQ(tray.menu(), built);
  // Looked up anew instead of through restart, since a change of flags may replace the actions.
  tray.menu()->findChild<QAction*>(QStringLiteral("restart_update"))->trigger();
  ASSERT_TRUE(runUntil([&] { return ran.size() == 5; }, 5s));
  tray.updateReadyAction(false, false);
  EXPECT_EQ(tray.menu()->findChild<QAction*>(QStringLiteral("restart_update")), nullptr);

  tray.updateDownloadStatus(2, 1);
  EXPECT_EQ(tray.icon()->toolTip(), QStringLiteral("Tarnu: 3 tasks running"));

  // Quit without a quit callback saves the geometry and closes the window.
  tray.onTrayMenuItemClick(QStringLiteral("quit"));
  ASSERT_TRUE(runUntil([&] { return !window_.isVisible(); }, 5s));
  // Nothing in this test saves the geometry explicitly, so the stored key comes from the quit
  // path.
  EXPECT_TRUE(preferences_->containsKey(QStringLiteral("window_width")));
}

// After a live switch the menu (the update item shown) and the tooltip read as those of a tray
// built fresh in that language.
TEST_F(TrayServiceTest, TheMenuAndTooltipFollowALiveLanguageSwitch) {
  // Turns a tray into comparable lines. The object name in front of each text ties a translation
  // to its item, so two swapped texts would not pass.
  const auto shown = [](const TrayService& tray) {
    QStringList lines;
    for (const QAction* action : tray.menu()->actions()) {
      if (!action->isSeparator()) lines << action->objectName() + QStringLiteral(": ") + action->text();
    }
    lines << QStringLiteral("tooltip: ") + tray.icon()->toolTip();
    return lines;
  };
  // The language applies to the whole process, so the test sets its starting point itself and does
  // not rely on what ran before.
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
  TrayService live;
  awaitTask(live.initialize());
  ASSERT_TRUE(live.initialized());
  // Flags and counts are set before the switch and not repeated on this tray, so it must carry
  // them into the new language by itself.
  live.updateReadyAction(true, true);
  live.updateDownloadStatus(3, 0);
  const QStringList english = shown(live);
  for (const char* language : {"ar", "de"}) {
    ASSERT_TRUE(l10n::activateLanguage(QLatin1String(language)));
    TrayService fresh;
    awaitTask(fresh.initialize());
    fresh.updateReadyAction(true, true);
    fresh.updateDownloadStatus(3, 0);
    EXPECT_EQ(shown(live), shown(fresh)) << language;
    // Without this check the comparison above would also pass if both trays had simply stayed
    // English.
    EXPECT_NE(shown(live), english) << language;
  }
  // Puts English back for the tests that follow and shows that the live tray returns to exactly
  // its first texts.
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
  EXPECT_EQ(shown(live), english);
}

// A StatusNotifierItem host stand-in: it lists what registers with it.
class StandInWatcher final : public QDBusVirtualObject {
 public:
  // A named connection of its own keeps the host apart from the default session bus connection
  // that Qt shares within the process.
  StandInWatcher() : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standInWatcher"))) {
    // The object is registered before the service name, and the name is claimed only if that
    // worked. A client that sees the name can therefore reach the object.
    registered_ = connection_.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this) &&
                  connection_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
  }
  ~StandInWatcher() override { QDBusConnection::disconnectFromBus(QStringLiteral("standInWatcher")); }
  Q_DISABLE_COPY_MOVE(StandInWatcher)
  bool registered() const { return registered_; }

  // A virtual object has no adaptor from which Qt could derive the interface, so its description
  // is written out by hand.
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "</interface>");
  }
  // Returning true tells Qt that the message has been dealt with and a reply sent; false leaves it
  // to Qt to answer with an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    if (member == QLatin1String("RegisterStatusNotifierItem") && !message.arguments().isEmpty()) {
      QString item = message.arguments().constFirst().toString();
      // An item may register with a bare object path. It is then prefixed with the sender's bus
      // name, so "/StatusNotifierItem" from ":1.42" is listed as ":1.42/StatusNotifierItem". Other
      // arguments are kept as they came.
      if (item.startsWith(QLatin1Char('/'))) item = message.service() + item;
      items_ << item;
      connection.send(message.createReply());
      return true;
    }
    if (member == QLatin1String("Get") && message.arguments().size() == 2) {
      // The arguments of Get are the interface name and then the property name.
      const QString property = message.arguments().at(1).toString();
      QVariant value;
      if (property == QLatin1String("IsStatusNotifierHostRegistered")) value = true;
      if (property == QLatin1String("RegisteredStatusNotifierItems")) value = items_;
      if (property == QLatin1String("ProtocolVersion")) value = 0;
      // Get is declared to return a variant, so the value is wrapped in QDBusVariant; sent bare,
      // it would go out under its own type and not match the signature.
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
      return true;
    }
    if (member == QLatin1String("GetAll")) {
      // A QVariantMap already goes out as a map of strings to variants, so its values need no
      // wrapping here.
      connection.send(message.createReply(QVariant::fromValue(QVariantMap{
          {QStringLiteral("IsStatusNotifierHostRegistered"), true},
          {QStringLiteral("RegisteredStatusNotifierItems"), items_},
          {QStringLiteral("ProtocolVersion"), 0}})));
      return true;
    }
    return false;
  }

 private:
  QDBusConnection connection_;
  bool registered_ = false;
  QStringList items_;
};

// The desktop decides once per process whether icons go to a StatusNotifierItem host, so the icon
// lives in a child process of its own; the stand-in host runs here, before the child starts (in
// one process, the icon's blocking calls to the host would wait on themselves).
TEST(TrayStatusNotifierTest, AHostThatListsTheItemLetsTheWindowHide) {
  // The child takes this branch and returns before the host and the process are set up below;
  // otherwise each child would start another.
  if (qEnvironmentVariableIsSet("APP_TRAY_CHILD")) {
    TrayService tray;
    awaitTask(tray.initialize());
    ASSERT_TRUE(tray.initialized());
    EXPECT_TRUE(awaitTask(tray.canHideWindow(5s)));
    return;
  }
  StandInWatcher watcher;
  ASSERT_TRUE(watcher.registered());
  QProcess child;
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QStringLiteral("APP_TRAY_CHILD"), QStringLiteral("1"));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=TrayStatusNotifierTest.AHostThatListsTheItemLetsTheWindowHide")});
  ASSERT_TRUE(child.waitForStarted());
  // The event loop must keep turning here, because the host in this process answers the child's
  // calls from it. A blocking waitForFinished() would leave the child without replies.
  ASSERT_TRUE(runUntil([&] { return child.state() == QProcess::NotRunning; }, 120s));
  const QByteArray output = child.readAll();
  EXPECT_EQ(child.exitCode(), 0) << output.constData();
  // A run that matched no test or skipped it also exits with 0, so the output has to name one
  // passed test.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

}  // namespace
}  // namespace app::desktop
