#include "widgets/navigation/app_scaffold.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/tools/ytdlp_update_coordinator.h"
#include "widgets/controls/progress_ring.h"
#include "widgets/navigation/destination_page.h"
#include "widgets/navigation/home_screen_state.h"
#include "widgets/navigation/left_nav_rail.h"
#include "widgets/navigation/nav_rail_palette.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/window_top_strip.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_transitions.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QEvent>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace app::navigation {

using core::Brand;

namespace {

constexpr int kScaffoldMessagesPanelWidth = 360;
constexpr int kScaffoldStandInMaxWidth = 980;

bool scaffoldDark() { return theme::Appearance::current().brightness == theme::Brightness::dark; }

// The row above the content while yt-dlp updates itself.
class ScaffoldToolUpdateStrip final : public QWidget {
 public:
  explicit ScaffoldToolUpdateStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tool_update_strip"));
    setFixedHeight(18);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    // The 10-px ring beside the tool update text.
    row->addWidget(new controls::ProgressRing({.extent = 10, .stroke = 1.5, .periodMs = 1000, .sweepDegrees = 270}, this),
                   0, Qt::AlignVCenter);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("tool_update_strip_label"));
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(theme::AppTypography::font({500, 14, 1.2, true}));
    row->addWidget(label_, 1, Qt::AlignVCenter);
    refresh();
  }
  void refresh() {
    const QString text = l10n::translate(QStringLiteral("ytdlpUpdate.progressLabel"));
    label_->setText(text);
    const QColor ink = QColor::fromRgba(theme::AppColors::roles().textSecondary);
    label_->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name(QColor::HexArgb)));
    setAccessibleName(text);
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ApplicationPaletteChange) refresh();
  }

 private:
  QLabel* label_ = nullptr;
};

// The messages panel's frame: a rule on its start side.
class ScaffoldMessagesHolder final : public QWidget {
 public:
  explicit ScaffoldMessagesHolder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("messages_panel_surface"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    relayout();
  }
  void relayout() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    layout()->setContentsMargins(rtl ? 0 : 1, 0, rtl ? 1 : 0, 0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Opaque, so that what lies beneath never shows through a panel without a background.
    p.fillRect(rect(), QColor::fromRgba(theme::AppColors::roles().surface1));
    const int x = layoutDirection() == Qt::RightToLeft ? width() - 1 : 0;
    p.fillRect(QRect(x, 0, 1, height()), QColor::fromRgba(theme::AppColors::roles().border));
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) relayout();
  }
};

bool scaffoldTabStop(QWidget* widget, QWidget* top) {
  return widget->isEnabled() && widget->isVisibleTo(top) && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
         widget->focusProxy() == nullptr && widget->window() == top;
}

// Links and text dragged in from other applications; a drag started inside this one (a list
// reordering its rows, text moved within a field) stays with the widgets it runs over.
bool scaffoldAcceptsDrop(const QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  return event->source() == nullptr && data != nullptr && (data->hasUrls() || data->hasText());
}

}  // namespace

AppScaffold::AppScaffold(AppScaffoldDependencies dependencies, QWidget* parent)
    : QWidget(parent), dependencies_(std::move(dependencies)) {
  setObjectName(QStringLiteral("app_scaffold"));
  navigation_ = dependencies_.navigation ? dependencies_.navigation
                                         : std::make_shared<NavigationNotifier>(dependencies_.brand);
  buildChrome();
  connect(navigation_.get(), &NavigationNotifier::changed, this, &AppScaffold::onDestinationChanged);
  if (dependencies_.ytdlpUpdateProgress) {
    connect(dependencies_.ytdlpUpdateProgress.get(), &core::YtdlpUpdateProgress::changed, this,
            &AppScaffold::refreshToolStrip);
  }
  if (navigation_->state() == AppDestination::browser) browserMounted_ = true;
  showDestination(navigation_->state());
  refreshToolStrip();
  refreshStripBackground();
  // The whole window is the drop target, text fields included: drags are taken before any child
  // sees them. The same filter follows the content area's and the stack's sizes.
  setAcceptDrops(true);
  qApp->installEventFilter(this);
}

