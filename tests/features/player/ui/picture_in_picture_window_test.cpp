// The picture-in-picture window on a real desktop: openbox on the test's X server, the main
// window's child messenger with its floating-panel channel, and the window seen from outside
// (xwininfo, xprop, xdotool), with screenshots of its looks.

#include "app/host/desktop/desktop_channels.h"
#include "app/host/main_window.h"
#include "core/config/brand_config.h"
#include "core/desktop/desktop_session.h"
#include "core/desktop/host_channel.h"
#include "features/player/ui/desktop_pip_window_service.h"
#include "features/player/public/media_player.h"
#include "features/player/ui/picture_in_picture_window.h"
#include "features/player/ui/system_pip_view.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/player_test_clips.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtGui/QCursor>
#include <QtGui/QEnterEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>

namespace app::desktop {
[[maybe_unused]] const bool kPipDesktopMesaKept =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE) != nullptr;

namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using player::fixtures::PlayerClips;
using namespace std::chrono_literals;

QString pipTool(const QString& program, const QStringList& arguments) {
  return desktop_session::runTool(program, arguments);
}

class PictureInPictureDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(desktop_session::ensureWindowManager());
    ASSERT_TRUE(PlayerClips::shared().error.isEmpty()) << PlayerClips::shared().error.toStdString();
    player::MediaPlayerOptions options;
    options.audioOutput = QStringLiteral("null");
    player::MediaEngine::setDefaultOptions(options);
    main_ = new host::MainWindow;
    main_->setChildChannelRegistrant(&registerChildWindowChannels);
    main_->setGeometry(60, 60, 900, 600);
    main_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main_, 20000));
    const QString prefix = desktop::channelPrefix();
    service_ = new player::DesktopPipWindowService({}, prefix);
    service_->setFacility(player::desktopPipWindowFacility(
        [] { return main_; },
        [](QWidget& child, const QString& type) -> desktop::HostMessenger* { return &main_->createChildMessenger(child, type); },
        prefix, [] {
          if (service_) service_->notifyWindowsChanged();
        }));
  }
  static void TearDownTestSuite() {
    delete std::exchange(service_, nullptr);
    delete main_;
    main_ = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void TearDown() override {
    if (service_->isActive()) (void)awaitTask(service_->disposeForQuit(), 10s);
    runUntil([] { return player::desktopPipWindowIds().isEmpty(); }, 3s);
  }

  static player::DesktopPipLaunchRequest request() {
    player::DesktopPipLaunchRequest request;
    request.sessionId = player::DesktopPipWindowService::createSessionId();
    request.sourcePath = PlayerClips::shared().longMp4;
    request.filename = QStringLiteral("A long walk through the test pattern.mp4");
    request.position = 2s;
    request.playing = true;
    request.labels = player::desktopPipLabels();
    return request;
  }
  player::PictureInPictureWindow* window() const {
    return qobject_cast<player::PictureInPictureWindow*>(service_->childWindow().data());
  }
  static QString shotsFolder() {
    const QString folder = QDir::temp().filePath(QStringLiteral("pip_shots"));
    QDir().mkpath(folder);
    return folder;
  }

  static inline host::MainWindow* main_ = nullptr;
  static inline player::DesktopPipWindowService* service_ = nullptr;
  QList<player::DesktopPipEvent> events_;
};

