// The watch-page snapshots: what a capture result must hold, the synthetic page, and how long and
// how many are kept, on an injected clock.

#include "features/browser/services/youtube_webview_snapshot_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

// Eleven characters long, like the other ids in these tests that name a video. The link test at
// the end shows that a shorter id, "short", names none.
const std::string kVideo = "dQw4w9WgXcQ";

// Builds a result the service accepts, then lets adjust change part of it, so a refused case
// differs from an accepted one just by what its adjust did. The id goes into videoId, pageUrl and
// videoDetails together, because the service refuses a result in which they disagree. The title
// holds a closing script tag on purpose: the page tests need data that would break out of a script
// element if it were copied as it is.
Json result(const std::string& id = kVideo, const std::function<void(Json&)>& adjust = {}) {
  // ordered_json keeps the keys in the order given here. The tests that compare page text, or cut
  // the last brace off the dump and append to it, depend on that.
  Json json{{"version", 1},
            {"videoId", id},
            {"pageUrl", "https://www.youtube.com/watch?v=" + id + "&t=3"},
            {"playerResponse", {{"videoDetails", {{"videoId", id}, {"title", "</script><b>x</b>"}}},
                                {"streamingData", {{"adaptiveFormats", Json::array({{{"itag", 137}}})}}}}},
            {"ytcfg", {{"INNERTUBE_API_KEY", "k"}}}};
  // Calling an empty std::function throws, and the default argument is an empty one.
  if (adjust) adjust(json);
  return json;
}

// As the web view hands it back: the script's JSON text, encoded once more.
Json handedBack(const Json& value) { return Json(Json(value.dump()).dump()); }

class SnapshotTest : public ::testing::Test {
 protected:
  // The clock reads now_ at the time of the call and holds no copy, so assigning now_ in a test
  // moves the service's time. Members are initialised in declaration order, so now_ gets its value
  // after service_ is built.
  YouTubeWebViewSnapshotService service_{[this] { return now_; }};
  QDateTime now_ = QDateTime(QDate(2026, 3, 1), QTime(12, 0));
};

TEST_F(SnapshotTest, ResultsAreCheckedBeforeAnythingIsKept) {
  struct Case {
    const char* name;
    Json value;
    bool stored;
  };
  // Json(text) is a JSON string whose content is the result's own JSON text. That is the first
  // wrapping, and handedBack adds the second. Both are unwrapped and accepted, while a bare object
  // is refused although its content is right.
  const QList<Case> cases{
      {"wrapped once", Json(result().dump()), true},
      {"wrapped twice", handedBack(result()), true},
      {"an object, not text", result(), false},
      {"version 2", handedBack(result(kVideo, [](Json& j) { j["version"] = 2; })), false},
      {"another video's page", handedBack(result(kVideo, [](Json& j) { j["pageUrl"] = "https://www.youtube.com/watch?v=aaaaaaaaaaa"; })), false},
      {"an http page", handedBack(result(kVideo, [](Json& j) { j["pageUrl"] = "http://www.youtube.com/watch?v=" + kVideo; })), false},
      {"initialData as a list", handedBack(result(kVideo, [](Json& j) { j["initialData"] = Json::array(); })), false},
      {"initialData null", handedBack(result(kVideo, [](Json& j) { j["initialData"] = nullptr; })), true},
      {"only an HLS manifest", handedBack(result(kVideo, [](Json& j) {
         // The formats list is empty and adaptiveFormats is gone, so the manifest address alone
         // makes this result playable.
         j["playerResponse"]["streamingData"] = {{"formats", Json::array()}, {"hlsManifestUrl", "https://m.example/x.m3u8"}};
       })),
       true},
      {"nothing playable", handedBack(result(kVideo, [](Json& j) {
         // Two empty lists count as nothing to play; the keys being present is not enough.
         j["playerResponse"]["streamingData"] = {{"formats", Json::array()}, {"adaptiveFormats", Json::array()}};
       })),
       false},
      {"details of another video", handedBack(result(kVideo, [](Json& j) { j["playerResponse"]["videoDetails"]["videoId"] = "bbbbbbbbbbb"; })),
       false},
      {"an empty text", Json(""), false},
  };
  for (const Case& c : cases) {
    // A new service per row keeps a snapshot stored by one row from affecting the next.
    YouTubeWebViewSnapshotService fresh([this] { return now_; });
    EXPECT_EQ(fresh.recordJavaScriptResult(c.value), c.stored) << c.name;
  }
}

