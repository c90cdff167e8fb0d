#pragma once

// Find in page on the browser screen: whether the bar shows, the current match and the count, and
// the requests that produce them. Every search, close and page change bumps a generation, and a
// script's answer counts only while its generation, its page and the active page are unchanged,
// so a slow answer of an older search or another tab never shows.

#include "features/browser/domain/services/find_in_page_service.h"

#include <QtCore/QObject>

#include <functional>

namespace app::browser {

class AppWebViewController;

class BrowserFindInPage final : public QObject {
  Q_OBJECT

 public:
  using ActiveController = std::function<AppWebViewController*()>;

  BrowserFindInPage(QString brandWord, ActiveController activeController, QObject* parent = nullptr);

  bool showFindBar() const { return shown_; }
  int currentIndex() const { return index_; }
  int totalMatches() const { return total_; }
  const FindInPageService& service() const { return service_; }

  void toggleFindBar();
  void closeFindBar();
  void onFindSearch(const QString& text);
  void onFindNext() { navigate(true); }
  void onFindPrevious() { navigate(false); }
  // A new page, an in-page navigation, a tab switch: the marks go, the bar stays.
  void resetForPageChange();
  // The controller is going away; nothing may run on it any more.
  void forgetController(const AppWebViewController* controller);

 Q_SIGNALS:
  void changed();
  void fieldClearRequested();

 private:
  void navigate(bool forward);
  void runClear(AppWebViewController* target);
  bool accepts(const AppWebViewController* controller, int generation) const;
  void setCounts(int index, int total);

  FindInPageService service_;
  ActiveController activeController_;
  bool shown_ = false;
  int index_ = 0;
  int total_ = 0;
  int generation_ = 0;
  AppWebViewController* findController_ = nullptr;
};

}  // namespace app::browser
