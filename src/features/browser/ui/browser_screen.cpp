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
    timer_.setInterval(40);
    connect(&timer_, &QTimer::timeout, this, [this] {
      phase_ = (phase_ + 2) % 100;
      update();
    });
  }
  void setProgress(double progress) {
    // Every change of the page sets it; an unchanged bar is not drawn again.
    if (progress == progress_) return;
    progress_ = progress;
    if (progress_ > 0) timer_.stop();
    else if (isVisible()) timer_.start();
    update();
  }

 protected:
  void showEvent(QShowEvent*) override {
    if (progress_ <= 0) timer_.start();
  }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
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
  QTimer timer_;
  double progress_ = 0;
  int phase_ = 0;
};

class BrowserErrorIcon final : public QWidget {
 public:
  explicit BrowserErrorIcon(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintBrowserGlyph(p, BrowserGlyph::error, QRectF(rect()), QColor::fromRgba(theme::AppColors::roles().error));
  }
};

}  // namespace

BrowserScreen::BrowserScreen(BrowserSessionDependencies dependencies, core::Brand brand, QWidget* parent)
    : QWidget(parent), compact_(core::BrandConfig::resolve(brand).usesCompactBrowserChrome()), brand_(brand) {
  setObjectName(QStringLiteral("browser_screen"));
  setAttribute(Qt::WA_StyledBackground);
  std::shared_ptr<BrowserTabNotifier> tabs = dependencies.tabs;
  std::shared_ptr<BrowserPreferences> preferences = dependencies.preferences;
  std::shared_ptr<BrowserNavigationHandOff> handOff = dependencies.handOff;
  auto probe = std::make_shared<MediaHeadProbeService>();
  capture_ = new BrowserMediaCapture([probe](InterceptedMedia media) { return probe->enrich(std::move(media)); }, this);
  captureCoordinator_ = new BrowserCaptureCoordinator(*capture_, core::BrandConfig::resolve(brand).brandWord(), this);
  captureCoordinator_->install(dependencies);
  mediaAgent_ = new BrowserMediaAgentCoordinator(core::BrandConfig::resolve(brand).brandWord(), this);
  mediaAgent_->install(dependencies);
  session_ = new BrowserSession(std::move(dependencies), this);
  captureCoordinator_->attach(session_);
  mediaAgent_->attach(session_, [screen = QPointer<BrowserScreen>(this)] { return screen ? screen->downloadFlow() : nullptr; });
  // A recovery opens the browser with its media panel open.
  if (handOff) {
    auto takePanel = [this, weak = std::weak_ptr(handOff)] {
      if (const std::shared_ptr<BrowserNavigationHandOff> from = weak.lock(); from && from->takeMediaPanelRequest())
        capture_->setPanelOpen(true);
    };
    connect(handOff.get(), &BrowserNavigationHandOff::changed, this, takePanel);
    takePanel();
  }

  chrome_ = new QWidget(this);
  chrome_->setObjectName(QStringLiteral("browser_chrome"));
  auto* chromeBox = new QVBoxLayout(chrome_);
  chromeBox->setContentsMargins(0, 0, 0, 0);
  chromeBox->setSpacing(0);
  toolbar_ = new BrowserToolbar(brand, preferences->httpsEnforcementService(), chrome_);
  tabBar_ = new BrowserTabBar(brand, tabs, chrome_);
  if (compact_) {
    chromeBox->addWidget(tabBar_);
    chromeBox->addWidget(toolbar_);
  } else {
    chromeBox->addWidget(toolbar_);
    chromeBox->addWidget(tabBar_);
  }

  errorStrip_ = new QWidget(this);
  errorStrip_->setObjectName(QStringLiteral("browser_error_strip"));
  errorStrip_->setAutoFillBackground(true);
  auto* errorBox = new QHBoxLayout(errorStrip_);
  errorBox->setContentsMargins(12, 6, 12, 6);
  errorBox->setSpacing(8);
  errorBox->addWidget(new BrowserErrorIcon(errorStrip_));
  errorText_ = new QLabel(errorStrip_);
  errorText_->setTextFormat(Qt::PlainText);
  errorText_->setWordWrap(true);
  errorBox->addWidget(errorText_, 1);
  errorReload_ = new QPushButton(errorStrip_);
  errorReload_->setObjectName(QStringLiteral("browser_error_reload"));
  errorReload_->setFlat(true);
  errorReload_->setCursor(Qt::PointingHandCursor);
  errorBox->addWidget(errorReload_);
  errorStrip_->hide();

  pages_ = new QStackedWidget(this);
  blankPage_ = new QWidget(pages_);
  blankPage_->setObjectName(QStringLiteral("browser_blank_page"));
  waitingPage_ = new QWidget(pages_);
  waitingPage_->setObjectName(QStringLiteral("browser_waiting_page"));
  auto* waitingBox = new QVBoxLayout(waitingPage_);
  auto* spinner = new QProgressBar(waitingPage_);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(24, 24);
  waitingBox->addWidget(spinner, 0, Qt::AlignCenter);
  pages_->addWidget(blankPage_);
  pages_->addWidget(waitingPage_);

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  box->addWidget(chrome_);
  suggestionBanner_ = new ContextualSuggestionBanner(this);
  box->addWidget(suggestionBanner_);
  findBar_ = new FindInPageBar(compact_, this);
  findBar_->hide();
  box->addWidget(findBar_);
  box->addWidget(errorStrip_);
  auto* content = new QHBoxLayout();
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(0);
  content->addWidget(pages_, 1);
  // Over the page's top edge rather than above it: a bar that took a row of its own would resize
  // the page at the start and the end of every load, which makes the engine lay it out again.
  loadingBar_ = new BrowserLoadingBar(pages_);
  loadingBar_->hide();
  pages_->installEventFilter(this);
  // Until the download flow is wired in, the panel's downloads only say so in the log.
  MediaSniffPanelActions unwired;
  unwired.downloadRow = [](const UnifiedMediaItem&) {
    core::appLogger.warning(QStringLiteral("[Browser] The media panel has no download flow"));
  };
  unwired.downloadAll = [](const QList<UnifiedMediaItem>&) {
    core::appLogger.warning(QStringLiteral("[Browser] The media panel has no download flow"));
  };
  mediaPanel_ = new MediaSniffPanel(*capture_, std::move(unwired), this);
  content->addWidget(mediaPanel_);
  box->addLayout(content, 1);
  mediaPill_ = new MediaSniffPill(*capture_);
  toolbar_->setMediaPill(mediaPill_);

  BrowserSession* s = session_;
  connect(toolbar_, &BrowserToolbar::backRequested, s, [s] { s->pageCommands().goBack(); });
  connect(toolbar_, &BrowserToolbar::forwardRequested, s, [s] { s->pageCommands().goForward(); });
  connect(toolbar_, &BrowserToolbar::refreshRequested, s, [s] { s->pageCommands().reloadActivePage(); });
  connect(toolbar_, &BrowserToolbar::stopRequested, s, [s] { s->pageCommands().stopActiveLoad(); });
  connect(toolbar_, &BrowserToolbar::homeRequested, s, [s] { s->pageCommands().goHome(); });
  connect(toolbar_, &BrowserToolbar::openExternalRequested, s, [s] { s->pageCommands().openExternal(); });
  connect(toolbar_, &BrowserToolbar::fullscreenToggled, s, [s] { s->pageCommands().toggleFullscreen(); });
  connect(toolbar_, &BrowserToolbar::urlSubmitted, s, [s](const QString& typed) { s->pageCommands().navigateToUrl(typed); });
  connect(tabBar_, &BrowserTabBar::tabSwitchRequested, s, [s](const QString& id) { s->tabCommands().onTabSwitch(id); });
  connect(tabBar_, &BrowserTabBar::tabCloseRequested, s, [s](const QString& id) { s->tabCommands().onTabClose(id); });
  connect(errorReload_, &QPushButton::clicked, s, [s] { s->pageCommands().reloadActivePage(); });
  connect(s, &BrowserSession::changed, this, &BrowserScreen::refresh);
  connect(s, &BrowserSession::activeViewChanged, this, &BrowserScreen::showActiveView);
  connect(s, &BrowserSession::infoToast, this, [this](const QString& key) { controls::AppSnackBar::info(this, l10n::translate(key)); });
  connect(s, &BrowserSession::errorToast, this, [this](const QString& key) { controls::AppSnackBar::error(this, l10n::translate(key)); });
  connect(s, &BrowserSession::addressFocusRequested, this, [this] {
    toolbar_->addressField()->setFocus(Qt::ShortcutFocusReason);
    toolbar_->addressField()->selectAll();
  });
  connect(s, &BrowserSession::pageMenuRequested, this, &BrowserScreen::openPageMenu);
  connect(s, &BrowserSession::addressFocusReleased, this, [this] {
    if (QWidget* page = currentPage()) page->setFocus(Qt::OtherFocusReason);
  });

  revealStrip_ = new QWidget(this);
  revealStrip_->setObjectName(QStringLiteral("browser_reveal_strip"));
  revealStrip_->setAttribute(Qt::WA_Hover);
  revealStrip_->hide();
  revealStrip_->installEventFilter(this);
  chrome_->installEventFilter(this);
  hideChrome_ = new QTimer(this);
  hideChrome_->setSingleShot(true);
  hideChrome_->setInterval(400);
  connect(hideChrome_, &QTimer::timeout, this, [this] {
    if (session_ && session_->ui().isFullscreen) setToolbarRevealed(false);
  });

  suggestions_ = new BrowserSuggestions(brand_, this);
  connect(s, &BrowserSession::activePageChanged, suggestions_, &BrowserSuggestions::clear);
  connect(s, &BrowserSession::activePageFinished, suggestions_, &BrowserSuggestions::onActivePageFinished);
  connect(suggestions_, &BrowserSuggestions::changed, suggestionBanner_,
          [this] { suggestionBanner_->setSuggestion(suggestions_->suggestion()); });
  connect(suggestionBanner_, &ContextualSuggestionBanner::accepted, suggestions_,
          [this] { suggestions_->accept(session_->ui().pageUrl.value_or(QString())); });
  connect(suggestionBanner_, &ContextualSuggestionBanner::dismissed, suggestions_,
          [this] { suggestions_->dismiss(session_->ui().pageUrl.value_or(QString())); });

  installPageTools();
  installShortcuts();
  retranslate();
}

