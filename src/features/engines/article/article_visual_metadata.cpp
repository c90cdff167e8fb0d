/*
 * Scans an article page as plain text, without building a DOM, and gathers video posters, a lead
 * image, a title, a description and JSON-LD video candidates. loadArticleVisualMetadata fetches
 * and decodes the page, then hands the text to parseArticleVisualMetadata, which works on any HTML
 * string. The parser makes one lowered copy of the page and shares it with its tag scans, so an
 * offset found in the copy is used directly on the original. Failure is an empty result, not an
 * error. An unparsable reference in an img, video or meta tag discards everything, while one
 * inside a JSON-LD block ends only that block.
 */
#include "features/engines/public/article/article_visual_metadata.h"

#include "core/logging/app_logger.h"
#include "core/network/http_client.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringDecoder>

#include <cmath>

namespace app::engines {

namespace {

// These three bound the JSON-LD walk. Candidates and visits are totals for the whole page, as one
// walk serves its script blocks, while depth starts again at 0 for each block.
constexpr int kArticleMaxCandidates = 32;
constexpr int kArticleMaxVisits = 4096;
constexpr int kArticleMaxDepth = 24;
// A tag longer than this is no tag we read: it keeps every scan of the page linear.
constexpr qsizetype kArticleMaxTagLength = 16384;
const char* const kArticleUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/140.0.0.0 Safari/537.36";

// A reference that does not parse ends the whole parse.
struct ArticleBadUrl {};

// text is a view into the html string given to articleTags, so a tag must not be used once that
// string is gone or changed.
struct ArticleTag {
  qsizetype start = 0;
  qsizetype end = 0;  // just after ">"
  QStringView text;   // from "<" to ">"
};

// The page with ASCII letters lowered: positions match the page's, and a lower-case ASCII needle
// is found in it with a plain (fast) search.
QString articleAsciiLowered(const QString& html) {
  QString lowered = html;
  for (QChar& c : lowered) {
    const char16_t unit = c.unicode();
    // One UTF-16 unit replaces one, so length and offsets stay equal. QString::toLower can
    // lengthen a text (U+0130 becomes two units) and would shift the offsets after it.
    if (unit >= u'A' && unit <= u'Z') c = QChar(unit + 32);
  }
  return lowered;
}

// The tags opened by `opener` ("<img", ...) followed by a word boundary, in document order;
// `lowered` is articleAsciiLowered(html).
QList<ArticleTag> articleTags(const QString& html, const QString& lowered, QLatin1String opener) {
  QList<ArticleTag> tags;
  qsizetype from = 0;
  qsizetype close = -1;  // the next ">" at or after `from`, found once per stretch
  while (true) {
    const qsizetype start = lowered.indexOf(opener, from);
    if (start < 0) break;
    from = start + opener.size();
    if (from < html.size()) {
      // A letter, digit or underscore here means a longer tag name that merely starts with the
      // opener.
      const QChar next = html.at(from);
      if (next.isLetterOrNumber() || next == QLatin1Char('_')) continue;
    }
    // Reusing close keeps many openers before one distant ">" from each searching the same stretch
    // again.
    if (close < from) close = lowered.indexOf(QLatin1Char('>'), from);
    if (close < 0) break;
    // The over-long tag is dropped, but the scan resumes just after its opener, so a shorter tag
    // that starts inside the stretch is still found.
    if (close - start > kArticleMaxTagLength) continue;
    tags.append(ArticleTag{start, close + 1, QStringView(html).mid(start, close + 1 - start)});
    from = close + 1;
  }
  return tags;
}

bool articleIsQuote(QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); }

// The first `name = "value"` anywhere in the tag text (so "src" also matches in "data-src").
std::optional<QString> articleAttribute(QStringView tag, QLatin1String name) {
  qsizetype from = 0;
  while (true) {
    const qsizetype at = tag.indexOf(name, from, Qt::CaseInsensitive);
    if (at < 0) return std::nullopt;
    // Moving on by one character lets a failed match be followed by a good one: in <img
    // class="src" src="a.jpg"> the first "src" has no "=" after it and the second gives a.jpg.
    from = at + 1;
    qsizetype i = at + name.size();
    while (i < tag.size() && tag.at(i).isSpace()) ++i;
    if (i >= tag.size() || tag.at(i) != QLatin1Char('=')) continue;
    ++i;
    while (i < tag.size() && tag.at(i).isSpace()) ++i;
    if (i >= tag.size() || !articleIsQuote(tag.at(i))) continue;
    const qsizetype valueStart = i + 1;
    qsizetype valueEnd = valueStart;
    while (valueEnd < tag.size() && !articleIsQuote(tag.at(valueEnd))) ++valueEnd;
    // An empty value counts as absent and the search goes on, so <img src="" data-src="b.jpg">
    // gives b.jpg when asked for "src".
    if (valueEnd >= tag.size() || valueEnd == valueStart) continue;
    QString value = tag.mid(valueStart, valueEnd - valueStart).toString();
    value.replace(QLatin1String("&amp;"), QLatin1String("&"), Qt::CaseInsensitive);
    return value;
  }
}

// A reference resolved against the page; an unparsable one ends the parse.
QString articleResolve(const QUrl& page, const QString& reference) {
  const QUrl relative(reference, QUrl::StrictMode);
  // QUrl also calls an empty reference invalid, which is why callers test for empty text before
  // resolving.
  if (!relative.isValid()) throw ArticleBadUrl{};
  return page.resolved(relative).toString();
}

bool articleIsWebUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

std::optional<QString> articleNonEmpty(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// ---- JSON-LD ----

using ArticleJson = nlohmann::json;

// Reduces the shapes a JSON-LD value can take to one string: an array gives the first element that
// yields one, an object is followed through one of its keys, and numbers, booleans and null give
// nothing. {"url": ["a", "b"]} gives "a".
std::optional<QString> articleFirstString(const ArticleJson& node) {
  if (node.is_string()) return QString::fromStdString(node.get<std::string>());
  if (node.is_array()) {
    for (const ArticleJson& element : node) {
      if (std::optional<QString> found = articleFirstString(element)) return found;
    }
    return std::nullopt;
  }
  if (node.is_object()) {
    for (const char* key : {"url", "contentUrl", "@id"}) {
      const auto it = node.find(key);
      // The first key present decides, even if its value holds no string; the remaining keys are
      // then not tried.
      if (it != node.end()) return articleFirstString(*it);
    }
  }
  return std::nullopt;
}

// Accepts a bare name, a full name ending in "/VideoObject" or "#VideoObject", or a list holding
// either, so ["Article", "VideoObject"] matches through its second element.
bool articleIsVideoObject(const ArticleJson& type) {
  if (type.is_array()) {
    for (const ArticleJson& element : type) {
      if (articleIsVideoObject(element)) return true;
    }
    return false;
  }
  if (!type.is_string()) return false;
  const QString text = QString::fromStdString(type.get<std::string>()).trimmed().toLower();
  return text == QLatin1String("videoobject") || text.endsWith(QLatin1String("/videoobject")) ||
         text.endsWith(QLatin1String("#videoobject"));
}

// State shared by the JSON-LD blocks of one page, so the limits and the duplicate check work
// across blocks. page is held by reference and must outlive the walk.
struct ArticleStructuredWalk {
  const QUrl& page;
  int visits = 0;
  QList<StructuredArticleMediaCandidate> candidates;
  QSet<QString> seen;

  bool full() const { return candidates.size() >= kArticleMaxCandidates; }

  std::optional<QString> field(const ArticleJson& object, const char* key) const {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    const std::optional<QString> text = articleFirstString(*it);
    return text ? articleNonEmpty(*text) : std::nullopt;
  }

  // Throws ArticleBadUrl for a reference that does not parse: the rest of the block is skipped.
  void visit(const ArticleJson& node, int depth) {
    if (depth > kArticleMaxDepth) return;
    // Every node within the depth limit counts, scalars included. The 4096th is still handled;
    // from then on each call returns at once.
    if (visits++ >= kArticleMaxVisits || full()) return;
    if (node.is_array()) {
      for (const ArticleJson& element : node) {
        if (full()) return;
        visit(element, depth + 1);
      }
      return;
    }
    if (!node.is_object()) return;
    const auto type = node.find("@type");
    if (type != node.end() && articleIsVideoObject(*type)) {
      if (const std::optional<QString> content = field(node, "contentUrl")) {
        // Resolving comes before the duplicate check, so a relative and an absolute spelling of
        // one address make a single candidate.
        const QString resolved = articleResolve(page, *content);
        if (articleIsWebUrl(resolved) && !seen.contains(resolved)) {
          seen.insert(resolved);
          StructuredArticleMediaCandidate candidate;
          candidate.contentUrl = resolved;
          candidate.name = field(node, "name");
          candidate.description = field(node, "description");
          if (const std::optional<QString> thumbnail = field(node, "thumbnailUrl")) {
            // This can throw before the append below, so an unparsable thumbnail loses its
            // candidate too. One that parses but is no web address only leaves thumbnailUrl unset.
            const QString absolute = articleResolve(page, *thumbnail);
            if (articleIsWebUrl(absolute)) candidate.thumbnailUrl = absolute;
          }
          const auto duration = node.find("duration");
          if (duration != node.end()) {
            if (const std::optional<QString> text = articleFirstString(*duration)) candidate.duration = parseIso8601Duration(*text);
          }
          candidates.append(std::move(candidate));
        }
      }
    }
    // Children are walked whatever the object's type, so videos nested under "@graph" or inside
    // another video are found without naming the key.
    for (const auto& [key, value] : node.items()) {
      if (full()) return;
      visit(value, depth + 1);
    }
  }
};

QList<StructuredArticleMediaCandidate> articleStructuredMedia(const QString& html, const QString& lowered, const QUrl& page) {
  ArticleStructuredWalk walk{page};
  for (const ArticleTag& tag : articleTags(html, lowered, QLatin1String("<script"))) {
    if (walk.full() || walk.visits >= kArticleMaxVisits) break;
    const std::optional<QString> type = articleAttribute(tag.text, QLatin1String("type"));
    // Parameters after ";" are ignored: "application/ld+json; charset=utf-8" is accepted.
    if (!type || type->section(QLatin1Char(';'), 0, 0).trimmed().toLower() != QLatin1String("application/ld+json")) continue;
    // The shortest content up to "</script", optional white space and ">".
    qsizetype from = tag.end;
    qsizetype contentEnd = -1;
    while (true) {
      const qsizetype at = lowered.indexOf(QLatin1String("</script"), from);
      if (at < 0) break;
      qsizetype i = at + 8;
      while (i < html.size() && html.at(i).isSpace()) ++i;
      if (i < html.size() && html.at(i) == QLatin1Char('>')) {
        contentEnd = at;
        break;
      }
      from = at + 8;
    }
    // With no closing tag after this script, a later one cannot have one either, so the scan
    // stops.
    if (contentEnd < 0) break;
    const QByteArray content = QStringView(html).mid(tag.end, contentEnd - tag.end).trimmed().toUtf8();
    // With exceptions turned off, malformed JSON comes back as a discarded value and costs only
    // its own block.
    const ArticleJson parsed = ArticleJson::parse(content.cbegin(), content.cend(), nullptr, false);
    if (parsed.is_discarded()) continue;
    try {
      walk.visit(parsed, 0);
    } catch (const ArticleBadUrl&) {
      // This block ends here; what it gave before stays.
    }
  }
  return walk.candidates;
}

}  // namespace

// Reads days, hours, minutes and seconds, each optional and possibly fractional; years, months and
// weeks do not match. "PT1H2M3.5S" is (1 * 60 + 2) * 60 + 3.5 = 3723.5 seconds, or 3723500 ms.
std::optional<std::chrono::milliseconds> parseIso8601Duration(const QString& text) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^P(?:(\d+(?:\.\d+)?)D)?(?:T(?:(\d+(?:\.\d+)?)H)?(?:(\d+(?:\.\d+)?)M)?(?:(\d+(?:\.\d+)?)S)?)?$)"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = pattern.match(text.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  const auto part = [&](int group) { return match.captured(group).isEmpty() ? 0.0 : match.captured(group).toDouble(); };
  const double seconds = ((part(1) * 24 + part(2)) * 60 + part(3)) * 60 + part(4);
  const double milliseconds = std::round(seconds * 1000);
  // "P" alone matches the pattern and comes to 0, which counts as no duration. The upper bound
  // keeps the cast within 64 bits.
  if (!std::isfinite(milliseconds) || milliseconds <= 0 || milliseconds > 9.2e18) return std::nullopt;
  return std::chrono::milliseconds(static_cast<qint64>(milliseconds));
}

