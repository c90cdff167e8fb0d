// The media capture as the browser screen wires it to its pages, with pages a test drives by hand.

#include "features/browser/ui/capture/browser_capture_coordinator.h"

#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/browser/ui/capture/media_sniff_pill.h"
#include "support/await_task.h"
#include "support/scripted_web_view_controller.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using namespace std::chrono_literals;
using ::app::testing::runFor;
using ::app::testing::ScriptedWebViewController;
using Record = ScriptedWebViewController::Record;

// Drives the browser screen with scripted pages and checks how their reports turn into capture
// records, shown rows and the pill's visibility. SetUp hands the screen a controller factory that
// shares records_ with the fixture, and load() starts a navigation, picks the newest record and
// plays its load. The tests then act as the page by calling the record's channel handlers and
// event callbacks, and read the outcome from the screen's media capture. Channel payloads are JSON
// text, and this helper builds an array with a single report.
QString oneReport(const QString& url) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("url"), url},
                                                               {QStringLiteral("source"), QStringLiteral("dom")},
                                                               {QStringLiteral("type"), QStringLiteral("video")},
                                                               {QStringLiteral("pageTitle"), QStringLiteral("Clip page")},
                                                               {QStringLiteral("pageUrl"), QStringLiteral("https://media.example/article")},
                                                               {QStringLiteral("pageThumb"), QString()}}})
                               .toJson(QJsonDocument::Compact));
}

class BrowserCaptureCoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BrowserSessionDependencies deps;
    deps.state.tabs = std::make_shared<BrowserTabNotifier>();
    // No store is given, so the switches work without a file; the sniffing test still changes one
    // and sees it take effect.
    deps.state.preferences = std::make_shared<BrowserPreferences>(nullptr, QStringLiteral("tarnu"));
    // The factory shares the vector with the fixture, so pages created later in a test turn up in
    // it too.
    deps.pages.createController = ScriptedWebViewController::factory(records_);
    window_ = std::make_unique<QWidget>();
    auto* box = new QVBoxLayout(window_.get());
    // The window is the screen's parent and deletes it, so screen_ is a plain pointer that is
    // valid only while window_ lives.
    screen_ = new BrowserScreen(std::move(deps), core::Brand::tarnu, window_.get());
    box->addWidget(screen_);
    window_->resize(1000, 700);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Returns a reference to a record held by shared_ptr, so it stays valid when the vector grows
  // with another page.
  Record& load(const QString& url) {
    screen_->session().pageCommands().loadActiveUrl(url);
    // Lets queued events run before the newest record is taken; back() on an empty vector would be
    // undefined behaviour.
    QApplication::processEvents();
    Record& page = *records_->back();
    // The page scan finds nothing unless a test says otherwise.
    if (!page.answer) page.answer = [](const QString&) -> QVariant { return QStringLiteral("[]"); };
    // The answer has to be set before this call, because a page that replies at once is scanned
    // while the load is still playing.
    EXPECT_TRUE(ScriptedWebViewController::playLoad(page, url));
    runFor(50ms);
    return page;
  }

  // Declared before window_, so the window and the screen are destroyed first, while the records
  // still exist.
  std::shared_ptr<std::vector<std::shared_ptr<Record>>> records_ = std::make_shared<std::vector<std::shared_ptr<Record>>>();
  std::unique_ptr<QWidget> window_;
  BrowserScreen* screen_ = nullptr;
};

TEST_F(BrowserCaptureCoordinatorTest, APageGetsTheRelayTheChannelsAndAfterItsLoadTheInterceptor) {
  Record& page = load(QStringLiteral("https://media.example/article"));
  EXPECT_TRUE(page.options.subframeScripts.join(QString()).contains(QLatin1String("__tarnu_page_relay")));
  EXPECT_EQ(page.channels.count(QStringLiteral("mediaInterceptor")), 1u);
  EXPECT_EQ(page.channels.count(QStringLiteral("spaUrlChange")), 1u);
  // Joined into one text because only the presence of each marker matters, not which script holds
  // it or in what order they ran.
  const QString injected = page.scripts.join(QLatin1Char('\n'));
  EXPECT_TRUE(injected.contains(QLatin1String("__tarnu_spa_monitor")));
  EXPECT_TRUE(injected.contains(QLatin1String("__tarnu_media_interceptor")));

  // Calls the channel's handler as the page's script would. The row is expected straight after the
  // call, with no event loop turn in between.
  page.channels.at(QStringLiteral("mediaInterceptor"))(oneReport(QStringLiteral("https://cdn.example/clip.mp4")));
  BrowserMediaCapture& capture = screen_->mediaCapture();
  ASSERT_EQ(capture.shownRows().size(), 1);
  EXPECT_EQ(capture.shownRows()[0].title, QStringLiteral("Clip page"));
  EXPECT_FALSE(screen_->mediaPill()->isHidden());
  EXPECT_EQ(capture.pageUrl(), QStringLiteral("https://media.example/article"));

  // What the page's hooks cannot see comes from the observer: a frame of another origin, with
  // its own document as the page; the page's own requests are the hooks' to tell.
  WebViewMediaRequest framed;
  // The initiator is another origin than the page at media.example, which is what makes this
  // request the observer's to report.
  framed.url = QStringLiteral("https://player.example/v/framed.mp4");
  framed.initiator = QStringLiteral("https://player.example");
  framed.documentUrl = QStringLiteral("https://player.example/embed/7");
  framed.resourceType = QStringLiteral("media");
  page.options.events.onMediaRequest(framed);
  // The copy keeps the frame's document and resource type; only the address and the initiator
  // change, both to the page's own host.
  WebViewMediaRequest own = framed;
  own.url = QStringLiteral("https://media.example/own.mp4");
  own.initiator = QStringLiteral("https://media.example");
  page.options.events.onMediaRequest(own);
  const QList<InterceptedMedia>& records = capture.intercepted().state();
  // The interceptor's clip is record 0 and the framed file record 1; the page's own request added
  // nothing.
  ASSERT_EQ(records.size(), 2);
  EXPECT_EQ(records[1].url, framed.url);
  // The record carries the frame's document as its page, not the address of the tab.
  EXPECT_EQ(records[1].pageUrl, framed.documentUrl);
  EXPECT_EQ(records[1].source, InterceptionSource::performance);

  // The protected-content signal, then a new page: everything starts over.
  page.channels.at(QStringLiteral("mediaInterceptor"))(QStringLiteral(R"([{"source":"drm","type":"drm"}])"));
  EXPECT_TRUE(capture.drmDetected());
  // Nothing is cleared by hand: the new load alone must drop the flag and the records and hide the
  // pill.
  load(QStringLiteral("https://media.example/next"));
  EXPECT_FALSE(capture.drmDetected());
  EXPECT_TRUE(capture.intercepted().state().isEmpty());
  EXPECT_TRUE(screen_->mediaPill()->isHidden());
}

