/*
 * Checks the JSON a capture script returns for a YouTube video page, rebuilds a small HTML page
 * from it and keeps that page per video id. recordJavaScriptResult takes off string encoding, then
 * reads compact text member by member or parses any other text in full; both ways apply the same
 * checks and end in syntheticPage. The result's own id, its page link and its player details must
 * name the same video, so a page is not filed under another id. forUrl finds a page by the id in a
 * link and also drops a stale one, so looking up changes the shared list too.
 */
#include "features/browser/services/youtube_webview_snapshot_service.h"

#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/utils/outside_json.h"
#include "features/browser/services/compact_json_text.h"

#include <nlohmann/json.hpp>

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <string_view>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;

// The page's text, refused when it nests deeper than the compact reading goes: a value that is
// kept is dumped, and dumping recurses once per level.
Json readPageJson(std::string_view text) { return core::readOutsideOrderedJson(text, nullptr, kCompactJsonMaxDepth); }

bool isValidVideoId(const QString& id) {
  static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z_-]{11}$"));
  return pattern.match(id).hasMatch();
}

// Web views hand results back JSON-encoded: up to two layers of string encoding are taken off.
// Points into `result`, or at `unwrapped` once a layer came off; the text is megabytes long.
const std::string* decodedResult(const Json& result, std::string& unwrapped) {
  if (!result.is_string()) return nullptr;
  const std::string* text = &result.get_ref<const std::string&>();
  // Text that starts with a brace leaves the loop at once. Text that starts with a quote is parsed
  // and its content takes its place, twice at most.
  for (int layer = 0; layer < 2; ++layer) {
    // Only a JSON string can unwrap to text; anything else keeps this layer unparsed.
    const std::size_t first = text->find_first_not_of(" \t\r\n");
    if (first == std::string::npos || (*text)[first] != '"') break;
    Json inner = readPageJson(*text);
    // A failed parse keeps the text of the layer before, and the later checks decide whether it is
    // usable.
    if (inner.is_discarded() || !inner.is_string()) break;
    // On the second round text already points at unwrapped; overwriting it is fine because inner
    // holds its own parsed copy.
    unwrapped = std::move(inner.get_ref<std::string&>());
    text = &unwrapped;
  }
  if (text->empty()) return nullptr;
  return text;
}

bool nonEmptyList(const Json& map, const char* key) {
  const auto found = map.find(key);
  return found != map.end() && found->is_array() && !found->empty();
}

bool nonEmptyText(const Json& map, const char* key) {
  const auto found = map.find(key);
  return found != map.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

// Any one source is enough: empty format lists with a non-empty hlsManifestUrl still pass.
bool hasPlayableStreamingData(const Json& streaming) {
  return nonEmptyList(streaming, "formats") || nonEmptyList(streaming, "adaptiveFormats") ||
         nonEmptyText(streaming, "hlsManifestUrl") || nonEmptyText(streaming, "dashManifestUrl");
}

}  // namespace

YouTubeWebViewSnapshotService::YouTubeWebViewSnapshotService(std::function<QDateTime()> clock, std::chrono::seconds freshness)
    : clock_(std::move(clock)), freshness_(freshness) {}

QDateTime YouTubeWebViewSnapshotService::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

