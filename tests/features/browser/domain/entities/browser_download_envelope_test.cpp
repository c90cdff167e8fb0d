// The hand-off parser: what a valid hand-off becomes, and the one code each kind of bad input gets,
// in the order the checks run.

#include "features/browser/domain/entities/browser_download_envelope.h"

#include "core/database/database_errors.h"
#include "features/browser/domain/browser_envelope_fixtures.h"

#include <functional>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using testing::at;
using testing::directHandoff;
using testing::envelopeOf;
using testing::Json;
using testing::resolvedHandoff;
using testing::ytdlpHandoff;

// The code of a refusal, or "accepted".
std::string outcomeOf(const Json& handoff, std::optional<qint64> encodedBytes = std::nullopt) {
  // With no size given, the parser measures the hand-off itself; a number here stands for a size
  // the caller already took, which is what the size test relies on.
  const auto parsed = BrowserDownloadEnvelope::fromJson(handoff, encodedBytes);
  if (parsed.isSuccess()) return "accepted";
  // The pointer form of dynamic_cast yields null for another exception type instead of throwing,
  // so an unexpected error reaches the next line and is reported as text.
  const auto* format = dynamic_cast<const database::FormatException*>(parsed.exceptionOrNull().get());
  // This text matches no expected code, so a row that fails for an unforeseen reason shows the
  // real error in the test output rather than a bare mismatch.
  if (format == nullptr) return "not a format error: " + parsed.exceptionOrNull()->toString().toStdString();
  return format->message().toStdString();
}

TEST(BrowserDownloadEnvelopeTest, ValidDirectHandoffKeepsWhatTheDownloadNeeds) {
  const BrowserDownloadEnvelope envelope = envelopeOf(directHandoff());
  EXPECT_EQ(envelope.intentId, QStringLiteral("intent_0123456789abcdef01234567"));
  EXPECT_EQ(envelope.analysisId, QStringLiteral("analysis_89abcdef0123456789abcdef"));
  EXPECT_EQ(envelope.handoffVersion, 2);
  EXPECT_EQ(envelope.requiredDownloaderCapabilities, QStringList{QStringLiteral("http-range")});
  EXPECT_EQ(envelope.selection.mode, BrowserSelectionMode::video);
  EXPECT_EQ(envelope.selection.container, QStringLiteral("mp4"));
  // The trim key has to be there, since the table refuses a selection without it, yet a hand-off
  // that asks for no trim reads as an empty optional.
  EXPECT_EQ(envelope.selection.trim, std::nullopt);
  const BrowserDownloadRecipe& recipe = envelope.recipe;
  EXPECT_EQ(recipe.kind, BrowserRecipeKind::direct);
  EXPECT_EQ(recipe.sourceUrl, QStringLiteral("https://cdn.example.test/clip.mp4"));
  EXPECT_EQ(recipe.pageUrl, QStringLiteral("https://example.test/watch/1"));
  EXPECT_EQ(recipe.mimeType, QStringLiteral("video/mp4"));
  // Names are lower-cased; the title is trimmed.
  ASSERT_EQ(recipe.headers.size(), 1);
  EXPECT_EQ(recipe.headers.front().first, QStringLiteral("referer"));
  EXPECT_EQ(recipe.header(QStringLiteral("referer")), QStringLiteral("https://example.test/watch/1"));
  EXPECT_EQ(recipe.title, QStringLiteral("Clip one"));

  // The version is the caller's: the inbox passes its file's, a restart the stored one.
  EXPECT_EQ(BrowserDownloadEnvelope::fromJson(directHandoff(), std::nullopt, 3).dataOrThrow().handoffVersion, 3);

  Json trimmed = directHandoff();
  // Seven days is 7 * 24 * 3600 * 1000 = 604800000 ms, and a trim ending exactly there still
  // parses. The table holds the other side of the edge, 604800001, which is refused.
  at(trimmed, "/intent/selection/trim") = Json::parse(R"({"startMs": 0, "endMs": 604800000, "accuracy": "exact"})");
  const BrowserDownloadEnvelope withTrim = envelopeOf(trimmed);
  // ASSERT leaves the test here if the trim is missing, because the next lines dereference the
  // optional and that is undefined on an empty one.
  ASSERT_TRUE(withTrim.selection.trim.has_value());
  EXPECT_EQ(withTrim.selection.trim->endMs, 604800000);
  EXPECT_EQ(withTrim.selection.trim->accuracy, BrowserTrimAccuracy::exact);
}