TEST_F(BrowserCaptureCoordinatorTest, YouTubeAndSniffingOffGetNoInterceptorAndNoObserverReports) {
  // This site still gets the monitor for in-page navigation; only the interceptor is left out.
  Record& youtube = load(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
  EXPECT_TRUE(youtube.scripts.join(QString()).contains(QLatin1String("__tarnu_spa_monitor")));
  EXPECT_FALSE(youtube.scripts.join(QString()).contains(QLatin1String("__tarnu_media_interceptor")));
  WebViewMediaRequest framed;
  framed.url = QStringLiteral("https://player.example/v/framed.mp4");
  framed.initiator = QStringLiteral("https://player.example");
  // Calls the observer's callback directly, so the request has to be refused on the receiving side
  // and not merely go unreported by the page.
  youtube.options.events.onMediaRequest(framed);
  EXPECT_TRUE(screen_->mediaCapture().intercepted().state().isEmpty());

  ::app::testing::awaitTask(screen_->session().preferences().mediaSniffingEnabled().setValue(false));
  // The switch is turned off before this load, because the interceptor is injected as part of
  // loading. The site is one that got it in the first test, so the setting makes the difference.
  Record& page = load(QStringLiteral("https://media.example/article"));
  EXPECT_FALSE(page.scripts.join(QString()).contains(QLatin1String("__tarnu_media_interceptor")));
  page.options.events.onMediaRequest(framed);
  EXPECT_TRUE(screen_->mediaCapture().intercepted().state().isEmpty());
}

TEST_F(BrowserCaptureCoordinatorTest, ScansPublishLinksOfThePageStillShown) {
  // Repeats the first steps of load() by hand, since the answer and the signal spy must both be in
  // place before the load is played.
  screen_->session().pageCommands().loadActiveUrl(QStringLiteral("https://blog.example/posts/cats"));
  QApplication::processEvents();
  Record& page = *records_->back();
  // Gives the same result for whatever script is evaluated, so the scan after the in-page
  // navigation finds this link again.
  page.answer = [](const QString&) -> QVariant {
    return QStringLiteral(R"([{"url":"https://vimeo.com/123456","title":"A film","sourceType":"link"}])");
  };
  QSignalSpy scanned(&screen_->captureCoordinator(), &BrowserCaptureCoordinator::scanned);
  ASSERT_TRUE(ScriptedWebViewController::playLoad(page, QStringLiteral("https://blog.example/posts/cats")));
  // A page that answers at once is scanned within the load.
  ASSERT_TRUE(!scanned.isEmpty() || scanned.wait(3000));
  const QList<UnifiedMediaItem> rows = screen_->mediaCapture().shownRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].type, MediaItemType::videoPageLink);
  EXPECT_EQ(rows[0].title, QStringLiteral("A film"));
  // An in-page navigation moves the page and scans it again.
  page.channels.at(QStringLiteral("spaUrlChange"))(
      QStringLiteral(R"({"type":"spa_navigation","url":"https://blog.example/posts/cats/2","title":"Second"})"));
  EXPECT_EQ(screen_->mediaCapture().pageUrl(), QStringLiteral("https://blog.example/posts/cats/2"));
  // The second scan is expected from the event loop and not from within the channel call, so the
  // earlier signals are dropped and wait() must see a new one.
  scanned.clear();
  ASSERT_TRUE(scanned.wait(3000));
  // The second scan found the same link, and the moved page shows it once, not twice.
  EXPECT_EQ(screen_->mediaCapture().shownRows().size(), 1);
}

}  // namespace
}  // namespace app::browser