// Pads the result to an exact length. The base is measured with an empty pad already in place, so
// its key and quotes are counted, and a "p" needs no escaping and adds one byte. With a base of
// 300 bytes, for example, kMaxResultBytes - 300 letters bring the text exactly to the limit.
TEST_F(SnapshotTest, SizeLimitIsOnTheDecodedText) {
  Json padded = result();
  padded["ytcfg"]["pad"] = "";
  const std::size_t base = padded.dump().size();
  padded["ytcfg"]["pad"] = std::string(YouTubeWebViewSnapshotService::kMaxResultBytes - base, 'p');
  ASSERT_EQ(padded.dump().size(), std::size_t(YouTubeWebViewSnapshotService::kMaxResultBytes));
  // The limit itself is still accepted. Encoding this text once more would put a backslash before
  // its quotes and make it longer than the limit, so it is the inner text that counts.
  EXPECT_TRUE(service_.recordJavaScriptResult(Json(padded.dump())));
  // One letter more than before, which is the shortest text over the limit.
  padded["ytcfg"]["pad"] = std::string(YouTubeWebViewSnapshotService::kMaxResultBytes - base + 1, 'p');
  EXPECT_FALSE(service_.recordJavaScriptResult(Json(padded.dump())));
}

TEST_F(SnapshotTest, ThePageCarriesTheDataWithoutClosingItsScripts) {
  ASSERT_TRUE(service_.recordJavaScriptResult(handedBack(result(kVideo, [](Json& j) { j["initialData"] = Json::object(); }))));
  // Captured from a www address with a t parameter and asked for by an m address without one: the
  // lookup goes by the video id, not by the text of the link.
  const auto snapshot = service_.forUrl(QString::fromStdString("https://m.youtube.com/watch?v=" + kVideo));
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->html.startsWith(QLatin1String("<!doctype html><html><head><script>var ytcfg={data_:{},set:")));
  EXPECT_TRUE(snapshot->html.contains(QLatin1String("ytcfg.set({\"INNERTUBE_API_KEY\":\"k\"});</script>")));
  // An empty initialData object is accepted, but the page then leaves the variable out altogether.
  EXPECT_FALSE(snapshot->html.contains(QLatin1String("ytInitialData")));
  // An HTML parser ends a script element at the first closing tag it meets, even inside a
  // JavaScript string. Writing the slash as \/ hides the tag from the parser, and the script still
  // reads the same string.
  EXPECT_TRUE(snapshot->html.contains(QLatin1String("<\\/script><b>x<\\/b>")));
  // The two real closing tags, one after ytcfg and one at the end. A third would mean that the
  // title's tag came through unescaped.
  EXPECT_EQ(snapshot->html.count(QLatin1String("</script>")), 2);
  EXPECT_TRUE(snapshot->html.endsWith(QLatin1String(";</script></body></html>")));

  // Recording the same video again replaces its page: the variable missing above is now there. The
  // shorts link leads to the same entry.
  ASSERT_TRUE(service_.recordJavaScriptResult(handedBack(result(kVideo, [](Json& j) { j["initialData"] = {{"a", 1}}; }))));
  EXPECT_TRUE(service_.forUrl(QString::fromStdString("https://www.youtube.com/shorts/" + kVideo))->html.contains(
      QLatin1String("var ytInitialData={\"a\":1};")));
}

