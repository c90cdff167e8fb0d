#pragma once

// TikTok accounts from TikWM's public user search. Short links are resolved first, hop by hop
// by hand (at most 5, each staying on TikTok); answers are capped at 2 MiB, must start within
// 20 s and may fall silent for at most 20 s, and are read as strict UTF-8 JSON. A query that
// names one account exactly falls back to that account when the service fails or finds nothing.

#include "core/utils/task_forward.h"
#include "features/tiktok/public/domain/tiktok_author_search.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::tiktok {

class TikTokAuthorSearchDataSource final {
 public:
  static constexpr int kPageSize = 20;
  static constexpr qint64 kMaxBodyBytes = 2'097'152;
  static constexpr int kMaxShortLinkHops = 5;
  static constexpr char kUserAgent[] =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/136.0.0.0 "
      "Safari/537.36";

  struct Options {
    TikTokSiteHosts hosts;
    // The TikWM site's root ("https://www.tikwm.com"), read at every search: it is a setting.
    std::function<QString()> tikwmRoot;
    // None: the application's shared client.
    QNetworkAccessManager* network = nullptr;
    std::chrono::milliseconds responseStartLimit{20000};
    std::chrono::milliseconds silenceLimit{20000};
    std::chrono::milliseconds hopLimit{20000};
    qint64 maxBody = kMaxBodyBytes;
  };

  explicit TikTokAuthorSearchDataSource(Options options);

  // Fails with a TikTokAuthorSearchException.
  QCoro::Task<core::Result<TikTokAuthorSearchPage>> search(QString input, qint64 cursor = 0) const;

  static std::optional<TikTokAuthorSearchResult> exactAuthorFromInput(const QString& input,
                                                                      const TikTokSiteHosts& hosts = {});
  static QString normalizedKeyword(const QString& input, const TikTokSiteHosts& hosts = {});
  // The service's answer as a page (step of `search` after the exchange); fails with the
  // service's texts. `exact` is the fallback for an answer without authors.
  static core::Result<TikTokAuthorSearchPage> readAnswer(const QByteArray& body, qint64 requestCursor,
                                                         const std::optional<TikTokAuthorSearchResult>& exact,
                                                         const TikTokSiteHosts& hosts = {});
  // The root of an endpoint setting ("https://host/api/" gives "https://host").
  static QString siteRootOf(const QString& endpoint);

  const Options& options() const { return options_; }

 private:
  QCoro::Task<core::Result<QString>> resolveShortLink(QString input) const;

  Options options_;
};

}  // namespace app::tiktok
