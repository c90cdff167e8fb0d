// The failure triage and the link refresh. The rules are tables; the refresh runs over a real
// database file with the real repository, with stand-ins for the TikTok resolver (an outside
// service) and canned analysis answers, and once with the real analysis use case running Debian's
// yt-dlp against a loopback page that names a new media link.

#include "features/downloads/queue/cdn_link_refresh.h"

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/video_info.h"
#include "queue_test_support.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::downloads {
namespace {

using Code = DownloadErrorCode;

// The default row pairs this page with a different media link. That difference matters: a yt-dlp
// row whose link equals its source page is not refreshed.
const QString kCdnPage = QStringLiteral("https://videos.example.test/watch/42");
const QString kCdnLink = QStringLiteral("https://cdn.example.test/v/42.mp4?expires=1&sig=old");
const QString kCdnYouTube = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
// The form of this value matters: "intent_" and 24 hex digits mark a browser-session download,
// which is not refreshed. Other intents used below, such as "capture-42", don't block a refresh.
const QString kCdnSessionIntent = QStringLiteral("intent_0123456789abcdef01234567");
const QString kCdnTikTokPost = QStringLiteral("https://www.tiktok.com/@maker/video/7301234567890123456");

// Builds a failed row in memory, without a database. It sets no browser intent, quality label or
// error message, so each case adds only what it is about.
DownloadEntity cdnRow(const QString& method, const QString& url = kCdnLink, const QString& source = kCdnPage) {
  DownloadEntity row;
  row.id = 42;
  row.url = url;
  row.sourceUrl = source;
  row.engine = downloadEngineOf(method);
  row.status = DownloadStatus::failed;
  row.platform = QStringLiteral("generic");
  return row;
}

// ---- refresh and fallback rules ----

struct CdnRefreshRuleCase {
  const char* what;
  DownloadEntity row;
  Code code;
  // True when the failure chain has already used its one recovery. It goes in as the last argument
  // of the rule.
  bool spent;
  bool refresh;
};

// A native row qualifies only on accessDenied, while a yt-dlp row also qualifies on videoNotFound
// and extractorOutdated. Both need a source page that isn't blank. A refresh ends in a retry that
// can fail the same way, so the spent flag is what keeps the two from looping.
TEST(CdnRefreshRulesTest, ARefreshFitsADirectLinkThatExpiredAndOnlyOncePerFailureChain) {
  DownloadEntity sessionRow = cdnRow(QStringLiteral("ytdlp"));
  sessionRow.browserIntentId = kCdnSessionIntent;
  DownloadEntity otherIntentRow = cdnRow(QStringLiteral("ytdlp"));
  otherIntentRow.browserIntentId = QStringLiteral("capture-42");
  const QList<CdnRefreshRuleCase> cases = {
      {"native 403 from a page", cdnRow(QStringLiteral("native")), Code::accessDenied, false, true},
      {"native 403 after its refresh", cdnRow(QStringLiteral("native")), Code::accessDenied, true, false},
      {"native 404", cdnRow(QStringLiteral("native")), Code::videoNotFound, false, false},
      {"native without a source page", cdnRow(QStringLiteral("native"), kCdnLink, QString()), Code::accessDenied, false,
       false},
      {"native with a blank source page", cdnRow(QStringLiteral("native"), kCdnLink, QStringLiteral("  ")),
       Code::accessDenied, false, false},
      {"ytdlp 403 of a link found on a page", cdnRow(QStringLiteral("ytdlp")), Code::accessDenied, false, true},
      {"ytdlp 404 of a link found on a page", cdnRow(QStringLiteral("ytdlp")), Code::videoNotFound, false, true},
      {"ytdlp extractor outdated", cdnRow(QStringLiteral("ytdlp")), Code::extractorOutdated, false, true},
      {"ytdlp after its refresh", cdnRow(QStringLiteral("ytdlp")), Code::accessDenied, true, false},
      {"ytdlp timeout", cdnRow(QStringLiteral("ytdlp")), Code::networkTimeout, false, false},
      {"ytdlp that analysed the page itself", cdnRow(QStringLiteral("ytdlp"), kCdnPage), Code::accessDenied, false,
       false},
      {"ytdlp from a TikTok page", cdnRow(QStringLiteral("ytdlp"), kCdnLink, kCdnTikTokPost), Code::accessDenied, false,
       false},
      {"ytdlp browser-session download", sessionRow, Code::accessDenied, false, false},
      {"ytdlp with another intent form", otherIntentRow, Code::accessDenied, false, true},
      {"native one-shot POST", cdnRow(QStringLiteral("native_post_once")), Code::accessDenied, false, false},
      {"ytdlp one-shot POST", cdnRow(QStringLiteral("ytdlp_post_once")), Code::accessDenied, false, false},
      {"gallery-dl", cdnRow(QStringLiteral("gallerydl")), Code::accessDenied, false, false},
  };
  for (const CdnRefreshRuleCase& c : cases) {
    EXPECT_EQ(shouldRefreshDirectCdnAfterFailure(c.row, c.code, c.spent), c.refresh) << c.what;
  }

  // A YouTube page is never refreshed, whatever the failure.
  for (const Code code : DownloadErrorCodeX::values()) {
    EXPECT_FALSE(
        shouldRefreshDirectCdnAfterFailure(cdnRow(QStringLiteral("ytdlp"), kCdnLink, kCdnYouTube), code, false))
        << name(code).toStdString();
  }
}

TEST(CdnRefreshRulesTest, TheBrowserRecipeFallbackNeedsAnIntentAndAFailureOfThePageOrItsMedia) {
  // The list is exact in both directions: a code outside it must not trigger the fallback. A new
  // enum value therefore fails this test if the rule accepts it before it is listed here.
  const QList<Code> fitting = {Code::accessDenied,      Code::videoNotFound,      Code::extractorOutdated,
                               Code::formatUnavailable, Code::contentUnavailable, Code::loginRequired,
                               Code::ageRestricted};
  for (const Code code : DownloadErrorCodeX::values()) {
    EXPECT_EQ(shouldFallbackBrowserRecipeAfterFailure(QStringLiteral("capture-1"), code), fitting.contains(code))
        << name(code).toStdString();
    EXPECT_FALSE(shouldFallbackBrowserRecipeAfterFailure(std::nullopt, code)) << name(code).toStdString();
    // An intent of blanks counts as no intent, just like an absent one.
    EXPECT_FALSE(shouldFallbackBrowserRecipeAfterFailure(QStringLiteral(" "), code)) << name(code).toStdString();
  }

  // The platform is compared after trimming and without regard to case. An intent alone or the
  // platform alone is not enough.
  EXPECT_TRUE(isStrictBrowserYouTubeDownload(QStringLiteral("capture-1"), QStringLiteral(" YouTube ")));
  EXPECT_FALSE(isStrictBrowserYouTubeDownload(std::nullopt, QStringLiteral("youtube")));
  EXPECT_FALSE(isStrictBrowserYouTubeDownload(QString(), QStringLiteral("youtube")));
  EXPECT_FALSE(isStrictBrowserYouTubeDownload(QStringLiteral("capture-1"), QStringLiteral("vimeo")));
}

// The post id has a length range: four digits are too few, five are enough and 33 are too many.
// One trailing slash is accepted, but a further path segment or a trailing space is not. The host
// must be tiktok.com or a subdomain of it, so a name that merely ends or begins with those letters
// fails.
TEST(CdnRefreshRulesTest, OnlyAnHttpsTikTokPostLinkIsCanonical) {
  const QList<std::pair<const char*, bool>> cases = {
      {"https://www.tiktok.com/@maker/video/7301234567890123456", true},
      {"https://tiktok.com/@maker/photo/12345/", true},
      {"https://m.tiktok.com/@maker.name/video/12345", true},
      {"HTTPS://WWW.TIKTOK.COM/@Maker/VIDEO/12345", true},
      {"https://www.tiktok.com/@maker", false},
      {"https://www.tiktok.com/@maker/", false},
      {"http://www.tiktok.com/@maker/video/12345", false},
      {"https://www.tiktok.com/@maker/video/1234", false},
      {"https://www.tiktok.com/@maker/video/123456789012345678901234567890123", false},
      {"https://www.tiktok.com/@maker/video/12345/comments", false},
      {"https://www.tiktok.com/maker/video/12345", false},
      {"https://vm.tiktok.com/ZMabcdef/", false},
      {"https://eviltiktok.com/@maker/video/12345", false},
      {"https://tiktok.com.evil.test/@maker/video/12345", false},
      {"https://www.tiktok.com/@maker/video/12345 ", false},
      {"www.tiktok.com/@maker/video/12345", false},
      {"", false},
  };
  for (const auto& [url, canonical] : cases) {
    EXPECT_EQ(isCanonicalTikTokPostUrl(QString::fromUtf8(url)), canonical) << url;
  }
}

// ---- choosing the new link ----

Quality cdnQuality(const QString& text, const QString& link, MediaType type = MediaType::video) {
  Quality quality;
  quality.qualityText = text;
  quality.encryptedUrl = link;
  quality.mediaType = type;
  return quality;
}

// An equal label is looked for first, trimmed, in any case and among audio choices too. Only when
// none is equal does height decide, and then only among videos. For "720p" against 480, 1080 and
// 720, the 1080 is dropped as too tall and 720 beats 480. A label without a height, such as
// "Original", can match only by equality.
TEST(CdnRefreshQualityTest, TheRowsLabelThenTheTallestVideoNotAboveItsHeight) {
  const auto row = [](std::optional<QString> label) {
    DownloadEntity r = cdnRow(QStringLiteral("native"));
    r.qualityLabel = std::move(label);
    return r;
  };
  struct Case {
    const char* what;
    std::optional<QString> label;
    QList<Quality> qualities;
    std::optional<QString> pick;  // the link of the expected quality
  };
  const QList<Case> cases = {
      {"720p among 480, 1080 and 720",
       QStringLiteral("720p"),
       {cdnQuality(QStringLiteral("854x480"), QStringLiteral("a")),
        cdnQuality(QStringLiteral("1920x1080"), QStringLiteral("b")),
        cdnQuality(QStringLiteral("1280x720"), QStringLiteral("c"))},
       QStringLiteral("c")},
      {"720p with only 1080",
       QStringLiteral("720p"),
       {cdnQuality(QStringLiteral("1920x1080"), QStringLiteral("b"))},
       std::nullopt},
      {"the same label wins over an earlier one of the same height",
       QStringLiteral(" 720P "),
       {cdnQuality(QStringLiteral("720p60"), QStringLiteral("a")),
        cdnQuality(QStringLiteral("720p"), QStringLiteral("b"))},
       QStringLiteral("b")},
      {"equal heights: the first in list order",
       QStringLiteral("1080p"),
       {cdnQuality(QStringLiteral("720p"), QStringLiteral("a")),
        cdnQuality(QStringLiteral("1280x720"), QStringLiteral("b"))},
       QStringLiteral("a")},
      {"audio choices have no height",
       QStringLiteral("720p"),
       {cdnQuality(QStringLiteral("480p"), QStringLiteral("a"), MediaType::audio),
        cdnQuality(QStringLiteral("360p"), QStringLiteral("b"))},
       QStringLiteral("b")},
      {"a height from the key",
       QStringLiteral("1080p"),
       {cdnQuality(QStringLiteral("Best"), QStringLiteral("ytdlp:720p"))},
       QStringLiteral("ytdlp:720p")},
      {"a label without a height",
       QStringLiteral("Original"),
       {cdnQuality(QStringLiteral("720p"), QStringLiteral("a"))},
       std::nullopt},
      {"a label equal to an audio choice",
       QStringLiteral("m4a"),
       {cdnQuality(QStringLiteral("M4A"), QStringLiteral("a"), MediaType::audio)},
       QStringLiteral("a")},
      {"no label", std::nullopt, {cdnQuality(QStringLiteral("720p"), QStringLiteral("a"))}, std::nullopt},
      {"a blank label", QStringLiteral("  "), {cdnQuality(QString(), QStringLiteral("a"))}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Quality> match = matchCdnRefreshQuality(row(c.label), c.qualities);
    // Comparing optionals covers both outcomes at once: a missing match must meet a case that
    // expects none, and a found one must carry the expected link.
    EXPECT_EQ(match ? std::optional<QString>(match->encryptedUrl) : std::nullopt, c.pick) << c.what;
  }
}

// Only the link gets the lower-case extension; the item keeps its own spelling. That lets the
// "MP3" case check that the selection ignores case.
TikTokResolvedItem cdnItem(qint64 index, const QString& extension, const QString& label) {
  return {index, QStringLiteral("https://media.example.test/item/%1.%2").arg(index).arg(extension.toLower()), extension,
          label};
}

// Items whose extension is not audio or video drop out first, and the wanted label is then tried
// on the rest in order. How a label fits depends on the wish: "no watermark" must be equal, "with
// watermark" may stand inside a longer label, and an HD wish needs a label starting with HD. If
// nothing fits, a single remaining media item is taken anyway; with two or more the answer is
// none, because picking one would be a guess.
TEST(CdnRefreshTikTokItemTest, TheFirstMediaItemOfTheWantedKindElseTheOnlyOne) {
  struct Case {
    const char* what;
    QString wanted;
    QList<TikTokResolvedItem> items;
    std::optional<qint64> pick;
  };
  const QList<Case> cases = {
      {"the only media item although its label differs",
       QStringLiteral("no watermark"),
       {cdnItem(1, QStringLiteral("mp4"), QStringLiteral("HD"))},
       1},
      {"no watermark is an exact label",
       QStringLiteral("no watermark"),
       {cdnItem(1, QStringLiteral("mp4"), QStringLiteral("No watermark (HD)")),
        cdnItem(2, QStringLiteral("mp4"), QStringLiteral("No Watermark"))},
       2},
      {"with watermark",
       QStringLiteral("with watermark"),
       {cdnItem(1, QStringLiteral("mp4"), QStringLiteral("No watermark")),
        cdnItem(2, QStringLiteral("mp4"), QStringLiteral("Video with watermark"))},
       2},
      {"hd wants a label that starts with it",
       QStringLiteral("hd no watermark"),
       {cdnItem(1, QStringLiteral("mp4"), QStringLiteral("No watermark HD")),
        cdnItem(2, QStringLiteral("mp4"), QStringLiteral("HD"))},
       2},
      {"audio, extension in any case",
       QStringLiteral("audio only"),
       {cdnItem(1, QStringLiteral("mp4"), QStringLiteral("No watermark")),
        cdnItem(2, QStringLiteral("MP3"), QStringLiteral("Audio"))},
       2},
      {"source",
       QStringLiteral("source"),
       {cdnItem(1, QStringLiteral("mp4"), QStringLiteral("HD")),
        cdnItem(2, QStringLiteral("mov"), QStringLiteral("Source file"))},
       2},
      {"images are no media",
       QStringLiteral("no watermark"),
       {cdnItem(1, QStringLiteral("jpg"), QStringLiteral("No watermark")),
        cdnItem(2, QStringLiteral("mp4"), QStringLiteral("HD"))},
       2},
      {"two media items, none fits",
       QStringLiteral("no watermark"),
       {cdnItem(1, QStringLiteral("mp4"), QStringLiteral("HD")),
        cdnItem(2, QStringLiteral("webm"), QStringLiteral("Audio"))},
       std::nullopt},
      {"no wanted label, two items",
       QString(),
       {cdnItem(1, QStringLiteral("mp4"), QStringLiteral("HD")),
        cdnItem(2, QStringLiteral("mp4"), QStringLiteral("Source"))},
       std::nullopt},
      {"nothing resolved", QStringLiteral("hd"), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TikTokResolvedItem> item = selectTikTokRefreshItem(c.items, c.wanted);
    EXPECT_EQ(item ? std::optional<qint64>(item->index) : std::nullopt, c.pick) << c.what;
  }
}

TEST(CdnRefreshLinkTest, OnlyAnHttpOrHttpsLinkWithAHostIsStored) {
  const QList<std::pair<const char*, bool>> cases = {
      {"https://cdn.example.test/v/42.mp4?sig=new", true},
      {"http://127.0.0.1:8080/fresh.mp4", true},
      {"http://[::1]:8080/fresh.mp4", true},
      {"file:///home/user/.ssh/id_ed25519", false},
      {"gallerydl:3", false},
      {"ytdlp:raw:18", false},
      {"/home/user/Videos/clip.mp4", false},
      {"https:///clip.mp4", false},
      {"https://", false},
      {"https://cdn.example.test/a b.mp4", false},
      {"HTTPS://cdn.example.test/v.mp4", false},
      {" https://cdn.example.test/v.mp4", false},
      {"ftp://cdn.example.test/v.mp4", false},
      {"", false},
  };
  for (const auto& [link, storable] : cases) {
    EXPECT_EQ(isStorableRefreshedLink(QString::fromUtf8(link)), storable) << link;
  }
}

// ---- triage ----

TEST(DownloadFailureTriageTest, TheCodeIsTheStoredOneElseTheClassifiersReadingOfTheMessage) {
  DownloadEntity row = cdnRow(QStringLiteral("native"));
  // A stored message has the form "code:text". Here the prefix says rateLimited while the text
  // speaks of a 403, so the result shows which of the two is used.
  row.errorMessage = QStringLiteral("rateLimited:HTTP Error 403: Forbidden");
  EXPECT_EQ(downloadFailureCode(row), Code::rateLimited) << "the stored code wins over the text";
  // "ERROR" before the first colon is not a code name, so the text itself is classified and its
  // 403 becomes accessDenied.
  row.errorMessage = QStringLiteral("ERROR: unable to download video data: HTTP Error 403: Forbidden");
  EXPECT_EQ(downloadFailureCode(row), Code::accessDenied);
  row.errorMessage = std::nullopt;
  EXPECT_EQ(downloadFailureCode(row), Code::unknown);
}

// The recoveries are tried in a fixed order and at most one is chosen. An accessDenied on a
// browser download fits both the refresh and the recipe, and the expected result sets only the
// refresh flag. A row that needs no recovery, or may not have one, ends with run set to none.
TEST(DownloadFailureTriageTest, RefreshThenRecipeThenScheduledRetryAndNothingOnceDisposed) {
  const auto failed = [](const QString& method, const QString& message, const QString& source = kCdnPage) {
    DownloadEntity row = cdnRow(method, kCdnLink, source);
    row.errorMessage = message;
    return row;
  };
  const auto browser = [&](const QString& method, const QString& message,
                           const QString& platform = QStringLiteral("generic")) {
    DownloadEntity row = failed(method, message);
    // This intent doesn't have the browser-session form, so a native 403 with it can still be
    // refreshed.
    row.browserIntentId = QStringLiteral("capture-7");
    row.platform = platform;
    return row;
  };
  DownloadEntity exhausted = failed(QStringLiteral("ytdlp"), QStringLiteral("networkTimeout:timed out"));
  // Three retries are the limit: a count of 3 gets no further retry, while the copy with 2 is
  // still scheduled.
  exhausted.retryCount = 3;
  DownloadEntity twice = exhausted;
  twice.retryCount = 2;
  // The row has no browser intent, so the strict browser YouTube rule doesn't apply to it. What
  // withholds the retry is the rate limit of a YouTube page under yt-dlp.
  DownloadEntity youTubeRateLimit = failed(QStringLiteral("ytdlp"), QStringLiteral("rateLimited:429"), kCdnYouTube);
  youTubeRateLimit.url = kCdnYouTube;
  youTubeRateLimit.platform = QStringLiteral("youtube");

  using R = FailureRecovery;
  struct Case {
    const char* what;
    DownloadEntity row;
    // An empty initializer stands for the normal situation: automatic retry on, no recovery spent
    // and the owner not disposed. Cases name only the field that they change.
    DownloadFailureTriageInput input;
    // The three flags stand in the order refresh, recipe, scheduled retry, after the code and
    // before the recovery to run.
    DownloadFailureTriage expected;
  };
  const QList<Case> cases = {
      {"native 403: refresh",
       failed(QStringLiteral("native"), QStringLiteral("accessDenied:HTTP 403")),
       {},
       {Code::accessDenied, true, false, false, R::cdnRefresh}},
      {"native 403 once more: final",
       failed(QStringLiteral("native"), QStringLiteral("accessDenied:HTTP 403")),
       {.recoverySpent = true},
       {Code::accessDenied, false, false, false, R::none}},
      {"browser download, format gone: recipe",
       browser(QStringLiteral("ytdlp"), QStringLiteral("formatUnavailable:gone")),
       {},
       {Code::formatUnavailable, false, true, false, R::browserRecipeFallback}},
      {"browser download 403 refreshed first",
       browser(QStringLiteral("native"), QStringLiteral("accessDenied:HTTP 403")),
       {},
       {Code::accessDenied, true, false, false, R::cdnRefresh}},
      {"browser download after its recovery",
       browser(QStringLiteral("ytdlp"), QStringLiteral("formatUnavailable:gone")),
       {.recoverySpent = true},
       {Code::formatUnavailable, false, false, false, R::none}},
      {"strict browser YouTube: nothing",
       browser(QStringLiteral("ytdlp"), QStringLiteral("networkTimeout:timed out"), QStringLiteral("youtube")),
       {},
       {Code::networkTimeout, false, false, false, R::none}},
      {"strict browser YouTube, login wall: no recipe",
       browser(QStringLiteral("ytdlp"), QStringLiteral("loginRequired:sign in"), QStringLiteral("YouTube")),
       {},
       {Code::loginRequired, false, false, false, R::none}},
      {"one-shot POST: nothing",
       browser(QStringLiteral("native_post_once"), QStringLiteral("serverError:503")),
       {},
       {Code::serverError, false, false, false, R::none}},
      {"timeout: scheduled retry",
       failed(QStringLiteral("ytdlp"), QStringLiteral("networkTimeout:timed out")),
       {},
       {Code::networkTimeout, false, false, true, R::scheduledRetry}},
      {"timeout, third try left", twice, {}, {Code::networkTimeout, false, false, true, R::scheduledRetry}},
      {"timeout, retries used up", exhausted, {}, {Code::networkTimeout, false, false, false, R::none}},
      {"timeout, automatic retry off",
       failed(QStringLiteral("ytdlp"), QStringLiteral("networkTimeout:timed out")),
       {.autoRetryEnabled = false},
       {Code::networkTimeout, false, false, false, R::none}},
      {"YouTube rate limit: not for yt-dlp", youTubeRateLimit, {}, {Code::rateLimited, false, false, false, R::none}},
      {"native 503: scheduled retry",
       failed(QStringLiteral("native"), QStringLiteral("serverError:503")),
       {},
       {Code::serverError, false, false, true, R::scheduledRetry}},
      {"disposed: a refresh would fit but nothing runs",
       failed(QStringLiteral("native"), QStringLiteral("accessDenied:HTTP 403")),
       {.disposed = true},
       {Code::accessDenied, true, false, false, R::none}},
      {"disposed: no retry is scheduled",
       failed(QStringLiteral("native"), QStringLiteral("serverError:503")),
       {.disposed = true},
       {Code::serverError, false, false, false, R::none}},
  };
  for (const Case& c : cases) {
    const DownloadFailureTriage triage = triageDownloadFailure(c.row, c.input);
    EXPECT_EQ(triage, c.expected) << c.what << ": code " << name(triage.code).toStdString() << " refresh "
                                  << triage.cdnRefresh << " recipe " << triage.recipeFallback << " retry "
                                  << triage.scheduledRetry << " run " << static_cast<int>(triage.run);
    // recovers() follows the three flags, not the run field. The two differ once the owner is
    // disposed: for a native 403 the refresh flag stays set and recovers() is true, yet run is
    // none. A scheduled retry behaves differently, as its flag is already cleared on disposal.
    EXPECT_EQ(triage.recovers(), c.expected.cdnRefresh || c.expected.recipeFallback || c.expected.scheduledRetry)
        << c.what;
  }
}

// ---- the refresh over a real database ----

class CdnStandInResolver final : public TikTokPostResolver {
public:
  // The call is recorded before it can fail, so a test can count attempts that ended badly. As
  // this is a coroutine, the exception is kept in the task and reaches the caller when it awaits
  // the result, not at the call itself.
  QCoro::Task<core::Result<QList<TikTokResolvedItem>>> resolve(QString postUrl) override {
    asked.append(postUrl);
    if (throws) throw std::runtime_error("resolver crashed");
    if (fails) {
      co_return core::Result<QList<TikTokResolvedItem>>::failure(
          core::AppException::network(QStringLiteral("unreachable")));
    }
    co_return core::Result<QList<TikTokResolvedItem>>::success(items);
  }

  QList<TikTokResolvedItem> items;
  bool fails = false;
  bool throws = false;
  QStringList asked;
};

// Keeps the arguments of one analysis call, so a test can check what the refresher asked for after
// the run is over.
struct CdnAnalysisCall {
  QString url;
  std::optional<QString> cookiesFile;
  ExtractVideoInfoOptions options;
};

// Runs the refresher against the real repository while the analysis, resolver, cookie lookup and
// retry are callbacks steered by the fields below. The tests call the refresher directly, so the
// triage rules don't filter the rows first. This is why a yt-dlp row from a TikTok page can be
// refreshed here although the rule above would turn it down.
class CdnLinkRefresherTest : public testing::QueueRepositoryTest {
protected:
  // A failed row as the engine left it.
  qint64 failedRow(const QString& method, const QString& source, const QString& url = kCdnLink,
                   std::function<void(NewDownloadRow&)> adjust = {}) {
    // The adjust callback runs last, so a test can overwrite any default, including the error
    // message.
    return insertRow(DownloadStatus::failed, url, [&](NewDownloadRow& row) {
      row.downloadMethod = method;
      row.sourceUrl = source;
      row.errorMessage = QStringLiteral("accessDenied:HTTP Error 403: Forbidden");
      if (adjust) adjust(row);
    });
  }

  DownloadEntity read(qint64 id) {
    // The row is read back through the repository, so the refresher gets an entity mapped from the
    // database. If the read fails, the test is marked as failed and continues with an empty
    // entity.
    const core::Result<DownloadEntity> row = testing::awaitTask(repository_->rows()->getDownloadById(id));
    EXPECT_TRUE(row.isSuccess()) << row.toString().toStdString();
    return row.dataOrNull().value_or(DownloadEntity{});
  }

  // The callbacks capture the fixture and read its fields when they are called, so a change made
  // during a refresh takes effect at once. The repository and the resolver are copied here
  // instead, so replacing resolver_ counts only from the next call of this method.
  CdnLinkRefresher::Dependencies dependencies() {
    CdnLinkRefresher::Dependencies deps;
    deps.repository = repository_->rows();
    deps.analyse = [this](QString url, std::optional<QString> cookiesFile,
                          ExtractVideoInfoOptions options) -> QCoro::Task<core::Result<VideoInfo>> {
      analyses_.append({url, cookiesFile, options});
      // The outside write happens after the analysis was asked and before it answers. That is the
      // window in which the refresher still holds the old row while the stored one moves on.
      if (meanwhile_) co_await meanwhile_();
      // Disposal is switched on only now, so the refresher has passed its first check and must
      // look again after the analysis.
      if (disposeDuringAnalysis_) disposed_ = true;
      VideoInfo info;
      info.url = url;
      info.resolvedMediaUrl = resolvedLink_;
      info.availableQualities = qualities_;
      if (analysisFails_) {
        co_return core::Result<VideoInfo>::failure(core::AppException::download(QStringLiteral("no video"), url));
      }
      co_return core::Result<VideoInfo>::success(info);
    };
    deps.tiktokResolver = resolver_;
    deps.cookiesFileForUrl = [this](QString url, qint64 id) -> QCoro::Task<std::optional<QString>> {
      // The request is noted before the throw, so a failed lookup is recorded as well.
      leases_.append({url, id});
      if (leaseThrows_) throw std::runtime_error("cookie store timed out");
      co_return std::optional<QString>(lease_);
    };
    deps.cookiesFromBrowser = [] { return std::optional<QString>(QStringLiteral("firefox")); };
    deps.cookiesFromBrowserFallback = [] { return std::optional<QString>(QStringLiteral("chrome")); };
    deps.cookiesFromBrowserFallbackChain = [] {
      return QStringList{QStringLiteral("chrome"), QStringLiteral("brave")};
    };
    deps.disposed = [this] { return disposed_; };
    deps.retry = [this](qint64 id) -> QCoro::Task<bool> {
      // The id is recorded whether or not the retry is accepted, so an empty list proves that no
      // retry was even tried.
      retried_.append(id);
      co_return retryAccepted_;
    };
    return deps;
  }

  bool refresh(qint64 id) {
    // Every call gets a new refresher that holds the row as it was just before the start. The
    // refresher is a local object, so awaitTask() must finish the coroutine before this method
    // returns.
    CdnLinkRefresher refresher(dependencies());
    return testing::awaitTask(refresher.refreshAndRetry(read(id)));
  }

  // A write behind the refresh's back, as a user's retry or another command would make it.
  std::function<QCoro::Task<>()> meanwhileSql(QString sql, qint64 id) {
    // The statement and the id are captured by value because the function runs later. A coroutine
    // made from a lambda reads its captures from the lambda object, so the stored function must
    // stay in place until the write has finished.
    return [this, sql, id]() -> QCoro::Task<> {
      auto done = co_await db_->customStatement(sql, database::sqlArgs(id));
      EXPECT_TRUE(done.isSuccess());
    };
  }

  std::shared_ptr<CdnStandInResolver> resolver_ = std::make_shared<CdnStandInResolver>();
  // It differs from the row's link only in its query, as a newly signed link would. Setting it to
  // blanks makes the refresher go on to the list of qualities.
  std::optional<QString> resolvedLink_ = QStringLiteral("https://cdn.example.test/v/42.mp4?expires=2&sig=new");
  QList<Quality> qualities_;
  bool analysisFails_ = false;
  bool disposeDuringAnalysis_ = false;
  std::function<QCoro::Task<>()> meanwhile_;
  // Empty means that the lookup finds no cookie file, which is also an ordinary answer and not a
  // failure.
  std::optional<QString> lease_;
  bool leaseThrows_ = false;
  bool disposed_ = false;
  bool retryAccepted_ = true;
  QList<CdnAnalysisCall> analyses_;
  QList<std::pair<QString, qint64>> leases_;
  QList<qint64> retried_;
};

TEST_F(CdnLinkRefresherTest, ANewLinkFromTheSourcePageIsStoredAndTheRowRetried) {
  const qint64 id = failedRow(QStringLiteral("native"), kCdnPage);
  // The row's timestamp is set back first, so the stamp check below can tell the refresh's write
  // from the insert.
  ageRow(id);
  EXPECT_TRUE(refresh(id));
  EXPECT_EQ(column(id, QStringLiteral("url")), *resolvedLink_);
  EXPECT_TRUE(updatedAtWasStamped(id));
  EXPECT_EQ(retried_, QList<qint64>{id});
  ASSERT_EQ(analyses_.size(), 1);
  EXPECT_EQ(analyses_.first().url, kCdnPage);

  // The retry refused: the link stays refreshed, the answer is false.
  const qint64 second = failedRow(QStringLiteral("native"), kCdnPage);
  retryAccepted_ = false;
  EXPECT_FALSE(refresh(second));
  // The link is written before the retry is asked for, and a refusal doesn't undo the write. The
  // result of refreshAndRetry() therefore tells whether the retry was accepted, not whether the
  // link changed.
  EXPECT_EQ(column(second, QStringLiteral("url")), *resolvedLink_);
}

TEST_F(CdnLinkRefresherTest, WithoutAResolvedLinkTheLinkOfTheRowsQualityIsTaken) {
  // A link of blanks counts as no link. The label "720p60" equals none of the three choices, so
  // its height of 720 decides: 1080 is too tall, and 720 beats 480.
  resolvedLink_ = QStringLiteral("   ");
  qualities_ = {cdnQuality(QStringLiteral("480p"), QStringLiteral("https://cdn.example.test/480.mp4")),
                cdnQuality(QStringLiteral("1080p"), QStringLiteral("https://cdn.example.test/1080.mp4")),
                cdnQuality(QStringLiteral("720p"), QStringLiteral("https://cdn.example.test/720.mp4"))};
  const qint64 id = failedRow(QStringLiteral("native"), kCdnPage, kCdnLink,
                              [](NewDownloadRow& row) { row.qualityLabel = QStringLiteral("720p60"); });
  EXPECT_TRUE(refresh(id));
  EXPECT_EQ(column(id, QStringLiteral("url")), QStringLiteral("https://cdn.example.test/720.mp4"));

  qualities_ = {cdnQuality(QStringLiteral("1080p"), QStringLiteral("https://cdn.example.test/1080.mp4"))};
  const qint64 none = failedRow(QStringLiteral("native"), kCdnPage, kCdnLink,
                                [](NewDownloadRow& row) { row.qualityLabel = QStringLiteral("720p"); });
  // The only choice is taller than the wanted 720, so there is no link to store. The row keeps its
  // old one and no retry follows.
  EXPECT_FALSE(refresh(none)) << "no qualities found";
  EXPECT_EQ(column(none, QStringLiteral("url")), kCdnLink);
  EXPECT_EQ(retried_, QList<qint64>{id});
}

// Two rows show how the questions differ. A yt-dlp row passes on its page title and its old media
// link as hints, while a native row passes neither. A cookie file replaces the browser's cookies
// as the first source, but the browser fallbacks are handed over in both cases.
TEST_F(CdnLinkRefresherTest, WhatTheAnalysisIsAskedWith) {
  RetryDownloadPlan plan;
  plan.proxyUrl = QStringLiteral("http://proxy.example.test:3128");
  const qint64 ytdlp = failedRow(QStringLiteral("ytdlp"), kCdnPage, kCdnLink, [&](NewDownloadRow& row) {
    row.title = QStringLiteral("Page title");
    row.executionPlanJson = plan.toJsonString();
  });
  lease_ = QStringLiteral("/leases/tarnu_cookie_lease_1.txt");
  EXPECT_TRUE(refresh(ytdlp));
  ASSERT_EQ(analyses_.size(), 1);
  // Taking the call out empties the list, so the count of one after the second refresh belongs to
  // that refresh alone.
  const CdnAnalysisCall page = analyses_.takeFirst();
  // The cookies are asked for with the source page, not the expired media link, because the page
  // is what gets analysed.
  EXPECT_EQ(leases_, (QList<std::pair<QString, qint64>>{{kCdnPage, ytdlp}}));
  EXPECT_EQ(page.cookiesFile, lease_);
  EXPECT_EQ(page.options.cookiesFromBrowser, std::nullopt) << "a cookie file is there";
  EXPECT_EQ(page.options.cookiesFromBrowserFallback, std::optional<QString>(QStringLiteral("chrome")));
  EXPECT_EQ(page.options.cookiesFromBrowserFallbackChain,
            (QStringList{QStringLiteral("chrome"), QStringLiteral("brave")}));
  EXPECT_EQ(page.options.proxyUrl, plan.proxyUrl);
  EXPECT_EQ(page.options.sourcePageTitle, std::optional<QString>(QStringLiteral("Page title")));
  EXPECT_EQ(page.options.preferredResolvedMediaUrl, std::optional<QString>(kCdnLink));
  EXPECT_EQ(page.options.engine, settings::DownloadEngine::ytdlpOnly);

  // A native row with an unreadable plan, and a cookie lookup that fails: the browser's cookies.
  const qint64 native = failedRow(QStringLiteral("native"), kCdnPage, kCdnLink, [](NewDownloadRow& row) {
    row.title = QStringLiteral("Page title");
    // A plan that can't be parsed costs only what it would have supplied, here the proxy. The
    // refresh itself goes on.
    row.executionPlanJson = QStringLiteral("{not json");
  });
  // A lookup that throws is treated like one that found nothing: the cookie file is absent and the
  // first browser, firefox, takes its place. The lease path from the first half is still set but
  // is never returned.
  leaseThrows_ = true;
  EXPECT_TRUE(refresh(native));
  ASSERT_EQ(analyses_.size(), 1);
  const CdnAnalysisCall direct = analyses_.takeFirst();
  EXPECT_EQ(direct.cookiesFile, std::nullopt);
  EXPECT_EQ(direct.options.cookiesFromBrowser, std::optional<QString>(QStringLiteral("firefox")));
  EXPECT_EQ(direct.options.cookiesFromBrowserFallback, std::optional<QString>(QStringLiteral("chrome")));
  EXPECT_EQ(direct.options.proxyUrl, std::nullopt);
  EXPECT_EQ(direct.options.sourcePageTitle, std::nullopt);
  EXPECT_EQ(direct.options.preferredResolvedMediaUrl, std::nullopt);
}

// The analysis succeeds each time but names something that only an engine or the local machine
// could open. Such a value in the url column would be handed to the next download, so the refresh
// must end with the row untouched.
TEST_F(CdnLinkRefresherTest, ALinkThatIsNoWebLinkIsNeverWritten) {
  const QList<QString> links = {QStringLiteral("file:///home/user/.ssh/id_ed25519"), QStringLiteral("gallerydl:3"),
                                QStringLiteral("/home/user/Videos/clip.mp4"), QStringLiteral("https:///clip.mp4"),
                                QStringLiteral("ytdlp:raw:18")};
  for (const QString& link : links) {
    resolvedLink_ = link;
    const qint64 id = failedRow(QStringLiteral("native"), kCdnPage);
    ageRow(id);
    EXPECT_FALSE(refresh(id)) << link.toStdString();
    EXPECT_EQ(column(id, QStringLiteral("url")), kCdnLink) << link.toStdString();
    // The unchanged link alone would not rule out a write of the same value. The missing stamp
    // shows that the row was not updated at all.
    EXPECT_FALSE(updatedAtWasStamped(id)) << link.toStdString();
  }
  EXPECT_TRUE(resolver_->asked.isEmpty()) << "a receipt of a page that is not TikTok is not resolved";
  EXPECT_TRUE(retried_.isEmpty());

  analysisFails_ = true;
  const qint64 failing = failedRow(QStringLiteral("native"), kCdnPage);
  EXPECT_FALSE(refresh(failing));
  EXPECT_EQ(column(failing, QStringLiteral("url")), kCdnLink);
  EXPECT_TRUE(retried_.isEmpty());
}

// The write must apply only if the row is still failed and still has the same link and source
// page. Each case breaks one of these conditions, or removes the row, while the analysis is
// running. Without the guard, the refresh would overwrite a newer decision with a link found for
// the old state.
TEST_F(CdnLinkRefresherTest, ARowChangedWhileTheLinkWasFoundIsNotWritten) {
  struct Case {
    const char* what;
    QString sql;
  };
  const QList<Case> cases = {
      {"retried by the user", QStringLiteral("UPDATE downloads SET status = 'downloading' WHERE id = ?1")},
      {"pointed at another link",
       QStringLiteral("UPDATE downloads SET url = 'https://cdn.example.test/other.mp4' WHERE id = ?1")},
      {"moved to another page",
       QStringLiteral("UPDATE downloads SET source_url = 'https://videos.example.test/watch/43' WHERE id = ?1")},
      {"deleted", QStringLiteral("DELETE FROM downloads WHERE id = ?1")},
  };
  for (const Case& c : cases) {
    const qint64 id = failedRow(QStringLiteral("native"), kCdnPage);
    meanwhile_ = meanwhileSql(c.sql, id);
    EXPECT_FALSE(refresh(id)) << c.what;
    // This checks that the new link is absent rather than that the old one remains, because one
    // case changes the link itself and another deletes the row.
    EXPECT_NE(column(id, QStringLiteral("url")), *resolvedLink_) << c.what;
  }
  EXPECT_TRUE(retried_.isEmpty());
}

// Disposal is checked at two points. Set beforehand, it prevents the analysis. Set during the
// analysis, it lets that finish but drops the answer before the write and the retry.
TEST_F(CdnLinkRefresherTest, NothingHappensOnceTheOwnerIsDisposed) {
  const qint64 id = failedRow(QStringLiteral("native"), kCdnPage);
  disposed_ = true;
  EXPECT_FALSE(refresh(id));
  EXPECT_TRUE(analyses_.isEmpty());

  disposed_ = false;
  disposeDuringAnalysis_ = true;
  EXPECT_FALSE(refresh(id));
  EXPECT_EQ(analyses_.size(), 1);
  EXPECT_EQ(column(id, QStringLiteral("url")), kCdnLink);
  EXPECT_TRUE(retried_.isEmpty());
}

// A profile holds many posts, so it can't tell which video the row meant. The refresh stops before
// the resolver, the cookie lookup and the analysis, and the three empty lists confirm that order.
TEST_F(CdnLinkRefresherTest, ATikTokProfilePageEndsTheRefreshAtOnce) {
  const qint64 id = failedRow(QStringLiteral("ytdlp"), QStringLiteral("https://www.tiktok.com/@maker"));
  EXPECT_FALSE(refresh(id));
  EXPECT_TRUE(resolver_->asked.isEmpty());
  EXPECT_TRUE(analyses_.isEmpty());
  EXPECT_TRUE(leases_.isEmpty());
  EXPECT_EQ(column(id, QStringLiteral("url")), kCdnLink);
}

// The cover drops out as an image, which leaves one media item. It is taken although its label
// "HD" doesn't fit the wanted "No Watermark".
TEST_F(CdnLinkRefresherTest, ATikTokPostTakesTheResolversOnlyMediaItemWithoutAnalysis) {
  resolver_->items = {cdnItem(1, QStringLiteral("jpg"), QStringLiteral("Cover")),
                      cdnItem(2, QStringLiteral("mp4"), QStringLiteral("HD"))};
  const qint64 id = failedRow(QStringLiteral("ytdlp"), kCdnTikTokPost, kCdnLink,
                              [](NewDownloadRow& row) { row.qualityLabel = QStringLiteral("No Watermark"); });
  EXPECT_TRUE(refresh(id));
  EXPECT_EQ(resolver_->asked, QStringList{kCdnTikTokPost});
  EXPECT_EQ(column(id, QStringLiteral("url")), resolver_->items.at(1).url);
  EXPECT_TRUE(analyses_.isEmpty());
  EXPECT_EQ(retried_, QList<qint64>{id});
}

TEST_F(CdnLinkRefresherTest, TheResolversWriteIsGuardedLikeEveryOther) {
  resolver_->items = {cdnItem(1, QStringLiteral("mp4"), QStringLiteral("No watermark"))};
  const qint64 id = failedRow(QStringLiteral("ytdlp"), kCdnTikTokPost);
  // The resolver answers after the user retried the row.
  class RetryingResolver final : public TikTokPostResolver {
  public:
    explicit RetryingResolver(std::function<QCoro::Task<>()> meanwhile, QList<TikTokResolvedItem> items)
        : meanwhile_(std::move(meanwhile)), items_(std::move(items)) {}
    QCoro::Task<core::Result<QList<TikTokResolvedItem>>> resolve(QString) override {
      // The user's write is finished before the answer is given, so the refresher gets a usable
      // item for a row that is no longer failed. The function is kept as a member so that its
      // captures outlive the coroutine it starts.
      co_await meanwhile_();
      co_return core::Result<QList<TikTokResolvedItem>>::success(items_);
    }

  private:
    std::function<QCoro::Task<>()> meanwhile_;
    QList<TikTokResolvedItem> items_;
  };
  CdnLinkRefresher::Dependencies deps = dependencies();
  deps.tiktokResolver = std::make_shared<RetryingResolver>(
      meanwhileSql(QStringLiteral("UPDATE downloads SET status = 'downloading' WHERE id = ?1"), id), resolver_->items);
  CdnLinkRefresher refresher(std::move(deps));
  EXPECT_FALSE(testing::awaitTask(refresher.refreshAndRetry(read(id))));
  EXPECT_EQ(column(id, QStringLiteral("url")), kCdnLink);
  EXPECT_TRUE(retried_.isEmpty());
}

// Four different outcomes must lead to the same fallback: a failure result, an exception, items
// without a clear choice and no resolver at all. None of them may end the refresh, because the
// analysis can still find a link.
TEST_F(CdnLinkRefresherTest, AnUnavailableOrAbsentResolverLeavesItToTheAnalysis) {
  const qint64 failing = failedRow(QStringLiteral("ytdlp"), kCdnTikTokPost);
  resolver_->fails = true;
  EXPECT_TRUE(refresh(failing));
  EXPECT_EQ(analyses_.size(), 1);
  EXPECT_EQ(column(failing, QStringLiteral("url")), *resolvedLink_);

  const qint64 throwing = failedRow(QStringLiteral("ytdlp"), kCdnTikTokPost);
  resolver_->fails = false;
  resolver_->throws = true;
  EXPECT_TRUE(refresh(throwing));
  EXPECT_EQ(column(throwing, QStringLiteral("url")), *resolvedLink_);

  // Two media items and no wanted label: no usable item.
  const qint64 unmatched = failedRow(QStringLiteral("ytdlp"), kCdnTikTokPost);
  resolver_->throws = false;
  resolver_->items = {cdnItem(1, QStringLiteral("mp4"), QStringLiteral("HD")),
                      cdnItem(2, QStringLiteral("mp4"), QStringLiteral("Watermarked"))};
  EXPECT_TRUE(refresh(unmatched));
  EXPECT_EQ(column(unmatched, QStringLiteral("url")), *resolvedLink_);

  const qint64 absent = failedRow(QStringLiteral("ytdlp"), kCdnTikTokPost);
  // The shared pointer is copied when dependencies() runs, so the reset is seen by the refresh
  // that follows.
  resolver_.reset();
  EXPECT_TRUE(refresh(absent));
  EXPECT_EQ(column(absent, QStringLiteral("url")), *resolvedLink_);
  // One analysis for each of the four refreshes shows that every one of them really went through
  // the fallback.
  EXPECT_EQ(analyses_.size(), 4);
}

// The receipt "gallerydl:3" is not a link but names item 3 of the post. The refresher resolves the
// post a second time and takes the link of the item with that index. Picking by index skips the
// filter for media, so an image is accepted here although the first pass left it out.
TEST_F(CdnLinkRefresherTest, AGalleryReceiptNamesAnItemOfTheResolvedTikTokPostOnly) {
  resolvedLink_ = QStringLiteral("gallerydl:3");
  // The first resolution has no usable item (two, none labelled as wanted); the receipt's has item 3.
  resolver_->items = {cdnItem(1, QStringLiteral("mp4"), QStringLiteral("one")),
                      cdnItem(2, QStringLiteral("mp4"), QStringLiteral("two")),
                      cdnItem(3, QStringLiteral("jpg"), QStringLiteral("three"))};
  const qint64 tikTok = failedRow(QStringLiteral("ytdlp"), kCdnTikTokPost);
  EXPECT_TRUE(refresh(tikTok));
  // Two requests are expected: the first looks for a media item before the analysis, and the
  // second looks up the receipt that the analysis returned.
  EXPECT_EQ(resolver_->asked.size(), 2);
  EXPECT_EQ(column(tikTok, QStringLiteral("url")), resolver_->items.at(2).url);

  // A receipt for an item the post does not have stays a receipt: refused.
  resolvedLink_ = QStringLiteral("gallerydl:7");
  const qint64 missing = failedRow(QStringLiteral("ytdlp"), kCdnTikTokPost);
  EXPECT_FALSE(refresh(missing));
  EXPECT_EQ(column(missing, QStringLiteral("url")), kCdnLink);

  // The same receipt from another platform is no link.
  resolvedLink_ = QStringLiteral("gallerydl:3");
  // Clearing the earlier requests makes the empty list below speak for this refresh alone.
  resolver_->asked.clear();
  const qint64 other = failedRow(QStringLiteral("ytdlp"), QStringLiteral("https://www.instagram.com/p/Cabc123/"));
  EXPECT_FALSE(refresh(other));
  EXPECT_TRUE(resolver_->asked.isEmpty());
  EXPECT_EQ(column(other, QStringLiteral("url")), kCdnLink);
  EXPECT_EQ(retried_, QList<qint64>{tikTok});
}

// ---- one real re-analysis ----

class CdnLinkRefresherAnalysisTest : public CdnLinkRefresherTest {
protected:
  // The native bridge and the tools are prepared once for the whole suite and shared by its tests.
  // Engine, server and use case are made anew for each test.
  static void SetUpTestSuite() { testing::EngineSuiteParts::setUp(); }
  static void TearDownTestSuite() { testing::EngineSuiteParts::tearDown(); }

  // A skip or a failed assertion returns from here at once, and TearDown() still runs afterwards.
  // Members created further down can then be null, and TearDown() has to cope with that.
  void SetUp() override {
    CdnLinkRefresherTest::SetUp();
    if (testing::EngineSuiteParts::bridgeError) {
      GTEST_SKIP() << "native bridge: " << testing::EngineSuiteParts::bridgeError->toStdString();
    }
    const testing::MediaClips& clips = testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips.folder);
    ASSERT_TRUE(server_->isRunning());
    clipPath_ = QLatin1Char('/') + clips.relativePath(clips.mp4);
    engines::YtDlpDataSource::Options options;
    options.binaryManager = testing::EngineSuiteParts::tools;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("analysis"));
    engine_ = std::make_unique<engines::YtDlpDataSource>(std::move(options));
    // The engine is given as a parameter, which is stored in the coroutine's frame, and not as a
    // capture of this temporary lambda. The path check below needs the initialization to be
    // finished.
    testing::awaitTask([](engines::YtDlpDataSource* engine) -> QCoro::Task<bool> {
      co_await engine->initialize();
      co_return true;
    }(engine_.get()));
    ASSERT_TRUE(engine_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
    ExtractVideoInfoUseCase::Dependencies deps;
    // The use case gets a bare pointer, so the fixture keeps the engine alive and must destroy the
    // use case first.
    deps.ytdlp = engine_.get();
    useCase_ = std::make_unique<ExtractVideoInfoUseCase>(std::move(deps));
  }

  void TearDown() override {
    // The order runs from user to used: the use case points to the engine, so it goes first, and
    // the server stops only when no engine is left to request from it. The base class comes last.
    // The server is null if the setup was skipped early.
    useCase_.reset();
    engine_.reset();
    if (server_) server_->stop();
    CdnLinkRefresherTest::TearDown();
  }

  bool refreshWithRealAnalysis(qint64 id) {
    CdnLinkRefresher::Dependencies deps = dependencies();
    // No browser is installed here: the lease is the only cookie source.
    lease_ = tempDir().writeFile(QStringLiteral("lease.txt"),
                                 "# Netscape HTTP Cookie File\n"
                                 "127.0.0.1\tFALSE\t/\tFALSE\t2000000000\tsession\tletmein\n");
    deps.cookiesFromBrowser = [] { return std::optional<QString>(); };
    deps.cookiesFromBrowserFallback = [] { return std::optional<QString>(); };
    deps.cookiesFromBrowserFallbackChain = [] { return QStringList(); };
    // The real use case replaces the canned answer, so neither analyses_ nor the preset link plays
    // a part in these tests.
    deps.analyse = [this](QString url, std::optional<QString> cookiesFile, ExtractVideoInfoOptions options) {
      return useCase_->call(std::move(url), std::move(cookiesFile), std::move(options));
    };
    CdnLinkRefresher refresher(std::move(deps));
    // This wait is longer than the default because a real yt-dlp process has to start and read the
    // page.
    return testing::awaitTask(refresher.refreshAndRetry(read(id)), std::chrono::minutes(3));
  }


  std::unique_ptr<testing::LoopbackHttpServer> server_;
  QString clipPath_;
  std::unique_ptr<engines::YtDlpDataSource> engine_;
  std::unique_ptr<ExtractVideoInfoUseCase> useCase_;
};

TEST_F(CdnLinkRefresherAnalysisTest, TheSourcePageNowNamesAFreshLinkAndTheRowGetsIt) {
  // The signed link expired; the page now forwards to a freshly signed one.
  server_->setStatus(QStringLiteral("/expired.mp4"), 403);
  // The page contains only the path and query, while the expected value is the full address. The
  // analysis must therefore resolve the target against the page's own address.
  const QString fresh = server_->url(clipPath_) + QStringLiteral("?sig=fresh");
  server_->addBody(QStringLiteral("/watch.html"),
                   "<html><head><title>Clip</title><meta http-equiv=\"refresh\" content=\"0; url=" +
                       clipPath_.toUtf8() + "?sig=fresh\"></head><body></body></html>",
                   "text/html");
  const qint64 id = failedRow(QStringLiteral("native"), server_->url(QStringLiteral("/watch.html")),
                              server_->url(QStringLiteral("/expired.mp4")));
  EXPECT_TRUE(refreshWithRealAnalysis(id));
  EXPECT_EQ(column(id, QStringLiteral("url")), fresh);
  EXPECT_EQ(retried_, QList<qint64>{id});
  // One request means that the page was read once for the whole refresh. The cookie check after it
  // shows that the leased file really reached yt-dlp.
  EXPECT_EQ(server_->requestCount(QStringLiteral("/watch.html")), 1);
  EXPECT_EQ(server_->receivedCookies(QStringLiteral("/watch.html")), QList<QByteArray>{"session=letmein"});
}

TEST_F(CdnLinkRefresherAnalysisTest, AVideoTagGivesAFormatKeyNotALinkAndNothingIsWritten) {
  // yt-dlp names the media of a <video> element by its format id; only the engine can use that.
  server_->addBody(QStringLiteral("/player.html"),
                   "<html><head><title>Clip</title></head><body><video controls src=\"" + clipPath_.toUtf8() +
                       "?sig=fresh\"></video></body></html>",
                   "text/html");
  const QString expired = server_->url(QStringLiteral("/expired.mp4"));
  // The label gives the refresher something to match, so the refusal doesn't come from a row
  // without a wanted quality.
  const qint64 id = failedRow(QStringLiteral("native"), server_->url(QStringLiteral("/player.html")), expired,
                              [](NewDownloadRow& row) { row.qualityLabel = QStringLiteral("144p"); });
  EXPECT_FALSE(refreshWithRealAnalysis(id));
  EXPECT_EQ(column(id, QStringLiteral("url")), expired);
  EXPECT_TRUE(retried_.isEmpty());
  // Only a lower limit is checked, enough to prove that the page was really read before the
  // refresh gave up.
  EXPECT_GE(server_->requestCount(QStringLiteral("/player.html")), 1);
}

}  // namespace
}  // namespace app::downloads
