#pragma once

// The sign-in state in the browser's chrome: the toolbar's session dot for the active page's
// platform, which opens the sign-in state screen, and the expiry warning above the page.

#include "features/browser/ui/cookie_management_screen.h"

#include <QtWidgets/QToolButton>

namespace app::browser {

class BrowserScreen;

class BrowserSessionDot final : public QToolButton {
  Q_OBJECT

 public:
  explicit BrowserSessionDot(QWidget* parent = nullptr);

  // Colour and text key for a summary.
  static SessionRowStatus look(const CookieSessionSummary& summary);
  // None hides the dot.
  void setSummary(const std::optional<CookieSessionSummary>& summary);
  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void retranslate();
  std::optional<CookieSessionSummary> summary_;
};

struct BrowserSessionChromeDependencies {
  BrowserSessionHealth* sessions = nullptr;
  LoginDialogLauncher loginDialogLauncher;
  CookieClearer cookieClearer;
};

// Adds the dot and the banner to the screen and keeps them on the active page's platform. The set
// of platforms whose banner the user closed lives as long as the screen.
void installBrowserSessionChrome(BrowserScreen& screen, BrowserSessionChromeDependencies dependencies);

}  // namespace app::browser
