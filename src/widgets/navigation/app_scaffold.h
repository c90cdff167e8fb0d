#pragma once

// The main window's content: the chrome (window strip, navigation rail, content column), the
// destination stack and the layers above it. Home is built once and stays mounted; the browser is
// built on its first visit and kept; every other destination is built fresh on each visit (with the
// fade-slide) from the factory its subsystem registered, or shows a titled DestinationPage until
// one is registered. Other parts fill the slots: status banners, the right panel, the history
// drawer, the messages panel, the mini players and the drag overlay; drops of links and text go to
// the drop hooks.

#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;

namespace app::core {
enum class Brand;
class YtdlpUpdateProgress;
}  // namespace app::core

namespace app::preferences {
class PreferenceStore;
}

namespace app::navigation {

class AppDestinationFocusBoundary;
class HomeScreenState;
class LeftNavRail;
class NavigationNotifier;
class ShellChromeLayout;
class WindowTopStrip;

// What the home screen gets from the shell: the history drawer's flag and its two operations
// (the header's history button toggles, the drawer's own dismissals close).
struct HomeScreenHooks {
  std::function<bool()> historyDrawerOpen;
  std::function<void()> toggleHistoryDrawer;
  std::function<void()> closeHistoryDrawer;
};

// Builds the screen of a destination; `id` lets one factory serve several ids (explore and
// following share one screen).
using DestinationFactory = std::function<QWidget*(int id, QWidget* parent)>;

// The window-wide drop target's hand-off. Entered and left bracket one drag over the window;
// `dropped` gets the data of a finished drop of links or text (only for the call).
struct DropHooks {
  std::function<void()> dragEntered;
  std::function<void()> dragLeft;
  std::function<void(const QMimeData& data)> dropped;
};

struct AppScaffoldDependencies {
  // None: the build's brand.
  std::optional<core::Brand> brand;
  // The container's destination; none: the scaffold keeps its own.
  std::shared_ptr<NavigationNotifier> navigation;
  // The home screen; the widget it returns implements HomeScreenState once home exists. None: a
  // titled stand-in page without a home state.
  std::function<QWidget*(const HomeScreenHooks& hooks, QWidget* parent)> createHome;
  // Screens by destination id (3000 is the browser, kept once built). Ids without a factory use
  // `fallbackDestination` (the downloads history), or a titled stand-in page.
  std::map<int, DestinationFactory> destinations;
  DestinationFactory fallbackDestination;
  // The running yt-dlp self-update; the tool update strip shows while it holds a value.
  std::shared_ptr<core::YtdlpUpdateProgress> ytdlpUpdateProgress;
  // What the rail's theme toggle asks for (true: dark) and where its language picker writes;
  // none: the toggle does nothing and the picker only switches.
  std::function<QCoro::Task<bool>(bool dark)> chooseTheme;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  // A tap on the library destinations (1017 folders, 1018 playlists) first selects the matching
  // library node, even on a brand without them.
  std::function<void(int id)> selectLibraryNode;
  DropHooks drops;
  // Receives the warnings of the shell (a dropped home request). None: the application log.
  std::function<void(const QString& line)> logWarning;
};

class AppScaffold;
class ScaffoldDropTarget;

// The scaffold's fixed widgets, built once with it.
struct ScaffoldParts {
  WindowTopStrip* strip = nullptr;
  LeftNavRail* rail = nullptr;
  ShellChromeLayout* chrome = nullptr;
  QWidget* column = nullptr;
  QWidget* toolUpdateStrip = nullptr;
  QWidget* contentArea = nullptr;
  QWidget* bannerSlot = nullptr;
  AppDestinationFocusBoundary* boundary = nullptr;
  QWidget* stack = nullptr;
};

// The slots the other parts fill; the scaffold takes ownership, a second call replaces.
class ScaffoldLayers final {
 public:
  explicit ScaffoldLayers(AppScaffold& scaffold) : scaffold_(scaffold) {}
  Q_DISABLE_COPY_MOVE(ScaffoldLayers)

