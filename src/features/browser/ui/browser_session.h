#pragma once

// The browser screen's state and everything it decides: the tab operations, loading addresses in
// the active tab, the life of every tab's page (its controller, the navigation decisions, page
// start, progress, finish and errors, the filter scripts) and the loading, error and back/forward
// state the screen shows. The screen only reads it and forwards the user's intents, so all of it
// runs without a window. Every late answer re-checks that its tab, controller and page are still
// the ones on screen.

#include "features/browser/domain/services/video_url_detector.h"
#include "features/browser/web/app_web_view_controller.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace app::browser {

class BrowserBookmarkService;
class BrowserHistoryService;
class BrowserNavigationHandOff;
class BrowserPreferences;
class BrowserTabNotifier;
struct BrowserTab;

struct BrowserPageUiState {
  bool isLoading = false;
  double loadProgress = 0.0;
  std::optional<QString> errorMessage;
  bool canGoBack = false;
  bool canGoForward = false;
  // The address field's text.
  QString addressText;
  // The committed address of the active page; none while it loads or is blank.
  std::optional<QString> pageUrl;
  std::optional<VideoUrlDetection> detection;
  bool isFullscreen = false;
  bool operator==(const BrowserPageUiState&) const = default;
};

// The browser's state the session reads and writes: its tabs, preferences and hand-offs.
struct BrowserSessionState {
  std::shared_ptr<BrowserTabNotifier> tabs;
  std::shared_ptr<BrowserPreferences> preferences;
  std::shared_ptr<BrowserNavigationHandOff> handOff;
};

// How a tab's page is made, and where a page the browser does not show goes.
struct BrowserSessionPages {
  AppWebViewControllerFactory createController;
  // Hands an http(s) page to the desktop's browser; QDesktopServices by default.
  std::function<bool(const QUrl&)> launchExternal;
};

// What later steps and the media capture hear of the pages.
struct BrowserSessionHooks {
  // Work of later steps once a page of the active tab is accepted and its scripts ran (page scans,
  // snapshots); each must re-check `stillShowing` after its own waits.
  std::function<void(const QString& tabId, const QString& url)> onPageAccepted;
  // The media capture's hooks: a tab's controller was made (its channels go on now, before its
  // first page), a page started loading in the active tab, a page's frames asked for media.
  std::function<void(const QString& tabId, AppWebViewController& controller)> onControllerCreated;
  std::function<void(const QString& tabId, const QString& url)> onActivePageStarted;
  std::function<void(const QString& tabId, const WebViewMediaRequest& request)> onMediaRequest;
};

// What goes into every new tab's controller.
struct BrowserSessionScripts {
  // Scripts of the app's own world for every document of every frame, from its creation.
  QStringList appWorldScripts;
  // The in-page agent's part of a new tab's controller options (its policy, hint and scripts).
  std::function<void(const QString& tabId, AppWebViewOptions& options)> configureOptions;
};

// Kept pages and visits; without them nothing is recorded and the toggle does nothing.
struct BrowserSessionRecords {
  std::shared_ptr<BrowserBookmarkService> bookmarks;
  std::shared_ptr<BrowserHistoryService> history;
};

struct BrowserSessionDependencies {
  BrowserSessionState state;
  BrowserSessionPages pages;
  BrowserSessionHooks hooks;
  BrowserSessionScripts scripts;
  BrowserSessionRecords records;
};

class BrowserSession;
class BrowserPages;

// The tab operations: new, close, switch, and the next and previous tab.
class BrowserTabCommands final {
 public:
  explicit BrowserTabCommands(BrowserSession& session) : session_(session) {}

  void onNewTab();
  // By value: the id often comes from the tab list these replace.
  void onTabClose(QString id);
  void onTabSwitch(QString id);
  void closeActiveTab();
  void nextTab();
  void previousTab();

 private:
  friend class BrowserSession;
  friend class BrowserPages;

  // Shows `tab`'s page (or the new-tab page) after a close, a switch or a new window.
  void showTabPage(const std::optional<BrowserTab>& tab, bool fromSwitch);

  BrowserSession& session_;
};

// What the user does with the active page: addresses, reload and stop, history, the desktop's
// browser, full screen and the bookmark.
class BrowserPageCommands final {
 public:
  explicit BrowserPageCommands(BrowserSession& session) : session_(session) {}

  void navigateToUrl(const QString& typed);
  void loadActiveUrl(const QString& url);
  void reloadActivePage();
  void stopActiveLoad();
  void goBack();
  void goForward();
  void goHome();
  void openExternal();
  void toggleFullscreen();
  // The active page's address is a bookmark.
  bool isBookmarked() const;
  // Adds or removes the active page as a bookmark, with a toast for the outcome.
  void toggleBookmark();

 private:
  BrowserSession& session_;
};

class BrowserSession final : public QObject {
  Q_OBJECT

 public:
  explicit BrowserSession(BrowserSessionDependencies dependencies, QObject* parent = nullptr);
  ~BrowserSession() override;
  Q_DISABLE_COPY_MOVE(BrowserSession)

  const BrowserPageUiState& ui() const { return ui_; }
  BrowserTabNotifier& tabs() const { return *deps_.state.tabs; }
  BrowserPreferences& preferences() const { return *deps_.state.preferences; }
  // The active tab shows no page (the new-tab page is shown instead).
  bool isBlank() const;
  QString activeTabId() const;
  AppWebViewController* activeController() const;
  AppWebViewController* controller(const QString& tabId) const;
  bool canOpenExternal() const;
  BrowserBookmarkService* bookmarks() const { return deps_.records.bookmarks.get(); }
  const std::shared_ptr<BrowserBookmarkService>& bookmarkService() const { return deps_.records.bookmarks; }
  const std::shared_ptr<BrowserHistoryService>& historyService() const { return deps_.records.history; }

  // The screen was built; `visible`: its destination is the current one.
  void mount(bool visible);
  void setVisible(bool visible);

  BrowserTabCommands& tabCommands() { return tabCommands_; }
  BrowserPageCommands& pageCommands() { return pageCommands_; }
  // For the host's own key handling.
  void closeActiveTab() { tabCommands_.closeActiveTab(); }
  bool stillShowing(const QString& tabId, const AppWebViewController* controller, const QString& url) const;

 Q_SIGNALS:
  void changed();
  // The active tab's view changed: another tab, a new or removed controller, a view that became ready.
  void activeViewChanged();
  void infoToast(const QString& textKey);
  void successToast(const QString& textKey);
  void errorToast(const QString& textKey);
  void addressFocusRequested();
  void addressFocusReleased();
  // The active tab shows another page (a load started, a switch, a reset): find starts over.
  void activePageChanged();
  // The active tab finished loading `url` and it is on screen.
  void activePageFinished(const QString& url);
  // A tab's controller is going; nothing may use it after this.
  void controllerRemoved(const app::browser::AppWebViewController* controller);
  // A secondary click on the active page, at this point of the screen.
  void pageMenuRequested(const QPoint& globalPosition);

 private:
  friend class BrowserTabCommands;
  friend class BrowserPageCommands;
  friend class BrowserPages;

  void setAddressText(const QString& text);
  void resetTabUiState();
  void onHandOffChanged();
  bool isActive(const QString& tabId) const;
  void publish(BrowserPageUiState next);

  BrowserSessionDependencies deps_;
  BrowserPageUiState ui_;
  std::unique_ptr<BrowserPages> pages_;
  BrowserTabCommands tabCommands_;
  BrowserPageCommands pageCommands_;
  int handledRequestSequence_ = 0;
  bool visible_ = false;
};

}  // namespace app::browser
