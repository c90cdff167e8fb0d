// The records of intercepted media and the state that accepts the page's reports.

#include "features/browser/data/capture/media_head_probe_service.h"
#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/browser/domain/capture/intercepted_media.h"
#include "features/browser/domain/capture/intercepted_media_notifier.h"

#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace app::browser {
namespace {

InterceptedMedia mediaAt(const QString& url) {
  InterceptedMedia media;
  media.url = url;
  return media;
}

// A report the notifier accepts as it stands; tests change one member to see what that member
// alone does. The empty `pageThumb` is read back as no thumbnail.
QJsonObject report(const QString& url, const QString& type = QStringLiteral("video")) {
  return QJsonObject{{QStringLiteral("url"), url},
                     {QStringLiteral("source"), QStringLiteral("dom")},
                     {QStringLiteral("type"), type},
                     {QStringLiteral("pageTitle"), QStringLiteral("A page")},
                     {QStringLiteral("pageUrl"), QStringLiteral("https://site.test/article")},
                     {QStringLiteral("pageThumb"), QString()}};
}

QString text(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

TEST(InterceptedMedia, DeduplicationKeyKeepsOnlyRenditionParameters) {
  struct Case {
    const char* url;
    const char* key;
  };
  // The key keeps scheme, host and path; port and fragment fall away, and so do `expire`, `sig`,
  // `x` and `token`. The first two rows differ in expiry and signature and meet in
  // `clip.mp4?itag=22`. Parameter names match in either letter case but keep their spelling
  // (`ITAG=18`). The `%FF` row holds a byte that is not valid UTF-8, and there the address comes
  // back unchanged, `sig` included.
  const Case cases[] = {
      {"https://cdn.test/v/clip.mp4?expire=1&sig=abc&itag=22", "https://cdn.test/v/clip.mp4?itag=22"},
      {"https://cdn.test/v/clip.mp4?expire=2&sig=def&itag=22", "https://cdn.test/v/clip.mp4?itag=22"},
      {"https://cdn.test/v/clip.mp4?ITAG=18&x=1", "https://cdn.test/v/clip.mp4?ITAG=18"},
      {"https://cdn.test:8443/v/clip.mp4?token=1#frag", "https://cdn.test/v/clip.mp4"},
      {"https://cdn.test/v/clip.mp4?sig=%FF", "https://cdn.test/v/clip.mp4?sig=%FF"},
      {"https://cdn.test/v/clip.mp4?range=0-100&quality=hd&mime=video%2Fmp4",
       "https://cdn.test/v/clip.mp4?range=0-100&quality=hd&mime=video%2Fmp4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mediaAt(QString::fromLatin1(c.url)).deduplicationKey(), QString::fromLatin1(c.key)) << c.url;
  }
  EXPECT_NE(mediaAt(QStringLiteral("https://cdn.test/v/clip.mp4?itag=22")),
            mediaAt(QStringLiteral("https://cdn.test/v/clip.mp4?itag=18")));
  // Equality goes by the key alone: sizes of 10 and 10000 and a MIME type on one side only still
  // compare equal. To see whether a record's contents changed, use `sameFields`, as the probe test
  // below does.
  InterceptedMedia small = mediaAt(QStringLiteral("https://cdn.test/a.mp4?sig=1"));
  small.size = 10;
  InterceptedMedia large = mediaAt(QStringLiteral("https://cdn.test/a.mp4?sig=2"));
  large.size = 10000;
  large.mimeType = QStringLiteral("video/mp4");
  EXPECT_EQ(small, large);
}

TEST(InterceptedMedia, ParsesDeclaredDurations) {
  struct Case {
    std::optional<QString> text;
    std::optional<double> seconds;
  };
  // Colon fields count by sixties: `1:02:03` is 3600 + 120 + 3 = 3723. A field may pass 59, so
  // `99:99` is 5940 + 99 = 6039, but `123:00` with its three digits and a fourth field are
  // refused. ISO texts count the part after `T` in either letter case: `PT1H30M` is 3600 + 1800,
  // while the day in `P1DT30S` adds nothing and `P1D` alone gives no duration.
  const Case cases[] = {
      {QStringLiteral("125"), 125},       {QStringLiteral(" 12.5 "), 12.5},  {QStringLiteral("-3"), std::nullopt},
      {QStringLiteral("2:05"), 125},      {QStringLiteral("1:02:03"), 3723}, {QStringLiteral("123:00"), std::nullopt},
      {QStringLiteral("99:99"), 6039},    {QStringLiteral("1:2:3:4"), std::nullopt},
      {QStringLiteral("PT1H30M"), 5400},  {QStringLiteral("pt2m"), 120},     {QStringLiteral("P1DT30S"), 30},
      {QStringLiteral("PT"), std::nullopt}, {QStringLiteral("P1D"), std::nullopt}, {QString(), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InterceptedMedia::parseDeclaredDuration(c.text), c.seconds) << c.text.value_or(QStringLiteral("<none>")).toStdString();
  }
}

TEST(InterceptedMedia, FilenamesAndDomains) {
  EXPECT_EQ(InterceptedMedia::extractFilename(QStringLiteral("https://a.test/v/clip.mp4?x=1")), QStringLiteral("clip.mp4"));
  // A path that ends in a slash, or no path at all, has no last segment and so no name. Percent
  // escapes in a name stay as they are.
  EXPECT_EQ(InterceptedMedia::extractFilename(QStringLiteral("https://a.test/v/")), std::nullopt);
  EXPECT_EQ(InterceptedMedia::extractFilename(QStringLiteral("https://a.test")), std::nullopt);
  EXPECT_EQ(InterceptedMedia::extractFilename(QStringLiteral("https://a.test/v/my%20clip.mp4")), QStringLiteral("my%20clip.mp4"));
  EXPECT_EQ(InterceptedMedia::extractDomain(QStringLiteral("https://Media.A.test/x.mp4")), QStringLiteral("media.a.test"));
  // An address without a host gives an empty text, not a missing value; Qt compares null and empty
  // strings as equal.
  EXPECT_EQ(InterceptedMedia::extractDomain(QStringLiteral("not a url")), QString());

  UnifiedMediaItem page;
  page.url = QStringLiteral("https://cdn.test/x.mp4");
  page.pageUrl = QStringLiteral("https://site.test/watch");
  // The page's address wins over the media's own, so several media of one page share a key. The
  // prefix tells the two kinds of key apart when the same address serves as both.
  EXPECT_EQ(page.deduplicationKey(), QStringLiteral("page:https://site.test/watch"));
  page.pageUrl.reset();
  EXPECT_EQ(page.deduplicationKey(), QStringLiteral("url:https://cdn.test/x.mp4"));
}

TEST(InterceptedMediaNotifier, ReadsReportsAsTheyCome) {
  InterceptedMediaNotifier notifier;
  // Text and object give one record; the second is a repeat.
  const QJsonObject clip = report(QStringLiteral("https://cdn.test/clip.mp4?sig=1"));
  const std::optional<InterceptedMedia> fromText = notifier.processMessage(text(clip));
  ASSERT_TRUE(fromText);
  EXPECT_FALSE(notifier.processMessage(QJsonValue(clip)));
  // A new signature does not make new media: `sig` is no part of the key, so this report meets the
  // record made from `sig=1` and is refused as a repeat.
  EXPECT_FALSE(notifier.processMessage(QJsonValue(report(QStringLiteral("https://cdn.test/clip.mp4?sig=2")))));
  EXPECT_EQ(fromText->source, InterceptionSource::dom);
  EXPECT_EQ(fromText->category, MediaCategory::video);
  EXPECT_EQ(fromText->pageTitle, QStringLiteral("A page"));
  EXPECT_EQ(fromText->pageThumb, std::nullopt);
  EXPECT_EQ(fromText->filename, QStringLiteral("clip.mp4"));
  EXPECT_EQ(notifier.state().size(), 1);

  struct Rejected {
    const char* why;
    QJsonObject report;
  };
  // The `primary` mark lifts a report over the ordinary limit, as a later test shows, but does not
  // get a segment into the list.
  QJsonObject primarySegment = report(QStringLiteral("https://cdn.test/seg-1.ts"), QStringLiteral("segment"));
  primarySegment[QStringLiteral("primary")] = true;
  QJsonObject mediaSource{{QStringLiteral("url"), QJsonValue::Null},
                          {QStringLiteral("source"), QStringLiteral("mediasource")},
                          {QStringLiteral("type"), QStringLiteral("video")},
                          {QStringLiteral("mimeType"), QStringLiteral("video/mp4")}};
  QJsonObject numberUrl = report(QStringLiteral("x"));
  numberUrl[QStringLiteral("url")] = 12345;
  // This address is new to the notifier, so the refusal can come only from the number in
  // `pageTitle`: one text member of the wrong type costs the whole report.
  QJsonObject numberTitle = report(QStringLiteral("https://cdn.test/other.mp4"));
  numberTitle[QStringLiteral("pageTitle")] = 7;
  const Rejected rejected[] = {{"segment, even primary", primarySegment},
                               {"media source without url", mediaSource},
                               {"number in url", numberUrl},
                               {"number in a text member", numberTitle},
                               {"empty url", report(QString())},
                               {"a file", report(QStringLiteral("file:///home/user/secret.mp4"))},
                               {"a script", report(QStringLiteral("javascript:alert(1)//.mp4"))},
                               {"a browser page", report(QStringLiteral("chrome://settings/video.mp4"))},
                               {"data", report(QStringLiteral("data:video/mp4;base64,AAAA"))},
                               {"a blob", report(QStringLiteral("blob:https://site.test/4f1c"))},
                               {"relative", report(QStringLiteral("/clip.mp4"))},
                               {"no host", report(QStringLiteral("https:///clip.mp4"))}};
  // All go to the notifier that already holds one record, so the size check after the loop also
  // catches a report that was stored although the call returned nothing.
  for (const Rejected& r : rejected) EXPECT_FALSE(notifier.processMessage(QJsonValue(r.report))) << r.why;
  EXPECT_FALSE(notifier.processMessage(QStringLiteral("{not json")));
  // A JSON array is refused here; lists of reports are taken apart by
  // `BrowserMediaCapture::handleInterceptorMessage`.
  EXPECT_FALSE(notifier.processMessage(QStringLiteral("[1,2]")));
  EXPECT_EQ(notifier.state().size(), 1);
  // Scheme and host may come in capitals; the test for web addresses must not depend on letter
  // case.
  EXPECT_TRUE(notifier.processMessage(QJsonValue(report(QStringLiteral("HTTPS://CDN.TEST/upper.mp4")))));
}

TEST(InterceptedMediaNotifier, SizesSourcesAndCategories) {
  struct SizeCase {
    QJsonValue size;
    std::optional<qint64> stored;
  };
  // An unusable size drops the size, not the report: zero, negative, text and null all leave a
  // record with no size. A fraction is cut, not rounded, so 2048.7 becomes 2048.
  const SizeCase sizes[] = {{0, std::nullopt},        {2048, 2048}, {2048.7, 2048}, {-5, std::nullopt},
                            {QStringLiteral("12"), std::nullopt}, {QJsonValue::Null, std::nullopt}};
  int index = 0;
  for (const SizeCase& c : sizes) {
    InterceptedMediaNotifier notifier;
    QJsonObject item = report(QStringLiteral("https://cdn.test/s%1.mp4").arg(index++));
    item[QStringLiteral("size")] = c.size;
    const std::optional<InterceptedMedia> record = notifier.processMessage(QJsonValue(item));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->size, c.stored) << index;
  }
  InterceptedMediaNotifier notifier;
  QJsonObject emptyPage = report(QStringLiteral("https://cdn.test/e.mp4"));
  emptyPage[QStringLiteral("pageTitle")] = QString();
  emptyPage[QStringLiteral("pageUrl")] = QString();
  const std::optional<InterceptedMedia> empty = notifier.processMessage(QJsonValue(emptyPage));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->pageTitle, std::nullopt);
  // The two empty texts are treated differently: an empty title becomes a missing one, while the
  // page address stays present and empty. The comparison fails for a missing value, so it tells
  // the two apart.
  EXPECT_EQ(empty->pageUrl, QString());

  using N = InterceptedMediaNotifier;
  // Sources that are unknown, missing or `drm` fall back to `performance`, so an odd source name
  // does not cost the page its record.
  EXPECT_EQ(N::parseSource(QStringLiteral("drm")), InterceptionSource::performance);
  EXPECT_EQ(N::parseSource(QStringLiteral("carrier pigeon")), InterceptionSource::performance);
  EXPECT_EQ(N::parseSource(std::nullopt), InterceptionSource::performance);
  EXPECT_EQ(N::parseSource(QStringLiteral("mediasource")), InterceptionSource::mediaSource);
  // For `stream` the MIME type chooses between DASH and HLS, with HLS when there is none. For
  // `unknown` it may still name an HLS playlist or audio, but `VIDEO/MP4` in capitals leaves the
  // category unknown.
  EXPECT_EQ(N::parseCategory(QStringLiteral("stream"), QStringLiteral("application/dash+xml")), MediaCategory::dashStream);
  EXPECT_EQ(N::parseCategory(QStringLiteral("stream"), std::nullopt), MediaCategory::hlsStream);
  EXPECT_EQ(N::parseCategory(QStringLiteral("unknown"), QStringLiteral("application/vnd.apple.mpegurl")), MediaCategory::hlsStream);
  EXPECT_EQ(N::parseCategory(QStringLiteral("unknown"), QStringLiteral("VIDEO/MP4")), MediaCategory::unknown);
  EXPECT_EQ(N::parseCategory(QStringLiteral("unknown"), QStringLiteral("audio/mp4")), MediaCategory::audio);
}

TEST(InterceptedMediaNotifier, FortyOrdinaryRecordsThenOnlyPrimaryOnes) {
  InterceptedMediaNotifier notifier;
  // Ten thousand reports of one page: the list stays at its cap, each URL of a megabyte is read whole.
  const QString longTail(1 << 20, QLatin1Char('a'));
  for (int i = 0; i < 10000; ++i) {
    // Every thousandth address carries the long tail. Of these only the one for `i` = 0 arrives
    // while the list has room, so it becomes the first record.
    const QString url = i % 1000 == 0 ? QStringLiteral("https://cdn.test/%1/%2.mp4").arg(i).arg(longTail)
                                      : QStringLiteral("https://cdn.test/%1.mp4").arg(i);
    notifier.processMessage(QJsonValue(report(url)));
  }
  ASSERT_EQ(notifier.state().size(), InterceptedMediaNotifier::kOrdinaryLimit);
  // The stored address must have its full length, 23 characters plus the tail's 1048576: it is
  // neither cut nor refused for its size.
  EXPECT_EQ(notifier.state().first().url.size(), QStringLiteral("https://cdn.test/0/.mp4").size() + longTail.size());
  EXPECT_FALSE(notifier.processMessage(QJsonValue(report(QStringLiteral("https://cdn.test/late.mp4")))));
  QJsonObject primary = report(QStringLiteral("https://cdn.test/main.mp4"));
  primary[QStringLiteral("primary")] = true;
  // The list is full for ordinary reports, as the refusal of `late.mp4` shows, yet a primary one
  // is still taken and goes to the end: 40 + 1 = 41.
  ASSERT_TRUE(notifier.processMessage(QJsonValue(primary)));
  EXPECT_EQ(notifier.state().size(), 41);
  EXPECT_TRUE(notifier.state().last().isPrimary);
  // Primary reports stop at the whole list's limit.
  for (int i = 0; i < 500; ++i) {
    primary[QStringLiteral("url")] = QStringLiteral("https://cdn.test/main%1.mp4").arg(i);
    notifier.processMessage(QJsonValue(primary));
  }
  // The 500 primary addresses differ from one another and from `main.mp4`, so what holds the list
  // at this size is the limit and not the check for repeats.
  EXPECT_EQ(notifier.state().size(), InterceptedMediaNotifier::kRecordLimit);
  notifier.clear();
  EXPECT_TRUE(notifier.state().isEmpty());
  // Clearing also gives the room back: an ordinary report is taken again where `late.mp4` was
  // refused.
  EXPECT_TRUE(notifier.processMessage(QJsonValue(report(QStringLiteral("https://cdn.test/0.mp4")))));
}

// Needs a running event loop, which `awaitTask` provides in the test bodies. The timer lives in
// the coroutine's frame and so stays alive until the wait is over.
QCoro::Task<void> pause(int ms) {
  QTimer timer;
  timer.start(ms);
  co_await timer;
}

TEST(InterceptedMediaNotifier, ProbesReplaceRecordsInPlaceByIdentity) {
  int probes = 0;
  // The record is taken by value, so the coroutine owns its copy across the wait, whatever happens
  // to the list meanwhile. Addresses with `slow` answer after 60 ms, the others after 10; `same`
  // answers with the record as it came.
  InterceptedMediaNotifier notifier([&probes](InterceptedMedia media) -> QCoro::Task<InterceptedMedia> {
    ++probes;
    co_await pause(media.url.contains(QLatin1String("slow")) ? 60 : 10);
    if (media.url.contains(QLatin1String("same"))) co_return media;
    InterceptedMedia probed = media;
    // 5 × 1024³ bytes, more than 32 bits can hold, so a size narrowed on its way into the record
    // would show.
    probed.size = 5368709120LL;
    probed.acceptsRanges = true;
    probed.mimeType = QStringLiteral("application/dash+xml");
    probed.category = MediaCategory::dashStream;
    co_return probed;
  });
  int published = 0;
  int unchanged = 0;
  QList<InterceptedMedia> seen;
  // Compares each published list with the one before it, field by field. Plain equality would not
  // do: it looks at the key only and would call a freshly probed record unchanged.
  QObject::connect(&notifier, &InterceptedMediaNotifier::changed, [&] {
    ++published;
    const QList<InterceptedMedia>& now = notifier.state();
    if (now.size() == seen.size() && std::equal(now.begin(), now.end(), seen.begin(),
                                                [](const auto& a, const auto& b) { return a.sameFields(b); }))
      ++unchanged;
    seen = notifier.state();
  });
  notifier.processMessage(QJsonValue(report(QStringLiteral("https://cdn.test/a.mpd"), QStringLiteral("stream"))));
  notifier.processMessage(QJsonValue(report(QStringLiteral("https://cdn.test/same.mp4"))));
  notifier.processMessage(QJsonValue(report(QStringLiteral("https://cdn.test/b.mp4"))));
  // No event loop has run since the reports went in, so each probe must have been started within
  // its own `processMessage` call, and each report published once.
  EXPECT_EQ(probes, 3);
  EXPECT_EQ(published, 3);
  app::testing::awaitTask(pause(40));
  ASSERT_EQ(notifier.state().size(), 3);
  EXPECT_EQ(notifier.state()[0].category, MediaCategory::dashStream);
  EXPECT_EQ(notifier.state()[0].size, 5368709120LL);
  // `same.mp4` keeps its place between the two replaced records and has no range answer, since its
  // probe brought nothing new.
  EXPECT_EQ(notifier.state()[1].acceptsRanges, std::nullopt);
  EXPECT_EQ(notifier.state()[2].url, QStringLiteral("https://cdn.test/b.mp4"));
  // The two answers that changed something took one update each at most; the unchanged one none.
  EXPECT_GE(published, 4);
  // Three updates came from the reports. The two answers that changed a record add one if they are
  // published together and two if apart, hence 4 or 5.
  EXPECT_LE(published, 5);
  EXPECT_EQ(unchanged, 0);

  // A probe that ends after the page changed finds nothing to replace.
  notifier.processMessage(QJsonValue(report(QStringLiteral("https://cdn.test/slow.mp4"))));
  notifier.clear();
  // Longer than the slow probe's 60 ms, so its answer has come before the list is checked; without
  // the wait an empty list would prove nothing.
  app::testing::awaitTask(pause(100));
  EXPECT_TRUE(notifier.state().isEmpty());
}

// A frame's own word moves its media's records to its page, only from a page of its origin, and a
// probe that answers afterwards keeps the moved page.
TEST(InterceptedMediaNotifier, AFramesReportMovesItsMediaToItsPageWithinItsOrigin) {
  // The probe works on the copy it got with the report, which still names the old page. It answers
  // after 30 ms, when the move is done, so writing its whole copy back would undo the move.
  InterceptedMediaNotifier notifier([](InterceptedMedia media) -> QCoro::Task<InterceptedMedia> {
    co_await pause(30);
    media.size = 4096;
    co_return media;
  });
  const auto framed = [](const char* url, const char* page) {
    QJsonObject item = report(QString::fromLatin1(url), QStringLiteral("stream"));
    item.insert(QStringLiteral("pageUrl"), QString::fromLatin1(page));
    return QJsonValue(item);
  };
  notifier.setPageUrl(QStringLiteral("http://127.0.0.1:8002/top.html"));
  notifier.processMessage(framed("http://127.0.0.1:8002/one/master.m3u8", "http://127.0.0.1:8002/second.html"));
  notifier.processMessage(framed("http://127.0.0.1:8002/two/master.m3u8", "http://127.0.0.1:8002/second.html"));
  notifier.processMessage(framed("http://127.0.0.1:8003/three/master.m3u8", "http://127.0.0.1:8003/player.html"));
  // Counted from here on, after the three reports, so the count below covers the moves alone; the
  // probes cannot answer before the event loop runs.
  int published = 0;
  QObject::connect(&notifier, &InterceptedMediaNotifier::changed, [&published] { ++published; });
  // The `#start` fragment is not in the stored address, and the record is found all the same.
  notifier.moveToFramePage(QStringLiteral("http://127.0.0.1:8002/one/master.m3u8#start"), QStringLiteral("http://127.0.0.1:8002/first.html"));
  // Another origin's page, or the page it already has: nothing moves.
  notifier.moveToFramePage(QStringLiteral("http://127.0.0.1:8003/three/master.m3u8"), QStringLiteral("http://127.0.0.1:8002/first.html"));
  notifier.moveToFramePage(QStringLiteral("http://127.0.0.1:8002/two/master.m3u8"), QStringLiteral("http://127.0.0.1:8002/second.html"));
  EXPECT_EQ(published, 1);
  app::testing::awaitTask(pause(80));
  ASSERT_EQ(notifier.state().size(), 3);
  // Size and page are checked on the same record: the answer has arrived, and it has brought its
  // size without the page it was started with.
  EXPECT_EQ(notifier.state()[0].size, 4096);
  EXPECT_EQ(notifier.state()[0].pageUrl, QStringLiteral("http://127.0.0.1:8002/first.html"));
  EXPECT_EQ(notifier.state()[1].pageUrl, QStringLiteral("http://127.0.0.1:8002/second.html"));
  EXPECT_EQ(notifier.state()[2].pageUrl, QStringLiteral("http://127.0.0.1:8003/player.html"));
}

TEST(BrowserMediaCapture, EveryRecordOfABatchIsProbed) {
  // A probe that answers at once, as a cached answer would.
  BrowserMediaCapture capture([](InterceptedMedia media) -> QCoro::Task<InterceptedMedia> {
    // Ties the answer to the address: `part0.mp4` has 26 characters in all and gives 1026,
    // `part10.mp4` gives 1027. The sizes are checked without a turn of the event loop, so every
    // probe must have been started and its answer stored within the one call.
    media.size = 1000 + media.url.size();
    co_return media;
  });
  QJsonArray batch;
  for (int i = 0; i < 15; ++i) batch.append(report(QStringLiteral("https://cdn.test/part%1.mp4").arg(i)));
  capture.handleInterceptorMessage(QString::fromUtf8(QJsonDocument(batch).toJson(QJsonDocument::Compact)));
  ASSERT_EQ(capture.intercepted().state().size(), 15);
  for (const InterceptedMedia& record : capture.intercepted().state()) EXPECT_EQ(record.size, 1000 + record.url.size()) << qPrintable(record.url);
}

TEST(BrowserMediaCapture, InterceptorBatchesSplitDrmFromMedia) {
  BrowserMediaCapture capture;
  capture.setPageUrl(QStringLiteral("https://site.test/article"));
  QJsonArray batch;
  for (int i = 0; i < 20; ++i) batch.append(report(QStringLiteral("https://cdn.test/clip%1.mp4").arg(i)));
  // Stands between clip 2 and clip 3. It raises the flag but takes no place in the list, so index
  // 3 below is still clip 3 and the total is 20 + 1 text element = 21.
  batch.insert(3, QJsonObject{{QStringLiteral("source"), QStringLiteral("drm")}, {QStringLiteral("type"), QStringLiteral("drm")}});
  // Elements that are texts holding JSON count too; a batch longer than the script sends is still read.
  batch.append(text(report(QStringLiteral("https://cdn.test/as-text.mp4"))));
  // The whole batch is one update of the records and one of the rows.
  int published = 0;
  int rowUpdates = 0;
  QObject::connect(&capture.intercepted(), &InterceptedMediaNotifier::changed, [&published] { ++published; });
  QObject::connect(&capture, &BrowserMediaCapture::rowsChanged, [&rowUpdates] { ++rowUpdates; });
  capture.handleInterceptorMessage(QString::fromUtf8(QJsonDocument(batch).toJson(QJsonDocument::Compact)));
  EXPECT_EQ(published, 1);
  EXPECT_EQ(rowUpdates, 1);
  EXPECT_TRUE(capture.drmDetected());
  ASSERT_EQ(capture.intercepted().state().size(), 21);
  EXPECT_EQ(capture.intercepted().state()[3].url, QStringLiteral("https://cdn.test/clip3.mp4"));
  EXPECT_EQ(capture.intercepted().state().last().url, QStringLiteral("https://cdn.test/as-text.mp4"));
  // One page title for all of them: the panel shows them as one row.
  EXPECT_EQ(capture.shownRows().size(), 1);
  capture.handleInterceptorMessage(QStringLiteral("not json at all"));
  // Valid JSON, but neither a report nor a list of them; it is passed over like text that does not
  // parse.
  capture.handleInterceptorMessage(QStringLiteral("42"));
  EXPECT_EQ(capture.intercepted().state().size(), 21);
  EXPECT_EQ(published, 1);  // nothing accepted, nothing published

  // A new page resets the flag, the rows and the page address together, so `setPageUrl` has to be
  // called again for the page that follows.
  capture.pageStarted();
  EXPECT_FALSE(capture.drmDetected());
  EXPECT_TRUE(capture.rows().isEmpty());
  EXPECT_EQ(capture.pageUrl(), std::nullopt);
}

// A page that reports twenty thousand primary media of its own host in one batch, with a few
// addresses that are no web addresses among them: the list stops at its limit, each record is
// probed once and never more than a few at a time, and the event loop keeps answering throughout.
TEST(BrowserMediaCapture, AFloodOfReportsLeavesTheAppAnswering) {
  app::testing::LoopbackHttpServer server;
  constexpr int kReports = 20000;
  // Only the first `kRecordLimit` addresses get an answer set up. The list fills in the order of
  // the batch, so those are the ones to be probed.
  for (int i = 0; i < InterceptedMediaNotifier::kRecordLimit; ++i) {
    app::testing::HttpBehavior behavior;
    behavior.body = QByteArray(2048, 'v');
    behavior.contentType = "video/mp4";
    behavior.delay = std::chrono::milliseconds(5);
    server.setBehavior(QStringLiteral("/m/%1.mp4").arg(i), behavior);
  }
  auto service = std::make_shared<MediaHeadProbeService>();
  int inFlight = 0;
  int mostInFlight = 0;
  BrowserMediaCapture capture([&, service](InterceptedMedia media) -> QCoro::Task<InterceptedMedia> {
    // Counted up before the wait and down after it, so `inFlight` is the number of probes under
    // way and `mostInFlight` their peak. Plain integers are enough because the coroutines resume
    // on the test's event loop.
    mostInFlight = std::max(mostInFlight, ++inFlight);
    InterceptedMedia probed = co_await service->enrich(std::move(media));
    --inFlight;
    co_return probed;
  });
  capture.setPageUrl(server.url(QStringLiteral("/watch")));
  QJsonArray batch;
  // Placed at the head of the batch and marked primary: if one were accepted it would take one of
  // the first places and fail the address check at the end.
  for (const char* elsewhere : {"file:///etc/passwd", "javascript:void(0)", "chrome://version/"}) {
    QJsonObject item = report(QString::fromLatin1(elsewhere));
    item[QStringLiteral("primary")] = true;
    batch.append(item);
  }
  for (int i = 0; i < kReports; ++i) {
    QJsonObject item = report(server.url(QStringLiteral("/m/%1.mp4").arg(i)));
    item[QStringLiteral("primary")] = true;
    // A title of its own keeps each record in a row of its own; with one shared title the rows
    // would fold into one, as in the batch test above.
    item[QStringLiteral("pageTitle")] = QStringLiteral("Clip number %1").arg(i);
    batch.append(item);
  }
  // Read last: the whole batch has been read once the flag is up.
  batch.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("drm")}});
  const QString message = QString::fromUtf8(QJsonDocument(batch).toJson(QJsonDocument::Compact));

  // The app answers: the batch is read over several turns of the event loop, so a zero-time timer
  // running from the delivery on gets its turn before the last item has been read, and keeps
  // getting it while the probes go. How long it waits is measured in the capture bench.
  bool delivered = false;
  int turnsWhileReading = 0;
  int turnsWhileProbing = 0;
  QTimer beat;
  beat.setInterval(0);
  QObject::connect(&beat, &QTimer::timeout, [&] {
    if (!delivered) return;
    // The flag comes from the batch's last item, so a turn taken while it is still down falls in
    // the middle of the reading.
    if (!capture.drmDetected()) ++turnsWhileReading;
    else ++turnsWhileProbing;
  });
  // Delivered from inside the event loop with the timer already running. `delivered` goes up only
  // when the call has returned, so a batch read whole within the call would leave
  // `turnsWhileReading` at zero.
  QTimer::singleShot(0, [&] {
    beat.start();
    capture.handleInterceptorMessage(message);
    delivered = true;
  });
  const auto allProbed = [&] {
    const QList<InterceptedMedia>& records = capture.intercepted().state();
    // The check for an empty list matters: `all_of` is true for no elements. A range answer, yes
    // or no, marks a record whose probe has come back.
    return delivered && capture.drmDetected() && !records.isEmpty() &&
           std::all_of(records.begin(), records.end(), [](const InterceptedMedia& r) { return r.acceptsRanges.has_value(); });
  };
  ASSERT_TRUE(app::testing::runUntil(allProbed, std::chrono::seconds(60)));
  beat.stop();

  EXPECT_GT(turnsWhileReading, 0);
  EXPECT_GT(turnsWhileProbing, 0);
  ASSERT_EQ(capture.intercepted().state().size(), InterceptedMediaNotifier::kRecordLimit);
  for (const InterceptedMedia& record : capture.intercepted().state()) {
    EXPECT_TRUE(record.url.startsWith(server.baseUrl())) << qPrintable(record.url);
    EXPECT_EQ(record.size, 2048);
  }
  EXPECT_EQ(capture.rows().size(), InterceptedMediaNotifier::kRecordLimit);
  // One request for each record: nothing was probed twice, and the reports beyond the limit cost
  // no request.
  EXPECT_EQ(server.requests().size(), InterceptedMediaNotifier::kRecordLimit);
  EXPECT_LE(mostInFlight, InterceptedMediaNotifier::kProbesAtOnce);
}

