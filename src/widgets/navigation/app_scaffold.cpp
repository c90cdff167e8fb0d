/*
 * Builds the main window's shell: a strip on top, a side rail, a content column with its stack of
 * destinations, and layers raised above them. A tap on the rail or strip reaches the navigation
 * notifier through handleNavigationTap(); its changed signal comes back to onDestinationChanged(),
 * which swaps the page and updates the rail, strip and overlay. The layers, destinations and
 * home-reach helpers keep a reference to the scaffold and read its shared parts, so buildChrome()
 * must run before they place or show anything. Drags come in by an application-wide filter, Tab is
 * routed group by group, and outside requests to home wait until its screen exists.
 */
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
#include "widgets/navigation/own_drop_zone.h"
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

// The widest the messages panel gets, in pixels; place() narrows it to the window when that is
// smaller.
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
    // Fills in label_, so it has to follow the label's creation.
    refresh();
  }
  // Reads the text and the colour afresh. The style sheet holds a fixed colour value, alpha
  // included, and does not follow the palette by itself; changeEvent() therefore calls this again
  // after a language or palette change.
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
  // Leaves one pixel free on the start side: left when reading left to right, right otherwise.
  // paintEvent() draws the rule in that column, and without the margin the panel would cover it.
  void relayout() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    layout()->setContentsMargins(rtl ? 0 : 1, 0, rtl ? 1 : 0, 0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Opaque, so that what lies beneath never shows through a panel without a background.
    p.fillRect(rect(), QColor::fromRgba(theme::AppColors::roles().surface1));
    // Must pick the same side as relayout(). In a right-to-left layout 360 pixels wide, the rule
    // is at x = 359.
    const int x = layoutDirection() == Qt::RightToLeft ? width() - 1 : 0;
    p.fillRect(QRect(x, 0, 1, height()), QColor::fromRgba(theme::AppColors::roles().border));
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) relayout();
  }
};

// Tells whether Tab may stop on a widget. The whole TabFocus bit is tested, so a click-only widget
// fails and a strong-focus one passes. A widget with a focus proxy is skipped because its focus
// would go elsewhere, and one belonging to another window, such as a dialog, is not part of this
// walk.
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

// The window-wide drop target: drags are taken before any child sees them, text fields included,
// except by a page's own drop zone, which takes them itself.
class ScaffoldDropTarget final : public QObject {
 public:
  explicit ScaffoldDropTarget(AppScaffold& scaffold, DropHooks hooks) : scaffold_(scaffold), hooks_(std::move(hooks)) {
    // A filter on the application sees an event before its receiver does, but it also sees those
    // of all other windows; owns() narrows them down.
    qApp->installEventFilter(this);
  }
  ~ScaffoldDropTarget() override {
    // The application object may already be gone when the scaffold is destroyed late.
    if (qApp != nullptr) qApp->removeEventFilter(this);
  }
  Q_DISABLE_COPY_MOVE(ScaffoldDropTarget)

  void setHooks(DropHooks hooks) { hooks_ = std::move(hooks); }
  bool hovering() const { return hovering_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // True for the scaffold and the widgets inside it. isAncestorOf() stops at window borders, so a
  // dialog opened over the scaffold keeps its own drags, as does a page's own drop zone.
  bool owns(QObject* receiver) const {
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (isOwnDropZone(widget)) return false;
    return widget != nullptr && (widget == &scaffold_ || scaffold_.isAncestorOf(widget));
  }
  void setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    // Stored before the overlay is refreshed, because refreshDragOverlay() reads this value back
    // through dragHovering().
    hovering_ = hovering;
    scaffold_.layers().refreshDragOverlay();
    Q_EMIT scaffold_.dragHoveringChanged(hovering);
  }

  AppScaffold& scaffold_;
  DropHooks hooks_;
  bool hovering_ = false;
  // Raised by each accepted enter, leave and drop. A delayed leave remembers the number it was
  // given and counts only if nothing has raised it since.
  int leaveGeneration_ = 0;
};