  // The status banners at the bottom of the content column.
  void setStatusBanners(QWidget* banners);
  // The right panel: a child of the content area above the destinations. It places itself (docked
  // or overlay) from contentAreaResized and tells the shell the destinations' inset and focus.
  void setRightPanel(QWidget* panel);
  // The history drawer, placed from 40 px below the top to the bottom, full width; shown while
  // the drawer flag is set. With `setOpen` the drawer shows and hides itself (it animates): the
  // scaffold hands it the flag instead.
  void setHistoryDrawer(QWidget* drawer, std::function<void(bool open)> setOpen = {});
  // The messages panel at the end edge below the strip, 360 wide with a rule on its start side;
  // shown while open.
  void setMessagesPanel(QWidget* panel);
  void setMessagesPanelOpen(bool open);
  // The mini players: children of the scaffold above the chrome; they place and show themselves.
  void setMiniAudioPlayer(QWidget* player);
  void setMiniVideoPlayer(QWidget* player);
  // Covers the whole window while a drag hovers (not on the converter, which has its own zone).
  void setDragOverlay(QWidget* overlay);
  // The strip's messages button.
  void setMessagesButton(QWidget* button);

  QWidget* rightPanel() const { return rightPanel_; }
  bool historyDrawerOpen() const { return historyDrawerOpen_; }
  // Hands the flag to the drawer (which shows or hides itself) and places the layers.
  void setHistoryDrawerOpen(bool open);
  void place();
  void refreshDragOverlay();
  // The layers' focus groups after the destinations, in Tab order.
  void appendFocusGroups(std::vector<QWidget*>& groups) const;

 private:
  void install(QPointer<QWidget>& slot, QWidget* widget);

  AppScaffold& scaffold_;
  QPointer<QWidget> banners_;
  QPointer<QWidget> rightPanel_;
  QPointer<QWidget> historyDrawer_;
  std::function<void(bool)> historyDrawerSetOpen_;
  bool historyDrawerOpen_ = false;
  QPointer<QWidget> messagesPanel_;
  QWidget* messagesHolder_ = nullptr;
  bool messagesOpen_ = false;
  QPointer<QWidget> miniAudio_;
  QPointer<QWidget> miniVideo_;
  QPointer<QWidget> dragOverlay_;
};

// The destination stack: home is built once and stays mounted, the browser is built on its first
// visit and kept, every other destination is built fresh on each visit.
class ScaffoldDestinations final {
 public:
  ScaffoldDestinations(AppScaffold& scaffold, std::map<int, DestinationFactory> factories, DestinationFactory fallback);
  Q_DISABLE_COPY_MOVE(ScaffoldDestinations)

  void registerFactory(int id, DestinationFactory factory) { factories_[id] = std::move(factory); }
  void buildHome(const std::function<QWidget*(const HomeScreenHooks& hooks, QWidget* parent)>& create,
                 const HomeScreenHooks& hooks);
  void mountBrowser() { browserMounted_ = true; }
  void show(int destination);
  // Every built screen covers the whole stack.
  void fitToStack();

  QWidget* home() const { return home_; }
  QWidget* browser() const { return browser_; }
  // The holder of the current transient destination, or none on home and the browser.
  QWidget* transient() const { return transient_; }
  bool browserMounted() const { return browserMounted_; }
  // The screen built for the current destination (home, browser or the transient one).
  QWidget* current() const;

 private:
  QWidget* build(int id, QWidget* parent);

