/*
 * Checks how media handoff documents are read, written back and refused, and how the files they
 * name are resolved on disk. Sample texts for versions 1 to 6 are the shared base: a test reads
 * one as it stands, or parses a fresh copy, alters it and compares the outcome with an exact
 * message. Fields assembled in memory enter through the build step instead of the JSON reader and
 * must meet the same kind of checks. The last two tests place real files and links in a temporary
 * folder and wait for the asynchronous file validation.
 */
#include "features/media_output/public/plan/media_source_bundle.h"

#include "core/database/database_errors.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace app::media_output {
namespace {

using Json = nlohmann::ordered_json;

// The message of a FormatException or StateError; the type name of any other failure.
template <typename T>
QString refusalOf(const core::Result<T>& result) {
  // The three outcomes collapse into one string, so a table can compare success, a known message
  // or a foreign error type with a single equality check, and a mismatch prints the actual reason.
  const core::ExceptionPtr error = result.exceptionOrNull();
  if (!error) return QStringLiteral("accepted");
  if (const auto* format = dynamic_cast<const database::FormatException*>(error.get())) return format->message();
  if (const auto* state = dynamic_cast<const database::StateError*>(error.get())) return state->message();
  return QStringLiteral("other:") + error->typeName();
}

// The samples must stay byte-exact, because the round-trip test compares them with the written
// document. Key order, the absence of spaces and number forms such as 12.5 all count. Version 1
// has neither playbackTarget nor coverSidecar in its request, and adding coverSidecar to it is
// refused as an unknown field.
constexpr char kV1[] =
    R"({"version":1,"owner":"pelmor-ffmpeg","layout":"merged",)"
    R"("assets":[{"name":"clip.mp4","role":"media","bytes":1000,"durationSeconds":12.5}],)"
    R"("tracks":[{"asset":"clip.mp4","index":0,"type":"video","identity":"v","language":null},)"
    R"({"asset":"clip.mp4","index":1,"type":"audio","identity":"a","language":"en"}],)"
    R"("request":{"container":"mp4","audioOnly":false,"playbackProfile":true,"videoCodec":"h264","audioCodec":null,)"
    R"("videoCrf":null,"videoHeight":null,"audioBitrateKbps":128,"audioSampleRate":null,"chapters":false,"cover":false,)"
    R"("subtitleDelivery":"embedded"},"tags":{"title":"A clip","artist":"Someone"}})";

// Version 2 adds playbackTarget and coverSidecar to the request. This sample fills in what the
// first leaves null: a name with a folder, a selected subtitle delivered as a sidecar, and the
// "ios" target that a version 1 request has no key for. The duration 3.0 must be written back as
// 3.0, not 3.
constexpr char kV2[] =
    R"({"version":2,"owner":"pelmor-ffmpeg","layout":"separate",)"
    R"("assets":[{"name":"v/video.webm","role":"media","bytes":5,"durationSeconds":null},)"
    R"({"name":"audio.m4a","role":"media","bytes":7,"durationSeconds":3.0},)"
    R"({"name":"subs.en.vtt","role":"subtitle","bytes":2,"durationSeconds":null}],)"
    R"("tracks":[{"asset":"v/video.webm","index":0,"type":"video","identity":"v0","language":null},)"
    R"({"asset":"audio.m4a","index":0,"type":"audio","identity":"a0","language":null},)"
    R"({"asset":"subs.en.vtt","index":0,"type":"subtitle","identity":"s0","language":"en"}],)"
    R"("request":{"container":"mkv","audioOnly":false,"playbackProfile":true,"playbackTarget":"ios","videoCodec":null,)"
    R"("audioCodec":null,"videoCrf":23,"videoHeight":720,"audioBitrateKbps":null,"audioSampleRate":48000,"chapters":true,)"
    R"("cover":false,"coverSidecar":false,"subtitleDelivery":"sidecar"},"tags":{}})";

// Version 3 adds the top-level chapters key, which then has to be present. The sample also holds
// accepted edge cases: a chapter whose start and end are both 60.5, a chapter with a null title,
// and a subtitle asset that no track selects.
constexpr char kV3[] =
    R"({"version":3,"owner":"pelmor-ffmpeg","layout":"merged",)"
    R"("assets":[{"name":"song.webm","role":"media","bytes":9,"durationSeconds":null},)"
    R"({"name":"cover.jpg","role":"cover","bytes":3,"durationSeconds":null},)"
    R"({"name":"lyrics.srt","role":"subtitle","bytes":3,"durationSeconds":null}],)"
    R"("tracks":[{"asset":"song.webm","index":1,"type":"audio","identity":"a","language":null}],)"
    R"("request":{"container":"m4a","audioOnly":true,"playbackProfile":false,"playbackTarget":null,"videoCodec":null,)"
    R"("audioCodec":"aac","videoCrf":null,"videoHeight":null,"audioBitrateKbps":192,"audioSampleRate":null,)"
    R"("chapters":true,"cover":true,"coverSidecar":true,"subtitleDelivery":"embedded"},"tags":{"album":"B"},)"
    R"("chapters":[{"start_time":0.0,"end_time":60.5,"tags":{"title":"Intro"}},)"
    R"({"start_time":60.5,"end_time":60.5,"tags":{"title":null}}]})";

// Version 4 brings in the content edit, here keeping 1 s to 20 s and cutting out 2 s to 3 s. The
// chapters array is empty but still present, since the reader wants the key from version 3 on.
constexpr char kV4[] =
    R"({"version":4,"owner":"pelmor-ffmpeg","layout":"merged",)"
    R"("assets":[{"name":"clip.mp4","role":"media","bytes":1000,"durationSeconds":30.0}],)"
    R"("tracks":[{"asset":"clip.mp4","index":0,"type":"video","identity":"v","language":null}],)"
    R"("request":{"container":"mp4","audioOnly":false,"playbackProfile":false,"playbackTarget":null,"videoCodec":null,)"
    R"("audioCodec":null,"videoCrf":null,"videoHeight":null,"audioBitrateKbps":null,"audioSampleRate":null,)"
    R"("chapters":false,"cover":false,"coverSidecar":false,"subtitleDelivery":"embedded"},"tags":{},)"
    R"("contentRange":{"startUs":1000000,"endUs":20000000},)"
    R"("excludedRanges":[{"startUs":2000000,"endUs":3000000}],"chapters":[]})";

// An independent collection holds several media files, each with its own track. The null
// contentRange is written back as null, while excludedRanges is simply absent when nothing is cut.
constexpr char kV5[] =
    R"({"version":5,"owner":"pelmor-ffmpeg","layout":"independent",)"
    R"("assets":[{"name":"one.mp4","role":"media","bytes":10,"durationSeconds":null},)"
    R"({"name":"two.mp4","role":"media","bytes":11,"durationSeconds":null},)"
    R"({"name":"one.en.srt","role":"subtitle","bytes":4,"durationSeconds":null}],)"
    R"("tracks":[{"asset":"one.mp4","index":0,"type":"video","identity":"1v","language":null},)"
    R"({"asset":"two.mp4","index":0,"type":"video","identity":"2v","language":null}],)"
    R"("request":{"container":"mp4","audioOnly":false,"playbackProfile":false,"playbackTarget":null,"videoCodec":null,)"
    R"("audioCodec":null,"videoCrf":null,"videoHeight":null,"audioBitrateKbps":null,"audioSampleRate":null,)"
    R"("chapters":false,"cover":false,"coverSidecar":false,"subtitleDelivery":"sidecar"},"tags":{},)"
    R"("contentRange":null,"chapters":[]})";

// Version 6 adds subtitleWindows, which is written even when empty, and splitChaptersAfterEdit.
// That flag needs a content range: setting contentRange to null while it stays true is refused.
// The key itself may be left out, as the boundary test shows.
constexpr char kV6Edit[] =
    R"({"version":6,"owner":"pelmor-ffmpeg","layout":"merged",)"
    R"("assets":[{"name":"clip.mp4","role":"media","bytes":1000,"durationSeconds":30.25}],)"
    R"("tracks":[{"asset":"clip.mp4","index":0,"type":"video","identity":"v","language":null}],)"
    R"("request":{"container":"mp4","audioOnly":false,"playbackProfile":false,"playbackTarget":"android","videoCodec":null,)"
    R"("audioCodec":null,"videoCrf":null,"videoHeight":null,"audioBitrateKbps":null,"audioSampleRate":null,)"
    R"("chapters":true,"cover":false,"coverSidecar":false,"subtitleDelivery":"embedded"},"tags":{"comment":"c"},)"
    R"("subtitleWindows":{},"contentRange":{"startUs":0,"endUs":10000000},"splitChaptersAfterEdit":true,)"
    R"("chapters":[{"start_time":0.0,"end_time":5.0,"tags":{"title":"One"}},)"
    R"({"start_time":5.0,"end_time":10.0,"tags":{"title":"Two"}}]})";

// The window of two.mp4 ends at 9007199254740991, which is 2^53 - 1, the highest value accepted;
// the refusal table adds one to it. The collection also carries a cover, a subtitle and a chapter,
// so the item test can see which of them follow which media file.
constexpr char kV6Collection[] =
    R"({"version":6,"owner":"pelmor-ffmpeg","layout":"independent",)"
    R"("assets":[{"name":"one.mp4","role":"media","bytes":10,"durationSeconds":null},)"
    R"({"name":"two.mp4","role":"media","bytes":11,"durationSeconds":null},)"
    R"({"name":"cover.png","role":"cover","bytes":1,"durationSeconds":null},)"
    R"({"name":"all.en.vtt","role":"subtitle","bytes":4,"durationSeconds":null}],)"
    R"("tracks":[{"asset":"one.mp4","index":0,"type":"video","identity":"1v","language":null},)"
    R"({"asset":"two.mp4","index":0,"type":"video","identity":"2v","language":null},)"
    R"({"asset":"two.mp4","index":1,"type":"audio","identity":"2a","language":"de"}],)"
    R"("request":{"container":"mp4","audioOnly":false,"playbackProfile":false,"playbackTarget":null,"videoCodec":null,)"
    R"("audioCodec":null,"videoCrf":null,"videoHeight":null,"audioBitrateKbps":null,"audioSampleRate":null,)"
    R"("chapters":true,"cover":true,"coverSidecar":true,"subtitleDelivery":"embedded"},"tags":{"title":"T"},)"
    R"("subtitleWindows":{"two.mp4":{"startUs":5000000,"endUs":9007199254740991}},"contentRange":null,)"
    R"("chapters":[{"start_time":1.5,"end_time":2.5,"tags":{"title":"Lead"}}]})";

core::Result<MediaSourceBundle> read(const Json& json) { return MediaSourceBundle::fromJson(json); }

// Covers both ways to a bundle: reading JSON, and building from the fields of a bundle already
// read. Both must write the same text, which works only because ordered_json keeps keys in
// insertion order; the plain json type would sort them by name.
TEST(MediaSourceBundleTest, EveryVersionReadsBackTextIdentical) {
  for (const char* text : {kV1, kV2, kV3, kV4, kV5, kV6Edit, kV6Collection}) {
    SCOPED_TRACE(text);
    const core::Result<MediaSourceBundle> bundle = read(Json::parse(text));
    // A fatal check, because dataOrThrow below would throw on a failed result and hide the message
    // streamed here.
    ASSERT_TRUE(bundle.isSuccess()) << bundle.toString().toStdString();
    EXPECT_EQ(bundle.dataOrThrow().toJson().dump(), text);
    // The document is rebuilt at its own version, not upgraded.
    const core::Result<MediaSourceBundle> again = MediaSourceBundle::build(bundle.dataOrThrow().fields());
    ASSERT_TRUE(again.isSuccess());
    EXPECT_EQ(again.dataOrThrow().toJson().dump(), text);
  }
}

// Pins down input that is accepted but comes back in a different form, so these documents cannot
// be part of the text-identical test above.
TEST(MediaSourceBundleTest, LenientPartsReadAsDocumented) {
  Json v4 = Json::parse(kV4);
  // A null range together with an empty list of cuts counts as no edit. The key excludedRanges was
  // present in the input, yet the writer drops it.
  v4["contentRange"] = nullptr;
  v4["excludedRanges"] = Json::array();
  const MediaSourceBundle noEdit = read(v4).dataOrThrow();
  EXPECT_FALSE(noEdit.hasContentEdit());
  EXPECT_FALSE(noEdit.toJson().contains("excludedRanges"));

  Json v3 = Json::parse(kV3);
  // Times may arrive as text, so "12.5" is read as 12.5. Titles are trimmed: "  Verse  " becomes
  // "Verse", and " N/A " is treated as having no title at all.
  v3["chapters"] = Json::parse(R"([{"start_time":"12.5","end_time":20,"tags":{"title":" N/A "}},)"
                               R"({"start_time":20,"end_time":21,"tags":{"title":"  Verse  "}}])");
  const MediaSourceBundle chapters = read(v3).dataOrThrow();
  ASSERT_EQ(chapters.chapters().size(), 2);
  EXPECT_EQ(chapters.chapters()[0], (MediaOutputChapter{12.5, 20, std::nullopt}));
  EXPECT_EQ(chapters.chapters()[1].title, QStringLiteral("Verse"));
}

using Mutation = std::function<void(Json&)>;

// Makes a version 6 collection of a chosen size. The old tracks and the subtitle window must go
// along with the old assets, because they refer to them by name and a leftover reference could
// cause a refusal that has nothing to do with the counts.
Json independentWith(int mediaAssets, int covers) {
  Json doc = Json::parse(kV6Collection);
  doc["assets"] = Json::array();
  doc["tracks"] = Json::array();
  doc["subtitleWindows"] = Json::object();
  for (int i = 0; i < mediaAssets; ++i) {
    // The name serves as track identity too, which keeps identities distinct: three media give
    // item0.mp4, item1.mp4 and item2.mp4. Without that, the document would be refused for its
    // tracks.
    const std::string name = "item" + std::to_string(i) + ".mp4";
    // A braced list whose elements are pairs starting with a string becomes a JSON object, not an
    // array, so each of these calls appends one object.
    doc["assets"].push_back({{"name", name}, {"role", "media"}, {"bytes", 1}, {"durationSeconds", nullptr}});
    doc["tracks"].push_back({{"asset", name}, {"index", 0}, {"type", "video"}, {"identity", name}, {"language", nullptr}});
  }
  // Covers raise the asset count without raising the item count, so the two limits can be probed
  // apart. With 32 media, 8 covers give 40 assets and are accepted, while 9 give 41 and are
  // refused; 33 media alone break the item limit with only 33 assets.
  for (int i = 0; i < covers; ++i) {
    doc["assets"].push_back(
        {{"name", "cover" + std::to_string(i) + ".jpg"}, {"role", "cover"}, {"bytes", 1}, {"durationSeconds", nullptr}});
  }
  return doc;
}

// The ranges are ordered, non-empty and disjoint: a count of 3 gives 0-5, 10-15 and 20-25. Only
// their number can therefore decide the outcome, with 1024 accepted and 1025 refused.
Json excludedRanges(int count) {
  Json ranges = Json::array();
  for (int i = 0; i < count; ++i) ranges.push_back({{"startUs", i * 10}, {"endUs", i * 10 + 5}});
  return ranges;
}

// Each row alters one sample and names the check that must catch it. Since the message is compared
// in full, the order of checks matters too: a row that breaks two rules would report whichever is
// tested first, so keep a change down to the one rule it is about.
TEST(MediaSourceBundleTest, HostileDocumentsAreRefusedWithTheirMessage) {
  const struct {
    const char* what;
    // The sample's version decides which keys are known. The same key can be valid in one row's
    // base and unknown in another's, as with subtitleWindows in versions 6 and 5.
    const char* base;
    // Works on the parsed document in place and may replace it outright, as the rows built with
    // independentWith and the "not an object" row do.
    Mutation change;
    // Either the exact refusal text, or a value starting with "other:" for failures that are
    // neither a FormatException nor a StateError. The loop compares only that prefix, so the type
    // name after it informs the reader and is not checked.
    const char* message;
  } cases[] = {
      {"unknown key", kV6Edit, [](Json& d) { d["extra"] = 1; }, "Missing or unknown media handoff field"},
      {"v3 without chapters", kV3, [](Json& d) { d.erase("chapters"); }, "Missing or unknown media handoff field"},
      {"v5 with windows", kV5, [](Json& d) { d["subtitleWindows"] = Json::object(); },
       "Missing or unknown media handoff field"},
      {"v3 with ranges", kV3, [](Json& d) { d["excludedRanges"] = Json::array(); },
       "Missing or unknown media handoff field"},
      {"text version", kV6Edit, [](Json& d) { d["version"] = "6"; }, "Missing or unknown media handoff field"},
      {"asset key missing", kV1, [](Json& d) { d["assets"][0].erase("durationSeconds"); },
       "Missing or unknown media handoff field"},
      {"request key of v2 at v1", kV1, [](Json& d) { d["request"]["coverSidecar"] = false; },
       "Missing or unknown media handoff field"},
      {"version 7", kV6Edit, [](Json& d) { d["version"] = 7; }, "Unsupported media handoff version or owner"},
      {"version 0", kV1, [](Json& d) { d["version"] = 0; }, "Unsupported media handoff version or owner"},
      {"another owner", kV1, [](Json& d) { d["owner"] = "tarnu-ffmpeg"; }, "Unsupported media handoff version or owner"},
      {"absolute name", kV1, [](Json& d) { d["assets"][0]["name"] = "/abs.mp4"; }, "Invalid completed source asset"},
      {"empty segment", kV1, [](Json& d) { d["assets"][0]["name"] = "a//b.mp4"; }, "Invalid completed source asset"},
      {"dot segment", kV1, [](Json& d) { d["assets"][0]["name"] = "a/./b.mp4"; }, "Invalid completed source asset"},
      {"parent segment", kV1, [](Json& d) { d["assets"][0]["name"] = "../x.mp4"; }, "Invalid completed source asset"},
      {"trailing slash", kV1, [](Json& d) { d["assets"][0]["name"] = "dir/"; }, "Invalid completed source asset"},
      {"colon", kV1, [](Json& d) { d["assets"][0]["name"] = "c:x.mp4"; }, "Invalid completed source asset"},
      {"backslash", kV1, [](Json& d) { d["assets"][0]["name"] = "a\\b.mp4"; }, "Invalid completed source asset"},
      {"partial transfer", kV1, [](Json& d) { d["assets"][0]["name"] = "clip.mp4.part"; }, "Invalid completed source asset"},
      {"temporary leftover", kV1, [](Json& d) { d["assets"][0]["name"] = "a.TMP.webm"; }, "Invalid completed source asset"},
      {"zero bytes", kV1, [](Json& d) { d["assets"][0]["bytes"] = 0; }, "Invalid completed source asset"},
      {"negative duration", kV1, [](Json& d) { d["assets"][0]["durationSeconds"] = -1.0; }, "Invalid completed source asset"},
      {"two names for one asset", kV2, [](Json& d) { d["assets"][1]["name"] = "v/video.webm"; }, "Invalid source bundle"},
      {"merged with two media", kV2, [](Json& d) { d["layout"] = "merged"; }, "Invalid source bundle"},
      {"unknown tag", kV1, [](Json& d) { d["tags"]["encoder"] = "x"; }, "Invalid source bundle"},
      {"v1 cover without asset", kV1, [](Json& d) { d["request"]["cover"] = true; }, "Invalid source bundle"},
      {"1025 ranges", kV4, [](Json& d) { d["excludedRanges"] = excludedRanges(1025); }, "Content edit cannot be downgraded"},
      {"range with third key", kV4, [](Json& d) { d["contentRange"]["note"] = 1; }, "Invalid content range fields"},
      {"range as real", kV4, [](Json& d) { d["contentRange"]["endUs"] = 2.5; }, "Invalid content range fields"},
      {"empty range", kV4, [](Json& d) { d["excludedRanges"][0]["endUs"] = 2000000; }, "Invalid content range"},
      {"window past 2^53-1", kV6Collection,
       [](Json& d) { d["subtitleWindows"]["two.mp4"]["endUs"] = 9007199254740992; }, "Invalid subtitle window"},
      {"window as text", kV6Collection, [](Json& d) { d["subtitleWindows"]["two.mp4"]["startUs"] = "0"; },
       "Invalid subtitle window fields"},
      {"window for a cover", kV6Collection,
       [](Json& d) { d["subtitleWindows"]["cover.png"] = {{"startUs", 0}, {"endUs", 1}}; }, "Invalid frozen subtitle windows"},
      {"split without edit", kV6Edit, [](Json& d) { d["contentRange"] = nullptr; }, "Invalid post-edit chapter split"},
      {"33 items", kV6Collection, [](Json& d) { d = independentWith(33, 0); }, "Invalid independent media collection"},
      {"41 assets", kV6Collection, [](Json& d) { d = independentWith(32, 9); }, "Invalid independent media collection"},
      {"v5 collection embeds subtitles", kV5, [](Json& d) { d["request"]["subtitleDelivery"] = "embedded"; },
       "Invalid independent media collection"},
      {"playback profile mkv without target", kV1, [](Json& d) { d["request"]["container"] = "mkv"; },
       "Invalid output request"},
      {"crf 64", kV2, [](Json& d) { d["request"]["videoCrf"] = 64; }, "Invalid output request"},
      {"sample rate 0", kV2, [](Json& d) { d["request"]["audioSampleRate"] = 0; }, "Invalid output request"},
      {"chapter ends before start", kV3, [](Json& d) { d["chapters"][0]["end_time"] = -1; }, "Invalid frozen chapters"},
      {"chapter without start", kV3, [](Json& d) { d["chapters"][0].erase("start_time"); }, "Invalid frozen chapters"},
      {"same identity", kV2, [](Json& d) { d["tracks"][1]["identity"] = "v0"; }, "Invalid selected stream reference"},
      {"same stream", kV2, [](Json& d) { d["tracks"][1]["asset"] = "v/video.webm"; }, "Invalid selected stream reference"},
      {"audio from a subtitle file", kV2, [](Json& d) { d["tracks"][2]["type"] = "audio"; },
       "Invalid selected stream reference"},
      {"video in audio-only", kV3,
       [](Json& d) {
         // Index 0 and identity "v" differ from the existing track's index 1 and "a". The row thus
         // cannot fail as a repeated stream or a repeated identity; what remains is a video track
         // in a request with audioOnly set.
         d["tracks"].push_back(
             {{"asset", "song.webm"}, {"index", 0}, {"type", "video"}, {"identity", "v"}, {"language", nullptr}});
       },
       "Invalid selected stream reference"},
      {"video request of audio tracks", kV1, [](Json& d) { d["tracks"][0]["type"] = "audio"; },
       "Source bundle has unselected or missing media"},
      {"v2 subtitle unselected", kV2, [](Json& d) { d["tracks"].erase(2); },
       "Source bundle has unselected or missing media"},
      {"bytes as real", kV1, [](Json& d) { d["assets"][0]["bytes"] = 12.5; }, "other:Exception"},
      {"index as real", kV1, [](Json& d) { d["tracks"][0]["index"] = 1.0; }, "other:ArgumentError"},
      {"unknown role", kV1, [](Json& d) { d["assets"][0]["role"] = "poster"; }, "other:ArgumentError"},
      {"tag as number", kV1, [](Json& d) { d["tags"]["title"] = 3; }, "other:Exception"},
      {"not an object", kV1, [](Json& d) { d = Json::array(); }, "other:ArgumentError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Parsed anew for each row, so that one row's change cannot leak into the next one using the
    // same sample.
    Json doc = Json::parse(c.base);
    c.change(doc);
    const QString refusal = refusalOf(read(doc));
    // A type error is any failure that is not one of the format messages.
    if (QString::fromLatin1(c.message).startsWith(QLatin1String("other:"))) {
      // A document that was wrongly accepted yields "accepted", which lacks the prefix, so it
      // fails here as well.
      EXPECT_TRUE(refusal.startsWith(QLatin1String("other:"))) << refusal.toStdString();
    } else {
      EXPECT_EQ(refusal, QString::fromLatin1(c.message));
    }
  }
}

// The accepted neighbours of the refused cases, placed right at the limit: CRF 63 against 64, 1024
// ranges against 1025, and 32 items with 8 covers against 33 items or 41 assets. "folder/part.mp4"
// shows that the word part is refused as an ending, as in "clip.mp4.part", but not as a base name.
// That row renames three places because tracks refer to their asset by name.
TEST(MediaSourceBundleTest, BoundaryDocumentsAreAccepted) {
  const struct {
    const char* what;
    const char* base;
    Mutation change;
  } cases[] = {
      {"part as a folder", kV1, [](Json& d) { d["assets"][0]["name"] = "folder/part.mp4"; d["tracks"][0]["asset"] = "folder/part.mp4"; d["tracks"][1]["asset"] = "folder/part.mp4"; }},
      {"crf 63", kV2, [](Json& d) { d["request"]["videoCrf"] = 63; }},
      {"1024 ranges", kV4, [](Json& d) { d["excludedRanges"] = excludedRanges(1024); }},
      {"32 items", kV6Collection, [](Json& d) { d = independentWith(32, 8); }},
      {"v3 subtitle unselected", kV3, [](Json&) {}},
      {"separate with two media", kV2, [](Json&) {}},
      {"profile with target", kV2, [](Json& d) { d["request"]["container"] = "mkv"; }},
      {"split key absent", kV6Edit, [](Json& d) { d.erase("splitChaptersAfterEdit"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json doc = Json::parse(c.base);
    c.change(doc);
    // Comparing with the "accepted" string instead of testing for success makes a failing row
    // print the refusal message.
    EXPECT_EQ(refusalOf(read(doc)), QStringLiteral("accepted"));
  }
}

// The fields are open to direct changes after they were read, so checks made only while parsing
// would not be enough. Building must test names and version again.
TEST(MediaSourceBundleTest, PartsMadeInMemoryAreCheckedAgainWhenTheDocumentIsBuilt) {
  // Starts from a document known to be accepted, so a refusal below comes from the single field
  // that is changed. The version message is shorter here than in the JSON table, where it mentions
  // the owner as well.
  const MediaSourceBundleFields valid = read(Json::parse(kV6Collection)).dataOrThrow().fields();
  const struct {
    const char* what;
    std::function<void(MediaSourceBundleFields&)> change;
    const char* message;
  } cases[] = {
      {"asset outside", [](MediaSourceBundleFields& f) { f.assets[0].name = QStringLiteral("../one.mp4"); },
       "Invalid completed source asset"},
      {"version 7", [](MediaSourceBundleFields& f) { f.schemaVersion = 7; }, "Unsupported media handoff version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MediaSourceBundleFields fields = valid;
    c.change(fields);
    EXPECT_EQ(refusalOf(MediaSourceBundle::build(fields)), QString::fromLatin1(c.message));
  }
  // The single parts check themselves too, before they ever reach a bundle: a window one
  // microsecond above the maximum and a name ending in .ytdl are refused at creation.
  EXPECT_EQ(refusalOf(MediaSubtitleWindow::create(0, kMaxSubtitleWindowUs + 1)), QStringLiteral("Invalid subtitle window"));
  EXPECT_EQ(refusalOf(MediaSourceAsset::create(QStringLiteral("clip.ytdl"), MediaAssetRole::media, 1)),
            QStringLiteral("Invalid completed source asset"));
}

// Writing at an older version must fail rather than silently drop a setting. The request from kV2
// asks for the "ios" playback target, for which version 1 has no key.
TEST(MediaSourceBundleTest, RequestsRefuseToLoseIntentAtVersionOne) {
  const MediaOutputRequest request = MediaSourceBundle::fromJson(Json::parse(kV2)).dataOrThrow().request();
  EXPECT_EQ(refusalOf(request.toJson(1)), QStringLiteral("Output intent cannot be downgraded"));
  // A version above the known ones is refused with a different message, so a caller can tell it
  // from a loss of settings.
  EXPECT_EQ(refusalOf(request.toJson(7)), QStringLiteral("Unsupported media handoff version"));
  // Version 6 can hold everything this request contains, so reading it back gives an equal
  // request.
  const Json written = request.toJson(6).dataOrThrow();
  EXPECT_EQ(MediaOutputRequest::fromJson(written).dataOrThrow(), request);
}

// Whether an asset may be missing depends on the request, not on its role alone. The subtitle in
// kV2 is required because it is delivered as a sidecar, while the one in kV3 is optional.
TEST(MediaSourceBundleTest, RequiredAssetsFollowTheDelivery) {
  const MediaSourceBundle v2 = read(Json::parse(kV2)).dataOrThrow();
  for (const MediaSourceAsset& asset : v2.assets()) EXPECT_TRUE(v2.requiresAsset(asset));
  const MediaSourceBundle v3 = read(Json::parse(kV3)).dataOrThrow();
  EXPECT_TRUE(v3.requiresAsset(v3.assets()[0]));
  EXPECT_TRUE(v3.requiresAsset(v3.assets()[1]));   // cover asked for as a sidecar
  EXPECT_FALSE(v3.requiresAsset(v3.assets()[2]));  // embedded subtitles may be dropped
}

// An independent collection can be taken apart into one merged bundle per media file. What belongs
// to the collection as a whole goes to the first item only; the second keeps just what refers to
// it.
TEST(MediaSourceBundleTest, IndependentItemsAreMergedDocumentsOfTheirOwn) {
  EXPECT_EQ(refusalOf(read(Json::parse(kV1)).dataOrThrow().independentItem(QStringLiteral("clip.mp4"))),
            QStringLiteral("Only an independent collection has media items"));

  const MediaSourceBundle collection = read(Json::parse(kV6Collection)).dataOrThrow();
  // The cover is an asset of the collection but not a media item, so asking for it by name fails.
  EXPECT_TRUE(collection.independentItem(QStringLiteral("cover.png")).isFailure());

  const MediaSourceBundle lead = collection.independentItem(QStringLiteral("one.mp4")).dataOrThrow();
  EXPECT_EQ(lead.layout(), MediaSourceLayout::merged);
  EXPECT_TRUE(lead.request().chapters);
  // The collection has coverSidecar set, and the item has it cleared, although the cover file
  // itself stays among the item's assets.
  EXPECT_FALSE(lead.request().coverSidecar);
  EXPECT_EQ(lead.chapters(), collection.chapters());
  QStringList leadAssets;
  for (const MediaSourceAsset& asset : lead.assets()) leadAssets.append(asset.name);
  // The other media file is left out, while the shared cover and subtitle come along in their
  // original order.
  EXPECT_EQ(leadAssets, (QStringList{"one.mp4", "cover.png", "all.en.vtt"}));

  const MediaSourceBundle second = collection.independentItem(QStringLiteral("two.mp4")).dataOrThrow();
  // Both the chapters and the request for them are dropped, so the second item does not ask for
  // something it no longer has.
  EXPECT_FALSE(second.request().chapters);
  EXPECT_TRUE(second.chapters().isEmpty());
  EXPECT_EQ(second.tracks().size(), 2);
  // Fatal, because the next line reads the first element. The window stays keyed by the media
  // name, as it was in the collection.
  ASSERT_EQ(second.subtitleWindows().size(), 1u);
  EXPECT_EQ(second.subtitleWindows()[0].first, QStringLiteral("two.mp4"));
}

class MediaSourceBundleFilesTest : public testing::TempDirTest {
 protected:
  // A separate document over two media files of the given sizes.
  static MediaSourceBundle twoFiles(const QString& first, qint64 firstBytes, const QString& second, qint64 secondBytes) {
    // The remaining fields, including the schema version, keep their defaults. The document itself
    // must be valid, since dataOrThrow would otherwise throw; the tests below want faults that
    // show up only on disk.
    MediaSourceBundleFields fields;
    fields.layout = MediaSourceLayout::separate;
    fields.assets = {MediaSourceAsset::create(first, MediaAssetRole::media, firstBytes).dataOrThrow(),
                     MediaSourceAsset::create(second, MediaAssetRole::media, secondBytes).dataOrThrow()};
    // Each media file gets a track, so none is left unselected. Both may use index 0 because a
    // stream is identified by asset and index together.
    fields.tracks = {{first, 0, MediaTrackType::video, QStringLiteral("v"), std::nullopt},
                     {second, 0, MediaTrackType::audio, QStringLiteral("a"), std::nullopt}};
    fields.request.container = QStringLiteral("mkv");
    return MediaSourceBundle::build(fields).dataOrThrow();
  }

  // A subfolder rather than the temporary folder itself, which leaves room beside it for a file
  // that lies outside the workspace.
  QString workspace() const { return tempDir().filePath(QStringLiteral("work")); }
};

// A link is allowed as long as its target stays inside the workspace. The returned list follows
// the order of the assets and holds the resolved target, so link.m4a comes back as the path of
// audio.m4a.
TEST_F(MediaSourceBundleFilesTest, ResolvesFilesInsideTheWorkspace) {
  tempDir().writeFile(QStringLiteral("work/v/video.webm"), QByteArray(5, 'v'));
  tempDir().writeFile(QStringLiteral("work/audio.m4a"), QByteArray(7, 'a'));
  ASSERT_TRUE(QFile::link(tempDir().filePath(QStringLiteral("work/audio.m4a")), tempDir().filePath(QStringLiteral("work/link.m4a"))));
  const MediaSourceBundle bundle = twoFiles(QStringLiteral("v/video.webm"), 5, QStringLiteral("link.m4a"), 7);
  const core::Result<QStringList> files = testing::awaitTask(bundle.validateFiles(workspace()));
  ASSERT_TRUE(files.isSuccess()) << files.toString().toStdString();
  EXPECT_EQ(files.dataOrThrow(), (QStringList{tempDir().filePath(QStringLiteral("work/v/video.webm")),
                                              tempDir().filePath(QStringLiteral("work/audio.m4a"))}));
}

// Apart from the row about size, the declared sizes match the files behind the links, so that only
// location or duplication can cause the refusal.
TEST_F(MediaSourceBundleFilesTest, RefusesLinksOutDuplicatesAndWrongSizes) {
  tempDir().writeFile(QStringLiteral("work/video.webm"), QByteArray(5, 'v'));
  tempDir().writeFile(QStringLiteral("work/audio.m4a"), QByteArray(7, 'a'));
  tempDir().writeFile(QStringLiteral("outside.m4a"), QByteArray(7, 'o'));
  // The target has 7 bytes, just as its row declares, which leaves the place outside the workspace
  // as the only reason to refuse it.
  ASSERT_TRUE(QFile::link(tempDir().filePath(QStringLiteral("outside.m4a")), tempDir().filePath(QStringLiteral("work/out.m4a"))));
  // Two different asset names lead to one file here. The document cannot show that, so it comes to
  // light only once links are resolved.
  ASSERT_TRUE(QFile::link(tempDir().filePath(QStringLiteral("work/video.webm")), tempDir().filePath(QStringLiteral("work/same.webm"))));
  const QString refused = QStringLiteral("Source is outside workspace, duplicated or incomplete");
  const struct {
    const char* what;
    // Built while the table is set up, so an invalid document would throw before the first row
    // runs.
    MediaSourceBundle bundle;
    // The size row declares 6 bytes for a file of 7. A file that does not exist gets a message of
    // its own, separate from the three cases sharing one text.
    QString message;
  } cases[] = {
      {"link out of the workspace", twoFiles("video.webm", 5, "out.m4a", 7), refused},
      {"two names for one file", twoFiles("video.webm", 5, "same.webm", 5), refused},
      {"one byte short", twoFiles("video.webm", 5, "audio.m4a", 6), refused},
      {"missing file", twoFiles("video.webm", 5, "missing.m4a", 7), QStringLiteral("Source workspace or asset is unavailable")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusalOf(testing::awaitTask(c.bundle.validateFiles(workspace()))), c.message);
  }
}

}  // namespace
}  // namespace app::media_output
