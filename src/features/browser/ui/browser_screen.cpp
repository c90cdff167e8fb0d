#include "features/browser/ui/browser_screen.h"

#include "core/l10n/localization_layer.h"
#include "features/browser/browser_open_coordinator.h"
#include "core/logging/app_logger.h"
#include "features/browser/data/capture/media_head_probe_service.h"
#include "features/browser/domain/capture/browser_media_capture.h"
#include "features/browser/ui/browser_autocomplete.h"
#include "features/browser/ui/agent/browser_media_agent_coordinator.h"
#include "features/browser/ui/capture/browser_capture_coordinator.h"
#include "features/browser/ui/capture/browser_extraction_listener.h"
#include "features/browser/ui/capture/media_panel_downloads.h"
#include "features/browser/ui/capture/media_sniff_panel.h"
#include "features/browser/ui/capture/media_sniff_pill.h"
#include "features/browser/ui/browser_bookmarks_panel.h"
#include "features/browser/ui/browser_download_flow.h"
#include "features/browser/ui/browser_find_in_page.h"
#include "features/browser/ui/browser_glyphs.h"
#include "features/browser/ui/browser_history_panel.h"
#include "features/browser/ui/browser_link_context_menu.h"
#include "features/browser/ui/browser_preferences.h"
#include "features/browser/ui/browser_tab_bar.h"
#include "features/browser/ui/browser_tab_notifier.h"
#include "features/browser/ui/browser_toolbar.h"
#include "features/browser/ui/contextual_suggestion_banner.h"
#include "features/browser/ui/find_in_page_bar.h"
#include "features/browser/ui/new_tab_page.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <utility>

namespace app::browser {
namespace {

QString screenText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// A thin accent line: the load progress when there is some, else a moving segment.
class BrowserLoadingBar final : public QWidget {
 public:
  explicit BrowserLoadingBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("browser_loading_bar"));
    setFixedHeight(3);
    connect(&timer_, &QTimer::timeout, this, [this] {
      timer_.setInterval(kPhaseInterval);
      phase_ = (phase_ + 4) % 100;
      update();
    });
    step_.setSingleShot(true);
    connect(&step_, &QTimer::timeout, this, [this] { update(); });
  }
  void setProgress(double progress) {
    // Every change of the page sets it; an unchanged bar is not drawn again.
    if (progress == progress_) return;
    progress_ = progress;
    if (progress_ > 0) timer_.stop();
    else if (isVisible())
      startPhases();
    // Each paint composes the window over the page, so the steps of one load move the bar at most
    // a few times a second: a short load shows its first step and then ends.
    if (progress_ <= 0 || !painted_.isValid() || painted_.elapsed() >= kStepInterval)
      update();
    else if (!step_.isActive())
      step_.start(int(kStepInterval - painted_.elapsed()));
  }

 protected:
  void showEvent(QShowEvent*) override {
    if (progress_ <= 0) startPhases();
  }
  void hideEvent(QHideEvent*) override {
    timer_.stop();
    step_.stop();
    painted_.invalidate();
  }
  void paintEvent(QPaintEvent*) override {
    painted_.start();
    QPainter p(this);
    const QColor accent = QColor::fromRgba(theme::AppColors::roles().accent);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QRectF bar;
    if (progress_ > 0) bar = QRectF(0, 0, width() * qMin(1.0, progress_), 2.5);
    else bar = QRectF(width() * phase_ / 100.0 - width() * 0.3, 0, width() * 0.3, 2.5);
    if (rtl) bar.moveRight(width() - bar.left());
    p.fillRect(bar, accent);
  }

 private:
  // Every frame of the moving segment composes the window over the page too: a load that ends
  // soon after it starts shows the segment still, a longer one moves it a dozen times a second.
  void startPhases() {
    if (timer_.isActive()) return;
    // The segment stands within the bar, not still beyond its start.
    phase_ = std::max(phase_, 30);
    timer_.start(kFirstPhaseAfter);
  }

  static constexpr qint64 kStepInterval = 150;
  static constexpr int kFirstPhaseAfter = 200;
  static constexpr int kPhaseInterval = 80;

  QTimer timer_;
  QTimer step_;
  QElapsedTimer painted_;
  double progress_ = 0;
  int phase_ = 0;
};

}  // namespace

