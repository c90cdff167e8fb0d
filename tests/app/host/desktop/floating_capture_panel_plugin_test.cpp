#include "app/host/desktop/floating_capture_panel_plugin.h"

#include "support/await_task.h"
#include "support/build_paths.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace app::desktop {
namespace {

using desktop::MethodReply;

using namespace std::chrono_literals;

QString xprop(const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral("xprop"), arguments);
  if (!process.waitForFinished(10000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// What a floating capture window draws: its own rounded card on a translucent window.
class PanelCard final : public QWidget {
 public:
  PanelCard() {
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Floating capture"), this);
    label->setStyleSheet(QStringLiteral("color: white; font-size: 18px;"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), FloatingCapturePanelPlugin::kCornerRadius, FloatingCapturePanelPlugin::kCornerRadius);
    painter.fillPath(path, QColor(0x1d, 0x4e, 0xd8));
  }
};

class FloatingCapturePanelTest : public ::testing::Test {
 protected:
  // The window manager runs before the first window of this suite and is waited for until it has
  // finished starting: a window mapped while it is still starting may never be managed.
  static void SetUpTestSuite() {
    startedMarker_ = new QTemporaryDir;
    ASSERT_TRUE(startedMarker_->isValid());
    const QString marker = startedMarker_->filePath(QStringLiteral("started"));
    windowManager_ = new QProcess;
    windowManager_->setStandardOutputFile(QProcess::nullDevice());
    windowManager_->setStandardErrorFile(QProcess::nullDevice());
    // openbox runs its start-up command once it manages the screen.
    windowManager_->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                                      QStringLiteral("touch ") + marker});
    ASSERT_TRUE(windowManager_->waitForStarted());
    ASSERT_TRUE(testing::runUntil(
        [&marker] {
          return QFileInfo::exists(marker) &&
                 xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}).contains(QStringLiteral("window id"));
        },
        30s));
  }
  static void TearDownTestSuite() {
    windowManager_->terminate();
    windowManager_->waitForFinished(10000);
    delete windowManager_;
    windowManager_ = nullptr;
    delete startedMarker_;
    startedMarker_ = nullptr;
  }

  MethodReply configure(FloatingCapturePanelPlugin& plugin) {
    return testing::awaitTask(plugin.handleMethodCall(QStringLiteral("configurePanel"), {}));
  }

  static QString windowHints(WId id) {
    return xprop({QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_DESKTOP")});
  }

  // Above the others and on every desktop. A window manager that keeps "on every desktop" only as
  // the desktop number (openbox) does not list the sticky state and drops it.
  static bool styledAsPanel(const QString& hints) {
    const bool stickyKnown = xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTED")})
                                 .contains(QStringLiteral("_NET_WM_STATE_STICKY"));
    return hints.contains(QStringLiteral("_NET_WM_STATE_ABOVE")) &&
           (!stickyKnown || hints.contains(QStringLiteral("_NET_WM_STATE_STICKY"))) &&
           hints.contains(QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
  }

  static inline QProcess* windowManager_ = nullptr;
  static inline QTemporaryDir* startedMarker_ = nullptr;
};

TEST_F(FloatingCapturePanelTest, StylesItsWindowOnceTheWindowExistsAndAgainWithTheSameResult) {
  // An ordinary window behind the panel, so that the cut corners show in the picture.
  QWidget behind;
  behind.setStyleSheet(QStringLiteral("background: #f4f1ea;"));
  behind.setGeometry(40, 40, 520, 360);
  behind.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&behind, 20000));

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new PanelCard;
  layout->addWidget(view);
  window.setGeometry(120, 120, 320, 180);
  FloatingCapturePanelPlugin plugin(view);

  EXPECT_EQ(configure(plugin), MethodReply::error(QStringLiteral("NO_WINDOW"), QStringLiteral("Popup window not attached yet")));

  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
  ASSERT_EQ(configure(plugin), MethodReply::success(true));
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.windowFlags().testFlags(Qt::Tool | Qt::FramelessWindowHint));
  EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
  ASSERT_TRUE(testing::runUntil([&] { return styledAsPanel(windowHints(window.windowHandle()->winId())); }, 20s))
      << windowHints(window.windowHandle()->winId()).toStdString();

  // No compositor runs here, so the window's shape cuts the corners.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
  const QRegion mask = window.mask();
  EXPECT_FALSE(mask.contains(QPoint(1, 1)));
  EXPECT_FALSE(mask.contains(QPoint(window.width() - 2, window.height() - 2)));
  EXPECT_TRUE(mask.contains(QPoint(window.width() / 2, 1)));
  EXPECT_TRUE(mask.contains(QPoint(16, 16)));

  const WId first = window.windowHandle()->winId();
  ASSERT_EQ(configure(plugin), MethodReply::success(true));
  EXPECT_EQ(window.windowHandle()->winId(), first);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(styledAsPanel(windowHints(window.windowHandle()->winId())));

  // Hidden and shown again, as a popup is, it keeps what the window manager forgot meanwhile.
  window.hide();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
  EXPECT_TRUE(testing::runUntil([&] { return styledAsPanel(windowHints(window.windowHandle()->winId())); }, 20s))
      << windowHints(window.windowHandle()->winId()).toStdString();

  // The shape follows a resize.
  window.resize(360, 200);
  EXPECT_FALSE(window.mask().contains(QPoint(358, 198)));
  EXPECT_TRUE(window.mask().contains(QPoint(180, 198)));

  testing::runFor(300ms);
  const QRect area = window.frameGeometry().united(behind.frameGeometry()).adjusted(-20, -20, 20, 20);
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  EXPECT_TRUE(shot.save(testing::screenshotDirectory() + QStringLiteral("/floating_capture_panel.png")));
}

TEST_F(FloatingCapturePanelTest, AViewThatIsGoneHasNoWindowAndOtherMethodsAreNotImplemented) {
  auto* view = new QWidget;
  FloatingCapturePanelPlugin plugin(view);
  delete view;
  EXPECT_EQ(configure(plugin), MethodReply::error(QStringLiteral("NO_WINDOW"), QStringLiteral("Popup window not attached yet")));
  EXPECT_EQ(testing::awaitTask(plugin.handleMethodCall(QStringLiteral("configure"), {})), MethodReply::notImplemented());
}

}  // namespace
}  // namespace app::desktop