// Returning true keeps the event from the child beneath. A drag that is not ours, or carries
// neither links nor text, breaks out of the switch and travels on as usual.
bool ScaffoldDropTarget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter: {
      if (!owns(watched)) break;
      auto* drag = static_cast<QDragEnterEvent*>(event);
      if (!scaffoldAcceptsDrop(drag)) break;
      // Qt sends no moves and no drop to a target that did not accept the enter.
      drag->acceptProposedAction();
      // Moving between widgets inside the window leaves one and enters the next: not a leave.
      ++leaveGeneration_;
      // Entering another child during the same drag finds hovering_ already set, so dragEntered is
      // called once per visit to the window.
      if (!hovering_) {
        setHovering(true);
        if (hooks_.dragEntered) hooks_.dragEntered();
      }
      return true;
    }
    case QEvent::DragMove: {
      if (!owns(watched)) break;
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!scaffoldAcceptsDrop(drag)) break;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::DragLeave: {
      if (!owns(watched) || !hovering_) break;
      // The leave waits one turn of the event loop to see whether an enter follows. Starting from
      // 0, an enter gives 1, the leave gives 2 and the next child's enter gives 3; the timer still
      // holds 2 and does nothing. When the drag really left, the number is still 2 and hovering
      // ends.
      const int generation = ++leaveGeneration_;
      QTimer::singleShot(0, this, [this, generation] {
        if (generation != leaveGeneration_ || !hovering_) return;
        setHovering(false);
        if (hooks_.dragLeft) hooks_.dragLeft();
      });
      return true;
    }
    case QEvent::Drop: {
      if (!owns(watched)) break;
      auto* drop = static_cast<QDropEvent*>(event);
      if (!scaffoldAcceptsDrop(drop)) break;
      // Cancels a leave still waiting, so that dragLeft does not follow a drop.
      ++leaveGeneration_;
      // The overlay goes away before the hook runs, so whatever the hook opens is not covered by
      // it.
      setHovering(false);
      drop->acceptProposedAction();
      // The mime data belongs to the drag and is only lent for this call; a hook that works later
      // must copy what it needs.
      if (hooks_.dropped) hooks_.dropped(*drop->mimeData());
      return true;
    }
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

// Members are initialised in the order of their declaration, so dependencies_ has to be declared
// before destinations_ and homeReach_, which take values from it. The destination factories are
// moved out here and are no longer to be read from dependencies_.
AppScaffold::AppScaffold(AppScaffoldDependencies dependencies, QWidget* parent)
    : QWidget(parent),
      dependencies_(std::move(dependencies)),
      layers_(*this),
      destinations_(*this, std::move(dependencies_.destinations), std::move(dependencies_.fallbackDestination)),
      homeReach_(*this, dependencies_.logWarning) {
  setObjectName(QStringLiteral("app_scaffold"));
  // Without a supplied notifier the scaffold makes its own, so navigation_ is set from here on.
  // buildChrome() and brand() rely on it.
  navigation_ = dependencies_.navigation ? dependencies_.navigation
                                         : std::make_shared<NavigationNotifier>(dependencies_.brand);
  buildChrome();
  // Connected after the chrome is built, since the handler uses the rail, the strip and the
  // boundary.
  connect(navigation_.get(), &NavigationNotifier::changed, this, &AppScaffold::onDestinationChanged);
  if (dependencies_.ytdlpUpdateProgress) {
    connect(dependencies_.ytdlpUpdateProgress.get(), &core::YtdlpUpdateProgress::changed, this,
            &AppScaffold::refreshToolStrip);
  }
  // show() builds the browser page only once it is marked as mounted, so a start on the browser
  // has to mark it first.
  if (navigation_->state() == AppDestination::browser) destinations_.mountBrowser();
  destinations_.show(navigation_->state());
  refreshToolStrip();
  refreshStripBackground();
  // The whole window is the drop target, text fields included; the scaffold follows the content
  // area's and the stack's sizes.
  setAcceptDrops(true);
  dropTarget_ = std::make_unique<ScaffoldDropTarget>(*this, std::move(dependencies_.drops));
  parts_.contentArea->installEventFilter(this);
  parts_.stack->installEventFilter(this);
}

AppScaffold::~AppScaffold() = default;

// The brand given explicitly wins; otherwise the notifier's is used, which requires navigation_ to
// be set.
Brand AppScaffold::brand() const { return dependencies_.brand.value_or(navigation_->brand()); }

