#pragma once

// Everything transient of the library workspace (which node is shown, which files and folder row
// are selected, the back history, the pane widths, which panes are open, the busy flag and the
// folder watch) and every intent its views send. The views read it and listen to `changed`; no
// decision is made in a widget.

#include "core/errors/result.h"
#include "core/l10n/language_change.h"
#include "core/utils/task_forward.h"
#include "features/library/domain/library_view_state.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace app::preferences {
class PreferenceStore;
}

namespace app::library {

class LibraryFolderWatch;
class LibraryProviders;
struct LibraryCommandPorts;
struct LibraryDiscoveryReport;

// Where the panes go for the width the page has.
struct LibraryWorkspaceLayout {
  bool narrow = false;
  bool inlineInspectorFits = false;
  bool inlineInspectorShown = false;
  double contentWidth = 0;
  bool compactContent = false;
  bool compactToolbar = false;

  bool operator==(const LibraryWorkspaceLayout&) const = default;
};

// Which files and folder row are picked.
struct LibraryItemPicks {
  std::optional<QString> selectedFolderId;
  std::optional<QString> activeItemId;
  std::optional<QString> anchorItemId;
  // In selection order.
  QStringList selectedIds;
  QSet<QString> selectedSet;
};

// Which panes are open, their widths and the texts typed into the workspace's fields.
struct LibraryPaneSwitches {
  bool compactPaneOpen = false;
  bool searchOpen = false;
  bool gridView = false;
  bool inspectorOpen = false;
  bool busy = false;
  double treeWidth = 280;
  double inspectorWidth = 320;
  QSet<QString> expandedIds;
  QString searchText;
  QString folderFilterText;
};

// The folder watch of the root and the passes it asks for.
struct LibraryDiskWatch {
  std::unique_ptr<LibraryFolderWatch> watch;
  QTimer* debounce = nullptr;
  QString watchedRoot;
  quint64 generation = 0;
  int passesRun = 0;
  std::shared_ptr<core::Result<LibraryDiscoveryReport>> lastPass;
};

// The folder row a drag hovers, opened after a short wait.
struct LibraryDragExpand {
  QTimer* timer = nullptr;
  std::optional<QString> target;
};

// Lets one reconciliation pass run at a time over a library; a child of its providers.
class LibraryPassGate final : public QObject {
  Q_OBJECT

 public:
  static LibraryPassGate& of(LibraryProviders& providers);
  bool running = false;
  bool queued = false;
  std::shared_ptr<core::Result<LibraryDiscoveryReport>> last;

 Q_SIGNALS:
  void finished();

 private:
  using QObject::QObject;
};

class LibraryScreenState;

// The workspace's switches: the folder rows opened, the pane widths and the stored explorer
// preferences, the toolbar's toggles, search, filters, sort and page, and the folder row a drag
// opens. Owned by the screen state, whose `changed` tells each change.
class LibraryViewSwitches final {
 public:
  explicit LibraryViewSwitches(LibraryScreenState& state);
  Q_DISABLE_COPY_MOVE(LibraryViewSwitches)

  // ---- panes ----
  void toggleCollectionExpanded(const QString& id);
  void resizeTree(double dx);
  void resizeInspector(double dx);
  void persistPaneWidths();
  QCoro::Task<void> restoreExplorerPreferences();
  void closeInspector();
  // The compact sheet went; nothing once the state is disposed.
  void compactInspectorClosed();

  // ---- toolbar switches ----
  void toggleCollections();
  void closeCompactPane();
  void toggleView();
  void toggleSearch();
  void searchChanged(const QString& text);
  void searchScopeChanged(LibrarySearchScope scope);
  void mediaFilterChanged(LibraryMediaFilter filter);
  void sortChanged(LibrarySort sort);
  void pageChanged(int page);
  void clearSearch();
  void folderFilterChanged(const QString& text);

  // ---- drags over the tree ----
  void scheduleCollectionDragExpand(const QString& id);
  void cancelCollectionDragExpand();
  const std::optional<QString>& dragExpandTarget() const { return drag_.target; }

 private:
  LibraryScreenState& state_;
  LibraryDragExpand drag_;
};

// The node shown and the way back to the nodes shown before it: choosing a node (the last chosen
// collection is stored), Back and Up. Owned by the screen state, whose `changed` tells each change.
class LibraryNavigation final {
 public:
  explicit LibraryNavigation(LibraryScreenState& state);
  Q_DISABLE_COPY_MOVE(LibraryNavigation)

  const QList<LibraryNodeSelectionPtr>& backHistory() const { return backHistory_; }
  bool canGoBack() const { return !backHistory_.isEmpty(); }
  bool canGoUp() const;
  void selectNode(const LibraryNodeSelectionPtr& node, bool closePane = true);
  void goBack();
  void goUp();
  void navigateWithoutHistory(const LibraryNodeSelectionPtr& node);

 private:
  LibraryScreenState& state_;
  QList<LibraryNodeSelectionPtr> backHistory_;
};

// Keeps the library in step with its root folder: the watch of the root, the passes its activity
// asks for after a pause, and the passes the screen asks for itself. Owned by the screen state.
class LibraryRootSync final : public QObject {
  Q_OBJECT

 public:
  explicit LibraryRootSync(LibraryScreenState& state);
  ~LibraryRootSync() override;
  Q_DISABLE_COPY_MOVE(LibraryRootSync)