AppScaffold::~AppScaffold() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

Brand AppScaffold::brand() const { return dependencies_.brand.value_or(navigation_->brand()); }

void AppScaffold::buildChrome() {
  const Brand shown = brand();
  strip_ = new WindowTopStrip(
      shown, [this] { handleNavigationTap(AppDestination::home); }, core::brandTraits(shown).navigation.stripBrandSlot);
  rail_ = new LeftNavRail(
      shown, navigation_->state(), [this](int id) { handleNavigationTap(id); }, false);
  if (dependencies_.chooseTheme) rail_->setThemeChooser(dependencies_.chooseTheme);
  if (dependencies_.preferences) rail_->setPreferenceStore(dependencies_.preferences);

  column_ = new QWidget;
  column_->setObjectName(QStringLiteral("shell_content_column"));
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  toolStrip_ = new ScaffoldToolUpdateStrip(column_);
  column->addWidget(toolStrip_);
  contentArea_ = new QWidget(column_);
  contentArea_->setObjectName(QStringLiteral("shell_content_area"));
  column->addWidget(contentArea_, 1);
  bannerSlot_ = new QWidget(column_);
  bannerSlot_->setObjectName(QStringLiteral("shell_status_banners"));
  auto* banners = new QVBoxLayout(bannerSlot_);
  banners->setContentsMargins(0, 0, 0, 0);
  column->addWidget(bannerSlot_);

  stack_ = new QWidget;
  stack_->setObjectName(QStringLiteral("destination_stack"));
  boundary_ = new AppDestinationFocusBoundary(appDestinationSemanticLabel(navigation_->state()), stack_, contentArea_);

  HomeScreenHooks hooks;
  QPointer<AppScaffold> self(this);
  hooks.historyDrawerOpen = [self] { return self && self->historyDrawerOpen_; };
  hooks.toggleHistoryDrawer = [self] {
    if (self) self->toggleHistoryDrawer();
  };
  hooks.closeHistoryDrawer = [self] {
    if (self) self->closeHistoryDrawer();
  };
  home_ = dependencies_.createHome ? dependencies_.createHome(hooks, stack_) : nullptr;
  if (home_ == nullptr) {
    home_ = new DestinationPage(appDestinationSemanticLabel(AppDestination::home), nullptr, kScaffoldStandInMaxWidth,
                                kDestinationPagePadding, {}, stack_);
  }
  home_->setParent(stack_);
  home_->setObjectName(home_->objectName().isEmpty() ? QStringLiteral("home_destination") : home_->objectName());

  chrome_ = new ShellChromeLayout(strip_, rail_, column_, this);
  chrome_->setGeometry(rect());
  connect(strip_, &WindowTopStrip::chromeChanged, this, [this] { placeLayers(); });
}

// ---- registration and slots ----

void AppScaffold::registerDestination(int id, DestinationFactory factory) {
  dependencies_.destinations[id] = std::move(factory);
}

void AppScaffold::setFallbackDestination(DestinationFactory factory) {
  dependencies_.fallbackDestination = std::move(factory);
}

void AppScaffold::setDropHooks(DropHooks hooks) { dependencies_.drops = std::move(hooks); }

void AppScaffold::setStatusBanners(QWidget* banners) {
  if (banners_ == banners) return;
  if (banners_) banners_->deleteLater();
  banners_ = banners;
  if (banners != nullptr) bannerSlot_->layout()->addWidget(banners);
}

void AppScaffold::setRightPanel(QWidget* panel) {
  if (rightPanel_ == panel) return;
  if (rightPanel_) rightPanel_->deleteLater();
  rightPanel_ = panel;
  if (panel == nullptr) return;
  panel->setParent(contentArea_);
  panel->raise();
  panel->show();
  Q_EMIT contentAreaResized(contentArea_->size());
}

void AppScaffold::setDestinationRightInset(int inset) {
  inset = qMax(0, inset);
  if (inset == rightInset_) return;
  rightInset_ = inset;
  placeDestinations();
}

void AppScaffold::setDestinationsFocusable(bool focusable) {
  destinationsFocusable_ = focusable;
  if (!focusable && boundary_->isAncestorOf(QApplication::focusWidget())) {
    if (rightPanel_) rightPanel_->setFocus(Qt::OtherFocusReason);
  }
}