// Every paint of the screen's window composes the whole window with the page's view, which holds
// the UI thread, and with it the engine's work for the page, for milliseconds. A load changes the
// bars many times within a few milliseconds (the address, the stop button, the tab's title, each
// progress step, the page's first frames): once the screen's state changes, what the window owes is
// painted together at the end of the frame rather than once a change.
class BrowserPaintCoalescer final : public QObject {
 public:
  explicit BrowserPaintCoalescer(QWidget* screen) : QObject(screen), screen_(screen) {
    timer_.setSingleShot(true);
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] { release(); });
  }
  // A window whose paint was taken paints nothing more until it is given back.
  ~BrowserPaintCoalescer() override { release(); }
  Q_DISABLE_COPY_MOVE(BrowserPaintCoalescer)

  void hold() {
    if (timer_.isActive() || !screen_->isVisible()) return;
    // The screen moves into the main window after it is made.
    QWidget* window = screen_->window();
    if (window != window_) {
      if (window_) window_->removeEventFilter(this);
      window_ = window;
      window->installEventFilter(this);
    }
    timer_.start();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest && watched == window_ && timer_.isActive()) {
      owed_ = true;
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void release() {
    if (!owed_ || !window_) return;
    owed_ = false;
    QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
  }

  QWidget* screen_;
  QPointer<QWidget> window_;
  QTimer timer_;
  bool owed_ = false;
};

namespace {

class BrowserErrorIcon final : public QWidget {
 public:
  explicit BrowserErrorIcon(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintBrowserGlyph(p, BrowserGlyph::error, QRectF(rect()), QColor::fromRgba(theme::AppColors::roles().error));
  }
};

// Once the find state or the shown page changed: the bar opens or closes with it (the page takes
// the keyboard back when it closes) and shows its counts. The new-tab page has nothing to find in:
// the bar keeps its state but waits for a page.
void refreshFindBar(const BrowserScreenTools& tools, QWidget* currentPage, bool onNewTabPage) {
  if (onNewTabPage) {
    tools.findBar->hide();
    return;
  }
  const bool shown = tools.find->showFindBar();
  if (shown && tools.findBar->isHidden()) {
    tools.findBar->show();
    tools.findBar->open();
  } else if (!shown && !tools.findBar->isHidden()) {
    tools.findBar->hide();
    tools.findBar->clear();
    if (currentPage) currentPage->setFocus(Qt::OtherFocusReason);
  }
  tools.findBar->setCounts(tools.find->currentIndex(), tools.find->totalMatches());
}

void installShortcuts(QWidget* screen, BrowserSession* s, BrowserToolbar* toolbar) {
  const auto bind = [screen](const QKeySequence& keys, auto action) {
    auto* shortcut = new QShortcut(keys, screen);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, screen, action);
    return shortcut;
  };
  bind(QKeySequence(Qt::CTRL | Qt::Key_T), [s] { s->tabCommands().onNewTab(); });
  // With Shift held, "]" arrives as "}" on most layouts; both mean the same.
  for (const Qt::Key key : {Qt::Key_BracketRight, Qt::Key_BraceRight})
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | key), [s] { s->tabCommands().nextTab(); });
  for (const Qt::Key key : {Qt::Key_BracketLeft, Qt::Key_BraceLeft})
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | key), [s] { s->tabCommands().previousTab(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_L), [toolbar] {
    toolbar->addressField()->setFocus(Qt::ShortcutFocusReason);
    toolbar->addressField()->selectAll();
  });
  bind(QKeySequence(Qt::CTRL | Qt::Key_R), [s] { s->pageCommands().reloadActivePage(); });
  bind(QKeySequence(Qt::Key_F11), [s] { s->pageCommands().toggleFullscreen(); });
  bind(QKeySequence(Qt::ALT | Qt::Key_Left), [s] { s->pageCommands().goBack(); });
  bind(QKeySequence(Qt::ALT | Qt::Key_Right), [s] { s->pageCommands().goForward(); });
  QShortcut* escape = bind(QKeySequence(Qt::Key_Escape), [s] {
    if (s->ui().isFullscreen) s->pageCommands().toggleFullscreen();
  });
  escape->setEnabled(false);
  QObject::connect(s, &BrowserSession::changed, escape, [escape, s] { escape->setEnabled(s->ui().isFullscreen); });
}

}  // namespace

// The bars above the page: the toolbar and the tab strip (the strip above the toolbar in the
// compact chrome, below it otherwise), and in full screen the strip along the top edge that brings
// them back, and their collapse.
class BrowserScreenChrome final : public QObject {
 public:
  BrowserScreenChrome(QWidget* screen, core::Brand brand, BrowserPreferences& preferences,
                      std::shared_ptr<BrowserTabNotifier> tabs, bool compact)
      : QObject(screen) {
    box = new QWidget(screen);
    box->setObjectName(QStringLiteral("browser_chrome"));
    auto* chromeBox = new QVBoxLayout(box);
    chromeBox->setContentsMargins(0, 0, 0, 0);
    chromeBox->setSpacing(0);
    toolbar = new BrowserToolbar(brand, preferences.httpsEnforcementService(), box);
    tabBar = new BrowserTabBar(brand, std::move(tabs), box);
    if (compact) {
      chromeBox->addWidget(tabBar);
      chromeBox->addWidget(toolbar);
    } else {
      chromeBox->addWidget(toolbar);
      chromeBox->addWidget(tabBar);
    }
  }