void BrowserScreen::installPageTools() {
  BrowserSession* s = session_;
  auto* blankBox = new QVBoxLayout(blankPage_);
  blankBox->setContentsMargins(0, 0, 0, 0);
  NewTabPageDependencies page;
  page.bookmarks = s->bookmarkService();
  page.searchEngine = &s->preferences().searchEngine();
  page.onNavigate = [s](const QString& text) { s->pageCommands().navigateToUrl(text); };
  page.onSearch = [s](const QString& query) {
    s->pageCommands().loadActiveUrl(SearchEngines::queryUrl(s->preferences().searchEngine().value(), query));
  };
  newTab_ = new NewTabPage(std::move(page), brand_, blankPage_);
  blankBox->addWidget(newTab_);

  find_ = new BrowserFindInPage(core::BrandConfig::resolve(brand_).brandWord(), [s] { return s->activeController(); }, this);
  connect(s, &BrowserSession::activePageChanged, find_, &BrowserFindInPage::resetForPageChange);
  connect(s, &BrowserSession::controllerRemoved, find_, &BrowserFindInPage::forgetController);
  connect(find_, &BrowserFindInPage::changed, this, &BrowserScreen::refreshFindBar);
  connect(find_, &BrowserFindInPage::fieldClearRequested, findBar_, &FindInPageBar::clear);
  connect(findBar_, &FindInPageBar::searchRequested, find_, &BrowserFindInPage::onFindSearch);
  connect(findBar_, &FindInPageBar::nextRequested, find_, &BrowserFindInPage::onFindNext);
  connect(findBar_, &FindInPageBar::previousRequested, find_, &BrowserFindInPage::onFindPrevious);
  connect(findBar_, &FindInPageBar::closeRequested, find_, &BrowserFindInPage::closeFindBar);

  BrowserAutocompleteDependencies suggestions;
  suggestions.bookmarks = s->bookmarkService();
  suggestions.history = s->historyService();
  suggestions.committedUrl = [s] { return s->ui().pageUrl.value_or(QString()); };
  suggestions.navigate = [s](const QString& url) { s->pageCommands().navigateToUrl(url); };
  suggestions.releaseFocus = [this] {
    if (QWidget* shown = currentPage()) shown->setFocus(Qt::OtherFocusReason);
    if (toolbar_->addressField()->hasFocus()) toolbar_->addressField()->clearFocus();
  };
  autocomplete_ = new BrowserAutocomplete(toolbar_->addressField(), std::move(suggestions), this);

  connect(toolbar_, &BrowserToolbar::bookmarkToggled, s, [s] { s->pageCommands().toggleBookmark(); });
  connect(toolbar_, &BrowserToolbar::historyRequested, this, &BrowserScreen::showHistoryPanel);
  connect(toolbar_, &BrowserToolbar::bookmarksRequested, this, &BrowserScreen::showBookmarksPanel);
  connect(s, &BrowserSession::successToast, this, [this](const QString& key) { controls::AppSnackBar::success(this, l10n::translate(key)); });
}