// A batch too large to read at once keeps its place in the order of the messages, and a new page
// drops what is still to be read of the old one.
TEST(BrowserMediaCapture, LargeBatchesKeepTheirOrderAndEndWithTheirPage) {
  BrowserMediaCapture capture;
  const auto largeBatch = [](const QString& prefix, bool drmAtTheEnd) {
    QJsonArray batch;
    for (int i = 0; batch.size() < 2000; ++i) batch.append(report(QStringLiteral("https://cdn.test/%1%2.mp4").arg(prefix).arg(i)));
    if (drmAtTheEnd) batch.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("drm")}});
    const QString message = QString::fromUtf8(QJsonDocument(batch).toJson(QJsonDocument::Compact));
    // Guards the test itself: a shorter message would be read at once, and the order and page
    // checks below would pass without touching the split reading.
    EXPECT_GT(message.size(), BrowserMediaCapture::kReadAtOnceChars);
    return message;
  };
  QJsonObject after = report(QStringLiteral("https://cdn.test/after.mp4"));
  // Marked primary because the batch before it uses up the ordinary places; an ordinary report
  // would be refused and never show that its turn had come.
  after[QStringLiteral("primary")] = true;
  capture.handleInterceptorMessage(largeBatch(QStringLiteral("first"), false));
  capture.handleInterceptorMessage(text(after));
  const auto hasAfter = [&] { return !capture.intercepted().state().isEmpty() && capture.intercepted().state().last().isPrimary; };
  ASSERT_TRUE(app::testing::runUntil(hasAfter, std::chrono::seconds(30)));
  // Had the small message overtaken the batch, the wait would have ended with `after.mp4` alone in
  // the list, and this size would not match.
  ASSERT_EQ(capture.intercepted().state().size(), InterceptedMediaNotifier::kOrdinaryLimit + 1);
  EXPECT_EQ(capture.intercepted().state().first().url, QStringLiteral("https://cdn.test/first0.mp4"));

  capture.pageStarted();
  capture.handleInterceptorMessage(largeBatch(QStringLiteral("old"), false));
  // Comes before the event loop has turned, so most of the old batch may still be waiting to be
  // read when its page ends.
  capture.pageStarted();
  capture.handleInterceptorMessage(largeBatch(QStringLiteral("new"), true));
  ASSERT_TRUE(app::testing::runUntil([&] { return capture.drmDetected(); }, std::chrono::seconds(30)));
  // Leftovers of the old batch would be read first and take up the ordinary places, so a full list
  // of `new` addresses shows they were dropped.
  ASSERT_EQ(capture.intercepted().state().size(), InterceptedMediaNotifier::kOrdinaryLimit);
  for (const InterceptedMedia& record : capture.intercepted().state())
    EXPECT_TRUE(record.url.startsWith(QLatin1String("https://cdn.test/new"))) << qPrintable(record.url);
}

}  // namespace
}  // namespace app::browser