  // Made after the page area, so that it lies over it; `changed` runs when the bars come back or go.
  void buildReveal(QWidget* screen, std::function<bool()> fullscreen, std::function<void()> changed) {
    fullscreen_ = std::move(fullscreen);
    changed_ = std::move(changed);
    revealStrip = new QWidget(screen);
    revealStrip->setObjectName(QStringLiteral("browser_reveal_strip"));
    revealStrip->setAttribute(Qt::WA_Hover);
    revealStrip->hide();
    revealStrip->installEventFilter(this);
    box->installEventFilter(this);
    hideTimer = new QTimer(screen);
    hideTimer->setSingleShot(true);
    hideTimer->setInterval(400);
    connect(hideTimer, &QTimer::timeout, this, [this] {
      if (fullscreen_()) setRevealed(false);
    });
  }

  // The toolbar's buttons and address for the page on screen.
  void showPage(const BrowserPageUiState& ui, BrowserSession& session) {
    BrowserToolbarInputs inputs;
    inputs.canGoBack = ui.canGoBack;
    inputs.canGoForward = ui.canGoForward;
    inputs.isLoading = ui.isLoading;
    inputs.isFullscreen = ui.isFullscreen;
    inputs.isContentPage = ui.detection && ui.detection->isContentPage;
    inputs.canOpenExternal = session.canOpenExternal();
    inputs.currentUrl = ui.pageUrl.value_or(QString());
    inputs.isBookmarked = session.pageCommands().isBookmarked();
    toolbar->setInputs(inputs);
    // Only a new address replaces the field's text: other changes (a background tab's title) leave
    // what the user is typing alone.
    if (ui.addressText != shownAddress_) {
      shownAddress_ = ui.addressText;
      toolbar->addressField()->setText(ui.addressText);
    }
  }

  void show(bool isFullscreen) {
    if (!isFullscreen) {
      revealed = false;
      hideTimer->stop();
    }
    box->setVisible(!isFullscreen || revealed);
    revealStrip->setVisible(isFullscreen && !revealed);
    if (revealStrip->isVisible()) revealStrip->raise();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool fullscreen = fullscreen_ && fullscreen_();
    if (fullscreen && watched == revealStrip && event->type() == QEvent::Enter) {
      hideTimer->stop();
      setRevealed(true);
    } else if (fullscreen && watched == box && event->type() == QEvent::Enter) {
      hideTimer->stop();
    } else if (fullscreen && watched == box && event->type() == QEvent::Leave) {
      hideTimer->start();
    }
    return QObject::eventFilter(watched, event);
  }

  QWidget* box = nullptr;
  BrowserToolbar* toolbar = nullptr;
  BrowserTabBar* tabBar = nullptr;
  QWidget* revealStrip = nullptr;
  QTimer* hideTimer = nullptr;
  bool revealed = false;

 private:
  void setRevealed(bool shown) {
    revealed = shown;
    changed_();
  }

  std::function<bool()> fullscreen_;
  std::function<void()> changed_;
  QString shownAddress_;
};

// The strip under the bars that says the page failed, with its reload button.
class BrowserErrorStrip final : public QWidget {
 public:
  explicit BrowserErrorStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("browser_error_strip"));
    setAutoFillBackground(true);
    auto* errorBox = new QHBoxLayout(this);
    errorBox->setContentsMargins(12, 6, 12, 6);
    errorBox->setSpacing(8);
    errorBox->addWidget(new BrowserErrorIcon(this));
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    errorBox->addWidget(text_, 1);
    reload_ = new QPushButton(this);
    reload_->setObjectName(QStringLiteral("browser_error_reload"));
    reload_->setFlat(true);
    reload_->setCursor(Qt::PointingHandCursor);
    errorBox->addWidget(reload_);
    hide();
  }

  QPushButton* reload() const { return reload_; }

  void retranslate() {
    text_->setText(screenText("browser.errorLoading"));
    reload_->setText(screenText("browser.refresh"));
  }

  void showError(bool failed) {
    QPalette strip = palette();
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    QColor background = QColor::fromRgba(roles.error);
    background.setAlphaF(0.12);
    strip.setColor(QPalette::Window, background);
    strip.setColor(QPalette::WindowText, QColor::fromRgba(roles.text));
    // Every change of the page comes here (each progress step): only a new theme sets the palette,
    // which would otherwise repaint the strip each time.
    if (strip != palette()) setPalette(strip);
    setVisible(failed);
  }

 private:
  QLabel* text_ = nullptr;
  QPushButton* reload_ = nullptr;
};