void BrowserScreen::showHistoryPanel() {
  if (!session_->historyService()) return;
  BrowserSession* s = session_;
  BrowserHistoryPanel::show(this, s->historyService(), [s](const QString& url) { s->pageCommands().loadActiveUrl(url); }, brand_);
}

void BrowserScreen::showBookmarksPanel() {
  if (!session_->bookmarkService()) return;
  BrowserSession* s = session_;
  BrowserBookmarksPanel::show(this, s->bookmarkService(), [s](const QString& url) { s->pageCommands().loadActiveUrl(url); }, brand_);
}

void BrowserScreen::refreshFindBar() {
  const bool shown = find_->showFindBar();
  if (shown && findBar_->isHidden()) {
    findBar_->show();
    findBar_->open();
  } else if (!shown && !findBar_->isHidden()) {
    findBar_->hide();
    findBar_->clear();
    if (QWidget* page = currentPage()) page->setFocus(Qt::OtherFocusReason);
  }
  findBar_->setCounts(find_->currentIndex(), find_->totalMatches());
}

void BrowserScreen::setToolbarRevealed(bool revealed) {
  revealed_ = revealed;
  refresh();
}

void BrowserScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  mediaPanel_->setFixedWidth(MediaSniffPanel::widthFor(window()->width()));
  revealStrip_->setGeometry(0, 0, width(), 8);
}