// The order matters: the stack must exist before home is built into it, and the strip, rail and
// column before the chrome layout that arranges them.
void AppScaffold::buildChrome() {
  const Brand shown = brand();
  ScaffoldParts& parts = parts_;
  parts.strip = new WindowTopStrip(
      shown, [this] { handleNavigationTap(AppDestination::home); }, core::brandTraits(shown).navigation.stripBrandSlot);
  parts.rail = new LeftNavRail(
      shown, navigation_->state(), [this](int id) { handleNavigationTap(id); }, false);
  if (dependencies_.chooseTheme) parts.rail->setThemeChooser(dependencies_.chooseTheme);
  if (dependencies_.preferences) parts.rail->setPreferenceStore(dependencies_.preferences);

  parts.column = new QWidget;
  parts.column->setObjectName(QStringLiteral("shell_content_column"));
  auto* column = new QVBoxLayout(parts.column);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  parts.toolUpdateStrip = new ScaffoldToolUpdateStrip(parts.column);
  column->addWidget(parts.toolUpdateStrip);
  // Has no layout of its own. The destinations' boundary is positioned by placeDestinations(),
  // which leaves room for a right inset, and a right panel may share the area. The stretch of 1
  // gives it the height that the update strip and the banners leave.
  parts.contentArea = new QWidget(parts.column);
  parts.contentArea->setObjectName(QStringLiteral("shell_content_area"));
  column->addWidget(parts.contentArea, 1);
  parts.bannerSlot = new QWidget(parts.column);
  parts.bannerSlot->setObjectName(QStringLiteral("shell_status_banners"));
  auto* banners = new QVBoxLayout(parts.bannerSlot);
  banners->setContentsMargins(0, 0, 0, 0);
  column->addWidget(parts.bannerSlot);

  parts.stack = new QWidget;
  parts.stack->setObjectName(QStringLiteral("destination_stack"));
  parts.boundary = new AppDestinationFocusBoundary(appDestinationSemanticLabel(navigation_->state()), parts.stack,
                                                   parts.contentArea);

  HomeScreenHooks hooks;
  // The hooks are handed to the home screen and may be called after the scaffold is gone; the weak
  // pointer then makes the drawer count as closed and the other calls do nothing.
  QPointer<AppScaffold> self(this);
  hooks.historyDrawerOpen = [self] { return self && self->historyDrawerOpen(); };
  hooks.toggleHistoryDrawer = [self] {
    if (self) self->toggleHistoryDrawer();
  };
  hooks.closeHistoryDrawer = [self] {
    if (self) self->closeHistoryDrawer();
  };
  destinations_.buildHome(dependencies_.createHome, hooks);

  parts.chrome = new ShellChromeLayout(parts.strip, parts.rail, parts.column, this);
  parts.chrome->setGeometry(rect());
  // The strip's height and visibility decide where the layers begin, so a change in either places
  // them again.
  connect(parts.strip, &WindowTopStrip::chromeChanged, this, [this] { layers_.place(); });
}

// ---- registration ----

void AppScaffold::registerDestination(int id, DestinationFactory factory) {
  destinations_.registerFactory(id, std::move(factory));
}

void AppScaffold::setDropHooks(DropHooks hooks) { dropTarget_->setHooks(std::move(hooks)); }

void AppScaffold::setDestinationRightInset(int inset) {
  // A negative inset counts as none, and it is clamped first so that -5 after 0 is seen as no
  // change.
  inset = qMax(0, inset);
  if (inset == rightInset_) return;
  rightInset_ = inset;
  placeDestinations();
}

// The flag takes the destinations out of the Tab walk in focusNextPrevChild(). If focus is inside
// them at that moment it moves to the right panel; with no panel it stays where it is.
void AppScaffold::setDestinationsFocusable(bool focusable) {
  destinationsFocusable_ = focusable;
  if (!focusable && parts_.boundary->isAncestorOf(QApplication::focusWidget())) {
    if (QWidget* panel = layers_.rightPanel()) panel->setFocus(Qt::OtherFocusReason);
  }
}

// ---- layers ----

void ScaffoldLayers::setStatusBanners(QWidget* banners) {
  // The slot owns what it is given: the previous banners are deleted, later rather than at once,
  // so that a handler still running in them can finish. Null just empties the slot.
  if (banners_ == banners) return;
  if (banners_) banners_->deleteLater();
  banners_ = banners;
  if (banners != nullptr) scaffold_.parts().bannerSlot->layout()->addWidget(banners);
}

void ScaffoldLayers::setRightPanel(QWidget* panel) {
  if (rightPanel_ == panel) return;
  if (rightPanel_) rightPanel_->deleteLater();
  rightPanel_ = panel;
  if (panel == nullptr) return;
  QWidget* area = scaffold_.parts().contentArea;
  // A change of parent hides a widget, hence the show() below. The panel gets no geometry here;
  // the signal repeats the area's current size, so a listener can place the panel without waiting
  // for a resize.
  panel->setParent(area);
  panel->raise();
  panel->show();
  Q_EMIT scaffold_.contentAreaResized(area->size());
}

