/*
 * Finds links to known video sites in a page and holds two rules about page addresses. One pattern
 * table serves both sides: generateScanScript joins it into the script that runs in the page, and
 * parseResults checks each returned link against it again through detectPlatform.
 * BrowserPageWorkPolicy and FeedUrlRules work apart from the scan and look only at the host and
 * path of an address.
 */
#include "features/browser/domain/capture/page_video_scanner.h"

#include "core/links/uri.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <utility>
#include <vector>

namespace app::browser {
namespace {

using capturePatternRow = std::pair<QString, QStringList>;

// Matched anywhere in a link, ignoring case; a host is preceded by a start, "/" or "." so that
// another site's name ending in the same letters does not count.
const std::vector<capturePatternRow>& capturePlatformPatterns() {
  // Each key must equal the core::name of a platform, or toPlatform answers unknown and
  // parseResults drops the links of that row. The patterns are read by QRegularExpression here and
  // also go into the page's script, so they should keep to syntax both sides understand.
  static const std::vector<capturePatternRow> table{
      {QStringLiteral("youtube"),
       {QStringLiteral(R"((?:^|[/.])youtube\.com/watch\?)"), QStringLiteral(R"((?:^|[/.])youtube\.com/shorts/)"),
        QStringLiteral(R"((?:^|[/.])youtu\.be/)"), QStringLiteral(R"((?:^|[/.])youtube\.com/embed/)")}},
      {QStringLiteral("tiktok"),
       {QStringLiteral(R"((?:^|[/.])tiktok\.com/@[^/?#]+/video/)"), QStringLiteral(R"((?:^|[/.])vt\.tiktok\.com/)"),
        QStringLiteral(R"((?:^|[/.])tiktok\.com/t/)")}},
      {QStringLiteral("instagram"), {QStringLiteral(R"((?:^|[/.])instagram\.com/(?:p|reel|tv)/)")}},
      {QStringLiteral("facebook"),
       {QStringLiteral(R"((?:^|[/.])facebook\.com/[^?#]*/videos/)"), QStringLiteral(R"((?:^|[/.])facebook\.com/watch)"),
        QStringLiteral(R"((?:^|[/.])facebook\.com/reel/)"), QStringLiteral(R"((?:^|[/.])fb\.watch/)")}},
      {QStringLiteral("twitter"), {QStringLiteral(R"((?:^|[/.])(?:twitter|x)\.com/[^/?#]+/status/)")}},
      {QStringLiteral("vimeo"),
       {QStringLiteral(R"((?:^|[/.])vimeo\.com/\d+)"), QStringLiteral(R"((?:^|[/.])player\.vimeo\.com/video/)")}},
      {QStringLiteral("dailymotion"),
       {QStringLiteral(R"((?:^|[/.])dailymotion\.com/video/)"), QStringLiteral(R"((?:^|[/.])dai\.ly/)")}},
      {QStringLiteral("reddit"), {QStringLiteral(R"((?:^|[/.])reddit\.com/[^?#]*/comments/)")}},
      {QStringLiteral("soundcloud"), {QStringLiteral(R"((?:^|[/.])soundcloud\.com/[^/?#]+/[^/?#]+)")}},
      {QStringLiteral("bilibili"), {QStringLiteral(R"((?:^|[/.])bilibili\.com/video/(?:BV|av))")}},
  };
  return table;
}

const std::vector<std::pair<QString, std::vector<QRegularExpression>>>& captureCompiledPatterns() {
  // Compiled once, on the first call, and kept in the order of the table, which is the order
  // detectPlatform tries them in.
  static const auto compiled = [] {
    std::vector<std::pair<QString, std::vector<QRegularExpression>>> out;
    for (const auto& [key, patterns] : capturePlatformPatterns()) {
      std::vector<QRegularExpression> expressions;
      for (const QString& pattern : patterns)
        expressions.emplace_back(pattern, QRegularExpression::CaseInsensitiveOption);
      out.emplace_back(key, std::move(expressions));
    }
    return out;
  }();
  return compiled;
}

// A resource that cannot be opened gives an empty text, and generateScanScript then returns an
// empty script, since there is no placeholder to replace.
QString captureResourceText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QString captureLinkKey(const QString& url) {
  QString key = url.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
  while (key.endsWith(QLatin1Char('/'))) key.chop(1);
  return key.toLower();
}

// Some engines hand back a script's string value as a quoted literal.
QString captureUnwrapAnswer(QString text) {
  text = text.trimmed();
  // Single quotes come off before double ones, so a text wrapped in both loses both. A plain JSON
  // array starts with a bracket and passes unchanged.
  if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''))) text = text.mid(1, text.size() - 2);
  if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
    text = text.mid(1, text.size() - 2);
    // Takes back one level of escaping. A quote inside a title is \" in the JSON and arrives as
    // \\\" in the literal; this step makes it \\" and the next one \", which the JSON parser then
    // reads as a quote.
    text.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    text.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
  }
  return text;
}

}  // namespace