QString YouTubeWebViewSnapshotService::captureScript() {
  // The resource is read once per process. A failed open is remembered as well, so the script then
  // stays empty on later calls.
  static const QString script = [] {
    QFile file(QStringLiteral(":/browser/youtube_snapshot_capture.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }();
  return script;
}

std::optional<QString> YouTubeWebViewSnapshotService::videoIdFromUrl(const QString& url) {
  const std::optional<core::Uri> uri = core::Uri::parse(url);
  if (!uri || uri->scheme() != u"https") return std::nullopt;
  const QString host = uri->host().toLower();
  // The dot in the suffix matters: "m.youtube.com" passes, "notyoutube.com" does not.
  if (host != u"youtube.com" && !host.endsWith(QLatin1String(".youtube.com"))) return std::nullopt;
  QString path = uri->path();
  if (!path.startsWith(u'/')) return std::nullopt;
  // Empty segments are kept, so "/watch/" gives two segments and is not taken as a watch page,
  // while further segments after a shorts or live id are ignored.
  const QStringList segments = path.mid(1).split(u'/');
  std::optional<QString> id;
  if (segments.size() == 1 && segments.first() == u"watch") {
    id = core::queryValue(core::SafeUriQuery(*uri).safeQueryParameters(), u"v");
  } else if (segments.size() >= 2 && (segments.first() == u"shorts" || segments.first() == u"live")) {
    id = segments.at(1);
  }
  if (!id || !isValidVideoId(*id)) return std::nullopt;
  return id;
}

namespace {

// Appends `text` with every "</" written "<\/".
void appendScriptSafe(std::string& out, std::string_view text) {
  // An HTML parser ends a script element at "</script" even inside a string literal. Escaping the
  // slash prevents that and keeps the value, since "\/" reads as "/" in JSON and JavaScript:
  // "a</b" becomes "a<\/b".
  std::size_t from = 0;
  for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", from)) {
    out.append(text, from, at - from);
    out.append("<\\/");
    from = at + 2;
  }
  out.append(text, from, std::string_view::npos);
}

// The synthetic watch page around the members' compact JSON texts.
std::string syntheticPage(std::string_view config, std::string_view initial, std::string_view player) {
  // The head stops inside the call to ytcfg.set, so the config has to be the very next thing
  // appended, followed by the closing bracket.
  static constexpr std::string_view head =
      "<!doctype html><html><head><script>var ytcfg={data_:{},set:function(o){Object.assign(this.data_,o)},"
      "get:function(k){return this.data_[k]}};ytcfg.set(";
  std::string page;
  // The 192 spare bytes cover the fixed text after the head and some added backslashes; with more
  // of them the string simply grows.
  page.reserve(head.size() + config.size() + initial.size() + player.size() + 192);
  page.append(head);
  appendScriptSafe(page, config);
  page += ");";
  // Without initial data the variable is not declared at all, rather than set to an empty object.
  if (!initial.empty()) {
    page += "var ytInitialData=";
    appendScriptSafe(page, initial);
    page += ';';
  }
  page += "</script></head><body><script>var ytInitialPlayerResponse=";
  appendScriptSafe(page, player);
  page += ";</script></body></html>";
  return page;
}

struct Capture {
  QString videoId;
  std::string html;
};

// Compared as a double, so 1 and 1.0 both pass; the string "1" does not.
bool isVersionOne(const Json& version) { return version.is_number() && version.get<double>() == 1.0; }

// The result's checks on the parsed value; none when it is refused.
std::optional<Capture> captureFromValue(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto version = value.find("version");
  if (version == value.end() || !isVersionOne(*version)) return std::nullopt;
  const auto idMember = value.find("videoId");
  if (idMember == value.end() || !idMember->is_string()) return std::nullopt;
  const QString videoId = QString::fromStdString(idMember->get<std::string>());
  if (!isValidVideoId(videoId)) return std::nullopt;
  const auto page = value.find("pageUrl");
  // A link that yields no id compares unequal to videoId, so this one comparison also refuses
  // unusable links.
  if (page == value.end() || !page->is_string() ||
      YouTubeWebViewSnapshotService::videoIdFromUrl(QString::fromStdString(page->get<std::string>())) != videoId) {
    return std::nullopt;
  }
  const auto player = value.find("playerResponse");
  if (player == value.end() || !player->is_object()) return std::nullopt;
  const auto details = player->find("videoDetails");
  if (details == player->end() || !details->is_object()) return std::nullopt;
  const auto detailsId = details->find("videoId");
  if (detailsId == details->end() || !detailsId->is_string() || QString::fromStdString(detailsId->get<std::string>()) != videoId) {
    return std::nullopt;
  }
  const auto streaming = player->find("streamingData");
  if (streaming == player->end() || !streaming->is_object() || !hasPlayableStreamingData(*streaming)) return std::nullopt;
  const auto config = value.find("ytcfg");
  if (config == value.end() || !config->is_object()) return std::nullopt;
  const auto initial = value.find("initialData");
  // Missing, null and object are all accepted; any other kind, such as an array, refuses the whole
  // capture.
  if (initial != value.end() && !initial->is_null() && !initial->is_object()) return std::nullopt;
  const bool withInitial = initial != value.end() && initial->is_object() && !initial->empty();
  return Capture{videoId, syntheticPage(config->dump(), withInitial ? initial->dump() : std::string(), player->dump())};
}

const CompactJsonMember* member(const std::vector<CompactJsonMember>& members, std::string_view key) {
  const auto found = std::find_if(members.begin(), members.end(), [key](const CompactJsonMember& m) { return m.key == key; });
  return found == members.end() ? nullptr : &*found;
}

// A missing member becomes a discarded value, for which is_string, is_object and is_number are all
// false, so callers need no separate null check.
Json parsedMember(const CompactJsonMember* found) {
  return found ? readPageJson(found->value) : Json(Json::value_t::discarded);
}

// Looks at the first character only, which is enough for text already accepted as compact JSON;
// the value must not be empty.
bool isObjectText(const CompactJsonMember* found) { return found && found->value.front() == '{'; }

// The same checks on a result already in the compact form: the small members are parsed, the
// large ones are copied as they stand, which is what dumping them would give.
std::optional<Capture> captureFromCompactMembers(const std::vector<CompactJsonMember>& members) {
  // These checks have to stay in step with captureFromValue. If only one of the two changes,
  // whether a result is accepted would depend on how its text is spaced.
  if (!isVersionOne(parsedMember(member(members, "version")))) return std::nullopt;
  const Json id = parsedMember(member(members, "videoId"));
  if (!id.is_string()) return std::nullopt;
  const QString videoId = QString::fromStdString(id.get_ref<const std::string&>());
  if (!isValidVideoId(videoId)) return std::nullopt;
  const Json page = parsedMember(member(members, "pageUrl"));
  if (!page.is_string() ||
      YouTubeWebViewSnapshotService::videoIdFromUrl(QString::fromStdString(page.get_ref<const std::string&>())) != videoId) {
    return std::nullopt;
  }
  const CompactJsonMember* player = member(members, "playerResponse");
  if (!isObjectText(player)) return std::nullopt;
  // A part of a compact text is compact itself.
  const std::optional<std::vector<CompactJsonMember>> playerMembers = compactJsonObjectMembers(player->value);
  if (!playerMembers) return std::nullopt;
  // Only the details and streaming members of the player response are parsed; the rest is copied
  // into the page without building values.
  const Json details = parsedMember(member(*playerMembers, "videoDetails"));
  if (!details.is_object()) return std::nullopt;
  const auto detailsId = details.find("videoId");
  if (detailsId == details.end() || !detailsId->is_string() || QString::fromStdString(detailsId->get<std::string>()) != videoId) {
    return std::nullopt;
  }
  const Json streaming = parsedMember(member(*playerMembers, "streamingData"));
  if (!streaming.is_object() || !hasPlayableStreamingData(streaming)) return std::nullopt;
  const CompactJsonMember* config = member(members, "ytcfg");
  if (!isObjectText(config)) return std::nullopt;
  const CompactJsonMember* initial = member(members, "initialData");
  if (initial && initial->value != "null" && !isObjectText(initial)) return std::nullopt;
  // Compact text has no inner spaces, so an empty object is exactly "{}" and is treated like
  // missing data.
  const bool withInitial = initial && isObjectText(initial) && initial->value != "{}";
  return Capture{videoId, syntheticPage(config->value, withInitial ? initial->value : std::string_view(), player->value)};
}

}  // namespace

QString YouTubeWebViewSnapshotService::scriptSafeJson(const Json& value) {
  std::string out;
  appendScriptSafe(out, value.dump());
  return QString::fromStdString(out);
}

bool YouTubeWebViewSnapshotService::recordJavaScriptResult(const Json& result) {
  std::string unwrapped;
  const std::string* text = decodedResult(result, unwrapped);
  // The size is counted in bytes after unwrapping, so the escapes of the outer layers do not count
  // towards the limit.
  if (!text || qsizetype(text->size()) > kMaxResultBytes) return false;
  // The page's JSON.stringify writes the compact form, read without building the values; any
  // other text is parsed.
  std::optional<Capture> capture;
  // Compact text that fails a check is refused for good; the full parse is for text that is not a
  // compact object, not a second try.
  if (const std::optional<std::vector<CompactJsonMember>> members = compactJsonObjectMembers(*text)) {
    capture = captureFromCompactMembers(*members);
  } else {
    const Json value = readPageJson(*text);
    if (!value.is_discarded()) capture = captureFromValue(value);
  }
  if (!capture) return false;
  const QString html = QString::fromStdString(capture->html);
  const QString videoId = capture->videoId;

  // Removing before appending moves a video captured again to the end, so the front is the one
  // recorded longest ago and goes first. With a limit of two, recording A, B, A, C leaves A and C.
  snapshots_.removeIf([&](const YouTubeWebViewSnapshot& snapshot) { return snapshot.videoId == videoId; });
  snapshots_.append(YouTubeWebViewSnapshot{videoId, html, now()});
  while (snapshots_.size() > kMaxSnapshots) snapshots_.removeFirst();
  return true;
}

std::optional<YouTubeWebViewSnapshot> YouTubeWebViewSnapshotService::forUrl(const QString& url) {
  const std::optional<QString> id = videoIdFromUrl(url);
  if (!id) return std::nullopt;
  // Recording keeps at most one entry per id, so the first match settles the lookup.
  for (qsizetype n = 0; n < snapshots_.size(); ++n) {
    if (snapshots_.at(n).videoId != *id) continue;
    // secsTo drops fractions: with a freshness of 60 seconds, an age of 60.9 seconds still counts
    // as 60 and passes.
    if (snapshots_.at(n).capturedAt.secsTo(now()) <= freshness_.count()) return snapshots_.at(n);
    // Removing shifts the later entries, which does no harm because the loop is left right after.
    snapshots_.removeAt(n);
    return std::nullopt;
  }
  return std::nullopt;
}

bool YouTubeWebViewSnapshotService::capturedWithin(const QString& url) {
  // Going through forUrl means a snapshot past its freshness is dropped and never counts as
  // recent, whatever kRecentCapture is.
  const std::optional<YouTubeWebViewSnapshot> snapshot = forUrl(url);
  // Compared in milliseconds and strictly, so an age of exactly kRecentCapture is no longer
  // recent.
  return snapshot && snapshot->capturedAt.msecsTo(now()) < std::chrono::milliseconds(kRecentCapture).count();
}

}  // namespace app::browser