  // After the first frame: the stored preferences, then the watch of the current root, which
  // restarts whenever the root changes.
  QCoro::Task<void> start();
  // (Re)starts the watch of the root: no watch for an unconfirmed root; a missing root folder is
  // storage offline; else one pass, then the watch.
  QCoro::Task<void> watchLibraryRoot(QString root);
  // One reconciliation pass. Passes never overlap: one asked for while another runs runs once
  // after it, and every caller that asked meanwhile gets that later pass's result.
  QCoro::Task<core::Result<LibraryDiscoveryReport>> reconcileLibrary(bool notify = false);
  QCoro::Task<void> refreshLibrary();
  int passesRun() const { return disk_.passesRun; }
  bool passRunning() const;
  bool watching() const { return disk_.watch != nullptr; }
  // Stops the watch and its pause.
  void stopWatch();

 private:
  QCoro::Task<core::Result<LibraryDiscoveryReport>> onePass();
  void startWatch(const QString& root);

  LibraryScreenState& state_;
  LibraryDiskWatch disk_;
};

class LibraryScreenState final : public QObject {
  Q_OBJECT

 public:
  static constexpr double kNarrowBelow = 1040;
  static constexpr double kInlineInspectorSlack = 712;
  static constexpr int kDragExpandMs = 650;

  struct Dependencies {
    LibraryProviders* providers = nullptr;
    // None: nothing is restored or stored.
    std::shared_ptr<preferences::PreferenceStore> preferences;
    // Makes the folder watch; none: the screen works without live updates.
    std::function<std::unique_ptr<LibraryFolderWatch>()> createWatch;
    // Lets the download rows learn which files went missing or came back; may be absent.
    std::function<QCoro::Task<void>()> revalidateDownloads;
    // The writable-root guard's last step: the root confirmed (or confirmed by the user now).
    // None: allowed.
    std::function<QCoro::Task<bool>()> ensureRootConfirmed;
    int debounceMs = 900;
    // What the folder and file commands reach outside the library; none: the desktop's own.
    std::shared_ptr<const LibraryCommandPorts> commandPorts;
  };

  enum class Notice { info, error };

  explicit LibraryScreenState(Dependencies dependencies, QObject* parent = nullptr);
  ~LibraryScreenState() override;
  Q_DISABLE_COPY_MOVE(LibraryScreenState)

  // ---- what the views read ----
  LibraryProviders* providers() const { return deps_.providers; }
  const std::shared_ptr<const LibraryCommandPorts>& commandPorts() const { return deps_.commandPorts; }
  LibraryNodeSelectionPtr selection() const;
  const LibraryItemPicks& picks() const { return picks_; }
  bool isSelected(const QString& itemId) const { return picks_.selectedSet.contains(itemId); }
  const LibraryPaneSwitches& panes() const { return panes_; }
  // The loaded page (empty while loading or failed).
  QList<LibraryMediaItem> loadedItems() const;
  QList<LibraryCollection> collections() const;
  std::optional<LibraryMediaItem> activeItem() const;
  LibraryWorkspaceLayout layoutFor(double width) const;

  // ---- navigation ----
  LibraryNavigation& navigation() { return *navigation_; }

  // ---- selection ----
  // `modifiers` as held at the click; answers whether the compact sheet opens for the item.
  bool selectDownload(const LibraryMediaItem& item, bool inlineInspectorFits, bool showDetails,
                      Qt::KeyboardModifiers modifiers);
  void selectFolder(const QString& collectionId);
  void selectAllDownloads(const QList<LibraryMediaItem>& items);
  void clearSelection();
  // Answers whether the compact sheet opens.
  bool revealDownloadDetails(const LibraryMediaItem& item, bool compact);

  // ---- panes, toolbar switches and drags over the tree ----
  LibraryViewSwitches& switches() { return *switches_; }

  // ---- the disk ----
  LibraryRootSync& rootSync() { return *rootSync_; }
  QCoro::Task<bool> ensureWritableLibraryRoot();
  // Runs the operation with the busy flag set.
  QCoro::Task<core::Result<void>> runLibraryOperation(std::function<QCoro::Task<core::Result<void>>()> operation);
  void showFailure(const QString& operation, const QString& error, const QString& message);
  // The same, the toast also saying why when the failure is of a kind the user can act on.
  void showFailure(const QString& operation, const core::ExceptionPtr& error, const QString& message);
  // Stops the watch and the timers; the state answers no more intents that touch the disk.
  void dispose();

 Q_SIGNALS:
  void changed();
  void notice(app::library::LibraryScreenState::Notice kind, const QString& text);
  // A notice worded again when the language changes while it shows.
  void liveNotice(app::library::LibraryScreenState::Notice kind, const app::l10n::LiveText& text);
  void passFinished();
  // The commands another part of the workspace carries out.
  // "new", "files", "explorer", "rename", "move", "up", "down", "playlist", "delete"; an empty id
  // for a new folder in the node shown.
  void collectionCommandRequested(const QString& command, const QString& collectionId);
  // "open", "location", "move", "playlist", "relink", "copyPath", "addFiles", "addFolder".
  void mediaCommandRequested(const QString& command, const QStringList& mediaIds);
  void dropMediaRequested(const std::optional<QString>& collectionId, const QStringList& mediaIds);

 private:
  friend class LibraryNavigation;
  friend class LibraryRootSync;
  friend class LibraryViewSwitches;

  Dependencies deps_;
  LibraryItemPicks picks_;
  LibraryPaneSwitches panes_;
  std::unique_ptr<LibraryRootSync> rootSync_;
  std::unique_ptr<LibraryViewSwitches> switches_;
  std::unique_ptr<LibraryNavigation> navigation_;
  bool disposed_ = false;
};

}  // namespace app::library
