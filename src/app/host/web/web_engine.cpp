/*
 * Creates the objects that browser pages share, once, in the constructor, and then makes page
 * controllers that use them. A factory call leads to create, which numbers the page, registers its
 * view and counts it until the controller is destroyed. The download handler, the page count and
 * the alive flag sit behind shared pointers, because lambdas hold them that can outlast the
 * engine. Teardown has a fixed order: the flag, the channel handlers, the plug-ins, and last the
 * profile.
 */
#include "app/host/web/web_engine.h"

#include "app/host/host_channel_handler.h"
#include "app/host/web/cookie_plugin.h"
#include "app/host/web/web_engine_page.h"
#include "app/host/web/web_engine_view_controller.h"
#include "app/host/web/web_request_observer.h"
#include "app/host/web/web_view_media_agent_plugin.h"
#include "app/host/web/web_view_registry.h"
#include "core/desktop/host_channel.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtWebEngineCore/QWebEngineDownloadRequest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>

#include <stdexcept>

namespace app::host::web {

// The profile gets its folders and cookie policy before the cookie plug-in is made on it, and the
// registry exists before the media agent plug-in that takes a pointer to it. With a null messenger
// no channel is bound, both channel pointers stay null and pages are made without
// attachMediaAgent.
WebEngine::WebEngine(const browser::BrowserEngineSetup& setup, std::chrono::milliseconds hangThreshold)
    : hangThreshold_(hangThreshold) {
  QDir().mkpath(setup.storageFolder);
  // A named profile keeps cookies and site data on disk across runs.
  profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("browser"));
  profile_->setPersistentStoragePath(setup.storageFolder);
  // An empty cache folder leaves the engine's own default in place.
  if (!setup.cacheFolder.isEmpty()) profile_->setCachePath(setup.cacheFolder);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  // The cookie copy must watch the store from before the first page.
  cookies_ = std::make_unique<CookiePlugin>(profile_.get());
  registry_ = std::make_unique<WebViewRegistry>();
  // Nothing is saved by the engine itself: a download a page starts goes to the app's download
  // road, with the list, the folder rules and the progress every other download has.
  QObject::connect(profile_.get(), &QWebEngineProfile::downloadRequested, profile_.get(),
                   [handler = downloads_](QWebEngineDownloadRequest* request) {
                     browser::WebPageDownload download;
                     download.url = request->url();
                     // A download need not belong to a page; pageUrl then keeps its default.
                     if (QWebEnginePage* page = request->page()) download.pageUrl = page->url();
                     download.suggestedFileName = request->suggestedFileName();
                     download.mimeType = request->mimeType();
                     // The fields are copied first, because the request belongs to the engine. The
                     // cancel runs with or without a handler, so a download that starts while none
                     // is set is dropped.
                     request->cancel();
                     // The handler is read at the moment of the download, so one set long after
                     // construction is still reached.
                     if (*handler) (*handler)(download);
                   });
  mediaAgent_ = std::make_unique<WebViewMediaAgentPlugin>(registry_.get());
  if (setup.messenger != nullptr) {
    desktop::MethodChannel& cookieChannel = setup.messenger->channel(CookiePlugin::channelName(setup.channelPrefix));
    bindHostHandler(cookieChannel, *cookies_);
    // The messenger side owns the channel. The QPointer turns null if the channel goes first, and
    // the destructor then skips it.
    cookieChannel_ = &cookieChannel;
    desktop::MethodChannel& agentChannel = setup.messenger->channel(WebViewMediaAgentPlugin::channelName(setup.channelPrefix));
    bindHostHandler(agentChannel, *mediaAgent_);
    agentChannel_ = &agentChannel;
  }
}

// A factory somebody still holds reads the flag and returns null from here on. Qt wants a profile
// to outlive its pages, so the controllers must be destroyed before the engine.
WebEngine::~WebEngine() {
  *alive_ = false;
  // Calls after this get the not-implemented reply instead of reaching a plug-in that is gone.
  if (cookieChannel_) cookieChannel_->setHostHandler({});
  if (agentChannel_) agentChannel_->setHostHandler({});
  // The media agent plug-in points into the registry and the cookie plug-in watches the profile,
  // so users go before what they use.
  mediaAgent_.reset();
  registry_.reset();
  cookies_.reset();
  profile_.reset();
}

