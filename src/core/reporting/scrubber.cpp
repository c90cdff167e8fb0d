#include "core/reporting/scrubber.h"
#include "core/utils/outside_json.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::reporting {
namespace {

// The rules are written as JavaScript regular expressions. PCRE2 without Unicode properties already
// keeps \w, \d and \b ASCII-only as JavaScript does; what differs is \s (JavaScript also counts NBSP,
// the Unicode spaces and the BOM), ^ and $ (JavaScript's multi-line mode also breaks lines at \r,
// U+2028 and U+2029, and its $ never matches before a final newline). translate() rewrites those.
constexpr QStringView kWhiteSpace =
    u"\\t\\n\\x0B\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";
constexpr QStringView kLineBreak = u"\\n\\r\\x{2028}\\x{2029}";

QString translate(QStringView source, bool multiLine) {
  QString out;
  out.reserve(source.size() + 64);
  bool inClass = false;
  for (qsizetype i = 0; i < source.size(); ++i) {
    const QChar c = source[i];
    if (c == u'\\' && i + 1 < source.size()) {
      const QChar next = source[++i];
      if (next == u's') {
        if (inClass) {
          out += kWhiteSpace;
        } else {
          out += u'[';
          out += kWhiteSpace;
          out += u']';
        }
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    if (inClass) {
      if (c == u']') inClass = false;
      out += c;
      continue;
    }
    if (c == u'[') {
      inClass = true;
      out += c;
      if (i + 1 < source.size() && source[i + 1] == u'^') out += source[++i];  // negation, not a line start
      continue;
    }
    if (c == u'^') {
      if (multiLine) {
        out += QStringLiteral("(?:\\A|(?<=[");
        out += kLineBreak;
        out += QStringLiteral("]))");
      } else {
        out += QStringLiteral("\\A");
      }
    } else if (c == u'$') {
      if (multiLine) {
        out += QStringLiteral("(?=[");
        out += kLineBreak;
        out += QStringLiteral("]|\\z)");
      } else {
        out += QStringLiteral("\\z");
      }
    } else {
      out += c;
    }
  }
  return out;
}

enum Flag { kNone = 0, kIgnoreCase = 1, kMultiLine = 2 };

QRegularExpression compile(const char* source, int flags = kNone) {
  QRegularExpression expression(translate(QString::fromUtf8(source), (flags & kMultiLine) != 0),
                                (flags & kIgnoreCase) ? QRegularExpression::CaseInsensitiveOption
                                                      : QRegularExpression::NoPatternOption);
  // Compile (and JIT) now, inside a thread-safe one-time initialisation, so that later matching
  // from any thread only reads the compiled program.
  expression.optimize();
  Q_ASSERT_X(expression.isValid(), "scrubber", qPrintable(expression.errorString()));
  return expression;
}

QRegularExpression compile(const std::string& source, int flags = kNone) {
  return compile(source.c_str(), flags);
}

// A rule's expression, compiled (and JIT-ed) the first time a text gets past the rule's needles:
// a process scrubs mostly lines that only a few rules ever run on, and each compiled rule keeps its
// program and its machine code for good.
class RuleExpression final {
 public:
  RuleExpression(std::string source, int flags) : source_(std::move(source)), flags_(flags) {}
  // One of the expressions the scrubber also uses outside the rules, compiled where it is first used.
  explicit RuleExpression(const QRegularExpression& (*shared)()) : shared_(shared) {}
  Q_DISABLE_COPY_MOVE(RuleExpression)
  ~RuleExpression() = default;

  const QRegularExpression& get() const {
    if (shared_ != nullptr) return shared_();
    std::call_once(compiled_, [this] { expression_ = compile(source_, flags_); });
    return expression_;
  }

 private:
  const QRegularExpression& (*shared_)() = nullptr;
  std::string source_;
  int flags_ = kNone;
  mutable std::once_flag compiled_;
  mutable QRegularExpression expression_;
};

// Gives the replacement of a match, or nothing to leave the match as it is.
using ReplaceFunction = std::optional<QString> (*)(const QRegularExpressionMatch&);

std::unique_ptr<const RuleExpression> lazy(std::string source, int flags = kNone) {
  return std::make_unique<const RuleExpression>(std::move(source), flags);
}

std::unique_ptr<const RuleExpression> lazy(const QRegularExpression& (*shared)()) {
  return std::make_unique<const RuleExpression>(shared);
}

struct ScrubPattern {
  std::unique_ptr<const RuleExpression> expression;
  QString replacement;
  ReplaceFunction replace = nullptr;
  // Literal texts of which every match contains at least one; a text without any of them is
  // skipped without running the expression (most log lines meet only a few rules). Empty: always run.
  std::vector<QStringView> needles = {};
};

constexpr const char* kSecretNames =
    R"re((?:access[_-]?token|refresh[_-]?token|session[_-]?token|id[_-]?token|identity[_-]?token|oauth[_-]?token|po[_-]?token|csrf[_-]?token|visitor[_-]?data|api[_-]?key|client[_-]?secret|password|credentials?|cookies?|cookie[_-]?jar))re";
constexpr const char* kMediaExtensions = "(?:mp4|mp3|mkv|avi|mov|webm|m4a|flac|wav|ogg|aac|jpg|jpeg|png|gif|webp)";
// Ends of a path inside a sentence: " — ", " (OS Error:", ", errno =", ", path =", " -> ".
constexpr const char* kPathEnd = R"re(\s?\x{2014}\s|\s?\(OS Error:|,\s?errno\s?=|,\s?path\s?=|\s?->\s)re";

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

// Tags of the download tools' own log lines; the word after them is never a site's video id.
bool isToolTag(const QString& lowerTag) {
  static constexpr QStringView kTags[] = {
      u"download",       u"debug",         u"merger",          u"ffmpeg",
      u"videoremuxer",   u"videoconvertor", u"extractaudio",   u"metadata",
      u"embedthumbnail", u"embedsubtitle", u"movefiles",       u"hlsnative",
      u"dashsegments",   u"sponsorblock",  u"modifychapters",  u"thumbnailsconvertor",
      u"subtitlesconvertor", u"fixupm3u8", u"fixupm4a",        u"fixupstretched",
      u"fixuptimestamp", u"fixupduration", u"fixupduplicatemoov", u"exec",
      u"cookies",        u"parallel",      u"backend",         u"yt-dlp",
      u"gallery-dl"};
  return std::find(std::begin(kTags), std::end(kTags), QStringView(lowerTag)) != std::end(kTags);
}

bool isSiteName(QStringView lower) {
  static constexpr QStringView kSites[] = {
      u"tiktok", u"instagram", u"facebook",    u"twitter",  u"vimeo",   u"reddit",
      u"pinterest", u"soundcloud", u"dailymotion", u"bilibili", u"twitch", u"threads",
      u"bluesky", u"kick",      u"rumble",      u"snapchat", u"linkedin", u"tumblr"};
  return std::find(std::begin(kSites), std::end(kSites), lower) != std::end(kSites);
}

// "[site] <id>:" in an extractor's log line names the video; the id goes, the tag stays.
std::optional<QString> scrubSiteId(const QRegularExpressionMatch& match) {
  const QStringView tag = match.capturedView(1);
  const QStringView word = match.capturedView(2);
  const QString lowerTag = tag.toString().toLower();
  if (isToolTag(lowerTag)) return std::nullopt;
  const qsizetype colon = lowerTag.indexOf(u':');
  const bool isSite = lowerTag == tag || isSiteName(colon < 0 ? QStringView(lowerTag) : QStringView(lowerTag).left(colon));
  const bool isId = std::any_of(word.begin(), word.end(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
  });
  if (!isSite && !isId) return std::nullopt;
  QString out = QStringLiteral("[");
  out += tag;
  out += QStringLiteral("] [ID_REDACTED]:");
  return out;
}

const QRegularExpression& jwtExpression() {
  static const QRegularExpression expression =
      compile(R"re(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]*\b)re");
  return expression;
}

const QRegularExpression& apiKeyExpression() {
  static const QRegularExpression expression = compile(
      concat({R"re(\b)re", QString::fromUtf16(kBackendApiKeyPrefix).toStdString(), R"re(_[A-Za-z0-9_-]{16,}\b)re"}));
  return expression;
}

const QRegularExpression& emailExpression() {
  static const QRegularExpression expression =
      compile(R"re(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)re");
  return expression;
}

const QRegularExpression& uuidExpression() {
  static const QRegularExpression expression = compile(
      R"re(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)re");
  return expression;
}

// Order matters: header and secret rules take whole values before the token rules run, links go
// before paths, and paths before media names.
const std::vector<ScrubPattern>& patterns() {
  static const std::vector<ScrubPattern> list = [] {
    const std::string root =
        R"re((?:(?<![\w/])~/|/Users/|/home/|/Volumes/|/(?:private|var|tmp|mnt|media)/|(?<!\w)[A-Za-z]:[\\/]|\\\\[^\\\s]+\\))re";
    const std::string pathChar = concat({"(?:(?!", kPathEnd, R"re()[^\"'\r\n]))re"});
    const std::vector<QStringView> separator = {u":", u"="};
    const std::vector<QStringView> pathRoot = {u"/", u"\\"};
    const std::vector<QStringView> dot = {u"."};
    std::vector<ScrubPattern> rules;
    rules.push_back({lazy(R"re(["']?(?:authorization|proxy-authorization|x-api-key|x-auth-token|x-poll-secret)["']?\s*[:=]\s*[^\r\n]+)re", kIgnoreCase),
                     QStringLiteral("[AUTH_REDACTED]"), nullptr, separator});
    rules.push_back({lazy(R"re(["']?(?:set-cookie|cookie)["']?\s*[:=]\s*[^\r\n]+)re", kIgnoreCase),
                     QStringLiteral("[COOKIE_REDACTED]"), nullptr, separator});
    rules.push_back({lazy(concat({R"re(["']?)re", kSecretNames, R"re(["']?\s*[:=]\s*["'][^"'\r\n]*["'])re"}), kIgnoreCase),
                     QStringLiteral("[SECRET_REDACTED]"), nullptr, separator});
    rules.push_back({lazy(concat({R"re(["']?)re", kSecretNames, R"re(["']?\s*[:=]\s*["']?[^,\s"'{}]+)re"}), kIgnoreCase),
                     QStringLiteral("[SECRET_REDACTED]"), nullptr, separator});
    rules.push_back({lazy(&jwtExpression), QStringLiteral("[JWT_REDACTED]"), nullptr, {u"eyJ"}});
    rules.push_back({lazy(R"re(\b(?:bearer|basic)\s+[A-Za-z0-9._~+/=-]{8,})re", kIgnoreCase),
                     QStringLiteral("[TOKEN_REDACTED]")});
    static const QString apiKeyStart = QString::fromUtf16(kBackendApiKeyPrefix) + u'_';
    rules.push_back({lazy(&apiKeyExpression), QStringLiteral("[API_KEY_REDACTED]"), nullptr, {apiKeyStart}});
    rules.push_back({lazy(&emailExpression), QStringLiteral("[EMAIL_REDACTED]"), nullptr, {u"@"}});
    rules.push_back({lazy(R"re((?:https?|socks5)://[^\s\])"]+)re", kIgnoreCase), QStringLiteral("[URL_REDACTED]"),
                     nullptr, {u"://"}});
    rules.push_back({lazy(R"re(\[([A-Za-z][\w:.+-]{1,40})\] ([^\s:\[\]]{2,120}):)re"), QString(), &scrubSiteId, {u"] "}});
    // Bundle suffixes and our own source-file extensions look like top-level domains but are paths.
    rules.push_back({lazy(R"re((?<![\w@/.:\\-])(?:[A-Za-z0-9-]+\.)+(?!(?:framework|bundle|xcframework|app|appex|plugin|kext|so|dll|dylib|exe|lproj|c|cc|cpp|cxx|h|hh|hpp|hxx|inl|ipp|tcc)/)[A-Za-z]{2,24}/[^\s\])"'<>]*)re"),
                     QStringLiteral("[URL_REDACTED]"), nullptr, {u"/"}});
    rules.push_back({lazy(R"re(["'](?:~/|/Users/|/home/|/Volumes/|/(?:private|var|tmp|mnt|media)/|[A-Za-z]:[\\/]|\\\\)[^"'\r\n]+["'])re", kIgnoreCase),
                     QStringLiteral("[PATH_REDACTED]"), nullptr, pathRoot});
    rules.push_back({lazy(concat({root, R"re([^\r\n"\)\]]+?\.[A-Za-z0-9]{1,10}\b)re"}), kIgnoreCase),
                     QStringLiteral("[PATH_REDACTED]"), nullptr, pathRoot});
    rules.push_back({lazy(concat({root, pathChar, R"re(*\s+)re", pathChar, "+(?=", kPathEnd, "|$)"}), kIgnoreCase | kMultiLine),
                     QStringLiteral("[PATH_REDACTED]"), nullptr, pathRoot});
    rules.push_back({lazy(R"re(((?<![\w/])~/[^\s"\)\]]+|/Users/[^\s"\)\]]+|/home/[^\s"\)\]]+|/Volumes/[^\s"\)\]]+|/(?:private|var|tmp|mnt|media)/[^\s"\)\]]+|(?<!\w)[A-Za-z]:[\\/][^\s"\)\]]+|\\\\[^\\\s]+\\[^\s"\)\]]+))re", kIgnoreCase),
                     QStringLiteral("[PATH_REDACTED]"), nullptr, pathRoot});
    rules.push_back({lazy(&uuidExpression), QStringLiteral("[UUID_REDACTED]"), nullptr, {u"-"}});
    rules.push_back({lazy(concat({R"re((?:^|[:=\x{2192}>])\s*["']?[^:=\x{2192}<>"'\r\n\\/]{1,160}\s+[^:=\x{2192}<>"'\r\n\\/]{1,160}\.)re", kMediaExtensions, R"re(\b)re"}), kIgnoreCase | kMultiLine),
                     QStringLiteral("[MEDIA_REDACTED]"), nullptr, dot});
    rules.push_back({lazy(concat({R"re(\b(?:saved|wrote|processing|processed|downloaded|converting|converted|opening|opened|playing|file(?:name)?|input|output)(?:\s+file)?\s*(?::|=)?\s*["']?[^"'\r\n\\/]{1,160}\.)re", kMediaExtensions, R"re(\b)re"}), kIgnoreCase),
                     QStringLiteral("[MEDIA_REDACTED]"), nullptr, dot});
    rules.push_back({lazy(R"re(\b[\w\-\.]+\.(mp4|mp3|mkv|avi|mov|webm|m4a|flac|wav|ogg|aac|jpg|jpeg|png|gif|webp)\b)re", kIgnoreCase),
                     QStringLiteral("[MEDIA_REDACTED]"), nullptr, dot});
    return rules;
  }();
  return list;
}