// A resolved recipe carries a separate audio stream, so one audio format id goes with one audio
// address and its own MIME type. Codecs are kept for this kind, while the table shows a ytdlp
// recipe being refused for carrying one.
TEST(BrowserDownloadEnvelopeTest, ResolvedHandoffKeepsItsStreams) {
  const BrowserDownloadEnvelope envelope = envelopeOf(resolvedHandoff());
  // The reference points into envelope, so envelope has to stay a named local for as long as
  // recipe is read.
  const BrowserDownloadRecipe& recipe = envelope.recipe;
  EXPECT_EQ(recipe.kind, BrowserRecipeKind::resolved);
  EXPECT_EQ(recipe.videoFormatId, QStringLiteral("v1"));
  EXPECT_EQ(recipe.audioFormatIds, QStringList{QStringLiteral("a1")});
  EXPECT_EQ(recipe.audioSourceUrls, QStringList{QStringLiteral("https://media.example.test/a.m4a")});
  EXPECT_EQ(recipe.audioMimeType, QStringLiteral("audio/mp4"));
  EXPECT_EQ(recipe.videoCodec, QStringLiteral("avc1.64001f"));
  EXPECT_EQ(recipe.audioCodec, QStringLiteral("mp4a.40.2"));
}

// The compact encoding counts, whatever spacing the hand-off came with.
TEST(BrowserDownloadEnvelopeTest, SizeIsMeasuredOnTheCompactEncoding) {
  // Builds a hand-off whose compact dump is exactly the asked size. It works only while bytes is
  // larger than base, because the padding length is an unsigned subtraction that would wrap to a
  // huge count.
  auto ofSize = [](std::size_t bytes) {
    Json handoff = directHandoff();
    // The name user-agent is 10 bytes, so 10 + 16374 = 16384 fills the headers to the largest
    // total the table accepts. About half the size is used up here and the source address needs
    // that much less padding.
    at(handoff, "/recipe/headers") = Json::object({{"user-agent", std::string(16374, 'u')}});
    const std::size_t base = handoff.dump().size();
    // get_ref hands out the string stored inside handoff, so appending to it changes the document
    // itself; a copy from get would leave the dump at its old size.
    std::string& source = at(handoff, "/recipe/sourceUrl").get_ref<std::string&>();
    // One byte goes to the question mark and the rest to padding, so the dump grows from base to
    // base + 1 + (bytes - base - 1) = bytes. Neither character is escaped in JSON, so each adds a
    // single byte.
    source += "?" + std::string(bytes - base - 1, 'p');
    EXPECT_EQ(handoff.dump().size(), bytes);
    return handoff;
  };
  // The limit of 32768 bytes is inclusive: that size parses and one byte more is refused.
  EXPECT_EQ(outcomeOf(ofSize(32768)), "accepted");
  EXPECT_EQ(outcomeOf(ofSize(32769)), "envelope_size_invalid");
  // A size the caller measured wins over the encoding.
  EXPECT_EQ(outcomeOf(directHandoff(), 32769), "envelope_size_invalid");
  // Zero is a measured size, not a missing one, so it is refused even though the same hand-off
  // parses when no size is passed.
  EXPECT_EQ(outcomeOf(directHandoff(), 0), "envelope_size_invalid");
  EXPECT_EQ(outcomeOf(ofSize(32768), 32768), "accepted");
}

// One row of the table. The hand-off is held as a callable, so static initialisation merely stores
// the callables and the JSON is built when the row runs.
struct EnvelopeCase {
  const char* name;
  std::function<Json()> handoff;
  // Either the exact refusal code or the word accepted, as outcomeOf returns it.
  const char* outcome;
};

// Takes the hand-off by value, so calls can be nested without touching another row's document.
// Rows use it to replace a value and also to add a key, such as /extra. The value keeps its JSON
// type: nullptr becomes a null that is present, and 1.0 stays distinct from the integer 1.
Json changed(Json handoff, const char* pointer, Json value) {
  at(handoff, pointer) = std::move(value);
  return handoff;
}

