#pragma once

// The tiles of the downloads grid, painted by the list's delegate: the download card (a 16:9
// picture with its overlays above a two-line title and one metadata line), the group card (the
// representative picture, the item count and the status counts) and the provisional card of a
// link still under analysis. Like the rows they are no widgets: a tile is laid out, painted and
// hit-tested from values built per paint. The pictures come decoded at tile size from the list's
// image cache, never on the UI thread.

#include "features/download_views/public/list/download_item_card.h"
#include "features/download_views/list/download_list_items.h"

#include <QtCore/QRectF>
#include <QtCore/QString>

#include <optional>

class QMenu;
class QPainter;

namespace app::controls {
class DownloadRowImages;
}

namespace app::download_views {

struct DownloadActionContext;
struct DownloadLaneInputs;
struct DownloadRowMenuCallbacks;
struct ExecutionMenuEntry;

enum class DownloadGridPart { none, card, selection, more, cancel };

struct DownloadGridCardState {
  bool hovered = false;
  bool focused = false;
  bool selectionMode = false;
  bool moreHovered = false;
};

struct DownloadGridCardLayout {
  QRectF card;
  QRectF thumbnail;
  QRectF selection;
  QRectF more;
  QRectF title;
  QRectF metadata;
  bool selectionShown = false;
  bool moreShown = false;
};

// One download.
class DownloadGridCard final {
 public:
  DownloadGridCard() = delete;

  static DownloadGridCardLayout layout(const DownloadRowView& row, const DownloadGridCardState& state, const QRectF& cell);
  static void paint(QPainter& painter, const QRectF& cell, const downloads::DownloadEntity& download, const DownloadRowView& row,
                    const DownloadListTheme& look, const DownloadGridCardState& state, controls::DownloadRowImages* images);
  static DownloadGridPart hitTest(const DownloadGridCardLayout& layout, const QPointF& point);

  // The title: the download's title or its file name without extension, trimmed.
  static QString title(const downloads::DownloadEntity& download);
  // Extension, quality (when it differs), transfer figure or finished size, joined by "  ·  ".
  static QString metadataText(const downloads::DownloadEntity& download);
  // The failure or recovery label; none when neither applies.
  static std::optional<QString> failureLabel(const downloads::DownloadEntity& download, downloads::DownloadStatus shownStatus,
                                             std::optional<int> recoveryAttempt);
  // The progress strip: none unless the stored download is active; indeterminate while processing.
  struct Strip {
    bool indeterminate = false;
    double value = 0;
  };
  static std::optional<Strip> progressStrip(const downloads::DownloadEntity& download);
  // A double tap opens the player only outside a selection, for a completed file that exists.
  static bool doubleTapOpens(const downloads::DownloadEntity& download, bool fileMissing, bool selectionMode);
};

// The flat menu of a grid card: the enabled actions in their order with dividers before copy link
// and delete, then the playlist entries. Its actions run through `context`.
QMenu* buildDownloadGridMenu(const DownloadActionContext& context, const DownloadLaneInputs& inputs,
                             const DownloadRowMenuCallbacks& callbacks, const DownloadListTheme& look, QWidget* parent);

// The counts of a group tile.
struct GroupGridCounts {
  qint64 total = 0;
  qint64 completed = 0;
  qint64 active = 0;
  qint64 failed = 0;
  qint64 processed = 0;
  double progress = 0;  // processed / total, 0..1
};
GroupGridCounts groupGridCounts(const GroupedItem& group);
// "3 videos", "2 images", "4 audio files", "5 items".
QString groupGridCountLabel(const GroupedItem& group, qint64 total);
QString groupGridMetadataText(const GroupedItem& group);
// The title: group title, session title, the playlist word for an empty group, else the first
// download's title without a trailing index.
QString groupGridTitle(const GroupedItem& group);

// The tile of a playlist execution: its counts, title and metadata line, and its own menu (pause
// only while not paused, retry labelled as a plain retry).
GroupGridCounts executionGridCounts(const PlaylistExecutionListItem& item);
// "3 videos", "2 images", "4 audio files", "5 items" by the execution's files.
QString executionGridCountLabel(const PlaylistExecutionListItem& item, qint64 total);
QString executionGridTitle(const PlaylistExecutionListItem& item);
// The source, the count and the status counts; for a single video its platform, the video word.
QString executionGridMetadataText(const PlaylistExecutionListItem& item);
QList<ExecutionMenuEntry> executionGridMenuEntries(const PlaylistExecutionListItem& item);

class DownloadGroupGridCard final {
 public:
  DownloadGroupGridCard() = delete;
  static DownloadGridCardLayout layout(const DownloadGridCardState& state, const QRectF& cell);
  static void paint(QPainter& painter, const QRectF& cell, const GroupedItem& group, const DownloadListTheme& look,
                    const DownloadGridCardState& state, controls::DownloadRowImages* images);
  // The execution form of the tile.
  static void paintExecution(QPainter& painter, const QRectF& cell, const PlaylistExecutionListItem& item,
                             const DownloadListTheme& look, const DownloadGridCardState& state,
                             controls::DownloadRowImages* images);
};

class DownloadGridProvisionalCard final {
 public:
  DownloadGridProvisionalCard() = delete;
  static DownloadGridCardLayout layout(const ExtractionProvisionalItem& item, const QRectF& cell);
  static void paint(QPainter& painter, const QRectF& cell, const ExtractionProvisionalItem& item,
                    const DownloadListTheme& look, bool focused, controls::DownloadRowImages* images, qint64 spinnerMs);
  // The uploader, " · " and the phase, or the phase alone.
  static QString metadataText(const ExtractionProvisionalItem& item);
  static QString title(const ExtractionProvisionalItem& item);
};

}  // namespace app::download_views