// QString::contains is slow for short needles in short texts; a scan for the first character is not.
bool contains(QStringView text, QStringView needle) {
  for (qsizetype at = text.indexOf(needle.front()); at >= 0; at = text.indexOf(needle.front(), at + 1)) {
    if (text.mid(at).startsWith(needle)) return true;
  }
  return false;
}

// `text` must be valid UTF-16 (see withValidSurrogates): PCRE2's own check of the subject would
// cost more than most rules' matching.
QString apply(const ScrubPattern& rule, const QString& text) {
  if (!rule.needles.empty() &&
      std::none_of(rule.needles.begin(), rule.needles.end(), [&](QStringView needle) { return contains(text, needle); })) {
    return text;
  }
  const QRegularExpression& expression = rule.expression->get();
  QString out;  // built only once a match is really replaced
  bool changed = false;
  qsizetype copied = 0;
  qsizetype offset = 0;
  while (offset <= text.size()) {
    const QRegularExpressionMatch match = expression.match(
        text, offset, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
    if (!match.isValid()) {
      // The engine gave up (backtracking or stack limit on a huge line). What it did not finish
      // may still hold what this rule removes, so the rest goes rather than leaking.
      if (rule.replace) break;
      out += QStringView(text).mid(copied, offset - copied);
      out += rule.replacement;
      return out;
    }
    if (!match.hasMatch()) break;
    offset = match.capturedEnd();
    if (match.capturedLength() == 0) {  // step over an empty match, never into a surrogate pair
      ++offset;
      if (offset < text.size() && text[offset].isLowSurrogate()) ++offset;
    }
    std::optional<QString> replacement = rule.replace ? rule.replace(match) : rule.replacement;
    if (!replacement) continue;
    if (!changed) out.reserve(text.size());
    changed = true;
    out += QStringView(text).mid(copied, match.capturedStart() - copied);
    out += *replacement;
    copied = match.capturedEnd();
  }
  if (!changed) return text;
  out += QStringView(text).mid(copied);
  return out;
}

// PCRE2 refuses to match anything in a subject with an unpaired surrogate, which would let such a
// text through unscrubbed; it could not be encoded for sending anyway, so replace those first.
QString withValidSurrogates(const QString& text) {
  if (QStringView(text).isValidUtf16()) return text;
  QString out = text;
  for (qsizetype i = 0; i < out.size(); ++i) {
    const QChar c = out[i];
    if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      out[i] = QChar::ReplacementCharacter;
    }
  }
  return out;
}