// The page's own JSON.stringify text is read without parsing it whole; any other spelling of the
// same result is parsed. Both must keep the same page.
TEST_F(SnapshotTest, TheSameResultSpelledOtherwiseKeepsTheSamePage) {
  const Json value = result(kVideo, [](Json& j) {
    // Values that a careless copy would change: a closing tag, a letter outside ASCII, a control
    // character, quotes, a fraction, and an integer above the signed 64-bit maximum of
    // 9223372036854775807 that still fits an unsigned one.
    j["ytcfg"]["tags"] = {{"a", "</b> é \u001f \"q\""}, {"n", 1.5}, {"big", 12345678901234567890ULL}};
    j["initialData"] = {{"contents", Json::array({"</script>", 3, nullptr})}};
  });
  const std::string compact = value.dump();
  std::string spelled = value.dump(1);
  // JSON lets a slash be written as \/, so the value stays the same. find takes the first match,
  // which is in the video title, as playerResponse comes before ytcfg.
  spelled.replace(spelled.find("</b>"), 4, "<\\/b>");
  // Cuts the last brace, adds a second ytcfg key and closes the object again.
  const std::string repeated = compact.substr(0, compact.size() - 1) + R"(,"ytcfg":{"INNERTUBE_API_KEY":"k2"}})";
  YouTubeWebViewSnapshotService other([this] { return now_; });
  ASSERT_TRUE(service_.recordJavaScriptResult(Json(compact)));
  ASSERT_TRUE(other.recordJavaScriptResult(Json(spelled)));
  const QString watch = QString::fromStdString("https://www.youtube.com/watch?v=" + kVideo);
  const QString html = service_.forUrl(watch)->html;
  EXPECT_EQ(other.forUrl(watch)->html, html);
  EXPECT_TRUE(html.contains(QLatin1String("ytcfg.set(") + YouTubeWebViewSnapshotService::scriptSafeJson(value["ytcfg"]) +
                            QLatin1String(");var ytInitialData=") +
                            YouTubeWebViewSnapshotService::scriptSafeJson(value["initialData"]) + QLatin1String(";</script>")));
  EXPECT_TRUE(html.contains(QLatin1String("var ytInitialPlayerResponse=") +
                            YouTubeWebViewSnapshotService::scriptSafeJson(value["playerResponse"]) + QLatin1String(";</script>")));

  // A repeated key: the parsed value keeps the first place and the last value.
  ASSERT_TRUE(service_.recordJavaScriptResult(Json(repeated)));
  // The second ytcfg replaces the first one whole and is not merged into it: the object closes
  // right after k2, with no tags left.
  EXPECT_TRUE(service_.forUrl(watch)->html.contains(QLatin1String(R"(ytcfg.set({"INNERTUBE_API_KEY":"k2"});)")));

  // Refusals are the same either way.
  Json wrongVersion = value;
  // A version cut down to an integer would read as 1 and pass.
  wrongVersion["version"] = 1.5;
  EXPECT_FALSE(other.recordJavaScriptResult(Json(wrongVersion.dump())));
  EXPECT_FALSE(other.recordJavaScriptResult(Json(wrongVersion.dump(1))));
  Json listed = value;
  listed["initialData"] = Json::array({1});
  EXPECT_FALSE(other.recordJavaScriptResult(Json(listed.dump())));
  EXPECT_FALSE(other.recordJavaScriptResult(Json(listed.dump(1))));
  // The text without its last brace is incomplete JSON, and must be refused although all its
  // fields are there.
  EXPECT_FALSE(other.recordJavaScriptResult(Json(compact.substr(0, compact.size() - 1))));
}

// Nesting is bounded the same way in both spellings; a value past the bound is refused before it
// is built, so nothing ever copies or dumps it.
TEST_F(SnapshotTest, DeeplyNestedResultsAreRefusedInEitherSpelling) {
  const std::string base = result().dump();
  // Writes the nesting as text, so the test does not have to build the deep value itself. For
  // depth 2 and no separator it appends ,"initialData":{"a":[[]]}} to the base without its last
  // brace; the two closing braces end initialData and the result. A space as separator gives the
  // other spelling.
  const auto withInitial = [&base](int depth, const char* separator) {
    return base.substr(0, base.size() - 1) + "," + separator + "\"initialData\":" + separator + "{\"a\":" + separator +
           std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']') + "}}";
  };
  struct Case {
    int depth;
    bool stored;
  };
  // The bound lies between 400 and 600 lists, which sit inside two more objects. At 100000 a
  // recursive walk over the value could use up the stack.
  const Case cases[] = {{400, true}, {600, false}, {100000, false}};
  for (const Case& c : cases) {
    const std::string compact = withInitial(c.depth, "");
    const std::string spelled = withInitial(c.depth, " ");
    YouTubeWebViewSnapshotService first([this] { return now_; });
    YouTubeWebViewSnapshotService second([this] { return now_; });
    YouTubeWebViewSnapshotService third([this] { return now_; });
    EXPECT_EQ(first.recordJavaScriptResult(Json(compact)), c.stored) << c.depth;
    EXPECT_EQ(second.recordJavaScriptResult(Json(spelled)), c.stored) << c.depth;
    // The text wrapped twice meets the same bound after its second decoding.
    EXPECT_EQ(third.recordJavaScriptResult(Json(Json(spelled).dump())), c.stored) << c.depth;
    // A refused result leaves no page to compare, and the lines below dereference what forUrl
    // returns.
    if (!c.stored) continue;
    const QString watch = QString::fromStdString("https://www.youtube.com/watch?v=" + kVideo);
    EXPECT_EQ(first.forUrl(watch)->html, second.forUrl(watch)->html);
  }
}