void AppScaffold::installLayer(QPointer<QWidget>& slot, QWidget* widget) {
  if (slot == widget) return;
  if (slot) slot->deleteLater();
  slot = widget;
  if (widget != nullptr) widget->setParent(this);
  placeLayers();
}

void AppScaffold::setHistoryDrawer(QWidget* drawer, std::function<void(bool open)> setOpen) {
  installLayer(historyDrawer_, drawer);
  historyDrawerSetOpen_ = std::move(setOpen);
  if (drawer != nullptr && historyDrawerSetOpen_) historyDrawerSetOpen_(historyDrawerOpen_);
  else if (drawer != nullptr) drawer->setVisible(historyDrawerOpen_);
}

void AppScaffold::setMessagesPanel(QWidget* panel) {
  if (messagesPanel_ == panel) return;
  if (messagesPanel_) messagesPanel_->deleteLater();
  messagesPanel_ = panel;
  if (panel == nullptr) {
    if (messagesHolder_ != nullptr) messagesHolder_->hide();
    return;
  }
  if (messagesHolder_ == nullptr) messagesHolder_ = new ScaffoldMessagesHolder(this);
  messagesHolder_->layout()->addWidget(panel);
  messagesHolder_->setVisible(messagesOpen_);
  placeLayers();
}

void AppScaffold::setMessagesPanelOpen(bool open) {
  messagesOpen_ = open;
  if (messagesHolder_ != nullptr) messagesHolder_->setVisible(open && messagesPanel_);
  placeLayers();
}

void AppScaffold::setMiniAudioPlayer(QWidget* player) { installLayer(miniAudio_, player); }

void AppScaffold::setMiniVideoPlayer(QWidget* player) { installLayer(miniVideo_, player); }

void AppScaffold::setDragOverlay(QWidget* overlay) {
  installLayer(dragOverlay_, overlay);
  if (overlay != nullptr) overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
  refreshDragOverlay();
}

void AppScaffold::setMessagesButton(QWidget* button) { strip_->setMessagesButton(button); }

// ---- navigation ----

void AppScaffold::handleNavigationTap(int id) {
  if (id == AppDestination::browser && !browserMounted_) browserMounted_ = true;
  if ((id == AppDestination::libraryFolders || id == AppDestination::libraryPlaylists) &&
      dependencies_.selectLibraryNode) {
    dependencies_.selectLibraryNode(id);
  }
  closeHistoryDrawer();
  navigation_->navigateToTab(id);
}

void AppScaffold::navigateToHome() {
  navigation_->navigateToTab(AppDestination::home);
  QTimer::singleShot(0, this, [this] {
    if (HomeScreenState* state = homeScreenState()) {
      state->resetDownloadManagerNavigation();
      state->focusUrl();
    }
  });
}

void AppScaffold::onDestinationChanged(int destination, int previous) {
  if (destination == AppDestination::browser && !browserMounted_) browserMounted_ = true;
  showDestination(destination);
  rail_->setCurrentDestination(destination);
  refreshStripBackground();
  refreshDragOverlay();
  if (previous != destination) {
    // Once the new destination is laid out, keyboard focus moves onto it.
    QTimer::singleShot(0, this, [this] { boundary_->setFocus(Qt::OtherFocusReason); });
  }
}

QWidget* AppScaffold::buildScreen(int id, QWidget* parent) {
  const auto registered = dependencies_.destinations.find(id);
  if (registered != dependencies_.destinations.end() && registered->second) {
    if (QWidget* screen = registered->second(id, parent)) return screen;
  }
  const bool named = appDestinationSemanticLabelKey(id) != QStringLiteral("navigation.home") ||
                     id == AppDestination::home;
  if (!named && dependencies_.fallbackDestination) {
    if (QWidget* screen = dependencies_.fallbackDestination(id, parent)) return screen;
  }
  return new DestinationPage(appDestinationSemanticLabel(id), nullptr, kScaffoldStandInMaxWidth,
                             kDestinationPagePadding, {}, parent);
}