QString normalisedKey(QStringView key) {
  QString out;
  out.reserve(key.size());
  for (const QChar c : key) {
    const QChar lower = c.toLower();
    if ((lower >= u'a' && lower <= u'z') || (lower >= u'0' && lower <= u'9')) out += lower;
  }
  return out;
}

QString fromJsonText(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

QString scrubString(const QString& text) {
  if (text.isEmpty()) return text;
  QString out = withValidSurrogates(text);
  for (const ScrubPattern& rule : patterns()) out = apply(rule, out);
  return out;
}

QString scrubDiagnosticLog(const QString& text) {
  const QStringList lines = text.split(u'\n');
  QStringList scrubbed;
  scrubbed.reserve(lines.size());
  for (const QString& line : lines) scrubbed.append(scrubString(line));
  return scrubbed.join(u'\n');
}

QString scrubStructuredJson(const QString& text) {
  try {
    const auto value = core::readOutsideOrderedJson(text.toStdString());
    if (value.is_discarded()) return scrubString(text);
    return fromJsonText(scrubJsonValue(value).dump());
  } catch (const std::exception&) {
    return scrubString(text);
  }
}

nlohmann::ordered_json scrubJsonValue(const nlohmann::ordered_json& value) {
  if (value.is_string()) {
    return scrubString(fromJsonText(value.get_ref<const std::string&>())).toStdString();
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& element : value) out.push_back(scrubJsonValue(element));
    return out;
  }
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, element] : value.items()) {
      if (!element.is_null() && isSensitiveKey(fromJsonText(key))) {
        out[key] = "[REDACTED]";
      } else {
        out[key] = scrubJsonValue(element);
      }
    }
    return out;
  }
  return value;
}

