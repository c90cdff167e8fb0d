/*
 * Turns a failed download's stored error into a question for the failure advice and brings the
 * answer to the card's port and to the widgets below the card. Both take the same two helpers, so
 * they rest on the same choice, and both listen to the advice and the incident feed for changes.
 * Apart from that, `PlatformCookiePresence` keeps a list of platforms with stored cookies, which
 * stays empty until its owner calls `refresh()` and the background read ends.
 */
#include "app/wiring/failure_card_wiring.h"

#include "app/di/app_container.h"
#include "core/utils/detached_task.h"
#include "features/browser/services/platform_cookies.h"
#include "features/browser/services/webview_cookie_snapshot_service.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/records/download_error_code.h"
#include "features/incidents/domain/failure_advice.h"
#include "features/incidents/domain/incident_feed_notifier.h"
#include "features/incidents/public/domain/incident_rules.h"
#include "features/incidents/domain/incident_watcher.h"
#include "features/incidents/ui/failure_advice_views.h"
#include "features/incidents/ui/failure_help_section.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QVBoxLayout>

namespace app::downloads {

namespace {

constexpr char kFailureCardTag[] = "[FailureCard]";

// The card's advice question for a failed download: none without a stored error code.
struct FailureCardAsk {
  std::optional<QString> defaultId;
  QString downloadKey;
  QString errorCode;
};

std::optional<FailureCardAsk> failureCardAsk(const DownloadEntity& download) {
  const std::optional<DownloadErrorCode> code = DownloadErrorCodeX::fromStoredMessage(download.errorMessage);
  if (!code) return std::nullopt;
  // The parsed code only picks the default advice; the code sent with the question comes from the
  // download's incident row. Retries and the shown marker use this same key and code.
  return FailureCardAsk{incidents::defaultAdviceId(*code), downloadTelemetryKey(download), incidents::failedRowOf(download).code};
}

// An answer with neither an advice id nor a person becomes none, even if its `line` is set. One
// with a person but no id gets through, so callers must check `adviceId` before they read it.
std::optional<incidents::CardAdvice> failureCardAdviceOf(incidents::FailureAdviceNotifier& advice, const DownloadEntity& download) {
  const std::optional<FailureCardAsk> ask = failureCardAsk(download);
  if (!ask) return std::nullopt;
  const incidents::CardAdvice chosen = advice.adviceFor(ask->defaultId, ask->downloadKey, ask->errorCode);
  // Nothing to say and nobody to offer: the error's own hint.
  if (!chosen.adviceId && !chosen.person) return std::nullopt;
  return chosen;
}

}  // namespace

std::function<void(const QString& site, const QString& code)> failureSectionTryAgain(core::AppContainer& container) {
  core::AppContainer* owner = &container;
  // The watcher is looked up at each call, so the container must outlive the returned function.
  // The retries run detached: the caller returns without their outcome.
  return [owner](const QString& site, const QString& code) {
    core::runDetached(owner->backend().incidentWatcher().tryAgain(site, code), QString::fromLatin1(kFailureCardTag));
  };
}

download_views::FailedCardAdvicePort failedCardAdvice(core::AppContainer& container) {
  // The port's functions keep these two as plain pointers, so the port must not be used after the
  // container's backend is gone.
  incidents::FailureAdviceNotifier* advice = &container.backend().failureAdvice();
  incidents::IncidentFeedNotifier* feed = &container.backend().incidentFeed();
  download_views::FailedCardAdvicePort port;
  port.adviceFor = [advice](const DownloadEntity& download) -> std::optional<download_views::FailedCardAdvice> {
    const std::optional<incidents::CardAdvice> chosen = failureCardAdviceOf(*advice, download);
    if (!chosen) return std::nullopt;
    download_views::FailedCardAdvice out;
    out.adviceId = chosen->adviceId;
    // With only a person to offer, the text and the "show me how" flag keep their defaults.
    if (chosen->adviceId) {
      out.text = incidents::adviceText(*chosen->adviceId);
      out.showMeHow = incidents::adviceAction(*chosen->adviceId) == incidents::AdviceAction::showMeHow;
    }
    out.sameErrorLine = chosen->line;
    out.person = chosen->person;
    return out;
  };
  port.retried = [advice](const DownloadEntity& download, const QString& adviceId) {
    // The question is built again from the entity passed in, so it must still carry its error
    // message; without a stored code no retry is recorded.
    if (const std::optional<FailureCardAsk> ask = failureCardAsk(download))
      advice->cardRetried(download.id, adviceId, ask->downloadKey, ask->errorCode);
  };
  port.retryRefused = [advice](qint64 id) { advice->cardRetryRefused(id); };
  port.showMeHow = [advice](const QString& adviceId) { advice->openAdviceHelp(adviceId); };
  port.watch = [advice, feed](QObject* context, std::function<void()> refresh) {
    // Both connections end with `context`, so `refresh` may safely use it. Each call adds another
    // pair: watching twice with one context refreshes twice per signal.
    QObject::connect(advice, &incidents::FailureAdviceNotifier::changed, context, refresh);
    QObject::connect(feed, &incidents::IncidentFeedNotifier::changed, context, refresh);
  };
  return port;
}

// ---- PlatformCookiePresence -----------------------------------------------------------------

PlatformCookiePresence::PlatformCookiePresence(Reader read, QObject* parent) : QObject(parent), read_(std::move(read)) {}

PlatformCookiePresence::Reader PlatformCookiePresence::containerReader(core::AppContainer& container) {
  return [snapshots = std::weak_ptr(container.browser().webViewCookieSnapshotService())]() -> QCoro::Task<QStringList> {
    const browser::PageCookieReader read = [snapshots](QString url) -> QCoro::Task<std::optional<QString>> {
      // Locked anew for each page, so a snapshot service that goes away during the read gives no
      // cookies for the remaining pages.
      const std::shared_ptr<browser::WebViewCookieSnapshotService> held = snapshots.lock();
      if (!held) co_return std::nullopt;
      co_return co_await held->netscapeForUrl(std::move(url));
    };
    QStringList platforms;
    for (const browser::PlatformCookie& cookie : co_await browser::allPlatformCookies(read)) platforms.append(cookie.platform);
    co_return platforms;
  };
}

// Ignores case, so "youtube" finds "YouTube". False also covers the time before the first read;
// `loaded()` tells the two apart.
bool PlatformCookiePresence::has(const QString& site) const {
  if (site.isEmpty()) return false;
  for (const QString& platform : platforms_) {
    if (platform.compare(site, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

void PlatformCookiePresence::refresh() {
  if (!read_) return;
  // One read at a time; a refresh during a read reads once more after it.
  if (reading_) {
    // A flag and not a count: three calls during one read lead to a single further read.
    again_ = true;
    return;
  }
  reading_ = true;
  QPointer<PlatformCookiePresence> self(this);
  // The reader and the guarded pointer are passed as arguments because a coroutine keeps its
  // parameters, but not a temporary lambda's captures. The read can thus finish even if this
  // object is deleted meanwhile.
  core::runDetached(
      [](QPointer<PlatformCookiePresence> presence, Reader read) -> QCoro::Task<void> {
        const QStringList found = co_await read();
        if (!presence) co_return;
        // Cleared before the signal, so a slot that calls `refresh()` starts a new read at once.
        presence->reading_ = false;
        // The first read counts as a change even when it finds nothing, which tells listeners that
        // loading is over. Order matters too: the same platforms in another order differ.
        const bool differs = !presence->loaded_ || found != presence->platforms_;
        presence->loaded_ = true;
        presence->platforms_ = found;
        if (differs) Q_EMIT presence->changed();
        // Checked again because a slot of `changed` may have deleted the object.
        if (presence && presence->again_) {
          // Reset before the call; left set, it would start another read after each one, without
          // end.
          presence->again_ = false;
          presence->refresh();
        }
      }(self, read_),
      QString::fromLatin1(kFailureCardTag));
}

// ---- under the card -------------------------------------------------------------------------

QWidget* failedCardBelow(core::AppContainer& container, const incidents::FailureHelpServices& help,
                         const DownloadEntity& download, QWidget* parent) {
  auto* below = new QWidget(parent);
  below->setObjectName(QStringLiteral("failed_card_below"));
  auto* column = new QVBoxLayout(below);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  incidents::FailureAdviceNotifier* advice = &container.backend().failureAdvice();
  const std::optional<incidents::CardAdvice> chosen = failureCardAdviceOf(*advice, download);
  if (chosen && chosen->line) {
    // `help` and `download` are captured by value, since the references end with this function and
    // the click comes later.
    column->addWidget(new incidents::SameErrorAdviceLine(chosen->person, [help, download] {
      incidents::openTalkToPerson(help, download);
    }, below));
  }
  // The marker follows the advice as it changes (newly published advice, another id).
  if (const std::optional<FailureCardAsk> ask = failureCardAsk(download)) {
    auto* marker = new incidents::AdviceShownMarker(advice, ask->downloadKey, ask->errorCode,
                                                    chosen ? chosen->adviceId.value_or(QString()) : QString(), below);
    marker->setVisible(chosen && chosen->adviceId);
    column->addWidget(marker);
    QPointer<incidents::AdviceShownMarker> held(marker);
    // Works on the download as it was when the widget was built and updates only the marker; the
    // same-error line above is decided once.
    const auto follow = [held, advice, download] {
      if (!held) return;
      const std::optional<incidents::CardAdvice> now = failureCardAdviceOf(*advice, download);
      const std::optional<FailureCardAsk> asked = failureCardAsk(download);
      if (!asked) return;
      held->setValues(asked->downloadKey, asked->errorCode, now ? now->adviceId.value_or(QString()) : QString());
      held->setVisible(now && now->adviceId);
    };
    QObject::connect(advice, &incidents::FailureAdviceNotifier::changed, marker, follow);
    QObject::connect(&container.backend().incidentFeed(), &incidents::IncidentFeedNotifier::changed, marker, follow);
  }
  // Added whatever the advice says, so a download without a stored error code still gets the help
  // section.
  column->addWidget(new incidents::SupportFailureSection(download, help, below));
  return below;
}

}  // namespace app::downloads
