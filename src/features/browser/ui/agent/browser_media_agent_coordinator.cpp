#include "features/browser/ui/agent/browser_media_agent_coordinator.h"

#include "core/database/database_errors.h"
#include "core/l10n/localization_layer.h"
#include "core/links/url_normalizer.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/browser/agent/browser_media_agent.h"
#include "features/browser/agent/webview_extension_download_service.h"
#include "features/browser/agent/youtube_browser_recovery.h"
#include "features/browser/domain/capture/media_interceptor_service.h"
#include "features/browser/domain/entities/browser_download_target.h"
#include "features/browser/services/youtube_webview_snapshot_service.h"
#include "features/browser/ui/browser_download_flow.h"
#include "features/browser/ui/browser_session.h"
#include "features/browser/ui/browser_tab_notifier.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <nlohmann/json.hpp>

namespace app::browser {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr QLatin1String kAgentLogTag{"[Browser]"};

std::optional<Json> decoded(const QString& body) {
  Json value = Json::parse(body.toStdString(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

QString textOf(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) return {};
  return QString::fromStdString(object.at(key).get<std::string>());
}

Json requestIdOf(const Json& message) {
  if (message.is_object() && message.contains("requestId")) return message.at("requestId");
  return nullptr;
}

bool isYouTubeHost(const QString& host) {
  const QString lower = host.toLower();
  return lower == u"youtube.com" || lower.endsWith(QLatin1String(".youtube.com"));
}

}  // namespace

BrowserMediaAgentCoordinator::BrowserMediaAgentCoordinator(QString brandWord, QObject* parent)
    : QObject(parent), brandWord_(std::move(brandWord)) {}

BrowserMediaAgentCoordinator::~BrowserMediaAgentCoordinator() = default;

void BrowserMediaAgentCoordinator::install(BrowserSessionDependencies& deps) {
  QPointer<BrowserMediaAgentCoordinator> self(this);
  auto configured = std::move(deps.scripts.configureOptions);
  deps.scripts.configureOptions = [self, configured](const QString& tabId, AppWebViewOptions& options) {
    if (configured) configured(tabId, options);
    if (self) self->configure(tabId, options);
  };
  auto created = std::move(deps.hooks.onControllerCreated);
  deps.hooks.onControllerCreated = [self, created](const QString& tabId, AppWebViewController& controller) {
    if (created) created(tabId, controller);
    if (self) self->onControllerCreated(tabId, controller);
  };
  auto started = std::move(deps.hooks.onActivePageStarted);
  deps.hooks.onActivePageStarted = [self, started](const QString& tabId, const QString& url) {
    if (started) started(tabId, url);
    if (self) self->clearCatalog(tabId);
  };
}

void BrowserMediaAgentCoordinator::attach(BrowserSession* session, std::function<BrowserDownloadFlow*()> flow) {
  session_ = session;
  flow_ = std::move(flow);
  connect(session, &BrowserSession::changed, this, &BrowserMediaAgentCoordinator::dropClosedTabs);
}

void BrowserMediaAgentCoordinator::setServices(BrowserMediaAgentServices services) { services_ = std::move(services); }

void BrowserMediaAgentCoordinator::configure(const QString&, AppWebViewOptions& options) const {
  if (!services_) return;
  options.mediaAgentPolicy = services_->policy ? services_->policy() : BrowserMediaAgentPolicy{};
  options.mediaSelectionHint = services_->selectionHint ? services_->selectionHint() : std::nullopt;
  if (!options.mediaAgentPolicy.enabled) return;
  options.mediaAgentSources = [policy = options.mediaAgentPolicy, hint = options.mediaSelectionHint, word = brandWord_,
                               texts = controlTexts()](const QString& token) {
    return BrowserMediaAgentScripts::load(token, policy, hint, word, texts);
  };
  // A frame's message on these needs a real input first; the captured-video button lives in the
  // top page only, so a frame's press that passed is still refused (it then holds a token).
  options.frameGestureChannels = {kRequestChannel.toString(), kYouTubeChannel.toString()};
}

QString BrowserMediaAgentCoordinator::controlTexts() {
  Json texts = Json::object();
  texts["download"] = l10n::translate(QStringLiteral("browser.mediaSniffDownload")).toStdString();
  texts["choose"] = l10n::translate(QStringLiteral("browser.mediaAgentChoose")).toStdString();
  return QString::fromStdString(texts.dump());
}

void BrowserMediaAgentCoordinator::onControllerCreated(const QString& tabId, AppWebViewController& controller) {
  QPointer<BrowserMediaAgentCoordinator> self(this);
  AppWebViewController* page = &controller;
  bound_.insert(tabId, page);
  controller.addJavaScriptChannel(kYouTubeChannel.toString(), [self, page](const QString& body) {
    if (self && self->session_) core::runDetached(self->onYouTubeButton(page, body), kAgentLogTag);
  });
  controller.addJavaScriptChannel(kRequestChannel.toString(), [self, tabId, page](const QString& body) {
    if (self && self->session_) core::runDetached(self->onRequest(tabId, self.data(), page, body), kAgentLogTag);
  });
  controller.addJavaScriptChannel(kStatusChannel.toString(), [self, tabId, page](const QString& body) {
    if (self && self->session_) self->onStatus(tabId, page, body);
  });
}

bool BrowserMediaAgentCoordinator::isCurrent(const QString& tabId, const AppWebViewController* controller) const {
  return session_ && session_->controller(tabId) == controller && bound_.value(tabId) == controller;
}

// ---- catalog ----

bool BrowserMediaAgentCoordinator::shouldAcceptCatalogStatus(const std::optional<QString>& currentUrl,
                                                             bool controllerIsCurrent, const QString& statusPageUrl,
                                                             bool tabExists) {
  return tabExists && controllerIsCurrent && currentUrl && core::UrlNormalizer::same(*currentUrl, statusPageUrl);
}

void BrowserMediaAgentCoordinator::onStatus(const QString& tabId, AppWebViewController* controller, const QString& body) {
  const std::optional<WebViewMediaAgentCatalogStatus> status =
      WebViewMediaExtensionService::parseCatalogStatus(Json(body.toStdString()), controller->bridgeToken());
  if (!status) return;
  const bool tabExists = session_->tabs().state().tab(tabId).has_value();
  const bool current = isCurrent(tabId, controller);
  const std::optional<QString> address = current ? controller->currentUrl() : std::nullopt;
  if (!shouldAcceptCatalogStatus(address, current, status->pageUrl, tabExists)) return;
  // The agent's own controls take the place of the captured-video button.
  controller->runJavaScript(QStringLiteral(
      "(function () { var b = document.getElementById('__tarnu-youtube-download'); if (b) b.remove(); })();"));
  if (!catalogTabs_.contains(tabId)) {
    catalogTabs_.insert(tabId);
    Q_EMIT catalogChanged();
  }
  if (status->count > 0 && isYouTubeVideoPage(*address)) {
    core::runDetached(captureYouTubeSnapshot(tabId, true), kAgentLogTag);
  }
}

void BrowserMediaAgentCoordinator::clearCatalog(const QString& tabId) {
  if (!catalogTabs_.remove(tabId)) return;
  Q_EMIT catalogChanged();
}

void BrowserMediaAgentCoordinator::dropClosedTabs() {
  if (!session_) return;
  const QSet<QString> tabs = catalogTabs_;
  for (const QString& tabId : tabs) {
    if (!session_->tabs().state().tab(tabId)) clearCatalog(tabId);
  }
  for (auto it = bound_.begin(); it != bound_.end();) {
    it = session_->tabs().state().tab(it.key()) ? std::next(it) : bound_.erase(it);
  }
}

// ---- YouTube snapshots ----

bool BrowserMediaAgentCoordinator::isYouTubeVideoPage(const QString& url) {
  const QUrl parsed(url);
  if (!parsed.isValid() || parsed.scheme() != u"https" || !isYouTubeHost(parsed.host())) return false;
  const QString path = parsed.path();
  if (path == u"/watch") return !QUrlQuery(parsed).queryItemValue(QStringLiteral("v")).isEmpty();
  return path.startsWith(QLatin1String("/shorts/")) || path.startsWith(QLatin1String("/live/"));
}

QCoro::Task<void> BrowserMediaAgentCoordinator::captureYouTubeSnapshot(QString tabId, bool refresh) {
  QPointer<BrowserMediaAgentCoordinator> self(this);
  if (QPointer<AgentFlight> running = captures_.value(tabId); running && !running->done) {
    co_await qCoro(running.data(), &AgentFlight::finished);
    co_return;
  }
  QPointer<AgentFlight> mine = new AgentFlight(this);
  captures_.insert(tabId, mine);
  try {
    co_await runCapture(tabId, refresh);
  } catch (...) {
    // A capture that fails is silent.
  }
  if (!self) co_return;
  if (captures_.value(tabId) == mine) captures_.remove(tabId);
  if (mine) {
    mine->finish(true);
    mine->deleteLater();
  }
}

QCoro::Task<void> BrowserMediaAgentCoordinator::runCapture(QString tabId, bool refresh) {
  QPointer<BrowserMediaAgentCoordinator> self(this);
  if (!session_ || !services_ || !services_->snapshots) co_return;
  AppWebViewController* controller = session_->controller(tabId);
  if (!controller) co_return;
  const std::optional<QString> address = controller->currentUrl();
  if (!address || !isYouTubeVideoPage(*address)) co_return;
  const std::shared_ptr<YouTubeWebViewSnapshotService> snapshots = services_->snapshots;
  if (!refresh && snapshots->hasFreshForUrl(*address)) co_return;
  if (refresh && snapshots->capturedWithin(*address)) co_return;
  // The script's answer within 3 s, else nothing.
  auto answer = std::make_shared<QVariant>();
  QPointer<AgentFlight> arrived = new AgentFlight(this);
  auto run = [](AppWebViewController* page, std::shared_ptr<QVariant> into, QPointer<AgentFlight> done) -> QCoro::Task<void> {
    const QVariant value = co_await page->runJavaScriptReturningResult(YouTubeWebViewSnapshotService::captureScript());
    *into = value;
    if (done) done->finish(true);
  };
  core::runDetached(run(controller, answer, arrived), kAgentLogTag);
  if (!arrived->done) co_await qCoro(arrived.data(), &AgentFlight::finished, 3s);
  if (!self || !arrived) co_return;
  const bool inTime = arrived->done;
  arrived->deleteLater();
  if (!inTime || answer->typeId() != QMetaType::QString) co_return;
  snapshots->recordJavaScriptResult(Json(answer->toString().toStdString()));
}

// ---- requests ----

bool BrowserMediaAgentCoordinator::needsLibraryRoot(const Json& result) {
  return result.is_object() && result.contains("ok") && result.at("ok") == false && result.contains("error") &&
         result.at("error") == "library_root_confirmation_required";
}

QCoro::Task<bool> BrowserMediaAgentCoordinator::confirmLibraryRootOnce() {
  QPointer<BrowserMediaAgentCoordinator> self(this);
  if (libraryRoot_ && !libraryRoot_->done) {
    const bool value = co_await qCoro(libraryRoot_.data(), &AgentFlight::finished);
    co_return value;
  }
  if (!services_ || !services_->confirmLibraryRoot) co_return false;
  QPointer<AgentFlight> mine = new AgentFlight(this);
  libraryRoot_ = mine;
  bool confirmed = false;
  try {
    confirmed = co_await services_->confirmLibraryRoot();
  } catch (...) {
    confirmed = false;
  }
  if (!self) co_return false;
  if (libraryRoot_ == mine) libraryRoot_.clear();
  if (mine) {
    mine->finish(confirmed);
    mine->deleteLater();
  }
  co_return confirmed;
}

void BrowserMediaAgentCoordinator::answer(const QString& tabId, AppWebViewController* controller, const Json& result) {
  const std::string text = result.dump();
  // Into the agent's own world: a document event would be the page's to read too.
  controller->runAgentJavaScript(QStringLiteral("(function (agent) { if (agent && agent.deliver) agent.deliver(%1); })(window.__%2MediaAgent);")
                                     .arg(QString::fromStdString(Json(text).dump()), brandWord_));
  Q_EMIT answered(tabId, QString::fromStdString(text));
}

QCoro::Task<void> BrowserMediaAgentCoordinator::onRequest(QString tabId, QPointer<QObject> guard,
                                                          AppWebViewController* controller, QString body) {
  QPointer<BrowserMediaAgentCoordinator> self(this);
  // A message of a tab that is gone, or of a controller that was replaced, reaches nothing.
  if (!guard || !isCurrent(tabId, controller)) co_return;
  const std::optional<QString> current = controller->currentUrl();
  const std::optional<Json> message = decoded(body);
  if (!message) co_return;
  const QString type = textOf(*message, "type");

  if (message->is_object() && type == u"open-download-options") {
    Json result;
    const bool active = session_->activeTabId() == tabId;
    core::Result<std::pair<QString, BrowserDownloadTarget>> parsed =
        core::Result<std::pair<QString, BrowserDownloadTarget>>::failure(database::FormatException(QStringLiteral("request_page_mismatch")));
    if (active) {
      // A frame's control names the frame's document; it counts when the tab loaded that frame.
      QString page = current.value_or(QString());
      const QString asked = message->contains("payload") ? textOf(message->at("payload"), "pageUrl") : QString();
      if (!asked.isEmpty() && !core::UrlNormalizer::same(asked, page) && services_ && services_->frameDocuments) {
        for (const QString& document : services_->frameDocuments(*controller)) {
          if (core::UrlNormalizer::same(document, asked)) page = document;
        }
      }
      parsed = BrowserDownloadTarget::fromMessage(*message, controller->bridgeToken(), page);
    }
    bool accepted = false;
    if (parsed.isSuccess()) {
      BrowserDownloadFlow* flow = flow_ ? flow_() : nullptr;
      accepted = flow != nullptr && flow->onBrowserDownloadTarget(parsed.dataOrThrow().second);
      result = {{"requestId", parsed.dataOrThrow().first.toStdString()}, {"ok", true}, {"value", {{"accepted", accepted}}}};
    } else {
      static const QStringList known{QStringLiteral("request_size_invalid"), QStringLiteral("request_invalid"),
                                     QStringLiteral("request_id_invalid"), QStringLiteral("request_page_mismatch"),
                                     QStringLiteral("selected_media_unavailable")};
      const auto* format = dynamic_cast<const database::FormatException*>(parsed.exceptionOrNull().get());
      const QString detail = format ? format->message() : QString();
      const QString code = known.contains(detail) ? detail : QStringLiteral("request_invalid");
      core::appLogger.warning(QStringLiteral("[Browser] App download request rejected: ") + code);
      if (code == u"selected_media_unavailable") Q_EMIT session_->infoToast(QStringLiteral("browser.mediaSniffOpenSpecificVideo"));
      else Q_EMIT session_->errorToast(QStringLiteral("notifications.downloadFailed"));
      result = {{"requestId", requestIdOf(*message)}, {"ok", true}, {"value", {{"accepted", false}}}};
    }
    answer(tabId, controller, result);
    co_return;
  }

  if (message->is_object() && type == u"resolve-platform-catalog") {
    if (!services_ || !services_->downloads) co_return;
    co_await captureYouTubeSnapshot(tabId, true);
    if (!self || !isCurrent(tabId, controller)) co_return;
    const std::shared_ptr<WebViewExtensionDownloadService> service = services_->downloads;
    auto submit = [&]() -> QCoro::Task<Json> {
      const std::optional<QString> poToken =
          services_->streams ? services_->streams->newestGvsPoTokenForPage(current) : std::nullopt;
      co_return co_await service->handle(*message, current, controller->bridgeToken(), poToken);
    };
    Json result = co_await submit();
    if (!self || !isCurrent(tabId, controller)) co_return;
    if (needsLibraryRoot(result)) {
      const bool confirmed = co_await confirmLibraryRootOnce();
      if (!self || !isCurrent(tabId, controller)) co_return;
      if (confirmed) {
        result = co_await submit();
        if (!self || !isCurrent(tabId, controller)) co_return;
      }
    }
    answer(tabId, controller, result);
    co_return;
  }

  core::appLogger.warning(QStringLiteral("[Browser] Page download request refused: retired"));
  answer(tabId, controller, {{"requestId", requestIdOf(*message)}, {"ok", false}, {"error", "request_type_invalid"}});
}

QCoro::Task<void> BrowserMediaAgentCoordinator::onYouTubeButton(AppWebViewController* controller, QString body) {
  QPointer<BrowserMediaAgentCoordinator> self(this);
  if (!services_ || !services_->recovery) co_return;
  const std::optional<Json> message = decoded(body);
  if (!message || textOf(*message, "type") != u"download") co_return;
  if (message->is_object() && message->contains("bridgeToken")) co_return;
  // Only a controller of a tab that is still there.
  bool known = false;
  for (auto it = bound_.cbegin(); it != bound_.cend(); ++it) known = known || (it.value() == controller && isCurrent(it.key(), controller));
  if (!known) co_return;
  const std::shared_ptr<YouTubeBrowserRecoveryNotifier> recovery = services_->recovery;
  const YouTubeBrowserRecoveryState state = recovery->state();
  const std::optional<QString> page = controller->currentUrl();
  if (state.status != YouTubeBrowserRecoveryStatus::ready || !page ||
      !core::UrlNormalizer::same(*page, state.pageUrl.value_or(QString()))) {
    co_return;
  }
  controller->runJavaScript(YouTubeDownloadButtonService::stateScript(QStringLiteral("submitting")));
  const YouTubeBrowserRecoveryStatus status = co_await recovery->download();
  if (!self) co_return;
  bool still = false;
  for (auto it = bound_.cbegin(); it != bound_.cend(); ++it) still = still || (it.value() == controller && isCurrent(it.key(), controller));
  if (!still) co_return;
  const QString shown = status == YouTubeBrowserRecoveryStatus::started              ? QStringLiteral("started")
                        : status == YouTubeBrowserRecoveryStatus::waitingForPlayback ? QStringLiteral("expired")
                                                                                     : QStringLiteral("ready");
  controller->runJavaScript(YouTubeDownloadButtonService::stateScript(shown));
}

}  // namespace app::browser