nlohmann::ordered_json scrubMap(const nlohmann::ordered_json& map) { return scrubJsonValue(map); }

QString scrubPathSegment(const QString& segment) {
  if (uuidExpression().match(segment).hasMatch()) return QStringLiteral("{id}");
  if (emailExpression().match(segment).hasMatch()) return QStringLiteral("{email}");
  if (apiKeyExpression().match(segment).hasMatch()) return QStringLiteral("{api_key}");
  const bool tokenLike = segment.size() > 20 && std::all_of(segment.begin(), segment.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'-';
  });
  return tokenLike ? QStringLiteral("{token}") : segment;
}

QString scrubHttpUrl(const QUrl& url) {
  QString out;
  const QString scheme = url.scheme();
  if (!scheme.isEmpty()) out += scheme + QStringLiteral("://");
  QString host = url.host();
  if (host.contains(u':')) host = QStringLiteral("[") + host + QStringLiteral("]");  // IPv6 literal
  out += host;
  if (url.port() >= 0) out += u':' + QString::number(url.port());
  QString path = url.path(QUrl::FullyEncoded);
  if (path.startsWith(u'/')) path.remove(0, 1);
  if (!path.isEmpty()) {
    QStringList segments = path.split(u'/');
    for (QString& segment : segments) segment = scrubPathSegment(QUrl::fromPercentEncoding(segment.toUtf8()));
    out += u'/' + segments.join(u'/');
  }
  return out;
}

