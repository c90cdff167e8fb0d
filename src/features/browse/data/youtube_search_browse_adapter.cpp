/*
 * Runs a YouTube search and maps one page of hits to browse entries, which can be videos,
 * playlists or channels. probe settles the query and the source URL, lets the shared pager choose
 * the range to load, and maps what the window returns. searchEntryKind sorts the hits, and the
 * channel adapter relies on it too when it keeps nothing but playlists.
 */
#include "features/browse/data/source_browse_adapters.h"

#include "core/errors/result.h"
#include "core/links/safe_uri.h"
#include "core/links/uri.h"
#include "features/browse/domain/source_entry_mapping.h"

#include <QCoro/QCoroTask>

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace app::browse {
namespace {

core::ExceptionPtr searchAdapterPlain(const QString& message) {
  return std::make_shared<const core::PlainException>(message);
}

}  // namespace

// A channel flag wins over the URL. A playlist needs both the path and a non-blank list value:
// "/playlist/?list=PL1" is a collection, while "/watch?v=a&list=PL1" and "/playlist?list=" are
// media. An unparsable URL also counts as media.
SourceEntryKind searchEntryKind(const YouTubeSearchResult& result) {
  if (result.isChannel()) return SourceEntryKind::publisher;
  const std::optional<core::Uri> parsed = core::Uri::parse(result.url);
  if (!parsed) return SourceEntryKind::media;
  static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
  QString path = parsed->path().toLower();
  path.remove(trailingSlashes);
  if (path != u"/playlist") return SourceEntryKind::media;
  for (const auto& [name, values] : core::SafeUriQuery(*parsed).safeQueryParametersAll()) {
    if (name.toLower() != u"list") continue;
    for (const QString& value : values) {
      if (!value.trimmed().isEmpty()) return SourceEntryKind::collection;
    }
  }
  return SourceEntryKind::media;
}

// Input with a scheme is read as a link and gives its search_query value, or an empty string if it
// has none; other input is itself the query. So " cats " gives "cats", and an empty answer makes
// probe fail.
QString LegacyYouTubeSearchBrowseAdapter::searchQuery(const QString& input) {
  const std::optional<core::Uri> parsed = core::Uri::parse(input);
  if (parsed && !parsed->scheme().isEmpty()) {
    for (const auto& [name, values] : core::SafeUriQuery(*parsed).safeQueryParametersAll()) {
      if (name.toLower() != u"search_query") continue;
      return values.isEmpty() ? QString() : values.first().trimmed();
    }
    return {};
  }
  return input.trimmed();
}

// Asks for a host as well as a scheme before it takes the input as a link. Such a link is returned
// unchanged and query is not used; otherwise a results URL is built from query.
QString LegacyYouTubeSearchBrowseAdapter::searchSourceUrl(const QString& input, const QString& query) {
  const std::optional<core::Uri> parsed = core::Uri::parse(input);
  if (parsed && !parsed->scheme().isEmpty() && !parsed->host().isEmpty()) return input;
  QUrl url(QStringLiteral("https://www.youtube.com/results"));
  QUrlQuery parameters;
  // Encoded beforehand because QUrlQuery expects encoded values: "a&b" becomes "a%26b" and does
  // not split into two parameters.
  parameters.addQueryItem(QStringLiteral("search_query"), QString::fromUtf8(QUrl::toPercentEncoding(query)));
  url.setQuery(parameters);
  return url.toString(QUrl::FullyEncoded);
}

LegacyYouTubeSearchBrowseAdapter::LegacyYouTubeSearchBrowseAdapter(SearchPageLoader searchPage)
    : searchPage_(std::move(searchPage)), pager_(std::make_shared<RangeLookaheadPager<YouTubeSearchResult>>()) {}

bool LegacyYouTubeSearchBrowseAdapter::supports(const SourceInputHint& hint) const {
  return hint.platform == core::VideoPlatform::youtube && hint.inputKind == SourceInputKind::search;
}

QCoro::Task<core::Result<SourceBrowseResult>> LegacyYouTubeSearchBrowseAdapter::probe(SourceBrowseRequest request) {
  using R = core::Result<SourceBrowseResult>;
  // A query given in the hint wins and is used as it is, without trimming; the input is parsed
  // only when the hint has none.
  const QString query = request.hint.searchQuery ? *request.hint.searchQuery : searchQuery(request.hint.input);
  if (query.isEmpty()) co_return R::failure(searchAdapterPlain(QStringLiteral("A YouTube search query is required")));
  const QString sourceUrl = searchSourceUrl(request.hint.input, query);
  // Keeps the pager alive through the suspension below, whatever happens to the adapter.
  std::shared_ptr<RangeLookaheadPager<YouTubeSearchResult>> pager = pager_;
  RangeLoadWindow<YouTubeSearchResult> window = pager->open(request, QStringLiteral("search:") + sourceUrl);
  std::optional<core::Result<QList<YouTubeSearchResult>>> loaded;
  try {
    // Passes no cookie file and loads once; a failure goes back as it came, without the cookie
    // retry of the channel adapter.
    loaded.emplace(co_await searchPage_(sourceUrl, window.loadStart, window.loadEnd, std::nullopt));
  } catch (...) {
    loaded.emplace(core::Result<QList<YouTubeSearchResult>>::failure(core::exceptionFromCurrent()));
  }
  if (loaded->isFailure()) co_return R::failure(loaded->exceptionOrNull());
  RangePage<YouTubeSearchResult> page =
      window.complete(loaded->dataOrThrow(), [](const YouTubeSearchResult& result) { return result.id; });
  QList<SourceBrowseEntry> entries;
  for (const PositionedValue<YouTubeSearchResult>& value : page.values) {
    const YouTubeSearchResult& item = value.value;
    // Dropped after the page was cut, so the page may come out short, and the remaining entries
    // keep the pager's positions with gaps between them.
    if (!isBrowsableWebLink(item.url)) continue;
    SourceBrowseEntry entry;
    entry.platform = core::VideoPlatform::youtube;
    entry.kind = searchEntryKind(item);
    entry.id = item.id;
    entry.rawUrl = item.url;
    entry.canonicalUrl = item.url;
    entry.title = item.title;
    entry.thumbnail = item.thumbnail;
    if (const std::optional<QString> channel = trimmedNonBlank(item.channel)) entry.publisher = SourcePublisher{*item.channel};
    entry.uploadDate = parseUploadDate(item.uploadDate);
    entry.index = value.position;
    // The raw availability text feeds three fields: a state, a reason, and the trimmed tag itself,
    // which is absent when blank.
    entry.availability = entryAvailability(item.availability);
    entry.unavailableReason = unavailableReason(item.availability);
    entry.availabilityTag = trimmedNonBlank(item.availability);
    entry.liveStatus = trimmedNonBlank(item.liveStatus);
    entry.releaseTimestamp = item.releaseTimestamp;
    entries.append(std::move(entry));
  }
  SourceBrowseResult result;
  result.platform = core::VideoPlatform::youtube;
  result.kind = SourceKind::search;
  result.stability = SourceStability::dynamic;
  result.rawInput = request.hint.input;
  result.title = query;
  result.capabilities = {SourceCapability::page,           SourceCapability::select,
                         SourceCapability::openChild,      SourceCapability::directDownload,
                         SourceCapability::unknownTotal,   SourceCapability::authenticationRecovery};
  // Must come before the entries are moved into the page on the next line.
  if (anySupportsLiveWatch(entries)) result.capabilities.insert(SourceCapability::watchLive);
  result.page = SourcePage{std::move(entries), request.pageNumber, kSourcePageSize, page.nextCursor, page.hasMore};
  co_return R::success(std::move(result));
}

}  // namespace app::browse
