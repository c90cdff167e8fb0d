#pragma once

// Every download that starts inside the browser: a target (toolbar button, page menu, agent
// gesture, media panel row) takes the one analysis slot of the extraction notifier, is analysed
// (from the cache, or by a cookie-aware extraction), and its result is decided: its only quality, a
// gallery's images, the platform's saved choice, else the quick sheet; then each chosen quality is
// started in turn. TikTok posts have a decision of their own. Analysis errors offer a sign-in once
// per page, then the media panel (Facebook) or the sign-in hint. The flow belongs to the browser
// screen: once the screen is gone every wait ends quietly, and an analysis still running is
// cancelled.

#include "core/l10n/language_change.h"
#include "core/network/proxy_rotation_service.h"
#include "core/platform/video_platform.h"
#include "core/utils/task_forward.h"
#include "features/browser/domain/entities/browser_download_target.h"
#include "features/browser/domain/services/video_url_detector.h"
#include "features/browser/web/browser_engine.h"
#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/records/video_info.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {
class DownloadRefererHolder;
class ExtractionHistoryNotifier;
class ExtractionNotifier;
struct ExtractionState;
}  // namespace app::downloads

namespace app::browser {

struct BrowserExtractionHandlers;

enum class BrowserFlowTone { info, success, warning, error };

// The outcome of one quality's start.
struct BrowserStartOutcome {
  bool started = false;
  // The screen went away or the user backed out of a confirmation.
  bool aborted = false;
  std::optional<QString> errorText;
  std::optional<qint64> downloadId;
};

// A platform's remembered choice matched against a video's qualities.
struct BrowserSavedChoice {
  downloads::Quality quality;
  std::optional<downloads::DownloadConfig> config;
};

// The link's analysis: the extraction slot and the cache of past analyses.
struct BrowserFlowAnalysis {
  std::shared_ptr<downloads::ExtractionNotifier> extraction;
  // None: no analysis cache.
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history;
};

// What the active page tells about a target: its Referers, its detection and its frames' requests.
struct BrowserFlowPage {
  std::shared_ptr<downloads::DownloadRefererHolder> referers;
  // The content-page detection of the active page, for the toolbar button and the page menu.
  std::function<std::optional<VideoUrlDetection>()> currentDetection;
  // What the active page's frames requested, oldest first.
  std::function<QList<WebPageRequest>()> pageRequests;
  // The document of the active page's frame that told it asked for a media address, if one did.
  std::function<std::optional<QString>(const QString&)> frameDocument;
  // The requesting frame's Referer for direct media; off, the target's page is sent (tests show
  // with it what a site that checks its embeds' Referer does).
  bool frameReferer = true;
};

// The cookies an analysis sends.
struct BrowserFlowCookies {
  // A fresh export of the link's cookies (a file only the user can read), or none; may throw.
  std::function<QCoro::Task<std::optional<QString>>(QString url)> exportCookies;
  // Done with an exported file: it is deleted.
  std::function<void(const QString& path)> releaseCookies;
  std::function<std::optional<QString>()> cookiesFromBrowser;
  std::function<std::optional<QString>()> cookiesFromBrowserFallback;
  std::function<QStringList()> cookiesFromBrowserFallbackChain;
};

// What the flow asks of the screen around it: a sign-in, the media panel, telemetry, notices.
struct BrowserFlowScreenPorts {
  // The platform's sign-in (its explanation first); true when the user signed in.
  std::function<QCoro::Task<bool>(core::VideoPlatform platform, QString signInUrl)> signIn;
  // Media sniffing on and the media panel open.
  std::function<void()> openMediaPanel;
  std::function<void(const QString& event, const QVariantMap& properties)> track;
  std::function<void(BrowserFlowTone tone, l10n::LiveText text)> show;
};

// The decision: the platform's saved choice, else the quick sheet.
struct BrowserFlowChoices {
  std::function<std::optional<BrowserSavedChoice>(const downloads::VideoInfo& info, core::VideoPlatform platform)> savedChoice;
  // The quick download sheet; none: the user closed it.
  std::function<QCoro::Task<std::optional<downloads::DownloadConfig>>(downloads::VideoInfo info, core::VideoPlatform platform)>
      chooseConfig;
};

// The starts of what was decided, and the choice remembered after them.
struct BrowserFlowStarts {
  std::function<QCoro::Task<bool>()> ffmpegAvailable;
  // One quality's start (folder, cookies, archive file, options) through the start use case.
  std::function<QCoro::Task<BrowserStartOutcome>(downloads::VideoInfo info, downloads::Quality quality,
                                                 std::optional<downloads::DownloadConfig> config,
                                                 core::ProxyRouteSnapshot route)>
      startQuality;
  // TikTok posts: their own decision (the saved profile, or the post dialog in manual mode) in
  // place of the common one, its warnings through `warn`; true when an output started. None: they
  // take the common one.
  std::function<QCoro::Task<bool>(downloads::VideoInfo info, core::ProxyRouteSnapshot route,
                                  std::function<void(l10n::LiveText text)> warn)>
      decideTikTokPost;
  // Remembers the platform's choice and the defaults the sheet asked to keep; never fails.
  std::function<QCoro::Task<void>(downloads::DownloadConfig config, core::VideoPlatform platform, downloads::Quality first)>
      persistChoice;
};

struct BrowserDownloadFlowDependencies {
  BrowserFlowAnalysis analysis;
  BrowserFlowPage page;
  BrowserFlowCookies cookies;
  std::function<settings::SettingsState()> settings;
  core::ProxySnapshotResolver proxyResolver;
  BrowserFlowScreenPorts screen;
  BrowserFlowChoices choices;
  BrowserFlowStarts starts;
};

class BrowserDownloadFlow final : public QObject {
  Q_OBJECT

