#include "features/engines/public/relay/manifest_rewriter.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "features/engines/public/relay/relay_error.h"
#include "features/engines/public/relay/relay_url.h"
#include "features/engines/relay/relay_test_support.h"
#include "support/build_paths.h"

namespace app::engines::relay {
namespace {

// A route table that hands out readable local URLs: M<n> for media routes (with the hint in the
// file name) and P<n>/ for prefix routes, the same URL always getting the same route.
class RecordingRoutes final : public RelayRoutes {
public:
  std::string localize(const RelayUrl& url, std::optional<AdaptiveManifestHint> hint) override {
    const std::string key = std::string(hint ? manifestHintName(*hint) : "") + "\n" + url.normalized();
    auto [it, added] = media.try_emplace(key, "M" + std::to_string(++counter));
    if (added) mediaUrls[it->second] = key;
    return "http://127.0.0.1:9/t/" + it->second + (hint ? std::string("/media.") + manifestHintName(*hint) : "/media");
  }
  std::string localPrefix(const RelayUrl& url) override {
    auto [it, added] = prefixes.try_emplace(url.normalized(), "P" + std::to_string(++counter));
    if (added) prefixUrls[it->second] = url.normalized();
    return "http://127.0.0.1:9/t/" + it->second + "/";
  }
  std::map<std::string, std::string> media, prefixes, mediaUrls, prefixUrls;
  int counter = 0;
};


const RelayUrl kBase = requireRemoteUrl("https://cdn.example/video/master.m3u8?sig=abc");

TEST(HlsRewriteTest, RewritesUriLinesAndAttributes) {
  struct Case {
    const char* label;
    std::string input;
    std::string output;
    std::map<std::string, std::string> mediaUrls;
  };
  const std::vector<Case> cases{
      {"variant after a blank line keeps the playlist hint",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n\n  low/stream?x=1  \n",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n\nhttp://127.0.0.1:9/t/M1/media.hls\n",
       {{"M1", "hls\nhttps://cdn.example/video/low/stream?x=1"}}},
      {"another tag clears the variant flag",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-FOO\nseg.ts\n",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-FOO\nhttp://127.0.0.1:9/t/M1/media\n",
       {{"M1", "\nhttps://cdn.example/video/seg.ts"}}},
      {"key keeps its other attributes, two URIs both replaced, CRLF lines",
       "#EXTM3U\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"../k/key.bin\",IV=0x1\r\n#EXT-X-X:URI=\"a.ts\",XURI=\"no\",URI=\"b.m3u8\"\r\n",
       "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"http://127.0.0.1:9/t/M1/media\",IV=0x1\n"
       "#EXT-X-X:URI=\"http://127.0.0.1:9/t/M2/media\",XURI=\"no\",URI=\"http://127.0.0.1:9/t/M3/media.hls\"\n",
       {{"M1", "\nhttps://cdn.example/k/key.bin"}, {"M2", "\nhttps://cdn.example/video/a.ts"},
        {"M3", "hls\nhttps://cdn.example/video/b.m3u8"}}},
      {"renditions are playlists whatever their extension",
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,URI=\"audio/en\"\n",
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,URI=\"http://127.0.0.1:9/t/M1/media.hls\"\n",
       {{"M1", "hls\nhttps://cdn.example/video/audio/en"}}},
      {"data and urn stay, variables keep their text after a prefix",
       "#EXTM3U\ndata:video/mp2t;base64,AAAA\nurn:x:y\nhttps://other.example/a/{$token}/seg.ts\n{$base}/x.ts\n",
       "#EXTM3U\ndata:video/mp2t;base64,AAAA\nurn:x:y\nhttp://127.0.0.1:9/t/P1/{$token}/seg.ts\n"
       "http://127.0.0.1:9/t/P2/{$base}/x.ts\n",
       {}},
      {"byte-order mark dropped", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,\n/abs.ts",
       "#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:9/t/M1/media\n", {{"M1", "\nhttps://cdn.example/abs.ts"}}},
  };
  for (const auto& c : cases) {
    RecordingRoutes routes;
    EXPECT_EQ(rewriteHls(c.input, kBase, routes), c.output) << c.label;
    EXPECT_EQ(routes.mediaUrls, c.mediaUrls) << c.label;
  }
  RecordingRoutes routes;
  (void)rewriteHls("#EXTM3U\nhttps://other.example/a/{$token}/seg.ts\n", kBase, routes);
  EXPECT_EQ(routes.prefixUrls.at("P1"), "https://other.example/a/");
}

TEST(HlsRewriteTest, RefusesBadPlaylists) {
  struct Case {
    std::string input;
    std::string code;
  };
  const std::vector<Case> cases{
      {"#EXTINF:1,\na.ts\n", "adaptive_hls_manifest_invalid"},
      {"", "adaptive_hls_manifest_invalid"},
      {"#EXTM3U\nftp://x.example/a.ts\n", "adaptive_relay_url_invalid"},
      {"#EXTM3U\nhttps://user:pw@x.example/a.ts\n", "adaptive_relay_url_invalid"},
      {"#EXTM3U\nhttp://x.example:99999/a.ts\n", "adaptive_media_url_invalid"},
      {"#EXTM3U\n#EXT-X-KEY:URI=\"file:///etc/passwd\"\n", "adaptive_relay_url_invalid"},
  };
  for (const auto& c : cases) {
    RecordingRoutes routes;
    EXPECT_EQ(failureOf([&] { (void)rewriteHls(c.input, kBase, routes); }), c.code) << c.input;
  }
}

const RelayUrl kMpd = requireRemoteUrl("https://cdn.example/dash/v1/manifest.mpd?token=1");

TEST(DashRewriteTest, RewritesBaseUrlsAndUrlAttributes) {
  struct Case {
    const char* label;
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases{
      {"gains a BaseURL, templates keep their identifiers, attribute order kept",
       "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">\n"
       "  <Period><AdaptationSet><SegmentTemplate timescale=\"1\" media=\"chunk-$RepresentationID$-$Number%05d$.m4s\" "
       "initialization=\"init/$RepresentationID$.m4s\" startNumber=\"1\"/></AdaptationSet></Period>\n</MPD>\n",
       "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">"
       "<BaseURL>http://127.0.0.1:9/t/P1/</BaseURL>\n"
       "  <Period><AdaptationSet><SegmentTemplate timescale=\"1\" "
       "media=\"http://127.0.0.1:9/t/P1/chunk-$RepresentationID$-$Number%05d$.m4s\" "
       "initialization=\"http://127.0.0.1:9/t/P2/$RepresentationID$.m4s\" startNumber=\"1\"/></AdaptationSet></Period>\n</MPD>\n"},
      {"an existing BaseURL is replaced and becomes the base; siblings resolve against the incoming base",
       "<m:MPD xmlns:m=\"urn:mpeg:dash:schema:mpd:2011\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
       "<m:BaseURL> ../media/ </m:BaseURL><m:BaseURL>alt/</m:BaseURL>"
       "<m:Period xlink:href=\"period.xml\"><m:SegmentURL media=\"s1.m4s\" mediaRange=\"0-9\"/>"
       "<m:SegmentURL media=\"urn:x\"/><m:SegmentURL media=\"data:,x\"/><m:SegmentURL media=\"\"/></m:Period></m:MPD>",
       "<m:MPD xmlns:m=\"urn:mpeg:dash:schema:mpd:2011\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
       "<m:BaseURL>http://127.0.0.1:9/t/P1/</m:BaseURL><m:BaseURL>http://127.0.0.1:9/t/P2/</m:BaseURL>"
       "<m:Period xlink:href=\"http://127.0.0.1:9/t/M3/media\"><m:SegmentURL media=\"http://127.0.0.1:9/t/M4/media\" mediaRange=\"0-9\"/>"
       "<m:SegmentURL media=\"urn:x\"/><m:SegmentURL media=\"data:,x\"/><m:SegmentURL media=\"\"/></m:Period></m:MPD>"},
  };
  for (const auto& c : cases) {
    RecordingRoutes routes;
    EXPECT_EQ(rewriteDash(c.input, kMpd, routes), c.output) << c.label;
  }
  RecordingRoutes routes;
  (void)rewriteDash(cases[1].input, kMpd, routes);
  EXPECT_EQ(routes.prefixUrls.at("P1"), "https://cdn.example/dash/media/");
  EXPECT_EQ(routes.prefixUrls.at("P2"), "https://cdn.example/dash/v1/alt/");
  EXPECT_EQ(routes.mediaUrls.at("M3"), "\nhttps://cdn.example/dash/media/period.xml");
  EXPECT_EQ(routes.mediaUrls.at("M4"), "\nhttps://cdn.example/dash/media/s1.m4s");
}

TEST(XmlManifestTest, RefusesDeclarationsBeforeParsingAndBadDocuments) {
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
      "<MPD>&lol2;</MPD>";
  struct Case {
    const char* label;
    bool dash;
    std::string input;
    std::string code;
  };
  const std::vector<Case> cases{
      {"entity bomb", true, bomb, "adaptive_dash_manifest_invalid"},
      {"lower-case doctype with blanks", true, "<! doctype MPD><MPD/>", "adaptive_dash_manifest_invalid"},
      {"entity alone", false, "<manifest xmlns=\"http://ns.adobe.com/f4m/1.0\"><!EnTiTy x 'y'></manifest>",
       "adaptive_f4m_manifest_invalid"},
      {"DOCTYPE in F4M", false, "<!DOCTYPE manifest><manifest xmlns=\"http://ns.adobe.com/f4m/1.0\"/>",
       "adaptive_f4m_manifest_invalid"},
      {"root not MPD", true, "<mpd/>", "adaptive_dash_manifest_invalid"},
      {"not well formed", true, "<MPD><Period></MPD>", "xml: Start-end tags mismatch"},
      {"http only in DASH", true, "<MPD><SegmentURL media=\"ftp://x.example/a\"/></MPD>", "adaptive_dash_url_invalid"},
      {"BaseURL with user info", true, "<MPD><BaseURL>https://u@x.example/</BaseURL></MPD>", "adaptive_relay_url_invalid"},
      {"wrong F4M namespace", false, "<manifest xmlns=\"http://ns.adobe.com/f4m/3.0\"/>", "adaptive_f4m_manifest_invalid"},
      {"no F4M namespace", false, "<manifest/>", "adaptive_f4m_manifest_invalid"},
      {"empty first baseURL", false, "<manifest xmlns=\"http://ns.adobe.com/f4m/1.0\"><baseURL> </baseURL></manifest>",
       "adaptive_f4m_url_invalid"},
      {"data media", false, "<manifest xmlns=\"http://ns.adobe.com/f4m/1.0\"><media url=\"data:,x\"/></manifest>",
       "adaptive_f4m_url_invalid"},
  };
  for (const auto& c : cases) {
    RecordingRoutes routes;
    EXPECT_EQ(failureOf([&] {
                (void)(c.dash ? rewriteDash(c.input, kMpd, routes) : rewriteF4m(c.input, kMpd, routes));
              }),
              c.code)
        << c.label;
  }
}

std::string fixture(const char* name) {
  QFile file(testing::sourcePath(QStringLiteral("tests/features/engines/relay/fixtures/") + QLatin1String(name)));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll().toStdString();
}

TEST(F4mRewriteTest, RewritesFixtureDocuments) {
  const RelayUrl manifest = requireRemoteUrl("https://origin.example/hds/clip.f4m");
  RecordingRoutes routes;
  EXPECT_EQ(rewriteF4m(fixture("f4m_v1_bootstrap.f4m"), manifest, routes),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<manifest xmlns=\"http://ns.adobe.com/f4m/1.0\">\n"
            "  <id>clip</id>\n  <streamType>recorded</streamType>\n"
            "  <baseURL>http://127.0.0.1:9/t/P1/</baseURL>\n  \n"
            "  <bootstrapInfo profile=\"named\" id=\"boot\" url=\"http://127.0.0.1:9/t/M2/media\"/>\n"
            "  <media streamId=\"a\" bitrate=\"800\" url=\"http://127.0.0.1:9/t/P3/clip_800?sig=1\" bootstrapInfoId=\"boot\"/>\n"
            "</manifest>\n");
  EXPECT_EQ(routes.prefixUrls.at("P1"), "http://cdn.example/hds/");
  EXPECT_EQ(routes.mediaUrls.at("M2"), "\nhttp://cdn.example/hds/clip.bootstrap");
  EXPECT_EQ(routes.prefixUrls.at("P3"), "http://cdn.example/hds/video/?sig=1");

  RecordingRoutes setRoutes;
  EXPECT_EQ(rewriteF4m(fixture("f4m_v2_set.f4m"), manifest, setRoutes),
            "<f4m:manifest xmlns:f4m=\"http://ns.adobe.com/f4m/2.0\" xmlns:x=\"urn:x\">"
            "<f4m:baseURL>http://127.0.0.1:9/t/P1/</f4m:baseURL>\n"
            "  <f4m:media x:flag=\"1\" href=\"http://127.0.0.1:9/t/M2/media.f4m\" bitrate=\"400\"/>\n"
            "  <f4m:media href=\"http://127.0.0.1:9/t/M3/media.hls\" bitrate=\"900\"/>\n</f4m:manifest>\n");
  EXPECT_EQ(setRoutes.prefixUrls.at("P1"), "https://origin.example/hds/clip.f4m");

  RecordingRoutes wrong;
  EXPECT_EQ(failureOf([&] { (void)rewriteF4m(fixture("f4m_wrong_namespace.f4m"), manifest, wrong); }),
            "adaptive_f4m_manifest_invalid");
}

TEST(ServedManifestTest, RefusesOversizedAndMalformedBodies) {
  struct Case {
    const char* label;
    std::string body;
    std::string code;
  };
  const std::vector<Case> cases{
      {"4 MiB accepted", "#EXTM3U\n" + std::string(kRelayManifestLimit - 8, '#'), ""},
      {"one byte over", "#EXTM3U\n" + std::string(kRelayManifestLimit - 7, '#'), "adaptive_manifest_too_large"},
      {"stray continuation byte", "#EXTM3U\n#\x80\n", "adaptive_manifest_utf8_invalid"},
      {"overlong slash", "#EXTM3U\n#\xC0\xAF\n", "adaptive_manifest_utf8_invalid"},
      {"surrogate", "#EXTM3U\n#\xED\xA0\x80\n", "adaptive_manifest_utf8_invalid"},
      {"cut sequence", "#EXTM3U\n#\xE2\x82", "adaptive_manifest_utf8_invalid"},
      {"valid multibyte", "#EXTM3U\n#\xE2\x82\xAC \xF0\x9F\x8E\xAC\n", ""},
  };
  for (const auto& c : cases) {
    RecordingRoutes routes;
    EXPECT_EQ(failureOf([&] { (void)rewriteManifest(AdaptiveManifestHint::hls, c.body, kBase, routes); }), c.code) << c.label;
  }
}

TEST(ManifestSignatureTest, NamesTheKindFromBodyOrResponse) {
  struct Case {
    std::string body;
    std::optional<AdaptiveManifestHint> hint;
  };
  const std::vector<Case> cases{
      {"", std::nullopt},
      {"\xEF\xBB\xBF#EXTM3U\n", AdaptiveManifestHint::hls},
      {" #EXTM3U", std::nullopt},
      {"<?xml?><MPD xmlns=\"x\">", AdaptiveManifestHint::dash},
      {"<dash:MPD>", AdaptiveManifestHint::dash},
      {"<MPDX>", std::nullopt},
      {"<manifest xmlns=\"http://ns.adobe.com/f4m/2.0\">", AdaptiveManifestHint::f4m},
      {"<manifest xmlns=\"http://example.com/\">", std::nullopt},
      {std::string(4096, ' ') + "<MPD>", std::nullopt},
      {"\x89PNG\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signatureHint(c.body), c.hint) << c.body.substr(0, 40);

  struct ResponseCase {
    const char* contentType;
    const char* url;
    std::optional<AdaptiveManifestHint> hint;
  };
  const std::vector<ResponseCase> responses{
      {"Application/X-MpegURL; charset=utf-8", "https://a.example/x", AdaptiveManifestHint::hls},
      {"application/dash+xml", "https://a.example/x", AdaptiveManifestHint::dash},
      {"video/f4m", "https://a.example/x", AdaptiveManifestHint::f4m},
      {"application/octet-stream", "https://a.example/a/B.M3U8?x=1", AdaptiveManifestHint::hls},
      {"", "https://a.example/a.mpd", AdaptiveManifestHint::dash},
      {"text/plain", "https://a.example/a.f4m", AdaptiveManifestHint::f4m},
      {"video/mp2t", "https://a.example/a.ts", std::nullopt},
  };
  for (const auto& c : responses)
    EXPECT_EQ(responseManifestHint(c.contentType, requireRemoteUrl(c.url)), c.hint) << c.contentType << " " << c.url;
}

TEST(ResolvedMediaInfoTest, LocalizesMediaUrlsOnly) {
  RecordingRoutes routes;
  const std::string input =
      R"({"title":"T","url":"https://a.example/v.mp4","thumbnail":"https://a.example/t.jpg","duration":1.0,)"
      R"("formats":[{"URL":"http://b.example/f.m3u8","manifest_url":"rtmp://x/y","fragment_base_url":"https://c.example/f/","n":1}],)"
      R"("nested":{"url":7}})";
  EXPECT_EQ(rewriteResolvedMediaInfoJson(input, routes),
            R"({"title":"T","url":"http://127.0.0.1:9/t/M1/media","thumbnail":"https://a.example/t.jpg","duration":1.0,)"
            R"("formats":[{"URL":"http://127.0.0.1:9/t/M2/media","manifest_url":"rtmp://x/y","fragment_base_url":"http://127.0.0.1:9/t/M3/media","n":1}],)"
            R"("nested":{"url":7}})");
  EXPECT_EQ(failureOf([&] { (void)rewriteResolvedMediaInfoJson(R"({"url":"https://u:p@a.example/"})", routes); }),
            "adaptive_relay_url_invalid");
  EXPECT_EQ(failureOf([&] { (void)rewriteResolvedMediaInfoJson("{\"url\":\"\xFF\"}", routes); }),
            "adaptive_media_info_invalid");
}

// The info document comes from the tool: nesting past the reader's bound is refused before the
// walk recurses through it.
TEST(ResolvedMediaInfoTest, RefusesNestingPastTheBound) {
  RecordingRoutes routes;
  const auto nested = [](int depth) { return std::string(depth, '[') + R"({"url":"https://a.example/v"})" + std::string(depth, ']'); };
  EXPECT_EQ(failureOf([&] { (void)rewriteResolvedMediaInfoJson(nested(50), routes); }), "");
  EXPECT_EQ(failureOf([&] { (void)rewriteResolvedMediaInfoJson(nested(5000), routes); }), "adaptive_media_info_invalid");
}

// An object of many keys costs what its bytes cost. Four sizes, each twice the last: linear work
// grows about 8 times from the first to the last, quadratic work 64 times.
TEST(ResolvedMediaInfoTest, AnObjectOfManyKeysIsReadInLinearTime) {
  const auto document = [](int keys) {
    std::string text = R"({"url":"https://a.example/v.mp4")";
    for (int i = 0; i < keys; ++i) text += ",\"field_" + std::to_string(i) + "\":\"value\"";
    return text + "}";
  };
  std::vector<double> seconds;
  for (const int keys : {1000, 2000, 4000, 8000}) {
    const std::string text = document(keys);
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      RecordingRoutes routes;
      const auto start = std::chrono::steady_clock::now();
      const std::string rewritten = rewriteResolvedMediaInfoJson(text, routes);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      ASSERT_EQ(routes.media.size(), 1u);
      ASSERT_GT(rewritten.size(), text.size() / 2);
    }
    seconds.push_back(best);
  }
  EXPECT_LT(seconds.back() / seconds.front(), 24.0)
      << "1000 keys: " << seconds.front() << " s, 8000 keys: " << seconds.back() << " s";
}

}  // namespace
}  // namespace app::engines::relay