void AppScaffold::showDestination(int destination) {
  boundary_->setLabel(appDestinationSemanticLabel(destination));
  if (browserMounted_ && browser_ == nullptr) {
    browser_ = buildScreen(AppDestination::browser, stack_);
    browser_->setParent(stack_);
    browser_->setObjectName(QStringLiteral("browser_destination"));
    browser_->setGeometry(stack_->rect());
  }
  const bool transientWanted = destination != AppDestination::home && destination != AppDestination::browser;
  if (transient_ != nullptr && (!transientWanted || transientId_ != destination)) {
    // The screen is dropped with its state; the next visit builds it anew.
    QWidget* leaving = transient_;
    transient_ = nullptr;
    transientId_ = -1;
    leaving->hide();
    leaving->deleteLater();
  }
  if (transientWanted && transient_ == nullptr) {
    auto* holder = new QWidget(stack_);
    holder->setObjectName(QStringLiteral("transient_destination_") + QString::number(destination));
    holder->setAutoFillBackground(true);
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    QWidget* screen = buildScreen(destination, holder);
    box->addWidget(screen);
    holder->setGeometry(stack_->rect());
    transient_ = holder;
    transientId_ = destination;
  }
  // Hidden destinations keep their state but take no input and no focus.
  home_->setVisible(destination == AppDestination::home);
  if (browser_ != nullptr) browser_->setVisible(destination == AppDestination::browser);
  if (transient_ != nullptr && !transient_->isVisible()) {
    transient_->show();
    transient_->raise();
    if (isVisible()) theme::AppTransitions::responsiveFadeSlideIn(transient_);
  }
}

QWidget* AppScaffold::currentDestinationWidget() const {
  switch (navigation_->state()) {
    case AppDestination::home:
      return home_;
    case AppDestination::browser:
      return browser_;
    default:
      return transient_;
  }
}

// ---- home ----

HomeScreenState* AppScaffold::homeScreenState() const {
  if (auto* state = dynamic_cast<HomeScreenState*>(home_)) return state;
  // A home that builds its screen late may hold it as a direct child.
  for (QObject* child : home_->children()) {
    if (auto* state = dynamic_cast<HomeScreenState*>(child)) return state;
  }
  return nullptr;
}

std::function<HomeScreenState*()> AppScaffold::homeScreenStateGetter() const {
  QPointer<const AppScaffold> self(this);
  return [self]() -> HomeScreenState* { return self ? self->homeScreenState() : nullptr; };
}

QCoro::Task<HomeScreenState*> AppScaffold::waitForHomeScreenState() { return waitForHome(QPointer<AppScaffold>(this)); }

QCoro::Task<HomeScreenState*> AppScaffold::waitForHome(QPointer<AppScaffold> self) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!self) co_return nullptr;
    HomeScreenState* state = self->homeScreenState();
    if (state != nullptr) co_return state;
    // One turn of the event loop: home may be finishing its build.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  }
  co_return self ? self->homeScreenState() : nullptr;
}

QCoro::Task<bool> AppScaffold::forwardToHome(QString what, std::function<QCoro::Task<void>(HomeScreenState&)> request) {
  return forward(QPointer<AppScaffold>(this), std::move(what), std::move(request));
}

QCoro::Task<bool> AppScaffold::forward(QPointer<AppScaffold> self, QString what,
                                       std::function<QCoro::Task<void>(HomeScreenState&)> request) {
  if (!self) co_return false;
  self->navigateToHome();
  HomeScreenState* state = co_await waitForHome(self);
  if (!self) co_return false;
  if (state == nullptr) {
    self->warn(QStringLiteral("[Shell] Home screen is not available; dropped: ") + what);
    co_return false;
  }
  if (!request) co_return true;
  try {
    co_await request(*state);
  } catch (const std::exception& error) {
    if (self) self->warn(QStringLiteral("[Shell] Home request failed: ") + what + QStringLiteral(": ") +
                         QString::fromUtf8(error.what()));
    co_return false;
  }
  co_return true;
}

void AppScaffold::warn(const QString& line) const {
  if (dependencies_.logWarning) dependencies_.logWarning(line);
  else core::appLogger.warning(line);
}

