/*
 * Checks how a yt-dlp sidecar record becomes a YouTubeDownloadIdentity and what that value is then
 * used for. The helpers at the top build record text with a selected object and a requested list.
 * Tests pass it to tryParseRecord directly, or write it to a temporary file for readLastValid and
 * directoryDeclaresHls. Parsed identities then go through the format selector, the byte total, the
 * append comparison and the JSON receipt form. Most tests run a table of named cases, and the last
 * one lets an installed yt-dlp write the sidecar itself.
 */
#include "features/engines/youtube/youtube_download_identity.h"

#include "core/database/database_errors.h"
#include "core/errors/exception.h"
#include "features/engines/ytdlp/ytdlp_run_test_support.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace app::engines {
namespace {

using Json = nlohmann::ordered_json;

// One sidecar stream object with the keys yt-dlp prints.
Json stream(const std::string& formatId, const std::string& protocol = "https") {
  // The defaults form a valid stream with an exact size of 1000 and no filesize_approx, language
  // or audio_channels. A test that sets or erases one key therefore has a single difference to
  // explain its result.
  return Json{{"format_id", formatId}, {"protocol", protocol}, {"ext", "mp4"}, {"vcodec", "avc1.4d401e"},
              {"acodec", "none"},      {"height", 720},        {"fps", 30},    {"filesize", 1000}};
}

// Both parts are taken as plain Json so that shape tests can put an array, an empty object or a
// wrong type in either place.
std::string record(const Json& selected, const Json& requested) {
  return Json{{"selected", selected}, {"requested", requested}}.dump();
}

// The video id goes on the selected object only, since that is where the parser reads it. Formats
// "137" and "140" give a selected format_id of "137+140", with the two streams listed separately
// under requested. The streams differ in nothing but their format id.
std::string mergedRecord(const std::string& videoId, const std::string& videoFormat, const std::string& audioFormat) {
  Json selected = stream(videoFormat + "+" + audioFormat);
  selected["id"] = videoId;
  return record(selected, Json::array({stream(videoFormat), stream(audioFormat)}));
}

// Parsing and reading refuse an identity without formats, so an empty list here can only mean that
// there was no identity. That lets a table state both outcomes as one list of ids.
QStringList formatIds(const std::optional<YouTubeDownloadIdentity>& identity) {
  QStringList ids;
  if (identity) {
    for (const auto& format : identity->formats()) ids.append(format.formatId);
  }
  return ids;
}

// For tests whose subject is the parsed value, not the parsing. A record that fails to parse
// throws with its text, and GoogleTest reports that as a failure of the running test instead of
// letting an empty optional be dereferenced.
YouTubeDownloadIdentity identityOf(const std::string& line) {
  auto identity = YouTubeDownloadIdentity::tryParseRecord(QString::fromStdString(line));
  if (!identity) throw std::runtime_error("test record does not parse: " + line);
  return *identity;
}

class YouTubeDownloadIdentityTest : public testing::TempDirTest {};

// The newest record that parses wins, and later text that is no record does not hide it. If the
// second line is cut in half, the result falls back to the first, 137 and 140.
TEST_F(YouTubeDownloadIdentityTest, ReadLastValidTakesTheNewestCompleteRecord) {
  const std::string first = mergedRecord("vid", "137", "140");
  const std::string second = mergedRecord("vid", "248", "251");
  // Indented output spreads one record over many lines, none of which is a record alone. It can
  // only be found by parsing the content as a whole.
  std::string pretty = Json::parse(second).dump(2);
  struct Case {
    const char* name;
    QByteArray content;
    QStringList expected;  // empty: no identity
  };
  // LF, CRLF and a bare CR all separate records. Invalid UTF-8 is stricter than ordinary garbage:
  // the bytes FF FE on a later line make the whole file yield nothing, although a complete record
  // stands before them.
  const std::vector<Case> cases{
      {"two lines", QByteArray::fromStdString(first + "\n" + second + "\n"), {"248", "251"}},
      {"second cut off", QByteArray::fromStdString(first + "\n" + second.substr(0, second.size() / 2)), {"137", "140"}},
      {"crlf", QByteArray::fromStdString(first + "\r\n" + second + "\r\n"), {"248", "251"}},
      {"bare cr", QByteArray::fromStdString(first + "\r" + second), {"248", "251"}},
      {"garbage after", QByteArray::fromStdString(second + "\nnot json\n\n"), {"248", "251"}},
      {"one record over lines", QByteArray::fromStdString(pretty), {"248", "251"}},
      {"one record over crlf lines",
       QByteArray::fromStdString(pretty).replace("\n", "\r\n"),
       {"248", "251"}},
      {"only garbage", "{\"selected\":\n", {}},
      {"empty", "", {}},
      {"not utf-8", QByteArray::fromStdString(second + "\n") + QByteArray("\xff\xfe\n"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = tempDir().writeFile(QStringLiteral("sidecar.ndjson"), c.content);
    const auto identity = testing::awaitResult(YouTubeDownloadIdentity::readLastValid(path));
    EXPECT_EQ(formatIds(identity), c.expected);
  }
}

// An absent path, an oversized file and a directory all give an empty result, not an exception.
// The size limit is inclusive: 1,048,576 bytes are read and 1,048,577 are refused.
TEST_F(YouTubeDownloadIdentityTest, ReadLastValidRefusesMissingAndOversizedFiles) {
  EXPECT_FALSE(YouTubeDownloadIdentity::readLastValidSync(tempDir().filePath(QStringLiteral("absent.ndjson"))));

  // A valid last line does not rescue a file above the size bound.
  const std::string line = mergedRecord("vid", "137", "140") + "\n";
  // The filler is the limit minus the record line and minus one byte for the newline appended
  // next, so the total is exactly 1,048,576. That newline also keeps the spaces apart from the
  // record on the last line.
  QByteArray big(1'048'576 - static_cast<qsizetype>(line.size()) - 1, ' ');
  big.append('\n');
  big.append(QByteArray::fromStdString(line));
  ASSERT_EQ(big.size(), 1'048'576);
  EXPECT_TRUE(YouTubeDownloadIdentity::readLastValidSync(tempDir().writeFile(QStringLiteral("max.ndjson"), big)));
  // One more leading space changes nothing about the record, so the size alone decides this
  // refusal.
  big.prepend(' ');
  EXPECT_FALSE(YouTubeDownloadIdentity::readLastValidSync(tempDir().writeFile(QStringLiteral("over.ndjson"), big)));

  // A directory in the sidecar's place is not a file.
  ASSERT_TRUE(QDir(tempDir().path()).mkdir(QStringLiteral("dir.ndjson")));
  EXPECT_FALSE(YouTubeDownloadIdentity::readLastValidSync(tempDir().filePath(QStringLiteral("dir.ndjson"))));
}

// With an empty requested list the selected object is itself the one format. Text is trimmed and
// lower-cased on the way in, so " MP4 " becomes "mp4" and "HTTPS" becomes the family direct_http.
// The exact size 1000 from stream() and the estimate 2500 are kept side by side; neither replaces
// the other.
TEST(YouTubeDownloadIdentityRecordTest, SingleStreamRecordUsesSelectedItself) {
  Json selected = stream("18", "HTTPS");
  selected["id"] = "  abc123  ";
  selected["ext"] = " MP4 ";
  selected["vcodec"] = "AVC1.42001E";
  selected["acodec"] = "MP4A.40.2";
  selected["language"] = "en";
  selected["audio_channels"] = 2;
  selected["filesize_approx"] = 2500;
  selected["fps"] = 29.97;
  const auto identity = YouTubeDownloadIdentity::tryParseRecord(QString::fromStdString(record(selected, Json::array())));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->videoId(), QStringLiteral("abc123"));
  ASSERT_EQ(identity->formats().size(), 1);
  const YouTubeSelectedFormatIdentity& format = identity->formats().first();
  EXPECT_EQ(format.formatId, QStringLiteral("18"));
  EXPECT_EQ(format.protocolFamily, QStringLiteral("direct_http"));
  EXPECT_EQ(format.extension, QStringLiteral("mp4"));
  EXPECT_EQ(format.videoCodec, QStringLiteral("avc1.42001e"));
  EXPECT_EQ(format.audioCodec, QStringLiteral("mp4a.40.2"));
  EXPECT_EQ(format.height, 720);
  EXPECT_EQ(format.fps, 29.97);
  EXPECT_EQ(format.language, QStringLiteral("en"));
  EXPECT_EQ(format.audioChannels, 2);
  EXPECT_EQ(format.exactBytes, 1000);
  EXPECT_EQ(format.estimatedBytes, 2500);
}

// One bad field refuses the record, not just its stream. Numbers must be JSON numbers, never text,
// and integer fields take a real only when it has no fraction. Sizes must be above zero.
TEST(YouTubeDownloadIdentityRecordTest, FieldRulesAcceptOrRejectTheWholeRecord) {
  struct Case {
    const char* name;
    const char* key;
    Json value;
    bool accepted;
  };
  // Null counts as absent for an optional field such as height, but refuses the record for the
  // required vcodec. A language may have 256 characters, not 257. The height 1e19 has no fraction,
  // yet it exceeds the largest signed 64-bit value, about 9.22e18, so it is refused too.
  const std::vector<Case> cases{
      {"height as real without fraction", "height", 1080.0, true},
      {"height as text", "height", "1080", false},
      {"height with fraction", "height", 29.97, false},
      {"height null", "height", nullptr, true},
      {"fps integer", "fps", 25, true},
      {"fps text", "fps", "25", false},
      {"filesize zero", "filesize", 0, false},
      {"filesize negative", "filesize", -5, false},
      {"filesize_approx zero", "filesize_approx", 0, false},
      {"filesize_approx real", "filesize_approx", 1234.0, true},
      {"language blank", "language", "   ", false},
      {"language 257 chars", "language", std::string(257, 'a'), false},
      {"language 256 chars", "language", std::string(256, 'a'), true},
      {"audio channels text", "audio_channels", "2", false},
      {"vcodec null", "vcodec", nullptr, false},
      {"ext blank", "ext", " ", false},
      {"protocol number", "protocol", 1, false},
      {"format id number", "format_id", 18, false},
      {"height above 64 bits", "height", 1e19, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The altered stream comes second, after a valid one. A parser that merely skipped bad streams
    // would still return an identity for 137, and the rejecting cases would then fail.
    Json second = stream("251");
    second[c.key] = c.value;
    const std::string line = record(Json{{"id", "vid"}}, Json::array({stream("137"), second}));
    EXPECT_EQ(YouTubeDownloadIdentity::tryParseRecord(QString::fromStdString(line)).has_value(), c.accepted);
  }
  // A height of 1080.0 reads as the integer 1080.
  Json real = stream("137");
  real["height"] = 1080.0;
  const auto identity = YouTubeDownloadIdentity::tryParseRecord(
      QString::fromStdString(record(Json{{"id", "vid"}}, Json::array({real}))));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->formats().first().height, 1080);
}

TEST(YouTubeDownloadIdentityRecordTest, RecordShapeRules) {
  Json thirtyTwo = Json::array();
  for (int i = 0; i < 32; ++i) thirtyTwo.push_back(stream("f" + std::to_string(i)));
  Json thirtyThree = thirtyTwo;
  thirtyThree.push_back(stream("f32"));
  // Carries an id and a format id but no protocol, extension or codecs. It can head a record whose
  // streams are listed under requested, but it cannot stand in as the stream when that list is
  // empty.
  const Json selected{{"id", "vid"}, {"format_id", "x"}};
  struct Case {
    const char* name;
    std::string line;
    bool accepted;
  };
  // A record holds at most 32 streams with distinct format ids, and requested must be present. The
  // nested case has 200,000 characters, below the line limit of 262,144 tested further down, so
  // its length is not what refuses it; the parser has to return normally on such depth.
  const std::vector<Case> cases{
      {"32 streams", record(selected, thirtyTwo), true},
      {"33 streams", record(selected, thirtyThree), false},
      {"repeated format id", record(selected, Json::array({stream("137"), stream("137")})), false},
      {"stream not an object", record(selected, Json::array({stream("137"), "140"})), false},
      {"requested is a non-empty object", record(selected, Json{{"format_id", "137"}}), false},
      // yt-dlp's own spelling of "no requested formats" for a single stream.
      {"requested is an empty object", record([] {
         // Here selected has to be a complete stream as well as carry the video id, because an
         // empty requested object makes it the only format.
         Json full = stream("137");
         full["id"] = "vid";
         return full;
       }(), Json::object()), true},
      {"requested missing", Json{{"selected", selected}}.dump(), false},
      {"selected not an object", record(Json::array(), Json::array({stream("137")})), false},
      {"video id missing", record(Json{{"format_id", "x"}}, Json::array({stream("137")})), false},
      {"video id blank", record(Json{{"id", " "}}, Json::array({stream("137")})), false},
      {"empty requested, selected lacks codecs", record(selected, Json::array()), false},
      {"top level array", "[]", false},
      {"not json", "{\"selected\":", false},
      {"empty line", "", false},
      {"deeply nested", std::string(100'000, '[') + std::string(100'000, ']'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(YouTubeDownloadIdentity::tryParseRecord(QString::fromStdString(c.line)).has_value(), c.accepted);
  }

  // The length bound counts the line itself.
  Json padded = stream("137");
  padded["language"] = "en";
  std::string line = record(Json{{"id", "vid"}}, Json::array({padded}));
  // Spaces go in just before the closing brace, where JSON ignores them, so the content stays the
  // same while the line grows to exactly 262,144 characters. One more space then crosses the
  // limit.
  line.insert(line.size() - 1, std::string(262'144 - line.size(), ' '));
  ASSERT_EQ(line.size(), 262'144u);
  EXPECT_TRUE(YouTubeDownloadIdentity::tryParseRecord(QString::fromStdString(line)));
  line.insert(line.size() - 1, " ");
  EXPECT_FALSE(YouTubeDownloadIdentity::tryParseRecord(QString::fromStdString(line)));
}

// Each part of a protocol joined with "+" is mapped separately and equal parts are not merged, so
// "https+https" stays a pair. Case is ignored. A name without a family of its own passes through
// in lower case, and the match is on the full name: "http_dash_segments_generator" does not become
// dash_fragments.
TEST(YouTubeDownloadIdentityRecordTest, ProtocolFamilies) {
  const std::vector<std::pair<QString, QString>> cases{
      {"https", "direct_http"},
      {"http", "direct_http"},
      {"HTTPS+M3U8_NATIVE", "direct_http+hls"},
      {"https+https", "direct_http+direct_http"},
      {"http_dash_segments", "dash_fragments"},
      {"m3u8", "hls"},
      {"F4M", "f4m"},
      {"http_dash_segments_generator", "http_dash_segments_generator"},
  };
  for (const auto& [protocol, family] : cases) {
    EXPECT_EQ(youTubeProtocolFamily(protocol), family) << protocol.toStdString();
  }
}

// The selector joins the format ids with "+" in their recorded order. An id that is longer than
// 128 characters or holds a space, a slash or a non-ASCII letter gives no selector at all. In
// yt-dlp's selector syntax a slash separates alternatives, so "137/140" would ask for one or the
// other.
TEST(YouTubeDownloadIdentityValueTest, ExactFormatSelector) {
  const auto selectorFor = [](const std::vector<std::string>& ids) {
    Json requested = Json::array();
    for (const auto& id : ids) requested.push_back(stream(id));
    return identityOf(record(Json{{"id", "vid"}}, requested)).exactFormatSelector();
  };
  EXPECT_EQ(selectorFor({"137", "140"}), QStringLiteral("137+140"));
  EXPECT_EQ(selectorFor({"hls-1080p", "dash_a.1"}), QStringLiteral("hls-1080p+dash_a.1"));
  EXPECT_EQ(selectorFor({std::string(128, 'a')}), QString(128, QLatin1Char('a')));
  EXPECT_EQ(selectorFor({std::string(129, 'a')}), std::nullopt);
  EXPECT_EQ(selectorFor({"137", "14 0"}), std::nullopt);
  EXPECT_EQ(selectorFor({"137/140"}), std::nullopt);
  EXPECT_EQ(selectorFor({"137\u00e9"}), std::nullopt);
}

// Each format counts with its exact size, or with its estimate when there is no exact one: 1000 +
// 300 = 1300, and the 9999 beside the exact size is ignored. One format with neither size makes
// the total unknown, since a partial sum would read as a complete one.
TEST(YouTubeDownloadIdentityValueTest, ExpectedTotalBytes) {
  Json exact = stream("137");
  exact["filesize"] = 1000;
  exact["filesize_approx"] = 9999;
  Json estimated = stream("140");
  estimated.erase("filesize");
  estimated["filesize_approx"] = 300;
  Json unknown = stream("251");
  unknown.erase("filesize");
  const Json id{{"id", "vid"}};
  EXPECT_EQ(identityOf(record(id, Json::array({exact, estimated}))).expectedTotalBytes(), 1300);
  EXPECT_EQ(identityOf(record(id, Json::array({exact}))).expectedTotalBytes(), 1000);
  EXPECT_EQ(identityOf(record(id, Json::array({exact, unknown}))).expectedTotalBytes(), std::nullopt);
}

// Two identities are compatible when the video id and the formats agree, matched by format id
// whatever their order. An estimate may differ between runs and is not compared. A field present
// on one side and absent on the other counts as a difference.
TEST(YouTubeDownloadIdentityValueTest, AppendCompatibility) {
  const Json id{{"id", "vid"}};
  const auto make = [&](const Json& first, const Json& second) {
    return identityOf(record(id, Json::array({first, second})));
  };
  const YouTubeDownloadIdentity base = make(stream("137"), stream("140"));
  // Changes one key of the second stream, 140. Null erases the key, which is how the "absent"
  // cases are built.
  const auto changed = [](const char* key, const Json& value) {
    Json s = stream("140");
    if (value.is_null()) {
      s.erase(key);
    } else {
      s[key] = value;
    }
    return s;
  };
  struct Case {
    const char* name;
    YouTubeDownloadIdentity other;
    bool compatible;
  };
  // Protocols are compared by family, not by name: "http" against "https" is compatible because
  // both reduce to direct_http, while "m3u8_native" falls in another family.
  const std::vector<Case> cases{
      {"same", make(stream("137"), stream("140")), true},
      {"other order", make(stream("140"), stream("137")), true},
      {"only estimate differs", make(stream("137"), changed("filesize_approx", 12345)), true},
      {"exact size differs", make(stream("137"), changed("filesize", 1001)), false},
      {"exact size absent", make(stream("137"), changed("filesize", nullptr)), false},
      {"fps differs", make(stream("137"), changed("fps", 60)), false},
      {"height absent", make(stream("137"), changed("height", nullptr)), false},
      {"language added", make(stream("137"), changed("language", "en")), false},
      {"channels added", make(stream("137"), changed("audio_channels", 2)), false},
      {"protocol family differs", make(stream("137"), changed("protocol", "m3u8_native")), false},
      {"same family", make(stream("137"), changed("protocol", "http")), true},
      {"codec differs", make(stream("137"), changed("acodec", "opus")), false},
      {"extension differs", make(stream("137"), changed("ext", "webm")), false},
      {"other format id", make(stream("137"), stream("251")), false},
      {"fewer formats", identityOf(record(id, Json::array({stream("137")}))), false},
      {"other video", identityOf(mergedRecord("other", "137", "140")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base.isAppendCompatibleWith(c.other), c.compatible);
    // The comparison must give the same answer from either side. Checking both directions catches
    // a field that is compared only when the left side has it, such as the added language.
    EXPECT_EQ(c.other.isAppendCompatibleWith(base), c.compatible);
  }
}

// The chain id becomes part of a file name, so it must have 8 to 64 characters, with letters,
// digits, "-" and "_" accepted. Blanks, line breaks, dots and slashes are refused, which keeps the
// name to one path component. The attempt index starts at 0.
TEST(YouTubeDownloadIdentityValueTest, SidecarFileName) {
  EXPECT_EQ(YouTubeDownloadIdentity::sidecarFileName(QStringLiteral("3f2a9c1e-77b0-4a55-9d3e-2b1c0e8f6a71"), 2),
            QStringLiteral(".youtube-identity-3f2a9c1e-77b0-4a55-9d3e-2b1c0e8f6a71-2.ndjson"));
  EXPECT_EQ(YouTubeDownloadIdentity::sidecarFileName(QString(64, QLatin1Char('a')), 0),
            QStringLiteral(".youtube-identity-") + QString(64, QLatin1Char('a')) + QStringLiteral("-0.ndjson"));

  // Returns the name of the argument that was refused, or an empty string when the call succeeds.
  // An error of another kind gets a marker text, so it cannot pass for either outcome.
  const auto failingArgument = [](const QString& chainId, qint64 index) -> QString {
    try {
      YouTubeDownloadIdentity::sidecarFileName(chainId, index);
    } catch (const core::ThrownException& thrown) {
      const auto* error = dynamic_cast<const database::ArgumentError*>(thrown.exception().get());
      return error == nullptr ? QStringLiteral("<other error>") : error->name();
    }
    return {};
  };
  // In the first row both arguments are bad and the chain id is the one reported, so it is checked
  // first. "abcdefg" with 7 characters fails, while the 8 of "abcdefgh" get through to the index
  // check.
  const std::vector<std::tuple<QString, qint64, QString>> cases{
      {QStringLiteral("abc"), -1, QStringLiteral("recoveryChainId")},
      {QStringLiteral("abcdefg"), 0, QStringLiteral("recoveryChainId")},
      {QString(65, QLatin1Char('a')), 0, QStringLiteral("recoveryChainId")},
      {QStringLiteral("abcdefgh\n"), 0, QStringLiteral("recoveryChainId")},
      {QStringLiteral(" abcdefgh"), 0, QStringLiteral("recoveryChainId")},
      {QStringLiteral("abcd/../efgh"), 0, QStringLiteral("recoveryChainId")},
      {QStringLiteral("abcdefgh"), -1, QStringLiteral("processAttemptIndex")},
      {QStringLiteral("abcd_EFG-h"), 7, QString()},
  };
  for (const auto& [chainId, index, argument] : cases) {
    EXPECT_EQ(failingArgument(chainId, index), argument) << chainId.toStdString() << " " << index;
  }
  try {
    YouTubeDownloadIdentity::sidecarFileName(QStringLiteral("abc"), 0);
    FAIL() << "no error";
  } catch (const core::ThrownException& thrown) {
    // The error also carries the refused value, so a caller can report what was passed.
    const auto* error = dynamic_cast<const database::ArgumentError*>(thrown.exception().get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->value(), QStringLiteral("abc"));
  }
}

// The text is compared character by character, so key order and number format are part of the
// contract. Fields without a value are left out, not written as null.
TEST(YouTubeDownloadIdentityJsonTest, ReceiptFormRoundTripsWithFixedKeyOrder) {
  Json video = stream("137", "https+m3u8");
  video["fps"] = 30;
  video["language"] = "en";
  video["audio_channels"] = 2;
  video["filesize_approx"] = 2000;
  // Without height, fps and an exact size, this format shows the short form: its receipt goes from
  // audioCodec straight to estimatedBytes.
  Json audio = stream("140");
  audio.erase("height");
  audio.erase("fps");
  audio.erase("filesize");
  audio["filesize_approx"] = 500;
  const YouTubeDownloadIdentity identity = identityOf(record(Json{{"id", "vid"}}, Json::array({video, audio})));

  // The input fps is the integer 30 but the receipt says 30.0, because the rate is held as a
  // floating-point number. The protocol is stored as its family, "direct_http+hls", and not as the
  // name yt-dlp gave.
  EXPECT_EQ(identity.toJson().dump(),
            R"({"videoId":"vid","formats":[)"
            R"({"formatId":"137","protocolFamily":"direct_http+hls","extension":"mp4","videoCodec":"avc1.4d401e",)"
            R"("audioCodec":"none","height":720,"fps":30.0,"language":"en","audioChannels":2,"exactBytes":1000,)"
            R"("estimatedBytes":2000},)"
            R"({"formatId":"140","protocolFamily":"direct_http","extension":"mp4","videoCodec":"avc1.4d401e",)"
            R"("audioCodec":"none","estimatedBytes":500}]})");
  // Going through text shows that the stored form alone restores an equal identity, including the
  // fields that were left out.
  EXPECT_EQ(YouTubeDownloadIdentity::tryFromJson(Json::parse(identity.toJson().dump())), identity);
}

// Receipts use their own camelCase keys, and the limits of records hold again: 1 to 32 formats,
// distinct ids, positive sizes and numbers that are not text. Unlike a record, a receipt is not
// normalized when read.
TEST(YouTubeDownloadIdentityJsonTest, ReceiptFormIsReadAsStoredAndValidated) {
  const Json format{{"formatId", "137"}, {"protocolFamily", "M3U8"}, {"extension", "MP4"},
                    {"videoCodec", "AVC1"}, {"audioCodec", "none"}};
  const auto read = YouTubeDownloadIdentity::tryFromJson(Json{{"videoId", "vid"}, {"formats", Json::array({format})}});
  ASSERT_TRUE(read);
  // Stored values are already reduced; reading changes nothing.
  EXPECT_EQ(read->formats().first().protocolFamily, QStringLiteral("M3U8"));
  EXPECT_EQ(read->formats().first().extension, QStringLiteral("MP4"));

  // Builds a receipt that is valid except for one format field, so a refusal can be traced to that
  // field.
  const auto with = [&](const char* key, const Json& value) {
    Json changed = format;
    changed[key] = value;
    return Json{{"videoId", "vid"}, {"formats", Json::array({changed})}};
  };
  // The ids run from "0" to "32" and are all different, so the count of 33 is the reason for
  // refusal and not a repeated id.
  Json thirtyThree = Json::array();
  for (int i = 0; i < 33; ++i) {
    Json f = format;
    f["formatId"] = std::to_string(i);
    thirtyThree.push_back(f);
  }
  const std::vector<std::pair<const char*, Json>> rejected{
      {"no formats", Json{{"videoId", "vid"}, {"formats", Json::array()}}},
      {"33 formats", Json{{"videoId", "vid"}, {"formats", thirtyThree}}},
      {"repeated id", Json{{"videoId", "vid"}, {"formats", Json::array({format, format})}}},
      {"no video id", Json{{"formats", Json::array({format})}}},
      {"snake case keys", Json{{"video_id", "vid"}, {"formats", Json::array({format})}}},
      {"exact bytes zero", with("exactBytes", 0)},
      {"height real", with("height", 1.5)},
      {"fps text", with("fps", "30")},
      {"blank codec", with("videoCodec", "")},
      {"not an object", Json::array()},
  };
  for (const auto& [name, value] : rejected) {
    EXPECT_FALSE(YouTubeDownloadIdentity::tryFromJson(value)) << name;
  }
}

// The fixture directory plays the part of a download's working directory, which is searched for
// sidecars that mention HLS.
class YouTubeDownloadIdentityHlsTest : public testing::TempDirTest {
protected:
  bool declares() const {
    return testing::awaitResult(YouTubeDownloadIdentity::directoryDeclaresHls(tempDir().path()));
  }
  QString write(const QString& name, const std::string& content) const {
    return tempDir().writeFile(name, QByteArray::fromStdString(content));
  }
};

// This search is looser than parsing an identity. It needs no video id or codecs, and a protocol
// in any record counts, not just in the newest: an m3u8 line followed by an https line still
// declares HLS. Parts joined with "+" are checked one by one, and "m3u8x" does not match.
TEST_F(YouTubeDownloadIdentityHlsTest, SidecarsThatDeclareHls) {
  const QString name = QStringLiteral(".youtube-identity-abcdefgh-0.ndjson");
  const std::vector<std::pair<const char*, std::string>> declaring{
      {"selected m3u8_native without id", R"({"selected":{"protocol":"m3u8_native"}})"},
      {"requested merged part", R"({"selected":{"protocol":"https"},"requested":[{"protocol":"HTTPS+M3U8"}]})"},
      {"earlier line", std::string(R"({"selected":{"protocol":"m3u8"}})") + "\n" +
                           R"({"selected":{"protocol":"https"},"requested":[]})" + "\n"},
      {"record over lines", "{\"selected\":\n{\"protocol\":\"m3u8\"}}\n"},
  };
  for (const auto& [label, content] : declaring) {
    SCOPED_TRACE(label);
    // All cases reuse one file name, so the directory holds a single sidecar at a time. The silent
    // cases depend on this, since a leftover declaring file would make declares() true.
    write(name, content);
    EXPECT_TRUE(declares());
  }
  const std::vector<std::pair<const char*, std::string>> silent{
      {"direct only", R"({"selected":{"protocol":"https"},"requested":[{"protocol":"http_dash_segments"}]})"},
      {"similar name", R"({"selected":{"protocol":"m3u8x"}})"},
      {"protocol not text", R"({"selected":{"protocol":["m3u8"]}})"},
      {"requested not an array", R"({"selected":{},"requested":{"protocol":"m3u8"}})"},
      {"not json", "m3u8_native"},
      {"empty", ""},
  };
  for (const auto& [label, content] : silent) {
    SCOPED_TRACE(label);
    write(name, content);
    EXPECT_FALSE(declares());
  }
}

// A file counts when it has the leading dot, the sidecar prefix and the .ndjson extension, lies
// directly in the directory, is a regular file and keeps to the size limit. A missing directory
// declares nothing and raises no error.
TEST_F(YouTubeDownloadIdentityHlsTest, OnlyRegularSidecarsDirectlyInTheDirectoryCount) {
  const std::string hls = R"({"selected":{"protocol":"m3u8_native"}})";
  EXPECT_FALSE(testing::awaitResult(
      YouTubeDownloadIdentity::directoryDeclaresHls(tempDir().filePath(QStringLiteral("missing")))));

  // Each decoy holds content that would declare HLS and breaks one condition: first the dot, then
  // the extension, then the location.
  write(QStringLiteral("youtube-identity-a-0.ndjson"), hls);
  write(QStringLiteral(".youtube-identity-a-0.json"), hls);
  write(QStringLiteral("sub/.youtube-identity-a-0.ndjson"), hls);
  // The link target exists and declares HLS, so the link is passed over for being a link and not
  // for leading nowhere.
  const QString outside = write(QStringLiteral("sub/target.ndjson"), hls);
  ASSERT_TRUE(QFile::link(outside, tempDir().filePath(QStringLiteral(".youtube-identity-link-0.ndjson"))));
  QByteArray oversized = QByteArray::fromStdString(hls);
  // Trailing newlines bring the file to 1,048,577 bytes, one above the limit, without disturbing
  // the record in front.
  oversized.append(QByteArray(1'048'577 - oversized.size(), '\n'));
  tempDir().writeFile(QStringLiteral(".youtube-identity-big-0.ndjson"), oversized);
  EXPECT_FALSE(declares());

  // The decoys are still in place, so this also shows that an entry which is passed over does not
  // end the search.
  write(QStringLiteral(".youtube-identity-b-1.ndjson"), hls);
  EXPECT_TRUE(declares());
  EXPECT_TRUE(YouTubeDownloadIdentity::directoryDeclaresHlsSync(tempDir().path()));
}

// Debian's yt-dlp writes the sidecar through the engine's print template while it downloads a
// DASH stream pair from loopback; the record is read back as the identity of what it fetched.
TEST_F(YouTubeDownloadIdentityTest, YtDlpWritesARecordThatReadsBack) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  // A missing yt-dlp skips the test, but once it is present a missing ffmpeg is a failure, because
  // the site cannot be built without it.
  if (program.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  ASSERT_FALSE(ffmpeg.isEmpty());
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;

  // A DASH manifest with separate video and audio, so yt-dlp selects two streams and knows
  // their codecs from the manifest.
  const QString site = tempDir().filePath(QStringLiteral("site"));
  ASSERT_TRUE(QDir().mkpath(site));
  QProcess dash;
  dash.setWorkingDirectory(site);
  // Copying the streams avoids re-encoding, so the codecs and the height in the manifest are those
  // of the clip. The two adaptation sets keep video and audio apart, which is what makes yt-dlp
  // request two formats.
  dash.start(ffmpeg, {"-loglevel", "error", "-y", "-i", clips.mp4, "-map", "0:v", "-map", "0:a", "-c", "copy", "-f",
                      "dash", "-seg_duration", "1", "-adaptation_sets", "id=0,streams=v id=1,streams=a",
                      "manifest.mpd"});
  ASSERT_TRUE(dash.waitForFinished(60000));
  ASSERT_EQ(dash.exitCode(), 0) << dash.readAllStandardError().toStdString();
  testing::LoopbackHttpServer server(site);
  ASSERT_TRUE(server.isRunning());

  const QString work = tempDir().filePath(QStringLiteral("work"));
  ASSERT_TRUE(QDir().mkpath(work));
  // Using the real sidecar name matters for the final HLS check, which would ignore a file named
  // otherwise and pass without having read anything.
  const QString sidecar = QDir(work).filePath(YouTubeDownloadIdentity::sidecarFileName(QStringLiteral("chain-0001"), 0));
  QProcess run;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // A proxy taken from the environment could divert the requests away from the loopback server, so
  // both spellings are removed.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    environment.remove(QString::fromLatin1(name));
  }
  run.setProcessEnvironment(environment);
  run.setWorkingDirectory(work);
  // The null device gives end of file at once, so the child process cannot sit waiting for input
  // until the timeout.
  run.setStandardInputFile(QProcess::nullDevice());
  // User configuration and cache are switched off because they could change the format selection
  // or the output. The template is passed with its explicit size, so it does not depend on a
  // terminating zero. The relative output name lands in the working directory set above.
  run.start(program, {"--no-config", "--no-cache-dir", "--ffmpeg-location", ffmpeg, "--print-to-file",
                      QString::fromUtf8(kYouTubeIdentityPrintTemplate.data(),
                                        static_cast<qsizetype>(kYouTubeIdentityPrintTemplate.size())),
                      sidecar, "-o", "clip.%(ext)s", server.url(QStringLiteral("/manifest.mpd"))});
  ASSERT_TRUE(run.waitForFinished(180000));
  ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

  QFile written(sidecar);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // Trimming removes the final line break first; otherwise the last piece of the split would be
  // empty and fail to parse.
  const Json lastRecord = Json::parse(written.readAll().trimmed().split('\n').last().toStdString());
  const auto identity = testing::awaitResult(YouTubeDownloadIdentity::readLastValid(sidecar));
  ASSERT_TRUE(identity) << lastRecord.dump();
  EXPECT_EQ(identity->videoId(), QStringLiteral("manifest"));
  ASSERT_EQ(identity->formats().size(), 2);
  // The selection yt-dlp made, repeated exactly.
  EXPECT_EQ(identity->exactFormatSelector(),
            QString::fromStdString(lastRecord.at("selected").at("format_id").get<std::string>()));
  for (const auto& format : identity->formats()) EXPECT_EQ(format.protocolFamily, QStringLiteral("dash_fragments"));
  // The video stream comes first and the audio second, in the order of the selection. The audio
  // format has the literal codec "none" for video, not an empty text.
  EXPECT_EQ(identity->formats().at(0).height, 144);
  EXPECT_EQ(identity->formats().at(1).videoCodec, QStringLiteral("none"));
  EXPECT_FALSE(testing::awaitResult(YouTubeDownloadIdentity::directoryDeclaresHls(work)));
  // A second process that selects the same streams may continue the first one's partials.
  EXPECT_TRUE(identity->isAppendCompatibleWith(*identity));
}

}  // namespace
}  // namespace app::engines