// The order of steps matters: classed images are gathered before the videos that may borrow them,
// and the meta tags are read before the page image is used as a poster.
ArticleVisualMetadata parseArticleVisualMetadata(const QString& html, const QUrl& pageUrl) {
  ArticleVisualMetadata result;
  const QString lowered = articleAsciiLowered(html);
  try {
    struct ArticleClassed {
      qsizetype start;
      QString source;
    };
    QList<ArticleClassed> classed;
    for (const ArticleTag& tag : articleTags(html, lowered, QLatin1String("<img"))) {
      const QString cls = articleAttribute(tag.text, QLatin1String("class")).value_or(QString());
      if (!cls.contains(QLatin1String("thumb"), Qt::CaseInsensitive) && !cls.contains(QLatin1String("poster"), Qt::CaseInsensitive) &&
          !cls.contains(QLatin1String("video"), Qt::CaseInsensitive)) {
        continue;
      }
      std::optional<QString> source = articleAttribute(tag.text, QLatin1String("src"));
      if (!source) source = articleAttribute(tag.text, QLatin1String("data-src"));
      if (!source) source = articleAttribute(tag.text, QLatin1String("data-original"));
      if (source && !source->isEmpty()) classed.append(ArticleClassed{tag.start, articleResolve(pageUrl, *source)});
    }

    qsizetype previousEnd = 0;
    qsizetype nextClassed = 0;
    for (const ArticleTag& tag : articleTags(html, lowered, QLatin1String("<video"))) {
      std::optional<QString> entry;
      if (const std::optional<QString> poster = articleAttribute(tag.text, QLatin1String("poster")); poster && !poster->isEmpty()) {
        entry = articleResolve(pageUrl, *poster);
      }
      std::optional<QString> between;
      // A video takes the last classed image since the previous video tag. nextClassed only moves
      // forward, so with images at 100 and 300 and videos at 200 and 400, the first video gets the
      // image at 100 and the second the one at 300.
      while (nextClassed < classed.size() && classed[nextClassed].start < tag.start) {
        if (classed[nextClassed].start >= previousEnd) between = classed[nextClassed].source;
        ++nextClassed;
      }
      if (!entry) entry = between;
      // A video without any picture still adds an empty entry, which keeps the list in step with
      // the video tags.
      result.videoPosters.append(entry);
      previousEnd = tag.end;
    }

    for (const ArticleTag& tag : articleTags(html, lowered, QLatin1String("<meta"))) {
      std::optional<QString> key = articleAttribute(tag.text, QLatin1String("property"));
      if (!key) key = articleAttribute(tag.text, QLatin1String("name"));
      const QString lower = key.value_or(QString()).toLower();
      const QString content = articleAttribute(tag.text, QLatin1String("content")).value_or(QString()).trimmed();
      if (content.isEmpty()) continue;
      // For each field the first tag with content wins, whichever of the two keys it carries.
      if (!result.imageUrl && (lower == QLatin1String("og:image") || lower == QLatin1String("twitter:image"))) {
        result.imageUrl = articleResolve(pageUrl, content);
      } else if (!result.title && (lower == QLatin1String("og:title") || lower == QLatin1String("twitter:title"))) {
        result.title = content;
      } else if (!result.description && (lower == QLatin1String("og:description") || lower == QLatin1String("description"))) {
        result.description = content;
      }
    }

    if (!result.title) {
      const qsizetype open = lowered.indexOf(QLatin1String("<title"));
      const qsizetype openEnd = open < 0 ? -1 : lowered.indexOf(QLatin1Char('>'), open);
      // A -1 is carried from one search to the next, so close is set only when all three marks
      // were found in order.
      const qsizetype close = openEnd < 0 ? -1 : lowered.indexOf(QLatin1String("</title"), openEnd);
      if (close >= 0) result.title = html.mid(openEnd + 1, close - openEnd - 1);
    }

    const bool noPoster = std::none_of(result.videoPosters.cbegin(), result.videoPosters.cend(),
                                       [](const std::optional<QString>& poster) { return poster.has_value(); });
    // The page image stands in only when no video has a poster, and then for the first video
    // alone. A page without video tags gets one entry from it.
    if (noPoster && result.imageUrl) {
      if (result.videoPosters.isEmpty()) {
        result.videoPosters.append(result.imageUrl);
      } else {
        result.videoPosters.first() = result.imageUrl;
      }
    }

    result.structuredMedia = articleStructuredMedia(html, lowered, pageUrl);
  } catch (const ArticleBadUrl&) {
    return {};
  }
  // Meta contents are already trimmed, so for the title this matters after the <title> fallback:
  // one of white space becomes none.
  if (result.title) result.title = articleNonEmpty(*result.title);
  if (result.description) result.description = articleNonEmpty(*result.description);
  return result;
}