bool containsPastedSecret(const QString& text) {
  const QString subject = withValidSurrogates(text);
  return apiKeyExpression().match(subject).hasMatch() || jwtExpression().match(subject).hasMatch() ||
         emailExpression().match(subject).hasMatch();
}

QString removePastedSecrets(const QString& text) {
  QString out = withValidSurrogates(text);
  for (const QRegularExpression* expression : {&apiKeyExpression(), &jwtExpression(), &emailExpression()}) {
    out.remove(*expression);
  }
  static const QRegularExpression kSpaceRun = compile(R"re([ \t]{2,})re");
  out.replace(kSpaceRun, QStringLiteral(" "));
  return out.trimmed();
}

bool isSensitiveKey(QStringView key) {
  static constexpr QStringView kKeys[] = {
      u"authorization", u"proxyauthorization", u"xapikey",      u"xauthtoken",   u"cookie",
      u"cookies",       u"cookiejar",          u"setcookie",    u"password",     u"passwd",
      u"credential",    u"credentials",        u"secret",       u"clientsecret", u"accesstoken",
      u"refreshtoken",  u"sessiontoken",       u"idtoken",      u"identitytoken", u"oauthtoken",
      u"potoken",       u"csrftoken",          u"visitordata",  u"apikey",       u"token",
      u"session",       u"sessionid"};
  const QString normalised = normalisedKey(key);
  return std::find(std::begin(kKeys), std::end(kKeys), QStringView(normalised)) != std::end(kKeys);
}

bool isRedactedHeader(QStringView headerName) {
  static constexpr QStringView kHeaders[] = {u"authorization", u"cookie",       u"set-cookie",
                                                      u"x-api-key",     u"x-auth-token", u"x-poll-secret",
                                                      u"proxy-authorization"};
  const QString lower = headerName.toString().toLower();
  return std::find(std::begin(kHeaders), std::end(kHeaders), QStringView(lower)) != std::end(kHeaders);
}

}  // namespace app::reporting
