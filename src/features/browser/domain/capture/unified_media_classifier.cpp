/*
 * Builds one ordered list of rows out of a page's video links and its intercepted requests.
 * mergeAndClassify drives it: rows for the page or its links come first, then
 * classifyInterceptedMedia either drops a request or gives it a row type and a title. A set of
 * prefixed string keys, filled by the link step and read by the request step, removes repeats, so
 * links have to be handled before requests. The rows are sorted last. The title and URL helpers
 * keep no state between calls apart from constant tables and patterns.
 */
#include "features/browser/domain/capture/unified_media_classifier.h"

#include "core/links/uri.h"
#include "core/platform/platform_detector.h"
#include "features/browser/domain/services/video_url_detector.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <algorithm>
#include <numeric>

namespace app::browser {
namespace {

using core::VideoPlatform;

// Goes through UTF-8 bytes, so an escape run such as %C3%A9 comes out as the single character é.
QString captureDecoded(const QString& piece) { return QUrl::fromPercentEncoding(piece.toUtf8()); }

// The dot must not be the first character: "clip.mp4" gives "clip", while ".mp4" stays whole
// instead of becoming empty.
QString captureWithoutExtension(const QString& text) {
  const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? text.left(dot) : text;
}

// Covers ASCII alone, so an accented letter makes both the letters-and-digits test and the token
// test in isCdnHash fail.
bool captureIsAsciiAlnum(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// A lower rank sorts earlier. Primary is tested first, so a row flagged both primary and
// decorative still ranks 0.
int captureRankOf(const UnifiedMediaItem& row) {
  if (row.isPrimary) return 0;
  return row.isDecorative ? 2 : 1;
}

}  // namespace

// An address that does not parse gives the empty string. titleKey can take that as the domain,
// since a title of four or more characters never equals it.
QString UnifiedMediaClassifier::extractDomain(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  return parsed ? parsed->host() : QString();
}

// smartTitle falls back to the domain when it finds nothing better, so a key made from a bare
// domain would merge unrelated files of one host. Without a key here, the caller turns to a key
// based on the URL.
std::optional<QString> UnifiedMediaClassifier::titleKey(const QString& title, const QString& domain) {
  const QString trimmed = title.trimmed();
  if (trimmed.size() < 4 || trimmed.toLower() == domain.toLower()) return std::nullopt;
  return QStringLiteral("title:") + trimmed.toLower();
}

// Judges by shape alone whether a name is machine-made and so useless as a title. The extension is
// dropped first, and stems under six characters are never taken for a hash.
bool UnifiedMediaClassifier::isCdnHash(const QString& text) {
  const QString stem = captureWithoutExtension(text);
  if (stem.size() < 6) return false;
  const bool alnumOnly = std::all_of(stem.cbegin(), stem.cend(), captureIsAsciiAlnum);
  // From 6 to 20 letters and digits, mixed case or digits alone decide: "aB3dE9" and "1234567.mp4"
  // are hashes, "holiday.mp4" is not and goes on to the tests below.
  if (alnumOnly && stem.size() <= 20) {
    const bool upper = std::any_of(stem.cbegin(), stem.cend(), [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); });
    const bool lower = std::any_of(stem.cbegin(), stem.cend(), [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); });
    const bool digits = std::all_of(stem.cbegin(), stem.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    if ((upper && lower) || digits) return true;
  }
  const bool tokenOnly = std::all_of(stem.cbegin(), stem.cend(), [](QChar c) {
    return captureIsAsciiAlnum(c) || c == QLatin1Char('_') || c == QLatin1Char('=');
  });
  // Long runs may also hold underscores and equals signs. One space or hyphen makes this test fail
  // and leaves the decision to the loop below.
  if (tokenOnly && stem.size() > 16) return true;
  // A vowel, a space or a hyphen marks the name as readable. Without them more than ten characters
  // are needed: the eleven of "xkcdqrtzbnm" make it a hash.
  for (const QChar c : stem) {
    if (QStringLiteral("aeiouAEIOU").contains(c) || c.isSpace() || c == QLatin1Char('-')) return false;
  }
  return stem.size() > 10;
}

// An empty result means that nothing usable is left, and the callers then look for a title
// elsewhere.
QString UnifiedMediaClassifier::stripPlatformSuffix(const QString& title) {
  QString text = title.trimmed();
  if (text.isEmpty()) return {};
  static const QStringList bare{QStringLiteral("youtube"),  QStringLiteral("instagram"), QStringLiteral("tiktok"),
                                QStringLiteral("facebook"), QStringLiteral("x"),         QStringLiteral("twitter"),
                                QStringLiteral("reddit"),   QStringLiteral("vimeo"),     QStringLiteral("pinterest"),
                                QStringLiteral("dailymotion"), QStringLiteral("soundcloud"), QStringLiteral("bilibili"),
                                QStringLiteral("google")};
  // A title that is just a site's name says nothing about the video. The patterns below would miss
  // it, because they need a separator or the word "on" before the name.
  if (bare.contains(text.toLower())) return {};
  static const QRegularExpression suffix(
      QStringLiteral("\\s*[-\u2013|\u2022]\\s*(YouTube|Instagram|TikTok|Facebook|X|Twitter|Reddit|Vimeo|Pinterest|"
                     "Dailymotion|SoundCloud|Bilibili)\\s*$"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression onX(QStringLiteral("\\s+on\\s+(X|Twitter)\\s*$"), QRegularExpression::CaseInsensitiveOption);
  // The order matters for "Ann on X - Twitter": the first removal leaves "Ann on X" and the second
  // leaves "Ann". The other way round, "on X" would not yet be at the end and would stay.
  text.remove(suffix);
  text.remove(onX);
  text = text.trimmed();
  // Leftovers of one or two characters are dropped, so "Hi - YouTube" gives no title.
  return text.size() > 2 ? text : QString();
}

QString UnifiedMediaClassifier::titleFromUrl(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  if (!parsed) return url;
  const QString& path = parsed->path();
  if (path.isEmpty() || path == QLatin1String("/")) return parsed->host();
  // The path is split before its pieces are decoded, so an escaped slash stays inside its piece.
  QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (!pieces.isEmpty()) {
    const QString last = captureDecoded(pieces.last());
    if (!isCdnHash(last)) return last;
  }
  if (pieces.size() >= 2) {
    const QString before = captureDecoded(pieces.at(pieces.size() - 2));
    if (!isCdnHash(before)) return before;
  }
  return parsed->host();
}

// Sources are tried from the most to the least descriptive: page title, file name, fallback
// address, domain. The first usable one wins, and the domain is returned without a check.
QString UnifiedMediaClassifier::smartTitle(const InterceptedMedia& record, const std::optional<QString>& fallbackUrl) {
  if (record.pageTitle && !record.pageTitle->isEmpty()) {
    const QString stripped = stripPlatformSuffix(*record.pageTitle);
    if (!stripped.isEmpty()) return stripped;
  }
  if (record.filename && !isCdnHash(*record.filename)) {
    static const QRegularExpression separators(QStringLiteral("[_-]+"));
    // "my_holiday-clip.mp4" becomes "my holiday clip"; a run of several separators becomes one
    // space.
    QString name = captureWithoutExtension(*record.filename);
    name.replace(separators, QStringLiteral(" "));
    name = name.trimmed();
    if (name.size() > 2) return name;
  }
  if (!fallbackUrl) return record.domain;
  const QString fromUrl = titleFromUrl(*fallbackUrl);
  // titleFromUrl may return the host or unparsed text without having tested it, so the result is
  // tested here.
  if (!fromUrl.isEmpty() && !isCdnHash(fromUrl)) return fromUrl;
  return record.domain;
}

// Playlists of one folder share a key, which folds the variants of a stream into one row:
// "/v/1/master.m3u8" and "/v/1/720p.m3u8" on example.com both give "hls:example.com/v/1". The
// query plays no part. If there are no path segments to read, the whole address is the key.
QString UnifiedMediaClassifier::hlsGroupKey(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  const std::optional<QStringList> segments = parsed ? parsed->pathSegments() : std::nullopt;
  if (!segments) return QStringLiteral("hls:") + url;
  const QString directory = segments->size() < 2 ? QString() : segments->mid(0, segments->size() - 1).join(QLatin1Char('/'));
  return QStringLiteral("hls:") + parsed->host() + QLatin1Char('/') + directory;
}

bool UnifiedMediaClassifier::looksLikeStreamSegment(const QString& url) {
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  const QString path = (parsed ? parsed->path() : url).toLower();
  // A digit must follow the word, directly or after one separator: "/seg-12" and "_chunk3" match,
  // a folder named "/segments/" does not.
  static const QRegularExpression piece(QStringLiteral("[/_-](seg|segment|chunk|frag)[-_]?\\d"));
  return path.endsWith(QLatin1String(".ts")) || path.endsWith(QLatin1String(".m4s")) || piece.match(path).hasMatch();
}

bool UnifiedMediaClassifier::looksLikeCompleteMediaFile(const InterceptedMedia& record) {
  const std::optional<core::Uri> parsed = core::Uri::parse(record.url);
  if (!parsed) return false;
  const QString query = parsed->query().toLower();
  // Such a query asks for a byte range of a file. This has to come before the MIME test, because a
  // partial response can carry a video or audio type too.
  if (query.contains(QLatin1String("bytestart=")) || query.contains(QLatin1String("byteend="))) return false;
  const QString mime = record.mimeType.value_or(QString()).toLower();
  if (mime.startsWith(QLatin1String("video/")) || mime.startsWith(QLatin1String("audio/"))) return true;
  const std::optional<QStringList> segments = parsed->pathSegments();
  const QString last = segments && !segments->isEmpty() ? segments->last() : QString();
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  // Neither a missing dot nor a trailing one leaves an extension to look up.
  if (dot < 0 || dot == last.size() - 1) return false;
  static const QStringList complete{QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"),
                                    QStringLiteral("webm"), QStringLiteral("mkv"), QStringLiteral("avi"),
                                    QStringLiteral("flv"), QStringLiteral("3gp"), QStringLiteral("m4a"),
                                    QStringLiteral("mp3"), QStringLiteral("aac"), QStringLiteral("ogg"),
                                    QStringLiteral("opus"), QStringLiteral("flac"), QStringLiteral("wav"),
                                    QStringLiteral("weba")};
  return complete.contains(last.mid(dot + 1));
}

bool UnifiedMediaClassifier::isFacebookDirectCdnMedia(const InterceptedMedia& record, VideoPlatform platform) {
  if (platform != VideoPlatform::facebook) return false;
  const QString domain = record.domain.toLower();
  if (!domain.endsWith(QLatin1String("fbcdn.net")) && !domain.endsWith(QLatin1String("fbsbx.com"))) return false;
  if (!looksLikeCompleteMediaFile(record)) return false;
  // An unknown category is accepted because the completeness test above has already vouched for
  // the type or extension; the stream categories stay out.
  return record.category == MediaCategory::video || record.category == MediaCategory::audio ||
         record.category == MediaCategory::unknown;
}

// No value means that the request gets no row. The order of the tests is part of the rule:
// playlists first, then stream pieces, then pages of a known platform, and last plain files on
// other pages.
std::optional<UnifiedMediaItem> UnifiedMediaClassifier::classifyInterceptedMedia(
    const InterceptedMedia& record, const std::optional<QString>& pageUrl, VideoPlatform pagePlatform,
    const QSet<VideoPlatform>& linkPlatforms) {
  UnifiedMediaItem row;
  row.url = record.url;
  row.size = record.size;
  row.mimeType = record.mimeType;
  row.domain = record.domain;
  row.category = record.category;
  row.thumbnailUrl = record.pageThumb;
  // Settled before the segment test, so a playlist whose address resembles a piece, such as
  // "/chunk_1.m3u8", is kept.
  if (record.category == MediaCategory::hlsStream) {
    row.type = MediaItemType::hlsManifest;
    row.downloadUrl = record.url;
    row.pageUrl = record.pageUrl;
    row.title = smartTitle(record);
    row.acceptsRanges = record.acceptsRanges;
    row.isPrimary = record.isPrimary;
    row.isDecorative = record.isDecorative;
    row.duration = record.declaredDuration;
    return row;
  }
  if (record.category == MediaCategory::dashStream) return std::nullopt;
  if (looksLikeStreamSegment(record.url)) return std::nullopt;
  if (pagePlatform != VideoPlatform::unknown) {
    if (isFacebookDirectCdnMedia(record, pagePlatform)) {
      row.type = MediaItemType::directMediaFile;
      row.downloadUrl = record.url;
      row.title = smartTitle(record, pageUrl);
      row.platform = pagePlatform;
      row.acceptsRanges = record.acceptsRanges;
      return row;
    }
    // A link to the same platform was found on the page, so a signal would offer the same kind of
    // content twice.
    if (linkPlatforms.contains(pagePlatform)) return std::nullopt;
    // A signal refers to the page address, and a feed or profile address does not single out one
    // video.
    if (pageUrl && FeedUrlRules::isFeedOrProfileRoot(*pageUrl)) return std::nullopt;
    // No downloadUrl is set: this row carries the page address instead of a file to fetch.
    row.type = MediaItemType::streamingSignal;
    row.pageUrl = pageUrl;
    row.title = smartTitle(record, pageUrl);
    row.platform = pagePlatform;
    row.isPrimary = record.isPrimary;
    row.isDecorative = record.isDecorative;
    row.duration = record.declaredDuration;
    return row;
  }
  // The limit is 100 * 1024: 102399 is dropped and 102400 kept. An unknown or zero size is no
  // ground for dropping, and a primary item stays at any size.
  if (!record.isPrimary && record.size && *record.size > 0 && *record.size < 102400) return std::nullopt;
  row.type = MediaItemType::directMediaFile;
  row.downloadUrl = record.url;
  row.title = smartTitle(record);
  row.acceptsRanges = record.acceptsRanges;
  row.isPrimary = record.isPrimary;
  row.isDecorative = record.isDecorative;
  row.duration = record.declaredDuration;
  return row;
}

QList<UnifiedMediaItem> UnifiedMediaClassifier::mergeAndClassify(const std::optional<QString>& pageUrl,
                                                                 const QList<DetectedVideoLink>& links,
                                                                 const QList<InterceptedMedia>& intercepted,
                                                                 const std::optional<QString>& tabTitle) {
  QList<UnifiedMediaItem> rows;
  // The prefixes "page:", "title:" and "hls:" keep keys of different origins apart in the one set.
  QSet<QString> keys;
  const VideoPlatform pagePlatform = pageUrl ? core::PlatformDetector::detectPlatform(*pageUrl) : VideoPlatform::unknown;
  const bool youtubeContent =
      pageUrl && pagePlatform == VideoPlatform::youtube && VideoUrlDetector::detect(*pageUrl).isContentPage;
  // Such a page stands for one video, so it gets a single row of its own and the links found on it
  // are skipped below.
  if (youtubeContent) {
    UnifiedMediaItem page;
    page.type = MediaItemType::videoPageLink;
    page.url = *pageUrl;
    page.pageUrl = *pageUrl;
    page.platform = VideoPlatform::youtube;
    page.domain = extractDomain(*pageUrl);
    const QString stripped = stripPlatformSuffix(tabTitle.value_or(QString()));
    page.title = stripped.isEmpty() ? page.domain + QStringLiteral(" video") : stripped;
    keys.insert(QStringLiteral("page:") + *pageUrl);
    rows.append(page);
  }
  const bool feed = pageUrl && FeedUrlRules::isFeedOrProfileRoot(*pageUrl);
  if (!feed && !youtubeContent) {
    int count = 0;
    static const QStringList generic{QStringLiteral("watch"), QStringLiteral("shorts"), QStringLiteral("reel"),
                                     QStringLiteral("video"), QStringLiteral("p")};
    for (const DetectedVideoLink& link : links) {
      const QString pageKey = QStringLiteral("page:") + link.url;
      if (keys.contains(pageKey)) continue;
      keys.insert(pageKey);
      ++count;
      const QString host = extractDomain(link.url);
      QString title = link.title;
      if (title.isEmpty() || isCdnHash(title)) {
        title = titleFromUrl(link.url);
        if (generic.contains(title)) title = host + QStringLiteral(" video ") + QString::number(count);
      }
      UnifiedMediaItem row;
      row.type = MediaItemType::videoPageLink;
      row.url = link.url;
      row.pageUrl = link.url;
      row.platform = link.platform;
      row.domain = host;
      row.title = title;
      // Links are compared with one another by address alone. The title is stored for the requests
      // below, so that a file with the same title does not get a second row.
      if (const std::optional<QString> key = titleKey(title, host)) keys.insert(*key);
      rows.append(row);
    }
  }
  // Taken from all links, even when a feed page or a YouTube content page gave them no rows, so
  // their platforms suppress signals in those cases too.
  QSet<VideoPlatform> linkPlatforms;
  for (const DetectedVideoLink& link : links) linkPlatforms.insert(link.platform);
  for (const InterceptedMedia& record : intercepted) {
    if (record.category == MediaCategory::streamSegment) continue;
    const std::optional<UnifiedMediaItem> row = classifyInterceptedMedia(record, pageUrl, pagePlatform, linkPlatforms);
    if (!row || row->type == MediaItemType::undownloadable) continue;
    QString key;
    if (const std::optional<QString> byTitle = titleKey(row->title, row->domain)) key = *byTitle;
    else if (row->type == MediaItemType::hlsManifest) key = hlsGroupKey(row->url);
    else key = row->deduplicationKey();
    // A primary row is kept even when its key is taken and may stand beside an earlier row. Among
    // the others the first one wins.
    if (keys.contains(key) && !row->isPrimary) continue;
    keys.insert(key);
    rows.append(*row);
  }
  // Positions are sorted instead of rows, so that the comparison can fall back on the original
  // order.
  std::vector<int> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  // The order ends in the position, but a duration can still make it cyclic: a merge never reads
  // outside the range whatever the comparison answers.
  std::stable_sort(order.begin(), order.end(), [&rows](int a, int b) {
    const UnifiedMediaItem& x = rows.at(a);
    const UnifiedMediaItem& y = rows.at(b);
    if (captureRankOf(x) != captureRankOf(y)) return captureRankOf(x) < captureRankOf(y);
    // Uses the declaration order of MediaItemType, so reordering that enum reorders the list.
    if (x.type != y.type) return static_cast<int>(x.type) < static_cast<int>(y.type);
    // Longer media goes first, 60 before 10. If either duration is unknown, this step is skipped
    // and the position decides.
    if (x.duration && y.duration && *x.duration != *y.duration) return *x.duration > *y.duration;
    return a < b;
  });
  QList<UnifiedMediaItem> sorted;
  sorted.reserve(rows.size());
  for (const int index : order) sorted.append(rows.at(index));
  return sorted;
}

}  // namespace app::browser
