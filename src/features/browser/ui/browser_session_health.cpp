/*
 * Reads cookies asynchronously and turns them into sign-in summaries, one list for all platforms
 * and one optional summary for the active page. Both loaders follow the same pattern: take a new
 * run number, wait for the cookies, and store and signal the result only if the object still
 * exists and no later run has begun. A failed list read becomes a failed phase, while a failed
 * page read counts as no session.
 */
#include "features/browser/ui/browser_session_health.h"

#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/browser/domain/services/video_url_detector.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace app::browser {

std::optional<CookieSessionSummary> SessionSummariesState::summaryFor(const QString& platform) const {
  for (const CookieSessionSummary& summary : summaries) {
    if (summary.platform == platform) return summary;
  }
  return std::nullopt;
}

BrowserSessionHealth::BrowserSessionHealth(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  if (!deps_.readAllPlatforms) {
    // The closure keeps its own copy of the page reader and does not refer to this object.
    deps_.readAllPlatforms = [read = deps_.readPageCookies] { return allPlatformCookies(read); };
  }
  core::runDetached(loadSummaries(), QStringLiteral("[Sessions]"));
}

void BrowserSessionHealth::setActivePage(const QString& url) {
  const VideoUrlDetection before = VideoUrlDetector::detect(activeUrl_);
  const VideoUrlDetection after = VideoUrlDetector::detect(url);
  activeUrl_ = url;
  // The second test catches a summary out of step with the page. While a content page's first read
  // is pending, health_ may still be empty, so a repeated call with the same address starts a new
  // read that supersedes the pending one.
  if (before != after || health_.has_value() != (after.isContentPage && after.platform != core::VideoPlatform::unknown)) {
    refreshHealth();
  }
}

void BrowserSessionHealth::refreshState() {
  core::runDetached(loadSummaries(), QStringLiteral("[Sessions]"));
  refreshHealth();
}

void BrowserSessionHealth::refreshHealth() { core::runDetached(loadHealth(), QStringLiteral("[Sessions]")); }

QCoro::Task<void> BrowserSessionHealth::loadSummaries() {
  // Of overlapping runs only the newest may publish: if run 1 answers after run 2 has started, the
  // counter is 2 and run 1 ends silently.
  const quint64 run = ++summariesRun_;
  QPointer<BrowserSessionHealth> self(this);
  // Old summaries are dropped as soon as a reload starts. The first load begins in this phase
  // already and sends no signal here.
  if (summaries_.phase != SessionSummariesState::Phase::loading) {
    summaries_ = {SessionSummariesState::Phase::loading, {}};
    Q_EMIT summariesChanged();
  }
  SessionSummariesState next;
  try {
    const QList<PlatformCookie> cookies = co_await deps_.readAllPlatforms();
    // The guard is tested first, because summariesRun_ is a member and must not be read once the
    // object is gone.
    if (!self || run != summariesRun_) co_return;
    next.phase = SessionSummariesState::Phase::ready;
    for (const PlatformCookie& cookie : cookies) {
      next.summaries.append(inspector_.summarize(cookie.platform, inspector_.parseCookies(cookie.cookieString)));
    }
  } catch (const std::exception& error) {
    if (!self || run != summariesRun_) co_return;
    core::appLogger.warning(QStringLiteral("[Sessions] Reading the sign-ins failed: ") + QString::fromUtf8(error.what()));
    // Replaces the whole state, so summaries appended before the exception do not remain.
    next = {SessionSummariesState::Phase::failed, {}};
  }
  summaries_ = next;
  Q_EMIT summariesChanged();
}

QCoro::Task<void> BrowserSessionHealth::loadHealth() {
  // Counted even when the page needs no read, so leaving a content page also invalidates a read
  // still under way for it.
  const quint64 run = ++healthRun_;
  QPointer<BrowserSessionHealth> self(this);
  const VideoUrlDetection detection = VideoUrlDetector::detect(activeUrl_);
  std::optional<CookieSessionSummary> next;
  if (detection.isContentPage && detection.platform != core::VideoPlatform::unknown) {
    const QString platform = core::name(detection.platform);
    std::optional<QString> text;
    try {
      if (deps_.readPageCookies) text = co_await deps_.readPageCookies(detection.url.isEmpty() ? activeUrl_ : detection.url);
    } catch (const std::exception&) {
      // The active page never surfaces an error: no text is no session.
      text.reset();
    }
    if (!self || run != healthRun_) co_return;
    next = text && !text->isEmpty() ? inspector_.summarize(platform, inspector_.parseCookies(*text))
                                    : CookieSessionSummary::none(platform);
  }
  // An unchanged summary sends no signal, so a repeated refresh does not disturb listeners.
  if (next == health_) co_return;
  health_ = next;
  Q_EMIT healthChanged();
}

}  // namespace app::browser
