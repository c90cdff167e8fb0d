// The engine with real pages from loopback: one engine and profile for the whole suite (the web
// engine takes long to start), a controller per test.

#include "app/host/web/web_engine.h"
#include "support/quiet_stand_ins.h"

#include "app/di/app_container.h"
#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "app/wiring/browser_download_wiring.h"
#include "app/wiring/support_wiring.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/support/ui/failure_entry.h"
#include "features/support/ui/support_screen.h"
#include "l10n/app_localizations.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_constants.h"
#include "app/wiring/download_starter_ports.h"
#include "app/wiring/browser_media_agent_wiring.h"
#include "features/browser/ui/agent/browser_media_agent_coordinator.h"
#include "core/config/brand_config.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/tools/tool_source_preferences.h"
#include "core/tools/binary_manager.h"
#include "features/browser/domain/entities/browser_download_target.h"
#include "features/browser/data/browser_history_service.h"
#include "features/browser/ui/browser_download_flow.h"
#include "features/browser/ui/browser_toolbar.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/capture/media_sniff_rows.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/capture/media_sniff_panel.h"
#include "features/browser/ui/capture/browser_capture_coordinator.h"
#include "features/browser/ui/browser_session.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/settings/settings_test_support.h"
#include "features/intake/road_test_support.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/media_clips.h"
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include "app/host/web/cookie_plugin.h"
#include "features/browser/domain/services/cookie_inspector_service.h"
#include "features/browser/services/platform_cookies.h"
#include "features/browser/services/webview_cookie_snapshot_service.h"
#include "features/browser/ui/platform_login_dialog.h"
#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/browser/domain/capture/media_interceptor_service.h"
#include "features/browser/domain/capture/page_video_scanner.h"
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include "app/host/web/web_engine_page.h"
#include "app/host/web/web_engine_view_controller.h"
#include "app/host/web/web_test_support.h"
#include "app/host/web/web_view_media_agent_plugin.h"
#include "core/desktop/host_channel.h"
#include "features/browser/ui/browser_find_in_page.h"
#include "features/browser/ui/javascript_dialog_presenter.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "features/browser/services/youtube_webview_snapshot_service.h"
#include "support/test_certificates.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslCertificate>
#include <QtCore/QCryptographicHash>

#include <QCoro/QCoroTask>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkCookie>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtCore/QUuid>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineWidgets/QWebEngineView>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>

namespace app::host::web {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;
using app::testing::runFor;
using app::testing::runUntil;
using browser::AppWebViewController;
using browser::AppWebViewOptions;
using browser::WebViewNavigationCallbacks;

// The two link ids are handles for clickElement: "next" leads to a page that loads, "mail" to a
// scheme the desktop would open. The title is what tests compare with getTitle to tell that this
// page is still, or again, the one shown.
constexpr char kArticle[] = R"(<!doctype html><html><head><title>Loopback article</title></head>
<body><p>An article.</p><a id="next" href="/second">next</a><a id="mail" href="mailto:someone@example.com">mail</a></body></html>)";
constexpr char kSecond[] = R"(<!doctype html><html><head><title>Second page</title></head><body>second</body></html>)";
// An alert blocks the script until it is answered, so the title changes only after the fifth call
// has returned. Seeing "alerts done" therefore proves that the alerts which were not shown were
// answered too, and did not hang the page.
constexpr char kAlerts[] = R"(<!doctype html><html><head><title>alerts</title></head><body><script>
  for (var i = 0; i < 5; i++) alert('alert ' + i);
  document.title = 'alerts done';
</script></body></html>)";
// The %1 is filled with the second server's base address, so the child frame is of another origin
// than the page. The script in the head notes what the page's world sees before the body is
// parsed, the earliest moment the page could catch a leaked object. The text passes through
// QString::arg, so a further %1 in it would be replaced as well.
constexpr char kChannelPage[] = R"(<!doctype html><html><head><title>channels</title><script>
  document.documentElement.dataset.pageSees = typeof window.qt + ',' + typeof window.webkit + ',' + typeof window.probe;
</script></head><body><iframe src="%1/child"></iframe></body></html>)";
// Both servers serve this page: under the first it is a frame of the page's own origin, under the
// second a cross-origin one.
constexpr char kChildPage[] = R"(<!doctype html><html><body>child</body></html>)";
// One load of this page gives three kinds of request: the main document, a frame's document and a
// media file. The preload attribute makes the engine ask for the clip without a play call.
constexpr char kMediaPage[] = R"(<!doctype html><html><head><title>media</title></head>
<body><iframe src="/child"></iframe><video src="/clip.mp4" preload="auto"></video></body></html>)";
// The window is asked for while the page is being parsed, with no click, so the test needs no
// simulated input to get its pop-up request.
constexpr char kPopupPage[] = R"(<!doctype html><html><head><title>popups</title></head><body><script>
  window.openedSame = window.open('/second') !== null;
</script></body></html>)";

// Browsers grant requestFullscreen only after a user's gesture, hence a button large enough to be
// clicked. The raw string has the delimiter HTML because the onclick text contains a closing
// bracket followed by a quote, which would end a plain raw string early.
constexpr char kFullScreenPage[] = R"HTML(<!doctype html><html><head><title>full screen</title></head><body>
<button id="go" style="width:200px;height:80px" onclick="document.documentElement.requestFullscreen()">go</button></body></html>)HTML";

// Text to find, with the page's own globals broken: the find scripts run in a world of their own.
constexpr char kFindPage[] = R"HTML(<!doctype html><html><head><title>find</title>
<style>.ab { color: red }</style><script>var inScript = 'ab ab'; window.RegExp = function () { throw new Error('no'); };
document.querySelectorAll = function () { return []; };</script></head>
<body><p>ab Ab AB</p><p>a.b axb</p><div hidden>ab</div><p>it's "here"</p></body></html>)HTML";
// The fields are filled in already, so a test can sign in with a bare submit call. The action
// "/session" appears once in the text, which lets the suite setup derive the variant without a
// session cookie by replacing that one string.
constexpr char kSignInForm[] = R"(<!doctype html><html><head><title>sign in</title></head><body>
<form method="post" action="/session"><input name="user" value="me"><input type="password" name="password" value="pw"></form></body></html>)";

// Posts from every frame's isolated world once its document is there.
constexpr char kProbeScript[] = R"(
  document.addEventListener('DOMContentLoaded', function () {
    window.webkit.messageHandlers.probe.postMessage((window === window.top ? 'top:' : 'frame:') + location.port);
  });
)";

// Fixture with two lifetimes. The static members, engine, messenger, folder and servers, last for
// a whole suite, so cookies, recorded requests and server behaviours carry over from one test to
// the next; a test that counts them clears or resets them first. Controllers and their windows
// belong to a single test and go in TearDown.
class WebEngineTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once for the suite of each fixture class, and the fixtures derived from
  // this one inherit it. A derived suite thus gets an engine and servers of its own, created here
  // after the previous suite's TearDownTestSuite deleted the last ones.
  static void SetUpTestSuite() {
    // The profile and the cache live in a temporary folder, so no cookie or history of an earlier
    // run can turn up in a test. The folder must outlast the engine that writes to it.
    folder_ = new QTemporaryDir();
    messenger_ = new desktop::HostMessenger();
    browser::BrowserEngineSetup setup;
    setup.storageFolder = folder_->filePath(QStringLiteral("profile"));
    setup.cacheFolder = folder_->filePath(QStringLiteral("cache"));
    setup.messenger = messenger_;
    // Channel names are this prefix, a slash and the channel's own name; tests that ask the
    // messenger for "test.app/native_cookies" depend on the same spelling.
    setup.channelPrefix = QStringLiteral("test.app");
    // A short hang threshold keeps the stalled page's test short; the rule is the same.
    engine_ = new WebEngine(setup, 3s);
    // Two servers on one host differ by port. That makes them different origins for scripts and
    // frames, while cookies, which are kept by host and not by port, are shared between them.
    site_ = new app::testing::LoopbackHttpServer();
    other_ = new app::testing::LoopbackHttpServer();
    // The pair of cookies tells the two ways of reading apart: a script in the page can see
    // "plain" only, while a read of the profile's store must return "secret" as well, with its
    // HttpOnly flag set.
    site_->setBehavior(QStringLiteral("/"), {.body = QByteArray(kArticle),
                                             .contentType = "text/html",
                                             .setCookies = {"plain=visible; Path=/", "secret=hidden; Path=/; HttpOnly"}});
    site_->addBody(QStringLiteral("/second"), kSecond, "text/html");
    site_->addBody(QStringLiteral("/alerts"), kAlerts, "text/html");
    site_->addBody(QStringLiteral("/channels"), QString::fromLatin1(kChannelPage).arg(other_->baseUrl()).toUtf8(), "text/html");
    site_->addBody(QStringLiteral("/child"), kChildPage, "text/html");
    site_->addBody(QStringLiteral("/media"), kMediaPage, "text/html");
    // Zero bytes do not make a playable clip, but the tests that use this path look only at the
    // request for it, not at playback.
    site_->addBody(QStringLiteral("/clip.mp4"), QByteArray(2048, '\0'), "video/mp4");
    site_->addBody(QStringLiteral("/popups"), kPopupPage, "text/html");
    site_->addBody(QStringLiteral("/fullscreen"), kFullScreenPage, "text/html");
    site_->addBody(QStringLiteral("/find"), kFindPage, "text/html");
    // The document begins with a title and then 8192 spaces, and the stall set on the next line
    // keeps it from completing. Tests use it as a page whose load starts but does not finish by
    // itself.
    site_->addBody(QStringLiteral("/stalled"), "<!doctype html><html><head><title>stalled</title>" + QByteArray(8192, ' '), "text/html");
    site_->setStall(QStringLiteral("/stalled"), 16);
    other_->addBody(QStringLiteral("/child"), kChildPage, "text/html");
    // A sign-in road whose addresses hold the platform's page markers in their paths.
    site_->addBody(QStringLiteral("/instagram.com/accounts/login"), kSignInForm, "text/html");
    // The sign-in answers with a redirect and sets both cookies. The plain variant further down
    // differs in one thing, the absence of "sessionid", so a dialog that fails there can have
    // failed for that cookie alone.
    site_->setBehavior(QStringLiteral("/session"), {.redirect = app::testing::HttpRedirect{QStringLiteral("/instagram.com/explore")},
                                                    .setCookies = {"sessionid=s3cr3t; Path=/; HttpOnly", "csrftoken=c; Path=/"}});
    // The replacement turns the form's action into "/session-plain", which is the whole difference
    // from the other login page.
    site_->addBody(QStringLiteral("/instagram.com/accounts/login-plain"),
                   QByteArray(kSignInForm).replace("/session", "/session-plain"), "text/html");
    site_->setBehavior(QStringLiteral("/session-plain"),
                       {.redirect = app::testing::HttpRedirect{QStringLiteral("/instagram.com/explore")},
                        .setCookies = {"csrftoken=c; Path=/"}});
    site_->addBody(QStringLiteral("/instagram.com/explore"), kSecond, "text/html");
  }
  // Deletes in reverse order of dependence: the engine holds a pointer to the messenger and paths
  // in the folder, so it goes first, and the folder, whose destructor removes the files, goes
  // last.
  static void TearDownTestSuite() {
    delete engine_;
    delete messenger_;
    site_->stop();
    other_->stop();
    delete site_;
    delete other_;
    delete folder_;
  }

  // Destroying a window also destroys the page widget parented to it, so the widgets are gone
  // before the controllers that built them. The breadcrumb sink is shared by the whole process and
  // some tests fill it with lambdas that refer to their own locals, so it is emptied for the next
  // test.
  void TearDown() override {
    for (auto& window : windows_) window.reset();
    controllers_.clear();
    browser::setWebViewBreadcrumbSink({});
  }

  // A controller shown in a window of its own, as a tab would show it.
  AppWebViewController& open(WebViewNavigationCallbacks callbacks, const QString& url, AppWebViewOptions options = {}) {
    // The controller gets its callbacks, address and options at construction, because options such
    // as frame scripts have to be in place before the first document is created.
    controllers_.push_back(engine_->controllerFactory()(std::move(callbacks), url, std::move(options)));
    // The reference points at the object behind the unique_ptr, not at the vector's slot. It stays
    // valid when the vector grows, which matters because the pop-up test calls open again from
    // inside a callback while earlier references are in use.
    AppWebViewController& controller = *controllers_.back();
    auto window = std::make_unique<QWidget>();
    QWidget* page = controller.buildWidget(QStringLiteral("page"));
    // The window becomes the widget's Qt parent and so its owner. The vector keeps the window, and
    // windows_.back() is the window of the controller opened last, which the hidden-page test
    // relies on.
    page->setParent(window.get());
    page->resize(800, 600);
    window->resize(800, 600);
    window->show();
    windows_.push_back(std::move(window));
    return controller;
  }

  // A cast of a reference throws std::bad_cast when the controller is of another type, so a wrong
  // factory ends the test here instead of giving a bad pointer further on.
  static WebEngineViewController& ours(AppWebViewController& controller) {
    return dynamic_cast<WebEngineViewController&>(controller);
  }
  // Runs the script in the chosen JavaScript world and hands back the value of its last
  // expression. The worlds share the document but not their globals: a value left in the page's
  // world is read with the default, an object of the app's scripts with kMediaAgentWorldId.
  static QVariant inPage(AppWebViewController& controller, const QString& script, quint32 world = QWebEngineScript::MainWorld) {
    return runScript(*ours(controller).page(), script, world);
  }

  // A click on the element, as a user's: what needs a user's gesture follows.
  static void clickElement(AppWebViewController& controller, const QString& id) {
    // Asks the page for the middle of the element's box and uses those numbers as widget
    // coordinates, which fits as long as the page is neither zoomed nor scrolled out of view. For
    // an unknown id the script throws, the list comes back empty and the size check stops this
    // helper; the calling test itself goes on, as ASSERT returns from the function it is in.
    const QVariantList box = inPage(controller, QStringLiteral("(function () { var r = document.getElementById('%1').getBoundingClientRect();"
                                                               " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                                    .arg(id))
                                 .toList();
    ASSERT_EQ(box.size(), 2);
    // QWebEngineView takes its input through a child widget that it names as focus proxy. A click
    // sent to the view itself would not reach the page.
    QWidget* target = ours(controller).view()->focusProxy();
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(box.at(0).toInt(), box.at(1).toInt()));
  }

  static QTemporaryDir* folder_;
  static desktop::HostMessenger* messenger_;
  static WebEngine* engine_;
  static app::testing::LoopbackHttpServer* site_;
  static app::testing::LoopbackHttpServer* other_;
  // Owns the controllers in the order they were opened, so back() is the newest, for example the
  // one a pop-up got.
  std::vector<std::unique_ptr<AppWebViewController>> controllers_;
  std::vector<std::unique_ptr<QWidget>> windows_;
};

// The static members start as null and get their objects in SetUpTestSuite, not during static
// initialisation, when no QApplication exists yet for widgets or the web engine.
QTemporaryDir* WebEngineTest::folder_ = nullptr;
desktop::HostMessenger* WebEngineTest::messenger_ = nullptr;
WebEngine* WebEngineTest::engine_ = nullptr;
app::testing::LoopbackHttpServer* WebEngineTest::site_ = nullptr;
app::testing::LoopbackHttpServer* WebEngineTest::other_ = nullptr;

// What the callbacks saw, in order.
struct Seen {
  // Entries are a word and the path alone, such as "finished /second". Leaving out host and port
  // keeps them comparable, since the server's port differs from run to run.
  QStringList events;
  int lastProgress = -1;
  // Counts page-finished calls. Tests use it as a step counter: they start a load and wait for the
  // next number before they read a title or an address.
  int finished = 0;
  // The lambdas keep a pointer to this object, so it must stay at its place and be alive for as
  // long as the controller may still report. The tests declare it before they open the page.
  WebViewNavigationCallbacks callbacks() {
    WebViewNavigationCallbacks callbacks;
    callbacks.onPageStarted = [this](const QString& url) { events.append(QStringLiteral("started ") + QUrl(url).path()); };
    callbacks.onProgress = [this](int progress) { lastProgress = progress; };
    callbacks.onPageFinished = [this](const QString& url) {
      events.append(QStringLiteral("finished ") + QUrl(url).path());
      ++finished;
    };
    callbacks.onWebResourceError = [this](const browser::WebViewResourceError& error) {
      events.append(QStringLiteral("error ") + QUrl(error.url.value_or(QString())).path());
    };
    return callbacks;
  }
};

// Loads run asynchronously, so every step waits for the finished count it should lead to: 1 for
// the first page, 2 for the second, 3 after going back, 4 after going forward, 5 after the reload
// and 6 for the load that is stopped. Reading the title earlier could still give the previous
// page's.
TEST_F(WebEngineTest, ATypedLoopbackAddressLoadsAndNavigatesBackForwardReloadAndStop) {
  Seen seen;
  AppWebViewController& page = open(seen.callbacks(), site_->url(QStringLiteral("/")));
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  EXPECT_EQ(page.getTitle(), QStringLiteral("Loopback article"));
  EXPECT_EQ(page.currentUrl(), site_->url(QStringLiteral("/")));
  EXPECT_EQ(seen.lastProgress, 100);
  // The whole list is compared, not just its end, so a second start or finish for a single load
  // would be caught here.
  EXPECT_EQ(seen.events, (QStringList{QStringLiteral("started /"), QStringLiteral("finished /")}));
  EXPECT_FALSE(page.canGoBack());
  EXPECT_EQ(awaitTask(page.runJavaScriptReturningResult(QStringLiteral("document.querySelector('p').textContent"))),
            QStringLiteral("An article."));

  awaitTask(page.loadUrl(site_->url(QStringLiteral("/second"))));
  ASSERT_TRUE(runUntil([&] { return seen.finished == 2; }, 30s));
  EXPECT_EQ(page.getTitle(), QStringLiteral("Second page"));
  ASSERT_TRUE(page.canGoBack());

  page.goBack();
  ASSERT_TRUE(runUntil([&] { return seen.finished == 3; }, 30s));
  EXPECT_EQ(page.getTitle(), QStringLiteral("Loopback article"));
  EXPECT_TRUE(page.canGoForward());
  page.goForward();
  ASSERT_TRUE(runUntil([&] { return seen.finished == 4; }, 30s));
  EXPECT_EQ(page.getTitle(), QStringLiteral("Second page"));

  awaitTask(page.reload());
  ASSERT_TRUE(runUntil([&] { return seen.finished == 5; }, 30s));
  EXPECT_EQ(seen.events.last(), QStringLiteral("finished /second"));

  // Stopping a page that never arrives ends its load.
  awaitTask(page.loadUrl(site_->url(QStringLiteral("/stalled"))));
  // The stop waits for the start to be reported; sent earlier, it could come before there was a
  // load to end. The stopped load still counts as finished, which is how a loading indicator gets
  // to switch off.
  ASSERT_TRUE(runUntil([&] { return seen.events.last() == QStringLiteral("started /stalled"); }, 30s));
  awaitTask(page.stopLoading());
  ASSERT_TRUE(runUntil([&] { return seen.finished == 6; }, 30s));
}

// The suite's engine has a hang threshold of 3 seconds. The test waits for the one breadcrumb of
// the stalled page, then shows that it does not repeat and that a page which finishes in time
// leaves none.
TEST_F(WebEngineTest, AStalledPageGivesOneHangBreadcrumbAndANewStartCancelsTheWatch) {
  QList<std::pair<QString, QVariantMap>> crumbs;
  browser::setWebViewBreadcrumbSink([&crumbs](const QString& message, const QVariantMap& data) { crumbs.append({message, data}); });
  Seen seen;
  AppWebViewController& page = open(seen.callbacks(), site_->url(QStringLiteral("/stalled?token=secret")));
  auto hangs = [&crumbs] {
    return std::count_if(crumbs.cbegin(), crumbs.cend(), [](const auto& crumb) { return crumb.first == QStringLiteral("webview.load_hang"); });
  };
  // The lambda after the stream operator is called at once, but GoogleTest evaluates that part
  // only when the check fails. The list of breadcrumbs is thus built for the failure message
  // alone.
  ASSERT_TRUE(runUntil([&] { return hangs() == 1; }, 30s)) << [&] {
    QStringList names;
    for (const auto& crumb : crumbs) names.append(crumb.first + QLatin1Char(' ') + crumb.second.value(QStringLiteral("url")).toString());
    return names.join(QLatin1Char(',')).toStdString();
  }();
  // The iterator can be read directly because the check above has established that one such
  // breadcrumb exists. The result is a copy, so later additions to the list do not affect it.
  const auto hang = *std::find_if(crumbs.cbegin(), crumbs.cend(),
                                  [](const auto& crumb) { return crumb.first == QStringLiteral("webview.load_hang"); });
  // The breadcrumb names the site, never the path or query.
  EXPECT_EQ(hang.second.value(QStringLiteral("url")), site_->baseUrl() + QStringLiteral("/"));
  // The same 3 that the suite setup gave the engine; the two have to be changed together.
  EXPECT_EQ(hang.second.value(QStringLiteral("threshold_s")), 3);
  runFor(1s);
  EXPECT_EQ(hangs(), 1) << "the watch fires once per page";

  // A page that starts and finishes within the threshold gives none.
  awaitTask(page.loadUrl(site_->url(QStringLiteral("/second"))));
  // The count is tested with "at least", as the stalled load that this navigation replaces may or
  // may not report a finish of its own. The title is what tells that the new page is there.
  ASSERT_TRUE(runUntil([&] { return seen.finished >= 1 && page.getTitle() == QStringLiteral("Second page"); }, 30s));
  // Four seconds are longer than the threshold of three, so a watch left running from the start of
  // this page would have fired by now and raised the count to 2.
  runFor(4s);
  EXPECT_EQ(hangs(), 1);
}

