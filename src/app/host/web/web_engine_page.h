#pragma once

// The engine's page with the controller's rules: navigation requests go to the controller's rule
// and JavaScript dialogs to its presenter; and the object the isolated world's scripts post to.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWebEngineCore/QWebEnginePage>

#include <functional>

namespace app::browser {
class JavaScriptDialogPresenter;
}

namespace app::host::web {

class WebPageChannels;

class WebEnginePage final : public QWebEnginePage {
  Q_OBJECT

 public:
  using NavigationRule = std::function<bool(const QUrl& url, bool isMainFrame)>;

  WebEnginePage(QWebEngineProfile* profile, browser::JavaScriptDialogPresenter& dialogs,
                NavigationRule navigationAllowed);
  ~WebEnginePage() override;
  Q_DISABLE_COPY_MOVE(WebEnginePage)

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& securityOrigin, const QString& message, const QString& defaultValue,
                        QString* result) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

 private:
  browser::JavaScriptDialogPresenter& dialogs_;
  NavigationRule navigationAllowed_;
};

// Reached by the shim through the page's web channel, in the isolated world only.
class PageBridge final : public QObject {
  Q_OBJECT

 public:
  explicit PageBridge(WebPageChannels* channels) : channels_(channels) {}

 public Q_SLOTS:
  void post(const QString& name, const QString& body);
  // A child frame's message, relayed by the top frame's isolated world.
  void relay(const QString& name, const QString& body);

 private:
  WebPageChannels* channels_;
};

// The answer of one script the app ran in the page, as a signal a coroutine can wait for.
class ScriptAnswer final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 Q_SIGNALS:
  void answered(const QVariant& value);
};

}  // namespace app::host::web