// The parameters are taken by value so that they live in the coroutine across the co_await;
// references could dangle by then.
QCoro::Task<ArticleVisualMetadata> loadArticleVisualMetadata(QString url, ArticleFetchOptions options) {
  const QUrl page(url, QUrl::StrictMode);
  const QString scheme = page.scheme().toLower();
  if (!page.isValid() || page.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    co_return ArticleVisualMetadata{};
  }
  std::shared_ptr<core::HttpClient> client = options.client;
  // A client passed in is used as it stands: options.proxyUrl is not applied to it, and closing it
  // is left to its owner.
  const bool own = !client;
  if (own) {
    client = std::make_shared<core::HttpClient>();
    const QString proxy = options.proxyUrl.value_or(QString()).trimmed();
    if (!proxy.isEmpty()) {
      try {
        core::configureHttpClientProxy(*client, proxy);
      } catch (...) {
        // A proxy that cannot be configured ends the load, so the request does not go out without
        // it.
        client->close();
        co_return ArticleVisualMetadata{};
      }
    }
  }
  core::HttpClientRequest request;
  request.url = page;
  request.headers = {{"User-Agent", kArticleUserAgent}};
  request.limit = kArticleFetchBudget;
  request.maxBody = kArticleBodyLimit;
  request.maxRedirects = kArticleMaxRedirects;
  const core::ToolHttpResponse response = co_await client->send(std::move(request));
  if (own) client->close();
  if (!response.answered() || response.status < 200 || response.status > 299) co_return ArticleVisualMetadata{};

  const QByteArray contentType = response.header("Content-Type");
  const QByteArray mime = contentType.split(';').first().trimmed().toLower();
  QByteArray charset;
  for (const QByteArray& parameter : contentType.split(';').mid(1)) {
    const QByteArray trimmed = parameter.trimmed();
    if (trimmed.toLower().startsWith("charset=")) charset = trimmed.mid(8).trimmed().replace('"', QByteArray());
  }
  std::optional<QStringConverter::Encoding> encoding;
  if (!charset.isEmpty()) encoding = QStringConverter::encodingForName(charset.constData());
  // A charset name Qt does not know falls back to Latin-1, even for JSON; UTF-8 is assumed only
  // for JSON that names no charset.
  if (!encoding) encoding = mime == "application/json" && charset.isEmpty() ? QStringConverter::Utf8 : QStringConverter::Latin1;
  QStringDecoder decoder(*encoding);
  const QString text = decoder.decode(response.body);
  // Must come after the assignment to text, since decode() does its work, and sets the error flag,
  // during that conversion.
  if (decoder.hasError()) co_return ArticleVisualMetadata{};
  co_return parseArticleVisualMetadata(text, page);
}

}  // namespace app::engines