// Closes every page dialog as it opens, counting them.
struct DialogCloser {
  int shown = 0;
  // A page's alert or confirm keeps the page waiting until someone answers. The timer fires from
  // the event loop that runs meanwhile and presses OK, which lets a test open dialogs without
  // blocking itself.
  QTimer timer;
  DialogCloser() {
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<browser::PageDialog*>(widget);
        // A dialog that was clicked may still be visible at the next tick 20 ms later. The
        // property set on it keeps it from being counted or clicked a second time.
        if (dialog == nullptr || !dialog->isVisible() || dialog->property("counted").toBool()) continue;
        dialog->setProperty("counted", true);
        ++shown;
        // OK makes a confirm return true. That is how a test can tell a dialog that was shown from
        // one that was answered with false unseen.
        dialog->okButton()->click();
      }
    });
    timer.start();
  }
};

// The page calls alert five times in a row. Three are counted by the closer, the other two are
// answered without a dialog, and the page is then marked as suppressed until it navigates.
TEST_F(WebEngineTest, FiveAlertsInOneSecondShowThreeThenSilenceUntilTheNextNavigation) {
  DialogCloser closer;
  Seen seen;
  AppWebViewController& page = open(seen.callbacks(), site_->url(QStringLiteral("/alerts")));
  // The page's script has run once its title says so; its load ends after that. The engine folds a
  // navigation begun while a page still loads into that load, with no start of its own, so the next
  // page goes only once this one has finished.
  ASSERT_TRUE(runUntil([&] { return page.getTitle() == QStringLiteral("alerts done") && seen.finished == 1; }, 60s))
      << seen.events.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(closer.shown, 3);
  EXPECT_TRUE(ours(page).dialogs().suppressed());

  // The next page start lifts the silence; the earlier times still count within ten seconds.
  awaitTask(page.loadUrl(site_->url(QStringLiteral("/second"))));
  ASSERT_TRUE(runUntil([&] { return page.getTitle() == QStringLiteral("Second page"); }, 30s));
  // The silence is lifted by the page's start report, which may reach the dialogs a little after
  // the title has changed, so the state is waited for and not read at once.
  EXPECT_TRUE(runUntil([&] { return !ours(page).dialogs().suppressed(); }, 10s))
      << seen.events.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(closer.shown, 3);
}

// A confirm from a page in a hidden window must not pop up over something else, so it is answered
// false. The second half shows the page again and gets true with one dialog counted, which proves
// that the first answer left no suppression behind.
TEST_F(WebEngineTest, AHiddenPagesConfirmAnswersFalseWithoutSilencingIt) {
  DialogCloser closer;
  Seen seen;
  AppWebViewController& page = open(seen.callbacks(), site_->url(QStringLiteral("/second")));
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  windows_.back()->hide();
  // String() turns the boolean into text, so the comparison cannot be met by an empty result that
  // merely converts to false.
  EXPECT_EQ(inPage(page, QStringLiteral("String(confirm('go on?'))")), QStringLiteral("false"));
  EXPECT_EQ(closer.shown, 0);
  EXPECT_FALSE(ours(page).dialogs().suppressed());
  windows_.back()->show();
  EXPECT_EQ(inPage(page, QStringLiteral("String(confirm('go on?'))")), QStringLiteral("true"));
  EXPECT_EQ(closer.shown, 1);
}

// The frame comes from the second server and therefore has another origin. The probe script posts
// from the app's isolated world in both frames, and the test then checks from three sides that the
// page's world has no share in this: at load, later, and by a forged post.
TEST_F(WebEngineTest, IsolatedWorldPostsReachTheAppAlsoFromACrossOriginFrameAndThePageSeesNoBridge) {
  Seen seen;
  AppWebViewOptions options;
  // Frame scripts are passed with the options because they run when a document is created; handed
  // over after the load began, they could miss the first documents.
  options.subframeScripts = {QString::fromLatin1(kProbeScript)};
  AppWebViewController& page = open(seen.callbacks(), site_->url(QStringLiteral("/channels")), options);
  QStringList posts;
  page.addJavaScriptChannel(QStringLiteral("probe"), [&posts](const QString& body) { posts.append(body); });
  // A second handler of the same name is never called.
  page.addJavaScriptChannel(QStringLiteral("probe"), [&posts](const QString&) { posts.append(QStringLiteral("second handler")); });
  ASSERT_TRUE(runUntil([&] { return posts.size() >= 2; }, 20s)) << posts.join(QLatin1Char(',')).toStdString() << " state "
      << inPage(page, QStringLiteral("typeof qt + ',' + typeof QWebChannel + ',' + typeof window.__appBridge + ',' + (window.__appBridge && window.__appBridge.bridge) + ',' + (window.__appBridge && window.__appBridge.pending.length) + ',' + typeof window.webkit"), kMediaAgentWorldId).toString().toStdString();
  // Negative checks need time for the unwanted to happen. The pause lets a call to the second
  // handler arrive before the list is examined.
  runFor(300ms);
  // The probe posts the port it runs on, so the two entries tell which server's document each post
  // came from: "top:" with the first server's port, "frame:" with the second's.
  EXPECT_TRUE(posts.contains(QStringLiteral("top:%1").arg(site_->port())));
  EXPECT_TRUE(posts.contains(QStringLiteral("frame:%1").arg(other_->port())));
  EXPECT_FALSE(posts.contains(QStringLiteral("second handler")));

  // The page's own world finds neither the transport nor the handlers, at load or later.
  EXPECT_EQ(inPage(page, QStringLiteral("document.documentElement.dataset.pageSees")),
            QStringLiteral("undefined,undefined,undefined"));
  EXPECT_EQ(inPage(page, QStringLiteral("typeof qt + ',' + typeof webkit + ',' + typeof probe")),
            QStringLiteral("undefined,undefined,undefined"));
  // A forgery in the page's world reaches nothing.
  const qsizetype before = posts.size();
  // In the page's world window.webkit does not exist, so the expression throws and the catch
  // swallows it; the trailing string merely gives the script a value. What counts is that the
  // number of posts stays the same afterwards.
  inPage(page, QStringLiteral("try { window.webkit.messageHandlers.probe.postMessage('forged'); } catch (e) {} 'done'"));
  runFor(300ms);
  EXPECT_EQ(posts.size(), before);
  // A channel added once the page is up reaches the page at once.
  QStringList late;
  page.addJavaScriptChannel(QStringLiteral("late"), [&late](const QString& body) { late.append(body); });
  inPage(page, QStringLiteral("window.webkit.messageHandlers.late.postMessage('now'); 'ok'"), kMediaAgentWorldId);
  ASSERT_TRUE(runUntil([&] { return !late.isEmpty(); }, 10s));
  EXPECT_EQ(late, QStringList{QStringLiteral("now")});
  // The isolated world has them.
  EXPECT_EQ(inPage(page, QStringLiteral("typeof window.webkit.messageHandlers.probe.postMessage + ',' + typeof window.probe"),
                   kMediaAgentWorldId),
            QStringLiteral("function,object"));
}

// Covers the road from a Set-Cookie header through the profile's store and the cookie plugin to a
// reply on the messenger, the way the app's own code asks for it.
TEST_F(WebEngineTest, AnHttpOnlyCookieSetByALoopbackPageComesBackOverTheAppsMessenger) {
  Seen seen;
  open(seen.callbacks(), site_->url(QStringLiteral("/")));
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  desktop::MethodChannel& channel = messenger_->channel(QStringLiteral("test.app/native_cookies"));
  QVariantList cookies;
  // The store learns of cookies asynchronously, so a question asked right after the load may be
  // answered too early. The predicate repeats the whole question and waits for its reply inside,
  // until both cookies are in the answer.
  ASSERT_TRUE(runUntil(
      [&] {
        std::optional<desktop::MethodReply> reply;
        channel.invokeOnHost(QStringLiteral("getCookiesForDomain"), QVariantMap{{QStringLiteral("domain"), QStringLiteral("127.0.0.1")}},
                             [&reply](const desktop::MethodReply& answer) { reply = answer; });
        if (!runUntil([&] { return reply.has_value(); }, 10s)) return false;
        cookies = reply->value.toList();
        return cookies.size() >= 2;
      },
      30s));
  // Starts as false and is set only when a cookie named "secret" is found, so the check after the
  // loop fails as well when that cookie is absent from the reply.
  bool httpOnly = false;
  for (const QVariant& cookie : cookies) {
    const QVariantMap map = cookie.toMap();
    if (map.value(QStringLiteral("name")) == QStringLiteral("secret")) {
      httpOnly = map.value(QStringLiteral("isHttpOnly")).toBool();
      EXPECT_EQ(map.value(QStringLiteral("value")), QStringLiteral("hidden"));
    }
  }
  EXPECT_TRUE(httpOnly);
  // The media agent's channel is bound on the same messenger.
  std::optional<desktop::MethodReply> agentReply;
  messenger_->channel(QStringLiteral("test.app/macos_webview_media_agent"))
      .invokeOnHost(QStringLiteral("attach"), QVariantMap{}, [&agentReply](const desktop::MethodReply& answer) { agentReply = answer; });
  ASSERT_TRUE(runUntil([&] { return agentReply.has_value(); }, 10s));
  // An attach call without arguments is a harmless way to see that a handler is bound: the handler
  // itself answers with an argument error, and no agent is attached to a page.
  EXPECT_EQ(agentReply->code, QStringLiteral("INVALID_ARGS"));
}

// Refusals happen at two levels. Addresses with a scheme the browser does not open are stopped
// before the creator's callback hears of them; an ordinary address reaches the callback, which may
// still say no, as it does here for "/second".
TEST_F(WebEngineTest, ScriptFileAndBrowserAddressesAndDesktopSchemesAreNeverLoaded) {
  QStringList refused;
  browser::setWebViewBreadcrumbSink([&refused](const QString& message, const QVariantMap& data) {
    if (message == QStringLiteral("webview.navigation_refused")) refused.append(data.value(QStringLiteral("url")).toString());
  });
  Seen seen;
  QStringList asked;
  WebViewNavigationCallbacks callbacks = seen.callbacks();
  // Returning false refuses the navigation. An empty optional leaves the decision to the default,
  // under which the first page loads.
  callbacks.onNavigationRequest = [&asked](const QString& url, bool) -> std::optional<bool> {
    asked.append(url);
    if (QUrl(url).path() == QStringLiteral("/second")) return false;
    return std::nullopt;
  };
  AppWebViewController& page = open(std::move(callbacks), site_->url(QStringLiteral("/")));
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  // The script address would set the title to "ran" if it were executed. That the title is
  // unchanged at the end covers this case, and the unchanged address covers the other three.
  for (const QString& address : {QStringLiteral("javascript:document.title='ran'"), QStringLiteral("file:///etc/passwd"),
                                 QStringLiteral("chrome://version"), QStringLiteral("mailto:someone@example.com")}) {
    awaitTask(page.loadUrl(address));
  }
  // A link to a desktop scheme and a link the creator refuses, clicked as a user would.
  for (const QString& link : {QStringLiteral("mail"), QStringLiteral("next")}) {
    clickElement(page, link);
    runFor(500ms);
  }
  runFor(1500ms);
  EXPECT_EQ(page.getTitle(), QStringLiteral("Loopback article"));
  EXPECT_EQ(page.currentUrl(), site_->url(QStringLiteral("/")));
  EXPECT_TRUE(asked.contains(site_->url(QStringLiteral("/second"))));
  // The creator saw the request for the second page but none for the mail link. Together with the
  // breadcrumb below, this places the refusal of the mail link before the callback.
  for (const QString& url : asked) EXPECT_FALSE(url.startsWith(QStringLiteral("mailto:"))) << "refused before the creator";
  // The engine asked for the mail link and was refused: it never reaches the desktop.
  EXPECT_TRUE(refused.contains(QStringLiteral("mailto:<redacted>"))) << refused.join(QLatin1Char(',')).toStdString() << " asked "  << asked.join(QLatin1Char(',')).toStdString();
}

