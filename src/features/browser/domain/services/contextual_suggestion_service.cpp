/*
 * Sorts a page address into one of four kinds of collection by host, path and query, without
 * loading anything. analyze lowers the parts once and passes them to the path tests, whose
 * expressions are case-sensitive and would miss capitals.
 */
#include "features/browser/domain/services/contextual_suggestion_service.h"

#include "core/links/uri.h"

#include <QtCore/QRegularExpression>

namespace app::browser {
namespace {

// Substring tests, so that every subdomain (m., music.) counts.
constexpr QLatin1StringView kSuggestionYouTubeHost("youtube.com");
constexpr QLatin1StringView kSuggestionYouTubeShortHost("youtu.be");
constexpr QLatin1StringView kSuggestionVimeoHost("vimeo.com");

// Built once: analyze runs after every finished page.
const QRegularExpression& suggestionChannelPaths() {
  // Anchored at both ends: "/@name/videos" matches, but "/@name/about" and "/@name/" do not. The
  // streams tab counts only under a handle or a channel id.
  static const QRegularExpression expression(
      QStringLiteral("^(?:/@[^/]+(?:/videos|/playlists|/streams)?"
                     "|/channel/[^/]+(?:/videos|/playlists|/streams)?"
                     "|/c/[^/]+(?:/videos|/playlists)?"
                     "|/user/[^/]+(?:/videos|/playlists)?)$"));
  return expression;
}

const QRegularExpression& suggestionSeriesPaths() {
  // Not anchored, so "/show/s01e02/watch" matches through "/s01e02". The leading slash keeps a
  // marker from matching in the middle of a word.
  static const QRegularExpression expression(
      QStringLiteral("/series/|/season-\\d+|/s\\d+e\\d+|/episode-\\d+|/eps-\\d+|/episodes?/|/playlist/"));
  return expression;
}

}  // namespace

bool ContextualSuggestionService::isYouTubeChannelPath(QStringView path) {
  return suggestionChannelPaths().match(path).hasMatch();
}

bool ContextualSuggestionService::isGenericSeriesUrl(QStringView path) {
  return suggestionSeriesPaths().match(path).hasMatch();
}

std::optional<DownloadSuggestion> ContextualSuggestionService::analyze(const QString& url) {
  if (url.isEmpty()) return std::nullopt;
  const std::optional<core::Uri> parsed = core::Uri::parse(url);
  if (!parsed || !parsed->hasAuthority() || parsed->host().isEmpty()) return std::nullopt;
  const QString host = parsed->host().toLower();
  // The lowered copies serve the comparisons only; the suggestion carries the address as given,
  // since ids in it can depend on case.
  const QString path = parsed->path().toLower();
  const QString query = parsed->query().toLower();
  if (host.contains(kSuggestionYouTubeHost) || host.contains(kSuggestionYouTubeShortHost)) {
    if (path == u"/playlist" && query.contains(u"list=")) return DownloadSuggestion{SuggestionType::youtubePlaylist, url};
    if (isYouTubeChannelPath(path)) return DownloadSuggestion{SuggestionType::youtubeChannel, url};
  }
  if (host.contains(kSuggestionVimeoHost) && (path.contains(u"/showcase/") || path.contains(u"/album/")))
    return DownloadSuggestion{SuggestionType::vimeoShowcase, url};
  // Reached for every host, including YouTube and Vimeo addresses that their own rules did not
  // take. It stays last because it is the broadest rule.
  if (isGenericSeriesUrl(path)) return DownloadSuggestion{SuggestionType::genericSeries, url};
  return std::nullopt;
}

}  // namespace app::browser
