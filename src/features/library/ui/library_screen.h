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

class LibraryScreen final : public QWidget {
  Q_OBJECT

 public:
  LibraryScreen(LibraryScreenMode mode, LibraryScreenState::Dependencies dependencies, QWidget* parent = nullptr);
  ~LibraryScreen() override;

  LibraryScreenMode mode() const { return mode_; }
  LibraryScreenState& state() const { return *state_; }
  CollectionsPane* pane() const { return pane_; }
  LibraryToolbar* toolbar() const { return toolbar_; }
  LibraryContent* content() const { return content_; }
  LibraryInspector* inspector() const { return inspector_; }
  // The sheet that slides in from the end edge in narrow windows; none while closed.
  LibraryInspector* compactInspector() const;
  QWidget* compactPaneOverlay() const { return paneOverlay_; }
  LibraryBanner* recoveryBanner() const { return recoveryBanner_; }
  LibraryBanner* offlineBanner() const { return offlineBanner_; }
  LibraryBanner* unavailableBanner() const { return unavailableBanner_; }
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
  QProgressBar* progress_ = nullptr;
  LibraryBanner* recoveryBanner_ = nullptr;
  LibraryBanner* offlineBanner_ = nullptr;
  LibraryBanner* unavailableBanner_ = nullptr;
  QWidget* row_ = nullptr;
  CollectionsPane* pane_ = nullptr;
  PaneResizeHandle* treeHandle_ = nullptr;
  LibraryToolbar* toolbar_ = nullptr;
  LibraryContent* content_ = nullptr;
  PaneResizeHandle* inspectorHandle_ = nullptr;
  LibraryInspector* inspector_ = nullptr;
  QLabel* playlists_ = nullptr;
  QWidget* paneScrim_ = nullptr;
  QWidget* paneOverlay_ = nullptr;
  CollectionsPane* overlayPane_ = nullptr;
  QWidget* sheetScrim_ = nullptr;
  QPointer<LibraryInspector> sheetInspector_;
  QPointer<QWidget> sheetFocusReturn_;
  int unresolved_ = 0;
  bool collectionAvailable_ = true;
  quint64 directoryCheck_ = 0;
  QString checkedFor_;
  LibraryCollectionCommands* collectionCommands_ = nullptr;
  LibraryMediaCommands* mediaCommands_ = nullptr;
  PlaylistLibraryWorkspace* playlistWorkspace_ = nullptr;
};

}  // namespace app::library