// The request observer is there to watch, not to intervene. The test reads what it recorded for a
// document, a frame and a clip, and then asks the server whether the clip's request really went
// out.
TEST_F(WebEngineTest, TheObserverKeepsThePagesDocumentsAndMediaRequestsUnchanged) {
  Seen seen;
  AppWebViewController& page = open(seen.callbacks(), site_->url(QStringLiteral("/media")));
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  QList<browser::WebPageRequest> requests;
  ASSERT_TRUE(runUntil(
      [&] {
        // The list is fetched anew on each poll and left in the outer variable, so the checks
        // below work on the snapshot in which the clip first appeared.
        requests = engine_->recentRequests(page);
        return std::any_of(requests.cbegin(), requests.cend(), [](const auto& r) { return r.url.path() == QStringLiteral("/clip.mp4"); });
      },
      30s));
  // Expects the path to be in the snapshot, as it reads the iterator without comparing it with the
  // end. The clip has just been waited for, and the two documents were requested before the page
  // could finish loading.
  auto find = [&requests](const QString& path) {
    return *std::find_if(requests.cbegin(), requests.cend(), [&path](const auto& r) { return r.url.path() == path; });
  };
  const browser::WebPageRequest main = find(QStringLiteral("/media"));
  EXPECT_TRUE(main.isDocument);
  EXPECT_EQ(main.resourceType, QStringLiteral("mainFrame"));
  EXPECT_EQ(main.method, QStringLiteral("GET"));
  const browser::WebPageRequest frame = find(QStringLiteral("/child"));
  EXPECT_TRUE(frame.isDocument);
  EXPECT_EQ(frame.resourceType, QStringLiteral("subFrame"));
  const browser::WebPageRequest clip = find(QStringLiteral("/clip.mp4"));
  EXPECT_FALSE(clip.isDocument);
  EXPECT_EQ(clip.resourceType, QStringLiteral("media"));
  EXPECT_EQ(clip.firstParty.host(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(clip.initiator.host(), QStringLiteral("127.0.0.1"));
  // Both servers share a host name, so the port is what shows that the request was started by a
  // document of the first server.
  EXPECT_EQ(clip.initiator.port(), site_->port());
  // The server saw the clip's request: nothing was held back.
  const QList<app::testing::RecordedRequest> served = site_->requests();
  EXPECT_TRUE(std::any_of(served.cbegin(), served.cend(),
                          [](const auto& r) { return r.path == QStringLiteral("/clip.mp4"); }));
}

// The creator answers a pop-up request with the controller that shall show it, or with null to
// refuse it. Both answers are run through the same page, with new counters for each round.
TEST_F(WebEngineTest, APopUpOpensInTheControllerItsCreatorGivesOrIsRefused) {
  for (const bool admit : {true, false}) {
    SCOPED_TRACE(admit ? "admitted" : "refused");
    Seen seen;
    Seen popupSeen;
    QStringList requested;
    AppWebViewOptions options;
    options.events.onPopupRequested = [&, admit](const browser::WebViewPopupRequest& request) -> AppWebViewController* {
      requested.append(request.url);
      if (!admit) return nullptr;
      // The new controller is opened with an empty address because the engine itself brings the
      // requested page into it. The returned pointer stays valid since the fixture owns the
      // controller until TearDown.
      return &open(popupSeen.callbacks(), QString());
    };
    open(seen.callbacks(), site_->url(QStringLiteral("/popups")), options);
    ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
    ASSERT_TRUE(runUntil([&] { return !requested.isEmpty(); }, 30s));
    EXPECT_EQ(requested, QStringList{site_->url(QStringLiteral("/second"))});
    if (admit) {
      ASSERT_TRUE(runUntil([&] { return popupSeen.finished == 1; }, 30s));
      // The controller opened last is the pop-up's, because the callback ran after the opening
      // page had been pushed to the list.
      EXPECT_EQ(controllers_.back()->getTitle(), QStringLiteral("Second page"));
    }
  }
}

// Ends the page's render process from outside, as a crash would. The creator must hear of it
// through the event, and the same controller must be able to load the page again afterwards.
TEST_F(WebEngineTest, AKilledRendererIsReportedAndReloadBringsThePageBack) {
  Seen seen;
  std::optional<QString> gone;
  AppWebViewOptions options;
  options.events.onRenderProcessGone = [&gone](const QString& status, int) { gone = status; };
  AppWebViewController& page = open(seen.callbacks(), site_->url(QStringLiteral("/second")), options);
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  const qint64 pid = ours(page).page()->renderProcessPid();
  // This check also protects the test run: kill with a process id of 0 or below addresses a whole
  // group of processes, this one included.
  ASSERT_GT(pid, 0);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // The reload waits for the report. Asked for earlier, it could go to a process that is about to
  // vanish, and the finished count of 2 would then depend on timing.
  ASSERT_TRUE(runUntil([&] { return gone.has_value(); }, 30s));
  EXPECT_TRUE(*gone == QStringLiteral("killed") || *gone == QStringLiteral("crashed")) << gone->toStdString();
  awaitTask(page.reload());
  ASSERT_TRUE(runUntil([&] { return seen.finished == 2; }, 30s));
  EXPECT_EQ(page.getTitle(), QStringLiteral("Second page"));
}

// A closed tab takes its page and the page's render process with it; the tab left keeps its own.
TEST_F(WebEngineTest, ClosedTabsPagesAreDestroyedAndTheirRenderProcessesExit) {
  // Builds a whole browser screen over the shared engine in place of single controllers, since
  // closing a tab involves the session, the screen's page stack and the controller together.
  browser::BrowserSessionDependencies deps;
  deps.state.tabs = std::make_shared<browser::BrowserTabNotifier>();
  deps.state.preferences = std::make_shared<browser::BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
  deps.pages.createController = engine_->controllerFactory();
  auto screen = std::make_unique<browser::BrowserScreen>(std::move(deps), core::Brand::tarnu);
  screen->resize(1000, 700);
  screen->show();
  browser::BrowserSession& session = screen->session();
  ASSERT_TRUE(runUntil([&] { return !session.activeTabId().isEmpty(); }, 30s));
  struct OpenTab {
    QString id;
    // A QPointer turns null when its object is destroyed, which lets the test see the end of a
    // page without keeping it alive. The process id is stored beside it because a destroyed page
    // can no longer be asked.
    QPointer<QWebEnginePage> page;
    qint64 pid = 0;
  };
  std::vector<OpenTab> tabs;
  const QString url = site_->url(QStringLiteral("/second"));
  // The session starts with one tab, so the first round uses that tab and the other three open a
  // new one, which gives four tabs in total.
  for (int index = 0; index < 4; ++index) {
    if (index > 0) session.tabCommands().onNewTab();
    session.pageCommands().loadActiveUrl(url);
    ASSERT_TRUE(runUntil(
        [&] {
          // A new tab may not have a controller at once. The tab counts as ready when its load is
          // over, its address is the requested one and the screen shows that controller's own
          // widget; without the last part, the previous tab's page could be taken for it.
          AppWebViewController* controller = session.activeController();
          return controller && !session.ui().isLoading && session.ui().pageUrl == url &&
                 screen->currentPage() == controller->buildWidget(session.activeTabId());
        },
        60s));
    WebEnginePage* page = ours(*session.activeController()).page();
    ASSERT_TRUE(runUntil([&] { return page->renderProcessPid() > 0; }, 30s));
    tabs.push_back({session.activeTabId(), page, page->renderProcessPid()});
  }
  // Signal 0 delivers nothing and merely checks whether the process exists. Only ESRCH means that
  // it is gone; a refusal for lack of permission still means that something runs under that id.
  const auto running = [](qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; };
  // A copy, since the list is walked and closed below while this entry is needed to the end.
  const OpenTab kept = tabs.front();
  // Each tab shown once more, then the first one kept and the others closed.
  for (const OpenTab& tab : tabs) {
    session.tabCommands().onTabSwitch(tab.id);
    ASSERT_TRUE(runUntil([&] { return screen->currentPage() == session.activeController()->buildWidget(tab.id); }, 30s));
  }
  session.tabCommands().onTabSwitch(kept.id);
  // Closes by the ids stored earlier and starts at index 1, so the first tab, made active just
  // before, is the one that remains.
  for (std::size_t index = 1; index < tabs.size(); ++index) session.tabCommands().onTabClose(tabs[index].id);
  ASSERT_EQ(session.tabs().state().tabs.size(), 1);
  for (std::size_t index = 1; index < tabs.size(); ++index) {
    EXPECT_TRUE(runUntil([&] { return tabs[index].page.isNull(); }, 30s)) << "the page of closed tab " << index << " lives on";
    // The web engine may put pages of the same site into one render process. A closed tab that
    // shared its process with the kept one cannot make it exit, so only the destruction of its
    // page is checked.
    if (tabs[index].pid == kept.pid) continue;
    EXPECT_TRUE(runUntil([&] { return !running(tabs[index].pid); }, 30s))
        << "the render process of closed tab " << index << " lives on";
  }
  ASSERT_FALSE(kept.page.isNull());
  EXPECT_TRUE(running(kept.pid));
  // The kept page must still have the very process it started with. A different id would mean that
  // closing the others had taken its process down and a new one had been started.
  EXPECT_EQ(kept.page->renderProcessPid(), kept.pid);
}

TEST_F(WebEngineTest, HtmlFullScreenIsGrantedAndToldToTheCreator) {
  Seen seen;
  QList<bool> changes;
  AppWebViewOptions options;
  options.events.onFullScreenChanged = [&changes](bool on) { changes.append(on); };
  AppWebViewController& page = open(seen.callbacks(), site_->url(QStringLiteral("/fullscreen")), options);
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  // A real click is needed, as the page's script asks for full screen from the button's handler
  // and the engine wants a user's gesture for it.
  clickElement(page, QStringLiteral("go"));
  ASSERT_TRUE(runUntil([&] { return !changes.isEmpty(); }, 30s));
  EXPECT_EQ(changes, QList<bool>{true});
  // The creator's event and the page's own full-screen state change in different processes.
  // Waiting for the element ensures that the page is really in full screen before it is asked to
  // leave it.
  ASSERT_TRUE(runUntil([&] { return inPage(page, QStringLiteral("String(!!document.fullscreenElement)")) == QStringLiteral("true"); }, 10s));
  inPage(page, QStringLiteral("document.exitFullscreen(); 'ok'"));
  ASSERT_TRUE(runUntil([&] { return changes.size() == 2; }, 30s));
  EXPECT_EQ(changes, (QList<bool>{true, false}));
}

// In authentication mode the page gets none of the app's tools. The token is empty, the agent does
// not become ready, and even a channel registered by the caller leaves no trace in the isolated
// world.
TEST_F(WebEngineTest, AnAuthenticationPageHasNoTokenNoAgentAndNoChannels) {
  Seen seen;
  AppWebViewOptions options;
  options.mode = browser::AppWebViewMode::authentication;
  options.userAgent = QStringLiteral("SignIn/1.0");
  AppWebViewController& page = open(seen.callbacks(), site_->url(QStringLiteral("/second")), options);
  page.addJavaScriptChannel(QStringLiteral("probe"), [](const QString&) {});
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  EXPECT_EQ(page.bridgeToken(), std::nullopt);
  EXPECT_FALSE(awaitTask(page.mediaAgentReady()));
  EXPECT_EQ(inPage(page, QStringLiteral("typeof window.webkit"), kMediaAgentWorldId), QStringLiteral("undefined"));
  // The sign-in page's own user agent reaches the site.
  const auto requests = site_->requests();
  // The server's record spans the whole suite and other tests ask for the same path, so the search
  // runs from the end to find the request of this page and not an older one.
  const auto last = std::find_if(requests.crbegin(), requests.crend(), [](const auto& r) { return r.path == QStringLiteral("/second"); });
  ASSERT_NE(last, requests.crend());
  EXPECT_EQ(last->header("user-agent"), QByteArray("SignIn/1.0"));

  // A standard page's token is a version 4 UUID.
  Seen other;
  AppWebViewController& standard = open(other.callbacks(), QString());
  ASSERT_TRUE(standard.bridgeToken().has_value());
  // The standard page was opened without an address, so this also shows that the token exists
  // before anything is loaded.
  EXPECT_EQ(QUuid::fromString(*standard.bridgeToken()).version(), QUuid::Random);
}

TEST_F(WebEngineTest, FindCountsLiteralMatchesWrapsAtBothEndsAndLeavesScriptsAndThePagesGlobalsAlone) {
  Seen seen;
  AppWebViewController& page = open(seen.callbacks(), site_->url(QStringLiteral("/find")));
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  browser::BrowserFindInPage find(QStringLiteral("tarnu"), [&page] { return &page; });
  int answers = 0;
  QObject::connect(&find, &browser::BrowserFindInPage::changed, [&answers] { ++answers; });
  // The answer to a search comes back from the page later. The helper notes the number of change
  // signals, starts the search and waits for one more, so the total it returns belongs to this
  // search and not to the one before.
  const auto search = [&](const QString& text) {
    const int before = answers;
    find.onFindSearch(text);
    EXPECT_TRUE(runUntil([&] { return answers > before; }, 5s)) << text.toStdString();
    return find.totalMatches();
  };
  const auto marks = [&] {
    // The page has replaced document.querySelectorAll by a function that finds nothing. Calling
    // the prototype's method on the document gets round that replacement and counts the marks that
    // are really there.
    return inPage(page, QStringLiteral("Document.prototype.querySelectorAll.call(document, 'mark.tarnu-find-highlight').length")).toInt();
  };
  // Three in the first paragraph, one hidden; none in the script or style.
  EXPECT_EQ(search(QStringLiteral("ab")), 4);
  EXPECT_EQ(marks(), 4);
  EXPECT_EQ(find.currentIndex(), 0);
  const auto active = [&] {
    return inPage(page, QStringLiteral("(function () { var m = Document.prototype.querySelector.call(document, 'mark.tarnu-find-active');"
                                       " return m ? m.getAttribute('data-find-index') : 'none'; })()"))
        .toString();
  };
  EXPECT_EQ(active(), QStringLiteral("0"));
  // Four matches have the indexes 0 to 3, so going back from 0 wraps to 3, and going forward from
  // 3 wraps to 0. The controller's index and the mark highlighted in the page are compared at each
  // step, since the two are kept in different places.
  find.onFindPrevious();
  ASSERT_TRUE(runUntil([&] { return find.currentIndex() == 3; }, 5s));
  EXPECT_EQ(active(), QStringLiteral("3"));
  find.onFindNext();
  ASSERT_TRUE(runUntil([&] { return find.currentIndex() == 0; }, 5s));
  EXPECT_EQ(active(), QStringLiteral("0"));

  // The dot has to be taken literally. Read as a regular expression, the text would match "axb" as
  // well and the count would be 2.
  EXPECT_EQ(search(QStringLiteral("a.b")), 1);
  EXPECT_EQ(marks(), 1);
  EXPECT_EQ(inPage(page, QStringLiteral("document.body.innerText.indexOf('axb') >= 0")).toBool(), true);
  EXPECT_EQ(search(QStringLiteral("it's \"here\"")), 1);
  // A line break, a quote and a backslash would end or break a script into which the text was
  // pasted unescaped. That an answer arrives at all, with the count 0, shows that the text was
  // passed on intact.
  EXPECT_EQ(search(QStringLiteral("a\nb'\\")), 0);
  EXPECT_EQ(marks(), 0);
  // The page's text comes back whole once the marks go.
  EXPECT_EQ(search(QStringLiteral("ab")), 4);
  find.closeFindBar();
  ASSERT_TRUE(runUntil([&] { return marks() == 0; }, 5s));
  // With "ab Ab AB" marked, the first paragraph is split into five pieces: three marks and two
  // blanks. One child node after closing shows that the marks were taken out and the text pieces
  // joined again.
  EXPECT_EQ(inPage(page, QStringLiteral("document.body.querySelector ? document.getElementsByTagName('p')[0].childNodes.length : -1")).toInt(), 1);
}

// ---- signing in, and the sessions it leaves ----

constexpr char kDialogAgent[] = "Mozilla/5.0 (X11; Linux x86_64) SignInDialog/1.0 (KHTML, like Gecko) Safari/537.36";

// The dialog over the shared engine. The loopback site stands in for the platform: its cookies,
// set for 127.0.0.1, are what a read of the platform's domain finds.
class SignInDialogTest : public WebEngineTest {
 protected:
  // The cookie store is shared by the suite, so a session left by another test would make the
  // dialog see a sign-in that did not happen. The window serves as the dialog's parent.
  void SetUp() override {
    ASSERT_TRUE(awaitTask(engine_->cookies().clearCookies()));
    window_ = std::make_unique<QWidget>();
    window_->resize(1100, 800);
    window_->show();
  }
  void TearDown() override {
    // The dialog goes before its parent window. The QPointer yields null if the dialog has already
    // destroyed itself, and deleting a null pointer does nothing.
    delete dialog_.data();
    window_.reset();
    WebEngineTest::TearDown();
  }

  // Puts the dialog together by hand: pages from the shared engine, cookies from the profile's
  // plugin. Tests pass just the path of the login page they want, and read the dialog's end from
  // result_.
  browser::PlatformLoginDialog& openDialog(const QString& path) {
    browser::PlatformLoginDialogDependencies deps;
    deps.createController = engine_->controllerFactory();
    // This is a coroutine that suspends while the cookies are read. It takes the domain by value
    // and captures nothing, so neither a caller's string nor the lambda object has to outlive the
    // suspension.
    deps.readCookies = [](QString domain) -> QCoro::Task<std::optional<QList<browser::NativeCookie>>> {
      QList<browser::NativeCookie> cookies;
      // Other domains get an empty list, which says "no cookies", and not an empty optional, which
      // the type keeps apart from it.
      if (domain != u"instagram.com") co_return cookies;
      // The pages come from the loopback host, so their cookies are stored under that host. The
      // question for the platform's domain is answered with them.
      const desktop::MethodReply reply =
          co_await engine_->cookies().getCookiesForDomain(QVariantMap{{QStringLiteral("domain"), QStringLiteral("127.0.0.1")}});
      for (const QVariant& map : reply.value.toList()) cookies.append(browser::NativeCookie::fromMap(map.toMap()));
      co_return cookies;
    };
    dialog_ = new browser::PlatformLoginDialog(std::move(deps), QStringLiteral("instagram"), site_->url(path),
                                               QString::fromLatin1(kDialogAgent), window_.get());
    // The result stays empty while the dialog is open, so a test can tell "still open" from
    // "closed with the value 0", which is what QDialog::Rejected is.
    QObject::connect(dialog_.data(), &QDialog::finished, [this](int result) { result_ = result; });
    // Opening returns at once, unlike exec, which would run its own loop here and leave the test
    // no chance to drive the dialog.
    dialog_->open();
    return *dialog_;
  }
  QWebEnginePage& dialogPage() { return *ours(*dialog_->controller()).page(); }

  std::unique_ptr<QWidget> window_;
  QPointer<browser::PlatformLoginDialog> dialog_;
  std::optional<int> result_;
};

TEST_F(SignInDialogTest, APostedSignInIsDetectedCheckedAndClosesWhileEachPageKeepsItsOwnAgent) {
  // The checks below look at the last request for a path and at the number of posts, so requests
  // left by an earlier test have to go first.
  site_->clearRequests();
  browser::PlatformLoginDialog& dialog = openDialog(QStringLiteral("/instagram.com/accounts/login"));
  ASSERT_TRUE(runUntil([&] { return !dialog.isLoading(); }, 60s));
  // Pressing Done before signing in must not close the dialog. No session cookie has been set at
  // this point, and the status shows that it goes on waiting.
  dialog.pressDone();
  EXPECT_EQ(dialog.status(), browser::LoginStatus::waitingForLogin);

  // A tab open beside the dialog keeps the engine's agent, in its requests and its scripts.
  Seen tab;
  AppWebViewController& page = open(tab.callbacks(), site_->url(QStringLiteral("/second")));
  ASSERT_TRUE(runUntil([&] { return tab.finished == 1; }, 60s));
  EXPECT_EQ(runScript(dialogPage(), QStringLiteral("navigator.userAgent"), QWebEngineScript::MainWorld),
            QString::fromLatin1(kDialogAgent));
  const QString tabAgent = inPage(page, QStringLiteral("navigator.userAgent")).toString();
  EXPECT_FALSE(tabAgent.isEmpty());
  EXPECT_NE(tabAgent, QString::fromLatin1(kDialogAgent));
  // The agent is compared at both ends, the header the server received and the value a script
  // reads, since an override that reached just one of them would go unnoticed otherwise.
  EXPECT_EQ(site_->requestsFor(QStringLiteral("/second")).last().header("user-agent"), tabAgent.toUtf8());

  // The form's submit sends a POST, is redirected and lands on the explore page. The dialog has to
  // notice this by itself, as nothing presses Done after this point.
  runScript(dialogPage(), QStringLiteral("document.forms[0].submit(); true"), QWebEngineScript::MainWorld);
  ASSERT_TRUE(runUntil([&] { return result_.has_value(); }, 30s)) << int(dialog.status());
  EXPECT_EQ(*result_, QDialog::Accepted);
  const QList<app::testing::RecordedRequest> posts = site_->requestsFor(QStringLiteral("/session"));
  // One post means that the sign-in was not repeated while the dialog checked the result.
  ASSERT_EQ(posts.size(), 1);
  EXPECT_EQ(posts.first().method, QByteArray("POST"));
  for (const QString& path : {QStringLiteral("/instagram.com/accounts/login"), QStringLiteral("/session"),
                              QStringLiteral("/instagram.com/explore")}) {
    ASSERT_FALSE(site_->requestsFor(path).isEmpty()) << path.toStdString();
    EXPECT_EQ(site_->requestsFor(path).last().header("user-agent"), QByteArray(kDialogAgent)) << path.toStdString();
  }
  // The redirected request already carries both cookies of the answer before it, in the order in
  // which they were set.
  EXPECT_EQ(site_->requestsFor(QStringLiteral("/instagram.com/explore")).last().header("cookie"),
            QByteArray("sessionid=s3cr3t; csrftoken=c"));
}

TEST_F(SignInDialogTest, WithoutTheSessionCookieTheDialogFailsWithItsText) {
  browser::PlatformLoginDialog& dialog = openDialog(QStringLiteral("/instagram.com/accounts/login-plain"));
  ASSERT_TRUE(runUntil([&] { return !dialog.isLoading(); }, 60s));
  runScript(dialogPage(), QStringLiteral("document.forms[0].submit(); true"), QWebEngineScript::MainWorld);
  ASSERT_TRUE(runUntil([&] { return dialog.status() == browser::LoginStatus::failed; }, 30s)) << int(dialog.status());
  // The dialog reports a key for its text and the argument for it, here the name of the cookie it
  // did not find, so the wording itself stays with the translations.
  EXPECT_EQ(dialog.errorKey(), std::optional<QString>(QStringLiteral("platformLogin.missingCookies")));
  EXPECT_EQ(dialog.errorArguments().value(0), QStringLiteral("sessionid"));
  EXPECT_FALSE(result_.has_value());
}

TEST_F(SignInDialogTest, PlatformSessionsReadOverTheChannelShowTheirHealthAndClearingLeavesNone) {
  QWebEngineCookieStore* store = engine_->profile().cookieStore();
  const auto put = [store](const char* name, const char* domain, qint64 seconds) {
    QNetworkCookie cookie(name, "value");
    cookie.setDomain(QString::fromLatin1(domain));
    cookie.setPath(QStringLiteral("/"));
    cookie.setSecure(true);
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(seconds));
    store->setCookie(cookie, QUrl(QStringLiteral("https://www") + QString::fromLatin1(domain) + QLatin1Char('/')));
  };
  put("sessionid", ".instagram.com", 2 * 24 * 3600);
  put("reddit_session", ".reddit.com", 73 * 3600);
  // The expiry lies an hour in the past, so the store drops this cookie. That is why the wait
  // below expects two cookies from three calls.
  put("sessionid", ".tiktok.com", -3600);
  ASSERT_TRUE(runUntil([&] { return awaitTask(engine_->cookies().getAllCookies()).size() == 2; }, 30s));

  desktop::MethodChannel& channel = messenger_->channel(QStringLiteral("test.app/native_cookies"));
  const std::shared_ptr<browser::WebViewCookieSnapshotService> snapshots =
      browser::WebViewCookieSnapshotService::overChannel(&channel);
  // The reader holds a shared pointer to the snapshot service, which keeps the service alive for
  // as long as a coroutine may still use the reader.
  const browser::PageCookieReader read = [snapshots](QString url) { return snapshots->netscapeForUrl(std::move(url)); };
  const browser::CookieInspectorService inspector;
  QHash<QString, browser::CookieSessionSummary> summaries;
  for (const browser::PlatformCookie& captured : awaitTask(browser::allPlatformCookies(read))) {
    summaries.insert(captured.platform, inspector.summarize(captured.platform, inspector.parseCookies(captured.cookieString)));
  }
  // Both platforms have one stored cookie and a live session. They differ in the middle number:
  // the cookie that ends in 48 hours is counted there, the one with 73 hours left is not, so the
  // limit for "ends soon" lies between the two.
  EXPECT_EQ(summaries.value(QStringLiteral("instagram")), (browser::CookieSessionSummary{QStringLiteral("instagram"), 1, 1, true}));
  EXPECT_EQ(summaries.value(QStringLiteral("reddit")), (browser::CookieSessionSummary{QStringLiteral("reddit"), 1, 0, true}));
  EXPECT_FALSE(summaries.contains(QStringLiteral("tiktok")));
  EXPECT_FALSE(summaries.contains(QStringLiteral("youtube")));

  EXPECT_TRUE(awaitTask(browser::NativeCookieExtractor::clearCookies(&channel)));
  EXPECT_TRUE(awaitTask(engine_->cookies().getAllCookies()).isEmpty());
  // Reads again through the same service that answered above, so an old answer kept somewhere on
  // the way would show up here.
  EXPECT_TRUE(awaitTask(browser::allPlatformCookies(read)).isEmpty());
}


// ---- media capture: the page scripts and the observer's second half ----

// A page whose scripts replaced fetch before ours, with media of every road the hooks watch.
constexpr char kCapturePage[] = R"HTML(<!doctype html><html><head><title>Capture page</title>
<meta property="og:image" content="https://img.test/thumb.jpg">
<meta property="og:video" content="/declared.mp4">
<script type="application/ld+json">{"@type":"VideoObject","contentUrl":"/ld-clip.mp4","duration":"PT1M5S"}</script>
<script type="application/ld+json">%1</script>
<script type="application/ld+json">%2</script>
<script>
  var pagesFetch = window.fetch;
  window.fetch = function () { window.pageFetchCalls = (window.pageFetchCalls || 0) + 1; return pagesFetch.apply(this, arguments); };
</script></head>
<body>
<video id="main" src="/clip.mp4"></video>
<video autoplay muted loop src="/background.mp4"></video>
<video src="data:video/mp4;base64,AAAA"></video>
<div data-video-url="/not-media-page"></div>
<div data-mp4="/from-data.mp4"></div>
<iframe src="%3/frame-player"></iframe>
<script>
  window.startCapture = function () {
    fetch('/hls/master.m3u8').catch(function () {});
    var xhr = new XMLHttpRequest(); xhr.open('GET', '/song.mp3'); xhr.send();
    for (var i = 0; i < 40; i++) fetch('/many/clip' + i + '.mp4').catch(function () {});
    var late = document.createElement('video'); late.src = '/late.webm'; document.body.appendChild(late);
  };
</script></body></html>)HTML";
// The video sits in a frame of the other origin. The page's interceptor cannot see into it, so its
// request tests the observer's half of the capture.
constexpr char kFramePlayer[] = R"(<!doctype html><html><body><video src="/framed.mp4" preload="auto"></video></body></html>)";
// A page without media; the test changes its address and title by script.
constexpr char kSpaPage[] = R"(<!doctype html><html><head><title>spa</title></head><body>spa</body></html>)";
// The three addresses to be found are spread over a link, a link without text and a meta tag. The
// two watch links name the same video, once with a time and once with a trailing slash, and must
// count as one; the category address has no video number and must not count.
constexpr char kScanPage[] = R"(<!doctype html><html><head><title>links</title>
<meta property="og:video" content="https://vimeo.com/76979871"></head><body>
<a href="https://www.youtube.com/watch?v=abcdefghijk&t=5">First</a>
<a href="https://www.youtube.com/watch?v=abcdefghijk/">again</a>
<a href="https://vimeo.com/123456"></a>
<a href="https://vimeo.com/categories/animation">category</a>
<iframe src="about:blank"></iframe>
</body></html>)";
// The button lives in an open shadow root, so scripts can reach it through the host's shadowRoot
// property, both the state script under test and the test's own reading.
constexpr char kButtonPage[] = R"(<!doctype html><html><body><div id="__tarnu-youtube-download"></div><script>
  document.getElementById('__tarnu-youtube-download').attachShadow({ mode: 'open' }).innerHTML = '<button>b</button>';
</script></body></html>)";

