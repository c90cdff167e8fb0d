#pragma once

// The one profile an input names, as a search page; no request is made.

#include "core/utils/task_forward.h"
#include "features/tiktok/public/domain/instagram_author_search.h"

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::tiktok {

class InstagramAuthorSearchDataSource final {
 public:
  // The web host of profile addresses, and the domain the row shows.
  static constexpr char kWebHost[] = "www.instagram.com";
  static constexpr char kDomain[] = "instagram.com";

  QCoro::Task<core::Result<InstagramAuthorSearchPage>> search(QString input) const;
  static std::optional<InstagramAuthorSearchResult> exactAuthorFromInput(const QString& input);
};

}  // namespace app::tiktok
