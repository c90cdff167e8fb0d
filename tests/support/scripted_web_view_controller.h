#pragma once

// A page controller that a test drives by hand: it records what the browser asked of it and lets
// the test play the engine's events through the callbacks it was created with. The real engine
// cannot run offscreen.

#include "features/browser/web/app_web_view_controller.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace app::testing {

class ScriptedWebViewController final : public browser::AppWebViewController {
 public:
  struct Record {
    QString initialUrl;
    browser::AppWebViewOptions options;
    browser::WebViewNavigationCallbacks callbacks;
    QStringList loads;
    QStringList scripts;
    int reloads = 0;
    int stops = 0;
    int suspends = 0;
    int resumes = 0;
    int backs = 0;
    int forwards = 0;
    bool disposed = false;
    bool alive = true;
    std::optional<QString> title;
    std::optional<QString> url;
    bool canGoBack = false;
    bool canGoForward = false;
    // What a script returning a result answers (nothing when unset), and after how long.
    std::function<QVariant(const QString& script)> answer;
    std::function<int(const QString& script)> answerDelayMs;
    // The script channels the browser added, by name.
    std::map<QString, std::function<void(const QString&)>> channels;
  };

  explicit ScriptedWebViewController(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  ~ScriptedWebViewController() override;

  // A factory whose every controller leaves its record in `records`, in creation order.
  static browser::AppWebViewControllerFactory factory(std::shared_ptr<std::vector<std::shared_ptr<Record>>> records);

  // Plays a whole load: the request, start, progress and finish of `url`, as the engine reports
  // them. False when the browser refused the request.
  static bool playLoad(Record& record, const QString& url, bool isMainFrame = true);

  Record& record() const { return *record_; }

  QWidget* buildWidget(const QString& key) override;
  QCoro::Task<void> loadUrl(QString url) override;
  QCoro::Task<void> reload() override;
  QCoro::Task<void> stopLoading() override;
  void goBack() override { ++record_->backs; }
  void goForward() override { ++record_->forwards; }
  bool canGoBack() const override { return record_->canGoBack; }
  bool canGoForward() const override { return record_->canGoForward; }
  std::optional<QString> getTitle() const override { return record_->title; }
  std::optional<QString> currentUrl() const override { return record_->url; }
  void runJavaScript(const QString& script) override { record_->scripts << script; }
  QCoro::Task<QVariant> runJavaScriptReturningResult(QString script) override;
  // A name keeps its first handler, as the engine's does.
  void addJavaScriptChannel(const QString& name, std::function<void(const QString&)> onMessage) override {
    record_->channels.try_emplace(name, std::move(onMessage));
  }
  QCoro::Task<void> resume() override;
  QCoro::Task<void> suspend() override;
  void dispose() override { record_->disposed = true; }
  QCoro::Task<bool> mediaAgentReady() override;
  std::optional<QString> bridgeToken() const override { return std::nullopt; }

 private:
  std::shared_ptr<Record> record_;
  QPointer<QWidget> view_;
};

}  // namespace app::testing