// ---- history drawer ----

void AppScaffold::toggleHistoryDrawer() {
  historyDrawerOpen_ = !historyDrawerOpen_;
  if (historyDrawer_ && historyDrawerSetOpen_) {
    historyDrawerSetOpen_(historyDrawerOpen_);
  } else if (historyDrawer_) {
    historyDrawer_->setVisible(historyDrawerOpen_);
    if (historyDrawerOpen_) historyDrawer_->raise();
  }
  placeLayers();
  Q_EMIT historyDrawerChanged(historyDrawerOpen_);
}

void AppScaffold::closeHistoryDrawer() {
  if (!historyDrawerOpen_) return;
  toggleHistoryDrawer();
}

// ---- layout ----

void AppScaffold::placeDestinations() {
  const QRect area = contentArea_->rect();
  const QRect box(0, 0, qMax(0, area.width() - rightInset_), area.height());
  boundary_->setGeometry(QStyle::visualRect(layoutDirection(), area, box));
}

void AppScaffold::placeLayers() {
  chrome_->setGeometry(rect());
  // Below the strip, which takes no room under a window manager's title bar.
  const int top = strip_->isVisibleTo(this) ? strip_->height() : 0;
  const QRect below(0, top, width(), qMax(0, height() - top));
  if (historyDrawer_) historyDrawer_->setGeometry(below);
  if (messagesHolder_ != nullptr) {
    const int panelWidth = qMin(kScaffoldMessagesPanelWidth, width());
    const QRect end(width() - panelWidth, below.y(), panelWidth, below.height());
    messagesHolder_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), end));
  }
  if (dragOverlay_) dragOverlay_->setGeometry(rect());
  // Drawn from the chrome up: drawer, messages, mini players, drag overlay.
  for (QWidget* layer : {historyDrawer_.data(), static_cast<QWidget*>(messagesHolder_), miniAudio_.data(),
                         miniVideo_.data(), dragOverlay_.data()}) {
    if (layer != nullptr) layer->raise();
  }
}

void AppScaffold::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rail_->setExpanded(window()->width() >= kRailExpandedMinWindowWidth);
  placeLayers();
}

void AppScaffold::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  rail_->setExpanded(window()->width() >= kRailExpandedMinWindowWidth);
  placeLayers();
  // Keyboard focus starts on the destination, not on the first rail item.
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || !isAncestorOf(focused)) boundary_->setFocus(Qt::OtherFocusReason);
}

void AppScaffold::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
      refreshStripBackground();
      break;
    case QEvent::LanguageChange:
      boundary_->setLabel(appDestinationSemanticLabel(navigation_->state()));
      break;
    case QEvent::LayoutDirectionChange:
      placeDestinations();
      placeLayers();
      break;
    default:
      break;
  }
}

void AppScaffold::refreshToolStrip() {
  const bool running = dependencies_.ytdlpUpdateProgress && dependencies_.ytdlpUpdateProgress->current().has_value();
  toolStrip_->setVisible(running);
}

void AppScaffold::refreshStripBackground() {
  std::optional<QColor> background;
  if (isStripColouredDestination(navigation_->state())) {
    const theme::BrandColors& colours = theme::AppColors::palette(brand());
    const std::optional<QRgb> shell = scaffoldDark() ? colours.shellBackgroundDark : colours.shellBackgroundLight;
    if (shell) background = QColor::fromRgba(*shell);
  }
  strip_->setBackground(background);
}

void AppScaffold::refreshDragOverlay() {
  if (!dragOverlay_) return;
  const bool shown = dragHovering_ && navigation_->state() != AppDestination::converter;
  dragOverlay_->setVisible(shown);
  if (shown) dragOverlay_->raise();
}

void AppScaffold::setDragHovering(bool hovering) {
  if (dragHovering_ == hovering) return;
  dragHovering_ = hovering;
  refreshDragOverlay();
  Q_EMIT dragHoveringChanged(hovering);
}

// ---- focus ----

