/*
 * Turns typed text into at most one Instagram author, without any network request. An Instagram
 * address or a bare user name, with or without "@", is checked against the name rules and made
 * into a result whose fields all derive from the name. The search wraps that result as a single
 * page, or fails with a hint when the text names no profile.
 */
#include "features/tiktok/public/data/instagram_author_search_data_source.h"

#include "core/errors/result.h"
#include "features/engines/public/gallery/gallery_dl_analysis.h"

#include <QCoro/QCoroTask>

#include <QtCore/QUrl>

namespace app::tiktok {

namespace {

// Not starting with "@" and within the user name rules.
bool isProfileUsername(const QString& text) {
  const QString trimmed = text.trimmed();
  return !trimmed.startsWith(QLatin1Char('@')) && engines::gallery::isInstagramProfileUsername(trimmed);
}

InstagramAuthorSearchResult profileOf(const QString& username) {
  InstagramAuthorSearchResult result;
  // Lower-cased so that two spellings of one name share an id, while the other fields keep the
  // case as typed.
  result.id = username.toLower();
  result.username = username;
  result.displayName = QLatin1Char('@') + username;
  result.profileUrl = QStringLiteral("https://") + QLatin1String(InstagramAuthorSearchDataSource::kWebHost) +
                      QLatin1Char('/') + username + QLatin1Char('/');
  return result;
}

}  // namespace

std::optional<InstagramAuthorSearchResult> InstagramAuthorSearchDataSource::exactAuthorFromInput(const QString& input) {
  const QString trimmed = input.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QString lower = trimmed.toLower();
  const bool hasScheme = lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://"));
  // A bare word also parses as an address: "name" becomes a URL with the host "name", which fails
  // the host test and goes on to the user name path below.
  const QUrl url(hasScheme ? trimmed : QStringLiteral("https://") + trimmed, QUrl::StrictMode);
  if (url.isValid() && !url.host().isEmpty() && engines::gallery::isInstagramHost(url.host())) {
    QStringList segments;
    for (const QString& segment : url.path(QUrl::FullyDecoded).split(QLatin1Char('/'))) {
      if (!segment.trimmed().isEmpty()) segments.append(segment);
    }
    // An Instagram address that is no profile ends here and is not tried as a user name.
    if (segments.isEmpty() || segments.size() > 2) return std::nullopt;
    const QString username = segments.first().trimmed();
    if (!isProfileUsername(username)) return std::nullopt;
    if (segments.size() == 2) {
      // A second segment may only be one of these tabs, so the link of a single post is refused.
      const QString tab = segments.at(1).toLower();
      if (tab != QStringLiteral("posts") && tab != QStringLiteral("reels")) return std::nullopt;
    }
    return profileOf(username);
  }
  QString username = trimmed;
  // Only one "@" is taken off: "@@name" still starts with one and is refused.
  if (username.startsWith(QLatin1Char('@'))) username.remove(0, 1);
  if (!isProfileUsername(username)) return std::nullopt;
  return profileOf(username);
}

QCoro::Task<core::Result<InstagramAuthorSearchPage>> InstagramAuthorSearchDataSource::search(QString input) const {
  if (const std::optional<InstagramAuthorSearchResult> profile = exactAuthorFromInput(input)) {
    co_return core::Result<InstagramAuthorSearchPage>::success(InstagramAuthorSearchPage{{*profile}, false});
  }
  co_return core::Result<InstagramAuthorSearchPage>::failure(
      InstagramAuthorSearchException(QStringLiteral("Enter an Instagram profile URL or exact @username")));
}

}  // namespace app::tiktok