// An empty parent is the JSON pointer to the whole document, which is how a top-level key is
// removed. Erasing a key that is not there does nothing, so a misspelt key leaves the hand-off as
// it was and the row then sees the outcome of the unchanged document.
Json without(Json handoff, const char* parent, const char* key) {
  at(handoff, parent).erase(key);
  return handoff;
}

// Turns the direct fixture into an audio pick. The video option has to go with the mode, because
// audio mode with a video option is refused; the two audio rows put the key back, once as null and
// once with an id.
Json audioDirect() {
  Json handoff = directHandoff();
  at(handoff, "/intent/selection").erase("videoOptionId");
  at(handoff, "/intent/selection/mode") = "audio";
  at(handoff, "/intent/selection/container") = "m4a";
  return handoff;
}

Json headers(std::initializer_list<std::pair<const char*, Json>> entries) {
  // Starting from an explicit object makes an empty list give {} rather than null. JSON keys are
  // case-sensitive, so Referer and referer remain two entries here, while a name repeated in the
  // same case would overwrite the earlier value.
  Json object = Json::object();
  for (const auto& [name, value] : entries) object[name] = value;
  return object;
}

// The 19 header names a recipe may carry. The parser's own list and this one have to change
// together, or the row for all allowed headers stops being accepted.
Json allowedHeaders() {
  Json object = Json::object();
  for (const char* name :
       {"accept", "accept-language", "cache-control", "content-type", "dnt", "origin", "pragma", "priority", "referer",
        "sec-ch-ua", "sec-ch-ua-mobile", "sec-ch-ua-platform", "sec-fetch-dest", "sec-fetch-mode", "sec-fetch-site",
        "sec-fetch-user", "upgrade-insecure-requests", "user-agent", "x-requested-with"}) {
    // The text "1" serves for every name, so acceptance here does not depend on a value that suits
    // its header, such as an address for referer. It has to be text, since the number 1 is
    // refused.
    object[name] = "1";
  }
  return object;
}

// manyIds(3) gives a0, a1, a2, so the rows about the number of ids cannot trip over the rule
// against duplicates. With repeat set, manyIds(2, true) gives a0, a0 and breaks just that rule.
Json manyIds(int count, bool repeat = false) {
  Json ids = Json::array();
  for (int i = 0; i < count; ++i) ids.push_back("a" + std::to_string(repeat ? 0 : i));
  return ids;
}

