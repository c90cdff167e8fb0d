// The capture popup on its own: its texts, its controller over a real channel with a stepped
// clock (queue, phases, acknowledgements, the 30 s and 8 s closes), the screen in a real window
// built from launch arguments, and launch at login over a temporary autostart folder.

#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "features/capture/domain/auto_launch.h"
#include "core/config/brand_config.h"
#include "features/capture/domain/capture_preferences.h"
#include "features/capture/ui/floating_capture_settings_card.h"
#include "features/capture/ui/popup/floating_window_main.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/brand_switch.h"
#include "features/capture/ui/popup/popup_controller.h"
#include "features/capture/ui/popup/popup_screen.h"
#include "features/capture/ui/popup/popup_strings.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/language_switch_check.h"
#include "support/visible_texts.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace app::capture {
namespace {

using namespace std::chrono_literals;

// Time that moves only when the test says so; due timers fire in order.
class SteppedScheduler final : public PopupScheduler {
 public:
  qint64 nowMs() const override { return now_; }
  qint64 epochMicros() const override { return 1'700'000'000'000'000 + now_ * 1000; }
  int schedule(std::chrono::milliseconds delay, std::function<void()> callback) override {
    const int id = ++next_;
    timers_[id] = {now_ + delay.count(), std::move(callback)};
    return id;
  }
  void cancel(int id) override { timers_.erase(id); }
  void advance(qint64 ms) {
    const qint64 end = now_ + ms;
    while (true) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.at <= end && (due == timers_.end() || it->second.at < due->second.at)) due = it;
      }
      if (due == timers_.end()) break;
      now_ = due->second.at;
      std::function<void()> callback = std::move(due->second.callback);
      timers_.erase(due);
      callback();
    }
    now_ = end;
  }

 private:
  struct Timer {
    qint64 at;
    std::function<void()> callback;
  };
  qint64 now_ = 0;
  int next_ = 0;
  std::map<int, Timer> timers_;
};

QVariantMap capturedPreview(const QString& url, const QString& type = QStringLiteral("video")) {
  return {{QStringLiteral("rawUrl"), url}, {QStringLiteral("title"), QStringLiteral("Clip ") + url.right(1)},
          {QStringLiteral("platform"), QStringLiteral("youtube")}, {QStringLiteral("urlType"), type}};
}

// The controller with the main window's side of the channel noting each event.
struct PopupRig {
  desktop::MethodChannel channel{floatingCaptureChannel()};
  std::shared_ptr<SteppedScheduler> clock = std::make_shared<SteppedScheduler>();
  QList<QPair<QString, QVariantMap>> events;
  int hides = 0;
  int shows = 0;
  std::unique_ptr<FloatingCaptureHomeState> state;

  explicit PopupRig(bool mainListens = true, QVariantMap initial = capturedPreview(QStringLiteral("https://example.test/v/1"))) {
    if (mainListens) listen();
    PopupWindowPort port;
    port.hide = [this] { ++hides; };
    port.show = [this] { ++shows; };
    port.destroy = [] { return true; };
    state = std::make_unique<FloatingCaptureHomeState>(FloatingCaptureHomeState::Inputs{
        PopupPreviewState::fromJson(initial).dataOrThrow(), {}, PopupStrings(QStringLiteral("en")), &channel,
        std::move(port), clock});
    state->mount();
  }
  void listen() {
    channel.setLibraryHandler([this](const QString& method, const QVariant& arguments, desktop::MethodResult result) {
      events.append({method, arguments.toMap()});
      if (result) result(desktop::MethodReply::success());
    });
  }
  // Main-side command, answered by the popup.
  QVariant command(const QString& method, const QVariant& arguments = {}) {
    const desktop::MethodReply reply = testing::awaitTask(desktop::callHost(&channel, method, arguments, 30s));
    return reply.value;
  }
  bool sawEvent(const char* method) {
    return testing::runUntil([&] {
      return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.first == QLatin1String(method); });
    }, 30s);
  }
  QVariantMap result(const QString& type, const QString& operationId, const QString& url, QVariantMap extra = {}) {
    extra.insert(QStringLiteral("type"), type);
    extra.insert(QStringLiteral("operationId"), operationId);
    extra.insert(QStringLiteral("sourceUrl"), url);
    return extra;
  }
};

TEST(PopupStringsTest, LanguagesFallBackToEnglishAndNameTheBrand) {
  struct Case {
    const char* code;
    const char* key;
    QString expected;
  };
  const Case cases[] = {
      {"de", "actionPlay", QStringLiteral("Abspielen")},
      {"nl", "actionPlay", QStringLiteral("Play")},        // no Dutch table
      {"pt-BR", "actionPlay", QStringLiteral("Play")},     // exact codes only
      {"en", "actionOpenInApp", QStringLiteral("Open in Tarnu")},
      {"en", "noSuchKey", QStringLiteral("noSuchKey")},
      {"ar", "menuOpenApp", QStringLiteral("فتح Tarnu")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PopupStrings(QString::fromLatin1(c.code)).lookup(c.key), c.expected) << c.code << " " << c.key;
  }
  EXPECT_EQ(PopupStrings(QStringLiteral("en")).queuePosition(2, 3), QStringLiteral("2 of 3"));
  EXPECT_TRUE(isRtlPopupLocale(QStringLiteral("AR")));
  EXPECT_TRUE(isRtlPopupLocale(QStringLiteral("ur")));
  EXPECT_FALSE(isRtlPopupLocale(QStringLiteral("en")));
}

