/*
 * Follows a website download link from its text to the handler that receives it. Parsing turns the
 * link into a request with a quality, a fingerprint and possibly an error. The guard then uses the
 * fingerprint to drop repeats within three seconds, and the dispatcher chooses between the inbox
 * and the request handler. Time comes from a clock the tests move themselves, so expiry is checked
 * to the millisecond without waiting.
 */
#include "core/links/deep_links.h"

#include "deep_link_test_printers.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using Mode = WebsiteDownloadQualityMode;

// Uses EXPECT because ASSERT returns without a value and so works only in void functions. A link
// that does not parse is reported, and the test goes on with an empty Uri.
Uri deepLink(const QString& text) {
    const std::optional<Uri> uri = Uri::parse(text);
    EXPECT_TRUE(uri.has_value()) << text.toStdString();
    return uri.value_or(Uri());
}

// Matching ignores case and outer blanks, while the kept text loses only the outer blanks: "
// best_available " is stored as "best_available". No text, blank text, "auto" and "recommended"
// all equal a default quality, which carries no text.
TEST(WebsiteDownloadQualityTest, ReadsEveryWayOfAskingForAQuality) {
    struct Case {
        std::optional<QString> text;
        WebsiteDownloadQuality quality;
    };
    const auto q = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // Heights from 144 to 8640 are accepted, both ends included, so 143p and 9000 become
    // unsupported. Names map to heights, such as 4K to 2160 and 8k_max to 4320. An unsupported
    // wish keeps its text but has no height.
    const Case cases[] = {
        {std::nullopt, {}},
        {q(""), {}},
        {q(" \t "), {}},
        {q("  AUTO  "), {}},
        {q("Recommended"), {}},
        {q("Best Available"), {Mode::bestAvailable, q("Best Available"), std::nullopt}},
        {q(" best_available "), {Mode::bestAvailable, q("best_available"), std::nullopt}},
        {q("Auto_Highest"), {Mode::bestAvailable, q("Auto_Highest"), std::nullopt}},
        {q("uhd"), {Mode::resolution, q("uhd"), 2160}},
        {q("4K"), {Mode::resolution, q("4K"), 2160}},
        {q("8k_max"), {Mode::resolution, q("8k_max"), 4320}},
        {q("1080p_mp4"), {Mode::resolution, q("1080p_mp4"), 1080}},
        {q("720p_compact"), {Mode::resolution, q("720p_compact"), 720}},
        {q("video-1080p-webm"), {Mode::resolution, q("video-1080p-webm"), 1080}},
        {q("VIDEO_480_MKV"), {Mode::resolution, q("VIDEO_480_MKV"), 480}},
        {q("720"), {Mode::resolution, q("720"), 720}},
        // Blanks inside are dropped from the key only; the text stays as asked.
        {q("1 080 P"), {Mode::resolution, q("1 080 P"), 1080}},
        {q("144p"), {Mode::resolution, q("144p"), 144}},
        {q("8640"), {Mode::resolution, q("8640"), 8640}},
        {q("143p"), {Mode::unsupported, q("143p"), std::nullopt}},
        {q("100p"), {Mode::unsupported, q("100p"), std::nullopt}},
        {q("9000"), {Mode::unsupported, q("9000"), std::nullopt}},
        {q("1080p-ogg"), {Mode::unsupported, q("1080p-ogg"), std::nullopt}},
        {q("1080pp"), {Mode::unsupported, q("1080pp"), std::nullopt}},
        {q("4k,8k"), {Mode::unsupported, q("4k,8k"), std::nullopt}},
        // Digits of other scripts are no height.
        {q("\u0661\u0660\u0668\u0660"), {Mode::unsupported, q("\u0661\u0660\u0668\u0660"), std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(WebsiteDownloadQuality::parse(c.text), c.quality);
    }
}

TEST(WebsiteDownloadDeepLinkRequestTest, ParsesLinkQualityAndFingerprint) {
    struct Case {
        QString link;
        std::optional<QString> url;
        WebsiteDownloadQuality quality;
        QString fingerprint;
    };
    const auto text = [](const char* value) { return std::optional<QString>(QString::fromUtf8(value)); };
    const WebsiteDownloadQuality none;
    const Case cases[] = {
        {QStringLiteral("tarnu://download?url=https%3A%2F%2Fa.com%2Fv&quality=1080p"), text("https://a.com/v"),
         {Mode::resolution, text("1080p"), 1080}, QStringLiteral("url=15:https://a.com/v;quality=5:1080p")},
        {QStringLiteral("tarnu://download?url=http://a.com/v?x=1%26y=2"), text("http://a.com/v?x=1&y=2"), none,
         QStringLiteral("url=22:http://a.com/v?x=1&y=2;quality=-")},
        // A broken escape does not lose the link: its byte reads as U+FFFD.
        {QStringLiteral("tarnu://download?url=https://a.com/caf%E9"), text("https://a.com/caf\uFFFD"), none,
         QStringLiteral("url=18:https://a.com/caf\uFFFD;quality=-")},
        // Every quality value counts, even empty ones.
        {QStringLiteral("tarnu://download?quality=4k&url=https://a.com&quality=8k"), text("https://a.com"),
         {Mode::unsupported, text("4k,8k"), std::nullopt}, QStringLiteral("url=13:https://a.com;quality=2:4k|2:8k")},
        {QStringLiteral("tarnu://download?url=https://a.com&quality="), text("https://a.com"), none,
         QStringLiteral("url=13:https://a.com;quality=0:")},
        // A value holding the separators cannot pass for two values.
        {QStringLiteral("tarnu://download?url=https://a.com/1%7C15:https://a.com/2"), text("https://a.com/1|15:https://a.com/2"),
         none, QStringLiteral("url=34:https://a.com/1|15:https://a.com/2;quality=-")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        const auto request = WebsiteDownloadDeepLinkRequest::fromUri(deepLink(c.link));
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ(request, (WebsiteDownloadDeepLinkRequest{c.fingerprint, c.url, c.quality, std::nullopt}));
    }
}

TEST(WebsiteDownloadDeepLinkRequestTest, AMissingRepeatedOrNonWebUrlIsAnInvalidRequestThatKeepsItsQuality) {
    struct Case {
        QString link;
        QString fingerprint;
    };
    const Case cases[] = {
        {QStringLiteral("tarnu://download?quality=720"), QStringLiteral("url=-;quality=3:720")},
        {QStringLiteral("tarnu://download?url=https://a.com/1&quality=720&url=https://a.com/2"),
         QStringLiteral("url=15:https://a.com/1|15:https://a.com/2;quality=3:720")},
        {QStringLiteral("tarnu://download?url=&quality=720"), QStringLiteral("url=0:;quality=3:720")},
        {QStringLiteral("tarnu://download?url=ftp://a.com/f&quality=720"), QStringLiteral("url=13:ftp://a.com/f;quality=3:720")},
        {QStringLiteral("tarnu://download?url=file:///etc/passwd&quality=720"),
         QStringLiteral("url=18:file:///etc/passwd;quality=3:720")},
        {QStringLiteral("tarnu://download?url=https%3A%2F%2F&quality=720"), QStringLiteral("url=8:https://;quality=3:720")},
        {QStringLiteral("tarnu://download?url=a.com/v&quality=720"), QStringLiteral("url=7:a.com/v;quality=3:720")},
        // Decoded control characters and blanks make no downloadable address.
        {QStringLiteral("tarnu://download?url=https://a.com/%0Ax&quality=720"),
         QStringLiteral("url=16:https://a.com/\nx;quality=3:720")},
        {QStringLiteral("tarnu://download?url=https://a.com/a+b&quality=720"),
         QStringLiteral("url=17:https://a.com/a b;quality=3:720")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        const auto request = WebsiteDownloadDeepLinkRequest::fromUri(deepLink(c.link));
        EXPECT_EQ(request.fingerprint, c.fingerprint);
        EXPECT_FALSE(request.url.has_value());
        EXPECT_EQ(request.error, WebsiteDownloadDeepLinkError::invalidUrl);
        EXPECT_EQ(request.quality, (WebsiteDownloadQuality{Mode::resolution, QStringLiteral("720"), 720}));
    }
}

// A clock the test moves by hand.
class DeepLinkTestClock {
public:
    // The returned function reads now at the time of the call through a captured this. The clock
    // must therefore outlive the guard that uses it and stay at the same address.
    RecentWebsiteDownloadDeepLinkGuard::Clock function() {
        return [this] { return now; };
    }
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(100s);
};

// The first acceptance is at 100 s. At 102.9 s the repeat is dropped, and at 103.0 s it passes, so
// an entry aged exactly three seconds has already expired.
TEST(RecentWebsiteDownloadDeepLinkGuardTest, DropsARepeatForThreeSecondsFromItsAcceptance) {
    DeepLinkTestClock clock;
    RecentWebsiteDownloadDeepLinkGuard guard(clock.function());
    const QString a = QStringLiteral("url=13:https://a.com;quality=-");
    EXPECT_TRUE(guard.accept(a));
    clock.now += 2900ms;
    EXPECT_FALSE(guard.accept(a));
    EXPECT_TRUE(guard.accept(QStringLiteral("other")));
    // The drop did not renew the entry: 3 s after the acceptance it has expired.
    clock.now += 100ms;
    EXPECT_TRUE(guard.accept(a));
    // The second acceptance has opened a new window of its own.
    EXPECT_FALSE(guard.accept(a));
}

// The entry is stamped 100 s while the clock shows 99 s. Were it kept, the repeat would be refused
// until 103 s.
TEST(RecentWebsiteDownloadDeepLinkGuardTest, AClockSetBackExpiresTheEntriesFromTheFuture) {
    DeepLinkTestClock clock;
    RecentWebsiteDownloadDeepLinkGuard guard(clock.function());
    EXPECT_TRUE(guard.accept(QStringLiteral("a")));
    clock.now -= 1s;
    EXPECT_TRUE(guard.accept(QStringLiteral("a")));
    // The entry from the future was replaced, not kept beside the new one.
    EXPECT_EQ(guard.size(), 1);
    clock.now += 1s;
    // Back at 100 s, the entry accepted at 99 s is one second old and blocks again.
    EXPECT_FALSE(guard.accept(QStringLiteral("a")));
}

TEST(RecentWebsiteDownloadDeepLinkGuardTest, ANewFingerprintBeyondThirtyTwoEvictsTheOldest) {
    DeepLinkTestClock clock;
    RecentWebsiteDownloadDeepLinkGuard guard(clock.function());
    // The bound is inclusive, so 33 fingerprints go in, "0" to "32". The steps add up to 330 ms,
    // far below the three seconds, so only the size limit can remove an entry.
    for (int i = 0; i <= RecentWebsiteDownloadDeepLinkGuard::kMaxEntries; ++i) {
        EXPECT_TRUE(guard.accept(QString::number(i))) << i;
        clock.now += 10ms;
    }
    EXPECT_EQ(guard.size(), 32);
    // The refused repeats take no slot and evict nothing, which leaves "1" as the oldest entry for
    // the steps below.
    EXPECT_FALSE(guard.accept(QStringLiteral("1")));
    EXPECT_FALSE(guard.accept(QStringLiteral("32")));
    EXPECT_TRUE(guard.accept(QStringLiteral("0")));
    // Taking "0" back in pushed out the next oldest.
    EXPECT_TRUE(guard.accept(QStringLiteral("1")));
    EXPECT_EQ(guard.size(), 32);
}

class DownloadDeepLinkDispatcherTest : public ::testing::Test {
protected:
    DeepLinkTestClock clock_;
    QStringList inbox_;
    QList<WebsiteDownloadDeepLinkRequest> requests_;
    // Declared last because its callbacks and clock use the members above, which must exist before
    // it and outlive it.
    DownloadDeepLinkDispatcher dispatcher_{
        [this](const Uri& link) -> QCoro::Task<void> {
            // The co_return makes this lambda a coroutine, even though it never suspends.
            inbox_.append(link.toString());
            co_return;
        },
        [this](const WebsiteDownloadDeepLinkRequest& request) { requests_.append(request); }, clock_.function()};

    // Waits for the dispatch to finish, so a test can check the recorded lists right after the
    // call.
    void dispatch(const QString& link) { testing::awaitTask(dispatcher_.dispatch(deepLink(link))); }
};

// The presence of an id parameter decides the route, not its value: a bare "?id" also goes to the
// inbox. Repeats at the same clock time all arrive, as the guard is not asked on this route.
TEST_F(DownloadDeepLinkDispatcherTest, AnIdGoesToTheInboxEvenBesideAUrlAndIsNeverGuarded) {
    dispatch(QStringLiteral("tarnu://download?url=https://a.com&id=abc"));
    dispatch(QStringLiteral("tarnu://download?url=https://a.com&id=abc"));
    dispatch(QStringLiteral("tarnu://download?id"));
    EXPECT_EQ(inbox_, (QStringList{QStringLiteral("tarnu://download?url=https://a.com&id=abc"),
                                   QStringLiteral("tarnu://download?url=https://a.com&id=abc"),
                                   QStringLiteral("tarnu://download?id")}));
    EXPECT_TRUE(requests_.isEmpty());
}

// The 720p link is accepted at 0 s, dropped at 2.9 s and accepted again at 3.0 s. The last link is
// escaped differently but decodes to the same values, so it has the same fingerprint and yields an
// equal request.
TEST_F(DownloadDeepLinkDispatcherTest, TheSameWebsiteLinkWithinThreeSecondsGivesOneRequest) {
    dispatch(QStringLiteral("tarnu://download?url=https://a.com/v&quality=720p"));
    clock_.now += 2900ms;
    dispatch(QStringLiteral("tarnu://download?url=https://a.com/v&quality=720p"));
    // Another quality is another request.
    dispatch(QStringLiteral("tarnu://download?url=https://a.com/v&quality=1080p"));
    clock_.now += 100ms;
    dispatch(QStringLiteral("tarnu://download?url=https%3A%2F%2Fa.com%2Fv&quality=720p"));
    // Must stop the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(requests_.size(), 3);
    EXPECT_EQ(requests_[0].url, QStringLiteral("https://a.com/v"));
    EXPECT_EQ(requests_[0].quality.height, 720);
    EXPECT_EQ(requests_[1].quality.height, 1080);
    EXPECT_EQ(requests_[2], requests_[0]);
    EXPECT_TRUE(inbox_.isEmpty());
}

// The clock stands still here, so two of the four links are dropped as repeats. The two kinds of
// bad link have different fingerprints and do not block each other.
TEST_F(DownloadDeepLinkDispatcherTest, InvalidRequestsAreHandedOnAndGuardedToo) {
    const QString twoUrls = QStringLiteral("tarnu://download?url=https://a.com/1&url=https://a.com/2");
    dispatch(twoUrls);
    dispatch(twoUrls);
    dispatch(QStringLiteral("tarnu://download"));
    dispatch(QStringLiteral("tarnu://download"));
    ASSERT_EQ(requests_.size(), 2);
    EXPECT_EQ(requests_[0].error, WebsiteDownloadDeepLinkError::invalidUrl);
    EXPECT_EQ(requests_[0].fingerprint, QStringLiteral("url=15:https://a.com/1|15:https://a.com/2;quality=-"));
    EXPECT_EQ(requests_[1].error, WebsiteDownloadDeepLinkError::invalidUrl);
    EXPECT_EQ(requests_[1].fingerprint, QStringLiteral("url=-;quality=-"));
}

}  // namespace
}  // namespace app::core