TEST_F(SnapshotTest, FreshnessAndCapacity) {
  ASSERT_TRUE(service_.recordJavaScriptResult(handedBack(result())));
  const QString watch = QString::fromStdString("https://www.youtube.com/watch?v=" + kVideo);
  EXPECT_TRUE(service_.capturedWithin(watch));
  // capturedWithin, with its default window, no longer counts a capture that is exactly five
  // seconds old.
  now_ = now_.addSecs(5);
  EXPECT_FALSE(service_.capturedWithin(watch));
  // 5 + 895 = 900 seconds: the last second at which the snapshot is fresh. One more makes 901 and
  // it has expired.
  now_ = now_.addSecs(895);
  EXPECT_TRUE(service_.hasFreshForUrl(watch));
  now_ = now_.addSecs(1);
  EXPECT_FALSE(service_.hasFreshForUrl(watch));
  // Asking again must give the same answer, whatever the first question did with the expired
  // entry.
  EXPECT_FALSE(service_.hasFreshForUrl(watch));

  // Nine videos: the first recorded goes; recording one again makes it the newest.
  QStringList ids;
  // Gives video0abcde to video8abcde, eleven characters each. After 0 to 7 are recorded and 0 is
  // recorded again, the order from oldest to newest is 1 to 7, then 0. Recording 8 therefore drops
  // 1 and keeps 0. The clock stands still meanwhile, so the order comes from the recording and not
  // from the time.
  for (int n = 0; n < 9; ++n) ids << QStringLiteral("video%1abcde").arg(n);
  for (int n = 0; n < 8; ++n) ASSERT_TRUE(service_.recordJavaScriptResult(handedBack(result(ids.at(n).toStdString()))));
  ASSERT_TRUE(service_.recordJavaScriptResult(handedBack(result(ids.at(0).toStdString()))));
  ASSERT_TRUE(service_.recordJavaScriptResult(handedBack(result(ids.at(8).toStdString()))));
  EXPECT_TRUE(service_.hasFreshForUrl(QStringLiteral("https://www.youtube.com/watch?v=") + ids.at(0)));
  EXPECT_FALSE(service_.hasFreshForUrl(QStringLiteral("https://www.youtube.com/watch?v=") + ids.at(1)));
  EXPECT_TRUE(service_.hasFreshForUrl(QStringLiteral("https://www.youtube.com/live/") + ids.at(8)));
}

TEST(YouTubeSnapshotVideoIds, WhichLinksNameAVideo) {
  const std::string id = kVideo;
  EXPECT_EQ(YouTubeWebViewSnapshotService::videoIdFromUrl(QString::fromStdString("https://music.youtube.com/watch?v=" + id)),
            QString::fromStdString(id));
  EXPECT_EQ(YouTubeWebViewSnapshotService::videoIdFromUrl(QString::fromStdString("https://youtube.com/shorts/" + id + "/x")),
            QString::fromStdString(id));
  // These name no video: an embed page, the short host, an id of the wrong length, a host that
  // merely ends in "youtube.com" (which a plain suffix test would let through), and a watch path
  // with a slash after it.
  for (const std::string& url : std::vector<std::string>{"https://www.youtube.com/embed/" + id, "https://youtu.be/" + id,
                                "https://www.youtube.com/watch?v=short", "https://notyoutube.com/watch?v=" + id,
                                "https://www.youtube.com/watch/?v=" + id}) {
    EXPECT_FALSE(YouTubeWebViewSnapshotService::videoIdFromUrl(QString::fromStdString(url))) << url;
  }
  EXPECT_TRUE(YouTubeWebViewSnapshotService::captureScript().contains(QLatin1String("ytInitialPlayerResponse")));
}

}  // namespace
}  // namespace app::browser
