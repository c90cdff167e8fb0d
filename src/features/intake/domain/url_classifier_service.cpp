/*
 * Works out from typed or pasted text what kind of source it names: a search, a list of links, a
 * channel, a collection, a single item or something unsupported. The text is normalized and split
 * into links first; only a clean single link goes on to the tests of host, path and query, where
 * the first rule that fits decides. Most helpers take an optional parsed link and answer no or
 * empty when parsing failed, so classification continues with the tests on the plain text. The
 * result is a SourceInputHint, which classify reduces to the coarser SmartInputType.
 */
#include "features/intake/public/domain/url_classifier_service.h"

#include "core/links/batch_import_service.h"
#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "core/links/validators.h"
#include "core/platform/platform_detector.h"
#include "core/platform/platform_hosts.h"

#include <QtCore/QRegularExpression>

#include <array>

namespace app::intake {

namespace {

using core::VideoPlatform;

constexpr QLatin1StringView kUrlClassifierEmbedDomain{"youtube-nocookie.com"};

const QRegularExpression& urlClassifierPlaylistQuery() {
  static const QRegularExpression pattern(QStringLiteral("[?&]list="), QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

const QRegularExpression& urlClassifierLegacyChannelPath() {
  static const QRegularExpression pattern(QStringLiteral("/(c|user|channel)/[^/?#\\s]+"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

const QRegularExpression& urlClassifierHandleChannelPath() {
  static const QRegularExpression pattern(QStringLiteral("/@[^/?#\\s]+"));
  return pattern;
}

// Needs digits after the slash, so a profile page that merely contains the word video in its path
// isn't taken for a post.
const QRegularExpression& urlClassifierTikTokPost() {
  static const QRegularExpression pattern(QStringLiteral("/(?:video|photo)/\\d+"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

const QRegularExpression& urlClassifierInstagramUser() {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._]+$"));
  return pattern;
}

// These words fit the user name pattern but lead to pages of the site itself. The caller has to
// pass lower case, as the comparison is exact.
bool urlClassifierIsReservedInstagramSegment(const QString& lower) {
  static const std::array<QLatin1StringView, 13> reserved{
      QLatin1StringView("about"),   QLatin1StringView("accounts"), QLatin1StringView("api"),
      QLatin1StringView("challenge"), QLatin1StringView("direct"), QLatin1StringView("explore"),
      QLatin1StringView("oauth"),   QLatin1StringView("p"),        QLatin1StringView("privacy"),
      QLatin1StringView("reel"),    QLatin1StringView("reels"),    QLatin1StringView("stories"),
      QLatin1StringView("tv")};
  for (const QLatin1StringView word : reserved) {
    if (lower == word) return true;
  }
  return false;
}

bool urlClassifierHostIs(const QString& lowerHost, QLatin1StringView domain) {
  return lowerHost == domain || (lowerHost.endsWith(domain) && lowerHost.size() > domain.size() &&
                                 lowerHost.at(lowerHost.size() - domain.size() - 1) == u'.');
}

// The short-link host is deliberately no YouTube host here: it never names a channel, a search or
// a playlist position.
bool urlClassifierIsYouTubeHost(const std::optional<core::Uri>& link) {
  if (!link) return false;
  const QString host = link->host().toLower();
  return urlClassifierHostIs(host, core::PlatformHosts::youTube) || urlClassifierHostIs(host, kUrlClassifierEmbedDomain);
}

// Lets "/Results/" and "/results" compare as equal. The root path "/" becomes empty.
QString urlClassifierTrimmedPath(const core::Uri& link) {
  static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
  QString path = link.path().toLower();
  path.remove(trailingSlashes);
  return path;
}

bool urlClassifierIsYouTubePath(const std::optional<core::Uri>& link, QLatin1StringView path) {
  return urlClassifierIsYouTubeHost(link) && urlClassifierTrimmedPath(*link) == path;
}

// The first value of the first parameter named `key` (any case); "" when it has none.
std::optional<QString> urlClassifierQueryValue(const std::optional<core::Uri>& link, QLatin1StringView key) {
  if (!link) return std::nullopt;
  for (const auto& [name, values] : core::SafeUriQuery(*link).safeQueryParametersAll()) {
    if (name.compare(key, Qt::CaseInsensitive) != 0) continue;
    return values.isEmpty() ? QString() : values.first();
  }
  return std::nullopt;
}

// Makes a missing parameter and a blank one look the same, so callers need a single isEmpty test.
QString urlClassifierTrimmedQueryValue(const std::optional<core::Uri>& link, QLatin1StringView key) {
  return urlClassifierQueryValue(link, key).value_or(QString()).trimmed();
}

bool urlClassifierIsYouTubeSearchUrl(const std::optional<core::Uri>& link) {
  return urlClassifierIsYouTubePath(link, QLatin1StringView("/results")) &&
         !urlClassifierTrimmedQueryValue(link, QLatin1StringView("search_query")).isEmpty();
}

// Recognises the channel forms of YouTube paths and reads the tab behind the name. "/@name/shorts"
// gives shorts, and "/channel/ID" without a tab gives videos. A bare "/c" without a name is no
// channel.
std::optional<SourceInputScope> urlClassifierChannelScope(const std::optional<core::Uri>& link) {
  if (!urlClassifierIsYouTubeHost(link)) return std::nullopt;
  QStringList segments;
  // Empty segments are dropped, so doubled or trailing slashes don't shift the position of the
  // tab.
  for (const QString& segment : core::SafeUriPath(*link).safePathSegments()) {
    if (!segment.isEmpty()) segments.append(segment.toLower());
  }
  if (segments.isEmpty()) return std::nullopt;
  // The position of the tab depends on the form: a handle takes one segment, while "/c/name" and
  // its relatives take two.
  qsizetype tabIndex = 0;
  if (segments.first().startsWith(u'@')) {
    tabIndex = 1;
  } else if ((segments.first() == u"c" || segments.first() == u"user" || segments.first() == u"channel") &&
             segments.size() >= 2) {
    tabIndex = 2;
  } else {
    return std::nullopt;
  }
  if (tabIndex >= segments.size()) return SourceInputScope::videos;
  const QString& tab = segments.at(tabIndex);
  if (tab == u"shorts") return SourceInputScope::shorts;
  if (tab == u"streams") return SourceInputScope::streams;
  if (tab == u"playlists") return SourceInputScope::playlists;
  if (tab == u"live") return SourceInputScope::liveAlias;
  // A tab that isn't listed, such as "/@name/about", still counts as the channel and falls back to
  // its videos.
  return SourceInputScope::videos;
}

// A profile is a user name alone or followed by "posts" or "reels". So "/name" and "/name/reels"
// pass, while "/p/abc" fails on the reserved word and "/name/tagged" on the second segment.
bool urlClassifierIsInstagramProfile(const std::optional<core::Uri>& link, VideoPlatform platform) {
  if (!link || platform != VideoPlatform::instagram) return false;
  QStringList segments;
  for (const QString& segment : core::SafeUriPath(*link).safePathSegments()) {
    if (!segment.trimmed().isEmpty()) segments.append(segment);
  }
  if (segments.isEmpty() || segments.size() > 2) return false;
  const QString user = segments.first().trimmed();
  if (!urlClassifierInstagramUser().match(user).hasMatch() || user.size() > 30) return false;
  if (urlClassifierIsReservedInstagramSegment(user.toLower())) return false;
  if (segments.size() == 1) return true;
  const QString second = segments.at(1).toLower();
  return second == u"posts" || second == u"reels";
}

// On the text, for every site: a handle page is an author's page wherever it lives, but a post
// under a handle is one item.
bool urlClassifierIsChannelText(const QString& text) {
  // Has to come first: "/@name/video/123" also contains a handle and would otherwise be taken for
  // the author's page.
  if (urlClassifierTikTokPost().match(text).hasMatch()) return false;
  return urlClassifierHandleChannelPath().match(text).hasMatch() || urlClassifierLegacyChannelPath().match(text).hasMatch();
}

// The parameter must be present and hold something. "?list=" passes the pattern but fails on its
// blank value, and "?playlist=x" fails on the pattern, which wants the name right after ? or &.
bool urlClassifierIsPlaylist(const QString& text, const std::optional<core::Uri>& link) {
  return urlClassifierPlaylistQuery().match(text).hasMatch() &&
         !urlClassifierTrimmedQueryValue(link, QLatin1StringView("list")).isEmpty();
}

// Remembers which item of the list the link pointed at. "watch?v=abc&list=L&index=3" gives item
// abc at index 3. An index of 0 or one that isn't a number is dropped while the item stays;
// without an item there is no anchor.
std::optional<SourceAnchor> urlClassifierPlaylistAnchor(const std::optional<core::Uri>& link) {
  if (!urlClassifierIsYouTubeHost(link)) return std::nullopt;
  const QString item = urlClassifierTrimmedQueryValue(link, QLatin1StringView("v"));
  if (item.isEmpty()) return std::nullopt;
  SourceAnchor anchor{item, std::nullopt};
  bool ok = false;
  const int index = urlClassifierQueryValue(link, QLatin1StringView("index")).value_or(QString()).trimmed().toInt(&ok);
  if (ok && index >= 1) anchor.index = index;
  return anchor;
}

SourceInputHint urlClassifierHint(QString raw, SourceInputKind kind, SourceKind source, VideoPlatform platform,
                                  bool probeable) {
  SourceInputHint hint;
  hint.input = std::move(raw);
  hint.inputKind = kind;
  hint.sourceKind = source;
  hint.platform = platform;
  hint.isProbeable = probeable;
  return hint;
}

core::VideoPlatform urlClassifierDefaultDetection(const QString& url) { return core::PlatformDetector::detectPlatform(url); }

}  // namespace

QString name(SmartInputType type) {
  switch (type) {
    case SmartInputType::empty: return QStringLiteral("empty");
    case SmartInputType::multipleUrls: return QStringLiteral("multipleUrls");
    case SmartInputType::channel: return QStringLiteral("channel");
    case SmartInputType::playlist: return QStringLiteral("playlist");
    case SmartInputType::singleVideo: return QStringLiteral("singleVideo");
    case SmartInputType::unsupportedUrl: return QStringLiteral("unsupportedUrl");
    case SmartInputType::searchKeyword: return QStringLiteral("searchKeyword");
  }
  return {};
}

QString toString(SmartInputType type) { return QStringLiteral("SmartInputType.") + name(type); }

// Platform detection is held as a callable, and this constructor plugs in the default detector.
UrlClassifierService::UrlClassifierService() : detectPlatform_(&urlClassifierDefaultDetection) {}

// Built on first use and shared from then on; the language makes this initialization safe across
// threads.
const UrlClassifierService& UrlClassifierService::instance() {
  static const UrlClassifierService service;
  return service;
}

// The order of the tests is part of the rules, because many links fit more than one. Specific
// YouTube pages come before the general text patterns, and single media is what remains when
// nothing else fits.
SourceInputHint UrlClassifierService::classifySource(const QString& input) const {
  // The header classifies on every keystroke; a pasted book must not cost a parse each time.
  // Nothing that long is one link or a list anyone meant to download.
  if (input.size() > kMaxClassifiedLength) {
    return urlClassifierHint(input.trimmed(), SourceInputKind::unsupported, SourceKind::unknown, VideoPlatform::unknown,
                             false);
  }
  const QString normalized = core::Validators::normalizeDownloadableInput(input);
  if (normalized.isEmpty()) {
    return urlClassifierHint(QString(), SourceInputKind::empty, SourceKind::unknown, VideoPlatform::unknown, false);
  }

  const core::BatchImportResult list = core::BatchImportService::parseUrls(normalized);
  // One valid link among several lines is enough for a list. Several lines without any valid link
  // fall to the next test and become a search.
  if (list.totalLines() > 1 && list.hasValidUrls()) {
    return urlClassifierHint(normalized, SourceInputKind::multipleUrls, SourceKind::unknown, VideoPlatform::unknown,
                             false);
  }
  // Text that isn't one clean link is used whole as a YouTube search query. Passing this test is
  // also what the first() below relies on.
  if (!list.isCleanSingle()) {
    SourceInputHint hint =
        urlClassifierHint(normalized, SourceInputKind::search, SourceKind::search, VideoPlatform::youtube, true);
    hint.searchQuery = normalized;
    return hint;
  }

  const QString link = list.validUrls.first();
  const std::optional<core::Uri> parsed = core::Uri::parse(link);
  const VideoPlatform platform = detectPlatform_(link);

  if (urlClassifierIsYouTubeSearchUrl(parsed)) {
    SourceInputHint hint = urlClassifierHint(link, SourceInputKind::search, SourceKind::search, VideoPlatform::youtube, true);
    hint.searchQuery = urlClassifierTrimmedQueryValue(parsed, QLatin1StringView("search_query"));
    return hint;
  }
  // A results page or a playlist page without what makes it one is a YouTube page no adapter can
  // open.
  const SourceInputHint dead =
      urlClassifierHint(link, SourceInputKind::unsupported, SourceKind::unknown, VideoPlatform::youtube, false);
  // Results pages with a query have already returned above, so only those without one get here.
  if (urlClassifierIsYouTubePath(parsed, QLatin1StringView("/results"))) return dead;

  // Tested before the general handle pattern, which would also match these links but would call
  // the source an author and lose the tab.
  if (const std::optional<SourceInputScope> scope = urlClassifierChannelScope(parsed)) {
    // "/@name/live" stands for one broadcast, so it is classed as single media while the scope
    // still records how it was reached.
    const bool live = *scope == SourceInputScope::liveAlias;
    SourceInputHint hint = urlClassifierHint(link, live ? SourceInputKind::singleMedia : SourceInputKind::channel,
                                             live ? SourceKind::singleMedia : SourceKind::channel, VideoPlatform::youtube,
                                             true);
    hint.scopeOverride = *scope;
    return hint;
  }
  if (urlClassifierIsInstagramProfile(parsed, platform)) {
    return urlClassifierHint(link, SourceInputKind::channel, SourceKind::author, VideoPlatform::instagram, true);
  }
  if (urlClassifierIsChannelText(link)) {
    return urlClassifierHint(link, SourceInputKind::channel, SourceKind::author, platform, true);
  }
  // A watch link that also carries a list counts as the collection; the anchor keeps the item it
  // pointed at.
  if (urlClassifierIsPlaylist(link, parsed)) {
    SourceInputHint hint = urlClassifierHint(link, SourceInputKind::collection, SourceKind::fixedCollection, platform, true);
    hint.anchor = urlClassifierPlaylistAnchor(parsed);
    return hint;
  }
  // Must stay below the collection test, which has already taken playlist pages with a usable list
  // value.
  if (urlClassifierIsYouTubePath(parsed, QLatin1StringView("/playlist"))) return dead;
  if (platform == VideoPlatform::unknown) {
    // A generic direct-media adapter may still try it.
    return urlClassifierHint(link, SourceInputKind::unsupported, SourceKind::unknown, VideoPlatform::unknown, true);
  }
  return urlClassifierHint(link, SourceInputKind::singleMedia, SourceKind::singleMedia, platform, true);
}

// Loses detail on purpose of the coarser type: channels and author pages both become channel. A
// new SourceInputKind needs its own case, or it falls out of the switch and reads as empty.
SmartInputType UrlClassifierService::smartTypeOf(SourceInputKind kind) {
  switch (kind) {
    case SourceInputKind::empty: return SmartInputType::empty;
    case SourceInputKind::multipleUrls: return SmartInputType::multipleUrls;
    case SourceInputKind::singleMedia: return SmartInputType::singleVideo;
    case SourceInputKind::collection: return SmartInputType::playlist;
    case SourceInputKind::search: return SmartInputType::searchKeyword;
    case SourceInputKind::channel: return SmartInputType::channel;
    case SourceInputKind::unsupported: return SmartInputType::unsupportedUrl;
  }
  return SmartInputType::empty;
}

// Runs the full classification each time; callers that also need the scope, anchor or query should
// keep the hint from classifySource.
SmartInputType UrlClassifierService::classify(const QString& input) const {
  return smartTypeOf(classifySource(input).inputKind);
}

}  // namespace app::intake