// Replaces the widget in a layer slot and deletes the old one later. A widget that changes parent
// is hidden by Qt, so the caller decides when it becomes visible. The slot is a weak pointer and
// turns null if the widget is deleted elsewhere.
void ScaffoldLayers::install(QPointer<QWidget>& slot, QWidget* widget) {
  if (slot == widget) return;
  if (slot) slot->deleteLater();
  slot = widget;
  if (widget != nullptr) widget->setParent(&scaffold_);
  place();
}

void ScaffoldLayers::setHistoryDrawer(QWidget* drawer, std::function<void(bool open)> setOpen) {
  install(historyDrawer_, drawer);
  historyDrawerSetOpen_ = std::move(setOpen);
  // A new drawer takes over the present open state. One that brings a setOpen callback shows and
  // hides itself; otherwise its visibility is set directly.
  if (drawer != nullptr && historyDrawerSetOpen_) historyDrawerSetOpen_(historyDrawerOpen_);
  else if (drawer != nullptr) drawer->setVisible(historyDrawerOpen_);
}

// Changes the state and the drawer but emits nothing; AppScaffold::toggleHistoryDrawer() is what
// adds the signal.
void ScaffoldLayers::setHistoryDrawerOpen(bool open) {
  historyDrawerOpen_ = open;
  if (historyDrawer_ && historyDrawerSetOpen_) {
    historyDrawerSetOpen_(open);
  } else if (historyDrawer_) {
    historyDrawer_->setVisible(open);
    if (open) historyDrawer_->raise();
  }
  place();
}

void ScaffoldLayers::setMessagesPanel(QWidget* panel) {
  if (messagesPanel_ == panel) return;
  if (messagesPanel_) messagesPanel_->deleteLater();
  messagesPanel_ = panel;
  // The holder is kept, hidden, for the next panel, and messagesOpen_ is left alone, so a later
  // panel appears at once if the messages were open.
  if (panel == nullptr) {
    if (messagesHolder_ != nullptr) messagesHolder_->hide();
    return;
  }
  if (messagesHolder_ == nullptr) messagesHolder_ = new ScaffoldMessagesHolder(&scaffold_);
  messagesHolder_->layout()->addWidget(panel);
  messagesHolder_->setVisible(messagesOpen_);
  place();
}

void ScaffoldLayers::setMessagesPanelOpen(bool open) {
  messagesOpen_ = open;
  // Opening without a panel only records the wish, so an empty frame is never shown;
  // setMessagesPanel() applies the flag later.
  if (messagesHolder_ != nullptr) messagesHolder_->setVisible(open && messagesPanel_);
  place();
}

void ScaffoldLayers::setMiniAudioPlayer(QWidget* player) { install(miniAudio_, player); }

void ScaffoldLayers::setMiniVideoPlayer(QWidget* player) { install(miniVideo_, player); }

void ScaffoldLayers::setDragOverlay(QWidget* overlay) {
  install(dragOverlay_, overlay);
  // Mouse presses pass through the overlay to the widgets beneath.
  if (overlay != nullptr) overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
  refreshDragOverlay();
}

void ScaffoldLayers::setMessagesButton(QWidget* button) { scaffold_.parts().strip->setMessagesButton(button); }

// Gives the chrome and the layers their geometry and restores their stacking. It runs after a
// resize, a change of direction, strip or layer, because each of these can shift or reorder them.
// The mini players are only raised here, not positioned.
void ScaffoldLayers::place() {
  AppScaffold& s = scaffold_;
  const ScaffoldParts& parts = s.parts();
  parts.chrome->setGeometry(s.rect());
  // Below the strip, which takes no room under a window manager's title bar.
  const int top = parts.strip->isVisibleTo(&s) ? parts.strip->height() : 0;
  const QRect below(0, top, s.width(), qMax(0, s.height() - top));
  if (historyDrawer_) historyDrawer_->setGeometry(below);
  if (messagesHolder_ != nullptr) {
    // In a window 1200 wide the panel is 360 wide at x = 840, and visualRect() mirrors it to x = 0
    // for right to left. In a window 300 wide it fills the width.
    const int panelWidth = qMin(kScaffoldMessagesPanelWidth, s.width());
    const QRect end(s.width() - panelWidth, below.y(), panelWidth, below.height());
    messagesHolder_->setGeometry(QStyle::visualRect(s.layoutDirection(), s.rect(), end));
  }
  if (dragOverlay_) dragOverlay_->setGeometry(s.rect());
  // Drawn from the chrome up: drawer, messages, mini players, drag overlay.
  for (QWidget* layer : {historyDrawer_.data(), static_cast<QWidget*>(messagesHolder_), miniAudio_.data(),
                         miniVideo_.data(), dragOverlay_.data()}) {
    if (layer != nullptr) layer->raise();
  }
}