std::vector<QWidget*> AppScaffold::focusGroups() const {
  std::vector<QWidget*> groups{strip_, rail_};
  if (destinationsFocusable_) groups.push_back(boundary_);
  if (rightPanel_) groups.push_back(rightPanel_);
  groups.push_back(bannerSlot_);
  if (historyDrawer_ && historyDrawerOpen_) groups.push_back(historyDrawer_);
  if (messagesHolder_ != nullptr && messagesOpen_) groups.push_back(messagesHolder_);
  if (miniAudio_) groups.push_back(miniAudio_);
  if (miniVideo_) groups.push_back(miniVideo_);
  return groups;
}

bool AppScaffold::focusNextPrevChild(bool next) {
  QWidget* top = window();
  // The window's focus chain gives the order inside a group; the groups give the order between.
  std::vector<QWidget*> windowChain;
  QWidget* walker = top;
  do {
    windowChain.push_back(walker);
    walker = walker->nextInFocusChain();
  } while (walker != nullptr && walker != top && windowChain.size() < 100000);
  std::vector<QWidget*> chain;
  for (QWidget* group : focusGroups()) {
    if (!group->isVisibleTo(top)) continue;
    chain.push_back(group);
    for (QWidget* widget : windowChain) {
      if (group->isAncestorOf(widget)) chain.push_back(widget);
    }
  }
  if (chain.empty()) return QWidget::focusNextPrevChild(next);
  const auto count = static_cast<std::ptrdiff_t>(chain.size());
  std::ptrdiff_t at = next ? -1 : count;
  for (QWidget* focused = QApplication::focusWidget(); focused != nullptr; focused = focused->parentWidget()) {
    const auto found = std::find(chain.begin(), chain.end(), focused);
    if (found != chain.end()) {
      at = found - chain.begin();
      break;
    }
  }
  for (std::ptrdiff_t step = 1; step <= count; ++step) {
    const std::ptrdiff_t index = ((at + (next ? step : -step)) % count + count) % count;
    QWidget* candidate = chain[static_cast<size_t>(index)];
    if (scaffoldTabStop(candidate, top)) {
      candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return QWidget::focusNextPrevChild(next);
}

// ---- drops and resizes ----

bool AppScaffold::ownsDragEvent(QObject* receiver) const {
  auto* widget = qobject_cast<QWidget*>(receiver);
  return widget != nullptr && (widget == this || isAncestorOf(widget));
}

bool AppScaffold::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
      if (watched == contentArea_) {
        placeDestinations();
        Q_EMIT contentAreaResized(contentArea_->size());
      } else if (watched == stack_) {
        for (QWidget* layer : {home_, browser_, transient_}) {
          if (layer != nullptr) layer->setGeometry(stack_->rect());
        }
      }
      break;
    case QEvent::DragEnter: {
      if (!ownsDragEvent(watched)) break;
      auto* drag = static_cast<QDragEnterEvent*>(event);
      if (!scaffoldAcceptsDrop(drag)) break;
      drag->acceptProposedAction();
      // Moving between widgets inside the window leaves one and enters the next: not a leave.
      ++dragLeaveGeneration_;
      if (!dragHovering_) {
        setDragHovering(true);
        if (dependencies_.drops.dragEntered) dependencies_.drops.dragEntered();
      }
      return true;
    }
    case QEvent::DragMove: {
      if (!ownsDragEvent(watched)) break;
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!scaffoldAcceptsDrop(drag)) break;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::DragLeave: {
      if (!ownsDragEvent(watched) || !dragHovering_) break;
      const int generation = ++dragLeaveGeneration_;
      QTimer::singleShot(0, this, [this, generation] {
        if (generation != dragLeaveGeneration_ || !dragHovering_) return;
        setDragHovering(false);
        if (dependencies_.drops.dragLeft) dependencies_.drops.dragLeft();
      });
      return true;
    }
    case QEvent::Drop: {
      if (!ownsDragEvent(watched)) break;
      auto* drop = static_cast<QDropEvent*>(event);
      if (!scaffoldAcceptsDrop(drop)) break;
      ++dragLeaveGeneration_;
      setDragHovering(false);
      drop->acceptProposedAction();
      if (dependencies_.drops.dropped) dependencies_.drops.dropped(*drop->mimeData());
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::navigation