// The page area: the blank page, the waiting indicator and the tabs' views, with the loading bar
// over its top edge.
class BrowserPageStack final {
 public:
  enum class Shown { blank, waiting, view };

  explicit BrowserPageStack(QWidget* parent) {
    stack = new QStackedWidget(parent);
    blank = new QWidget(stack);
    blank->setObjectName(QStringLiteral("browser_blank_page"));
    waiting = new QWidget(stack);
    waiting->setObjectName(QStringLiteral("browser_waiting_page"));
    auto* waitingBox = new QVBoxLayout(waiting);
    auto* spinner = new QProgressBar(waiting);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(24, 24);
    waitingBox->addWidget(spinner, 0, Qt::AlignCenter);
    stack->addWidget(blank);
    stack->addWidget(waiting);
  }

  // Over the page's top edge rather than above it: a bar that took a row of its own would resize
  // the page at the start and the end of every load, which makes the engine lay it out again.
  void buildLoadingBar() {
    loadingBar = new BrowserLoadingBar(stack);
    loadingBar->hide();
  }

  void placeLoadingBar() { loadingBar->setGeometry(0, 0, stack->width(), loadingBar->height()); }

  void showLoading(const BrowserPageUiState& ui) {
    if (ui.isLoading && loadingBar->isHidden()) {
      placeLoadingBar();
      loadingBar->raise();
    }
    loadingBar->setVisible(ui.isLoading);
    loadingBar->setProgress(ui.loadProgress);
  }

  Shown showActive(BrowserSession& session) {
    // Views of pages that are gone leave the stack with them.
    for (int i = stack->count() - 1; i >= 0; --i) {
      QWidget* view = stack->widget(i);
      if (view == blank || view == waiting) continue;
      const QString tabId = view->property("browserTabId").toString();
      AppWebViewController* owner = session.controller(tabId);
      if (!owner || owner->buildWidget(tabId) != view) {
        stack->removeWidget(view);
        view->hide();
        view->deleteLater();
      }
    }
    if (session.isBlank()) {
      stack->setCurrentWidget(blank);
      return Shown::blank;
    }
    AppWebViewController* page = session.activeController();
    if (!page) {
      stack->setCurrentWidget(waiting);
      return Shown::waiting;
    }
    const QString tabId = session.activeTabId();
    QWidget* view = page->buildWidget(tabId);
    if (!view) {
      stack->setCurrentWidget(waiting);
      return Shown::waiting;
    }
    if (stack->indexOf(view) < 0) {
      view->setProperty("browserTabId", tabId);
      stack->addWidget(view);
    }
    stack->setCurrentWidget(view);
    // A view added to the stack lies over the bar.
    loadingBar->raise();
    return Shown::view;
  }

  QStackedWidget* stack = nullptr;
  QWidget* blank = nullptr;
  QWidget* waiting = nullptr;
  BrowserLoadingBar* loadingBar = nullptr;
};