TEST(PopupControllerTest, StartsWithOneItemAndQueuesCapturesWithTheirLimit) {
  PopupRig empty(true, {});
  ASSERT_EQ(empty.state->queue().size(), 1);
  EXPECT_TRUE(empty.state->queue().selected().url.isEmpty());
  EXPECT_EQ(empty.state->queue().selected().urlType, QStringLiteral("video"));

  PopupRig rig;
  ASSERT_TRUE(rig.sawEvent("popupReady"));
  EXPECT_EQ(rig.command(QStringLiteral("isPopupReady")), QVariant(true));
  for (int i = 2; i <= 6; ++i) rig.command(QStringLiteral("pushQueue"), capturedPreview(QStringLiteral("https://example.test/v/%1").arg(i)));
  // Nothing seen or finished yet: all six stay.
  EXPECT_EQ(rig.state->queue().size(), 6);
  EXPECT_EQ(rig.state->queue().selectedIndex(), 5);
  // The same link again replaces its item in place and selects it.
  rig.command(QStringLiteral("showPreview"), capturedPreview(QStringLiteral("https://example.test/v/2")));
  EXPECT_EQ(rig.state->queue().size(), 6);
  EXPECT_EQ(rig.state->queue().selectedIndex(), 1);
  // A preview value of the wrong type is refused.
  QVariantMap wrong = capturedPreview(QStringLiteral("https://example.test/v/9"));
  wrong.insert(QStringLiteral("title"), 42);
  rig.command(QStringLiteral("pushQueue"), wrong);
  EXPECT_EQ(rig.state->queue().size(), 6);
  // Another item unseen by the user keeps the popup open.
  EXPECT_FALSE(rig.state->canAutoHide());
}

TEST(PopupControllerTest, DownloadNowRunsThroughPendingStartedAndCompletedToTheEightSecondClose) {
  PopupRig rig;
  const QString url = QStringLiteral("https://example.test/v/1");
  EXPECT_TRUE(rig.state->autoClose().armed(PopupAutoClose::Close::idle));
  rig.state->commands().emitDownload();
  EXPECT_EQ(rig.state->phase(), PopupPhase::pending);
  EXPECT_TRUE(rig.state->actionLocked());
  EXPECT_FALSE(rig.state->autoClose().armed(PopupAutoClose::Close::idle));
  ASSERT_TRUE(rig.sawEvent("onDownloadClicked"));
  const QVariantMap click = rig.events.last().second;
  const QString operationId = click.value(QStringLiteral("operationId")).toString();
  EXPECT_EQ(operationId, QStringLiteral("1700000000000000-1"));
  EXPECT_EQ(click.value(QStringLiteral("directDownload")), QVariant(true));

  // A result for another link, or for no known operation, changes nothing.
  rig.command(QStringLiteral("setActionResult"), rig.result(QStringLiteral("started"), operationId, QStringLiteral("https://other.test/")));
  rig.command(QStringLiteral("setActionResult"), rig.result(QStringLiteral("started"), QStringLiteral("9-9"), url));
  EXPECT_EQ(rig.state->phase(), PopupPhase::pending);

  rig.command(QStringLiteral("setActionResult"),
              rig.result(QStringLiteral("started"), operationId, url, {{QStringLiteral("filename"), QStringLiteral("clip.mp4")}}));
  EXPECT_EQ(rig.state->phase(), PopupPhase::resultStarted);
  EXPECT_TRUE(rig.state->showResultBanner());
  EXPECT_FALSE(rig.state->autoClose().armed(PopupAutoClose::Close::result));
  rig.command(QStringLiteral("setActionResult"),
              rig.result(QStringLiteral("completed"), operationId, url,
                         {{QStringLiteral("filename"), QStringLiteral("clip.mp4")}, {QStringLiteral("savedPath"), QStringLiteral("/tmp/clip.mp4")}}));
  EXPECT_EQ(rig.state->phase(), PopupPhase::resultCompleted);
  EXPECT_TRUE(rig.state->autoClose().armed(PopupAutoClose::Close::result));
  rig.clock->advance(7999);
  EXPECT_EQ(rig.hides, 0);
  rig.clock->advance(1);
  EXPECT_EQ(rig.hides, 1);
  ASSERT_TRUE(rig.sawEvent("onPopupAutoHidden"));
  EXPECT_TRUE(rig.state->queue().selectedState().dismissed);
  // A later failure for the finished operation is ignored.
  rig.command(QStringLiteral("setActionResult"), rig.result(QStringLiteral("failed"), operationId, url, {{QStringLiteral("message"), QStringLiteral("x")}}));
  EXPECT_EQ(rig.state->phase(), PopupPhase::resultCompleted);
}

