#pragma once

// The in-app browser page: tab strip and toolbar (the strip above the toolbar in the compact
// chrome, below it otherwise), the loading bar, the error strip with its reload button and the
// page area: the active tab's view, or an empty page with focus in the address field for a blank
// tab. Everything it shows is decided by its BrowserSession.

#include "core/config/brand_config.h"
#include "features/browser/ui/browser_session.h"

#include <QtWidgets/QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace app::browser {

class BrowserAutocomplete;
class BrowserSuggestions;
class ContextualSuggestionBanner;
class BrowserCaptureCoordinator;
class BrowserDownloadFlow;
class BrowserExtractionListener;
struct BrowserDownloadFlowDependencies;
class BrowserFindInPage;
class BrowserMediaCapture;
class BrowserMediaAgentCoordinator;
class MediaSniffPanel;
class MediaSniffPill;
class BrowserTabBar;
class BrowserToolbar;
class FindInPageBar;
class NewTabPage;

class BrowserScreen final : public QWidget {
  Q_OBJECT

 public:
  BrowserScreen(BrowserSessionDependencies dependencies, core::Brand brand = core::BrandConfig::current().brand(),
                QWidget* parent = nullptr);
  ~BrowserScreen() override;

  BrowserSession& session() const { return *session_; }
  BrowserToolbar* toolbar() const { return toolbar_; }
  BrowserTabBar* tabBar() const { return tabBar_; }
  QWidget* errorStrip() const { return errorStrip_; }
  QWidget* loadingBar() const { return loadingBar_; }
  // The widget now in the page area: the blank page, the waiting indicator or a tab's view.
  QWidget* currentPage() const;
  bool toolbarRevealed() const { return revealed_; }
  NewTabPage* newTabPage() const { return newTab_; }
  FindInPageBar* findBar() const { return findBar_; }
  BrowserFindInPage& findInPage() const { return *find_; }
  BrowserAutocomplete& autocomplete() const { return *autocomplete_; }
  // The whole-collection offer of the page on screen, and its strip under the bars.
  BrowserSuggestions& suggestions() const { return *suggestions_; }
  ContextualSuggestionBanner* suggestionBanner() const { return suggestionBanner_; }
  // What the pages' scripts and the observer found on the active page, and what feeds it.
  BrowserMediaCapture& mediaCapture() const { return *capture_; }
  BrowserCaptureCoordinator& captureCoordinator() const { return *captureCoordinator_; }
  // The in-page media agent's channels and catalog; it attaches once its services are set.
  BrowserMediaAgentCoordinator& mediaAgent() const { return *mediaAgent_; }
  // The media panel beside the page and its pill in the toolbar; the panel's download actions
  // are the download flow's, set by whoever wires the screen.
  MediaSniffPanel* mediaPanel() const { return mediaPanel_; }
  MediaSniffPill* mediaPill() const { return mediaPill_; }
  // The panels over the page, as the toolbar opens them.
  void showHistoryPanel();
  void showBookmarksPanel();
  // A strip between the bars and the page (the sign-in expiry warning); the screen takes it.
  void addStripAbovePage(QWidget* strip);
  // A strip under the page (the running downloads); the screen takes it.
  void addStripBelowPage(QWidget* strip);
  // The browser's download road, owned by the screen: the address field's camera and the page
  // menu start it. The active page's detection and the screen's snack bars are filled in when the
  // dependencies leave them out.
  BrowserDownloadFlow* installDownloadFlow(BrowserDownloadFlowDependencies dependencies);
  BrowserDownloadFlow* downloadFlow() const { return downloadFlow_; }
  // The page menu of a secondary click on the active page; nothing on a blank page.
  void openPageMenu(const QPoint& globalPosition);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setToolbarRevealed(bool revealed);
  void installShortcuts();
  void retranslate();
  void refresh();
  void showActiveView();
  void installPageTools();
  void refreshFindBar();
  // Once the shell or a closed page left the keyboard nowhere in particular, the screen takes it.
  void takeFocusSoon();

  BrowserMediaCapture* capture_;
  BrowserCaptureCoordinator* captureCoordinator_;
  BrowserMediaAgentCoordinator* mediaAgent_;
  MediaSniffPanel* mediaPanel_ = nullptr;
  MediaSniffPill* mediaPill_ = nullptr;
  BrowserSession* session_;
  bool compact_;
  QWidget* chrome_;
  BrowserToolbar* toolbar_;
  BrowserTabBar* tabBar_;
  QWidget* loadingBar_;
  QWidget* errorStrip_;
  QLabel* errorText_;
  QPushButton* errorReload_;
  QStackedWidget* pages_;
  QWidget* blankPage_;
  QWidget* waitingPage_;
  // In full screen: the strip along the top edge that brings the bars back, and their collapse.
  QWidget* revealStrip_;
  QTimer* hideChrome_;
  core::Brand brand_;
  NewTabPage* newTab_ = nullptr;
  FindInPageBar* findBar_ = nullptr;
  BrowserFindInPage* find_ = nullptr;
  BrowserAutocomplete* autocomplete_ = nullptr;
  BrowserSuggestions* suggestions_ = nullptr;
  ContextualSuggestionBanner* suggestionBanner_ = nullptr;
  BrowserDownloadFlow* downloadFlow_ = nullptr;
  BrowserExtractionListener* extractionListener_ = nullptr;
  bool revealed_ = false;
  bool mounted_ = false;
  QString shownAddress_;
};

}  // namespace app::browser