bool BrowserScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pages_ && event->type() == QEvent::Resize) {
    loadingBar_->setGeometry(0, 0, pages_->width(), loadingBar_->height());
  }
  const bool fullscreen = session_ && session_->ui().isFullscreen;
  if (fullscreen && watched == revealStrip_ && event->type() == QEvent::Enter) {
    hideChrome_->stop();
    setToolbarRevealed(true);
  } else if (fullscreen && watched == chrome_ && event->type() == QEvent::Enter) {
    hideChrome_->stop();
  } else if (fullscreen && watched == chrome_ && event->type() == QEvent::Leave) {
    hideChrome_->start();
  }
  return QWidget::eventFilter(watched, event);
}

BrowserScreen::~BrowserScreen() {
  // The session's pages go first, so that no view outlives its page in the stack.
  delete session_;
  session_ = nullptr;
}

void BrowserScreen::openPageMenu(const QPoint& globalPosition) {
  AppWebViewController* page = session_->activeController();
  const QString url = page ? page->currentUrl().value_or(QString()) : QString();
  if (url.trimmed().isEmpty() || url.trimmed() == u"about:blank") return;
  const bool showDownload = VideoUrlDetector::detect(url).isContentPage;
  const QPointer<BrowserScreen> self(this);
  BrowserLinkContextMenu::show(this, showDownload, globalPosition, [self, url](std::optional<BrowserContextAction> action) {
    if (!self || !action) return;
    switch (*action) {
      case BrowserContextAction::downloadVideo:
        if (self->downloadFlow_) self->downloadFlow_->onDownloadTapped();
        return;
      case BrowserContextAction::copyLink: BrowserLinkContextMenu::copyToClipboard(self, url); return;
      case BrowserContextAction::openExternal: self->session_->pageCommands().openExternal(); return;
    }
  }, brand_);
}