namespace {

// The history and bookmarks panels over the page, as the toolbar opens them.
void showHistoryPanel(QWidget* screen, BrowserSession* s, core::Brand brand) {
  if (!s->historyService()) return;
  BrowserHistoryPanel::show(
      screen, s->historyService(), [s](const QString& url) { s->pageCommands().loadActiveUrl(url); }, brand);
}

void showBookmarksPanel(QWidget* screen, BrowserSession* s, core::Brand brand) {
  if (!s->bookmarkService()) return;
  BrowserBookmarksPanel::show(
      screen, s->bookmarkService(), [s](const QString& url) { s->pageCommands().loadActiveUrl(url); }, brand);
}

// The page menu of a secondary click on the active page; nothing on a blank page.
void openPageMenu(BrowserScreen* screen, core::Brand brand, const QPoint& globalPosition) {
  AppWebViewController* page = screen->session().activeController();
  const QString url = page ? page->currentUrl().value_or(QString()) : QString();
  if (url.trimmed().isEmpty() || url.trimmed() == u"about:blank") return;
  const bool showDownload = VideoUrlDetector::detect(url).isContentPage;
  const QPointer<BrowserScreen> self(screen);
  BrowserLinkContextMenu::show(
      screen, showDownload, globalPosition,
      [self, url](std::optional<BrowserContextAction> action) {
        if (!self || !action) return;
        switch (*action) {
          case BrowserContextAction::downloadVideo:
            if (BrowserDownloadFlow* flow = self->downloadFlow()) flow->onDownloadTapped();
            return;
          case BrowserContextAction::copyLink: BrowserLinkContextMenu::copyToClipboard(self, url); return;
          case BrowserContextAction::openExternal: self->session().pageCommands().openExternal(); return;
        }
      },
      brand);
}

// Once the shell or a closed page left the keyboard nowhere in particular, the screen takes it.
void takeFocusSoon(BrowserScreen* screen, QStackedWidget* stack) {
  // The shell puts the keyboard on the destination once it is shown, and a closed tab's page takes
  // it along; the screen, the holder of its keys (skipped by Tab), then takes it, so that they
  // work without a click. Focus the user put elsewhere stays there.
  QTimer::singleShot(0, screen, [self = QPointer<BrowserScreen>(screen), stack] {
    if (!self || !self->isVisible()) return;
    QWidget* focused = QApplication::focusWidget();
    QWidget* current = self->currentPage();
    const bool onOldPage = focused != nullptr && stack->isAncestorOf(focused) &&
                           !(current != nullptr && (current == focused || current->isAncestorOf(focused)));
    if (focused == nullptr || focused->isAncestorOf(self) || onOldPage) self->setFocus(Qt::OtherFocusReason);
  });
}

// The tools around the page: the new-tab page on the blank page, find in page with its bar, the
// address field's suggestions, and the toolbar's bookmark, history and bookmarks buttons.
void installPageTools(BrowserScreen* screen, BrowserSession* s, BrowserToolbar* toolbar, QWidget* blank,
                      BrowserScreenTools& tools, core::Brand brand) {
  auto* blankBox = new QVBoxLayout(blank);
  blankBox->setContentsMargins(0, 0, 0, 0);
  NewTabPageDependencies page;
  page.bookmarks = s->bookmarkService();
  page.searchEngine = &s->preferences().searchEngine();
  page.onNavigate = [s](const QString& text) { s->pageCommands().navigateToUrl(text); };
  page.onSearch = [s](const QString& query) {
    s->pageCommands().loadActiveUrl(SearchEngines::queryUrl(s->preferences().searchEngine().value(), query));
  };
  tools.newTab = new NewTabPage(std::move(page), brand, blank);
  blankBox->addWidget(tools.newTab);

  tools.find = new BrowserFindInPage(
      core::BrandConfig::resolve(brand).brandWord(), [s] { return s->activeController(); }, screen);
  BrowserFindInPage* find = tools.find;
  FindInPageBar* findBar = tools.findBar;
  QObject::connect(s, &BrowserSession::activePageChanged, find, &BrowserFindInPage::resetForPageChange);
  QObject::connect(s, &BrowserSession::controllerRemoved, find, &BrowserFindInPage::forgetController);
  QObject::connect(find, &BrowserFindInPage::changed, screen,
                   [screen, s, &tools] { refreshFindBar(tools, screen->currentPage(), s->isBlank()); });
  QObject::connect(find, &BrowserFindInPage::fieldClearRequested, findBar, &FindInPageBar::clear);
  QObject::connect(findBar, &FindInPageBar::searchRequested, find, &BrowserFindInPage::onFindSearch);
  QObject::connect(findBar, &FindInPageBar::nextRequested, find, &BrowserFindInPage::onFindNext);
  QObject::connect(findBar, &FindInPageBar::previousRequested, find, &BrowserFindInPage::onFindPrevious);
  QObject::connect(findBar, &FindInPageBar::closeRequested, find, &BrowserFindInPage::closeFindBar);

  BrowserAutocompleteDependencies suggestions;
  suggestions.bookmarks = s->bookmarkService();
  suggestions.history = s->historyService();
  suggestions.committedUrl = [s] { return s->ui().pageUrl.value_or(QString()); };
  suggestions.navigate = [s](const QString& url) { s->pageCommands().navigateToUrl(url); };
  suggestions.releaseFocus = [screen, toolbar] {
    if (QWidget* shown = screen->currentPage()) shown->setFocus(Qt::OtherFocusReason);
    if (toolbar->addressField()->hasFocus()) toolbar->addressField()->clearFocus();
  };
  tools.autocomplete = new BrowserAutocomplete(toolbar->addressField(), std::move(suggestions), screen);

  QObject::connect(toolbar, &BrowserToolbar::bookmarkToggled, s, [s] { s->pageCommands().toggleBookmark(); });
  QObject::connect(toolbar, &BrowserToolbar::historyRequested, screen,
                   [screen, s, brand] { showHistoryPanel(screen, s, brand); });
  QObject::connect(toolbar, &BrowserToolbar::bookmarksRequested, screen,
                   [screen, s, brand] { showBookmarksPanel(screen, s, brand); });
  QObject::connect(s, &BrowserSession::successToast, screen,
                   [screen](const QString& key) { controls::AppSnackBar::success(screen, l10n::translate(key)); });
}

}  // namespace