// Adds pages to the servers the base fixture made for the suite. This runs before each test and
// registers the same paths again, which merely replaces equal content.
class MediaCaptureEngineTest : public WebEngineTest {
 protected:
  void SetUp() override {
    // A JSON-LD block of 200,001 characters is skipped, and one nested deeper than 6 levels is cut.
    QString huge = QStringLiteral(R"({"@type":"VideoObject","contentUrl":"/huge.mp4","pad":")");
    // The filler makes up the difference to 200,001 characters; the 2 that is subtracted leaves
    // room for the closing quote and brace appended after it. One character less would be the
    // greatest length still read.
    huge += QString(200001 - huge.size() - 2, QLatin1Char('x')) + QStringLiteral("\"}");
    QString deep = QStringLiteral(R"({"@type":"VideoObject","contentUrl":"/depth0.mp4","video":)");
    // Each round opens one more object inside the last one's "video" member. With the outermost,
    // depth0, this gives nine objects from depth0 to depth8.
    for (int level = 1; level <= 8; ++level)
      deep += QStringLiteral(R"({"@type":"VideoObject","contentUrl":"/depth%1.mp4","video":)").arg(level);
    // The innermost "video" is null, followed by nine closing braces, one for each of the nine
    // objects opened. A wrong number would make the block invalid JSON, which would be skipped for
    // that and not for its depth.
    deep += QStringLiteral("null") + QString(9, QLatin1Char('}'));
    // All three values go into one arg call, which replaces the places in a single pass. With
    // chained calls, a percent sign and digit inside an inserted block could be taken for a place
    // of its own.
    site_->addBody(QStringLiteral("/capture"),
                   QString::fromLatin1(kCapturePage).arg(huge, deep, other_->baseUrl()).toUtf8(), "text/html");
    other_->addBody(QStringLiteral("/frame-player"), kFramePlayer, "text/html");
    other_->addBody(QStringLiteral("/framed.mp4"), QByteArray(4096, '\0'), "video/mp4");
    site_->addBody(QStringLiteral("/spa"), kSpaPage, "text/html");
    site_->addBody(QStringLiteral("/links"), kScanPage, "text/html");
    site_->addBody(QStringLiteral("/button"), kButtonPage, "text/html");
  }

  // The controller as the browser makes it: the relay in the app's world, the channels registered.
  AppWebViewController& openCapturing(Seen& seen, const QString& path, QStringList& batches, QStringList& spa,
                                      QList<browser::WebViewMediaRequest>* requests = nullptr) {
    // The capture works in two worlds. The interceptor script runs in the page's world, where it
    // can wrap the page's functions, and has no channel there; the relay passed here runs in the
    // app's world and hands the interceptor's messages on to the channels registered below.
    AppWebViewOptions options;
    options.subframeScripts = {browser::MediaInterceptorService::generateRelayScript(QStringLiteral("tarnu"))};
    // The list is filled only when the caller asks for it, and it must live as long as the page
    // can report requests.
    if (requests) options.events.onMediaRequest = [requests](const browser::WebViewMediaRequest& r) { requests->append(r); };
    AppWebViewController& page = open(seen.callbacks(), site_->url(path), options);
    page.addJavaScriptChannel(QStringLiteral("mediaInterceptor"), [&batches](const QString& body) { batches.append(body); });
    page.addJavaScriptChannel(QStringLiteral("spaUrlChange"), [&spa](const QString& body) { spa.append(body); });
    return page;
  }
};

// Each report is a JSON array of items. The result keeps the path of each item's address, in the
// order of arrival and with repeats, so a test can count how often a file was told. A report that
// cannot be parsed adds nothing.
QStringList reportedUrls(const QStringList& batches) {
  QStringList urls;
  for (const QString& batch : batches) {
    for (const QJsonValue& item : QJsonDocument::fromJson(batch.toUtf8()).array())
      urls.append(QUrl(item.toObject().value(QStringLiteral("url")).toString()).path());
  }
  return urls;
}

TEST_F(MediaCaptureEngineTest, TheInterceptorReportsEachRoadOnceInBatchesThroughTheAppsWorld) {
  Seen seen;
  QStringList batches;
  QStringList spa;
  AppWebViewController& page = openCapturing(seen, QStringLiteral("/capture"), batches, spa);
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  page.runJavaScript(browser::MediaInterceptorService::generateScript(QStringLiteral("tarnu")));
  // Run twice, hooked once.
  page.runJavaScript(browser::MediaInterceptorService::generateScript(QStringLiteral("tarnu")));
  // The media requests start only after the hooks are installed. Requests the page made while
  // loading would have slipped past them.
  inPage(page, QStringLiteral("window.startCapture(); 'ok'"));
  // The late video is the last thing startCapture adds, so its arrival means that most of the
  // reports are in; the pause after it gives the last batch time to come.
  ASSERT_TRUE(runUntil([&] { return reportedUrls(batches).contains(QStringLiteral("/late.webm")); }, 20s));
  runFor(1500ms);

  const QStringList urls = reportedUrls(batches);
  for (const QString& batch : batches) {
    const QJsonArray items = QJsonDocument::fromJson(batch.toUtf8()).array();
    EXPECT_GE(items.size(), 1);
    EXPECT_LE(items.size(), 15);
  }
  // The page offers about 55 addresses: 40 numbered clips, 7 levels of the nested block and 8
  // single files. At 15 to a batch that takes four batches or more.
  EXPECT_GE(batches.size(), 4);
  for (const char* path : {"/clip.mp4", "/background.mp4", "/from-data.mp4", "/hls/master.m3u8", "/song.mp3",
                           "/declared.mp4", "/ld-clip.mp4", "/depth0.mp4", "/depth6.mp4", "/many/clip39.mp4", "/late.webm"}) {
    // A count of one covers two kinds of repetition: the script was run twice, and some files
    // could be noticed by more than one hook.
    EXPECT_EQ(urls.count(QString::fromLatin1(path)), 1) << path;
  }
  // Each of these is left out for a reason of its own: the first block is too long, the next lies
  // one level too deep, the third address does not look like media, and the last belongs to the
  // frame of the other origin.
  for (const char* path : {"/huge.mp4", "/depth7.mp4", "/not-media-page", "/framed.mp4"}) {
    EXPECT_FALSE(urls.contains(QString::fromLatin1(path))) << path;
  }
  for (const QString& url : urls) EXPECT_FALSE(url.startsWith(QLatin1String("data:"))) << url.toStdString();
  // The page's own fetch wrapper still runs under ours; the page's world has no channel.
  EXPECT_EQ(inPage(page, QStringLiteral("window.pageFetchCalls")).toInt(), 41);
  EXPECT_EQ(inPage(page, QStringLiteral("typeof window.webkit")).toString(), QStringLiteral("undefined"));

  // The reports read as the app reads them.
  browser::BrowserMediaCapture capture;
  capture.setPageUrl(site_->url(QStringLiteral("/capture")));
  for (const QString& batch : batches) capture.handleInterceptorMessage(batch);
  const QList<browser::InterceptedMedia>& records = capture.intercepted().state();
  ASSERT_FALSE(records.isEmpty());
  // The flags keep the value of the record they were looked up in and stay false if no such record
  // exists, so the checks after the loop also cover a lost record.
  bool sawDecorative = false;
  bool sawPrimary = false;
  for (const browser::InterceptedMedia& record : records) {
    EXPECT_EQ(record.pageTitle, QStringLiteral("Capture page"));
    EXPECT_EQ(record.pageThumb, QStringLiteral("https://img.test/thumb.jpg"));
    if (record.url.endsWith(QLatin1String("/background.mp4"))) sawDecorative = record.isDecorative;
    if (record.url.endsWith(QLatin1String("/ld-clip.mp4"))) {
      sawPrimary = record.isPrimary;
      // The page declares the duration as PT1M5S, one minute and five seconds.
      EXPECT_EQ(record.declaredDuration, 65.0);
    }
  }
  EXPECT_TRUE(sawDecorative);
  EXPECT_TRUE(sawPrimary);

  // Protected playback is told at once, and once.
  const qsizetype before = batches.size();
  // Three occasions to notice protected playback, two requests for key systems and an event,
  // follow each other at once. The test expects a single notice for the page, not one for each.
  inPage(page, QStringLiteral("navigator.requestMediaKeySystemAccess('org.w3.clearkey', [{}]).catch(function () {});"
                              "navigator.requestMediaKeySystemAccess('com.widevine.alpha', [{}]).catch(function () {});"
                              "document.dispatchEvent(new Event('encrypted')); 'ok'"));
  ASSERT_TRUE(runUntil([&] { return batches.size() > before; }, 5s));
  runFor(600ms);
  QStringList drm;
  for (qsizetype i = before; i < batches.size(); ++i) {
    for (const QJsonValue& item : QJsonDocument::fromJson(batches[i].toUtf8()).array())
      if (item.toObject().value(QStringLiteral("type")) == QStringLiteral("drm")) drm.append(batches[i]);
  }
  EXPECT_EQ(drm.size(), 1);
  capture.handleInterceptorMessage(drm.value(0));
  EXPECT_TRUE(capture.drmDetected());
}

// A request by itself does not say which document it was made for. The test checks that the
// observer adds the address of the frame's document, since a download needs that page, not the top
// one, as its Referer.
TEST_F(MediaCaptureEngineTest, TheObserverTellsMediaOfAFrameWithTheFramesDocument) {
  Seen seen;
  QStringList batches;
  QStringList spa;
  QList<browser::WebViewMediaRequest> requests;
  openCapturing(seen, QStringLiteral("/capture"), batches, spa, &requests);
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  ASSERT_TRUE(runUntil([&] {
    return std::any_of(requests.cbegin(), requests.cend(), [](const auto& r) { return r.url.endsWith(QLatin1String("/framed.mp4")); });
  }, 20s));
  for (const browser::WebViewMediaRequest& request : requests) {
    if (!request.url.endsWith(QLatin1String("/framed.mp4"))) continue;
    EXPECT_EQ(request.documentUrl, other_->url(QStringLiteral("/frame-player")));
    // The host is the same on both servers, so the port is what identifies the frame's origin.
    EXPECT_EQ(QUrl(request.initiator).port(), other_->port());
    EXPECT_EQ(request.resourceType, QStringLiteral("media"));
  }
}

TEST_F(MediaCaptureEngineTest, TheMonitorTellsRouteChangesOnceAndTitleChanges) {
  Seen seen;
  QStringList batches;
  QStringList spa;
  AppWebViewController& page = openCapturing(seen, QStringLiteral("/spa"), batches, spa);
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  page.runJavaScript(browser::MediaInterceptorService::generateSpaMonitorScript(QStringLiteral("tarnu")));
  // The address changes to "/spa/one", is replaced by itself, and changes to "/spa/two" 100 ms
  // later. Changes that follow so closely are expected to be told once, with the address where
  // they end; the second of waiting afterwards would reveal a late extra message.
  inPage(page, QStringLiteral("history.pushState({}, '', '/spa/one'); setTimeout(function () { history.pushState({}, '', '/spa/two'); }, 100);"
                              "history.replaceState({}, '', location.href); 'ok'"));
  ASSERT_TRUE(runUntil([&] { return !spa.isEmpty(); }, 10s));
  runFor(1000ms);
  QStringList navigations;
  for (const QString& body : spa) {
    const QJsonObject message = QJsonDocument::fromJson(body.toUtf8()).object();
    if (message.value(QStringLiteral("type")) == QStringLiteral("spa_navigation"))
      navigations.append(QUrl(message.value(QStringLiteral("url")).toString()).path());
  }
  EXPECT_EQ(navigations, QStringList{QStringLiteral("/spa/two")});
  // Empties the list so that the next message can be read as its first entry.
  spa.clear();
  inPage(page, QStringLiteral("document.title = 'renamed'; 'ok'"));
  ASSERT_TRUE(runUntil([&] { return !spa.isEmpty(); }, 10s));
  const QJsonObject title = QJsonDocument::fromJson(spa.first().toUtf8()).object();
  EXPECT_EQ(title.value(QStringLiteral("type")).toString(), QStringLiteral("title_update"));
  EXPECT_EQ(title.value(QStringLiteral("title")).toString(), QStringLiteral("renamed"));
}

TEST_F(MediaCaptureEngineTest, TheScanFindsPlatformLinksAndTheButtonStateFollows) {
  Seen seen;
  AppWebViewController& page = open(seen.callbacks(), site_->url(QStringLiteral("/links")));
  ASSERT_TRUE(runUntil([&] { return seen.finished == 1; }, 60s));
  // The scan script returns its findings as text, which parseResults turns into links; the test
  // goes through both halves.
  const QVariant answer = awaitTask(page.runJavaScriptReturningResult(browser::PageVideoScannerService::generateScanScript()));
  const QList<browser::DetectedVideoLink> links = browser::PageVideoScannerService::parseResults(answer.toString());
  QStringList found;
  for (const auto& link : links) found.append(link.url);
  // The links come in the order of the document and the address from the meta tag comes last. Of
  // the two watch links the first one's spelling is kept, with its time parameter.
  EXPECT_EQ(found, (QStringList{QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk&t=5"),
                                QStringLiteral("https://vimeo.com/123456"), QStringLiteral("https://vimeo.com/76979871")}));

  AppWebViewController& button = open(seen.callbacks(), site_->url(QStringLiteral("/button")));
  // The same counter is used for both pages, so the second page's finish brings it to 2.
  ASSERT_TRUE(runUntil([&] { return seen.finished == 2; }, 60s));
  // Applies a state and then reads the button back: whether it is disabled, its tooltip and its
  // accessible name. The answer is "gone" once the button's host element has been removed.
  const auto state = [&](const char* name) {
    awaitTask(button.runJavaScriptReturningResult(browser::YouTubeDownloadButtonService::stateScript(QString::fromLatin1(name))));
    return inPage(button, QStringLiteral("(function () { var h = document.getElementById('__tarnu-youtube-download');"
                                         " if (!h) return 'gone'; var b = h.shadowRoot.querySelector('button');"
                                         " return b.disabled + ',' + b.title + ',' + b.getAttribute('aria-label'); })()"))
        .toString();
  };
  EXPECT_EQ(state("submitting"), QStringLiteral("true,Preparing download,Preparing download"));
  EXPECT_EQ(state("ready"), QStringLiteral("false,Download captured video,Download captured video"));
  // An unknown state is shown like "ready". The quote and the backslash in its name also test that
  // the name is escaped on its way into the script.
  EXPECT_EQ(state("it's \\ odd"), QStringLiteral("false,Download captured video,Download captured video"));
  // This state removes the button from the page, so it has to be the last one tried.
  EXPECT_EQ(state("expired"), QStringLiteral("gone"));
  EXPECT_EQ(browser::YouTubeDownloadButtonService::jsString(QStringLiteral("it's")), QStringLiteral("'it\\'s'"));
}

}  // namespace
}  // namespace app::host::web

namespace app::host::web {
namespace {

// Lets ffprobe print nothing but the duration in seconds. If the tool fails, or the file is not
// media, the output is empty or no number and the result is 0, which a comparison with the clip's
// length then rejects.
double captureProbedDuration(const QString& file) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                          QStringLiteral("format=duration"), QStringLiteral("-of"),
                                          QStringLiteral("default=nw=1:nk=1"), file});
  probe.waitForFinished(60000);
  return probe.readAllStandardOutput().trimmed().toDouble();
}

// The browser screen over the application's real download road: its page in the shared engine,
// the container's analysis, cookie export and starts, yt-dlp and ffmpeg against clips from loopback.
class CaptureRoadTest : public WebEngineTest {
 protected:
  void SetUp() override {
    // A skip returns from this function, but TearDown still runs, and so does the rest of a
    // derived SetUp. Both therefore check how far this one got.
    if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    ASSERT_TRUE(app::testing::MediaClips::shared().ok()) << app::testing::MediaClips::shared().error;
    // The container exports cookies of the shared profile with its downloads, so those of earlier
    // tests have to be gone.
    ASSERT_TRUE(awaitTask(engine_->cookies().clearCookies()));
    // The native transfer engine fetches direct files.
    const core::Result<void> loaded = bridge::NativeBridge::initialize();
    ASSERT_TRUE(loaded.isSuccess()) << loaded.toString().toStdString();
    const core::Result<void> started = awaitTask(bridge::downloadManagerInit(10));
    // The download manager exists once in a process while this setup runs before every test. From
    // the second test on, the answer "already initialized" is the expected one.
    ASSERT_TRUE(started.isSuccess() || started.toString().contains(QLatin1String("already initialized")))
        << started.toString().toStdString();
    ASSERT_TRUE(temp_.isValid());
    folder_ = temp_.filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder_));
    const QString preferences = temp_.filePath(QStringLiteral("preferences.json"));
    // The file is put together as text. Extra members are placed before the last one and each must
    // end in a comma, or the JSON breaks. Automatic retry is off, so a failed download stays
    // failed and a test can wait for that state.
    settings::testing::writeFile(preferences, R"({"settings_auto_retry_enabled": false, )" + extraPreferences_ +
                                                  R"("settings_download_path": ")" + folder_.toUtf8() + "\"}");
    core::AppContainer::Inputs inputs;
    inputs.preferences = settings::testing::openStore(preferences);
    inputs.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>();
    inputs.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    inputs.browserCookieChannel = &messenger_->channel(CookiePlugin::channelName(QStringLiteral("test.app")));
    core::AppContainer::Overrides overrides;
    // The database lies in this test's temporary folder, so the list of downloads starts empty.
    // Helpers that take the first or the newest row depend on that.
    overrides.databaseExecutor =
        database::LazyExecutor::forFile(temp_.filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess);
    overrides.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    // With folders given, the tools are looked for there and nowhere else: the search path is
    // switched off, and the app's own tool folder is new and empty.
    if (!toolFolders_.isEmpty()) {
      // The tools of these folders alone, with an empty tool folder of the app's.
      core::BinaryManager::Options tools;
      tools.dataFolder = temp_.filePath(QStringLiteral("data"));
      tools.preferences = inputs.preferences;
      tools.sources = core::toolSourcesFromPreferences(inputs.preferences.get());
      tools.systemTools.folders = toolFolders_;
      tools.systemTools.usePath = false;
      overrides.binaryManager = std::make_shared<core::BinaryManager>(std::move(tools));
    }
    const QString engineRoot = temp_.filePath(QStringLiteral("engine"));
    // Keeps the working files of yt-dlp in the temporary folder. The path is captured by value
    // because the container may call this after the local variable is gone.
    overrides.adjustDownloads = [engineRoot](downloads::DownloadsQueueInputs& road) {
      road.runs.ytDlpWorkspaceRoot = engineRoot;
    };
    auto created = core::AppContainer::create(inputs, overrides);
    ASSERT_TRUE(created.isSuccess()) << created.toString().toStdString();
    container_ = std::move(created).dataOrThrow();
    settings::SettingsNotifier* notifier = &container_->settings().notifier();
    // Settings are read asynchronously. Waiting here ensures that the download folder written
    // above is in force before a screen can start a download.
    ASSERT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    // Finding the tools is awaited but its result is dropped on purpose: a tool that cannot be
    // used shows up in the download that needs it.
    static_cast<void>(awaitTask(container_->tools().binaryManager().initialize()));
    showScreen(core::BrandConfig::current().brand());
  }

  // The browser screen of `brand` over the container, in place of the one shown before.
  void showScreen(core::Brand brand) {
    // The old screen goes first, so that two screens do not share the container's tabs and the
    // engine's download handler at the same time.
    screen_.reset();
    browser::BrowserSessionDependencies session;
    // Tabs, preferences and history belong to the container, not to the screen. They are the same
    // objects the application uses, and they survive a change of screens.
    session.state.tabs = container_->browser().tabs();
    session.state.preferences = container_->browser().preferences();
    session.state.handOff = container_->browser().navigationHandOff();
    session.pages.createController = engine_->controllerFactory();
    session.records.history = container_->browser().history();
    screen_ = std::make_unique<browser::BrowserScreen>(std::move(session), brand);
    // Connects the screen's downloads with the container and the engine. The door's adjustment is
    // handed over here, so a test that sets adjustDoor_ must call showScreen again for it to take
    // effect.
    installBrowserDownloads(*screen_, *container_, *engine_, {}, adjustDoor_);
    screen_->resize(1000, 700);
    screen_->show();
  }

  void TearDown() override {
    // The engine outlives this test, so its handler is removed before the screen it leads to is
    // destroyed.
    engine_->setPageDownloadHandler({});
    screen_.reset();
    // There is no container when the setup was skipped or stopped early. Otherwise work still
    // under way gets a moment to end, then the database is closed, and only then is the container,
    // which owns it, released.
    if (container_) {
      runFor(300ms);
      EXPECT_TRUE(awaitTask(container_->database().close()).isSuccess());
      container_.reset();
    }
    WebEngineTest::TearDown();
  }

  browser::BrowserSession& session() { return screen_->session(); }

  // Waits until the page shows exactly the address asked for. A load that is redirected ends on
  // another address and would run into the time limit, which is why the redirect test has its own
  // wait.
  void load(const QString& url) {
    session().pageCommands().navigateToUrl(url);
    ASSERT_TRUE(runUntil([&] { return session().ui().pageUrl == url && !session().ui().isLoading; }, 60s))
        << session().ui().addressText.toStdString();
  }

  // Waits until the observer saw the page's request for `url`.
  void awaitObserved(const QString& url) {
    ASSERT_TRUE(runUntil(
        [&] {
          browser::AppWebViewController* page = session().activeController();
          if (!page) return false;
          // Asks the observer, not the server, because the later steps rely on what the app has
          // learned about the request. The whole address is compared, including port and query.
          const QList<browser::WebPageRequest> requests = engine_->recentRequests(*page);
          return std::any_of(requests.cbegin(), requests.cend(), [&url](const auto& r) { return r.url == QUrl(url); });
        },
        30s));
  }

  // The clip's bytes, so that a server can serve them under a path and with conditions a test
  // chooses. A clip that cannot be opened fails the test and yields an empty body.
  static QByteArray clipBytes() {
    QFile clip(app::testing::MediaClips::shared().mp4);
    EXPECT_TRUE(clip.open(QIODevice::ReadOnly));
    return clip.readAll();
  }

  // Reads the downloads from the database by way of the repository, so a test sees what was stored
  // and not what a screen happens to show.
  QList<downloads::DownloadEntity> rows() const {
    return awaitTask(container_->downloads().road().repository()->rows()->getAllDownloads()).dataOrThrow();
  }

  // The one download the road made, once it ended.
  std::optional<downloads::DownloadEntity> settledDownload() {
    // Polls the list until the first row has ended, confirming a quality sheet on the way. After
    // 90 seconds it returns what it last saw: nothing if no download was made, or a row that is
    // still running, so callers check the status as well. It fits tests that make a single
    // download.
    std::optional<downloads::DownloadEntity> row;
    const QStringList terminal{QStringLiteral("completed"), QStringLiteral("failed"), QStringLiteral("cancelled")};
    runUntil(
        [&] {
          confirmSheetIfShown();
          const QList<downloads::DownloadEntity> all = rows();
          if (all.isEmpty()) return false;
          row = all.first();
          return terminal.contains(downloads::name(row->status));
        },
        90s);
    return row;
  }

  // The quick sheet, when the analysis offered more than one choice: its preselected choice.
  void confirmSheetIfShown() {
    // The sheet is found by the object name of its button among all top-level windows, as no
    // member gives access to it. A button that is hidden or still disabled is passed over and
    // tried again at the next poll.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      for (QPushButton* confirm : top->findChildren<QPushButton*>(QStringLiteral("quick-download-confirm"))) {
        if (!confirm->isVisible() || !confirm->isEnabled()) continue;
        ++sheetsConfirmed_;
        confirm->click();
        // Leaves at once after a click, since the sheet may close and the widget lists being
        // walked would then be out of date.
        return;
      }
    }
  }

  // Enters the road where the browser hands over a media address together with the page it was
  // found on. The result says whether the flow took the target, not whether the download
  // succeeded.
  bool downloadDirect(const QString& media, const QString& page) {
    browser::BrowserDownloadTarget target{media, page, QStringLiteral("Loopback clip"), {}, true, false};
    return screen_->downloadFlow()->onBrowserDownloadTarget(target);
  }

  QTemporaryDir temp_;
  // This string hides the static folder of the same name in the base fixture; here the name means
  // the folder downloads are saved in.
  QString folder_;
  // Members of the preferences file ahead of the download folder, each followed by a comma.
  QByteArray extraPreferences_;
  // Where the external tools are looked for, in order; empty: as the app looks.
  QStringList toolFolders_;
  // Lets a test check that a direct file was downloaded without the user being asked for a
  // quality.
  int sheetsConfirmed_ = 0;
  // What the panel's front door puts on its starter, changed by a test before showScreen.
  std::function<void(intake::FrontDoorStarts&)> adjustDoor_;
  // Declared before the screen, so that the screen, which uses the container, is destroyed first
  // even when TearDown does not reset them.
  std::unique_ptr<core::AppContainer> container_;
  std::unique_ptr<browser::BrowserScreen> screen_;
};