void ScaffoldLayers::refreshDragOverlay() {
  if (!dragOverlay_) return;
  // The converter page gets no overlay, so this is evaluated again when the destination changes
  // during a drag as well as when hovering does.
  const bool shown = scaffold_.dragHovering() && scaffold_.navigation().state() != AppDestination::converter;
  dragOverlay_->setVisible(shown);
  if (shown) dragOverlay_->raise();
}

void ScaffoldLayers::appendFocusGroups(std::vector<QWidget*>& groups) const {
  // The order here is the Tab order after the strip, the rail and the destinations. Closed drawers
  // are left out; a hidden banner slot or mini player may be added, since focusNextPrevChild()
  // drops invisible groups.
  if (rightPanel_) groups.push_back(rightPanel_);
  groups.push_back(scaffold_.parts().bannerSlot);
  if (historyDrawer_ && historyDrawerOpen_) groups.push_back(historyDrawer_);
  if (messagesHolder_ != nullptr && messagesOpen_) groups.push_back(messagesHolder_);
  if (miniAudio_) groups.push_back(miniAudio_);
  if (miniVideo_) groups.push_back(miniVideo_);
}

// ---- navigation ----

void AppScaffold::handleNavigationTap(int id) {
  // The page itself changes when the notifier's signal arrives, so the browser is marked and the
  // library node chosen before navigating. The drawer closes even when the tapped destination is
  // already shown.
  if (id == AppDestination::browser) destinations_.mountBrowser();
  if ((id == AppDestination::libraryFolders || id == AppDestination::libraryPlaylists) &&
      dependencies_.selectLibraryNode) {
    dependencies_.selectLibraryNode(id);
  }
  closeHistoryDrawer();
  navigation_->navigateToTab(id);
}

void AppScaffold::navigateToHome() {
  navigation_->navigateToTab(AppDestination::home);
  // Put off by one turn of the event loop. If the destination changes during navigateToTab(),
  // onDestinationChanged() has already queued its own focus move, so the address field gets focus
  // last and keeps it.
  QTimer::singleShot(0, this, [this] {
    if (HomeScreenState* state = homeScreenState()) {
      state->resetDownloadManagerNavigation();
      state->focusUrl();
    }
  });
}

void AppScaffold::onDestinationChanged(int destination, int previous) {
  // Repeated here because a change may come straight from the notifier without passing through
  // handleNavigationTap().
  if (destination == AppDestination::browser) destinations_.mountBrowser();
  destinations_.show(destination);
  parts_.rail->setCurrentDestination(destination);
  refreshStripBackground();
  layers_.refreshDragOverlay();
  // A change that names the same destination leaves the focus where the user put it.
  if (previous != destination) {
    // Once the new destination is laid out, keyboard focus moves onto it.
    QTimer::singleShot(0, this, [this] { parts_.boundary->setFocus(Qt::OtherFocusReason); });
  }
}

// ---- destinations ----

ScaffoldDestinations::ScaffoldDestinations(AppScaffold& scaffold, std::map<int, DestinationFactory> factories,
                                           DestinationFactory fallback)
    : scaffold_(scaffold), factories_(std::move(factories)), fallback_(std::move(fallback)) {}

void ScaffoldDestinations::buildHome(
    const std::function<QWidget*(const HomeScreenHooks& hooks, QWidget* parent)>& create,
    const HomeScreenHooks& hooks) {
  QWidget* stack = scaffold_.parts().stack;
  home_ = create ? create(hooks, stack) : nullptr;
  if (home_ == nullptr) {
    home_ = new DestinationPage(appDestinationSemanticLabel(AppDestination::home), nullptr, kScaffoldStandInMaxWidth,
                                kDestinationPagePadding, {}, stack);
  }
  home_->setParent(stack);
  // A name chosen by the factory is kept.
  home_->setObjectName(home_->objectName().isEmpty() ? QStringLiteral("home_destination") : home_->objectName());
}

