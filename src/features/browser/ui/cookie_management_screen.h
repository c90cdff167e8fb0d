#pragma once

// Which platforms the user is signed in to inside the browser: one row per platform with its
// state and a sign-in button, a refresh, and signing out of every site after a confirmation.

#include "core/utils/task_forward.h"
#include "features/browser/ui/browser_session_health.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <utility>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace app::browser {

class BrowserIconButton;

// Platform key, display name, sign-in page.
struct SessionPlatform {
  QString key;
  QString displayName;
  QString signInUrl;
};
const QList<SessionPlatform>& cookieManagementPlatforms();
// The banner's list: the screen's, with "twitter" beside "x".
std::optional<QString> bannerSignInUrl(const QString& platform);

enum class SessionRowTone { error, secondary, success, warning };

struct SessionRowStatus {
  QString textKey;
  SessionRowTone tone = SessionRowTone::secondary;
  bool operator==(const SessionRowStatus&) const = default;
};

using LoginDialogLauncher =
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, QString platform, QString signInUrl, bool explainFirst)>;
using CookieClearer = std::function<QCoro::Task<bool>()>;

class CookieManagementScreen final : public QWidget {
  Q_OBJECT

 public:
  CookieManagementScreen(BrowserSessionHealth* sessions, LoginDialogLauncher loginDialogLauncher, CookieClearer cookieClearer,
                         QWidget* parent = nullptr);

  // The row of a screen platform key ("x" reads the "twitter" summary).
  static SessionRowStatus rowStatus(const SessionSummariesState& state, const QString& platformKey);

  void signIn(const QString& platformKey);
  void clearAll();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> handleLogin(QString platformKey, QString signInUrl);
  QCoro::Task<void> handleClearAll();
  void retranslate();
  void refreshRows();

  QPointer<BrowserSessionHealth> sessions_;
  LoginDialogLauncher launcher_;
  CookieClearer clearer_;
  QLabel* title_ = nullptr;
  BrowserIconButton* refresh_ = nullptr;
  BrowserIconButton* clear_ = nullptr;
  struct Row {
    QString key;
    QLabel* name = nullptr;
    QLabel* status = nullptr;
    BrowserIconButton* signIn = nullptr;
  };
  QList<Row> rows_;
};

// A strip above the page: the active page's platform sign-in lapses soon.
class BrowserExpiryWarningBanner final : public QWidget {
  Q_OBJECT

 public:
  explicit BrowserExpiryWarningBanner(QWidget* parent = nullptr);

  static bool shouldShow(const std::optional<CookieSessionSummary>& health, const QSet<QString>& closed);
  void setInputs(const std::optional<CookieSessionSummary>& health, const QSet<QString>& closed);
  const std::optional<QString>& platform() const { return platform_; }

 Q_SIGNALS:
  void closeRequested(const QString& platform);
  void signInRequested(const QString& platform, const QString& signInUrl);

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void retranslate();

  std::optional<QString> platform_;
  QLabel* icon_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* signIn_ = nullptr;
  BrowserIconButton* close_ = nullptr;
};

}  // namespace app::browser