QString DetectedVideoLink::toString() const {
  return QStringLiteral("DetectedVideoLink(url: ") + url + QStringLiteral(", title: ") + title +
         QStringLiteral(", platform: ") + core::name(platform) + QLatin1Char(')');
}

// The patterns can be joined without extra brackets because each keeps its own alternatives inside
// a group. A new pattern with a bare bar at its top level would split into two.
QString PageVideoScannerService::combinedPattern() {
  QStringList all;
  for (const auto& row : capturePlatformPatterns()) all << row.second;
  return all.join(QLatin1Char('|'));
}

QString PageVideoScannerService::generateScanScript() {
  // The pattern goes in as a JSON string, so its backslashes reach the page's expression intact.
  const QByteArray literal = QJsonDocument(QJsonArray{combinedPattern()}).toJson(QJsonDocument::Compact);
  QString script = captureResourceText(QStringLiteral(":/browser/capture/page_video_scan.js"));
  script.replace(QStringLiteral("__PATTERN__"), QString::fromUtf8(literal) + QStringLiteral("[0]"));
  return script;
}

// A key needs both a platform of that name and a row in the table; a platform without patterns is
// answered as unknown. The comparison minds case.
core::VideoPlatform PageVideoScannerService::toPlatform(const QString& key) {
  for (const core::VideoPlatform platform : core::VideoPlatforms::values()) {
    if (platform != core::VideoPlatform::unknown && core::name(platform) == key) {
      for (const auto& row : capturePlatformPatterns()) {
        if (row.first == key) return platform;
      }
    }
  }
  return core::VideoPlatform::unknown;
}

// The first matching expression decides, and an address that matches none is unknown.
core::VideoPlatform PageVideoScannerService::detectPlatform(const QString& url) {
  const QString lower = url.toLower();
  for (const auto& [key, expressions] : captureCompiledPatterns()) {
    for (const QRegularExpression& expression : expressions) {
      if (expression.match(lower).hasMatch()) return toPlatform(key);
    }
  }
  return core::VideoPlatform::unknown;
}

// Makes a title when the page gave none: the last path segment that is not empty, else the host,
// or the whole text when it does not parse. It gives nothing only when the path cannot be split
// into segments, and parseResults then gives up the whole answer.
std::optional<QString> PageVideoScannerService::titleFromUrl(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  if (!parsed) return url;
  if (parsed->path().isEmpty() || parsed->path() == QLatin1String("/")) return parsed->host();
  const std::optional<QStringList> segments = parsed->pathSegments();
  if (!segments) return std::nullopt;
  // Goes backwards because a closing slash leaves an empty last segment: the path /video/123/
  // gives "123".
  for (auto it = segments->crbegin(); it != segments->crend(); ++it) {
    if (!it->isEmpty()) return *it;
  }
  return parsed->host();
}