TEST(PopupControllerTest, IdleCloseAfterThirtySecondsPausesUnderThePointer) {
  PopupRig rig;
  rig.clock->advance(18000);
  rig.state->onHoverEnter();
  ASSERT_TRUE(rig.state->autoClose().progress().has_value());
  EXPECT_NEAR(*rig.state->autoClose().progress(), 0.4, 1e-6);
  rig.clock->advance(60000);
  EXPECT_EQ(rig.hides, 0);
  rig.state->onHoverExit();
  EXPECT_NEAR(*rig.state->autoClose().progress(), 0.4, 1e-6);
  rig.clock->advance(11999);
  EXPECT_EQ(rig.hides, 0);
  rig.clock->advance(1);
  EXPECT_EQ(rig.hides, 1);
  ASSERT_TRUE(rig.sawEvent("onPopupAutoHidden"));
  // The auto-close does not count as the user's dismissal.
  EXPECT_FALSE(rig.state->queue().selectedState().dismissed);
}

TEST(PopupControllerTest, UnconfirmedActionsShowTheirTexts) {
  // Nobody listens on the main side: the request cannot have arrived.
  PopupRig alone(false);
  alone.state->commands().emitDownload();
  ASSERT_TRUE(testing::runUntil([&] { return alone.state->phase() == PopupPhase::idle; }, 30s));
  EXPECT_EQ(alone.state->queue().selectedState().handOffError, QStringLiteral("Could not confirm the action. Try again."));
  EXPECT_FALSE(alone.state->canAutoHide());

  // The main side answers with an error: it may have arrived, so the item waits.
  PopupRig failing(false);
  failing.channel.setLibraryHandler([](const QString&, const QVariant&, desktop::MethodResult result) {
    result(desktop::MethodReply::error(QStringLiteral("BUSY"), QStringLiteral("later")));
  });
  failing.state->commands().emitDownload();
  ASSERT_TRUE(testing::runUntil([&] { return failing.state->queue().selectedState().handOffError.has_value(); }, 30s));
  EXPECT_EQ(failing.state->phase(), PopupPhase::pending);
  EXPECT_EQ(failing.state->queue().selectedState().handOffError,
            QStringLiteral("Request not confirmed. Check Tarnu before trying again."));

  // A dismissal during a result banner only says the popup hid itself.
  PopupRig banner;
  banner.state->commands().emitDownload();
  ASSERT_TRUE(banner.sawEvent("onDownloadClicked"));
  const QString id = banner.events.last().second.value(QStringLiteral("operationId")).toString();
  banner.command(QStringLiteral("setActionResult"), banner.result(QStringLiteral("authRequired"), id, QStringLiteral("https://example.test/v/1")));
  banner.state->commands().emitDismiss();
  ASSERT_TRUE(banner.sawEvent("onPopupAutoHidden"));
  EXPECT_FALSE(std::any_of(banner.events.begin(), banner.events.end(),
                           [](const auto& e) { return e.first == QLatin1String("onPopupDismissed"); }));
}

// ---- the screen in a real window ----

struct PopupWindowFixture : ::testing::Test {
  static QString launch(const QVariantMap& previewMap, const QString& locale) {
    QVariantMap object{{QStringLiteral("windowType"), QStringLiteral("floating_capture")},
                       {QStringLiteral("initialPreview"), previewMap},
                       {QStringLiteral("localeCode"), locale}};
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Compact));
  }
  struct Open {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    desktop::MethodChannel channel{floatingCaptureChannel()};
    QList<QString> events;
    FloatingWindowRun run;
    Open(const QString& arguments, bool ok = true) {
      channel.setLibraryHandler([this](const QString& method, const QVariant&, desktop::MethodResult result) {
        events.append(method);
        if (result) result(desktop::MethodReply::success());
      });
      FloatingWindowOptions options;
      options.channel = &channel;
      options.scheduler = std::make_shared<SteppedScheduler>();
      core::Result<FloatingWindowRun> made = runFloatingWindow(window.get(), arguments, std::move(options));
      EXPECT_EQ(made.isSuccess(), ok) << arguments.toStdString();
      if (made.isSuccess()) {
        run = made.dataOrThrow();
        window->show();
      }
    }
    template <typename T>
    T* find(const char* name) const {
      return window->findChild<T*>(QString::fromLatin1(name));
    }
  };
};

TEST_F(PopupWindowFixture, BadLaunchArgumentsLeaveTheWindowEmpty) {
  for (const QString& bad : {QString(), QStringLiteral("not json"), QStringLiteral("[1]"),
                             QStringLiteral("{\"windowType\":\"pip\"}"),
                             QStringLiteral("{\"windowType\":\"floating_capture\",\"localeCode\":3}"),
                             QStringLiteral("{\"windowType\":\"floating_capture\",\"initialPreview\":[]}")}) {
    Open open(bad, false);
    EXPECT_EQ(open.window->findChild<FloatingCaptureHome*>(), nullptr);
  }
  // An unknown language is English.
  Open dutch(launch(capturedPreview(QStringLiteral("https://example.test/v/1")), QStringLiteral("nl")));
  ASSERT_NE(dutch.find<QPushButton>("popup-primary"), nullptr);
  EXPECT_EQ(dutch.find<QPushButton>("popup-primary")->text(), QStringLiteral("Download now"));
}