QWidget* ScaffoldDestinations::build(int id, QWidget* parent) {
  const auto registered = factories_.find(id);
  if (registered != factories_.end() && registered->second) {
    if (QWidget* screen = registered->second(id, parent)) return screen;
  }
  const bool named = appDestinationSemanticLabelKey(id) != QStringLiteral("navigation.home") ||
                     id == AppDestination::home;
  if (!named && fallback_) {
    if (QWidget* screen = fallback_(id, parent)) return screen;
  }
  return new DestinationPage(appDestinationSemanticLabel(id), nullptr, kScaffoldStandInMaxWidth,
                             kDestinationPagePadding, {}, parent);
}

// Home and the browser are built once and then hidden or shown; the remaining destinations share
// one transient place. Each step also copes with a repeated call for the same destination.
void ScaffoldDestinations::show(int destination) {
  QWidget* stack = scaffold_.parts().stack;
  scaffold_.parts().boundary->setLabel(appDestinationSemanticLabel(destination));
  if (browserMounted_ && browser_ == nullptr) {
    browser_ = build(AppDestination::browser, stack);
    browser_->setParent(stack);
    browser_->setObjectName(QStringLiteral("browser_destination"));
    browser_->setGeometry(stack->rect());
  }
  const bool transientWanted = destination != AppDestination::home && destination != AppDestination::browser;
  // Going from library folders to library playlists drops the first page, since the ids differ.
  // Showing the same id again keeps the page and its state.
  if (transient_ != nullptr && (!transientWanted || transientId_ != destination)) {
    // The screen is dropped with its state; the next visit builds it anew.
    QWidget* leaving = transient_;
    transient_ = nullptr;
    transientId_ = -1;
    leaving->hide();
    // Deleted later because the change may have been started by a control on this very page.
    leaving->deleteLater();
  }
  if (transientWanted && transient_ == nullptr) {
    auto* holder = new QWidget(stack);
    holder->setObjectName(QStringLiteral("transient_destination_") + QString::number(destination));
    holder->setAutoFillBackground(true);
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    QWidget* screen = build(destination, holder);
    box->addWidget(screen);
    // The stack's pages are sized by hand, so a new page takes the present size here and
    // fitToStack() follows later resizes.
    holder->setGeometry(stack->rect());
    transient_ = holder;
    transientId_ = destination;
  }
  // Hidden destinations keep their state but take no input and no focus.
  home_->setVisible(destination == AppDestination::home);
  if (browser_ != nullptr) browser_->setVisible(destination == AppDestination::browser);
  // A page already on screen is left alone, so repeating a destination does not replay the
  // animation. While the window is hidden the page is shown without one.
  if (transient_ != nullptr && !transient_->isVisible()) {
    transient_->show();
    transient_->raise();
    if (scaffold_.isVisible()) theme::AppTransitions::responsiveFadeSlideIn(transient_);
  }
}

// Hidden pages are resized too, so they have the right size when they come back.
void ScaffoldDestinations::fitToStack() {
  const QRect area = scaffold_.parts().stack->rect();
  for (QWidget* layer : {home_, browser_, transient_}) {
    if (layer != nullptr) layer->setGeometry(area);
  }
}

// May be null, for example for the browser before its page is built.
QWidget* ScaffoldDestinations::current() const {
  switch (scaffold_.navigation().state()) {
    case AppDestination::home:
      return home_;
    case AppDestination::browser:
      return browser_;
    default:
      return transient_;
  }
}

// ---- home ----

HomeScreenState* AppScaffold::homeScreenState() const { return homeReach_.state(); }

HomeScreenState* ScaffoldHomeReach::state() const {
  QWidget* home = scaffold_.destinations().home();
  // HomeScreenState is looked for on the widget itself by a run-time cast, and then on direct
  // children only; deeper descendants are not searched.
  if (auto* state = dynamic_cast<HomeScreenState*>(home)) return state;
  // A home that builds its screen late may hold it as a direct child.
  for (QObject* child : home->children()) {
    if (auto* state = dynamic_cast<HomeScreenState*>(child)) return state;
  }
  return nullptr;
}

std::function<HomeScreenState*()> ScaffoldHomeReach::stateGetter() const {
  // The screen is looked up at each call, so the getter follows a home that appears late and
  // answers nullptr once the scaffold is gone.
  QPointer<const AppScaffold> self(&scaffold_);
  return [self]() -> HomeScreenState* { return self ? self->homeScreenState() : nullptr; };
}

