/*
 * Connects the browser screen to the app's download road. installBrowserDownloads fills one set of
 * callbacks for the download flow (analysis, cookies, sign-in, saved choices, the quick sheet,
 * starts), installs it on the screen, then links the media panel's rows to their downloads and
 * sets the engine's handler for downloads a page starts. Starts by quality and TikTok outputs pass
 * through one shared starter; a page's own file goes to the direct-file road instead, unless it is
 * a stream playlist. The screen and the notifiers are held by guarded pointers and tested before
 * use, whereas the container and the engine are plain pointers that must outlive the callbacks.
 */
#include "app/wiring/browser_download_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/download_inbox_wiring.h"
#include "app/wiring/download_starter_ports.h"
#include "app/wiring/library_download_wiring.h"
#include "app/wiring/right_panel_item_view_wiring.h"
#include "app/wiring/tiktok_wiring.h"
#include "core/config/brand_config.h"
#include "core/logging/app_logger.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/browser/domain/services/browser_preset_download_defaults.h"
#include "features/browser/domain/services/frame_referer_rule.h"
#include "features/browser/inbox/download_inbox_handler.h"
#include "features/browser/services/webview_cookie_snapshot_service.h"
#include "features/browser/ui/browser_download_flow.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_screen.h"
#include "features/browser/ui/capture/browser_capture_coordinator.h"
#include "features/browser/ui/capture/media_panel_row_state.h"
#include "features/browser/ui/capture/media_sniff_panel.h"
#include "features/browser/ui/show_platform_login_dialog.h"
#include "features/browser/web/browser_engine.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/download_views/public/options/download_start_result.h"
#include "features/download_views/options/quick_download_sheet.h"
#include "features/download_views/public/options/saved_choice_resolution.h"
#include "features/download_views/options/shared_download_destination.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/queue/download_cookie_exporter.h"
#include "features/downloads/public/queue/queue_ports.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/executions/public/domain/tiktok_download_options.h"
#include "features/intake/public/download_configs.h"
#include "features/intake/ui/snack_bar_start_feedback.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/ui/platform_preferences_notifier.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>

namespace app {
namespace {

// The starter's feedback goes to the browser screen's snack bars while it is there.
class BrowserStartFeedback final : public intake::StartFeedback {
 public:
  // Holds the screen by a guarded pointer, because the starter that owns this object can still
  // report after the screen has closed.
  explicit BrowserStartFeedback(QPointer<QWidget> screen) : screen_(std::move(screen)) {}
  void showSnack(Tone tone, l10n::LiveText message) override { intake::SnackBarStartFeedback(screen_).showSnack(tone, message); }
  // Toasts have no place of their own here and appear as snack bars with the same tone.
  void showToast(Tone tone, l10n::LiveText message) override { showSnack(tone, std::move(message)); }