  AppScaffold& scaffold_;
  std::map<int, DestinationFactory> factories_;
  DestinationFactory fallback_;
  QWidget* home_ = nullptr;
  QWidget* browser_ = nullptr;
  QWidget* transient_ = nullptr;
  int transientId_ = -1;
  bool browserMounted_ = false;
};

// How the shell reaches home: its state, looked for over three turns of the event loop while home
// finishes its build, and requests forwarded to it.
class ScaffoldHomeReach final {
 public:
  ScaffoldHomeReach(AppScaffold& scaffold, std::function<void(const QString& line)> logWarning)
      : scaffold_(scaffold), logWarning_(std::move(logWarning)) {}
  Q_DISABLE_COPY_MOVE(ScaffoldHomeReach)

  // The home state now, or none.
  HomeScreenState* state() const;
  // For parts that must reach home but not the scaffold; answers none once the scaffold is gone.
  std::function<HomeScreenState*()> stateGetter() const;
  // The home state, looked for over three turns of the event loop; none when home has none.
  QCoro::Task<HomeScreenState*> waitForState();
  // Home, wait for its state and run `request` on it; with no state the request is logged with
  // `what` and dropped (false).
  QCoro::Task<bool> forward(QString what, std::function<QCoro::Task<void>(HomeScreenState&)> request);

 private:
  static QCoro::Task<HomeScreenState*> waitFor(QPointer<AppScaffold> self);
  static QCoro::Task<bool> forwardTo(QPointer<AppScaffold> self, QString what,
                                     std::function<QCoro::Task<void>(HomeScreenState&)> request);
  void warn(const QString& line) const;

  AppScaffold& scaffold_;
  std::function<void(const QString& line)> logWarning_;
};

class AppScaffold final : public QWidget {
  Q_OBJECT

 public:
  explicit AppScaffold(AppScaffoldDependencies dependencies, QWidget* parent = nullptr);
  ~AppScaffold() override;
  Q_DISABLE_COPY_MOVE(AppScaffold)

  NavigationNotifier& navigation() const { return *navigation_; }
  core::Brand brand() const;
  // The strip, rail, chrome, content column and destination stack.
  const ScaffoldParts& parts() const { return parts_; }
  ScaffoldLayers& layers() { return layers_; }
  const ScaffoldDestinations& destinations() const { return destinations_; }
  ScaffoldHomeReach& homeReach() { return homeReach_; }

  // ---- registration (before or after the first show) ----
  // A later registration serves the next visit; the browser's only until it was built.
  void registerDestination(int id, DestinationFactory factory);
  void setDropHooks(DropHooks hooks);
  // The right panel's share of the content area, and false while the panel covers the
  // destinations as an overlay: Tab passes them by.
  void setDestinationRightInset(int inset);
  void setDestinationsFocusable(bool focusable);

  // ---- the shell's operations ----
  // The rail's and brand mark's selection: mounts the browser on its first tap, selects the
  // library node for 1017/1018, closes the history drawer, then navigates.
  void handleNavigationTap(int id);
  // Home, then after the next turn of the event loop (when home exists) resets the download
  // manager's navigation and focuses the link field.
  void navigateToHome();
  // The home state now, or none.
  HomeScreenState* homeScreenState() const;
  void toggleHistoryDrawer();
  void closeHistoryDrawer();
  bool historyDrawerOpen() const;
  bool dragHovering() const;

 Q_SIGNALS:
  void historyDrawerChanged(bool open);
  // The content area's size, on every change (the right panel places itself from it).
  void contentAreaResized(QSize size);
  void dragHoveringChanged(bool hovering);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  // The content area's and the stack's sizes.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildChrome();
  void onDestinationChanged(int destination, int previous);
  void placeDestinations();
  void refreshToolStrip();
  void refreshStripBackground();

  AppScaffoldDependencies dependencies_;
  std::shared_ptr<NavigationNotifier> navigation_;
  ScaffoldParts parts_;
  ScaffoldLayers layers_;
  ScaffoldDestinations destinations_;
  ScaffoldHomeReach homeReach_;
  std::unique_ptr<ScaffoldDropTarget> dropTarget_;
  int rightInset_ = 0;
  bool destinationsFocusable_ = true;
};

}  // namespace app::navigation