// Passes a weak pointer that is kept in the coroutine, since the scaffold may be destroyed while
// it is suspended.
QCoro::Task<HomeScreenState*> ScaffoldHomeReach::waitForState() { return waitFor(QPointer<AppScaffold>(&scaffold_)); }

QCoro::Task<HomeScreenState*> ScaffoldHomeReach::waitFor(QPointer<AppScaffold> self) {
  // Looks up to four times: three in the loop, each followed by one turn of the event loop if it
  // failed, and once more at the end. A screen that appears during the second turn is found at the
  // third look.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!self) co_return nullptr;
    HomeScreenState* state = self->homeScreenState();
    if (state != nullptr) co_return state;
    // One turn of the event loop: home may be finishing its build.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  }
  co_return self ? self->homeScreenState() : nullptr;
}

QCoro::Task<bool> ScaffoldHomeReach::forward(QString what, std::function<QCoro::Task<void>(HomeScreenState&)> request) {
  return forwardTo(QPointer<AppScaffold>(&scaffold_), std::move(what), std::move(request));
}

// Goes to home, waits for its screen and runs the request on it. Yields true when the request
// finished or was empty; false when the scaffold went away, no screen appeared, or the request
// threw a std::exception. The last two are logged while the scaffold still exists.
QCoro::Task<bool> ScaffoldHomeReach::forwardTo(QPointer<AppScaffold> self, QString what,
                                               std::function<QCoro::Task<void>(HomeScreenState&)> request) {
  if (!self) co_return false;
  self->navigateToHome();
  HomeScreenState* state = co_await waitFor(self);
  // Each wait may outlive the scaffold, so the weak pointer is tested again before it is used.
  if (!self) co_return false;
  if (state == nullptr) {
    self->homeReach().warn(QStringLiteral("[Shell] Home screen is not available; dropped: ") + what);
    co_return false;
  }
  if (!request) co_return true;
  try {
    // The request is a by-value parameter and so lives until this coroutine ends. If it is a
    // lambda that is itself a coroutine, its captures stay valid while it is suspended.
    co_await request(*state);
  } catch (const std::exception& error) {
    if (self) {
      self->homeReach().warn(QStringLiteral("[Shell] Home request failed: ") + what + QStringLiteral(": ") +
                             QString::fromUtf8(error.what()));
    }
    co_return false;
  }
  co_return true;
}

void ScaffoldHomeReach::warn(const QString& line) const {
  // Uses the supplied sink when there is one, else the application's logger.
  if (logWarning_)
    logWarning_(line);
  else core::appLogger.warning(line);
}

// ---- history drawer ----

bool AppScaffold::historyDrawerOpen() const { return layers_.historyDrawerOpen(); }

void AppScaffold::toggleHistoryDrawer() {
  layers_.setHistoryDrawerOpen(!layers_.historyDrawerOpen());
  Q_EMIT historyDrawerChanged(layers_.historyDrawerOpen());
}

void AppScaffold::closeHistoryDrawer() {
  // Going through the toggle emits historyDrawerChanged, and this check keeps a closed drawer from
  // being opened or announced.
  if (!historyDrawerOpen()) return;
  toggleHistoryDrawer();
}

// The drop target is made near the end of the constructor; until then no drag counts as hovering.
bool AppScaffold::dragHovering() const { return dropTarget_ && dropTarget_->hovering(); }

// ---- layout ----

void AppScaffold::placeDestinations() {
  const QRect area = parts_.contentArea->rect();
  // An area 1000 wide with an inset of 300 leaves a box 700 wide at x = 0, which visualRect()
  // moves to x = 300 for right to left. An inset wider than the area gives width 0, not a negative
  // one.
  const QRect box(0, 0, qMax(0, area.width() - rightInset_), area.height());
  parts_.boundary->setGeometry(QStyle::visualRect(layoutDirection(), area, box));
}

void AppScaffold::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The window's width decides, not the scaffold's own.
  parts_.rail->setExpanded(window()->width() >= kRailExpandedMinWindowWidth);
  layers_.place();
}

void AppScaffold::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  parts_.rail->setExpanded(window()->width() >= kRailExpandedMinWindowWidth);
  layers_.place();
  // Keyboard focus starts on the destination, not on the first rail item.
  QWidget* focused = QApplication::focusWidget();
  // Focus already inside the scaffold is kept, so showing the window again does not move it.
  if (focused == nullptr || !isAncestorOf(focused)) parts_.boundary->setFocus(Qt::OtherFocusReason);
}

