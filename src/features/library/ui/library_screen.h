#pragma once

// The media library screen of the two library destinations: in folders mode the three-pane
// explorer over the Library Root (the collection tree, the toolbar and contents, the inspector)
// with its banners; in playlists mode the playlist workspace's place.

#include "features/library/domain/library_view_state.h"
#include "features/library/ui/library_screen_state.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QLabel;
class QProgressBar;

namespace app::library {

class CollectionsPane;
class LibraryBanner;
class LibraryCollectionCommands;
class LibraryMediaCommands;
class PlaylistLibraryWorkspace;
class LibraryContent;
class LibraryInspector;
class LibraryToolbar;
class PaneResizeHandle;

// The screen's rows of widgets, top to bottom and start to end, made once by its constructor.
struct LibraryScreenBody {
  QProgressBar* progress = nullptr;
  LibraryBanner* recoveryBanner = nullptr;
  LibraryBanner* offlineBanner = nullptr;
  LibraryBanner* unavailableBanner = nullptr;
  QWidget* row = nullptr;
  CollectionsPane* pane = nullptr;
  PaneResizeHandle* treeHandle = nullptr;
  LibraryToolbar* toolbar = nullptr;
  LibraryContent* content = nullptr;
  PaneResizeHandle* inspectorHandle = nullptr;
  LibraryInspector* inspector = nullptr;
  QLabel* playlists = nullptr;
};

// What lies over the screen in narrow windows: the folder pane's overlay and the details sheet.
struct LibraryScreenOverlays {
  QWidget* paneScrim = nullptr;
  QWidget* paneOverlay = nullptr;
  CollectionsPane* overlayPane = nullptr;
  QWidget* sheetScrim = nullptr;
  QPointer<LibraryInspector> sheetInspector;
  QPointer<QWidget> sheetFocusReturn;
};

// Whether the shown collection's folder exists, as last asked.
struct LibraryCollectionCheck {
  int unresolved = 0;
  bool collectionAvailable = true;
  quint64 generation = 0;
  QString checkedFor;
};

class LibraryScreen final : public QWidget {
  Q_OBJECT

 public:
  LibraryScreen(LibraryScreenMode mode, LibraryScreenState::Dependencies dependencies, QWidget* parent = nullptr);
  ~LibraryScreen() override;

  LibraryScreenMode mode() const { return mode_; }
  LibraryScreenState& state() const { return *state_; }
  CollectionsPane* pane() const { return body_.pane; }
  LibraryToolbar* toolbar() const { return body_.toolbar; }
  LibraryContent* content() const { return body_.content; }
  LibraryInspector* inspector() const { return body_.inspector; }
  // The sheet that slides in from the end edge in narrow windows; none while closed.
  LibraryInspector* compactInspector() const;
  QWidget* compactPaneOverlay() const { return overlays_.paneOverlay; }
  LibraryBanner* recoveryBanner() const { return body_.recoveryBanner; }
  LibraryBanner* offlineBanner() const { return body_.offlineBanner; }
  LibraryBanner* unavailableBanner() const { return body_.unavailableBanner; }
  LibraryCollectionCommands* collectionCommands() const { return collectionCommands_; }
  LibraryMediaCommands* mediaCommands() const { return mediaCommands_; }
  // In playlists mode only.
  PlaylistLibraryWorkspace* playlistWorkspace() const { return playlistWorkspace_; }
  // Asks again whether the shown collection's folder exists.
  void recheckCollectionDirectory();
  void showCompactInspector(const LibraryMediaItem& item);
  void closeCompactInspector();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleSync();
  void sync();
  void placeOverlays();
  void retranslate();
  QCoro::Task<void> loadRecovery();
  QCoro::Task<void> checkCollectionDirectory();

  LibraryScreenMode mode_;
  std::unique_ptr<LibraryScreenState> state_;
  bool started_ = false;
  bool syncQueued_ = false;
  LibraryScreenBody body_;
  LibraryScreenOverlays overlays_;
  LibraryCollectionCheck check_;
  LibraryCollectionCommands* collectionCommands_ = nullptr;
  LibraryMediaCommands* mediaCommands_ = nullptr;
  PlaylistLibraryWorkspace* playlistWorkspace_ = nullptr;
};

}  // namespace app::library
