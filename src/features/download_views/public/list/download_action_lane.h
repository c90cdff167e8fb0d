#pragma once

// The action lane at the end of a download's list row and the row's context menu. The lane holds
// one labelled primary action that fits the download's state (pause, sign in, open in the browser,
// retry, resume, start, cancel, delete, bring back a missing file), icon buttons for stop-and-save
// and the file's folder, and the more button that opens the context menu. Nothing here is a
// widget: the delegate lays the lane out, paints it from cached drawings and hit-tests it; the
// menu is a QMenu built when it opens, with the File, Playback, Source and Organize groups as
// submenus, the priority submenu and the playlist entries.

#include "core/config/brand_config.h"
#include "features/download_views/list/download_action_rules.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/download_views/list/download_display.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <functional>
#include <optional>

class QMenu;
class QPainter;

namespace app::download_views {

// What the lane reads of its row.
struct DownloadLaneInputs {
  downloads::DownloadEntity download;  // as stored
  bool waitsForSlot = false;
  bool fileMissing = false;
  bool offersStopAndSave = false;
  bool signInSuppressed = false;
  // Services that decide whether an entry exists at all.
  bool signInAvailable = false;
  bool browserAvailable = false;
  // The studio takes files handed to it: its button shows for files one of its tools fits.
  bool studioAvailable = false;

  downloads::DownloadEntity shown() const { return displayedDownload(download, waitsForSlot); }
};

enum class DownloadPrimaryAction {
  none,
  pause,
  signIn,
  openBrowser,
  retry,
  resume,
  start,
  cancel,
  deleteDownload,
  recaptureInBrowser,
  redownload,
};

enum class DownloadLaneButton { none, primary, stopAndSave, studio, openFolder, more };

struct DownloadLaneLayout {
  std::optional<QRectF> primary;
  std::optional<QRectF> stopAndSave;
  std::optional<QRectF> studio;
  std::optional<QRectF> openFolder;
  QRectF more;

  DownloadLaneButton buttonAt(const QPointF& point) const;
  std::optional<QRectF> rectOf(DownloadLaneButton button) const;
};

// The painted state of the lane's buttons.
struct DownloadLaneState {
  DownloadLaneButton hovered = DownloadLaneButton::none;
  DownloadLaneButton pressed = DownloadLaneButton::none;
};

class DownloadActionLane final {
 public:
  DownloadActionLane() = delete;

  static DownloadPrimaryAction primaryAction(const DownloadLaneInputs& inputs);
  // The label the primary action shows; none without one.
  static std::optional<QString> primaryLabel(const DownloadLaneInputs& inputs);
  static QString primaryIconName(DownloadPrimaryAction action);
  static bool showsOpenFolder(const DownloadLaneInputs& inputs);
  // A completed file that is there, that a studio tool fits, while the studio takes files.
  static bool showsStudio(const DownloadLaneInputs& inputs);
  // 48 for table rows, 38 otherwise.
  static double buttonSize(core::Brand brand);
  static double labeledActionMaxWidth(const QString& label, double textScale = 1.0);
  // 250 (+ 42 with stop-and-save) at ordinary text sizes for card rows, 160 (+ 52) for table rows.
  static double laneWidth(const DownloadLaneInputs& inputs, core::Brand brand, double textScale = 1.0);

  // The buttons inside `lane`, aligned to its end; mirrored for right-to-left.
  static DownloadLaneLayout layout(const DownloadLaneInputs& inputs, core::Brand brand, const QRectF& lane,
                                   Qt::LayoutDirection direction = Qt::LeftToRight);
  static void paint(QPainter& painter, const DownloadLaneLayout& layout, const DownloadLaneInputs& inputs,
                    const DownloadListTheme& look, const DownloadLaneState& state);
  // The tooltip and accessible name of a button.
  static QString buttonLabel(DownloadLaneButton button, const DownloadLaneInputs& inputs);
  // The element key of a button ("download_more_action_button_<id>").
  static QString buttonKey(DownloadLaneButton button, qint64 id);
};

// The row's inputs the menu adds entries for; absent ones add none.
struct DownloadRowMenuCallbacks {
  std::function<void(const downloads::DownloadEntity&)> onMovePlaylistItemUp;
  std::function<void(const downloads::DownloadEntity&)> onMovePlaylistItemDown;
  std::function<void(const downloads::DownloadEntity&)> onRemoveFromPlaylist;
  DeletionAccepted onDeleteAccepted;
};

// The actions the menu offers: the rules' list without the entries of services that are absent.
QList<DownloadContextMenuAction> downloadMenuActions(const DownloadLaneInputs& inputs,
                                                     const DownloadActionServices& services);

// The context menu of a row, built now; its entries run their actions through `context`. The
// caller shows it (popup) and owns it (deleted on close). `shareAnchor`: where a share picker
// points, in the window's coordinates (none: the context view's rectangle).
QMenu* buildDownloadContextMenu(const DownloadActionContext& context, const DownloadLaneInputs& inputs,
                                const DownloadRowMenuCallbacks& callbacks, const DownloadListTheme& look,
                                QWidget* parent, std::optional<QRectF> shareAnchor = std::nullopt);

// What choosing an action does, always on the stored download. `anchor`: where a share picker
// may show, in the window's coordinates (none: the context view's rectangle).
void handleDownloadContextMenuAction(const DownloadActionContext& context, DownloadContextMenuAction action,
                                     const DownloadLaneInputs& inputs, const DownloadRowMenuCallbacks& callbacks,
                                     std::optional<QRectF> anchor = std::nullopt);
// What pressing a lane button does; `more` is the caller's (it opens the menu).
void handleDownloadLaneButton(const DownloadActionContext& context, DownloadLaneButton button,
                              const DownloadLaneInputs& inputs, const DownloadRowMenuCallbacks& callbacks);

}  // namespace app::download_views