void AppScaffold::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
      refreshStripBackground();
      break;
    case QEvent::LanguageChange: parts_.boundary->setLabel(appDestinationSemanticLabel(navigation_->state())); break;
    case QEvent::LayoutDirectionChange:
      // These geometries were mirrored by visualRect() for the old direction and do not flip by
      // themselves.
      placeDestinations();
      layers_.place();
      break;
    default:
      break;
  }
}

void AppScaffold::refreshToolStrip() {
  // A present value means an update is running; without a progress source the strip stays hidden.
  const bool running = dependencies_.ytdlpUpdateProgress && dependencies_.ytdlpUpdateProgress->current().has_value();
  parts_.toolUpdateStrip->setVisible(running);
}

void AppScaffold::refreshStripBackground() {
  // Stays empty for destinations that do not colour the strip and for a brand without a shell
  // colour in this brightness. The choice is made at call time, hence the calls after palette and
  // destination changes.
  std::optional<QColor> background;
  if (isStripColouredDestination(navigation_->state())) {
    const theme::BrandColors& colours = theme::AppColors::palette(brand());
    const std::optional<QRgb> shell = scaffoldDark() ? colours.shellBackgroundDark : colours.shellBackgroundLight;
    if (shell) background = QColor::fromRgba(*shell);
  }
  parts_.strip->setBackground(background);
}

// ---- focus ----

bool AppScaffold::focusNextPrevChild(bool next) {
  // Replaces Qt's Tab order with one of groups: it lists each visible group followed by its
  // descendants, finds where focus stands in that list, and steps until a widget accepts Tab,
  // wrapping at the ends.
  QWidget* top = window();
  // The window's focus chain gives the order inside a group; the groups give the order between.
  std::vector<QWidget*> windowChain;
  QWidget* walker = top;
  // The focus chain is a ring that leads back to the window; the limit ends the walk if it does
  // not.
  do {
    windowChain.push_back(walker);
    walker = walker->nextInFocusChain();
  } while (walker != nullptr && walker != top && windowChain.size() < 100000);
  std::vector<QWidget*> groups{parts_.strip, parts_.rail};
  if (destinationsFocusable_) groups.push_back(parts_.boundary);
  layers_.appendFocusGroups(groups);
  std::vector<QWidget*> chain;
  for (QWidget* group : groups) {
    if (!group->isVisibleTo(top)) continue;
    // The group itself may be a stop, ahead of the widgets inside it.
    chain.push_back(group);
    for (QWidget* widget : windowChain) {
      if (group->isAncestorOf(widget)) chain.push_back(widget);
    }
  }
  if (chain.empty()) return QWidget::focusNextPrevChild(next);
  const auto count = static_cast<std::ptrdiff_t>(chain.size());
  // The values for focus outside the list: going forward, -1 makes the first step land on index 0;
  // going back, count makes it land on the last one.
  std::ptrdiff_t at = next ? -1 : count;
  // The window's own focus child: the application's while the window is active, and still where
  // the walk stands when the activation went elsewhere between two keys.
  for (QWidget* focused = top->focusWidget(); focused != nullptr; focused = focused->parentWidget()) {
    // Climbs from the focused widget to its nearest ancestor in the list, so the walk goes on from
    // there when the widget itself is not listed.
    const auto found = std::find(chain.begin(), chain.end(), focused);
    if (found != chain.end()) {
      at = found - chain.begin();
      break;
    }
  }
  for (std::ptrdiff_t step = 1; step <= count; ++step) {
    // The remainder takes the sign of the dividend, so count is added before the second one. With
    // 5 entries, a step back from 0 gives -1, then 4. Running up to count steps tries the starting
    // entry last, so a lone stop keeps its focus.
    const std::ptrdiff_t index = ((at + (next ? step : -step)) % count + count) % count;
    QWidget* candidate = chain[static_cast<size_t>(index)];
    if (scaffoldTabStop(candidate, top)) {
      candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  // Nothing in the list accepts Tab, so Qt's own order decides.
  return QWidget::focusNextPrevChild(next);
}

// ---- resizes ----

bool AppScaffold::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == parts_.contentArea) {
      // Runs before the signal, so listeners find the destinations already placed. The stack's own
      // resize then refits the pages. The event is only observed here and still reaches its
      // widget.
      placeDestinations();
      Q_EMIT contentAreaResized(parts_.contentArea->size());
    } else if (watched == parts_.stack) {
      destinations_.fitToStack();
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app::navigation