// Rows start from a fixture, change what one rule looks at and name the code expected; accepted
// rows mark where a rule stops. Several rules share a code, recipe_invalid above all, so a passing
// row proves the code and not which rule gave it. Keep the other fields valid in a new row, or an
// earlier check may answer first.
const EnvelopeCase kEnvelopeCases[] = {
    // Shape of the whole.
    {"third top-level key, even null", [] { return changed(directHandoff(), "/extra", nullptr); },
     "envelope_shape_invalid"},
    {"recipe missing", [] { return without(directHandoff(), "", "recipe"); }, "envelope_shape_invalid"},
    {"intent not an object", [] { return changed(directHandoff(), "/intent", Json::array()); }, "intent_shape_invalid"},
    {"intent with an extra key", [] { return changed(directHandoff(), "/intent/note", "x"); }, "intent_shape_invalid"},
    // Identity.
    {"schemaVersion 1.0 equals 1", [] { return changed(directHandoff(), "/intent/schemaVersion", 1.0); }, "accepted"},
    {"schemaVersion 2", [] { return changed(directHandoff(), "/intent/schemaVersion", 2); }, "intent_identity_invalid"},
    {"schemaVersion as text", [] { return changed(directHandoff(), "/intent/schemaVersion", "1"); },
     "intent_identity_invalid"},
    {"another type", [] { return changed(directHandoff(), "/intent/type", "Intent"); }, "intent_identity_invalid"},
    {"intent id in upper-case hex",
     [] { return changed(directHandoff(), "/intent/intentId", "intent_0123456789ABCDEF01234567"); },
     "intent_identity_invalid"},
    {"intent id one digit short",
     [] { return changed(directHandoff(), "/intent/intentId", "intent_0123456789abcdef0123456"); },
     "intent_identity_invalid"},
    {"candidate id with the wrong prefix",
     [] { return changed(directHandoff(), "/intent/candidateId", "cand_00000000000000000000000a"); },
     "intent_identity_invalid"},
    {"catalogRevision 1.0 is not an integer", [] { return changed(directHandoff(), "/intent/catalogRevision", 1.0); },
     "intent_identity_invalid"},
    {"catalogRevision 0", [] { return changed(directHandoff(), "/intent/catalogRevision", 0); },
     "intent_identity_invalid"},
    {"catalogRevision 1000001", [] { return changed(directHandoff(), "/intent/catalogRevision", 1000001); },
     "intent_identity_invalid"},
    {"catalogRevision -1", [] { return changed(directHandoff(), "/intent/catalogRevision", -1); },
     "intent_identity_invalid"},
    // Selection.
    {"selection with an unknown key", [] { return changed(directHandoff(), "/intent/selection/quality", 720); },
     "selection_shape_invalid"},
    {"selection without trim", [] { return without(directHandoff(), "/intent/selection", "trim"); },
     "selection_shape_invalid"},
    {"audio mode with a null video option",
     [] { return changed(audioDirect(), "/intent/selection/videoOptionId", nullptr); }, "accepted"},
    {"audio mode with a video option",
     [] { return changed(audioDirect(), "/intent/selection/videoOptionId", "opt_0000000000000000000000b1"); },
     "selection_policy_invalid"},
    {"video mode without a video option", [] { return without(directHandoff(), "/intent/selection", "videoOptionId"); },
     "selection_policy_invalid"},
    {"container MP4", [] { return changed(directHandoff(), "/intent/selection/container", "MP4"); },
     "selection_policy_invalid"},
    {"container avi", [] { return changed(directHandoff(), "/intent/selection/container", "avi"); },
     "selection_policy_invalid"},
    {"operation copy", [] { return changed(directHandoff(), "/intent/selection/operation", "copy"); },
     "selection_policy_invalid"},
    {"target codec that is no token",
     [] { return changed(directHandoff(), "/intent/selection/targetVideoCodec", "h 264"); },
     "selection_policy_invalid"},
    {"16 audio options", [] { return changed(directHandoff(), "/intent/selection/audioOptionIds", manyIds(16)); },
     "accepted"},
    {"17 audio options", [] { return changed(directHandoff(), "/intent/selection/audioOptionIds", manyIds(17)); },
     "audio_options_invalid"},
    {"two equal audio options",
     [] { return changed(directHandoff(), "/intent/selection/audioOptionIds", manyIds(2, true)); },
     "audio_options_invalid"},
    {"trim with equal ends",
     [] {
       // The end must lie after the start: with both at 500 ms the clip would have no length.
       return changed(directHandoff(), "/intent/selection/trim",
                      Json::parse(R"({"startMs": 500, "endMs": 500, "accuracy": "fast"})"));
     },
     "trim_invalid"},
    {"trim past seven days",
     [] {
       // One millisecond beyond the longest trim that the first test accepts.
       return changed(directHandoff(), "/intent/selection/trim",
                      Json::parse(R"({"startMs": 0, "endMs": 604800001, "accuracy": "fast"})"));
     },
     "trim_invalid"},
    {"trim in fractional milliseconds",
     [] {
       // The ends are in order, 0.5 before 9, so the fraction is the one thing wrong: times have
       // to be JSON integers and are not rounded.
       return changed(directHandoff(), "/intent/selection/trim",
                      Json::parse(R"({"startMs": 0.5, "endMs": 9, "accuracy": "fast"})"));
     },
     "trim_invalid"},
    // Compatibility.
    {"recipe schema 3", [] { return changed(directHandoff(), "/intent/recipeCompatibility/recipeSchema", 3); },
     "recipe_compatibility_invalid"},
    {"analyzer version with a space",
     [] { return changed(directHandoff(), "/intent/recipeCompatibility/analyzerVersion", "2 4"); },
     "recipe_compatibility_invalid"},
    {"capability listed twice",
     [] {
       // A repeated capability refuses the hand-off; the duplicate is not quietly dropped.
       return changed(directHandoff(), "/intent/recipeCompatibility/requiredDownloaderCapabilities",
                      Json::array({"hls", "hls"}));
     },
     "recipe_compatibility_invalid"},
    {"direct recipe of schema 2",
     [] { return changed(directHandoff(), "/intent/recipeCompatibility/recipeSchema", 2); },
     "recipe_compatibility_invalid"},
    {"ytdlp recipe of schema 1", [] { return changed(ytdlpHandoff(), "/intent/recipeCompatibility/recipeSchema", 1); },
     "recipe_compatibility_invalid"},
    // Recipe shape and headers.
    {"recipe with an unknown key", [] { return changed(directHandoff(), "/recipe/cookies", "a=b"); },
     "recipe_shape_invalid"},
    {"recipe without mimeType", [] { return without(directHandoff(), "/recipe", "mimeType"); }, "recipe_shape_invalid"},
    {"a Cookie header",
     [] {
       // Cookie is not among the allowed names. The parser refuses the whole hand-off instead of
       // removing the header and going on.
       return changed(directHandoff(), "/recipe/headers", headers({{"Cookie", "sid=1"}}));
     },
     "recipe_headers_invalid"},
    {"Referer and referer",
     [] {
       // Two separate keys in JSON, but names are lower-cased when read, so both become referer
       // and collide. Choosing one of the values would depend on their order.
       return changed(directHandoff(), "/recipe/headers", headers({{"Referer", "https://a.test/"}, {"referer", "x"}}));
     },
     "recipe_headers_invalid"},
    {"all 19 allowed headers", [] { return changed(directHandoff(), "/recipe/headers", allowedHeaders()); },
     "accepted"},
    {"headers of exactly 16384 bytes",
     [] {
       // The 10 bytes of the name plus 16374 of the value make 16384, the inclusive limit. Quotes
       // and separators are not counted, or this row would be over it.
       return changed(directHandoff(), "/recipe/headers", headers({{"user-agent", std::string(16384 - 10, 'u')}}));
     },
     "accepted"},
    {"headers over 16384 bytes",
     [] {
       // Names and values add up to 6 + 8000 + 10 + 8370 = 16386, two over the limit. Each header
       // alone would fit, and the values alone make 16370, so this row needs both the sum over all
       // headers and the names in it.
       return changed(directHandoff(), "/recipe/headers",
                      headers({{"accept", std::string(8000, 'a')}, {"user-agent", std::string(8370, 'u')}}));
     },
     "recipe_headers_invalid"},
    {"header value with a line feed",
     [] {
       // A line feed ends a header line in HTTP/1.1, so this value would add a Set-Cookie line of
       // its own if it were sent as it stands.
       return changed(directHandoff(), "/recipe/headers", headers({{"accept", "a\nSet-Cookie: x"}}));
     },
     "recipe_headers_invalid"},
    {"empty header value",
     [] {
       // An empty value is an error here, unlike an empty pageUrl, which reads as no page.
       return changed(directHandoff(), "/recipe/headers", headers({{"accept", ""}}));
     },
     "recipe_headers_invalid"},
    {"numeric header value",
     [] {
       // dnt is an allowed name and "1" an accepted value, so the refusal is down to the JSON
       // type: numbers are not converted to text.
       return changed(directHandoff(), "/recipe/headers", headers({{"dnt", 1}}));
     },
     "recipe_headers_invalid"},
    {"unknown kind", [] { return changed(directHandoff(), "/recipe/kind", "torrent"); }, "recipe_invalid"},
    // Formats, texts and addresses.
    {"five audio formats", [] { return changed(ytdlpHandoff(), "/recipe/audioFormatIds", manyIds(5)); },
     "recipe_format_invalid"},
    {"direct recipe with a video format", [] { return changed(directHandoff(), "/recipe/videoFormatId", "18"); },
     "recipe_format_invalid"},
    {"audio MIME type that is no type", [] { return changed(resolvedHandoff(), "/recipe/audioMimeType", "audio"); },
     "recipe_invalid"},
    {"title of spaces only", [] { return changed(directHandoff(), "/recipe/title", "   "); }, "recipe_invalid"},
    {"title over 512 characters", [] { return changed(directHandoff(), "/recipe/title", std::string(513, 't')); },
     "recipe_invalid"},
    {"title of 512 non-ASCII characters",
     [] {
       std::string title;
       // Each round adds one character of two UTF-8 bytes, so the title has 512 characters in 1024
       // bytes. Its acceptance shows that the limit of 512 is not counted in bytes.
       for (int i = 0; i < 512; ++i) title += "\xC3\xA9";
       return changed(directHandoff(), "/recipe/title", title);
     },
     "accepted"},
    {"quality label with a line break", [] { return changed(directHandoff(), "/recipe/qualityLabel", "720p\n60"); },
     "recipe_invalid"},
    {"source with user info",
     [] { return changed(directHandoff(), "/recipe/sourceUrl", "https://user:pw@cdn.example.test/clip.mp4"); },
     "recipe_invalid"},
    {"source with an empty user part",
     [] { return changed(directHandoff(), "/recipe/sourceUrl", "https://@cdn.example.test/clip.mp4"); },
     "recipe_invalid"},
    {"source with a fragment",
     [] { return changed(directHandoff(), "/recipe/sourceUrl", "https://cdn.example.test/clip.mp4#t=3"); },
     "recipe_invalid"},
    {"source with an empty fragment",
     [] { return changed(directHandoff(), "/recipe/sourceUrl", "https://cdn.example.test/clip.mp4#"); },
     "recipe_invalid"},
    {"file source", [] { return changed(directHandoff(), "/recipe/sourceUrl", "file:///etc/passwd"); },
     "recipe_invalid"},
    {"javascript source", [] { return changed(directHandoff(), "/recipe/sourceUrl", "javascript:alert(1)"); },
     "recipe_invalid"},
    {"source without host", [] { return changed(directHandoff(), "/recipe/sourceUrl", "https:///clip.mp4"); },
     "recipe_invalid"},
    {"plain http source", [] { return changed(directHandoff(), "/recipe/sourceUrl", "http://cdn.example.test/c.mp4"); },
     "accepted"},
    {"empty page means none", [] { return changed(directHandoff(), "/recipe/pageUrl", ""); }, "accepted"},
    {"page with a fragment",
     [] { return changed(directHandoff(), "/recipe/pageUrl", "https://example.test/watch/1#comments"); },
     "recipe_page_invalid"},
    {"page over ftp", [] { return changed(directHandoff(), "/recipe/pageUrl", "ftp://example.test/"); },
     "recipe_page_invalid"},
    {"HLS recipe on a YouTube page",
     [] {
       Json handoff = changed(directHandoff(), "/recipe/kind", "hls");
       // The mobile host counts as YouTube too. Such a page calls for a ytdlp recipe, so an hls or
       // direct one that names it is refused even when its source address is fine.
       return changed(handoff, "/recipe/pageUrl", "https://m.youtube.com/watch?v=dQw4w9WgXcQ");
     },
     "recipe_invalid"},
    {"direct recipe on the short-link page",
     [] { return changed(directHandoff(), "/recipe/pageUrl", "https://youtu.be/dQw4w9WgXcQ"); }, "recipe_invalid"},
    // What each kind may carry.
    {"ytdlp recipe with a header",
     [] {
       // user-agent is on the allowed list, so it is the kind that rules it out: a ytdlp recipe
       // may carry no headers.
       return changed(ytdlpHandoff(), "/recipe/headers", headers({{"user-agent", "Mozilla/5.0"}}));
     },
     "recipe_headers_invalid"},
    {"ytdlp recipe over http",
     [] { return changed(ytdlpHandoff(), "/recipe/sourceUrl", "http://www.youtube.com/watch?v=dQw4w9WgXcQ"); },
     "recipe_invalid"},
    {"ytdlp recipe for another site",
     [] {
       Json handoff = changed(ytdlpHandoff(), "/recipe/sourceUrl", "https://video.example.test/v/1");
       // The page is cleared so that the host of the source is left as the sole cause. The
       // Instagram row below makes the same change and is accepted, which shows that a null page
       // is not what fails here.
       return changed(handoff, "/recipe/pageUrl", nullptr);
     },
     "recipe_invalid"},
    {"ytdlp recipe for an Instagram reel",
     [] {
       Json handoff = changed(ytdlpHandoff(), "/recipe/sourceUrl", "https://www.instagram.com/reel/Cabc123/");
       return changed(handoff, "/recipe/pageUrl", nullptr);
     },
     "accepted"},
    {"video pick without its video format", [] { return without(ytdlpHandoff(), "/recipe", "videoFormatId"); },
     "recipe_format_invalid"},
    {"chosen audio options but no audio format or language",
     [] { return without(ytdlpHandoff(), "/recipe", "audioFormatIds"); }, "recipe_format_invalid"},
    {"chosen audio options met by an audio language",
     [] { return changed(without(ytdlpHandoff(), "/recipe", "audioFormatIds"), "/recipe/audioLanguage", "en"); },
     "accepted"},
    {"ytdlp recipe with a codec", [] { return changed(ytdlpHandoff(), "/recipe/videoCodec", "avc1"); },
     "recipe_format_invalid"},
    {"resolved without the audio MIME type", [] { return without(resolvedHandoff(), "/recipe", "audioMimeType"); },
     "recipe_format_invalid"},
    {"resolved with two audio formats",
     [] {
       // The fixture has a single audio address, so the second format id has no stream to go with
       // it.
       return changed(resolvedHandoff(), "/recipe/audioFormatIds", Json::array({"a1", "a2"}));
     },
     "recipe_format_invalid"},
    {"resolved with an audio MIME type but no audio stream",
     [] { return without(without(resolvedHandoff(), "/recipe", "audioSourceUrls"), "/recipe", "audioFormatIds"); },
     "recipe_format_invalid"},
    {"resolved without a separate audio stream",
     [] {
       // Audio address, format id and MIME type leave together. Taking out the first two and
       // keeping the MIME type is the refused row above; with none of the three left, the recipe
       // stands for one stream without separate audio.
       Json handoff =
           without(without(without(resolvedHandoff(), "/recipe", "audioSourceUrls"), "/recipe", "audioFormatIds"),
                   "/recipe", "audioMimeType");
       return handoff;
     },
     "accepted"},
    {"resolved audio stream over ftp",
     [] { return changed(resolvedHandoff(), "/recipe/audioSourceUrls", Json::array({"ftp://media.example.test/a"})); },
     "recipe_format_invalid"},
    {"source MIME type with two slashes", [] { return changed(directHandoff(), "/recipe/mimeType", "video/mp4/x"); },
     "recipe_invalid"},
    {"null source MIME type", [] { return changed(directHandoff(), "/recipe/mimeType", nullptr); }, "accepted"},
    // The first broken rule speaks.
    {"broken selection and broken recipe",
     [] {
       Json handoff = changed(directHandoff(), "/intent/selection/container", "MP4");
       // Each fault alone has its own code in an earlier row, selection_policy_invalid and
       // recipe_headers_invalid. Together they give the first, because the selection is checked
       // before the recipe headers.
       return changed(handoff, "/recipe/headers", headers({{"Cookie", "sid=1"}}));
     },
     "selection_policy_invalid"},
};

TEST(BrowserDownloadEnvelopeTest, EachBadHandoffGetsItsCode) {
  for (const EnvelopeCase& item : kEnvelopeCases) {
    // EXPECT lets the remaining rows run after a failure, and the row name in the message tells
    // which one it was. The left side is a std::string, so the comparison is by content and not by
    // pointer.
    EXPECT_EQ(outcomeOf(item.handoff()), item.outcome) << item.name;
  }
}

// The table merely shows that these inputs are accepted; this test pins what they turn into. Both
// keys are present: a recipe that lacks mimeType altogether is refused.
TEST(BrowserDownloadEnvelopeTest, EmptyPageAndNullMimeTypeReadAsNone) {
  const BrowserDownloadEnvelope envelope =
      envelopeOf(changed(changed(directHandoff(), "/recipe/pageUrl", ""), "/recipe/mimeType", nullptr));
  EXPECT_EQ(envelope.recipe.pageUrl, std::nullopt);
  // The MIME type is a plain QString, so none is the empty string, where the page has an empty
  // optional. Qt treats null and empty strings as equal, so this check does not tell the two
  // apart.
  EXPECT_EQ(envelope.recipe.mimeType, QString());
}

}  // namespace
}  // namespace app::browser