BrowserDownloadFlow* BrowserScreen::installDownloadFlow(BrowserDownloadFlowDependencies dependencies) {
  BrowserSession* s = session_;
  if (!dependencies.currentDetection) dependencies.currentDetection = [s] { return s->ui().detection; };
  if (!dependencies.show) {
    dependencies.show = [self = QPointer<BrowserScreen>(this)](BrowserFlowTone tone, l10n::LiveText text) {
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
  dependencies.openMediaPanel = [self = QPointer<BrowserScreen>(this), also = std::move(dependencies.openMediaPanel)] {
    if (also) also();
    if (self) self->capture_->setPanelOpen(true);
  };
  std::shared_ptr<downloads::ExtractionNotifier> extraction = dependencies.extraction;
  delete extractionListener_;
  extractionListener_ = nullptr;
  delete downloadFlow_;
  downloadFlow_ = new BrowserDownloadFlow(std::move(dependencies), this, this);
  if (extraction) extractionListener_ = new BrowserExtractionListener(*extraction, downloadFlow_->extractionHandlers(), this);
  connect(toolbar_, &BrowserToolbar::downloadVideoRequested, downloadFlow_, &BrowserDownloadFlow::onDownloadTapped);
  mediaPanel_->setActions(withDownloadRoad(mediaPanel_->actions(), downloadFlow_, std::move(extraction), mediaPanel_));
  return downloadFlow_;
}

QWidget* BrowserScreen::currentPage() const { return pages_->currentWidget(); }

void BrowserScreen::addStripAbovePage(QWidget* strip) {
  auto* box = static_cast<QVBoxLayout*>(layout());
  box->insertWidget(box->indexOf(pages_), strip);
}

void BrowserScreen::addStripBelowPage(QWidget* strip) { layout()->addWidget(strip); }

void BrowserScreen::installShortcuts() {
  const auto bind = [this](const QKeySequence& keys, auto action) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
    return shortcut;
  };
  BrowserSession* s = session_;
  bind(QKeySequence(Qt::CTRL | Qt::Key_T), [s] { s->tabCommands().onNewTab(); });
  // With Shift held, "]" arrives as "}" on most layouts; both mean the same.
  for (const Qt::Key key : {Qt::Key_BracketRight, Qt::Key_BraceRight})
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | key), [s] { s->tabCommands().nextTab(); });
  for (const Qt::Key key : {Qt::Key_BracketLeft, Qt::Key_BraceLeft})
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | key), [s] { s->tabCommands().previousTab(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
    toolbar_->addressField()->setFocus(Qt::ShortcutFocusReason);
    toolbar_->addressField()->selectAll();
  });
  bind(QKeySequence(Qt::CTRL | Qt::Key_R), [s] { s->pageCommands().reloadActivePage(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    find_->toggleFindBar();
    if (find_->showFindBar()) findBar_->open();
  });
  bind(QKeySequence(Qt::Key_F11), [s] { s->pageCommands().toggleFullscreen(); });
  bind(QKeySequence(Qt::ALT | Qt::Key_Left), [s] { s->pageCommands().goBack(); });
  bind(QKeySequence(Qt::ALT | Qt::Key_Right), [s] { s->pageCommands().goForward(); });
  QShortcut* escape = bind(QKeySequence(Qt::Key_Escape), [s] {
    if (s->ui().isFullscreen) s->pageCommands().toggleFullscreen();
  });
  escape->setEnabled(false);
  connect(session_, &BrowserSession::changed, escape, [escape, s] { escape->setEnabled(s->ui().isFullscreen); });
}

void BrowserScreen::retranslate() {
  errorText_->setText(screenText("browser.errorLoading"));
  errorReload_->setText(screenText("browser.refresh"));
  tabBar_->setAccessibleName(screenText("browser.newTab"));
}