// The video's address is relative to the server, so the same page can be served under different
// paths and still ask for the same clip.
constexpr char kVideoPage[] = R"(<!doctype html><html><head><title>Video page</title></head>
<body><video src="/capture/clip.mp4" preload="auto" muted></video></body></html>)";
// The frame's address has a query. The Referer a download must send is the full address of the
// frame's document, so a version with the query cut off would be refused.
constexpr char kEmbedTop[] = R"(<!doctype html><html><head><title>Embed host</title></head>
<body><iframe src="%1/embed/player.html?id=7" width="400" height="300"></iframe></body></html>)";
constexpr char kEmbedPlayer[] = R"(<!doctype html><html><body><video src="/embed/clip.mp4" preload="auto" muted></video></body></html>)";
// The page behind this form sets the cookie the clip asks for, so the test needs no prepared
// cookie in the profile.
constexpr char kMembersLogin[] = R"(<!doctype html><html><head><title>Members</title></head><body>
<form method="post" action="/members/session"><input name="user" value="me"></form></body></html>)";
constexpr char kMembersPage[] = R"(<!doctype html><html><head><title>Members clip</title></head>
<body><video src="/members/clip.mp4" preload="auto" muted></video></body></html>)";

// The server hands out the clip only with the page as Referer, so a completed download already
// proves the header. The recorded requests are checked too, to cover each GET and not just the
// successful one.
TEST_F(CaptureRoadTest, AVideoOfThePageDownloadsWholeWithThePageAsReferer) {
  const QString page = site_->url(QStringLiteral("/capture/page.html"));
  const QString clip = site_->url(QStringLiteral("/capture/clip.mp4"));
  site_->addBody(QStringLiteral("/capture/page.html"), kVideoPage, "text/html");
  site_->setBehavior(QStringLiteral("/capture/clip.mp4"),
                     {.body = clipBytes(), .contentType = "video/mp4", .requiredHeaders = {{"Referer", page.toUtf8()}}});
  load(page);
  awaitObserved(clip);
  // Drops the requests the page itself made for the clip. What is recorded from here on comes from
  // the download.
  site_->clearRequests();
  ASSERT_TRUE(downloadDirect(clip, page));
  const std::optional<downloads::DownloadEntity> row = settledDownload();
  ASSERT_TRUE(row);
  ASSERT_EQ(downloads::name(row->status), QStringLiteral("completed")) << row->errorMessage.value_or(QString()).toStdString();
  const QString file = QDir(row->savePath).filePath(row->filename);
  EXPECT_NEAR(captureProbedDuration(file), app::testing::MediaClips::shared().durationSeconds, 0.2);
  // The file itself was asked for: no options sheet.
  EXPECT_EQ(sheetsConfirmed_, 0);
  int fetches = 0;
  for (const app::testing::RecordedRequest& request : site_->requestsFor(QStringLiteral("/capture/clip.mp4"))) {
    // Requests of other methods, such as a HEAD that asks for size and type, are not counted as
    // fetches.
    if (request.method != "GET") continue;
    ++fetches;
    EXPECT_EQ(QString::fromUtf8(request.header("Referer")), page);
  }
  // Without this the loop above could pass with no GET in the list and so nothing checked.
  EXPECT_GE(fetches, 1);
}

// The media panel's row of the page's video leads down the same road: the page as Referer.
TEST_F(CaptureRoadTest, ThePanelsRowOfThePagesVideoDownloadsIt) {
  const QString page = site_->url(QStringLiteral("/capture/panel.html"));
  const QString clip = site_->url(QStringLiteral("/capture/clip.mp4"));
  site_->addBody(QStringLiteral("/capture/panel.html"), kVideoPage, "text/html");
  site_->setBehavior(QStringLiteral("/capture/clip.mp4"),
                     {.body = clipBytes(), .contentType = "video/mp4", .requiredHeaders = {{"Referer", page.toUtf8()}}});
  load(page);
  // The panel lists what the capture has gathered while it is open, so it is opened before its
  // rows are read.
  screen_->mediaCapture().setPanelOpen(true);
  browser::MediaSniffPanel* panel = screen_->mediaPanel();
  int index = -1;
  ASSERT_TRUE(runUntil(
      [&] {
        const QList<browser::UnifiedMediaItem>& shown = panel->shownRows();
        for (int at = 0; at < shown.size(); ++at) {
          // The row must offer this clip as its download and must not be marked as retargeted. The
          // index found is used right away, as it refers to the panel's present order of rows.
          if (shown[at].downloadUrl == clip && !panel->isRetargeted(shown[at])) index = at;
        }
        return index >= 0;
      },
      30s))
      << [&] {
           QStringList seen;
           for (const browser::UnifiedMediaItem& item : screen_->mediaCapture().shownRows())
             seen << item.url + QLatin1Char(' ') + item.downloadUrl.value_or(QStringLiteral("-"));
           return seen.join(QLatin1String(", ")).toStdString();
         }();
  site_->clearRequests();
  panel->trigger(index, browser::MediaRowAction::download);
  const std::optional<downloads::DownloadEntity> row = settledDownload();
  ASSERT_TRUE(row);
  ASSERT_EQ(downloads::name(row->status), QStringLiteral("completed")) << row->errorMessage.value_or(QString()).toStdString();
  for (const app::testing::RecordedRequest& request : site_->requestsFor(QStringLiteral("/capture/clip.mp4"))) {
    if (request.method == "GET") EXPECT_EQ(QString::fromUtf8(request.header("Referer")), page);
  }
}

// The panel's start goes through the intake's starter, which puts its questions to the panel's
// front door: under a brand that files into the library, the Library Root question, answered here
// by the test. Confirmed, the clip is filed into the library under the download folder.
TEST_F(CaptureRoadTest, ThePanelsStartAsksItsFrontDoorTheLibraryRootQuestionAndFilesTheClip) {
  // The questions object is shared between the test and the front door. It replaces the dialog a
  // user would see by an answer given in code, while the number of times it was asked is kept in
  // the test.
  auto questions = std::make_shared<intake::road_testing::AnsweringQuestions>();
  int asked = 0;
  questions->libraryRoot = [&asked]() -> QCoro::Task<bool> {
    ++asked;
    co_return true;
  };
  // Just the door gets the brand that files into a library; the screen keeps the current one. The
  // setup has already shown a screen without this adjustment, so a new one is shown below.
  adjustDoor_ = [questions](intake::FrontDoorStarts& door) {
    door.questions = questions;
    door.brand = &core::BrandConfig::resolve(core::Brand::pelmor);
  };
  showScreen(core::BrandConfig::current().brand());
  const QString page = site_->url(QStringLiteral("/capture/library.html"));
  const QString clip = site_->url(QStringLiteral("/capture/clip.mp4"));
  site_->addBody(QStringLiteral("/capture/library.html"), kVideoPage, "text/html");
  site_->setBehavior(QStringLiteral("/capture/clip.mp4"), {.body = clipBytes(), .contentType = "video/mp4"});
  load(page);
  awaitObserved(clip);
  ASSERT_TRUE(downloadDirect(clip, page));
  const std::optional<downloads::DownloadEntity> row = settledDownload();
  ASSERT_TRUE(row);
  ASSERT_EQ(downloads::name(row->status), QStringLiteral("completed")) << row->errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(asked, 1);
  const QString file = QDir(row->savePath).filePath(row->filename);
  // The slash is added to the folder's path so that a neighbouring folder whose name begins in the
  // same way would not pass.
  EXPECT_TRUE(QDir::cleanPath(file).startsWith(QDir::cleanPath(folder_) + QLatin1Char('/'))) << file.toStdString();
  EXPECT_NEAR(captureProbedDuration(file), app::testing::MediaClips::shared().durationSeconds, 0.2);
}

TEST_F(CaptureRoadTest, AFramesMediaIsFetchedWithTheFramesRefererAndRefusedWithTheTopPages) {
  const QString page = site_->url(QStringLiteral("/capture/embed-host.html"));
  // The server's behaviour is registered for the path alone while the page is loaded with its
  // query, and it is the address with the query that the clip's requests must name.
  const QString player = other_->url(QStringLiteral("/embed/player.html?id=7"));
  const QString clip = other_->url(QStringLiteral("/embed/clip.mp4"));
  site_->addBody(QStringLiteral("/capture/embed-host.html"), QString::fromLatin1(kEmbedTop).arg(other_->baseUrl()).toUtf8(), "text/html");
  other_->addBody(QStringLiteral("/embed/player.html"), kEmbedPlayer, "text/html");
  other_->setBehavior(QStringLiteral("/embed/clip.mp4"),
                      {.body = clipBytes(), .contentType = "video/mp4", .requiredHeaders = {{"Referer", player.toUtf8()}}});
  load(page);
  awaitObserved(clip);

  // With the frame rule switched off the top page is sent, which the site refuses: nothing is made.
  screen_->downloadFlow()->setFrameReferer(false);
  // The flow accepts the target even though the site will refuse it; the refusal shows only in the
  // analysis that follows.
  ASSERT_TRUE(downloadDirect(clip, page));
  const std::shared_ptr<downloads::ExtractionNotifier> extraction =
      container_->downloads().road().analyses().extractionProvider();
  // There will be no row to wait for, so the test waits until the analysis is over and no dialog
  // is open. The short pause after that would let a row appear that should not.
  ASSERT_TRUE(runUntil([&] { return !extraction->state().isBusy() && !screen_->downloadFlow()->isShowingDialog(); }, 120s));
  runFor(500ms);
  EXPECT_TRUE(rows().isEmpty());
  const QList<app::testing::RecordedRequest> refused = other_->requestsFor(QStringLiteral("/embed/clip.mp4"));
  ASSERT_FALSE(refused.isEmpty());
  // Shows that the attempt failed for the reason intended: the clip was asked for with the top
  // page as Referer, not left alone.
  EXPECT_EQ(QString::fromUtf8(refused.last().header("Referer")), page);

  // The frame's own document as Referer: the site serves the clip.
  screen_->downloadFlow()->setFrameReferer(true);
  ASSERT_TRUE(downloadDirect(clip, page));
  // The first attempt left no row, so the first row found here is the one of the second attempt.
  const std::optional<downloads::DownloadEntity> row = settledDownload();
  ASSERT_TRUE(row);
  ASSERT_EQ(downloads::name(row->status), QStringLiteral("completed")) << row->errorMessage.value_or(QString()).toStdString();
  EXPECT_NEAR(captureProbedDuration(QDir(row->savePath).filePath(row->filename)),
              app::testing::MediaClips::shared().durationSeconds, 0.2);
}

// The cookie is granted by a real sign-in in the browser page. A download that completes must have
// taken it from the browser's profile, as the server refuses the clip without it.
TEST_F(CaptureRoadTest, AClipBehindASignInDownloadsWithThePagesSessionCookie) {
  const QString page = site_->url(QStringLiteral("/members/page.html"));
  const QString clip = site_->url(QStringLiteral("/members/clip.mp4"));
  site_->addBody(QStringLiteral("/members/login.html"), kMembersLogin, "text/html");
  site_->setBehavior(QStringLiteral("/members/session"),
                     {.redirect = app::testing::HttpRedirect{QStringLiteral("/members/page.html")},
                      .setCookies = {"member=granted-42; Path=/"}});
  site_->addBody(QStringLiteral("/members/page.html"), kMembersPage, "text/html");
  site_->setBehavior(QStringLiteral("/members/clip.mp4"),
                     {.body = clipBytes(), .contentType = "video/mp4", .requiredHeaders = {{"Cookie", "member=granted-42"}}});
  load(site_->url(QStringLiteral("/members/login.html")));
  session().activeController()->runJavaScript(QStringLiteral("document.forms[0].submit()"));
  // The steps of the sign-in are followed at the server, which sees both the post and the
  // redirected request. The page is then loaded once more by its address, so that the rest starts
  // from a known state.
  ASSERT_TRUE(runUntil([&] { return site_->requestCount(QStringLiteral("/members/session")) == 1; }, 20s));
  ASSERT_TRUE(runUntil([&] { return site_->requestCount(QStringLiteral("/members/page.html")) >= 1; }, 20s));
  load(page);
  awaitObserved(clip);
  ASSERT_TRUE(downloadDirect(clip, page));
  const std::optional<downloads::DownloadEntity> row = settledDownload();
  ASSERT_TRUE(row);
  ASSERT_EQ(downloads::name(row->status), QStringLiteral("completed")) << row->errorMessage.value_or(QString()).toStdString();
  EXPECT_NEAR(captureProbedDuration(QDir(row->savePath).filePath(row->filename)),
              app::testing::MediaClips::shared().durationSeconds, 0.2);
}

constexpr char kRedirectLogin[] = R"(<!doctype html><html><head><title>Sign in</title></head><body>
<form method="post" action="/redirect/session"><input name="user" value="me"></form></body></html>)";
// The script puts the path into the title. One text thus serves both targets, and the title proves
// that the scripts of the page the redirect ended on have run.
constexpr char kRedirectLanded[] = R"(<!doctype html><html><head><title>Landed</title></head><body>
<script>document.title = 'Landed ' + location.pathname;</script></body></html>)";

// A server's redirect, a link answered 302 or a sign-in posted and answered 303, ends on the page
// it points to: the load finishes there, the address shows it, and the visit is recorded.
TEST_F(CaptureRoadTest, ARedirectedLoadFinishesOnItsTargetWithItsAddressAndAVisit) {
  site_->addBody(QStringLiteral("/redirect/login.html"), kRedirectLogin, "text/html");
  site_->addBody(QStringLiteral("/redirect/landed.html"), kRedirectLanded, "text/html");
  site_->addBody(QStringLiteral("/redirect/welcome.html"), kRedirectLanded, "text/html");
  site_->setBehavior(QStringLiteral("/redirect/moved"), {.redirect = app::testing::HttpRedirect{QStringLiteral("/redirect/landed.html")}});
  site_->setBehavior(QStringLiteral("/redirect/session"),
                     {.redirect = app::testing::HttpRedirect{QStringLiteral("/redirect/welcome.html"), 303},
                      .setCookies = {"member=yes; Path=/"}});
  // Waits for the address where the redirect ends, not for the one that was asked for.
  const auto landsOn = [&](const QString& target) {
    return runUntil([&] { return !session().ui().isLoading && session().ui().pageUrl == target; }, 30s);
  };
  const auto visited = [&](const QString& target) {
    // The visit is written by the application's own history, possibly a little after the load has
    // ended, so callers poll this instead of reading it once.
    const QList<browser::BrowserHistoryEntry> entries = container_->browser().history()->entries();
    return std::any_of(entries.cbegin(), entries.cend(), [&](const auto& entry) { return entry.url == target; });
  };

  const QString landed = site_->url(QStringLiteral("/redirect/landed.html"));
  session().pageCommands().navigateToUrl(site_->url(QStringLiteral("/redirect/moved")));
  ASSERT_TRUE(landsOn(landed)) << session().ui().addressText.toStdString() << " loading " << session().ui().isLoading;
  // The address is kept in three places: the session's text, the toolbar's field and the tab's
  // record. Each could be left on the address before the redirect.
  EXPECT_EQ(session().ui().addressText, landed);
  EXPECT_EQ(screen_->toolbar()->addressField()->text(), landed);
  EXPECT_EQ(session().tabs().state().activeTab()->url, landed);
  EXPECT_TRUE(runUntil([&] { return visited(landed); }, 10s));
  // The page's scripts ran, and the tab took its title.
  EXPECT_TRUE(runUntil([&] { return session().tabs().state().activeTab()->title == QStringLiteral("Landed /redirect/landed.html"); }, 10s));

  load(site_->url(QStringLiteral("/redirect/login.html")));
  session().activeController()->runJavaScript(QStringLiteral("document.forms[0].submit()"));
  const QString welcome = site_->url(QStringLiteral("/redirect/welcome.html"));
  ASSERT_TRUE(landsOn(welcome)) << session().ui().addressText.toStdString() << " loading " << session().ui().isLoading;
  EXPECT_EQ(screen_->toolbar()->addressField()->text(), welcome);
  // The login page was the entry before, so the sign-in must have added a step to the history and
  // not replaced it.
  EXPECT_TRUE(session().ui().canGoBack);
  EXPECT_TRUE(runUntil([&] { return visited(welcome); }, 10s));
}

// A player of our own: once the app's hooks are in, it fetches the ladder as a player would.
constexpr char kHlsPlayer[] = R"(<!doctype html><html><head><title>Ladder player</title></head><body><script>
const bare = window.fetch;
const timer = setInterval(() => {
  if (window.fetch === bare) return;
  clearInterval(timer);
  fetch('/hls/master.m3u8').then(r => r.text())
    .then(() => fetch('/hls/144p/index.m3u8')).then(r => r.text())
    .then(() => fetch('/hls/144p/seg_000.ts')).then(r => r.arrayBuffer());
}, 100);
</script></body></html>)";

// The newest download the road made, once it ended.
std::optional<downloads::DownloadEntity> newestOf(const QList<downloads::DownloadEntity>& all) {
  // Picks the row with the greatest id, as ids grow with each insertion. An empty list gives an
  // empty result, and the row may still be running, so callers test it with terminal.
  std::optional<downloads::DownloadEntity> newest;
  for (const downloads::DownloadEntity& row : all) {
    if (!newest || row.id > newest->id) newest = row;
  }
  return newest;
}

// The three states in which a download no longer changes by itself. A test that waited for
// "completed" alone would run to its time limit on a failure and hide the error text.
bool terminal(const downloads::DownloadEntity& row) {
  return row.status == downloads::DownloadStatus::completed || row.status == downloads::DownloadStatus::failed ||
         row.status == downloads::DownloadStatus::cancelled;
}

