#pragma once

// The browser's sign-in state: one summary per supported platform, and the summary of the active
// page's platform while that page is a content page of a recognised site. Both are kept until
// refreshed; the active page's summary also follows the page.

#include "core/utils/task_forward.h"
#include "features/browser/domain/services/cookie_inspector_service.h"
#include "features/browser/services/platform_cookies.h"

#include <QtCore/QObject>

#include <functional>
#include <optional>

namespace app::browser {

struct SessionSummariesState {
  enum class Phase { loading, ready, failed };
  Phase phase = Phase::loading;
  QList<CookieSessionSummary> summaries;

  std::optional<CookieSessionSummary> summaryFor(const QString& platform) const;
  bool operator==(const SessionSummariesState&) const = default;
};

class BrowserSessionHealth final : public QObject {
  Q_OBJECT

 public:
  struct Dependencies {
    // Cookie text for a page address; none when there is none.
    PageCookieReader readPageCookies;
    // Every platform's captured cookies; default: one read per platform through readPageCookies.
    std::function<QCoro::Task<QList<PlatformCookie>>()> readAllPlatforms;
  };

  explicit BrowserSessionHealth(Dependencies dependencies, QObject* parent = nullptr);

  const SessionSummariesState& summaries() const { return summaries_; }
  // None: no session information for the active page.
  const std::optional<CookieSessionSummary>& health() const { return health_; }

  // The active tab's address changed.
  void setActivePage(const QString& url);
  // Reads all summaries and the active page's again.
  void refreshState();
  void refreshHealth();

 Q_SIGNALS:
  void summariesChanged();
  void healthChanged();

 private:
  QCoro::Task<void> loadSummaries();
  QCoro::Task<void> loadHealth();

  Dependencies deps_;
  CookieInspectorService inspector_;
  SessionSummariesState summaries_;
  std::optional<CookieSessionSummary> health_;
  QString activeUrl_;
  quint64 summariesRun_ = 0;
  quint64 healthRun_ = 0;
};

}  // namespace app::browser
