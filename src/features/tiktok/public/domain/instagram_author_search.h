#pragma once

// Instagram offers no search here: the "search" recognises one profile from a profile link or an
// exact @username, without any request, and lists it as the only result.

#include "core/errors/exception.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::tiktok {

struct InstagramAuthorSearchResult {
  QString id;
  QString username;
  QString displayName;
  QString profileUrl;

  bool operator==(const InstagramAuthorSearchResult&) const = default;
};

struct InstagramAuthorSearchPage {
  QList<InstagramAuthorSearchResult> results;
  bool hasMore = false;

  bool operator==(const InstagramAuthorSearchPage&) const = default;
};

// Text form "InstagramAuthorSearchException: <message>".
class InstagramAuthorSearchException final : public core::Exception {
 public:
  explicit InstagramAuthorSearchException(QString message);

  const QString& message() const { return message_; }
  QString typeName() const override;
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString message_;
};

struct InstagramAuthorSearchState {
  QString query;
  QList<InstagramAuthorSearchResult> results;
  bool isLoading = false;
  std::optional<QString> error;

  bool operator==(const InstagramAuthorSearchState&) const = default;
};

}  // namespace app::tiktok