TEST_F(PictureInPictureDesktopTest, ASecondTopLevelWindowAboveTheOthersAtTheBottomRight) {
  service_->onTerminalEvent = [this](player::DesktopPipEvent event) -> QCoro::Task<core::Result<void>> {
    events_.append(event);
    co_return core::Result<void>::success();
  };
  ASSERT_TRUE(awaitTask(service_->open(request()), 20s).isSuccess());
  player::PictureInPictureWindow* pip = window();
  ASSERT_TRUE(pip);
  const QString id = QString::number(pip->winId());
  // The window manager's view: a second top-level window, above the others.
  const QString tree = pipTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
  EXPECT_GE(tree.count(QStringLiteral("child")), 1);
  ASSERT_TRUE(runUntil(
      [&] {
        return pipTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")})
            .contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
      },
      5s))
      << pipTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id}).toStdString();
  const QString info = pipTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
  EXPECT_TRUE(info.contains(QStringLiteral("Map State: IsViewable"))) << info.toStdString();
  // The bottom right of the available area of the screen holding the main window's centre.
  const QRect area = QGuiApplication::screenAt(main_->frameGeometry().center())->availableGeometry();
  const QRect frame = pip->frameGeometry();
  EXPECT_NEAR(frame.right() + 1, area.right() + 1 - 16, 12) << frame.x() << "," << frame.y();
  EXPECT_NEAR(frame.bottom() + 1, area.bottom() + 1 - 16, 40) << frame.x() << "," << frame.y();

  // Frames keep changing while it plays.
  const QImage before = pip->videoOutput()->grabFrame();
  QTest::qWait(600);
  EXPECT_NE(pip->videoOutput()->grabFrame(), before);

  // Screenshots with and without hover.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pip, 5000));
  pip->grab().save(QDir(shotsFolder()).filePath(QStringLiteral("pip_idle.png")));
  // From outside in: a pointer already resting there (left by an earlier run) sends no entry.
  pipTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
  QCursor::setPos(pip->mapToGlobal(QPoint(200, 110)));
  pipTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(pip->x() + 200), QString::number(pip->y() + 110)});
  ASSERT_TRUE(runUntil([&] { return pip->view() && pip->view()->hovering(); }, 10s));
  QTest::qWait(300);
  pip->grab().save(QDir(shotsFolder()).filePath(QStringLiteral("pip_hover.png")));

  // The four brands' buttons and accent, and a right-to-left title, hovered.
  QList<quint64> brandWindows;
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    player::SystemPipView::Inputs inputs;
    inputs.player = pip->player();
    inputs.title = brand == core::Brand::pelmor ? QStringLiteral("نزهة طويلة عبر نمط الاختبار.mp4")
                                                : QStringLiteral("A long walk through the test pattern.mp4");
    inputs.backToAppLabel = QStringLiteral("العودة إلى التطبيق");
    inputs.brand = brand;
    player::SystemPipView view(inputs);
    view.resize(400, 225);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 5000));
    brandWindows.append(view.winId());
    QEnterEvent enter(QPointF(200, 110), QPointF(200, 110), QPointF(200, 110));
    QCoreApplication::sendEvent(&view, &enter);
    QTest::qWait(350);
    EXPECT_TRUE(view.hovering());
    EXPECT_EQ(view.backToAppButton()->toolTip(), QStringLiteral("العودة إلى التطبيق"));
    EXPECT_EQ(view.closeButton()->toolTip(), QStringLiteral("Close")) << "no text lookup in the window";
    view.grab().save(QDir(shotsFolder()).filePath(QStringLiteral("pip_brand_%1.png").arg(core::toString(brand))));
  }

  // Closed by the window manager (Alt+F4 on the active window): the session ends with its last state.
  // The key goes once the window manager manages the window and has let go of the brand views just
  // closed, whose going could otherwise hand its focus elsewhere after the check. A busy window
  // manager can still miss the key, so it goes again while the window stands, active, without a close.
  const quint64 pipWindow = pip->winId();
  const auto managed = [] {
    QSet<quint64> out;
    const QString list = pipTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    const qsizetype ids = list.indexOf(QLatin1Char('#'));
    if (ids < 0) return out;
    for (const QString& part : list.mid(ids + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      bool ok = false;
      const quint64 window = part.trimmed().toULongLong(&ok, 0);
      if (ok) out.insert(window);
    }
    return out;
  };
  ASSERT_TRUE(runUntil(
      [&] {
        const QSet<quint64> now = managed();
        return now.contains(pipWindow) && std::none_of(brandWindows.begin(), brandWindows.end(),
                                                       [&](quint64 brandWindow) { return now.contains(brandWindow); });
      },
      20s))
      << pipTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")}).toStdString();
  const auto makeActive = [&] {
    return runUntil(
        [&] {
          pipTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
          QTest::qWait(150);
          return pipTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed() == id;
        },
        10s);
  };
  bool closed = false;
  for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
    // Gone from the managed windows: the close is under way, only its event is still to come.
    if (!managed().contains(pipWindow)) {
      closed = runUntil([&] { return !events_.isEmpty(); }, 20s);
      break;
    }
    ASSERT_TRUE(makeActive()) << "the window manager did not make the window active";
    pipTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
    closed = runUntil([&] { return !events_.isEmpty(); }, 5s);
  }
  if (!closed) {
    ADD_FAILURE() << "the window manager's close key did not reach the window";
    pip->close();
  }
  ASSERT_TRUE(runUntil([&] { return !service_->isActive(); }, 5s));
  ASSERT_EQ(events_.size(), 1);
  EXPECT_EQ(events_.front().action, player::DesktopPipExitAction::close);
  EXPECT_GT(events_.front().state.position, 2s);
  EXPECT_TRUE(runUntil([] { return player::desktopPipWindowIds().isEmpty(); }, 3s));
  service_->onTerminalEvent = {};
}

}  // namespace
}  // namespace app::desktop
