/*
 * Tests for deciding when a kept YouTube read may be used again and for dropping thumbnail entries
 * whose images are gone. The pure rules run through case tables, with ages added to one fixed
 * instant so that no clock is read. The thumbnail check works on a real file: the fixture writes
 * an info JSON, a HEAD probe asks a loopback server about candidate images, and the test reads
 * back what was rewritten. The last tests cover the shared check object through which callers
 * wait, with a time limit, for the same check run in the background.
 */
#include "features/engines/youtube/kept_youtube_read.h"

#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtNetwork/QNetworkAccessManager>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sys/stat.h>

namespace app::engines {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const QDateTime kKeptAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Only the proxy varies here. Age and client differences come from the case row, so each row is
// compared with the same kept client list and the same keeping time.
KeptYouTubeRead keptRead(std::optional<QString> proxy = std::nullopt) {
  return KeptYouTubeRead{QStringLiteral("/tmp/kept.info.json"), kKeptAt, QStringLiteral("default,web_embedded"),
                         std::move(proxy), nullptr};
}

TEST(YouTubeReadReuseTest, UnusableReason) {
  struct Case {
    const char* name;
    std::optional<KeptYouTubeRead> kept;
    QString client;
    // Added to kKeptAt to give the current time of the row. A negative value puts the present
    // before the moment of keeping.
    qint64 ageMs;
    std::optional<QString> proxy;
    // No value means the read may be used again; otherwise this is the reason it may not.
    std::optional<QString> expected;
  };
  const QString client = QStringLiteral("default,web_embedded");
  // The limit is 30 * 60 * 1000 = 1,800,000 ms and is inclusive, so 1,800,001 is already expired.
  // A blank proxy counts as no proxy on either side, but a proxy with content is compared
  // untrimmed, so one trailing space is a mismatch. When both reasons hold, age is reported first.
  const Case cases[] = {
      {"nothing kept", std::nullopt, client, 0, std::nullopt, QStringLiteral("none")},
      {"fresh", keptRead(), client, 0, std::nullopt, std::nullopt},
      {"exactly 30 minutes", keptRead(), client, 1'800'000, std::nullopt, std::nullopt},
      {"one second more", keptRead(), client, 1'801'000, std::nullopt, QStringLiteral("expired")},
      {"a millisecond more", keptRead(), client, 1'800'001, std::nullopt, QStringLiteral("expired")},
      {"kept in the future", keptRead(), client, -1'000, std::nullopt, QStringLiteral("expired")},
      {"other client", keptRead(), QStringLiteral("default"), 0, std::nullopt, QStringLiteral("mismatch")},
      {"blank proxy equals none", keptRead(), client, 0, QStringLiteral("   "), std::nullopt},
      {"none equals kept blank proxy", keptRead(QStringLiteral(" ")), client, 0, std::nullopt, std::nullopt},
      {"proxy added", keptRead(), client, 0, QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("mismatch")},
      {"same proxy", keptRead(QStringLiteral("http://127.0.0.1:8080")), client, 0,
       QStringLiteral("http://127.0.0.1:8080"), std::nullopt},
      {"proxy with trailing blank", keptRead(QStringLiteral("http://127.0.0.1:8080")), client, 0,
       QStringLiteral("http://127.0.0.1:8080 "), QStringLiteral("mismatch")},
      {"expiry wins over mismatch", keptRead(), QStringLiteral("default"), 1'801'000, std::nullopt,
       QStringLiteral("expired")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(YouTubeReadReuse::unusableReason(c.kept, c.client, kKeptAt.addMSecs(c.ageMs), c.proxy), c.expected);
  }
}

TEST(YouTubeReadReuseTest, WorthKeeping) {
  struct Case {
    int formats;
    bool isLive;
    std::optional<QString> liveStatus;
    bool expected;
  };
  // Either the flag or the status alone is enough to refuse a read, as is an empty format list. A
  // stream that has ended as was_live is kept, while post_live is still refused.
  const Case cases[] = {
      {12, false, std::nullopt, true},
      {12, false, QStringLiteral("not_live"), true},
      {12, false, QStringLiteral("was_live"), true},
      {0, false, std::nullopt, false},
      {12, true, std::nullopt, false},
      {12, false, QStringLiteral("is_live"), false},
      {12, false, QStringLiteral("is_upcoming"), false},
      {12, false, QStringLiteral("post_live"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.liveStatus.value_or(QStringLiteral("<none>")).toStdString() + " formats=" + std::to_string(c.formats));
    EXPECT_EQ(YouTubeReadReuse::worthKeeping(c.formats, c.isLive, c.liveStatus), c.expected);
  }
}

TEST(YouTubeReadReuseTest, SignedForIpv6) {
  struct Case {
    const char* text;
    bool expected;
  };
  // What counts is a colon inside the value of an ip parameter, plain or percent-encoded as %3a or
  // %3A. The name is case-sensitive and must be the whole parameter name, so zip and IP do not
  // match. A later URL counts too: the row with two URLs has an IPv4 address first and ::1 second,
  // and is expected to be true.
  const Case cases[] = {
      {R"({"url": "https://r1.example/videoplayback?expire=1&ip=2001:db8::1&id=o"})", true},
      {R"({"url": "https://r1.example/videoplayback?ip=2001%3adb8%3a%3a1"})", true},
      {R"({"url": "https://r1.example/videoplayback?ip=2001%3Adb8%3A%3A1&x=1"})", true},
      {R"({"url": "https://r1.example/videoplayback?expire=1&ip=203.0.113.5&id=o"})", false},
      // The value ends at the quote; a colon later in the text is not part of it.
      {R"({"url": "https://r1.example/videoplayback?ip=203.0.113.5", "note": "a:b"})", false},
      {R"({"url": "https://r1.example/videoplayback?zip=2001:db8::1"})", false},
      {R"({"url": "https://r1.example/videoplayback?IP=2001:db8::1"})", false},
      {R"({"a": "https://r1.example/v?ip=203.0.113.5", "b": "https://r2.example/v?ip=::1"})", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(YouTubeReadReuse::signedForIpv6(QString::fromUtf8(c.text)), c.expected);
  }
}

Json thumb(const std::string& url) { return Json{{"url", url}}; }
Json sizedThumb(const std::string& url) { return Json{{"url", url}, {"width", 1280}, {"height", 720}}; }

TEST(YouTubeReadReuseTest, ThumbnailCandidates) {
  struct Case {
    const char* name;
    Json info;
    QStringList expected;
  };
  // Ten entries, u0 to u9. With at most eight taken from the end, u9 down to u2 remain and u1 and
  // u0 are left out.
  Json many = Json::array();
  for (int i = 0; i < 10; ++i) many.push_back(thumb("u" + std::to_string(i)));
  // Candidates are collected from the end of the list, and the walk stops at the first entry with
  // numeric width and height. That is why a sized last entry gives nothing, even with an unsized
  // one before it. Entries that are not objects, or whose url is empty or not text, are passed
  // over without stopping the walk.
  const Case cases[] = {
      {"last three without dimensions",
       Json{{"thumbnails", {sizedThumb("a"), thumb("b"), thumb("c"), thumb("d")}}},
       {QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("b")}},
      {"last entry has dimensions", Json{{"thumbnails", {thumb("a"), sizedThumb("b")}}}, {}},
      {"dimensions as text do not count",
       Json{{"thumbnails", {Json{{"url", "a"}, {"width", "1280"}, {"height", 720}}}}},
       {QStringLiteral("a")}},
      {"skips non-objects and empty urls",
       Json{{"thumbnails", {thumb("a"), 7, thumb(""), Json{{"url", 3}}, "b", thumb("c")}}},
       {QStringLiteral("c"), QStringLiteral("a")}},
      {"at most eight", Json{{"thumbnails", many}},
       {QStringLiteral("u9"), QStringLiteral("u8"), QStringLiteral("u7"), QStringLiteral("u6"), QStringLiteral("u5"),
        QStringLiteral("u4"), QStringLiteral("u3"), QStringLiteral("u2")}},
      {"not an array", Json{{"thumbnails", thumb("a")}}, {}},
      {"absent", Json{{"thumbnail", "a"}}, {}},
      {"not an object", Json::array({1, 2}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(YouTubeReadReuse::thumbnailCandidates(c.info), c.expected);
  }
}

TEST(YouTubeReadReuseTest, RemoveThumbnails) {
  struct Case {
    const char* name;
    Json info;
    QSet<QString> missing;
    bool changed;
    Json expected;  // the object afterwards
  };
  // The number 5 stands for an entry that is not an object. It can never be listed as missing, so
  // it must survive every removal in its place.
  const Json base{{"id", "v"}, {"thumbnail", "c"}, {"thumbnails", {thumb("a"), 5, thumb("b"), thumb("c")}}};
  // When the main thumbnail is removed it takes the url of the last entry left, here b after c is
  // gone. If that last entry is the number 5 there is no url to take, and the main thumbnail stays
  // as it was. If every entry would go, the list is left whole and the result is false.
  const Case cases[] = {
      {"moves the main thumbnail to the last entry left", base, {QStringLiteral("c")}, true,
       Json{{"id", "v"}, {"thumbnail", "b"}, {"thumbnails", {thumb("a"), 5, thumb("b")}}}},
      {"keeps the main thumbnail when it is present", base, {QStringLiteral("a")}, true,
       Json{{"id", "v"}, {"thumbnail", "c"}, {"thumbnails", {5, thumb("b"), thumb("c")}}}},
      {"last entry left is not an object",
       Json{{"thumbnail", "c"}, {"thumbnails", {thumb("a"), 5, thumb("c")}}},
       {QStringLiteral("a"), QStringLiteral("c")}, true, Json{{"thumbnail", "c"}, {"thumbnails", {5}}}},
      {"everything missing changes nothing", Json{{"thumbnails", {thumb("a"), thumb("b")}}},
       {QStringLiteral("a"), QStringLiteral("b")}, false, Json{{"thumbnails", {thumb("a"), thumb("b")}}}},
      {"nothing listed is missing", base, {QStringLiteral("zzz")}, false, base},
      {"no missing urls", base, {}, false, base},
      {"no list", Json{{"thumbnail", "a"}}, {QStringLiteral("a")}, false, Json{{"thumbnail", "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The call edits its argument in place, so each row works on a copy.
    Json info = c.info;
    EXPECT_EQ(YouTubeReadReuse::removeThumbnails(info, c.missing), c.changed);
    // The ordered JSON type writes keys in insertion order, so comparing the texts also checks
    // that no key has moved.
    EXPECT_EQ(info.dump(), c.expected.dump());
  }
}

TEST(YouTubeReadReuseTest, BlankToNull) {
  EXPECT_EQ(YouTubeReadReuse::_blankToNull(std::nullopt), std::nullopt);
  EXPECT_EQ(YouTubeReadReuse::_blankToNull(QString()), std::nullopt);
  EXPECT_EQ(YouTubeReadReuse::_blankToNull(QStringLiteral(" \t")), std::nullopt);
  // Text with content comes back with its outer blanks. This agrees with the proxy rows above,
  // where a trailing space makes a different proxy.
  EXPECT_EQ(YouTubeReadReuse::_blankToNull(QStringLiteral(" p ")), QStringLiteral(" p "));
}

// The thumbnail check against a loopback thumbnail host.
class YouTubeReadReuseThumbnailTest : public testing::TempDirTest {
 protected:
  // Sets up three kinds of answer: images that exist, a server error, and 404 for the rest. A
  // fatal assertion here keeps the test body from running.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(server_.isRunning());
    server_.addBody(QStringLiteral("/vi/v/hq.jpg"), QByteArray("jpeg"), "image/jpeg");
    server_.addBody(QStringLiteral("/vi/v/sd.jpg"), QByteArray("jpeg"), "image/jpeg");
    // "/vi/v/maxres.jpg" and "/vi/v/gone.webp" are not served: 404.
    server_.setStatus(QStringLiteral("/vi/v/broken.jpg"), 500);
    origin_ = QUrl(server_.baseUrl());
  }

  std::string url(const char* path) const { return server_.url(QString::fromLatin1(path)).toStdString(); }

  // Wraps the real HEAD probe and notes what was asked.
  ThumbnailStatusProbe recordingProbe() {
    ThumbnailStatusProbe inner = YouTubeReadReuse::headProbe(&manager_, 5s);
    // The inner probe is captured by value, but the fixture is captured by pointer, so the
    // returned probe must not outlive the test object.
    return [this, inner](QUrl asked) {
      // Noted before the call below, because the URL is moved from there.
      asked_.append(asked.toString());
      return inner(std::move(asked));
    };
  }

  QString writeInfo(const Json& info) {
    const QString path = tempDir().writeFile(QStringLiteral("v.info.json"), QByteArray::fromStdString(info.dump()));
    // Narrowed to the owner so that a later test can tell whether rewriting the file widened its
    // permissions.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
  }

  static Json readInfo(const QString& path) {
    QFile file(path);
    // A fatal assertion needs a function returning void, so a failed open is only recorded here.
    // Parsing the empty text then throws, which also fails the test.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return Json::parse(file.readAll().toStdString());
  }

  // Members are destroyed in reverse order, so the network manager goes before the server it talks
  // to.
  app::testing::LoopbackHttpServer server_;
  QNetworkAccessManager manager_;
  QUrl origin_;
  QStringList asked_;
};

TEST_F(YouTubeReadReuseThumbnailTest, RemovesEntriesWhoseImagesAreGone) {
  // From the end, maxres gives 404, hq is served, x.jpg is on another host, gone gives 404, broken
  // gives 500 and sd is served. The sized default.jpg ends the walk.
  const Json info{
      {"id", "v"},
      {"thumbnail", url("/vi/v/maxres.jpg")},
      {"thumbnails",
       {sizedThumb(url("/vi/v/default.jpg")), thumb(url("/vi/v/sd.jpg")), thumb(url("/vi/v/broken.jpg")),
        thumb(url("/vi/v/gone.webp")), thumb("https://elsewhere.invalid/vi/v/x.jpg"), thumb(url("/vi/v/hq.jpg")),
        thumb(url("/vi/v/maxres.jpg"))}},
  };
  const QString path = writeInfo(info);

  // Waiting runs an event loop until the coroutine ends, which the network replies need. True
  // means that the file was changed.
  EXPECT_TRUE(QCoro::waitFor(YouTubeReadReuse::removeMissingThumbnails(path, origin_, recordingProbe())));

  // Only the undimensioned tail on the thumbnail host was asked, last first.
  EXPECT_EQ(asked_, (QStringList{server_.url(QStringLiteral("/vi/v/maxres.jpg")),
                                 server_.url(QStringLiteral("/vi/v/hq.jpg")),
                                 server_.url(QStringLiteral("/vi/v/gone.webp")),
                                 server_.url(QStringLiteral("/vi/v/broken.jpg")),
                                 server_.url(QStringLiteral("/vi/v/sd.jpg"))}));
  EXPECT_EQ(server_.requestsFor(QStringLiteral("/vi/v/hq.jpg")).value(0).method, QByteArray("HEAD"));

  // Only the two 404 entries are gone. The 500 entry stays, since a server error does not show
  // that the image is missing, and the main thumbnail moves from maxres to hq, the last entry
  // left.
  const Json expected{
      {"id", "v"},
      {"thumbnail", url("/vi/v/hq.jpg")},
      {"thumbnails",
       {sizedThumb(url("/vi/v/default.jpg")), thumb(url("/vi/v/sd.jpg")), thumb(url("/vi/v/broken.jpg")),
        thumb("https://elsewhere.invalid/vi/v/x.jpg"), thumb(url("/vi/v/hq.jpg"))}},
  };
  EXPECT_EQ(readInfo(path).dump(), expected.dump());
  // Masks out the owner bits. Nothing may be left for group or others after the rewrite.
  EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
}

TEST_F(YouTubeReadReuseThumbnailTest, LeavesTheFileAloneWhenNothingIsGone) {
  const Json info{{"thumbnails", {thumb(url("/vi/v/sd.jpg")), thumb(url("/vi/v/hq.jpg"))}}};
  const QString path = writeInfo(info);
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

  EXPECT_FALSE(QCoro::waitFor(YouTubeReadReuse::removeMissingThumbnails(path, origin_, recordingProbe())));
  // Both images were asked about, so the false result comes from their answers and not from a
  // skipped check.
  EXPECT_EQ(asked_.size(), 2);
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
  // Replacing a file by renaming another over it would give the path a different inode, so an
  // equal number shows that the same file is still there.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(YouTubeReadReuseThumbnailTest, DamagedOrMissingFilesAreNotTouched) {
  const QString damaged = tempDir().writeFile(QStringLiteral("damaged.info.json"), QByteArray("{\"thumbnails\": ["));
  EXPECT_FALSE(QCoro::waitFor(YouTubeReadReuse::removeMissingThumbnails(damaged, origin_, recordingProbe())));
  EXPECT_FALSE(QCoro::waitFor(
      YouTubeReadReuse::removeMissingThumbnails(tempDir().filePath(QStringLiteral("absent.json")), origin_,
                                                recordingProbe())));
  // Content that cannot be read or parsed ends the check before a single image is asked about.
  EXPECT_TRUE(asked_.isEmpty());
  QFile file(damaged);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("{\"thumbnails\": ["));
}

TEST_F(YouTubeReadReuseThumbnailTest, BackgroundCheckEndsForEveryWaiter) {
  const Json info{{"thumbnail", url("/vi/v/gone.webp")},
                  {"thumbnails", {thumb(url("/vi/v/sd.jpg")), thumb(url("/vi/v/gone.webp"))}}};
  const QString path = writeInfo(info);

  std::shared_ptr<KeptThumbnailCheck> check = YouTubeReadReuse::startThumbnailCheck(path, origin_, recordingProbe());
  ASSERT_TRUE(check);
  EXPECT_TRUE(QCoro::waitFor(KeptThumbnailCheck::waitFor(check, 10s)));
  EXPECT_TRUE(check->isFinished());
  // A second waiter after the end returns at once.
  EXPECT_TRUE(QCoro::waitFor(KeptThumbnailCheck::waitFor(check, 0ms)));
  // The background run has the same effect on the file as a direct call: gone.webp is dropped and
  // the main thumbnail moves to sd.jpg.
  EXPECT_EQ(readInfo(path)["thumbnail"].get<std::string>(), url("/vi/v/sd.jpg"));

  const KeptYouTubeRead kept{path, kKeptAt, QStringLiteral("default"), std::nullopt, check};
  EXPECT_TRUE(kept.thumbnailCheck->isFinished());
}

TEST(KeptThumbnailCheckTest, WaitIsBounded) {
  // A read without a check has nothing to wait for, so null counts as finished even with no time
  // allowed.
  EXPECT_TRUE(QCoro::waitFor(KeptThumbnailCheck::waitFor(nullptr, 0ms)));
  auto check = std::make_shared<KeptThumbnailCheck>();
  // Nothing finishes this check, so the wait must give up after its 20 ms and report false.
  EXPECT_FALSE(QCoro::waitFor(KeptThumbnailCheck::waitFor(check, 20ms)));
  check->finish();
  // Finishing twice is allowed and leaves the check finished.
  check->finish();
  EXPECT_TRUE(QCoro::waitFor(KeptThumbnailCheck::waitFor(check, 20ms)));
}

}  // namespace
}  // namespace app::engines
