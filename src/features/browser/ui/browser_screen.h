#pragma once

// The in-app browser page: tab strip and toolbar (the strip above the toolbar in the compact
// chrome, below it otherwise), the loading bar, the error strip with its reload button and the
// page area: the active tab's view, or an empty page with focus in the address field for a blank
// tab. Everything it shows is decided by its BrowserSession.

#include "core/config/brand_config.h"
#include "features/browser/ui/browser_session.h"

#include <QtWidgets/QWidget>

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
class BrowserErrorStrip;
class BrowserPageStack;
class BrowserPaintCoalescer;
class BrowserScreenChrome;

// The media capture side of the screen: what the pages' scripts and the observer found, who feeds
// it, the in-page agent, the panel and its pill, and the download road once it is wired.
struct BrowserScreenCapture {
  BrowserMediaCapture* capture = nullptr;
  BrowserCaptureCoordinator* coordinator = nullptr;
  BrowserMediaAgentCoordinator* agent = nullptr;
  MediaSniffPanel* panel = nullptr;
  MediaSniffPill* pill = nullptr;
  BrowserDownloadFlow* downloadFlow = nullptr;
  BrowserExtractionListener* extractionListener = nullptr;
};

// The tools around the page: the new-tab page, find in page, the address field's suggestions and
// the whole-collection offer with its strip.
struct BrowserScreenTools {
  NewTabPage* newTab = nullptr;
  FindInPageBar* findBar = nullptr;
  BrowserFindInPage* find = nullptr;
  BrowserAutocomplete* autocomplete = nullptr;
  BrowserSuggestions* suggestions = nullptr;
  ContextualSuggestionBanner* suggestionBanner = nullptr;
};

class BrowserScreen final : public QWidget {
  Q_OBJECT

 public:
  BrowserScreen(BrowserSessionDependencies dependencies, core::Brand brand = core::BrandConfig::current().brand(),
                QWidget* parent = nullptr);
  ~BrowserScreen() override;

  BrowserSession& session() const { return *session_; }
  BrowserToolbar* toolbar() const;
  BrowserTabBar* tabBar() const;
  QWidget* errorStrip() const;
  QWidget* loadingBar() const;
  // The widget now in the page area: the blank page, the waiting indicator or a tab's view.
  QWidget* currentPage() const;
  NewTabPage* newTabPage() const { return tools_.newTab; }
  FindInPageBar* findBar() const { return tools_.findBar; }
  BrowserFindInPage& findInPage() const { return *tools_.find; }
  BrowserAutocomplete& autocomplete() const { return *tools_.autocomplete; }
  // The whole-collection offer of the page on screen, and its strip under the bars.
  BrowserSuggestions& suggestions() const { return *tools_.suggestions; }
  ContextualSuggestionBanner* suggestionBanner() const { return tools_.suggestionBanner; }
  // What the pages' scripts and the observer found on the active page, and what feeds it.
  BrowserMediaCapture& mediaCapture() const { return *capture_.capture; }
  BrowserCaptureCoordinator& captureCoordinator() const { return *capture_.coordinator; }
  // The in-page media agent's channels and catalog; it attaches once its services are set.
  BrowserMediaAgentCoordinator& mediaAgent() const { return *capture_.agent; }
  // The media panel beside the page and its pill in the toolbar; the panel's download actions
  // are the download flow's, set by whoever wires the screen.
  MediaSniffPanel* mediaPanel() const { return capture_.panel; }
  MediaSniffPill* mediaPill() const { return capture_.pill; }
  // A strip between the bars and the page (the sign-in expiry warning); the screen takes it.
  void addStripAbovePage(QWidget* strip);
  // A strip under the page (the running downloads); the screen takes it.
  void addStripBelowPage(QWidget* strip);
  // The browser's download road, owned by the screen: the address field's camera and the page
  // menu start it. The active page's detection and the screen's snack bars are filled in when the
  // dependencies leave them out.
  BrowserDownloadFlow* installDownloadFlow(BrowserDownloadFlowDependencies dependencies);
  BrowserDownloadFlow* downloadFlow() const { return capture_.downloadFlow; }
  // Opens the find bar over the active page, or closes it.
  void toggleFindInPage();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();
  void refresh();
  void showActiveView();

  BrowserSession* session_ = nullptr;
  core::Brand brand_;
  BrowserScreenCapture capture_;
  BrowserScreenTools tools_;
  BrowserScreenChrome* chrome_ = nullptr;
  BrowserPaintCoalescer* paints_ = nullptr;
  BrowserErrorStrip* errorStrip_ = nullptr;
  std::unique_ptr<BrowserPageStack> page_;
  bool mounted_ = false;
};

}  // namespace app::browser
