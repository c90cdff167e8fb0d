/*
 * The value logic behind the TikTok author search, with no requests of its own. Failures compare
 * and hash by their message, and the list state moves on by copying itself with a set of changes.
 * The host rules and the count format are pure functions of their input.
 */
#include "features/tiktok/public/domain/tiktok_author_search.h"

#include <QtCore/QHash>

namespace app::tiktok {

TikTokAuthorSearchException::TikTokAuthorSearchException(QString message) : message_(std::move(message)) {
  setWhat(toString());
}

QString TikTokAuthorSearchException::typeName() const { return QStringLiteral("TikTokAuthorSearchException"); }

QString TikTokAuthorSearchException::toString() const { return QStringLiteral("TikTokAuthorSearchException: ") + message_; }

bool TikTokAuthorSearchException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const TikTokAuthorSearchException*>(&other);
  return that != nullptr && that->message_ == message_;
}

std::size_t TikTokAuthorSearchException::hash() const { return qHash(message_); }

core::ExceptionPtr TikTokAuthorSearchException::clone() const {
  return std::make_shared<const TikTokAuthorSearchException>(*this);
}

TikTokAuthorSearchState TikTokAuthorSearchState::copyWith(const TikTokAuthorSearchStateChanges& changes) const {
  // An absent optional keeps the old value. A present one replaces it even when it holds false, 0
  // or an empty list.
  TikTokAuthorSearchState next = *this;
  if (changes.authors) next.authors = *changes.authors;
  if (changes.cursor) next.cursor = *changes.cursor;
  if (changes.hasMore) next.hasMore = *changes.hasMore;
  if (changes.isLoadingMore) next.isLoadingMore = *changes.isLoadingMore;
  // clearError wins over an error passed in the same changes.
  next.error = changes.clearError ? std::nullopt : changes.error;
  return next;
}

bool TikTokSiteHosts::isTikTokHost(const QString& lowerHost) const {
  const QString lowerDomain = domain.toLower();
  return lowerHost == lowerDomain || lowerHost.endsWith(QLatin1Char('.') + lowerDomain);
}

QString TikTokSiteHosts::profileUrl(const QString& handle) const {
  return scheme + QStringLiteral("://") + webHost + QStringLiteral("/@") + handle;
}

QString compactAuthorCount(qint64 value) {
  // The largest unit is tested first; 12,345,678 fails this test, passes the next and becomes
  // "12.3M".
  if (value > 999'999'999) return QString::number(double(value) / 1e9, 'f', 1) + QLatin1Char('B');
  if (value > 999'999) return QString::number(double(value) / 1e6, 'f', 1) + QLatin1Char('M');
  if (value < 1000) return QString::number(value);
  return QString::number(double(value) / 1e3, 'f', 1) + QLatin1Char('K');
}

}  // namespace app::tiktok