// The panel's first row of this type whose download address ends so and whose buttons are live.
int panelRow(browser::MediaSniffPanel* panel, browser::MediaItemType type, const QString& ending) {
  // Returns -1 when there is no such row, which the callers use to keep waiting. The index holds
  // for the rows as shown at this moment.
  const QList<browser::UnifiedMediaItem>& shown = panel->shownRows();
  for (int at = 0; at < shown.size(); ++at) {
    if (shown[at].type == type && shown[at].downloadUrl.value_or(QString()).endsWith(ending) && !panel->isRetargeted(shown[at]))
      return at;
  }
  return -1;
}

// An HLS player's master playlist becomes the panel's row; it downloads whole through yt-dlp, and
// with a segment the server no longer has the download fails instead of completing short.
TEST_F(CaptureRoadTest, AnHlsPlayersMasterIsARowThatDownloadsWholeAndFailsOnALostSegment) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  // Sniffing is a preference and has to be on for the panel to list what the page's player
  // fetches.
  awaitTask(container_->browser().preferences()->mediaSniffingEnabled().setValue(true));
  // Files of the clips folder, playlists and segments, are now served under their relative paths,
  // next to the page registered by hand.
  site_->setRootFolder(clips.folder);
    // A short path that is not an article: the playlist itself is analysed, not the page.
  const QString page = site_->url(QStringLiteral("/capture/ladder"));
  site_->addBody(QStringLiteral("/capture/ladder"), kHlsPlayer, "text/html");
  load(page);
  screen_->mediaCapture().setPanelOpen(true);
  browser::MediaSniffPanel* panel = screen_->mediaPanel();
  int index = -1;
  // The assignment inside the condition keeps the index of the poll that succeeded, for use below.
  ASSERT_TRUE(runUntil([&] { return (index = panelRow(panel, browser::MediaItemType::hlsManifest, QStringLiteral("/hls/master.m3u8"))) >= 0; }, 30s));
  // The master stands for its ladder: no row of a variant or a segment.
  for (const browser::UnifiedMediaItem& item : panel->shownRows()) {
    EXPECT_FALSE(item.url.contains(QLatin1String("/144p/"))) << item.url.toStdString();
  }
  panel->trigger(index, browser::MediaRowAction::download);
  std::optional<downloads::DownloadEntity> row;
  ASSERT_TRUE(runUntil([&] {
    confirmSheetIfShown();
    row = newestOf(rows());
    return row && terminal(*row);
  }, 120s));
  ASSERT_EQ(row->status, downloads::DownloadStatus::completed) << row->errorMessage.value_or(QString()).toStdString();
  // The tolerance is wider than for a plain file, as the result is joined from segments and its
  // length need not match to the tenth of a second.
  EXPECT_NEAR(captureProbedDuration(QDir(row->savePath).filePath(row->filename)), clips.durationSeconds, 0.5);
  // The card follows its download.
  ASSERT_TRUE(runUntil([&] {
    const browser::MediaRowStatus& status = panel->model()->status(index);
    return status.download && status.download->state == browser::MediaRowDownload::State::completed;
  }, 10s));
  // The second download is told from the first by its id. Without it, the wait below would be met
  // at once by the row that has already ended.
  const qint64 first = row->id;

  // Every rendition loses its second segment: the next download fails and is not listed as completed.
  for (const int height : clips.hlsHeights) site_->setStatus(QStringLiteral("/hls/%1p/seg_001.ts").arg(height), 404);
  panel->trigger(index, browser::MediaRowAction::downloadAgain);
  ASSERT_TRUE(runUntil([&] {
    confirmSheetIfShown();
    row = newestOf(rows());
    return row && row->id != first && terminal(*row);
  }, 120s));
  EXPECT_EQ(row->status, downloads::DownloadStatus::failed);
  ASSERT_TRUE(runUntil([&] {
    const browser::MediaRowStatus& status = panel->model()->status(index);
    return status.download && status.download->state == browser::MediaRowDownload::State::failed;
  }, 10s));
  // The servers are shared by the suite, so the statuses and the root folder are put back for the
  // tests that follow.
  for (const int height : clips.hlsHeights) site_->setBehavior(QStringLiteral("/hls/%1p/seg_001.ts").arg(height), {});
  site_->setRootFolder({});
}

// The sheet's "Remember this choice" is kept for the site: the next download of the stream starts
// with the same quality and no sheet.
TEST_F(CaptureRoadTest, ARememberedChoiceOfTheSheetStartsTheNextDownloadWithoutIt) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  awaitTask(container_->browser().preferences()->mediaSniffingEnabled().setValue(true));
  site_->setRootFolder(clips.folder);
  const QString page = site_->url(QStringLiteral("/capture/ladder"));
  site_->addBody(QStringLiteral("/capture/ladder"), kHlsPlayer, "text/html");
  load(page);
  screen_->mediaCapture().setPanelOpen(true);
  browser::MediaSniffPanel* panel = screen_->mediaPanel();
  int index = -1;
  ASSERT_TRUE(runUntil([&] { return (index = panelRow(panel, browser::MediaItemType::hlsManifest, QStringLiteral("/hls/master.m3u8"))) >= 0; }, 30s));
  // Looks for the open sheet and returns its confirm button, or null. When the caller passes a
  // pointer, the check box of the same sheet is returned through it. confirmSheetIfShown is not
  // used here, as it would accept the sheet before the box is ticked.
  const auto visibleSheet = [](QWidget** remember) -> QPushButton* {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      for (QPushButton* confirm : top->findChildren<QPushButton*>(QStringLiteral("quick-download-confirm"))) {
        if (!confirm->isVisible() || !confirm->isEnabled()) continue;
        if (remember) *remember = top->findChild<QWidget*>(QStringLiteral("quick-download-remember-choice"));
        return confirm;
      }
    }
    return nullptr;
  };
  panel->trigger(index, browser::MediaRowAction::download);
  QWidget* remember = nullptr;
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(runUntil([&] { return (confirm = visibleSheet(&remember)) != nullptr; }, 120s)) << "a ladder asks which rung";
  ASSERT_NE(remember, nullptr);
  ASSERT_TRUE(remember->isVisible());
  // The box is found as a plain QWidget, so it is operated with a mouse click at its middle and
  // not through a button's own click method.
  QTest::mouseClick(remember, Qt::LeftButton, {}, remember->rect().center());
  confirm->click();
  std::optional<downloads::DownloadEntity> row;
  ASSERT_TRUE(runUntil([&] {
    row = newestOf(rows());
    return row && terminal(*row);
  }, 120s));
  ASSERT_EQ(row->status, downloads::DownloadStatus::completed) << row->errorMessage.value_or(QString()).toStdString();
  const downloads::DownloadEntity first = *row;

  panel->trigger(index, browser::MediaRowAction::downloadAgain);
  bool asked = false;
  // The wait also ends when a sheet appears. A forgotten choice is thus reported at once and not
  // after the full two minutes.
  ASSERT_TRUE(runUntil([&] {
    asked = asked || visibleSheet(nullptr) != nullptr;
    row = newestOf(rows());
    return asked || (row && row->id != first.id && terminal(*row));
  }, 120s));
  EXPECT_FALSE(asked) << "the remembered choice was not used";
  ASSERT_NE(row->id, first.id);
  EXPECT_EQ(row->status, downloads::DownloadStatus::completed) << row->errorMessage.value_or(QString()).toStdString();
  // The same quality label shows that the remembered choice was applied, and not merely that the
  // question was left out.
  EXPECT_EQ(row->qualityLabel, first.qualityLabel);
  // Reached with an open sheet only if the check above has failed; closing it keeps the failure
  // from spreading to later tests.
  if (QPushButton* open = visibleSheet(nullptr)) {
    if (auto* cancel = open->window()->findChild<QPushButton*>(QStringLiteral("quick-download-cancel"))) cancel->click();
  }
  site_->setRootFolder({});
}

// The host page has no media of its own. What the panel lists can therefore come from the frame
// alone.
constexpr char kHlsFrameHost[] = R"(<!doctype html><html><head><title>Stream host</title></head>
<body><iframe src="%1/hlsframe/one/player.html" width="400" height="300"></iframe></body></html>)";
// A player in a frame of another origin: it fetches its ladder as a player would.
constexpr char kHlsFramePlayer[] = R"(<!doctype html><html><body><script>
fetch('/hls/master.m3u8').then(r => r.text());
</script></body></html>)";

// The row of a frame's stream hands yt-dlp the manifest itself with the frame's page as Referer,
// never the frame's page to analyse.
TEST_F(CaptureRoadTest, AFramesStreamRowDownloadsTheManifestWithTheFramesReferer) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  awaitTask(container_->browser().preferences()->mediaSniffingEnabled().setValue(true));
  other_->setRootFolder(clips.folder);
  const QString page = site_->url(QStringLiteral("/capture/stream-host"));
  const QString player = other_->url(QStringLiteral("/hlsframe/one/player.html"));
  site_->addBody(QStringLiteral("/capture/stream-host"), QString::fromLatin1(kHlsFrameHost).arg(other_->baseUrl()).toUtf8(), "text/html");
  other_->addBody(QStringLiteral("/hlsframe/one/player.html"), kHlsFramePlayer, "text/html");
  QFile master(QDir(clips.folder).filePath(QStringLiteral("hls/master.m3u8")));
  ASSERT_TRUE(master.open(QIODevice::ReadOnly));
  const QByteArray ladder = master.readAll();
  // At first the manifest is served without conditions, so that the player in the frame can fetch
  // it and the row can appear.
  other_->setBehavior(QStringLiteral("/hls/master.m3u8"), {.body = ladder, .contentType = "application/vnd.apple.mpegurl"});
  load(page);
  screen_->mediaCapture().setPanelOpen(true);
  browser::MediaSniffPanel* panel = screen_->mediaPanel();
  int index = -1;
  ASSERT_TRUE(runUntil([&] { return (index = panelRow(panel, browser::MediaItemType::hlsManifest, QStringLiteral("/hls/master.m3u8"))) >= 0; }, 30s));
  // The row carries the address of the frame's document, which is what becomes the Referer of its
  // download.
  EXPECT_EQ(panel->shownRows().at(index).pageUrl, player);
  // Served from here on only to a fetch that names the frame's page.
  other_->setBehavior(QStringLiteral("/hls/master.m3u8"), {.body = ladder,
                                                           .contentType = "application/vnd.apple.mpegurl",
                                                           .requiredHeaders = {{"Referer", player.toUtf8()}}});
  other_->clearRequests();
  panel->trigger(index, browser::MediaRowAction::download);
  std::optional<downloads::DownloadEntity> row;
  ASSERT_TRUE(runUntil([&] {
    confirmSheetIfShown();
    row = newestOf(rows());
    return row && terminal(*row);
  }, 120s)) << [&] {
    QStringList asked;
    for (const app::testing::RecordedRequest& request : other_->requests()) asked << request.path;
    return asked.join(QLatin1String(", ")).toStdString();
  }();
  ASSERT_EQ(row->status, downloads::DownloadStatus::completed) << row->errorMessage.value_or(QString()).toStdString();
  EXPECT_NEAR(captureProbedDuration(QDir(row->savePath).filePath(row->filename)), clips.durationSeconds, 0.5);
  // The requests were cleared before the download began. That the player's page was not fetched
  // again shows that the manifest, not the page, was given to the tool.
  EXPECT_TRUE(other_->requestsFor(QStringLiteral("/hlsframe/one/player.html")).isEmpty());
  other_->setRootFolder({});
  other_->setBehavior(QStringLiteral("/hls/master.m3u8"), {});
}

// The link is a block of 200 by 60 pixels, so the middle that clickElement computes lies well
// inside it.
constexpr char kStreamLinkPage[] = R"(<!doctype html><html><head><title>Stream link</title></head>
<body><a id="stream" href="/hls/master.m3u8" style="display:block;width:200px;height:60px">stream</a></body></html>)";

// A link to a playlist that the engine would save as a file is downloaded as the stream it names.
TEST_F(CaptureRoadTest, ALinkToAPlaylistDownloadsTheStreamNotThePlaylistFile) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  site_->setRootFolder(clips.folder);
  QFile master(QDir(clips.folder).filePath(QStringLiteral("hls/master.m3u8")));
  ASSERT_TRUE(master.open(QIODevice::ReadOnly));
  // The type is one the engine does not display, so a click on the link turns into a download
  // request of the engine, which is the road under test.
  site_->setBehavior(QStringLiteral("/hls/master.m3u8"), {.body = master.readAll(), .contentType = "application/vnd.apple.mpegurl"});
  const QString page = site_->url(QStringLiteral("/capture/stream-link"));
  site_->addBody(QStringLiteral("/capture/stream-link"), kStreamLinkPage, "text/html");
  load(page);
  clickElement(*session().activeController(), QStringLiteral("stream"));
  std::optional<downloads::DownloadEntity> row;
  ASSERT_TRUE(runUntil([&] {
    confirmSheetIfShown();
    row = newestOf(rows());
    return row && terminal(*row);
  }, 120s));
  ASSERT_EQ(row->status, downloads::DownloadStatus::completed) << row->errorMessage.value_or(QString()).toStdString();
  const QString file = QDir(row->savePath).filePath(row->filename);
  // The playlist is a short text; a file above 10,000 bytes is the stream. The duration below
  // would not be found in a text file either.
  EXPECT_GT(QFileInfo(file).size(), 10000) << file.toStdString();
  EXPECT_NEAR(captureProbedDuration(file), clips.durationSeconds, 0.5);
  // The page stays where it was.
  EXPECT_EQ(session().ui().addressText, page);
  site_->setBehavior(QStringLiteral("/hls/master.m3u8"), {});
  site_->setRootFolder({});
}

// Fetched only once the app's hooks are in: a DASH manifest, later the protected-media question.
constexpr char kDashPage[] = R"(<!doctype html><html><head><title>Dash page</title></head><body><script>
const bare = window.fetch;
window.askForKeys = () => navigator.requestMediaKeySystemAccess('org.w3.clearkey',
    [{initDataTypes: ['cenc'], videoCapabilities: [{contentType: 'video/mp4; codecs="avc1.42E01E"'}]}]).catch(() => {});
const timer = setInterval(() => {
  if (window.fetch === bare) return;
  clearInterval(timer);
  fetch('/dash/show.mpd').then(r => r.text());
}, 100);
</script></body></html>)";

// A ".mpd" request is a stream row until the HEAD answer says it is DASH, then it leaves; a page
// asking for protected-media keys turns the panel to its notice.
TEST_F(CaptureRoadTest, ADashManifestLeavesOnceProbedAndAKeyRequestShowsTheProtectedNotice) {
  awaitTask(container_->browser().preferences()->mediaSniffingEnabled().setValue(true));
  const QString page = site_->url(QStringLiteral("/capture/dash.html"));
  site_->addBody(QStringLiteral("/capture/dash.html"), kDashPage, "text/html");
  // The answer takes 2.5 seconds. That keeps the row in the panel long enough to be seen; with a
  // quick answer the probe could remove it before the first poll.
  site_->setBehavior(QStringLiteral("/dash/show.mpd"),
                     {.body = QByteArray("<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"/>"),
                      .contentType = "application/dash+xml", .delay = 2500ms});
  load(page);
  screen_->mediaCapture().setPanelOpen(true);
  browser::MediaSniffPanel* panel = screen_->mediaPanel();
  ASSERT_TRUE(runUntil([&] {
    const QList<browser::UnifiedMediaItem>& shown = panel->shownRows();
    return std::any_of(shown.cbegin(), shown.cend(), [](const browser::UnifiedMediaItem& item) {
      return item.type == browser::MediaItemType::hlsManifest && item.url.endsWith(QLatin1String("/dash/show.mpd"));
    });
  }, 30s));
  // The second wait is for the row to leave again, once the content type has shown that the
  // manifest is DASH.
  ASSERT_TRUE(runUntil([&] {
    const QList<browser::UnifiedMediaItem>& shown = panel->shownRows();
    return std::none_of(shown.cbegin(), shown.cend(), [](const browser::UnifiedMediaItem& item) {
      return item.url.endsWith(QLatin1String("/dash/show.mpd"));
    });
  }, 30s));
  bool probed = false;
  for (const app::testing::RecordedRequest& request : site_->requestsFor(QStringLiteral("/dash/show.mpd")))
    probed = probed || request.method == "HEAD";
  EXPECT_TRUE(probed);

  // Checked before the page asks for keys, so that the change of view below can be put down to
  // that request.
  EXPECT_NE(panel->view(), browser::MediaSniffPanel::View::drm);
  inPage(*session().activeController(), QStringLiteral("window.askForKeys(); 'ok'"));
  ASSERT_TRUE(runUntil([&] { return screen_->mediaCapture().drmDetected(); }, 20s));
  EXPECT_EQ(panel->view(), browser::MediaSniffPanel::View::drm);
  EXPECT_FALSE(panel->downloadAllButton()->isVisible());
}

// No page title: each row is named after its file, so the three are not one title's duplicates.
constexpr char kThreeClips[] = R"(<!doctype html><html><head></head><body>
<video src="/trio/first.mp4" preload="auto" muted></video>
<video src="/trio/second.mp4" preload="auto" muted></video>
<video src="/trio/third.mp4" preload="auto" muted></video></body></html>)";

// "Download all" hands the rows over one after another: three downloads, each started once the
// analysis of the one before it was done.
TEST_F(CaptureRoadTest, DownloadAllOverThreeRowsStartsThreeDownloadsOneAfterAnother) {
  const QString page = site_->url(QStringLiteral("/capture/trio.html"));
  site_->addBody(QStringLiteral("/capture/trio.html"), kThreeClips, "text/html");
  const QStringList names{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
  for (const QString& name : names)
    site_->setBehavior(QStringLiteral("/trio/%1.mp4").arg(name), {.body = clipBytes(), .contentType = "video/mp4"});
  load(page);
  screen_->mediaCapture().setPanelOpen(true);
  browser::MediaSniffPanel* panel = screen_->mediaPanel();
  ASSERT_TRUE(runUntil([&] {
    // Counts how many of the three names have a row, by adding a comparison that is 1 or 0. The
    // button must be enabled too, since a click on a disabled one does nothing.
    int found = 0;
    for (const QString& name : names)
      found += panelRow(panel, browser::MediaItemType::directMediaFile, QStringLiteral("/trio/%1.mp4").arg(name)) >= 0;
    return found == 3 && panel->downloadAllButton()->isEnabled();
  }, 30s)) << [&] {
    QStringList seen;
    for (const browser::UnifiedMediaItem& item : panel->shownRows())
      seen << browser::name(item.type) + QLatin1Char(' ') + item.url + QLatin1Char(' ') + item.title;
    return seen.join(QLatin1String(", ")).toStdString();
  }();
  // The order of the rows is taken down before the click. It is what the sequence of analyses and,
  // by id, the sequence of downloads are compared with.
  QStringList order;
  for (const browser::UnifiedMediaItem& item : panel->shownRows()) {
    if (item.downloadUrl && item.downloadUrl->contains(QLatin1String("/trio/"))) order << *item.downloadUrl;
  }
  ASSERT_EQ(order.size(), 3);
  // At no time do two analyses run: the slot holds one, and each next row waits for it.
  const std::shared_ptr<downloads::ExtractionNotifier> extraction =
      container_->downloads().road().analyses().extractionProvider();
  QStringList analysed;
  // The signal comes many times during one analysis, so an address is added only when it differs
  // from the last one noted. If two analyses ran in turns, their addresses would alternate and the
  // list would be longer than the order.
  QObject::connect(extraction.get(), &downloads::ExtractionNotifier::changed, screen_.get(), [&] {
    const std::optional<QString> url = extraction->state().url;
    if (extraction->state().isExtracting && url && (analysed.isEmpty() || analysed.last() != *url)) analysed << *url;
  });
  panel->downloadAllButton()->click();
  QList<downloads::DownloadEntity> made;
  ASSERT_TRUE(runUntil([&] {
    confirmSheetIfShown();
    made = rows();
    return made.size() == 3 && std::all_of(made.cbegin(), made.cend(), terminal);
  }, 180s)) << made.size() << " made, analysed: " << analysed.join(QLatin1String(", ")).toStdString();
  // Sorting by id gives the order in which the downloads were created, which need not be the order
  // in which the list is returned or in which they ended.
  std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(made[i].status, downloads::DownloadStatus::completed) << made[i].errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(made[i].url, order[i]);
  }
  EXPECT_EQ(analysed, order);
}

// The link has a size of its own, so the click at its middle is sure to hit it.
constexpr char kReportPage[] = R"(<!doctype html><html><head><title>Reports</title></head>
<body><a id="report" href="/capture/report.bin" style="display:block;width:200px;height:60px">report</a></body></html>)";