BrowserScreen::BrowserScreen(BrowserSessionDependencies dependencies, core::Brand brand, QWidget* parent)
    : QWidget(parent), brand_(brand) {
  setObjectName(QStringLiteral("browser_screen"));
  setAttribute(Qt::WA_StyledBackground);
  const bool compact = core::BrandConfig::resolve(brand).usesCompactBrowserChrome();
  std::shared_ptr<BrowserTabNotifier> tabs = dependencies.state.tabs;
  std::shared_ptr<BrowserPreferences> preferences = dependencies.state.preferences;
  std::shared_ptr<BrowserNavigationHandOff> handOff = dependencies.state.handOff;
  auto probe = std::make_shared<MediaHeadProbeService>();
  // The page the capture holds when a probe starts is the page the probe was queued for: a new
  // page drops the probes still waiting.
  capture_.capture = new BrowserMediaCapture(
      [probe, this](InterceptedMedia media) { return probe->enrich(std::move(media), capture_.capture->pageUrl()); },
      this);
  capture_.coordinator =
      new BrowserCaptureCoordinator(*capture_.capture, core::BrandConfig::resolve(brand).brandWord(), this);
  capture_.coordinator->install(dependencies);
  capture_.agent = new BrowserMediaAgentCoordinator(core::BrandConfig::resolve(brand).brandWord(), this);
  capture_.agent->install(dependencies);
  session_ = new BrowserSession(std::move(dependencies), this);
  capture_.coordinator->attach(session_);
  capture_.agent->attach(session_, [screen = QPointer<BrowserScreen>(this)] {
    return screen ? screen->downloadFlow() : nullptr;
  });
  // A recovery opens the browser with its media panel open.
  if (handOff) {
    auto takePanel = [this, weak = std::weak_ptr(handOff)] {
      if (const std::shared_ptr<BrowserNavigationHandOff> from = weak.lock(); from && from->takeMediaPanelRequest())
        capture_.capture->setPanelOpen(true);
    };
    connect(handOff.get(), &BrowserNavigationHandOff::changed, this, takePanel);
    takePanel();
  }

  paints_ = new BrowserPaintCoalescer(this);
  chrome_ = new BrowserScreenChrome(this, brand, *preferences, tabs, compact);
  BrowserToolbar* toolbar = chrome_->toolbar;
  errorStrip_ = new BrowserErrorStrip(this);
  page_ = std::make_unique<BrowserPageStack>(this);

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  box->addWidget(chrome_->box);
  tools_.suggestionBanner = new ContextualSuggestionBanner(this);
  box->addWidget(tools_.suggestionBanner);
  tools_.findBar = new FindInPageBar(compact, this);
  tools_.findBar->hide();
  box->addWidget(tools_.findBar);
  box->addWidget(errorStrip_);
  auto* content = new QHBoxLayout();
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(0);
  content->addWidget(page_->stack, 1);
  page_->buildLoadingBar();
  page_->stack->installEventFilter(this);
  // Until the download flow is wired in, the panel's downloads only say so in the log.
  MediaSniffPanelActions unwired;
  unwired.downloadRow = [](const UnifiedMediaItem&) {
    core::appLogger.warning(QStringLiteral("[Browser] The media panel has no download flow"));
  };
  unwired.downloadAll = [](const QList<UnifiedMediaItem>&) {
    core::appLogger.warning(QStringLiteral("[Browser] The media panel has no download flow"));
  };
  capture_.panel = new MediaSniffPanel(*capture_.capture, std::move(unwired), this);
  content->addWidget(capture_.panel);
  box->addLayout(content, 1);
  capture_.pill = new MediaSniffPill(*capture_.capture);
  toolbar->setMediaPill(capture_.pill);

  BrowserSession* s = session_;
  connect(toolbar, &BrowserToolbar::backRequested, s, [s] { s->pageCommands().goBack(); });
  connect(toolbar, &BrowserToolbar::forwardRequested, s, [s] { s->pageCommands().goForward(); });
  connect(toolbar, &BrowserToolbar::refreshRequested, s, [s] { s->pageCommands().reloadActivePage(); });
  connect(toolbar, &BrowserToolbar::stopRequested, s, [s] { s->pageCommands().stopActiveLoad(); });
  connect(toolbar, &BrowserToolbar::homeRequested, s, [s] { s->pageCommands().goHome(); });
  connect(toolbar, &BrowserToolbar::openExternalRequested, s, [s] { s->pageCommands().openExternal(); });
  connect(toolbar, &BrowserToolbar::fullscreenToggled, s, [s] { s->pageCommands().toggleFullscreen(); });
  connect(toolbar, &BrowserToolbar::urlSubmitted, s,
          [s](const QString& typed) { s->pageCommands().navigateToUrl(typed); });
  connect(chrome_->tabBar, &BrowserTabBar::tabSwitchRequested, s,
          [s](const QString& id) { s->tabCommands().onTabSwitch(id); });
  connect(chrome_->tabBar, &BrowserTabBar::tabCloseRequested, s,
          [s](const QString& id) { s->tabCommands().onTabClose(id); });
  connect(errorStrip_->reload(), &QPushButton::clicked, s, [s] { s->pageCommands().reloadActivePage(); });
  connect(s, &BrowserSession::changed, this, &BrowserScreen::refresh);
  connect(s, &BrowserSession::activeViewChanged, this, &BrowserScreen::showActiveView);
  connect(s, &BrowserSession::infoToast, this, [this](const QString& key) { controls::AppSnackBar::info(this, l10n::translate(key)); });
  connect(s, &BrowserSession::errorToast, this, [this](const QString& key) { controls::AppSnackBar::error(this, l10n::translate(key)); });
  connect(s, &BrowserSession::addressFocusRequested, this, [toolbar] {
    toolbar->addressField()->setFocus(Qt::ShortcutFocusReason);
    toolbar->addressField()->selectAll();
  });
  connect(s, &BrowserSession::pageMenuRequested, this,
          [this](const QPoint& globalPosition) { openPageMenu(this, brand_, globalPosition); });
  connect(s, &BrowserSession::addressFocusReleased, this, [this] {
    if (QWidget* page = currentPage()) page->setFocus(Qt::OtherFocusReason);
  });

  chrome_->buildReveal(
      this, [this] { return session_ && session_->ui().isFullscreen; }, [this] { refresh(); });

  tools_.suggestions = new BrowserSuggestions(brand_, this);
  BrowserSuggestions* suggestions = tools_.suggestions;
  ContextualSuggestionBanner* banner = tools_.suggestionBanner;
  connect(s, &BrowserSession::activePageChanged, suggestions, &BrowserSuggestions::clear);
  connect(s, &BrowserSession::activePageFinished, suggestions, &BrowserSuggestions::onActivePageFinished);
  connect(suggestions, &BrowserSuggestions::changed, banner,
          [banner, suggestions] { banner->setSuggestion(suggestions->suggestion()); });
  connect(banner, &ContextualSuggestionBanner::accepted, suggestions,
          [this, suggestions] { suggestions->accept(session_->ui().pageUrl.value_or(QString())); });
  connect(banner, &ContextualSuggestionBanner::dismissed, suggestions,
          [this, suggestions] { suggestions->dismiss(session_->ui().pageUrl.value_or(QString())); });

  installPageTools(this, session_, toolbar, page_->blank, tools_, brand_);
  installShortcuts(this, session_, toolbar);
  // The shell puts the keyboard on the destination's boundary after a switch, which may come after
  // this screen was shown; the screen then takes it from there.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now != nullptr && now != this && now->isAncestorOf(this) && isVisible()) takeFocusSoon(this, page_->stack);
  });
  retranslate();
}