void BrowserScreen::refresh() {
  const BrowserPageUiState& ui = session_->ui();
  BrowserToolbarInputs inputs;
  inputs.canGoBack = ui.canGoBack;
  inputs.canGoForward = ui.canGoForward;
  inputs.isLoading = ui.isLoading;
  inputs.isFullscreen = ui.isFullscreen;
  inputs.isContentPage = ui.detection && ui.detection->isContentPage;
  inputs.canOpenExternal = session_->canOpenExternal();
  inputs.currentUrl = ui.pageUrl.value_or(QString());
  inputs.isBookmarked = session_->pageCommands().isBookmarked();
  toolbar_->setInputs(inputs);
  // Only a new address replaces the field's text: other changes (a background tab's title) leave
  // what the user is typing alone.
  if (ui.addressText != shownAddress_) {
    shownAddress_ = ui.addressText;
    toolbar_->addressField()->setText(ui.addressText);
  }
  if (!ui.isFullscreen) {
    revealed_ = false;
    hideChrome_->stop();
  }
  chrome_->setVisible(!ui.isFullscreen || revealed_);
  revealStrip_->setVisible(ui.isFullscreen && !revealed_);
  if (revealStrip_->isVisible()) revealStrip_->raise();
  if (ui.isLoading && loadingBar_->isHidden()) {
    loadingBar_->setGeometry(0, 0, pages_->width(), loadingBar_->height());
    loadingBar_->raise();
  }
  loadingBar_->setVisible(ui.isLoading);
  static_cast<BrowserLoadingBar*>(loadingBar_)->setProgress(ui.loadProgress);
  QPalette strip = errorStrip_->palette();
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QColor background = QColor::fromRgba(roles.error);
  background.setAlphaF(0.12);
  strip.setColor(QPalette::Window, background);
  strip.setColor(QPalette::WindowText, QColor::fromRgba(roles.text));
  // Every change of the page comes here (each progress step): only a new theme sets the palette,
  // which would otherwise repaint the strip each time.
  if (strip != errorStrip_->palette()) errorStrip_->setPalette(strip);
  errorStrip_->setVisible(ui.errorMessage.has_value());
}

void BrowserScreen::showActiveView() {
  // Views of pages that are gone leave the stack with them.
  for (int i = pages_->count() - 1; i >= 0; --i) {
    QWidget* view = pages_->widget(i);
    if (view == blankPage_ || view == waitingPage_) continue;
    const QString tabId = view->property("browserTabId").toString();
    AppWebViewController* owner = session_->controller(tabId);
    if (!owner || owner->buildWidget(tabId) != view) {
      pages_->removeWidget(view);
      view->hide();
      view->deleteLater();
    }
  }
  if (session_->isBlank()) {
    pages_->setCurrentWidget(blankPage_);
    if (isVisible()) toolbar_->addressField()->setFocus(Qt::OtherFocusReason);
    return;
  }
  AppWebViewController* page = session_->activeController();
  if (!page) {
    pages_->setCurrentWidget(waitingPage_);
    return;
  }
  const QString tabId = session_->activeTabId();
  QWidget* view = page->buildWidget(tabId);
  if (!view) {
    pages_->setCurrentWidget(waitingPage_);
    return;
  }
  if (pages_->indexOf(view) < 0) {
    view->setProperty("browserTabId", tabId);
    pages_->addWidget(view);
  }
  pages_->setCurrentWidget(view);
  // A view added to the stack lies over the bar.
  loadingBar_->raise();
  takeFocusSoon();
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
  takeFocusSoon();
}

void BrowserScreen::takeFocusSoon() {
  // The shell puts the keyboard on the destination once it is shown, and a closed tab's page takes
  // it along; the screen, the holder of its keys (skipped by Tab), then takes it, so that they
  // work without a click. Focus the user put elsewhere stays there.
  QTimer::singleShot(0, this, [self = QPointer<BrowserScreen>(this)] {
    if (!self || !self->isVisible()) return;
    QWidget* focused = QApplication::focusWidget();
    QWidget* current = self->currentPage();
    const bool onOldPage = focused != nullptr && self->pages_->isAncestorOf(focused) &&
                           !(current != nullptr && (current == focused || current->isAncestorOf(focused)));
    if (focused == nullptr || focused->isAncestorOf(self) || onOldPage) self->setFocus(Qt::OtherFocusReason);
  });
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
