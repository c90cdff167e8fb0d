/*
 * Turns the JSON of a download request into a typed envelope, or into a failure that carries the
 * code of the first broken rule. fromJson calls parse, which runs its numbered checks in a fixed
 * order; the helpers receive the code to report and throw it as a Refusal. The order has two
 * effects: it decides which code is reported when several things are wrong, and it proves shapes
 * before members are read. The recipe kind, read midway, decides near the end which other recipe
 * members may be present. A refusal leaves no partly filled envelope behind.
 */
#include "features/browser/domain/entities/browser_download_envelope.h"

#include "core/database/database_errors.h"
#include "core/links/uri.h"
#include "core/platform/platform_hosts.h"

#include <nlohmann/json.hpp>

#include <array>
#include <initializer_list>
#include <string_view>

namespace app::browser {

namespace {
namespace envelope_checks {

using Json = nlohmann::ordered_json;

// Thrown inside the parser only; fromJson turns it into the failure value.
struct Refusal {
  // Holds a pointer without owning it, so codes must be string literals, which outlive the throw.
  const char* code;
};

// Being marked as never returning lets enumValue end in a call to it without a return value.
[[noreturn]] void refuse(const char* code) { throw Refusal{code}; }
void require(bool condition, const char* code) {
  if (!condition) refuse(code);
}

// Code points of UTF-8 text (the parser only ever holds valid UTF-8).
qsizetype characters(std::string_view text) {
  qsizetype count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: é is the two bytes C3 A9
  // and counts once. An emoji also counts once, though it takes two units in a QString.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Written out because std::isalnum depends on the locale and is undefined for negative char
// values, which the bytes of non-ASCII text can be.
bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A first character that is a letter or digit, then any of those and `more`.
bool isWord(std::string_view text, std::string_view more) {
  // Empty text fails here, so front() is never called on it. With "._-" as extras, "h.264" passes
  // and "-h264" does not.
  if (text.empty() || !isAlnum(text.front())) return false;
  for (const char c : text.substr(1)) {
    if (!isAlnum(c) && more.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The reference points into the JSON value and is valid as long as that value lives unchanged.
const std::string& text(const Json& value, const char* code) {
  require(value.is_string(), code);
  return value.get_ref<const std::string&>();
}

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A missing key and an explicit null mean the same for optional members.
bool isAbsent(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null();
}

// Gives a shared null for a missing key, because operator[] on a const JSON object has undefined
// behaviour when the key is absent. The static makes the returned reference outlast the call.
const Json& member(const Json& object, const char* key) {
  static const Json null;
  const auto found = object.find(key);
  return found == object.end() ? null : *found;
}

// Refuses unknown keys by counting: with "intent", "recipe" and one extra key the size is 3 but
// just 2 are known. A name must not stand in both lists, or it would be counted twice.
void exactKeys(const Json& object, std::initializer_list<std::string_view> required,
               std::initializer_list<std::string_view> optional, const char* code) {
  require(object.is_object(), code);
  std::size_t present = 0;
  for (const std::string_view key : required) {
    require(object.contains(key), code);
    ++present;
  }
  for (const std::string_view key : optional) {
    if (object.contains(key)) ++present;
  }
  require(object.size() == present, code);
}

// The index of the name becomes the enum value, so the table must list the names in the order of
// the enum.
template <typename E, std::size_t N>
E enumValue(const std::array<std::string_view, N>& names, const Json& value, const char* code) {
  const std::string& given = text(value, code);
  for (std::size_t i = 0; i < N; ++i) {
    if (given == names[i]) return static_cast<E>(i);
  }
  refuse(code);
}

// A JSON integer: 1.0 and 1e0 are numbers written as fractions and are refused.
qint64 integer(const Json& value, qint64 min, qint64 max, const char* code) {
  require(value.is_number_integer(), code);
  // Unsigned values are compared before the cast, since one above the signed 64-bit range would
  // turn negative. The cast of max relies on callers passing a limit that is not negative.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    require(number <= static_cast<std::uint64_t>(max) && static_cast<qint64>(number) >= min, code);
    return static_cast<qint64>(number);
  }
  const auto number = value.get<std::int64_t>();
  require(number >= min && number <= max, code);
  return number;
}

QString opaqueId(const Json& value, std::string_view prefix, const char* code = "intent_identity_invalid") {
  const std::string& given = text(value, code);
  const std::string_view id(given);
  // The length is tested first, which keeps the index of the underscore in range. For the prefix
  // "intent" the total is 6 + 1 + 24 = 31 characters.
  require(id.size() == prefix.size() + 1 + 24 && id.substr(0, prefix.size()) == prefix && id[prefix.size()] == '_',
          code);
  for (const char c : id.substr(prefix.size() + 1)) require(isLowerHex(c), code);
  return qtext(id);
}

QString token(const Json& value, qsizetype maxLength, const char* code) {
  const std::string& given = text(value, code);
  // Tokens are ASCII, so bytes are characters.
  require(!given.empty() && static_cast<qsizetype>(given.size()) <= maxLength && isWord(given, "._-"), code);
  return qtext(given);
}

// Null means not given. An empty string is refused, because token needs at least one character.
std::optional<QString> optionalToken(const Json& value, const char* code) {
  if (value.is_null()) return std::nullopt;
  return token(value, 80, code);
}

QStringList tokenList(const Json& value, std::size_t maxEntries, qsizetype maxLength, const char* code) {
  require(value.is_array() && value.size() <= maxEntries, code);
  QStringList tokens;
  for (const Json& entry : value) {
    QString next = token(entry, maxLength, code);
    // A repeated entry refuses the whole list instead of being dropped.
    require(!tokens.contains(next), code);
    tokens.append(std::move(next));
  }
  return tokens;
}

// http or https, a host, no user information, no fragment (also not an empty one).
QString webUri(const Json& value, qsizetype maxLength, const char* code) {
  const std::string& given = text(value, code);
  // The limit counts characters, so an address with non-ASCII text may take more bytes than
  // maxLength.
  const qsizetype length = characters(given);
  require(length >= 1 && length <= maxLength, code);
  const QString uriText = qtext(given);
  const std::optional<core::Uri> uri = core::Uri::parse(uriText);
  require(uri.has_value() && (uri->scheme() == QLatin1String("http") || uri->scheme() == QLatin1String("https")), code);
  require(uri->hasAuthority() && !uri->host().isEmpty() && uri->userInfo().isEmpty() && !uri->hasFragment(), code);
  // An empty user part ("https://@host/") is user information as well.
  const qsizetype authority = uriText.indexOf(QLatin1String("://")) + 3;
  qsizetype end = authority;
  while (end < uriText.size() && uriText.at(end) != u'/' && uriText.at(end) != u'?' && uriText.at(end) != u'#') ++end;
  require(!QStringView(uriText).mid(authority, end - authority).contains(u'@'), code);
  // Returns the text as received, not a form rebuilt from the parsed parts.
  return uriText;
}

// Trimming comes before the checks: "  Clip" plus a newline gives "Clip", while a newline between
// words is refused. Text made of blanks alone is refused as too short, not read as absent.
std::optional<QString> boundedText(const Json& value, qsizetype maxLength, const char* code) {
  if (value.is_null()) return std::nullopt;
  const QString trimmed = qtext(text(value, code)).trimmed();
  const std::string utf8 = trimmed.toStdString();
  const qsizetype length = characters(utf8);
  require(length >= 1 && length <= maxLength, code);
  require(!trimmed.contains(u'\r') && !trimmed.contains(u'\n') && !trimmed.contains(QChar(u'\0')), code);
  return trimmed;
}

bool isMimeHalf(std::string_view half) { return half.size() <= 63 && isWord(half, "!#$&^_.+-"); }

// Null and the empty string both give an empty result. Parameters are refused: "text/html;
// charset=utf-8" fails on the semicolon.
QString mimeType(const Json& value, const char* code) {
  if (value.is_null()) return QString();
  const std::string& given = text(value, code);
  if (given.empty()) return QString();
  require(given.size() <= 128, code);
  const std::string_view type(given);
  const std::size_t slash = type.find('/');
  // The split is at the first slash; a second one lands in the right half, where it is not an
  // accepted character.
  require(slash != std::string_view::npos && isMimeHalf(type.substr(0, slash)) && isMimeHalf(type.substr(slash + 1)),
          code);
  return qtext(type);
}

// Lower case, because the host comparisons built on this expect it. An address that does not parse
// gives an empty host.
QString hostOf(const QString& uriText) {
  const std::optional<core::Uri> uri = core::Uri::parse(uriText);
  return uri ? uri->host().toLower() : QString();
}

bool isYoutubeHost(const QString& host) {
  // The short host has to match exactly, while the main one goes through the domain match.
  return core::hostMatchesDomain(host, core::PlatformHosts::youTube) || host == core::PlatformHosts::youTubeShort;
}

bool isBrowserYtDlpHost(const QString& host) {
  return isYoutubeHost(host) || core::hostMatchesDomain(host, core::PlatformHosts::instagram) ||
         core::hostMatchesDomain(host, core::PlatformHosts::facebook);
}

// Names must be in lower case, as safeHeaders lowers the given name before comparing. A header
// outside the list, such as cookie or authorization, refuses the recipe and is not silently left
// out.
constexpr std::array<std::string_view, 19> kAllowedHeaders{"accept",
                                                           "accept-language",
                                                           "cache-control",
                                                           "content-type",
                                                           "dnt",
                                                           "origin",
                                                           "pragma",
                                                           "priority",
                                                           "referer",
                                                           "sec-ch-ua",
                                                           "sec-ch-ua-mobile",
                                                           "sec-ch-ua-platform",
                                                           "sec-fetch-dest",
                                                           "sec-fetch-mode",
                                                           "sec-fetch-site",
                                                           "sec-fetch-user",
                                                           "upgrade-insecure-requests",
                                                           "user-agent",
                                                           "x-requested-with"};

QList<QPair<QString, QString>> safeHeaders(const Json& value) {
  constexpr const char* code = "recipe_headers_invalid";
  QList<QPair<QString, QString>> headers;
  if (value.is_null()) return headers;
  require(value.is_object() && value.size() <= 32, code);
  qint64 total = 0;
  for (const auto& [name, content] : value.items()) {
    std::string lower = name;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    bool allowed = false;
    for (const std::string_view known : kAllowedHeaders) allowed = allowed || known == lower;
    require(allowed, code);
    const QString headerName = qtext(lower);
    // "Referer" and "referer" are two keys in JSON but one header after lowering, so the second is
    // refused.
    for (const auto& taken : headers) require(taken.first != headerName, code);
    const std::string& headerValue = text(content, code);
    require(!headerValue.empty() && static_cast<qint64>(headerValue.size()) <= BrowserDownloadEnvelope::kMaxHeaderBytes,
            code);
    // The length 3 is given because the literal holds a NUL, at which a plain C string would end.
    // A line break inside a value would start a new header line.
    require(headerValue.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos, code);
    // Names and values count together against the same limit that bounds a single value, so many
    // small headers can exceed it too.
    total += static_cast<qint64>(lower.size() + headerValue.size());
    require(total <= BrowserDownloadEnvelope::kMaxHeaderBytes, code);
    headers.append({headerName, qtext(headerValue)});
  }
  return headers;
}

constexpr std::array<std::string_view, 2> kModes{"video", "audio"};
constexpr std::array<std::string_view, 2> kOperations{"remux", "transcode"};
constexpr std::array<std::string_view, 2> kAccuracies{"fast", "exact"};
// Read in both directions: enumValue turns a name into a kind, and browserRecipeKindName turns a
// kind back into its name.
constexpr std::array<std::string_view, 6> kKinds{"direct", "hls", "dash", "f4m", "ytdlp", "resolved"};
constexpr std::array<std::string_view, 5> kContainers{"mp4", "mkv", "webm", "mp3", "m4a"};

BrowserDownloadEnvelope parse(const Json& map, std::optional<qint64> encodedBytes, qint64 handoffVersion) {
  BrowserDownloadEnvelope envelope;
  envelope.handoffVersion = handoffVersion;

  // 1. Size.
  qint64 size = 0;
  if (encodedBytes) {
    // A size given by the caller is used as it is; otherwise the JSON is written out again to
    // measure it.
    size = *encodedBytes;
  } else {
    try {
      size = static_cast<qint64>(map.dump().size());
    } catch (const nlohmann::json::exception&) {
      // Text that is not UTF-8 has no size as JSON.
      refuse("envelope_size_invalid");
    }
  }
  // A given size of zero or less is refused here too.
  require(size >= 1 && size <= BrowserDownloadEnvelope::kMaxEncodedBytes, "envelope_size_invalid");

  // 2, 3. Shapes.
  exactKeys(map, {"intent", "recipe"}, {}, "envelope_shape_invalid");
  const Json& intent = map["intent"];
  // Proves that all members are there, which the operator[] reads below depend on.
  exactKeys(intent,
            {"schemaVersion", "type", "intentId", "analysisId", "candidateId", "catalogRevision", "selection",
             "recipeCompatibility", "userGestureId"},
            {}, "intent_shape_invalid");

  // 4. Identity. The schema version only has to equal 1, so 1.0 passes.
  constexpr const char* identity = "intent_identity_invalid";
  const Json& schemaVersion = intent["schemaVersion"];
  require(schemaVersion.is_number() && schemaVersion.get<double>() == 1.0, identity);
  require(intent["type"].is_string() && intent["type"].get_ref<const std::string&>() == "DownloadIntent", identity);
  envelope.intentId = opaqueId(intent["intentId"], "intent");
  envelope.analysisId = opaqueId(intent["analysisId"], "analysis");
  // This id, the gesture id and the catalogue revision are checked for form but not stored in the
  // envelope.
  opaqueId(intent["candidateId"], "candidate");
  opaqueId(intent["userGestureId"], "gesture");
  integer(intent["catalogRevision"], 1, 1000000, identity);

  // 5, 6. Selection.
  const Json& selection = intent["selection"];
  exactKeys(selection, {"mode", "audioOptionIds", "container", "operation", "trim"},
            {"videoOptionId", "targetVideoCodec", "targetAudioCodec"}, "selection_shape_invalid");
  constexpr const char* policy = "selection_policy_invalid";
  BrowserDownloadSelection& chosen = envelope.selection;
  chosen.mode = enumValue<BrowserSelectionMode>(kModes, selection["mode"], policy);
  // Audio mode must not name a video option. In video mode member gives null for a missing one,
  // which opaqueId refuses, so there it is required.
  if (chosen.mode == BrowserSelectionMode::audio) {
    require(isAbsent(selection, "videoOptionId"), policy);
  } else {
    opaqueId(member(selection, "videoOptionId"), "opt", policy);
  }
  // Stored as text. The next line compares it with the accepted containers and discards the index,
  // since there is no enum for them.
  chosen.container = token(selection["container"], 16, policy);
  enumValue<int>(kContainers, selection["container"], policy);
  chosen.operation = enumValue<BrowserDownloadOperation>(kOperations, selection["operation"], policy);
  chosen.targetVideoCodec = optionalToken(member(selection, "targetVideoCodec"), policy);
  chosen.targetAudioCodec = optionalToken(member(selection, "targetAudioCodec"), policy);

  // 7. Audio options: checked, then only their presence counts.
  const bool audioOptionsChosen = !tokenList(selection["audioOptionIds"], 16, 80, "audio_options_invalid").isEmpty();

  // 8. Trim.
  const Json& trim = selection["trim"];
  // The key has to be present, but a null value means no trimming.
  if (!trim.is_null()) {
    constexpr const char* trimCode = "trim_invalid";
    exactKeys(trim, {"startMs", "endMs", "accuracy"}, {}, trimCode);
    BrowserDownloadTrim range;
    // The upper bound is seven days in milliseconds: 7 * 24 * 3600 * 1000 = 604800000.
    range.startMs = integer(trim["startMs"], 0, 604800000, trimCode);
    range.endMs = integer(trim["endMs"], 1, 604800000, trimCode);
    // Start and end must differ, so 5000 to 5000 is refused as an empty range.
    require(range.startMs < range.endMs, trimCode);
    range.accuracy = enumValue<BrowserTrimAccuracy>(kAccuracies, trim["accuracy"], trimCode);
    chosen.trim = range;
  }

  // 9. Compatibility.
  constexpr const char* compatibility = "recipe_compatibility_invalid";
  const Json& compat = intent["recipeCompatibility"];
  exactKeys(compat, {"recipeSchema", "analyzerId", "analyzerVersion", "requiredDownloaderCapabilities"}, {},
            compatibility);
  // Either schema passes here; step 19 requires the one that fits the recipe kind.
  const qint64 recipeSchema = integer(compat["recipeSchema"], 1, 2, compatibility);
  token(compat["analyzerId"], 128, compatibility);
  const std::string& analyzerVersion = text(compat["analyzerVersion"], compatibility);
  require(analyzerVersion.size() <= 64 && isWord(analyzerVersion, ".+-"), compatibility);
  envelope.requiredDownloaderCapabilities = tokenList(compat["requiredDownloaderCapabilities"], 32, 128, compatibility);

  // 10, 11, 12. Recipe shape, headers, kind.
  const Json& recipe = map["recipe"];
  // mimeType is a required key although its value may be null or empty; the optional members may
  // be left out altogether.
  exactKeys(recipe, {"kind", "sourceUrl", "mimeType"},
            {"pageUrl", "headers", "videoFormatId", "audioFormatIds", "audioSourceUrls", "audioLanguage", "videoCodec",
             "audioCodec", "audioMimeType", "title", "qualityLabel"},
            "recipe_shape_invalid");
  BrowserDownloadRecipe& how = envelope.recipe;
  // Read before the kind, so a recipe with both a bad header and a bad kind reports the header.
  how.headers = safeHeaders(member(recipe, "headers"));
  constexpr const char* invalid = "recipe_invalid";
  how.kind = enumValue<BrowserRecipeKind>(kKinds, recipe["kind"], invalid);

  // 13. Format members.
  constexpr const char* format = "recipe_format_invalid";
  how.videoFormatId = optionalToken(member(recipe, "videoFormatId"), format);
  if (const Json& ids = member(recipe, "audioFormatIds"); !ids.is_null())
    how.audioFormatIds = tokenList(ids, 4, 80, format);
  how.audioLanguage = optionalToken(member(recipe, "audioLanguage"), format);
  if (const Json& urls = member(recipe, "audioSourceUrls"); !urls.is_null()) {
    require(urls.is_array() && urls.size() <= 4, format);
    for (const Json& entry : urls) {
      QString next = webUri(entry, 16384, format);
      // Compared as text, so two spellings of one address count as different.
      require(!how.audioSourceUrls.contains(next), format);
      how.audioSourceUrls.append(std::move(next));
    }
  }
  how.videoCodec = optionalToken(member(recipe, "videoCodec"), format);
  how.audioCodec = optionalToken(member(recipe, "audioCodec"), format);

  // 14 to 17. Texts and addresses.
  if (const Json& audioMime = member(recipe, "audioMimeType"); !audioMime.is_null()) {
    // Set even when the text is empty, because mimeType accepts that. Step 19 looks at presence
    // and not at content, so an empty string counts as given.
    how.audioMimeType = mimeType(audioMime, invalid);
  }
  how.title = boundedText(member(recipe, "title"), 512, invalid);
  how.qualityLabel = boundedText(member(recipe, "qualityLabel"), 80, invalid);
  how.sourceUrl = webUri(recipe["sourceUrl"], 16384, invalid);
  const Json& page = member(recipe, "pageUrl");
  // An empty string is treated like a missing page address and does not reach webUri, which would
  // refuse it.
  if (!page.is_null() && !(page.is_string() && page.get_ref<const std::string&>().empty())) {
    how.pageUrl = webUri(page, 8192, "recipe_page_invalid");
  }

  // 18. A YouTube page is only fetched through yt-dlp.
  const bool throughYtDlp = how.kind == BrowserRecipeKind::ytdlp || how.kind == BrowserRecipeKind::resolved;
  // Direct, HLS, DASH and F4M recipes are refused when the page is on a YouTube host. The page
  // address decides here, not the source address.
  if (how.pageUrl && isYoutubeHost(hostOf(*how.pageUrl))) require(throughYtDlp, invalid);

  // 19. What each kind may carry.
  if (throughYtDlp || how.kind == BrowserRecipeKind::dash) {
    // The yt-dlp, resolved and DASH kinds belong to schema 2; direct, HLS and F4M belong to schema
    // 1 in the branch below.
    require(recipeSchema == 2, compatibility);
    if (how.kind == BrowserRecipeKind::ytdlp) {
      // A yt-dlp recipe may not carry even headers from the allowed list.
      require(how.headers.isEmpty(), "recipe_headers_invalid");
      const std::optional<core::Uri> source = core::Uri::parse(how.sourceUrl);
      require(source && source->scheme() == QLatin1String("https") && isBrowserYtDlpHost(source->host().toLower()),
              invalid);
    }
    if (chosen.mode == BrowserSelectionMode::audio) {
      // An audio recipe needs at least one audio format and must not name a video format.
      require(!how.videoFormatId && !how.audioFormatIds.isEmpty(), format);
    } else {
      require(how.videoFormatId.has_value(), format);
      // If the user's selection named audio options, the recipe has to say which audio to take, by
      // format or by language. Without such a choice both may be missing.
      if (audioOptionsChosen) require(!how.audioFormatIds.isEmpty() || how.audioLanguage.has_value(), format);
    }
    if (how.kind != BrowserRecipeKind::resolved) {
      // Separate audio addresses, codecs and an audio type are left to the resolved kind.
      require(how.audioSourceUrls.isEmpty() && !how.videoCodec && !how.audioCodec && !how.audioMimeType, format);
    } else {
      require(how.audioSourceUrls.size() <= 1, format);
      // A separate audio address needs exactly one audio format id, so that it is clear which
      // format it belongs to.
      if (how.audioSourceUrls.size() == 1) require(how.audioFormatIds.size() == 1, format);
      // Audio address and audio type come together or not at all.
      require(how.audioMimeType.has_value() == !how.audioSourceUrls.isEmpty(), format);
    }
  } else {
    require(recipeSchema == 1, compatibility);
    // These kinds are described by the source address alone, so any format member refuses them.
    require(!how.videoFormatId && !how.audioLanguage && !how.videoCodec && !how.audioCodec && !how.audioMimeType &&
                how.audioFormatIds.isEmpty() && how.audioSourceUrls.isEmpty(),
            format);
  }

  // 20. The source's own type.
  how.mimeType = mimeType(recipe["mimeType"], invalid);
  return envelope;
}

}  // namespace envelope_checks
}  // namespace

QString browserRecipeKindName(BrowserRecipeKind kind) {
  // at() throws on a value outside the table instead of reading past its end.
  const std::string_view name = envelope_checks::kKinds.at(static_cast<std::size_t>(kind));
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// The comparison is case-sensitive and parse stores names in lower case, so asking for "Referer"
// finds nothing where "referer" does.
std::optional<QString> BrowserDownloadRecipe::header(const QString& lowerCaseName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerCaseName) return value;
  }
  return std::nullopt;
}

core::Result<BrowserDownloadEnvelope> BrowserDownloadEnvelope::fromJson(const nlohmann::ordered_json& map,
                                                                        std::optional<qint64> encodedBytes,
                                                                        qint64 handoffVersion) {
  using R = core::Result<BrowserDownloadEnvelope>;
  // Catches Refusal alone; an exception of another type passes on to the caller.
  try {
    return R::success(envelope_checks::parse(map, encodedBytes, handoffVersion));
  } catch (const envelope_checks::Refusal& refusal) {
    return R::failure(database::FormatException(QString::fromLatin1(refusal.code)));
  }
}

}  // namespace app::browser
