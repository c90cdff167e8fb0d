/*
 * Plays a page engine for tests: each controller writes what it is asked into a Record, and the
 * test reads that Record and answers through the callbacks kept in it. The factory makes the
 * Record, hands one reference to the test's list and one to the controller, so the log outlives
 * the controller. Requests such as loadUrl raise no events; a load moves on when the test calls
 * playLoad.
 */
#include "support/scripted_web_view_controller.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QLabel>

namespace app::testing {

ScriptedWebViewController::~ScriptedWebViewController() {
  // The test still holds the Record, so this flag is how it learns that the browser let go of the
  // controller. The view may already have gone with a parent widget; the QPointer is then null and
  // the delete does nothing.
  record_->alive = false;
  delete view_.data();
}

browser::AppWebViewControllerFactory ScriptedWebViewController::factory(
    std::shared_ptr<std::vector<std::shared_ptr<Record>>> records) {
  return [records](browser::WebViewNavigationCallbacks callbacks, QString initialUrl,
                   browser::AppWebViewOptions options) -> std::unique_ptr<browser::AppWebViewController> {
    auto record = std::make_shared<Record>();
    record->initialUrl = initialUrl;
    record->options = std::move(options);
    record->callbacks = std::move(callbacks);
    records->push_back(record);
    return std::make_unique<ScriptedWebViewController>(record);
  };
}

bool ScriptedWebViewController::playLoad(Record& record, const QString& url, bool isMainFrame) {
  const browser::WebViewNavigationCallbacks& on = record.callbacks;
  // An empty optional does not equal false, so a handler without an opinion lets the load go on;
  // an explicit false refuses it.
  if (on.onNavigationRequest && on.onNavigationRequest(url, isMainFrame) == std::optional<bool>(false)) return false;
  // A frame inside the page raises the request alone: the address and the page events belong to
  // the main frame.
  if (!isMainFrame) return true;
  // Set before the callbacks run, so a handler that asks for currentUrl() sees the new page.
  record.url = url;
  if (on.onPageStarted) on.onPageStarted(url);
  if (on.onProgress) on.onProgress(60);
  if (on.onPageFinished) on.onPageFinished(url);
  return true;
}

QWidget* ScriptedWebViewController::buildWidget(const QString& key) {
  if (!view_) {
    auto* page = new QLabel(QStringLiteral("page ") + key);
    page->setObjectName(QStringLiteral("scripted_page"));
    view_ = page;
  }
  return view_;
}

QCoro::Task<void> ScriptedWebViewController::loadUrl(QString url) {
  record_->loads << url;
  co_return;
}

QCoro::Task<void> ScriptedWebViewController::reload() {
  ++record_->reloads;
  co_return;
}

QCoro::Task<void> ScriptedWebViewController::stopLoading() {
  ++record_->stops;
  co_return;
}

QCoro::Task<QVariant> ScriptedWebViewController::runJavaScriptReturningResult(QString script) {
  record_->scripts << script;
  co_return record_->answerScript ? record_->answerScript(script) : QVariant();
}

QCoro::Task<void> ScriptedWebViewController::resume() {
  ++record_->resumes;
  co_return;
}

QCoro::Task<void> ScriptedWebViewController::suspend() {
  ++record_->suspends;
  co_return;
}

QCoro::Task<bool> ScriptedWebViewController::mediaAgentReady() { co_return false; }

}  // namespace app::testing