 private:
  QPointer<QWidget> screen_;
};

// The analysis's cookies: a platform's signed-in ones, or for media the page fetched (sniffed)
// the profile's cookies of the hosts its requests went to; written to a file only the user reads.
QCoro::Task<std::optional<QString>> browserAnalysisCookies(std::shared_ptr<downloads::DownloadCookieTextSource> source,
                                                           std::shared_ptr<const downloads::DownloadRefererHolder> sniffer,
                                                           std::shared_ptr<QTemporaryDir> folder, QString url) {
  const std::optional<QString> text = co_await downloads::exportDownloadCookies(std::move(source), std::move(sniffer), std::move(url));
  // No cookies, blank text or a folder that could not be created all mean an analysis without a
  // cookie file, not an error.
  if (!text || text->trimmed().isEmpty() || !folder->isValid()) co_return std::nullopt;
  co_return downloads::CookieLeaseStore::writeLease(folder->path(), text->toUtf8());
}

// An HLS playlist by its type or, when the server does not say, by its name.
bool isStreamPlaylist(const browser::WebPageDownload& download) {
  const QString type = download.mimeType.toLower();
  if (type == u"application/vnd.apple.mpegurl" || type == u"application/x-mpegurl" || type == u"audio/mpegurl" ||
      type == u"audio/x-mpegurl")
    return true;
  // The name decides whenever the type is not in the list above, even if the server sent another
  // one. The query is not part of path(), so /live/INDEX.M3U8?t=1 still matches after
  // lower-casing.
  return download.url.path().toLower().endsWith(QLatin1String(".m3u8"));
}

// A download the page started: fetched by the app's direct-file road with the page as its page,
// the Referer the engine would have sent and the profile's cookies for its host.
QCoro::Task<void> materializePageDownload(core::AppContainer* container, QPointer<QWidget> screen,
                                          browser::WebPageDownload download) {
  const QString url = download.url.toString(QUrl::FullyEncoded);
  nlohmann::ordered_json payload;
  payload["url"] = url.toStdString();
  const QString scheme = download.pageUrl.scheme().toLower();
  // Only web pages are passed on as the source page. For a page with another scheme, such as
  // about: or blob:, the payload carries neither a page nor a Referer.
  if (scheme == u"http" || scheme == u"https") {
    // The fragment is local to the page and never part of a request, so it is cut off:
    // /watch?v=1#top becomes /watch?v=1.
    payload["pageUrl"] = download.pageUrl.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toStdString();
    // The rule may answer that no Referer is to be sent; the headers member is then left out
    // altogether.
    if (const std::optional<QString> referer = browser::FrameRefererRule::reduce(download.pageUrl, download.url)) {
      payload["headers"] = nlohmann::ordered_json{{"Referer", referer->toStdString()}};
    }
  }
  if (!download.suggestedFileName.isEmpty()) payload["filename"] = download.suggestedFileName.toStdString();
  std::optional<QString> cookies;
  if (const std::shared_ptr<browser::WebViewCookieSnapshotService> snapshots =
          container->browser().webViewCookieSnapshotService()) {
    const browser::WebViewCookieSnapshotService::Snapshot snapshot = co_await snapshots->netscapeForRequestUrls({url});
    // A failed snapshot is not fatal: the file is then requested without cookies.
    if (snapshot.isSuccess()) cookies = snapshot.dataOrThrow();
  }
  const core::Result<bool> created = co_await browser::DownloadInboxHandler::materializeDirectFileForInApp(
      home::downloadInboxServices(*container, {}).files, std::move(payload), std::move(cookies));
  if (created.isFailure()) {
    core::appLogger.warning(QStringLiteral("[Browser] A page's download could not be added"), created.exceptionOrNull());
    // The screen may have closed during the waits above. That affects just the message; the
    // download itself has already been created or refused, and a failure is in the log either way.
    if (screen) {
      // The message is a function that can be evaluated again later, so it holds its own copy of
      // the title instead of referring to this coroutine's data.
      const QString title = download.suggestedFileName;
      intake::SnackBarStartFeedback(screen).showSnack(intake::StartFeedback::Tone::error, [title] {
        return l10n::AppLocalizations::homeDownloadFailedTitle(title);
      });
    }
    co_return;
  }
  if (screen) {
    const QString title = download.suggestedFileName;
    intake::SnackBarStartFeedback(screen).showSnack(intake::StartFeedback::Tone::success, [title] {
      return l10n::AppLocalizations::homeDownloadStarted(title);
    });
  }
}

// The panel's cards follow the downloads of their rows; play, reveal and retry are the list's own.
void installMediaPanelRowState(browser::BrowserScreen& screen, core::AppContainer& container) {
  downloads::DownloadsQueueServices& road = container.downloads().road();
  browser::MediaSniffPanel* panel = screen.mediaPanel();
  auto* state = browser::MediaPanelRowState::following(road.notifier(), road.progressRegistry(),
                                                       road.analyses().extractionProvider(), panel);
  std::shared_ptr<const download_views::DownloadActionServices> actions = downloads::containerActionServices(container);
  const QPointer<browser::MediaSniffPanel> where(panel);
  const QPointer<browser::MediaPanelRowState> rows(state);
  // Starts from the actions the panel already has, as extended by the row state, and then replaces
  // just play, reveal and retry. The others keep working as they were.
  browser::MediaSniffPanelActions wired = state->actionsOver(panel->actions());
  wired.play = [where, rows, actions](qint64 id) {
    // The row's download is looked up at the click, not when the card was drawn, so the player
    // opens with the current entry. A row state that is gone or an unknown id ends the action
    // silently.
    const std::optional<downloads::DownloadEntity> download = rows ? rows->download(id) : std::nullopt;
    if (!download || !where) return;
    core::runDetached(download_views::openPlayerForDownload({QPointer<QWidget>(where.data()), actions}, *download),
                      QStringLiteral("[Browser] Play from the media panel"));
  };
  wired.reveal = [where, rows, actions](qint64 id) {
    const std::optional<downloads::DownloadEntity> download = rows ? rows->download(id) : std::nullopt;
    if (!download || !where) return;
    core::runDetached(download_views::openFileLocation({QPointer<QWidget>(where.data()), actions}, *download),
                      QStringLiteral("[Browser] Reveal from the media panel"));
  };
  wired.retry = [where, actions](qint64 id) {
    // Retry needs only the id and skips the row lookup; an id of zero or below stands for no
    // download and is ignored.
    if (!where || id <= 0) return;
    core::runDetached([](download_views::DownloadActionContext context, qint64 download) -> QCoro::Task<void> {
      (void)co_await download_views::retryDownloadWithFeedback(std::move(context), download);
    }({QPointer<QWidget>(where.data()), actions}, id), QStringLiteral("[Browser] Retry from the media panel"));
  };
  panel->setActions(std::move(wired));
  // The row state reports changes and the panel then redraws its cards. With the panel as
  // receiver, Qt drops the connection when either side is destroyed.
  QObject::connect(state, &browser::MediaPanelRowState::changed, panel, &browser::MediaSniffPanel::refreshDownloads);
}

}  // namespace

// Call once the screen has its session and media panel, as both are read here. `signIn` and
// `adjustDoor` may be empty: sign-in then answers false, and the start settings stay as built
// below.
void installBrowserDownloads(browser::BrowserScreen& screen, core::AppContainer& container, browser::BrowserEngine& engine,
                             PlatformLoginEnvironmentSource signIn,
                             std::function<void(intake::FrontDoorStarts&)> adjustDoor) {
  downloads::DownloadsQueueServices& road = container.downloads().road();
  QPointer<settings::SettingsNotifier> settingsNotifier = &container.settings().notifier();
  QPointer<settings::ActivePresetProvider> presets = &container.settings().activePreset();
  QPointer<settings::PlatformPreferencesNotifier> choices = &container.settings().platformPreferences();
  QPointer<core::BinaryManager> tools = &container.tools().binaryManager();
  const QPointer<browser::BrowserScreen> screenRef(&screen);
  browser::BrowserSession* session = &screen.session();
  core::AppContainer* owner = &container;

  browser::BrowserDownloadFlowDependencies deps;
  deps.analysis.extraction = road.analyses().extractionProvider();
  deps.analysis.history = road.analyses().extractionHistoryProvider();
  deps.page.referers = road.refererHolder();
  browser::BrowserEngine* pages = &engine;
  deps.page.pageRequests = [screenRef, session, pages] {
    // The session is a plain pointer obtained from the screen, so it is touched only while the
    // screen is known to exist. Without an active tab the list of requests is empty.
    browser::AppWebViewController* active = screenRef ? session->activeController() : nullptr;
    return active ? pages->recentRequests(*active) : QList<browser::WebPageRequest>();
  };
  deps.page.frameDocument = [screenRef](const QString& url) -> std::optional<QString> {
    return screenRef ? screenRef->captureCoordinator().frameDocumentOf(url) : std::nullopt;
  };
  // A private folder (0700) of this screen's cookie files, gone with the screen's road.
  auto cookieFolder = std::make_shared<QTemporaryDir>();
  std::shared_ptr<downloads::DownloadCookieTextSource> cookieSource =
      container.browser().webViewCookieSnapshotService();
  std::shared_ptr<const downloads::DownloadRefererHolder> sniffer = road.refererHolder();
  deps.cookies.exportCookies = [cookieSource, sniffer, cookieFolder](QString url) {
    return browserAnalysisCookies(cookieSource, sniffer, cookieFolder, std::move(url));
  };
  deps.cookies.releaseCookies = [cookieFolder](const QString& path) {
    // Removes only files below this screen's own folder, so a cookie file from elsewhere survives.
    // The added slash matters: with the folder /tmp/a, the path /tmp/ab/x does not match.
    if (path.startsWith(cookieFolder->path() + QLatin1Char('/'))) QFile::remove(path);
  };
  // All three answers are empty, so the flow is offered no other browser to read cookies from;
  // exportCookies above is the one entry here that can supply any.
  deps.cookies.cookiesFromBrowser = [] { return std::optional<QString>(); };
  deps.cookies.cookiesFromBrowserFallback = [] { return std::optional<QString>(); };
  deps.cookies.cookiesFromBrowserFallbackChain = [] { return QStringList(); };
  deps.settings = [settingsNotifier] { return settingsNotifier ? settingsNotifier->state() : settings::SettingsState{}; };
  deps.proxyResolver = container.settings().proxySnapshotResolver();
  deps.screen.signIn = [signIn, screenRef](core::VideoPlatform platform, QString url) -> QCoro::Task<bool> {
    // The environment is requested anew at each sign-in, as the dialog takes it over by move. No
    // source, no environment or a closed screen all count as not signed in.
    std::optional<browser::PlatformLoginEnvironment> environment = signIn ? signIn() : std::nullopt;
    if (!environment || !screenRef) co_return false;
    co_return co_await browser::showPlatformLoginDialog(QPointer<QWidget>(screenRef.data()), core::name(platform).toLower(),
                                                        std::move(url), std::move(*environment));
  };
  std::shared_ptr<browser::BrowserPreferences> preferences = container.browser().preferences();
  deps.screen.openMediaPanel = [preferences] {
    if (preferences) {
      // Opening the panel means storing the sniffing preference as on. The task holds the
      // preferences itself, so the write can finish after the flow has gone.
      core::runDetached([](std::shared_ptr<browser::BrowserPreferences> held) -> QCoro::Task<void> {
        (void)co_await held->mediaSniffingEnabled().setValue(true);
      }(preferences), QStringLiteral("[Browser]"));
    }
  };
  deps.starts.ffmpegAvailable = [tools]() -> QCoro::Task<bool> {
    // Asked at each start instead of being remembered, so an ffmpeg that is installed or removed
    // during the run is noticed.
    if (!tools) co_return false;
    co_return co_await tools->isAvailable(core::BinaryType::ffmpeg);
  };
  deps.choices.savedChoice = [choices](const downloads::VideoInfo& info,
                                       core::VideoPlatform platform) -> std::optional<browser::BrowserSavedChoice> {
    const std::optional<settings::PlatformQualityPreference> preference =
        choices ? choices->getPreference(platform) : std::nullopt;
    if (!preference) return std::nullopt;
    // The stored preference is matched against the qualities this video really offers. If it does
    // not apply, the answer is none, just as for a platform without a saved choice. Otherwise the
    // configuration is built from the resolved quality, so the two always agree.
    const download_views::PlatformPreferenceResolution resolved =
        download_views::SavedChoiceResolution::resolveQualityForPlatformPreference(*preference, info.availableQualities);
    if (!resolved.applied || !resolved.quality) return std::nullopt;
    return browser::BrowserSavedChoice{*resolved.quality,
                                       intake::DownloadConfigs::buildConfigFromPreference(*preference, *resolved.quality)};
  };
  deps.choices.chooseConfig =
      [settingsNotifier, presets, tools, owner, screenRef](
          downloads::VideoInfo info,
          core::VideoPlatform platform) -> QCoro::Task<std::optional<downloads::DownloadConfig>> {
    download_views::QuickDownloadSheetServices services;
    // A copy of the settings taken when the sheet is requested; later changes do not reach a sheet
    // that is already open.
    services.settings = settingsNotifier ? settingsNotifier->state() : settings::SettingsState{};
    services.presets = presets ? &presets->controller() : nullptr;
    services.destinationFirst = core::BrandConfig::current().traits().destinationFirstDownload;
    // The services carry only a raw pointer to the destination. This local shared pointer lives in
    // the coroutine's frame and keeps the object alive until the sheet has been answered, so it
    // must not be shortened to a temporary.
    std::shared_ptr<download_views::SharedDownloadDestination> destination = home::quickSheetDestination(*owner);
    services.destination = destination.get();
    if (tools) services.ffmpegAvailable = co_await tools->isAvailable(core::BinaryType::ffmpeg);
    if (!screenRef) co_return std::nullopt;
    download_views::QuickDownloadSheetRequest request;
    request.info = std::move(info);
    request.platform = platform;
    co_return co_await download_views::QuickDownloadSheet::show(screenRef.data(), std::move(request), std::move(services));
  };

  intake::FrontDoorStarts door;
  door.screen.entryPoint = QStringLiteral("browser");
  door.screen.feedback = std::make_shared<BrowserStartFeedback>(QPointer<QWidget>(screenRef.data()));
  // One shared holder serves both the presence test and the library folder's question, so the two
  // refer to the same screen.
  auto screenHolder = std::make_shared<QPointer<QWidget>>(screenRef.data());
  door.screen.presence = intake::screenPresence(screenHolder);
  door.questions = intake::libraryRootQuestions(home::libraryRootGateFor(container, screenHolder));
  // The caller's last chance to change how starts behave: the door is moved into the starter next,
  // and later changes to it would have no effect.
  if (adjustDoor) adjustDoor(door);
  const std::shared_ptr<intake::DownloadStarter> starter = intake::downloadStarterFor(container, std::move(door));
  deps.starts.startQuality = [starter, settingsNotifier, presets, screenRef](
                                 downloads::VideoInfo info, downloads::Quality quality,
                                 std::optional<downloads::DownloadConfig> config,
                                 core::ProxyRouteSnapshot route) -> QCoro::Task<browser::BrowserStartOutcome> {
    // Settings and preset are read at each start, not when the flow is installed, so a folder
    // changed in between applies to the next download.
    const settings::SettingsState settings = settingsNotifier ? settingsNotifier->state() : settings::SettingsState{};
    intake::QualityStartOptions options;
    // The browser preset's folder comes after the sheet's own and before the settings' folder.
    const settings::FormatPresetExtended preset = presets ? presets->controller().state().currentConfig : settings::FormatPresetExtended{};
    options.basePathOverride = browser::BrowserPresetDownloadDefaults::resolve(preset, settings).saveLocation;
    // Gives the starter a way to ask, between its own steps, whether the screen that requested the
    // download is still there.
    options.canContinue = [screenRef] { return !screenRef.isNull(); };
    const download_views::DownloadStartResult result = co_await starter->startDownloadWithQuality(
        std::move(info), std::move(quality), std::move(config), std::move(route), settings, std::move(options));
    co_return browser::BrowserStartOutcome{result.started, result.cancelled, result.failureMessage, result.downloadId};
  };
  // TikTok posts take home's road: the saved profile (the post dialog in manual mode), every output
  // through the same starter, a post with several outputs filed into a folder of its own.
  deps.starts.decideTikTokPost = [starter, settingsNotifier, presets, screenRef,
                                  tiktokPorts =
                                      shell::tiktokPostDownloadPorts(container, QPointer<QWidget>(screenRef.data()))](
                                     downloads::VideoInfo info, core::ProxyRouteSnapshot route,
                                     std::function<void(l10n::LiveText)> warn) -> QCoro::Task<bool> {
    // The captured ports are a template. Each post works on its own copy, because the warning
    // callback and the starts added below belong to that post alone.
    tiktok::TikTokPostDownloadPorts post = tiktokPorts;
    post.warn = std::move(warn);
    // The proxy route is captured by value, so all outputs of a post use the route that was passed
    // in for it, while settings and preset are read again for each output.
    post.startOutputs = [starter, settingsNotifier, presets, screenRef, route](
                            downloads::VideoInfo video, downloads::DownloadConfig config,
                            executions::TikTokDownloadOptions options) -> QCoro::Task<bool> {
      const settings::SettingsState settings = settingsNotifier ? settingsNotifier->state() : settings::SettingsState{};
      const settings::FormatPresetExtended preset =
          presets ? presets->controller().state().currentConfig : settings::FormatPresetExtended{};
      intake::ConfigStartOptions start;
      // The options' own folder (the configuration's) first, then the browser preset's.
      start.basePathOverride = browser::BrowserPresetDownloadDefaults::resolve(preset, settings).saveLocation;
      start.canContinue = [screenRef] { return !screenRef.isNull(); };
      start.tiktokOptions = std::move(options);
      co_return co_await starter->startDownloadWithConfig(std::move(video), std::move(config), route, settings,
                                                          std::move(start));
    };
    co_return co_await tiktok::decideTikTokPostDownload(std::move(info), std::move(post));
  };
  deps.starts.persistChoice = [choices](downloads::DownloadConfig config, core::VideoPlatform platform,
                                        downloads::Quality) -> QCoro::Task<void> {
    // Nothing is stored unless the user ticked the choice to be remembered. A configuration that
    // cannot be expressed as a preference gives none below, which also leaves the stored choice
    // unchanged.
    if (!config.rememberForPlatform || !choices) co_return;
    try {
      if (std::optional<settings::PlatformQualityPreference> preference =
              intake::DownloadConfigs::buildPreferenceFromConfig(config, platform)) {
        // What to fetch, too: an audio choice comes back as the same format and bitrate.
        preference->fileType = config.fileType;
        preference->qualityIntent = config.qualityIntent;
        preference->qualityTarget = config.qualityTarget;
        co_await choices->savePreference(*preference);
      }
    } catch (...) {
      // A choice that cannot be saved is only logged; the exception stops here and does not reach
      // the download being started.
      core::appLogger.warning(QStringLiteral("Failed to save platform preference from browser"), core::exceptionFromCurrent());
    }
  };
  screen.installDownloadFlow(std::move(deps));
  // Extends the panel's actions as they stand at this moment, so whatever sets the panel's basic
  // actions has to run earlier.
  installMediaPanelRowState(screen, container);
  engine.setPageDownloadHandler([owner, screenRef](const browser::WebPageDownload& download) {
    // A playlist the engine would save as a file is a stream: it goes to the download flow as one.
    if (isStreamPlaylist(download) && screenRef && screenRef->downloadFlow()) {
      const QString url = download.url.toString(QUrl::FullyEncoded);
      // A download without a usable page address names its own URL as the page, so the flow never
      // receives an empty one.
      const QString page = download.pageUrl.isValid() && !download.pageUrl.isEmpty()
                               ? download.pageUrl.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded)
                               : url;
      screenRef->downloadFlow()->onBrowserDownloadTarget({url, page, std::nullopt, std::nullopt, true, true});
      return;
    }
    // Detached, because the handler has to return at once while cookies are read and the file is
    // added. The task gets its own copy of the download, as the reference is only good during the
    // call.
    core::runDetached(materializePageDownload(owner, QPointer<QWidget>(screenRef.data()), download), QStringLiteral("[Browser]"));
  });
}

}  // namespace app