void BrowserScreen::toggleFindInPage() {
  if (session_->isBlank()) return;
  tools_.find->toggleFindBar();
  if (tools_.find->showFindBar()) tools_.findBar->open();
}

bool BrowserScreen::event(QEvent* event) {
  // Find belongs to this screen while the keyboard is in it: the window's own Find key must not
  // make the key ambiguous, so the screen takes it before any shortcut is looked up.
  if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Find)) {
    event->accept();
    toggleFindInPage();
    return true;
  }
  return QWidget::event(event);
}

BrowserToolbar* BrowserScreen::toolbar() const { return chrome_->toolbar; }
BrowserTabBar* BrowserScreen::tabBar() const { return chrome_->tabBar; }
QWidget* BrowserScreen::errorStrip() const { return errorStrip_; }
QWidget* BrowserScreen::loadingBar() const { return page_->loadingBar; }

void BrowserScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  capture_.panel->setFixedWidth(MediaSniffPanel::widthFor(window()->width()));
  chrome_->revealStrip->setGeometry(0, 0, width(), 8);
}

bool BrowserScreen::eventFilter(QObject* watched, QEvent* event) {
  if (page_ && watched == page_->stack && event->type() == QEvent::Resize) page_->placeLoadingBar();
  return QWidget::eventFilter(watched, event);
}

