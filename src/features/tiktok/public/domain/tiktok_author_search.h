#pragma once

// TikTok accounts found by a keyword, an @handle, a profile link or a short link: the rows, one
// page of the service's answer, its failure and the search list's state.

#include "core/errors/exception.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::tiktok {

struct TikTokAuthorSearchResult {
  QString id;
  QString uniqueId;
  QString nickname;
  QString profileUrl;
  std::optional<QString> avatarUrl;
  std::optional<QString> signature;
  bool verified = false;
  std::optional<qint64> followerCount;
  std::optional<qint64> videoCount;
  bool privateAccount = false;

  bool operator==(const TikTokAuthorSearchResult&) const = default;
};

struct TikTokAuthorSearchPage {
  QList<TikTokAuthorSearchResult> authors;
  qint64 nextCursor = 0;
  bool hasMore = false;

  bool operator==(const TikTokAuthorSearchPage&) const = default;
};

// Text form "TikTokAuthorSearchException: <message>".
class TikTokAuthorSearchException final : public core::Exception {
 public:
  explicit TikTokAuthorSearchException(QString message);

  const QString& message() const { return message_; }
  QString typeName() const override;
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString message_;
};

struct TikTokAuthorSearchStateChanges {
  std::optional<QList<TikTokAuthorSearchResult>> authors;
  std::optional<qint64> cursor;
  std::optional<bool> hasMore;
  std::optional<bool> isLoadingMore;
  std::optional<QString> error;
  bool clearError = false;
};

struct TikTokAuthorSearchState {
  QString query;
  QList<TikTokAuthorSearchResult> authors;
  qint64 cursor = 0;
  bool hasMore = false;
  bool isLoading = false;
  bool isLoadingMore = false;
  std::optional<QString> error;

  // Never changes the query or isLoading; the error is the given one (none when not given), never
  // the previous one.
  TikTokAuthorSearchState copyWith(const TikTokAuthorSearchStateChanges& changes) const;

  bool operator==(const TikTokAuthorSearchState&) const = default;
};

// The hosts the search talks to and recognises; tests point them at loopback.
struct TikTokSiteHosts {
  // Scheme of every TikTok address accepted or built.
  QString scheme = QStringLiteral("https");
  QString domain = QStringLiteral("tiktok.com");
  QString webHost = QStringLiteral("www.tiktok.com");
  QStringList shortLinkHosts{QStringLiteral("vm.tiktok.com"), QStringLiteral("vt.tiktok.com")};

  bool isTikTokHost(const QString& lowerHost) const;
  QString profileUrl(const QString& handle) const;
};

// "1.0K", "12.3M", "999": followers and videos in a row.
QString compactAuthorCount(qint64 value);

}  // namespace app::tiktok