TEST_F(CaptureRoadTest, ALinkTheServerAnswersAsAnAttachmentBecomesAListRowWithTheSameFile) {
  const QString page = site_->url(QStringLiteral("/capture/reports.html"));
  QByteArray report(300000, '\0');
  // Fills the body with a pattern that repeats every 251 bytes: 3, 10, 17 and so on. As 251 does
  // not divide the usual block sizes, a block that was lost, doubled or put in the wrong place
  // would change the content and fail the comparison.
  for (int i = 0; i < report.size(); ++i) report[i] = char((i * 7 + 3) % 251);
  site_->addBody(QStringLiteral("/capture/reports.html"), kReportPage, "text/html");
  site_->setBehavior(QStringLiteral("/capture/report.bin"),
                     {.body = report, .contentType = "application/octet-stream",
                      .contentDisposition = "attachment; filename=\"report.bin\""});
  load(page);
  clickElement(*session().activeController(), QStringLiteral("report"));
  const std::optional<downloads::DownloadEntity> row = settledDownload();
  ASSERT_TRUE(row);
  // One click, one row: the engine's one download request reaches the road once.
  EXPECT_EQ(rows().size(), 1);
  ASSERT_EQ(downloads::name(row->status), QStringLiteral("completed")) << row->errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(row->sourceUrl, page);
  QFile file(QDir(row->savePath).filePath(row->filename));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  EXPECT_EQ(file.readAll(), report);
  // Just the beginning of the name is checked, which leaves room for a number added to avoid an
  // existing file.
  EXPECT_TRUE(row->filename.startsWith(QStringLiteral("report")));
  // The app's own fetch carried the page as Referer.
  bool withReferer = false;
  for (const app::testing::RecordedRequest& request : site_->requestsFor(QStringLiteral("/capture/report.bin"))) {
    withReferer = withReferer || QString::fromUtf8(request.header("Referer")) == page;
  }
  EXPECT_TRUE(withReferer);
}


// The in-page media agent on the browser screen, over the same road: the agent's controls in the
// page and in a frame of another origin, pressed by a real click (an input event on the view),
// and what a page's own scripts can do with them.
class MediaAgentRoadTest : public CaptureRoadTest {
 protected:
  // The base setup returns only from itself when it skips or fails. Going on without this check
  // would use a screen that was not made.
  void SetUp() override {
    CaptureRoadTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    withAgent();
  }

  // The shown screen with the agent's services and a tab that has them.
  void withAgent() {
    // Installs the agent on the screen shown now. A test that shows another screen has to call
    // this again, as the services and the answers signal belong to the screen.
    installBrowserMediaAgent(*screen_, *container_, *engine_);
    QObject::connect(&screen_->mediaAgent(), &browser::BrowserMediaAgentCoordinator::answered, screen_.get(),
                     [this](const QString&, const QString& answer) { answers_.append(answer); });
    // The shown screen's first tab was made before the agent's services: a new tab gets them.
    session().tabCommands().onNewTab();
  }

  browser::AppWebViewController& page() { return *session().activeController(); }

  // Reads the agent's side of the page. The agent's objects are in this world alone, so the same
  // script in the page's world finds nothing.
  QVariant inAgent(const QString& script) { return inPage(page(), script, kMediaAgentWorldId); }

  // A click where a user would make it, at a point of the view: through the X server, as the
  // engine routes a frame's input by where the real pointer is.
  void clickAt(QPoint at) {
    QWidget* target = ours(page()).view()->focusProxy();
    ASSERT_NE(target, nullptr);
    QWidget* window = target->window();
    // The tool takes coordinates inside the top-level window it is given, so the point in the view
    // is translated by the view's place in that window.
    const QPoint inWindow = target->mapTo(window, at);
    QProcess xdotool;
    // Moves the real pointer, waits 0.3 seconds and then clicks. The pause lets the engine take
    // note of the pointer's new place before the button goes down.
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                              QString::number(window->winId()), QString::number(inWindow.x()),
                                              QString::number(inWindow.y()), QStringLiteral("sleep"), QStringLiteral("0.3"),
                                              QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(xdotool.waitForFinished(30000));
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
  }

  // Leaves out rows that are running or failed, so a count of these is a count of downloads that
  // went through.
  QList<downloads::DownloadEntity> completedRows() {
    QList<downloads::DownloadEntity> done;
    for (const downloads::DownloadEntity& row : rows())
      if (downloads::name(row.status) == u"completed") done.append(row);
    return done;
  }

  bool awaitCompleted(int count) {
    // Confirms a quality sheet if one comes up, for either download. It returns false after two
    // minutes, and the caller then prints the agent's answers.
    return runUntil(
        [&] {
          confirmSheetIfShown();
          return completedRows().size() >= count;
        },
        120s);
  }

  static void save(const QImage& picture, const QString& name) {
    EXPECT_TRUE(picture.save(QDir(app::testing::screenshotDirectory()).filePath(name)));
  }

  // How a start from the panel ended: its newest row once that ended, or, when the flow gave the
  // analysis up first (the site refused the request), what the user was told and the tool's error.
  struct PanelStartEnd {
    std::optional<downloads::DownloadEntity> row;
    std::optional<QString> refusal;
  };

  // Waits on either end; `failuresBefore` is the flow's count of failed analyses before the start.
  PanelStartEnd awaitRowOrRefusal(int failuresBefore) {
    // A refused analysis makes no row, and waiting for a row alone would then last the full two
    // minutes without a reason to show. This helper ends on either outcome and collects the text
    // for the failure message. After the time limit the row can be empty or unfinished, so callers
    // check it.
    PanelStartEnd end;
    const std::shared_ptr<downloads::ExtractionNotifier> extraction =
        container_->downloads().road().analyses().extractionProvider();
    runUntil(
        [&] {
          confirmSheetIfShown();
          end.row = newestOf(rows());
          if (end.row && terminal(*end.row)) return true;
          // The count of failures only grows, so a value above the one noted before the start
          // means that this start was refused.
          if (screen_->downloadFlow()->analysisFailures() <= failuresBefore) return false;
          const controls::SnackToast* toast = controls::AppSnackBar::current(screen_.get());
          end.refusal = toast ? toast->message() : QStringLiteral("(no notice shown)");
          if (const std::optional<QString>& error = extraction->state().error) *end.refusal += QStringLiteral(" (") + *error + u')';
          return true;
        },
        120s);
    return end;
  }

  // What the agent was answered, in order. It stays empty as long as no request from a page was
  // let through to the coordinator.
  QStringList answers_;
};

// The positions are fixed so that the test can work out where to click. The listener in the page
// keeps the number the frame sends, as the page cannot look into a document of another origin
// itself.
constexpr char kAgentPage[] = R"(<!doctype html><html><head><title>Agent page</title>
<style>body{margin:0} video{position:absolute;left:20px;top:20px;width:320px;height:180px;background:#333}
iframe{position:absolute;left:20px;top:260px;width:400px;height:240px;border:0}</style>
<script>addEventListener('message', function (e) { if (e.data && typeof e.data.frameDivs === 'number') window.frameDivs = e.data.frameDivs; });</script></head>
<body><video src="/agent/clip.mp4" preload="auto" muted title="Top clip"></video>
<iframe src="%1/agent/player.html"></iframe></body></html>)";
// The player tells its page how many elements sit beside its video: the agent's control layer,
// once the agent placed it (the page's world shares the frame's document, not the agent's objects).
constexpr char kAgentPlayer[] = R"(<!doctype html><html><head><style>body{margin:0}
video{display:block;width:400px;height:240px;background:#333}</style>
<script>setInterval(function () { parent.postMessage({ frameDivs: document.querySelectorAll('body > div').length }, '*'); }, 200);</script></head>
<body><video src="/agent/frame-clip.mp4" preload="auto" muted title="Frame clip"></video></body></html>)";

// Scripts in the page can produce clicks and messages that look like the agent's. The test first
// tries both and expects no download, then clicks with the real pointer, first on the frame's
// control and then on the page's, and expects one download from each.
TEST_F(MediaAgentRoadTest, OnlyARealClickOnTheAgentsControlStartsADownloadInThePageAndInItsFrame) {
  const QString address = site_->url(QStringLiteral("/agent/page.html"));
  const QString player = other_->url(QStringLiteral("/agent/player.html"));
  site_->addBody(QStringLiteral("/agent/page.html"), QString::fromLatin1(kAgentPage).arg(other_->baseUrl()).toUtf8(), "text/html");
  site_->setBehavior(QStringLiteral("/agent/clip.mp4"),
                     {.body = clipBytes(), .contentType = "video/mp4", .requiredHeaders = {{"Referer", address.toUtf8()}}});
  other_->addBody(QStringLiteral("/agent/player.html"), kAgentPlayer, "text/html");
  other_->setBehavior(QStringLiteral("/agent/frame-clip.mp4"),
                      {.body = clipBytes(), .contentType = "video/mp4", .requiredHeaders = {{"Referer", player.toUtf8()}}});
  load(address);
  const QString tab = session().activeTabId();

  // The agent catalogued the page: the tab has its entry; the page's world sees none of the agent.
  ASSERT_TRUE(runUntil([&] { return screen_->mediaAgent().catalogTabs().contains(tab); }, 30s))
      << inAgent(QStringLiteral("typeof window.__tarnuMediaAgent + ',' + typeof window.__pelmorMediaAdapterPolicy + ',' + (window.__tarnuMediaAgent && window.__tarnuMediaAgent.scanCount) + ',' + typeof window.webkit + ',' + (window.webkit && Object.keys(window.webkit.messageHandlers).join(' '))")).toString().toStdString()
      << " scripts " << ours(page()).page()->scripts().toList().size();
  // The page has one video, so the agent must have drawn one control; the video in the frame is
  // served by the agent running there.
  ASSERT_TRUE(runUntil([&] { return inAgent(QStringLiteral("window.__tarnuMediaAgent.controls.length")).toInt() == 1; }, 30s));
  EXPECT_EQ(inPage(page(), QStringLiteral("typeof window.__tarnuMediaAgent + ',' + typeof window.webkit")),
            QStringLiteral("undefined,undefined"));
  EXPECT_TRUE(ours(page()).page()->scripts().find(QStringLiteral("media-agent-7")).size() == 1);

  // What the page's scripts can do: click every element, forge a frame's request. Nothing starts.
  inPage(page(), QStringLiteral(
      "document.querySelectorAll('div, video').forEach(function (e) { e.click();"
      "  e.dispatchEvent(new MouseEvent('click', { bubbles: true, composed: true })); });"
      "var f = document.createElement('iframe');"
      "f.srcdoc = \"<script>parent.postMessage({ __appRelay: true, name: 'TarnuExtensionDownload', body: JSON.stringify("
      "{ type: 'open-download-options', bridgeToken: '', requestId: '00000000-0000-4000-8000-000000000000',"
      " payload: { pageUrl: parent.location.href, sourceUrl: parent.location.origin + '/agent/clip.mp4' } }) }, '*');<\\/script>\";"
      "document.body.appendChild(f); 'done'"));
  // Gives the forged clicks and the forged request time to have an effect, before the absence of
  // one is checked.
  runFor(2500ms);
  EXPECT_TRUE(answers_.isEmpty()) << answers_.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(rows().isEmpty());
  // The forging frame takes the page's frame style, right over the player: it goes, or it would
  // take the user's click on the player.
  inPage(page(), QStringLiteral("document.querySelectorAll('iframe[srcdoc]').forEach(function (f) { f.remove(); }); 'done'"));

  // The frame's control is drawn too. A real click on it: the frame's request counts right after
  // that input, and goes down the road with the frame's document, which the tab loaded, as Referer.
  ASSERT_TRUE(runUntil([&] { return inPage(page(), QStringLiteral("window.frameDivs || 0")).toInt() >= 1; }, 30s));
  // The picture is taken before the clicks, while both controls are visible, as a record for a
  // person to look at.
  save(ours(page()).view()->grab().toImage(), QStringLiteral("media_agent_controls_in_page_and_frame.png"));
  const QVariantList frame = inPage(page(), QStringLiteral(
      "(function () { var r = document.querySelector('iframe').getBoundingClientRect(); return [r.left, r.top, r.width]; })()")).toList();
  ASSERT_EQ(frame.size(), 3);
  // The control sits 8 px inside the top right corner of the frame's video, which fills the frame.
  clickAt(QPoint(frame.at(0).toInt() + frame.at(2).toInt() - 30, frame.at(1).toInt() + 20));
  ASSERT_TRUE(awaitCompleted(1)) << answers_.join(QLatin1Char('\n')).toStdString();
  const std::shared_ptr<downloads::ExtractionNotifier> frameExtraction =
      container_->downloads().road().analyses().extractionProvider();
  // One analysis runs at a time. The second click waits until the first has let go of the slot and
  // no dialog is open, or it would be turned away for a reason that is not under test.
  ASSERT_TRUE(runUntil([&] { return !frameExtraction->state().isBusy() && !screen_->downloadFlow()->isShowingDialog(); }, 60s));

  // The user's click on the page's control: the page is the Referer.
  const QVariantList box = inAgent(QStringLiteral(
      "(function () { var r = window.__tarnuMediaAgent.controls[0].control.host.getBoundingClientRect();"
      " return [r.left + r.width / 2, r.top + r.height / 2]; })()")).toList();
  ASSERT_EQ(box.size(), 2);
  site_->clearRequests();
  // For the page's own control the position is asked from the agent, which knows the element it
  // placed.
  clickAt(QPoint(box.at(0).toInt(), box.at(1).toInt()));
  ASSERT_TRUE(awaitCompleted(2)) << answers_.join(QLatin1Char('\n')).toStdString();
  ASSERT_FALSE(answers_.isEmpty());
  EXPECT_TRUE(answers_.last().contains(QStringLiteral(R"("accepted":true)"))) << answers_.last().toStdString();
  for (const app::testing::RecordedRequest& request : site_->requestsFor(QStringLiteral("/agent/clip.mp4")))
    if (request.method == "GET") EXPECT_EQ(QString::fromUtf8(request.header("Referer")), address);
  const std::shared_ptr<downloads::ExtractionNotifier> extraction =
      container_->downloads().road().analyses().extractionProvider();
  ASSERT_TRUE(runUntil([&] { return !extraction->state().isBusy() && !screen_->downloadFlow()->isShowingDialog(); }, 60s));

  const QList<downloads::DownloadEntity> done = completedRows();
  for (const downloads::DownloadEntity& row : done)
    EXPECT_NEAR(captureProbedDuration(QDir(row.savePath).filePath(row.filename)), app::testing::MediaClips::shared().durationSeconds, 0.2);
  const QList<app::testing::RecordedRequest> fetched = other_->requestsFor(QStringLiteral("/agent/frame-clip.mp4"));
  ASSERT_FALSE(fetched.isEmpty());
  // The frame's clip was fetched by the page as well as by the download; the last request is the
  // download's, and it must name the frame's document.
  EXPECT_EQ(QString::fromUtf8(fetched.last().header("Referer")), player);

  // Closing the tab removes its catalog entry.
  session().tabCommands().onTabClose(tab);
  // Read without waiting: the entry must be gone as soon as the tab is closed.
  EXPECT_FALSE(screen_->mediaAgent().catalogTabs().contains(tab));
}

// Platform pages on their own addresses: the engine maps the platforms' web hosts to a loopback
// TLS server of this process and accepts that server's key alone. Chromium reads its flags once per
// process, so the pages are opened by a child copy of this binary with those flags.
constexpr char kMappedChildVariable[] = "MEDIA_AGENT_MAPPED_CHILD";
// The folder of the child's yt-dlp, looked at before the system's tools.
constexpr char kMappedToolsVariable[] = "MEDIA_AGENT_MAPPED_TOOLS";
// The path has the form of a post's address, with the same number that the service's answer
// further down gives as the id.
constexpr char kTikTokPostPath[] = "/@someone/video/7301234567890123456";
// The same id stands in the page's player data below; address and data have to agree for the page
// to count as this video's.
constexpr char kWatchVideo[] = "dQw4w9WgXcQ";

constexpr char kTikTokPostPage[] = R"(<!doctype html><html><head><title>A dance</title>
<style>body{margin:0;background:#111} video{position:absolute;left:40px;top:30px;width:360px;height:540px;background:#333}</style></head>
<body><video src="/video/sd.mp4" muted title="A dance"></video></body></html>)";
constexpr char kFacebookReelPath[] = "/reel/998877";
constexpr char kFacebookReelPage[] = R"(<!doctype html><html><head><title>A reel</title>
<style>body{margin:0} video{position:absolute;left:40px;top:30px;width:360px;height:540px;background:#333}</style></head>
<body><video src="/reel/998877.mp4" muted title="A reel"></video></body></html>)";
// What yt-dlp prints for the reel: its formats, as a recorded info document.
constexpr char kFacebookInfo[] = R"({"id":"998877","title":"A reel","thumbnail":"https://scontent.example.test/t.jpg",)"
    R"("extractor":"facebook","webpage_url":"https://www.facebook.com/reel/998877","duration":12.5,"formats":[)"
    R"({"format_id":"audio-1","ext":"m4a","vcodec":"none","acodec":"mp4a.40.5","abr":48.1,"filesize":90000,"url":"https://video.example.test/a.m4a"},)"
    R"({"format_id":"sd-360","ext":"mp4","vcodec":"avc1.4d401e","acodec":"none","width":640,"height":360,"fps":30,"filesize":800000,"url":"https://video.example.test/360.mp4"},)"
    R"({"format_id":"hd-1080","ext":"mp4","vcodec":"avc1.640028","acodec":"none","width":1920,"height":1080,"fps":30,"filesize":5000000,"url":"https://video.example.test/1080.mp4"}]})";
// The page holds the data the capture reads from its globals. The title contains a closing script
// tag, escaped so that this page's own script does not end there; the snapshot has to keep it
// escaped for the same reason.
constexpr char kWatchPage[] = R"(<!doctype html><html><head><title>A watch page</title><script>
var ytcfg = { data_: { INNERTUBE_API_KEY: 'fixture-key', INNERTUBE_CLIENT_VERSION: '2.20260101' } };
var ytInitialPlayerResponse = { videoDetails: { videoId: 'dQw4w9WgXcQ', title: 'A clip<\/script>' },
  streamingData: { formats: [{ itag: 18, url: 'https://rr1.googlevideo.com/videoplayback?itag=18' }] } };
var ytInitialData = { contents: { twoColumnWatchNextResults: {} } };
</script></head><body><video src="/videoplayback.mp4" muted style="width:640px;height:360px"></video></body></html>)";

// Three kinds of media that must each get a row: a video of the page, a video of a frame from
// another origin and a plain link to a stream that nothing on the page plays.
constexpr char kThreeMediaPage[] = R"(<!doctype html><html><head><title>Three media</title></head><body>
<video src="/three/top.mp4" preload="auto" muted></video>
<iframe src="%1/three/player.html" width="400" height="300"></iframe>
<a href="/hls/master.m3u8">The stream</a></body></html>)";
constexpr char kThreeMediaPlayer[] = R"(<!doctype html><html><body><video src="/three/frame.mp4" preload="auto" muted></video></body></html>)";

// Two frames of one origin; the first starts its video only once the second has loaded, so the
// newest document of the origin is not the one that asks.
constexpr char kFramePairHost[] = R"(<!doctype html><html><head><title>Two players</title></head><body>
<iframe src="%1/pair/first.html" width="300" height="200"></iframe>
<iframe src="%1/pair/second.html" width="300" height="200"></iframe>
<script>window.addEventListener('load', function () { frames[0].postMessage('play', '*'); });</script>
</body></html>)";
// The video is created only when the host page sends its message, which it does after both frames
// have loaded.
constexpr char kFramePairFirst[] = R"(<!doctype html><html><body><script>
window.addEventListener('message', function () {
  var video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  video.src = '/pair/first.mp4';
  document.body.appendChild(video);
});
</script></body></html>)";
// Without a video here, a row for the pair can only belong to the first frame.
constexpr char kFramePairSecond[] = R"(<!doctype html><html><body>no video here</body></html>)";