BrowserScreen::~BrowserScreen() {
  // The session's pages go first, so that no view outlives its page in the stack.
  delete session_;
  session_ = nullptr;
  // The bars stop watching their widgets before those go with the screen.
  delete chrome_;
  chrome_ = nullptr;
}

BrowserDownloadFlow* BrowserScreen::installDownloadFlow(BrowserDownloadFlowDependencies dependencies) {
  BrowserSession* s = session_;
  if (!dependencies.page.currentDetection) dependencies.page.currentDetection = [s] { return s->ui().detection; };
  if (!dependencies.screen.show) {
    dependencies.screen.show = [self = QPointer<BrowserScreen>(this)](BrowserFlowTone tone, l10n::LiveText text) {
      if (!self) return;
      switch (tone) {
        case BrowserFlowTone::info: controls::AppSnackBar::info(self, std::move(text)); return;
        case BrowserFlowTone::success: controls::AppSnackBar::success(self, std::move(text)); return;
        case BrowserFlowTone::warning: controls::AppSnackBar::warning(self, std::move(text)); return;
        case BrowserFlowTone::error: controls::AppSnackBar::error(self, std::move(text)); return;
      }
    };
  }
  // The Facebook fallback opens the panel on this screen, besides switching sniffing on.
  dependencies.screen.openMediaPanel = [self = QPointer<BrowserScreen>(this),
                                        also = std::move(dependencies.screen.openMediaPanel)] {
    if (also) also();
    if (self) self->capture_.capture->setPanelOpen(true);
  };
  std::shared_ptr<downloads::ExtractionNotifier> extraction = dependencies.analysis.extraction;
  delete capture_.extractionListener;
  capture_.extractionListener = nullptr;
  delete capture_.downloadFlow;
  capture_.downloadFlow = new BrowserDownloadFlow(std::move(dependencies), this, this);
  BrowserDownloadFlow* flow = capture_.downloadFlow;
  if (extraction) {
    capture_.extractionListener = new BrowserExtractionListener(*extraction, flow->extractionHandlers(), this);
  }
  connect(chrome_->toolbar, &BrowserToolbar::downloadVideoRequested, flow, &BrowserDownloadFlow::onDownloadTapped);
  MediaSniffPanel* panel = capture_.panel;
  panel->setActions(withDownloadRoad(panel->actions(), flow, std::move(extraction), panel));
  return flow;
}

QWidget* BrowserScreen::currentPage() const { return page_->stack->currentWidget(); }

void BrowserScreen::addStripAbovePage(QWidget* strip) {
  auto* box = static_cast<QVBoxLayout*>(layout());
  box->insertWidget(box->indexOf(page_->stack), strip);
}

void BrowserScreen::addStripBelowPage(QWidget* strip) { layout()->addWidget(strip); }

void BrowserScreen::retranslate() {
  errorStrip_->retranslate();
  chrome_->tabBar->setAccessibleName(screenText("browser.newTab"));
}

void BrowserScreen::refresh() {
  paints_->hold();
  const BrowserPageUiState& ui = session_->ui();
  chrome_->showPage(ui, *session_);
  chrome_->show(ui.isFullscreen);
  page_->showLoading(ui);
  errorStrip_->showError(ui.errorMessage.has_value());
}

void BrowserScreen::showActiveView() {
  const BrowserPageStack::Shown shown = page_->showActive(*session_);
  refreshFindBar(tools_, currentPage(), shown == BrowserPageStack::Shown::blank);
  switch (shown) {
    case BrowserPageStack::Shown::blank:
      if (isVisible()) chrome_->toolbar->addressField()->setFocus(Qt::OtherFocusReason);
      return;
    case BrowserPageStack::Shown::waiting: return;
    case BrowserPageStack::Shown::view: takeFocusSoon(this, page_->stack); return;
  }
}

void BrowserScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!mounted_) {
    mounted_ = true;
    session_->mount(true);
  } else {
    session_->setVisible(true);
  }
  refresh();
  showActiveView();
  takeFocusSoon(this, page_->stack);
}

void BrowserScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (mounted_) session_->setVisible(false);
}

void BrowserScreen::keyPressEvent(QKeyEvent* event) {
  // The main window owns Ctrl+W and hands it to the browser while it is shown; a screen without
  // that shell still closes its tab when the key reaches it.
  if (event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier) {
    session_->tabCommands().closeActiveTab();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void BrowserScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

}  // namespace app::browser