// Reads the scan's answer into links, in the order the page gave them. An answer that is empty,
// broken or no array gives an empty list, so a caller cannot tell a failed scan from a page
// without videos.
QList<DetectedVideoLink> PageVideoScannerService::parseResults(const QString& raw) {
  const QString text = captureUnwrapAnswer(raw);
  if (text.isEmpty() || text == QLatin1String("[]")) return {};
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
  QList<DetectedVideoLink> links;
  QSet<QString> seen;
  for (const QJsonValue& element : document.array()) {
    // An element that is no object is only skipped, unlike a member of the wrong kind, which
    // empties the result.
    if (!element.isObject()) continue;
    const QJsonObject object = element.toObject();
    const QJsonValue urlValue = object.value(QStringLiteral("url"));
    const QJsonValue titleValue = object.value(QStringLiteral("title"));
    // A member of the wrong kind makes the whole answer untrustworthy.
    if (!urlValue.isUndefined() && !urlValue.isNull() && !urlValue.isString()) return {};
    if (!titleValue.isUndefined() && !titleValue.isNull() && !titleValue.isString()) return {};
    // A missing or null address reads as an empty text here and is skipped below.
    const QString url = urlValue.toString().trimmed();
    if (url.isEmpty()) continue;
    const QString key = captureLinkKey(url);
    if (seen.contains(key)) continue;
    seen.insert(key);
    // The platform is worked out from the address and not taken from the answer, so a link the
    // table does not know is left out whatever the script sent.
    const core::VideoPlatform platform = detectPlatform(url);
    if (platform == core::VideoPlatform::unknown) continue;
    QString title = titleValue.toString().trimmed();
    if (title.isEmpty()) {
      const std::optional<QString> fallback = titleFromUrl(url);
      // Links already collected are given up as well, not just this one.
      if (!fallback) return {};
      title = *fallback;
    }
    // The address keeps its query and its letter case; the shortened key serves only the
    // comparison.
    links.append({url, title, platform});
  }
  return links;
}

// Switches all three flags of the policy off for the hosts of YouTube. An address that does not
// parse or has no host gets the policy's default values, as other sites do.
BrowserPageWorkPolicy BrowserPageWorkPolicy::forUrl(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  const QString host = parsed ? parsed->host().toLower() : QString();
  if (host.isEmpty()) return {};
  if (core::hostMatchesDomain(host, QLatin1StringView("youtube.com")) ||
      core::hostMatchesDomain(host, QLatin1StringView("youtu.be")))
    return {false, false, false};
  return {};
}

// Tells pages that list many items from pages of a single one, by the path alone. A query does not
// matter, and an address that does not parse counts as no feed.
bool FeedUrlRules::isFeedOrProfileRoot(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  if (!parsed) return false;
  const QString& path = parsed->path();
  static const QStringList roots{QStringLiteral("/"),          QStringLiteral(""),           QStringLiteral("/explore"),
                                 QStringLiteral("/explore/"),  QStringLiteral("/reels"),     QStringLiteral("/reels/"),
                                 QStringLiteral("/feed"),      QStringLiteral("/feed/"),     QStringLiteral("/home"),
                                 QStringLiteral("/home/"),     QStringLiteral("/foryou"),    QStringLiteral("/foryou/"),
                                 QStringLiteral("/following"), QStringLiteral("/following/"), QStringLiteral("/discover"),
                                 QStringLiteral("/discover/")};
  // Compared exactly and with case, which is why each root stands in the list with and without its
  // closing slash.
  if (roots.contains(path)) return true;
  static const QRegularExpression vimeoVideo(QStringLiteral(R"(^/\d+/?$)"));
  // On Vimeo a path of digits only, such as /12345, is a video. This must come before the rule for
  // one segment, which would take it for a profile.
  if (core::hostMatchesDomain(parsed->host().toLower(), QLatin1StringView("vimeo.com")) && vimeoVideo.match(path).hasMatch())
    return false;
  static const QRegularExpression oneSegment(QStringLiteral(R"(^/@?[^/]+/?$)"));
  static const QRegularExpression mediaPrefix(QStringLiteral(R"(^/(p|reel|tv|watch|shorts|video|status|comments)(/|$))"));
  // One segment such as /name or /@name/ is a profile, but /watch is a media page and gives false.
  // The prefix must end at a slash or at the end of the path, so /popular is not caught by "p".
  if (oneSegment.match(path).hasMatch()) return !mediaPrefix.match(path).hasMatch();
  // Deeper paths such as /name/video/1 are taken for single items.
  return false;
}

}  // namespace app::browser