// With several frames of one origin, a frame's video is listed and fetched with that frame's own
// page as Referer, not the origin's newest document.
TEST_F(MediaAgentRoadTest, OfTwoFramesOfOneOriginTheAskingFramesPageIsTheReferer) {
  const QString page = site_->url(QStringLiteral("/capture/pair-host"));
  const QString first = other_->url(QStringLiteral("/pair/first.html"));
  site_->addBody(QStringLiteral("/capture/pair-host"), QString::fromLatin1(kFramePairHost).arg(other_->baseUrl()).toUtf8(), "text/html");
  other_->addBody(QStringLiteral("/pair/first.html"), kFramePairFirst, "text/html");
  other_->addBody(QStringLiteral("/pair/second.html"), kFramePairSecond, "text/html");
  // The server insists on the first frame's address. If the origin's newest document were used,
  // the second frame's page would be sent and the clip refused.
  other_->setBehavior(QStringLiteral("/pair/first.mp4"),
                      {.body = clipBytes(), .contentType = "video/mp4", .requiredHeaders = {{"Referer", first.toUtf8()}}});
  load(page);
  screen_->mediaCapture().setPanelOpen(true);
  browser::MediaSniffPanel* panel = screen_->mediaPanel();
  int index = -1;
  // The same search as panelRow without a condition on the type, since this test cares for the
  // address alone.
  const auto listed = [&] {
    const QList<browser::UnifiedMediaItem>& shown = panel->shownRows();
    for (int at = 0; at < shown.size(); ++at) {
      if (shown[at].downloadUrl.value_or(QString()).endsWith(QLatin1String("/pair/first.mp4")) && !panel->isRetargeted(shown[at]))
        return at;
    }
    return -1;
  };
  ASSERT_TRUE(runUntil([&] { return (index = listed()) >= 0; }, 30s))
      << [&] {
           QStringList seen;
           for (const browser::UnifiedMediaItem& item : panel->shownRows())
             seen << item.downloadUrl.value_or(item.url) + QStringLiteral(" from ") + item.pageUrl.value_or(QStringLiteral("-"));
           return seen.join(QLatin1String(", ")).toStdString();
         }();
  // The frame's own word reached the app (its agent tells a little after its video appears).
  const QString clip = other_->url(QStringLiteral("/pair/first.mp4"));
  // Until the frame itself has told which document plays the clip, the app could only guess from
  // the order of loading. The start waits for that word, or the result would depend on timing.
  ASSERT_TRUE(runUntil([&] { return screen_->captureCoordinator().frameDocumentOf(clip) == first; }, 10s));
  other_->clearRequests();
  // Taken before the start, so that a failure from now on can be recognised as its own.
  const int failuresBefore = screen_->downloadFlow()->analysisFailures();
  panel->trigger(index, browser::MediaRowAction::download);
  const PanelStartEnd end = awaitRowOrRefusal(failuresBefore);
  // Checked before the row, so that a refusal is reported with its text and not just as a download
  // that is absent.
  ASSERT_FALSE(end.refusal) << "the start was refused: " << end.refusal->toStdString();
  const std::optional<downloads::DownloadEntity>& row = end.row;
  ASSERT_TRUE(row && terminal(*row));
  ASSERT_EQ(row->status, downloads::DownloadStatus::completed) << row->errorMessage.value_or(QString()).toStdString();
  EXPECT_NEAR(captureProbedDuration(QDir(row->savePath).filePath(row->filename)), app::testing::MediaClips::shared().durationSeconds, 0.2);
  for (const app::testing::RecordedRequest& request : other_->requestsFor(QStringLiteral("/pair/first.mp4"))) {
    if (request.method == "GET") EXPECT_EQ(QString::fromUtf8(request.header("Referer")), first);
  }
}

// With the in-page agent serving the page, the panel still lists the page's own media: its video,
// its frame's video and its link to a stream.
TEST_F(MediaAgentRoadTest, ThePanelListsThePagesVideoItsFramesVideoAndItsStreamLink) {
  site_->setRootFolder(app::testing::MediaClips::shared().folder);
  const QString address = site_->url(QStringLiteral("/three/page.html"));
  site_->addBody(QStringLiteral("/three/page.html"), QString::fromLatin1(kThreeMediaPage).arg(other_->baseUrl()).toUtf8(), "text/html");
  site_->setBehavior(QStringLiteral("/three/top.mp4"), {.body = clipBytes(), .contentType = "video/mp4"});
  other_->addBody(QStringLiteral("/three/player.html"), kThreeMediaPlayer, "text/html");
  other_->setBehavior(QStringLiteral("/three/frame.mp4"), {.body = clipBytes(), .contentType = "video/mp4"});
  load(address);
  const QString tab = session().activeTabId();
  ASSERT_TRUE(awaitTask(page().mediaAgentReady()));
  // Once the agent serves the tab, the separate interceptor is no longer used for it. The test
  // waits for this state, as the lists below are to come about without it.
  ASSERT_TRUE(runUntil([&] { return !screen_->captureCoordinator().interceptsFor(tab); }, 30s));
  screen_->mediaCapture().setPanelOpen(true);
  browser::MediaSniffPanel* panel = screen_->mediaPanel();
  ASSERT_TRUE(runUntil([&] {
    return panelRow(panel, browser::MediaItemType::directMediaFile, QStringLiteral("/three/top.mp4")) >= 0 &&
           panelRow(panel, browser::MediaItemType::directMediaFile, QStringLiteral("/three/frame.mp4")) >= 0 &&
           panelRow(panel, browser::MediaItemType::hlsManifest, QStringLiteral("/hls/master.m3u8")) >= 0;
  }, 30s)) << [&] {
    QStringList seen;
    for (const browser::UnifiedMediaItem& item : panel->shownRows())
      seen << browser::name(item.type) + QLatin1Char(' ') + item.url + QLatin1Char(' ') + item.title;
    return seen.join(QLatin1String(", ")).toStdString();
  }();
  // Exactly three rows: no medium was listed twice through different sources.
  EXPECT_EQ(panel->shownRows().size(), 3);
  site_->setRootFolder({});
}

TEST(MediaAgentMappedTest, PlatformPagesOnTheirOwnAddressesRunInAChildWithTheHostsMapped) {
  // The child is the same program with the same tests in it. Without this check a child that ran
  // this test would start a child of its own.
  if (qEnvironmentVariableIsSet(kMappedChildVariable)) GTEST_SKIP() << "the child opens the pages";
  if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
  const app::testing::TestCertificates& certificates = app::testing::TestCertificates::shared();
  ASSERT_TRUE(certificates.ok()) << certificates.error;
  // The server speaks TLS with a certificate made for the tests, because the platform addresses
  // are opened with https.
  app::testing::LoopbackHttpServer secure(app::testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
  ASSERT_TRUE(secure.isRunning());
  secure.addBody(QString::fromLatin1(kTikTokPostPath), kTikTokPostPage, "text/html");
  secure.addBody(QStringLiteral("/watch"), kWatchPage, "text/html");
  secure.addBody(QString::fromLatin1(kFacebookReelPath), kFacebookReelPage, "text/html");
  // yt-dlp for the child, which never reaches the platform: its version as the system's, and the
  // reel's info document for any analysis.
  QTemporaryDir tools;
  ASSERT_TRUE(tools.isValid());
  const QString arguments = tools.filePath(QStringLiteral("yt-dlp.args"));
  {
    QFile script(tools.filePath(QStringLiteral("yt-dlp")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script answers a question for its version and ends; in any other call it notes its
    // arguments in a file and prints the info document. The quotes around the end word keep the
    // shell from changing anything in the JSON.
    script.write("#!/bin/bash\nfor a in \"$@\"; do [ \"$a\" = --version ] && { echo 2023.03.04; exit 0; }; done\n"
                 "printf '%s\\n' \"$*\" >> '" + arguments.toUtf8() + "'\ncat <<'INFO'\n" + QByteArray(kFacebookInfo) + "\nINFO\n");
    script.close();
    // The file must be executable or it would not be taken for a tool. It is closed before this,
    // so its whole content is on disk when the child runs it.
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  QFile certificate(certificates.certificateFile);
  ASSERT_TRUE(certificate.open(QIODevice::ReadOnly));
  const QList<QSslCertificate> chain = QSslCertificate::fromData(certificate.readAll(), QSsl::Pem);
  ASSERT_FALSE(chain.isEmpty());
  // The browser flag wants the SHA-256 of the certificate's public key in its DER form, written as
  // Base64. Certificate errors are then passed over for this key alone and still count for others.
  const QString pin =
      QString::fromLatin1(QCryptographicHash::hash(chain.first().publicKey().toDer(), QCryptographicHash::Sha256).toBase64());

  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kMappedChildVariable), QStringLiteral("1"));
  environment.insert(QString::fromLatin1(kMappedToolsVariable), tools.path());
  // The rules send three host names to the server's port; the first arg call fills all three
  // places marked %1, the second adds the key's hash. The rules contain blanks, so they stand in
  // quotes to stay one flag.
  environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                     QStringLiteral("--host-resolver-rules=\"MAP www.tiktok.com:443 127.0.0.1:%1, MAP www.youtube.com:443 127.0.0.1:%1, "
                                    "MAP www.facebook.com:443 127.0.0.1:%1\" "
                                    "--ignore-certificate-errors-spki-list=%2")
                         .arg(secure.port())
                         .arg(pin));
  child.setProcessEnvironment(environment);
  // The child writes straight to this process's output, so the results of its checks appear in the
  // same log.
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=MediaAgentMappedChildTest.*")});
  ASSERT_TRUE(child.waitForStarted(30000));
  ASSERT_TRUE(child.waitForFinished(600000)) << "the child run did not end";
  // A crash of the child is told apart from checks that failed, which show in the exit code.
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << "the pages' checks failed in the child run (its output is above)";

  // The pages came from the platforms' own addresses.
  const QList<app::testing::RecordedRequest> posts = secure.requestsFor(QString::fromLatin1(kTikTokPostPath));
  ASSERT_FALSE(posts.isEmpty());
  // The Host header is what the browser believed to be talking to. It shows that the page was
  // opened under the platform's name and not under the loopback address.
  EXPECT_EQ(posts.first().header("host"), QByteArray("www.tiktok.com"));
  const QList<app::testing::RecordedRequest> watches = secure.requestsFor(QStringLiteral("/watch"));
  ASSERT_FALSE(watches.isEmpty());
  EXPECT_EQ(watches.first().header("host"), QByteArray("www.youtube.com"));
  const QList<app::testing::RecordedRequest> reels = secure.requestsFor(QString::fromLatin1(kFacebookReelPath));
  ASSERT_FALSE(reels.isEmpty());
  EXPECT_EQ(reels.first().header("host"), QByteArray("www.facebook.com"));
  // The reel's variants came from yt-dlp's analysis of the reel's page.
  QFile asked(arguments);
  // The file of arguments proves that the tool was asked about the reel's page, so the variants
  // shown in the child did not come from somewhere else.
  ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
  EXPECT_TRUE(asked.readAll().contains("https://www.facebook.com/reel/998877"));
  secure.stop();
}

// Runs only as the child of the test above.
class MediaAgentMappedChildTest : public MediaAgentRoadTest {
 protected:
  // The preferences and the tool folders are set before the base setup runs, because that setup
  // writes the preferences file and builds the container from them. Set later, they would have no
  // effect.
  void SetUp() override {
    if (!qEnvironmentVariableIsSet(kMappedChildVariable)) GTEST_SKIP() << "runs as the child of MediaAgentMappedTest";
    tikwm_.addBody(QStringLiteral("/api/"), R"({"code":0,"msg":"success","data":{"id":"7301234567890123456","title":"A dance",
      "play":"https://v16m.tiktokcdn.com/sd.mp4","hdplay":"https://v16m.tiktokcdn.com/hd.mp4",
      "music":"https://sf16.tiktokcdn.com/a.mp3","size":1000,"hd_size":2000,"cover":"https://p16.tiktokcdn.com/c.jpg",
      "duration":15,"author":{"unique_id":"someone"}}})", "application/json");
    extraPreferences_ = R"("tikwm_endpoint": ")" + tikwm_.url(QStringLiteral("/api/")).toUtf8() + R"(", )";
    // The folder with the script comes first, so it is found before the system's yt-dlp; other
    // tools are found in the second folder.
    toolFolders_ = {qEnvironmentVariable(kMappedToolsVariable), QStringLiteral("/usr/bin")};
    MediaAgentRoadTest::SetUp();
  }

  // Each brand's agent has a global of its own, made from the brand's word, so the scripts of the
  // tests have to ask for the right one.
  QString agent(core::Brand brand) const {
    return QStringLiteral("window.__%1MediaAgent").arg(core::BrandConfig::resolve(brand).brandWord());
  }

  app::testing::LoopbackHttpServer tikwm_;
};

TEST_F(MediaAgentMappedChildTest, ATikTokPostsVariantsFromTheCatalogAreListedUnderTheControlInEveryBrand) {
  const QString post = QStringLiteral("https://www.tiktok.com") + QString::fromLatin1(kTikTokPostPath);
  // One post is run through four brands. Each round shows a new screen, installs the agent on it
  // and empties the answers, so that nothing from the round before can satisfy a check.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    const QString word = core::BrandConfig::resolve(brand).brandWord();
    SCOPED_TRACE(word.toStdString());
    showScreen(brand);
    withAgent();
    answers_.clear();
    load(post);
    const QString controls = agent(brand) + QStringLiteral(".controls");
    ASSERT_TRUE(runUntil([&] { return inAgent(QStringLiteral("%1 ? %1.length : 0").arg(controls)).toInt() == 1; }, 30s))
        << inAgent(QStringLiteral("typeof ") + agent(brand)).toString().toStdString();
    const QVariantList box = inAgent(QStringLiteral("(function () { var r = %1[0].control.host.getBoundingClientRect();"
                                                    " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                         .arg(controls))
                                 .toList();
    ASSERT_EQ(box.size(), 2);
    clickAt(QPoint(box.at(0).toInt(), box.at(1).toInt()));
    // The catalog came from the TikWM stand-in and reached the agent, which lists its variants.
    const QString listed = QStringLiteral("(function () { var m = %1[0].control.menu; if (!m) return '';"
                                          " return Array.prototype.map.call(m.querySelectorAll('button'), function (b) { return b.textContent; }).join('|'); })()")
                               .arg(controls);
    // The menu is created by the click and filled when the catalog arrives. An empty text covers
    // both cases, no menu yet and a menu without buttons, and the wait goes on.
    ASSERT_TRUE(runUntil([&] { return !inAgent(listed).toString().isEmpty(); }, 60s)) << answers_.join(QLatin1Char('\n')).toStdString();
    const QStringList labels = inAgent(listed).toString().split(QLatin1Char('|'));
    EXPECT_GE(labels.size(), 2) << labels.join(QLatin1Char('|')).toStdString();
    ASSERT_FALSE(answers_.isEmpty());
    // The last answer must be the catalog and must hold the address of the better variant, so the
    // labels in the menu are known to rest on the service's data.
    EXPECT_TRUE(answers_.last().contains(QStringLiteral(R"("type":"PlatformCatalog")"))) << answers_.last().toStdString();
    EXPECT_TRUE(answers_.last().contains(QStringLiteral("v16m.tiktokcdn.com/hd.mp4"))) << answers_.last().toStdString();
    EXPECT_GE(tikwm_.requestCount(QStringLiteral("/api/")), 1);
    runFor(300ms);
    save(ours(page()).view()->grab().toImage(), QStringLiteral("media_agent_variants_%1.png").arg(word));
  }
}

TEST_F(MediaAgentMappedChildTest, AFacebookReelsVariantsComeFromTheToolsAnalysis) {
  const QString reel = QStringLiteral("https://www.facebook.com") + QString::fromLatin1(kFacebookReelPath);
  const core::Brand brand = core::BrandConfig::current().brand();
  load(reel);
  const QString controls = agent(brand) + QStringLiteral(".controls");
  ASSERT_TRUE(runUntil([&] { return inAgent(QStringLiteral("%1 ? %1.length : 0").arg(controls)).toInt() == 1; }, 30s));
  const QVariantList box = inAgent(QStringLiteral("(function () { var r = %1[0].control.host.getBoundingClientRect();"
                                                  " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                       .arg(controls))
                               .toList();
  ASSERT_EQ(box.size(), 2);
  // This page's variants have to come from an analysis by the tool, so the click starts a yt-dlp
  // run, and the wait below is longer than the one for the catalog service.
  clickAt(QPoint(box.at(0).toInt(), box.at(1).toInt()));
  const QString listed = QStringLiteral("(function () { var m = %1[0].control.menu; if (!m) return '';"
                                        " return Array.prototype.map.call(m.querySelectorAll('button'), function (b) { return b.textContent; }).join('|'); })()")
                             .arg(controls);
  ASSERT_TRUE(runUntil([&] { return !inAgent(listed).toString().isEmpty(); }, 90s)) << answers_.join(QLatin1Char('\n')).toStdString();
  const QStringList labels = inAgent(listed).toString().split(QLatin1Char('|'));
  // Traced from the info document: the format with height 1080 becomes "HD - 1080p" and the one
  // with 360 becomes "SD - 360p". The sound-only format is not what is checked here.
  EXPECT_TRUE(labels.contains(QStringLiteral("HD - 1080p"))) << labels.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(labels.contains(QStringLiteral("SD - 360p"))) << labels.join(QLatin1Char('|')).toStdString();
  ASSERT_FALSE(answers_.isEmpty());
  EXPECT_TRUE(answers_.last().contains(QStringLiteral(R"("platform":"facebook")"))) << answers_.last().toStdString();
}

TEST_F(MediaAgentMappedChildTest, AWatchPagesDataBecomesAFreshSnapshotOfItsVideo) {
  const QString watch = QStringLiteral("https://www.youtube.com/watch?v=") + QString::fromLatin1(kWatchVideo);
  const std::shared_ptr<browser::YouTubeWebViewSnapshotService> snapshots =
      container_->browser().youtubeWebViewSnapshotService();
  ASSERT_NE(snapshots, nullptr);
  load(watch);
  // The agent's status of the page's one video leads to the capture.
  ASSERT_TRUE(runUntil([&] { return snapshots->hasFreshForUrl(watch); }, 60s))
      << inAgent(QStringLiteral("typeof ") + agent(core::BrandConfig::current().brand())).toString().toStdString();
  const std::optional<browser::YouTubeWebViewSnapshot> snapshot = snapshots->forUrl(watch);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->videoId, QString::fromLatin1(kWatchVideo));
  // The page wrote its data as JavaScript with single quotes. Double quotes here show that the
  // values were read from the page's objects and written out again as JSON, not copied from its
  // source.
  EXPECT_TRUE(snapshot->html.contains(QLatin1String(R"("INNERTUBE_API_KEY":"fixture-key")"))) << snapshot->html.toStdString();
  EXPECT_TRUE(snapshot->html.contains(QLatin1String(R"("title":"A clip<\/script>")")));
  EXPECT_TRUE(snapshot->html.contains(QLatin1String("var ytInitialData={\"contents\"")));
  // Freshness belongs to one video. An address with another id must not be answered with this
  // snapshot.
  EXPECT_FALSE(snapshots->hasFreshForUrl(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa")));
}


// The Support screen over the same container: a sign-in failure reads "expired" while the
// browser's profile keeps the platform's session cookie, and "needs sign-in" once it is gone.
TEST_F(CaptureRoadTest, TheSupportScreensSignInWordingFollowsTheBrowsersStoredCookies) {
  // The profile's store takes cookies once a page of the profile ran.
  load(site_->url(QStringLiteral("/")));
  QNetworkCookie session("sessionid", "value");
  session.setDomain(QStringLiteral(".instagram.com"));
  session.setPath(QStringLiteral("/"));
  session.setSecure(true);
  session.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(2));
  // The cookie is written straight to the profile, as a past sign-in would have left it, and the
  // wait below makes sure it has arrived before the screen reads the store.
  engine_->profile().cookieStore()->setCookie(session, QUrl(QStringLiteral("https://www.instagram.com/")));
  const auto stored = [&] {
    for (const QVariant& cookie : awaitTask(engine_->cookies().getAllCookies()))
      if (cookie.toMap().value(QStringLiteral("name")) == QStringLiteral("sessionid")) return true;
    return false;
  };
  ASSERT_TRUE(runUntil(stored, 30s)) << awaitTask(engine_->cookies().getAllCookies()).size();

  // The failed download is put into the database directly. No download has to be run and refused
  // for the screen to have something to show.
  downloads::DownloadLocalDataSource source(container_->database());
  downloads::NewDownloadRow row;
  row.url = QStringLiteral("https://www.instagram.com/p/signed-in-only/");
  row.filename = QStringLiteral("post.mp4");
  row.title = QStringLiteral("Members only");
  row.savePath = folder_;
  row.initialStatus = downloads::DownloadStatus::failed;
  row.platform = QStringLiteral("instagram");
  row.downloadMethod = QStringLiteral("ytdlp");
  // The stored text holds both the error code and the message. The code for a login that is
  // required is what later makes the entry one that needs a sign-in.
  row.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::loginRequired,
                                                                    QStringLiteral("This content requires login"));
  ASSERT_TRUE(awaitTask(source.insertDownload(std::move(row))).isSuccess());

  QWidget window;
  window.resize(1000, 700);
  navigation::AppScaffoldDependencies dependencies;
  shell::addSupportDestination(*container_, dependencies);
  // The screen is made by the factory that the wiring registers for this destination, with the
  // window as parent, so the test gets it connected in the way the application does it.
  auto* support = qobject_cast<support::SupportScreen*>(
      dependencies.destinations[navigation::AppDestination::support](navigation::AppDestination::support, &window));
  ASSERT_NE(support, nullptr);
  support->resize(window.size());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(runUntil([&] { return support->groups()->rowCount() == 1; }, 20s));
  const auto body = [&] {
    // The entry can be absent for a moment while the list is rebuilt. An empty text then simply
    // keeps the wait going.
    const support::FailureEntry* entry = support->groups()->entry(0);
    return entry ? entry->body : QString();
  };
  const QString label = support->groups()->entry(0)->platformLabel;
  ASSERT_TRUE(support->groups()->entry(0)->needsSignIn);
  // The wording depends on a cookie read that runs after the entry has appeared, so the text is
  // waited for.
  ASSERT_TRUE(runUntil([&] { return body() == l10n::AppLocalizations::downloadsSignInExpired(label); }, 30s)) << body().toStdString();

  // Signed out in the browser: shown again, the screen reads the store again.
  ASSERT_TRUE(awaitTask(engine_->cookies().clearCookies()));
  // Hiding and showing the window gives the screen a new show event. The list of failures has not
  // changed in between, so the changed wording can only come from the emptied store.
  window.hide();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(runUntil([&] { return body() == l10n::AppLocalizations::downloadsNeedsSignIn(label); }, 30s)) << body().toStdString();
}

}  // namespace
}  // namespace app::host::web
