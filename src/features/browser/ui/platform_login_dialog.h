#pragma once

// The sign-in dialog: the platform's sign-in page in a page of its own (authentication mode, the
// dialog's user agent), watched page by page until the sign-in looks complete, then a check that the
// browser's cookie store really holds the platform's session cookies. It stores nothing: the
// cookies stay in the store, where downloads find them. It closes accepted when signed in.

#include "core/utils/task_forward.h"
#include "features/browser/services/native_cookie_extractor.h"
#include "features/browser/web/app_web_view_controller.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QFrame;

namespace app::controls {
class ProgressRing;
}

namespace app::browser {

class BrowserIconButton;

enum class LoginStatus { waitingForLogin, loginDetected, extractingCookies, success, failed };

enum class LoginTone { brand, info, success, error };

struct PlatformLoginDialogDependencies {
  AppWebViewControllerFactory createController;
  // The store's cookies for a domain, HTTP-only ones included; none when the read failed.
  std::function<QCoro::Task<std::optional<QList<NativeCookie>>>(QString domain)> readCookies;
  std::chrono::milliseconds completionDelay{700};
  std::chrono::milliseconds readinessInterval{500};
  std::chrono::milliseconds readinessWindow{30000};
  std::chrono::milliseconds successDelay{500};
};

// What the sign-in has reached, for the dialog and its chrome.
struct PlatformLoginState {
  LoginStatus status = LoginStatus::waitingForLogin;
  bool loading = true;
  // The notice's text key, when it shows one.
  std::optional<QString> errorKey;
  QStringList errorArguments;
  bool finishing = false;
  bool completionScheduled = false;
  bool pollInFlight = false;
  bool open = true;
};

class PlatformLoginDialog;

// The dialog's chrome above the page: the header (the platform's icon, title and subtitle, reload,
// Done with its spinner, close), the status chip, the loading bar and the error notice.
class PlatformLoginChrome final {
 public:
  PlatformLoginChrome(PlatformLoginDialog* dialog, const QString& platform);
  void retranslate(const QString& platform);
  void show(const PlatformLoginState& state, const QString& platform);
  // The style sheet's minimum width lets a layout squeeze a button below its text; Done keeps the
  // width its text and icon need in every language.
  void holdButtonWidths();

 private:
  PlatformLoginDialog* dialog_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  BrowserIconButton* reload_ = nullptr;
  QPushButton* done_ = nullptr;
  controls::ProgressRing* doneSpinner_ = nullptr;
  BrowserIconButton* close_ = nullptr;
  QFrame* chip_ = nullptr;
  QLabel* chipIcon_ = nullptr;
  controls::ProgressRing* chipSpinner_ = nullptr;
  QLabel* chipText_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QFrame* notice_ = nullptr;
  QLabel* noticeText_ = nullptr;
  QPushButton* noticeRetry_ = nullptr;
};

// The platform, its sign-in page and the user agent the page is shown with.
struct PlatformLoginTarget {
  QString platform;
  QString loginUrl;
  QString userAgent;
};

// After the login was seen: the poll until the platform's session cookies are ready.
struct PlatformLoginReadiness {
  QPointer<QTimer> timer;
  std::chrono::steady_clock::time_point deadline;
};

class PlatformLoginDialog final : public QDialog {
  Q_OBJECT

 public:
  PlatformLoginDialog(PlatformLoginDialogDependencies dependencies, QString platform, QString loginUrl, QString userAgent,
                      QWidget* parent = nullptr);
  ~PlatformLoginDialog() override;

  static bool hasRequiredAuthMarker(const QString& platform, const QSet<QString>& cookieNames);
  static QString statusText(LoginStatus status, const QString& platformLabel);
  static LoginTone toneFor(LoginStatus status);
  // The dialog's size in a window of `window`.
  static QSize sizeFor(QSize window);

  const QString& platform() const { return target_.platform; }
  const QString& loginUrl() const { return target_.loginUrl; }
  const QString& userAgent() const { return target_.userAgent; }
  LoginStatus status() const { return state_.status; }
  bool isLoading() const { return state_.loading; }
  bool isFinishing() const { return state_.finishing; }
  bool isReadinessPolling() const { return readiness_.timer != nullptr; }
  // The notice's text key, when it shows one.
  const std::optional<QString>& errorKey() const { return state_.errorKey; }
  const QStringList& errorArguments() const { return state_.errorArguments; }
  AppWebViewController* controller() const { return controller_.get(); }

  // What the Done and reload buttons do.
  void pressDone();
  void reloadPage();

  void done(int result) override;

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // A window's layout bounds it by its items' plain minimum heights, which leave a word-wrapped
  // text one line; this holds the dialog tall enough for every wrapped text at its narrowest.
  void holdContentSize();
  void refreshChrome();
  void setStatus(LoginStatus status);
  void setError(std::optional<QString> key, QStringList arguments = {});

  void onPageStarted();
  void onPageFinished(const QString& url);
  void onResourceError(const WebViewResourceError& error);
  void checkLoginStatus(const QString& url);
  void markLoginDetected();
  void scheduleCompletionCheck();
  void startReadinessPolling();
  QCoro::Task<void> pollReadiness();
  QCoro::Task<void> validateAndFinishLogin();
  QCoro::Task<QString> readDocumentCookie();
  void showSuccessAndClose();

  PlatformLoginDialogDependencies deps_;
  PlatformLoginTarget target_;
  std::unique_ptr<AppWebViewController> controller_;
  PlatformLoginState state_;
  PlatformLoginReadiness readiness_;
  std::unique_ptr<PlatformLoginChrome> chrome_;
};

}  // namespace app::browser