TEST(SnoozeMenuPlacementTest, TheMenuOpensAboveItsButtonAndStaysOnTheScreen) {
  const QRect screen(0, 0, 1280, 800);
  const QSize menu(180, 200);
  struct Case {
    const char* name;
    QRect button;
    QPoint expected;
  };
  const Case cases[] = {
      {"room above", QRect(600, 700, 40, 40), QPoint(600, 496)},
      {"at the top: below", QRect(600, 10, 40, 40), QPoint(600, 54)},
      {"at the right edge", QRect(1250, 700, 40, 40), QPoint(1100, 496)},
      {"past the left edge", QRect(-20, 700, 40, 40), QPoint(0, 496)},
  };
  for (const Case& c : cases) {
    const QPoint at = snoozeMenuPosition(c.button, menu, screen);
    EXPECT_EQ(at, c.expected) << c.name;
    EXPECT_TRUE(screen.contains(QRect(at, menu))) << c.name;
  }
  EXPECT_EQ(snoozeMenuPosition(QRect(5, 5, 40, 40), menu, QRect()), QPoint(5, -199));
}

TEST_F(PopupWindowFixture, TheSnoozeMenuOpenedAtTheScreenCornerStaysOnTheScreen) {
  Open open(launch(capturedPreview(QStringLiteral("https://example.test/v/1")), QStringLiteral("en")));
  auto* snooze = open.find<QToolButton>("popup-snooze");
  ASSERT_NE(snooze, nullptr);
  const QRect available = open.window->screen()->availableGeometry();
  // The button just below the top of the screen, the window against its right edge.
  const QPoint corner(available.right() + 1 - open.window->width(),
                      available.top() + 10 - snooze->mapTo(open.window.get(), QPoint(0, 0)).y());
  open.window->move(corner);
  ASSERT_TRUE(testing::runUntil([&] { return open.window->pos() == corner; }, 5s));
  QMenu* menu = snooze->menu();
  ASSERT_NE(menu, nullptr);
  QRect placed;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, menu, [&] {
    if (!menu->isVisible() || !placed.isNull()) return;
    // After the placement the menu queued for itself when it showed.
    QMetaObject::invokeMethod(menu, [&] {
      placed = menu->geometry();
      menu->hide();
    }, Qt::QueuedConnection);
    poll.stop();
  });
  poll.start();
  snooze->showMenu();
  ASSERT_FALSE(placed.isNull());
  EXPECT_TRUE(available.contains(placed)) << placed.x() << "," << placed.y() << " in " << available.width() << "x"
                                          << available.height();
}

TEST_F(PopupWindowFixture, LayoutFollowsTheLinkTypeAndTheLanguage) {
  Open playlist(launch(capturedPreview(QStringLiteral("https://example.test/list"), QStringLiteral("playlist")), QStringLiteral("en")));
  EXPECT_EQ(playlist.window->size(), QSize(300, 420));
  ASSERT_NE(playlist.find<QPushButton>("popup-primary"), nullptr);
  EXPECT_EQ(playlist.find<QPushButton>("popup-primary")->text(), QStringLiteral("Open in Tarnu"));
  EXPECT_EQ(playlist.find<QToolButton>("popup-options"), nullptr);
  EXPECT_NE(playlist.find<QToolButton>("popup-snooze"), nullptr);
  EXPECT_EQ(playlist.find<QLabel>("popup-url-type")->text(), QStringLiteral("Playlist"));

  Open arabic(launch(capturedPreview(QStringLiteral("https://example.test/live"), QStringLiteral("live")), QStringLiteral("ar")));
  EXPECT_EQ(arabic.window->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(arabic.find<QPushButton>("popup-primary")->text(), QStringLiteral("تنزيل الآن"));
  EXPECT_NE(arabic.find<QToolButton>("popup-options"), nullptr);

  // A title of 10,000 characters with a direction override stays one isolated, cut text.
  QVariantMap hostile = capturedPreview(QStringLiteral("https://example.test/v/2"));
  hostile.insert(QStringLiteral("title"), QString(10000, QLatin1Char('a')) + QChar(0x202E) + QStringLiteral("\nevil"));
  Open long_(launch(hostile, QStringLiteral("en")));
  QWidget* title = long_.find<QWidget>("popup-title");
  ASSERT_NE(title, nullptr);
  EXPECT_LE(title->height(), 60);
  EXPECT_FALSE(title->accessibleName().contains(QLatin1Char('\n')));
  EXPECT_TRUE(title->accessibleName().startsWith(QChar(0x2068)));
}

// A link without a title is shown in its place without its user name and password; the download
// the popup asks for still carries them.
TEST_F(PopupWindowFixture, ALinkShownAsTheTitleHidesItsPassword) {
  const QString link = QStringLiteral("https://someone:hunter2@example.test/v/1?t=3");
  QVariantMap item = capturedPreview(link);
  item.remove(QStringLiteral("title"));
  Open open(launch(item, QStringLiteral("en")));
  QWidget* title = open.find<QWidget>("popup-title");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->accessibleName().contains(QStringLiteral("https://example.test/v/1?t=3")));
  for (const QString& line : testing::visibleTexts(open.window.get())) {
    EXPECT_FALSE(line.contains(QStringLiteral("hunter2")) || line.contains(QStringLiteral("someone"))) << line.toStdString();
  }

  QVariantMap clicked;
  open.channel.setLibraryHandler([&](const QString& method, const QVariant& arguments, desktop::MethodResult result) {
    if (method == QLatin1String("onDownloadClicked")) clicked = arguments.toMap();
    if (result) result(desktop::MethodReply::success());
  });
  auto* primary = open.find<QPushButton>("popup-primary");
  ASSERT_NE(primary, nullptr);
  QTest::mouseClick(primary, Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return !clicked.isEmpty(); }, 30s));
  EXPECT_EQ(clicked.value(QStringLiteral("url")).toString(), link);
}