 public:
  // `screen` is the browser screen: once it is gone, nothing is shown and no flow goes on.
  BrowserDownloadFlow(BrowserDownloadFlowDependencies dependencies, QObject* screen, QObject* parent = nullptr);
  ~BrowserDownloadFlow() override;

  bool isShowingDialog() const { return showingDialog_; }
  // The test seam of the frame Referer rule.
  void setFrameReferer(bool on) { deps_.page.frameReferer = on; }
  const QSet<QString>& loginOfferedUrls() const { return loginOffered_; }
  // How many of the browser's analyses ended in an error so far.
  int analysisFailures() const { return analysisFailures_; }

  // The toolbar button and the page menu's entry: the active content page, else nothing.
  void onDownloadTapped();
  // What the screen's listener on the analysis slot hands the browser's analyses to: errors to
  // the error handling, results to the history and the decision.
  BrowserExtractionHandlers extractionHandlers();
  // True when admitted; a refused target shows "browser.downloading".
  bool onBrowserDownloadTarget(const BrowserDownloadTarget& target);
  // False when no sign-in was possible and only the hint showed.
  QCoro::Task<bool> handleBrowserExtractionError(QString errorText, std::optional<QString> url,
                                                 core::ProxyRouteSnapshot route);
  // True when at least one download started.
  QCoro::Task<bool> handleDownloadDecision(downloads::VideoInfo info, core::ProxyRouteSnapshot route);

 private:
  QCoro::Task<void> analyzeBrowserTarget(BrowserDownloadTarget target, qint64 generation);
  QCoro::Task<bool> decide(downloads::VideoInfo info, core::ProxyRouteSnapshot route);
  QCoro::Task<bool> startOne(downloads::VideoInfo info, downloads::Quality quality,
                             std::optional<downloads::DownloadConfig> config, core::ProxyRouteSnapshot route);
  QCoro::Task<std::optional<downloads::DownloadConfig>> resolvePolicy(downloads::VideoInfo info,
                                                                      downloads::DownloadConfig config);
  QCoro::Task<void> startExtractionFor(QString url, std::optional<QString> cookiesFile, core::ProxyRouteSnapshot route);
  void trackIntake(const QString& phase, const QString& url, const std::optional<QString>& errorCode = std::nullopt);
  void show(BrowserFlowTone tone, l10n::LiveText text) const;
  bool screenAlive() const { return !screen_.isNull(); }

  BrowserDownloadFlowDependencies deps_;
  QPointer<QObject> screen_;
  bool showingDialog_ = false;
  // The generation of the extraction this flow started last.
  std::optional<qint64> analysisGeneration_;
  QSet<QString> loginOffered_;
  // Direct media files under analysis: the file itself is what the user asked for.
  QSet<QString> directFiles_;
  int analysisFailures_ = 0;
};

}  // namespace app::browser