// The factory captures a bare this and may be kept longer than the engine. The weak pointer covers
// an engine that is gone, the flag one that is being destroyed; the caller gets null in both cases
// and must test for it.
browser::AppWebViewControllerFactory WebEngine::controllerFactory() {
  return [this, alive = std::weak_ptr<bool>(alive_)](browser::WebViewNavigationCallbacks callbacks, QString initialUrl,
                                                     browser::AppWebViewOptions options)
             -> std::unique_ptr<browser::AppWebViewController> {
    const std::shared_ptr<bool> living = alive.lock();
    if (!living || !*living) return nullptr;
    return create(std::move(callbacks), std::move(initialUrl), std::move(options));
  };
}

std::unique_ptr<browser::AppWebViewController> WebEngine::create(browser::WebViewNavigationCallbacks callbacks,
                                                                 QString initialUrl, browser::AppWebViewOptions options) {
  WebEngineViewContext context;
  context.profile = profile_.get();
  context.hangThreshold = hangThreshold_;
  // Numbers start at 1 and are not reused while the engine lives, so a late call for a closed page
  // cannot hit a newer one.
  context.identifier = nextIdentifier_++;
  // Through the bound channel, as any caller of the host plug-in goes.
  if (agentChannel_) {
    // The lambda holds the channel and not the engine. True means attached, false means the
    // channel is gone, and a refusal is thrown with the reply's text, which the controller catches
    // and logs.
    context.attachMediaAgent = [channel = agentChannel_](qint64 identifier, QStringList sources) -> QCoro::Task<bool> {
      if (!channel) co_return false;
      // As a child of the channel the answer is destroyed with it; the guard then keeps a late
      // reply from touching it.
      auto* answer = new ScriptAnswer(channel.data());
      QPointer<ScriptAnswer> guard(answer);
      const QVariantMap arguments{{QStringLiteral("webViewIdentifier"), identifier},
                                  {QStringLiteral("sources"), QVariant(sources)}};
      channel->invokeOnHost(QStringLiteral("attach"), arguments, [guard](const desktop::MethodReply& reply) {
        if (!guard) return;
        Q_EMIT guard->answered(reply.isSuccess() ? QVariant(true) : QVariant(reply.toString()));
        guard->deleteLater();
      });
      const QVariant value = co_await qCoro(answer, &ScriptAnswer::answered);
      // The variant's type carries the outcome: a success was emitted as a bool, while an error
      // reply arrives as its text and becomes the exception's message.
      if (value.typeId() != QMetaType::Bool) throw std::runtime_error(value.toString().toStdString());
      co_return true;
    };
  }
  auto controller = std::make_unique<WebEngineViewController>(context, std::move(callbacks), std::move(initialUrl),
                                                              std::move(options));
  // The controller starts from a zero timer, so the view is registered under its number before the
  // agent is attached by that number.
  registry_->add(context.identifier, controller->view());
  ++*livePages_;
  // The lambda shares the counter instead of capturing this, so a controller destroyed after the
  // engine still counts down valid memory.
  QObject::connect(controller.get(), &QObject::destroyed, [count = livePages_] { --*count; });
  return controller;
}

// A controller of another implementation gives an empty list.
QList<browser::WebPageRequest> WebEngine::recentRequests(const browser::AppWebViewController& controller) const {
  const auto* ours = dynamic_cast<const WebEngineViewController*>(&controller);
  if (ours == nullptr) return {};
  return ours->requests().recent();
}

// Replaces the function inside the shared holder, not the holder itself, because the profile's
// download lambda keeps its own pointer to that holder.
void WebEngine::setPageDownloadHandler(std::function<void(const browser::WebPageDownload&)> handler) {
  *downloads_ = std::move(handler);
}

QString WebEngine::defaultUserAgent() const { return profile_->httpUserAgent(); }

QString WebEngine::storageFolder() const { return profile_->persistentStoragePath(); }

}  // namespace app::host::web