// The main window's language changes while the popup shows: every text and the direction follow,
// as a popup opened in that language shows them.
TEST_F(PopupWindowFixture, ALiveLanguageSwitchMatchesAFreshPopupInThatLanguage) {
  const QVariantMap item = capturedPreview(QStringLiteral("https://example.test/v/1"));
  Open live(launch(item, QStringLiteral("en")));
  for (const char* language : {"ar", "de", "nl"}) {
    SCOPED_TRACE(language);
    testing::awaitTask(desktop::callHost(&live.channel, QStringLiteral("setLocaleCode"),
                                         QVariantMap{{QStringLiteral("localeCode"), QString::fromLatin1(language)}}, 30s));
    Open fresh(launch(item, QString::fromLatin1(language)));
    fresh.window->resize(live.window->size());
    // The countdown bar shows on the clock's first tick, which the stepped clocks here never give.
    const auto texts = [](const QWidget* window) {
      QStringList lines = testing::textsBelowRoot(window);
      lines.removeIf([](const QString& line) { return line.contains(QLatin1String("popup-countdown")); });
      return lines;
    };
    const QStringList differences = testing::differences(texts(fresh.window.get()), texts(live.window.get()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(live.window->layoutDirection(), fresh.window->layoutDirection());
  }
  EXPECT_EQ(live.find<QPushButton>("popup-primary")->text(), QStringLiteral("Download now")) << "an unknown language is English";
}

// The queue strip shows each item's picture from the network; one that stalls, fails or is far
// too big leaves its placeholder, and the popup goes on answering meanwhile.
TEST_F(PopupWindowFixture, TheStripShowsPicturesAndKeepsThePlaceholderForBadOnes) {
  testing::LoopbackHttpServer server;
  QImage red(64, 36, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  testing::HttpBehavior good;
  good.body = png;
  good.contentType = "image/png";
  server.setBehavior(QStringLiteral("/good.png"), good);
  testing::HttpBehavior stalled;
  stalled.body = png;
  stalled.contentType = "image/png";
  stalled.stall = testing::HttpStall{16, std::chrono::milliseconds(60000)};
  server.setBehavior(QStringLiteral("/stalled.png"), stalled);
  testing::HttpBehavior huge;
  huge.body = QByteArray(50 * 1024 * 1024, 'x');
  huge.contentType = "image/png";
  server.setBehavior(QStringLiteral("/huge.png"), huge);
  testing::HttpBehavior missing;
  missing.status = 404;
  server.setBehavior(QStringLiteral("/missing.png"), missing);

  const auto item = [&](int n, const char* path) {
    QVariantMap map = capturedPreview(QStringLiteral("https://example.test/v/%1").arg(n));
    map.insert(QStringLiteral("thumbnailUrl"), server.url(QString::fromLatin1(path)));
    return map;
  };
  Open open(launch(item(1, "/stalled.png"), QStringLiteral("en")));
  for (const auto& [n, path] : {std::pair{2, "/huge.png"}, std::pair{3, "/missing.png"}, std::pair{4, "/good.png"}}) {
    testing::awaitTask(desktop::callHost(&open.channel, QStringLiteral("pushQueue"), item(n, path), 30s));
  }
  const auto thumb = [&](int i) { return open.find<QToolButton>(QStringLiteral("popup-queue-thumb-%1").arg(i).toLatin1().constData()); };
  ASSERT_TRUE(testing::runUntil([&] { return thumb(3) && !thumb(3)->icon().isNull(); }, 60s));
  // Past the huge body and the missing one; the stalled one is still waiting.
  ASSERT_TRUE(testing::runUntil([&] {
    return server.requestCount(QStringLiteral("/huge.png")) > 0 && server.requestCount(QStringLiteral("/missing.png")) > 0;
  }, 60s));
  for (int i : {0, 1, 2}) EXPECT_TRUE(thumb(i)->icon().isNull()) << i;
  // A rebuild (selecting another item) shows the loaded picture at once.
  thumb(0)->click();
  ASSERT_TRUE(testing::runUntil([&] { return thumb(0) && thumb(3); }, 30s));
  EXPECT_FALSE(thumb(3)->icon().isNull());
  EXPECT_TRUE(open.window->isVisible());
  const QString shots = QDir::temp().filePath(QStringLiteral("capture_popup_shots"));
  QDir().mkpath(shots);
  // For the look only: the rebuilt parts are laid out before the picture is taken.
  testing::runFor(200ms);
  open.window->grab().save(QDir(shots).filePath(QStringLiteral("strip_pictures.png")));
}

TEST_F(PopupWindowFixture, KeyboardReachesTheControlsAndEscapeDismisses) {
  Open open(launch(capturedPreview(QStringLiteral("https://example.test/v/1")), QStringLiteral("en")));
  for (const char* name : {"popup-menu-button", "popup-dismiss", "popup-primary", "popup-options", "popup-snooze"}) {
    QWidget* control = open.find<QWidget>(name);
    ASSERT_NE(control, nullptr) << name;
    EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus) << name;
    EXPECT_FALSE(control->accessibleName().isEmpty()) << name;
  }
  EXPECT_TRUE(open.window->testAttribute(Qt::WA_ShowWithoutActivating));
  QPushButton* primary = open.find<QPushButton>("popup-primary");
  primary->setFocus();
  QTest::keyClick(primary, Qt::Key_Return);
  ASSERT_TRUE(testing::runUntil([&] { return open.events.contains(QStringLiteral("onDownloadClicked")); }, 30s));
  EXPECT_NE(open.find<QWidget>("popup-working"), nullptr);
  EXPECT_FALSE(open.find<QPushButton>("popup-primary")->isEnabled());
  QTest::keyClick(open.run.home.data(), Qt::Key_Escape);
  ASSERT_TRUE(testing::runUntil([&] { return open.events.contains(QStringLiteral("onPopupAutoHidden")); }, 30s));
  EXPECT_FALSE(open.window->isVisible());
}

// Looks of every state, four brands and right to left, saved for a person to look at.
TEST_F(PopupWindowFixture, ScreenshotsOfItsStates) {
  const QString folder = QDir::temp().filePath(QStringLiteral("capture_popup_shots"));
  QDir().mkpath(folder);
  struct Look {
    const char* name;
    core::Brand brand;
    const char* locale;
  };
  const Look looks[] = {{"tarnu", core::Brand::tarnu, "en"}, {"brantiko", core::Brand::brantiko, "en"},
                        {"dorvick", core::Brand::dorvick, "en"}, {"pelmor", core::Brand::pelmor, "en"},
                        {"tarnu_ar", core::Brand::tarnu, "ar"}};
  for (const Look& look : looks) {
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setFixedSize(300, 420);
    window.setLayoutDirection(isRtlPopupLocale(QString::fromLatin1(look.locale)) ? Qt::RightToLeft : Qt::LeftToRight);
    desktop::MethodChannel channel{floatingCaptureChannel()};
    int handled = 0;
    channel.setLibraryHandler([&handled](const QString&, const QVariant&, desktop::MethodResult result) {
      ++handled;
      if (result) result(desktop::MethodReply::success());
    });
    QVariantMap first = capturedPreview(QStringLiteral("https://example.test/v/1"));
    first.insert(QStringLiteral("uploader"), QStringLiteral("Loopback channel"));
    FloatingCaptureHomeState state(FloatingCaptureHomeState::Inputs{
        PopupPreviewState::fromJson(first).dataOrThrow(),
        QVariantMap{{QStringLiteral("fallback"), QVariantMap{{QStringLiteral("title"), QStringLiteral("MP4 · Best")},
                                                              {QStringLiteral("detail"), QStringLiteral("~/Downloads")},
                                                              {QStringLiteral("kind"), QStringLiteral("video")}}},
                    {QStringLiteral("byPlatform"), QVariantMap{}},
                    {QStringLiteral("chooseLabel"), QStringLiteral("Choose quality")}},
        PopupStrings(QString::fromLatin1(look.locale)), &channel, {}, std::make_shared<SteppedScheduler>()});
    auto* home = new FloatingCaptureHome(&state, PopupPalette::forBrand(look.brand), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(home);
    state.mount();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    const auto shoot = [&](const char* what) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      const QString path = QDir(folder).filePath(QStringLiteral("%1_%2.png").arg(QString::fromLatin1(look.name), QString::fromLatin1(what)));
      EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    };
    shoot("preview");
    state.handleCommand(QStringLiteral("pushQueue"), capturedPreview(QStringLiteral("https://example.test/v/2")));
    state.handleCommand(QStringLiteral("pushQueue"), capturedPreview(QStringLiteral("https://example.test/v/3")));
    shoot("queue");
    const auto resultShot = [&](const QString& url, const QString& type, QVariantMap extra, const char* what) {
      state.selectQueueItem(static_cast<int>(std::find_if(state.queue().begin(), state.queue().end(),
                                                          [&](const auto& i) { return i.url == url; }) - state.queue().begin()));
      state.commands().emitDownload();
      const QString id = state.queue().selectedState().operationId.value_or(QString());
      extra.insert(QStringLiteral("type"), type);
      extra.insert(QStringLiteral("operationId"), id);
      extra.insert(QStringLiteral("sourceUrl"), url);
      state.handleCommand(QStringLiteral("setActionResult"), extra);
      shoot(what);
    };
    resultShot(QStringLiteral("https://example.test/v/1"), QStringLiteral("started"),
               {{QStringLiteral("filename"), QStringLiteral("Loopback clip.mp4")},
                {QStringLiteral("containerRecodeNotice"), QStringLiteral("The clip is saved as MP4 for wide playback.")}},
               "started");
    state.handleCommand(QStringLiteral("setActionResult"),
                        QVariantMap{{QStringLiteral("type"), QStringLiteral("completed")},
                                    {QStringLiteral("operationId"), state.queue().selectedState().operationId.value_or(QString())},
                                    {QStringLiteral("sourceUrl"), QStringLiteral("https://example.test/v/1")},
                                    {QStringLiteral("filename"), QStringLiteral("Loopback clip.mp4")},
                                    {QStringLiteral("savedPath"), QStringLiteral("/tmp/Loopback clip.mp4")}});
    shoot("completed");
    resultShot(QStringLiteral("https://example.test/v/2"), QStringLiteral("failed"),
               {{QStringLiteral("message"), QStringLiteral("The site refused the download. Try again later.")}}, "failed");
    resultShot(QStringLiteral("https://example.test/v/3"), QStringLiteral("authRequired"), {}, "signin");
    // The ready call and three clicks answered, and their answers delivered, before the channel goes.
    ASSERT_TRUE(testing::runUntil([&] { return handled >= 4; }, 30s));
    bool settled = false;
    QTimer::singleShot(0, &window, [&] { QTimer::singleShot(0, &window, [&] { settled = true; }); });
    ASSERT_TRUE(testing::runUntil([&] { return settled; }, 30s));
    state.unmount();
  }
}

TEST(PopupResultRowTest, PlayTurnsIconOnlyWhenTheLabelsCrowdIt) {
  QFont font = QApplication::font();
  EXPECT_FALSE(FloatingCaptureHome::completedPlayIconOnly(font, QStringLiteral("Open folder"), QStringLiteral("Play"), 276));
  EXPECT_TRUE(FloatingCaptureHome::completedPlayIconOnly(font, QStringLiteral("Den Ordner im Dateimanager öffnen"),
                                                         QStringLiteral("Wiedergabe starten"), 276));
  EXPECT_FALSE(FloatingCaptureHome::completedPlayIconOnly(font, QStringLiteral("x"), QStringLiteral("y"),
                                                          std::numeric_limits<double>::infinity()));
}

// ---- the settings card ----

TEST(FloatingCaptureSettingsCardTest, TheSwitchSavesAndShowsOrHidesTheStatusRows) {
  testing::TempDir dir;
  auto disk = std::make_shared<settings::testing::ScriptedDisk>();
  std::shared_ptr<preferences::PreferenceStore> preferences =
      settings::testing::openStore(dir.filePath(QStringLiteral("preferences.json")), disk);
  auto store = std::make_shared<SharedPreferencesCapturePreferencesStore>(preferences);
  CapturePreferencesNotifier notifier(store);
  ASSERT_TRUE(testing::runUntil([&] { return notifier.isSettled(); }, 30s));
  // The settings screen's "Saved" hears each write of the switch.
  settings::SettingsSaveFeedback feedback(nullptr);
  FloatingCaptureSettingsCard card({&notifier, nullptr, nullptr, nullptr, &feedback, {}});
  card.show();
  EXPECT_EQ(card.objectName(), QStringLiteral("floating_capture_settings_card"));
  // Painted with the surface of every settings card, dark theme included.
  EXPECT_TRUE(card.property("settingsCard").toBool());
  EXPECT_TRUE(card.showsStatusRows());
  EXPECT_EQ(card.statusText(), l10n::AppLocalizations::floatingCaptureStatusNotRunning());

  auto* row = card.findChild<controls::BrandSwitchListTile*>(QStringLiteral("captureSwitchRow"));
  ASSERT_NE(row, nullptr);
  QTest::keyClick(row, Qt::Key_Space);
  ASSERT_TRUE(testing::runUntil([&] { return !card.showsStatusRows(); }, 30s));
  EXPECT_TRUE(testing::runUntil([&] { return feedback.savedCount() == 1; }, 30s));
  EXPECT_FALSE(testing::awaitTask(store->read()).enabled);

  // A refused save keeps the chosen value on screen and says so.
  disk->refuseAll(true);
  row = card.findChild<controls::BrandSwitchListTile*>(QStringLiteral("captureSwitchRow"));
  QTest::keyClick(row, Qt::Key_Space);
  ASSERT_TRUE(testing::runUntil([&] { return card.showsStatusRows() && controls::AppSnackBar::current(&card); }, 30s));
  EXPECT_EQ(feedback.saveFailedCount(), 1);
  disk->refuseAll(false);
}

// ---- launch at login ----

struct ConfigHome {
  testing::TempDir dir;
  QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  ConfigHome() { qputenv("XDG_CONFIG_HOME", dir.path().toUtf8()); }
  ~ConfigHome() {
    if (saved.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", saved);
    }
  }
};

std::unique_ptr<AutoLaunchController> controllerFor(const QString& appPath, DesktopAutoLaunchPlatform platform,
                                                    std::shared_ptr<AutoLaunchService> service = {}) {
  if (!service) service = createDesktopAutoLaunchService(platform);
  auto controller = std::make_unique<AutoLaunchController>(AutoLaunchController::Inputs{
      platform, std::move(service), QStringLiteral("com.tarnu.app"), QStringLiteral("Tarnu"), appPath});
  testing::runUntil([&] { return controller->state().status != AutoLaunchStatus::loading; }, 30s);
  return controller;
}

TEST(AutoLaunchTest, AnEntryTheDesktopAcceptsAndThatStartsThePathInTheBackground) {
  ConfigHome home;
  const QString app = home.dir.filePath(QStringLiteral("my apps/100% tarnu\\bin"));
  auto controller = controllerFor(app, DesktopAutoLaunchPlatform::linuxDesktop);
  EXPECT_EQ(controller->state(), (AutoLaunchState{AutoLaunchStatus::disabled, false}));
  EXPECT_TRUE(testing::awaitTask(controller->setEnabled(true)));
  EXPECT_EQ(controller->state(), (AutoLaunchState{AutoLaunchStatus::enabled, false}));
  const QString entry = home.dir.filePath(QStringLiteral("autostart/com.tarnu.app.desktop"));
  ASSERT_TRUE(QFile::exists(entry));

  QProcess validate;
  validate.start(QStringLiteral("desktop-file-validate"), {entry});
  ASSERT_TRUE(validate.waitForFinished(30000));
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
  // The Exec value as a launcher reads it: string escapes, then quoting, then "%%".
  QProcess parse;
  parse.start(QStringLiteral("python3"),
              {QStringLiteral("-c"),
               QString::fromLatin1(R"PY(import sys, shlex
line = [l for l in open(sys.argv[1]) if l.startswith('Exec=')][0][5:].rstrip('\n')
out, i = '', 0
while i < len(line):
    c = line[i]
    if c == '\\' and i + 1 < len(line):
        n = line[i + 1]
        out += {'s': ' ', 'n': '\n', 't': '\t', 'r': '\r', '\\': '\\'}.get(n, '\\' + n)
        i += 2
        continue
    out += c
    i += 1
print('\n'.join(a.replace('%%', '%') for a in shlex.split(out)))
)PY"),
               entry});
  ASSERT_TRUE(parse.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(parse.readAllStandardOutput()).trimmed().split(QLatin1Char('\n')),
            (QStringList{app, QStringLiteral("--background-live-watch")}));

  // A restart reads the same state; disabling removes the entry.
  auto again = controllerFor(app, DesktopAutoLaunchPlatform::linuxDesktop);
  EXPECT_EQ(again->state().status, AutoLaunchStatus::enabled);
  EXPECT_TRUE(testing::awaitTask(again->setEnabled(false)));
  EXPECT_FALSE(QFile::exists(entry));
  EXPECT_EQ(controllerFor(app, DesktopAutoLaunchPlatform::linuxDesktop)->state().status, AutoLaunchStatus::disabled);

  // An entry written by hand is not ours until enabled again.
  QDir().mkpath(QFileInfo(entry).absolutePath());
  QFile hand(entry);
  ASSERT_TRUE(hand.open(QIODevice::WriteOnly));
  hand.write("[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n");
  hand.close();
  EXPECT_EQ(controllerFor(app, DesktopAutoLaunchPlatform::linuxDesktop)->state().status, AutoLaunchStatus::disabled);
}

TEST(AutoLaunchTest, RefusalsAndUnavailableStates) {
  ConfigHome home;
  // Unsupported: unavailable at once, and no change is tried.
  auto unsupported = controllerFor(QStringLiteral("/usr/bin/tarnu"), DesktopAutoLaunchPlatform::unsupported);
  EXPECT_EQ(unsupported->state().status, AutoLaunchStatus::unavailable);
  EXPECT_FALSE(testing::awaitTask(unsupported->setEnabled(true)));
  // A relative path cannot be registered.
  auto relative = controllerFor(QStringLiteral("bin/tarnu"), DesktopAutoLaunchPlatform::linuxDesktop);
  EXPECT_EQ(relative->state().status, AutoLaunchStatus::unavailable);
  // A folder that cannot be written ends unavailable rather than claiming success (a file stands
  // where the folder would be: read-only folders do not stop a test run as root).
  QFile blocker(home.dir.filePath(QStringLiteral("autostart")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto blocked = controllerFor(QStringLiteral("/usr/bin/tarnu"), DesktopAutoLaunchPlatform::linuxDesktop);
  EXPECT_EQ(blocked->state().status, AutoLaunchStatus::disabled);
  EXPECT_FALSE(testing::awaitTask(blocked->setEnabled(true)));
  EXPECT_EQ(blocked->state().status, AutoLaunchStatus::unavailable);
  EXPECT_EQ(currentDesktopAutoLaunchPlatform(), DesktopAutoLaunchPlatform::unsupported);
}

TEST(AutoLaunchTest, ExecTokensIdentifiersAndNames) {
  EXPECT_EQ(LinuxXdgAutoLauncher::escapeExecToken(QStringLiteral("/opt/my app")), QStringLiteral("\"/opt/my app\""));
  EXPECT_EQ(LinuxXdgAutoLauncher::escapeExecToken(QStringLiteral("/opt/100%")), QStringLiteral("/opt/100%%"));
  EXPECT_THROW(LinuxXdgAutoLauncher::escapeExecToken(QStringLiteral("/opt/a\nb")), AutoLaunchArgumentError);
  EXPECT_EQ(autoLaunchSafeIdentifier(QStringLiteral(" com.tarnu app ")), QStringLiteral("com.tarnu-app"));
  EXPECT_THROW(autoLaunchSafeIdentifier(QStringLiteral("   ")), AutoLaunchArgumentError);
  const QString entry = LinuxXdgAutoLauncher::buildDesktopEntry(QStringLiteral("Tar\tnu"), {QStringLiteral("--background-live-watch")},
                                                                QStringLiteral("/opt/a\\b c"));
  EXPECT_TRUE(entry.contains(QStringLiteral("\nName=Tar\\tnu\n")));
  EXPECT_TRUE(entry.contains(QStringLiteral("\nComment=Start Tar\\tnu for scheduled livestream monitoring\n")));
  // The backslash inside the quoted path is written as four.
  EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/opt/a\\\\\\\\b c\" --background-live-watch\n")));
}

}  // namespace
}  // namespace app::capture
